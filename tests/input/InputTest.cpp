// Input devices: the keyboard by scan code, the pad-1 keys, joypads over
// XInput, DirectInput and the multimedia joystick, axis conversions,
// vibration timers, the wheel, touch and the mouse buttons.
#include <gtest/gtest.h>

#include <cstdlib>
#include "InputTestSupport.h"
#include "LogTestSupport.h"
#include "base/KySystemDll.h"
#include "input/KyInput.h"
#include "win/dinput.h"
#include "win/user.h"
#include "win/xinput.h"
#include "window/KyWindow.h"

namespace {

using KyLib::InputState;
using KyLib::JoypadStateBitsQuery;
using KyLib::KeyStateQuery;

using InputTest = KyTest::InputFixture;

// Codes 0x1000 | n read the keyboard keys of pad n, with 0x1000 alone acting as pad 1; a plain n
// reads the nth pad device.
TEST_F(InputTest, PadOneKeysWithoutPads)
{
    Key('Z', true);
    EXPECT_EQ(JoypadStateBitsQuery(0x1001), 0) << "the query that starts input reads nothing";
    EXPECT_EQ(InputState.started, 1);
    EXPECT_EQ(InputState.padCount, 0);
    BYTE keys[256];
    GetKeyboardState(keys);  // a read sees the press: its release ends it
    Key('Z', false);

    struct Case {
        int virtualKey;
        int bits;
    };
    // Arrows and numpad 2, 4, 6 and 8 give down 0x1, left 0x2, right 0x4 and up 0x8; Z, X, C, A,
    // S, D, Q and W take 0x10 to 0x800, Escape 0x1000, Space 0x2000, and other keys give nothing.
    const Case cases[] = {
        {'Z', 0x10},
        {VK_LEFT, 0x2},
        {VK_NUMPAD0 + 4, 0x2},
        {VK_DOWN, 0x1},
        {VK_NUMPAD0 + 2, 0x1},
        {VK_RIGHT, 0x4},
        {VK_NUMPAD0 + 6, 0x4},
        {VK_UP, 0x8},
        {VK_NUMPAD0 + 8, 0x8},
        {'X', 0x20},
        {'C', 0x40},
        {'A', 0x80},
        {'S', 0x100},
        {'D', 0x200},
        {'Q', 0x400},
        {'W', 0x800},
        {VK_ESCAPE, 0x1000},
        {VK_SPACE, 0x2000},
        {'E', 0},
        {VK_RETURN, 0},
    };
    for (const Case& c : cases) {
        Key(c.virtualKey, true);
        EXPECT_EQ(JoypadStateBitsQuery(0x1001), c.bits) << c.virtualKey;
        EXPECT_EQ(JoypadStateBitsQuery(0x1000), c.bits) << "pad number 0 reads the keys of pad 1";
        EXPECT_EQ(JoypadStateBitsQuery(1), 0) << "no pad, no bits";
        EXPECT_EQ(JoypadStateBitsQuery(0x1002), 0) << "pad 2 has no keys";
        EXPECT_EQ(JoypadStateBitsQuery(0x1000 | 17), 0) << "no pad 17: no key table is read";
        Key(c.virtualKey, false);
    }
    // Held keys combine: Z and Left give 0x10 | 0x2.
    Key('Z', true);
    Key(VK_LEFT, true);
    EXPECT_EQ(JoypadStateBitsQuery(0x1001), 0x12);
}

// A key pressed and released before any read saw it down (in a long frame,
// in a device restart as a full-screen window comes back) is not lost: the
// next four reads of the keyboard state see it down.
TEST_F(InputTest, APressNoReadSawReadsAsDownForTheNextReads)
{
    BYTE keys[256];
    Key('Q', true);
    Key('Q', false);
    for (int read = 0; read < 4; ++read) {
        ASSERT_TRUE(GetKeyboardState(keys));
        EXPECT_EQ(keys['Q'] & 0x80, 0x80) << read;
    }
    // The fifth read sees the key up again.
    GetKeyboardState(keys);
    EXPECT_EQ(keys['Q'] & 0x80, 0);
    // This press is read while it is down, so its release ends it at once.
    Key('Q', true);
    GetKeyboardState(keys);
    Key('Q', false);
    GetKeyboardState(keys);
    EXPECT_EQ(keys['Q'] & 0x80, 0) << "a press a read saw ends with its release";
}

// No press is lost to the program's queries: a tap that a read saw but no
// query answered reads as down until a query answers it, at most until the
// program's next frame has ended; a press a query answered ends with its
// release. Reads here are the pump's own (they answer nothing).
TEST_F(InputTest, ATapNoQueryAnsweredReachesTheNextQuery)
{
    using KyLib::InputFrameBegin;
    using KyLib::InputStatesRefresh;
    EXPECT_EQ(KeyStateQuery(1), 0) << "the query that starts input reads nothing";

    // Press and release each reach a refresh, which answers no query, so the first query still
    // gets the tap.
    Key(VK_ESCAPE, true);
    InputStatesRefresh(0);
    Key(VK_ESCAPE, false);
    InputStatesRefresh(0);
    EXPECT_EQ(KeyStateQuery(1), 1) << "seen by a read only: the query gets it";
    // Queries within one millisecond reuse the last read, so the clock moves on before each new
    // read.
    clock_.Advance(1);
    EXPECT_EQ(KeyStateQuery(1), 0) << "answered once: up at the next read";

    // Held through the next frame, not beyond.
    for (int frames = 0; frames < 3; ++frames) {
        // With 0 or 1 frames begun between the tap and the query the tap is kept, after 2 it is
        // gone; the two further frame begins clear any held tap before the next round.
        Key(VK_SPACE, true);
        InputStatesRefresh(0);
        Key(VK_SPACE, false);
        for (int f = 0; f < frames; ++f) InputFrameBegin();
        InputStatesRefresh(0);
        EXPECT_EQ(KeyStateQuery(57), frames < 2 ? 1 : 0) << frames << " frames later";
        InputFrameBegin();
        InputFrameBegin();
        clock_.Advance(1);
    }

    // A press a query answered ends with its release: no key is late.
    Key('X', true);
    EXPECT_EQ(KeyStateQuery(0x2D), 1);
    Key('X', false);
    EXPECT_EQ(KeyStateQuery(0x2D), 0);

    // As a full-screen window comes back: press and release are taken before
    // the device restart, whose reads (four and more) and input restart come
    // before the game's query in its next frame.
    Key(VK_ESCAPE, true);
    Key(VK_ESCAPE, false);
    // Three reads, a shutdown and startup, three more reads and a frame begin all come between the
    // tap and the query.
    for (int read = 0; read < 3; ++read) {
        InputStatesRefresh(0);
        clock_.Advance(1);
    }
    ASSERT_EQ(KyLib::InputFrontShutDown(), 0);
    ASSERT_EQ(KyLib::InputFrontStartUp(), 0);
    for (int read = 0; read < 3; ++read) {
        InputStatesRefresh(0);
        clock_.Advance(1);
    }
    InputFrameBegin();
    InputStatesRefresh(0);
    clock_.Advance(1);
    EXPECT_EQ(KeyStateQuery(1), 1) << "the tap outlives the restart";
}

TEST_F(InputTest, KeysByScanCodeAreReadOncePerMillisecond)
{
    EXPECT_EQ(KeyStateQuery(1), 0);
    ASSERT_EQ(InputState.started, 1);
    Key(VK_RETURN, true);
    EXPECT_EQ(KeyStateQuery(0x1C), 1);
    EXPECT_EQ(KeyStateQuery(0x9C), 1) << "Enter also sets the keypad's Enter";
    Key(VK_RETURN, false);
    // Codes outside 0..255 read 0.
    for (int code : {-1, 256, 1000}) EXPECT_EQ(KeyStateQuery(code), 0) << code;

    Key(VK_SPACE, true);
    EXPECT_EQ(KeyStateQuery(57), 1);
    // Releasing the key straight through the platform without a clock step leaves the cached press
    // in place.
    KyPlatform::KeyboardKeySet(VK_SPACE, false);
    EXPECT_EQ(KeyStateQuery(57), 1) << "the same millisecond: not read again";
    clock_.Advance(1);
    EXPECT_EQ(KeyStateQuery(57), 0);

    // Right and left Shift answer their own scan codes, 0x36 and 0x2A.
    Key(VK_RSHIFT, true);
    EXPECT_EQ(KeyStateQuery(0x36), 1);
    EXPECT_EQ(KeyStateQuery(0x2A), 0);
    Key(VK_LSHIFT, true);
    EXPECT_EQ(KeyStateQuery(0x2A), 1);
}

TEST_F(InputTest, ControllerAndJoystickPads)
{
    const uint32_t controller = fake_.AddController(u"Pad");
    const uint32_t stick = fake_.AddJoystick(u"Stick", 2, 1, 32);
    ASSERT_EQ(KyLib::InputFrontStartUp(), 0);
    ASSERT_EQ(InputState.padCount, 2) << "the controller is read through XInput only";
    EXPECT_EQ(InputState.pads[0].xinputIndex, 0);
    EXPECT_EQ(InputState.pads[1].xinputIndex, -1);
    // The startup log records the controller as pad 0, the stick's instance name, and the end of
    // both pad and DirectInput initialisation.
    const std::u16string log = KyTest::LogFileText();
    EXPECT_NE(log.find(u"ジョイパッドナンバー 0 は Xbox360 Controller です\r\n"), std::u16string::npos);
    EXPECT_NE(log.find(u"Device Instance Name : Stick\r\n"), std::u16string::npos);
    EXPECT_NE(log.find(u"ジョイパッドの初期化は正常に終了しました\r\n"), std::u16string::npos);
    EXPECT_NE(log.find(u"DirectInput 関連の初期化は正常に終了しました\r\n"), std::u16string::npos);

    KyPlatform::GameDevice& pad = fake_.Device(controller);
    // Full left and up with A and B give left 0x2, up 0x8, A 0x10 and B 0x20.
    pad.leftX = -32768;
    pad.leftY = 32767;  // up
    pad.controllerButtons = XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_B;
    clock_.Advance(1);
    EXPECT_EQ(JoypadStateBitsQuery(1), 0x2 | 0x8 | 0x10 | 0x20);
    // The keyboard's X gives 0x20 as well, so pad and key bits merge for code 0x1001.
    Key('X', true);
    EXPECT_EQ(JoypadStateBitsQuery(0x1001), 0x2 | 0x8 | 0x10 | 0x20);
    pad.leftX = pad.leftY = 0;
    pad.controllerButtons = 0;
    Key('X', false);
    EXPECT_EQ(JoypadStateBitsQuery(0x1001), 0) << "a centred stick and no keys";

    // Buttons 24 to 31 never appear.
    KyPlatform::GameDevice& joystick = fake_.Device(stick);
    // Buttons 0 to 23 map to bits 4 to 27 (0x10 << n); with all 32 set only 0x0FFFFFF0 appears,
    // plus 0x1 for down.
    joystick.buttons = 0xFFFFFFFFu;
    joystick.axes[1] = 32767;  // down
    clock_.Advance(1);
    EXPECT_EQ(static_cast<uint32_t>(JoypadStateBitsQuery(2)), 0x0FFFFFF0u | 0x1u);

    // Any non-zero axis value counts: -1 is left.
    KyLib::JoypadRecord& record = InputState.pads[1];
    // With lastPoll at the current millisecond the query takes the record as set here instead of
    // reading the device again.
    record.lastPoll = clock_.Now();  // read this millisecond already
    record.axes[KyLib::kAxisX] = -1;
    record.axes[KyLib::kAxisY] = 0;
    std::fill(std::begin(record.buttons), std::end(record.buttons), 0);
    EXPECT_EQ(JoypadStateBitsQuery(2), 0x2);
    EXPECT_EQ(JoypadStateBitsQuery(3), 0) << "no third pad";
    EXPECT_EQ(JoypadStateBitsQuery(0x1003), 0);

    // A detached pad reads as neutral.
    fake_.Remove(controller);
    clock_.Advance(1);
    EXPECT_EQ(JoypadStateBitsQuery(1), 0);
}

TEST_F(InputTest, MultimediaJoysticksWithoutDirectInput)
{
    // The environment makes dinput8 appear missing, so the pad comes through the multimedia
    // joystick and DirectInput holds only a marker.
    setenv("KY_PLATFORM_MISSING", "dinput8", 1);
    const uint32_t stick = fake_.AddJoystick(u"Old Stick", 4, 0, 24);
    ASSERT_EQ(KyLib::InputFrontStartUp(), 0);
    EXPECT_EQ(InputState.directInput, KyLib::kDirectInputMarker);
    EXPECT_EQ(InputState.kept.directInputUnusable, 1);
    EXPECT_EQ(InputState.padCount, 1);
    EXPECT_EQ(InputState.pads[0].hasZAndR, 1);
    // The log records the failed version 7 request with its error code, that DirectInput goes
    // unused, and the pad count.
    const std::u16string log = KyTest::LogFileText();
    EXPECT_NE(log.find(u"DirectInput7 の取得中... 取得に失敗。\r\n"), std::u16string::npos);
    EXPECT_NE(log.find(u"エラーコード 0x80040154\r\n"), std::u16string::npos);
    EXPECT_NE(log.find(u"DirectInput を使用しません。\r\n"), std::u16string::npos);
    EXPECT_NE(log.find(u"パッドの数は 1 個です\r\n"), std::u16string::npos);
    EXPECT_NE(log.find(u"入力関連の初期化をしました\r\n"), std::u16string::npos);

    KyPlatform::GameDevice& d = fake_.Device(stick);
    // Full right and up give 0x4 and 0x8, with axes scaled to ±1000; buttons 0, 1 and 23 give 0x30
    // and bit 27.
    d.axes[0] = 32767;   // right
    d.axes[1] = -32768;  // up
    d.buttons = 0x3u | 1u << 23;
    clock_.Advance(1);
    EXPECT_EQ(JoypadStateBitsQuery(1), 0x4 | 0x8 | 0x30 | 1 << 27);
    EXPECT_EQ(InputState.pads[0].axes[KyLib::kAxisX], 1000);
    EXPECT_EQ(InputState.pads[0].axes[KyLib::kAxisY], -1000);

    // Shutting down logs completion and clears the DirectInput pointer.
    ASSERT_EQ(KyLib::InputFrontShutDown(), 0);
    EXPECT_NE(KyTest::LogFileText().find(u"入力関連の終了処理... 完了\r\n"), std::u16string::npos);
    EXPECT_EQ(InputState.directInput, nullptr);
}

// A version 7 object over the layer's version 8 one, so that the version 7
// path runs; the class answers only while a test enables it.
bool gVersion7Enabled = false;

// Presents the layer's version 8 interface as version 7: it answers only IID_IDirectInput7W,
// enumerates only joysticks (as the game-controller class), creates devices only for
// IDirectInputDevice7W by handing back the version 8 device, and Initialize with version 0x700
// builds the inner object.
class DirectInput7OverEight final : public IDirectInput7W {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        *object = iid == IID_IDirectInput7W ? this : nullptr;
        // A successful query adds a reference that the caller must release.
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override
    {
        // The object starts with one reference; the last Release also releases the inner version 8
        // object before deleting itself.
        const ULONG left = --references_;
        if (left == 0) {
            if (inner_) inner_->Release();
            delete this;
        }
        return left;
    }
    HRESULT EnumDevices(DWORD type, LPDIENUMDEVICESCALLBACKW callback, void* reference, DWORD flags) override
    {
        return type == DIDEVTYPE_JOYSTICK ? inner_->EnumDevices(DI8DEVCLASS_GAMECTRL, callback, reference, flags)
                                          : E_INVALIDARG;
    }
    HRESULT Initialize(HINSTANCE instance, DWORD version) override
    {
        if (version != 0x700) return E_INVALIDARG;
        void* object = nullptr;
        const HRESULT result = DirectInput8Create(instance, 0x800, IID_IDirectInput8W, &object, nullptr);
        inner_ = static_cast<IDirectInput8W*>(object);
        return result;
    }
    HRESULT CreateDeviceEx(REFGUID guid, REFIID iid, void** device, IUnknown* outer) override
    {
        if (iid != IID_IDirectInputDevice7W) return E_NOINTERFACE;
        IDirectInputDevice8W* created = nullptr;
        const HRESULT result = inner_->CreateDevice(guid, &created, outer);
        *device = static_cast<IDirectInputDevice7W*>(created);
        return result;
    }

private:
    // The private destructor leaves Release as the only way to delete an instance.
    ~DirectInput7OverEight() = default;
    ULONG references_ = 1;
    IDirectInput8W* inner_ = nullptr;
};

// When disabled it reports the class unregistered, so other tests take the version 8 path;
// otherwise the query adds a reference and the Release drops the creator's, leaving the caller the
// only owner, or deleting the object if the query failed.
HRESULT Version7Factory(REFIID iid, void** object)
{
    if (!gVersion7Enabled) return REGDB_E_CLASSNOTREG;
    auto* created = new DirectInput7OverEight();
    const HRESULT result = created->QueryInterface(iid, object);
    created->Release();
    return result;
}

TEST_F(InputTest, DirectInputVersion7IsTriedFirst)
{
    KyPlatform::RegisterComClass(CLSID_DirectInput, Version7Factory);
    // The factory answers only during this startup; later creations see the class unregistered.
    gVersion7Enabled = true;
    const uint32_t stick = fake_.AddJoystick(u"Seven", 2, 0, 4);
    ASSERT_EQ(KyLib::InputFrontStartUp(), 0);
    gVersion7Enabled = false;
    EXPECT_EQ(InputState.directInput8, 0);
    EXPECT_NE(KyTest::LogFileText().find(u"DirectInput7 の取得中... 成功"), std::u16string::npos);
    EXPECT_EQ(KyTest::LogFileText().find(u"DirectInput8"), std::u16string::npos);
    ASSERT_EQ(InputState.padCount, 1);
    ASSERT_NE(InputState.keyboardDevice, nullptr);
    // Button 1 gives bit 5, 0x20.
    fake_.Device(stick).buttons = 0x2;
    clock_.Advance(1);
    EXPECT_EQ(JoypadStateBitsQuery(1), 0x20);
}

TEST(InputAxes, JoystickPositions)
{
    struct Case {
        uint32_t position;
        int deadZone;
        int axis;
    };
    // Dead zone 22937: d = 11468, e = 21300.
    const Case cases[] = {
        {0, 22937, -1000},          {0x7FFF, 22937, 0},
        {0xFFFF, 22937, 1000},      {21299, 22937, 0},
        {21300, 22937, 0},          {10650, 22937, -500},
        {1, 22937, -999},           {0x8000 + 11468, 22937, 0},
        {0x8000 + 11469, 22937, 0}, {0x8000 + 11468 + 10650, 22937, 500},
        {0xFFFE, 22937, 999},       {0x4000, 0, -500},
        {0xC000, 0, 500},           {0x8000, 0, 0},
    };
    // Below the centre the values fit (p − 21300) × 1000 / 21300, so 10650 gives −500 and 1 gives
    // −999.95, truncated to −999; above it, (p − 0x8000 − 11468) × 1000 / 21299, so 0xFFFE gives
    // 999; with dead zone 0, 0x4000 gives −500.
    for (const Case& c : cases)
        EXPECT_EQ(KyLib::JoystickAxisFromPosition(c.position, c.deadZone), c.axis) << c.position << " " << c.deadZone;
}

TEST(InputAxes, ControllerSticksAndTriggers)
{
    struct Case {
        int value;
        bool inverted;
        int axis;
    };
    // Dead zone 22937: e = 11468, span 21299.
    const Case sticks[] = {
        {-32768, false, -1000}, {32767, false, 1000}, {-32768, true, 1000},   {32767, true, -1000},
        {11468, false, 0},      {-11468, false, 0},   {11469, false, 0},      {21118, false, 453},
        {-21118, false, -453},  {21118, true, -453},  {-32767, false, -1000}, {0, true, 0},
    };
    // Beyond ±11468 the values fit (v − 11468) × 1000 / 21299: 21118 gives 9650000 / 21299 = 453,
    // inversion negates it, and 11469 still truncates to 0.
    for (const Case& c : sticks)
        EXPECT_EQ(KyLib::XInputAxisFromThumb(c.value, 22937, c.inverted), c.axis) << c.value << " " << c.inverted;

    // t = 89: beyond it (L - t) x 1000 / 166, the right trigger subtracting.
    struct Triggers {
        int left, right, z;
    };
    const Triggers triggers[] = {{0, 0, 0},       {89, 0, 0},    {90, 0, 6},    {255, 0, 1000},
                                 {0, 255, -1000}, {255, 255, 0}, {172, 0, 500}, {200, 120, 668 - 186}};
    // 90 gives 1000 / 166 = 6; 200 and 120 give 111000 / 166 = 668 less 31000 / 166 = 186.
    for (const Triggers& t : triggers) EXPECT_EQ(KyLib::XInputAxisFromTriggers(t.left, t.right, 22937), t.z);

    struct Hat {
        uint16_t buttons;
        int angle;
    };
    const Hat hats[] = {{0, -1},
                        {XINPUT_GAMEPAD_DPAD_UP, 0},
                        {XINPUT_GAMEPAD_DPAD_UP | XINPUT_GAMEPAD_DPAD_RIGHT, 4500},
                        {XINPUT_GAMEPAD_DPAD_RIGHT, 9000},
                        {XINPUT_GAMEPAD_DPAD_DOWN | XINPUT_GAMEPAD_DPAD_RIGHT, 13500},
                        {XINPUT_GAMEPAD_DPAD_DOWN, 18000},
                        {XINPUT_GAMEPAD_DPAD_DOWN | XINPUT_GAMEPAD_DPAD_LEFT, 22500},
                        {XINPUT_GAMEPAD_DPAD_LEFT, 27000},
                        {XINPUT_GAMEPAD_DPAD_UP | XINPUT_GAMEPAD_DPAD_LEFT, 31500},
                        {XINPUT_GAMEPAD_A, -1}};
    // Angles are in hundredths of a degree clockwise from up, −1 when no direction is pressed;
    // other buttons are ignored.
    for (const Hat& h : hats) EXPECT_EQ(KyLib::XInputHatFromButtons(h.buttons), h.angle) << h.buttons;
}

// Power 5000 of 10000 drives motor 0 at 32767 of 65535.
TEST_F(InputTest, VibrationStopsOnTheFirstTickAtItsLimit)
{
    const uint32_t controller = fake_.AddController(u"Pad");
    ASSERT_EQ(KyLib::InputFrontStartUp(), 0);
    ASSERT_EQ(InputState.padCount, 1);
    KyLib::JoypadMotor& motor = InputState.pads[0].motors[0];
    motor.running = 1;
    motor.power = 5000;
    motor.timeLimit = 1000;
    motor.lastUpdate = clock_.Now();
    KyLib::JoypadVibrationTick();
    EXPECT_EQ(fake_.LastRumble(controller), (std::pair<uint16_t, uint16_t>{32767, 0}));

    // At 999 ms of a 1000 ms limit the motor still runs; the tick at 1000 stops it, resets its
    // power to 10000 and sends exactly one more request, a zero rumble.
    clock_.Advance(999);
    KyLib::JoypadVibrationTick();
    EXPECT_EQ(motor.running, 1);
    EXPECT_EQ(motor.elapsed, 999);
    const int requests = fake_.RumbleCount(controller);
    clock_.Advance(1);
    KyLib::JoypadVibrationTick();
    EXPECT_EQ(motor.running, 0) << "the first tick at or after the limit";
    EXPECT_EQ(motor.power, 10000);
    EXPECT_EQ(fake_.LastRumble(controller), (std::pair<uint16_t, uint16_t>{0, 0}));
    EXPECT_EQ(fake_.RumbleCount(controller), requests + 1);

    // An inactive window pauses the motors; activation resumes them.
    InputState.pads[0].motors[1] = KyLib::JoypadMotor{1, 10000, -1, 0, clock_.Now(), 0, 0, nullptr};
    KyLib::JoypadVibrationFlush();
    EXPECT_EQ(fake_.LastRumble(controller), (std::pair<uint16_t, uint16_t>{0, 65535}));
    // The window going inactive sends zero rumble but leaves the motor marked running, so
    // activation restores it.
    KyLib::MainWindowState.active = 0;
    KyLib::JoypadVibrationFlush();
    EXPECT_EQ(fake_.LastRumble(controller), (std::pair<uint16_t, uint16_t>{0, 0}));
    EXPECT_EQ(InputState.pads[0].motors[1].running, 1);
    KyLib::MainWindowState.active = 1;
    KyLib::JoypadVibrationFlush();
    EXPECT_EQ(fake_.LastRumble(controller), (std::pair<uint16_t, uint16_t>{0, 65535}));

    // A motor without a time limit runs until it is halted; the end leaves
    // the controller still.
    clock_.Advance(100000);
    KyLib::JoypadVibrationTick();
    EXPECT_EQ(InputState.pads[0].motors[1].running, 1);
    ASSERT_EQ(KyLib::InputFrontShutDown(), 0);
    EXPECT_EQ(fake_.LastRumble(controller), (std::pair<uint16_t, uint16_t>{0, 0}));
}

TEST_F(InputTest, DirectInputPadsVibrateThroughEffects)
{
    // The last argument gives the first stick force feedback; the second lacks it, so only pad 0
    // reports both motors and the log records the failed periodic effect.
    const uint32_t stick = fake_.AddJoystick(u"Rumble Stick", 2, 0, 8, true);
    const uint32_t plain = fake_.AddJoystick(u"Plain Stick", 2, 0, 8, false);
    ASSERT_EQ(KyLib::InputFrontStartUp(), 0);
    ASSERT_EQ(InputState.padCount, 2);
    EXPECT_TRUE(KyLib::JoypadVibrationSupportedWin(&InputState.pads[0], 0));
    EXPECT_TRUE(KyLib::JoypadVibrationSupportedWin(&InputState.pads[0], 1));
    EXPECT_FALSE(KyLib::JoypadVibrationSupportedWin(&InputState.pads[1], 0));
    EXPECT_NE(KyTest::LogFileText().find(u"周期的エフェクトの作成に失敗しました。\r\n"), std::u16string::npos)
        << "the stick without motors";

    // Power 4000 gives 4000 × 65535 / 10000 = 26214 on the second value.
    InputState.pads[0].motors[1].running = 1;
    InputState.pads[0].motors[1].power = 4000;
    InputState.pads[0].motors[1].timeLimit = -1;
    KyLib::JoypadVibrationFlush();
    EXPECT_EQ(fake_.LastRumble(stick), (std::pair<uint16_t, uint16_t>{0, 26214}));
    // Halting pad 1 with −1 stops motor 1 and zeroes its rumble; the stick without effects never
    // got a request.
    EXPECT_EQ(KyLib::JoypadVibrationHalt(1, -1), 0);
    EXPECT_EQ(InputState.pads[0].motors[1].running, 0);
    EXPECT_EQ(fake_.LastRumble(stick), (std::pair<uint16_t, uint16_t>{0, 0}));
    EXPECT_EQ(fake_.RumbleCount(plain), 0);
}

TEST_F(InputTest, WheelNotchesKeepTheirRemainder)
{
    struct Case {
        int units, consume, notches, kept;
    };
    // 120 units make a notch: 250 gives 2 with 10 left over, the sign carried both ways; consume 0
    // leaves the accumulator whole, and 119 gives none.
    for (const Case c : {Case{250, 1, 2, 10}, Case{-250, 1, -2, -10}, Case{250, 0, 2, 250}, Case{119, 1, 0, 119}}) {
        InputState.wheelAccumulator = c.units;
        EXPECT_EQ(KyLib::TakeMouseWheel(c.consume), c.notches) << c.units;
        EXPECT_EQ(InputState.wheelAccumulator, c.kept) << c.units;
    }
}

TEST_F(InputTest, MouseButtonsAndTouch)
{
    ASSERT_EQ(KyLib::InputFrontStartUp(), 0);
    EXPECT_FALSE(KyLib::DirectInputMouseActiveWin()) << "the system's buttons on this version";
    // Left gives 0x1, right 0x2, middle 0x4.
    Key(VK_LBUTTON, true);
    Key(VK_MBUTTON, true);
    EXPECT_EQ(KyLib::MouseButtonBitsQuery(), 0x5);
    Key(VK_LBUTTON, false);
    Key(VK_MBUTTON, false);
    Key(VK_RBUTTON, true);
    EXPECT_EQ(KyLib::MouseButtonBitsQuery(), 0x2);
    Key(VK_RBUTTON, false);

    KyLib::TouchFrame frame{};
    frame.count = 2;
    // The second field is the contact id and x, y follow it; the first point's contact becomes the
    // tracked one.
    frame.points[0] = {0, 5, 10, 20};
    frame.points[1] = {0, 7, 30, 40};
    KyLib::TouchFrameStore(&frame);
    EXPECT_EQ(InputState.trackedIndex, 0);
    int x = 0, y = 0;
    KyLib::PointerPositionQuery(&x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(KyLib::MouseButtonBitsQuery(), 0x1) << "a tracked touch is the left button";

    // After the swap, id 5 sits at index 1 and is still tracked, its x now 11.
    std::swap(frame.points[0], frame.points[1]);
    frame.points[1].x = 11;
    KyLib::TouchFrameStore(&frame);
    EXPECT_EQ(InputState.trackedIndex, 1) << "the same contact is followed";
    KyLib::PointerPositionQuery(&x, nullptr);
    EXPECT_EQ(x, 11);

    // With contact 5 gone, the only point, id 9, becomes the tracked one.
    frame.count = 1;
    frame.points[0] = {0, 9, 50, 60};
    KyLib::TouchFrameStore(&frame);
    EXPECT_EQ(InputState.trackedId1, 9) << "a lost contact gives way to the first point";

    frame.count = 0;
    KyLib::TouchFrameStore(&frame);
    EXPECT_EQ(InputState.trackedIndex, -1);
    EXPECT_EQ(KyLib::MouseButtonBitsQuery(), 0);

    // 129 frames are stored in all; the oldest kept is the loop's time 5, so the history keeps the
    // last 120, frames 5 to 124.
    for (int i = 0; i < 125; ++i) {
        frame.time = static_cast<uint64_t>(i);
        KyLib::TouchFrameStore(&frame);
    }
    EXPECT_EQ(InputState.touchFrameCount, KyLib::kTouchFrameHistory);
    EXPECT_EQ(InputState.touchFrames[InputState.touchFrameStart].time, 5u) << "the oldest kept frame";
}

TEST_F(InputTest, PrivateFlagsAndRestart)
{
    // Only flag index 1 is accepted here; index 2 is refused with −1.
    EXPECT_EQ(KyLib::PrivateInputFlagSet(1, 1), 0);
    EXPECT_EQ(InputState.privateFlags[1], 1);
    EXPECT_EQ(KyLib::PrivateInputFlagSet(1, 0), 0);
    EXPECT_EQ(InputState.privateFlags[1], 0);
    EXPECT_EQ(KyLib::PrivateInputFlagSet(2, 1), -1);

    ASSERT_EQ(KyLib::InputFrontStartUp(), 0);
    ASSERT_EQ(KyLib::InputFrontShutDown(), 0);
    EXPECT_NE(KyTest::LogFileText().find(u"DirectInput 関連の終了処理... 完了\r\n"), std::u16string::npos);
    // While close is requested, a query does not restart input and returns 0.
    KyLib::MainWindowState.closeRequested = 1;
    EXPECT_EQ(KeyStateQuery(1), 0);
    EXPECT_EQ(InputState.started, 0) << "no restart once closing was requested";
    KyLib::MainWindowState.closeRequested = 0;
    EXPECT_EQ(KeyStateQuery(1), 0);
    EXPECT_EQ(InputState.started, 1) << "a later query starts input again";
    EXPECT_EQ(KyLib::ReacquireInputDevices(), 0);
}

}  // namespace
