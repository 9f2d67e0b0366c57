#pragma once
// The graphics core: start-up and shutdown, back-end selection, draw
// settings and their setters, graphs, loading, drawing calls, primitives and
// presentation. Screen modes, displays and the device restart keep their
// entry points here too.
#include <cstdint>

#include "base/KyMath.h"
#include "graphics/KyGfxDispatch.h"
#include "handle/KyHandle.h"
#include "soft/KyMemImg.h"
#include "win/types.h"
#include "window/KyDisplay.h"

struct IDirectDraw7;

namespace KyLib {

// Draw-target values besides graph handles.
constexpr int kDrawTargetBackScreen = -2;
constexpr int kDrawTargetFrontScreen = -4;
// The longest screen side: the largest texture the hardware renderers take,
// and four software screens of it are already gigabytes.
constexpr int kScreenSideMax = 16384;

// ---- State of the graphics core ------------------------------------------------

struct GraphicsStateRecord {
    int32_t hardwareReady;  // a Direct3D device is up
    int32_t emulation320;   // the 320 x 240 screen runs in a 640 x 480 window
    int32_t backgroundSet;  // a background colour was given
    int32_t backgroundRed;
    int32_t backgroundGreen;
    int32_t backgroundBlue;
    int32_t presentGuard;  // a present is running
    int32_t modeChanging;  // a screen-mode change is running

