// Threads of the platform layer with the Windows suspend semantics.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "win/kernel.h"

namespace {

// Shared between the test and the created thread, which writes it while the test polls it, hence
// the atomics.
struct Probe {
    std::atomic<int> stage{0};
    std::atomic<DWORD> id{0};
};

// Stage 2 and exit code 7 are reached only after some ResumeThread wakes the self-suspension.
DWORD WINAPI SuspendThenRun(void* parameter)
{
    auto* probe = static_cast<Probe*>(parameter);
    probe->id = GetCurrentThreadId();
    probe->stage = 1;
    SuspendThread(GetCurrentThread());
    probe->stage = 2;
    return 7;
}

DWORD WINAPI ReturnsAtOnce(void* parameter)
{
    static_cast<Probe*>(parameter)->stage = 5;
    return 42;
}

// ExitThread does not return, so the function needs no return statement; 9 becomes the exit code.
DWORD WINAPI ExitsEarly(void*) { ExitThread(9); }

// Polls about 5 s (5000 times 1 ms) and returns quietly on timeout, leaving the caller's
// expectations to fail.
void WaitForStage(const Probe& probe, int stage)
{
    for (int i = 0; i < 5000 && probe.stage < stage; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(Thread, ResumeBeforeSelfSuspensionIsLostAndReturnsZero)
{
    Probe probe;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, SuspendThenRun, &probe, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    WaitForStage(probe, 1);
    EXPECT_EQ(probe.id.load(), id);
    // Keep resuming until the thread was found suspended (previous count 1).
    DWORD previous = 0;
    // A resume that lands before SuspendThread runs returns 0 and is lost, so the loop retries
    // until one reports the previous count of 1.
    for (int i = 0; i < 5000 && (previous = ResumeThread(thread)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(previous, 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(probe.stage, 2);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    // Once the thread has ended, ResumeThread returns 0.
    EXPECT_EQ(ResumeThread(thread), 0u) << "an ended thread is not suspended";
    CloseHandle(thread);
}

TEST(Thread, CreateSuspendedRunsOnlyAfterResume)
{
    Probe probe;
    HANDLE thread = CreateThread(nullptr, 0, ReturnsAtOnce, &probe, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    // The pause gives a wrongly started thread time to set stage 5.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(probe.stage, 0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    // Returns the previous suspend count, 1 from CREATE_SUSPENDED.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(probe.stage, 5);
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 42u);
    CloseHandle(thread);
}

TEST(Thread, ExitThreadSetsTheExitCode)
{
    HANDLE thread = CreateThread(nullptr, 0, ExitsEarly, nullptr, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 9u);
    CloseHandle(thread);
}

TEST(Thread, OnlyTheCallingThreadCanSuspendItself)
{
    Probe probe;
    HANDLE thread = CreateThread(nullptr, 0, ReturnsAtOnce, &probe, CREATE_SUSPENDED, nullptr);
    // Suspending another thread is refused with (DWORD)-1; the thread is then resumed so it ends
    // before its handle is closed.
    EXPECT_EQ(SuspendThread(thread), static_cast<DWORD>(-1));
    ResumeThread(thread);
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
}

TEST(Thread, PrioritiesAreRecorded)
{
    Probe probe;
    HANDLE thread = CreateThread(nullptr, 0, ReturnsAtOnce, &probe, CREATE_SUSPENDED, nullptr);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    // The priority is set and read while the thread is still suspended.
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_HIGHEST);
    ResumeThread(thread);
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_LOWEST);
    // Puts the test thread back to normal for the tests that follow.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

TEST(Thread, SleepSleepsAndSleepZeroYields)
{
    const auto start = std::chrono::steady_clock::now();
    Sleep(0);
    Sleep(20);
    // Sleep(20) alone accounts for the 20 ms; Sleep(0) must only not fail.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
