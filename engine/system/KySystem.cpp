/*
 * Runs the engine's start-up and end in a fixed order, calling each subsystem through the
 * EngineServices table of function pointers, which RealEngineServices fills with the real
 * functions and callers may overwrite entry by entry. StartupEngine records the main thread,
 * installs the hooks that the window and fatal-exit layers call back into, and settles the claim
 * to run before the log opens. It then starts the subsystems one by one; a failure in window,
 * input, graphics or model start-up unwinds through StartupFailed. ShutdownEngine ends the
 * subsystems, pumps messages until the window is gone, and last of all releases archives, heaps
 * and the system DLL binding. The Locked variants wrap these calls in the API lock, and
 * EngineSystemFlags.initialised makes a repeated start or end return 0 without doing anything.
 */
#include "system/KySystem.h"

#include <cstring>

#include "base/KyLock.h"
#include "base/KyProcess.h"
#include "base/KySystemDll.h"
#include "d3d11draw/KyD3D11Backend.h"
#include "d3d9draw/KyD3D9Backend.h"
#include "file/KyArchive.h"
#include "file/KyFile.h"
#include "filter/KyGraphFilter.h"
#include "font/KyFont.h"
#include "graphics/KyGraphics.h"
#include "image/KyImage.h"
#include "input/KyInput.h"
#include "input/KyKeyInput.h"
#include "log/KyFatalExit.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "model/KyModel.h"
#include "movie/KyMovie.h"
#include "net/KyNetwork.h"
#include "sound/KySound.h"
#include "system/KyEngineServices.h"
#include "system/KyPump.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"
#include "win/gdi.h"
#include "win/user.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

// Being constexpr lets EngineServices below be constant-initialised, so its entries already hold
// the real functions before any dynamic initialiser runs.
constexpr EngineServiceTable RealEngineServices()
{
    EngineServiceTable table{};
    table.InstanceClaimBeforeLog = KyLib::InstanceClaimBeforeLog;
    table.EndRequestFlagClear = KyLib::EndRequestFlagClear;
    table.CodeTablesBuild = KyLib::CodeTablesBuild;
    table.CharSetDefaultsInit = KyLib::CharSetDefaultsInit;
    table.SystemDllBind = KyLib::SystemDllBind;
    table.BuildYuvToRgbTables = KyLib::BuildYuvToRgbTables;
    table.ArchiveLayerStartUp = KyLib::ArchiveLayerStartUp;
    table.StreamTableSelect = KyLib::StreamTableSelect;
    table.StreamTableCurrentDir = KyLib::StreamTableCurrentDir;
    table.LogFileOpen = KyLib::LogFileOpen;
    table.ScreenBitsOrDefault = KyLib::ScreenBitsOrDefault;
    table.MainScreenSize = KyLib::MainScreenSize;
    table.ScreenRefreshRate = KyLib::ScreenRefreshRate;
    table.FullScreenDisplayIndex = KyLib::FullScreenDisplayIndex;
    table.DisplayModeCount = KyLib::DisplayModeCount;
    table.DisplayModeAt = KyLib::DisplayModeAt;
    table.SetScreenMode = KyLib::SetScreenMode;
    table.SystemInfoLog = KyLib::SystemInfoLog;
    table.SetGraphicsRestoreCallback = KyLib::SetGraphicsRestoreCallback;
    table.ComStartUp = KyLib::ComStartUp;
    table.WindowSystemStartUp = KyLib::WindowSystemStartUp;
    table.InputFrontStartUp = KyLib::InputFrontStartUp;
    table.SoundConverterSystemStartUp = KyLib::SoundConverterSystemStartUp;
    table.SoundSystemStartUp = KyLib::SoundSystemStartUp;
    table.ImageSystemStartUp = KyLib::ImageSystemStartUp;
    table.RegisterSoftImageKind = KyLib::RegisterSoftImageKind;
    table.MovieSystemStartUp = KyLib::MovieSystemStartUp;
    table.StartGraphicsSystem = KyLib::StartGraphicsSystem;
    table.CharCodeBufferStartUp = KyLib::CharCodeBufferStartUp;
    table.ForceForegroundWindow = KyLib::ForceForegroundWindow;
    table.ScreenLogStartUp = KyLib::ScreenLogStartUp;
    table.SelectDrawTarget = KyLib::SelectDrawTarget;
    table.ModelSystemStartUp = KyLib::ModelSystemStartUp;

    // The entries from here on serve ShutdownEngine, listed in the same order in which it calls
    // them.
    table.DeleteAllSoftImages = KyLib::DeleteAllSoftImages;
    table.ScreenLogShutDown = KyLib::ScreenLogShutDown;
    table.NetworkShutDown = KyLib::NetworkShutDown;
    table.CurrentMusicStop = KyLib::CurrentMusicStop;
    table.ModelSystemShutDown = KyLib::ModelSystemShutDown;
    table.ShutdownGraphicsSystem = KyLib::ShutdownGraphicsSystem;
    table.ImageSystemShutDown = KyLib::ImageSystemShutDown;
    table.UnregisterSoftImageKind = KyLib::UnregisterSoftImageKind;
    table.MovieSystemShutDown = KyLib::MovieSystemShutDown;
    table.InputFrontShutDown = KyLib::InputFrontShutDown;
    table.SoundSystemShutDown = KyLib::SoundSystemShutDown;
    table.SoundConverterSystemShutDown = KyLib::SoundConverterSystemShutDown;
    table.WindowSystemShutDown = KyLib::WindowSystemShutDown;
    table.ComShutDown = KyLib::ComShutDown;
    table.PumpMessages = KyLib::PumpMessages;
    table.StreamTableChangeDir = KyLib::StreamTableChangeDir;
    table.ArchiveLayerShutDown = KyLib::ArchiveLayerShutDown;
    table.TrackedAllocDump = KyLib::TrackedAllocDump;
    table.TrackedHeapsShutDown = KyLib::TrackedHeapsShutDown;
    table.SystemDllUnbind = KyLib::SystemDllUnbind;
    return table;
}

}  // namespace

