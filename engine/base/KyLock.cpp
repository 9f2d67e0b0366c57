/*
 * Implements the slow paths of LockRecord, the ApiLock and the worker threads. SectionEnter and
 * SectionLeave run the lock word's 0/1/2 protocol with atomic wait and notify once more than one
 * thread exists. The ApiLock keeps its owner, recursion count and queue under its guard
 * LockRecord; each waiter sleeps on its slot's manual-reset event, and the owner's last leave
 * signals the head slot. A worker thread suspends itself before running its function, so its
 * creator must resume it.
 */
#include "base/KyLock.h"

#include <cstring>

namespace KyLib {

constinit ApiLockState ApiLock{};

namespace LockDetail {

constinit thread_local uint32_t tThreadId = 0;

uint32_t ThreadIdFirst() { return tThreadId = GetCurrentThreadId(); }

void SectionEnter(LockRecord* lock, uint32_t threadId)
{
    uint32_t state = 0;
    // One compare-and-swap from 0 to 1 takes a free word.
    if (!lock->word.compare_exchange_strong(state, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        // Taken: mark it as waited for, and sleep until the word is free.
        if (state != 2) state = lock->word.exchange(2, std::memory_order_acquire);
        while (state != 0) {
            lock->word.wait(2, std::memory_order_relaxed);
            // The word is retaken as 2, not 1, because other threads may still be waiting.
            state = lock->word.exchange(2, std::memory_order_acquire);
        }
    }
    // Relaxed is enough: only the holder ever compares the field with its own id.
    lock->holder.store(threadId, std::memory_order_relaxed);
}

void SectionLeave(LockRecord* lock)
{
    lock->holder.store(0, std::memory_order_relaxed);
    // Only a word marked 2 has sleepers, so only then is one woken.
    if (lock->word.exchange(0, std::memory_order_release) == 2) lock->word.notify_one();
}

}  // namespace LockDetail

int LockInit(LockRecord* lock)
{
    lock->word.store(0, std::memory_order_relaxed);
    lock->holder.store(0, std::memory_order_relaxed);
    lock->depth = 0;
    lock->fileName[0] = 0;
    lock->fileNameSource = nullptr;
    lock->line = 0;
    lock->threadId = 0;
    return 0;
}

// The lock word holds nothing of the system's: there is nothing to give back.
int LockDelete([[maybe_unused]] LockRecord* lock) { return 0; }

const char* LockEntrantFile(LockRecord* lock)
{
    const char* source = lock->fileNameSource ? lock->fileNameSource : "";
    // At most 511 characters are copied, leaving room for the terminator.
    const size_t length = strnlen(source, sizeof lock->fileName - 1);
    std::memcpy(lock->fileName, source, length);
    lock->fileName[length] = 0;
    return lock->fileName;
}

void ApiLockEnter()
{
    // The creation runs under no lock, so the first entry has to come before any other thread
    // enters.
    if (ApiLock.created == 0) {
        ApiLock.created = 1;
        for (auto& slot : ApiLock.queue) {
            slot.threadId = 0;
            // Manual-reset and unsignalled; each waiter resets its event after waking.
            slot.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        }
        LockInit(&ApiLock.guard);
    }
    const auto caller = static_cast<int32_t>(GetCurrentThreadId());

    for (;;) {
        KY_LOCK_ENTER(&ApiLock.guard);
        bool take = false;
        // While the lock is held, only the owner may enter again.
        if (ApiLock.locked) {
            take = ApiLock.ownerId == caller;
        } else if (ApiLock.waiterCount == 0 || ApiLock.ownerId == caller) {
            take = true;
        } else if (ApiLock.queue[0].threadId == caller) {
            // The first waiter leaves the queue; its event moves to the end
            // so that every slot keeps an event.
            if (ApiLock.waiterCount > 1) {
                const HANDLE first = ApiLock.queue[0].event;
                std::memmove(&ApiLock.queue[0], &ApiLock.queue[1],
                             sizeof(ApiLockWaiter) * static_cast<size_t>(ApiLock.waiterCount - 1));
                ApiLock.queue[ApiLock.waiterCount - 1].event = first;
            }
            ApiLock.queue[ApiLock.waiterCount - 1].threadId = 0;
            --ApiLock.waiterCount;
            take = true;
        }
        if (take) {
            ++ApiLock.recursionCount;
            ApiLock.locked = 1;
            ApiLock.ownerId = caller;
            LockLeave(&ApiLock.guard);
            return;
        }
        // With every slot taken, the caller retries after 1 ms instead of queuing.
        if (ApiLock.waiterCount == kApiLockQueueSize) {
            LockLeave(&ApiLock.guard);
            Sleep(1);
            continue;
        }
        ApiLockWaiter& slot = ApiLock.queue[ApiLock.waiterCount];
        slot.threadId = caller;
        const HANDLE event = slot.event;
        ++ApiLock.waiterCount;
        LockLeave(&ApiLock.guard);
        // The wait runs outside the guard; after waking, the loop checks again whether the caller
        // is now the head.
        WaitForSingleObject(event, INFINITE);
        ResetEvent(event);
    }
}

void ApiLockLeave()
{
    KY_LOCK_ENTER(&ApiLock.guard);
    bool wake = false;
    // Only the owner's last leave frees the lock and wakes a waiter.
    if (ApiLock.recursionCount == 1) {
        ApiLock.locked = 0;
        ApiLock.ownerId = -1;
        wake = ApiLock.waiterCount >= 1;
    }
    --ApiLock.recursionCount;
    // The head's event is read under the guard and signalled after it is left.
    const HANDLE first = ApiLock.queue[0].event;
    LockLeave(&ApiLock.guard);
    if (wake) {
        SetEvent(first);
        // Yields so that the woken head can run.
        Sleep(0);
    }
}

void ApiLockRelease()
{
    if (ApiLock.created != 1) return;
    ApiLock.created = 0;
    for (auto& slot : ApiLock.queue) {
        if (slot.event) CloseHandle(slot.event);
        slot.event = nullptr;
        slot.threadId = 0;
    }
    ApiLock.waiterCount = 0;
    ApiLock.recursionCount = 0;
    ApiLock.locked = 0;
    ApiLock.ownerId = -1;
    LockDelete(&ApiLock.guard);
}

namespace {
DWORD WINAPI WorkerThreadEntry(void* parameter)
{
    auto* record = static_cast<ThreadRecord*>(parameter);
    // The thread stops here until WorkerThreadResume, so its record is complete before the
    // function runs.
    SuspendThread(GetCurrentThread());
    record->function(record, record->argument);
    ExitThread(0);
}
}  // namespace

int WorkerThreadCreate(ThreadRecord* record, ThreadFunction function, intptr_t argument)
{
    record->function = function;
    record->argument = argument;
    DWORD id = 0;
    record->thread = CreateThread(nullptr, 0, WorkerThreadEntry, record, 0, &id);
    record->threadId = id;
    return record->thread ? 0 : -1;
}

int WorkerThreadResume(ThreadRecord* record)
{
    const DWORD previous = ResumeThread(record->thread);
    // ResumeThread gives the previous suspend count, so 1 means the thread had been suspended.
    return previous != 0 ? 1 : 0;
}

void WorkerThreadSuspendSelf() { SuspendThread(GetCurrentThread()); }

void WorkerThreadPrioritySet(ThreadRecord* record, int level)
{
    static const int kPriorities[] = {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                                      THREAD_PRIORITY_HIGHEST};
    // Levels 0 to 3 map from lowest to highest; any other level changes nothing.
    if (level < 0 || level > 3) return;
    SetThreadPriority(record->thread, kPriorities[level]);
}

int WorkerThreadValid(const ThreadRecord* record) { return record->thread != nullptr ? 1 : 0; }

void WorkerThreadClose(ThreadRecord* record)
{
    if (record->thread) CloseHandle(record->thread);
    record->thread = nullptr;
}

// A negative time is treated as 0.
void SleepMilliseconds(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds < 0 ? 0 : milliseconds)); }

}  // namespace KyLib
