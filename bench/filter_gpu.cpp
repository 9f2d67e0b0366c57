// Graph filters on a 640 x 480 32-bit graph with the engine started on
// Direct3D 11 (the stand-in over Mesa's GL, SDL's offscreen video driver):
//   Shaders/<w>, ShadersHsb  the filter call drawn by the back end's pixel
//                            shaders
//   Cpu/<w>, CpuHsb          the same call on the CPU path (work images read
//                            from and written into the same textures)
// Gauss of kernel widths 8, 16 and 32, and the HSB filter. Each iteration
// ends with a one-pixel read of the destination, so that the GPU's work is
// finished inside it; the CPU time counts every thread of the process (GL
// drivers work on threads of their own).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "base/KySystemDll.h"
#include "d3d11draw/KyD3D11Backend.h"
#include "filter/KyGraphFilter.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "soft/KySoftRender.h"
#include "system/KySystem.h"
#include "win/kyplatform.h"
#include "window/KyWindow.h"

namespace {

using namespace KyLib;

constexpr int kWidth = 640, kHeight = 480;

struct Engine {
    int source = -1, target = -1;
    Engine()
    {
        setenv("SDL_VIDEODRIVER", std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "offscreen", 1);
        const auto locks = std::filesystem::temp_directory_path() / "ky-bench-filter-locks";
        std::filesystem::create_directories(locks);
        KyPlatform::SetWindowLockFolder(locks.c_str());
        EngineHooksInstall();
        D3D11BackendInstall();
        D3D11BackendOfferForSelection(true);
        SystemDllBind();
        SetScreenMode(kWidth, kHeight, 32, 0);
        SoftRenderDefaultFormatSet(1);
        if (WindowSystemStartUp() != 0) return;
        MainWindowState.active = 1;
        if (StartGraphicsSystem() != 0 || GraphicsApiType != kGfxBackendDirect3D11) return;
        GraphCreateSettings settings;
        InitGraphCreateSettings(&settings, 32, 1, 0);
        source = CreateBlankGraph(&settings, kWidth, kHeight, 0, 0, 0, 0, nullptr);
        InitTextureCreateSettings(&settings, 32, 1);
        target = CreateBlankGraph(&settings, kWidth, kHeight, 0, 0, 0, 0, nullptr);
        BaseImage image{};
        BaseImageCreateArgb8(kWidth, kHeight, &image);
        std::mt19937 rng(1);
        auto* p = static_cast<uint8_t*>(image.pixels);
        for (int i = 0; i < kWidth * kHeight * 4; ++i) p[i] = static_cast<uint8_t>(rng());
        const RECT whole{0, 0, kWidth, kHeight};
        TransferImageToGraphCore(&whole, 0, 0, source, &image, nullptr, 0, 0, 0, nullptr);
        BaseImageRelease(&image);
    }
};

Engine& TheEngine()
{
    static Engine* engine = new Engine();
    return *engine;
}

// One pixel of the destination read back: the filter's draws are done.
void Finish(int graph)
{
    BaseImage pixel{};
    const RECT one{0, 0, 1, 1};
    if (GraphAreaToBaseImage(graph, &pixel, &one) == 0) BaseImageRelease(&pixel);
}

template <class Call>
void Run(benchmark::State& state, bool shaders, Call&& call)
{
    Engine& e = TheEngine();
    if (e.source < 0 || e.target < 0) {
        state.SkipWithError("no Direct3D 11 over GL");
        return;
    }
    GraphicsState.programmableShaders = shaders ? 1 : 0;
    // The first call makes the shaders and work targets.
    call(e);
    Finish(e.target);
    for (auto _ : state) {
        call(e);
        Finish(e.target);
    }
    GraphicsState.programmableShaders = 1;
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void Gauss(benchmark::State& state, bool shaders)
{
    const int width = static_cast<int>(state.range(0));
    Run(state, shaders, [width](Engine& e) {
        FilterRunCore(0, e.source, -1, e.target, 0, FilterGauss, 0, 0, kWidth, kHeight, 0, 0, 0, 0, 0, width, 400);
    });
}

void Hsb(benchmark::State& state, bool shaders)
{
    Run(state, shaders, [](Engine& e) {
        FilterRunCore(0, e.source, -1, e.target, 0, FilterHsb, 0, 0, kWidth, kHeight, 0, 0, 0, 0, 0, 0, 36, 76, 51);
    });
}

void Shaders(benchmark::State& state) { Gauss(state, true); }
void Cpu(benchmark::State& state) { Gauss(state, false); }
void ShadersHsb(benchmark::State& state) { Hsb(state, true); }
void CpuHsb(benchmark::State& state) { Hsb(state, false); }

BENCHMARK(Shaders)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(Cpu)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(ShadersHsb)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(CpuHsb)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
