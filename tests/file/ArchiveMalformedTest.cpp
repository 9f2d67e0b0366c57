// Damaged archives: every open way refuses a damaged structure cleanly, with
// a log line, and gives a caller's block back as it was; damaged packed data
// fails the file's open. With KY_WRITE_ARCHIVE_CORPUS set to a folder, the
// cases are also written there as the fuzz target's seed corpus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "ArchiveTestSupport.h"
#include "KyTestSupport.h"
#include "LogTestSupport.h"
#include "file/KyArchive.h"
#include "file/KyArchiveFile.h"

namespace {

using namespace KyLib;
using namespace KyTest;

// Where the fields of a version lie.
struct FieldPlaces {
    int word;
    uint64_t headStart, fileTable, folderTable;  // in the header
    uint64_t dataOffset, size, packedSize;       // in a file entry
};

FieldPlaces PlacesFor(int version)
{
    if (version == 6) return {8, 16, 24, 32, 40, 48, 56};
    return {4, 12, 16, 20, 32, 36, 40};
}

uint64_t GetLe(const std::string& bytes, uint64_t offset, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[offset + static_cast<uint64_t>(i)]);
    return value;
}

using Damage = std::function<void(BuiltArchive&, const FieldPlaces&)>;

struct DamageCase {
    const char* name;
    Damage damage;
    // Empty: the archive does not open. Otherwise the file that does not
    // open while the rest of the archive reads.
    const char* failingFile;
    bool logged;
};

// Entries of the sample tree in file-table order (folders breadth first).
constexpr int kBigEntry = 1;
constexpr int kSubEntry = 4;
constexpr int kDeepEntry = 7;

uint64_t NameEntryOf(const BuiltArchive& a, const FieldPlaces& f, int entry)
{
    return a.layout.headStart + GetLe(a.bytes, a.layout.fileEntries[static_cast<size_t>(entry)], f.word);
}

