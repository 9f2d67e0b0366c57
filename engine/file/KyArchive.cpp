// The archive reader: opening from a file, with preload, or from memory;
// the structure check; entry access and lookups by name.
#include "file/KyArchive.h"

#include <cstring>

#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "text/KyCharCode.h"
#include "text/KyCodeStr.h"

namespace KyLib {
namespace {

// Narrow layouts use this value as the "none" marker for a root folder's parent and for the packed
// size of an unpacked file.
constexpr uint64_t kAllOnes32 = 0xFFFFFFFFu;
// The largest header, used from version 6 on; the buffers are this size so every version fits.
constexpr size_t kHeaderMaxBytes = 48;

// Little-endian readers; the archive fields are little-endian at any alignment.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

// Whether [offset, offset + bytes) lies within size, without overflow.
bool Fits(uint64_t offset, uint64_t bytes, uint64_t size) { return offset <= size && bytes <= size - offset; }

size_t HeaderBytes(int version) { return version <= 3 ? 24 : version <= 5 ? 28 : 48; }

// These are the only code pages taken from the header; any other value falls back to 932.
bool IsKnownCodePage(uint64_t page)
{
    switch (page) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 1200:
    case 1201:
    case 32766:
    case 32767:
    case 65001: return true;
    default: return false;
    }
}

bool MagicMatches(const uint8_t* bytes) { return bytes[0] == 'K' && bytes[1] == 'Y'; }

// From version 6 on, the fields after headSize are 64 bits wide. Entry sizes follow the version:
// file entries are 40 bytes in version 1, 44 up to version 5 and 64 from version 6; folder entries
// are 16 or 32 bytes.
void HeaderParse(ArchiveContext* c, const uint8_t* bytes)
{
    ArchiveHeader& h = c->header;
    h.version = Le16(bytes + 2);
    h.headSize = Le32(bytes + 4);
    const bool wide = h.version >= 6;
    if (wide) {
        h.dataStart = Le64(bytes + 8);
        h.headStart = Le64(bytes + 16);
        h.fileTableOffset = Le64(bytes + 24);
        h.folderTableOffset = Le64(bytes + 32);
        h.codePage = Le64(bytes + 40);
    } else {
        h.dataStart = Le32(bytes + 8);
        h.headStart = Le32(bytes + 12);
        h.fileTableOffset = Le32(bytes + 16);
        h.folderTableOffset = Le32(bytes + 20);
        h.codePage = h.version >= 4 ? Le32(bytes + 24) : 0;
    }
    c->beforeVersion6 = wide ? 0 : 1;
    // A version below 4 has no code page, and an unknown page is replaced by 932.
    c->codePage = h.version >= 4 && IsKnownCodePage(h.codePage) ? static_cast<int32_t>(h.codePage) : 932;
    c->fileEntrySize = h.version == 1 ? 40 : wide ? 64 : 44;
    c->folderEntrySize = wide ? 32 : 16;
}

// Up to version 4 the head block is keyed at its position in the file; from version 5 it is keyed
// from 0.
int64_t HeadKeyPosition(const ArchiveContext* c)
{
    return c->header.version <= 4 ? static_cast<int64_t>(c->header.headStart) : 0;
}

// Always returns false, so checks can return the call directly. Archives opened from memory
// without a path are named as memory.
bool LogDamaged(const ArchiveContext* c, const char16_t* what)
{
    LogFormatAddWide(u"アーカイブファイル %s が壊れています( %s )", c->path[0] ? c->path : u"(メモリ)", what);
    return false;
}

// ---- The structure check -------------------------------------------------------------

bool NameEntryValid(const ArchiveContext* c, uint64_t offset)
{
    // A name entry starts with a 2-byte word count and a 2-byte checksum, followed by the search
    // form (words×4 bytes) and the written form (the same size). The whole entry must lie in the
    // name table.
    if (!Fits(offset, 4, c->nameTableSize)) return false;
    const uint64_t words = Le16(c->nameTable + offset);
    // A count of zero is rejected, since a name always has at least one padded word.
    if (words == 0 || !Fits(offset + 4, words * 8, c->nameTableSize)) return false;
    // Both forms end with a whole zero unit, so that every reading of a name
    // stops inside it.
    const uint64_t unit = static_cast<uint64_t>(CodePageUnitSize(c->codePage));
    const uint8_t* form = c->nameTable + offset + 4;
    // Example: words 3 with a 2-byte unit checks bytes 10 and 11 of the search form and bytes 22
    // and 23 of the whole pair.
    for (uint64_t i = 1; i <= unit; ++i)
        if (form[words * 4 - i] != 0 || form[words * 8 - i] != 0) return false;
    return true;
}

bool FolderCheck(const ArchiveContext* c, uint64_t offset, int depth, uint8_t* visited)
{
    // The visited bitmap has one bit per byte offset, so a folder reached twice, through a cycle
    // or a shared child, is rejected.
    if (!Fits(offset, c->folderEntrySize, c->folderTableSize)) return LogDamaged(c, u"folder entry");
    if (visited[offset / 8] & (1u << (offset % 8))) return LogDamaged(c, u"folder tree");
    visited[offset / 8] = static_cast<uint8_t>(visited[offset / 8] | 1u << (offset % 8));
    const ArchiveFolderEntry* folder = ArchiveFolderAt(c, offset);
    const ArchiveFolderFields f = ArchiveFolderRead(c, folder);
    // The count is compared against a quotient so that count × entry size cannot overflow.
    if (f.first > c->fileTableSize || f.count > (c->fileTableSize - f.first) / c->fileEntrySize)
        return LogDamaged(c, u"file entries");
    for (uint64_t i = 0; i < f.count; ++i) {
        const ArchiveEntryFields e = ArchiveEntryRead(c, ArchiveFolderEntryAt(c, folder, i));
        if (!NameEntryValid(c, e.nameOffset)) return LogDamaged(c, u"name");
        if (e.folder) {
            // Recursion depth is capped at kArchiveMaxDepth, which also bounds the stack use of
            // FolderCheck.
            if (depth + 1 >= kArchiveMaxDepth) return LogDamaged(c, u"folder depth");
            // A subfolder must exist and name this folder as its parent, which keeps ".." walks
            // consistent with the tree.
            if (!Fits(e.dataOffset, c->folderEntrySize, c->folderTableSize) ||
                ArchiveFolderRead(c, ArchiveFolderAt(c, e.dataOffset)).parent != offset)
                return LogDamaged(c, u"folder tree");
            if (!FolderCheck(c, e.dataOffset, depth + 1, visited)) return false;
        } else {
            // Stored bytes lie in the archive and apart from the head block,
            // which unscrambling them in place would otherwise change.
            const uint64_t stored = e.packed ? e.packedSize : e.size;
            // Checked in two steps so that dataStart + dataOffset is known not to overflow before
            // it is used as an offset.
            if (!Fits(c->header.dataStart, e.dataOffset, c->archiveSize) ||
                !Fits(c->header.dataStart + e.dataOffset, stored, c->archiveSize))
                return LogDamaged(c, u"file data");
            const uint64_t start = c->header.dataStart + e.dataOffset;
            const uint64_t headStart = c->header.headStart;
            // A half-open range overlap test against the head block. Empty files are never counted
            // as overlapping.
            if (stored > 0 && start < headStart + c->header.headSize && headStart < start + stored)
                return LogDamaged(c, u"file data");
        }
    }
    return true;
}

// Sets the tables from the head block and checks the whole structure.
bool TablesSet(ArchiveContext* c)
{
    const ArchiveHeader& h = c->header;
    // The head block holds, in order, the name table, the file table and the folder table; each
    // one ends where the next begins.
    if (h.fileTableOffset > h.folderTableOffset || h.folderTableOffset > h.headSize) return LogDamaged(c, u"tables");
    c->nameTable = c->headBlock;
    c->fileTable = c->headBlock + h.fileTableOffset;
    c->folderTable = c->headBlock + h.folderTableOffset;
    c->nameTableSize = h.fileTableOffset;
    c->fileTableSize = h.folderTableOffset - h.fileTableOffset;
    c->folderTableSize = h.headSize - h.folderTableOffset;
    if (c->folderTableSize < c->folderEntrySize) return LogDamaged(c, u"folder table");
    const uint64_t rootParent = ArchiveFolderRead(c, ArchiveRootFolder(c)).parent;
    // The root's parent must be the "none" marker of the layout's width, the same test ".." uses
    // to stop at the root.
    if (rootParent != (c->beforeVersion6 ? kAllOnes32 : ~0ull)) return LogDamaged(c, u"root folder");
    // folderTableSize/8+1 bytes gives one bit for each byte offset in the table. An allocation
    // failure returns false without logging.
    auto* visited = static_cast<uint8_t*>(KY_ALLOC_ZEROED(static_cast<size_t>(c->folderTableSize / 8 + 1)));
    if (!visited) return false;
    const bool valid = FolderCheck(c, 0, 0, visited);
    KY_FREE(visited);
    // currentFolder is set to the root even when the check fails.
    c->currentFolder = ArchiveRootFolder(c);
    return valid;
}

// ---- Unscrambling the file data of an image ----------------------------------------------

void DataUnscramble(ArchiveContext* c, const ArchiveFolderEntry* folder)
{
    // Walks the tree recursively and unscrambles each non-empty file's stored bytes, giving both
    // the stored and the unpacked size to the keyed pass.
    const ArchiveFolderFields f = ArchiveFolderRead(c, folder);
    for (uint64_t i = 0; i < f.count; ++i) {
        const ArchiveEntryFields e = ArchiveEntryRead(c, ArchiveFolderEntryAt(c, folder, i));
        if (e.folder) {
            DataUnscramble(c, ArchiveFolderAt(c, e.dataOffset));
        } else if (e.size > 0) {
            const uint64_t stored = e.packed ? e.packedSize : e.size;
            ArchiveKeyXor(c->image + c->header.dataStart + e.dataOffset, static_cast<int64_t>(stored),
                          static_cast<int64_t>(e.size), c->key);
        }
    }
}

// Unscrambles (or scrambles back) everything the version keeps scrambled
// in the reader's image after the head block.
void ImageDataToggle(ArchiveContext* c)
{
    // Versions 5 and 6 unscramble file by file; earlier versions are scrambled as one stream from
    // position 0.
    if (c->header.version == 6) ArchiveImageUnscrambleV6(c, ArchiveRootFolder(c));
    else if (c->header.version == 5) ArchiveImageUnscrambleV5(c, ArchiveRootFolder(c));
    else ArchiveKeyXor(c->image, c->imageSize, 0, c->key);
}

// ---- Opening from a file -----------------------------------------------------------------

// Reads and unscrambles the header, with the retry with the alternate key.
bool HeaderRead(ArchiveContext* c, PlainFileRecord* file)
{
    uint8_t bytes[kHeaderMaxBytes] = {};
    // The magic and version are read first at key position 0. On a mismatch the alternate key is
    // tried once from the start of the file.
    if (ArchiveReadXor(bytes, 4, file, c->key, 0) != 4) return false;
    if (!MagicMatches(bytes)) {
        ArchiveKeyAlternate(c->key);
        if (PlainFileSeek(file, 0, kStreamSeekSet) != 0 || ArchiveReadXor(bytes, 4, file, c->key, 0) != 4 ||
            !MagicMatches(bytes))
            return false;
    }
    const uint16_t version = Le16(bytes + 2);
    // The version is known before the rest is read because it decides the header size.
    if (version < 1 || version > kArchiveMaxVersion) return false;
    // The rest of the header continues the key stream at position 4.
    const auto rest = static_cast<int64_t>(HeaderBytes(version) - 4);
    if (ArchiveReadXor(bytes + 4, rest, file, c->key, 4) != rest) return LogDamaged(c, u"header");
    HeaderParse(c, bytes);
    return true;
}

// Reads the head block of a file-backed or preloaded archive.
bool HeadRead(ArchiveContext* c, PlainFileRecord* file)
{
    const ArchiveHeader& h = c->header;
    // The head block must hold at least the root folder entry and must lie inside the archive.
    if (h.headSize < c->folderEntrySize || !Fits(h.headStart, h.headSize, c->archiveSize))
        return LogDamaged(c, u"head block");
    c->headBlock = static_cast<uint8_t*>(KY_ALLOC(h.headSize));
    if (!c->headBlock) return false;
    // The flag is set before reading so that FileOpenFailed frees the block on any later failure.
    c->headAllocated = 1;
    if (PlainFileSeek(file, static_cast<int64_t>(h.headStart), kStreamSeekSet) != 0 ||
        ArchiveReadXor(c->headBlock, h.headSize, file, c->key, HeadKeyPosition(c)) != h.headSize)
        return LogDamaged(c, u"head block");
    return TablesSet(c);
}

// Undoes a partial open: closes the file, frees whatever was allocated and clears the context.
void FileOpenFailed(ArchiveContext* c, PlainFileRecord* file)
{
    if (file) PlainFileClose(file);
    if (c->headAllocated) KY_FREE(c->headBlock);
    if (c->image) KY_FREE(c->image);
    ArchiveContextClear(c);
}

int OpenFromFile(ArchiveContext* c, const char16_t* path, const char* keyString, bool preload, int32_t async)
{
    // A context that still holds a file or an image is refused with -1, so it must be closed
    // first.
    if (!c || !path || c->archiveFile || c->image || c->imageFile) return -1;
    ArchiveContextClear(c);
    // Only an asynchronous preload opens the file for asynchronous reading.
    PlainFileRecord* file = PlainFileOpen(path, 0, 0, preload && async ? 1 : 0);
    if (!file) return -1;
    WideStrCopyBounded(c->path, sizeof c->path, path);
    ArchiveKeyPrepare(keyString, c->key);
    c->archiveSize = static_cast<uint64_t>(file->size);
    // The header and head block are read through the file even for a preload, so the tables are
    // usable before the image arrives.
    if (!HeaderRead(c, file) || !HeadRead(c, file)) {
        FileOpenFailed(c, file);
        return -1;
    }
    // Without a preload the file stays open in the context for reading entries later.
    if (!preload) {
        c->archiveFile = file;
        return 0;
    }

    // The whole file into the image; the data is unscrambled once it is in.
    if (c->archiveSize == 0 || c->archiveSize >= (1ull << 32)) {
        FileOpenFailed(c, file);
        return -1;
    }
    // The image holds the whole archive, so sizes of 4 GiB or more are refused before the read's
    // 32-bit size cast.
    c->image = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(c->archiveSize)));
    if (!c->image || PlainFileSeek(file, 0, kStreamSeekSet) != 0) {
        FileOpenFailed(c, file);
        return -1;
    }
    c->imageSize = static_cast<int64_t>(c->archiveSize);
    PlainFileRead(c->image, static_cast<uint32_t>(c->archiveSize), 1, file);
    c->imageFile = file;
    // A pending read means the image is not yet unscrambled; ArchiveAsyncWait finishes it.
    c->imageReadPending = 1;
    c->imageMode = 1;
    // A synchronous preload returns only once the read has finished and the data is unscrambled.
    if (!async) ArchivePreloadWait(c);
    return 0;
}

}  // namespace

