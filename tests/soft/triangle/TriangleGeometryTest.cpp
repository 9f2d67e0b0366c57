// Which pixels a triangle covers and which texel each one takes: the right
// triangle in every vertex order, moves across row and column 0, clipping
// of far-away vertices, degenerate and oversized triangles, the diagonal two
// triangles share, exact texture mapping, refused images and the software
// paths that reach the blitter. Every destination has a guard border.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "KyTestSupport.h"
#include "TriangleTestSupport.h"
#include "soft/KySoftRenderPaths.h"

using namespace KyLib;
using KernelRef::Source;
using KernelTest::CoordTexel;
using KySoftTest::GuardedImage;
using KySoftTest::ReadPixel;
using KySoftTest::ScopedMemImg;
using TriangleTest::Corners;
using TriangleTest::Draw;

namespace {

uint32_t FillColor(int format) { return format == 1 ? 0x12345678u : 0x5A5Au; }

// Every pixel of the view is `expected(x, y)`, or what it was where that
// gives nothing; the guard border is intact.
template <class Expected>
void ExpectPixels(GuardedImage& dest, const std::vector<uint32_t>& before, Expected expected)
{
    const int w = dest.view().width;
    for (int y = 0; y < dest.view().height; ++y) {
        for (int x = 0; x < w; ++x) {
            const int64_t want = expected(x, y);
            ASSERT_EQ(ReadPixel(dest.view(), x, y), want < 0 ? before[y * w + x] : static_cast<uint32_t>(want))
                << "pixel " << x << "," << y;
        }
    }
    EXPECT_TRUE(dest.Intact());
}

void ExpectUnchanged(GuardedImage& dest, const std::vector<uint32_t>& before)
{
    EXPECT_EQ(dest.Pixels(), before);
    EXPECT_TRUE(dest.Intact());
}

TEST(TriangleGeometry, RightTriangleCoversItsSixtyFivePixelsInEveryOrder)
{
    KernelTest::ScopedSoftState state;
    for (int format : {0, 1}) {
        const Corners base = TriangleTest::RightTriangle(2, 1);
        int order[3] = {0, 1, 2};
        do {
            GuardedImage dest(14, 13, format);
            const auto before = dest.Pixels();
            Draw(dest, nullptr, {base[order[0]], base[order[1]], base[order[2]]}, 0, nullptr, FillColor(format));
            int drawn = 0;
            ExpectPixels(dest, before, [&](int x, int y) -> int64_t {
                if (!TriangleTest::InRightTriangle(x, y, 2, 1)) return -1;
                ++drawn;
                return FillColor(format);
            });
            EXPECT_EQ(drawn, 65) << "order " << order[0] << order[1] << order[2];
        } while (std::next_permutation(order, order + 3));
    }
}

// Flat and textured: the covered pixels and their texels move with the
// vertices, also across row and column 0, and the clip (here the view)
// alone decides what is drawn.
TEST(TriangleGeometry, MovesExactlyWithItsVerticesAcrossZero)
{
    KernelTest::ScopedSoftState state;
    for (int format : {0, 1}) {
        ScopedMemImg source;
        KernelTest::CreateCoordSource(source, format, 10, 10);
        for (auto [dx, dy] :
             {std::pair{0, 0}, std::pair{-3, -5}, std::pair{-9, 2}, std::pair{4, -9}, std::pair{6, 5}}) {
            for (bool textured : {false, true}) {
                GuardedImage dest(12, 11, format);
                const auto before = dest.Pixels();
                Draw(dest, textured ? source.get() : nullptr, TriangleTest::RightTriangle(dx, dy), 0, nullptr,
                     FillColor(format));
                ExpectPixels(dest, before, [&, dx = dx, dy = dy](int x, int y) -> int64_t {
                    if (!TriangleTest::InRightTriangle(x, y, dx, dy)) return -1;
                    if (!textured) return FillColor(format);
                    // The texel of column 10 lies outside the source.
                    return x - dx < 10 ? int64_t{CoordTexel(format, x - dx, y - dy)} : -1;
                });
            }
        }
    }
}

TEST(TriangleGeometry, FarVerticesAreClippedToTheClipAndTheView)
{
    KernelTest::ScopedSoftState state;
    // Covers the whole view; the vertices are thousands of pixels away but
    // within 8192 of each other.
    const Corners huge{{{-5000, -3000, 0, 0}, {3000, -100, 4, 0}, {-100, 5000, 0, 4}}};
    const Corners outside{{{-500, 3, 0, 0}, {-100, 3, 4, 0}, {-300, 40, 0, 4}}};
    for (int format : {0, 1}) {
        ScopedMemImg source;
        KernelTest::CreateCoordSource(source, format, 4, 4);
        for (bool textured : {false, true}) {
            const MEMIMG* src = textured ? source.get() : nullptr;
            // The clip of the state reaches far beyond the view: the view
            // bounds the writes.
            GuardedImage dest(20, 16, format);
            auto before = dest.Pixels();
            Draw(dest, src, huge, 0, nullptr, FillColor(format));
            if (!textured) ExpectPixels(dest, before, [&](int, int) -> int64_t { return FillColor(format); });
            EXPECT_TRUE(dest.Intact());

            // A clip inside the view: nothing outside it changes.
            dest.Randomize(7);
            before = dest.Pixels();
            state.Clip({3, 2, 11, 9});
            Draw(dest, src, huge, 0, nullptr, FillColor(format));
            int changed = 0;
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 20; ++x) {
                    const bool inClip = x >= 3 && x < 11 && y >= 2 && y < 9;
                    if (ReadPixel(dest.view(), x, y) != before[y * 20 + x]) {
                        EXPECT_TRUE(inClip) << x << "," << y;
                        ++changed;
                    }
                }
            }
            if (!textured) {
                EXPECT_EQ(changed, 8 * 7);
            }
            EXPECT_TRUE(dest.Intact());
            state.Clip({0, 0, 32767, 32767});

            // Wholly outside the view: nothing.
            before = dest.Pixels();
            Draw(dest, src, outside, 0, nullptr, FillColor(format));
            ExpectUnchanged(dest, before);
        }
    }
}

