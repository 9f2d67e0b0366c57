// The Windows side of input: DirectInput (version 7, else 8) for the
// keyboard, the mouse and game controllers, XInput for standard controllers,
// the system key state, and the multimedia joystick functions when
// DirectInput is missing.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <string_view>

#include "base/KyClock.h"
#include "base/KySystemDll.h"
#include "input/KyInput.h"
#include "log/KyFatalExit.h"
#include "log/KyLog.h"
#include "text/KyPrint.h"
#include "win/dinput.h"
#include "win/xinput.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

// The same "never read" marker as the front end, so the first poll of a pad or of the keyboard
// always reads.
constexpr uint32_t kNeverPolled = 0xFFFFFFFFu;
// DirectInput's own dead-zone property, in its units of 10000, set on the X and Y axes of
// DirectInput pads. pad.deadZone is used only by the multimedia and XInput conversions.
constexpr int kPadDeviceDeadZone = 3499;  // of 10000
// Compared with MainWindowState.osVersion. Above it, the keyboard and mouse come from the system
// key state unless DirectInputMouseAlways is set.
constexpr int kWindowsXpCode = 0x107;
// Given to every XInput pad as both its instance and product name.
constexpr char16_t kXInputPadName[] = u"Controller (XBOX 360 For Windows)";

// Virtual key -> DirectInput scan code; a later row for the same scan code wins.
struct KeyMapRow {
    uint8_t virtualKey;
    uint8_t scanCode;
};
// UpdateKeyboardWin walks every row in order, setting keys[scanCode] from bit 7 of the virtual
// key. Scan codes not listed stay 0.
const KeyMapRow kKeyMap[] = {
    {0x41, 0x1E}, {0x42, 0x30}, {0x43, 0x2E}, {0x44, 0x20}, {0x45, 0x12}, {0x46, 0x21}, {0x47, 0x22}, {0x48, 0x23},
    {0x49, 0x17}, {0x4A, 0x24}, {0x4B, 0x25}, {0x4C, 0x26}, {0x4D, 0x32}, {0x4E, 0x31}, {0x4F, 0x18}, {0x50, 0x19},
    {0x51, 0x10}, {0x52, 0x13}, {0x53, 0x1F}, {0x54, 0x14}, {0x55, 0x16}, {0x56, 0x2F}, {0x57, 0x11}, {0x58, 0x2D},
    {0x59, 0x15}, {0x5A, 0x2C}, {0x30, 0x0B}, {0x31, 0x02}, {0x32, 0x03}, {0x33, 0x04}, {0x34, 0x05}, {0x35, 0x06},
    {0x36, 0x07}, {0x37, 0x08}, {0x38, 0x09}, {0x39, 0x0A}, {0x25, 0xCB}, {0x26, 0xC8}, {0x27, 0xCD}, {0x28, 0xD0},
    {0xBB, 0x27}, {0xBA, 0x92}, {0xDB, 0x1A}, {0xDD, 0x1B}, {0xC0, 0x91}, {0xE2, 0x2B}, {0xBC, 0x33}, {0xDE, 0x90},
    {0xBD, 0x0C}, {0xDC, 0x7D}, {0xBE, 0x34}, {0xBF, 0x35}, {0x2E, 0xD3}, {0x1B, 0x01}, {0x20, 0x39}, {0x08, 0x0E},
    {0x09, 0x0F}, {0x0D, 0x1C}, {0x90, 0x45}, {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50}, {0x63, 0x51}, {0x64, 0x4B},
    {0x65, 0x4C}, {0x66, 0x4D}, {0x67, 0x47}, {0x68, 0x48}, {0x69, 0x49}, {0x6A, 0x37}, {0x6B, 0x4E}, {0x6D, 0x4A},
    {0x6E, 0x53}, {0x6F, 0xB5}, {0x0D, 0x9C}, {0xA0, 0x2A}, {0xA1, 0x36}, {0xA2, 0x1D}, {0xA3, 0x9D}, {0x21, 0xC9},
    {0x22, 0xD1}, {0x23, 0xCF}, {0x24, 0xC7}, {0x2D, 0xD2}, {0xA4, 0x38}, {0xA5, 0xB8}, {0x91, 0x46}, {0x5D, 0xDD},
    {0x14, 0x3A}, {0x2C, 0xB7}, {0x13, 0xC5}, {0x5B, 0xDB}, {0x5C, 0xDC}, {0xF4, 0x94}, {0x1C, 0x79}, {0x1D, 0x7B},
    {0xF2, 0x70}, {0x70, 0x3B}, {0x71, 0x3C}, {0x72, 0x3D}, {0x73, 0x3E}, {0x74, 0x3F}, {0x75, 0x40}, {0x76, 0x41},
    {0x77, 0x42}, {0x78, 0x43}, {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58},
};

// Pad-1 default keys by bit (up to two scan codes, 0 for none).
const uint8_t kPadOneKeys[][2] = {
    {80, 208}, {75, 203}, {77, 205}, {72, 200}, {44, 0}, {45, 0}, {46, 0},
    {30, 0},   {31, 0},   {32, 0},   {16, 0},   {17, 0}, {1, 0},  {57, 0},
};

// XInput buttons in the order of the pad's buttons 0-9.
const uint16_t kXInputButtonOrder[] = {XINPUT_GAMEPAD_A,
                                       XINPUT_GAMEPAD_B,
                                       XINPUT_GAMEPAD_X,
                                       XINPUT_GAMEPAD_Y,
                                       XINPUT_GAMEPAD_LEFT_SHOULDER,
                                       XINPUT_GAMEPAD_RIGHT_SHOULDER,
                                       XINPUT_GAMEPAD_BACK,
                                       XINPUT_GAMEPAD_START,
                                       XINPUT_GAMEPAD_LEFT_THUMB,
                                       XINPUT_GAMEPAD_RIGHT_THUMB};

// Formatted text without an added line feed.
void LogTextFormat(const char16_t* format, ...)
{
    // The text is formatted into a fixed 512-unit buffer before being logged.
    char16_t buffer[512];
    va_list args;
    va_start(args, format);
    WideFormatBoundedV(buffer, 512, format, args);
    va_end(args);
    LogTextAddWide(buffer);
}

