// The engine heap: memories, tags, carving and releasing regions, the free
// list and the TLSF index.
#include "memory/KyHeap.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>

#include "log/KyFatalExit.h"
#include "log/KyLog.h"
#include "memory/KyHeapInternal.h"

namespace KyLib {

namespace {

constexpr uint32_t kMaxSize = 0xFFFFFFFFu;
// A memory obtained through the page callbacks must keep its page-rounded size
// below 4 GiB.
constexpr uint64_t kMaxGrowRequest = 0xFFFF0000u;

// Alignments are powers of two in practice: those round with a mask.
constexpr uint64_t RoundDown(uint64_t value, uint64_t unit)
{
    return (unit & (unit - 1)) == 0 ? value & ~(unit - 1) : value / unit * unit;
}
constexpr uint64_t RoundUp(uint64_t value, uint64_t unit) { return RoundDown(value + unit - 1, unit); }
constexpr uintptr_t RoundUp16(uintptr_t value) { return (value + 15) & ~static_cast<uintptr_t>(15); }
constexpr uintptr_t RoundDown16(uintptr_t value) { return value & ~static_cast<uintptr_t>(15); }

MemTag* TagAt(uintptr_t address) { return reinterpret_cast<MemTag*>(address); }

// Forces a helper into its callers, so that each mode's copy folds its branches.
#define KY_HEAP_INLINE [[gnu::always_inline]] inline

inline bool IsNormalTlsf(const HeapState* heap)
{
    return heap->UseSeparateInfo == 0 && heap->strategy == kHeapStrategyTlsf;
}
inline uintptr_t RegionStartIn(bool separate, const MemTag* tag)
{
    return separate ? tag->AllocAddress : reinterpret_cast<uintptr_t>(tag);
}
inline uintptr_t RegionEndIn(bool separate, const MemTag* tag) { return RegionStartIn(separate, tag) + tag->Size; }

}  // namespace

// ---- Bit functions ------------------------------------------------------------------

namespace {
// Index of the highest and of the lowest set bit; -1 for 0.
int HighestBitIndex(uint32_t value) { return value ? 31 - __builtin_clz(value) : -1; }
int LowestBitIndex(uint32_t value) { return value ? __builtin_ctz(value) : -1; }
}  // namespace

void TlsfClassOf(uint32_t size, int* fli, int* sli)
{
    const int f = HighestBitIndex(size);
    *fli = f;
    // The five bits below the highest; the highest itself is shifted to bit
    // 5 and masked off, and a size below 32 is shifted out altogether (so 0
    // gives 0 too).
    *sli = static_cast<int>((size >> ((f - 5) & 31)) & 31);
}

// ---- Lock and guards ----------------------------------------------------------------

// A heap that was never started or has ended (all zeros) has no guard set:
// its own record serves, as before the guard existed.
static LockRecord* HeapGuard(HeapState* heap) { return heap->guard ? heap->guard : &heap->lock; }
void HeapLock(HeapState* heap) { LockEnter(HeapGuard(heap), __FILE__, __LINE__); }
void HeapUnlock(HeapState* heap) { LockLeave(HeapGuard(heap)); }

void MemTagGuardFill(MemTag* tag)
{
    HeapRawFill(GuardLow(tag), 0xAA, kHeapGuardSize);
    HeapRawFill(GuardHigh(tag), 0xAA, kHeapGuardSize);
}

void HeapRegionSeal([[maybe_unused]] const HeapState* heap, [[maybe_unused]] const MemTag* tag,
                    [[maybe_unused]] uintptr_t low, [[maybe_unused]] uintptr_t high)
{
#ifdef KY_HEAP_ASAN
    if (heap->UseSeparateInfo) return;
    const auto start = reinterpret_cast<uintptr_t>(tag);
    const uintptr_t end = start + tag->Size;
    if (low < start + sizeof(MemTag)) low = start + sizeof(MemTag);
    if (high > end) high = end;
    HeapPoison(low, high);
    if (!TagInUse(tag)) return;
    const uintptr_t userStart = tag->UserAddress > low ? tag->UserAddress : low;
    const uintptr_t userEnd = tag->UserAddress + tag->userSize < high ? tag->UserAddress + tag->userSize : high;
    HeapUnpoison(userStart, userEnd);
#endif
}

void HeapFatal(const MemTag* tag, const char16_t* format, ...)
{
    char16_t message[1024];
    va_list args;
    va_start(args, format);
    LogTextFormatWideV(message, 1024, format, args);
    va_end(args);
    LogFormatAddWide(u"%s", message);
    if (tag) DumpMemTag(tag);
    FatalExitMarkHeapBroken();
    ExitWithFatalError(message);
    ExitProcess(static_cast<UINT>(-1));
}

MemTag* HeapTagOfBlock(const void* block, int32_t tagGiven) { return TagOfBlock(block, tagGiven); }

namespace {

// ---- Lists --------------------------------------------------------------------------

void TagListInsertAfter(HeapState* heap, MemTag* after, MemTag* tag)
{
    tag->Prev = after;
    tag->Next = after->Next;
    if (after->Next) after->Next->Prev = tag;
    else heap->lastTag = tag;
    after->Next = tag;
}

void TagListPushHead(HeapState* heap, MemTag* tag)
{
    tag->Prev = nullptr;
    tag->Next = heap->firstTag;
    if (heap->firstTag) heap->firstTag->Prev = tag;
    else heap->lastTag = tag;
    heap->firstTag = tag;
}

void TagListUnlink(HeapState* heap, MemTag* tag)
{
    if (tag->Prev) tag->Prev->Next = tag->Next;
    else heap->firstTag = tag->Next;
    if (tag->Next) tag->Next->Prev = tag->Prev;
    else heap->lastTag = tag->Prev;
}

// A doubly linked list of tags through listPrev / listNext.
struct ListEnds {
    MemTag** first;
    MemTag** last;
};

void ListInsertAfter(ListEnds list, MemTag* after, MemTag* tag)
{
    tag->listPrev = after;
    if (after) {
        tag->listNext = after->listNext;
        after->listNext = tag;
    } else {
        tag->listNext = *list.first;
        *list.first = tag;
    }
    if (tag->listNext) tag->listNext->listPrev = tag;
    else *list.last = tag;
}

void ListUnlink(ListEnds list, MemTag* tag)
{
    if (tag->listPrev) tag->listPrev->listNext = tag->listNext;
    else *list.first = tag->listNext;
    if (tag->listNext) tag->listNext->listPrev = tag->listPrev;
    else *list.last = tag->listPrev;
    tag->listPrev = tag->listNext = nullptr;
}

void ListReplace(ListEnds list, MemTag* old, MemTag* tag)
{
    tag->listPrev = old->listPrev;
    tag->listNext = old->listNext;
    if (old->listPrev) old->listPrev->listNext = tag;
    else *list.first = tag;
    if (old->listNext) old->listNext->listPrev = tag;
    else *list.last = tag;
    old->listPrev = old->listNext = nullptr;
}

ListEnds UsedList(HeapState* heap) { return {&heap->firstUsed, &heap->lastUsed}; }
ListEnds FreeList(HeapState* heap) { return {&heap->firstFree, &heap->lastFree}; }

// The nearest tag before tag in the tag list whose in-use state is inUse.
MemTag* NearestBefore(MemTag* tag, bool inUse)
{
    for (MemTag* p = tag->Prev; p; p = p->Prev)
        if (TagInUse(p) == inUse) return p;
    return nullptr;
}

void UsedTagListInsert(HeapState* heap, MemTag* tag) { ListInsertAfter(UsedList(heap), NearestBefore(tag, true), tag); }

void FreeListInsert(HeapState* heap, MemTag* tag) { ListInsertAfter(FreeList(heap), NearestBefore(tag, false), tag); }

void TlsfFreeListInsert(HeapState* heap, MemTag* tag)
{
    int fli, sli;
    TlsfClassOf(tag->Size, &fli, &sli);
    tag->FLI = static_cast<uint8_t>(fli);
    tag->SLI = static_cast<uint8_t>(sli);
    heap->fliBitmap |= 1u << fli;
    heap->sliBitmaps[fli] |= 1u << sli;
    MemTag*& head = heap->classLists[fli][sli];
    tag->listPrev = nullptr;
    tag->listNext = head;
    // The old head's back link, or a scratch word for an empty list: a
    // selected address rather than a branch on what the list holds.
    *(head ? &head->listPrev : &heap->scratchLink) = tag;
    head = tag;
}

void TlsfFreeListUnlink(HeapState* heap, MemTag* tag)
{
    const int fli = tag->FLI, sli = tag->SLI;
    MemTag* const prev = tag->listPrev;
    MemTag* const next = tag->listNext;
    *(prev ? &prev->listNext : &heap->classLists[fli][sli]) = next;
    *(next ? &next->listPrev : &heap->scratchLink) = prev;
    tag->listPrev = tag->listNext = nullptr;
    // An emptied class leaves the bitmaps, and an emptied level the first one.
    const uint32_t emptied = heap->classLists[fli][sli] == nullptr;
    heap->sliBitmaps[fli] &= ~(emptied << sli);
    heap->fliBitmap &= ~(static_cast<uint32_t>(heap->sliBitmaps[fli] == 0) << fli);
}

void FreeStructUnlink(HeapState* heap, MemTag* tag)
{
    if (heap->strategy == kHeapStrategyTlsf) TlsfFreeListUnlink(heap, tag);
    else ListUnlink(FreeList(heap), tag);
}

// ---- Separate-mode records -------------------------------------------------------

// A spare record list: records linked through link, counted in useNum.
template <typename Record, Record* Record::*Link>
Record* SpareTake(Record*& spare, int32_t& useNum)
{
    Record* record = spare;
    if (!record) return nullptr;
    spare = record->*Link;
    ++useNum;
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    return record;
}

template <typename Record, Record* Record::*Link>
void SpareRelease(Record*& spare, int32_t& useNum, Record* record)
{
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    record->*Link = spare;
    spare = record;
    --useNum;
}

MemTag* SepTagTake(HeapState* heap)
{
    return SpareTake<MemTag, &MemTag::listNext>(heap->spareTags, heap->SepTagArrayUseNum);
}
void SepTagRelease(HeapState* heap, MemTag* tag)
{
    SpareRelease<MemTag, &MemTag::listNext>(heap->spareTags, heap->SepTagArrayUseNum, tag);
}
HeapMemInfo* SepHeapMemTake(HeapState* heap)
{
    return SpareTake<HeapMemInfo, &HeapMemInfo::next>(heap->spareMems, heap->SepHeapMemArrayUseNum);
}
void SepHeapMemRelease(HeapState* heap, HeapMemInfo* info)
{
    SpareRelease<HeapMemInfo, &HeapMemInfo::next>(heap->spareMems, heap->SepHeapMemArrayUseNum, info);
}

// Zeroes a tag record field by field: left whole to the compiler, a fill of
// this size becomes a string instruction whose start-up costs more than the
// rest of a split.
void ClearTag(MemTag* tag)
{
    std::memset(tag->MagicID, 0, sizeof tag->MagicID);
    std::memset(tag->name, 0, sizeof tag->name);
    tag->flags = tag->reserved = tag->FLI = tag->SLI = 0;
    tag->id = tag->time = tag->line = 0;
    tag->Size = 0;
    tag->AllocAddress = tag->UserAddress = 0;
    tag->userSize = 0;
    tag->Prev = tag->Next = tag->listPrev = tag->listNext = nullptr;
    tag->heap = nullptr;
    tag->UseHeapMem = nullptr;
}

// ---- Stamping -------------------------------------------------------------------------

void StampCommon(HeapState* heap, MemTag* tag)
{
    std::memcpy(tag->MagicID, "KMEM", 4);
    tag->reserved = 0;
    tag->heap = heap;
    tag->id = heap->idCounter++;
    tag->time = std::atomic_ref<uint16_t>(heap->timeStamp).load(std::memory_order_relaxed);
}

KY_HEAP_INLINE void StampName(MemTag* tag, const char* path)
{
    if (path == nullptr) {
        std::memcpy(tag->name, "NoName", 7);
        return;
    }
    size_t length = std::strlen(path);
    if (length > sizeof tag->name - 1) {
        path += length - (sizeof tag->name - 1);
        length = sizeof tag->name - 1;
    }
    // At most 17 bytes, as two fixed-size copies that overlap in the middle
    // rather than one copy of a length known only now.
    char* name = tag->name;
    if (length >= 8) {
        if (length >= 16) std::memcpy(name, path, 16);
        else std::memcpy(name, path, 8);
        std::memcpy(name + length - 8, path + length - 8, 8);
    } else if (length >= 4) {
        std::memcpy(name, path, 4);
        std::memcpy(name + length - 4, path + length - 4, 4);
    } else {
        for (size_t i = 0; i < length; ++i) name[i] = path[i];
    }
    name[length] = 0;
}

// Stamps tag as a new allocation (also a re-stamp of a live block).
KY_HEAP_INLINE void StampUsed(HeapState* heap, MemTag* tag, const char* path, int line)
{
    StampCommon(heap, tag);
    StampName(tag, path);
    const uint32_t lineBits = line < 0 ? 0u : static_cast<uint32_t>(line);
    tag->line = static_cast<uint16_t>(lineBits);
    tag->flags = static_cast<uint8_t>((tag->flags & (kTagHasUpper | kTagHasLower)) | kTagInUse |
                                      ((lineBits >> 16) & kTagLineHighMask));
}

// Stamps tag as used for a block of size bytes at user, with its back-offset
// word, and puts it into the used list.
KY_HEAP_INLINE void StampAllocated(HeapState* heap, MemTag* tag, uintptr_t user, uint32_t size, const char* path,
                                   int line, bool separate)
{
    StampUsed(heap, tag, path, line);
    tag->userSize = size;
    tag->UserAddress = user;
    if (!separate) {
        const uint32_t offset = static_cast<uint32_t>(user - reinterpret_cast<uintptr_t>(tag));
        HeapRawCopy(reinterpret_cast<void*>(user - kHeapBackOffsetSize), &offset, sizeof offset);
    }
    UsedTagListInsert(heap, tag);
}

void MoveToUsed(HeapState* heap, uint32_t size)
{
    heap->TotalFreeSize -= size;
    heap->TotalUseSize += size;
}

// Writes every field of a free tag split off a region, before it is linked:
// name "Free", line 0, no user block, no links.
void FreeTagWrite(HeapState* heap, MemTag* tag, uintptr_t allocAddress, HeapMemInfo* info, uint32_t size, uint8_t flags)
{
    static constexpr char kFreeName[sizeof tag->name] = "Free";
    std::memcpy(tag->MagicID, "KMEM", 4);
    std::memcpy(tag->name, kFreeName, sizeof tag->name);
    tag->flags = flags;
    tag->reserved = tag->FLI = tag->SLI = 0;
    tag->id = heap->idCounter++;
    tag->time = std::atomic_ref<uint16_t>(heap->timeStamp).load(std::memory_order_relaxed);
    tag->line = 0;
    tag->Size = size;
    tag->AllocAddress = allocAddress;
    tag->UserAddress = 0;
    tag->userSize = 0;
    tag->Prev = tag->Next = tag->listPrev = tag->listNext = nullptr;
    tag->heap = heap;
    tag->UseHeapMem = info;
}

// ---- Carving and releasing ------------------------------------------------------

// Turns the free tag into the allocated one at user address u, splitting off
// what is not needed. Returns the user address (separate mode: the used tag).
// separate and tlsf are the heap's mode, given so that the tracked heaps' mode
// (normal, TLSF) gets its own copy without the other modes' branches.
KY_HEAP_INLINE void* MemTagCarveIn(HeapState* heap, MemTag* tag, uintptr_t u, uint32_t size, uint32_t g, uint32_t h,
                                   int32_t fromTop, const char* path, int line, bool separate, bool tlsf)
{
    ++heap->UseTagNum;
    HeapMemInfo* info = tag->UseHeapMem;
    ++info->UseMemTagCount;
    // What of the user bytes was written before; what the carve writes moves
    // the clean mark past it (everything a user may write lies below it).
    heap->lastCarveDirty =
        u >= info->cleanFrom ? 0u : static_cast<uint32_t>(std::min<uintptr_t>(size, info->cleanFrom - u));
    const uintptr_t regionEnd = RegionEndIn(separate, tag);
    if (fromTop) info->cleanFrom = std::max(info->cleanFrom, regionEnd);

    if (fromTop) {
        // The used region is cut from the top; the free tag keeps the bottom.
        const uintptr_t start = separate ? u : RoundDown16(RoundDown(u - kHeapUserOffsetMin, h));
        const uintptr_t lower = start - RegionStartIn(separate, tag);
        const uint32_t minimum = separate ? 16u : kHeapMinFreeRegion;
        MemTag* used = nullptr;
        if (lower >= minimum) used = separate ? SepTagTake(heap) : TagAt(start);
        if (used) {
            if (!separate) {
                HeapRecordOpen(used);
                ClearTag(used);
            }
            const uintptr_t end = RegionEndIn(separate, tag);
            if (separate) used->AllocAddress = start;
            else used->AllocAddress = 0;
            used->UseHeapMem = tag->UseHeapMem;
            used->Size = static_cast<uint32_t>(end - start);
            used->flags = static_cast<uint8_t>(kTagHasLower | (tag->flags & kTagHasUpper));
            TagListInsertAfter(heap, tag, used);
            tag->flags |= kTagHasUpper;
            tag->Size = static_cast<uint32_t>(lower);
            StampAllocated(heap, used, u, size, path, line, separate);
            if (!separate) {
                MemTagGuardFill(tag);
                MemTagGuardFill(used);
            }
            HeapRegionSeal(heap, used, start, end);
            MoveToUsed(heap, used->Size);
            return separate ? static_cast<void*>(used) : reinterpret_cast<void*>(u);
        }
        ListUnlink(FreeList(heap), tag);
        --heap->FreeTagNum;
        StampAllocated(heap, tag, u, size, path, line, separate);
        HeapRegionSeal(heap, tag, reinterpret_cast<uintptr_t>(tag), RegionEndIn(separate, tag));
        MoveToUsed(heap, tag->Size);
        return separate ? static_cast<void*>(tag) : reinterpret_cast<void*>(u);
    }

    // Out of the free structure before its links are reused; a split-off
    // rest takes its place in the free list.
    MemTag* freeBefore = tag->listPrev;
    if (tlsf) TlsfFreeListUnlink(heap, tag);
    else ListUnlink(FreeList(heap), tag);
    const uintptr_t end = RegionEndIn(separate, tag);
    const uintptr_t usedEnd = separate ? u + g : RoundDown16(u + g + 31);
    const uintptr_t remainder = end - usedEnd;
    const uint32_t minimum = separate ? 16u : kHeapMinFreeRegion;
    MemTag* rest = nullptr;
    if (remainder >= minimum) rest = separate ? SepTagTake(heap) : TagAt(usedEnd);
    info->cleanFrom = std::max(info->cleanFrom, rest ? usedEnd + sizeof(MemTag) + kHeapGuardSize : regionEnd);
    StampAllocated(heap, tag, u, size, path, line, separate);
    if (rest) {
        if (!separate) HeapRecordOpen(rest);
        FreeTagWrite(heap, rest, separate ? usedEnd : 0, tag->UseHeapMem, static_cast<uint32_t>(remainder),
                     static_cast<uint8_t>(kTagHasLower | (tag->flags & kTagHasUpper)));
        TagListInsertAfter(heap, tag, rest);
        tag->flags |= kTagHasUpper;
        tag->Size = static_cast<uint32_t>(usedEnd - RegionStartIn(separate, tag));
        if (!separate) {
            // The rest keeps the free region's end guard, and the used tag
            // its first guard: only the new guard areas at the cut are filled.
            HeapRawFill(GuardLow(rest), 0xAA, kHeapGuardSize);
            HeapRawFill(GuardHigh(tag), 0xAA, kHeapGuardSize);
        }
        if (tlsf) TlsfFreeListInsert(heap, rest);
        else ListInsertAfter(FreeList(heap), freeBefore, rest);
    } else {
        --heap->FreeTagNum;
    }
    HeapRegionSeal(heap, tag, reinterpret_cast<uintptr_t>(tag), RegionEndIn(separate, tag));
    MoveToUsed(heap, tag->Size);
    return separate ? static_cast<void*>(tag) : reinterpret_cast<void*>(u);
}

void SubHeapMemoryLocked(HeapState* heap, HeapMemInfo* info);

// Turns a used tag back into a free one, merging free neighbours; keep (an
// in-place reallocation) merges only the region above and keeps the memory.
KY_HEAP_INLINE MemTag* MemTagReleaseIn(HeapState* heap, MemTag* tag, bool keep, bool separate, bool tlsf)
{
    --heap->UseTagNum;
    --tag->UseHeapMem->UseMemTagCount;
    ++heap->FreeTagNum;
    heap->TotalUseSize -= tag->Size;
    heap->TotalFreeSize += tag->Size;
    tag->flags &= static_cast<uint8_t>(~kTagInUse);
    ListUnlink(UsedList(heap), tag);
    // Everything from the block's user bytes to the record of a free region
    // above it becomes poisoned once the merges are done.
    const uintptr_t sealLow = RegionStartIn(separate, tag);
    uintptr_t sealHigh = RegionEndIn(separate, tag);

    bool placed = false;  // list strategy: the tag already sits in the free list
    if (!keep && (tag->flags & kTagHasLower) && !TagInUse(tag->Prev)) {
        MemTag* lower = tag->Prev;
        if (tlsf) TlsfFreeListUnlink(heap, lower);
        lower->Size += tag->Size;
        lower->Next = tag->Next;
        if (tag->Next) tag->Next->Prev = lower;
        else heap->lastTag = lower;
        lower->flags = static_cast<uint8_t>((lower->flags & ~kTagHasUpper) | (tag->flags & kTagHasUpper));
        if (separate) SepTagRelease(heap, tag);
        --heap->FreeTagNum;
        tag = lower;
        placed = !tlsf;
    }
    if ((tag->flags & kTagHasUpper) && !TagInUse(tag->Next)) {
        MemTag* upper = tag->Next;
        sealHigh = reinterpret_cast<uintptr_t>(upper) + sizeof(MemTag);
        if (tlsf) {
            TlsfFreeListUnlink(heap, upper);
        } else if (placed) {
            ListUnlink(FreeList(heap), upper);
        } else {
            ListReplace(FreeList(heap), upper, tag);
            placed = true;
        }
        tag->Size += upper->Size;
        tag->Next = upper->Next;
        if (upper->Next) upper->Next->Prev = tag;
        else heap->lastTag = tag;
        tag->flags = static_cast<uint8_t>((tag->flags & ~kTagHasUpper) | (upper->flags & kTagHasUpper));
        if (separate) SepTagRelease(heap, upper);
        --heap->FreeTagNum;
    }
    if (tlsf) TlsfFreeListInsert(heap, tag);
    else if (!placed) FreeListInsert(heap, tag);
    HeapRegionSeal(heap, tag, sealLow, sealHigh);

    HeapMemInfo* info = tag->UseHeapMem;
    if (!keep && info->UseMemTagCount == 0 && (info->flags & kHeapMemFromPages)) SubHeapMemoryLocked(heap, info);
    return tag;
}

// The heap's mode picks the copy: the tracked heaps' (normal, TLSF) or the
// general one.
MemTag* MemTagRelease(HeapState* heap, MemTag* tag, bool keep)
{
    if (IsNormalTlsf(heap)) return MemTagReleaseIn(heap, tag, keep, false, true);
    return MemTagReleaseIn(heap, tag, keep, heap->UseSeparateInfo != 0, heap->strategy == kHeapStrategyTlsf);
}

void* MemTagCarve(HeapState* heap, MemTag* tag, uintptr_t u, uint32_t size, uint32_t g, uint32_t h, int32_t fromTop,
                  const char* path, int line)
{
    if (IsNormalTlsf(heap)) return MemTagCarveIn(heap, tag, u, size, g, h, 0, path, line, false, true);
    return MemTagCarveIn(heap, tag, u, size, g, h, fromTop, path, line, heap->UseSeparateInfo != 0,
                         heap->strategy == kHeapStrategyTlsf);
}

// ---- Finding a free region -------------------------------------------------------

struct Request {
    uint32_t size;  // requested
    uint32_t g;     // rounded up to h
    uint32_t h;     // alignment
    uint32_t e;     // TLSF: the least size whose class above always fits
};

// Rounds and checks a request; false when it is 0 or would pass 4 GiB.
bool MakeRequest(const HeapState* heap, size_t size, uint32_t alignment, Request* request)
{
    if (size == 0 || size > kMaxSize) return false;
    const uint64_t h = alignment == 0 ? heap->Aligned : (alignment < 16 ? 16u : alignment);
    const uint64_t margin = heap->UseSeparateInfo ? 0u : kHeapMinFreeRegion;
    uint64_t g, e;
    if ((h & (h - 1)) == 0) {
        g = (size + h - 1) & ~(h - 1);
        e = (g + margin + 2 * h - 1) & ~(h - 1);
    } else {
        g = RoundUp(size, h);
        e = RoundDown(g + margin + 2 * h - 1, h);
    }
    if (e > kMaxSize) return false;
    *request = Request{static_cast<uint32_t>(size), static_cast<uint32_t>(g), static_cast<uint32_t>(h),
                       static_cast<uint32_t>(e)};
    return true;
}

// The lowest user address that a free tag offers.
uintptr_t BottomUserAddress(const HeapState* heap, const MemTag* tag, uint32_t h)
{
    const uintptr_t base =
        heap->UseSeparateInfo ? tag->AllocAddress : reinterpret_cast<uintptr_t>(tag) + kHeapUserOffsetMin;
    return static_cast<uintptr_t>(RoundUp(base, h));
}

// Bytes from u to the end of the tag's region usable for data (0 when none).
uint64_t RoomAt(const HeapState* heap, const MemTag* tag, uintptr_t u)
{
    const uintptr_t end = RegionEnd(heap, tag) - (heap->UseSeparateInfo ? 0 : kHeapGuardSize);
    return u < end ? end - u : 0;
}

MemTag* ListSearchBottom(HeapState* heap, const Request& r, uintptr_t* u)
{
    for (MemTag* tag = heap->firstFree; tag; tag = tag->listNext) {
        const uintptr_t at = BottomUserAddress(heap, tag, r.h);
        if (RoundDown(RoomAt(heap, tag, at), r.h) >= r.g) {
            *u = at;
            return tag;
        }
    }
    return nullptr;
}

MemTag* ListSearchTop(HeapState* heap, const Request& r, uintptr_t* u)
{
    for (MemTag* tag = heap->lastFree; tag; tag = tag->listPrev) {
        if (heap->UseSeparateInfo) {
            if (tag->Size < r.g) continue;
            const uintptr_t at = static_cast<uintptr_t>(RoundDown(tag->AllocAddress + tag->Size - r.g, r.h));
            if (at < tag->AllocAddress) continue;
            *u = at;
            return tag;
        }
        if (static_cast<uint64_t>(tag->Size) < static_cast<uint64_t>(r.g) + kHeapTopCarveOverhead) continue;
        const uintptr_t base = reinterpret_cast<uintptr_t>(tag);
        const uintptr_t at = static_cast<uintptr_t>(RoundDown(base - kHeapGuardSize + tag->Size - r.g, r.h));
        if (at < base + kHeapUserOffsetMin) continue;
        *u = at;
        return tag;
    }
    return nullptr;
}

KY_HEAP_INLINE MemTag* TlsfSearch(HeapState* heap, const Request& r)
{
    int fli, sli;
    TlsfClassOf(r.e, &fli, &sli);
    if (++sli == 32) sli = 0, ++fli;
    if (fli >= 32) return nullptr;
    if (MemTag* tag = heap->classLists[fli][sli]) return tag;
    const uint32_t sameLevel = heap->sliBitmaps[fli] & (~0u << sli);
    if (sameLevel) return heap->classLists[fli][LowestBitIndex(sameLevel)];
    const uint32_t higher = fli + 1 < 32 ? heap->fliBitmap & (~0u << (fli + 1)) : 0u;
    if (!higher) return nullptr;
    const int f = LowestBitIndex(higher);
    return heap->classLists[f][LowestBitIndex(heap->sliBitmaps[f])];
}

// Allocates from the free regions; null when none fits.
KY_HEAP_INLINE void* AllocFromFreeIn(HeapState* heap, const Request& r, int32_t fromTop, const char* path, int line,
                                     bool separate, bool tlsf)
{
    if (separate && heap->spareTags == nullptr) return nullptr;
    uintptr_t u = 0;
    MemTag* tag = nullptr;
    if (tlsf) {
        fromTop = 0;
        tag = TlsfSearch(heap, r);
        if (!tag) return nullptr;
        if (!separate) {
            // The carve reads the tag's neighbours in its class list and in
            // address order, and writes the split-off rest above the block.
            __builtin_prefetch(tag->listNext, 1);
            __builtin_prefetch(tag->Prev);
            __builtin_prefetch(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(tag) + kHeapUserOffset + r.g + 16),
                               1);
        }
        u = static_cast<uintptr_t>(
            RoundUp(separate ? tag->AllocAddress : reinterpret_cast<uintptr_t>(tag) + kHeapUserOffsetMin, r.h));
        const uintptr_t end = RegionEndIn(separate, tag) - (separate ? 0 : kHeapGuardSize);
        if (u >= end || end - u < r.g) {
            if (separate) HeapFatal(nullptr, u"TLSF カテゴリ構造エラー 1  MemTag->Size %d", tag->Size);
            HeapFatal(nullptr, u"TLSF カテゴリ構造エラー 2  MemTag->Size %d", tag->Size);
        }
    } else if (heap->strategy == kHeapStrategyList) {
        tag = fromTop ? ListSearchTop(heap, r, &u) : ListSearchBottom(heap, r, &u);
        if (!tag) return nullptr;
    } else {
        return nullptr;
    }
    return MemTagCarveIn(heap, tag, u, r.size, r.g, r.h, fromTop, path, line, separate, tlsf);
}

void* AllocFromFree(HeapState* heap, const Request& r, int32_t fromTop, const char* path, int line)
{
    if (IsNormalTlsf(heap)) return AllocFromFreeIn(heap, r, 0, path, line, false, true);
    return AllocFromFreeIn(heap, r, fromTop, path, line, heap->UseSeparateInfo != 0,
                           heap->strategy == kHeapStrategyTlsf);
}

int AddHeapMemoryLocked(HeapState* heap, void* address, size_t size);

// Grows the heap by enough for the request and allocates g bytes from the new
// memory (so the block records g as its user size).
void* AllocGrown(HeapState* heap, const Request& r, int32_t fromTop, const char* path, int line)
{
    if (!heap->autoGrow) return nullptr;
    // Besides the request, the memory holds its descriptor and the margin
    // that lets the TLSF search find the new region in a class above.
    const uint64_t overhead = (heap->UseSeparateInfo ? 0u : HeapRoundUp16(sizeof(HeapMemInfo)) + kHeapGuardSize) +
                              (static_cast<uint64_t>(r.e) - r.g) + (r.e >> 5) + 16;
    const uint64_t want = static_cast<uint64_t>(heap->minGrowSize) + r.g + overhead;
    if (want > kMaxGrowRequest) return nullptr;
    if (AddHeapMemoryLocked(heap, nullptr, static_cast<size_t>(want)) != 0) return nullptr;
    Request grown = r;
    grown.size = r.g;
    void* block = AllocFromFree(heap, grown, fromTop, path, line);
    // The block records the rounded size as its own, but only the requested
    // bytes are the caller's: a sanitized build reports a write past them.
    if (block && !heap->UseSeparateInfo) {
        const auto user = reinterpret_cast<uintptr_t>(block);
        HeapPoison(user + r.size, user + r.g);
    }
    return block;
}

// ---- Memories -------------------------------------------------------------------------

int AddHeapMemoryLocked(HeapState* heap, void* address, size_t size)
{
    const bool separate = heap->UseSeparateInfo != 0;
    HeapPageRecord page{};
    bool fromPages = false;
    if (address != nullptr) {
        if (size == 0 || size > kMaxSize) return -1;
    } else {
        if (!heap->autoGrow || size > kMaxGrowRequest) return -1;
        const uint64_t n = RoundDown((size > heap->minGrowSize ? size : heap->minGrowSize) + 31, 16);
        if (!separate && n < kHeapMemMinSize) {
            LogFormatAddWide(u"ヒープの自動確保サイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です",
                             static_cast<int>(n), static_cast<int>(kHeapMemMinSize));
            return -1;
        }
        if (n > kMaxGrowRequest || heap->pageAlloc(heap->callbackParameter, &page, static_cast<uint32_t>(n)) < 0) {
            LogFormatAddWide(u"ヒープ用メモリの確保に失敗しました");
            return -1;
        }
        address = heap->pageAddress(heap->callbackParameter, &page);
        size = heap->pageSize(heap->callbackParameter, &page);
        fromPages = true;
    }

    const uintptr_t given = reinterpret_cast<uintptr_t>(address);
    const uintptr_t alignedStart = RoundUp16(given);
    const uintptr_t alignedEnd = RoundDown16(given + size);
    const uintptr_t alignedSize = alignedEnd > alignedStart ? alignedEnd - alignedStart : 0;
    const uintptr_t usableStart = separate ? alignedStart : RoundUp16(alignedStart + sizeof(HeapMemInfo));
    const uintptr_t usableSize = given + size > usableStart ? RoundDown16(given + size - usableStart) : 0;
    auto giveBack = [&](int result) {
        if (fromPages) heap->pageFree(heap->callbackParameter, &page);
        return result;
    };
    if (!separate && alignedSize < kHeapMemMinSize) {
        LogFormatAddWide(u"ヒープのサイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です",
                         static_cast<int>(alignedSize), static_cast<int>(kHeapMemMinSize));
        return giveBack(-1);
    }
    // A separate-mode memory needs room for at least one region.
    if (separate && (usableSize < 16 || heap->spareMems == nullptr || heap->spareTags == nullptr)) return giveBack(-1);

    HeapMemInfo* info = separate ? SepHeapMemTake(heap) : reinterpret_cast<HeapMemInfo*>(alignedStart);
    std::memset(info, 0, sizeof *info);
    info->page = page;
    info->flags = fromPages ? kHeapMemFromPages : 0u;
    info->cleanFrom = fromPages && !separate ? usableStart + sizeof(MemTag) + kHeapGuardSize : usableStart + usableSize;
    info->givenAddress = given;
    info->givenSize = static_cast<uint32_t>(size);
    info->alignedStart = alignedStart;
    info->alignedSize = static_cast<uint32_t>(alignedSize);
    info->usableStart = usableStart;
    info->usableSize = static_cast<uint32_t>(usableSize);
    info->prev = nullptr;
    info->next = heap->memories;
    if (heap->memories) heap->memories->prev = info;
    heap->memories = info;

    MemTag* tag = separate ? SepTagTake(heap) : TagAt(usableStart);
    FreeTagWrite(heap, tag, separate ? usableStart : 0, info, static_cast<uint32_t>(usableSize), 0);
    info->firstTag = tag;
    if (!separate) MemTagGuardFill(tag);
    HeapRegionSeal(heap, tag, usableStart, usableStart + usableSize);
    TagListPushHead(heap, tag);
    ++heap->FreeTagNum;
    heap->TotalFreeSize += tag->Size;
    if (heap->strategy == kHeapStrategyTlsf) TlsfFreeListInsert(heap, tag);
    else ListInsertAfter(FreeList(heap), nullptr, tag);
    return 0;
}

HeapMemInfo* FindMemory(HeapState* heap, uintptr_t givenAddress)
{
    for (HeapMemInfo* info = heap->memories; info; info = info->next) {
        if (heap->UseSeparateInfo ? info->givenAddress == givenAddress
                                  : reinterpret_cast<uintptr_t>(info) == RoundUp16(givenAddress))
            return info;
    }
    return nullptr;
}

void SubHeapMemoryLocked(HeapState* heap, HeapMemInfo* info)
{
    if (info->UseMemTagCount > 0)
        HeapFatal(nullptr,
                  u"SubHeapMemory Error : 使用しているメモリタグがある状態でヒープメモリを外そうとしました  "
                  u"HeapMemInfo->UseMemTagCount:%d",
                  info->UseMemTagCount);
    MemTag* tag = info->firstTag;
    if (TagInUse(tag))
        HeapFatal(tag, u"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用メモリタグでした");
    if (tag->UseHeapMem != info)
        HeapFatal(
            tag,
            u"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用しているヒープメモリ情報と一致しません "
            u"MemTag->UseHeapMem:0x%016llx  HeapMemInfo:0x%016llx",
            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(tag->UseHeapMem)),
            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(info)));
    if (tag->flags & kTagHasUpper)
        HeapFatal(tag, u"SubHeapMemory Error : ヒープメモリを使用している使用メモリタグが二つ以上あります");

    heap->TotalFreeSize -= tag->Size;
    --heap->FreeTagNum;
    TagListUnlink(heap, tag);
    FreeStructUnlink(heap, tag);
    if (info->prev) info->prev->next = info->next;
    else heap->memories = info->next;
    if (info->next) info->next->prev = info->prev;
    const bool fromPages = (info->flags & kHeapMemFromPages) != 0;
    HeapPageRecord page = info->page;
    const uintptr_t given = info->givenAddress, givenEnd = info->givenAddress + info->givenSize;
    if (heap->UseSeparateInfo) {
        SepTagRelease(heap, tag);
        SepHeapMemRelease(heap, info);
    }
    // The memory leaves the heap as plain memory again.
    HeapUnpoison(given, givenEnd);
    if (fromPages) heap->pageFree(heap->callbackParameter, &page);
}

}  // namespace

