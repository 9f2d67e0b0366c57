// XAudio2 over the layer's mixer: an engine object whose voices render in
// one pass of the mixer. Source voices take their data from buffers that
// the program submits (fed through their voice callbacks), resample it to
// the device rate and send it, through output matrices and filters, to the
// mastering voice or to submix voices, which run their reverb effect.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "AudioMixer.h"
#include "ComObject.h"
#include "Modules.h"
#include "win/kyaudio.h"
#include "win/xaudio2.h"

namespace KyPlatform {
namespace {

// Caps the channels of any voice; per-channel arrays (volumes, filter state, interpolation frames)
// are sized by it, and CreateSourceVoice and CreateSubmixVoice reject wider formats.
constexpr int kMaxChannels = 8;

// ---- The reverb effect --------------------------------------------------------------

class ReverbEffect final : public ComObject<ReverbEffect, IUnknown> {
public:
    // Rebuilds all four delay lines, so any tail already ringing is dropped. Each line's feedback
    // is set so a sample fed around it falls by 60 dB (a factor of 10^-3) after DecayTime seconds;
    // DecayTime is floored at 0.1 so the divisor stays positive.
    void SetParameters(const XAUDIO2FX_REVERB_PARAMETERS& p)
    {
        parameters_ = p;
        const float decay = std::max(p.DecayTime, 0.1f);
        for (int i = 0; i < 4; ++i) {
            // ReflectionsDelay (milliseconds) is spread as a quarter over each line, in integer
            // frames: at 48000 frames a second, 5 ms adds 5*48000/1000/4 = 60 frames to every
            // line.
            const int delay = kDelays[i] + static_cast<int>(p.ReflectionsDelay) * kAudioDeviceRate / 1000 / 4;
            lines_[i].assign(static_cast<size_t>(delay), 0.0f);
            positions_[i] = 0;
            feedback_[i] = std::pow(10.0f, -3.0f * delay / (decay * kAudioDeviceRate));
        }
    }

    // Processes interleaved frames in place.
    void Process(float* data, int frames, int channels)
    {
        // Empty lines mean SetParameters has not run yet; without building them here, the position
        // update below would take a remainder by zero.
        if (lines_[0].empty()) SetParameters(parameters_);
        const float wet = std::clamp(parameters_.WetDryMix, 0.0f, 100.0f) / 100.0f;
        // ReverbGain is in decibels, clamped to -100..20 dB and made linear: -6 dB gives about
        // 0.5.
        const float gain = std::pow(10.0f, std::clamp(parameters_.ReverbGain, -100.0f, 20.0f) / 20.0f);
        for (int f = 0; f < frames; ++f) {
            float input = 0;
            // The frame's channels are averaged into one mono input shared by all four lines.
            for (int c = 0; c < channels; ++c) input += data[f * channels + c];
            input /= static_cast<float>(channels);
            float sum = 0;
            for (int i = 0; i < 4; ++i) {
                // Each line is a feedback comb: the oldest cell is read out, then overwritten with
                // the new input plus that output scaled by the line's feedback.
                float& cell = lines_[i][positions_[i]];
                const float out = cell;
                cell = input + out * feedback_[i];
                positions_[i] = (positions_[i] + 1) % lines_[i].size();
                sum += out;
            }
            // The four combs are averaged and scaled by the reverb gain; the same wet signal goes
            // to every channel.
            const float reverb = sum * 0.25f * gain;
            for (int c = 0; c < channels; ++c) {
                float& v = data[f * channels + c];
                // A crossfade by WetDryMix: 100 replaces the frame with reverb entirely, 0 leaves
                // it dry.
                v = v * (1.0f - wet) + reverb * wet;
            }
        }
    }

private:
    // Base comb lengths in frames; they differ from each other.
    static constexpr int kDelays[4] = {1116, 1188, 1277, 1356};
    // The parameters used until SetEffectParameters changes them; Process reads only WetDryMix,
    // ReverbGain, DecayTime and ReflectionsDelay from them.
    XAUDIO2FX_REVERB_PARAMETERS parameters_{100, 5, 5,    5, 6, 6, 27, 27,   8,   8,   8, 4,
                                            8,   6, 5000, 0, 0, 0, 0,  1.0f, 100, 100, 0};
    std::vector<float> lines_[4];
    size_t positions_[4] = {};
    float feedback_[4] = {};
};

// ---- Voices ------------------------------------------------------------------------------

class Engine;
class VoiceBase;

// A low-pass state-variable filter on one send; frequency 1 or more passes
// everything.
struct SendFilter {
    // Frequency 1 makes Apply return its input unchanged, so a send starts unfiltered; the
    // filter's type field is never read.
    XAUDIO2_FILTER_PARAMETERS parameters{LowPassFilter, 1.0f, 1.0f};
    // Filter state per destination channel, indexed by the channel Output passes in.
    float low[kMaxChannels] = {}, band[kMaxChannels] = {};
    // A state-variable step returning the low-pass output; OneOverQ damps the band term. A
    // Frequency of 0 freezes both states, so the output holds its last low value.
    float Apply(int channel, float in)
    {
        if (parameters.Frequency >= 1.0f) return in;
        const float f = std::max(parameters.Frequency, 0.0f);
        low[channel] += f * band[channel];
        const float high = in - low[channel] - parameters.OneOverQ * band[channel];
        band[channel] += f * high;
        return low[channel];
    }
};

// One output route of a voice. Its matrix holds a gain per destination channel dc and source
// channel sc at dc * sourceChannels + sc.
struct Send {
    VoiceBase* target;
    UINT flags;
    std::vector<float> matrix;  // destination x source
    SendFilter filter;
};

// Routing shared by mastering, submix and source voices: channel volumes, sends with matrices and
// filters, and the input buffer that other voices' Output adds into.
class VoiceBase {
public:
    VoiceBase(Engine* engine, UINT channels) : engine_(engine), channels_(channels)
    {
        // Every channel starts at unity volume.
        std::fill(volumes_, volumes_ + kMaxChannels, 1.0f);
    }
    virtual ~VoiceBase() = default;
    UINT Channels() const { return channels_; }
    // Sums the input of a submix or the master.
    std::vector<float> input;

protected:
    void SetSends(const XAUDIO2_VOICE_SENDS* sends, VoiceBase* master);
    HRESULT SetMatrix(IXAudio2Voice* destination, UINT sourceChannels, UINT destinationChannels, const float* matrix);
    HRESULT SetFilter(IXAudio2Voice* destination, const XAUDIO2_FILTER_PARAMETERS* parameters);
    // Sends frames of this voice's channels (after its channel volumes).
    void Output(const float* frames, int count);

