// Text conversion between random page pairs, with the source and the
// destination in blocks of exactly their size: the first byte picks the
// source page, the second the destination page, the next two the destination
// size; the rest, followed by a terminator, is the source. The readers and
// the print engine's string field take the same text.
#include <cstdint>
#include <cstring>
#include <vector>

#include "text/KyCharCode.h"
#include "text/KyCodeStr.h"
#include "text/KyPrint.h"

namespace {
constexpr int32_t kPages[] = {932, 936, 949, 950, 1252, 1200, 1201, 32766, 32767, 65001, 437};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    const int32_t from = kPages[data[0] % 11];
    const int32_t to = kPages[data[1] % 11];
    const uint32_t destinationBytes = data[2] | static_cast<uint32_t>(data[3]) << 8;
    data += 4;
    size -= 4;

    const int unit = KyLib::CodePageUnitSize(from) > 0 ? KyLib::CodePageUnitSize(from) : 1;
    const size_t sourceBytes = size / static_cast<size_t>(unit) * static_cast<size_t>(unit);
    auto* source = new uint8_t[sourceBytes + static_cast<size_t>(unit)];
    std::memcpy(source, data, sourceBytes);
    std::memset(source + sourceBytes, 0, static_cast<size_t>(unit));

    auto* destination = new uint8_t[destinationBytes ? destinationBytes : 1];
    const uint32_t written = KyLib::CodeTextConvert(source, from, destination, destinationBytes, to);
    if (written > destinationBytes) __builtin_trap();
    if (written != KyLib::CodeTextConvert(source, from, nullptr, destinationBytes, to)) __builtin_trap();
    const int toUnit = KyLib::CodePageUnitSize(to);
    if (written > 0) {
        for (int i = 1; i <= toUnit; ++i)
            if (destination[written - static_cast<uint32_t>(i)] != 0) __builtin_trap();
        KyLib::CodeCharCount(destination, to);
    }

    KyLib::CodeCharCount(source, from);
    KyLib::CodeTextToCodePoints(source, from, nullptr);
    KyLib::CodeCharAt(source, from, 3);
    KyLib::CodeStrFindChar(from, source, 'a');
    KyLib::CodeStrUpperAscii(from, source);
    KyLib::CodeStrLength(from, source);

    // The string as a "%s" argument from its page, into a small buffer.
    if (toUnit > 0) {
        const uint32_t units = destinationBytes / static_cast<uint32_t>(toUnit);
        uint8_t format[64];
        KyLib::CodeTextConvert("<%-9.40s>", 932, format, sizeof format, to);
        KyLib::CodeFormatBounded(to, 0, from, from, destination, units, format, source);
    }
    delete[] destination;
    delete[] source;
    return 0;
}
