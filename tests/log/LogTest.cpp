// The log file: its byte-order mark, time fields, indents, line ends, the
// converting and formatting writers, the claim that keeps a second copy of
// the program off a running copy's file, and the data side of the on-screen
// log.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>

#include "KyTestSupport.h"
#include "LogTestSupport.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "win/kyplatform.h"
#include "window/KyWindow.h"

namespace {

using KyTest::LogFileText;

// The log reads its time through SetTimeGetTimeSource, so storing a value in gNow sets the
// milliseconds the log sees.
std::atomic<DWORD> gNow{0};
DWORD FakeClock() { return gNow.load(); }

class Log : public testing::Test {
protected:
    void SetUp() override
    {
        KyTest::ResetLogState();
        // Each test starts the clock at 1000 ms. A log opened at that moment writes its time
        // fields relative to it, so they read 0.
        gNow = 1000;
        KyPlatform::SetTimeGetTimeSource(FakeClock);
    }
    void TearDown() override
    {
        KyPlatform::SetTimeGetTimeSource(nullptr);
        KyTest::ResetLogState();
    }
    KyTest::ScopedTempDir dir_;
};

TEST_F(Log, OpeningReplacesTheFileWithAByteOrderMark)
{
    {
        // Leaves text from a previous run. Opening must replace it with only FF FE, the UTF-16
        // little-endian byte-order mark.
        std::FILE* stale = std::fopen("Log.txt", "wb");
        std::fputs("old run", stale);
        std::fclose(stale);
    }
    EXPECT_EQ(KyLib::LogFileOpen(), 0);
    EXPECT_EQ(KyTest::ReadFileBytes("Log.txt"), std::string("\xFF\xFE"));

    // An opened log is not created again.
    KyLib::LogTextAddWide(u"kept\n");
    EXPECT_EQ(KyLib::LogFileOpen(), 0);
    EXPECT_EQ(LogFileText(), u"0:kept\r\n");
}

// A log file that another running process holds (a second copy of the
// program in the same folder) is neither re-created nor written; once that
// process has ended, the next opening re-creates it as its own.
TEST_F(Log, AFileHeldByAnotherRunningProcessIsLeftAlone)
{
    // The ready pipe tells the parent that the child has written its line. The done pipe keeps the
    // child alive, holding the file, until the parent has checked. _Exit ends the forked copy
    // without running atexit handlers or static destructors.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        KyLib::LogTextAddWide(u"holder\n");
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1 || read(done[0], &byte, 1) != 1) std::_Exit(2);
        std::_Exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    const std::string held = KyTest::ReadFileBytes("Log.txt");
    EXPECT_EQ(LogFileText(), u"0:holder\r\n");

    // A successful write also returns -1 (see "start" and "shift-jis" below), so it is the
    // unchanged file bytes that show nothing was written.
    EXPECT_EQ(KyLib::LogTextAddWide(u"second\n"), -1);
    EXPECT_EQ(KyLib::LogState.heldElsewhere.load(), 1);
    EXPECT_EQ(KyTest::ReadFileBytes("Log.txt"), held) << "neither re-created nor written";

