#pragma once
// The DirectDraw 7 object as far as the engine uses it: the vertical-blank
// wait of the software renderer's presentation. The module is "ddraw.dll".
#include "com.h"
#include "types.h"

#define DD_OK ((HRESULT)0)
#define DDERR_GENERIC ((HRESULT)0x80004005u)
#define DDWAITVB_BLOCKBEGIN 0x1u
#define DDSCL_NORMAL 0x8u
#define DDSCL_FPUPRESERVE 0x1000u

inline constexpr CLSID CLSID_DirectDraw7{0x4B5D0A11, 0x6E2C, 0x4F0D, {0x9A, 0x31, 0x5C, 0x70, 0x21, 0xD4, 0x8E, 0x07}};
inline constexpr IID IID_IDirectDraw7{0x4B5D0A12, 0x6E2C, 0x4F0D, {0x9A, 0x31, 0x5C, 0x70, 0x21, 0xD4, 0x8E, 0x07}};

struct IDirectDraw7 : IUnknown {
    // driver: null for the primary display.
    virtual HRESULT Initialize(GUID* driver) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    // Returns at the start of the next vertical blank: the display's refresh
    // period on the monotonic clock (60 Hz where the display reports none).
    virtual HRESULT WaitForVerticalBlank(DWORD flags, HANDLE event) = 0;

protected:
    ~IDirectDraw7() = default;
};

namespace KyPlatform {
// Vertical-blank waits made so far by every DirectDraw object.
long DirectDrawWaitCount();
// A refresh rate that replaces the display's (0 = the display's own).
void DirectDrawSetRefreshRate(int hertz);
// A procedure that a vertical-blank wait calls in place of sleeping (tests
// move a clock of their own with it); null sleeps again.
using DirectDrawWaitHook = void (*)();
void DirectDrawSetWaitHook(DirectDrawWaitHook hook);
// A procedure that sleeps to the given time on the monotonic clock
// (nanoseconds) in place of the wait's own sleep, which ends shortly before
// the blank (tests make it oversleep); null sleeps again.
using DirectDrawSleepHook = void (*)(int64_t untilNanoseconds);
void DirectDrawSetSleepHook(DirectDrawSleepHook hook);
// A clock (nanoseconds) that the wait reads in place of the monotonic clock,
// for its blanks, its sleep and its spin (tests run the wait's logic on a
// clock of their own with it); null reads the monotonic clock again.
using DirectDrawClockHook = int64_t (*)();
void DirectDrawSetClockHook(DirectDrawClockHook hook);
}  // namespace KyPlatform
