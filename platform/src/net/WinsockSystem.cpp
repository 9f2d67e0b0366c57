// Sockets over POSIX, and the notification thread of WSAAsyncSelect: one
// thread polls every watched socket and posts the socket's message to its
// window. As on Windows, FD_READ is posted again only after a recv,
// FD_WRITE only after a send that would have blocked, FD_ACCEPT only after
// an accept, and FD_CLOSE once, when the peer has closed and no data is left.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "WinsockInternal.h"
#include "win/user.h"

namespace KyPlatform {
namespace {

// Windows numbers that differ from Linux.
constexpr int kWindowsInet6 = 23;
// The event bits of WSAAsyncSelect, which are also the low word of each posted message's lParam.
constexpr long kRead = 0x01, kWrite = 0x02, kAccept = 0x08, kConnect = 0x10, kClose = 0x20;

// Maps errno to a socket error number; success stays 0 and an errno not listed gets the same
// number as EFAULT.
int ErrorOf(int error)
{
    switch (error) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10038;  // not a socket
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
    case EAGAIN:
    case EINPROGRESS: return 10035;  // would block
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case EOPNOTSUPP: return 10045;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case EPIPE:
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTUNREACH: return 10065;
    default: return 10014;
    }
}

// Reads errno, so it must run straight after the failing system call.
int Fail(int* error)
{
    *error = ErrorOf(errno);
    return -1;
}

// Only the IPv6 family differs; every other family number passes through unchanged.
int FamilyToSystem(int family)
{
    if (family == kWindowsInet6) return AF_INET6;
    return family;
}

// Copies a Windows address record with its family in the system's numbering.
bool AddressToSystem(const void* address, int length, sockaddr_storage* out, socklen_t* outLength)
{
    // The record must hold at least its 2-byte family and fit in sockaddr_storage; anything else
    // makes bind and connect fail as EFAULT.
    if (!address || length < 2 || length > static_cast<int>(sizeof(sockaddr_storage))) return false;
    std::memset(out, 0, sizeof *out);
    std::memcpy(out, address, static_cast<size_t>(length));
    uint16_t family;
    std::memcpy(&family, address, 2);
    // The family is rewritten after the copy, so only those two bytes change.
    out->ss_family = static_cast<sa_family_t>(FamilyToSystem(family));
    *outLength = static_cast<socklen_t>(length);
    return true;
}

// Copies as much of the address as both buffers hold, then writes the Windows family over its
// first two bytes.
void AddressFromSystem(const sockaddr_storage& address, socklen_t systemLength, void* out, int* length)
{
    if (!out || !length) return;
    const uint16_t family = address.ss_family == AF_INET6 ? kWindowsInet6 : address.ss_family;
    const int n = std::min(*length, static_cast<int>(systemLength));
    // A caller buffer under 2 bytes receives nothing.
    if (n >= 2) {
        std::memcpy(out, &address, static_cast<size_t>(n));
        std::memcpy(out, &family, 2);
    }
    *length = static_cast<int>(systemLength);
}

enum class SocketState { kIdle, kListening, kConnecting, kConnected };

struct Watch {
    // Set anew each time a watch is created or replaced, so Run can ignore poll results meant for
    // an earlier watch on the same descriptor.
    uint64_t generation;
    HWND window;
    UINT message;
    long events;
    SocketState state;
    // Each armed flag allows one message of its kind; Handle clears it on posting and Called sets
    // it again on the matching call.
    bool readArmed = true;
    bool writeArmed = true;
    bool acceptArmed = true;
    bool closeSent = false;
    bool peerClosed = false;
    // Also set when poll reported the socket but nothing was posted, so a level-triggered
    // condition cannot wake the thread over and over.
    bool dormant = false;  // nothing to report until the program calls again
};

class SocketWatcher {
public:
    static SocketWatcher& Get()
    {
        static auto* instance = new SocketWatcher();  // lives until the process ends
        return *instance;
    }

    // Events 0 drops the watch; otherwise a fresh watch replaces any old one with every event
    // armed and its state read from the socket.
    void Set(int fd, HWND window, UINT message, long events)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (events == 0) {
            watches_.erase(fd);
        } else {
            Watch watch{++generation_, window, message, events, StateOf(fd)};
            // A connect still pending is kept as connecting, because StateOf alone would see an
            // idle socket.
            if (auto found = watches_.find(fd);
                found != watches_.end() && found->second.state == SocketState::kConnecting)
                watch.state = SocketState::kConnecting;
            watches_[fd] = watch;
            StartLocked();
        }
        WakeLocked();
    }

