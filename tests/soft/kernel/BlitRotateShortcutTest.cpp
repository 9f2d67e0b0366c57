// The rotated blitter's shortcuts against its general loops:
// random sprites of every source kind, odd and even sizes, keys, alpha,
// blend images, bright colours, blend modes and clip rectangles, drawn once
// with the shortcut and once without; both destinations must match byte for
// byte, guard border included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "KernelTestSupport.h"
#include "soft/KyBlitRotate.h"
#include "soft/KySoftRenderBlit.h"

using namespace KyLib;
using KernelRef::Source;
using KySoftTest::GuardedImage;
using KySoftTest::ScopedMemImg;

namespace {

constexpr int kDestW = 45, kDestH = 38;

uint64_t Shortcuts()
{
    return SoftBlitRotatedShortcutCount(RotatedShortcut::Shift) +
           SoftBlitRotatedShortcutCount(RotatedShortcut::Stretch);
}

struct Case {
    int format;
    Source source;
    int w, h;
    uint32_t key;
    int mode, param;
    uint32_t bright;
    bool blendImage;
    int transparent;
    int cx, cy;
    float angle, scale;
    RECT clip;

    std::string Describe() const
    {
        std::ostringstream out;
        out << "format " << format << " source " << static_cast<int>(source) << " size " << w << "x" << h << " key 0x"
            << std::hex << key << std::dec << " mode " << mode << " p " << param << " bright 0x" << std::hex << bright
            << std::dec << " blend image " << blendImage << " transparent " << transparent << " centre " << cx << ","
            << cy << " angle " << angle << " scale " << scale << " clip " << clip.left << "," << clip.top << ","
            << clip.right << "," << clip.bottom;
        return out.str();
    }
};

// The source of a case with random texels; about a third of them carry the
// key (direct and palette sources) or alpha 0, 255 or between.
void MakeSource(ScopedMemImg& image, const Case& c, std::mt19937& rng)
{
    KernelTest::CreateSource(image, c.format, c.source, c.w, c.h, c.key);
    if (c.source == Source::Palette) {
        std::vector<uint32_t> palette(256);
        for (uint32_t& entry : palette) entry = rng() & (c.format == 1 ? 0xFFFFFFFFu : 0xFFFFu);
        KernelTest::SetPalette(*image.get(), palette);
    }
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            uint32_t texel = rng();
            const bool keyed = rng() % 3 == 0;
            if (c.source == Source::Palette) {
                texel = keyed ? c.key & 0xFF : texel & 0xFF;
            } else if (c.source == Source::Direct) {
                if (c.format == 0) texel &= 0xFFFF;
                if (keyed) texel = c.format == 0 ? c.key & 0xFFFF : c.key;
            } else {
                static const uint32_t kAlphas[] = {0, 255, 0x80};
                const uint32_t alpha = keyed ? kAlphas[rng() % 3] : texel >> 24;
                texel = c.format == 1 ? (texel & 0xFFFFFF) | alpha << 24 : (texel & 0xFF00FFFF) | alpha << 16;
            }
            KySoftTest::WritePixel(*image.get(), x, y, texel);
        }
    }
}

Case RandomCase(std::mt19937& rng)
{
    static const Source kSources[] = {Source::Direct, Source::Direct, Source::Palette, Source::DirectAlpha};
    // The game's modes (copy, most often, alpha blend at its parameters,
    // multiply blend), then the others.
    static const int kModes[][2] = {{0, 0},   {0, 0},  {0, 0},    {0, 128}, {0, 255}, {1, 255}, {1, 300}, {1, 128},
                                    {1, 160}, {1, 64}, {11, 128}, {2, 255}, {3, 255}, {3, 0},   {4, 0},   {10, 200}};
    static const float kAngles[] = {0.0f, 0.0f, 0.0f, -0.0f, 1e-7f, -1e-7f, 0.3f};
    static const float kScales[] = {1.0f, 1.0f, 1.0f, 0.99999994f, 1.0000001f, 2.0f};
    Case c{};
    c.format = static_cast<int>(rng() % 2);
    c.source = kSources[rng() % 4];
    c.w = 1 + static_cast<int>(rng() % 24);
    c.h = 1 + static_cast<int>(rng() % 24);
    // Keys a texel can hold, and keys wider than a texel whose low bits one
    // can (the plain copy compares those low bits).
    switch (rng() % 4) {
    case 0: c.key = rng() | 0x10000u; break;
    case 1: c.key = 0xFF00FF; break;
    default: c.key = rng() & (c.source == Source::Palette ? 0xFFu : c.format == 0 ? 0xFFFFu : 0xFFFFFFFFu); break;
    }
    const auto& mode = kModes[rng() % (sizeof(kModes) / sizeof(kModes[0]))];
    c.mode = mode[0];
    c.param = mode[1];
    c.bright = rng() % 5 == 0 ? rng() & 0xFFFFFF : rng() % 2 ? 0xFFFFFF : 0x12FFFFFF;
    c.blendImage = rng() % 6 == 0;
    c.transparent = static_cast<int>(rng() % 3);
    // Centres from off the left or top edge to off the right or bottom one.
    c.cx = static_cast<int>(rng() % (kDestW + 24)) - 12;
    c.cy = static_cast<int>(rng() % (kDestH + 24)) - 12;
    c.angle = kAngles[rng() % (sizeof(kAngles) / sizeof(kAngles[0]))];
    c.scale = kScales[rng() % (sizeof(kScales) / sizeof(kScales[0]))];
    c.clip = {0, 0, kDestW, kDestH};
    if (rng() % 3 == 0) {
        c.clip.left = static_cast<int32_t>(rng() % 20) - 5;
        c.clip.top = static_cast<int32_t>(rng() % 20) - 5;
        c.clip.right = kDestW - static_cast<int32_t>(rng() % 20) + 5;
        c.clip.bottom = kDestH - static_cast<int32_t>(rng() % 20) + 5;
    }
    return c;
}

