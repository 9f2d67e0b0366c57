// The glyph cache of a font (cells in a memory image) and the rasteriser that
// writes one glyph into one cell.
#include <algorithm>
#include <cstring>

#include "font/KyFontInternal.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsRestore.h"
#include "image/KyImageOps.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"

namespace KyLib {

namespace {

// Returns the edge thickness only when the font type carries the edge flag, and clamps a negative
// EdgeSize to 0. With the flag and EdgeSize 3 it gives 3; without the flag it gives 0 whatever
// EdgeSize holds.
int EdgeOf(const FontObject* font) { return (font->FontType & kFontTypeEdge) ? std::max(0, font->EdgeSize) : 0; }

// Bits per pixel of the memory cache for each font type. Type 0 packs eight ink pixels into a
// byte, and the listed grey and edged types take one byte a pixel. Any other type gives 0, so its
// pitch works out to 0 and WriteMemoryCell rejects it.
int MemoryCacheBits(int fontType)
{
    switch (fontType) {
    case 0: return 1;
    case 1:
    case 2:
    case 3:
    case 0x12:
    case 0x13:
    case 0x22:
    case 0x23: return 8;
    default: return 0;
    }
}

// Rows of the edge masks of sizes 2, 3 and 4.
const char* const kEdgeMask2[] = {".###.", "#####", "#####", "#####", ".###."};
// Each mask has 2e+1 rows of 2e+1 characters, centred on the ink pixel. InEdge reads it as mask[j
// + e][i + e], and a '#' marks an offset that the edge reaches.
const char* const kEdgeMask3[] = {"...#...", ".#####.", ".#####.", "#######", ".#####.", ".#####.", "...#..."};
const char* const kEdgeMask4[] = {"..#####..", ".#######.", "#########", "#########", "#########",
                                  "#########", "#########", ".#######.", "..#####.."};

// Rounds toward negative infinity, where C++ '/' truncates toward zero; b must be positive.
// FloorDiv(-5, 4) = -((5 + 3) / 4) = -2, while -5 / 4 gives -1.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// For positive b the result lies in [0, b). For example, FloorMod(-5, 4) = -5 - (-2 * 4) = 3.
int FloorMod(int a, int b) { return a - FloorDiv(a, b) * b; }

// Unhooks an entry from whichever index holds it. A narrow code is reached through the slot
// pointer that Register stored. A wide code is found by scanning the wide list, whose gap is then
// closed so the list stays packed in insertion order. An entry that is not in use is left as it
// is.
void RemoveFromIndex(FontObject* font, GlyphCacheEntry* entry)
{
    if (!entry->InUse) return;
    if (entry->IndexSlot) {
        entry->IndexSlot->present = 0;
        entry->IndexSlot->entry = nullptr;
        entry->IndexSlot = nullptr;
    } else {
        for (int i = 0; i < font->CacheWideCount; ++i) {
            if (font->CacheWideEntries[i] != entry) continue;
            std::memmove(&font->CacheWideEntries[i], &font->CacheWideEntries[i + 1],
                         sizeof(GlyphCacheEntry*) * static_cast<size_t>(font->CacheWideCount - i - 1));
            --font->CacheWideCount;
            break;
        }
    }
    entry->InUse = 0;
}

// Codes below 0x10000 go into a direct table, one slot per code, which gives lookup in constant
// time. Wider codes go into a bounded list that GlyphCacheFetch scans. Setting CacheIndexUsed
// tells GlyphCacheReset that the table must be cleared.
void Register(FontObject* font, GlyphCacheEntry* entry, uint32_t code)
{
    font->CacheIndexUsed = 1;
    if (code < 0x10000) {
        CacheIndexSlot& slot = font->CacheCodeIndex[code];
        slot.present = 1;
        slot.entry = entry;
        entry->IndexSlot = &slot;
    } else {
        entry->IndexSlot = nullptr;
        // When the wide list is full, its oldest entry (the first) is marked not in use and
        // shifted out, and the new entry is appended last. The dropped entry's cell pixels are
        // left untouched.
        if (font->CacheWideCount == kGlyphCacheWideMax) {
            font->CacheWideEntries[0]->InUse = 0;
            std::memmove(&font->CacheWideEntries[0], &font->CacheWideEntries[1],
                         sizeof(GlyphCacheEntry*) * (kGlyphCacheWideMax - 1));
            --font->CacheWideCount;
        }
        font->CacheWideEntries[font->CacheWideCount++] = entry;
    }
    entry->InUse = 1;
    entry->IsImageGlyph = 0;
}

// Adds one code at the next cell; the entry, or null when the glyph could
// not be had (the cell is then not used up).
GlyphCacheEntry* AddGlyph(FontObject* font, uint32_t code, int upload)
{
    // A layout with no cells cannot hold any glyph.
    if (font->CacheCellCount <= 0) return nullptr;
    // Cells are handed out round-robin, so the next cell is taken whatever it holds.
    // GlyphRasterizeToCache first drops that cell's old code from the index.
    GlyphCacheEntry* entry = &font->CacheEntries[font->CacheNextCell];
    if (font->IsDataFont) {
        FontDataGlyph glyph{};
        // A negative result means the font data has no record for the code. A record with a null
        // image is passed on as a space, so only its advance is kept.
        if (FontDataGlyphGet(font, code, &glyph) < 0) return nullptr;
        // A record without an image (the space) keeps its advance.
        GlyphRasterizeToCache(font, entry, code, glyph.image ? 0 : 1, font->DataImageDepth, glyph.image, glyph.width,
                              glyph.height, glyph.pitch, glyph.offsetX, glyph.offsetY, glyph.advance, upload);
    } else if (GlyphRenderWin(font, entry, code, upload) < 0) {
        return nullptr;
    }
    // The cursor moves only on success, so a failed code leaves its cell for the next one. It
    // wraps after the last cell: with 20 cells, cell 19 is followed by cell 0.
    if (++font->CacheNextCell >= font->CacheCellCount) font->CacheNextCell = 0;
    return entry;
}

}  // namespace

// After GlyphCacheCreate, MaxGlyphWidth holds the square cell side rather than a glyph width.
int GlyphCacheCellSide(const FontObject* font) { return font->MaxGlyphWidth; }

namespace {

// A marker that stands for the load job in graph calls made inside one.
constinit int gInJobMarker;
// Only whether the pointer is null matters; the int behind it is never read here.
void* JobContext(int inJob) { return inJob ? &gInJobMarker : nullptr; }

// Sizes the texture cache and makes its CPU-side image: 0, or -1 when the
// image cannot be allocated. A cell larger than the device's textures gives
// no cells; the caller then keeps the font in the memory cache.
int TextureCacheLayout(const FontLoadParams* params, FontObject* font)
{
    // The square cell side set by GlyphCacheCreate, which is at least 8.
    const int side = font->MaxGlyphWidth;
    int width = 8, height = 8;
    // The image starts at 8x8. That holds one cell when side is 8 and none for a larger side until
    // the loop grows the image.
    int cells = (8 / side) * (8 / side);
    const int maxSide = GraphicsState.maxTextureSize;
    if (cells >= kGlyphCacheMaxCells) {
        cells = kGlyphCacheMaxCells;
    } else {
        // Without a requested count, the image grows until its area reaches 85% of the screen's
        // pixel count and it holds at least 10 cells. On a 1920x1080 screen the limit is 1762560
        // pixels.
        const int64_t limit = static_cast<int64_t>(GraphicsState.screenWidth) * GraphicsState.screenHeight * 85 / 100;
        for (;;) {
            const bool more = params->RequestedCellCount > 0
                                  ? cells < params->RequestedCellCount
                                  : static_cast<int64_t>(width) * height < limit || cells < 10;
            // Growth also stops once both sides reach the device's largest texture size. A cell
            // side above that size therefore ends with no cells.
            if (!more || (width >= maxSide && height >= maxSide)) break;
            // Doubles the width when it is not larger than the height, otherwise the height. The
            // image stays square or twice as wide as tall: 8x8, 16x8, 16x16, 32x16 and so on. With
            // side 32, the first cell appears at 32x32 and 64x32 gives 2 cells.
            if (width > height) height *= 2;
            else width *= 2;
            cells = (height / side) * (width / side);
            if (cells >= kGlyphCacheMaxCells) {
                cells = kGlyphCacheMaxCells;
                break;
            }
        }
    }
    font->CacheImageWidth = width;
    font->CacheImageHeight = height;
    font->CacheCellCount = cells;
    // Cells run down each column first. Cell i sits at column i / perColumn and row i % perColumn,
    // both here in the kept-image refill and in CacheCellsLayOut.
    font->CacheCellsPerColumn = height / side;
    if (cells <= 0) return 0;

    const bool antialiased = (font->FontType & kFontTypeAntialiased) != 0;
    const ColorFormatDesc* format = TextureColorFormat(antialiased, !antialiased, font->CacheTextureBits == 32, 0);
    BaseImage& image = font->CacheImage;
    std::memset(&image, 0, sizeof image);
    image.format = *format;
    // An edged font gets a doubled width. Each cell's edge pixels lie in the right half,
    // CacheImageWidth to the right of the cell's body pixels.
    image.width = width * ((font->FontType & kFontTypeEdge) ? 2 : 1);
    image.height = height;
    image.pitch = image.width * format->bytesPerPixel;
    // The empty pixel value is zero in every channel for grey-level textures, otherwise white with
    // zero alpha. This matches TexturePixels::White.
    const auto fill = [&](int x, int y, int w, int h) {
        if (font->GreyLevelTexture) BaseImageFillRect(&image, x, y, w, h, 0, 0, 0, 0);
        else BaseImageFillRect(&image, x, y, w, h, 255, 255, 255, 0);
    };
    font->CacheCellsWritten = 0;
    KeptCacheImage* kept = gKeptCacheImage;
    // A kept image is reused only when its size, pitch, format, grey setting, cell side and column
    // height all match exactly, so every cell lands where it did before.
    if (kept && kept->image.pixels && kept->image.width == image.width && kept->image.height == image.height &&
        kept->image.pitch == image.pitch && std::memcmp(&kept->image.format, format, sizeof *format) == 0 &&
        kept->grey == font->GreyLevelTexture && kept->side == side && kept->perColumn == font->CacheCellsPerColumn) {
        // The fill everywhere but in the cells written: those are filled again.
        image.pixels = kept->image.pixels;
        // The pixels change owner, and nulling the kept pointer leaves one holder of the buffer.
        kept->image.pixels = nullptr;
        // Only cells below the kept CacheCellsWritten mark were ever written, so refilling those
        // blanks the image without filling all of it. With perColumn 4 and side 32, cell 5 is
        // refilled at x 32, y 32.
        for (int i = 0; i < kept->cellsWritten; ++i) {
            const int x = i / kept->perColumn * side, y = i % kept->perColumn * side;
            fill(x, y, side, side);
            // An edged layout also refills each cell's twin in the right half.
            if (image.width != width) fill(width + x, y, side, side);
        }
        return 0;
    }
    size_t bytes = 0;
    // When ImageBytes fails, pixels stays null from the memset above, and the allocation failure
    // path runs.
    if (ImageBytes(image.width, image.height, format->bytesPerPixel, &bytes)) image.pixels = KY_ALLOC(bytes);
    if (!image.pixels) {
        LogTextAddWide(u"文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
        return -1;
    }
    // A fresh image is filled once over its whole area, both halves included.
    fill(0, 0, image.width, image.height);
    return 0;
}

}  // namespace

// Each thread has its own pointer to a kept image. TextureCacheLayout takes the pixels from it
// when the layout matches.
constinit thread_local KeptCacheImage* gKeptCacheImage = nullptr;

// Works out the square cell side, then picks the texture cache or the memory cache, and then
// allocates the work buffer. The side must be stored before TextureCacheLayout runs, because the
// layout reads MaxGlyphWidth.
int GlyphCacheCreate(const FontLoadParams* params, FontObject* font, int inJob)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // In 64 bits: the edge comes from the caller and the sizes from font data.
    int64_t width = font->MaxGlyphWidth, height = font->MaxGlyphHeight;
    if (font->FontType & kFontTypeEdge) {
        if (FontEdgeRefused(font->FontType, font->EdgeSize)) return -1;
        // 64-bit sums keep a large caller-supplied edge size from overflowing before the size
        // check below.
        width += 2 * int64_t{font->EdgeSize};
        height += 2 * int64_t{font->EdgeSize};
    }
    // Width is rounded up to a multiple of 8, height to an even number, and the cell takes the
    // larger of the two. A 13x21 glyph with edge 2 becomes 17x25, then 24x26, giving side 26.
    width = (width + 7) & ~int64_t{7};
    height = (height + 1) & ~int64_t{1};
    if (width < height) width = height;
    if (width > kGlyphCacheCellSideMax) {
        LogFormatAddWide(u"文字キャッシュのセルの大きさ %d は扱える大きさ( %d )を超えています\n",
                         static_cast<int>(width), kGlyphCacheCellSideMax);
        return -1;
    }
    const int side = std::max(static_cast<int>(width), 8);
    // Reach is the width of the edge neighbourhood. The edge passes visit up to reach squared
    // neighbours for each pixel of the cell, so their product is what gets bounded. Side 64 with
    // edge 4 gives 64 * 64 * 81 = 331776.
    const int64_t reach = 2 * int64_t{EdgeOf(font)} + 1;
    if (int64_t{side} * side * reach * reach > kGlyphCellWorkMax) {
        LogFormatAddWide(u"文字キャッシュのセルの大きさ %d と縁の太さ %d の組み合わせは扱える大きさを超えています\n",
                         side, EdgeOf(font));
        return -1;
    }
    font->MaxGlyphWidth = static_cast<uint16_t>(side);
    font->MaxGlyphHeight = static_cast<uint16_t>(height);
    font->UsesTextureCache = GraphicsState.hardwareReady && !params->ForceMemoryCache ? 1 : 0;
    // A 32-bit texture is used only for antialiased fonts in the texture cache, and only when
    // NoWideTexture is not set; every other case stores 16 bits.
    font->CacheTextureBits =
        font->UsesTextureCache && (font->FontType & kFontTypeAntialiased) && !params->NoWideTexture ? 32 : 16;
    font->GreyLevelTexture = params->GreyLevelTexture;
    if (font->UsesTextureCache) {
        if (TextureCacheLayout(params, font) < 0) return -1;
        // FontDrawResourcesCreate returns at once unless this flag is 1, so it is set to force the
        // first build.
        font->CacheTextureLost = 1;
        // Any failure falls back to the memory cache. The flag is cleared so that no later call
        // tries to rebuild a texture the font no longer uses.
        if (font->CacheCellCount <= 0 || FontDrawResourcesCreate(font, inJob) < 0) {
            LogTextAddWide(u"テクスチャ文字キャッシュの作成に失敗しました\n");
            font->UsesTextureCache = 0;
            font->CacheTextureLost = 0;
        }
    }
    if (!font->UsesTextureCache) {
        const int bits = MemoryCacheBits(font->FontType);
        int cells = params->RequestedCellCount;
        // By default the cells cover about 0x50000 pixels, with a floor of 20 cells. Side 32 gives
        // 327680 / 1024 = 320 cells before the cap.
        if (cells == 0) cells = std::max(0x50000 / (side * side), 20);
        cells = std::min(cells, kGlyphCacheMaxCells);
        font->CacheImageHeight = cells * side;
        font->CacheImageWidth = side;
        // The memory cache is a single column, so a cell's row is its index.
        font->CacheCellCount = font->CacheCellsPerColumn = cells;
        font->MemoryCacheBitsPerPixel = bits;
        // Rows are rounded up to whole bytes. A 1-bit cell of side 26 takes (26 + 7) / 8 = 4 bytes
        // a row; an 8-bit one takes 26.
        font->MemoryCachePitch = (bits * side + 7) / 8;
        const size_t bytes = static_cast<size_t>(cells) * side * font->MemoryCachePitch;
        // At least one byte is requested, so a type with 0 bits still gets a buffer.
        font->MemoryCachePixels = static_cast<uint8_t*>(KY_ALLOC_ZEROED(std::max<size_t>(bytes, 1)));
        if (!font->MemoryCachePixels) {
            LogTextAddWide(u"フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
            return -1;
        }
    }
    // Holds one converted W x H glyph, which never exceeds side x side, with room to spare.
    font->RasterWorkBufferSize = (side + 4) * (side + 4);
    font->RasterWorkBuffer = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(font->RasterWorkBufferSize)));
    if (!font->RasterWorkBuffer) {
        LogTextAddWide(u"フォントの作業用バッファの作成に失敗しました\n");
        return -1;
    }
    // A font's object is made zeroed, so a new cache is empty already: its
    // code index (a megabyte, most of which no glyph ever reaches) stays on
    // pages not yet touched.
    CacheCellsLayOut(font);
    return 0;
}

