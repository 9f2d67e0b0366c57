// 10,000 random triangles of about 32 x 32 pixels into a 640 x 480 32-bit
// software image, flat and textured, next to pixman drawing the same
// triangles in the same run through an aliased (a1) triangle mask, one call
// per triangle as the engine makes one call per triangle:
//   Flat/copy      engine mode 0           pixman OVER of an opaque colour
//   Flat/alpha128  engine mode 1, p = 128  pixman OVER of the colour with
//                                          alpha 128
//   Tex/copy       engine mode 0           pixman OVER of the opaque 64 x 64
//                                          source, its affine transform
//                                          mapping the triangle's pixels onto
//                                          the same texels, nearest texel
//   Tex/alpha128   engine mode 1, p = 128  the same from a copy of the source
//                                          with alpha 128
// (pixman's SRC through a triangle mask would clear the whole destination
// outside the triangle, so both peers go through OVER.) Items per second are
// triangles per second.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <random>
#include <string>
#include <vector>

#include "soft/KyMemImg.h"
#include "soft/KySoftRender.h"
#include "soft/KySoftRenderBlit.h"

namespace {

using namespace KyLib;

constexpr int kW = 640, kH = 480, kTex = 64, kCount = 10000;
constexpr uint32_t kColor = 0x00C08040;

// Each triangle's corners lie within 16 pixels of a centre that keeps them
// inside the image; its source positions anywhere in the 64 x 64 source.
std::vector<SoftVertex> Triangles()
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> cx(16, kW - 17), cy(16, kH - 17), off(-16, 16), tex(0, kTex);
    std::vector<SoftVertex> v;
    v.reserve(3 * kCount);
    for (int i = 0; i < kCount; ++i) {
        const int x = cx(rng), y = cy(rng);
        for (int k = 0; k < 3; ++k) v.push_back({x + off(rng), y + off(rng), tex(rng), tex(rng)});
    }
    return v;
}

// The engine: destination and source images over buffers the pixman images
// share, so that both draw the same pixels from the same texels.
struct Scene {
    MEMIMG screen{}, source{};
    std::vector<SoftVertex> triangles = Triangles();
    pixman_image_t* pxScreen = nullptr;
    pixman_image_t* pxSource = nullptr;

    Scene(int mode, int p)
    {
        SoftRenderTablesBuild();
        MemImgCreate(&screen, kW, kH, 0, kMemImgFormat32, 0, 0);
        MemImgCreate(&source, kTex, kTex, 0, kMemImgFormat32, 0, 0);
        MemImgFillRect(&screen, nullptr, 0x00204060);
        std::mt19937 rng(3);
        for (int y = 0; y < kTex; ++y)
            for (int x = 0; x < kTex; ++x)
                reinterpret_cast<uint32_t*>(source.pixels + y * source.store->pitch)[x] = rng() & 0x00FFFFFFu;
        const RECT clip{0, 0, kW, kH};
        SoftRenderClipRectSet(&clip);
        SoftRenderBlendSet(mode, p);
        SoftRenderBrightSet(0xFFFFFF);
        pxScreen = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, reinterpret_cast<uint32_t*>(screen.pixels),
                                            screen.store->pitch);
        pxSource = pixman_image_create_bits(PIXMAN_x8r8g8b8, kTex, kTex, reinterpret_cast<uint32_t*>(source.pixels),
                                            source.store->pitch);
        pixman_image_set_filter(pxSource, PIXMAN_FILTER_NEAREST, nullptr, 0);
    }
    ~Scene()
    {
        pixman_image_unref(pxSource);
        pixman_image_unref(pxScreen);
        MemImgRelease(&source);
        MemImgRelease(&screen);
    }
};

void FlatKy(benchmark::State& state, int mode, int p)
{
    Scene s(mode, p);
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) SoftBlitTriangle(&s.screen, nullptr, &s.triangles[3 * i], 0, nullptr, kColor);
        benchmark::DoNotOptimize(s.screen.pixels);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void TexturedKy(benchmark::State& state, int mode, int p)
{
    Scene s(mode, p);
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) SoftBlitTriangle(&s.screen, &s.source, &s.triangles[3 * i], 0, nullptr, 0);
        benchmark::DoNotOptimize(s.screen.pixels);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// The triangle at pixel centres, in pixman's 16.16.
pixman_triangle_t PixmanTriangle(const SoftVertex* v)
{
    auto point = [](const SoftVertex& c) {
        return pixman_point_fixed_t{pixman_double_to_fixed(c.x + 0.5), pixman_double_to_fixed(c.y + 0.5)};
    };
    return {point(v[0]), point(v[1]), point(v[2])};
}

