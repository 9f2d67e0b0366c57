// Every textured span member against the per-pixel model, on random
// textures, destinations, parameters and spans, with the edge values of
// each input mixed in; and the packed add and subtract against their
// per-channel descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KernelReference.h"
#include "KernelTestSupport.h"
#include "soft/KySoftPixel.h"
#include "soft/KySpanKernel.h"

using namespace KyLib;
using KernelRef::Source;
using KySoftTest::ScopedMemImg;

namespace {

using KernelTest::MemberGroup;

// Values that favour the edges of their range: 0, 1, 2, the middle, the
// last two, or anything.
class EdgeRandom {
public:
    // Seeding the generator from a fixed value makes a run draw the same sequence each time, so a
    // failing case repeats exactly.
    explicit EdgeRandom(uint32_t seed) : rng_(seed) {}
    // Next gives a raw 32-bit draw from the same generator that Value uses, so the two calls share
    // one sequence.
    uint32_t Next() { return rng_(); }
    // Returns a value in 0..max: seven of the ten picks are fixed edge values and three are
    // uniform. For max 31, picks 3 to 6 give 15, 16, 30 and 31.
    uint32_t Value(uint32_t max)
    {
        const uint32_t pick = rng_() % 10;
        switch (pick) {
        case 0: return 0;
        case 1: return 1;
        // Taking 2 modulo max + 1 keeps the value in range for tiny ranges: with max 1 this gives
        // 0, not 2.
        case 2: return 2 % (max + 1);
        case 3: return max / 2;
        case 4: return max / 2 + 1;
        case 5: return max - 1;
        case 6: return max;
        default: return rng_() % (max + 1);
        }
    }
    // A pixel of the format with each channel drawn from Value; `fourth` is
    // the 32-bit fourth byte (or the alpha of 16-bit alpha texels).
    uint32_t Colour(int format)
    {
        // Format 1 packs three 8-bit channels into the low 24 bits and leaves the fourth byte
        // zero; callers add their own fourth byte where it matters.
        if (format == 1) return Value(255) | Value(255) << 8 | Value(255) << 16;
        // Any other format is 5-6-5: bits 0..4 from Value(31), 5..10 from Value(63) and 11..15
        // from Value(31), so all maxima give 0xFFFF.
        return Value(31) | Value(63) << 5 | Value(31) << 11;
    }

private:
    std::mt19937 rng_;
};

// Each MemberGroup value runs the test below once, and that group decides format, source kind and
// mode.
class KernelMembers : public testing::TestWithParam<MemberGroup> {};

TEST_P(KernelMembers, EveryMemberMatchesTheModel)
{
    KernelTest::ScopedSoftState state;
    const MemberGroup g = GetParam();
    // Each group gets its own reproducible seed: format 1, source kind 2 and mode 3 give 10203.
    EdgeRandom rnd(static_cast<uint32_t>(g.format * 10000 + static_cast<int>(g.source) * 100 + g.mode));
    // The source is kW by kH texels, and each span draws kSpan pixels. A further kBorder pixels on
    // each side must stay as they were.
    constexpr int kW = 9, kH = 7, kSpan = 40, kBorder = 16;
    // The destination pixel size follows the format: 4 bytes for format 1 and 2 bytes otherwise.
    const int bytes = g.format == 1 ? 4 : 2;

    // The source: random texels, with the key, a texel that differs from
    // it only above the compared bits, and the alpha edge values among them.
    ScopedMemImg source, blend;
    KernelTest::CreateSource(source, g.format, g.source, kW, kH);
    KernelTest::CreateBlend(blend, kW, kH, 0);
    std::vector<uint32_t> palette(256);
    // 32-bit entries also get a random fourth byte, while 16-bit entries keep only the 5-6-5 word.
    for (uint32_t& entry : palette) entry = rnd.Colour(g.format) | (g.format == 1 ? rnd.Next() & 0xFF000000u : 0);
    if (g.source == Source::Palette) KernelTest::SetPalette(*source.get(), palette);
    // texels keeps what was written to the image, so the model reads the same values as the
    // kernel.
    std::vector<uint32_t> texels(kW * kH);
    for (int i = 0; i < kW * kH; ++i) {
        uint32_t t;
        // A palette texel is an index from 0 to 255, drawn through the palette set above.
        if (g.source == Source::Palette) t = rnd.Value(255);
        else if (g.format == 1) t = rnd.Colour(1) | rnd.Value(255) << 24;
        else
            t = rnd.Colour(0) |
                (g.source == Source::DirectAlpha ? rnd.Value(255) << 16 | (rnd.Next() & 0xFF000000u) : 0);
        texels[i] = t;
        KySoftTest::WritePixel(*source.get(), i % kW, i / kW, t);
        // The blend image has one byte per texel, read through its own pitch. Its weight is the
        // one the model uses for the same texel.
        blend->pixels[(i / kW) * blend->store->pitch + i % kW] = static_cast<uint8_t>(rnd.Value(255));
    }
    // The key is taken from a texel already in the image, so the transparent case really occurs.
    // Which texel depends on the source kind.
    const uint32_t key = g.source == Source::Palette ? texels[3] : g.source == Source::Direct ? texels[5] : texels[7];
    source->store->transparentColor = key;
    if (g.source == Source::Direct && g.format == 1) {
        KySoftTest::WritePixel(*source.get(), 6, 0, key ^ 0x01000000u);  // only the fourth byte differs
        // texels follows the image, so the model sees this near-key texel too.
        texels[6] = key ^ 0x01000000u;
    }
    // Texels as the model reads them: 16-bit alpha texels without their
    // fourth byte, other 16-bit texels as words.
    for (uint32_t& t : texels)
        if (g.format == 0) t &= g.source == Source::DirectAlpha ? 0xFFFFFFu : 0xFFFFu;

    // Brightness values to try: white, white with a high byte, black, middle grey, one below
    // white, another grey, and a random 24-bit colour.
    const uint32_t brights[] = {0xFFFFFF, 0xFFFFFFFF, 0x000000, 0x808080, 0xFFFFFE, 0xC8C8C8, rnd.Next() & 0xFFFFFF};
    // checked counts pixels that landed inside the source. The final check keeps random positions
    // from mostly missing it.
    int checked = 0;
    for (bool withBlend : {false, true}) {
        for (uint32_t bright : brights) {
            for (bool transparent : {false, true}) {
                for (int param : {0, 1, 2, 127, 128, 254, 255, static_cast<int>(rnd.Next() % 256)}) {
                    // The same mode, parameter and brightness go into the soft state here and into
                    // TexSpanSelect below.
                    state.Blend(g.mode, param);
                    state.Bright(bright);
                    const KernelRef::Case c{g.format, g.source, g.mode, param, bright, withBlend, transparent, key};
                    const TexSpanFn span =
                        TexSpanSelect(g.format, KernelTest::PaletteFlagOf(g.source), KernelTest::AlphaFlagOf(g.source),
                                      g.mode, param, withBlend, bright, transparent ? 1 : 0);
                    // Selection and model must agree on which combinations draw. A null member
                    // means exactly that the model's DrawnMode is negative.
                    ASSERT_EQ(span != nullptr, KernelRef::DrawnMode(c) >= 0) << "param " << param;
                    if (!span) continue;
                    TexSpanContext context;
                    TexSpanContextInit(&context, source.get(), withBlend ? blend.get() : nullptr);
                    for (int trial = 0; trial < 24; ++trial) {
                        // The row covers the span plus both borders. Each pixel is filled from a
                        // random colour with a random fourth byte, truncated to the pixel size.
                        std::vector<uint8_t> row((kSpan + 2 * kBorder) * bytes);
                        for (int x = 0; x < kSpan + 2 * kBorder; ++x) {
                            const uint32_t d = rnd.Colour(g.format) | (rnd.Next() & 0xFF000000u);
                            std::memcpy(&row[x * bytes], &d, bytes);
                        }
                        // before is the baseline for every pixel, including the border pixels that
                        // the span must leave alone.
                        const std::vector<uint8_t> before = row;
                        // Start a little outside the source; steps up to
                        // 1.5 texels either way, so that some pixels map
                        // outside and some texels repeat.
                        const auto u =
                            static_cast<uint32_t>(static_cast<int32_t>(rnd.Next() % ((kW + 4) << 18)) - (2 << 18));
                        const auto v =
                            static_cast<uint32_t>(static_cast<int32_t>(rnd.Next() % ((kH + 4) << 18)) - (2 << 18));
                        // Every fourth span steps by about half the 32-bit
                        // range, so that its positions wrap in and out.
                        const auto du =
                            trial % 4 == 3
                                ? 0x80000000u + rnd.Next() % (1 << 18)
                                : static_cast<uint32_t>(static_cast<int32_t>(rnd.Next() % (3 << 18)) - (3 << 17));
                        // On odd trials dv is 0, so the span stays on one source row. Otherwise
                        // rows drift by up to half a texel per pixel.
                        const auto dv =
                            trial % 2 ? 0u
                                      : static_cast<uint32_t>(static_cast<int32_t>(rnd.Next() % (1 << 18)) - (1 << 17));
                        // The span starts kBorder pixels into the row, leaving the border pixels
                        // on each side outside what it writes.
                        span(context, &row[kBorder * bytes], u, v, du, dv, kSpan);
                        for (int x = 0; x < kSpan + 2 * kBorder; ++x) {
                            uint32_t was = 0, now = 0;
                            std::memcpy(&was, &before[x * bytes], bytes);
                            std::memcpy(&now, &row[x * bytes], bytes);
                            uint32_t expected = was;
                            const int i = x - kBorder;
                            // The model repeats the kernel's 32-bit wraparound: pixel i sits at u
                            // + i·du modulo 2^32. Border pixels give negative i and are excluded
                            // below.
                            const uint32_t pu = u + static_cast<uint32_t>(i) * du,
                                           pv = v + static_cast<uint32_t>(i) * dv;
                            // The unsigned compare also rejects wrapped negative positions,
                            // because they read as values far above kW << 18.
                            if (i >= 0 && i < kSpan && pu < (kW << 18) && pv < (kH << 18)) {
                                // The integer part of each 14.18 position picks the texel column
                                // and row.
                                const int tx = static_cast<int>(pu >> 18), ty = static_cast<int>(pv >> 18);
                                const uint32_t weight = blend->pixels[ty * blend->store->pitch + tx];
                                // An empty result from the model means the pixel is left as it
                                // was, for example a keyed texel. expected then stays at was.
                                if (auto drawn = KernelRef::Pixel(c, was, texels[ty * kW + tx], palette.data(), weight))
                                    expected = *drawn;
                                ++checked;
                            }
                            // Every pixel is compared, including borders and positions outside the
                            // source, which must equal their earlier value.
                            ASSERT_EQ(now, expected)
                                << std::hex << "pixel " << std::dec << x << " blend " << withBlend << " bright 0x"
                                << std::hex << bright << std::dec << " transparent " << transparent << " param "
                                << param << std::hex << " destination 0x" << was;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 20000);
}

INSTANTIATE_TEST_SUITE_P(AllMembers, KernelMembers, testing::ValuesIn(KernelTest::AllMemberGroups()),
                         KernelTest::MemberGroupName);

TEST(KernelSelect, FullParameterAlphaDrawsAsCopyAndNoParameterAsNothing)
{
    for (int format : {0, 1})
        for (int palette : {0, 1})
            for (int alpha : {0, 1})
                for (bool withBlend : {false, true})
                    for (uint32_t bright : {0xFFFFFFu, 0x808080u})
                        for (int transparent : {0, 2}) {
                            auto select = [&](int mode, int param) {
                                return TexSpanSelect(format, palette, alpha, mode, param, withBlend, bright,
                                                     transparent);
                            };
                            // A mode 1 draw at full parameter picks the same member as mode 0.
                            // Mode 0 gives that member whether its parameter is 0 or 255.
                            EXPECT_EQ(select(1, 255), select(0, 255));
                            EXPECT_EQ(select(1, 255), select(0, 0));
                            // At 254 the mode is still a blend and must not fall back to the copy.
                            EXPECT_NE(select(1, 254), select(0, 0));
                            EXPECT_EQ(select(1, 0), nullptr);
                            EXPECT_EQ(select(2, 0), nullptr);
                            // At parameter 0, mode 3 still has a member for palette sources and
                            // for no other kind.
                            EXPECT_EQ(select(3, 0) != nullptr, palette == 1);
                            // The multiply ignores the parameter.
                            EXPECT_EQ(select(4, 0), select(4, 255));
                            // Modes 10 and 11 still draw at parameter 0.
                            EXPECT_NE(select(10, 0), nullptr);
                            EXPECT_NE(select(11, 0), nullptr);
                        }
}

TEST(KernelSelect, UnknownModesAndFormatsDrawNothing)
{
    for (int mode : {5, 6, 7, 8, 9, 12, -1, 1000})
        EXPECT_EQ(TexSpanSelect(1, 0, 0, mode, 128, false, 0xFFFFFF, 0), nullptr);
    // Only formats 0 and 1 can be drawn from, so format 2 gets no member.
    for (int format : {2, 3, -1}) EXPECT_EQ(TexSpanSelect(format, 0, 0, 0, 128, false, 0xFFFFFF, 0), nullptr);
    // Out-of-range parameters are taken within 0..255.
    EXPECT_EQ(TexSpanSelect(1, 0, 0, 1, 300, false, 0xFFFFFF, 0), TexSpanSelect(1, 0, 0, 0, 0, false, 0xFFFFFF, 0));
    // 300 is taken as 255, so the draw is the copy. -5 is taken as 0, so mode 1 draws nothing.
    EXPECT_EQ(TexSpanSelect(1, 0, 0, 1, -5, false, 0xFFFFFF, 0), nullptr);
}

TEST(KernelSelect, EveryCombinationHasItsOwnMember)
{
    std::vector<TexSpanFn> members;
    for (int format : {0, 1})
        for (int kind = 0; kind < 3; ++kind)
            for (int mode : {0, 1, 2, 3, 4, 10, 11})
                for (bool withBlend : {false, true})
                    for (uint32_t bright : {0xFFFFFFu, 0u})
                        for (int transparent : {0, 1})
                            members.push_back(
                                TexSpanSelect(format, kind == 0, kind == 2, mode, 128, withBlend, bright, transparent));
    // 2 formats × 3 kinds × 7 modes × 2 blend choices × 2 brightnesses × 2 transparency settings =
    // 336.
    ASSERT_EQ(members.size(), 336u);
    std::sort(members.begin(), members.end());
    // Once the list is sorted, unique returning end means no two entries are the same member, so
    // all 336 differ.
    EXPECT_EQ(std::unique(members.begin(), members.end()), members.end());
    EXPECT_EQ(std::count(members.begin(), members.end(), nullptr), 0);
}

// A source of more than 8192 columns has a 14.18 bound above 2^31: a
// position read as negative is still inside when, read unsigned, it lies
// below the bound.
TEST(KernelSpan, WideSourcesKeepTheUnsignedBoundsTest)
{
    KernelTest::ScopedSoftState state;
    ScopedMemImg source;
    // Each texel holds its own column number, so the value written names the column that was read.
    KernelTest::CreateSource(source, 1, Source::Direct, 9000, 1);
    for (int x = 0; x < 9000; ++x) KySoftTest::WritePixel(*source.get(), x, 0, static_cast<uint32_t>(x));
    TexSpanContext context;
    const TexSpanFn span = TexSpanPrepare(&context, source.get(), nullptr, 0);
    ASSERT_NE(span, nullptr);
    // Positions -2^31, -2^30, 0 and 2^30: columns 8192, none (read
    // unsigned it lies beyond the bound), 0 and 4096.
    uint32_t row[4] = {1, 1, 1, 1};
    // The bound here is 9000 × 2^18 = 2,359,296,000 (0x8CA00000), which is above 2^31. The four
    // positions are 0x80000000, 0xC0000000, 0 and 0x40000000.
    span(context, reinterpret_cast<uint8_t*>(row), 0x80000000u, 0, 0x40000000u, 0, 4);
    EXPECT_EQ(row[0], 8192u);
    EXPECT_EQ(row[1], 1u);
    EXPECT_EQ(row[2], 0u);
    EXPECT_EQ(row[3], 4096u);
}

// The packed forms against the per-channel outcome: every pair of values in
// each channel, with and without a carry or borrow from the channel below
// and random values elsewhere, and random whole pixels.
TEST(KernelPacked, AddAndSubtractMatchTheirChannelRules)
{
    // A fixed seed gives the same pixels on each run.
    std::mt19937 rng(12);
    for (int channel = 0; channel < 3; ++channel) {
        const int shift32 = 8 * channel;
        // 16-bit channels follow 5-6-5: shifts 0, 5 and 11 with widths 5, 6 and 5.
        const int shift16 = channel == 0 ? 0 : channel == 1 ? 5 : 11, bits16 = channel == 1 ? 6 : 5;
        for (uint32_t t = 0; t < 256; ++t) {
            for (uint32_t d = 0; d < 256; ++d) {
                for (int below = 0; below < 3; ++below) {
                    // Below: nothing, a carry out (a borrow), or random.
                    const uint32_t lowT = below == 0 ? 0 : below == 1 ? 0xFFFFFF : rng();
                    const uint32_t lowD = below == 0 ? 0 : below == 1 ? 0xFFFFFF : rng();
                    // mask32 keeps only the bits of the channels below. For channel 0 it is 0, so
                    // there is nothing below.
                    const uint32_t mask32 = (1u << shift32) - 1;
                    // Bits above the channel are random. For channel 2, ~((0x100 << 16) - 1) is
                    // 0xFF000000, so only the fourth byte is random.
                    const uint32_t t32 = (t << shift32) | (lowT & mask32) | (rng() & ~((0x100u << shift32) - 1));
                    const uint32_t d32 = (d << shift32) | (lowD & mask32) | (rng() & ~((0x100u << shift32) - 1));
                    // The packed forms take the destination first, while the reference takes the
                    // texel first.
                    ASSERT_EQ(SoftPixel::PackedAdd32(d32, t32), KernelRef::SaturatingAdd32(t32, d32))
                        << std::hex << t32 << " " << d32;
                    ASSERT_EQ(SoftPixel::PackedSub32(d32, t32), KernelRef::SaturatingSub32(t32, d32))
                        << std::hex << t32 << " " << d32;
                    // Only values that fit the 16-bit channel are tried: 0..63 for green and 0..31
                    // for red and blue.
                    if (t >> bits16 || d >> bits16) continue;
                    const uint32_t mask16 = (1u << shift16) - 1;
                    const uint32_t t16 =
                        ((t << shift16) | (lowT & mask16) | (rng() & ~((1u << (shift16 + bits16)) - 1))) & 0xFFFF;
                    const uint32_t d16 =
                        ((d << shift16) | (lowD & mask16) | (rng() & ~((1u << (shift16 + bits16)) - 1))) & 0xFFFF;
                    ASSERT_EQ(SoftPixel::PackedAdd16(d16, t16), KernelRef::SaturatingAdd16(t16, d16))
                        << std::hex << t16 << " " << d16;
                    ASSERT_EQ(SoftPixel::PackedSub16(d16, t16), KernelRef::SaturatingSub16(t16, d16))
                        << std::hex << t16 << " " << d16;
                }
            }
        }
    }
    for (int i = 0; i < 1000000; ++i) {
        const uint32_t t = rng(), d = rng();
        ASSERT_EQ(SoftPixel::PackedAdd32(d, t), KernelRef::SaturatingAdd32(t, d));
        ASSERT_EQ(SoftPixel::PackedSub32(d, t), KernelRef::SaturatingSub32(t, d));
        // The packed 16-bit forms get only the low halves, and their results must match the
        // reference given the full values.
        ASSERT_EQ(SoftPixel::PackedAdd16(d & 0xFFFF, t & 0xFFFF), KernelRef::SaturatingAdd16(t, d));
        ASSERT_EQ(SoftPixel::PackedSub16(d & 0xFFFF, t & 0xFFFF), KernelRef::SaturatingSub16(t, d));
    }
}

}  // namespace