// Builds the texture pair only while CacheTextureLost is 1, a value set by GlyphCacheCreate or
// through the flag pointer registered below. A new texture holds no glyphs, so the cache index is
// reset at the end.
int FontDrawResourcesCreate(FontObject* font, int inJob)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (font->CacheTextureLost != 1) return 0;
    // Whatever is left of the old pair (the derived half outlives a
    // deletion of the cache graph alone) goes before the new one is made.
    if (font->CacheEdgeTexture >= 0) ReleaseGraph(font->CacheEdgeTexture);
    if (font->CacheTexture >= 0) ReleaseGraph(font->CacheTexture);
    font->CacheTexture = font->CacheEdgeTexture = -1;
    // The flag is cleared before creation, so a failed attempt returns -1 with the flag at 0.
    font->CacheTextureLost = 0;

    const bool antialiased = (font->FontType & kFontTypeAntialiased) != 0;
    const bool edged = (font->FontType & kFontTypeEdge) != 0;
    GraphCreateSettings settings;
    // Antialiased fonts use the cache's chosen bit depth, and the others always use 16 bits.
    if (antialiased) InitGraphCreateSettings(&settings, font->CacheTextureBits, 1, 0);
    else InitGraphCreateSettings(&settings, 16, 0, 1);
    // A managed texture with a kept copy: the cache only ever writes it
    // through image transfers.
    settings.managed = 1;
    settings.copied = 1;

    void* job = JobContext(inJob);
    // Hardware use is switched on only for these creations. The caller's setting is restored
    // whether or not they succeed.
    const int allowed = IsHardwareAllowed();
    SetHardwareAllowed(1);
    const int width = font->CacheImageWidth, height = font->CacheImageHeight;
    font->CacheTexture = CreateBlankGraph(&settings, width * (edged ? 2 : 1), height, 0, 0, 0, 0, job);
    font->CacheEdgeTexture = -1;
    if (edged && font->CacheTexture >= 0)
        font->CacheEdgeTexture = DeriveGraphAsync(width, 0, width, height, font->CacheTexture, job);
    SetHardwareAllowed(allowed);
    if (font->CacheTexture < 0) return -1;

    // The graph layer receives the address of CacheTextureLost as the texture's deleted flag. The
    // early return above reads that flag.
    SetGraphDeletedFlagPointer(font->CacheTexture, &font->CacheTextureLost);
    SetGraphRemadeByFontRebuild(font->CacheTexture);
    if (font->CacheEdgeTexture >= 0) SetGraphRemadeByFontRebuild(font->CacheEdgeTexture);
    int realWidth = 0, realHeight = 0;
    GraphTextureSize(font->CacheTexture, &realWidth, &realHeight);
    font->CacheTextureRealWidth = realWidth;
    font->CacheTextureRealHeight = realHeight;
    // Inverse sizes are computed once for texture coordinates. A zero size gives 0 instead of a
    // division by zero.
    font->CacheTextureInvWidth = realWidth > 0 ? 1.0f / static_cast<float>(realWidth) : 0.0f;
    font->CacheTextureInvHeight = realHeight > 0 ? 1.0f / static_cast<float>(realHeight) : 0.0f;
    GlyphCacheReset(font, inJob);
    return 0;
}

