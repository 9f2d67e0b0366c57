// Rotated and scaled drawing on coordinate-coded sources: the exact
// placements at quarter and half turns, scaling, the mirror path, the
// refusals, and properties that hold at any angle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "KernelTestSupport.h"
#include "soft/KyBlitFourPoint.h"
#include "soft/KySoftRenderBlit.h"

using namespace KyLib;
using KernelRef::Source;
using KernelTest::CoordTexel;
using KySoftTest::GuardedImage;
using KySoftTest::ReadPixel;
using KySoftTest::ScopedMemImg;

namespace {

// These are the floats nearest pi over 2 and pi. The game's angles below are slightly smaller, and
// both must give the same exact placements.
constexpr float kQuarterTurn = 1.5707963267948966f;
constexpr float kHalfTurn = 3.14159265358979f;
// The angles the game passes for a quarter and a half turn.
constexpr float kGameQuarterTurn = 1.570796251296997f;
constexpr float kGameHalfTurn = 3.141592502593994f;

struct Placement {
    int format, w, h;
};
// Odd and even sizes in both formats, so w / 2 and h / 2 round down in some cases: a 7 by 5 source
// has its centre texel at (3, 2), a 4 by 4 one at (2, 2).
const Placement kPlacements[] = {{1, 4, 4}, {1, 7, 5}, {0, 6, 3}, {0, 5, 8}};

TEST(BlitRotate, AngleZeroPutsTheCentreTexelOnTheCentre)
{
    KernelTest::ScopedSoftState state;
    for (const Placement& p : kPlacements) {
        ScopedMemImg source;
        KernelTest::CreateCoordSource(source, p.format, p.w, p.h);
        GuardedImage dest(20, 18, p.format);
        const auto before = dest.Pixels();
        SoftBlitRotated(dest.get(), source.get(), 8, 8, 0.0f, 1.0f, 0, 0, nullptr);
        KernelTest::ExpectPicture(dest, before, p.format, p.w, p.h, [&](int x, int y) {
            // Texel (w / 2, h / 2) lands on (8, 8); for the 7 by 5 source, columns 5 to 11 and
            // rows 6 to 10 are drawn.
            return std::pair{x - 8 + p.w / 2, y - 8 + p.h / 2};
        });
    }
}

TEST(BlitRotate, SourcesWiderThan8192Columns)
{
    KernelTest::ScopedSoftState state;
    ScopedMemImg source;
    // One row 9000 wide, more than the 8192 columns the quad transfer refuses.
    KernelTest::CreateSource(source, 1, Source::Direct, 9000, 1);
    // Texel x holds x + 1, so every column can be told apart and none is 0.
    for (int x = 0; x < 9000; ++x) KySoftTest::WritePixel(*source.get(), x, 0, static_cast<uint32_t>(x) + 1);
    GuardedImage dest(40, 3, 1);
    const auto before = dest.Pixels();
    // Centre texel column 4500 lands on x = -4480, so pixel x shows column x + 8980. Columns 8980
    // to 8999 fall on pixels 0 to 19, and pixels 20 to 39 lie past the source and keep their old
    // values.
    SoftBlitRotated(dest.get(), source.get(), -4480, 1, 0.0f, 1.0f, 0, 0, nullptr);
    for (int x = 0; x < 40; ++x) {
        const int column = x + 4480 + 4500;
        const uint32_t expected = column < 9000 ? static_cast<uint32_t>(column) + 1 : before[40 + x];
        EXPECT_EQ(ReadPixel(dest.view(), x, 1), expected) << x;
        // Row 0 lies outside the one-row sprite centred on row 1.
        EXPECT_EQ(ReadPixel(dest.view(), x, 0), before[x]);
    }
    EXPECT_TRUE(dest.Intact());
}

TEST(BlitRotate, SourcesTallerThan4096Rows)
{
    KernelTest::ScopedSoftState state;
    ScopedMemImg source, blend;
    KernelTest::CreateSource(source, 1, Source::Direct, 2, 5000);
    KernelTest::CreateBlend(blend, 2, 5000, 255);
    for (int y = 0; y < 5000; ++y)
        for (int x = 0; x < 2; ++x) KySoftTest::WritePixel(*source.get(), x, y, static_cast<uint32_t>(y));
    GuardedImage dest(4, 30, 1);
    dest.SetPixels(std::vector<uint32_t>(4 * 30, 0));
    // Rows 4980 to 4999 of the source land on rows 0 to 19, weighted by the
    // blend image down to its last row: weight 255 over black gives each
    // channel less one.
    SoftBlitRotated(dest.get(), source.get(), 1, -2480, 0.0f, 1.0f, 0, 0, blend.get());
    // Each channel loses one, but 0 stays 0.
    auto weighted = [](uint32_t channel) { return channel ? channel - 1 : 0; };
    for (int y = 0; y < 30; ++y) {
        // Centre texel row 2500 lands on y = -2480, so pixel y shows row y + 4980. Row 4980 is
        // 0x1374, which the weighting turns into 0x1273.
        const uint32_t row = static_cast<uint32_t>(y + 4980);
        // Rows 20 to 29 lie past the source and stay black.
        const uint32_t expected = y < 20 ? weighted(row & 0xFF) | weighted(row >> 8) << 8 : 0;
        EXPECT_EQ(ReadPixel(dest.view(), 1, y), expected) << y;
    }
    EXPECT_TRUE(dest.Intact());
}

TEST(BlitRotate, QuarterTurnsAreExactClockwiseRotations)
{
    KernelTest::ScopedSoftState state;
    // A 3 x 1 source on (4, 4): its left texel on (4, 3), its right on (4, 5).
    for (float angle : {kQuarterTurn, kGameQuarterTurn}) {
        ScopedMemImg line;
        KernelTest::CreateCoordSource(line, 1, 3, 1);
        GuardedImage small(9, 9, 1);
        SoftBlitRotated(small.get(), line.get(), 4, 4, angle, 1.0f, 0, 0, nullptr);
        // The rotation is clockwise on a y-down screen: the left texel goes up and the right one
        // down.
        EXPECT_EQ(ReadPixel(small.view(), 4, 3), CoordTexel(1, 0, 0));
        EXPECT_EQ(ReadPixel(small.view(), 4, 5), CoordTexel(1, 2, 0));
        for (const Placement& p : kPlacements) {
            ScopedMemImg source;
            KernelTest::CreateCoordSource(source, p.format, p.w, p.h);
            GuardedImage dest(20, 18, p.format);
            const auto before = dest.Pixels();
            SoftBlitRotated(dest.get(), source.get(), 9, 8, angle, 1.0f, 0, 0, nullptr);
            KernelTest::ExpectPicture(dest, before, p.format, p.w, p.h, [&](int x, int y) {
                // Pixel (x, y) shows texel (w / 2 + (y - 8), h / 2 - (x - 9)). For the 7 by 5
                // source, (9, 7) shows (2, 2), the texel left of the centre, and (10, 8) shows (3,
                // 1), the texel above it.
                return std::pair{y - 8 + p.w / 2, p.h / 2 - (x - 9)};
            });
        }
    }
}

TEST(BlitRotate, HalfTurnAndNegativeScaleFlipBothWays)
{
    KernelTest::ScopedSoftState state;
    for (const Placement& p : kPlacements) {
        ScopedMemImg source;
        KernelTest::CreateCoordSource(source, p.format, p.w, p.h);
        // Both axes are reversed about the centre: for the 4 by 4 source, x = 9 shows column 2, x
        // = 10 column 1 and x = 8 column 3.
        auto flipped = [&](int x, int y) { return std::pair{p.w / 2 - (x - 9), p.h / 2 - (y - 8)}; };
        for (float angle : {kHalfTurn, kGameHalfTurn}) {
            GuardedImage dest(20, 18, p.format);
            const auto before = dest.Pixels();
            SoftBlitRotated(dest.get(), source.get(), 9, 8, angle, 1.0f, 0, 0, nullptr);
            KernelTest::ExpectPicture(dest, before, p.format, p.w, p.h, flipped);
        }
        GuardedImage dest(20, 18, p.format);
        const auto before = dest.Pixels();
        // Scale -1 at angle 0 must give the same picture as the half turn.
        SoftBlitRotated(dest.get(), source.get(), 9, 8, 0.0f, -1.0f, 0, 0, nullptr);
        KernelTest::ExpectPicture(dest, before, p.format, p.w, p.h, flipped);
    }
}

TEST(BlitRotate, ScaleTwoDoublesEveryTexel)
{
    KernelTest::ScopedSoftState state;
    // This is the floor of v / 2. C++ division truncates toward zero, which would put cx - 1 on
    // the centre texel; here floorHalf(-1) = -1, floorHalf(-2) = -1 and floorHalf(-3) = -2.
    auto floorHalf = [](int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); };
    for (const Placement& p : kPlacements) {
        ScopedMemImg source;
        KernelTest::CreateCoordSource(source, p.format, p.w, p.h);
        GuardedImage dest(24, 24, p.format);
        const auto before = dest.Pixels();
        SoftBlitRotated(dest.get(), source.get(), 11, 12, 0.0f, 2.0f, 0, 0, nullptr);
        KernelTest::ExpectPicture(dest, before, p.format, p.w, p.h, [&](int x, int y) {
            return std::pair{p.w / 2 + floorHalf(x - 11), p.h / 2 + floorHalf(y - 12)};
        });
        // Columns cx - 2 and cx - 1 take the texel left of the centre one.
        EXPECT_EQ(ReadPixel(dest.view(), 9, 12), CoordTexel(p.format, p.w / 2 - 1, p.h / 2));
        EXPECT_EQ(ReadPixel(dest.view(), 10, 12), CoordTexel(p.format, p.w / 2 - 1, p.h / 2));
    }
}

