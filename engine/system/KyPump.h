#pragma once
// The window's service by the life cycle: the message pump with activation
// handling, the wait while the window is inactive, and the main window
// procedure. The layers below reach them through WindowHooks
// (window/KyWindow.h), which EngineHooksInstall fills.
#include "win/kernel.h"
#include "win/user.h"

namespace KyLib {

// ---- Message pump and activation -----------------------------------------------------------
int PumpMessages();
void InactiveWait();
int InactiveWaitNeeded();
int ActivationMessageEnqueue(WPARAM wParam, LPARAM lParam, int fromActivateApp, int noRepaint);
int ActivationChangeHandle(WPARAM wParam, LPARAM lParam, int fromActivateApp, int noRepaint);
int InactiveScreenRepaint(HDC dc);
int MenuStateTick();

// The services the pump and the activation handling call, in one table that
// tests replace entries of.
struct WindowServiceTable {
    int (*StreamSoundsProcess)();
    int (*SoftPlayersFeed)();
    int (*StoppedSoundsRemove)();
    int (*PlayEndDeleteProcess)();
    int (*Gfx_Staging_SweepIdle)();
    int (*MainThreadCallPump)();
    int (*MusicEndProcess)();
    int (*InputStatesRefresh)(int force);
    int (*JoypadVibrationTick)();
    int (*SocketWindowPump)(int flag);
    int (*TrackedHeapsTick)();
    int (*KeyInputEditTick)();
    int (*PresentFromWindow)();
    void (*Gfx_Device_CheckLost)();
    int (*RestartGraphicsDevice)();
    void (*Gfx_Device_ReleaseObjects)();
    int (*MoviesResumeOnActivate)();
    int (*MoviesPauseOnDeactivate)();
    int (*SoundsPauseResume)(int pause);
    int (*SoftPlayersPauseResume)(int pause);
    int (*ReacquireInputDevices)();
    int (*JoypadVibrationFlush)();
    void (*Sleep)(DWORD milliseconds);
};
extern WindowServiceTable WindowServices;
WindowServiceTable WindowServicesDefault();

// ---- Window procedure ------------------------------------------------------------------------
LRESULT CALLBACK MainWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int WindowPaintHandle(HDC dc, const RECT* paintRect, int fill);
int ClientOriginUpdate(LPARAM lParam);
// The code WM_KEYDOWN puts into the typed-character ring for a virtual key,
// or -1 when the key has none.
int TypedCodeForKey(int virtualKey);
// The code WM_CHAR puts into the ring for a character, or -1 when it is dropped.
int TypedCodeForChar(int character);

}  // namespace KyLib
