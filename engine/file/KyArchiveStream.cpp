// The archive-aware set of the table functions: the lookup of the archive
// that covers a path, the archive cache, the open-file table and listings.
#include "file/KyArchiveStream.h"

#include <cstring>

#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"
#include "text/KyCodeStr.h"

namespace KyLib {

// The layer's one shared state: the archive cache, the open-file table, the last lookup's archive
// and the lock that guards them.
constinit ArchiveLayerStateRecord ArchiveLayerState{};

namespace {

ArchiveLayerStateRecord& State() { return ArchiveLayerState; }

// The lowest open-file slot that may be free.
constinit int32_t gFreeHint = 0;

// Enters the layer lock; every change to the cache or the open-file table in this file happens
// between LockTake and LockGive.
void LockTake() { KY_LOCK_ENTER(&State().lock); }
void LockGive() { LockLeave(&State().lock); }

// Starts the layer when nothing has yet, once even when two threads race.
void EnsureStarted()
{
    // Fast path: the acquire load pairs with the release store in ArchiveLayerStartUp, so a thread
    // that sees started also sees the initialised lock.
    if (State().started.load(std::memory_order_acquire)) return;
    // A spin gate shared by all callers; only one thread at a time gets past the exchange.
    static std::atomic<int32_t> gate{0};
    while (gate.exchange(1, std::memory_order_acquire)) Sleep(0);
    // Checked again behind the gate, so a thread that waited while another started the layer does
    // not start it a second time.
    if (!State().started.load()) ArchiveLayerStartUp();
    gate.store(0, std::memory_order_release);
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Releases one reference to a cache slot; a negative, out-of-range or empty slot is ignored and
// the count never goes below zero. The record itself stays until ArchiveCachePurge frees it.
void ReferenceDrop(int32_t slot)
{
    ArchiveCacheRecord* record = slot >= 0 && slot < kArchiveCacheMax ? State().cache[slot] : nullptr;
    if (record && record->refCount > 0) --record->refCount;
}

// A stream handle is a slot number ORed with kArchiveStreamTag; any value whose bits above the
// slot mask differ from the tag is refused. For example, slot 5 gives the handle kArchiveStreamTag
// | 5.
ArchiveStreamRecord* RecordOf(void* stream)
{
    // Only the tag and a slot number: a null or forged value names no file.
    const auto value = reinterpret_cast<uintptr_t>(stream);
    constexpr uintptr_t kSlotBits = static_cast<uintptr_t>(kArchiveOpenFileMax) - 1;
    if ((value & ~kSlotBits) != kArchiveStreamTag) return nullptr;
    // The acquire load pairs with the release store in ArchiveStreamOpen, so a published record is
    // seen fully written.
    return State().openFiles[value & kSlotBits].load(std::memory_order_acquire);
}

// The extension appended to a folder name to form an archive name: "KYA" unless the state supplies
// its own.
const char16_t* Extension()
{
    const ArchiveLayerStateRecord& s = State();
    return s.ownExtensionUse ? s.ownExtension : u"KYA";
}

// Null when no key string is set; ArchiveKeyPrepare then fills the key with the settings' fill
// byte.
const char* KeyString()
{
    const ArchiveLayerStateRecord& s = State();
    return s.keyStringUse ? s.keyString : nullptr;
}

// Converts the rest of a resolved path into the archive's code page; a rest
// that does not fit becomes empty, which names no file.
void InnerPathWrite(const ArchiveContext& archive, const char16_t* rest, void* inner, uint32_t innerBytes)
{
    if (!inner || innerBytes == 0) return;
    const int32_t wide = WideCodePage();
    // The first call only measures the converted length (no output buffer), so an overlong rest is
    // caught before anything is written.
    if (CodeTextConvert(rest, wide, nullptr, 0x7FFFFFFF, archive.codePage) > innerBytes) {
        // At most four leading bytes are zeroed, so that the buffer reads as empty.
        std::memset(inner, 0, innerBytes < 4 ? innerBytes : 4);
        return;
    }
    CodeTextConvert(rest, wide, inner, innerBytes, archive.codePage);
}

}  // namespace

// ---- Start and end -----------------------------------------------------------------------

int ArchiveLayerStartUp()
{
    ArchiveLayerStateRecord& s = State();
    // Returns -1 when the layer is already started. The lock is created first and started is set
    // last, with release, so EnsureStarted sees a usable lock.
    if (s.started.load()) return -1;
    LockInit(&s.lock);
    ArchiveCachePurge();
    // Zero disables the last-lookup shortcut in ArchivePathSplit until a new archive is found.
    s.lastPrefixUnits = 0;
    s.started.store(1, std::memory_order_release);
    return 0;
}

int ArchiveLayerShutDown()
{
    ArchiveLayerStateRecord& s = State();
    if (!s.started.load()) return -1;
    // Purge closes only unreferenced archives; any archive still referenced by an open file or
    // listing keeps its record.
    ArchiveCachePurge();
    s.lastPrefixUnits = 0;
    LockDelete(&s.lock);
    s.started.store(0, std::memory_order_release);
    return 0;
}

// ---- The archive cache ---------------------------------------------------------------------

int ArchiveOpenCached(const char16_t* path, void* image, int64_t imageSize, int32_t copy, int32_t readOnly,
                      int32_t hint, int32_t preload, int32_t async)
{
    ArchiveLayerStateRecord& s = State();
    // A record whose path was cut on storing never matches, because its stored path is not the
    // whole path.
    auto sameArchive = [&](const ArchiveCacheRecord* record) {
        return record && !record->pathCut && WideStrCompare(record->path, path) == 0;
    };
    // The caller's guess is tried first, which saves the full scan when the last archive is asked
    // for again.
    if (hint >= 0 && hint < kArchiveCacheMax && sameArchive(s.cache[hint])) {
        ++s.cache[hint]->refCount;
        return hint;
    }
    int32_t freeSlot = -1;
    // One pass both looks for the archive and remembers a free slot (the last free one seen).
    for (int32_t i = 0; i < kArchiveCacheMax; ++i) {
        if (!s.cache[i]) {
            freeSlot = i;
        } else if (sameArchive(s.cache[i])) {
            ++s.cache[i]->refCount;
            return i;
        }
    }
    // When the cache is full, unreferenced archives are closed to make room; with every slot still
    // referenced, the open fails with -1.
    if (s.cacheCount >= kArchiveCacheMax) {
        ArchiveCachePurge();
        if (s.cacheCount >= kArchiveCacheMax) return -1;
    }
    // Reached when the scan found no free slot but the purge freed one; the loop stops at the
    // lowest empty slot.
    if (freeSlot < 0)
        for (freeSlot = 0; s.cache[freeSlot]; ++freeSlot) {}

    ArchiveContext context;
    ArchiveContextClear(&context);
    int opened;
    // An in-memory image takes precedence, then a preload when preload is 1, otherwise a plain
    // open of the path.
    if (image) opened = ArchiveOpenFromImage(&context, image, imageSize, copy, readOnly, KeyString(), path);
    else if (preload == 1) opened = ArchiveOpenFromPathPreload(&context, path, KeyString(), async);
    else opened = ArchiveOpenFromPath(&context, path, KeyString());
    // On failure the cache is left unchanged and no reference is taken.
    if (opened != 0) return -1;

    auto* record = static_cast<ArchiveCacheRecord*>(KY_ALLOC(sizeof(ArchiveCacheRecord)));
    if (!record) {
        ArchiveContextClose(&context);
        return -1;
    }
    // The context is stored by value in the new record, which starts with one reference for the
    // caller.
    record->context = context;
    record->refCount = 1;
    record->pathCut = WideStrLength(path) >= kArchiveCachePathUnits ? 1 : 0;
    WideStrCopyBounded(record->path, sizeof record->path, path);
    s.cache[freeSlot] = record;
    ++s.cacheCount;
    return freeSlot;
}

// Frees every cache record whose reference count is zero and clears its slot and its share of
// cacheCount.
void ArchiveCachePurge()
{
    ArchiveLayerStateRecord& s = State();
    for (int32_t i = 0; i < kArchiveCacheMax; ++i) {
        ArchiveCacheRecord* record = s.cache[i];
        if (!record || record->refCount > 0) continue;
        ArchiveContextClose(&record->context);
        KY_FREE(record);
        s.cache[i] = nullptr;
        --s.cacheCount;
    }
}

// ---- Finding the covering archive ---------------------------------------------------------

int ArchivePathResolve(const char16_t* path, char16_t* output, uint32_t outputBytes)
{
    // Builds the full path against the process's current folder; the result is always 0.
    char16_t current[kArchivePathUnits];
    ProcessDirectoryGet(current, sizeof current);
    PathBuildCore(path, output, outputBytes / sizeof(char16_t), current, true, true);
    return 0;
}

// On success, *slot holds a cache slot with one reference taken by ArchiveOpenCached, which the
// caller must drop, and inner holds the path inside the archive.
int ArchivePathSplit(const char16_t* path, int32_t* slot, void* inner, uint32_t innerBytes)
{
    ArchiveLayerStateRecord& s = State();
    char16_t resolved[kArchiveLayerPathUnits];
    ArchivePathResolve(path, resolved, sizeof resolved);

    // The archive of the last lookup, when it covers this path too.
    const int32_t last = s.lastPrefixUnits;
    // The stored prefix must be followed by a separator: with the prefix "C:\data",
    // "C:\data\a.txt" matches but "C:\database\a.txt" does not.
    if (last > 0 && std::memcmp(resolved, s.lastArchivePath, static_cast<size_t>(last) * sizeof(char16_t)) == 0 &&
        IsSeparator(resolved[last])) {
        const int found = ArchiveOpenCached(s.lastArchivePath, nullptr, 0, 0, 0, s.lastArchiveIndex, 0, 0);
        if (found < 0) return -1;
        *slot = found;
        InnerPathWrite(s.cache[found]->context, resolved + last + 1, inner, innerBytes);
        return 0;
    }

    // Each leading folder in turn, the shortest first.
    const char16_t* extension = Extension();
    const size_t extensionLength = static_cast<size_t>(WideStrLength(extension));
    char16_t name[kArchiveLayerPathUnits];
    size_t at = 0;
    // A path starting with two separators skips them, so the first candidate is not an empty
    // component.
    if (IsSeparator(resolved[0]) && IsSeparator(resolved[1])) at = 2;
    // For "C:\data\sub\f.txt" the candidates are "C:.KYA", "C:\data.KYA" and "C:\data\sub.KYA";
    // reaching "f.txt" ends the search with -1.
    for (;;) {
        size_t end = at;
        while (resolved[end] != 0 && !IsSeparator(resolved[end])) ++end;
        // A doubled separator yields an empty component, which ends the search too.
        if (resolved[end] == 0 || end == at) return -1;  // the file name, or an empty component
        if (end + 1 + extensionLength >= kArchiveLayerPathUnits) return -1;
        std::memcpy(name, resolved, end * sizeof(char16_t));
        name[end] = u'.';
        std::memcpy(name + end + 1, extension, (extensionLength + 1) * sizeof(char16_t));
        const int found = ArchiveOpenCached(name, nullptr, 0, 0, 0, -1, 0, 0);
        if (found >= 0) {
            // The hit is remembered so that the next path under the same folder skips this walk.
            WideStrCopyBounded(s.lastArchivePath, sizeof s.lastArchivePath, name);
            s.lastArchiveIndex = found;
            s.lastPrefixUnits = static_cast<int32_t>(end);
            *slot = found;
            InnerPathWrite(s.cache[found]->context, resolved + end + 1, inner, innerBytes);
            return 0;
        }
        at = end + 1;
    }
}

// ---- Opening and closing -------------------------------------------------------------------

void* ArchiveStreamOpen(const char16_t* path, int32_t cacheFlag, int32_t, int32_t asyncFlag)
{
    EnsureStarted();
    ArchiveLayerStateRecord& s = State();
    LockTake();
    // The count check guarantees a free slot in the table, so the search that follows stops inside
    // it.
    if (s.openCount >= kArchiveOpenFileMax) {
        LockGive();
        LogTextAddWide(u"同時に開けるファイルの数が限界を超えました\n");
        return nullptr;
    }
    int32_t slot = gFreeHint;
    while (s.openFiles[slot].load(std::memory_order_relaxed)) ++slot;
    auto* record = static_cast<ArchiveStreamRecord*>(KY_ALLOC_ZEROED(sizeof(ArchiveStreamRecord)));
    if (!record) {
        LockGive();
        LogTextAddWide(u"ファイルの情報を格納するメモリの確保に失敗しました\n");
        return nullptr;
    }
    // -1 makes ReferenceDrop ignore a plain file's record at close.
    record->cacheSlot = -1;

    // The covering archive, when there is one; a file it lacks is not looked
    // for on the disk.
    char inner[kArchiveLayerPathUnits];
    bool covered = false;
    // When an archive covers the path but lacks the file, its reference is dropped and covered
    // stays true, which keeps the disk from being tried.
    auto openInArchive = [&]() {
        int32_t cacheSlot = -1;
        covered = path && ArchivePathSplit(path, &cacheSlot, inner, sizeof inner) == 0;
        if (!covered) return false;
        record->inArchive = 1;
        record->cacheSlot = cacheSlot;
        if (ArchiveFileOpen(&record->file, &s.cache[cacheSlot]->context, inner, asyncFlag) == 0) return true;
        ReferenceDrop(cacheSlot);
        return false;
    };
    auto openPlain = [&]() {
        record->plain = PlainFileOpen(path, cacheFlag, 1, asyncFlag);
        return record->plain != nullptr;
    };
    bool opened;
    // With plainFirst set, the disk is tried before the archive; otherwise the archive is tried
    // first and the disk only when no archive covers the path.
    if (s.plainFirst) opened = openPlain() || openInArchive();
    else opened = openInArchive() || (!covered && openPlain());
    if (!opened) {
        KY_FREE(record);
        LockGive();
        return nullptr;
    }
    // The record is published with release only after it is fully set up; RecordOf reads it
    // without the lock.
    s.openFiles[slot].store(record, std::memory_order_release);
    ++s.openCount;
    // The next open starts its search after this slot; ArchiveStreamClose lowers the hint again.
    gFreeHint = slot + 1;
    LockGive();
    return reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(slot) | kArchiveStreamTag));
}

