#include "model/KyModel.h"

#include "base/KyNotBuilt.h"

namespace KyLib {

// With no hardware renderer the model system has nothing to start; it
// succeeds either way.
int ModelSystemStartUp()
{
    KY_NOT_BUILT_STEP();
    return 0;
}

int ModelSystemShutDown()
{
    KY_NOT_BUILT_STEP();
    return 0;
}

}  // namespace KyLib
