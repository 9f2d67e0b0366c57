// Music handles over DirectMusic (MIDI mode 1): the start-up through the
// loader and the performance, segments made and downloaded at load, plays
// that repeat without end or stop, and the per-frame watch that follows the
// performance once it has reported a segment playing. The layer's virtual
// device drives the synthesizer's clock.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "KyTrackedBaseline.h"
#include "LogTestSupport.h"
#include "SoundTestSupport.h"
#include "WindowTestSupport.h"
#include "base/KySystemDll.h"
#include "sound/KyMusic.h"
#include "sound/KySound.h"
#include "sound/KySoundWin.h"
#include "system/KyPump.h"
#include "win/kyaudio.h"
#include "win/kymidi.h"

namespace KySoundTest {
namespace {

using namespace KyLib;

// Root mean square of the samples from index `from` up to but not including `to`; callers keep
// from < to <= s.size(). Samples are widened to double before squaring, so the sum over thousands
// of floats keeps its precision.
double Rms(const std::vector<float>& s, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

class DirectMusicTest : public MusicWindowFixture {
protected:
    void SetUp() override
    {
        MusicWindowFixture::SetUp();
        // The MIDI mode is set before any Start so that start-up takes the DirectMusic path;
        // TearDown puts it back to 0 whether or not a test started.
        SoundWinMidiModeSet(1);
    }
    void TearDown() override
    {
        // Shutdown runs only after a successful Start, and the checks below hold either way, since
        // a system that never started has no loader or performance.
        if (started_) {
            EXPECT_EQ(SoundSystemShutDown(), 0);
        }
        EXPECT_EQ(SoundWinState.musicLoader, nullptr);
        EXPECT_EQ(SoundWinState.musicPerformance, nullptr);
        EXPECT_EQ(KyPlatform::AudioDeviceOpenQuery(), 0);
        SoundWinMidiModeSet(0);
        // A test may replace CoCreateInstance in the shared table, so the copy taken when the
        // fixture was built is put back before the next test runs.
        RuntimeApiTable.CoCreateInstance = savedCreate_;
        MusicWindowFixture::TearDown();
    }

    void Start()
    {
        ASSERT_EQ(SoundSystemStartUp(), 0);
        started_ = true;
    }

    // Writes the bytes to m.mid and loads it with a second argument of 0, returning the handle, or
    // -1 when the data is refused.
    HandleValue Load(const Bytes& bytes) { return MusicFileLoadW(Write("m.mid", bytes).c_str(), 0); }

    decltype(RuntimeApiTable.CoCreateInstance) savedCreate_ = RuntimeApiTable.CoCreateInstance;
    bool started_ = false;
};

TEST_F(DirectMusicTest, StartsThroughTheLoaderPerformanceAndItsDirectSound)
{
    Start();
    EXPECT_EQ(SoundWinState.midiMode, 1);
    EXPECT_NE(SoundWinState.musicLoader, nullptr);
    EXPECT_NE(SoundWinState.musicPerformance, nullptr);
    EXPECT_EQ(SoundBackendReady(), 1);
    EXPECT_EQ(SoundWinState.output, SoundWinState.directSound) << "the performance's DirectSound is the output";
    EXPECT_NE(SoundWinState.silentBuffer, nullptr);
    const std::u16string log = KyTest::LogFileText();
    for (const char16_t* line :
         {u"DirectSound8 の初期化を行います", u"Output port  Device0:FluidSynth General MIDI Synthesizer ",
          u"DirectSound デバイスを列挙します", u"DirectSound の初期化は正常に終了しました"})
        EXPECT_NE(log.find(line), std::u16string::npos);
    // This is the line the loader-less test finds after its failure message, so its absence shows
    // that start-up never fell back.
    EXPECT_EQ(log.find(u"前バージョンでの初期化処理に移ります"), std::u16string::npos);
}

TEST_F(DirectMusicTest, WithoutTheLoaderStartsOverOnTheSequencer)
{
    // A captureless lambda, so it converts to the table's function pointer; it refuses only the
    // loader's class and passes every other class to the real CoCreateInstance.
    RuntimeApiTable.CoCreateInstance = [](REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                                          void** object) -> HRESULT {
        if (clsid == CLSID_DirectMusicLoader) return REGDB_E_CLASSNOTREG;
        return CoCreateInstance(clsid, outer, context, iid, object);
    };
    Start();
    EXPECT_EQ(SoundWinState.midiMode, 0);
    EXPECT_EQ(SoundWinState.musicLoader, nullptr);
    EXPECT_EQ(SoundBackendReady(), 1);
    const std::u16string log = KyTest::LogFileText();
    const size_t failure = log.find(u"DirectMusicLoader8 オブジェクトの作成に失敗しました\r\n");
    ASSERT_NE(failure, std::u16string::npos);
    // The search starts at the failure line, so the fallback line must come after it, not merely
    // appear somewhere in the log.
    EXPECT_NE(log.find(u"前バージョンでの初期化処理に移ります\r\n", failure), std::u16string::npos);
    EXPECT_NE(log.find(u"DirectSound インターフェースの取得を行います"), std::u16string::npos);
}

TEST_F(DirectMusicTest, LoopingMusicPlaysOnUntilStoppedThenFallsSilentWithinAPeriod)
{
    Start();
    // Strings and a drum: a quarter of a second, looped.
    const HandleValue h = Load(MidiImage(240, {{0, 48}, {9, 0}}));
    ASSERT_GE(h, 0);
    auto* m = static_cast<MusicObject*>(HandleResolve(h));
    ASSERT_NE(m->segment, nullptr) << "the segment is made at load";
    // The skip comes after the load, so segment creation is still checked on a machine without the
    // font.
    if (!KyPlatform::MidiSoundFontLoaded()) GTEST_SKIP() << "no General MIDI sound font installed";

    ASSERT_EQ(MusicPlaybackStart(h, 3), 0);
    // Not sounding yet, and still playing: the watch waits for the
    // performance to report it once.
    EXPECT_EQ(MusicEndProcess(), 0);
    EXPECT_EQ(MusicHandleIsPlaying(h), 1);
    EXPECT_EQ(m->confirmed, 0);

    const std::vector<float> out = Run(1.0, true);
    EXPECT_EQ(m->confirmed, 1);
    EXPECT_EQ(MusicHandleIsPlaying(h), 1) << "four passes later";
    // Output is interleaved stereo, so a quarter-second pass spans 22050 values; each check skips
    // its first 4410 (0.05 s). For pass 2, that is [48510, 66150).
    for (int pass = 0; pass < 4; ++pass)
        EXPECT_GT(Rms(out, pass * 22050 + 4410, (pass + 1) * 22050), 1e-3) << "pass " << pass;

    ASSERT_EQ(MusicPlaybackStop(h), 0);
    EXPECT_EQ(MusicHandleIsPlaying(h), 0);
    const std::vector<float> after = Run(0.5, true);
    // The first 512 frames (1024 values) after the stop may still ring; from the second period on,
    // every value must be exactly zero.
    for (size_t i = 2 * 512; i < after.size(); ++i) ASSERT_EQ(after[i], 0.0f) << "frame " << i / 2;
    EXPECT_EQ(HandleDestroy(h), 0);
}

TEST_F(DirectMusicTest, PlayedOnceItEndsAndTheWatchSeesIt)
{
    Start();
    // Played once, this quarter-second song is still playing at 0.15 s and has ended by 0.55 s.
    const HandleValue h = Load(MidiImage(240));
    ASSERT_GE(h, 0);
    ASSERT_EQ(MusicPlaybackStart(h, 1), 0);
    Run(0.15, true);
    EXPECT_EQ(MusicHandleIsPlaying(h), 1);
    Run(0.4, true);
    EXPECT_EQ(MusicHandleIsPlaying(h), 0);
    // Starting another stops the first.
    const HandleValue b = Load(MidiImage(2400));
    ASSERT_EQ(MusicPlaybackStart(b, 1), 0);
    Run(0.1, true);
    EXPECT_EQ(MusicHandleIsPlaying(b), 1);
    // Starting h again while b plays must stop b, with the watch reporting b as no longer playing.
    ASSERT_EQ(MusicPlaybackStart(h, 3), 0);
    Run(0.1, true);
    EXPECT_EQ(MusicHandleIsPlaying(b), 0);
    EXPECT_EQ(MusicHandleIsPlaying(h), 1);
    EXPECT_EQ(HandleDestroy(h), 0);
    EXPECT_EQ(HandleDestroy(b), 0);
}

TEST_F(DirectMusicTest, DataThatIsNoMidiFileIsRefusedAtLoad)
{
    Start();
    // Wave data is not a MIDI file, so the load returns -1 and logs that no segment could be
    // obtained from the music data.
    EXPECT_EQ(Load(WaveImage(WaveSpec{}, Constant16(100, 2, 0))), -1);
    EXPECT_NE(KyTest::LogFileText().find(u"ミュージックデータから DirectMusicSegment8 を取得する処理が失敗しました"),
              std::u16string::npos);
}

}  // namespace
}  // namespace KySoundTest
