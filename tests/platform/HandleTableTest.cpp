// Handle values: stale, bogus and wrong-kind handles fail cleanly, and a
// handle closed on one thread while others read through it stays safe.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "KyTestSupport.h"
#include "win/file.h"
#include "win/kernel.h"

namespace {

namespace fs = std::filesystem;

const std::string kText = "0123456789abcdef";

// The fixture's member dir_ is built with the fixture, before SetUp runs, so the temporary folder
// exists by the time SetUp writes data.bin under its relative name. Open reads that same relative
// name.
class HandleTable : public testing::Test {
protected:
    void SetUp() override { std::ofstream("data.bin", std::ios::binary) << kText; }
    static HANDLE Open() { return CreateFileW(u"data.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); }
    KyTest::ScopedTempDir dir_;
};

// count starts at 7 and the last error at 0, so a refused read must both clear count and set
// ERROR_INVALID_HANDLE itself. Neither can be left over from an earlier call.
void ExpectInvalidRead(HANDLE handle, const char* what)
{
    char buffer[4];
    DWORD count = 7;
    SetLastError(0);
    EXPECT_FALSE(ReadFile(handle, buffer, sizeof buffer, &count, nullptr)) << what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << what;
    EXPECT_EQ(count, 0u) << what;
}

TEST_F(HandleTable, StaleHandlesFailEvenWhenTheirSlotIsReused)
{
    HANDLE first = Open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(first));
    ExpectInvalidRead(first, "closed handle");
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(first)) << "a second close fails";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Newer handles may take the freed place; the old value still names nothing.
    std::vector<HANDLE> later;
    // Eight new handles give the freed slot a chance to be taken again. Each must still differ
    // from the old value, so a handle value has to carry more than its slot. The "wrong
    // generation" case in the next test builds on the same idea.
    for (int i = 0; i < 8; ++i) {
        later.push_back(Open());
        ASSERT_NE(later.back(), INVALID_HANDLE_VALUE);
        EXPECT_NE(later.back(), first);
    }
    ExpectInvalidRead(first, "stale handle after reuse");
    EXPECT_FALSE(CloseHandle(first));
    for (HANDLE handle : later) {
        char buffer[4];
        DWORD count = 0;
        // Each newcomer is fresh and reads from the start, giving "0123". This also proves that
        // the stale CloseHandle above closed none of them.
        EXPECT_TRUE(ReadFile(handle, buffer, sizeof buffer, &count, nullptr));
        EXPECT_EQ(std::string(buffer, count), "0123") << "the stale close left the newcomers alone";
        EXPECT_TRUE(CloseHandle(handle));
    }
}

TEST_F(HandleTable, BogusAndWrongKindHandlesAreRefused)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    HANDLE file = Open();
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The live file handle's value is the base for the nearby bogus values: one step off its
    // alignment, one with bits above 32 flipped, and the address of this local itself.
    const auto bits = reinterpret_cast<uintptr_t>(file);
    const struct {
        HANDLE handle;
        const char* what;
    } cases[] = {
        {nullptr, "null"},
        {INVALID_HANDLE_VALUE, "INVALID_HANDLE_VALUE"},
        {reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)), "the current-thread value"},
        {reinterpret_cast<HANDLE>(bits + 1), "a misaligned value"},
        {reinterpret_cast<HANDLE>(bits ^ (uintptr_t{0x5A} << 32)), "a wrong generation"},
        {reinterpret_cast<HANDLE>(uintptr_t{0x7FFFFFFC}), "an index far past the table"},
        {const_cast<uintptr_t*>(&bits), "a stack address"},
        {event, "an event"},
    };
    // The event is refused too, because ReadFile needs a file handle and not just any valid one.
    for (const auto& c : cases) ExpectInvalidRead(c.handle, c.what);
    for (const auto& c : cases) {
        // The event is valid and is closed at the end, so it is the one case left out of the
        // close-must-fail loop.
        if (c.handle == event) continue;
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(c.handle)) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.what;
    }
    char buffer[4];
    DWORD count = 0;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr)) << "the refusals left the file open";
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_TRUE(CloseHandle(event));
}

// The table grows past its first block of slots: handles there pin, wait,
// close and go stale as the first ones do.
TEST_F(HandleTable, HandlesPastTheFirstBlockOfSlots)
{
    std::vector<HANDLE> events;
    bool pastFirstBlock = false;
    // The slot index is taken from a handle's low 32 bits as (low >> 2) - 1. For example, low
    // 0x1004 gives 1025 - 1 = 1024, the first index past a 1024-slot block. 2100 events make sure
    // at least one lands there.
    for (int i = 0; i < 2100; ++i) {
        events.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_NE(events.back(), nullptr);
        const auto low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(events.back()));
        pastFirstBlock = pastFirstBlock || (low >> 2) - 1 >= 1024;
    }
    EXPECT_TRUE(pastFirstBlock);
    HANDLE file = Open();
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[4];
    DWORD count = 0;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "0123");
    // Every event, whichever block holds it, must signal and wait like an event and still be
    // refused as a file.
    for (HANDLE event : events) {
        ASSERT_TRUE(SetEvent(event));
        ASSERT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        ExpectInvalidRead(event, "an event read as a file");
    }
    for (HANDLE event : events) ASSERT_TRUE(CloseHandle(event));
    // After all are closed, the first, a middle one and the last are sampled. Together they cover
    // the first block and the later ones, and each must now be stale for SetEvent and CloseHandle.
    for (HANDLE event : {events.front(), events[1500], events.back()}) {
        SetLastError(0);
        EXPECT_FALSE(SetEvent(event)) << "a closed event";
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(CloseHandle(event));
    }
    EXPECT_TRUE(CloseHandle(file));
}

// Readers keep reading while another thread closes the handle: every call
// either reads the file's bytes or fails as an invalid handle.
TEST_F(HandleTable, CloseWhileOtherThreadsRead)
{
    // The race is repeated for 50 rounds, so the close meets the readers at different points in
    // their loops.
    for (int round = 0; round < 50; ++round) {
        HANDLE file = Open();
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        std::atomic<bool> start{false};
        std::atomic<int> bad{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 3; ++t) {
            // Each reader seeks to the start and reads, over and over. It returns on its first
            // failed read, and only ERROR_INVALID_HANDLE counts as an acceptable failure. Because
            // of that return, the join below ends once the close has been seen.
            readers.emplace_back([&] {
                while (!start.load()) std::this_thread::yield();
                for (;;) {
                    char buffer[16];
                    DWORD count = 0;
                    LARGE_INTEGER zero{};
                    SetFilePointerEx(file, zero, nullptr, FILE_BEGIN);
                    if (!ReadFile(file, buffer, sizeof buffer, &count, nullptr)) {
                        if (GetLastError() != ERROR_INVALID_HANDLE) bad.fetch_add(1);
                        return;
                    }
                    // Positions are shared between the readers, so any whole
                    // suffix of the text is a valid result.
                    const std::string got(buffer, count);
                    // Another reader may move the shared position between this seek and this read.
                    // If it stands at 10, count is 6 and "abcdef" equals kText.substr(10). A count
                    // of 0 gives the empty suffix, which also passes.
                    if (got != kText.substr(kText.size() - count)) bad.fetch_add(1);
                }
            });
        }
        start.store(true);
        // The short sleep lets the readers get into their loops, so the close lands in the middle
        // of their reads.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_TRUE(CloseHandle(file));
        for (auto& reader : readers) reader.join();
        EXPECT_EQ(bad.load(), 0) << "round " << round;
    }
}

}  // namespace
