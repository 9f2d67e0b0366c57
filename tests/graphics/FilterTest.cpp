// Graph filters and blends through the core, on software graphs of both
// pixel formats, against the per-pixel references.
#include <functional>
#include <random>
#include <string>

#include "FilterTestSupport.h"
#include "GraphicsTestSupport.h"
#include "KyTrackedBaseline.h"
#include "base/KyProcess.h"
#include "filter/KyGraphFilter.h"
#include "handle/KyAsyncLoad.h"
#include "handle/KyHandle.h"
#include "image/KyFilterKernel.h"

namespace {

using namespace KyLib;
using namespace KyTest;

// Parameterised fixture: the integer parameter is handed straight to FilterGraphTest, and the
// instantiation at the end runs every test here once with 16 and once with 32, so each check
// covers both pixel formats.
class Filters : public FilterGraphTest, public testing::WithParamInterface<int> {
public:
    // GetParam() is only valid once the parameterised test object exists, so the base is built
    // from it here rather than through a default constructor.
    Filters() : FilterGraphTest(GetParam()) {}
};

// ---- Filters ---------------------------------------------------------------------------------

struct FilterCase {
    // Shown by SCOPED_TRACE, so a failing comparison names the case it came from.
    const char* name;
    // Filter number passed to Call as the operation type; the table below uses 0 to 11.
    int type;
    // Filter arguments handed to Call unchanged; their count and meaning depend on the type.
    std::vector<int> args;
    // Reference result from the source and the destination area's old pixels.
    std::function<Img(const Img& src, const Img& old)> reference;
};

// Each case filters the whole 8 x 6 source into a fresh 10 x 8 graph at destination point (1, 1).
// The expected image is the destination as read back, with only that 8 x 6 area replaced by the
// quantised reference, so any write outside the area shows up as a difference.
TEST_P(Filters, EveryFilterMatchesItsReference)
{
    // Every image goes through Quantise before it becomes a graph or reaches a reference.
    // Reference results are quantised again before the comparison, so both sides hold values the
    // graph can store.
    const Img source = Quantise(RandomImg(8, 6, 7));
    const int src = MakeGraph(source);
    // MakeGraph returns a negative handle when it fails, and every case depends on this source.
    ASSERT_GE(src, 0);
    // A 300 x 2 gradient graph and the 5 x 1 one below give the gradient-map cases a wide and a
    // very narrow table to look up.
    Img gradientImg = RandomImg(300, 2, 99);
    const Img gradient = Quantise(gradientImg);
    const int gradientGraph = MakeGraph(gradient);
    const Img narrow = Quantise(RandomImg(5, 1, 5));
    const int narrowGraph = MakeGraph(narrow);
    // These colours reach the filters through the int argument vector, hence the casts in the
    // BrightClip and TwoColor rows.
    const uint32_t c1 = MakeScreenColor(248, 128, 8), c2 = MakeScreenColor(16, 252, 200);
    using namespace KyTest;
    // Only the BrightClip references read the old destination pixels, which they receive as their
    // second parameter. The GradientMap lambdas capture the gradient images by reference, which is
    // sound because the images outlive the loop.
    const FilterCase cases[] = {
        {"Mono plain", 0, {0, 0}, [](auto& s, auto&) { return RefMono(s, 0, 0); }},
        {"Mono blue tint", 0, {255, 0}, [](auto& s, auto&) { return RefMono(s, 255, 0); }},
        {"Mono mixed", 0, {-255, 128}, [](auto& s, auto&) { return RefMono(s, -255, 128); }},
        {"Mono clamped", 0, {600, -900}, [](auto& s, auto&) { return RefMono(s, 600, -900); }},
        {"Gauss 8", 1, {8, 100}, [](auto& s, auto&) { return RefGauss(s, 8, 100); }},
        {"Gauss 16", 1, {9, 250}, [](auto& s, auto&) { return RefGauss(s, 9, 250); }},
        {"Gauss 32", 1, {17, 900}, [](auto& s, auto&) { return RefGauss(s, 17, 900); }},
        {"Gauss strength 0", 1, {8, 0}, [](auto& s, auto&) { return RefGauss(s, 8, 0); }},
        {"DownScale 2", 2, {0}, [](auto& s, auto&) { return RefDownScale(s, 0); }},
        {"DownScale 4", 2, {3}, [](auto& s, auto&) { return RefDownScale(s, 3); }},
        {"BrightClip less", 3, {2, 128, 0}, [](auto& s, auto& o) { return RefBrightClip(s, o, 2, 128, 0, 0, 0); }},
        {"BrightClip greater", 3, {5, 100, 0}, [](auto& s, auto& o) { return RefBrightClip(s, o, 5, 100, 0, 0, 0); }},
        {"BrightClip greater 255",
         3,
         {5, 255, 0},
         [](auto& s, auto& o) { return RefBrightClip(s, o, 5, 255, 0, 0, 0); }},
        {"BrightClip fill less",
         3,
         {2, 90, 1, static_cast<int>(c1), 200},
         [c1](auto& s, auto& o) { return RefBrightClip(s, o, 2, 90, 1, c1, 200); }},
        {"BrightClip fill greater",
         3,
         {5, 60, 1, static_cast<int>(c2), 17},
         [c2](auto& s, auto& o) { return RefBrightClip(s, o, 5, 60, 1, c2, 17); }},
        {"BrightnessScale full", 4, {0, 255}, [](auto& s, auto&) { return RefBrightnessScale(s, 0, 255); }},
        {"BrightnessScale range", 4, {50, 200}, [](auto& s, auto&) { return RefBrightnessScale(s, 50, 200); }},
        {"BrightnessScale falling", 4, {200, 50}, [](auto& s, auto&) { return RefBrightnessScale(s, 200, 50); }},
        {"BrightnessScale 300", 4, {300, 300}, [](auto& s, auto&) { return RefBrightnessScale(s, 300, 300); }},
        {"BrightnessScale equal", 4, {100, 100}, [](auto& s, auto&) { return RefBrightnessScale(s, 100, 100); }},
        {"Hsb shift", 5, {0, 90, 0, 0}, [](auto& s, auto&) { return RefHsb(s, 0, 90, 0, 0); }},
        {"Hsb shift back", 5, {0, -200, 128, -60}, [](auto& s, auto&) { return RefHsb(s, 0, -200, 128, -60); }},
        {"Hsb set", 5, {1, 200, 50, 30}, [](auto& s, auto&) { return RefHsb(s, 1, 200, 50, 30); }},
        {"Hsb set 360", 5, {1, 360, 50, 30}, [](auto& s, auto&) { return RefHsb(s, 1, 360, 50, 30); }},
        {"Hsb grey out", 5, {0, 45, -255, 0}, [](auto& s, auto&) { return RefHsb(s, 0, 45, -255, 0); }},
        {"Hsb bright beyond", 5, {0, 0, 0, 400}, [](auto& s, auto&) { return RefHsb(s, 0, 0, 0, 400); }},
        {"Hsb dark beyond", 5, {2, 30, 255, -400}, [](auto& s, auto&) { return RefHsb(s, 2, 30, 255, -400); }},
        {"Invert", 6, {}, [](auto& s, auto&) { return RefInvert(s); }},
        {"Level identity", 7, {0, 255, 100, 0, 255}, [](auto& s, auto&) { return RefLevel(s, 0, 255, 100, 0, 255); }},
        {"Level ranges", 7, {30, 200, 50, 20, 230}, [](auto& s, auto&) { return RefLevel(s, 30, 200, 50, 20, 230); }},
        {"Level gamma 0", 7, {0, 255, 0, 0, 255}, [](auto& s, auto&) { return RefLevel(s, 0, 255, 0, 0, 255); }},
        {"Level empty input",
         7,
         {100, 100, 100, 0, 255},
         [](auto& s, auto&) { return RefLevel(s, 100, 100, 100, 0, 255); }},
        {"Level crossed output",
         7,
         {0, 255, 180, 200, 100},
         [](auto& s, auto&) { return RefLevel(s, 0, 255, 180, 200, 100); }},
        {"TwoColor",
         8,
         {128, static_cast<int>(c1), 255, static_cast<int>(c2), 0},
         [c1, c2](auto& s, auto&) { return RefTwoColor(s, 128, c1, 255, c2, 0); }},
        {"TwoColor 0",
         8,
         {0, static_cast<int>(c1), 10, static_cast<int>(c2), 20},
         [c1, c2](auto& s, auto&) { return RefTwoColor(s, 0, c1, 10, c2, 20); }},
        {"GradientMap wide", 9, {gradientGraph, 0}, [&](auto& s, auto&) { return RefGradientMap(s, gradient, 0); }},
        {"GradientMap reversed", 9, {gradientGraph, 1}, [&](auto& s, auto&) { return RefGradientMap(s, gradient, 1); }},
        {"GradientMap narrow", 9, {narrowGraph, 0}, [&](auto& s, auto&) { return RefGradientMap(s, narrow, 0); }},
        {"PremultipliedAlpha", 10, {}, [](auto& s, auto&) { return RefPremultipliedAlpha(s); }},
        {"InterpolatedAlpha", 11, {}, [](auto& s, auto&) { return RefInterpolatedAlpha(s); }},
    };
    // Each case gets its own destination, so a wrong result in one case cannot leak into the next.
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Guarded(10, 8) leaves a ring of pixels around the 8 x 6 area at (1, 1) that no filter
        // may touch.
        const Img before = Guarded(10, 8);
        const int dst = MakeGraph(before);
        // The expected image starts from what the graph reads back, not from `before`, so the
        // comparison sees the destination in its stored form.
        const Img got0 = Read(dst);
        // Arguments are: blend flag 0 (filter), source, no blend graph (-1), destination, ratio 0,
        // type, source rectangle, blend position (0, 0), flag 0, destination point (1, 1), and the
        // filter arguments. A result of 0 means success.
        ASSERT_EQ(Call(0, src, -1, dst, 0, c.type, RECT{0, 0, 8, 6}, 0, 0, 0, 1, 1, c.args), 0);
        Img want = got0;
        // The reference receives the destination pixels under the area as they were before the
        // call.
        const Img ref = c.reference(source, Inside(got0, 1, 1, 8, 6));
        Place(&want, Quantise(ref), 1, 1);
        const Img got = Read(dst);
        // Describe returns an empty string when the two images match and a description of the
        // differences otherwise.
        EXPECT_EQ(Describe(got, want), "");
        DeleteGraph(dst);
    }
}