int32_t ArchiveStreamClose(void* stream)
{
    EnsureStarted();
    ArchiveLayerStateRecord& s = State();
    LockTake();
    ArchiveStreamRecord* record = RecordOf(stream);
    if (!record) {
        LockGive();
        return -1;
    }
    if (record->inArchive) {
        ReferenceDrop(record->cacheSlot);
        ArchiveFileClose(&record->file);
    } else {
        PlainFileClose(record->plain);
    }
    // The slot is the handle with the tag bits cleared.
    const auto slot =
        static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stream)) & ~kArchiveStreamTag);
    s.openFiles[slot].store(nullptr, std::memory_order_release);
    KY_FREE(record);
    --s.openCount;
    if (slot < gFreeHint) gFreeHint = slot;
    LockGive();
    return 0;
}

// ---- Per-file operations ---------------------------------------------------------------------

int64_t ArchiveStreamTell(void* stream)
{
    // The per-file calls take no lock; each forwards to the archive file or the plain file behind
    // the handle.
    ArchiveStreamRecord* r = RecordOf(stream);
    if (!r) return -1;
    return r->inArchive ? ArchiveFileTell(&r->file) : PlainFileTell(r->plain);
}

int32_t ArchiveStreamSeek(void* stream, int64_t offset, int32_t origin)
{
    ArchiveStreamRecord* r = RecordOf(stream);
    if (!r) return -1;
    return r->inArchive ? ArchiveFileSeek(&r->file, offset, origin) : PlainFileSeek(r->plain, offset, origin);
}

