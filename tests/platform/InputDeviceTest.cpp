// The layer's game devices as the controller interface, the device-input
// object and the multimedia joystick functions see them; the device-input
// keyboard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "InputFake.h"
#include "win/dinput.h"
#include "win/kernel.h"
#include "win/user.h"
#include "win/winmm.h"
#include "win/xinput.h"

namespace {

using KyTest::FakeInput;

// The first loop runs before FakeInput exists, so whatever devices the machine really has may
// answer. With FakeInput in place and nothing added, every reader below must report a missing
// device.
TEST(InputDevices, WithoutDevicesEveryReaderReportsNone)
{
    // SDL's own devices answer whether or not pads are attached.
    XINPUT_STATE state{};
    for (DWORD i = 0; i < XUSER_MAX_COUNT; ++i) {
        const DWORD result = XInputGetState(i, &state);
        EXPECT_TRUE(result == ERROR_SUCCESS || result == ERROR_DEVICE_NOT_CONNECTED) << result;
    }
    FakeInput fake;
    XINPUT_VIBRATION still{};
    EXPECT_EQ(XInputSetState(0, &still), ERROR_DEVICE_NOT_CONNECTED);
    JOYCAPSW caps{};
    EXPECT_EQ(joyGetDevCapsW(0, &caps, sizeof caps), JOYERR_UNPLUGGED);
    JOYINFOEX info{};
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNALL;
    EXPECT_EQ(joyGetPosEx(0, &info), JOYERR_UNPLUGGED);
    EXPECT_EQ(XInputGetState(0, &state), ERROR_DEVICE_NOT_CONNECTED);
    // Index 4 equals XUSER_MAX_COUNT, so it lies outside the slots. It is refused as a bad
    // parameter, not reported as unplugged.
    EXPECT_EQ(XInputGetState(4, &state), ERROR_INVALID_PARAMETER);
}

// The first controller takes slot 0 and the joystick takes none, so the second controller lands in
// slot 1 and slot 2 stays empty.
TEST(InputDevices, ControllersKeepTheirSlotsWhileAttached)
{
    FakeInput fake;
    const uint32_t first = fake.AddController(u"first");
    fake.AddJoystick(u"stick", 2, 0, 4);
    const uint32_t second = fake.AddController(u"second");
    fake.Device(second).controllerButtons = XINPUT_GAMEPAD_B;
    XINPUT_STATE state{};
    ASSERT_EQ(XInputGetState(1, &state), ERROR_SUCCESS);
    EXPECT_EQ(state.Gamepad.wButtons, XINPUT_GAMEPAD_B) << "the plain joystick takes no slot";
    EXPECT_EQ(XInputGetState(2, &state), ERROR_DEVICE_NOT_CONNECTED);

    // Removing the first controller frees slot 0 while the second stays in slot 1. The next
    // controller takes the free slot 0 instead of appending after slot 1.
    fake.Remove(first);
    EXPECT_EQ(XInputGetState(0, &state), ERROR_DEVICE_NOT_CONNECTED);
    ASSERT_EQ(XInputGetState(1, &state), ERROR_SUCCESS) << "the second keeps slot 1";
    const uint32_t third = fake.AddController(u"third");
    fake.Device(third).controllerButtons = XINPUT_GAMEPAD_Y;
    ASSERT_EQ(XInputGetState(0, &state), ERROR_SUCCESS) << "a new controller takes the free slot";
    EXPECT_EQ(state.Gamepad.wButtons, XINPUT_GAMEPAD_Y);
}

// Two reads with nothing changed must give the same packet number. Changing the device's fields
// must change it.
TEST(InputDevices, ControllerStateAndVibration)
{
    FakeInput fake;
    const uint32_t pad = fake.AddController(u"pad");
    // The test treats this controller, added with false, as one without motors. XInputSetState on
    // slot 1 still succeeds, but the fake records no rumble for it.
    const uint32_t quiet = fake.AddController(u"quiet", false);
    XINPUT_STATE before{}, same{}, after{};
    ASSERT_EQ(XInputGetState(0, &before), ERROR_SUCCESS);
    ASSERT_EQ(XInputGetState(0, &same), ERROR_SUCCESS);
    EXPECT_EQ(same.dwPacketNumber, before.dwPacketNumber);
    KyPlatform::GameDevice& device = fake.Device(pad);
    device.leftX = -32768, device.leftY = 32767, device.rightTrigger = 200;
    ASSERT_EQ(XInputGetState(0, &after), ERROR_SUCCESS);
    EXPECT_NE(after.dwPacketNumber, before.dwPacketNumber);
    EXPECT_EQ(after.Gamepad.sThumbLX, -32768);
    EXPECT_EQ(after.Gamepad.sThumbLY, 32767);
    EXPECT_EQ(after.Gamepad.bRightTrigger, 200);

    // The two vibration values reach the device unchanged, as the (low, high) pair the fake
    // recorded.
    XINPUT_VIBRATION vibration{40000, 1000};
    EXPECT_EQ(XInputSetState(0, &vibration), ERROR_SUCCESS);
    EXPECT_EQ(fake.LastRumble(pad), (std::pair<uint16_t, uint16_t>{40000, 1000}));
    EXPECT_EQ(XInputSetState(1, &vibration), ERROR_SUCCESS) << "a controller without motors stays still";
    EXPECT_EQ(fake.RumbleCount(quiet), 0);
}

TEST(InputDevices, MultimediaJoysticksSeeEveryDevice)
{
    FakeInput fake;
    // The caps below show what the three numbers mean here: 4 axes, 1 hat and 6 buttons.
    const uint32_t stick = fake.AddJoystick(u"Flight Stick", 4, 1, 6);
    const uint32_t pad = fake.AddController(u"Pad");
    KyPlatform::GameDevice& s = fake.Device(stick);
    s.axes[0] = -32768, s.axes[1] = 32767, s.axes[2] = 0, s.axes[3] = -1;
    s.hats[0] = KyPlatform::kHatDown | KyPlatform::kHatLeft;
    s.buttons = 0b100101;

    JOYCAPSW caps{};
    ASSERT_EQ(joyGetDevCapsW(0, &caps, sizeof caps), JOYERR_NOERROR);
    EXPECT_EQ(std::u16string(caps.szPname), u"Flight Stick");
    EXPECT_EQ(caps.wNumAxes, 4u);
    EXPECT_EQ(caps.wNumButtons, 6u);
    EXPECT_EQ(caps.wCaps, JOYCAPS_HASZ | JOYCAPS_HASR | JOYCAPS_HASPOV);
    JOYINFOEX info{};
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNALL;
    ASSERT_EQ(joyGetPosEx(0, &info), JOYERR_NOERROR);
    // Axes are shifted from -32768..32767 up by 32768: -32768 gives 0, 32767 gives 65535, 0 gives
    // 32768 and -1 gives 32767. dwButtonNumber counts the set bits of 0b100101, which is 3.
    // Down-left is 225 degrees, in hundredths.
    EXPECT_EQ(info.dwXpos, 0u);
    EXPECT_EQ(info.dwYpos, 65535u);
    EXPECT_EQ(info.dwZpos, 32768u);
    EXPECT_EQ(info.dwRpos, 32767u);
    EXPECT_EQ(info.dwUpos, 32767u) << "an axis the stick lacks rests in the middle";
    EXPECT_EQ(info.dwButtons, 0b100101u);
    EXPECT_EQ(info.dwButtonNumber, 3u);
    EXPECT_EQ(info.dwPOV, 22500u);

    // A controller: left stick on X and Y (down positive), triggers on Z,
    // right stick on R and U, ten buttons, the direction pad as the view.
    KyPlatform::GameDevice& p = fake.Device(pad);
    // leftY 32767 is up, which becomes Y 0 because down is positive. The full left trigger gives Z
    // 65535 and right X at 32767 gives U 65535.
    p.leftY = 32767, p.leftTrigger = 255, p.rightX = 32767;
    p.controllerButtons = XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_RIGHT_THUMB | XINPUT_GAMEPAD_DPAD_UP;
    ASSERT_EQ(joyGetDevCapsW(1, &caps, sizeof caps), JOYERR_NOERROR);
    EXPECT_EQ(caps.wCaps, JOYCAPS_HASZ | JOYCAPS_HASR | JOYCAPS_HASU | JOYCAPS_HASPOV);
    ASSERT_EQ(joyGetPosEx(1, &info), JOYERR_NOERROR);
    EXPECT_EQ(info.dwYpos, 0u);
    EXPECT_EQ(info.dwZpos, 65535u);
    EXPECT_EQ(info.dwUpos, 65535u);
    // A maps to bit 0 and the right thumb to bit 9 of the ten buttons. The direction pad's up
    // becomes view 0.
    EXPECT_EQ(info.dwButtons, 1u | 1u << 9);
    EXPECT_EQ(info.dwPOV, 0u);

    // Device 16 is out of range. A dwSize that does not match JOYINFOEX is refused even for a
    // device that is present.
    EXPECT_EQ(joyGetDevCapsW(16, &caps, sizeof caps), MMSYSERR_INVALPARAM);
    info.dwSize = 4;
    EXPECT_EQ(joyGetPosEx(0, &info), MMSYSERR_INVALPARAM);
}

// ---- Device input ------------------------------------------------------------------

struct DirectInputObject {
    // object stays null if creation fails. The destructor releases only what was created.
    IDirectInput8W* object = nullptr;
    DirectInputObject()
    {
        void* created = nullptr;
        if (SUCCEEDED(
                CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8W, &created)))
            object = static_cast<IDirectInput8W*>(created);
    }
    ~DirectInputObject()
    {
        if (object) object->Release();
    }
};

