// Draw settings: their reset, the setters that change them between draws,
// the draw-target queries, the blend-mode-3 emulation, and the camera reset
// and default light that the reset and the target switch need.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "base/KyScreenColor.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsInternal.h"
#include "graphics/KyGraphicsShader.h"
#include "handle/KyAsyncLoad.h"
#include "image/KyImageLoad.h"
#include "log/KyLog.h"
#include "soft/KySoftDrawTarget.h"
#include "soft/KySoftRender.h"
#include "window/KyWindow.h"

namespace KyLib {

// Holds the draw settings that every drawing call reads, and keeps them, the software renderer
// and, once hardwareReady is set, the hardware back end in step. Each public setter first refuses
// threads other than the main or loader threads, returns early when nothing changes, stores the
// value, sets DrawStateDirty and forwards to the back end only when the hardware is ready.
// ResetDrawSettings clears the record, rebuilds its defaults and selects the screen target.
// SelectDrawTarget and SetClipArea both size their work through DrawTargetSize, and the
// blend-mode-3 emulation wraps a mode-5 draw between two white inversions of the same area.
constinit DrawSettingsRecord DrawSettings{};
// Set to 1 by the setters and the reset whenever a stored setting that the draw state depends on
// changes.
constinit int32_t DrawStateDirty = 0;

// Blocks only while the window is inactive, through the window hook; the blend, alpha-test,
// blend-graph and target changes call it before they store anything.
void WaitWhileInactive()
{
    if (!WindowActiveQuery()) WindowHooks.InactiveWait();
}

// Returns 0 on the main thread, before the main thread is recorded (0), before the lock exists, or
// on a loader thread; otherwise it logs the caller's ID and returns -1. A cached ID of 0 means
// this thread has not fetched its ID yet, so ThreadIdFirst fills it.
int GraphicsThreadCheck()
{
    const AsyncLoadStateRecord& s = AsyncLoadState;
    const uint32_t main = s.mainThreadId.load(std::memory_order_relaxed);
    uint32_t self = LockDetail::tThreadId;
    if (self == 0) self = LockDetail::ThreadIdFirst();
    if (self == main || main == 0 || !s.lockCreated.load(std::memory_order_relaxed) || OnLoaderThread()) return 0;
    LogFormatAddWide(u"描画関係の関数がメインスレッド以外のスレッド( ID:%u )から呼ばれたため処理を行いませんでした",
                     self);
    return -1;
}

namespace {

// The destroy callbacks of the kinds registered through DeviceHandleKindRegister; the handle
// manager holds DeviceKindDelete instead, which looks them up here by kind.
constinit HandleDeleteCallback gDeviceKindDelete[kHandleKindCount]{};

// Refuses the delete from a wrong thread; otherwise it dispatches by the kind taken from the
// object's handle, and a kind without a callback returns 0.
int32_t DeviceKindDelete(void* object)
{
    if (GraphicsThreadCheck() < 0) return kHandleDeleteRefused;
    const int32_t kind = HandleValueKind(static_cast<HandleHeader*>(object)->handle);
    return gDeviceKindDelete[kind] ? gDeviceKindDelete[kind](object) : 0;
}

}  // namespace

int DeviceHandleKindRegister(int32_t kind, int32_t objectSize, int32_t maxCount, HandleInitCallback create,
                             HandleDeleteCallback destroy, const char16_t* name)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (kind < 0 || kind >= kHandleKindCount) return -1;
    // Stored before the kind is registered, so the wrapper already finds it on the first delete.
    gDeviceKindDelete[kind] = destroy;
    return HandleKindRegister(kind, objectSize, maxCount, create, DeviceKindDelete, name);
}

HandleDeleteCallback DeviceHandleKindDeleteCallback(int32_t kind)
{
    // Only a kind whose manager holds the wrapper was registered here; any other kind yields
    // nullptr.
    if (kind < 0 || kind >= kHandleKindCount || HandleManagers[kind].deleteCallback != DeviceKindDelete) return nullptr;
    return gDeviceKindDelete[kind];
}

