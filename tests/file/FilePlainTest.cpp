// Plain files: direct reads and seeks, the access thread with its
// read-ahead cache, listings, the current directory, temporary files and
// files opened for writing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ArchiveTestSupport.h"
#include "KyTestSupport.h"
#include "LogTestSupport.h"
#include "file/KyFilePlain.h"

namespace {

using namespace KyLib;
using namespace KyTest;
namespace fs = std::filesystem;

class FilePlain : public testing::Test {
protected:
    // The log state is reset and Log.txt removed, so a test's log check sees only what that test
    // wrote.
    void SetUp() override
    {
        ResetLogState();
        fs::remove("Log.txt");
    }
    void TearDown() override { ResetLogState(); }
    ScopedTempDir dir_;
};

// Overwrites bytes of a file in place.
void Overwrite(const char* path, std::streamoff at, const std::string& bytes)
{
    // in | out opens the existing file without truncating it, so only the bytes from at onward
    // change.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(at);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(FilePlain, WholeElementsOnlyAndClampedSeeks)
{
    WriteBytes("ten.bin", "0123456789");
    // The name is upper case while the file on disk is "ten.bin", so the open matches names
    // regardless of case; the last argument 0 gives thread mode 0.
    PlainFileRecord* file = PlainFileOpen(u"TEN.BIN", 0, 1, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->threadMode, 0);
    EXPECT_EQ(file->size, 10);
    char buffer[16] = {};
    // Elements of 4 bytes, 3 asked: only 8 of the 10 bytes form whole elements, so 2 are read and
    // the position moves to 8.
    EXPECT_EQ(PlainFileRead(buffer, 4, 3, file), 2u);
    EXPECT_EQ(std::string(buffer, 8), "01234567");
    EXPECT_EQ(PlainFileEof(file), 0);
    EXPECT_EQ(PlainFileRead(buffer, 4, 3, file), 0u) << "the last two bytes are not a whole element";
    EXPECT_EQ(PlainFileEof(file), -1);
    EXPECT_EQ(PlainFileTell(file), 8);
    EXPECT_EQ(PlainFileRead(buffer, 0, 3, file), 0u);

    // Origin 3 is outside 0 to 2 and is refused without moving the position.
    EXPECT_EQ(PlainFileSeek(file, 3, 3), -1);
    EXPECT_EQ(PlainFileTell(file), 8);
    EXPECT_EQ(PlainFileEof(file), -1) << "a refused seek leaves the flag";
    struct Case {
        int64_t offset;
        int32_t origin;
        int64_t position;
    };
    // Origins 0, 1 and 2 count from the start, the current position and the end, and positions
    // clamp to 0..10: 110 from the start gives 10, -3 gives 0, +4 from 0 gives 4, -1 from the end
    // 9, 100 from the end 10; each accepted seek clears the end flag.
    const Case cases[] = {{110, 0, 10}, {-3, 0, 0}, {4, 1, 4}, {-1, 2, 9}, {100, 2, 10}};
    for (const Case& c : cases) {
        EXPECT_EQ(PlainFileSeek(file, c.offset, c.origin), 0);
        EXPECT_EQ(PlainFileTell(file), c.position);
        EXPECT_EQ(PlainFileEof(file), 0);
    }
    EXPECT_EQ(PlainFileRead(buffer, 1, 1, file), 0u);
    EXPECT_EQ(PlainFileEof(file), -1);
    // Element size x count is formed in 64 bits.
    PlainFileSeek(file, 0, 0);
    // 0x10000 × 0x10000 is 0x100000000, which would wrap to 0 in 32 bits; in 64 bits it exceeds
    // the 10 bytes, so no element is read.
    EXPECT_EQ(PlainFileRead(buffer, 0x10000, 0x10000, file), 0u);
    // Without thread mode nothing is pending, so the file reports idle.
    EXPECT_EQ(PlainFileIdle(file), 1);
    EXPECT_EQ(PlainFileClose(file), 0);
    EXPECT_EQ(PlainFileOpen(u"missing.bin", 0, 1, 0), nullptr);
}

TEST_F(FilePlain, ThreadModeReadsAsynchronously)
{
    const std::string data = SampleBytes(50000, 3);
    WriteBytes("big.bin", data);
    // The last argument 1 selects thread mode: the read returns the element count at once and the
    // bytes arrive later, so the loop below waits for idle before comparing.
    PlainFileRecord* file = PlainFileOpen(u"big.bin", 0, 1, 1);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->threadMode, 1);
    std::string buffer(data.size(), '\0');
    EXPECT_EQ(PlainFileRead(buffer.data(), 1000, 50, file), 50u) << "the count at once";
    while (PlainFileIdle(file) == 0) std::this_thread::yield();
    EXPECT_TRUE(buffer == data);
    EXPECT_EQ(PlainFileSeek(file, 49990, 0), 0);
    // The count is still clamped to the 10 bytes left after 49990, even in thread mode.
    EXPECT_EQ(PlainFileRead(buffer.data(), 1, 100, file), 10u);
    while (PlainFileIdle(file) == 0) std::this_thread::yield();
    EXPECT_EQ(buffer.substr(0, 10), data.substr(49990));
    EXPECT_EQ(PlainFileClose(file), 0);

    // A missing file fails at the first open, on the caller's thread.
    EXPECT_EQ(PlainFileOpen(u"missing.bin", 1, 1, 1), nullptr);
    EXPECT_EQ(LogFileText(), u"<no byte-order mark>") << "no log line";
}

TEST_F(FilePlain, TheReadAheadCacheServesSequentialReads)
{
    const std::string data = SampleBytes(300000, 4);
    WriteBytes("big.bin", data);
    // The second argument 1 gives the file an access thread with a cache.
    PlainFileRecord* file = PlainFileOpen(u"big.bin", 1, 1, 0);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(file->access.cache, nullptr);
    std::string buffer(4096, '\0');
    ASSERT_EQ(PlainFileRead(buffer.data(), 1, 4096, file), 4096u);
    EXPECT_EQ(buffer, data.substr(0, 4096));

    // While the caller is idle the thread reads what follows into the cache:
    // bytes changed on the disk afterwards come from the cache as they were.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // Bytes 4096 to 12287 change on the disk after the cache already holds them.
    Overwrite("big.bin", 4096, std::string(8192, 'Z'));
    ASSERT_EQ(PlainFileRead(buffer.data(), 1, 4096, file), 4096u);
    EXPECT_TRUE(buffer == data.substr(4096, 4096)) << "served from the cache";
    ASSERT_EQ(PlainFileRead(buffer.data(), 1, 4096, file), 4096u);
    EXPECT_TRUE(buffer == data.substr(8192, 4096));

    // A read elsewhere goes to the file and restarts the read-ahead behind it.
    Overwrite("big.bin", 204096, std::string(4096, 'Y'));
    PlainFileSeek(file, 200000, 0);
    ASSERT_EQ(PlainFileRead(buffer.data(), 1, 4096, file), 4096u);
    EXPECT_TRUE(buffer == data.substr(200000, 4096));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    Overwrite("big.bin", 204096, std::string(4096, 'W'));
    ASSERT_EQ(PlainFileRead(buffer.data(), 1, 4096, file), 4096u);
    EXPECT_EQ(buffer, std::string(4096, 'Y'));
    EXPECT_EQ(PlainFileClose(file), 0);
}

TEST_F(FilePlain, ListingsAndTheCurrentDirectory)
{
    fs::create_directories("dir/sub");
    WriteBytes("dir/b.txt", "bb");
    WriteBytes("dir/a.txt", "a");
    FileFindRecord record{};
    const intptr_t find = PlainFileFindFirst(u"DIR\\*.TXT", &record);
    ASSERT_NE(find, kFindHandleNone);
    EXPECT_EQ(std::u16string(record.name), u"a.txt");
    EXPECT_EQ(record.size, 1u);
    EXPECT_EQ(record.directory, 0);
    EXPECT_GT(record.written.year, 2000);
    EXPECT_EQ(PlainFileFindNext(find, &record), 0);
    EXPECT_EQ(std::u16string(record.name), u"b.txt");
    EXPECT_EQ(PlainFileFindNext(find, nullptr), -1);
    EXPECT_EQ(PlainFileFindClose(find), 0);
    EXPECT_EQ(PlainFileFindFirst(u"dir\\*.png", &record), kFindHandleNone);
    const intptr_t folders = PlainFileFindFirst(u"dir\\s*", &record);
    EXPECT_EQ(record.directory, 1);
    PlainFileFindClose(folders);

    char16_t buffer[kPlainPathUnits];
    ASSERT_GT(PlainFileGetDir(buffer), 0);
    EXPECT_EQ(buffer[0], u'Z');
    char16_t small[4] = {u'x', u'x', u'x', 0};
    // sizeof small is 8 bytes, room for 4 units; the result exceeds 4 and small[0] is set to 0
    // rather than left holding a cut path.
    EXPECT_GT(PlainFileGetDirSized(small, sizeof small), 4);
    EXPECT_EQ(small[0], 0) << "a directory that does not fit is not handed on half-written";
    // PlainFileChangeDir returns nonzero on success and 0 on failure, the reverse of the other
    // calls here.
    EXPECT_NE(PlainFileChangeDir(u"dir\\SUB"), 0);
    PlainFileGetDir(buffer);
    // The reported path uses the disk's lower-case "sub", not the "SUB" passed in; the last 8
    // units are "\dir\sub".
    EXPECT_EQ(std::u16string(buffer).substr(std::u16string(buffer).size() - 8), u"\\dir\\sub");
    EXPECT_EQ(PlainFileChangeDir(u"none"), 0);
}

TEST_F(FilePlain, TemporaryAndOutputFiles)
{
    fs::create_directories("tmpdir");
    // TMPDIR is saved and put back at the end, since setenv changes it for the whole process.
    const char* saved = std::getenv("TMPDIR");
    const std::string savedValue = saved ? saved : "";
    setenv("TMPDIR", (dir_.Path() / "tmpdir").c_str(), 1);
    char16_t path[kPlainPathUnits];
    // The size passed is in bytes, and the new file's name is written into path.
    HANDLE file = CreateTempFileWin(path, sizeof path);
    ASSERT_NE(file, nullptr);
    const std::u16string name = path;
    EXPECT_NE(name.find(u"\\tmpdir\\tmp"), std::u16string::npos);
    uint32_t written = 0;
    EXPECT_EQ(OutputFileWrite(file, "abcdef", 6, &written), 0);
    EXPECT_EQ(written, 6u);
    // Traced through the writes: "abcdef", then X at 1 gives "aXcdef", Y one before the end gives
    // "aXcdeY", and Z at the start gives "ZXcdeY".
    EXPECT_EQ(OutputFileSeek(file, 0x100000001ll, 0), 0) << "the low 32 bits: 1";
    EXPECT_EQ(OutputFileWrite(file, "X", 1, nullptr), 0);
    EXPECT_EQ(OutputFileSeek(file, -1, 2), 0);
    EXPECT_EQ(OutputFileWrite(file, "Y", 1, nullptr), 0);
    EXPECT_EQ(OutputFileSeek(file, 0, 9), 0) << "other origins: the start";
    EXPECT_EQ(OutputFileWrite(file, "Z", 1, nullptr), 0);
    // OutputFileClose returns nonzero on success.
    EXPECT_NE(OutputFileClose(file), 0);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator("tmpdir")) {
        ++files;
        EXPECT_EQ(ReadFileBytes(entry.path()), "ZXcdeY");
    }
    EXPECT_EQ(files, 1u) << "the name's first file is replaced, not left beside it";

    // A TMPDIR folder that does not exist, or one naming a plain file, makes creation fail.
    setenv("TMPDIR", (dir_.Path() / "missing").c_str(), 1);
    EXPECT_EQ(CreateTempFileWin(path, sizeof path), nullptr);
    WriteBytes("plainfile", "");
    setenv("TMPDIR", (dir_.Path() / "plainfile").c_str(), 1);
    EXPECT_EQ(CreateTempFileWin(nullptr, 0), nullptr);
    if (saved) setenv("TMPDIR", savedValue.c_str(), 1);
    else unsetenv("TMPDIR");
}

}  // namespace