// Forgets every cached code. The cell pixels are not cleared, because each cell is wiped when a
// glyph is next written into it. The second parameter is not used.
int GlyphCacheReset(FontObject* font, int)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // The index (a megabyte) of a cache that never held a code is zero
    // already, and stays on pages not yet touched.
    if (font->CacheIndexUsed) {
        // The table is cleared only when Register has put a code in it since the last reset.
        std::memset(font->CacheCodeIndex, 0, sizeof font->CacheCodeIndex);
        std::memset(font->CacheWideEntries, 0, sizeof font->CacheWideEntries);
    }
    font->CacheIndexUsed = 0;
    // Clearing every entry also clears InUse and the cell numbering, so CacheCellsLayOut has to
    // renumber the cells.
    std::memset(font->CacheEntries, 0, sizeof font->CacheEntries);
    font->CacheWideCount = 0;
    CacheCellsLayOut(font);
    return 0;
}

void CacheCellsLayOut(FontObject* font)
{
    if (GraphicsThreadCheck() < 0) return;
    // The floor of 1 avoids a division by zero when the layout has no cells.
    const int perColumn = std::max(font->CacheCellsPerColumn, 1);
    for (int i = 0; i < font->CacheCellCount; ++i) {
        font->CacheEntries[i].CellIndex = i;
        // Cells are numbered column-major: with perColumn 4, cell 6 sits at column 1, row 2.
        font->CacheEntries[i].SlotColumn = i / perColumn;
        font->CacheEntries[i].SlotRow = i % perColumn;
    }
    // The entry after the last cell is marked with CellIndex -1. CacheEntries needs one more
    // element than CacheCellCount for this.
    font->CacheEntries[font->CacheCellCount].CellIndex = -1;
    // The round-robin cursor starts again at cell 0.
    font->CacheNextCell = 0;
}

