// Tracked allocation against the C library's malloc and free on the same
// sequences of sizes, in the same run: immediate pairs and working sets of
// mixed small blocks (16 B to 4 KiB), and a working set of large blocks.
// The cases named .../Threaded run again with a second thread in the process.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "SecondThread.h"
#include "memory/KyMemory.h"

namespace {

struct TrackedAllocator {
    static void* Alloc(size_t size) { return KY_ALLOC(size); }
    static void Free(void* block) { KY_FREE(block); }
};

struct SystemAllocator {
    static void* Alloc(size_t size) { return std::malloc(size); }
    static void Free(void* block) { std::free(block); }
};

struct Sequence {
    std::vector<size_t> sizes;
    std::vector<uint32_t> slots;
};

// Sizes spread evenly over the powers of two between smallest and largest.
Sequence MakeSequence(size_t smallest, size_t largest, uint32_t slotCount, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> exponent(std::log2(static_cast<double>(smallest)),
                                                    std::log2(static_cast<double>(largest)));
    Sequence sequence;
    for (int i = 0; i < 8192; ++i) {
        sequence.sizes.push_back(static_cast<size_t>(std::exp2(exponent(random))));
        sequence.slots.push_back(static_cast<uint32_t>(random() % slotCount));
    }
    return sequence;
}

// One block stays live meanwhile, as in a running engine: an empty heap
// gives its memory back with its last block and would grow at every pair.
template <typename Allocator>
void Pairs(benchmark::State& state)
{
    const Sequence sequence = MakeSequence(16, 4096, 1, 1);
    void* live = Allocator::Alloc(64);
    size_t i = 0;
    for (auto _ : state) {
        auto* block = static_cast<char*>(Allocator::Alloc(sequence.sizes[i]));
        block[0] = 1;
        benchmark::DoNotOptimize(block);
        Allocator::Free(block);
        i = (i + 1) & 8191;
    }
    Allocator::Free(live);
    state.SetItemsProcessed(state.iterations());
}

// An empty heap: each pair obtains and returns a heap memory.
template <typename Allocator>
void PairsInEmptyHeap(benchmark::State& state)
{
    for (auto _ : state) {
        auto* block = static_cast<char*>(Allocator::Alloc(256));
        block[0] = 1;
        benchmark::DoNotOptimize(block);
        Allocator::Free(block);
    }
    state.SetItemsProcessed(state.iterations());
}

// Each step frees the block in a random slot and allocates a new one there.
template <typename Allocator>
void WorkingSet(benchmark::State& state, size_t smallest, size_t largest, uint32_t slotCount)
{
    const Sequence sequence = MakeSequence(smallest, largest, slotCount, 2);
    std::vector<char*> slots(slotCount, nullptr);
    for (uint32_t s = 0; s < slotCount; ++s) slots[s] = static_cast<char*>(Allocator::Alloc(sequence.sizes[s]));
    size_t i = 0;
    for (auto _ : state) {
        char*& slot = slots[sequence.slots[i]];
        Allocator::Free(slot);
        slot = static_cast<char*>(Allocator::Alloc(sequence.sizes[i]));
        slot[0] = 1;
        benchmark::DoNotOptimize(slot);
        i = (i + 1) & 8191;
    }
    for (char* slot : slots) Allocator::Free(slot);
    state.SetItemsProcessed(state.iterations());
}

template <typename Allocator>
void SmallWorkingSet(benchmark::State& state)
{
    WorkingSet<Allocator>(state, 16, 4096, 1024);
}

template <typename Allocator>
void LargeWorkingSet(benchmark::State& state)
{
    WorkingSet<Allocator>(state, 0x10001, 0x200000, 32);
}

}  // namespace

BENCHMARK_TEMPLATE(Pairs, SystemAllocator);
BENCHMARK_TEMPLATE(Pairs, TrackedAllocator);
BENCHMARK_TEMPLATE(PairsInEmptyHeap, SystemAllocator);
BENCHMARK_TEMPLATE(PairsInEmptyHeap, TrackedAllocator);
BENCHMARK_TEMPLATE(SmallWorkingSet, SystemAllocator);
BENCHMARK_TEMPLATE(SmallWorkingSet, TrackedAllocator);
BENCHMARK_TEMPLATE(LargeWorkingSet, SystemAllocator);
BENCHMARK_TEMPLATE(LargeWorkingSet, TrackedAllocator);
BENCHMARK(KyBench::Threaded<Pairs<SystemAllocator>>)->Name("Pairs<SystemAllocator>/Threaded");
BENCHMARK(KyBench::Threaded<Pairs<TrackedAllocator>>)->Name("Pairs<TrackedAllocator>/Threaded");
BENCHMARK(KyBench::Threaded<SmallWorkingSet<SystemAllocator>>)->Name("SmallWorkingSet<SystemAllocator>/Threaded");
BENCHMARK(KyBench::Threaded<SmallWorkingSet<TrackedAllocator>>)->Name("SmallWorkingSet<TrackedAllocator>/Threaded");