// The flush of the batch and of a model draw put off: the main thread's (and
// the loader threads') alone.
int FlushPendingDraws()
{
    if (GraphicsThreadCheck() < 0) return -1;
    Gfx_VertexBatch_Flush(0);
    if (GraphicsHooks.ModelDeferredDrawFlush) GraphicsHooks.ModelDeferredDrawFlush();
    return 0;
}

namespace {

// The brightness that leaves colours unchanged; the top byte is 0, so stored brightness is always
// 0x00RRGGBB.
constexpr uint32_t kWhite = 0x00FFFFFF;

// Stores the brightness (0x00RRGGBB) and tells both renderers.
void BrightnessStore(uint32_t rgb)
{
    const bool wasWhite = DrawSettings.brightness == kWhite;
    DrawSettings.brightness = rgb;
    SoftRenderBrightSet(rgb);
    // Only a crossing between white and non-white marks the state dirty: 0xFFFFFF to 0x808080
    // does, 0x808080 to 0x404040 does not, though both refresh the draw colour.
    if (wasWhite != (rgb == kWhite)) DrawStateDirty = 1;
    if (GraphicsState.hardwareReady) Gfx_DrawState_RefreshDrawColor();
}

void BlendStore(int mode, int param)
{
    if (mode != DrawSettings.blendMode) DrawStateDirty = 1;
    DrawSettings.blendMode = mode;
    // The parameter is clamped, e.g. 300 to 255 and -5 to 0, while the mode is stored as given;
    // only a change of mode marks the state dirty.
    DrawSettings.blendParam = std::clamp(param, 0, 255);
    SoftRenderBlendSet(mode, DrawSettings.blendParam);
    if (GraphicsState.hardwareReady) Gfx_DrawState_RefreshDrawColor();
}

// The draw area and its float copy, and the software clip rectangle.
void DrawAreaStore(const RECT& area)
{
    // Three copies are kept in step: the settings' RECT with its float copy, the global DrawArea
    // and the software clip rectangle.
    DrawSettings.drawArea = area;
    DrawSettings.drawAreaF[0] = static_cast<float>(area.left);
    DrawSettings.drawAreaF[1] = static_cast<float>(area.top);
    DrawSettings.drawAreaF[2] = static_cast<float>(area.right);
    DrawSettings.drawAreaF[3] = static_cast<float>(area.bottom);
    DrawArea = area;
    SoftRenderClipRectSet(&area);
}

// The software image a target draws into: the graph's view, or the screen.
MEMIMG* TargetImage(int target)
{
    // Hardware graphs, unknown handles and negative targets all fall back to the screen image.
    if (target >= 0) {
        GraphRecord* graph = GraphFull(target);
        if (graph && !GraphIsHardware(graph)) return &graph->image;
    }
    return &GraphicsState.screen;
}

}  // namespace

void DrawAreaSet(const RECT& area) { DrawAreaStore(area); }