TEST(BlitRotate, MirrorGoesThroughTheFourPointTransfer)
{
    KernelTest::ScopedSoftState state;
    for (int format : {0, 1}) {
        ScopedMemImg source;
        KernelTest::CreateCoordSource(source, format, 10, 10);
        GuardedImage dest(32, 32, format);
        const auto before = dest.Pixels();
        // With mirror flag 1 at angle 0, the picture is reversed left to right and moved one
        // column right, over x 16 to 25 and y 15 to 24, with x = 20 still showing centre column 5.
        SoftBlitRotated(dest.get(), source.get(), 20, 20, 0.0f, 1.0f, 0, 1, nullptr);
        KernelTest::ExpectPicture(dest, before, format, 10, 10, [](int x, int y) {
            return x >= 16 && x <= 25 && y >= 15 && y <= 24 ? std::pair{25 - x, y - 15} : std::pair{-1, -1};
        });
        // The same as the transfer onto the turned corners 3, 0, 2, 1.
        GuardedImage quad(32, 32, format);
        quad.SetPixels(before);
        // Corner 0 on the right edge, x = 25, and corner 1 on the left edge, x = 15, swap left and
        // right, like the quad test's mirrored square.
        const int32_t points[8] = {25, 15, 15, 15, 25, 25, 15, 25};
        SoftBlitQuad(quad.get(), source.get(), points, 0, nullptr);
        // The two paths must match pixel for pixel.
        EXPECT_EQ(quad.Pixels(), dest.Pixels());
    }
}

