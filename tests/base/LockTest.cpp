// Lock records, the API lock and engine threads.
#include <gtest/gtest.h>
#include <sys/single_threaded.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "base/KyLock.h"

namespace {

// Polls every millisecond for up to about ten seconds, then asserts, so a stuck thread fails the
// test instead of hanging it.
void WaitUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 10000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(condition());
}

// Reads waiterCount under the lock's own guard, so it is not read while an enter or leave is
// changing it.
int Waiters()
{
    KY_LOCK_ENTER(&KyLib::ApiLock.guard);
    const int n = KyLib::ApiLock.waiterCount;
    KyLib::LockLeave(&KyLib::ApiLock.guard);
    return n;
}

class ApiLockTest : public testing::Test {
protected:
    // Releasing in both SetUp and TearDown gives each test a freshly created lock and closes what
    // the test created.
    void SetUp() override { KyLib::ApiLockRelease(); }
    void TearDown() override { KyLib::ApiLockRelease(); }
};

TEST_F(ApiLockTest, WaitersAcquireInArrivalOrder)
{
    KyLib::ApiLockEnter();
    std::mutex orderMutex;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 1; i <= 3; ++i) {
        threads.emplace_back([&, i] {
            KyLib::ApiLockEnter();
            {
                std::lock_guard<std::mutex> lock(orderMutex);
                order.push_back(i);
            }
            KyLib::ApiLockLeave();
        });
        // Waiting until i threads are queued before starting the next one fixes the arrival order
        // that the order check relies on.
        WaitUntil([&] { return Waiters() == i; });
    }
    // One leave hands the lock to the first waiter, and each waiter passes it on with its own
    // leave.
    KyLib::ApiLockLeave();
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(KyLib::ApiLock.waiterCount, 0);
    EXPECT_EQ(KyLib::ApiLock.locked, 0);
    // ownerId -1 marks no owner once the queue has drained.
    EXPECT_EQ(KyLib::ApiLock.ownerId, -1);
}

TEST_F(ApiLockTest, IsRecursiveAndFreeAfterTheLastLeave)
{
    KyLib::ApiLockEnter();
    KyLib::ApiLockEnter();
    KyLib::ApiLockEnter();
    KyLib::ApiLockLeave();
    KyLib::ApiLockLeave();
    // After three enters and two leaves one hold remains, and recursionCount shows it.
    EXPECT_EQ(KyLib::ApiLock.locked, 1);
    EXPECT_EQ(KyLib::ApiLock.recursionCount, 1);

    std::atomic<bool> acquired{false};
    std::thread other([&] {
        KyLib::ApiLockEnter();
        acquired = true;
        KyLib::ApiLockLeave();
    });
    WaitUntil([] { return Waiters() == 1; });
    // The pause gives the waiter time to acquire wrongly before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(acquired) << "two leaves of three keep the lock held";
    KyLib::ApiLockLeave();
    other.join();
    EXPECT_TRUE(acquired);
}

TEST_F(ApiLockTest, ReleaseClosesEverythingAndTheNextEnterRecreates)
{
    KyLib::ApiLockEnter();
    EXPECT_EQ(KyLib::ApiLock.created, 1);
    // Creation on the first enter fills the whole queue, up to index 4095, with events.
    EXPECT_NE(KyLib::ApiLock.queue[4095].event, nullptr);
    KyLib::ApiLockLeave();
    KyLib::ApiLockRelease();
    EXPECT_EQ(KyLib::ApiLock.created, 0);
    // Release clears the events and the created flag; the next enter builds them again.
    EXPECT_EQ(KyLib::ApiLock.queue[0].event, nullptr);
    KyLib::ApiLockEnter();
    EXPECT_EQ(KyLib::ApiLock.created, 1);
    KyLib::ApiLockLeave();
}