// ---- Public operations ---------------------------------------------------------------

int InitHeap(HeapState* heap, int32_t strategy, uint32_t alignment, int32_t autoGrow, uint32_t minGrowSize,
             intptr_t callbackParameter, HeapPageAllocFunction pageAlloc, HeapPageAddressFunction pageAddress,
             HeapPageSizeFunction pageSize, HeapPageFreeFunction pageFree, void* firstMemory, uint32_t firstMemorySize,
             int32_t useSeparateInfo, int32_t tagCount, MemTag* tagArray, int32_t memCount, HeapMemInfo* memArray)
{
    std::memset(static_cast<void*>(heap), 0, sizeof *heap);
    LockInit(&heap->lock);
    heap->guard = &heap->lock;
    HeapLock(heap);
    heap->strategy = strategy;
    heap->autoGrow = autoGrow;
    heap->minGrowSize = minGrowSize;
    heap->callbackParameter = callbackParameter;
    heap->pageAlloc = pageAlloc;
    heap->pageAddress = pageAddress;
    heap->pageSize = pageSize;
    heap->pageFree = pageFree;
    heap->Aligned = alignment == 0 ? 16u : HeapRoundUp16(alignment);
    heap->UseSeparateInfo = useSeparateInfo;
    heap->ready = 1;
    // Growth without all four callbacks is impossible.
    if (!pageAlloc || !pageAddress || !pageSize || !pageFree) heap->autoGrow = 0;

    if (useSeparateInfo) {
        if (tagCount < 1 || memCount < 1 || tagArray == nullptr || memArray == nullptr) {
            HeapUnlock(heap);
            return -1;
        }
        heap->tagArray = tagArray;
        heap->SepTagArrayLength = tagCount;
        heap->memArray = memArray;
        heap->SepHeapMemArrayLength = memCount;
        std::memset(tagArray, 0, sizeof(MemTag) * static_cast<size_t>(tagCount));
        std::memset(memArray, 0, sizeof(HeapMemInfo) * static_cast<size_t>(memCount));
        for (int32_t i = tagCount - 1; i >= 0; --i) {
            tagArray[i].listNext = heap->spareTags;
            heap->spareTags = &tagArray[i];
        }
        for (int32_t i = memCount - 1; i >= 0; --i) {
            memArray[i].next = heap->spareMems;
            heap->spareMems = &memArray[i];
        }
    }
    if (firstMemory != nullptr && firstMemorySize != 0 &&
        AddHeapMemoryLocked(heap, firstMemory, firstMemorySize) != 0) {
        HeapUnlock(heap);
        return -1;
    }
    HeapUnlock(heap);
    return 0;
}

