// A 40-character Japanese line in a 16-pixel antialiased font with an edge
// (type 3), drawn into a 640 x 480 32-bit software screen with the glyph
// cache warm; beside it FreeType renders the same glyphs from its own cache
// (FTC small bitmaps), their edges once with its stroker, and a plain loop
// blends edge and body into a 640 x 480 buffer. The peer's set-up checks that
// a line of each changes about the same number of pixels.
// Also the cold cost: the same line with the font's cache emptied first.
// Second case: the start-up's fonts (50 sizes of one bold Mincho face, the
// face checked against the installed list) made and deleted, beside
// FreeType opening the same face and setting each size directly.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "FreeTypeLibrary.h"
#include "base/KyScreenColor.h"
#include "font/KyFont.h"
#include "graphics/KyGraphics.h"
#include "handle/KyHandle.h"
#include "soft/KyMemImg.h"
#include "soft/KySoftDrawTarget.h"
#include "soft/KySoftRender.h"
#include "window/KyWindow.h"

namespace {

using namespace KyLib;

const char16_t kLine[] = u"あいうえおかきくけこさしすせそ漢字仮名交じり文の描画速度を測ります。ＡＢＣ１２３";
static_assert(sizeof kLine / sizeof kLine[0] - 1 == 40);

struct Engine {
    int font = -1;
    Engine()
    {
        MainWindowState.windowMode = 1;
        MainWindowState.active = 1;
        GraphicsHooks.FontSystemStartUp = FontSystemStartUp;
        GraphicsHooks.FontSystemShutDown = FontSystemShutDown;
        SetScreenMode(640, 480, 32, 0);
        SoftRenderDefaultFormatSet(1);
        StartGraphicsSystem();
        font = CreateFontToHandle("\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e", 16, 6, 3, -1, 1, 0, -1);
    }
    ~Engine() { ShutdownGraphicsSystem(); }
};

Engine& Shared()
{
    static Engine engine;
    return engine;
}

void BM_EngineLineWarm(benchmark::State& state)
{
    Engine& e = Shared();
    const uint32_t white = MakeScreenColor(255, 255, 255), black = MakeScreenColor(0, 0, 0);
    DrawTextWithFontW(0, 0, kLine, white, e.font, black, 0);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) DrawTextWithFontW(0, (i * 16) % 460, kLine, white, e.font, black, 0);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_EngineLineWarm)->Unit(benchmark::kMillisecond);

