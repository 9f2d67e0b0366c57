// COM initialisation, the class registry behind CoCreateInstance, and task
// memory.
#include <cstdlib>
#include <mutex>
#include <vector>

#include "ComObject.h"
#include "Modules.h"
#include "win/com.h"

// Gives programs the same value that ComObject's QueryInterface compares against.
const GUID IID_IUnknown = KyPlatform::kIidUnknown;

namespace {
struct ClassEntry {
    CLSID clsid;
    KyPlatform::ComFactory factory;
};

std::mutex gClassMutex;
std::vector<ClassEntry>& Classes()
{
    // Built on first use, so registrations made from static constructors in other files find it
    // ready.
    static auto* classes = new std::vector<ClassEntry>();
    return *classes;
}

// Per-thread initialisation count and apartment kind.
thread_local int tInitCount = 0;
// Only the apartment-threaded bit is kept; the first successful call on a thread sets it.
thread_local DWORD tApartment = 0;
}  // namespace

namespace KyPlatform {
// Registering a clsid again replaces its factory, so each clsid keeps one entry.
void RegisterComClass(REFCLSID clsid, ComFactory factory)
{
    std::lock_guard<std::mutex> lock(gClassMutex);
    for (auto& entry : Classes()) {
        if (entry.clsid == clsid) {
            entry.factory = factory;
            return;
        }
    }
    Classes().push_back({clsid, factory});
}
}  // namespace KyPlatform

HRESULT CoInitializeEx(void*, DWORD flags)
{
    const DWORD apartment = flags & COINIT_APARTMENTTHREADED;
    if (tInitCount > 0) {
        // E.g. a thread that first asked for COINIT_APARTMENTTHREADED and now asks without it gets
        // RPC_E_CHANGED_MODE, and its count stays unchanged.
        if (apartment != tApartment) return RPC_E_CHANGED_MODE;
        ++tInitCount;
        // Already initialised; each such call still needs its own CoUninitialize.
        return S_FALSE;
    }
    tApartment = apartment;
    tInitCount = 1;
    return S_OK;
}

void CoUninitialize()
{
    // Calls past zero are ignored; at zero the next CoInitializeEx may choose either apartment.
    if (tInitCount > 0) --tInitCount;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return E_NOINTERFACE;  // no class of the layer supports aggregation
    KyPlatform::ComFactory factory = nullptr;
    {
        std::lock_guard<std::mutex> lock(gClassMutex);
        // The lock covers only the lookup; the factory runs unlocked, so it may register classes
        // or create instances itself without blocking on this mutex.
        for (const auto& entry : Classes())
            if (entry.clsid == clsid) factory = entry.factory;
    }
    if (!factory) return REGDB_E_CLASSNOTREG;
    return factory(iid, object);
}

// A zero size asks for one byte, so a zero-size request gets a real block.
void* CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(void* block) { std::free(block); }
void CoFreeUnusedLibraries() {}

namespace {
const KyPlatform::ModuleExport kOle32Exports[] = {
    KY_EXPORT(CoCreateInstance), KY_EXPORT(CoTaskMemAlloc),        KY_EXPORT(CoTaskMemFree),
    KY_EXPORT(CoInitializeEx),   KY_EXPORT(CoFreeUnusedLibraries), KY_EXPORT(CoUninitialize),
};
}  // namespace
namespace KyPlatform {
KY_MODULE(kOle32Module, u"ole32.dll", kOle32Exports);
}
