// The one output device and the mixer behind the DirectSound and XAudio2
// stand-ins: SDL at 44100 Hz stereo, or a virtual device that tests advance.
#include "AudioMixer.h"

#include <SDL.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "MidiSynth.h"
#include "win/kyaudio.h"

namespace KyPlatform {
namespace {

// Shared state of the mixer. The mutex guards sources, users, the virtual flags, device and
// sdlAudioStarted. The atomics are read without the lock by the device thread and by the query
// functions.
struct MixerState {
    std::recursive_mutex mutex;
    std::vector<MixSource*> sources;
    // Count of AudioDeviceAcquire calls not yet released. The device opens when this goes from 0
    // to 1 and closes when it goes from 1 to 0.
    int users = 0;
    // Read only when the first user opens, so changing it does not switch a device that is already
    // open.
    bool virtualRequested = false;
    bool virtualOpen = false;
    SDL_AudioDeviceID device = 0;
    bool sdlAudioStarted = false;
    // Frames rendered since the last open from zero users, from either device. DirectMusic's
    // GetTime reads it as its clock.
    std::atomic<uint64_t> framesMixed{0};
    std::atomic<MixSource*> selfGuarded{nullptr};
    std::atomic<bool> virtualNow{false};
    // The device thread's own.
    std::vector<float> deviceScratch;
    OutputLimiter limiter;
    // Kept apart from the SDL limiter and reset at each virtual open, so a test's output never
    // carries gain reduction over from an earlier run.
    OutputLimiter virtualLimiter;
    // The device's periods.
    std::atomic<int64_t> longestWallUs{0};
    std::atomic<int64_t> longestCpuUs{0};
    std::atomic<uint64_t> periods{0};
};

MixerState& State()
{
    // Allocated once and never deleted, so it stays usable while static objects are destroyed at
    // exit.
    static auto* state = new MixerState();
    return *state;
}

int64_t ClockUs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    // Microseconds from a timespec, for example 2 s and 500000 ns give 2000500.
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void RaiseTo(std::atomic<int64_t>& longest, int64_t value)
{
    int64_t seen = longest.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads seen. The loop ends once the store succeeds or
    // another thread has already stored a value at least as large.
    while (value > seen && !longest.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {}
}

void DeviceCallback(void*, Uint8* stream, int bytes)
{
    MixerState& s = State();
    const int64_t wall = ClockUs(CLOCK_MONOTONIC);
    const int64_t cpu = ClockUs(CLOCK_THREAD_CPUTIME_ID);
    // With two 16-bit channels, 2048 bytes give 512 frames.
    const int frames = bytes / static_cast<int>(sizeof(int16_t) * kAudioDeviceChannels);
    // The scratch buffer only allocates when a period is larger than before. Periods of equal size
    // reuse it.
    s.deviceScratch.resize(static_cast<size_t>(frames) * kAudioDeviceChannels);
    // MixerRender takes the mixer lock, so this thread blocks while any game call holds it.
    MixerRender(s.deviceScratch.data(), frames);
    s.limiter.Process(s.deviceScratch.data(), reinterpret_cast<int16_t*>(stream), frames);
    // Wall time includes waiting for the lock and CPU time does not, so the two together show
    // whether a slow period waited or computed.
    RaiseTo(s.longestWallUs, ClockUs(CLOCK_MONOTONIC) - wall);
    RaiseTo(s.longestCpuUs, ClockUs(CLOCK_THREAD_CPUTIME_ID) - cpu);
    s.periods.fetch_add(1, std::memory_order_relaxed);
}

bool OpenSdlDevice(MixerState& s)
{
    // sdlAudioStarted records that this code started the subsystem, so release and failure quit
    // only what was started here.
    if (!SDL_WasInit(SDL_INIT_AUDIO)) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        s.sdlAudioStarted = true;
    }
    SDL_AudioSpec want{};
    want.freq = kAudioDeviceRate;
    want.format = AUDIO_S16SYS;
    want.channels = kAudioDeviceChannels;
    want.samples = 512;  // about 11.6 ms per period
    want.callback = DeviceCallback;
    SDL_AudioSpec have{};
    // A null name opens the default device. With no allowed changes, SDL converts to the wanted
    // format, so the callback can rely on 16-bit stereo.
    s.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (s.device == 0) {
        if (s.sdlAudioStarted) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        s.sdlAudioStarted = false;
        return false;
    }
    // Unpausing starts the callbacks.
    SDL_PauseAudioDevice(s.device, 0);
    return true;
}

}  // namespace

std::recursive_mutex& MixerMutex() { return State().mutex; }

void MixerSelfGuardedSourceSet(MixSource* source) { State().selfGuarded = source; }

bool AudioDeviceIsVirtual() { return State().virtualNow.load(std::memory_order_acquire); }

void OutputLimiter::Process(const float* in, int16_t* out, int frames)
{
    // The gain falls at once to what keeps a peak at the threshold and comes
    // back with a time constant of 0.1 s; the reduction is kept (rather than
    // the gain) so that it does reach zero, and quiet sound passes exactly.
    constexpr float kKeep = 1.0f - 1.0f / (0.1f * kAudioDeviceRate);
    for (int i = 0; i < frames; ++i) {
        const float left = in[2 * i], right = in[2 * i + 1];
        const float peak = std::max(std::fabs(left), std::fabs(right));
        reduction_ *= kKeep;
        // Snaps to zero so the gain becomes exactly 1 instead of approaching it forever.
        if (reduction_ < 1e-6f) reduction_ = 0.0f;
        float gain = 1.0f - reduction_;
        // Example: with no reduction, peak 1.2 gives gain 0.7425 and reduction 0.2575. A following
        // peak of 0.5 then passes at about 0.7426 gain.
        if (peak * gain > kThreshold) {
            gain = kThreshold / peak;
            reduction_ = 1.0f - gain;
        }
        // Full scale 1.0 would round to 32768, which the clamp holds at 32767.
        out[2 * i] = static_cast<int16_t>(std::clamp(std::lrint(left * gain * 32768.0f), -32768L, 32767L));
        out[2 * i + 1] = static_cast<int16_t>(std::clamp(std::lrint(right * gain * 32768.0f), -32768L, 32767L));
    }
}

float MillibelGain(int32_t level)
{
    if (level <= -10000) return 0.0f;
    if (level >= 0) return 1.0f;
    // Example: -2000 is -20 dB and gives 0.1. -600 gives about 0.5.
    return std::pow(10.0f, static_cast<float>(level) / 2000.0f);
}

bool AudioDeviceAcquire()
{
    MixerState& s = State();
    std::unique_lock<std::recursive_mutex> lock(s.mutex);
    // Later users only add to the count. The device stays as it was opened.
    if (s.users > 0) {
        ++s.users;
        return true;
    }
    // The frame clock restarts at each open from zero users.
    s.framesMixed = 0;
    if (s.virtualRequested) {
        s.virtualLimiter = OutputLimiter();
        s.virtualOpen = true;
        s.virtualNow = true;
    } else {
        lock.unlock();  // SDL starts its thread, which takes the mixer lock
        const bool opened = OpenSdlDevice(s);
        lock.lock();
        if (!opened) return false;
        // A device that plays nowhere (tests) loads the MIDI synthesizer's
        // font at the first song; one that is heard begins at once.
        const char* driver = SDL_GetCurrentAudioDriver();
        // A null driver name counts as a device that is heard.
        if (!driver || (std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "disk") != 0)) MidiSynthStart();
    }
    // users is set only after a successful open, so a failed open leaves 0 and the next call tries
    // again.
    s.users = 1;
    return true;
}

