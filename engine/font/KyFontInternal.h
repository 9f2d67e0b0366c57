#pragma once
// What the font files share among themselves.
#include "font/KyFont.h"
#include "handle/KyAsyncLoad.h"
#include "handle/KyHandle.h"
#include "memory/KyMemory.h"

namespace KyLib {

// How many times larger the GDI font of a font type is drawn for its
// supersampled antialiasing.
inline int FontScaleFactor(int fontType)
{
    if (fontType == 0x12 || fontType == 0x13) return 4;
    if (fontType == 0x22 || fontType == 0x23) return 8;
    return 1;
}

// Whether a font of that size and edge is beyond what a glyph cache is made
// for; a refusal is logged.
bool FontSizeRefused(int size, int fontType, int edgeSize);
bool FontEdgeRefused(int fontType, int edgeSize);

// A texture cache image that a rebuild (FontHandlesRebuildAll) takes from a
// font before deleting it, for the font made again in its place: a cache of
// the same layout takes the pixels and fills again only the cells written,
// not the whole image. Set on the rebuilding thread for the making of one
// font; a cache that takes the image clears `image.pixels`.
struct KeptCacheImage {
    BaseImage image;
    int cellsWritten, side, perColumn, grey;
};
extern thread_local KeptCacheImage* gKeptCacheImage;

// One glyph of a font data image, checked against the data's bounds.
struct FontDataGlyph {
    const uint8_t* image;  // null: no pixels
    uint32_t width, height, pitch;
    int32_t offsetX, offsetY, advance;
};
// Finds the glyph of a code in a data font (unpacking it when packed): 0, or
// -1 when the font has no such glyph or its record is damaged.
int FontDataGlyphGet(FontObject* font, uint32_t code, FontDataGlyph* glyph);

// Hands a font's setup to the loader threads as the load of handle: pack
// measures the job (null job), then fills it. On failure the job and the
// handle go and the result is -1; else the handle.
template <typename Pack>
int FontJobSubmit(int handle, int32_t (*procedure)(AsyncLoadJob*), Pack pack)
{
    int32_t bytes = 0;
    pack(nullptr, &bytes);
    AsyncLoadJob* job = LoadJobAlloc(bytes);
    if (!job) {
        HandleDestroy(handle);
        return -1;
    }
    int32_t offset = 0;
    pack(job, &offset);
    job->procedure = procedure;
    const HandleValue owners[] = {handle};
    if (LoadJobSubmit(job, owners, 1) != 0) {
        KY_FREE(job);
        HandleDestroy(handle);
        return -1;
    }
    return handle;
}

// Source kinds of the rasteriser.
enum : int {
    kGlyphKind1Bit = 0,
    kGlyphKind1BitX4 = 1,
    kGlyphKind1BitX8 = 2,
    kGlyphKind4Bit = 4,
    kGlyphKindByteInk = 5,
    kGlyphKindLevels16 = 6,
    kGlyphKindLevels64 = 7,
    kGlyphKindLevels255 = 8,
};

}  // namespace KyLib