// A result of no pixels writes nothing; a gradient that is not a graph
// fails the operation alone.
TEST_P(Filters, EmptyResultsWriteNothing)
{
    // An 8 x 6 source with down-scale argument 8 maps to factor 8 in the table further down. That
    // gives 8 / 8 = 1 column but 6 / 8 = 0 rows, so there are no result pixels.
    const int src = MakeGraph(RandomImg(8, 6, 3));
    const int dst = MakeGraph(Guarded(10, 8));
    const Img before = Read(dst);
    EXPECT_EQ(Call(0, src, -1, dst, 0, FilterDownScale, RECT{0, 0, 8, 6}, 0, 0, 0, 0, 0, {8}), 0);
    // A gradient handle of -1 is not a graph. The call still returns 0 and writes nothing.
    EXPECT_EQ(Call(0, src, -1, dst, 0, FilterGradientMap, RECT{0, 0, 8, 6}, 0, 0, 0, 0, 0, {-1, 0}), 0);
    EXPECT_EQ(Call(0, src, -1, dst, 0, FilterBrightClip, RECT{0, 0, 8, 6}, 0, 0, 0, 0, 0, {3, 10, 0}), 0);
    // Three calls, all successful, leave the destination exactly as it was.
    EXPECT_EQ(Describe(Read(dst), before), "");
}

