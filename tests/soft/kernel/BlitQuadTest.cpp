// The four-point transfer on real images: placement, the shared diagonal,
// refusals, clipping, the blend image's orientation, and guard borders
// around every destination.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "KernelTestSupport.h"
#include "soft/KyBlitFourPoint.h"

using namespace KyLib;
using KernelRef::Source;
using KernelTest::CoordTexel;
using KySoftTest::GuardedImage;
using KySoftTest::ReadPixel;
using KySoftTest::ScopedMemImg;

namespace {

// Corners go as x, y pairs for corners 0 to 3. In the square tests corner 0 is top left, 1 top
// right, 2 bottom left and 3 bottom right. Each coordinate is a pixel edge, so a box from 2 to 12
// fills columns 2 to 11. Taking the vector by value lets callers pass a braced list, and
// SoftBlitQuad's return value comes back unchanged.
int32_t Quad(GuardedImage& dest, const MEMIMG* source, std::vector<int32_t> points, int32_t transparent = 0,
             const MEMIMG* blend = nullptr)
{
    return SoftBlitQuad(dest.get(), source, points.data(), transparent, blend);
}

TEST(BlitQuad, SourceSizedRectangleCopiesOneToOne)
{
    KernelTest::ScopedSoftState state;
    // Format 0 holds 16-bit values such as 0xFFFF and format 1 holds 32-bit ones such as 0xFFFFFF,
    // as the diagonal test's whites show.
    for (int format : {0, 1}) {
        ScopedMemImg source;
        KernelTest::CreateCoordSource(source, format, 10, 10);
        GuardedImage dest(16, 14, format);
        const auto before = dest.Pixels();
        EXPECT_EQ(Quad(dest, source.get(), {2, 3, 12, 3, 2, 13, 12, 13}), 0);
        // Pixel (x, y) must hold texel (x - 2, y - 3): corner 0 at (2, 3) takes texel (0, 0), and
        // the 10-pixel span holds exactly the 10 texels, with no stretching.
        KernelTest::ExpectPicture(dest, before, format, 10, 10, [](int x, int y) { return std::pair{x - 2, y - 3}; });
    }
}

TEST(BlitQuad, SharedDiagonalIsBlendedTwice)
{
    KernelTest::ScopedSoftState state;
    // White at alpha 128 over black goes from 0xFF to 0x7F once; a second blend moves 0x7F half
    // way to 0xFF, giving 0xBF. In format 0 the same halving turns 0xFFFF into 0x7BEF and then
    // 0xBDF7.
    state.Blend(kSoftBlendAlpha, 128);
    struct Case {
        int format, size;
        uint32_t white, once, twice;
    };
    for (const Case& c : {Case{1, 10, 0xFFFFFF, 0x7F7F7F, 0xBFBFBF}, Case{0, 16, 0xFFFF, 0x7BEF, 0xBDF7}}) {
        ScopedMemImg source;
        KernelTest::CreateSource(source, c.format, Source::Direct, c.size, c.size);
        KernelTest::FillSource(source, c.white);
        // Three extra rows and columns past the n by n box catch any pixel drawn beyond it, and
        // they must stay 0.
        GuardedImage dest(c.size + 3, c.size + 3, c.format);
        // A black start means a pixel's value tells how many times it was blended.
        dest.SetPixels(std::vector<uint32_t>((c.size + 3) * (c.size + 3), 0));
        const int n = c.size;
        Quad(dest, source.get(), {0, 0, n, 0, 0, n, n, n});
        for (int y = 0; y < n + 3; ++y) {
            for (int x = 0; x < n + 3; ++x) {
                uint32_t expected = 0;
                // The quad splits along the line from corner 1 (n, 0) to corner 2 (0, n). Pixels
                // with x + y == n, such as (9, 1) when n is 10, are covered by both triangles and
                // blended twice.
                if (x < n && y < n) expected = x + y == n ? c.twice : c.once;
                ASSERT_EQ(ReadPixel(dest.view(), x, y), expected) << c.format << ": " << x << "," << y;
            }
        }
        EXPECT_TRUE(dest.Intact());
    }
}

TEST(BlitQuad, FlatTrianglesAreSkippedOneByOne)
{
    KernelTest::ScopedSoftState state;
    ScopedMemImg source;
    KernelTest::CreateCoordSource(source, 1, 10, 10);
    // Corners 0, 1 and 2 on one row: only the second triangle draws, as it
    // does when corner 0 repeats corner 1.
    GuardedImage first(16, 16, 1), second(16, 16, 1);
    const auto before = first.Pixels();
    second.SetPixels(before);
    // Corners 0, 1 and 2 all lie on row 0, so the first triangle is flat.
    Quad(first, source.get(), {0, 0, 10, 0, 5, 0, 10, 10});
    Quad(second, source.get(), {10, 0, 10, 0, 5, 0, 10, 10});
    EXPECT_EQ(first.Pixels(), second.Pixels());
    // The second triangle, corners 1, 2 and 3, did draw.
    EXPECT_NE(first.Pixels(), before);
    // All four on one row: nothing, though the grown box is not empty.
    GuardedImage flat(16, 16, 1);
    const auto flatBefore = flat.Pixels();
    Quad(flat, source.get(), {1, 5, 9, 5, 3, 5, 12, 5});
    EXPECT_EQ(flat.Pixels(), flatBefore);
    EXPECT_TRUE(first.Intact() && second.Intact() && flat.Intact());
}

TEST(BlitQuad, RefusalsDrawNothing)
{
    KernelTest::ScopedSoftState state;
    ScopedMemImg source32, source16, palette32, wide, smallBlend, bigBlend;
    KernelTest::CreateCoordSource(source32, 1, 10, 10);
    KernelTest::CreateCoordSource(source16, 0, 10, 10);
    KernelTest::CreateSource(wide, 1, Source::Direct, 8192, 1);
    KernelTest::CreateBlend(smallBlend, 10, 9, 255);
    KernelTest::CreateBlend(bigBlend, 12, 12, 255);
    ScopedMemImg paletteDest, alphaDest;
    // paletteDest and alphaDest are made without GuardedImage, so for them only the return value
    // of -1 is checked.
    ASSERT_EQ(MemImgCreate(paletteDest.get(), 16, 16, 0, 1, 1, 0), 0);
    ASSERT_EQ(MemImgCreate(alphaDest.get(), 16, 16, 0, 1, 0, 1), 0);
    const std::vector<int32_t> square{0, 0, 10, 0, 0, 10, 10, 10};
    EXPECT_EQ(SoftBlitQuad(paletteDest.get(), source32.get(), square.data(), 0, nullptr), -1);
    EXPECT_EQ(SoftBlitQuad(alphaDest.get(), source32.get(), square.data(), 0, nullptr), -1);

    GuardedImage dest(16, 16, 1);
    const auto before = dest.Pixels();
    EXPECT_EQ(Quad(dest, source16.get(), square), -1) << "formats differ";
    EXPECT_EQ(Quad(dest, source32.get(), square, 0, smallBlend.get()), -1) << "blend image smaller than the source";
    // 8192 and -8193 lie just outside -8192 to 8191, the span of a signed 14-bit integer part.
    EXPECT_EQ(Quad(dest, source32.get(), {0, 0, 10, 0, 0, 10, 8192, 10}), -1) << "corner beyond 14.18";
    EXPECT_EQ(Quad(dest, source32.get(), {-8193, 0, 10, 0, 0, 10, 10, 10}), -1) << "corner beyond 14.18";
    EXPECT_EQ(Quad(dest, wide.get(), square), -1) << "source of 8192 columns";
    // A null corner array is refused too.
    EXPECT_EQ(SoftBlitQuad(dest.get(), source32.get(), nullptr, 0, nullptr), -1);
    state.Blend(7, 128);
    // Mode 7 returns 0, not -1, yet changes nothing.
    EXPECT_EQ(Quad(dest, source32.get(), square), 0) << "a mode that draws nothing";
    // None of the refused calls above touched the destination.
    EXPECT_EQ(dest.Pixels(), before);
    state.Blend(kSoftBlendCopy, 255);
    // A 12 by 12 blend image over a 10 by 10 source is accepted; only a smaller one is refused.
    EXPECT_EQ(Quad(dest, source32.get(), square, 0, bigBlend.get()), 0) << "a larger blend image is fine";
    EXPECT_NE(dest.Pixels(), before);
    EXPECT_TRUE(dest.Intact());
}

TEST(BlitQuad, NothingOutsideTheClipOrTheDestination)
{
    KernelTest::ScopedSoftState state;
    ScopedMemImg source;
    KernelTest::CreateCoordSource(source, 1, 7, 5);
    // A box that misses the clip, and one that overlaps only through its
    // margins.
    state.Clip({20, 20, 40, 40});
    GuardedImage dest(48, 48, 1);
    const auto before = dest.Pixels();
    Quad(dest, source.get(), {0, 0, 10, 0, 0, 10, 10, 10});
    Quad(dest, source.get(), {12, 12, 17, 12, 12, 17, 17, 17});
    // Neither quad may change a pixel.
    EXPECT_EQ(dest.Pixels(), before);

    // Random quadrilaterals under a clip larger than the destination, and
    // under one inside it.
    std::mt19937 rng(5);
    for (RECT clip : {RECT{-50, -50, 500, 500}, RECT{3, 4, 15, 12}}) {
        state.Clip(clip);
        for (int i = 0; i < 200; ++i) {
            GuardedImage small(20, 16, i % 2);
            ScopedMemImg s;
            KernelTest::CreateCoordSource(s, i % 2, 9, 6);
            const auto was = small.Pixels();
            std::vector<int32_t> points(8);
            // Coordinates run from -20 to 39, so corners fall off every side of the 20 by 16
            // destination.
            for (int32_t& p : points) p = static_cast<int32_t>(rng() % 60) - 20;
            Quad(small, s.get(), points);
            ASSERT_TRUE(small.Intact()) << i;
            const auto now = small.Pixels();
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 20; ++x) {
                    // The clip's right and bottom are exclusive. Under the first clip every pixel
                    // is inside, so only the guard border is checked.
                    if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) {
                        ASSERT_EQ(now[y * 20 + x], was[y * 20 + x]) << i << ": " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(BlitQuad, MirroredQuadCarriesTheBlendImageWithTheTexels)
{
    KernelTest::ScopedSoftState state;
    ScopedMemImg source, blend;
    KernelTest::CreateSource(source, 1, Source::Direct, 10, 10);
    KernelTest::FillSource(source, 0xFFFFFF);
    KernelTest::CreateBlend(blend, 10, 10, 0);
    // Even texel columns get weight 255 and odd ones 0, so only even texel columns show.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; x += 2) blend->pixels[y * blend->store->pitch + x] = 255;
    GuardedImage dest(12, 12, 1);
    dest.SetPixels(std::vector<uint32_t>(144, 0));
    // Corners 0 and 1 swapped left to right: pixel (x, y) takes texel
    // (10 - x, y).
    Quad(dest, source.get(), {10, 0, 0, 0, 10, 10, 0, 10}, 0, blend.get());
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x) {
            // Pixel x shows texel column 10 - x, so x from 1 to 10 is covered, and only x = 2, 4,
            // ..., 10 land on even texel columns. Weight 255 over black takes white 0xFF to 0xFE
            // per channel.
            const bool drawn = y < 10 && x >= 1 && x <= 10 && (10 - x) % 2 == 0;
            ASSERT_EQ(ReadPixel(dest.view(), x, y), drawn ? 0xFEFEFEu : 0u) << x << "," << y;
        }
    }
    EXPECT_TRUE(dest.Intact());
}

}  // namespace
