#pragma once
// A FreeType library for the peers that draw text with FreeType's own cache.
//
// Its memory is zeroed. The cache manager of this FreeType (2.12) allocates
// its record without zeroing it and never sets its running weight: on a used
// heap the weight starts as garbage above the limit, and every new node then
// flushes the whole cache, so each glyph is loaded and hinted again on every
// draw. Zeroed blocks give the cache the start it has on a fresh heap.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <cstdlib>

namespace KyBench {

inline void* FreeTypeZeroedAlloc(FT_Memory, long size) { return std::calloc(1, static_cast<size_t>(size)); }
inline void FreeTypeZeroedFree(FT_Memory, void* block) { std::free(block); }
inline void* FreeTypeZeroedRealloc(FT_Memory, long, long size, void* block)
{
    return std::realloc(block, static_cast<size_t>(size));
}

// A library with the default modules and properties over zeroed memory;
// FT_Done_Library ends it.
inline FT_Library FreeTypeLibraryNew()
{
    static FT_MemoryRec_ memory{nullptr, FreeTypeZeroedAlloc, FreeTypeZeroedFree, FreeTypeZeroedRealloc};
    FT_Library library = nullptr;
    if (FT_New_Library(&memory, &library) != 0) return nullptr;
    FT_Add_Default_Modules(library);
    FT_Set_Default_Properties(library);
    return library;
}

}  // namespace KyBench