// ---- Blends ----------------------------------------------------------------------------------

TEST_P(Filters, EveryBlendMatchesItsReference)
{
    // Blend source (7 x 5) and blend graph (9 x 7) differ in size so that the blend position
    // matters.
    const Img source = Quantise(RandomImg(7, 5, 11));
    const Img blendImg = Quantise(RandomImg(9, 7, 12));
    const int src = MakeGraph(source), blend = MakeGraph(blendImg);
    // With the flag set and blend position (2, 1), the blend graph is read from this 7 x 5 area.
    const Img blendArea = Inside(blendImg, 2, 1, 7, 5);
    // Types 0 to 17 are the blend operations. BlendRGBAMix is skipped because its arguments choose
    // channels and ChannelMixPicksChannels checks it against a different reference.
    for (int type = 0; type <= 17; ++type) {
        if (type == BlendRGBAMix) continue;
        // Ratios 0, 128 and 255 cover both ends and the middle of the range.
        for (int ratio : {0, 128, 255}) {
            SCOPED_TRACE("type " + std::to_string(type) + " ratio " + std::to_string(ratio));
            const int dst = MakeGraph(Guarded(9, 7));
            Img want = Read(dst);
            // Blend flag 1, ratio, type, the whole source area, blend position (2, 1), flag 1,
            // destination point (1, 1).
            ASSERT_EQ(Call(1, src, blend, dst, ratio, type, RECT{0, 0, 7, 5}, 2, 1, 1, 1, 1), 0);
            Place(&want, Quantise(KyTest::RefBlend(type, source, blendArea, ratio)), 1, 1);
            EXPECT_EQ(Describe(Read(dst), want), "");
            DeleteGraph(dst);
        }
    }
    // Without the blend position the blend graph is read at the source
    // area's own coordinates.
    const int dst = MakeGraph(Guarded(9, 7));
    // Here the flag is 0, so the blend position (50, 50) is ignored even though it lies outside
    // the blend graph.
    Img want = Read(dst);
    ASSERT_EQ(Call(1, src, blend, dst, 255, BlendMultiple, RECT{1, 1, 6, 4}, 50, 50, 0, 0, 0), 0);
    // RECT{1, 1, 6, 4} is a 5 x 3 area at (1, 1). The blend graph is read at the same (1, 1), and
    // the result lands at destination point (0, 0).
    Place(&want, Quantise(KyTest::RefBlend(2, Inside(source, 1, 1, 5, 3), Inside(blendImg, 1, 1, 5, 3), 255)), 0, 0);
    EXPECT_EQ(Describe(Read(dst), want), "");
}