    // The accepted socket takes the listening socket's notifications.
    void Inherit(int listening, int accepted)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = watches_.find(listening);
        if (found == watches_.end()) return;
        // Accepting re-arms the listening socket's FD_ACCEPT, since Called ran before this and the
        // accept succeeded.
        found->second.acceptArmed = true;
        found->second.dormant = false;
        const Watch& parent = found->second;
        // The new socket starts connected with the same window, message and events, and all its
        // events armed.
        watches_[accepted] =
            Watch{++generation_, parent.window, parent.message, parent.events, SocketState::kConnected};
        WakeLocked();
    }

    bool Watched(int fd)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return watches_.count(fd) != 0;
    }

    // The program's calls that re-enable notifications.
    enum class Call { kReceive, kSendBlocked, kAccept, kListen, kConnectPending, kConnected, kClose };
    // Does nothing for a socket with no watch; otherwise it wakes the thread, since the poll set
    // may change.
    void Called(int fd, Call call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = watches_.find(fd);
        if (found == watches_.end()) return;
        Watch& watch = found->second;
        watch.dormant = false;
        switch (call) {
        case Call::kReceive: watch.readArmed = true; break;
        case Call::kSendBlocked: watch.writeArmed = true; break;
        case Call::kAccept: watch.acceptArmed = true; break;
        case Call::kListen: watch.state = SocketState::kListening; break;
        case Call::kConnectPending: watch.state = SocketState::kConnecting; break;
        case Call::kConnected:
            watch.state = SocketState::kConnected;
            // A connect that finished at once is reported straight away, with no error.
            if (watch.events & kConnect) Post(fd, watch, kConnect, 0);
            break;
        // Dropped before the descriptor is closed, so a new socket given the same number is not
        // taken for this one.
        case Call::kClose: watches_.erase(found); break;
        }
        WakeLocked();
    }

    // Joins outside the lock, because Run needs the mutex to see stop_ and leave.
    void Stop()
    {
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!thread_.joinable()) return;
            stop_ = true;
            WakeLocked();
            thread = std::move(thread_);
        }
        thread.join();
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared afterwards so that a later Set can start a new thread.
        stop_ = false;
    }

