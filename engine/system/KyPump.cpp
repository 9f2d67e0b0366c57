// The message pump: dispatching the window's messages, parking while the
// window is inactive, replaying activation changes, and the per-frame
// services of the other subsystems. Also the activation handling itself.
#include <cstring>

#include "base/KyProcess.h"
#include "base/KySystemDll.h"
#include "graphics/KyGraphics.h"
#include "handle/KyAsyncLoad.h"
#include "input/KyInput.h"
#include "input/KyKeyInput.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "movie/KyMovie.h"
#include "net/KyNetwork.h"
#include "sound/KySound.h"
#include "system/KyPump.h"
#include "system/KySystem.h"
#include "win/gdi.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

// constexpr lets WindowServices be filled at compile time, so even code that runs during static
// initialisation sees the real functions.
constexpr WindowServiceTable RealWindowServices()
{
    WindowServiceTable t{};
    t.StreamSoundsProcess = KyLib::StreamSoundsProcess;
    t.SoftPlayersFeed = KyLib::SoftPlayersFeed;
    t.StoppedSoundsRemove = KyLib::StoppedSoundsRemove;
    t.PlayEndDeleteProcess = KyLib::PlayEndDeleteProcess;
    t.Gfx_Staging_SweepIdle = KyLib::Gfx_Staging_SweepIdle;
    t.MainThreadCallPump = KyLib::MainThreadCallPump;
    t.MusicEndProcess = KyLib::MusicEndProcess;
    t.InputStatesRefresh = KyLib::InputStatesRefresh;
    t.JoypadVibrationTick = KyLib::JoypadVibrationTick;
    t.SocketWindowPump = KyLib::SocketWindowPump;
    t.TrackedHeapsTick = KyLib::TrackedHeapsTick;
    t.KeyInputEditTick = KyLib::KeyInputEditTick;
    t.PresentFromWindow = KyLib::PresentFromWindow;
    t.Gfx_Device_CheckLost = KyLib::Gfx_Device_CheckLost;
    t.RestartGraphicsDevice = KyLib::RestartGraphicsDevice;
    t.Gfx_Device_ReleaseObjects = KyLib::Gfx_Device_ReleaseObjects;
    t.MoviesResumeOnActivate = KyLib::MoviesResumeOnActivate;
    t.MoviesPauseOnDeactivate = KyLib::MoviesPauseOnDeactivate;
    t.SoundsPauseResume = KyLib::SoundsPauseResume;
    t.SoftPlayersPauseResume = KyLib::SoftPlayersPauseResume;
    t.ReacquireInputDevices = KyLib::ReacquireInputDevices;
    t.JoypadVibrationFlush = KyLib::JoypadVibrationFlush;
    t.Sleep = ::Sleep;
    return t;
}

}  // namespace

constinit WindowServiceTable WindowServices = RealWindowServices();

// Returns a fresh copy of the real table, for putting WindowServices back after entries were
// replaced.
WindowServiceTable WindowServicesDefault() { return RealWindowServices(); }

namespace {

bool InactiveParked()
{
    const MainWindowStateRecord& s = MainWindowState;
    // The pump parks when the window is inactive or minimised, unless runWhileInactive keeps it
    // running.
    return (!s.active || s.minimised) && !s.runWhileInactive;
}

// Sound refills that the sound thread runs when there is more than one
// logical processor.
void SoundRefillServices()
{
    const WindowServiceTable& v = WindowServices;
    // Values of 1 or less leave these refills to the pump; higher values skip them here.
    if (MainWindowState.threadSetting <= 1) {
        v.StreamSoundsProcess();
        v.SoftPlayersFeed();
        v.StoppedSoundsRemove();
    }
}

void InactiveServices()
{
    const WindowServiceTable& v = WindowServices;
    v.TrackedHeapsTick();
    v.SocketWindowPump(1);
    SoundRefillServices();
    v.PlayEndDeleteProcess();
    v.Gfx_Staging_SweepIdle();
    v.MainThreadCallPump();
    // Along with the Sleep(1) at the top of each parked pass, this holds a parked pump to a low
    // rate while the background services still tick.
    v.Sleep(24);
}

// One message of the thread's queue, or of the main window: 1 when one was
// taken.
int TakeMessage(MSG* msg)
{
    // Looks before removing, then takes any message of the thread.
    if (PeekMessageW(msg, nullptr, 0, 0, PM_NOREMOVE)) return PeekMessageW(msg, nullptr, 0, 0, PM_REMOVE);
    // A window handle of -1 takes only messages posted to the thread with no window.
    if (PeekMessageW(msg, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), 0, 0, PM_REMOVE)) return 1;
    // Last, the main window's own messages; the result is PeekMessageW's nonzero or zero.
    return MainWindowState.mainWindow && PeekMessageW(msg, MainWindowState.mainWindow, 0, 0, PM_REMOVE);
}