GlyphCacheEntry* GlyphCacheFetch(FontObject* font, uint32_t code, int report)
{
    if (GraphicsThreadCheck() < 0) return nullptr;
    // A wide code is found by a linear scan of at most kGlyphCacheWideMax entries; a narrow code
    // by one table read.
    if (code >= 0x10000) {
        for (int i = 0; i < font->CacheWideCount; ++i)
            if (font->CacheWideEntries[i]->Code == code) return font->CacheWideEntries[i];
    } else if (font->CacheCodeIndex[code].present) {
        return font->CacheCodeIndex[code].entry;
    }
    GlyphCacheEntry* entry = nullptr;
    // The memory cache can always add a glyph, but the texture cache waits for a ready device.
    // When the device is not ready, the result is null.
    const bool ready = !font->UsesTextureCache || Gfx_Device_IsReady();
    if (ready) {
        // For fonts that are not data fonts, GlyphDcBegin and GlyphDcEnd bracket the add.
        if (!font->IsDataFont) GlyphDcBegin(font);
        entry = AddGlyph(font, code, 1);
        if (!font->IsDataFont) GlyphDcEnd(font);
    }
    if (!entry && report) LogTextAddWide(u"テキストキャッシュの追加に失敗しました\n");
    return entry;
}

// Adds each code in order without looking it up first, so a duplicate takes a second cell. Once
// more codes are given than there are cells, the round-robin overwrites earlier ones. The result
// is the entry for the last code, which is null if that code failed even when earlier codes
// succeeded.
GlyphCacheEntry* GlyphCacheFillCodes(int count, const uint32_t* codes, FontObject* font, int upload)
{
    if (GraphicsThreadCheck() < 0) return nullptr;
    if (count <= 0) return nullptr;
    if (font->UsesTextureCache && !Gfx_Device_IsReady()) return nullptr;
    if (!font->IsDataFont) GlyphDcBegin(font);
    GlyphCacheEntry* last = nullptr;
    for (int i = 0; i < count; ++i) last = AddGlyph(font, codes[i], upload);
    if (!font->IsDataFont) GlyphDcEnd(font);
    return last;
}

