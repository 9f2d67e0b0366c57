#include "base/KyPackLz.h"

#include <cstring>

namespace KyLib {
namespace {

uint32_t LoadLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Appends length bytes taken from distance bytes back. When the distance is
// shorter than the length, the bytes the match writes are copied again: the
// copy goes in chunks that double (distance, 2 x distance, ...) so that no
// chunk overlaps its own source, which gives the same bytes as a copy one
// byte at a time.
void CopyMatch(uint8_t* out, size_t distance, size_t length)
{
    const uint8_t* from = out - distance;
    if (distance >= length) {
        std::memcpy(out, from, length);
        return;
    }
    if (distance == 1) {
        std::memset(out, *from, length);
        return;
    }
    size_t chunk = distance;
    while (length > chunk) {
        std::memcpy(out, out - chunk, chunk);
        out += chunk;
        length -= chunk;
        chunk *= 2;
    }
    std::memcpy(out, out - chunk, length);
}

}  // namespace

int64_t PackLzExpand(const void* block, size_t blockBytes, void* output, size_t outputCapacity)
{
    if (block == nullptr || blockBytes < kPackLzHeaderSize) return -1;
    const auto* in = static_cast<const uint8_t*>(block);
    const uint32_t expandedSize = LoadLe32(in);
    const uint32_t packedSize = LoadLe32(in + 4);
    if (packedSize < kPackLzHeaderSize || packedSize > blockBytes) return -1;
    if (output == nullptr) return expandedSize;
    if (outputCapacity < expandedSize) return -1;

    const uint8_t escape = in[8];
    const uint8_t* src = in + kPackLzHeaderSize;
    const uint8_t* const end = in + packedSize;
    uint8_t* const start = static_cast<uint8_t*>(output);
    uint8_t* out = start;
    uint8_t* const outEnd = start + expandedSize;
    uint64_t previousDistance = 0;

    while (src < end) {
        // A run of plain literals up to the next escape byte.
        const auto* next = static_cast<const uint8_t*>(std::memchr(src, escape, static_cast<size_t>(end - src)));
        const uint8_t* runEnd = next ? next : end;
        const size_t run = static_cast<size_t>(runEnd - src);
        if (run > static_cast<size_t>(outEnd - out)) return -1;
        std::memcpy(out, src, run);
        out += run;
        src = runEnd;
        if (src == end) break;

        ++src;  // the escape byte
        if (src == end) return -1;
        const uint8_t control = *src++;
        if (control == escape) {
            if (out == outEnd) return -1;
            *out++ = escape;
            continue;
        }
        const uint32_t code = control > escape ? control - 1u : control;
        uint32_t length = code >> 3;
        if (code & 4) {
            if (src == end) return -1;
            length |= static_cast<uint32_t>(*src++) << 5;
        }
        length += kPackLzMinLength;
        const uint32_t form = code & 3;
        uint64_t distance;
        if (form == 3) {
            distance = previousDistance + 1;
        } else {
            const size_t fieldBytes = form + 1;
            if (static_cast<size_t>(end - src) < fieldBytes) return -1;
            uint32_t field = 0;
            for (size_t i = 0; i < fieldBytes; ++i) field |= static_cast<uint32_t>(src[i]) << (8 * i);
            src += fieldBytes;
            distance = static_cast<uint64_t>(field) + 1;
        }
        previousDistance = distance;
        if (distance > static_cast<uint64_t>(out - start) || length > static_cast<size_t>(outEnd - out)) return -1;
        CopyMatch(out, static_cast<size_t>(distance), length);
        out += length;
    }
    if (out != outEnd) return -1;
    return expandedSize;
}

}  // namespace KyLib
