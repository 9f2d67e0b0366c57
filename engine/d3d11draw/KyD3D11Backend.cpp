// The Direct3D 11 back end's life cycle (start-up, after-setup, release of
// the device objects, restart, terminate) and its table of the graphics
// core's operations.
#include "d3d11draw/KyD3D11Backend.h"

#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11ConstantBuffer.h"
#include "d3d11/KyD3D11Device.h"
#include "d3d11/KyD3D11DrawState.h"
#include "d3d11/KyD3D11Shaders.h"
#include "d3d11/KyD3D11StateCache.h"
#include "d3d11/KyD3D11SwapChain.h"
#include "d3d11/KyD3D11Textures.h"
#include "d3d11draw/KyD3D11Draw.h"
#include "d3d11draw/KyD3D11Filter.h"
#include "d3d11draw/KyD3D11Handles.h"
#include "d3d11draw/KyD3D11Mask.h"
#include "d3d11draw/KyD3D11Targets.h"
#include "filter/KyGraphFilter.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsMask.h"
#include "graphics/KyGraphicsMode.h"
#include "graphics/KyGraphicsRestore.h"
#include "input/KyInput.h"
#include "log/KyLog.h"
#include "window/KyWindow.h"

namespace KyLib {
namespace {

constinit GfxBackendOps gOps{};
constinit bool gMade = false;
constinit D3D11BackendHooksRecord gHooks{};
constinit bool gOffered = false;

// Fail undoes a partial start-up by running the full device terminate, which always returns 0, and
// then reports -1. This lets each start-up step bail out with a single return.
int Fail()
{
    Graphics_D3D11_Device_Terminate();
    return -1;
}

}  // namespace

void D3D11BackendHooksSet(const D3D11BackendHooksRecord& hooks) { gHooks = hooks; }

void D3D11BackendOfferForSelection(bool offer) { gOffered = offer; }

// The libraries are loaded before the device is set up, and the device exists before the depth
// buffer, shaders, constant buffers, input layout and vertex batch that are built on it. Any
// failing step hands over to Fail, so the caller never sees a half-built device.
int Graphics_D3D11_Device_Startup()
{
    if (D3D11Api_LoadLibrary() < 0) return Fail();
    if (DXGIApi_LoadLibrary() < 0) return Fail();
    if (Graphics_D3D11_Device_Setup() != 0) return Fail();
    if (Graphics_D3D11_DepthBuffer_Create() != 0) return Fail();
    if (Graphics_D3D11_BaseShaders_Create() != 0) return Fail();
    if (Graphics_D3D11_ConstantBuffer_CreateStandardSet() != 0) return Fail();
    if (Graphics_D3D11_InputLayout_CreateStandard() != 0) return Fail();
    if (Graphics_D3D11_VertexBatch_CreateBuffer() != 0) return Fail();
    // Start-up goes on whatever this step reports.
    Graphics_D3D11_MaxLumVolume_Create();
    // The sub back buffer is made only when WindowedModeQuery reports false.
    if (!WindowedModeQuery() && Graphics_D3D11_SubBackBuffer_Create() != 0) return Fail();
    if (Graphics_D3D11_SimpleTransfer_Initialize() != 0) return Fail();
    // This is set last, so the hardware counts as ready only after every step above has succeeded.
    GraphicsState.hardwareReady = 1;
    return 0;
}

// Any negative start-up result becomes -1, and everything else becomes 0.
int Graphics_D3D11_Backend_Initialize() { return Graphics_D3D11_Device_Startup() < 0 ? -1 : 0; }

// The core state is applied again to the new device, and then the target is cleared with a null
// argument.
int Graphics_D3D11_Device_AfterSetup()
{
    Graphics_D3D11_StateCache_ReapplyCore();
    Graphics_D3D11_Target_Clear(nullptr);
    return 0;
}

// Pending draws are flushed first, while the device and its caches still exist. The mask surfaces
// and the objects held by handles are released before the device itself is torn down.
int Graphics_D3D11_Device_ReleaseObjects()
{
    D3D11FlushPendingDraws();
    ReleaseMaskSurfaces();
    Graphics_D3D11_Handles_ReleaseDeviceObjects();
    return Graphics_D3D11_Device_Terminate();
}

// A start-up that fails inside the restart is reported: the hardware-ready
// flag goes back to 0 so that the graphics core stops sending work to a
// back end without a device.
int Graphics_D3D11_Device_Restart(int withMode, int width, int height, int bits, int refresh)
{
    // The model rebuild hook is read from gHooks on each restart, so hooks set after install still
    // take effect. It is null when no hooks were ever set.
    const GfxBackendRestartSteps steps{Graphics_D3D11_Device_ReleaseObjects,
                                       InputFrontShutDown,
                                       InputFrontStartUp,
                                       Graphics_D3D11_Device_Startup,
                                       nullptr,
                                       Graphics_D3D11_Handles_RecreateDeviceObjects,
                                       Graphics_D3D11_StateCache_ReapplyAll,
                                       Graphics_D3D11_StateCache_ReapplyCore,
                                       gHooks.ModelVertexBuffersBuildAll,
                                       false,
                                       u"Direct3D 11 デバイスの再作成に失敗しました\n"};
    return GfxBackendRestart(steps, withMode, width, height, bits, refresh);
}

int Graphics_D3D11_Device_Terminate()
{
    // Vertices still pending go with the device: the releases below must
    // not flush them into state objects of caches already emptied.
    D3D11VertexBatch.pendingCount = 0;
    // The write position goes back to the start of the staging area together with the count, so
    // the next append starts at the beginning.
    D3D11VertexBatch.writePosition = D3D11VertexBatch.Staging;
    // The drop hook is optional and stays null until D3D11BackendHooksSet provides one.
    if (gHooks.ModelVertexBuffersDropAll) gHooks.ModelVertexBuffersDropAll();
    Graphics_D3D11_SimpleTransfer_Release();
    Graphics_D3D11_Texture_FreeCommonBuffer();
    Graphics_D3D11_StateObject_ReleaseSamplerCache();
    Graphics_D3D11_StateObject_ReleaseRasterizerCache();
    Graphics_D3D11_StateObject_ReleaseDepthStencilCache();
    Graphics_D3D11_StateObject_ReleaseBlendCache();
    Graphics_D3D11_VertexBatch_ReleaseBuffer();
    Graphics_D3D11_GeneralBuffer_ReleaseVertex();
    Graphics_D3D11_GeneralBuffer_ReleaseIndex();
    Graphics_D3D11_InputLayout_ReleaseStandard();
    Graphics_D3D11_InputLayout_ReleaseModel();
    Graphics_D3D11_BaseShaders_Release();
    Graphics_D3D11_ConstantBuffer_DestroyStandardSet();
    D3D11SwapChainTableRecord& chains = D3D11SwapChainTable;
    // Full-screen is left before any swap chain is released. Only slot 0's chain is switched to
    // windowed, and the flag is cleared even when slot 0 holds no chain.
    if (chains.fullScreen) {
        chains.fullScreen = 0;
        if (chains.slots[0].swapChain) DXGISwapChain_SetFullscreenState(chains.slots[0].swapChain, FALSE, nullptr);
    }
    Graphics_D3D11_ScreenBuffers_Release();
    Graphics_D3D11_MaxLumVolume_Release();
    for (int slot = 0; slot < kD3D11SwapChainSlots; ++slot)
        if (chains.slots[slot].used) Graphics_D3D11_SwapChain_Release(nullptr, slot);
    // This is read before the library is freed; the object counts are logged only if a D3D11
    // module was loaded at this point.
    const bool hadLibrary = D3D11GlobalObjects.d3d11Module != nullptr;
    D3D11Api_ReleaseDevice();
    DXGIApi_ReleaseFactory();
    D3D11Api_FreeLibrary();
    DXGIApi_FreeLibrary();
    if (hadLibrary) D3D11Api_LogObjectCounts();
    Graphics_D3D11_StateCache_ForgetBindings();
    // Whatever runs before the next start-up's re-application finds valid
    // descriptions, not the zeroed ones of the released caches.
    Graphics_D3D11_StateCache_DescriptionDefaults();
    // Every release above runs, with no early return. That is what lets Fail call this after a
    // start-up that stopped partway.
    return 0;
}

// The shader packs and the vertex scratch are freed only here. A restart goes through
// Device_Terminate alone, so they survive it.
int Graphics_D3D11_Backend_Terminate()
{
    Graphics_D3D11_Device_Terminate();
    Graphics_D3D11_ShaderPack_FreeBase();
    Graphics_D3D11_ShaderPack_Free3D();
    Graphics_D3D11_ShaderPack_FreeModel();
    D3D11VertexScratchFree();
    return 0;
}

namespace {

// This adapter drops the int result to fit the table's void slot.
void ReleaseObjectsEntry() { Graphics_D3D11_Device_ReleaseObjects(); }
int RestartEntry(int withMode, int width, int height, int bits, int refresh)
{
    return Graphics_D3D11_Device_Restart(withMode, width, height, bits, refresh);
}
// This returns -1 until D3D11BackendOfferForSelection(true) is called, so the core cannot select
// Direct3D 11 before then.
int InitializeEntry() { return gOffered ? Graphics_D3D11_Backend_Initialize() : -1; }
int FillColorEntry(GraphRecord* graph, int r, int g, int b, int a, int loaderThread)
{
    return Graphics_D3D11_Texture_FillColor(graph, r, g, b, a, loaderThread);
}
int SetFilterModeEntry(int mode) { return Graphics_D3D11_DrawState_SetFilterMode(mode); }

}  // namespace

// The table is built on the first call and the same table is returned on every later call. It
// starts from the Direct3D 11 template, clears the operations that only Direct3D 9 has, and sets
// each name in the hardware list to its Graphics_D3D11_ body. Then the entries that need an
// adapter or have a differently named body are overridden.
const GfxBackendOps& D3D11BackendOps()
{
    if (gMade) return gOps;
    gOps = GfxBackendTemplate(kGfxBackendDirect3D11);
#define KY_GFX_NO_BODY(name) gOps.name = nullptr;
    KY_GFX_DIRECT3D9_ONLY(KY_GFX_NO_BODY)
#undef KY_GFX_NO_BODY
    GfxBackendOps& o = gOps;
// For example, a listed name Foo becomes o.Foo = Graphics_D3D11_Foo.
#define KY_GFX_NAMED_BODY(name) o.name = Graphics_D3D11_##name;
    KY_GFX_HARDWARE_NAMED_BODIES(KY_GFX_NAMED_BODY)
#undef KY_GFX_NAMED_BODY
    o.Backend_Initialize = InitializeEntry;
    o.Device_ReleaseObjects = ReleaseObjectsEntry;
    o.Device_Restart = RestartEntry;
    o.DrawState_SetFilterMode = SetFilterModeEntry;
    o.Transform_SetWorld = Graphics_D3D11_Transform_SetWorldMatrix;
    o.Transform_SetWorldDirect = Graphics_D3D11_Transform_SetWorld;
    o.Light_EnableLighting = Graphics_D3D11_Light_EnableLighting;
    o.Texture_FillColor = FillColorEntry;
    // Vertex and index writes share one buffer-write body.
    o.VertexBuffer_Write = Graphics_D3D11_Buffer_Write;
    o.IndexBuffer_Write = Graphics_D3D11_Buffer_Write;
    gMade = true;
    return gOps;
}

int D3D11BackendInstall()
{
    // The filter back end is installed first. Only the graphics install's result is returned.
    FilterBackendInstall(kGfxBackendDirect3D11, &D3D11FilterBackendOps());
    return GfxBackendInstall(kGfxBackendDirect3D11, &D3D11BackendOps());
}

}  // namespace KyLib