TEST(TriangleGeometry, TrianglesOfNoAreaDrawNothing)
{
    KernelTest::ScopedSoftState state;
    const Corners cases[] = {
        {{{0, 3, 0, 0}, {5, 3, 4, 0}, {9, 3, 0, 4}}},  // one row
        {{{4, 0, 0, 0}, {4, 5, 4, 0}, {4, 9, 0, 4}}},  // one column
        {{{0, 0, 0, 0}, {3, 3, 4, 0}, {8, 8, 0, 4}}},  // slanted line
        {{{2, 2, 0, 0}, {2, 2, 4, 0}, {7, 9, 0, 4}}},  // two equal vertices
        {{{5, 5, 0, 0}, {5, 5, 4, 0}, {5, 5, 0, 4}}},  // one point
    };
    for (int format : {0, 1}) {
        ScopedMemImg source;
        KernelTest::CreateCoordSource(source, format, 4, 4);
        for (const Corners& c : cases) {
            for (const MEMIMG* src : {static_cast<const MEMIMG*>(nullptr), static_cast<const MEMIMG*>(source.get())}) {
                GuardedImage dest(12, 12, format);
                const auto before = dest.Pixels();
                Draw(dest, src, c, 0, nullptr, FillColor(format));
                ExpectUnchanged(dest, before);
            }
        }
    }
}