int ArchiveContextClear(ArchiveContext* context)
{
    std::memset(context, 0, sizeof *context);
    return 0;
}

int ArchiveOpenFromPath(ArchiveContext* context, const char16_t* path, const char* keyString)
{
    return OpenFromFile(context, path, keyString, false, 0);
}

int ArchiveOpenFromPathPreload(ArchiveContext* context, const char16_t* path, const char* keyString, int32_t async)
{
    return OpenFromFile(context, path, keyString, true, async);
}

// Returns 1 when nothing is pending or the read has just finished, and 0 while the file is still
// busy. The image is unscrambled exactly once, when the pending read completes.
int ArchiveAsyncWait(ArchiveContext* context)
{
    if (!context->imageReadPending) return 1;
    if (PlainFileIdle(context->imageFile) == 0) return 0;
    PlainFileClose(context->imageFile);
    context->imageFile = nullptr;
    ImageDataToggle(context);
    context->imageReadPending = 0;
    return 1;
}

// Spins until the read is done, yielding the rest of its time slice on each pass.
void ArchivePreloadWait(ArchiveContext* context)
{
    while (ArchiveAsyncWait(context) == 0) Sleep(0);
}

// ---- Opening from memory -------------------------------------------------------------------

namespace {

// Records which parts of the caller's block have been unscrambled so that a failure can scramble
// them back.
struct ImageOpen {
    ArchiveContext* c;
    uint8_t* callerBlock;
    bool writable;  // the caller's block is unscrambled in place
    bool wholeImageUnscrambled = false;
    bool headUnscrambledInPlace = false;

