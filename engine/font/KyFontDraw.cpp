// Text drawing: the entry points (narrow, wide, formatted, default font),
// the software path through the draw target or a work image, and the core
// that lays a string out and writes its glyphs from the memory cache.
#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/KyMath.h"
#include "base/KyScreenColor.h"
#include "font/KyFontInternal.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsInternal.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "soft/KyBlitFrame.h"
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
constinit uint32_t gCodes[kFixedCodes]{};
constinit uint32_t gCandidates[kFixedCodes]{};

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

    // The inputs the table was made for; a call with the same ones keeps it.
    int preparedBits = -1, preparedType = -1;
    uint32_t preparedText = 0, preparedEdge = 0;

    void Prepare()
    {
        bytes = bits == 8 ? 1 : bits == 16 && (type == 0 || type == 1) ? 2 : 4;
        if (bits == preparedBits && type == preparedType && text == preparedText && edge == preparedEdge) return;
        copyTermsReady = false;
        preparedBits = bits;
        preparedType = type;
        preparedText = text;
        preparedEdge = edge;
        table[0] = 0;
        table[1] = text;  // what a set bit of a 1-bit cell writes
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

    // The copy of 32-bit alpha pixels as one form for every cell value: the
    // factor of each destination byte and the term added before the shift,
    // so that (d * factor + term) >> 8 is the new byte whether the pixel is
    // left out (alpha 0), opaque (alpha 255: the whole value) or
    // translucent (each channel mixed by the alpha, byte 3 kept). Factors
    // first, then terms; no sum exceeds 255 * 256.
    alignas(16) uint16_t copyTerms[256][8];
    bool copyTermsReady = false;

    void PrepareCopyTerms()
    {
        if (copyTermsReady) return;
        copyTermsReady = true;
        for (int p = 0; p < 256; ++p) {
            const uint32_t v = table[p], a = v >> 24;
            for (int c = 0; c < 4; ++c) {
                const uint32_t byte = v >> (8 * c) & 255;
                uint32_t factor = 256, term = 0;
                if (a == 255) factor = 0, term = byte * 256;
                else if (a != 0 && c < 3) factor = 256 - a, term = byte * a;
                copyTerms[p][c] = static_cast<uint16_t>(factor);
                copyTerms[p][4 + c] = static_cast<uint16_t>(term);
            }
        }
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

// An image glyph's graph with its transparent colour left out, tinted with
// the text colour (0x00RRGGBB) under the current blend mode.
void DrawImageGlyph(const FontImageGlyph* glyph, int penX, int penY, MEMIMG* destination, uint32_t tint)
{
    GraphRecord* graph = LookupGraphRecord(glyph->CellIndex, nullptr);
    if (!graph || !MemImgIsValid(&graph->image)) return;
    const uint32_t kept = SoftRenderState.brightColor;
    SoftRenderBrightSet(tint);
    SoftBlitPlain(destination, &graph->image, penX + glyph->OffsetX, penY + glyph->OffsetY, 1, nullptr);
    SoftRenderBrightSet(kept);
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

// The colours a string is drawn in: text and edge as screen colours with the
// draw brightness applied and the non-colour bits cleared, and the text
// colour's channels as the tint of image glyphs (0x00RRGGBB).
struct TextColours {
    uint32_t text, edge, tint;
};

TextColours MakeTextColours(uint32_t colour, uint32_t edgeColour)
{
    const uint32_t nonColour = MakeScreenColor(0, 0, 0);
    const uint32_t brightness = DrawSettings.brightness & 0xFFFFFF;
    const int br = brightness >> 16 & 255, bg = brightness >> 8 & 255, bb = brightness & 255;
    TextColours out{colour & ~nonColour, edgeColour & ~nonColour, 0};
    int r = 0, g = 0, b = 0;
    ScreenColorSplit(colour, &r, &g, &b);
    if (brightness != 0xFFFFFF) {
        r = ScaleChannel(r, br);
        g = ScaleChannel(g, bg);
        b = ScaleChannel(b, bb);
        out.text = MakeScreenColor(r, g, b) & ~nonColour;
        int er = 0, eg = 0, eb = 0;
        ScreenColorSplit(edgeColour, &er, &eg, &eb);
        out.edge = MakeScreenColor(ScaleChannel(er, br), ScaleChannel(eg, bg), ScaleChannel(eb, bb)) & ~nonColour;
    }
    out.tint = static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
    return out;
}

const GlyphCacheEntry* ImageGlyphOf(const FontObject* font, uint32_t code)
{
    for (int g = 0; g < font->ImageGlyphCount; ++g)
        if (font->ImageGlyphs[g].Code == code) return &font->ImageGlyphs[g];
    return nullptr;
}

// Whether a glyph found for a code puts pixels on the screen.
bool GlyphDrawn(uint32_t code, const GlyphCacheEntry* glyph)
{
    return code != 0x20 && code != FontDefaults.fullWidthSpace && (glyph->Width || glyph->Height);
}

constinit PixelWriter gWriter{};

// Set while a string goes through a work image: its image glyphs are drawn
// onto the screen afterwards instead.
constinit bool gImageGlyphsAfter = false;

// Text origins and pen offsets far beyond every screen are held at this
// reach: nothing there is drawn either way, and sums of an origin, a pen
// offset and a glyph's offsets stay inside the int range.
constexpr int kPenReach = 1 << 29;
int HeldInReach(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, -kPenReach, kPenReach)); }
int HeldInReach(double value)
{
    return HeldInReach(static_cast<int64_t>(std::clamp<double>(value, -kPenReach, kPenReach)));
}
// A string's extent as an int, however large the spacing made it.
int Extent(double pen) { return static_cast<int>(std::clamp<double>(pen, INT32_MIN, INT32_MAX)); }

// ---- Strings laid out once and drawn straight onto the screen -------------------------------

// A glyph of a laid-out string that puts pixels on the screen, at its pen
// offset along the line.
struct GlyphSlot {
    const GlyphCacheEntry* glyph;
    int32_t pen;
};

constinit GlyphSlot gSlots[kFixedCodes]{};

struct StringLayout {
    GlyphSlot* slots = gSlots;
    int32_t count = 0;
    int32_t size[2] = {};
    // Every slot still holds its glyph: no glyph added while laying out took
    // the cell of one laid out before it.
    bool intact = true;
    GlyphSlot* heap = nullptr;
    StringLayout() = default;
    StringLayout(const StringLayout&) = delete;
    StringLayout& operator=(const StringLayout&) = delete;
    ~StringLayout() { KY_FREE(heap); }
};

const GlyphCacheEntry* CachedGlyph(const FontObject* font, uint32_t code)
{
    if (code >= 0x10000) {
        for (int i = 0; i < font->CacheWideCount; ++i)
            if (font->CacheWideEntries[i]->Code == code) return font->CacheWideEntries[i];
        return nullptr;
    }
    return font->CacheCodeIndex[code].present ? font->CacheCodeIndex[code].entry : nullptr;
}

// Measures a string as the core does and keeps the glyphs it draws; -1 when
// a buffer cannot be had (the size is 0 then).
int LayoutString(FontObject* font, const char16_t* text, int vertical, StringLayout* layout)
{
    if (!text || !text[0]) return 0;
    const int length = WideStrLength(text);
    uint32_t* codes = gCodes;
    uint32_t* heap = nullptr;
    if (length > kFixedCodes) {
        heap = static_cast<uint32_t*>(KY_ALLOC(static_cast<size_t>(length) * 4));
        layout->heap = static_cast<GlyphSlot*>(KY_ALLOC(static_cast<size_t>(length) * sizeof(GlyphSlot)));
        if (!heap || !layout->heap) {
            KY_FREE(heap);
            return -1;
        }
        codes = heap;
        layout->slots = layout->heap;
    }
    int count = 0;
    if (FontStringToCodes(font, text, length, codes, &count) < 0) {
        KY_FREE(heap);
        return -1;
    }
    double pen = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t code = codes[i];
        const GlyphCacheEntry* glyph = ImageGlyphOf(font, code);
        if (!glyph) glyph = CachedGlyph(font, code);
        if (!glyph) {
            glyph = GlyphCacheFetch(font, code, 0);
            for (int s = 0; glyph && layout->intact && s < layout->count; ++s)
                layout->intact = layout->slots[s].glyph != glyph;
        }
        if (glyph && GlyphDrawn(code, glyph)) layout->slots[layout->count++] = {glyph, HeldInReach(pen)};
        pen += (glyph ? glyph->Advance : 0) + font->Spacing;
    }
    layout->size[0] = vertical ? font->MaxGlyphHeight : Extent(pen);
    layout->size[1] = vertical ? Extent(pen) : font->MaxGlyphHeight;
    KY_FREE(heap);
    return 0;
}

