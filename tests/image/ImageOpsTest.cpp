// Image operations: copies, scaled copies, fills, views, DXT expansion,
// premultiplied alpha, turns, mirrors, mip halving and screen colours.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ImageTestSupport.h"
#include "base/KyScreenColor.h"
#include "graphics/KyGraphics.h"
#include "memory/KyMemory.h"

using namespace KyLib;
using KyTest::PixelAt;
using KyTest::ScopedImage;

namespace {

// An A8R8G8B8 image whose pixel (x, y) is y * 16 + x.
void Numbered(BaseImage* image, int w, int h)
{
    // ASSERT in a void helper returns only from the helper, so a failed creation leaves the
    // calling test running. Values stay small: a 4 x 4 image runs from 0 to 3 * 16 + 3 = 51, so
    // PixelAt results compare directly with y * 16 + x.
    ASSERT_EQ(BaseImageCreateArgb8(w, h, image), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            StorePixel(static_cast<uint8_t*>(image->pixels) + y * image->pitch + x * 4, 4, y * 16 + x);
}

TEST(ImageOps, CopyRectClipsBothSides)
{
    ScopedImage src, dst;
    Numbered(src.get(), 4, 4);
    ASSERT_EQ(BaseImageCreateArgb8(6, 3, dst.get()), 0);
    BaseImageFill(dst.get(), 0, 0, 0, 0);
    // The expectations put source (0, 0) at destination (4, 1). The three columns left of the
    // source are dropped, which moves the start from x 1 to x 4, and the six-wide destination then
    // cuts whatever passes x 5.
    EXPECT_EQ(BaseImageCopyRect(-3, 0, 5, 2, 1, 1, src.get(), dst.get()), 0);
    // Columns 0..1 of the source land at x 4..5; row 2 is cut off by nothing, row 3 by the destination.
    EXPECT_EQ(PixelAt(dst.image, 4, 1), 0u);
    // 17 is 1 * 16 + 1, source pixel (1, 1), one row and one column on from (4, 1).
    EXPECT_EQ(PixelAt(dst.image, 5, 2), 17u);
    // Column 3 would take source column -1, so it keeps the zero from the fill.
    EXPECT_EQ(PixelAt(dst.image, 3, 1), 0u);
    // A rectangle wholly outside changes nothing.
    std::vector<uint8_t> before(static_cast<uint8_t*>(dst->pixels), static_cast<uint8_t*>(dst->pixels) + 72);
    // A source placed wholly outside the destination still returns 0 rather than an error.
    EXPECT_EQ(BaseImageCopyRect(10, 10, 2, 2, 0, 0, src.get(), dst.get()), 0);
    EXPECT_EQ(BaseImageCopyAt(-10, 0, src.get(), dst.get()), 0);
    // 72 bytes is 6 x 3 pixels of 4 bytes, the whole destination if its rows carry no padding.
    EXPECT_EQ(0, std::memcmp(before.data(), dst->pixels, 72));
    // Into another format.
    ColorFormatDesc rgb;
    MakeFullColorFormat(&rgb);
    ScopedImage small;
    ASSERT_EQ(BaseImageCreateLike(2, 2, &rgb, small.get()), 0);
    // Offset (-1, -1) clips the first row and column, so destination (0, 0) takes source (1, 1) =
    // 17 and (1, 1) takes source (2, 2) = 34. The same raw values are expected after the change of
    // format.
    EXPECT_EQ(BaseImageCopyAt(-1, -1, src.get(), small.get()), 0);
    EXPECT_EQ(PixelAt(small.image, 0, 0), 17u);
    EXPECT_EQ(PixelAt(small.image, 1, 1), 34u);
}

TEST(ImageOps, ScaleCopyNearestAndBilinear)
{
    ScopedImage src, dst;
    Numbered(src.get(), 4, 4);
    ASSERT_EQ(BaseImageCreateArgb8(2, 2, dst.get()), 0);
    // Rectangles here read as left, top, right, bottom. Nearest sampling halves 4 x 4 to 2 x 2 by
    // taking source (2x, 2y): destination (1, 0) is source (2, 0) = 2, and (0, 1) is source (0, 2)
    // = 32.
    ASSERT_EQ(BaseImageScaleCopy(0, 0, 4, 4, src.get(), 0, 0, 2, 2, dst.get(), 0), 0);
    EXPECT_EQ(PixelAt(dst.image, 0, 0), 0u);
    EXPECT_EQ(PixelAt(dst.image, 1, 0), 2u);
    EXPECT_EQ(PixelAt(dst.image, 0, 1), 32u);
    EXPECT_EQ(PixelAt(dst.image, 1, 1), 34u);
    // A right edge of 5 lies past the 4-wide source, so the call returns -1.
    EXPECT_EQ(BaseImageScaleCopy(0, 0, 5, 4, src.get(), 0, 0, 2, 2, dst.get(), 0), -1);
    // Left and right both 2 give an empty source rectangle, which is also refused.
    EXPECT_EQ(BaseImageScaleCopy(2, 0, 2, 4, src.get(), 0, 0, 2, 2, dst.get(), 0), -1);

    // Bilinear up-scaling of a 2 x 1 ramp; the last column blends with itself.
    ScopedImage ramp, wide;
    ASSERT_EQ(BaseImageCreateArgb8(2, 1, ramp.get()), 0);
    static_cast<uint32_t*>(ramp->pixels)[0] = 0xFF000000;
    static_cast<uint32_t*>(ramp->pixels)[1] = 0xFF0000FF;
    ASSERT_EQ(BaseImageCreateArgb8(4, 1, wide.get()), 0);
    // The last argument is 1 here against 0 above. Destination x maps to source x / 2, so x 1
    // lands at 0.5, halfway between blue 0 and 255, about 127. x 3 lands at 1.5 and is expected
    // within one of 254; the & 0xFF below keeps only the blue byte.
    ASSERT_EQ(BaseImageScaleCopy(0, 0, 2, 1, ramp.get(), 0, 0, 4, 1, wide.get(), 1), 0);
    const uint32_t b1 = PixelAt(wide.image, 1, 0) & 0xFF, b3 = PixelAt(wide.image, 3, 0) & 0xFF;
    EXPECT_NEAR(static_cast<int>(b1), 127, 1);
    EXPECT_NEAR(static_cast<int>(b3), 254, 1);
}

TEST(ImageOps, FillsAndZeroRects)
{
    ScopedImage image;
    ASSERT_EQ(BaseImageCreateArgb8(5, 2, image.get()), 0);
    // 40 bytes is 5 x 2 pixels of 4, so every untouched pixel reads 0x11111111.
    std::memset(image->pixels, 0x11, 40);
    // FillRect takes x, y, width, height, then r, g, b, a. x -10 with width 20 clips to all of row
    // 0. Alpha packs on top, so a 4, r 1, g 2, b 3 gives 0x04010203.
    EXPECT_EQ(BaseImageFillRect(image.get(), -10, 0, 20, 1, 1, 2, 3, 4), 0);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(PixelAt(image.image, x, 0), 0x04010203u);
    EXPECT_EQ(PixelAt(image.image, 0, 1), 0x11111111u);
    // x 5 is the first column past a 5-wide image, so nothing is left to fill and -1 comes back.
    EXPECT_EQ(BaseImageFillRect(image.get(), 5, 0, 1, 1, 0, 0, 0, 0), -1);
    // Zero width is refused.
    EXPECT_EQ(BaseImageZeroRect(image.get(), 0, 0, 0, 1), -1);
    // Width and height 9 from (3, 1) clip to columns 3 and 4 of row 1, so column 2 keeps its
    // marker and column 4 is zeroed.
    EXPECT_EQ(BaseImageZeroRect(image.get(), 3, 1, 9, 9), 0);
    EXPECT_EQ(PixelAt(image.image, 2, 1), 0x11111111u);
    EXPECT_EQ(PixelAt(image.image, 4, 1), 0u);

    ColorFormatDesc index;
    MakePaletteColorFormat(&index);
    ScopedImage palette;
    ASSERT_EQ(BaseImageCreateLike(3, 2, &index, palette.get()), 0);
    // 8 bytes covers both rows when each 3-byte row is padded to 4, which makes byte 3 the padding
    // after row 0.
    std::memset(palette->pixels, 0xEE, 8);
    // For an indexed image the first colour argument is stored as the index; the other three do
    // not enter the expected value 7.
    EXPECT_EQ(BaseImageFill(palette.get(), 7, 200, 200, 0), 0);
    EXPECT_EQ(PixelAt(palette.image, 2, 1), 7u);
    EXPECT_EQ(static_cast<uint8_t*>(palette->pixels)[3], 0xEE);  // padding untouched
}

// Fills of a rectangle in every pixel size, with colours whose bytes are all
// equal and others, over odd widths in an image whose rows are longer than
// its pixels: the rectangle holds the packed colour, every other byte
// (padding too) keeps its value.
TEST(ImageOps, FillRectInEveryPixelSize)
{
    // Each entry gives bits per pixel and the red, green, blue and alpha masks: 32-bit with and
    // without alpha, 24-bit, 5-6-5, 4-4-4-4 and an 8-bit format.
    struct Format {
        int bits;
        uint32_t r, g, b, a;
    } formats[] = {{32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u}, {32, 0xFF0000, 0xFF00, 0xFF, 0},
                   {24, 0xFF0000, 0xFF00, 0xFF, 0},           {16, 0xF800, 0x07E0, 0x001F, 0},
                   {16, 0x0F00, 0x00F0, 0x000F, 0xF000},      {8, 0, 0, 0, 0xFF}};
    struct Colour {
        int r, g, b, a;
    } colours[] = {{0, 0, 0, 0}, {255, 255, 255, 255}, {255, 255, 255, 0}, {1, 2, 3, 4}, {200, 17, 99, 128}};
    struct Rect {
        int x, y, w, h;
    } rects[] = {{0, 0, 7, 3}, {1, 1, 5, 2}, {6, 0, 1, 3}, {2, 2, 3, 1}};
    for (const Format& f : formats) {
        ColorFormatDesc format;
        MakeColorFormat(&format, f.bits, f.r, f.g, f.b, f.a);
        const int bytes = format.bytesPerPixel;
        for (const Colour& c : colours)
            for (const Rect& r : rects) {
                SCOPED_TRACE(testing::Message() << f.bits << " bits, " << f.r << " red, colour " << c.r << " " << c.g
                                                << " " << c.b << " " << c.a << ", x " << r.x << " w " << r.w);
                // A padding of 5 makes the pitch no multiple of the pixel size above 1: 24-bit
                // gives 7 * 3 + 5 = 26, 16-bit gives 19 and 32-bit gives 33.
                constexpr int kWidth = 7, kHeight = 3, kPadding = 5;
                const int pitch = kWidth * bytes + kPadding;
                // 0x5A marks every byte the fill must leave alone.
                std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * kHeight, 0x5A);
                // The image only borrows the vector's storage and is never released; the vector
                // frees it.
                BaseImage image{};
                image.format = format;
                image.width = kWidth;
                image.height = kHeight;
                image.pitch = pitch;
                image.pixels = pixels.data();
                ASSERT_EQ(BaseImageFillRect(&image, r.x, r.y, r.w, r.h, c.r, c.g, c.b, c.a), 0);
                // 8-bit pixels expect the red argument as it stands, as the palette fill above
                // does; wider pixels expect the format's packing.
                const uint32_t value = bytes == 1 ? static_cast<uint32_t>(c.r) : PackColor(&format, c.r, c.g, c.b, c.a);
                uint8_t packed[4];
                // StorePixel lays the value out as the image would hold it, so packed[i % bytes]
                // is the expected byte at each offset within a pixel.
                StorePixel(packed, bytes, value);
                for (int y = 0; y < kHeight; ++y)
                    for (int i = 0; i < pitch; ++i) {
                        // i / bytes is the pixel column of byte i; for example, 24-bit byte 5 is
                        // byte 2 of column 1. Bytes from kWidth * bytes on are row padding and
                        // always count as outside.
                        const int x = i / bytes;
                        const bool inside =
                            i < kWidth * bytes && x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                        ASSERT_EQ(pixels[static_cast<size_t>(y) * pitch + i], inside ? packed[i % bytes] : 0x5A)
                            << "byte " << i << " of row " << y;
                    }
            }
    }
}

TEST(ImageOps, SubViewSharesPixels)
{
    ScopedImage image;
    Numbered(image.get(), 4, 4);
    BaseImage view{};
    // (1, 2, 3, 4) gives width 3 - 1 = 2 and starts at parent (1, 2) = 2 * 16 + 1 = 33. The equal
    // pitch shows the view points into the parent's rows.
    ASSERT_EQ(BaseImageSubView(image.get(), 1, 2, 3, 4, &view), 0);
    EXPECT_EQ(view.width, 2);
    EXPECT_EQ(PixelAt(view, 0, 0), 33u);
    EXPECT_EQ(view.pitch, image->pitch);
    // A right edge of 5 passes the image, and in the next call left equals right; both return -1.
    EXPECT_EQ(BaseImageSubView(image.get(), 1, 2, 5, 4, &view), -1);
    EXPECT_EQ(BaseImageSubView(image.get(), 2, 2, 2, 4, &view), -1);
}

// DXT blocks built by hand.
std::vector<uint8_t> ColorBlock(uint16_t c0, uint16_t c1, uint32_t indices)
{
    // Packs one 8-byte DXT colour block: the 5-6-5 endpoints c0 and c1 as little-endian 16-bit
    // values, then the 32-bit index word, two bits per texel with texel 0 in the lowest bits.
    return {static_cast<uint8_t>(c0),
            static_cast<uint8_t>(c0 >> 8),
            static_cast<uint8_t>(c1),
            static_cast<uint8_t>(c1 >> 8),
            static_cast<uint8_t>(indices),
            static_cast<uint8_t>(indices >> 8),
            static_cast<uint8_t>(indices >> 16),
            static_cast<uint8_t>(indices >> 24)};
}

void MakeDxt(BaseImage* image, int kind, int w, int h, const std::vector<uint8_t>& data)
{
    // Every image is described as 32-bit ARGB, and only the compression byte marks its data as DXT
    // of the given kind. Pitch, mip levels and cube faces keep what the image already held, which
    // is zero for a fresh ScopedImage.
    MakeColorFormat(&image->format, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
    image->format.compression = static_cast<uint8_t>(kind);
    image->width = w;
    image->height = h;
    // The blocks are copied into KY_ALLOC memory, which the image then holds as its pixels.
    image->pixels = KY_ALLOC(data.size());
    std::memcpy(image->pixels, data.data(), data.size());
}

TEST(ImageOps, ExpandDxtColoursAndAlpha)
{
    // DXT1, c0 = c1: one colour, index 3 transparent.
    ScopedImage one;
    // Index word 0xC0 gives texel 3 (bits 6 and 7) index 3 and the rest index 0. With c0 not above
    // c1 the block is in three-colour mode, where index 3 has alpha 0. 0xF800 is full red,
    // 0xFFFF0000 once expanded.
    MakeDxt(one.get(), 1, 4, 4, ColorBlock(0xF800, 0xF800, 0xC0));
    ASSERT_EQ(BaseImageExpandDxt(one.get(), 1), 0);
    EXPECT_EQ(one->format.compression, 0);
    EXPECT_EQ(PixelAt(one.image, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(one.image, 3, 0), 0x00FF0000u);
    // DXT1 four-colour mode: thirds between white and black.
    ScopedImage four;
    // c0 0xFFFF above c1 0 selects four-colour mode. 0xE4 is 11 10 01 00, giving texels 0 to 3 the
    // indices 0, 1, 2 and 3. Index 2 is two thirds c0: 255 * 2 / 3 = 170 = 0xAA, and index 3 is 85
    // = 0x55.
    MakeDxt(four.get(), 1, 4, 4, ColorBlock(0xFFFF, 0x0000, 0xE4));
    ASSERT_EQ(BaseImageExpandDxt(four.get(), 1), 0);
    EXPECT_EQ(PixelAt(four.image, 1, 0), 0xFF000000u);
    EXPECT_EQ(PixelAt(four.image, 2, 0), 0xFFAAAAAAu);
    EXPECT_EQ(PixelAt(four.image, 3, 0), 0xFF555555u);
    // DXT5 alpha a0 255, a1 0: index 2 gives 218.
    std::vector<uint8_t> dxt5 = {255, 0, 2, 0, 0, 0, 0, 0};
    // The colour block is white in every texel, so only alpha varies.
    const auto color = ColorBlock(0xFFFF, 0xFFFF, 0);
    dxt5.insert(dxt5.end(), color.begin(), color.end());
    ScopedImage five;
    // a0 255 above a1 0 selects eight-level alpha. Byte 2 holds the 3-bit indices, so texel 0 gets
    // index 2 = (6 * 255 + 1 * 0) / 7 = 218 and texel 1 gets index 0, a0 itself.
    MakeDxt(five.get(), 5, 4, 4, dxt5);
    ASSERT_EQ(BaseImageExpandDxt(five.get(), 1), 0);
    EXPECT_EQ(PixelAt(five.image, 0, 0) >> 24, 218u);
    EXPECT_EQ(PixelAt(five.image, 1, 0) >> 24, 255u);
    // DXT3 explicit alpha x 17; DXT2 texels of alpha 0 give black, not a crash.
    std::vector<uint8_t> dxt = {0x0F, 0, 0, 0, 0, 0, 0, 0};
    // 0x0F holds the first two 4-bit alphas, low nibble first: texel 0 gets 15 * 17 = 255 and
    // texel 1 gets 0.
    dxt.insert(dxt.end(), color.begin(), color.end());
    ScopedImage three, two;
    MakeDxt(three.get(), 3, 4, 4, dxt);
    MakeDxt(two.get(), 2, 4, 4, dxt);
    ASSERT_EQ(BaseImageExpandDxt(three.get(), 1), 0);
    ASSERT_EQ(BaseImageExpandDxt(two.get(), 1), 0);
    EXPECT_EQ(PixelAt(three.image, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(three.image, 1, 0), 0x00FFFFFFu);
    // Kind 2 expects texel 1, whose alpha is 0, to come out 0 in every channel, while kind 3 keeps
    // its white colour.
    EXPECT_EQ(PixelAt(two.image, 1, 0), 0u);
    // A 6 x 5 image keeps its partial blocks and is written everywhere.
    std::vector<uint8_t> blocks;
    for (int i = 0; i < 4; ++i) {
        // Four blocks cover 6 x 5 as 2 x 2 blocks. Blocks 0 to 2 have c0 0x001F, full blue, and
        // block 3 shifts it to 0xF800, full red. With c1 0 and all indices 0, every texel is c0.
        const auto b = ColorBlock(static_cast<uint16_t>(0x001F << (i == 3 ? 11 : 0)), 0, 0);
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    ScopedImage odd;
    MakeDxt(odd.get(), 1, 6, 5, blocks);
    // Only one level's blocks are given, and the test expects expansion to leave mipLevels at 0.
    odd->mipLevels = 3;
    ASSERT_EQ(BaseImageExpandDxt(odd.get(), 1), 0);
    // (5, 4) lies in block row 1, column 1, the fourth block, so it is red; (0, 4) lies in the
    // third block, so it is blue.
    EXPECT_EQ(PixelAt(odd.image, 5, 4), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(odd.image, 0, 4), 0xFF0000FFu);
    EXPECT_EQ(odd->mipLevels, 0);
}

TEST(ImageOps, ExpandDxtCubeFaces)
{
    std::vector<uint8_t> data;
    for (int face = 0; face < 6; ++face) {
        // Two levels of an 8 x 8 face: 4 blocks, then 1.
        for (int block = 0; block < 5; ++block) {
            // Both endpoints equal the face number, so the 5-bit blue field is the face, expanding
            // to face * 255 / 31; for example, 5 * 255 / 31 = 41.
            const auto b = ColorBlock(static_cast<uint16_t>(face), static_cast<uint16_t>(face), 0);
            data.insert(data.end(), b.begin(), b.end());
        }
    }
    ScopedImage cube;
    MakeDxt(cube.get(), 1, 8, 8, data);
    cube->mipLevels = 2;
    cube->cubeFaces = 6;
    ASSERT_EQ(BaseImageExpandDxt(cube.get(), 1), 0);
    // Faces are expected stacked vertically, 8 rows each, from level 0, so (7, face * 8 + 7) is
    // the bottom-right texel of each face.
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(PixelAt(cube.image, 7, face * 8 + 7) & 0xFF, static_cast<uint32_t>(face * 255 / 31)) << face;
}

TEST(ImageOps, PremultiplyTurnMirror)
{
    ScopedImage image;
    ASSERT_EQ(BaseImageCreateArgb8(1, 1, image.get()), 0);
    *static_cast<uint32_t*>(image->pixels) = 0x80FF4010;
    // Each colour channel scales by alpha 128 out of 255: 255 becomes 128 = 0x80, 0x40 becomes
    // 0x20 and 0x10 becomes 8, while alpha stays 0x80.
    ASSERT_EQ(BaseImagePremultiplyAlpha(image.get()), 0);
    EXPECT_EQ(PixelAt(image.image, 0, 0), 0x80802008u);
    // A 16-bit image with alpha becomes A8R8G8B8 first.
    ColorFormatDesc a4;
    MakeColorFormat(&a4, 16, 0x0F00, 0x00F0, 0x000F, 0xF000);
    ScopedImage small;
    ASSERT_EQ(BaseImageCreateLike(1, 1, &a4, small.get()), 0);
    *static_cast<uint16_t*>(small->pixels) = 0x0FFF;
    // 0x0FFF is alpha nibble 0 with full colour, so after the change to 4 bytes per pixel every
    // channel premultiplies to 0.
    ASSERT_EQ(BaseImagePremultiplyAlpha(small.get()), 0);
    EXPECT_EQ(small->format.bytesPerPixel, 4);
    EXPECT_EQ(PixelAt(small.image, 0, 0), 0u);

    ScopedImage grid;
    Numbered(grid.get(), 3, 3);
    // A 180-degree turn of 3 x 3 moves (x, y) to (2 - x, 2 - y). So (2, 1) gets old (0, 1) = 16,
    // (0, 0) gets old (2, 2) = 34, and the centre stays 17.
    ASSERT_EQ(BaseImageRotate180(grid.get()), 0);
    EXPECT_EQ(PixelAt(grid.image, 2, 1), 16u);
    EXPECT_EQ(PixelAt(grid.image, 0, 0), 34u);
    EXPECT_EQ(PixelAt(grid.image, 1, 1), 17u);
    // Mirroring swaps columns 0 and 2, so (0, 0) gets the turned image's (2, 0), which was old (0,
    // 2) = 32.
    ASSERT_EQ(BaseImageMirrorH(grid.get()), 0);
    EXPECT_EQ(PixelAt(grid.image, 0, 0), 32u);
    BaseImage empty{};
    // A zero-initialised image has no pixels and is refused.
    EXPECT_EQ(BaseImageMirrorH(&empty), -1);
}

TEST(ImageOps, PixelsHalveForMip)
{
    ColorFormatDesc argb;
    ColorFormatSetArgb8(&argb);
    const uint32_t src[4] = {0x10203040, 0x30405060, 0x01010101, 0x03030303};
    uint32_t dst[4] = {};
    // With source pitch 8 the four words form a 2 x 2 block, averaged per channel into one pixel;
    // for example, alpha is (0x10 + 0x30 + 1 + 3) / 4 = 0x11.
    EXPECT_EQ(PixelsHalveForMip(&argb, dst, 4, src, 8, 0, 0, 0, 0, 2, 2), 0);
    EXPECT_EQ(dst[0], (0x10u + 0x30 + 1 + 3) / 4 << 24 | (0x20u + 0x40 + 1 + 3) / 4 << 16 |
                          (0x30u + 0x50 + 1 + 3) / 4 << 8 | (0x40u + 0x60 + 1 + 3) / 4);
    // With source pitch 4 and width 1 the words form a 1 x 4 column, halved only vertically.
    // (0x10203040 + 0x30405060) / 2 per channel gives 0x20304050, and (1 + 3) / 2 gives
    // 0x02020202.
    EXPECT_EQ(PixelsHalveForMip(&argb, dst, 4, src, 4, 0, 0, 0, 0, 1, 4), 0);
    EXPECT_EQ(dst[0], 0x20304050u);
    EXPECT_EQ(dst[1], 0x02020202u);
    // A width of 3 is refused.
    EXPECT_EQ(PixelsHalveForMip(&argb, dst, 4, src, 8, 0, 0, 0, 0, 3, 2), -1);
    ColorFormatDesc rgb;
    MakeFullColorFormat(&rgb);
    // The full-colour format is refused even with a valid 2 x 2 size.
    EXPECT_EQ(PixelsHalveForMip(&rgb, dst, 4, src, 8, 0, 0, 0, 0, 2, 2), -1);
}

TEST(ImageOps, ScreenColours)
{
    ScreenColorHardwareSet(1);
    // Mode 1 gives 32-bit colours with alpha fixed at 0xFF, and each channel keeps only its low
    // byte, so red 0x101 packs as 0x01.
    EXPECT_EQ(MakeScreenColor(255, 255, 255), 0xFFFFFFFFu);
    EXPECT_EQ(MakeScreenColor(0x101, 2, 3), 0xFF010203u);
    int r, g, b;
    // Red is read from bits 16 to 23.
    ScreenColorSplit(0x00A0B0C0, &r, &g, &b);
    EXPECT_EQ(r, 0xA0);
    ScreenColorHardwareSet(0);
    // The graphics core's default screen before a mode is set is 16-bit.
    ASSERT_EQ(ScreenBitsOrDefault(), 16);
    // Mode 0 packs into the 16-bit screen as 5-6-5: white fills all 16 bits, and splitting 0xF800
    // expands the full 5-bit red to 255 with green 0.
    EXPECT_EQ(MakeScreenColor(255, 255, 255), 0xFFFFu);
    ScreenColorSplit(0xF800, &r, &g, &b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
}

}  // namespace
