// The display list: every monitor with its device name, current mode and the
// modes of 16 bits or more that its device lists, in the system's order.
#include "window/KyDisplay.h"

#include <cstring>

#include "base/KySystemDll.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "win/display.h"
#include "win/gdi_dib.h"

namespace KyLib {

namespace {

// Set only by BuildDisplayInfoList once its records are filled, and reset to null by
// FreeDisplayInfoList; a non-null value marks the list as built.
constinit DisplayInfo* gDisplays = nullptr;
constinit int32_t gDisplayCount = 0;

// Passed to DisplayMonitorEnumProc through the LPARAM; count is the number of monitors seen in the
// counting pass and the next record index in the filling pass.
struct MonitorWalk {
    DisplayInfo* records;  // null while counting
    int32_t capacity;
    int32_t count;
};

// Compares UTF-16 units up to the first difference or terminator, so "AB" against "ABC" stops at 0
// versus 'C' and gives false.
bool SameName(const char16_t* a, const char16_t* b)
{
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

using EnumDevicesProc = BOOL (*)(LPCWSTR, DWORD, DISPLAY_DEVICEW*, DWORD);

// Uses the function pointer from RuntimeApiTable when it is set, otherwise the directly linked
// EnumDisplayDevicesW.
EnumDevicesProc DevicesProc()
{
    if (RuntimeApiTable.EnumDisplayDevicesW)
        return reinterpret_cast<EnumDevicesProc>(RuntimeApiTable.EnumDisplayDevicesW);
    return EnumDisplayDevicesW;
}

// Both mode passes in BuildDisplayInfoList use this test, which keeps the counted and stored
// totals in step.
bool ModeListed(const DEVMODEW& mode) { return mode.dmBitsPerPel >= 16; }

}  // namespace

int FullScreenDisplayIndex() { return 0; }

// Counts monitors while there is no array; fills at most the counted records
// afterwards, so a monitor that appears between the passes is left out.
BOOL DisplayMonitorEnumProc(HMONITOR monitor, HDC, RECT*, LPARAM data)
{
    auto* walk = reinterpret_cast<MonitorWalk*>(data);
    if (!walk->records) {
        ++walk->count;
        return TRUE;
    }
    // Returning FALSE ends the enumeration once every counted record is filled.
    if (walk->count >= walk->capacity) return FALSE;
    DisplayInfo& d = walk->records[walk->count];
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) {
        d.monitor = info.rcMonitor;
        d.left = info.rcMonitor.left, d.top = info.rcMonitor.top;
        static_assert(sizeof d.deviceName >= sizeof info.szDevice);
        std::memcpy(d.deviceName, info.szDevice, sizeof info.szDevice);
        // Ends the name at unit 31 even when szDevice fills its whole array.
        d.deviceName[31] = 0;
        // If GetMonitorInfoW or CreateDCW fails, the fields it would set stay zero from the zeroed
        // allocation, yet the monitor is still logged and counted.
        if (HDC dc = CreateDCW(u"DISPLAY", d.deviceName, nullptr, nullptr)) {
            d.width = GetDeviceCaps(dc, HORZRES);
            d.height = GetDeviceCaps(dc, VERTRES);
            // Bits per pixel times planes, e.g. 32 bits on 1 plane gives 32.
            d.colourBits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
            d.refreshRate = GetDeviceCaps(dc, VREFRESH);
            DeleteDC(dc);
        }
    }
    LogFormatAddWide(u"No.%d  モニター名：%s　%dx%d　%dbit　%dHz", walk->count, d.deviceName, d.width, d.height,
                     d.colourBits, d.refreshRate);
    ++walk->count;
    return TRUE;
}

int BuildDisplayInfoList()
{
    // A second call returns 0 without rebuilding; call FreeDisplayInfoList first to rebuild.
    if (gDisplays) return 0;
    LogFormatAddWide(u"ディスプレイ情報のセットアップ開始");
    LogIndentUp();
    MonitorWalk walk{nullptr, 0, 0};
    EnumDisplayMonitors(nullptr, nullptr, DisplayMonitorEnumProc, reinterpret_cast<LPARAM>(&walk));
    const EnumDevicesProc devices = DevicesProc();
    int32_t deviceCount = 0;
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    while (devices(nullptr, static_cast<DWORD>(deviceCount), &device, 0)) ++deviceCount;
    LogFormatAddWide(u"モニターの数：%d  ディスプレイデバイスの数：%d", walk.count, deviceCount);

    const int32_t monitors = walk.count;
    // Allocates at least one record, so with zero monitors gDisplays is still non-null and the
    // list counts as built.
    auto* records = static_cast<DisplayInfo*>(KY_ALLOC_ZEROED(sizeof(DisplayInfo) * (monitors > 0 ? monitors : 1)));
    if (!records) {
        LogFormatAddWide(u"[エラー]ディスプレイ情報保存用のメモリ確保に失敗しました");
        LogIndentDown();
        return -1;
    }
    walk = MonitorWalk{records, monitors, 0};
    EnumDisplayMonitors(nullptr, nullptr, DisplayMonitorEnumProc, reinterpret_cast<LPARAM>(&walk));
    gDisplays = records;
    // Takes the filled count, which can be lower than monitors if one vanished between the two
    // passes.
    gDisplayCount = walk.count;

    int result = 0;
    for (int32_t i = 0; i < deviceCount; ++i) {
        // Cleared and given cb again before each call.
        device = DISPLAY_DEVICEW{};
        device.cb = sizeof device;
        if (!devices(nullptr, static_cast<DWORD>(i), &device, 0)) break;
        DisplayInfo* d = nullptr;
        for (int32_t k = 0; k < gDisplayCount && !d; ++k)
            if (SameName(gDisplays[k].deviceName, device.DeviceName)) d = &gDisplays[k];
        // Skips devices that match no monitor, and a monitor already given modes by an earlier
        // device of the same name.
        if (!d || d->modes) continue;
        DEVMODEW mode{};
        mode.dmSize = sizeof mode;
        int32_t count = 0;
        for (DWORD m = 0; EnumDisplaySettingsW(device.DeviceName, m, &mode); ++m)
            if (ModeListed(mode)) ++count;
        if (count == 0) continue;
        d->modes = static_cast<DisplayModeEntry*>(KY_ALLOC(sizeof(DisplayModeEntry) * count));
        // On failure the loop stops and -1 is returned, but gDisplays stays set with the modes
        // built so far for FreeDisplayInfoList to release.
        if (!d->modes) {
            d->modeCount = 0;
            result = -1;
            break;
        }
        int32_t stored = 0;
        // Stops at the counted total, so modes that appear between the passes are dropped and
        // stored can end below count.
        for (DWORD m = 0; stored < count && EnumDisplaySettingsW(device.DeviceName, m, &mode); ++m)
            if (ModeListed(mode))
                d->modes[stored++] = DisplayModeEntry{
                    static_cast<int32_t>(mode.dmPelsWidth), static_cast<int32_t>(mode.dmPelsHeight),
                    static_cast<int32_t>(mode.dmBitsPerPel), static_cast<int32_t>(mode.dmDisplayFrequency)};
        d->modeCount = stored;
    }
    LogIndentDown();
    // The failure path skips the completion log; the list stays marked as built.
    if (result < 0) return -1;
    LogFormatAddWide(u"ディスプレイ情報のセットアップ完了");
    return 0;
}

int FreeDisplayInfoList()
{
    for (int32_t i = 0; gDisplays && i < gDisplayCount; ++i) KY_FREE(gDisplays[i].modes);
    KY_FREE(gDisplays);
    gDisplays = nullptr;
    gDisplayCount = 0;
    return 0;
}

const DisplayInfo* DisplayInfoAt(int display)
{
    // Gives null before the list is built and for any index outside 0 to gDisplayCount - 1.
    return gDisplays && display >= 0 && display < gDisplayCount ? &gDisplays[display] : nullptr;
}

int DisplayInfoCount() { return gDisplays ? gDisplayCount : 0; }

}  // namespace KyLib
