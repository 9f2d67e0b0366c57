// Image calls given what a hostile caller or file would give them: points
// outside the image, sizes near INT_MAX, null pointers, TIFF alpha kinds and
// tiled TIFFs.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "ImageTestSupport.h"
#include "image/KyImageLoad.h"

namespace {

using namespace KyLib;
using namespace KyTest;

// Channels are int so that the -1 fill in ReadPixel can show a channel the read did not set.
struct Rgba8 {
    int r, g, b, a;
};

Rgba8 ReadPixel(BaseImage* image, int x, int y)
{
    Rgba8 p{-1, -1, -1, -1};
    // A failed read is recorded by EXPECT_EQ, but p is still returned, so callers see the -1
    // values.
    EXPECT_EQ(BaseImagePixelRead(image, x, y, &p.r, &p.g, &p.b, &p.a), 0);
    return p;
}

TEST(HostileImage, PixelArgbRefusesPointsOutsideTheImage)
{
    TrackedBaseline baseline;
    ScopedImage image;
    // A 4 x 3 image, whose last pixel is (3, 2).
    ASSERT_EQ(BaseImageCreateArgb8(4, 3, image.get()), 0);
    ASSERT_EQ(BaseImagePixelWrite(image.get(), 3, 2, 10, 20, 30, 40), 0);
    // Alpha 40 = 0x28 goes in the top byte, then red 10 = 0x0A, green 20 = 0x14 and blue 30 =
    // 0x1E.
    EXPECT_EQ(BaseImagePixelArgb(image.get(), 3, 2), 0x280A141Eu);
    // Each point is one step past an edge, or an extreme for which x * 4 or y times the pitch does
    // not fit in an int.
    const int points[][2] = {{-1, 0}, {4, 0}, {0, -1}, {0, 3}, {INT_MIN, 0}, {0, INT_MAX}, {INT_MAX, INT_MAX}};
    for (const auto& p : points) {
        // PixelArgb reports an outside point as 0, while PixelRead and PixelWrite return -1.
        EXPECT_EQ(BaseImagePixelArgb(image.get(), p[0], p[1]), 0u) << p[0] << ',' << p[1];
        int r = 0;
        EXPECT_EQ(BaseImagePixelRead(image.get(), p[0], p[1], &r, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(BaseImagePixelWrite(image.get(), p[0], p[1], 1, 2, 3, 4), -1);
    }
}

TEST(HostileImage, CreationWithSidesNearIntMaxIsRefusedWithoutOverflow)
{
    TrackedBaseline baseline;
    // (INT_MAX / 4 + 1) * 4 bytes per pixel is 2^31, one past INT_MAX, so a row of that width
    // cannot be measured in an int. INT_MIN is a negative side.
    const int sides[][2] = {{INT_MAX, 1}, {1, INT_MAX}, {INT_MAX, INT_MAX}, {INT_MAX / 4 + 1, 1}, {INT_MIN, 1}};
    for (const auto& s : sides) {
        SCOPED_TRACE(testing::Message() << s[0] << 'x' << s[1]);
        BaseImage image{};
        EXPECT_EQ(BaseImageCreateArgb8(s[0], s[1], &image), -1);
        // A refused creation leaves no buffer and a zero pitch behind.
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_EQ(image.pitch, 0);
        EXPECT_EQ(BaseImageCreateXrgb8(s[0], s[1], &image), -1);
        ColorFormatDesc desc{};
        ColorFormatSetArgb8(&desc);
        EXPECT_EQ(BaseImageCreateLike(s[0], s[1], &desc, &image), -1);
        EXPECT_EQ(image.pitch, 0);
    }
}

TEST(HostileImage, NullPointersGiveTheFailureValue)
{
    TrackedBaseline baseline;
    ColorFormatDesc desc{};
    ColorFormatSetArgb8(&desc);
    BaseImage image{};
    EXPECT_EQ(BaseImageCreateArgb8(2, 2, nullptr), -1);
    EXPECT_EQ(BaseImageCreateXrgb8(2, 2, nullptr), -1);
    EXPECT_EQ(BaseImageCreateLike(2, 2, nullptr, &image), -1);
    EXPECT_EQ(BaseImageCreateLike(2, 2, &desc, nullptr), -1);
    // Releasing null must simply return.
    BaseImageRelease(nullptr);
    EXPECT_EQ(BaseImagePixelArgb(nullptr, 0, 0), 0u);
    EXPECT_EQ(BaseImagePixelRead(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(BaseImagePixelWrite(nullptr, 0, 0, 1, 2, 3, 4), -1);

    // A load with nowhere to put the image reads nothing.
    const Bytes file = MakeTiff(2, 2, Bytes(16, 0x80), false, 0);
    ImageLoadParams params;
    ImageLoadParamsDefault(&params, 0);
    // The calls pass, in turn: no output image, no params, no output, no data with a nonzero size,
    // and no output to the alpha-aware load. Each must return -1.
    EXPECT_EQ(ImageLoadCore(&params, nullptr, file.data(), static_cast<uint32_t>(file.size()), 1, 0, 0, nullptr,
                            nullptr, nullptr),
              -1);
    EXPECT_EQ(ImageLoadCore(nullptr, nullptr, file.data(), static_cast<uint32_t>(file.size()), 1, 0, 0, &image, nullptr,
                            nullptr),
              -1);
    EXPECT_EQ(ImageLoadToBaseImageA(nullptr, file.data(), static_cast<uint32_t>(file.size()), 1, nullptr, 0), -1);
    EXPECT_EQ(ImageLoadToBaseImageA(nullptr, nullptr, 16, 1, &image, 0), -1);
    EXPECT_EQ(ImageLoadWithAlphaW(nullptr, file.data(), static_cast<uint32_t>(file.size()), 1, nullptr, 0, 1, nullptr,
                                  nullptr, 0),
              -1);
}

// Straight alpha stays straight: the pixel's colour is what the file holds,
// not darkened by the alpha, and in strips it is read as stored, so that
// even the lowest alphas keep it exactly; associated alpha and grey with
// alpha come through unchanged.
TEST(HostileImage, TiffStraightAlphaIsNotPremultiplied)
{
    // Photometric 2 is RGB and 1 is grey; extra sample 2 marks straight (unassociated) alpha and 1
    // associated alpha.
    struct Case {
        const char* name;
        uint16_t samples, photometric, extra;
        Bytes pixel;
        Rgba8 expected;
        int tolerance;  // what premultiplying on the way in may cost
    };
    // Alphas of 1 and 3 are where premultiplying and dividing back would lose the most colour, so
    // exact values there show none was done. In the five-sample case the fifth sample, 99, is
    // dropped.
    const Case cases[] = {
        {"rgb straight", 4, 2, 2, {200, 100, 50, 128}, {200, 100, 50, 128}, 0},
        {"rgb straight low alpha", 4, 2, 2, {240, 120, 60, 64}, {240, 120, 60, 64}, 0},
        {"rgb straight alpha 1", 4, 2, 2, {100, 150, 200, 1}, {100, 150, 200, 1}, 0},
        {"rgb straight alpha 3", 4, 2, 2, {100, 150, 200, 3}, {100, 150, 200, 3}, 0},
        {"rgb straight clear", 4, 2, 2, {90, 90, 90, 0}, {90, 90, 90, 0}, 0},
        {"rgb straight opaque", 4, 2, 2, {1, 2, 3, 255}, {1, 2, 3, 255}, 0},
        {"rgb straight extra sample", 5, 2, 2, {10, 20, 30, 40, 99}, {10, 20, 30, 40}, 0},
        {"rgb associated", 4, 2, 1, {100, 50, 25, 128}, {100, 50, 25, 128}, 1},
        {"grey straight", 2, 1, 2, {200, 128}, {200, 200, 200, 128}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackedBaseline baseline;
        TiffSpec spec;
        spec.width = 2;
        spec.height = 1;
        spec.samplesPerPixel = c.samples;
        spec.photometric = c.photometric;
        spec.extraSample = c.extra;
        spec.samples = c.pixel;
        // The pixel is appended twice, so both pixels of the 2 x 1 image are the same.
        spec.samples.insert(spec.samples.end(), c.pixel.begin(), c.pixel.end());
        ScopedImage image;
        ASSERT_EQ(LoadMemory(MakeTiffFrom(spec), image.get()), 0);
        EXPECT_EQ(image->format.alphaMask, 0xFF000000u);
        for (int x = 0; x < 2; ++x) {
            const Rgba8 p = ReadPixel(image.get(), x, 0);
            EXPECT_LE(std::abs(p.r - c.expected.r), c.tolerance) << p.r;
            EXPECT_LE(std::abs(p.g - c.expected.g), c.tolerance) << p.g;
            EXPECT_LE(std::abs(p.b - c.expected.b), c.tolerance) << p.b;
            // Alpha must match exactly in every case; only colour gets the tolerance.
            EXPECT_EQ(p.a, c.expected.a);
        }
    }
}

TEST(HostileImage, TiledTiffsDecode)
{
    // 40 x 20 in 16-pixel tiles is 3 x 2 tiles, with partial tiles on the right (8 columns) and
    // bottom (4 rows). 16 x 16 is one exact tile. 5 x 33 in 32-pixel tiles is two tiles down, the
    // second holding one row.
    struct Case {
        int width, height;
        uint32_t side;
    } cases[] = {{40, 20, 16}, {16, 16, 16}, {5, 33, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << 'x' << c.height << " tiles of " << c.side);
        TrackedBaseline baseline;
        TiffSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.tileSide = c.side;
        // x * 6, y * 7 and x ^ y stay below 256 for these sizes, so every pixel is known exactly.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                spec.samples.insert(spec.samples.end(), {uint8_t(x * 6), uint8_t(y * 7), uint8_t(x ^ y), 255});
        ScopedImage image;
        ASSERT_EQ(LoadMemory(MakeTiffFrom(spec), image.get()), 0);
        ASSERT_EQ(image->width, c.width);
        ASSERT_EQ(image->height, c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const Rgba8 p = ReadPixel(image.get(), x, y);
                ASSERT_EQ(p.r, uint8_t(x * 6));
                ASSERT_EQ(p.g, uint8_t(y * 7));
                ASSERT_EQ(p.b, uint8_t(x ^ y));
                ASSERT_EQ(p.a, 255);
            }
    }
}

}  // namespace
