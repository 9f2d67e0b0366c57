// The engine heap: region layout (against the constants derived from the
// records), splitting and merging, growth and its return, reallocation, the
// three configurations (TLSF, list, separate records), its consistency check,
// dump lines and fatal errors.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <vector>

#include "KyRawMemory.h"
#include "KyTestSupport.h"
#include "LogTestSupport.h"
#include "log/KyLog.h"
#include "memory/KyHeap.h"
#include "win/kyplatform.h"

namespace {

using namespace KyLib;

// ---- Page callbacks that count what they do --------------------------------------

int gPageAllocs = 0;
// Both counters are reset in SetUp; tests compare them to see when an allocation grew the heap and
// when a grown memory was handed back, e.g. gPageFrees == gPageAllocs once every block is freed.
int gPageFrees = 0;

// Counts each growth request and then forwards it unchanged to PageAllocWin, so the heap behaves
// as with the plain callback and only the count is added.
int32_t CountingPageAlloc(intptr_t parameter, HeapPageRecord* record, uint32_t size)
{
    ++gPageAllocs;
    return PageAllocWin(parameter, record, size);
}
// Counts each page release before forwarding it to PageFreeWin; a rise shows that a grown memory
// went back to the system.
void CountingPageFree(intptr_t parameter, HeapPageRecord* record)
{
    ++gPageFrees;
    PageFreeWin(parameter, record);
}

// Maps a user address to its MemTag. The 0 is the same second argument these tests pass to
// FreeMemory and GetAllocSize for blocks whose tag lies in front of the user data.
MemTag* TagOf(const void* block) { return HeapTagOfBlock(block, 0); }

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A heap over one given memory whose single free region has regionSize bytes.
struct GivenHeap {
    // Aligned to 16 to match the 16-byte layout the heap keeps. A regionSize plus the rounded
    // HeapMemInfo size must fit in these 8192 bytes; the largest used below is 8000.
    alignas(16) uint8_t memory[8192];
    HeapState heap;

