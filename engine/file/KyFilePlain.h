#pragma once
// Plain files of the operating system: the read-only set of the thirteen
// table functions, the Windows back end under it (direct reads, or an access
// thread per file with an optional 128 KiB read-ahead cache), listings,
// temporary files, files opened for writing, and the wrappers in front of an
// application's own table.
#include <cstdint>

#include "file/KyFile.h"
#include "win/file.h"

namespace KyLib {

constexpr int kPlainPathUnits = 1536;
constexpr uint32_t kReadAheadCacheBytes = 0x20000;

// Commands of the access thread.
enum FileThreadCommand : int32_t {
    FileThreadOpen = 0,
    FileThreadClose = 1,
    FileThreadRead = 2,
    FileThreadSeek = 3,
    FileThreadExit = 4,
};

// The part of a PlainFileRecord that its access thread works on. The caller
// writes the command fields while the done event is set; the thread reads
// them while it is unset.
struct FileAccessThread {
    uint32_t threadId;
    HANDLE thread;
    HANDLE file;          // the thread's own handle; null when closed
    HANDLE commandEvent;  // manual reset, created unset
    HANDLE doneEvent;     // manual reset, created set
    int32_t command;
    int32_t openFailed;
    char16_t path[kPlainPathUnits];
    uint8_t* readDestination;
    int64_t readPosition;
    uint32_t byteCount;  // to read; afterwards the bytes read from the file
    uint32_t readTotal;  // after a read: the bytes it delivered, cache and file together
    int64_t seekPosition;
    uint8_t* cache;  // kReadAheadCacheBytes, or null without the cache flag
    int64_t cachePosition;
    int64_t cacheFill;
};

// One open read-only file.
struct PlainFileRecord {
    int32_t eof;  // 1 after a read that found nothing left; cleared by a seek
    int64_t position;
    int64_t size;       // taken at open
    int32_t asyncFlag;  // reads return before their data has arrived
    HANDLE file;        // direct mode
    int32_t threadMode;
    int32_t cacheFlag;
    FileAccessThread access;
};

// ---- The plain set ------------------------------------------------------------------

PlainFileRecord* PlainFileOpen(const char16_t* path, int32_t cacheFlag, int32_t reservedFlag, int32_t asyncFlag);
// 0; -1 when the close fails (the record then stays allocated).
int32_t PlainFileClose(PlainFileRecord* record);
inline int64_t PlainFileTell(PlainFileRecord* record) { return record->position; }
// 0, or -1 for an origin other than 0, 1, 2 or a failed move.
int32_t PlainFileSeek(PlainFileRecord* record, int64_t offset, int32_t origin);
// Whole elements read; a final partial element is not read.
uint32_t PlainFileRead(void* buffer, uint32_t elementSize, uint32_t count, PlainFileRecord* record);
int32_t PlainFileEof(PlainFileRecord* record);
int IsFileIdleWin(PlainFileRecord* record);
// A file in direct mode is always idle, without asking the back end.
inline int32_t PlainFileIdle(PlainFileRecord* record) { return record->threadMode ? IsFileIdleWin(record) : 1; }
int32_t PlainFileChangeDir(const char16_t* path);
// The current directory, at most kPlainPathUnits units with the terminator.
int32_t PlainFileGetDir(char16_t* buffer);
int32_t PlainFileGetDirSized(char16_t* buffer, int32_t bytes);
intptr_t PlainFileFindFirst(const char16_t* pattern, FileFindRecord* record);
int32_t PlainFileFindNext(intptr_t find, FileFindRecord* record);
int32_t PlainFileFindClose(intptr_t find);

// The set as table slots.
StreamFunctionTable PlainFileFunctionTable();

// ---- The Windows back end -----------------------------------------------------------

int OpenFileWin(PlainFileRecord* record, const char16_t* path, int32_t cacheFlag, int32_t reservedFlag);
int CloseFileWin(PlainFileRecord* record);
// Reads larger than this go to the file, or to the access thread, in pieces:
// both count in 32 bits.
constexpr uint64_t kFileReadPiece = 0x40000000;
// Reads bytes into destination with ReadFile, in pieces; the bytes read.
inline uint64_t ReadFileDirect(HANDLE file, uint8_t* destination, uint64_t bytes)
{
    uint64_t done = 0;
    while (done < bytes) {
        const auto piece = static_cast<DWORD>(bytes - done < kFileReadPiece ? bytes - done : kFileReadPiece);
        DWORD read = 0;
        if (!ReadFile(file, destination + done, piece, &read, nullptr) || read == 0) break;
        done += read;
        if (read < piece) break;
    }
    return done;
}
// Thread mode's part of ReadFileWin.
uint64_t ReadFileThreadWin(void* buffer, uint64_t bytes, PlainFileRecord* record);
// Direct mode: the bytes read. Thread mode: elementSize x count, at once
// for an asynchronous file.
inline uint64_t ReadFileWin(void* buffer, uint32_t elementSize, uint32_t count, PlainFileRecord* record)
{
    const uint64_t bytes = static_cast<uint64_t>(elementSize) * count;
    if (!record->threadMode) return ReadFileDirect(record->file, static_cast<uint8_t*>(buffer), bytes);
    return ReadFileThreadWin(buffer, bytes, record);
}
// Moves to position from the start; -1 when a direct move fails.
int SeekFileWin(PlainFileRecord* record, int64_t position);
DWORD WINAPI FileThreadMain(void* access);

struct PlainFindHandle {
    HANDLE find;
};
int FindFirstWin(PlainFindHandle* find, const char16_t* pattern, FileFindRecord* record);
int FindNextWin(PlainFindHandle* find, FileFindRecord* record);
int FindCloseWin(PlainFindHandle* find);
void FillFindRecord(const WIN32_FIND_DATAW* data, FileFindRecord* record);
// GetCurrentDirectoryW's result for bytes / 2 units; the buffer is left
// empty when the directory does not fit.
DWORD GetCurrentDirWin(char16_t* buffer, int32_t bytes);

// A new empty file in the temporary folder, open for writing; its full path
// is copied into path (bounded by bytes) when given. Null on failure.
HANDLE CreateTempFileWin(char16_t* path, int32_t bytes);
int WriteFileWin(HANDLE file, const void* data, uint32_t bytes, uint32_t* written);
int SeekWriteFileWin(HANDLE file, int64_t offset, int32_t origin);
int CloseWriteFileWin(HANDLE file);

// ---- Wrappers over an application's table -----------------------------------------

// Copies the application's table; the wrappers call it from then on.
void UserStreamTableSet(const UserStreamFunctionTable* table);
StreamFunctionTable UserStreamFunctionTableWrappers();

}  // namespace KyLib