// ---- The rasteriser --------------------------------------------------------------------------

namespace {

// The level scale a source is brought to: ink (0 or 1), or levels 0..M.
enum : int { kScaleInk = 1, kScale16 = 16, kScale64 = 64, kScale255 = 255 };

// The scale that the cache of the font stores a source kind in: the memory
// cache and 16-bit textures hold 16 steps, 32-bit textures 64 steps (255 for
// 8-bit font data).
int TargetScale(const FontObject* font, int kind)
{
    // Ink sources keep scale 1 in every cache.
    if (kind == kGlyphKind1Bit || kind == kGlyphKindByteInk) return kScaleInk;
    // The memory cache, 16-bit textures and 16-level sources all store 16 steps.
    if (!font->UsesTextureCache || font->CacheImage.format.bytesPerPixel != 4 || kind == kGlyphKindLevels16)
        return kScale16;
    return kind == kGlyphKindLevels255 ? kScale255 : kScale64;
}

// Brings W x H pixels of the source to the scale in the work buffer (pitch
// W). r is the number of empty rows above a supersampled source, v its
// factor. -1 for a kind without a conversion.
int ConvertSource(int kind, int scale, const uint8_t* image, uint32_t width, uint32_t height, uint32_t pitch, int v,
                  int r, int W, int H, uint8_t* work)
{
    const FontDefaultsRecord& d = FontDefaults;
    // Zeroing first leaves any pixel that a case does not set at 0.
    std::memset(work, 0, static_cast<size_t>(W) * H);
    for (int row = 0; row < H; ++row) {
        uint8_t* out = work + static_cast<size_t>(row) * W;
        const uint8_t* src = image + static_cast<size_t>(row) * pitch;
        for (int column = 0; column < W; ++column) {
            int value = 0;
            switch (kind) {
            // Bits are read most significant first. Column 10 reads byte 1 shifted right by 7 - 2
            // = 5.
            case kGlyphKind1Bit: value = src[column / 8] >> (7 - column % 8) & 1; break;
            case kGlyphKindByteInk: value = src[column] != 0; break;
            case kGlyphKind4Bit: {
                const uint8_t byte = src[column / 2];
                // The even column takes the high nibble of its byte, the odd column the low one.
                const int level = (column & 1) ? byte & 15 : byte >> 4;
                value = scale == kScale64 ? d.level15To64Table[level] : d.level15To16Table[level];
                break;
            }
            case kGlyphKindLevels16: value = std::min<int>(src[column], 16); break;
            case kGlyphKindLevels64: {
                const int level = std::min<int>(src[column], 64);
                // Values above 64 are clamped. At scale 16 the level is divided by 4, so 63
                // becomes 15.
                value = scale == kScale64 ? level : level / 4;
                break;
            }
            case kGlyphKindLevels255:
                value = scale == kScale255 ? src[column] : d.level255To16Table[src[column]];
                break;
            case kGlyphKind1BitX4:
            case kGlyphKind1BitX8: {
                // The set bits of the v x v block; rows above the source
                // and below it are empty.
                int count = 0;
                // Output row `row` covers source rows row * v - r up to v rows further. With v 4
                // and r 1, row 0 covers rows -1..2, and row -1 is skipped as empty.
                for (int sy = row * v - r; sy < row * v - r + v; ++sy) {
                    if (sy < 0 || sy >= static_cast<int>(height)) continue;
                    const uint8_t* line = image + static_cast<size_t>(sy) * pitch;
                    for (int sx = column * v; sx < column * v + v && sx < static_cast<int>(width); ++sx)
                        count += line[sx / 8] >> (7 - sx % 8) & 1;
                }
                // x4 counts run 0..16, x8 counts 0..64.
                const int top = v == 4 ? 16 : 64;
                // A count already on the target scale is kept. An x4 count is multiplied by 4 for
                // scale 64 (16 becomes 64), and an x8 count is divided by 4 for scale 16 (64
                // becomes 16).
                value = scale == top ? count : scale == kScale64 ? count * 4 : count / 4;
                break;
            }
            default: return -1;
            }
            out[column] = static_cast<uint8_t>(value);
        }
    }
    return 0;
}

// Whether (i, j) lies in the edge neighbourhood of size e: the memory cache
// takes the four direct neighbours for size 1, the texture cache all eight.
bool InEdge(int e, int i, int j, bool texture)
{
    if (e <= 0) return false;
    if (e == 1) {
        // Size 1 is the 3x3 square without its centre. The memory cache keeps only (0, ±1) and
        // (±1, 0), where exactly one offset is zero.
        if (i < -1 || i > 1 || j < -1 || j > 1 || (i == 0 && j == 0)) return false;
        return texture || (i == 0) != (j == 0);
    }
    if (e <= 4) {
        const char* const* mask = e == 2 ? kEdgeMask2 : e == 3 ? kEdgeMask3 : kEdgeMask4;
        // With e 2, offset (-2, 0) reads mask[2][0], a '#'; offset (-2, -2) reads mask[0][0], a
        // '.'.
        return mask[j + e][i + e] == '#';
    }
    // Sizes above 4 take the full square.
    return true;
}

// The memory cache's writers (one column of cells, 1 or 8 bits a pixel).
int WriteMemoryCell(FontObject* font, const GlyphCacheEntry* entry, bool ink, int W, int H, int e)
{
    const int S = font->MaxGlyphWidth;
    const int pitch = font->MemoryCachePitch;
    // Because the memory cache is a single column, SlotRow alone gives the cell's offset. Clearing
    // the cell first removes what the previous glyph left.
    uint8_t* cell = font->MemoryCachePixels + static_cast<size_t>(entry->SlotRow) * S * pitch;
    std::memset(cell, 0, static_cast<size_t>(S) * pitch);
    const uint8_t* work = font->RasterWorkBuffer;
    const int type = font->FontType;
    auto at = [&](int px, int py) -> uint8_t& { return cell[static_cast<size_t>(py) * pitch + px]; };
    // Type 0 packs ink as one bit a pixel, most significant bit first.
    if (type == 0 && ink) {
        for (int row = 0; row < H; ++row)
            for (int column = 0; column < W; ++column)
                if (work[row * W + column])
                    cell[row * pitch + column / 8] |= static_cast<uint8_t>(0x80 >> (column % 8));
    } else if ((type == 2 || type == 0x12 || type == 0x22) && !ink) {
        for (int row = 0; row < H; ++row)
            for (int column = 0; column < W; ++column)
                if (const int level = work[row * W + column]) at(column, row) = static_cast<uint8_t>(level - 1);
    } else if (type == 1 && ink) {
        for (int row = 0; row < H; ++row)
            for (int column = 0; column < W; ++column) {
                if (!work[row * W + column]) continue;
                // Body pixels are placed e to the right and down, so the edge fits inside the
                // cell. Edge pixels get 2 but never overwrite a body 1, and a body pixel always
                // overwrites an edge 2.
                for (int j = -e; j <= e; ++j)
                    for (int i = -e; i <= e; ++i)
                        if (InEdge(e, i, j, false) && at(column + e + i, row + e + j) != 1)
                            at(column + e + i, row + e + j) = 2;
                at(column + e, row + e) = 1;
            }
    } else if ((type == 3 || type == 0x13 || type == 0x23) && !ink) {
        for (int row = 0; row < H; ++row)
            for (int column = 0; column < W; ++column) {
                const int level = work[row * W + column];
                if (!level) continue;
                uint8_t& self = at(column + e, row + e);
                // The low nibble holds the body level minus 1. The high nibble keeps the strongest
                // neighbouring level minus 1, so a neighbour of level 16 gives 15.
                self = static_cast<uint8_t>((self & 0xF0) | (level - 1));
                for (int j = -e; j <= e; ++j)
                    for (int i = -e; i <= e; ++i) {
                        if (!InEdge(e, i, j, false)) continue;
                        uint8_t& p = at(column + e + i, row + e + j);
                        if ((p >> 4) < level - 1) p = static_cast<uint8_t>((p & 0x0F) | (level - 1) << 4);
                    }
            }
    } else {
        return -1;
    }
    return 0;
}

// The pixel values of the cache image: coverage in alpha over white, or,
// with grey-level textures, in every channel over 0.
struct TexturePixels {
    uint8_t* base;
    int pitch, bytes;
    uint32_t rgb, alpha, all;
    int alphaShift, alphaWidth;
    const ColorFormatDesc* format;
    bool grey;

