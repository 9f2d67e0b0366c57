// A menu bar of many or long items on a 640-pixel window. Set: the
// program's menu (made once with CreateMenu and AppendMenuW) given to the
// engine (MenuSet: its items collected, the bar attached and drawn) and taken
// off again. Draw: the attached bar drawn again (DrawMenuBar). Three shapes:
// 20 items of 100,000 characters, 2,000 of 100 and 2,000 of 100,000.
//
// Beside it the peer a program would write to draw such a bar itself: from
// its own list of the items' texts, FreeType's cache (the glyph map and small
// monochrome bitmaps, loaded and hinted as the layer loads them) draws into a
// 640 x 20 buffer of the bar's face colour, each item measured and drawn only
// as far as the bar's edge and no item past it. Its set-up checks that it
// sets about as many pixels in the text colour as the layer's own bar does.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "FreeTypeLibrary.h"
#include "OffscreenWindow.h"
#include "win/gdi_font.h"
#include "win/user.h"
#include "window/KyWindow.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kBarRows = 20;
constexpr uint32_t kFace = 0xF0F0F0, kText = 0x000000;

// Item i: a mnemonic, then kana, kanji and Latin letters repeated to `length`.
std::u16string ItemText(int i, int length)
{
    static const std::u16string pattern = u"メニュー項目 Menu item ファイル編集表示 ";
    std::u16string text(2, u'&');
    text[1] = static_cast<char16_t>(u'A' + i % 26);
    while (static_cast<int>(text.size()) < length)
        text += pattern.substr(0, std::min(pattern.size(), static_cast<size_t>(length) - text.size()));
    return text;
}

// Made once per shape: the largest holds 400 MB of text.
const std::vector<std::u16string>& Items(int count, int length)
{
    static std::map<std::pair<int, int>, std::vector<std::u16string>> made;
    std::vector<std::u16string>& items = made[{count, length}];
    if (items.empty())
        for (int i = 0; i < count; ++i) items.push_back(ItemText(i, length));
    return items;
}

struct Engine {
    HWND window = nullptr;
    Engine()
    {
        window = KyBench::OffscreenWindow("menu_bar", u"MenuBarBench", kWidth, kHeight);
        ShowWindow(window, SW_SHOW);
        KyLib::MainWindowState.mainWindow = window;
        KyLib::MainWindowState.windowMode = 1;
    }
};

Engine& Shared()
{
    static Engine engine;
    return engine;
}

HMENU MakeMenu(const std::vector<std::u16string>& items)
{
    HMENU bar = CreateMenu();
    for (size_t i = 0; i < items.size(); ++i) AppendMenuW(bar, MF_STRING, 100 + i, items[i].c_str());
    return bar;
}

// The pixels of the text colour in the engine's bar.
int EngineTextPixels()
{
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    if (!KyPlatform::MenuBarRead(Shared().window, &width, &height, &pixels)) return -1;
    return static_cast<int>(std::count(pixels.begin(), pixels.end(), kText));
}

// The menu is the program's, made once: each pass gives it to the engine and
// takes it off again.
void BM_EngineMenuSet(benchmark::State& state, int count, int length)
{
    Engine& e = Shared();
    HMENU bar = MakeMenu(Items(count, length));
    for (auto _ : state) {
        if (KyLib::MenuSet(bar) != 0 || GetMenu(e.window) != bar) state.SkipWithError("the bar was not attached");
        KyLib::MenuSet(nullptr);
    }
    DestroyMenu(bar);
    state.SetItemsProcessed(state.iterations());
}

void BM_EngineMenuDraw(benchmark::State& state, int count, int length)
{
    Engine& e = Shared();
    HMENU bar = MakeMenu(Items(count, length));
    KyLib::MenuSet(bar);
    for (auto _ : state) DrawMenuBar(e.window);
    state.counters["text_pixels"] = EngineTextPixels();
    KyLib::MenuSet(nullptr);
    DestroyMenu(bar);
    state.SetItemsProcessed(state.iterations());
}

// ---- FreeType's cache --------------------------------------------------------------------------

struct FreeTypePeer {
    FT_Library library = nullptr;
    FTC_Manager manager = nullptr;
    FTC_SBitCache sbits = nullptr;
    FTC_CMapCache cmaps = nullptr;
    std::string path;
    int ascent = 0;
    std::vector<uint32_t> bar = std::vector<uint32_t>(static_cast<size_t>(kWidth) * kBarRows, kFace);
    const std::vector<std::u16string>* items = nullptr;  // the program's own list

