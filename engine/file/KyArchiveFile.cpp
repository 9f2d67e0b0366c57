// Files and folder listings inside an open archive.
#include "file/KyArchiveFile.h"

#include <cstring>

#include "base/KyLock.h"
#include "base/KyPackLz.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"
#include "text/KyCodeStr.h"

namespace KyLib {
namespace {

// The stored bytes' offset from the archive's start: the header's data start plus the entry's data
// offset, which ArchiveFileOpen sums once into dataStart.
uint64_t DataOffset(const ArchiveOpenFile* f) { return f->dataStart; }

// Expands a packed file's stored bytes into its block; false (with a log
// line) when they do not expand to exactly the entry's size.
bool Expand(ArchiveOpenFile* f, const uint8_t* stored)
{
    // The entry's size is compared as a signed count because that is what the expander reports;
    // any shorter or longer result counts as failure.
    const int64_t size = static_cast<int64_t>(f->fields.size);
    if (PackLzExpand(stored, f->fields.packedSize, f->expanded, f->fields.size) == size) return true;
    LogFormatAddWide(u"アーカイブ %s 内の圧縮ファイルの展開に失敗しました", f->archive->path);
    return false;
}

// Finishes a pending completion: at once when the file is idle, else only
// when asked to wait (polling every millisecond). False while it is still
// pending.
bool Complete(ArchiveOpenFile* f, bool wait)
{
    // Nothing needs finishing when no read was issued asynchronously, so both cases report done.
    if (f->pending == ArchiveCompletionNone || !f->asyncFlag) return true;
    // Polls the file's own handle; without wait this returns at once, so ArchiveFilePoll can tell
    // the caller to try again later.
    while (PlainFileIdle(f->ownFile) == 0) {
        if (!wait) return false;
        SleepMilliseconds(1);
    }
    // A packed file's whole stored run was read at open, so it is unscrambled from keyStart and
    // expanded. A failure is kept in damaged, which makes every later read report end of file.
    if (f->pending == ArchiveCompletionPacked) {
        ArchiveKeyXor(f->packedBytes, static_cast<int64_t>(f->fields.packedSize), f->keyStart, f->key);
        if (!Expand(f, f->packedBytes)) f->damaged = 1;
        KY_FREE(f->packedBytes);
        f->packedBytes = nullptr;
    } else {
        // The key position follows the read's start within the file. For example, a read issued at
        // DataOffset + 100 is unscrambled from keyStart + 100.
        const int64_t keyPosition = f->keyStart + f->readStart - static_cast<int64_t>(DataOffset(f));
        ArchiveKeyXor(f->pendingDestination, f->pendingLength, keyPosition, f->key);
    }
    f->pending = ArchiveCompletionNone;
    return true;
}

// Releases whatever a failed open had taken and zeroes the record, so no pointer in it is left
// set.
void OpenFailed(ArchiveOpenFile* f)
{
    if (f->ownFile) PlainFileClose(f->ownFile);
    if (f->expanded) KY_FREE(f->expanded);
    if (f->packedBytes) KY_FREE(f->packedBytes);
    std::memset(f, 0, sizeof *f);
}

// Reads a packed file's stored bytes and expands them (or leaves the
// completion pending).
bool OpenPacked(ArchiveOpenFile* f)
{
    ArchiveContext* a = f->archive;
    const uint64_t packed = f->fields.packedSize;
    // Set before the size test, so even an empty packed file is read through the expanded path.
    f->isExpanded = 1;
    if (f->fields.size == 0) return true;
    f->expanded = static_cast<uint8_t*>(KY_ALLOC(f->fields.size));
    if (!f->expanded) return false;
    // The read path unscrambles image bytes only for a read-only image. A writable image is
    // therefore expanded straight from its stored bytes, with no copy.
    if (a->imageMode && !a->readOnlyImage) return Expand(f, a->image + DataOffset(f));

    // ArchiveFileOpen has already checked that a packed, non-empty file has more stored bytes than
    // the code header. A zero packed size therefore only reaches the allocation failure below.
    f->packedBytes = packed > 0 ? static_cast<uint8_t*>(KY_ALLOC(packed)) : nullptr;
    if (!f->packedBytes) return false;
    const int64_t keyPosition = f->keyStart;
    bool expanded;
    // A read-only image must not be written, so its bytes are copied out and unscrambled in the
    // copy.
    if (a->imageMode) {
        std::memcpy(f->packedBytes, a->image + DataOffset(f), packed);
        ArchiveKeyXor(f->packedBytes, static_cast<int64_t>(packed), keyPosition, f->key);
        expanded = Expand(f, f->packedBytes);
    } else {
        if (PlainFileSeek(f->ownFile, static_cast<int64_t>(DataOffset(f)), kStreamSeekSet) != 0) return false;
        // The read is only issued here. Unscrambling and expansion wait for Complete, and the
        // stored bytes stay allocated until then.
        if (f->asyncFlag) {
            // The cast is within range because ArchiveFileOpen rejects packed sizes of 2^32 or
            // more.
            PlainFileRead(f->packedBytes, 1, static_cast<uint32_t>(packed), f->ownFile);
            f->readStart = static_cast<int64_t>(DataOffset(f));
            f->pending = ArchiveCompletionPacked;
            return true;
        }
        expanded = ArchiveReadXor(f->packedBytes, static_cast<int64_t>(packed), f->ownFile, f->key, keyPosition) ==
                       static_cast<int64_t>(packed) &&
                   Expand(f, f->packedBytes);
    }
    KY_FREE(f->packedBytes);
    f->packedBytes = nullptr;
    return expanded;
}

}  // namespace

// Opens the file at path for reading. A file-backed archive gets a handle of its own on the
// archive's path, so each open file keeps its own position. Returns 0, or -1 with the record
// zeroed.
int ArchiveFileOpen(ArchiveOpenFile* file, ArchiveContext* archive, const void* path, int32_t asyncFlag)
{
    if (!file || !archive || !path) return -1;
    // A preload still filling the image has to finish before entries are searched or the image is
    // read.
    ArchivePreloadWait(archive);
    std::memset(file, 0, sizeof *file);
    file->archive = archive;
    file->asyncFlag = asyncFlag;
    if (!archive->imageMode) {
        file->ownFile = PlainFileOpen(archive->path, 0, 0, 0);
        if (!file->ownFile) return -1;
    }
    file->entry =
        archive->header.version == 6 ? ArchiveEntrySearchV6(archive, path) : ArchiveEntrySearchV5(archive, path);
    if (!file->entry) {
        OpenFailed(file);
        return -1;
    }
    file->fields = ArchiveEntryRead(archive, file->entry);
    file->dataStart = archive->header.dataStart + file->fields.dataOffset;
    file->keyStart = ArchiveDataKeyPosition(archive, file->fields);
    // The key is copied so the record can unscramble its bytes with no further access to the
    // context's key.
    std::memcpy(file->key, archive->key, sizeof file->key);
    // A packed file larger than a 32-bit read cannot be expanded in memory,
    // and none expands to more than its code stream can describe: an item of
    // three bytes makes at most kPackLzMaxLength bytes.
    const ArchiveEntryFields& e = file->fields;
    // The ceiling of kPackLzMaxLength / 3 is the most bytes one byte of code can yield. For
    // example, a code body of 10 bytes may describe at most 10 x kMaxGrowth bytes.
    constexpr uint64_t kMaxGrowth = (kPackLzMaxLength + 2) / 3;
    if (e.packed && (e.size >= (1ull << 32) || e.packedSize >= (1ull << 32) ||
                     (e.size > 0 && (e.packedSize <= kPackLzHeaderSize ||
                                     e.size > (e.packedSize - kPackLzHeaderSize) * kMaxGrowth)))) {
        LogFormatAddWide(u"アーカイブ %s 内の圧縮ファイルのサイズが不正です", archive->path);
        OpenFailed(file);
        return -1;
    }
    if (file->fields.packed && !OpenPacked(file)) {
        OpenFailed(file);
        return -1;
    }
    return 0;
}

// Copies up to bytes from the current position and returns the count, 0 at the end. An earlier
// asynchronous read is finished first, with a wait, so its unscrambling runs before new bytes
// arrive.
[[gnu::hot]] int64_t ArchiveFileRead(ArchiveOpenFile* file, void* buffer, uint64_t bytes)
{
    ArchiveOpenFile* f = file;
    if (f->pending != ArchiveCompletionNone) Complete(f, true);
    // Once set, end of file stays until a seek clears it.
    if (f->eof) return 0;
    const auto size = static_cast<int64_t>(f->fields.size);
    if (f->position >= size || f->damaged) {
        f->eof = 1;
        return 0;
    }
    const uint64_t left = static_cast<uint64_t>(size - f->position);
    // The request is clamped to what is left. For example, with size 100 and position 90, a
    // request for 50 yields 10.
    if (bytes > left) bytes = left;
    const uint64_t at = DataOffset(f) + static_cast<uint64_t>(f->position);
    const int64_t keyPosition = f->keyStart + f->position;
    if (f->isExpanded) {
        std::memcpy(buffer, f->expanded + f->position, bytes);
    } else if (!f->ownFile) {
        // An archive in memory: only files of a file-backed archive have a
        // handle of their own.
        const ArchiveContext* a = f->archive;
        std::memcpy(buffer, a->image + at, bytes);
        if (a->readOnlyImage) ArchiveKeyXor(buffer, static_cast<int64_t>(bytes), keyPosition, f->key);
    } else {
        // A seek is issued only when the handle is not already at the byte, so sequential reads go
        // on without one.
        if (PlainFileTell(f->ownFile) != static_cast<int64_t>(at) &&
            PlainFileSeek(f->ownFile, static_cast<int64_t>(at), kStreamSeekSet) != 0)
            return 0;
        if (f->asyncFlag) {
            uint64_t done = 0;
            while (done < bytes) {
                // Each piece is at most 0x40000000 bytes, so it fits the 32-bit count
                // PlainFileRead takes.
                const auto piece = static_cast<uint32_t>(bytes - done < 0x40000000 ? bytes - done : 0x40000000);
                const uint32_t read = PlainFileRead(static_cast<uint8_t*>(buffer) + done, 1, piece, f->ownFile);
                done += read;
                if (read < piece) break;
            }
            bytes = done;
            // The position moves ahead at once, but the bytes in the caller's buffer stay
            // scrambled. Complete unscrambles them before the next read, seek, tell, eof test or
            // close, and the buffer must stay valid until then.
            f->readStart = static_cast<int64_t>(at);
            f->pendingDestination = static_cast<uint8_t*>(buffer);
            f->pendingLength = static_cast<int64_t>(bytes);
            f->pending = ArchiveCompletionRead;
        } else {
            bytes = static_cast<uint64_t>(
                ArchiveReadXor(buffer, static_cast<int64_t>(bytes), f->ownFile, f->key, keyPosition));
        }
    }
    f->eof = 0;
    f->position += static_cast<int64_t>(bytes);
    return static_cast<int64_t>(bytes);
}

// Always returns 0. The target is clamped to 0 to size: with size 100, offset -30 from the end
// gives 70, and +50 from the end gives 100. Any other origin is taken as an offset from the start.
int ArchiveFileSeek(ArchiveOpenFile* file, int64_t offset, int32_t origin)
{
    Complete(file, true);
    const auto size = static_cast<int64_t>(file->fields.size);
    int64_t target = origin == kStreamSeekCur   ? SeekTargetAdd(file->position, offset)
                     : origin == kStreamSeekEnd ? SeekTargetAdd(size, offset)
                                                : offset;
    if (target > size) target = size;
    if (target < 0) target = 0;
    file->position = target;
    file->eof = 0;
    return 0;
}

int64_t ArchiveFileTell(ArchiveOpenFile* file)
{
    Complete(file, true);
    return file->position;
}

int ArchiveFileEof(ArchiveOpenFile* file)
{
    Complete(file, true);
    // End of file is reported as -1, and 0 otherwise.
    return file->eof ? -1 : 0;
}

// 1 when nothing is pending or the pending read has just been finished. 0 while the read is still
// running, without waiting.
int ArchiveFilePoll(ArchiveOpenFile* file) { return Complete(file, false) ? 1 : 0; }

int ArchiveFileClose(ArchiveOpenFile* file)
{
    // Waits first, so an asynchronous read has finished before its buffers and handle are
    // released.
    Complete(file, true);
    if (file->expanded) KY_FREE(file->expanded);
    if (file->packedBytes) KY_FREE(file->packedBytes);
    if (file->ownFile) PlainFileClose(file->ownFile);
    std::memset(file, 0, sizeof *file);
    return 0;
}

// ---- Listings -----------------------------------------------------------------------------

namespace {

// The colon splits a path too, so anything before it is treated as a folder part.
bool IsSplitCode(uint32_t code) { return code == u'\\' || code == u'/' || code == u':'; }

// "." or ".." in the archive's code page.
void DotName(int32_t page, int dots, uint8_t* out, uint32_t bytes)
{
    uint32_t at = 0;
    // Each character is written in the archive's code page, whose unit may be wider than one byte.
    // The terminator follows the last dot.
    for (int i = 0; i < dots; ++i) at += CodeCharWrite('.', page, out + at, bytes - at);
    CodeCharWrite(0, page, out + at, bytes - at);
}

void FillDotRecord(int dots, FileFindRecord* record)
{
    std::memset(record, 0, sizeof *record);
    // The name is "." for one dot and ".." for two. Dot entries are always folders, with no size
    // or times.
    for (int i = 0; i < dots; ++i) record->name[i] = u'.';
    record->directory = 1;
}

// A time beyond any date a file system writes (about the year 16000) is
// left cleared rather than converted.
void TimeToRecord(uint64_t value, DateTimeRecord* out)
{
    if (value >= (1ull << 62)) {
        *out = DateTimeRecord{};
        return;
    }
    const FILETIME time{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
    FileTimeToDateRecord(&time, out);
}

void FillEntryRecord(const ArchiveContext* a, const ArchiveFileEntry* entry, FileFindRecord* record)
{
    const ArchiveEntryFields e = ArchiveEntryRead(a, entry);
    // The written name, not the upper-cased search form, is converted to wide text for the record.
    // The access time is not copied.
    CodeTextConvert(ArchiveEntryWrittenName(a, entry), a->codePage, record->name, sizeof record->name, WideCodePage());
    record->directory = e.folder ? 1 : 0;
    record->size = e.folder ? 0 : e.size;
    TimeToRecord(e.created, &record->created);
    TimeToRecord(e.written, &record->written);
}

}  // namespace

// Splits path at its last separator. For example, "a\b\c.txt" gives folder "a\b" and name "c.txt",
// and "c.txt" gives an empty folder. Each output needs room for the text plus one terminating code
// unit, or -1 is returned with nothing written.
int ArchivePathSplitName(const ArchiveContext* archive, const void* path, void* name, uint32_t nameBytes, void* folder,
                         uint32_t folderBytes)
{
    const int32_t page = archive->codePage;
    const auto* text = static_cast<const uint8_t*>(path);
    size_t at = 0, cut = 0, nameStart = 0;
    bool split = false;
    for (;;) {
        int length = 0;
        const uint32_t code = CodeCharRead(text + at, page, &length);
        if (code == 0) break;
        if (IsSplitCode(code)) {
            split = true;
            cut = at;
            nameStart = at + static_cast<size_t>(length);
        }
        at += static_cast<size_t>(length);
    }
    const size_t unit = static_cast<size_t>(CodePageUnitSize(page));
    const size_t nameLength = at - nameStart;
    if (nameLength + unit > nameBytes || (split ? cut : 0) + unit > folderBytes) return -1;
    std::memcpy(name, text + nameStart, nameLength);
    std::memset(static_cast<uint8_t*>(name) + nameLength, 0, unit);
    const size_t folderLength = split ? cut : 0;
    std::memcpy(folder, text, folderLength);
    std::memset(static_cast<uint8_t*>(folder) + folderLength, 0, unit);
    return 0;
}

// Returns 0 on a match, -1 otherwise. Characters are compared as exact codes, so callers
// upper-case the pattern to meet the upper-cased search forms. It returns 0 as soon as either
// string ends.
int ArchiveWildcardMatch(const ArchiveContext* archive, const void* name, const void* pattern)
{
    const int32_t page = archive->codePage;
    const auto* n = static_cast<const uint8_t*>(name);
    const auto* p = static_cast<const uint8_t*>(pattern);
    for (;;) {
        int nameLength = 0, patternLength = 0;
        uint32_t nc = CodeCharRead(n, page, &nameLength);
        uint32_t pc = CodeCharRead(p, page, &patternLength);
        if (nc == 0 || pc == 0) return 0;
        // A run of stars is skipped. A trailing star matches the rest, and otherwise the name
        // moves on to the first occurrence of the pattern's next character. For example, "*.TXT"
        // against "A.TXT" skips "A" and compares from the dot.
        if (pc == '*') {
            while (pc == '*') {
                p += patternLength;
                pc = CodeCharRead(p, page, &patternLength);
            }
            if (pc == 0) return 0;
            while (nc != 0 && nc != pc) {
                n += nameLength;
                nc = CodeCharRead(n, page, &nameLength);
            }
            if (nc == 0) return -1;
        } else if (pc != '?' && pc != nc) {
            return -1;
        }
        n += nameLength;
        p += patternLength;
    }
}

// Returns the state pointer as the handle, or kFindHandleNone when the path does not split, its
// folder is not found or nothing matches. The state is freed on each failure.
intptr_t ArchiveFolderFindFirst(ArchiveContext* archive, const void* path, FileFindRecord* record)
{
    ArchivePreloadWait(archive);
    auto* state = static_cast<ArchiveFindState*>(KY_ALLOC_ZEROED(sizeof(ArchiveFindState)));
    if (!state) return kFindHandleNone;
    uint8_t folder[sizeof state->pattern];
    bool found = ArchivePathSplitName(archive, path, state->pattern, sizeof state->pattern, folder, sizeof folder) == 0;
    if (found) {
        const int32_t page = archive->codePage;
        CodeStrUpperAscii(page, state->pattern);
        CodeStrUpperAscii(page, folder);
        const ArchiveFolderEntry* saved = archive->currentFolder;
        // An empty folder part lists the current folder.
        if (CodeCharRead(folder, page, nullptr) == 0) {
            state->folder = saved;
        } else if (ArchiveEntryFind(archive, folder, 1, nullptr) == 0) {
            state->folder = archive->currentFolder;
            archive->currentFolder = saved;
        } else {
            found = false;
        }
    }
    state->archive = archive;
    if (!found || ArchiveFolderFindNext(state, record) != 0) {
        KY_FREE(state);
        return kFindHandleNone;
    }
    // FindNext leaves index at the item it returned, so this step makes the next search start
    // after it.
    ++state->index;
    return reinterpret_cast<intptr_t>(state);
}

int ArchiveFolderFindNext(ArchiveFindState* state, FileFindRecord* record)
{
    const ArchiveContext* a = state->archive;
    // The root lists only "."; any other folder lists "." and ".." before its entries. For
    // example, a folder of 3 entries lists indices 0 to 4, with entry 0 at index 2.
    const int64_t dots = state->folder == ArchiveRootFolder(a) ? 1 : 2;
    const int64_t total = static_cast<int64_t>(ArchiveFolderRead(a, state->folder).count) + dots;
    uint8_t dotName[16];
    for (int64_t i = state->index; i < total; ++i) {
        const ArchiveFileEntry* entry = nullptr;
        const void* name;
        if (i < dots) {
            DotName(a->codePage, static_cast<int>(i) + 1, dotName, sizeof dotName);
            name = dotName;
        } else {
            entry = ArchiveFolderEntryAt(a, state->folder, static_cast<uint64_t>(i - dots));
            // Entries are matched on their upper-cased search form.
            name = ArchiveEntrySearchForm(a, entry, nullptr);
        }
        if (ArchiveWildcardMatch(a, name, state->pattern) != 0) continue;
        // The index is left at the match itself. A null record only tests for a match.
        state->index = static_cast<int32_t>(i);
        if (record) {
            if (entry) FillEntryRecord(a, entry, record);
            else FillDotRecord(static_cast<int>(i) + 1, record);
        }
        return 0;
    }
    return -1;
}

}  // namespace KyLib
