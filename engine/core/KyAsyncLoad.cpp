/*
 * Entry points for the loader lock, the loader thread pool and the hand-off of calls to the main
 * thread. Each reports through KY_NOT_BUILT; MainThreadCall returns -1 and the others return 0.
 */
#include "core/KyAsyncLoad.h"

#include "core/KyNotBuilt.h"

namespace KyLib {

int32_t MainThreadCall(MainThreadCallRecord*)
{
    KY_NOT_BUILT();
    return -1;
}


int LoaderLockCreate(uint32_t)
{
    KY_NOT_BUILT();
    return 0;
}

int LoaderLockDestroy()
{
    KY_NOT_BUILT();
    return 0;
}

int LoaderPoolStart(int)
{
    KY_NOT_BUILT();
    return 0;
}

int LoaderPoolStop()
{
    KY_NOT_BUILT();
    return 0;
}

int MainThreadCallPump()
{
    KY_NOT_BUILT();
    return 0;
}

}  // namespace KyLib
