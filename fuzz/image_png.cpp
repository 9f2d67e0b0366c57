// Fuzz target: the Png decoder over memory images. The chunk checksums are
// made right before decoding: a mutation would almost always break one, and
// the decoder would refuse the chunk before reaching the code behind it.
#include <cstring>
#include <vector>

#include <zlib.h>

#include "ImageFuzzCommon.h"

namespace {

uint32_t ReadBig32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// Rewrites the checksum of every whole chunk after the 8-byte signature.
void ChecksumsFix(std::vector<uint8_t>& bytes)
{
    size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const uint64_t length = ReadBig32(&bytes[at]);
        if (length > bytes.size() - at - 12) break;
        const uint32_t crc =
            static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), &bytes[at + 4], static_cast<uInt>(length + 4)));
        uint8_t* out = &bytes[at + 8 + length];
        out[0] = static_cast<uint8_t>(crc >> 24);
        out[1] = static_cast<uint8_t>(crc >> 16);
        out[2] = static_cast<uint8_t>(crc >> 8);
        out[3] = static_cast<uint8_t>(crc);
        at += 12 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    ChecksumsFix(bytes);
    return KyFuzz::DecodeOnce(KyLib::DecodePng, bytes.data(), bytes.size());
}
