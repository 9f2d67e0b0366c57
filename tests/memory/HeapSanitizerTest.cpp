// AddressSanitizer inside the engine heap: a sanitized build reports an
// overrun of an engine block and a use after its free, as it does for the C
// library's blocks, and the heap's own work raises no false report.
#include <gtest/gtest.h>

#include <cstring>

#include "KyTestSupport.h"
#include "LogTestSupport.h"
#include "memory/KyMemory.h"

#if defined(__SANITIZE_ADDRESS__)
#define KY_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KY_TEST_ASAN 1
#endif
#endif

namespace {

class HeapSanitizer : public testing::Test {
protected:
    void SetUp() override
    {
#ifndef KY_TEST_ASAN
        GTEST_SKIP() << "built without AddressSanitizer";
#endif
        KyTest::ResetLogState();
        // Both heaps exist, so no block below is served by their growth (a
        // block served by growth keeps its size rounded up to 16).
        keep_ = KY_ALLOC(16);
        keepLarge_ = KY_ALLOC(0x10000 + 1);
    }
    void TearDown() override
    {
        if (keep_) KY_FREE(keep_);
        if (keepLarge_) KY_FREE(keepLarge_);
        KyTest::ResetLogState();
    }
    void* keep_ = nullptr;
    void* keepLarge_ = nullptr;
    KyTest::ScopedTempDir dir_;
};

using HeapSanitizerDeathTest = HeapSanitizer;

TEST_F(HeapSanitizerDeathTest, AOneByteOverrunOfAnEngineBlockIsReported)
{
    for (const size_t size : {size_t{13}, size_t{16}, size_t{100}, size_t{0x10000 + 3}}) {
        SCOPED_TRACE(size);
        EXPECT_DEATH(
            {
                auto* block = static_cast<volatile uint8_t*>(KY_ALLOC(size));
                block[size - 1] = 1;  // the last byte is the caller's
                block[size] = 1;
            },
            "use-after-poison");
        EXPECT_DEATH(
            {
                auto* block = static_cast<volatile uint8_t*>(KY_ALLOC(size));
                (void)block[-1];  // the back-offset word in front
            },
            "use-after-poison");
    }
}

// A block served by growth records its size rounded up to 16, but only the
// requested bytes are the caller's: a write into the padding is reported.
TEST_F(HeapSanitizerDeathTest, AnOverrunOfABlockServedByGrowthIsReported)
{
    for (const size_t size : {size_t{0x2800000 + 3}, size_t{0x2800000 + 9}}) {
        SCOPED_TRACE(size);
        EXPECT_DEATH(
            {
                // More than the large-block heap holds free: it grows.
                auto* block = static_cast<volatile uint8_t*>(KY_ALLOC(size));
                block[size - 1] = 1;
                block[size] = 1;
            },
            "use-after-poison");
    }
}

TEST_F(HeapSanitizerDeathTest, AUseOfAnEngineBlockAfterItsFreeIsReported)
{
    EXPECT_DEATH(
        {
            auto* block = static_cast<volatile uint8_t*>(KY_ALLOC(48));
            block[0] = 7;
            KY_FREE(const_cast<uint8_t*>(block));
            (void)block[0];
        },
        "use-after-poison");
    // Also when the freed block merged with the free space around it.
    EXPECT_DEATH(
        {
            void* before = KY_ALLOC(32);
            auto* block = static_cast<volatile uint8_t*>(KY_ALLOC(32));
            KY_FREE(before);
            KY_FREE(const_cast<uint8_t*>(block));
            block[31] = 0;
        },
        "use-after-poison");
    // A reallocation that moves the block leaves the old bytes poisoned.
    EXPECT_DEATH(
        {
            void* block = KY_ALLOC(24);
            void* blocker = KY_ALLOC(24);
            auto* old = static_cast<volatile uint8_t*>(block);
            void* moved = KY_REALLOC(block, 4000);
            if (moved == block) std::abort();
            (void)blocker;
            (void)old[0];
        },
        "use-after-poison");
}

// Every user byte stays usable through allocation, reallocation in place and
// by moving, the heap check and the dump.
TEST_F(HeapSanitizer, TheHeapsOwnWorkRaisesNoReport)
{
    auto* a = static_cast<uint8_t*>(KY_ALLOC(37));
    std::memset(a, 0x11, 37);
    auto* b = static_cast<uint8_t*>(KY_ALLOC_ZEROED(5));
    std::memset(b, 0x22, 5);
    a = static_cast<uint8_t*>(KY_REALLOC(a, 300));
    for (int i = 0; i < 37; ++i) ASSERT_EQ(a[i], 0x11);
    std::memset(a, 0x33, 300);
    a = static_cast<uint8_t*>(KY_REALLOC(a, 20));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(a[i], 0x33);
    std::memset(a, 0x44, 20);
    EXPECT_EQ(KyLib::TrackedHeapCheck(), 0);
    KyLib::TrackedAllocDump();
    KY_FREE(b);
    KY_FREE(a);
    void* large = KY_ALLOC(0x30000);
    std::memset(large, 0x55, 0x30000);
    KY_FREE(large);
    EXPECT_EQ(KyLib::TrackedHeapCheck(), 0);
}

// A block served by growth records its size rounded up, and the padding past
// the caller's bytes stays poisoned: a reallocation that moves the block
// copies the caller's bytes only, and a sanitized run goes on.
TEST_F(HeapSanitizer, AMovingResizeOfABlockServedByGrowthCopiesOnlyTheCallersBytes)
{
    for (const size_t size : {size_t{0x2800000 + 3}, size_t{0x2800000 + 8}}) {
        SCOPED_TRACE(size);
        auto* block = static_cast<uint8_t*>(KY_ALLOC(size));
        ASSERT_NE(block, nullptr);
        for (size_t i = 0; i < size; i += 4093) block[i] = static_cast<uint8_t>(i / 4093);
        block[size - 1] = 0xE7;
        // Twice the size: more than the grown memory holds above the block.
        auto* moved = static_cast<uint8_t*>(KY_REALLOC(block, 2 * size));
        ASSERT_NE(moved, nullptr);
        EXPECT_NE(moved, block);
        for (size_t i = 0; i < size - 1; i += 4093) ASSERT_EQ(moved[i], static_cast<uint8_t>(i / 4093)) << i;
        EXPECT_EQ(moved[size - 1], 0xE7);
        moved[2 * size - 1] = 1;
        KY_FREE(moved);
    }
    EXPECT_EQ(KyLib::TrackedHeapCheck(), 0);
}

}  // namespace
