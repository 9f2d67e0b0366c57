#pragma once
// Data carried inside the program as printable text. Each character stands
// for a 7-bit value; the values, taken in order most significant bit first,
// form a bit stream that is read back 8 bits at a time. The first 5
// characters give the decoded size (little-endian uint32, the last 3 bits
// unused), then every 8 characters give 7 bytes, and a last group of r bytes
// (r = size mod 7) uses r + 1 characters. The decoded bytes are an LZ block
// (base/KyPackLz.h).
#include <array>
#include <cstddef>
#include <cstdint>

namespace KyLib {

inline constexpr size_t kEmbeddedBlobSizeChars = 5;
inline constexpr uint8_t kEmbeddedBlobNoValue = 0xFF;

// The character of each 7-bit value: the 95 printable ASCII characters from
// the space to "~" (values 0 to 94), then the 33 single-byte katakana of the
// Shift-JIS code, bytes 0xA1 to 0xC1 (values 95 to 127).
constexpr uint8_t EmbeddedBlobCharOfValue(uint32_t value)
{
    return static_cast<uint8_t>(value < 95 ? 0x20 + value : 0xA1 + (value - 95));
}

// The 256-entry character-to-value table; kEmbeddedBlobNoValue for a
// character that stands for no value.
constexpr std::array<uint8_t, 256> EmbeddedBlobValueTable()
{
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) entry = kEmbeddedBlobNoValue;
    for (uint32_t value = 0; value < 128; ++value) table[EmbeddedBlobCharOfValue(value)] = static_cast<uint8_t>(value);
    return table;
}

// Characters that a blob of decodedSize bytes takes.
constexpr uint64_t EmbeddedBlobTextLength(uint32_t decodedSize)
{
    const uint32_t rest = decodedSize % 7;
    return kEmbeddedBlobSizeChars + static_cast<uint64_t>(decodedSize / 7) * 8 + (rest ? rest + 1 : 0);
}

// Decodes the blob of textLength characters into output (outputCapacity
// bytes) and returns the decoded size; with a null output only the size is
// read. The output may be the text itself: each group is written at or
// behind the characters it reads. -1 when the text is shorter than its size
// says, holds a character that stands for no value, or the output is too
// small; nothing is written then.
int64_t EmbeddedTextBlobDecode(const char* text, size_t textLength, void* output, size_t outputCapacity);

}  // namespace KyLib
