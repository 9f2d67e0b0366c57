// Pixel conversion of 1024 x 1024 images between the screen formats, next to
// a memcpy of the destination's bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "image/KyImage.h"

namespace {

// Times the engine's pixel conversion of a whole 1024 x 1024 image between formats built from
// channel masks, using a random source so no pixel pattern favours one path. The memcpy benchmarks
// move the same pixel count at 2 or 4 bytes per pixel. Every benchmark reports pixels as items, so
// their rates compare directly.
constexpr int kSide = 1024;

KyLib::ColorFormatDesc Format(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    KyLib::ColorFormatDesc f;
    KyLib::MakeColorFormat(&f, bits, r, g, b, a);
    return f;
}

void Convert(benchmark::State& state, const KyLib::ColorFormatDesc& src, const KyLib::ColorFormatDesc& dst)
{
    // Rows are packed with no padding: the pitch passed below is kSide times the format's
    // bytesPerPixel, e.g. 4096 bytes for a 4-byte format and 2048 for a 2-byte one.
    std::vector<uint8_t> in(size_t{kSide} * kSide * src.bytesPerPixel), out(size_t{kSide} * kSide * dst.bytesPerPixel);
    // A fixed seed gives every run the same source bytes.
    std::mt19937 rng(1);
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    // The rectangle spans the full image, so each call converts all 1,048,576 pixels.
    const RECT rect{0, 0, kSide, kSide};
    for (auto _ : state) {
        KyLib::ConvertPixelsBetweenFormats(out.data(), kSide * dst.bytesPerPixel, &dst, in.data(),
                                           kSide * src.bytesPerPixel, &src, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0,
                                           0, 0, 0, 0, 0);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

const KyLib::ColorFormatDesc kR5G6B5 = Format(16, 0xF800, 0x07E0, 0x001F, 0);
const KyLib::ColorFormatDesc kX8R8G8B8 = Format(32, 0xFF0000, 0xFF00, 0xFF, 0);
// It has the same colour masks as kX8R8G8B8 plus an alpha mask, so only the alpha handling differs
// between these two sources.
const KyLib::ColorFormatDesc kA8R8G8B8 = Format(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
const KyLib::ColorFormatDesc kB8G8R8 = Format(24, 0xFF0000, 0xFF00, 0xFF, 0);

void BM_R5G6B5ToX8R8G8B8(benchmark::State& state) { Convert(state, kR5G6B5, kX8R8G8B8); }
void BM_X8R8G8B8ToR5G6B5(benchmark::State& state) { Convert(state, kX8R8G8B8, kR5G6B5); }
void BM_A8R8G8B8ToR5G6B5(benchmark::State& state) { Convert(state, kA8R8G8B8, kR5G6B5); }
// A decoded 24-bit image (the game's sprite sheets) into a 32-bit screen.
void BM_B8G8R8ToX8R8G8B8(benchmark::State& state) { Convert(state, kB8G8R8, kX8R8G8B8); }

void Memcpy(benchmark::State& state, int bytesPerPixel)
{
    std::vector<uint8_t> in(size_t{kSide} * kSide * bytesPerPixel, 1), out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
void BM_Memcpy2BytesPerPixel(benchmark::State& state) { Memcpy(state, 2); }
void BM_Memcpy4BytesPerPixel(benchmark::State& state) { Memcpy(state, 4); }

BENCHMARK(BM_R5G6B5ToX8R8G8B8);
BENCHMARK(BM_Memcpy4BytesPerPixel);
BENCHMARK(BM_X8R8G8B8ToR5G6B5);
BENCHMARK(BM_A8R8G8B8ToR5G6B5);
BENCHMARK(BM_B8G8R8ToX8R8G8B8);
BENCHMARK(BM_Memcpy2BytesPerPixel);

}  // namespace
