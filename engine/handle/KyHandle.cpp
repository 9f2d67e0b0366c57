/*
 * Keeps, for each registered kind, a table of object slots and a linked list of live objects, and
 * turns a HandleValue into an object pointer by checking its kind, slot and check value.
 * HandleKindRegister fills a manager and publishes it through the initialised flag. HandleCreate,
 * HandleDestroy and HandleResize change slots, list and counters under the kind lock, while
 * HandleResolve and the load-count functions read slots without it. Creation stores the slot
 * pointer last and destruction clears it before freeing, so a lock-free lookup never finds a
 * half-built object. A destruction waits for pending asynchronous loads by leaving the lock and
 * pumping main-thread calls, then checks the handle again.
 */
#include "handle/KyHandle.h"

#include <cstring>
#include <new>

#include "handle/KyAsyncLoad.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"

namespace KyLib {

// Zero-initialised at compile time, so every one of the 32 managers starts unregistered
// (initialised 0) before any constructor runs; indexed by kind.
constinit HandleManager HandleManagers[kHandleKindCount]{};

namespace {

// One past the largest slot that the 16 slot bits of a HandleValue can hold; HandleKindRegister
// refuses larger tables.
constexpr int32_t kMaxSlots = kHandleSlotMask + 1;

// The acquire pairs with the release in HandleKindRegister: a non-null result means the slot
// table, kind bits and lock are already set up.
HandleManager* RegisteredKind(int32_t kind)
{
    if (kind < 0 || kind >= kHandleKindCount) return nullptr;
    HandleManager& manager = HandleManagers[kind];
    return manager.initialised.load(std::memory_order_acquire) ? &manager : nullptr;
}

// Negative values (bit 31 set) are never valid handles, so -1, the failure result of HandleCreate,
// resolves to no manager.
HandleManager* ManagerOfValue(HandleValue handle)
{
    return handle < 0 ? nullptr : RegisteredKind(HandleValueKind(handle));
}

// The validity test against the registered manager of the value's kind.
HandleHeader* ValidObjectOf(const HandleManager* manager, HandleValue handle)
{
    if (!manager || (handle & kHandleKindMask) != manager->kindBits) return nullptr;
    const int32_t slot = HandleValueSlot(handle);
    // The slot bits can name slots up to 65535, but the table has only maxCount entries, so this
    // bound keeps the load inside the table.
    if (slot >= manager->maxCount) return nullptr;
    auto* object = static_cast<HandleHeader*>(manager->slots[slot].load(std::memory_order_acquire));
    // A stale value whose slot has been reused fails here: a value made with check 5 no longer
    // matches an object re-created in that slot with check 6.
    if (!object || object->checkValue << kHandleCheckShift != (handle & kHandleCheckMask)) return nullptr;
    return object;
}

// The validity test: the value names a live object of its registered kind
// whose check value matches.
HandleHeader* ValidObject(HandleValue handle) { return ValidObjectOf(ManagerOfValue(handle), handle); }

// Fields written only under the kind lock; other threads may read them
// without it.
void SetUnderLock(std::atomic<int32_t>& field, int32_t value) { field.store(value, std::memory_order_relaxed); }

// Clears everything but the check counter and the lock record.
void ManagerClear(HandleManager& manager)
{
    manager.initialised.store(0, std::memory_order_release);
    manager.slots = nullptr;
    manager.head = HandleListNode{};
    manager.tail = HandleListNode{};
    manager.kindBits = 0;
    manager.objectSize = 0;
    manager.maxCount = 0;
    manager.liveCount = 0;
    manager.lowestUsed = 0;
    manager.highestUsed = 0;
    manager.initCallback = nullptr;
    manager.deleteCallback = nullptr;
    manager.name = nullptr;
    std::memset(manager.nameText, 0, sizeof manager.nameText);
}

int32_t SlotFor(const HandleManager& manager, HandleValue requested)
{
    const int32_t max = manager.maxCount;
    if (requested >= 0) {
        const int32_t slot = HandleValueSlot(requested);
        if (slot < max && manager.slots[slot].load(std::memory_order_relaxed) == nullptr) return slot;
    }
    if (manager.liveCount == 0) return 0;
    if (manager.highestUsed + 1 < max) return manager.highestUsed + 1;
    if (manager.lowestUsed - 1 >= 1) return manager.lowestUsed - 1;
    for (int32_t slot = 0; slot < max; ++slot)
        if (manager.slots[slot].load(std::memory_order_relaxed) == nullptr) return slot;
    return -1;
}

// Under the kind lock: waits until the object's load has ended or its job is
// removed unrun. The kind lock is left while waiting, so that the job (which
// may delete the handle) can finish; false when the value no longer names the
// object afterwards.
bool WaitForLoadLocked(HandleManager& manager, HandleValue handle, HandleHeader* object, bool removeQueuedJob)
{
    // A load count of 0 needs no wait and leaves the lock as it is.
    if (object->loadCount.load() <= 0) return true;
    // When the queued job can be taken out before it runs (any result but -2 from
    // LoadJobRemoveForHandle), no load will touch the object and the wait ends at once.
    if (removeQueuedJob) {
        const int32_t slot = object->jobSlot.load();
        if (slot != -1 && LoadJobRemoveForHandle(slot, handle) != -2) return true;
    }
    do {
        // The lock is left so that loader threads that need it can proceed. MainThreadCallPump
        // runs pending main-thread calls and Sleep(0) yields, so the loop gives way instead of
        // spinning.
        LockLeave(&manager.lock);
        MainThreadCallPump();
        Sleep(0);
        KY_LOCK_ENTER(&manager.lock);
        // While the lock was free, a failing load may have destroyed the handle, or its slot may
        // now hold a new object; comparing the pointer catches both. The lock is held again on
        // return.
        if (ValidObject(handle) != object) return false;
    } while (object->loadCount.load() > 0);
    return true;
}

}  // namespace

// ---- Lists -----------------------------------------------------------------------

int HandleListInit(HandleListNode* head, HandleListNode* tail)
{
    *head = HandleListNode{-1, nullptr, nullptr, tail};
    *tail = HandleListNode{-1, nullptr, head, nullptr};
    return 0;
}

// The node goes right after the given node, so inserting after the head puts it first. The given
// node must not be the tail sentinel, whose next is null.
int HandleListInsert(HandleListNode* after, HandleListNode* node, HandleValue handle, void* object)
{
    node->handle = handle;
    node->object = object;
    node->prev = after;
    node->next = after->next;
    after->next->prev = node;
    after->next = node;
    return 0;
}

// Needs both neighbours, which the sentinels provide for every real node; the node's own pointers
// are left as they are.
int HandleListUnlink(HandleListNode* node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    return 0;
}

// ---- Kinds -----------------------------------------------------------------------

int HandleKindRegister(int32_t kind, int32_t objectSize, int32_t maxCount, HandleInitCallback initCallback,
                       HandleDeleteCallback deleteCallback, const char16_t* name)
{
    if (kind < 0 || kind >= kHandleKindCount) return -1;
    HandleManager& manager = HandleManagers[kind];
    // Registering a kind twice fails; HandleKindUnregister must come first.
    if (manager.initialised.load()) return -1;
    // The object must have room for at least the HandleHeader, and the table must have 1 to 65536
    // slots.
    if (objectSize < static_cast<int32_t>(sizeof(HandleHeader)) || maxCount <= 0 || maxCount > kMaxSlots) return -1;

    // ManagerClear leaves checkCounter as it is, so check values continue from the last
    // registration instead of restarting.
    ManagerClear(manager);
    manager.objectSize = objectSize;
    manager.maxCount = maxCount;
    manager.initCallback = initCallback;
    manager.deleteCallback = deleteCallback;
    manager.kindBits = kind << kHandleKindShift;
    manager.name = name;
    if (name) {
        // The name is converted from the wide code page setting (1200 when that setting is 0) into
        // nameText, which the limit and allocation log lines print.
        const int32_t page = CodePageSettings.wideCodePage != 0 ? CodePageSettings.wideCodePage : 1200;
        CodeTextConvert(name, page, manager.nameText, sizeof manager.nameText, 1200);
    }

    const size_t tableBytes = sizeof(std::atomic<void*>) * static_cast<size_t>(maxCount);
    void* table = KY_ALLOC_ZEROED(tableBytes);
    if (!table) return -1;
    manager.slots = static_cast<std::atomic<void*>*>(table);
    // Placement new turns the zeroed block into constructed std::atomic objects before any thread
    // loads from them.
    for (int32_t i = 0; i < maxCount; ++i) new (&manager.slots[i]) std::atomic<void*>(nullptr);

    HandleListInit(&manager.head, &manager.tail);
    LockInit(&manager.lock);
    // Set last, with release: lock-free readers test this flag before they touch any other field.
    manager.initialised.store(1, std::memory_order_release);
    return 0;
}

int HandleKindUnregister(int32_t kind)
{
    HandleManager* manager = RegisteredKind(kind);
    if (!manager) return -1;
    // Objects go first, while the table and lock still exist; their delete callbacks run as in
    // HandleDestroy.
    HandleDestroyAll(kind, nullptr);
    // Saved here because ManagerClear nulls the slots pointer.
    void* table = manager->slots;
    ManagerClear(*manager);
    KY_FREE(table);
    // The lock record is deleted after the clear, because ManagerClear does not touch it.
    LockDelete(&manager->lock);
    return 0;
}

// ---- Objects ---------------------------------------------------------------------

HandleValue HandleCreate(int32_t kind, int32_t forAsyncLoad, HandleValue requested)
{
    HandleManager* manager = RegisteredKind(kind);
    if (!manager) return -1;
    KY_LOCK_ENTER(&manager->lock);

    // A full table fails with a log line naming the kind and its limit; the lock is left before
    // logging.
    if (manager->liveCount == manager->maxCount) {
        LockLeave(&manager->lock);
        LogFormatAddWide(u"%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません", manager->nameText,
                         manager->maxCount);
        return -1;
    }
    const int32_t slot = SlotFor(*manager, requested);
    void* memory = KY_ALLOC_ZEROED(static_cast<size_t>(manager->objectSize));
    if (!memory) {
        LockLeave(&manager->lock);
        LogFormatAddWide(u"%sハンドルのデータを格納するメモリ領域の確保に失敗しました", manager->nameText);
        return -1;
    }

    int32_t check;
    if (requested < 0) {
        // Automatic values advance the counter with a wrap, so 1022 is followed by 0. A re-created
        // value keeps its requested check, so the same HandleValue comes back when its slot is
        // also free.
        manager->checkCounter = manager->checkCounter + 1 == kHandleCheckWrap ? 0 : manager->checkCounter + 1;
        check = manager->checkCounter;
    } else {
        check = HandleValueCheck(requested);
    }

    // Placement new builds the header in the zeroed block; the kind's data after it stays zero.
    auto* object = new (memory) HandleHeader{};
    object->checkValue = check;
    object->objectSize = manager->objectSize;
    // Not visible to other threads before the slot is published below.
    object->loadCount.store(forAsyncLoad ? 1 : 0, std::memory_order_relaxed);
    object->jobSlot.store(-1, std::memory_order_relaxed);
    // Kind 1, check 5 and slot 3 give 5 << 16 | 1 << 26 | 3 = 0x04050003.
    object->handle = check << kHandleCheckShift | manager->kindBits | slot;

    const int32_t live = manager->liveCount.load(std::memory_order_relaxed);
    // With no live objects the old bounds are 0 placeholders, so both bounds are set to the new
    // slot outright.
    if (live == 0 || slot < manager->lowestUsed) SetUnderLock(manager->lowestUsed, slot);
    if (live == 0 || slot > manager->highestUsed) SetUnderLock(manager->highestUsed, slot);
    SetUnderLock(manager->liveCount, live + 1);
    HandleListInsert(&manager->head, &object->node, object->handle, object);
    // Stored last, with release, so HandleResolve, which takes no lock, never sees a slot whose
    // header is still being filled.
    manager->slots[slot].store(object, std::memory_order_release);

    // The init callback runs under the kind lock, after the object can already be resolved; its
    // result is not used.
    if (manager->initCallback) manager->initCallback(object);
    const HandleValue handle = object->handle;
    LockLeave(&manager->lock);
    return handle;
}

void* HandleResolve(HandleValue handle) { return ValidObject(handle); }

int HandleDestroy(HandleValue handle)
{
    HandleManager* manager = ManagerOfValue(handle);
    if (!manager) return -1;
    KY_LOCK_ENTER(&manager->lock);
    HandleHeader* object = ValidObjectOf(manager, handle);
    // A loading object is waited for, and its queued job is removed when possible; if the handle
    // dies during the wait, the destruction fails.
    if (!object || (object->loadCount.load() > 0 && !WaitForLoadLocked(*manager, handle, object, true))) {
        LockLeave(&manager->lock);
        return -1;
    }

    // The delete callback decides. 1 keeps the object and counts as success, kHandleDeleteRefused
    // keeps it and fails, and any other result lets the object go.
    const int32_t kept = manager->deleteCallback ? manager->deleteCallback(object) : 0;
    if (kept == 1 || kept == kHandleDeleteRefused) {
        LockLeave(&manager->lock);
        return kept == 1 ? 0 : -1;
    }
    // The flag is written before the free, so its owner learns of the deletion.
    if (object->deletedFlag) *object->deletedFlag = -1;
    HandleListUnlink(&object->node);
    const int32_t slot = HandleValueSlot(handle);
    // The slot is cleared before the memory is freed, so a lookup afterwards gets null instead of
    // the freed block.
    manager->slots[slot].store(nullptr, std::memory_order_release);
    KY_FREE(object);

    // The bounds shrink only when the freed slot was one of them. With slots 2 and 5 used, freeing
    // 5 scans down through 5, 4 and 3 and stops at 2.
    const int32_t live = manager->liveCount.load(std::memory_order_relaxed) - 1;
    SetUnderLock(manager->liveCount, live);
    if (live == 0) {
        SetUnderLock(manager->lowestUsed, 0);
        SetUnderLock(manager->highestUsed, 0);
    } else if (slot == manager->highestUsed) {
        int32_t highest = slot;
        while (highest > 0 && manager->slots[highest].load(std::memory_order_relaxed) == nullptr) --highest;
        SetUnderLock(manager->highestUsed, highest);
    } else if (slot == manager->lowestUsed) {
        int32_t lowest = slot;
        while (lowest < manager->maxCount - 1 && manager->slots[lowest].load(std::memory_order_relaxed) == nullptr)
            ++lowest;
        SetUnderLock(manager->lowestUsed, lowest);
    }
    LockLeave(&manager->lock);
    return 0;
}

int HandleDestroyShared(HandleValue handle) { return HandleDestroy(handle); }

int HandleDestroyAll(int32_t kind, HandleKeepPredicate keep)
{
    HandleManager* manager = RegisteredKind(kind);
    if (!manager) return -1;
    // The lock is released before each HandleDestroy, which takes the lock itself and may wait.
    // The scan then restarts from lowestUsed, since the bounds and slots may have changed
    // meanwhile.
    for (;;) {
        KY_LOCK_ENTER(&manager->lock);
        HandleValue found = -1;
        for (int32_t slot = manager->lowestUsed; slot <= manager->highestUsed && found == -1; ++slot) {
            auto* object = static_cast<HandleHeader*>(manager->slots[slot].load(std::memory_order_relaxed));
            // A keep result of 0 marks the object for destruction; a null keep destroys every
            // object.
            if (object && (!keep || keep(object) == 0)) found = object->handle;
        }
        LockLeave(&manager->lock);
        if (found == -1) return 0;
        // A deletion that fails and leaves the object would be found again
        // for ever.
        if (HandleDestroy(found) < 0 && HandleResolve(found)) return -1;
    }
}

int HandleResize(HandleValue handle, int32_t objectSize)
{
    HandleManager* manager = ManagerOfValue(handle);
    if (!manager) return -1;
    KY_LOCK_ENTER(&manager->lock);
    auto* object = ValidObject(handle);
    const int32_t oldSize = object ? object->objectSize : 0;
    // The same size counts as success with nothing done; an invalid value or a size smaller than
    // the header fails.
    if (!object || objectSize == oldSize || objectSize < static_cast<int32_t>(sizeof(HandleHeader))) {
        LockLeave(&manager->lock);
        return object && objectSize == oldSize ? 0 : -1;
    }
    // The block may move, and the header's list node moves with it, so its neighbours and the slot
    // are repointed below.
    auto* moved = static_cast<HandleHeader*>(KY_REALLOC(object, static_cast<size_t>(objectSize)));
    if (!moved) {
        LockLeave(&manager->lock);
        return -1;
    }
    // Growth is zeroed, matching the zeroed allocation in HandleCreate.
    if (objectSize > oldSize)
        std::memset(reinterpret_cast<unsigned char*>(moved) + oldSize, 0, static_cast<size_t>(objectSize - oldSize));
    if (moved != object) {
        moved->node.object = moved;
        moved->node.prev->next = &moved->node;
        moved->node.next->prev = &moved->node;
        manager->slots[HandleValueSlot(handle)].store(moved, std::memory_order_release);
    }
    moved->objectSize = objectSize;
    LockLeave(&manager->lock);
    return 0;
}

int HandleSetDeletedFlag(HandleValue handle, int32_t* flag)
{
    // Takes no lock; HandleDestroy writes through the stored pointer.
    HandleHeader* object = ValidObject(handle);
    if (!object) return -1;
    object->deletedFlag = flag;
    return 0;
}

// ---- Load bookkeeping --------------------------------------------------------------

int HandleIsLoading(HandleValue handle)
{
    const HandleHeader* object = ValidObject(handle);
    if (!object) return -1;
    return object->loadCount.load() > 0 ? 1 : 0;
}

int HandleLoadCountUp(HandleValue handle, int32_t jobSlot)
{
    HandleHeader* object = ValidObject(handle);
    if (!object) return -1;
    // The slot first: a destroyer that sees the count also sees the slot.
    object->jobSlot.store(jobSlot);
    object->loadCount.fetch_add(1);
    return 0;
}

// Never below zero: a count down with no load running is refused.
int HandleLoadCountDown(HandleValue handle)
{
    HandleHeader* object = ValidObject(handle);
    if (!object) return -1;
    // On failure, compare_exchange_weak refreshes before, so each retry checks again that the
    // count is still above zero.
    int32_t before = object->loadCount.load();
    do {
        if (before <= 0) return -1;
    } while (!object->loadCount.compare_exchange_weak(before, before - 1));
    return 0;
}

int HandleLoadFailed(HandleValue handle)
{
    HandleManager* manager = ManagerOfValue(handle);
    if (!manager) return -1;
    KY_LOCK_ENTER(&manager->lock);
    HandleHeader* object = ValidObject(handle);
    // An invalid value counts as no running load, which gives -1.
    int32_t before = object ? object->loadCount.load() : 0;
    while (before > 0 && !object->loadCount.compare_exchange_weak(before, before - 1)) {}
    // No load running: nothing failed, and the handle stays.
    if (before <= 0) {
        LockLeave(&manager->lock);
        return -1;
    }
    const bool last = before == 1;
    // The destruction's own wait finds no load left, so the lock is held
    // throughout.
    const int result = last ? HandleDestroy(handle) : -1;
    LockLeave(&manager->lock);
    // Other loads still running: the destruction waits for them unlocked.
    if (!last) return HandleDestroy(handle);
    return result;
}

int HandleWaitLoaded(HandleValue handle)
{
    HandleManager* manager = ManagerOfValue(handle);
    if (!manager) return -1;
    KY_LOCK_ENTER(&manager->lock);
    HandleHeader* object = ValidObject(handle);
    // Unlike HandleDestroy, this leaves a queued job to run; the wait ends when the count reaches
    // 0 or the handle is gone.
    const bool loaded = object && WaitForLoadLocked(*manager, handle, object, false);
    LockLeave(&manager->lock);
    return loaded ? 0 : -1;
}

}  // namespace KyLib