void BM_EngineLineCold(benchmark::State& state)
{
    Engine& e = Shared();
    const uint32_t white = MakeScreenColor(255, 255, 255), black = MakeScreenColor(0, 0, 0);
    FontObject* font = FontHandleLookup(e.font);
    for (auto _ : state) {
        GlyphCacheReset(font, 0);
        DrawTextWithFontW(0, 0, kLine, white, e.font, black, 0);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineLineCold)->Unit(benchmark::kMicrosecond);

// ---- FreeType's cache and a plain blend --------------------------------------------------

// The peer draws what the engine's font draws: each glyph's antialiased body
// in the text colour over its edge in the edge colour. The body comes from
// FreeType's small-bitmap cache; the edge is the glyph's outline widened by
// FreeType's stroker by the edge size (1 pixel) and rendered, kept per glyph
// as a user of FreeType would keep it, since FreeType's caches hold no
// stroked glyphs.
struct FreeTypePeer {
    struct Edge {
        int left = 0, top = 0, width = 0, height = 0;
        std::vector<uint8_t> pixels;
    };

    FT_Library library = nullptr;
    FTC_Manager manager = nullptr;
    FTC_SBitCache sbits = nullptr;
    FTC_ImageCache images = nullptr;
    FTC_CMapCache cmaps = nullptr;
    FT_Stroker stroker = nullptr;
    std::unordered_map<FT_UInt, Edge> edges;
    std::string path;
    std::vector<uint32_t> screen = std::vector<uint32_t>(640 * 480, 0);

    static FT_Error Request(FTC_FaceID id, FT_Library library, FT_Pointer, FT_Face* face)
    {
        return FT_New_Face(library, static_cast<FreeTypePeer*>(id)->path.c_str(), 0, face);
    }
    FreeTypePeer()
    {
        Engine& e = Shared();
        path = KyPlatform::FontFilePath(FontHandleLookup(e.font)->GdiPart.GdiFont);
        library = KyBench::FreeTypeLibraryNew();
        FTC_Manager_New(library, 0, 0, 0, Request, nullptr, &manager);
        FTC_SBitCache_New(manager, &sbits);
        FTC_ImageCache_New(manager, &images);
        FTC_CMapCache_New(manager, &cmaps);
        FT_Stroker_New(library, &stroker);
        FT_Stroker_Set(stroker, 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
    }
    ~FreeTypePeer()
    {
        FT_Stroker_Done(stroker);
        FTC_Manager_Done(manager);
        FT_Done_Library(library);
    }
    FTC_ImageTypeRec Type(bool render)
    {
        FTC_ImageTypeRec type{};
        type.face_id = this;
        type.width = 0;
        type.height = 16;
        type.flags = FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL | (render ? FT_LOAD_RENDER : 0);
        return type;
    }
    const Edge& EdgeOf(FT_UInt index)
    {
        auto found = edges.find(index);
        if (found != edges.end()) return found->second;
        Edge& edge = edges[index];
        FTC_ImageTypeRec type = Type(false);
        FT_Glyph outline = nullptr, glyph = nullptr;
        if (FTC_ImageCache_Lookup(images, &type, index, &outline, nullptr) != 0 || FT_Glyph_Copy(outline, &glyph) != 0)
            return edge;
        if (FT_Glyph_StrokeBorder(&glyph, stroker, 0, 1) == 0 &&
            FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) == 0) {
            const FT_Bitmap& bitmap = reinterpret_cast<FT_BitmapGlyph>(glyph)->bitmap;
            edge.left = reinterpret_cast<FT_BitmapGlyph>(glyph)->left;
            edge.top = reinterpret_cast<FT_BitmapGlyph>(glyph)->top;
            edge.width = static_cast<int>(bitmap.width);
            edge.height = static_cast<int>(bitmap.rows);
            edge.pixels.resize(static_cast<size_t>(edge.width) * edge.height);
            for (int row = 0; row < edge.height; ++row)
                std::memcpy(&edge.pixels[static_cast<size_t>(row) * edge.width], bitmap.buffer + row * bitmap.pitch,
                            static_cast<size_t>(edge.width));
        }
        FT_Done_Glyph(glyph);
        return edge;
    }
    // Blends a coverage bitmap in the colour with its origin at (x, y).
    void Blend(int x, int y, const uint8_t* pixels, int pitch, int width, int height, uint32_t colour)
    {
        for (int row = 0; row < height; ++row) {
            const int py = y + row;
            if (py < 0 || py >= 480) continue;
            for (int column = 0; column < width; ++column) {
                const int px = x + column;
                if (px < 0 || px >= 640) continue;
                const uint32_t a = pixels[row * pitch + column];
                if (!a) continue;
                uint32_t& d = screen[py * 640 + px];
                uint32_t out = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    const uint32_t dc = d >> shift & 255, c = colour >> shift & 255;
                    out |= (dc * (255 - a) + c * a) / 255 << shift;
                }
                d = out;
            }
        }
    }
    // Whether the line's glyphs stay in the cache: a second pass finds the
    // bitmaps the first one made.
    bool GlyphsStayCached()
    {
        FTC_ImageTypeRec type = Type(true);
        std::vector<const void*> first;
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; kLine[i]; ++i) {
                const FT_UInt index = FTC_CMapCache_Lookup(cmaps, this, 0, kLine[i]);
                FTC_SBit sbit = nullptr;
                if (FTC_SBitCache_Lookup(sbits, &type, index, &sbit, nullptr) != 0 || !sbit) return false;
                if (pass == 0) first.push_back(sbit->buffer);
                else if (first[i] != sbit->buffer) return false;
            }
        return true;
    }
    void Draw(int x, int y, uint32_t colour, uint32_t edgeColour)
    {
        FTC_ImageTypeRec type = Type(true);
        int pen = x;
        const int baseline = y + 14;
        for (const char16_t* p = kLine; *p; ++p) {
            const FT_UInt index = FTC_CMapCache_Lookup(cmaps, this, 0, *p);
            // The small bitmap last: the next cache lookup may flush it.
            const Edge& edge = EdgeOf(index);
            FTC_SBit sbit = nullptr;
            if (FTC_SBitCache_Lookup(sbits, &type, index, &sbit, nullptr) != 0 || !sbit) continue;
            Blend(pen + edge.left, baseline - edge.top, edge.pixels.data(), edge.width, edge.width, edge.height,
                  edgeColour);
            Blend(pen + sbit->left, baseline - sbit->top, sbit->buffer, sbit->pitch, sbit->width, sbit->height, colour);
            pen += sbit->xadvance;
        }
    }
};

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0, kGrey = 0x808080;

