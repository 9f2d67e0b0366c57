// 2D drawing on Direct3D 11 over the recording double, started by the
// graphics core: the vertex batch's boundaries and packed colours, the draw
// state's blend rows and alpha tests, and the vertices of shapes and images.
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

#include "D3D11TestSupport.h"
#include "GraphicsTestSupport.h"
#include "base/KyProcess.h"
#include "d3d11/KyD3D11ConstantBuffer.h"
#include "d3d11/KyD3D11DrawState.h"
#include "d3d11/KyD3D11Textures.h"
#include "d3d11draw/KyD3D11Backend.h"
#include "d3d11draw/KyD3D11Draw.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphicsDraw.h"

namespace KyTest {
namespace {

using namespace KyLib;

// Starts the core at 32 bits, and asserts that it really runs on Direct3D 11 and did not fall back
// to software.
class D3D11Draw : public D3D11EngineTest {
protected:
    void SetUp() override
    {
        D3D11EngineTest::SetUp();
        ASSERT_EQ(Start(32), 0);
        ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D11);
    }
    void TearDown() override
    {
        // An end request left set by a test is cleared before the engine fixture shuts down.
        EndRequestFlagClear();
        D3D11EngineTest::TearDown();
    }
    // Sends what is pending and forgets the calls so far.
    static void Mark()
    {
        // The flush sends the pending draws and clearing the record removes their calls, so a
        // later Draws() shows only what comes after Mark.
        FlushPendingDraws();
        KyPlatform::D3D11DoubleCalls().clear();
    }
    static std::vector<std::string> Draws()
    {
        std::vector<std::string> draws;
        for (const std::string& call : KyPlatform::D3D11DoubleCalls())
            if (call.rfind("ID3D11DeviceContext::Draw", 0) == 0) draws.push_back(call.substr(21));
        return draws;
    }
    template <class V>
    static const V* Pending()
    {
        // Staging holds the vertices not yet sent; V must match the vertex layout of the pending
        // draw type.
        return reinterpret_cast<const V*>(D3D11VertexBatch.Staging);
    }
    static GraphRecord* Record(int graph) { return LookupGraphRecord(graph, nullptr); }
};

using Strings = std::vector<std::string>;

TEST_F(D3D11Draw, BatchBreaksAtCapacityTopologyAndStateOnly)
{
    // A 4 x 4 grey graph. Its first draw and the Mark after it keep any first-use calls out of the
    // draws counted below.
    const int graph = MakeGraph(4, 4, [](int, int) { return 0x808080; });
    ASSERT_GT(graph, 0);
    DrawGraphAt(0, 0, graph, 0);
    Mark();
    // Type 1 holds 2340 vertices, but a batch never fills up: 389 quads, then 1.
    for (int i = 0; i < 390; ++i) DrawGraphAt(i % 600, 0, graph, 0);
    // Each quad is 6 vertices. 389 quads make 2334, and the 390th would reach the full 2340, so
    // the batch is sent before it and only its 6 vertices stay pending.
    EXPECT_EQ(Draws(), (Strings{"Draw(2334,0)"}));
    FlushPendingDraws();
    EXPECT_EQ(Draws(), (Strings{"Draw(2334,0)", "Draw(6,0)"}));

    // Two filled rectangles share a batch; a line needs another topology.
    Mark();
    DrawFilledRect(0, 0, 10, 10, 0xFFFFFF);
    DrawFilledRect(20, 0, 30, 10, 0xFFFFFF);
    EXPECT_TRUE(Draws().empty());
    DrawLineSegment(0, 0, 50, 50, 0xFFFFFF, 1);
    // The two rectangles, 12 triangle-list vertices, are sent when the line needs a line topology;
    // the line's own 2 vertices stay pending.
    EXPECT_EQ(Draws(), (Strings{"Draw(12,0)"}));
    // Another blend mode sends the line before the next draw is prepared.
    SetBlend(1, 128);
    EXPECT_EQ(Draws(), (Strings{"Draw(12,0)"}));
    DrawLineSegment(0, 0, 50, 50, 0xFFFFFF, 1);
    EXPECT_EQ(Draws(), (Strings{"Draw(12,0)", "Draw(2,0)"}));
    SetBlend(0, 255);

    // An empty flush draws nothing; the skip flag and the end request drop
    // what is pending.
    Mark();
    // A flush with nothing pending returns 0 and makes no draw call.
    EXPECT_EQ(Graphics_D3D11_VertexBatch_Flush(0), 0);
    DrawFilledRect(0, 0, 10, 10, 0xFFFFFF);
    D3D11VertexBatch.skipFlag = 1;
    EXPECT_EQ(Graphics_D3D11_VertexBatch_Flush(0), 0);
    D3D11VertexBatch.skipFlag = 0;
    EXPECT_EQ(D3D11VertexBatch.pendingCount, 0);
    DrawFilledRect(0, 0, 10, 10, 0xFFFFFF);
    EndRequestFlagSet();
    EXPECT_EQ(Graphics_D3D11_VertexBatch_Flush(0), 0);
    EndRequestFlagClear();
    EXPECT_EQ(D3D11VertexBatch.pendingCount, 0);
    // After the drop, the write position is back at the start of Staging, so the next draw opens a
    // fresh batch.
    EXPECT_EQ(D3D11VertexBatch.writePosition, D3D11VertexBatch.Staging);
    EXPECT_TRUE(Draws().empty());
}

TEST_F(D3D11Draw, DrawColourPacksBrightnessAndBlendParameter)
{
    struct Case {
        int blend, param, bgra;
        uint8_t bytes[4];
    };
    // With VertexColorArgb 0, the brightness values 0x10, 0x20, 0x30 keep their order in memory;
    // with 1 they are reversed. The fourth byte is 0xFF without blending and the parameter 128 =
    // 0x80 with it.
    const Case cases[] = {
        {0, 128, 0, {0x10, 0x20, 0x30, 0xFF}},  // no blending: opaque whatever the parameter
        {0, 128, 1, {0x30, 0x20, 0x10, 0xFF}},
        {1, 128, 0, {0x10, 0x20, 0x30, 0x80}},
        {1, 128, 1, {0x30, 0x20, 0x10, 0x80}},
    };
    for (const Case& c : cases) {
        GfxDevice.VertexColorArgb = c.bgra;
        SetBlend(c.blend, c.param);
        SetDrawBrightness(0x10, 0x20, 0x30);
        Graphics_D3D11_DrawState_RefreshDrawColor();
        uint8_t bytes[4];
        std::memcpy(bytes, &D3D11VertexBatch.drawColor, 4);
        EXPECT_EQ(std::memcmp(bytes, c.bytes, 4), 0) << c.blend << " " << c.bgra;
        // A shape's colour scales each channel of the draw colour.
        const uint32_t half = D3D11ShapeColour(0x808080);
        std::memcpy(bytes, &half, 4);
        // Each colour byte is scaled by 0x80 / 255 with integer division: 0x10 * 128 / 255 = 8.
        // The fourth byte is left unchanged.
        EXPECT_EQ(bytes[0], c.bytes[0] * 0x80 / 255);
        EXPECT_EQ(bytes[3], c.bytes[3]);
    }
    GfxDevice.VertexColorArgb = 0;
}

TEST_F(D3D11Draw, ResolutionPicksBlendRowAlphaTestAndWipe)
{
    const int graph = MakeGraph(4, 4, [](int, int) { return 0x808080; });
    const int blendGraph = MakeGraph(4, 4, [](int, int) { return 0x404040; });
    // The texture and view of the graph's first tile are bound before each case, so that Apply
    // resolves for an image draw.
    const D3D11TextureObjects* o = D3D11GraphTileObjects(Record(graph), 0);
    ASSERT_NE(o, nullptr);
    struct Case {
        const char* what;
        uint32_t flags;
        int blendMode, filter, blendType, params[2];
        int row, function, reference, skip;
    };
    constexpr uint32_t kImage = 0x8000, kTrans = 0x1, kInt = 0x2, kAlpha = 0x10000, kKey = 0x20000;
    // In these cases a transparent alpha image takes row 1 with function 5 and reference 0, and
    // its opaque form takes row 0 with reference -1. A colour key under the point filter keeps row
    // 0 with reference 16, but on a linear, non-integer draw it moves to row 1. A wipe at
    // threshold 255 sets the skip flag.
    const Case cases[] = {
        {"alpha image, transparent", kImage | kTrans | kInt | kAlpha, 0, 0, -1, {}, 1, 5, 0, 0},
        {"alpha image, opaque", kImage | kInt | kAlpha, 0, 0, -1, {}, 0, 5, -1, 0},
        {"colour key, point filter", kImage | kTrans | kInt | kKey, 0, 0, -1, {}, 0, 5, 16, 0},
        {"colour key, linear float draw", kImage | kTrans | kKey, 0, 1, -1, {}, 1, 5, 0, 0},
        {"blend mode 3", kImage | kInt, 3, 0, -1, {}, 16, 5, 0, 0},
        {"wipe threshold 255", kImage | kInt, 0, 0, 1, {255, 1}, 0, 7, 255, 1},
        {"wipe border 1", kImage | kInt, 0, 0, 1, {100, 1}, 0, 7, 100, 0},
        {"wipe border 64", kImage | kInt, 0, 0, 1, {0, 64}, 1, 5, -1, 0},
    };
    for (const Case& c : cases) {
        DrawSettings.blendMode = c.blendMode;
        DrawSettings.filterMode = c.filter;
        // A blend type of -1 means no blend graph, which gives textureMode 1; with a blend graph
        // it is 2.
        if (c.blendType >= 0) Graphics_D3D11_DrawState_SetBlendGraph(Record(blendGraph), c.blendType, c.params);
        else Graphics_D3D11_DrawState_SetBlendGraph(nullptr, 0, nullptr);
        Graphics_D3D11_DrawState_SetTexture(o->texture, o->shaderResourceView);
        // Apply resolves the blend row, the alpha test function and reference, and the skip flag
        // from the flags, the settings and the blend graph.
        Graphics_D3D11_DrawPrep_Apply(c.flags);
        EXPECT_EQ(D3D11StateCache.blendMode, c.row) << c.what;
        EXPECT_EQ(D3D11StateCache.alphaTestFunc, c.function) << c.what;
        EXPECT_EQ(D3D11StateCache.alphaTestRef, c.reference) << c.what;
        EXPECT_EQ(D3D11VertexBatch.skipFlag, c.skip) << c.what;
        EXPECT_EQ(D3D11VertexBatch.textureMode, c.blendType >= 0 ? 2 : 1) << c.what;
    }
    // The last wipe: border 64 at threshold 0 gives the factor (0, 0, 4, 64 / 255).
    float factor[4];
    std::memcpy(factor, D3D11StandardBufferBytes(kD3D11CbPixelBase), 16);
    EXPECT_EQ(factor[2], 4.0f);
    EXPECT_FLOAT_EQ(factor[3], 64.0f / 255.0f);
    // The wipe path leaves alphaOption at 0; the next draw shows the colour-key path setting it.
    EXPECT_EQ(D3D11DrawState.alphaOption, 0);
    // The colour-key row under linear filtering switched to the alpha option.
    Graphics_D3D11_DrawState_SetBlendGraph(nullptr, 0, nullptr);
    DrawSettings.filterMode = 1;
    DrawSettings.blendMode = 0;
    Graphics_D3D11_DrawPrep_Apply(kImage | kTrans | kKey);
    EXPECT_EQ(D3D11DrawState.alphaOption, 1);
    EXPECT_EQ(D3D11DrawState.colorKeyOption, 0);
    // A word that differs only in the shape bit runs the preparation again.
    DrawSettings.filterMode = 0;
    // Both dirty markers are cleared and 0x20 is prepared once, so 0x20 is stored as the last
    // flags.
    D3D11StateCache.StateChanged = 0;
    DrawStateDirty = 0;
    Graphics_D3D11_DrawPrep_Apply(0x20);
    // Forgetting the last flags and marking the draw state dirty makes the call below treat 0x20
    // as new, so it runs the preparation and overwrites the marker.
    D3D11DrawState.lastDrawFlags = 0;
    D3D11StateCache.alphaTestRef = 77;  // a marker the preparation's resolution overwrites
    D3D11DrawState.dirty = 1;
    D3D11DrawPrepIfNeeded(0x20);
    EXPECT_EQ(D3D11DrawState.lastDrawFlags, 0x20u);
    EXPECT_NE(D3D11StateCache.alphaTestRef, 77);
}

TEST_F(D3D11Draw, ShapesAppendTheirVertices)
{
    struct Case {
        const char* what;
        int (*draw)();
        std::vector<std::pair<float, float>> points;
    };
    // The fill orders its corners, so (30, 40, 10, 20) covers 10..30 by 20..40 with six
    // triangle-list vertices. The frame is four one-pixel bands of six vertices each: top, right,
    // left, bottom, with the side bands between the top and bottom rows. A line gets two vertices,
    // moved 0.5 across it and 0.4 along it when it runs right or down, 0.6 when it runs left or
    // up; a diagonal gets 0.5 on both axes. A zero-length line, or a fill that is off screen or
    // has no width, adds nothing but still returns 0.
    const Case cases[] = {
        {"fill, corners ordered",
         [] { return Graphics_D3D11_Draw_FillRect(30, 40, 10, 20, 0xFFFFFF); },
         {{10, 20}, {30, 20}, {10, 40}, {30, 40}, {10, 40}, {30, 20}}},
        {"frame",
         [] { return Graphics_D3D11_Draw_FrameRect(10, 20, 30, 40, 0xFFFFFF); },
         {{10, 20}, {30, 20}, {10, 21}, {30, 21}, {10, 21}, {30, 20},  // top
          {29, 21}, {30, 21}, {29, 40}, {30, 40}, {29, 40}, {30, 21},  // right
          {10, 21}, {11, 21}, {10, 40}, {11, 40}, {10, 40}, {11, 21},  // left
          {11, 39}, {29, 39}, {11, 40}, {29, 40}, {11, 40}, {29, 39}}},
        {"frame, corners exchanged",
         [] { return Graphics_D3D11_Draw_FrameRect(30, 20, 10, 40, 0xFFFFFF); },
         {{10, 40}, {30, 40}, {10, 41}, {30, 41}, {10, 41}, {30, 40},  // the y order stays reversed
          {29, 41}, {30, 41}, {29, 20}, {30, 20}, {29, 20}, {30, 41}, {10, 41}, {11, 41}, {10, 20},
          {11, 20}, {10, 20}, {11, 41}, {11, 19}, {29, 19}, {11, 20}, {29, 20}, {11, 20}, {29, 19}}},
        {"line down",
         [] { return Graphics_D3D11_Draw_Line(10, 20, 10, 40, 0xFFFFFF); },
         {{10.5f, 20.4f}, {10.5f, 40.4f}}},
        {"line up",
         [] { return Graphics_D3D11_Draw_Line(10, 40, 10, 20, 0xFFFFFF); },
         {{10.5f, 40.6f}, {10.5f, 20.6f}}},
        {"line right", [] { return Graphics_D3D11_Draw_Line(5, 5, 9, 5, 0xFFFFFF); }, {{5.4f, 5.5f}, {9.4f, 5.5f}}},
        {"line left", [] { return Graphics_D3D11_Draw_Line(9, 5, 5, 5, 0xFFFFFF); }, {{9.6f, 5.5f}, {5.6f, 5.5f}}},
        {"line diagonal", [] { return Graphics_D3D11_Draw_Line(1, 2, 5, 9, 0xFFFFFF); }, {{1.5f, 2.5f}, {5.5f, 9.5f}}},
        {"line of no length", [] { return Graphics_D3D11_Draw_Line(3, 3, 3, 3, 0xFFFFFF); }, {}},
        {"fill outside", [] { return Graphics_D3D11_Draw_FillRect(-30, 5, -10, 9, 0xFFFFFF); }, {}},
        {"fill without width", [] { return Graphics_D3D11_Draw_FillRect(5, 5, 5, 9, 0xFFFFFF); }, {}},
        {"triangle outline",
         [] { return Graphics_D3D11_Draw_Triangle(1, 2, 30, 4, 5, 60, 0xFFFFFF, 0); },
         {{1, 2}, {30, 4}, {30, 4}, {5, 60}, {5, 60}, {1, 2}}},
    };
    for (const Case& c : cases) {
        Mark();
        EXPECT_EQ(c.draw(), 0) << c.what;
        // The count is asserted first, so the loop never reads past the pending vertices.
        ASSERT_EQ(D3D11VertexBatch.pendingCount, static_cast<int>(c.points.size())) << c.what;
        const D3D11Vertex0* v = Pending<D3D11Vertex0>();
        for (size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_FLOAT_EQ(v[i].x, c.points[i].first) << c.what << " vertex " << i;
            EXPECT_FLOAT_EQ(v[i].y, c.points[i].second) << c.what << " vertex " << i;
            // Every 2D shape vertex carries depth 0.2 and rhw 1.
            EXPECT_FLOAT_EQ(v[i].z, 0.2f);
            EXPECT_EQ(v[i].rhw, 1.0f);
        }
    }
}

TEST_F(D3D11Draw, ImagesKeepWholePixelsWhenRotatedAndCutAtTheArea)
{
    const int odd = MakeGraph(3, 3, [](int, int) { return 0xFFFFFF; });
    const int even = MakeGraph(4, 4, [](int, int) { return 0xFFFFFF; });
    struct Case {
        const char* what;
        std::function<int()> draw;
        float left, top, right, bottom;  // the top-left and bottom-right vertices
    };
    const double quarter = std::numbers::pi / 2;
    // Unrotated, the 4 x 4 graph centred at (10, 10) spans 10 - 2 = 8 to 12. The 3 x 3 graph,
    // whose half size 1.5 would put it at 8.5, lands on 8 to 11. At 90 degrees the odd graph stays
    // on half pixels, and its first vertex moves to the top right, (10.5, 7.5). Mirroring swaps
    // the left and right x; a mirror value of 2 does not mirror. A stretched draw keeps its
    // reversed x order.
    const Case cases[] = {
        {"odd, 90 degrees: snapped", [&] { return DrawGraphRotated(10, 10, 1.0, quarter, odd, 0, 0); }, 10.5f, 7.5f,
         7.5f, 10.5f},
        {"odd, unrotated", [&] { return DrawGraphRotated(10, 10, 1.0, 0.0, odd, 0, 0); }, 8, 8, 11, 11},
        {"even, unrotated", [&] { return DrawGraphRotated(10, 10, 1.0, 0.0, even, 0, 0); }, 8, 8, 12, 12},
        {"sub-pixel position",
         [&] { return Graphics_D3D11_Draw_GraphRotated(10, 10, 10.25f, 10, 1.0, 0.0, Record(even), nullptr, 0, 0, 1); },
         8.5f, 8.5f, 12.5f, 12.5f},
        {"mirrored, 2 does not mirror",
         [&] { return Graphics_D3D11_Draw_GraphRotated(10, 10, 10, 10, 1.0, 0.0, Record(even), nullptr, 0, 2, 1); }, 8,
         8, 12, 12},
        {"mirrored", [&] { return DrawGraphRotated(10, 10, 1.0, 0.0, even, 0, 1); }, 12, 8, 8, 12},
        {"stretched, x reversed", [&] { return DrawGraphStretched(30, 0, 10, 20, even, 0); }, 30, 0, 10, 20},
        {"at, inside", [&] { return DrawGraphAt(5, 6, even, 0); }, 5, 6, 9, 10},
    };
    for (const Case& c : cases) {
        Mark();
        EXPECT_EQ(c.draw(), 0) << c.what;
        // Each of these images is a single quad of six vertices from one tile.
        ASSERT_EQ(D3D11VertexBatch.pendingCount, 6) << c.what;
        const D3D11Vertex1* v = Pending<D3D11Vertex1>();
        EXPECT_FLOAT_EQ(v[0].x, c.left) << c.what;
        EXPECT_FLOAT_EQ(v[0].y, c.top) << c.what;
        EXPECT_FLOAT_EQ(v[3].x, c.right) << c.what;
        EXPECT_FLOAT_EQ(v[3].y, c.bottom) << c.what;
        // The second triangle repeats the bottom-left and top-right corners.
        EXPECT_EQ(std::memcmp(&v[4], &v[2], sizeof(D3D11Vertex1)), 0) << c.what;
        EXPECT_EQ(std::memcmp(&v[5], &v[1], sizeof(D3D11Vertex1)), 0) << c.what;
    }

    // A stretched draw that crosses the left edge is cut there, its u moved
    // by the cut distance over the stretched texture width.
    Mark();
    const GraphRecord* r = Record(even);
    // The draw spans -10..30, 40 pixels for a 4-texel graph, a stretch of 10. Cutting 10 pixels at
    // x 0 moves u by 10 / (textureWidth * 10), one texel.
    const float textureWidth = static_cast<float>(r->tiles[0].texture->textureWidth);
    const float u0 = r->tiles[0].vertices[0][2];
    EXPECT_EQ(DrawGraphStretched(-10, 0, 30, 40, even, 0), 0);
    const D3D11Vertex1* v = Pending<D3D11Vertex1>();
    EXPECT_EQ(v[0].x, 0.0f);
    EXPECT_FLOAT_EQ(v[0].u, u0 + 10.0f / (textureWidth * 10.0f));
    // Wholly outside: nothing; scale 0 and an empty rectangle: -1.
    Mark();
    EXPECT_EQ(DrawGraphStretched(-50, 0, -10, 40, even, 0), 0);
    // Scale 0 and a stretch with no width are refused with -1 before any vertex is added, so
    // nothing is pending afterwards.
    EXPECT_EQ(Graphics_D3D11_Draw_GraphRotated(10, 10, 10, 10, 0.0, 0.0, Record(even), nullptr, 0, 0, 1), -1);
    EXPECT_EQ(Graphics_D3D11_Draw_GraphStretched(5, 5, 5, 9, 5, 5, 5, 9, Record(even), nullptr, 0, 1), -1);
    EXPECT_EQ(D3D11VertexBatch.pendingCount, 0);
}

TEST_F(D3D11Draw, GraphQuadNeedsOneTileAndVertexArraysLeaveTheCallerAlone)
{
    // With a 64-texel limit, the 100-wide graph needs more than one tile, and the quad draw
    // refuses it with -1.
    GraphicsState.maxTextureSize = 64;
    const int split = MakeGraph(100, 20, [](int, int) { return 0xFFFFFF; });
    ASSERT_GT(Record(split)->tileCount, 1);
    GraphQuadRecord quad{};
    quad.graph = split;
    EXPECT_EQ(Graphics_D3D11_Draw_GraphQuad(&quad, Record(split), nullptr), -1);

    DeviceVertex vertices[3] = {{0, 0, 0.2f, 1, 0x30, 0x20, 0x10, 0xFF, 0, 0},
                                {10, 0, 0.2f, 1, 0x30, 0x20, 0x10, 0xFF, 1, 0},
                                {0, 10, 0.2f, 1, 0x30, 0x20, 0x10, 0xFF, 0, 1}};
    DeviceVertex before[3];
    std::memcpy(before, vertices, sizeof(vertices));
    Mark();
    // The call draws from the array without changing it: the copy taken before still matches, and
    // one Draw(3,0) is made.
    EXPECT_EQ(Graphics_D3D11_Draw_VertexArray2D(vertices, 3, 4, nullptr, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(std::memcmp(before, vertices, sizeof(vertices)), 0);
    EXPECT_EQ(Draws(), (Strings{"Draw(3,0)"}));
    // No vertices, or a primitive that is no list or strip: nothing drawn.
    EXPECT_EQ(Graphics_D3D11_Draw_VertexArray2D(vertices, 0, 4, nullptr, 0, 0, 0, 0, 0, 0), 0);
    // Both calls return 0 but add no draw, so the list still holds only the first one.
    EXPECT_EQ(Graphics_D3D11_Draw_VertexArray2D(vertices, 3, 9, nullptr, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(Draws().size(), 1u);
}

TEST_F(D3D11Draw, FourCornersMakeQuadsOrGrids)
{
    const int graph = MakeGraph(8, 8, [](int, int) { return 0xFFFFFF; });
    const GraphRecord* r = Record(graph);
    const float texture = static_cast<float>(r->tiles[0].texture->textureWidth);
    // A sheared rectangle: one quad, its coordinates pulled in by 1/16 texel.
    Mark();
    // Opposite sides are parallel, so one quad is enough. u is pulled in by 0.0625 / textureWidth
    // at the left edge and pulled back by the same amount at the right edge.
    EXPECT_EQ(DrawGraphFourCorners(10, 10, 18, 10, 22, 18, 14, 18, graph, 0), 0);
    ASSERT_EQ(D3D11VertexBatch.pendingCount, 6);
    const D3D11Vertex1* v = Pending<D3D11Vertex1>();
    EXPECT_FLOAT_EQ(v[0].u, r->tiles[0].vertices[0][2] + 0.0625f / texture);
    EXPECT_FLOAT_EQ(v[1].u, r->tiles[0].vertices[1][2] - 0.0625f / texture);
    EXPECT_EQ(v[1].x, 18.0f);
    // Right to left: the second and third corners trade places.
    Mark();
    EXPECT_EQ(DrawGraphFourCorners(18, 10, 10, 10, 10, 18, 18, 18, graph, 0), 0);
    EXPECT_EQ(Pending<D3D11Vertex1>()[1].y, 18.0f);
    // A trapezoid: an 8 x 8 grid in one strip draw of 124 indices.
    Mark();
    // The sides of this trapezoid are not parallel, so it becomes a grid sent as one indexed strip
    // draw.
    EXPECT_EQ(DrawGraphFourCorners(10, 10, 18, 10, 30, 30, 0, 30, graph, 0), 0);
    EXPECT_EQ(Draws(), (Strings{"DrawIndexed(124,0,0)"}));
    // Both of these size pairs are out of what GridStrips accepts, and it returns -1.
    EXPECT_EQ(Graphics_D3D11_Draw_GridStrips(nullptr, 1, 8), -1);
    EXPECT_EQ(Graphics_D3D11_Draw_GridStrips(nullptr, 500, 2), -1);
}

TEST_F(D3D11Draw, GeneralBufferGrowsWithItsReserve)
{
    // Once the buffer is released, asking for 0 vertices returns 0 and creates no buffer.
    Graphics_D3D11_GeneralBuffer_ReleaseVertex();
    EXPECT_EQ(Graphics_D3D11_GeneralBuffer_EnsureVertex(0), 0);
    EXPECT_EQ(D3D11GeneralBuffers.vertexBuffer, nullptr);
    // A need of 1 or 16400 gives a size of 16400, and one more, 16401, grows it to 32800.
    for (auto [needed, size] : {std::pair{1, 16400}, {16400, 16400}, {16401, 32800}}) {
        EXPECT_EQ(Graphics_D3D11_GeneralBuffer_EnsureVertex(needed), 0);
        EXPECT_EQ(D3D11GeneralBuffers.vertexBufferSize, size) << needed;
    }
}

}  // namespace
}  // namespace KyTest
