// The archive-aware stream table: which archive covers a path, the archive
// cache, the open-file table, per-file operations and listings.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ArchiveTestSupport.h"
#include "KyTestSupport.h"
#include "LogTestSupport.h"
#include "file/KyArchiveStream.h"
#include "file/KyFile.h"

namespace {

using namespace KyLib;
using namespace KyTest;
namespace fs = std::filesystem;

std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

class ArchiveStream : public testing::Test {
protected:
    void SetUp() override
    {
        ResetLogState();
        StreamTableSelect(nullptr);
        // The layer is started only when nothing left it running. TearDown shuts it down after
        // every test.
        if (!ArchiveLayerState.started) ArchiveLayerStartUp();
    }
    void TearDown() override
    {
        // Nothing stays cached between tests: the folders are temporary.
        ArchiveLayerShutDown();
        ResetLogState();
    }

    // The whole file through the table, or "<none>" when it does not open.
    static std::string ReadAll(const char16_t* path, uint32_t piece = 4096)
    {
        // The open goes through the stream table, so a path under an archive-covered folder reads
        // from the archive and any other path from the disk.
        void* stream = StreamTableOpen(path, 0, 1, 0);
        if (!stream) return "<none>";
        std::string out, buffer(piece, '\0');
        while (const uint32_t read = StreamTableRead(buffer.data(), 1, piece, stream)) out.append(buffer, 0, read);
        // Once a read has returned 0, every stream read this way must report its end with -1 and
        // close with 0.
        EXPECT_EQ(StreamTableEof(stream), -1);
        EXPECT_EQ(StreamTableClose(stream), 0);
        return out;
    }

    static std::vector<std::string> List(const char16_t* pattern)
    {
        std::vector<std::string> names;
        FileFindRecord record{};
        const intptr_t find = StreamTableQuery()->findFirst(pattern, &record);
        // A failed first find yields an empty list, which the tests tell apart from a listing that
        // holds only "./".
        if (find == kFindHandleNone) return names;
        // Folders get a trailing '/', so expected names such as "Sub/" and "./" mark directories.
        do names.push_back(Narrow(record.name) + (record.directory ? "/" : ""));
        while (StreamTableQuery()->findNext(find, &record) == 0);
        EXPECT_EQ(StreamTableQuery()->findClose(find), 0);
        return names;
    }

    ScopedTempDir dir_;
};

// Parent folders are created first, since the disk files of these tests sit in subfolders such as
// data and mapdata.
void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    WriteBytes(path, text);
}

TEST_F(ArchiveStream, AnArchiveCoversItsFolder)
{
    // data.KYA covers the folder data. Inside that folder, data/sub.KYA is a second archive whose
    // c.txt says "inner", and the disk holds a.txt and b.txt beside them.
    WriteBytes("data.KYA", ArchiveWrite(ArchiveFolder("", {ArchiveFile("A.TXT", "from archive"),
                                                           ArchiveFolder("sub", {ArchiveFile("c.txt", "outer")})}),
                                        OptionsFor(6, DefaultArchiveKey())));
    fs::create_directories("data");
    WriteBytes("data/sub.KYA",
               ArchiveWrite(ArchiveFolder("", {ArchiveFile("c.txt", "inner")}), OptionsFor(6, DefaultArchiveKey())));
    WriteText("data/a.txt", "from disk");
    WriteText("data/b.txt", "only on disk");
    WriteText("mapdata/stage01.txt", "stage");

    struct Case {
        const char16_t* path;
        std::string content;
    };
    const Case cases[] = {
        {u"data\\a.txt", "from archive"},                                 // the archive wins over the disk
        {u"DATA/A.TXT", "from archive"},     {u"data\\b.txt", "<none>"},  // covered, and missing from the archive
        {u"data\\sub\\c.txt", "outer"},                            // the shortest prefix: data.KYA, path SUB\C.TXT
        {u"MAPDATA\\STAGE01.TXT", "stage"},                        // no archive: the disk, ignoring case
        {u"mapdata\\missing.txt", "<none>"}, {u"data", "<none>"},  // a folder is no file
    };
    for (const Case& c : cases) EXPECT_EQ(ReadAll(c.path), c.content) << Narrow(c.path);
    // The last hit serves the next lookup in the same folder.
    EXPECT_EQ(ReadAll(u"data\\a.txt"), "from archive");
    // A hit leaves a matched prefix length above zero in the layer's state.
    EXPECT_EQ(ArchiveLayerState.lastPrefixUnits > 0, true);
    // Relative paths resolve to "Z:" followed by the temporary folder, so this absolute form must
    // reach the same cached data.KYA.
    EXPECT_EQ(ReadAll((u"Z:" + dir_.Path().u16string() + u"/data/A.txt").c_str()), "from archive")
        << "a full path finds the cached archive";

    // The relative path resolves against the current directory, in upper case.
    char16_t resolved[256];
    // sizeof gives the buffer size in bytes, 512 for 256 units. The "x\\.." part cancels out, so
    // the path ends in DATA\\Y.TXT.
    ArchivePathResolve(u"data\\x\\..\\y.txt", resolved, sizeof resolved);
    std::u16string expected = u"Z:";
    // The expected form raises ASCII lower-case letters by 32 and turns '/' into '\\'. A folder
    // /tmp/ab, for example, gives Z:\\TMP\\AB.
    for (char c : dir_.Path().string())
        expected += c == '/' ? u'\\' : static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
    EXPECT_EQ(std::u16string(resolved), expected + u"\\DATA\\Y.TXT");
}