    // Leaves the caller's block as it was given and the context clear.
    int Fail()
    {
        // Running the same keyed pass again restores the scrambled bytes, so the caller's block is
        // left as it was given.
        if (wholeImageUnscrambled) ArchiveKeyXor(c->image, c->imageSize, 0, c->key);
        if (headUnscrambledInPlace) ArchiveKeyXor(c->headBlock, c->header.headSize, 0, c->key);
        if (c->headAllocated) KY_FREE(c->headBlock);
        if (c->copied) KY_FREE(c->image);
        ArchiveContextClear(c);
        return -1;
    }
};

// Copies and unscrambles the first bytes at position 0, retrying with the
// alternate key.
bool MagicFind(ArchiveContext* c, const uint8_t* image, uint8_t* bytes)
{
    // Works on a copy of the first four bytes so that probing the keys never changes the image.
    std::memcpy(bytes, image, 4);
    ArchiveKeyXor(bytes, 4, 0, c->key);
    if (MagicMatches(bytes)) return true;
    ArchiveKeyAlternate(c->key);
    std::memcpy(bytes, image, 4);
    ArchiveKeyXor(bytes, 4, 0, c->key);
    return MagicMatches(bytes);
}

}  // namespace

int ArchiveOpenFromImage(ArchiveContext* context, void* image, int64_t imageSize, int32_t copy, int32_t readOnly,
                         const char* keyString, const char16_t* path)
{
    if (!context || context->archiveFile || context->image || context->imageFile) return -1;
    ArchiveContextClear(context);
    ArchiveContext* c = context;
    if (!image || imageSize < 4) return -1;
    if (path) WideStrCopyBounded(c->path, sizeof c->path, path);
    ArchiveKeyPrepare(keyString, c->key);
    // A copy is always the reader's own, so it is never treated as read-only.
    readOnly = copy ? 0 : readOnly;
    // Only an uncopied block that is not read-only is changed in place.
    ImageOpen open{c, static_cast<uint8_t*>(image), !copy && !readOnly};

    if (copy) {
        c->image = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(imageSize)));
        if (!c->image) return open.Fail();
        std::memcpy(c->image, image, static_cast<size_t>(imageSize));
        c->copied = 1;
    } else {
        c->image = static_cast<uint8_t*>(image);
    }
    c->imageSize = imageSize;
    c->archiveSize = static_cast<uint64_t>(imageSize);
    c->imageMode = 1;

    uint8_t bytes[kHeaderMaxBytes] = {};
    if (!MagicFind(c, c->image, bytes)) return open.Fail();
    const uint16_t version = Le16(bytes + 2);
    if (version < 1 || version > kArchiveMaxVersion) return open.Fail();
    const size_t headerBytes = HeaderBytes(version);
    // The whole header must be inside the image before it is decoded.
    if (static_cast<uint64_t>(imageSize) < headerBytes) {
        LogDamaged(c, u"header");
        return open.Fail();
    }
    const bool inPlace = !readOnly;  // the reader's copy or a writable block
    // Versions up to 4 are one key stream from 0, so a writable image is unscrambled all at once.
    // Restoring is recorded only for the caller's block, since a copy is freed on failure.
    if (version <= 4 && inPlace) {
        ArchiveKeyXor(c->image, imageSize, 0, c->key);
        open.wholeImageUnscrambled = !copy;
        std::memcpy(bytes, c->image, headerBytes);
    } else {
        std::memcpy(bytes, c->image, headerBytes);
        ArchiveKeyXor(bytes, static_cast<int64_t>(headerBytes), 0, c->key);
    }
    // The magic is checked again after the full header is decoded with the chosen key.
    if (!MagicMatches(bytes)) return open.Fail();
    HeaderParse(c, bytes);

    const ArchiveHeader& h = c->header;
    if (h.headSize < c->folderEntrySize || !Fits(h.headStart, h.headSize, c->archiveSize)) {
        LogDamaged(c, u"head block");
        return open.Fail();
    }
    // A read-only image gets its own unscrambled head copy. Otherwise the head is used in place:
    // versions up to 4 were already unscrambled with the whole image, and later ones are
    // unscrambled here from 0.
    if (readOnly) {
        c->headBlock = static_cast<uint8_t*>(KY_ALLOC(h.headSize));
        if (!c->headBlock) return open.Fail();
        c->headAllocated = 1;
        std::memcpy(c->headBlock, c->image + h.headStart, h.headSize);
        ArchiveKeyXor(c->headBlock, h.headSize, HeadKeyPosition(c), c->key);
    } else {
        c->headBlock = c->image + h.headStart;
        if (version >= 5) {
            ArchiveKeyXor(c->headBlock, h.headSize, 0, c->key);
            open.headUnscrambledInPlace = !copy;
        }
    }
    if (!TablesSet(c)) return open.Fail();
    // File data of versions 5 and later is unscrambled after TablesSet, because the per-file pass
    // walks the checked tables. A read-only image keeps its data scrambled.
    if (inPlace && version >= 5) ImageDataToggle(c);

    c->callerImage = 1;
    c->readOnlyImage = readOnly;
    return 0;
}

