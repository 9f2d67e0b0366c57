#pragma once
// Streams: the process-wide table of file functions, the two sets of stream
// functions over it and over memory, and the descriptor through which every
// format decoder reads, so that a decoder never knows whether it reads a
// plain file, a file inside an archive or a block of memory.
#include <cstdint>

namespace KyLib {

struct FileFindRecord;

// The thirteen file functions, in slot order. A stream handle is an opaque
// pointer-sized value (null = failure); a find handle likewise (-1 = failure).
struct StreamFunctionTable {
    void* (*open)(const char16_t* path, int32_t cacheFlag, int32_t reservedFlag, int32_t asyncFlag);
    int32_t (*close)(void* stream);
    int64_t (*tell)(void* stream);
    int32_t (*seek)(void* stream, int64_t offset, int32_t origin);
    uint32_t (*read)(void* buffer, uint32_t elementSize, uint32_t count, void* stream);
    int32_t (*eof)(void* stream);
    int32_t (*idle)(void* stream);
    int32_t (*changeDir)(const char16_t* path);
    int32_t (*getDir)(char16_t* buffer);
    int32_t (*getDirSized)(char16_t* buffer, int32_t bytes);
    intptr_t (*findFirst)(const char16_t* pattern, FileFindRecord* record);
    int32_t (*findNext)(intptr_t find, FileFindRecord* record);
    int32_t (*findClose)(intptr_t find);
};

// Seek origins.
constexpr int32_t kStreamSeekSet = 0;
constexpr int32_t kStreamSeekCur = 1;
constexpr int32_t kStreamSeekEnd = 2;

// base + offset for a seek, held at the ends of int64_t instead of
// overflowing; a seek clamps the result to the stream anyway.
inline int64_t SeekTargetAdd(int64_t base, int64_t offset)
{
    int64_t sum;
    if (!__builtin_add_overflow(base, offset, &sum)) return sum;
    return offset > 0 ? INT64_MAX : INT64_MIN;
}

// The whole elements of elementSize (not 0) in bytes, without a division
// for the byte reads that most callers make.
inline uint64_t StreamElementsOf(uint64_t bytes, uint32_t elementSize)
{
    return elementSize == 1 ? bytes : bytes / elementSize;
}

// Six functions over one kind of stream data, in slot order.
struct StreamFunctions {
    int64_t (*tell)(void* data);
    int32_t (*seek)(void* data, int64_t offset, int32_t origin);
    uint32_t (*read)(void* buffer, uint32_t elementSize, uint32_t count, void* data);
    int32_t (*eof)(void* data);
    int32_t (*idle)(void* data);
    int32_t (*close)(void* data);
};

// What a decoder reads through: one set of functions and the data they act on.
struct StreamDescriptor {
    StreamFunctions functions;
    void* data;
};

// A read position over a block of memory that the record does not own.
struct MemoryStreamData {
    const uint8_t* data;
    uint32_t size;
    uint32_t position;
    int32_t eof;  // 1 after a read at the end
};

// The process's table. It holds the archive-aware set (file/KyArchiveStream.h)
// until StreamTableSelect (file/KyFile.h) chooses another.
extern StreamFunctionTable StreamTable;
inline StreamFunctionTable* StreamTableQuery() { return &StreamTable; }
// Stream functions over streams of the table (each slot calls the table slot
// of the same name) and over MemoryStreamData.
const StreamFunctions* FileStreamFunctionsQuery();
const StreamFunctions* MemoryStreamFunctionsQuery();

// A new record at position 0, or null when memory runs out.
MemoryStreamData* MemoryStreamDataCreate(const void* data, uint32_t size);
int64_t MemoryStreamTell(void* data);
int32_t MemoryStreamSeek(void* data, int64_t offset, int32_t origin);
uint32_t MemoryStreamRead(void* buffer, uint32_t elementSize, uint32_t count, void* data);
int32_t MemoryStreamEof(void* data);
int32_t MemoryStreamIdle(void* data);
// Frees the record (not the memory it describes).
int32_t MemoryStreamDataRelease(void* data);

// Helpers over a descriptor.
inline int64_t StreamTell(const StreamDescriptor* s) { return s->functions.tell(s->data); }
inline int32_t StreamSeek(const StreamDescriptor* s, int64_t offset, int32_t origin)
{
    return s->functions.seek(s->data, offset, origin);
}
// Bytes read; reads of exactly `bytes` succeed when the result equals it.
inline uint32_t StreamReadBytes(const StreamDescriptor* s, void* buffer, uint32_t bytes)
{
    return bytes == 0 ? 0 : s->functions.read(buffer, 1, bytes, s->data);
}
// The stream's total size, leaving the position where it was; -1 when the
// stream cannot seek.
int64_t StreamSize(const StreamDescriptor* s);

}  // namespace KyLib
