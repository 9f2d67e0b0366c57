#pragma once
// Sockets: TCP and UDP sockets over IPv4 and IPv6, and the notifications of
// socket events posted to a window (WSAAsyncSelect). Reached by name through
// the module "ws2_32.dll". Errors are read with WSAGetLastError.
#include "types.h"

typedef UINT_PTR SOCKET;

#define INVALID_SOCKET ((SOCKET) ~(SOCKET)0)
#define SOCKET_ERROR (-1)

#define AF_UNSPEC 0
#define AF_INET 2
#define AF_INET6 23
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define INADDR_ANY 0x00000000u
#define INADDR_LOOPBACK 0x7F000001u
#define INADDR_NONE 0xFFFFFFFFu
#define SOMAXCONN 0x7FFFFFFF

#define MSG_OOB 0x1
#define MSG_PEEK 0x2

#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

// Events of WSAAsyncSelect; the message's lParam is MAKELONG(event, error).
#define FD_READ 0x01
#define FD_WRITE 0x02
#define FD_OOB 0x04
#define FD_ACCEPT 0x08
#define FD_CONNECT 0x10
#define FD_CLOSE 0x20
#define WSAGETSELECTEVENT(lParam) LOWORD(lParam)
#define WSAGETSELECTERROR(lParam) HIWORD(lParam)

#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAEOPNOTSUPP 10045
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTUNREACH 10065
#define WSANOTINITIALISED 10093

// The address records live in the layer's own namespace, so that they never
// meet the operating system's records of the same names.
namespace KyPlatform::Winsock {

struct in_addr {
    ULONG s_addr;  // network byte order
};

struct in6_addr {
    uint8_t s6_addr[16];
};

struct sockaddr {
    USHORT sa_family;
    char sa_data[14];
};

// 16 bytes.
struct sockaddr_in {
    USHORT sin_family;
    USHORT sin_port;  // network byte order
    in_addr sin_addr;
    char sin_zero[8];
};

// 28 bytes.
struct sockaddr_in6 {
    USHORT sin6_family;
    USHORT sin6_port;
    ULONG sin6_flowinfo;
    in6_addr sin6_addr;
    ULONG sin6_scope_id;
};

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};

}  // namespace KyPlatform::Winsock

using KyPlatform::Winsock::in6_addr;
using KyPlatform::Winsock::in_addr;
using KyPlatform::Winsock::sockaddr;
using KyPlatform::Winsock::sockaddr_in;
using KyPlatform::Winsock::sockaddr_in6;
using KyPlatform::Winsock::WSADATA;

// Version 2.2 and below; every started use ends with one WSACleanup.
int WSAStartup(WORD version, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
// Makes the socket non-blocking and posts message to window with wParam =
// socket for each event of the mask: FD_READ when data waits (again after
// each recv), FD_WRITE when sending is possible (at once when connected, then
// after a send that would have blocked), FD_ACCEPT when a connection waits
// (again after each accept), FD_CONNECT when a connect ends (the error in
// the high word), FD_CLOSE once when the peer closed. A mask of 0 stops the
// messages.
int WSAAsyncSelect(SOCKET socket, HWND window, UINT message, LONG events);

SOCKET socket(int family, int type, int protocol);
int bind(SOCKET socket, const sockaddr* address, int length);
int listen(SOCKET socket, int backlog);
// The new socket has the listening socket's WSAAsyncSelect settings.
SOCKET accept(SOCKET socket, sockaddr* address, int* length);
// Non-blocking sockets give SOCKET_ERROR with WSAEWOULDBLOCK while the
// connection is being made.
int connect(SOCKET socket, const sockaddr* address, int length);
int send(SOCKET socket, const char* data, int length, int flags);
int recv(SOCKET socket, char* data, int length, int flags);
int shutdown(SOCKET socket, int how);
int closesocket(SOCKET socket);
USHORT htons(USHORT value);
USHORT ntohs(USHORT value);
// The dotted IPv4 address in network byte order; INADDR_NONE when it is not one.
ULONG inet_addr(const char* text);
