// The image blitters on a 640 x 480 32-bit destination, with 64 x 64 and
// 256 x 256 sprites and a full-screen copy, next to the same work done by
// SDL's surface blitter and by pixman in the same run, and memcpy for the
// plain copy:
//   copy           SDL BLENDMODE_NONE, pixman SRC, memcpy (full screen)
//   keyed copy     SDL colour key
//   alpha-blend    SDL alpha-modulated blend, pixman OVER with a solid mask
//   add (p = 255)  SDL BLENDMODE_ADD, pixman ADD
// Every peer draws into the same destination memory from the same sprite
// memory (SDL surfaces and pixman images made over the engine's images), at
// the same position.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>

#include "core/KyWindow.h"
#include "soft/KyBlit.h"
#include "soft/KySoftRender.h"

namespace {

using namespace KyLib;

constexpr int kScreenW = 640, kScreenH = 480;
constexpr uint32_t kKey = 0x00FF00FF;
constexpr int kAlpha = 100;  // blend parameter and SDL / pixman alpha

void Fill(uint8_t* pixels, ptrdiff_t pitch, int w, int h, uint32_t seed, bool keyed)
{
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t v = static_cast<uint32_t>(rng()) & 0x00FFFFFF;
            if (keyed && (x / 8 + y / 8) % 3 == 0) v = kKey;  // a third of the sprite transparent
            std::memcpy(pixels + y * pitch + 4 * x, &v, 4);
        }
    }
}

// One case's images, seen by the three drawers.
struct Images {
    MEMIMG screen{}, sprite{};
    SDL_Surface* sdlScreen = nullptr;
    SDL_Surface* sdlSprite = nullptr;
    pixman_image_t* pixScreen = nullptr;
    pixman_image_t* pixSprite = nullptr;
    int side;

    Images(int spriteW, int spriteH, bool keyed) : side(spriteW)
    {
        SoftRenderTablesBuild();
        MemImgCreate(&screen, kScreenW, kScreenH, 0, kMemImgFormat32, 0, 0);
        MemImgCreate(&sprite, spriteW, spriteH, kKey, kMemImgFormat32, 0, 0);
        Fill(screen.pixels, screen.store->pitch, kScreenW, kScreenH, 1, false);
        Fill(sprite.pixels, sprite.store->pitch, spriteW, spriteH, 2, keyed);
        sdlScreen = SDL_CreateRGBSurfaceWithFormatFrom(screen.pixels, kScreenW, kScreenH, 32, screen.store->pitch,
                                                       SDL_PIXELFORMAT_XRGB8888);
        sdlSprite = SDL_CreateRGBSurfaceWithFormatFrom(sprite.pixels, spriteW, spriteH, 32, sprite.store->pitch,
                                                       SDL_PIXELFORMAT_XRGB8888);
        pixScreen = pixman_image_create_bits(PIXMAN_x8r8g8b8, kScreenW, kScreenH,
                                             reinterpret_cast<uint32_t*>(screen.pixels), screen.store->pitch);
        pixSprite = pixman_image_create_bits(PIXMAN_x8r8g8b8, spriteW, spriteH,
                                             reinterpret_cast<uint32_t*>(sprite.pixels), sprite.store->pitch);
        const RECT clip{0, 0, kScreenW, kScreenH};
        SoftRenderClipRectSet(&clip);
        SoftRenderBrightSet(0xFFFFFF);
        MainWindowState.mmxUsable = 1;
    }
    ~Images()
    {
        SDL_FreeSurface(sdlSprite);
        SDL_FreeSurface(sdlScreen);
        pixman_image_unref(pixSprite);
        pixman_image_unref(pixScreen);
        MemImgRelease(&sprite);
        MemImgRelease(&screen);
    }
    int X() const { return (kScreenW - side) / 2 + 1; }  // an odd position, as sprites land anywhere
    int Y() const { return (kScreenH - side) / 2; }
};

void Count(benchmark::State& state, int w, int h) { state.SetItemsProcessed(state.iterations() * w * h); }

// ---- The engine -------------------------------------------------------------------------------------

void Engine(benchmark::State& state, int side, int mode, int p, int flag)
{
    const int h = side == kScreenW ? kScreenH : side;
    Images im(side, h, flag != 0);
    SoftRenderBlendSet(mode, p);
    const int x = side == kScreenW ? 0 : im.X(), y = side == kScreenW ? 0 : im.Y();
    for (auto _ : state) {
        SoftBlitPlain(&im.screen, &im.sprite, x, y, flag, nullptr);
        benchmark::ClobberMemory();
    }
    Count(state, side, h);
}