// A null object means not started, and the marker means multimedia-joystick mode. Only a real
// DirectInput object counts.
bool HasDirectInput() { return InputState.directInput != nullptr && InputState.directInput != kDirectInputMarker; }

// The directInput8 flag decides which of these two casts matches the stored object.
IDirectInput7W* DirectInput7() { return static_cast<IDirectInput7W*>(InputState.directInput); }
IDirectInput8W* DirectInput8() { return static_cast<IDirectInput8W*>(InputState.directInput); }

void DirectInputRelease()
{
    if (!HasDirectInput()) return;
    // Released through the interface it was created with.
    if (InputState.directInput8) DirectInput8()->Release();
    else DirectInput7()->Release();
}

HRESULT CreateObject(REFCLSID clsid, REFIID iid, void** object)
{
    *object = nullptr;
    if (!RuntimeApiTable.CoCreateInstance) return E_FAIL;
    return RuntimeApiTable.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
}

HINSTANCE ProgramModule()
{
    return RuntimeApiTable.GetModuleHandleW ? RuntimeApiTable.GetModuleHandleW(nullptr) : nullptr;
}

// Creates a device through whichever DirectInput version was initialised. Null when creation
// fails.
IDirectInputDevice7W* CreateDevice(REFGUID guid)
{
    IDirectInputDevice7W* device = nullptr;
    if (InputState.directInput8) {
        IDirectInputDevice8W* device8 = nullptr;
        if (SUCCEEDED(DirectInput8()->CreateDevice(guid, &device8, nullptr))) device = device8;
    } else {
        void* device7 = nullptr;
        if (SUCCEEDED(DirectInput7()->CreateDeviceEx(guid, IID_IDirectInputDevice7W, &device7, nullptr)))
            device = static_cast<IDirectInputDevice7W*>(device7);
    }
    return device;
}

void XInputLoad()
{
    InputStateRecord& s = InputState;
    LogTextAddWide(u"XInput DLL の読み込み中... ");
    // The DLL names are tried in order and the first that loads is kept. A missing export leaves
    // its pointer null, and every XInput call checks its pointer first.
    for (const char16_t* name : {u"xinput1_4.dll", u"xinput1_3.dll", u"xinput9_1_0.dll"}) {
        s.xinputModule = LoadLibraryW(name);
        if (s.xinputModule) break;
    }
    if (!s.xinputModule) {
        LogTextAddWide(u"失敗、XInputは使用しません\n");
        return;
    }
    LogTextAddWide(u"成功");
    s.XInputGetState = reinterpret_cast<XInputGetStateProc>(GetProcAddress(s.xinputModule, "XInputGetState"));
    s.XInputSetState = reinterpret_cast<XInputSetStateProc>(GetProcAddress(s.xinputModule, "XInputSetState"));
}

void XInputUnload()
{
    InputStateRecord& s = InputState;
    if (s.xinputModule) FreeLibrary(s.xinputModule);
    // Cleared so that later checks of the function pointers see XInput as absent.
    s.xinputModule = nullptr;
    s.XInputGetState = nullptr;
    s.XInputSetState = nullptr;
}

// Creates and initialises one DirectInput version: 0 when it stands.
int DirectInputCreate(REFCLSID clsid, REFIID iid, DWORD version, bool logCode)
{
    void* object = nullptr;
    const HRESULT created = CreateObject(clsid, iid, &object);
    if (FAILED(created) || !object) {
        LogTextAddWide(logCode ? u"取得に失敗。\n" : u"取得に失敗。");
        if (logCode) LogTextFormat(u"エラーコード 0x%x\n", static_cast<uint32_t>(created));
        return -1;
    }
    LogTextAddWide(u"成功");
    LogIndentUp();
    LogTextAddWide(u"引き続き初期化処理... ");
    // 0x800 and above use the version-8 interface.
    const bool eight = version >= 0x800;
    const HRESULT initialised = eight ? static_cast<IDirectInput8W*>(object)->Initialize(ProgramModule(), version)
                                      : static_cast<IDirectInput7W*>(object)->Initialize(ProgramModule(), version);
    if (SUCCEEDED(initialised)) {
        LogTextAddWide(u"初期化成功\n");
        InputState.directInput = object;
        InputState.directInput8 = eight ? 1 : 0;
        return 0;
    }
    LogTextAddWide(u"初期化に失敗。");
    LogIndentDown();
    if (eight) static_cast<IDirectInput8W*>(object)->Release();
    else static_cast<IDirectInput7W*>(object)->Release();
    return -1;
}

// A failure here does not stop the start. With no mouse device, DirectInputMouseActiveWin is false
// and the mouse comes from the system key state. Non-exclusive background access lets the mouse be
// read while the window is not in front.
void MouseDeviceCreate()
{
    InputStateRecord& s = InputState;
    LogTextAddWide(u"マウスデバイスの初期化... ");
    IDirectInputDevice7W* mouse = CreateDevice(GUID_SysMouse);
    if (mouse && SUCCEEDED(mouse->SetDataFormat(&c_dfDIMouse2)) &&
        SUCCEEDED(mouse->SetCooperativeLevel(MainWindowState.mainWindow, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND))) {
        s.mouseDevice = mouse;
        LogTextAddWide(u"初期化成功\n");
        return;
    }
    if (mouse) mouse->Release();
    s.mouseDevice = nullptr;
    LogTextAddWide(u"マウスデバイスの取得に失敗しました\n");
}

void KeyboardDeviceFatal(IDirectInputDevice7W* keyboard, const char16_t* message)
{
    // The device is released and the field cleared before the fatal exit.
    if (keyboard) keyboard->Release();
    InputState.keyboardDevice = nullptr;
    ExitWithFatalError(message);
}

