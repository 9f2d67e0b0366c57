// The 2D draw state, its preparation, the vertex batch and the texture-stage
// blend on the recording double: draws that do not prepare again, batch
// boundaries, blend-row substitutions, the stage templates and the border
// blend's factors.
#include <cstring>
#include <map>

#include "D3D9TestSupport.h"
#include "base/KyScreenColor.h"
#include "d3d9/KyD3D9DrawState.h"
#include "d3d9/KyD3D9StageBlend.h"
#include "d3d9/KyD3D9Staging.h"
#include "d3d9/KyD3D9Textures.h"
#include "d3d9draw/KyD3D9Backend.h"
#include "d3d9draw/KyD3D9Draw.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphicsDraw.h"

namespace KyTest {
namespace {

using namespace KyLib;

class DrawState : public D3D9Test {
protected:
    void SetUp() override
    {
        D3D9Test::SetUp();
        // The Direct3D 9 back end's own flush, not the recording one.
        ops_ = *RecordingBackend();
        ops_.VertexBatch_Flush = Graphics_D3D9_VertexBatch_Flush;
        // ops_ is handed over by address, which is why it is a fixture member and not a local of
        // SetUp.
        GfxBackendInstall(kGfxBackendDirect3D9, &ops_);
        ASSERT_EQ(SetUpDevice(), 0);
        // Eight texture stages are set before the state cache is initialised below, so the cache
        // starts from this count.
        D3D9GlobalObjects.TextureStageCount = 8;
        DrawSettings = {};
        DrawSettings.drawArea = RECT{0, 0, 640, 480};
        // The float copy of the draw area matches the integer RECT, so both describe the same 640
        // x 480 area.
        const float area[4] = {0, 0, 640, 480};
        std::memcpy(DrawSettings.drawAreaF, area, sizeof area);
        // 0xFFFFFF puts each of the three 8-bit channels at 255.
        DrawSettings.brightness = 0xFFFFFF;
        DrawSettings.alphaTestMode = -1;
        DrawSettings.fillMode = 3;
        ASSERT_EQ(Graphics_D3D9_StateCache_Initialize(), 0);
        // a_ serves as the main texture and b_ as the blend texture. Both are 64 x 64 with one
        // level, so the border and cross-fade tests have two distinct textures.
        ASSERT_EQ(D3D9Dev_CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &a_, nullptr), D3D_OK);
        ASSERT_EQ(D3D9Dev_CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &b_, nullptr), D3D_OK);
        // The flush comes before the clears so that anything queued during set-up is submitted
        // now. Otherwise it would turn up later in a test's draw or call counts.
        Graphics_D3D9_VertexBatch_Flush(0);
        ClearCalls();
        KyPlatform::D3D9DoubleDraws().clear();
    }
    void TearDown() override
    {
        // The draw state's pointers and every bound stage are cleared before the textures are
        // released, so nothing still names a released texture. The loop runs over 16 stages, past
        // the eight reported.
        D3D9DrawState.texture = D3D9DrawState.blendTexture = nullptr;
        for (int stage = 0; stage < 16; ++stage) D3D9Dev_SetTexture(static_cast<DWORD>(stage), nullptr);
        if (a_) a_->Release();
        if (b_) b_->Release();
        // The draw state and the pending vertex count are reset, so the next test starts with an
        // empty batch.
        D3D9DrawState = {};
        D3D9VertexBatch.count = 0;
        D3D9Test::TearDown();
    }
    // Counts the submissions the double has recorded since its draw list was last cleared.
    int Draws() const { return static_cast<int>(KyPlatform::D3D9DoubleDraws().size()); }

    GfxBackendOps ops_{};
    IDirect3DTexture9* a_ = nullptr;
    IDirect3DTexture9* b_ = nullptr;
};

