// The software paths of the drawing primitives: outlines from line lists,
// thick rings from span tables, and the calls handed to the blitters.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "SoftReference.h"
#include "SoftTestSupport.h"
#include "soft/KySoftRender.h"
#include "soft/KySoftRenderPaths.h"
#include "soft/KySoftShape.h"

using namespace KyLib;
using KySoftTest::GuardedImage;
using KySoftTest::ScopedMemImg;

namespace {

// What a blitter was called with.
struct BlitCall {
    // Names the recorder that made the call; the tests compare it with EXPECT_STREQ against the
    // same literals.
    const char* kind;
    MEMIMG* destination;
    const MEMIMG* source;
    const MEMIMG* blend;
    // Integer arguments in call order. A triangle call stores x, y, u and v for each of its three
    // vertices and then the transparency flag, so the positions sit at indices 0, 1, 4, 5, 8 and 9
    // and the flag is last.
    std::vector<int32_t> ints;
    // Only rotated calls fill this, with the angle first and the scale second.
    std::vector<float> floats;
    // Only the triangle recorder sets this; every other call keeps 0.
    uint32_t color = 0;
};
// Log shared by all four recorders and read by the tests. SetUp empties it, and a test may empty
// it again between phases.
std::vector<BlitCall> Calls;

void RecordPlain(MEMIMG* d, const MEMIMG* s, int32_t x, int32_t y, int32_t t, const MEMIMG* b)
{
    Calls.push_back({"plain", d, s, b, {x, y, t}, {}});
}
// The rectangle is stored edge by edge as left, top, right and bottom, followed by the
// transparency flag.
void RecordScaled(MEMIMG* d, const MEMIMG* s, const RECT* r, int32_t t, const MEMIMG* b)
{
    Calls.push_back({"scaled", d, s, b, {r->left, r->top, r->right, r->bottom, t}, {}});
}
void RecordRotated(MEMIMG* d, const MEMIMG* s, int32_t x, int32_t y, float angle, float scale, int32_t t, int32_t m,
                   const MEMIMG* b)
{
    Calls.push_back({"rotated", d, s, b, {x, y, t, m}, {angle, scale}});
}
// The vertex fields are flattened so that one vector comparison checks all three points and their
// texture coordinates.
void RecordTriangle(MEMIMG* d, const MEMIMG* s, const SoftVertex* v, int32_t t, const MEMIMG* b, uint32_t color)
{
    BlitCall c{"triangle", d, s, b, {}, {}, color};
    for (int i = 0; i < 3; ++i) c.ints.insert(c.ints.end(), {v[i].x, v[i].y, v[i].u, v[i].v});
    c.ints.push_back(t);
    Calls.push_back(c);
}

// Replaces the blitter table with the recorders and points the draw target at a guarded 40x30
// image. It makes the draw area and the clip the whole image, and TearDown puts back every global
// it touched.
class SoftPaths : public testing::Test {
protected:
    static constexpr int kW = 40, kH = 30;
    static void SetUpTestSuite() { SoftRenderTablesBuild(); }
    void SetUp() override
    {
        // The render state and the blitter table are both globals, so they are saved here and
        // restored in TearDown to leave other suites unaffected.
        savedState_ = SoftRenderState;
        savedBlitters_ = SoftPathBlitters;
        SoftPathBlitters = {RecordPlain, RecordScaled, RecordRotated, RecordTriangle};
        Calls.clear();
        SoftDrawTarget = target_.get();
        SoftBlendImage = nullptr;
        SetArea(RECT{0, 0, kW, kH});
        MemImgFillRect(target_.get(), nullptr, 0);
        // Add mode with a colour of 1 in blue counts the blends of a pixel.
        SoftRenderBlendSet(kSoftBlendAdd, 255);
        SoftRenderBrightSet(0xFFFFFF);
    }
    void TearDown() override
    {
        // A damaged guard means some path wrote outside the 40x30 image.
        EXPECT_TRUE(target_.Intact());
        SoftState() = savedState_;
        SoftPathBlitters = savedBlitters_;
        SoftDrawTarget = nullptr;
        SoftBlendImage = nullptr;
        DrawArea = RECT{};
        // Frees the span table that the thick-ring paths grow, so the next test starts without one
        // and its size checks see only its own growth.
        SoftSpanBufferRelease();
    }
    static SoftRenderStateRecord& SoftState() { return SoftRenderState; }
    static void SetArea(RECT area)
    {
        DrawArea = area;
        SoftRenderClipRectSet(&area);
    }
    // Pixel -> blend count.
    std::map<std::pair<int, int>, uint32_t> Counts()
    {
        // Only nonzero pixels are entered, so an empty map means nothing was drawn. With add mode
        // and colour 1, a value of 2 means the pixel was blended twice.
        std::map<std::pair<int, int>, uint32_t> out;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (uint32_t v = KySoftTest::ReadPixel(target_.view(), x, y)) out[{x, y}] = v;
        return out;
    }
    void Clear() { MemImgFillRect(target_.get(), nullptr, 0); }