// ---- Closing -----------------------------------------------------------------------------------

int ArchiveContextClose(ArchiveContext* context)
{
    ArchiveContext* c = context;
    // Closing a context that is not open does nothing and returns 0.
    if (!c->archiveFile && !c->image && !c->imageFile) return 0;
    // A pending preload is finished first so the image and file are not freed while still in use.
    ArchivePreloadWait(c);
    // Caller images: a copy is freed, since the head lies inside it; a read-only block frees only
    // its head copy; a writable block is scrambled back, the data first and then, from version 5,
    // the head.
    if (c->callerImage) {
        if (c->copied) {
            KY_FREE(c->image);
        } else if (c->readOnlyImage) {
            KY_FREE(c->headBlock);
        } else if (c->header.version >= 5) {
            ImageDataToggle(c);
            ArchiveKeyXor(c->headBlock, c->header.headSize, 0, c->key);
        } else {
            ImageDataToggle(c);
        }
    } else if (c->imageMode) {
        KY_FREE(c->headBlock);
        KY_FREE(c->image);
    } else {
        PlainFileClose(c->archiveFile);
        KY_FREE(c->headBlock);
    }
    ArchiveContextClear(c);
    return 0;
}

int ArchiveContextRelease(ArchiveContext* context)
{
    ArchiveContextClose(context);
    return ArchiveContextClear(context);
}

