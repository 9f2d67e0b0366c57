// The multimedia module: timer capabilities and periods, timer events, and
// the joystick and MCI entry points.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "InputInternal.h"
#include "Modules.h"
#include "win/winmm.h"

namespace {

// Timer events run on one timer thread, started with the first event.
class TimerThread {
public:
    // Created on first use and never destroyed, so the timer thread never runs against a destroyed
    // object.
    static TimerThread& Get()
    {
        static auto* instance = new TimerThread();  // lives until the process ends
        return *instance;
    }

    // Starts the thread on the first call; the id comes from a counter that skips 0 when it wraps,
    // since timeSetEvent reports failure as 0.
    UINT Add(UINT delay, LPTIMECALLBACK callback, DWORD_PTR user, bool periodic)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        const UINT id = nextId_++;
        if (nextId_ == 0) nextId_ = 1;
        // A delay of 0 is treated as 1 ms; the first firing is one period from now.
        const auto period = std::chrono::milliseconds(delay == 0 ? 1 : delay);
        timers_[id] = Timer{std::chrono::steady_clock::now() + period, period, callback, user, periodic};
        // Wakes Run so it recomputes the earliest due time, which the new timer may have moved
        // earlier.
        wake_.notify_all();
        return id;
    }

    // Waits while this id's callback is running, then erases it; returns false for an id that is
    // not, or is no longer, in the map.
    bool Remove(UINT id)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A callback in progress finishes before the timer is gone.
        done_.wait(lock, [&] { return running_ != id; });
        return timers_.erase(id) != 0;
    }

private:
    struct Timer {
        std::chrono::steady_clock::time_point due;
        std::chrono::milliseconds period;
        LPTIMECALLBACK callback;
        DWORD_PTR user;
        bool periodic;
    };

    // Holds the mutex except while waiting and while a callback runs, so Add and Remove can
    // proceed in those windows.
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (timers_.empty()) {
                wake_.wait(lock);
                continue;
            }
            // A linear scan for the earliest due time; the map is ordered by id, not by time.
            auto next = timers_.begin();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.due < next->second.due) next = it;
            if (std::chrono::steady_clock::now() < next->second.due) {
                const auto due = next->second.due;  // the entry may go while waiting
                // Woken either at the due time or early by Add or Remove; either way the loop
                // starts over and picks again.
                wake_.wait_until(lock, due);
                continue;
            }
            const UINT id = next->first;
            // Copied before unlocking, so the callback can run even if Remove erases the entry
            // meanwhile.
            Timer timer = next->second;
            // A periodic timer is rescheduled from its previous due time rather than from now, so
            // late callbacks do not shift later firings; a one-shot timer is erased before it
            // runs.
            if (timer.periodic) next->second.due += timer.period;
            else timers_.erase(next);
            // Lets Remove wait for this callback; cleared and signalled through done_ once it
            // returns.
            running_ = id;
            lock.unlock();
            timer.callback(id, 0, timer.user, 0, 0);
            lock.lock();
            running_ = 0;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::map<UINT, Timer> timers_;
    std::thread thread_;
    UINT nextId_ = 1;
    UINT running_ = 0;
};

// The range timeGetDevCaps reports and that timeBeginPeriod, timeEndPeriod and timeSetEvent check
// against.
constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;

}  // namespace