// A cached glyph placed on the screen: its whole rectangle, the part of it
// inside the drawn area, and the glyphs drawn after it whose parts meet that
// part (entries later .. later + laterCount of the list), with their bounds.
struct PlacedGlyph {
    const uint8_t* cell;
    RECT full, rect;
    int32_t later, laterCount;
    RECT laterBox;
};

constexpr int kLaterMax = 4096;
constinit PlacedGlyph gPlaced[kFixedCodes]{};
constinit int32_t gLater[kLaterMax]{};

// What the drawing of a work image onto the screen does, pixel for pixel,
// without the work image: a blitter member that the plain blit's choice of
// rule runs (Blit::Run), and that visits only the pixels the glyphs wrote.
// A pixel the work image would hold is the value that the last glyph
// covering it wrote there.
struct GlyphComposite {
    uint8_t* dst;  // destination pixel (0, 0)
    ptrdiff_t dstPitch;
    const uint8_t* blend;  // blend image pixel (0, 0), at destination (originX, originY)
    ptrdiff_t blendPitch;
    int32_t originX, originY;
    const PlacedGlyph* glyphs;
    int32_t count;
    const int32_t* later;
    PixelWriter* writer;
    int32_t cellPitch;
    bool vertical;
    bool oneBit;
    bool* declined;  // set by a variant that cannot be done this way