[[gnu::hot]] uint32_t ArchiveStreamRead(void* buffer, uint32_t elementSize, uint32_t count, void* stream)
{
    ArchiveStreamRecord* r = RecordOf(stream);
    if (!r) return 0;
    if (!r->inArchive) return PlainFileRead(buffer, elementSize, count, r->plain);
    // With a zero element size nothing is read; otherwise the byte count goes to ArchiveFileRead
    // and is then turned back into an element count.
    if (elementSize == 0) return 0;
    // Both factors are 32-bit, so their product fits in 64 bits.
    const int64_t bytes = ArchiveFileRead(&r->file, buffer, static_cast<uint64_t>(elementSize) * count);
    return static_cast<uint32_t>(StreamElementsOf(static_cast<uint64_t>(bytes), elementSize));
}

int32_t ArchiveStreamEof(void* stream)
{
    ArchiveStreamRecord* r = RecordOf(stream);
    if (!r) return -1;
    return r->inArchive ? ArchiveFileEof(&r->file) : PlainFileEof(r->plain);
}

int32_t ArchiveStreamIdle(void* stream)
{
    ArchiveStreamRecord* r = RecordOf(stream);
    if (!r) return -1;
    // For an archive file, polling also runs a completion whose read has finished.
    return r->inArchive ? ArchiveFilePoll(&r->file) : PlainFileIdle(r->plain);
}

