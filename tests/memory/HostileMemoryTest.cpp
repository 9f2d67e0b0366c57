// Ring reservations near INT64_MAX, null pointers, and freeing memory the
// engine never gave out.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "KyTestSupport.h"
#include "LogTestSupport.h"
#include "memory/KyMemory.h"
#include "memory/KyRingBuffer.h"

namespace {

using namespace KyLib;
using namespace KyTest;

// ---- Ring buffers -----------------------------------------------------------------------------

TEST(HostileRing, ReservationsNearInt64MaxAndNullPointersAreRefused)
{
    ResetLogState();
    ScopedTempDir dir;
    RingBuffer ring;
    RingInit(&ring);
    ASSERT_EQ(RingReserve(&ring, 16), 0);
    std::memcpy(ring.data, "0123456789", 10);
    ring.write = 10;
    ring.stored = 10;
    for (const int64_t n : {INT64_MAX, INT64_MAX - 1000, INT64_MAX - 10, int64_t{INT32_MAX}}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(RingReserve(&ring, n), -1);
        EXPECT_EQ(ring.stored, 10) << "a refusal keeps what is stored";
    }
    EXPECT_EQ(RingTake(&ring, nullptr, 4, 0), -1);
    EXPECT_EQ(RingTake(nullptr, nullptr, 4, 0), -1);
    EXPECT_EQ(ring.stored, 10);
    char out[4];
    EXPECT_EQ(RingTake(&ring, out, 4, 0), 0);
    EXPECT_EQ(std::string(out, 4), "0123");
    RingFree(&ring);
    ResetLogState();
}

// ---- Freeing what the engine never allocated --------------------------------------------------

TEST(HostileMemoryDeathTest, FreeingAForeignPointerTakesTheFatalExitBeforeReadingIt)
{
    ResetLogState();
    ScopedTempDir dir;
    void* keep = KY_ALLOC(16);  // the heaps exist
    // A pointer at the start of a mapping whose page below is not mapped: a
    // read in front of it faults.
    const long page = sysconf(_SC_PAGESIZE);
    auto* area = static_cast<uint8_t*>(
        mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    munmap(area, static_cast<size_t>(page));
    void* foreign = area + page;
    EXPECT_EXIT(KY_FREE(foreign), testing::ExitedWithCode(255), "");
    EXPECT_NE(LogFileText().find(u"FreeMemory Error : メモリタグの MagicID が不正です"), std::u16string::npos);
    EXPECT_EXIT(KY_REALLOC(foreign, 64), testing::ExitedWithCode(255), "");
    static char stackless[64];
    EXPECT_EXIT(KY_FREE(stackless + 32), testing::ExitedWithCode(255), "");
    munmap(foreign, static_cast<size_t>(page));
    KY_FREE(keep);
    ResetLogState();
}

}  // namespace