// Waits for any preload so the image is complete; file-backed archives have no image and give
// null.
const uint8_t* ArchiveImagePointer(ArchiveContext* context)
{
    ArchivePreloadWait(context);
    return context->imageMode ? context->image : nullptr;
}

int ArchiveImageUnscrambleV5(ArchiveContext* context, const ArchiveFolderEntry* folder)
{
    // Both unscramble calls need an image in memory and act only on their own version; other
    // versions return 0 unchanged.
    if (!context->imageMode) return -1;
    if (context->header.version == 5) DataUnscramble(context, folder);
    return 0;
}

int ArchiveImageUnscrambleV6(ArchiveContext* context, const ArchiveFolderEntry* folder)
{
    if (!context->imageMode) return -1;
    if (context->header.version == 6) DataUnscramble(context, folder);
    return 0;
}

// ---- Entry access ------------------------------------------------------------------------------

namespace {

// Where each field of a file entry lies, and the width of the fields that
// version 6 widens.
struct EntryLayout {
    uint8_t attributes, created, accessed, written, dataOffset, size, packedSize;
    // word is the width of the name offset, attributes, data offset and sizes. The three
    // timestamps are always 64-bit.
    int word;
};
constexpr EntryLayout kEntryNarrow{4, 8, 16, 24, 32, 36, 40, 4};
constexpr EntryLayout kEntryWide{8, 16, 24, 32, 40, 48, 56, 8};

uint64_t Word(const uint8_t* p, int width) { return width == 8 ? Le64(p) : Le32(p); }

}  // namespace

