/*
 * Runs TCP networking over Winsock, whose functions come from a run-time table and may be absent,
 * so each call is tested before use. Each connection is a handle of the network handle kind, and
 * all work on those handles runs under that kind's lock. A hidden window receives the
 * WSAAsyncSelect notifications; SocketWindowPump dispatches them to SocketNotificationHandle,
 * which calls RecvSocket, SendSocket or AcceptNetWork. In message mode every message is framed by
 * a 4-byte little-endian length and passes through a receive ring and a send ring. NetworkStartUp
 * must succeed before any other call, and NetworkShutDown undoes it.
 */
#include "net/KyNetwork.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "base/KySystemDll.h"
#include "log/KyLog.h"
#include "text/KyPrint.h"
#include "window/KyWindow.h"

namespace KyLib {

// Same initialiser as the one NetworkShutDown writes back.
constinit NetworkStateRecord NetworkState{-1, 0, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0, 0};

namespace {

constexpr char16_t kSocketWindowClass[] = u"KyNetworkSocketWindow";

// The socket functions as the run-time table holds them.
template <typename Proc>
Proc Ws2(FARPROC entry)
{
    return reinterpret_cast<Proc>(entry);
}
// Casts the table entry to the type of the Winsock function of the same name; a missing entry
// becomes a null pointer, so every caller tests the result.
#define KY_WS2(name) Ws2<decltype(&::name)>(RuntimeApiTable.name)

// 0 when the table has no WSAGetLastError.
int LastSocketError()
{
    auto last = KY_WS2(WSAGetLastError);
    return last ? last() : 0;
}

HandleManager& NetworkManager() { return HandleManagers[HandleKindNetwork]; }

bool KindRegistered() { return NetworkManager().initialised.load() != 0; }

// The network lock: the lock of the network handle kind.
class NetworkLock {
public:
    NetworkLock() { KY_LOCK_ENTER(&NetworkManager().lock); }
    ~NetworkLock() { LockLeave(&NetworkManager().lock); }
    NetworkLock(const NetworkLock&) = delete;
    NetworkLock& operator=(const NetworkLock&) = delete;
};

// Passed to HandleKindRegister: a new record starts with no socket.
int32_t InitRecord(void* object)
{
    auto* record = static_cast<NetworkHandleRecord*>(object);
    record->socket = INVALID_SOCKET;
    return 0;
}

// Closes the socket if one is held, frees both rings, and clears the listener slot when this
// record was the listener.
int32_t DeleteRecord(void* object)
{
    auto* record = static_cast<NetworkHandleRecord*>(object);
    if (record->socket != INVALID_SOCKET) {
        if (auto close = KY_WS2(closesocket)) close(record->socket);
        record->socket = INVALID_SOCKET;
    }
    RingFree(&record->receiveRing);
    RingFree(&record->sendRing);
    if (NetworkState.listenHandle == record->header.handle) NetworkState.listenHandle = -1;
    return 0;
}

LRESULT CALLBACK SocketWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kNetworkSocketMessage) return SocketNotificationHandle(window, message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

// The free bytes after the write position that lie in one piece.
int32_t RingRoomInOnePiece(RingBuffer& ring)
{
    RingPositionsWrap(&ring);
    if (ring.stored == ring.capacity) return 0;
    if (ring.write >= ring.read) return ring.capacity - ring.write;
    return ring.read - ring.write;
}

void RingWritten(RingBuffer& ring, int32_t bytes)
{
    ring.write += bytes;
    ring.stored += bytes;
    RingPositionsWrap(&ring);
}

// Bytes 0x10 0x00 0x00 0x00 give 16.
int32_t ReadLittleEndian32(const uint8_t* bytes)
{
    return static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                                uint32_t{bytes[3]} << 24);
}

// Receives into the ring up to the rest of the current message: the bytes
// that came.
int32_t ReceiveMessageBytes(NetworkHandleRecord& r)
{
    auto receive = KY_WS2(recv);
    int32_t got = 0;
    for (int piece = 0; piece < 2 && got < r.receiveMessageLeft; ++piece) {
        const int32_t room = std::min(RingRoomInOnePiece(r.receiveRing), r.receiveMessageLeft - got);
        if (room <= 0) break;
        const int n = receive(r.socket, reinterpret_cast<char*>(r.receiveRing.data + r.receiveRing.write), room, 0);
        if (n <= 0) break;
        RingWritten(r.receiveRing, n);
        got += n;
        if (n < room) break;
    }
    r.receiveMessageLeft -= got;
    if (got > 0 && r.receiveMessageLeft == 0)
        r.receivedTotal =
            static_cast<int32_t>(static_cast<uint32_t>(r.receivedTotal) + static_cast<uint32_t>(r.lastMessageSize));
    return got;
}

// Refuses a handle that cannot receive or send, with the texts of the call.
bool HandleUsable(const NetworkHandleRecord& r, const char16_t* invalidText, const char16_t* errorText)
{
    if (!r.connected) {
        LogTextAddWide(invalidText);
        return false;
    }
    if (r.error) {
        LogTextAddWide(errorText);
        return false;
    }
    return true;
}

// Each pass resolves the record again because the pump between passes dispatches socket
// notifications. Returns 0 when no bytes are waiting and -1 when the handle is gone or broken.
int ReceiveMessages(HandleValue handle)
{
    auto receive = KY_WS2(recv);
    for (;;) {
        NetworkHandleRecord* r = NetworkHandleRecordOf(handle);
        if (!r || !receive) return -1;
        if (r->receiveMessageLeft == 0) {
            uint8_t header[4];
            // The length is only peeked first, so a header split across packets stays in the
            // socket until all 4 bytes can be read together.
            if (receive(r->socket, reinterpret_cast<char*>(header), 4, MSG_PEEK) < 4) return 0;
            if (receive(r->socket, reinterpret_cast<char*>(header), 4, 0) != 4) {
                r->error = 1;
                return -1;
            }
            const int32_t size = ReadLittleEndian32(header);
            // A length no peer of ours sends is refused before any room is made.
            if (size < 0 || size > kNetworkMessageMax || RingReserve(&r->receiveRing, size) == -1) {
                LogFormatAddWide(u"受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)",
                                 size);
                r->error = 1;
                return -1;
            }
            r->receiveMessageLeft = size;
            r->lastMessageSize = size;
            // An empty message completes at once; the loop goes on to the next header.
            if (size == 0) continue;
        }
        const int32_t got = ReceiveMessageBytes(*r);
        SocketWindowPump(0);
        if (got == 0) return 0;
    }
}

// The whole content of the send ring at that moment becomes one message; bytes added after it
// starts belong to the next one. A failed, would-block or partial send returns 0 and leaves the
// counts to resume on the next call.
int SendMessages(NetworkHandleRecord& r)
{
    auto sendTo = KY_WS2(send);
    if (!sendTo) return -1;
    RingBuffer& ring = r.sendRing;
    for (;;) {
        if (r.sendPrefixLeft == 0 && r.sendMessageLeft == 0) {
            if (ring.stored == 0) return 0;
            r.sendMessageLeft = ring.stored;
            r.sendPrefixLeft = 4;
        }
        if (r.sendPrefixLeft > 0) {
            // The prefix is sent before any byte of its message.
            const uint32_t size = static_cast<uint32_t>(r.sendMessageLeft);
            const uint8_t prefix[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                       static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
            const int n =
                sendTo(r.socket, reinterpret_cast<const char*>(prefix + 4 - r.sendPrefixLeft), r.sendPrefixLeft, 0);
            if (n <= 0) return 0;
            r.sendPrefixLeft -= n;
            if (r.sendPrefixLeft > 0) return 0;
        }
        RingPositionsWrap(&ring);
        // Only the run up to the end of the buffer is offered; a message that wraps is finished on
        // the next loop pass.
        const int32_t offered = std::min(r.sendMessageLeft, ring.capacity - ring.read);
        if (offered <= 0) return 0;
        const int n = sendTo(r.socket, reinterpret_cast<const char*>(ring.data + ring.read), offered, 0);
        if (n <= 0) return 0;
        ring.read += n;
        ring.stored -= n;
        RingPositionsWrap(&ring);
        r.sendMessageLeft -= n;
        if (n < offered) return 0;
    }
}

// Linear walk of the kind's handle list; null when no record holds the socket.
NetworkHandleRecord* RecordOfSocket(SOCKET socket)
{
    HandleManager& manager = NetworkManager();
    for (HandleListNode* node = manager.head.next; node && node != &manager.tail; node = node->next) {
        auto* record = static_cast<NetworkHandleRecord*>(node->object);
        if (record && record->socket == socket) return record;
    }
    return nullptr;
}

bool IPv4Address(const char* address, int port, sockaddr_in* out)
{
    auto parse = KY_WS2(inet_addr);
    auto order = KY_WS2(htons);
    if (!parse || !order || port < 0 || port > 0xFFFF) return false;
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = order(static_cast<USHORT>(port));
    out->sin_addr.s_addr = parse(address);
    return out->sin_addr.s_addr != INADDR_NONE;
}

}  // namespace

// ---- Start ---------------------------------------------------------------------------------

int NetworkStartUp()
{
    NetworkStateRecord& s = NetworkState;
    if (s.started) return 0;
    auto start = KY_WS2(WSAStartup);
    if (!start) {
        // Binds the system library once when the table has no WSAStartup yet, then looks the
        // function up again.
        SystemDllBind();
        start = KY_WS2(WSAStartup);
    }
    WSADATA data{};
    // Asks for Winsock 2.2.
    if (!start || start(0x0202, &data) != 0) return -1;

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = SocketWindowProcedure;
    windowClass.hInstance = MainWindowState.instance;
    windowClass.lpszClassName = kSocketWindowClass;
    RegisterClassExW(&windowClass);
    // A hidden 1 x 1 window whose only task is to receive the socket notifications.
    s.socketWindow =
        CreateWindowExW(0, kSocketWindowClass, u"", 0, 0, 0, 1, 1, nullptr, nullptr, MainWindowState.instance, nullptr);
    if (!s.socketWindow || HandleKindRegister(HandleKindNetwork, sizeof(NetworkHandleRecord), kNetworkHandleMax,
                                              InitRecord, DeleteRecord, u"Network") == -1) {
        // A failure undoes the window, the class and Winsock, leaving started at 0.
        if (s.socketWindow) DestroyWindow(s.socketWindow);
        s.socketWindow = nullptr;
        UnregisterClassW(kSocketWindowClass, MainWindowState.instance);
        if (auto cleanup = KY_WS2(WSACleanup)) cleanup();
        return -1;
    }
    s.listenHandle = -1;
    s.started = 1;
    return 0;
}

// Returns -1 when the kind is not registered or the new handle cannot be resolved. The rings and
// counters are set up only for handles in message mode.
HandleValue NetworkHandleCreate(SOCKET socket, int ipv6)
{
    if (!KindRegistered()) return -1;
    NetworkLock lock;
    const HandleValue handle = HandleCreate(HandleKindNetwork, 0, -1);
    auto* r = static_cast<NetworkHandleRecord*>(HandleResolve(handle));
    if (!r) return -1;
    r->connected = 1;
    r->closing = 0;
    r->ipv6 = ipv6;
    r->messageMode = NetworkState.messageModeSwitch == 0 ? 1 : 0;
    r->secondMode = NetworkState.secondModeSwitch;
    if (r->messageMode) {
        RingInit(&r->receiveRing);
        RingInit(&r->sendRing);
        r->receiveMessageLeft = r->lastMessageSize = r->receivedTotal = 0;
        r->sendMessageLeft = r->sendPrefixLeft = 0;
    }
    r->socket = socket;
    return handle;
}

// Null for a negative value, another kind, an unregistered kind, or a record whose loadCount is
// not zero.
NetworkHandleRecord* NetworkHandleRecordOf(HandleValue handle)
{
    if (handle < 0 || HandleValueKind(handle) != HandleKindNetwork || !KindRegistered()) return nullptr;
    auto* record = static_cast<NetworkHandleRecord*>(HandleResolve(handle));
    if (!record || record->header.loadCount.load() != 0) return nullptr;
    return record;
}

HandleValue NetworkListen(const char* address, int port)
{
    NetworkStateRecord& s = NetworkState;
    if (!s.started || !address) return -1;
    NetworkLock lock;
    // Only one listener at a time.
    if (NetworkHandleRecordOf(s.listenHandle)) return -1;
    sockaddr_in local{};
    auto open = KY_WS2(socket);
    auto bindTo = KY_WS2(bind);
    auto listenOn = KY_WS2(listen);
    auto select = KY_WS2(WSAAsyncSelect);
    if (!IPv4Address(address, port, &local) || !open || !bindTo || !listenOn || !select) return -1;
    const SOCKET socket = open(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) return NetworkLogFormat(u"listen 用のソケットの作成に失敗しました");
    const HandleValue handle = NetworkHandleCreate(socket, 0);
    NetworkHandleRecord* r = NetworkHandleRecordOf(handle);
    if (!r) {
        if (auto close = KY_WS2(closesocket)) close(socket);
        return -1;
    }
    // Marked as not connected, so receive and send calls refuse the listener and the close sweep
    // in SocketWindowPump skips it.
    r->connected = 0;
    if (bindTo(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == SOCKET_ERROR ||
        listenOn(socket, SOMAXCONN) == SOCKET_ERROR ||
        select(socket, s.socketWindow, kNetworkSocketMessage, FD_ACCEPT) == SOCKET_ERROR) {
        NetworkLogFormat(u"listen の準備に失敗しました");
        // Destroying the handle runs DeleteRecord, which closes the socket.
        HandleDestroy(handle);
        return -1;
    }
    s.listenHandle = handle;
    return handle;
}

HandleValue NetworkConnect(const char* address, int port)
{
    NetworkStateRecord& s = NetworkState;
    if (!s.started || !address) return -1;
    NetworkLock lock;
    sockaddr_in remote{};
    auto open = KY_WS2(socket);
    auto connectTo = KY_WS2(connect);
    auto select = KY_WS2(WSAAsyncSelect);
    if (!IPv4Address(address, port, &remote) || !open || !connectTo || !select) return -1;
    const SOCKET socket = open(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) return NetworkLogFormat(u"接続用のソケットの作成に失敗しました");
    const HandleValue handle = NetworkHandleCreate(socket, 0);
    if (!NetworkHandleRecordOf(handle)) {
        if (auto close = KY_WS2(closesocket)) close(socket);
        return -1;
    }
    // WSAAsyncSelect makes the socket non-blocking, so connect normally fails with WSAEWOULDBLOCK;
    // FD_CONNECT reports the outcome later.
    if (select(socket, s.socketWindow, kNetworkSocketMessage, kSocketEvents | FD_CONNECT) == SOCKET_ERROR ||
        (connectTo(socket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == SOCKET_ERROR &&
         LastSocketError() != WSAEWOULDBLOCK)) {
        NetworkLogFormat(u"接続に失敗しました");
        HandleDestroy(handle);
        return -1;
    }
    return handle;
}

// ---- Operations ----------------------------------------------------------------------------

HandleValue AcceptNetWork()
{
    NetworkStateRecord& s = NetworkState;
    if (!s.started || !KindRegistered()) return -1;
    NetworkLock lock;
    // Dispatches pending notifications before the listener is looked up.
    SocketWindowPump(0);
    const NetworkHandleRecord* listener = NetworkHandleRecordOf(s.listenHandle);
    auto acceptFrom = KY_WS2(accept);
    auto select = KY_WS2(WSAAsyncSelect);
    auto order = KY_WS2(ntohs);
    if (!listener || !acceptFrom || !select || !order) return -1;
    const int ipv6 = listener->ipv6;
    const SOCKET listening = listener->socket;
    // The handle is made before accept and given the socket only when accept succeeds; a failure
    // destroys it again.
    const HandleValue handle = NetworkHandleCreate(INVALID_SOCKET, ipv6);
    if (handle == -1) {
        LogTextAddWide(u"accept 用のハンドル作成に失敗しました \n");
        return -1;
    }
    sockaddr_in6 address{};
    int length = ipv6 ? static_cast<int>(sizeof(sockaddr_in6)) : static_cast<int>(sizeof(sockaddr_in));
    const SOCKET socket = acceptFrom(listening, reinterpret_cast<sockaddr*>(&address), &length);
    NetworkHandleRecord* r = NetworkHandleRecordOf(handle);
    if (socket == INVALID_SOCKET || !r) {
        NetworkLogFormat(u"acceptに失敗しました");
        if (auto close = KY_WS2(closesocket); close && socket != INVALID_SOCKET) close(socket);
        HandleDestroy(handle);
        return -1;
    }
    r->socket = socket;
    if (ipv6) {
        // Each 16-bit group is built low byte first and then byte-swapped by ntohs, so on a
        // little-endian host bytes 0x20 0x01 give 0x2001.
        for (int i = 0; i < 8; ++i)
            r->peerIPv6[i] = order(
                static_cast<USHORT>(address.sin6_addr.s6_addr[2 * i] | address.sin6_addr.s6_addr[2 * i + 1] << 8));
        r->peerPort = order(address.sin6_port);
    } else {
        sockaddr_in v4;
        std::memcpy(&v4, &address, sizeof v4);
        // The IPv4 address is stored as its four bytes in network order.
        std::memcpy(r->peerIPv4, &v4.sin_addr.s_addr, 4);
        r->peerPort = order(v4.sin_port);
    }
    // The accepted socket gets kSocketEvents without FD_ACCEPT.
    if (select(socket, s.socketWindow, kNetworkSocketMessage, kSocketEvents) == SOCKET_ERROR) {
        NetworkLogFormat(u"WSAAsyncSelectのエラー in AcceptNetWork");
        HandleDestroy(handle);
        return -1;
    }
    return handle;
}

namespace {

// The frame of the receive and send calls: the handle must be usable, and
// the call's own guard stops it re-entering through the socket pump.
int SocketCall(HandleValue handle, int32_t& guard, const char16_t* invalidText, const char16_t* errorText,
               int (*transfer)(HandleValue handle, NetworkHandleRecord& record))
{
    // The pump can dispatch a notification that calls the same operation; the guard turns that
    // nested call into 0. The record is resolved again after the pump because the handle may have
    // gone meanwhile. A handle not in message mode returns 0 without transferring anything.
    NetworkStateRecord& s = NetworkState;
    if (!s.started || !KindRegistered()) return -1;
    NetworkLock lock;
    if (guard) return 0;
    NetworkHandleRecord* r = NetworkHandleRecordOf(handle);
    if (!r || r->closing) return -1;
    guard = 1;
    SocketWindowPump(0);
    r = NetworkHandleRecordOf(handle);
    int result = -1;
    if (r && HandleUsable(*r, invalidText, errorText)) result = r->messageMode ? transfer(handle, *r) : 0;
    guard = 0;
    return result;
}

}  // namespace

int RecvSocket(HandleValue handle)
{
    // The lambdas capture nothing, so they convert to the plain function pointer SocketCall
    // expects.
    return SocketCall(handle, NetworkState.receiveGuard, u"有効なネットワークハンドルではありません in RecvSocket\n",
                      u"このネットワークハンドルにはエラーが発生しています in RecvSocket\n",
                      [](HandleValue h, NetworkHandleRecord&) { return ReceiveMessages(h); });
}

int SendSocket(HandleValue handle)
{
    return SocketCall(handle, NetworkState.sendGuard, u"有効なネットワークハンドルではありません in SendSocket\n",
                      u"このネットワークハンドルにはエラーが発生しています in SendSocket\n",
                      [](HandleValue, NetworkHandleRecord& r) { return SendMessages(r); });
}

int SocketWindowPump(int deleteClosed)
{
    NetworkStateRecord& s = NetworkState;
    if (!s.socketWindow || !s.started || !KindRegistered()) return 0;
    NetworkLock lock;
    // Destroys connected records that are in error or that have connectState {0, 1} with
    // secondMode set. The scan restarts after each destroy because the destroy changes the list
    // being walked.
    if (deleteClosed) {
        HandleManager& manager = NetworkManager();
        bool deleted = true;
        while (deleted) {
            deleted = false;
            for (HandleListNode* node = manager.head.next; node && node != &manager.tail; node = node->next) {
                const auto* r = static_cast<const NetworkHandleRecord*>(node->object);
                const bool closed = r->connectState[0] == 0 && r->connectState[1] == 1 && r->secondMode;
                if (r->connected && (closed || r->error)) {
                    HandleDestroy(node->handle);
                    deleted = true;
                    break;
                }
            }
        }
    }
    MSG message;
    while (PeekMessageW(&message, s.socketWindow, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    return 0;
}

// wParam carries the socket and lParam the event and error. A closing record only notes pending
// reads and writes. FD_ACCEPT returns the accepted handle, or -1 on failure.
int SocketNotificationHandle(HWND, UINT, WPARAM socket, LPARAM event)
{
    if (!NetworkState.started || !KindRegistered()) return 0;
    NetworkLock lock;
    NetworkHandleRecord* r = RecordOfSocket(static_cast<SOCKET>(socket));
    if (!r) {
        LogTextAddWide(u"通信エラー No.1\n");
        return 0;
    }
    const HandleValue handle = r->header.handle;
    const int what = WSAGETSELECTEVENT(event);
    if (r->closing) {
        if (what == FD_READ) r->readPending = 1;
        if (what == FD_WRITE) r->writePending = 1;
        return 1;
    }
    switch (what) {
    case FD_READ: RecvSocket(handle); break;
    case FD_WRITE: SendSocket(handle); break;
    case FD_ACCEPT: return AcceptNetWork();
    case FD_CONNECT:
        // A successful connect sets connectState to {1, 0}; FD_CLOSE sets {0, 0}.
        if (WSAGETSELECTERROR(event) == 0) r->connectState[0] = 1, r->connectState[1] = 0;
        break;
    case FD_CLOSE: r->connectState[0] = r->connectState[1] = 0; break;
    default: break;
    }
    return 1;
}

int NetworkShutDown()
{
    NetworkStateRecord& s = NetworkState;
    if (!s.started) return 0;
    LogTextAddWide(u"ネットワーク関連の終了処理を行います \n");
    if (s.workerThread) {
        s.workerEndRequest = 1;
        while (!s.workerFinished) Sleep(1);
        CloseHandle(s.workerThread);
    }
    HandleKindUnregister(HandleKindNetwork);
    s.workBuffer = nullptr;
    if (s.socketWindow) {
        // WM_CLOSE is posted and dispatched first; the window is destroyed directly only if it
        // still exists afterwards.
        PostMessageW(s.socketWindow, WM_CLOSE, 0, 0);
        MSG message;
        while (PeekMessageW(&message, s.socketWindow, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        if (IsWindow(s.socketWindow)) DestroyWindow(s.socketWindow);
    }
    UnregisterClassW(kSocketWindowClass, MainWindowState.instance);
    s = NetworkStateRecord{-1, 0, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0, 0};
    // Winsock is cleaned up last, after the state is reset.
    if (auto cleanup = KY_WS2(WSACleanup)) cleanup();
    LogTextAddWide(u"ネットワーク関連の終了処理は完了しました\n");
    return 0;
}

// Always returns -1, so callers can return its result as their failure value. Appends the last
// socket error to the formatted text.
int NetworkLogFormat(const char16_t* format, ...)
{
    char16_t text[512];
    va_list args;
    va_start(args, format);
    WideFormatBoundedV(text, 512, format, args);
    va_end(args);
    LogFormatAddWide(u"ネットワークログ。%s[%d]", text, LastSocketError());
    return -1;
}

#undef KY_WS2

}  // namespace KyLib
