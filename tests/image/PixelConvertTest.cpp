// The pixel converter: every fast path against its formula, the general path,
// colour keys, alpha images, palettes, four-bit and float destinations.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "ImageTestSupport.h"

using namespace KyLib;

namespace {

// Builds a packed format from a bit count and four channel masks; the X formats below pass a zero
// alpha mask.
ColorFormatDesc Mask(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    ColorFormatDesc f;
    MakeColorFormat(&f, bits, r, g, b, a);
    return f;
}
const ColorFormatDesc kR5G6B5 = Mask(16, 0xF800, 0x07E0, 0x001F, 0);
const ColorFormatDesc kX1R5G5B5 = Mask(16, 0x7C00, 0x03E0, 0x001F, 0);
const ColorFormatDesc kA1R5G5B5 = Mask(16, 0x7C00, 0x03E0, 0x001F, 0x8000);
const ColorFormatDesc kB8G8R8 = Mask(24, 0xFF0000, 0xFF00, 0xFF, 0);
const ColorFormatDesc kX8R8G8B8 = Mask(32, 0xFF0000, 0xFF00, 0xFF, 0);
const ColorFormatDesc kA8R8G8B8 = Mask(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
const ColorFormatDesc kA8B8G8R8 = Mask(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u);
const ColorFormatDesc kX8B8G8R8 = Mask(32, 0xFF, 0xFF00, 0xFF0000, 0);

// An 8-bit palette format whose entries get random bytes in their first three places and 0 in the
// fourth, so a four-byte load of any entry has a zero top byte.
ColorFormatDesc RandomPalette(std::mt19937& rng)
{
    ColorFormatDesc f;
    MakePaletteColorFormat(&f);
    for (auto& e : f.palette) {
        for (int i = 0; i < 3; ++i) e[i] = static_cast<uint8_t>(rng());
        e[3] = 0;
    }
    return f;
}

// The 32-bit value of palette entry index & 0xFF; the mask keeps the index within the 256 entries.
uint32_t Entry(const ColorFormatDesc& f, uint32_t index) { return LoadPixel(f.palette[index & 0xFF], 4); }

// Converts `pixels` (values of the source's size) one row and returns the
// destination values.
std::vector<uint32_t> Convert(const ColorFormatDesc& src, const ColorFormatDesc& dst,
                              const std::vector<uint32_t>& pixels, int key = 0, uint32_t keyColor = 0,
                              int* result = nullptr)
{
    const int sb = src.bytesPerPixel, db = dst.bytesPerPixel;
    // The destination gets 8 spare bytes filled with 0xCD, so any write past the row shows up in
    // the stray-write check below.
    std::vector<uint8_t> in(pixels.size() * sb), out(pixels.size() * db + 8, 0xCD);
    for (size_t i = 0; i < pixels.size(); ++i) StorePixel(in.data() + i * sb, sb, pixels[i]);
    // One row as wide as the pixel list; both pitches are the whole buffer sizes and the
    // destination position is 0,0.
    const RECT rect{0, 0, static_cast<int32_t>(pixels.size()), 1};
    const int r = ConvertPixelsBetweenFormats(out.data(), static_cast<int>(out.size()), &dst, in.data(),
                                              static_cast<int>(in.size()), &src, nullptr, 0, nullptr, 0, 0, &rect, 0,
                                              key, keyColor, 0, 0, 0, 0, 0);
    if (result) *result = r;
    std::vector<uint32_t> values;
    for (size_t i = 0; i < pixels.size(); ++i) values.push_back(LoadPixel(out.data() + i * db, db));
    for (size_t i = pixels.size() * db; i < out.size(); ++i) EXPECT_EQ(out[i], 0xCD) << "stray write";
    return values;
}

// Keeps the top five bits of each 8-bit channel: 0xFF00FF gives 0x7C1F.
uint32_t R5G5B5Of888(uint32_t v) { return (v >> 9 & 0x7C00) | (v >> 6 & 0x3E0) | (v >> 3 & 0x1F); }
// Keeps the top five, six and five bits: 0xFF00FF gives 0xF81F.
uint32_t R565Of888(uint32_t v) { return (v >> 8 & 0xF800) | (v >> 5 & 0x7E0) | (v >> 3 & 0x1F); }
// Widens 5-6-5 by shifting alone, leaving the low bits zero: 0xFFFF gives 0xF8FCF8.
uint32_t Rgb888Of565(uint32_t v) { return (v & 0x1F) << 3 | (v >> 5 & 0x3F) << 10 | (v >> 11 & 0x1F) << 19; }

// Each case pairs a source and a destination format with the value the conversion must give for
// every pixel; keyFlag 1 passes the colour key 0x00FF00FF.
TEST(PixelConvert, FastPathsMatchTheirFormulas)
{
    std::mt19937 rng(7);
    const ColorFormatDesc palette = RandomPalette(rng);
    const uint32_t key = 0x00FF00FF;
    struct Case {
        const char* name;
        const ColorFormatDesc* src;
        const ColorFormatDesc* dst;
        int keyFlag;
        std::function<uint32_t(uint32_t)> formula;
    } cases[] = {
        {"P8>R5G6B5", &palette, &kR5G6B5, 0, [&](uint32_t v) { return R565Of888(Entry(palette, v)); }},
        {"P8>X1R5G5B5", &palette, &kX1R5G5B5, 0, [&](uint32_t v) { return R5G5B5Of888(Entry(palette, v)) | 0x8000; }},
        {"P8>X8R8G8B8", &palette, &kX8R8G8B8, 0, [&](uint32_t v) { return Entry(palette, v) | 0xFF000000u; }},
        {"A8R8G8B8>A8B8G8R8", &kA8R8G8B8, &kA8B8G8R8, 0,
         [](uint32_t v) { return (v & 0xFF00FF00u) | (v >> 16 & 0xFF) | (v & 0xFF) << 16; }},
        {"X8R8G8B8>R5G6B5", &kX8R8G8B8, &kR5G6B5, 0, R565Of888},
        {"A8R8G8B8>R5G6B5", &kA8R8G8B8, &kR5G6B5, 0, R565Of888},
        {"A1R5G5B5>A8B8G8R8", &kA1R5G5B5, &kA8B8G8R8, 0,
         [](uint32_t v) {
             return (v >> 10 & 0x1F) << 3 | (v >> 5 & 0x1F) << 11 | (v & 0x1F) << 19 | (v & 0x8000 ? 0xFF000000u : 0);
         }},
        {"R5G6B5>B8G8R8", &kR5G6B5, &kB8G8R8, 0, Rgb888Of565},
        {"R5G6B5>X8R8G8B8", &kR5G6B5, &kX8R8G8B8, 0, Rgb888Of565},
        {"R5G6B5>X1R5G5B5", &kR5G6B5, &kX1R5G5B5, 0, [](uint32_t v) { return (v & 0xFFC0) >> 1 | (v & 0x1F); }},
        {"X1R5G5B5>R5G6B5", &kX1R5G5B5, &kR5G6B5, 0, [](uint32_t v) { return (v & 0x7FE0) << 1 | (v & 0x3F); }},
        {"B8G8R8>R5G6B5", &kB8G8R8, &kR5G6B5, 0, R565Of888},
        {"B8G8R8>X1R5G5B5", &kB8G8R8, &kX1R5G5B5, 0, [](uint32_t v) { return R5G5B5Of888(v) | 0x8000; }},
        {"B8G8R8>X8R8G8B8", &kB8G8R8, &kX8R8G8B8, 0, [](uint32_t v) { return v | 0xFF000000u; }},
        {"B8G8R8>X8B8G8R8", &kB8G8R8, &kX8B8G8R8, 0,
         [](uint32_t v) { return (v >> 16 & 0xFF) | (v & 0xFF00) | (v & 0xFF) << 16 | 0xFF000000u; }},
        {"P8>A1R5G5B5 key", &palette, &kA1R5G5B5, 1,
         [&](uint32_t v) {
             uint32_t e = Entry(palette, v);
             // Bit 24, set on every colour but the key, lands on bit 15 after the shift by 9
             // (0x1000000 >> 9 = 0x8000), so only the key colour gets a clear alpha bit.
             if (e != key) e |= 0x1000000;
             return (e >> 9 & 0xFC00) | (e >> 6 & 0x3E0) | (e >> 3 & 0x1F);
         }},
        {"P8>A8R8G8B8 key", &palette, &kA8R8G8B8, 1,
         [&](uint32_t v) {
             const uint32_t e = Entry(palette, v);
             return e == key ? e : e | 0xFF000000u;
         }},
        {"P8>A8B8G8R8 key", &palette, &kA8B8G8R8, 1,
         [&](uint32_t v) {
             const uint32_t e = Entry(palette, v);
             return (e >> 16 & 0xFF) | (e & 0xFF00) | (e & 0xFF) << 16 | (e == key ? 0 : 0xFF000000u);
         }},
        {"B8G8R8>A1R5G5B5 key", &kB8G8R8, &kA1R5G5B5, 1,
         [&](uint32_t v) { return R5G5B5Of888(v) | (v == key ? 0 : 0x8000); }},
        {"B8G8R8>A8R8G8B8 key", &kB8G8R8, &kA8R8G8B8, 1, [&](uint32_t v) { return v | (v == key ? 0 : 0xFF000000u); }},
        {"B8G8R8>A8B8G8R8 key", &kB8G8R8, &kA8B8G8R8, 1,
         [&](uint32_t v) { return (v >> 16 & 0xFF) | (v & 0xFF00) | (v & 0xFF) << 16 | (v == key ? 0 : 0xFF000000u); }},
        {"R5G6B5>A1R5G5B5 key", &kR5G6B5, &kA1R5G5B5, 1,
         [&](uint32_t v) {
             // Green's low bit is dropped before the compare, so a 5-6-5 pixel counts as the key
             // when its 5-5-5 form equals the key's, 0x7C1F; the pushed 0xF81F does.
             const uint32_t c = (v & 0xFFC0) >> 1 | (v & 0x1F);
             return c | (c == R5G5B5Of888(key) ? 0 : 0x8000);
         }},
        {"R5G6B5>A8R8G8B8 key", &kR5G6B5, &kA8R8G8B8, 1,
         [&](uint32_t v) {
             const uint32_t c = (v & 0xFFC0) >> 1 | (v & 0x1F);
             return Rgb888Of565(v) | (c == R5G5B5Of888(key) ? 0 : 0xFF000000u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int bytes = c.src->bytesPerPixel;
        // A shift by 32 is undefined for a 32-bit value, so four-byte sources take the full mask
        // directly.
        const uint32_t mask = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
        std::vector<uint32_t> pixels;
        // Palette sources cover all 256 indices, the 257th wrapping to 0; other sources get random
        // values of their own width.
        for (int i = 0; i < 257; ++i) pixels.push_back(bytes == 1 ? static_cast<uint32_t>(i & 0xFF) : rng() & mask);
        // The key colour itself, as each source holds it.
        pixels.push_back(bytes == 3 ? key : bytes == 2 ? 0xF81F : 0);
        const std::vector<uint32_t> out = Convert(*c.src, *c.dst, pixels, c.keyFlag, key);
        for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(out[i], c.formula(pixels[i])) << "pixel " << pixels[i];

        // A rectangle inside both blocks, of odd widths, whose rows are
        // shorter than the blocks' pitches: each pixel by its formula, and
        // nothing written outside the destination rectangle.
        for (const int width : {1, 7}) {
            SCOPED_TRACE(width);
            constexpr int kLeft = 3, kTop = 1, kHeight = 3, kDstX = 2, kDstY = 2;
            const int db = c.dst->bytesPerPixel;
            // Pitches exceed the rectangle's rows by spare pixels and odd byte counts: with width
            // 7 and a four-byte destination, dstPitch is (2 + 7 + 1) × 4 + 3 = 43, and pixels land
            // on bytes 8 to 35 of rows 2 to 4.
            const int srcPitch = (kLeft + width + 2) * bytes + 5, dstPitch = (kDstX + width + 1) * db + 3;
            // The destination has one row more than the rectangle reaches, so the row below it is
            // checked for stray writes too.
            std::vector<uint8_t> in(static_cast<size_t>(srcPitch) * (kTop + kHeight)),
                out2d(static_cast<size_t>(dstPitch) * (kDstY + kHeight + 1), 0xCD);
            for (uint8_t& b : in) b = static_cast<uint8_t>(rng());
            const RECT rect{kLeft, kTop, kLeft + width, kTop + kHeight};
            ASSERT_EQ(ConvertPixelsBetweenFormats(out2d.data(), dstPitch, c.dst, in.data(), srcPitch, c.src, nullptr, 0,
                                                  nullptr, kDstX, kDstY, &rect, 0, c.keyFlag, key, 0, 0, 0, 0, 0),
                      0);
            // Every byte of all six destination rows is visited, covering the rectangle, its
            // margins and the row padding.
            for (int y = 0; y < kDstY + kHeight + 1; ++y)
                for (int i = 0; i < dstPitch; ++i) {
                    const int x = i / db - kDstX;
                    // Inside means within the rectangle's columns and rows; the last three bytes
                    // of each row are pitch padding and must stay 0xCD.
                    const bool inside =
                        i / db >= kDstX && x < width && y >= kDstY && y < kDstY + kHeight && i < dstPitch - 3;
                    if (!inside) {
                        ASSERT_EQ(out2d[static_cast<size_t>(y) * dstPitch + i], 0xCD)
                            << "stray write " << i << "," << y;
                        continue;
                    }
                    // Only the first byte of each destination pixel loads and checks the whole
                    // value.
                    if (i % db != 0) continue;
                    // Destination row y maps to source row kTop + y − kDstY, and column x to kLeft
                    // + x.
                    const uint32_t source = LoadPixel(
                        in.data() + static_cast<size_t>(kTop + y - kDstY) * srcPitch + (kLeft + x) * bytes, bytes);
                    ASSERT_EQ(LoadPixel(out2d.data() + static_cast<size_t>(y) * dstPitch + i, db), c.formula(source))
                        << x << "," << y - kDstY;
                }
        }
    }
}

// Entry 1 loads as 0x00FF00FF, equal to the key, and keeps alpha 0; entry 2 loads as 0x00008000
// and gets alpha 0xFF.
TEST(PixelConvert, PaletteWithKeyEntryGetsAlphaZero)
{
    ColorFormatDesc palette;
    MakePaletteColorFormat(&palette);
    std::memset(palette.palette, 0, sizeof palette.palette);
    palette.palette[1][0] = 0xFF, palette.palette[1][2] = 0xFF;  // magenta
    palette.palette[2][1] = 0x80;
    const auto out = Convert(palette, kA8R8G8B8, {1, 2}, 1, 0xFF00FF);
    EXPECT_EQ(out[0], 0x00FF00FFu);
    EXPECT_EQ(out[1], 0xFF008000u);
}

TEST(PixelConvert, GeneralPathWidensExactly)
{
    // With an alpha image the general path runs: 5-bit 31 widens to 255.
    const uint16_t src[3] = {0xFFFF, 30 << 11, 16 << 11};
    ColorFormatDesc grey;
    MakeGrayColorFormat(&grey);
    const uint8_t alpha[3] = {0x40, 0x80, 0xC0};
    uint32_t dst[3] = {};
    const RECT rect{0, 0, 3, 1};
    ASSERT_EQ(ConvertPixelsBetweenFormats(dst, 12, &kA8R8G8B8, src, 6, &kR5G6B5, alpha, 3, &grey, 0, 0, &rect, 0, 0, 0,
                                          0, 0, 0, 0, 0),
              0);
    // White with the first alpha byte, 0x40, taken from the grey alpha image; the reds expected
    // below are 30 × 255 / 31 = 246.8 and 16 × 255 / 31 = 131.6, rounded down.
    EXPECT_EQ(dst[0], 0x40FFFFFFu);
    EXPECT_EQ(dst[1] >> 16 & 0xFF, 246u);
    EXPECT_EQ(dst[2] >> 16 & 0xFF, 131u);
    EXPECT_EQ(dst[2] >> 24, 0xC0u);
    // The fast path shifts in zeros instead.
    EXPECT_EQ(Convert(kR5G6B5, kX8R8G8B8, {0xFFFF})[0], 0x00F8FCF8u);
}

TEST(PixelConvert, ColourKeyRules)
{
    // A source with alpha ignores the key.
    EXPECT_EQ(Convert(kA8R8G8B8, kA8R8G8B8, {0x12FF00FF}, 1, 0xFF00FF)[0], 0x12FF00FFu);
    // Same layout with a key: alpha cleared on the key, set elsewhere, unused bits set.
    const auto same = Convert(kX8R8G8B8, kA8R8G8B8, {0x00FF00FF, 0x00102030}, 1, 0xFF00FF);
    EXPECT_EQ(same[0], 0x00FF00FFu);
    EXPECT_EQ(same[1], 0xFF102030u);
    // 0x7C1F is the key in 5-5-5 form and keeps bit 15 clear; 0x1234 gets bit 15 set, giving
    // 0x9234.
    const auto same16 = Convert(kX1R5G5B5, kA1R5G5B5, {0x7C1F, 0x1234}, 1, 0xFF00FF);
    EXPECT_EQ(same16[0], 0x7C1Fu);
    EXPECT_EQ(same16[1], 0x9234u);
    // The general path with a key (A4R4G4B4 destination): key pixels get alpha 0.
    const ColorFormatDesc a4 = Mask(16, 0x0F00, 0x00F0, 0x000F, 0xF000);
    const auto general = Convert(kB8G8R8, a4, {0xFF00FF, 0x808080}, 1, 0xFF00FF);
    // Each channel keeps its top four bits: the key 0xFF00FF gives 0x0F0F with alpha 0, and
    // 0x808080 gives 0x888 with alpha 0xF.
    EXPECT_EQ(general[0], 0x0F0Fu);
    EXPECT_EQ(general[1], 0xF888u);
    // No key flag: the same layout is a plain copy, unused bits included.
    EXPECT_EQ(Convert(kX8R8G8B8, kX8R8G8B8, {0x12345678})[0], 0x12345678u);
}

// The alpha image, one byte per pixel at pitch 2, supplies the alpha byte while the colour bits
// pass through unchanged: 0x7F, then 0x00.
TEST(PixelConvert, AlphaImageGivesAlpha)
{
    const uint32_t src[2] = {0x00112233, 0x00445566};
    ColorFormatDesc grey;
    MakeGrayColorFormat(&grey);
    const uint8_t alpha[2] = {0x7F, 0x00};
    uint32_t dst[2] = {};
    const RECT rect{0, 0, 2, 1};
    ConvertPixelsBetweenFormats(dst, 8, &kA8R8G8B8, src, 8, &kX8R8G8B8, alpha, 2, &grey, 0, 0, &rect, 0, 0, 0, 0, 0, 0,
                                0, 0);
    EXPECT_EQ(dst[0], 0x7F112233u);
    EXPECT_EQ(dst[1], 0x00445566u);
}

TEST(PixelConvert, PalettesCopyOrRemap)
{
    std::mt19937 rng(3);
    ColorFormatDesc a = RandomPalette(rng);
    ColorFormatDesc b = a;
    // Of the indices 5, 200, 17 and 3 the highest is 200, which the copy between equal palettes
    // returns.
    const uint8_t src[4] = {5, 200, 17, 3};
    uint8_t dst[4] = {};
    const RECT rect{0, 0, 4, 1};
    // Equal palettes: a byte copy that reports the highest index copied.
    EXPECT_EQ(
        ConvertPixelsBetweenFormats(dst, 4, &b, src, 4, &a, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 1),
        200);
    EXPECT_EQ(0, std::memcmp(dst, src, 4));
    // Different palettes: the nearest destination entry, lowest index on ties.
    std::memset(b.palette, 0, sizeof b.palette);
    // Entries 6 and 9 both copy source entry 5 and entry 1 copies entry 200, the rest being black;
    // this remap returns 0.
    for (int i : {6, 9}) std::memcpy(b.palette[i], a.palette[5], 3);
    std::memcpy(b.palette[1], a.palette[200], 3);
    EXPECT_EQ(
        ConvertPixelsBetweenFormats(dst, 4, &b, src, 4, &a, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 1),
        0);
    EXPECT_EQ(dst[0], 6);
    EXPECT_EQ(dst[1], 1);
    // True colour into a palette: the nearest entry of each colour.
    const auto indices = Convert(kX8R8G8B8, b, {LoadPixel(a.palette[5], 4) & 0xFFFFFF, LoadPixel(a.palette[200], 4)});
    EXPECT_EQ(indices[0], 6u);
    EXPECT_EQ(indices[1], 1u);
}

// The indices 1, 2 and 3 pack two to a byte, the first pixel in the low nibble: 0x21, then 0x03,
// and the third byte stays untouched.
TEST(PixelConvert, FourBitDestinationAndRefusals)
{
    ColorFormatDesc four{};
    four.bitsPerPixel = 4;
    ColorFormatDesc index;
    MakePaletteColorFormat(&index);
    const uint8_t src[3] = {1, 2, 3};
    uint8_t dst[3] = {0xEE, 0xEE, 0xEE};
    const RECT rect{0, 0, 3, 1};
    ASSERT_EQ(ConvertPixelsBetweenFormats(dst, 3, &four, src, 3, &index, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0,
                                          0, 0, 0, 0),
              0);
    EXPECT_EQ(dst[0], 0x21);
    EXPECT_EQ(dst[1], 0x03);
    EXPECT_EQ(dst[2], 0xEE);
    // A destination x of 1 is refused with −1, as are a true-colour source into this four-bit
    // format and a rectangle with no width.
    EXPECT_EQ(ConvertPixelsBetweenFormats(dst, 3, &four, src, 3, &index, nullptr, 0, nullptr, 1, 0, &rect, 0, 0, 0, 0,
                                          0, 0, 0, 0),
              -1);
    EXPECT_EQ(ConvertPixelsBetweenFormats(dst, 3, &four, src, 3, &kR5G6B5, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0,
                                          0, 0, 0, 0),
              -1);
    const RECT empty{2, 0, 2, 1};
    EXPECT_EQ(ConvertPixelsBetweenFormats(dst, 3, &index, src, 3, &index, nullptr, 0, nullptr, 0, 0, &empty, 0, 0, 0, 0,
                                          0, 0, 0, 0),
              -1);
}

TEST(PixelConvert, FloatFormats)
{
    ColorFormatDesc r32;
    MakeColorFormat(&r32, 0, 0, 0, 0, 0, 1, 32, 1);
    // The red byte 0x33 of an A8R8G8B8 pixel becomes the float 0x33 / 255 in the one-channel
    // format.
    const auto red = Convert(kA8R8G8B8, r32, {0xFF330000});
    float f;
    std::memcpy(&f, &red[0], 4);
    EXPECT_FLOAT_EQ(f, 0x33 / 255.0f);

    ColorFormatDesc rgba16;
    MakeColorFormat(&rgba16, 0, 0, 0, 0, 0, 4, 16, 1);
    const uint16_t halves[4] = {0x3C00, 0x3800, 0x0000, 0x4000};  // 1, 0.5, 0, 2
    uint32_t argb = 0;
    const RECT rect{0, 0, 1, 1};
    ConvertPixelsBetweenFormats(&argb, 4, &kA8R8G8B8, halves, 8, &rgba16, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0,
                                0, 0, 0, 0);
    // Half floats map to 8-bit channels: 1 gives red 0xFF, 0.5 gives green 0x7F (127.5 rounded
    // down), 0 gives blue 0, and the alpha of 2 is clamped to 0xFF.
    EXPECT_EQ(argb, 0xFFFF7F00u);
    // Float to float with another layout: missing channels read as 1.
    float out[4] = {};
    ColorFormatDesc rgba32;
    MakeColorFormat(&rgba32, 0, 0, 0, 0, 0, 4, 32, 1);
    ConvertPixelsBetweenFormats(out, 16, &rgba32, &f, 4, &r32, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 0, 0, 0,
                                0);
    EXPECT_FLOAT_EQ(out[0], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(out[3], 1.0f);
}

TEST(PixelConvert, AlphaOnlyOutputs)
{
    ColorFormatDesc grey;
    MakeGrayColorFormat(&grey);
    const uint32_t src[2] = {0x80FF7F10, 0x00102030};
    uint8_t dst[2] = {};
    const RECT rect{0, 0, 2, 1};
    // Zero colour and alpha from red: the byte is the source's red.
    ConvertPixelsBetweenFormats(dst, 2, &grey, src, 8, &kA8R8G8B8, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 1, 1,
                                0, 0);
    EXPECT_EQ(dst[0], 0xFF);
    EXPECT_EQ(dst[1], 0x10);
    uint32_t argb[2] = {};
    // With the key 0xFF7F10, the first pixel, whose colour equals it, gets alpha 0; the second
    // gets alpha 0xFF, and both lose their colour bits.
    ConvertPixelsBetweenFormats(argb, 8, &kA8R8G8B8, src, 8, &kX8R8G8B8, nullptr, 0, nullptr, 0, 0, &rect, 0, 1,
                                0xFF7F10, 0, 1, 0, 0, 0);
    EXPECT_EQ(argb[0], 0x00000000u);  // the key, colour zeroed
    EXPECT_EQ(argb[1], 0xFF000000u);
}

}  // namespace