// Only attached game controllers are listed. The callback copies each instance into the vector
// passed through the context pointer and keeps going, so the list keeps the order of enumeration.
std::vector<DIDEVICEINSTANCEW> Enumerate(IDirectInput8W* input)
{
    std::vector<DIDEVICEINSTANCEW> found;
    input->EnumDevices(
        DI8DEVCLASS_GAMECTRL,
        [](const DIDEVICEINSTANCEW* instance, void* list) -> BOOL {
            static_cast<std::vector<DIDEVICEINSTANCEW>*>(list)->push_back(*instance);
            return DIENUM_CONTINUE;
        },
        &found, DIEDFL_ATTACHEDONLY);
    return found;
}

// The version-7 class is not registered. The version-8 object must be initialised with version
// 0x800 before CreateDevice works, and 0x700 is refused.
TEST(DirectInput, TheVersion8ClassNeedsItsModuleAndInitialising)
{
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_DirectInput, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput7W, &object),
              REGDB_E_CLASSNOTREG);
    DirectInputObject input;
    ASSERT_NE(input.object, nullptr);
    IDirectInputDevice8W* device = nullptr;
    EXPECT_EQ(input.object->CreateDevice(GUID_SysKeyboard, &device, nullptr), DIERR_NOTINITIALIZED);
    EXPECT_EQ(input.object->Initialize(nullptr, 0x700), DIERR_INVALIDPARAM);
    EXPECT_EQ(input.object->Initialize(nullptr, 0x800), DI_OK);
    ASSERT_EQ(input.object->CreateDevice(GUID_SysKeyboard, &device, nullptr), DI_OK);
    device->Release();

    // Naming dinput8 as missing makes the class unavailable. The variable is unset again so later
    // tests are not affected.
    setenv("KY_PLATFORM_MISSING", "dinput8", 1);
    EXPECT_EQ(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8W, &object),
              REGDB_E_CLASSNOTREG);
    unsetenv("KY_PLATFORM_MISSING");
}

