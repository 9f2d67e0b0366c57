// Files of the platform layer: Windows paths over the Linux file system,
// opening dispositions, reading, writing, seeking, sizes, deleting and the
// current directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "KyTestSupport.h"
#include "win/file.h"

namespace {

namespace fs = std::filesystem;

using KyTest::Widen;

// The Windows form of a POSIX path: "Z:" and backslashes.
std::u16string OnDriveZ(const fs::path& path)
{
    // Each char of the narrow path becomes one UTF-16 unit, so "/tmp/a" becomes "Z:\tmp\a".
    std::u16string out = u"Z:";
    for (char c : path.string()) out += c == '/' ? u'\\' : static_cast<char16_t>(c);
    return out;
}

// Binary mode keeps the bytes exactly as given.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadAll(HANDLE file)
{
    // Reads up to 64 bytes in one call and keeps only as many as were read.
    std::string text(64, '\0');
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr));
    text.resize(read);
    return text;
}

// dir_ is constructed before SetUp runs, so the relative paths written there land inside it. The
// last test checks that this directory is the current one.
class File : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories("Data/Sub");
        WriteText("Data/Sub/File.TXT", "content");
    }
    KyTest::ScopedTempDir dir_;
};

TEST_F(File, PathsOnDriveZMatchComponentsIgnoringCase)
{
    const fs::path root = dir_.Path();
    // Every spelling names the same file. Case differs per component, slashes go either way, and
    // "." and ".." are folded even over a folder that does not exist. The drive may be absent,
    // relative, upper case or lower case.
    const std::u16string accepted[] = {
        u"Data\\Sub\\File.TXT",
        u"data\\sub\\file.txt",
        u"DATA/SUB/FILE.TXT",
        u".\\Data\\Missing\\..\\Sub\\.\\File.TXT",
        u"Z:Data\\Sub\\File.TXT",  // drive-relative: the current directory
        OnDriveZ(root / "Data/Sub/File.TXT"),
        u"z:" + OnDriveZ(root / "data/SUB/file.txt").substr(2),
        Widen((root / "Data/Sub/File.TXT").string()),  // rooted: the root of drive Z:
    };
    for (const auto& path : accepted) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        // The message narrows each unit to a char for display.
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << std::string(path.begin(), path.end());
        EXPECT_EQ(ReadAll(file), "content");
        EXPECT_TRUE(CloseHandle(file));
    }

    struct Refused {
        const char16_t* path;
        DWORD error;
    };
    // Each refused path sets its own error. Another drive or an empty path is a missing path, and
    // a UNC name is a bad network path. A missing file in a found folder is a missing file, and a
    // folder cannot be opened as a file.
    const Refused refused[] = {
        {u"", ERROR_PATH_NOT_FOUND},
        {u"C:\\Data\\Sub\\File.TXT", ERROR_PATH_NOT_FOUND},
        {u"\\\\server\\share\\File.TXT", ERROR_BAD_NETPATH},
        {u"Data\\Sub\\Other.txt", ERROR_FILE_NOT_FOUND},
        {u"Data\\None\\File.TXT", ERROR_PATH_NOT_FOUND},
        {u"Data\\Sub", ERROR_ACCESS_DENIED},  // a folder
        {nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const auto& r : refused) {
        // Cleared first so that an error left by an earlier call cannot pass the check.
        SetLastError(0);
        EXPECT_EQ(CreateFileW(r.path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), r.error)
            << (r.path ? std::string(r.path, r.path + std::char_traits<char16_t>::length(r.path)) : "null");
    }
}

