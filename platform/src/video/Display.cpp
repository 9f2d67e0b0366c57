// Monitors, display devices and display modes over SDL's displays. Every SDL
// display is one monitor and one device. The modes are reported at the
// desktop's colour depth: SDL calls a 4-byte XRGB desktop 24 bits, and no
// desktop of X11 or Wayland switches to 16 bits. A mode change is recorded
// and carried out by the full-screen window itself (SDL's desktop full
// screen for the desktop's own mode, SDL's exclusive full screen else).
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "TextConvert.h"
#include "UserInternal.h"
#include "win/display.h"
#include "win/gdi_dib.h"

namespace KyPlatform {
namespace {

// One display as reported: its desktop rectangle, its current mode and the modes it lists. For
// SDL's displays the list is never empty, since the current mode is added when SDL lists none.
struct DisplayRecord {
    RECT bounds;
    DisplayMode current;
    std::vector<DisplayMode> modes;
};

// Guards gOverride, gOverrideDisplays and gFullScreenMode. gDisplayDcs holds no data: only the
// addresses of its bytes serve as display contexts, one per display index.
std::mutex gDisplayMutex;
bool gOverride = false;
std::vector<DisplayRecord> gOverrideDisplays;
// The mode ChangeDisplaySettingsA last accepted for display 0. A width of 0 means none is in
// force, and display 0 then reports its desktop mode.
DisplayMode gFullScreenMode{0, 0, 0};
constexpr int kMaxDisplayDcs = 16;
char gDisplayDcs[kMaxDisplayDcs];

// SDL reports a refresh rate of 0 when it is unknown; 60 Hz is assumed then.
int RefreshOf(int refresh) { return refresh > 0 ? refresh : 60; }

// The displays as they are now: the override, else SDL's (modes of one
// resolution at several rates are all listed, as the system does).
std::vector<DisplayRecord> Displays()
{
    {
        std::lock_guard<std::mutex> lock(gDisplayMutex);
        // The override is returned as a copy made under the lock, so callers work on a snapshot
        // that a later SetDisplayOverride cannot change.
        if (gOverride) return gOverrideDisplays;
    }
    std::vector<DisplayRecord> out;
    // Before SDL's video is ready no display is reported, and callers see an empty list.
    if (!SdlVideoReady()) return out;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        DisplayRecord record{};
        SDL_Rect bounds{};
        SDL_GetDisplayBounds(i, &bounds);
        record.bounds = RECT{bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
        SDL_DisplayMode mode{};
        // If the desktop mode cannot be read, the display's bounds give its size at 60 Hz.
        if (SDL_GetDesktopDisplayMode(i, &mode) == 0)
            record.current = DisplayMode{mode.w, mode.h, RefreshOf(mode.refresh_rate)};
        else record.current = DisplayMode{bounds.w, bounds.h, 60};
        const int modes = SDL_GetNumDisplayModes(i);
        for (int m = 0; m < modes; ++m)
            if (SDL_GetDisplayMode(i, m, &mode) == 0)
                record.modes.push_back(DisplayMode{mode.w, mode.h, RefreshOf(mode.refresh_rate)});
        // This keeps EnumDisplaySettingsW's index 0 valid for every SDL display.
        if (record.modes.empty()) record.modes.push_back(record.current);
        out.push_back(std::move(record));
    }
    return out;
}

// Names count from 1: index 0 is \\.\DISPLAY1 and index 1 is \\.\DISPLAY2.
std::u16string DeviceName(int index) { return u"\\\\.\\DISPLAY" + Utf8ToUtf16(std::to_string(index + 1)); }

// The display a device name names (null: the first), or -1.
int DisplayOfName(LPCWSTR name, int count)
{
    // A null name picks the first display, and fails with -1 when there are no displays.
    if (!name) return count > 0 ? 0 : -1;
    for (int i = 0; i < count; ++i)
        if (DeviceName(i) == name) return i;
    return -1;
}

// The depth comes from the desktop's context, which answers BITSPIXEL with the value set by
// SetDesktopBitsPerPixel (32 by default). The desktop context needs no release.
int DesktopBits() { return GetDeviceCaps(GetDC(nullptr), BITSPIXEL); }

// Copies at most capacity - 1 characters and always terminates, so capacity must be at least 1.
// For example, a 40-character name in 32 slots keeps 31 characters.
void CopyName(WCHAR* out, size_t capacity, const std::u16string& text)
{
    const size_t n = std::min(text.size(), capacity - 1);
    std::copy_n(text.data(), n, out);
    out[n] = 0;
}

}  // namespace

// Replaces SDL's displays with the given ones until the next call with null. Either way, any
// recorded full-screen mode is forgotten. count is ignored when displays is null, and a negative
// modeCount gives no modes.
void SetDisplayOverride(const DisplayDescription* displays, int count)
{
    std::lock_guard<std::mutex> lock(gDisplayMutex);
    gOverrideDisplays.clear();
    gOverride = displays != nullptr;
    gFullScreenMode = DisplayMode{0, 0, 0};
    for (int i = 0; displays && i < count; ++i) {
        DisplayRecord record{displays[i].bounds, displays[i].current, {}};
        record.modes.assign(displays[i].modes, displays[i].modes + std::max(0, displays[i].modeCount));
        gOverrideDisplays.push_back(std::move(record));
    }
}

// Reports a width and height of 0 when no mode change is in force.
void FullScreenModeQuery(int* width, int* height)
{
    std::lock_guard<std::mutex> lock(gDisplayMutex);
    if (width) *width = gFullScreenMode.width;
    if (height) *height = gFullScreenMode.height;
}

// A context made by CreateDCW is an address inside gDisplayDcs, so its offset is the display
// index. Any other handle gives -1.
int DisplayDcIndex(HDC dc)
{
    const auto* p = reinterpret_cast<const char*>(dc);
    return p >= gDisplayDcs && p < gDisplayDcs + kMaxDisplayDcs ? static_cast<int>(p - gDisplayDcs) : -1;
}

bool DisplayCurrentMode(int display, int* width, int* height, int* refresh)
{
    const std::vector<DisplayRecord> displays = Displays();
    if (display < 0 || display >= static_cast<int>(displays.size())) return false;
    DisplayMode mode = displays[display].current;
    // Only display 0 takes mode changes, so only it reports the recorded mode in place of its
    // desktop mode.
    if (display == 0) {
        std::lock_guard<std::mutex> lock(gDisplayMutex);
        if (gFullScreenMode.width > 0) mode = gFullScreenMode;
    }
    if (width) *width = mode.width;
    if (height) *height = mode.height;
    if (refresh) *refresh = mode.refresh;
    return true;
}

// Finds the display whose top-left corner and size match the client area exactly. On display 0, a
// recorded mode whose size differs from the desktop's becomes the size matched, and desktopMode is
// false. Example: with a 1920x1080 desktop and 640x480 recorded, only a 640x480 client at display
// 0's origin matches.
bool FullScreenPlacement(const RECT& client, bool* desktopMode, int* refresh)
{
    const std::vector<DisplayRecord> displays = Displays();
    for (size_t i = 0; i < displays.size(); ++i) {
        const DisplayRecord& d = displays[i];
        DisplayMode mode = d.current;
        bool desktop = true;
        if (i == 0) {
            std::lock_guard<std::mutex> lock(gDisplayMutex);
            if (gFullScreenMode.width > 0 &&
                (gFullScreenMode.width != d.current.width || gFullScreenMode.height != d.current.height))
                mode = gFullScreenMode, desktop = false;
        }
        if (client.left == d.bounds.left && client.top == d.bounds.top && client.right - client.left == mode.width &&
            client.bottom - client.top == mode.height) {
            if (desktopMode) *desktopMode = desktop;
            if (refresh) *refresh = mode.refresh;
            return true;
        }
    }
    return false;
}

}  // namespace KyPlatform

