#pragma once
// The socket functions' operating-system side (WinsockSystem.cpp), kept apart
// from the Windows declarations: sockets are file descriptors, addresses are
// the Windows records as bytes, and every call reports its error as a socket
// error number (0 on success) through *error.
#include "win/types.h"

namespace KyPlatform {

int SocketOpen(int family, int type, int protocol, int* error);
int SocketBind(int fd, const void* address, int length, int* error);
int SocketListen(int fd, int backlog, int* error);
// address and length may be null.
int SocketAccept(int fd, void* address, int* length, int* error);
int SocketConnect(int fd, const void* address, int length, int* error);
int SocketSend(int fd, const void* data, int length, int flags, int* error);
int SocketReceive(int fd, void* data, int length, int flags, int* error);
int SocketShutdown(int fd, int how, int* error);
int SocketClose(int fd, int* error);
// Starts (events non-zero) or stops the notifications of a socket.
int SocketSelect(int fd, HWND window, UINT message, long events, int* error);
// Ends the notification thread once no user of the sockets is left.
void SocketWatchStop();

}  // namespace KyPlatform