// EngineServicesDefault returns a fresh copy of this same set, so entries that have been
// overwritten can be put back.
constinit EngineServiceTable EngineServices = RealEngineServices();

EngineServiceTable EngineServicesDefault() { return RealEngineServices(); }

namespace {

// The thread that ran the last start-up: the engine's main thread.
constinit std::atomic<uint32_t> gMainThreadId{0};

// The engine end of a fatal exit runs on the main thread only: from another
// thread it would wait for itself (the loader pool) or fail to destroy the
// window.
void FatalExitEngineEnd()
{
    // gMainThreadId is still 0 before any start-up, so a fatal exit raised before StartupEngine
    // runs the engine end on whatever thread raised it; ShutdownEngine then returns at once
    // because initialised is 0.
    const uint32_t mainThread = gMainThreadId.load();
    if (mainThread != 0 && mainThread != GetCurrentThreadId()) return;
    ShutdownEngine();
    ApiLockRelease();
}

void WindowedClientSize(int* width, int* height)
{
    // When GraphicsState.emulation320 is set, the windowed client is fixed at 640 x 480 whatever
    // the main screen size is; otherwise it equals the main screen size.
    if (GraphicsState.emulation320) {
        if (width) *width = 640;
        if (height) *height = 480;
        return;
    }
    MainScreenSize(width, height);
}

void FullScreenClientSize(int* width, int* height)
{
    // The full-screen mode is chosen anew on each call, before its size is read back.
    ChooseFullScreenMode();
    ChosenFullScreenMode(width, height);
}

int ScreenModeChanging() { return GraphicsState.modeChanging; }

// Full screen: checks that the display offers the requested mode; a missing
// 640 x 480 16-bit mode is replaced by its 32-bit form.
void DisplayModeCheck()
{
    const EngineServiceTable& s = EngineServices;
    // After the 16-bit fallback has switched to 640 x 480 x 32, the next pass no longer matches
    // the 16-bit case, provided ScreenBitsOrDefault now reports 32, so the loop ends on that pass
    // whether or not 32 bits is offered.
    for (;;) {
        const int bits = s.ScreenBitsOrDefault();
        int width = 0, height = 0;
        s.MainScreenSize(&width, &height);
        LogFormatAddWide(u"設定されている画面設定 %dx%d %dbit color", width, height, bits);

        const int display = s.FullScreenDisplayIndex();
        const int count = s.DisplayModeCount(display);
        int i = 0;
        for (; i < count; ++i) {
            const DisplayModeEntry mode = s.DisplayModeAt(i, display);
            if (mode.width == width && mode.height == height && mode.colourBits == bits) break;
        }
        // i equals count only when no entry matched width, height and colour bits exactly; an
        // empty mode list (count 0) also counts as no match.
        if (i != count) return;

        LogFormatAddWide(u"対応している画面モードなし");
        // Only 640 x 480 x 16 has a fallback; any other unmatched mode is logged, and start-up
        // goes on with it unchanged.
        if (width == 640 && height == 480 && bits == 16) {
            s.SetScreenMode(640, 480, 32, s.ScreenRefreshRate());
            continue;
        }
        return;
    }
}

// The claim to run, taken before the log opens: a log that a start of this
// process refused as a second copy left alone is this start's to write once
// the claim is held.
int ClaimBeforeLog()
{
    // A nonzero answer from the claim returns -1 without calling LogFileWithholdEnd.
    if (EngineServices.InstanceClaimBeforeLog() != 0) return -1;
    LogFileWithholdEnd();
    return 0;
}

int StartupFailed()
{
    // ShutdownEngine does real work here only when initialised is already set, which happens after
    // graphics start-up, so a window, input or graphics failure skips it while a model failure
    // runs the full end; the instance release, the indent and the initialising flag are undone in
    // every case.
    ShutdownEngine();
    InstanceRelease();
    LogIndentDown();
    LogFormatAddWide(u"ＫＹライブラリの初期化処理失敗");
    EngineSystemFlags.initialising = 0;
    return -1;
}

}  // namespace