    GuardedImage target_{kW, kH, 1};
    SoftRenderStateRecord savedState_;
    SoftPathBlitterTable savedBlitters_;
};

using CountMap = std::map<std::pair<int, int>, uint32_t>;

TEST_F(SoftPaths, BoxOutlineDrawsEachBorderPixelOnce)
{
    // Right and bottom are exclusive. The 1x1 box draws nothing, while 10..13 by 10..12 covers
    // columns 10 to 12 and rows 10 and 11; all six are border pixels, and each is blended once,
    // corners included.
    EXPECT_EQ(SoftPathBoxOutline(10, 10, 11, 11, 1), 0);
    EXPECT_TRUE(Counts().empty());
    EXPECT_EQ(SoftPathBoxOutline(10, 10, 13, 12, 1), 0);
    EXPECT_EQ(Counts(),
              (CountMap{{{10, 10}, 1}, {{11, 10}, 1}, {{12, 10}, 1}, {{12, 11}, 1}, {{11, 11}, 1}, {{10, 11}, 1}}));
    Clear();
    SoftPathBoxOutline(2, 3, 9, 8, 1);
    const CountMap border = Counts();
    // The box covers columns 2 to 8 and rows 3 to 7. The top and bottom rows give 7 pixels each
    // and the two sides add 3 each between them, 20 in all.
    EXPECT_EQ(border.size(), 2u * 7 + 2u * 3);
    for (const auto& [pt, n] : border) {
        EXPECT_EQ(n, 1u);
        EXPECT_TRUE(pt.first == 2 || pt.first == 8 || pt.second == 3 || pt.second == 7);
    }
}

TEST_F(SoftPaths, BoxOutlineWithEdgesAtIntMinDrawsOnlyItsVisibleBorders)
{
    // With the far edges at INT32_MIN, only the near top row and left column may reach the image;
    // any other drawn pixel fails here.
    EXPECT_EQ(SoftPathBoxOutline(5, 6, INT32_MIN, INT32_MIN, 1), 0);
    for (const auto& [pt, n] : Counts()) EXPECT_TRUE(pt.first == 5 || pt.second == 6) << pt.first << "," << pt.second;
    Clear();
    EXPECT_EQ(SoftPathBoxOutline(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 1), 0);
    EXPECT_TRUE(Counts().empty());
}

TEST_F(SoftPaths, OutlinesOfTrianglesAndQuadsAreLineLists)
{
    // Each edge runs from one point to the next and leaves out its end.
    EXPECT_EQ(SoftPathTriangle(2, 2, 12, 2, 2, 9, 1, 0), 0);
    const CountMap tri = Counts();
    Clear();
    // The reference outline is three single lines. Each edge starts where the previous one ended
    // and drops its own end, so every corner is drawn exactly once.
    SoftShapeLine(target_.get(), 2, 2, 12, 2, 1);
    SoftShapeLine(target_.get(), 12, 2, 2, 9, 1);
    SoftShapeLine(target_.get(), 2, 9, 2, 2, 1);
    EXPECT_EQ(Counts(), tri);
    EXPECT_TRUE(tri.count({2, 2}) && tri.count({12, 2}) && tri.count({2, 9}));
    Clear();
    EXPECT_EQ(SoftPathTriangle(2, 2, 12, 2, 2, 9, 1, 2), 0);  // any flag but 1 draws the outline
    EXPECT_EQ(Counts(), tri);
    // A rectangle given as a quadrilateral is the box outline, each pixel once.
    Clear();
    // With right and bottom exclusive, the box 3..21 by 3..16 covers columns 3 to 20 and rows 3 to
    // 15, the pixels the quad's corners span.
    EXPECT_EQ(SoftPathQuad(3, 3, 20, 3, 20, 15, 3, 15, 1, 2), 0);
    const CountMap quad = Counts();
    for (const auto& [pt, n] : quad) EXPECT_EQ(n, 1u);
    Clear();
    SoftPathBoxOutline(3, 3, 21, 16, 1);
    EXPECT_EQ(Counts(), quad);
    EXPECT_TRUE(Calls.empty());
}

TEST_F(SoftPaths, FilledTrianglesAndQuadsGoToTheTriangleBlitter)
{
    MEMIMG blend{};
    // The blend image is only forwarded; a 2x2 one still reaches the triangle blitter here.
    ASSERT_EQ(MemImgCreate(&blend, 2, 2, 0, 2, 0, 0), 0);
    SoftBlendImage = &blend;
    EXPECT_EQ(SoftPathTriangle(1, 2, 3, 4, 5, 6, 0xABCDEF, 1), 0);
    EXPECT_EQ(SoftPathQuad(1, 2, 3, 4, 5, 6, 7, 8, 0x123, 1), 0);
    // One call for the triangle and two for the quadrilateral.
    ASSERT_EQ(Calls.size(), 3u);
    for (const BlitCall& c : Calls) {
        EXPECT_STREQ(c.kind, "triangle");
        EXPECT_EQ(c.destination, target_.get());
        EXPECT_EQ(c.source, nullptr);
        EXPECT_EQ(c.blend, &blend);
        EXPECT_EQ(c.ints.back(), 0);  // no transparent test
    }
    auto points = [](const BlitCall& c) {
        return std::vector<int32_t>{c.ints[0], c.ints[1], c.ints[4], c.ints[5], c.ints[8], c.ints[9]};
    };
    EXPECT_EQ(points(Calls[0]), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Calls[0].color, 0xABCDEFu);
    // The quadrilateral's two triangles share the diagonal from point 2 to 4.
    EXPECT_EQ(points(Calls[1]), (std::vector<int32_t>{1, 2, 3, 4, 7, 8}));
    EXPECT_EQ(points(Calls[2]), (std::vector<int32_t>{5, 6, 7, 8, 3, 4}));
    EXPECT_EQ(Calls[2].color, 0x123u);
    EXPECT_TRUE(Counts().empty());
    MemImgRelease(&blend);
}

TEST_F(SoftPaths, GraphsGoToTheImageBlitters)
{
    // smallBlend is one column narrower than the 6x4 graph.
    ScopedMemImg image, blend, smallBlend;
    ASSERT_EQ(MemImgCreate(image.get(), 6, 4, 0, 1, 0, 0), 0);
    ASSERT_EQ(MemImgCreate(blend.get(), 6, 5, 0, 2, 0, 0), 0);
    ASSERT_EQ(MemImgCreate(smallBlend.get(), 5, 5, 0, 2, 0, 0), 0);
    const SoftGraph graph{image.get(), 6, 4};
    SoftBlendImage = blend.get();
    EXPECT_EQ(SoftPathGraph(3, -2, &graph, 1), 0);
    // The rectangle is passed on as given, even with right below left.
    EXPECT_EQ(SoftPathGraphStretched(9, 8, 1, 2, &graph, 0), 0);
    EXPECT_EQ(SoftPathGraphFourPoints(0, 0, 6, 0, 0, 4, 6, 4, &graph, 1), 0);
    // Float corners are truncated toward zero: -0.5 becomes 0, 2.9 becomes 2, 7.99 becomes 7 and
    // -1.5 becomes -1, as Calls[4] shows.
    EXPECT_EQ(SoftPathGraphFourPointsF(-0.5f, 2.9f, 7.99f, -1.5f, 0, 4, 6, 4, &graph, 0), 0);
    // The position is truncated too, 10.9 to 10 and -3.7 to -3. The recorded floats show the third
    // argument reaching the blitter as the scale and the fourth as the angle.
    EXPECT_EQ(SoftPathGraphRotated(10.9f, -3.7f, 2.0, 0.5, &graph, 1, 1), 0);
    ASSERT_EQ(Calls.size(), 7u);
    for (const BlitCall& c : Calls) {
        EXPECT_EQ(c.destination, target_.get());
        EXPECT_EQ(c.source, image.get());
        EXPECT_EQ(c.blend, blend.get());
    }
    EXPECT_STREQ(Calls[0].kind, "plain");
    EXPECT_EQ(Calls[0].ints, (std::vector<int32_t>{3, -2, 1}));
    EXPECT_STREQ(Calls[1].kind, "scaled");
    EXPECT_EQ(Calls[1].ints, (std::vector<int32_t>{9, 8, 1, 2, 0}));
    // Points 1..4 carry the corners (0, 0), (w, 0), (0, h), (w, h): triangles
    // 1-2-3 and 2-3-4, so the top-left texel goes to point 1 and the
    // bottom-right one to point 4.
    EXPECT_EQ(Calls[2].ints, (std::vector<int32_t>{0, 0, 0, 0, 6, 0, 6, 0, 0, 4, 0, 4, 1}));
    // This is the second triangle of the integer quad: points 2, 3 and 4 with their texture
    // corners.
    EXPECT_EQ(Calls[3].ints, (std::vector<int32_t>{6, 0, 6, 0, 0, 4, 0, 4, 6, 4, 6, 4, 1}));
    EXPECT_EQ(Calls[4].ints, (std::vector<int32_t>{0, 2, 0, 0, 7, -1, 6, 0, 0, 4, 0, 4, 0}));
    EXPECT_STREQ(Calls[6].kind, "rotated");
    EXPECT_EQ(Calls[6].ints, (std::vector<int32_t>{10, -3, 1, 1}));
    EXPECT_EQ(Calls[6].floats, (std::vector<float>{0.5f, 2.0f}));
    // A blend image smaller than the graph, or no target, draws nothing.
    Calls.clear();
    // smallBlend is 5 wide against the graph's 6, so neither the plain path nor the rotated path
    // draws.
    SoftBlendImage = smallBlend.get();
    SoftPathGraph(0, 0, &graph, 0);
    SoftPathGraphRotated(0, 0, 1, 0, &graph, 0, 0);
    SoftBlendImage = nullptr;
    // With no target, the stretched path does nothing either.
    SoftDrawTarget = nullptr;
    SoftPathGraphStretched(0, 0, 4, 4, &graph, 0);
    EXPECT_TRUE(Calls.empty());
    SoftDrawTarget = target_.get();
    SoftPathGraph(0, 0, &graph, 0);
    EXPECT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].blend, nullptr);
}

