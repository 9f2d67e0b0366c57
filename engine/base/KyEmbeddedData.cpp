#include "base/KyEmbeddedData.h"

namespace KyLib {
namespace {

constexpr std::array<uint8_t, 256> kValueOfChar = EmbeddedBlobValueTable();

// Output byte k of a group of values s[0..]: the low 7 - k bits of s[k]
// followed by the high k + 1 bits of s[k + 1].
inline uint8_t GroupByte(const uint8_t* s, int k)
{
    return static_cast<uint8_t>((s[k] << (k + 1)) | (s[k + 1] >> (6 - k)));
}

// Maps count characters to values; false when one stands for none.
bool ReadValues(const uint8_t* text, size_t count, uint8_t* values)
{
    uint8_t all = 0;
    for (size_t i = 0; i < count; ++i) {
        values[i] = kValueOfChar[text[i]];
        all |= values[i];
    }
    return (all & 0x80) == 0;
}

}  // namespace

int64_t EmbeddedTextBlobDecode(const char* text, size_t textLength, void* output, size_t outputCapacity)
{
    if (text == nullptr || textLength < kEmbeddedBlobSizeChars) return -1;
    const auto* in = reinterpret_cast<const uint8_t*>(text);
    uint8_t values[8] = {};
    if (!ReadValues(in, kEmbeddedBlobSizeChars, values)) return -1;
    uint32_t size = 0;
    for (int k = 0; k < 4; ++k) size |= static_cast<uint32_t>(GroupByte(values, k)) << (8 * k);
    if (EmbeddedBlobTextLength(size) > textLength) return -1;
    if (output == nullptr) return size;
    if (outputCapacity < size) return -1;

    // Every character is checked before the first byte is written, so that a
    // failed in-place decode leaves the text as it was.
    const size_t usedChars = static_cast<size_t>(EmbeddedBlobTextLength(size));
    for (size_t i = kEmbeddedBlobSizeChars; i < usedChars; ++i)
        if (kValueOfChar[in[i]] == kEmbeddedBlobNoValue) return -1;

    auto* out = static_cast<uint8_t*>(output);
    const uint8_t* group = in + kEmbeddedBlobSizeChars;
    for (uint32_t left = size / 7; left > 0; --left) {
        ReadValues(group, 8, values);
        for (int k = 0; k < 7; ++k) out[k] = GroupByte(values, k);
        group += 8;
        out += 7;
    }
    const uint32_t rest = size % 7;
    if (rest) {
        ReadValues(group, rest + 1, values);
        for (uint32_t k = 0; k < rest; ++k) out[k] = GroupByte(values, static_cast<int>(k));
    }
    return size;
}

}  // namespace KyLib
