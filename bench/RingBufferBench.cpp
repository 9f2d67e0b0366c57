// The byte ring as a stream (bytes written in at its write position the way
// the network receive path fills it, then taken out), beside std::deque, for
// small and large pieces.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "memory/KyRingBuffer.h"

namespace {

using namespace KyLib;

// Appends n bytes through the ring's room, in two pieces when it wraps.
void RingAppend(RingBuffer& ring, const uint8_t* bytes, int32_t n)
{
    RingReserve(&ring, n);
    int32_t done = 0;
    while (done < n) {
        RingPositionsWrap(&ring);
        const int32_t room = ring.write >= ring.read && ring.stored < ring.capacity ? ring.capacity - ring.write
                                                                                    : ring.read - ring.write;
        const int32_t piece = std::min(room, n - done);
        std::memcpy(ring.data + ring.write, bytes + done, static_cast<size_t>(piece));
        ring.write += piece;
        ring.stored += piece;
        done += piece;
    }
}

void BM_RingStream(benchmark::State& state)
{
    const int32_t piece = static_cast<int32_t>(state.range(0));
    std::vector<uint8_t> in(static_cast<size_t>(piece), 7), out(static_cast<size_t>(piece));
    RingBuffer ring{};
    // Three pieces stay stored, so that the stream keeps wrapping.
    for (int i = 0; i < 3; ++i) RingAppend(ring, in.data(), piece);
    for (auto _ : state) {
        RingAppend(ring, in.data(), piece);
        RingTake(&ring, out.data(), piece, 0);
        benchmark::DoNotOptimize(out.data());
    }
    RingFree(&ring);
    state.SetBytesProcessed(state.iterations() * piece);
}
BENCHMARK(BM_RingStream)->Arg(16)->Arg(1024)->Arg(65536);

void BM_DequeStream(benchmark::State& state)
{
    const size_t piece = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> in(piece, 7), out(piece);
    std::deque<uint8_t> queue;
    for (int i = 0; i < 3; ++i) queue.insert(queue.end(), in.begin(), in.end());
    for (auto _ : state) {
        queue.insert(queue.end(), in.begin(), in.end());
        std::copy_n(queue.begin(), piece, out.begin());
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(piece));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(piece));
}
BENCHMARK(BM_DequeStream)->Arg(16)->Arg(1024)->Arg(65536);

}  // namespace
