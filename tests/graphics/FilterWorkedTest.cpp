// Filters and blends on small uniform graphs whose results were worked out
// by hand, on 32-bit graphs so that every byte is exact.
#include "FilterTestSupport.h"
#include "image/KyFilterKernel.h"

namespace {

using namespace KyLib;
using namespace KyTest;

class FilterWorked : public FilterGraphTest {};

struct Worked {
    const char* name;
    int blendFlag, type, ratio;
    std::vector<int> args;
    Px source, blend, expected;
};

TEST_F(FilterWorked, UniformImagesGiveTheWorkedValues)
{
    const Px white{255, 255, 255, 255}, black{0, 0, 0, 255};
    // The output range's one step, 100 / 255 x 255 in single precision.
    const int crossed = static_cast<int>(100.0f / 255.0f * 255.0f);
    const Worked cases[] = {
        // Mono: without tint the grey is Y >> 12 (30 x 1224 + 20 x 2404 + 10 x 466 >> 12 = 21); a Cb
        // of 255 adds 0.5 x 1.772 x 255 to blue and 0.5 x 0.34414 x 255 to
        // green.
        {"mono grey", 0, FilterMono, 0, {0, 0}, {10, 20, 30, 77}, {}, {21, 21, 21, 77}},
        {"mono blue", 0, FilterMono, 0, {255, 0}, {10, 10, 10, 9}, {}, {235, 53, 9, 9}},
        // Gauss: the truncated width-8 weights of strength 1 sum to 65534,
        // so each pass loses a step.
        {"gauss uniform 255", 0, FilterGauss, 0, {8, 100}, white, {}, {253, 253, 253, 253}},
        {"gauss strength 0", 0, FilterGauss, 0, {8, 0}, {1, 2, 3, 4}, {}, {1, 2, 3, 4}},
        {"invert", 0, FilterInvert, 0, {}, {0, 100, 255, 42}, {}, {255, 155, 0, 42}},
        {"premultiplied", 0, FilterPremultipliedAlpha, 0, {}, {200, 100, 255, 128}, {}, {100, 50, 127, 128}},
        {"interpolated alpha 0", 0, FilterInterpolatedAlpha, 0, {}, {10, 20, 30, 0}, {}, {0, 0, 0, 0}},
        {"interpolated alpha 50", 0, FilterInterpolatedAlpha, 0, {}, {100, 100, 100, 50}, {}, {255, 255, 255, 50}},
        // A grey pixel keeps R = G = B under the lightness scale.
        {"brightness scale grey", 0, FilterBrightnessScale, 0, {0, 255}, {100, 100, 100, 7}, {}, {100, 100, 100, 7}},
        // Gamma 0 acts as 0.001: all but the top of the range is 0, and the
        // top is 255 x 255 >> 8.
        {"level gamma 0", 0, FilterLevel, 0, {0, 255, 0, 0, 255}, {200, 255, 1, 3}, {}, {0, 254, 0, 3}},
        // An output minimum above the maximum becomes the maximum: one value.
        {"level crossed",
         0,
         FilterLevel,
         0,
         {0, 255, 100, 200, 100},
         {0, 128, 255, 3},
         {},
         {crossed, crossed, crossed, 3}},
        // Equal input ends: a step at the input minimum.
        {"level step", 0, FilterLevel, 0, {100, 100, 100, 0, 255}, {90, 110, 255, 3}, {}, {0, 254, 254, 3}},
        {"two colour below",
         0,
         FilterTwoColor,
         0,
         {200, 0x00FF0000, 255, 0x000000FF, 0},
         {0, 0, 0, 0},
         {},
         {0, 0, 255, 255}},
        {"two colour above", 0, FilterTwoColor, 0, {200, 0x00FF0000, 255, 0x000000FF, 0}, white, {}, {255, 0, 0, 0}},
        // Blends at full ratio and blend alpha.
        {"normal 254", 1, BlendNormal, 255, {}, black, white, {254, 254, 254, 255}},
        {"ratio 0 keeps the source", 1, BlendScreen, 0, {}, {1, 2, 3, 4}, white, {1, 2, 3, 4}},
        {"difference is clamped", 1, BlendDifference, 255, {}, {10, 10, 10, 255}, {20, 5, 10, 255}, {0, 5, 0, 255}},
        {"dodge of white", 1, BlendDodge, 255, {}, {0, 0, 0, 255}, white, {254, 254, 254, 255}},
        {"burn of black", 1, BlendBurn, 255, {}, {254, 255, 0, 9}, {0, 0, 0, 255}, {0, 255, 0, 9}},
        {"exclusion of white", 1, BlendExclusion, 255, {}, white, white, {1, 1, 1, 255}},
        {"normal alpha both 0", 1, BlendNormal_AlphaCh, 255, {}, {9, 9, 9, 0}, {7, 7, 7, 0}, {0, 0, 0, 0}},
        {"normal alpha over", 1, BlendNormal_AlphaCh, 255, {}, {0, 0, 0, 0}, {200, 100, 50, 255}, {200, 100, 50, 255}},
        {"pma multiple alpha 0", 1, BlendPMA_Multiple_AOnly, 255, {}, {9, 9, 9, 0}, white, {0, 0, 0, 0}},
        {"mix swaps red and blue", 1, BlendRGBAMix, 0, {2, 1, 0, 3}, {1, 2, 3, 4}, {}, {3, 2, 1, 4}},
        {"mix grey of blend alpha", 1, BlendRGBAMix, 0, {7, 7, 7, 7}, {1, 2, 3, 4}, {5, 6, 7, 8}, {8, 8, 8, 8}},
    };
    for (const Worked& c : cases) {
        SCOPED_TRACE(c.name);
        Img source(3, 3), blend(3, 3);
        std::fill(source.p.begin(), source.p.end(), c.source);
        std::fill(blend.p.begin(), blend.p.end(), c.blend);
        const int src = MakeGraph(source), bl = MakeGraph(blend), dst = MakeGraph(Filled(3, 3, {1, 1, 1, 1}));
        ASSERT_EQ(Call(c.blendFlag, src, bl, dst, c.ratio, c.type, RECT{0, 0, 3, 3}, 0, 0, 1, 0, 0, c.args), 0);
        const Img got = Read(dst);
        for (const Px& p : got.p) ASSERT_TRUE(p == c.expected) << p.b << "," << p.g << "," << p.r << "," << p.a;
        for (int g : {src, bl, dst}) HandleDestroy(g);
    }
}

TEST_F(FilterWorked, EquivalentParameters)
{
    Img source(4, 3);
    for (size_t i = 0; i < source.p.size(); ++i)
        source.p[i] =
            Px{static_cast<int>(i * 40 % 256), static_cast<int>(i * 90 % 256), static_cast<int>(i * 23 % 256), 200};
    const int src = MakeGraph(source);
    auto run = [&](int type, std::vector<int> args) {
        const int dst = MakeGraph(Filled(4, 3, Px{0, 0, 0, 0}));
        EXPECT_EQ(Call(0, src, -1, dst, 0, type, RECT{0, 0, 4, 3}, 0, 0, 0, 0, 0, args), 0);
        const Img out = Read(dst);
        HandleDestroy(dst);
        return out;
    };
    EXPECT_EQ(Describe(run(FilterHsb, {1, 360, 40, 10}), run(FilterHsb, {1, 0, 40, 10})), "");
    EXPECT_EQ(Describe(run(FilterBrightnessScale, {300, 300}), run(FilterBrightnessScale, {254, 255})), "");
    EXPECT_EQ(Describe(run(FilterBrightnessScale, {100, 100}), run(FilterBrightnessScale, {100, 101})), "");
    // Hue shifts by a full turn either way land on the same hue.
    EXPECT_EQ(Describe(run(FilterHsb, {0, 180, 0, 0}), run(FilterHsb, {0, -180, 0, 0})), "");
}

TEST_F(FilterWorked, DownScaleIgnoresLeftovers)
{
    // 10 x 10 by 4: 2 x 2 pixels from the first 8 columns and rows; the
    // leftovers are white and must not show.
    Img source(10, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) source.at(x, y) = x >= 8 || y >= 8 ? Px{255, 255, 255, 255} : Px{16, 32, 64, 128};
    const int src = MakeGraph(source);
    const int dst = MakeGraph(Filled(4, 4, kGuard));
    ASSERT_EQ(Call(0, src, -1, dst, 0, FilterDownScale, RECT{0, 0, 10, 10}, 0, 0, 0, 0, 0, {4}), 0);
    const Img got = Read(dst);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_TRUE(got.at(x, y) == (x < 2 && y < 2 ? Px{16, 32, 64, 128} : kGuard)) << x << "," << y;
}

TEST_F(FilterWorked, GradientMapOfWhiteReadsEntry254)
{
    Img gradient(256, 1);
    for (int i = 0; i < 256; ++i) gradient.at(i, 0) = Px{i, 255 - i, i / 2, i};
    const int grad = MakeGraph(gradient);
    const int src = MakeGraph(Filled(2, 2, Px{255, 255, 255, 255}));
    const int dst = MakeGraph(Filled(2, 2, kGuard));
    ASSERT_EQ(Call(0, src, -1, dst, 0, FilterGradientMap, RECT{0, 0, 2, 2}, 0, 0, 0, 0, 0, {grad, 0}), 0);
    EXPECT_TRUE(Read(dst).at(1, 1) == (Px{254, 1, 127, 254}));
    ASSERT_EQ(Call(0, src, -1, dst, 0, FilterGradientMap, RECT{0, 0, 2, 2}, 0, 0, 0, 0, 0, {grad, 1}), 0);
    EXPECT_TRUE(Read(dst).at(0, 0) == (Px{1, 254, 0, 1}));
}

TEST(GaussKernel, WidthsAndCache)
{
    EXPECT_EQ(GaussKernelWidth(1), 8);
    EXPECT_EQ(GaussKernelWidth(8), 8);
    EXPECT_EQ(GaussKernelWidth(9), 16);
    EXPECT_EQ(GaussKernelWidth(16), 16);
    EXPECT_EQ(GaussKernelWidth(17), 32);
    const GaussKernelCacheRecord* k = GaussKernelUpdate(16, 2.0f);
    EXPECT_EQ(k->width, 16);
    const float first = k->weights[1];
    // A change of 0.0001 keeps the kernel; the width or a larger change
    // rebuilds it.
    EXPECT_EQ(GaussKernelUpdate(16, 2.0001f)->strength, 2.0f);
    EXPECT_EQ(GaussKernelUpdate(16, 2.0001f)->weights[1], first);
    EXPECT_EQ(GaussKernelUpdate(16, 2.01f)->strength, 2.01f);
    EXPECT_EQ(GaussKernelUpdate(32, 2.01f)->width, 32);
    // The weights are normalised: w0 + 2 x (w1 + ... ) = 1.
    float sum = k->weights[0];
    for (int j = 1; j < 16; ++j) sum += 2.0f * k->weights[j];
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
}

// The lightness filters divide by one multiply: exact for every numerator
// and divisor they can meet.
TEST(FilterQuotient, ExactOverTheWholeRange)
{
    for (uint32_t d = 1; d < 512; ++d)
        for (uint32_t n = 0; n < 65536; ++n)
            if (FilterQuotient(n, d) != n / d) FAIL() << n << " / " << d;
}

}  // namespace
