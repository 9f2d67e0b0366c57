// Tracked memory: the choice of heap, totals, traces, the dump, refusals and
// what a heap fatal error does to the engine end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "KyTestSupport.h"
#include "LogTestSupport.h"
#include "memory/KyMemory.h"
#include "system/KySystem.h"
#include "win/kyplatform.h"

namespace {

using namespace KyLib;

// SetUp fixes the time source, keeps one live 16-byte block and then records the totals, so each
// test compares against a baseline that already includes keep_. TearDown switches tracing and
// checks off before freeing keep_.
class TrackedMemory : public testing::Test {
protected:
    void SetUp() override
    {
        KyTest::ResetLogState();
        // Every time query returns 9000 ms, so tick-based stamps are predictable.
        KyPlatform::SetTimeGetTimeSource(+[]() -> DWORD { return 9000; });
        // A live block keeps the small heap grown: a block served by growth
        // would report its size rounded up.
        keep_ = KY_ALLOC(16);
        // Taken after keep_ is allocated, so keep_ is part of the baseline.
        blocks_ = TrackedAllocCountQuery();
        bytes_ = TrackedAllocBytesQuery();
    }
    void TearDown() override
    {
        // Cleared before keep_ is freed, so a test that left a switch on does not trace, log or
        // check that free.
        TrackedAllocState.TraceAll = 0;
        TrackedAllocState.TraceSize = 0;
        TrackedAllocState.LogTotals = 0;
        TrackedAllocState.CheckEvery = 0;
        // TheHeapsEnd test frees keep_ and reallocates it, so there is always a block to free
        // here.
        KY_FREE(keep_);
        KyPlatform::SetTimeGetTimeSource(nullptr);
        KyTest::ResetLogState();
    }
    // The totals are where the test found them.
    void ExpectTotalsUnchanged()
    {
        EXPECT_EQ(TrackedAllocCountQuery(), blocks_);
        EXPECT_EQ(TrackedAllocBytesQuery(), bytes_);
    }
    void* keep_ = nullptr;
    int32_t blocks_ = 0;
    uint64_t bytes_ = 0;
    KyTest::ScopedTempDir dir_;
};

TEST_F(TrackedMemory, RequestsUpToSixtyFourKibibytesUseTheSmallBlockHeap)
{
    // kSmallBlockLimit itself goes to the small heap, and one byte more goes to the large heap.
    void* small = KY_ALLOC(kSmallBlockLimit);
    void* large = KY_ALLOC(kSmallBlockLimit + 1);
    ASSERT_TRUE(small && large);
    // The tag in front of each block records which heap served it.
    EXPECT_EQ(HeapTagOfBlock(small, 0)->heap, &TrackedAllocState.smallHeap);
    EXPECT_EQ(HeapTagOfBlock(large, 0)->heap, &TrackedAllocState.largeHeap);
    // Even a request only just over the limit grows the large heap by at least kLargeHeapGrowSize
    // usable bytes.
    EXPECT_GE(TrackedAllocState.largeHeap.memories->usableSize, kLargeHeapGrowSize);
    EXPECT_EQ(TrackedAllocCountQuery(), blocks_ + 2);
    KY_FREE(small);
    KY_FREE(large);
    ExpectTotalsUnchanged();
    // The check returns 0 on these consistent heaps.
    EXPECT_EQ(TrackedHeapCheck(), 0);
}

TEST_F(TrackedMemory, BlocksCarryTheCallersFileAndLine)
{
    // The tag keeps only the tail of the path, here the last 17 characters, p/folder/File.cpp.
    void* block = TrackedAlloc(10, "src/some/deep/folder/File.cpp", 321);
    const MemTag* tag = HeapTagOfBlock(block, 0);
    EXPECT_STREQ(tag->name, "p/folder/File.cpp");
    EXPECT_EQ(tag->line, 321);
    KY_FREE(block);
}

TEST_F(TrackedMemory, AZeroByteRequestFailsAndDumpsTheHeaps)
{
    // A live block gives the dump something to list.
    void* live = TrackedAlloc(24, "live.cpp", 5);
    // A zero-byte request returns null and writes the dump, and the count grows only by the live
    // block.
    EXPECT_EQ(KY_ALLOC(0), nullptr);
    EXPECT_EQ(TrackedAllocCountQuery(), blocks_ + 1);
    const std::u16string log = KyTest::LogFileText();
    // The dump begins with an empty 0: line and then its header, each line ending in CRLF.
    const size_t head = log.find(u"0:\r\n0:Alloc memory dump\r\n");
    ASSERT_NE(head, std::u16string::npos);
    EXPECT_NE(log.find(u"user size:        24(", head), std::u16string::npos) << "the live block is listed";
    EXPECT_NE(log.find(u"file:live.cpp ", head), std::u16string::npos);
    EXPECT_NE(log.find(u"\tTotal size:", head), std::u16string::npos);
    KY_FREE(live);
}

TEST_F(TrackedMemory, TheTotalsLineShowsBytesKilobytesAndBlocks)
{
    // Known totals for the line: 1536 / 1024 gives 1.500 kb. The real values are put back before
    // anything else allocates.
    TrackedAllocState.totalBytes = 1536;
    TrackedAllocState.blockCount = 3;
    TrackedTotalsLog();
    TrackedAllocState.totalBytes = bytes_;
    TrackedAllocState.blockCount = blocks_;
    EXPECT_EQ(KyTest::LogFileText(), u"0:\tTotal size:1536(1.500kb)  Alloc num:3\r\n");
}

TEST_F(TrackedMemory, TotalsFollowAllocationsReallocationsAndFrees)
{
    auto* a = static_cast<uint8_t*>(KY_ALLOC(100));
    void* b = KY_ALLOC_ZEROED(300);
    EXPECT_EQ(TrackedAllocCountQuery(), blocks_ + 2);
    // The size of the 100-byte block is read back with GetAllocSize rather than assumed, while the
    // zeroed block counts as exactly 300.
    EXPECT_EQ(TrackedAllocBytesQuery(), bytes_ + GetAllocSize(a, 0) + 300);
    for (int i = 0; i < 100; ++i) a[i] = static_cast<uint8_t>(i * 3);

    // Growing to 70000 bytes keeps the first 100 bytes and the block count, and the byte total
    // follows the new size exactly.
    auto* grown = static_cast<uint8_t*>(KY_REALLOC(a, 70000));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(grown[i], static_cast<uint8_t>(i * 3));
    EXPECT_EQ(TrackedAllocCountQuery(), blocks_ + 2);
    EXPECT_EQ(TrackedAllocBytesQuery(), bytes_ + 70000 + 300);

    // To size 0: refused, the block stays allocated and counted.
    EXPECT_EQ(KY_REALLOC(grown, 0), nullptr);
    // After the refused shrink to zero the block still reports its 70000 bytes.
    EXPECT_EQ(GetAllocSize(grown, 0), 70000u);
    EXPECT_EQ(TrackedAllocBytesQuery(), bytes_ + 70000 + 300);

    KY_FREE(grown);
    KY_FREE(b);
    // Freeing null changes nothing.
    KY_FREE(nullptr);
    ExpectTotalsUnchanged();
}

TEST_F(TrackedMemory, ReallocatingNothingAllocates)
{
    // Reallocating null behaves as an allocation of 48 bytes and is counted.
    void* block = KY_REALLOC(nullptr, 48);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(TrackedAllocCountQuery(), blocks_ + 1);
    KY_FREE(block);
    ExpectTotalsUnchanged();
}

TEST_F(TrackedMemory, ZeroedBlocksAreZeroEvenWhenTheirRegionWasUsed)
{
    auto* dirty = static_cast<uint8_t*>(KY_ALLOC(200));
    // The freed 200 bytes are dirty, so a zeroed block that reuses them must clear them.
    std::memset(dirty, 0xCD, 200);
    KY_FREE(dirty);
    auto* clean = static_cast<uint8_t*>(KY_ALLOC_ZEROED(200));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(clean[i], 0);
    KY_FREE(clean);
}

// Zeroed blocks skip clearing only bytes no one has written since the
// system gave their pages: blocks written, grown in place, freed and made
// again over the same bytes, small and large, fresh and reused.
TEST_F(TrackedMemory, ZeroedBlocksAreZeroAfterWritesGrowthAndFrees)
{
    // Sizes from both heaps, up to 3 MiB (3145728 bytes).
    const size_t sizes[] = {40, 4096, 100000, 3u << 20};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        auto* fresh = static_cast<uint8_t*>(KY_ALLOC_ZEROED(size));
        ASSERT_NE(fresh, nullptr);
        ASSERT_TRUE(std::all_of(fresh, fresh + size, [](uint8_t b) { return b == 0; }));
        std::memset(fresh, 0xCD, size);
        // Grown (in place where the bytes above are free) and written again.
        auto* grown = static_cast<uint8_t*>(KY_REALLOC(fresh, size * 2));
        ASSERT_NE(grown, nullptr);
        std::memset(grown, 0xEF, size * 2);
        KY_FREE(grown);
        // Sizes of the same order again; for 40 these are 40, 80 and 28.
        for (size_t again : {size, size * 2, size / 2 + 8}) {
            auto* block = static_cast<uint8_t*>(KY_ALLOC_ZEROED(again));
            ASSERT_NE(block, nullptr);
            ASSERT_TRUE(std::all_of(block, block + again, [](uint8_t b) { return b == 0; })) << again;
            std::memset(block, 0x5A, again);
            KY_FREE(block);
        }
    }
    ExpectTotalsUnchanged();
    EXPECT_EQ(TrackedHeapCheck(), 0);
}

