/*
 * Maps code pages to their unit sizes, measures terminated text by those units and copies it
 * between identical pages. Conversion between different pages and the building of the code tables
 * report through KY_NOT_BUILT.
 */
#include "core/KyCharCode.h"

#include <cstring>

#include "core/KyNotBuilt.h"

namespace KyLib {

int CodeTablesBuild()
{
    KY_NOT_BUILT();
    return 0;
}

int CodePageUnitSize(int32_t page)
{
    switch (page) {
    case 932: case 936: case 949: case 950: case 1252: case 65001: return 1;
    case 1200: case 1201: return 2;
    case 32766: case 32767: return 4;
    // An unknown page gives -1, which makes CodeStrLength return 0 and CodeTextConvert stop before
    // copying.
    default: return -1;
    }
}

int CodeStrLength(int32_t page, const void* text)
{
    const int unit = CodePageUnitSize(page);
    if (unit < 0 || !text) return 0;
    const auto* bytes = static_cast<const uint8_t*>(text);
    int length = 0;
    for (;; ++length) {
        bool zero = true;
        // A unit ends the text only when all of its bytes are zero, so a two-byte unit such as
        // 0x0041, whose high byte is zero, is still counted.
        for (int i = 0; i < unit; ++i) zero = zero && bytes[length * unit + i] == 0;
        if (zero) return length;
    }
}

// Interim: same-page copies only, cut at a unit boundary and terminated.
uint32_t CodeTextConvert(const void* source, int32_t sourcePage, void* destination, uint32_t destinationBytes,
                         int32_t destinationPage)
{
    const int unit = CodePageUnitSize(sourcePage);
    if (sourcePage != destinationPage || unit < 0) {
        KY_NOT_BUILT();
        return 0;
    }
    // Units that fit in the buffer: 9 bytes at 2 bytes per unit gives 4.
    const uint32_t capacity = destinationBytes / static_cast<uint32_t>(unit);
    if (capacity == 0) return 0;
    uint32_t units = static_cast<uint32_t>(CodeStrLength(sourcePage, source));
    // One unit is kept for the terminator, so a 4-unit buffer takes at most 3 text units and
    // longer text is cut.
    if (units > capacity - 1) units = capacity - 1;
    // A null destination only measures: the return value still gives the bytes a copy would take.
    if (destination) {
        std::memcpy(destination, source, units * static_cast<uint32_t>(unit));
        std::memset(static_cast<uint8_t*>(destination) + units * unit, 0, static_cast<size_t>(unit));
    }
    // The terminator is counted: 3 units of 2 bytes report 8.
    return (units + 1) * static_cast<uint32_t>(unit);
}

}  // namespace KyLib
