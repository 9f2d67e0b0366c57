// Handles, critical sections, events and waits.
#include <chrono>
#include <cstdint>
#include <type_traits>

#include "HandleTable.h"
#include "KernelObject.h"
#include "win/kernel.h"

namespace KyPlatform {

namespace {
// Per-thread, so one thread's failures never overwrite another thread's error.
thread_local DWORD tLastError = 0;

class EventObject final : public KernelObject {
public:
    EventObject() : KernelObject(ObjectKind::Event) {}
};
}  // namespace

// These fail the build if a member with a destructor is added to either structure.
static_assert(std::is_trivially_destructible_v<HandleTableData>);
static_assert(std::is_trivially_destructible_v<HandleSlot>);
constinit HandleTableData gHandleTable;
constinit HandleSlot gHandleFirstChunk[kHandleChunkSize];

void HandleSlotRetire(HandleSlot* slot, uint32_t index, uint64_t state)
{
    // Runs only once the live bit is clear and no pins remain, so no lookup can be reading the
    // object.
    KernelObject* object = slot->object.exchange(nullptr, std::memory_order_relaxed);
    uint32_t next = static_cast<uint32_t>(state >> 32) + 1;
    // Generation 0 is skipped on wrap, e.g. 0xFFFFFFFF is followed by 1, so the high half of a
    // handle value is never 0.
    if (next == 0) next = 1;
    // Clears the live bit and the pin count together; the slot reads as dead until
    // HandleFromObject reuses it.
    slot->state.store(static_cast<uint64_t>(next) << 32, std::memory_order_release);
    // The table's reference is dropped outside the table lock, and the object may be deleted here.
    if (object) object->Release();
    std::lock_guard<std::mutex> lock(gHandleTable.mutex);
    // The slot joins the free list only after its new generation is stored, so a reuse never
    // starts from the old generation.
    slot->nextFree = gHandleTable.freeHead;
    gHandleTable.freeHead = index + 1;
}

KernelObject* HandlePinFailed(HandleSlot* slot, HANDLE handle)
{
    // A kind mismatch arrives with the slot still pinned; unpinning here may retire the slot if a
    // close came in meanwhile.
    if (slot) HandleSlotUnpin(slot, handle);
    tLastError = ERROR_INVALID_HANDLE;
    return nullptr;
}

KernelObject::KernelObject(ObjectKind kind) : kind_(kind) {}
KernelObject::~KernelObject() = default;

void KernelObject::Release()
{
    // Only the thread that takes the count from 1 deletes; acq_rel makes every earlier use visible
    // before the delete.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

std::mutex& KernelMutex()
{
    // Created on first use, so waits and signals made from static constructors find it ready.
    static std::mutex mutex;
    return mutex;
}

HANDLE HandleFromObject(KernelObject* object)
{
    HandleTableData& table = gHandleTable;
    std::unique_lock<std::mutex> lock(table.mutex);
    uint32_t index = 0;
    HandleSlot* slot = nullptr;
    // Retired slots are reused, newest first, before any fresh slot; a reused slot already holds
    // its next generation.
    if (table.freeHead != 0) {
        index = table.freeHead - 1;
        slot = HandleSlotAt(index);
        table.freeHead = slot->nextFree;
    } else {
        // When the table is full, the reference passed in is dropped, so the caller must not use
        // the object after a null result.
        if (table.used >= kHandleChunkCount * kHandleChunkSize) {
            lock.unlock();
            object->Release();
            tLastError = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        index = table.used++;
        auto& chunk = table.chunks[index >> kHandleChunkBits];
        // The first chunk is the static array; each later chunk is allocated under the table lock
        // when its first index is handed out.
        if (index >= kHandleChunkSize && chunk.load(std::memory_order_relaxed) == nullptr)
            chunk.store(new HandleSlot[kHandleChunkSize], std::memory_order_release);
        slot = HandleSlotAt(index);
    }
    // Stored before the release store that sets the live bit, so a pin that sees the bit also sees
    // the object.
    slot->object.store(object, std::memory_order_relaxed);
    const uint64_t generation = slot->state.load(std::memory_order_relaxed) >> 32;
    slot->state.store((generation << 32) | kHandleLiveBit, std::memory_order_release);
    // E.g. index 0 at generation 1 gives 0x100000004, and index 5 gives 0x100000018.
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>((generation << 32) | ((uint64_t{index} + 1) << 2)));
}

KernelObject* ObjectFromHandle(HANDLE handle, ObjectKind kind)
{
    HandleSlot* slot = nullptr;
    KernelObject* object = HandlePin(handle, kind, &slot);
    if (object) {
        // The reference is taken while the slot is pinned, so a close between pin and unpin cannot
        // free the object first.
        object->AddRef();
        HandleSlotUnpin(slot, handle);
    }
    return object;
}

void SignalObject(KernelObject* object)
{
    std::lock_guard<std::mutex> lock(KernelMutex());
    // Every registered waiter is woken; each rechecks under this mutex, so with auto-reset only
    // the first to look consumes the signal.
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
    HandleSlot* slot = nullptr;
    uint32_t generation = 0;
    if (HandleDecode(handle, &slot, &generation)) {
        uint64_t state = slot->state.load(std::memory_order_acquire);
        // A failed compare-exchange reloads the state and rechecks it; a second close of the same
        // value fails once the live bit is clear.
        while (static_cast<uint32_t>(state >> 32) == generation && (state & kHandleLiveBit) != 0) {
            const uint64_t closed = state & ~kHandleLiveBit;
            if (slot->state.compare_exchange_weak(state, closed, std::memory_order_acq_rel,
                                                  std::memory_order_acquire)) {
                // With no pins, the closer retires the slot itself; otherwise the last unpin does
                // it.
                if ((closed & kHandlePinMask) == 0) HandleSlotRetire(slot, HandleIndexOf(handle), closed);
                return TRUE;
            }
        }
    }
    tLastError = ERROR_INVALID_HANDLE;
    return FALSE;
}

void InitializeCriticalSection(CRITICAL_SECTION* section)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive, so a thread may enter a section it already holds; each enter needs a matching
    // leave.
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
    // The name is ignored, so each call creates a new, separate event.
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
    // Drops the reference that ObjectFromHandle added.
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
            // A bad handle releases the references already taken; the error stays
            // ERROR_INVALID_HANDLE from the lookup.
            for (DWORD j = 0; j < i; ++j) objects[j]->Release();
            return WAIT_FAILED;
        }
    }

    // Fixed from the start of the wait, so wake-ups never extend the time-out.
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
                // With waitAll, nothing is consumed until every object is signalled at the same
                // check.
                for (DWORD i = 0; i < count; ++i) all = all && objects[i]->signalled;
                if (all) {
                    for (DWORD i = 0; i < count; ++i)
                        if (!objects[i]->manualReset) objects[i]->signalled = false;
                    result = WAIT_OBJECT_0;
                    break;
                }
            } else {
                DWORD index = count;
                // The lowest signalled index wins, e.g. with objects 1 and 3 signalled the result
                // is WAIT_OBJECT_0 + 1.
                for (DWORD i = 0; i < count && index == count; ++i)
                    if (objects[i]->signalled) index = i;
                if (index < count) {
                    // Only the object returned is consumed; the others keep their signal.
                    if (!objects[index]->manualReset) objects[index]->signalled = false;
                    result = WAIT_OBJECT_0 + index;
                    break;
                }
            }
            // A zero time-out polls once, without registering.
            if (milliseconds == 0) break;
            if (!registered) {
                // Registered under the mutex after the first check, so a signal set after that
                // check cannot be missed.
                for (DWORD i = 0; i < count; ++i) objects[i]->waiters.push_back(&waiter);
                registered = true;
            }
            if (milliseconds == INFINITE) {
                // Wake-ups may be spurious; the loop rechecks the objects either way.
                waiter.wake.wait(lock);
            } else if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout) {
                // One last look after the time-out.
                milliseconds = 0;
            }
        }
        // The lists hold this waiter's address, so it is removed from every object before it goes
        // out of scope.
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
    // The references held until here keep each object alive through the wait, even if its handle
    // is closed.
    for (DWORD i = 0; i < count; ++i) objects[i]->Release();
    return result;
}
