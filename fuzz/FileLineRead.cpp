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

#include "MemoryFileTable.h"
#include "file/KyFile.h"
#include "handle/KyHandle.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace KyLib;
    if (size == 0) return 0;
    const int bufferSize = static_cast<int>(data[0]) - 8;
    const std::string& file = KyFuzz::MemoryFile().bytes;
    const size_t& position = KyFuzz::MemoryFile().position;
    KyFuzz::MemoryFile().bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!FileSystemStartedQuery()) FileSystemStartUp();
    StreamTableSelect(&KyFuzz::kMemoryFileTable);
    const int handle = FileHandleOpenPath("memory", 0);
    if (handle <= 0) __builtin_trap();

    std::vector<char> buffer(static_cast<size_t>(bufferSize > 0 ? bufferSize : 1) + 8);
    for (size_t pieces = 0;; ++pieces) {
        if (pieces > file.size() + 1) __builtin_trap();  // no progress
        const size_t start = position;
        const int length = FileHandleLineRead(buffer.data(), bufferSize, handle);
        if (length < 0) break;
        const auto n = static_cast<size_t>(length);
        if (length > bufferSize - 1 || buffer[n] != 0) __builtin_trap();
        const std::string piece(buffer.data(), n);
        if (file.compare(start, n, piece) != 0) __builtin_trap();
        if (position <= start) __builtin_trap();
        // Characters of the narrow code page: a CR that stands as a
        // character is never followed by a LF, in the piece or in the file.
        for (size_t at = 0; at < n;) {
            const int length = CodeCharByteLength(piece.data() + at, NarrowCodePage());
            const size_t step = length > 0 ? static_cast<size_t>(length) : 1;
            if (piece[at] == '\r' && step == 1 && start + at + 1 < file.size() && file[start + at + 1] == '\n')
                __builtin_trap();
            at += step;
        }
    }
    HandleDestroy(handle);
    StreamTableSelect(nullptr);
    return 0;
}
