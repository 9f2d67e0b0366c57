#pragma once
// The graph filters drawn by a hardware back end against the same filters on
// the CPU: twin destinations, one filled through the shaders and one with
// the programmable-shader flag cleared, compared within one step per
// channel; and the table of cases that reaches every filter's and blend's
// shaders.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "graphics/KyGraph.h"

namespace KyTest {

class FilterCompareTest : public FilterGraphTest {
protected:
    // A draw-target Graph holding img.
    int MakeTarget(const Img& img)
    {
        GraphCreateSettings settings;
        InitTextureCreateSettings(&settings, 32, 1);
        const int graph = CreateBlankGraph(&settings, img.w, img.h, 0, 0, 0, 0, nullptr);
        if (graph > 0) Write(graph, img);
        return graph;
    }

    // Runs the call once through the shaders and once on the CPU (into
    // twin destinations made by make) and compares the two destinations.
    template <class Make, class Run>
    void ExpectAlike(const std::string& what, Make&& make, Run&& run)
    {
        const int gpu = make(), cpu = make();
        ASSERT_GT(gpu, 0) << what;
        ASSERT_GT(cpu, 0) << what;
        EXPECT_EQ(run(gpu), 0) << what << " (shaders)";
        GraphicsState.programmableShaders = 0;
        EXPECT_EQ(run(cpu), 0) << what << " (CPU)";
        GraphicsState.programmableShaders = 1;
        const Img a = Read(gpu), b = Read(cpu);
        ASSERT_EQ(a.w, b.w) << what;
        int worst = 0, count = 0;
        std::string first;
        for (size_t i = 0; i < a.p.size(); ++i) {
            const Px& p = a.p[i];
            const Px& q = b.p[i];
            const int d =
                std::max({std::abs(p.b - q.b), std::abs(p.g - q.g), std::abs(p.r - q.r), std::abs(p.a - q.a)});
            if (d > 1 && count++ == 0)
                first = " first at (" + std::to_string(i % a.w) + ", " + std::to_string(i / a.w) + "): shaders " +
                        std::to_string(p.b) + "," + std::to_string(p.g) + "," + std::to_string(p.r) + "," +
                        std::to_string(p.a) + " CPU " + std::to_string(q.b) + "," + std::to_string(q.g) + "," +
                        std::to_string(q.r) + "," + std::to_string(q.a);
            worst = std::max(worst, d);
        }
        EXPECT_LE(worst, 1) << what << ": " << count << " pixels differ by more than 1;" << first;
        DeleteGraph(gpu);
        DeleteGraph(cpu);
    }

