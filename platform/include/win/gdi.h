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

// ---- Regions ---------------------------------------------------------------------------------
// A region is a set of pixels kept as rectangles in bands: rows of equal
// spans from top to bottom, each band's rectangles from left to right, none
// touching another of its band, and no two bands with the same spans next to
// each other. DeleteObject deletes a region.
#define RGN_ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5
#define RDH_RECTANGLES 1

struct RGNDATAHEADER {
    DWORD dwSize;  // sizeof(RGNDATAHEADER)
    DWORD iType;   // RDH_RECTANGLES
    DWORD nCount;  // rectangles that follow the header
    DWORD nRgnSize;
    RECT rcBound;
};
struct RGNDATA {
    RGNDATAHEADER rdh;
    char Buffer[1];  // nCount RECTs
};

HRGN CreateRectRgn(int left, int top, int right, int bottom);
// The union of the data's rectangles (transforms are not supported: `xform`
// must be null); null when the data is short of its count or malformed.
HRGN ExtCreateRegion(const void* xform, DWORD bytes, const RGNDATA* data);
// dest = a op b (b unused for RGN_COPY); the kind of the result, RGN_ERROR on
// failure. dest may be a or b.
int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode);
int OffsetRgn(HRGN region, int x, int y);
// The bytes the region's data take; with a buffer of at least that many,
// the data (its rectangles banded as above). 0 on failure.
DWORD GetRegionData(HRGN region, DWORD bytes, RGNDATA* data);
int GetRgnBox(HRGN region, RECT* box);
BOOL PtInRegion(HRGN region, int x, int y);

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