std::vector<DamageCase> Cases()
{
    return {
        {"truncated_header", [](BuiltArchive& a, const FieldPlaces&) { a.bytes.resize(10); }, nullptr, true},
        {"truncated_head",
         [](BuiltArchive& a, const FieldPlaces&) { a.bytes.resize(a.layout.headStart + a.layout.headSize / 2); },
         nullptr, true},
        {"head_beyond_end",
         [](BuiltArchive& a, const FieldPlaces& f) { PutLe(a.bytes, f.headStart, a.bytes.size(), f.word); }, nullptr,
         true},
        {"head_size_zero", [](BuiltArchive& a, const FieldPlaces&) { PutLe(a.bytes, 4, 0, 4); }, nullptr, true},
        {"tables_beyond_head",
         [](BuiltArchive& a, const FieldPlaces& f) { PutLe(a.bytes, f.fileTable, a.layout.headSize + 4, f.word); },
         nullptr, true},
        {"tables_out_of_order",
         [](BuiltArchive& a, const FieldPlaces& f) {
             PutLe(a.bytes, f.folderTable, a.layout.fileTableOffset - 4, f.word);
         },
         nullptr, true},
        {"folder_table_too_small",
         [](BuiltArchive& a, const FieldPlaces& f) { PutLe(a.bytes, f.folderTable, a.layout.headSize - 1, f.word); },
         nullptr, true},
        {"root_parent",
         [](BuiltArchive& a, const FieldPlaces& f) {
             PutLe(a.bytes, a.layout.folderEntries[0] + static_cast<uint64_t>(f.word), 0, f.word);
         },
         nullptr, true},
        {"folder_is_the_root",
         [](BuiltArchive& a, const FieldPlaces& f) {
             PutLe(a.bytes, a.layout.fileEntries[kSubEntry] + f.dataOffset, 0, f.word);
         },
         nullptr, true},
        {"self_referencing_folder",
         [](BuiltArchive& a, const FieldPlaces& f) {
             // deep lists itself, and says it is its own parent.
             const uint64_t deep = a.layout.folderEntries[3] - a.layout.headStart - a.layout.folderTableOffset;
             PutLe(a.bytes, a.layout.folderEntries[3] + static_cast<uint64_t>(f.word), deep, f.word);
             PutLe(a.bytes, a.layout.fileEntries[9] + f.dataOffset, deep, f.word);
             PutLe(a.bytes, a.layout.fileEntries[9] + static_cast<uint64_t>(f.word), 0x10, f.word);
         },
         nullptr, true},
        {"folder_cycle",
         [](BuiltArchive& a, const FieldPlaces& f) {
             // deep points back at sub.
             PutLe(a.bytes, a.layout.fileEntries[kDeepEntry] + f.dataOffset, a.layout.folderEntryBytes, f.word);
         },
         nullptr, true},
        {"folder_beyond_table",
         [](BuiltArchive& a, const FieldPlaces& f) {
             PutLe(a.bytes, a.layout.fileEntries[kSubEntry] + f.dataOffset, a.layout.headSize, f.word);
         },
         nullptr, true},
        {"folder_count_huge",
         [](BuiltArchive& a, const FieldPlaces& f) {
             PutLe(a.bytes, a.layout.folderEntries[0] + 2ull * static_cast<uint64_t>(f.word), 0xFFFFFFFF, f.word);
         },
         nullptr, true},
        {"folder_first_beyond",
         [](BuiltArchive& a, const FieldPlaces& f) {
             PutLe(a.bytes, a.layout.folderEntries[0] + 3ull * static_cast<uint64_t>(f.word),
                   a.layout.folderTableOffset - a.layout.fileTableOffset, f.word);
         },
         nullptr, true},
        {"name_beyond_table",
         [](BuiltArchive& a, const FieldPlaces& f) {
             PutLe(a.bytes, a.layout.fileEntries[0], a.layout.fileTableOffset - 2, f.word);
         },
         nullptr, true},
        {"name_length_huge",
         [](BuiltArchive& a, const FieldPlaces& f) { PutLe(a.bytes, NameEntryOf(a, f, 2), 0xFFFF, 2); }, nullptr, true},
        {"name_unterminated",
         [](BuiltArchive& a, const FieldPlaces& f) {
             const uint64_t entry = NameEntryOf(a, f, 0);
             const uint64_t words = GetLe(a.bytes, entry, 2);
             a.bytes[entry + 4 + words * 4 - 1] = 'x';
         },
         nullptr, true},
        {"data_beyond_image",
         [](BuiltArchive& a, const FieldPlaces& f) {
             PutLe(a.bytes, a.layout.fileEntries[kBigEntry] + f.dataOffset, 0xFFFFFF00, f.word);
         },
         nullptr, true},
        {"data_over_head_block",
         [](BuiltArchive& a, const FieldPlaces& f) {
             PutLe(a.bytes, a.layout.fileEntries[0] + f.dataOffset, a.layout.headStart - a.layout.dataStart, f.word);
         },
         nullptr, true},
        {"stored_size_beyond_image",
         [](BuiltArchive& a, const FieldPlaces& f) {
             PutLe(a.bytes, a.layout.fileEntries[kBigEntry] + f.packedSize, a.bytes.size(), f.word);
         },
         nullptr, true},
        {"version_7", [](BuiltArchive& a, const FieldPlaces&) { PutLe(a.bytes, 2, 7, 2); }, nullptr, false},
        {"version_0", [](BuiltArchive& a, const FieldPlaces&) { PutLe(a.bytes, 2, 0, 2); }, nullptr, false},
        {"bad_magic", [](BuiltArchive& a, const FieldPlaces&) { a.bytes[1] = 'X'; }, nullptr, false},
        {"lz_size_mismatch",
         [](BuiltArchive& a, const FieldPlaces& f) {
             const uint64_t at = a.layout.fileEntries[kBigEntry] + f.size;
             PutLe(a.bytes, at, GetLe(a.bytes, at, f.word) + 1, f.word);
         },
         "Big.bin", true},
        {"lz_block_longer_than_entry",
         [](BuiltArchive& a, const FieldPlaces&) {
             const auto& stored = a.layout.files[kBigEntry];
             PutLe(a.bytes, stored.offset + 4, stored.bytes + 100, 4);
         },
         "Big.bin", true},
        {"lz_stream_damaged",
         [](BuiltArchive& a, const FieldPlaces&) {
             const auto& stored = a.layout.files[kBigEntry];
             // The stream starts with a match that reaches before the output.
             a.bytes[stored.offset + 9] = a.bytes[stored.offset + 8];
             a.bytes[stored.offset + 10] = 0x40;
             a.bytes[stored.offset + 11] = '\xFF';
         },
         "Big.bin", true},
    };
}