TEST(LockRecord, RecordsTheLastEntrantAndCutsLongFileNames)
{
    KyLib::LockRecord lock;
    KyLib::LockInit(&lock);
    EXPECT_STREQ(KyLib::LockEntrantFile(&lock), "");
    // The record keeps only the first 511 of the 600 characters.
    const std::string longName(600, 'f');
    KyLib::LockEnter(&lock, longName.c_str(), 77);
    EXPECT_EQ(std::string(KyLib::LockEntrantFile(&lock)), longName.substr(0, 511));
    EXPECT_EQ(lock.line, 77);
    EXPECT_EQ(lock.threadId, GetCurrentThreadId());
    // The owner enters again without blocking, and the nested entry overwrites the recorded file
    // and line.
    KyLib::LockEnter(&lock, "inner.cpp", 5);  // recursive for its owner
    KyLib::LockLeave(&lock);
    KyLib::LockLeave(&lock);
    EXPECT_STREQ(KyLib::LockEntrantFile(&lock), "inner.cpp") << "leaving does not clear the owner fields";
    KyLib::LockDelete(&lock);
}

TEST(LockRecord, AnotherThreadWaitsForTheHoldersLastLeave)
{
    KyLib::LockRecord lock;
    KyLib::LockInit(&lock);
    KY_LOCK_ENTER(&lock);
    KY_LOCK_ENTER(&lock);
    // holder is the owning thread's id, and depth counts its nested entries.
    EXPECT_EQ(lock.holder.load(), GetCurrentThreadId());
    EXPECT_EQ(lock.depth, 2);

    std::atomic<bool> entered{false};
    uint32_t otherId = 0;
    std::thread other([&] {
        KyLib::LockEnter(&lock, "other.cpp", 9);
        entered = true;
        otherId = lock.threadId;
        KyLib::LockLeave(&lock);
    });
    // Each sleep gives the other thread time to get in if the lock failed to block it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered);
    KyLib::LockLeave(&lock);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered) << "one leave of two keeps the lock held";
    KyLib::LockLeave(&lock);
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_NE(otherId, GetCurrentThreadId());
    EXPECT_EQ(lock.line, 9) << "the waiter's entry is recorded";
    // After the last leave both holder and depth are back to 0.
    EXPECT_EQ(lock.holder.load(), 0u);
    EXPECT_EQ(lock.depth, 0);
    KyLib::LockDelete(&lock);
}

