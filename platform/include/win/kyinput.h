#pragma once
// The layer's own input extensions: where game devices come from, and hooks
// with which tests press keys and attach devices. Nothing here has a Windows
// name. By default the devices are SDL's joysticks and game controllers;
// having none is a normal state.
#include <cstdint>

#include "types.h"

namespace KyPlatform {

constexpr int kGameDeviceAxes = 8;
constexpr int kGameDeviceHats = 4;
constexpr int kGameDeviceButtons = 32;
constexpr int kGameDeviceNameUnits = 128;

// Hat bits of GameDevice::hats.
constexpr uint8_t kHatUp = 1, kHatRight = 2, kHatDown = 4, kHatLeft = 8;

// One attached game device as the back end reads it.
struct GameDevice {
    uint32_t id;  // stable while the device stays attached; never 0
    char16_t name[kGameDeviceNameUnits];
    bool controller;  // has the standard controller layout (the fields below)
    bool rumble;      // has two vibration motors

    // The device as a plain joystick.
    int32_t axisCount;
    int16_t axes[kGameDeviceAxes];  // -32768..32767; down and right positive
    int32_t hatCount;
    uint8_t hats[kGameDeviceHats];
    int32_t buttonCount;
    uint32_t buttons;  // bit n: button n pressed

    // The standard controller layout.
    uint16_t controllerButtons;  // XINPUT_GAMEPAD_* bits
    uint8_t leftTrigger;
    uint8_t rightTrigger;
    int16_t leftX, leftY, rightX, rightY;  // up and right positive
};

class InputBackEnd {
public:
    virtual ~InputBackEnd() = default;
    // Fills up to capacity devices in the order they were attached and
    // returns how many there are.
    virtual int DeviceList(GameDevice* devices, int capacity) = 0;
    // Sets the low- and high-frequency motors of a device (0..65535) until the
    // next call; false when the device cannot vibrate.
    virtual bool Rumble(uint32_t id, uint16_t low, uint16_t high) = 0;
};

// Replaces the device source; null restores SDL's devices. The caller keeps
// the object alive while it is installed.
void SetInputBackEnd(InputBackEnd* backEnd);

// Presses or releases a key as the system's keyboard would: the virtual key
// (and its generic Shift, Ctrl or Alt key) in GetKeyboardState and the scan
// code in the device-input keyboard. Mouse buttons (VK_LBUTTON, VK_RBUTTON,
// VK_MBUTTON) go to the key state only.
void KeyboardKeySet(int virtualKey, bool down);
// Releases every key and mouse button, with no press left to report.
void KeyboardReset();

}  // namespace KyPlatform