// True when a queued activation change activates the window.
bool ActivationQueued()
{
    const MainWindowStateRecord& s = MainWindowState;
    // Walks the ring from its head for activationCount entries, wrapping at kActivationRingSize.
    // An event counts as an activation when the low word is nonzero and the high word is zero; for
    // example 0x00010001 has a high word of 1 and does not count.
    for (int i = 0; i < s.activationCount; ++i) {
        const WPARAM wParam =
            static_cast<uint32_t>(s.activationRing[(s.activationHead + i) % kActivationRingSize].wParam);
        if (LOWORD(wParam) != 0 && HIWORD(wParam) == 0) return true;
    }
    return false;
}

void RequestClose()
{
    // The flag makes sure WM_CLOSE is posted at most once however often a close is requested.
    if (MainWindowState.closeRequested) return;
    MainWindowState.closeRequested = 1;
    PostMessageW(MainWindowState.mainWindow, WM_CLOSE, 0, 0);
}

}  // namespace

int PumpMessages()
{
    MainWindowStateRecord& s = MainWindowState;
    const WindowServiceTable& v = WindowServices;
    // The guard is set only around KeyInputEditTick below, so a pump started from inside it
    // returns 0 at once.
    if (s.pumpReentryGuard) return 0;
    // While inPump is set, ActivationMessageEnqueue queues activation changes instead of handling
    // them.
    s.inPump = 1;
    if (!s.mainWindow) {
        s.inPump = 0;
        return s.quit == 1 ? -1 : 0;
    }
    const bool mainThread = GetCurrentThreadId() == s.mainThreadId;

    bool finalPass = false;
    bool firstPass = true;
    int passes = 0;
    int dispatched = 0;
    for (;;) {
        const bool running =
            s.closeRequested || s.activationCount > 0 || s.runWhileInactive || (s.active && !s.minimised);
        // A running window leaves after a pass that found the queue empty, or on quit; a parked
        // one keeps looping. Example: two queued messages are both dispatched in pass 1, pass 2
        // finds none and sets finalPass, and pass 3 breaks at this point.
        if (running && ((!firstPass && finalPass) || s.quit)) break;
        firstPass = false;
        finalPass = false;

        if (InactiveParked()) {
            v.Sleep(1);
            const uint32_t now = GetMillisecondClock();
            // Repaints are spaced more than 64 ms apart; masking the unsigned difference survives
            // clock wrap, so last 0xFFFFFFF0 and now 0x50 give 0x60, which is 96 ms.
            if (s.repaintRequested && ((now - s.lastRepaintTime) & 0x7FFFFFFFu) > 64) {
                if (!s.inactiveImage) v.PresentFromWindow();
                s.lastRepaintTime = now;
                s.repaintRequested = 0;
            }
        }

        bool leave = false;
        int dispatchedThisPass = 0;
        MSG msg;
        for (;;) {
            if (!TakeMessage(&msg)) {
                if (dispatchedThisPass == 0) finalPass = true;
                break;
            }
            // In window mode the active flag is taken from the message before dispatch, so
            // InactiveParked sees it in this same pass.
            if (msg.message == WM_ACTIVATEAPP && s.windowMode) s.active = LOWORD(msg.wParam);
            if (s.quit) {
                leave = true;
                break;
            }
            // WM_QUIT sets both the window's quit flag and the engine-wide end request.
            if (msg.message == WM_QUIT) {
                s.quit = 1;
                EndRequestFlag.store(1);
            }
            if (!TranslateAcceleratorW(s.mainWindow, nullptr, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            ++dispatchedThisPass;
            // At most five messages per call: with seven queued, five are dispatched, finalPass
            // ends the loop, and two wait for the next call.
            if (++dispatched == 5) {
                dispatched = 0;
                finalPass = true;
                break;
            }
        }
        if (leave) break;

        if (InactiveParked()) InactiveServices();

        ++passes;
        // A call from another thread runs a single pass, and while the engine is ending the loop
        // stops after ten passes.
        if (s.quit || !mainThread || (s.ending != 0 && passes >= 10)) break;
    }

    if (mainThread) MenuStateTick();

    // Queued activation changes are replayed in arrival order after the loop, with repainting
    // allowed; if a close was requested they stay queued.
    if (!s.closeRequested) {
        while (s.activationCount > 0) {
            const ActivationEvent event = s.activationRing[s.activationHead];
            s.activationHead = (s.activationHead + 1) % kActivationRingSize;
            --s.activationCount;
            ActivationChangeHandle(static_cast<WPARAM>(static_cast<uint32_t>(event.wParam)), event.lParam,
                                   event.fromActivateApp, 0);
        }
    }

    SoundRefillServices();
    v.PlayEndDeleteProcess();
    v.Gfx_Staging_SweepIdle();
    // The per-frame services run on every call; only MainThreadCallPump is skipped once quit is
    // set.
    if (!s.quit) v.MainThreadCallPump();
    v.MusicEndProcess();
    v.InputStatesRefresh(0);
    v.JoypadVibrationTick();
    v.SocketWindowPump(1);
    v.TrackedHeapsTick();
    s.pumpReentryGuard = 1;
    v.KeyInputEditTick();
    s.pumpReentryGuard = 0;

    s.inPump = 0;
    return s.quit == 1 ? -1 : 0;
}

int InactiveWaitNeeded()
{
    const MainWindowStateRecord& s = MainWindowState;
    if (GraphicsState.presentGuard || s.painting || (s.active && !s.minimised) || s.runWhileInactive) return 0;
    return 1;
}

void InactiveWait()
{
    MainWindowStateRecord& s = MainWindowState;
    if (!InactiveWaitNeeded() || s.quit || !s.mainWindow) return;
    // Pumps until quit returns -1 or the window is active and not minimised; each call parks
    // inside PumpMessages.
    while (PumpMessages() == 0 && !(s.active && !s.minimised)) {}
}

int ActivationMessageEnqueue(WPARAM wParam, LPARAM lParam, int fromActivateApp, int noRepaint)
{
    MainWindowStateRecord& s = MainWindowState;
    // An event is handled at once when the pump is not running, while the window is being created,
    // or when the ring is full; a queued event loses its noRepaint and is later replayed with 0.
    if (s.inPump && !s.creatingWindow && s.activationCount < kActivationRingSize) {
        s.activationRing[s.activationTail] =
            ActivationEvent{static_cast<int32_t>(wParam), static_cast<int32_t>(lParam), fromActivateApp};
        s.activationTail = (s.activationTail + 1) % kActivationRingSize;
        ++s.activationCount;
        return 0;
    }
    ActivationChangeHandle(wParam, lParam, fromActivateApp, noRepaint);
    return 0;
}

int ActivationChangeHandle(WPARAM wParam, LPARAM lParam, int, int noRepaint)
{
    (void)lParam;
    MainWindowStateRecord& s = MainWindowState;
    const WindowServiceTable& v = WindowServices;
    const int lowActive = LOWORD(wParam) != 0;
    // Example: wParam 0x00010002 has lowActive 1 but a high word of 1, so newState is 0.
    const int newState = lowActive && HIWORD(wParam) == 0;
    // During window creation only the flag is set from the low word, and no subsystem is touched.
    if (s.creatingWindow) {
        s.active = lowActive;
        return 0;
    }
    if (newState == s.active) return 0;
    s.active = newState;

    if (newState) {
        ImeActivationStep();
        if (s.windowMode) v.Gfx_Device_CheckLost();
        // In full screen after initialisation the device is restarted before anything resumes;
        // otherwise resuming is needed only when the engine paused on deactivation, which
        // runWhileInactive prevents.
        if (!s.windowMode && EngineSystemFlags.initialised) {
            v.RestartGraphicsDevice();
            v.MoviesResumeOnActivate();
            v.SoundsPauseResume(0);
            v.SoftPlayersPauseResume(0);
        } else if (!s.runWhileInactive) {
            v.MoviesResumeOnActivate();
            v.SoundsPauseResume(0);
            v.SoftPlayersPauseResume(0);
        }
        v.ReacquireInputDevices();
    } else {
        if (!s.windowMode) {
            v.Gfx_Device_ReleaseObjects();
            if (s.osVersion >= 0x108 || !GraphicsState.hardwareReady) {
                // Passing null returns the display to its registry mode.
                ChangeDisplaySettingsA(nullptr, 0);
                // A deactivation replayed late, with the window's activation
                // queued behind it, is one the player has already undone:
                // minimised now, the window would wait for another restore.
                if (!ActivationQueued()) ShowWindow(s.mainWindow, SW_MINIMIZE);
            }
        }
        if (!s.windowMode && GetVblankDirectDraw() != nullptr) {
            if (s.compositionOff) {
                if (RuntimeApiTable.DwmEnableComposition) RuntimeApiTable.DwmEnableComposition(1);
                s.compositionOff = 0;
            }
            // Without a restore callback the lost device cannot be rebuilt, so the engine logs
            // this, asks to close and returns -1, skipping the pause and the vibration flush.
            if (!HasGraphicsRestoreCallback()) {
                LogTextAddWide(u"復元関数が登録されていないため終了します\n");
                RequestClose();
                return -1;
            }
            v.MoviesPauseOnDeactivate();
            v.SoundsPauseResume(1);
            v.SoftPlayersPauseResume(1);
        } else {
            if (!s.runWhileInactive) {
                v.MoviesPauseOnDeactivate();
                v.SoundsPauseResume(1);
                v.SoftPlayersPauseResume(1);
            }
            v.ReacquireInputDevices();
        }
        if (!noRepaint) {
            HWND window = DrawWindowHandleQuery();
            HDC dc = GetDC(window);
            InactiveScreenRepaint(dc);
            ReleaseDC(window, dc);
        }
    }
    // Reached on every real state change, whether activation or deactivation.
    v.JoypadVibrationFlush();
    return 0;
}

int InactiveScreenRepaint(HDC)
{
    MainWindowStateRecord& s = MainWindowState;
    if (s.ending == 1) return 0;
    if (!s.inactiveImage) return -1;
    const int keptRunWhileInactive = s.runWhileInactive;
    // runWhileInactive is held at 1 while drawing, and the saved value is put back on every return
    // that follows.
    s.runWhileInactive = 1;
    // The inactive graph is made once from the image and kept; its release function is recorded
    // with it.
    if (!IsGraphHandleValid(s.inactiveGraph)) {
        s.inactiveGraph = CreateGraphFromImages(s.inactiveImage, nullptr, 1, nullptr);
        s.inactiveGraphRelease = ReleaseGraph;
        if (s.inactiveGraph < 0) {
            s.runWhileInactive = keptRunWhileInactive;
            return -1;
        }
    }
    GraphicsSettingsSnapshot snapshot{};
    SaveGraphicsSettings(&snapshot);
    SelectDrawTarget(kDrawTargetBackScreen);
    SetFilterMode(1);
    SetVSyncWait(0);

    int width = 0, height = 0;
    MainScreenSize(&width, &height);
    GraphCreateSettings settings{};
    InitGraphCreateSettings(&settings, 32, 0, 0);
    // The back screen is first copied into a blank graph and drawn back after the present, so what
    // the game drew survives the inactive image.
    const int copy = CreateBlankGraph(&settings, width, height, 0, 0, 0, 0, nullptr);
    CopyDrawTargetToGraph(0, 0, width, height, copy);

    int graphWidth = 0, graphHeight = 0;
    GetGraphSize(s.inactiveGraph, &graphWidth, &graphHeight);
    // Drawn as is when the sizes match, otherwise stretched; for example a 320x240 image on a
    // 640x480 screen is stretched.
    if (graphWidth == width && graphHeight == height) DrawGraphAt(0, 0, s.inactiveGraph, 0);
    else DrawGraphStretched(0, 0, width, height, s.inactiveGraph, 0);
    WindowServices.PresentFromWindow();

    DrawGraphAt(0, 0, copy, 0);
    ReleaseGraph(copy);
    RestoreGraphicsSettings(&snapshot);
    s.runWhileInactive = keptRunWhileInactive;
    return 0;
}

int MenuStateTick()
{
    MainWindowStateRecord& s = MainWindowState;
    // Only full screen has a menu and cursor to manage.
    if (s.windowMode) return 0;
    int x = 0, y = 0;
    PointerPositionQuery(&x, &y);
    if (GraphicsState.hardwareReady) {
        // With hardware ready, only the cursor setting is reapplied, and only when the pointer is
        // below y 60.
        if (y > 60) CursorVisibilityApply(s.cursorSetting);
        return 0;
    }
    // Example: a pointer at y 30 sets menuReveal to 1, and at y 60 or more it sets 0.
    s.menuReveal = y < 60 ? 1 : 0;
    Gfx_Device_SetGdiUse(Gfx_Device_GetGdiUse());
    CursorVisibilityApply(s.cursorSetting);
    MenuVisibilityApply();
    return 0;
}

}  // namespace KyLib
