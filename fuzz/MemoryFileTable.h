/*
 * Every function works on the one MemoryFileState that MemoryFile() returns, so all opens share a
 * position and end flag that a target may watch by reference. Open rewinds that state, Seek and
 * Read move it, and Eof reports what the last Read found; the folder and search entries answer as
 * an empty file system.
 */
#pragma once
// A file held in memory behind an application stream table: every path
// opens it, from its start. Targets that read through the engine's file
// layer select the table and put the input into MemoryFile().
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "file/KyFile.h"

namespace KyFuzz {

struct MemoryFileState {
    std::string bytes;
    size_t position = 0;
    bool eof = false;
};

inline MemoryFileState& MemoryFile()
{
    static MemoryFileState file;
    return file;
}

namespace memory_file {

inline void* Open(const char*, int32_t, int32_t, int32_t)
{
    MemoryFile().position = 0;
    MemoryFile().eof = false;
    return &MemoryFile();
}
inline int32_t Close(void*) { return 0; }
inline int64_t Tell(void*) { return static_cast<int64_t>(MemoryFile().position); }
// Origin 1 counts from the position, 2 from the end and any other value from the start, and the
// target is clamped to the file: on 10 bytes, -3 from the end gives 7 and 20 from the start gives
// 10.
inline int32_t Seek(void*, int64_t offset, int32_t origin)
{
    MemoryFileState& f = MemoryFile();
    const auto size = static_cast<int64_t>(f.bytes.size());
    int64_t target = origin == 1 ? static_cast<int64_t>(f.position) + offset : origin == 2 ? size + offset : offset;
    f.position = static_cast<size_t>(std::clamp<int64_t>(target, 0, size));
    f.eof = false;
    return 0;
}
inline uint32_t Read(void* buffer, uint32_t size, uint32_t count, void*)
{
    MemoryFileState& f = MemoryFile();
    if (size == 0) return 0;
    if (f.position == f.bytes.size()) {
        f.eof = true;
        return 0;
    }
    // Only whole items are copied: with 5 bytes left, items of 2 and a count of 4 give 2 items,
    // and the last byte stays unread.
    const uint64_t whole = std::min<uint64_t>(count, (f.bytes.size() - f.position) / size);
    std::memcpy(buffer, f.bytes.data() + f.position, whole * size);
    f.position += whole * size;
    return static_cast<uint32_t>(whole);
}
inline int32_t Eof(void*) { return MemoryFile().eof ? -1 : 0; }
inline int32_t Idle(void*) { return 1; }
inline int32_t ChangeDir(const char*) { return 0; }
inline int32_t GetDir(char* buffer) { return buffer[0] = 0, 0; }
inline intptr_t FindFirst(const char*, KyLib::FileFindRecordNarrow*) { return -1; }
inline int32_t FindNext(intptr_t, KyLib::FileFindRecordNarrow*) { return -1; }
inline int32_t FindClose(intptr_t) { return 0; }

}  // namespace memory_file

inline const KyLib::UserStreamFunctionTable kMemoryFileTable{
    memory_file::Open,      memory_file::Close,    memory_file::Tell,      memory_file::Seek,   memory_file::Read,
    memory_file::Eof,       memory_file::Idle,     memory_file::ChangeDir, memory_file::GetDir, nullptr,
    memory_file::FindFirst, memory_file::FindNext, memory_file::FindClose};

}  // namespace KyFuzz
