// Graphics start-up and shutdown, back-end selection falling to the software
// renderer, the software screens, and the vertical-blank object the software
// present waits on.
#include <cstring>

#include "base/KyEngineState.h"
#include "base/KyScreenColor.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsInternal.h"
#include "graphics/KyGraphicsMode.h"
#include "graphics/KyGraphicsShader.h"
#include "handle/KyHandle.h"
#include "log/KyFatalExit.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "soft/KySoftDrawTarget.h"
#include "soft/KySoftRender.h"
#include "win/com.h"
#include "win/ddraw.h"
#include "win/kernel.h"
#include "window/KyDisplay.h"
#include "window/KyWindow.h"

namespace KyLib {

constinit GraphicsStateRecord GraphicsState{};

namespace {

// Until the engine's start installs the font system: no fonts to start or
// end (the graphics core alone, as its tests run it).
int FontSystemStartUp() { return 0; }
int FontSystemShutDown() { return 0; }

constinit int32_t gKeepGraphs = 0;

struct KindEntry {
    HandleKind kind;
    const char16_t* name;
    int32_t maxCount;
    int32_t objectSize;
    HandleInitCallback create;
    HandleDeleteCallback destroy;
};

const KindEntry kKinds[] = {
    {HandleKindGraph, u"Graph", 32768, kGraphRecordBaseSize, OnGraphHandleCreate, OnGraphHandleDelete},
    {HandleKindShader, u"Shader", 4096, sizeof(ShaderRecord), OnShaderHandleCreate, OnShaderHandleDelete},
    {HandleKindShaderConstantBuffer, u"ShaderConstantBuffer", 8192, sizeof(ShaderConstantBufferRecord),
     OnShaderConstantBufferCreate, OnShaderConstantBufferDelete},
    {HandleKindVertexBuffer, u"VertexBuffer", 16384, sizeof(BufferRecord), OnBufferHandleCreate, OnBufferHandleDelete},
    {HandleKindIndexBuffer, u"IndexBuffer", 16384, sizeof(BufferRecord), OnBufferHandleCreate, OnBufferHandleDelete},
    {HandleKindShadowMap, u"ShadowMap", 8192, sizeof(ShadowMapRecord), OnShadowMapHandleCreate,
     OnShadowMapHandleDelete},
};

}  // namespace

constinit GraphicsHookTable GraphicsHooks{
    FontSystemStartUp, FontSystemShutDown, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

int SetHardwareAllowed(int allowed)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (EngineSystemFlags.initialised) return -1;
    GraphicsState.hardwareForbidden = allowed ? 0 : 1;
    return 0;
}

int IsHardwareAllowed() { return GraphicsState.hardwareForbidden ? 0 : 1; }

void SetGraphsKeptAcrossRebuild(int keep)
{
    if (GraphicsThreadCheck() < 0) return;
    gKeepGraphs = keep ? 1 : 0;
}

// Graphs kept by a rebuild that cannot use them (another pixel format, a
// hardware renderer) go after all.
int DropKeptGraphs()
{
    if (GraphicsThreadCheck() < 0) return -1;
    gKeepGraphs = 0;
    if (GraphicsState.initialised || !HandleManagers[HandleKindGraph].initialised) return 0;
    HandleDestroyAll(HandleKindGraph, nullptr);
    HandleKindUnregister(HandleKindGraph);
    return 0;
}

int StartGraphicsSystem()
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphicsStateRecord& g = GraphicsState;
    if (g.initialised) return 0;
    if (g.screenWidth == 0 || g.screenHeight == 0) {
        g.screenWidth = g.mainScreenWidth = 640;
        g.screenHeight = g.mainScreenHeight = 480;
        SetProjectionAspectSource(640, 480);
    }
    if (g.colourBits == 0) {
        g.colourBits = 16;
        SoftRenderDefaultFormatSet(0);
    }
    ScreenColorBitsSet(g.colourBits);
    for (const KindEntry& k : kKinds)
        if (!(k.kind == HandleKindGraph && HandleManagers[HandleKindGraph].initialised))
            DeviceHandleKindRegister(k.kind, k.objectSize, k.maxCount, k.create, k.destroy, k.name);

    if (Gfx_Backend_Initialize() >= 0) {
        if (g.hardwareReady && gKeepGraphs) HandleDestroyAll(HandleKindGraph, nullptr);
        g.initialised = 1;
        ScreenColorHardwareSet(g.hardwareReady);
        if (g.hardwareReady) Gfx_StateCache_Initialize();
        else if (CreateSoftwareScreens() < 0) {
            ShutdownGraphicsSystem();
            return -1;
        }
        SoftRenderTablesBuild();
        ResetDrawSettings();
        GraphicsHooks.FontSystemStartUp();
        RegisterMaskKind();
        if (Gfx_Device_AfterSetup() >= 0) return 0;
    }
    // A failed back end leaves the start before the initialised flag, where
    // the shutdown does nothing: the kinds go here.
    if (!g.initialised) {
        for (const KindEntry& k : kKinds)
            if (!(k.kind == HandleKindGraph && gKeepGraphs)) HandleKindUnregister(k.kind);
    }
    ShutdownGraphicsSystem();
    return -1;
}

