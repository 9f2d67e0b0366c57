#include "core/KyWindow.h"

#include "core/KyNotBuilt.h"

namespace KyLib {

MainWindowStateRecord MainWindowState;

int SystemInfoLog()
{
    KY_NOT_BUILT();
    return 0;
}

int ComStartUp()
{
    KY_NOT_BUILT();
    return 0;
}

int ComShutDown()
{
    KY_NOT_BUILT();
    return 0;
}

int WindowSystemStartUp()
{
    KY_NOT_BUILT();
    return 0;
}

int WindowSystemShutDown()
{
    KY_NOT_BUILT();
    return 0;
}

void ForceForegroundWindow(HWND, int) { KY_NOT_BUILT(); }

// Without a window there is nothing to pump: the program is told to quit.
int PumpMessages()
{
    KY_NOT_BUILT();
    return -1;
}

}  // namespace KyLib

namespace KyLib {

// Before start-up the mode is only recorded.
int ChangeWindowMode(int windowMode)
{
    KY_NOT_BUILT();
    MainWindowState.windowMode = windowMode ? 1 : 0;
    return 0;
}

}  // namespace KyLib
