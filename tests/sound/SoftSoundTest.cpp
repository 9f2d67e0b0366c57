// Soft sounds and players, and pitch and speed conversion.
#include <cmath>
#include <cstring>

#include "SoundTestSupport.h"

namespace KySoundTest {
namespace {

using namespace KyLib;

// Fixture helpers address samples by byte offset, sample i at i times the sample width. They
// assume a valid handle and a mono sound.
class SoftSoundTest : public SoundSystemFixture {
protected:
    static SoftSoundObject* Object(HandleValue h) { return SoftSoundObjectGet(h); }
    // Copies 4 bytes with memcpy, so the sample buffer need not be aligned for float.
    static float FloatAt(HandleValue h, int i)
    {
        float v;
        std::memcpy(&v, Object(h)->samples + 4 * i, 4);
        return v;
    }
    static int16_t Int16At(HandleValue h, int i)
    {
        int16_t v;
        std::memcpy(&v, Object(h)->samples + 2 * i, 2);
        return v;
    }
    // Zero crossings (sign changes) of a mono float soft sound.
    static int Crossings(HandleValue h, int from, int to)
    {
        int n = 0;
        // Compares each sample with the one before it, so [from, to) yields at most to - from - 1
        // changes. Zero counts as non-negative.
        for (int i = from + 1; i < to; ++i)
            if ((FloatAt(h, i) >= 0) != (FloatAt(h, i - 1) >= 0)) ++n;
        return n;
    }
    // The sixth argument, 1, makes a 32-bit float mono sound; it is then filled with a
    // half-amplitude sine. For example, 1000 Hz at 44100 gives about 44.1 samples per cycle.
    static HandleValue SineSound(int frames, int rate, double frequency)
    {
        const HandleValue h = SoftSoundCreate(0, 1, 32, rate, frames, 1, -1, 0);
        for (int i = 0; i < frames; ++i) {
            const float v = static_cast<float>(0.5 * std::sin(2 * M_PI * frequency * i / rate));
            std::memcpy(Object(h)->samples + 4 * i, &v, 4);
        }
        return h;
    }
};

TEST_F(SoftSoundTest, IntegerAndFloatConversions)
{
    const HandleValue f = SoftSoundCreate(0, 1, 32, 44100, 4, 1, -1, 0);
    const HandleValue i16 = SoftSoundCreate(0, 1, 16, 44100, 4, 0, -1, 0);
    const HandleValue i8 = SoftSoundCreate(0, 1, 8, 44100, 4, 0, -1, 0);
    ASSERT_GE(f, 0);
    ASSERT_GE(i16, 0);
    ASSERT_GE(i8, 0);
    // Expected results: 1.0 becomes 32767, -1.0 becomes -32768 and 0.5 becomes 16384 (0.5 x
    // 32768). Positive full scale therefore stops one step below 32768.
    const float in[] = {1.0f, -1.0f, 0.5f, 0.0f};
    std::memcpy(Object(f)->samples, in, sizeof in);
    ASSERT_EQ(SoftSoundFloatToInt(f, i16), 0);
    EXPECT_EQ(Int16At(i16, 0), 32767);
    EXPECT_EQ(Int16At(i16, 1), -32768);
    EXPECT_EQ(Int16At(i16, 2), 16384);
    // Sample 3 is 0.0 and is expected as 127 in the unsigned 8-bit output.
    ASSERT_EQ(SoftSoundFloatToInt(f, i8), 0);
    EXPECT_EQ(Object(i8)->samples[3], 127);
    // Back to float with (byte - 127) / 128. So 255 gives 1.0, 127 gives 0.0, and 0 gives -127/128
    // = -0.9921875.
    const uint8_t bytes[] = {255, 127, 0, 128};
    std::memcpy(Object(i8)->samples, bytes, 4);
    ASSERT_EQ(SoftSoundIntToFloat(i8, f), 0);
    EXPECT_EQ(FloatAt(f, 0), 1.0f);
    EXPECT_EQ(FloatAt(f, 1), 0.0f);
    EXPECT_EQ(FloatAt(f, 2), -0.9921875f);
    // Mismatches change nothing.
    const HandleValue other = SoftSoundCreate(0, 2, 16, 44100, 4, 0, -1, 0);
    EXPECT_EQ(SoftSoundIntToFloat(other, f), -1);
    // Copying between 16-bit and 8-bit sounds is refused, since the sample widths differ.
    EXPECT_EQ(SoftSoundCopySamples(i16, i8), -1);
    int channels = 0, bits = 0, rate = 0, isFloat = 0;
    ASSERT_EQ(SoftSoundFormatQuery(f, &channels, &bits, &rate, &isFloat), 0);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(isFloat, 1);
    EXPECT_EQ(SoftSoundSampleCount(f), 4);
    // Bad formats are refused.
    EXPECT_EQ(SoftSoundCreate(0, 0, 16, 44100, 4, 0, -1, 0), -1);
    EXPECT_EQ(SoftSoundCreate(0, 1, 12, 44100, 4, 0, -1, 0), -1);
    EXPECT_EQ(SoftSoundCreate(0, 1, 16, 44100, -4, 0, -1, 0), -1);
    EXPECT_EQ(SoftSoundDiscard(f), 0);
    // Once discarded, the handle answers no queries, so the sample count is -1.
    EXPECT_EQ(SoftSoundSampleCount(f), -1);
}

TEST_F(SoftSoundTest, PlayerSizesAndSilenceFeed)
{
    // A player (first argument 1) of stereo 16-bit at 44100. Its ring of 176400 bytes is 44100 x
    // 4, one second of frames. Its low threshold T of 8268 bytes is 2067 frames.
    const HandleValue p = SoftSoundCreate(1, 2, 16, 44100, 0, 0, -1, 0);
    ASSERT_GE(p, 0);
    SoftSoundObject* s = SoftSoundObjectGet(p);
    EXPECT_EQ(s->ringSize, 176400);
    EXPECT_EQ(s->lowThreshold, 8268);
    // Discard and sample count refuse players with -1.
    EXPECT_EQ(SoftSoundDiscard(p), -1);
    EXPECT_EQ(SoftSoundSampleCount(p), -1);
    // Started with nothing queued: silence keeps the write position 2 T ahead.
    s->started = 1;
    VoicePlay(&s->voice, 1);
    s->writePosition = 8268;
    int writes = 0;
    // Forty steps, each calling Advance(441) and then the feeder. ahead is how far the write
    // position runs past the play position, wrapped into the ring.
    for (int step = 0; step < 40; ++step) {
        Advance(441);
        const int32_t before = s->writePosition;
        SoftPlayersFeed();
        int32_t play = 0;
        VoiceGetPosition(&s->voice, &play, nullptr);
        int32_t ahead = s->writePosition - play;
        // Wraps a negative distance. For example, write 1000 and play 175000 give -174000 + 176400
        // = 2400.
        if (ahead < 0) ahead += s->ringSize;
        if (s->writePosition != before) {
            ++writes;
            // Whenever the feeder writes, it fills to exactly 2 T = 16536 bytes ahead.
            EXPECT_EQ(ahead, 16536) << step;
        }
        // Between writes the distance may shrink, but never below T minus 1764 bytes (441 stereo
        // 16-bit frames).
        EXPECT_GE(ahead, 8268 - 1764) << step;
        EXPECT_LE(ahead, 16536) << step;
    }
    // At least four refills, and a non-negative silenceStart, show that silence was written.
    EXPECT_GE(writes, 4);
    EXPECT_GE(s->silenceStart, 0);
}

TEST_F(SoftSoundTest, FromFileImage)
{
    SoundLoadParams params;
    SoundLoadParamsDefault(&params);
    const Bytes image = WaveImage({.channels = 1}, Samples16({100, -200, 300}));
    // A null second argument with an in-memory WAVE image. The three 16-bit mono samples must come
    // through unchanged.
    const HandleValue h = SoftSoundFromFile(&params, nullptr, image.data(), static_cast<int>(image.size()), 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(SoftSoundSampleCount(h), 3);
    EXPECT_EQ(Int16At(h, 1), -200);
}

TEST_F(SoftSoundTest, ResampleTwoToOneDoublesTheFrequency)
{
    // 8820 frames of 1000 Hz squeezed into 4410 frames. Crossings per sample double, while the
    // total number of crossings stays about the same.
    const HandleValue source = SineSound(8820, 44100, 1000);
    const HandleValue half = SoftSoundCreate(0, 1, 32, 44100, 4410, 1, -1, 0);
    ASSERT_EQ(SoftSoundResample(source, half), 0);
    // Margins of 200 and 100 samples leave out the same share of each sound at either end.
    const int before = Crossings(source, 200, 8620);
    const int after = Crossings(half, 100, 4310);
    EXPECT_NEAR(after, before, 2);  // twice the crossings per sample
    // Output sample 2000 must match a 2000 Hz sine at 44100, which is 1000 Hz played twice as
    // fast.
    EXPECT_NEAR(FloatAt(half, 2000), 0.5f * std::sin(2 * M_PI * 2000 * 2000 / 44100.0), 0.05);
    // Integer sounds go through float temporaries.
    const HandleValue a = SoftSoundCreate(0, 1, 16, 44100, 100, 0, -1, 0);
    const HandleValue b = SoftSoundCreate(0, 1, 16, 44100, 50, 0, -1, 0);
    EXPECT_EQ(SoftSoundResample(a, b), 0);
    // Resampling a sound into itself fails.
    EXPECT_EQ(SoftSoundResample(a, a), -1);
}

TEST_F(SoftSoundTest, TimeScaleKeepsThePitch)
{
    // One second of 441 Hz gives 882 crossings a second. That rate must survive stretching to 2 s
    // and squeezing to 0.5 s or 1.5 s.
    const HandleValue source = SineSound(44100, 44100, 441);
    for (double factor : {2.0, 0.5, 1.5}) {
        const int length = static_cast<int>(44100 * factor);
        const HandleValue d = SoftSoundCreate(0, 1, 32, 44100, length, 1, -1, 0);
        ASSERT_EQ(SoftSoundTimeScale(source, d), 0);
        // The last 2000 samples are not counted, and the rate is taken over what remains. At
        // factor 2: 88200 - 2000 = 86200 samples, or 1.955 s.
        const int crossings = Crossings(d, 0, length - 2000);
        const double perSecond = crossings / ((length - 2000) / 44100.0);
        EXPECT_NEAR(perSecond, 882, 40) << factor;
        HandleDestroy(d);
    }
    // Lengths one sample apart: shrinking with a ratio that rounds to 512
    // copies instead of dividing by zero; stretching stays a time scale.
    const HandleValue shorter = SoftSoundCreate(0, 1, 32, 44100, 44099, 1, -1, 0);
    EXPECT_EQ(SoftSoundTimeScale(source, shorter), 0);
    // Sample 1234 equals the source's, which shows a plain copy.
    EXPECT_EQ(FloatAt(shorter, 1234), FloatAt(source, 1234));
    const HandleValue longer = SoftSoundCreate(0, 1, 32, 44100, 44101, 1, -1, 0);
    EXPECT_EQ(SoftSoundTimeScale(source, longer), 0);
    // Rates below 200 Hz have no period to search.
    const HandleValue slowA = SoftSoundCreate(0, 1, 32, 150, 300, 1, -1, 0);
    const HandleValue slowB = SoftSoundCreate(0, 1, 32, 150, 600, 1, -1, 0);
    // Both sounds are at 150 Hz, so the period search has no range and the call fails.
    EXPECT_EQ(SoftSoundTimeScale(slowA, slowB), -1);
}

// An empty source fills the destination with the silence of its samples; an
// empty destination has nothing to fill. Both succeed.
TEST_F(SoftSoundTest, TimeScaleOfEmptySounds)
{
    const struct {
        int bits, isFloat;
        uint8_t silence;
    } kinds[] = {{8, 0, 128}, {16, 0, 0}, {32, 1, 0}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.bits);
        const HandleValue empty = SoftSoundCreate(0, 2, k.bits, 44100, 0, k.isFloat, -1, 0);
        const HandleValue full = SoftSoundCreate(0, 2, k.bits, 44100, 300, k.isFloat, -1, 0);
        ASSERT_GE(empty, 0);
        ASSERT_GE(full, 0);
        SoftSoundObject* f = SoftSoundObjectGet(full);
        // 300 frames times the block align; for stereo 16-bit, 300 x 4 = 1200 bytes.
        const size_t bytes = 300u * f->format.nBlockAlign;
        // Filling with 0x5A lets written silence be told apart from what was there before.
        std::memset(f->samples, 0x5A, bytes);
        // Full into empty has nothing to write. Empty into full must overwrite every byte with
        // silence.
        EXPECT_EQ(SoftSoundTimeScale(full, empty), 0);
        EXPECT_EQ(SoftSoundTimeScale(empty, full), 0);
        for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(f->samples[i], k.silence) << i;
        HandleDestroy(empty);
        HandleDestroy(full);
    }
}

TEST_F(SoftSoundTest, PitchAndSpeedOnLoad)
{
    // 22050 mono 16-bit samples at 44100 Hz, half a second of a 441 Hz sine.
    const Bytes image = WaveImage({.channels = 1}, Samples16(Sine16(22050, 44100, 441, 8000)));
    SoundLoadParams p;
    SoundLoadParamsDefault(&p);
    // A speed rate of 2 doubles the length, from 22050 to 44100 samples.
    p.speedChange = 1;
    p.speedRate = 2.0f;
    HandleValue h = SoundFromMemImage(&p, 1, -1, image.data(), static_cast<int>(image.size()), 1, -1, 0, nullptr);
    ASSERT_GE(h, 0);
    EXPECT_EQ(SoundHandleLengthSamples(h), 44100);  // twice as long
    p.speedChange = 0;
    // A pitch change of 4 must leave the length at 22050.
    p.pitchChange = 1;
    p.pitchRate = 4.0f;
    h = SoundFromMemImage(&p, 1, -1, image.data(), static_cast<int>(image.size()), 1, -1, 0, nullptr);
    ASSERT_GE(h, 0);
    EXPECT_EQ(SoundHandleLengthSamples(h), 22050);  // the length kept
}

}  // namespace
}  // namespace KySoundTest
