// The platform-independent side of input: starting and ending it, the key,
// joypad, mouse and pointer queries, touch frames, the vibration timers and
// the axis conversions of the pad reads.
#include "input/KyInput.h"

#include <algorithm>

#include "base/KyClock.h"
#include "log/KyLog.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

// A multimedia timer value the 31-bit clock never takes: "never read".
constexpr uint32_t kNeverPolled = 0xFFFFFFFFu;

// Builds the start value of the input state. The record is zero-initialised, then given its
// markers. The keyboard and every pad are marked never polled, so the first read is not skipped
// even when the clock reads 0. No touch point is tracked. Every pad is non-XInput, with its hats
// centred. Being constexpr, it can give the constinit InputState its value and be reused by
// InputStateClear.
constexpr InputStateRecord InputStateInitial()
{
    InputStateRecord s{};
    s.lastKeyboardPoll = kNeverPolled;
    s.trackedId0 = s.trackedId1 = s.trackedIndex = -1;
    for (JoypadRecord& pad : s.pads) {
        pad.lastPoll = kNeverPolled;
        pad.xinputIndex = -1;
        std::fill(std::begin(pad.hats), std::end(pad.hats), -1);
    }
    return s;
}

// Refreshes the keys unless a refresh is already running further up.
int KeysRefresh(int pump)
{
    // A refresh started while another is running returns 0 without reading. UpdateKeyboardWin may
    // pump messages, so a refresh can be reached again from inside one. GetMouseButtonsWin checks
    // the same guard.
    if (InputRefreshGuard) return 0;
    InputRefreshGuard = 1;
    const int result = UpdateKeyboardWin(pump);
    InputRefreshGuard = 0;
    return result;
}

// The queries' start: waits while the window is inactive, and starts input
// when it has not started. True when the query may read.
bool QueryReady()
{
    WindowHooks.InactiveWait();
    if (InputState.started) return true;
    // A reading is never taken from the start itself, failed or not: a query
    // before the start reads as nothing pressed.
    RefreshInputIfActive();
    // Input has just been started or has failed to start, so the caller returns its empty answer
    // for this query.
    return false;
}

// Does nothing for a motor the pad cannot drive. Otherwise it stops the motor and resets its power
// to the top of 0..10000. Only the recorded state changes here; UpdateVibrationWin, reached
// through JoypadVibrationFlush, applies it to the device.
void MotorHalt(JoypadRecord& pad, int motor)
{
    if (!JoypadVibrationSupportedWin(&pad, motor)) return;
    pad.motors[motor].running = 0;
    pad.motors[motor].power = 10000;
}

}  // namespace

// constinit gives the record its marker values before any code runs, so a query before the first
// start sees a consistent, unstarted state.
constinit InputStateRecord InputState = InputStateInitial();
constinit int32_t InputRefreshGuard = 0;
constinit int32_t InputStartGuard = 0;
constinit KeyHoldRecord KeyHolds{};

// The counter may wrap; KeyHoldsApply compares frames by signed difference, so the hold still ends
// across the wrap.
void InputFrameBegin() { ++KeyHolds.frame; }

// Called after every keyboard read, before the read is used. Trace: at frame 10 a key goes down,
// so it is unanswered until frame 12. If it is released at frame 11 with no query yet, 12 - 11 > 0
// and it still reads 0x80. At frame 12 the difference is 0, so the hold ends and the key reads up.
void KeyHoldsApply(uint8_t* keys)
{
    KeyHoldRecord& h = KeyHolds;
    for (int i = 0; i < 256; ++i) {
        const uint8_t down = (keys[i] & 0x80) ? 1 : 0;
        // A rising edge is a new press: it must be answered before its release may show.
        if (down && !h.down[i]) {
            h.unanswered[i] = 1;
            h.until[i] = h.frame + 2;
        }
        h.down[i] = down;
        // Keys that are down, or whose press was answered, are reported as read.
        if (down || !h.unanswered[i]) continue;
        if (static_cast<int32_t>(h.until[i] - h.frame) > 0) keys[i] = 0x80;
        else h.unanswered[i] = 0;
    }
}

// The scan code must be 0..255; every caller checks this. Answering clears the hold, so once a
// query has seen the press, the key's release shows on the next read.
int KeyAnswer(int scanCode)
{
    if (!(InputState.keys[scanCode] & 0x80)) return 0;
    KeyHolds.unanswered[scanCode] = 0;
    return 1;
}