// -1 when the keyboard's event cannot be set up.
int KeyboardDeviceCreate()
{
    InputStateRecord& s = InputState;
    LogTextAddWide(u"キーボードデバイスの初期化... ");
    IDirectInputDevice7W* keyboard = CreateDevice(GUID_SysKeyboard);
    if (!keyboard) {
        KeyboardDeviceFatal(nullptr, u"キーボードデバイスの取得に失敗しました");
        return -1;
    }
    if (FAILED(keyboard->SetDataFormat(&c_dfDIKeyboard))) {
        KeyboardDeviceFatal(keyboard, u"キーボードデバイスのデータ形式の設定に失敗しました");
        return -1;
    }
    const DWORD level = (s.kept.KeyboardExclusive ? DISCL_EXCLUSIVE : DISCL_NONEXCLUSIVE) | DISCL_BACKGROUND;
    if (FAILED(keyboard->SetCooperativeLevel(MainWindowState.mainWindow, level))) {
        KeyboardDeviceFatal(keyboard, u"キーボードデバイスの協調レベルの設定に失敗しました");
        return -1;
    }
    DIPROPDWORD buffer{};
    buffer.diph = DIPROPHEADER{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE};
    buffer.dwData = 100;
    if (FAILED(keyboard->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph)))
        LogTextAddWide(u"キーボードのプロパティ設定に失敗しました\n");
    // Manual-reset and initially unsignalled. It stays signalled until UpdateKeyboardWin resets it
    // after a read.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HRESULT notified = event ? keyboard->SetEventNotification(event) : E_FAIL;
    // DI_POLLEDDEVICE is accepted as success: the device still works, though it may not signal.
    if (notified != DI_OK && notified != DI_POLLEDDEVICE) {
        LogTextAddWide(u"キーボードイベントのセットアップが失敗しました\n");
        keyboard->Release();
        if (event) CloseHandle(event);
        return -1;
    }
    // Acquisition is tried a second time before giving up.
    if (FAILED(keyboard->Acquire()) && FAILED(keyboard->Acquire())) {
        keyboard->SetEventNotification(nullptr);
        CloseHandle(event);
        KeyboardDeviceFatal(keyboard, u"キーボードデバイスの取得に失敗しました");
        return -1;
    }
    s.keyboardDevice = keyboard;
    s.keyboardEvent = event;
    LogTextAddWide(u"初期化成功\n");
    return 0;
}

// Input without DirectInput: the multimedia joystick functions.
void MultimediaJoysticksSetUp()
{
    InputStateRecord& s = InputState;
    LogIndentUp();
    int count = 0;
    // Joysticks are counted by id from 0 up to the first id whose capabilities cannot be read, at
    // most 16. Without joyGetDevCapsW the count is 0.
    while (count < kJoypadMax && RuntimeApiTable.joyGetDevCapsW) {
        JOYCAPSW caps{};
        if (RuntimeApiTable.joyGetDevCapsW(static_cast<UINT_PTR>(count), &caps, sizeof caps) != JOYERR_NOERROR) break;
        JoypadRecord& pad = s.pads[count];
        pad.deadZone = kJoypadDeadZone;
        // Z and R are read only when the stick reports both.
        pad.hasZAndR = (caps.wCaps & (JOYCAPS_HASZ | JOYCAPS_HASR)) == (JOYCAPS_HASZ | JOYCAPS_HASR) ? 1 : 0;
        ++count;
    }
    s.padCount = count;
    LogTextFormat(u"パッドの数は %d 個です\n", count);
    LogIndentDown();
    // The marker makes HasDirectInput false while keeping directInput non-null. InitInputWin then
    // treats input as started, and TerminateInputWin recognises this mode.
    s.directInput = kDirectInputMarker;
    LogTextAddWide(u"入力関連の初期化をしました\n");
}

void KeyTableDefaults()
{
    InputKeptSettings& kept = InputState.kept;
    // Runs once. keyTableSet lives in the kept settings, so later starts and InputStateClear leave
    // a table already set as it is.
    if (kept.keyTableSet) return;
    kept.keyTableSet = 1;
    for (auto& pad : kept.keyTable) {
        // Only the first two codes of each bit are set to none; slots 2 and 3 keep their values.
        for (auto& bit : pad) bit[0] = bit[1] = -1;
    }
    // Row b of kPadOneKeys fills bit b of pad 1. A 0 entry leaves its slot at -1.
    for (size_t bit = 0; bit < std::size(kPadOneKeys); ++bit) {
        for (int i = 0; i < 2; ++i)
            if (kPadOneKeys[bit][i]) kept.keyTable[0][bit][i] = kPadOneKeys[bit][i];
    }
}

// A neutral reading: axes 0, hats centred, buttons up. The XInput snapshot, motors and device are
// not touched.
void PadStateClear(JoypadRecord& pad)
{
    std::fill(std::begin(pad.axes), std::end(pad.axes), 0);
    std::fill(std::begin(pad.sliders), std::end(pad.sliders), 0);
    std::fill(std::begin(pad.hats), std::end(pad.hats), -1);
    std::fill(std::begin(pad.buttons), std::end(pad.buttons), 0);
}

// Resets the whole record, device and event included, without releasing them. Callers release
// those first.
void PadRecordClear(JoypadRecord& pad)
{
    pad = JoypadRecord{};
    pad.lastPoll = kNeverPolled;
    pad.xinputIndex = -1;
    PadStateClear(pad);
}

// Marks both motors as stopped with nothing applied, so the next UpdateVibrationWin sends the
// wanted state. XInput pads start at power 0 and DirectInput pads at 10000. Effects are kept.
void MotorsIdle(JoypadRecord& pad, int power)
{
    for (JoypadMotor& motor : pad.motors) {
        motor.running = 0;
        motor.power = power;
        motor.appliedRunning = 0;
        motor.appliedPower = 0;
    }
}

// Lets the DirectInput enumeration skip a controller already added through XInput.
bool AnyXInputPad()
{
    for (int i = 0; i < InputState.padCount; ++i)
        if (InputState.pads[i].xinputIndex >= 0) return true;
    return false;
}

// Copies at most 259 units and always terminates the name.
void CopyName(char16_t* to, const char16_t* from)
{
    int n = 0;
    while (from[n] && n < kDeviceNameUnits - 1) to[n] = from[n], ++n;
    to[n] = 0;
}

