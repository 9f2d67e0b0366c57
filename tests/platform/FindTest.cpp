// Folder listings with wildcard patterns, attributes, new folders and
// temporary files of the platform layer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KyTestSupport.h"
#include "win/file.h"

namespace {

namespace fs = std::filesystem;

// Keeps only the low 8 bits of each unit, so only ASCII text survives unchanged. This is enough
// for the names and patterns used here.
std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; *text; ++text) out += static_cast<char>(*text);
    return out;
}

// The temporary stream closes at the end of the statement, so the file is complete before the next
// call reads it.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every name FindFirstFileW / FindNextFileW return for the pattern, in order;
// empty when the first call fails.
std::vector<std::string> List(const char16_t* pattern)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    // A do/while loop, because FindFirstFileW has already filled data with the first entry.
    do names.push_back(Narrow(data.cFileName));
    while (FindNextFileW(find, &data));
    // The listing must end by exhausting its entries, not by an error.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    return names;
}

using Names = std::vector<std::string>;

class Find : public testing::Test {
protected:
    void SetUp() override
    {
        // All paths are relative, so the tree is built under the current directory.
        fs::create_directories("Data/Sub");
        WriteText("Data/b.txt", "bb");
        WriteText("Data/A.TXT", "a");
        WriteText("Data/c.png", "ccc");
        WriteText("Data/README", "r");
        WriteText("Data/a.b.txt", "");
    }
    KyTest::ScopedTempDir dir_;
};

TEST_F(Find, PatternsMatchLikeWindows)
{
    struct Case {
        const char16_t* pattern;
        Names names;
    };
    // Entries come back in case-ignoring order with "." and ".." first, and both separators and
    // any case of the folder name work. "*.*" also matches names without a dot, "*." matches only
    // names without an extension, and "?" stands for one character.
    const Case cases[] = {
        {u"Data\\*", {".", "..", "a.b.txt", "A.TXT", "b.txt", "c.png", "README", "Sub"}},
        {u"data/*.*", {".", "..", "a.b.txt", "A.TXT", "b.txt", "c.png", "README", "Sub"}},
        {u"DATA\\*.txt", {"a.b.txt", "A.TXT", "b.txt"}},
        {u"Data\\?.TXT", {"A.TXT", "b.txt"}},
        {u"Data\\*.", {".", "..", "README", "Sub"}},
        {u"Data\\a*", {"a.b.txt", "A.TXT"}},
        {u"Data\\*b*", {"a.b.txt", "b.txt", "Sub"}},
        {u"Data\\readme", {"README"}},
        {u"Data\\sub", {"Sub"}},
        {u"Data\\*.jpg", {}},
        {u"Data\\Sub\\*", {".", ".."}},
    };
    for (const Case& c : cases) EXPECT_EQ(List(c.pattern), c.names) << Narrow(c.pattern);
}

