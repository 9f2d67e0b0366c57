/*
 * Runs the Direct3D 9 back end from device start-up to shutdown, presents each frame and builds
 * the operation table that the graphics core dispatches through. Startup loads the library, the
 * vblank helper, the device and the depth buffer, then the shader objects, and unwinds everything
 * made on a failure. Terminate takes the same things down the other way and also clears the
 * state-cache bindings. In full-screen mode drawing is redirected to a sub back buffer, which
 * Present copies or scales into the real back buffer before the swap chain presents.
 * D3D9BackendOps fills the table lazily, once; gHooks and gOffered are set from outside before the
 * core uses it.
 */
#include "d3d9draw/KyD3D9Backend.h"

#include <cstring>

#include "base/KyClock.h"
#include "base/KyScreenColor.h"
#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9ConstCache.h"
#include "d3d9/KyD3D9Device.h"
#include "d3d9/KyD3D9DeviceObjects.h"
#include "d3d9/KyD3D9DrawState.h"
#include "d3d9/KyD3D9MovieSurface.h"
#include "d3d9/KyD3D9Shaders.h"
#include "d3d9/KyD3D9StageBlend.h"
#include "d3d9/KyD3D9Staging.h"
#include "d3d9/KyD3D9StateCache.h"
#include "d3d9/KyD3D9Textures.h"
#include "d3d9draw/KyD3D9Declarations.h"
#include "d3d9draw/KyD3D9Draw.h"
#include "d3d9draw/KyD3D9Filter.h"
#include "d3d9draw/KyD3D9Mask.h"
#include "d3d9draw/KyD3D9Targets.h"
#include "d3d9draw/KyD3D9Transform.h"
#include "filter/KyGraphFilter.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsDraw.h"
#include "graphics/KyGraphicsMask.h"
#include "graphics/KyGraphicsMode.h"
#include "graphics/KyGraphicsRestore.h"
#include "input/KyInput.h"
#include "log/KyLog.h"
#include "soft/KySoftRender.h"
#include "win/gdi.h"
#include "window/KyWindow.h"

