/*
 * Start-up and shut-down entry points of the image system; both report 0.
 */
#include "image/KyImage.h"

#include "core/KyNotBuilt.h"

namespace KyLib {

int ImageSystemStartUp()
{
    KY_NOT_BUILT();
    return 0;
}

int ImageSystemShutDown()
{
    KY_NOT_BUILT();
    return 0;
}

}  // namespace KyLib
