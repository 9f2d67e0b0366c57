#pragma once
// The handle manager: every resource a program holds is a HandleValue naming
// one object of one kind. Each kind has a manager with a slot table, a list of
// its live objects, a check counter that makes stale values fail, a lock and
// the kind's callbacks. Objects also carry the bookkeeping of asynchronous
// loads: a load count and the slot of the load job that will finish them.
//
// A HandleValue is check << 16 | kind << 26 | slot: bit 31 is 0 for every
// valid handle, bits 26-30 hold the kind, bits 16-25 the check value (0 to
// 1022) and bits 0-15 the slot.
#include <atomic>
#include <cstdint>

#include "base/KyLock.h"

namespace KyLib {

using HandleValue = int32_t;

enum HandleKind : int32_t {
    HandleKindGraph = 1,
    HandleKindSoftImage = 2,
    HandleKindSound = 3,
    HandleKindSoftSound = 4,
    HandleKindMusic = 5,
    HandleKindMovie = 6,
    HandleKindMask = 7,
    HandleKindFont = 8,
    HandleKindInputString = 9,
    HandleKindNetwork = 10,
    HandleKindLight = 11,
    HandleKindShader = 12,
    HandleKindModelBase = 13,
    HandleKindModel = 14,
    HandleKindVertexBuffer = 15,
    HandleKindIndexBuffer = 16,
    HandleKindFile = 17,
    HandleKindShadowMap = 18,
    HandleKindShaderConstantBuffer = 19,
};

constexpr int kHandleKindCount = 32;
constexpr int kHandleKindShift = 26;
constexpr int kHandleCheckShift = 16;
constexpr int32_t kHandleKindMask = 0x1F << kHandleKindShift;
constexpr int32_t kHandleCheckMask = 0x3FF << kHandleCheckShift;
constexpr int32_t kHandleSlotMask = 0xFFFF;
// The automatic check counter runs 1, 2, ... 1022, 0, 1, ...
constexpr int32_t kHandleCheckWrap = 1023;

constexpr HandleValue HandleValueMake(int32_t kind, int32_t check, int32_t slot)
{
    return check << kHandleCheckShift | kind << kHandleKindShift | slot;
}
constexpr int32_t HandleValueKind(HandleValue handle) { return (handle & kHandleKindMask) >> kHandleKindShift; }
constexpr int32_t HandleValueCheck(HandleValue handle) { return (handle & kHandleCheckMask) >> kHandleCheckShift; }
constexpr int32_t HandleValueSlot(HandleValue handle) { return handle & kHandleSlotMask; }

// The name and table size of each kind that registers with the manager.
struct HandleKindEntry {
    HandleKind kind;
    const char16_t* name;
    int32_t maxCount;
};
inline constexpr HandleKindEntry HandleKindTable[] = {
    {HandleKindGraph, u"Graph", 32768},
    {HandleKindSoftImage, u"SoftImage", 8192},
    {HandleKindSound, u"Sound", 32768},
    {HandleKindSoftSound, u"SoftSound", 8192},
    {HandleKindMusic, u"Music", 256},
    {HandleKindMovie, u"Movie", 100},
    {HandleKindMask, u"Mask", 512},
    {HandleKindFont, u"Font", 40},
    {HandleKindShader, u"Shader", 4096},
    {HandleKindModelBase, u"ModelBase", 32768},
    {HandleKindModel, u"Model", 32768},
    {HandleKindVertexBuffer, u"VertexBuffer", 16384},
    {HandleKindIndexBuffer, u"IndexBuffer", 16384},
    {HandleKindFile, u"File", 32768},
    {HandleKindShadowMap, u"ShadowMap", 8192},
    {HandleKindShaderConstantBuffer, u"ShaderConstantBuffer", 8192},
};

// A node of a doubly linked list with head and tail sentinels (handle -1, no
// object); the sound code keeps lists of its own with the same node.
struct HandleListNode {
    HandleValue handle;
    void* object;
    HandleListNode* prev;
    HandleListNode* next;
};

int HandleListInit(HandleListNode* head, HandleListNode* tail);
// Fills the node and links it right after the given node.
int HandleListInsert(HandleListNode* after, HandleListNode* node, HandleValue handle, void* object);
int HandleListUnlink(HandleListNode* node);

// The first fields of every handle object; the kind's data follows.
struct HandleHeader {
    int32_t checkValue;
    HandleValue handle;
    int32_t objectSize;
    // When set, the int32 it points to receives -1 when the handle is deleted.
    int32_t* deletedFlag;
    // Asynchronous loads still to finish; the object is unusable while it is
    // not 0. Changed by loader threads without a lock.
    std::atomic<int32_t> loadCount;
    // Slot of the load job that will finish the load, -1 none.
    std::atomic<int32_t> jobSlot;
    HandleListNode node;
};

using HandleInitCallback = int32_t (*)(void* object);
// Returning 1 keeps the object; kHandleDeleteRefused keeps it and makes the
// deletion fail (the object may not go now, as from a thread that may not
// release it).
using HandleDeleteCallback = int32_t (*)(void* object);
constexpr int32_t kHandleDeleteRefused = 2;
// Returning non-zero keeps the object from HandleDestroyAll.
using HandleKeepPredicate = int32_t (*)(void* object);

struct HandleManager {
    std::atomic<int32_t> initialised;
    // maxCount object pointers, null = free; read without the lock.
    std::atomic<void*>* slots;
    HandleListNode head;  // the live list runs from head.next, newest first
    HandleListNode tail;
    int32_t kindBits;
    int32_t objectSize;
    int32_t maxCount;
    std::atomic<int32_t> liveCount;
    std::atomic<int32_t> lowestUsed;   // 0 when none is live
    std::atomic<int32_t> highestUsed;  // 0 when none is live
    // Advanced per automatic creation; kept across unregistering.
    int32_t checkCounter;
    LockRecord lock;
    HandleInitCallback initCallback;
    HandleDeleteCallback deleteCallback;
    const char16_t* name;
    char16_t nameText[64];
};

extern HandleManager HandleManagers[kHandleKindCount];

// name: the kind's name in the wide code page.
int HandleKindRegister(int32_t kind, int32_t objectSize, int32_t maxCount, HandleInitCallback initCallback,
                       HandleDeleteCallback deleteCallback, const char16_t* name);
int HandleKindUnregister(int32_t kind);

// requested: a HandleValue to re-create (its slot when free, always its check
// value), or -1 for a new value. With forAsyncLoad the object starts with
// load count 1.
HandleValue HandleCreate(int32_t kind, int32_t forAsyncLoad, HandleValue requested);
// The object when the value names one, whether or not it is still loading;
// null otherwise. Takes no lock.
void* HandleResolve(HandleValue handle);
int HandleDestroy(HandleValue handle);
// The public delete function of several kinds.
int HandleDestroyShared(HandleValue handle);
// Destroys, lowest slot first, every object for which keep is absent or
// returns 0.
int HandleDestroyAll(int32_t kind, HandleKeepPredicate keep);
int HandleResize(HandleValue handle, int32_t objectSize);
int HandleSetDeletedFlag(HandleValue handle, int32_t* flag);

// 1 while the load count is not 0, 0 when loaded, -1 for an invalid value.
int HandleIsLoading(HandleValue handle);
int HandleLoadCountUp(HandleValue handle, int32_t jobSlot);
// -1 (the count unchanged) when no load is running: the count never goes
// below zero.
int HandleLoadCountDown(HandleValue handle);
// Ends a load job that failed: lowers the load count and destroys the
// object. When that was the last load, both happen under the kind lock, so a
// waiter sees the object loading or gone, never loaded. 0, or -1 for an
// invalid value or a handle with no load running (which is left as it is).
int HandleLoadFailed(HandleValue handle);
// Waits, running main-thread calls, until the load count is 0: 0, or -1 for
// an invalid value (also when a failing load deleted the handle meanwhile).
int HandleWaitLoaded(HandleValue handle);

}  // namespace KyLib
