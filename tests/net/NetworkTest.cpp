// Network handles: the unstarted network, and two handles on loopback
// (127.0.0.1 only) exchanging length-prefixed messages; a hostile length from
// the peer is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "KyTestSupport.h"
#include "LogTestSupport.h"
#include "WindowTestSupport.h"
#include "base/KySystemDll.h"
#include "net/KyNetwork.h"
#include "window/KyWindow.h"

namespace {

using KyLib::NetworkHandleRecord;
using KyLib::NetworkState;

// Appends bytes to a ring the way the receive path fills it.
void RingAppend(KyLib::RingBuffer& ring, const std::string& bytes)
{
    // RingReserve makes room for the whole string first. Each byte then goes through
    // RingPositionsWrap before it is written, so a string longer than the space left before the
    // array's end continues at its start. stored counts the bytes held.
    ASSERT_EQ(KyLib::RingReserve(&ring, static_cast<int64_t>(bytes.size())), 0);
    for (char c : bytes) {
        KyLib::RingPositionsWrap(&ring);
        ring.data[ring.write++] = static_cast<uint8_t>(c);
        ++ring.stored;
    }
}

// Yields "<short>" when RingTake fails, for example when fewer than count bytes are stored, so a
// failed comparison prints a readable value.
std::string RingTakeAll(KyLib::RingBuffer& ring, int32_t count)
{
    std::string out(static_cast<size_t>(count), '\0');
    if (KyLib::RingTake(&ring, out.data(), count, 0) != 0) return "<short>";
    return out;
}

TEST(NetworkOff, EveryCallReturnsAtOnceAndLogsNothing)
{
    KyTest::ScopedTempDir dir;
    KyTest::ResetLogState();
    // Runs without NetworkStartUp: the network must still be unstarted here.
    ASSERT_EQ(NetworkState.started, 0);
    // Handles from negative to the largest int all get -1 from receive and send before start-up.
    for (int handle : {-1, 0, 10 << 26 | 1 << 16, 0x7FFFFFFF}) {
        EXPECT_EQ(KyLib::RecvSocket(handle), -1);
        EXPECT_EQ(KyLib::SendSocket(handle), -1);
    }
    EXPECT_EQ(KyLib::AcceptNetWork(), -1);
    EXPECT_EQ(KyLib::SocketWindowPump(1), 0);
    EXPECT_EQ(KyLib::SocketNotificationHandle(nullptr, 0x505, 3, 1), 0);
    EXPECT_EQ(KyLib::NetworkShutDown(), 0);
    // LogFileText reports this text when the log file holds no byte-order mark; here that is
    // because nothing was logged.
    EXPECT_EQ(KyTest::LogFileText(), u"<no byte-order mark>") << "no log was written";
}

class NetworkTest : public KyTest::WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        ASSERT_EQ(KyLib::NetworkStartUp(), 0);
        // Seeded from the clock, so runs that overlap in time are unlikely to try the same ports.
        std::mt19937 random(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
        // Ports 40000 to 59999. A port already in use makes NetworkListen return -1, so up to 50
        // ports are tried before the fixture gives up.
        for (int attempt = 0; attempt < 50 && listener_ < 0; ++attempt) {
            port_ = 40000 + static_cast<int>(random() % 20000);
            listener_ = KyLib::NetworkListen("127.0.0.1", port_);
        }
        ASSERT_GE(listener_, 0);
    }

    void TearDown() override
    {
        // Shuts the network down before the window fixture goes; ShutDownClosesEverything shows
        // that this closes every handle.
        KyLib::NetworkShutDown();
        WindowFixture::TearDown();
    }

