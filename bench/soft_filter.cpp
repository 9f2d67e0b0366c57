// Graph filters on a 640 x 480 32-bit image: the Gaussian blur of kernel
// widths 8, 16 and 32 and the HSB filter.
//   Engine/<w>        the engine's blur kernel over work images
//   EngineGraph/<w>   the whole filter call from one 32-bit graph into another
//                     (work images in and out of the graphs included)
//   Plain/<w>         a plain separable reference in this file: the same
//                     integer kernel as one tap array, two passes, the edge
//                     clamped per tap
//   Pixman/<w>        pixman's separable-convolution filter with the same
//                     taps (edges padded)
//   Hsb, EngineGraphHsb  the HSB filter over work images and on a graph
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "filter/KyGraphFilter.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "image/KyFilterKernel.h"
#include "soft/KySoftRender.h"

namespace {

using namespace KyLib;

constexpr int kWidth = 640, kHeight = 480;

struct Images {
    BaseImage src{}, tmp{}, dst{};
    Images()
    {
        BaseImageCreateArgb8(kWidth, kHeight, &src);
        BaseImageCreateArgb8(kWidth, kHeight, &tmp);
        BaseImageCreateArgb8(kWidth, kHeight, &dst);
        std::mt19937 rng(1);
        auto* p = static_cast<uint8_t*>(src.pixels);
        for (int i = 0; i < kWidth * kHeight * 4; ++i) p[i] = static_cast<uint8_t>(rng());
    }
    ~Images()
    {
        BaseImageRelease(&src);
        BaseImageRelease(&tmp);
        BaseImageRelease(&dst);
    }
};

Images& Shared()
{
    static Images images;
    return images;
}

// The engine's kernel as one array of 2 x reach + 1 taps in 1/131072: the
// centre 2 x iw[0], and iw[k] at the distances 2k - 1 and 2k.
std::vector<int32_t> Taps(int kernelWidth, float strength)
{
    const GaussKernelCacheRecord* k = GaussKernelUpdate(kernelWidth, strength);
    const int n = kernelWidth / 2, reach = 2 * (n - 1);
    std::vector<int32_t> taps(2 * reach + 1);
    taps[reach] = 2 * static_cast<int32_t>(k->weights[0] * 65536.0f);
    for (int j = 1; j < n; ++j) {
        const int32_t w = static_cast<int32_t>(k->weights[j] * 65536.0f);
        taps[reach - 2 * j + 1] = taps[reach - 2 * j] = taps[reach + 2 * j - 1] = taps[reach + 2 * j] = w;
    }
    return taps;
}

void PlainPass(const uint8_t* in, uint8_t* out, const std::vector<int32_t>& taps, bool vertical)
{
    const int reach = static_cast<int>(taps.size() / 2);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 4; ++c) {
                int32_t acc = 0;
                for (int d = -reach; d <= reach; ++d) {
                    const int sx = vertical ? x : std::clamp(x + d, 0, kWidth - 1);
                    const int sy = vertical ? std::clamp(y + d, 0, kHeight - 1) : y;
                    acc += taps[d + reach] * in[(sy * kWidth + sx) * 4 + c];
                }
                out[(y * kWidth + x) * 4 + c] = static_cast<uint8_t>(acc >> 17);
            }
}

void Engine(benchmark::State& state)
{
    Images& im = Shared();
    const GaussKernelCacheRecord* kernel = GaussKernelUpdate(static_cast<int>(state.range(0)), 4.0f);
    for (auto _ : state) {
        FilterGaussKernel(&im.src, &im.tmp, &im.dst, kernel);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void Plain(benchmark::State& state)
{
    Images& im = Shared();
    const std::vector<int32_t> taps = Taps(static_cast<int>(state.range(0)), 4.0f);
    for (auto _ : state) {
        PlainPass(static_cast<const uint8_t*>(im.src.pixels), static_cast<uint8_t*>(im.tmp.pixels), taps, false);
        PlainPass(static_cast<const uint8_t*>(im.tmp.pixels), static_cast<uint8_t*>(im.dst.pixels), taps, true);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void Pixman(benchmark::State& state)
{
    Images& im = Shared();
    const std::vector<int32_t> taps = Taps(static_cast<int>(state.range(0)), 4.0f);
    const int size = static_cast<int>(taps.size());
    // Width, height, no phases, then the horizontal and vertical taps in
    // 16.16 fixed point (each the square root of the 2D weight's share).
    std::vector<pixman_fixed_t> params;
    params.push_back(pixman_int_to_fixed(size));
    params.push_back(pixman_int_to_fixed(size));
    params.push_back(pixman_int_to_fixed(0));
    params.push_back(pixman_int_to_fixed(0));
    for (int pass = 0; pass < 2; ++pass)
        for (int32_t t : taps) params.push_back(static_cast<pixman_fixed_t>(t >> 1));
    pixman_image_t* src =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, static_cast<uint32_t*>(im.src.pixels), im.src.pitch);
    pixman_image_t* dst =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, static_cast<uint32_t*>(im.dst.pixels), im.dst.pitch);
    pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params.data(), static_cast<int>(params.size()));
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void Hsb(benchmark::State& state)
{
    Images& im = Shared();
    for (auto _ : state) {
        FilterHsbKernel(&im.src, &im.dst, 0, 0.1f, 0.3f, 0.2f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The graphics core on the software renderer, with one 32-bit graph.
struct Graphics {
    int graph = -1, target = -1;
    Graphics()
    {
        SetScreenMode(kWidth, kHeight, 32, 0);
        SoftRenderDefaultFormatSet(1);
        if (StartGraphicsSystem() != 0) return;
        GraphCreateSettings settings;
        InitGraphCreateSettings(&settings, 32, 1, 0);
        graph = CreateBlankGraph(&settings, kWidth, kHeight, 0, 0, 0, 0, nullptr);
        const RECT whole{0, 0, kWidth, kHeight};
        TransferImageToGraphCore(&whole, 0, 0, graph, &Shared().src, nullptr, 0, 0, 0, nullptr);
        target = CreateBlankGraph(&settings, kWidth, kHeight, 0, 0, 0, 0, nullptr);
    }
};

Graphics& SharedGraphics()
{
    static Graphics graphics;
    return graphics;
}

void EngineGraph(benchmark::State& state)
{
    const int graph = SharedGraphics().graph, target = SharedGraphics().target;
    if (graph < 0 || target < 0) {
        state.SkipWithError("no graphics");
        return;
    }
    for (auto _ : state)
        FilterRunCore(0, graph, -1, target, 0, FilterGauss, 0, 0, kWidth, kHeight, 0, 0, 0, 0, 0,
                      static_cast<int>(state.range(0)), 400);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void EngineGraphHsb(benchmark::State& state)
{
    const int graph = SharedGraphics().graph, target = SharedGraphics().target;
    if (graph < 0 || target < 0) {
        state.SkipWithError("no graphics");
        return;
    }
    for (auto _ : state)
        FilterRunCore(0, graph, -1, target, 0, FilterHsb, 0, 0, kWidth, kHeight, 0, 0, 0, 0, 0, 0, 36, 76, 51);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

BENCHMARK(Engine)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(Plain)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(Pixman)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(EngineGraph)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(Hsb)->Unit(benchmark::kMillisecond);
BENCHMARK(EngineGraphHsb)->Unit(benchmark::kMillisecond);

}  // namespace