    int CellValue(const PlacedGlyph& g, int dx, int dy) const
    {
        int sx = dx - g.full.left, sy = dy - g.full.top;
        if (vertical) {
            sx = dy - g.full.top;
            sy = g.full.right - 1 - dx;
        }
        const uint8_t* row = g.cell + static_cast<ptrdiff_t>(sy) * cellPitch;
        return oneBit ? (row[sx >> 3] >> (7 - (sx & 7)) & 1) : row[sx];
    }

    // Whether a glyph drawn after g writes the pixel (dx, dy).
    bool CoveredLater(const PlacedGlyph& g, int dx, int dy) const
    {
        if (dx < g.laterBox.left || dx >= g.laterBox.right || dy < g.laterBox.top || dy >= g.laterBox.bottom)
            return false;
        for (int i = 0; i < g.laterCount; ++i) {
            const PlacedGlyph& o = glyphs[later[g.later + i]];
            if (dx >= o.rect.left && dx < o.rect.right && dy >= o.rect.top && dy < o.rect.bottom &&
                CellValue(o, dx, dy))
                return true;
        }
        return false;
    }
};

// The plain copy of 32-bit alpha pixels without blend image or brightness.
template <Blit::Fmt F, Blit::Kind K, Blit::Cls C, class Rule>
constexpr bool kAlphaCopy32 = F == Blit::Fmt::k32&& K == Blit::Kind::kAlpha&& C ==
                              Blit::Cls::kAlphaKey&& std::is_same_v<Rule, Blit::CopyRule<Blit::Fmt::k32, false, true>>;

struct GlyphCompositeMember {
    static constexpr bool kPlain = true;
    using Job = GlyphComposite;

    // n cell pixels of one row onto n destination pixels (and their blend
    // image pixels).
    template <Blit::Fmt F, Blit::Kind K, Blit::Cls C, bool Blend, class Rule>
    static void Span(const Blit::Ctx& c, uint8_t* row, const uint8_t* blendRow, const uint8_t* cell,
                     const PixelWriter& writer, int n)
    {
        using D = Blit::Dest<F>;
        const uint32_t* table = writer.table;
        int dx = 0;
#if defined(__SSE2__)
        // Four pixels at a time through the copy terms of their cell values.
        if constexpr (kAlphaCopy32<F, K, C, Rule>) {
            const __m128i zero = _mm_setzero_si128();
            const auto terms = [&](uint32_t p) {
                return _mm_load_si128(reinterpret_cast<const __m128i*>(writer.copyTerms[p]));
            };
            for (; dx + 4 <= n; dx += 4) {
                uint32_t cells;
                std::memcpy(&cells, cell + dx, 4);
                if (!cells) continue;
                const __m128i e0 = terms(cells & 255), e1 = terms(cells >> 8 & 255);
                const __m128i e2 = terms(cells >> 16 & 255), e3 = terms(cells >> 24);
                uint8_t* at = row + dx * 4;
                const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                const __m128i low = _mm_srli_epi16(
                    _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi64(e0, e1)),
                                  _mm_unpackhi_epi64(e0, e1)),
                    8);
                const __m128i high = _mm_srli_epi16(
                    _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_unpacklo_epi64(e2, e3)),
                                  _mm_unpackhi_epi64(e2, e3)),
                    8);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(low, high));
            }
        }