const int kVersions[] = {2, 5, 6};

std::string Damaged(const DamageCase& c, int version, size_t bigSize = 100000)
{
    BuiltArchive built = ArchiveBuild(SampleTree(true, bigSize), OptionsFor(version, DefaultArchiveKey()));
    c.damage(built, PlacesFor(version));
    ArchiveScramble(built.bytes, built.layout, DefaultArchiveKey());
    return built.bytes;
}

class ArchiveMalformed : public testing::Test {
protected:
    void SetUp() override { ResetLogState(); }
    void TearDown() override { ResetLogState(); }
    ScopedTempDir dir_;
};

TEST_F(ArchiveMalformed, DamageFailsCleanlyEveryWay)
{
    const std::vector<TreeFile> files = SampleTreeFiles();
    for (const DamageCase& c : Cases()) {
        for (int version : kVersions) {
            const std::string bytes = Damaged(c, version);
            WriteBytes("bad.KYA", bytes);
            for (int way = 0; way < 5; ++way) {
                SCOPED_TRACE(testing::Message() << c.name << ", version " << version << ", way " << way);
                ResetLogState();
                std::filesystem::remove("Log.txt");
                std::string image = bytes;
                ArchiveContext context;
                ArchiveContextClear(&context);
                int opened = -1;
                switch (way) {
                case 0: opened = ArchiveOpenFromPath(&context, u"bad.KYA", nullptr); break;
                case 1: opened = ArchiveOpenFromPathPreload(&context, u"bad.KYA", nullptr, 0); break;
                default:
                    opened = ArchiveOpenFromImage(&context, image.data(), static_cast<int64_t>(image.size()), way == 2,
                                                  way == 3, nullptr, nullptr);
                }
                if (!c.failingFile) {
                    EXPECT_EQ(opened, -1);
                    EXPECT_EQ(context.headBlock, nullptr);
                    EXPECT_TRUE(image == bytes) << "the caller's block is as it was";
                    const std::u16string log = LogFileText();
                    EXPECT_EQ(log.find(u"壊れています") != std::u16string::npos, c.logged);
                    continue;
                }
                ASSERT_EQ(opened, 0);
                for (const TreeFile& file : files) {
                    std::string read;
                    const bool ok = ReadArchiveFile(&context, file.path, 0, 4096, &read);
                    if (file.path == c.failingFile) EXPECT_FALSE(ok);
                    else EXPECT_TRUE(ok && read == file.data) << file.path;
                }
                ArchiveContextClose(&context);
                EXPECT_TRUE(image == bytes);
            }
        }
    }
}

TEST_F(ArchiveMalformed, WritesTheFuzzCorpusWhenAsked)
{
    // Small inputs suit a fuzzer.
    constexpr size_t kCorpusBigSize = 600;
    const char* folder = std::getenv("KY_WRITE_ARCHIVE_CORPUS");
    if (!folder) GTEST_SKIP() << "set KY_WRITE_ARCHIVE_CORPUS to a folder to write the seed corpus";
    for (int version = 1; version <= 6; ++version) {
        const ArchiveKey key = version == 4 ? AlternateArchiveKey() : DefaultArchiveKey();
        WriteBytes(std::string(folder) + "/valid_v" + std::to_string(version),
                   ArchiveWrite(SampleTree(version % 2 == 0, kCorpusBigSize), OptionsFor(version, key)));
    }
    const ArchiveNode utf16 =
        ArchiveFolder("", {ArchiveFile(std::string("a\0.\0t\0x\0t\0", 10), "x"),
                           ArchiveFolder(std::string("d\0", 2), {ArchiveFile(std::string("b\0", 2), "yyyy", true)})});
    WriteBytes(std::string(folder) + "/valid_utf16", ArchiveWrite(utf16, OptionsFor(6, DefaultArchiveKey(), 1200)));
    for (const DamageCase& c : Cases()) WriteBytes(std::string(folder) + "/" + c.name, Damaged(c, 6, kCorpusBigSize));
}

}  // namespace
