#pragma once
// The controller interface: the state of up to four standard controllers and
// their two vibration motors. Reached by name through the modules
// "xinput1_4.dll", "xinput1_3.dll" and "xinput9_1_0.dll".
#include "types.h"

#define XUSER_MAX_COUNT 4
#define ERROR_DEVICE_NOT_CONNECTED 1167u

// Buttons of XINPUT_GAMEPAD::wButtons.
#define XINPUT_GAMEPAD_DPAD_UP 0x0001u
#define XINPUT_GAMEPAD_DPAD_DOWN 0x0002u
#define XINPUT_GAMEPAD_DPAD_LEFT 0x0004u
#define XINPUT_GAMEPAD_DPAD_RIGHT 0x0008u
#define XINPUT_GAMEPAD_START 0x0010u
#define XINPUT_GAMEPAD_BACK 0x0020u
#define XINPUT_GAMEPAD_LEFT_THUMB 0x0040u
#define XINPUT_GAMEPAD_RIGHT_THUMB 0x0080u
#define XINPUT_GAMEPAD_LEFT_SHOULDER 0x0100u
#define XINPUT_GAMEPAD_RIGHT_SHOULDER 0x0200u
#define XINPUT_GAMEPAD_A 0x1000u
#define XINPUT_GAMEPAD_B 0x2000u
#define XINPUT_GAMEPAD_X 0x4000u
#define XINPUT_GAMEPAD_Y 0x8000u

struct XINPUT_GAMEPAD {
    WORD wButtons;
    BYTE bLeftTrigger;   // 0..255
    BYTE bRightTrigger;  // 0..255
    SHORT sThumbLX;      // -32768..32767, right positive
    SHORT sThumbLY;      // up positive
    SHORT sThumbRX;
    SHORT sThumbRY;
};

struct XINPUT_STATE {
    DWORD dwPacketNumber;  // changes whenever the state changes
    XINPUT_GAMEPAD Gamepad;
};

struct XINPUT_VIBRATION {
    WORD wLeftMotorSpeed;   // the low-frequency motor, 0..65535
    WORD wRightMotorSpeed;  // the high-frequency motor
};

// ERROR_SUCCESS, or ERROR_DEVICE_NOT_CONNECTED when no controller has the index.
DWORD XInputGetState(DWORD userIndex, XINPUT_STATE* state);
DWORD XInputSetState(DWORD userIndex, XINPUT_VIBRATION* vibration);