#endif
        for (; dx < n; ++dx) {
            const int p = cell[dx];
            if (!p) continue;
            uint8_t source[4];
            std::memcpy(source, &table[p], 4);
            uint32_t s = 0, a = 0;
            const Blit::PixelClass k = Blit::Classify<F, K, C>(c, source, s, a);
            const uint32_t w = Blend ? BlendImageWeightTable[blendRow[dx]] : 0;
            Blit::ApplyRun<F, Rule>(c, k, row + dx * D::kBytes, 1, s, w, a);
        }
    }

    template <Blit::Fmt F, Blit::Kind K, Blit::Cls C, bool Blend, class Rule>
    static void Loop(const Job& j, const Blit::Ctx& c)
    {
        // Every pixel of the work image drawn (no transparent test) or a
        // palette source: the work image draws them.
        if constexpr (K == Blit::Kind::kPalette || C == Blit::Cls::kAll || C == Blit::Cls::kAlphaAll) {
            *j.declined = true;
        } else {
            using D = Blit::Dest<F>;
            const uint32_t* table = j.writer->table;
            if constexpr (kAlphaCopy32<F, K, C, Rule>) j.writer->PrepareCopyTerms();
            // One pixel that a later glyph may cover.
            const auto pixel = [&](const PlacedGlyph& g, uint8_t* row, const uint8_t* blendRow, int dx, int dy) {
                const int p = j.CellValue(g, dx, dy);
                if (!p || (g.laterCount && j.CoveredLater(g, dx, dy))) return;
                uint8_t source[4];
                std::memcpy(source, &table[p], 4);
                uint32_t s = 0, a = 0;
                const Blit::PixelClass k = Blit::Classify<F, K, C>(c, source, s, a);
                const uint32_t w = Blend ? BlendImageWeightTable[blendRow[dx - j.originX]] : 0;
                Blit::ApplyRun<F, Rule>(c, k, row + dx * D::kBytes, 1, s, w, a);
            };
            for (int32_t i = 0; i < j.count; ++i) {
                const PlacedGlyph& g = j.glyphs[i];
                for (int dy = g.rect.top; dy < g.rect.bottom; ++dy) {
                    uint8_t* row = j.dst + dy * j.dstPitch;
                    // Its pixel 0 lies under destination column originX.
                    const uint8_t* blendRow = Blend ? j.blend + (dy - j.originY) * j.blendPitch : nullptr;
                    int dx = g.rect.left;
                    if (!j.vertical && !j.oneBit) {
                        // Up to the first column a later glyph may cover, the
                        // cell row is read straight.
                        int end = g.rect.right;
                        if (g.laterCount && dy >= g.laterBox.top && dy < g.laterBox.bottom)
                            end = std::clamp(g.laterBox.left, g.rect.left, g.rect.right);
                        const uint8_t* cell =
                            g.cell + static_cast<ptrdiff_t>(dy - g.full.top) * j.cellPitch + (dx - g.full.left);
                        Span<F, K, C, Blend, Rule>(c, row + dx * D::kBytes,
                                                   Blend ? blendRow + (dx - j.originX) : nullptr, cell, *j.writer,
                                                   end - dx);
                        dx = end;
                    }
                    for (; dx < g.rect.right; ++dx) pixel(g, row, blendRow, dx, dy);
                }
            }
        }
    }

    // The 16-bit pair loops take pixels two by two from the blit's left
    // edge: the work image draws them.
    template <Blit::Kind K, Blit::Cls C, class Pair>
    static void PairLoop(const Job& j, const Blit::Ctx&)
    {
        *j.declined = true;
    }
};