// Vertices or source positions whose 14.18 forms would not fit, and
// triangles 8192 or more pixels tall, wide or across their source
// positions, draw nothing and return at once (a tall one would otherwise
// walk about 2^32 rows).
TEST(TriangleGeometry, CoordinatesBeyondTheFixedPointRangeDrawNothingPromptly)
{
    KernelTest::ScopedSoftState state;
    const Corners refused[] = {
        {{{0, -5000, 0, 0}, {100, 5000, 4, 0}, {-50, 0, 0, 4}}},  // rows 10000 apart
        {{{-5000, 0, 0, 0}, {5000, 10, 4, 0}, {0, 20, 0, 4}}},    // columns 10000 apart
        {{{8192, 0, 0, 0}, {10, 0, 4, 0}, {0, 10, 0, 4}}},        // x beyond 8191
        {{{0, -8193, 0, 0}, {10, 0, 4, 0}, {0, 10, 0, 4}}},       // y below -8192
        {{{0, 0, 9000, 0}, {10, 0, 4, 0}, {0, 10, 0, 4}}},        // u beyond 8191
        {{{0, 0, 0, INT32_MIN}, {10, 0, 4, 0}, {0, 10, 0, 4}}},   // v far below
        {{{0, 0, -5000, 0}, {10, 0, 5000, 0}, {0, 10, 0, 4}}},    // source positions 10000 apart
    };
    for (int format : {0, 1}) {
        ScopedMemImg source;
        KernelTest::CreateCoordSource(source, format, 4, 4);
        const double start = KyTest::ThreadCpuSeconds();
        for (size_t i = 0; i < std::size(refused); ++i) {
            const bool flatCase = i < 4;  // the rest are refused for their source positions
            GuardedImage dest(12, 12, format);
            const auto before = dest.Pixels();
            Draw(dest, source.get(), refused[i]);
            ExpectUnchanged(dest, before);
            Draw(dest, nullptr, refused[i], 0, nullptr, FillColor(format));
            if (flatCase) {
                ExpectUnchanged(dest, before);
            } else {
                // A flat triangle does not look at source positions.
                EXPECT_NE(dest.Pixels(), before) << "case " << i;
            }
        }
        EXPECT_LT(KyTest::ThreadCpuSeconds() - start, 1.0) << "refused without walking";
    }
}

// In alpha mode every pixel drawn once shows the same blend of the colour,
// so a pixel drawn twice within one triangle would stand out.
TEST(TriangleGeometry, NoPixelIsDrawnTwiceWithinATriangle)
{
    KernelTest::ScopedSoftState state;
    state.Blend(kSoftBlendAlpha, 128);
    struct Case {
        Corners corners;
        int firstRowPixels;
    };
    const Case cases[] = {
        {{{{5, 0, 0, 0}, {0, 6, 0, 0}, {10, 6, 0, 0}}}, 1},   // top vertex alone: itself
        {{{{2, 0, 0, 0}, {9, 0, 0, 0}, {4, 8, 0, 0}}}, 8},    // flat top: vertex to vertex
        {{{{0, 0, 0, 0}, {11, 4, 0, 0}, {3, 11, 0, 0}}}, 1},  // middle vertex on the right
        {{{{9, 0, 0, 0}, {0, 5, 0, 0}, {7, 11, 0, 0}}}, 1},   // middle vertex on the left
        {{{{6, 1, 0, 0}, {0, 9, 0, 0}, {11, 9, 0, 0}}}, 1},   // flat bottom
    };
    for (const Case& c : cases) {
        GuardedImage dest(12, 12, 1);
        dest.SetPixels(std::vector<uint32_t>(144, 0));
        Draw(dest, nullptr, c.corners, 0, nullptr, 0xFFFFFF);
        int firstRow = -1, firstRowPixels = 0, drawn = 0;
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 12; ++x) {
                const uint32_t p = ReadPixel(dest.view(), x, y);
                if (p == 0) continue;
                ASSERT_EQ(p, 0x7F7F7Fu) << x << "," << y;
                ++drawn;
                if (firstRow < 0) firstRow = y;
                if (y == firstRow) ++firstRowPixels;
            }
        }
        EXPECT_EQ(firstRowPixels, c.firstRowPixels);
        EXPECT_GT(drawn, 20);
        EXPECT_TRUE(dest.Intact());
    }
}