void AudioDeviceRelease()
{
    MixerState& s = State();
    SDL_AudioDeviceID device = 0;
    bool quitSdl = false;
    {
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        // A release with no users is ignored. Only the last release closes the device.
        if (s.users == 0 || --s.users > 0) return;
        s.virtualOpen = false;
        s.virtualNow = false;
        device = s.device;
        s.device = 0;
        quitSdl = s.sdlAudioStarted;
        s.sdlAudioStarted = false;
    }
    // Closed after the lock is dropped, because closing waits for the callback, and the callback
    // takes the mixer lock.
    if (device != 0) SDL_CloseAudioDevice(device);
    if (quitSdl) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void MixerSourceAdd(MixSource* source)
{
    MixerState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // Adding a source already present does nothing.
    if (std::find(s.sources.begin(), s.sources.end(), source) == s.sources.end()) s.sources.push_back(source);
}

void MixerSourceRemove(MixSource* source)
{
    MixerState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // Removing a source that is not present does nothing.
    s.sources.erase(std::remove(s.sources.begin(), s.sources.end(), source), s.sources.end());
}

void MixerRender(float* out, int frames)
{
    MixerState& s = State();
    // Cleared first because each source adds into out.
    std::fill(out, out + static_cast<size_t>(frames) * kAudioDeviceChannels, 0.0f);
    // Mixed before the lock is taken, so game threads holding the lock never wait for the
    // synthesizer.
    if (MixSource* own = s.selfGuarded.load(std::memory_order_acquire)) own->Mix(out, frames);
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // A source may remove itself (a voice callback stopping its voice):
    // walk a copy.
    const std::vector<MixSource*> sources = s.sources;
    for (MixSource* source : sources)
        if (std::find(s.sources.begin(), s.sources.end(), source) != s.sources.end()) source->Mix(out, frames);
    s.framesMixed += static_cast<uint64_t>(frames);
}

void AudioVirtualDeviceSet(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    // Takes effect at the next open from zero users.
    State().virtualRequested = on;
}

bool AudioVirtualDeviceQuery()
{
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    return State().virtualRequested;
}

int AudioDeviceOpenQuery()
{
    std::lock_guard<std::recursive_mutex> lock(State().mutex);
    return State().users > 0 ? 1 : 0;
}

int AudioVirtualAdvance(int frames, float* out)
{
    MixerState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // Returns -1 with no virtual device open or with negative frames. Zero frames renders nothing
    // and returns 0.
    if (!s.virtualOpen || frames < 0) return -1;
    std::vector<float> local;
    // With no buffer the mix is discarded, but the sources and the frame clock still advance.
    if (!out) {
        local.resize(static_cast<size_t>(frames) * kAudioDeviceChannels);
        out = local.data();
    }
    // In device-sized periods, so that cursors move as they would on a device.
    constexpr int kPeriod = 512;
    // Example: 1200 frames render as 512, 512 and 176.
    for (int done = 0; done < frames;) {
        const int n = std::min(kPeriod, frames - done);
        MixerRender(out + static_cast<size_t>(done) * kAudioDeviceChannels, n);
        done += n;
    }
    return frames;
}

int AudioVirtualAdvanceOutput(int frames, int16_t* out)
{
    MixerState& s = State();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.virtualOpen || frames < 0 || !out) return -1;
    std::vector<float> mix(static_cast<size_t>(frames) * kAudioDeviceChannels);
    // The nested call locks the recursive mutex again on the same thread.
    AudioVirtualAdvance(frames, mix.data());
    s.virtualLimiter.Process(mix.data(), out, frames);
    return frames;
}

