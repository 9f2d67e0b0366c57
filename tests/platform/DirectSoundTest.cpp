// DirectSound over the layer's mixer, on the virtual device: cursors,
// looping, locks, volume, pan and frequency measured on the mixed output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "win/dsound.h"
#include "win/kyaudio.h"

namespace {

// Each test gets a DirectSound object on the virtual device, so mixing happens only when a test
// calls Advance. Buffers made through Make are tracked and released in TearDown.
class DirectSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The virtual device is switched on before the DirectSound object is created. It is
        // switched off again only after every object is released in TearDown.
        KyPlatform::AudioVirtualDeviceSet(true);
        ASSERT_EQ(
            CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound, reinterpret_cast<void**>(&ds_)),
            S_OK);
        ASSERT_EQ(ds_->Initialize(nullptr), DS_OK);
    }
    void TearDown() override
    {
        // Buffers are released before the DirectSound object that made them; after both, the check
        // below expects no device left open.
        for (auto* b : buffers_) b->Release();
        ds_->Release();
        EXPECT_EQ(KyPlatform::AudioDeviceOpenQuery(), 0);
        KyPlatform::AudioVirtualDeviceSet(false);
    }

    // Builds a PCM format from the three numbers: for 2 channels of 16 bits at 44100, nBlockAlign
    // is 2 * 16 / 8 = 4 and nAvgBytesPerSec is 4 * 44100 = 176400. The buffer asks for volume and
    // pan control, and a failed creation returns null without being tracked.
    IDirectSoundBuffer* Make(DWORD bytes, int channels, int bits, int rate)
    {
        WAVEFORMATEX f{WAVE_FORMAT_PCM,
                       static_cast<WORD>(channels),
                       static_cast<DWORD>(rate),
                       0,
                       static_cast<WORD>(channels * bits / 8),
                       static_cast<WORD>(bits),
                       0};
        f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
        DSBUFFERDESC d{sizeof(DSBUFFERDESC), DSBCAPS_STATIC | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN, bytes, 0, &f, {}};
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
        if (b) buffers_.push_back(b);
        return b;
    }

    // Fills a 16-bit buffer with one constant value on every sample.
    static void Fill16(IDirectSoundBuffer* b, DWORD bytes, int16_t value)
    {
        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        // Locking from 0 for no more than the buffer's size does not wrap, so the whole range
        // comes back in the first region. The loop writes only there, one whole sample per two
        // bytes.
        ASSERT_EQ(b->Lock(0, bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
        for (DWORD i = 0; i + 1 < n1; i += 2) std::memcpy(static_cast<char*>(p1) + i, &value, 2);
        b->Unlock(p1, n1, p2, n2);
    }

    // Mixes the given number of frames on the virtual device and returns two floats per frame,
    // left at even indexes and right at odd ones.
    static std::vector<float> Advance(int frames)
    {
        std::vector<float> out(static_cast<size_t>(frames) * 2);
        EXPECT_EQ(KyPlatform::AudioVirtualAdvance(frames, out.data()), frames);
        return out;
    }

    IDirectSound* ds_ = nullptr;
    std::vector<IDirectSoundBuffer*> buffers_;
};

TEST_F(DirectSoundTest, PlayCursorAdvancesAtFrequencyTimesBlockAlign)
{
    struct Case {
        int channels, bits, rate;
        DWORD frequency;
    } cases[] = {{2, 16, 44100, 0}, {1, 16, 22050, 0}, {1, 8, 11025, 0}, {2, 16, 44100, 22050}};
    for (const Case& c : cases) {
        const int block = c.channels * c.bits / 8;
        // Four seconds of buffer, so the cursor has not wrapped after the one second mixed below.
        IDirectSoundBuffer* b = Make(static_cast<DWORD>(c.rate * block * 4), c.channels, c.bits, c.rate);
        ASSERT_NE(b, nullptr);
        // A frequency of 0 keeps the format's own rate, which the expected rate below mirrors. In
        // the last case the 44100 buffer plays at 22050, so the cursor reaches 22050 * 4 = 88200
        // bytes instead of 176400.
        b->SetFrequency(c.frequency);
        ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        Advance(44100);  // one second
        DWORD play = 0, write = 0;
        ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
        const DWORD rate = c.frequency ? c.frequency : static_cast<DWORD>(c.rate);
        // The cursor may be one block off the exact product, but it must land on a block boundary.
        EXPECT_NEAR(static_cast<double>(play), rate * block, block) << c.rate << " " << c.frequency;
        EXPECT_EQ(play % block, 0u);
        EXPECT_GT(write, play);
        b->Stop();
    }
}

TEST_F(DirectSoundTest, LoopWrapsAndOneShotStopsAtZero)
{
    // 44100 * 4 / 10 = 17640 bytes, a tenth of a second of 16-bit stereo.
    IDirectSoundBuffer* loop = Make(44100 * 4 / 10, 2, 16, 44100);  // 0.1 s
    IDirectSoundBuffer* once = Make(44100 * 4 / 10, 2, 16, 44100);
    loop->Play(0, 0, DSBPLAY_LOOPING);
    once->Play(0, 0, 0);
    Advance(44100 * 15 / 100);  // 0.15 s
    DWORD play = 0, status = 0;
    loop->GetCurrentPosition(&play, nullptr);
    // 0.15 s is 6615 frames, or 26460 bytes. The looping buffer wrapped once at 17640, leaving
    // 26460 - 17640 = 8820 bytes, with one frame of slack.
    EXPECT_NEAR(static_cast<double>(play), 44100 * 4 * 5 / 100, 4);
    loop->GetStatus(&status);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    once->GetStatus(&status);
    // The one-shot buffer ended after 0.1 s, so it reports no status bits and its cursor is back
    // at 0.
    EXPECT_EQ(status, 0u);
    once->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, 0u);

    // Stop keeps the cursor; Play resumes from it.
    loop->Stop();
    DWORD kept = 0;
    loop->GetCurrentPosition(&kept, nullptr);
    Advance(1000);
    loop->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, kept);
    // Setting the cursor works on a stopped buffer and reads back exactly.
    ASSERT_EQ(loop->SetCurrentPosition(400), DS_OK);
    loop->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, 400u);
}

