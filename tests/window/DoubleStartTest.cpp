// A second copy of the program refuses to start while another process holds
// the window class or the claim to run, says so on standard error as well as
// in the log, and starts once that process is gone, however it ended. A copy
// that finds the claim held before its log opens leaves the log file alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "LogTestSupport.h"
#include "WindowTestSupport.h"
#include "base/KyProcess.h"
#include "system/KySystem.h"
#include "win/kernel.h"
#include "win/user.h"
#include "window/KyWindow.h"

namespace {

using KyLib::MainWindowState;
using KyTest::WindowFixture;

using Held = KyTest::HeldByCopy;
using KyTest::EndCopyHolder;
using KyTest::StartCopyHolder;

// Runs the window start-up with standard error going to a file; its result,
// and what it wrote there.
int StartCapturingErrors(int (*start)(void*), void* context, std::string* errors)
{
    std::fflush(stderr);
    FILE* file = std::tmpfile();
    const int saved = dup(2);
    dup2(fileno(file), 2);
    const int result = start(context);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::rewind(file);
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) errors->append(buffer, n);
    std::fclose(file);
    return result;
}

struct HolderCase {
    const char* label;
    Held held;
    const char16_t* title;  // set before the start; null: none, the default class
};

class DoubleStart : public WindowFixture, public testing::WithParamInterface<HolderCase> {
protected:
    static int Start(void* self) { return static_cast<DoubleStart*>(self)->StartWindow(); }
    void SetTitle()
    {
        if (!GetParam().title) return;
        std::u16string(GetParam().title).copy(MainWindowState.title, KyLib::kWindowTextUnits - 1);
        MainWindowState.titleSet = 1;
    }
    const char16_t* ClassName() const { return GetParam().title ? GetParam().title : u"K123987X"; }
};

TEST_P(DoubleStart, RefusalIsToldOnStandardErrorAndAKilledHolderLeavesNoLock)
{
    const pid_t holder = StartCopyHolder(GetParam().held, ClassName());
    ASSERT_GT(holder, 0);

    SetTitle();
    std::string errors;
    EXPECT_EQ(StartCapturingErrors(Start, this, &errors), -1);
    EXPECT_EQ(MainWindowState.mainWindow, nullptr);
    EXPECT_EQ(MainWindowState.quit, 1);
    EXPECT_EQ(KyLib::EndRequestFlag.load(), 1);
    EXPECT_NE(errors.find("二重起動されています、ソフトを終了します"), std::string::npos) << errors;
    EXPECT_NE(errors.find("another copy of this program is running"), std::string::npos) << errors;
    EXPECT_NE(KyTest::WindowLogText().find(u"二重起動されています、ソフトを終了します"), std::u16string::npos)
        << "the log keeps its line";

    // A holder that cannot end itself (killed, crashed) takes its lock with it.
    EndCopyHolder(holder);
    KyTest::ResetWindowSettings();
    KyLib::EngineHooksInstall();
    SetTitle();
    errors.clear();
    EXPECT_EQ(StartCapturingErrors(Start, this, &errors), 0);
    EXPECT_NE(MainWindowState.mainWindow, nullptr);
    EXPECT_EQ(errors.find("another copy"), std::string::npos) << errors;
}

// The claim is settled before the log opens (here by the window mode given
// before start-up, a program's first log line): a copy that another holds
// it against leaves the log file as it was, the running copy's, and is
// refused by the start; once the holder is gone the next copy writes its own.
using ClaimBeforeLog = DoubleStart;

TEST_P(ClaimBeforeLog, ACopyThatFindsTheClaimHeldBeforeItsLogOpensLeavesTheLogAlone)
{
    const pid_t holder = StartCopyHolder(Held::Claim, ClassName());
    ASSERT_GT(holder, 0);
    const std::string running = "\xFF\xFE" + KyTest::Utf16LeBytes(u"0:the running copy's line\r\n");
    {
        std::ofstream file("Log.txt", std::ios::binary | std::ios::trunc);
        file << running;
    }
    KyTest::ResetLogState();
    SetTitle();
    KyLib::ChangeWindowMode(1);
    std::string errors;
    EXPECT_EQ(StartCapturingErrors(Start, this, &errors), -1);
    EXPECT_NE(errors.find("another copy of this program is running"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Log.txt"), std::string::npos) << "no word of the log: it is simply not this copy's";
    EXPECT_EQ(KyTest::ReadFileBytes("Log.txt"), running) << "neither re-created nor written";

    EndCopyHolder(holder);
    KyTest::ResetLogState();
    KyTest::ResetWindowSettings();
    KyLib::EngineHooksInstall();
    SetTitle();
    KyLib::ChangeWindowMode(1);
    EXPECT_EQ(StartWindow(), 0);
    const std::u16string log = KyTest::WindowLogText();
    EXPECT_EQ(log.find(u"the running copy's line"), std::u16string::npos) << "re-created as this copy's own";
    EXPECT_NE(log.find(u"ChangeWindowMode実行"), std::u16string::npos);
    EXPECT_NE(log.find(u"二重起動はされていませんでした"), std::u16string::npos);
}

const HolderCase kClaims[] = {{"Claim", Held::Claim, nullptr}, {"ClaimOfTheTitle", Held::Claim, u"Tovrelle"}};
const HolderCase kWindow[] = {{"Window", Held::Window, nullptr}};
std::string Label(const testing::TestParamInfo<HolderCase>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Holders, DoubleStart, testing::Values(kWindow[0], kClaims[0], kClaims[1]), Label);
INSTANTIATE_TEST_SUITE_P(Holders, ClaimBeforeLog, testing::ValuesIn(kClaims), Label);

}  // namespace
