/*
 * Keeps the process-wide table of file functions, and builds two six-slot sets of stream functions
 * that a StreamDescriptor pairs with its data. The file set looks up StreamTable on every call,
 * not when a descriptor is made, so selecting another table redirects reads on descriptors that
 * already exist. The memory set works on a MemoryStreamData record over borrowed memory: it clamps
 * seeks to the block and counts a trailing partial element as one. StreamSize uses only a
 * descriptor's tell and seek, so it works alike over both sets.
 */
#include "file/KyStream.h"

#include <cstring>

#include "file/KyArchiveStream.h"
#include "memory/KyMemory.h"

namespace KyLib {

// The archive-aware set from the start of the process, until a set is
// selected.
constinit StreamFunctionTable StreamTable = kArchiveStreamFunctions;

namespace {

// An empty slot gives a failure value: -1 for tell, seek, eof and close, 0 for read. Idle gives 1,
// so a caller polling for idle never waits on a slot that is missing.
int64_t FileStreamTell(void* data) { return StreamTable.tell ? StreamTable.tell(data) : -1; }
int32_t FileStreamSeek(void* data, int64_t offset, int32_t origin)
{
    return StreamTable.seek ? StreamTable.seek(data, offset, origin) : -1;
}
uint32_t FileStreamRead(void* buffer, uint32_t elementSize, uint32_t count, void* data)
{
    return StreamTable.read ? StreamTable.read(buffer, elementSize, count, data) : 0;
}
int32_t FileStreamEof(void* data) { return StreamTable.eof ? StreamTable.eof(data) : -1; }
int32_t FileStreamIdle(void* data) { return StreamTable.idle ? StreamTable.idle(data) : 1; }
int32_t FileStreamClose(void* data) { return StreamTable.close ? StreamTable.close(data) : -1; }

const StreamFunctions kFileStreamFunctions{FileStreamTell, FileStreamSeek, FileStreamRead,
                                           FileStreamEof,  FileStreamIdle, FileStreamClose};
// The close slot of memory streams frees only the record. The block it points at stays with
// whoever supplied it.
const StreamFunctions kMemoryStreamFunctions{MemoryStreamTell, MemoryStreamSeek, MemoryStreamRead,
                                             MemoryStreamEof,  MemoryStreamIdle, MemoryStreamDataRelease};

}  // namespace

const StreamFunctions* FileStreamFunctionsQuery() { return &kFileStreamFunctions; }
const StreamFunctions* MemoryStreamFunctionsQuery() { return &kMemoryStreamFunctions; }

MemoryStreamData* MemoryStreamDataCreate(const void* data, uint32_t size)
{
    // Null data is accepted only for an empty block.
    if (!data && size != 0) return nullptr;
    auto* record = static_cast<MemoryStreamData*>(KY_ALLOC(sizeof(MemoryStreamData)));
    if (!record) return nullptr;
    record->data = static_cast<const uint8_t*>(data);
    record->size = size;
    record->position = 0;
    record->eof = 0;
    return record;
}

int64_t MemoryStreamTell(void* data)
{
    return data ? static_cast<int64_t>(static_cast<MemoryStreamData*>(data)->position) : -1;
}

int32_t MemoryStreamSeek(void* data, int64_t offset, int32_t origin)
{
    auto* m = static_cast<MemoryStreamData*>(data);
    if (!m) return -1;
    int64_t target = 0;
    switch (origin) {
    case kStreamSeekSet: target = offset; break;
    // SeekTargetAdd keeps the sum from overflowing. The clamp below then does the rest: position
    // 10 with offset -20 gives -10, which ends at 0.
    case kStreamSeekCur: target = SeekTargetAdd(m->position, offset); break;
    case kStreamSeekEnd: target = SeekTargetAdd(m->size, offset); break;
    // An unknown origin seeks to the start rather than failing.
    default: target = 0; break;
    }
    if (target < 0) target = 0;
    if (target > static_cast<int64_t>(m->size)) target = m->size;
    m->position = static_cast<uint32_t>(target);
    // Every seek on a valid record succeeds and clears the end flag, even one that lands on the
    // end.
    m->eof = 0;
    return 0;
}

uint32_t MemoryStreamRead(void* buffer, uint32_t elementSize, uint32_t count, void* data)
{
    auto* m = static_cast<MemoryStreamData*>(data);
    if (!m) return 0;
    // A read that starts at or past the end sets eof and returns 0, even when count is 0.
    if (m->position >= m->size) {
        m->eof = 1;
        return 0;
    }
    // An empty request or a null buffer returns 0 without touching eof or the position.
    if (elementSize == 0 || count == 0 || !buffer) return 0;
    const uint64_t left = m->size - m->position;
    uint64_t bytes = static_cast<uint64_t>(elementSize) * count;
    uint32_t result = count;
    if (bytes > left) {
        // For example, with 10 bytes left, elementSize 4 and count 5, the request of 20 bytes
        // becomes 2 elements and 8 bytes. The next call finds 2 bytes left, copies them and
        // reports 1.
        result = static_cast<uint32_t>(left / elementSize);
        bytes = static_cast<uint64_t>(result) * elementSize;
        if (result == 0) {
            // Not one whole element left: the remaining bytes count as one.
            bytes = left;
            result = 1;
        }
    }
    std::memcpy(buffer, m->data + m->position, static_cast<size_t>(bytes));
    m->position += static_cast<uint32_t>(bytes);
    // eof is set only by a read that starts at the end, never by one that just reaches it.
    m->eof = 0;
    return result;
}

int32_t MemoryStreamEof(void* data) { return data ? static_cast<MemoryStreamData*>(data)->eof : -1; }
int32_t MemoryStreamIdle(void*) { return 1; }

int32_t MemoryStreamDataRelease(void* data)
{
    if (!data) return -1;
    KY_FREE(data);
    return 0;
}

int64_t StreamSize(const StreamDescriptor* s)
{
    // A stream without a position, or one that cannot seek to its end, gives -1 and is not moved.
    const int64_t here = StreamTell(s);
    if (here < 0 || StreamSeek(s, 0, kStreamSeekEnd) != 0) return -1;
    const int64_t end = StreamTell(s);
    // The earlier position is restored before the size is returned.
    StreamSeek(s, here, kStreamSeekSet);
    return end;
}

}  // namespace KyLib