bool NameContains(const char16_t* text, const char16_t* part)
{
    const std::u16string_view haystack(text), needle(part);
    return haystack.find(needle) != std::u16string_view::npos;
}

// Motor 1 is a sine wave: magnitude 10000, period 1.5 s (1500000 µs), rising from 0 over 0.5 s and
// fading to 0 over 1 s. Motor 0 is a constant force of 10000. Both act on X and Y, with no end and
// no trigger. An effect that cannot be created stays null, and JoypadVibrationSupportedWin then
// reports that motor as unsupported.
void EffectsCreate(IDirectInputDevice7W* device, JoypadRecord& pad)
{
    DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
    LONG direction[2] = {0, 0};
    DIPERIODIC periodic{10000, 0, 0, 1500000};
    DIENVELOPE envelope{sizeof(DIENVELOPE), 0, 500000, 0, 1000000};
    DIEFFECT sine{sizeof(DIEFFECT),
                  DIEFF_POLAR | DIEFF_OBJECTOFFSETS,
                  INFINITE,
                  0,
                  10000,
                  DIEB_NOTRIGGER,
                  0,
                  2,
                  axes,
                  direction,
                  &envelope,
                  sizeof periodic,
                  &periodic,
                  0};
    // Only the constant force's failure is logged.
    if (FAILED(device->CreateEffect(GUID_Sine, &sine, &pad.motors[1].effect, nullptr))) pad.motors[1].effect = nullptr;

    DICONSTANTFORCE constant{10000};
    DIEFFECT force{sizeof(DIEFFECT),
                   DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS,
                   INFINITE,
                   0,
                   10000,
                   DIEB_NOTRIGGER,
                   0,
                   2,
                   axes,
                   direction,
                   nullptr,
                   sizeof constant,
                   &constant,
                   0};
    if (FAILED(device->CreateEffect(GUID_ConstantForce, &force, &pad.motors[0].effect, nullptr))) {
        pad.motors[0].effect = nullptr;
        LogTextAddWide(u"周期的エフェクトの作成に失敗しました。\n");
    }
}

// Each effect is stopped and unloaded before release, and the pointer is nulled so a second call
// does nothing.
void EffectsRelease(JoypadRecord& pad)
{
    for (JoypadMotor& motor : pad.motors) {
        if (!motor.effect) continue;
        motor.effect->Stop();
        motor.effect->Unload();
        motor.effect->Release();
        motor.effect = nullptr;
    }
}

// The magnitude of a motor's effect; motor 0 is a constant force, motor 1 a
// periodic effect.
void EffectMagnitudeSet(JoypadMotor& motor, int motorIndex, int power)
{
    DICONSTANTFORCE constant{power};
    DIPERIODIC periodic{static_cast<DWORD>(power), 0, 0, 1500000};
    DIEFFECT effect{};
    effect.dwSize = sizeof effect;
    effect.dwFlags = DIEFF_OBJECTOFFSETS | (motorIndex == 0 ? DIEFF_CARTESIAN : DIEFF_POLAR);
    if (motorIndex == 0) effect.cbTypeSpecificParams = sizeof constant, effect.lpvTypeSpecificParams = &constant;
    else effect.cbTypeSpecificParams = sizeof periodic, effect.lpvTypeSpecificParams = &periodic;
    motor.effect->SetParameters(&effect, DIEP_TYPESPECIFICPARAMS);
}

// Called once per attached game controller. Returning DIENUM_STOP ends the enumeration.
BOOL CALLBACK OnJoypadFound(const DIDEVICEINSTANCEW* instance, void*)
{
    InputStateRecord& s = InputState;
    if (s.padCount >= kJoypadMax) return DIENUM_STOP;
    IDirectInputDevice7W* device = CreateDevice(instance->guidInstance);
    if (!device) {
        LogTextAddWide(u"入力装置の取得に失敗しました\n");
        return DIENUM_CONTINUE;
    }
    DIDEVICEINSTANCEW info{};
    info.dwSize = sizeof info;
    if (FAILED(device->GetDeviceInfo(&info))) info = *instance;
    // SetupJoypadsWin adds XInput pads first. Once one exists, a device whose instance name
    // contains the XBOX 360 text is skipped, so the controller is not listed twice.
    if (NameContains(info.tszInstanceName, u"XBOX 360 For Windows") && AnyXInputPad()) {
        device->Release();
        return DIENUM_CONTINUE;
    }
    // The slot at padCount is filled but counted only at the end. A device rejected on the way
    // leaves the slot for the next device.
    JoypadRecord& pad = s.pads[s.padCount];
    PadRecordClear(pad);
    LogTextAddWide(u"入力装置を見つけました\n");
    CopyName(pad.instanceName, info.tszInstanceName);
    CopyName(pad.productName, info.tszProductName);
    LogIndentUp();
    LogFormatAddWide(u"Device Instance Name : %s", pad.instanceName);
    LogFormatAddWide(u"Device Product Name  : %s", pad.productName);
    LogIndentDown();

    // A device that will not take the joystick data format is dropped.
    if (FAILED(device->SetDataFormat(&c_dfDIJoystick))) {
        device->Release();
        LogTextAddWide(u"ジョイパッドデバイスではありませんでした、又は設定に失敗しました\n");
        return DIENUM_CONTINUE;
    }
    // A failed cooperative level is only logged; the pad is still added.
    if (FAILED(device->SetCooperativeLevel(MainWindowState.mainWindow, DISCL_EXCLUSIVE | DISCL_BACKGROUND)))
        LogTextAddWide(u"ジョイパッドデバイスの協調レベルの設定に失敗しました\n");
    struct AxisSetting {
        DWORD offset;
        const char16_t* rangeFailure;
        const char16_t* zoneFailure;
    };
    const AxisSetting axes[] = {
        {DIJOFS_X, u"ジョイパッドデバイスのＸ軸関係の設定に失敗しました",
         u"ジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました"},
        {DIJOFS_Y, u"ジョイパッドデバイスのＹ軸関係の設定に失敗しました",
         u"ジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました"},
    };
    // The device reports X and Y in -1000..1000, the same range as the conversions, so its values
    // are copied as read.
    for (const AxisSetting& axis : axes) {
        DIPROPRANGE range{};
        range.diph = DIPROPHEADER{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), axis.offset, DIPH_BYOFFSET};
        range.lMin = -1000;
        range.lMax = 1000;
        if (FAILED(device->SetProperty(DIPROP_RANGE, &range.diph))) LogFormatAddWide(u"%s", axis.rangeFailure);
    }
    pad.deadZone = kJoypadDeadZone;
    for (const AxisSetting& axis : axes) {
        DIPROPDWORD zone{};
        zone.diph = DIPROPHEADER{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), axis.offset, DIPH_BYOFFSET};
        zone.dwData = kPadDeviceDeadZone;
        if (FAILED(device->SetProperty(DIPROP_DEADZONE, &zone.diph))) LogFormatAddWide(u"%s", axis.zoneFailure);
    }
    if (!s.kept.NoForceFeedback) EffectsCreate(device, pad);
    // After the effects exist, both motors are idle at full power.
    MotorsIdle(pad, 10000);

    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HRESULT notified = event ? device->SetEventNotification(event) : E_FAIL;
    // DI_POLLEDDEVICE counts as success, as for the keyboard.
    if (notified != DI_OK && notified != DI_POLLEDDEVICE) {
        LogTextAddWide(u"ジョイパッドイベントのセットアップが失敗しました\n");
        EffectsRelease(pad);
        device->Release();
        if (event) CloseHandle(event);
        PadRecordClear(pad);
        return DIENUM_CONTINUE;
    }
    // The result is not checked; a later failed read makes PadReadDirectInput acquire again.
    device->Acquire();
    pad.device = device;
    pad.event = event;
    PadStateClear(pad);
    ++s.padCount;
    LogTextAddWide(u"ジョイパッドの追加は正常に終了しました\n");
    // Enumeration stops once all 16 slots are used.
    return s.padCount < kJoypadMax ? DIENUM_CONTINUE : DIENUM_STOP;
}