TEST_F(DrawState, IdenticalDrawsDoNotPrepareAgainAndTextureChangesFlushOnce)
{
    const uint32_t flags = kD3D9DrawTextured | kD3D9DrawTransparent;
    // The first draw prepares the state and reserves six vertices, two triangles of a list.
    Graphics_D3D9_DrawPrep_Begin(a_, flags);
    Graphics_D3D9_VertexBatch_Reserve(D3DPT_TRIANGLELIST, 6);
    // The prepare and reserve calls of the first draw are cleared, so only the second draw's calls
    // are checked.
    ClearCalls();
    Graphics_D3D9_DrawPrep_Begin(a_, flags);
    Graphics_D3D9_VertexBatch_Reserve(D3DPT_TRIANGLELIST, 6);
    EXPECT_TRUE(KyPlatform::D3D9DoubleCalls().empty()) << "the second draw neither prepares nor flushes";
    // 6 + 6 = 12: both draws share one pending batch, because the second one neither flushes nor
    // prepares.
    EXPECT_EQ(D3D9VertexBatch.count, 12);

    // Another texture: one flush, only the textures change.
    D3D9DrawState.stageSetupChanged = 0;
    // Switching from a_ to b_ submits the 12 pending vertices once and marks only the textures. A
    // texture-to-texture change leaves the stage set-up as it is.
    Graphics_D3D9_DrawState_SetTexture(b_);
    EXPECT_EQ(Draws(), 1);
    EXPECT_EQ(D3D9DrawState.texturesChanged, 1);
    EXPECT_EQ(D3D9DrawState.stageSetupChanged, 0);
    // From a texture to none and back: the stage set-up changes too.
    Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1);
    Graphics_D3D9_DrawState_SetTexture(nullptr);
    EXPECT_EQ(D3D9DrawState.stageSetupChanged, 1);
}

TEST_F(DrawState, BatchBoundaries)
{
    // type picks the batch's vertex layout, pending is the vertex count already queued, and append
    // is what Reserve asks for. submitsFirst says whether the queued vertices are drawn before the
    // new ones are added.
    struct Case {
        int type, pending, primitive, append;
        bool submitsFirst;
    };
    // A batch submits once pending + append reaches its capacity. For type 1, 2334 + 6 = 2340
    // equals the capacity and submits, while 2333 + 6 = 2339 still fits. The 4-pending case
    // submits because the primitive changes, not because of size.
    const Case cases[] = {
        {1, 2334, D3DPT_TRIANGLELIST, 6, true},   // 2334 + 6 reaches the capacity 2340
        {1, 2333, D3DPT_TRIANGLELIST, 6, false},  // 2339 still fits
        {0, 3201, D3DPT_TRIANGLELIST, 24, true},  // an outline on 3201 pending
        {0, 4, D3DPT_TRIANGLELIST, 2, true},      // another primitive
        {2, 1632, D3DPT_TRIANGLELIST, 6, true},   // 1638 is the type-2 capacity
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pending);
        KyPlatform::D3D9DoubleDraws().clear();
        Graphics_D3D9_VertexBatch_SelectType(c.type);
        // Only the four-vertex type-0 case queues a line list, so its triangle-list Reserve is a
        // change of primitive.
        D3D9VertexBatch.primitive = c.type == 0 && c.pending == 4 ? D3DPT_LINELIST : D3DPT_TRIANGLELIST;
        D3D9VertexBatch.count = c.pending;
        Graphics_D3D9_VertexBatch_Reserve(c.primitive, c.append);
        EXPECT_EQ(Draws(), c.submitsFirst ? 1 : 0);
        // After a submission the count restarts at the appended amount. Otherwise the appended
        // vertices simply add on.
        EXPECT_EQ(D3D9VertexBatch.count, c.submitsFirst ? c.append : c.pending + c.append);
        if (c.submitsFirst && Draws() == 1) {
            // A submission uses the stride of the selected batch type, taken from the
            // kD3D9BatchStride table.
            EXPECT_EQ(KyPlatform::D3D9DoubleDraws()[0].stride, kD3D9BatchStride[c.type]);
        }
        // The pending count is emptied, so the next case's SelectType does not run into leftover
        // vertices.
        D3D9VertexBatch.count = 0;
    }
    // A line list of 4 vertices draws 2 lines; the skip flag empties without
    // drawing; an empty flush draws nothing.
    KyPlatform::D3D9DoubleDraws().clear();
    Graphics_D3D9_VertexBatch_SelectType(0);
    // A line list of 4 vertices flushes as 4 / 2 = 2 primitives.
    Graphics_D3D9_VertexBatch_Reserve(D3DPT_LINELIST, 4);
    Graphics_D3D9_VertexBatch_Flush(0);
    ASSERT_EQ(Draws(), 1);
    EXPECT_EQ(KyPlatform::D3D9DoubleDraws()[0].primitives, 2);
    Graphics_D3D9_VertexBatch_Reserve(D3DPT_TRIANGLELIST, 12);
    // With skip set, the flush drops the 12 pending vertices without a draw. The empty flush after
    // it adds nothing either, so Draws() stays at 1.
    D3D9VertexBatch.skip = 1;
    Graphics_D3D9_VertexBatch_Flush(0);
    D3D9VertexBatch.skip = 0;
    Graphics_D3D9_VertexBatch_Flush(0);
    EXPECT_EQ(Draws(), 1);
    EXPECT_EQ(D3D9VertexBatch.count, 0);
    // A list divides by 3 (12 / 3 = 4), a fan subtracts 2 (5 - 2 = 3), and an unknown type 9 gives
    // 0.
    EXPECT_EQ(D3D9PrimitiveCount(D3DPT_TRIANGLELIST, 12), 4);
    EXPECT_EQ(D3D9PrimitiveCount(D3DPT_TRIANGLEFAN, 5), 3);
    EXPECT_EQ(D3D9PrimitiveCount(9, 5), 0);
}