TEST_F(ArchiveStream, PerFileOperationsAndBadHandles)
{
    // The file is 100 bytes long, so reads of 30 give 30, 30, 30 and a last read of 10.
    const std::string data = SampleBytes(100, 11);
    WriteBytes("pak.kya",
               ArchiveWrite(ArchiveFolder("", {ArchiveFile("p.bin", data, true), ArchiveFile("u.bin", data)}),
                            OptionsFor(5, DefaultArchiveKey())));
    WriteBytes("plain.bin", data);
    // The same bytes are stored three ways: as a packed archive file, an unpacked archive file and
    // a plain disk file. Every step below must agree across all three, except for the partial
    // element.
    for (const char16_t* path : {u"pak\\p.bin", u"pak\\u.bin", u"plain.bin"}) {
        SCOPED_TRACE(Narrow(path));
        void* stream = StreamTableOpen(path, 0, 1, 0);
        ASSERT_NE(stream, nullptr);
        char buffer[40];
        for (uint32_t expected : {30u, 30u, 30u, 10u}) EXPECT_EQ(StreamTableRead(buffer, 1, 30, stream), expected);
        EXPECT_EQ(std::string(buffer, 10), data.substr(90));
        EXPECT_EQ(StreamTableRead(buffer, 1, 30, stream), 0u);
        EXPECT_EQ(StreamTableEof(stream), -1);
        // A seek back clears the end state that the read of 0 set.
        EXPECT_EQ(StreamTableSeek(stream, 0, kStreamSeekSet), 0);
        EXPECT_EQ(StreamTableEof(stream), 0);
        // Four bytes back from the end of 100 bytes is position 96.
        EXPECT_EQ(StreamTableSeek(stream, -4, kStreamSeekEnd), 0);
        EXPECT_EQ(StreamTableTell(stream), 96);
        EXPECT_EQ(StreamTableIdle(stream), 1);
        // Element size x count in 64 bits: far more than is left.
        EXPECT_EQ(StreamTableRead(buffer, 0x10000, 0x10000, stream), 0u);
        // From 92 there are 8 bytes left. Two 3-byte elements take 6 of them, and the last 2 bytes
        // form the partial element.
        StreamTableSeek(stream, 92, kStreamSeekSet);
        // Elements of 3 bytes: two whole ones are left; inside an archive the
        // final partial element is consumed but not counted, a plain file
        // does not read it.
        EXPECT_EQ(StreamTableRead(buffer, 3, 5, stream), 2u);
        // Paths starting "pa" are in pak.kya and land at 100. plain.bin starts "pl" and stops at
        // 92 + 6 = 98.
        EXPECT_EQ(StreamTableTell(stream), path[0] == u'p' && path[1] == u'a' ? 100 : 98);
        EXPECT_EQ(StreamTableClose(stream), 0);
    }

    // Two values lie in the handle range that the limit test shows (0xF0000000 plus a slot) and
    // one lies outside it. None of them names an open stream, so every call must return its
    // failure value.
    void* bad[] = {reinterpret_cast<void*>(uintptr_t{0xF0008000}), reinterpret_cast<void*>(uintptr_t{0xF0000123}),
                   reinterpret_cast<void*>(uintptr_t{0xFFFFFFF})};
    for (void* stream : bad) {
        char buffer[4];
        EXPECT_EQ(ArchiveStreamTell(stream), -1);
        EXPECT_EQ(ArchiveStreamSeek(stream, 0, 0), -1);
        EXPECT_EQ(ArchiveStreamRead(buffer, 1, 4, stream), 0u);
        EXPECT_EQ(ArchiveStreamEof(stream), -1);
        EXPECT_EQ(ArchiveStreamIdle(stream), -1);
        EXPECT_EQ(ArchiveStreamClose(stream), -1);
    }
}