    // Pumps the socket window until the condition holds (up to 30 s: ample
    // on a loaded machine, and only a failure waits that long).
    template <typename Condition>
    bool PumpUntil(Condition condition)
    {
        // The condition is checked after each pump, and once more after the deadline, so a
        // condition that comes true during the last sleep still counts.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            KyLib::SocketWindowPump(0);
            if (condition()) return true;
            Sleep(1);
        }
        return condition();
    }

    // The handle made for the first connection the listener accepted.
    KyLib::HandleValue Accepted(KyLib::HandleValue connecting)
    {
        KyLib::HandleValue found = -1;
        // Pumping lets the listener accept the connection. The walk covers the network handle list
        // from head.next up to the tail sentinel. Any handle that is neither the listener nor the
        // connecting one is taken; with several, the last in the list wins, and -1 means none
        // appeared within 30 s.
        PumpUntil([&] {
            KyLib::HandleManager& manager = KyLib::HandleManagers[KyLib::HandleKindNetwork];
            for (auto* node = manager.head.next; node != &manager.tail; node = node->next)
                if (node->handle != listener_ && node->handle != connecting) found = node->handle;
            return found >= 0;
        });
        return found;
    }

    KyLib::HandleValue listener_ = -1;
    int port_ = 0;
};

TEST_F(NetworkTest, TwoHandlesExchangeMessages)
{
    const KyLib::HandleValue client = KyLib::NetworkConnect("127.0.0.1", port_);
    ASSERT_GE(client, 0);
    const KyLib::HandleValue server = Accepted(client);
    ASSERT_GE(server, 0);
    NetworkHandleRecord* c = KyLib::NetworkHandleRecordOf(client);
    NetworkHandleRecord* s = KyLib::NetworkHandleRecordOf(server);
    // connectState[0] becomes 1 on the client once the connection is made. The accepted server
    // handle is in message mode, and its peer is 127.x.x.1 on some port.
    EXPECT_TRUE(PumpUntil([&] { return c->connectState[0] == 1; })) << "the connection is made";
    EXPECT_EQ(s->messageMode, 1);
    EXPECT_EQ(s->peerIPv4[0], 127);
    EXPECT_EQ(s->peerIPv4[3], 1);
    EXPECT_GT(s->peerPort, 0);

    // Two messages queued together travel as two; a long one crosses the
    // ring's end on the way in.
    RingAppend(c->sendRing, "hello");
    EXPECT_EQ(KyLib::SendSocket(client), 0);
    RingAppend(c->sendRing, "world!");
    EXPECT_EQ(KyLib::SendSocket(client), 0);
    // 5 + 6 bytes make 11. lastMessageSize of 6 shows the two sends arrived as two messages, not
    // one of 11 bytes.
    ASSERT_TRUE(PumpUntil([&] { return s->receivedTotal == 11; })) << s->receivedTotal;
    EXPECT_EQ(s->lastMessageSize, 6);
    EXPECT_EQ(RingTakeAll(s->receiveRing, 11), "helloworld!");

    std::string big(5000, '\0');
    // A repeating a to z pattern, so bytes lost or reordered across the ring's end show in the
    // comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    RingAppend(s->sendRing, big);
    EXPECT_EQ(KyLib::SendSocket(server), 0);
    ASSERT_TRUE(PumpUntil([&] { return c->receivedTotal == 5000; }));
    EXPECT_EQ(RingTakeAll(c->receiveRing, 5000), big);
    // These fields belong to the client, whose two sends finished long before. Neither a message
    // nor a length prefix is still pending on it.
    EXPECT_EQ(c->sendMessageLeft, 0);
    EXPECT_EQ(c->sendPrefixLeft, 0);
}