// The channel-mix arguments pick each output channel. The rows include repeated picks (7, 7, 7, 7)
// and values outside 0..7 (9 and -1), whose outcome RefChannelMix defines.
TEST_P(Filters, ChannelMixPicksChannels)
{
    const Img source = Quantise(RandomImg(6, 4, 21));
    const Img blendImg = Quantise(RandomImg(6, 4, 22));
    const int src = MakeGraph(source), blend = MakeGraph(blendImg);
    const struct {
        int r, g, b, a;
    } cases[] = {{2, 1, 0, 3}, {7, 7, 7, 7}, {4, 5, 6, 7}, {0, 9, -1, 3}, {3, 4, 1, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.r) + std::to_string(c.g) + std::to_string(c.b) + std::to_string(c.a));
        const int dst = MakeGraph(Guarded(6, 4));
        // The ratio 77 is not passed to RefChannelMix, so the expected result does not depend on
        // the ratio.
        ASSERT_EQ(Call(1, src, blend, dst, 77, BlendRGBAMix, RECT{0, 0, 6, 4}, 0, 0, 1, 0, 0, {c.r, c.g, c.b, c.a}), 0);
        // The area covers the whole 6 x 4 destination, so the expected image is the reference
        // alone, with no guard pixels kept.
        EXPECT_EQ(Describe(Read(dst), Quantise(KyTest::RefChannelMix(source, blendImg, c.r, c.g, c.b, c.a))), "");
        DeleteGraph(dst);
    }
}

// ---- The core ---------------------------------------------------------------------------------