TEST_F(ArchiveStream, TheOpenFileLimit)
{
    // An archive held in memory under the name the lookup asks for, so that
    // the files opened hold no descriptors.
    std::string image =
        ArchiveWrite(ArchiveFolder("", {ArchiveFile("a.txt", "x")}), OptionsFor(6, DefaultArchiveKey()));
    // The name is resolved the same way a lookup resolves "mem\\a.txt", so the stream opens below
    // find this cached entry.
    char16_t name[kArchiveLayerPathUnits];
    ArchivePathResolve(u"mem.KYA", name, sizeof name);
    // The cache is changed under the layer's lock, which is held around this single call.
    KY_LOCK_ENTER(&ArchiveLayerState.lock);
    const int slot = ArchiveOpenCached(name, image.data(), static_cast<int64_t>(image.size()), 0, 1, -1, 0, 0);
    LockLeave(&ArchiveLayerState.lock);
    ASSERT_GE(slot, 0);

    std::vector<void*> streams;
    // Every slot of the open-file table is filled with a stream on the one cached archive.
    for (int i = 0; i < kArchiveOpenFileMax; ++i) {
        void* stream = StreamTableOpen(u"mem\\a.txt", 0, 1, 0);
        ASSERT_NE(stream, nullptr) << i;
        streams.push_back(stream);
    }
    // The count is one reference per open stream plus the one left by ArchiveOpenCached.
    EXPECT_EQ(ArchiveLayerState.cache[slot]->refCount, kArchiveOpenFileMax + 1);
    // One open beyond the limit fails, and the limit text is logged exactly once.
    EXPECT_EQ(StreamTableOpen(u"mem\\a.txt", 0, 1, 0), nullptr);
    EXPECT_EQ(CountOf(LogFileText(), u"同時に開けるファイルの数が限界を超えました"), 1u);
    // Slot 1234 is freed, and the next open must reuse it rather than any other slot.
    EXPECT_EQ(StreamTableClose(streams[1234]), 0);
    streams[1234] = StreamTableOpen(u"mem\\a.txt", 0, 1, 0);
    // A handle is 0xF0000000 with the slot number in its low bits.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(streams[1234]), 0xF0000000u | 1234u) << "the first free slot";
    for (void* stream : streams) EXPECT_EQ(StreamTableClose(stream), 0);
    EXPECT_EQ(ArchiveLayerState.cache[slot]->refCount, 1);
    // Dropping the reference left by ArchiveOpenCached brings the count to 0 before TearDown shuts
    // the layer down.
    --ArchiveLayerState.cache[slot]->refCount;
}

