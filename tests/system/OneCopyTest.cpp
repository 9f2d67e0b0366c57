// The engine's start as the one running copy, on the real services: a start
// refused as a second copy leaves the log file alone, and a later start of
// the same process, once the other copy is gone, writes it; without a lock
// folder of the user's own the log says that the one-copy check is off.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "EngineTestSupport.h"
#include "KyTestSupport.h"
#include "LogTestSupport.h"
#include "WindowTestSupport.h"
#include "system/KySystem.h"
#include "win/user.h"

namespace {

namespace fs = std::filesystem;

// The class, and so the claim, of a start without a title.
constexpr char16_t kClaimName[] = u"K123987X";

class OneCopy : public testing::Test {
protected:
    void SetUp() override
    {
        KyPlatform::SetWindowLockFolder((dir_.Path() / "locks").c_str());
        KyTest::ResetEngineState();
        KyTest::ResetLogState();
        KyLib::EngineServices = KyLib::EngineServicesDefault();
        setenv("KY_PLATFORM_MISSING", "d3d11.dll;d3d9.dll", 1);
    }
    void TearDown() override
    {
        unsetenv("KY_PLATFORM_MISSING");
        KyPlatform::SetWindowLockFolder(nullptr);
    }
    // A program's start: its settings (the window mode writes the first log
    // line), then the engine's.
    static int Start()
    {
        KyLib::ChangeWindowMode(1);
        KyLib::SetScreenMode(640, 480, 32, 60);
        return KyLib::StartupEngine();
    }

    KyTest::ScopedTempDir dir_;
};

TEST_F(OneCopy, AStartRefusedAsASecondCopyLeavesTheLogToALaterStartOfTheProcess)
{
    const pid_t holder = KyTest::StartCopyHolder(KyTest::HeldByCopy::Claim, kClaimName);
    ASSERT_GT(holder, 0);
    EXPECT_EQ(Start(), -1);
    EXPECT_FALSE(fs::exists("Log.txt")) << "the other copy's log is left alone";

    KyTest::EndCopyHolder(holder);
    ASSERT_EQ(Start(), 0);
    KyLib::ShutdownEngine();
    ASSERT_TRUE(fs::exists("Log.txt")) << "the start that runs writes its log";
    const std::u16string log = KyTest::LogFileText();
    EXPECT_NE(log.find(u"ChangeWindowMode実行"), std::u16string::npos);
    EXPECT_NE(log.find(u"ＫＹライブラリの初期化処理開始"), std::u16string::npos);
    EXPECT_NE(log.find(u"二重起動はされていませんでした"), std::u16string::npos);
    EXPECT_EQ(log.find(u"二重起動されています"), std::u16string::npos) << "none of the refused start's lines";
}

TEST_F(OneCopy, WithoutALockFolderTheLogSaysTheOneCopyCheckIsOff)
{
    // A file stands where the folder would be made.
    std::ofstream("blocked") << "x";
    KyPlatform::SetWindowLockFolder((dir_.Path() / "blocked" / "locks").c_str());
    ASSERT_EQ(Start(), 0);
    KyLib::ShutdownEngine();
    const std::u16string log = KyTest::LogFileText();
    EXPECT_NE(log.find(u"the one-copy check is off"), std::u16string::npos);
}

}  // namespace
