// Threads with the Windows suspend semantics: a thread suspends only itself,
// ResumeThread returns the previous suspend count (0, doing nothing, when the
// thread runs), and a thread handle is signalled when the thread has ended.
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <ctime>

#include "KernelObject.h"
#include "win/kernel.h"

namespace KyPlatform {
namespace {

class ThreadObject final : public KernelObject {
public:
    ThreadObject() : KernelObject(ObjectKind::Thread) {}

    LPTHREAD_START_ROUTINE start = nullptr;
    void* parameter = nullptr;
    DWORD id = 0;
    std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
    // Guarded by KernelMutex().
    DWORD suspendCount = 0;
    DWORD exitCode = STILL_ACTIVE;
    std::condition_variable resumed;
};

thread_local ThreadObject* tCurrent = nullptr;

// Ids of the threads the layer starts: given at creation, so that CreateThread
// need not wait for the new thread to run, and above every id the system
// gives (at most 2^22), which the threads it did not start keep.
std::atomic<DWORD> gNextThreadId{0x40000000};

// Asked once per thread: every engine lock entry reads the caller's id, and
// the system call costs far more than the lock.
DWORD SystemThreadId()
{
    thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
    return id;
}

// The record of the calling thread; threads the layer did not start (the
// main thread among them) get one on first use, so that they can suspend
// themselves like any other.
ThreadObject* CurrentThreadObject()
{
    if (tCurrent == nullptr) {
        struct Adopted {
            ThreadObject* object = new ThreadObject();
            ~Adopted() { object->Release(); }
        };
        thread_local Adopted adopted;
        adopted.object->id = SystemThreadId();
        tCurrent = adopted.object;
    }
    return tCurrent;
}

// Ends the thread's life: records the exit code and signals the handle, also
// when the thread leaves through ExitThread's unwinding.
struct ThreadEnd {
    ThreadObject* thread;
    DWORD code = 0;
    ~ThreadEnd()
    {
        {
            std::lock_guard<std::mutex> lock(KernelMutex());
            thread->exitCode = code;
        }
        SignalObject(thread);
        tCurrent = nullptr;
        thread->Release();
    }
};

thread_local DWORD* tExitCodeSlot = nullptr;

void* ThreadTrampoline(void* argument)
{
    auto* thread = static_cast<ThreadObject*>(argument);
    tCurrent = thread;
    ThreadEnd end{thread};
    tExitCodeSlot = &end.code;
    // A thread created suspended waits for its first resume.
    {
        std::unique_lock<std::mutex> lock(KernelMutex());
        thread->resumed.wait(lock, [&] { return thread->suspendCount == 0; });
    }
    end.code = thread->start(thread->parameter);
    return nullptr;
}

ThreadObject* ThreadFromHandle(HANDLE handle)
{
    if (handle == GetCurrentThread()) {
        ThreadObject* self = CurrentThreadObject();
        self->AddRef();
        return self;
    }
    return static_cast<ThreadObject*>(ObjectFromHandle(handle, ObjectKind::Thread));
}

}  // namespace
}  // namespace KyPlatform

using namespace KyPlatform;

HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags,
                    DWORD* threadId)
{
    auto* thread = new ThreadObject();
    thread->start = start;
    thread->parameter = parameter;
    thread->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
    thread->id = gNextThreadId.fetch_add(1);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) pthread_attr_setstacksize(&attributes, stackSize < 65536 ? 65536 : stackSize);
    thread->AddRef();  // the running thread's own reference
    HANDLE handle = HandleFromObject(thread);
    if (!handle) {
        pthread_attr_destroy(&attributes);
        thread->Release();
        return nullptr;
    }
    pthread_t pthread;
    const int error = pthread_create(&pthread, &attributes, ThreadTrampoline, thread);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        thread->Release();
        CloseHandle(handle);
        SetLastErrorCode(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId) *threadId = thread->id;
    return handle;
}

HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

DWORD GetCurrentThreadId()
{
    if (tCurrent) return tCurrent->id;
    return SystemThreadId();
}

DWORD GetThreadId(HANDLE handle)
{
    ThreadObject* thread = ThreadFromHandle(handle);
    if (!thread) return 0;
    DWORD id;
    {
        std::lock_guard<std::mutex> lock(KernelMutex());
        id = thread->id;
    }
    thread->Release();
    return id;
}

DWORD SuspendThread(HANDLE handle)
{
    ThreadObject* thread = ThreadFromHandle(handle);
    if (!thread) return static_cast<DWORD>(-1);
    if (thread != CurrentThreadObject()) {
        thread->Release();
        SetLastErrorCode(ERROR_ACCESS_DENIED);
        return static_cast<DWORD>(-1);
    }
    DWORD previous;
    {
        std::unique_lock<std::mutex> lock(KernelMutex());
        previous = thread->suspendCount++;
        thread->resumed.wait(lock, [&] { return thread->suspendCount == 0; });
    }
    thread->Release();
    return previous;
}

DWORD ResumeThread(HANDLE handle)
{
    ThreadObject* thread = ThreadFromHandle(handle);
    if (!thread) return static_cast<DWORD>(-1);
    DWORD previous;
    {
        std::lock_guard<std::mutex> lock(KernelMutex());
        previous = thread->suspendCount;
        if (previous > 0 && --thread->suspendCount == 0) thread->resumed.notify_all();
    }
    thread->Release();
    return previous;
}

void ExitThread(DWORD exitCode)
{
    if (tExitCodeSlot) *tExitCodeSlot = exitCode;
    // Unwinds the thread's stack; ThreadEnd records the end on the way.
    pthread_exit(nullptr);
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode)
{
    ThreadObject* thread = ThreadFromHandle(handle);
    if (!thread || !exitCode) {
        if (thread) thread->Release();
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(KernelMutex());
        *exitCode = thread->exitCode;
    }
    thread->Release();
    return TRUE;
}

// Priorities are recorded and reported; the scheduler of an ordinary user
// cannot raise them, so they do not change the system's scheduling.
BOOL SetThreadPriority(HANDLE handle, int priority)
{
    ThreadObject* thread = ThreadFromHandle(handle);
    if (!thread) return FALSE;
    thread->priority = priority;
    thread->Release();
    return TRUE;
}

int GetThreadPriority(HANDLE handle)
{
    ThreadObject* thread = ThreadFromHandle(handle);
    if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
    const int priority = thread->priority;
    thread->Release();
    return priority;
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec span{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&span, &span) != 0) {}
}

BOOL SwitchToThread() { return sched_yield() == 0; }
