// The XAudio2 path: start-up and its fall-back to DirectSound, the voice
// callback's feed, mono widening, the reverb tail, and the mixed output
// against the DirectSound path's.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "InputFake.h"
#include "SoundTestSupport.h"
#include "base/KyClock.h"
#include "win/kyaudio.h"
#include "window/KyWindow.h"

namespace KySoundTest {
namespace {

using namespace KyLib;

// Starts the sound system with the XAudio2 switch on.
class SoundXAudio2Test : public ::testing::Test {
protected:
    // The switch must be on before SoundSystemStartUp, because start-up picks the back end; the
    // tests below expect xaudio2 set and directSound null.
    void SetUp() override
    {
        baseline_ = std::make_unique<KyTest::TrackedBaseline>();
        KyPlatform::AudioVirtualDeviceSet(true);
        MainWindowState.threadSetting = 1;
        SoundWinXAudio2SwitchSet(1);
        ASSERT_EQ(SoundSystemStartUp(), 0);
    }
    // Undoes SetUp in reverse, leaving the switch at 0 and the virtual device off so later tests
    // start from DirectSound.
    void TearDown() override
    {
        EXPECT_EQ(SoundSystemShutDown(), 0);
        SoundWinXAudio2SwitchSet(0);
        KyPlatform::AudioVirtualDeviceSet(false);
        baseline_.reset();
    }
    // Loads an in-memory wave image with default parameters and three voices, as the round-robin
    // test does.
    static HandleValue Load(const Bytes& image)
    {
        SoundLoadParams p;
        SoundLoadParamsDefault(&p);
        return SoundFromMemImage(&p, 1, -1, image.data(), static_cast<int>(image.size()), 3, -1, 0, nullptr);
    }
    // Runs the virtual device for the given number of frames and returns the mix interleaved two
    // floats a frame; the device must report every frame done.
    static std::vector<float> Advance(int frames)
    {
        std::vector<float> out(static_cast<size_t>(frames) * 2);
        EXPECT_EQ(KyPlatform::AudioVirtualAdvance(frames, out.data()), frames);
        return out;
    }
    // Held by pointer so it can be made first in SetUp and destroyed last in TearDown.
    std::unique_ptr<KyTest::TrackedBaseline> baseline_;
};

// Records what the callback submits.
class FakeSourceVoice final : public IXAudio2SourceVoice {
public:
    std::vector<XAUDIO2_BUFFER> submitted;
    int stops = 0;
    HRESULT EnableEffect(UINT, UINT) override { return S_OK; }
    HRESULT DisableEffect(UINT, UINT) override { return S_OK; }
    HRESULT SetEffectParameters(UINT, const void*, UINT, UINT) override { return S_OK; }
    HRESULT SetOutputFilterParameters(IXAudio2Voice*, const XAUDIO2_FILTER_PARAMETERS*, UINT) override { return S_OK; }
    HRESULT SetChannelVolumes(UINT, const float*, UINT) override { return S_OK; }
    HRESULT SetOutputMatrix(IXAudio2Voice*, UINT, UINT, const float*, UINT) override { return S_OK; }
    void DestroyVoice() override {}
    HRESULT Start(UINT, UINT) override { return S_OK; }
    HRESULT Stop(UINT, UINT) override
    {
        ++stops;
        return S_OK;
    }
    HRESULT SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer, const void*) override
    {
        // Only the descriptor is copied; its pAudioData still points into the voice's own block.
        submitted.push_back(*buffer);
        return S_OK;
    }
    HRESULT FlushSourceBuffers() override { return S_OK; }
    HRESULT SetFrequencyRatio(float, UINT) override { return S_OK; }
    void GetState(XAUDIO2_VOICE_STATE*, UINT) override {}
};

TEST_F(SoundXAudio2Test, StartsXAudio2)
{
    EXPECT_EQ(SoundWinState.xaudio2Switch, 1);
    EXPECT_NE(SoundWinState.xaudio2, nullptr);
    EXPECT_EQ(SoundWinState.directSound, nullptr);
    EXPECT_EQ(SoundWinState.outputChannels, 2);
    XAUDIO2FX_REVERB_PARAMETERS r{};
    // Copies preset 4, which the next line compares with the table's entry over 52 bytes.
    EXPECT_EQ(ReverbPresetCopy(&r, 4), 0);
    EXPECT_EQ(std::memcmp(&r, &SoundWinState.reverbPresets[4], 52), 0);
    // A null destination still returns 0.
    EXPECT_EQ(ReverbPresetCopy(nullptr, 4), 0);
}

TEST_F(SoundXAudio2Test, CallbackFeedsSixtiethsLoopsAndStops)
{
    SoundVoice v{};
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    // 4000 bytes of 4-byte frames: 1000 frames of data.
    ASSERT_EQ(VoiceCreate(&v, 4 * 1000, &f, nullptr, 0), 0);
    // The real source voice is put back before VoiceRelease so the release acts on it and not on
    // the fake on the stack.
    IXAudio2SourceVoice* real = static_cast<IXAudio2SourceVoice*>(v.backend);
    FakeSourceVoice fake;
    // The callback submits through v.backend, so swapping in the fake captures every submission.
    v.backend = &fake;
    v.loop = 1;
    // 2000 bytes asked: 500 frames in pieces of at most 735 (1/60 s).
    v.callback->OnVoiceProcessingPassStart(2000);
    ASSERT_EQ(fake.submitted.size(), 1u);
    EXPECT_EQ(fake.submitted[0].AudioBytes, 2000u);
    // 5880 bytes are 1470 frames.
    v.callback->OnVoiceProcessingPassStart(4 * 735 * 2);
    // 5880 bytes asked: up to the end of the data, then wrapped to frame 0
    // inside the same call, in sixtieths until the request is met.
    ASSERT_EQ(fake.submitted.size(), 4u);
    EXPECT_EQ(fake.submitted[1].AudioBytes, 4u * 500);
    EXPECT_EQ(fake.submitted[2].AudioBytes, 4u * 735);
    EXPECT_EQ(fake.submitted[2].pAudioData, v.data->data);
    // That makes 500 + 735 + 265 = 1500 frames in all: the last piece runs to the data's end, past
    // the 235 frames still owed.
    EXPECT_EQ(fake.submitted[3].AudioBytes, 4u * 265);  // the rest of the data
    // The context is the voice itself, the pointer OnBufferEnd is handed below.
    EXPECT_EQ(fake.submitted[3].pContext, &v);
    // The submit cursor ends at frame 1000, the end of the data.
    EXPECT_EQ(v.submittedPosition.load(), 1000);
    v.callback->OnBufferEnd(&v);
    // Ending the buffer moves the play position to the submitted position, 1000.
    EXPECT_EQ(v.playPosition.load(), 1000);
    // A request below one frame submits nothing.
    v.callback->OnVoiceProcessingPassStart(3);
    EXPECT_EQ(fake.submitted.size(), 4u);
    // Not looping: at the end it stops itself.
    v.loop = 0;
    // The cursor is placed at the end and playing set to 1 so the check below shows the callback
    // itself cleared it.
    v.submittedPosition = 1000;
    v.playing = 1;
    v.callback->OnVoiceProcessingPassStart(400);
    // Stop is called once and playing is cleared at the end of the data.
    EXPECT_EQ(fake.stops, 1);
    EXPECT_EQ(v.playing.load(), 0);
    v.backend = real;
    VoiceRelease(&v);
}

TEST_F(SoundXAudio2Test, MonoIsWidenedForPlainVoices)
{
    SoundVoice v{};
    WAVEFORMATEX mono{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    // 8 bytes are four mono 16-bit samples; the voice outputs two channels and keeps a widened
    // copy in data->second.
    ASSERT_EQ(VoiceCreate(&v, 8, &mono, nullptr, 0), 0);
    EXPECT_EQ(v.outputChannels, 2);
    ASSERT_NE(v.data->second, nullptr);
    void *p1, *p2;
    uint32_t n1, n2;
    ASSERT_EQ(VoiceLock(&v, 0, 8, &p1, &n1, &p2, &n2), 0);
    const int16_t samples[] = {100, -2, 32767, -32768};
    std::memcpy(p1, samples, 8);
    // Unlocking writes the widened copy: each sample twice, extremes included, so four samples
    // become 16 bytes.
    VoiceUnlock(&v, p1, n1, p2, n2);
    int16_t wide[8];
    std::memcpy(wide, v.data->second, 16);
    const int16_t expected[] = {100, 100, -2, -2, 32767, 32767, -32768, -32768};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(wide[i], expected[i]);
    VoiceRelease(&v);

    SoundVoice v8{};
    WAVEFORMATEX mono8{WAVE_FORMAT_PCM, 1, 22050, 22050, 1, 8, 0};
    // 8-bit mono widens the same way: each byte twice, three bytes becoming six.
    ASSERT_EQ(VoiceCreate(&v8, 3, &mono8, nullptr, 0), 0);
    ASSERT_EQ(VoiceLock(&v8, 0, 3, &p1, &n1, &p2, &n2), 0);
    std::memcpy(p1, "\x01\x80\xff", 3);
    VoiceUnlock(&v8, p1, n1, p2, n2);
    EXPECT_EQ(std::memcmp(v8.data->second, "\x01\x01\x80\x80\xff\xff", 6), 0);
    VoiceRelease(&v8);

    // A 3D voice keeps one channel and gets a reverb submix.
    SoundVoice v3{};
    ASSERT_EQ(VoiceCreate(&v3, 8, &mono, nullptr, 1), 0);
    EXPECT_EQ(v3.outputChannels, 1);
    EXPECT_NE(v3.submix, nullptr);
    EXPECT_EQ(v3.data->second, nullptr);
    EXPECT_EQ(v3.radius, 14.0f);
    VoiceRelease(&v3);
}

TEST_F(SoundXAudio2Test, ReverbTailLastsThreeSecondsOfTheClock)
{
    KyTest::FakeClock clock(10000);
    SoundVoice v{};
    WAVEFORMATEX mono{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};
    ASSERT_EQ(VoiceCreate(&v, 400, &mono, nullptr, 1), 0);
    // Set up: a 3D voice that has never been played, so the check returns -1.
    EXPECT_EQ(VoiceWinReverbTailCheck(&v), -1);  // never played
    VoicePlay(&v, 0);
    EXPECT_EQ(VoiceWinReverbTailCheck(&v), 0);  // playing
    VoiceStop(&v, 0);
    // Stopping moves reverbTailState to 2 and the check keeps returning 0 while the tail lasts.
    EXPECT_EQ(VoiceWinReverbTailCheck(&v), 0);  // the tail starts
    EXPECT_EQ(v.reverbTailState.load(), 2);
    // 2999 ticks after the stop the tail is still running.
    clock.Advance(2999);
    EXPECT_EQ(VoiceWinReverbTailCheck(&v), 0);
    EXPECT_EQ(v.reverbTailState.load(), 2);
    clock.Advance(1);
    // At 3000 ticks the tail ends: the check returns -1 and the state returns to 0.
    EXPECT_EQ(VoiceWinReverbTailCheck(&v), -1);
    EXPECT_EQ(v.reverbTailState.load(), 0);
    VoiceRelease(&v);
}

// The same sound through both back ends gives the same samples.
std::vector<float> PlayThrough(bool xaudio2, const Bytes& image, int frames)
{
    // The same start-up as the fixture, with the switch chosen per call so both back ends run
    // within one test.
    KyPlatform::AudioVirtualDeviceSet(true);
    MainWindowState.threadSetting = 1;
    SoundWinXAudio2SwitchSet(xaudio2 ? 1 : 0);
    EXPECT_EQ(SoundSystemStartUp(), 0);
    // Confirms the requested back end is the one that started.
    EXPECT_EQ(SoundWinState.xaudio2 != nullptr, xaudio2);
    SoundLoadParams p;
    SoundLoadParamsDefault(&p);
    const HandleValue h = SoundFromMemImage(&p, 1, -1, image.data(), static_cast<int>(image.size()), 1, -1, 0, nullptr);
    EXPECT_GE(h, 0);
    SoundHandleSetVolume(200, h);
    // The sound is given volume 200 and started; 8000 frames of the mix are then captured, two
    // floats a frame.
    SoundPlaybackStart(h, 3, 1);
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    KyPlatform::AudioVirtualAdvance(frames, out.data());
    // Shut down and reset here so the next call starts from a clean system.
    EXPECT_EQ(SoundSystemShutDown(), 0);
    SoundWinXAudio2SwitchSet(0);
    KyPlatform::AudioVirtualDeviceSet(false);
    return out;
}

TEST(SoundBackEndCompareTest, XAudio2OutputEqualsDirectSoundOutput)
{
    KyTest::TrackedBaseline baseline;
    for (int channels : {1, 2}) {
        for (uint32_t rate : {44100u, 22050u}) {
            std::vector<int16_t> samples = Sine16(3000 * channels, static_cast<int>(rate), 300, 12000);
            const Bytes image =
                WaveImage({.channels = static_cast<uint16_t>(channels), .rate = rate}, Samples16(samples));
            const std::vector<float> ds = PlayThrough(false, image, 8000);
            const std::vector<float> xa = PlayThrough(true, image, 8000);
            float peak = 0;
            for (size_t i = 0; i < ds.size(); ++i) {
                // Every sample must agree within 2e-3.
                ASSERT_NEAR(ds[i], xa[i], 2e-3) << channels << " " << rate << " at " << i;
                peak = std::max(peak, std::fabs(ds[i]));
            }
            // Requires a real signal, since two silent outputs would match trivially.
            EXPECT_GT(peak, 0.15f);
        }
    }
}

TEST(SoundBackEndCompareTest, MissingXAudio2FallsBackToDirectSound)
{
    KyTest::TrackedBaseline baseline;
    KyPlatform::AudioVirtualDeviceSet(true);
    MainWindowState.threadSetting = 1;
    // With XAudio2_8.dll named in KY_PLATFORM_MISSING, start-up still succeeds but clears
    // xaudio2Switch and brings up DirectSound instead.
    setenv("KY_PLATFORM_MISSING", "XAudio2_8.dll", 1);
    SoundWinXAudio2SwitchSet(1);
    ASSERT_EQ(SoundSystemStartUp(), 0);
    EXPECT_EQ(SoundWinState.xaudio2Switch, 0);
    EXPECT_EQ(SoundWinState.xaudio2, nullptr);
    EXPECT_NE(SoundWinState.directSound, nullptr);
    EXPECT_EQ(SoundSystemShutDown(), 0);
    // Unset so the variable does not reach later tests.
    unsetenv("KY_PLATFORM_MISSING");
    KyPlatform::AudioVirtualDeviceSet(false);
}

}  // namespace
}  // namespace KySoundTest