    // Used by DestroyVoice to take the voice off the engine's lists before it deletes itself.
    Engine* engine_;
    UINT channels_;
    float volumes_[kMaxChannels];
    std::vector<Send> sends_;
    // Holds one pass of a source voice's resampled, interleaved frames before Output sends them.
    std::vector<float> scratch_;
};

// Implements the voice methods common to all three kinds on top of VoiceBase, and owns the effect
// chain.
template <typename Interface>
class Voice : public Interface, public VoiceBase {
public:
    Voice(Engine* engine, UINT channels) : VoiceBase(engine, channels) {}
    HRESULT EnableEffect(UINT index, UINT) override { return EffectEnable(index, true); }
    HRESULT DisableEffect(UINT index, UINT) override { return EffectEnable(index, false); }
    HRESULT SetEffectParameters(UINT index, const void* parameters, UINT bytes, UINT) override
    {
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        // Fewer than 52 bytes is refused; at most sizeof(p) bytes are copied, and fields past what
        // was given stay zero. The call rebuilds the effect's delay lines.
        if (index >= effects_.size() || !parameters || bytes < 52) return E_INVALIDARG;
        XAUDIO2FX_REVERB_PARAMETERS p{};
        std::memcpy(&p, parameters, std::min<UINT>(bytes, sizeof(p)));
        effects_[index].effect->SetParameters(p);
        return S_OK;
    }
    HRESULT SetOutputFilterParameters(IXAudio2Voice* destination, const XAUDIO2_FILTER_PARAMETERS* parameters,
                                      UINT) override
    {
        return SetFilter(destination, parameters);
    }
    HRESULT SetChannelVolumes(UINT channels, const float* volumes, UINT) override
    {
        // The volume count must equal the voice's own channel count exactly.
        if (channels != channels_ || !volumes) return E_INVALIDARG;
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        for (UINT i = 0; i < channels && i < kMaxChannels; ++i) volumes_[i] = volumes[i];
        return S_OK;
    }
    HRESULT SetOutputMatrix(IXAudio2Voice* destination, UINT sourceChannels, UINT destinationChannels,
                            const float* matrix, UINT) override
    {
        return SetMatrix(destination, sourceChannels, destinationChannels, matrix);
    }

protected:
    // The voice holds a reference to each effect, taken when the submix is made and given back in
    // EffectsRelease.
    struct Effect {
        ReverbEffect* effect;
        bool enabled;
    };
    HRESULT EffectEnable(UINT index, bool on)
    {
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        if (index >= effects_.size()) return E_INVALIDARG;
        effects_[index].enabled = on;
        return S_OK;
    }
    // Effects run in chain order, in place on the interleaved buffer, and only while enabled.
    void EffectsApply(float* data, int frames)
    {
        for (Effect& e : effects_)
            if (e.enabled) e.effect->Process(data, frames, static_cast<int>(channels_));
    }
    void EffectsRelease()
    {
        for (Effect& e : effects_) e.effect->Release();
        effects_.clear();
    }
    std::vector<Effect> effects_;
};

class MasteringVoice final : public Voice<IXAudio2MasteringVoice> {
public:
    // The mastering voice always has the device's channel count; its input becomes the engine's
    // contribution to the mixer's output.
    MasteringVoice(Engine* engine) : Voice(engine, kAudioDeviceChannels) {}
    HRESULT GetChannelMask(DWORD* mask) override
    {
        if (!mask) return E_INVALIDARG;
        *mask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        return S_OK;
    }
    void DestroyVoice() override;
};

class SubmixVoice final : public Voice<IXAudio2SubmixVoice> {
public:
    SubmixVoice(Engine* engine, UINT channels, const XAUDIO2_VOICE_SENDS* sends, const XAUDIO2_EFFECT_CHAIN* effects,
                VoiceBase* master);
    void DestroyVoice() override;
    // Runs after every source has sent into input this pass; resize keeps that content (Prepare
    // already sized it). Effects process it in place, the result goes out through the sends, and
    // the buffer is cleared.
    void Render(int frames)
    {
        input.resize(static_cast<size_t>(frames) * channels_, 0.0f);
        EffectsApply(input.data(), frames);
        Output(input.data(), frames);
        std::fill(input.begin(), input.end(), 0.0f);
    }
    // Zeroes the input before sources send into it; Output skips a target whose buffer is smaller
    // than the pass.
    void Prepare(int frames) { input.assign(static_cast<size_t>(frames) * channels_, 0.0f); }
};

// Plays a queue of submitted buffers, resampling by linear interpolation between two held frames,
// current_ and next_.
class SourceVoice final : public Voice<IXAudio2SourceVoice> {
public:
    SourceVoice(Engine* engine, const WAVEFORMATEX& format, float maxRatio, IXAudio2VoiceCallback* callback,
                const XAUDIO2_VOICE_SENDS* sends, VoiceBase* master)
        : Voice(engine, format.nChannels), format_(format), maxRatio_(maxRatio), callback_(callback)
    {
        SetSends(sends, master);
    }
    // Start and Stop only set running_; a stopped voice keeps its queue, held frames and position,
    // and Render returns at once.
    HRESULT Start(UINT, UINT) override
    {
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        running_ = true;
        return S_OK;
    }
    HRESULT Stop(UINT, UINT) override
    {
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        running_ = false;
        return S_OK;
    }
    HRESULT SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer, const void*) override
    {
        // Buffers must be whole frames: with 16-bit stereo (block align 4), 10 bytes are refused.
        if (!buffer || !buffer->pAudioData || buffer->AudioBytes == 0 || buffer->AudioBytes % format_.nBlockAlign)
            return E_INVALIDARG;
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        // The buffer description is stored, but PopFrame reads samples through its pAudioData
        // pointer, so the data has to stay valid until OnBufferEnd reports that buffer.
        queue_.push_back({*buffer, 0});
        queuedBytes_ += buffer->AudioBytes;
        return S_OK;
    }
    HRESULT FlushSourceBuffers() override
    {
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        // Each pending buffer, the one partly played included, is reported through OnBufferEnd in
        // queue order.
        while (!queue_.empty()) {
            void* context = queue_.front().buffer.pContext;
            queue_.pop_front();
            if (callback_) callback_->OnBufferEnd(context);
        }
        queuedBytes_ = 0;
        // Discards the held frames, so the next submitted data is primed afresh.
        primed_ = 0;
        return S_OK;
    }
    HRESULT SetFrequencyRatio(float ratio, UINT) override
    {
        if (!(ratio > 0.0f)) return E_INVALIDARG;
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        // Non-positive and NaN ratios are refused above; others are clamped to 1/1024..maxRatio,
        // so 3 becomes 2 with the default maximum.
        ratio_ = std::clamp(ratio, 1.0f / 1024.0f, maxRatio_);
        return S_OK;
    }
    void GetState(XAUDIO2_VOICE_STATE* state, UINT) override
    {
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        state->pCurrentBufferContext = queue_.empty() ? nullptr : queue_.front().buffer.pContext;
        state->BuffersQueued = static_cast<UINT>(queue_.size());
        // Counts source frames the interpolator has moved past, not device frames.
        state->SamplesPlayed = played_;
    }
    void DestroyVoice() override;

