#include "core/KyAsyncLoad.h"

#include "core/KyNotBuilt.h"

namespace KyLib {

int32_t MainThreadCall(MainThreadCallRecord*)
{
    KY_NOT_BUILT();
    return -1;
}

}  // namespace KyLib
