// The cost of the mask screen on the software renderer into a 640 x 480
// 16-bit screen: a whole-screen fill and a 32 x 32 sprite, each drawn
// straight and through a mask pass (a checkerboard mask of 8 x 8 cells).
#include <benchmark/benchmark.h>

#include <cstring>

#include "base/KyScreenColor.h"
#include "graphics/KyGraphics.h"
#include "image/KyBaseImage.h"
#include "window/KyWindow.h"

namespace {

using namespace KyLib;

struct Engine {
    int sprite = -1;
    // No window: nothing is presented.
    Engine()
    {
        MainWindowState.windowMode = 1;
        MainWindowState.active = 1;
        SetScreenMode(640, 480, 16, 0);
        StartGraphicsSystem();
        SelectDrawTarget(-2);
        BaseImage image{};
        BaseImageCreateXrgb8(32, 32, &image);
        std::memset(image.pixels, 0x5A, static_cast<size_t>(image.pitch) * 32);
        sprite = CreateGraphFromImages(&image, nullptr, 1, nullptr);
        BaseImageRelease(&image);
        MaskState.screenPresent = 1;
        BuildMaskScreen(1, 640, 480);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) MaskState.data[y * MaskState.pitch + x] = ((x >> 3) ^ (y >> 3)) & 1;
    }
    ~Engine() { ShutdownGraphicsSystem(); }
};

Engine& TheEngine()
{
    static Engine engine;
    return engine;
}

void Masked(benchmark::State& state, bool on)
{
    EnableMaskScreen(on ? 1 : 0);
    state.counters["masked"] = MaskInEffect();
}

void BM_FillScreen(benchmark::State& state)
{
    TheEngine();
    Masked(state, state.range(0) != 0);
    const uint32_t colour = MakeScreenColor(200, 100, 50);
    for (auto _ : state) DrawFilledRect(0, 0, 640, 480, colour);
    EnableMaskScreen(0);
}
BENCHMARK(BM_FillScreen)->Arg(0)->Arg(1);

void BM_Sprite32(benchmark::State& state)
{
    Engine& engine = TheEngine();
    Masked(state, state.range(0) != 0);
    int i = 0;
    for (auto _ : state) {
        DrawGraphAt(i % 600, (i / 600 * 7) % 440, engine.sprite, 1);
        i += 13;
    }
    EnableMaskScreen(0);
}
BENCHMARK(BM_Sprite32)->Arg(0)->Arg(1);

}  // namespace
