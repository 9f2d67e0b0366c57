// The heap's consistency check and its dump lines.
#include <cstdarg>

#include "log/KyLog.h"
#include "memory/KyHeap.h"
#include "memory/KyHeapInternal.h"

namespace KyLib {

namespace {

using ull = unsigned long long;
using ll = long long;

// Widens a pointer to the unsigned long long that the %llx and 0x%016llx messages expect.
ull Address(const void* pointer) { return static_cast<ull>(reinterpret_cast<uintptr_t>(pointer)); }

bool InUsableRange(const HeapMemInfo* info, uintptr_t start, uint64_t size)
{
    // Checks that [start, start + size) lies inside the memory's usable span. For example, with
    // usableStart 0x1000, usableSize 0x100, start 0x10F0 and size 0x10, the end is 0x1100, which
    // equals the limit and passes. With size 0 only start is tested, and a start equal to the
    // span's end still passes.
    return start >= info->usableStart && start + size <= info->usableStart + info->usableSize;
}

// Walks a list through next, stopping after limit steps so that a list bent
// into a loop still ends (its count then disagrees with the heap's).
template <typename Next, typename Visit>
uint64_t Walk(MemTag* first, uint64_t limit, Next next, Visit visit)
{
    uint64_t count = 0;
    // The condition is tested before each visit, so at most limit + 1 tags are visited. Every
    // caller's limit is its expected count plus 16, so a looped list returns expected + 17 and
    // fails the count check that follows.
    for (MemTag* tag = first; tag && count <= limit; tag = next(tag)) {
        ++count;
        visit(tag);
    }
    return count;
}

// A walked list's count and size against the heap's counters.
void CheckTotals(uint64_t count, int32_t expectedCount, const char16_t* countMessage, uint64_t size,
                 uint64_t expectedSize, const char16_t* sizeMessage)
{
    // The expected count is cast to unsigned, so a negative counter can never match a walked
    // count.
    if (count != static_cast<uint64_t>(expectedCount))
        HeapFatal(nullptr, countMessage, static_cast<int>(count), expectedCount);
    if (size != expectedSize) HeapFatal(nullptr, sizeMessage, static_cast<ll>(size), static_cast<ll>(expectedSize));
}

}  // namespace

void DumpMemTag(const MemTag* given)
{
    // Read without checks: a dump may show a freed or damaged block, whose
    // bytes the sanitizer knows as poisoned.
    MemTag record;
    HeapRawCopy(&record, given, sizeof record);
    const MemTag* tag = &record;
    char line[512];
    // The line number is the tag's line field, or-ed with the flag bits under kTagLineHighMask
    // shifted up by 16.
    const uint32_t lineNumber = tag->line | static_cast<uint32_t>(tag->flags & kTagLineHighMask) << 16;
    char name[sizeof tag->name];
    // The last byte is forced to zero so that %s stops inside the buffer even when the stored name
    // fills it.
    std::memcpy(name, tag->name, sizeof name);
    name[sizeof name - 1] = 0;
    const float scale = 1.0f / 1024.0f;
    // Each size is printed both in bytes and in kilobytes scaled by 1/1024; for example, Size 3072
    // prints 3.000kb. Sizes go through float first, so values above 2^24 lose their low digits.
    LogTextFormatNarrow(line, sizeof line,
                        "\tsize:%10u(%10.3fkb)  user size:%10u(%10.3fkb)  time:%05d  file:%-26s  line:%-6d  ID:%-5d  "
                        "addr:%08llx",
                        tag->Size, static_cast<double>(static_cast<float>(tag->Size) * scale), tag->userSize,
                        static_cast<double>(static_cast<float>(tag->userSize) * scale), static_cast<int>(tag->time),
                        name, static_cast<int>(lineNumber), static_cast<int>(tag->id),
                        static_cast<ull>(tag->UserAddress));
    size_t length = std::strlen(line);
    static const char kDigits[] = "0123456789abcdef";
    const char kData[] = "  data:[";
    // The copy includes the terminator, but length advances only by the eight visible characters,
    // so the hex bytes overwrite it.
    std::memcpy(line + length, kData, sizeof kData);
    length += sizeof kData - 1;
    // At most the first 16 user bytes are shown. A block with userSize 0 shows none.
    const uint32_t shown = tag->userSize < 16 ? tag->userSize : 16u;
    const auto* bytes = reinterpret_cast<const uint8_t*>(tag->UserAddress);
    uint8_t shownBytes[16];
    // The user bytes may be poisoned in a freed or damaged block, so they are read raw. With
    // nothing to show, no read is made at all.
    if (shown) HeapRawCopy(shownBytes, bytes, shown);
    // Each byte becomes two lowercase hex digits and a space. Bytes 0x0A, 0xFF and 0x00 give "0a
    // ff 00 ", which the next step closes as "[0a ff 00]".
    for (uint32_t i = 0; i < shown; ++i) {
        line[length++] = kDigits[shownBytes[i] >> 4];
        line[length++] = kDigits[shownBytes[i] & 15];
        line[length++] = ' ';
    }
    // "]\n" replaces the last character: the space after the last byte, or "[".
    line[length - 1] = ']';
    line[length] = '\n';
    line[length + 1] = 0;
    LogTextAddShiftJis(line);
}

int DumpHeapTag(const void* block, int32_t tagGiven)
{
    // A block whose tag cannot be found dumps nothing. The result is 0 either way.
    const MemTag* tag = HeapTagOfBlock(block, tagGiven);
    if (tag) DumpMemTag(tag);
    return 0;
}

int DumpHeapAllocs(HeapState* heap)
{
    // A heap that is not ready is skipped without taking its lock.
    if (!heap->ready) return 0;
    HeapLock(heap);
    // The walk runs in used-list order, one dump line per tag. A looped list stops after UseTagNum
    // + 17 lines.
    Walk(
        heap->firstUsed, static_cast<uint64_t>(heap->UseTagNum) + 16, [](MemTag* t) { return t->listNext; },
        [](MemTag* t) { DumpMemTag(t); });
    HeapUnlock(heap);
    return 0;
}

// Every failed check goes through HeapFatal, which never returns and keeps the lock held. A return
// therefore means every check passed, and the result is always 0. The checks run as separate
// walks, so a fault is reported by the first check kind that meets it, in the order below.
int HeapErrorCheck(HeapState* heap)
{
    if (!heap->ready) return 0;
    HeapLock(heap);
    // In the separate mode a region starts at the tag's AllocAddress. Otherwise the tag record
    // sits at the region's own start, followed by its guard areas.
    const bool separate = heap->UseSeparateInfo != 0;
    const auto tagNext = [](MemTag* t) { return t->Next; };
    const auto listNext = [](MemTag* t) { return t->listNext; };
    // Used and free tags all lie on the Next chain, so its limit is both counts together plus 16.
    const uint64_t tagLimit = static_cast<uint64_t>(heap->UseTagNum) + static_cast<uint64_t>(heap->FreeTagNum) + 16;

    // Magic, range and guard areas, per tag.
    Walk(heap->firstTag, tagLimit, tagNext, [&](MemTag* t) {
        if (!TagMagicValid(t))
            HeapFatal(nullptr,
                      u"HeapErrorCheck Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、"
                      u"メモリが破壊されています");
        // Range is checked only after the magic has passed for this tag.
        if (separate && !InUsableRange(t->UseHeapMem, t->AllocAddress, t->Size))
            HeapFatal(t,
                      u"HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  "
                      u"Heap->UseSeparateInfo = TRUE");
        if (!separate) {
            if (!InUsableRange(t->UseHeapMem, reinterpret_cast<uintptr_t>(t), t->Size))
                HeapFatal(t,
                          u"HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  "
                          u"Heap->UseSeparateInfo = FALSE");
            // Guards exist only in the normal mode. They are the kHeapGuardSize bytes right after
            // the record and the last kHeapGuardSize bytes of the region, and both must hold 0xAA.
            if (!MemTagGuardCheck(t))
                HeapFatal(t,
                          u"HeapErrorCheck Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生"
                          u"したことが考えられます");
        }
    });

    // Alignment of the regions.
    Walk(heap->firstTag, tagLimit, tagNext, [&](MemTag* t) {
        // Regions start on 16-byte boundaries, so the low four bits must be zero; for example,
        // 0x1008 fails.
        if (separate && (t->AllocAddress & 15) != 0)
            HeapFatal(t, u"HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = TRUE");
        if (!separate && (reinterpret_cast<uintptr_t>(t) & 15) != 0)
            HeapFatal(t, u"HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = FALSE");
    });

    // Sizes.
    uint64_t total = 0;
    Walk(heap->firstTag, tagLimit, tagNext, [&](MemTag* t) { total += t->Size; });
    // The regions' sizes must add up to the used and free totals. For example, tags of 64, 128 and
    // 832 bytes give 1024, which must equal a TotalUseSize of 192 plus a TotalFreeSize of 832.
    if (total != heap->TotalUseSize + heap->TotalFreeSize)
        HeapFatal(nullptr,
                  u"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   ( Heap->TotalUseSize + "
                  u"Heap->TotalFreeSize ):%lld",
                  static_cast<ll>(total), static_cast<ll>(heap->TotalUseSize + heap->TotalFreeSize));
    uint64_t total2 = 0;
    // The same sum must also equal the usable bytes of all heap memories together.
    for (HeapMemInfo* info = heap->memories; info; info = info->next) total2 += info->usableSize;
    if (total != total2)
        HeapFatal(nullptr, u"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   TotalSize2:%lld",
                  static_cast<ll>(total), static_cast<ll>(total2));

    // Links between neighbours.
    Walk(heap->firstTag, tagLimit, tagNext, [&](MemTag* t) {
        if (separate) {
            // A tag with no Prev gives a prevEnd of 0. For example, a Prev at 0x2000 of size 0x40
            // must end at 0x2040, this tag's AllocAddress.
            const uintptr_t prevEnd = t->Prev ? t->Prev->AllocAddress + t->Prev->Size : 0;
            const uintptr_t nextStart = t->Next ? t->Next->AllocAddress : 0;
            if ((t->flags & kTagHasLower) && prevEnd != t->AllocAddress)
                HeapFatal(t,
                          u"HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev->AllocAddress + "
                          u"MemTag->Prev->Size ):0x%016llx  MemTag->AllocAddress:0x%016llx",
                          static_cast<ull>(prevEnd), static_cast<ull>(t->AllocAddress));
            if ((t->flags & kTagHasUpper) && nextStart != t->AllocAddress + t->Size)
                HeapFatal(
                    nullptr,
                    u"HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next->AllocAddress:0x%016llx  "
                    u"( MemTag->AllocAddress + MemTag->Size ):0x%016llx",
                    static_cast<ull>(nextStart), static_cast<ull>(t->AllocAddress + t->Size));
            // The separate mode ends here. The normal-mode checks below use the tag addresses
            // themselves as region starts.
            return;
        }
        const uintptr_t self = reinterpret_cast<uintptr_t>(t);
        // For example, a Prev tag at 0x3000 of size 0x80 requires this tag at 0x3080, and this tag
        // plus its Size must be its Next.
        const uintptr_t prevEnd = t->Prev ? reinterpret_cast<uintptr_t>(t->Prev) + t->Prev->Size : 0;
        if ((t->flags & kTagHasLower) && prevEnd != self)
            HeapFatal(t,
                      u"HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev + MemTag->Prev->Size )"
                      u":0x%016llx  MemTag:0x%016llx",
                      static_cast<ull>(prevEnd), Address(t));
        if ((t->flags & kTagHasUpper) && self + t->Size != reinterpret_cast<uintptr_t>(t->Next))
            HeapFatal(t,
                      u"HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next:0x%016llx  ( MemTag + "
                      u"MemTag->Size ):0x%016llx",
                      Address(t->Next), static_cast<ull>(self + t->Size));
    });

    // Free neighbours are always merged.
    Walk(heap->firstTag, tagLimit, tagNext, [&](MemTag* t) {
        // Only free tags are tested. A free tag's lower and upper neighbours, where present, must
        // both be in use.
        if (TagInUse(t)) return;
        if ((t->flags & kTagHasLower) && !TagInUse(t->Prev))
            HeapFatal(t, u"HeapErrorCheck Error : 空きメモリタグが下位メモリアドレス方向に連続しています");
        if ((t->flags & kTagHasUpper) && !TagInUse(t->Next))
            HeapFatal(t, u"HeapErrorCheck Error : 空きメモリタグが上位メモリアドレス方向に連続しています");
    });

    // Spare records of the separate mode.
    if (separate) {
        int32_t spareTags = 0;
        // Counting stops at SepTagArrayLength + 1, so a looped spare list ends and then fails the
        // comparison.
        for (MemTag* t = heap->spareTags; t && spareTags <= heap->SepTagArrayLength; t = t->listNext) ++spareTags;
        if (spareTags != heap->SepTagArrayLength - heap->SepTagArrayUseNum)
            HeapFatal(nullptr,
                      u"HeapErrorCheck Error : タグ配列分離タイプの未使用タグの数が一致しません  TagNum:%d  ( "
                      u"Heap->SepTagArrayLength - Heap->SepTagArrayUseNum ):%d",
                      spareTags, heap->SepTagArrayLength - heap->SepTagArrayUseNum);
        int32_t spareMems = 0;
        for (HeapMemInfo* m = heap->spareMems; m && spareMems <= heap->SepHeapMemArrayLength; m = m->next) ++spareMems;
        if (spareMems != heap->SepHeapMemArrayLength - heap->SepHeapMemArrayUseNum)
            HeapFatal(
                nullptr,
                u"HeapErrorCheck Error : ヒープメモリ情報分離タイプの未使用情報の数が一致しません  HeapMemNum:%d  ( "
                u"Heap->SepHeapMemArrayLength - Heap->SepHeapMemArrayUseNum ):%d",
                spareMems, heap->SepHeapMemArrayLength - heap->SepHeapMemArrayUseNum);
    }

    // The used list.
    uint64_t useSize = 0;
    // Region sizes, not user sizes, are summed here, to match TotalUseSize.
    const uint64_t useNum =
        Walk(heap->firstUsed, static_cast<uint64_t>(heap->UseTagNum) + 16, listNext, [&](MemTag* t) {
            if (!TagInUse(t))
                HeapFatal(t, u"HeapErrorCheck Error : 使用メモリタグのリストの中に空きメモリタグがありました");
            useSize += t->Size;
        });
    CheckTotals(useNum, heap->UseTagNum,
                u"HeapErrorCheck Error : 使用メモリタグの数が一致しません  UseNum:%d  Heap->UseTagNum:%d", useSize,
                heap->TotalUseSize,
                u"HeapErrorCheck Error : 使用メモリのサイズが一致しません  TotalUseSize:%lld  Heap->TotalUseSize:%lld");

    // The free structure.
    uint64_t freeNum = 0, freeSize = 0;
    // In TLSF every one of the 32×32 lists gets this whole limit, so a single looped list adds
    // FreeTagNum + 17 and fails the total.
    const uint64_t freeLimit = static_cast<uint64_t>(heap->FreeTagNum) + 16;
    if (heap->strategy == kHeapStrategyTlsf) {
        for (int i = 0; i < 32; ++i) {
            for (int j = 0; j < 32; ++j) {
                MemTag* head = heap->classLists[i][j];
                // A set second-level bit with an empty list is fatal. A list whose bit is clear is
                // still walked and counted.
                if ((heap->sliBitmaps[i] >> j & 1u) && head == nullptr)
                    HeapFatal(nullptr, u"HeapErrorCheck Error : TLSFエラー　　カテゴリ２テーブルエラー");
                freeNum += Walk(head, freeLimit, listNext, [&](MemTag* t) {
                    int msb, sli;
                    // The size's class is recomputed and must equal the list the tag was found in.
                    TlsfClassOf(t->Size, &msb, &sli);
                    if (msb != i || sli != j)
                        HeapFatal(nullptr,
                                  u"HeapErrorCheck Error : TLSFエラー　　空きメモリタグサイズエラー  MSB:%d  i:%d  "
                                  u"SLI:%d  j:%d",
                                  msb, i, sli, j);
                    // The class stored in the tag must also agree with the recomputed one.
                    if (t->FLI != msb || t->SLI != sli)
                        HeapFatal(
                            nullptr,
                            u"HeapErrorCheck Error : TLSFエラー　　空きメモリタグカテゴリ情報エラー  MemTag->FLI:%d  "
                            u"MSB:%d  MemTag->SLI:%d  SLI:%d",
                            static_cast<int>(t->FLI), msb, static_cast<int>(t->SLI), sli);
                    if (TagInUse(t))
                        HeapFatal(t,
                                  u"HeapErrorCheck Error : TLSFエラー　　空きメモリタグリストに使用メモリタグが含まれて"
                                  u"いました");
                    freeSize += t->Size;
                });
            }
            // This check runs after row i's lists: a set first-level bit needs a nonzero
            // second-level bitmap for that row.
            if ((heap->fliBitmap >> i & 1u) && heap->sliBitmaps[i] == 0)
                HeapFatal(nullptr, u"HeapErrorCheck Error : TLSFエラー　　カテゴリ１テーブルエラー");
        }
    } else {
        // The other strategies keep one free list starting at firstFree.
        freeNum = Walk(heap->firstFree, freeLimit, listNext, [&](MemTag* t) {
            if (TagInUse(t))
                HeapFatal(t, u"HeapErrorCheck Error : 空きメモリタグのリストの中に使用メモリタグがありました");
            freeSize += t->Size;
        });
    }
    CheckTotals(
        freeNum, heap->FreeTagNum,
        u"HeapErrorCheck Error : 空きメモリタグの数が一致しません  FreeNum:%d  Heap->FreeTagNum:%d", freeSize,
        heap->TotalFreeSize,
        u"HeapErrorCheck Error : 空きメモリのサイズが一致しません  TotalFreeSize:%lld  Heap->TotalFreeSize:%lld");

    // User addresses.
    Walk(heap->firstUsed, static_cast<uint64_t>(heap->UseTagNum) + 16, listNext, [&](MemTag* t) {
        // For example, with Aligned 16, a UserAddress ending in 0x38 leaves 8 and fails.
        if (t->UserAddress % heap->Aligned != 0)
            HeapFatal(t,
                      u"HeapErrorCheck Error : ユーザーメモリのアラインが指定されたアラインと異なります  "
                      u"MemTag->UserAddress:0x%016llx  Heap->Aligned:0x%08x",
                      static_cast<ull>(t->UserAddress), heap->Aligned);
        // Size 0 tests only that the user address falls inside the tag's heap memory.
        if (separate && !InUsableRange(t->UseHeapMem, t->UserAddress, 0))
            HeapFatal(t,
                      u"HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  "
                      u"Heap->UseSeparateInfo = TRUE");
        // The back-offset word just below the user address must lead back to the tag, as
        // TagOfBlock relies on. For example, a tag at 0x4000 with offset 0x60 needs user address
        // 0x4060.
        if (!separate && t->UserAddress - BackOffsetOf(t->UserAddress) != reinterpret_cast<uintptr_t>(t))
            HeapFatal(t,
                      u"HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  "
                      u"Heap->UseSeparateInfo = FALSE");
    });

    HeapUnlock(heap);
    return 0;
}

}  // namespace KyLib