TEST_F(SoftPaths, ShapePathsDrawIntoTheTarget)
{
    // Copy mode makes each pixel the last colour written, so the two images can be compared pixel
    // for pixel.
    SoftRenderBlendSet(kSoftBlendCopy, 0);
    GuardedImage direct(kW, kH, 1);
    MemImgFillRect(direct.get(), nullptr, 0);
    // The path gets a rectangle with reversed corners, and SoftShapeBoxFill below gets the same
    // four values as a RECT.
    SoftPathBoxFill(30, 20, 25, 10, 0x00112233);
    SoftShapeBoxFill(direct.get(), nullptr, 0);
    const RECT box{30, 20, 25, 10};
    SoftShapeBoxFill(direct.get(), &box, 0x00112233);
    SoftPathLine(0, 0, 39, 29, 0x00445566);
    SoftShapeLine(direct.get(), 0, 0, 39, 29, 0x00445566);
    SoftPathCircle(10, 10, 6, 0x00778899, 1);
    SoftShapeCircle(direct.get(), 10, 10, 6, 0x00778899, 1);
    SoftPathEllipse(28, 8, 9, 4, 0x00AABBCC, 0);
    SoftShapeEllipse(direct.get(), 28, 8, 9, 4, 0x00AABBCC, 0);
    // Each path call must draw into SoftDrawTarget exactly what the matching shape call draws into
    // the image it is given.
    EXPECT_EQ(target_.Pixels(), direct.Pixels());
    // Without a target nothing is drawn.
    SoftDrawTarget = nullptr;
    // With no target, the paths still return 0 and leave the image as it was.
    EXPECT_EQ(SoftPathBoxFill(0, 0, 40, 30, 1), 0);
    EXPECT_EQ(SoftPathCircleThick(5, 5, 3, 1, 3), 0);
    SoftDrawTarget = target_.get();
    EXPECT_EQ(target_.Pixels(), direct.Pixels());
}

