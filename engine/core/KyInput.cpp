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

}  // namespace KyLib
