// The plain read-only set of the table functions.
#include "file/KyFilePlain.h"

#include "memory/KyMemory.h"

namespace KyLib {

// Null path or allocation failure gives null. The record starts zeroed, with the async flag set
// before OpenFileWin; a failed open frees it.
PlainFileRecord* PlainFileOpen(const char16_t* path, int32_t cacheFlag, int32_t reservedFlag, int32_t asyncFlag)
{
    if (!path) return nullptr;
    auto* record = static_cast<PlainFileRecord*>(KY_ALLOC_ZEROED(sizeof(PlainFileRecord)));
    if (!record) return nullptr;
    record->asyncFlag = asyncFlag;
    if (OpenFileWin(record, path, cacheFlag, reservedFlag) != 0) {
        KY_FREE(record);
        return nullptr;
    }
    return record;
}

// The record is freed only when the OS close succeeds; on failure -1 is returned and it stays
// allocated.
int32_t PlainFileClose(PlainFileRecord* record)
{
    if (CloseFileWin(record) != 0) return -1;
    KY_FREE(record);
    return 0;
}

// The target is clamped to [0, size]. With size 100, end + 20 gives 100; from position 10, current
// - 50 gives 0. An unknown origin returns -1 without moving. A successful seek clears eof.
int32_t PlainFileSeek(PlainFileRecord* record, int64_t offset, int32_t origin)
{
    int64_t target;
    switch (origin) {
    case kStreamSeekSet: target = offset; break;
    case kStreamSeekCur: target = SeekTargetAdd(record->position, offset); break;
    case kStreamSeekEnd: target = SeekTargetAdd(record->size, offset); break;
    default: return -1;
    }
    if (target < 0) target = 0;
    if (target > record->size) target = record->size;
    // The position changes only when the OS seek succeeds.
    if (SeekFileWin(record, target) != 0) return -1;
    record->position = target;
    record->eof = 0;
    return 0;
}

[[gnu::hot]] uint32_t PlainFileRead(void* buffer, uint32_t elementSize, uint32_t count, PlainFileRecord* record)
{
    // A zero element size reads nothing and leaves eof as it was.
    if (elementSize == 0) return 0;
    if (record->position >= record->size) {
        record->eof = 1;
        return 0;
    }
    const uint64_t left = static_cast<uint64_t>(record->size - record->position);
    // The 64-bit product keeps a large count from wrapping. The request is cut to the whole
    // elements left: with size 10, position 4, element 4 and count 3, 6 bytes are left, so count
    // becomes 1. Less than one element left sets eof.
    if (static_cast<uint64_t>(elementSize) * count > left) {
        count = static_cast<uint32_t>(left / elementSize);
        if (count == 0) {
            record->eof = 1;
            return 0;
        }
    }
    const uint64_t bytes = ReadFileWin(buffer, elementSize, count, record);
    record->position += static_cast<int64_t>(bytes);
    return static_cast<uint32_t>(StreamElementsOf(bytes, elementSize));
}

// -1 only after a read that hit the end, until the next seek.
int32_t PlainFileEof(PlainFileRecord* record) { return record->eof ? -1 : 0; }
int32_t PlainFileChangeDir(const char16_t* path) { return SetCurrentDirectoryW(path); }

// The caller's buffer must hold kPlainPathUnits units.
int32_t PlainFileGetDir(char16_t* buffer)
{
    return static_cast<int32_t>(GetCurrentDirWin(buffer, kPlainPathUnits * sizeof(char16_t)));
}

int32_t PlainFileGetDirSized(char16_t* buffer, int32_t bytes)
{
    return static_cast<int32_t>(GetCurrentDirWin(buffer, bytes));
}

// The find state is heap-allocated; kFindHandleNone on allocation or OS failure.
intptr_t PlainFileFindFirst(const char16_t* pattern, FileFindRecord* record)
{
    auto* find = static_cast<PlainFindHandle*>(KY_ALLOC_ZEROED(sizeof(PlainFindHandle)));
    if (!find) return kFindHandleNone;
    if (FindFirstWin(find, pattern, record) != 0) {
        KY_FREE(find);
        return kFindHandleNone;
    }
    return reinterpret_cast<intptr_t>(find);
}

int32_t PlainFileFindNext(intptr_t find, FileFindRecord* record)
{
    return FindNextWin(reinterpret_cast<PlainFindHandle*>(find), record);
}

// The handle is freed only when the OS close succeeds.
int32_t PlainFileFindClose(intptr_t find)
{
    auto* handle = reinterpret_cast<PlainFindHandle*>(find);
    if (FindCloseWin(handle) != 0) return -1;
    KY_FREE(handle);
    return 0;
}

namespace {

// The set's functions take a PlainFileRecord where the table passes an
// opaque stream handle.
PlainFileRecord* Record(void* stream) { return static_cast<PlainFileRecord*>(stream); }

}  // namespace

// Lambdas cast the table's opaque stream to a record; the order of the entries must match
// StreamFunctionTable's slots.
StreamFunctionTable PlainFileFunctionTable()
{
    return StreamFunctionTable{
        [](const char16_t* path, int32_t cache, int32_t reserved, int32_t async) -> void* {
            return PlainFileOpen(path, cache, reserved, async);
        },
        [](void* s) { return PlainFileClose(Record(s)); },
        [](void* s) { return PlainFileTell(Record(s)); },
        [](void* s, int64_t offset, int32_t origin) { return PlainFileSeek(Record(s), offset, origin); },
        [](void* buffer, uint32_t size, uint32_t count, void* s) {
            return PlainFileRead(buffer, size, count, Record(s));
        },
        [](void* s) { return PlainFileEof(Record(s)); },
        [](void* s) { return PlainFileIdle(Record(s)); },
        PlainFileChangeDir,
        PlainFileGetDir,
        PlainFileGetDirSized,
        PlainFileFindFirst,
        PlainFileFindNext,
        PlainFileFindClose,
    };
}

}  // namespace KyLib
