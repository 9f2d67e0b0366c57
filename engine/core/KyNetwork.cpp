/*
 * Network shutdown, the socket window pump and socket message handling. Each reports through
 * KY_NOT_BUILT and returns 0, so SocketNotificationHandle claims no socket.
 */
#include "core/KyNetwork.h"

#include "core/KyNotBuilt.h"

namespace KyLib {

int NetworkShutDown()
{
    KY_NOT_BUILT();
    return 0;
}


int SocketWindowPump(int)
{
    KY_NOT_BUILT();
    return 0;
}

int SocketNotificationHandle(HWND, UINT, WPARAM, LPARAM)
{
    KY_NOT_BUILT();
    return 0;
}

}  // namespace KyLib
