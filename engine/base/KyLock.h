#pragma once
// The engine's locks and threads: LockRecord (a critical section that
// remembers its last entrant), the ApiLock (the recursive first-in first-out
// lock of the public start, per-frame and end calls) and ThreadRecord (a
// thread that suspends itself until its creator resumes it).
#include <cstdint>

#include "win/kernel.h"

namespace KyLib {

// The last entrant's file is kept as the pointer it gave, which must stay
// valid as long as the record (callers pass their __FILE__); its text, cut
// to the buffer, is made when asked for, so that entering copies nothing.
struct LockRecord {
    CRITICAL_SECTION section;
    char fileName[512];          // filled by LockEntrantFile
    const char* fileNameSource;  // the last entrant's file, or null
    int32_t line;
    uint32_t threadId;
};

int LockInit(LockRecord* lock);
int LockDelete(LockRecord* lock);
int LockEnter(LockRecord* lock, const char* fileName, int line);
int LockLeave(LockRecord* lock);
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
