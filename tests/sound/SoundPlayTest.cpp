// Loading and playing normal sounds through the DirectSound path, measured
// on the virtual device's output.
#include <cmath>

#include "SoundTestSupport.h"
#include "win/kyaudio.h"

namespace KySoundTest {
namespace {

using namespace KyLib;

class SoundPlayTest : public SoundSystemFixture {
protected:
    // Loads with default parameters. `voices` is passed as the requested voice count, and the 0
    // before the last argument loads at once, where the loader test passes 1 to queue a job. A
    // negative handle means failure.
    HandleValue LoadImage(const Bytes& image, int voices = 3)
    {
        SoundLoadParams p;
        SoundLoadParamsDefault(&p);
        return SoundFromMemImage(&p, 1, -1, image.data(), static_cast<int>(image.size()), voices, -1, 0, nullptr);
    }
};

TEST_F(SoundPlayTest, SetVolumeMapsToHundredthsOfDecibels)
{
    const HandleValue h = LoadImage(WaveImage({.channels = 1}, Constant16(100, 1, 100)));
    ASSERT_GE(h, 0);
    const struct {
        int volume, level;
    } cases[] = {{255, 0}, {128, -1496}, {1, -10000}, {0, -10000}, {-5, -10000}, {510, 1505}};
    for (const auto& c : cases) {
        ASSERT_EQ(SoundHandleSetVolume(c.volume, h), 0);
        SoundObject* s = SoundObjectGet(h);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(s->channelVolumes[i], c.level) << c.volume;
        EXPECT_EQ(s->voices[0].channelVolumes[0], c.level);
    }
    // Only one sound is loaded here, so the next handle number is not a sound and the call returns
    // -1.
    EXPECT_EQ(SoundHandleSetVolume(255, h + 1), -1);
}

TEST_F(SoundPlayTest, LengthsAndTheLongSoundRule)
{
    const HandleValue h = LoadImage(WaveImage({.channels = 1}, Constant16(66150, 1, 0)));
    ASSERT_GE(h, 0);
    EXPECT_EQ(SoundHandleLengthSamples(h), 66150);
    // 66150 frames at 44100 Hz are 1.5 s, so the length is 1500 ms.
    EXPECT_EQ(SoundHandleLengthMs(h), 1500);
    EXPECT_EQ(SoundHandleFrequency(h), 44100);
    // The first argument is the rate: 4000 samples at 8000 Hz give 500 ms. A zero rate gives -1.
    EXPECT_EQ(SamplesToMilliseconds(8000, 4000), 500);
    EXPECT_EQ(SamplesToMilliseconds(0, 4000), -1);

    // 180 s of 8 kHz 8-bit mono stays a normal sound; 181 s becomes a stream.
    for (int seconds : {180, 181}) {
        // 8-bit mono takes one byte per frame, so 8000 × seconds bytes is exactly that many
        // seconds. 128 is the midpoint of unsigned 8-bit samples.
        Bytes data(static_cast<size_t>(8000) * seconds, 128);
        const HandleValue s = LoadImage(WaveImage({.channels = 1, .rate = 8000, .bits = 8}, data));
        ASSERT_GE(s, 0) << seconds;
        EXPECT_EQ(SoundObjectGet(s)->voiceKind, seconds == 180 ? 0 : 1) << seconds;
        EXPECT_EQ(SoundHandleLengthSamples(s), 8000 * seconds);
        EXPECT_EQ(SoundHandleLengthMs(s), 1000 * seconds);
        // Each probe handle is destroyed before the next, larger load.
        HandleDestroy(s);
    }
}

TEST_F(SoundPlayTest, DirectSoundGivesEachSoundOneVoice)
{
    // Three voices are asked for, yet the DirectSound path gives the sound one.
    const HandleValue h = LoadImage(WaveImage({}, Constant16(1000, 2, 0)), 3);
    ASSERT_GE(h, 0);
    EXPECT_EQ(SoundObjectGet(h)->voiceCount, 1);
    SoundLoadParams p;
    SoundLoadParamsDefault(&p);
    const Bytes image = WaveImage({}, Constant16(10, 2, 0));
    const HandleValue n = SoundHandleCreate(0, 0, nullptr);
    // The sixth argument is the voice count. 11 is refused with -1 and 10 is accepted, so ten is
    // the most this call takes.
    EXPECT_EQ(LoadSoundMemByMemImageBase(&p, n, image.data(), static_cast<int>(image.size()), 11, -1, nullptr), -1);
    EXPECT_EQ(LoadSoundMemByMemImageBase(&p, n, image.data(), static_cast<int>(image.size()), 10, -1, nullptr), 0);
    HandleDestroy(n);
}

TEST_F(SoundPlayTest, PlaysOnceToTheEndAndLoops)
{
    // 16384 of a 32768 full scale comes out as 0.5, and 4410 frames at 44100 Hz last 0.1 s.
    const HandleValue h = LoadImage(WaveImage({}, Constant16(4410, 2, 16384)));  // 0.1 s at 0.5
    ASSERT_GE(h, 0);
    EXPECT_EQ(SoundHandleIsPlaying(h), 0);
    ASSERT_EQ(SoundPlaybackStart(h, 1, 1), 0);
    EXPECT_EQ(SoundHandleIsPlaying(h), 1);
    std::vector<float> out = Advance(2205);
    // out[1000] is the left channel of frame 500, inside the sound.
    EXPECT_NEAR(out[1000], 0.5f, 1e-4);
    // This block covers frames 2205 to 6614, so the sound's end at frame 4410 falls 2205 frames
    // into it.
    out = Advance(4410);
    EXPECT_EQ(SoundHandleIsPlaying(h), 0);
    // Frame 2000 here is overall frame 4205, still sounding. Frame 2300 is overall 4505, past the
    // end, so it is silent.
    EXPECT_NEAR(out[2 * 2000], 0.5f, 1e-4);
    EXPECT_EQ(out[2 * 2300], 0.0f);

    // Volume 128 and a pan to the right, on the mixed output.
    SoundHandleSetVolume(128, h);
    SoundObjectGet(h)->pan = 2000;
    // Play type 3 loops, where type 1 played once. The last argument 1 restarts from the top.
    ASSERT_EQ(SoundPlaybackStart(h, 3, 1), 0);
    // 22050 frames at 4410 frames per pass.
    out = Advance(44100 / 2);  // five passes of the loop
    EXPECT_EQ(SoundHandleIsPlaying(h), 1);
    // Levels are hundredths of a decibel, so gain = 10^(level/100/20). For -1496 that is about
    // 0.179.
    const float gain = std::pow(10.0f, -1496.0f / 2000.0f);
    EXPECT_NEAR(out[2 * 20000 + 1], 0.5f * gain, 1e-3);
    // The left channel (even index) is cut by a further 0.1, the factor a level of -2000 gives by
    // the same formula. The right channel keeps only the volume gain.
    EXPECT_NEAR(out[2 * 20000], 0.5f * gain * 0.1f, 1e-3);
    ASSERT_EQ(SoundPlaybackStop(h), 0);
    EXPECT_EQ(SoundHandleIsPlaying(h), 0);
    out = Advance(256);
    EXPECT_EQ(out[100], 0.0f);
}

TEST_F(SoundPlayTest, StoppedHalfWayContinuesWithoutFromTop)
{
    // One second of a 100 Hz mono sine at amplitude 8000, loaded with one voice.
    const HandleValue h = LoadImage(WaveImage({.channels = 1}, Samples16(Sine16(44100, 44100, 100, 8000))), 1);
    ASSERT_GE(h, 0);
    SoundPlaybackStart(h, 1, 1);
    Advance(22050);
    SoundPlaybackStop(h);
    int32_t position = 0;
    // Half a second of 16-bit mono is 22050 frames × 2 bytes = 44100, so the position is in bytes.
    // The ±2 allows for where the mix stopped.
    VoiceGetPosition(&SoundObjectGet(h)->voices[0], &position, nullptr);
    EXPECT_NEAR(position, 44100, 2);
    // A last argument of 0 resumes at the stopped position instead of rewinding.
    SoundPlaybackStart(h, 1, 0);
    VoiceGetPosition(&SoundObjectGet(h)->voices[0], &position, nullptr);
    EXPECT_NEAR(position, 44100, 2);
    // Already sounding and not from the top: nothing happens.
    EXPECT_EQ(SoundPlaybackStart(h, 1, 0), 0);
    // A last argument of 1 rewinds to byte 0 even while the sound is playing.
    SoundPlaybackStart(h, 1, 1);
    VoiceGetPosition(&SoundObjectGet(h)->voices[0], &position, nullptr);
    EXPECT_EQ(position, 0);
}

TEST_F(SoundPlayTest, FileLoadingAndFailures)
{
    const std::u16string path = WriteFile("beep.wav", WaveImage({}, Constant16(441, 2, 1000)));
    SoundLoadParams p;
    SoundLoadParamsDefault(&p);
    const HandleValue h = SoundFileLoadW(&p, path.c_str(), 3, -1, 0, nullptr);
    ASSERT_GE(h, 0);
    EXPECT_EQ(SoundHandleLengthSamples(h), 441);
    // The count is taken after the good load, so the two failing loads below must leave no handle
    // behind.
    const int live = HandleManagers[HandleKindSound].liveCount.load();
    EXPECT_EQ(SoundFileLoadW(&p, u"no-such-file.wav", 3, -1, 0, nullptr), -1);
    const Bytes junk(100, 0x55);
    const std::u16string junkPath = WriteFile("junk.wav", junk);
    EXPECT_EQ(SoundFileLoadW(&p, junkPath.c_str(), 3, -1, 0, nullptr), -1);
    EXPECT_EQ(HandleManagers[HandleKindSound].liveCount.load(), live);
    // -1 and an unused number are not handles, so both calls fail with -1.
    EXPECT_EQ(SoundPlaybackStart(-1, 1, 1), -1);
    EXPECT_EQ(SoundHandleIsPlaying(12345), -1);
}

TEST_F(SoundPlayTest, OggVorbisSoundPlays)
{
    // 0.2 s of a 441 Hz mono sine at amplitude 0.5. Vorbis is lossy, hence the 0.05 tolerance on
    // the peak.
    const Bytes ogg = VorbisImage(1, 44100, 8820, 441);
    const HandleValue h = LoadImage(ogg);
    ASSERT_GE(h, 0);
    EXPECT_EQ(SoundHandleLengthSamples(h), 8820);
    SoundPlaybackStart(h, 1, 1);
    const std::vector<float> out = Advance(4410);
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.5f, 0.05f);
}

}  // namespace
}  // namespace KySoundTest

