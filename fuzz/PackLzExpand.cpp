// PackLzExpand on arbitrary blocks, into outputs of exactly the claimed size
// and one byte less, against a byte-at-a-time reference expander.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/KyPackLz.h"

namespace {

// Builds a little-endian 32-bit value; p[3] is widened to unsigned before the 24-bit shift so that
// a high top byte does not land in the sign bit of an int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The format read the plainest way; -1 for a damaged block.
int64_t ReferenceExpand(const uint8_t* block, size_t size, std::vector<uint8_t>& out)
{
    // The block starts with a 9-byte header: the expanded size, the packed size counted from the
    // block's start, and the escape byte. Bytes past the packed size are never read.
    if (size < 9) return -1;
    const uint32_t expanded = Le32(block), packed = Le32(block + 4);
    if (packed < 9 || packed > size) return -1;
    const uint8_t escape = block[8];
    size_t at = 9;
    uint64_t previous = 0;
    out.clear();
    while (at < packed) {
        const uint8_t b = block[at++];
        if (b != escape) {
            out.push_back(b);
        } else {
            if (at >= packed) return -1;
            const uint8_t c = block[at++];
            if (c == escape) {
                out.push_back(escape);
            } else {
                // Codes skip the escape value itself, so a c above the escape counts one lower.
                // The bits hold the short length (code >> 3), a flag for an extra length byte (bit
                // 2), and the count of distance bytes minus one (low two bits), where 3 means
                // reuse the previous distance. For example, code 10 gives length 1 + 4 = 5, no
                // extra byte, and 3 distance bytes.
                const uint32_t code = c > escape ? c - 1u : c;
                uint32_t length = code >> 3;
                if (code & 4) {
                    if (at >= packed) return -1;
                    length |= static_cast<uint32_t>(block[at++]) << 5;
                }
                length += 4;
                // Before any match, previous is 0, so reusing it gives distance 1.
                uint64_t distance = previous + 1;
                if ((code & 3) != 3) {
                    uint32_t field = 0;
                    for (uint32_t i = 0; i <= (code & 3); ++i) {
                        if (at >= packed) return -1;
                        field |= static_cast<uint32_t>(block[at++]) << (8 * i);
                    }
                    distance = field + 1ull;
                }
                previous = distance;
                if (distance > out.size()) return -1;
                // The copy goes one byte at a time, so a distance shorter than the length repeats
                // recent output: distance 1 and length 6 give the last byte six more times.
                for (uint32_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
            }
        }
        // Fails as soon as the output passes the claimed size, not only at the end.
        if (out.size() > expanded) return -1;
    }
    return out.size() == expanded ? static_cast<int64_t>(expanded) : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A null output of size 0 asks only for the claimed expanded size.
    const int64_t claimed = KyLib::PackLzExpand(data, size, nullptr, 0);
    // Claims above 64 KiB are skipped, which bounds each allocation.
    if (claimed < 0 || claimed > (1 << 16)) return 0;
    std::vector<uint8_t> reference;
    const int64_t expected = ReferenceExpand(data, size, reference);

    // Allocates at least one byte, so an empty expansion still gets a real buffer to write into.
    auto* out = new uint8_t[claimed ? claimed : 1];
    const int64_t result = KyLib::PackLzExpand(data, size, out, static_cast<size_t>(claimed));
    // Both expanders must agree on the size and also on failure (-1).
    if (result != expected) __builtin_trap();
    if (result > 0 && std::memcmp(out, reference.data(), reference.size()) != 0) __builtin_trap();
    delete[] out;

    if (claimed > 0) {
        // An output one byte smaller than claimed must be refused with -1.
        auto* small = new uint8_t[claimed - 1];
        if (KyLib::PackLzExpand(data, size, small, static_cast<size_t>(claimed - 1)) != -1) __builtin_trap();
        delete[] small;
    }
    return 0;
}
