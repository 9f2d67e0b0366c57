#pragma once
// Input devices: the keyboard by DirectInput scan code, the mouse and its
// wheel, up to 16 joypads (DirectInput devices, XInput controllers, or the
// multimedia joystick functions when DirectInput is missing), touch frames and
// joypad vibration. A joypad query returns a bit set in which the pad's
// directions and buttons and the keys assigned to the pad appear as bits.
#include <cstdint>

#include "win/xinput.h"

struct IDirectInputDevice7W;
struct IDirectInputEffect;

namespace KyLib {

constexpr int kJoypadMax = 16;
constexpr int kJoypadKeyBits = 32;
constexpr int kJoypadKeysPerBit = 4;
constexpr int kJoypadDeadZone = 22937;  // of 65536
constexpr int kTouchPointsMax = 16;
constexpr int kTouchFrameHistory = 120;
constexpr int kDeviceNameUnits = 260;
// Input type bit of JoypadStateBitsQuery that adds the keys assigned to the pad.
constexpr int kJoypadKeyInput = 0x1000;

struct TouchPoint {
    int32_t id0;
    int32_t id1;
    int32_t x;  // draw-screen units
    int32_t y;
};

struct TouchFrame {
    uint64_t time;  // microseconds
    int32_t count;
    TouchPoint points[kTouchPointsMax];
};

struct JoypadMotor {
    int32_t running;    // 1 while vibrating
    int32_t power;      // 0..10000
    int32_t timeLimit;  // ms; negative: until stopped
    int32_t elapsed;    // ms counted so far
    uint32_t lastUpdate;
    int32_t appliedRunning;
    int32_t appliedPower;
    IDirectInputEffect* effect;  // null when none
};

// What XInput last reported of a pad.
struct XInputPadState {
    uint8_t buttons[16];  // 0 or 1, by bit of the XInput button word
    uint8_t leftTrigger;
    uint8_t rightTrigger;
    int16_t thumbLX;
    int16_t thumbLY;
    int16_t thumbRX;
    int16_t thumbRY;
};

enum JoypadAxis { kAxisX, kAxisY, kAxisZ, kAxisRx, kAxisRy, kAxisRz, kAxisCount };

struct JoypadRecord {
    uint32_t lastPoll;  // multimedia timer time of the last read
    JoypadMotor motors[2];
    int32_t deadZone;          // of 65536
    int32_t axes[kAxisCount];  // -1000..1000
    int32_t sliders[2];
    int32_t hats[4];      // hundredths of a degree clockwise from up, -1 centred
    uint8_t buttons[32];  // bit 7 set = pressed
    XInputPadState xinput;
    int32_t xinputIndex;           // 0..3, -1 for other pads
    IDirectInputDevice7W* device;  // null for XInput pads
    HANDLE event;
    int32_t hasZAndR;  // multimedia joystick mode: the stick reports Z and R
    char16_t instanceName[kDeviceNameUnits];
    char16_t productName[kDeviceNameUnits];
};

using XInputGetStateProc = decltype(&::XInputGetState);
using XInputSetStateProc = decltype(&::XInputSetState);

// The settings the start keeps (this program never changes them).
struct InputKeptSettings {
    int32_t NoForceFeedback;
    int32_t keyTableSet;
    int32_t keyTable[kJoypadMax][kJoypadKeyBits][kJoypadKeysPerBit];  // scan codes; 0 or -1: none
    int32_t NoXInput;
    int32_t directInputUnusable;
    int32_t DirectInputMouseAlways;
    int32_t KeyboardExclusive;
    int32_t NoKeyboardDevice;
};

struct InputStateRecord {
    int32_t started;
    InputKeptSettings kept;
    uint32_t lastKeyboardPoll;
    uint8_t keys[256];  // by scan code; bit 7 set = down
    int32_t mouseFromKeyState;
    uint8_t mouseBytes[3];  // left, right, middle from the last system key state read
    int32_t wheelAccumulator;
    int32_t padCount;
    JoypadRecord pads[kJoypadMax];
    int32_t privateFlags[2];  // set and cleared by the window's private messages
    int32_t touchFrameCount;
    TouchFrame touchFrames[kTouchFrameHistory];
    int32_t touchFrameStart;
    int32_t trackedId0;
    int32_t trackedId1;
    int32_t trackedIndex;  // -1 when no point is tracked
    TouchFrame currentTouch;
    HMODULE xinputModule;
    XInputGetStateProc XInputGetState;
    XInputSetStateProc XInputSetState;
    int32_t directInput8;
    void* directInput;  // null before the start; kDirectInputMarker without DirectInput
    IDirectInputDevice7W* mouseDevice;
    IDirectInputDevice7W* keyboardDevice;
    HANDLE keyboardEvent;
};
extern InputStateRecord InputState;
// Outside the cleared block.
extern int32_t InputRefreshGuard;
extern int32_t InputStartGuard;

// No press is lost to the program's queries: a key pressed and released
// before any query answered it down (a tap between two once-a-frame queries,
// or one taken in a device restart as a full-screen window comes back) reads
// as down until a query answers it, at most until the program's next frame
// has ended. A press a query has answered ends with its release. Frames are
// counted by the per-frame pump; the record outlives input's restart.
struct KeyHoldRecord {
    uint32_t frame;
    uint8_t down[256];        // by scan code: the last read saw the key down
    uint8_t unanswered[256];  // pressed, and no query has answered it down yet
    uint32_t until[256];      // an unanswered press is held while frame is before this
};
extern KeyHoldRecord KeyHolds;
// The per-frame pump's start.
void InputFrameBegin();
// Follows the presses a read of the keyboard saw and sets the keys held.
void KeyHoldsApply(uint8_t* keys);
// A query's answer for a key: 1 while it reads as down (the press answered).
int KeyAnswer(int scanCode);

// The DirectInput object's value while input runs on the multimedia joystick.
inline void* const kDirectInputMarker = reinterpret_cast<void*>(~uintptr_t{0});

// ---- Front end -------------------------------------------------------------------------
// Clears the state as every start does, keeping the settings and the started flag.
void InputStateClear();
int InputFrontStartUp();
int InputFrontShutDown();
// 1 while the key is down. 0 for a scan code outside 0..255.
int KeyStateQuery(int scanCode);
// The same without waiting for an inactive window, pumping or starting
// input: for callers inside the message pump.
int KeyStateRead(int scanCode);
// Pad number 1..16 in the low bits, optionally ORed with 0x1000.
int JoypadStateBitsQuery(int inputType);
int MouseButtonBitsQuery();
int PointerPositionQuery(int* x, int* y);
int PointerPositionSet(int x, int y);
int TouchFrameStore(const TouchFrame* frame);
int JoypadVibrationHalt(int pad, int motor);
int JoypadVibrationTick();
int JoypadVibrationFlush();
int JoypadSetupRun();
int JoypadsRelease();
int InputStatesRefresh(int pump);
int RefreshInputIfActive();
// wParam of the private messages 0x46F (index 0) and 0x470 (index 1): 1 sets
// the flag, anything else clears it.
int PrivateInputFlagSet(int index, int value);

// Axis conversions of the pad reads, -1000..1000.
// A multimedia joystick position 0..65535.
int JoystickAxisFromPosition(uint32_t position, int deadZone);
// An XInput stick value; inverted for the Y axes (up is negative).
int XInputAxisFromThumb(int value, int deadZone, bool inverted);
// The Z axis from the two XInput triggers.
int XInputAxisFromTriggers(int left, int right, int deadZone);
// Hundredths of a degree of the XInput direction pad bits, -1 when none.
int XInputHatFromButtons(uint16_t buttons);

// ---- Windows half --------------------------------------------------------------------------
int InitInputWin();
int TerminateInputWin();
int SetupJoypadsWin();
int ReleaseJoypadsWin();
int UpdateJoypadWin(int pad);
int UpdateKeyboardWin(int pump);
int GetMouseButtonsWin();
int TakeMouseWheel(int consume);
int UpdateVibrationWin();
int ReacquireInputDevices();
int JoypadVibrationSupportedWin(const JoypadRecord* pad, int motor);
int DirectInputMouseActiveWin();

}  // namespace KyLib
