#pragma once
// A writer of the engine's archives, for the build tools and the tests,
// written from the format: every version (1 to 6), names in any of the
// archive code pages, files stored packed or not, and scrambling with a
// given 12-byte key. The file is laid
// out as header, data area, then the head block (name table, file table,
// folder table); folders are numbered breadth first from the root, and each
// folder's entries follow one another in the order given.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace KyTool {

struct ArchiveNode {
    std::string name;  // bytes in the archive's code page
    bool folder = false;
    std::string data;      // a file's bytes
    bool pack = false;     // stored LZ-packed (from version 2)
    uint64_t created = 0;  // FILETIME values
    uint64_t accessed = 0;
    uint64_t written = 0;
    std::vector<ArchiveNode> children;
};

ArchiveNode ArchiveFolder(const std::string& name, std::vector<ArchiveNode> children);
ArchiveNode ArchiveFile(const std::string& name, const std::string& data, bool pack = false);

struct ArchiveOptions {
    int version = 6;
    uint64_t codePage = 932;  // the stored field (versions 4 to 6)
    std::array<uint8_t, 12> key{};
};

// Where the parts of a written archive lie (offsets from its start).
struct ArchiveLayout {
    int version = 0;
    uint64_t headerBytes = 0;
    uint64_t dataStart = 0;
    uint64_t headStart = 0;
    uint64_t headSize = 0;
    uint64_t fileTableOffset = 0;    // within the head block
    uint64_t folderTableOffset = 0;  // within the head block
    uint64_t fileEntryBytes = 0;
    uint64_t folderEntryBytes = 0;
    struct Stored {
        uint64_t offset;  // of the stored bytes
        uint64_t bytes;   // stored
        uint64_t size;    // as read
    };
    std::vector<Stored> files;
    std::vector<uint64_t> fileEntries;    // in file-table order
    std::vector<uint64_t> folderEntries;  // in folder-table order
};

struct BuiltArchive {
    std::string bytes;  // not scrambled
    ArchiveLayout layout;
};

// The key of an archive that the engine opens without a key string.
std::array<uint8_t, 12> ArchiveNoKeyStringKey();

BuiltArchive ArchiveBuild(const ArchiveNode& root, const ArchiveOptions& options);
// Scrambles (or, being an XOR, unscrambles) bytes laid out as layout says.
void ArchiveScramble(std::string& bytes, const ArchiveLayout& layout, const std::array<uint8_t, 12>& key);
std::string ArchiveWrite(const ArchiveNode& root, const ArchiveOptions& options);

// Little-endian field writers for tests that damage built archives.
void PutLe(std::string& bytes, uint64_t offset, uint64_t value, int width);

}  // namespace KyTool
