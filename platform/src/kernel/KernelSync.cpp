// Handles, critical sections, events and waits.
#include <chrono>
#include <unordered_set>

#include "KernelObject.h"
#include "win/kernel.h"

namespace KyPlatform {

namespace {
thread_local DWORD tLastError = 0;

std::mutex& HandleTableMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::unordered_set<KernelObject*>& HandleTable()
{
    static auto* table = new std::unordered_set<KernelObject*>();
    return *table;
}

class EventObject final : public KernelObject {
public:
    EventObject() : KernelObject(ObjectKind::Event) {}
};
}  // namespace

KernelObject::KernelObject(ObjectKind kind) : kind_(kind) {}
KernelObject::~KernelObject() = default;

void KernelObject::Release()
{
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

std::mutex& KernelMutex()
{
    static std::mutex mutex;
    return mutex;
}

HANDLE HandleFromObject(KernelObject* object)
{
    std::lock_guard<std::mutex> lock(HandleTableMutex());
    HandleTable().insert(object);
    return object;
}

KernelObject* ObjectFromHandle(HANDLE handle, ObjectKind kind)
{
    auto* object = static_cast<KernelObject*>(handle);
    std::lock_guard<std::mutex> lock(HandleTableMutex());
    if (object == nullptr || !HandleTable().count(object) ||
        (kind != ObjectKind::Other && object->Kind() != kind)) {
        tLastError = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    object->AddRef();
    return object;
}

void SignalObject(KernelObject* object)
{
    std::lock_guard<std::mutex> lock(KernelMutex());
    object->signalled = true;
    for (KernelWaiter* waiter : object->waiters) waiter->wake.notify_one();
}

void SetLastErrorCode(DWORD code) { tLastError = code; }

}  // namespace KyPlatform

using namespace KyPlatform;

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD code) { tLastError = code; }

BOOL CloseHandle(HANDLE handle)
{
    auto* object = static_cast<KernelObject*>(handle);
    {
        std::lock_guard<std::mutex> lock(HandleTableMutex());
        if (object == nullptr || HandleTable().erase(object) == 0) {
            tLastError = ERROR_INVALID_HANDLE;
            return FALSE;
        }
    }
    object->Release();
    return TRUE;
}

void InitializeCriticalSection(CRITICAL_SECTION* section)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void DeleteCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_destroy(&section->mutex); }
void EnterCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_lock(&section->mutex); }
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) { return pthread_mutex_trylock(&section->mutex) == 0; }
void LeaveCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_unlock(&section->mutex); }

HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCWSTR)
{
    auto* event = new EventObject();
    event->manualReset = manualReset != FALSE;
    event->signalled = initialState != FALSE;
    return HandleFromObject(event);
}

BOOL SetEvent(HANDLE handle)
{
    KernelObject* event = ObjectFromHandle(handle, ObjectKind::Event);
    if (!event) return FALSE;
    SignalObject(event);
    event->Release();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    KernelObject* event = ObjectFromHandle(handle, ObjectKind::Event);
    if (!event) return FALSE;
    {
        std::lock_guard<std::mutex> lock(KernelMutex());
        event->signalled = false;
    }
    event->Release();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        tLastError = ERROR_INVALID_PARAMETER;
        return WAIT_FAILED;
    }
    KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = ObjectFromHandle(handles[i], ObjectKind::Other);
        if (!objects[i]) {
            for (DWORD j = 0; j < i; ++j) objects[j]->Release();
            return WAIT_FAILED;
        }
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    KernelWaiter waiter;
    DWORD result = WAIT_TIMEOUT;
    {
        std::unique_lock<std::mutex> lock(KernelMutex());
        bool registered = false;
        for (;;) {
            // Satisfied? Consume auto-reset signals of what satisfied it.
            if (waitAll) {
                bool all = true;
                for (DWORD i = 0; i < count; ++i) all = all && objects[i]->signalled;
                if (all) {
                    for (DWORD i = 0; i < count; ++i)
                        if (!objects[i]->manualReset) objects[i]->signalled = false;
                    result = WAIT_OBJECT_0;
                    break;
                }
            } else {
                DWORD index = count;
                for (DWORD i = 0; i < count && index == count; ++i)
                    if (objects[i]->signalled) index = i;
                if (index < count) {
                    if (!objects[index]->manualReset) objects[index]->signalled = false;
                    result = WAIT_OBJECT_0 + index;
                    break;
                }
            }
            if (milliseconds == 0) break;
            if (!registered) {
                for (DWORD i = 0; i < count; ++i) objects[i]->waiters.push_back(&waiter);
                registered = true;
            }
            if (milliseconds == INFINITE) {
                waiter.wake.wait(lock);
            } else if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout) {
                // One last look after the time-out.
                milliseconds = 0;
            }
        }
        if (registered) {
            for (DWORD i = 0; i < count; ++i) {
                auto& list = objects[i]->waiters;
                for (auto it = list.begin(); it != list.end(); ++it) {
                    if (*it == &waiter) {
                        list.erase(it);
                        break;
                    }
                }
            }
        }
    }
    for (DWORD i = 0; i < count; ++i) objects[i]->Release();
    return result;
}