    explicit TexturePixels(FontObject* font)
        : base(static_cast<uint8_t*>(font->CacheImage.pixels)),
          pitch(font->CacheImage.pitch),
          bytes(font->CacheImage.format.bytesPerPixel),
          format(&font->CacheImage.format),
          grey(font->GreyLevelTexture != 0)
    {
        rgb = format->redMask | format->greenMask | format->blueMask;
        alpha = format->alphaMask;
        all = rgb | alpha;
        alphaShift = format->alphaShift;
        alphaWidth = format->alphaWidth;
    }

    // Reads and writes a raw pixel of the format's byte size. The edge pass also uses these to
    // keep plain counters in the pixels.
    uint32_t Get(int x, int y) const { return LoadPixel(base + static_cast<ptrdiff_t>(y) * pitch + x * bytes, bytes); }
    void Set(int x, int y, uint32_t value) const
    {
        StorePixel(base + static_cast<ptrdiff_t>(y) * pitch + x * bytes, bytes, value);
    }
    uint32_t White() const { return grey ? 0 : rgb; }
    // An 8-bit value in the top bits of every channel.
    uint32_t Channels(int value) const
    {
        uint32_t out = 0;
        const uint8_t widths[4] = {format->redWidth, format->greenWidth, format->blueWidth, format->alphaWidth};
        const uint8_t shifts[4] = {format->redShift, format->greenShift, format->blueShift, format->alphaShift};
        for (int c = 0; c < 4; ++c)
            if (widths[c]) out |= static_cast<uint32_t>(value >> (8 - std::min<int>(widths[c], 8))) << shifts[c];
        return out;
    }
    // Alpha of (L << (top of alpha - 4)) - 1, i.e. 16 L - 1 in the alpha's
    // own width, over white.
    uint32_t Sixteenths(int level) const
    {
        // With an 8-bit alpha at shift 24, level 8 gives (8 << 28) - 1, so the alpha is 0x7F = 127
        // = 16 * 8 - 1. The lower bits are covered by OR-ing in rgb.
        const uint64_t value = (uint64_t{static_cast<uint32_t>(level)} << (alphaShift + alphaWidth - 4)) - 1;
        return (static_cast<uint32_t>(value) & all) | rgb;
    }
    // The value goes straight into the alpha bits over white, so it must fit the alpha's width.
    uint32_t Alpha(int value) const { return static_cast<uint32_t>(value) << alphaShift | rgb; }

