// Music handles over the MCI sequencer: the real main window receives the
// end notifications, the layer's virtual audio device drives the MIDI clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "KyTrackedBaseline.h"
#include "LogTestSupport.h"
#include "SoundTestSupport.h"
#include "WindowTestSupport.h"
#include "sound/KyMusic.h"
#include "sound/KySound.h"
#include "system/KyPump.h"
#include "win/file.h"
#include "win/kyaudio.h"
#include "win/kymidi.h"
#include "win/winmm.h"

namespace KySoundTest {
namespace {

using namespace KyLib;

void PutBe32(Bytes& b, uint32_t v)
{
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A type-0 file at 480 ticks per quarter and the default 120 beats per
// minute: one note held for `ticks`, then the end of the track.
Bytes MidiImage(uint32_t ticks = 480)
{
    Bytes track = {0x00, 0xC0, 0x00, 0x00, 0x90, 0x3C, 0x64};
    Bytes delta;
    uint32_t v = ticks;
    delta.push_back(static_cast<uint8_t>(v & 0x7F));
    while (v >>= 7) delta.insert(delta.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
    track.insert(track.end(), delta.begin(), delta.end());
    track.insert(track.end(), {0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00});
    Bytes b = {'M', 'T', 'h', 'd'};
    PutBe32(b, 6);
    b.insert(b.end(), {0x00, 0x00, 0x00, 0x01, 0x01, 0xE0});
    b.insert(b.end(), {'M', 'T', 'r', 'k'});
    PutBe32(b, static_cast<uint32_t>(track.size()));
    b.insert(b.end(), track.begin(), track.end());
    return b;
}

bool FileExists(const char16_t* path) { return path[0] && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

class MusicTest : public KyTest::WindowFixture {
protected:
    void SetUp() override
    {
        KyTest::WindowFixture::SetUp();
        KyTest::ResetLogState();
        ASSERT_EQ(StartWindow(), 0);
        baseline_ = std::make_unique<KyTest::TrackedBaseline>();
        KyPlatform::AudioVirtualDeviceSet(true);
        KyPlatform::MidiSoundFontSet("");
        MainWindowState.threadSetting = 1;
        ASSERT_EQ(SoundSystemStartUp(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(SoundSystemShutDown(), 0);
        EXPECT_EQ(KyPlatform::MciOpenDeviceCount(), 0);
        EXPECT_FALSE(FileExists(MusicWinState.tempPath)) << "the temporary file goes with the sound system";
        EXPECT_EQ(KyPlatform::AudioDeviceOpenQuery(), 0);
        KyPlatform::AudioVirtualDeviceSet(false);
        KyPlatform::MidiSoundFontSet(nullptr);
        KyPlatform::MciSequencerPortSet(MCI_SEQ_MAPPER);
        baseline_.reset();
        KyTest::WindowFixture::TearDown();
    }

    std::u16string Write(const std::string& name, const Bytes& bytes)
    {
        const std::filesystem::path path = dir_.Path() / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const std::string text = path.string();
        return std::u16string(text.begin(), text.end());
    }

    // Mixes the given seconds in pieces of one frame's time, pumping the
    // window's messages after each piece, as the game's loop does.
    static std::vector<float> Run(double seconds)
    {
        const int frames = static_cast<int>(seconds * KyPlatform::kAudioDeviceRate);
        std::vector<float> all;
        for (int done = 0; done < frames; done += 735) {
            std::vector<float> piece(735 * 2);
            KyPlatform::AudioVirtualAdvance(735, piece.data());
            all.insert(all.end(), piece.begin(), piece.end());
            PumpMessages();
        }
        return all;
    }

    std::unique_ptr<KyTest::TrackedBaseline> baseline_;
};

TEST_F(MusicTest, OnceEndsWithNotificationClosingDeviceAndFile)
{
    const HandleValue h = MusicFileLoadW(Write("a.mid", MidiImage()).c_str(), 0);
    ASSERT_GE(h, 0);
    ASSERT_EQ(MusicPlaybackStart(h, 1), 0);
    EXPECT_EQ(MusicHandleIsPlaying(h), 1);
    EXPECT_EQ(KyPlatform::MciOpenDeviceCount(), 1);
    EXPECT_TRUE(FileExists(MusicWinState.tempPath));
    Run(0.35);
    EXPECT_EQ(MusicHandleIsPlaying(h), 1) << "half a second of music";
    Run(0.5);
    EXPECT_EQ(MusicHandleIsPlaying(h), 0);
    EXPECT_EQ(KyPlatform::MciOpenDeviceCount(), 0);
    EXPECT_FALSE(FileExists(MusicWinState.tempPath));
    EXPECT_EQ(MusicPlaybackStop(h), 0);
    EXPECT_EQ(HandleDestroy(h), 0);
}

TEST_F(MusicTest, LoopRestartsUntilStopped)
{
    const HandleValue h = MusicFileLoadW(Write("a.mid", MidiImage()).c_str(), 0);
    ASSERT_EQ(MusicPlaybackStart(h, 3), 0);
    Run(1.8);  // three passes and more
    EXPECT_EQ(MusicHandleIsPlaying(h), 1);
    EXPECT_EQ(KyPlatform::MciOpenDeviceCount(), 1);
    ASSERT_EQ(MusicPlaybackStop(h), 0);
    EXPECT_EQ(MusicHandleIsPlaying(h), 0);
    EXPECT_EQ(KyPlatform::MciOpenDeviceCount(), 0);
    EXPECT_FALSE(FileExists(MusicWinState.tempPath));
    Run(0.6);
    EXPECT_EQ(MusicHandleIsPlaying(h), 0) << "no late restart";
}

TEST_F(MusicTest, StartingAnotherStopsTheFirstAndDeleteStops)
{
    const HandleValue a = MusicFileLoadW(Write("a.mid", MidiImage()).c_str(), 0);
    const HandleValue b = MusicFileLoadW(Write("b.mid", MidiImage(960)).c_str(), 0);
    ASSERT_EQ(MusicPlaybackStart(a, 3), 0);
    const std::u16string firstFile = MusicWinState.tempPath;
    ASSERT_EQ(MusicPlaybackStart(b, 1), 0);
    EXPECT_EQ(KyPlatform::MciOpenDeviceCount(), 1);
    EXPECT_FALSE(FileExists(firstFile.c_str()));
    EXPECT_EQ(MusicWinState.loop, 0);
    EXPECT_EQ(MusicHandleIsPlaying(a), 1) << "the sequencer's state is shared";
    Run(0.7);
    EXPECT_EQ(MusicHandleIsPlaying(b), 1) << "b lasts a second";
    EXPECT_EQ(HandleDestroy(b), 0);
    EXPECT_EQ(KyPlatform::MciOpenDeviceCount(), 0);
}

TEST_F(MusicTest, MissingFileLogsAndLeavesNoHandle)
{
    EXPECT_EQ(MusicFileLoadW(u"no/such.mid", 0), -1);
    EXPECT_EQ(HandleManagers[HandleKindMusic].liveCount.load(), 0);
    const std::u16string log = KyTest::LogFileText();
    EXPECT_NE(log.find(u"Music File Open Error : no/such.mid"), std::u16string::npos)
        << std::string(log.begin(), log.end());
}

TEST_F(MusicTest, WaveGivenAsMusicPlaysAsFallbackSound)
{
    const HandleValue other = MusicFileLoadW(Write("a.mid", MidiImage()).c_str(), 0);
    const HandleValue h = MusicFileLoadW(Write("w.wav", WaveImage({}, Constant16(44100, 2, 8000))).c_str(), 0);
    ASSERT_GE(h, 0);
    const int soundsBefore = HandleManagers[HandleKindSound].liveCount.load();
    ASSERT_EQ(MusicPlaybackStart(h, 1), 0);
    EXPECT_NE(MusicWinState.fallbackSound, 0);
    EXPECT_EQ(MusicWinState.tempInUse, 0);
    EXPECT_FALSE(FileExists(MusicWinState.tempPath)) << "no temporary file left";
    EXPECT_EQ(KyPlatform::MciOpenDeviceCount(), 0);
    const std::vector<float> out = Run(0.1);
    EXPECT_NEAR(out[out.size() - 2], 8000.0f / 32768.0f, 1e-3f) << "the wave sounds";
    EXPECT_EQ(MusicHandleIsPlaying(other), 1) << "any handle reports the fallback sound";
    EXPECT_EQ(CurrentMusicIsPlaying(), 1);
    // A stop through any Music handle ends and deletes the sound.
    EXPECT_EQ(MusicPlaybackStop(other), 0);
    EXPECT_EQ(MusicWinState.fallbackSound, 0);
    EXPECT_EQ(HandleManagers[HandleKindSound].liveCount.load(), soundsBefore);
    EXPECT_EQ(CurrentMusicIsPlaying(), 0);
}

TEST_F(MusicTest, DeletingWhileFallbackPlaysStopsIt)
{
    const HandleValue h = MusicFileLoadW(Write("w.wav", WaveImage({}, Constant16(44100, 2, 100))).c_str(), 0);
    const int soundsBefore = HandleManagers[HandleKindSound].liveCount.load();
    ASSERT_EQ(MusicPlaybackStart(h, 3), 0);
    EXPECT_EQ(HandleDestroy(h), 0);
    EXPECT_EQ(MusicWinState.fallbackSound, 0);
    EXPECT_EQ(HandleManagers[HandleKindSound].liveCount.load(), soundsBefore);
}

TEST_F(MusicTest, PortOtherThanMapperRefusesAndLeavesNoFile)
{
    KyPlatform::MciSequencerPortSet(3);
    const HandleValue h = MusicFileLoadW(Write("a.mid", MidiImage()).c_str(), 0);
    EXPECT_EQ(MusicPlaybackStart(h, 1), -1);
    EXPECT_EQ(MusicHandleIsPlaying(h), 0);
    EXPECT_EQ(KyPlatform::MciOpenDeviceCount(), 0);
    EXPECT_FALSE(FileExists(MusicWinState.tempPath));
    EXPECT_NE(KyTest::LogFileText().find(u"ＭＩＤＩ演奏開始処理でエラーが起きました２"), std::u16string::npos);
}

TEST_F(MusicTest, PlayTypeZeroWaitsForTheEnd)
{
    const HandleValue h = MusicFileLoadW(Write("a.mid", MidiImage(240)).c_str(), 0);
    // The wait pumps the window; the mix runs on the virtual device, which a
    // thread advances meanwhile.
    std::atomic<bool> done{false};
    std::thread clock([&] {
        while (!done.load()) {
            KyPlatform::AudioVirtualAdvance(441, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(MusicPlaybackStart(h, 0), 0);
    done = true;
    clock.join();
    EXPECT_EQ(MusicHandleIsPlaying(h), 0);
    EXPECT_EQ(KyPlatform::MciOpenDeviceCount(), 0);
}

// With the installed General MIDI font the note is heard.
TEST_F(MusicTest, SoundFontMakesTheNoteHeard)
{
    KyPlatform::MidiSoundFontSet(nullptr);
    const HandleValue h = MusicFileLoadW(Write("a.mid", MidiImage()).c_str(), 0);
    ASSERT_EQ(MusicPlaybackStart(h, 1), 0);
    ASSERT_EQ(KyPlatform::MidiSoundFontLoaded(), 1)
        << "the General MIDI font of fluid-soundfont-gm (scripts/packages.txt)";
    const std::vector<float> out = Run(0.4);
    double sum = 0;
    for (float v : out) sum += static_cast<double>(v) * v;
    EXPECT_GT(std::sqrt(sum / static_cast<double>(out.size())), 1e-3);
    Run(0.6);
    EXPECT_EQ(MusicHandleIsPlaying(h), 0) << "and it ends";
}

// Loading without a window, on the loader threads.
class MusicLoadTest : public SoundSystemFixture {};

TEST_F(MusicLoadTest, LoadsOnTheLoaderThreads)
{
    ASSERT_EQ(LoaderLockCreate(GetCurrentThreadId()), 0);
    ASSERT_EQ(LoaderPoolStart(4), 0);
    const std::u16string path = WriteFile("a.mid", MidiImage());
    const HandleValue h = MusicFileLoadW(path.c_str(), 1);
    ASSERT_GE(h, 0);
    ASSERT_EQ(HandleWaitLoaded(h), 0);
    auto* m = static_cast<MusicObject*>(HandleResolve(h));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->midiSize, static_cast<int32_t>(MidiImage().size()));
    EXPECT_EQ(m->volume, 255);
    const HandleValue missing = MusicFileLoadW(u"no/such.mid", 1);
    if (missing >= 0) {
        EXPECT_EQ(HandleWaitLoaded(missing), -1) << "a failed load deletes its handle";
    }
    LoaderPoolStop();
    LoaderLockDestroy();
}

}  // namespace
}  // namespace KySoundTest