using namespace KyPlatform;

BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC procedure, LPARAM data)
{
    // Only the form that lists every monitor is served: a device context or a clip rectangle makes
    // the call fail.
    if (dc || clip || !procedure) return FALSE;
    const std::vector<DisplayRecord> displays = Displays();
    for (size_t i = 0; i < displays.size(); ++i) {
        RECT bounds = displays[i].bounds;
        // Monitor handles are the display index plus 1, so no monitor is null; GetMonitorInfoW
        // undoes the offset. A procedure returning FALSE stops the walk, but the call still
        // succeeds.
        if (!procedure(reinterpret_cast<HMONITOR>(i + 1), nullptr, &bounds, data)) break;
    }
    return TRUE;
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW* info)
{
    // Only the extended structure is accepted, because szDevice is written.
    if (!info || info->cbSize != sizeof(MONITORINFOEXW)) return FALSE;
    const std::vector<DisplayRecord> displays = Displays();
    const auto index = reinterpret_cast<uintptr_t>(monitor);
    if (index < 1 || index > displays.size()) return FALSE;
    const DisplayRecord& d = displays[index - 1];
    info->rcMonitor = d.bounds;
    // The work area is the whole display: no taskbar or panel is subtracted.
    info->rcWork = d.bounds;
    info->dwFlags = index == 1 ? MONITORINFOF_PRIMARY : 0;
    CopyName(info->szDevice, 32, DeviceName(static_cast<int>(index - 1)));
    return TRUE;
}