TEST(DirectInput, GameDevicesAsJoysticks)
{
    FakeInput fake;
    fake.AddController(u"Pad", false);
    // The checks below show the layout: 8 axes, 2 hats (POV 1 reads, POV 2 is centred) and 32
    // buttons (index 31 reads). The motors are on, since effects drive them.
    const uint32_t stick = fake.AddJoystick(u"Wheel", 8, 2, 32, true);
    DirectInputObject input;
    ASSERT_EQ(input.object->Initialize(nullptr, 0x800), DI_OK);
    const std::vector<DIDEVICEINSTANCEW> devices = Enumerate(input.object);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(std::u16string(devices[0].tszInstanceName), u"Controller (XBOX 360 For Windows)")
        << "the controller the controller interface reads";
    EXPECT_EQ(std::u16string(devices[1].tszInstanceName), u"Wheel");

    IDirectInputDevice8W* device = nullptr;
    ASSERT_EQ(input.object->CreateDevice(devices[1].guidInstance, &device, nullptr), DI_OK);
    DIJOYSTATE state{};
    // Acquire needs a data format first, and the keyboard format does not fit a joystick.
    EXPECT_EQ(device->Acquire(), DIERR_INVALIDPARAM) << "no data format yet";
    EXPECT_EQ(device->SetDataFormat(&c_dfDIKeyboard), DIERR_INVALIDPARAM);
    ASSERT_EQ(device->SetDataFormat(&c_dfDIJoystick), DI_OK);
    EXPECT_EQ(device->GetDeviceState(sizeof state, &state), DIERR_NOTACQUIRED);
    // Exclusive and non-exclusive together contradict each other, so the pair is refused.
    // Exclusive with background is accepted.
    EXPECT_EQ(device->SetCooperativeLevel(nullptr, DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE), DIERR_INVALIDPARAM);
    EXPECT_EQ(device->SetCooperativeLevel(nullptr, DISCL_EXCLUSIVE | DISCL_BACKGROUND), DI_OK);
    for (DWORD offset : {DIJOFS_X, DIJOFS_Y}) {
        DIPROPRANGE range{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), offset, DIPH_BYOFFSET}, -1000, 1000};
        EXPECT_EQ(device->SetProperty(DIPROP_RANGE, &range.diph), DI_OK);
        DIPROPDWORD zone{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), offset, DIPH_BYOFFSET}, 3499};
        EXPECT_EQ(device->SetProperty(DIPROP_DEADZONE, &zone.diph), DI_OK);
    }
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // DI_POLLEDDEVICE is a success code saying the event will not fire. State comes only from the
    // Poll calls before each GetDeviceState.
    EXPECT_EQ(device->SetEventNotification(event), DI_POLLEDDEVICE);
    ASSERT_EQ(device->Acquire(), DI_OK);

    // Scaled into the range outside the dead zone; the other axes keep the
    // default range 0..65535.
    struct Case {
        int16_t raw;
        LONG x;
    };
    // The dead zone 3499 is in ten-thousandths of the range. 11000/32767 is about 0.336, inside
    // the zone, so it reads 0. For -22133, 22133/32768 is about 0.675, and (0.675 - 0.3499) / (1 -
    // 0.3499) is about 0.50, giving -500.
    for (const Case c : {Case{0, 0}, Case{11000, 0}, Case{32767, 1000}, Case{-32768, -1000}, Case{-22133, -500}}) {
        KyPlatform::GameDevice& d = fake.Device(stick);
        d.axes[0] = c.raw;
        // Z keeps the default range, so 32767 reads 65535. Only hat 1 is set, pointing right at
        // 9000. Bits 0 and 31 press the first and last buttons.
        d.axes[2] = 32767;
        d.hats[1] = KyPlatform::kHatRight;
        d.buttons = 0x80000001u;
        ASSERT_EQ(device->Poll(), DI_OK);
        ASSERT_EQ(device->GetDeviceState(sizeof state, &state), DI_OK);
        EXPECT_NEAR(state.lX, c.x, 1) << c.raw;
        EXPECT_EQ(state.lZ, 65535);
        EXPECT_EQ(state.rgdwPOV[0], 0xFFFFFFFFu);
        EXPECT_EQ(state.rgdwPOV[1], 9000u);
        EXPECT_EQ(state.rgdwPOV[2], 0xFFFFFFFFu) << "a hat the device lacks is centred";
        EXPECT_EQ(state.rgbButtons[0], 0x80);
        EXPECT_EQ(state.rgbButtons[31], 0x80);
        EXPECT_EQ(state.rgbButtons[1], 0);
    }

    // Effects drive the motors: the constant force the low one, the periodic
    // effect the high one.
    DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
    LONG direction[2] = {};
    // Magnitude 10000 at gain 5000 gives half of 65535, which is 32767, on the low motor. Creating
    // the effect alone must not move the motor.
    DICONSTANTFORCE force{10000};
    DIEFFECT parameters{sizeof(DIEFFECT),
                        DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS,
                        INFINITE,
                        0,
                        5000,
                        DIEB_NOTRIGGER,
                        0,
                        2,
                        axes,
                        direction,
                        nullptr,
                        sizeof force,
                        &force,
                        0};
    IDirectInputEffect* constant = nullptr;
    ASSERT_EQ(device->CreateEffect(GUID_ConstantForce, &parameters, &constant, nullptr), DI_OK);
    EXPECT_EQ(fake.LastRumble(stick).first, 0) << "created, not started";
    ASSERT_EQ(constant->Start(1, 0), DI_OK);
    EXPECT_EQ(fake.LastRumble(stick), (std::pair<uint16_t, uint16_t>{32767, 0})) << "magnitude at half gain";
    DIPERIODIC periodic{10000, 0, 0, 1500000};
    DIEFFECT sine = parameters;
    sine.dwGain = 10000, sine.cbTypeSpecificParams = sizeof periodic, sine.lpvTypeSpecificParams = &periodic;
    IDirectInputEffect* wave = nullptr;
    ASSERT_EQ(device->CreateEffect(GUID_Sine, &sine, &wave, nullptr), DI_OK);
    // DIEP_START starts the sine as its parameters are set. Its full magnitude at gain 10000
    // drives the high motor to 65535.
    EXPECT_EQ(wave->SetParameters(&sine, DIEP_TYPESPECIFICPARAMS | DIEP_START), DI_OK);
    EXPECT_EQ(fake.LastRumble(stick), (std::pair<uint16_t, uint16_t>{32767, 65535}));
    // Stopping the constant force clears only the low motor. Releasing the sine stops it as well,
    // leaving both motors at 0.
    constant->Stop();
    EXPECT_EQ(fake.LastRumble(stick), (std::pair<uint16_t, uint16_t>{0, 65535}));
    wave->Release();
    EXPECT_EQ(fake.LastRumble(stick), (std::pair<uint16_t, uint16_t>{0, 0})) << "a released effect stops";
    constant->Release();

    // After removal, Poll reports the loss and the device is no longer acquired. Acquiring again
    // fails the same way.
    fake.Remove(stick);
    EXPECT_EQ(device->Poll(), DIERR_INPUTLOST);
    EXPECT_EQ(device->GetDeviceState(sizeof state, &state), DIERR_NOTACQUIRED);
    EXPECT_EQ(device->Acquire(), DIERR_INPUTLOST);
    device->Release();
    CloseHandle(event);

    // A device without motors takes no effect.
    ASSERT_EQ(input.object->CreateDevice(devices[0].guidInstance, &device, nullptr), DI_OK);
    EXPECT_EQ(device->CreateEffect(GUID_ConstantForce, &parameters, &constant, nullptr), DIERR_UNSUPPORTED);
    EXPECT_EQ(constant, nullptr);
    device->Release();
}