// Draws the case into a copy of `start` with the shortcut allowed or not.
std::vector<uint32_t> Draw(const Case& c, MEMIMG* source, MEMIMG* blend, const std::vector<uint32_t>& start,
                           bool shortcut, bool* intact)
{
    GuardedImage dest(kDestW, kDestH, c.format);
    dest.SetPixels(start);
    {
        const bool previous = SoftBlitRotatedShortcutSet(shortcut);
        SoftBlitRotated(dest.get(), source, c.cx, c.cy, c.angle, c.scale, c.transparent, 0, blend);
        SoftBlitRotatedShortcutSet(previous);
    }
    *intact = dest.Intact();
    return dest.Pixels();
}

TEST(BlitRotateShortcut, RandomSpritesMatchTheGeneralLoopsByteForByte)
{
    KernelTest::ScopedSoftState state;
    std::mt19937 rng(20261214);
    const uint64_t shiftsBefore = SoftBlitRotatedShortcutCount(RotatedShortcut::Shift);
    const uint64_t stretchesBefore = SoftBlitRotatedShortcutCount(RotatedShortcut::Stretch);
    int drawnByShortcut = 0;
    for (int i = 0; i < 2000; ++i) {
        const Case c = RandomCase(rng);
        SCOPED_TRACE("case " + std::to_string(i) + ": " + c.Describe());
        ScopedMemImg source, blend;
        MakeSource(source, c, rng);
        if (c.blendImage) {
            KernelTest::CreateBlend(blend, c.w + static_cast<int>(rng() % 3), c.h + static_cast<int>(rng() % 3), 0);
            for (int y = 0; y < blend->height; ++y)
                for (int x = 0; x < blend->width; ++x) blend->pixels[y * blend->store->pitch + x] = rng() & 0xFF;
        }
        state.Blend(c.mode, c.param);
        state.Bright(c.bright);
        state.Clip(c.clip);
        GuardedImage start(kDestW, kDestH, c.format);
        start.Randomize(static_cast<uint32_t>(rng()));
        const std::vector<uint32_t> startPixels = start.Pixels();

        bool generalIntact = false, shortcutIntact = false;
        const uint64_t before = Shortcuts();
        const auto general =
            Draw(c, source.get(), c.blendImage ? blend.get() : nullptr, startPixels, false, &generalIntact);
        ASSERT_EQ(Shortcuts(), before) << "a shortcut ran while forbidden";
        const auto fast =
            Draw(c, source.get(), c.blendImage ? blend.get() : nullptr, startPixels, true, &shortcutIntact);
        drawnByShortcut += Shortcuts() != before;
        ASSERT_TRUE(generalIntact);
        ASSERT_TRUE(shortcutIntact);
        for (size_t p = 0; p < general.size(); ++p)
            ASSERT_EQ(fast[p], general[p]) << "pixel " << p % kDestW << "," << p / kDestW;
    }
    // Both shortcuts must have served a fair share of the calls.
    const uint64_t shifts = SoftBlitRotatedShortcutCount(RotatedShortcut::Shift) - shiftsBefore;
    const uint64_t stretches = SoftBlitRotatedShortcutCount(RotatedShortcut::Stretch) - stretchesBefore;
    EXPECT_GT(shifts, 150u);
    EXPECT_GT(stretches, 50u);
    EXPECT_EQ(shifts + stretches, static_cast<uint64_t>(drawnByShortcut));
}