TEST_F(DirectSoundTest, LockWrapsIntoTwoRegionsAndRefusesBadRequests)
{
    IDirectSoundBuffer* b = Make(1000, 2, 16, 44100);
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    // Asking for 400 bytes from 800 in a 1000-byte buffer gives 200 bytes up to the end, then the
    // other 200 from the start. The second region therefore begins at the buffer's start, and the
    // first lies 800 bytes after it.
    ASSERT_EQ(b->Lock(800, 400, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, 200u);
    EXPECT_EQ(n2, 200u);
    EXPECT_EQ(static_cast<char*>(p2) + 800, static_cast<char*>(p1));
    b->Unlock(p1, n1, p2, n2);
    ASSERT_EQ(b->Lock(0, 1000, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, 1000u);
    EXPECT_EQ(p2, nullptr);
    EXPECT_EQ(n2, 0u);
    // An offset equal to the size, or a length past the size, is refused rather than wrapped.
    EXPECT_EQ(b->Lock(1000, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Lock(0, 1004, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);

    // A buffer of no size and no format (what a duplicate asks for) is refused.
    DSBUFFERDESC d{sizeof(DSBUFFERDESC), DSBCAPS_STATIC, 0, 0, nullptr, {}};
    IDirectSoundBuffer* none = nullptr;
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &none, nullptr), DSERR_INVALIDPARAM);
    EXPECT_EQ(none, nullptr);
    // Volume above 0, pan beyond 10000 and a frequency of 50, below the lowest DirectSound
    // accepts, are each refused.
    EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetPan(10001), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetFrequency(50), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundTest, VolumeAndPanOnTheMixedOutput)
{
    const DWORD bytes = 44100 * 4;
    IDirectSoundBuffer* b = Make(bytes, 2, 16, 44100);
    // 16384 / 32768 is 0.5 of full scale on both channels.
    Fill16(b, bytes, 16384);  // 0.5 full scale
    b->Play(0, 0, DSBPLAY_LOOPING);
    std::vector<float> out = Advance(256);
    // Indexes 100 and 101 are the left and right of frame 50.
    EXPECT_NEAR(out[100], 0.5f, 1e-5);
    EXPECT_NEAR(out[101], 0.5f, 1e-5);

    // -10000 hundredths of a decibel is DirectSound's silence, and every mixed sample comes out
    // exactly 0.
    b->SetVolume(-10000);
    out = Advance(256);
    for (float v : out) EXPECT_EQ(v, 0.0f);

    b->SetVolume(0);
    b->SetPan(2000);  // left lowered by 20 dB
    out = Advance(256);
    // -20 dB is a factor of 10^(-20/20) = 0.1, so 0.5 becomes 0.05 on the left while the right
    // stays at 0.5.
    EXPECT_NEAR(out[100], 0.05f, 1e-5);
    EXPECT_NEAR(out[101], 0.5f, 1e-5);
    b->SetPan(-600);  // right lowered by 6 dB
    out = Advance(256);
    EXPECT_NEAR(out[100], 0.5f, 1e-5);
    // -6 dB is a factor of 10^(-0.3), about 0.501, so the right channel reads about 0.2506.
    EXPECT_NEAR(out[101], 0.5f * std::pow(10.0f, -0.3f), 1e-5);
    b->SetPan(0);
    b->SetVolume(-600);
    out = Advance(256);
    // With pan back at 0, volume lowers both channels by the same 6 dB.
    EXPECT_NEAR(out[100], 0.5f * std::pow(10.0f, -0.3f), 1e-5);
}

TEST_F(DirectSoundTest, MonoFeedsBothChannelsAndCapsReportAllFormats)
{
    IDirectSoundBuffer* b = Make(2000, 1, 8, 44100);
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    b->Lock(0, 2000, &p1, &n1, &p2, &n2, 0);
    // 8-bit PCM is unsigned around 128, so 192 gives (192 - 128) / 128 = 0.5.
    std::memset(p1, 192, n1);  // +0.5
    b->Unlock(p1, n1, p2, n2);
    b->Play(0, 0, 0);
    std::vector<float> out = Advance(64);
    // The single mono channel reaches both output channels at full level.
    EXPECT_NEAR(out[20], 0.5f, 1e-6);
    EXPECT_NEAR(out[21], 0.5f, 1e-6);

    DSCAPS caps{};
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(ds_->GetCaps(&caps), DS_OK);
    // 0xF0F covers the mono, stereo, 8-bit and 16-bit flags of both the primary and the secondary
    // buffers.
    EXPECT_EQ(caps.dwFlags & 0xF0Fu, 0xF0Fu);
    EXPECT_GE(caps.dwMaxSecondarySampleRate, 44100u);
    // A second Initialize on the same object is refused.
    EXPECT_EQ(ds_->Initialize(nullptr), DSERR_ALREADYINITIALIZED);
}

}  // namespace

namespace {

// On SDL's audio device (the dummy driver under the tests), in real time.
// Every check holds however late this thread or the device's thread runs on
// a loaded machine: the play cursor only moves forward and never ahead of the
// time since Play, and the buffer stops at its end, no sooner than its length
// in time, with every frame of it mixed.
TEST(DirectSoundDeviceTest, BufferPlaysToItsEndInRealTime)
{
    // The last argument 0 keeps a driver already chosen in the environment.
    setenv("SDL_AUDIODRIVER", "dummy", 0);  // never a sound card in the tests
    // With the virtual device off, Initialize opens the real device, as the count of open devices
    // below confirms.
    KyPlatform::AudioVirtualDeviceSet(false);
    IDirectSound* ds = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound, reinterpret_cast<void**>(&ds)),
              S_OK);
    ASSERT_EQ(ds->Initialize(nullptr), DS_OK);
    EXPECT_EQ(KyPlatform::AudioDeviceOpenQuery(), 1);
    // 44100 / 5 = 8820 frames, which is 35280 bytes or 0.2 s.
    constexpr DWORD kRate = 44100, kBlock = 4, kFrames = kRate / 5;  // 0.2 s
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, kRate, kRate * kBlock, kBlock, 16, 0};
    DSBUFFERDESC d{sizeof(DSBUFFERDESC), DSBCAPS_STATIC, kFrames * kBlock, 0, &f, {}};
    IDirectSoundBuffer* b = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
    const uint64_t mixedBefore = KyPlatform::AudioDeviceFramesMixed();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    DWORD status = DSBSTATUS_PLAYING;
    DWORD previous = 0;
    // Polls every 2 ms until the buffer reports that it has stopped.
    while (status & DSBSTATUS_PLAYING) {
        DWORD play = 0;
        ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
        // The status is read after the cursor, so a cursor taken while the status still says
        // playing was read before the end. After the end the cursor reads 0, which would fail the
        // forward-only check.
        b->GetStatus(&status);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (status & DSBSTATUS_PLAYING) {  // read while it played
            EXPECT_GE(play, previous) << "the cursor moves forward only";
            EXPECT_LT(play, kFrames * kBlock);
            // The device mixes a period of 512 frames ahead at most, and the
            // dummy driver's periods may run a few per cent short.
            EXPECT_LE(play / kBlock, seconds * kRate * 1.1 + 2048) << "not ahead of the time since Play";
            previous = play;
        }
        // Sixty seconds bounds the wait if the buffer never stops.
        ASSERT_LT(seconds, 60.0) << "the buffer never stopped";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(status, 0u);
    // Starting from 1 makes a call that writes nothing fail the check.
    DWORD play = 1;
    b->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, 0u) << "a buffer that ended is back at its start";
    // A 0.2 s buffer cannot end sooner in real time; the 0.15 limit leaves room for periods that
    // run short.
    EXPECT_GT(seconds, 0.15);
    // The device's count of mixed frames must grow by at least the buffer's 8820 frames.
    EXPECT_GE(KyPlatform::AudioDeviceFramesMixed() - mixedBefore, kFrames) << "every frame of it was mixed";
    b->Release();
    ds->Release();
    // Releasing the last objects closes the device.
    EXPECT_EQ(KyPlatform::AudioDeviceOpenQuery(), 0);
}

}  // namespace
