#pragma once
// Files and folder listings inside an open archive. A packed file is
// expanded whole when it opens; an unpacked one is read on demand and
// unscrambled as it is read. With the asynchronous flag the stored bytes
// are requested at once and unscrambled (and expanded) by a completion that
// runs when the caller polls.
#include <cstdint>

#include "file/KyArchive.h"
#include "file/KyFile.h"

namespace KyLib {

enum ArchiveCompletion : int32_t {
    ArchiveCompletionNone = 0,
    ArchiveCompletionPacked = 1,  // a packed file's stored bytes wait to be unscrambled and expanded
    ArchiveCompletionRead = 2,    // a plain read waits to be unscrambled
};

struct ArchiveOpenFile {
    ArchiveContext* archive;
    const ArchiveFileEntry* entry;
    ArchiveEntryFields fields;  // the entry's fields, read once
    uint8_t* expanded;          // the whole file, for packed files
    uint8_t* packedBytes;       // a temporary copy of the stored bytes
    PlainFileRecord* ownFile;   // every open file reads the archive file through its own handle
    int32_t eof;
    int64_t position;
    int32_t asyncFlag;
    int32_t pending;
    int64_t readStart;
    uint8_t* pendingDestination;
    int64_t pendingLength;
    int32_t isExpanded;  // 1: reads come from expanded
    int32_t damaged;     // 1: the packed data could not be expanded; reads give nothing
    // Taken from the archive at open, so that a read uses this record alone:
    // the archive offset of the stored bytes, the key position of their first
    // byte, and the key.
    uint64_t dataStart;
    int64_t keyStart;
    uint8_t key[kArchiveKeyBytes];
};

struct ArchiveFindState {
    ArchiveContext* archive;
    uint8_t pattern[1536];  // archive code page, upper-cased
    const ArchiveFolderEntry* folder;
    int32_t index;  // the next entry: 0 ".", 1 ".." (not at the root), then the folder's entries
};

int ArchiveFileOpen(ArchiveOpenFile* file, ArchiveContext* archive, const void* path, int32_t asyncFlag);
// Bytes read (at most bytes).
int64_t ArchiveFileRead(ArchiveOpenFile* file, void* buffer, uint64_t bytes);
int ArchiveFileSeek(ArchiveOpenFile* file, int64_t offset, int32_t origin);
int64_t ArchiveFileTell(ArchiveOpenFile* file);
// -1 when the eof flag is set, else 0.
int ArchiveFileEof(ArchiveOpenFile* file);
// 1 when nothing is pending (finishing a completion whose read is done),
// else 0.
int ArchiveFilePoll(ArchiveOpenFile* file);
int ArchiveFileClose(ArchiveOpenFile* file);

// A listing of the folder part of path (archive code page) with the last
// component as the pattern; -1 when the folder cannot be walked or nothing
// matches. The first match fills record.
intptr_t ArchiveFolderFindFirst(ArchiveContext* archive, const void* path, FileFindRecord* record);
// The next match from the state's index, which is left on the match; -1
// when no entry is left.
int ArchiveFolderFindNext(ArchiveFindState* state, FileFindRecord* record);
// Splits path at its last "\", "/" or ":" into the folder part (without the
// separator) and the name; -1 when either does not fit its buffer.
int ArchivePathSplitName(const ArchiveContext* archive, const void* path, void* name, uint32_t nameBytes, void* folder,
                         uint32_t folderBytes);
// 0 when the name matches the pattern, -1 when not. "*" takes the first
// occurrence of what follows it, "?" any one character; the match succeeds
// as soon as either the name or the pattern is used up.
int ArchiveWildcardMatch(const ArchiveContext* archive, const void* name, const void* pattern);

}  // namespace KyLib
