#pragma once
// Graphics device interface services.
#include "types.h"

struct HDC__;
typedef HDC__* HDC;

#define PLANES 14
#define BITSPIXEL 12
#define VREFRESH 116
#define HORZRES 8
#define VERTRES 10

// GetDC(nullptr) is the desktop's device context.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
int GetDeviceCaps(HDC dc, int index);

namespace KyPlatform {
// The desktop's colour depth as GetDeviceCaps reports it (32 by default);
// tests set 24 to drive the engine's refusal of 24-bit desktops.
void SetDesktopBitsPerPixel(int bits);
}  // namespace KyPlatform
