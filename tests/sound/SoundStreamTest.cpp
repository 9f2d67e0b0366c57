// Stream sounds on the virtual device: priming and refill sizes, the end of
// a short sound, several sources, loops and shared voices.
#include <cmath>

#include "SoundTestSupport.h"

namespace KySoundTest {
namespace {

using namespace KyLib;

class SoundStreamTest : public SoundSystemFixture {
protected:
    SoundLoadParams StreamParams()
    {
        SoundLoadParams p;
        SoundLoadParamsDefault(&p);
        p.dataKind = 2;
        return p;
    }
    HandleValue LoadStream(const Bytes& image)
    {
        SoundLoadParams p = StreamParams();
        return SoundFromMemImage(&p, 1, -1, image.data(), static_cast<int>(image.size()), 1, -1, 0, nullptr);
    }
    int AddSource(HandleValue h, const Bytes& image, HandleValue share = -1)
    {
        SoundLoadParams p = StreamParams();
        return StreamSoundImageSourceAdd(&p, image.data(), static_cast<int>(image.size()), 0, h, 2, share, nullptr);
    }
    // Plays in 10 ms steps with a refill after each, as the sound thread does.
    std::vector<float> Run(int milliseconds)
    {
        std::vector<float> all;
        for (int t = 0; t < milliseconds; t += 10) {
            const std::vector<float> out = Advance(441);
            all.insert(all.end(), out.begin(), out.end());
            StreamSoundsProcess();
        }
        return all;
    }
};

TEST_F(SoundStreamTest, PrimingAndRefillSizes)
{
    const HandleValue h = LoadStream(WaveImage({}, Constant16(88200, 2, 100)));
    ASSERT_GE(h, 0);
    SoundObject* s = SoundObjectGet(h);
    EXPECT_EQ(s->voiceKind, 1);
    EXPECT_EQ(s->ringSize, 176400);
    EXPECT_EQ(s->active, 1);
    EXPECT_EQ(s->writePosition, 132300);  // prime: three quarters of a second
    EXPECT_EQ(s->refillLimit, 0);
    EXPECT_EQ(SoundHandleLengthSamples(h), 88200);
    ASSERT_EQ(SoundPlaybackStart(h, 1, 1), 0);
    EXPECT_EQ(s->writePosition, 132300);  // already primed
    Advance(24255);                       // 0.55 s: 0.2 s queued, q = 102
    StreamSoundsProcess();
    EXPECT_EQ(s->writePosition, 132300 + 31004);
    EXPECT_EQ(s->refillLimit, 132300 + 31004 - 132300);
    Advance(441);
    StreamSoundsProcess();  // 0.366 s queued (q = 187): topped up to 0.375 s
    EXPECT_EQ(s->writePosition, 132300 + 31004 + 1720);
}

TEST_F(SoundStreamTest, ShortSoundPlaysOnceAndStops)
{
    const HandleValue h = LoadStream(WaveImage({}, Constant16(22050, 2, 8192)));  // 0.5 s
    ASSERT_GE(h, 0);
    SoundObject* s = SoundObjectGet(h);
    EXPECT_EQ(s->endWritten, 1);
    EXPECT_EQ(s->endPlayPosition, 0);
    EXPECT_EQ(s->endPosition, 88200);
    ASSERT_EQ(SoundPlaybackStart(h, 1, 1), 0);
    const std::vector<float> out = Run(700);
    EXPECT_EQ(SoundHandleIsPlaying(h), 0);
    EXPECT_NEAR(out[2 * 20000], 0.25f, 1e-4);
    EXPECT_EQ(out[2 * 23000], 0.0f);
    EXPECT_EQ(s->active, 0);
    // It plays again from the start.
    ASSERT_EQ(SoundPlaybackStart(h, 1, 1), 0);
    EXPECT_EQ(SoundHandleIsPlaying(h), 1);
    const std::vector<float> again = Run(100);
    EXPECT_NEAR(again[2 * 1000], 0.25f, 1e-4);
}

TEST_F(SoundStreamTest, TwoSourcesLoopWithoutAGap)
{
    const HandleValue h = SoundHandleCreate(0, 0, nullptr);
    ASSERT_EQ(AddSource(h, WaveImage({}, Constant16(13230, 2, 8192))), 0);  // 0.3 s at +0.25
    ASSERT_EQ(AddSource(h, WaveImage({}, Constant16(8820, 2, -8192))), 0);  // 0.2 s at -0.25
    EXPECT_EQ(SoundHandleLengthSamples(h), 13230 + 8820);
    StreamSoundPlayPrepare(h, nullptr);
    ASSERT_EQ(SoundPlaybackStart(h, 3, 1), 0);
    const std::vector<float> out = Run(2000);
    int changes = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_NEAR(std::fabs(out[i]), 0.25f, 1e-3) << "sample " << i;
        if (i >= 2 && (out[i] > 0) != (out[i - 2] > 0)) ++changes;
    }
    EXPECT_GE(changes, 14);  // 2 s of a 0.5 s cycle: two changes per cycle, per channel
    EXPECT_EQ(SoundHandleIsPlaying(h), 1);
    // Two sources of the same format fill the table only with a third.
    EXPECT_EQ(AddSource(h, WaveImage({}, Constant16(100, 2, 0))), -1);  // refused while playing
    SoundPlaybackStop(h);
    EXPECT_EQ(AddSource(h, WaveImage({.channels = 1}, Constant16(100, 1, 0))), -1);  // another format
    EXPECT_EQ(SoundObjectGet(h)->sourceCount, 2);
    EXPECT_EQ(AddSource(h, WaveImage({}, Constant16(100, 2, 0))), 0);
    EXPECT_EQ(AddSource(h, WaveImage({}, Constant16(100, 2, 0))), -1);  // a fourth
}

TEST_F(SoundStreamTest, SharedVoiceAndDeletePendingOwner)
{
    const int live = HandleManagers[HandleKindSound].liveCount.load();
    const HandleValue a = LoadStream(WaveImage({}, Constant16(44100, 2, 8192)));
    ASSERT_GE(a, 0);
    SoundLoadParams p = StreamParams();
    const Bytes second = WaveImage({}, Constant16(44100, 2, -8192));
    const HandleValue b =
        SoundFromMemImage(&p, 1, -1, second.data(), static_cast<int>(second.size()), 1, a, 0, nullptr);
    ASSERT_GE(b, 0);
    EXPECT_EQ(SoundObjectGet(b)->sharedOwner, a);
    EXPECT_EQ(SoundObjectGet(a)->sharerCount, 1);
    ASSERT_EQ(SoundPlaybackStart(a, 3, 1), 0);
    std::vector<float> out = Run(100);
    EXPECT_NEAR(out[2 * 2000], 0.25f, 1e-4);
    ASSERT_EQ(SoundPlaybackStart(b, 3, 1), 0);
    EXPECT_EQ(SoundHandleIsPlaying(a), 0);
    EXPECT_EQ(SoundHandleIsPlaying(b), 1);
    out = Run(100);
    EXPECT_NEAR(out[2 * 4000], -0.25f, 1e-4);

    // The owner goes while b still plays through its voice: kept until b goes.
    EXPECT_EQ(HandleDestroy(a), 0);
    EXPECT_EQ(SoundObjectGet(a), nullptr);
    EXPECT_EQ(HandleManagers[HandleKindSound].liveCount.load(), live + 2);
    EXPECT_EQ(SoundHandleIsPlaying(b), 1);
    out = Run(50);
    EXPECT_NEAR(out[2 * 1000], -0.25f, 1e-4);
    EXPECT_EQ(HandleDestroy(b), 0);
    EXPECT_EQ(HandleManagers[HandleKindSound].liveCount.load(), live);
    out = Run(20);
    EXPECT_EQ(out[2 * 500], 0.0f);
}

TEST_F(SoundStreamTest, DeletePendingOwnerGoesAtShutdown)
{
    const HandleValue a = LoadStream(WaveImage({}, Constant16(4410, 2, 1)));
    SoundLoadParams p = StreamParams();
    const Bytes second = WaveImage({}, Constant16(4410, 2, 2));
    const HandleValue b =
        SoundFromMemImage(&p, 1, -1, second.data(), static_cast<int>(second.size()), 1, a, 0, nullptr);
    ASSERT_GE(b, 0);
    EXPECT_EQ(HandleDestroy(a), 0);  // pending; the fixture's shutdown must end both
}

TEST_F(SoundStreamTest, StreamFromFileReadWhilePlaying)
{
    const std::u16string path = WriteFile("long.wav", WaveImage({}, Constant16(44100, 2, 4096)));
    SoundLoadParams p = StreamParams();
    p.dataKind = 3;
    const HandleValue h = SoundFileLoadW(&p, path.c_str(), 1, -1, 0, nullptr);
    ASSERT_GE(h, 0);
    EXPECT_EQ(SoundObjectGet(h)->sources[0].kind, 3);
    ASSERT_EQ(SoundPlaybackStart(h, 1, 1), 0);
    const std::vector<float> out = Run(1200);
    EXPECT_NEAR(out[2 * 40000], 0.125f, 1e-4);
    EXPECT_EQ(SoundHandleIsPlaying(h), 0);
}

}  // namespace
}  // namespace KySoundTest
