// The engine's start-up and end sequences, their failures and the fatal exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "EngineTestSupport.h"
#include "KyTestSupport.h"
#include "base/KyLock.h"
#include "log/KyFatalExit.h"
#include "system/KySystem.h"
#include "win/gdi.h"
#include "window/KyWindow.h"

namespace {

using KyTest::Calls;
using Steps = std::vector<std::string>;

// The steps every start records before the screen checks, in this order.
const Steps kStartBeforeChecks = {
    "InstanceClaimBeforeLog", "EndRequestFlagClear", "CodeTablesBuild",     "CharSetDefaultsInit",
    "SystemDllBind",          "BuildYuvToRgbTables", "ArchiveLayerStartUp", "StreamTableSelect(null)",
    "StreamTableCurrentDir",  "LogFileOpen",
};
const Steps kStartAfterChecks = {
    "SystemInfoLog",
    "SetGraphicsRestoreCallback(null)",
    "ComStartUp",
    "WindowSystemStartUp",
    "InputFrontStartUp",
    "SoundConverterSystemStartUp",
    "SoundSystemStartUp",
    "ImageSystemStartUp",
    "RegisterSoftImageKind",
    "MovieSystemStartUp",
    "StartGraphicsSystem",
    "CharCodeBufferStartUp",
};
// The last steps of a start; ModelSystemStartUp comes last, and its failure runs the end (see
// ModelFailureRunsTheEnd).
const Steps kStartTail = {"ScreenLogStartUp", "SelectDrawTarget(-2)", "SelectDrawTarget(-4)", "ModelSystemStartUp"};
// The end's steps in the order a full end records them; FatalExit tests find their places by their
// names in this list.
const Steps kEnd = {
    "DeleteAllSoftImages",  "ScreenLogShutDown",
    "NetworkShutDown",      "CurrentMusicStop",
    "ModelSystemShutDown",  "ShutdownGraphicsSystem",
    "ImageSystemShutDown",  "UnregisterSoftImageKind",
    "MovieSystemShutDown",  "InputFrontShutDown",
    "SoundSystemShutDown",  "SoundConverterSystemShutDown",
    "WindowSystemShutDown", "ComShutDown",
    "PumpMessages",         "StreamTableChangeDir(start)",
    "ArchiveLayerShutDown", "TrackedAllocDump",
    "TrackedHeapsShutDown", "SystemDllUnbind",
};

// Joins the lists in the order given.
Steps Join(std::initializer_list<Steps> parts)
{
    Steps all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Reads Log.txt as little-endian UTF-16: bytes 0x41 0x00 become u'A'. An odd last byte is dropped.
std::u16string LogText()
{
    const std::string bytes = KyTest::ReadFileBytes("Log.txt");
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text +=
            static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    return text;
}

// Counts where part is found, each search starting one past the last find, so matches that overlap
// are counted too.
size_t Count(const std::u16string& text, const std::u16string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class LifeCycle : public testing::Test {
protected:
    // Each test starts from a reset engine and recording services, so Calls() holds only that
    // test's steps.
    void SetUp() override
    {
        KyTest::ResetEngineState();
        KyLib::EngineServices = KyTest::RecordingServices();
    }
    void TearDown() override
    {
        KyTest::ResetEngineState();
        // Puts the desktop back to 32 bits, which some tests lower to 24.
        KyPlatform::SetDesktopBitsPerPixel(32);
    }
    KyTest::ScopedTempDir dir_;
};

TEST_F(LifeCycle, WindowModeStartAndEndRunEveryStepInOrder)
{
    ASSERT_EQ(KyLib::StartupEngineLocked(), 0);
    // In window mode the start makes one screen check, ScreenBitsOrDefault, between the two
    // groups.
    EXPECT_EQ(Calls(), Join({kStartBeforeChecks, {"ScreenBitsOrDefault"}, kStartAfterChecks, kStartTail}));
    EXPECT_EQ(KyLib::EngineSystemFlags.initialised, 1);
    EXPECT_EQ(KyLib::EngineSystemFlags.initialising, 0);
    const std::u16string log = LogText();
    EXPECT_EQ(Count(log, u"ＫＹライブラリの初期化処理開始"), 1u);
    EXPECT_EQ(Count(log, u"ＫＹライブラリの初期化処理終了"), 1u);

    // Cleared so the end's steps are compared on their own.
    Calls().clear();
    EXPECT_EQ(KyLib::ShutdownEngineLocked(), 0);
    EXPECT_EQ(Calls(), kEnd);
    EXPECT_EQ(KyLib::EngineSystemFlags.initialised, 0);
    EXPECT_EQ(KyLib::MainWindowState.ending, 1) << "the ending flag stays set after the end";
    EXPECT_EQ(KyLib::ApiLock.created, 0) << "the end releases the API lock";
}

// With windowMode 0 and two recorded display modes, the check reads each mode once; then the
// window is brought forward just before the tail. The 640x480 16-bit setting is logged.
TEST_F(LifeCycle, FullScreenChecksTheModeAndBringsTheWindowForward)
{
    KyLib::MainWindowState.windowMode = 0;
    KyTest::RecordedDisplayModes() = {{800, 600, 32, 60}, {640, 480, 16, 60}};
    ASSERT_EQ(KyLib::StartupEngine(), 0);
    const Steps check = {"ScreenBitsOrDefault", "MainScreenSize", "FullScreenDisplayIndex",
                         "DisplayModeCount",    "DisplayModeAt",  "DisplayModeAt"};
    EXPECT_EQ(Calls(), Join({kStartBeforeChecks,
                             check,
                             {"ScreenBitsOrDefault"},
                             kStartAfterChecks,
                             {"ForceForegroundWindow(1)"},
                             kStartTail}));
    EXPECT_EQ(Count(LogText(), u"設定されている画面設定 640x480 16bit color"), 1u);
    EXPECT_EQ(Count(LogText(), u"対応している画面モードなし"), 0u);
}

// With only a 32-bit mode recorded, the message that no mode fits is logged twice, and the screen
// is set once to 640x480 at 32 bits.
TEST_F(LifeCycle, MissingSixteenBitModeFallsBackToThirtyTwoThenGoesOn)
{
    KyLib::MainWindowState.windowMode = 0;
    KyTest::RecordedDisplayModes() = {{800, 600, 32, 60}};
    ASSERT_EQ(KyLib::StartupEngine(), 0);
    const std::u16string log = LogText();
    EXPECT_EQ(Count(log, u"対応している画面モードなし"), 2u);
    EXPECT_EQ(Count(log, u"設定されている画面設定 640x480 32bit color"), 1u);
    EXPECT_EQ(std::count(Calls().begin(), Calls().end(), "SetScreenMode(640,480,32,60)"), 1);
}

TEST_F(LifeCycle, FailuresBeforeInitialisedLeaveTheStartedServicesInPlace)
{
    // The fixture resets only once, so each case resets the engine and services itself. The log is
    // kept across cases, which is why three failure messages are counted after the loop.
    for (const std::string failing : {"WindowSystemStartUp", "InputFrontStartUp", "StartGraphicsSystem"}) {
        SCOPED_TRACE(failing);
        KyTest::ResetEngineState();
        KyLib::EngineServices = KyTest::RecordingServices();
        KyTest::Failures() = {failing};
        EXPECT_EQ(KyLib::StartupEngine(), -1);
        EXPECT_EQ(Calls().back(), failing) << "nothing runs after the failing step, no end either";
        EXPECT_EQ(KyLib::EngineSystemFlags.initialised, 0);
        EXPECT_EQ(KyLib::EngineSystemFlags.initialising, 0);
    }
    EXPECT_EQ(Count(LogText(), u"ＫＹライブラリの初期化処理失敗"), 3u);
}

TEST_F(LifeCycle, ModelFailureRunsTheEnd)
{
    KyTest::Failures() = {"ModelSystemStartUp"};
    EXPECT_EQ(KyLib::StartupEngine(), -1);
    const Steps expected = Join({kStartBeforeChecks, {"ScreenBitsOrDefault"}, kStartAfterChecks, kStartTail, kEnd});
    EXPECT_EQ(Calls(), expected);
    EXPECT_EQ(KyLib::EngineSystemFlags.initialised, 0);
    EXPECT_EQ(KyLib::EngineSystemFlags.initialising, 0);
}

TEST_F(LifeCycle, OtherStepResultsAreIgnored)
{
    // These six steps fail, and the start still returns 0.
    KyTest::Failures() = {"ComStartUp",         "SoundSystemStartUp",   "ImageSystemStartUp",
                          "MovieSystemStartUp", "SelectDrawTarget(-2)", "ScreenLogStartUp"};
    EXPECT_EQ(KyLib::StartupEngine(), 0);
}

TEST_F(LifeCycle, TwentyFourBitDesktopInWindowModeIsRefusedWithoutEnd)
{
    // A 24-bit desktop in window mode stops the start right after the first group, before any
    // screen check.
    KyPlatform::SetDesktopBitsPerPixel(24);
    EXPECT_EQ(KyLib::StartupEngineLocked(), -1);
    EXPECT_EQ(Calls(), kStartBeforeChecks);
    const std::u16string log = LogText();
    EXPECT_EQ(Count(log, u"ＫＹライブラリは２４ビットカラーモードに対応していません\r\n"), 1u);
    EXPECT_EQ(Count(log, u"ＫＹライブラリの初期化処理失敗"), 1u);
    EXPECT_EQ(KyLib::EngineSystemFlags.initialising, 1) << "this exit leaves initialising set";
}

TEST_F(LifeCycle, TwentyFourBitScreenIsRefusedOnAnyDesktop)
{
    // Called directly to put the screen at 24 bits; the call it records is then cleared, so only
    // the start's steps are compared.
    KyLib::EngineServices.SetScreenMode(640, 480, 24, 0);
    Calls().clear();
    EXPECT_EQ(KyLib::StartupEngine(), -1);
    EXPECT_EQ(Calls(), Join({kStartBeforeChecks, {"ScreenBitsOrDefault"}}));
    EXPECT_EQ(KyLib::EngineSystemFlags.initialised, 0);
}

TEST_F(LifeCycle, SecondStartAddsNothingAndEndBeforeStartMakesNoLock)
{
    // An end before any start records no step and creates no lock.
    EXPECT_EQ(KyLib::ShutdownEngineLocked(), 0);
    EXPECT_EQ(KyLib::ApiLock.created, 0);
    EXPECT_TRUE(Calls().empty());

    ASSERT_EQ(KyLib::StartupEngineLocked(), 0);
    // The log's bytes before the second start, to show that it writes nothing.
    const std::string before = KyTest::ReadFileBytes("Log.txt");
    Calls().clear();
    EXPECT_EQ(KyLib::StartupEngineLocked(), 0);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(KyTest::ReadFileBytes("Log.txt"), before);
}

TEST_F(LifeCycle, EngineCanStartAgainAfterItsEnd)
{
    ASSERT_EQ(KyLib::StartupEngineLocked(), 0);
    ASSERT_EQ(KyLib::ShutdownEngineLocked(), 0);
    Calls().clear();
    ASSERT_EQ(KyLib::StartupEngineLocked(), 0);
    // The restarted engine begins with the claim again, as a first start does.
    EXPECT_EQ(Calls().front(), "InstanceClaimBeforeLog") << "the claim first, before the log";
    EXPECT_EQ(KyLib::ShutdownEngineLocked(), 0);
}

// ---- Fatal exit -----------------------------------------------------------------

class FatalExit : public LifeCycle {};

// EXPECT_EXIT runs the block in a child process, so its calls are recorded to calls.txt, where the
// parent can read them.
TEST_F(FatalExit, FromTheMainThreadRunsTheEndAndExitsWith255)
{
    EXPECT_EXIT(
        {
            KyTest::SetRecordToFile(true);
            KyLib::StartupEngine();
            KyLib::ExitWithFatalError(u"致命的なエラー");
        },
        testing::ExitedWithCode(255), "");
    const std::string calls = KyTest::ReadFileBytes("calls.txt");
    EXPECT_NE(calls.find("ComShutDown"), std::string::npos);
    EXPECT_NE(Count(LogText(), u"致命的なエラー\r\n"), 0u);
}

// The start ran (ModelSystemStartUp is recorded), but the end never reached ComShutDown.
TEST_F(FatalExit, FromAWorkerThreadExitsWithoutRunningTheEnd)
{
    EXPECT_EXIT(
        {
            KyTest::SetRecordToFile(true);
            KyLib::StartupEngine();
            std::thread worker([] { KyLib::ExitWithFatalError(u"worker failure"); });
            worker.join();
        },
        testing::ExitedWithCode(255), "");
    const std::string calls = KyTest::ReadFileBytes("calls.txt");
    EXPECT_NE(calls.find("ModelSystemStartUp"), std::string::npos);
    EXPECT_EQ(calls.find("ComShutDown"), std::string::npos);
    EXPECT_NE(Count(LogText(), u"worker failure"), 0u);
}

// CurrentMusicStop comes after NetworkShutDown and before ModelSystemShutDown in the end. Making
// it raise a second fatal error shows the end ran once up to there and then stopped.
TEST_F(FatalExit, AFatalErrorDuringTheEndDoesNotEnterTheEndAgain)
{
    EXPECT_EXIT(
        {
            KyTest::SetRecordToFile(true);
            KyLib::StartupEngine();
            KyLib::EngineServices.CurrentMusicStop = +[]() -> int {
                KyLib::ExitWithFatalError(u"second failure");
                return 0;
            };
            KyLib::ExitWithFatalError(u"first failure");
        },
        testing::ExitedWithCode(255), "");
    const std::string calls = KyTest::ReadFileBytes("calls.txt");
    EXPECT_EQ(calls.find("NetworkShutDown"), calls.rfind("NetworkShutDown")) << "the end ran once";
    EXPECT_EQ(calls.find("ModelSystemShutDown"), std::string::npos) << "the end stopped at the second failure";
    const std::u16string log = LogText();
    EXPECT_EQ(Count(log, u"first failure"), 1u);
    EXPECT_EQ(Count(log, u"second failure"), 1u);
}

TEST_F(FatalExit, LongMessagesUseAnAllocatedBuffer)
{
    // A message of 600 characters, with no start before the fatal exit; it must reach the log
    // whole, followed by "\r\n".
    std::u16string message(600, u'あ');
    EXPECT_EXIT(KyLib::ExitWithFatalError(message.c_str()), testing::ExitedWithCode(255), "");
    EXPECT_NE(LogText().find(message + u"\r\n"), std::u16string::npos);
}

}  // namespace