    // Every case on random images, over the whole source and at an offset.
    void EveryTypeWholeAndAtAnOffset();
    // In place (through work targets and the copy back), into a Graph that
    // is no draw target, and from a source split over several textures.
    void InPlaceIntoAPlainGraphAndFromTiles();
    static constexpr int kW = 40, kH = 30;
};

struct FilterCase {
    const char* name;
    int blend;
    int type;
    std::vector<int> args;
    int ratio = 0;
};

// Every filter with the parameters that pick its shaders, every blend type
// and the channel mix through each of its shader kinds.
inline std::vector<FilterCase> FilterCases(int gradient)
{
    std::vector<FilterCase> cases = {
        {"Mono", 0, FilterMono, {60, -90}},
        {"Gauss 8", 0, FilterGauss, {8, 150}},
        {"Gauss 16", 0, FilterGauss, {12, 400}},
        {"Gauss 32", 0, FilterGauss, {20, 900}},
        {"DownScale 2", 0, FilterDownScale, {2}},
        {"DownScale 4", 0, FilterDownScale, {4}},
        {"DownScale 8", 0, FilterDownScale, {8}},
        {"BrightClip less", 0, FilterBrightClip, {2, 100, 0}},
        {"BrightClip greater", 0, FilterBrightClip, {5, 140, 0}},
        {"BrightClip fill less", 0, FilterBrightClip, {2, 100, 1, 0x336699, 200}},
        {"BrightClip fill greater", 0, FilterBrightClip, {5, 90, 1, 0xFF8000, 77}},
        {"BrightnessScale", 0, FilterBrightnessScale, {40, 200}},
        {"BrightnessScale falling", 0, FilterBrightnessScale, {220, 30}},
        {"Hsb shift", 0, FilterHsb, {0, 70, 90, -40}},
        {"Hsb set", 0, FilterHsb, {1, 200, -60, 50}},
        {"Invert", 0, FilterInvert, {}},
        {"Level", 0, FilterLevel, {30, 220, 160, 20, 240}},
        {"Level narrow", 0, FilterLevel, {100, 101, 50, 0, 255}},
        {"TwoColor", 0, FilterTwoColor, {128, 0x102030, 255, 0xE0D0C0, 90}},
        {"GradientMap", 0, FilterGradientMap, {gradient, 0}},
        {"GradientMap reversed", 0, FilterGradientMap, {gradient, 1}},
        {"PremultipliedAlpha", 0, FilterPremultipliedAlpha, {}},
        {"InterpolatedAlpha", 0, FilterInterpolatedAlpha, {}},
    };
    for (int type = 0; type < 18; ++type)
        if (type != BlendRGBAMix) cases.push_back({"Blend", 1, type, {}, type % 2 ? 255 : 170});
    for (std::vector<int> s : std::vector<std::vector<int>>{{2, 1, 0, 3},
                                                            {4, 5, 6, 7},
                                                            {0, 1, 2, 7},
                                                            {1, 1, 1, 4},
                                                            {4, 5, 6, 3},
                                                            {6, 6, 6, 0},
                                                            {0, 4, 2, 3},
                                                            {7, 7, 7, 7},
                                                            {3, 3, 3, 5},
                                                            {0, 9, 2, 3}})
        cases.push_back({"RGBAMix", 1, BlendRGBAMix, s, 255});
    return cases;
}

inline std::string CaseName(const FilterCase& c)
{
    std::string name = std::string(c.name) + " " + std::to_string(c.type);
    for (int a : c.args) name += " " + std::to_string(a);
    return name;
}

inline void FilterCompareTest::EveryTypeWholeAndAtAnOffset()
{
    const int source = MakeGraph(RandomImg(kW, kH, 7));
    const int blend = MakeGraph(RandomImg(kW, kH, 8));
    const int gradient = MakeGraph(RandomImg(37, 1, 9));
    ASSERT_GT(source, 0);
    ASSERT_GT(blend, 0);
    ASSERT_GT(gradient, 0);
    const Img guard = Filled(kW + 8, kH + 8, kGuard);
    struct Placement {
        const char* name;
        RECT area;
        int bx, by, dx, dy;
    };
    const Placement placements[] = {{"whole", {0, 0, kW, kH}, 0, 0, 0, 0},
                                    {"offset", {3, 2, kW - 5, kH - 3}, 2, 1, 5, 4}};
    for (const FilterCase& c : FilterCases(gradient))
        for (const Placement& at : placements)
            ExpectAlike(
                CaseName(c) + " " + at.name, [&] { return MakeTarget(guard); },
                [&](int destination) {
                    return Call(c.blend, source, blend, destination, c.ratio, c.type, at.area, at.bx, at.by, 1, at.dx,
                                at.dy, c.args);
                });
}

inline void FilterCompareTest::InPlaceIntoAPlainGraphAndFromTiles()
{
    const Img image = RandomImg(kW, kH, 11);
    // In place: the passes go through work targets and the result is copied back.
    ExpectAlike(
        "Gauss in place", [&] { return MakeTarget(image); },
        [](int graph) { return FilterWholeGraphInPlace(graph, FilterGauss, 8, 250); });
    ExpectAlike(
        "Invert in place", [&] { return MakeTarget(image); },
        [](int graph) { return FilterWholeGraphInPlace(graph, FilterInvert); });
    ExpectAlike(
        "DownScale in place", [&] { return MakeTarget(image); },
        [](int graph) { return FilterWholeGraphInPlace(graph, FilterDownScale, 2); });
    // A destination that is no draw target gets the result by a copy.
    const int source = MakeGraph(image);
    ASSERT_GT(source, 0);
    ExpectAlike(
        "Hsb into a plain graph", [&] { return MakeGraph(Filled(kW, kH, kGuard)); },
        [&](int destination) {
            return Call(0, source, -1, destination, 0, FilterHsb, RECT{0, 0, kW, kH}, 0, 0, 0, 0, 0, {0, -50, 30, 10});
        });
    // The pixels a bright clip drops keep what the destination held, also
    // when the pass draws into a work target.
    ExpectAlike(
        "BrightClip in place", [&] { return MakeTarget(image); },
        [](int graph) { return FilterWholeGraphInPlace(graph, FilterBrightClip, 5, 120, 0); });
    ExpectAlike(
        "BrightClip into a plain graph", [&] { return MakeGraph(Filled(kW, kH, kGuard)); },
        [&](int destination) {
            return Call(0, source, -1, destination, 0, FilterBrightClip, RECT{0, 0, kW, kH}, 0, 0, 0, 0, 0,
                        {2, 150, 0});
        });
    // A source split over several textures is first put together in a work
    // target.
    const int deviceLimit = GraphicsState.maxTextureSize;
    GraphicsState.maxTextureSize = 16;
    const int tiled = MakeGraph(image);
    GraphicsState.maxTextureSize = deviceLimit;
    ASSERT_GT(tiled, 0);
    ASSERT_GT(LookupGraphRecord(tiled, nullptr)->tileCount, 1);
    for (int type : {FilterInvert, FilterGauss})
        ExpectAlike(
            "tiled source " + std::to_string(type), [&] { return MakeTarget(Filled(kW, kH, kGuard)); },
            [&](int destination) {
                return Call(0, tiled, -1, destination, 0, type, RECT{0, 0, kW, kH}, 0, 0, 0, 0, 0, {8, 200});
            });
}

}  // namespace KyTest