namespace KySoundTest {
namespace {

TEST_F(SoundPlayTest, LoadsOnTheLoaderThreads)
{
    // The loader lock is made for this thread and four loader threads are started before any load.
    // The 1 before the last argument of each load queues it as a job.
    ASSERT_EQ(LoaderLockCreate(GetCurrentThreadId()), 0);
    ASSERT_EQ(LoaderPoolStart(4), 0);
    const std::u16string path = WriteFile("async.wav", WaveImage({}, Constant16(4410, 2, 1000)));
    SoundLoadParams p;
    SoundLoadParamsDefault(&p);
    const HandleValue h = SoundFileLoadW(&p, path.c_str(), 1, -1, 1, nullptr);
    const HandleValue missing = SoundFileLoadW(&p, u"missing.wav", 1, -1, 1, nullptr);
    ASSERT_GE(h, 0);
    ASSERT_GE(missing, 0) << "the handle exists until its job has run";
    // The load runs on a loader thread, so the length is only read after this wait returns 0.
    EXPECT_EQ(HandleWaitLoaded(h), 0);
    EXPECT_EQ(SoundHandleLengthSamples(h), 4410);
    EXPECT_EQ(SoundPlaybackStart(h, 1, 1), 0);
    EXPECT_EQ(HandleWaitLoaded(missing), -1) << "a failed load deletes its handle";
    EXPECT_EQ(SoundHandleIsPlaying(missing), -1);
    // A memory image loaded by a job (the image outlives the job).
    const Bytes image = WaveImage({.channels = 1}, Constant16(100, 1, 5));
    const HandleValue m = SoundFromMemImage(&p, 1, -1, image.data(), static_cast<int>(image.size()), 1, -1, 1, nullptr);
    ASSERT_GE(m, 0);
    EXPECT_EQ(HandleWaitLoaded(m), 0);
    EXPECT_EQ(SoundHandleLengthSamples(m), 100);
    // The pool is stopped before its lock is destroyed, in reverse order of the start.
    LoaderPoolStop();
    LoaderLockDestroy();
}

}  // namespace
}  // namespace KySoundTest

