#pragma once
// Character codes. Every engine string travels with a CodePage, the number of
// the code it is written in:
//   932 Shift-JIS, 936 GBK, 949 UHC, 950 Big5 (the double-byte pages),
//   1252 an 8-bit code whose bytes are U+0000 to U+00FF,
//   1200 / 1201 UTF-16 little / big endian, 32766 / 32767 UTF-32 little / big
//   endian, 65001 UTF-8 with forms of 1 to 6 bytes (31-bit code points).
// A character code is the byte (or lead byte x 256 + trail byte) for the
// double-byte pages and 1252, the code point for the Unicode pages. Strings
// end at the first zero unit and are stored in their page's byte order.
// Readers never look past a terminator: a lead byte, UTF-8 lead byte or
// high surrogate directly followed by the terminator ends the string there.
#include <atomic>
#include <cstdint>

#include "text/KyCodeStr.h"

namespace KyLib {

using CodePage = int32_t;

inline constexpr CodePage kCodePageShiftJis = 932;
inline constexpr CodePage kCodePageGbk = 936;
inline constexpr CodePage kCodePageUhc = 949;
inline constexpr CodePage kCodePageBig5 = 950;
inline constexpr CodePage kCodePageLatin1 = 1252;
inline constexpr CodePage kCodePageUtf16Le = 1200;
inline constexpr CodePage kCodePageUtf16Be = 1201;
inline constexpr CodePage kCodePageUtf32Le = 32766;
inline constexpr CodePage kCodePageUtf32Be = 32767;
inline constexpr CodePage kCodePageUtf8 = 65001;

// The lookup tables of the double-byte pages, in the order 932, 936, 949,
// 950. forward[i][code] is the UTF-16 unit of a code of the page, 0 where it
// has none; reverse[i][unit] is the page's code of a UTF-16 unit, 0 where no
// code maps to it (the highest code wins where several do). Built once and
// never freed.
inline constexpr int kCodeTableCount = 4;
struct CodeTablesRecord {
    std::atomic<int32_t> built;
    uint16_t forward[kCodeTableCount][65536];
    uint16_t reverse[kCodeTableCount][65536];
};
extern CodeTablesRecord CodeTables;

// The embedded form of one forward table (generated at build time): the blob
// text, decoded in place by the first CodeTablesBuild, and the CRC-32 of the
// table's 131072 little-endian bytes.
struct CodePageBlobRecord {
    CodePage page;
    char* text;
    uint32_t textLength;
    uint32_t forwardChecksum;
};
extern CodePageBlobRecord CodePageBlobs[kCodeTableCount];

// Index of a double-byte page in CodeTables, -1 for any other page.
int CodeTableIndex(CodePage page);

// Fills CodeTables once; 0, or -1 when an embedded table is damaged.
int CodeTablesBuild();

// 1, 2 or 4; -1 for an unsupported page.
int CodePageUnitSize(CodePage page);
int CodePageUnitSizeCore(CodePage page);

// Byte length (1 to 6) of the character, from its first unit only; -1 for an
// unsupported page or an invalid UTF-8 lead byte.
int CodeCharByteLength(const void* text, CodePage page);
int CodeCharByteLengthCore(const void* text, CodePage page);

// The code of the character; 0 at the end of the string (a zero unit, an
// invalid UTF-8 lead byte or a character cut by the terminator) and for an
// unsupported page. byteLength (may be null) receives the bytes read, the
// unit size at the end of the string; it is not written for an unsupported
// page.
uint32_t CodeCharRead(const void* text, CodePage page, int* byteLength);
uint32_t CodeCharReadCore(const void* text, CodePage page, int* byteLength);

// Writes one code in the page's form when it fits in limit bytes and returns
// its bytes; 0 when it does not fit or the page cannot hold it. Code 0 writes
// the page's terminator. A null destination only measures.
uint32_t CodeCharWrite(uint32_t code, CodePage page, void* destination, uint32_t limit);
uint32_t CodeCharWriteCore(uint32_t code, CodePage page, void* destination, uint32_t limit);
uint32_t CodeCharWriteUnbounded(uint32_t code, CodePage page, void* destination);

// The code in the destination page; 0 when it has none.
uint32_t CodeCharConvert(uint32_t code, CodePage sourcePage, CodePage destinationPage);

// Converts the zero-terminated source into at most destinationBytes bytes of
// the destination page (null only measures) and returns the bytes written
// including the terminator; 0 when not even the terminator fits or the
// destination page is unsupported. The output is cut at a character boundary
// and always terminated.
uint32_t CodeTextConvert(const void* source, CodePage sourcePage, void* destination, uint32_t destinationBytes,
                         CodePage destinationPage);

// Stores the string's codes and a terminating 0 (null only measures) and
// returns 4 x (characters + 1).
uint32_t CodeTextToCodePoints(const void* text, CodePage page, uint32_t* destination);

// Character n of the string (the string itself for n = 0, possibly its
// terminator); null when the string ends first or the page is unsupported.
const void* CodeCharAt(const void* text, CodePage page, int n);

// Characters before the terminator.
int CodeCharCount(const void* text, CodePage page);

}  // namespace KyLib