int StartupEngine()
{
    // Once start-up has succeeded, a repeat call returns 0 without running any step again.
    if (EngineSystemFlags.initialised) return 0;
    const EngineServiceTable& s = EngineServices;
    // The thread is recorded before anything else, so FatalExitEngineEnd, installed on the next
    // line, can recognise the main thread even if a later step fails fatally.
    gMainThreadId = GetCurrentThreadId();
    EngineHooksInstall();
    // Which of the copies started together runs is settled before the log
    // opens, so that the one that runs is the one that writes it.
    ClaimBeforeLog();

    LogFormatAddWide(u"ＫＹライブラリの初期化処理開始");
    LogIndentUp();
    EngineSystemFlags.initialising = 1;

    s.EndRequestFlagClear();
    s.CodeTablesBuild();
    s.CharSetDefaultsInit();
    s.SystemDllBind();
    s.BuildYuvToRgbTables();
    s.ArchiveLayerStartUp();
    s.StreamTableSelect(nullptr);
    // The current directory is saved into startDirectory here; ShutdownEngine changes back to it
    // near its end.
    s.StreamTableCurrentDir(MainWindowState.startDirectory, static_cast<int>(sizeof MainWindowState.startDirectory));
    s.LogFileOpen();

    // windowMode 0 means full screen, and only then must the display offer the configured mode.
    if (MainWindowState.windowMode == 0) DisplayModeCheck();

    // Refusal of 24-bit desktops: no shutdown, initialising stays set.
    HDC desktop = GetDC(nullptr);
    // Planes times bits per pixel gives the desktop's depth, e.g. 1 x 24 = 24. A 24-bit desktop is
    // refused only in window mode, while a configured 24-bit screen depth is refused in either
    // mode.
    const int desktopBits = GetDeviceCaps(desktop, PLANES) * GetDeviceCaps(desktop, BITSPIXEL);
    ReleaseDC(nullptr, desktop);
    if ((desktopBits == 24 && MainWindowState.windowMode == 1) || s.ScreenBitsOrDefault() == 24) {
        LogTextAddWide(u"ＫＹライブラリは２４ビットカラーモードに対応していません\n");
        LogIndentDown();
        LogFormatAddWide(u"ＫＹライブラリの初期化処理失敗");
        return -1;
    }

    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    EngineClock.frequency = frequency.QuadPart;
    // performanceCounter is set to 1 only when the frequency read back is nonzero.
    EngineClock.performanceCounter = frequency.QuadPart != 0 ? 1 : 0;

    s.SystemInfoLog();
    s.SetGraphicsRestoreCallback(nullptr);
    s.ComStartUp();
    // Of the steps before graphics start-up, only window start-up and input start-up can abort it;
    // a -1 from either unwinds through StartupFailed.
    if (s.WindowSystemStartUp() == -1) return StartupFailed();
    if (s.InputFrontStartUp() == -1) return StartupFailed();
    s.SoundConverterSystemStartUp();
    s.SoundSystemStartUp();
    s.ImageSystemStartUp();
    s.RegisterSoftImageKind();
    s.MovieSystemStartUp();
    // The font system starts and ends with the graphics system, and the
    // on-screen log draws with its fonts.
    GraphicsHooks.FontSystemStartUp = FontSystemStartUp;
    GraphicsHooks.FontSystemShutDown = FontSystemShutDown;
    GraphicsHooks.FontHandlesRebuildAll = FontHandlesRebuildAll;
    // Models: deleted by the graphics end, drawn late by its flushes and
    // refilled by its restore.
    GraphicsHooks.ModelDeleteAll = ModelDeleteAll;
    GraphicsHooks.ModelBaseDeleteAll = ModelBaseDeleteAll;
    GraphicsHooks.ModelDeferredDrawFlush = ModelDeferredDrawFlush;
    GraphicsHooks.ModelTexturesRestore = ModelTexturesRestore;
    GraphicsHooks.ShadowMapBlur = FilterShadowMapBlur;
    // Both Direct3D backends are installed and offered for selection, each given the model layer's
    // vertex-buffer drop and rebuild hooks, all before StartGraphicsSystem runs.
    D3D11BackendInstall();
    D3D11BackendHooksSet({ModelVertexBuffersDropAll, ModelVertexBuffersBuildAll});
    D3D11BackendOfferForSelection(true);
    D3D9BackendInstall();
    D3D9BackendHooksSet({ModelVertexBuffersDropAll, ModelVertexBuffersBuildAll});
    D3D9BackendOfferForSelection(true);
    GraphicsHooks.DefaultFontSettingsRead = DefaultFontSettingsRead;
    GraphicsHooks.DefaultFontSettingsGive = DefaultFontSettingsGive;
    ScreenLogHooks = {ScreenLogFontMake,
                      FontHandleSetDeleteFlag,
                      DrawTextWithFontW,
                      [] {
                          // The height is read at each call, so the screen log follows later
                          // changes of the screen size.
                          int height = 0;
                          MainScreenSize(nullptr, &height);
                          return height;
                      },
                      HandleDestroyShared,
                      [] {
                          // The log shows in the main window. The software
                          // renderer and Direct3D 9 present through the
                          // vertical-blank object; Direct3D 11 needs its
                          // device.
                          if (MainWindowState.mainWindow == nullptr) return 0;
                          // While the hardware is not ready, this vertical-blank branch is taken
                          // whatever GraphicsApiType holds.
                          if (!GraphicsState.hardwareReady || GraphicsApiType == kGfxBackendDirect3D9)
                              return GetVblankDirectDraw() != nullptr && IsWindow(MainWindowState.mainWindow) ? 1 : 0;
                          return GraphicsApiType == kGfxBackendDirect3D11 ? 1 : 0;
                      }};
    if (s.StartGraphicsSystem() < 0) return StartupFailed();
    s.CharCodeBufferStartUp();

    // initialised is set before the screen log, the draw targets and the model system start, so
    // those steps see a running engine, and a model failure now runs a full ShutdownEngine.
    EngineSystemFlags.initialised = 1;

    if (MainWindowState.windowMode == 0) s.ForceForegroundWindow(MainWindowState.mainWindow, 1);
    s.ScreenLogStartUp();
    s.SelectDrawTarget(kDrawTargetBackScreen);
    // The back screen is selected first and the front screen second, leaving the front screen as
    // the current draw target.
    s.SelectDrawTarget(kDrawTargetFrontScreen);
    if (s.ModelSystemStartUp() < 0) return StartupFailed();

    EngineSystemFlags.initialising = 0;
    LogIndentDown();
    LogFormatAddWide(u"ＫＹライブラリの初期化処理終了");
    return 0;
}

