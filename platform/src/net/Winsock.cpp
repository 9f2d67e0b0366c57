// The socket module "ws2_32.dll": start-up and clean-up, the socket calls
// with their errors in WSAGetLastError, byte-order helpers and the IPv4
// address parser.
#include <atomic>
#include <bit>
#include <cstring>

#include "Modules.h"
#include "WinsockInternal.h"
#include "win/kernel.h"
#include "win/winsock.h"

namespace {

// WSAStartup calls minus successful WSACleanup calls; socket calls are refused while it is zero.
std::atomic<int> gStartCount{0};

// The socket of a call, or -1 when the value cannot be one.
int Descriptor(SOCKET socket) { return socket <= 0x7FFFFFFF ? static_cast<int>(socket) : -1; }

// A call's result: SOCKET_ERROR with the error set, else the value.
int Finish(int result, int error)
{
    // A negative result from the system side means failure, and error holds its socket error
    // number.
    if (result < 0) {
        SetLastError(static_cast<DWORD>(error));
        return SOCKET_ERROR;
    }
    return result;
}

// A call's new socket: INVALID_SOCKET with the error set, else the socket.
SOCKET FinishSocket(int fd, int error)
{
    if (fd < 0) {
        SetLastError(static_cast<DWORD>(error));
        return INVALID_SOCKET;
    }
    return static_cast<SOCKET>(fd);
}

// Sets WSANOTINITIALISED when WSAStartup has not been called, or every start has been cleaned up.
bool Started()
{
    if (gStartCount.load() > 0) return true;
    SetLastError(WSANOTINITIALISED);
    return false;
}

}  // namespace

// Returns its error directly rather than through WSAGetLastError.
int WSAStartup(WORD version, WSADATA* data)
{
    if (!data) return WSAEFAULT;
    // The low byte is the major version and the high byte the minor: 0x0202 gives 2.2, 0x0101
    // gives 1.1, and 0x0001 (1.0) is refused.
    const int major = version & 0xFF, minor = version >> 8;
    if (major < 1 || (major == 1 && minor < 1)) return 10092;  // version not supported
    *data = WSADATA{};
    // A request for 2.x or higher is answered with 2.2; a 1.x request gets its own version back.
    data->wVersion = major >= 2 ? 0x0202 : version;
    data->wHighVersion = 0x0202;
    std::strcpy(data->szDescription, "WinSock 2.0");
    std::strcpy(data->szSystemStatus, "Running");
    ++gStartCount;
    return 0;
}

int WSACleanup()
{
    if (!Started()) return SOCKET_ERROR;
    // The last matching cleanup also ends the notification thread; a later WSAAsyncSelect starts
    // it again.
    if (--gStartCount == 0) KyPlatform::SocketWatchStop();
    return 0;
}

// Shares GetLastError's value, so any later call that sets the last error replaces it.
int WSAGetLastError() { return static_cast<int>(GetLastError()); }

int WSAAsyncSelect(SOCKET socket, HWND window, UINT message, LONG events)
{
    if (!Started()) return SOCKET_ERROR;
    int error = 0;
    const int result = KyPlatform::SocketSelect(Descriptor(socket), window, message, events, &error);
    return Finish(result, error);
}

// The returned SOCKET is the file descriptor itself.
SOCKET socket(int family, int type, int protocol)
{
    if (!Started()) return INVALID_SOCKET;
    int error = 0;
    const int fd = KyPlatform::SocketOpen(family, type, protocol, &error);
    return FinishSocket(fd, error);
}

int bind(SOCKET socket, const sockaddr* address, int length)
{
    if (!Started()) return SOCKET_ERROR;
    int error = 0;
    const int result = KyPlatform::SocketBind(Descriptor(socket), address, length, &error);
    return Finish(result, error);
}

int listen(SOCKET socket, int backlog)
{
    if (!Started()) return SOCKET_ERROR;
    int error = 0;
    const int result = KyPlatform::SocketListen(Descriptor(socket), backlog, &error);
    return Finish(result, error);
}

SOCKET accept(SOCKET socket, sockaddr* address, int* length)
{
    if (!Started()) return INVALID_SOCKET;
    int error = 0;
    const int fd = KyPlatform::SocketAccept(Descriptor(socket), address, length, &error);
    return FinishSocket(fd, error);
}

int connect(SOCKET socket, const sockaddr* address, int length)
{
    if (!Started()) return SOCKET_ERROR;
    int error = 0;
    const int result = KyPlatform::SocketConnect(Descriptor(socket), address, length, &error);
    return Finish(result, error);
}

int send(SOCKET socket, const char* data, int length, int flags)
{
    if (!Started()) return SOCKET_ERROR;
    int error = 0;
    const int result = KyPlatform::SocketSend(Descriptor(socket), data, length, flags, &error);
    return Finish(result, error);
}

int recv(SOCKET socket, char* data, int length, int flags)
{
    if (!Started()) return SOCKET_ERROR;
    int error = 0;
    const int result = KyPlatform::SocketReceive(Descriptor(socket), data, length, flags, &error);
    return Finish(result, error);
}

int shutdown(SOCKET socket, int how)
{
    if (!Started()) return SOCKET_ERROR;
    int error = 0;
    const int result = KyPlatform::SocketShutdown(Descriptor(socket), how, &error);
    return Finish(result, error);
}

int closesocket(SOCKET socket)
{
    if (!Started()) return SOCKET_ERROR;
    int error = 0;
    const int result = KyPlatform::SocketClose(Descriptor(socket), &error);
    return Finish(result, error);
}

// On a little-endian machine the bytes swap: 0x1234 becomes 0x3412; on a big-endian one the value
// is already in network order.
USHORT htons(USHORT value)
{
    if constexpr (std::endian::native == std::endian::big) return value;
    return static_cast<USHORT>(value >> 8 | value << 8);
}

// The same swap converts in both directions.
USHORT ntohs(USHORT value) { return htons(value); }

ULONG inet_addr(const char* text)
{
    if (!text) return INADDR_NONE;
    uint8_t bytes[4];
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *p++ != '.') return INADDR_NONE;
        if (*p < '0' || *p > '9') return INADDR_NONE;
        unsigned value = 0;
        for (int digits = 0; *p >= '0' && *p <= '9'; ++p) {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            if (++digits > 3 || value > 255) return INADDR_NONE;
        }
        bytes[part] = static_cast<uint8_t>(value);
    }
    if (*p != 0) return INADDR_NONE;
    ULONG address;
    std::memcpy(&address, bytes, sizeof address);  // network order in memory
    return address;
}

namespace {
const KyPlatform::ModuleExport kWs2Exports[] = {
    KY_EXPORT(WSAGetLastError),
    KY_EXPORT(WSAStartup),
    KY_EXPORT(WSACleanup),
    KY_EXPORT(WSAAsyncSelect),
    KY_EXPORT(ntohs),
    KY_EXPORT(htons),
    KY_EXPORT(connect),
    KY_EXPORT(socket),
    KY_EXPORT(send),
    KY_EXPORT(accept),
    KY_EXPORT(closesocket),
    KY_EXPORT(shutdown),
    KY_EXPORT(listen),
    KY_EXPORT(bind),
    KY_EXPORT(inet_addr),
    KY_EXPORT(recv),
};
}  // namespace
namespace KyPlatform {
KY_MODULE(kWs2Module, u"ws2_32.dll", kWs2Exports);
}  // namespace KyPlatform
