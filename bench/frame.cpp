// A game-like frame through the public calls on the software renderer into a
// 640 x 480 16-bit screen: 600 32 x 32 tiles, 60 sprites alpha-blended at
// p = 128, 20 rotated sprites, 10 filled rectangles and 10 lines, then the
// present into the window (SDL's dummy or offscreen driver). Beside it SDL2's
// own software renderer, set up as its users set it up, draws the same scene
// into a window of its own; its set-up checks that the two frames agree. Also
// the cost of one DrawGraphAt of an 8 x 8 graph.
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/KyScreenColor.h"
#include "base/KySystemDll.h"
#include "graphics/KyGraphics.h"
#include "image/KyBaseImage.h"
#include "soft/KyMemImg.h"
#include "soft/KySoftDrawTarget.h"
#include "win/user.h"
#include "window/KyWindow.h"

namespace {

using namespace KyLib;

uint32_t TilePixel(int x, int y, int kind) { return 0x203040u * static_cast<uint32_t>(kind + 1) + (x ^ y) * 0x010203u; }

// The engine with its window and the frame's graphs.
struct Engine {
    int tiles[4];
    int sprite;
    int small;
    Engine()
    {
        setenv("SDL_VIDEODRIVER", std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "dummy", 1);
        const auto locks = std::filesystem::temp_directory_path() / "ky-bench-frame-locks";
        std::filesystem::create_directories(locks);
        KyPlatform::SetWindowLockFolder(locks.c_str());
        MainWindowState.windowMode = 1;
        MainWindowState.scaleX = MainWindowState.scaleY = 1.0;
        SystemDllBind();
        SetVSyncWait(0);
        SetScreenMode(640, 480, 16, 0);
        WindowSystemStartUp();
        MainWindowState.active = 1;
        StartGraphicsSystem();
        SelectDrawTarget(-2);
        for (int k = 0; k < 4; ++k) tiles[k] = Graph(32, 32, [k](int x, int y) { return TilePixel(x, y, k); });
        sprite = Graph(32, 32, [](int x, int y) {
            const int dx = x - 16, dy = y - 16;
            return dx * dx + dy * dy < 196 ? 0xE0C040u : 0u;  // black is the colour key
        });
        small = Graph(8, 8, [](int x, int y) { return 0x102030u * static_cast<uint32_t>(x + y + 1); });
    }
    ~Engine()
    {
        ShutdownGraphicsSystem();
        WindowSystemShutDown();
    }
    template <class F>
    static int Graph(int w, int h, F&& f)
    {
        BaseImage image{};
        BaseImageCreateXrgb8(w, h, &image);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t v = f(x, y);
                std::memcpy(static_cast<uint8_t*>(image.pixels) + y * image.pitch + 4 * x, &v, 4);
            }
        const int graph = CreateGraphFromImages(&image, nullptr, 1, nullptr);
        BaseImageRelease(&image);
        return graph;
    }
    void Frame()
    {
        ClearDrawTarget();
        SetBlend(0, 0);
        for (int i = 0; i < 600; ++i) DrawGraphAt((i % 20) * 32, (i / 20) * 32 % 480, tiles[i & 3], 0);
        SetBlend(1, 128);
        for (int i = 0; i < 60; ++i) DrawGraphAt((i * 37) % 600, (i * 53) % 440, sprite, 1);
        SetBlend(0, 0);
        for (int i = 0; i < 20; ++i) DrawGraphRotated(40 + i * 29, 240, 1.0, 0.3 * i, sprite, 1, 0);
        for (int i = 0; i < 10; ++i) DrawFilledRect(i * 60, 400, i * 60 + 40, 440, MakeScreenColor(200, 40, 40));
        for (int i = 0; i < 10; ++i) DrawLineSegment(0, i * 40, 639, 479 - i * 40, MakeScreenColor(255, 255, 255), 1);
        PresentFrame();
    }
};

Engine& TheEngine()
{
    static Engine engine;
    return engine;
}

void BM_EngineFrame(benchmark::State& state)
{
    Engine& engine = TheEngine();
    if (engine.tiles[0] < 0 || engine.sprite < 0 || DrawGraphAt(0, 0, engine.sprite, 1) != 0 || PresentFrame() != 0) {
        state.SkipWithError("the engine does not draw");
        return;
    }
    for (auto _ : state) engine.Frame();
}
BENCHMARK(BM_EngineFrame)->Unit(benchmark::kMillisecond);

void BM_EngineDrawGraphAt8x8(benchmark::State& state)
{
    Engine& engine = TheEngine();
    int i = 0;
    for (auto _ : state) {
        DrawGraphAt((i * 13) % 632, (i * 7) % 472, engine.small, 0);
        ++i;
    }
}
BENCHMARK(BM_EngineDrawGraphAt8x8);