TEST(BlitRotate, RefusalsDrawNothing)
{
    KernelTest::ScopedSoftState state;
    ScopedMemImg source, source16, smallBlend, empty, paletteDest, alphaDest;
    KernelTest::CreateCoordSource(source, 1, 6, 6);
    KernelTest::CreateCoordSource(source16, 0, 6, 6);
    KernelTest::CreateBlend(smallBlend, 5, 6, 255);
    MemImgSubView(empty.get(), source.get(), 2, 2, 0, 3);
    ASSERT_EQ(MemImgCreate(paletteDest.get(), 16, 16, 0, 1, 1, 0), 0);
    ASSERT_EQ(MemImgCreate(alphaDest.get(), 16, 16, 0, 1, 0, 1), 0);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (int mirror : {0, 1}) {
        GuardedImage dest(16, 16, 1);
        const auto before = dest.Pixels();
        auto rotate = [&](const MEMIMG* s, float angle, float scale, const MEMIMG* blend = nullptr) {
            SoftBlitRotated(dest.get(), s, 8, 8, angle, scale, 0, mirror, blend);
        };
        // Each call has one bad input: scale 0, a NaN or infinite angle, a NaN or infinite scale,
        // a 16-bit source on a 32-bit destination, a blend image one column narrower than the
        // source, or the empty view.
        rotate(source.get(), 0.3f, 0.0f);
        rotate(source.get(), nan, 1.0f);
        rotate(source.get(), inf, 1.0f);
        rotate(source.get(), 0.3f, nan);
        rotate(source.get(), 0.3f, -inf);
        rotate(source16.get(), 0.3f, 1.0f);
        rotate(source.get(), 0.3f, 1.0f, smallBlend.get());
        rotate(empty.get(), 0.3f, 1.0f);
        // A clip that misses the box.
        state.Clip({0, 0, 3, 3});
        // The 6 by 6 sprite centred on (8, 8) covers 5 to 10, clear of the 3 by 3 clip.
        rotate(source.get(), 0.0f, 1.0f);
        // A clip far larger than the destination, so the next round is not cut by it.
        state.Clip({0, 0, 32767, 32767});
        EXPECT_EQ(dest.Pixels(), before) << "mirror " << mirror;
        EXPECT_TRUE(dest.Intact());
        // Destinations with a palette or alpha are left as they are.
        for (MEMIMG* refused : {paletteDest.get(), alphaDest.get()}) {
            // These destinations are not GuardedImages, so their raw bytes, pitch times 16 rows,
            // are saved and compared.
            const std::vector<uint8_t> bytes(refused->pixels, refused->pixels + refused->store->pitch * 16);
            SoftBlitRotated(refused, source.get(), 8, 8, 0, 1, 0, mirror, nullptr);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), refused->pixels));
        }
    }
}