// ---- SDL --------------------------------------------------------------------------------------------

void Sdl(benchmark::State& state, int side, SDL_BlendMode blend, int alphaMod, bool keyed)
{
    const int h = side == kScreenW ? kScreenH : side;
    Images im(side, h, keyed);
    SDL_SetSurfaceBlendMode(im.sdlSprite, blend);
    SDL_SetSurfaceAlphaMod(im.sdlSprite, static_cast<Uint8>(alphaMod));
    if (keyed) SDL_SetColorKey(im.sdlSprite, SDL_TRUE, kKey);
    SDL_Rect to{side == kScreenW ? 0 : im.X(), side == kScreenW ? 0 : im.Y(), side, h};
    for (auto _ : state) {
        SDL_Rect at = to;
        SDL_BlitSurface(im.sdlSprite, nullptr, im.sdlScreen, &at);
        benchmark::ClobberMemory();
    }
    Count(state, side, h);
}

// ---- pixman -----------------------------------------------------------------------------------------

void Pixman(benchmark::State& state, int side, pixman_op_t op, bool solidMask)
{
    const int h = side == kScreenW ? kScreenH : side;
    Images im(side, h, false);
    pixman_image_t* mask = nullptr;
    if (solidMask) {
        const pixman_color_t color{0, 0, 0, static_cast<uint16_t>(kAlpha * 257)};
        mask = pixman_image_create_solid_fill(&color);
    }
    const int x = side == kScreenW ? 0 : im.X(), y = side == kScreenW ? 0 : im.Y();
    for (auto _ : state) {
        pixman_image_composite32(op, im.pixSprite, mask, im.pixScreen, 0, 0, 0, 0, x, y, side, h);
        benchmark::ClobberMemory();
    }
    if (mask) pixman_image_unref(mask);
    Count(state, side, h);
}

void Memcpy(benchmark::State& state)
{
    Images im(kScreenW, kScreenH, false);
    const size_t bytes = static_cast<size_t>(im.screen.store->pitch) * kScreenH;
    for (auto _ : state) {
        std::memcpy(im.screen.pixels, im.sprite.pixels, bytes);
        benchmark::ClobberMemory();
    }
    Count(state, kScreenW, kScreenH);
}

void Register()
{
    for (const int side : {64, 256, kScreenW}) {
        const std::string size = side == kScreenW ? "640x480" : std::to_string(side) + "x" + std::to_string(side);
        auto add = [&](const std::string& name, auto fn) {
            benchmark::RegisterBenchmark(("Blit/" + name + "/" + size).c_str(), fn);
        };
        add("Copy/engine", [=](benchmark::State& s) { Engine(s, side, kSoftBlendCopy, 255, 0); });
        add("Copy/sdl", [=](benchmark::State& s) { Sdl(s, side, SDL_BLENDMODE_NONE, 255, false); });
        add("Copy/pixman", [=](benchmark::State& s) { Pixman(s, side, PIXMAN_OP_SRC, false); });
        if (side == kScreenW) add("Copy/memcpy", [](benchmark::State& s) { Memcpy(s); });
        add("KeyedCopy/engine", [=](benchmark::State& s) { Engine(s, side, kSoftBlendCopy, 255, 1); });
        add("KeyedCopy/sdl", [=](benchmark::State& s) { Sdl(s, side, SDL_BLENDMODE_NONE, 255, true); });
        add("AlphaBlend/engine", [=](benchmark::State& s) { Engine(s, side, kSoftBlendAlpha, kAlpha, 0); });
        add("AlphaBlend128/engine", [=](benchmark::State& s) { Engine(s, side, kSoftBlendAlpha, 128, 0); });
        add("AlphaBlend/sdl", [=](benchmark::State& s) { Sdl(s, side, SDL_BLENDMODE_BLEND, kAlpha, false); });
        add("AlphaBlend/pixman", [=](benchmark::State& s) { Pixman(s, side, PIXMAN_OP_OVER, true); });
        add("Add/engine", [=](benchmark::State& s) { Engine(s, side, kSoftBlendAdd, 255, 0); });
        add("Add/sdl", [=](benchmark::State& s) { Sdl(s, side, SDL_BLENDMODE_ADD, 255, false); });
        add("Add/pixman", [=](benchmark::State& s) { Pixman(s, side, PIXMAN_OP_ADD, false); });
    }
}

const bool kRegistered = (Register(), true);

}  // namespace
