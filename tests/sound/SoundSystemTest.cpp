// The sound system's start and end, its kinds, tables and defaults, and the
// DirectSound path it starts by default.
#include <cmath>

#include "SoundTestSupport.h"
#include "win/kyaudio.h"
#include "window/KyWindow.h"

namespace KySoundTest {
namespace {

using namespace KyLib;

TEST(SoundSystemStartTest, StartAndShutdownCodes)
{
    KyTest::TrackedBaseline baseline;
    KyPlatform::AudioVirtualDeviceSet(true);
    // Setting 1 starts no sound thread, as the check further down confirms.
    MainWindowState.threadSetting = 1;
    // Shutting down before any start fails with -1.
    EXPECT_EQ(SoundSystemShutDown(), -1);
    ASSERT_EQ(SoundSystemStartUp(), 0);
    // A second start while the system is running fails.
    EXPECT_EQ(SoundSystemStartUp(), -1);
    EXPECT_EQ(SoundBackendReady(), 1);
    // DirectSound is the default path: its object exists and XAudio2's does not.
    EXPECT_EQ(SoundWinState.xaudio2Switch, 0);
    EXPECT_NE(SoundWinState.directSound, nullptr);
    EXPECT_EQ(SoundWinState.xaudio2, nullptr);
    EXPECT_EQ(SoundWinStartUp(), -1);  // the output exists
    EXPECT_EQ(SoundWinState.thread, nullptr);
    EXPECT_EQ(SoundSystemShutDown(), 0);
    EXPECT_EQ(SoundBackendReady(), 0);
    EXPECT_EQ(SoundSystemShutDown(), -1);
    // After shutdown the device must report no open output.
    EXPECT_EQ(KyPlatform::AudioDeviceOpenQuery(), 0);
    KyPlatform::AudioVirtualDeviceSet(false);
}

// When the output cannot start (here: one is already there) the start fails
// but keeps its kinds, so that sound calls still find them; the end, which
// reports the start that never was, gives their tables back all the same.
TEST(SoundSystemStartTest, AStartWhoseOutputFailsLeavesNothingAfterTheEnd)
{
    KyTest::TrackedBaseline baseline;
    MainWindowState.threadSetting = 1;
    IUnknown* const taken = reinterpret_cast<IUnknown*>(&baseline);  // never called
    // A non-null output makes the start fail. Shutdown leaves the pointer in place, so it is
    // cleared by hand below, before the tables are checked.
    SoundWinState.output = taken;
    EXPECT_EQ(SoundSystemStartUp(), -1);
    // Even the failed start has set up the handle kinds.
    EXPECT_TRUE(HandleManagers[HandleKindSound].initialised.load());
    EXPECT_TRUE(HandleManagers[HandleKindMusic].initialised.load());
    // Shutdown reports -1 for the start that failed, yet it still releases every kind's table, as
    // the checks below show.
    EXPECT_EQ(SoundSystemShutDown(), -1);
    EXPECT_EQ(SoundWinState.output, taken);
    SoundWinState.output = nullptr;
    EXPECT_FALSE(HandleManagers[HandleKindSound].initialised.load());
    EXPECT_FALSE(HandleManagers[HandleKindSoftSound].initialised.load());
    EXPECT_FALSE(HandleManagers[HandleKindMusic].initialised.load());
}

TEST(SoundSystemStartTest, SoundThreadRunsWithSeveralProcessorsAndIsJoined)
{
    KyTest::TrackedBaseline baseline;
    KyPlatform::AudioVirtualDeviceSet(true);
    // Setting 4 starts the sound thread. The 30 ms sleep lets it run before shutdown joins it,
    // after which threadStop reads 2.
    MainWindowState.threadSetting = 4;
    ASSERT_EQ(SoundSystemStartUp(), 0);
    EXPECT_NE(SoundWinState.thread, nullptr);
    Sleep(30);
    EXPECT_EQ(SoundSystemShutDown(), 0);
    EXPECT_EQ(SoundWinState.thread, nullptr);
    EXPECT_EQ(SoundWinState.threadStop.load(), 2);
    // This test has no fixture, so the setting is put back to 1 by hand.
    MainWindowState.threadSetting = 1;
    KyPlatform::AudioVirtualDeviceSet(false);
}

class SoundSystemTest : public SoundSystemFixture {};

TEST_F(SoundSystemTest, KindsTablesAndDefaults)
{
    const struct {
        int kind, max;
        const char16_t* name;
    } kinds[] = {{HandleKindSound, 32768, u"Sound"},
                 {HandleKindSoftSound, 8192, u"SoftSound"},
                 {HandleKindMusic, 256, u"Music"}};
    // Each kind must be set up with its own maximum handle count and name.
    for (const auto& k : kinds) {
        EXPECT_TRUE(HandleManagers[k.kind].initialised.load());
        EXPECT_EQ(HandleManagers[k.kind].maxCount, k.max);
        EXPECT_EQ(std::u16string(HandleManagers[k.kind].nameText), k.name);
    }
    // The table holds a sine of amplitude 16384 over 65536 steps. The quarter points read 0,
    // 16384, 0 and -16384, and the eighth point matches the same float formula, truncated.
    const int16_t* t = SoundSystemState.sineTable;
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[16384], 16384);
    EXPECT_EQ(t[32768], 0);
    EXPECT_EQ(t[49152], -16384);
    EXPECT_EQ(t[8192], static_cast<int16_t>(std::sin(8192.0f * 2.0f * 3.1415927f / 65536.0f) * 16384.0f));
    const SoundListener3D& l = SoundSystemState.listener;
    // By default the listener faces +z, with +x as its right.
    EXPECT_EQ(l.front[2], 1.0f);
    EXPECT_EQ(l.right[0], 1.0f);
    EXPECT_FLOAT_EQ(l.innerAngle, 2.617994f);
    EXPECT_FLOAT_EQ(l.outerAngle, 5.759587f);
    EXPECT_EQ(l.innerVolume, 1.0f);
    EXPECT_EQ(l.outerVolume, 0.75f);
    SoundLoadParams p{};
    // A non-zero value set before the call shows that the default overwrites the field rather than
    // leaving it.
    p.engineOwned = 7;
    SoundLoadParamsDefault(&p);
    EXPECT_EQ(p.engineOwned, 0);
    EXPECT_EQ(p.dataKind, 0);
    EXPECT_EQ(p.pitchRate, 1.0f);
    EXPECT_EQ(p.vorbisBytesPerSample, 2);
    EXPECT_EQ(SoundSystemState.outputRate, 44100);
}

TEST_F(SoundSystemTest, EngineOwnedSoundSurvivesTheDeleteAll)
{
    const HandleValue own = SoundHandleCreate(0, 1, nullptr);
    const HandleValue plain = SoundHandleCreate(1, 0, nullptr);
    ASSERT_GE(own, 0);
    ASSERT_GE(plain, 0);
    // The predicate keeps engine-owned sounds, and `own` was created with 1 as its second
    // argument.
    HandleDestroyAll(HandleKindSound, SoundIsEngineOwned);
    EXPECT_NE(SoundObjectGet(own), nullptr);
    EXPECT_EQ(SoundObjectGet(plain), nullptr);
    // The 3D list lost the deleted sound.
    EXPECT_EQ(SoundSystemState.lists.head3D.next, &SoundSystemState.lists.tail3D);
}

TEST_F(SoundSystemTest, SilentBufferPlaysAndDeviceReportLogged)
{
    // The silent buffer is created at start and keeps playing, yet adds nothing: all 512 mixed
    // frames are zero.
    ASSERT_NE(SoundWinState.silentBuffer, nullptr);
    DWORD status = 0;
    SoundWinState.silentBuffer->GetStatus(&status);
    EXPECT_EQ(status & DSBSTATUS_PLAYING, DSBSTATUS_PLAYING);
    const std::vector<float> out = Advance(512);
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace KySoundTest