// The pixels one line changes on a grey screen: the engine's and the peer's
// counts are about the same when both draw body and edge.
int EngineChangedPixels()
{
    const int font = Shared().font;
    const uint32_t grey = MakeScreenColor(128, 128, 128);
    DrawFilledRect(0, 0, 640, 480, grey);
    DrawTextWithFontW(0, 0, kLine, MakeScreenColor(255, 255, 255), font, MakeScreenColor(0, 0, 0), 0);
    const MEMIMG* screen = SoftDrawTarget;
    int changed = 0;
    for (int y = 0; y < screen->height; ++y)
        for (int x = 0; x < screen->width; ++x) {
            uint32_t v;
            std::memcpy(&v, screen->pixels + static_cast<size_t>(y) * screen->store->pitch + 4 * x, 4);
            changed += (v & 0xFFFFFF) != (grey & 0xFFFFFF) ? 1 : 0;
        }
    return changed;
}

int PeerChangedPixels(FreeTypePeer& peer)
{
    std::fill(peer.screen.begin(), peer.screen.end(), kGrey);
    peer.Draw(0, 0, kWhite, kBlack);
    return static_cast<int>(
        std::count_if(peer.screen.begin(), peer.screen.end(), [](uint32_t v) { return v != kGrey; }));
}

void BM_FreeTypeCacheLineWarm(benchmark::State& state)
{
    static FreeTypePeer peer;
    const int engine = EngineChangedPixels(), own = PeerChangedPixels(peer);
    state.counters["engine_pixels"] = engine;
    state.counters["peer_pixels"] = own;
    if (!peer.GlyphsStayCached()) {
        state.SkipWithError("FreeType's cache does not keep the glyphs");
        return;
    }
    if (own < engine * 9 / 10 || own > engine * 11 / 10) {
        state.SkipWithError("the peer does not draw what the engine draws");
        return;
    }
    peer.Draw(0, 0, kWhite, kBlack);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) peer.Draw(0, (i * 16) % 460, kWhite, kBlack);
        benchmark::DoNotOptimize(peer.screen.data());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FreeTypeCacheLineWarm)->Unit(benchmark::kMillisecond);

// ---- Font creation ---------------------------------------------------------------------------

// "ＭＳ 明朝" in code page 932, as the game names it.
const char kMinchoFace[] = "\x82\x6c\x82\x72\x20\x96\xbe\x92\xa9";
constexpr int kStartUpFonts = 50;

void BM_EngineCreateFonts(benchmark::State& state)
{
    Shared();
    int handles[kStartUpFonts];
    for (auto _ : state) {
        for (int i = 0; i < kStartUpFonts; ++i)
            handles[i] = CreateFontToHandle(kMinchoFace, 2 * i, 30, -1, -1, -1, 0, -1);
        for (int handle : handles)
            if (handle >= 0) HandleDestroy(handle);
    }
    state.SetItemsProcessed(state.iterations() * kStartUpFonts);
}
BENCHMARK(BM_EngineCreateFonts)->Unit(benchmark::kMillisecond);

void BM_FreeTypeOpenFaces(benchmark::State& state)
{
    Engine& e = Shared();
    const int probe = CreateFontToHandle(kMinchoFace, 16, 30, -1, -1, -1, 0, -1);
    const std::string path = KyPlatform::FontFilePath(FontHandleLookup(probe)->GdiPart.GdiFont);
    HandleDestroy(probe);
    (void)e;
    FT_Library library = nullptr;
    FT_Init_FreeType(&library);
    for (auto _ : state) {
        for (int i = 0; i < kStartUpFonts; ++i) {
            FT_Face face = nullptr;
            if (FT_New_Face(library, path.c_str(), 0, &face) != 0) continue;
            FT_Set_Char_Size(face, 0, (2 * i + 1) * 64, 72, 72);
            benchmark::DoNotOptimize(face->size->metrics.height);
            FT_Done_Face(face);
        }
    }
    FT_Done_FreeType(library);
    state.SetItemsProcessed(state.iterations() * kStartUpFonts);
}
BENCHMARK(BM_FreeTypeOpenFaces)->Unit(benchmark::kMillisecond);

}  // namespace