ArchiveEntryFields ArchiveEntryRead(const ArchiveContext* context, const ArchiveFileEntry* entry)
{
    const auto* p = reinterpret_cast<const uint8_t*>(entry);
    const EntryLayout& l = context->beforeVersion6 ? kEntryNarrow : kEntryWide;
    // The marker that means "not packed", in the width of the layout.
    const uint64_t unpacked = l.word == 8 ? ~0ull : kAllOnes32;
    ArchiveEntryFields e{};
    e.nameOffset = Word(p, l.word);
    e.attributes = Word(p + l.attributes, l.word);
    e.created = Le64(p + l.created);
    e.accessed = Le64(p + l.accessed);
    e.written = Le64(p + l.written);
    e.dataOffset = Word(p + l.dataOffset, l.word);
    e.size = Word(p + l.size, l.word);
    // Version 1 entries have no packed size: their files are never packed.
    e.packedSize = context->header.version >= 2 ? Word(p + l.packedSize, l.word) : unpacked;
    e.folder = (e.attributes & kArchiveAttributeFolder) != 0;
    // Folders are never packed, whatever their packed-size field holds.
    e.packed = !e.folder && e.packedSize != unpacked;
    return e;
}

ArchiveFolderFields ArchiveFolderRead(const ArchiveContext* context, const ArchiveFolderEntry* folder)
{
    const auto* p = reinterpret_cast<const uint8_t*>(folder);
    const int word = context->beforeVersion6 ? 4 : 8;
    // Reads the three words after the first word of the folder entry; the first word itself is not
    // read.
    return ArchiveFolderFields{Word(p + word, word), Word(p + 2 * word, word), Word(p + 3 * word, word)};
}

const ArchiveFolderEntry* ArchiveRootFolder(const ArchiveContext* context) { return ArchiveFolderAt(context, 0); }

const ArchiveFolderEntry* ArchiveFolderAt(const ArchiveContext* context, uint64_t offset)
{
    return reinterpret_cast<const ArchiveFolderEntry*>(context->folderTable + offset);
}

const ArchiveFileEntry* ArchiveFolderEntryAt(const ArchiveContext* context, const ArchiveFolderEntry* folder,
                                             uint64_t index)
{
    const uint64_t first = ArchiveFolderRead(context, folder).first;
    // first is a byte offset into the file table, and entries follow it at the layout's entry
    // size.
    return reinterpret_cast<const ArchiveFileEntry*>(context->fileTable + first + index * context->fileEntrySize);
}

const uint8_t* ArchiveEntrySearchForm(const ArchiveContext* context, const ArchiveFileEntry* entry, uint32_t* bytes)
{
    const uint8_t* name = context->nameTable + ArchiveEntryRead(context, entry).nameOffset;
    // The byte size of the search form is its word count × 4.
    if (bytes) *bytes = static_cast<uint32_t>(Le16(name)) * 4;
    return name + 4;
}

const uint8_t* ArchiveEntryWrittenName(const ArchiveContext* context, const ArchiveFileEntry* entry)
{
    const uint8_t* name = context->nameTable + ArchiveEntryRead(context, entry).nameOffset;
    // The written name follows the search form, whose size is the word count × 4.
    return name + 4 + static_cast<size_t>(Le16(name)) * 4;
}

int64_t ArchiveDataKeyPosition(const ArchiveContext* context, const ArchiveEntryFields& entry)
{
    // Up to version 4 the data is keyed at its absolute position in the archive; from version 5
    // the key position is the entry's unpacked size.
    if (context->header.version <= 4) return static_cast<int64_t>(context->header.dataStart + entry.dataOffset);
    return static_cast<int64_t>(entry.size);
}