    int32_t initialised;
    int32_t hardwareForbidden;
    int32_t restartable;
    // Device capabilities (0 under the software renderer).
    int32_t maxTextureSize;
    int32_t pow2Required;
    int32_t pow2Conditional;
    int32_t squareRequired;
    int32_t renderTargetCount;
    int32_t programmableShaders;
    int32_t smallPaletteSupport;
    int32_t movieTargetSupport;
    int32_t blendOperations;  // the device blends with operations other than addition
    int32_t integerPixelCentres;
    // Software screens.
    MEMIMG screen;
    MEMIMG auxiliary;
    MEMIMG textWork;
    MEMIMG textWorkAlpha;
    // Screen.
    int32_t screenWidth;
    int32_t screenHeight;
    int32_t mainScreenWidth;
    int32_t mainScreenHeight;
    int32_t colourBits;
    int32_t refreshRate;
    int32_t scalingMode;           // effective full-screen scaling
    int32_t nearestScalingFilter;  // scaled presents sample the nearest pixel (hardware back ends)
    int32_t displayWidth;
    int32_t displayHeight;
    RECT scaledRect;
    // Presentation.
    int32_t noVsync;
    int32_t lockFlag;         // between LockDrawTarget and UnlockDrawTarget
    int32_t borderFillCount;  // full-screen presents that first paint the display black
    // Creation settings.
    uint32_t transparentColour;
    int32_t createColourBits;  // 0 = the screen's
    int32_t createAlphaTest;
    int32_t whiteGraph;  // the cached white graph, -1 after its deletion
    // Work buffers.
    void* drawTemp[3];
    size_t drawTempSize[3];
    void* deviceVertexWork;
    size_t deviceVertexWorkSize;
};
extern GraphicsStateRecord GraphicsState;

// The per-draw state every drawing call reads.
struct DrawSettingsRecord {
    int32_t zEnable2D, zWrite2D, zCompare2D, depthBias2D;
    int32_t zEnable3D, zWrite3D, zCompare3D, depthBias3D;
    int32_t emptyArea;
    int32_t fillMode;
    int32_t addressU[16], addressV[16], addressW[16];
    int32_t fogEnable;
    int32_t fogMode;
    uint32_t fogColour;
    float fogStart, fogEnd;
    float vertexDepth2D;
    int32_t filterMode;
    int32_t maxAnisotropy;
    int32_t blendMode;
    int32_t blendParam;
    int32_t blendGraph;
    int32_t blendBorder, blendRange;
    int32_t alphaTestMode;
    int32_t alphaTestRef;
    uint32_t brightness;  // 0x00RRGGBB
    int32_t drawTarget;
    int32_t extraTargets[7];
    int32_t targetSurface[8];
    int32_t depthBufferGraph;  // a Graph whose depth buffer 3D drawing uses; -2 the default one
    RECT requestedArea;
    RECT drawArea;
    float drawAreaF[4];
    int32_t targetWidth, targetHeight;
    double viewportScale;
    Mat4D world, view, projection, viewport, viewportInverse;
    Mat4F worldF, viewF, projectionF, viewportF, viewportInverseF;
    int32_t shaderTextures[16];
    int32_t vertexShader, pixelShader;
    int32_t modelPrecision;
};
extern DrawSettingsRecord DrawSettings;
// 1: the lazily applied 2D state must be sent again before the next draw.
extern int32_t DrawStateDirty;

// The default font's settings, kept across a rebuild of the graphics system
// (which ends and starts the font system).
struct DefaultFontSettingsRecord {
    char16_t faceName[128];
    int32_t size, thickness, fontType, charSetIndex, edgeSize, italic;
    int32_t spacing;
};

// Functions of the layers above that the graphics core calls: fonts, models,
// movies and the graph filters. Tests install their own.
struct GraphicsHookTable {
    int (*FontSystemStartUp)();
    int (*FontSystemShutDown)();
    // The model entries (these three and ModelTexturesRestore) are null
    // while no model system is installed.
    int (*ModelDeleteAll)();
    int (*ModelBaseDeleteAll)();
    int (*ModelDeferredDrawFlush)();
    int (*FontHandlesRebuildAll)();  // null while no font system is installed
    int (*ModelTexturesRestore)();
    // -1 when there is no valid default font; null while no font system is
    // installed.
    int (*DefaultFontSettingsRead)(DefaultFontSettingsRecord* out);
    // Gives the settings to the default font (made with them from the next
    // font-system start when the font system is down).
    int (*DefaultFontSettingsGive)(const DefaultFontSettingsRecord* settings);
    // Blurs a whole shadow map after its drawing ends; null while no graph
    // filter is installed (the map is then left sharp).
    int (*ShadowMapBlur)(int handle, int blur);
};
extern GraphicsHookTable GraphicsHooks;

// ---- Start-up and selection ------------------------------------------------------
int StartGraphicsSystem();
int ShutdownGraphicsSystem();
int SetHardwareAllowed(int allowed);
int IsHardwareAllowed();
int CreateSoftwareScreens();
int ReleaseSoftwareScreens();
using GraphicsRestoreCallback = void (*)();
int SetGraphicsRestoreCallback(GraphicsRestoreCallback callback);
int HasGraphicsRestoreCallback();

// ---- Vertical blank ----------------------------------------------------------------
// The vertical-blank timer: a DirectDraw object kept only to wait for the
// display's vertical blank, shared by the software present and the
// Direct3D 9 present. The clock and the sleep are the system's unless a
// test gives its own.
struct VblankTimerRecord {
    IDirectDraw7* VblankDirectDraw;
    int64_t VblankPeriodUs;  // -1 unknown
    int64_t LastVblankUs;    // the clock right after the last waited blank
    int64_t (*Clock)();      // null: GetMicrosecondClock
    void (*SleepMs)(DWORD);  // null: Sleep
    HANDLE measuring;        // the thread measuring the period, until joined
};
extern VblankTimerRecord VblankTimer;
int DDrawVblank_Create();
int DDrawVblank_Release();
// Measures the period (the mean of ten intervals that each lie within 999
// microseconds of the one before, at most 60 tries), then waits for a blank.
int DDrawVblank_MeasurePeriod();
// The same measurement on a thread of its own, so that the start goes on
// meanwhile. Until it ends a wait only waits for the next blank; a new
// measurement and the release end it at its next blank first (the period
// then stays unknown until the new one ends).
int DDrawVblank_MeasurePeriodInBackground();
void DDrawVblank_JoinMeasurement();
// Sleeps until about 3 milliseconds before the expected blank, then waits
// for it.
int DDrawVblank_Wait();
IDirectDraw7* DDrawVblank_GetObject();
void* GetVblankDirectDraw();

// ---- Draw settings, the frame and setters ---------------------------------------------
int ResetDrawSettings();
int CurrentDrawTarget();
int HasIntegerPixelCenters();
int DrawTargetSize(int target, int* width, int* height);
int ReadDrawTargetPixel(int x, int y);
int BeginEmulatedBlendMode3(const RECT* rect);
int EndEmulatedBlendMode3(const RECT* rect);
int FlushPendingDraws();
// 0 when the calling thread may make graphics calls: the main thread, any
// thread while no main thread is named (before the window starts), and the
// loader threads, whose jobs hand their device work to the main thread.
// Any other thread gets -1 and a log line; the common case is one compare.
// Every public call of the graphics groups that changes state or reaches the
// device asks first, before it touches anything; pure queries answer any
// thread.
int GraphicsThreadCheck();
// Registers a handle kind whose objects hold device objects: deleting one
// from a thread that GraphicsThreadCheck refuses is refused (the handle
// stays, HandleDestroy gives -1); on any other thread the kind's own delete
// callback runs. The callback of such a kind, or null for another kind.
int DeviceHandleKindRegister(int32_t kind, int32_t objectSize, int32_t maxCount, HandleInitCallback create,
                             HandleDeleteCallback destroy, const char16_t* name);
HandleDeleteCallback DeviceHandleKindDeleteCallback(int32_t kind);

int SetBlend(int mode, int param);
int SetDrawBrightness(int r, int g, int b);
int SetDrawBrightnessRgb(uint32_t rgb);
int SetAlphaTestMode(int mode, int reference);
int SetFilterMode(int mode);
int SetFogOn(int flag);
int ApplyFogEnableToDevice();
int SetDepthTest3D(int flag);
int SetLightingEnabled(int flag);
int SelectBlendGraph(int graph, int type, const int* params);
int SelectBlendGraphSimple(int graph, int border, int range);
int SelectBlendGraphVarArgs(int graph, int type, ...);
int SetClipArea(int x1, int y1, int x2, int y2);
int SelectDrawTarget(int target);
int SetDrawTargetSlot(int slot, int graph, int surface);
int SelectPixelShader(int shader);
int SelectVertexShader(int shader);
int SelectShaderTexture(int stage, int handle);

// Camera and lights: the part that the draw-target switch and the start-up
// use.
int ResetCameraForTarget(int width, int height);
int CreateDirectionalLight(Vec3F direction);
int DeleteLight(int light);
int DeleteAllLightsButDefault();
extern int32_t DefaultLightHandle;

// ---- Presentation --------------------------------------------------------------------
int PresentFrame();
int PresentFromWindow();
int PresentBackBufferCore();
int SetVSyncWait(int wait);
int IsVSyncWaitEnabled();
int RedrawTimerStart();
// Hands the back screen's picture to the layered main window instead of a
// present: the draw target is the back screen while it is locked (with the
// lock's last two arguments), then what it was. 0, or -1 when the lock fails.
int LayeredWindowPresentScreen(int lockFlag1, int lockFlag2);

// ---- Screen modes, displays and the device restart --------------------------------------
int ScreenBitsOrDefault();
void MainScreenSize(int* width, int* height);
int ScreenRefreshRate();
int DisplayModeCount(int display);
DisplayModeEntry DisplayModeAt(int mode, int display);
int SetScreenMode(int width, int height, int colourBits, int refreshRate);
int ScreenModeInfo(int* width, int* height, int* bits);
int ApplyScreenMode(int width, int height, int colourBits, int force, int refreshRate);
int ApplyDisplayModeChange();
int ChooseFullScreenMode();
int ChosenFullScreenMode(int* width, int* height);
int ComputeScaledScreenRect(RECT* rect);
int DesktopToDrawScreenPos(int x, int y, int* outX, int* outY);
int DrawScreenToClientPos(int x, int y, int* outX, int* outY);
int RestartGraphicsDevice();
int IsMaskScreenEnabled();
int EnableMaskScreen(int use);

struct GraphicsSettingsSnapshot {
    int32_t hardwareAllowed;
    int32_t reserved;
    int32_t filterMode;
    int32_t vsyncWait;
    int32_t drawTarget;
    Mat4D view, projection, viewport, world;
    // The camera's projection: kind 0 perspective, 1 orthographic, 2 the
    // given matrix (a shadow map's light projection, for one).
    int32_t projectionKind;
    double fieldOfView;
    double orthoSize;
    double nearZ, farZ;
    double aspectScale;
    Mat4D explicitProjection;
    RECT drawArea;
};
int SaveGraphicsSettings(GraphicsSettingsSnapshot* snapshot);
int RestoreGraphicsSettings(GraphicsSettingsSnapshot* snapshot);

int RegisterSoftImageKind();
int UnregisterSoftImageKind();
int DeleteAllSoftImages();

}  // namespace KyLib

#include "graphics/KyGraph.h"
#include "graphics/KyGraphicsDraw.h"
#include "graphics/KyGraphicsMask.h"
#include "graphics/KyGraphicsView.h"
#include "graphics/KySoftImage.h"
