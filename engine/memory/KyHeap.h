#pragma once
// The engine heap: one or more heap memories (given by the owner or obtained
// through four page callbacks when the heap grows by itself), every region of
// which is described by a MemTag. In the normal mode the tag sits in front of
// its region with two guard areas of 0xAA bytes, and the user address finds
// its tag through a back-offset word just in front of it; in the separate mode
// tags and memory descriptors live in arrays that the owner gives. Free
// regions are found by a first-fit walk of an address-ordered free list or by
// a two-level segregated-fit index (TLSF). Misuse and broken structures end
// the process with a message in the log.
#include <cstddef>
#include <cstdint>

#include "base/KyLock.h"

namespace KyLib {

struct HeapState;
struct HeapMemInfo;

// What the page callbacks keep about one obtained memory.
struct HeapPageRecord {
    void* address;
    size_t size;
    uintptr_t reserved[2];
};

using HeapPageAllocFunction = int32_t (*)(intptr_t parameter, HeapPageRecord* record, uint32_t size);
using HeapPageAddressFunction = void* (*)(intptr_t parameter, HeapPageRecord* record);
using HeapPageSizeFunction = uint32_t (*)(intptr_t parameter, HeapPageRecord* record);
using HeapPageFreeFunction = void (*)(intptr_t parameter, HeapPageRecord* record);

constexpr int32_t kHeapStrategyList = 0;
constexpr int32_t kHeapStrategyTlsf = 1;

// MemTag flags.
constexpr uint8_t kTagLineHighMask = 0x03;  // bits 16-17 of the line
constexpr uint8_t kTagInUse = 0x04;
constexpr uint8_t kTagHasUpper = 0x08;  // Next is the adjacent region above
constexpr uint8_t kTagHasLower = 0x10;  // Prev is the adjacent region below

struct MemTag {
    char MagicID[4];  // "KMEM"
    char name[18];    // last 17 characters of the source path, "NoName" or "Free"
    uint8_t flags;
    uint8_t reserved;
    uint8_t FLI;
    uint8_t SLI;
    uint16_t id;
    uint16_t time;
    uint16_t line;
    uint32_t Size;           // normal mode: from the tag's first byte; separate: from AllocAddress
    uintptr_t AllocAddress;  // separate mode: start of the region
    uintptr_t UserAddress;
    uint32_t userSize;
    MemTag* Prev;
    MemTag* Next;
    MemTag* listPrev;
    MemTag* listNext;
    HeapState* heap;
    HeapMemInfo* UseHeapMem;
};

struct HeapMemInfo {
    uintptr_t givenAddress;
    uint32_t givenSize;
    uintptr_t alignedStart;
    uint32_t alignedSize;
    uintptr_t usableStart;
    uint32_t usableSize;
    int32_t UseMemTagCount;
    MemTag* firstTag;
    HeapMemInfo* prev;
    HeapMemInfo* next;
    uint32_t flags;  // bit 0: obtained through the page callbacks
    HeapPageRecord page;
    // Normal mode, memory from the page callbacks (whose pages come zeroed):
    // no byte from here to the end of the usable area was written since, but
    // the free region's end guard. Elsewhere the usable area's end.
    uintptr_t cleanFrom;
};

constexpr uint32_t kHeapMemFromPages = 0x01;

struct HeapState {
    int32_t autoGrow;
    uint32_t minGrowSize;
    intptr_t callbackParameter;
    HeapPageAllocFunction pageAlloc;
    HeapPageAddressFunction pageAddress;
    HeapPageSizeFunction pageSize;
    HeapPageFreeFunction pageFree;
    int32_t strategy;
    uint32_t Aligned;
    uint16_t idCounter;
    uint16_t timeStamp;  // written without the lock: read and written atomically
    int32_t UseSeparateInfo;
    int32_t SepTagArrayLength;
    int32_t SepTagArrayUseNum;
    MemTag* tagArray;
    MemTag* spareTags;
    int32_t SepHeapMemArrayLength;
    int32_t SepHeapMemArrayUseNum;
    HeapMemInfo* memArray;
    HeapMemInfo* spareMems;
    HeapMemInfo* memories;  // newest first
    int32_t FreeTagNum;
    uint64_t TotalFreeSize;
    MemTag* firstTag;
    MemTag* lastTag;
    int32_t UseTagNum;
    uint64_t TotalUseSize;
    MemTag* firstUsed;
    MemTag* lastUsed;
    LockRecord lock;
    LockRecord* guard;  // the lock taken for the heap: its own, or one it shares
    int32_t ready;      // 1 between InitHeap and TerminateHeap
    uint32_t fliBitmap;
    uint32_t sliBitmaps[32];
    MemTag* classLists[32][32];
    MemTag* firstFree;
    MemTag* lastFree;
    MemTag* scratchLink;  // written in place of a missing neighbour's link, never read
    // The leading bytes of the last block carved that were written before:
    // the rest of it is still as the system gave it, zero.
    uint32_t lastCarveDirty;
};

// ---- Layout of the normal mode, derived from the records ---------------------------
constexpr uint32_t HeapRoundUp16(uint32_t value) { return (value + 15u) & ~15u; }

constexpr uint32_t kHeapGuardSize = 16;
constexpr uint32_t kHeapBackOffsetSize = 4;
// The lowest user address is the first multiple of the alignment at or above
// tag + kHeapUserOffsetMin: the tag, its guard area and the back-offset word.
constexpr uint32_t kHeapUserOffsetMin = sizeof(MemTag) + kHeapGuardSize + kHeapBackOffsetSize;
// The user address of a 16-aligned tag at the default alignment.
constexpr uint32_t kHeapUserOffset = HeapRoundUp16(kHeapUserOffsetMin);
// The region a 1-byte request takes when its free region is split.
constexpr uint32_t kHeapMinUsedRegion = kHeapUserOffset + 2 * kHeapGuardSize;
// The smallest free region: a remainder below it is not split off, and the
// TLSF search adds it to the request so that the chosen region always fits.
constexpr uint32_t kHeapMinFreeRegion = kHeapUserOffset + 3 * kHeapGuardSize;
// Free regions smaller than the request plus this cannot be carved from the top.
constexpr uint32_t kHeapTopCarveOverhead = kHeapUserOffsetMin + kHeapGuardSize;
// The smallest aligned size of a heap memory in the normal mode: its
// descriptor and one free region.
constexpr uint32_t kHeapMemMinSize = HeapRoundUp16(sizeof(HeapMemInfo)) + kHeapMinFreeRegion;

static_assert(kHeapMinFreeRegion >= kHeapTopCarveOverhead, "the TLSF margin must cover a region's overhead");
static_assert(kHeapMinFreeRegion >= HeapRoundUp16(sizeof(MemTag) + 2 * kHeapGuardSize),
              "a free region must hold its tag and both guard areas");

// ---- Operations ------------------------------------------------------------------------------
// Sizes above 0xFFFFFFFF, and requests whose rounding or overhead would pass
// it, are refused (null).

int InitHeap(HeapState* heap, int32_t strategy, uint32_t alignment, int32_t autoGrow, uint32_t minGrowSize,
             intptr_t callbackParameter, HeapPageAllocFunction pageAlloc, HeapPageAddressFunction pageAddress,
             HeapPageSizeFunction pageSize, HeapPageFreeFunction pageFree, void* firstMemory, uint32_t firstMemorySize,
             int32_t useSeparateInfo, int32_t tagCount, MemTag* tagArray, int32_t memCount, HeapMemInfo* memArray);
// address null: obtain the memory through the page callbacks.
int AddHeapMemory(HeapState* heap, void* address, size_t size);
// The user address (separate mode: the MemTag), or null.
void* AllocHeapMemory(HeapState* heap, size_t size, uint32_t alignment, int32_t fromTop, const char* path, int line);
// Adds memory through the page callbacks and allocates from it.
void* AllocHeapMemoryGrown(HeapState* heap, size_t size, uint32_t alignment, int32_t fromTop, const char* path,
                           int line);
// block: the user address, or the MemTag when tagGiven is 1.
int FreeMemory(void* block, int32_t tagGiven);
uint32_t GetAllocSize(const void* block, int32_t tagGiven);
void* ReallocMemory(void* block, int32_t tagGiven, size_t newSize, uint32_t alignment, const char* path, int line);
int SubHeapMemory(HeapState* heap, void* givenAddress);
int TerminateHeap(HeapState* heap);
int SetHeapTimeStamp(HeapState* heap, uint32_t value);
// From now on the heap is guarded by lock, which outlives it, in place of its
// own: an owner that already holds lock around every call into the heap
// enters it again as a recursion, which costs no atomic operation.
void HeapShareLock(HeapState* heap, LockRecord* lock);

// The full consistency check: 0, or the process ends at the first failure.
int HeapErrorCheck(HeapState* heap);
// One log line per block in use, under the heap's lock.
int DumpHeapAllocs(HeapState* heap);
// The log line of one block, without the lock.
int DumpHeapTag(const void* block, int32_t tagGiven);

// The page callbacks over the system's virtual memory.
int32_t PageAllocWin(intptr_t parameter, HeapPageRecord* record, uint32_t size);
void* PageAddressWin(intptr_t parameter, HeapPageRecord* record);
uint32_t PageSizeWin(intptr_t parameter, HeapPageRecord* record);
void PageFreeWin(intptr_t parameter, HeapPageRecord* record);

// The tag of a block (user address or MemTag); the magic is not checked.
MemTag* HeapTagOfBlock(const void* block, int32_t tagGiven);
// 1 when the user address lies inside one of the heap's memories where a
// block can start (normal mode), 0 otherwise; nothing at the address is read.
int HeapContainsAddress(HeapState* heap, const void* block);

}  // namespace KyLib
