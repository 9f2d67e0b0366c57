#pragma once
// The component object model as far as the engine uses it: initialisation,
// object creation through the layer's class registry, task memory.
#include "types.h"

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_ALL 0x17u
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106u)

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

extern const GUID IID_IUnknown;

HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
void* CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(void* block);
void CoFreeUnusedLibraries();

namespace KyPlatform {
// Makes a new object of a registered class and returns the asked interface.
using ComFactory = HRESULT (*)(REFIID iid, void** object);
// Registers the factory of a class; CoCreateInstance of an unregistered class
// returns REGDB_E_CLASSNOTREG.
void RegisterComClass(REFCLSID clsid, ComFactory factory);
}  // namespace KyPlatform
