/*
 * Runs load jobs on a fixed pool of loader threads and lets those threads hand calls to the main
 * thread. A submitted job sits in a slot of the job table until a loader thread, woken by
 * LoaderPoolWake, takes the oldest one, runs its procedure outside the loader lock and frees it. A
 * loader thread that calls MainThreadCall queues its record and suspends itself;
 * MainThreadCallPump runs the record on the main thread, clears the thread's waiting mark and
 * wakes it. Several functions enter the loader lock while already holding it, so the lock must be
 * one the same thread can re-enter. LoaderPoolStart fails until LoaderLockCreate has run, and
 * LoaderPoolStop does nothing once LoaderLockDestroy has run.
 */
#include "handle/KyAsyncLoad.h"

#include <cstring>
#include <string>

#include "base/KyClock.h"
#include "log/KyFatalExit.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"

namespace KyLib {

constinit AsyncLoadStateRecord AsyncLoadState{};

namespace {

AsyncLoadStateRecord& State() { return AsyncLoadState; }

// The millisecond clock cut to 32 bits; submitTime and asleepSince are compared as these values.
int32_t Now() { return static_cast<int32_t>(GetMillisecondClock()); }

// Set for the life of each loader thread.
constinit thread_local int32_t tLoaderThread = 0;

// ---- Loader threads (under the loader lock) ----------------------------------------

// The sleeping thread to wake: first one whose main-thread call has been
// served (oldest job first), else the one asleep longest; -1 none.
int ThreadToWake()
{
    // First pass: a thread that is asleep while still holding a job and no longer waiting for the
    // main thread has had its MainThreadCall served, so it is resumed first to finish that job.
    // The second pass, reached with best still -1, falls back to any sleeping thread not waiting
    // for the main thread.
    AsyncLoadStateRecord& s = State();
    int best = -1;
    for (int i = 0; i < s.threadCount; ++i) {
        const AsyncLoadThread& t = s.threads[i];
        if (t.finished || !t.asleep || !t.working || t.waitingForMain || !t.currentJob) continue;
        if (best < 0 || t.currentJob->submitTime < s.threads[best].currentJob->submitTime) best = i;
    }
    if (best >= 0) return best;
    for (int i = 0; i < s.threadCount; ++i) {
        const AsyncLoadThread& t = s.threads[i];
        if (t.finished || !t.asleep || t.waitingForMain) continue;
        if (best < 0 || t.asleepSince < s.threads[best].asleepSince) best = i;
    }
    return best;
}

// The queued job submitted first; among equal times the later slot.
AsyncLoadJob* NextJob()
{
    AsyncLoadStateRecord& s = State();
    AsyncLoadJob* best = nullptr;
    // usedBound is read once; slots at or above it are always empty, so the scan can stop there.
    const int32_t bound = s.usedBound;
    for (int32_t slot = 0; slot < bound; ++slot) {
        AsyncLoadJob* job = s.jobs[slot];
        if (job && !job->running && (!best || job->submitTime <= best->submitTime)) best = job;
    }
    return best;
}

void MarkAsleep(AsyncLoadThread& thread)
{
    thread.asleep = 1;
    thread.asleepSince = Now();
    // awakeCount drops here, before the thread actually suspends; LoaderPoolWake copes with that
    // gap by retrying the resume.
    --State().awakeCount;
}

int LoaderIndexOf(uint32_t threadId)
{
    AsyncLoadStateRecord& s = State();
    // Only live worker records are matched, so a thread id left in a closed record is not taken
    // for a loader.
    for (int i = 0; i < s.threadCount; ++i)
        if (WorkerThreadValid(&s.threads[i].thread) && s.threads[i].thread.threadId == threadId) return i;
    return -1;
}

void LoaderThreadMain(ThreadRecord*, intptr_t index)
{
    AsyncLoadStateRecord& s = State();
    AsyncLoadThread& self = s.threads[index];
    tLoaderThread = 1;
    while (s.endFlag.load() != 1) {
        if (s.usedBound.load() != 0) {
            KY_LOCK_ENTER(&s.lock);
            if (AsyncLoadJob* job = NextJob()) {
                // Marking the job running and recording it under the lock keeps other loader
                // threads from taking it and lets ThreadToWake see which job this thread holds.
                job->running = 1;
                self.working = 1;
                self.currentJob = job;
                LockLeave(&s.lock);
                // The procedure runs without the lock, so other threads can take jobs and queue
                // main-thread calls meanwhile; a job with a null procedure is simply removed.
                if (job->procedure) job->procedure(job);
                KY_LOCK_ENTER(&s.lock);
                // LoadJobRemove enters the lock again while this thread holds it; the job is freed
                // there, so nothing may use the pointer after this call.
                LoadJobRemove(job->slot, 0);
                self.working = 0;
                self.currentJob = nullptr;
                LockLeave(&s.lock);
                continue;
            }
            LockLeave(&s.lock);
            // Every queued job is already taken; before sleeping, the thread allows one more wake,
            // which ThreadToWake gives first to a thread whose main-thread call has been served.
            LoaderPoolWake(1);
        }
        KY_LOCK_ENTER(&s.lock);
        // Marked asleep under the lock but suspended outside it, since a thread suspended while
        // holding the lock would block every waker.
        MarkAsleep(self);
        LockLeave(&s.lock);
        WorkerThreadSuspendSelf();
    }
    // Leaving the loop sets finished, which LoaderPoolStop polls, and stops counting the thread as
    // awake.
    KY_LOCK_ENTER(&s.lock);
    self.finished = 1;
    --s.awakeCount;
    LockLeave(&s.lock);
}

// ---- Jobs (under the loader lock) ---------------------------------------------------

int RemoveJobLocked(int32_t slot, int refuseRunning)
{
    AsyncLoadStateRecord& s = State();
    if (slot < 0 || slot >= kLoadJobTableSize || !s.jobs[slot]) return -1;
    AsyncLoadJob* job = s.jobs[slot];
    if (refuseRunning && job->running) return -2;
    --s.jobCount;
    // Only removing the top used slot moves the bound: it drops past the empty slots below, or to
    // 0 once no job is left. Example: jobs in slots 0 and 5 with bound 6; removing slot 5 leaves
    // jobCount 1 and scans slots 4 down to 1, giving bound 1.
    if (slot == s.usedBound - 1) {
        int32_t bound = 0;
        if (s.jobCount != 0) {
            bound = slot;
            while (bound > 0 && !s.jobs[bound - 1]) --bound;
        }
        s.usedBound = bound;
    }
    s.jobs[slot] = nullptr;
    KY_FREE(job);
    return 0;
}

// ---- Packed parameters --------------------------------------------------------------

constexpr int32_t kLengthFieldBytes = 2;
constexpr int32_t kLengthLimit = 0xFFFF;
// Blocks may hold records with pointers and doubles: their bytes start at
// this alignment (the parameter area itself is aligned so).
constexpr int32_t kBlockAlignment = alignof(std::max_align_t);

// Needs a power-of-two alignment. Example: AlignUp(6, 8) is 8, AlignUp(6, 2) is 6.
constexpr int32_t AlignUp(int32_t value, int32_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

void PutLength(AsyncLoadJob* job, int32_t offset, int32_t stored)
{
    // Callers keep stored at or below kLengthLimit, so the 16-bit field holds it.
    const auto value = static_cast<uint16_t>(stored);
    std::memcpy(job->params + offset, &value, sizeof value);
}

int32_t TakeLength(const unsigned char* params, int32_t offset)
{
    uint16_t value;
    std::memcpy(&value, params + offset, sizeof value);
    return value;
}

// An item is its 16-bit stored length, padding up to the alignment, then its
// bytes; the stored length is the whole item's size.
int PutItem(AsyncLoadJob* job, int32_t* offset, const void* data, size_t size, int32_t alignment)
{
    // Padding depends only on the offset within the area, so the measuring pass with a null job
    // and the filling pass get the same sizes. Example: offset 4, alignment 8: start is AlignUp(6,
    // 8) = 8, and a 10-byte block stores 4 + 10 = 14, moving the offset to 18.
    const int32_t start = AlignUp(*offset + kLengthFieldBytes, alignment);
    const int64_t stored = static_cast<int64_t>(start - *offset) + static_cast<int64_t>(size);
    // Returns before the offset moves, as the header promises.
    if (stored > kLengthLimit) return -1;
    if (job) {
        PutLength(job, *offset, static_cast<int32_t>(stored));
        std::memset(job->params + *offset + kLengthFieldBytes, 0,
                    static_cast<size_t>(start - *offset - kLengthFieldBytes));
        if (size) std::memcpy(job->params + start, data, size);
    }
    *offset += static_cast<int32_t>(stored);
    return 0;
}

template <typename T>
int PutWord(AsyncLoadJob* job, int32_t* offset, T value)
{
    // Words carry no length field or padding; memcpy lets them sit at any offset, and the
    // measuring pass only advances.
    if (job) std::memcpy(job->params + *offset, &value, sizeof value);
    *offset += static_cast<int32_t>(sizeof value);
    return 0;
}

template <typename T>
T TakeWord(const unsigned char* params, int32_t* offset)
{
    T value;
    std::memcpy(&value, params + *offset, sizeof value);
    *offset += static_cast<int32_t>(sizeof value);
    return value;
}

}  // namespace

// ---- The loader lock and the pool ------------------------------------------------------

int LoaderLockCreate(uint32_t mainThreadId)
{
    AsyncLoadStateRecord& s = State();
    // A second create returns -1 and leaves the existing lock and counters alone.
    if (s.lockCreated) return -1;
    LockInit(&s.lock);
    s.mainThreadId = mainThreadId;
    s.callCount = 0;
    s.jobCount = 0;
    s.usedBound = 0;
    s.lockCreated = 1;
    return 0;
}

int LoaderLockDestroy()
{
    AsyncLoadStateRecord& s = State();
    if (!s.lockCreated) return -1;
    s.lockCreated = 0;
    LockDelete(&s.lock);
    return 0;
}

int LoaderPoolStart(int logicalProcessors)
{
    AsyncLoadStateRecord& s = State();
    if (!s.lockCreated) return -1;
    KY_LOCK_ENTER(&s.lock);
    s.threadCount = kLoaderThreadCount;
    // Example: 8 logical processors allow 7 busy threads; 1 or 2 allow 1.
    s.allowedBusy = logicalProcessors < 2 ? 1 : logicalProcessors - 1;
    s.endFlag = 0;
    s.awakeCount = 0;
    for (int i = 0; i < s.threadCount; ++i) {
        AsyncLoadThread& t = s.threads[i];
        t.finished = 0;
        t.working = 0;
        t.waitingForMain = 0;
        t.asleep = 0;
        t.currentJob = nullptr;
        if (WorkerThreadCreate(&t.thread, LoaderThreadMain, i) != 0) {
            LockLeave(&s.lock);
            return -1;
        }
        WorkerThreadPrioritySet(&t.thread, 0);
        // Each new thread is recorded as asleep so LoaderPoolWake can pick it; none is counted in
        // awakeCount, which stays 0.
        t.asleep = 1;
        t.asleepSince = Now();
    }
    LockLeave(&s.lock);
    Sleep(16);
    return 0;
}

int LoaderPoolStop()
{
    AsyncLoadStateRecord& s = State();
    if (!s.lockCreated) return 0;
    // Set without the lock; each thread checks it at the top of its loop.
    s.endFlag = 1;
    for (int i = 0; i < s.threadCount; ++i) {
        AsyncLoadThread& t = s.threads[i];
        if (!WorkerThreadValid(&t.thread)) continue;
        while (!t.finished) {
            // A thread suspended in MainThreadCall resumes only after its call has run, so the
            // main thread keeps pumping; with nothing awake it wakes one thread at a time so each
            // can see endFlag and leave.
            MainThreadCallPump();
            if (s.awakeCount == 0) LoaderPoolWake(0);
            Sleep(1);
        }
        // The thread may still be leaving the loader lock.
        WaitForSingleObject(t.thread.thread, INFINITE);
        WorkerThreadClose(&t.thread);
    }
    // Jobs still queued will never run.
    KY_LOCK_ENTER(&s.lock);
    // Going from the top down, each removal at the bound lowers it; empty slots just return -1.
    for (int32_t slot = s.usedBound - 1; slot >= 0; --slot) RemoveJobLocked(slot, 0);
    LockLeave(&s.lock);
    return 0;
}

int LoaderPoolWake(int32_t extra)
{
    AsyncLoadStateRecord& s = State();
    if (!s.lockCreated) return 0;
    KY_LOCK_ENTER(&s.lock);
    // With extra 0 at most allowedBusy threads stay awake; callers pass 1 when the calling thread
    // is about to sleep but is still counted awake.
    if (s.awakeCount < s.allowedBusy + extra) {
        for (;;) {
            const int index = ThreadToWake();
            if (index < 0) break;
            AsyncLoadThread& t = s.threads[index];
            // 0: the thread has marked itself asleep but not suspended yet.
            if (WorkerThreadResume(&t.thread) == 1) {
                t.asleep = 0;
                ++s.awakeCount;
                break;
            }
            // The chosen thread has marked itself asleep but not suspended yet; yielding and
            // choosing again gives it time to suspend.
            Sleep(0);
        }
    }
    LockLeave(&s.lock);
    return 0;
}

// ---- Main-thread calls ---------------------------------------------------------------

int OnMainThread()
{
    const uint32_t main = State().mainThreadId;
    // 0 until LoaderLockCreate has stored an id, so no thread counts as main before that.
    return main != 0 && GetCurrentThreadId() == main ? 1 : 0;
}

int OnLoaderThread() { return tLoaderThread; }

int32_t MainThreadCall(MainThreadCallRecord* record)
{
    AsyncLoadStateRecord& s = State();
    if (OnMainThread()) {
        record->threadIndex = -1;
        // threadIndex -1 records that no loader thread waits on this record.
        record->result = record->procedure(record);
        return record->result;
    }
    if (s.lockCreated) {
        KY_LOCK_ENTER(&s.lock);
        const int index = LoaderIndexOf(GetCurrentThreadId());
        if (index >= 0) {
            if (s.callCount == kMainThreadCallQueueSize) {
                LockLeave(&s.lock);
                ExitWithFatalError(
                    u"非同期読み込みスレッドからメインスレッドへの処理依頼数が許容量を越えました終了します");
                return -1;
            }
            AsyncLoadThread& self = s.threads[index];
            record->result = 0;
            record->threadIndex = index;
            // The record lives on this thread's stack and stays valid because this thread remains
            // suspended until the pump has run it.
            s.callQueue[s.callCount++] = record;
            self.waitingForMain = 1;
            // Wakes a replacement while this thread still counts as awake, hence the extra 1;
            // waitingForMain keeps ThreadToWake from choosing this thread until the pump clears
            // it.
            LoaderPoolWake(1);
            MarkAsleep(self);
            LockLeave(&s.lock);
            // Resumed by a LoaderPoolWake after the pump has run the record, so result is already
            // written.
            WorkerThreadSuspendSelf();
            return record->result;
        }
        LockLeave(&s.lock);
    }
    LogFormatAddWide(u"非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました");
    return -1;
}

int MainThreadCallPump()
{
    AsyncLoadStateRecord& s = State();
    if (!OnMainThread()) return -1;
    if (!s.lockCreated) return 0;
    KY_LOCK_ENTER(&s.lock);
    // A procedure that pumps again (through a wait) leaves the queue to the
    // pump that runs it.
    static bool running = false;
    // running is static: a nested pump skips the queue but still does the wake pass below.
    if (s.callCount != 0 && !running) {
        running = true;
        const uint32_t start = GetMillisecondClock();
        int32_t done = 0;
        // The first request always runs; no further one after 2 ms.
        while (done < s.callCount && (done == 0 || GetMillisecondClock() - start <= 2)) {
            MainThreadCallRecord* record = s.callQueue[done++];
            // The procedure runs with the loader lock held, so no loader thread can queue calls or
            // take jobs until it returns.
            record->result = record->procedure(record);
            s.threads[record->threadIndex].waitingForMain = 0;
            LoaderPoolWake(0);
        }
        s.callCount -= done;
        // Example: five queued and three run leaves callCount 2, and records 3 and 4 move to the
        // front in order.
        std::memmove(&s.callQueue[0], &s.callQueue[done], sizeof s.callQueue[0] * static_cast<size_t>(s.callCount));
        running = false;
    }

    // The target awake count is allowedBusy - 1, at least 1, at most jobCount. Example:
    // allowedBusy 7, three jobs, one thread awake: target 3, so two wake calls, each waking at
    // most one thread.
    int32_t busy = s.allowedBusy - 1;
    if (busy == 0) busy = 1;
    if (s.jobCount < busy) busy = s.jobCount;
    if (s.jobCount != 0 && s.awakeCount < busy)
        for (int32_t n = busy - s.awakeCount; n > 0; --n) LoaderPoolWake(0);
    LockLeave(&s.lock);
    return 0;
}

// ---- Jobs ------------------------------------------------------------------------------

AsyncLoadJob* LoadJobAlloc(int32_t parameterBytes)
{
    // A negative size allocates nothing and takes the log path, which reports only the header
    // size.
    const int64_t total = static_cast<int64_t>(kLoadJobHeaderSize) + (parameterBytes < 0 ? 0 : parameterBytes);
    auto* job = parameterBytes < 0 ? nullptr : static_cast<AsyncLoadJob*>(KY_ALLOC(static_cast<size_t>(total)));
    if (!job) {
        LogFormatAddWide(u"非同期読み込みデータを格納するメモリ領域 %dByte の確保に失敗しました",
                         static_cast<int>(total));
        return nullptr;
    }
    // Only the header is set; params stays unzeroed, and procedure stays null unless the caller
    // sets it before submitting.
    job->slot = -1;
    job->running = 0;
    job->submitTime = 0;
    job->procedure = nullptr;
    job->ownerCount = 0;
    job->owner = -1;
    return job;
}

int LoadJobSubmit(AsyncLoadJob* job, const HandleValue* handles, int handleCount)
{
    AsyncLoadStateRecord& s = State();
    if (!s.lockCreated || !job) return -1;
    if (!handles) handleCount = 0;
    KY_LOCK_ENTER(&s.lock);
    if (s.jobCount == kLoadJobTableSize) {
        LockLeave(&s.lock);
        ExitWithFatalError(u"非同期読み込みデータの数が許容量を越えました終了します");
        return -1;
    }
    // Slots are handed out at the bound; freed slots below it are reused only once the bound
    // reaches the table end, and then the first empty one is taken, which exists because jobCount
    // is below the table size.
    int32_t slot = s.usedBound;
    if (slot == kLoadJobTableSize)
        for (slot = 0; s.jobs[slot]; ++slot) {}
    job->slot = slot;
    job->running = 0;
    job->submitTime = Now();
    job->ownerCount = handleCount;
    job->owner = handleCount == 1 ? handles[0] : -1;
    // Raised while no loader thread can see the job yet.
    for (int i = 0; i < handleCount; ++i) HandleLoadCountUp(handles[i], slot);
    if (slot == s.usedBound) s.usedBound = slot + 1;
    s.jobs[slot] = job;
    ++s.jobCount;
    LoaderPoolWake(0);
    LockLeave(&s.lock);
    return 0;
}

int LoadJobRemove(int32_t slot, int refuseRunning)
{
    AsyncLoadStateRecord& s = State();
    if (!s.lockCreated) return -1;
    KY_LOCK_ENTER(&s.lock);
    const int result = RemoveJobLocked(slot, refuseRunning);
    LockLeave(&s.lock);
    return result;
}

int LoadJobRemoveForHandle(int32_t slot, HandleValue handle)
{
    AsyncLoadStateRecord& s = State();
    if (!s.lockCreated || slot < 0 || slot >= kLoadJobTableSize) return -1;
    KY_LOCK_ENTER(&s.lock);
    const AsyncLoadJob* job = s.jobs[slot];
    int result;
    // Example: a job with ownerCount 0 falls through to the ordinary removal; ownerCount 1 with
    // the same handle is removed unless running, which gives -2.
    if (!job || (job->ownerCount == 1 && job->owner != handle)) result = -1;
    else if (job->ownerCount > 1) result = -2;
    else result = RemoveJobLocked(slot, 1);
    LockLeave(&s.lock);
    return result;
}

int LoadJobCount()
{
    AsyncLoadStateRecord& s = State();
    if (!s.lockCreated) return 0;
    KY_LOCK_ENTER(&s.lock);
    const int count = s.jobCount;
    LockLeave(&s.lock);
    return count;
}

int JobParamPutInt(AsyncLoadJob* job, int32_t* offset, int32_t value) { return PutWord(job, offset, value); }

int JobParamPutPointer(AsyncLoadJob* job, int32_t* offset, intptr_t value) { return PutWord(job, offset, value); }

int JobParamPutText(AsyncLoadJob* job, int32_t* offset, const char16_t* text)
{
    // A null text is a bare length field of 2 without padding; a non-null text stores at least 4
    // bytes, field plus terminator, so the reader can tell them apart.
    if (!text) {
        if (job) PutLength(job, *offset, kLengthFieldBytes);
        *offset += kLengthFieldBytes;
        return 0;
    }
    // Example: u"ab" at offset 4 takes 6 bytes with its terminator; start is 6, stored is 8, and
    // the offset ends at 12.
    const size_t bytes = (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t);
    return PutItem(job, offset, text, bytes, alignof(char16_t));
}

int JobParamPutBlock(AsyncLoadJob* job, int32_t* offset, const void* data, int32_t size)
{
    if (size < 0) return -1;
    return PutItem(job, offset, data, static_cast<size_t>(size), kBlockAlignment);
}

int32_t JobParamTakeInt(const unsigned char* params, int32_t* offset) { return TakeWord<int32_t>(params, offset); }

intptr_t JobParamTakePointer(const unsigned char* params, int32_t* offset)
{
    return TakeWord<intptr_t>(params, offset);
}

const char16_t* JobParamTakeText(const unsigned char* params, int32_t* offset)
{
    const int32_t stored = TakeLength(params, *offset);
    const int32_t start = AlignUp(*offset + kLengthFieldBytes, alignof(char16_t));
    *offset += stored;
    if (stored == kLengthFieldBytes) return nullptr;
    return reinterpret_cast<const char16_t*>(params + start);
}

const void* JobParamTakeBlock(const unsigned char* params, int32_t* offset)
{
    const int32_t stored = TakeLength(params, *offset);
    // The start is computed from the offset as PutItem did, so it skips the same padding.
    const int32_t start = AlignUp(*offset + kLengthFieldBytes, kBlockAlignment);
    *offset += stored;
    return params + start;
}

}  // namespace KyLib