// Device pointers and handles are overwritten without being released. InitInputWin calls this only
// while s.directInput is null, before it creates any device.
void InputStateClear()
{
    const InputKeptSettings kept = InputState.kept;
    const int32_t started = InputState.started;
    InputState = InputStateInitial();
    InputState.kept = kept;
    InputState.started = started;
}

int InputFrontStartUp()
{
    if (InputState.started) return 0;
    // Set before the Windows start, so queries reached from inside it (for example through the
    // message pump) read instead of starting input a second time.
    InputState.started = 1;
    if (InitInputWin() == -1) {
        // Reverted so that the next query tries the start again.
        InputState.started = 0;
        return -1;
    }
    return 0;
}

int InputFrontShutDown()
{
    if (!InputState.started) return 0;
    const int result = TerminateInputWin();
    // Input counts as ended even when the Windows side reports a failure.
    InputState.started = 0;
    return result == -1 ? -1 : 0;
}

int KeyStateQuery(int scanCode)
{
    // QueryReady comes first because it may start input; the range check then keeps KeyAnswer's
    // index inside keys.
    if (!QueryReady()) return 0;
    if (scanCode < 0 || scanCode > 255) return 0;
    KeysRefresh(1);
    return KeyAnswer(scanCode);
}

int KeyStateRead(int scanCode)
{
    if (!InputState.started || scanCode < 0 || scanCode > 255) return 0;
    // Reads without pumping: a nested pump from inside the message pump is avoided.
    KeysRefresh(0);
    return KeyAnswer(scanCode);
}

int JoypadStateBitsQuery(int inputType)
{
    if (!QueryReady()) return 0;
    InputStateRecord& s = InputState;
    // For example, 0x1002 gives n = 2 and pad index 1, with the keys. 0x1000 gives pad -1, whose
    // keys come from table 0.
    const int n = inputType & ~kJoypadKeyInput;
    const int pad = n - 1;
    const bool withKeys = (inputType & kJoypadKeyInput) != 0;
    const bool padExists = pad >= 0 && pad < s.padCount;
    // A pad number that does not exist gives 0, unless keys were asked for. With keys, a missing
    // pad still reports its key table; for example, pad 5 with only two pads connected.
    if (!padExists && s.padCount > 0 && !withKeys) return 0;

    uint32_t bits = 0;
    if (n != 0 && padExists) {
        UpdateJoypadWin(pad);
        const JoypadRecord& record = s.pads[pad];
        // A positive Y is down (XInput Y is inverted to match), so bits 0..3 are down, left, right
        // and up. Buttons 0..23 land on bits 4..27.
        if (record.axes[kAxisY] > 0) bits |= 1;
        if (record.axes[kAxisX] < 0) bits |= 2;
        if (record.axes[kAxisX] > 0) bits |= 4;
        if (record.axes[kAxisY] < 0) bits |= 8;
        for (int i = 0; i < 24; ++i)
            if (record.buttons[i] & 0x80) bits |= 1u << (4 + i);
    }
    if (withKeys) {
        KeysRefresh(1);
        const int table = pad < 0 ? 0 : pad;
        // Pad numbers above 16 have no key table, so no key bits are added.
        if (table < kJoypadMax) {
            for (int bit = 0; bit < kJoypadKeyBits; ++bit) {
                // Each bit has up to four scan codes; 0 and -1 mean none. Any one of them down
                // sets the bit, which is the same bit as the pad's own input. Each code found down
                // is answered, which ends its hold.
                for (const int32_t code : s.kept.keyTable[table][bit])
                    if (code > 0 && code < 256 && KeyAnswer(code)) bits |= 1u << bit;
            }
        }
    }
    return static_cast<int>(bits);
}

int MouseButtonBitsQuery()
{
    int bits = GetMouseButtonsWin();
    const InputStateRecord& s = InputState;
    // A tracked touch point counts as the left button, bit 1.
    if (s.currentTouch.count > 0 && s.trackedIndex >= 0) bits |= 1;
    return bits;
}

int PointerPositionQuery(int* x, int* y)
{
    const InputStateRecord& s = InputState;
    // The index is also checked against the frame's count, so a stale index cannot read past the
    // points.
    if (s.currentTouch.count > 0 && s.trackedIndex >= 0 && s.trackedIndex < s.currentTouch.count) {
        const TouchPoint& point = s.currentTouch.points[s.trackedIndex];
        if (x) *x = point.x;
        if (y) *y = point.y;
        return 0;
    }
    int cursorX = 0, cursorY = 0;
    // Without a tracked touch, the mouse cursor's position is returned in draw-screen units; the
    // result is 0 either way.
    CursorPositionInDrawUnits(&cursorX, &cursorY);
    if (x) *x = cursorX;
    if (y) *y = cursorY;
    return 0;
}

