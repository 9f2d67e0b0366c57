// Tracked memory over the two engine heaps.
#include "memory/KyMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/KyClock.h"
#include "log/KyLog.h"
#include "memory/KyHeapInternal.h"

namespace KyLib {

constinit TrackedAllocStateRecord TrackedAllocState{};

namespace {

constexpr size_t kMaxBlock = 0xFFFFFFFFu;

// Enters the memory lock (created by the first operation) for a scope.
class MemoryLockScope {
public:
    MemoryLockScope()
    {
        if (!TrackedAllocState.lockCreated.load(std::memory_order_acquire)) {
            static std::once_flag created;
            std::call_once(created, [] {
                LockInit(&TrackedAllocState.memoryLock);
                TrackedAllocState.lockCreated.store(1, std::memory_order_release);
            });
        }
        LockEnter(&TrackedAllocState.memoryLock, __FILE__, __LINE__);
    }
    ~MemoryLockScope() { LockLeave(&TrackedAllocState.memoryLock); }
    MemoryLockScope(const MemoryLockScope&) = delete;
    MemoryLockScope& operator=(const MemoryLockScope&) = delete;
};

HeapState* HeapFor(size_t size)
{
    return size > kSmallBlockLimit ? &TrackedAllocState.largeHeap : &TrackedAllocState.smallHeap;
}

bool Traced(size_t size)
{
    const int32_t traceSize = TrackedAllocState.TraceSize.load(std::memory_order_relaxed);
    return traceSize < 0 || static_cast<uint64_t>(traceSize) == size ||
           TrackedAllocState.TraceAll.load(std::memory_order_relaxed) == 1;
}

void Trace(const char16_t* prefix, const void* block)
{
    LogTextAddDirect(prefix);
    DumpHeapTag(block, 0);
}

// A block the engine heaps never gave out is refused before anything at its
// address is read. Called with the memory lock held, which guards both heaps.
void RequireEngineBlock(const void* block, const char16_t* message)
{
    if (HeapContainsAddressHeld(&TrackedAllocState.smallHeap, block) ||
        HeapContainsAddressHeld(&TrackedAllocState.largeHeap, block))
        return;
    HeapFatal(nullptr, u"%s", message);
}

// The totals change only under the memory lock, so plain adds suffice; they
// stay atomic for the readers that take no lock.
void AddToTotals(int64_t bytes, int32_t blocks)
{
    auto& total = TrackedAllocState.totalBytes;
    auto& count = TrackedAllocState.blockCount;
    total.store(total.load(std::memory_order_relaxed) + static_cast<uint64_t>(bytes), std::memory_order_relaxed);
    count.store(count.load(std::memory_order_relaxed) + blocks, std::memory_order_relaxed);
}

void AfterOperation()
{
    if (TrackedAllocState.LogTotals.load(std::memory_order_relaxed) == 1) TrackedTotalsLog();
    if (TrackedAllocState.CheckEvery.load(std::memory_order_relaxed) == 1) TrackedHeapCheck();
}

// dirty, when given, receives how many leading bytes of the block held
// something before: the rest is memory the system has just given, zero.
void* AllocCore(size_t size, uint32_t alignment, const char* file, int line, size_t* dirty)
{
    MemoryLockScope lock;
    if (!TrackedAllocState.started && TrackedHeapsStartUp() != 0) return nullptr;
    HeapState* heap = HeapFor(size);
    void* block = size > kMaxBlock ? nullptr : AllocHeapMemoryHeld(heap, size, alignment, file, line);
    if (block == nullptr) {
        TrackedAllocDump();
        TrackedHeapCheck();
        return nullptr;
    }
    if (dirty) *dirty = heap->lastCarveDirty;
    if (Traced(size)) Trace(u"mem alloc  ", block);
    AddToTotals(TagOfBlock(block, 0)->userSize, 1);
    AfterOperation();
    return block;
}

}  // namespace

void* TrackedAllocCore(size_t size, uint32_t alignment, const char* file, int line)
{
    return AllocCore(size, alignment, file, line, nullptr);
}

void* TrackedAlloc(size_t size, const char* file, int line) { return TrackedAllocCore(size, 0, file, line); }

void* TrackedAllocZeroed(size_t size, const char* file, int line)
{
    // Fresh pages are zero already: clearing them again would only touch
    // every page of a large block that may never be used.
    size_t dirty = size;
    void* block = AllocCore(size, 0, file, line, &dirty);
    if (block) std::memset(block, 0, std::min(dirty, size));
    return block;
}

void* TrackedReallocCore(void* block, size_t size, uint32_t alignment, const char* file, int line)
{
    if (block == nullptr) return TrackedAllocCore(size, alignment, file, line);
    MemoryLockScope lock;
    RequireEngineBlock(block,
                       u"ReallocMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、"
                       u"メモリが破壊されています");
    const uint32_t oldSize = GetAllocSize(block, 0);
    void* resized = size > kMaxBlock ? nullptr : ReallocMemory(block, 0, size, alignment, file, line);
    if (resized == nullptr) {
        TrackedAllocDump();
        return nullptr;
    }
    AddToTotals(HeapTagOfBlock(resized, 0)->userSize - static_cast<int64_t>(oldSize), 0);
    if (Traced(size)) Trace(u"mem realloc  ", resized);
    AfterOperation();
    return resized;
}

void* TrackedRealloc(void* block, size_t size, const char* file, int line)
{
    return TrackedReallocCore(block, size, 0, file, line);
}

void TrackedFree(void* block)
{
    if (block == nullptr) return;
    MemoryLockScope lock;
    RequireEngineBlock(block,
                       u"FreeMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、"
                       u"メモリが破壊されています");
    if (TrackedAllocState.CheckEvery.load(std::memory_order_relaxed) == 1) TrackedHeapCheck();
    // GetAllocSize's checks, then FreeMemory's on the same tag: the magic
    // they would both check is looked at once.
    MemTag* tag = UsedTagOf(block, 0);
    const uint32_t size = tag->userSize;
    AddToTotals(-static_cast<int64_t>(size), -1);
    if (Traced(size)) Trace(u"mem free  ", block);
    HeapRecordOpen(tag);
    FreeTagHeld(tag);
    if (TrackedAllocState.LogTotals.load(std::memory_order_relaxed) == 1) TrackedTotalsLog();
}

int32_t TrackedAllocCountQuery() { return TrackedAllocState.blockCount.load(std::memory_order_relaxed); }
uint64_t TrackedAllocBytesQuery() { return TrackedAllocState.totalBytes.load(std::memory_order_relaxed); }

void TrackedTotalsLog()
{
    const uint64_t bytes = TrackedAllocState.totalBytes.load(std::memory_order_relaxed);
    const float kilobytes = static_cast<float>(bytes) * (1.0f / 1024.0f);
    LogFormatAddDirect(u"\tTotal size:%lld(%.3fkb)  Alloc num:%d", static_cast<long long>(bytes),
                       static_cast<double>(kilobytes), TrackedAllocState.blockCount.load(std::memory_order_relaxed));
}

void TrackedAllocDump()
{
    MemoryLockScope lock;
    LogTextAddDirect(u"\n");
    LogTextAddDirect(u"Alloc memory dump\n");
    DumpHeapAllocs(&TrackedAllocState.smallHeap);
    DumpHeapAllocs(&TrackedAllocState.largeHeap);
    TrackedTotalsLog();
    LogTextAddDirect(u"\n");
}

int TrackedHeapCheck()
{
    MemoryLockScope lock;
    if (HeapErrorCheck(&TrackedAllocState.smallHeap) != 0) return -1;
    if (HeapErrorCheck(&TrackedAllocState.largeHeap) != 0) return -1;
    return 0;
}

int TrackedHeapsStartUp()
{
    MemoryLockScope lock;
    if (TrackedAllocState.started) return 0;
    TrackedAllocState.started = 1;
    InitHeap(&TrackedAllocState.smallHeap, kHeapStrategyTlsf, 16, 1, kSmallHeapGrowSize, 0, PageAllocWin,
             PageAddressWin, PageSizeWin, PageFreeWin, nullptr, 0, 0, 0, nullptr, 0, nullptr);
    InitHeap(&TrackedAllocState.largeHeap, kHeapStrategyTlsf, 16, 1, kLargeHeapGrowSize, 0, PageAllocWin,
             PageAddressWin, PageSizeWin, PageFreeWin, nullptr, 0, 0, 0, nullptr, 0, nullptr);
    // Every call into the two heaps is made under the memory lock: it guards
    // them too, so that a call enters one lock, not two.
    HeapShareLock(&TrackedAllocState.smallHeap, &TrackedAllocState.memoryLock);
    HeapShareLock(&TrackedAllocState.largeHeap, &TrackedAllocState.memoryLock);
    return 0;
}

int TrackedHeapsTick()
{
    MemoryLockScope lock;
    const uint32_t seconds = GetMillisecondClock() / 1000;
    SetHeapTimeStamp(&TrackedAllocState.smallHeap, seconds);
    SetHeapTimeStamp(&TrackedAllocState.largeHeap, seconds);
    return 0;
}

namespace {

// In a sanitized build the blocks still allocated at the end are reported on
// the error output, as the leak checker reports the C library's: it cannot
// see inside the engine heaps.
void LeftBlocksReport()
{
#ifdef KY_HEAP_ASAN
    const int32_t count = TrackedAllocState.blockCount.load(std::memory_order_relaxed);
    if (count <= 0) return;
    std::fprintf(stderr, "\n==ENGINE HEAP== %d block(s) of %llu byte(s) still allocated at the end\n",
                 static_cast<int>(count),
                 static_cast<unsigned long long>(TrackedAllocState.totalBytes.load(std::memory_order_relaxed)));
    int shown = 0;
    for (HeapState* heap : {&TrackedAllocState.smallHeap, &TrackedAllocState.largeHeap}) {
        for (const MemTag* tag = heap->firstUsed; tag && shown < 32; tag = tag->listNext, ++shown) {
            const uint32_t line = tag->line | static_cast<uint32_t>(tag->flags & kTagLineHighMask) << 16;
            std::fprintf(stderr, "    %u byte(s) allocated at ...%.17s:%u\n", tag->userSize, tag->name, line);
        }
    }
    if (shown < count) std::fprintf(stderr, "    ...\n");
    std::fprintf(stderr, "SUMMARY: engine heap: %d block(s) left\n", static_cast<int>(count));
#endif
}

}  // namespace

int TrackedHeapsShutDown()
{
    MemoryLockScope lock;
    if (!TrackedAllocState.started) return 0;
    LeftBlocksReport();
    TrackedAllocState.started = 0;
    TerminateHeap(&TrackedAllocState.smallHeap);
    TerminateHeap(&TrackedAllocState.largeHeap);
    return 0;
}

}  // namespace KyLib
