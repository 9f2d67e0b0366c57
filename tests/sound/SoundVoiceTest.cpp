// The voice layer: software-buffer bookkeeping, the round robin over a
// sound's voices, and the DirectSound volume, pan and 3D models.
#include <cmath>

#include "SoundTestSupport.h"

namespace KySoundTest {
namespace {

using namespace KyLib;

// Adds nothing to SoundSystemFixture; the tests below run inside its set-up and tear-down.
class SoundVoiceTest : public SoundSystemFixture {};

// Software-buffer mode for the scope.
struct SoftwareBuffers {
    // The destructor writes 0 even when a failed ASSERT leaves the test early, so later tests
    // never inherit software mode; it restores 0, not whatever value was there before.
    SoftwareBuffers() { SoundSoftwareBufferMode = 1; }
    ~SoftwareBuffers() { SoundSoftwareBufferMode = 0; }
};

TEST_F(SoundVoiceTest, SoftwareBufferFactorsLocksAndSharing)
{
    SoftwareBuffers mode;
    // Stereo 16-bit PCM: 4 bytes a frame, so 176400 bytes a second at 44100 Hz, and the 400-byte
    // buffers below hold 100 frames.
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    SoundVoice a{}, b{};
    ASSERT_EQ(VoiceCreate(&a, 400, &f, nullptr, 0), 0);
    EXPECT_EQ(VoiceCreate(&a, 400, &f, nullptr, 0), -1);  // already made
    // The duplicate shares a's data block instead of copying it, which is why the reference count
    // reads 2.
    ASSERT_EQ(VoiceDuplicate(&b, &a, 0), 0);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.data->references.load(), 2);
    // Volume and pan map to factors out of 256: 0 gives 256, a volume of 100 is treated like 0,
    // -10000 gives 0, and each pan factor takes the sign of its pan.
    const struct {
        int32_t volume, pan, volumeFactor, panFactor;
    } cases[] = {{-10000, 0, 0, 0},
                 {0, 10000, 256, 256},
                 {100, -10000, 256, -256},
                 {-1000, 1000, 25, 25},
                 {-300, -300, 128, -128}};
    for (const auto& c : cases) {
        VoiceSetVolume(&a, c.volume);
        VoiceSetPan(&a, c.pan);
        EXPECT_EQ(a.volumeFactor, c.volumeFactor) << c.volume;
        EXPECT_EQ(a.panFactor, c.panFactor) << c.pan;
    }
    // Pans beyond ±10000 are clamped and stored clamped.
    VoiceSetPan(&a, 20000);
    EXPECT_EQ(a.pan, 10000);
    VoiceSetPan(&a, -20000);
    EXPECT_EQ(a.pan, -10000);
    // Channel index 8 is rejected with -1.
    EXPECT_EQ(VoiceSetChannelVolume(&a, 8, 0), -1);
    // A frequency of 0 is stored as -1, after which the getter reports the format's own 44100.
    VoiceSetFrequency(&a, 0);
    EXPECT_EQ(a.frequency, -1);
    int32_t frequency = 0;
    VoiceGetFrequency(&a, &frequency);
    EXPECT_EQ(frequency, 44100);
    void *p1, *p2;
    uint32_t n1, n2;
    // 200 bytes from offset 300 of a 400-byte buffer: 100 up to the end, then 100 more wrapped to
    // the start of the shared block.
    ASSERT_EQ(VoiceLock(&a, 300, 200, &p1, &n1, &p2, &n2), 0);
    EXPECT_EQ(n1, 100u);
    EXPECT_EQ(n2, 100u);
    EXPECT_EQ(p2, a.data->data);
    // A lock that fits before the end has no second part.
    ASSERT_EQ(VoiceLock(&a, 0, 200, &p1, &n1, &p2, &n2), 0);
    EXPECT_EQ(p2, nullptr);
    EXPECT_EQ(n2, 0u);
    // The block goes with the last voice.
    VoiceRelease(&a);
    // Releasing a drops the count on the block it shared with b from 2 to 1.
    EXPECT_EQ(b.data->references.load(), 1);
    VoiceRelease(&b);
    // After the last release the voice has no buffer, so play and the playing query both return
    // -1.
    EXPECT_EQ(VoicePlay(&b, 0), -1);
    EXPECT_EQ(VoiceIsPlaying(&b), -1);
}

TEST_F(SoundVoiceTest, RoundRobinOverThreeVoices)
{
    SoftwareBuffers mode;
    SoundLoadParams p;
    SoundLoadParamsDefault(&p);
    const Bytes image = WaveImage({}, Constant16(1000, 2, 0));
    const HandleValue h = SoundFromMemImage(&p, 1, -1, image.data(), static_cast<int>(image.size()), 3, -1, 0, nullptr);
    ASSERT_GE(h, 0);
    SoundObject* s = SoundObjectGet(h);
    ASSERT_EQ(s->voiceCount, 3);
    EXPECT_EQ(s->voices[1].data, s->voices[0].data);
    // Each start moves currentVoice on by one, wrapping from 2 to 0, so four starts use voices 1,
    // 2, 0 and 1.
    const int expected[] = {1, 2, 0, 1};
    for (int i = 0; i < 4; ++i) {
        // The position is moved to 400 first, so reading 0 afterwards proves the start rewound
        // that voice.
        VoiceSetPosition(&s->voices[expected[i]], 400);
        ASSERT_EQ(SoundPlaybackStart(h, 1, 1), 0);
        EXPECT_EQ(s->currentVoice, expected[i]);
        int32_t position = -1;
        VoiceGetPosition(&s->voices[expected[i]], &position, nullptr);
        EXPECT_EQ(position, 0);  // restarted from the top
    }
    // All three sounding and not from the top: nothing starts.
    EXPECT_EQ(SoundPlaybackStart(h, 1, 0), 0);
    // The cursor still moves from 1 to 2 even though no voice is restarted.
    EXPECT_EQ(s->currentVoice, 2);
    EXPECT_EQ(SoundHandleIsPlaying(h), 1);
    SoundPlaybackStop(h);
    EXPECT_EQ(SoundHandleIsPlaying(h), 0);
}

TEST_F(SoundVoiceTest, DirectSoundVolumePanAnd3DModels)
{
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    SoundVoice v{};
    ASSERT_EQ(VoiceCreate(&v, 4000, &f, nullptr, 0), 0);
    // No SoftwareBuffers here, so the backend is a DirectSound buffer whose volume and pan can be
    // read back.
    auto* buffer = static_cast<IDirectSoundBuffer*>(v.backend);
    // Seeded with 1 so a getter that wrote nothing cannot pass the cases that expect 0.
    LONG volume = 1, pan = 1;
    // The buffer volume follows the louder channel (0 and -10000 give 0; -2000 and -6000 give
    // -2000), and a silent channel forces full pan towards the other side.
    const struct {
        int32_t c0, c1, pan, volume, outPan;
    } cases[] = {
        {0, -10000, 0, 0, -10000},           {-10000, 0, 0, 0, 10000},       {0, 0, 0, 0, 0}, {0, 0, 5000, 0, 5000},
        {-2000, -2000, -5000, -2000, -5000}, {-2000, -6000, 0, -2000, -5000}};
    for (const auto& c : cases) {
        v.channelVolumes[0] = c.c0;
        v.channelVolumes[1] = c.c1;
        VoiceSetPan(&v, c.pan);
        buffer->GetVolume(&volume);
        buffer->GetPan(&pan);
        EXPECT_EQ(volume, c.volume) << c.c0 << " " << c.c1 << " " << c.pan;
        EXPECT_EQ(pan, c.outPan) << c.c0 << " " << c.c1 << " " << c.pan;
    }
    VoiceRelease(&v);

    // The engine's own 3D model: half the radius away, straight to the right.
    SoundVoice d{};
    // The last argument 1 makes a 3D voice, which gets a radius of 14.
    ASSERT_EQ(VoiceCreate(&d, 4000, &f, nullptr, 1), 0);
    EXPECT_EQ(d.radius, 14.0f);
    // Seven units is half the radius of 14.
    const float right[3] = {7.0f, 0.0f, 0.0f};
    ASSERT_EQ(VoiceSet3DPosition(&d, right), 0);
    EXPECT_EQ(d.dirty3D, 1);  // not playing: kept for the start
    ASSERT_EQ(VoiceWinApply3D(&d), 0);
    EXPECT_FLOAT_EQ(d.pan3D, 0.8f);
    // 90 degrees off the front: a = pi, between the cone's angles.
    const float a = 3.14159265f;
    // The cone factor is a straight-line blend from 1.0 to 0.75 between the two angles: about
    // 0.958 at a = pi, times 0.5, so about 0.479.
    const float cone = 1.0f + (a - 2.617994f) / (5.759587f - 2.617994f) * (0.75f - 1.0f);
    EXPECT_NEAR(d.volume3D, cone * 0.5f, 1e-4);
    // Out of reach: silent.
    const float far[3] = {0.0f, 0.0f, 20.0f};
    // Twenty units is past the radius of 14.
    VoiceSet3DPosition(&d, far);
    VoiceWinApply3D(&d);
    EXPECT_EQ(d.volume3D, 0.0f);
    // Moving by less than 0.001 changes nothing.
    const float nearly[3] = {0.0005f, 0.0f, 20.0f};
    // Cleared first, so the check below shows the tiny move did not mark the voice dirty.
    d.dirty3D = 0;
    VoiceSet3DPosition(&d, nearly);
    EXPECT_EQ(d.dirty3D, 0);
    // The stored position keeps the old 0 rather than 0.0005.
    EXPECT_EQ(d.position[0], 0.0f);
    VoiceRelease(&d);
}

}  // namespace
}  // namespace KySoundTest
