// Colour formats and image records.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "ImageTestSupport.h"

using namespace KyLib;
using KyTest::ScopedImage;

namespace {

// Wraps MakeColorFormat so a descriptor can be built from a bit depth and four masks in one
// expression, for the table-driven cases.
ColorFormatDesc Format(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    ColorFormatDesc f;
    MakeColorFormat(&f, bits, r, g, b, a);
    return f;
}

TEST(ColorFormat, MakeColorFormatDerivesWidthsShiftsAndUnusedBits)
{
    // Widths and shifts are listed in red, green, blue, alpha order; unused is whatever part of
    // the pixel no mask covers, so 16-bit 5-5-5 with no alpha leaves 0x8000 free, giving
    // unusedShift 15 and unusedWidth 1.
    struct Case {
        int bits;
        uint32_t r, g, b, a;
        uint8_t widths[4], shifts[4];
        uint32_t unused;
        uint8_t unusedShift, unusedWidth;
    } cases[] = {
        {16, 0x7C00, 0x3E0, 0x1F, 0x8000, {5, 5, 5, 1}, {10, 5, 0, 15}, 0, 0, 0},
        {16, 0x7C00, 0x3E0, 0x1F, 0, {5, 5, 5, 0}, {10, 5, 0, 0}, 0x8000, 15, 1},
        {32, 0xFF0000, 0xFF00, 0xFF, 0, {8, 8, 8, 0}, {16, 8, 0, 0}, 0xFF000000u, 24, 8},
        {32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u, {10, 10, 10, 2}, {20, 10, 0, 30}, 0, 0, 0},
        // Only the lowest run of a mask with a gap counts.
        {16, 0x0F0F, 0, 0, 0, {4, 0, 0, 0}, {0, 0, 0, 0}, 0xF0F0, 4, 4},
    };
    for (const Case& c : cases) {
        const ColorFormatDesc f = Format(c.bits, c.r, c.g, c.b, c.a);
        SCOPED_TRACE(c.r);
        EXPECT_EQ(f.bytesPerPixel, c.bits / 8);
        EXPECT_EQ(f.bitsPerPixel, c.bits);
        const uint8_t widths[4] = {f.redWidth, f.greenWidth, f.blueWidth, f.alphaWidth};
        const uint8_t shifts[4] = {f.redShift, f.greenShift, f.blueShift, f.alphaShift};
        EXPECT_EQ(0, std::memcmp(widths, c.widths, 4));
        EXPECT_EQ(0, std::memcmp(shifts, c.shifts, 4));
        EXPECT_EQ(f.unusedMask, c.unused);
        EXPECT_EQ(f.unusedShift, c.unusedShift);
        EXPECT_EQ(f.unusedWidth, c.unusedWidth);
    }
    ColorFormatDesc half;
    // With bits 0 and no masks the trailing arguments set the pixel size: the result is an 8-byte
    // pixel while bitsPerPixel and every mask stay 0.
    MakeColorFormat(&half, 0, 0, 0, 0, 0, 4, 16, 1);
    EXPECT_EQ(half.bytesPerPixel, 8);
    EXPECT_EQ(half.bitsPerPixel, 0);
    EXPECT_EQ(half.redMask, 0u);
}

TEST(ColorFormat, FixedBuildersAndUnusedMaskUpdate)
{
    ColorFormatDesc f{};
    ColorFormatSetArgb8(&f);
    EXPECT_EQ(f.alphaMask, 0xFF000000u);
    EXPECT_EQ(f.unusedMask, 0u);
    // Turning ARGB into XRGB moves the top byte from the alpha mask to the unused mask.
    MakeXrgb8ColorFormat(&f);
    EXPECT_EQ(f.alphaWidth, 0);
    EXPECT_EQ(f.unusedMask, 0xFF000000u);
    MakeFullColorFormat(&f);
    EXPECT_EQ(f.bytesPerPixel, 3);
    MakeGrayColorFormat(&f);
    // The grey builder fills 256 entries where entry i repeats i in slots 0 to 2 and leaves slot 3
    // at 0.
    EXPECT_EQ(f.highestPaletteIndex, 255u);
    EXPECT_EQ(f.palette[77][0], 77);
    EXPECT_EQ(f.palette[77][2], 77);
    EXPECT_EQ(f.palette[77][3], 0);

    ColorFormatDesc g = Format(16, 0xF800, 0x7E0, 0x1F, 0);
    // A mask edited by hand leaves unusedMask stale until ColorFormatUnusedMaskUpdate recomputes
    // it; narrowing green from 0x7E0 to 0x3E0 frees bit 10, so the expected mask is 0x0400.
    g.greenMask = 0x3E0;
    g.greenWidth = 5;
    ColorFormatUnusedMaskUpdate(&g);
    EXPECT_EQ(g.unusedMask, 0xFFFFu & ~(0xF800u | 0x3E0 | 0x1F));
}

TEST(BaseImageRecord, CreateLikePitchAndRelease)
{
    ColorFormatDesc rgb;
    MakeFullColorFormat(&rgb);
    ColorFormatDesc index;
    MakePaletteColorFormat(&index);
    ScopedImage a, b;
    ASSERT_EQ(BaseImageCreateLike(5, 2, &rgb, a.get()), 0);
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes need 15 and get 16, a 1-byte
    // palette row gets 4, and 3 XRGB pixels already fill 12.
    EXPECT_EQ(a->pitch, 16);
    ASSERT_EQ(BaseImageCreateLike(1, 1, &index, b.get()), 0);
    EXPECT_EQ(b->pitch, 4);
    ScopedImage c;
    ASSERT_EQ(BaseImageCreateXrgb8(3, 2, c.get()), 0);
    EXPECT_EQ(c->pitch, 12);
    EXPECT_EQ(c->format.unusedMask, 0xFF000000u);
    // Sizes past the limits fail with a null block instead of wrapping.
    ScopedImage huge;
    EXPECT_EQ(BaseImageCreateArgb8(70000, 70000, huge.get()), -1);
    EXPECT_EQ(huge->pixels, nullptr);
    BaseImageRelease(a.get());
    BaseImageRelease(a.get());
    EXPECT_EQ(a->pixels, nullptr);
}

TEST(BaseImageRecord, CheckedPixelBlockSizes)
{
    // Zero or negative sides, a side over kImageMaxSide and 0 bytes per pixel fail; the total also
    // has a ceiling, since 8192 x 8192 x 4 = 268435456 bytes passes but one more row, 268468224
    // bytes, fails.
    struct Case {
        int64_t width, height, bytesPerPixel;
        bool ok;
    } cases[] = {{1, 1, 4, true},
                 {0, 1, 4, false},
                 {1, -1, 4, false},
                 {kImageMaxSide, 1, 4, true},
                 {kImageMaxSide + 1, 1, 1, false},
                 {8192, 8192, 4, true},
                 {8192, 8193, 4, false},
                 {0x40000000, 4, 4, false},
                 {3, 3, 0, false}};
    for (const Case& c : cases) {
        size_t bytes = 0;
        EXPECT_EQ(ImageBytes(c.width, c.height, c.bytesPerPixel, &bytes), c.ok) << c.width << 'x' << c.height;
        if (c.ok) {
            EXPECT_EQ(bytes, static_cast<size_t>(c.width * c.height * c.bytesPerPixel));
        }
    }
}

TEST(BaseImageRecord, DataSizeOfChains)
{
    BaseImage image{};
    MakeColorFormat(&image.format, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
    image.format.compression = 1;
    image.width = image.height = 256;
    image.mipLevels = 9;
    // Compression 1 stores 4 x 4 pixels in 8 bytes, so the 256 x 256 base is 64 x 64 blocks =
    // 32768 bytes; mipLevels 9 counts the base plus eight halvings down to 1 x 1.
    EXPECT_EQ(BaseImageDataSize(&image), 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 + 8 + 8);
    image.width = image.height = 64;
    image.mipLevels = 7;
    EXPECT_EQ(BaseImageDataSize(&image), 2048 + 512 + 128 + 32 + 8 + 8 + 8);
    // Levels below 4 x 4 hold one whole block of their kind.
    image.format.compression = 5;
    // Compression 5 uses 16-byte blocks, so every level doubles: 16 x 16 blocks of the 64 x 64
    // base give 4096.
    EXPECT_EQ(BaseImageDataSize(&image), 4096 + 1024 + 256 + 64 + 16 + 16 + 16);
    // Sizes that are not multiples of 4 keep their partial blocks.
    image.width = 6;
    image.height = 5;
    image.mipLevels = 0;
    // Partial blocks round up and mipLevels 0 still measures the base: 6 x 5 needs 2 x 2 blocks.
    EXPECT_EQ(BaseImageDataSize(&image), 2 * 2 * 16);
    image.format.compression = 6;
    EXPECT_EQ(BaseImageDataSize(&image), -1);
    // Uncompressed levels are measured from their own sizes.
    ColorFormatSetArgb8(&image.format);
    image.width = 3;
    image.height = 3;
    image.pitch = 12;
    image.mipLevels = 2;
    // 36 bytes come from pitch 12 times 3 rows, then 3 halved to 1 gives a 4-byte 1 x 1 level.
    EXPECT_EQ(BaseImageDataSize(&image), 36 + 4);
    // Counts past the 1 x 1 level add nothing.
    image.mipLevels = 1000;
    EXPECT_EQ(BaseImageDataSize(&image), 36 + 4);
}

TEST(BaseImageRecord, HighestPaletteIndex)
{
    ColorFormatDesc index;
    MakePaletteColorFormat(&index);
    ScopedImage a;
    ASSERT_EQ(BaseImageCreateLike(3, 2, &index, a.get()), 0);
    // With pitch 4 the 3 x 2 image spans 8 bytes, padding included; byte 5 is pixel (1, 1).
    std::memset(a->pixels, 0, 8);
    static_cast<uint8_t*>(a->pixels)[5] = 17;
    EXPECT_EQ(BaseImageHighestPaletteIndex(a.get()), 17);
    ScopedImage b;
    ASSERT_EQ(BaseImageCreateArgb8(1, 1, b.get()), 0);
    EXPECT_EQ(BaseImageHighestPaletteIndex(b.get()), -1);
}

TEST(ColorScalars, HalfFloats)
{
    EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
    EXPECT_EQ(HalfToFloat(0x0000), 0.0f);
    EXPECT_EQ(HalfToFloat(0x8000), -std::ldexp(1.0f, -15));
    EXPECT_EQ(HalfToFloat(0xC000), -2.0f);
    EXPECT_EQ(FloatToHalf(1.0f), 0x3C00);
    EXPECT_EQ(FloatToHalf(std::ldexp(1.0f, -16)), 0);
    EXPECT_EQ(FloatToHalf(-0.0f), 0);
    // On overflow the exponent saturates at 0x7C00 while the float's top ten mantissa bits are
    // kept.
    EXPECT_EQ(FloatToHalf(1e30f), 0x7C00 | (std::bit_cast<uint32_t>(1e30f) >> 13 & 0x3FF));
    for (uint16_t h : {0x3555, 0x4248, 0xBC00, 0x0400}) EXPECT_EQ(FloatToHalf(HalfToFloat(h)), h);
}

TEST(ColorScalars, PackAndUnpack)
{
    ColorFormatDesc xrgb;
    MakeXrgb8ColorFormat(&xrgb);
    EXPECT_EQ(PackColor(&xrgb, 1, 2, 3, 99), 0xFF010203u);
    const ColorFormatDesc r565 = Format(16, 0xF800, 0x7E0, 0x1F, 0);
    EXPECT_EQ(PackColor(&r565, 255, 255, 255, 0), 0xFFFFu);
    // Only the low 8 bits of each argument count, and each field keeps its top bits: 0x107 becomes
    // 0x07, shifted right 3 is 0, so the result is 0x63.
    EXPECT_EQ(PackColor(&r565, 0x107, 0x0F, 0x1F, 0), (0x07u >> 3) << 11 | (0x0Fu >> 2) << 5 | 0x1F >> 3);
    const ColorFormatDesc a1 = Format(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
    EXPECT_EQ(PackColor(&a1, 0, 0, 0, 128), 0x8000u);
    EXPECT_EQ(PackColor(&a1, 0, 0, 0, 127), 0u);
    // 10-bit channels are scaled, not shifted by a negative amount.
    const ColorFormatDesc a2 = Format(32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u);
    EXPECT_EQ(PackColor(&a2, 255, 0, 255, 255), 0x3FF00000u | 0x3FF | 0xC0000000u);

    ColorFormatDesc palette;
    MakePaletteColorFormat(&palette);
    std::memset(palette.palette, 0, sizeof palette.palette);
    // Slots 0 to 2 hold blue, green, red, so entries 3 and 7 both match exactly and the lower
    // index wins.
    for (int i : {3, 7}) palette.palette[i][0] = 30, palette.palette[i][1] = 20, palette.palette[i][2] = 10;
    EXPECT_EQ(PackColor(&palette, 10, 20, 30, 0), 3u);
    palette.palette[9][2] = 250;
    // With no exact match the nearest entry wins: red 240 is 10 from entry 9 and 240 from every
    // zero entry.
    EXPECT_EQ(PackColor(&palette, 240, 0, 0, 0), 9u);

    int r = -1, g = -1, b = -1, a = -1;
    const ColorFormatDesc b5 = Format(16, 0, 0, 0x1F, 0);
    ColorFormatUnpack(&b5, 0x1F, nullptr, nullptr, &b, nullptr);
    EXPECT_EQ(b, 255);
    ColorFormatUnpack(&xrgb, 0xFF102030u, &r, &g, &b, &a);
    EXPECT_EQ(r, 0x10);
    EXPECT_EQ(g, 0x20);
    EXPECT_EQ(b, 0x30);
    EXPECT_EQ(a, 0);
    ColorFormatDesc rgb;
    MakeFullColorFormat(&rgb);
    ColorFormatUnpack(&rgb, 0x102030, &r, &g, &b, &a);
    EXPECT_EQ(a, 0);
    ColorFormatUnpack(&a1, 0x8000 | 16 << 10, &r, &g, &b, &a);
    // Unpacking scales by 255 over the field maximum with truncation: red 16 of 31 gives 4080 / 31
    // = 131.
    EXPECT_EQ(r, 131);
    EXPECT_EQ(a, 255);
    EXPECT_EQ(PackArgb(0x101, 2, 3, 0x1FF), 0xFF010203u);
}

TEST(PixelAccess, ArgbReadWrite)
{
    BaseImage image{};
    MakeColorFormat(&image.format, 16, 0xF800, 0x7E0, 0x1F, 0);
    uint16_t pixel = 0xFFFF;
    image.pixels = &pixel;
    image.width = image.height = 1;
    image.pitch = 2;
    // This read shifts fields up instead of scaling: 0x1F becomes 0xF8, 0x3F becomes 0xFC, and
    // with no alpha mask the top byte is 0.
    EXPECT_EQ(BaseImagePixelArgb(&image, 0, 0), 0x00F8FCF8u);
    image.pixels = nullptr;
    EXPECT_EQ(BaseImagePixelArgb(&image, 0, 0), 0u);

    ScopedImage argb;
    ASSERT_EQ(BaseImageCreateArgb8(2, 2, argb.get()), 0);
    EXPECT_EQ(BaseImagePixelWrite(argb.get(), 1, 1, 10, 20, 30, 40), 0);
    int r, g, b, a;
    EXPECT_EQ(BaseImagePixelRead(argb.get(), 1, 1, &r, &g, &b, &a), 0);
    EXPECT_EQ(PackArgb(r, g, b, a), 0x280A141Eu);
    EXPECT_EQ(BaseImagePixelRead(argb.get(), -1, 0, &r, &g, &b, &a), -1);
    EXPECT_EQ(BaseImagePixelWrite(argb.get(), 2, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(BaseImagePixelRead(argb.get(), 0, 0, nullptr, nullptr, nullptr, nullptr), 0);

    ColorFormatDesc half;
    MakeColorFormat(&half, 0, 0, 0, 0, 0, 4, 16, 1);
    ScopedImage floats;
    ASSERT_EQ(BaseImageCreateLike(1, 1, &half, floats.get()), 0);
    EXPECT_EQ(BaseImagePixelWrite(floats.get(), 0, 0, 255, 0, 255, 255), 0);
    EXPECT_EQ(BaseImagePixelRead(floats.get(), 0, 0, &r, &g, &b, &a), 0);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    MakeColorFormat(&floats->format, 0, 0, 0, 0, 0, 1, 64, 1);
    EXPECT_EQ(BaseImagePixelRead(floats.get(), 0, 0, &r, &g, &b, &a), -1);
}

}  // namespace
