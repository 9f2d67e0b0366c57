// The stream-function table: the sets it can hold, an application's own
// narrow functions behind it, full paths and the stream descriptors over it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ArchiveTestSupport.h"
#include "KyTestSupport.h"
#include "file/KyArchiveStream.h"
#include "file/KyFile.h"
#include "file/KyFilePlain.h"

namespace {

using namespace KyLib;
using namespace KyTest;

// An application's table over one block of memory that records the paths
// and patterns it is given.
struct UserFiles {
    // Every call that takes text adds a line here, so the test can compare, in order, the narrow
    // text each call received.
    static inline std::vector<std::string> calls;
    static inline std::string content = "user data";
    // This is the shared read position; Open resets it and returns its address as the stream
    // value.
    static inline size_t position = 0;

    static void* Open(const char* path, int32_t cache, int32_t reserved, int32_t async)
    {
        calls.push_back(std::string("open ") + path + " " + std::to_string(cache) + std::to_string(reserved) +
                        std::to_string(async));
        position = 0;
        // Only the path "missing" fails, which gives the test a null open to pass through the
        // table.
        return std::strcmp(path, "missing") == 0 ? nullptr : &position;
    }
    static int32_t Close(void*) { return 0; }
    static int64_t Tell(void*) { return static_cast<int64_t>(position); }
    // The origin is ignored, and the position is set to the offset as given.
    static int32_t Seek(void*, int64_t offset, int32_t) { return position = static_cast<size_t>(offset), 0; }
    static uint32_t Read(void* buffer, uint32_t size, uint32_t count, void*)
    {
        // Copies the smaller of the bytes asked for and the bytes left, and returns whole
        // elements. For example, 16 one-byte elements at position 0 of the 9-byte content give 9.
        const size_t bytes = std::min<size_t>(size * count, content.size() - position);
        std::memcpy(buffer, content.data() + position, bytes);
        position += bytes;
        return static_cast<uint32_t>(bytes / size);
    }
    // Reports -1 once the position reaches the end of the content, and 0 before that.
    static int32_t Eof(void*) { return position == content.size() ? -1 : 0; }
    static int32_t Idle(void*) { return 1; }
    static int32_t ChangeDir(const char* path) { return calls.push_back(std::string("cd ") + path), 7; }
    // Writes fixed narrow text and returns 8, whatever the size of the buffer.
    static int32_t GetDir(char* buffer) { return std::strcpy(buffer, "C:\\\x95\x5C"), 8; }
    static int32_t GetDirSized(char* buffer, int32_t bytes)
    {
        calls.push_back("dir " + std::to_string(bytes));
        // Records the size it was given, then answers as the unsized function does.
        return GetDir(buffer);
    }
    static intptr_t FindFirst(const char* pattern, FileFindRecordNarrow* record)
    {
        calls.push_back(std::string("find ") + pattern);
        std::strcpy(record->name, "\x83\x66\x81\x5B\x83\x5E.txt");  // "データ.txt"
        record->directory = 0;
        record->size = 42;
        record->written.year = 2020;
        return 5;
    }
    static int32_t FindNext(intptr_t, FileFindRecordNarrow*) { return -1; }
    static int32_t FindClose(intptr_t) { return 0; }
};

class StreamTable : public testing::Test {
protected:
    void TearDown() override
    {
        // archiveUse is restored before reselecting, so the next test's default table is the
        // archive-aware one again.
        StreamSettings.archiveUse = 1;
        StreamTableSelect(nullptr);
        ArchiveLayerShutDown();
    }
    ScopedTempDir dir_;
};

TEST_F(StreamTable, TheDefaultSetIsArchiveAware)
{
    // With nothing selected, the table's open is the archive stream's open.
    EXPECT_EQ(StreamTableQuery()->open, ArchiveStreamOpen);
    WriteBytes("data.KYA",
               ArchiveWrite(ArchiveFolder("", {ArchiveFile("a.txt", "archive")}), OptionsFor(3, DefaultArchiveKey())));
    // A directory named like the archive holds a file of the same name with other content, so the
    // text read tells which source served the path.
    std::filesystem::create_directories("data");
    WriteBytes("data/a.txt", "disk");

    auto readAll = [](const char16_t* path) {
        void* stream = StreamTableOpen(path, 0, 1, 0);
        if (!stream) return std::string("<none>");
        char buffer[32];
        // A decoder reads through a descriptor over the table's stream.
        const StreamDescriptor descriptor{*FileStreamFunctionsQuery(), stream};
        const uint32_t read = StreamReadBytes(&descriptor, buffer, sizeof buffer);
        // The content is shorter than the 32-byte buffer, so one read takes all of it and the size
        // equals the bytes read.
        EXPECT_EQ(StreamSize(&descriptor), static_cast<int64_t>(read));
        descriptor.functions.close(stream);
        return std::string(buffer, read);
    };
    // Selecting null returns 0 and keeps the archive-aware set while archiveUse is 1.
    EXPECT_EQ(StreamTableSelect(nullptr), 0);
    EXPECT_EQ(readAll(u"data\\a.txt"), "archive");
    StreamSettings.archiveUse = 0;
    // Reselecting after clearing archiveUse picks the plain set, whose open returns null for the
    // file x, which does not exist.
    StreamTableSelect(nullptr);
    EXPECT_EQ(StreamTableQuery()->open(u"x", 0, 0, 0), nullptr);
    EXPECT_EQ(readAll(u"data\\a.txt"), "disk") << "the plain set never looks into archives";
}

TEST_F(StreamTable, AnApplicationTableGetsNarrowText)
{
    const UserStreamFunctionTable user{
        UserFiles::Open,      UserFiles::Close,    UserFiles::Tell,      UserFiles::Seek,   UserFiles::Read,
        UserFiles::Eof,       UserFiles::Idle,     UserFiles::ChangeDir, UserFiles::GetDir, UserFiles::GetDirSized,
        UserFiles::FindFirst, UserFiles::FindNext, UserFiles::FindClose};
    UserFiles::calls.clear();
    // All thirteen slots are set, so this table is accepted.
    EXPECT_EQ(StreamTableSelect(&user), 0);

    // The arguments 1, 0, 1 show up joined as "101" in the recorded open line, and the path
    // reaches Open as narrow text.
    void* stream = StreamTableOpen(u"表\\a.txt", 1, 0, 1);
    ASSERT_NE(stream, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(StreamTableRead(buffer, 1, sizeof buffer, stream), 9u);
    EXPECT_STREQ(buffer, "user data");
    // The user's Eof answer passes straight through: -1 at the end, after the nine-byte read.
    EXPECT_EQ(StreamTableEof(stream), -1);
    EXPECT_EQ(StreamTableSeek(stream, 5, 0), 0);
    EXPECT_EQ(StreamTableTell(stream), 5);
    EXPECT_EQ(StreamTableIdle(stream), 1);
    EXPECT_EQ(StreamTableClose(stream), 0);
    EXPECT_EQ(StreamTableOpen(u"missing", 0, 0, 0), nullptr);
    EXPECT_EQ(StreamTableChangeDir(u"D:\\表"), 7);

    char16_t directory[32];
    // The table converts the narrow text from GetDir to char16_t; the 8 returned is GetDir's own
    // value.
    EXPECT_EQ(StreamTableCurrentDir(directory, sizeof directory), 8);
    EXPECT_EQ(std::u16string(directory), u"C:\\表");
    FileFindRecord record{};
    // findFirst fills the wide record from the narrow one, converting the name and copying the
    // size and the year.
    EXPECT_EQ(StreamTableQuery()->findFirst(u"*.txt", &record), 5);
    EXPECT_EQ(std::u16string(record.name), u"データ.txt");
    EXPECT_EQ(record.size, 42u);
    EXPECT_EQ(record.written.year, 2020);
    EXPECT_EQ(StreamTableQuery()->findNext(5, &record), -1);

    // The expected lines fix the call order; the sized get-directory call records 1536, not the
    // 64-byte size passed to StreamTableCurrentDir.
    const std::vector<std::string> expected{"open \x95\x5C\\a.txt 101", "open missing 000", "cd D:\\\x95\x5C",
                                            "dir 1536", "find *.txt"};
    EXPECT_EQ(UserFiles::calls, expected);

    // Without a sized get-directory function the unsized one serves.
    UserStreamFunctionTable unsized = user;
    unsized.getDirSized = nullptr;
    StreamTableSelect(&unsized);
    EXPECT_EQ(StreamTableCurrentDir(directory, sizeof directory), 8);
    EXPECT_EQ(std::u16string(directory), u"C:\\表");
}

TEST_F(StreamTable, FullPaths)
{
    struct Case {
        const char16_t* path;
        const char16_t* full;
    };
    // Relative paths are joined to the base C:\A\B\. Each ".." removes one component, so
    // "x\..\..\y" drops x and then B to give C:\A\y, and "..\..\..\" leaves only the drive. A
    // trailing "." or a lone ".." is kept as written, while "." and doubled separators inside a
    // path are removed. A UNC prefix is kept, and forward slashes become backslashes.
    const Case cases[] = {
        {u"x\\..\\..\\y", u"C:\\A\\y"},
        {u"\\x", u"C:\\x"},
        {u"D:y", u"D:\\y"},
        {u"D:\\y/z", u"D:\\y\\z"},
        {u"..\\..\\..\\", u"C:"},
        {u"a\\.", u"C:\\A\\B\\a\\."},
        {u"..", u"C:\\A\\B\\.."},
        {u"x/./y//z", u"C:\\A\\B\\x\\y\\z"},
        {u"\\\\server\\share\\f", u"\\\\server\\share\\f"},
        {u"//server/..\\f", u"\\\\f"},
        {u"ab12:q", u"ab12:\\q"},
        {u"\U00010000a:q", u"\U00010000a:\\q"},
        {u"a-b:q", u"C:\\A\\B\\a-b:q"},
        {u"", u"C:\\A\\B"},
        {nullptr, u"C:\\A\\B\\"},
    };
    // A run of letters, digits or a surrogate pair before a colon counts as a drive, while one
    // containing '-' does not. An empty path gives the base without its last separator, and null
    // gives the base itself.
    for (const Case& c : cases) {
        char16_t out[64];
        // The output is filled with 0xFF, so a missing terminator would show up as stray units in
        // the compared string.
        std::memset(out, 0xFF, sizeof out);
        EXPECT_EQ(FullPathBuild(c.path, out, sizeof out, u"C:\\A\\B\\"), 0);
        EXPECT_EQ(std::u16string(out), c.full)
            << (c.path ? std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)) : "null");
    }

    // Every write is bounded by the output's size.
    char16_t small[6];
    std::memset(small, 0xFF, sizeof small);
    // The size is in bytes: 10 bytes are 5 units, enough for "C:\A" and its terminator. So
    // small[5] keeps its 0xFFFF fill, even though the full result would be longer.
    FullPathBuild(u"long\\path", small, 10, u"C:\\A");
    EXPECT_EQ(std::u16string(small), u"C:\\A");
    EXPECT_EQ(small[5], 0xFFFF);

    // Without a base, the current directory as the table reports it.
    char16_t current[kPlainPathUnits], full[kPlainPathUnits];
    StreamTableCurrentDir(current, sizeof current);
    // With a null base, the result is compared with what the table itself reports, so the expected
    // text follows whichever table is selected.
    FullPathBuild(u"f.txt", full, sizeof full, nullptr);
    EXPECT_EQ(std::u16string(full), std::u16string(current) + u"\\f.txt");
}

}  // namespace
