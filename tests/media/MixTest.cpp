// The game's sound as it is mixed: the effects carry no offset, sit within a
// few decibels of the music's loudness, and four of them at once over the
// music stay below full scale as the device plays them. The music plays through the MCI sequencer
// and the effects through DirectSound, on the layer's virtual device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MediaReaders.h"
#include "SoundBufferSupport.h"
#include "win/dsound.h"
#include "win/kyaudio.h"
#include "win/kymidi.h"
#include "win/winmm.h"

namespace KyMediaTest {
namespace {

const char* const kEffects[] = {"enter.wav", "corsor.wav",  "cancel.wav", "shot.wav",    "out.wav",  "coin.wav",
                                "hole.wav",  "goal.wav",    "BANANA.wav", "attack.wav",  "dash.wav", "start.wav",
                                "jump.wav",  "torisan.wav", "bomb.wav",   "metalhit.wav"};

double Db(double power) { return 10 * std::log10(power + 1e-30); }

double Power(const std::vector<float>& s, size_t from = 0)
{
    double sum = 0;
    for (size_t i = from; i < s.size(); ++i) sum += static_cast<double>(s[i]) * s[i];
    return sum / static_cast<double>(s.size() - from);
}

class MixTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KyPlatform::AudioVirtualDeviceSet(true);
        ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound,
                                   reinterpret_cast<void**>(&sound_)),
                  S_OK);
        ASSERT_EQ(sound_->Initialize(nullptr), DS_OK);
    }
    void TearDown() override
    {
        for (IDirectSoundBuffer* b : buffers_) b->Release();
        if (device_) mciSendCommandW(device_, MCI_CLOSE, 0, 0);
        if (sound_) sound_->Release();
        KyPlatform::AudioVirtualDeviceSet(false);
    }

    // Starts a song of the game; false without a sound font to hear it by.
    bool PlaySong(const char* name)
    {
        const std::string path = (MediaDir() / "music" / name).string();
        const std::u16string wide(path.begin(), path.end());
        MCI_OPEN_PARMSW open{};
        open.lpstrDeviceType = u"sequencer";
        open.lpstrElementName = wide.c_str();
        EXPECT_EQ(mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)),
                  0u);
        device_ = open.wDeviceID;
        MCI_PLAY_PARMS play{};
        EXPECT_EQ(mciSendCommandW(device_, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)), 0u);
        return KyPlatform::MidiSoundFontLoaded() == 1;
    }

    void StopSong()
    {
        mciSendCommandW(device_, MCI_CLOSE, 0, 0);
        device_ = 0;
    }

    // Starts an effect file at full volume, as the game plays them.
    void PlayEffect(const char* name)
    {
        const Wav w = ReadWav(MediaDir() / "sound" / name);
        IDirectSoundBuffer* b = KyTest::SoundBufferOf(sound_, w.channels, w.rate, w.samples.data(), w.samples.size());
        ASSERT_NE(b, nullptr);
        buffers_.push_back(b);
        ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    }

    static std::vector<float> Mix(double seconds)
    {
        std::vector<float> out(static_cast<size_t>(seconds * KyPlatform::kAudioDeviceRate) * 2);
        KyPlatform::AudioVirtualAdvance(static_cast<int>(out.size() / 2), out.data());
        return out;
    }

    IDirectSound* sound_ = nullptr;
    std::vector<IDirectSoundBuffer*> buffers_;
    MCIDEVICEID device_ = 0;
};

TEST_F(MixTest, EffectsHaveNoOffsetAndSitNearTheMusic)
{
    // The music's loudness: the first 20 seconds of four songs, one power.
    double music = 0;
    const char* const songs[] = {"title.mid", "music01.mid", "music05.mid", "music10.mid"};
    for (const char* song : songs) {
        if (!PlaySong(song)) GTEST_SKIP() << "no General MIDI sound font installed";
        music += Power(Mix(20.0)) / std::size(songs);
        StopSong();
    }
    const double musicDb = Db(music);
    EXPECT_GT(musicDb, -26.0) << "the music is not buried";
    for (const char* name : kEffects) {
        SCOPED_TRACE(name);
        const Wav w = ReadWav(MediaDir() / "sound" / name);
        double sum = 0, power = 0;
        for (int16_t s : w.samples) {
            sum += s / 32768.0;
            power += (s / 32768.0) * (s / 32768.0);
        }
        const double n = static_cast<double>(w.samples.size());
        EXPECT_LT(std::fabs(sum / n), 0.005) << "no offset";
        EXPECT_NEAR(Db(power / n), musicDb, 6.0) << "as loud as the music, within 6 dB";
    }
}

TEST_F(MixTest, FourEffectsAtOnceOverTheMusicStayBelowFullScale)
{
    if (!PlaySong("title.mid")) GTEST_SKIP() << "no General MIDI sound font installed";
    Mix(3.0);
    // The four with the highest peaks, started together.
    for (const char* name : {"bomb.wav", "attack.wav", "metalhit.wav", "dash.wav"}) PlayEffect(name);
    // What the device plays of it: its output stage holds the peaks.
    std::vector<int16_t> out(static_cast<size_t>(1.5 * KyPlatform::kAudioDeviceRate) * 2);
    ASSERT_EQ(KyPlatform::AudioVirtualAdvanceOutput(static_cast<int>(out.size() / 2), out.data()),
              static_cast<int>(out.size() / 2));
    int peak = 0;
    for (int16_t v : out) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_LT(peak, 32767) << "no sample at full scale";
    EXPECT_GT(peak, 0.3 * 32768) << "they are heard";
}

}  // namespace
}  // namespace KyMediaTest
