// The vertical-blank timer over a DirectDraw object.
#include <atomic>
#include <cstdlib>

#include "base/KyClock.h"
#include "graphics/KyGraphics.h"
#include "log/KyLog.h"
#include "win/com.h"
#include "win/ddraw.h"
#include "win/kernel.h"
#include "window/KyWindow.h"

namespace KyLib {

constinit VblankTimerRecord VblankTimer{nullptr, -1, 0, nullptr, nullptr, nullptr};

namespace {

// Set while a measurement on its own thread is to end at its next blank: its
// result is about to be replaced, or its object released.
constinit std::atomic<bool> gStopMeasuring{false};
void StopMeasurement();

int64_t Now() { return VblankTimer.Clock ? VblankTimer.Clock() : GetMicrosecondClock(); }
void Pause(DWORD milliseconds)
{
    if (VblankTimer.SleepMs) VblankTimer.SleepMs(milliseconds);
    else Sleep(milliseconds);
}
void WaitBlank() { VblankTimer.VblankDirectDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr); }

}  // namespace

int DDrawVblank_Create()
{
    if (GraphicsThreadCheck() < 0) return -1;
    DDrawVblank_Release();
    LogTextAddWide(u"DirectDraw オブジェクトの取得を行います....  ");
    void* object = nullptr;
    if (CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, &object) != S_OK || !object) {
        LogTextAddWide(u"オブジェクトの取得に失敗しました\n");
        return -1;
    }
    auto* ddraw = static_cast<IDirectDraw7*>(object);
    LogTextAddWide(u"成功\n");
    LogTextAddWide(u"引き続き初期化処理... ");
    if (ddraw->Initialize(nullptr) != DD_OK) {
        LogTextAddWide(u"DirectDrawオブジェクトの初期化に失敗しました\n");
        ddraw->Release();
        return -1;
    }
    LogTextAddWide(u"初期化に成功しました\n");
    ddraw->SetCooperativeLevel(MainWindowHandleQuery(), DDSCL_NORMAL);
    VblankTimer.VblankDirectDraw = ddraw;
    if (GfxDevice.DesktopCompositionMode == 2) DesktopCompositionEnable(0);
    return 0;
}

int DDrawVblank_Release()
{
    if (GraphicsThreadCheck() < 0) return -1;
    StopMeasurement();
    if (VblankTimer.VblankDirectDraw) VblankTimer.VblankDirectDraw->Release();
    VblankTimer.VblankDirectDraw = nullptr;
    return 0;
}

IDirectDraw7* DDrawVblank_GetObject() { return VblankTimer.VblankDirectDraw; }

void* GetVblankDirectDraw() { return VblankTimer.VblankDirectDraw; }

namespace {

int WaitCore()
{
    if (!VblankTimer.VblankDirectDraw) return 0;
    const int64_t threshold = VblankTimer.VblankPeriodUs < 0 ? 4000 : VblankTimer.VblankPeriodUs - 3000;
    if (Now() - VblankTimer.LastVblankUs >= threshold) {
        WaitBlank();
        VblankTimer.LastVblankUs = Now();
        Pause(0);
        return 0;
    }
    Pause(0);
    while (Now() - VblankTimer.LastVblankUs < threshold) Pause(1);
    WaitBlank();
    VblankTimer.LastVblankUs = Now();
    return 0;
}

int MeasureCore()
{
    VblankTimer.VblankPeriodUs = -1;
    if (!VblankTimer.VblankDirectDraw) return 0;
    WaitBlank();
    int64_t previousTime = Now(), previousInterval = 0, sum = 0;
    int count = 0;
    for (int tries = 0; tries < 60; ++tries) {
        WaitBlank();
        if (gStopMeasuring.load()) return 0;
        const int64_t now = Now();
        const int64_t interval = now - previousTime;
        if (std::llabs(interval - previousInterval) >= 1000) {
            count = 0;
            sum = 0;
        } else {
            sum += interval;
            ++count;
        }
        previousInterval = interval;
        previousTime = now;
        if (count == 10) {
            VblankTimer.VblankPeriodUs = static_cast<int32_t>(static_cast<uint32_t>(sum)) / 10;
            break;
        }
        Pause(5);
    }
    WaitCore();
    return 0;
}

DWORD WINAPI MeasureThread(LPVOID)
{
    MeasureCore();
    return 0;
}

}  // namespace

void DDrawVblank_JoinMeasurement()
{
    if (GraphicsThreadCheck() < 0) return;
    if (!VblankTimer.measuring) return;
    WaitForSingleObject(VblankTimer.measuring, INFINITE);
    CloseHandle(VblankTimer.measuring);
    VblankTimer.measuring = nullptr;
}

namespace {

// Ends a measurement on its own thread at its next blank, leaving the period
// unknown: what replaces it or releases the object need not wait up to a
// second for a result it would drop.
void StopMeasurement()
{
    if (!VblankTimer.measuring) return;
    gStopMeasuring = true;
    DDrawVblank_JoinMeasurement();
    gStopMeasuring = false;
}

}  // namespace

int DDrawVblank_MeasurePeriod()
{
    if (GraphicsThreadCheck() < 0) return -1;
    StopMeasurement();
    return MeasureCore();
}

int DDrawVblank_MeasurePeriodInBackground()
{
    if (GraphicsThreadCheck() < 0) return -1;
    StopMeasurement();
    VblankTimer.VblankPeriodUs = -1;
    if (!VblankTimer.VblankDirectDraw) return 0;
    VblankTimer.measuring = CreateThread(nullptr, 0, MeasureThread, nullptr, 0, nullptr);
    if (!VblankTimer.measuring) MeasureCore();
    return 0;
}

int DDrawVblank_Wait()
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (VblankTimer.measuring && WaitForSingleObject(VblankTimer.measuring, 0) == WAIT_TIMEOUT) {
        // The period is still being measured: wait for the next blank alone
        // and leave the timer's fields to the measurement.
        WaitBlank();
        return 0;
    }
    DDrawVblank_JoinMeasurement();
    return WaitCore();
}

}  // namespace KyLib
