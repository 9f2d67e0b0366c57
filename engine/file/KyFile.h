#pragma once
// The file API over the stream-function table (file/KyStream.h): access to
// the table's slots, the choice of the set it holds, File handles that read
// text files line by line, full paths, directory-listing records and the
// functions over a file opened for writing.
//
// Paths handed to the table are wide text (UTF-16); the File-handle open and
// an application's own table take text of the narrow code page.
#include <cstddef>
#include <cstdint>

#include "base/KyClock.h"
#include "file/KyStream.h"
#include "win/kernel.h"

namespace KyLib {

constexpr int kFindNameUnits = 260;

// One directory entry as the find functions return it.
struct FileFindRecord {
    char16_t name[kFindNameUnits];  // without folder, zero-terminated
    int32_t directory;              // 1 for a folder
    uint64_t size;                  // 0 for folders and the "." and ".." of archives
    DateTimeRecord created;         // local time
    DateTimeRecord written;
};

// The same in the narrow code page, as an application's find functions fill
// it.
struct FileFindRecordNarrow {
    char name[kFindNameUnits];
    int32_t directory;
    uint64_t size;
    DateTimeRecord created;
    DateTimeRecord written;
};

// An application's own file functions, in the slot order of
// StreamFunctionTable, with narrow text.
struct UserStreamFunctionTable {
    void* (*open)(const char* path, int32_t cacheFlag, int32_t reservedFlag, int32_t asyncFlag);
    int32_t (*close)(void* stream);
    int64_t (*tell)(void* stream);
    int32_t (*seek)(void* stream, int64_t offset, int32_t origin);
    uint32_t (*read)(void* buffer, uint32_t elementSize, uint32_t count, void* stream);
    int32_t (*eof)(void* stream);
    int32_t (*idle)(void* stream);
    int32_t (*changeDir)(const char* path);
    int32_t (*getDir)(char* buffer);
    int32_t (*getDirSized)(char* buffer, int32_t bytes);  // may be null
    intptr_t (*findFirst)(const char* pattern, FileFindRecordNarrow* record);
    int32_t (*findNext)(intptr_t find, FileFindRecordNarrow* record);
    int32_t (*findClose)(intptr_t find);
};

constexpr intptr_t kFindHandleNone = -1;

struct StreamSettingsRecord {
    // 1: the default table is the archive-aware set, 0: the plain set.
    int32_t archiveUse;
};
extern StreamSettingsRecord StreamSettings;

// ---- The table -------------------------------------------------------------------

// With an application table: its functions, behind wrappers that convert
// paths and find records. With null: the archive-aware set, or the plain set
// when archive use is off. 0; -1 (the table unchanged) for an application
// table with an empty slot other than getDirSized.
int StreamTableSelect(const UserStreamFunctionTable* table);

// Each forwards to the slot of the current table.
void* StreamTableOpen(const char16_t* path, int32_t cacheFlag, int32_t reservedFlag, int32_t asyncFlag);
int32_t StreamTableClose(void* stream);
int64_t StreamTableTell(void* stream);
int32_t StreamTableSeek(void* stream, int64_t offset, int32_t origin);
uint32_t StreamTableRead(void* buffer, uint32_t elementSize, uint32_t count, void* stream);
int32_t StreamTableEof(void* stream);
int32_t StreamTableIdle(void* stream);
int StreamTableChangeDir(const char16_t* path);
// The sized get-directory slot when the table has one, else the unsized one.
int StreamTableCurrentDir(char16_t* buffer, int bytes);

// ---- File handles (kind 17) --------------------------------------------------------

int FileSystemStartUp();
int FileSystemShutDown();
int FileSystemStartedQuery();

// A File handle; 0 when the file cannot be opened; -1 when the path buffer or
// the handle cannot be made.
int FileHandleOpenPath(const char* path, int32_t asyncRead);
int FileHandleOpen(const char16_t* path, int32_t asyncRead, int32_t asyncLoad);
// The kind's delete callback: closes the stream or frees the image.
int32_t FileHandleDeleteCallback(void* object);
// 1 at the end, 0 before it, -1 for an unusable handle.
int FileHandleAtEndQuery(int handle);
// Reads one line (ended by CR LF, which is not returned) of at most
// size - 1 units of the narrow code page into buffer, terminated; returns
// its length in bytes, or -1 at the end, for a size below 1 or an unusable
// handle. A longer line is returned in pieces; CR LF is never split between
// two pieces.
int FileHandleLineRead(char* buffer, int size, int handle);

// ---- Paths and records ---------------------------------------------------------------

// The full form of path (relative to base, or to the current directory when
// base is null) in at most outputBytes bytes, always terminated. 0.
int FullPathBuild(const char16_t* path, char16_t* output, int outputBytes, const char16_t* base);
// The path builder behind FullPathBuild and the archive layer's resolver:
// output holds units units; with upper every ASCII letter written (the
// base's too) is made upper case; with singleCharDrive a drive is one unit
// and ":", else a run of ASCII letters and digits and ":".
void PathBuildCore(const char16_t* path, char16_t* output, size_t units, const char16_t* base, bool upper,
                   bool singleCharDrive);
// The narrow record with its name converted to the wide code page. 0.
int FindRecordFromCurrentCode(const FileFindRecordNarrow* narrow, FileFindRecord* record);

// ---- Files opened for writing ----------------------------------------------------------

int OutputFileWrite(HANDLE file, const void* data, uint32_t bytes, uint32_t* written);
// The low 32 bits of offset are used, signed; origin 0 start, 1 current,
// 2 end, any other value start.
int OutputFileSeek(HANDLE file, int64_t offset, int32_t origin);
// Non-zero on success.
int OutputFileClose(HANDLE file);

}  // namespace KyLib