int AddHeapMemory(HeapState* heap, void* address, size_t size)
{
    if (!heap->ready) return -1;
    HeapLock(heap);
    const int result = AddHeapMemoryLocked(heap, address, size);
    HeapUnlock(heap);
    return result;
}

void* AllocHeapMemory(HeapState* heap, size_t size, uint32_t alignment, int32_t fromTop, const char* path, int line)
{
    Request request;
    if (!heap->ready || !MakeRequest(heap, size, alignment, &request)) return nullptr;
    HeapLock(heap);
    void* block = AllocFromFree(heap, request, fromTop, path, line);
    if (!block) block = AllocGrown(heap, request, fromTop, path, line);
    HeapUnlock(heap);
    return block;
}

void* AllocHeapMemoryHeld(HeapState* heap, size_t size, uint32_t alignment, const char* path, int line)
{
    Request request;
    if (!heap->ready || !MakeRequest(heap, size, alignment, &request)) return nullptr;
    // The tracked heaps' mode has its copy of the search and carve here.
    void* block = IsNormalTlsf(heap) ? AllocFromFreeIn(heap, request, 0, path, line, false, true)
                                     : AllocFromFree(heap, request, 0, path, line);
    return block ? block : AllocGrown(heap, request, 0, path, line);
}

void* AllocHeapMemoryGrown(HeapState* heap, size_t size, uint32_t alignment, int32_t fromTop, const char* path,
                           int line)
{
    Request request;
    if (!heap->ready || !MakeRequest(heap, size, alignment, &request)) return nullptr;
    HeapLock(heap);
    void* block = AllocGrown(heap, request, fromTop, path, line);
    HeapUnlock(heap);
    return block;
}

