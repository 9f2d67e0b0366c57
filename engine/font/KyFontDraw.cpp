// Text drawing: the entry points (narrow, wide, formatted, default font),
// the software path through the draw target or a work image, and the core
// that lays a string out and writes its glyphs from the memory cache.
#include <algorithm>
#include <cstring>

#include "base/KyMath.h"
#include "base/KyScreenColor.h"
#include "font/KyFontInternal.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraphics.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "soft/KySoftDrawTarget.h"
#include "soft/KySoftRender.h"
#include "soft/KySoftRenderBlit.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"
#include "text/KyCodeStr.h"
#include "text/KyPrint.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

constexpr int kFixedCodes = 1024;
// The code lists of strings of up to 1024 units; drawing is main-thread only.
uint32_t gCodes[kFixedCodes];
uint32_t gCandidates[kFixedCodes];

int Clamp(int value, int low, int high) { return std::max(low, std::min(value, high)); }

// Writes the pixels of cached glyphs into the destination. Byte cells go
// through a table of the 256 destination values made once per string.
struct PixelWriter {
    uint8_t* base;
    int pitch;
    int bits;  // destination screen bits
    int type;
    uint32_t text, edge;
    int transparent;
    int bytes;  // of a destination pixel
    uint32_t table[256];

    void Prepare()
    {
        bytes = bits == 8 ? 1 : bits == 16 && (type == 0 || type == 1) ? 2 : 4;
        table[0] = 0;
        if (type != 0)
            for (int p = 1; p < 256; ++p) table[p] = ValueOf(p);
    }

    uint32_t ValueOf(int p) const
    {
        if (type == 0) return text;
        if (type == 1) return p == 1 ? text : bits == 32 ? edge & 0x00FFFFFF : edge;
        if (type == 2 || type == 0x12 || type == 0x22) {
            return bits == 32 ? (text & 0x00FFFFFF) | static_cast<uint32_t>((p & 15) * 16) << 24
                              : (text & 0xFFFF) | static_cast<uint32_t>((p & 15) * 16) << 16;
        }
        return Blend(p & 15, p >> 4);
    }

    uint32_t Blend(int b, int e) const
    {
        if (b == 15) return bits == 32 ? (text & 0x00FFFFFF) | 0xFF000000u : (text & 0xFFFF) | 0xFF0000u;
        if (b == 0) {
            return bits == 32 ? (edge & 0x00FFFFFF) | static_cast<uint32_t>(e * 16) << 24
                              : (edge & 0xFFFF) | static_cast<uint32_t>(e * 16) << 16;
        }
        const int alpha = b * 16 + (15 - b) * e;
        const int k = b * 4096 / alpha;
        // Rounds down, also for a negative difference.
        auto mix = [k](int t, int d) {
            const int scaled = (t - d) * k;
            return d + (scaled >= 0 ? scaled / 256 : -((-scaled + 255) / 256));
        };
        if (bits == 32) {
            const int r = mix(text >> 16 & 255, edge >> 16 & 255);
            const int g = mix(text >> 8 & 255, edge >> 8 & 255);
            const int bl = mix(text & 255, edge & 255);
            return static_cast<uint32_t>(alpha) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
                   static_cast<uint32_t>(bl);
        }
        const int r = mix(text >> 11 & 31, edge >> 11 & 31);
        const int g = mix(text >> 5 & 63, edge >> 5 & 63);
        const int bl = mix(text & 31, edge & 31);
        return static_cast<uint32_t>(alpha) << 16 | static_cast<uint32_t>(r) << 11 | static_cast<uint32_t>(g) << 5 |
               static_cast<uint32_t>(bl);
    }

    uint8_t* At(int x, int y) const { return base + static_cast<ptrdiff_t>(y) * pitch + x * bytes; }

    // One cell pixel (sx, sy) to the destination pixel at out.
    void Put(uint8_t* out, const uint8_t* cell, int cellPitch, int sx, int sy) const
    {
        const uint8_t* row = cell + sy * cellPitch;
        const int p = type == 0 ? (row[sx / 8] >> (7 - sx % 8) & 1) : row[sx];
        if (!p && transparent) return;
        const uint32_t value = type == 0 ? (p ? text : 0) : table[p];
        std::memcpy(out, &value, static_cast<size_t>(bytes));
    }

