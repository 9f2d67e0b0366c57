// The 2D draw state, its preparation, the vertex batch and the texture-stage
// blend on the recording double: draws that do not prepare again, batch
// boundaries, blend-row substitutions, the stage templates and the border
// blend's factors.
#include <cstring>

#include "D3D9TestSupport.h"
#include "base/KyScreenColor.h"
#include "d3d9/KyD3D9Draw.h"
#include "d3d9/KyD3D9DrawState.h"
#include "d3d9/KyD3D9StageBlend.h"
#include "d3d9/KyD3D9Staging.h"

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
        GfxBackendInstall(kGfxBackendDirect3D9, &ops_);
        ASSERT_EQ(SetUpDevice(), 0);
        D3D9GlobalObjects.TextureStageCount = 8;
        DrawSettings = {};
        DrawSettings.drawArea = RECT{0, 0, 640, 480};
        const float area[4] = {0, 0, 640, 480};
        std::memcpy(DrawSettings.drawAreaF, area, sizeof area);
        DrawSettings.brightness = 0xFFFFFF;
        DrawSettings.alphaTestMode = -1;
        DrawSettings.fillMode = 3;
        ASSERT_EQ(Graphics_D3D9_StateCache_Initialize(), 0);
        ASSERT_EQ(D3D9Dev_CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &a_, nullptr), D3D_OK);
        ASSERT_EQ(D3D9Dev_CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &b_, nullptr), D3D_OK);
        Graphics_D3D9_VertexBatch_Flush(0);
        ClearCalls();
        KyPlatform::D3D9DoubleDraws().clear();
    }
    void TearDown() override
    {
        D3D9DrawState.texture = D3D9DrawState.blendTexture = nullptr;
        for (int stage = 0; stage < 16; ++stage) D3D9Dev_SetTexture(static_cast<DWORD>(stage), nullptr);
        if (a_) a_->Release();
        if (b_) b_->Release();
        D3D9DrawState = {};
        D3D9VertexBatch.count = 0;
        D3D9Test::TearDown();
    }
    int Draws() const { return static_cast<int>(KyPlatform::D3D9DoubleDraws().size()); }

    GfxBackendOps ops_{};
    IDirect3DTexture9* a_ = nullptr;
    IDirect3DTexture9* b_ = nullptr;
};

TEST_F(DrawState, IdenticalDrawsDoNotPrepareAgainAndTextureChangesFlushOnce)
{
    const uint32_t flags = kD3D9DrawTextured | kD3D9DrawTransparent;
    Graphics_D3D9_DrawPrep_Begin(a_, flags);
    Graphics_D3D9_VertexBatch_Reserve(D3DPT_TRIANGLELIST, 6);
    ClearCalls();
    Graphics_D3D9_DrawPrep_Begin(a_, flags);
    Graphics_D3D9_VertexBatch_Reserve(D3DPT_TRIANGLELIST, 6);
    EXPECT_TRUE(KyPlatform::D3D9DoubleCalls().empty()) << "the second draw neither prepares nor flushes";
    EXPECT_EQ(D3D9VertexBatch.count, 12);

    // Another texture: one flush, only the textures change.
    D3D9DrawState.stageSetupChanged = 0;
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
    struct Case {
        int type, pending, primitive, append;
        bool submitsFirst;
    };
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
        D3D9VertexBatch.primitive = c.type == 0 && c.pending == 4 ? D3DPT_LINELIST : D3DPT_TRIANGLELIST;
        D3D9VertexBatch.count = c.pending;
        Graphics_D3D9_VertexBatch_Reserve(c.primitive, c.append);
        EXPECT_EQ(Draws(), c.submitsFirst ? 1 : 0);
        EXPECT_EQ(D3D9VertexBatch.count, c.submitsFirst ? c.append : c.pending + c.append);
        if (c.submitsFirst && Draws() == 1) {
            EXPECT_EQ(KyPlatform::D3D9DoubleDraws()[0].stride, kD3D9BatchStride[c.type]);
        }
        D3D9VertexBatch.count = 0;
    }
    // A line list of 4 vertices draws 2 lines; the skip flag empties without
    // drawing; an empty flush draws nothing.
    KyPlatform::D3D9DoubleDraws().clear();
    Graphics_D3D9_VertexBatch_SelectType(0);
    Graphics_D3D9_VertexBatch_Reserve(D3DPT_LINELIST, 4);
    Graphics_D3D9_VertexBatch_Flush(0);
    ASSERT_EQ(Draws(), 1);
    EXPECT_EQ(KyPlatform::D3D9DoubleDraws()[0].primitives, 2);
    Graphics_D3D9_VertexBatch_Reserve(D3DPT_TRIANGLELIST, 12);
    D3D9VertexBatch.skip = 1;
    Graphics_D3D9_VertexBatch_Flush(0);
    D3D9VertexBatch.skip = 0;
    Graphics_D3D9_VertexBatch_Flush(0);
    EXPECT_EQ(Draws(), 1);
    EXPECT_EQ(D3D9VertexBatch.count, 0);
    EXPECT_EQ(D3D9PrimitiveCount(D3DPT_TRIANGLELIST, 12), 4);
    EXPECT_EQ(D3D9PrimitiveCount(D3DPT_TRIANGLEFAN, 5), 3);
    EXPECT_EQ(D3D9PrimitiveCount(9, 5), 0);
}

