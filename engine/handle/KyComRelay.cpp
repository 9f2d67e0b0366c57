/*
 * Creates a COM object on the main thread for a caller that may run on a loader thread.
 * ComCreateOnMainThread packs the class id, outer object, context, interface id and out pointer
 * into the argument words of a MainThreadCallRecord, and MainThreadCall runs ComCreateRelay at
 * once on the main thread or queues it from a loader thread. ComCreateRelay unpacks the words and
 * calls CoCreateInstance through RuntimeApiTable, returning E_FAIL when that entry is empty.
 */
#include "handle/KyComRelay.h"

#include <cstring>

#include "base/KySystemDll.h"
#include "handle/KyAsyncLoad.h"

namespace KyLib {

namespace {
// A GUID takes four words of 32 bits each: Data1, then Data2 low and Data3 high, then the two
// four-byte halves of Data4; ComGuidFromWords reverses this exactly.
void ComGuidToWords(const GUID& guid, intptr_t* words)
{
    uint32_t low = 0, high = 0;
    std::memcpy(&low, guid.Data4, 4);
    std::memcpy(&high, guid.Data4 + 4, 4);
    words[0] = static_cast<intptr_t>(guid.Data1);
    words[1] = static_cast<intptr_t>(static_cast<uint32_t>(guid.Data2) | static_cast<uint32_t>(guid.Data3) << 16);
    words[2] = static_cast<intptr_t>(low);
    words[3] = static_cast<intptr_t>(high);
}

GUID ComGuidFromWords(const intptr_t* words)
{
    GUID guid;
    guid.Data1 = static_cast<uint32_t>(words[0]);
    guid.Data2 = static_cast<uint16_t>(words[1]);
    guid.Data3 = static_cast<uint16_t>(static_cast<uint32_t>(words[1]) >> 16);
    const auto low = static_cast<uint32_t>(words[2]);
    const auto high = static_cast<uint32_t>(words[3]);
    std::memcpy(guid.Data4, &low, 4);
    std::memcpy(guid.Data4 + 4, &high, 4);
    return guid;
}

}  // namespace

// Argument words of the relay record: class id (4), outer object, class
// context, interface id (4), object-out pointer.
int32_t ComCreateRelay(MainThreadCallRecord* record)
{
    const intptr_t* words = record->args;
    const CLSID clsid = ComGuidFromWords(words);
    const IID iid = ComGuidFromWords(words + 6);
    auto* outer = reinterpret_cast<IUnknown*>(words[4]);
    const auto context = static_cast<DWORD>(words[5]);
    auto** object = reinterpret_cast<void**>(words[10]);
    if (!RuntimeApiTable.CoCreateInstance) return E_FAIL;
    return RuntimeApiTable.CoCreateInstance(clsid, outer, context, iid, object);
}

HRESULT ComCreateOnMainThread(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object, int relay)
{
    // relay 0 creates the object on the current thread without a record.
    if (relay == 0) {
        if (!RuntimeApiTable.CoCreateInstance) return E_FAIL;
        return RuntimeApiTable.CoCreateInstance(clsid, outer, context, iid, object);
    }
    MainThreadCallRecord record{};
    record.procedure = ComCreateRelay;
    ComGuidToWords(clsid, record.args);
    record.args[4] = reinterpret_cast<intptr_t>(outer);
    record.args[5] = static_cast<intptr_t>(context);
    ComGuidToWords(iid, record.args + 6);
    record.args[10] = reinterpret_cast<intptr_t>(object);
    // The HRESULT comes back as the procedure's result; on a thread that is neither main nor
    // loader this is -1.
    return MainThreadCall(&record);
}

}  // namespace KyLib