TEST_F(ArchiveStream, ListingsComeFromTheCoveringArchive)
{
    ArchiveNode x = ArchiveFile("x.png", "png");
    // The file gets a nonzero written time so that the find record's converted year can be checked
    // below.
    x.written = 0x01D9000000000000ull;
    WriteBytes("data.KYA", ArchiveWrite(ArchiveFolder("", {ArchiveFile("b.txt", "bb"), x,
                                                           ArchiveFolder("Sub", {ArchiveFile("c.TXT", "c")})}),
                                        OptionsFor(4, DefaultArchiveKey())));
    WriteText("data/disk.png", "on disk");
    WriteText("loose/one.png", "1");
    WriteText("loose/two.txt", "2");

    using Names = std::vector<std::string>;
    // The archive's root lists "./" first and no "../". Names keep the case they were written in.
    EXPECT_EQ(List(u"data\\*"), (Names{"./", "b.txt", "x.png", "Sub/"}));
    // "./" matches "*.png" because '*' matches nothing, the dot matches, and the end of the name
    // matches the rest of the pattern. disk.png is left out because the listing comes only from
    // the archive.
    EXPECT_EQ(List(u"data\\*.png"), (Names{"./", "x.png"})) << "the archive's root, not the disk folder";
    // A subfolder also lists "../", and "sub" finds the folder "Sub" in spite of the case
    // difference.
    EXPECT_EQ(List(u"data\\sub\\*"), (Names{"./", "../", "c.TXT"}));
    EXPECT_EQ(List(u"data\\sub\\*.txt"), (Names{"./", "c.TXT"})) << "\"..\" stops at its second dot";
    // A folder the archive lacks gives a failed find, not a listing with "./".
    EXPECT_EQ(List(u"data\\none\\*"), Names{});
    EXPECT_EQ(List(u"data\\*.jpg"), (Names{"./"}));
    // A folder with no archive is listed from the disk, and no "./" entry appears there.
    EXPECT_EQ(List(u"loose\\*.png"), (Names{"one.png"}));

    FileFindRecord record{};
    // A name without wildcards, given in another case, finds the single entry with its stored case
    // and size.
    const intptr_t find = ArchiveStreamFindFirst(u"data\\X.PNG", &record);
    ASSERT_NE(find, kFindHandleNone);
    EXPECT_EQ(std::u16string(record.name), u"x.png");
    EXPECT_EQ(record.size, 3u);
    EXPECT_EQ(record.directory, 0);
    // The year is converted from the written time set on x above.
    EXPECT_GT(record.written.year, 2000);
    ArchiveStreamFindClose(find);
}

TEST_F(ArchiveStream, WildcardsAndPathSplitting)
{
    const std::string bytes =
        ArchiveWrite(ArchiveFolder("", {ArchiveFile("a", "")}), OptionsFor(6, DefaultArchiveKey()));
    std::string image = bytes;
    ArchiveContext context;
    ArchiveContextClear(&context);
    ASSERT_EQ(ArchiveOpenFromImage(&context, image.data(), static_cast<int64_t>(image.size()), 1, 0, nullptr, nullptr),
              0);
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        {"ABC", "A*C", true},     {"AC", "A*C", true},      {"ABCD", "AB", true},   {"A.B.TXT", "*.TXT", false},
        {"X.PNG", "*.PNG", true}, {"X.PNG", "?.P?G", true}, {"X.PNG", "Y*", false}, {"ABC", "*", true},
        {"ABC", "**C", true},     {"AB", "ABC", true},      {"ABC", "A?D", false},  {".", "*.PNG", true},
        {"abc", "ABC", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArchiveWildcardMatch(&context, c.name, c.pattern) == 0, c.matches) << c.name << " ~ " << c.pattern;

    struct SplitCase {
        const char* path;
        const char* folder;
        const char* name;
    };
    const SplitCase splits[] = {
        {"a\\b\\*.png", "a\\b", "*.png"}, {"*.png", "", "*.png"}, {"a/b", "a", "b"}, {"c:x", "c", "x"},
        {"\x95\x5C\\y", "\x95\x5C", "y"}, {"\\", "", ""}};
    for (const SplitCase& s : splits) {
        char name[32], folder[32];
        ASSERT_EQ(ArchivePathSplitName(&context, s.path, name, sizeof name, folder, sizeof folder), 0);
        EXPECT_STREQ(folder, s.folder);
        EXPECT_STREQ(name, s.name);
    }
    char small[4], folder[32];
    EXPECT_EQ(ArchivePathSplitName(&context, "a\\long-name", small, sizeof small, folder, sizeof folder), -1);
    ArchiveContextClose(&context);
}

}  // namespace