// The blend factors a draw gets for its mode, texture and alpha.
TEST_F(DrawState, BlendRowSubstitutions)
{
    // src and dest of -1 mean the factors are left as they were. blend is the expected
    // AlphaBlendEnable.
    struct Case {
        int mode;
        bool texture, alphaChannel, targetAlpha;
        int src, dest, op, blend;
    };
    // Mode 0 with neither texture alpha nor target alpha keeps the device's factors with blending
    // off. Target alpha alone gives ONE/ZERO. Texture alpha gives SRCALPHA/INVSRCALPHA whatever
    // the target alpha. Mode 3 turns into a reverse subtraction, and mode 2 adds.
    const Case cases[] = {
        {0, false, false, false, -1, -1, D3DBLENDOP_ADD, 0},  // keeps the device's factors
        {0, false, false, true, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, 1},
        {0, true, true, false, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 1},
        {0, true, true, true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 1},
        {3, false, false, false, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 1},
        {2, true, false, false, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // -1 is the sentinel that shows whether a case wrote the factors at all.
        D3D9StateCache.SrcBlend = D3D9StateCache.DestBlend = -1;
        D3D9DrawState.texture = c.texture ? a_ : nullptr;
        D3D9DrawState.blendMode = c.mode;
        D3D9DrawState.alphaChannelUse = c.alphaChannel ? 1 : 0;
        D3D9DrawState.targetAlpha = c.targetAlpha ? 1 : 0;
        // Forcing the stage set-up as changed makes every case apply its row.
        D3D9DrawState.stageSetupChanged = 1;
        ASSERT_EQ(Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1), 0);
        EXPECT_EQ(D3D9StateCache.SrcBlend, c.src);
        EXPECT_EQ(D3D9StateCache.DestBlend, c.dest);
        EXPECT_EQ(D3D9StateCache.BlendOp, c.op);
        EXPECT_EQ(D3D9StateCache.AlphaBlendEnable, c.blend);
    }
    // Nothing changed and nothing forced: nothing is sent.
    D3D9DrawState.stageSetupChanged = D3D9DrawState.texturesChanged = 0;
    ClearCalls();
    // With no change flag set, the apply returns -1 and sends no calls to the device.
    EXPECT_EQ(Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1), -1);
    EXPECT_TRUE(KyPlatform::D3D9DoubleCalls().empty());
}

TEST_F(DrawState, BorderBlendFactors)
{
    // Ranges up to 1 make a hard edge by alpha test; wider ones a graded
    // edge whose scale comes from the range (64, 128, above).
    struct Case {
        int threshold, range;
        int alphaTest, ref, skip;
    };
    // A threshold of 255 with range 1 skips the draw. A threshold of 0 tests with reference 0. The
    // other four cases take the graded path across all three range bands.
    const Case cases[] = {
        {255, 1, 1, 255, 1},  // 255 skips the draw
        {0, 1, 1, 0, 0},     {100, 64, 0, 0, 0}, {250, 64, 0, 0, 0}, {128, 128, 0, 0, 0}, {10, 200, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // threshold * 1000 + range gives each case a distinct trace number, for example 100064.
        SCOPED_TRACE(c.threshold * 1000 + c.range);
        D3D9DrawState.texture = a_;
        D3D9DrawState.blendTexture = b_;
        // Blend mode 1 with blend-texture mode 1 selects the border blend over a_ and b_.
        D3D9DrawState.blendMode = 1;
        D3D9DrawState.blendTextureMode = 1;
        D3D9DrawState.blendThreshold = c.threshold;
        D3D9DrawState.blendBorderRange = c.range;
        D3D9DrawState.stageSetupChanged = 1;
        ASSERT_EQ(Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1), 0);
        EXPECT_EQ(D3D9VertexBatch.skip, c.skip);
        // Every case, the skipped one included, selects the type-2 batch layout.
        EXPECT_EQ(D3D9VertexBatch.type, 2);
        EXPECT_EQ(D3D9StateCache.AlphaTestEnable, c.alphaTest);
        if (c.alphaTest) {
            EXPECT_EQ(D3D9StateCache.AlphaFunc, D3DCMP_GREATEREQUAL);
            EXPECT_EQ(D3D9StateCache.AlphaRef, c.ref);
        } else {
            // A worked example for threshold 100, range 64: s = 1280, t = 1024, value = 1280 -
            // 128000 / 255 = 1280 - 501 = 779. Since 779 < 1024, a = 255 - 198645 / 1024 = 255 -
            // 193 = 62 with SUBTRACT. For threshold 10, range 200: s = 512, value = 492 >= 256, so
            // a = 236 * 255 / 256 = 235 with ADD.
            const int32_t s = c.range <= 64 ? 1280 : c.range <= 128 ? 768 : 512, t = s - 256;
            const int32_t value = s - c.threshold * s / 255;
            const int32_t scale = c.range <= 64 ? 64 : c.range <= 128 ? 128 : 255;
            const int32_t a = value < t ? 255 - value * 255 / t : (value - t) * scale / 256;
            // The expected alpha is carried in the top byte of the texture factor.
            EXPECT_EQ(static_cast<int>(D3D9StateCache.TextureFactor >> 24), a);
            EXPECT_EQ(D3D9StateCache.Stages[0].alphaOp, value < t ? D3DTOP_SUBTRACT : D3DTOP_ADD);
        }
    }
    D3D9DrawState.blendTexture = nullptr;
}

