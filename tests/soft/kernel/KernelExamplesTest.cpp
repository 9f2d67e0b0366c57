// Worked single-pixel results of the blend rules, one row each: a texel over
// a destination pixel under one drawing state gives one stored pixel. These
// come from the rules' own examples, not from the engine's arithmetic.
#include <gtest/gtest.h>

#include <cstring>

#include "KernelReference.h"
#include "KernelTestSupport.h"
#include "soft/KySpanKernel.h"

using namespace KyLib;
using KernelRef::Source;
using KySoftTest::ScopedMemImg;

namespace {

// Packs blue into bits 0-7, green into 8-15, red into 16-23 and the fourth byte x into 24-31, so
// the arguments run from the lowest byte up. For example, P32(255, 100, 0, 0x33) gives 0x330064FF.
// Nothing is masked, so each argument must stay within 0-255 or it spills into the next byte.
constexpr uint32_t P32(uint32_t b, uint32_t g, uint32_t r, uint32_t x = 0) { return x << 24 | r << 16 | g << 8 | b; }
// Packs a 5-6-5 word: red in bits 11-15, green in 5-10 and blue in 0-4. For example, P16(31, 63,
// 0) gives 0xF800 | 0x07E0 = 0xFFE0. Fields are not masked, so red and blue must be at most 31 and
// green at most 63.
constexpr uint32_t P16(uint32_t r, uint32_t g, uint32_t b) { return r << 11 | g << 5 | b; }
// Places an alpha value in bits 16-23 above a 16-bit word, for 16-bit DirectAlpha texels. For
// example, A16(P16(0, 63, 0), 128) gives 0x8007E0. The model test keeps exactly these 24 bits of
// such a texel.
constexpr uint32_t A16(uint32_t word, uint32_t alpha) { return alpha << 16 | word; }
// Every colour byte is 255 and the top byte is 0; rows pass it as bright when brightness is not
// what they test.
constexpr uint32_t kWhite = 0xFFFFFF;
// The default key for rows that list no key; it goes unchanged to both CreateSource and the
// model's Case.
constexpr uint32_t kNoKey = 0xFFFFFFFF;
// As a weight, this means no blend image is made: DrawOne passes nullptr and false for it, and the
// model test passes a weight of 0 with the blend flag off.
constexpr int kNoBlend = -1;
// The field is int64_t so that this sentinel can never equal a real 32-bit result, because every
// uint32_t value is non-negative as an int64_t.
constexpr int64_t kUnchanged = -1;

// One table row: a texel drawn over one destination pixel under one state, and the pixel that
// should result. Rows give the first eleven fields in declaration order; key and entry take their
// defaults unless a row lists them.
struct Example {
    const char* what;
    // 1 selects 32-bit pixels (four bytes copied in and out); any other value is handled as 16-bit
    // (two bytes read back and a 0xFFFF comparison mask).
    int format;
    Source source;
    // Passed as given to both state.Blend and TexSpanSelect; rows include values such as 7, 12 and
    // -1 to check that those draw nothing.
    int mode;
    int param;
    // Given both to the drawing state and to TexSpanSelect; one row sets the top byte to check
    // that only the three colour bytes count.
    uint32_t bright;
    int weight;  // blend image pixel (weights are the identity), or kNoBlend
    // Passed as the last TexSpanSelect argument and into the model's Case; rows pair it with alpha
    // 0 and 255 and with keys.
    bool transparent;
    uint32_t texel;  // palette sources: the index, whose entry is `entry`
    uint32_t dest;
    // Compared after a cast to uint32_t, so 16-bit rows must give a value of 0xFFFF or less here.
    int64_t expected;  // or kUnchanged
    // Only rows that test keys list this; 16-bit rows with bits above 0xFFFF check that such a key
    // leaves the word drawn.
    uint32_t key = kNoKey;
    // Stored at palette slot (texel & 0xFF); all other 255 slots are 0.
    uint32_t entry = 0;
};

// Short aliases that keep each row of the table within its line width.
constexpr Source Pal = Source::Palette, Dir = Source::Direct, Alp = Source::DirectAlpha;

// Rows are grouped by mode (0, 1, 2, 3, 4, 10, 11), with the 32-bit rows before the 16-bit ones,
// and then three modes that draw nothing. As an example of reading a row, "16: sub p 0, palette,
// white" means format 0, Palette source, mode 3, param 0, bright kWhite, no blend, no flag, index
// 0 over 0xFFFF, expected 0xFFDF, key kNoKey, palette entry 0x1234.
const Example kExamples[] = {
    // Copy, 32-bit.
    {"bright 0x808080 modulates, fourth byte kept", 1, Dir, 0, 255, 0x808080, kNoBlend, false, P32(255, 100, 0, 0x33),
     P32(9, 9, 9, 0x5A), P32(128, 50, 0, 0x5A)},
    {"alpha 128 over black", 1, Alp, 0, 255, kWhite, kNoBlend, false, P32(255, 255, 255, 128), P32(0, 0, 0, 0x11),
     P32(127, 127, 127, 0x11)},
    {"alpha 128 over black, transparent flag", 1, Alp, 0, 255, kWhite, kNoBlend, true, P32(255, 255, 255, 128),
     P32(0, 0, 0, 0x11), P32(127, 127, 127, 0x11)},
    {"alpha 255, transparent flag: all four bytes", 1, Alp, 0, 255, kWhite, kNoBlend, true, P32(255, 255, 255, 255),
     P32(0, 0, 0, 0x11), P32(255, 255, 255, 255)},
    {"alpha 255 without the flag: 254", 1, Alp, 0, 255, kWhite, kNoBlend, false, P32(255, 255, 255, 255),
     P32(0, 0, 0, 0x11), P32(254, 254, 254, 0x11)},
    {"alpha 0 without the flag: unchanged", 1, Alp, 0, 255, kWhite, kNoBlend, false, P32(255, 255, 255, 0),
     P32(3, 4, 5, 0x11), P32(3, 4, 5, 0x11)},
    {"weight 255: 254", 1, Dir, 0, 255, kWhite, 255, false, P32(255, 255, 255), P32(0, 0, 0, 0x22),
     P32(254, 254, 254, 0x22)},
    {"weight 0: unchanged", 1, Dir, 0, 255, kWhite, 0, false, P32(255, 255, 255), P32(7, 8, 9, 0x22),
     P32(7, 8, 9, 0x22)},
    {"weight and alpha 255: 253", 1, Alp, 0, 255, kWhite, 255, false, P32(255, 255, 255, 255), P32(0, 0, 0),
     P32(253, 253, 253)},
    {"weight and alpha 255, flag: 254", 1, Alp, 0, 255, kWhite, 255, true, P32(255, 255, 255, 255), P32(0, 0, 0),
     P32(254, 254, 254)},
    {"100 over 200 at weight 128: 150", 1, Dir, 0, 255, kWhite, 128, false, P32(100, 100, 100), P32(200, 200, 200),
     P32(150, 150, 150)},
    {"texel equal to the key: left out", 1, Dir, 0, 255, kWhite, kNoBlend, true, P32(1, 2, 3, 4), P32(9, 9, 9),
     kUnchanged, P32(1, 2, 3, 4)},
    {"key differs in the fourth byte only: drawn", 1, Dir, 0, 255, kWhite, kNoBlend, true, P32(1, 2, 3, 5),
     P32(9, 9, 9), P32(1, 2, 3, 5), P32(1, 2, 3, 4)},
    {"palette key 0x103 skips no index 3", 1, Pal, 0, 255, kWhite, kNoBlend, true, 3, P32(9, 9, 9), P32(1, 2, 3), 0x103,
     P32(1, 2, 3)},
    {"palette index equal to the key: left out", 1, Pal, 0, 255, kWhite, kNoBlend, true, 3, P32(9, 9, 9), kUnchanged, 3,
     P32(1, 2, 3)},
    {"palette entry equal to the key: drawn", 1, Pal, 0, 255, kWhite, kNoBlend, true, 4, P32(9, 9, 9), 0x103, 0x103,
     0x103},
    {"alpha source ignores the key", 1, Alp, 0, 255, kWhite, kNoBlend, true, P32(1, 2, 3, 200), P32(0, 0, 0),
     P32(0, 1, 2), P32(1, 2, 3, 200)},
    // Copy, 16-bit.
    {"16: bright 0x808080", 0, Dir, 0, 255, 0x808080, kNoBlend, false, P16(31, 63, 0), P16(1, 1, 1), P16(15, 31, 0)},
    {"16: weight 255, red 31 over 0", 0, Dir, 0, 255, kWhite, 255, false, P16(31, 0, 0), 0, P16(30, 0, 0)},
    {"16: weight 255, red 0 over 31", 0, Dir, 0, 255, kWhite, 255, false, 0, P16(31, 0, 0), 0},
    {"16: alpha 128, green 63 over 0", 0, Alp, 0, 255, kWhite, kNoBlend, false, A16(P16(0, 63, 0), 128), 0,
     P16(0, 31, 0)},
    {"16: alpha 255 with the flag copies the word", 0, Alp, 0, 255, kWhite, kNoBlend, true, A16(P16(31, 10, 3), 255),
     P16(2, 2, 2), P16(31, 10, 3)},
    {"16: alpha 255 without the flag: 30", 0, Alp, 0, 255, kWhite, kNoBlend, false, A16(P16(31, 0, 0), 255), 0,
     P16(30, 0, 0)},
    {"16: key with upper bits never matches", 0, Dir, 0, 255, kWhite, kNoBlend, true, 0x1234, 0, 0x1234,
     0x10000 | 0x1234},
    {"16: key matches the word", 0, Dir, 0, 255, kWhite, kNoBlend, true, 0x1234, 0x5555, kUnchanged, 0x1234},
    {"16: alpha 0 with the flag is left out", 0, Alp, 0, 255, kWhite, kNoBlend, true, A16(0xFFFF, 0), 0x5555,
     kUnchanged},
    // Alpha blend, 32-bit.
    {"p 1: 200 toward 0 gives 199", 1, Dir, 1, 1, kWhite, kNoBlend, false, P32(0, 0, 0), P32(200, 200, 200),
     P32(199, 199, 199)},
    {"p 1: 0 toward 255 stays 0", 1, Dir, 1, 1, kWhite, kNoBlend, false, P32(255, 255, 255), 0, 0},
    {"p 254: 10 toward 250 gives 248", 1, Dir, 1, 254, kWhite, kNoBlend, false, P32(250, 250, 250), P32(10, 10, 10),
     P32(248, 248, 248)},
    {"p 254: 250 toward 10 gives 11", 1, Dir, 1, 254, kWhite, kNoBlend, false, P32(10, 10, 10), P32(250, 250, 250),
     P32(11, 11, 11)},
    {"p 128: 0 toward 255, 255 toward 0, 100 toward 200", 1, Dir, 1, 128, kWhite, kNoBlend, false, P32(255, 0, 200),
     P32(0, 255, 100, 0x77), P32(127, 127, 150, 0x77)},
    {"p 254, alpha 255, flag: 253", 1, Alp, 1, 254, kWhite, kNoBlend, true, P32(255, 255, 255, 255), 0,
     P32(253, 253, 253)},
    {"p 254, alpha 255, flag, weight 255: 252", 1, Alp, 1, 254, kWhite, 255, true, P32(255, 255, 255, 255), 0,
     P32(252, 252, 252)},
    {"p 254, alpha 255, no flag: 252", 1, Alp, 1, 254, kWhite, kNoBlend, false, P32(255, 255, 255, 255), 0,
     P32(252, 252, 252)},
    {"p 254, alpha 255, no flag, weight 255: 251", 1, Alp, 1, 254, kWhite, 255, false, P32(255, 255, 255, 255), 0,
     P32(251, 251, 251)},
    {"black bright at p 128: 128 gives 64", 1, Dir, 1, 128, 0, kNoBlend, false, P32(200, 200, 200), P32(128, 128, 128),
     P32(64, 64, 64)},
    {"bright with top byte set counts as white", 1, Dir, 1, 128, 0xFFFFFFFF, kNoBlend, false, P32(255, 255, 255), 0,
     P32(127, 127, 127)},
    {"p 0 draws nothing", 1, Dir, 1, 0, kWhite, kNoBlend, false, P32(255, 255, 255), 0, kUnchanged},
    {"p 255 copies", 1, Alp, 1, 255, kWhite, kNoBlend, true, P32(1, 2, 3, 255), 0, P32(1, 2, 3, 255)},
    // Alpha blend, 16-bit.
    {"16: p 128 white on black", 0, Dir, 1, 128, kWhite, kNoBlend, false, 0xFFFF, 0, P16(15, 31, 15)},
    {"16: table p 128, +10 and -10", 0, Dir, 1, 128, kWhite, kNoBlend, false, P16(20, 10, 0), P16(10, 20, 0),
     P16(15, 15, 0)},
    {"16: table p 128, +1 and -1", 0, Dir, 1, 128, kWhite, kNoBlend, false, P16(11, 10, 0), P16(10, 11, 0),
     P16(10, 11, 0)},
    {"16: alpha 255 no flag, +10 -10 -1", 0, Alp, 1, 128, kWhite, kNoBlend, false, A16(P16(20, 10, 0), 255),
     P16(10, 20, 1), P16(14, 15, 0)},
    {"16: alpha 255 no flag, +1", 0, Alp, 1, 128, kWhite, kNoBlend, false, A16(P16(11, 0, 0), 255), P16(10, 0, 0),
     P16(10, 0, 0)},
    {"16: alpha 255 with flag takes the table", 0, Alp, 1, 128, kWhite, kNoBlend, true, A16(P16(20, 10, 0), 255),
     P16(10, 20, 1), P16(15, 15, 1)},
    {"16: weight 255 p 254, green +63", 0, Dir, 1, 254, kWhite, 255, false, P16(0, 63, 0), 0, P16(0, 62, 0)},
    {"16: weight 255 p 254, green -63 and blue -1", 0, Dir, 1, 254, kWhite, 255, false, 0, P16(0, 63, 1), 0},
    {"16: black bright, table p 128", 0, Dir, 1, 128, 0, kNoBlend, false, 0xFFFF, P16(31, 63, 0), P16(16, 32, 0)},
    // Add, 32-bit (p 255 and white: the amount is the source).
    {"add 128 + 128: 255 and red's carry", 1, Dir, 2, 255, kWhite, kNoBlend, false, P32(128, 128, 128),
     P32(128, 128, 128, 0x40), P32(255, 255, 255, 1)},
    {"add blue 1 to 255: green's low bit", 1, Dir, 2, 255, kWhite, kNoBlend, false, P32(1, 0, 0), P32(255, 0, 0),
     P32(255, 1, 0)},
    {"add green 128 + 128: red's low bit", 1, Dir, 2, 255, kWhite, kNoBlend, false, P32(0, 128, 0), P32(0, 128, 0),
     P32(0, 255, 1)},
    {"add green 1 + 1 gives 1", 1, Dir, 2, 255, kWhite, kNoBlend, false, P32(0, 1, 0), P32(0, 1, 0), P32(0, 1, 0)},
    {"add green 3 + 3 gives 5", 1, Dir, 2, 255, kWhite, kNoBlend, false, P32(0, 3, 0), P32(0, 3, 0), P32(0, 5, 0)},
    {"add all 1: 2, 1, 1", 1, Dir, 2, 255, kWhite, kNoBlend, false, P32(1, 1, 1), P32(1, 1, 1), P32(2, 1, 1)},
    {"add nothing clears the fourth byte", 1, Dir, 2, 255, kWhite, kNoBlend, false, 0, P32(10, 20, 30, 0x77),
     P32(10, 20, 30)},
    {"add alpha 0 with the flag: untouched", 1, Alp, 2, 255, kWhite, kNoBlend, true, P32(200, 200, 200, 0),
     P32(10, 20, 30, 0x77), kUnchanged},
    {"add alpha 0 without the flag: fourth byte cleared", 1, Alp, 2, 255, kWhite, kNoBlend, false,
     P32(200, 200, 200, 0), P32(10, 20, 30, 0x77), P32(10, 20, 30)},
    {"add alpha 255 with the flag adds 255", 1, Alp, 2, 255, kWhite, kNoBlend, true, P32(255, 255, 255, 255), 0,
     P32(255, 255, 255)},
    {"add alpha 255 without the flag adds 253", 1, Alp, 2, 255, kWhite, kNoBlend, false, P32(255, 255, 255, 255), 0,
     P32(253, 253, 253)},
    {"add under bright red 255 green 128 blue 0", 1, Dir, 2, 255, 0xFF8000, kNoBlend, false, P32(100, 100, 100), 0,
     P32(0, 50, 100)},
    {"add p 0 draws nothing", 1, Dir, 2, 0, kWhite, kNoBlend, false, P32(100, 100, 100), 0, kUnchanged},
    // Add, 16-bit.
    {"16: add green 32 + 32: 62 and red 1", 0, Dir, 2, 255, kWhite, kNoBlend, false, P16(0, 32, 0), P16(0, 32, 0),
     P16(1, 62, 0)},
    {"16: add green 62 + 2: 62 and red 1", 0, Dir, 2, 255, kWhite, kNoBlend, false, P16(0, 2, 0), P16(0, 62, 0),
     P16(1, 62, 0)},
    {"16: add green 63 + 63: 63 and red 1", 0, Dir, 2, 255, kWhite, kNoBlend, false, P16(0, 63, 0), P16(0, 63, 0),
     P16(1, 63, 0)},
    {"16: add green 63 + 1: 63, no carry", 0, Dir, 2, 255, kWhite, kNoBlend, false, P16(0, 1, 0), P16(0, 63, 0),
     P16(0, 63, 0)},
    {"16: add blue 31 + 1: green's low bit", 0, Dir, 2, 255, kWhite, kNoBlend, false, P16(0, 0, 1), P16(0, 0, 31),
     P16(0, 1, 31)},
    {"16: add red 16 + 16: 31", 0, Dir, 2, 255, kWhite, kNoBlend, false, P16(16, 0, 0), P16(16, 0, 0), P16(31, 0, 0)},
    {"16: add green 1 + 1 gives 1", 0, Dir, 2, 255, kWhite, kNoBlend, false, P16(0, 1, 0), P16(0, 1, 0), P16(0, 1, 0)},
    {"16: add green 31 + 1 gives 31", 0, Dir, 2, 255, kWhite, kNoBlend, false, P16(0, 1, 0), P16(0, 31, 0),
     P16(0, 31, 0)},
    {"16: add alpha 255 with the flag: 31, 63, 31", 0, Alp, 2, 255, kWhite, kNoBlend, true, A16(0xFFFF, 255), 0,
     0xFFFF},
    {"16: add alpha 255 without the flag: 30, 62, 30", 0, Alp, 2, 255, kWhite, kNoBlend, false, A16(0xFFFF, 255), 0,
     P16(30, 62, 30)},
    {"16: add scales by the alpha before the bright colour", 0, Alp, 2, 255, 0xC8C8C8, kNoBlend, false,
     A16(P16(0, 0, 3), 128), 0, 0},
    {"16: add a white source at weight 255: 30, 62, 30", 0, Dir, 2, 255, kWhite, 255, false, 0xFFFF, 0,
     P16(30, 62, 30)},
    // Subtract, 32-bit.
    {"sub p 0, direct: untouched", 1, Dir, 3, 0, kWhite, kNoBlend, false, P32(50, 50, 50), P32(100, 100, 100, 9),
     kUnchanged},
    {"sub p 0, palette: low bits and fourth byte", 1, Pal, 3, 0, kWhite, kNoBlend, false, 0,
     P32(0x10, 0x20, 0x40, 0x80), P32(0x10, 0x21, 0x41), kNoKey, P32(50, 50, 50)},
    {"sub p 0, palette, black", 1, Pal, 3, 0, kWhite, kNoBlend, false, 0, 0, P32(0, 1, 1), kNoKey, P32(50, 50, 50)},
    {"sub p 0, palette, 100s", 1, Pal, 3, 0, kWhite, kNoBlend, false, 0, P32(100, 100, 100, 5), P32(100, 101, 101),
     kNoKey, P32(50, 50, 50)},
    {"sub a colour from itself", 1, Dir, 3, 255, kWhite, kNoBlend, false, P32(50, 60, 70), P32(50, 60, 70),
     P32(0, 1, 1)},
    {"sub white from white", 1, Dir, 3, 255, kWhite, kNoBlend, false, P32(255, 255, 255), P32(255, 255, 255),
     P32(0, 1, 1)},
    {"sub 1s from 100s", 1, Dir, 3, 255, kWhite, kNoBlend, false, P32(1, 1, 1), P32(100, 100, 100), P32(99, 101, 101)},
    {"sub 2s from 100s", 1, Dir, 3, 255, kWhite, kNoBlend, false, P32(2, 2, 2), P32(100, 100, 100), P32(98, 99, 99)},
    {"sub blue 20 from 10, 20, 30", 1, Dir, 3, 255, kWhite, kNoBlend, false, P32(20, 0, 0), P32(10, 20, 30, 0x80),
     P32(0, 20, 31)},
    {"sub green 9 from 5, 8, 0", 1, Dir, 3, 255, kWhite, kNoBlend, false, P32(0, 9, 0), P32(5, 8, 0), P32(5, 1, 1)},
    {"sub 6, 8 from 5, 9, 0", 1, Dir, 3, 255, kWhite, kNoBlend, false, P32(6, 8, 0), P32(5, 9, 0), P32(0, 0, 1)},
    {"sub alpha 0 without the flag", 1, Alp, 3, 255, kWhite, kNoBlend, false, P32(200, 200, 200, 0), P32(10, 20, 30, 9),
     P32(10, 21, 31)},
    {"sub alpha 255 with the flag subtracts 255", 1, Alp, 3, 255, kWhite, kNoBlend, true, P32(255, 255, 255, 255),
     P32(255, 255, 255), P32(0, 1, 1)},
    {"sub alpha 255 without the flag subtracts 253", 1, Alp, 3, 255, kWhite, kNoBlend, false, P32(255, 255, 255, 255),
     P32(255, 255, 255), P32(2, 3, 3)},
    {"sub under bright red 255 green 128 blue 0", 1, Dir, 3, 255, 0xFF8000, kNoBlend, false, P32(100, 100, 100),
     P32(200, 200, 200), P32(200, 151, 101)},
    // Subtract, 16-bit.
    {"16: sub p 0, palette, white", 0, Pal, 3, 0, kWhite, kNoBlend, false, 0, 0xFFFF, 0xFFDF, kNoKey, 0x1234},
    {"16: sub p 0, palette, black", 0, Pal, 3, 0, kWhite, kNoBlend, false, 0, 0, 0x0800, kNoKey, 0x1234},
    {"16: sub p 0, palette, 10 20 30", 0, Pal, 3, 0, kWhite, kNoBlend, false, 0, P16(10, 20, 30), P16(11, 20, 30),
     kNoKey, 0x1234},
    {"16: sub p 0, palette, 20 41 20", 0, Pal, 3, 0, kWhite, kNoBlend, false, 0, P16(20, 41, 20), P16(21, 40, 20),
     kNoKey, 0x1234},
    {"16: sub a colour from itself", 0, Dir, 3, 255, kWhite, kNoBlend, false, P16(9, 40, 20), P16(9, 40, 20), 0x0800},
    {"16: sub 1s from 16, 32, 16", 0, Dir, 3, 255, kWhite, kNoBlend, false, P16(1, 1, 1), P16(16, 32, 16),
     P16(17, 32, 15)},
    {"16: sub green 8 blue 5 from 5, 9, 4", 0, Dir, 3, 255, kWhite, kNoBlend, false, P16(0, 8, 5), P16(5, 9, 4),
     P16(5, 0, 0)},
    {"16: sub green 2 from red 1", 0, Dir, 3, 255, kWhite, kNoBlend, false, P16(0, 2, 0), P16(1, 0, 0), 0},
    {"16: sub green 1 from green 3", 0, Dir, 3, 255, kWhite, kNoBlend, false, P16(0, 1, 0), P16(0, 3, 0), P16(1, 2, 0)},
    {"16: sub alpha 255 without the flag subtracts 30, 62, 30", 0, Alp, 3, 255, kWhite, kNoBlend, false,
     A16(0xFFFF, 255), 0xFFFF, P16(1, 0, 1)},
    // Multiply, 32-bit.
    {"mul white lowers by one", 1, Dir, 4, 0, kWhite, kNoBlend, false, P32(255, 255, 255), P32(255, 1, 0, 0x66),
     P32(254, 0, 0, 0x66)},
    {"mul white, p 255 the same", 1, Dir, 4, 255, kWhite, kNoBlend, false, P32(255, 255, 255), P32(255, 1, 0, 0x66),
     P32(254, 0, 0, 0x66)},
    {"mul black gives black", 1, Dir, 4, 128, kWhite, kNoBlend, false, 0, P32(200, 100, 50, 0x66), P32(0, 0, 0, 0x66)},
    {"mul weight 0 gives black", 1, Dir, 4, 128, kWhite, 0, false, P32(255, 255, 255), P32(200, 100, 50), 0},
    {"mul weight 255 over 255: 253", 1, Dir, 4, 128, kWhite, 255, false, P32(255, 255, 255), P32(255, 255, 255),
     P32(253, 253, 253)},
    {"mul alpha 0 blackens, flag", 1, Alp, 4, 128, kWhite, kNoBlend, true, P32(255, 255, 255, 0), P32(200, 100, 50, 3),
     P32(0, 0, 0, 3)},
    {"mul alpha 0 blackens, no flag", 1, Alp, 4, 128, kWhite, kNoBlend, false, P32(255, 255, 255, 0),
     P32(200, 100, 50, 3), P32(0, 0, 0, 3)},
    {"mul alpha 255 with the flag: 254", 1, Alp, 4, 1, kWhite, kNoBlend, true, P32(255, 255, 255, 255),
     P32(255, 255, 255), P32(254, 254, 254)},
    {"mul alpha 255 without the flag: 253", 1, Alp, 4, 1, kWhite, kNoBlend, false, P32(255, 255, 255, 255),
     P32(255, 255, 255), P32(253, 253, 253)},
    {"mul bright red and green 255, blue 0", 1, Dir, 4, 1, 0xFFFF00, kNoBlend, false, P32(255, 255, 255),
     P32(255, 255, 255), P32(0, 254, 254)},
    // Multiply, 16-bit.
    {"16: mul white lowers by one step", 0, Dir, 4, 0, kWhite, kNoBlend, false, 0xFFFF, P16(31, 63, 0), P16(30, 62, 0)},
    {"16: mul with red bright 128", 0, Dir, 4, 0, 0x80FFFF, kNoBlend, false, 0xFFFF, P16(31, 0, 0), P16(14, 0, 0)},
    {"16: mul weight 255, red 31 over 31: 29", 0, Dir, 4, 0, kWhite, 255, false, P16(31, 0, 0), P16(31, 0, 0),
     P16(29, 0, 0)},
    {"16: mul alpha 0 blackens", 0, Alp, 4, 0, kWhite, kNoBlend, true, A16(0xFFFF, 0), 0xFFFF, 0},
    {"16: mul alpha 255 with the flag: 30", 0, Alp, 4, 0, kWhite, kNoBlend, true, A16(P16(31, 63, 0), 255),
     P16(31, 63, 0), P16(30, 62, 0)},
    {"16: mul alpha 255 without the flag: 29, 61", 0, Alp, 4, 0, kWhite, kNoBlend, false, A16(P16(31, 63, 0), 255),
     P16(31, 63, 0), P16(29, 61, 0)},
    // Inverted source, 32-bit.
    {"inv p 0 leaves the pixel", 1, Dir, 10, 0, kWhite, kNoBlend, false, P32(10, 20, 30), P32(40, 50, 60, 7),
     P32(40, 50, 60, 7)},
    {"inv p 255: 0 on 0 gives 254, 255 on 255 gives 0", 1, Dir, 10, 255, kWhite, kNoBlend, false, P32(0, 255, 0),
     P32(0, 255, 0, 7), P32(254, 0, 254, 7)},
    {"inv p 128: 100 under 100 gives 127, 200 under 255 gives 100", 1, Dir, 10, 128, kWhite, kNoBlend, false,
     P32(100, 255, 100), P32(100, 200, 100), P32(127, 100, 127)},
    {"inv black bright at p 128: 200 gives 100", 1, Dir, 10, 128, 0, kNoBlend, false, P32(10, 20, 30),
     P32(200, 200, 200), P32(100, 100, 100)},
    {"inv bright 128 turns source 0 into 128", 1, Dir, 10, 255, 0x808080, kNoBlend, false, 0, 0, P32(127, 127, 127)},
    {"inv alpha 0: unchanged", 1, Alp, 10, 255, kWhite, kNoBlend, true, P32(0, 0, 0, 0), P32(9, 9, 9, 1),
     P32(9, 9, 9, 1)},
    {"inv alpha 255 with the flag: 254", 1, Alp, 10, 255, kWhite, kNoBlend, true, P32(0, 0, 0, 255), 0,
     P32(254, 254, 254)},
    {"inv alpha 255 without the flag: 253", 1, Alp, 10, 255, kWhite, kNoBlend, false, P32(0, 0, 0, 255), 0,
     P32(253, 253, 253)},
    {"inv weight 255: rise to 253, fall to 1", 1, Dir, 10, 255, kWhite, 255, false, P32(0, 255, 0), P32(0, 255, 0),
     P32(253, 1, 253)},
    {"inv weight, alpha, p 255: 252 and 2", 1, Alp, 10, 255, kWhite, 255, false, P32(0, 255, 0, 255), P32(0, 255, 0),
     P32(252, 2, 252)},
    // Inverted source, 16-bit.
    {"16: inv p 255 black on black gives white", 0, Dir, 10, 255, kWhite, kNoBlend, false, 0, 0, 0xFFFF},
    {"16: inv p 255 white gives black", 0, Dir, 10, 255, kWhite, kNoBlend, false, 0xFFFF, P16(3, 4, 5), 0},
    {"16: inv p 128 black on black", 0, Dir, 10, 128, kWhite, kNoBlend, false, 0, 0, 0x7BEF},
    {"16: inv p 128 white on white", 0, Dir, 10, 128, kWhite, kNoBlend, false, 0xFFFF, 0xFFFF, 0x8410},
    {"16: inv black bright p 128", 0, Dir, 10, 128, 0, kNoBlend, false, 0x1234, P16(31, 63, 0), P16(16, 32, 0)},
    {"16: inv alpha 255 no flag, +10 and -10", 0, Alp, 10, 128, kWhite, kNoBlend, false,
     A16(P16(31 - 20, 63 - 10, 31), 255), P16(10, 20, 0), P16(14, 15, 0)},
    {"16: inv alpha 0 with the flag: left out", 0, Alp, 10, 128, kWhite, kNoBlend, true, A16(0, 0), 0x1234, kUnchanged},
    {"16: inv weight 255 p 254, green +63", 0, Dir, 10, 254, kWhite, 255, false, P16(31, 0, 31), 0, P16(0, 62, 0)},
    // Multiply blend, 32-bit.
    {"mulb p 255: black gives 0", 1, Dir, 11, 255, kWhite, kNoBlend, false, 0, P32(255, 100, 7, 9), P32(0, 0, 0, 9)},
    {"mulb p 255: white over 255, 2, 1", 1, Dir, 11, 255, kWhite, kNoBlend, false, P32(255, 255, 255), P32(255, 2, 1),
     P32(254, 1, 0)},
    {"mulb p 128: 200 under 128 gives 150, 255 gives 191", 1, Dir, 11, 128, kWhite, kNoBlend, false, P32(128, 128, 0),
     P32(200, 255, 0), P32(150, 191, 0)},
    {"mulb p 1: 255 under black gives 254", 1, Dir, 11, 1, kWhite, kNoBlend, false, 0, P32(255, 255, 255),
     P32(254, 254, 254)},
    {"mulb black bright p 128: 200 gives 100", 1, Dir, 11, 128, 0, kNoBlend, false, P32(255, 255, 255),
     P32(200, 200, 200), P32(100, 100, 100)},
    {"mulb alpha 255 with the flag: 0", 1, Alp, 11, 255, kWhite, kNoBlend, true, P32(0, 0, 0, 255), P32(255, 255, 255),
     0},
    {"mulb alpha 255 without the flag: 1", 1, Alp, 11, 255, kWhite, kNoBlend, false, P32(0, 0, 0, 255),
     P32(255, 255, 255), P32(1, 1, 1)},
    {"mulb weight 255: 1", 1, Dir, 11, 255, kWhite, 255, false, 0, P32(255, 255, 255), P32(1, 1, 1)},
    {"mulb weight, alpha, p 255: 2", 1, Alp, 11, 255, kWhite, 255, false, P32(0, 0, 0, 255), P32(255, 255, 255),
     P32(2, 2, 2)},
    {"mulb alpha source equal to the key is drawn", 1, Alp, 11, 255, kWhite, kNoBlend, true, P32(0, 0, 0, 9),
     P32(255, 255, 255), P32(246, 246, 246), P32(0, 0, 0, 9)},
    // Multiply blend, 16-bit.
    {"16: mulb black over white p 255", 0, Dir, 11, 255, kWhite, kNoBlend, false, 0, 0xFFFF, 0},
    {"16: mulb black over white p 128", 0, Dir, 11, 128, kWhite, kNoBlend, false, 0, 0xFFFF, 0x8410},
    {"16: mulb black over white p 4", 0, Dir, 11, 4, kWhite, kNoBlend, false, 0, 0xFFFF, 0xFFFF},
    {"16: mulb black over white p 5", 0, Dir, 11, 5, kWhite, kNoBlend, false, 0, 0xFFFF, 0xFFDF},
    {"16: mulb black over white p 9", 0, Dir, 11, 9, kWhite, kNoBlend, false, 0, 0xFFFF, 0xF7BE},
    {"16: mulb white over white p 255", 0, Dir, 11, 255, kWhite, kNoBlend, false, 0xFFFF, 0xFFFF, 0xF7DE},
    {"16: mulb white over white p 254", 0, Dir, 11, 254, kWhite, kNoBlend, false, 0xFFFF, 0xFFFF, 0xFFFF},
    {"16: mulb black bright p 128", 0, Dir, 11, 128, 0, kNoBlend, false, 0xFFFF, 0xFFFF, 0x8410},
    {"16: mulb alpha 1 p 1 white over white", 0, Alp, 11, 1, kWhite, kNoBlend, false, A16(0xFFFF, 1), 0xFFFF, 0xF7DE},
    {"16: mulb opaque p 1 white over white", 0, Dir, 11, 1, kWhite, kNoBlend, false, 0xFFFF, 0xFFFF, 0xFFFF},
    {"16: mulb fine green, white bright", 0, Alp, 11, 255, kWhite, kNoBlend, false, A16(0x0020, 255), 0x07E0, 0x0020},
    {"16: mulb fine green does not apply under a bright colour", 0, Alp, 11, 255, 0xFFFFFE, kNoBlend, false,
     A16(0x0020, 255), 0x07E0, 0},
    {"16: mulb alpha 255 with the flag, p 128", 0, Alp, 11, 128, kWhite, kNoBlend, true, A16(0xFFFF, 255), 0xFFFF,
     0xFFFF},
    {"16: mulb alpha 255 without the flag, p 128", 0, Alp, 11, 128, kWhite, kNoBlend, false, A16(0xFFFF, 255), 0xFFFF,
     0xF7DE},
    {"16: mulb weight 255 white over white", 0, Dir, 11, 255, kWhite, 255, false, 0xFFFF, 0xFFFF, 0xF7DE},
    {"16: mulb weight 255 black over white", 0, Dir, 11, 255, kWhite, 255, false, 0, 0xFFFF, 0},
    {"16: mulb key with upper bits never matches", 0, Dir, 11, 255, kWhite, kNoBlend, true, 0, 0xFFFF, 0, 0x10000},
    // Modes that draw nothing.
    {"mode 7 draws nothing", 1, Dir, 7, 128, kWhite, kNoBlend, false, 0, P32(1, 2, 3), kUnchanged},
    {"mode 12 draws nothing", 0, Dir, 12, 128, kWhite, kNoBlend, false, 0, P16(1, 2, 3), kUnchanged},
    {"mode -1 draws nothing", 1, Pal, -1, 128, kWhite, kNoBlend, false, 0, P32(1, 2, 3), kUnchanged},
};

// Draws one texel over one destination pixel through the selected span.
uint32_t DrawOne(const Example& e)
{
    // Each call builds its own state from the row, so no mode, param or bright value carries over
    // from the previous row.
    KernelTest::ScopedSoftState state;
    // The same mode, param and bright values are also passed to TexSpanSelect below, so the state
    // and the span choice both see the row's values.
    state.Blend(e.mode, e.param);
    state.Bright(e.bright);
    // Both images are declared in every case, but the blend image is only created when the row has
    // a weight.
    ScopedMemImg source, blend;
    // A 1x1 source in the row's format and source kind, carrying the row's key.
    KernelTest::CreateSource(source, e.format, e.source, 1, 1, e.key);
    // For palette sources, this stored value is the index, not a colour.
    KySoftTest::WritePixel(*source.get(), 0, 0, e.texel);
    // Only the texel's low byte picks a slot. For example, the row with index 3 and entry P32(1,
    // 2, 3) sets palette[3] = 0x010203, and all other entries stay 0.
    if (e.source == Source::Palette) {
        std::vector<uint32_t> palette(256, 0);
        palette[e.texel & 0xFF] = e.entry;
        KernelTest::SetPalette(*source.get(), palette);
    }
    // kNoBlend is excluded before the cast, so the table's weights (0, 128, 255) all fit in
    // uint8_t.
    if (e.weight != kNoBlend) KernelTest::CreateBlend(blend, 1, 1, static_cast<uint8_t>(e.weight));
    // The destination is copied in here and read back from the same buffer below, so the pixel
    // round-trips in the host's byte layout; 16-bit rows read back only the first two bytes.
    uint8_t pixel[4];
    std::memcpy(pixel, &e.dest, 4);
    // The flags come from the row's Source, and the blend flag is true exactly when a blend image
    // was created. The result may be null, and rows whose expected value is kUnchanged pass either
    // way, because pixel then still holds dest.
    const TexSpanFn span =
        TexSpanSelect(e.format, KernelTest::PaletteFlagOf(e.source), KernelTest::AlphaFlagOf(e.source), e.mode, e.param,
                      e.weight != kNoBlend, e.bright, e.transparent);
    if (span) {
        TexSpanContext context;
        // The context gets nullptr when there is no blend image, matching the false blend flag
        // given to TexSpanSelect.
        TexSpanContextInit(&context, source.get(), e.weight != kNoBlend ? blend.get() : nullptr);
        // The span writes into pixel in place; the result is read from that buffer, not from a
        // return value.
        span(context, pixel, 0, 0, 0, 0, 1);
    }
    // Starting from 0 means a 16-bit read of two bytes leaves the upper half clear, which matches
    // the 0xFFFF mask used in the tests.
    uint32_t out = 0;
    std::memcpy(&out, pixel, e.format == 1 ? 4 : 2);
    return out;
}

// Runs every row through the real span. An unchanged expectation becomes the destination cut to
// the format's width, and any other expectation is used as a 32-bit value.
TEST(KernelExamples, WorkedResults)
{
    for (const Example& e : kExamples) {
        // For example, in "16: key matches the word" the dest is 0x5555, so 0x5555 & 0xFFFF =
        // 0x5555 is expected.
        const uint32_t width = e.format == 1 ? 0xFFFFFFFFu : 0xFFFFu;
        const uint32_t expected = e.expected == kUnchanged ? e.dest & width : static_cast<uint32_t>(e.expected);
        // EXPECT rather than ASSERT lets every row run after a failure; the message names the row
        // and shows the expected value in hex.
        EXPECT_EQ(DrawOne(e), expected) << e.what << std::hex << " (expected 0x" << expected << ")";
    }
}

// The model agrees with the same worked results, so that its own
// agreement with the members means something.
TEST(KernelExamples, ModelGivesTheWorkedResults)
{
    // The same expected values are checked against KernelRef::Pixel instead of the span, so the
    // model and the span are held to the same table.
    for (const Example& e : kExamples) {
        const uint32_t width = e.format == 1 ? 0xFFFFFFFFu : 0xFFFFu;
        const uint32_t expected = e.expected == kUnchanged ? e.dest & width : static_cast<uint32_t>(e.expected);
        // Case records only whether a weight is present; the weight value itself goes to Pixel as
        // a separate argument.
        const KernelRef::Case c{e.format,      e.source, e.mode, e.param, e.bright, e.weight != kNoBlend,
                                e.transparent, e.key};
        // This builds the palette the same way as DrawOne, so palette rows look up the same entry.
        std::vector<uint32_t> palette(256, 0);
        palette[e.texel & 0xFF] = e.entry;
        // 32-bit texels pass whole. 16-bit DirectAlpha texels keep 24 bits (the alpha byte and the
        // word, as A16 builds them), and other 16-bit texels keep 16 bits. The key rows with upper
        // bits set their key, not the texel, so this mask does not affect them.
        const uint32_t texel =
            e.format == 1 ? e.texel : e.texel & (e.source == Source::DirectAlpha ? 0xFFFFFFu : 0xFFFFu);
        // kNoBlend (-1) is turned into 0 here, because the Case already says there is no blend
        // image.
        const auto drawn = KernelRef::Pixel(c, e.dest & width, texel, palette.data(), e.weight < 0 ? 0 : e.weight);
        // An empty result means the model leaves the pixel alone, so it is compared as the masked
        // destination, the same value kUnchanged turns into.
        EXPECT_EQ(drawn.value_or(e.dest & width), expected) << e.what;
    }
}

}  // namespace
