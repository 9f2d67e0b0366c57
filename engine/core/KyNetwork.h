#pragma once
// Network sockets and ring buffers.
namespace KyLib {
int NetworkShutDown();

int SocketWindowPump(int flag);

}  // namespace KyLib
