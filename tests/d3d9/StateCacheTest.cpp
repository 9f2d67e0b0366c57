// The state cache on the recording double: flush kinds, the force flag,
// filters and anisotropy, lights and their constants, fog constants and
// the viewport and scissor.
#include <cmath>
#include <cstring>

#include "D3D9TestSupport.h"
#include "d3d9draw/KyD3D9Transform.h"

namespace KyTest {
namespace {

using namespace KyLib;

class StateCache : public D3D9Test {
protected:
    void SetUp() override
    {
        D3D9Test::SetUp();
        ASSERT_EQ(SetUpDevice(), 0);
        Graphics_D3D9_ConstCache_SelectLayers(&D3D9ConstCache, 1);
        ClearCalls();
    }
    float Const(int file, int reg, int component) const
    {
        float value = 0;
        std::memcpy(&value, D3D9ConstCache.device[file].values + reg * 16 + component * 4, 4);
        return value;
    }
};

TEST_F(StateCache, SettersCompareFlushOnceAndResendUnderTheForceFlag)
{
    // Kind A: the same value twice flushes and sends once.
    EXPECT_EQ(Graphics_D3D9_StateCache_SetCullMode(2), 0);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetCullMode(2), 0);
    EXPECT_EQ(Flushes(), 1);
    // The back end flushes its own batch: nothing goes up to the graphics
    // core's table.
    for (const std::string& call : BackendCalls()) EXPECT_NE(call.rfind("VertexBatch_Flush", 0), 0u) << call;
    EXPECT_EQ(Calls("IDirect3DDevice9::SetRenderState(22,"),
              std::vector<std::string>{"IDirect3DDevice9::SetRenderState(22,2)"});
    // Under the force flag: sent again without a flush.
    ClearCalls();
    D3D9ForceReapply = 1;
    Graphics_D3D9_StateCache_SetCullMode(2);
    D3D9ForceReapply = 0;
    EXPECT_EQ(Flushes(), 0);
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetRenderState(22,2)"), 1);
    // The core re-application re-sends it and clears the flag.
    ClearCalls();
    Graphics_D3D9_StateCache_ReapplyCore();
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetRenderState(22,2)"), 1);
    EXPECT_EQ(D3D9ForceReapply, 0);
    // Z enable 2 sends FALSE and caches 2.
    ClearCalls();
    Graphics_D3D9_StateCache_SetZEnable(2);
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetRenderState(7,0)"), 1);
    EXPECT_EQ(D3D9StateCache.ZEnable, 2);
    // Kind B (address modes): flushes whenever it sends, also forced.
    ClearCalls();
    D3D9ForceReapply = 1;
    Graphics_D3D9_StateCache_SetAddressU(D3D9StateCache.AddressU[3], 3);
    D3D9ForceReapply = 0;
    EXPECT_EQ(Flushes(), 1);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetAddressU(1, 16), -1);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetRenderTarget(nullptr, 8), -1);
}

TEST_F(StateCache, FilterModesAndAnisotropy)
{
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFilterMode(1), 0);
    ClearCalls();
    EXPECT_EQ(Graphics_D3D9_StateCache_SetFilterMode(1), 0);
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetSamplerState"), 0);
    EXPECT_EQ(Graphics_D3D9_StateCache_SetFilterMode(4), -1);
    EXPECT_EQ(D3D9StateCache.FilterMode, 1);
    // A per-stage filter makes the mode 3, so mode 0 is sent again.
    Graphics_D3D9_StateCache_SetStageFilter(3, 16, D3DTEXF_POINT);
    EXPECT_EQ(D3D9StateCache.FilterMode, 3);
    ClearCalls();
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFilterMode(0), 0);
    // Samplers 0..3 (four at least); sampler 3's mag filter was point already.
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetSamplerState(0,5,1)"), 1);
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetSamplerState(3,5,1)"), 0);
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetSamplerState(3,6,1)"), 1);
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetSamplerState(4,"), 0);
    // Anisotropy: 0 for all stores 1; one sampler's 8 makes "all" a change.
    D3D9StateCache.MaxAnisotropyAll = 4;
    Graphics_D3D9_StateCache_SetMaxAnisotropy(0, -1);
    EXPECT_EQ(D3D9StateCache.MaxAnisotropyAll, 1);
    Graphics_D3D9_StateCache_SetMaxAnisotropy(8, 2);
    EXPECT_EQ(D3D9StateCache.MaxAnisotropyAll, -1);
    ClearCalls();
    Graphics_D3D9_StateCache_SetMaxAnisotropy(8, -1);
    EXPECT_EQ(Flushes(), 1);
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetSamplerState(2,10,8)"), 0);
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetSamplerState(0,10,8)"), 1);
}

