// Textured triangles for every destination format, source kind, blend mode,
// blend image, bright colour, parameter and transparent flag against the
// per-pixel model of the blend rules: a random graph drawn onto a square as
// two triangles, so that every pixel takes its own texel once and the shared
// diagonal twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "KernelReference.h"
#include "TriangleTestSupport.h"

using namespace KyLib;
using KernelRef::Source;
using KySoftTest::GuardedImage;
using KySoftTest::ReadPixel;
using KySoftTest::ScopedMemImg;

namespace {

using KernelTest::MemberGroup;

// A value of 0..max, half the time one of its edges.
uint32_t EdgeValue(std::mt19937& rng, uint32_t max)
{
    const uint32_t edges[] = {0, 1, max / 2, max - 1, max};
    return rng() % 2 ? edges[rng() % 5] : rng() % (max + 1);
}

uint32_t Colour(std::mt19937& rng, int format)
{
    if (format == 1) return EdgeValue(rng, 255) | EdgeValue(rng, 255) << 8 | EdgeValue(rng, 255) << 16;
    return EdgeValue(rng, 31) | EdgeValue(rng, 63) << 5 | EdgeValue(rng, 31) << 11;
}

class TriangleTextured : public testing::TestWithParam<MemberGroup> {};

TEST_P(TriangleTextured, EveryMemberMatchesTheModel)
{
    KernelTest::ScopedSoftState state;
    const MemberGroup g = GetParam();
    std::mt19937 rng(static_cast<uint32_t>(g.format * 1000 + static_cast<int>(g.source) * 100 + g.mode));
    constexpr int kN = 12, kSide = kN + 2;

    // Random texels with the alpha edge values among them, blend bytes and
    // palette entries; the key is one of the texels.
    ScopedMemImg source, blend;
    KernelTest::CreateSource(source, g.format, g.source, kN, kN);
    KernelTest::CreateBlend(blend, kN, kN, 0);
    std::vector<uint32_t> palette(256);
    for (uint32_t& entry : palette) entry = Colour(rng, g.format) | (g.format == 1 ? rng() & 0xFF000000u : 0);
    if (g.source == Source::Palette) KernelTest::SetPalette(*source.get(), palette);
    std::vector<uint32_t> texels(kN * kN);
    for (int i = 0; i < kN * kN; ++i) {
        uint32_t t;
        if (g.source == Source::Palette) t = rng() % 2 ? i % 7 : rng() & 0xFF;
        else if (g.format == 1)
            t = Colour(rng, 1) | (g.source == Source::DirectAlpha ? EdgeValue(rng, 255) : rng() & 0xFF) << 24;
        else if (g.source == Source::DirectAlpha)
            t = Colour(rng, 0) | EdgeValue(rng, 255) << 16 | (rng() & 0xFF000000u);
        else t = Colour(rng, 0);
        KySoftTest::WritePixel(*source.get(), i % kN, i / kN, t);
        // The model reads a 16-bit alpha texel without its fourth byte.
        texels[i] = g.format == 0 && g.source == Source::DirectAlpha ? t & 0xFFFFFFu : t;
        blend->pixels[(i / kN) * blend->store->pitch + i % kN] = static_cast<uint8_t>(EdgeValue(rng, 255));
    }
    const uint32_t key = g.source == Source::Palette ? 3u : texels[17];
    source->store->transparentColor = key;

    int checked = 0;
    for (bool withBlend : {false, true}) {
        for (uint32_t bright :
             {0xFFFFFFu, 0xFFFFFFFFu, 0u, 0x808080u, 0xFFFFFEu, static_cast<uint32_t>(rng() & 0xFFFFFF)}) {
            for (int transparent : {0, 1}) {
                for (int param : {0, 1, 128, 254, 255, 300, -3}) {
                    state.Blend(g.mode, param);
                    state.Bright(bright);
                    GuardedImage dest(kSide, kSide, g.format);
                    dest.Randomize(rng());
                    const auto before = dest.Pixels();
                    TriangleTest::DrawSquare(dest, source.get(), kN, transparent, withBlend ? blend.get() : nullptr);

                    const KernelRef::Case c{g.format, g.source,  g.mode,           std::clamp(param, 0, 255),
                                            bright,   withBlend, transparent != 0, key};
                    for (int y = 0; y < kSide; ++y) {
                        for (int x = 0; x < kSide; ++x) {
                            uint32_t expected = before[y * kSide + x];
                            for (int times = TriangleTest::SquareTimes(x, y, kN); times > 0; --times) {
                                const uint32_t weight = blend->pixels[y * blend->store->pitch + x];
                                if (auto drawn =
                                        KernelRef::Pixel(c, expected, texels[y * kN + x], palette.data(), weight))
                                    expected = *drawn;
                                ++checked;
                            }
                            ASSERT_EQ(ReadPixel(dest.view(), x, y), expected)
                                << "pixel " << x << "," << y << " blend " << withBlend << std::hex << " bright 0x"
                                << bright << std::dec << " transparent " << transparent << " param " << param;
                        }
                    }
                    ASSERT_TRUE(dest.Intact());
                }
            }
        }
    }
    EXPECT_GT(checked, 20000);
}

INSTANTIATE_TEST_SUITE_P(AllMembers, TriangleTextured, testing::ValuesIn(KernelTest::AllMemberGroups()),
                         KernelTest::MemberGroupName);

}  // namespace
