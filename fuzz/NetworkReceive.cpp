// RecvSocket in message mode over a peer's bytes served from memory: the
// first byte sets how many bytes each receive returns, the rest is what the
// peer sent. Every complete message must land in the receive ring in order,
// a partial one must be kept, and a length no peer of ours sends must mark
// the handle as failed without making room for it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/KySystemDll.h"
#include "handle/KyHandle.h"
#include "log/KyLog.h"
#include "net/KyNetwork.h"

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;
size_t gAt = 0;       // bytes taken by the receiver
size_t gArrived = 0;  // bytes that have reached the socket
size_t gChunk = 1;

// A socket on which a few more bytes arrive before every call.
int ServeBytes(SOCKET, char* buffer, int length, int flags)
{
    if (length < 0) return SOCKET_ERROR;
    gArrived = std::min(gSize, gArrived + gChunk);
    const size_t waiting = gArrived - gAt;
    if (waiting == 0) return SOCKET_ERROR;  // would block
    const size_t n = std::min(static_cast<size_t>(length), waiting);
    std::memcpy(buffer, gData + gAt, n);
    if (!(flags & MSG_PEEK)) gAt += n;
    return static_cast<int>(n);
}

int CloseNothing(SOCKET) { return 0; }

struct Expected {
    std::vector<uint8_t> ring;  // every payload byte that arrived
    int64_t complete = 0;       // bytes of complete messages
    bool hostile = false;
};

// The stream read the plainest way.
Expected Parse(const uint8_t* data, size_t size)
{
    Expected e;
    size_t at = 0;
    while (size - at >= 4) {
        int32_t length;
        std::memcpy(&length, data + at, 4);
        if (length < 0 || length > KyLib::kNetworkMessageMax) {
            e.hostile = true;
            break;
        }
        at += 4;
        const size_t body = std::min(static_cast<size_t>(length), size - at);
        e.ring.insert(e.ring.end(), data + at, data + at + body);
        at += body;
        if (body < static_cast<size_t>(length)) break;
        e.complete += length;
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        KyLib::LogState.LogOff = 1;
        KyLib::SystemDllBind();
        return KyLib::NetworkStartUp() == 0;
    }();
    if (!ready || size < 1) return 0;
    gChunk = data[0] % 32 + 1;
    gData = data + 1;
    gSize = size - 1;
    gAt = gArrived = 0;

    KyLib::RuntimeApiTableRecord& table = KyLib::RuntimeApiTable;
    const FARPROC realReceive = table.recv, realClose = table.closesocket;
    table.recv = reinterpret_cast<FARPROC>(&ServeBytes);
    table.closesocket = reinterpret_cast<FARPROC>(&CloseNothing);

    const KyLib::HandleValue handle = KyLib::NetworkHandleCreate(12345, 0);
    int result = 0;
    for (size_t call = 0; call < gSize + 2 && result == 0 && gAt < gSize; ++call) result = KyLib::RecvSocket(handle);
    KyLib::NetworkHandleRecord* r = KyLib::NetworkHandleRecordOf(handle);
    const Expected expected = Parse(gData, gSize);
    if (!r || r->receivedTotal != expected.complete || (result == -1) != expected.hostile ||
        r->error != (expected.hostile ? 1 : 0))
        __builtin_trap();
    std::vector<uint8_t> ring(static_cast<size_t>(r->receiveRing.stored));
    if (ring.size() != expected.ring.size() ||
        KyLib::RingTake(&r->receiveRing, ring.data(), static_cast<int32_t>(ring.size()), 1) != 0 ||
        ring != expected.ring)
        __builtin_trap();
    KyLib::HandleDestroy(handle);

    table.recv = realReceive;
    table.closesocket = realClose;
    return 0;
}
