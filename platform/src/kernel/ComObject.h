#pragma once
// The reference counting and interface lookup that the layer's COM objects
// share. A class derives from ComObject<Self, Interfaces...> and names the
// interfaces it hands out beyond IUnknown in `void* Find(REFIID iid)`; IUnknown
// is the first interface listed. The object starts with one reference and
// deletes itself (through Self's destructor) at the last release.
#include <atomic>

#include "win/com.h"

namespace KyPlatform {

inline constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

template <class Self, class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = iid == kIidUnknown ? static_cast<First*>(this) : static_cast<Self*>(this)->Find(iid);
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override
    {
        const ULONG left = --references_;
        if (left == 0) delete static_cast<Self*>(this);
        return left;
    }
    // Only IUnknown unless Self names more.
    void* Find(REFIID) { return nullptr; }

protected:
    ComObject() = default;
    ~ComObject() = default;

private:
    std::atomic<ULONG> references_{1};
};

}  // namespace KyPlatform
