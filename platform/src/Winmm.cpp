// The multimedia module: timer capabilities and periods, timer events, and
// the joystick and MCI entry points.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "Modules.h"
#include "win/winmm.h"

namespace {

// Timer events run on one timer thread, started with the first event.
class TimerThread {
public:
    static TimerThread& Get()
    {
        // Never destroyed, because a static object destroyed at exit while thread_ is still
        // joinable would end the program through std::terminate.
        static auto* instance = new TimerThread();  // lives until the process ends
        return *instance;
    }

    UINT Add(UINT delay, LPTIMECALLBACK callback, DWORD_PTR user, bool periodic)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The thread starts on the first Add and then runs for the rest of the process.
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        // Ids wrap around but skip 0, which timeSetEvent returns for failure and running_ uses to
        // mean no callback is running.
        const UINT id = nextId_++;
        if (nextId_ == 0) nextId_ = 1;
        // A delay of 0 is treated as 1 ms.
        const auto period = std::chrono::milliseconds(delay == 0 ? 1 : delay);
        timers_[id] = Timer{std::chrono::steady_clock::now() + period, period, callback, user, periodic};
        // Wakes Run so it recomputes the earliest due time.
        wake_.notify_all();
        return id;
    }

    // Returns false for unknown ids.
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

    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // With no timers, the thread sleeps until Add notifies it.
            if (timers_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto next = timers_.begin();
            // Linear scan for the earliest due time, since the map is ordered by id, not by time.
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.due < next->second.due) next = it;
            if (std::chrono::steady_clock::now() < next->second.due) {
                const auto due = next->second.due;  // the entry may go while waiting
                wake_.wait_until(lock, due);
                continue;
            }
            const UINT id = next->first;
            // Copied so the callback can run without the lock, even if the entry is removed
            // meanwhile.
            Timer timer = next->second;
            // A periodic timer advances from its previous due time, not from now, so a late one
            // fires again at once to catch up. A one-shot is removed before it runs.
            if (timer.periodic) next->second.due += timer.period;
            else timers_.erase(next);
            running_ = id;
            lock.unlock();
            // The callback receives the id and the user value; the message and the two remaining
            // values are 0.
            timer.callback(id, 0, timer.user, 0, 0);
            lock.lock();
            // Cleared under the lock, after which any waiters in Remove are woken.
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

constexpr UINT kPeriodMin = 1;
// Bounds reported by timeGetDevCaps and checked by the period calls and by timeSetEvent.
constexpr UINT kPeriodMax = 1000000;

}  // namespace

MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size)
{
    // Fails for a null pointer or a buffer smaller than TIMECAPS.
    if (!caps || size < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
    caps->wPeriodMin = kPeriodMin;
    caps->wPeriodMax = kPeriodMax;
    return TIMERR_NOERROR;
}

// The system timer already has millisecond resolution: periods only need to
// be in range.
MMRESULT timeBeginPeriod(UINT period) { return period >= kPeriodMin && period <= kPeriodMax ? TIMERR_NOERROR : TIMERR_NOCANDO; }
MMRESULT timeEndPeriod(UINT period) { return period >= kPeriodMin && period <= kPeriodMax ? TIMERR_NOERROR : TIMERR_NOCANDO; }

MMRESULT timeSetEvent(UINT delay, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags)
{
    // Returns 0 for a null callback or a delay above kPeriodMax. The resolution argument is
    // ignored.
    if (!callback || delay > kPeriodMax) return 0;
    return TimerThread::Get().Add(delay, callback, user, (flags & TIME_PERIODIC) != 0);
}

MMRESULT timeKillEvent(UINT timerId) { return TimerThread::Get().Remove(timerId) ? TIMERR_NOERROR : MMSYSERR_INVALPARAM; }

// No joystick is attached through this module's interface.
MMRESULT joyGetDevCapsW(UINT_PTR joystickId, JOYCAPSW* caps, UINT size)
{
    // Ids 0 to 15 are accepted as valid but always report unplugged.
    if (!caps || size < sizeof(JOYCAPSW) || joystickId > 15) return MMSYSERR_INVALPARAM;
    return JOYERR_UNPLUGGED;
}

MMRESULT joyGetPosEx(UINT joystickId, JOYINFOEX* info)
{
    if (!info || joystickId > 15) return MMSYSERR_INVALPARAM;
    return JOYERR_UNPLUGGED;
}

// No MCI device is installed.
MCIERROR mciSendCommandW(MCIDEVICEID, UINT, DWORD_PTR, DWORD_PTR) { return MCIERR_DEVICE_NOT_INSTALLED; }

namespace {
// Export table bound to the winmm.dll name below.
const KyPlatform::ModuleExport kWinmmExports[] = {
    KY_EXPORT(timeSetEvent),    KY_EXPORT(timeKillEvent),  KY_EXPORT(timeBeginPeriod),
    KY_EXPORT(timeEndPeriod),   KY_EXPORT(timeGetTime),    KY_EXPORT(timeGetDevCaps),
    KY_EXPORT(joyGetPosEx),     KY_EXPORT(joyGetDevCapsW), KY_EXPORT(mciSendCommandW),
};
}  // namespace
namespace KyPlatform {
KY_MODULE(kWinmmModule, u"winmm.dll", kWinmmExports);
}