    void Render(int frames);

private:
    struct Queued {
        XAUDIO2_BUFFER buffer;
        // Bytes of this buffer already read.
        UINT offset;
    };
    bool PopFrame(float* frame);

    WAVEFORMATEX format_;
    float maxRatio_;
    float ratio_ = 1.0f;
    IXAudio2VoiceCallback* callback_;
    std::deque<Queued> queue_;
    // Bytes still unread across the queue; Render compares it with what a pass needs to tell the
    // callback the shortfall.
    uint64_t queuedBytes_ = 0;
    bool running_ = false;
    // 0: nothing held; 1: only current_ is real and next_ copies it; 2: both are real frames.
    int primed_ = 0;  // frames held in current_ and next_
    float current_[kMaxChannels] = {}, next_[kMaxChannels] = {};
    // Fractional position from current_ towards next_, kept in 0..1 between passes.
    double phase_ = 0;
    uint64_t played_ = 0;
};

// ---- The engine --------------------------------------------------------------------------

class Engine final : public ComObject<Engine, IXAudio2>, public MixSource {
public:
    Engine() = default;
    // Remembers whether the device was acquired so the destructor releases only what it acquired.
    bool Open() { return opened_ = AudioDeviceAcquire(); }

    ~Engine()
    {
        MixerSourceRemove(this);
        if (opened_) AudioDeviceRelease();
    }