// The destination-to-source transform of one triangle, or false when it has
// no area.
bool SourceTransform(const SoftVertex* v, pixman_transform_t* out)
{
    const double x1 = v[1].x - v[0].x, y1 = v[1].y - v[0].y, x2 = v[2].x - v[0].x, y2 = v[2].y - v[0].y;
    const double det = x1 * y2 - x2 * y1;
    if (det == 0) return false;
    const double u1 = v[1].u - v[0].u, w1 = v[1].v - v[0].v, u2 = v[2].u - v[0].u, w2 = v[2].v - v[0].v;
    pixman_f_transform_t f{};
    f.m[0][0] = (u1 * y2 - u2 * y1) / det;
    f.m[0][1] = (u2 * x1 - u1 * x2) / det;
    f.m[1][0] = (w1 * y2 - w2 * y1) / det;
    f.m[1][1] = (w2 * x1 - w1 * x2) / det;
    f.m[0][2] = v[0].u - f.m[0][0] * (v[0].x + 0.5) - f.m[0][1] * (v[0].y + 0.5);
    f.m[1][2] = v[0].v - f.m[1][0] * (v[0].x + 0.5) - f.m[1][1] * (v[0].y + 0.5);
    f.m[2][2] = 1;
    return pixman_transform_from_pixman_f_transform(out, &f);
}

void FlatPixman(benchmark::State& state, int mode, int p)
{
    Scene s(mode, p);
    const uint16_t a = mode == 1 ? static_cast<uint16_t>(p * 257) : 0xFFFF;
    auto channel = [&](int shift) { return static_cast<uint16_t>(((kColor >> shift) & 0xFF) * 257u * a / 0xFFFF); };
    const pixman_color_t color{channel(16), channel(8), channel(0), a};
    pixman_image_t* solid = pixman_image_create_solid_fill(&color);
    std::vector<pixman_triangle_t> tris;
    for (int i = 0; i < kCount; ++i) tris.push_back(PixmanTriangle(&s.triangles[3 * i]));
    for (auto _ : state) {
        for (const pixman_triangle_t& t : tris)
            pixman_composite_triangles(PIXMAN_OP_OVER, solid, s.pxScreen, PIXMAN_a1, 0, 0, 0, 0, 1, &t);
        benchmark::DoNotOptimize(s.screen.pixels);
    }
    pixman_image_unref(solid);
    state.SetItemsProcessed(state.iterations() * kCount);
}

void TexturedPixman(benchmark::State& state, int mode, int p)
{
    Scene s(mode, p);
    std::vector<pixman_triangle_t> tris;
    std::vector<pixman_transform_t> transforms;
    for (int i = 0; i < kCount; ++i) {
        pixman_transform_t t;
        if (!SourceTransform(&s.triangles[3 * i], &t)) continue;
        tris.push_back(PixmanTriangle(&s.triangles[3 * i]));
        transforms.push_back(t);
    }
    // Mode 1: the same texels with alpha p, premultiplied.
    std::vector<uint32_t> faded(size_t{kTex} * kTex);
    for (int y = 0; y < kTex; ++y) {
        for (int x = 0; x < kTex; ++x) {
            const uint32_t t = reinterpret_cast<const uint32_t*>(s.source.pixels + y * s.source.store->pitch)[x];
            uint32_t out = static_cast<uint32_t>(p) << 24;
            for (int shift : {0, 8, 16}) out |= (((t >> shift) & 0xFF) * static_cast<uint32_t>(p) / 255) << shift;
            faded[size_t(y) * kTex + x] = out;
        }
    }
    pixman_image_t* source = s.pxSource;
    if (mode == 1) {
        source = pixman_image_create_bits(PIXMAN_a8r8g8b8, kTex, kTex, faded.data(), kTex * 4);
        pixman_image_set_filter(source, PIXMAN_FILTER_NEAREST, nullptr, 0);
    }
    for (auto _ : state) {
        for (size_t i = 0; i < tris.size(); ++i) {
            pixman_image_set_transform(source, &transforms[i]);
            pixman_composite_triangles(PIXMAN_OP_OVER, source, s.pxScreen, PIXMAN_a1, 0, 0, 0, 0, 1, &tris[i]);
        }
        benchmark::DoNotOptimize(s.screen.pixels);
    }
    if (source != s.pxSource) pixman_image_unref(source);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tris.size()));
}

void Register()
{
    struct Case {
        const char* name;
        int mode, p;
    };
    for (const Case& c : {Case{"copy", 0, 0}, Case{"alpha128", 1, 128}}) {
        const std::string n = c.name;
        benchmark::RegisterBenchmark(("Flat/" + n + "/ky").c_str(), FlatKy, c.mode, c.p);
        benchmark::RegisterBenchmark(("Flat/" + n + "/pixman").c_str(), FlatPixman, c.mode, c.p);
        benchmark::RegisterBenchmark(("Tex/" + n + "/ky").c_str(), TexturedKy, c.mode, c.p);
        benchmark::RegisterBenchmark(("Tex/" + n + "/pixman").c_str(), TexturedPixman, c.mode, c.p);
    }
}
const int kRegistered = (Register(), 0);

}  // namespace