    // A body level without an edge.
    uint32_t Body(int level, int scale) const
    {
        if (scale == kScale255) return grey ? Channels(level) : Alpha(level);
        if (level == 0) return White();
        if (level >= scale) return all;
        if (grey) return Channels(scale == kScale16 ? level * 16 : level * 4);
        // At scale 64 a level L gives alpha 4L - 1, so level 32 gives 127; level 0 and full levels
        // are handled above.
        return scale == kScale16 ? Sixteenths(level) : Alpha(4 * level - 1);
    }
    // The body and edge halves of an edged glyph.
    uint32_t EdgedBody(int level, int scale) const
    {
        // A grey edged body at scale 64 uses 4L - 1, where the plain body uses 4L.
        if (grey && scale == kScale64 && level > 0 && level < scale) return Channels(4 * level - 1);
        return Body(level, scale);
    }
    uint32_t EdgedEdge(int level, int edge, int scale) const
    {
        if (scale == kScale255) return grey ? Channels(edge) : Alpha(edge);
        // Where the body is fully covered, the edge half stays empty, so the edge never shows
        // beneath a solid body.
        if (level >= scale) return White();
        if (edge == 0) return White();
        if (edge >= scale) return all;
        if (grey) return Channels(scale == kScale16 ? edge * 16 : 4 * edge - 1);
        return scale == kScale16 ? Sixteenths(edge) : Alpha(4 * edge - 1);
    }
};

// The texture cache's writers: the glyph at (x, y) of the cache image (the
// edge half lies CacheImageWidth further right).
void WriteTextureCell(FontObject* font, int scale, int x, int y, int W, int H, int e)
{
    const TexturePixels px(font);
    const uint8_t* work = font->RasterWorkBuffer;
    if (e == 0) {
        for (int row = 0; row < H; ++row)
            for (int column = 0; column < W; ++column) {
                const int level = work[row * W + column];
                // Without an edge, each pixel is converted directly: ink fills all channels or
                // leaves the empty value.
                px.Set(x + column, y + row, scale == kScaleInk ? (level ? px.all : px.White()) : px.Body(level, scale));
            }
        return;
    }
    // First the numbers: the body level (ink 1) in the glyph half, the
    // neighbourhood's coverage in the edge half (cleared to 0 before).
    const int half = font->CacheImageWidth;
    // k is log2 of the scale for 16 and 64, and 8 for 255. The update adds (scale - edge) * level
    // / scale, combining coverage like stacked alpha. At scale 16, two neighbours of level 8 give
    // 8, then 8 + (8 * 8 >> 4) = 12.
    const int k = scale == kScale16 ? 4 : scale == kScale64 ? 6 : 8;
    for (int row = 0; row < H; ++row)
        for (int column = 0; column < W; ++column) {
            const int level = work[row * W + column];
            if (!level) continue;
            const int gx = x + e + column, gy = y + e + row;
            px.Set(gx, gy, static_cast<uint32_t>(level));
            for (int j = -e; j <= e; ++j)
                for (int i = -e; i <= e; ++i) {
                    if (!InEdge(e, i, j, true)) continue;
                    const int ex = half + gx + i, ey = gy + j;
                    const uint32_t old = px.Get(ex, ey);
                    if (scale == kScaleInk) {
                        if (old == 0) px.Set(ex, ey, 1);
                    } else {
                        const int edge = static_cast<int>(old);
                        px.Set(ex, ey, static_cast<uint32_t>(edge + (((scale - edge) * level) >> k)));
                    }
                }
        }
    // Then the pixels of the whole area.
    for (int row = 0; row < H + 2 * e; ++row)
        for (int column = 0; column < W + 2 * e; ++column) {
            const int gx = x + column, gy = y + row;
            const int level = static_cast<int>(px.Get(gx, gy));
            const int edge = static_cast<int>(px.Get(half + gx, gy));
            if (scale == kScaleInk) {
                px.Set(gx, gy, level ? px.all : px.White());
                // Ink edge pixels are drawn only where there is no body pixel.
                px.Set(half + gx, gy, !level && edge ? px.all : px.White());
            } else {
                px.Set(gx, gy, px.EdgedBody(level, scale));
                px.Set(half + gx, gy, px.EdgedEdge(level, edge, scale));
            }
        }
}

}  // namespace