TEST_F(StateCache, HighestEnabledLightAndViewSpaceConstants)
{
    D3DMATRIX view{};
    for (int i = 0; i < 4; ++i) view.m[i][i] = 1;
    std::memcpy(&DrawSettings.viewF, &view, sizeof view);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_POINT;
    light.Position = {1, 2, 3};
    light.Ambient = {0.5f, 0.5f, 0.5f, 1};
    light.Range = 10;
    for (int i : {2, 5}) Graphics_D3D9_StateCache_SetLight(i, &light);
    struct Step {
        int index, flag, highest;
    };
    for (const Step& s : {Step{5, 1, 5}, Step{2, 1, 5}, Step{5, 0, 2}, Step{2, 0, 0}}) {
        Graphics_D3D9_StateCache_SetLightEnable(s.index, s.flag);
        EXPECT_EQ(D3D9StateCache.MaxEnabledLight, s.highest) << s.index << "," << s.flag;
    }
    // Light 2's block: range squared; its placement follows the view.
    EXPECT_EQ(Const(kD3D9VertexFloat, 14 + 7 * 2 + 5, 0), 100.0f);
    EXPECT_EQ(Const(kD3D9PixelFloat, 32 + 7 * 2, 0), 1.0f);
    view.m[3][0] = 10;  // a view moved 10 along x
    std::memcpy(&DrawSettings.viewF, &view, sizeof view);
    Graphics_D3D9_StateCache_SetViewMatrix(&view);
    EXPECT_EQ(Const(kD3D9PixelFloat, 32 + 7 * 2, 0), 11.0f);
    EXPECT_EQ(Const(kD3D9VertexFloat, 14 + 7 * 2, 3), 1.0f);
    EXPECT_EQ(D3D9StateCache.Lights[2].Position.x, 1.0f);
    EXPECT_EQ(Const(kD3D9VertexFloat, 6, 3), 10.0f);  // transposed into registers 6..9
    DrawSettings.viewF = {};
    // A light above 5 is cached and sent but has no constants.
    ClearCalls();
    Graphics_D3D9_StateCache_SetLight(9, &light);
    EXPECT_EQ(D3D9StateCache.Lights[9].Range, 10.0f);
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetLight(9)"), 1);
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetVertexShaderConstantF(77"), 0);
}

TEST_F(StateCache, FogConstantsAndBoolRegisters)
{
    GraphicsState.programmableShaders = 1;
    Graphics_D3D9_StateCache_SetFogRange(0.0f, 100.0f);
    EXPECT_FLOAT_EQ(Const(kD3D9VertexFloat, 10, 0), 1.0f);
    EXPECT_FLOAT_EQ(Const(kD3D9VertexFloat, 10, 1), -0.01f);
    EXPECT_FLOAT_EQ(Const(kD3D9VertexFloat, 10, 3), 2.7182817f);
    Graphics_D3D9_StateCache_SetFogColor(0x00FF8000);
    EXPECT_FLOAT_EQ(Const(kD3D9PixelFloat, 8, 1), 128 / 255.0f);
    EXPECT_FLOAT_EQ(Const(kD3D9PixelFloat, 8, 3), 1.0f);
    auto boolRegister = [](int reg) {
        BOOL value = 0;
        std::memcpy(&value, D3D9ConstCache.device[kD3D9VertexBool].values + reg * 4, 4);
        return value;
    };
    // Enable then mode 0 leaves bool 3 false; mode 0 then enable leaves it true.
    Graphics_D3D9_StateCache_SetFogEnable(1);
    Graphics_D3D9_StateCache_SetFogMode(D3DFOG_LINEAR);
    Graphics_D3D9_StateCache_SetFogMode(D3DFOG_NONE);
    EXPECT_EQ(boolRegister(3), FALSE);
    Graphics_D3D9_StateCache_SetFogEnable(0);
    Graphics_D3D9_StateCache_SetFogEnable(1);
    EXPECT_EQ(boolRegister(3), TRUE);
    // Without programmable shaders the mode writes no bool registers.
    GraphicsState.programmableShaders = 0;
    Graphics_D3D9_StateCache_SetFogMode(D3DFOG_LINEAR);
    EXPECT_EQ(boolRegister(0), FALSE);
    EXPECT_EQ(D3D9StateCache.FogMode, static_cast<int>(D3DFOG_LINEAR));
    // The ambient colour flushes and re-sends even unchanged.
    Graphics_D3D9_StateCache_SetAmbient(0x80808080);
    ClearCalls();
    Graphics_D3D9_StateCache_SetAmbient(0x80808080);
    EXPECT_EQ(Flushes(), 1);
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetRenderState(139,"), 1);
    EXPECT_EQ(static_cast<int>(D3D9StateCache.AmbientColor[0] * 255), 128);
}

TEST_F(StateCache, ViewportAndScissorEndAnOpenScene)
{
    Graphics_D3D9_Scene_BeginOnce();
    EXPECT_EQ(D3D9InScene, 1);
    ClearCalls();
    EXPECT_EQ(Graphics_D3D9_StateCache_SetViewportRect(10, 20, 110, 220), 0);
    EXPECT_EQ(D3D9InScene, 0);
    EXPECT_EQ(Calls("IDirect3DDevice9::"), (std::vector<std::string>{"IDirect3DDevice9::EndScene()",
                                                                     "IDirect3DDevice9::SetViewport(10,20,100,200)"}));
    // MinZ and MaxZ are not compared.
    D3DVIEWPORT9 same = D3D9StateCache.Viewport;
    same.MaxZ = 0.5f;
    ClearCalls();
    EXPECT_EQ(Graphics_D3D9_StateCache_SetViewport(&same), 0);
    EXPECT_EQ(CallCount("IDirect3DDevice9::"), 0);
    Graphics_D3D9_Scene_BeginOnce();
    const RECT scissor{1, 2, 3, 4};
    Graphics_D3D9_StateCache_SetScissor(&scissor);
    EXPECT_EQ(D3D9InScene, 0);
    // A render target on slot 0 resets the viewport to its size.
    Graphics_D3D9_StateCache_SetRenderTarget(D3D9GlobalObjects.BackBuffer, 0);
    EXPECT_EQ(D3D9StateCache.Viewport.Width, 640u);
    // A non-zero FVF always reaches the device; a declaration clears it.
    ClearCalls();
    Graphics_D3D9_StateCache_SetFVF(0x44);
    Graphics_D3D9_StateCache_SetFVF(0x44);
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetFVF(0x44)"), 2);
    Graphics_D3D9_StateCache_SetVertexDecl(0, 0, 0);
    EXPECT_EQ(D3D9StateCache.CurrentFVF, 0u);
}

}  // namespace
}  // namespace KyTest