TEST_F(TrackedMemory, RequestsNearOrBeyondFourGibibytesAreRefused)
{
    void* block = KY_ALLOC(64);
    // Sizes at or past 2^32 bytes, up to SIZE_MAX; both a new allocation and a resize of the
    // 64-byte block are refused.
    const size_t sizes[] = {0xFFFFFFFFu, 0xFFFFFFF8u, size_t(1) << 32, (size_t(1) << 32) + 16, SIZE_MAX};
    for (size_t size : sizes) {
        EXPECT_EQ(KY_ALLOC(size), nullptr) << size;
        EXPECT_EQ(KY_REALLOC(block, size), nullptr) << size;
    }
    // The refused resizes leave the block at 64 bytes.
    EXPECT_EQ(GetAllocSize(block, 0), 64u);
    KY_FREE(block);
    ExpectTotalsUnchanged();
    EXPECT_EQ(TrackedHeapCheck(), 0);
}

TEST_F(TrackedMemory, TracedOperationsWriteTheirPrefixAndTheDumpLine)
{
    // TraceAll traces every operation, while TraceSize traces only operations of exactly that
    // size, so the 77-byte alloc and free are traced and the 76-byte ones are not.
    TrackedAllocState.TraceAll = 1;
    void* block = TrackedAlloc(33, "trace.cpp", 1);
    block = TrackedRealloc(block, 40, "trace.cpp", 2);
    TrackedFree(block);
    TrackedAllocState.TraceAll = 0;
    TrackedAllocState.TraceSize = 77;
    KY_FREE(KY_ALLOC(76));
    KY_FREE(KY_ALLOC(77));
    TrackedAllocState.TraceSize = 0;

    const std::u16string log = KyTest::LogFileText();
    EXPECT_EQ(KyTest::CountOf(log, u"0:mem alloc  \tsize:"), 2u);
    EXPECT_EQ(KyTest::CountOf(log, u"0:mem realloc  \tsize:"), 1u);
    EXPECT_EQ(KyTest::CountOf(log, u"0:mem free  \tsize:"), 2u);
    EXPECT_EQ(KyTest::CountOf(log, u"user size:        33("), 1u);
    // Size 33 appears once, for the alloc; 40 appears twice, for the realloc and the free.
    EXPECT_EQ(KyTest::CountOf(log, u"user size:        40("), 2u) << "the realloc and the free";
    EXPECT_EQ(KyTest::CountOf(log, u"user size:        76("), 0u);
    EXPECT_EQ(KyTest::CountOf(log, u"user size:        77("), 2u);
}