// A graph on four corners: both triangles process the diagonal from
// (n, 0) to (0, n), which blends twice there; column n and row n map outside
// the source and stay. Two flat triangles over the same corners share the
// diagonal including (n, 0).
TEST(TriangleGeometry, SharedDiagonalIsProcessedByBothTriangles)
{
    KernelTest::ScopedSoftState state;
    state.Blend(kSoftBlendAlpha, 128);
    struct Case {
        int format, n;
        uint32_t white, once, twice;
    };
    for (const Case& c : {Case{1, 10, 0xFFFFFF, 0x7F7F7F, 0xBFBFBF}, Case{0, 16, 0xFFFF, 0x7BEF, 0xBDF7}}) {
        ScopedMemImg source;
        KernelTest::CreateSource(source, c.format, Source::Direct, c.n, c.n);
        KernelTest::FillSource(source, c.white);
        const int side = c.n + 3;
        for (bool textured : {true, false}) {
            GuardedImage dest(side, side, c.format);
            dest.SetPixels(std::vector<uint32_t>(side * side, 0));
            if (textured) {
                TriangleTest::DrawSquare(dest, source.get(), c.n);
            } else {
                const int n = c.n;
                Draw(dest, nullptr, {{{0, 0, 0, 0}, {n, 0, 0, 0}, {0, n, 0, 0}}}, 0, nullptr, c.white);
                Draw(dest, nullptr, {{{n, 0, 0, 0}, {0, n, 0, 0}, {n, n, 0, 0}}}, 0, nullptr, c.white);
            }
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    int times = TriangleTest::SquareTimes(x, y, c.n);
                    if (!textured && x == c.n && y < c.n) times = y == 0 ? 2 : 1;
                    const uint32_t expected = times == 0 ? 0 : times == 1 ? c.once : c.twice;
                    ASSERT_EQ(ReadPixel(dest.view(), x, y), expected)
                        << (textured ? "textured " : "flat ") << c.format << ": " << x << "," << y;
                }
            }
            EXPECT_TRUE(dest.Intact());
        }
    }
}

// A quarter turn with whole-texel gradients: pixel (i, j) takes texel
// (j, 8 - i), so column 0 maps to row 8, outside the source. Under a clip
// the first pixel of a row takes the texel of its own column.
TEST(TriangleGeometry, TexelsFollowTheAffineMapExactly)
{
    KernelTest::ScopedSoftState state;
    const SoftVertex quad[4] = {{0, 0, 0, 8}, {8, 0, 0, 0}, {0, 8, 8, 8}, {8, 8, 8, 0}};
    for (int format : {0, 1}) {
        ScopedMemImg source;
        KernelTest::CreateCoordSource(source, format, 8, 8);
        for (RECT clip : {RECT{0, 0, 32767, 32767}, RECT{3, 2, 10, 6}}) {
            state.Clip(clip);
            GuardedImage dest(10, 10, format);
            const auto before = dest.Pixels();
            SoftBlitTriangle(dest.get(), source.get(), &quad[0], 0, nullptr, 0);
            SoftBlitTriangle(dest.get(), source.get(), &quad[1], 0, nullptr, 0);
            ExpectPixels(dest, before, [&](int i, int j) -> int64_t {
                const bool inClip = i >= clip.left && i < clip.right && j >= clip.top && j < clip.bottom;
                if (!inClip || i < 1 || i > 8 || j > 7) return -1;
                return CoordTexel(format, j, 8 - i);
            });
        }
    }
}

// The blitter draws nothing for images it cannot draw with: a source of
// another format, a destination with a palette or alpha or of one byte per
// pixel, a blend image smaller than the source, a view that is not valid,
// and no vertices.
TEST(TriangleGeometry, RefusedImagesDrawNothing)
{
    KernelTest::ScopedSoftState state;
    const Corners tri = TriangleTest::RightTriangle(0, 0);
    ScopedMemImg source16, source32, blend, smallBlend;
    KernelTest::CreateCoordSource(source16, 0, 8, 8);
    KernelTest::CreateCoordSource(source32, 1, 8, 8);
    KernelTest::CreateBlend(blend, 8, 8, 255);
    KernelTest::CreateBlend(smallBlend, 8, 7, 255);

    auto expectNothing = [&](MEMIMG* dest, const MEMIMG* source, const MEMIMG* blendImage, const SoftVertex* v) {
        const size_t bytes = static_cast<size_t>(dest->store->pitch) * dest->store->height;
        const std::vector<uint8_t> before(dest->store->pixels, dest->store->pixels + bytes);
        SoftBlitTriangle(dest, source, v, 0, blendImage, 0xFFFFFFFF);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), dest->store->pixels));
    };

    GuardedImage dest32(12, 12, 1), dest16(12, 12, 0), alpha32(12, 12, 1, 1), alpha16(12, 12, 0, 1);
    expectNothing(dest32.get(), source16.get(), nullptr, tri.data());
    expectNothing(dest16.get(), source32.get(), nullptr, tri.data());
    expectNothing(dest32.get(), source32.get(), smallBlend.get(), tri.data());
    expectNothing(dest32.get(), source32.get(), nullptr, nullptr);
    for (const MEMIMG* src : {static_cast<const MEMIMG*>(nullptr), static_cast<const MEMIMG*>(source32.get())})
        expectNothing(alpha32.get(), src, nullptr, tri.data());
    expectNothing(alpha16.get(), nullptr, nullptr, tri.data());
    for (int format : {0, 1}) {
        ScopedMemImg palette;
        ASSERT_EQ(MemImgCreate(palette.get(), 12, 12, 0, format, 1, 0), 0);
        expectNothing(palette.get(), nullptr, nullptr, tri.data());
        expectNothing(palette.get(), format == 1 ? source32.get() : source16.get(), nullptr, tri.data());
    }
    ScopedMemImg bytes;
    ASSERT_EQ(MemImgCreate(bytes.get(), 12, 12, 0, kMemImgFormat8, 0, 0), 0);
    expectNothing(bytes.get(), nullptr, nullptr, tri.data());
    expectNothing(bytes.get(), blend.get(), nullptr, tri.data());

    // A blend image as large as the source is fine; views that are not
    // valid are left alone.
    const auto before = dest32.Pixels();
    SoftBlitTriangle(dest32.get(), source32.get(), tri.data(), 0, blend.get(), 0);
    EXPECT_NE(dest32.Pixels(), before);
    MEMIMG released{};
    SoftBlitTriangle(&released, nullptr, tri.data(), 0, nullptr, 0);
    SoftBlitTriangle(nullptr, nullptr, tri.data(), 0, nullptr, 0);
    MEMIMG stale = source32.image;
    stale.magic = 0;
    expectNothing(dest32.get(), &stale, nullptr, tri.data());
}