// What a user of SDL writes for the same scene: the window's software
// renderer, which draws straight into the window's surface, and textures
// made from surfaces in the window's pixel format (SDL gives the keyed
// sprite's texture an alpha channel, so its key becomes alpha 0). The present
// shows the window's surface.
struct Peer {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    Uint32 format = SDL_PIXELFORMAT_UNKNOWN;
    SDL_Texture* tiles[4]{};
    SDL_Texture* sprite = nullptr;
    Peer()
    {
        TheEngine();  // SDL's video runs on this thread from here on
        window = SDL_CreateWindow("peer", 0, 0, 640, 480, 0);
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        format = SDL_GetWindowPixelFormat(window);
        if (!renderer) return;
        for (int k = 0; k < 4; ++k) tiles[k] = Texture([k](int x, int y) { return TilePixel(x, y, k); }, false);
        sprite = Texture(
            [](int x, int y) {
                const int dx = x - 16, dy = y - 16;
                return dx * dx + dy * dy < 196 ? 0xE0C040u : 0u;
            },
            true);
    }
    template <class F>
    SDL_Texture* Texture(F&& f, bool keyed)
    {
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 32, 32, SDL_BITSPERPIXEL(format), format);
        if (!s) return nullptr;
        const int bytes = s->format->BytesPerPixel;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const uint32_t v = f(x, y);
                const Uint32 p = SDL_MapRGB(s->format, v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF);
                std::memcpy(static_cast<uint8_t*>(s->pixels) + y * s->pitch + bytes * x, &p, bytes);
            }
        if (keyed) SDL_SetColorKey(s, SDL_TRUE, SDL_MapRGB(s->format, 0, 0, 0));
        SDL_Texture* t = SDL_CreateTextureFromSurface(renderer, s);
        SDL_FreeSurface(s);
        return t;
    }
    void Frame()
    {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        for (int i = 0; i < 600; ++i) {
            const SDL_Rect d{(i % 20) * 32, (i / 20) * 32 % 480, 32, 32};
            SDL_RenderCopy(renderer, tiles[i & 3], nullptr, &d);
        }
        SDL_SetTextureBlendMode(sprite, SDL_BLENDMODE_BLEND);
        SDL_SetTextureAlphaMod(sprite, 128);
        for (int i = 0; i < 60; ++i) {
            const SDL_Rect d{(i * 37) % 600, (i * 53) % 440, 32, 32};
            SDL_RenderCopy(renderer, sprite, nullptr, &d);
        }
        SDL_SetTextureAlphaMod(sprite, 255);
        for (int i = 0; i < 20; ++i) {
            const SDL_Rect d{40 + i * 29 - 16, 240 - 16, 32, 32};
            SDL_RenderCopyEx(renderer, sprite, nullptr, &d, 0.3 * i * 180.0 / M_PI, nullptr, SDL_FLIP_NONE);
        }
        SDL_SetRenderDrawColor(renderer, 200, 40, 40, 255);
        for (int i = 0; i < 10; ++i) {
            const SDL_Rect r{i * 60, 400, 40, 40};
            SDL_RenderFillRect(renderer, &r);
        }
        SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
        for (int i = 0; i < 10; ++i) SDL_RenderDrawLine(renderer, 0, i * 40, 639, 479 - i * 40);
        SDL_RenderPresent(renderer);
    }
};

// Whether two RGB565 pixels lie within a few levels of each other.
bool Near565(uint16_t a, uint16_t b)
{
    return std::abs((a >> 11) - (b >> 11)) <= 2 && std::abs((a >> 5 & 63) - (b >> 5 & 63)) <= 4 &&
           std::abs((a & 31) - (b & 31)) <= 2;
}

// The share of the 640 x 480 pixels of the engine's last frame that the
// peer's last frame matches, within a few levels of RGB565, at the same place
// or one pixel away: the two rasterise the lines' steps and the rotated
// sprites' rims a pixel apart, and round their blends differently.
double FrameAgreement(Peer& peer)
{
    constexpr int kWidth = 640, kHeight = 480;
    const MEMIMG* screen = SoftDrawTarget;
    if (!screen || screen->width != kWidth || screen->height != kHeight || MemImgBytesPerPixel(screen) != 2) return 0;
    std::vector<uint16_t> drawn(static_cast<size_t>(kWidth) * kHeight);
    if (SDL_RenderReadPixels(peer.renderer, nullptr, SDL_PIXELFORMAT_RGB565, drawn.data(), kWidth * 2) != 0) return 0;
    int agree = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint16_t e;
            std::memcpy(&e, screen->pixels + static_cast<size_t>(y) * screen->store->pitch + 2 * x, 2);
            bool near = false;
            for (int j = std::max(0, y - 1); !near && j <= std::min(kHeight - 1, y + 1); ++j)
                for (int i = std::max(0, x - 1); !near && i <= std::min(kWidth - 1, x + 1); ++i)
                    near = Near565(e, drawn[static_cast<size_t>(j) * kWidth + i]);
            agree += near ? 1 : 0;
        }
    return static_cast<double>(agree) / (kWidth * kHeight);
}

void BM_Sdl2SoftwareRendererFrame(benchmark::State& state)
{
    static Peer peer;
    if (!peer.renderer || !peer.sprite || !peer.tiles[3]) {
        state.SkipWithError("SDL's renderer does not start");
        return;
    }
    // The same scene: both frames drawn once and compared.
    TheEngine().Frame();
    peer.Frame();
    const double agreement = FrameAgreement(peer);
    state.counters["agreement"] = agreement;
    if (agreement < 0.995) {
        state.SkipWithError("the peer's frame is not the engine's");
        return;
    }
    for (auto _ : state) peer.Frame();
}
BENCHMARK(BM_Sdl2SoftwareRendererFrame)->Unit(benchmark::kMillisecond);

}  // namespace
