// The glyph cache of a font (cells in a memory image) and the rasteriser that
// writes one glyph into one cell.
#include <algorithm>
#include <cstring>

#include "base/KyNotBuilt.h"
#include "font/KyFontInternal.h"
#include "graphics/KyGraphics.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"

namespace KyLib {

namespace {

int EdgeOf(const FontObject* font) { return (font->FontType & kFontTypeEdge) ? std::max(0, font->EdgeSize) : 0; }

int MemoryCacheBits(int fontType)
{
    switch (fontType) {
    case 0: return 1;
    case 1: case 2: case 3: case 0x12: case 0x13: case 0x22: case 0x23: return 8;
    default: return 0;
    }
}

// Rows of the edge masks of sizes 2, 3 and 4.
const char* const kEdgeMask2[] = {".###.", "#####", "#####", "#####", ".###."};
const char* const kEdgeMask3[] = {"...#...", ".#####.", ".#####.", "#######", ".#####.", ".#####.", "...#..."};
const char* const kEdgeMask4[] = {"..#####..", ".#######.", "#########", "#########", "#########",
                                  "#########", "#########", ".#######.", "..#####.."};

// Whether (i, j) lies in the memory cache's edge neighbourhood of size e.
bool InEdge(int e, int i, int j)
{
    if (e <= 0) return false;
    if (e == 1) return (i == 0) != (j == 0) && i >= -1 && i <= 1 && j >= -1 && j <= 1;
    if (e <= 4) {
        const char* const* mask = e == 2 ? kEdgeMask2 : e == 3 ? kEdgeMask3 : kEdgeMask4;
        return mask[j + e][i + e] == '#';
    }
    return true;
}

int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int FloorMod(int a, int b) { return a - FloorDiv(a, b) * b; }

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

void Register(FontObject* font, GlyphCacheEntry* entry, uint32_t code)
{
    if (code < 0x10000) {
        CacheIndexSlot& slot = font->CacheCodeIndex[code];
        slot.present = 1;
        slot.entry = entry;
        entry->IndexSlot = &slot;
    } else {
        entry->IndexSlot = nullptr;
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
    if (font->CacheCellCount <= 0) return nullptr;
    GlyphCacheEntry* entry = &font->CacheEntries[font->CacheNextCell];
    if (font->IsDataFont) {
        FontDataGlyph glyph{};
        if (FontDataGlyphGet(font, code, &glyph) < 0) return nullptr;
        // A record without an image (the space) keeps its advance.
        GlyphRasterizeToCache(font, entry, code, glyph.image ? 0 : 1, font->DataImageDepth, glyph.image, glyph.width, glyph.height,
                              glyph.pitch, glyph.offsetX, glyph.offsetY, glyph.advance, upload);
    } else if (GlyphRenderWin(font, entry, code, upload) < 0) {
        return nullptr;
    }
    if (++font->CacheNextCell >= font->CacheCellCount) font->CacheNextCell = 0;
    return entry;
}

}  // namespace

int GlyphCacheCellSide(const FontObject* font) { return font->MaxGlyphWidth; }

int GlyphCacheCreate(const FontLoadParams* params, FontObject* font, int inJob)
{
    int width = font->MaxGlyphWidth, height = font->MaxGlyphHeight;
    if (font->FontType & kFontTypeEdge) {
        width += 2 * font->EdgeSize;
        height += 2 * font->EdgeSize;
    }
    width = (width + 7) & ~7;
    height = (height + 1) & ~1;
    if (width < height) width = height;
    const int side = std::max(width, 8);
    font->MaxGlyphWidth = static_cast<uint16_t>(side);
    font->MaxGlyphHeight = static_cast<uint16_t>(height);
    font->UsesTextureCache = GraphicsState.hardwareReady && !params->ForceMemoryCache ? 1 : 0;
    font->CacheTextureBits =
        font->UsesTextureCache && (font->FontType & kFontTypeAntialiased) && !params->NoWideTexture ? 32 : 16;
    font->GreyLevelTexture = params->GreyLevelTexture;
    if (font->UsesTextureCache) {
        font->CacheTextureLost = 1;
        if (FontDrawResourcesCreate(font, inJob) < 0) {
            LogTextAddWide(u"テクスチャ文字キャッシュの作成に失敗しました\n");
            font->UsesTextureCache = 0;
        }
    }
    if (!font->UsesTextureCache) {
        const int bits = MemoryCacheBits(font->FontType);
        int cells = params->RequestedCellCount;
        if (cells == 0) cells = std::max(0x50000 / (side * side), 20);
        cells = std::min(cells, kGlyphCacheMaxCells);
        font->CacheImageHeight = cells * side;
        font->CacheImageWidth = side;
        font->CacheCellCount = font->CacheCellsPerColumn = cells;
        font->MemoryCacheBitsPerPixel = bits;
        font->MemoryCachePitch = (bits * side + 7) / 8;
        const size_t bytes = static_cast<size_t>(cells) * side * font->MemoryCachePitch;
        font->MemoryCachePixels = static_cast<uint8_t*>(KY_ALLOC_ZEROED(std::max<size_t>(bytes, 1)));
        if (!font->MemoryCachePixels) {
            LogTextAddWide(u"フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
            return -1;
        }
    }
    font->RasterWorkBufferSize = (side + 4) * (side + 4);
    font->RasterWorkBuffer = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(font->RasterWorkBufferSize)));
    if (!font->RasterWorkBuffer) {
        LogTextAddWide(u"フォントの作業用バッファの作成に失敗しました\n");
        return -1;
    }
    GlyphCacheReset(font, inJob);
    return 0;
}

int FontDrawResourcesCreate(FontObject* font, int)
{
    if (font->CacheTextureLost != 1) return 0;
    font->CacheTextureLost = 0;
    // The cache texture comes with the hardware renderers' text path.
    KY_NOT_BUILT();
    return -1;
}

int GlyphCacheReset(FontObject* font, int)
{
    std::memset(font->CacheCodeIndex, 0, sizeof font->CacheCodeIndex);
    std::memset(font->CacheEntries, 0, sizeof font->CacheEntries);
    std::memset(font->CacheWideEntries, 0, sizeof font->CacheWideEntries);
    font->CacheWideCount = 0;
    const int perColumn = std::max(font->CacheCellsPerColumn, 1);
    for (int i = 0; i < font->CacheCellCount; ++i) {
        font->CacheEntries[i].CellIndex = i;
        font->CacheEntries[i].SlotColumn = i / perColumn;
        font->CacheEntries[i].SlotRow = i % perColumn;
    }
    font->CacheEntries[font->CacheCellCount].CellIndex = -1;
    font->CacheNextCell = 0;
    return 0;
}

GlyphCacheEntry* GlyphCacheFetch(FontObject* font, uint32_t code, int report)
{
    if (code >= 0x10000) {
        for (int i = 0; i < font->CacheWideCount; ++i)
            if (font->CacheWideEntries[i]->Code == code) return font->CacheWideEntries[i];
    } else if (font->CacheCodeIndex[code].present) {
        return font->CacheCodeIndex[code].entry;
    }
    GlyphCacheEntry* entry = nullptr;
    const bool ready = !font->UsesTextureCache || Gfx_Device_IsReady();
    if (ready) {
        if (!font->IsDataFont) GlyphDcBegin(font);
        entry = AddGlyph(font, code, 1);
        if (!font->IsDataFont) GlyphDcEnd(font);
    }
    if (!entry && report) LogTextAddWide(u"テキストキャッシュの追加に失敗しました\n");
    return entry;
}

GlyphCacheEntry* GlyphCacheFillCodes(int count, const uint32_t* codes, FontObject* font, int upload)
{
    if (count <= 0) return nullptr;
    if (font->UsesTextureCache && !Gfx_Device_IsReady()) return nullptr;
    if (!font->IsDataFont) GlyphDcBegin(font);
    GlyphCacheEntry* last = nullptr;
    for (int i = 0; i < count; ++i) last = AddGlyph(font, codes[i], upload);
    if (!font->IsDataFont) GlyphDcEnd(font);
    return last;
}

// ---- The rasteriser --------------------------------------------------------------------------

int GlyphRasterizeToCache(FontObject* font, GlyphCacheEntry* entry, uint32_t code, int space, int kind,
                          const uint8_t* image, uint32_t width, uint32_t height, uint32_t pitch, int32_t x, int32_t y,
                          int32_t advance, int)
{
    RemoveFromIndex(font, entry);
    const int v = kind == kGlyphKind1BitX4 ? 4 : kind == kGlyphKind1BitX8 ? 8 : 1;
    const int e = EdgeOf(font);
    entry->Code = code;
    entry->OffsetX = entry->OffsetY = 0;
    entry->Width = entry->Height = 0;
    entry->Advance = 0;
    int result = 0;
    if (space) {
        entry->Advance = static_cast<int16_t>(FloorDiv(advance + v / 4, v) + 2 * e);
    } else if (image && width && height) {
        const int r = FloorMod(y, v);
        entry->OffsetX = static_cast<int16_t>(FloorDiv(x + v / 4, v));
        entry->Advance = static_cast<int16_t>(FloorDiv(advance + v / 4, v));
        entry->OffsetY = static_cast<int16_t>(FloorDiv(y, v));
        const int S = font->MaxGlyphWidth;
        // A glyph larger than its cell is cut to the cell.
        const int W = std::min<int>((static_cast<int>(width) + v - 1) / v, S - 2 * e);
        const int H = std::min<int>((static_cast<int>(height) + r + v - 1) / v, S - 2 * e);
        if (font->UsesTextureCache || W <= 0 || H <= 0) {
            result = -1;  // the texture cache has no writers here yet
        } else {
            uint8_t* cell = font->MemoryCachePixels + static_cast<size_t>(entry->SlotRow) * S * font->MemoryCachePitch;
            std::memset(cell, 0, static_cast<size_t>(S) * font->MemoryCachePitch);
            const FontDefaultsRecord& d = FontDefaults;
            uint8_t* work = font->RasterWorkBuffer;
            // Bring the source to ink (0/1) or 16-step levels (0..16), W x H,
            // pitch W, in the work buffer.
            const bool inkKind = kind == kGlyphKind1Bit || kind == kGlyphKindByteInk;
            std::memset(work, 0, static_cast<size_t>(W) * H);
            for (int row = 0; row < H; ++row) {
                uint8_t* out = work + static_cast<size_t>(row) * W;
                for (int column = 0; column < W; ++column) {
                    int value = 0;
                    switch (kind) {
                    case kGlyphKind1Bit:
                        value = image[static_cast<size_t>(row) * pitch + column / 8] >> (7 - column % 8) & 1;
                        break;
                    case kGlyphKindByteInk: value = image[static_cast<size_t>(row) * pitch + column] != 0; break;
                    case kGlyphKind4Bit: {
                        const uint8_t byte = image[static_cast<size_t>(row) * pitch + column / 2];
                        value = d.level15To16Table[(column & 1) ? byte & 15 : byte >> 4];
                        break;
                    }
                    case kGlyphKindLevels16: value = std::min<int>(image[static_cast<size_t>(row) * pitch + column], 16); break;
                    case kGlyphKindLevels64: value = std::min<int>(image[static_cast<size_t>(row) * pitch + column], 64) / 4; break;
                    case kGlyphKindLevels255: value = d.level255To16Table[image[static_cast<size_t>(row) * pitch + column]]; break;
                    case kGlyphKind1BitX4:
                    case kGlyphKind1BitX8: {
                        // Count the set bits of the v x v block; rows above
                        // the source and below it are empty.
                        int count = 0;
                        for (int sy = row * v - r; sy < row * v - r + v; ++sy) {
                            if (sy < 0 || sy >= static_cast<int>(height)) continue;
                            const uint8_t* src = image + static_cast<size_t>(sy) * pitch;
                            for (int sx = column * v; sx < column * v + v && sx < static_cast<int>(width); ++sx)
                                count += src[sx / 8] >> (7 - sx % 8) & 1;
                        }
                        value = v == 4 ? count : count / 4;
                        break;
                    }
                    default: result = -1; break;
                    }
                    out[column] = static_cast<uint8_t>(value);
                }
            }
            const int type = font->FontType;
            const int pitchOut = font->MemoryCachePitch;
            auto at = [&](int px, int py) -> uint8_t& { return cell[static_cast<size_t>(py) * pitchOut + px]; };
            if (result == 0 && type == 0 && inkKind) {
                for (int row = 0; row < H; ++row)
                    for (int column = 0; column < W; ++column)
                        if (work[row * W + column]) cell[row * pitchOut + column / 8] |= static_cast<uint8_t>(0x80 >> (column % 8));
            } else if (result == 0 && (type == 2 || type == 0x12 || type == 0x22) && !inkKind) {
                for (int row = 0; row < H; ++row)
                    for (int column = 0; column < W; ++column)
                        if (const int level = work[row * W + column]) at(column, row) = static_cast<uint8_t>(level - 1);
            } else if (result == 0 && type == 1 && inkKind) {
                for (int row = 0; row < H; ++row)
                    for (int column = 0; column < W; ++column) {
                        if (!work[row * W + column]) continue;
                        for (int j = -e; j <= e; ++j)
                            for (int i = -e; i <= e; ++i)
                                if (InEdge(e, i, j) && at(column + e + i, row + e + j) != 1) at(column + e + i, row + e + j) = 2;
                        at(column + e, row + e) = 1;
                    }
                for (int row = 0; row < H; ++row)
                    for (int column = 0; column < W; ++column)
                        if (work[row * W + column]) at(column + e, row + e) = 1;
            } else if (result == 0 && (type == 3 || type == 0x13 || type == 0x23) && !inkKind) {
                for (int row = 0; row < H; ++row)
                    for (int column = 0; column < W; ++column) {
                        const int level = work[row * W + column];
                        if (!level) continue;
                        uint8_t& self = at(column + e, row + e);
                        self = static_cast<uint8_t>((self & 0xF0) | (level - 1));
                        for (int j = -e; j <= e; ++j)
                            for (int i = -e; i <= e; ++i) {
                                if (!InEdge(e, i, j)) continue;
                                uint8_t& p = at(column + e + i, row + e + j);
                                if ((p >> 4) < level - 1) p = static_cast<uint8_t>((p & 0x0F) | (level - 1) << 4);
                            }
                    }
            } else {
                result = -1;
            }
            if (result == 0) {
                entry->Width = static_cast<uint16_t>(W + 2 * e);
                entry->Height = static_cast<uint16_t>(H + 2 * e);
                entry->Advance = static_cast<int16_t>(entry->Advance + 2 * e);
            }
        }
    }
    if (result < 0) {
        entry->InUse = 0;
        return -1;
    }
    Register(font, entry, code);
    return 0;
}

}  // namespace KyLib