    // A run of n cell pixels of one row from column sx, left to right.
    template <int Bytes>
    void Row(uint8_t* out, const uint8_t* row, int sx, int n) const
    {
        if (type == 0) {
            for (int i = 0; i < n; ++i, out += Bytes) {
                const int b = sx + i;
                if (row[b >> 3] >> (7 - (b & 7)) & 1) std::memcpy(out, &text, Bytes);
                else if (!transparent) std::memset(out, 0, Bytes);
            }
            return;
        }
        row += sx;
        for (int i = 0; i < n; ++i, out += Bytes) {
            if (const uint8_t p = row[i]) std::memcpy(out, &table[p], Bytes);
            else if (!transparent) std::memset(out, 0, Bytes);
        }
    }
};

void DrawCachedGlyph(const FontObject* font, const GlyphCacheEntry* glyph, int penX, int penY, int vertical,
                     const PixelWriter& writer, const RECT& clip)
{
    const int S = font->MaxGlyphWidth;
    const int cellPitch = font->MemoryCachePitch;
    const uint8_t* cell = font->MemoryCachePixels + static_cast<size_t>(glyph->SlotRow) * S * cellPitch;
    RECT rect;
    if (!vertical) {
        rect = {penX + glyph->OffsetX, penY + glyph->OffsetY, penX + glyph->OffsetX + glyph->Width,
                penY + glyph->OffsetY + glyph->Height};
    } else {
        const int right = penX + font->MaxGlyphHeight - glyph->OffsetY;
        const int top = penY + glyph->OffsetX;
        rect = {right - glyph->Height, top, right, top + glyph->Width};
    }
    const RECT full = rect;
    if (ClipRect(&rect, &clip) != 0 || rect.left >= rect.right || rect.top >= rect.bottom) return;
    if (!vertical) {
        const int n = rect.right - rect.left, sx = rect.left - full.left;
        for (int dy = rect.top; dy < rect.bottom; ++dy) {
            uint8_t* out = writer.At(rect.left, dy);
            const uint8_t* row = cell + (dy - full.top) * cellPitch;
            if (writer.bytes == 4) writer.Row<4>(out, row, sx, n);
            else if (writer.bytes == 2) writer.Row<2>(out, row, sx, n);
            else writer.Row<1>(out, row, sx, n);
        }
        return;
    }
    // Vertical: source column i goes down, source row j runs right to left.
    for (int dy = rect.top; dy < rect.bottom; ++dy)
        for (int dx = rect.left; dx < rect.right; ++dx)
            writer.Put(writer.At(dx, dy), cell, cellPitch, dy - full.top, full.right - 1 - dx);
}

void DrawImageGlyph(const FontImageGlyph* glyph, int penX, int penY, MEMIMG* destination)
{
    GraphRecord* graph = LookupGraphRecord(glyph->CellIndex, nullptr);
    if (!graph || !MemImgIsValid(&graph->image)) return;
    SoftBlitPlain(destination, &graph->image, penX + glyph->OffsetX, penY + glyph->OffsetY, 1, nullptr);
}

int ScaleChannel(int value, int brightness) { return value * brightness / 255; }

// ---- Glyphs from the cache texture -------------------------------------------------------------

