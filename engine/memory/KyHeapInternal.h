#pragma once
// What the heap's own files share: region geometry, the heap lock, the fatal
// exit of a damaged heap, and what AddressSanitizer is told about the heap.
#include <cstring>

#include "memory/KyHeap.h"

#if defined(__SANITIZE_ADDRESS__)
#define KY_HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KY_HEAP_ASAN 1
#endif
#endif
#ifdef KY_HEAP_ASAN
#include <sanitizer/asan_interface.h>
#define KY_HEAP_RAW __attribute__((no_sanitize_address))
#else
#define KY_HEAP_RAW
#endif

namespace KyLib {

// ---- AddressSanitizer inside the heap -----------------------------------------------
// In a sanitized build the heap tells AddressSanitizer which bytes a caller
// may use: in the normal mode only the tag records and the user bytes of
// blocks in use are addressable; guard areas, back-offset words, padding, the
// tail of each block after its user size and all free space are poisoned.
// The heap itself reaches guards and back-offset words through the raw
// accessors below, which are not checked.

#ifdef KY_HEAP_ASAN
KY_HEAP_RAW inline void HeapRawFill(void* out, uint8_t value, size_t bytes)
{
    auto* p = static_cast<volatile uint8_t*>(out);
    for (size_t i = 0; i < bytes; ++i) p[i] = value;
}
KY_HEAP_RAW inline void HeapRawCopy(void* out, const void* in, size_t bytes)
{
    auto* o = static_cast<volatile uint8_t*>(out);
    const auto* p = static_cast<const volatile uint8_t*>(in);
    for (size_t i = 0; i < bytes; ++i) o[i] = p[i];
}
KY_HEAP_RAW inline bool HeapRawAll(const void* in, uint8_t value, size_t bytes)
{
    const auto* p = static_cast<const volatile uint8_t*>(in);
    for (size_t i = 0; i < bytes; ++i)
        if (p[i] != value) return false;
    return true;
}
#else
// Without the sanitizer nothing is poisoned: the plain library calls, which
// the compiler turns into a few wide moves for the heap's small constant sizes.
inline void HeapRawFill(void* out, uint8_t value, size_t bytes) { std::memset(out, value, bytes); }
inline void HeapRawCopy(void* out, const void* in, size_t bytes) { std::memcpy(out, in, bytes); }
inline bool HeapRawAll(const void* in, uint8_t value, size_t bytes)
{
    const auto* p = static_cast<const uint8_t*>(in);
    uint8_t differ = 0;
    size_t i = 0;
    // Whole words first: a guard area is two of them.
    const uint64_t pattern = 0x0101010101010101ull * value;
    uint64_t wordsDiffer = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        wordsDiffer |= word ^ pattern;
    }
    for (; i < bytes; ++i) differ |= static_cast<uint8_t>(p[i] ^ value);
    return differ == 0 && wordsDiffer == 0;
}
#endif

inline void HeapPoison([[maybe_unused]] uintptr_t start, [[maybe_unused]] uintptr_t end)
{
#ifdef KY_HEAP_ASAN
    if (end > start) ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(start), end - start);
#endif
}
inline void HeapUnpoison([[maybe_unused]] uintptr_t start, [[maybe_unused]] uintptr_t end)
{
#ifdef KY_HEAP_ASAN
    if (end > start) ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(start), end - start);
#endif
}
// Of the bytes from start, those a caller may use: all of them, but in a
// sanitized build only up to the first poisoned one (a block served by growth
// records its size rounded up, and the padding beyond the caller's bytes is
// poisoned).
inline size_t HeapCallerBytes([[maybe_unused]] uintptr_t start, size_t bytes)
{
#ifdef KY_HEAP_ASAN
    const void* poisoned = __asan_region_is_poisoned(reinterpret_cast<void*>(start), bytes);
    if (poisoned != nullptr) return static_cast<size_t>(reinterpret_cast<uintptr_t>(poisoned) - start);
#endif
    return bytes;
}
// Makes a tag record addressable: before a new tag is written into poisoned
// space, and before a record that may be stale is examined.
inline void HeapRecordOpen(const MemTag* tag)
{
    const auto at = reinterpret_cast<uintptr_t>(tag);
    HeapUnpoison(at, at + sizeof(MemTag));
}
// Sets what AddressSanitizer knows of the part [low, high) of the tag's
// region to the tag's state (normal mode; nothing in the separate mode).
void HeapRegionSeal(const HeapState* heap, const MemTag* tag, uintptr_t low, uintptr_t high);

