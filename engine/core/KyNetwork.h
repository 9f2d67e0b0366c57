#pragma once
// Network sockets and ring buffers.
#include "win/types.h"

namespace KyLib {
int NetworkShutDown();

int SocketWindowPump(int flag);
// 1 when a network handle has the socket, else 0.
int SocketNotificationHandle(HWND window, UINT message, WPARAM socket, LPARAM event);

}  // namespace KyLib
