// Flat triangles in every blend mode and both formats against the software
// renderer's per-pixel fill model, the colour first modulated by the bright
// colour in 255ths; and worked single-pixel results of the fill rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "SoftReference.h"
#include "TriangleTestSupport.h"

using namespace KyLib;
using KySoftTest::GuardedImage;
using KySoftTest::ReadPixel;

namespace {

// A bright of white leaves the colour as it is. The reference state also takes white, because
// `Modulated` has already applied the real bright.
constexpr uint32_t kWhite = 0xFFFFFF;

// The fill colour after the bright colour: each channel times its bright
// channel / 255, rounded down; a 16-bit colour is its low 16 bits.
uint32_t Modulated(int format, uint32_t color, uint32_t bright)
{
    // Masking comes before the white check, so bits above a 16-bit pixel are dropped under any
    // bright. For example, 0xFF00F800 becomes 0xF800.
    if (format == 0) color &= 0xFFFF;
    // Only the low 24 bits of the bright are compared, so 0xFFFFFFFF counts as white. A bright of
    // 0xFFFFFE goes through the loop.
    if ((bright & 0xFFFFFF) == 0xFFFFFF) return color;
    // Per-format shift and mask of each channel. Format 0 packs 5, 6 and 5 bits at bits 0, 5 and
    // 11; format 1 packs three bytes.
    static const int kShift[2][3] = {{0, 5, 11}, {0, 8, 16}};
    static const uint32_t kMax[2][3] = {{31, 63, 31}, {255, 255, 255}};
    // The 32-bit colour's fourth byte is kept unmodulated; a 16-bit colour has no fourth byte.
    uint32_t out = format == 1 ? color & 0xFF000000u : 0;
    for (int c = 0; c < 3; ++c) {
        const uint32_t channel = (color >> kShift[format][c]) & kMax[format][c];
        // Bright byte c scales channel c, rounding down, and the result is shifted back into
        // place. For example, 16-bit red 31 under bright byte 128 gives 31*128/255 = 15. Channel
        // 255 under 254 gives 254. A result never exceeds the channel mask.
        out |= channel * ((bright >> (8 * c)) & 0xFF) / 255 << kShift[format][c];
    }
    return out;
}

// Sweeps both formats, drawing and non-drawing modes, parameters outside 0..255, and several
// brights and colours. Every pixel of the view is compared with the per-pixel reference.
TEST(TriangleFlat, EveryModeAndFormatMatchesTheFillModel)
{
    KernelTest::ScopedSoftState state;
    // The fixed seed repeats the same random colours, brights and destination contents on every
    // run.
    std::mt19937 rng(5);
    int checked = 0;
    for (int format : {0, 1}) {
        // A random colour (kept to 16 bits in format 0), all ones, zero, and one with bits above
        // the 16-bit pixel.
        const uint32_t colors[] = {static_cast<uint32_t>(format == 1 ? rng() : rng() & 0xFFFF),
                                   format == 1 ? 0xFFFFFFFFu : 0xFFFFu, 0x00000000u,
                                   0xFF00F800u /* bits above the 16-bit pixel */};
        for (int mode : {0, 1, 2, 3, 4, 5, 9, 10, 11, 12, -1}) {
            for (int param : {0, 1, 2, 127, 128, 254, 255, 300, -4}) {
                for (uint32_t bright :
                     {kWhite, 0xFFFFFFFFu, 0u, 0x808080u, 0xFFFFFEu, static_cast<uint32_t>(rng() & 0xFFFFFF)}) {
                    for (uint32_t color : colors) {
                        state.Blend(mode, param);
                        state.Bright(bright);
                        GuardedImage dest(13, 12, format);
                        // Random destination pixels give modes that read the destination varied
                        // inputs. The snapshot taken after this is also the expectation for
                        // uncovered pixels.
                        dest.Randomize(rng());
                        const auto before = dest.Pixels();
                        TriangleTest::Draw(dest, nullptr, TriangleTest::RightTriangle(1, 1), 0, nullptr, color);

                        KySoftTest::RefState ref;
                        ref.format = format;
                        ref.mode = mode;
                        // The model clamps the parameter, so 300 acts as 255 and -4 as 0, as the
                        // worked examples below show.
                        ref.p = std::clamp(param, 0, 255);
                        ref.bright = kWhite;
                        const uint32_t c = Modulated(format, color, bright);
                        for (int y = 0; y < 12; ++y) {
                            for (int x = 0; x < 13; ++x) {
                                const uint32_t was = before[y * 13 + x];
                                uint32_t expected = was;
                                if (TriangleTest::InRightTriangle(x, y, 1, 1)) {
                                    // The reference returns nothing for modes that draw nothing;
                                    // those pixels must stay as they were.
                                    if (auto drawn = KySoftTest::RefBlend(ref, c, was)) expected = *drawn;
                                    // Counts only covered pixels. Over 2 × 11 × 9 × 6 × 4 = 4752
                                    // draws, the check at the end needs about 22 of them per draw.
                                    ++checked;
                                }
                                ASSERT_EQ(ReadPixel(dest.view(), x, y), expected)
                                    << "format " << format << " mode " << mode << " param " << param << std::hex
                                    << " bright 0x" << bright << " colour 0x" << color << std::dec << " pixel " << x
                                    << "," << y;
                            }
                        }
                        // The guard border shows the draw wrote nothing outside the view.
                        ASSERT_TRUE(dest.Intact());
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 100000);
}

// Packs a 16-bit pixel with the first argument in the top five bits.
constexpr uint32_t P16(uint32_t r, uint32_t g, uint32_t b) { return r << 11 | g << 5 | b; }
// A value no pixel can have, which is why `expected` is 64-bit.
constexpr int64_t kUnchanged = -1;

// One single-pixel case: state, colour, the starting value of every destination pixel, and the
// result at (0, 0).
struct Example {
    const char* what;
    int format;
    int mode;
    int param;
    uint32_t bright;
    uint32_t color;
    uint32_t dest;
    int64_t expected;
};

// Each result follows from the fill model. For example, a white colour under bright 0xFFFFFE stays
// 254 in its low channel (255*254/255) and keeps its fourth byte.
const Example kExamples[] = {
    {"copy writes the colour's fourth byte", 1, 0, 0, kWhite, 0x7F010203, 0xFFFFFFFF, 0x7F010203},
    {"bright in 255ths: 255 under 254 stays 254", 1, 0, 0, 0xFFFFFE, 0xFFFFFFFF, 0, 0xFFFFFFFE},
    {"black bright clears the colour, fourth byte stays", 1, 0, 0, 0, 0x80FFFFFF, 0x12345678, 0x80000000},
    {"black bright, 16-bit", 0, 0, 0, 0, 0xFFFF, 0x1234, 0},
    {"16-bit bright 128: red 31 gives 15", 0, 0, 0, 0x800000, 0xF800, 0, P16(15, 0, 0)},
    {"a bright with its top byte set is white", 1, 0, 0, 0xFFFFFFFF, 0x00C0FFEE, 0, 0x00C0FFEE},
    {"alpha 255 copies", 1, 1, 255, kWhite, 0xAB123456, 0, 0xAB123456},
    {"alpha 254: 0 under 255 gives 253", 1, 1, 254, kWhite, 0x00FFFFFF, 0x11000000, 0x11FDFDFD},
    {"alpha 1: 255 under 0 gives 254", 1, 1, 1, kWhite, 0, 0x00FFFFFF, 0x00FEFEFE},
    {"16-bit alpha 8: 0 toward 31 stays 0", 0, 1, 8, kWhite, P16(31, 0, 31), 0, 0},
    {"16-bit alpha 254: red 0 toward 31 gives 30", 0, 1, 254, kWhite, 0xF800, 0, P16(30, 0, 0)},
    {"add of nothing clears the fourth byte", 1, 2, 255, kWhite, 0, 0xAA102030, 0x00102030},
    {"add: red overflow sets the fourth byte", 1, 2, 255, kWhite, 0x00FFFFFF, 0x00030303, 0x01FFFFFF},
    {"add: green 1 and 1 gives 1", 1, 2, 255, kWhite, 0x00000100, 0x00000100, 0x00000100},
    {"subtract of nothing sets green's and red's lowest bits", 1, 3, 128, kWhite, 0, 0xFF302010, 0x00312110},
    {"16-bit subtract of nothing: green's lowest bit 0, red's 1", 0, 3, 128, kWhite, 0, 0x8430, 0x8C10},
    {"subtract stops at 0", 1, 3, 255, kWhite, 0x00141414, 0x000A0A0A, 0},
    {"multiply by white lowers each channel by one", 1, 4, 0, kWhite, 0x00FFFFFF, 0x77FF6401, 0x77FE6300},
    {"16-bit multiply by white", 0, 4, 0, kWhite, 0xFFFF, 0xFFFF, 0xF7DE},
    {"inverted source at 0 writes the pixel back", 1, 10, 0, kWhite, 0x00123456, 0x89ABCDEF, 0x89ABCDEF},
    {"multiply-blend at 0 writes the pixel back", 1, 11, 0, kWhite, 0x00123456, 0x89ABCDEF, 0x89ABCDEF},
    {"inverted after the bright: white under black bright pulls to 254", 1, 10, 255, 0, 0x00FFFFFF, 0x55000000,
     0x55FEFEFE},
    {"16-bit inverted source at 255 reaches the inverse", 0, 10, 255, kWhite, 0, 0, 0xFFFF},
    {"multiply-blend at 255 is the product", 1, 11, 255, kWhite, 0x00808080, 0x00C8C8C8, 0x00646464},
    {"16-bit colour bits above the pixel are ignored", 0, 0, 0, kWhite, 0xFF00F800, 0x1234, 0xF800},
    {"... also under a bright", 0, 0, 0, 0x808080, 0xFFFFF800, 0, P16(15, 0, 0)},
    {"a parameter above 255 counts as 255", 1, 1, 300, kWhite, 0x00ABCDEF, 0, 0x00ABCDEF},
    {"a negative parameter counts as 0", 1, 1, -7, kWhite, 0x00ABCDEF, 0, kUnchanged},
    {"add at 0 draws nothing", 1, 2, 0, kWhite, 0x00ABCDEF, 0x11000000, kUnchanged},
    {"subtract at 0 draws nothing", 0, 3, 0, kWhite, 0xFFFF, 0x1234, kUnchanged},
    {"mode 5 draws nothing", 1, 5, 128, kWhite, 0x00ABCDEF, 0, kUnchanged},
    {"mode 9 draws nothing", 0, 9, 128, kWhite, 0xFFFF, 0, kUnchanged},
    {"mode 12 draws nothing", 1, 12, 128, kWhite, 0x00ABCDEF, 0, kUnchanged},
    {"mode -1 draws nothing", 1, -1, 128, kWhite, 0x00ABCDEF, 0, kUnchanged},
};

// Checks each example on a 3x2 image where the unit triangle covers only pixel (0, 0).
TEST(TriangleFlat, WorkedResults)
{
    KernelTest::ScopedSoftState state;
    for (const Example& e : kExamples) {
        state.Blend(e.mode, e.param);
        state.Bright(e.bright);
        GuardedImage dest(3, 2, e.format);
        // All six pixels start at `dest`, so the blend reads a known destination value.
        dest.SetPixels(std::vector<uint32_t>(6, e.dest));
        TriangleTest::Draw(dest, nullptr, {{{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}}}, 0, nullptr, e.color);
        // Maps the sentinel back to the starting value for modes expected to draw nothing.
        const uint32_t expected = e.expected == kUnchanged ? e.dest : static_cast<uint32_t>(e.expected);
        EXPECT_EQ(ReadPixel(dest.view(), 0, 0), expected) << e.what;
        // Pixel (2, 0) lies outside the triangle and must keep its starting value.
        EXPECT_EQ(ReadPixel(dest.view(), 2, 0), e.dest) << e.what;
        EXPECT_TRUE(dest.Intact()) << e.what;
    }
}

}  // namespace
