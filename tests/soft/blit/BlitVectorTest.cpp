// The blend modes' own worked values, one row of one or two pixels each,
// drawn by the plain member or by the stretched loops (a mirrored rectangle
// of the source's size).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "BlitTestSupport.h"
#include "soft/KySoftRenderBlit.h"

using namespace KyLib;
using namespace KyBlitTest;
using KySoftTest::GuardedImage;
using KySoftTest::ScopedMemImg;

namespace {

// White is used as the bright value that leaves colours unmodulated in most rows.
constexpr uint32_t kWhite = 0xFFFFFF;
enum Kind { kDirect, kAlpha };
enum Member { kPlain, kStretched };

// One hand-worked case. Format 1 rows hold 32-bit values and format 0 rows hold 16-bit values.
// src, dst and want form one row and must be the same length, because the row width comes from
// src. flag goes to the blitter and mmx goes to StateSet.
struct Vector {
    const char* what;
    int format;
    Kind kind;
    Member member;
    int mode, p;
    uint32_t bright;
    int blend;  // the blend-image byte (its weight), or -1 for none
    int flag, mmx;
    std::vector<uint32_t> src, dst, want;
    // T defaults to 0, and only the rows that test transparency set it.
    uint32_t transparent = 0;
};

// Draws a single-row case and checks both the pixels and the guard border. Each row of the tables
// below passes through here independently.
void Draw(const Vector& v)
{
    const int n = static_cast<int>(v.src.size());
    SourceDesc desc;
    desc.w = n;
    desc.format = v.format;
    desc.alpha = v.kind == kAlpha;
    desc.transparent = v.transparent;
    desc.px = v.src;
    // The source is reversed so that drawing it mirrored puts src[i] back at destination column i,
    // which lets want be written in src's order.
    if (v.member == kStretched) std::reverse(desc.px.begin(), desc.px.end());  // drawn mirrored
    ScopedMemImg source, blend;
    SourceMake(source, desc);
    // Every pixel gets the same blend weight, so a row's expectation depends on one weight only.
    if (v.blend >= 0) BlendMake(blend, n, 1, std::vector<uint8_t>(n, static_cast<uint8_t>(v.blend)));
    GuardedImage dest(n, 1, v.format);
    dest.SetPixels(v.dst);
    // The clip covers the whole row, so nothing is cut off.
    StateSet({0, 0, n, 1}, v.mode, v.p, v.bright, v.mmx);
    const MEMIMG* blendImage = v.blend >= 0 ? blend.get() : nullptr;
    if (v.member == kPlain) {
        SoftBlitPlain(dest.get(), source.get(), 0, 0, v.flag, blendImage);
    } else {
        // Left n and right 0 mirror the row at its own width, so the scaled loops run with no
        // stretching.
        const RECT mirrored{n, 0, 0, 1};
        SoftBlitScaled(dest.get(), source.get(), &mirrored, v.flag, blendImage);
    }
    EXPECT_EQ(dest.Pixels(), v.want) << v.what;
    EXPECT_TRUE(dest.Intact()) << v.what;
}

// clang-format off
const Vector kCopy[] = {
    {"weight 0 leaves the destination", 1, kDirect, kPlain, 0, 0, kWhite, 0, 0, 1, {0x00FFFFFF}, {0x11223344}, {0x11223344}},
    {"weight 255 takes 0 toward 255 as far as 254", 1, kDirect, kPlain, 0, 0, kWhite, 255, 0, 1, {0x00FFFFFF}, {0xAB000000}, {0xABFEFEFE}},
    {"16-bit black mixed with white at weight 128", 0, kDirect, kPlain, 0, 0, kWhite, 128, 0, 1, {0xFFFF}, {0x0000}, {0x7BEF}},
    {"alpha 255 under the flag copies the whole pixel", 1, kAlpha, kPlain, 0, 0, kWhite, -1, 1, 1, {0xFF123456}, {0}, {0xFF123456}},
    {"the plain copy moves alpha pixels whole without the flag", 1, kAlpha, kPlain, 0, 0, kWhite, -1, 0, 1, {0x00123456}, {0xFFFFFFFF}, {0x00123456}},
    {"the stretched copy mixes them by their alpha", 1, kAlpha, kStretched, 0, 0, kWhite, -1, 0, 1, {0x00123456}, {0xFFFFFFFF}, {0xFFFFFFFF}},
    {"bright 0x808080 halves 200 and keeps byte 3", 1, kDirect, kPlain, 0, 0, 0x808080, -1, 0, 1, {0x00C8C8C8}, {0x7F000000}, {0x7F646464}},
    {"16-bit bright 0x808080: red 31 to 15, green 63 to 31", 0, kDirect, kPlain, 0, 0, 0x808080, -1, 0, 1, {0xFFFF}, {0}, {0x7BEF}},
    {"a colour equal to T but for byte 3 is drawn", 1, kDirect, kPlain, 0, 0, kWhite, -1, 1, 1, {0x01123456, 0x00123456}, {0, 0}, {0x01123456, 0}, 0x00123456},
    {"alpha sources ignore T: a = 0 skipped, others drawn", 1, kAlpha, kPlain, 0, 0, kWhite, -1, 1, 1, {0x00123456, 0x80123456}, {0x00FFFFFF, 0x00FFFFFF}, {0x00FFFFFF, 0x008899AA}, 0x00123456},
};

// In alpha blend (mode 1) rows, 32-bit p = 1 leaves d = 200 at 200 toward 255 but drops it to 199
// toward 0. p = 128 with d = s = 1 gives 0 and clears byte 3, while p = 127 and 129 keep both. In
// 16-bit with white bright, p = 3 and p = 252 act as whole planes 0 and 63, but bright 0xFFFFFE
// sends p = 252 to the table, giving red 30 (0xF000) rather than 31. For alpha sources the flag
// chooses the opaque rule, which lands one step higher: 0xFD against 0xFC, or 0xFC against 0xFB
// with weight 255.
const Vector kAlphaBlend[] = {
    {"32-bit p = 1: d 200 toward 255 stays", 1, kDirect, kPlain, 1, 1, kWhite, -1, 0, 1, {0x00FFFFFF}, {0x00C8C8C8}, {0x00C8C8C8}},
    {"32-bit p = 1: d 200 toward 0 becomes 199", 1, kDirect, kPlain, 1, 1, kWhite, -1, 0, 1, {0}, {0x00C8C8C8}, {0x00C7C7C7}},
    {"16-bit table rule p = 1: d 20 toward 0 stays", 0, kDirect, kStretched, 1, 1, kWhite, -1, 0, 1, {0}, {0xA000}, {0xA000}},
    {"16-bit table rule p = 254: d 0 toward 31 gives 30", 0, kDirect, kStretched, 1, 254, kWhite, -1, 0, 1, {0xF800}, {0}, {0xF000}},
    {"p = 128 halves: d = s = 1 gives 0 and byte 3 becomes 0", 1, kDirect, kPlain, 1, 128, kWhite, -1, 0, 1, {0x00010101}, {0xFF010101}, {0}},
    {"p = 127 keeps 1 and byte 3", 1, kDirect, kPlain, 1, 127, kWhite, -1, 0, 1, {0x00010101}, {0xFF010101}, {0xFF010101}},
    {"p = 129 keeps 1 and byte 3", 1, kDirect, kPlain, 1, 129, kWhite, -1, 0, 1, {0x00010101}, {0xFF010101}, {0xFF010101}},
    {"16-bit p = 3 is plane 0 of the 63rds", 0, kDirect, kPlain, 1, 3, kWhite, -1, 0, 1, {0xFFFF}, {0}, {0}},
    {"16-bit p = 252 is plane 63", 0, kDirect, kPlain, 1, 252, kWhite, -1, 0, 1, {0xF800}, {0}, {0xF800}},
    {"16-bit p = 252 with bright 0xFFFFFE takes the table rule", 0, kDirect, kPlain, 1, 252, 0xFFFFFE, -1, 0, 1, {0xF800}, {0}, {0xF000}},
    {"alpha 255, weight 255, p = 254, flag: opaque rule", 1, kAlpha, kPlain, 1, 254, kWhite, 255, 1, 1, {0xFFFFFFFF}, {0}, {0x00FCFCFC}},
    {"alpha 255, weight 255, p = 254, no flag: alpha rule", 1, kAlpha, kPlain, 1, 254, kWhite, 255, 0, 1, {0xFFFFFFFF}, {0}, {0x00FBFBFB}},
    {"alpha 255, p = 254, flag: opaque rule", 1, kAlpha, kPlain, 1, 254, kWhite, -1, 1, 1, {0xFFFFFFFF}, {0}, {0x00FDFDFD}},
    {"alpha 255, p = 254, no flag: alpha rule", 1, kAlpha, kPlain, 1, 254, kWhite, -1, 0, 1, {0xFFFFFFFF}, {0}, {0x00FCFCFC}},
};

// In add (mode 2), stretched rows use the general add. Its expectations show blue saturating into
// green's lowest bit (1 + 0xFF gives 0x01FF), red carrying into byte 3, and a zero term clearing
// byte 3. Plain rows at p = 255 add bytes with saturation when mmx is 1 (byte 3 0x80 + 0x90 gives
// 0xFF). When mmx is 0 they use a reduced add, where 0x010101 + 0x010101 gives 0x000002. 16-bit
// plain rows add pixel pairs, so the first pixel's red carry turns up as blue 1 in the second; the
// stretched four-pixel row keeps them apart.
const Vector kAdd[] = {
    {"general add: blue saturates into green's lowest bit", 1, kDirect, kStretched, 2, 255, kWhite, -1, 0, 0, {0x00000001}, {0x000000FF}, {0x000001FF}},
    {"general add: lowest bits ORed", 1, kDirect, kStretched, 2, 255, kWhite, -1, 0, 0, {0x00010101}, {0x00010101}, {0x00010102}},
    {"general add: red carries into byte 3", 1, kDirect, kStretched, 2, 255, kWhite, -1, 0, 1, {0x00800000}, {0x00800000}, {0x01FF0000}},
    {"general add of a zero term clears byte 3", 1, kDirect, kStretched, 2, 255, kWhite, -1, 0, 1, {0}, {0xFF123456}, {0x00123456}},
    {"weight 0 adds a zero term", 1, kDirect, kPlain, 2, 255, kWhite, 0, 0, 1, {0x00FFFFFF}, {0xFF123456}, {0x00123456}},
    {"p = 255 with MMX: saturating bytes", 1, kDirect, kPlain, 2, 255, kWhite, -1, 0, 1, {0x80000001}, {0x90000001}, {0xFF000002}},
    {"p = 255 without MMX: reduced add", 1, kDirect, kPlain, 2, 255, kWhite, -1, 0, 0, {0x80000001}, {0x90000001}, {0x00000002}},
    {"p = 255 without MMX: a zero source clears the lowest bits", 1, kDirect, kPlain, 2, 255, kWhite, -1, 0, 0, {0}, {0xFF010101}, {0x00000001}},
    {"reduced add of 0x010101 twice", 1, kDirect, kPlain, 2, 255, kWhite, -1, 0, 0, {0x00010101}, {0x00010101}, {0x00000002}},
    {"MMX add of 0x010101 twice", 1, kDirect, kPlain, 2, 255, kWhite, -1, 0, 1, {0x00010101}, {0x00010101}, {0x00020202}},
    {"16-bit general add: green 32 + 32", 0, kDirect, kStretched, 2, 255, kWhite, -1, 0, 1, {0x0400}, {0x0400}, {0x0FC0}},
    {"16-bit general add: red 31 + 31", 0, kDirect, kStretched, 2, 255, kWhite, -1, 0, 1, {0xF800}, {0xF800}, {0xF800}},
    {"16-bit general add: blue 31 + 1", 0, kDirect, kStretched, 2, 255, kWhite, -1, 0, 1, {0x001F}, {0x0001}, {0x003F}},
    {"16-bit general add of zero", 0, kDirect, kStretched, 2, 255, kWhite, -1, 0, 1, {0}, {0x1234}, {0x1234}},
    {"16-bit pair add loses the second blue's lowest bit", 0, kDirect, kPlain, 2, 255, kWhite, -1, 0, 1, {0, 0}, {0x0000, 0x0001}, {0, 0}},
    {"16-bit pair add moves red's carry into the second blue", 0, kDirect, kPlain, 2, 255, kWhite, -1, 0, 1, {0xF800, 0}, {0xF800, 0}, {0xF800, 0x0001}},
    {"16-bit general add keeps them apart", 0, kDirect, kStretched, 2, 255, kWhite, -1, 0, 1, {0, 0, 0xF800, 0}, {0x0000, 0x0001, 0xF800, 0}, {0, 0x0001, 0xF800, 0}},
    {"alpha 255 under the flag adds 255", 1, kAlpha, kPlain, 2, 255, kWhite, -1, 1, 1, {0xFFFFFFFF}, {0}, {0x00FFFFFF}},
    {"alpha 255 without the flag adds 253", 1, kAlpha, kPlain, 2, 255, kWhite, -1, 0, 1, {0xFFFFFFFF}, {0}, {0x00FDFDFD}},
    {"alpha 0 under the flag is skipped", 1, kAlpha, kPlain, 2, 255, kWhite, -1, 1, 1, {0x00FFFFFF}, {0xAA010203}, {0xAA010203}},
    {"alpha 0 without the flag rewrites the pixel", 1, kAlpha, kPlain, 2, 255, kWhite, -1, 0, 1, {0x00FFFFFF}, {0xAA010203}, {0x00010203}},
};

// In subtract (mode 3), the general subtract of zero turns 0x123456 into 0x133556 and clears byte
// 3, and subtracting 0xFFFFFF from itself leaves 0x010100. With mmx 1 at p = 255, both plain and
// stretched rows subtract bytes with saturation and keep byte 3 (0xFF808080 - 0x010101 gives
// 0xFF7F7F7F). In 16-bit, zero from 0 gives 0x0800. Plain pairs put red's flag in the second
// blue's lowest bit, and the four-pixel stretched row shows the same inputs one pixel at a time.
// Alpha 255 subtracts 255 under the flag and 253 without it.
const Vector kSub[] = {
    {"general subtract: blue borrows", 1, kDirect, kStretched, 3, 255, kWhite, -1, 0, 0, {0x00000001}, {0}, {0x00010000}},
    {"general subtract of zero sets the lowest bits", 1, kDirect, kStretched, 3, 255, kWhite, -1, 0, 0, {0}, {0x00123456}, {0x00133556}},
    {"general subtract of zero clears byte 3", 1, kDirect, kStretched, 3, 255, kWhite, -1, 0, 0, {0}, {0x80FFFFFF}, {0x00FFFFFF}},
    {"general subtract of 0x010101", 1, kDirect, kStretched, 3, 255, kWhite, -1, 0, 0, {0x00010101}, {0xFF808080}, {0x0081817F}},
    {"general subtract of itself", 1, kDirect, kStretched, 3, 255, kWhite, -1, 0, 0, {0x00FFFFFF}, {0x00FFFFFF}, {0x00010100}},
    {"p = 255 with MMX: saturating bytes", 1, kDirect, kPlain, 3, 255, kWhite, -1, 0, 1, {0x00010101}, {0xFF808080}, {0xFF7F7F7F}},
    {"p = 255 without MMX: general subtract", 1, kDirect, kPlain, 3, 255, kWhite, -1, 0, 0, {0x00010101}, {0xFF808080}, {0x0081817F}},
    {"stretched p = 255 with MMX: saturating bytes", 1, kDirect, kStretched, 3, 255, kWhite, -1, 0, 1, {0x00010101}, {0xFF808080}, {0xFF7F7F7F}},
    {"p = 254: terms of 0", 1, kDirect, kPlain, 3, 254, kWhite, -1, 0, 1, {0x00010101}, {0xFF808080}, {0x00818180}},
    {"16-bit: zero from 0", 0, kDirect, kStretched, 3, 255, kWhite, -1, 0, 1, {0}, {0}, {0x0800}},
    {"16-bit: zero from white", 0, kDirect, kStretched, 3, 255, kWhite, -1, 0, 1, {0}, {0xFFFF}, {0xFFDF}},
    {"16-bit: white from white", 0, kDirect, kStretched, 3, 255, kWhite, -1, 0, 1, {0xFFFF}, {0xFFFF}, {0x0800}},
    {"16-bit: green 1 from green 2", 0, kDirect, kStretched, 3, 255, kWhite, -1, 0, 1, {0x0020}, {0x0040}, {0x0840}},
    {"16-bit: 0x0040 from 0x0041", 0, kDirect, kStretched, 3, 255, kWhite, -1, 0, 1, {0x0040}, {0x0041}, {0x0801}},
    {"16-bit pair subtract: the second blue's lowest bit is red's flag", 0, kDirect, kPlain, 3, 255, kWhite, -1, 0, 1, {0x1000, 0}, {0, 0x0001}, {0, 0x0800}},
    {"16-bit pair subtract of 0xF800, 0x0001", 0, kDirect, kPlain, 3, 255, kWhite, -1, 0, 1, {0xF800, 0x0001}, {0xF800, 0x0003}, {0x0800, 0x0803}},
    {"16-bit stretched: one pixel at a time", 0, kDirect, kStretched, 3, 255, kWhite, -1, 0, 1, {0x1000, 0, 0xF800, 0x0001}, {0, 0x0001, 0xF800, 0x0003}, {0, 0x0801, 0x0800, 0x0802}},
    {"alpha 255 under the flag subtracts 255", 1, kAlpha, kPlain, 3, 255, kWhite, -1, 1, 1, {0xFFFFFFFF}, {0x00FFFFFF}, {0x00010100}},
    {"alpha 255 without the flag subtracts 253", 1, kAlpha, kPlain, 3, 255, kWhite, -1, 0, 1, {0xFFFFFFFF}, {0x00FFFFFF}, {0x00030302}},
    {"alpha 0 without the flag rewrites the pixel", 1, kAlpha, kPlain, 3, 255, kWhite, -1, 0, 1, {0x00FFFFFF}, {0xAA000000}, {0x00010100}},
};

// In multiply (mode 4), white on white loses one step, 0xFF to 0xFE, while byte 3 (0x77) is kept;
// 0x80 over 0xFF gives 0x7F and 0x40 over 0xC0 gives 0x30. 16-bit white gives 0xF7DE, which is red
// 30, green 62, blue 30. Weight 255 costs another step (0xFD), and an alpha 255 source with weight
// 255 reaches 0xFC without the flag. The 16-bit alpha row has 0 in byte 2 and 0xFF in byte 3, and
// it blackens, so alpha is read from byte 2.
const Vector kMultiply[] = {
    {"white on white", 1, kDirect, kPlain, 4, 0, kWhite, -1, 0, 1, {0x00FFFFFF}, {0x77FFFFFF}, {0x77FEFEFE}},
    {"0x80 over 0xFF and 0x40 over 0xC0", 1, kDirect, kPlain, 4, 255, kWhite, -1, 0, 1, {0x00008040}, {0x0000FFC0}, {0x00007F30}},
    {"16-bit white on white", 0, kDirect, kPlain, 4, 128, kWhite, -1, 0, 1, {0xFFFF}, {0xFFFF}, {0xF7DE}},
    {"bright red 0x80: red 31 becomes 15, then 14", 0, kDirect, kPlain, 4, 0, 0x80FFFF, -1, 0, 1, {0xF800}, {0xF800}, {0x7000}},
    {"weight 255, s = d = 255", 1, kDirect, kPlain, 4, 0, kWhite, 255, 0, 1, {0x00FFFFFF}, {0x00FFFFFF}, {0x00FDFDFD}},
    {"16-bit weight 255: red 29, green 61", 0, kDirect, kPlain, 4, 0, kWhite, 255, 0, 1, {0xFFFF}, {0xFFFF}, {0xEFBD}},
    {"weight 0x80, s 0x40, d 0xC0", 1, kDirect, kPlain, 4, 0, kWhite, 0x80, 0, 1, {0x00404040}, {0x00C0C0C0}, {0x00181818}},
    {"alpha 254, weight 255", 1, kAlpha, kPlain, 4, 0, kWhite, 255, 1, 1, {0xFEFFFFFF}, {0x00FFFFFF}, {0x00FBFBFB}},
    {"alpha 255, weight 255, no flag: four factors", 1, kAlpha, kPlain, 4, 0, kWhite, 255, 0, 1, {0xFFFFFFFF}, {0x00FFFFFF}, {0x00FCFCFC}},
    {"alpha 255, weight 255, flag: rule without alpha", 1, kAlpha, kPlain, 4, 0, kWhite, 255, 1, 1, {0xFFFFFFFF}, {0x00FFFFFF}, {0x00FDFDFD}},
    {"alpha 0 without the flag blackens", 1, kAlpha, kStretched, 4, 0, kWhite, -1, 0, 1, {0x00FFFFFF}, {0x55FFFFFF}, {0x55000000}},
    {"alpha 0 under the flag is skipped", 1, kAlpha, kStretched, 4, 0, kWhite, -1, 1, 1, {0x00FFFFFF}, {0x55FFFFFF}, {0x55FFFFFF}},
    {"16-bit alpha from byte 2", 0, kAlpha, kPlain, 4, 0, kWhite, -1, 0, 1, {0xFF00FFFF}, {0xFFFF}, {0x0000}},
};

// In inverted alpha blend (mode 10), 0 over 0 at p = 255 reaches 0xFE per channel in 32-bit,
// keeping byte 3 (0x12). The same inputs reach full red 31 and green 63 (0xFFFF) in 16-bit. p = 0
// leaves the destination unchanged even with weight 255. For alpha 255 sources the flag's opaque
// rule gives 0xFE and the alpha rule gives 0xFD, and adding weight 255 lowers the result to 0xFC.
const Vector kInverted[] = {
    {"p = 128: 200 over 10, 250 over 200", 1, kDirect, kPlain, 10, 128, kWhite, -1, 0, 1, {0x0000C8FA}, {0x00000AC8}, {0x007F2066}},
    {"32-bit p = 255: 0 over 0 reaches 254", 1, kDirect, kPlain, 10, 255, kWhite, -1, 0, 1, {0}, {0x12000000}, {0x12FEFEFE}},
    {"16-bit p = 255: 0 over 0 reaches 31 and 63", 0, kDirect, kPlain, 10, 255, kWhite, -1, 0, 1, {0}, {0}, {0xFFFF}},
    {"16-bit p = 128: red 20 over 30 gives 21", 0, kDirect, kPlain, 10, 128, kWhite, -1, 0, 1, {0xA7FF}, {0xF000}, {0xA800}},
    {"bright red 128: red 55 inverts to 200, modulates to 100", 1, kDirect, kPlain, 10, 255, 0x80FFFF, -1, 0, 1, {0x00370000}, {0}, {0x0063FEFE}},
    {"p = 0 changes nothing", 1, kDirect, kStretched, 10, 0, kWhite, 255, 0, 1, {0}, {0x12345678}, {0x12345678}},
    {"alpha 255 under the flag: opaque rule", 1, kAlpha, kPlain, 10, 255, kWhite, -1, 1, 1, {0xFF000000}, {0}, {0x00FEFEFE}},
    {"alpha 255 without it: alpha rule", 1, kAlpha, kPlain, 10, 255, kWhite, -1, 0, 1, {0xFF000000}, {0}, {0x00FDFDFD}},
    {"weight 255, alpha 255, p = 255", 1, kAlpha, kPlain, 10, 255, kWhite, 255, 0, 1, {0xFF000000}, {0}, {0x00FCFCFC}},
};

// In multiplied alpha blend (mode 11), 128 over 200 at p = 255 gives 100 (0x64), and 100 over 200
// at p = 128 gives 0x8B. A change of -3 at p = 100 becomes -2 in 32-bit (0xFF to 0xFD) but -1 in
// 16-bit (red 31 to 30). 0 over 255 gives 1 with weight 255, 2 when alpha 255 is added, and 0
// under the flag. The 16-bit alpha rows take alpha from byte 2: bright 0xFFFFFE sends green
// through the table, giving 0x0380 instead of 0x03A0, or 0x0260 instead of 0x0280 at alpha 255.
const Vector kMultipliedAlpha[] = {
    {"p = 128: 100 over 200", 1, kDirect, kPlain, 11, 128, kWhite, -1, 0, 1, {0x00646464}, {0x00C8C8C8}, {0x008B8B8B}},
    {"p = 255: 128 over 200", 1, kDirect, kPlain, 11, 255, kWhite, -1, 0, 1, {0x00808080}, {0x00C8C8C8}, {0x00646464}},
    {"16-bit p = 128: red 10 over 30", 0, kDirect, kPlain, 11, 128, kWhite, -1, 0, 1, {0x57FF}, {0xF000}, {0xA000}},
    {"32-bit rounding: a change of -3 at p = 100 is -2", 1, kDirect, kPlain, 11, 100, kWhite, -1, 0, 1, {0x00FDFDFD}, {0x00FFFFFF}, {0x00FDFDFD}},
    {"16-bit rounding: a change of -3 at p = 100 is -1", 0, kDirect, kPlain, 11, 100, kWhite, -1, 0, 1, {0xE800}, {0xF800}, {0xF000}},
    {"weight 255, p = 255: 0 over 255 gives 1", 1, kDirect, kPlain, 11, 255, kWhite, 255, 0, 1, {0}, {0x00FFFFFF}, {0x00010101}},
    {"weight 255, alpha 255: 0 over 255 gives 2", 1, kAlpha, kPlain, 11, 255, kWhite, 255, 0, 1, {0xFF000000}, {0x00FFFFFF}, {0x00020202}},
    {"alpha 255 under the flag: 0", 1, kAlpha, kPlain, 11, 255, kWhite, -1, 1, 1, {0xFF000000}, {0x00FFFFFF}, {0}},
    {"alpha 255 without it: 1", 1, kAlpha, kPlain, 11, 255, kWhite, -1, 0, 1, {0xFF000000}, {0x00FFFFFF}, {0x00010101}},
    {"16-bit green keeps its fraction bits", 0, kAlpha, kPlain, 11, 255, kWhite, -1, 0, 1, {0x00C80280}, {0x07E0}, {0x03A0}},
    {"16-bit green by the table with bright 0xFFFFFE", 0, kAlpha, kPlain, 11, 255, 0xFFFFFE, -1, 0, 1, {0x00C80280}, {0x07E0}, {0x0380}},
    {"16-bit green at alpha 255", 0, kAlpha, kStretched, 11, 255, kWhite, -1, 0, 1, {0x00FF0280}, {0x07E0}, {0x0280}},
    {"16-bit green at alpha 255, bright 0xFFFFFE", 0, kAlpha, kStretched, 11, 255, 0xFFFFFE, -1, 0, 1, {0x00FF0280}, {0x07E0}, {0x0260}},
};
// clang-format on

class BlitVectors : public testing::Test {};

TEST_F(BlitVectors, CopyMode)
{
    for (const Vector& v : kCopy) Draw(v);
}
TEST_F(BlitVectors, AlphaBlendMode)
{
    for (const Vector& v : kAlphaBlend) Draw(v);
}
TEST_F(BlitVectors, AddModeWithTheMmxFlagOnAndOff)
{
    for (const Vector& v : kAdd) Draw(v);
}
TEST_F(BlitVectors, SubtractModeWithTheMmxFlagOnAndOff)
{
    for (const Vector& v : kSub) Draw(v);
}
TEST_F(BlitVectors, MultiplyMode)
{
    for (const Vector& v : kMultiply) Draw(v);
    for (const int p : {0, 128, 255}) {  // the parameter plays no part
        // Row 1's want stays fixed while p changes, so all three values must give the same pixels.
        Vector v = kMultiply[1];
        v.p = p;
        Draw(v);
    }
}
TEST_F(BlitVectors, InvertedAlphaBlendMode)
{
    for (const Vector& v : kInverted) Draw(v);
}
TEST_F(BlitVectors, MultipliedAlphaBlendMode)
{
    for (const Vector& v : kMultipliedAlpha) Draw(v);
}

}  // namespace