// Draws the laid-out glyphs of a font onto the software draw target as
// filling the work image, writing the glyphs into it at (x, y) of the screen
// and blitting its work rectangle onto the target clipped to `target` would.
// False when this call needs the work image (nothing is drawn then).
bool CompositeGlyphs(const StringLayout& layout, FontObject* font, int x, int y, int vertical,
                     const TextColours& colours, MEMIMG* work, const RECT& workRect, const RECT& target)
{
    if (workRect.right <= 0 || workRect.bottom <= 0) return true;  // the work image would draw nothing
    const int bits = ScreenBitsOrDefault();
    if ((bits != 16 && bits != 32) || layout.count > kFixedCodes) return false;
    Blit::Call call;
    Blit::Ctx ctx;
    if (!Blit::CallPrepare(SoftDrawTarget, work, 1, SoftBlendImage, &call, &ctx)) return true;
    // The work image is drawn with the brightness white.
    call.white = true;
    for (auto& row : ctx.bright) row = MulDiv255Table[255];
    PixelWriter& writer = gWriter;
    writer.bits = bits;
    writer.type = font->FontType;
    writer.text = colours.text;
    writer.edge = colours.edge;
    writer.transparent = 1;
    writer.Prepare();
    if (Blit::SourceBytes(call) != writer.bytes) return false;

    // The blit's rectangle: the work rectangle at (x, y), no larger than the
    // blend image, inside the target and the draw target.
    int64_t width = workRect.right, height = workRect.bottom;
    if (SoftBlendImage) {
        width = std::min<int64_t>(width, SoftBlendImage->width);
        height = std::min<int64_t>(height, SoftBlendImage->height);
    }
    const RECT keptClip = SoftRenderState.clipRect;
    SoftRenderClipRectSet(&target);
    const RECT clip = Blit::DestinationClip(SoftDrawTarget);
    SoftRenderClipRectSet(&keptClip);
    const RECT area{static_cast<int32_t>(std::clamp<int64_t>(x, clip.left, clip.right)),
                    static_cast<int32_t>(std::clamp<int64_t>(y, clip.top, clip.bottom)),
                    static_cast<int32_t>(std::clamp<int64_t>(x + width, clip.left, clip.right)),
                    static_cast<int32_t>(std::clamp<int64_t>(y + height, clip.top, clip.bottom))};
    if (area.right <= area.left || area.bottom <= area.top) return true;

    // Place the cached glyphs as the core writes them at (x, y).
    const int shift = font->LeadingShift / 2;
    const int originX = vertical ? x - shift : x, originY = vertical ? y : y - shift;
    const int S = font->MaxGlyphWidth;
    int count = 0;
    for (int i = 0; i < layout.count; ++i) {
        const GlyphCacheEntry* glyph = layout.slots[i].glyph;
        if (glyph->IsImageGlyph) continue;
        PlacedGlyph& g = gPlaced[count];
        const int penX = vertical ? originX : originX + layout.slots[i].pen;
        const int penY = vertical ? originY + layout.slots[i].pen : originY;
        if (!vertical) {
            g.full = {penX + glyph->OffsetX, penY + glyph->OffsetY, penX + glyph->OffsetX + glyph->Width,
                      penY + glyph->OffsetY + glyph->Height};
        } else {
            const int right = penX + font->MaxGlyphHeight - glyph->OffsetY;
            const int top = penY + glyph->OffsetX;
            g.full = {right - glyph->Height, top, right, top + glyph->Width};
        }
        g.rect = g.full;
        ClipRect(&g.rect, &area);
        if (g.rect.left >= g.rect.right || g.rect.top >= g.rect.bottom) continue;
        g.cell = font->MemoryCachePixels + static_cast<size_t>(glyph->SlotRow) * S * font->MemoryCachePitch;
        ++count;
    }

    // The glyphs drawn after each one that meet it. Along the line each
    // search stops where no later glyph starts before this one ends.
    static int32_t firstStart[kFixedCodes + 1];
    const auto start = [vertical](const RECT& r) { return vertical ? r.top : r.left; };
    const auto end = [vertical](const RECT& r) { return vertical ? r.bottom : r.right; };
    firstStart[count] = INT32_MAX;
    for (int i = count - 1; i >= 0; --i) firstStart[i] = std::min(firstStart[i + 1], start(gPlaced[i].rect));
    int used = 0;
    for (int i = 0; i < count; ++i) {
        PlacedGlyph& g = gPlaced[i];
        g.later = used;
        g.laterCount = 0;
        g.laterBox = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        for (int j = i + 1; j < count && firstStart[j] < end(g.rect); ++j) {
            const RECT& o = gPlaced[j].rect;
            if (o.left >= g.rect.right || o.right <= g.rect.left || o.top >= g.rect.bottom || o.bottom <= g.rect.top)
                continue;
            if (used == kLaterMax) return false;
            gLater[used++] = j;
            ++g.laterCount;
            g.laterBox = {std::min(g.laterBox.left, o.left), std::min(g.laterBox.top, o.top),
                          std::max(g.laterBox.right, o.right), std::max(g.laterBox.bottom, o.bottom)};
        }
    }

    bool declined = false;
    GlyphComposite job{};
    job.dst = SoftDrawTarget->pixels;
    job.dstPitch = SoftDrawTarget->store->pitch;
    job.blend = SoftBlendImage ? SoftBlendImage->pixels : nullptr;
    job.blendPitch = SoftBlendImage ? SoftBlendImage->store->pitch : 0;
    job.originX = x;
    job.originY = y;
    job.glyphs = gPlaced;
    job.count = count;
    job.later = gLater;
    job.writer = &writer;
    job.cellPitch = font->MemoryCachePitch;
    job.vertical = vertical != 0;
    job.oneBit = font->FontType == 0;
    job.declined = &declined;
    Blit::Run<GlyphCompositeMember>(call, ctx, job);
    return !declined;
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
        if (ImageGlyphOf(font, code) || found >= font->CacheCellCount) continue;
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

int FontDrawStringCore(int mode, int x, int y, const char16_t* text, int length, uint32_t colour, uint32_t edgeColour,
                       MEMIMG* destination, const RECT* clip, int transparent, FontObject* font, int vertical,
                       int* size)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (font->UsesTextureCache && !Gfx_Device_IsReady()) return -1;
    x = HeldInReach(int64_t{x});
    y = HeldInReach(int64_t{y});
    if (font->LeadingShift) {
        if (vertical) x -= font->LeadingShift / 2;
        else y -= font->LeadingShift / 2;
    }
    const TextColours colours = MakeTextColours(colour, edgeColour);
    colour = colours.text;
    edgeColour = colours.edge;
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
    PixelWriter& writer = gWriter;
    const bool canWrite = mode == 1 && !font->UsesTextureCache && destination && MemImgIsValid(destination) && clip &&
                          (bits == 8 || bits == 16 || bits == 32) &&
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
        const GlyphCacheEntry* glyph = ImageGlyphOf(font, code);
        if (!glyph) glyph = GlyphCacheFetch(font, code, 0);
        if (glyph && (canWrite || viaTexture) && GlyphDrawn(code, glyph)) {
            const int penX = vertical ? x : x + HeldInReach(pen);
            const int penY = vertical ? y + HeldInReach(pen) : y;
            if (viaTexture) DrawTextureGlyph(font, glyph, penX, penY, vertical, textTint, edgeTint);
            else if (!glyph->IsImageGlyph) DrawCachedGlyph(font, glyph, penX, penY, vertical, writer, *clip);
            else if (!gImageGlyphsAfter) DrawImageGlyph(glyph, penX, penY, destination, colours.tint);
        }
        pen += (glyph ? glyph->Advance : 0) + font->Spacing;
    }
    if (size) {
        size[0] = vertical ? font->MaxGlyphHeight : Extent(pen);
        size[1] = vertical ? Extent(pen) : font->MaxGlyphHeight;
    }
    KY_FREE(heap);
    return Extent(pen);
}