// Row extents of a reference circle outline: the outer extent and, for the
// hole, the rightmost point left of the centre and the leftmost right of it.
struct RowSpan {
    // The sentinels mean no point has been seen yet. A hole side left at its sentinel means the
    // inner outline has no point on that side of the row.
    int64_t left = INT64_MAX, right = INT64_MIN, holeLeft = INT64_MIN, holeRight = INT64_MAX;
};
// Builds, for each row, the span of the outer outline and the gap that the inner outline leaves
// around the centre.
std::map<int64_t, RowSpan> Rings(const KySoftTest::PointCounts& outer, const KySoftTest::PointCounts& inner)
{
    std::map<int64_t, RowSpan> rows;
    for (const auto& [pt, n] : outer) {
        RowSpan& r = rows[pt.second];
        r.left = std::min(r.left, pt.first);
        r.right = std::max(r.right, pt.first);
    }
    for (const auto& [pt, n] : inner) {
        RowSpan& r = rows[pt.second];
        // A point at x = 0 sets both hole sides, so such a row has no gap.
        if (pt.first <= 0) r.holeLeft = std::max(r.holeLeft, pt.first);
        if (pt.first >= 0) r.holeRight = std::min(r.holeRight, pt.first);
    }
    return rows;
}

TEST_F(SoftPaths, ThickRingsDrawEachPixelOnce)
{
    struct Case {
        bool ellipse;
        int rx, ry, t;
    };
    for (const Case c : {Case{false, 10, 10, 1}, Case{false, 9, 9, 4}, Case{false, 6, 6, 5}, Case{false, 2, 2, 8},
                         Case{true, 12, 7, 3}, Case{true, 5, 11, 4}, Case{true, 3, 2, 9}}) {
        SCOPED_TRACE(testing::Message() << (c.ellipse ? "ellipse " : "circle ") << c.rx << "x" << c.ry << " t " << c.t);
        Clear();
        const int cx = 19, cy = 14;
        // For t = 4 this gives ro = 2 and ri = -1, so radii r - 1 to r + 2. For t = 5 it gives ro
        // = 2 and ri = -2. For t = 1 both are 0, so the inner and outer outlines coincide.
        const int ro = c.t / 2, ri = -c.t / 2 + (c.t % 2 == 0 ? 1 : 0);
        KySoftTest::PointCounts outer, inner;
        if (c.ellipse) {
            EXPECT_EQ(SoftPathEllipseThick(cx, cy, c.rx, c.ry, 1, c.t), 0);
            outer = KySoftTest::RefEllipseOutline(c.rx + ro, c.ry + ro);
            // Without a positive inner radius there is no hole. The circle of radius 2 with t = 8
            // has ri = -3, so it becomes a filled disc of radius 6.
            if (c.rx + ri > 0 && c.ry + ri > 0) inner = KySoftTest::RefEllipseOutline(c.rx + ri, c.ry + ri);
        } else {
            EXPECT_EQ(SoftPathCircleThick(cx, cy, c.rx, 1, c.t), 0);
            outer = KySoftTest::RefCircleOutline(c.rx + ro);
            if (c.rx + ri >= 0) inner = KySoftTest::RefCircleOutline(c.rx + ri);
        }
        CountMap expected;
        for (const auto& [row, s] : Rings(outer, inner)) {
            for (int64_t x = s.left; x <= s.right; ++x) {
                // Only x strictly between the two hole sides is empty, so the inner outline's own
                // pixels belong to the ring.
                const bool hole = s.holeLeft != INT64_MIN && s.holeRight != INT64_MAX && s.holeLeft < s.holeRight &&
                                  x > s.holeLeft && x < s.holeRight;
                // Every ring pixel must be blended exactly once; overlapping spans would show up
                // as 2.
                if (!hole) expected[{int(cx + x), int(cy + row)}] = 1;
            }
        }
        EXPECT_EQ(Counts(), expected);
    }
    // Thickness 1 reproduces the one-pixel outline.
    Clear();
    SoftPathCircleThick(19, 14, 10, 1, 1);
    const CountMap ring = Counts();
    Clear();
    // The ring was drawn in add mode, so equality means it blends each pixel of the one-pixel
    // outline once and touches no other.
    SoftRenderBlendSet(kSoftBlendCopy, 0);
    SoftPathCircle(19, 14, 10, 1, 0);
    EXPECT_EQ(Counts(), ring);
}

