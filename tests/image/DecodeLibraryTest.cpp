// PNG, JPEG and TIFF files decoded through their libraries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <png.h>

#include "ImageTestSupport.h"

using namespace KyLib;
using namespace KyTest;

namespace {

// Ten palette entries, three tRNS alphas and 4-bit indices packed two per byte. The decoder is
// expected to keep one index byte per pixel and to widen the palette to its full 256 entries, each
// with an alpha.
TEST(DecodePng, FourBitPaletteWithTransparency)
{
    PngSpec s;
    s.width = 5;
    s.height = 2;
    s.bitDepth = 4;
    s.colorType = PNG_COLOR_TYPE_PALETTE;
    // Entry i is (i*20, i, 255-i), so entry 2 is (40, 2, 253). The checks below find 40 at [2][2]
    // and 253 at [2][0], so the decoded palette holds blue first and red third.
    for (int i = 0; i < 10; ++i) s.palette.insert(s.palette.end(), {uint8_t(i * 20), uint8_t(i), uint8_t(255 - i)});
    s.trns = {0, 100, 200};
    // Indices 1 2 3 4 5 / 9 8 7 6 0 packed two per byte, high nibble first.
    s.rows = {{0x12, 0x34, 0x50}, {0x98, 0x76, 0x00}};
    TrackedBaseline baseline;
    ScopedImage image;
    ASSERT_EQ(LoadMemory(MakePng(s), image.get()), 0);
    EXPECT_EQ(image->format.bytesPerPixel, 1);
    // This is 255 rather than 9: the highest index reported is the palette's full range, not the
    // number of entries the file gave.
    EXPECT_EQ(image->format.highestPaletteIndex, 255u);
    const int expected[2][5] = {{1, 2, 3, 4, 5}, {9, 8, 7, 6, 0}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(PixelAt(image.image, x, y), static_cast<uint32_t>(expected[y][x]));
    const auto& pal = image->format.palette;
    EXPECT_EQ(pal[2][2], 40);   // red
    EXPECT_EQ(pal[2][0], 253);  // blue
    // tRNS gives entries 0 to 2 the alphas 0, 100 and 200. Entries 3 to 9 lie past it and read as
    // opaque, while entry 10 lies past the ten-entry palette and reads as 0.
    EXPECT_EQ(pal[0][3], 0);
    EXPECT_EQ(pal[2][3], 200);
    EXPECT_EQ(pal[3][3], 255);
    EXPECT_EQ(pal[9][3], 255);
    EXPECT_EQ(pal[10][3], 0);
    EXPECT_EQ(image->format.alphaMask, 0xFF000000u);
}

// Each case gives the colour type and depth, the expected bytes per pixel and alpha mask, and
// pixel (0, 0) packed as alpha, red, green, blue from high byte to low.
TEST(DecodePng, ColourGreyAndSixteenBitForms)
{
    struct Case {
        const char* name;
        PngSpec spec;
        int bytesPerPixel;
        uint32_t alphaMask;
        uint32_t pixel;  // of (0, 0)
    };
    PngSpec rgba16;
    rgba16.width = 2;
    rgba16.colorType = PNG_COLOR_TYPE_RGBA;
    rgba16.bitDepth = 16;
    rgba16.rows = {{0x12, 0x00, 0x34, 0x00, 0x56, 0x00, 0x78, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}};
    PngSpec greyAlpha;
    greyAlpha.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    greyAlpha.rows = {{0x40, 0x90}};
    PngSpec rgb;
    rgb.colorType = PNG_COLOR_TYPE_RGB;
    rgb.rows = {{1, 2, 3}};
    PngSpec grey2;
    grey2.bitDepth = 2;
    grey2.colorType = PNG_COLOR_TYPE_GRAY;
    grey2.rows = {{0x80}};  // value 2 of 3
    PngSpec greyTrns = grey2;
    greyTrns.trnsGrey = 2;
    PngSpec interlaced = rgb;
    interlaced.interlace = true;
    interlaced.width = interlaced.height = 9;
    interlaced.rows.assign(9, Bytes(27, 7));
    // Worked values: rgba16 keeps each sample's high byte, giving A 0x78, R 0x12, G 0x34, B 0x56.
    // In grey 2-bit, 0x80 has top two bits 10, which is value 2, and 2 * 255 / 3 = 170 = 0xAA. A
    // tRNS grey equal to that value makes it fully transparent and forces four bytes per pixel.
    // The interlaced 9 x 9 image is all 7s, so its first pixel shows the passes were put back
    // together.
    Case cases[] = {
        {"rgba16", rgba16, 4, 0xFF000000u, 0x78123456},
        {"grey+alpha", greyAlpha, 4, 0xFF000000u, 0x90404040},
        {"rgb", rgb, 3, 0, 0x010203},
        {"grey 2-bit", grey2, 1, 0, 0xAA},
        {"grey tRNS", greyTrns, 4, 0xFF000000u, 0x00AAAAAA},
        {"interlaced", interlaced, 3, 0, 0x070707},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackedBaseline baseline;
        ScopedImage image;
        ASSERT_EQ(LoadMemory(MakePng(c.spec), image.get()), 0);
        EXPECT_EQ(image->format.bytesPerPixel, c.bytesPerPixel);
        EXPECT_EQ(image->format.alphaMask, c.alphaMask);
        // Rows are packed without padding: pitch is width times bytes per pixel, e.g. 2 * 4 = 8
        // for rgba16.
        EXPECT_EQ(image->pitch, static_cast<int>(c.spec.width) * c.bytesPerPixel);
        EXPECT_EQ(PixelAt(image.image, 0, 0), c.pixel);
    }
}

// Random 64 x 64 RGB rows (64 * 3 = 192 bytes) compress poorly, so the file is long enough for
// each cut point to land in a different part of it.
TEST(DecodePng, DamagedFilesFailWithoutLeaks)
{
    PngSpec s;
    s.width = s.height = 64;
    s.colorType = PNG_COLOR_TYPE_RGB;
    s.rows.assign(64, Bytes(192));
    for (auto& row : s.rows)
        for (auto& b : row) b = static_cast<uint8_t>(std::rand());
    const Bytes whole = MakePng(s);
    // The baseline is taken after the file is built, so only the failed loads are measured.
    TrackedBaseline baseline;
    // A cut at 8 keeps only the PNG signature, and 40 stops a few bytes past the 33-byte signature
    // and header chunk. Half cuts through the image data, and size - 13 removes the 12-byte IEND
    // chunk and one byte before it. Each cut must fail and leave no pixel buffer.
    for (size_t cut : {size_t{8}, size_t{40}, whole.size() / 2, whole.size() - 13}) {
        ScopedImage image;
        EXPECT_EQ(LoadMemory(Bytes(whole.begin(), whole.begin() + cut), image.get()), -1) << cut;
        EXPECT_EQ(image->pixels, nullptr);
    }
    Bytes corrupt = whole;
    // For this size the middle byte lies in the compressed data, so flipping all its bits breaks
    // the chunk's CRC or the stream, and the load must fail.
    corrupt[corrupt.size() / 2] ^= 0xFF;
    ScopedImage image;
    EXPECT_EQ(LoadMemory(corrupt, image.get()), -1);
}

// JPEG is lossy, so sample values are compared with a tolerance of 1 or 2 rather than exactly.
TEST(DecodeJpeg, GreyColourAndCmyk)
{
    TrackedBaseline baseline;
    ScopedImage grey;
    ASSERT_EQ(LoadMemory(MakeJpeg(1, 1, 1, {77}), grey.get()), 0);
    EXPECT_EQ(grey->format.bytesPerPixel, 1);
    EXPECT_EQ(grey->pitch, 1);
    EXPECT_NEAR(static_cast<int>(PixelAt(grey.image, 0, 0)), 77, 1);

    ScopedImage colour;
    // Three pixels of (200, 100, 50) give a 3 * 3 = 9-byte row at 24 bits per pixel. Red is read
    // from bits 16 to 23 and blue from the low byte.
    ASSERT_EQ(LoadMemory(MakeJpeg(3, 1, 3, {200, 100, 50, 200, 100, 50, 200, 100, 50}), colour.get()), 0);
    EXPECT_EQ(colour->pitch, 9);
    EXPECT_EQ(colour->format.bitsPerPixel, 24);
    const uint32_t p = PixelAt(colour.image, 1, 0);
    EXPECT_NEAR(static_cast<int>(p >> 16 & 0xFF), 200, 2);
    EXPECT_NEAR(static_cast<int>(p >> 8 & 0xFF), 100, 2);
    EXPECT_NEAR(static_cast<int>(p & 0xFF), 50, 2);

    // CMYK: each channel is the component times the fourth / 255.
    Bytes cmyk;
    for (int i = 0; i < 64; ++i) cmyk.insert(cmyk.end(), {200, 100, 50, 128});
    ScopedImage fourth;
    ASSERT_EQ(LoadMemory(MakeJpeg(8, 8, 4, cmyk), fourth.get()), 0);
    EXPECT_EQ(fourth->format.bytesPerPixel, 3);
    EXPECT_EQ(fourth->pitch, 24);
    // With the fourth channel at 128, red is 200 * 128 / 255 = 100 and blue is 50 * 128 / 255 = 25
    // after integer division. The output has three bytes per pixel, so the fourth channel is
    // folded into the others rather than kept.
    const uint32_t q = PixelAt(fourth.image, 4, 4);
    EXPECT_NEAR(static_cast<int>(q >> 16 & 0xFF), 200 * 128 / 255, 2);
    EXPECT_NEAR(static_cast<int>(q & 0xFF), 50 * 128 / 255, 2);
}

// The file uses quality 90 over a repeating i * 7 pattern.
TEST(DecodeJpeg, TruncatedDecodesAndBrokenFails)
{
    Bytes samples(64 * 64 * 3);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7);
    const Bytes whole = MakeJpeg(64, 64, 3, samples, 90);
    TrackedBaseline baseline;
    ScopedImage cut;
    // A file cut to two-thirds still loads (0) at full width, while the files below, broken before
    // any image data, fail.
    EXPECT_EQ(LoadMemory(Bytes(whole.begin(), whole.begin() + whole.size() * 2 / 3), cut.get()), 0);
    EXPECT_EQ(cut->width, 64);
    // Garbage after the start marker, an empty body and a header cut short.
    for (Bytes bad : {Bytes{0xFF, 0xD8, 0xFF, 0x00, 0x13}, Bytes{0xFF}, Bytes(whole.begin(), whole.begin() + 30)}) {
        ScopedImage image;
        EXPECT_EQ(LoadMemory(bad, image.get()), -1);
    }
}

TEST(DecodeJpeg, TwoComponentFilesAreRefused)
{
    // A 2-component baseline frame: SOI, SOF0 with two components, then EOI.
    Bytes sof = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0E, 0x08, 0x00, 0x08, 0x00,
                 0x08, 0x02, 0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0xFF, 0xD9};
    TrackedBaseline baseline;
    ScopedImage image;
    // Two components are refused with -1.
    EXPECT_EQ(LoadMemory(sof, image.get()), -1);
}