// A failed read leaves the pad neutral.
void PadReadMultimedia(int index, JoypadRecord& pad)
{
    JOYINFOEX info{};
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNALL;
    if (!RuntimeApiTable.joyGetPosEx ||
        RuntimeApiTable.joyGetPosEx(static_cast<UINT>(index), &info) != JOYERR_NOERROR) {
        PadStateClear(pad);
        return;
    }
    pad.axes[kAxisX] = JoystickAxisFromPosition(info.dwXpos, pad.deadZone);
    pad.axes[kAxisY] = JoystickAxisFromPosition(info.dwYpos, pad.deadZone);
    if (pad.hasZAndR) {
        pad.axes[kAxisZ] = JoystickAxisFromPosition(info.dwZpos, pad.deadZone);
        pad.axes[kAxisRz] = JoystickAxisFromPosition(info.dwRpos, pad.deadZone);
        pad.axes[kAxisRx] = JoystickAxisFromPosition(info.dwUpos, pad.deadZone);
    } else {
        pad.axes[kAxisZ] = pad.axes[kAxisRz] = pad.axes[kAxisRx] = 0;
    }
    for (int i = 0; i < 24; ++i) pad.buttons[i] = (info.dwButtons >> i & 1) ? 0x80 : 0;
}

void PadReadXInput(JoypadRecord& pad)
{
    const InputStateRecord& s = InputState;
    XINPUT_STATE state{};
    // A disconnected controller or missing XInputGetState clears both the raw snapshot and the
    // reading.
    if (!s.XInputGetState || s.XInputGetState(static_cast<DWORD>(pad.xinputIndex), &state) != ERROR_SUCCESS) {
        pad.xinput = XInputPadState{};
        PadStateClear(pad);
        return;
    }
    const XINPUT_GAMEPAD& g = state.Gamepad;
    XInputPadState& x = pad.xinput;
    for (int bit = 0; bit < 16; ++bit) x.buttons[bit] = (g.wButtons >> bit) & 1;
    x.leftTrigger = g.bLeftTrigger;
    x.rightTrigger = g.bRightTrigger;
    x.thumbLX = g.sThumbLX, x.thumbLY = g.sThumbLY, x.thumbRX = g.sThumbRX, x.thumbRY = g.sThumbRY;

    // Cleared first, so axes and hats XInput does not set (Rz, the sliders, hats 1..3) read
    // neutral.
    PadStateClear(pad);
    pad.axes[kAxisX] = XInputAxisFromThumb(g.sThumbLX, pad.deadZone, false);
    // The Y sticks are inverted so that up is negative, matching JoypadStateBitsQuery's up bit.
    pad.axes[kAxisY] = XInputAxisFromThumb(g.sThumbLY, pad.deadZone, true);
    pad.axes[kAxisRx] = XInputAxisFromThumb(g.sThumbRX, pad.deadZone, false);
    pad.axes[kAxisRy] = XInputAxisFromThumb(g.sThumbRY, pad.deadZone, true);
    pad.axes[kAxisZ] = XInputAxisFromTriggers(g.bLeftTrigger, g.bRightTrigger, pad.deadZone);
    // Only the first 10 buttons are set, in kXInputButtonOrder's order; the D-pad goes to hat 0
    // instead.
    for (size_t i = 0; i < std::size(kXInputButtonOrder); ++i)
        pad.buttons[i] = (g.wButtons & kXInputButtonOrder[i]) ? 0x80 : 0;
    pad.hats[0] = XInputHatFromButtons(g.wButtons);
}