TEST(BlitRotate, SubtractWithoutParameterChangesOnlyPaletteSources)
{
    KernelTest::ScopedSoftState state;
    state.Blend(kSoftBlendSub, 0);
    ScopedMemImg direct, palette;
    KernelTest::CreateCoordSource(direct, 1, 4, 4);
    KernelTest::CreateSource(palette, 1, Source::Palette, 4, 4);
    KernelTest::SetPalette(*palette.get(), std::vector<uint32_t>(256, 0x00102030));
    // Every texel of the 4 by 4 palette source is index 7, which the palette maps to 0x00102030.
    for (int y = 0; y < 4; ++y) std::memset(palette->pixels + y * palette->store->pitch, 7, 4);
    GuardedImage dest(12, 12, 1);
    dest.SetPixels(std::vector<uint32_t>(144, 0x80204060));
    SoftBlitRotated(dest.get(), direct.get(), 6, 6, 0.0f, 1.0f, 0, 0, nullptr);
    // With parameter 0, a direct source leaves the centre pixel as it was.
    EXPECT_EQ(ReadPixel(dest.view(), 6, 6), 0x80204060u);
    SoftBlitRotated(dest.get(), palette.get(), 6, 6, 0.0f, 1.0f, 0, 0, nullptr);
    // Blue kept, the lowest bits of green and red set, the fourth byte 0.
    EXPECT_EQ(ReadPixel(dest.view(), 6, 6), 0x00214160u);
    // (0, 0) lies outside the 4 by 4 sprite, which covers 4 to 7.
    EXPECT_EQ(ReadPixel(dest.view(), 0, 0), 0x80204060u);
    EXPECT_TRUE(dest.Intact());
}

