#pragma once
// A growable byte ring, owned by its user (the soft-sound player and the
// network layer); it takes no lock. Bytes are stored from the read position
// onward and wrap from the capacity to 0.
#include <cstdint>

namespace KyLib {

struct RingBuffer {
    uint8_t* data;  // owned by the ring
    int32_t read;
    int32_t write;
    int32_t stored;
    int32_t capacity;
};

// 0; zeroes the ring.
int RingInit(RingBuffer* ring);
// 0 when n more bytes fit, after growing to stored x 3 / 2 + n + 1000 bytes
// when needed. -1 for a negative n or a capacity past 2^31 - 1 (the ring is
// kept), and when the storage cannot be allocated (the ring is then emptied).
int RingReserve(RingBuffer* ring, int64_t n);
// Copies n bytes from the read position; unless peeking they leave the
// ring. -1 when fewer than n bytes are stored.
int RingTake(RingBuffer* ring, void* destination, int32_t n, int peek);
// A read or write position equal to the capacity becomes 0.
RingBuffer* RingPositionsWrap(RingBuffer* ring);
// 0; frees the storage and zeroes the ring.
int RingFree(RingBuffer* ring);

}  // namespace KyLib