void PadReadDirectInput(JoypadRecord& pad, bool signalled)
{
    DIJOYSTATE state{};
    IDirectInputDevice7W* device = pad.device;
    device->Poll();
    HRESULT read = device->GetDeviceState(sizeof state, &state);
    // A failed read is retried once after re-acquiring, unless the program is quitting or
    // DirectInput is gone.
    if (FAILED(read) && !MainWindowState.quit && HasDirectInput()) {
        device->Acquire();
        device->Poll();
        read = device->GetDeviceState(sizeof state, &state);
    }
    if (SUCCEEDED(read)) {
        const LONG axes[kAxisCount] = {state.lX, state.lY, state.lZ, state.lRx, state.lRy, state.lRz};
        std::copy(std::begin(axes), std::end(axes), pad.axes);
        pad.sliders[0] = state.rglSlider[0];
        pad.sliders[1] = state.rglSlider[1];
        for (int i = 0; i < 4; ++i) {
            const DWORD pov = state.rgdwPOV[i];
            // A low word of 0xFFFF is centred, -1. Other values are already hundredths of a
            // degree.
            pad.hats[i] = (pov & 0xFFFF) == 0xFFFF ? -1 : static_cast<int32_t>(pov);
        }
        std::copy(std::begin(state.rgbButtons), std::end(state.rgbButtons), pad.buttons);
    } else {
        PadStateClear(pad);
    }
    // The event is manual-reset, so it is reset here after the read it triggered.
    if (signalled) ResetEvent(pad.event);
}

}  // namespace

// ---- Start and end ----------------------------------------------------------------------

int InitInputWin()
{
    // Returns 0 at once when already started (a real object or the marker) or when a start is
    // running. InputFrontStartUp has set started before calling, which JoypadSetupRun below
    // requires.
    InputStateRecord& s = InputState;
    if (s.directInput || InputStartGuard) return 0;
    InputStartGuard = 1;
    InputStateClear();

    bool directInput = false;
    if (!s.kept.directInputUnusable) {
        LogTextAddWide(u"DirectInput関係初期化処理\n");
        LogIndentUp();
        if (!s.kept.NoXInput) XInputLoad();
        LogTextAddWide(u"DirectInput7 の取得中... ");
        directInput = DirectInputCreate(CLSID_DirectInput, IID_IDirectInput7W, 0x700, true) == 0;
        if (!directInput) {
            LogTextAddWide(u"DirectInput8 の取得を試みます...");
            directInput = DirectInputCreate(CLSID_DirectInput8, IID_IDirectInput8W, 0x800, false) == 0;
        }
        // directInputUnusable is a kept setting, so every later start goes straight to the
        // multimedia joysticks.
        if (!directInput) {
            LogTextAddWide(u"DirectInput を使用しません。\n");
            LogIndentDown();
            s.directInput = nullptr;
            s.kept.directInputUnusable = 1;
        }
    }

    if (directInput) {
        LogIndentDown();
        WindowHooks.PumpMessages();
        JoypadSetupRun();
        MouseDeviceCreate();
        // Only a keyboard failure fails the start. The guard is cleared so the retry made by the
        // next query can run.
        if (!s.kept.NoKeyboardDevice && KeyboardDeviceCreate() == -1) {
            InputStartGuard = 0;
            return -1;
        }
        LogIndentDown();
        LogTextAddWide(u"DirectInput 関連の初期化は正常に終了しました\n");
    } else {
        MultimediaJoysticksSetUp();
    }

    // The default key table is set in both modes, after the devices.
    KeyTableDefaults();
    InputStartGuard = 0;
    return 0;
}

int TerminateInputWin()
{
    InputStateRecord& s = InputState;
    // Multimedia mode has no devices to release: the marker is cleared and XInput unloaded.
    if (s.directInput == kDirectInputMarker) {
        LogTextAddWide(u"入力関連の終了処理... 完了\n");
        s.directInput = nullptr;
        XInputUnload();
        return 0;
    }
    if (!s.directInput) return 0;
    LogTextAddWide(u"DirectInput 関連の終了処理... 完了\n");
    // Pads, keyboard and mouse are released before the DirectInput object that created them.
    ReleaseJoypadsWin();
    if (IDirectInputDevice7W* keyboard = s.keyboardDevice) {
        keyboard->SetEventNotification(nullptr);
        keyboard->Unacquire();
        keyboard->Release();
        s.keyboardDevice = nullptr;
    }
    if (s.keyboardEvent) CloseHandle(s.keyboardEvent);
    s.keyboardEvent = nullptr;
    if (IDirectInputDevice7W* mouse = s.mouseDevice) {
        mouse->Unacquire();
        mouse->Release();
        s.mouseDevice = nullptr;
    }
    DirectInputRelease();
    s.directInput = nullptr;
    XInputUnload();
    return 0;
}

// ---- Joypads ---------------------------------------------------------------------------------

int SetupJoypadsWin()
{
    InputStateRecord& s = InputState;
    // Needs a real DirectInput object; in multimedia mode it returns -1 and the pads stay as
    // counted at the start.
    if (!HasDirectInput()) return -1;
    // Releases the current pads first, so a new enumeration starts from empty slots.
    ReleaseJoypadsWin();
    LogTextAddWide(u"ジョイパッドの初期化... \n");
    s.padCount = 0;
    if (s.XInputGetState) {
        // Connected XInput slots 0..3 take the lowest pad numbers, before the DirectInput
        // enumeration, which relies on them for its duplicate check.
        for (DWORD index = 0; index < XUSER_MAX_COUNT; ++index) {
            XINPUT_STATE state{};
            if (s.XInputGetState(index, &state) != ERROR_SUCCESS) continue;
            LogFormatAddWide(u"ジョイパッドナンバー %d は Xbox360 Controller です", s.padCount);
            JoypadRecord& pad = s.pads[s.padCount++];
            PadRecordClear(pad);
            pad.xinputIndex = static_cast<int32_t>(index);
            pad.deadZone = kJoypadDeadZone;
            MotorsIdle(pad, 0);
            CopyName(pad.instanceName, kXInputPadName);
            CopyName(pad.productName, kXInputPadName);
        }
    }
    // The device class passed to the enumeration depends on the DirectInput version.
    if (s.directInput8) DirectInput8()->EnumDevices(DI8DEVCLASS_GAMECTRL, OnJoypadFound, nullptr, DIEDFL_ATTACHEDONLY);
    else DirectInput7()->EnumDevices(DIDEVTYPE_JOYSTICK, OnJoypadFound, nullptr, DIEDFL_ATTACHEDONLY);
    return 0;
}