// The backing store must come back as a file open for writing. One character is written (fputs
// returns a non-negative value on success), then the file is closed.
TEST(DecodeJpeg, BackingStoreFileIsATemporaryFile)
{
    std::FILE* file = OpenJpegBackingStoreFile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fputs("x", file) >= 0, true);
    std::fclose(file);
}

// Every pixel gets distinct bytes (R = x*10, G = y*10, B = x+y, A = 200+y), so a misplaced row, a
// swapped channel or a lost alpha changes the compared value.
Bytes Rgba(int w, int h)
{
    Bytes out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.insert(out.end(), {uint8_t(x * 10), uint8_t(y * 10), uint8_t(x + y), uint8_t(200 + y)});
    return out;
}

TEST(DecodeTiff, ByteOrdersStripsAndCodecs)
{
    const int w = 5, h = 7;
    const Bytes rgba = Rgba(w, h);
    // Codes 1, 5 and 32773 are TIFF's none, LZW and PackBits compression. For 7 rows, strip
    // heights of 2 and 3 leave a one-row last strip and 7 fits everything in one strip. Heights of
    // 0 and 0xFFFFFFFF are extreme values from which the whole image must still be read.
    struct Case {
        bool bigEndian;
        uint32_t rowsPerStrip;
        uint16_t compression;
    } cases[] = {{false, 2, 1}, {true, 2, 1}, {false, 3, 5}, {true, 7, 32773}, {false, 0, 1}, {false, 0xFFFFFFFF, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bigEndian << ' ' << c.rowsPerStrip << ' ' << c.compression);
        TrackedBaseline baseline;
        ScopedImage image;
        ASSERT_EQ(LoadMemory(MakeTiff(w, h, rgba, c.bigEndian, c.rowsPerStrip, c.compression), image.get()), 0);
        EXPECT_EQ(image->format.alphaMask, 0xFF000000u);
        EXPECT_EQ(image->pitch, w * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* s = &rgba[(y * w + x) * 4];
                // Source bytes are R, G, B, A in file order; PackArgb orders them to compare with
                // the decoded pixel.
                ASSERT_EQ(PixelAt(image.image, x, y), PackArgb(s[0], s[1], s[2], s[3])) << x << ',' << y;
            }
    }
}

// A cut at 2 leaves only the byte-order mark, 9 is one byte past the 8-byte header, and half cuts
// through the strips. 'IM' is neither of the byte-order marks II and MM.
TEST(DecodeTiff, DamagedFilesFail)
{
    const Bytes whole = MakeTiff(16, 16, Rgba(16, 16), false, 4);
    TrackedBaseline baseline;
    for (size_t cut : {size_t{2}, size_t{9}, whole.size() / 2}) {
        ScopedImage image;
        EXPECT_EQ(LoadMemory(Bytes(whole.begin(), whole.begin() + cut), image.get()), -1) << cut;
    }
    ScopedImage image;
    EXPECT_EQ(LoadMemory(Bytes{'I', 'M', 0, 0}, image.get()), -1);
}

}  // namespace