    // The effect chain is not read, so source voices never carry effects.
    HRESULT CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, UINT, float maxRatio,
                              IXAudio2VoiceCallback* callback, const XAUDIO2_VOICE_SENDS* sends,
                              const XAUDIO2_EFFECT_CHAIN*) override
    {
        if (!voice || !format) return E_INVALIDARG;
        *voice = nullptr;
        // Accepts integer PCM of 8, 16, 24 or 32 bits, or 32-bit float, 1..8 channels and
        // 1000..200000 Hz, with block align equal to channels times bytes per sample: 16-bit
        // stereo must say 4.
        const bool pcm =
            format->wFormatTag == WAVE_FORMAT_PCM && (format->wBitsPerSample == 8 || format->wBitsPerSample == 16 ||
                                                      format->wBitsPerSample == 24 || format->wBitsPerSample == 32);
        const bool flt = format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && format->wBitsPerSample == 32;
        if ((!pcm && !flt) || format->nChannels < 1 || format->nChannels > kMaxChannels ||
            format->nSamplesPerSec < 1000 || format->nSamplesPerSec > 200000 ||
            format->nBlockAlign != format->nChannels * format->wBitsPerSample / 8)
            return E_INVALIDARG;
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        // A mastering voice has to exist first, since it is the default send target.
        if (!master_) return XAUDIO2_E_INVALID_CALL;
        // A maximum ratio of zero or less becomes 2.
        auto* created = new SourceVoice(this, *format, maxRatio > 0 ? maxRatio : 2.0f, callback, sends, master_);
        sources_.push_back(created);
        *voice = created;
        return S_OK;
    }
    HRESULT CreateSubmixVoice(IXAudio2SubmixVoice** voice, UINT channels, UINT, UINT, UINT,
                              const XAUDIO2_VOICE_SENDS* sends, const XAUDIO2_EFFECT_CHAIN* effects) override
    {
        if (!voice || channels < 1 || channels > kMaxChannels) return E_INVALIDARG;
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        if (!master_) return XAUDIO2_E_INVALID_CALL;
        auto* created = new SubmixVoice(this, channels, sends, effects, master_);
        submixes_.push_back(created);
        *voice = created;
        return S_OK;
    }
    HRESULT CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT, UINT, UINT, LPCWSTR, const XAUDIO2_EFFECT_CHAIN*,
                                 AUDIO_STREAM_CATEGORY) override
    {
        if (!voice) return E_INVALIDARG;
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        // Only one mastering voice at a time; creating it registers the engine with the mixer, so
        // nothing renders before it exists.
        if (master_) return XAUDIO2_E_INVALID_CALL;
        master_ = new MasteringVoice(this);
        *voice = master_;
        MixerSourceAdd(this);
        return S_OK;
    }

    // One pass: zero the master's and submixes' inputs, render sources into them, render submixes
    // in creation order, then add the master's input into the interleaved output.
    void Mix(float* out, int frames) override
    {
        if (!master_) return;
        master_->input.assign(static_cast<size_t>(frames) * kAudioDeviceChannels, 0.0f);
        for (SubmixVoice* s : submixes_) s->Prepare(frames);
        // Sources may destroy voices from their callbacks: walk copies.
        const std::vector<SourceVoice*> sources = sources_;
        // A voice destroyed by an earlier voice's callback in this pass is no longer listed and is
        // skipped.
        for (SourceVoice* s : sources)
            if (std::find(sources_.begin(), sources_.end(), s) != sources_.end()) s->Render(frames);
        for (SubmixVoice* s : submixes_) s->Render(frames);
        for (size_t i = 0; i < master_->input.size(); ++i) out[i] += master_->input[i];
    }

    // Called from DestroyVoice under the mixer's lock; losing the master also takes the engine off
    // the mixer.
    void Forget(VoiceBase* voice)
    {
        sources_.erase(std::remove(sources_.begin(), sources_.end(), voice), sources_.end());
        submixes_.erase(std::remove(submixes_.begin(), submixes_.end(), voice), submixes_.end());
        if (voice == master_) {
            master_ = nullptr;
            MixerSourceRemove(this);
        }
    }