int ResetDrawSettings()
{
    if (GraphicsThreadCheck() < 0) return -1;
    DrawSettingsRecord& d = DrawSettings;
    const RECT requested = d.requestedArea;
    const int32_t precision = d.modelPrecision;
    const uint32_t brightness = d.brightness;
    const int32_t fogMode = d.fogMode;
    const uint32_t fogColour = d.fogColour;
    const float fogStart = d.fogStart, fogEnd = d.fogEnd;
    // Every field not set again below starts at 0, so, for example, blendMode and filterMode
    // become 0.
    std::memset(&d, 0, sizeof d);
    ResetTransformState();
    d.requestedArea = requested;
    d.modelPrecision = precision;

    // Each of the 16 texture stages gets address mode 3 on all three axes.
    for (int i = 0; i < 16; ++i) d.addressU[i] = d.addressV[i] = d.addressW[i] = 3;
    d.blendGraph = -1;
    d.vertexDepth2D = 0.2f;
    d.zCompare2D = d.zCompare3D = 4;
    GraphicsState.createColourBits = 0;
    GraphicsState.createAlphaTest = 1;
    ImageSystemState.colorKeyUse = 1;
    d.maxAnisotropy = 1;
    d.fillMode = 3;
    d.alphaTestMode = -1;
    DrawStateDirty = 1;
    SoftRenderBlendSet(0, 0);

    // The brightness, fog mode, colour and range were cleared with the block:
    // put back what they were so that only a real change reaches the back end.
    d.brightness = brightness;
    if (d.brightness != kWhite) BrightnessStore(kWhite);
    else SoftRenderBrightSet(kWhite);
    d.fogMode = fogMode, d.fogColour = fogColour, d.fogStart = fogStart, d.fogEnd = fogEnd;
    // Each fog value that differs from its default flushes pending draws before it changes, so
    // batched draws keep the fog they were queued with.
    if (d.fogMode != 3) {
        FlushPendingDraws();
        d.fogMode = 3;
        if (GraphicsState.hardwareReady) Gfx_Fog_SetMode(3);
    }
    if (d.fogColour != 0xFFFFFFFFu) {
        FlushPendingDraws();
        d.fogColour = 0xFFFFFFFFu;
        if (GraphicsState.hardwareReady) Gfx_Fog_SetColor(0xFFFFFFFFu);
    }
    if (d.fogStart != 0.0f || d.fogEnd != 1500.0f) {
        FlushPendingDraws();
        d.fogStart = 0.0f, d.fogEnd = 1500.0f;
        if (GraphicsState.hardwareReady) Gfx_Fog_SetRange(0.0f, 1500.0f);
    }

    MaskState.use = 1;
    MaskState.effective = 0;
    // The old target is -2, not -4, so the selection below does not present the back buffer, which
    // it does only when leaving -4.
    d.drawTarget = -2;
    d.targetSurface[0] = 0;
    d.depthBufferGraph = -2;
    // If the selection is refused (for example before initialisation), drawTarget stays -2, whose
    // size is the screen's, so the clip below still covers the whole screen.
    SelectDrawTarget(-4);
    int width = 0, height = 0;
    DrawTargetSize(d.drawTarget, &width, &height);
    SetClipArea(0, 0, width, height);

    // Created once; the handle survives later resets.
    if (DefaultLightHandle < 0) DefaultLightHandle = CreateDirectionalLight(Vec3F{1.0f, -1.0f, 1.0f});

    d.viewportScale = 1.0;
    // Uses the target size that SelectDrawTarget stored.
    ResetCameraForTarget(d.targetWidth, d.targetHeight);
    DrawStateDirty = 1;
    return 0;
}

int CurrentDrawTarget() { return DrawSettings.drawTarget; }

int HasIntegerPixelCenters() { return GraphicsState.integerPixelCentres; }

int DrawTargetSize(int target, int* width, int* height)
{
    if (GraphicsThreadCheck() < 0) return -1;
    int w = 0, h = 0;
    // -4 and -2 both mean the screen; any other value is tried as a graph and then as a shadow
    // map. A shadow map of width or height 0 passes here, and the out pointers may be null.
    if (target == -4 || target == -2) {
        w = GraphicsState.screenWidth, h = GraphicsState.screenHeight;
    } else if (GraphRecord* graph = LookupGraphRecord(target, reinterpret_cast<void*>(1))) {
        w = graph->width, h = graph->height;
    } else if (const ShadowMapRecord* shadowMap = LookupShadowMapRecord(target, 0);
               shadowMap && shadowMap->width >= 0 && shadowMap->height >= 0) {
        w = shadowMap->width, h = shadowMap->height;
    } else {
        return -1;
    }
    if (width) *width = w;
    if (height) *height = h;
    return 0;
}

