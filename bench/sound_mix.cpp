// The audio mixer behind DirectSound: 32 playing 16-bit buffers at mixed
// rates, each with its own volume and pan, mixed for 10 s of 44.1 kHz
// stereo output on the virtual device and turned into the device's 16-bit
// samples, as the device callback does. The peer in the same run is
// SDL_mixer, the library a user of SDL would pick: the same 32 sounds loaded
// as WAV chunks into its 44.1 kHz 16-bit stereo mixer (which converts them to
// the device's rate and format as it loads them), played looping on 32
// channels with each channel's volume and panning set to the same gains, and
// its mixing called period by period on this thread. Its set-up checks that
// both mixes give the same signal. A third benchmark measures the time from
// Play to the first mixed period that holds the buffer, on SDL's audio device
// (the dummy driver when SDL_AUDIODRIVER=dummy). The share of one core is
// the time per iteration over the 10 s it mixes.
#include <SDL.h>
#include <SDL_mixer.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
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

// The layer's gain for a level in hundredths of a decibel.
float Gain(LONG level) { return level <= -10000 ? 0.0f : level >= 0 ? 1.0f : std::pow(10.0f, level / 2000.0f); }

// The 32 sources as DirectSound buffers playing on the virtual device.
class LayerMix {
public:
    LayerMix()
    {
        KyPlatform::AudioVirtualDeviceSet(true);
        CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound, reinterpret_cast<void**>(&ds_));
        ds_->Initialize(nullptr);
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
            ds_->CreateSoundBuffer(&d, &b, nullptr);
            void *p1, *p2;
            DWORD n1, n2;
            b->Lock(0, bytes, &p1, &n1, &p2, &n2, 0);
            std::memcpy(p1, s.samples.data(), n1);
            b->Unlock(p1, n1, p2, n2);
            b->SetVolume(s.volume);
            b->SetPan(s.pan);
            b->Play(0, 0, DSBPLAY_LOOPING);
            buffers_.push_back(b);
        }
    }
    ~LayerMix()
    {
        for (auto* b : buffers_) b->Release();
        ds_->Release();
        KyPlatform::AudioVirtualDeviceSet(false);
    }
    // One period into the device's 16-bit samples, as its callback makes them.
    void Period(int16_t* out)
    {
        KyPlatform::AudioVirtualAdvance(kPeriod, mixed_.data());
        for (size_t i = 0; i < mixed_.size(); ++i)
            out[i] = static_cast<int16_t>(std::clamp(mixed_[i] * 32768.0f, -32768.0f, 32767.0f));
    }

private:
    IDirectSound* ds_ = nullptr;
    std::vector<IDirectSoundBuffer*> buffers_;
    std::vector<float> mixed_ = std::vector<float>(static_cast<size_t>(kPeriod) * 2);
};

void BM_LayerMixer(benchmark::State& state)
{
    LayerMix mix;
    std::vector<int16_t> out(static_cast<size_t>(kPeriod) * 2);
    for (auto _ : state) {
        for (int done = 0; done < kDeviceRate * kSeconds; done += kPeriod) mix.Period(out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

// ---- SDL_mixer ---------------------------------------------------------------------------

// SDL_mixer mixes in the callback it hands SDL's audio device. To run that
// mixing on this thread, as the virtual device runs the layer's mixer, the
// benchmark keeps the callback when SDL_mixer opens its device: while a
// capture is asked for, this SDL_OpenAudioDevice stands in for SDL's and
// returns a device number SDL does not know (SDL's calls on it do nothing);
// every other call goes on to SDL's own.
struct CapturedDevice {
    bool wanted = false;
    SDL_AudioCallback callback = nullptr;
    void* userdata = nullptr;
};
CapturedDevice Captured;

}  // namespace

extern "C" SDL_AudioDeviceID SDL_OpenAudioDevice(const char* device, int iscapture, const SDL_AudioSpec* desired,
                                                 SDL_AudioSpec* obtained, int allowed_changes)
{
    if (Captured.wanted && !iscapture && desired) {
        Captured.callback = desired->callback;
        Captured.userdata = desired->userdata;
        if (obtained) {
            *obtained = *desired;
            obtained->silence = 0;
            obtained->size =
                static_cast<Uint32>(desired->samples) * desired->channels * (SDL_AUDIO_BITSIZE(desired->format) / 8);
        }
        return 0x7FFF0000u;
    }
    using Open = SDL_AudioDeviceID (*)(const char*, int, const SDL_AudioSpec*, SDL_AudioSpec*, int);
    static const auto sdl = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "SDL_OpenAudioDevice"));
    return sdl ? sdl(device, iscapture, desired, obtained, allowed_changes) : 0;
}

