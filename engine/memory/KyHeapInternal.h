#pragma once
// What the heap's own files share: region geometry, the heap lock and the
// fatal exit of a damaged heap.
#include <cstring>

#include "memory/KyHeap.h"

namespace KyLib {

inline bool TagMagicValid(const MemTag* tag) { return std::memcmp(tag->MagicID, "KMEM", 4) == 0; }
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
    std::memcpy(&offset, reinterpret_cast<const void*>(userAddress - kHeapBackOffsetSize), sizeof offset);
    return offset;
}

// Both guard areas of a normal-mode tag hold 0xAA.
bool MemTagGuardCheck(MemTag* tag);
void MemTagGuardFill(MemTag* tag);

// The TLSF class of a size: first level = its highest set bit, second level =
// the five bits below it.
void TlsfClassOf(uint32_t size, int* fli, int* sli);

void HeapLock(HeapState* heap);
void HeapUnlock(HeapState* heap);

// Writes the message (formatted) to the log, then the dump line of tag when
// one is given, marks the heap broken and ends the process through the fatal
// exit. The heap lock stays held.
[[noreturn]] void HeapFatal(const MemTag* tag, const char16_t* format, ...);

// The dump line of a tag.
void DumpMemTag(const MemTag* tag);

}  // namespace KyLib