// At any angle and scale: every changed pixel lies in the clip and holds a
// texel of the source, and nothing outside the destination changes.
TEST(BlitRotate, AnyAngleDrawsOnlySourceTexelsInsideTheClip)
{
    KernelTest::ScopedSoftState state;
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> angles(-7.0f, 7.0f), scales(0.2f, 4.0f);
    for (int i = 0; i < 150; ++i) {
        const int format = i % 2, w = 1 + static_cast<int>(rng() % 12), h = 1 + static_cast<int>(rng() % 12);
        ScopedMemImg source;
        KernelTest::CreateCoordSource(source, format, w, h);
        // These are all the values the source holds, and any changed pixel must be one of them.
        std::set<uint32_t> texels;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) texels.insert(CoordTexel(format, x, y));
        const RECT clip = i % 3 == 0 ? RECT{-40, -40, 400, 400} : RECT{4, 3, 26, 21};
        state.Clip(clip);
        GuardedImage dest(30, 24, format);
        // A per-format fill to start from; afterwards only pixels that differ from it are checked.
        dest.SetPixels(std::vector<uint32_t>(30 * 24, format == 1 ? 0x01010101u : 0x0821u));
        const auto before = dest.Pixels();
        const int cx = static_cast<int>(rng() % 40) - 5, cy = static_cast<int>(rng() % 34) - 5;
        // One case in five has a negative scale, and one in seven is mirrored.
        const float angle = angles(rng), scale = (i % 5 == 0 ? -1.0f : 1.0f) * scales(rng);
        SoftBlitRotated(dest.get(), source.get(), cx, cy, angle, scale, 0, i % 7 == 0, nullptr);
        ASSERT_TRUE(dest.Intact()) << i;
        const auto after = dest.Pixels();
        for (int y = 0; y < 24; ++y) {
            for (int x = 0; x < 30; ++x) {
                // A drawn pixel that ends up equal to the fill is not inspected.
                if (after[y * 30 + x] == before[y * 30 + x]) continue;
                ASSERT_TRUE(x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom) << i;
                ASSERT_TRUE(texels.count(after[y * 30 + x])) << i << ": " << x << "," << y;
            }
        }
    }
}

TEST(BlitRotate, HugeScalesAndFarCentresStaySafe)
{
    KernelTest::ScopedSoftState state;
    ScopedMemImg source;
    KernelTest::CreateCoordSource(source, 1, 9, 7);
    GuardedImage dest(40, 30, 1);
    // Far larger than the destination: every pixel takes one of the texels
    // that meet at the centre (the centre lies on a texel corner, where the
    // stepping may fall either side).
    SoftBlitRotated(dest.get(), source.get(), 20, 15, 0.2f, 400.0f, 0, 0, nullptr);
    // These are the four texels around the corner between columns 3 and 4 and rows 2 and 3 of the
    // 9 by 7 source.
    const std::set<uint32_t> centre{CoordTexel(1, 3, 2), CoordTexel(1, 4, 2), CoordTexel(1, 3, 3), CoordTexel(1, 4, 3)};
    for (uint32_t pixel : dest.Pixels()) ASSERT_TRUE(centre.count(pixel)) << std::hex << pixel;
    // Centres far outside: nothing drawn, nothing overrun.
    const auto before = dest.Pixels();
    // Centres 100000 pixels away and at both ends of the int32 range are moved along x, along y,
    // and both with scale 1e-30, with and without mirroring; none may draw.
    for (int32_t c : {100000, -100000, INT32_MAX, INT32_MIN}) {
        for (int mirror : {0, 1}) {
            SoftBlitRotated(dest.get(), source.get(), c, 15, 0.5f, 3.0f, 0, mirror, nullptr);
            SoftBlitRotated(dest.get(), source.get(), 20, c, 0.5f, 3.0f, 0, mirror, nullptr);
            SoftBlitRotated(dest.get(), source.get(), c, c, 0.0f, 1e-30f, 0, mirror, nullptr);
        }
    }
    EXPECT_EQ(dest.Pixels(), before);
    // Sizes beyond every 14.18 range, centred anywhere: whatever is drawn
    // stays inside the destination.
    for (int32_t c : {20, 100000, INT32_MIN})
        for (float scale : {1e6f, -3e38f, 1e-30f})
            for (int mirror : {0, 1}) SoftBlitRotated(dest.get(), source.get(), c, 15, 1.0f, scale, 0, mirror, nullptr);
    EXPECT_TRUE(dest.Intact());
}

}  // namespace
