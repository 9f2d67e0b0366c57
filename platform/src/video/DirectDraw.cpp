// The DirectDraw 7 stand-in: an object whose vertical-blank wait returns at
// the next multiple of the display's refresh period on the monotonic clock.
// A timed sleep alone wakes up to a few milliseconds late here and there;
// the wait sleeps to shortly before the blank and spins the last stretch, so
// that successive blanks come a period apart as a display's do.
#include <SDL2/SDL.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "Modules.h"
#include "UserInternal.h"
#include "win/ddraw.h"
#include "win/kernel.h"

namespace {

std::atomic<long> gWaits{0};
std::atomic<int> gRefreshOverride{0};
std::atomic<KyPlatform::DirectDrawWaitHook> gWaitHook{nullptr};
std::atomic<KyPlatform::DirectDrawSleepHook> gSleepHook{nullptr};
std::atomic<KyPlatform::DirectDrawClockHook> gClockHook{nullptr};

// How long before the blank the sleep ends: above a timed sleep's usual
// lateness, small against a period.
constexpr int64_t kSpinNanoseconds = 2000000;

// The display's rate as the SDL thread last read it: SDL's display list
// belongs to that thread, so a wait on another thread uses this, and a wait
// never starts SDL's video for it (60 until a window's thread has read it).
std::atomic<int> gLastRefreshRate{60};

int RefreshRate()
{
    const int forced = gRefreshOverride.load();
    if (forced > 0) return forced;
    if (!KyPlatform::OnSdlThread()) return gLastRefreshRate.load();
    SDL_DisplayMode mode{};
    const int rate = SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;
    gLastRefreshRate.store(rate);
    return rate;
}

int64_t MonotonicNanoseconds()
{
    if (const KyPlatform::DirectDrawClockHook hook = gClockHook.load()) return hook();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void SleepUntil(int64_t nanoseconds)
{
    if (MonotonicNanoseconds() >= nanoseconds) return;
    if (const KyPlatform::DirectDrawSleepHook hook = gSleepHook.load()) return hook(nanoseconds);
    timespec until{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {}
}

class DirectDraw final : public IDirectDraw7 {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (iid == IID_IDirectDraw7) {
            AddRef();
            *object = static_cast<IDirectDraw7*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override
    {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT Initialize(GUID* driver) override
    {
        if (driver) return DDERR_GENERIC;
        initialised_ = true;
        if (KyPlatform::OnSdlThread()) RefreshRate();  // for waits on other threads
        return DD_OK;
    }
    HRESULT SetCooperativeLevel(HWND, DWORD) override { return initialised_ ? DD_OK : DDERR_GENERIC; }
    HRESULT WaitForVerticalBlank(DWORD flags, HANDLE) override
    {
        if (!initialised_ || flags != DDWAITVB_BLOCKBEGIN) return DDERR_GENERIC;
        if (const KyPlatform::DirectDrawWaitHook hook = gWaitHook.load()) {
            hook();
            ++gWaits;
            return DD_OK;
        }
        const int64_t period = 1000000000 / RefreshRate();
        const int64_t next = (MonotonicNanoseconds() / period + 1) * period;
        SleepUntil(next - kSpinNanoseconds);
        while (MonotonicNanoseconds() < next) {}
        ++gWaits;
        return DD_OK;
    }

private:
    ~DirectDraw() = default;
    std::atomic<ULONG> references_{1};
    bool initialised_ = false;
};

HRESULT DirectDrawFactory(REFIID iid, void** object)
{
    HMODULE module = LoadLibraryW(u"ddraw.dll");
    if (!module) return REGDB_E_CLASSNOTREG;
    FreeLibrary(module);
    auto* created = new DirectDraw();
    const HRESULT result = created->QueryInterface(iid, object);
    created->Release();
    return result;
}

const bool kClassRegistered = [] {
    KyPlatform::RegisterComClass(CLSID_DirectDraw7, DirectDrawFactory);
    return true;
}();

// The module exports nothing the engine binds by name; it exists so that the
// object can be made absent.
int DirectDrawModuleMarker() { return 0; }
const KyPlatform::ModuleExport kDdrawExports[] = {
    {"DirectDrawModuleMarker", reinterpret_cast<FARPROC>(&DirectDrawModuleMarker)},
};

}  // namespace

namespace KyPlatform {
KY_MODULE(kDdrawModule, u"ddraw.dll", kDdrawExports);
long DirectDrawWaitCount() { return gWaits.load(); }
void DirectDrawSetRefreshRate(int hertz) { gRefreshOverride.store(hertz); }
void DirectDrawSetWaitHook(DirectDrawWaitHook hook) { gWaitHook.store(hook); }
void DirectDrawSetSleepHook(DirectDrawSleepHook hook) { gSleepHook.store(hook); }
void DirectDrawSetClockHook(DirectDrawClockHook hook) { gClockHook.store(hook); }
}  // namespace KyPlatform