KY_HEAP_RAW inline bool TagMagicValid(const MemTag* tag)
{
    char magic[4];
    HeapRawCopy(magic, tag->MagicID, 4);
    return std::memcmp(magic, "KMEM", 4) == 0;
}
inline bool TagInUse(const MemTag* tag) { return (tag->flags & kTagInUse) != 0; }

inline uintptr_t RegionStart(const HeapState* heap, const MemTag* tag)
{
    return heap->UseSeparateInfo ? tag->AllocAddress : reinterpret_cast<uintptr_t>(tag);
}
inline uintptr_t RegionEnd(const HeapState* heap, const MemTag* tag) { return RegionStart(heap, tag) + tag->Size; }

inline uint8_t* GuardLow(MemTag* tag) { return reinterpret_cast<uint8_t*>(tag) + sizeof(MemTag); }
inline uint8_t* GuardHigh(MemTag* tag) { return reinterpret_cast<uint8_t*>(tag) + tag->Size - kHeapGuardSize; }

inline uint32_t BackOffsetOf(uintptr_t userAddress)
{
    uint32_t offset;
    HeapRawCopy(&offset, reinterpret_cast<const void*>(userAddress - kHeapBackOffsetSize), sizeof offset);
    return offset;
}

// Both guard areas of a normal-mode tag hold 0xAA.
inline bool MemTagGuardCheck(MemTag* tag)
{
    return HeapRawAll(GuardLow(tag), 0xAA, kHeapGuardSize) && HeapRawAll(GuardHigh(tag), 0xAA, kHeapGuardSize);
}
void MemTagGuardFill(MemTag* tag);

// HeapTagOfBlock.
inline MemTag* TagOfBlock(const void* block, int32_t tagGiven)
{
    if (block == nullptr) return nullptr;
    if (tagGiven) return const_cast<MemTag*>(static_cast<const MemTag*>(block));
    const uintptr_t user = reinterpret_cast<uintptr_t>(block);
    const uint32_t offset = BackOffsetOf(user);
    // A foreign pointer rarely passes this; the magic then decides.
    if (offset < kHeapUserOffsetMin || offset > user || ((user - offset) & 15) != 0) return nullptr;
    return reinterpret_cast<MemTag*>(user - offset);
}

// The TLSF class of a size: first level = its highest set bit, second level =
// the five bits below it.
void TlsfClassOf(uint32_t size, int* fli, int* sli);

void HeapLock(HeapState* heap);
void HeapUnlock(HeapState* heap);

// Writes the message (formatted) to the log, then the dump line of tag when
// one is given, marks the heap broken and ends the process through the fatal
// exit. The heap lock stays held.
[[noreturn]] void HeapFatal(const MemTag* tag, const char16_t* format, ...);

// ---- Calls made with the heap's guard already held --------------------------------
// The tracked heaps are guarded by the memory lock, which every tracked call
// holds around its whole operation: these do the work of the public calls of
// the same names without entering the guard again. The checks, their order
// and their messages are those of the public calls.

// AllocHeapMemory from the bottom of the free regions.
void* AllocHeapMemoryHeld(HeapState* heap, size_t size, uint32_t alignment, const char* path, int line);
// FreeMemory's checks and release for a tag whose magic has been checked.
void FreeTagHeld(MemTag* tag);

// The tag of a block in use, after GetAllocSize's checks.
inline MemTag* UsedTagOf(const void* block, int32_t tagGiven)
{
    MemTag* tag = TagOfBlock(block, tagGiven);
    if (!tag || !TagMagicValid(tag))
        HeapFatal(nullptr,
                  u"GetAllocSize Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、"
                  u"メモリが破壊されています");
    if (!tagGiven) HeapRecordOpen(tag);
    if (!TagInUse(tag))
        HeapFatal(tag, u"GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました");
    return tag;
}

inline int HeapContainsAddressHeld(const HeapState* heap, const void* block)
{
    if (!heap->ready || heap->UseSeparateInfo) return 0;
    const auto address = reinterpret_cast<uintptr_t>(block);
    for (const HeapMemInfo* info = heap->memories; info; info = info->next)
        if (address >= info->usableStart + kHeapUserOffsetMin && address < info->usableStart + info->usableSize)
            return 1;
    return 0;
}

// The dump line of a tag.
void DumpMemTag(const MemTag* tag);

}  // namespace KyLib
