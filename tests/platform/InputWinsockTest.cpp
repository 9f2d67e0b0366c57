// The socket module over loopback (127.0.0.1 only): start-up, errors, the
// address helpers, and the notifications posted to a window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "KyTestSupport.h"
#include "win/kernel.h"
#include "win/user.h"
#include "win/winsock.h"

namespace {

// Tests the socket layer: address parsing and byte order, the start-up and clean-up rules, and the
// notifications WSAAsyncSelect posts to a window. The SocketTest fixture starts the module,
// creates a window whose procedure only calls the default one, and balances start-up with clean-up
// after each test. Listen binds a listener to a free loopback port. Await pumps the window's queue
// into events_ and hands back the first matching notification not yet answered. Drain and Count
// then show whether a notification was repeated. Three message numbers keep the listener's,
// client's and server's notifications apart on the one window.
constexpr UINT kListenerMessage = WM_USER + 1;
constexpr UINT kClientMessage = WM_USER + 2;
constexpr UINT kServerMessage = WM_USER + 3;

TEST(Winsock, AddressHelpers)
{
    struct Case {
        const char* text;
        // For example, loopback in network order is the bytes 7F 00 00 01, which a little-endian
        // read gives as 0x0100007F.
        ULONG expected;  // network order as it lies in memory, read little-endian
    };
    // Each rejected form fails differently: an octet above 255, only three parts, a trailing
    // space, empty text, an empty part, and a padded octet.
    const Case cases[] = {
        {"127.0.0.1", 0x0100007Fu}, {"0.0.0.0", 0},          {"255.255.255.254", 0xFEFFFFFFu},
        {"256.0.0.1", INADDR_NONE}, {"1.2.3", INADDR_NONE},  {"1.2.3.4 ", INADDR_NONE},
        {"", INADDR_NONE},          {"1..2.3", INADDR_NONE}, {"0001.2.3.4", INADDR_NONE},
    };
    for (const Case& c : cases) EXPECT_EQ(inet_addr(c.text), c.expected) << c.text;
    EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
    // Swapping to network order reverses the two bytes on a little-endian host: 0x1234 becomes
    // 0x3412.
    EXPECT_EQ(htons(0x1234), 0x3412);
    EXPECT_EQ(ntohs(htons(0xBEEF)), 0xBEEF);
}

// Before start-up, socket fails with WSANOTINITIALISED and clean-up is an error. The low byte of
// the version word is the major version, so 0x0001 asks for 1.0 and is refused, while 0x0101 (1.1)
// is accepted and reports 2.2 as the highest.
TEST(Winsock, NothingWorksBeforeStartUp)
{
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    WSADATA data{};
    EXPECT_EQ(WSAStartup(0x0001, &data), 10092) << "version 1.1 and above only";
    EXPECT_EQ(WSAStartup(0x0101, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0101);
    EXPECT_EQ(data.wHighVersion, 0x0202);
    EXPECT_EQ(WSACleanup(), 0);
}

LRESULT CALLBACK QuietProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

class SocketTest : public testing::Test {
protected:
    void SetUp() override
    {
        KyPlatform::SetWindowLockFolder((dir_.Path() / "locks").c_str());
        WSADATA data{};
        // Each SetUp starts the module once and TearDown expects WSACleanup to return 0, which
        // fails if start-ups and clean-ups are unbalanced.
        ASSERT_EQ(WSAStartup(0x0202, &data), 0);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = QuietProcedure;
        windowClass.lpszClassName = u"SocketTestWindow";
        RegisterClassExW(&windowClass);
        window_ = CreateWindowExW(0, u"SocketTestWindow", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
    }

    void TearDown() override
    {
        DestroyWindow(window_);
        UnregisterClassW(u"SocketTestWindow", nullptr);
        EXPECT_EQ(WSACleanup(), 0);
    }

    // A listening socket on a free loopback port.
    SOCKET Listen(sockaddr_in* address)
    {
        // Ports are chosen at random from 40000 to 59999 with a clock seed, for up to 50 tries;
        // each socket that fails to bind or listen is closed before the next try, and
        // INVALID_SOCKET comes back if every try fails.
        std::mt19937 random(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
        for (int attempt = 0; attempt < 50; ++attempt) {
            const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            *address = sockaddr_in{};
            address->sin_family = AF_INET;
            address->sin_port = htons(static_cast<USHORT>(40000 + random() % 20000));
            address->sin_addr.s_addr = inet_addr("127.0.0.1");
            // On success the caller's address holds the bound port, which the tests then connect
            // to.
            if (bind(s, reinterpret_cast<sockaddr*>(address), sizeof *address) == 0 && listen(s, 4) == 0) return s;
            closesocket(s);
        }
        return INVALID_SOCKET;
    }

    // Pumps until a notification with the message and event has arrived (up
    // to 30 s: ample on a loaded machine, and only a failure waits that long);
    // each arrival answers one wait.
    LPARAM Await(UINT message, int event)
    {
        // Each pass moves all of the window's queued messages into events_ and then scans them.
        // answered_ grows to match, so a notification that answered one wait can never answer
        // another: two waits for the same event need two notifications.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            MSG m;
            while (PeekMessageW(&m, window_, 0, 0, PM_REMOVE)) events_.push_back(m);
            for (size_t i = 0; i < events_.size(); ++i) {
                const MSG& e = events_[i];
                answered_.resize(events_.size());
                if (e.message != message || WSAGETSELECTEVENT(e.lParam) != event || answered_[i]) continue;
                answered_[i] = true;
                // The whole lParam is returned so the caller can take the error out with
                // WSAGETSELECTERROR; on timeout the failure is recorded and -1 comes back.
                return e.lParam;
            }
            Sleep(1);
        }
        ADD_FAILURE() << "no event " << event << " for message " << message;
        return -1;
    }

    // Counts every collected notification, answered or not.
    int Count(UINT message, int event) const
    {
        int n = 0;
        for (const MSG& m : events_) n += m.message == message && WSAGETSELECTEVENT(m.lParam) == event;
        return n;
    }

    // Waits 20 ms before collecting, giving a late or repeated notification time to arrive before
    // Count checks for it.
    void Drain()
    {
        Sleep(20);
        MSG m;
        while (PeekMessageW(&m, window_, 0, 0, PM_REMOVE)) events_.push_back(m);
    }

    KyTest::ScopedTempDir dir_;
    HWND window_ = nullptr;
    std::vector<MSG> events_;
    std::vector<bool> answered_;
};

TEST_F(SocketTest, LoopbackNotificationsFollowTheCalls)
{
    sockaddr_in address{};
    const SOCKET listener = Listen(&address);
    ASSERT_NE(listener, INVALID_SOCKET);
    ASSERT_EQ(WSAAsyncSelect(listener, window_, kListenerMessage, FD_ACCEPT), 0);
    const SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(WSAAsyncSelect(client, window_, kClientMessage, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE), 0);
    // Connecting a socket in asynchronous mode may succeed at once or fail with WSAEWOULDBLOCK;
    // either way, completion is reported through FD_CONNECT.
    const int connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    EXPECT_TRUE(connected == 0 || WSAGetLastError() == WSAEWOULDBLOCK) << WSAGetLastError();
    EXPECT_EQ(WSAGETSELECTERROR(Await(kClientMessage, FD_CONNECT)), 0);
    Await(kListenerMessage, FD_ACCEPT);

    sockaddr_in peer{};
    int peerLength = sizeof peer;
    const SOCKET server = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    ASSERT_NE(server, INVALID_SOCKET);
    // 16 is the size of sockaddr_in.
    EXPECT_EQ(peerLength, 16);
    EXPECT_EQ(peer.sin_family, AF_INET);
    EXPECT_EQ(peer.sin_addr.s_addr, inet_addr("127.0.0.1"));
    ASSERT_EQ(WSAAsyncSelect(server, window_, kServerMessage, FD_READ | FD_WRITE | FD_CLOSE), 0);
    Await(kServerMessage, FD_WRITE);
    Await(kClientMessage, FD_WRITE);

    char buffer[16] = {};
    // Nothing has been sent yet, so a receive on the asynchronous socket fails with WSAEWOULDBLOCK
    // instead of blocking.
    EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_EQ(send(client, "ping", 4, 0), 4);
    Await(kServerMessage, FD_READ);
    // A second send before any recv must not post another FD_READ, which Drain and Count confirm.
    ASSERT_EQ(send(client, "pong", 4, 0), 4);
    Drain();
    EXPECT_EQ(Count(kServerMessage, FD_READ), 1) << "no second FD_READ before a recv";
    // MSG_PEEK leaves the data queued, so the full receive that follows still returns all 8 bytes
    // of both sends.
    EXPECT_EQ(recv(server, buffer, 2, MSG_PEEK), 2);
    EXPECT_EQ(std::memcmp(buffer, "pi", 2), 0);
    EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), 8);
    EXPECT_EQ(std::memcmp(buffer, "pingpong", 8), 0);

    EXPECT_EQ(closesocket(client), 0);
    Await(kServerMessage, FD_CLOSE);
    Drain();
    EXPECT_EQ(Count(kServerMessage, FD_CLOSE), 1);
    // After the peer has closed and the data has been read, recv returns 0.
    EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), 0);
    EXPECT_EQ(closesocket(server), 0);
    EXPECT_EQ(closesocket(listener), 0);
    // A socket already closed is no longer a socket, so closing it again fails with WSAENOTSOCK.
    EXPECT_EQ(closesocket(listener), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(SocketTest, RefusedConnectionReportsItsError)
{
    sockaddr_in address{};
    const SOCKET listener = Listen(&address);
    ASSERT_NE(listener, INVALID_SOCKET);
    // Closing the listener leaves the chosen port with nothing listening, so the connection is
    // refused.
    closesocket(listener);  // nobody listens there any more
    const SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(WSAAsyncSelect(client, window_, kClientMessage, FD_CONNECT | FD_WRITE), 0);
    connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // A refused connect is reported as FD_CONNECT carrying WSAECONNREFUSED, and no FD_WRITE
    // follows it.
    EXPECT_EQ(WSAGETSELECTERROR(Await(kClientMessage, FD_CONNECT)), WSAECONNREFUSED);
    Drain();
    EXPECT_EQ(Count(kClientMessage, FD_WRITE), 0);
    closesocket(client);
}

}  // namespace