TEST_F(TrackedMemory, TotalsAndChecksCanFollowEveryOperation)
{
    // With LogTotals on, each operation writes one totals line, so one alloc and one free give 2
    // lines.
    TrackedAllocState.LogTotals = 1;
    TrackedAllocState.CheckEvery = 1;
    void* block = KY_ALLOC(16);
    KY_FREE(block);
    EXPECT_EQ(KyTest::CountOf(KyTest::LogFileText(), u"\tTotal size:"), 2u);
}

TEST_F(TrackedMemory, TheTickStampsNewBlocksWithWholeSeconds)
{
    // The 9000 ms source becomes 9 whole seconds in the next block's tag.
    TrackedHeapsTick();  // 9000 ms
    void* block = KY_ALLOC(16);
    EXPECT_EQ(HeapTagOfBlock(block, 0)->time, 9);
    KY_FREE(block);
}

TEST_F(TrackedMemory, TheHeapsEndAndStartAgainWithTheNextAllocation)
{
    // Every tracked block is freed first, so shutdown finds no live block.
    KY_FREE(keep_);
    keep_ = nullptr;
    ASSERT_EQ(TrackedAllocCountQuery(), 0) << "a tracked block is still live";
    EXPECT_EQ(TrackedHeapsShutDown(), 0);
    EXPECT_EQ(TrackedAllocState.started, 0);
    EXPECT_EQ(TrackedAllocState.smallHeap.memories, nullptr);
    // The next allocation starts the heaps again, and keep_ gives TearDown a block to free.
    keep_ = KY_ALLOC(16);
    EXPECT_EQ(TrackedAllocState.started, 1);
    EXPECT_NE(TrackedAllocState.smallHeap.memories, nullptr);
}

