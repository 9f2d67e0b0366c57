#pragma once
// Asynchronous loading: load jobs with packed parameters run by a pool of 32
// loader threads, and the calls that loader threads hand to the main thread
// (device and COM work), which the main thread runs in its message pump.
//
// One loader lock guards the thread records, the job table and the call
// queue; load procedures run outside it.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/KyLock.h"
#include "handle/KyHandle.h"

namespace KyLib {

// ---- Main-thread calls --------------------------------------------------------

constexpr int kMainThreadCallArgs = 24;

struct MainThreadCallRecord;
using MainThreadProcedure = int32_t (*)(MainThreadCallRecord* record);

// Lives on the waiting caller's stack; argument words are pointer-sized.
struct MainThreadCallRecord {
    MainThreadProcedure procedure;
    int32_t threadIndex;  // set by MainThreadCall
    int32_t result;       // set from the procedure's return
    intptr_t args[kMainThreadCallArgs];
};

// On a loader thread: queues the record for the main thread, sleeps until the
// main thread has run it and returns the procedure's result. On the main
// thread the procedure runs at once. Any other thread gets -1 and a log line.
int32_t MainThreadCall(MainThreadCallRecord* record);
// Runs the queued calls (for about 2 ms at most) and keeps loader threads
// busy; -1 when not called on the main thread.
int MainThreadCallPump();
int OnMainThread();
// 1 on a thread of the loader pool (whose device work goes to the main
// thread through MainThreadCall): one read of a thread-local flag.
int OnLoaderThread();

// ---- Load jobs ------------------------------------------------------------------

struct AsyncLoadJob;
using AsyncLoadProcedure = int32_t (*)(AsyncLoadJob* job);

constexpr int kLoadJobTableSize = 0x8000;

struct AsyncLoadJob {
    int32_t slot;        // index in the job table
    int32_t running;     // 1 once a loader thread has taken it
    int32_t submitTime;  // millisecond clock when queued
    AsyncLoadProcedure procedure;
    // The handles whose load counts LoadJobSubmit raised for this job, and the
    // handle itself when there was exactly one (else -1).
    int32_t ownerCount;
    HandleValue owner;
    // Packed parameters; allocated size = offsetof(AsyncLoadJob, params) + n.
    alignas(alignof(std::max_align_t)) unsigned char params[];
};

constexpr size_t kLoadJobHeaderSize = offsetof(AsyncLoadJob, params);

// A new job with room for n parameter bytes (not zeroed), or null with a log
// line.
AsyncLoadJob* LoadJobAlloc(int32_t parameterBytes);
// Queues the job. The load counts of the given handles are raised with the
// job's slot before any loader thread can take the job.
int LoadJobSubmit(AsyncLoadJob* job, const HandleValue* handles = nullptr, int handleCount = 0);
// 0 removed and freed; -1 the slot is empty; -2 the job is running and
// refuseRunning was asked.
int LoadJobRemove(int32_t slot, int refuseRunning);
// The removal that HandleDestroy asks for: as LoadJobRemove with refusal, but
// a job that finishes other handles too is never removed (-2: wait for it),
// and a job submitted for another handle reads as an empty slot (-1).
int LoadJobRemoveForHandle(int32_t slot, HandleValue handle);
int LoadJobCount();

// Packed parameters. A loader measures with a null job (each put function only
// advances the offset), allocates, then fills with the offset back at 0; the
// procedure takes the values back in the same order. The put functions return
// -1, leaving the offset as it was, for a value whose length field would
// overflow.
int JobParamPutInt(AsyncLoadJob* job, int32_t* offset, int32_t value);
// A pointer-sized word (addresses and sizes).
int JobParamPutPointer(AsyncLoadJob* job, int32_t* offset, intptr_t value);
int JobParamPutText(AsyncLoadJob* job, int32_t* offset, const char16_t* text);
int JobParamPutBlock(AsyncLoadJob* job, int32_t* offset, const void* data, int32_t size);
int32_t JobParamTakeInt(const unsigned char* params, int32_t* offset);
intptr_t JobParamTakePointer(const unsigned char* params, int32_t* offset);
// Null for a stored null text.
const char16_t* JobParamTakeText(const unsigned char* params, int32_t* offset);
const void* JobParamTakeBlock(const unsigned char* params, int32_t* offset);

// ---- The loader pool -------------------------------------------------------------

constexpr int kLoaderThreadCount = 32;
constexpr int kMainThreadCallQueueSize = 32;

struct AsyncLoadThread {
    ThreadRecord thread;
    std::atomic<int32_t> finished;  // 1 when the thread has left its loop
    int32_t working;                // running a job
    int32_t waitingForMain;         // from queuing a main-thread call until it ran
    int32_t asleep;                 // (about to be) suspended
    int32_t asleepSince;            // millisecond clock
    AsyncLoadJob* currentJob;
};

struct AsyncLoadStateRecord {
    std::atomic<int32_t> lockCreated;
    std::atomic<uint32_t> mainThreadId;
    std::atomic<int32_t> endFlag;
    int32_t threadCount;
    int32_t allowedBusy;
    AsyncLoadThread threads[kLoaderThreadCount];
    std::atomic<int32_t> awakeCount;
    LockRecord lock;
    MainThreadCallRecord* callQueue[kMainThreadCallQueueSize];
    int32_t callCount;
    AsyncLoadJob* jobs[kLoadJobTableSize];
    int32_t jobCount;
    std::atomic<int32_t> usedBound;  // one past the highest used job slot
};
extern AsyncLoadStateRecord AsyncLoadState;

int LoaderLockCreate(uint32_t mainThreadId);
int LoaderLockDestroy();
int LoaderPoolStart(int logicalProcessors);
int LoaderPoolStop();
// Wakes at most one loader thread while fewer than allowed busy + extra are
// awake.
int LoaderPoolWake(int32_t extra);

}  // namespace KyLib