TEST(DirectInput, ControllersShowTheirLayout)
{
    FakeInput fake;
    const uint32_t pad = fake.AddController(u"Pad");
    DirectInputObject input;
    ASSERT_EQ(input.object->Initialize(nullptr, 0x800), DI_OK);
    IDirectInputDevice8W* device = nullptr;
    ASSERT_EQ(input.object->CreateDevice(Enumerate(input.object)[0].guidInstance, &device, nullptr), DI_OK);
    ASSERT_EQ(device->SetDataFormat(&c_dfDIJoystick), DI_OK);
    ASSERT_EQ(device->Acquire(), DI_OK);
    KyPlatform::GameDevice& d = fake.Device(pad);
    d.leftY = 32767;  // up
    d.rightTrigger = 255;
    d.controllerButtons =
        XINPUT_GAMEPAD_X | XINPUT_GAMEPAD_START | XINPUT_GAMEPAD_DPAD_DOWN | XINPUT_GAMEPAD_DPAD_RIGHT;
    DIJOYSTATE state{};
    ASSERT_EQ(device->Poll(), DI_OK);
    ASSERT_EQ(device->GetDeviceState(sizeof state, &state), DI_OK);
    // X shows as button 2 and Start as button 7. Down plus right on the pad is 135 degrees, read
    // as 13500.
    EXPECT_EQ(state.lY, 0) << "up is the low end";
    EXPECT_EQ(state.lZ, 0) << "the right trigger pulls Z down";
    EXPECT_EQ(state.rgbButtons[2], 0x80);
    EXPECT_EQ(state.rgbButtons[7], 0x80);
    EXPECT_EQ(state.rgdwPOV[0], 13500u);
    device->Release();
}

