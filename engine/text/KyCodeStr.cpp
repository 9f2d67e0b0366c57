/*
 * Implements terminated-string operations for any code page through a small Units helper that
 * holds the page's unit size and byte order. Each function builds one and returns at once for an
 * unsupported page. It then works unit by unit, except the character search and the case change,
 * which step character by character through the shared character reader. Bounded forms turn the
 * byte size into whole units and keep room for one terminator unit. The Narrow and Wide forms read
 * the process's pages on every call, so the first such call fills the defaults when they are still
 * unset.
 */
#include "text/KyCodeStr.h"

#include <cstring>

#include "text/KyCharCode.h"
#include "text/KyCodePage.h"

namespace KyLib {
namespace {

// The units of one page: their size and byte order.
struct Units {
    int size;  // 1, 2 or 4; -1 for an unsupported page
    bool bigEndian;

    // Pages 1201 and 32767 are read most significant byte first; all other pages least significant
    // byte first.
    explicit Units(int32_t page) : size(CodePageUnitSizeCore(page)), bigEndian(page == 1201 || page == 32767) {}
    bool Valid() const { return size > 0; }

    uint32_t Load(const void* text, size_t index) const
    {
        const auto* p = static_cast<const uint8_t*>(text) + index * static_cast<size_t>(size);
        switch (size) {
        case 1: return p[0];
        // Example: bytes 34 12 give 0x1234 little-endian and 0x3412 big-endian.
        case 2: return bigEndian ? static_cast<uint32_t>(p[0]) << 8 | p[1] : static_cast<uint32_t>(p[1]) << 8 | p[0];
        default:
            return bigEndian ? static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                   static_cast<uint32_t>(p[2]) << 8 | p[3]
                             : static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
                                   static_cast<uint32_t>(p[1]) << 8 | p[0];
        }
    }
    bool IsZero(const void* text, size_t index) const
    {
        const auto* p = static_cast<const uint8_t*>(text) + index * static_cast<size_t>(size);
        switch (size) {
        case 1: return p[0] == 0;
        // A unit is the terminator only when all its bytes are 0; a single 0 byte inside a wider
        // unit belongs to a character.
        case 2: return (p[0] | p[1]) == 0;
        default: return (p[0] | p[1] | p[2] | p[3]) == 0;
        }
    }
    // Units before the terminator, looking at no more than limit units;
    // limit when none of them is the terminator.
    size_t Length(const void* text, size_t limit) const
    {
        // For one-byte pages the C library's bounded length does the same scan.
        if (size == 1) return strnlen(static_cast<const char*>(text), limit);
        size_t n = 0;
        while (n < limit && !IsZero(text, n)) ++n;
        return n;
    }
    uint8_t* At(void* text, size_t index) const
    {
        return static_cast<uint8_t*>(text) + index * static_cast<size_t>(size);
    }
    void Copy(void* destination, const void* source, size_t units) const
    {
        std::memmove(destination, source, units * static_cast<size_t>(size));
    }
    void Zero(void* destination, size_t units) const { std::memset(destination, 0, units * static_cast<size_t>(size)); }
};

// Lets Length scan to the terminator with no bound, so the string must be terminated.
constexpr size_t kNoLimit = ~size_t{0};

int CompareUnits(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

int CodeStrLength(int32_t page, const void* text)
{
    const Units units(page);
    if (!units.Valid() || text == nullptr) return 0;
    return static_cast<int>(units.Length(text, kNoLimit));
}

void CodeStrCopy(int32_t page, void* destination, const void* source)
{
    const Units units(page);
    if (!units.Valid()) return;
    // Length + 1 copies the terminator along with the text; memmove keeps overlapping buffers
    // correct.
    units.Copy(destination, source, units.Length(source, kNoLimit) + 1);
}

void CodeStrCopyBounded(int32_t page, void* destination, uint32_t destinationBytes, const void* source)
{
    const Units units(page);
    if (!units.Valid()) return;
    // Only whole units count. In page 1200, 7 bytes give room 3, so at most 2 units are copied and
    // the terminator goes into unit index 2.
    const size_t room = destinationBytes / static_cast<uint32_t>(units.size);
    if (room == 0) return;
    // The scan stops at room - 1 units, so the source is read no further than what can be copied.
    const size_t n = units.Length(source, room - 1);
    units.Copy(destination, source, n);
    units.Zero(units.At(destination, n), 1);
}

void CodeStrAppend(int32_t page, void* destination, const void* source)
{
    const Units units(page);
    if (!units.Valid()) return;
    // The copy starts at the destination's terminator, which the first source unit overwrites.
    CodeStrCopy(page, units.At(destination, units.Length(destination, kNoLimit)), source);
}

void CodeStrAppendBounded(int32_t page, void* destination, uint32_t destinationBytes, const void* source)
{
    const Units units(page);
    if (!units.Valid()) return;
    const size_t room = destinationBytes / static_cast<uint32_t>(units.size);
    // With no terminator within the size, Length gives room, and used is then at least the size
    // minus one unit, which the next test rejects.
    const size_t used = units.Length(destination, room) * static_cast<size_t>(units.size);
    // Signed arithmetic keeps the test right when the size is below one unit. Example in page 1200
    // with 10 bytes: 3 units held give used 6, below 8. That leaves 4 bytes for one source unit
    // and a terminator. With 4 units held, used is 8 and nothing is appended.
    if (static_cast<int64_t>(used) >= static_cast<int64_t>(destinationBytes) - units.size) return;
    CodeStrCopyBounded(page, static_cast<uint8_t*>(destination) + used, static_cast<uint32_t>(destinationBytes - used),
                       source);
}

void CodeStrCopyCount(int32_t page, void* destination, const void* source, int n)
{
    const Units units(page);
    if (!units.Valid() || n <= 0) return;
    const size_t copied = units.Length(source, static_cast<size_t>(n));
    units.Copy(destination, source, copied);
    // Example with n 5: a 2-unit source is copied with 3 zero units after it; a 7-unit source
    // fills all 5 units and gets no terminator.
    units.Zero(units.At(destination, copied), static_cast<size_t>(n) - copied);
}

void CodeStrCopyCountBounded(int32_t page, void* destination, uint32_t destinationBytes, const void* source, int n)
{
    const Units units(page);
    if (!units.Valid()) return;
    const uint32_t room = destinationBytes / static_cast<uint32_t>(units.size);
    // An n of 0 or less is passed on unchanged, and CodeStrCopyCount then writes nothing.
    if (n > 0 && static_cast<uint32_t>(n) > room) n = static_cast<int>(room);
    CodeStrCopyCount(page, destination, source, n);
}

int CodeStrCompare(int32_t page, const void* a, const void* b)
{
    const Units units(page);
    if (!units.Valid()) return 0;
    // Units at the same index are loaded from both strings until they differ; equal zeros mean
    // both ended together. A string that ends first meets a nonzero unit of the other, and 0 is
    // the lowest value, so it compares smaller.
    for (size_t i = 0;; ++i) {
        const uint32_t x = units.Load(a, i);
        const uint32_t y = units.Load(b, i);
        if (x != y) return CompareUnits(x, y);
        if (x == 0) return 0;
    }
}

int CodeStrCompareAscii(int32_t page, const void* text, const char* ascii)
{
    const Units units(page);
    if (!units.Valid()) return 0;
    for (size_t i = 0;; ++i) {
        const uint32_t x = units.Load(text, i);
        // The byte is read unsigned, so bytes 0x80 to 0xFF compare as 128 to 255 rather than as
        // negative values.
        const uint32_t y = static_cast<uint8_t>(ascii[i]);
        if (x != y) return CompareUnits(x, y);
        if (x == 0) return 0;
    }
}

const void* CodeStrFind(int32_t page, const void* text, const void* searched)
{
    const Units units(page);
    // An empty text yields null even when the searched string is empty too.
    if (!units.Valid() || units.IsZero(text, 0)) return nullptr;
    if (units.IsZero(searched, 0)) return text;
    for (size_t start = 0; !units.IsZero(text, start); ++start) {
        // At the text's terminator the text unit is 0 while the searched unit is nonzero, so the
        // match ends there and the comparison never runs past the text.
        size_t i = 0;
        while (!units.IsZero(searched, i) && units.Load(text, start + i) == units.Load(searched, i)) ++i;
        if (units.IsZero(searched, i)) return units.At(const_cast<void*>(text), start);
    }
    return nullptr;
}

const void* CodeStrFindChar(int32_t page, const void* text, uint32_t code)
{
    if (code == 0) return nullptr;
    const auto* p = static_cast<const uint8_t*>(text);
    for (;;) {
        int length = 0;
        // Because the search steps by each character's length, positions inside a multi-unit
        // character are never compared with the code.
        const uint32_t here = CodeCharReadCore(p, page, &length);
        if (here == 0) return nullptr;
        if (here == code) return p;
        p += length;
    }
}

void* CodeStrUpperAscii(int32_t page, void* text)
{
    auto* p = static_cast<uint8_t*>(text);
    for (;;) {
        int length = 0;
        const uint32_t code = CodeCharReadCore(p, page, &length);
        if (code == 0) return text;
        // The capital is written at the same position, and p then advances by the length that was
        // read.
        if (code >= 0x61 && code <= 0x7A) CodeCharWriteUnbounded(code - 0x20, page, p);
        p += length;
    }
}

void* CodeIntToText(int32_t page, int32_t value, void* buffer, int base)
{
    if (CodePageUnitSizeCore(page) < 0) return buffer;
    auto* p = static_cast<uint8_t*>(buffer);
    if (base >= 2 && base <= 36) {
        if (value < 0) p += CodeCharWriteUnbounded('-', page, p);
        // 0u minus the value gives the magnitude even for -2147483648, which has no positive int32
        // counterpart.
        uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        char digits[32];
        int count = 0;
        // Digits are collected least significant first and written back in reverse: -255 in base
        // 16 gives '-', then 'f', 'f'.
        do {
            const uint32_t digit = magnitude % static_cast<uint32_t>(base);
            digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
            magnitude /= static_cast<uint32_t>(base);
        } while (magnitude != 0);
        while (count > 0) p += CodeCharWriteUnbounded(static_cast<uint8_t>(digits[--count]), page, p);
    }
    CodeCharWriteUnbounded(0, page, p);
    return buffer;
}

// ---- The process's narrow and wide pages ------------------------------------

void NarrowStrAppendBounded(char* destination, uint32_t destinationBytes, const char* source)
{
    // Each wrapper reads the page on its call, so a page changed through the setters applies to
    // the next call.
    CodeStrAppendBounded(NarrowCodePage(), destination, destinationBytes, source);
}
int NarrowStrCompare(const char* a, const char* b) { return CodeStrCompare(NarrowCodePage(), a, b); }
void NarrowStrCopyBounded(char* destination, uint32_t destinationBytes, const char* source)
{
    CodeStrCopyBounded(NarrowCodePage(), destination, destinationBytes, source);
}
int NarrowStrLength(const char* text) { return CodeStrLength(NarrowCodePage(), text); }

void WideStrAppend(char16_t* destination, const char16_t* source)
{
    CodeStrAppend(WideCodePage(), destination, source);
}
void WideStrAppendBounded(char16_t* destination, uint32_t destinationBytes, const char16_t* source)
{
    CodeStrAppendBounded(WideCodePage(), destination, destinationBytes, source);
}
const char16_t* WideStrFindChar(const char16_t* text, char16_t code)
{
    return static_cast<const char16_t*>(CodeStrFindChar(WideCodePage(), text, code));
}
int WideStrCompare(const char16_t* a, const char16_t* b) { return CodeStrCompare(WideCodePage(), a, b); }
void WideStrCopy(char16_t* destination, const char16_t* source) { CodeStrCopy(WideCodePage(), destination, source); }
void WideStrCopyBounded(char16_t* destination, uint32_t destinationBytes, const char16_t* source)
{
    CodeStrCopyBounded(WideCodePage(), destination, destinationBytes, source);
}
int WideStrLength(const char16_t* text) { return CodeStrLength(WideCodePage(), text); }
void WideStrCopyCountBounded(char16_t* destination, uint32_t destinationBytes, const char16_t* source, int n)
{
    CodeStrCopyCountBounded(WideCodePage(), destination, destinationBytes, source, n);
}
const char16_t* WideStrFind(const char16_t* text, const char16_t* searched)
{
    return static_cast<const char16_t*>(CodeStrFind(WideCodePage(), text, searched));
}
char16_t* WideStrUpperAscii(char16_t* text) { return static_cast<char16_t*>(CodeStrUpperAscii(WideCodePage(), text)); }
char16_t* WideIntToText(int32_t value, char16_t* buffer, int base)
{
    return static_cast<char16_t*>(CodeIntToText(WideCodePage(), value, buffer, base));
}

}  // namespace KyLib