// The telling blocks of the stage templates.
TEST_F(DrawState, StageTemplates)
{
    // Each call returns the number of stages it filled and writes a D3DTOP_DISABLE terminator
    // after them, so 16 entries leave room for that terminator.
    D3D9StageSetup s[16];
    // Slot 0, kind 0: the texture alone, or modulated by the diffuse colour.
    ASSERT_EQ(Graphics_D3D9_StageTemplate(0, 0, 0, 0, 1, s), 1);
    EXPECT_EQ(s[0].colourOp, D3DTOP_SELECTARG1);
    EXPECT_EQ(s[0].colourArg1, D3DTA_TEXTURE);
    EXPECT_EQ(s[0].alphaOp, D3DTOP_SELECTARG1);
    EXPECT_EQ(s[1].colourOp, D3DTOP_DISABLE);
    // With other arguments, slot 0 kind 0 modulates the texture colour and takes its alpha from
    // the diffuse colour.
    ASSERT_EQ(Graphics_D3D9_StageTemplate(0, 0, 1, 1, 0, s), 1);
    EXPECT_EQ(s[0].colourOp, D3DTOP_MODULATE);
    EXPECT_EQ(s[0].alphaOp, D3DTOP_SELECTARG2);
    EXPECT_EQ(s[0].alphaArg2, D3DTA_DIFFUSE);
    // Kind 2 inverts, kinds 3 and 6 brighten four times.
    Graphics_D3D9_StageTemplate(2, 0, 0, 0, 1, s);
    EXPECT_EQ(s[0].colourArg1, D3DTA_TEXTURE | D3DTA_COMPLEMENT);
    Graphics_D3D9_StageTemplate(3, 0, 0, 0, 1, s);
    EXPECT_EQ(s[0].colourOp, D3DTOP_MODULATE4X);
    // Kind 1 fades toward the texture factor in a second stage.
    ASSERT_EQ(Graphics_D3D9_StageTemplate(1, 0, 0, 0, 1, s), 2);
    EXPECT_EQ(s[1].colourOp, D3DTOP_BLENDCURRENTALPHA);
    EXPECT_EQ(s[1].colourArg2, D3DTA_TFACTOR);
    // Kind 4 premultiplies by the diffuse alpha.
    Graphics_D3D9_StageTemplate(4, 0, 0, 1, 1, s);
    EXPECT_EQ(s[0].colourArg2, D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE);
    // Cross-fade: the blend texture on stage 0, the main one faded in.
    ASSERT_EQ(Graphics_D3D9_StageTemplate(0, 1, 0, 0, 0, s), 2);
    EXPECT_EQ(s[1].texCoordIndex, 1);
    EXPECT_EQ(s[1].colourOp, D3DTOP_BLENDFACTORALPHA);
    // The same cross-fade grows to 3 stages with the third argument set, and to 5 for kind 3.
    EXPECT_EQ(Graphics_D3D9_StageTemplate(0, 1, 1, 0, 0, s), 3);
    EXPECT_EQ(Graphics_D3D9_StageTemplate(3, 1, 0, 0, 0, s), 5);
    // Border blend: the blend alpha against the factor.
    ASSERT_EQ(Graphics_D3D9_StageTemplate(0, 2, 0, 0, 0, s), 2);
    EXPECT_EQ(s[0].alphaOp, D3DTOP_MODULATE);
    EXPECT_EQ(s[0].colourOp, D3DTOP_SELECTARG2);
    // The border blend gains a third stage when the last argument is 1, and its first stage then
    // adds alpha.
    EXPECT_EQ(Graphics_D3D9_StageTemplate(0, 2, 0, 0, 1, s), 3);
    EXPECT_EQ(s[0].alphaOp, D3DTOP_ADD);
    // Alpha mask: the main texture's alpha times the blend texture's.
    ASSERT_EQ(Graphics_D3D9_StageTemplate(0, 3, 0, 0, 0, s), 2);
    EXPECT_EQ(s[0].texCoordIndex, 1);
    EXPECT_EQ(s[1].alphaOp, D3DTOP_MODULATE);
    EXPECT_EQ(Graphics_D3D9_StageTemplate(2, 3, 0, 0, 0, s), 3);
    // Kind 1 has no blend-texture blocks.
    EXPECT_EQ(Graphics_D3D9_StageTemplate(1, 2, 0, 0, 0, s), 0);
    // Every block ends with a terminator and fits.
    for (int kind = 0; kind < 7; ++kind)
        for (int slot = 0; slot < 4; ++slot)
            for (int block = 0; block < 12; ++block) {
                // The three arguments come from bit 2 of block, bit 1 of block and block % 3. For
                // example, block 5 gives 1, 0 and 2.
                const int n = Graphics_D3D9_StageTemplate(kind, slot, block >> 2 & 1, block >> 1 & 1, block % 3, s);
                // A count below 16 keeps the terminator inside s.
                ASSERT_LT(n, 16);
                EXPECT_EQ(s[n].colourOp, D3DTOP_DISABLE);
            }
}