int ReleaseJoypadsWin()
{
    InputStateRecord& s = InputState;
    // Without a real DirectInput object nothing is released, and -1 is returned.
    if (!HasDirectInput()) return -1;
    for (int i = 0; i < s.padCount; ++i) {
        JoypadRecord& pad = s.pads[i];
        if (pad.xinputIndex >= 0 && s.XInputSetState && (pad.motors[0].appliedPower || pad.motors[1].appliedPower)) {
            // A controller is not left vibrating once nothing drives it.
            XINPUT_VIBRATION still{0, 0};
            s.XInputSetState(static_cast<DWORD>(pad.xinputIndex), &still);
        }
        // Only DirectInput pads own a device, effects and an event.
        if (!pad.device) continue;
        pad.device->Unacquire();
        pad.device->SetEventNotification(nullptr);
        EffectsRelease(pad);
        pad.device->Release();
        if (pad.event) CloseHandle(pad.event);
    }
    // All 16 records are reset, not just the counted ones.
    for (JoypadRecord& pad : s.pads) PadRecordClear(pad);
    s.padCount = 0;
    return 0;
}

int UpdateJoypadWin(int index)
{
    InputStateRecord& s = InputState;
    // -1 for an index outside the counted pads.
    if (index < 0 || index >= s.padCount) return -1;
    JoypadRecord& pad = s.pads[index];
    const uint32_t now = GetMillisecondClock();
    if (s.directInput == kDirectInputMarker) {
        // Multimedia and XInput pads are read at most once per clock value.
        if (now == pad.lastPoll) return 0;
        pad.lastPoll = now;
        PadReadMultimedia(index, pad);
    } else if (pad.xinputIndex >= 0) {
        if (now == pad.lastPoll) return 0;
        pad.lastPoll = now;
        PadReadXInput(pad);
    } else if (pad.device) {
        // A DirectInput pad is also read within the same millisecond when its event is signalled.
        const bool signalled = pad.event && WaitForSingleObject(pad.event, 0) == WAIT_OBJECT_0;
        if (!signalled && now == pad.lastPoll) return 0;
        pad.lastPoll = now;
        PadReadDirectInput(pad, signalled);
    }
    return 0;
}

// ---- Keyboard and mouse -----------------------------------------------------------------------

int UpdateKeyboardWin(int pump)
{
    InputStateRecord& s = InputState;
    // The keyboard is taken from the system key state when DirectInput is unusable, the keyboard
    // device is disabled or missing, or the system is newer than kWindowsXpCode without
    // DirectInputMouseAlways. DirectInputMouseActiveWin uses the same version test.
    const bool systemKeyState = s.kept.directInputUnusable || s.kept.NoKeyboardDevice || !s.keyboardDevice ||
                                (!s.kept.DirectInputMouseAlways && MainWindowState.osVersion > kWindowsXpCode);
    // When pumping returns nonzero, nothing is read and 0 is returned.
    if (pump && WindowHooks.PumpMessages() != 0) return 0;
    const uint32_t now = GetMillisecondClock();
    if (systemKeyState) {
        // GetKeyboardState reads the calling thread's key state, so only the main thread reads, at
        // most once per clock value.
        if (GetCurrentThreadId() != MainWindowState.mainThreadId || now == s.lastKeyboardPoll) return 0;
        s.lastKeyboardPoll = now;
        BYTE virtualKeys[256];
        // A failed call reads as all keys up.
        if (!GetKeyboardState(virtualKeys)) std::memset(virtualKeys, 0, sizeof virtualKeys);
        std::memset(s.keys, 0, sizeof s.keys);
        for (const KeyMapRow& row : kKeyMap) s.keys[row.scanCode] = virtualKeys[row.virtualKey] & 0x80;
        KeyHoldsApply(s.keys);
        // The mouse buttons come from the same read, and GetMouseButtonsWin uses them while
        // mouseFromKeyState is set.
        s.mouseBytes[0] = (virtualKeys[VK_LBUTTON] & 0x80) ? 1 : 0;
        s.mouseBytes[1] = (virtualKeys[VK_RBUTTON] & 0x80) ? 1 : 0;
        s.mouseBytes[2] = (virtualKeys[VK_MBUTTON] & 0x80) ? 1 : 0;
        s.mouseFromKeyState = 1;
        // 1 means a new reading was taken; 0 means the last reading stands.
        return 1;
    }
    // The device is read when its event is signalled or the clock has moved.
    const bool signalled = s.keyboardEvent && WaitForSingleObject(s.keyboardEvent, 0) == WAIT_OBJECT_0;
    if (!signalled && now == s.lastKeyboardPoll) return 0;
    IDirectInputDevice7W* keyboard = s.keyboardDevice;
    if (FAILED(keyboard->GetDeviceState(sizeof s.keys, s.keys))) {
        keyboard->Acquire();
        // After two failed reads the poll time is left unchanged, so the next call tries again.
        if (FAILED(keyboard->GetDeviceState(sizeof s.keys, s.keys))) return 0;
    }
    s.lastKeyboardPoll = now;
    if (signalled) ResetEvent(s.keyboardEvent);
    // Entry 0x36 is replaced by GetKeyState(VK_RSHIFT) on every device read.
    s.keys[0x36] = (GetKeyState(VK_RSHIFT) & 0x8000) ? 0x80 : 0;
    KeyHoldsApply(s.keys);
    s.mouseFromKeyState = 0;
    return 1;
}

// The DirectInput mouse is used only with a real DirectInput object and a created mouse device. On
// systems past kWindowsXpCode it also needs DirectInputMouseAlways.
int DirectInputMouseActiveWin()
{
    const InputStateRecord& s = InputState;
    return !s.kept.directInputUnusable && HasDirectInput() && s.mouseDevice &&
           (s.kept.DirectInputMouseAlways || MainWindowState.osVersion <= kWindowsXpCode);
}

