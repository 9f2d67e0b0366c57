#pragma once
// Whole-pixel saturating add and subtract of the software blend modes, shared
// by the shapes, the flat triangles and the textured span kernels. The three
// colour channels go through one 32-bit addition or subtraction with guard
// bits between them, so the lowest bits of green and red and the fourth byte
// come out as these formulas make them, not as three exact saturating channel
// operations would. Arguments are (destination, amount) throughout.
#include <cstdint>

namespace KyLib {

// X8R8G8B8: a carry out of blue lands in green's lowest bit, out of green in
// red's; all four bytes are replaced and the fourth holds red's carry.
constexpr uint32_t PackedAdd32(uint32_t destination, uint32_t amount)
{
    const uint32_t sum = (destination & 0xFEFEFFu) + (amount & 0xFEFEFFu);
    const uint32_t carries = sum & 0x1010100u;
    return (carries - (carries >> 8)) | ((amount | destination) & 0x10100u) | sum;
}

// X8R8G8B8: a channel that borrows becomes 0; a surviving green or red keeps
// the no-borrow flag of the channel below in its lowest bit; the fourth byte
// becomes 0.
constexpr uint32_t PackedSub32(uint32_t destination, uint32_t amount)
{
    const uint32_t diff = (destination | 0x1010100u) - (amount & 0xFEFEFEFFu);
    const uint32_t guards = diff & 0x1010100u;
    return (guards - (guards >> 8)) & diff;
}

// R5G6B5 in the low 16 bits of both operands; an overflowing green is 62 or
// 63.
constexpr uint16_t PackedAdd16(uint32_t destination, uint32_t amount)
{
    const uint32_t sum = (destination & 0xF7DFu) + (amount & 0xF7DFu);
    const uint32_t carries = sum & 0x08210820u;
    return static_cast<uint16_t>((carries - (carries >> 5)) | ((amount | destination) & 0x820u) | sum);
}

// R5G6B5 in the low 16 bits of both operands; green's lowest bit always
// ends 0.
constexpr uint16_t PackedSub16(uint32_t destination, uint32_t amount)
{
    const uint32_t diff = (destination | 0x08210820u) - (amount & 0xF7DEF7DFu);
    const uint32_t guards = diff & 0x08210820u;
    return static_cast<uint16_t>((guards - (guards >> 5)) & diff);
}

}  // namespace KyLib