TEST_F(DrawState, RectanglesAndLinesOnWholePixels)
{
    // Hardware screen colour is on, so MakeScreenColor(255, 0, 0) reaches the vertex as
    // 0xFFFF0000. It is switched off again at the end of the test.
    ScreenColorHardwareSet(1);
    // The fill is given the corners (20, 30) and (10, 10), but vertex 0 comes out at (10, 10) and
    // vertex 3 at (20, 30).
    Graphics_D3D9_Draw_FillRect(20, 30, 10, 10, MakeScreenColor(255, 0, 0));
    Graphics_D3D9_Draw_FrameRect(0, 0, 4, 3, 0x00FF00);
    Graphics_D3D9_Draw_Line(10, 10, 20, 10, 0xFFFFFF);
    Graphics_D3D9_Draw_Line(20, 10, 10, 10, 0xFFFFFF);
    Graphics_D3D9_Draw_Line(0, 0, 5, 5, 0xFFFFFF);
    Graphics_D3D9_VertexBatch_Flush(0);
    const auto& draws = KyPlatform::D3D9DoubleDraws();
    // Two submissions: the triangles of the fill and the outline, then the three lines.
    ASSERT_EQ(draws.size(), 2u);
    // The outline's four quads fill vertices 6 to 29 of the triangle submission.
    ASSERT_EQ(draws[0].primitives, 10);  // 2 + 8 triangles
    D3D9BatchVertex0 v[30];
    std::memcpy(v, draws[0].vertices.data(), sizeof v);
    EXPECT_EQ(v[0].x, 10.0f);
    EXPECT_EQ(v[0].y, 10.0f);
    EXPECT_EQ(v[3].x, 20.0f);
    EXPECT_EQ(v[3].y, 30.0f);
    EXPECT_EQ(v[0].diffuse, 0xFFFF0000u);
    // The outline's bottom quad runs from x 1 to 3 on row 2.
    EXPECT_EQ(v[6 + 18].x, 1.0f);
    EXPECT_EQ(v[6 + 18].y, 2.0f);
    EXPECT_EQ(v[6 + 21].x, 3.0f);
    ASSERT_EQ(draws[1].primitives, 3);
    D3D9BatchVertex0 line[6];
    std::memcpy(line, draws[1].vertices.data(), sizeof line);
    // A horizontal line's far end is pulled in by 0.1 in either direction, so 10 to 20 ends at
    // 19.9 and 20 to 10 ends at 10.1. The diagonal still ends on (5, 5).
    EXPECT_FLOAT_EQ(line[1].x, 19.9f);
    EXPECT_FLOAT_EQ(line[3].x, 10.1f);
    EXPECT_EQ(line[5].x, 5.0f);
    EXPECT_EQ(line[5].y, 5.0f);
    ScreenColorHardwareSet(0);
}