void FreeTagHeld(MemTag* tag)
{
    // The release reads the neighbours in address order and in the used
    // list, and the end guard: their loads start now, side by side.
    __builtin_prefetch(tag->Prev);
    __builtin_prefetch(tag->Next);
    __builtin_prefetch(tag->listPrev);
    __builtin_prefetch(tag->listNext);
    __builtin_prefetch(GuardHigh(tag));
    HeapState* heap = tag->heap;
    if (!heap->UseSeparateInfo && !MemTagGuardCheck(tag))
        HeapFatal(tag,
                  u"FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが"
                  u"考えられます");
    if (!TagInUse(tag)) HeapFatal(tag, u"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました");
    // The tracked heaps' mode has its copy of the release here.
    if (IsNormalTlsf(heap)) MemTagReleaseIn(heap, tag, false, false, true);
    else MemTagRelease(heap, tag, false);
}

int FreeMemory(void* block, int32_t tagGiven)
{
    if (block == nullptr) return 0;
    MemTag* tag = HeapTagOfBlock(block, tagGiven);
    if (!tag || !TagMagicValid(tag))
        HeapFatal(nullptr,
                  u"FreeMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、"
                  u"メモリが破壊されています");
    if (!tagGiven) HeapRecordOpen(tag);
    HeapState* heap = tag->heap;
    HeapLock(heap);
    FreeTagHeld(tag);
    HeapUnlock(heap);
    return 0;
}