int PointerPositionSet(int x, int y) { return CursorPositionFromDrawPoint(x, y); }

int TouchFrameStore(const TouchFrame* frame)
{
    if (!frame) return 0;
    InputStateRecord& s = InputState;
    TouchFrame stored = *frame;
    // Counts outside 0..16 are clamped, so later loops stay inside points.
    stored.count = std::clamp(stored.count, 0, kTouchPointsMax);
    int slot;
    // A ring of 120 frames. When it is full, the oldest slot is overwritten and the start moves
    // on: with start 5 the frame goes to slot 5 and start becomes 6. When it is not full, start
    // 118 with count 3 gives slot (118 + 3) % 120 = 1.
    if (s.touchFrameCount == kTouchFrameHistory) {
        slot = s.touchFrameStart;
        s.touchFrameStart = (s.touchFrameStart + 1) % kTouchFrameHistory;
    } else {
        slot = (s.touchFrameStart + s.touchFrameCount) % kTouchFrameHistory;
        ++s.touchFrameCount;
    }
    s.touchFrames[slot] = stored;
    s.currentTouch = stored;
    if (stored.count == 0) {
        // An empty frame ends tracking, so the next touch starts tracking afresh.
        s.trackedId0 = s.trackedId1 = s.trackedIndex = -1;
        return 0;
    }
    s.trackedIndex = -1;
    for (int i = 0; i < stored.count; ++i) {
        // The tracked point is followed by both of its ids. When it has gone, tracking moves to
        // the frame's first point.
        if (stored.points[i].id0 == s.trackedId0 && stored.points[i].id1 == s.trackedId1) {
            s.trackedIndex = i;
            break;
        }
    }
    if (s.trackedIndex < 0) {
        s.trackedIndex = 0;
        s.trackedId0 = stored.points[0].id0;
        s.trackedId1 = stored.points[0].id1;
    }
    return 0;
}

int JoypadVibrationHalt(int pad, int motor)
{
    if (!QueryReady()) return 0;
    // The pad number is read as in JoypadStateBitsQuery: 1-based, with the key bit ignored. An
    // unknown pad returns 0 with nothing done.
    const int index = (pad & ~kJoypadKeyInput) - 1;
    if (index < 0 || index >= InputState.padCount) return 0;
    JoypadRecord& record = InputState.pads[index];
    // A negative motor halts both motors; 0 or 1 halts one. Larger values halt nothing, but the
    // state is still flushed.
    if (motor < 0) {
        MotorHalt(record, 0);
        MotorHalt(record, 1);
    } else if (motor <= 1) {
        MotorHalt(record, motor);
    }
    JoypadVibrationFlush();
    return 0;
}

int JoypadVibrationTick()
{
    InputStateRecord& s = InputState;
    for (int i = 0; i < s.padCount; ++i) {
        JoypadRecord& pad = s.pads[i];
        for (int m = 0; m < 2; ++m) {
            JoypadMotor& motor = pad.motors[m];
            // Only running motors with a non-negative time limit are timed. Unsupported motors and
            // motors with no limit are skipped.
            if (!JoypadVibrationSupportedWin(&pad, m) || !motor.running || motor.timeLimit < 0) continue;
            const uint32_t now = GetMillisecondClock();
            // A clock below the last update (wrapped or reset) restarts counting from now, without
            // adding a negative interval.
            if (now < motor.lastUpdate) motor.lastUpdate = now;
            if (now != motor.lastUpdate) {
                // Computed in 64 bits and saturated at INT32_MAX, so a long run cannot overflow.
                // For example, elapsed 300 with lastUpdate 1000 and now 1250 gives 550. Against a
                // limit of 500, the motor halts.
                const int64_t elapsed = int64_t{motor.elapsed} + (now - motor.lastUpdate);
                motor.elapsed = static_cast<int32_t>(std::min<int64_t>(elapsed, INT32_MAX));
                motor.lastUpdate = now;
            }
            if (motor.elapsed >= motor.timeLimit) MotorHalt(pad, m);
        }
    }
    JoypadVibrationFlush();
    return 0;
}

int JoypadVibrationFlush()
{
    // Nothing reaches the devices before the start or after the end.
    if (InputState.started) UpdateVibrationWin();
    return 0;
}

