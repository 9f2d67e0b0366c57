// The image blitters on a 640 x 480 destination, with 64 x 64 and 256 x 256
// sprites and a full-screen copy, in both pixel formats (32-bit X8R8G8B8 and
// 16-bit R5G6B5), next to the same work done in the same run by SDL's
// surface blitter and by pixman, and by memcpy for the full-screen copy:
//   Copy         SDL BLENDMODE_NONE, pixman SRC, memcpy
//   KeyedCopy    SDL colour key
//   AlphaBlend   SDL alpha-modulated blend, pixman OVER with a solid mask
//   Add          (p = 255) SDL BLENDMODE_ADD, pixman ADD
// Every peer draws into the same destination memory from the same sprite
// memory (SDL surfaces and pixman images made over the engine's images), at
// the same position.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <string>

#include "base/KyProcessor.h"
#include "soft/KySoftRender.h"
#include "soft/KySoftRenderBlit.h"

namespace {

using namespace KyLib;

constexpr int kScreenW = 640, kScreenH = 480;
constexpr int kAlpha = 100;  // blend parameter, SDL alpha modulation and pixman mask alpha

struct Format {
    int index;  // MEMIMG format index
    int bytes;
    uint32_t key;
    Uint32 sdl;
    pixman_format_code_t pixman;
    const char* name;
};
const Format k32{kMemImgFormat32, 4, 0x00FF00FF, SDL_PIXELFORMAT_XRGB8888, PIXMAN_x8r8g8b8, "32"};
const Format k16{kMemImgFormat16, 2, 0xF81F, SDL_PIXELFORMAT_RGB565, PIXMAN_r5g6b5, "16"};

// Random pixels; with `keyed`, a third of them in blocks of the key colour.
void Fill(const MEMIMG& image, const Format& f, uint32_t seed, bool keyed)
{
    std::mt19937 rng(seed);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            uint32_t v = static_cast<uint32_t>(rng()) & (f.bytes == 4 ? 0x00FFFFFFu : 0xFFFFu);
            if (keyed && (x / 8 + y / 8) % 3 == 0) v = f.key;
            std::memcpy(image.pixels + y * image.store->pitch + f.bytes * x, &v, f.bytes);
        }
    }
}

// One case's images, seen by the three drawers, and where the sprite goes.
struct Scene {
    const Format& f;
    MEMIMG screen{}, sprite{};
    SDL_Surface* sdlScreen;
    SDL_Surface* sdlSprite;
    pixman_image_t* pixScreen;
    pixman_image_t* pixSprite;
    int x, y, w, h;