    static FT_Error Request(FTC_FaceID id, FT_Library library, FT_Pointer, FT_Face* face)
    {
        return FT_New_Face(library, static_cast<FreeTypePeer*>(id)->path.c_str(), 0, face);
    }
    FreeTypePeer()
    {
        // The layer's menu font: 12 pixels to the em.
        HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, u"MS UI Gothic");
        HDC dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, font);
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        ascent = metrics.tmAscent;
        path = KyPlatform::FontFilePath(font);
        DeleteDC(dc);
        DeleteObject(font);
        library = KyBench::FreeTypeLibraryNew();
        FTC_Manager_New(library, 0, 0, 0, Request, nullptr, &manager);
        FTC_SBitCache_New(manager, &sbits);
        FTC_CMapCache_New(manager, &cmaps);
    }
    ~FreeTypePeer()
    {
        FTC_Manager_Done(manager);
        FT_Done_Library(library);
    }
    // Draws one glyph with its pen at x; its advance.
    int Glyph(char16_t c, int x, int y)
    {
        FTC_ImageTypeRec type{};
        type.face_id = this;
        type.width = 12;
        type.height = 12;
        type.flags = FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO | FT_LOAD_RENDER | FT_LOAD_MONOCHROME;
        FTC_SBit sbit = nullptr;
        const FT_UInt index = FTC_CMapCache_Lookup(cmaps, this, 0, c);
        if (FTC_SBitCache_Lookup(sbits, &type, index, &sbit, nullptr) != 0 || !sbit) return 0;
        for (int row = 0; row < sbit->height; ++row) {
            const int py = y + ascent - sbit->top + row;
            if (py < 0 || py >= kBarRows) continue;
            for (int column = 0; column < sbit->width; ++column) {
                const int px = x + sbit->left + column;
                if (px >= 0 && px < kWidth && (sbit->buffer[row * sbit->pitch + column / 8] & (0x80 >> (column % 8))))
                    bar[static_cast<size_t>(py) * kWidth + px] = kText;
            }
        }
        return sbit->xadvance;
    }
    // Each item from its padding on, "&&" as "&" and "&x" as "x", up to a
    // tab; an item past the edge ends the bar, a long one ends at the edge.
    void Draw()
    {
        std::fill(bar.begin(), bar.end(), kFace);
        int x = 2;
        for (const std::u16string& text : *items) {
            if (x >= kWidth) break;
            int pen = x + 7;
            for (size_t i = 0; i < text.size() && pen < kWidth + 12; ++i) {
                if (text[i] == u'&' && i + 1 < text.size()) ++i;
                if (text[i] == u'\t') break;
                pen += Glyph(text[i], pen, 4);
            }
            x = pen + 7;
        }
    }
    int TextPixels() const { return static_cast<int>(std::count(bar.begin(), bar.end(), kText)); }
};

FreeTypePeer& Peer()
{
    static FreeTypePeer peer;
    return peer;
}

// The peer's pixels beside the engine's for the same items, or an error.
bool PeerDrawsAsTheEngine(benchmark::State& state, const std::vector<std::u16string>& items)
{
    Engine& e = Shared();
    HMENU bar = MakeMenu(items);
    KyLib::MenuSet(bar);
    const int engine = EngineTextPixels();
    KyLib::MenuSet(nullptr);
    DestroyMenu(bar);
    FreeTypePeer& peer = Peer();
    peer.items = &items;
    peer.Draw();
    const int own = peer.TextPixels();
    state.counters["engine_pixels"] = engine;
    state.counters["peer_pixels"] = own;
    (void)e;
    if (own < engine * 9 / 10 || own > engine * 11 / 10) {
        state.SkipWithError("the peer does not draw what the engine draws");
        return false;
    }
    return true;
}

void BM_FreeTypeMenuDraw(benchmark::State& state, int count, int length)
{
    const std::vector<std::u16string>& items = Items(count, length);
    if (!PeerDrawsAsTheEngine(state, items)) return;
    FreeTypePeer& peer = Peer();
    peer.items = &items;
    for (auto _ : state) {
        peer.Draw();
        benchmark::DoNotOptimize(peer.bar.data());
    }
    state.SetItemsProcessed(state.iterations());
}

#define KY_MENU_SHAPES(function)                                                                     \
    BENCHMARK_CAPTURE(function, 20x100000, 20, 100000)->Unit(benchmark::kMillisecond)->MinTime(0.2); \
    BENCHMARK_CAPTURE(function, 2000x100, 2000, 100)->Unit(benchmark::kMillisecond)->MinTime(0.2);   \
    BENCHMARK_CAPTURE(function, 2000x100000, 2000, 100000)->Unit(benchmark::kMillisecond)->MinTime(0.2)

KY_MENU_SHAPES(BM_EngineMenuSet);
KY_MENU_SHAPES(BM_EngineMenuDraw);
KY_MENU_SHAPES(BM_FreeTypeMenuDraw);

}  // namespace