// 0xFF000000 | the channels of a colour: the brightness a glyph is drawn
// with.
uint32_t QuadTint(uint32_t colour)
{
    int r = 0, g = 0, b = 0;
    ScreenColorSplit(colour, &r, &g, &b);
    return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// Draws one glyph of a texture-cache font through the graphics core at pen
// (penX, penY): the edge from the edge half first, then the body, each
// tinted by the draw brightness. The blend graph is put aside and the
// brightness kept around the glyph.
void DrawTextureGlyph(const FontObject* font, const GlyphCacheEntry* glyph, int penX, int penY, int vertical,
                      uint32_t textTint, uint32_t edgeTint)
{
    const int blendGraph = DrawSettings.blendGraph;
    const int blendBorder = DrawSettings.blendBorder, blendRange = DrawSettings.blendRange;
    if (blendGraph > 0) SelectBlendGraphSimple(-1, 0, 0);
    const uint32_t keptBrightness = DrawSettings.brightness;
    const bool edged = (font->FontType & kFontTypeEdge) != 0 && font->CacheEdgeTexture >= 0;
    const int S = font->MaxGlyphWidth;
    const int srcX = glyph->SlotColumn * S + 1, srcY = glyph->SlotRow * S + 1;
    if (!vertical) {
        const int left = penX + glyph->OffsetX, top = penY + glyph->OffsetY;
        if (glyph->IsImageGlyph) {
            SetDrawBrightnessRgb(textTint);
            DrawGraphAt(left, top, glyph->CellIndex, 1);
        } else {
            if (edged) {
                SetDrawBrightnessRgb(edgeTint);
                DrawGraphRegion(left, top, srcX, srcY, glyph->Width, glyph->Height, font->CacheEdgeTexture, 1, 0);
            }
            SetDrawBrightnessRgb(textTint);
            DrawGraphRegion(left, top, srcX, srcY, glyph->Width, glyph->Height, font->CacheTexture, 1, 0);
        }
    } else {
        // The glyph turned a quarter clockwise: its top edge on the right
        // at X, running down from T.
        const float o = HasIntegerPixelCenters() ? 0.0f : -0.5f;
        const int X = penX + font->MaxGlyphHeight - glyph->OffsetY;
        const int T = penY + glyph->OffsetX;
        const int w = glyph->Width, h = glyph->Height;
        auto corners = [o](int graph, float ax, float ay, float bx, float by, float cx, float cy, float dx, float dy) {
            DrawGraphFourCorners(ax + o, ay + o, bx + o, by + o, cx + o, cy + o, dx + o, dy + o, graph, 1);
        };
        if (glyph->IsImageGlyph) {
            SetDrawBrightnessRgb(textTint);
            corners(glyph->CellIndex, X, T, X, T + w, X - h, T + w, X - h, T);
        } else {
            int texW = 0, texH = 0;
            DrawTargetSize(font->CacheTexture, &texW, &texH);
            const RECT keptArea = DrawSettings.drawArea;
            RECT area{X - h - 1, T, X + 1, T + w};
            ClipRect(&area, &keptArea);
            SetClipArea(area.left, area.top, area.right, area.bottom);
            // The whole texture turned so that its point (u, v) lands on
            // (X + srcY - v, T - srcX + u); only the cell shows.
            auto turned = [&](int graph, int width) {
                const float ox = static_cast<float>(X + srcY), oy = static_cast<float>(T - srcX);
                corners(graph, ox, oy, ox, oy + width, ox - texH, oy + width, ox - texH, oy);
            };
            if (edged) {
                SetDrawBrightnessRgb(edgeTint);
                turned(font->CacheEdgeTexture, texW / 2);
            }
            SetDrawBrightnessRgb(textTint);
            turned(font->CacheTexture, texW);
            SetClipArea(keptArea.left, keptArea.top, keptArea.right, keptArea.bottom);
        }
    }
    SetDrawBrightnessRgb(keptBrightness);
    if (blendGraph > 0) SelectBlendGraphSimple(blendGraph, blendBorder, blendRange);
}

}  // namespace

int FontStringToCodes(FontObject* font, const char16_t* text, int length, uint32_t* codes, int* count)
{
    uint32_t* candidates = gCandidates;
    uint32_t* heap = nullptr;
    if (length > kFixedCodes) {
        heap = static_cast<uint32_t*>(KY_ALLOC(static_cast<size_t>(length) * 8));
        if (!heap) return -1;
        candidates = heap;
    }
    int characters = 0, found = 0, units = 0;
    while (units < length) {
        int bytes = 0;
        const uint32_t code = CodeCharRead(text + units, 1200, &bytes);
        units += std::max(bytes / 2, 1);
        codes[characters++] = code;
        bool image = false;
        for (int i = 0; i < font->ImageGlyphCount && !image; ++i) image = font->ImageGlyphs[i].Code == code;
        if (image || found >= font->CacheCellCount) continue;
        if (code < 0x10000) {
            if (font->CacheCodeIndex[code].present) continue;
            font->CacheCodeIndex[code].present = 1;
        } else {
            bool known = false;
            for (int i = 0; i < found && !known; ++i) known = candidates[i] == code;
            for (int i = 0; i < font->CacheWideCount && !known; ++i) known = font->CacheWideEntries[i]->Code == code;
            if (known) continue;
        }
        candidates[found++] = code;
    }
    for (int i = 0; i < found; ++i)
        if (candidates[i] < 0x10000) font->CacheCodeIndex[candidates[i]].present = 0;
    GlyphCacheFillCodes(found, candidates, font, 1);
    if (count) *count = characters;
    KY_FREE(heap);
    return 0;
}