int JoypadSetupRun()
{
    // Re-enumerates the pads. The Windows side also refuses this without a real DirectInput
    // object, for example in multimedia-joystick mode.
    if (!InputState.started) return -1;
    if (SetupJoypadsWin() == -1) return -1;
    LogTextAddWide(u"ジョイパッドの初期化は正常に終了しました\n");
    return 0;
}

int JoypadsRelease()
{
    if (!InputState.started) return -1;
    return ReleaseJoypadsWin() == -1 ? -1 : 0;
}

int InputStatesRefresh(int pump) { return KeysRefresh(pump); }

int RefreshInputIfActive()
{
    // While the window is being closed, input is not started.
    if (CloseRequestedQuery()) return 0;
    return InputFrontStartUp();
}

int PrivateInputFlagSet(int index, int value)
{
    // Only indices 0 and 1 exist; others return -1 with nothing changed.
    if (index < 0 || index > 1) return -1;
    InputState.privateFlags[index] = value == 1 ? 1 : 0;
    return 0;
}

// ---- Axis conversions ----------------------------------------------------------------

int JoystickAxisFromPosition(uint32_t position, int deadZone)
{
    // The exact ends and the centre are returned directly. Otherwise the dead zone is scaled to
    // half the range. With the default 22937, d = 11468 and e = 21300, so 21300..44236 reads 0.
    // Position 10650 gives -(10650 * 1000 / 21300) = -500. Position 54886 gives (54886 - 44236) *
    // 1000 / 21300 = 500. A dead zone of 65536 or more makes e non-positive, so the axis always
    // reads 0.
    if (position == 0) return -1000;
    if (position == 0x7FFF) return 0;
    if (position == 0xFFFF) return 1000;
    const int64_t d = int64_t{deadZone} * 0x8000 >> 16;
    const int64_t e = 0x8000 - d;
    const int64_t v = position;
    if (e <= 0) return 0;
    if (v < e) return static_cast<int>(-((e - v) * 1000 / e));
    // Positions above 65535 are capped at 1000.
    if (v > d + 0x8000) return static_cast<int>(std::min<int64_t>((v - d - 0x8000) * 1000 / e, 1000));
    return 0;
}

int XInputAxisFromThumb(int value, int deadZone, bool inverted)
{
    int result;
    // The two extremes are returned exactly, so both directions reach the full ±1000 despite the
    // asymmetric int16 range.
    if (value <= -32768) {
        result = -1000;
    } else if (value >= 32767) {
        result = 1000;
    } else {
        // With the default 22937, e = 11468. A value of -21734 has size 21734 and gives -((21734 -
        // 11468) * 1000 / 21299) = -481, or 481 when inverted.
        const int64_t e = int64_t{deadZone} * 0x7FFF >> 16;
        const int64_t size = value < 0 ? -int64_t{value} : value;
        if (size <= e || e >= 0x7FFF) result = 0;
        else result = static_cast<int>((size - e) * 1000 / (0x7FFF - e)) * (value < 0 ? -1 : 1);
    }
    // Inversion is applied last, so pushing an XInput Y stick up (a positive value) yields a
    // negative axis.
    return inverted ? -result : result;
}

int XInputAxisFromTriggers(int left, int right, int deadZone)
{
    // With the default 22937 the threshold is 89. A left trigger of 172 gives (172 - 89) * 1000 /
    // 166 = 500. The right trigger subtracts, so both fully pressed read 0. A threshold of 255 or
    // more reads 0 always.
    const int t = static_cast<int>(int64_t{deadZone} * 255 >> 16);
    if (t >= 255) return 0;
    int z = 0;
    if (left > t) z += (left - t) * 1000 / (255 - t);
    if (right > t) z -= (right - t) * 1000 / (255 - t);
    return z;
}

int XInputHatFromButtons(uint16_t buttons)
{
    const bool up = buttons & XINPUT_GAMEPAD_DPAD_UP, down = buttons & XINPUT_GAMEPAD_DPAD_DOWN;
    const bool left = buttons & XINPUT_GAMEPAD_DPAD_LEFT, right = buttons & XINPUT_GAMEPAD_DPAD_RIGHT;
    // Diagonals are checked first, so two adjacent directions give 45° steps. Of two opposite
    // directions, up wins over down and right wins over left. For example, up + down + right gives
    // 4500.
    if (up && right) return 4500;
    if (down && right) return 13500;
    if (down && left) return 22500;
    if (up && left) return 31500;
    if (up) return 0;
    if (right) return 9000;
    if (down) return 18000;
    if (left) return 27000;
    return -1;
}

}  // namespace KyLib