// The blend factors a draw gets for its mode, texture and alpha.
TEST_F(DrawState, BlendRowSubstitutions)
{
    struct Case {
        int mode;
        bool texture, alphaChannel, targetAlpha;
        int src, dest, op, blend;
    };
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
        D3D9StateCache.SrcBlend = D3D9StateCache.DestBlend = -1;
        D3D9DrawState.texture = c.texture ? a_ : nullptr;
        D3D9DrawState.blendMode = c.mode;
        D3D9DrawState.alphaChannelUse = c.alphaChannel ? 1 : 0;
        D3D9DrawState.targetAlpha = c.targetAlpha ? 1 : 0;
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
    const Case cases[] = {
        {255, 1, 1, 255, 1},  // 255 skips the draw
        {0, 1, 1, 0, 0},     {100, 64, 0, 0, 0}, {250, 64, 0, 0, 0}, {128, 128, 0, 0, 0}, {10, 200, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold * 1000 + c.range);
        D3D9DrawState.texture = a_;
        D3D9DrawState.blendTexture = b_;
        D3D9DrawState.blendMode = 1;
        D3D9DrawState.blendTextureMode = 1;
        D3D9DrawState.blendThreshold = c.threshold;
        D3D9DrawState.blendBorderRange = c.range;
        D3D9DrawState.stageSetupChanged = 1;
        ASSERT_EQ(Graphics_D3D9_StateCache_ApplyStageBlend(nullptr, 0, 1, 1), 0);
        EXPECT_EQ(D3D9VertexBatch.skip, c.skip);
        EXPECT_EQ(D3D9VertexBatch.type, 2);
        EXPECT_EQ(D3D9StateCache.AlphaTestEnable, c.alphaTest);
        if (c.alphaTest) {
            EXPECT_EQ(D3D9StateCache.AlphaFunc, D3DCMP_GREATEREQUAL);
            EXPECT_EQ(D3D9StateCache.AlphaRef, c.ref);
        } else {
            const int32_t s = c.range <= 64 ? 1280 : c.range <= 128 ? 768 : 512, t = s - 256;
            const int32_t value = s - c.threshold * s / 255;
            const int32_t scale = c.range <= 64 ? 64 : c.range <= 128 ? 128 : 255;
            const int32_t a = value < t ? 255 - value * 255 / t : (value - t) * scale / 256;
            EXPECT_EQ(static_cast<int>(D3D9StateCache.TextureFactor >> 24), a);
            EXPECT_EQ(D3D9StateCache.Stages[0].alphaOp, value < t ? D3DTOP_SUBTRACT : D3DTOP_ADD);
        }
    }
    D3D9DrawState.blendTexture = nullptr;
}

// The telling blocks of the stage templates.
TEST_F(DrawState, StageTemplates)
{
    D3D9StageSetup s[16];
    // Slot 0, kind 0: the texture alone, or modulated by the diffuse colour.
    ASSERT_EQ(Graphics_D3D9_StageTemplate(0, 0, 0, 0, 1, s), 1);
    EXPECT_EQ(s[0].colourOp, D3DTOP_SELECTARG1);
    EXPECT_EQ(s[0].colourArg1, D3DTA_TEXTURE);
    EXPECT_EQ(s[0].alphaOp, D3DTOP_SELECTARG1);
    EXPECT_EQ(s[1].colourOp, D3DTOP_DISABLE);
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
    EXPECT_EQ(Graphics_D3D9_StageTemplate(0, 1, 1, 0, 0, s), 3);
    EXPECT_EQ(Graphics_D3D9_StageTemplate(3, 1, 0, 0, 0, s), 5);
    // Border blend: the blend alpha against the factor.
    ASSERT_EQ(Graphics_D3D9_StageTemplate(0, 2, 0, 0, 0, s), 2);
    EXPECT_EQ(s[0].alphaOp, D3DTOP_MODULATE);
    EXPECT_EQ(s[0].colourOp, D3DTOP_SELECTARG2);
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
                const int n = Graphics_D3D9_StageTemplate(kind, slot, block >> 2 & 1, block >> 1 & 1, block % 3, s);
                ASSERT_LT(n, 16);
                EXPECT_EQ(s[n].colourOp, D3DTOP_DISABLE);
            }
}

TEST_F(DrawState, RectanglesAndLinesOnWholePixels)
{
    ScreenColorHardwareSet(1);
    Graphics_D3D9_Draw_FillRect(20, 30, 10, 10, MakeScreenColor(255, 0, 0));
    Graphics_D3D9_Draw_FrameRect(0, 0, 4, 3, 0x00FF00);
    Graphics_D3D9_Draw_Line(10, 10, 20, 10, 0xFFFFFF);
    Graphics_D3D9_Draw_Line(20, 10, 10, 10, 0xFFFFFF);
    Graphics_D3D9_Draw_Line(0, 0, 5, 5, 0xFFFFFF);
    Graphics_D3D9_VertexBatch_Flush(0);
    const auto& draws = KyPlatform::D3D9DoubleDraws();
    ASSERT_EQ(draws.size(), 2u);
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
    EXPECT_FLOAT_EQ(line[1].x, 19.9f);
    EXPECT_FLOAT_EQ(line[3].x, 10.1f);
    EXPECT_EQ(line[5].x, 5.0f);
    EXPECT_EQ(line[5].y, 5.0f);
    ScreenColorHardwareSet(0);
}

}  // namespace
}  // namespace KyTest