TEST_F(DrawState, EllipseSpansPointsAndTriangleOrder)
{
    // Offsets of -0.5 widen each span by half a pixel on both sides, hence the - 0.5 and + 0.5 in
    // the checks below.
    D3D9SpanEdgeOffsets = {-0.5f, -0.5f};
    // Filled 10 x 5 at (100, 100): 11 spans in one call of 11 lines.
    ASSERT_EQ(Graphics_D3D9_Draw_Ellipse(100, 100, 10, 5, 0xFFFFFF, 1), 0);
    const auto& draws = KyPlatform::D3D9DoubleDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].type, D3DPT_LINELIST);
    ASSERT_EQ(draws[0].primitives, 11);
    std::vector<D3D9BatchVertex0> v(22);
    std::memcpy(v.data(), draws[0].vertices.data(), v.size() * sizeof v[0]);
    std::map<int, std::pair<float, float>> rows;
    // Spans are keyed by row, so the checks do not depend on the order in which the spans were
    // written.
    for (size_t i = 0; i < v.size(); i += 2) rows[static_cast<int>(v[i].y)] = {v[i].x, v[i + 1].x};
    const std::map<int, std::pair<int, int>> expected = {
        {95, {98, 102}},  {96, {94, 106}},  {97, {92, 108}},  {98, {91, 109}},  {99, {90, 110}}, {100, {90, 110}},
        {101, {90, 110}}, {102, {91, 109}}, {103, {92, 108}}, {104, {94, 106}}, {105, {98, 102}}};
    for (const auto& [row, span] : expected) {
        ASSERT_EQ(rows.count(row), 1u) << row;
        EXPECT_EQ(rows[row].first, static_cast<float>(span.first) - 0.5f) << row;
        EXPECT_EQ(rows[row].second, static_cast<float>(span.second) + 0.5f) << row;
    }
    // The outline: 52 points, from the ends of the centre row to the top and
    // bottom points.
    KyPlatform::D3D9DoubleDraws().clear();
    ASSERT_EQ(Graphics_D3D9_Draw_Ellipse(100, 100, 10, 5, 0xFFFFFF, 0), 0);
    ASSERT_EQ(draws.size(), 1u);
    ASSERT_EQ(draws[0].primitives, 52);
    std::vector<D3D9BatchVertex0> p(52);
    std::memcpy(p.data(), draws[0].vertices.data(), p.size() * sizeof p[0]);
    // The points come as left/right pairs: the centre row first, then rows 101 and 99.
    const float first[6][2] = {{90, 100}, {110, 100}, {90, 101}, {110, 101}, {90, 99}, {110, 99}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(p[i].x, first[i][0]) << i;
        EXPECT_EQ(p[i].y, first[i][1]) << i;
    }
    EXPECT_EQ(p[50].x, 100.0f);
    EXPECT_EQ(p[50].y, 95.0f);
    EXPECT_EQ(p[51].y, 105.0f);
    // A zero radius, a thick filled ellipse and a radius of 50000 are all refused with -1.
    EXPECT_EQ(Graphics_D3D9_Draw_Ellipse(100, 100, 0, 5, 0xFFFFFF, 1), -1);
    EXPECT_EQ(Graphics_D3D9_Draw_EllipseThick(100, 100, 10, 5, 0xFFFFFF, 1), -1);
    EXPECT_EQ(Graphics_D3D9_Draw_Ellipse(100, 100, 50000, 5, 0xFFFFFF, 1), -1);

    // Triangles keep their order under the default cull mode 0.
    KyPlatform::D3D9DoubleDraws().clear();
    ASSERT_EQ(Graphics_D3D9_Draw_Triangle(10, 10, 50, 10, 10, 50, 0xFFFFFF, 1), 0);
    // The filled triangle joins the triangle list and the outline goes into a line list of 3
    // lines, each keeping its own submission and order.
    ASSERT_EQ(Graphics_D3D9_Draw_Triangle(10, 10, 50, 10, 10, 50, 0xFFFFFF, 0), 0);
    Graphics_D3D9_VertexBatch_Flush(0);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].type, D3DPT_TRIANGLELIST);
    EXPECT_EQ(draws[1].type, D3DPT_LINELIST);
    EXPECT_EQ(draws[1].primitives, 3);
}

// A one-tile graph record over a texture of its own size, built by hand.
struct OneTileGraph {
    D3D9TextureObjects objects{};
    GraphTextureEntry entry{};
    GraphTextureSet set{};
    GraphRecord graph{};
    // Links graph to set, set to entry, entry to objects and objects to the texture. A single tile
    // spans the whole graph.
    OneTileGraph(IDirect3DTexture9* texture, int width, int height)
    {
        objects.texture = texture;
        entry.device = &objects;
        entry.usedWidth = entry.textureWidth = width;
        entry.usedHeight = entry.textureHeight = height;
        set.request[kReqHardware] = 1;
        set.textureCount = 1;
        set.textures = &entry;
        graph.set = &set;
        graph.width = width, graph.height = height;
        graph.tileCount = 1;
        const float w = static_cast<float>(width), h = static_cast<float>(height);
        // Each corner is {x, y, u, v}, from (0, 0, 0, 0) to (w, h, 1, 1).
        const float corners[4][4] = {{0, 0, 0, 0}, {w, 0, 1, 0}, {0, h, 0, 1}, {w, h, 1, 1}};
        std::memcpy(graph.tiles[0].vertices, corners, sizeof corners);
        graph.tiles[0].width = width, graph.tiles[0].height = height;
        graph.tiles[0].texture = &entry;
    }
};