int FontDrawStringCore(int mode, int x, int y, const char16_t* text, int length, uint32_t colour,
                       uint32_t edgeColour, MEMIMG* destination, const RECT* clip, int transparent, FontObject* font,
                       int vertical, int* size)
{
    if (font->UsesTextureCache && !Gfx_Device_IsReady()) return -1;
    if (font->LeadingShift) {
        if (vertical) x -= font->LeadingShift / 2;
        else y -= font->LeadingShift / 2;
    }
    const uint32_t nonColour = MakeScreenColor(0, 0, 0);
    const uint32_t brightness = DrawSettings.brightness & 0xFFFFFF;
    if (brightness == 0xFFFFFF) {
        colour &= ~nonColour;
        edgeColour &= ~nonColour;
    } else {
        const int br = brightness >> 16 & 255, bg = brightness >> 8 & 255, bb = brightness & 255;
        for (uint32_t* c : {&colour, &edgeColour}) {
            int r = 0, g = 0, b = 0;
            ScreenColorSplit(*c, &r, &g, &b);
            *c = MakeScreenColor(ScaleChannel(r, br), ScaleChannel(g, bg), ScaleChannel(b, bb)) & ~nonColour;
        }
    }
    if (size) size[0] = size[1] = 0;
    if (!text || !text[0]) return 0;
    if (length < 0) length = WideStrLength(text);
    uint32_t* codes = gCodes;
    uint32_t* heap = nullptr;
    if (length > kFixedCodes) {
        heap = static_cast<uint32_t*>(KY_ALLOC(static_cast<size_t>(length) * 4));
        if (!heap) return -1;
        codes = heap;
    }
    int count = 0;
    if (FontStringToCodes(font, text, length, codes, &count) < 0) {
        KY_FREE(heap);
        return -1;
    }
    const int bits = ScreenBitsOrDefault();
    static PixelWriter writer;
    const bool canWrite = mode == 1 && !font->UsesTextureCache && destination && MemImgIsValid(destination) &&
                          clip && (bits == 8 || bits == 16 || bits == 32) &&
                          !(bits == 8 && font->FontType != 0 && font->FontType != 1);
    if (canWrite) {
        writer.base = destination->pixels;
        writer.pitch = destination->store->pitch;
        writer.bits = bits;
        writer.type = font->FontType;
        writer.text = colour;
        writer.edge = edgeColour;
        writer.transparent = transparent;
        writer.Prepare();
    }
    const bool viaTexture = mode == 1 && font->UsesTextureCache && font->CacheTexture >= 0;
    const uint32_t textTint = QuadTint(colour), edgeTint = QuadTint(edgeColour);
    double pen = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t code = codes[i];
        const GlyphCacheEntry* glyph = nullptr;
        for (int g = 0; g < font->ImageGlyphCount && !glyph; ++g)
            if (font->ImageGlyphs[g].Code == code) glyph = &font->ImageGlyphs[g];
        if (!glyph) glyph = GlyphCacheFetch(font, code, 0);
        if (glyph && canWrite && code != 0x20 && code != FontDefaults.fullWidthSpace &&
            (glyph->Width || glyph->Height)) {
            const int penX = vertical ? x : x + static_cast<int>(pen);
            const int penY = vertical ? y + static_cast<int>(pen) : y;
            if (glyph->IsImageGlyph) DrawImageGlyph(glyph, penX, penY, destination);
            else DrawCachedGlyph(font, glyph, penX, penY, vertical, writer, *clip);
        }
        if (glyph && viaTexture && code != 0x20 && code != FontDefaults.fullWidthSpace &&
            (glyph->Width || glyph->Height)) {
            const int penX = vertical ? x : x + static_cast<int>(pen);
            const int penY = vertical ? y + static_cast<int>(pen) : y;
            DrawTextureGlyph(font, glyph, penX, penY, vertical, textTint, edgeTint);
        }
        pen += (glyph ? glyph->Advance : 0) + font->Spacing;
    }
    if (size) {
        size[0] = vertical ? font->MaxGlyphHeight : static_cast<int>(pen);
        size[1] = vertical ? static_cast<int>(pen) : font->MaxGlyphHeight;
    }
    KY_FREE(heap);
    return static_cast<int>(pen);
}

