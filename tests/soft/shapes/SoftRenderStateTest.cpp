// The software render state, its setters, and the arithmetic tables checked
// entry by entry against their definitions.
#include <gtest/gtest.h>

#include <algorithm>

#include "soft/KySoftRender.h"

using namespace KyLib;

namespace {

class SoftTables : public testing::Test {
protected:
    // The tables are built once for the suite, before any entry is read.
    static void SetUpTestSuite() { SoftRenderTablesBuild(); }
};

TEST_F(SoftTables, MulDiv255)
{
    // Every entry is a * x / 255 with the fraction dropped. For example, 200 * 100 / 255 = 78.4
    // gives 78, and 128 * 1 / 255 gives 0.
    for (int a = 0; a < 256; ++a)
        for (int x = 0; x < 256; ++x) ASSERT_EQ(MulDiv255Table[a][x], a * x / 255) << a << "," << x;
    EXPECT_EQ(MulDiv255Table[255][77], 77);
    EXPECT_EQ(MulDiv255Table[77][255], 77);
    EXPECT_EQ(MulDiv255Table[128][255], 128);
    EXPECT_EQ(MulDiv255Table[128][1], 0);
    EXPECT_EQ(MulDiv255Table[200][100], 78);
    EXPECT_EQ(MulDiv255Table[9][0], 0);
}

TEST_F(SoftTables, SignedMulDiv255)
{
    for (int a = 0; a < 256; ++a) {
        for (int d = -255; d <= 255; ++d) {
            const int expected = a * d / 255;  // C++ division truncates toward zero
            // The table is offset by 255, so d = -255 sits in column 0. SignedMulDiv255Row(a) is
            // indexed by d itself, negative values included.
            ASSERT_EQ(SignedMulDiv255Table[a][d + 255], expected) << a << "," << d;
            ASSERT_EQ(SignedMulDiv255Row(a)[d], expected);
        }
    }
    EXPECT_EQ(SignedMulDiv255Row(255)[-255], -255);
    EXPECT_EQ(SignedMulDiv255Row(128)[1], 0);
    EXPECT_EQ(SignedMulDiv255Row(128)[255], 128);
    EXPECT_EQ(SignedMulDiv255Row(128)[-1], 0);
    // 128 * -255 / 255 is -128, and 128 * -1 / 255 truncates to 0, not -1.
    EXPECT_EQ(SignedMulDiv255Row(128)[-255], -128);
    // Row 0 holds 511 zeros, one for each d from -255 to 255.
    EXPECT_TRUE(std::all_of(SignedMulDiv255Table[0], SignedMulDiv255Table[0] + 511, [](int v) { return v == 0; }));
}

TEST_F(SoftTables, Lerp63)
{
    // Weight k out of 63 goes to m and the rest to j. So [32][0][63] is 31 * 63 / 63 = 31 and
    // [32][63][0] is 32; the byte check below reads offset 5 * 4096 + 6 * 64 + 7 = 20871.
    for (int k = 0; k < 64; ++k)
        for (int m = 0; m < 64; ++m)
            for (int j = 0; j < 64; ++j)
                ASSERT_EQ(Lerp63Table[k][m][j], (k * m + (63 - k) * j) / 63) << k << "," << m << "," << j;
    EXPECT_EQ(Lerp63Table[32][63][0], 32);
    EXPECT_EQ(Lerp63Table[32][0][63], 31);
    EXPECT_EQ(Lerp63Table[0][40][7], 7);
    EXPECT_EQ(Lerp63Table[63][40][7], 40);
    // Byte k * 4096 + m * 64 + j of the block.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(Lerp63Table)[5 * 4096 + 6 * 64 + 7], Lerp63Table[5][6][7]);
}

TEST(SoftBlendWeights, BuilderExamplesAndRule)
{
    struct Case {
        int border, range;
        int at0, at1, at254, at255;
    };
    // For 128 and 255, n = 256 and s = 128 * (256 + 256) / 256 = 256, so entry i is i. For 255 and
    // 255, s = 255 * 512 / 256 = 510, so entry 255 is 255 - 510 + 256 = 1. A border of 0 gives s =
    // 0, which puts every entry at 256 or more, clamped to 255.
    const Case cases[] = {
        {128, 255, 0, 1, 254, 255},  // s = 256: entry i = i
        {0, 255, 255, 255, 255, 255}, {0, 0, 255, 255, 255, 255},
        {0, 17, 255, 255, 255, 255},  {255, 255, 0, 0, 0, 1},  // s = 510
        {255, 0, 0, 0, 0, 1},                                  // s = 65535
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "border " << c.border << " range " << c.range);
        BlendImageWeightTableBuild(c.border, c.range);
        EXPECT_EQ(BlendImageWeightTable[0], c.at0);
        EXPECT_EQ(BlendImageWeightTable[1], c.at1);
        EXPECT_EQ(BlendImageWeightTable[254], c.at254);
        EXPECT_EQ(BlendImageWeightTable[255], c.at255);
    }
    BlendImageWeightTableBuild(128, 255);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(BlendImageWeightTable[i], i);
    // Any border and range: the rule with its divisions in the given order.
    for (int b = 0; b < 256; b += 17) {
        for (int r = 0; r < 256; r += 15) {
            BlendImageWeightTableBuild(b, r);
            // n = r + 1 is at least 1 for every r tried, and the divisions run in this order.
            const int n = r + 1, s = b * (65536 / n + 256) / 256;
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(BlendImageWeightTable[i], std::clamp(i * 256 / n - s + 256, 0, 255));
        }
    }
    // Arguments outside 0..255 are taken at the nearest end, so no
    // division by zero happens.
    BlendImageWeightTableBuild(300, -1);
    // 300 and -1 are taken as 255 and 0, so the last entry must equal that of (255, 0). There s =
    // 65535 and 255 * 256 - 65535 + 256 = 1.
    const uint8_t clamped = BlendImageWeightTable[255];
    BlendImageWeightTableBuild(255, 0);
    EXPECT_EQ(BlendImageWeightTable[255], clamped);
}