// The software paths of filled triangles, filled quads and graphs on four
// corners draw what the blitter draws when called directly.
TEST(TriangleGeometry, SoftwarePathsDrawThroughTheBlitter)
{
    KernelTest::ScopedSoftState state;
    MEMIMG* const savedTarget = SoftDrawTarget;
    MEMIMG* const savedBlend = SoftBlendImage;
    ScopedMemImg source;
    KernelTest::CreateCoordSource(source, 1, 6, 5);
    const SoftGraph graph{source.get(), 6, 5};

    GuardedImage viaPaths(16, 16, 1), direct(16, 16, 1);
    SoftDrawTarget = viaPaths.get();
    SoftBlendImage = nullptr;
    SoftPathTriangle(1, 1, 9, 2, 3, 10, 0x00A0B0C0, 1);
    SoftPathQuad(10, 0, 15, 1, 14, 6, 9, 5, 0x00102030, 1);
    SoftPathGraphFourPoints(2, 9, 8, 10, 1, 15, 9, 14, &graph, 0);
    SoftDrawTarget = savedTarget;
    SoftBlendImage = savedBlend;

    const SoftVertex triangle[3] = {{1, 1, 0, 0}, {9, 2, 0, 0}, {3, 10, 0, 0}};
    const SoftVertex quadFirst[3] = {{10, 0, 0, 0}, {15, 1, 0, 0}, {9, 5, 0, 0}};
    const SoftVertex quadSecond[3] = {{14, 6, 0, 0}, {9, 5, 0, 0}, {15, 1, 0, 0}};
    const SoftVertex graphCorners[4] = {{2, 9, 0, 0}, {8, 10, 6, 0}, {1, 15, 0, 5}, {9, 14, 6, 5}};
    SoftBlitTriangle(direct.get(), nullptr, triangle, 0, nullptr, 0x00A0B0C0);
    SoftBlitTriangle(direct.get(), nullptr, quadFirst, 0, nullptr, 0x00102030);
    SoftBlitTriangle(direct.get(), nullptr, quadSecond, 0, nullptr, 0x00102030);
    SoftBlitTriangle(direct.get(), source.get(), &graphCorners[0], 0, nullptr, 0);
    SoftBlitTriangle(direct.get(), source.get(), &graphCorners[1], 0, nullptr, 0);

    const GuardedImage blank(16, 16, 1);
    EXPECT_EQ(viaPaths.Pixels(), direct.Pixels());
    EXPECT_NE(viaPaths.Pixels(), blank.Pixels());
    EXPECT_TRUE(viaPaths.Intact());
}

}  // namespace
