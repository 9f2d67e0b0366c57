// Music handles over the MCI sequencer: the real main window receives the
// end notifications, the layer's virtual audio device drives the MIDI clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "KyTestSupport.h"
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

bool FileExists(const char16_t* path) { return path[0] && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

class MusicTest : public MusicWindowFixture {
protected:
    void SetUp() override
    {
        MusicWindowFixture::SetUp();
        KyPlatform::MidiSoundFontSet("");
        ASSERT_EQ(SoundSystemStartUp(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(SoundSystemShutDown(), 0);
        EXPECT_EQ(KyPlatform::MciOpenDeviceCount(), 0);
        EXPECT_FALSE(FileExists(MusicWinState.tempPath)) << "the temporary file goes with the sound system";
        EXPECT_EQ(KyPlatform::AudioDeviceOpenQuery(), 0);
        KyPlatform::MciSequencerPortSet(MCI_SEQ_MAPPER);
        KyPlatform::MciSequencerRepeatSet(true);
        MusicWindowFixture::TearDown();
    }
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

// Looping on the sequencer's repeat, and (on a sequencer that refuses it, as
// a system's own does) by a restart from each end notification.
TEST_F(MusicTest, LoopRestartsUntilStopped)
{
    for (const bool repeat : {true, false}) {
        SCOPED_TRACE(repeat ? "the sequencer repeats" : "restarted from the notification");
        KyPlatform::MciSequencerRepeatSet(repeat);
        const HandleValue h = MusicFileLoadW(Write("a.mid", MidiImage()).c_str(), 0);
        ASSERT_EQ(MusicPlaybackStart(h, 3), 0);
        EXPECT_EQ(MusicWinState.mciRepeat, repeat ? 1 : 0);
        Run(1.8);  // three passes and more
        EXPECT_EQ(MusicHandleIsPlaying(h), 1);
        EXPECT_EQ(KyPlatform::MciOpenDeviceCount(), 1);
        ASSERT_EQ(MusicPlaybackStop(h), 0);
        EXPECT_EQ(MusicHandleIsPlaying(h), 0);
        EXPECT_EQ(KyPlatform::MciOpenDeviceCount(), 0);
        EXPECT_FALSE(FileExists(MusicWinState.tempPath));
        Run(0.6);
        EXPECT_EQ(MusicHandleIsPlaying(h), 0) << "no late restart";
        EXPECT_EQ(HandleDestroy(h), 0);
    }
}

// A looping song starts its next pass at its loop point on the sequencer's
// own clock: with the main thread stalled across the loop points (no message
// pumped while the device mixes), each pass still begins one song's length
// after the last, to within one period of the device.
TEST_F(MusicTest, LoopPointsComeOnTimeWhileTheMainThreadStalls)
{
    KyPlatform::MidiSoundFontSet(nullptr);
    // A short drum stroke, then rest up to the loop point at one second.
    constexpr int kSongFrames = KyPlatform::kAudioDeviceRate;
    const HandleValue h = MusicFileLoadW(Write("a.mid", MidiImage(60, {{9, 0}}, 900)).c_str(), 0);
    ASSERT_EQ(MusicPlaybackStart(h, 3), 0);
    ASSERT_EQ(KyPlatform::MidiSoundFontLoaded(), 1)
        << "the General MIDI font of fluid-soundfont-gm (scripts/packages.txt)";
    constexpr int kPeriod = 512;
    std::vector<float> level;
    std::vector<float> piece(2 * kPeriod);
    while (level.size() < static_cast<size_t>(kSongFrames) * 13 / 5) {
        ASSERT_EQ(KyPlatform::AudioVirtualAdvance(kPeriod, piece.data()), kPeriod);
        for (int i = 0; i < kPeriod; ++i)
            level.push_back(std::max(std::fabs(piece[2 * i]), std::fabs(piece[2 * i + 1])));
    }
    // A stroke begins where the level first reaches a tenth of the first
    // stroke's peak after half a second below it.
    const float peak = *std::max_element(level.begin(), level.begin() + kSongFrames / 4);
    ASSERT_GT(peak, 1e-3f) << "the stroke is heard";
    std::vector<size_t> strokes;
    size_t quiet = kSongFrames;
    for (size_t i = 0; i < level.size(); ++i) {
        if (level[i] < peak / 10) {
            ++quiet;
            continue;
        }
        if (quiet >= static_cast<size_t>(kSongFrames / 2)) strokes.push_back(i);
        quiet = 0;
    }
    ASSERT_EQ(strokes.size(), 3u) << "the first pass and two loop points, with no message pumped";
    for (size_t i = 1; i < strokes.size(); ++i)
        EXPECT_NEAR(static_cast<double>(strokes[i] - strokes[i - 1]), kSongFrames, kPeriod) << "pass " << i;
    Run(0.1);
    ASSERT_EQ(MusicPlaybackStop(h), 0);
    EXPECT_EQ(HandleDestroy(h), 0);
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

// The game's music as a player hears it: the real device (SDL's disk
// driver, which writes what it plays in real time), the game loop pumping the
// window at 60 frames a second, the installed General MIDI font.
class MusicRecordingTest : public MusicWindowFixture {
protected:
    void SetUp() override
    {
        MusicWindowFixture::SetUp();
        file_ = (dir_.Path() / "out.raw").string();
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
        KyPlatform::AudioVirtualDeviceSet(false);
        ASSERT_EQ(SoundSystemStartUp(), 0);
        if (!KyPlatform::MidiSoundFontLoaded()) GTEST_SKIP() << "no General MIDI sound font installed";
    }
    void TearDown() override
    {
        EXPECT_EQ(SoundSystemShutDown(), 0);
        EXPECT_EQ(KyPlatform::AudioDeviceOpenQuery(), 0);
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        MusicWindowFixture::TearDown();
    }

    size_t FramesWritten() const
    {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(file_, error);
        return error ? 0 : static_cast<size_t>(bytes) / 4;
    }

    // The game loop for the given seconds of real time.
    static void Pump(double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            PumpMessages();
            std::this_thread::sleep_for(std::chrono::microseconds(16667));
        }
    }

    // The song's first note in a recording, above -40 dBFS (what may still
    // ring of an earlier song is fainter); its size when there is none.
    static size_t FirstHeard(const std::vector<int>& recorded)
    {
        return static_cast<size_t>(std::find_if(recorded.begin(), recorded.end(), [](int v) { return v >= 328; }) -
                                   recorded.begin());
    }

    // The recording from frame `from` on, one value per frame (the louder
    // channel).
    std::vector<int> Recorded(size_t from) const
    {
        const std::string bytes = KyTest::ReadFileBytes(file_);
        std::vector<int> out;
        for (size_t at = from * 4; at + 3 < bytes.size(); at += 4) {
            int16_t left, right;
            std::memcpy(&left, bytes.data() + at, 2);
            std::memcpy(&right, bytes.data() + at + 2, 2);
            out.push_back(std::max(std::abs(static_cast<int>(left)), std::abs(static_cast<int>(right))));
        }
        return out;
    }

    std::string file_;
};

TEST_F(MusicRecordingTest, SongStartsAndLoopsWithoutAGapOrAStall)
{
    // Strings on the beat, half a second, looped: each pass ends as its
    // note is let go, and the next begins while that still rings.
    const HandleValue h = MusicFileLoadW(Write("a.mid", MidiImage(480, {{0, 48}, {1, 0}})).c_str(), 0);
    ASSERT_GE(h, 0);

    Pump(0.1);
    const size_t startFrame = FramesWritten();
    KyPlatform::AudioDevicePeriodStatsReset();
    ASSERT_EQ(MusicPlaybackStart(h, 3), 0);
    // The first play waits for its instruments to be read from the font,
    // which takes its time on a busy machine: the game loop runs until the
    // song has been heard for three loop points' length, however long the
    // start took (a song that never starts fails at the limit).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        Pump(0.25);
        const std::vector<int> sofar = Recorded(startFrame);
        if (FirstHeard(sofar) + 44100 * 7 / 4 <= sofar.size()) break;
        if (std::chrono::steady_clock::now() > limit) break;
    }
    int64_t longestWallUs = 0, longestCpuUs = 0;
    uint64_t periods = 0;
    KyPlatform::AudioDevicePeriodStatsQuery(&longestWallUs, &longestCpuUs, &periods);
    const size_t stopFrame = FramesWritten();
    ASSERT_EQ(MusicPlaybackStop(h), 0);
    EXPECT_EQ(HandleDestroy(h), 0);
    RecordProperty("longest_period_wall_us", static_cast<int>(longestWallUs));
    RecordProperty("longest_period_cpu_us", static_cast<int>(longestCpuUs));
    EXPECT_GT(periods, 100u);
    // A period lasts 11.6 ms. Loading the song's instruments inside the
    // callback cost it 22 ms and more; rendering the start itself takes a part
    // of a period, up to about one in this sanitized build on a busy machine.
    EXPECT_LT(longestCpuUs, 16000) << "the device's callback waited at the song's start";

    // Up to the stop, which the file holds by now.
    std::vector<int> out = Recorded(startFrame);
    ASSERT_GE(out.size(), stopFrame - startFrame);
    out.resize(stopFrame - startFrame);
    const size_t first = FirstHeard(out);
    RecordProperty("first_sound_frame", static_cast<int>(first));
    ASSERT_LT(first, out.size()) << "the song starts";
    // Loop points follow every half second: no period of digital silence and
    // no dip below -80 dBFS (3 of 32768) longer than 5 ms.
    const size_t end = out.size();
    EXPECT_GT(end, first + 44100 * 5 / 4) << "two loop points at least";
    size_t run = 0, longest = 0, silentPeriods = 0;
    for (size_t i = first; i < end; ++i) {
        run = out[i] <= 3 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    for (size_t b = first; b + 512 <= end; b += 512)
        silentPeriods += std::all_of(out.begin() + b, out.begin() + b + 512, [](int v) { return v == 0; });
    EXPECT_EQ(silentPeriods, 0u);
    EXPECT_LT(longest, 44100u / 200) << "a gap of " << longest << " frames";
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