// Reads by the target store's pixel size: a draw-target graph may hold other
// pixels than the screen.
int ReadDrawTargetPixel(int x, int y)
{
    if (GraphicsThreadCheck() < 0) return -1;
    const DrawSettingsRecord& d = DrawSettings;
    // Checked against the target size first; the software path checks the image's own size again.
    if (x < 0 || y < 0 || x >= d.targetWidth || y >= d.targetHeight) return -1;
    if (GraphicsState.hardwareReady) return Gfx_Target_ReadPixel(x, y);
    const MEMIMG* image = TargetImage(d.drawTarget);
    if (!MemImgIsValid(image) || x >= image->width || y >= image->height) return -1;
    // The row starts at y times the store's pitch, e.g. y 3 with pitch 2560 gives byte 7680; a
    // 4-byte pixel at x 10 then starts 40 bytes in. memcpy reads without needing alignment, and
    // the raw pixel value is returned unconverted.
    const uint8_t* row = image->pixels + static_cast<size_t>(y) * image->store->pitch;
    switch (MemImgBytesPerPixel(image)) {
    case 1: return row[x];
    case 2: {
        uint16_t v;
        std::memcpy(&v, row + 2 * x, 2);
        return v;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        return static_cast<int>(v);
    }
    default: return -1;
    }
}

// ---- Blend mode 3 on devices without blend operations ---------------------------------

namespace {

// Fills the rectangle in white under blend 3 at 255 with white brightness, then puts back the kept
// brightness; the blend stays 3 at 255, for the caller to replace.
int InvertArea(const RECT* rect, uint32_t keptBrightness)
{
    const uint32_t white = MakeScreenColor(255, 255, 255);
    if (DrawSettings.brightness != kWhite) BrightnessStore(kWhite);
    if (DrawSettings.blendMode != 3 || DrawSettings.blendParam != 255) {
        WaitWhileInactive();
        BlendStore(3, 255);
    }
    Gfx_Draw_FillRect(rect->left, rect->top, rect->right, rect->bottom, white);
    // Masked so a kept value with a top byte compares like the stored 0x00RRGGBB form.
    if (DrawSettings.brightness != (keptBrightness & kWhite)) BrightnessStore(keptBrightness & kWhite);
    return 0;
}

}  // namespace

int BeginEmulatedBlendMode3(const RECT* rect)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Saved first because InvertArea overwrites the parameter with 255.
    const int param = DrawSettings.blendParam;
    InvertArea(rect, DrawSettings.brightness);
    // The draws that follow use mode 5 at the saved parameter; EndEmulatedBlendMode3 inverts its
    // rectangle again and returns to mode 3 at that parameter.
    return SetBlend(5, param);
}

int EndEmulatedBlendMode3(const RECT* rect)
{
    if (GraphicsThreadCheck() < 0) return -1;
    const int param = DrawSettings.blendParam;
    InvertArea(rect, DrawSettings.brightness);
    return SetBlend(3, param);
}

// ---- Setters ---------------------------------------------------------------------------

int SetBlend(int mode, int param)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Compared unclamped: after a stored 255, SetBlend(1, 300) is not equal, so BlendStore runs
    // and stores 255 again.
    if (mode == DrawSettings.blendMode && param == DrawSettings.blendParam) return 0;
    WaitWhileInactive();
    BlendStore(mode, param);
    return 0;
}

int SetDrawBrightness(int r, int g, int b)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Each channel is clamped before packing: r 300, g 128, b -1 give 0xFF8000.
    const uint32_t rgb = static_cast<uint32_t>(std::clamp(r, 0, 255)) << 16 |
                         static_cast<uint32_t>(std::clamp(g, 0, 255)) << 8 |
                         static_cast<uint32_t>(std::clamp(b, 0, 255));
    if (rgb == DrawSettings.brightness) return 0;
    BrightnessStore(rgb);
    return 0;
}

int SetDrawBrightnessRgb(uint32_t rgb)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // The top byte is dropped, e.g. 0xFF102030 becomes 0x102030; unlike SetDrawBrightness, any
    // change marks the state dirty, not only a crossing of white.
    rgb &= kWhite;
    if (rgb == DrawSettings.brightness) return 0;
    DrawSettings.brightness = rgb;
    SoftRenderBrightSet(rgb);
    DrawStateDirty = 1;
    if (GraphicsState.hardwareReady) Gfx_DrawState_RefreshDrawColor();
    return 0;
}

