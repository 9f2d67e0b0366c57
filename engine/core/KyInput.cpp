/*
 * Input front-end entry points; each reports through KY_NOT_BUILT and returns 0.
 */
#include "core/KyInput.h"

#include "core/KyNotBuilt.h"

namespace KyLib {

int InputFrontStartUp()
{
    KY_NOT_BUILT();
    return 0;
}

int InputFrontShutDown()
{
    KY_NOT_BUILT();
    return 0;
}


int InputStatesRefresh(int)
{
    KY_NOT_BUILT();
    return 0;
}

int JoypadVibrationTick()
{
    KY_NOT_BUILT();
    return 0;
}

int JoypadVibrationFlush()
{
    KY_NOT_BUILT();
    return 0;
}

int ReacquireInputDevices()
{
    KY_NOT_BUILT();
    return 0;
}

int TouchFrameStore(const TouchFrame*)
{
    KY_NOT_BUILT();
    return 0;
}

int PointerPositionQuery(int* x, int* y)
{
    KY_NOT_BUILT();
    // Zeroes whichever of the two outputs is given, so a caller reads the pointer at 0,0; either
    // pointer may be null.
    if (x) *x = 0;
    if (y) *y = 0;
    return 0;
}

int DirectInputMouseActiveWin()
{
    KY_NOT_BUILT();
    return 0;
}

int TakeMouseWheel(int)
{
    KY_NOT_BUILT();
    return 0;
}

int PrivateInputFlagSet(int, int)
{
    KY_NOT_BUILT();
    return 0;
}

}  // namespace KyLib