// ---- Entry points ----------------------------------------------------------------------------

int FontDrawViaTextureCache(int x, int y, const char16_t* text, uint32_t colour, FontObject* font, uint32_t edgeColour,
                            int vertical)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!font->UsesTextureCache) return 0;
    if (FontDrawResourcesCreate(font, 0) < 0) return 0;
    FontDrawStringCore(1, x, y, text, -1, colour, edgeColour, nullptr, &DrawSettings.drawArea, 1, font, vertical,
                       nullptr);
    return 0;
}

int FontDrawViaMemoryCache(int x, int y, const char16_t* text, uint32_t colour, FontObject* font, uint32_t edgeColour,
                           int vertical)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // The measuring pass keeps the glyphs it found, so that the string can
    // be drawn without converting it and looking its glyphs up again.
    StringLayout layout;
    LayoutString(font, text, vertical, &layout);
    const int* size = layout.size;
    if (!SoftDrawTarget) return 0;
    const bool antialiased = (font->FontType & kFontTypeAntialiased) != 0;
    if (!antialiased &&
        (DrawSettings.blendMode == 0 || (DrawSettings.blendMode == 1 && DrawSettings.blendParam == 255))) {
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
    uint32_t key = 0;
    if (!antialiased) {
        key = work->store->transparentColor;
        const uint32_t mask = ScreenBitsOrDefault() == 16 ? 0xFFFF : 0xFFFFFF;
        while ((key & mask) == (colour & mask) || (key & mask) == (edgeColour & mask)) ++key;
    }
    work->store->transparentColor = key;
    RECT target{x, y, x + workRect.right, y + workRect.bottom};
    ClipRect(&target, &keptArea);
    const TextColours colours = MakeTextColours(colour, edgeColour);

    if (!layout.intact || !CompositeGlyphs(layout, font, x, y, vertical, colours, work, workRect, target)) {
        // Through the work image: the string is drawn into it and the image
        // is blitted with the current blend mode.
        DrawSettings.drawArea = workRect;
        SoftRenderClipRectSet(&workRect);
        MemImgFillRect(work, &workRect, key);
        gImageGlyphsAfter = true;
        FontDrawStringCore(1, 0, 0, text, -1, colour, edgeColour, work, &workRect, 1, font, vertical, nullptr);
        gImageGlyphsAfter = false;
        SetDrawBrightnessRgb(0xFFFFFF);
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
    }

    // Image glyphs go onto the screen itself, over the text.
    const int shift = font->LeadingShift / 2;
    for (int i = 0; i < layout.count; ++i) {
        const GlyphSlot& slot = layout.slots[i];
        if (!slot.glyph->IsImageGlyph) continue;
        DrawImageGlyph(slot.glyph, vertical ? x - shift : x + slot.pen, vertical ? y + slot.pen : y - shift,
                       SoftDrawTarget, colours.tint);
    }
    return 0;
}