int ShutdownGraphicsSystem()
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphicsStateRecord& g = GraphicsState;
    GraphicsHooks.FontSystemShutDown();
    if (!g.initialised) return 0;
    TerminateMaskSystem();
    if (GraphicsHooks.ModelDeleteAll) GraphicsHooks.ModelDeleteAll();
    if (GraphicsHooks.ModelBaseDeleteAll) GraphicsHooks.ModelBaseDeleteAll();
    const int keepGraphs = gKeepGraphs;
    if (!keepGraphs) HandleDestroyAll(HandleKindGraph, GraphKeepPredicate);
    HandleDestroyAll(HandleKindShadowMap, nullptr);
    Gfx_Staging_ReleaseAll();
    HandleDestroyAll(HandleKindVertexBuffer, nullptr);
    HandleDestroyAll(HandleKindIndexBuffer, nullptr);
    HandleDestroyAll(HandleKindShaderConstantBuffer, nullptr);
    HandleDestroyAll(HandleKindShader, nullptr);
    DeleteAllLightsButDefault();
    DeleteLight(DefaultLightHandle);
    DefaultLightHandle = -1;
    ReleaseSoftwareScreens();
    SoftDrawTarget = nullptr;
    SoftBlendImage = nullptr;
    Gfx_Backend_Terminate();
    MaxLumTexelsFree();
    // The fog settings remembered here went to the device that just ended;
    // a later start's reset must send them to its new device.
    DrawSettings.fogMode = -1;
    DrawSettings.fogColour = 0;
    DrawSettings.fogStart = DrawSettings.fogEnd = -1.0f;
    KY_FREE(g.deviceVertexWork);
    g.deviceVertexWork = nullptr;
    g.deviceVertexWorkSize = 0;
    for (HandleKind kind : {HandleKindShadowMap, HandleKindVertexBuffer, HandleKindIndexBuffer, HandleKindShader,
                            HandleKindShaderConstantBuffer, HandleKindGraph})
        if (!(kind == HandleKindGraph && keepGraphs)) HandleKindUnregister(kind);
    FreeDrawTempBuffers();
    SoftSpanBufferRelease();
    g.initialised = 0;
    g.hardwareReady = 0;
    ScreenColorHardwareSet(0);
    return 0;
}

int CreateSoftwareScreens()
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphicsStateRecord& g = GraphicsState;
    const int format = g.colourBits != 16 ? 1 : 0;
    // A screen that cannot be had fails the start, so that a mode change
    // can fall back to a mode that can; only the last fallback is fatal.
    if (MemImgCreateDefault(&g.screen, g.screenWidth, g.screenHeight, format) < 0) {
        LogTextAddWide(u"仮画面用の MEMIMG の作成に失敗しました\n");
        return -1;
    }
    if (MemImgCreateDefault(&g.auxiliary, g.screenWidth, g.screenHeight, format) < 0) {
        LogTextAddWide(u"補助用の MEMIMG の作成に失敗しました\n");
        MemImgRelease(&g.screen);
        return -1;
    }
    std::memset(&g.textWork, 0, sizeof g.textWork);
    std::memset(&g.textWorkAlpha, 0, sizeof g.textWorkAlpha);
    MemImgCreate(&g.textWork, g.screenWidth, g.screenHeight, 0, format, 0, 0);
    MemImgCreate(&g.textWorkAlpha, g.screenWidth, g.screenHeight, 0, format, 0, 1);
    MemImgFillRect(&g.screen, nullptr,
                   PackColor(g.screen.store->format, g.backgroundRed, g.backgroundGreen, g.backgroundBlue, 0));
    SoftDrawTarget = &g.screen;
    return 0;
}

int ReleaseSoftwareScreens()
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphicsStateRecord& g = GraphicsState;
    MemImgRelease(&g.screen);
    MemImgRelease(&g.auxiliary);
    MemImgRelease(&g.textWork);
    MemImgRelease(&g.textWorkAlpha);
    return 0;
}

int SoftBackendInitialize()
{
    if (DDrawVblank_Create() < 0) return -1;
    if (WindowedModeQuery() || ApplyDisplayModeChange() >= 0) {
        DDrawVblank_MeasurePeriodInBackground();
        return 0;
    }
    DDrawVblank_Release();
    return -1;
}

// The vertical-blank object goes with the software renderer's end.
int SoftBackendTerminate()
{
    DDrawVblank_Release();
    return 0;
}

}  // namespace KyLib
