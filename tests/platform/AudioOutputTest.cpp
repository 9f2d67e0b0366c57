// The real device's output stage, recorded through SDL's disk driver (which
// writes in real time): the mix is rounded to 16 bits, and a mix louder than
// full scale is held below it by the limiter instead of clipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "KyTestSupport.h"
#include "SoundBufferSupport.h"
#include "win/dsound.h"
#include "win/kyaudio.h"

namespace {

class AudioOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_ = (dir_.Path() / "out.raw").string();
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
        KyPlatform::AudioVirtualDeviceSet(false);
        ASSERT_EQ(
            CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound, reinterpret_cast<void**>(&ds_)),
            S_OK);
        if (ds_->Initialize(nullptr) != DS_OK) {
            ds_->Release();
            ds_ = nullptr;
            GTEST_SKIP() << "SDL has no disk audio driver";
        }
    }
    void TearDown() override
    {
        for (auto* b : buffers_) b->Release();
        if (ds_) ds_->Release();
        EXPECT_EQ(KyPlatform::AudioDeviceOpenQuery(), 0);
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }

    // A looping mono 16-bit buffer of one value, playing at the volume.
    void PlayConstant(int16_t value, LONG volume)
    {
        const std::vector<int16_t> samples(4410, value);
        IDirectSoundBuffer* b = KyTest::SoundBufferOf(ds_, 1, 44100, samples.data(), samples.size());
        ASSERT_NE(b, nullptr);
        buffers_.push_back(b);
        ASSERT_EQ(b->SetVolume(volume), DS_OK);
        ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    }

    // Frames the device has written so far.
    size_t FramesWritten() const
    {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(file_, error);
        return error ? 0 : static_cast<size_t>(bytes) / 4;
    }

    // The samples of frames of the recording from frame `skip` on, read once
    // it holds them.
    std::vector<int16_t> Recorded(size_t skip, size_t frames)
    {
        const size_t wanted = (skip + frames) * 4;
        for (int i = 0; i < 2000 && FramesWritten() * 4 < wanted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::string bytes = KyTest::ReadFileBytes(file_);
        std::vector<int16_t> out;
        for (size_t at = skip * 4; at + 1 < bytes.size() && out.size() < frames * 2; at += 2) {
            int16_t v;
            std::memcpy(&v, bytes.data() + at, 2);
            out.push_back(v);
        }
        return out;
    }

    KyTest::ScopedTempDir dir_;
    std::string file_;
    IDirectSound* ds_ = nullptr;
    std::vector<IDirectSoundBuffer*> buffers_;
};

TEST_F(AudioOutputTest, SamplesAreRoundedNotTruncated)
{
    // At -6 dB (gain 0.50119) the value 10000 becomes 5011.87: 5012.
    PlayConstant(10000, -600);
    const float gain = std::pow(10.0f, -600 / 2000.0f);
    const long expected = std::lrint(10000 / 32768.0f * gain * 32768.0f);
    ASSERT_EQ(expected, 5012);
    const std::vector<int16_t> out = Recorded(FramesWritten() + 4410, 4410);
    ASSERT_EQ(out.size(), 8820u);
    for (int16_t v : out) ASSERT_EQ(v, expected);
}

TEST_F(AudioOutputTest, LimiterHoldsALoudMixBelowFullScale)
{
    // Two buffers near full scale: the sum is 1.83 of full scale. A quiet
    // second one afterwards passes untouched once the limiter lets go.
    PlayConstant(30000, 0);
    PlayConstant(30000, 0);
    const std::vector<int16_t> loud = Recorded(FramesWritten() + 4410, 44100);
    ASSERT_EQ(loud.size(), 88200u);
    const int16_t peak = *std::max_element(loud.begin(), loud.end());
    EXPECT_LT(peak, 32767) << "no sample at full scale";
    EXPECT_GT(peak, 28000) << "the limit is just below full scale";
    for (auto* b : buffers_) b->Stop();
    PlayConstant(8000, 0);
    const std::vector<int16_t> quiet = Recorded(FramesWritten() + 44100, 4410);
    ASSERT_EQ(quiet.size(), 8820u);
    for (int16_t v : quiet) ASSERT_EQ(v, 8000) << "the limiter has let go";
}

}  // namespace
