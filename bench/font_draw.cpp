// A 40-character Japanese line in a 16-pixel antialiased font with an edge
// (type 3), drawn into a 640 x 480 32-bit software screen with the glyph
// cache warm; beside it FreeType renders the same glyphs from its own cache
// (FTC small bitmaps) and a plain loop blends them into a 640 x 480 buffer.
// Also the cold cost: the same line with the font's cache emptied first.
// Second case: the start-up's fonts (50 sizes of one bold Mincho face, the
// face checked against the installed list) made and deleted, beside
// FreeType opening the same face and setting each size directly.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H

#include <cstdlib>
#include <string>
#include <vector>

#include "base/KyScreenColor.h"
#include "font/KyFont.h"
#include "graphics/KyGraphics.h"
#include "handle/KyHandle.h"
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

struct FreeTypePeer {
    FT_Library library = nullptr;
    FTC_Manager manager = nullptr;
    FTC_SBitCache sbits = nullptr;
    FTC_CMapCache cmaps = nullptr;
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
        FT_Init_FreeType(&library);
        FTC_Manager_New(library, 0, 0, 0, Request, nullptr, &manager);
        FTC_SBitCache_New(manager, &sbits);
        FTC_CMapCache_New(manager, &cmaps);
    }
    void Draw(int x, int y)
    {
        FTC_ImageTypeRec type{};
        type.face_id = this;
        type.width = 0;
        type.height = 16;
        type.flags = FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL | FT_LOAD_RENDER;
        int pen = x;
        for (const char16_t* p = kLine; *p; ++p) {
            const FT_UInt index = FTC_CMapCache_Lookup(cmaps, this, 0, *p);
            FTC_SBit sbit = nullptr;
            if (FTC_SBitCache_Lookup(sbits, &type, index, &sbit, nullptr) != 0 || !sbit) continue;
            const int top = y + 14 - sbit->top;
            for (int row = 0; row < sbit->height; ++row) {
                const int py = top + row;
                if (py < 0 || py >= 480) continue;
                for (int column = 0; column < sbit->width; ++column) {
                    const int px = pen + sbit->left + column;
                    if (px < 0 || px >= 640) continue;
                    const uint32_t a = sbit->buffer[row * sbit->pitch + column];
                    if (!a) continue;
                    uint32_t& d = screen[py * 640 + px];
                    uint32_t out = 0;
                    for (int shift = 0; shift < 24; shift += 8) {
                        const uint32_t dc = d >> shift & 255;
                        out |= (dc + (255 - dc) * a / 255) << shift;
                    }
                    d = out;
                }
            }
            pen += sbit->xadvance;
        }
    }
};

void BM_FreeTypeCacheLineWarm(benchmark::State& state)
{
    static FreeTypePeer peer;
    peer.Draw(0, 0);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) peer.Draw(0, (i * 16) % 460);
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