namespace {

// One source as the bytes of a WAV file.
std::string WavFile(const Source& s)
{
    const auto data = static_cast<uint32_t>(s.samples.size() * 2);
    std::string file(44 + data, '\0');
    auto put = [&](size_t at, uint32_t value, int width) {
        for (int i = 0; i < width; ++i) file[at + i] = static_cast<char>(value >> (8 * i));
    };
    file.replace(0, 4, "RIFF");
    put(4, 36 + data, 4);
    file.replace(8, 8, "WAVEfmt ");
    put(16, 16, 4);
    put(20, 1, 2);  // PCM
    put(22, static_cast<uint32_t>(s.channels), 2);
    put(24, static_cast<uint32_t>(s.rate), 4);
    put(28, static_cast<uint32_t>(s.rate * s.channels * 2), 4);
    put(32, static_cast<uint32_t>(s.channels * 2), 2);
    put(34, 16, 2);
    file.replace(36, 4, "data");
    put(40, data, 4);
    for (size_t i = 0; i < s.samples.size(); ++i) put(44 + 2 * i, static_cast<uint16_t>(s.samples[i]), 2);
    return file;
}

// SDL_mixer with the 32 sources playing, each on its own channel.
class SdlMixerMix {
public:
    SdlMixerMix()
    {
        // The audio subsystem only has to start: no device is opened. The
        // dummy driver keeps it from looking for a sound server.
        if (!SDL_WasInit(SDL_INIT_AUDIO)) {
            const char* driver = std::getenv("SDL_AUDIODRIVER");
            const std::optional<std::string> saved = driver ? std::optional<std::string>(driver) : std::nullopt;
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            startedAudio_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
            if (saved) setenv("SDL_AUDIODRIVER", saved->c_str(), 1);
            else unsetenv("SDL_AUDIODRIVER");
        }
        Captured = CapturedDevice{};
        Captured.wanted = true;
        opened_ = Mix_OpenAudio(kDeviceRate, AUDIO_S16SYS, 2, kPeriod) == 0;
        Captured.wanted = false;
        if (!opened_ || !Captured.callback) return;
        const std::vector<Source> sources = MakeSources();
        Mix_AllocateChannels(static_cast<int>(sources.size()));
        for (size_t i = 0; i < sources.size(); ++i) {
            const Source& s = sources[i];
            const std::string wav = WavFile(s);
            Mix_Chunk* chunk = Mix_LoadWAV_RW(SDL_RWFromConstMem(wav.data(), static_cast<int>(wav.size())), 1);
            if (!chunk) return;
            chunks_.push_back(chunk);
            const int channel = static_cast<int>(i);
            Mix_Volume(channel, static_cast<int>(std::lround(MIX_MAX_VOLUME * Gain(s.volume))));
            const float left = s.pan > 0 ? Gain(-s.pan) : 1.0f, right = s.pan < 0 ? Gain(s.pan) : 1.0f;
            Mix_SetPanning(channel, static_cast<Uint8>(std::lround(255 * left)),
                           static_cast<Uint8>(std::lround(255 * right)));
            if (Mix_PlayChannel(channel, chunk, -1) != channel) return;
        }
        ready_ = Mix_Playing(-1) == static_cast<int>(sources.size());
    }
    ~SdlMixerMix()
    {
        if (opened_) {
            Mix_HaltChannel(-1);
            for (Mix_Chunk* chunk : chunks_) Mix_FreeChunk(chunk);
            Mix_CloseAudio();
        }
        if (startedAudio_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    bool Ready() const { return ready_; }
    void Period(int16_t* out)
    {
        Captured.callback(Captured.userdata, reinterpret_cast<Uint8*>(out),
                          kPeriod * 2 * static_cast<int>(sizeof *out));
    }

private:
    bool startedAudio_ = false;
    bool opened_ = false;
    bool ready_ = false;
    std::vector<Mix_Chunk*> chunks_;
};

// Whether the two mixes of the first second give the same signal: a
// correlation near 1 and about the same level on each side. The two resample
// differently and round their gains differently, so the samples are not
// identical: SDL_mixer converts with SDL's windowed-sinc resampler as it
// loads, while the layer interpolates linearly as it mixes, which softens the
// higher tones of the 8 kHz and 11 kHz sources by a few per cent.
bool SameSignal(LayerMix& layer, SdlMixerMix& peer)
{
    constexpr int kPeriods = kDeviceRate / kPeriod;
    std::vector<int16_t> a(static_cast<size_t>(kPeriods) * kPeriod * 2), b(a.size());
    for (int p = 0; p < kPeriods; ++p) {
        layer.Period(&a[static_cast<size_t>(p) * kPeriod * 2]);
        peer.Period(&b[static_cast<size_t>(p) * kPeriod * 2]);
    }
    for (size_t side = 0; side < 2; ++side) {
        double aa = 0, bb = 0, ab = 0;
        for (size_t i = side; i < a.size(); i += 2) {
            const double x = a[i], y = b[i];
            aa += x * x;
            bb += y * y;
            ab += x * y;
        }
        if (aa == 0 || bb == 0 || std::abs(std::sqrt(bb / aa) - 1) > 0.08 || ab / std::sqrt(aa * bb) < 0.99)
            return false;
    }
    return true;
}

void BM_SdlMixer(benchmark::State& state)
{
    {
        LayerMix layer;
        SdlMixerMix peer;
        if (!peer.Ready()) {
            state.SkipWithError("SDL_mixer does not start");
            return;
        }
        if (!SameSignal(layer, peer)) {
            state.SkipWithError("SDL_mixer's mix is not the layer's");
            return;
        }
    }
    SdlMixerMix peer;
    std::vector<int16_t> out(static_cast<size_t>(kPeriod) * 2);
    for (auto _ : state) {
        for (int done = 0; done < kDeviceRate * kSeconds; done += kPeriod) peer.Period(out.data());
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
BENCHMARK(BM_SdlMixer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