namespace KyLib {

// Both ends start at -0.5; AfterSetup resets them to this before each calibration.
constinit D3D9SpanEdgeOffsetsRecord D3D9SpanEdgeOffsets{-0.5f, -0.5f};

namespace {

// Filled by D3D9BackendOps on its first call; gMade keeps later calls returning the same table
// untouched.
constinit GfxBackendOps gOps{};
constinit bool gMade = false;
// Copied in by D3D9BackendHooksSet; Restart hands the build hook on and Terminate calls the drop
// hook only when it is set.
constinit D3D9BackendHooksRecord gHooks{};
// InitializeEntry returns -1 while this is false, so the core cannot start this back end before it
// is offered.
constinit bool gOffered = false;

// Unwinds a start-up that stopped partway: surfaces before the device, the device before the
// Direct3D object, and the scene flag cleared because no scene survives the device.
void ReleaseAfterFailedStart()
{
    D3D9GlobalObjectsRecord& o = D3D9GlobalObjects;
    D3D9ReleaseInto(o.DepthSurface);
    D3D9ReleaseInto(o.BackBuffer);
    D3D9Api_ReleaseDevice();
    D3D9InScene = 0;
    D3D9Api_ReleaseDirect3D();
    D3D9Api_FreeLibrary();
    DDrawVblank_Release();
}

// Smallest power of two not below value, 1 for value 1 or less: 640 gives 1024, 1024 stays 1024.
int PowerOfTwoAtLeast(int value)
{
    int p = 1;
    while (p < value) p <<= 1;
    return p;
}

// One round of the span test: 1 when the circle leaves (5, 16) dark and
// lights (26, 16).
void SpanTest(bool* leftLit, bool* rightDark)
{
    // At row 16 a radius-10 circle centred on x 16 reaches from x 6 to x 26, so pixel 5 lies just
    // outside its left end and pixel 26 on its right end. The two flags report the wrong outcomes:
    // pixel 5 lit, or pixel 26 left dark.
    const GraphicsStateRecord& g = GraphicsState;
    DrawCircleShape(16, 16, 10, MakeScreenColor(255, 255, 255), 1, 1);
    // The read gives 0xFF000000 with the colour: only the colour tells.
    *leftLit = (ReadDrawTargetPixel(5, 16) & 0xFFFFFF) != 0;
    *rightDark = (ReadDrawTargetPixel(26, 16) & 0xFFFFFF) == 0;
    // Paints the test area back in the background colour so the probe leaves nothing on screen.
    DrawRectShape(5, 5, 28, 28, MakeScreenColor(g.backgroundRed, g.backgroundGreen, g.backgroundBlue), 1);
}

// Wraps the void state-cache call in the int-returning form the restart steps record takes.
int SendUncachedDefaults()
{
    Graphics_D3D9_StateCache_SendUncachedDefaults();
    return 0;
}

}  // namespace

void D3D9BackendHooksSet(const D3D9BackendHooksRecord& hooks) { gHooks = hooks; }

void D3D9BackendOfferForSelection(bool offer) { gOffered = offer; }

int Graphics_D3D9_Device_IsReady() { return D3D9Api_HasDevice() ? 1 : 0; }

// The ready flag is cleared first and set only at the very end, so every early return leaves it 0.
int Graphics_D3D9_Device_Startup()
{
    GraphicsState.hardwareReady = 0;
    // A main window destroyed already (the program is ending) takes no
    // device: the attempts with every fallback mode would only hold up the
    // end.
    if (MainWindowState.destroyed.load()) {
        LogTextAddWide(u"ウインドウが破棄されているため Direct3D 9 デバイスを作成しません\n");
        return -1;
    }
    // Short-circuit order matters: each step needs the ones before it, the first failure skips the
    // rest, and ReleaseAfterFailedStart undoes whatever was made.
    if (D3D9Api_LoadLibrary() < 0 || DDrawVblank_Create() < 0 || Graphics_D3D9_Device_CreateAndSetup() != 0 ||
        Graphics_D3D9_DepthBuffer_Create() != 0) {
        ReleaseAfterFailedStart();
        return -1;
    }
    Graphics_D3D9_BaseShaders_Create();
    // Vertex declarations, the max-luminance volume and the sub back buffer are made only with
    // programmable shaders, the last one only in full-screen mode.
    if (GraphicsState.programmableShaders) {
        Graphics_D3D9_VertexDecl_CreateAll();
        Graphics_D3D9_MaxLumVolume_Create();
        if (!WindowedModeQuery()) Graphics_D3D9_SubBackBuffer_Create();
    }
    GraphicsState.hardwareReady = 1;
    return 0;
}

int Graphics_D3D9_Backend_Initialize()
{
    // The constant cache is reset and its layer 1 selected only after a successful start-up.
    if (Graphics_D3D9_Device_Startup() < 0) return -1;
    Graphics_D3D9_ConstCache_Reset(&D3D9ConstCache);
    Graphics_D3D9_ConstCache_SelectLayers(&D3D9ConstCache, 1);
    return 0;
}

// Calibrates the left span offset. The core state is reapplied so the probe draws under known
// states. If -0.5 passes, it stays. Otherwise -0.1 is tried, and 0 is used if that still fails
// either way. For example, a device that lights pixel 5 at -0.5 but not at -0.1 keeps -0.1. The
// right offset always stays -0.5.
int Graphics_D3D9_Device_AfterSetup()
{
    Graphics_D3D9_StateCache_ReapplyCore();
    D3D9SpanEdgeOffsets = {-0.5f, -0.5f};
    bool leftLit = false, rightDark = false;
    SpanTest(&leftLit, &rightDark);
    if (!leftLit && !rightDark) return 0;
    D3D9SpanEdgeOffsets.left = -0.1f;
    SpanTest(&leftLit, &rightDark);
    if (leftLit || rightDark) D3D9SpanEdgeOffsets.left = 0.0f;
    return 0;
}

int Graphics_D3D9_Device_ReleaseObjects()
{
    // Mask surfaces and the handle-owned device objects go before Terminate drops the device they
    // belong to.
    ReleaseMaskSurfaces();
    Graphics_D3D9_Handles_ReleaseDeviceObjects();
    return Graphics_D3D9_Device_Terminate();
}

// The callers keep 0, but a device that could not be made again is logged
// and leaves the hardware-ready flag clear.
int Graphics_D3D9_Device_Restart(int withMode, int width, int height, int bits, int refresh)
{
    // The restart sequence is passed as a record to GfxBackendRestart, which runs the steps. The
    // model hook may be null when no model system registered one.
    const GfxBackendRestartSteps steps{Graphics_D3D9_Device_ReleaseObjects,
                                       InputFrontShutDown,
                                       InputFrontStartUp,
                                       Graphics_D3D9_Device_Startup,
                                       SendUncachedDefaults,
                                       Graphics_D3D9_Handles_RecreateDeviceObjects,
                                       Graphics_D3D9_StateCache_ReapplyAll,
                                       Graphics_D3D9_StateCache_ReapplyCore,
                                       gHooks.ModelVertexBuffersBuildAll,
                                       true,
                                       u"Direct3D 9 デバイスの再作成に失敗しました\n"};
    GfxBackendRestart(steps, withMode, width, height, bits, refresh);
    return 0;
}

int Graphics_D3D9_Device_CheckLost()
{
    // With no device there is nothing to lose. Otherwise the open scene is closed first, and any
    // non-zero cooperative-level result triggers a full device restart, whose result is returned.
    if (!Graphics_D3D9_Device_IsReady()) return 0;
    Graphics_D3D9_Scene_EndIfActive();
    if (D3D9Dev_TestCooperativeLevel() != 0) return RestartGraphicsDevice();
    return 0;
}

int Graphics_D3D9_Device_SetDialogBoxMode(int flag)
{
    if (!D3D9Api_HasDevice()) return 0;
    // Any open scene is closed before the mode change reaches the device.
    Graphics_D3D9_Scene_EndIfActive();
    D3D9Dev_SetDialogBoxMode(flag ? TRUE : FALSE);
    return 0;
}

int Graphics_D3D9_Device_Terminate()
{
    // Device-dependent users go first: model buffers, declarations, shaders and then the global
    // surfaces and textures.
    if (gHooks.ModelVertexBuffersDropAll) gHooks.ModelVertexBuffersDropAll();
    Graphics_D3D9_VertexDecl_ReleaseAll();
    Graphics_D3D9_BaseShaders_Release();
    D3D9GlobalObjectsRecord& o = D3D9GlobalObjects;
    D3D9ReleaseInto(o.DepthSurface);
    D3D9ReleaseInto(o.SubBackBufferSurface);
    D3D9ReleaseInto(o.SubBackBufferTexture);
    D3D9ReleaseInto(o.BackBuffer);
    D3D9ReleaseInto(o.MaxLumVolume);
    // Cached bindings, stage textures, render targets and draw-state textures are cleared so that
    // later cache comparisons never match a released object.
    Graphics_D3D9_StateCache_ForgetBindings();
    for (D3D9StageSetup& stage : D3D9StateCache.Stages) stage.texture = 0;
    for (IDirect3DSurface9*& target : D3D9StateCache.RenderTargets) target = nullptr;
    D3D9DrawState.texture = D3D9DrawState.blendTexture = nullptr;
    D3D9Api_ReleaseDevice();
    D3D9InScene = 0;
    D3D9Api_ReleaseDirect3D();
    DDrawVblank_Release();
    D3D9Api_FreeLibrary();
    return 0;
}

int Graphics_D3D9_Backend_Terminate()
{
    // Staging surfaces are released before the device goes; the shader pack is freed after it.
    Graphics_D3D9_Staging_ReleaseAll();
    Graphics_D3D9_Device_Terminate();
    Graphics_D3D9_ShaderPack_Free();
    return 0;
}

int Graphics_D3D9_SubBackBuffer_Create()
{
    D3D9GlobalObjectsRecord& o = D3D9GlobalObjects;
    // Returns at once when the surface already exists, which makes repeated calls from Present
    // cheap.
    if (o.SubBackBufferSurface) return 0;
    if (!Graphics_D3D9_Device_IsReady()) return -1;
    D3D9FlushPendingDraws();
    Graphics_D3D9_Scene_EndIfActive();
    // Starts null, so any path that ends on the plain render target leaves DrawToBackBuffer using
    // StretchRect.
    o.SubBackBufferTexture = nullptr;
    const GraphicsStateRecord& g = GraphicsState;
    // Without multisampling the target is a render-target texture, padded to powers of two when
    // the device needs them, so it can be sampled as a quad: 800 x 600 becomes 1024 x 1024.
    // Failing that, creation falls through to the plain render target below.
    if (GfxDevice.MultiSampleCount == 0 && GfxDevice.MultiSampleQuality == 0) {
        o.SubBackBufferWidth = g.pow2Required ? PowerOfTwoAtLeast(g.screenWidth) : g.screenWidth;
        o.SubBackBufferHeight = g.pow2Required ? PowerOfTwoAtLeast(g.screenHeight) : g.screenHeight;
        if (D3D9Dev_CreateTexture_Marshal(static_cast<UINT>(o.SubBackBufferWidth),
                                          static_cast<UINT>(o.SubBackBufferHeight), 1, D3DUSAGE_RENDERTARGET,
                                          o.ScreenFormat, D3DPOOL_DEFAULT, &o.SubBackBufferTexture, nullptr,
                                          0) != D3D_OK) {
            o.SubBackBufferTexture = nullptr;
            LogFormatAddWide(u"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                             static_cast<int>(o.ScreenFormat), o.SubBackBufferWidth, o.SubBackBufferHeight);
        } else if (D3D9Tex_GetSurfaceLevel_Marshal(o.SubBackBufferTexture, 0, &o.SubBackBufferSurface, 0) != D3D_OK) {
            o.SubBackBufferSurface = nullptr;
            LogTextAddWide(u"サブバックバッファ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
            return -1;
        }
    }
    // The multisampled path, or the fallback, makes a screen-sized render target that cannot be
    // sampled as a texture.
    if (!o.SubBackBufferSurface &&
        D3D9Dev_CreateRenderTarget(static_cast<UINT>(g.screenWidth), static_cast<UINT>(g.screenHeight), o.ScreenFormat,
                                   static_cast<D3DMULTISAMPLE_TYPE>(GfxDevice.MultiSampleCount),
                                   static_cast<DWORD>(GfxDevice.MultiSampleQuality), FALSE, &o.SubBackBufferSurface,
                                   nullptr) != D3D_OK) {
        o.SubBackBufferSurface = nullptr;
        LogTextAddWide(u"サブバックバッファの作成に失敗しました\n");
        return -1;
    }
    // Whatever was already drawn is moved into the new surface, and the real back buffer is then
    // cleared to black.
    D3D9Dev_StretchRect(o.BackBuffer, nullptr, o.SubBackBufferSurface, nullptr, D3DTEXF_NONE);
    D3D9Dev_ColorFill(o.BackBuffer, nullptr, 0);
    // Forces the render-target change through to the device even if the cache believes it is
    // already set.
    D3D9ForceReapply = 1;
    Graphics_D3D9_StateCache_SetRenderTarget(o.SubBackBufferSurface, 0);
    D3D9ForceReapply = 0;
    return 0;
}

int Graphics_D3D9_SubBackBuffer_Ensure()
{
    if (!WindowedModeQuery()) Graphics_D3D9_SubBackBuffer_Create();
    return 0;
}

int Graphics_D3D9_Frame_Present()
{
    const MainWindowStateRecord& w = MainWindowState;
    // An inactive window that shows its inactive image presents nothing.
    if (!w.active.load() && w.inactiveImage) return 0;
    // Full-screen modes other than scaling mode 1 re-create the sub back buffer if it is missing,
    // for example after a restart.
    if (!WindowedModeQuery() && GraphicsState.scalingMode != 1) Graphics_D3D9_SubBackBuffer_Create();
    const int result = Graphics_D3D9_Frame_PresentSwapChain();
    Graphics_D3D9_DrawState_ReapplyAfterPresent();
    return result;
}

void Graphics_D3D9_Frame_PresentRects(RECT* source, RECT* destination)
{
    const GraphicsStateRecord& g = GraphicsState;
    int w = 640, h = 480;
    // 640 x 480 stays in place only if MainScreenSize leaves the values untouched.
    MainScreenSize(&w, &h);
    *source = RECT{0, 0, g.screenWidth, g.screenHeight};
    // Full screen presents the screen area one to one.
    if (!WindowedModeQuery()) {
        *destination = *source;
        return;
    }
    // Emulation presents the top-left 320 x 240 doubled to 640 x 480.
    if (g.emulation320) {
        *source = RECT{0, 0, 320, 240};
        *destination = RECT{0, 0, 640, 480};
        return;
    }
    double sx = 1, sy = 1;
    WindowScaleQuery(&sx, &sy);
    const MainWindowStateRecord& window = MainWindowState;
    // Centres the scaled picture in the maximised client area. For a 1920-wide client, a 640
    // screen and a scale of 2.5, left is (1920 - 1600) / 2 = 160. Edges within one pixel of the
    // client border are then snapped onto it.
    if (window.maximisedPlacement) {
        const RECT& m = window.maximisedClientRect;
        RECT d{};
        d.left = ((m.right - m.left) - static_cast<int>(g.screenWidth * sx)) / 2;
        d.top = ((m.bottom - m.top) - static_cast<int>(g.screenHeight * sy)) / 2;
        d.right = d.left + static_cast<int>(w * sx);
        d.bottom = d.top + static_cast<int>(h * sy);
        const auto snap = [](LONG& edge, LONG onto) {
            if (edge - onto <= 1 && onto - edge <= 1) edge = onto;
        };
        snap(d.left, 0), snap(d.top, 0), snap(d.right, m.right - m.left), snap(d.bottom, m.bottom - m.top);
        *destination = d;
    } else {
        *destination = RECT{0, 0, static_cast<int>(w * sx), static_cast<int>(h * sy)};
    }
    // With a toolbar, the destination is moved so that it ends at the client's bottom and spans
    // the main screen's unscaled height.
    if (const int toolbar = ToolbarHeightQuery(); toolbar > 0) {
        int clientWidth = 0, clientHeight = 0;
        WindowClientSizeQuery(&clientWidth, &clientHeight);
        destination->bottom = clientHeight;
        destination->top = clientHeight - h;
    }
}

int Graphics_D3D9_Frame_PresentSwapChain()
{
    D3D9GlobalObjectsRecord& o = D3D9GlobalObjects;
    const GraphicsStateRecord& g = GraphicsState;
    RECT source{}, destination{};
    Graphics_D3D9_Frame_PresentRects(&source, &destination);
    // Pending batched draws and the scene are finished before the sub back buffer is read.
    D3D9FlushPendingDraws();
    Graphics_D3D9_Scene_EndIfActive();
    const bool windowed = WindowedModeQuery() != 0;
    if (o.SubBackBufferSurface && o.BackBuffer) {
        const RECT whole{0, 0, g.screenWidth, g.screenHeight};
        HRESULT result = D3D_OK;
        // Windowed mode and scaling mode 1 copy the screen area onto the whole back buffer, with
        // no filter. Modes 0 and 2 scale it into the computed rectangle. Any other mode copies
        // nothing.
        if (windowed || g.scalingMode == 1) {
            result = D3D9Dev_StretchRect(o.SubBackBufferSurface, &whole, o.BackBuffer, nullptr, D3DTEXF_NONE);
            if (result != D3D_OK) {
                LogFormatAddWide(windowed ? u"Direct3DDevice9 StretchRect 失敗 箇所１ 戻り値 0x%08x"
                                          : u"Direct3DDevice9 StretchRect 失敗 箇所２ 戻り値 0x%08x",
                                 static_cast<uint32_t>(result));
                return -1;
            }
        } else if (g.scalingMode == 0 || g.scalingMode == 2) {
            if (Graphics_D3D9_SubBackBuffer_DrawToBackBuffer(&whole) < 0) {
                LogTextAddWide(u"サブバックバッファの内容をバックバッファへ転送する処理が失敗しました");
                return -1;
            }
        }
    }
    // Without a swap chain the copy is the whole job.
    if (!o.SwapChain0) return 0;
    const int64_t before = GetMicrosecondClock();
    // A minimised window skips the present but still counts as success.
    if (!MainWindowState.minimised.load()) {
        const HRESULT presented =
            windowed ? o.SwapChain0->Present(&source, &destination, DrawWindowHandleQuery(), nullptr, 0)
                     : o.SwapChain0->Present(nullptr, nullptr, DrawWindowHandleQuery(), nullptr, 0);
        if (presented != D3D_OK) return -1;
    }
    // A present that returns within 500 microseconds is followed by an explicit vertical-blank
    // wait, but only when running while inactive and when vsync is not switched off.
    if (RunWhileInactiveQuery() && !g.noVsync && GetMicrosecondClock() - before < 500) DDrawVblank_Wait();
    return 0;
}

int Graphics_D3D9_SubBackBuffer_DrawToBackBuffer(const RECT* source)
{
    D3D9GlobalObjectsRecord& o = D3D9GlobalObjects;
    RECT scaled{};
    ComputeScaledScreenRect(&scaled);
    // A multisampled sub back buffer has no texture, so it is stretched by the device. It uses the
    // linear filter only when nearest scaling is off and the device supports linear magnification
    // in StretchRect.
    if (!o.SubBackBufferTexture) {
        const D3DTEXTUREFILTERTYPE filter =
            !GraphicsState.nearestScalingFilter && (o.DeviceCaps.StretchRectFilterCaps & D3DPTFILTERCAPS_MAGFLINEAR)
                ? D3DTEXF_LINEAR
                : D3DTEXF_POINT;
        const HRESULT result = D3D9Dev_StretchRect(o.SubBackBufferSurface, source, o.BackBuffer, &scaled, filter);
        if (result != D3D_OK) {
            LogFormatAddWide(u"Direct3DDevice9 StretchRect 失敗 箇所３ 戻り値 0x%08x", static_cast<uint32_t>(result));
            return -1;
        }
        return 0;
    }
    // The texture path changes render targets, stage-0 filters, Z and shaders. The values it needs
    // afterwards are saved here and restored after the draw.
    D3D9StateCacheRecord& c = D3D9StateCache;
    IDirect3DSurface9* targets[8];
    for (int slot = 0; slot < 8; ++slot) targets[slot] = c.RenderTargets[slot];
    const int32_t mag = c.MagFilter[0], min = c.MinFilter[0], zEnable = c.ZEnable;
    const D3DVIEWPORT9 viewport = c.Viewport;
    Graphics_D3D9_StateCache_SetRenderTarget(o.BackBuffer, 0);
    for (int slot = 1; slot < 8; ++slot) Graphics_D3D9_StateCache_SetRenderTarget(nullptr, slot);
    Graphics_D3D9_Scene_BeginOnce();
    const DWORD scaling = GraphicsState.nearestScalingFilter ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    // Sampler states go straight to the device, bypassing the cache, and are later restored from
    // the cached values that were saved.
    D3D9Dev_SetSamplerState(0, D3DSAMP_MAGFILTER, scaling);
    D3D9Dev_SetSamplerState(0, D3DSAMP_MINFILTER, scaling);
    Graphics_D3D9_StateCache_SetZEnable(0);
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Graphics_D3D9_StateCache_ResetPixelShader(0);
    Graphics_D3D9_StateCache_SetStreamSource(nullptr, 0);
    Graphics_D3D9_StateCache_SetIndices(nullptr);
    D3D9StageBlendDesc desc{};
    // Stage 0 takes colour and alpha from the sub back buffer texture; stage 1 is disabled.
    desc.alphaFunc = D3DCMP_LESS;
    desc.srcBlend = desc.destBlend = desc.blendOp = -1;
    desc.srcBlendAlpha = desc.destBlendAlpha = desc.blendOpAlpha = -1;
    desc.stageCount = 2;
    desc.stages[0] =
        D3D9StageSetup{reinterpret_cast<intptr_t>(static_cast<IDirect3DBaseTexture9*>(o.SubBackBufferTexture)),
                       0,
                       -1,
                       D3DTA_CURRENT,
                       -1,
                       D3DTOP_SELECTARG1,
                       D3DTA_TEXTURE,
                       -1,
                       D3DTOP_SELECTARG1};
    desc.stages[1] = D3D9StageSetup{
        0, 0, -1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE};
    Graphics_D3D9_StateCache_SetStageBlend(&desc, 0, 0, 0);
    const float w = static_cast<float>(o.SubBackBufferWidth), h = static_cast<float>(o.SubBackBufferHeight);
    // The -0.5 shift lines pixel centres up with texel centres under Direct3D 9's rasterisation
    // rules.
    const float left = static_cast<float>(scaled.left) - 0.5f, right = static_cast<float>(scaled.right) - 0.5f;
    const float top = static_cast<float>(scaled.top) - 0.5f, bottom = static_cast<float>(scaled.bottom) - 0.5f;
    // Dividing by the padded texture size leaves the padding unsampled: a source right edge of 800
    // in a 1024-wide texture gives u1 0.78125.
    const float u0 = static_cast<float>(source->left) / w, u1 = static_cast<float>(source->right) / w;
    const float v0 = static_cast<float>(source->top) / h, v1 = static_cast<float>(source->bottom) / h;
    const D3D9BatchVertex1 quad[4] = {{left, top, 0, 1, 0xFFFFFFFF, u0, v0},
                                      {right, top, 0, 1, 0xFFFFFFFF, u1, v0},
                                      {left, bottom, 0, 1, 0xFFFFFFFF, u0, v1},
                                      {right, bottom, 0, 1, 0xFFFFFFFF, u1, v1}};
    Graphics_D3D9_StateCache_SetFVF(kD3D9BatchFvf[1]);
    D3D9Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]);
    Graphics_D3D9_Scene_EndIfActive();
    for (int slot = 0; slot < 8; ++slot) Graphics_D3D9_StateCache_SetRenderTarget(targets[slot], slot);
    D3D9Dev_SetSamplerState(0, D3DSAMP_MAGFILTER, static_cast<DWORD>(mag));
    D3D9Dev_SetSamplerState(0, D3DSAMP_MINFILTER, static_cast<DWORD>(min));
    Graphics_D3D9_StateCache_SetZEnable(zEnable);
    // Setting render targets resets the device viewport, so the saved viewport is forced through
    // even when the cache sees it unchanged.
    D3D9ForceReapply = 1;
    Graphics_D3D9_StateCache_SetViewport(&viewport);
    D3D9ForceReapply = 0;
    return 0;
}

int Graphics_D3D9_Frame_SetFrontBufferRefresh(int target)
{
    // Only the front-screen target starts the redraw timer.
    if (target == kDrawTargetFrontScreen) RedrawTimerStart();
    return 0;
}

namespace {

void ReleaseObjectsEntry() { Graphics_D3D9_Device_ReleaseObjects(); }
void CheckLostEntry() { Graphics_D3D9_Device_CheckLost(); }
// GDI over the full-screen device: the dialog-box mode off, then on again
// when GDI is to be used.
int SetGdiUseEntry(int flag)
{
    if (!D3D9Api_HasDevice()) return 0;
    D3D9Dev_SetDialogBoxMode(FALSE);
    if (flag) D3D9Dev_SetDialogBoxMode(TRUE);
    return 0;
}
// Refuses with -1 until the system has offered Direct3D 9 for selection.
int InitializeEntry() { return gOffered ? Graphics_D3D9_Backend_Initialize() : -1; }
int StagingReleaseAllEntry() { return Graphics_D3D9_Staging_ReleaseAll(); }
int StagingSweepEntry() { return Graphics_D3D9_Staging_SweepIdle(); }
int LightingEntry(int flag) { return Graphics_D3D9_Light_EnableLighting(flag); }
int WorldDirectEntry(const Mat4F* m)
{
    D3DMATRIX matrix{};
    // Copies 64 bytes, the sixteen floats, in the order Mat4F holds them.
    std::memcpy(&matrix, m->m, sizeof matrix);
    return Graphics_D3D9_Transform_SetWorld(&matrix);
}

}  // namespace

const GfxBackendOps& D3D9BackendOps()
{
    if (gMade) return gOps;
    // The template supplies placeholders. The macro then fills each listed hardware entry with its
    // Graphics_D3D9_ body, and the assignments below cover entries whose bodies have other names
    // or go through adapters.
    gOps = GfxBackendTemplate(kGfxBackendDirect3D9);
    GfxBackendOps& o = gOps;
#define KY_GFX_NAMED_BODY(name) o.name = Graphics_D3D9_##name;
    KY_GFX_HARDWARE_NAMED_BODIES(KY_GFX_NAMED_BODY)
#undef KY_GFX_NAMED_BODY
    o.Target_CheckGraphSurface = Graphics_D3D9_Target_CheckGraphSurface;
    o.Backend_Initialize = InitializeEntry;
    o.Device_ReleaseObjects = ReleaseObjectsEntry;
    o.Device_Restart = Graphics_D3D9_Device_Restart;
    o.Device_CheckLost = CheckLostEntry;
    o.Device_SetDialogBoxMode = Graphics_D3D9_Device_SetDialogBoxMode;
    o.Device_SetGdiUse = SetGdiUseEntry;
    o.Transform_SetWorld = Graphics_D3D9_Transform_SetWorldMatrix;
    o.Transform_SetWorldDirect = WorldDirectEntry;
    o.Light_EnableLighting = LightingEntry;
    o.Light_RefreshConstants = Graphics_D3D9_Light_RefreshConstants;
    o.DrawState_SetFilterMode = Graphics_D3D9_DrawState_SetFilterMode;
    o.Staging_ReleaseAll = StagingReleaseAllEntry;
    o.Staging_SweepIdle = StagingSweepEntry;
    o.Texture_FillColor = Graphics_D3D9_Texture_FillColor;
    o.Texture_TransferMovieSurface = Graphics_D3D9_Texture_TransferMovieSurface;
    o.VertexBuffer_Write = Graphics_D3D9_VertexBuffer_Write;
    o.IndexBuffer_Write = Graphics_D3D9_IndexBuffer_Write;
    gMade = true;
    return gOps;
}

int D3D9BackendInstall()
{
    // Movie-surface hooks and the filter back end are installed before the main table is
    // registered.
    D3D9MovieSurfaceHooksInstall();
    FilterBackendInstall(kGfxBackendDirect3D9, &D3D9FilterBackendOps());
    return GfxBackendInstall(kGfxBackendDirect3D9, &D3D9BackendOps());
}

}  // namespace KyLib
