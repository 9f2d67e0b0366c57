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

}  // namespace KyLib
