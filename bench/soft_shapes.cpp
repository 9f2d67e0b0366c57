// Filled boxes, lines and filled circles into a 640 x 480 32-bit software
// image in blend modes 0 (copy), 1 (alpha-blend, p = 128 and p = 77) and 2
// (add), each next to pixman doing the same work: solid fills of the same
// pixels with SRC, OVER with a colour of alpha p, and ADD.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <vector>

#include "soft/KyMemImg.h"
#include "soft/KySoftRender.h"
#include "soft/KySoftShape.h"

namespace {

using namespace KyLib;

constexpr int kW = 640, kH = 480;
constexpr uint32_t kColor = 0x00C08040;

struct Mode {
    int mode, p;
    pixman_op_t op;
};
const Mode kModes[] = {
    {0, 0, PIXMAN_OP_SRC}, {1, 128, PIXMAN_OP_OVER}, {1, 77, PIXMAN_OP_OVER}, {2, 255, PIXMAN_OP_ADD}};

// The engine's 640 x 480 image, state and tables.
struct Engine {
    MEMIMG image{};
    explicit Engine(const Mode& m)
    {
        SoftRenderTablesBuild();
        MemImgCreate(&image, kW, kH, 0, 1, 0, 0);
        MemImgFillRect(&image, nullptr, 0x00204060);
        const RECT clip{0, 0, kW, kH};
        SoftRenderClipRectSet(&clip);
        SoftRenderBlendSet(m.mode, m.p);
        SoftRenderBrightSet(0xFFFFFF);
    }
    ~Engine() { MemImgRelease(&image); }
};

// pixman's image of the same size, and the colour of a mode: opaque, or with
// alpha p (premultiplied, as pixman takes it), or the add mode's colour.
struct Pixman {
    std::vector<uint32_t> bits = std::vector<uint32_t>(size_t{kW} * kH, 0x00204060);
    pixman_image_t* image = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, bits.data(), kW * 4);
    pixman_color_t color{};
    explicit Pixman(const Mode& m)
    {
        const uint16_t a = m.mode == 1 ? static_cast<uint16_t>(m.p * 257) : 0xFFFF;
        auto channel = [&](int shift) { return static_cast<uint16_t>(((kColor >> shift) & 0xFF) * 257u * a / 0xFFFF); };
        color = {channel(16), channel(8), channel(0), a};
    }
    ~Pixman() { pixman_image_unref(image); }
};

// Horizontal spans of the shapes, as pixman boxes.
std::vector<pixman_box32_t> CircleRows(int cx, int cy, int r)
{
    std::vector<pixman_box32_t> boxes;
    // The rows of the midpoint circle, as the engine fills them.
    std::vector<int> half(size_t(r) + 1, -1);
    int x = 0, y = r, w = 3 - 2 * r;
    while (y >= x) {
        half[x] = std::max(half[x], y);
        half[y] = std::max(half[y], x);
        if (w < 0) w += 4 * x + 6;
        else w += 4 * (x - y) + 10, --y;
        ++x;
    }
    for (int dy = -r; dy <= r; ++dy) {
        const int h = half[std::abs(dy)];
        boxes.push_back({cx - h, cy + dy, cx + h + 1, cy + dy + 1});
    }
    return boxes;
}