TEST_F(File, TheExactSpellingWinsOverACaseVariant)
{
    // Two names now differ only in case.
    WriteText("Data/Sub/file.txt", "lower");
    // Each spelling opens its own file rather than its case variant.
    HANDLE file = CreateFileW(u"data\\sub\\file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(ReadAll(file), "lower");
    CloseHandle(file);
    file = CreateFileW(u"Data\\Sub\\File.TXT", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(ReadAll(file), "content");
    CloseHandle(file);
}

TEST_F(File, DispositionsCreateOpenAndTruncateAsWindowsDoes)
{
    // CREATE_NEW in a folder found by case: the new name keeps its spelling.
    HANDLE file = CreateFileW(u"data\\SUB\\New.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Creating a new file leaves the last error at ERROR_SUCCESS.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(file);
    EXPECT_TRUE(fs::exists("Data/Sub/New.bin"));

    SetLastError(0);
    EXPECT_EQ(CreateFileW(u"Data\\Sub\\File.TXT", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

    file = CreateFileW(u"Data\\Sub\\File.TXT", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    // OPEN_ALWAYS on an existing file succeeds, sets ERROR_ALREADY_EXISTS and keeps the contents.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(file);
    EXPECT_EQ(KyTest::ReadFileBytes("Data/Sub/File.TXT"), "content");

    file = CreateFileW(u"Data\\Sub\\Fresh.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(file);

    file = CreateFileW(u"Data\\Sub\\File.TXT", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // CREATE_ALWAYS also sets ERROR_ALREADY_EXISTS, but truncates the file to empty.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(file);
    EXPECT_EQ(KyTest::ReadFileBytes("Data/Sub/File.TXT"), "");

    // 9 is not a creation disposition; the defined ones are 1 to 5.
    EXPECT_EQ(CreateFileW(u"Data\\Sub\\x", GENERIC_WRITE, 0, nullptr, 9, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(File, ReadWriteSeekAndSize)
{
    HANDLE file = CreateFileW(u"rw.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD count = 0;
    EXPECT_TRUE(WriteFile(file, "0123456789", 10, &count, nullptr));
    EXPECT_EQ(count, 10u);

    // Positions: 2 from the start, then 2 + 3 = 5 from there, then 10 - 4 = 6 from the end.
    EXPECT_EQ(SetFilePointer(file, 2, nullptr, FILE_BEGIN), 2u);
    EXPECT_EQ(SetFilePointer(file, 3, nullptr, FILE_CURRENT), 5u);
    EXPECT_EQ(SetFilePointer(file, -4, nullptr, FILE_END), 6u);
    char buffer[8] = {};
    EXPECT_TRUE(ReadFile(file, buffer, 8, &count, nullptr));
    EXPECT_EQ(count, 4u) << "a short read at the end succeeds";
    EXPECT_EQ(std::string(buffer, 4), "6789");
    // At the end, a read succeeds with 0 bytes.
    EXPECT_TRUE(ReadFile(file, buffer, 8, &count, nullptr));
    EXPECT_EQ(count, 0u);

    // A move before the start fails and leaves the position.
    EXPECT_EQ(SetFilePointer(file, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    // 10 - 11 = -1 lies before the start, so the position stays at 10, where the reads left it.
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 10u);

    // Past 4 GiB: only with the high half; nothing is written there.
    LONG high = 1;
    // With high set to 1 the target is 2^32 + 16; the low half comes back as the return value and
    // the high half in high.
    EXPECT_EQ(SetFilePointer(file, 16, &high, FILE_BEGIN), 16u);
    EXPECT_EQ(high, 1);
    LARGE_INTEGER position{};
    LARGE_INTEGER none{};
    EXPECT_TRUE(SetFilePointerEx(file, none, &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, (1ll << 32) + 16);
    // Without a high half, a position past 4 GiB cannot be returned, so the call fails with
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(SetFilePointerEx(file, none, &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, (1ll << 32) + 16) << "a refused move does not move";

    // Set to 7 so the check below can see it overwritten with 0.
    DWORD sizeHigh = 7;
    // Moving the pointer past the end writes nothing, so the size stays 10.
    EXPECT_EQ(GetFileSize(file, &sizeHigh), 10u);
    EXPECT_EQ(sizeHigh, 0u);
    LARGE_INTEGER size{};
    EXPECT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 10);
    EXPECT_TRUE(CloseHandle(file));

    // Closed handles are refused.
    EXPECT_FALSE(ReadFile(file, buffer, 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A handle that is already closed cannot be closed again.
    EXPECT_FALSE(CloseHandle(file));
    EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "x", 1, &count, nullptr));
}

TEST_F(File, AccessFollowsTheRequestedRights)
{
    HANDLE reader = CreateFileW(u"Data\\Sub\\File.TXT", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Set to 5 so the check can see a failed write reset the count to 0.
    DWORD count = 5;
    EXPECT_FALSE(WriteFile(reader, "x", 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(count, 0u);
    CloseHandle(reader);

    HANDLE writer = CreateFileW(u"Data\\Sub\\File.TXT", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    char c;
    EXPECT_FALSE(ReadFile(writer, &c, 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Appending the way the log does: to the end, then closed.
    EXPECT_EQ(SetFilePointer(writer, 0, nullptr, FILE_END), 7u);
    EXPECT_TRUE(WriteFile(writer, "+", 1, &count, nullptr));
    CloseHandle(writer);
    EXPECT_EQ(KyTest::ReadFileBytes("Data/Sub/File.TXT"), "content+");
}

TEST_F(File, DeletingFiles)
{
    // Deleting matches names ignoring case, as opening does.
    EXPECT_TRUE(DeleteFileW(u"data\\sub\\FILE.txt"));
    EXPECT_FALSE(fs::exists("Data/Sub/File.TXT"));
    EXPECT_FALSE(DeleteFileW(u"Data\\Sub\\File.TXT"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFileW(u"Data\\Gone\\File.TXT"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // A folder is not deleted as a file, and it stays.
    EXPECT_FALSE(DeleteFileW(u"Data\\Sub"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::exists("Data/Sub"));
}

TEST_F(File, TheCurrentDirectoryIsSeenOnDriveZ)
{
    const std::u16string expected = OnDriveZ(fs::current_path());
    char16_t buffer[1024];
    // A large enough buffer gets the path, and the call returns its length without the terminator.
    EXPECT_EQ(GetCurrentDirectoryW(1024, buffer), expected.size());
    EXPECT_EQ(std::u16string(buffer), expected);

    // Too small: the size needed with the terminator, the buffer untouched.
    char16_t small[4] = {u'a', u'b', u'c', 0};
    // The size needed counts the terminator, and the buffer still holds "abc".
    EXPECT_EQ(GetCurrentDirectoryW(4, small), expected.size() + 1);
    EXPECT_EQ(std::u16string(small), u"abc");
    // A buffer of exactly the path's length has no room for the terminator, so it is too small as
    // well.
    EXPECT_EQ(GetCurrentDirectoryW(static_cast<DWORD>(expected.size()), buffer), expected.size() + 1);

    // Folders match ignoring case, and the process's POSIX current directory moves with them.
    EXPECT_TRUE(SetCurrentDirectoryW(u"DATA\\sub"));
    EXPECT_EQ(fs::current_path(), dir_.Path() / "Data/Sub");
    EXPECT_TRUE(SetCurrentDirectoryW(u"..\\.."));
    EXPECT_EQ(fs::current_path(), dir_.Path());
    // A file is not a directory, so the call fails with ERROR_DIRECTORY; a missing name gives
    // ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(SetCurrentDirectoryW(u"Data\\Sub\\File.TXT"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(SetCurrentDirectoryW(u"Nowhere"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // The root of Z: is "Z:\", which is 3 characters.
    EXPECT_TRUE(SetCurrentDirectoryW(u"Z:\\"));
    EXPECT_EQ(GetCurrentDirectoryW(1024, buffer), 3u);
    EXPECT_EQ(std::u16string(buffer), u"Z:\\");
    // Returns to the temporary directory so the test ends where it began.
    EXPECT_TRUE(SetCurrentDirectoryW(OnDriveZ(dir_.Path()).c_str()));
}

}  // namespace
