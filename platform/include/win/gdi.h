#pragma once
// Graphics device interface services: device contexts of the desktop and of
// windows, brushes and filled rectangles, and the display mode.
#include "types.h"
#include "user.h"

typedef void* HGDIOBJ;
typedef DWORD COLORREF;

#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)((c) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))

#define PLANES 14
#define BITSPIXEL 12
#define VREFRESH 116
#define HORZRES 8
#define VERTRES 10

#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define NULL_BRUSH 5

// GetDC(nullptr) is the desktop's device context; a window's context paints
// its client area.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
int GetDeviceCaps(HDC dc, int index);
HGDIOBJ GetStockObject(int object);
HBRUSH CreateSolidBrush(COLORREF colour);
// Fills the rectangle (right and bottom exclusive) of a window context with
// the brush selected into it (SelectObject, gdi_dib.h).
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL DeleteObject(HGDIOBJ object);

struct DEVMODEA;
#define DISP_CHANGE_SUCCESSFUL 0
#define DISP_CHANGE_FAILED (-1)
// A null mode returns the display to the desktop's own mode.
LONG ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags);

namespace KyPlatform {
// The desktop's colour depth as GetDeviceCaps reports it (32 by default);
// tests set 24 to drive the engine's refusal of 24-bit desktops.
void SetDesktopBitsPerPixel(int bits);
}  // namespace KyPlatform