TEST_F(NetworkTest, HostileLengthsAreRefused)
{
    for (const int32_t length : {int32_t{-1}, KyLib::kNetworkMessageMax + 1, INT32_MAX}) {
        // The switch only affects the connect made while it is set. Clearing it before Accepted
        // leaves the server reading length prefixes while the client sends raw bytes.
        NetworkState.messageModeSwitch = 1;  // the client sends raw bytes
        const KyLib::HandleValue client = KyLib::NetworkConnect("127.0.0.1", port_);
        NetworkState.messageModeSwitch = 0;
        ASSERT_GE(client, 0);
        const KyLib::HandleValue server = Accepted(client);
        ASSERT_GE(server, 0);
        NetworkHandleRecord* c = KyLib::NetworkHandleRecordOf(client);
        NetworkHandleRecord* s = KyLib::NetworkHandleRecordOf(server);
        ASSERT_EQ(c->messageMode, 0);
        ASSERT_TRUE(PumpUntil([&] { return c->connectState[0] == 1; }));
        // A 4-byte little-endian length, for example -1 as FF FF FF FF, followed by four payload
        // bytes.
        const uint8_t header[8] = {static_cast<uint8_t>(length),
                                   static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(length >> 16),
                                   static_cast<uint8_t>(length >> 24),
                                   'x',
                                   'y',
                                   'z',
                                   'w'};
        // Sends straight on the client's socket through the runtime table, past the ring, so the
        // bogus length reaches the server as it stands.
        auto sendTo = reinterpret_cast<decltype(&::send)>(KyLib::RuntimeApiTable.send);
        ASSERT_EQ(sendTo(c->socket, reinterpret_cast<const char*>(header), 8, 0), 8);
        ASSERT_TRUE(PumpUntil([&] { return s->error == 1; })) << length;
        // The length is refused before any room is reserved, so the receive ring keeps capacity 0
        // and nothing is counted.
        EXPECT_EQ(s->receiveRing.capacity, 0) << "no room was made for it";
        EXPECT_EQ(s->receivedTotal, 0);
        EXPECT_EQ(KyLib::RecvSocket(server), -1);
        const std::u16string log = KyTest::WindowLogText();
        EXPECT_NE(log.find(u"このネットワークハンドルにはエラーが発生しています in RecvSocket"), std::u16string::npos);
        EXPECT_NE(log.find(u"受信データを保存するリングバッファのリサイズに失敗しました(データサイズ " +
                           KyTest::Widen(std::to_string(length)) + u" byte)"),
                  std::u16string::npos);
        // Destroying the client as well keeps the next round's Accepted from picking up this
        // round's leftover handle.
        KyLib::SocketWindowPump(1);
        EXPECT_EQ(KyLib::NetworkHandleRecordOf(server), nullptr) << "a failed handle is deleted by the pump";
        KyLib::HandleDestroy(client);
    }
}

TEST_F(NetworkTest, ShutDownClosesEverything)
{
    const KyLib::HandleValue client = KyLib::NetworkConnect("127.0.0.1", port_);
    ASSERT_GE(Accepted(client), 0);
    // A second NetworkListen fails while the fixture's listener exists, and an unparsable address
    // fails to connect.
    EXPECT_EQ(KyLib::NetworkListen("127.0.0.1", port_ + 1), -1) << "one listening handle";
    EXPECT_EQ(KyLib::NetworkConnect("not an address", port_), -1);
    EXPECT_EQ(KyLib::NetworkShutDown(), 0);
    EXPECT_EQ(NetworkState.started, 0);
    EXPECT_EQ(KyLib::RecvSocket(client), -1);
    const std::u16string log = KyTest::WindowLogText();
    EXPECT_NE(log.find(u"ネットワーク関連の終了処理を行います \r\n"), std::u16string::npos);
    EXPECT_NE(log.find(u"ネットワーク関連の終了処理は完了しました\r\n"), std::u16string::npos);
    // After shutdown, a notification is still accepted and returns 0.
    EXPECT_EQ(KyLib::SocketNotificationHandle(nullptr, 0x505, 12345, 1), 0);
}

TEST_F(NetworkTest, NotificationsForUnknownSocketsAreLogged)
{
    // A notification for a socket no handle owns returns 0 and only writes a log line.
    EXPECT_EQ(KyLib::SocketNotificationHandle(nullptr, 0x505, 0xFFFFFF, 1), 0);
    EXPECT_NE(KyTest::WindowLogText().find(u"通信エラー No.1\r\n"), std::u16string::npos);
    // NetworkLogFormat returns -1, yet it still writes the line, formatted with %d as 7.
    EXPECT_EQ(KyLib::NetworkLogFormat(u"テスト %d", 7), -1);
    EXPECT_NE(KyTest::WindowLogText().find(u"ネットワークログ。テスト 7["), std::u16string::npos);
}

}  // namespace