namespace KySoundTest {
namespace {

TEST_F(SoundPlayTest, DeactivationPausesOnlyWhatPlays)
{
    // 8192 comes out as 0.25 on the float output.
    const Bytes image = WaveImage({}, Constant16(4410, 2, 8192));
    const HandleValue playing = LoadImage(image, 1);
    const HandleValue idle = LoadImage(image, 1);
    // Only `playing` is started, looping so that it is still sounding when the pause comes.
    ASSERT_EQ(SoundPlaybackStart(playing, 3, 1), 0);
    // 1 pauses every sound that is playing.
    ASSERT_EQ(SoundsPauseResume(1), 0);
    SoundObject* p = SoundObjectGet(playing);
    EXPECT_EQ(VoiceIsPlaying(&p->voices[0]), 0);  // stopped underneath
    EXPECT_EQ(SoundHandleIsPlaying(playing), 1);  // still reported as playing
    EXPECT_EQ(SoundHandleIsPlaying(idle), 0);
    std::vector<float> out = Advance(256);
    EXPECT_EQ(out[100], 0.0f);
    // Had the second pause sampled the voice again, it would have seen it stopped and recorded 0,
    // and the resume would not restart it.
    ASSERT_EQ(SoundsPauseResume(1), 0);  // a second pause keeps the first state
    EXPECT_EQ(p->wasPlaying[0], 1);
    // 0 resumes only voices recorded as playing, so `idle` stays silent.
    ASSERT_EQ(SoundsPauseResume(0), 0);
    EXPECT_EQ(VoiceIsPlaying(&p->voices[0]), 1);
    EXPECT_EQ(SoundHandleIsPlaying(idle), 0);
    out = Advance(256);
    EXPECT_NEAR(out[100], 0.25f, 1e-4);
    // No soft players exist here, and both the pause and the resume still return 0.
    EXPECT_EQ(SoftPlayersPauseResume(1), 0);
    EXPECT_EQ(SoftPlayersPauseResume(0), 0);
}

}  // namespace
}  // namespace KySoundTest