int ShutdownEngine()
{
    if (!EngineSystemFlags.initialised) return 0;
    const EngineServiceTable& s = EngineServices;
    // ending is set to 1 first; WM_CLOSE writes 4 only while ending is still 0, so a close
    // arriving during this end leaves it at 1.
    MainWindowState.ending = 1;

    s.DeleteAllSoftImages();
    s.ScreenLogShutDown();
    s.NetworkShutDown();
    s.CurrentMusicStop();
    s.ModelSystemShutDown();
    s.ShutdownGraphicsSystem();
    s.ImageSystemShutDown();
    s.UnregisterSoftImageKind();
    s.MovieSystemShutDown();
    s.InputFrontShutDown();
    s.SoundSystemShutDown();
    s.SoundConverterSystemShutDown();
    s.WindowSystemShutDown();
    s.ComShutDown();

    // initialised is cleared before the pump loop, so a WM_PAINT handled in the loop fills the
    // background instead of presenting.
    EngineSystemFlags.initialised = 0;

    // The loop pumps until PumpMessages returns nonzero or WM_DESTROY has set quit and destroyed.
    while (s.PumpMessages() == 0 && !MainWindowState.quit && !MainWindowState.destroyed) {}
    UnregisterClassW(MainWindowState.className, MainWindowState.instance);
    // The window is destroyed again every 100 ms until FindWindowW no longer finds it under the
    // class name; a null mainWindow skips the loop.
    while (MainWindowState.mainWindow != nullptr &&
           FindWindowW(MainWindowState.className, nullptr) == MainWindowState.mainWindow) {
        DestroyWindow(MainWindowState.mainWindow);
        Sleep(100);
    }
    s.StreamTableChangeDir(MainWindowState.startDirectory);
    s.ArchiveLayerShutDown();
    // The tracked allocations are dumped before the tracked heaps are shut down.
    s.TrackedAllocDump();
    s.TrackedHeapsShutDown();
    s.SystemDllUnbind();
    return 0;
}

