// Sprites drawn into a 640 x 480 32-bit image through the rotation blitter:
// 32 x 48 and 155 x 132 sprites with alpha and the transparent flag, at
// angles 0 and 0.3 rad, scales 1 and 2, plain and mirrored, in blend modes 0
// and 1; and the same sprites without alpha, their corners in the colour key
// (as the game's sprite sheets are drawn), in blend mode 0; 1000 sprites per
// iteration, reported as sprites per second. Next to them, the same sprites at angle 0
// and scale 1 drawn by a plain per-pixel loop with the same alpha rules (a
// stand-in for an unrotated copy), and copied row by row with memcpy, which
// no blitter can beat.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "soft/KyBlitRotate.h"
#include "soft/KyMemImg.h"
#include "soft/KySoftRender.h"
#include "soft/KySoftRenderBlit.h"

namespace {

using namespace KyLib;

constexpr int kSprites = 1000;

struct Images {
    MEMIMG screen{};
    MEMIMG sprite{};
    static constexpr uint32_t kKey = 0xFF00FF;
    Images(int w, int h, bool withAlpha = true)
    {
        SoftRenderTablesBuild();
        MemImgCreate(&screen, 640, 480, 0, kMemImgFormat32, 0, 0);
        MemImgFillRect(&screen, nullptr, 0x203040);
        MemImgCreate(&sprite, w, h, kKey, kMemImgFormat32, 0, withAlpha ? 1 : 0);
        std::mt19937 rng(3);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Opaque inside, transparent corners, a soft rim.
                const int dx = 2 * x - w, dy = 2 * y - h;
                const int64_t r = int64_t{dx} * dx * h * h + int64_t{dy} * dy * w * w, limit = int64_t{w} * w * h * h;
                const uint32_t alpha = r < limit * 8 / 10 ? 255 : r < limit ? 128 : 0;
                uint32_t pixel = alpha << 24 | (rng() & 0xFFFFFF);
                if (!withAlpha) pixel = alpha == 0 ? kKey : pixel & 0xFFFFFF;
                std::memcpy(sprite.pixels + y * sprite.store->pitch + 4 * x, &pixel, 4);
            }
        }
        const RECT clip{0, 0, 640, 480};
        SoftRenderClipRectSet(&clip);
        SoftRenderBrightSet(0xFFFFFF);
    }
    ~Images()
    {
        MemImgRelease(&sprite);
        MemImgRelease(&screen);
    }
};

// Arguments: sprite (0 small, 1 large), angle in 1/10 rad, scale, mirror,
// blend mode.
void BM_Rotated(benchmark::State& state)
{
    const bool large = state.range(0) != 0;
    Images images(large ? 155 : 32, large ? 132 : 48);
    const float angle = static_cast<float>(state.range(1)) / 10.0f, scale = static_cast<float>(state.range(2));
    const int32_t mirror = static_cast<int32_t>(state.range(3));
    SoftRenderBlendSet(static_cast<int32_t>(state.range(4)), 128);
    for (auto _ : state) {
        for (int i = 0; i < kSprites; ++i) {
            SoftBlitRotated(&images.screen, &images.sprite, 80 + (i * 37) % 480, 70 + (i * 53) % 340, angle, scale, 1,
                            mirror, nullptr);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_Rotated)
    ->ArgNames({"large", "angle10", "scale", "mirror", "mode"})
    ->ArgsProduct({{0, 1}, {0, 3}, {1, 2}, {0, 1}, {0, 1}});

// Keyed sprites, copy mode. Arguments: sprite (0 small, 1 large), angle in
// 1/10 rad, scale, and whether the blitter's shortcuts for unturned
// sprites may run (0: every sprite through the general loops).
void BM_RotatedKeyed(benchmark::State& state)
{
    const bool large = state.range(0) != 0;
    Images images(large ? 155 : 32, large ? 132 : 48, false);
    const float angle = static_cast<float>(state.range(1)) / 10.0f, scale = static_cast<float>(state.range(2));
    SoftRenderBlendSet(0, 0);
    const bool previous = SoftBlitRotatedShortcutSet(state.range(3) != 0);
    for (auto _ : state) {
        for (int i = 0; i < kSprites; ++i) {
            SoftBlitRotated(&images.screen, &images.sprite, 80 + (i * 37) % 480, 70 + (i * 53) % 340, angle, scale, 1,
                            0, nullptr);
        }
        benchmark::ClobberMemory();
    }
    SoftBlitRotatedShortcutSet(previous);
    state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_RotatedKeyed)
    ->ArgNames({"large", "angle10", "scale", "shortcut"})
    ->ArgsProduct({{0, 1}, {0, 3}, {1, 2}, {1, 0}});

// Calls row(destination, source, pixels) for every visible row of sprite i
// drawn unrotated at its centre.
template <class Row>
void VisibleRows(Images& images, int i, Row row)
{
    const int w = images.sprite.width, h = images.sprite.height;
    const int x = 80 + (i * 37) % 480 - w / 2, y = 70 + (i * 53) % 340 - h / 2;
    const int left = std::max(x, 0), right = std::min(x + w, 640);
    if (left >= right) return;
    for (int r = 0; r < h; ++r) {
        const int dy = y + r;
        if (dy < 0 || dy >= 480) continue;
        row(images.screen.pixels + dy * images.screen.store->pitch + 4 * left,
            images.sprite.pixels + r * images.sprite.store->pitch + 4 * (left - x), right - left);
    }
}

// Alpha 0 left out, 255 copied whole, others blended by a / 256.
void AlphaRow(uint8_t* d, const uint8_t* s, int n)
{
    for (int i = 0; i < n; ++i, d += 4, s += 4) {
        uint32_t t, p;
        std::memcpy(&t, s, 4);
        const uint32_t a = t >> 24;
        if (a == 0) continue;
        if (a == 255) {
            std::memcpy(d, &t, 4);
            continue;
        }
        std::memcpy(&p, d, 4);
        uint32_t out = p & 0xFF000000u;
        for (int ch = 0; ch < 24; ch += 8) {
            const int sc = (t >> ch) & 0xFF, dc = (p >> ch) & 0xFF;
            out |= static_cast<uint32_t>(dc + (((sc - dc) * static_cast<int>(a)) >> 8)) << ch;
        }
        std::memcpy(d, &out, 4);
    }
}

// The lower bound for the angle-0, scale-1 case: every sprite row copied
// whole, with no transparency and no bounds tests.
void BM_RowMemcpy(benchmark::State& state)
{
    const bool large = state.range(0) != 0;
    Images images(large ? 155 : 32, large ? 132 : 48);
    for (auto _ : state) {
        for (int i = 0; i < kSprites; ++i) {
            VisibleRows(images, i, [](uint8_t* d, const uint8_t* s, int n) { std::memcpy(d, s, 4 * size_t(n)); });
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_RowMemcpy)->ArgNames({"large"})->Arg(0)->Arg(1);

// The unrotated copy with the alpha rules, row by row over the visible
// part.
void BM_PlainAlphaLoop(benchmark::State& state)
{
    const bool large = state.range(0) != 0;
    Images images(large ? 155 : 32, large ? 132 : 48);
    for (auto _ : state) {
        for (int i = 0; i < kSprites; ++i) VisibleRows(images, i, AlphaRow);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_PlainAlphaLoop)->ArgNames({"large"})->Arg(0)->Arg(1);

}  // namespace
