#pragma once
// Device-independent bitmaps: DIB sections over plain memory on memory device
// contexts, and drawing DIB data into them.
#include <vector>

#include "gdi.h"

struct HBITMAP__;
typedef HBITMAP__* HBITMAP;

#define BI_RGB 0
#define BI_RLE8 1
#define BI_RLE4 2
#define BI_BITFIELDS 3
#define BI_JPEG 4
#define BI_PNG 5
#define DIB_RGB_COLORS 0

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // negative: rows stored top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

// The header followed by the palette or, for BI_BITFIELDS, three masks.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

// The program carries no resources: null.
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);

HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// A DIB section of bit count 8, 24 or 32 (BI_RGB), rows padded to 4 bytes;
// *bits receives its pixels. `section` and `offset` must be null and 0.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
// DeleteObject (gdi.h) deletes sections too.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Draws DIB data into the section selected into a memory context, or into a
// window's client area through a window context; returns the
// number of lines drawn, 0 for a form it cannot draw (bit counts other than
// 1, 4, 8, 16, 24, 32; compressions other than BI_RGB and BI_BITFIELDS). The
// bits must hold every row the header describes. Channels narrower than 8
// bits are widened by repeating their top bits (5-bit v -> v << 3 | v >> 2).
int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);

#define SRCCOPY 0x00CC0020u
// Draws DIB data (16 or 32 bits with BI_BITFIELDS, or 24 or 32 bits BI_RGB)
// stretched into the rectangle of a window's device context, nearest pixels.
// Returns the number of source lines used, 0 for a form it cannot draw.
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);

// Layered windows: the picture of a memory context's DIB section replaces
// the window's. The stand-in draws the section's pixels (24 or 32 bits)
// into the client area at (0, 0), opaque: it keeps the window where it is
// and ignores the colour key, the blend and the window's extended style.
#define WS_EX_LAYERED 0x00080000u
#define ULW_COLORKEY 0x00000001u
#define ULW_ALPHA 0x00000002u
#define ULW_OPAQUE 0x00000004u
#define AC_SRC_OVER 0x00
#define AC_SRC_ALPHA 0x01
struct BLENDFUNCTION {
    BYTE BlendOp;
    BYTE BlendFlags;
    BYTE SourceConstantAlpha;
    BYTE AlphaFormat;
};
BOOL UpdateLayeredWindow(HWND window, HDC screenDc, POINT* position, SIZE* size, HDC sourceDc, POINT* sourcePosition,
                         COLORREF key, BLENDFUNCTION* blend, DWORD flags);

// What GetObjectW reports of a bitmap.
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;  // rounded up to 4
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};
// The BITMAP of a DIB section (size at least sizeof(BITMAP)); the number of
// bytes written, 0 for another object or a short buffer.
int GetObjectW(HGDIOBJ object, int size, void* out);

namespace KyPlatform {
// Deletes a DIB section; false for any other object. DeleteObject calls it.
bool DibSectionDelete(HGDIOBJ object);
// The header (top-down, negative height) and pixels of a DIB section; false
// for anything else.
bool DibSectionQuery(HBITMAP bitmap, BITMAPINFOHEADER* header, void** bits);

// What the window contexts were asked to draw, for tests: one record per
// SetDIBitsToDevice ('S'), StretchDIBits ('T'), UpdateLayeredWindow ('L')
// and Rectangle ('R').
struct GdiCallRecord {
    char kind;
    RECT dest;
    int sourceWidth, sourceHeight;
    const BITMAPINFOHEADER* header;  // null for Rectangle; valid during the call only
};
using GdiCallObserver = void (*)(const GdiCallRecord& record);
void SetGdiCallObserver(GdiCallObserver observer);
// The window's client pixels as the layer last drew them, 0x00RRGGBB, rows
// top-down; false when the window has no surface.
bool WindowSurfaceRead(HWND window, int* width, int* height, std::vector<uint32_t>* pixels);
}  // namespace KyPlatform
