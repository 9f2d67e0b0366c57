#pragma once
// The handle table behind every HANDLE value, with the pin and unpin of a
// short call inline: a read or write through a file handle runs them around
// each system call, so their common path stays a few instructions over the
// table and the slot, with the rare paths out of line in KernelSync.cpp.
//
// A handle value is (generation << 32) | ((index + 1) << 2): never null,
// never -1 or -2, and a closed slot's next tenant gets a new generation, so a
// stale value fails instead of naming the newcomer.
//
// Each slot's state word holds its generation (high 32 bits), a live bit and
// a pin count. A lookup pins the slot with one compare-and-swap, takes its
// reference on the object and unpins; a close clears the live bit. Whoever
// brings a closed slot's pins to zero retires it: drops the table's reference
// and bumps the generation. Only creation and retirement take a lock.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "KernelObject.h"

namespace KyPlatform {

constexpr uint64_t kHandleLiveBit = uint64_t{1} << 31;
constexpr uint64_t kHandlePinMask = kHandleLiveBit - 1;
constexpr uint32_t kHandleChunkBits = 10;
constexpr uint32_t kHandleChunkSize = 1u << kHandleChunkBits;
constexpr uint32_t kHandleChunkCount = 16384;  // up to 16M open handles

struct HandleSlot {
    std::atomic<uint64_t> state{uint64_t{1} << 32};
    std::atomic<KernelObject*> object{nullptr};
    uint32_t nextFree = 0;  // the next retired slot, as freeHead; guarded by the table mutex
};

// All zero at start, so that it costs the program file nothing.
struct HandleTableData {
    std::mutex mutex;
    std::atomic<HandleSlot*> chunks[kHandleChunkCount] = {};
    uint32_t used = 0;      // slots handed out so far
    uint32_t freeHead = 0;  // retired slots, newest first: index + 1, 0 for none
};

// Both constant-initialised, so that handles work from any static
// constructor, and with nothing to tear down, so that they keep working in
// static destructors too. The first chunk of slots stands on its own, so
// that the lookup of one of the first handles reads no chunk pointer.
extern constinit HandleTableData gHandleTable;
extern constinit HandleSlot gHandleFirstChunk[kHandleChunkSize];

inline HandleSlot* HandleSlotAt(uint32_t index)
{
    if (index < kHandleChunkSize) return &gHandleFirstChunk[index];
    if (index >= kHandleChunkCount * kHandleChunkSize) return nullptr;
    HandleSlot* chunk = gHandleTable.chunks[index >> kHandleChunkBits].load(std::memory_order_acquire);
    return chunk ? &chunk[index & (kHandleChunkSize - 1)] : nullptr;
}

inline uint32_t HandleIndexOf(HANDLE handle)
{
    return (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)) >> 2) - 1;
}

// Splits a handle value; false when it cannot be one of ours.
inline bool HandleDecode(HANDLE handle, HandleSlot** slot, uint32_t* generation)
{
    const auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    const auto low = static_cast<uint32_t>(value);
    if ((low & 3) != 0 || low == 0) return false;
    *generation = static_cast<uint32_t>(value >> 32);
    *slot = HandleSlotAt((low >> 2) - 1);
    return *slot != nullptr;
}

// Out of line: the table's reference dropped and the slot put on the free
// list once a closed slot's last pin is gone; the failure of a lookup.
void HandleSlotRetire(HandleSlot* slot, uint32_t index, uint64_t state);
KernelObject* HandlePinFailed(HandleSlot* slot, HANDLE handle);

inline void HandleSlotUnpin(HandleSlot* slot, HANDLE handle)
{
    const uint64_t after = slot->state.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if ((after & (kHandleLiveBit | kHandlePinMask)) == 0) [[unlikely]]
        HandleSlotRetire(slot, HandleIndexOf(handle), after);
}

// Holds a handle's object for a short call without touching its reference
// count: a close meanwhile takes effect, and the object is freed, only when
// the last holder lets go. Null (and ERROR_INVALID_HANDLE) when the handle
// names no live object of the kind (Other accepts any kind); every non-null
// result is paired with one HandleSlotUnpin of the slot handed out.
inline KernelObject* HandlePin(HANDLE handle, ObjectKind kind, HandleSlot** pinned)
{
    HandleSlot* slot = nullptr;
    uint32_t generation = 0;
    if (HandleDecode(handle, &slot, &generation)) [[likely]] {
        uint64_t state = slot->state.load(std::memory_order_acquire);
        while (static_cast<uint32_t>(state >> 32) == generation && (state & kHandleLiveBit) != 0) {
            if (slot->state.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                                  std::memory_order_acquire)) {
                KernelObject* object = slot->object.load(std::memory_order_relaxed);
                if (kind != ObjectKind::Other && object->Kind() != kind) [[unlikely]]
                    return HandlePinFailed(slot, handle);
                *pinned = slot;
                return object;
            }
        }
    }
    return HandlePinFailed(nullptr, handle);
}

}  // namespace KyPlatform