// ---- Entry points ----------------------------------------------------------------------------

int FontDrawViaTextureCache(int x, int y, const char16_t* text, uint32_t colour, FontObject* font,
                            uint32_t edgeColour, int vertical)
{
    if (!font->UsesTextureCache) return 0;
    if (FontDrawResourcesCreate(font, 0) < 0) return 0;
    FontDrawStringCore(1, x, y, text, -1, colour, edgeColour, nullptr, &DrawSettings.drawArea, 1, font, vertical,
                       nullptr);
    return 0;
}

int FontDrawViaMemoryCache(int x, int y, const char16_t* text, uint32_t colour, FontObject* font,
                           uint32_t edgeColour, int vertical)
{
    int size[2] = {};
    FontDrawStringCore(0, x, y, text, -1, colour, edgeColour, nullptr, nullptr, 1, font, vertical, size);
    if (!SoftDrawTarget) return 0;
    const bool antialiased = (font->FontType & kFontTypeAntialiased) != 0;
    if (!antialiased && (DrawSettings.blendMode == 0 || (DrawSettings.blendMode == 1 && DrawSettings.blendParam == 255))) {
        const RECT clip = DrawSettings.drawArea;
        FontDrawStringCore(1, x, y, text, -1, colour, edgeColour, SoftDrawTarget, &clip, 1, font, vertical, nullptr);
        return 0;
    }
    MEMIMG* work = antialiased ? &GraphicsState.textWorkAlpha : &GraphicsState.textWork;
    if (!MemImgIsValid(work)) return 0;
    const RECT keptArea = DrawSettings.drawArea;
    const uint32_t keptBrightness = DrawSettings.brightness;
    int width = size[0];
    if (font->Italic) width += font->MaxGlyphWidth / 2;
    RECT workRect{0, 0, Clamp(width, 0, GraphicsState.screenWidth), Clamp(size[1], 0, GraphicsState.screenHeight)};
    workRect.right = std::min(workRect.right, work->width);
    workRect.bottom = std::min(workRect.bottom, work->height);
    DrawSettings.drawArea = workRect;
    SoftRenderClipRectSet(&workRect);
    uint32_t key = 0;
    if (!antialiased) {
        key = work->store->transparentColor;
        const uint32_t mask = ScreenBitsOrDefault() == 16 ? 0xFFFF : 0xFFFFFF;
        while ((key & mask) == (colour & mask) || (key & mask) == (edgeColour & mask)) ++key;
    }
    work->store->transparentColor = key;
    MemImgFillRect(work, &workRect, key);
    FontDrawStringCore(1, 0, 0, text, -1, colour, edgeColour, work, &workRect, 1, font, vertical, nullptr);
    SetDrawBrightnessRgb(0xFFFFFF);
    RECT target{x, y, x + workRect.right, y + workRect.bottom};
    ClipRect(&target, &keptArea);
    DrawSettings.drawArea = target;
    SoftRenderClipRectSet(&target);
    if (workRect.right > 0 && workRect.bottom > 0) {
        MEMIMG view{};
        MemImgSubView(&view, work, 0, 0, workRect.right, workRect.bottom);
        if (MemImgIsValid(&view)) {
            SoftBlitPlain(SoftDrawTarget, &view, x, y, 1, SoftBlendImage);
            MemImgRelease(&view);
        }
    }
    DrawSettings.drawArea = keptArea;
    SoftRenderClipRectSet(&keptArea);
    SetDrawBrightnessRgb(keptBrightness);
    return 0;
}