    // Hands InitHeap exactly the rounded descriptor size plus regionSize, so the one free region
    // has regionSize bytes; the split test checks this through TotalFreeSize. No page callbacks
    // are passed, unlike the fixture's heap.
    GivenHeap(int32_t strategy, uint32_t regionSize)
    {
        const uint32_t size = HeapRoundUp16(sizeof(HeapMemInfo)) + regionSize;
        EXPECT_EQ(InitHeap(&heap, strategy, 16, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, memory, size, 0, 0,
                           nullptr, 0, nullptr),
                  0);
    }
    ~GivenHeap() { TerminateHeap(&heap); }
};

// A TLSF heap that starts with no memory of its own and gets every byte through the counting page
// callbacks, so the first allocation in a test always grows it.
class Heap : public testing::Test {
protected:
    void SetUp() override
    {
        KyTest::ResetLogState();
        // A fixed clock keeps the time field of dump lines predictable; the unary + turns the
        // captureless lambda into the plain function pointer the setter takes.
        KyPlatform::SetTimeGetTimeSource(+[]() -> DWORD { return 5000; });
        gPageAllocs = gPageFrees = 0;
        // Null memory with size 0: no memory is given up front. The tests read the log that dumps
        // and fatal errors write into dir_.
        ASSERT_EQ(InitHeap(&heap_, kHeapStrategyTlsf, 16, 1, 0x10000, 0, CountingPageAlloc, PageAddressWin, PageSizeWin,
                           CountingPageFree, nullptr, 0, 0, 0, nullptr, 0, nullptr),
                  0);
    }
    void TearDown() override
    {
        TerminateHeap(&heap_);
        KyTest::ResetLogState();
        KyPlatform::SetTimeGetTimeSource(nullptr);
    }
    HeapState heap_;
    KyTest::ScopedTempDir dir_;
};

// The region layout: tag, 16-byte guard, back-offset word, user data, guard;
// the user data on a 16-byte boundary as close after the tag as it can be.
static_assert(kHeapUserOffsetMin == sizeof(MemTag) + 16 + 4);
// The user offset is the minimum offset rounded up to the next 16-byte boundary, as the next
// assertion bounds it.
static_assert(kHeapUserOffset % 16 == 0);
static_assert(kHeapUserOffset >= kHeapUserOffsetMin && kHeapUserOffset < kHeapUserOffsetMin + 16);
// The 32 bytes past the user offset hold the smallest 16-byte user slot and the 16-byte end guard;
// a 1-byte request takes exactly this much.
static_assert(kHeapMinUsedRegion == kHeapUserOffset + 32);
// A leftover smaller than this is not split off as a free region; it stays with the block, as the
// HeapSplit cases show.
static_assert(kHeapMinFreeRegion == kHeapMinUsedRegion + 16);
// The smallest memory AddHeapMemory accepts: its descriptor plus one minimal free region; this
// number appears in the too-small log message.
static_assert(kHeapMemMinSize == HeapRoundUp16(sizeof(HeapMemInfo)) + kHeapMinFreeRegion);
static_assert(sizeof(HeapPageRecord) == 32);

TEST_F(Heap, TheUserAddressSitsAFixedOffsetAfterItsTag)
{
    // Growth would record 40 rounded up, so a first block makes the memory exist and the second
    // block keeps its exact size for GetAllocSize below.
    void* grown = AllocHeapMemory(&heap_, 16, 0, 0, "t", 1);  // growth serves rounded sizes
    void* block = AllocHeapMemory(&heap_, 40, 0, 0, "a/b/c.cpp", 7);
    ASSERT_NE(block, nullptr);
    const MemTag* tag = TagOf(block);
    EXPECT_EQ(Address(tag) % 16, 0u);
    EXPECT_EQ(Address(block), Address(tag) + kHeapUserOffset);
    uint32_t backOffset;
    // The word just in front of the user data holds the distance back to the tag, here
    // kHeapUserOffset.
    KyTest::RawCopy(&backOffset, static_cast<uint8_t*>(block) - 4, 4);
    EXPECT_EQ(backOffset, kHeapUserOffset);
    EXPECT_EQ(std::string(tag->MagicID, 4), "KMEM");
    EXPECT_STREQ(tag->name, "a/b/c.cpp");
    EXPECT_EQ(tag->line, 7);
    EXPECT_EQ(GetAllocSize(block, 0), 40u);
    EXPECT_EQ(HeapErrorCheck(&heap_), 0);
    FreeMemory(block, 0);
    FreeMemory(grown, 0);
}

TEST_F(Heap, NamesKeepTheLastSeventeenCharactersAndLinesEighteenBits)
{
    // 0x2ABCD is 0xABCD plus 2 << 16: the low 16 bits go to line and the top 2 bits into the
    // flags, hence 2 under kTagLineHighMask. The 42-character path keeps its last 17 characters,
    // "/core/KyThing.cpp".
    void* a = AllocHeapMemory(&heap_, 8, 0, 0, "/very/long/path/to/engine/core/KyThing.cpp", 0x2ABCD);
    // A null name is stored as "NoName" and a negative line as 0.
    void* b = AllocHeapMemory(&heap_, 8, 0, 0, nullptr, -5);
    EXPECT_STREQ(TagOf(a)->name, "/core/KyThing.cpp");
    EXPECT_EQ(TagOf(a)->line, 0xABCD);
    EXPECT_EQ(TagOf(a)->flags & kTagLineHighMask, 2);
    EXPECT_STREQ(TagOf(b)->name, "NoName");
    EXPECT_EQ(TagOf(b)->line, 0);
    FreeMemory(a, 0);
    FreeMemory(b, 0);
}

TEST(HeapSplit, AOneByteRequestTakesTheSmallestRegionOrTheWholeFreeRegion)
{
    struct Case {
        int32_t strategy;
        uint32_t region;
        uint32_t expectedUsed;
        int expectedFree;
    };
    // Case 1: the region is one minimal used region plus one minimal free region, so a 1-byte
    // request splits and leaves one free tag. Case 2: 16 bytes less leaves too little for a free
    // region, so the block takes the whole region and no free tag remains. Case 3: TLSF splits a
    // 4096-byte region.
    const Case cases[] = {
        {kHeapStrategyList, kHeapMinUsedRegion + kHeapMinFreeRegion, kHeapMinUsedRegion, 1},
        {kHeapStrategyList, kHeapMinUsedRegion + kHeapMinFreeRegion - 16, kHeapMinUsedRegion + kHeapMinFreeRegion - 16,
         0},
        {kHeapStrategyTlsf, 4096, kHeapMinUsedRegion, 1},
    };
    for (const Case& c : cases) {
        GivenHeap given(c.strategy, c.region);
        ASSERT_EQ(given.heap.TotalFreeSize, c.region);
        void* block = AllocHeapMemory(&given.heap, 1, 0, 0, "t", 1);
        ASSERT_NE(block, nullptr) << c.region;
        EXPECT_EQ(TagOf(block)->Size, c.expectedUsed) << c.region;
        EXPECT_EQ(given.heap.FreeTagNum, c.expectedFree) << c.region;
        EXPECT_EQ(given.heap.TotalUseSize + given.heap.TotalFreeSize, c.region);
        EXPECT_EQ(HeapErrorCheck(&given.heap), 0);
        FreeMemory(block, 0);
        // Freeing merges the block back, so one free region of the full size remains in every
        // case.
        EXPECT_EQ(given.heap.FreeTagNum, 1);
        EXPECT_EQ(given.heap.TotalFreeSize, c.region);
    }
}

TEST(HeapSplit, AGivenMemoryTooSmallIsRefusedWithTheSizesInTheLog)
{
    KyTest::ScopedTempDir dir;
    KyTest::ResetLogState();
    alignas(16) static uint8_t memory[512];
    HeapState heap;
    ASSERT_EQ(InitHeap(&heap, kHeapStrategyTlsf, 16, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0,
                       nullptr, 0, nullptr),
              0);
    // 200 bytes from memory+3 end at memory+203; the 16-byte boundaries inside are memory+16 and
    // memory+192, a span of 176, which is the size the log reports as too small.
    EXPECT_EQ(AddHeapMemory(&heap, memory + 3, 200), -1);
    EXPECT_EQ(AddHeapMemory(&heap, memory, 0), -1);
    // A refused memory is not linked in, so the heap still has none.
    EXPECT_EQ(heap.memories, nullptr);
    const std::u16string expected = u"ヒープのサイズ( " + KyTest::Widen(std::to_string(192 - 16)) +
                                    u"byte )が小さすぎます、最低でも " +
                                    KyTest::Widen(std::to_string(kHeapMemMinSize)) + u"byte 必要です";
    EXPECT_EQ(KyTest::CountOf(KyTest::LogFileText(), expected), 1u);
    TerminateHeap(&heap);
}

TEST_F(Heap, FreeingNeighboursInAnyOrderLeavesOneFreeRegion)
{
    void* a = AllocHeapMemory(&heap_, 100, 0, 0, "t", 1);
    void* b = AllocHeapMemory(&heap_, 200, 0, 0, "t", 2);
    void* c = AllocHeapMemory(&heap_, 300, 0, 0, "t", 3);
    ASSERT_TRUE(a && b && c);
    // Consecutive allocations from a fresh memory sit edge to edge, each tag starting where the
    // previous region ends.
    EXPECT_EQ(Address(TagOf(a)) + TagOf(a)->Size, Address(TagOf(b)));
    EXPECT_EQ(Address(TagOf(b)) + TagOf(b)->Size, Address(TagOf(c)));
    // Without a live block after c, freeing the last block would hand the grown memory back and
    // the merge could not be observed.
    void* keep = AllocHeapMemory(&heap_, 16, 0, 0, "t", 4);  // keeps the memory alive
    const uint32_t usable = heap_.memories->usableSize;
    const MemTag* first = TagOf(a);

    FreeMemory(a, 0);
    EXPECT_EQ(HeapErrorCheck(&heap_), 0);
    FreeMemory(c, 0);
    EXPECT_EQ(HeapErrorCheck(&heap_), 0);
    // a and c are not adjacent, so three free regions exist: a's, c's and the rest of the memory
    // after keep.
    EXPECT_EQ(heap_.FreeTagNum, 3);
    FreeMemory(b, 0);
    EXPECT_EQ(HeapErrorCheck(&heap_), 0);
    // Freeing b joins it with both freed neighbours into a's region, leaving that one and the
    // space after keep.
    EXPECT_EQ(heap_.FreeTagNum, 2);
    EXPECT_FALSE(first->flags & kTagInUse);
    EXPECT_EQ(first->Size, Address(TagOf(keep)) - Address(first)) << "one free tag covers A, B and C";

    FreeMemory(keep, 0);
    EXPECT_EQ(heap_.FreeTagNum, 0) << "the grown memory went back";
    (void)usable;
}

TEST_F(Heap, AGrownMemoryGoesBackWithItsLastBlockAndGrowsAgain)
{
    void* a = AllocHeapMemory(&heap_, 1, 0, 0, "t", 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(gPageAllocs, 1);
    // The first block triggers growth, and a block served by growth records its size rounded up to
    // 16, so 1 is reported as 16; the next block comes from existing memory and keeps 1.
    EXPECT_EQ(GetAllocSize(a, 0), 16u) << "a block served by growth reports its rounded size";
    void* b = AllocHeapMemory(&heap_, 1, 0, 0, "t", 1);
    EXPECT_EQ(GetAllocSize(b, 0), 1u);
    EXPECT_EQ(gPageAllocs, 1);
    FreeMemory(a, 0);
    // b still lives in the grown memory, so nothing is released yet.
    EXPECT_EQ(gPageFrees, 0);
    FreeMemory(b, 0);
    // Freeing the last block of a grown memory releases it, and the heap's lists and totals drop
    // back to empty.
    EXPECT_EQ(gPageFrees, 1);
    EXPECT_EQ(heap_.memories, nullptr);
    EXPECT_EQ(heap_.TotalFreeSize, 0u);
    EXPECT_EQ(HeapErrorCheck(&heap_), 0);

    void* c = AllocHeapMemory(&heap_, 1, 0, 0, "t", 1);
    EXPECT_NE(c, nullptr);
    // A later request grows again with a new page allocation.
    EXPECT_EQ(gPageAllocs, 2);
    FreeMemory(c, 0);
}

TEST_F(Heap, LargeRequestsGrowByAtLeastTheirSize)
{
    // 3 * 0x10000 + 5 is larger than 0x10000, the figure passed to InitHeap; the memset shows that
    // every requested byte is usable.
    void* big = AllocHeapMemory(&heap_, 3 * 0x10000 + 5, 0, 0, "t", 1);
    ASSERT_NE(big, nullptr);
    std::memset(big, 0x5A, 3 * 0x10000 + 5);
    void* second = AllocHeapMemory(&heap_, 0x20000, 64, 0, "t", 2);
    ASSERT_NE(second, nullptr);
    // The third argument asks for 64-byte alignment of the user address.
    EXPECT_EQ(Address(second) % 64, 0u);
    EXPECT_EQ(HeapErrorCheck(&heap_), 0);
    FreeMemory(big, 0);
    FreeMemory(second, 0);
    // Each grown memory goes back once its blocks are freed, so releases match growths.
    EXPECT_EQ(gPageFrees, gPageAllocs);
}

TEST_F(Heap, SizesThatWouldPassFourGibibytesAreRefused)
{
    // Zero and sizes at or near 2^32, where the header and rounding would no longer fit in 32
    // bits, are all refused.
    const size_t sizes[] = {0, 0xFFFFFFFFu, 0xFFFFFFF8u, 0xFFFFFF00u, size_t(1) << 32, SIZE_MAX};
    for (size_t size : sizes) EXPECT_EQ(AllocHeapMemory(&heap_, size, 0, 0, "t", 1), nullptr) << size;
    // The refusal comes before any growth is attempted.
    EXPECT_EQ(gPageAllocs, 0);
    void* block = AllocHeapMemory(&heap_, 32, 0, 0, "t", 1);
    for (size_t size : sizes) EXPECT_EQ(ReallocMemory(block, 0, size, 0, "t", 2), nullptr) << size;
    // A refused reallocation leaves the block and its recorded size as they were.
    EXPECT_EQ(GetAllocSize(block, 0), 32u);
    EXPECT_EQ(HeapErrorCheck(&heap_), 0);
    FreeMemory(block, 0);
}

TEST_F(Heap, ReallocationKeepsContentsAndResizesInPlaceWhenItCan)
{
    auto* block = static_cast<uint8_t*>(AllocHeapMemory(&heap_, 64, 0, 0, "t", 1));
    auto* anchor = AllocHeapMemory(&heap_, 16, 0, 0, "t", 2);
    for (int i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>(i);
    const uint16_t id = TagOf(block)->id;

    // The same size: the same block, stamped anew.
    EXPECT_EQ(ReallocMemory(block, 0, 64, 0, "other.cpp", 9), block);
    // Even a same-size reallocation restamps the tag: new id, new name and line.
    EXPECT_NE(TagOf(block)->id, id);
    EXPECT_STREQ(TagOf(block)->name, "other.cpp");

    // Size 0: refused, the block stays.
    EXPECT_EQ(ReallocMemory(block, 0, 0, 0, "t", 3), nullptr);
    EXPECT_EQ(GetAllocSize(block, 0), 64u);

    // Shrinking stays in place.
    EXPECT_EQ(ReallocMemory(block, 0, 20, 0, "t", 4), block);
    EXPECT_EQ(HeapErrorCheck(&heap_), 0);

    // Growing into a free neighbour above stays in place.
    FreeMemory(anchor, 0);
    // With anchor freed the free space starts right above block, so other lands there; freeing it
    // again leaves block a free neighbour to grow into.
    auto* other = AllocHeapMemory(&heap_, 16, 0, 0, "t", 5);  // taken from the bottom of the free space
    FreeMemory(other, 0);
    EXPECT_EQ(ReallocMemory(block, 0, 4000, 0, "t", 6), block);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(block[i], i);
    EXPECT_EQ(HeapErrorCheck(&heap_), 0);

    // Growing past a used neighbour moves the block with its contents.
    void* blocker = AllocHeapMemory(&heap_, 16, 0, 0, "t", 7);
    // blocker now takes the space right above block, so growing to 8000 cannot stay in place and
    // must move.
    ASSERT_EQ(Address(TagOf(blocker)), Address(TagOf(block)) + TagOf(block)->Size);
    auto* moved = static_cast<uint8_t*>(ReallocMemory(block, 0, 8000, 0, "t", 8));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, block);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(moved[i], i);
    EXPECT_EQ(GetAllocSize(moved, 0), 8000u);
    EXPECT_EQ(HeapErrorCheck(&heap_), 0);
    FreeMemory(moved, 0);
    FreeMemory(blocker, 0);
    // Every block of the test has been freed by here.
    EXPECT_EQ(heap_.UseTagNum, 0);
}

TEST(HeapList, BlocksCanBeCarvedFromTheTopOrTheBottom)
{
    GivenHeap given(kHeapStrategyList, 4096);
    HeapState* heap = &given.heap;
    const MemTag* region = heap->firstTag;
    const uintptr_t end = Address(region) + region->Size;

    // The fourth argument 1 carves from the top of the free region: the block ends at the region's
    // end less the end guard, with under 16 bytes of padding after its 100 bytes.
    void* top = AllocHeapMemory(heap, 100, 0, 1, "t", 1);
    ASSERT_NE(top, nullptr);
    EXPECT_GE(end - kHeapGuardSize - Address(top), 100u);
    EXPECT_LT(end - kHeapGuardSize - Address(top), 100u + 16u) << "the block ends at the region's end";
    EXPECT_EQ(heap->firstTag, region) << "the free part stays below";
    EXPECT_EQ(HeapErrorCheck(heap), 0);

    void* bottom = AllocHeapMemory(heap, 100, 0, 0, "t", 2);
    // Carving from the bottom puts the block at the start of the region, its user data
    // kHeapUserOffset after the region's first tag.
    EXPECT_EQ(Address(bottom), Address(region) + kHeapUserOffset);
    EXPECT_EQ(HeapErrorCheck(heap), 0);
    FreeMemory(top, 0);
    FreeMemory(bottom, 0);
    EXPECT_EQ(heap->FreeTagNum, 1);
    EXPECT_EQ(HeapErrorCheck(heap), 0);
}

TEST(HeapSeparate, TagsAndDescriptorsComeFromTheOwnersArrays)
{
    alignas(16) static uint8_t memory[4096];
    MemTag tags[4];
    HeapMemInfo infos[1];
    HeapState heap;
    // Separate records: tags and memory descriptors come from the given arrays rather than from
    // memory, so the whole 4096 bytes stay usable and the free region already takes one of the
    // four tags.
    ASSERT_EQ(InitHeap(&heap, kHeapStrategyTlsf, 16, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, memory, sizeof memory,
                       1, 4, tags, 1, infos),
              0);
    EXPECT_EQ(heap.SepTagArrayUseNum, 1);
    EXPECT_EQ(heap.memories->usableSize, sizeof memory);

    std::vector<MemTag*> blocks;
    // In this mode an allocation returns the MemTag itself; the data is at its UserAddress.
    for (int i = 0; i < 4; ++i) blocks.push_back(static_cast<MemTag*>(AllocHeapMemory(&heap, 100, 0, 0, "s", i)));
    EXPECT_TRUE(blocks[0] && blocks[1] && blocks[2]);
    // After three blocks the four records are all taken, three by blocks and one by the free
    // remainder, so a fourth split is refused.
    EXPECT_EQ(blocks[3], nullptr) << "no tag left";
    EXPECT_EQ(blocks[0]->UserAddress, Address(memory));
    // With no tag or guards in the memory, 100 bytes round up to 112 and the next block starts
    // right after.
    EXPECT_EQ(blocks[1]->UserAddress, Address(memory) + 112);
    EXPECT_EQ(GetAllocSize(blocks[1], 1), 100u);
    EXPECT_EQ(HeapErrorCheck(&heap), 0);

    // Resizing in place into the free region above, then freeing all.
    EXPECT_EQ(ReallocMemory(blocks[2], 1, 1000, 0, "s", 9), blocks[2]);
    EXPECT_EQ(HeapErrorCheck(&heap), 0);
    FreeMemory(blocks[1], 1);
    FreeMemory(blocks[0], 1);
    FreeMemory(blocks[2], 1);
    EXPECT_EQ(heap.FreeTagNum, 1);
    // Freed regions merge back into one, so a single record is still taken.
    EXPECT_EQ(heap.SepTagArrayUseNum, 1);
    EXPECT_EQ(HeapErrorCheck(&heap), 0);

    // Taking the memory away returns its records.
    SubHeapMemory(&heap, memory);
    EXPECT_EQ(heap.SepTagArrayUseNum, 0);
    EXPECT_EQ(heap.SepHeapMemArrayUseNum, 0);
    EXPECT_EQ(HeapErrorCheck(&heap), 0);
    TerminateHeap(&heap);
}

TEST(HeapStrategy, AnUnknownStrategyFailsEveryAllocation)
{
    // Strategy 7 is neither the list nor TLSF value, so no allocator serves it.
    GivenHeap given(7, 4096);
    EXPECT_EQ(AllocHeapMemory(&given.heap, 16, 0, 0, "t", 1), nullptr);
}

// A random mix of allocations, reallocations and frees with the whole check
// after every step: every live block keeps its contents.
void Soak(HeapState* heap, bool separate, uint32_t maxSize, int steps, unsigned seed)
{
    // One live block: its handle, the size it was last filled to, and the byte that starts its
    // fill pattern.
    struct Live {
        void* block;
        uint32_t size;
        uint8_t fill;
    };
    // A fixed seed makes each run repeat the same sequence of operations.
    std::mt19937 random(seed);
    std::vector<Live> live;
    // Separate-mode blocks are tags, so their data lies at UserAddress; otherwise the handle is
    // the data.
    auto data = [&](const Live& l) {
        return reinterpret_cast<uint8_t*>(separate ? static_cast<MemTag*>(l.block)->UserAddress : Address(l.block));
    };
    // Samples about 64 positions, stepping 1 + size / 64; for 640 bytes that is 0, 11, 22 and so
    // on. The pattern fill + i also catches bytes copied to the wrong offset.
    auto verify = [&](const Live& l) {
        const uint8_t* p = data(l);
        for (uint32_t i = 0; i < l.size; i += 1 + l.size / 64)
            if (p[i] != static_cast<uint8_t>(l.fill + i)) return false;
        return true;
    };
    auto fill = [&](Live& l) {
        uint8_t* p = data(l);
        for (uint32_t i = 0; i < l.size; ++i) p[i] = static_cast<uint8_t>(l.fill + i);
    };
    for (int step = 0; step < steps; ++step) {
        // Actions 0 to 4 allocate, 5 and 6 reallocate, 7 to 9 free; with nothing live it always
        // allocates.
        const unsigned action = random() % 10;
        // One draw in eight allows sizes up to maxSize, the rest stay under 512; the 1 + keeps the
        // size above zero.
        const uint32_t size = 1 + static_cast<uint32_t>(random() % (random() % 8 == 0 ? maxSize : 512));
        if (action < 5 || live.empty()) {
            // Only the list strategy can carve from the top, so only it gets a random choice.
            const int32_t fromTop = heap->strategy == kHeapStrategyList ? static_cast<int32_t>(random() % 2) : 0;
            Live l{AllocHeapMemory(heap, size, 0, fromTop, "soak", step), size, static_cast<uint8_t>(random())};
            if (!l.block) continue;  // a separate-mode heap can run out of records
            fill(l);
            live.push_back(l);
        } else if (action < 7) {
            Live& l = live[random() % live.size()];
            ASSERT_TRUE(verify(l)) << "step " << step;
            void* resized = ReallocMemory(l.block, separate, size, 0, "soak", step);
            // A refused resize leaves the block and its contents untouched, so the record stays as
            // it was.
            if (!resized) continue;
            l.block = resized;
            // Only the smaller of the old and new sizes is copied, so only that prefix is compared
            // before the block is refilled at its new size.
            const uint32_t kept = l.size < size ? l.size : size;
            const uint8_t* p = data(l);
            for (uint32_t i = 0; i < kept; ++i) ASSERT_EQ(p[i], static_cast<uint8_t>(l.fill + i)) << "step " << step;
            l.size = size;
            fill(l);
        } else {
            const size_t index = random() % live.size();
            ASSERT_TRUE(verify(live[index])) << "step " << step;
            FreeMemory(live[index].block, separate);
            live.erase(live.begin() + static_cast<ptrdiff_t>(index));
        }
        // The full consistency check runs after every allocation, resize and free.
        ASSERT_EQ(HeapErrorCheck(heap), 0);
    }
    for (const Live& l : live) {
        ASSERT_TRUE(verify(l));
        FreeMemory(l.block, separate);
    }
    EXPECT_EQ(heap->UseTagNum, 0);
    EXPECT_EQ(HeapErrorCheck(heap), 0);
}

// Sizes up to 0x30000 exceed 0x10000, so some requests force growth and the grown memories come
// and go during the run.
TEST_F(Heap, RandomisedSoakOfTheGrowingTlsfHeap) { Soak(&heap_, false, 0x30000, 3000, 1); }

TEST(HeapSoak, ListAndSeparateConfigurations)
{
    // 8000 bytes plus the descriptor still fits GivenHeap's 8192-byte buffer.
    GivenHeap list(kHeapStrategyList, 8000);
    Soak(&list.heap, false, 2000, 2000, 2);

    static uint8_t memory[1 << 16];
    static MemTag tags[64];
    static HeapMemInfo infos[2];
    HeapState separate;
    // The memory starts 5 bytes past an aligned address, so the heap must deal with an unaligned
    // start; 64 tags and 2 descriptors bound this heap.
    ASSERT_EQ(InitHeap(&separate, kHeapStrategyTlsf, 16, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, memory + 5,
                       sizeof memory - 5, 1, 64, tags, 2, infos),
              0);
    Soak(&separate, true, 4000, 2000, 3);
    TerminateHeap(&separate);
}

// ---- Dump lines ---------------------------------------------------------------------------

TEST_F(Heap, TheDumpLineShowsSizesNameLineIdAndTheFirstBytes)
{
    // As above, growth would round the next block's size, so one block comes first.
    void* grown = AllocHeapMemory(&heap_, 16, 0, 0, "x", 1);  // growth serves rounded sizes
    // The 18-character name keeps its last 17 characters, "ath/to/a/File.cpp", as the expected
    // head shows.
    auto* block = static_cast<uint8_t*>(AllocHeapMemory(&heap_, 5, 0, 0, "path/to/a/File.cpp", 0x1234));
    std::memcpy(block, "ABCDE", 5);
    // Blocks allocated after this stamp show 00007 in their time field; the earlier block shows
    // 00000.
    SetHeapTimeStamp(&heap_, 0x10007);
    void* stamped = AllocHeapMemory(&heap_, 20, 0, 0, "x", 1);
    for (int i = 0; i < 20; ++i) static_cast<uint8_t*>(stamped)[i] = static_cast<uint8_t>(0xF0 + i);
    DumpHeapTag(block, 0);
    DumpHeapAllocs(&heap_);

    const std::u16string log = KyTest::LogFileText();
    char head[256];
    std::snprintf(head, sizeof head,
                  "0:\tsize:%10u(%10.3fkb)  user size:         5(     0.005kb)  time:00000  file:%-26s  line:%-6d  "
                  "ID:%-5d  addr:",
                  TagOf(block)->Size, TagOf(block)->Size / 1024.0, "ath/to/a/File.cpp", 0x1234, TagOf(block)->id);
    // The dump prints size in bytes and in kilobytes with three decimals, then user size, time,
    // file, line and id; the head is compared up to the address, which varies per run.
    const std::u16string expectedHead(head, head + std::strlen(head));
    ASSERT_EQ(log.substr(0, expectedHead.size()), expectedHead);
    EXPECT_NE(log.find(u"  data:[41 42 43 44 45]\r\n"), std::u16string::npos);
    // The second block: stamped with the time, 16 bytes shown.
    EXPECT_NE(log.find(u"time:00007  file:x    "), std::u16string::npos);
    // Of the 20 bytes only the first 16 are shown.
    EXPECT_NE(log.find(u"data:[f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff]\r\n"), std::u16string::npos);
    // DumpHeapTag writes block's line once and DumpHeapAllocs writes it again while walking the
    // used list.
    EXPECT_EQ(KyTest::CountOf(log, u"  data:[41 42 43 44 45]\r\n"), 2u) << "the tag, then the used list";
    FreeMemory(block, 0);
    FreeMemory(stamped, 0);
    FreeMemory(grown, 0);
}

TEST_F(Heap, TheDumpOfAFreshFreeRegionShowsNoData)
{
    void* block = AllocHeapMemory(&heap_, 16, 0, 0, "t", 1);
    // The first block of a fresh memory is followed by the free rest of that memory.
    const MemTag* freeTag = TagOf(block)->Next;
    ASSERT_NE(freeTag, nullptr);
    // Called with the tag pointer and 1 as second argument, the way separate-mode handles are
    // passed.
    DumpHeapTag(freeTag, 1);
    const std::u16string log = KyTest::LogFileText();
    EXPECT_NE(log.find(u"file:Free    "), std::u16string::npos);
    EXPECT_NE(log.find(u"  data:]\r\n"), std::u16string::npos);
    FreeMemory(block, 0);
}

// Covers both the state before any growth and the state after the grown memory went back.
TEST_F(Heap, DumpingAHeapWithoutBlocksWritesNothing)
{
    DumpHeapAllocs(&heap_);
    void* block = AllocHeapMemory(&heap_, 16, 0, 0, "t", 1);
    FreeMemory(block, 0);
    DumpHeapAllocs(&heap_);
    EXPECT_FALSE(std::filesystem::exists("Log.txt"));
}

// ---- Fatal errors -----------------------------------------------------------------------

class HeapDeath : public Heap {
protected:
    // Runs the statement in a child process that must end with status 255;
    // the log then holds message (with the fatal exit's repeat) and, when
    // asked, a dump line right after it.
    void ExpectFatal(const std::function<void()>& statement, const std::u16string& message, bool dump)
    {
        // The statement runs in a child process; the parent then reads the log that child wrote.
        EXPECT_EXIT(statement(), testing::ExitedWithCode(255), "");
        const std::u16string log = KyTest::LogFileText();
        const size_t at = log.find(message);
        ASSERT_NE(at, std::u16string::npos) << "message missing from the log";
        // Takes the text after the end of the message's line, where a dump line, when asked for,
        // must begin.
        const std::u16string after = log.substr(log.find(u"\r\n", at) + 2);
        // rfind with position 0 only matches at the start, so this tests whether the text begins
        // with a dump line.
        EXPECT_EQ(after.rfind(u"0:\tsize:", 0) == 0, dump) << "dump line after the message";
    }
};

TEST_F(HeapDeath, ADoubleFreeEndsTheProcessWithTheBlocksDumpLine)
{
    ExpectFatal(
        [&] {
            void* block = AllocHeapMemory(&heap_, 24, 0, 0, "t", 1);
            // other keeps the grown memory alive; without it the first free would release the
            // memory and the second free would touch returned pages.
            void* other = AllocHeapMemory(&heap_, 24, 0, 0, "t", 1);
            FreeMemory(block, 0);
            FreeMemory(block, 0);
            (void)other;
        },
        u"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました", true);
}

TEST_F(HeapDeath, AWriteIntoTheEndGuardIsFoundByTheCheck)
{
    ExpectFatal(
        [&] {
            auto* block = static_cast<uint8_t*>(AllocHeapMemory(&heap_, 32, 0, 0, "t", 1));
            // 32 is a multiple of 16, so no padding lies between the user data and the end guard.
            KyTest::RawStore(block + 32, 0);  // the first byte of the end guard
            HeapErrorCheck(&heap_);
        },
        u"HeapErrorCheck Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます",
        true);
}

TEST_F(HeapDeath, AWriteIntoTheEndGuardIsFoundByFreeAndRealloc)
{
    auto damaged = [&] {
        auto* block = static_cast<uint8_t*>(AllocHeapMemory(&heap_, 40, 0, 0, "t", 1));
        // A 40-byte block has padding at bytes 40 to 47 and its end guard from byte 48.
        KyTest::RawStore(block + 40 + 7, 1);  // inside the padding up to the guard, then the guard
        KyTest::RawStore(block + 48, 0);
        return block;
    };
    // damaged runs inside the child, so each fatal call works on its own fresh block.
    ExpectFatal(
        [&] { FreeMemory(damaged(), 0); },
        u"FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます",
        true);
    ExpectFatal(
        [&] { ReallocMemory(damaged(), 0, 100, 0, "t", 2); },
        u"ReallocMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます",
        true);
}

TEST_F(HeapDeath, ForeignAndFreedBlocksAreRefused)
{
    alignas(16) static uint8_t foreign[512] = {};
    // The zeroed static buffer holds no KMEM tag in front of the address, so the magic check
    // refuses it and no dump line follows.
    ExpectFatal([&] { FreeMemory(foreign + 256, 0); },
                u"FreeMemory Error : メモリタグの MagicID "
                u"が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています",
                false);
    ExpectFatal([&] { GetAllocSize(foreign + 256, 0); },
                u"GetAllocSize Error : メモリタグの MagicID "
                u"が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています",
                false);
    auto freed = [&] {
        // keep holds the grown memory, so the freed block's tag is still there to be recognised as
        // freed.
        void* keep = AllocHeapMemory(&heap_, 16, 0, 0, "t", 1);
        void* block = AllocHeapMemory(&heap_, 16, 0, 0, "t", 1);
        FreeMemory(block, 0);
        (void)keep;
        return block;
    };
    ExpectFatal([&] { GetAllocSize(freed(), 0); },
                u"GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました", true);
    ExpectFatal([&] { ReallocMemory(freed(), 0, 16, 0, "t", 1); },
                u"ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました", true);
}

TEST_F(HeapDeath, BrokenCountersAndClassesAreFound)
{
    void* block = AllocHeapMemory(&heap_, 16, 0, 0, "t", 1);
    MemTag* used = TagOf(block);
    MemTag* freeTag = used->Next;
    // Totals and classes are read before any damage; each case then damages only the child's copy
    // of the heap.
    const std::u16string total = KyTest::Widen(std::to_string(heap_.TotalUseSize + heap_.TotalFreeSize));
    const std::u16string wrong = KyTest::Widen(std::to_string(heap_.TotalUseSize + heap_.TotalFreeSize + 16));
    const std::u16string fli = KyTest::Widen(std::to_string(freeTag->FLI));
    const std::u16string sli = KyTest::Widen(std::to_string(freeTag->SLI));
    struct Case {
        std::function<void()> damage;
        std::u16string message;
        bool dump;
    };
    // Case order: bad magic, totals off by 16, a false lower-neighbour flag on the block that
    // starts its memory, one extra used count, a flipped first-level index, one extra free count.
    // The FLI message shows the damaged value next to the one the size gives.
    const Case cases[] = {
        {[&] { std::memcpy(used->MagicID, "XMEM", 4); },
         u"HeapErrorCheck Error : メモリタグの MagicID "
         u"が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています",
         false},
        {[&] { heap_.TotalUseSize += 16; },
         u"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:" + total +
             u"   ( Heap->TotalUseSize + Heap->TotalFreeSize ):" + wrong + u"\r\n",
         false},
        {[&] { used->flags |= kTagHasLower; },
         u"HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev + MemTag->Prev->Size ):0x", true},
        {[&] { ++heap_.UseTagNum; },
         u"HeapErrorCheck Error : 使用メモリタグの数が一致しません  UseNum:1  Heap->UseTagNum:2\r\n", false},
        {[&] { freeTag->FLI ^= 1; },
         u"HeapErrorCheck Error : TLSFエラー　　空きメモリタグカテゴリ情報エラー  MemTag->FLI:" +
             KyTest::Widen(std::to_string(freeTag->FLI ^ 1)) + u"  MSB:" + fli + u"  MemTag->SLI:" + sli + u"  SLI:" +
             sli,
         false},
        {[&] { ++heap_.FreeTagNum; },
         u"HeapErrorCheck Error : 空きメモリタグの数が一致しません  FreeNum:1  Heap->FreeTagNum:2\r\n", false},
    };
    for (const Case& c : cases) {
        ExpectFatal(
            [&] {
                c.damage();
                HeapErrorCheck(&heap_);
            },
            c.message, c.dump);
    }
    // Each damage ran in a child process, so the parent's heap still passes the check.
    EXPECT_EQ(HeapErrorCheck(&heap_), 0) << "the parent's heap is untouched";
    FreeMemory(block, 0);
}

}  // namespace
