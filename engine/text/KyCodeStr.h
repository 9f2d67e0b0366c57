#pragma once
// String functions for strings of any code page. Each works in units of the
// page (1, 2 or 4 bytes, text/KyCharCode.h); sizes are in bytes and used in
// whole units. For an unsupported page nothing is written, lengths and
// comparisons give 0 and searches null. The Narrow and Wide forms use the
// process's narrow and wide code pages (text/KyCodePage.h).
#include <cstdint>

namespace KyLib {

// Units before the terminator.
int CodeStrLength(int32_t page, const void* text);
void CodeStrCopy(int32_t page, void* destination, const void* source);
// Copies as many whole units as fit together with a terminator, and always
// writes the terminator; nothing when the size is below one unit.
void CodeStrCopyBounded(int32_t page, void* destination, uint32_t destinationBytes, const void* source);
void CodeStrAppend(int32_t page, void* destination, const void* source);
// Nothing when the destination already holds size - 1 units' worth of bytes
// (or is not terminated within the size); else a bounded copy of the source
// at its terminator.
void CodeStrAppendBounded(int32_t page, void* destination, uint32_t destinationBytes, const void* source);
// Copies at most n units; a shorter source is followed by zero units up to n
// units; no terminator when the source has n units or more.
void CodeStrCopyCount(int32_t page, void* destination, const void* source, int n);
// As CodeStrCopyCount with n cut to the whole units that fit in the size.
void CodeStrCopyCountBounded(int32_t page, void* destination, uint32_t destinationBytes, const void* source, int n);
// -1, 0 or 1: units compared as unsigned values in the page's byte order; a
// string that ends first is the smaller.
int CodeStrCompare(int32_t page, const void* a, const void* b);
// As CodeStrCompare, each unit against the byte of the same index of ascii.
int CodeStrCompareAscii(int32_t page, const void* text, const char* ascii);
// First position where all units of the searched string follow; the string
// itself for an empty searched string; null when none or the string is empty.
const void* CodeStrFind(int32_t page, const void* text, const void* searched);
// First character (stepping character by character) whose code is the code;
// null when none. The terminator is never found.
const void* CodeStrFindChar(int32_t page, const void* text, uint32_t code);
// Rewrites "a" to "z" as "A" to "Z" in place, character by character, and
// returns the string.
void* CodeStrUpperAscii(int32_t page, void* text);
// Writes the value in the base (2 to 36; digits "0"-"9", "a"-"z"), with "-"
// before a negative value, and a terminator; returns the buffer. The buffer
// must hold 34 characters for base 2. A base outside 2 to 36 writes only the
// terminator.
void* CodeIntToText(int32_t page, int32_t value, void* buffer, int base);

void NarrowStrAppendBounded(char* destination, uint32_t destinationBytes, const char* source);
int NarrowStrCompare(const char* a, const char* b);
void NarrowStrCopyBounded(char* destination, uint32_t destinationBytes, const char* source);
int NarrowStrLength(const char* text);

void WideStrAppend(char16_t* destination, const char16_t* source);
void WideStrAppendBounded(char16_t* destination, uint32_t destinationBytes, const char16_t* source);
// The code is a 16-bit value: a character above 0xFFFF cannot be searched.
const char16_t* WideStrFindChar(const char16_t* text, char16_t code);
int WideStrCompare(const char16_t* a, const char16_t* b);
void WideStrCopy(char16_t* destination, const char16_t* source);
void WideStrCopyBounded(char16_t* destination, uint32_t destinationBytes, const char16_t* source);
int WideStrLength(const char16_t* text);
void WideStrCopyCountBounded(char16_t* destination, uint32_t destinationBytes, const char16_t* source, int n);
const char16_t* WideStrFind(const char16_t* text, const char16_t* searched);
char16_t* WideStrUpperAscii(char16_t* text);
char16_t* WideIntToText(int32_t value, char16_t* buffer, int base);

}  // namespace KyLib