uint64_t AudioDeviceFramesMixed() { return State().framesMixed.load(); }

void AudioDevicePeriodStatsReset()
{
    MixerState& s = State();
    // The three stores are not one step, so a period ending meanwhile may count against the old
    // values.
    s.longestWallUs = 0;
    s.longestCpuUs = 0;
    s.periods = 0;
}

void AudioDevicePeriodStatsQuery(int64_t* longestWallUs, int64_t* longestCpuUs, uint64_t* periods)
{
    MixerState& s = State();
    if (longestWallUs) *longestWallUs = s.longestWallUs.load();
    if (longestCpuUs) *longestCpuUs = s.longestCpuUs.load();
    if (periods) *periods = s.periods.load();
}

}  // namespace KyPlatform

namespace KyPlatform {

uint64_t MixStep(uint32_t sourceRate)
{
    // Example: 22050 << 32 / 44100 is 2^31, half a source frame per device frame. 44100 gives
    // exactly 1 << 32.
    return (static_cast<uint64_t>(sourceRate) << kMixPositionShift) / kAudioDeviceRate;
}

float PcmSample(const PcmView& view, uint32_t frame, int channel)
{
    // Byte offset is frame times blockAlign plus channel times bytes per sample.
    const uint8_t* p =
        view.data + static_cast<size_t>(frame) * view.blockAlign + static_cast<size_t>(channel) * (view.bits / 8);
    if (view.isFloat) {
        float f;
        // memcpy reads a value that may be unaligned in the buffer.
        std::memcpy(&f, p, 4);
        return f;
    }
    switch (view.bits) {
    // 8-bit data is unsigned around 128: 0 gives -1.0, 128 gives 0 and 255 gives about 0.992.
    case 8: return (static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
    // Little-endian bytes assembled into a signed 16-bit value.
    case 16: return static_cast<int16_t>(p[0] | p[1] << 8) * (1.0f / 32768.0f);
    case 24:
        // The three bytes go to the top of a 32-bit word so the sign lands in bit 31, then are
        // scaled as 32-bit. Bytes 00 00 80 give -1.0.
        return static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) *
               (1.0f / 2147483648.0f);
    case 32: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return static_cast<float>(v) * (1.0f / 2147483648.0f);
    }
    // Any other width is silent.
    default: return 0.0f;
    }
}