int GlyphRasterizeToCache(FontObject* font, GlyphCacheEntry* entry, uint32_t code, int space, int kind,
                          const uint8_t* image, uint32_t width, uint32_t height, uint32_t pitch, int32_t x, int32_t y,
                          int32_t advance, int upload)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // The cell's previous code leaves the index first. If the rewrite fails, the cell stays
    // unindexed.
    RemoveFromIndex(font, entry);
    // v is the supersampling factor of the source, and 1 for every other kind.
    const int v = kind == kGlyphKind1BitX4 ? 4 : kind == kGlyphKind1BitX8 ? 8 : 1;
    const int e = EdgeOf(font);
    const bool texture = font->UsesTextureCache != 0;
    entry->Code = code;
    entry->OffsetX = entry->OffsetY = 0;
    entry->Width = entry->Height = 0;
    entry->Advance = 0;
    if (space) {
        // A space keeps only its advance, scaled down by v with a v / 4 bias. With v 4 and advance
        // 10 that is FloorDiv(11, 4) = 2, plus twice the edge.
        entry->Advance = static_cast<int16_t>(FloorDiv(advance + v / 4, v) + 2 * e);
    } else if (image && width && height) {
        // r is how far the source top sits inside its v-row block. With y -5 and v 4, r is 3 and
        // OffsetY is -2: output row 0 covers rows -8..-5, of which 3 are empty.
        const int r = FloorMod(y, v);
        entry->OffsetX = static_cast<int16_t>(FloorDiv(x + v / 4, v));
        entry->Advance = static_cast<int16_t>(FloorDiv(advance + v / 4, v));
        entry->OffsetY = static_cast<int16_t>(FloorDiv(y, v));
        const int S = font->MaxGlyphWidth;
        // A glyph larger than its cell is cut to the cell (inside the
        // texture cell's one-pixel border).
        const int room = S - 2 * e - (texture ? 1 : 0);
        const int W = std::min<int>((static_cast<int>(width) + v - 1) / v, room);
        // The height counts the r empty rows above the source as well.
        const int H = std::min<int>((static_cast<int>(height) + r + v - 1) / v, room);
        const int scale = TargetScale(font, kind);
        bool written = W > 0 && H > 0 && (!texture || font->CacheImage.pixels) &&
                       ConvertSource(kind, scale, image, width, height, pitch, v, r, W, H, font->RasterWorkBuffer) == 0;
        if (written && !texture) {
            written = WriteMemoryCell(font, entry, scale == kScaleInk, W, H, e) == 0;
        } else if (written) {
            const int cellX = entry->SlotColumn * S, cellY = entry->SlotRow * S;
            BaseImage* cache = &font->CacheImage;
            // An edged or grey cell is zeroed: the edge pass counts up from 0, and 0 is the grey
            // empty value. Other cells take white with zero alpha.
            if (e > 0 || font->GreyLevelTexture) {
                BaseImageZeroRect(cache, cellX, cellY, S, S);
                if (e > 0) BaseImageZeroRect(cache, font->CacheImageWidth + cellX, cellY, S, S);
            } else {
                BaseImageFillRect(cache, cellX, cellY, S, S, 255, 255, 255, 0);
            }
            // This high-water mark tells a later layout that reuses this image as a kept image
            // which cells it must refill.
            font->CacheCellsWritten = std::max(font->CacheCellsWritten, entry->CellIndex + 1);
            WriteTextureCell(font, scale, cellX + 1, cellY + 1, W, H, e);
            // Both halves go to the same double-width texture at the same coordinates. With upload
            // 0 only the CPU-side image changes.
            if (upload && font->CacheTexture >= 0) {
                const RECT body{cellX, cellY, cellX + S, cellY + S};
                TransferImageRectToGraph(cache, nullptr, &body, cellX, cellY, font->CacheTexture, 1, nullptr);
                if (e > 0) {
                    const int edgeX = font->CacheImageWidth + cellX;
                    const RECT edge{edgeX, cellY, edgeX + S, cellY + S};
                    TransferImageRectToGraph(cache, nullptr, &edge, edgeX, cellY, font->CacheTexture, 1, nullptr);
                }
            }
        }
        // A failed write leaves the entry out of use and unregistered, and AddGlyph then keeps its
        // cursor on this cell.
        if (!written) {
            entry->InUse = 0;
            return -1;
        }
        // The stored size and advance include the edge on both sides.
        entry->Width = static_cast<uint16_t>(W + 2 * e);
        entry->Height = static_cast<uint16_t>(H + 2 * e);
        entry->Advance = static_cast<int16_t>(entry->Advance + 2 * e);
    }
    // Spaces and empty images are registered too, with zero size and only an advance.
    Register(font, entry, code);
    return 0;
}

}  // namespace KyLib
