/*
 * Implements the growable byte ring declared in KyRingBuffer.h. RingReserve grows the storage by
 * copying the stored bytes, which may wrap past the end, to the start of a new block, so
 * afterwards read is 0 and write equals stored. RingTake copies out in at most two pieces and,
 * unless peeking, moves read on modulo the capacity. Both first call RingPositionsWrap, so a
 * position left at the capacity reads as 0.
 */
#include "memory/KyRingBuffer.h"

#include <algorithm>
#include <cstring>

#include "log/KyLog.h"
#include "memory/KyMemory.h"

namespace KyLib {

int RingInit(RingBuffer* ring)
{
    *ring = RingBuffer{};
    return 0;
}

RingBuffer* RingPositionsWrap(RingBuffer* ring)
{
    if (ring->read == ring->capacity) ring->read = 0;
    if (ring->write == ring->capacity) ring->write = 0;
    return ring;
}

int RingReserve(RingBuffer* ring, int64_t n)
{
    RingPositionsWrap(ring);
    if (n < 0) return -1;
    // No growth is needed while stored + n still fits in the current capacity.
    if (int64_t{ring->capacity} >= int64_t{ring->stored} + n) return 0;
    // For example, 2000 stored bytes and n = 500 give 2000 * 3 / 2 + 500 + 1000 = 4500 bytes.
    const int64_t capacity = int64_t{ring->stored} * 3 / 2 + n + 1000;
    if (capacity > INT32_MAX) {
        LogFormatAddWide(u"リングバッファの再確保に失敗しました(確保しようとしたサイズ %I64d byte)", capacity);
        return -1;
    }
    auto* data = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(capacity)));
    if (!data) {
        RingFree(ring);
        LogFormatAddWide(u"リングバッファの再確保に失敗しました(確保しようとしたサイズ %d byte)",
                         static_cast<int32_t>(capacity));
        return -1;
    }
    if (ring->stored > 0) {
        // Capacity 100, read 90 and 30 stored bytes give a first piece of 10 bytes from offset 90,
        // then 20 bytes from offset 0.
        const int32_t first = std::min(ring->stored, ring->capacity - ring->read);
        std::memcpy(data, ring->data + ring->read, static_cast<size_t>(first));
        std::memcpy(data + first, ring->data, static_cast<size_t>(ring->stored - first));
    }
    if (ring->data) KY_FREE(ring->data);
    ring->data = data;
    ring->read = 0;
    ring->write = ring->stored;
    ring->capacity = static_cast<int32_t>(capacity);
    return 0;
}

int RingTake(RingBuffer* ring, void* destination, int32_t n, int peek)
{
    // A negative n or one above the stored count fails before anything is copied.
    if (n < 0 || ring->stored < n) return -1;
    if (n == 0) return 0;
    RingPositionsWrap(ring);
    auto* out = static_cast<uint8_t*>(destination);
    // The second copy is needed only when the bytes run past the end of the storage.
    const int32_t first = std::min(n, ring->capacity - ring->read);
    std::memcpy(out, ring->data + ring->read, static_cast<size_t>(first));
    if (first < n) std::memcpy(out + first, ring->data, static_cast<size_t>(n - first));
    if (!peek) {
        ring->stored -= n;
        ring->read += n;
        // Keeps read below the capacity when the taken bytes wrapped.
        if (ring->read >= ring->capacity) ring->read -= ring->capacity;
    }
    return 0;
}

int RingFree(RingBuffer* ring)
{
    if (ring->data) KY_FREE(ring->data);
    *ring = RingBuffer{};
    return 0;
}

}  // namespace KyLib