int GetMouseButtonsWin()
{
    InputStateRecord& s = InputState;
    int bits = 0;
    // A DirectInput mouse reports up to 8 buttons as bits 0..7. Each read adds its wheel movement
    // to wheelAccumulator, which TakeMouseWheel consumes.
    if (DirectInputMouseActiveWin()) {
        DIMOUSESTATE2 state{};
        IDirectInputDevice7W* mouse = s.mouseDevice;
        if (FAILED(mouse->GetDeviceState(sizeof state, &state))) {
            mouse->Acquire();
            // A second failed read returns 0, no buttons.
            if (FAILED(mouse->GetDeviceState(sizeof state, &state))) return 0;
        }
        s.wheelAccumulator += state.lZ;
        for (int i = 0; i < 8; ++i)
            if (state.rgbButtons[i] & 0x80) bits |= 1 << i;
        return bits;
    }
    // Otherwise the keyboard is refreshed under the shared guard, and when that read came from the
    // system key state its three mouse bytes are used.
    if (!InputRefreshGuard) {
        InputRefreshGuard = 1;
        UpdateKeyboardWin(1);
        InputRefreshGuard = 0;
    }
    if (s.mouseFromKeyState) {
        for (int i = 0; i < 3; ++i)
            if (s.mouseBytes[i]) bits |= 1 << i;
        return bits;
    }
    // Zero-initialised, so a failed GetKeyboardState reads as no buttons.
    BYTE virtualKeys[256] = {};
    GetKeyboardState(virtualKeys);
    if (virtualKeys[VK_LBUTTON] & 0x80) bits |= 1;
    if (virtualKeys[VK_RBUTTON] & 0x80) bits |= 2;
    if (virtualKeys[VK_MBUTTON] & 0x80) bits |= 4;
    return bits;
}

int TakeMouseWheel(int consume)
{
    // The read adds any new wheel movement first. Only the DirectInput mouse path moves the
    // accumulator.
    GetMouseButtonsWin();
    InputStateRecord& s = InputState;
    // Whole notches, truncated toward zero. 250 gives 2 notches and, when consumed, leaves 10.
    // -250 gives -2 and leaves -10.
    const int notches = s.wheelAccumulator / WHEEL_DELTA;
    if (consume) s.wheelAccumulator %= WHEEL_DELTA;
    return notches;
}

// ---- Vibration and activation ------------------------------------------------------------------

int JoypadVibrationSupportedWin(const JoypadRecord* pad, int motor)
{
    if (!pad || motor < 0 || motor > 1) return 0;
    // XInput pads drive both motors. DirectInput pads drive only a motor whose effect was created.
    if (pad->xinputIndex >= 0) return 1;
    return pad->device && pad->motors[motor].effect ? 1 : 0;
}

int UpdateVibrationWin()
{
    InputStateRecord& s = InputState;
    if (!HasDirectInput()) return 0;
    // While the window is inactive, every motor is silenced; the wanted state is sent again once
    // it is active.
    const bool active = MainWindowState.active != 0;
    for (int i = 0; i < s.padCount; ++i) {
        JoypadRecord& pad = s.pads[i];
        if (pad.xinputIndex >= 0) {
            int wanted[2];
            for (int m = 0; m < 2; ++m) wanted[m] = active && pad.motors[m].running ? pad.motors[m].power : 0;
            // XInput is called only on a change. When inactive with nothing applied, or active
            // with the applied powers already as wanted, the pad is skipped.
            if (!active && !pad.motors[0].appliedPower && !pad.motors[1].appliedPower) continue;
            if (active && wanted[0] == pad.motors[0].appliedPower && wanted[1] == pad.motors[1].appliedPower) continue;
            for (int m = 0; m < 2; ++m) {
                pad.motors[m].appliedPower = wanted[m];
                pad.motors[m].appliedRunning = active ? pad.motors[m].running : 0;
            }
            // 0..10000 is scaled to XInput's 0..65535: 5000 gives 32767. Motor 0 goes to the first
            // (left) motor field.
            XINPUT_VIBRATION vibration{static_cast<WORD>(wanted[0] * 65535 / 10000),
                                       static_cast<WORD>(wanted[1] * 65535 / 10000)};
            if (s.XInputSetState) s.XInputSetState(static_cast<DWORD>(pad.xinputIndex), &vibration);
            continue;
        }
        for (int m = 0; m < 2; ++m) {
            JoypadMotor& motor = pad.motors[m];
            if (!motor.effect) continue;
            // Whether the effect is playing now, judged from what was last applied.
            const bool ran = motor.appliedRunning && motor.appliedPower > 0;
            if (!active) {
                // Stopped and zeroed once; later inactive passes find nothing applied.
                if (motor.appliedRunning || motor.appliedPower) {
                    motor.effect->Stop();
                    EffectMagnitudeSet(motor, m, 0);
                }
                motor.appliedRunning = 0;
                motor.appliedPower = 0;
                continue;
            }
            const int wanted = motor.running ? motor.power : 0;
            if (wanted == motor.appliedPower && motor.running == motor.appliedRunning) continue;
            if (wanted == 0) {
                if (ran) motor.effect->Stop();
                EffectMagnitudeSet(motor, m, 0);
            } else {
                EffectMagnitudeSet(motor, m, wanted);
                // Started only when not already playing; a playing effect just takes the new
                // magnitude.
                if (!ran) motor.effect->Start(INFINITE, 0);
            }
            motor.appliedPower = wanted;
            motor.appliedRunning = motor.running;
        }
    }
    return 0;
}

int ReacquireInputDevices()
{
    InputStateRecord& s = InputState;
    if (!HasDirectInput()) return 0;
    // Pads are exclusive while the window is active and non-exclusive otherwise. The level is
    // changed between Unacquire and Acquire, since DirectInput accepts a new cooperative level
    // only while the device is unacquired.
    const DWORD level = (MainWindowState.active ? DISCL_EXCLUSIVE : DISCL_NONEXCLUSIVE) | DISCL_BACKGROUND;
    for (int i = 0; i < s.padCount; ++i) {
        IDirectInputDevice7W* device = s.pads[i].device;
        if (!device) continue;
        device->Unacquire();
        device->SetCooperativeLevel(MainWindowState.mainWindow, level);
        device->Acquire();
    }
    // The keyboard keeps its level and is only reacquired; the mouse is not touched.
    if (s.keyboardDevice) {
        s.keyboardDevice->Unacquire();
        s.keyboardDevice->Acquire();
    }
    return 0;
}

}  // namespace KyLib
