#pragma once
// Monitors, display devices and display modes, and the device contexts of
// single displays. Every display is a monitor and a device named
// "\\.\DISPLAYn" (n from 1); the modes of a display are the resolutions it
// offers, all reported at the desktop's colour depth.
#include "gdi.h"

struct HMONITOR__;
typedef HMONITOR__* HMONITOR;

typedef BOOL (*MONITORENUMPROC)(HMONITOR monitor, HDC dc, RECT* rect, LPARAM data);
// Calls the procedure for every monitor (dc and clip must be null) until it
// returns FALSE.
BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC procedure, LPARAM data);

#define MONITORINFOF_PRIMARY 0x1
struct MONITORINFOEXW {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
    WCHAR szDevice[32];
};
static_assert(sizeof(MONITORINFOEXW) == 104);
// cbSize must be sizeof(MONITORINFOEXW).
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW* info);

#define DISPLAY_DEVICE_ATTACHED_TO_DESKTOP 0x1
#define DISPLAY_DEVICE_PRIMARY_DEVICE 0x4
struct DISPLAY_DEVICEW {
    DWORD cb;
    WCHAR DeviceName[32];
    WCHAR DeviceString[128];
    DWORD StateFlags;
    WCHAR DeviceID[128];
    WCHAR DeviceKey[128];
};
static_assert(sizeof(DISPLAY_DEVICEW) == 840);
// The adapter of index `index` (device must be null); FALSE past the last.
BOOL EnumDisplayDevicesW(LPCWSTR device, DWORD index, DISPLAY_DEVICEW* out, DWORD flags);

#define DM_BITSPERPEL 0x00040000u
#define DM_PELSWIDTH 0x00080000u
#define DM_PELSHEIGHT 0x00100000u
#define DM_DISPLAYFREQUENCY 0x00400000u
#define ENUM_CURRENT_SETTINGS ((DWORD)-1)

// The display fields of the mode records; the printer fields between them
// are kept as reserved bytes.
struct DEVMODEA {
    CHAR dmDeviceName[32];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    BYTE dmPrinterFields[58];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
    DWORD dmReserved[8];
};
static_assert(sizeof(DEVMODEA) == 156);

struct DEVMODEW {
    WCHAR dmDeviceName[32];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    BYTE dmPrinterFields[90];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
    DWORD dmReserved[8];
};
static_assert(sizeof(DEVMODEW) == 220);

// Mode `index` of the named display (null: the first), or its current mode
// with ENUM_CURRENT_SETTINGS; FALSE past the last.
BOOL EnumDisplaySettingsW(LPCWSTR device, DWORD index, DEVMODEW* mode);

#define CDS_FULLSCREEN 0x4u
#define DISP_CHANGE_BADMODE (-2)
// A context for the named display's device (driver and output ignored; data
// must be null): GetDeviceCaps reports that display's current mode.
// DeleteDC releases it.
HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const void* data);

namespace KyPlatform {

// One display as tests describe it: its rectangle on the desktop, its
// current mode and the modes it lists.
struct DisplayMode {
    int width, height, refresh;
};
struct DisplayDescription {
    RECT bounds;
    DisplayMode current;
    const DisplayMode* modes;
    int modeCount;
};
// Replaces SDL's displays by the given ones (count 0: no display at all);
// null puts SDL's back.
void SetDisplayOverride(const DisplayDescription* displays, int count);
// The mode the last ChangeDisplaySettingsA switched display 0 to, or 0 x 0
// while the desktop's own mode is in use.
void FullScreenModeQuery(int* width, int* height);
// The display of a context made by CreateDCW, or -1.
int DisplayDcIndex(HDC dc);

}  // namespace KyPlatform
