// Streams over memory.
#include <gtest/gtest.h>

#include "file/KyStream.h"

using namespace KyLib;

namespace {

// Four-byte elements over a ten-byte block: two whole ones leave the position at 8, and a request
// for three more finds 2 bytes and counts that partial element as one read.
TEST(MemoryStream, ReadsWholeAndPartialElements)
{
    uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MemoryStreamData* m = MemoryStreamDataCreate(data, sizeof data);
    ASSERT_NE(m, nullptr);
    uint8_t out[32] = {};
    EXPECT_EQ(MemoryStreamRead(out, 4, 2, m), 2u);
    EXPECT_EQ(MemoryStreamTell(m), 8);
    EXPECT_EQ(MemoryStreamRead(out, 4, 3, m), 1u);  // 2 bytes: a final partial element
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 9);
    // The end flag is still clear after reading up to the end; only the empty read that follows
    // sets it, and a seek clears it again.
    EXPECT_EQ(MemoryStreamEof(m), 0);
    EXPECT_EQ(MemoryStreamRead(out, 1, 1, m), 0u);
    EXPECT_EQ(MemoryStreamEof(m), 1);
    MemoryStreamSeek(m, 0, kStreamSeekSet);
    EXPECT_EQ(MemoryStreamEof(m), 0);
    EXPECT_EQ(MemoryStreamRead(out, 4, 5, m), 2u);
    EXPECT_EQ(MemoryStreamTell(m), 8);
    EXPECT_EQ(MemoryStreamRead(out, 4, 0, m), 0u);
    EXPECT_EQ(MemoryStreamIdle(m), 1);
    EXPECT_EQ(MemoryStreamDataRelease(m), 0);
}

// Origin 0 counts from the start, 1 from the current position and 2 from the end, and the result
// is clamped to 0..10: from 4, +3 gives 7; 10 − 2 gives 8; 17 gives 10; origin 5 is expected to
// land on 0.
TEST(MemoryStream, SeeksClampToTheBlock)
{
    uint8_t data[10] = {};
    MemoryStreamData* m = MemoryStreamDataCreate(data, sizeof data);
    struct Case {
        int64_t offset;
        int32_t origin;
        int64_t expected;
    } cases[] = {{4, 0, 4}, {3, 1, 7}, {-2, 2, 8}, {-3, 0, 0}, {17, 0, 10}, {5, 5, 0}, {-100, 1, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(MemoryStreamSeek(m, c.offset, c.origin), 0);
        EXPECT_EQ(MemoryStreamTell(m), c.expected) << c.offset << " from " << c.origin;
    }
    // Through the function table the size stays 10 while the position is 3, and close releases the
    // block.
    const StreamFunctions* f = MemoryStreamFunctionsQuery();
    StreamDescriptor d{*f, m};
    MemoryStreamSeek(m, 3, kStreamSeekSet);
    EXPECT_EQ(StreamSize(&d), 10);
    EXPECT_EQ(StreamTell(&d), 3);
    f->close(m);
}

}  // namespace
