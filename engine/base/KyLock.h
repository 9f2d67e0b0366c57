#pragma once
// The engine's locks and threads: LockRecord (a recursive lock that
// remembers its last entrant), the ApiLock (the recursive first-in first-out
// lock of the public start, per-frame and end calls) and ThreadRecord (a
// thread that suspends itself until its creator resumes it).
#include <sys/single_threaded.h>

#include <atomic>
#include <cstdint>

#include "win/kernel.h"

namespace KyLib {

// The last entrant's file is kept as the pointer it gave, which must stay
// valid as long as the record (callers pass their __FILE__); its text, cut
// to the buffer, is made when asked for, so that entering copies nothing.
// The record is a recursive lock of its own, recursive for its holder: the
// first entry takes the lock word (one compare-and-swap when free), the
// last leave gives it back (one exchange), and an entry of the holder in
// between is a compare and an increment. A thread that finds the word taken
// sleeps on it until the holder's last leave wakes it.
// While the process has a single thread, no other thread can find the word
// taken or wait on it: the word is then written with plain stores, as the C
// library's own allocator skips its atomics in that state. The thread that
// creates a second thread sees the change itself, and the new thread starts
// after it, so a word taken in that state is seen taken, and given back with
// the exchange that wakes a waiter.
struct LockRecord {
    // 0 free, 1 held, 2 held with threads waiting.
    std::atomic<uint32_t> word;
    // The holder's thread id, 0 while free. Other threads read it without
    // the lock, but only the holder ever finds its own id there.
    std::atomic<uint32_t> holder;
    int32_t depth;               // the holder's entries not yet left
    char fileName[512];          // filled by LockEntrantFile
    const char* fileNameSource;  // the last entrant's file, or null
    int32_t line;
    uint32_t threadId;
};

int LockInit(LockRecord* lock);
int LockDelete(LockRecord* lock);

namespace LockDetail {
// The calling thread's id, asked of the system once per thread: every entry
// records it. 0 until the thread's first entry.
extern constinit thread_local uint32_t tThreadId;
uint32_t ThreadIdFirst();
inline bool SingleThreaded() { return __libc_single_threaded != 0; }
void SectionEnter(LockRecord* lock, uint32_t threadId);
void SectionLeave(LockRecord* lock);
}  // namespace LockDetail

// Enters (recursive for the holder), then records file name, line and the
// caller's thread id.
inline int LockEnter(LockRecord* lock, const char* fileName, int line)
{
    uint32_t threadId = LockDetail::tThreadId;
    if (__builtin_expect(threadId == 0, 0)) threadId = LockDetail::ThreadIdFirst();
    if (lock->holder.load(std::memory_order_relaxed) != threadId) {
        if (LockDetail::SingleThreaded()) {
            lock->word.store(1, std::memory_order_relaxed);
            lock->holder.store(threadId, std::memory_order_relaxed);
        } else {
            LockDetail::SectionEnter(lock, threadId);
        }
    }
    ++lock->depth;
    lock->fileNameSource = fileName;
    lock->line = line;
    lock->threadId = threadId;
    return 0;
}

inline int LockLeave(LockRecord* lock)
{
    if (--lock->depth != 0) return 0;
    if (LockDetail::SingleThreaded()) {
        lock->holder.store(0, std::memory_order_relaxed);
        lock->word.store(0, std::memory_order_release);
    } else {
        LockDetail::SectionLeave(lock);
    }
    return 0;
}
// The last entrant's source file name ("" before the first entry); call it
// with the lock held or while no thread enters it.
const char* LockEntrantFile(LockRecord* lock);

#define KY_LOCK_ENTER(lock) ::KyLib::LockEnter((lock), __FILE__, __LINE__)

constexpr int kApiLockQueueSize = 4096;

struct ApiLockWaiter {
    int32_t threadId;
    HANDLE event;
};

struct ApiLockState {
    int32_t recursionCount;
    int32_t locked;
    int32_t ownerId;
    ApiLockWaiter queue[kApiLockQueueSize];
    int32_t created;
    int32_t waiterCount;
    LockRecord guard;
};

extern ApiLockState ApiLock;

void ApiLockEnter();
void ApiLockLeave();
// Closes the 4096 events and the guard when they exist; the next
// ApiLockEnter creates them again.
void ApiLockRelease();

struct ThreadRecord;
using ThreadFunction = void (*)(ThreadRecord* record, intptr_t argument);

struct ThreadRecord {
    ThreadFunction function;
    intptr_t argument;  // a pointer-sized word: callers pass records through it
    HANDLE thread;
    uint32_t threadId;
};

int WorkerThreadCreate(ThreadRecord* record, ThreadFunction function, intptr_t argument);
int WorkerThreadResume(ThreadRecord* record);
void WorkerThreadSuspendSelf();
void WorkerThreadPrioritySet(ThreadRecord* record, int level);
int WorkerThreadValid(const ThreadRecord* record);
void WorkerThreadClose(ThreadRecord* record);
void SleepMilliseconds(int milliseconds);

}  // namespace KyLib