TEST(SoftRenderState, SettersStoreTheirValues)
{
    // This test has no fixture, so it saves the global state itself and restores it at the end.
    const SoftRenderStateRecord saved = SoftRenderState;
    SoftRenderDefaultFormatSet(1);
    EXPECT_EQ(SoftRenderState.defaultFormatIndex, 1);
    const RECT clip{3, 4, 100, 50};
    SoftRenderClipRectSet(&clip);
    EXPECT_EQ(SoftRenderState.clipRect.left, 3);
    EXPECT_EQ(SoftRenderState.clipRect.top, 4);
    EXPECT_EQ(SoftRenderState.clipRect.right, 100);
    EXPECT_EQ(SoftRenderState.clipRect.bottom, 50);
    SoftRenderBlendSet(kSoftBlendMulAlpha, 77);
    EXPECT_EQ(SoftRenderState.blendMode, 11);
    EXPECT_EQ(SoftRenderState.blendParam, 77);
    // The parameter selects table rows: it is kept within 0..255.
    SoftRenderBlendSet(-3, 300);
    // The mode is stored without any range check.
    EXPECT_EQ(SoftRenderState.blendMode, -3);
    EXPECT_EQ(SoftRenderState.blendParam, 255);
    SoftRenderBlendSet(1, -5);
    EXPECT_EQ(SoftRenderState.blendParam, 0);
    SoftRenderBrightSet(0xFFFFFFFFu);
    EXPECT_EQ(SoftRenderState.brightColor, 0xFFFFFFFFu);  // stored unchanged
    // Both forms of white pass; lowering blue or red by one does not.
    EXPECT_TRUE(SoftBrightIsWhite(0xFFFFFFFFu));
    EXPECT_TRUE(SoftBrightIsWhite(0x00FFFFFFu));
    EXPECT_FALSE(SoftBrightIsWhite(0x00FFFFFEu));
    EXPECT_FALSE(SoftBrightIsWhite(0x00FEFFFFu));
    SoftRenderState = saved;
}

}  // namespace
