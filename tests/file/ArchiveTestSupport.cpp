/*
 * Builds the inputs the archive tests share: keys made through KyLib's key functions, reproducible
 * pseudo-random bytes with repeated runs, a sample tree of folders and files with its flat list of
 * paths and contents, and writer options. SampleTree takes each file's contents from
 * SampleTreeFiles by index, so the two lists must keep the same order. ReadArchiveFile drives
 * KyLib's open, read, poll and close calls on an archive the caller has already opened, and
 * WriteBytes puts raw bytes on disk.
 */
#include "ArchiveTestSupport.h"

#include <fstream>

#include "file/KyArchive.h"

namespace KyTest {

ArchiveKey DefaultArchiveKey() { return ArchiveKeyFrom(nullptr); }

ArchiveKey ArchiveKeyFrom(const char* keyString)
{
    ArchiveKey key{};
    KyLib::ArchiveKeyPrepare(keyString, key.data());
    return key;
}

ArchiveKey AlternateArchiveKey()
{
    ArchiveKey key{};
    KyLib::ArchiveKeyAlternate(key.data());
    return key;
}

std::string SampleBytes(size_t size, uint32_t seed)
{
    std::string out;
    // The state depends only on the seed, so equal seed and size always give the same bytes.
    uint32_t state = seed * 2654435761u + 1;
    while (out.size() < size) {
        state = state * 1664525u + 1013904223u;
        // The top four bits are below 4 for 4 of their 16 values, so about a quarter of the steps
        // copy a run once more than 16 bytes exist; the other steps append the state's top byte.
        if ((state >> 28) < 4 && out.size() > 16) {
            // A repeat of earlier bytes.
            const size_t length = 4 + (state >> 8) % 60;
            // from lies within the last min(size, 4000) bytes. Copying one byte at a time lets a
            // run overlap what it appends: from = size - 1 with length 5 repeats the last byte
            // five times, and from + i always stays below out.size().
            const size_t from = out.size() - 1 - (state >> 16) % std::min<size_t>(out.size(), 4000);
            for (size_t i = 0; i < length && out.size() < size; ++i) out += out[from + i];
        } else {
            out += static_cast<char>(state >> 24);
        }
    }
    return out;
}

namespace {

// "表" in code page 932: its second byte is "\".
const std::string kTable = "\x95\x5C";
// A double-byte character whose second byte is "a".
const std::string kTrailA = "\x83\x61";

}  // namespace

std::vector<TreeFile> SampleTreeFiles(size_t bigSize)
{
    return {
        {"a.txt", "hello\r\nworld\r\n"},
        {"Big.bin", SampleBytes(bigSize, 1)},
        {"x.png", SampleBytes(100, 2)},
        {"empty.txt", ""},
        {"sub\\c.txt", "in sub"},
        {"sub\\deep\\d.dat", SampleBytes(5000, 3)},
        {kTable + "\\" + kTrailA + ".txt", "double-byte names"},
    };
}

ArchiveNode SampleTree(bool pack, size_t bigSize)
{
    const std::vector<TreeFile> files = SampleTreeFiles(bigSize);
    // Each node's created and written times are offset by its index, so no two files share a time.
    auto file = [&](size_t i, const std::string& name) {
        ArchiveNode node = ArchiveFile(name, files[i].data, pack);
        node.created = 0x01D0000000000000ull + i;
        node.written = 0x01D1000000000000ull + i;
        return node;
    };
    // The root folder has an empty name, and each file sits at the same index and folder path as
    // in SampleTreeFiles.
    return ArchiveFolder("", {
                                 file(0, "a.txt"),
                                 file(1, "Big.bin"),
                                 file(2, "x.png"),
                                 file(3, "empty.txt"),
                                 ArchiveFolder("sub", {file(4, "c.txt"), ArchiveFolder("deep", {file(5, "d.dat")})}),
                                 ArchiveFolder(kTable, {file(6, kTrailA + ".txt")}),
                             });
}

ArchiveOptions OptionsFor(int version, const ArchiveKey& key, uint64_t codePage)
{
    ArchiveOptions options;
    options.version = version;
    options.key = key;
    options.codePage = codePage;
    return options;
}

bool ReadArchiveFile(KyLib::ArchiveContext* archive, const std::string& path, int32_t async, size_t piece,
                     std::string* out)
{
    KyLib::ArchiveOpenFile file{};
    if (KyLib::ArchiveFileOpen(&file, archive, path.c_str(), async) != 0) return false;
    out->clear();
    std::string buffer(piece, '\0');
    for (;;) {
        const int64_t read = KyLib::ArchiveFileRead(&file, buffer.data(), piece);
        if (read <= 0) break;
        // Spins while ArchiveFilePoll returns 0 and appends only afterwards, so with async set the
        // bytes are copied, and buffer reused, only after the poll reports a nonzero result.
        while (KyLib::ArchiveFilePoll(&file) == 0) {}
        out->append(buffer, 0, static_cast<size_t>(read));
    }
    KyLib::ArchiveFileClose(&file);
    return true;
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes)
{
    // Binary mode keeps "\r\n" unchanged, and the stream truncates any existing file.
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace KyTest
