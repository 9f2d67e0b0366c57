#pragma once
// The archive-aware set of the table functions, the default set. Each path
// is looked up first in an archive named after one of its leading folders
// (shortest first, the drive itself included: C:\GAME\DATA\X.PNG looks for
// C:.KYA, C:\GAME.KYA, then C:\GAME\DATA.KYA); a path that an archive covers
// is read from it and never from the disk, and only a path that no archive
// covers is opened as a plain file. Archives found stay open in a cache of
// up to 4096; up to 0x8000 files may be open through the layer at once.
//
// The archive lock serialises opens, closes and the start of listings, and
// with them the cache, the open-file table and the last hit. Reads, seeks
// and the other per-file operations run without it: each open file must be
// used by one thread at a time.
#include <atomic>
#include <cstdint>

#include "base/KyLock.h"
#include "file/KyArchiveFile.h"

namespace KyLib {

constexpr int kArchiveOpenFileMax = 0x8000;
constexpr int kArchiveCacheMax = 4096;
constexpr uint32_t kArchiveStreamTag = 0xF0000000u;
constexpr int kArchiveCachePathUnits = 520;
constexpr int kArchiveLayerPathUnits = 1536;

// One open file: inside an archive, or plain.
struct ArchiveStreamRecord {
    int32_t inArchive;
    PlainFileRecord* plain;
    int32_t cacheSlot;
    ArchiveOpenFile file;
};

// One cached archive.
struct ArchiveCacheRecord {
    int32_t refCount;  // open files and listings that use it
    ArchiveContext context;
    char16_t path[kArchiveCachePathUnits];
    int32_t pathCut;  // 1: the path did not fit and never matches
};

// One listing.
struct ArchiveStreamFind {
    int32_t inArchive;
    int32_t cacheSlot;
    intptr_t inner;  // a plain find handle or an ArchiveFindState
};

struct ArchiveLayerStateRecord {
    std::atomic<int32_t> started;
    LockRecord lock;
    std::atomic<ArchiveStreamRecord*> openFiles[kArchiveOpenFileMax];
    int32_t openCount;
    ArchiveCacheRecord* cache[kArchiveCacheMax];
    int32_t cacheCount;
    char16_t lastArchivePath[kArchiveLayerPathUnits];
    int32_t lastArchiveIndex;
    int32_t lastPrefixUnits;  // 0 before the first lookup
    // Settings; this system keeps the defaults.
    int32_t plainFirst;  // 1: the plain file before the archives
    int32_t ownExtensionUse;
    char16_t ownExtension[16];
    int32_t keyStringUse;
    char keyString[64];
};
extern ArchiveLayerStateRecord ArchiveLayerState;

int ArchiveLayerStartUp();
int ArchiveLayerShutDown();

void* ArchiveStreamOpen(const char16_t* path, int32_t cacheFlag, int32_t reservedFlag, int32_t asyncFlag);
int32_t ArchiveStreamClose(void* stream);
int64_t ArchiveStreamTell(void* stream);
int32_t ArchiveStreamSeek(void* stream, int64_t offset, int32_t origin);
// Elements read; 0 for a bad handle. Inside an archive a final partial
// element is copied and consumed but not counted.
uint32_t ArchiveStreamRead(void* buffer, uint32_t elementSize, uint32_t count, void* stream);
int32_t ArchiveStreamEof(void* stream);
int32_t ArchiveStreamIdle(void* stream);
int32_t ArchiveStreamChangeDir(const char16_t* path);
int32_t ArchiveStreamGetDir(char16_t* buffer);
int32_t ArchiveStreamGetDirSized(char16_t* buffer, int32_t bytes);
intptr_t ArchiveStreamFindFirst(const char16_t* pattern, FileFindRecord* record);
int32_t ArchiveStreamFindNext(intptr_t find, FileFindRecord* record);
int32_t ArchiveStreamFindClose(intptr_t find);

// The set in slot order; the process's table starts out holding it.
inline constexpr StreamFunctionTable kArchiveStreamFunctions{
    ArchiveStreamOpen,     ArchiveStreamClose,       ArchiveStreamTell,      ArchiveStreamSeek,
    ArchiveStreamRead,     ArchiveStreamEof,         ArchiveStreamIdle,      ArchiveStreamChangeDir,
    ArchiveStreamGetDir,   ArchiveStreamGetDirSized, ArchiveStreamFindFirst, ArchiveStreamFindNext,
    ArchiveStreamFindClose};
StreamFunctionTable ArchiveStreamFunctionTable();

// The cache slot of the archive at path with its reference count raised, or
// -1. Call with the archive lock held.
int ArchiveOpenCached(const char16_t* path, void* image, int64_t imageSize, int32_t copy, int32_t readOnly,
                      int32_t hint, int32_t preload, int32_t async);
// Closes every cached archive that nothing uses.
void ArchiveCachePurge();
// The cache slot of the archive that covers path and the rest of the path
// inside it (archive code page), or -1 when no archive covers it. Call with
// the archive lock held.
int ArchivePathSplit(const char16_t* path, int32_t* slot, void* inner, uint32_t innerBytes);
// The full form of path in upper case, against the current directory.
int ArchivePathResolve(const char16_t* path, char16_t* output, uint32_t outputBytes);

}  // namespace KyLib