int SetAlphaTestMode(int mode, int reference)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (mode == DrawSettings.alphaTestMode && reference == DrawSettings.alphaTestRef) return 0;
    WaitWhileInactive();
    DrawSettings.alphaTestMode = mode;
    // Only the reference is clamped; the early return above compares it unclamped.
    DrawSettings.alphaTestRef = std::clamp(reference, 0, 255);
    DrawStateDirty = 1;
    if (GraphicsState.hardwareReady) Gfx_DrawState_RefreshDrawColor();
    return 0;
}

int SetFilterMode(int mode)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (mode == DrawSettings.filterMode) return 0;
    DrawSettings.filterMode = mode;
    DrawStateDirty = 1;
    if (GraphicsState.hardwareReady) Gfx_DrawState_SetFilterMode(mode);
    return 0;
}

int SetFogOn(int flag)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (flag == DrawSettings.fogEnable) return 0;
    // Pending draws go out before the change, so they are drawn with the old fog setting.
    FlushPendingDraws();
    DrawSettings.fogEnable = flag;
    DrawStateDirty = 1;
    if (GraphicsState.hardwareReady) Gfx_Fog_SetEnable(flag);
    return 0;
}

int ApplyFogEnableToDevice()
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (GfxBackendIsHardware(GraphicsApiType)) Gfx_Fog_ApplyEnableSetting();
    return 0;
}

int SetDepthTest3D(int flag)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (flag == DrawSettings.zEnable3D) return 0;
    // Flushed for the same reason: queued draws keep the depth setting they were made with.
    FlushPendingDraws();
    DrawSettings.zEnable3D = flag;
    DrawStateDirty = 1;
    return 0;
}

int SetLightingEnabled(int flag)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // No early return: every call forwards to the lighting call, even without hardware, and marks
    // the lights changed.
    LightingOff = flag ? 0 : 1;
    Gfx_Light_EnableLighting(flag);
    LightsChanged = 1;
    DrawStateDirty = 1;
    return 0;
}

int SelectBlendGraph(int graph, int type, const int* params)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphRecord* record = nullptr;
    // A value of 0 or below clears the blend graph (-1); a positive handle that is not a graph
    // returns -1 before anything is stored.
    if (graph > 0) {
        record = GraphFull(graph);
        if (!record) return -1;
    }
    DrawSettings.blendGraph = graph > 0 ? graph : -1;
    WaitWhileInactive();
    int values[2] = {0, 0};
    if (record) {
        // Type 0 keeps one clamped value and type 1 two, e.g. {300, 40} gives border 255 and range
        // 40; only type 1 stores them and, on the software renderer, builds the weight table.
        // Other types pass zeros.
        if (type == 0 && params) {
            values[0] = std::clamp(params[0], 0, 255);
        } else if (type == 1 && params) {
            values[0] = std::clamp(params[0], 0, 255);
            values[1] = std::clamp(params[1], 0, 255);
            DrawSettings.blendBorder = values[0];
            DrawSettings.blendRange = values[1];
            if (!GraphicsState.hardwareReady) BlendImageWeightTableBuild(values[0], values[1]);
        }
    }
    if (GraphicsState.hardwareReady) return Gfx_DrawState_SetBlendGraph(record, type, values) < 0 ? -1 : 0;
    // The graph's own view: a cell of a sheet blends with its own part.
    SoftBlendImage = record ? &record->image : nullptr;
    return 0;
}

int SelectBlendGraphSimple(int graph, int border, int range)
{
    if (GraphicsThreadCheck() < 0) return -1;
    const int params[2] = {border, range};
    return SelectBlendGraph(graph, 1, params);
}

int SelectBlendGraphVarArgs(int graph, int type, ...)
{
    if (GraphicsThreadCheck() < 0) return -1;
    int params[2] = {0, 0};
    va_list args;
    va_start(args, type);
    // Only types 0 and 1 read variadic arguments, one and two ints.
    if (type == 0) params[0] = va_arg(args, int);
    if (type == 1) {
        params[0] = va_arg(args, int);
        params[1] = va_arg(args, int);
    }
    va_end(args);
    return SelectBlendGraph(graph, type, params);
}

