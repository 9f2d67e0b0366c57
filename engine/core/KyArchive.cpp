/*
 * Archive-layer start-up and shutdown; both report through KY_NOT_BUILT and return 0.
 */
#include "core/KyArchive.h"

#include "core/KyNotBuilt.h"

namespace KyLib {

int ArchiveLayerStartUp()
{
    KY_NOT_BUILT();
    return 0;
}

int ArchiveLayerShutDown()
{
    KY_NOT_BUILT();
    return 0;
}

}  // namespace KyLib
