#pragma once
// The engine's archives ("KYA" files, magic "KY", versions 1 to 6) and their
// reader. An archive is a header, a data area and a head block that holds,
// in this order, the name table, the file table and the folder table; each
// stored byte is scrambled with a 12-byte key. All numbers in the file are
// little-endian and are read field by field.
//
//   header (versions 1-3: 24 bytes, 4-5: 28, 6: 48)
//     "KY", version u16, head size u32, then data start, head start, file
//     table offset, folder table offset (u32 each; u64 in version 6) and,
//     from version 4, the code page of the names (u32; u64 in version 6)
//   name entry (in the name table, by offset): length L in words u16,
//     checksum u16 (the sum of the search form's bytes), the search form
//     (ASCII a-z made upper case) and the name as written, 4 x L bytes each,
//     zero-padded
//   file entry (by offset; 40 bytes in version 1, 44 in 2-5, 64 in 6): name
//     offset, attributes (0x10 a folder), creation, access and write times,
//     data offset (a folder's: its folder entry), size, packed size (all
//     ones: stored unpacked; absent in version 1)
//   folder entry (by offset, the root first; 16 bytes, 32 in version 6): an
//     unused word, the parent's offset (all ones at the root), the number of
//     file entries and the offset of the first
//
// Key positions: versions 1 to 4 scramble the whole file as one run from 0;
// versions 5 and 6 scramble the header from 0, the head block from 0 at its
// first byte and each file's stored bytes from the file's size.
//
// Every table range, entry, name and data range is checked when an archive
// opens, and the folders must form a tree that each folder's parent field
// agrees with; an archive that fails the checks does not open.
#include <cstdint>

#include "file/KyFilePlain.h"