// Fails with TIMERR_NOCANDO for a null or too small record.
MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size)
{
    if (!caps || size < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
    caps->wPeriodMin = kPeriodMin;
    caps->wPeriodMax = kPeriodMax;
    return TIMERR_NOERROR;
}

// The system timer already has millisecond resolution: periods only need to
// be in range.
MMRESULT timeBeginPeriod(UINT period)
{
    return period >= kPeriodMin && period <= kPeriodMax ? TIMERR_NOERROR : TIMERR_NOCANDO;
}
MMRESULT timeEndPeriod(UINT period)
{
    return period >= kPeriodMin && period <= kPeriodMax ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

// The resolution argument is ignored; a null callback or a delay above kPeriodMax returns 0, the
// failure value.
MMRESULT timeSetEvent(UINT delay, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags)
{
    if (!callback || delay > kPeriodMax) return 0;
    return TimerThread::Get().Add(delay, callback, user, (flags & TIME_PERIODIC) != 0);
}

// Fails with MMSYSERR_INVALPARAM when the id names no pending timer.
MMRESULT timeKillEvent(UINT timerId)
{
    return TimerThread::Get().Remove(timerId) ? TIMERR_NOERROR : MMSYSERR_INVALPARAM;
}

namespace {

// Joystick n is the layer's game device n. Its axes X, Y, Z, R, U, V run
// 0..65535; a controller shows its left stick on X and Y, the triggers on Z,
// the right stick on R (vertical) and U, and its direction pad as the
// point of view.
struct JoystickView {
    int axisCount;
    // Only the first axisCount entries are filled; Position reports the others as centred.
    int axes[6];  // -32768..32767
    int buttonCount;
    uint32_t buttons;
    int32_t pov;  // hundredths of a degree, -1 centred or none
    bool hasPov;
};

// Refreshes the device list and copies the id-th entry; an id at or beyond the device count
// returns false, which callers report as JOYERR_UNPLUGGED.
bool JoystickRead(UINT joystickId, KyPlatform::GameDevice* device)
{
    KyPlatform::InputDevicesRefresh();
    KyPlatform::GameDevice devices[KyPlatform::kMaxGameDevices];
    const int count = KyPlatform::InputDevicesCopy(devices, KyPlatform::kMaxGameDevices);
    if (joystickId >= static_cast<UINT>(count)) return false;
    *device = devices[joystickId];
    return true;
}

JoystickView ViewOf(const KyPlatform::GameDevice& device)
{
    JoystickView view{};
    // A controller always reports five axes, ten buttons and a point of view, whatever its raw
    // axis and hat counts.
    if (device.controller) {
        view.axisCount = 5;
        view.axes[0] = device.leftX;
        view.axes[1] = KyPlatform::NegatedAxis(device.leftY);
        view.axes[2] = KyPlatform::ControllerTriggerAxis(device);
        view.axes[3] = KyPlatform::NegatedAxis(device.rightY);
        view.axes[4] = device.rightX;
        view.buttonCount = 10;
        view.buttons = KyPlatform::ControllerButtonBits(device.controllerButtons);
        view.pov = KyPlatform::HatAngle(KyPlatform::ControllerHat(device.controllerButtons));
        view.hasPov = true;
        return view;
    }
    // A generic device keeps at most six axes and only its first hat; without a hat the point of
    // view is -1.
    view.axisCount = device.axisCount < 6 ? device.axisCount : 6;
    for (int i = 0; i < view.axisCount; ++i) view.axes[i] = device.axes[i];
    view.buttonCount = device.buttonCount;
    view.buttons = device.buttons;
    view.hasPov = device.hatCount > 0;
    view.pov = view.hasPov ? KyPlatform::HatAngle(device.hats[0]) : -1;
    return view;
}

// Shifts -32768..32767 into 0..65535: -32768 gives 0 and 0 gives 32768; an axis the device lacks
// reads 32767.
DWORD Position(const JoystickView& view, int axis)
{
    return axis < view.axisCount ? static_cast<DWORD>(view.axes[axis] + 32768) : 32767u;
}

}  // namespace

MMRESULT joyGetDevCapsW(UINT_PTR joystickId, JOYCAPSW* caps, UINT size)
{
    // Ids above 15 are refused before any device is read.
    if (!caps || size < sizeof(JOYCAPSW) || joystickId > 15) return MMSYSERR_INVALPARAM;
    KyPlatform::GameDevice device;
    if (!JoystickRead(static_cast<UINT>(joystickId), &device)) return JOYERR_UNPLUGGED;
    const JoystickView view = ViewOf(device);
    *caps = JOYCAPSW{};
    // Copies at most MAXPNAMELEN - 1 characters; the zeroed record supplies the terminator.
    for (int i = 0; i < MAXPNAMELEN - 1 && device.name[i]; ++i) caps->szPname[i] = device.name[i];
    caps->wXmax = caps->wYmax = caps->wZmax = caps->wRmax = caps->wUmax = caps->wVmax = 65535;
    caps->wNumButtons = static_cast<UINT>(view.buttonCount);
    caps->wMaxButtons = 32;
    caps->wPeriodMin = 10;
    caps->wPeriodMax = 1000;
    caps->wNumAxes = static_cast<UINT>(view.axisCount);
    caps->wMaxAxes = 6;
    // X and Y have no capability bit; indices 2..5 map to Z, R, U and V, so five axes set HASZ,
    // HASR and HASU.
    const UINT axisCaps[] = {0, 0, JOYCAPS_HASZ, JOYCAPS_HASR, JOYCAPS_HASU, JOYCAPS_HASV};
    for (int i = 2; i < view.axisCount; ++i) caps->wCaps |= axisCaps[i];
    if (view.hasPov) caps->wCaps |= JOYCAPS_HASPOV;
    return JOYERR_NOERROR;
}

MMRESULT joyGetPosEx(UINT joystickId, JOYINFOEX* info)
{
    // dwSize and dwFlags are read from the caller's record, so it must be filled in before the
    // call.
    if (!info || joystickId > 15 || info->dwSize < sizeof(JOYINFOEX)) return MMSYSERR_INVALPARAM;
    KyPlatform::GameDevice device;
    if (!JoystickRead(joystickId, &device)) return JOYERR_UNPLUGGED;
    const JoystickView view = ViewOf(device);
    // Only the fields the flags ask for are written; the others keep what the caller left there.
    const DWORD flags = info->dwFlags;
    if (flags & JOY_RETURNX) info->dwXpos = Position(view, 0);
    if (flags & JOY_RETURNY) info->dwYpos = Position(view, 1);
    if (flags & JOY_RETURNZ) info->dwZpos = Position(view, 2);
    if (flags & JOY_RETURNR) info->dwRpos = Position(view, 3);
    if (flags & JOY_RETURNU) info->dwUpos = Position(view, 4);
    if (flags & JOY_RETURNV) info->dwVpos = Position(view, 5);
    if (flags & JOY_RETURNBUTTONS) {
        info->dwButtons = view.buttons;
        // The number of buttons currently pressed, counted from the bit mask.
        info->dwButtonNumber = static_cast<DWORD>(__builtin_popcount(view.buttons));
    }
    // A negative angle, centred or no hat, becomes JOY_POVCENTERED.
    if (flags & JOY_RETURNPOV) info->dwPOV = view.pov < 0 ? JOY_POVCENTERED : static_cast<DWORD>(view.pov);
    return JOYERR_NOERROR;
}

namespace {
const KyPlatform::ModuleExport kWinmmExports[] = {
    KY_EXPORT(timeSetEvent),  KY_EXPORT(timeKillEvent),  KY_EXPORT(timeBeginPeriod),
    KY_EXPORT(timeEndPeriod), KY_EXPORT(timeGetTime),    KY_EXPORT(timeGetDevCaps),
    KY_EXPORT(joyGetPosEx),   KY_EXPORT(joyGetDevCapsW), KY_EXPORT(mciSendCommandW),
};
}  // namespace
namespace KyPlatform {
KY_MODULE(kWinmmModule, u"winmm.dll", kWinmmExports);
}
