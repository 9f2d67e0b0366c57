#pragma once
// Helpers shared by the decoders: little-endian fields of byte arrays and the
// log line of a refused file.
#include <cstdint>

#include "file/KyStream.h"
#include "image/KyBaseImage.h"

namespace KyLib {

inline uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t ReadU32(const uint8_t* p) { return LoadPixel(p, 4); }
inline int32_t ReadI32(const uint8_t* p) { return static_cast<int32_t>(ReadU32(p)); }

// Reads exactly `bytes` bytes; false on a short read.
inline bool StreamReadExact(StreamDescriptor* s, void* buffer, uint32_t bytes)
{
    return StreamReadBytes(s, buffer, bytes) == bytes;
}

// Logs that a file of `format` was recognised but is damaged or unsupported
// (`what` says how); returns -1.
int ImageDecodeRefuse(const char16_t* format, const char16_t* what);

// A block of `bytes` bytes holding the rest of the stream from the current
// position (at most `limit` bytes); null when it cannot be read. *bytes is the
// count read.
uint8_t* StreamReadRest(StreamDescriptor* s, uint64_t limit, uint32_t* bytes);

}  // namespace KyLib