TEST_F(TrackedMemory, ThreadsAllocatingAndFreeingAtOnceKeepEveryBlockAndTheTotals)
{
    // Four threads run 3000 steps each, with at most 64 live blocks per thread. Every block is
    // filled with its thread's byte, and its first and last bytes are checked before freeing, so
    // writes landing in another thread's block are counted.
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::atomic<int> damaged{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &damaged] {
            std::mt19937 random(static_cast<unsigned>(t) + 7);
            std::vector<std::pair<unsigned char*, size_t>> live;
            for (int i = 0; i < 3000; ++i) {
                // Allocation happens about two times in three, and always when the list is empty;
                // otherwise a random live block is freed.
                if (live.size() < 64 && (live.empty() || random() % 3 != 0)) {
                    // One request in 16 is up to 0x12000 bytes, reaching the large heap; the rest
                    // are up to 600 bytes.
                    const size_t size = 1 + random() % (random() % 16 == 0 ? 0x12000 : 600);
                    auto* block = static_cast<unsigned char*>(KY_ALLOC(size));
                    ASSERT_NE(block, nullptr);
                    std::memset(block, t + 1, size);
                    live.emplace_back(block, size);
                } else {
                    const size_t at = random() % live.size();
                    auto [block, size] = live[at];
                    if (block[0] != t + 1 || block[size - 1] != t + 1) ++damaged;
                    KY_FREE(block);
                    // Swap-remove: the last entry fills the freed slot.
                    live[at] = live.back();
                    live.pop_back();
                }
            }
            // Leftover blocks are freed so the totals return to the baseline.
            for (auto [block, size] : live) KY_FREE(block);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_EQ(TrackedHeapCheck(), 0);
    ExpectTotalsUnchanged();
}

TEST_F(TrackedMemory, RandomisedSoakOverBothHeapsKeepsEveryBlock)
{
    // Seed 7 makes the 4000 steps repeatable. Actions 0 to 3 allocate (or any action when nothing
    // is live), 4 and 5 resize, and 6 and 7 free.
    std::mt19937 random(7);
    struct Live {
        uint8_t* block;
        size_t size;
        uint8_t seed;
    };
    std::vector<Live> live;
    // Samples every (1 + size / 32)th byte and the last byte; for size 100 that is bytes 0, 4, …
    // 96 and 99.
    auto intact = [](const Live& l) {
        for (size_t i = 0; i < l.size; i += 1 + l.size / 32)
            if (l.block[i] != static_cast<uint8_t>(l.seed ^ i)) return false;
        return l.block[l.size - 1] == static_cast<uint8_t>(l.seed ^ (l.size - 1));
    };
    auto fill = [](Live& l) {
        for (size_t i = 0; i < l.size; ++i) l.block[i] = static_cast<uint8_t>(l.seed ^ i);
    };
    for (int step = 0; step < 4000; ++step) {
        // One size in 16 is up to 300000 bytes; the rest are up to 4096.
        const size_t size = 1 + (random() % 16 == 0 ? random() % 300000 : random() % 4096);
        const unsigned action = random() % 8;
        if (action < 4 || live.empty()) {
            Live l{static_cast<uint8_t*>(KY_ALLOC(size)), size, static_cast<uint8_t>(random())};
            ASSERT_NE(l.block, nullptr);
            fill(l);
            live.push_back(l);
        } else if (action < 6) {
            Live& l = live[random() % live.size()];
            ASSERT_TRUE(intact(l)) << step;
            auto* resized = static_cast<uint8_t*>(KY_REALLOC(l.block, size));
            ASSERT_NE(resized, nullptr);
            // The bytes common to the old and new sizes must keep the old pattern, and the whole
            // block is refilled afterwards.
            for (size_t i = 0; i < std::min(size, l.size); ++i)
                ASSERT_EQ(resized[i], static_cast<uint8_t>(l.seed ^ i)) << step;
            l.block = resized;
            l.size = size;
            fill(l);
        } else {
            const size_t index = random() % live.size();
            ASSERT_TRUE(intact(live[index])) << step;
            KY_FREE(live[index].block);
            live.erase(live.begin() + static_cast<ptrdiff_t>(index));
        }
        // The heaps are checked after every step, so a failure names the step that broke them.
        ASSERT_EQ(TrackedHeapCheck(), 0);
    }
    for (const Live& l : live) {
        ASSERT_TRUE(intact(l));
        KY_FREE(l.block);
    }
    ExpectTotalsUnchanged();
}

// ---- Fatal errors ----------------------------------------------------------------------

class TrackedMemoryDeath : public TrackedMemory {};

TEST_F(TrackedMemoryDeath, FreeingABlockTwiceEndsTheProcess)
{
    // The double free runs in a child process and must end it with exit code 255.
    EXPECT_EXIT(
        {
            void* block = KY_ALLOC(16);
            KY_FREE(block);
            KY_FREE(block);
        },
        testing::ExitedWithCode(255), "");
    // The child writes the log before it exits, and the parent then finds GetAllocSize's message
    // followed by a size line.
    EXPECT_NE(
        KyTest::LogFileText().find(
            u"GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました\r\n0:\tsize:"),
        std::u16string::npos);
}

TEST_F(TrackedMemoryDeath, AHeapFatalErrorDuringTheEndDoesNotRunTheEndAgain)
{
    // The child starts the engine with recording services and replaces one shutdown step with a
    // double free. It checks that the end runs once, stops before ModelSystemShutDown and never
    // dumps the heaps.
    EXPECT_EXIT(
        {
            KyTest::ResetEngineState();
            KyLib::EngineServices = KyTest::RecordingServices();
            KyTest::SetRecordToFile(true);
            KyLib::StartupEngine();
            KyLib::EngineServices.CurrentMusicStop = +[]() -> int {
                // The double free happens inside the shutdown sequence.
                void* block = KY_ALLOC(16);
                KY_FREE(block);
                KY_FREE(block);
                return 0;
            };
            KyLib::ShutdownEngine();
        },
        testing::ExitedWithCode(255), "");
    const std::string calls = KyTest::ReadFileBytes("calls.txt");
    EXPECT_NE(calls.find("NetworkShutDown"), std::string::npos);
    // The first and last occurrences coincide only when the name appears exactly once.
    EXPECT_EQ(calls.find("NetworkShutDown"), calls.rfind("NetworkShutDown")) << "the end ran once";
    EXPECT_EQ(calls.find("ModelSystemShutDown"), std::string::npos) << "the end stopped at the heap error";
    EXPECT_EQ(calls.find("TrackedAllocDump"), std::string::npos) << "no dump walked the damaged heap";
    // Two messages appear: one from the heap and one from the fatal exit.
    EXPECT_EQ(KyTest::CountOf(KyTest::LogFileText(), u"GetAllocSize Error : 解放済み"), 2u)
        << "the heap's message and the fatal exit's";
}

}  // namespace