    Scene(const Format& format, int side, bool keyed) : f(format)
    {
        w = side;
        h = side == kScreenW ? kScreenH : side;
        x = side == kScreenW ? 0 : (kScreenW - w) / 2 + 1;  // an odd position, as sprites land anywhere
        y = (kScreenH - h) / 2;
        SoftRenderTablesBuild();
        MemImgCreate(&screen, kScreenW, kScreenH, 0, f.index, 0, 0);
        MemImgCreate(&sprite, w, h, f.key, f.index, 0, 0);
        Fill(screen, f, 1, false);
        Fill(sprite, f, 2, keyed);
        sdlScreen = Surface(screen);
        sdlSprite = Surface(sprite);
        pixScreen = Image(screen);
        pixSprite = Image(sprite);
        const RECT clip{0, 0, kScreenW, kScreenH};
        SoftRenderClipRectSet(&clip);
        SoftRenderBrightSet(0xFFFFFF);
        MmxUsableSet(1);
    }
    ~Scene()
    {
        SDL_FreeSurface(sdlSprite);
        SDL_FreeSurface(sdlScreen);
        pixman_image_unref(pixSprite);
        pixman_image_unref(pixScreen);
        MemImgRelease(&sprite);
        MemImgRelease(&screen);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    SDL_Surface* Surface(const MEMIMG& image) const
    {
        return SDL_CreateRGBSurfaceWithFormatFrom(image.pixels, image.width, image.height, 8 * f.bytes,
                                                  image.store->pitch, f.sdl);
    }
    pixman_image_t* Image(const MEMIMG& image) const
    {
        return pixman_image_create_bits(f.pixman, image.width, image.height, reinterpret_cast<uint32_t*>(image.pixels),
                                        image.store->pitch);
    }
    void Count(benchmark::State& state) const { state.SetItemsProcessed(state.iterations() * w * h); }
};

void Engine(benchmark::State& state, const Format& f, int side, int mode, int p, int flag)
{
    Scene scene(f, side, flag != 0);
    SoftRenderBlendSet(mode, p);
    for (auto _ : state) {
        SoftBlitPlain(&scene.screen, &scene.sprite, scene.x, scene.y, flag, nullptr);
        benchmark::ClobberMemory();
    }
    scene.Count(state);
}

void Sdl(benchmark::State& state, const Format& f, int side, SDL_BlendMode blend, int alphaMod, bool keyed)
{
    Scene scene(f, side, keyed);
    SDL_SetSurfaceBlendMode(scene.sdlSprite, blend);
    SDL_SetSurfaceAlphaMod(scene.sdlSprite, static_cast<Uint8>(alphaMod));
    if (keyed) SDL_SetColorKey(scene.sdlSprite, SDL_TRUE, f.key);
    for (auto _ : state) {
        SDL_Rect at{scene.x, scene.y, scene.w, scene.h};
        SDL_BlitSurface(scene.sdlSprite, nullptr, scene.sdlScreen, &at);
        benchmark::ClobberMemory();
    }
    scene.Count(state);
}

void Pixman(benchmark::State& state, const Format& f, int side, pixman_op_t op, bool solidMask)
{
    Scene scene(f, side, false);
    pixman_image_t* mask = nullptr;
    if (solidMask) {
        const pixman_color_t color{0, 0, 0, static_cast<uint16_t>(kAlpha * 257)};
        mask = pixman_image_create_solid_fill(&color);
    }
    for (auto _ : state) {
        pixman_image_composite32(op, scene.pixSprite, mask, scene.pixScreen, 0, 0, 0, 0, scene.x, scene.y, scene.w,
                                 scene.h);
        benchmark::ClobberMemory();
    }
    if (mask) pixman_image_unref(mask);
    scene.Count(state);
}

void Memcpy(benchmark::State& state, const Format& f)
{
    Scene scene(f, kScreenW, false);
    const size_t bytes = static_cast<size_t>(scene.screen.store->pitch) * kScreenH;
    for (auto _ : state) {
        std::memcpy(scene.screen.pixels, scene.sprite.pixels, bytes);
        benchmark::ClobberMemory();
    }
    scene.Count(state);
}

void Register()
{
    for (const Format* format : {&k32, &k16}) {
        const Format& f = *format;
        for (const int side : {64, 256, kScreenW}) {
            const std::string size = side == kScreenW ? "640x480" : std::to_string(side) + "x" + std::to_string(side);
            auto add = [&](const char* what, const char* who, auto fn) {
                const std::string name = std::string("Blit") + f.name + "/" + what + "/" + size + "/" + who;
                benchmark::RegisterBenchmark(name.c_str(), fn);
            };
            using S = benchmark::State;
            add("Copy", "engine", [&f, side](S& s) { Engine(s, f, side, kSoftBlendCopy, 255, 0); });
            add("Copy", "sdl", [&f, side](S& s) { Sdl(s, f, side, SDL_BLENDMODE_NONE, 255, false); });
            add("Copy", "pixman", [&f, side](S& s) { Pixman(s, f, side, PIXMAN_OP_SRC, false); });
            if (side == kScreenW) add("Copy", "memcpy", [&f](S& s) { Memcpy(s, f); });
            add("KeyedCopy", "engine", [&f, side](S& s) { Engine(s, f, side, kSoftBlendCopy, 255, 1); });
            add("KeyedCopy", "sdl", [&f, side](S& s) { Sdl(s, f, side, SDL_BLENDMODE_NONE, 255, true); });
            add("AlphaBlend", "engine", [&f, side](S& s) { Engine(s, f, side, kSoftBlendAlpha, kAlpha, 0); });
            add("AlphaBlend", "sdl", [&f, side](S& s) { Sdl(s, f, side, SDL_BLENDMODE_BLEND, kAlpha, false); });
            add("AlphaBlend", "pixman", [&f, side](S& s) { Pixman(s, f, side, PIXMAN_OP_OVER, true); });
            add("AlphaBlend128", "engine", [&f, side](S& s) { Engine(s, f, side, kSoftBlendAlpha, 128, 0); });
            add("Add", "engine", [&f, side](S& s) { Engine(s, f, side, kSoftBlendAdd, 255, 0); });
            add("Add", "sdl", [&f, side](S& s) { Sdl(s, f, side, SDL_BLENDMODE_ADD, 255, false); });
            add("Add", "pixman", [&f, side](S& s) { Pixman(s, f, side, PIXMAN_OP_ADD, false); });
        }
    }
}

const bool kRegistered = (Register(), true);

}  // namespace