namespace {

inline int16_t Load16(const uint8_t* p)
{
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The common formats get their own loops; the rest read through PcmSample.
template <int Kind>  // 0 generic, 1 16-bit stereo, 2 16-bit mono, 3 8-bit mono, 4 8-bit stereo
inline void FrameAt(const PcmView& v, uint32_t frame, float* l, float* r)
{
    const uint8_t* p = v.data + static_cast<size_t>(frame) * v.blockAlign;
    if constexpr (Kind == 1) {
        *l = Load16(p) * (1.0f / 32768.0f);
        *r = Load16(p + 2) * (1.0f / 32768.0f);
    } else if constexpr (Kind == 2) {
        *l = *r = Load16(p) * (1.0f / 32768.0f);
    } else if constexpr (Kind == 3) {
        *l = *r = (static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
    } else if constexpr (Kind == 4) {
        *l = (static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
        *r = (static_cast<int>(p[1]) - 128) * (1.0f / 128.0f);
    } else {
        *l = PcmSample(v, frame, 0);
        *r = v.channels >= 2 ? PcmSample(v, frame, 1) : *l;
    }
}

template <int Kind>
uint64_t MixLoop(const PcmView& v, uint64_t pos, uint64_t step, float gl, float gr, bool loop, float* out, int frames,
                 bool* ended)
{
    // End of the data as a fixed-point position.
    const uint64_t end = static_cast<uint64_t>(v.frames) << kMixPositionShift;
    for (int i = 0; i < frames; ++i) {
        const uint32_t index = static_cast<uint32_t>(pos >> kMixPositionShift);
        // The low 32 bits are the fraction, for example 0x80000000 gives t = 0.5.
        const float t = static_cast<float>(static_cast<uint32_t>(pos)) * (1.0f / 4294967296.0f);
        uint32_t nextIndex = index + 1;
        // The last frame interpolates toward the first when looping and holds itself otherwise.
        if (nextIndex >= v.frames) nextIndex = loop ? 0 : index;
        float l0, r0, l1, r1;
        FrameAt<Kind>(v, index, &l0, &r0);
        FrameAt<Kind>(v, nextIndex, &l1, &r1);
        out[2 * i] += (l0 + (l1 - l0) * t) * gl;
        out[2 * i + 1] += (r0 + (r1 - r0) * t) * gr;
        pos += step;
        if (pos >= end) {
            if (!loop) {
                *ended = true;
                // Without a loop the rest of out stays untouched and the position is 0.
                return 0;
            }
            // The modulo keeps the fraction: with 100 frames, position 100.25 becomes 0.25.
            pos %= end;
        }
    }
    return pos;
}

}  // namespace

uint64_t MixPcm(const PcmView& v, uint64_t pos, uint64_t step, float gl, float gr, bool loop, float* out, int frames,
                bool* ended)
{
    *ended = false;
    // An empty view adds nothing. Without a loop it ends at once.
    if (v.frames == 0) {
        *ended = !loop;
        return 0;
    }
    // The common formats take their specialised loops. Anything else, float included, goes through
    // PcmSample.
    if (!v.isFloat && v.bits == 16 && v.channels == 2)
        return MixLoop<1>(v, pos, step, gl, gr, loop, out, frames, ended);
    if (!v.isFloat && v.bits == 16 && v.channels == 1)
        return MixLoop<2>(v, pos, step, gl, gr, loop, out, frames, ended);
    if (!v.isFloat && v.bits == 8 && v.channels == 1) return MixLoop<3>(v, pos, step, gl, gr, loop, out, frames, ended);
    if (!v.isFloat && v.bits == 8 && v.channels == 2) return MixLoop<4>(v, pos, step, gl, gr, loop, out, frames, ended);
    return MixLoop<0>(v, pos, step, gl, gr, loop, out, frames, ended);
}

}  // namespace KyPlatform