BOOL EnumDisplayDevicesW(LPCWSTR device, DWORD index, DISPLAY_DEVICEW* out, DWORD)
{
    // Only the adapter list is served; naming a device to list its monitors fails.
    if (device || !out || out->cb != sizeof(DISPLAY_DEVICEW)) return FALSE;
    const std::vector<DisplayRecord> displays = Displays();
    if (index >= displays.size()) return FALSE;
    const DWORD cb = out->cb;
    // cb is kept across the clear because the caller sets it and checks it on later calls.
    std::memset(out, 0, sizeof *out);
    out->cb = cb;
    CopyName(out->DeviceName, 32, DeviceName(static_cast<int>(index)));
    std::u16string description = u"Display";
    // Override displays are described as "Display"; SDL's own displays take SDL's name when it has
    // one.
    if (!gOverride && SdlVideoReady())
        if (const char* name = SDL_GetDisplayName(static_cast<int>(index))) description = Utf8ToUtf16(name);
    CopyName(out->DeviceString, 128, description);
    out->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (index == 0 ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
    return TRUE;
}

BOOL EnumDisplaySettingsW(LPCWSTR device, DWORD index, DEVMODEW* mode)
{
    if (!mode) return FALSE;
    const std::vector<DisplayRecord> displays = Displays();
    const int display = DisplayOfName(device, static_cast<int>(displays.size()));
    if (display < 0) return FALSE;
    DisplayMode chosen{};
    // ENUM_CURRENT_SETTINGS reports display 0's recorded mode when one is in force. Other indexes
    // walk the listed modes, and the first index past the end fails, which ends a caller's
    // enumeration.
    if (index == ENUM_CURRENT_SETTINGS) {
        if (!DisplayCurrentMode(display, &chosen.width, &chosen.height, &chosen.refresh)) return FALSE;
    } else if (index < displays[display].modes.size()) {
        chosen = displays[display].modes[index];
    } else {
        return FALSE;
    }
    std::memset(mode, 0, sizeof *mode);
    mode->dmSize = sizeof(DEVMODEW);
    mode->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    // Every mode, listed or current, carries the desktop's present depth.
    mode->dmBitsPerPel = static_cast<DWORD>(DesktopBits());
    mode->dmPelsWidth = static_cast<DWORD>(chosen.width);
    mode->dmPelsHeight = static_cast<DWORD>(chosen.height);
    mode->dmDisplayFrequency = static_cast<DWORD>(chosen.refresh);
    return TRUE;
}

// A mode is taken when display 0 lists it at the desktop's depth (and rate,
// when one is given); the window that covers it then goes full screen.
LONG ChangeDisplaySettingsA(DEVMODEA* mode, DWORD)
{
    // A null mode goes back to the desktop mode by forgetting the recorded one.
    if (!mode) {
        std::lock_guard<std::mutex> lock(gDisplayMutex);
        gFullScreenMode = DisplayMode{0, 0, 0};
        return DISP_CHANGE_SUCCESSFUL;
    }
    const std::vector<DisplayRecord> displays = Displays();
    if (displays.empty()) return DISP_CHANGE_FAILED;
    // Fields that are not flagged are taken from display 0's current mode, and without a rate the
    // first listed mode of that size wins. Example: with 640x480 listed at 60 and then 75 Hz and
    // no rate given, the 60 Hz mode is recorded.
    const bool rate = (mode->dmFields & DM_DISPLAYFREQUENCY) != 0;
    if ((mode->dmFields & DM_BITSPERPEL) && static_cast<int>(mode->dmBitsPerPel) != DesktopBits())
        return DISP_CHANGE_BADMODE;
    const DisplayRecord& d = displays[0];
    const int width = (mode->dmFields & DM_PELSWIDTH) ? static_cast<int>(mode->dmPelsWidth) : d.current.width;
    const int height = (mode->dmFields & DM_PELSHEIGHT) ? static_cast<int>(mode->dmPelsHeight) : d.current.height;
    for (const DisplayMode& listed : d.modes) {
        if (listed.width != width || listed.height != height) continue;
        if (rate && static_cast<int>(mode->dmDisplayFrequency) != listed.refresh) continue;
        std::lock_guard<std::mutex> lock(gDisplayMutex);
        gFullScreenMode = listed;
        return DISP_CHANGE_SUCCESSFUL;
    }
    return DISP_CHANGE_BADMODE;
}

HDC CreateDCW(LPCWSTR, LPCWSTR device, LPCWSTR, const void* data)
{
    // Any driver data makes the call fail.
    if (data) return nullptr;
    const int display = DisplayOfName(device, static_cast<int>(Displays().size()));
    // Only the first kMaxDisplayDcs displays get a context. A display always gets the same handle,
    // and nothing frees it.
    if (display < 0 || display >= kMaxDisplayDcs) return nullptr;
    return reinterpret_cast<HDC>(&gDisplayDcs[display]);
}
