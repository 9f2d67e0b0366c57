#pragma once
// Pixel helpers shared by the software blitters: unaligned pixel loads and
// stores, the channels of the two pixel formats, the packed saturating add
// and subtract in their whole-word and byte-exact forms, the halving average
// and the two rounding forms of the blend rules.
//
// Formats: a 32-bit pixel holds blue in byte 0, green in byte 1, red in byte
// 2 and (for alpha images) alpha in byte 3; a 16-bit R5G6B5 pixel holds red
// in bits 11-15, green in bits 5-10 and blue in bits 0-4. Channel values are
// the fields shifted down. Arguments are (destination, source) throughout.
#include <cstdint>
#include <cstring>

namespace KyLib::SoftPixel {

inline uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint32_t Load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Store16(uint8_t* p, uint32_t v)
{
    const auto h = static_cast<uint16_t>(v);
    std::memcpy(p, &h, 2);
}

// Channel c of a pixel: 0 blue, 1 green, 2 red.
struct Channels32 {
    static constexpr int kShift[3] = {0, 8, 16};
    static constexpr uint32_t kMax[3] = {255, 255, 255};
    static constexpr int kBits[3] = {8, 8, 8};
    static constexpr uint32_t kKeep = 0xFF000000u;  // bits that no channel covers
};
struct Channels16 {
    static constexpr int kShift[3] = {0, 5, 11};
    static constexpr uint32_t kMax[3] = {31, 63, 31};
    static constexpr int kBits[3] = {5, 6, 5};
    static constexpr uint32_t kKeep = 0;
};

// d + floor((t - d) * f / 2^k) for channels d, t and a factor f <= 2^k, in
// the weighted-average form that needs no sign: exact while d * 2^k fits in
// 32 bits (every channel with k <= 24).
inline uint32_t MixFloor(uint32_t d, uint32_t t, uint32_t f, int k) { return (d * ((1u << k) - f) + t * f) >> k; }
// d + the signed 255ths row entry of t - d (rounded toward zero); `row` is
// the centre of a SignedMulDiv255Table row.
inline uint32_t MixTable(uint32_t d, uint32_t t, const int32_t* row)
{
    return static_cast<uint32_t>(static_cast<int32_t>(d) + row[static_cast<int32_t>(t) - static_cast<int32_t>(d)]);
}

// Halving average of every channel: (s >> 1) + (d >> 1). The 32-bit form
// clears byte 3; the 16-bit mask also serves two pixels in one word.
inline uint32_t Halve32(uint32_t d, uint32_t s) { return ((s >> 1) & 0x007F7F7Fu) + ((d >> 1) & 0x007F7F7Fu); }
inline uint32_t Halve16(uint32_t d, uint32_t s) { return ((s >> 1) & 0x7BEF7BEFu) + ((d >> 1) & 0x7BEF7BEFu); }

// Packed saturating add. The lowest bits of green and red are cleared so
// that the carry out of the channel below lands there; each carry then
// saturates its channel. Blue is exact; green and red take the OR of their
// lowest bits (general form) or the carry alone (reduced form); byte 3 of a
// 32-bit result is the carry out of red.
inline uint32_t PackedAdd32Reduced(uint32_t d, uint32_t s)
{
    const uint32_t sum = (d & 0x00FEFEFFu) + (s & 0x00FEFEFFu);
    const uint32_t carry = sum & 0x01010100u;
    return sum | (carry - (carry >> 8));
}
inline uint32_t PackedAdd32(uint32_t d, uint32_t s) { return PackedAdd32Reduced(d, s) | ((d | s) & 0x00010100u); }
inline uint32_t PackedAdd16Reduced(uint32_t d, uint32_t s)
{
    const uint32_t sum = (d & 0xF7DFu) + (s & 0xF7DFu);
    const uint32_t carry = sum & 0x10820u;
    return (sum | (carry - (carry >> 5))) & 0xFFFFu;
}
inline uint32_t PackedAdd16(uint32_t d, uint32_t s) { return PackedAdd16Reduced(d, s) | ((d | s) & 0x0820u); }
// Two 16-bit pixels in one word (first pixel low): the reduced add of each,
// except that the second pixel's blue loses its lowest bit to the first
// pixel's red carry.
inline uint32_t PairAdd16(uint32_t d, uint32_t s)
{
    const uint64_t wide = static_cast<uint64_t>(d & 0xF7DEF7DFu) + (s & 0xF7DEF7DFu);
    const auto sum = static_cast<uint32_t>(wide);
    const uint32_t carry = sum & 0x08210820u;
    const uint32_t top = static_cast<uint32_t>(wide >> 32) * 0x08000000u;
    return sum | (carry - ((carry >> 5) | top));
}

// Packed saturating subtract. The lowest bits of green and red (and byte 3)
// are set in d and cleared in q so that they absorb the borrow of the part
// below; a channel whose part borrowed becomes 0. Blue is exact; green and
// red lose their own lowest bit, which tells whether the channel below did
// not borrow (never for 16-bit green); byte 3 of a 32-bit result is 0.
inline uint32_t PackedSub32(uint32_t d, uint32_t q)
{
    const uint32_t diff = (d | 0x01010100u) - (q & 0xFEFEFEFFu);
    const uint32_t flags = diff & 0x01010100u;
    return diff & (flags - (flags >> 8));
}
inline uint32_t PackedSub16(uint32_t d, uint32_t q)
{
    const uint32_t diff = (d | 0x10820u) - (q & 0xF7DFu);
    const uint32_t flags = diff & 0x10820u;
    return diff & (flags - (flags >> 5)) & 0xFFFFu;
}
// Two 16-bit pixels in one word (first pixel low): the first gets the single
// result; the second's blue is subtracted on its upper four bits and takes
// the first pixel's red flag as its lowest bit.
inline uint32_t PairSub16(uint32_t d, uint32_t s)
{
    const uint32_t a = d | 0x08210820u, b = s & 0xF7DEF7DFu;
    const uint32_t diff = a - b;
    const uint32_t flags = diff & 0x08210820u;
    return diff & ((flags - (flags >> 5)) | (a < b ? 0u : 0xF8000000u));
}

// Byte-exact saturating add and subtract of all four bytes.
inline uint32_t SaturatingAdd8x4(uint32_t d, uint32_t s)
{
    const uint32_t low = (d & 0x7F7F7F7Fu) + (s & 0x7F7F7F7Fu);       // no carry between bytes
    const uint32_t top = (d ^ s) & 0x80808080u;                       // top bits without their carry
    const uint32_t over = ((d & s) | (low & (d | s))) & 0x80808080u;  // carry out of each byte
    return (low ^ top) | ((over >> 7) * 0xFFu);
}
inline uint32_t SaturatingSub8x4(uint32_t d, uint32_t s)
{
    const uint32_t low = (d | 0x80808080u) - (s & 0x7F7F7F7Fu);  // bit 7 of each byte: no borrow below it
    const uint32_t same = ~(d ^ s) & 0x80808080u;
    const uint32_t diff = low ^ same;                                 // each byte's difference modulo 256
    const uint32_t under = ((~d & s) | (same & ~low)) & 0x80808080u;  // borrow out of each byte
    return diff & ~((under >> 7) * 0xFFu);
}

}  // namespace KyLib::SoftPixel
