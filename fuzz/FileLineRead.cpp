// The File-handle line reader over a file held in memory by an application
// table. The first byte picks the buffer size (-8 to 247), the rest is the
// file. Every piece must be the file's bytes at the position it was read
// from, shorter than the buffer and terminated; no CR character in it may be
// followed by a LF, neither inside it nor behind it in the file; every piece
// must move the file on.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "file/KyFile.h"
#include "handle/KyHandle.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"

namespace {

using namespace KyLib;

std::string gFile;
size_t gPosition = 0;
bool gEof = false;

void* Open(const char*, int32_t, int32_t, int32_t)
{
    gPosition = 0;
    gEof = false;
    return &gPosition;
}
int32_t Close(void*) { return 0; }
int64_t Tell(void*) { return static_cast<int64_t>(gPosition); }
int32_t Seek(void*, int64_t offset, int32_t origin)
{
    int64_t target = origin == 1   ? static_cast<int64_t>(gPosition) + offset
                     : origin == 2 ? static_cast<int64_t>(gFile.size()) + offset
                                   : offset;
    if (target < 0) target = 0;
    if (target > static_cast<int64_t>(gFile.size())) target = static_cast<int64_t>(gFile.size());
    gPosition = static_cast<size_t>(target);
    gEof = false;
    return 0;
}
uint32_t Read(void* buffer, uint32_t size, uint32_t count, void*)
{
    if (size == 0) return 0;
    if (gPosition == gFile.size()) {
        gEof = true;
        return 0;
    }
    const uint64_t whole = std::min<uint64_t>(count, (gFile.size() - gPosition) / size);
    std::memcpy(buffer, gFile.data() + gPosition, whole * size);
    gPosition += whole * size;
    return static_cast<uint32_t>(whole);
}
int32_t Eof(void*) { return gEof ? -1 : 0; }
int32_t Idle(void*) { return 1; }
int32_t ChangeDir(const char*) { return 0; }
int32_t GetDir(char* buffer) { return buffer[0] = 0, 0; }
intptr_t FindFirst(const char*, FileFindRecordNarrow*) { return -1; }
int32_t FindNext(intptr_t, FileFindRecordNarrow*) { return -1; }
int32_t FindClose(intptr_t) { return 0; }

const UserStreamFunctionTable kMemoryFile{Open,      Close,  Tell,    Seek,      Read,     Eof,      Idle,
                                          ChangeDir, GetDir, nullptr, FindFirst, FindNext, FindClose};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const int bufferSize = static_cast<int>(data[0]) - 8;
    gFile.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!FileSystemStartedQuery()) FileSystemStartUp();
    StreamTableSelect(&kMemoryFile);
    const int handle = FileHandleOpenPath("memory", 0);
    if (handle <= 0) __builtin_trap();

    std::vector<char> buffer(static_cast<size_t>(bufferSize > 0 ? bufferSize : 1) + 8);
    for (size_t pieces = 0;; ++pieces) {
        if (pieces > gFile.size() + 1) __builtin_trap();  // no progress
        const size_t start = gPosition;
        const int length = FileHandleLineRead(buffer.data(), bufferSize, handle);
        if (length < 0) break;
        const auto n = static_cast<size_t>(length);
        if (length > bufferSize - 1 || buffer[n] != 0) __builtin_trap();
        const std::string piece(buffer.data(), n);
        if (gFile.compare(start, n, piece) != 0) __builtin_trap();
        if (gPosition <= start) __builtin_trap();
        // Characters of the narrow code page: a CR that stands as a
        // character is never followed by a LF, in the piece or in the file.
        for (size_t at = 0; at < n;) {
            const int length = CodeCharByteLength(piece.data() + at, NarrowCodePage());
            const size_t step = length > 0 ? static_cast<size_t>(length) : 1;
            if (piece[at] == '\r' && step == 1 && start + at + 1 < gFile.size() && gFile[start + at + 1] == '\n')
                __builtin_trap();
            at += step;
        }
    }
    HandleDestroy(handle);
    StreamTableSelect(nullptr);
    return 0;
}