// A direct source's case at angle 0, no blend image, bright white, copy
// mode, the whole destination as clip.
Case UnturnedCase(int format, int w, int h, uint32_t key, int transparent, float scale)
{
    Case c{};
    c.format = format;
    c.source = Source::Direct;
    c.w = w;
    c.h = h;
    c.key = key;
    c.bright = 0xFFFFFF;
    c.transparent = transparent;
    c.angle = 0.0f;
    c.scale = scale;
    c.clip = {0, 0, kDestW, kDestH};
    return c;
}

// The case drawn over `start` takes the shortcut `kind` and matches the
// general loops.
void ExpectShortcutMatches(const Case& c, MEMIMG* source, const std::vector<uint32_t>& start, RotatedShortcut kind)
{
    SCOPED_TRACE(c.Describe());
    bool intactGeneral = false, intactFast = false;
    const uint64_t before = SoftBlitRotatedShortcutCount(kind);
    const auto general = Draw(c, source, nullptr, start, false, &intactGeneral);
    const auto fast = Draw(c, source, nullptr, start, true, &intactFast);
    ASSERT_EQ(SoftBlitRotatedShortcutCount(kind), before + 1);
    ASSERT_TRUE(intactGeneral && intactFast);
    ASSERT_EQ(fast, general);
}

// The game's sprites: 32-bit, colour key magenta, copy mode, angle 0 and
// scale 1 at centres where some of the sprite is on a small screen, odd and
// even sizes. Every such call takes the shift shortcut and matches the
// general loops.
TEST(BlitRotateShortcut, GameSpritesTakeTheShiftShortcut)
{
    KernelTest::ScopedSoftState state;
    std::mt19937 rng(7);
    const std::pair<int, int> kSizes[] = {{32, 48}, {31, 47}, {32, 32}, {1, 1}, {155, 132}, {84, 138}};
    for (const auto& [w, h] : kSizes) {
        Case c = UnturnedCase(1, w, h, 0xFF00FF, 1, 1.0f);
        ScopedMemImg source;
        MakeSource(source, c, rng);
        GuardedImage start(kDestW, kDestH, 1);
        start.Randomize(static_cast<uint32_t>(rng()));
        for (c.cy = h / 2 - h + 1; c.cy < kDestH + h / 2; c.cy += std::max(5, h / 6)) {
            for (c.cx = w / 2 - w + 1; c.cx < kDestW + w / 2; c.cx += std::max(3, w / 8))
                ASSERT_NO_FATAL_FAILURE(ExpectShortcutMatches(c, source.get(), start.Pixels(), RotatedShortcut::Shift));
        }
    }
}

// The game's backdrops: drawn doubled (and trebled) at angle 0, larger than
// the screen, in both formats, keyed or not, at whole and odd centres. They
// take the stretch shortcut and match the general loops.
TEST(BlitRotateShortcut, DoubledBackdropsTakeTheStretchShortcut)
{
    KernelTest::ScopedSoftState state;
    std::mt19937 rng(11);
    for (int format : {1, 0}) {
        for (const float scale : {2.0f, 3.0f}) {
            for (int transparent : {1, 0}) {
                Case c = UnturnedCase(format, 32, 23, format == 1 ? 0xFF00FF : 0xF81F, transparent, scale);
                ScopedMemImg source;
                MakeSource(source, c, rng);
                GuardedImage start(kDestW, kDestH, format);
                start.Randomize(static_cast<uint32_t>(rng()));
                for (const auto& [cx, cy] : {std::pair{22, 19}, {-9, 19}, {60, 5}, {23, -7}, {1, 40}}) {
                    c.cx = cx;
                    c.cy = cy;
                    ASSERT_NO_FATAL_FAILURE(
                        ExpectShortcutMatches(c, source.get(), start.Pixels(), RotatedShortcut::Stretch));
                }
            }
        }
    }
}

// An image drawn into itself (a view of its own store) takes the general
// loops, whose order of reads and writes the shortcuts do not keep.
TEST(BlitRotateShortcut, AnImageDrawnIntoItselfTakesTheGeneralLoops)
{
    KernelTest::ScopedSoftState state;
    ScopedMemImg image;
    KernelTest::CreateCoordSource(image, 1, 30, 20);
    for (const float scale : {1.0f, 2.0f}) {
        const uint64_t before = Shortcuts();
        SoftBlitRotated(image.get(), image.get(), 17, 11, 0.0f, scale, 0, 0, nullptr);
        EXPECT_EQ(Shortcuts(), before) << "scale " << scale;
    }
}

}  // namespace
