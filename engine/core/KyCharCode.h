#pragma once
// Character codes: code pages, character reading and writing, conversion.
#include <cstdint>

namespace KyLib {

int CodeTablesBuild();
int CodePageUnitSize(int32_t page);
// Units before the terminator.
int CodeStrLength(int32_t page, const void* text);
// Bytes written including the terminator; 0 when nothing could be written.
uint32_t CodeTextConvert(const void* source, int32_t sourcePage, void* destination, uint32_t destinationBytes,
                         int32_t destinationPage);

}  // namespace KyLib