// ---- Directories ------------------------------------------------------------------------------

int32_t ArchiveStreamChangeDir(const char16_t* path)
{
    if (path) ProcessDirectorySet(path);
    return 0;
}

int32_t ArchiveStreamGetDir(char16_t* buffer)
{
    // The buffer must hold kArchiveLayerPathUnits UTF-16 units.
    ProcessDirectoryGet(buffer, kArchiveLayerPathUnits * sizeof(char16_t));
    return 0;
}

int32_t ArchiveStreamGetDirSized(char16_t* buffer, int32_t bytes)
{
    // A size of zero or less leaves the buffer untouched.
    if (bytes > 0) ProcessDirectoryGet(buffer, static_cast<uint32_t>(bytes));
    return 0;
}

// ---- Listings -----------------------------------------------------------------------------------

intptr_t ArchiveStreamFindFirst(const char16_t* pattern, FileFindRecord* record)
{
    EnsureStarted();
    ArchiveLayerStateRecord& s = State();
    // The handle returned is this record's address; inner holds either the archive listing's state
    // or the plain listing's handle.
    auto* find = static_cast<ArchiveStreamFind*>(KY_ALLOC_ZEROED(sizeof(ArchiveStreamFind)));
    if (!find) return kFindHandleNone;
    find->cacheSlot = -1;
    char inner[kArchiveLayerPathUnits];
    // The split and the walk of the folder run under the lock: they use the
    // cache, the last hit and the archive's current folder, which opens on
    // other threads use too.
    LockTake();
    int32_t cacheSlot = -1;
    if (pattern && ArchivePathSplit(pattern, &cacheSlot, inner, sizeof inner) == 0) {
        find->inArchive = 1;
        find->cacheSlot = cacheSlot;
        find->inner = ArchiveFolderFindFirst(&s.cache[cacheSlot]->context, inner, record);
        // A listing that started keeps its archive reference until ArchiveStreamFindClose; a
        // failed one gives it back at once.
        if (find->inner == kFindHandleNone) ReferenceDrop(cacheSlot);
        LockGive();
    } else {
        LockGive();
        // Plain listings run outside the lock, since they touch no layer state.
        find->inner = pattern ? PlainFileFindFirst(pattern, record) : kFindHandleNone;
    }
    if (find->inner == kFindHandleNone) {
        KY_FREE(find);
        return kFindHandleNone;
    }
    return reinterpret_cast<intptr_t>(find);
}

int32_t ArchiveStreamFindNext(intptr_t handle, FileFindRecord* record)
{
    auto* find = reinterpret_cast<ArchiveStreamFind*>(handle);
    if (!find->inArchive) return PlainFileFindNext(find->inner, record);
    auto* state = reinterpret_cast<ArchiveFindState*>(find->inner);
    const int result = ArchiveFolderFindNext(state, record);
    // ArchiveFolderFindNext leaves the index on the match, so moving one past it here makes the
    // next call resume after it.
    if (result == 0) ++state->index;
    return result;
}

int32_t ArchiveStreamFindClose(intptr_t handle)
{
    auto* find = reinterpret_cast<ArchiveStreamFind*>(handle);
    if (find->inArchive) {
        // The archive listing's state is freed first; the reference drop follows under the lock,
        // since it changes the cache's counts.
        KY_FREE(reinterpret_cast<void*>(find->inner));
        LockTake();
        ReferenceDrop(find->cacheSlot);
        LockGive();
    } else {
        PlainFileFindClose(find->inner);
    }
    KY_FREE(find);
    return 0;
}

StreamFunctionTable ArchiveStreamFunctionTable() { return kArchiveStreamFunctions; }

}  // namespace KyLib
