#pragma once
// Tracked memory: the engine's one allocator. Every block carries its
// caller's source file and line; requests up to 0x10000 bytes come from the
// small-block heap, larger ones from the large-block heap. Totals are kept,
// single operations can be traced and checked, and every live block can be
// dumped to the log.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/KyLock.h"
#include "memory/KyHeap.h"

namespace KyLib {

// Requests of at most this many bytes go to the small-block heap.
constexpr size_t kSmallBlockLimit = 0x10000;
// Least growth of each heap.
constexpr uint32_t kSmallHeapGrowSize = 0x400000;
constexpr uint32_t kLargeHeapGrowSize = 0x2000000;

struct TrackedAllocStateRecord {
    std::atomic<int32_t> lockCreated;
    LockRecord memoryLock;
    int32_t started;
    HeapState smallHeap;
    HeapState largeHeap;
    std::atomic<uint64_t> totalBytes;  // user sizes of all live blocks
    std::atomic<int32_t> blockCount;
    // Settings: a block whose size equals TraceSize is traced (negative: every
    // block); TraceAll traces every operation; LogTotals writes the totals
    // line after each operation; CheckEvery checks both heaps around each.
    std::atomic<int32_t> TraceSize;
    std::atomic<int32_t> TraceAll;
    std::atomic<int32_t> LogTotals;
    std::atomic<int32_t> CheckEvery;
};
extern TrackedAllocStateRecord TrackedAllocState;

// Sizes of 2^32 bytes or more are refused (null).
void* TrackedAlloc(size_t size, const char* file, int line);
void* TrackedAllocZeroed(size_t size, const char* file, int line);
// alignment 0 is the heaps' 16 bytes.
void* TrackedAllocCore(size_t size, uint32_t alignment, const char* file, int line);
void* TrackedRealloc(void* block, size_t size, const char* file, int line);
void* TrackedReallocCore(void* block, size_t size, uint32_t alignment, const char* file, int line);
void TrackedFree(void* block);

int32_t TrackedAllocCountQuery();
uint64_t TrackedAllocBytesQuery();
// "\tTotal size:<bytes>(<kilobytes>kb)  Alloc num:<blocks>"
void TrackedTotalsLog();
// Writes every block still allocated to the log, then the totals.
void TrackedAllocDump();
int TrackedHeapCheck();
int TrackedHeapsStartUp();
// The memory manager's per-frame service: stamps new blocks with the time.
int TrackedHeapsTick();
int TrackedHeapsShutDown();

}  // namespace KyLib

// The end of a source path that a block's tag keeps, found when compiling so
// that no allocation measures the whole path.
#define KY_SOURCE_TAIL(path) \
    ((path) + (sizeof(path) - 1 > sizeof ::KyLib::MemTag::name - 1 ? sizeof(path) - sizeof ::KyLib::MemTag::name : 0))
#define KY_ALLOC(size) ::KyLib::TrackedAlloc((size), KY_SOURCE_TAIL(__FILE__), __LINE__)
#define KY_ALLOC_ZEROED(size) ::KyLib::TrackedAllocZeroed((size), KY_SOURCE_TAIL(__FILE__), __LINE__)
#define KY_REALLOC(block, size) ::KyLib::TrackedRealloc((block), (size), KY_SOURCE_TAIL(__FILE__), __LINE__)
#define KY_FREE(block) ::KyLib::TrackedFree(block)
