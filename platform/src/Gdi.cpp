// Device contexts: the desktop's context reports one plane of 32 bits.
#include <atomic>

#include "win/gdi.h"

namespace {
std::atomic<int> gDesktopBits{32};
HDC DesktopDc()
{
    static char desktop;
    return reinterpret_cast<HDC>(&desktop);
}
}  // namespace

namespace KyPlatform {
void SetDesktopBitsPerPixel(int bits) { gDesktopBits.store(bits); }
}  // namespace KyPlatform

HDC GetDC(HWND window) { return window == nullptr ? DesktopDc() : nullptr; }

int ReleaseDC(HWND, HDC dc) { return dc == DesktopDc() ? 1 : 0; }

int GetDeviceCaps(HDC dc, int index)
{
    if (dc != DesktopDc()) return 0;
    switch (index) {
    case PLANES: return 1;
    case BITSPIXEL: return gDesktopBits.load();
    case VREFRESH: return 60;
    default: return 0;
    }
}
