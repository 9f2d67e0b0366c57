#include "window/KyDisplay.h"

#include "base/KyNotBuilt.h"
#include "win/gdi.h"

namespace KyLib {

int FullScreenDisplayIndex() { return 0; }

namespace {
DisplayInfo gDisplay0;
int gDisplayListBuilt = 0;
}  // namespace

// One display, the desktop as its device context reports it.
int BuildDisplayInfoList()
{
    KY_NOT_BUILT_STEP();
    HDC desktop = GetDC(nullptr);
    gDisplay0 = DisplayInfo{GetDeviceCaps(desktop, HORZRES), GetDeviceCaps(desktop, VERTRES),
                            GetDeviceCaps(desktop, BITSPIXEL), GetDeviceCaps(desktop, VREFRESH), 0, 0};
    ReleaseDC(nullptr, desktop);
    gDisplayListBuilt = 1;
    return 0;
}

const DisplayInfo* DisplayInfoAt(int display)
{
    KY_NOT_BUILT_STEP();
    return gDisplayListBuilt && display == 0 ? &gDisplay0 : nullptr;
}

}  // namespace KyLib