int StartupEngineLocked()
{
    // The flag is checked before the lock is taken, so an engine that is already running returns
    // without locking; StartupEngine checks it again under the lock.
    if (EngineSystemFlags.initialised) return 0;
    ApiLockEnter();
    const int result = StartupEngine();
    ApiLockLeave();
    return result;
}

int PumpMessagesLocked()
{
    ApiLockEnter();
    // InputFrameBegin runs under the lock, before the pump, once for each frame pumped through
    // this call.
    InputFrameBegin();
    const int result = EngineServices.PumpMessages();
    ApiLockLeave();
    return result;
}

int ShutdownEngineLocked()
{
    if (!EngineSystemFlags.initialised) return 0;
    ApiLockEnter();
    const int result = ShutdownEngine();
    ApiLockLeave();
    // ApiLockRelease follows the lock's leave here, as it follows ShutdownEngine in
    // FatalExitEngineEnd.
    ApiLockRelease();
    return result;
}

// ---- Hooks of the layers below -----------------------------------------------------

void EngineHooksInstall()
{
    // StartupEngine calls this just after recording the main thread; the window hooks must be
    // filled before any window is created.
    FatalExitHooks.EngineEnd = FatalExitEngineEnd;
    WindowHookTable& w = WindowHooks;
    w.MainWindowProcedure = MainWindowProcedure;
    w.PumpMessages = PumpMessages;
    w.InactiveWait = InactiveWait;
    w.MainScreenSize = MainScreenSize;
    w.WindowedClientSize = WindowedClientSize;
    w.FullScreenClientSize = FullScreenClientSize;
    w.ScreenModeChanging = ScreenModeChanging;
    w.DesktopToDrawScreenPos = DesktopToDrawScreenPos;
    w.DrawScreenToClientPos = DrawScreenToClientPos;
    w.ImageFileLoad = WindowImageFileLoad;
}

// ---- Window mode ----------------------------------------------------------------------

int ChangeWindowMode(int windowMode)
{
    MainWindowStateRecord& s = MainWindowState;
    // Before start-up this may be the program's first log line: the claim to
    // run comes first, as in the start itself.
    if (!EngineSystemFlags.initialised) ClaimBeforeLog();
    LogTextAddWide(u"ChangeWindowMode実行 \n");
    // A request for the mode already in force changes nothing beyond the log line and the claim.
    if (windowMode == s.windowMode) return 0;
    s.visibleStyle = 1;
    WindowModeFlagStore(windowMode);
    // Before the window exists only the flag is stored; the screen is re-created for the new mode
    // only once mainWindow is set.
    if (!s.mainWindow) return 0;
    // modeChange stays 1 through the style change and ApplyScreenMode, so WM_MOVE skips
    // ClientOriginUpdate and DisplayChange returns early during the switch.
    s.modeChange = 1;
    WindowStyleForModeApply(1);
    const int result = ApplyScreenMode(-1, -1, -1, 1, -1);
    // Entering full screen clears menuReveal.
    if (!s.windowMode) s.menuReveal = 0;
    s.modeChange = 0;
    return result;
}

}  // namespace KyLib
