#pragma once
// The engine's LZ format. A block is a 9-byte header (expanded size and
// packed size as little-endian uint32, then the escape byte) followed by a
// code stream of literals and matches:
//   literal          any byte other than the escape byte
//   escaped literal  escape, escape
//   match            escape, control (not the escape byte), [extra length
//                    byte], [distance field of 1, 2 or 3 bytes]
// The engine only expands; the packer lives with the tools that make data.
#include <cstddef>
#include <cstdint>

namespace KyLib {

inline constexpr size_t kPackLzHeaderSize = 9;
inline constexpr uint32_t kPackLzMinLength = 4;
inline constexpr uint32_t kPackLzMaxShortLength = 35;  // without the extra length byte
inline constexpr uint32_t kPackLzMaxLength = 8195;
inline constexpr uint32_t kPackLzMaxDistance = 1u << 24;

// Expands the block of blockBytes bytes into output, which holds
// outputCapacity bytes, and returns the expanded size. With a null output
// only the header is read and checked, and the expanded size is returned.
// A damaged block gives -1: a header that claims more bytes than blockBytes
// or fewer than the header, an output too small for the expanded size, a
// stream that ends inside an item, a match that reaches before the start of
// the output or past its end, or an output that does not come out at exactly
// the expanded size. Expansion is one pass; what was written before a damage
// was found is left in the output.
int64_t PackLzExpand(const void* block, size_t blockBytes, void* output, size_t outputCapacity);

}  // namespace KyLib