void BoxKy(benchmark::State& state, const Mode& m)
{
    Engine e(m);
    const RECT all{0, 0, kW, kH};
    for (auto _ : state) {
        SoftShapeBoxFill(&e.image, &all, kColor);
        benchmark::DoNotOptimize(e.image.pixels);
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
void BoxPixman(benchmark::State& state, const Mode& m)
{
    Pixman px(m);
    const pixman_box32_t all{0, 0, kW, kH};
    for (auto _ : state) {
        pixman_image_fill_boxes(m.op, px.image, &px.color, 1, &all);
        benchmark::DoNotOptimize(px.bits.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

// 480 full-width lines, one per row (one pixel tall boxes for pixman), and
// 480 vertical ones.
void LinesKy(benchmark::State& state, const Mode& m, bool vertical)
{
    Engine e(m);
    for (auto _ : state) {
        for (int i = 0; i < 480; ++i) {
            if (vertical) SoftShapeLine(&e.image, i, 0, i, kH, kColor);
            else SoftShapeLine(&e.image, 0, i, kW, i, kColor);
        }
        benchmark::DoNotOptimize(e.image.pixels);
    }
    state.SetItemsProcessed(state.iterations() * 480 * (vertical ? kH : kW));
}
void LinesPixman(benchmark::State& state, const Mode& m, bool vertical)
{
    Pixman px(m);
    std::vector<pixman_box32_t> boxes;
    for (int i = 0; i < 480; ++i)
        boxes.push_back(vertical ? pixman_box32_t{i, 0, i + 1, kH} : pixman_box32_t{0, i, kW, i + 1});
    for (auto _ : state) {
        for (const pixman_box32_t& b : boxes) pixman_image_fill_boxes(m.op, px.image, &px.color, 1, &b);
        benchmark::DoNotOptimize(px.bits.data());
    }
    state.SetItemsProcessed(state.iterations() * 480 * (vertical ? kH : kW));
}
// Diagonal lines have no counterpart in pixman.
void DiagonalLinesKy(benchmark::State& state, const Mode& m)
{
    Engine e(m);
    for (auto _ : state) {
        for (int i = 0; i < 480; ++i) SoftShapeLine(&e.image, 0, i, kW, (i * 7) % kH, kColor);
        benchmark::DoNotOptimize(e.image.pixels);
    }
    state.SetItemsProcessed(state.iterations() * 480 * kW);
}

// Filled circles of radius 200 and 20 (the small ones 20 at a time).
void CircleKy(benchmark::State& state, const Mode& m, int r)
{
    Engine e(m);
    const int count = r >= 100 ? 1 : 20;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) SoftShapeCircle(&e.image, 320 - 200 + 20 * i, 240, r, kColor, 1);
        benchmark::DoNotOptimize(e.image.pixels);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
void CirclePixman(benchmark::State& state, const Mode& m, int r)
{
    Pixman px(m);
    const int count = r >= 100 ? 1 : 20;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            const auto boxes = CircleRows(320 - 200 + 20 * i, 240, r);
            pixman_image_fill_boxes(m.op, px.image, &px.color, static_cast<int>(boxes.size()), boxes.data());
        }
        benchmark::DoNotOptimize(px.bits.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

const char* ModeName(const Mode& m)
{
    if (m.mode == 0) return "copy";
    if (m.mode == 2) return "add";
    return m.p == 128 ? "alpha128" : "alpha77";
}

void Register()
{
    for (const Mode& m : kModes) {
        const std::string n = ModeName(m);
        benchmark::RegisterBenchmark(("Box/" + n + "/ky").c_str(), BoxKy, m);
        benchmark::RegisterBenchmark(("Box/" + n + "/pixman").c_str(), BoxPixman, m);
        benchmark::RegisterBenchmark(("HLines/" + n + "/ky").c_str(), LinesKy, m, false);
        benchmark::RegisterBenchmark(("HLines/" + n + "/pixman").c_str(), LinesPixman, m, false);
        benchmark::RegisterBenchmark(("VLines/" + n + "/ky").c_str(), LinesKy, m, true);
        benchmark::RegisterBenchmark(("VLines/" + n + "/pixman").c_str(), LinesPixman, m, true);
        benchmark::RegisterBenchmark(("DLines/" + n + "/ky").c_str(), DiagonalLinesKy, m);
        for (int r : {200, 20}) {
            const std::string c = "Circle" + std::to_string(r) + "/" + n;
            benchmark::RegisterBenchmark((c + "/ky").c_str(), CircleKy, m, r);
            benchmark::RegisterBenchmark((c + "/pixman").c_str(), CirclePixman, m, r);
        }
    }
}
const int kRegistered = (Register(), 0);

}  // namespace
