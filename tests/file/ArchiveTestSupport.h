#pragma once
// Shared pieces of the archive tests: a file tree that exercises names,
// folders and packing, the engine's keys, and reading files whole.
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "ArchiveWriter.h"
#include "file/KyArchiveFile.h"

namespace KyTest {

using ArchiveKey = std::array<uint8_t, 12>;

// The key the engine makes without a key string, from a key string, and the
// alternate key.
ArchiveKey DefaultArchiveKey();
ArchiveKey ArchiveKeyFrom(const char* keyString);
ArchiveKey AlternateArchiveKey();

// Pseudo-random bytes with repeated runs, so that packing has work to do.
std::string SampleBytes(size_t size, uint32_t seed);

struct TreeFile {
    std::string path;  // inside the archive, "\"-separated, code page 932
    std::string data;
};

// A tree of folders and files (names in code page 932, including a
// double-byte name whose second byte is "\" and one whose second byte is
// "a"), packed files when pack is set, and the list of its files. Its
// largest file, "Big.bin", has bigSize bytes.
ArchiveNode SampleTree(bool pack, size_t bigSize = 100000);
std::vector<TreeFile> SampleTreeFiles(size_t bigSize = 100000);

ArchiveOptions OptionsFor(int version, const ArchiveKey& key, uint64_t codePage = 932);

// The whole file at path in the open archive read in pieces of piece bytes;
// false when the file does not open.
bool ReadArchiveFile(KyLib::ArchiveContext* archive, const std::string& path, int32_t async, size_t piece,
                     std::string* out);

void WriteBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace KyTest