TEST_P(Filters, RefusalsLeaveTheDestinationUntouched)
{
    // The small 4 x 4 graph is too small to serve as blend graph for the 8 x 6 areas below.
    const int src = MakeGraph(RandomImg(8, 6, 31));
    const int small = MakeGraph(RandomImg(4, 4, 32));
    const int dst = MakeGraph(Guarded(8, 6));
    const int loading = MakeGraph(RandomImg(8, 6, 33));
    // Raising the load count marks `loading` as still loading. It is lowered again at the end so
    // the handle goes back to normal.
    HandleLoadCountUp(loading, -1);
    const Img before = Read(dst);
    struct Case {
        const char* name;
        int blendFlag, source, blend, destination, type;
        RECT rect;
        // bx and by are the blend position, and flag chooses whether that position is used.
        int bx, by, flag;
    } cases[] = {
        {"empty rectangle", 0, src, -1, dst, FilterInvert, {3, 0, 3, 6}, 0, 0, 0},
        {"inverted rectangle", 0, src, -1, dst, FilterInvert, {0, 5, 8, 1}, 0, 0, 0},
        {"filter type 12", 0, src, -1, dst, 12, {0, 0, 8, 6}, 0, 0, 0},
        {"filter type -1", 0, src, -1, dst, -1, {0, 0, 8, 6}, 0, 0, 0},
        {"blend type 18", 1, src, small, dst, 18, {0, 0, 8, 6}, 0, 0, 1},
        {"blend type -1", 1, src, small, dst, -1, {0, 0, 8, 6}, 0, 0, 1},
        {"no blend graph", 1, src, -1, dst, BlendNormal, {0, 0, 8, 6}, 0, 0, 1},
        {"blend graph too small", 1, src, small, dst, BlendNormal, {0, 0, 8, 6}, 0, 0, 1},
        {"blend area past the graph", 1, src, src, dst, BlendNormal, {0, 0, 4, 4}, 5, 0, 1},
        {"blend area at the source past the graph", 1, src, small, dst, BlendAdd, {2, 2, 6, 6}, 0, 0, 0},
        {"source loading", 0, loading, -1, dst, FilterInvert, {0, 0, 8, 6}, 0, 0, 0},
        {"destination loading", 0, src, -1, loading, FilterInvert, {0, 0, 8, 6}, 0, 0, 0},
        {"blend graph loading", 1, src, loading, dst, BlendNormal, {0, 0, 8, 6}, 0, 0, 1},
        {"source not a graph", 0, 12345, -1, dst, FilterInvert, {0, 0, 8, 6}, 0, 0, 0},
        {"destination not a graph", 0, src, -1, -2, FilterInvert, {0, 0, 8, 6}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every refusal must return -1 and leave dst unchanged. The argument vector {0, 1, 2, 3}
        // is passed to every case.
        EXPECT_EQ(Call(c.blendFlag, c.source, c.blend, c.destination, 255, c.type, c.rect, c.bx, c.by, c.flag, 0, 0,
                       {0, 1, 2, 3}),
                  -1);
        EXPECT_EQ(Describe(Read(dst), before), "");
    }
    // Areas that clip to nothing succeed and write nothing.
    const RECT nothing[] = {{8, 0, 12, 6}, {-5, 0, 0, 6}, {0, 6, 8, 9}};
    for (const RECT& r : nothing) EXPECT_EQ(Call(0, src, -1, dst, 0, FilterInvert, r, 0, 0, 0, 0, 0), 0);
    // Destination point (8, 0) is the right edge of the 8 x 6 destination, so no column remains.
    // This is success with no write, not a refusal.
    EXPECT_EQ(Call(0, src, -1, dst, 0, FilterInvert, RECT{0, 0, 8, 6}, 0, 0, 0, 8, 0), 0);
    EXPECT_EQ(Describe(Read(dst), before), "");
    HandleLoadCountDown(loading);
}

TEST_P(Filters, NegativeCoordinatesAndEdgesClip)
{
    const Img source = Quantise(RandomImg(12, 6, 41));
    // The 30-column blend graph leaves room for the blend position after the 10-column shift
    // below.
    const Img blendImg = Quantise(RandomImg(30, 8, 42));
    const int src = MakeGraph(source), blend = MakeGraph(blendImg);
    {
        // left -10: the area starts at column 0, destination and blend
        // position move 10 to the right.
        const int dst = MakeGraph(Guarded(24, 8));
        Img want = Read(dst);
        // RECT{-10, 0, 4, 6} clips to columns 0..4. The 10 columns cut from the left move
        // destination x from 0 to 10 and blend x from 3 to 13.
        ASSERT_EQ(Call(1, src, blend, dst, 255, BlendNormal, RECT{-10, 0, 4, 6}, 3, 1, 1, 0, 0), 0);
        Place(&want, Quantise(KyTest::RefBlend(0, Inside(source, 0, 0, 4, 6), Inside(blendImg, 13, 1, 4, 6), 255)), 10,
              0);
        EXPECT_EQ(Describe(Read(dst), want), "");
    }
    {
        // A negative destination point cuts the area's start instead.
        const int dst = MakeGraph(Guarded(10, 8));
        Img want = Read(dst);
        // Destination point (-3, -2) drops 3 source columns and 2 rows. The 12 x 6 area becomes 9
        // x 4 starting at source (3, 2), written at (0, 0).
        ASSERT_EQ(Call(0, src, -1, dst, 0, FilterInvert, RECT{0, 0, 12, 6}, 0, 0, 0, -3, -2), 0);
        Place(&want, Quantise(KyTest::RefInvert(Inside(source, 3, 2, 9, 4))), 0, 0);
        EXPECT_EQ(Describe(Read(dst), want), "");
    }
    {
        // Past the destination's right edge: the result ends at the edge.
        const int dst = MakeGraph(Guarded(10, 8));
        Img want = Read(dst);
        // At (4, 3) in a 10 x 8 graph only 10 - 4 = 6 columns and 8 - 3 = 5 rows fit, so the area
        // is cut to 6 x 5.
        ASSERT_EQ(Call(0, src, -1, dst, 0, FilterInvert, RECT{0, 0, 12, 6}, 0, 0, 0, 4, 3), 0);
        Place(&want, Quantise(KyTest::RefInvert(Inside(source, 0, 0, 6, 5))), 4, 3);
        EXPECT_EQ(Describe(Read(dst), want), "");
    }
    {
        // A down-scale is cut in source pixels: 3 destination columns left
        // take 6 source columns.
        const int dst = MakeGraph(Guarded(10, 8));
        Img want = Read(dst);
        // Argument 1 is factor 2. At x = 7 in a 10-wide graph, 3 columns remain, which take 3 x 2
        // = 6 source columns. The 6 rows halve to 3, which fit.
        ASSERT_EQ(Call(0, src, -1, dst, 0, FilterDownScale, RECT{0, 0, 12, 6}, 0, 0, 0, 7, 0, {1}), 0);
        Place(&want, Quantise(KyTest::RefDownScale(Inside(source, 0, 0, 6, 6), 2)), 7, 0);
        EXPECT_EQ(Describe(Read(dst), want), "");
    }
}

// Caller values at the ends of the int32 range neither overflow nor write
// outside the area.
TEST_P(Filters, ExtremeValuesAreSafe)
{
    const Img source = Quantise(RandomImg(8, 6, 45));
    const int src = MakeGraph(source), blend = MakeGraph(RandomImg(8, 6, 46));
    const int dst = MakeGraph(Guarded(8, 6));
    const Img before = Read(dst);
    constexpr int lo = INT32_MIN, hi = INT32_MAX;
    // A rectangle spanning the whole int32 range must clip to the 8 x 6 source, not wrap around.
    EXPECT_EQ(Call(0, src, -1, dst, 0, FilterInvert, RECT{lo, lo, hi, hi}, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(Call(0, src, -1, dst, 0, FilterInvert, RECT{0, 0, hi, hi}, 0, 0, 0, lo, lo), 0);
    // Clipping the left edge from INT32_MIN would push blend x far past INT32_MAX. This call still
    // returns 0.
    EXPECT_EQ(Call(1, src, blend, dst, hi, BlendAdd, RECT{lo, 0, 8, 6}, hi, 0, 1, 0, 0), 0);  // moved off
    // This call and the next one are refused with -1. Neither may write.
    EXPECT_EQ(Call(1, src, blend, dst, hi, BlendAdd, RECT{0, 0, 8, 6}, hi, 0, 1, -5, 0), -1);
    EXPECT_EQ(Call(1, src, blend, dst, lo, BlendAdd, RECT{0, 0, 8, 6}, lo, 0, 1, 0, 0), -1);
    EXPECT_EQ(Describe(Read(dst), before), "");
    // Vectors of two and five extreme arguments cover the argument counts the filters take. Only
    // the return value is checked for these calls.
    const std::vector<int> extremes[] = {{hi, lo}, {hi, hi, hi, hi, hi}, {lo, lo, lo, lo, lo}};
    for (int type = 0; type <= 11; ++type)
        for (const std::vector<int>& args : extremes) {
            // The gradient map's first argument is a graph handle, so extreme values there are not
            // graphs at all.
            if (type == FilterGradientMap) continue;
            EXPECT_EQ(Call(0, src, -1, dst, 0, type, RECT{0, 0, 8, 6}, 0, 0, 0, 0, 0, args), 0) << type;
        }
    // The extreme brightness ends at white and black.
    ASSERT_EQ(Call(0, src, -1, dst, 0, FilterHsb, RECT{0, 0, 8, 6}, 0, 0, 0, 0, 0, {0, 0, 0, hi}), 0);
    // INT32_MAX brightness gives the same image as 400, the value the "Hsb bright beyond" case
    // already uses. INT32_MIN matches -400.
    EXPECT_EQ(Describe(Read(dst), Quantise(KyTest::RefHsb(source, 0, 0, 0, 400))), "");
    ASSERT_EQ(Call(0, src, -1, dst, 0, FilterHsb, RECT{0, 0, 8, 6}, 0, 0, 0, 0, 0, {0, 0, 0, lo}), 0);
    EXPECT_EQ(Describe(Read(dst), Quantise(KyTest::RefHsb(source, 0, 0, 0, -400))), "");
}

TEST_P(Filters, DownScaleFactorsAndRatiosAreMapped)
{
    const Img source = Quantise(RandomImg(16, 16, 51));
    const int src = MakeGraph(source);
    const struct {
        int arg, factor;
    } factors[] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {100, 8}};
    for (const auto& f : factors) {
        SCOPED_TRACE(f.arg);
        const int dst = MakeGraph(Guarded(16, 16));
        Img want = Read(dst);
        ASSERT_EQ(Call(0, src, -1, dst, 0, FilterDownScale, RECT{0, 0, 16, 16}, 0, 0, 0, 0, 0, {f.arg}), 0);
        Place(&want, Quantise(KyTest::RefDownScale(source, f.factor)), 0, 0);
        EXPECT_EQ(Describe(Read(dst), want), "");
        DeleteGraph(dst);
    }
    // Ratios outside 0..255 are held to the ends.
    const int blend = MakeGraph(RandomImg(16, 16, 52));
    // Each out-of-range ratio is run on one graph and its end value on another. The two results
    // must be identical.
    for (auto [given, used] : {std::pair{-5, 0}, std::pair{300, 255}}) {
        const int a = MakeGraph(Guarded(16, 16)), b = MakeGraph(Guarded(16, 16));
        ASSERT_EQ(Call(1, src, blend, a, given, BlendScreen, RECT{0, 0, 16, 16}, 0, 0, 1, 0, 0), 0);
        ASSERT_EQ(Call(1, src, blend, b, used, BlendScreen, RECT{0, 0, 16, 16}, 0, 0, 1, 0, 0), 0);
        EXPECT_EQ(Describe(Read(a), Read(b)), "") << given;
    }
}

TEST_P(Filters, InPlaceDownScaleClearsItsArea)
{
    // A 40 x 36 graph is both source and destination, so reading and writing overlap.
    const Img source = Quantise(RandomImg(40, 36, 61));
    const int graph = MakeGraph(source);
    // A 32 x 32 area at (4, 2), halved into (6, 3).
    ASSERT_EQ(Call(0, graph, -1, graph, 0, FilterDownScale, RECT{4, 2, 36, 34}, 0, 0, 0, 6, 3, {2}), 0);
    Img want = source;
    // The source area is expected to be transparent black afterwards. The halved result is placed
    // after it and overwrites the part of the cleared area it covers.
    Place(&want, Filled(32, 32, Px{0, 0, 0, 0}), 4, 2);
    // The 16 x 16 result at (6, 3) lies inside the cleared 32 x 32 area at (4, 2). Its expected
    // pixels come from the untouched copy in `source`, so the reference reads the area's pixels as
    // they were before the call.
    Place(&want, Quantise(KyTest::RefDownScale(Inside(source, 4, 2, 32, 32), 2)), 6, 3);
    EXPECT_EQ(Describe(Read(graph), want), "");
}

TEST_P(Filters, WholeGraphInPlaceBlurs)
{
    const Img source = Quantise(RandomImg(9, 7, 71));
    const int graph = MakeGraph(source);
    // This call takes the graph, the filter type and the filter arguments, and filters the whole
    // graph in place. It returns 0 on success and -1 for the invalid handle below.
    ASSERT_EQ(FilterWholeGraphInPlace(graph, FilterGauss, 8, 150), 0);
    EXPECT_EQ(Describe(Read(graph), Quantise(KyTest::RefGauss(source, 8, 150))), "");
    EXPECT_EQ(FilterWholeGraphInPlace(-1, FilterGauss, 8, 150), -1);
}

// With programmable shaders the operations hand their normalised values to
// the back end, which on the software renderer draws nothing.
TEST_P(Filters, ShaderPathHandsOver)
{
    const int src = MakeGraph(RandomImg(8, 6, 81));
    const int dst = MakeGraph(Guarded(8, 6));
    const Img before = Read(dst);
    GraphicsState.programmableShaders = 1;
    // Emptying the cache first means the ramp checked below is built by this test's level call.
    FilterShaderCacheReset();
    for (int type = 0; type <= 11; ++type) {
        // TwoColor gets five arguments, the gradient map gets a real graph (the source itself),
        // and every other type shares one five-value vector.
        const std::vector<int> args = type == FilterTwoColor      ? std::vector<int>{1, 2, 3, 4, 5}
                                      : type == FilterGradientMap ? std::vector<int>{src, 0}
                                                                  : std::vector<int>{2, 100, 1, 0, 255};
        EXPECT_EQ(Call(0, src, -1, dst, 0, type, RECT{0, 0, 8, 6}, 0, 0, 0, 0, 0, args), 0) << type;
    }
    EXPECT_EQ(Call(1, src, src, dst, 255, BlendNormal, RECT{0, 0, 8, 6}, 0, 0, 0, 0, 0), 0);
    // None of these calls may change the destination on the software renderer.
    EXPECT_EQ(Describe(Read(dst), before), "");

    // The level filter keeps its gamma ramp in a 256 x 1 graph.
    ASSERT_EQ(Call(0, src, -1, dst, 0, FilterLevel, RECT{0, 0, 8, 6}, 0, 0, 0, 0, 0, {0, 255, 50, 0, 255}), 0);
    // The level call stores the handle of its ramp graph in the cache. A handle of -1 would mean
    // no ramp was made.
    const int ramp = FilterShaderCache.levelRamp;
    ASSERT_GE(ramp, 0);
    const Img rampImg = Read(ramp);
    ASSERT_EQ(rampImg.w, 256);
    // Gamma argument 50 gives 0.5 here, while 100 is the identity in the "Level identity" case.
    EXPECT_FLOAT_EQ(FilterShaderCache.levelRampGamma, 0.5f);
    Img expected(256, 1);
    for (int i = 0; i < 256; ++i) {
        const int v = LevelRampValue(i, 0.5f);
        expected.at(i, 0) = Px{v, v, v, 255};
    }
    // 64 / 255 is about 0.251. Squared that is about 0.063, and 0.063 x 255 is about 16.06, so the
    // value is 16.
    EXPECT_EQ(LevelRampValue(64, 0.5f), 16);  // (64 / 255)^2 x 255
    // The ramp graph is a 32-bit graph whatever the screen.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(rampImg.at(i, 0).g, expected.at(i, 0).g) << i;
    HandleDestroy(ramp);
    // Destroying the ramp handle also empties the cache slot that held it.
    EXPECT_EQ(FilterShaderCache.levelRamp, -1);
    GraphicsState.programmableShaders = 0;
}

// Every work image is released, whether the operation ran, failed or wrote
// nothing.
TEST_P(Filters, WorkImagesAreReleased)
{
    const int src = MakeGraph(RandomImg(9, 7, 91)), blend = MakeGraph(RandomImg(9, 7, 92));
    const int small = MakeGraph(RandomImg(2, 2, 93)), dst = MakeGraph(Guarded(9, 7));
    const uint32_t c = MakeScreenColor(1, 2, 3);
    // The baseline is taken after all the test graphs exist, before any operation runs.
    KyTest::TrackedBaseline baseline;
    // One argument vector per filter type 0 to 11, indexed by type. Index 9 is the gradient map,
    // using the small graph.
    const std::vector<int> args[] = {{0, 0},
                                     {17, 300},
                                     {2},
                                     {5, 10, 1, static_cast<int>(c), 3},
                                     {10, 20},
                                     {0, 30, 40, 50},
                                     {},
                                     {1, 200, 70, 3, 250},
                                     {100, static_cast<int>(c), 1, static_cast<int>(c), 2},
                                     {small, 1},
                                     {},
                                     {}};
    for (int type = 0; type <= 11; ++type)
        EXPECT_EQ(Call(0, src, -1, dst, 0, type, RECT{0, 0, 9, 7}, 0, 0, 0, 0, 0, args[type]), 0) << type;
    for (int type = 0; type <= 17; ++type)
        EXPECT_EQ(Call(1, src, blend, dst, 128, type, RECT{0, 0, 9, 7}, 0, 0, 1, 0, 0, {1, 2, 3, 4}), 0) << type;
    // The remaining calls cover a bad gradient graph, an empty down-scale, a refused blend and an
    // in-place down-scale.
    EXPECT_EQ(Call(0, src, -1, dst, 0, FilterGradientMap, RECT{0, 0, 9, 7}, 0, 0, 0, 0, 0, {-1, 0}), 0);
    EXPECT_EQ(Call(0, src, -1, dst, 0, FilterDownScale, RECT{0, 0, 9, 7}, 0, 0, 0, 0, 0, {8}), 0);
    EXPECT_EQ(Call(1, src, small, dst, 128, BlendAdd, RECT{0, 0, 9, 7}, 0, 0, 1, 0, 0), -1);
    EXPECT_EQ(Call(0, src, -1, src, 0, FilterDownScale, RECT{0, 0, 9, 7}, 0, 0, 0, 1, 1, {2}), 0);
}

// Names the two runs Bits16 and Bits32 after the parameter.
INSTANTIATE_TEST_SUITE_P(Formats, Filters, testing::Values(16, 32),
                         [](const testing::TestParamInfo<int>& info) { return "Bits" + std::to_string(info.param); });

TEST(FilterShaderCache, ResetEmptiesEverySlot)
{
    // Fills one shader slot and the ramp slot so the reset has something to empty.
    FilterShaderCache.shaders[3] = 12;
    FilterShaderCache.levelRamp = 5;
    EXPECT_EQ(FilterShaderCacheReset(), 0);
    // Every shader slot must read -1 after the reset, not just the one set above.
    for (int32_t slot : FilterShaderCache.shaders) ASSERT_EQ(slot, -1);
    EXPECT_EQ(FilterShaderCache.levelRamp, -1);
}

}  // namespace