    ASSERT_EQ(write(done[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    // Resetting the log state makes the next write try to open the file again, now that the holder
    // has exited.
    KyTest::ResetLogState();
    KyLib::LogTextAddWide(u"own\n");
    EXPECT_EQ(KyLib::LogState.heldElsewhere.load(), 0);
    EXPECT_EQ(LogFileText(), u"0:own\r\n");
}

TEST_F(Log, TheFirstWriteOpensTheLogAndLinesCarryTimeAndIndent)
{
    // Writes return -1 when they succeed. The indent raised before the first write is dropped when
    // that write opens the log.
    KyLib::LogIndentUp();                              // reset by the opening
    EXPECT_EQ(KyLib::LogTextAddWide(u"start\n"), -1);  // opens at 1000 ms
    gNow = 1250;
    KyLib::LogIndentUp();
    KyLib::LogIndentUp();
    KyLib::LogTextAddWide(u"two levels\n");
    KyLib::LogIndentDown();
    KyLib::LogIndentDown();
    // The indent never goes below 0, so this third step down changes nothing.
    KyLib::LogIndentDown();  // stays at 0
    EXPECT_EQ(KyLib::LogState.indent, 0);
    gNow = 1300;
    KyLib::LogTextAddWide(u"back\n");
    // Each time field counts milliseconds since the opening, for example 1250 - 1000 = 250. Each
    // indent level adds a tab after the colon.
    EXPECT_EQ(LogFileText(), u"0:start\r\n250:\t\ttwo levels\r\n300:back\r\n");
}

TEST_F(Log, TheTimeFieldWrapsWithTheThirtyOneBitClock)
{
    gNow = 0x7FFFFFF0;
    KyLib::LogFileOpen();
    // Counting on the 31-bit clock from 0x7FFFFFF0 gives 16 ms up to the wrap and 16 more after
    // it, so the time field reads 32.
    gNow = 0x10;  // the clock passed 0x7FFFFFFF and started again at 0
    KyLib::LogTextAddWide(u"x\n");
    EXPECT_EQ(LogFileText(), u"32:x\r\n");
}

TEST_F(Log, LineEndsBecomeCrLfUpToTheFirstExistingCrLf)
{
    struct Case {
        std::u16string text;
        std::u16string written;  // after the "0:" time field
    };
    // Each line feed becomes CR LF until the first CR LF already in the text. After that the text
    // is copied as it is, and a lone CR is never changed.
    const Case cases[] = {
        {u"a\nb\n", u"a\r\nb\r\n"}, {u"a\r\nb\nc", u"a\r\nb\nc"},  // conversion stops at the first CR LF
        {u"\n", u"\r\n"},           {u"\n\r\nx\n", u"\r\n\r\nx\n"}, {u"a\rb\n", u"a\rb\r\n"},
    };
    for (const Case& c : cases) {
        KyTest::ResetLogState();
        KyLib::LogTextAddWide(c.text.c_str());
        EXPECT_EQ(LogFileText(), u"0:" + c.written) << std::string(c.text.begin(), c.text.end());
    }
}

TEST_F(Log, APieceWithoutALineFeedIsContinuedWithoutATimeField)
{
    // A time field and the indent are written only at the start of a call that follows a line
    // feed. Text after a line feed inside the same call gets neither, and even an empty call
    // writes them, here as "7:" and a tab.
    KyLib::LogFileOpen();  // opening resets the indent
    KyLib::LogIndentUp();
    KyLib::LogTextAddWide(u"first ");
    gNow = 1007;
    KyLib::LogTextAddWide(u"half\nnext ");
    KyLib::LogTextAddWide(u"line\n");
    KyLib::LogTextAddWide(u"");
    EXPECT_EQ(LogFileText(), u"0:\tfirst half\r\nnext line\r\n7:\t");
}

TEST_F(Log, LongTextIsWrittenThroughAnAllocatedBufferWithTheSameResult)
{
    KyLib::LogFileOpen();
    KyLib::LogIndentUp();
    std::u16string text;
    for (int i = 0; i < 700; ++i) text += static_cast<char16_t>(u'A' + i % 26);
    text += u"\nend\n";
    // Equal tracked-block counts before and after show that any buffers the 705-unit write takes
    // are freed again.
    const int32_t blocks = KyLib::TrackedAllocCountQuery();
    KyLib::LogTextAddWide(text.c_str());
    EXPECT_EQ(KyLib::TrackedAllocCountQuery(), blocks) << "the work buffers are freed";

    std::u16string expected = u"0:\t" + text.substr(0, 700) + u"\r\nend\r\n";
    EXPECT_EQ(LogFileText(), expected);
}

TEST_F(Log, NarrowTextIsConvertedAndNullTextWritesNothing)
{
    EXPECT_EQ(KyLib::LogTextAddShiftJis("shift-jis\n"), -1);
    EXPECT_EQ(KyLib::LogTextAddCurrentCode("current\n"), -1);
    EXPECT_EQ(KyLib::LogTextAddDirect(u"direct\n"), -1);
    // Null text returns 0 and writes nothing, unlike the -1 that a write returns.
    EXPECT_EQ(KyLib::LogTextAddWide(nullptr), 0);
    EXPECT_EQ(KyLib::LogTextAddShiftJis(nullptr), 0);
    std::string longText(1000, 'x');
    longText += '\n';
    // All 1000 narrow characters come through, and the line feed becomes CR LF.
    EXPECT_EQ(KyLib::LogTextAddShiftJis(longText.c_str()), -1);
    EXPECT_EQ(LogFileText(), u"0:shift-jis\r\n0:current\r\n0:direct\r\n0:" + std::u16string(1000, u'x') + u"\r\n");
}

TEST_F(Log, FormattedLinesEndWithALineFeed)
{
    // In the wide writer, %s takes char16_t strings. Each formatting writer adds the line feed
    // itself.
    EXPECT_EQ(KyLib::LogFormatAddWide(u"画面 %dx%d %s", 640, 480, u"ok"), -1);
    EXPECT_EQ(KyLib::LogFormatAddShiftJis("%s:%05d", "narrow", 42), -1);
    EXPECT_EQ(KyLib::LogFormatAddDirect(u"%.3f|%-4s|%x", 1.5, u"ab", 255u), -1);
    EXPECT_EQ(LogFileText(), u"0:画面 640x480 ok\r\n0:narrow:00042\r\n0:1.500|ab  |ff\r\n");
}

TEST_F(Log, FormattedTextIsCutToItsBuffer)
{
    std::u16string longText(3000, u'y');
    KyLib::LogFormatAddWide(u"%s", longText.c_str());
    // 1024 units: 1022 of text, the line feed and the terminator.
    EXPECT_EQ(LogFileText(), u"0:" + std::u16string(1022, u'y') + u"\r\n");
}

TEST_F(Log, WithLoggingOffNothingIsWrittenAndTheResultIsZero)
{
    // With LogOff set, every writer and the opening return 0, and no file is created at all.
    KyLib::LogState.LogOff = 1;
    EXPECT_EQ(KyLib::LogTextAddWide(u"x\n"), 0);
    EXPECT_EQ(KyLib::LogFormatAddWide(u"%d", 1), 0);
    EXPECT_EQ(KyLib::LogFileOpen(), 0);
    EXPECT_FALSE(std::filesystem::exists("Log.txt"));
}

TEST_F(Log, TheTimeFieldCanBeLeftOut)
{
    // Only the time field is left out; the indent tab is still written.
    KyLib::LogState.LogNoTimeStamp = 1;
    KyLib::LogFileOpen();
    KyLib::LogIndentUp();
    KyLib::LogTextAddWide(u"x\n");
    EXPECT_EQ(LogFileText(), u"\tx\r\n");
}

TEST_F(Log, TheFileGoesToTheLogFolderWhenOneIsSet)
{
    std::filesystem::create_directory("Sub");
    // The folder name is copied into LogFolder and terminated by hand.
    const std::u16string folder = u"Sub";  // relative to the current directory
    std::copy(folder.begin(), folder.end(), KyLib::LogState.LogFolder);
    KyLib::LogState.LogFolder[folder.size()] = 0;
    KyLib::LogTextAddWide(u"x\n");
    EXPECT_TRUE(std::filesystem::exists("Sub/Log.txt"));
    EXPECT_FALSE(std::filesystem::exists("Log.txt"));
}

TEST_F(Log, TheDateNameNamesTheFileAfterTheLocalTime)
{
    KyLib::LogState.LogDateName = 1;
    KyLib::LogTextAddWide(u"x\n");
    // The temporary folder holds nothing else, so exactly one entry is expected, and it must be
    // the log.
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        // "Log" year_month_day_hour_minute_second ".txt", numbers without leading zeros.
        ASSERT_EQ(name.rfind("Log", 0), 0u) << name;
        ASSERT_EQ(name.substr(name.size() - 4), ".txt") << name;
        std::istringstream fields(name.substr(3, name.size() - 7));
        std::string field;
        int count = 0;
        while (std::getline(fields, field, '_')) {
            EXPECT_FALSE(field.empty() || (field.size() > 1 && field[0] == '0')) << name;
            EXPECT_EQ(field.find_first_not_of("0123456789"), std::string::npos) << name;
            ++count;
        }
        EXPECT_EQ(count, 6) << name;
        ++found;
    }
    EXPECT_EQ(found, 1);
}

TEST_F(Log, ThePathIsTheCurrentDirectoryOnDriveZ)
{
    KyLib::LogFileOpen();
    char16_t path[1024];
    // The size is passed in bytes. The expected path is Z: followed by the current directory with
    // its slashes turned into backslashes.
    KyLib::LogFilePathBuild(path, sizeof path);
    std::u16string expected = u"Z:";
    for (char c : std::filesystem::current_path().string()) expected += c == '/' ? u'\\' : static_cast<char16_t>(c);
    expected += u"\\Log.txt";
    EXPECT_EQ(std::u16string(path), expected);

    // A small buffer gets a cut, terminated path.
    char16_t small[8];
    // 16 bytes hold 8 units, which leaves 7 units of path and the terminator.
    KyLib::LogFilePathBuild(small, sizeof small);
    EXPECT_EQ(std::u16string(small).size(), 7u);
}

TEST_F(Log, TheOnScreenLogNeedsAWindowAndItsSwitchStaysOff)
{
    // Without a main window, drawing is refused, start-up fails with -1, nothing is started and
    // the switch reads 0.
    KyLib::MainWindowState.mainWindow = nullptr;
    EXPECT_EQ(KyLib::CanDrawLogWin(), 0);
    EXPECT_EQ(KyLib::ScreenLogStartUp(), -1);
    EXPECT_EQ(KyLib::ScreenLogState.started, 0);
    EXPECT_EQ(KyLib::ScreenLogEnabledQuery(), 0);
    EXPECT_EQ(KyLib::ScreenLogShutDown(), 0);
}

TEST_F(Log, TheOnScreenLogAsksTheGraphicsDeviceOnceThereIsAWindow)
{
    // The hooks and the window handle are global, so the originals are saved here and put back at
    // the end.
    const auto kept = KyLib::ScreenLogHooks;
    KyLib::MainWindowState.mainWindow = reinterpret_cast<HWND>(1);
    KyLib::ScreenLogHooks.DeviceReady = nullptr;
    EXPECT_EQ(KyLib::CanDrawLogWin(), 0) << "no graphics system installed";
    KyLib::ScreenLogHooks.DeviceReady = [] { return 1; };
    EXPECT_NE(KyLib::CanDrawLogWin(), 0);
    KyLib::ScreenLogHooks.DeviceReady = [] { return 0; };
    EXPECT_EQ(KyLib::CanDrawLogWin(), 0);
    KyLib::MainWindowState.mainWindow = nullptr;
    KyLib::ScreenLogHooks = kept;
}

TEST_F(Log, TheOnScreenLogShutDownForgetsItsFont)
{
    // Whatever values they held before, shutting down clears started, sets the font handle to -1
    // and sets fontNeedsCreating to 1.
    KyLib::ScreenLogState.started = 1;
    KyLib::ScreenLogState.fontHandle = -2;
    KyLib::ScreenLogState.fontNeedsCreating = 0;
    EXPECT_EQ(KyLib::ScreenLogShutDown(), 0);
    EXPECT_EQ(KyLib::ScreenLogState.started, 0);
    EXPECT_EQ(KyLib::ScreenLogState.fontHandle, -1);
    EXPECT_EQ(KyLib::ScreenLogState.fontNeedsCreating, 1);
}

}  // namespace