namespace KyTest {
namespace {

using namespace KyLib;

class Transform : public StateCache {};

// The device projection from the constant registers 2..5 (its transpose).
Mat4F DeviceProjection()
{
    Mat4F transposed, m;
    std::memcpy(&transposed, D3D9ConstCache.device[kD3D9VertexFloat].values + 2 * 16, sizeof transposed);
    TransposeMatrix32(&m, &transposed);
    return m;
}

Mat4F ViewportOf(double left, double top, double width, double height)
{
    Mat4D m;
    Mat4F f;
    ViewportMatrix64(&m, width * 0.5 + left, height * 0.5 + top, width, height);
    MatrixD2F(&f, &m);
    return f;
}

TEST_F(Transform, EmptyAreaIsRefusedAndAHalfAreaKeepsPointsOnTheirPixels)
{
    ClearCalls();
    EXPECT_EQ(Graphics_D3D9_DrawState_SetDrawArea(100, 0, 100, 480), -1);
    EXPECT_EQ(CallCount("IDirect3DDevice9::"), 0);
    // The camera's projection and viewport transform cover the screen; the
    // draw area becomes the right half.
    DrawSettingsRecord& d = DrawSettings;
    SetIdentityMatrixF(&d.projectionF);
    Transforms.cameraViewportF = ViewportOf(0, 0, 640, 480);
    Mat4D half, inverse;
    ViewportMatrix64(&half, 320 * 0.5 + 320, 240, 320, 480);
    InvertMatrix64(&inverse, &half);
    MatrixD2F(&d.viewportInverseF, &inverse);
    ASSERT_EQ(Graphics_D3D9_DrawState_SetDrawArea(320, 0, 640, 480), 0);
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetViewport(320,0,320,480)"), 1);
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetTransform(3)"), 1);
    // A point at x = 0.5 in normalised screen coordinates is pixel 480 of
    // the screen; through the device projection and the half viewport it
    // is pixel 480 again.
    const Mat4F device = DeviceProjection();
    const Vec3F point{0.5f, 0.25f, 0.5f}, zero{};
    Vec3F projected = zero;
    TransformVec32(&projected, &point, &device);
    const Mat4F area = ViewportOf(320, 0, 320, 480);
    Vec3F pixel = zero;
    TransformVec32(&pixel, &projected, &area);
    Vec3F screen = zero;
    TransformVec32(&screen, &point, &Transforms.cameraViewportF);
    EXPECT_NEAR(screen.x, 480.0f, 1e-3);
    EXPECT_NEAR(pixel.x, screen.x, 1e-3);
    EXPECT_NEAR(pixel.y, screen.y, 1e-3);
    d.projectionF = Transforms.cameraViewportF = d.viewportInverseF = Mat4F{};
}

}  // namespace
}  // namespace KyTest
