// LoadLibraryW / GetProcAddress / FreeLibrary over the module registry.
#include <cstdlib>
#include <mutex>
#include <string>

#include "Modules.h"
#include "TextConvert.h"
#include "win/kernel.h"
#include "win/kyplatform.h"

namespace KyPlatform {

// Declared here so that the table below can point at each definition; kKernel32Module and
// kNtdllModule are defined with KY_MODULE at the end of this file.
extern const ModuleDefinition kKernel32Module;
extern const ModuleDefinition kNtdllModule;
extern const ModuleDefinition kWinmmModule;
extern const ModuleDefinition kOle32Module;
extern const ModuleDefinition kComctl32Module;
extern const ModuleDefinition kDwmapiModule;
extern const ModuleDefinition kUser32Module;
extern const ModuleDefinition kImm32Module;
extern const ModuleDefinition kWs2Module;
extern const ModuleDefinition kDinput8Module;
extern const ModuleDefinition kXInput14Module;
extern const ModuleDefinition kXInput13Module;
extern const ModuleDefinition kXInput910Module;
extern const ModuleDefinition kDSoundModule;
extern const ModuleDefinition kXAudio28Module;
extern const ModuleDefinition kDdrawModule;
extern const ModuleDefinition kMsacm32Module;
extern const ModuleDefinition kD3D11Module;
extern const ModuleDefinition kDxgiModule;
extern const ModuleDefinition kD3D9Module;

namespace {

// The address of an entry is the HMODULE handed out; references counts successful LoadLibraryW
// calls minus FreeLibrary calls.
struct LoadedModule {
    const ModuleDefinition* definition;
    int references;
};

// A fixed table whose entries never move, so a handle keeps naming the same module; name lookups
// walk it in this order and take the first match.
LoadedModule gModules[] = {
    {&kKernel32Module, 0}, {&kNtdllModule, 0},    {&kWinmmModule, 0},     {&kOle32Module, 0},  {&kComctl32Module, 0},
    {&kDwmapiModule, 0},   {&kUser32Module, 0},   {&kImm32Module, 0},     {&kWs2Module, 0},    {&kDinput8Module, 0},
    {&kXInput14Module, 0}, {&kXInput13Module, 0}, {&kXInput910Module, 0}, {&kDSoundModule, 0}, {&kXAudio28Module, 0},
    {&kDdrawModule, 0},    {&kMsacm32Module, 0},  {&kD3D11Module, 0},     {&kDxgiModule, 0},   {&kD3D9Module, 0},
};

// Guards the reference counts against concurrent LoadLibraryW, FreeLibrary, GetProcAddress and
// GetModuleHandleW.
std::mutex gModuleMutex;

// "name" and "name.dll" name the same module.
std::u16string CanonicalName(std::u16string name)
{
    // Only ASCII letters are lowered, and ".dll" is added only when there is no dot at all:
    // "KERNEL32" becomes "kernel32.dll", while "foo.so" stays "foo.so".
    for (auto& c : name) c = AsciiLower(c);
    if (name.find(u'.') == std::u16string::npos) name += u".dll";
    return name;
}

// Parses a ';'-separated list with spaces trimmed from each item, e.g. "XInput1_4 ; d3d9.dll"
// marks xinput1_4.dll and d3d9.dll; the loop runs to start == size, so an empty item after a
// trailing ';' is reached and skipped.
bool ListedAsMissing(const std::u16string& canonical)
{
    const char* list = std::getenv("KY_PLATFORM_MISSING");
    if (!list) return false;
    std::string all(list);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        std::string item = all.substr(start, end - start);
        while (!item.empty() && item.front() == ' ') item.erase(item.begin());
        while (!item.empty() && item.back() == ' ') item.pop_back();
        if (!item.empty() && CanonicalName(Utf8ToUtf16(item)) == canonical) return true;
        start = end + 1;
    }
    return false;
}

// A handle is accepted only while its module's count is above zero, so a handle freed as often as
// it was loaded is refused.
LoadedModule* FindLoaded(HMODULE handle)
{
    for (auto& module : gModules)
        if (reinterpret_cast<HMODULE>(&module) == handle && module.references > 0) return &module;
    return nullptr;
}

// Both sides are canonicalised on each call, so table names compare in the same lowercase ".dll"
// form as the request.
LoadedModule* FindByName(const char16_t* name)
{
    const std::u16string canonical = CanonicalName(name);
    for (auto& module : gModules)
        if (CanonicalName(module.definition->name) == canonical) return &module;
    return nullptr;
}

}  // namespace

bool ModuleListedAsMissing(const std::u16string& name) { return ListedAsMissing(CanonicalName(name)); }

}  // namespace KyPlatform

using namespace KyPlatform;

// Each successful load of the same name returns the same handle and adds one reference; a module
// named in KY_PLATFORM_MISSING fails even though the table has it.
HMODULE LoadLibraryW(LPCWSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(gModuleMutex);
    LoadedModule* module = FindByName(name);
    if (!module || ListedAsMissing(CanonicalName(name))) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ++module->references;
    return reinterpret_cast<HMODULE>(module);
}

// Export names are matched exactly, with case, by a linear search of the module's list.
FARPROC GetProcAddress(HMODULE handle, LPCSTR name)
{
    std::lock_guard<std::mutex> lock(gModuleMutex);
    LoadedModule* module = FindLoaded(handle);
    if (!module || !name) {
        SetLastError(module ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const ModuleDefinition& definition = *module->definition;
    for (size_t i = 0; i < definition.count; ++i)
        if (std::string(definition.exports[i].name) == name) return definition.exports[i].proc;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE handle)
{
    std::lock_guard<std::mutex> lock(gModuleMutex);
    LoadedModule* module = FindLoaded(handle);
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Cannot go below zero: FindLoaded accepts only a count above zero.
    --module->references;
    return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR name)
{
    // A null name stands for the program itself.
    if (!name) return ProgramInstance();
    std::lock_guard<std::mutex> lock(gModuleMutex);
    LoadedModule* module = FindByName(name);
    // Only a module loaded at least once is found; no reference is added.
    if (!module || module->references == 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(module);
}

namespace {
const ModuleExport kKernel32Exports[] = {
    KY_EXPORT(GetModuleHandleW),     KY_EXPORT(VerifyVersionInfoW), KY_EXPORT(VerSetConditionMask),
    KY_EXPORT(GlobalMemoryStatusEx), KY_EXPORT(GlobalMemoryStatus), KY_EXPORT(GetSystemInfo),
    KY_EXPORT(GetVersionExW),
};
const ModuleExport kNtdllExports[] = {
    KY_EXPORT(RtlGetVersion),
};
}  // namespace
namespace KyPlatform {
KY_MODULE(kKernel32Module, u"kernel32.dll", kKernel32Exports);
KY_MODULE(kNtdllModule, u"ntdll.dll", kNtdllExports);
}  // namespace KyPlatform