int DrawTextWithFontW(int x, int y, const char16_t* text, uint32_t colour, int handle, uint32_t edgeColour,
                      int vertical)
{
    if (!text || !text[0] || DrawSettings.emptyArea) return 0;
    FontObject* font = FontHandleLookup(handle);
    if (!font) {
        LogTextAddWide(u"フォントハンドル値が異常です\n");
        return -1;
    }
    if (!MainWindowState.active.load()) InactiveWait();
    const auto draw = [&] {
        if (font->UsesTextureCache) return FontDrawViaTextureCache(x, y, text, colour, font, edgeColour, vertical);
        return FontDrawViaMemoryCache(x, y, text, colour, font, edgeColour, vertical);
    };
    // Blend mode 3 on a device without it: the texture path between two
    // inverting passes over the text's rectangle.
    const bool emulate =
        font->UsesTextureCache && DrawSettings.blendMode == 3 && !GraphicsState.blendOperations;
    const bool masked = MaskInEffect();
    if (!emulate && !masked) return draw();

    // Under the mask or the emulation the text's rectangle, clamped into the
    // draw area, is drawn in one pass.
    const RECT& area = DrawSettings.drawArea;
    const int shift = font->LeadingShift / 2;
    const int extent = font->Size + 3;
    RECT rect = vertical ? RECT{x + shift, y, x + shift + extent, area.bottom}
                         : RECT{x, y - shift, area.right, y - shift + extent};
    if (rect.left >= area.right) return 0;
    rect.left = std::clamp(rect.left, area.left, area.right);
    rect.right = std::clamp(rect.right, area.left, area.right);
    rect.top = std::clamp(rect.top, area.top, area.bottom);
    rect.bottom = std::clamp(rect.bottom, area.top, area.bottom);
    if (masked) BeginMaskPass(rect);
    int result;
    if (emulate) {
        BeginEmulatedBlendMode3(&rect);
        result = FontDrawViaTextureCache(x, y, text, colour, font, edgeColour, vertical);
        EndEmulatedBlendMode3(&rect);
    } else {
        result = draw();
    }
    if (masked) EndMaskPass(rect);
    return result;
}

int DrawTextWithFont(int x, int y, const char* text, uint32_t colour, int handle, uint32_t edgeColour, int vertical)
{
    handle = FontHandleResolve(handle);
    const int page = FontHandleCharCodeFormat(handle);
    if (page < 0) return -1;
    if (!text) return 0;
    const int length = CodeStrLength(page, text);
    char16_t fixed[512];
    char16_t* wide = fixed;
    uint32_t bytes = sizeof fixed;
    if (length >= 505) {
        bytes = static_cast<uint32_t>(length) * 2 + 32;
        wide = static_cast<char16_t*>(KY_ALLOC(bytes));
        if (!wide) return -1;
    }
    wide[0] = 0;
    CodeTextConvert(text, page, wide, bytes, 1200);
    const int result = DrawTextWithFontW(x, y, wide, colour, handle, edgeColour, vertical);
    if (wide != fixed) KY_FREE(wide);
    return result;
}

int DrawTextDefaultFont(int x, int y, const char* text, uint32_t colour, uint32_t edgeColour)
{
    return DrawTextWithFont(x, y, text, colour, -2, edgeColour, 0);
}

int DrawFormattedTextWithFontV(int x, int y, uint32_t colour, int handle, const char* format, va_list args)
{
    handle = FontHandleResolve(handle);
    const int page = FontHandleCharCodeFormat(handle);
    if (page < 0 || !format) return -1;
    char buffer[2048];
    buffer[0] = 0;
    CodeFormatEngine(page, 0, NarrowCodePage(), WideCodePage(), buffer, sizeof buffer, format, args);
    return DrawTextWithFont(x, y, buffer, colour, handle, 0, 0);
}

int DrawFormattedTextWithFont(int x, int y, uint32_t colour, int handle, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = DrawFormattedTextWithFontV(x, y, colour, handle, format, args);
    va_end(args);
    return result;
}

int TextWidthWithFontW(const char16_t* text, int length, int handle)
{
    FontObject* font = FontHandleLookup(handle);
    if (!font) return -1;
    return FontDrawStringCore(0, 0, 0, text, length, 0, 0, nullptr, nullptr, 1, font, 0, nullptr);
}

}  // namespace KyLib