int SetClipArea(int x1, int y1, int x2, int y2)
{
    if (GraphicsThreadCheck() < 0) return -1;
    CloseWholeAreaMaskPass();
    DrawSettingsRecord& d = DrawSettings;
    // The caller's rectangle is kept raw, before swapping and clamping, even when the size lookup
    // below fails.
    d.requestedArea = RECT{x1, y1, x2, y2};
    int width = 0, height = 0;
    if (DrawTargetSize(d.drawTarget, &width, &height) < 0) return -1;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // On a 640x480 target, (700, 500, -10, 20) swaps to x -10..700 and y 20..500, then clamps to
    // (0, 20, 640, 480).
    const RECT area{std::clamp(x1, 0, width), std::clamp(y1, 0, height), std::clamp(x2, 0, width),
                    std::clamp(y2, 0, height)};
    DrawAreaStore(area);
    // An empty area is stored and flagged, but the viewport matrices and the back end's draw area
    // keep their previous values.
    if (area.right == area.left || area.bottom == area.top) {
        d.emptyArea = 1;
        return 0;
    }
    d.emptyArea = 0;
    const double w = area.right - area.left, h = area.bottom - area.top;
    // The viewport is centred on the area: (0, 0, 640, 480) gives centre (320, 240) and size
    // 640x480.
    ViewportMatrix64(&d.viewport, w * 0.5 + area.left, h * 0.5 + area.top, w, h);
    InvertMatrix64(&d.viewportInverse, &d.viewport);
    MatrixD2F(&d.viewportF, &d.viewport);
    MatrixD2F(&d.viewportInverseF, &d.viewportInverse);
    if (GraphicsState.hardwareReady) Gfx_DrawState_SetDrawArea(area.left, area.top, area.right, area.bottom);
    return 0;
}

// The alpha refusal of a software graph comes before anything is stored, so
// a refused target leaves the draw target, its size and the clip as they were.
// A shadow map is a target for the hardware renderer only, once it has its
// size; drawing into it keeps the state that ending the drawing gives back,
// and the camera looks from its light.
int SelectDrawTarget(int target)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!GraphicsState.initialised) return -1;
    WaitWhileInactive();
    GraphRecord* graph = nullptr;
    ShadowMapRecord* shadowMap = nullptr;
    if (target >= 0 && HandleValueKind(target) == HandleKindShadowMap) {
        shadowMap = LookupShadowMapRecord(target, 0);
        // A shadow map needs the hardware renderer and a positive size; a graph needs its
        // draw-target request.
        if (!shadowMap || !GraphicsState.hardwareReady || shadowMap->width <= 0 || shadowMap->height <= 0) return -1;
    } else if (target >= 0) {
        graph = GraphFull(target);
        if (!graph || !graph->set->request[kReqDrawTarget]) return -1;
        if (!GraphicsState.hardwareReady && graph->image.store && graph->image.store->alphaFlag) return -1;
    } else if (target != -2 && target != -4) {
        return -1;  // -3 and -5 name nothing that has a size
    }
    DrawSettingsRecord& d = DrawSettings;
    // Leaving the screen target, reselecting -4 included, first presents the back buffer.
    if (d.drawTarget == -4) {
        if (GraphicsState.hardwareReady) Gfx_SubBackBuffer_Ensure();
        PresentBackBufferCore();
    }
    if (ShadowMapDrawingHandle() >= 0) EndShadowMapDrawing();
    if (shadowMap) BeginShadowMapDrawingState(target);
    // The mask screen is switched off while it is rebuilt at the new target's size, then given
    // back its earlier state.
    const int keptMaskUse = IsMaskScreenEnabled();
    EnableMaskScreen(0);
    if (MaskState.screenPresent) {
        int width = 0, height = 0;
        DrawTargetSize(target, &width, &height);
        BuildMaskScreen(1, width, height);
    }
    // The old target and surface are kept for the back end, which releases them after the new
    // target is chosen.
    const int oldTarget = d.drawTarget;
    const int oldSurface = d.targetSurface[0];
    const int oldWidth = d.targetWidth, oldHeight = d.targetHeight;
    d.drawTarget = target;
    d.targetSurface[0] = 0;
    DrawTargetSize(target, &d.targetWidth, &d.targetHeight);
    Gfx_DrawState_UpdateTargetFlag();
    if (GraphicsState.hardwareReady) {
        Gfx_Target_Select(target, oldSurface, graph, oldTarget >= 0 ? LookupGraphRecord(oldTarget, nullptr) : nullptr,
                          shadowMap, oldTarget >= 0 ? LookupShadowMapRecord(oldTarget, 0) : nullptr);
    } else {
        SoftDrawTarget = graph ? &graph->image : &GraphicsState.screen;
    }
    // Same size keeps the current area: from a 640x480 screen with (100, 100, 200, 200) to a
    // 640x480 graph keeps it, while a 256x256 graph gets (0, 0, 256, 256).
    if (d.targetWidth == oldWidth && d.targetHeight == oldHeight) {
        const RECT area = d.drawArea;
        SetClipArea(area.left, area.top, area.right, area.bottom);
    } else {
        SetClipArea(0, 0, d.targetWidth, d.targetHeight);
    }
    ResetCameraForTarget(d.targetWidth, d.targetHeight);
    // Runs after the camera reset, so the shadow map's light view is what stays set.
    if (shadowMap) ComputeShadowMapMatrices(shadowMap);
    EnableMaskScreen(keptMaskUse);
    Gfx_Frame_SetFrontBufferRefresh(target);
    return 0;
}

