// VirtualAlloc, VirtualQuery and VirtualFree of the platform layer.
#include <gtest/gtest.h>

#include <unistd.h>

#include "win/kernel.h"
#include "win/memory.h"

namespace {

// The host's page size, read once; every expected size below is a whole number of these pages.
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

TEST(VirtualMemory, BlocksAreZeroedWholePagesWhoseSizeCanBeQueried)
{
    // 3 pages and 10 bytes round up to 4 whole pages, and every 97th byte of all four pages must
    // read zero.
    const size_t size = 3 * kPage + 10;
    auto* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kPage, 0u);
    for (size_t i = 0; i < 4 * kPage; i += 97) ASSERT_EQ(block[i], 0);
    block[4 * kPage - 1] = 1;  // the rounded-up last page is usable

    MEMORY_BASIC_INFORMATION info{};
    // A query at the block's start describes the whole committed region: 4 pages, read-write and
    // private.
    ASSERT_EQ(VirtualQuery(block, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.BaseAddress, block);
    EXPECT_EQ(info.AllocationBase, block);
    EXPECT_EQ(info.RegionSize, 4 * kPage);
    EXPECT_EQ(info.State, MEM_COMMIT);
    EXPECT_EQ(info.Protect, PAGE_READWRITE);
    EXPECT_EQ(info.Type, MEM_PRIVATE);

    // From an address inside: the rest of the block from that page on.
    ASSERT_EQ(VirtualQuery(block + kPage + 5, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.BaseAddress, block + kPage);
    EXPECT_EQ(info.AllocationBase, block);
    EXPECT_EQ(info.RegionSize, 3 * kPage);

    // After release, the same address still answers a query, now as free memory.
    EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
    ASSERT_EQ(VirtualQuery(block, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.State, MEM_FREE);
}

TEST(VirtualMemory, ReserveAndCommitTogetherWorkLikeCommit)
{
    // One byte requested with reserve and commit together gives one committed page, as a commit
    // alone would.
    void* block = VirtualAlloc(nullptr, 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(block, nullptr);
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(block, &info, sizeof info);
    EXPECT_EQ(info.RegionSize, kPage);
    EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
}

TEST(VirtualMemory, BadRequestsFail)
{
    int local = 0;
    struct Case {
        void* address;
        size_t size;
        DWORD type;
        DWORD protect;
    };
    const Case cases[] = {
        {&local, kPage, MEM_COMMIT, PAGE_READWRITE},          // a chosen address
        {nullptr, 0, MEM_COMMIT, PAGE_READWRITE},             // nothing
        {nullptr, kPage, MEM_RESERVE, PAGE_READWRITE},        // reserve only
        {nullptr, kPage, MEM_COMMIT, 0x40},                   // executable
        {nullptr, SIZE_MAX - 5, MEM_COMMIT, PAGE_READWRITE},  // too large
    };
    for (const Case& c : cases) {
        // The last error is zeroed first, so a nonzero value afterwards must come from the failing
        // VirtualAlloc.
        SetLastError(0);
        EXPECT_EQ(VirtualAlloc(c.address, c.size, c.type, c.protect), nullptr) << c.size;
        EXPECT_NE(GetLastError(), 0u);
    }

    void* block = VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT, PAGE_READWRITE);
    auto* inside = static_cast<uint8_t*>(block) + kPage;
    // Release works only from the block's base with size 0. An inner address, a nonzero size or
    // another free type each fails and leaves the block in place, which the release that succeeds
    // below confirms.
    EXPECT_FALSE(VirtualFree(inside, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(block, kPage, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(block, 0, 0x4000));
    MEMORY_BASIC_INFORMATION info{};
    // With a buffer one byte shorter than MEMORY_BASIC_INFORMATION, the call returns 0.
    EXPECT_EQ(VirtualQuery(block, &info, sizeof info - 1), 0u);
    EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(block, 0, MEM_RELEASE)) << "released once only";
}

}  // namespace
