// Critical sections, events and waits of the platform layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "win/kernel.h"

namespace {

// The owner enters twice, so the probes must run on other threads: on the owning thread
// TryEnterCriticalSection would just succeed by recursion and prove nothing.
TEST(CriticalSection, IsRecursiveForItsOwnerAndExcludesOthers)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    // Starts at -1 so a stored FALSE or TRUE can only come from a probe thread.
    std::atomic<int> otherGot{-1};
    std::thread other([&] { otherGot = TryEnterCriticalSection(&section); });
    other.join();
    EXPECT_EQ(otherGot, FALSE);
    LeaveCriticalSection(&section);
    std::thread still([&] { otherGot = TryEnterCriticalSection(&section); });
    still.join();
    EXPECT_EQ(otherGot, FALSE) << "one leave of two keeps it held";
    LeaveCriticalSection(&section);
    std::thread free([&] {
        otherGot = TryEnterCriticalSection(&section);
        // The probe leaves again, so DeleteCriticalSection below runs on a section nobody holds.
        if (otherGot) LeaveCriticalSection(&section);
    });
    free.join();
    EXPECT_EQ(otherGot, TRUE);
    DeleteCriticalSection(&section);
}

TEST(Event, ManualResetStaysSignalledUntilReset)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    SetEvent(event);
    // The second zero-timeout wait still succeeding shows that a satisfied wait does not consume a
    // manual-reset signal.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    ResetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
}

TEST(Event, AutoResetReleasesOneWait)
{
    // Created already signalled; the first wait takes the signal and the next one finds the event
    // reset.
    HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(Event, FiniteTimeOutWaitsAboutThatLong)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT);
    // Only 45 of the 50 ms are required, which leaves 5 ms of slack for clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    CloseHandle(event);
}

TEST(Event, InfiniteWaitWakesWhenAnotherThreadSets)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::thread setter([&] {
        // The delay lets the main thread most likely reach the INFINITE wait before the event is
        // set.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(event);
}

TEST(Event, WaitForMultipleAnyReportsTheFirstSignalledIndex)
{
    HANDLE events[3];
    for (auto& e : events) e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(events[2]);
    SetEvent(events[1]);
    // Event 2 was set first, yet the any-wait reports the lowest signalled index, 1.
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    // Event 0 is still unset, so waiting for all times out; the events are manual-reset, so the
    // poll above cleared none of them.
    EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 0), WAIT_TIMEOUT);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        SetEvent(events[0]);
    });
    EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 2000), WAIT_OBJECT_0);
    setter.join();
    for (auto& e : events) CloseHandle(e);
}

TEST(Event, ThousandsOfEventsUseNoFileDescriptors)
{
    std::vector<HANDLE> events;
    // 10000 live events; if each held a descriptor, a usual per-process descriptor limit would
    // make creation fail partway.
    for (int i = 0; i < 10000; ++i) {
        events.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_NE(events.back(), nullptr);
    }
    for (HANDLE e : events) EXPECT_TRUE(CloseHandle(e));
}

TEST(Handles, BadHandlesFailCleanly)
{
    int notAnObject = 0;
    // The address of a local int is not an object of the layer, so it is refused with
    // ERROR_INVALID_HANDLE rather than acted on.
    EXPECT_FALSE(CloseHandle(&notAnObject));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(nullptr));
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_FALSE(CloseHandle(event)) << "a closed handle is gone";
    // Waiting on the stale handle fails at once with WAIT_FAILED instead of blocking.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
}

}  // namespace