TEST_F(Find, EntriesCarrySizesAttributesAndTimes)
{
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(u"Data\\c.png", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // "ccc" was written, so the size is 3, with no high part.
    EXPECT_EQ(data.nFileSizeLow, 3u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    EXPECT_NE(data.ftCreationTime.dwHighDateTime, 0u);
    EXPECT_FALSE(FindNextFileW(find, &data));
    EXPECT_TRUE(FindClose(find));
    // The same handle cannot be closed twice.
    EXPECT_FALSE(FindClose(find)) << "a closed listing is refused";

    // A pattern naming a folder yields the folder's own entry, with a size of 0, not its contents.
    find = FindFirstFileW(u"Data\\Sub", &data);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(data.nFileSizeLow, 0u);
    FindClose(find);
}

TEST_F(Find, FailuresSayWhatIsMissing)
{
    WIN32_FIND_DATAW data{};
    struct Case {
        const char16_t* pattern;
        DWORD error;
    };
    // No match in an existing folder gives ERROR_FILE_NOT_FOUND. A missing folder, a file used as
    // a folder, or an unknown drive gives ERROR_PATH_NOT_FOUND.
    const Case cases[] = {
        {u"Data\\*.jpg", ERROR_FILE_NOT_FOUND}, {u"Data\\", ERROR_FILE_NOT_FOUND},
        {u"Missing\\*", ERROR_PATH_NOT_FOUND},  {u"Data\\b.txt\\*", ERROR_PATH_NOT_FOUND},
        {u"C:\\*", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(FindFirstFileW(c.pattern, &data), INVALID_HANDLE_VALUE) << Narrow(c.pattern);
        EXPECT_EQ(GetLastError(), c.error) << Narrow(c.pattern);
    }
}

TEST_F(Find, TheRootHasNoDotEntries)
{
    // Root listings have no dot entries; "\tm?" starts from the root and matches exactly tmp.
    const Names root = List(u"Z:\\*");
    ASSERT_FALSE(root.empty());
    EXPECT_NE(root[0], ".");
    const Names tmp = List(u"\\tm?");
    EXPECT_EQ(tmp, Names{"tmp"});
}

TEST_F(Find, AListingIsASnapshot)
{
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(u"Data\\*.png", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    WriteText("Data/d.png", "late");
    // The open listing does not see a file created after FindFirstFileW, while a new listing does.
    EXPECT_FALSE(FindNextFileW(find, &data));
    FindClose(find);
    EXPECT_EQ(List(u"Data\\*.png"), (Names{"c.png", "d.png"}));
}

TEST_F(Find, AttributesAndNewFolders)
{
    EXPECT_EQ(GetFileAttributesW(u"data\\sub"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(u"DATA\\B.TXT"), FILE_ATTRIBUTE_NORMAL);
    // Mode 0444 removes write permission, which is reported as FILE_ATTRIBUTE_READONLY.
    chmod("Data/c.png", 0444);
    EXPECT_EQ(GetFileAttributesW(u"Data\\c.png"), FILE_ATTRIBUTE_READONLY);
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(u"Data\\none"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    EXPECT_TRUE(CreateDirectoryW(u"data\\New", nullptr));
    EXPECT_TRUE(fs::is_directory("Data/New"));
    // The second call differs only in case, and ERROR_ALREADY_EXISTS is expected.
    EXPECT_FALSE(CreateDirectoryW(u"Data\\new", nullptr)) << "the case-ignoring match finds it";
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryW(u"Data\\x\\y", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Find, ANameCreatedAfterACaseLookupIsFound)
{
    // The case-ignoring lookups may remember the contents of a folder that
    // has not changed for a while; a change to it must still be seen at once.
    fs::last_write_time("Data", fs::last_write_time("Data") - std::chrono::hours(1));
    // This miss must not be remembered: once the file exists the same lookup must succeed, and
    // once it is removed the lookup must fail again.
    HANDLE file = CreateFileW(u"DATA\\LATE.TXT", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    WriteText("Data/late.txt", "x");
    file = CreateFileW(u"DATA\\LATE.TXT", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    fs::remove("Data/late.txt");
    file = CreateFileW(u"DATA\\LATE.TXT", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
}

TEST_F(Find, TemporaryFolderAndNames)
{
    char16_t folder[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, folder);
    ASSERT_GT(length, 3u);
    EXPECT_EQ(folder[0], u'Z');
    EXPECT_EQ(folder[length - 1], u'\\');
    // With a 2-unit buffer, the result is the size needed including the terminator, length + 1.
    EXPECT_EQ(GetTempPathW(2, folder), length + 1) << "too small: the units needed";

    const std::u16string here = u"Data";
    char16_t name[MAX_PATH];
    // With number 0, the call picks the number itself and creates the file. The prefix "tmpx" is
    // cut to three characters, as the "Data\tmp" check shows.
    const UINT first = GetTempFileNameW(here.c_str(), u"tmpx", 0, name);
    ASSERT_NE(first, 0u);
    char16_t second[MAX_PATH];
    ASSERT_NE(GetTempFileNameW(here.c_str(), u"tmp", 0, second), 0u);
    EXPECT_NE(std::u16string(name), std::u16string(second));
    EXPECT_EQ(std::u16string(name).substr(0, 8), u"Data\\tmp");
    EXPECT_EQ(std::u16string(name).substr(std::u16string(name).size() - 4), u".TMP");
    EXPECT_EQ(GetFileAttributesW(name), FILE_ATTRIBUTE_NORMAL) << "the file is made";

    // A given number is written in hex, so 0x1A2B gives "1A2B". The call returns that number and
    // creates no file.
    EXPECT_EQ(GetTempFileNameW(u"Data", u"abc", 0x1A2B, name), 0x1A2Bu);
    EXPECT_EQ(std::u16string(name), u"Data\\abc1A2B.TMP");
    EXPECT_EQ(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES) << "a given number only names";

    // A missing folder yields 0.
    EXPECT_EQ(GetTempFileNameW(u"Missing", u"tmp", 0, name), 0u);
}

}  // namespace