uint32_t GetAllocSize(const void* block, int32_t tagGiven) { return UsedTagOf(block, tagGiven)->userSize; }

void* ReallocMemory(void* block, int32_t tagGiven, size_t newSize, uint32_t alignment, const char* path, int line)
{
    if (block == nullptr) return nullptr;
    MemTag* tag = HeapTagOfBlock(block, tagGiven);
    if (!tag || !TagMagicValid(tag))
        HeapFatal(nullptr,
                  u"ReallocMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、"
                  u"メモリが破壊されています");
    if (!tagGiven) HeapRecordOpen(tag);
    HeapState* heap = tag->heap;
    Request request;
    const uint32_t c = alignment == 0 ? heap->Aligned : (alignment < 16 ? 16u : alignment);
    if (!MakeRequest(heap, newSize, c, &request)) return nullptr;
    HeapLock(heap);
    // A free tag is refused before the same-size shortcut, which would
    // otherwise mark a region of the free structure as in use.
    if (!TagInUse(tag)) HeapFatal(tag, u"ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました");
    if (request.size == tag->userSize) {
        StampUsed(heap, tag, path, line);
        HeapUnlock(heap);
        return block;
    }
    const bool separate = heap->UseSeparateInfo != 0;
    if (!separate && !MemTagGuardCheck(tag))
        HeapFatal(tag,
                  u"ReallocMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが"
                  u"考えられます");

    const uintptr_t user = tag->UserAddress;
    const uint64_t room = RoomAt(heap, tag, user);
    const bool upperFree = (tag->flags & kTagHasUpper) && !TagInUse(tag->Next);
    if (RoundDown(room, c) >= request.g || (upperFree && RoundDown(room + tag->Next->Size, c) >= request.g)) {
        MemTag* freed = MemTagRelease(heap, tag, true);
        void* result = MemTagCarve(heap, freed, user, request.size, request.g, c, 0, path, line);
        HeapUnlock(heap);
        return result;
    }
    void* moved = AllocFromFree(heap, request, 0, path, line);
    if (!moved) moved = AllocGrown(heap, request, 0, path, line);
    if (!moved) {
        HeapUnlock(heap);
        return nullptr;
    }
    const uintptr_t target = separate ? static_cast<MemTag*>(moved)->UserAddress : reinterpret_cast<uintptr_t>(moved);
    // The caller's bytes: what the block held, as far as the new one takes.
    const uint64_t kept = tag->userSize < request.size ? tag->userSize : request.size;
    std::memcpy(reinterpret_cast<void*>(target), reinterpret_cast<const void*>(user),
                HeapCallerBytes(user, static_cast<size_t>(kept < room ? kept : room)));
    FreeMemory(block, tagGiven);
    HeapUnlock(heap);
    return moved;
}

