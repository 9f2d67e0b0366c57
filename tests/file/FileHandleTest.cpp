// File handles: opening through the stream table, on the loader threads
// too, the end query and reading line by line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ArchiveTestSupport.h"
#include "KyTestSupport.h"
#include "base/KyProcess.h"
#include "file/KyArchiveStream.h"
#include "file/KyFile.h"
#include "handle/KyAsyncLoad.h"
#include "handle/KyHandle.h"

namespace {

using namespace KyLib;
using namespace KyTest;
namespace fs = std::filesystem;

class FileHandle : public testing::Test {
protected:
    // The stream table is cleared first, and the file system is started only when it is not yet
    // running, because a second start-up returns -1.
    void SetUp() override
    {
        StreamTableSelect(nullptr);
        if (!FileSystemStartedQuery()) {
            ASSERT_EQ(FileSystemStartUp(), 0);
        }
    }
    // Both layers are shut down after every test, so the next SetUp starts the file system afresh.
    void TearDown() override
    {
        FileSystemShutDown();
        ArchiveLayerShutDown();
    }

    // Every result of reading the file line by line with the buffer size,
    // up to and including the first -1.
    static std::vector<std::string> Lines(const std::string& content, int size)
    {
        WriteBytes("lines.txt", content);
        const int handle = FileHandleOpenPath("lines.txt", 0);
        EXPECT_GT(handle, 0);
        std::vector<std::string> lines;
        // The buffer is at least one byte plus 8 bytes of '#' beyond size, so the terminator check
        // below stays in bounds even for a size of 0 or less.
        std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 1) + 8, '#');
        // At most 20 reads, so a reader that never returns -1 cannot hang the test.
        for (int i = 0; i < 20; ++i) {
            const int length = FileHandleLineRead(buffer.data(), size, handle);
            if (length < 0) {
                lines.push_back("<end>");
                break;
            }
            EXPECT_EQ(buffer[static_cast<size_t>(length)], '\0');
            lines.emplace_back(buffer.data(), static_cast<size_t>(length));
        }
        EXPECT_EQ(HandleDestroy(handle), 0);
        return lines;
    }

    ScopedTempDir dir_;
};

using Lines_ = std::vector<std::string>;