// ---- Lookups by name ------------------------------------------------------------------------

namespace {

bool IsSeparatorCode(uint32_t code) { return code == u'\\' || code == u'/'; }

// The length and checksum are compared before the bytes, so most mismatches end without a memcmp.
bool NameMatches(const ArchiveContext* c, const ArchiveFileEntry* entry, const ArchiveSearchName& name)
{
    const uint8_t* stored = c->nameTable + ArchiveEntryRead(c, entry).nameOffset;
    return Le16(stored) == name.length && Le16(stored + 2) == name.checksum &&
           std::memcmp(stored + 4, name.words, static_cast<size_t>(name.length) * 4) == 0;
}

const ArchiveFileEntry* FileInFolder(const ArchiveContext* c, const ArchiveFolderEntry* folder,
                                     const ArchiveSearchName& name)
{
    // Only file entries are matched; a folder with the same name is passed over.
    const uint64_t count = ArchiveFolderRead(c, folder).count;
    for (uint64_t i = 0; i < count; ++i) {
        const ArchiveFileEntry* entry = ArchiveFolderEntryAt(c, folder, i);
        if (!ArchiveEntryRead(c, entry).folder && NameMatches(c, entry, name)) return entry;
    }
    return nullptr;
}

// Whether the whole text is the one character code.
bool IsOnly(const ArchiveContext* c, const uint8_t* text, uint32_t code)
{
    // The first character must be the code, and the character after it must be the terminator.
    int length = 0;
    return CodeCharRead(text, c->codePage, &length) == code && CodeCharRead(text + length, c->codePage, nullptr) == 0;
}

bool IsDotDot(const ArchiveContext* c, const uint8_t* text)
{
    int length = 0;
    return CodeCharRead(text, c->codePage, &length) == '.' && IsOnly(c, text + length, '.');
}

// Walks the components of path from the current folder. On failure,
// failEnd receives the end of the failing component, out its search form
// (when it could be made) and packed whether it could.
int Walk(ArchiveContext* c, const uint8_t* path, ArchiveSearchName* out, const uint8_t** failEnd, bool* packed)
{
    *packed = true;
    ArchiveSearchName name{};
    bool haveName = false;
    const uint8_t* p = path;
    for (;;) {
        int length = 0;
        const uint32_t code = CodeCharRead(p, c->codePage, &length);
        if (code == 0) break;
        if (IsSeparatorCode(code)) {
            c->currentFolder = ArchiveRootFolder(c);
            p += length;
            continue;
        }
        int32_t consumed = 0;
        // Packing fails on a component too long for the search form or a character that cannot be
        // encoded.
        if (ArchiveNamePack(c, &name, p, &consumed) != 0) {
            *packed = false;
            *failEnd = p;
            return -1;
        }
        haveName = true;
        p += consumed;
        // A component that is not a folder here stops the walk; out receives its name for a later
        // file lookup.
        if (ArchiveDirectoryChange(c, &name) != 0) {
            if (out) *out = name;
            *failEnd = p;
            return -1;
        }
        if (CodeCharRead(p, c->codePage, &length) == 0) break;
        p += length;  // the separator behind the component
    }
    // On success out receives the last component packed.
    if (out && haveName) *out = name;
    return 0;
}

}  // namespace

// Letters a..z are stored in upper case, so lookups ignore their case; every other character keeps
// its bytes. The checksum is the byte sum, cut to 16 bits. Example: "ab" packs to "AB", padded to
// 4 bytes, which gives length 1 and checksum 131.
int ArchiveNamePack(const ArchiveContext* context, ArchiveSearchName* out, const void* name, int32_t* consumed)
{
    const int32_t page = context->codePage;
    const auto* p = static_cast<const uint8_t*>(name);
    size_t bytes = 0;
    uint32_t sum = 0;
    for (;;) {
        int length = 0;
        const uint32_t code = CodeCharRead(p, page, &length);
        if (code == 0 || IsSeparatorCode(code)) break;
        uint8_t form[8];
        uint32_t formBytes = static_cast<uint32_t>(length);
        if (code >= 'a' && code <= 'z') formBytes = CodeCharWrite(code - ('a' - 'A'), page, form, sizeof form);
        else std::memcpy(form, p, static_cast<size_t>(length));
        // The padded form must fit, with at least one zero byte.
        if (formBytes == 0 || bytes + formBytes >= kArchiveSearchNameBytes) return -1;
        for (uint32_t i = 0; i < formBytes; ++i) sum += form[i];
        std::memcpy(out->words + bytes, form, formBytes);
        bytes += formBytes;
        p += length;
    }
    // Rounding bytes+4 down to a multiple of 4 always leaves at least one zero byte: 2 bytes pad
    // to 4, and 4 bytes pad to 8.
    const size_t padded = (bytes + 4) & ~static_cast<size_t>(3);
    std::memset(out->words + bytes, 0, padded - bytes);
    out->checksum = static_cast<uint16_t>(sum);
    out->length = static_cast<uint16_t>(padded / 4);
    if (consumed) *consumed = static_cast<int32_t>(p - static_cast<const uint8_t*>(name));
    return 0;
}