int SubHeapMemory(HeapState* heap, void* givenAddress)
{
    HeapLock(heap);
    HeapMemInfo* info = FindMemory(heap, reinterpret_cast<uintptr_t>(givenAddress));
    if (!info)
        HeapFatal(
            nullptr,
            u"SubHeapMemory Error : 指定されたメモリアドレスを持つヒープメモリが見つかりません  HeapAddress:0x%016llx",
            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(givenAddress)));
    SubHeapMemoryLocked(heap, info);
    HeapUnlock(heap);
    return 0;
}

int TerminateHeap(HeapState* heap)
{
    if (!heap->ready) return 0;
    HeapLock(heap);
    for (HeapMemInfo* info = heap->memories; info;) {
        HeapMemInfo* next = info->next;
        const bool fromPages = (info->flags & kHeapMemFromPages) != 0;
        HeapPageRecord page = info->page;
        HeapUnpoison(info->givenAddress, info->givenAddress + info->givenSize);
        if (fromPages) heap->pageFree(heap->callbackParameter, &page);
        info = next;
    }
    HeapUnlock(heap);
    LockDelete(&heap->lock);
    std::memset(static_cast<void*>(heap), 0, sizeof *heap);
    return 0;
}

int HeapContainsAddress(HeapState* heap, const void* block)
{
    if (!heap->ready) return 0;
    HeapLock(heap);
    const int found = HeapContainsAddressHeld(heap, block);
    HeapUnlock(heap);
    return found;
}

int SetHeapTimeStamp(HeapState* heap, uint32_t value)
{
    std::atomic_ref<uint16_t>(heap->timeStamp).store(static_cast<uint16_t>(value), std::memory_order_relaxed);
    return 0;
}

void HeapShareLock(HeapState* heap, LockRecord* lock) { heap->guard = lock; }

}  // namespace KyLib