TEST_F(DrawState, GridStripIndices)
{
    std::vector<D3D9BatchVertex1> vertices(900);
    struct Case {
        int columns, rows;
        std::vector<int> calls;  // indices per submission
    };
    // 3 x 3 gives 2 strips of 6 indices joined by 2 repeated ones, so 6 + 2 + 6 = 14. 8 x 8 gives
    // 7 * 16 + 6 * 2 = 124. 300 x 3 is split into two submissions.
    const Case cases[] = {{3, 3, {14}}, {8, 8, {124}}, {300, 3, {601, 600}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        KyPlatform::D3D9DoubleDraws().clear();
        ASSERT_EQ(Graphics_D3D9_Draw_GridStrips(vertices.data(), c.columns, c.rows), 0);
        const auto& draws = KyPlatform::D3D9DoubleDraws();
        ASSERT_EQ(draws.size(), c.calls.size());
        for (size_t i = 0; i < draws.size(); ++i) {
            // Indices are 16-bit, so each one takes two bytes, and a strip of n indices draws n -
            // 2 triangles.
            EXPECT_EQ(draws[i].indices.size(), c.calls[i] * 2u);
            EXPECT_EQ(draws[i].primitives, c.calls[i] - 2);
        }
        if (c.columns == 3) {
            std::vector<uint16_t> indices(14);
            std::memcpy(indices.data(), draws[0].indices.data(), 28);
            // Each strip alternates between the lower and the upper row. The repeated 2 and 6 form
            // degenerate triangles that join the strips.
            EXPECT_EQ(indices, (std::vector<uint16_t>{3, 0, 4, 1, 5, 2, 2, 6, 6, 3, 7, 4, 8, 5}));
        }
    }
    // A single column is refused, and so are 500 columns, whose 1000 indices per strip do not fit
    // in one list.
    EXPECT_EQ(Graphics_D3D9_Draw_GridStrips(vertices.data(), 1, 5), -1);
    EXPECT_EQ(Graphics_D3D9_Draw_GridStrips(vertices.data(), 500, 2), -1) << "beyond one list of indices";
}

TEST_F(DrawState, FourCornersParallelogramQuadOrGrid)
{
    D3D9GlobalObjects.TextureStageCount = 8;
    DrawSettings.blendGraph = -1;
    OneTileGraph g(a_, 64, 64);
    // A sheared rectangle: one quad in the batch, texture coordinates inset
    // by 1/16 texel.
    ASSERT_EQ(Graphics_D3D9_Draw_GraphFourCorners(10, 10, 74, 10, 20, 74, 84, 74, &g.graph, nullptr, 0, 0), 0);
    EXPECT_EQ(D3D9VertexBatch.count, 6);
    // A sixteenth of a texel on a 64-wide texture is 0.0625 / 64 = 0.0009765625.
    EXPECT_FLOAT_EQ(D3D9VertexBatch.vertices1[0].u, 0.0625f / 64);
    EXPECT_FLOAT_EQ(D3D9VertexBatch.vertices1[3].v, 1 - 0.0625f / 64);
    Graphics_D3D9_VertexBatch_Flush(0);
    // A trapezoid: the 8 x 8 grid in one indexed submission.
    KyPlatform::D3D9DoubleDraws().clear();
    // With the bottom edge running from 0 to 84 the shape is a trapezoid. It is drawn as the 8 x 8
    // grid of 124 indices, the same count as in GridStripIndices.
    ASSERT_EQ(Graphics_D3D9_Draw_GraphFourCorners(10, 10, 74, 10, 0, 74, 84, 74, &g.graph, nullptr, 0, 0), 0);
    const auto& draws = KyPlatform::D3D9DoubleDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].indices.size(), 124u * 2);
}

