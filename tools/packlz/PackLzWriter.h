#pragma once
// The writers of the engine's embedded-data formats: the LZ packer and the
// printable-text blob encoder (the engine has only the readers).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KyTool {

// Packs size bytes into one LZ block. The escape byte is the least frequent
// byte of the data; matches are found through hash chains with one step of
// lazy evaluation, and a match at the previous distance + 1 is preferred
// because it needs no distance field. The result depends only on the data.
std::vector<uint8_t> PackLzCompress(const uint8_t* data, size_t size);

// The printable text of a blob of size bytes (see base/KyEmbeddedData.h).
std::string EmbeddedTextBlobEncode(const uint8_t* data, size_t size);

// A C++ source fragment defining `char <symbol>[] = "<text>";` with the text
// cut into lines of string literals; characters that cannot stand in a
// literal as they are are written as octal escapes.
std::string EmbeddedBlobDefinition(const std::string& text, const std::string& symbol);

// CRC-32 (the zlib polynomial) of size bytes.
uint32_t Crc32(const uint8_t* data, size_t size);

}  // namespace KyTool
