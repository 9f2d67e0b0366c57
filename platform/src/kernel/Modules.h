#pragma once
// The layer's module registry: each module the engine loads by name has a
// definition listing its exported functions.
#include <cstddef>
#include <iterator>
#include <string>

#include "win/types.h"

namespace KyPlatform {

struct ModuleExport {
    const char* name;
    FARPROC proc;
};

struct ModuleDefinition {
    const char16_t* name;
    const ModuleExport* exports;
    size_t count;
};

// Whether KY_PLATFORM_MISSING lists the module or shared library of that
// name ("name" alone stands for "name.dll"), so that it is to be absent.
bool ModuleListedAsMissing(const std::u16string& name);

}  // namespace KyPlatform

#define KY_EXPORT(function) \
    KyPlatform::ModuleExport { #function, reinterpret_cast < FARPROC>(&::function) }
#define KY_MODULE(variable, fileName, exportArray)      \
    extern const KyPlatform::ModuleDefinition variable; \
    const KyPlatform::ModuleDefinition variable { fileName, exportArray, std::size(exportArray) }