private:
    bool opened_ = false;
    MasteringVoice* master_ = nullptr;
    std::vector<SourceVoice*> sources_;
    std::vector<SubmixVoice*> submixes_;
};

void VoiceBase::SetSends(const XAUDIO2_VOICE_SENDS* sends, VoiceBase* master)
{
    sends_.clear();
    // Without a send list the voice goes to the master alone; listed outputs that are not voices
    // of this engine are skipped.
    if (!sends) {
        sends_.push_back({master, 0, {}, {}});
    } else {
        for (UINT i = 0; i < sends->SendCount; ++i) {
            auto* target = dynamic_cast<VoiceBase*>(sends->pSends[i].pOutputVoice);
            if (target) sends_.push_back({target, sends->pSends[i].Flags, {}, {}});
        }
    }
    // Default matrices: channel to channel, mono to every channel.
    for (Send& s : sends_) {
        const UINT d = s.target->Channels();
        s.matrix.assign(static_cast<size_t>(d) * channels_, 0.0f);
        // A mono source feeds every destination channel at 1; otherwise channel n goes to channel
        // n only. Stereo into a mono submix therefore keeps only the left channel.
        for (UINT dc = 0; dc < d; ++dc)
            for (UINT sc = 0; sc < channels_; ++sc)
                if (channels_ == 1 || sc == dc) s.matrix[dc * channels_ + sc] = 1.0f;
    }
}