private:
    // The eventfd wakes poll whenever the watch set changes; if it cannot be created, wake_ is
    // negative and no thread is ever started.
    SocketWatcher() : wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

    // A listening socket is detected with SO_ACCEPTCONN and a connected one by having a peer;
    // anything else is idle.
    static SocketState StateOf(int fd)
    {
        int listening = 0;
        socklen_t size = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening)
            return SocketState::kListening;
        sockaddr_storage peer;
        socklen_t peerSize = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0) return SocketState::kConnected;
        return SocketState::kIdle;
    }

    // The poll events a watch needs now: 0 keeps the socket out of the poll set entirely.
    static short Interest(const Watch& watch)
    {
        if (watch.dormant) return 0;
        switch (watch.state) {
        case SocketState::kListening: return (watch.events & kAccept) && watch.acceptArmed ? POLLIN : 0;
        // Connect completion shows as writability, asked for even when FD_CONNECT was not
        // requested so the state still advances.
        case SocketState::kConnecting: return POLLOUT;
        case SocketState::kConnected: {
            short interest = 0;
            if ((watch.events & kRead) && watch.readArmed) interest |= POLLIN;
            // Peer hang-up is watched until FD_CLOSE is posted or the peer is already known to
            // have closed.
            if ((watch.events & kClose) && !watch.closeSent && !watch.peerClosed) interest |= POLLRDHUP;
            if ((watch.events & kWrite) && watch.writeArmed) interest |= POLLOUT;
            return interest;
        }
        default: return 0;
        }
    }

    static void Post(int fd, const Watch& watch, long event, int error)
    {
        // The socket is the wParam; the lParam carries the event in its low word and the error in
        // its high word.
        PostMessageW(watch.window, watch.message, static_cast<WPARAM>(fd), MAKELONG(event, error));
    }

    void StartLocked()
    {
        if (!thread_.joinable() && wake_ >= 0) thread_ = std::thread([this] { Run(); });
    }

    // Adding to the eventfd counter makes its descriptor readable, ending the poll in Run.
    void WakeLocked()
    {
        const uint64_t one = 1;
        if (wake_ >= 0 && write(wake_, &one, sizeof one) < 0) {
            // The counter is already non-zero: a wake is pending.
        }
    }

    // Runs on the notification thread with the mutex held; it updates the watch's flags and posts
    // at most the events that are both requested and armed.
    void Handle(int fd, Watch& watch, short revents)
    {
        bool acted = false;
        if (watch.state == SocketState::kListening) {
            if (revents & POLLIN) {
                watch.acceptArmed = false;
                Post(fd, watch, kAccept, 0);
                acted = true;
            }
        } else if (watch.state == SocketState::kConnecting) {
            // SO_ERROR gives the result of the pending connect; a failure returns the socket to
            // idle, and the failure is passed in FD_CONNECT's error word.
            int failure = 0;
            socklen_t size = sizeof failure;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size);
            watch.state = failure ? SocketState::kIdle : SocketState::kConnected;
            watch.writeArmed = true;
            if (watch.events & kConnect) Post(fd, watch, kConnect, ErrorOf(failure));
            acted = true;
        } else if (watch.state == SocketState::kConnected) {
            if (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) {
                char byte;
                // Peeks one byte without blocking to tell data waiting from end of stream or a
                // real error.
                const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                const int failure = n < 0 ? errno : 0;
                if (n > 0) {
                    if ((watch.events & kRead) && watch.readArmed) {
                        watch.readArmed = false;
                        Post(fd, watch, kRead, 0);
                        acted = true;
                    }
                    // Data is still waiting, so FD_CLOSE is held back; marking the peer as closed
                    // stops POLLRDHUP from firing again until recv empties the socket.
                    if (revents & (POLLRDHUP | POLLHUP)) watch.peerClosed = acted = true;
                } else if (n == 0 || (failure != EAGAIN && failure != EWOULDBLOCK)) {
                    // Posted at most once per watch, carrying the translated error, or 0 for an
                    // orderly close.
                    if ((watch.events & kClose) && !watch.closeSent) Post(fd, watch, kClose, ErrorOf(failure));
                    watch.closeSent = true;
                    watch.readArmed = false;
                    acted = true;
                }
            }
            if ((revents & POLLOUT) && (watch.events & kWrite) && watch.writeArmed) {
                watch.writeArmed = false;
                Post(fd, watch, kWrite, 0);
                acted = true;
            }
        }
        // Poll woke for this socket but nothing was posted: it stays out of the poll set until the
        // program calls again.
        if (!acted) watch.dormant = true;
    }

    void Run()
    {
        std::vector<pollfd> fds;
        std::vector<uint64_t> generations;
        std::unique_lock<std::mutex> lock(mutex_);
        // Each round rebuilds the poll set under the lock, polls without the lock so the program's
        // calls are not held up, then handles results under the lock again.
        while (!stop_) {
            // Slot 0 is always the eventfd; generations[0] is a placeholder so indices match fds.
            fds.assign(1, pollfd{wake_, POLLIN, 0});
            generations.assign(1, 0);
            for (const auto& [fd, watch] : watches_) {
                if (const short interest = Interest(watch)) {
                    fds.push_back(pollfd{fd, interest, 0});
                    generations.push_back(watch.generation);
                }
            }
            lock.unlock();
            const int ready = poll(fds.data(), fds.size(), -1);
            lock.lock();
            // An interrupted or failed poll just rebuilds the set and polls again.
            if (ready <= 0) continue;
            uint64_t count;
            if (fds[0].revents && ::read(wake_, &count, sizeof count) < 0) {
                // Nothing to drain.
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                auto found = watches_.find(fds[i].fd);
                // Skips a socket whose watch was removed or replaced while poll ran.
                if (found == watches_.end() || found->second.generation != generations[i]) continue;
                Handle(fds[i].fd, found->second, fds[i].revents);
            }
        }
    }

    std::mutex mutex_;
    std::map<int, Watch> watches_;
    uint64_t generation_ = 0;
    std::thread thread_;
    bool stop_ = false;
    const int wake_;
};

}  // namespace

int SocketOpen(int family, int type, int protocol, int* error)
{
    // Socket type and protocol numbers pass through unchanged; only the family is translated.
    const int fd = ::socket(FamilyToSystem(family), type | SOCK_CLOEXEC, protocol);
    return fd < 0 ? Fail(error) : (*error = 0, fd);
}

int SocketBind(int fd, const void* address, int length, int* error)
{
    sockaddr_storage system;
    socklen_t systemLength;
    if (!AddressToSystem(address, length, &system, &systemLength)) return *error = ErrorOf(EFAULT), -1;
    // A listening port can be taken again at once after its program ended.
    const int reuse = 1;
    // Set before every bind, and its result is not checked.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&system), systemLength) < 0 ? Fail(error) : (*error = 0);
}

