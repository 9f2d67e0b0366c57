#pragma once
// Kernel objects behind HANDLE values: reference counted, validated on every
// use, and waitable where the object kind has a signalled state. All waits go
// through one process-wide kernel mutex; each waiting thread sleeps on its own
// condition variable, registered with the objects it waits for.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "win/types.h"

namespace KyPlatform {

enum class ObjectKind { Event, Thread, File, Find, Mutex, Other };

struct KernelWaiter {
    std::condition_variable wake;
};

class KernelObject {
public:
    explicit KernelObject(ObjectKind kind);
    virtual ~KernelObject();
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    ObjectKind Kind() const { return kind_; }
    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    // Waitable state, guarded by KernelMutex().
    bool signalled = false;
    bool manualReset = true;  // false: a satisfied wait resets the signal
    std::vector<KernelWaiter*> waiters;

private:
    ObjectKind kind_;
    std::atomic<int> refs_{1};
};

std::mutex& KernelMutex();

// Registers a new object and returns its handle.
HANDLE HandleFromObject(KernelObject* object);
// Looks a handle up and adds a reference; null (and ERROR_INVALID_HANDLE)
// when the handle names no live object of the kind (Other accepts any kind).
KernelObject* ObjectFromHandle(HANDLE handle, ObjectKind kind);
// Sets the signal of a waitable object and wakes its waiters.
void SignalObject(KernelObject* object);

// Per-thread last error.
void SetLastErrorCode(DWORD code);

}  // namespace KyPlatform