namespace KyLib {

constexpr int kArchiveKeyBytes = 12;
constexpr int kArchiveMaxVersion = 6;
constexpr uint32_t kArchiveAttributeFolder = 0x10;
constexpr int kArchivePathUnits = 1024;
constexpr int kArchiveSearchNameBytes = 1024;
// Deepest folder nesting an archive may have.
constexpr int kArchiveMaxDepth = 256;

// The key material, shared with the tool that writes archives. The key made
// without a key string is twelve fill bytes; every prepared byte b then
// becomes ((b ^ transformXor) * transformMultiplier + transformAdd) mod 256
// (the multiplier is odd, so that the transform is one-to-one). The
// alternate key is twelve alternate bytes, without the transform.
struct ArchiveKeySettingsRecord {
    uint8_t fillByte;
    uint8_t transformXor;
    uint8_t transformMultiplier;
    uint8_t transformAdd;
    uint8_t alternateByte;
};
extern ArchiveKeySettingsRecord ArchiveKeySettings;
ArchiveKeySettingsRecord ArchiveKeySettingsDefault();

// The header, unscrambled, with every field widened to 64 bits.
struct ArchiveHeader {
    uint16_t version;
    uint32_t headSize;
    uint64_t dataStart;
    uint64_t headStart;
    uint64_t fileTableOffset;
    uint64_t folderTableOffset;
    uint64_t codePage;  // as stored (0 before version 4)
};

// Entries are addressed as bytes in the head block.
struct ArchiveFileEntry;
struct ArchiveFolderEntry;

// A file entry's fields, widened.
struct ArchiveEntryFields {
    uint64_t nameOffset;
    uint64_t attributes;
    uint64_t created;
    uint64_t accessed;
    uint64_t written;
    uint64_t dataOffset;
    uint64_t size;
    uint64_t packedSize;
    bool folder;
    bool packed;
};

struct ArchiveFolderFields {
    uint64_t parent;
    uint64_t count;
    uint64_t first;
};

// One open archive.
struct ArchiveContext {
    int32_t beforeVersion6;
    ArchiveHeader header;
    int32_t codePage;              // of the names, after the check of known pages
    PlainFileRecord* archiveFile;  // null for memory images
    uint8_t* image;                // the whole archive in memory, or null
    uint8_t* headBlock;            // unscrambled (allocated, or inside the image)
    const uint8_t* fileTable;
    const uint8_t* folderTable;
    const uint8_t* nameTable;  // the head block's start
    const ArchiveFolderEntry* currentFolder;
    char16_t path[kArchivePathUnits];
    uint8_t key[kArchiveKeyBytes];
    int32_t imageMode;    // 1: read from memory
    int32_t callerImage;  // 1: the image was given by the caller
    int64_t imageSize;
    int32_t copied;         // 1: the image is the reader's copy of the caller's block
    int32_t readOnlyImage;  // 1: the caller's image is used in place and never written
    int32_t imageReadPending;
    PlainFileRecord* imageFile;  // the file being preloaded
    // Derived at open: bytes of the archive and of each table, and the sizes
    // of one file entry and one folder entry.
    uint64_t archiveSize;
    uint64_t nameTableSize;
    uint64_t fileTableSize;
    uint64_t folderTableSize;
    uint32_t fileEntrySize;
    uint32_t folderEntrySize;
    int32_t headAllocated;  // 1: headBlock is the reader's own block
};

// The search form of one name: upper-cased, zero-padded words, their 16-bit
// byte sum and their count.
struct ArchiveSearchName {
    uint8_t words[kArchiveSearchNameBytes];
    uint16_t checksum;
    uint16_t length;
};

int ArchiveContextClear(ArchiveContext* context);
int ArchiveOpenFromPath(ArchiveContext* context, const char16_t* path, const char* keyString);
int ArchiveOpenFromPathPreload(ArchiveContext* context, const char16_t* path, const char* keyString, int32_t async);
// readOnly counts only without copy. The image must stay valid until the
// context is closed unless it is copied.
int ArchiveOpenFromImage(ArchiveContext* context, void* image, int64_t imageSize, int32_t copy, int32_t readOnly,
                         const char* keyString, const char16_t* path);
int ArchiveContextClose(ArchiveContext* context);
int ArchiveContextRelease(ArchiveContext* context);
// 1 when no preload is pending (finishing one whose read is done), else 0.
int ArchiveAsyncWait(ArchiveContext* context);
// Waits, yielding, for a pending preload.
void ArchivePreloadWait(ArchiveContext* context);
const uint8_t* ArchiveImagePointer(ArchiveContext* context);
// The offset of a file's stored bytes from the archive's start and its size;
// name is in codePage. 0, or -1 when there is no such file.
int ArchiveEntryLocate(ArchiveContext* context, const void* name, int32_t codePage, uint64_t* offset, uint64_t* size);

const ArchiveFileEntry* ArchiveEntrySearchV5(ArchiveContext* context, const void* path);
const ArchiveFileEntry* ArchiveEntrySearchV6(ArchiveContext* context, const void* path);
// The entry of the file at path (archive code page) from the current folder;
// null when there is none. The current folder is left as it was.
const ArchiveFileEntry* ArchiveEntrySearch(ArchiveContext* context, const void* path);
// Walks path (archive code page) from the current folder, which ends at the
// folder reached. On failure the current folder is put back when restore is
// 1, and the failing component's search form is copied out.
int ArchiveEntryFind(ArchiveContext* context, const void* path, int32_t restore, ArchiveSearchName* out);
int ArchiveDirectoryChange(ArchiveContext* context, const ArchiveSearchName* name);
// The search form of the first component of name (up to "\" or "/"); the
// bytes it took are reported in consumed. -1 when the form does not fit.
int ArchiveNamePack(const ArchiveContext* context, ArchiveSearchName* out, const void* name, int32_t* consumed);

void ArchiveKeyPrepare(const char* keyString, uint8_t* key);
void ArchiveKeyAlternate(uint8_t* key);
void ArchiveKeyXor(void* buffer, int64_t length, int64_t position, const uint8_t* key);
// Reads length bytes at the file's position and unscrambles them at
// keyPosition (-1: the file position before the read). The bytes read.
int64_t ArchiveReadXor(void* buffer, int64_t length, PlainFileRecord* file, const uint8_t* key, int64_t keyPosition);
int ArchiveImageUnscrambleV5(ArchiveContext* context, const ArchiveFolderEntry* folder);
int ArchiveImageUnscrambleV6(ArchiveContext* context, const ArchiveFolderEntry* folder);

// ---- Entry access ------------------------------------------------------------------------

ArchiveEntryFields ArchiveEntryRead(const ArchiveContext* context, const ArchiveFileEntry* entry);
ArchiveFolderFields ArchiveFolderRead(const ArchiveContext* context, const ArchiveFolderEntry* folder);
const ArchiveFolderEntry* ArchiveRootFolder(const ArchiveContext* context);
const ArchiveFolderEntry* ArchiveFolderAt(const ArchiveContext* context, uint64_t offset);
// Entry index of a folder (0 to count - 1).
const ArchiveFileEntry* ArchiveFolderEntryAt(const ArchiveContext* context, const ArchiveFolderEntry* folder,
                                             uint64_t index);
// The name entry's search form and written name, 4 x L bytes each (each
// ends with a zero unit of the archive's code page).
const uint8_t* ArchiveEntrySearchForm(const ArchiveContext* context, const ArchiveFileEntry* entry, uint32_t* bytes);
const uint8_t* ArchiveEntryWrittenName(const ArchiveContext* context, const ArchiveFileEntry* entry);
// The key position of a file's first stored byte: its file offset in
// versions 1 to 4, its size in 5 and 6.
int64_t ArchiveDataKeyPosition(const ArchiveContext* context, const ArchiveEntryFields& entry);

// The archive-aware stream layer's start and end (file/KyArchiveStream.h).
int ArchiveLayerStartUp();
int ArchiveLayerShutDown();

}  // namespace KyLib
