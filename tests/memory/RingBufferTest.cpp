// The byte ring: growth, wrapped contents, peeking and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "KyTestSupport.h"
#include "LogTestSupport.h"
#include "memory/KyMemory.h"
#include "memory/KyRingBuffer.h"

namespace {

using KyLib::RingBuffer;

// TearDown frees the ring however the test built it, through RingInit and RingReserve or through
// Fill.
class RingBufferTest : public testing::Test {
protected:
    void SetUp() override { KyTest::ResetLogState(); }
    void TearDown() override
    {
        KyLib::RingFree(&ring_);
        KyTest::ResetLogState();
    }

    // A ring of the given capacity holding bytes 1..count from the read position.
    void Fill(int32_t capacity, int32_t read, int32_t count)
    {
        // The bytes are allocated with KY_ALLOC so RingFree can release them.
        ring_.data = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(capacity)));
        ring_.capacity = capacity;
        ring_.read = read;
        ring_.stored = count;
        for (int32_t i = 0; i < count; ++i) ring_.data[(read + i) % capacity] = static_cast<uint8_t>(i + 1);
        // Fill(10, 8, 6) puts bytes at 8, 9 and 0 to 3, with write at 4.
        ring_.write = (read + count) % capacity;
    }

    KyTest::ScopedTempDir dir_;
    RingBuffer ring_{};
};

TEST_F(RingBufferTest, GrowsByHalfItsContentsPlusTheRequestAndAThousand)
{
    ASSERT_EQ(KyLib::RingInit(&ring_), 0);
    ASSERT_EQ(KyLib::RingReserve(&ring_, 10), 0);
    // The new capacity is stored × 3 / 2 + request + 1000; for an empty ring and 10 bytes that is
    // 1010.
    EXPECT_EQ(ring_.capacity, 1010);
    EXPECT_EQ(KyLib::RingReserve(&ring_, 1010), 0) << "fits already";
    EXPECT_EQ(ring_.capacity, 1010);
    KyLib::RingFree(&ring_);

    Fill(10, 8, 6);  // bytes at 8, 9, 0, 1, 2, 3
    ASSERT_EQ(KyLib::RingReserve(&ring_, 20), 0);
    // 6 × 3 / 2 + 20 + 1000 = 1029; growing also moves the contents, in order, to the start.
    EXPECT_EQ(ring_.capacity, 6 * 3 / 2 + 20 + 1000);
    EXPECT_EQ(ring_.read, 0);
    EXPECT_EQ(ring_.write, 6);
    const uint8_t expected[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(ring_.data, expected, 6), 0) << "in order at the start";
}

TEST_F(RingBufferTest, TakingAndPeekingAcrossTheEnd)
{
    Fill(10, 8, 6);
    uint8_t out[6] = {};
    // A last argument of 1 peeks; 0 takes, moving read from 8 to (8 + 4) % 10 = 2.
    ASSERT_EQ(KyLib::RingTake(&ring_, out, 4, 1), 0);
    const uint8_t first[] = {1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(out, first, 4), 0);
    EXPECT_EQ(ring_.read, 8) << "peeking leaves the ring unchanged";
    EXPECT_EQ(ring_.stored, 6);
    ASSERT_EQ(KyLib::RingTake(&ring_, out, 4, 0), 0);
    EXPECT_EQ(ring_.read, 2);
    EXPECT_EQ(ring_.stored, 2);
    EXPECT_EQ(KyLib::RingTake(&ring_, out, 3, 0), -1) << "fewer bytes stored";
    EXPECT_EQ(KyLib::RingTake(&ring_, out, -1, 0), -1);
    ASSERT_EQ(KyLib::RingTake(&ring_, out, 2, 0), 0);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 6);
    EXPECT_EQ(ring_.stored, 0);

    RingBuffer edge{nullptr, 4, 4, 0, 4};
    // RingPositionsWrap returns the ring it was given and folds both positions back to 0 here.
    EXPECT_EQ(KyLib::RingPositionsWrap(&edge), &edge);
    EXPECT_EQ(edge.read, 0);
    EXPECT_EQ(edge.write, 0);
}

TEST_F(RingBufferTest, ImpossibleRequestsKeepTheContents)
{
    Fill(10, 3, 5);
    EXPECT_EQ(KyLib::RingReserve(&ring_, -1), -1);
    // 5 × 3 / 2 + 2147483647 + 1000 = 2147484654, the size the log message reports; it is past the
    // int32 range, so the request is refused.
    EXPECT_EQ(KyLib::RingReserve(&ring_, INT32_MAX), -1) << "a capacity past 2^31 - 1";
    EXPECT_EQ(KyLib::RingReserve(&ring_, int64_t{1} << 40), -1);
    EXPECT_EQ(ring_.capacity, 10);
    EXPECT_EQ(ring_.stored, 5);
    uint8_t out[5];
    ASSERT_EQ(KyLib::RingTake(&ring_, out, 5, 0), 0);
    EXPECT_EQ(out[4], 5);
    EXPECT_NE(
        KyTest::LogFileText().find(u"リングバッファの再確保に失敗しました(確保しようとしたサイズ 2147484654 byte)"),
        std::u16string::npos);
}

}  // namespace
