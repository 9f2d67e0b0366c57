// The audio mixer behind DirectSound: 32 playing 16-bit buffers at mixed
// rates, each with its own volume and pan, mixed for 10 s of 44.1 kHz
// stereo output on the virtual device. The peer in the same run does the
// same work with SDL's own mixer: each buffer resampled (linear, as the
// layer's mixer does) into a 16-bit stereo block at the device rate, then
// added with SDL_MixAudioFormat at its volume. A third benchmark measures
// the time from Play to the first mixed period that holds the buffer, on
// SDL's audio device (the dummy driver when SDL_AUDIODRIVER=dummy). The
// share of one core is the time per iteration over the 10 s it mixes.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "win/dsound.h"
#include "win/kyaudio.h"

namespace {

constexpr int kVoices = 32;
constexpr int kSeconds = 10;
constexpr int kDeviceRate = 44100;
constexpr int kPeriod = 512;
const int kRates[] = {44100, 22050, 32000, 48000, 11025, 16000, 24000, 8000};

struct Source {
    int rate;
    int channels;
    std::vector<int16_t> samples;  // one second, interleaved
    LONG volume;
    LONG pan;
};

std::vector<Source> MakeSources()
{
    std::vector<Source> sources;
    for (int i = 0; i < kVoices; ++i) {
        Source s;
        s.rate = kRates[i % 8];
        s.channels = 1 + i % 2;
        s.samples.resize(static_cast<size_t>(s.rate) * s.channels);
        for (int f = 0; f < s.rate; ++f)
            for (int c = 0; c < s.channels; ++c)
                s.samples[static_cast<size_t>(f) * s.channels + c] =
                    static_cast<int16_t>(3000 * std::sin(2 * M_PI * (110 + 37 * i) * f / s.rate));
        s.volume = -(i * 97 % 3000);
        s.pan = (i * 1231 % 20001) - 10000;
        sources.push_back(std::move(s));
    }
    return sources;
}

void BM_LayerMixer(benchmark::State& state)
{
    KyPlatform::AudioVirtualDeviceSet(true);
    IDirectSound* ds = nullptr;
    CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound, reinterpret_cast<void**>(&ds));
    ds->Initialize(nullptr);
    std::vector<IDirectSoundBuffer*> buffers;
    for (const Source& s : MakeSources()) {
        WAVEFORMATEX f{WAVE_FORMAT_PCM,
                       static_cast<WORD>(s.channels),
                       static_cast<DWORD>(s.rate),
                       0,
                       static_cast<WORD>(2 * s.channels),
                       16,
                       0};
        f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
        const DWORD bytes = static_cast<DWORD>(s.samples.size() * 2);
        DSBUFFERDESC d{sizeof(DSBUFFERDESC), DSBCAPS_STATIC, bytes, 0, &f, {}};
        IDirectSoundBuffer* b = nullptr;
        ds->CreateSoundBuffer(&d, &b, nullptr);
        void *p1, *p2;
        DWORD n1, n2;
        b->Lock(0, bytes, &p1, &n1, &p2, &n2, 0);
        std::memcpy(p1, s.samples.data(), n1);
        b->Unlock(p1, n1, p2, n2);
        b->SetVolume(s.volume);
        b->SetPan(s.pan);
        b->Play(0, 0, DSBPLAY_LOOPING);
        buffers.push_back(b);
    }
    std::vector<float> out(static_cast<size_t>(kPeriod) * 2);
    for (auto _ : state) {
        for (int done = 0; done < kDeviceRate * kSeconds; done += kPeriod)
            KyPlatform::AudioVirtualAdvance(kPeriod, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    for (auto* b : buffers) b->Release();
    ds->Release();
    KyPlatform::AudioVirtualDeviceSet(false);
}

void BM_SdlMixAudioFormat(benchmark::State& state)
{
    std::vector<Source> sources = MakeSources();
    std::vector<uint64_t> positions(sources.size(), 0);
    std::vector<int16_t> resampled(static_cast<size_t>(kPeriod) * 2);
    std::vector<int16_t> out(static_cast<size_t>(kPeriod) * 2);
    for (auto _ : state) {
        for (int done = 0; done < kDeviceRate * kSeconds; done += kPeriod) {
            std::memset(out.data(), 0, out.size() * 2);
            for (size_t v = 0; v < sources.size(); ++v) {
                const Source& s = sources[v];
                const uint64_t step = (static_cast<uint64_t>(s.rate) << 32) / kDeviceRate;
                const uint64_t end = static_cast<uint64_t>(s.rate) << 32;
                const float left = s.pan > 0 ? std::pow(10.0f, -s.pan / 2000.0f) : 1.0f;
                const float right = s.pan < 0 ? std::pow(10.0f, s.pan / 2000.0f) : 1.0f;
                uint64_t pos = positions[v];
                for (int i = 0; i < kPeriod; ++i) {
                    const uint32_t index = static_cast<uint32_t>(pos >> 32);
                    const uint32_t next = index + 1 < static_cast<uint32_t>(s.rate) ? index + 1 : 0;
                    const float t = static_cast<float>(static_cast<uint32_t>(pos)) * (1.0f / 4294967296.0f);
                    const int16_t* a = &s.samples[static_cast<size_t>(index) * s.channels];
                    const int16_t* b = &s.samples[static_cast<size_t>(next) * s.channels];
                    const float l = a[0] + (b[0] - a[0]) * t;
                    const float r = s.channels == 2 ? a[1] + (b[1] - a[1]) * t : l;
                    resampled[2 * i] = static_cast<int16_t>(l * left);
                    resampled[2 * i + 1] = static_cast<int16_t>(r * right);
                    pos += step;
                    if (pos >= end) pos -= end;
                }
                positions[v] = pos;
                const int volume = static_cast<int>(SDL_MIX_MAXVOLUME * std::pow(10.0f, s.volume / 2000.0f));
                SDL_MixAudioFormat(reinterpret_cast<Uint8*>(out.data()),
                                   reinterpret_cast<const Uint8*>(resampled.data()), AUDIO_S16SYS,
                                   static_cast<Uint32>(out.size() * 2), volume);
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// Play to the first mixed period that holds the buffer, on the real device.
void BM_PlayLatency(benchmark::State& state)
{
    KyPlatform::AudioVirtualDeviceSet(false);
    IDirectSound* ds = nullptr;
    CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound, reinterpret_cast<void**>(&ds));
    if (ds->Initialize(nullptr) != DS_OK) {
        state.SkipWithError("no audio device");
        ds->Release();
        return;
    }
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    DSBUFFERDESC d{sizeof(DSBUFFERDESC), DSBCAPS_STATIC, 176400, 0, &f, {}};
    IDirectSoundBuffer* b = nullptr;
    ds->CreateSoundBuffer(&d, &b, nullptr);
    for (auto _ : state) {
        b->SetCurrentPosition(0);
        const auto start = std::chrono::steady_clock::now();
        b->Play(0, 0, DSBPLAY_LOOPING);
        DWORD play = 0;
        while (play == 0) b->GetCurrentPosition(&play, nullptr);
        const auto mixed = std::chrono::steady_clock::now();
        // The period then waits in the device's buffer for one more period.
        state.SetIterationTime(std::chrono::duration<double>(mixed - start).count() +
                               static_cast<double>(kPeriod) / kDeviceRate);
        b->Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    b->Release();
    ds->Release();
}

}  // namespace

BENCHMARK(BM_LayerMixer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SdlMixAudioFormat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