TEST_F(DrawState, VertexArraysDrawStraightFromTheCallersMemory)
{
    OneTileGraph g(a_, 64, 64);
    // Index 2 is u, so setting it to 0.5 at the bottom-right corner narrows the tile's u range to
    // 0 to 0.5.
    g.graph.tiles[0].vertices[3][2] = 0.5f;  // the tile covers the left half
    std::vector<DeviceVertex> v(6);
    struct Case {
        int primitive, count, primitives;
    };
    for (const Case& c :
         {Case{D3DPT_TRIANGLELIST, 6, 2}, Case{D3DPT_TRIANGLESTRIP, 4, 2}, Case{D3DPT_LINESTRIP, 1, 0}}) {
        ClearCalls();
        ASSERT_EQ(Graphics_D3D9_Draw_DeviceVertexArray2D(v.data(), c.count, c.primitive, &g.graph, 1, 0, 0, 0), 0);
        // The expected call names the primitive type, the primitive count and the 28-byte stride.
        // A one-vertex line strip is still sent, with 0 primitives.
        const std::string call = "IDirect3DDevice9::DrawPrimitiveUP(" + std::to_string(c.primitive) + "," +
                                 std::to_string(c.primitives) + ",28)";
        EXPECT_EQ(CallCount(call), 1) << call;
    }
    // Mode 1 with the mirror: the right u on vertices 0, 2 and 4.
    ASSERT_EQ(Graphics_D3D9_Draw_VertexArray2D(v.data(), 6, D3DPT_TRIANGLELIST, &g.graph, 1, 1, 0, 1, 0, 0), 0);
    EXPECT_EQ(v[0].u, 0.5f);
    EXPECT_EQ(v[1].u, 0.0f);
    EXPECT_EQ(v[4].u, 0.5f);
    EXPECT_EQ(v[5].u, 0.0f);
    EXPECT_EQ(v[3].v, 1.0f);
}

TEST_F(DrawState, RotatedCorners)
{
    const double half = 1.5707963267948966;
    struct Case {
        int w, h;
        double scale, angle;
        int mirror;
        float x0, y0, x3, y3;  // vertex 0 (A) and vertex 3 (D)
    };
    // Unrotated, a 31-wide graph at 100 gives 100 - 15.5 = 84.5, while a 32-wide one gives 100 -
    // 16 - 0.5 = 83.5. Any rotated case, even a full turn, lands on whole numbers such as 84.0.
    // The mirror swaps the x of A and D.
    const Case cases[] = {
        {31, 31, 1.0, 0.0, 0, 84.5f, 84.5f, 115.5f, 115.5f},      {32, 32, 1.0, 0.0, 0, 83.5f, 83.5f, 115.5f, 115.5f},
        {32, 31, 1.0, 0.0, 0, 84.5f, 84.5f, 116.5f, 115.5f},      {31, 31, 2.0, 0.0, 0, 68.5f, 68.5f, 130.5f, 130.5f},
        {31, 31, 2.0, half, 0, 130.0f, 68.0f, 68.0f, 130.0f},     {31, 31, 1.0, half, 0, 115.0f, 84.0f, 84.0f, 115.0f},
        {31, 31, 1.0, 4 * half, 0, 84.0f, 84.0f, 115.0f, 115.0f}, {32, 31, 1.0, half, 0, 115.5f, 84.5f, 84.5f, 116.5f},
        {31, 31, 1.0, 0.0, 1, 115.5f, 84.5f, 84.5f, 115.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " scale " << c.scale << " angle " << c.angle);
        OneTileGraph g(a_, c.w, c.h);
        KyPlatform::D3D9DoubleDraws().clear();
        ASSERT_EQ(Graphics_D3D9_Draw_GraphRotated(100, 100, 100.0f, 100.0f, c.scale, c.angle, &g.graph, nullptr, 0,
                                                  c.mirror, 1),
                  0);
        Graphics_D3D9_VertexBatch_Flush(0);
        const auto& draws = KyPlatform::D3D9DoubleDraws();
        ASSERT_EQ(draws.size(), 1u);
        ASSERT_EQ(draws[0].stride, 28);
        D3D9BatchVertex1 v[6];
        std::memcpy(v, draws[0].vertices.data(), sizeof v);
        EXPECT_NEAR(v[0].x, c.x0, 1e-4);
        EXPECT_NEAR(v[0].y, c.y0, 1e-4);
        EXPECT_NEAR(v[3].x, c.x3, 1e-4);
        EXPECT_NEAR(v[3].y, c.y3, 1e-4);
        // Even when mirrored, vertex 0 keeps u 0: the mirror moves positions, not texture
        // coordinates.
        EXPECT_EQ(v[0].u, 0.0f) << "vertex 0 carries the texture's left u";
    }
    OneTileGraph g(a_, 31, 31);
    // A scale of 0 is refused with -1.
    EXPECT_EQ(Graphics_D3D9_Draw_GraphRotated(100, 100, 100.0f, 100.0f, 0.0, 0.0, &g.graph, nullptr, 0, 0, 1), -1);
}

}  // namespace
}  // namespace KyTest