// A lock taken while the process still has one thread (plain stores) and
// held while the second thread starts: the new thread finds it taken, and the
// holder's leave, now in a process with threads, wakes it. Runs in a process
// that has never had a second thread; the reason of the first check that
// failed goes to stderr and the result is 1, else 0.
int TakenBeforeTheFirstThreadStarts()
{
    // Only the first failure is kept, so the message names the earliest broken step.
    const char* failed = nullptr;
    auto check = [&failed](bool ok, const char* what) {
        if (!ok && !failed) failed = what;
    };
    // glibc's __libc_single_threaded stays true until the process first starts a thread; the
    // scenario only means something while it is still true.
    check(__libc_single_threaded, "the process already ran a second thread");
    KyLib::LockRecord lock;
    KyLib::LockInit(&lock);
    KY_LOCK_ENTER(&lock);
    // 1 means taken with no waiter, 2 means a thread sleeps on the word, and 0 means free, as the
    // checks below expect.
    check(lock.word.load() == 1u, "the single-threaded entry stores 1");
    std::atomic<bool> entered{false};
    std::thread other([&] {
        KY_LOCK_ENTER(&lock);
        entered = true;
        KyLib::LockLeave(&lock);
    });
    check(!__libc_single_threaded, "the C library saw the second thread");
    // The other thread sleeps on the word.
    for (int i = 0; i < 30000 && lock.word.load() != 2u; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    check(lock.word.load() == 2u, "the other thread waits on the word (2)");
    check(!entered, "the other thread did not enter a taken lock");
    // This leave must wake the sleeper even though the lock was entered while the process had one
    // thread.
    KyLib::LockLeave(&lock);
    other.join();
    check(entered, "the leave woke the other thread");
    check(lock.word.load() == 0u && lock.holder.load() == 0u, "the lock is free at the end");
    KyLib::LockDelete(&lock);
    if (failed) std::fprintf(stderr, "%s\n", failed);
    return failed ? 1 : 0;
}

TEST(LockRecord, TakenBeforeTheFirstThreadStartsIsSeenTaken)
{
    // A child that runs this test alone from its start, wherever the suite
    // itself runs (this process may have run threads already).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the child from a fresh start of the test binary, so
    // __libc_single_threaded is still true there. std::_Exit skips exit handlers and passes on the
    // helper's 0 or 1.
    EXPECT_EXIT(std::_Exit(TakenBeforeTheFirstThreadStarts()), testing::ExitedWithCode(0), "");
}

TEST(LockRecord, SerialisesThreadsThatEnterNestedAndAtOnce)
{
    KyLib::LockRecord lock;
    KyLib::LockInit(&lock);
    // A plain int64_t, so any break in mutual exclusion shows up as a lost increment.
    int64_t counter = 0;  // guarded by lock only
    constexpr int kThreads = 6;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                KY_LOCK_ENTER(&lock);
                // About a third of the entries nest, mixing recursive and plain enters across
                // threads.
                if ((i + t) % 3 == 0) {
                    KY_LOCK_ENTER(&lock);
                    ++counter;
                    KyLib::LockLeave(&lock);
                } else {
                    ++counter;
                }
                KyLib::LockLeave(&lock);
                // Yields now and then to vary how the threads interleave.
                if (i % 1000 == 0) std::this_thread::yield();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // 6 × 20000 = 120000 increments, and the lock must end free.
    EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
    EXPECT_EQ(lock.word.load(), 0u);
    EXPECT_EQ(lock.holder.load(), 0u);
    KyLib::LockDelete(&lock);
}

std::atomic<int> gRuns{0};
std::atomic<intptr_t> gArgument{0};

// Records what the worker received; the globals are atomics because it runs on another thread.
void CountRun(KyLib::ThreadRecord*, intptr_t argument)
{
    gArgument = argument;
    ++gRuns;
}

TEST(WorkerThread, RunsItsFunctionOnceAfterTheCreatorResumesIt)
{
    gRuns = 0;
    KyLib::ThreadRecord record{};
    // The argument is wider than 32 bits, so a cut-down argument word would show.
    ASSERT_EQ(KyLib::WorkerThreadCreate(&record, CountRun, 0x1234567890LL), 0);
    EXPECT_EQ(KyLib::WorkerThreadValid(&record), 1);
    // Level 3 gives THREAD_PRIORITY_HIGHEST; level 4 leaves the priority as it was.
    KyLib::WorkerThreadPrioritySet(&record, 3);
    EXPECT_EQ(GetThreadPriority(record.thread), THREAD_PRIORITY_HIGHEST);
    KyLib::WorkerThreadPrioritySet(&record, 4);
    EXPECT_EQ(GetThreadPriority(record.thread), THREAD_PRIORITY_HIGHEST) << "level 4 changes nothing";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A newly created thread suspends itself before running its function.
    EXPECT_EQ(gRuns, 0) << "the thread waits in its self-suspension";

    // The start protocol: resume until the thread is found suspended.
    int resumed = 0;
    // Resume returns 0 until the thread has reached its self-suspension, then 1 when it resumes
    // it; the loop retries for about five seconds.
    for (int i = 0; i < 5000 && (resumed = KyLib::WorkerThreadResume(&record)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(WaitForSingleObject(record.thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(gRuns, 1);
    EXPECT_EQ(gArgument, 0x1234567890LL) << "the argument word carries a pointer-sized value";
    // Once the thread has ended, nothing is suspended and Resume returns 0.
    EXPECT_EQ(KyLib::WorkerThreadResume(&record), 0) << "a finished thread is not suspended";
    KyLib::WorkerThreadClose(&record);
    EXPECT_EQ(KyLib::WorkerThreadValid(&record), 0);
}

void SuspendTwice(KyLib::ThreadRecord*, intptr_t)
{
    ++gRuns;
    // The suspension between the two increments lets the test see the middle state.
    KyLib::WorkerThreadSuspendSelf();
    ++gRuns;
}

TEST(WorkerThread, SuspendsItselfWhenIdleAndWakesOnResume)
{
    gRuns = 0;
    KyLib::ThreadRecord record{};
    ASSERT_EQ(KyLib::WorkerThreadCreate(&record, SuspendTwice, 0), 0);
    while (KyLib::WorkerThreadResume(&record) == 0) KyLib::SleepMilliseconds(1);
    WaitUntil([] { return gRuns == 1; });
    while (KyLib::WorkerThreadResume(&record) == 0) KyLib::SleepMilliseconds(1);
    EXPECT_EQ(WaitForSingleObject(record.thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(gRuns, 2);
    KyLib::WorkerThreadClose(&record);
}

}  // namespace