TEST(DirectInput, KeyboardByScanCodeSetsItsEvent)
{
    FakeInput fake;
    DirectInputObject input;
    ASSERT_EQ(input.object->Initialize(nullptr, 0x800), DI_OK);
    IDirectInputDevice8W* keyboard = nullptr;
    ASSERT_EQ(input.object->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
    ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The notification event must be set before Acquire. Changing it while acquired is refused.
    EXPECT_EQ(keyboard->SetEventNotification(event), DI_OK);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    EXPECT_EQ(keyboard->SetEventNotification(nullptr), DIERR_ACQUIRED);
    uint8_t keys[256];
    // Keyboard state needs the full 256-byte array, so 100 bytes is refused.
    EXPECT_EQ(keyboard->GetDeviceState(100, keys), DIERR_INVALIDPARAM);

    struct Case {
        int virtualKey;
        int scanCode;
    };
    // Each virtual key must set the event when pressed and show 0x80 at its scan code, with
    // extended keys such as the left arrow placed above 0x80. Releasing it clears that byte.
    for (const Case c : {Case{'Z', 0x2C}, Case{VK_ESCAPE, 0x01}, Case{VK_LEFT, 0xCB}, Case{VK_RSHIFT, 0x36},
                         Case{VK_F1, 0x3B}, Case{VK_SPACE, 0x39}}) {
        ResetEvent(event);
        KyPlatform::KeyboardKeySet(c.virtualKey, true);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << c.virtualKey;
        ASSERT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DI_OK);
        EXPECT_EQ(keys[c.scanCode], 0x80) << c.virtualKey;
        KyPlatform::KeyboardKeySet(c.virtualKey, false);
        ASSERT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DI_OK);
        EXPECT_EQ(keys[c.scanCode], 0) << c.virtualKey;
    }
    ResetEvent(event);
    KyPlatform::KeyboardKeySet('Z', false);
    // 'Z' is already up, so releasing it again changes nothing and must not signal the event.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "no change, no event";
    keyboard->Unacquire();
    keyboard->Release();
    CloseHandle(event);
}

}  // namespace
