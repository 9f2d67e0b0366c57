#pragma once
// Network handles over WinSock: non-blocking sockets whose events arrive as
// message 0x505 at a hidden socket window, receive and send rings per handle,
// and an optional message mode in which every message travels behind a
// 4-byte little-endian length. The program never starts the network, so
// every operation then returns at once; NetworkStartUp, NetworkListen and
// NetworkConnect start it where it is wanted.
#include <cstdint>

#include "handle/KyHandle.h"
#include "memory/KyRingBuffer.h"
#include "win/winsock.h"

namespace KyLib {

constexpr UINT kNetworkSocketMessage = 0x505;
constexpr LONG kSocketEvents = FD_READ | FD_WRITE | FD_CLOSE;  // 35
constexpr int32_t kNetworkHandleMax = 8192;
// The longest message a peer may announce; a longer one marks the handle
// as failed.
constexpr int32_t kNetworkMessageMax = 64 << 20;

struct NetworkHandleRecord {
    HandleHeader header;
    int32_t closing;  // while set, read and write events only mark themselves pending
    int32_t connected;
    int32_t ipv6;
    int32_t error;
    int32_t connectState[2];  // FD_CONNECT: {1, 0}; FD_CLOSE: {0, 0}
    int32_t stateWords[3];
    int32_t messageMode;
    int32_t secondMode;
    SOCKET socket;
    int32_t receiveMessageLeft;  // bytes of the message being received, 0 between messages
    RingBuffer receiveRing;
    int32_t lastMessageSize;
    int32_t receivedTotal;  // bytes of complete messages received
    RingBuffer sendRing;
    int32_t sendMessageLeft;  // bytes of the current message still to send
    int32_t sendPrefixLeft;   // bytes of its length prefix still to send
    uint8_t peerIPv4[4];
    uint16_t peerIPv6[8];
    int32_t peerPort;
    int32_t readPending;
    int32_t writePending;
};

struct NetworkStateRecord {
    HandleValue listenHandle;
    int32_t started;
    void* workBuffer;
    HWND socketWindow;
    int32_t messageModeSwitch;  // 0: message mode on for new handles
    int32_t secondModeSwitch;
    HANDLE workerThread;  // no worker thread is started
    int32_t workerFinished;
    int32_t workerEndRequest;
    int32_t receiveGuard;
    int32_t sendGuard;
};
extern NetworkStateRecord NetworkState;

// WSAStartup, the socket window and the network handle kind: 0, or -1.
int NetworkStartUp();
// Makes the listening handle on an IPv4 address; -1 when the network is not
// started, a listening handle exists or the socket fails.
HandleValue NetworkListen(const char* address, int port);
// A handle connecting to an IPv4 address; the connection completes later.
HandleValue NetworkConnect(const char* address, int port);
// A new handle over a socket, connected, with the mode of the switches.
HandleValue NetworkHandleCreate(SOCKET socket, int ipv6);
// The record of a valid, loaded network handle, or null.
NetworkHandleRecord* NetworkHandleRecordOf(HandleValue handle);

HandleValue AcceptNetWork();
int RecvSocket(HandleValue handle);
int SendSocket(HandleValue handle);
int SocketWindowPump(int deleteClosed);
// 1 when a network handle has the socket, else 0.
int SocketNotificationHandle(HWND window, UINT message, WPARAM socket, LPARAM event);
int NetworkShutDown();
int NetworkLogFormat(const char16_t* format, ...);

}  // namespace KyLib