int SetDrawTargetSlot(int slot, int graph, int surface)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (slot < 0 || slot >= GraphicsState.renderTargetCount) return -1;
    // Slot 0 with surface 0 is a full target switch; any other slot or surface needs the hardware
    // and the back end's acceptance, and gets no clip or camera reset.
    if (slot == 0 && surface == 0) return SelectDrawTarget(graph);
    if (!GraphicsState.hardwareReady || Gfx_Target_SetSlot(slot, graph, surface) < 0) return -1;
    if (slot == 0) DrawSettings.drawTarget = graph;
    else DrawSettings.extraTargets[slot - 1] = graph;
    DrawSettings.targetSurface[slot] = surface;
    Gfx_DrawState_UpdateTargetFlag();
    return 0;
}

namespace {

// A user shader exists only on the hardware renderer: a value above 0 must
// name a loaded Shader of the wanted stage (vertex or pixel). The back ends
// read the selection from the draw settings when they prepare a draw.
int SelectUserShader(int32_t& selected, int shader, int vertex)
{
    // Any value below 1 clears the selection and succeeds, even without the hardware renderer.
    if (shader < 1) {
        selected = 0;
        return 0;
    }
    if (!GraphicsState.hardwareReady) return -1;
    const ShaderRecord* record = LookupShaderRecord(shader, 0);
    // The record's stage must match the one asked for: a vertex shader refused as a pixel shader,
    // and the reverse.
    if (!record || (record->vertex != 0) != (vertex != 0)) return -1;
    selected = shader;
    return 0;
}

}  // namespace

int SelectPixelShader(int shader)
{
    if (GraphicsThreadCheck() < 0) return -1;
    return SelectUserShader(DrawSettings.pixelShader, shader, 0);
}

int SelectVertexShader(int shader)
{
    if (GraphicsThreadCheck() < 0) return -1;
    return SelectUserShader(DrawSettings.vertexShader, shader, 1);
}

int SelectShaderTexture(int stage, int handle)
{
    // Stages 0 to 15; -1 clears a stage to 0, and any other value must name a graph.
    if (GraphicsThreadCheck() < 0 || stage < 0 || stage > 15) return -1;
    if (handle == -1) {
        DrawSettings.shaderTextures[stage] = 0;
        return 0;
    }
    if (!GraphFull(handle)) return -1;
    DrawSettings.shaderTextures[stage] = handle;
    return 0;
}

}  // namespace KyLib