TEST_F(FileHandle, LinesEndAtCarriageReturnLineFeed)
{
    struct Case {
        const char* name;
        std::string content;
        int size;
        Lines_ lines;
    };
    // A read fills at most size - 1 bytes and a terminator. With size 4 in "an exact fit", "abc"
    // fills the piece, so the "\r\n" after it comes back as an empty line; in "a pair across the
    // end of a piece" the return is the third byte, yet the pair is still found and "ab" returned.
    // A lead byte is held back unless it is all the piece can hold.
    const Case cases[] = {
        {"pairs", "ab\r\ncd", 100, {"ab", "cd", "<end>"}},
        {"lone line feeds stay in the line", "one\ntwo\r\nthree", 100, {"one\ntwo", "three", "<end>"}},
        {"long lines in pieces", "aaaa\nbbbb", 5, {"aaaa", "\nbbb", "b", "<end>"}},
        {"a pair across the end of a piece", "ab\r\ncd", 4, {"ab", "cd", "<end>"}},
        {"a pair is all a piece holds", "\r\nx", 2, {"", "x", "<end>"}},
        {"a lone return at the end of a piece", "ab\rc", 4, {"ab\r", "c", "<end>"}},
        {"an exact fit", "abc\r\ndef", 4, {"abc", "", "def", "<end>"}},
        {"a final line end", "x\r\n", 100, {"x", "<end>"}},
        {"a zero character ends the read", std::string("ab\0cd", 5), 100, {"ab", "<end>"}},
        {"a double-byte character is not cut", "\x82\xA0\x82\xA2", 4, {"\x82\xA0", "\x82\xA2", "<end>"}},
        {"a double-byte character that is all a piece holds", "\x82\xA0", 2, {"\x82", "\xA0", "<end>"}},
        {"empty", "", 100, {"<end>"}},
        {"size 1 holds only the terminator", "abc", 1, {"<end>"}},
        {"size 0", "abc", 0, {"<end>"}},
        {"a negative size", "abc", -4, {"<end>"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Lines(c.content, c.size), c.lines) << c.name;
}

TEST_F(FileHandle, TheEndQueryAndUnusableHandles)
{
    WriteBytes("empty.txt", "");
    WriteBytes("two.txt", "ab");
    const int empty = FileHandleOpen(u"empty.txt", 0, 0);
    EXPECT_EQ(FileHandleAtEndQuery(empty), 1);
    const int two = FileHandleOpen(u"two.txt", 0, 0);
    EXPECT_EQ(FileHandleAtEndQuery(two), 0);
    char buffer[8];
    // The two bytes have no line end, so they come back as one line, after which the handle is at
    // the end.
    EXPECT_EQ(FileHandleLineRead(buffer, sizeof buffer, two), 2);
    EXPECT_EQ(FileHandleAtEndQuery(two), 1);
    EXPECT_EQ(FileHandleLineRead(buffer, sizeof buffer, two), -1);

    EXPECT_EQ(FileHandleOpen(u"missing.txt", 0, 0), 0);
    EXPECT_EQ(FileHandleOpenPath(nullptr, 0), 0);
    EXPECT_EQ(HandleDestroy(two), 0);
    // A destroyed handle, -1, 0 and a handle with its kind bits cleared are each refused with -1
    // by both calls.
    for (int handle : {two, -1, 0, empty & ~kHandleKindMask}) {
        EXPECT_EQ(FileHandleAtEndQuery(handle), -1);
        EXPECT_EQ(FileHandleLineRead(buffer, sizeof buffer, handle), -1);
    }
    EXPECT_EQ(FileSystemStartUp(), -1) << "already started";
    EXPECT_EQ(FileSystemShutDown(), 0);
    EXPECT_EQ(FileHandleAtEndQuery(empty), -1) << "the end of the file system deletes every handle";
    // TearDown's shut-down then also returns -1, and its result is ignored.
    EXPECT_EQ(FileSystemShutDown(), -1);
}

TEST_F(FileHandle, NarrowPathsShortAndLong)
{
    fs::create_directories("\xE8\xA1\xA8");  // "表" in UTF-8 on the disk
    WriteBytes("\xE8\xA1\xA8/line.txt", "ok\r\n");
    char buffer[16];
    // The code page 932 path with "\" separators finds the folder created under its UTF-8 name
    // with "/".
    const int handle = FileHandleOpenPath("\x95\x5C\\line.txt", 0);  // "表" in code page 932
    ASSERT_GT(handle, 0);
    EXPECT_EQ(FileHandleLineRead(buffer, sizeof buffer, handle), 2);
    EXPECT_STREQ(buffer, "ok");
    HandleDestroy(handle);

    // Beyond 496 units the path is converted into an allocated buffer.
    std::string path;
    // Each segment is 48 letters and a slash, 49 units; twelve give 588 units, past the 496
    // checked below.
    for (int i = 0; i < 12; ++i) path += std::string(48, static_cast<char>('a' + i)) + "/";
    fs::create_directories(path);
    WriteBytes(path + "f.txt", "deep");
    ASSERT_GT(path.size(), 496u);
    const int deep = FileHandleOpenPath((path + "f.txt").c_str(), 0);
    ASSERT_GT(deep, 0);
    EXPECT_EQ(FileHandleLineRead(buffer, sizeof buffer, deep), 4);
    HandleDestroy(deep);
}

TEST_F(FileHandle, LinesFromAnArchive)
{
    // A packed file in a version 6 archive written with the default key.
    WriteBytes("stage.KYA", ArchiveWrite(ArchiveFolder("", {ArchiveFile("s01.txt", "row 1\r\nrow 2\r\n", true)}),
                                         OptionsFor(6, DefaultArchiveKey())));
    // The first component "stage" opens the file inside stage.KYA, and S01.TXT finds s01.txt
    // despite the different case.
    const int handle = FileHandleOpenPath("stage\\S01.TXT", 0);
    ASSERT_GT(handle, 0);
    char buffer[4];
    std::vector<std::string> lines;
    // With 4 bytes each read returns at most 3: "row 1\r\n" gives "row" and " 1", and after the
    // final line end the next read returns -1.
    for (int length; (length = FileHandleLineRead(buffer, sizeof buffer, handle)) >= 0;)
        lines.emplace_back(buffer, static_cast<size_t>(length));
    EXPECT_EQ(lines, (Lines_{"row", " 1", "row", " 2"}));
    HandleDestroy(handle);
}

TEST_F(FileHandle, OpensOnTheLoaderThreads)
{
    // The lock is created for this thread and four loader threads are started; the pool is stopped
    // before the lock is destroyed at the end.
    ASSERT_EQ(LoaderLockCreate(GetCurrentThreadId()), 0);
    ASSERT_EQ(LoaderPoolStart(4), 0);
    WriteBytes("async.txt", "first\r\nsecond");
    // With the default set, both opens below return a handle at once while their work runs as
    // loader jobs; the default is reset before the checks.
    AsyncLoadDefaultSet(1);
    const int handle = FileHandleOpenPath("async.txt", 0);
    const int missing = FileHandleOpen(u"missing.txt", 0, 1);
    AsyncLoadDefaultSet(0);
    ASSERT_GT(handle, 0);
    ASSERT_GT(missing, 0) << "the handle exists until its job has run";
    // HandleWaitLoaded returns 0 once the job has opened the file; the reads then give "first" (5
    // bytes) and "second" (6).
    EXPECT_EQ(HandleWaitLoaded(handle), 0);
    char buffer[16];
    EXPECT_EQ(FileHandleLineRead(buffer, sizeof buffer, handle), 5);
    EXPECT_EQ(FileHandleLineRead(buffer, sizeof buffer, handle), 6);
    EXPECT_EQ(HandleWaitLoaded(missing), -1) << "a failed open deletes its handle";
    EXPECT_EQ(HandleResolve(missing), nullptr);
    EXPECT_EQ(FileHandleLineRead(buffer, sizeof buffer, missing), -1);
    HandleDestroy(handle);
    LoaderPoolStop();
    LoaderLockDestroy();
}

}  // namespace