HRESULT VoiceBase::SetMatrix(IXAudio2Voice* destination, UINT sourceChannels, UINT destinationChannels,
                             const float* matrix)
{
    if (!matrix || sourceChannels != channels_) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(MixerMutex());
    auto* target = dynamic_cast<VoiceBase*>(destination);
    // With a null destination the first send takes the matrix; the loop returns at the first send
    // it matches.
    for (Send& s : sends_) {
        if (destination && s.target != target) continue;
        // The matrix must fit that send's target: its destination count has to equal the target's
        // channels.
        if (destinationChannels != s.target->Channels()) return E_INVALIDARG;
        s.matrix.assign(matrix, matrix + static_cast<size_t>(destinationChannels) * sourceChannels);
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT VoiceBase::SetFilter(IXAudio2Voice* destination, const XAUDIO2_FILTER_PARAMETERS* parameters)
{
    if (!parameters) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(MixerMutex());
    auto* target = dynamic_cast<VoiceBase*>(destination);
    // The destination is matched directly, null included; the send must have been created with
    // XAUDIO2_SEND_USEFILTER or the call is refused.
    for (Send& s : sends_) {
        if (s.target != target) continue;
        if (!(s.flags & XAUDIO2_SEND_USEFILTER)) return XAUDIO2_E_INVALID_CALL;
        s.filter.parameters = *parameters;
        return S_OK;
    }
    return E_INVALIDARG;
}

void VoiceBase::Output(const float* frames, int count)
{
    for (Send& s : sends_) {
        const UINT d = s.target->Channels();
        std::vector<float>& in = s.target->input;
        // A target whose buffer was not sized for this pass gets nothing.
        if (in.size() < static_cast<size_t>(count) * d) continue;
        for (int f = 0; f < count; ++f) {
            const float* src = frames + static_cast<size_t>(f) * channels_;
            for (UINT dc = 0; dc < d; ++dc) {
                float v = 0;
                // Each destination sample is the sum over source channels of sample times channel
                // volume times matrix gain: a mono voice at volume 0.5 into the stereo master
                // gives each side half the sample.
                for (UINT sc = 0; sc < channels_; ++sc) v += src[sc] * volumes_[sc] * s.matrix[dc * channels_ + sc];
                in[static_cast<size_t>(f) * d + dc] += s.filter.Apply(static_cast<int>(dc), v);
            }
        }
    }
}

SubmixVoice::SubmixVoice(Engine* engine, UINT channels, const XAUDIO2_VOICE_SENDS* sends,
                         const XAUDIO2_EFFECT_CHAIN* effects, VoiceBase* master)
    : Voice(engine, channels)
{
    SetSends(sends, master);
    // Only ReverbEffect objects from the chain are kept, each with a reference of its own; a
    // nonzero InitialState starts it enabled.
    if (effects)
        for (UINT i = 0; i < effects->EffectCount; ++i) {
            auto* reverb = dynamic_cast<ReverbEffect*>(effects->pEffectDescriptors[i].pEffect);
            if (!reverb) continue;
            reverb->AddRef();
            effects_.push_back({reverb, effects->pEffectDescriptors[i].InitialState != 0});
        }
}

bool SourceVoice::PopFrame(float* frame)
{
    // Retires buffers already used up, reporting each through OnBufferEnd before reading on.
    while (!queue_.empty() && queue_.front().offset >= queue_.front().buffer.AudioBytes) {
        void* context = queue_.front().buffer.pContext;
        queue_.pop_front();
        if (callback_) callback_->OnBufferEnd(context);
    }
    if (queue_.empty()) return false;
    Queued& q = queue_.front();
    const PcmView view{q.buffer.pAudioData + q.offset,
                       1,
                       format_.nChannels,
                       format_.wBitsPerSample,
                       format_.nBlockAlign,
                       format_.wFormatTag == WAVE_FORMAT_IEEE_FLOAT};
    for (UINT c = 0; c < channels_; ++c) frame[c] = PcmSample(view, 0, static_cast<int>(c));
    q.offset += format_.nBlockAlign;
    queuedBytes_ -= format_.nBlockAlign;
    // A buffer whose last frame was just read is retired at once, so its OnBufferEnd comes without
    // waiting for another pop.
    if (q.offset >= q.buffer.AudioBytes) {
        void* context = q.buffer.pContext;
        queue_.pop_front();
        if (callback_) callback_->OnBufferEnd(context);
    }
    return true;
}

void SourceVoice::Render(int frames)
{
    if (!running_) return;
    // Source frames per device frame: 22050 Hz at ratio 1 on a 44100 Hz device steps 0.5.
    const double step = static_cast<double>(ratio_) * format_.nSamplesPerSec / kAudioDeviceRate;
    // Frames the pass will consume plus two for the interpolation pair. With 256 frames, step 0.5
    // and phase 0 that is 130 frames; 16-bit stereo makes it 520 bytes, so with 400 queued the
    // callback is asked for 120.
    const uint64_t needed = static_cast<uint64_t>(std::ceil(frames * step + phase_)) + 2;
    const uint64_t neededBytes = needed * format_.nBlockAlign;
    if (callback_) {
        callback_->OnVoiceProcessingPassStart(neededBytes > queuedBytes_ ? static_cast<UINT>(neededBytes - queuedBytes_)
                                                                         : 0);
        // The callback may have stopped the voice; then nothing renders this pass.
        if (!running_) return;  // the callback stopped it
    }
    // current_ plays now; next_ follows (held equal to it while no more
    // data is queued).
    if (primed_ == 0 && PopFrame(current_)) {
        primed_ = 1;
        std::memcpy(next_, current_, sizeof(next_));
    }
    if (primed_ == 1 && PopFrame(next_)) primed_ = 2;
    // Nothing queued: no output this pass, though the pass end is still reported.
    if (primed_ == 0) {
        if (callback_) callback_->OnVoiceProcessingPassEnd();
        return;
    }
    scratch_.assign(static_cast<size_t>(frames) * channels_, 0.0f);
    int f = 0;
    bool ended = false;
    while (f < frames && !ended) {
        const float t = static_cast<float>(phase_);
        for (UINT c = 0; c < channels_; ++c)
            scratch_[static_cast<size_t>(f) * channels_ + c] = current_[c] + (next_[c] - current_[c]) * t;
        ++f;
        phase_ += step;
        // Each whole step moves one source frame on; played_ counts the frames left behind.
        while (phase_ >= 1.0) {
            phase_ -= 1.0;
            ++played_;
            // Crossing past a held copy means the data ran out; the pass stops early and only the
            // f frames made so far are sent.
            if (primed_ == 1) {  // the last queued frame has played
                primed_ = 0;
                phase_ = 0;
                ended = true;
                break;
            }
            std::memcpy(current_, next_, sizeof(current_));
            // No further frame yet: next_ copies current_ so the rest of the step stays flat, and
            // the next crossing ends the play.
            if (!PopFrame(next_)) {
                std::memcpy(next_, current_, sizeof(next_));
                primed_ = 1;
            }
        }
    }
    Output(scratch_.data(), f);
    if (callback_) callback_->OnVoiceProcessingPassEnd();
}

void MasteringVoice::DestroyVoice()
{
    std::lock_guard<std::recursive_mutex> lock(MixerMutex());
    // The voice deletes itself, so the caller's pointer is dead afterwards; dropping the master
    // also removes the engine from the mixer.
    engine_->Forget(this);
    EffectsRelease();
    delete this;
}

void SubmixVoice::DestroyVoice()
{
    std::lock_guard<std::recursive_mutex> lock(MixerMutex());
    engine_->Forget(this);
    EffectsRelease();
    delete this;
}

void SourceVoice::DestroyVoice()
{
    std::lock_guard<std::recursive_mutex> lock(MixerMutex());
    // Source voices hold no effects, so there is nothing to release.
    engine_->Forget(this);
    delete this;
}

// Kept in the caller's handle bytes; X3DAudioCalculate reads only the speed of sound back from it.
struct X3DInstance {
    UINT mask;
    float speedOfSound;
};
static_assert(sizeof(X3DInstance) <= X3DAUDIO_HANDLE_BYTESIZE, "instance fits the handle");

// Piecewise-linear lookup: points (0, 1) and (1, 0.5) give 0.75 at 0.5. Below the first point its
// value holds, past the last point the last value; a null or empty curve gives the fallback.
float CurveAt(const X3DAUDIO_DISTANCE_CURVE* curve, float x, float fallback)
{
    if (!curve || !curve->pPoints || curve->PointCount == 0) return fallback;
    const X3DAUDIO_DISTANCE_CURVE_POINT* p = curve->pPoints;
    if (x <= p[0].Distance) return p[0].DSPSetting;
    for (UINT i = 1; i < curve->PointCount; ++i)
        if (x <= p[i].Distance) {
            const float span = p[i].Distance - p[i - 1].Distance;
            // Two points at the same distance give the later point's value.
            const float t = span > 0 ? (x - p[i - 1].Distance) / span : 1.0f;
            return p[i - 1].DSPSetting + (p[i].DSPSetting - p[i - 1].DSPSetting) * t;
        }
    return p[curve->PointCount - 1].DSPSetting;
}

float Dot(const X3DAUDIO_VECTOR& a, const X3DAUDIO_VECTOR& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace
}  // namespace KyPlatform

using namespace KyPlatform;

HRESULT WINAPI XAudio2Create(IXAudio2** object, UINT, UINT)
{
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    auto* engine = new Engine();
    // Without the device the engine is released rather than returned.
    if (!engine->Open()) {
        engine->Release();
        return XAUDIO2_E_DEVICE_INVALIDATED;
    }
    *object = engine;
    return S_OK;
}

HRESULT WINAPI CreateAudioReverb(IUnknown** effect)
{
    if (!effect) return E_INVALIDARG;
    *effect = new ReverbEffect();
    return S_OK;
}

HRESULT WINAPI X3DAudioInitialize(UINT speakerChannelMask, float speedOfSound, X3DAUDIO_HANDLE instance)
{
    // A non-positive or NaN speed of sound is refused.
    if (!instance || !(speedOfSound > 0.0f)) return E_INVALIDARG;
    const X3DInstance data{speakerChannelMask, speedOfSound};
    // The whole handle is cleared before the instance is written into its start.
    std::memset(instance, 0, X3DAUDIO_HANDLE_BYTESIZE);
    std::memcpy(instance, &data, sizeof(data));
    return S_OK;
}

void WINAPI X3DAudioCalculate(const X3DAUDIO_HANDLE instance, const X3DAUDIO_LISTENER* listener,
                              const X3DAUDIO_EMITTER* emitter, UINT flags, X3DAUDIO_DSP_SETTINGS* dsp)
{
    if (!instance || !listener || !emitter || !dsp) return;
    X3DInstance data;
    std::memcpy(&data, instance, sizeof(data));
    const X3DAUDIO_VECTOR d{emitter->Position.x - listener->Position.x, emitter->Position.y - listener->Position.y,
                            emitter->Position.z - listener->Position.z};
    const float distance = std::sqrt(Dot(d, d));
    // Unit vector from listener to emitter; an emitter at the listener's position takes the
    // listener's front as its direction.
    const X3DAUDIO_VECTOR dir =
        distance > 1e-6f ? X3DAUDIO_VECTOR{d.x / distance, d.y / distance, d.z / distance} : listener->OrientFront;
    const float scaler = emitter->CurveDistanceScaler > 0 ? emitter->CurveDistanceScaler : 1.0f;
    const float normalised = distance / scaler;
    // Without a volume curve, volume falls as 1/distance beyond one scaled unit: 4 units give
    // 0.25, anything inside 1 gives 1.
    float volume = CurveAt(emitter->pVolumeCurve, normalised, 1.0f / std::max(normalised, 1.0f));
    // The listener's cone: full inside, its outer volume outside.
    if (listener->pCone) {
        const X3DAUDIO_CONE& c = *listener->pCone;
        // Twice the angle off the listener's front is compared with the cone's angles; an emitter
        // 45 degrees off counts as 90.
        const float angle = 2.0f * std::acos(std::clamp(Dot(listener->OrientFront, dir), -1.0f, 1.0f));
        float level = c.InnerVolume;
        if (angle > c.OuterAngle) level = c.OuterVolume;
        else if (angle > c.InnerAngle && c.OuterAngle > c.InnerAngle)
            level = c.InnerVolume +
                    (angle - c.InnerAngle) / (c.OuterAngle - c.InnerAngle) * (c.OuterVolume - c.InnerVolume);
        volume *= level;
    }
    // Right = top x front; pan from -1 (left) to 1 (right), narrowed inside
    // the inner radius.
    const X3DAUDIO_VECTOR& t = listener->OrientTop;
    const X3DAUDIO_VECTOR& f = listener->OrientFront;
    // Right = top x front; pan is the direction's component along it.
    const X3DAUDIO_VECTOR right{t.y * f.z - t.z * f.y, t.z * f.x - t.x * f.z, t.x * f.y - t.y * f.x};
    float pan = std::clamp(Dot(right, dir), -1.0f, 1.0f);
    // Inside the inner radius the pan shrinks in proportion: at half the radius it is halved.
    if (emitter->InnerRadius > 0 && distance < emitter->InnerRadius) pan *= distance / emitter->InnerRadius;
    // Constant-power panning over a quarter turn: pan -1 gives gains (1, 0), pan 0 gives about
    // 0.707 each, pan 1 gives (0, 1).
    const float angle = (pan + 1.0f) * 0.25f * 3.14159265f;
    const float gains[2] = {std::cos(angle) * volume, std::sin(angle) * volume};
    const UINT src = dsp->SrcChannelCount, dst = dsp->DstChannelCount;
    // Every source channel gets the same left and right gains; destination channels past the first
    // two get 0. The layout matches a send's matrix.
    if ((flags & X3DAUDIO_CALCULATE_MATRIX) && dsp->pMatrixCoefficients)
        for (UINT dc = 0; dc < dst; ++dc)
            for (UINT sc = 0; sc < src; ++sc) dsp->pMatrixCoefficients[dc * src + sc] = dc < 2 ? gains[dc] : 0.0f;
    // Without a curve the low-pass coefficient falls linearly from 1 at distance 0 to 0.75 at one
    // scaled unit and beyond.
    if (flags & X3DAUDIO_CALCULATE_LPF_DIRECT)
        dsp->LPFDirectCoefficient =
            CurveAt(emitter->pLPFDirectCurve, normalised, 1.0f - 0.25f * std::min(normalised, 1.0f));
    if (flags & X3DAUDIO_CALCULATE_LPF_REVERB)
        dsp->LPFReverbCoefficient =
            CurveAt(emitter->pLPFReverbCurve, normalised, 1.0f - 0.25f * std::min(normalised, 1.0f));
    if (flags & X3DAUDIO_CALCULATE_REVERB) dsp->ReverbLevel = CurveAt(emitter->pReverbCurve, normalised, 0.0f);
    const float c = data.speedOfSound;
    // Velocity components along the listener-to-emitter direction: positive means the listener
    // moves towards the emitter, or the emitter moves away.
    const float listenerComponent = Dot(listener->Velocity, dir);
    const float emitterComponent = Dot(emitter->Velocity, dir);
    // Each component is clamped to half the speed of sound and the factor to 0.5..2. With c 343, a
    // listener approaching at 34.3 and scaler 1, it is 377.3/343 = 1.1; a scaler of 0 gives 1.
    if (flags & X3DAUDIO_CALCULATE_DOPPLER) {
        const float scale = emitter->DopplerScaler;
        const float numerator = c + std::clamp(listenerComponent * scale, -c * 0.5f, c * 0.5f);
        const float denominator = c + std::clamp(emitterComponent * scale, -c * 0.5f, c * 0.5f);
        dsp->DopplerFactor = std::clamp(numerator / denominator, 0.5f, 2.0f);
    }
    // Unlike the cone test above, this angle is not doubled.
    dsp->EmitterToListenerAngle = std::acos(std::clamp(Dot(listener->OrientFront, dir), -1.0f, 1.0f));
    dsp->EmitterToListenerDistance = distance;
    dsp->EmitterVelocityComponent = emitterComponent;
    dsp->ListenerVelocityComponent = listenerComponent;
}

namespace {
// The functions this file exports under the module name registered below.
const KyPlatform::ModuleExport kXAudio28Exports[] = {
    KY_EXPORT(XAudio2Create),
    KY_EXPORT(CreateAudioReverb),
    KY_EXPORT(X3DAudioInitialize),
    KY_EXPORT(X3DAudioCalculate),
};
}  // namespace
namespace KyPlatform {
// Binds the four exports to the module name XAudio2_8.dll.
KY_MODULE(kXAudio28Module, u"XAudio2_8.dll", kXAudio28Exports);
}