int ArchiveDirectoryChange(ArchiveContext* context, const ArchiveSearchName* name)
{
    // Only folders are matched. currentFolder changes only on success.
    const ArchiveFolderEntry* folder = context->currentFolder;
    const uint64_t count = ArchiveFolderRead(context, folder).count;
    for (uint64_t i = 0; i < count; ++i) {
        const ArchiveFileEntry* entry = ArchiveFolderEntryAt(context, folder, i);
        const ArchiveEntryFields e = ArchiveEntryRead(context, entry);
        if (e.folder && NameMatches(context, entry, *name)) {
            context->currentFolder = ArchiveFolderAt(context, e.dataOffset);
            return 0;
        }
    }
    return -1;
}

int ArchiveEntryFind(ArchiveContext* context, const void* path, int32_t restore, ArchiveSearchName* out)
{
    ArchiveContext* c = context;
    const auto* text = static_cast<const uint8_t*>(path);
    // "." leaves the folder as it is, and a lone separator goes to the root.
    if (IsOnly(c, text, '.')) return 0;
    if (IsOnly(c, text, '\\') || IsOnly(c, text, '/')) {
        c->currentFolder = ArchiveRootFolder(c);
        return 0;
    }
    // ".." moves to the parent and fails at the root, whose parent is the "none" marker.
    if (IsDotDot(c, text)) {
        const uint64_t parent = ArchiveFolderRead(c, c->currentFolder).parent;
        if (parent == (c->beforeVersion6 ? kAllOnes32 : ~0ull)) return -1;
        c->currentFolder = ArchiveFolderAt(c, parent);
        return 0;
    }
    const ArchiveFolderEntry* saved = c->currentFolder;
    const uint8_t* failEnd = nullptr;
    bool packed = true;
    // On success the walk leaves currentFolder at the folder reached. restore equal to 1 undoes a
    // partial walk only on failure.
    if (Walk(c, text, out, &failEnd, &packed) == 0) return 0;
    if (restore == 1) c->currentFolder = saved;
    return -1;
}

const ArchiveFileEntry* ArchiveEntrySearch(ArchiveContext* context, const void* path)
{
    ArchiveContext* c = context;
    const ArchiveFolderEntry* saved = c->currentFolder;
    ArchiveSearchName name{};
    const uint8_t* failEnd = nullptr;
    bool packed = true;
    const ArchiveFileEntry* result = nullptr;
    // A path whose components are all folders names no file; otherwise the
    // first component that is not a folder must be the last one, and is
    // looked for as a file in the folder reached.
    if (Walk(c, static_cast<const uint8_t*>(path), &name, &failEnd, &packed) != 0 && packed &&
        CodeCharRead(failEnd, c->codePage, nullptr) == 0)
        result = FileInFolder(c, c->currentFolder, name);
    // currentFolder is restored in every case, so a search never moves the current folder.
    c->currentFolder = saved;
    return result;
}

const ArchiveFileEntry* ArchiveEntrySearchV5(ArchiveContext* context, const void* path)
{
    // Each call searches only archives of its own version range and otherwise gives null.
    return context->header.version <= 5 ? ArchiveEntrySearch(context, path) : nullptr;
}

const ArchiveFileEntry* ArchiveEntrySearchV6(ArchiveContext* context, const void* path)
{
    return context->header.version == 6 ? ArchiveEntrySearch(context, path) : nullptr;
}

int ArchiveEntryLocate(ArchiveContext* context, const void* name, int32_t codePage, uint64_t* offset, uint64_t* size)
{
    ArchivePreloadWait(context);
    // A name in another code page is converted into a 4096-byte buffer, and a failed conversion
    // gives -1.
    char converted[4096];
    if (codePage != context->codePage) {
        if (CodeTextConvert(name, codePage, converted, sizeof converted, context->codePage) == 0) return -1;
        name = converted;
    }
    const ArchiveFileEntry* entry = ArchiveEntrySearch(context, name);
    if (!entry) return -1;
    const ArchiveEntryFields e = ArchiveEntryRead(context, entry);
    // The offset is absolute within the archive; the size is the unpacked size, not the stored
    // one.
    if (offset) *offset = context->header.dataStart + e.dataOffset;
    if (size) *size = e.size;
    return 0;
}

}  // namespace KyLib