int SocketListen(int fd, int backlog, int* error)
{
    // The backlog is clamped to 0..SOMAXCONN; only a successful listen switches the watch to
    // listening.
    if (::listen(fd, backlog < 0 ? 0 : backlog > SOMAXCONN ? SOMAXCONN : backlog) < 0) return Fail(error);
    SocketWatcher::Get().Called(fd, SocketWatcher::Call::kListen);
    return *error = 0;
}

int SocketAccept(int fd, void* address, int* length, int* error)
{
    sockaddr_storage peer;
    socklen_t peerLength = sizeof peer;
    // A watched listening socket is non-blocking, so the accepted socket is made non-blocking too,
    // as it inherits the notifications.
    const bool watched = SocketWatcher::Get().Watched(fd);
    const int accepted =
        ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC | (watched ? SOCK_NONBLOCK : 0));
    // Saved before Called, which could change errno.
    const int failure = errno;
    // Re-arms FD_ACCEPT whether or not the accept succeeded.
    SocketWatcher::Get().Called(fd, SocketWatcher::Call::kAccept);
    if (accepted < 0) return *error = ErrorOf(failure), -1;
    if (watched) SocketWatcher::Get().Inherit(fd, accepted);
    AddressFromSystem(peer, peerLength, address, length);
    *error = 0;
    return accepted;
}

int SocketConnect(int fd, const void* address, int length, int* error)
{
    sockaddr_storage system;
    socklen_t systemLength;
    if (!AddressToSystem(address, length, &system, &systemLength)) return *error = ErrorOf(EFAULT), -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&system), systemLength) == 0) {
        SocketWatcher::Get().Called(fd, SocketWatcher::Call::kConnected);
        return *error = 0;
    }
    const int failure = errno;
    // A connect in progress on a non-blocking socket is watched for completion, yet still returns
    // -1 with the would-block error.
    if (failure == EINPROGRESS) SocketWatcher::Get().Called(fd, SocketWatcher::Call::kConnectPending);
    *error = ErrorOf(failure);
    return -1;
}

int SocketSend(int fd, const void* data, int length, int flags, int* error)
{
    if (length < 0) return *error = ErrorOf(EINVAL), -1;
    // Flag bit 1 becomes MSG_OOB; MSG_NOSIGNAL makes a write to a closed connection fail with
    // EPIPE rather than raise SIGPIPE.
    const ssize_t sent = ::send(fd, data, static_cast<size_t>(length), (flags & 1 ? MSG_OOB : 0) | MSG_NOSIGNAL);
    if (sent >= 0) return *error = 0, static_cast<int>(sent);
    const int failure = errno;
    // Only a send that would block re-arms FD_WRITE.
    if (failure == EAGAIN || failure == EWOULDBLOCK) SocketWatcher::Get().Called(fd, SocketWatcher::Call::kSendBlocked);
    *error = ErrorOf(failure);
    return -1;
}

int SocketReceive(int fd, void* data, int length, int flags, int* error)
{
    if (length < 0) return *error = ErrorOf(EINVAL), -1;
    // Flag bit 1 becomes MSG_OOB and bit 2 MSG_PEEK; other bits are dropped.
    int systemFlags = 0;
    if (flags & 1) systemFlags |= MSG_OOB;
    if (flags & 2) systemFlags |= MSG_PEEK;
    const ssize_t received = ::recv(fd, data, static_cast<size_t>(length), systemFlags);
    const int failure = errno;
    // Re-arms FD_READ after every recv, successful or not, so data still left is reported again.
    SocketWatcher::Get().Called(fd, SocketWatcher::Call::kReceive);
    if (received < 0) return *error = ErrorOf(failure), -1;
    *error = 0;
    return static_cast<int>(received);
}

int SocketShutdown(int fd, int how, int* error) { return ::shutdown(fd, how) < 0 ? Fail(error) : (*error = 0); }

int SocketClose(int fd, int* error)
{
    SocketWatcher::Get().Called(fd, SocketWatcher::Call::kClose);
    return ::close(fd) < 0 ? Fail(error) : (*error = 0);
}

int SocketSelect(int fd, HWND window, UINT message, long events, int* error)
{
    // The socket is made non-blocking even when events is 0, so stopping notifications does not
    // restore blocking mode.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return Fail(error);
    if (events != 0 && !IsWindow(window)) return *error = ErrorOf(EINVAL), -1;
    SocketWatcher::Get().Set(fd, window, message, events);
    return *error = 0;
}

void SocketWatchStop() { SocketWatcher::Get().Stop(); }

}  // namespace KyPlatform