TEST_F(SoftPaths, SpanTableGrowsToTheDrawAreaAndKeepsColumnsInRange)
{
    SetArea(RECT{0, 0, kW, kH});
    SoftPathCircleThick(19, 14, 5, 1, 3);
    // The table takes ten bytes per row up to the draw area's bottom, so 30 rows need 300.
    EXPECT_EQ(SoftSpanBuffer.size, size_t{kH} * 10);
    // A draw area with bottom 480 needs 4800 bytes.
    ScopedMemImg screen;
    ASSERT_EQ(MemImgCreate(screen.get(), 640, 480, 0, 1, 0, 0), 0);
    SoftDrawTarget = screen.get();
    SetArea(RECT{0, 0, 640, 480});
    EXPECT_EQ(SoftPathEllipseThick(300, 200, 40, 30, 1, 4), 0);
    EXPECT_EQ(SoftSpanBuffer.size, 4800u);
    // Growing past what the allocator gives fails, and the old table stays.
    void* old = SoftSpanBuffer.block;
    // Ten bytes for each of INT32_MAX rows cannot be allocated. The call fails with -1 and keeps
    // the old block and size.
    DrawArea.bottom = INT32_MAX;
    EXPECT_EQ(SoftPathCircleThick(300, 200, 40, 1, 4), -1);
    EXPECT_EQ(SoftSpanBuffer.block, old);
    EXPECT_EQ(SoftSpanBuffer.size, 4800u);
    SetArea(RECT{0, 0, 640, 480});
    EXPECT_EQ(SoftPathCircleThick(300, 200, 40, 1, 4), 0);

    // A ring whose centre lies far beyond int16 columns: only its near arc
    // crosses the target, where it belongs.
    SoftDrawTarget = target_.get();
    SetArea(RECT{0, 0, kW, kH});
    Clear();
    // The circle's left edge lies at 40020 - 40000 = 20 and the ellipse's right edge at -70000 +
    // 70010 = 10. The checks below allow a few columns around each.
    SoftPathCircleThick(40020, 14, 40000, 1, 3);
    SoftPathEllipseThick(-70000, 14, 70010, 140000, 1, 3);
    const CountMap arc = Counts();
    ASSERT_FALSE(arc.empty());
    for (const auto& [pt, n] : arc) {
        EXPECT_EQ(n, 1u);
        EXPECT_TRUE((pt.first >= 17 && pt.first <= 23) || (pt.first >= 8 && pt.first <= 12)) << pt.first;
    }
    // At these radii the arc is near vertical, so every row of the image holds a circle pixel in
    // columns 19 to 21.
    for (int y = 0; y < kH; ++y) EXPECT_TRUE(arc.count({20, y}) || arc.count({19, y}) || arc.count({21, y})) << y;
}

}  // namespace