int DrawTextWithFontW(int x, int y, const char16_t* text, uint32_t colour, int handle, uint32_t edgeColour,
                      int vertical)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!text || !text[0] || DrawSettings.emptyArea) return 0;
    FontObject* font = FontHandleLookup(handle);
    if (!font) {
        LogTextAddWide(u"フォントハンドル値が異常です\n");
        return -1;
    }
    if (!MainWindowState.active.load()) WindowHooks.InactiveWait();
    x = HeldInReach(int64_t{x});
    y = HeldInReach(int64_t{y});
    // Under the mask or the emulated blend mode 3 the text's rectangle,
    // clamped into the draw area, is drawn in one pass; text that starts
    // beyond the area's right edge then draws nothing.
    const bool toHardware = font->UsesTextureCache;
    const RECT& area = DrawSettings.drawArea;
    const int shift = font->LeadingShift / 2;
    const int extent = font->Size + 3;
    const RECT rect = vertical ? RECT{x + shift, y, x + shift + extent, area.bottom}
                               : RECT{x, y - shift, area.right, y - shift + extent};
    if ((BlendMode3Emulated(toHardware) || MaskInEffect()) && rect.left >= area.right) return 0;
    return RunDraw(
        toHardware, [&] { return rect; },
        [&] { return FontDrawViaTextureCache(x, y, text, colour, font, edgeColour, vertical); },
        [&] { return FontDrawViaMemoryCache(x, y, text, colour, font, edgeColour, vertical); });
}

int DrawTextWithFont(int x, int y, const char* text, uint32_t colour, int handle, uint32_t edgeColour, int vertical)
{
    if (GraphicsThreadCheck() < 0) return -1;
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
    if (GraphicsThreadCheck() < 0) return -1;
    return DrawTextWithFont(x, y, text, colour, -2, edgeColour, 0);
}

int DrawFormattedTextWithFontV(int x, int y, uint32_t colour, int handle, const char* format, va_list args)
{
    if (GraphicsThreadCheck() < 0) return -1;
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
    if (GraphicsThreadCheck() < 0) return -1;
    va_list args;
    va_start(args, format);
    const int result = DrawFormattedTextWithFontV(x, y, colour, handle, format, args);
    va_end(args);
    return result;
}

int TextWidthWithFontW(const char16_t* text, int length, int handle)
{
    if (GraphicsThreadCheck() < 0) return -1;
    FontObject* font = FontHandleLookup(handle);
    if (!font) return -1;
    return FontDrawStringCore(0, 0, 0, text, length, 0, 0, nullptr, nullptr, 1, font, 0, nullptr);
}

}  // namespace KyLib
