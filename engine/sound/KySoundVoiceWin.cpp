// The back-end half of the voices: XAudio2 source voices fed from engine
// memory through the voice callback, or DirectSound secondary buffers with
// the engine's own volume, pan and 3D model.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "base/KyClock.h"
#include "memory/KyMemory.h"
#include "sound/KySound.h"
#include "sound/KySoundWin.h"

namespace KyLib {

namespace {

// XAudio2 is the active back end exactly when the engine object exists, and DirectSound otherwise;
// every operation below branches on this test.
bool UnderXAudio2() { return SoundWinState.xaudio2 != nullptr; }
// backend holds either an XAudio2 source voice or a DirectSound buffer, so each of these two casts
// is valid only under its matching back end.
IXAudio2SourceVoice* Source(SoundVoice* v) { return static_cast<IXAudio2SourceVoice*>(v->backend); }
IDirectSoundBuffer* Buffer(SoundVoice* v) { return static_cast<IDirectSoundBuffer*>(v->backend); }

// Tears down whichever parts of an XAudio2 voice exist: source voice, then submix, then reverb
// effect, then callback, so the source stops sending before its submix goes. Each part is checked
// first, so this works on a half-built voice, and clearing the fields afterwards makes a second
// call do nothing.
void XAudio2VoiceDestroy(SoundVoice* v)
{
    if (v->backend) Source(v)->DestroyVoice();
    if (v->submix) v->submix->DestroyVoice();
    if (v->reverbEffect) v->reverbEffect->Release();
    // The callback was built with placement new in KY_ALLOC memory, so it is ended by an explicit
    // destructor call and returned with KY_FREE instead of delete.
    if (v->callback) {
        v->callback->~SOUNDBUFFER_CALLBACK();
        KY_FREE(v->callback);
    }
    v->backend = nullptr;
    v->submix = nullptr;
    v->reverbEffect = nullptr;
    v->callback = nullptr;
}

// Returns 0, or -1 after XAudio2VoiceDestroy has released what this call made. With a source
// voice, its format is used and its PCM block is shared through a reference, instead of allocating
// bytes of new memory.
int XAudio2VoiceCreate(SoundVoice* v, int32_t bytes, const WAVEFORMATEX* format, SoundVoice* source, int32_t is3D)
{
    SoundWinStateRecord& s = SoundWinState;
    // Cleared first so that a failure part-way lets XAudio2VoiceDestroy touch only objects made by
    // this call.
    v->backend = nullptr;
    v->submix = nullptr;
    v->reverbEffect = nullptr;
    v->callback = nullptr;
    WAVEFORMATEX f = source ? source->format : *format;
    bool widened = false;
    // A 3D voice gets its own reverb effect on a submix with the sound's channel count, running at
    // the system output rate; a missing CreateAudioReverb entry point fails the voice.
    if (is3D) {
        if (!s.CreateAudioReverb || FAILED(s.CreateAudioReverb(&v->reverbEffect))) return -1;
        XAUDIO2_EFFECT_DESCRIPTOR effect{v->reverbEffect, TRUE, f.nChannels};
        XAUDIO2_EFFECT_CHAIN chain{1, &effect};
        if (FAILED(s.xaudio2->CreateSubmixVoice(&v->submix, f.nChannels, static_cast<UINT>(SoundSystemState.outputRate),
                                                0, 0, nullptr, &chain))) {
            XAudio2VoiceDestroy(v);
            return -1;
        }
        // Preset 0 is loaded and the effect then disabled; VoiceWinPlay enables it when the voice
        // starts.
        v->reverbParameters = s.reverbPresets[0];
        v->submix->SetEffectParameters(0, &v->reverbParameters, sizeof(v->reverbParameters), XAUDIO2_COMMIT_NOW);
        v->submix->DisableEffect(0, XAUDIO2_COMMIT_NOW);
        v->outputChannels = f.nChannels;
    } else if (f.nChannels == 1) {
        f.nChannels = 2;
        f.nBlockAlign = static_cast<WORD>(f.wBitsPerSample * 2 / 8);
        f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
        v->outputChannels = 2;
        widened = true;
    } else {
        v->outputChannels = f.nChannels;
    }
    if (source) v->data = SharedPcmBlockAddRef(source->data);
    else v->data = SharedPcmBlockAlloc(bytes, widened ? 1 : 0);
    if (!v->data) {
        XAudio2VoiceDestroy(v);
        return -1;
    }
    void* memory = KY_ALLOC(sizeof(SOUNDBUFFER_CALLBACK));
    if (!memory) {
        XAudio2VoiceDestroy(v);
        return -1;
    }
    // The callback keeps v, so the engine's calls reach this voice.
    v->callback = new (memory) SOUNDBUFFER_CALLBACK(v);
    // Only 3D voices use this send list, feeding both the mastering voice and the reverb submix;
    // other voices get the engine's default output.
    XAUDIO2_SEND_DESCRIPTOR sends[2] = {{XAUDIO2_SEND_USEFILTER, s.masteringVoice},
                                        {XAUDIO2_SEND_USEFILTER, v->submix}};
    XAUDIO2_VOICE_SENDS sendList{2, sends};
    IXAudio2SourceVoice* voice = nullptr;
    // The maximum frequency ratio of 2.0 bounds how far VoiceWinSetFrequency and the Doppler
    // factor in VoiceWinApply3D can raise the pitch.
    if (FAILED(s.xaudio2->CreateSourceVoice(&voice, &f, 0, 2.0f, v->callback, is3D ? &sendList : nullptr, nullptr))) {
        XAudio2VoiceDestroy(v);
        return -1;
    }
    // backend is set last, so VoiceWinExists reports 1 only for a completely built voice.
    v->backend = voice;
    return 0;
}

int DirectSoundBufferCreate(SoundVoice* v, int32_t bytes, const WAVEFORMATEX* format)
{
    SoundWinStateRecord& s = SoundWinState;
    v->backend = nullptr;
    if (!s.directSound) return -1;
    // softwareLocation selects software mixing; otherwise the buffer is requested as static.
    const DWORD location = s.softwareLocation ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC;
    // The format is copied so desc points at storage that lasts through both create attempts; a
    // null format leaves lpwfxFormat null.
    WAVEFORMATEX f{};
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwBufferBytes = static_cast<DWORD>(bytes);
    if (format) {
        f = *format;
        desc.lpwfxFormat = &f;
    }
    desc.dwFlags = location | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS |
                   DSBCAPS_GETCURRENTPOSITION2;
    IDirectSoundBuffer* buffer = nullptr;
    // If the full set of controls is refused, the retry keeps only pan and volume, so such a
    // buffer has no frequency control, no global focus and the older position behaviour.
    if (FAILED(s.directSound->CreateSoundBuffer(&desc, &buffer, nullptr))) {
        desc.dwFlags = location | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;
        if (FAILED(s.directSound->CreateSoundBuffer(&desc, &buffer, nullptr))) return -1;
    }
    v->backend = buffer;
    return 0;
}

}  // namespace

// ---- The XAudio2 voice callback ------------------------------------------------------------

void SOUNDBUFFER_CALLBACK::OnVoiceProcessingPassStart(UINT required)
{
    // Runs before each XAudio2 processing pass with the number of bytes the engine wants, and
    // queues slices of the voice's PCM straight from engine memory, so nothing is copied per pass.
    SoundVoice* v = voice_;
    // chunk is one sixtieth of a second in frames and at least 1: 44100 Hz gives 735 frames, a
    // rate below 60 gives 1.
    const uint32_t chunk = v->format.nSamplesPerSec / 60 ? v->format.nSamplesPerSec / 60 : 1;
    // Uses outputChannels, not format.nChannels, because a widened mono voice plays from its
    // stereo copy: 16-bit mono widened gives 16 * 2 / 8 = 4 bytes.
    const uint32_t frameBytes = static_cast<uint32_t>(v->format.wBitsPerSample) * v->outputChannels / 8;
    if (!v->data || frameBytes == 0) return;
    const uint8_t* data = v->data->second ? v->data->second : v->data->data;
    // Positions count frames; submittedPosition is where the next slice begins.
    uint32_t p = static_cast<uint32_t>(v->submittedPosition.load());
    if (required == 0) {
        v->submittedPosition = static_cast<int32_t>(p);
        return;
    }
    uint32_t total = 0;
    for (;;) {
        // length is in frames; at the end a non-looping voice is stopped through VoiceStop and
        // nothing more is queued, while a looping one wraps to frame 0.
        if (p >= v->length) {
            if (!v->loop) {
                VoiceStop(v, 0);
                break;
            }
            p = 0;
        }
        uint32_t n = std::min(v->length - p, chunk);
        // Trace with 4-byte frames, required 2000, chunk 735: 735 frames would be 2940 bytes, so n
        // drops to 500, 2000 bytes are queued and the loop ends. If required is under one frame, n
        // becomes 0 and nothing is queued.
        if (n * frameBytes > required) n = required / frameBytes;
        if (n == 0) break;
        XAUDIO2_BUFFER buffer{};
        buffer.AudioBytes = n * frameBytes;
        buffer.pAudioData = data + static_cast<size_t>(p) * frameBytes;
        // pContext carries the voice to OnBufferEnd.
        buffer.pContext = v;
        Source(v)->SubmitSourceBuffer(&buffer, nullptr);
        total += n * frameBytes;
        p += n;
        if (total >= required) break;
    }
    v->submittedPosition = static_cast<int32_t>(p);
}

// When any queued slice ends, playPosition jumps to the end of everything queued so far, so it
// advances in whole passes rather than sample by sample.
void SOUNDBUFFER_CALLBACK::OnBufferEnd(void* context)
{
    auto* v = static_cast<SoundVoice*>(context);
    if (v) v->playPosition = v->submittedPosition.load();
}

// ---- Back-end voice operations -------------------------------------------------------------

int VoiceWinCreate(SoundVoice* v, int32_t bytes, const WAVEFORMATEX* format, SoundVoice* source, int32_t is3D)
{
    if (UnderXAudio2()) return XAudio2VoiceCreate(v, bytes, format, source, is3D);
    if (source) return DirectSoundBufferCreate(v, 0, nullptr);  // refused: one voice per sound
    return DirectSoundBufferCreate(v, bytes, format);
}

// Only 3D voices are set up. A copy takes the source voice's emitter, cone and radii; a new voice
// gets defaults.
int VoiceWin3DInit(SoundVoice* v, SoundVoice* source, int32_t is3D)
{
    if (!is3D) return 0;
    if (source) {
        v->emitter = source->emitter;
        v->emitterCone = source->emitterCone;
    } else {
        // Both cone volumes are 1.0, so direction never changes the level; the values are mirrored
        // into v->cone.
        v->emitterCone = X3DAUDIO_CONE{0, 0, 0, 1.0f, 0, 1.0f, 0, 1.0f};
        v->cone[0] = v->emitterCone.InnerAngle;
        v->cone[1] = v->emitterCone.OuterAngle;
        v->cone[2] = v->emitterCone.InnerVolume;
        v->cone[3] = v->emitterCone.OuterVolume;
        // Static because the emitter keeps pointers to these curves after the call returns. Curve
        // distances are scaled by CurveDistanceScaler: with 14.0 the volume falls linearly from 1
        // at distance 0 to 0 at 14, LFE reaches 0 at 3.5, and the reverb send rises from 0.5 to 1
        // at 10.5, then falls to 0 at 14.
        static X3DAUDIO_DISTANCE_CURVE_POINT volumePoints[] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
        static X3DAUDIO_DISTANCE_CURVE volumeCurve = {volumePoints, 2};
        static X3DAUDIO_DISTANCE_CURVE_POINT lfePoints[] = {{0.0f, 1.0f}, {0.25f, 0.0f}, {1.0f, 0.0f}};
        static X3DAUDIO_DISTANCE_CURVE lfeCurve = {lfePoints, 3};
        static X3DAUDIO_DISTANCE_CURVE_POINT reverbPoints[] = {{0.0f, 0.5f}, {0.75f, 1.0f}, {1.0f, 0.0f}};
        static X3DAUDIO_DISTANCE_CURVE reverbCurve = {reverbPoints, 3};
        X3DAUDIO_EMITTER& e = v->emitter;
        e = X3DAUDIO_EMITTER{};
        e.OrientFront = {0, 0, 1};
        e.OrientTop = {0, 1, 0};
        e.InnerRadius = 2.0f;
        e.InnerRadiusAngle = 0.7853982f;
        e.ChannelCount = v->format.nChannels ? v->format.nChannels : (source ? source->format.nChannels : 1);
        e.ChannelRadius = 0.1f;
        e.pVolumeCurve = &volumeCurve;
        e.pLFECurve = &lfeCurve;
        e.pReverbCurve = &reverbCurve;
        e.CurveDistanceScaler = 14.0f;
        e.DopplerScaler = 1.0f;
    }
    std::memset(v->channelAzimuths, 0, sizeof(v->channelAzimuths));
    // Re-pointed after any copy, since a copied emitter would still point at the source voice's
    // cone and azimuth array.
    v->emitter.pCone = &v->emitterCone;
    v->emitter.pChannelAzimuths = v->channelAzimuths;
    // radius and innerRadius are what the DirectSound 3D model in VoiceWinApply3D reads.
    v->radius = source ? source->radius : 14.0f;
    v->innerRadius = source ? source->innerRadius : 2.0f;
    return 0;
}

int VoiceWinRelease(SoundVoice* v)
{
    // Any voice carrying XAudio2 parts gets the full teardown, even when the engine test alone
    // would say DirectSound.
    if (UnderXAudio2() || v->callback || v->submix) {
        XAudio2VoiceDestroy(v);
        return 0;
    }
    if (v->backend) Buffer(v)->Release();
    v->backend = nullptr;
    return 0;
}

int VoiceWinExists(SoundVoice* v) { return v->backend != nullptr ? 1 : 0; }

int VoiceWinPlay(SoundVoice* v, int32_t loop)
{
    if (!v->backend) return -1;
    // loop is ignored here: looping comes from v->loop in the callback. Starting enables the
    // reverb and sets the tail state to 1, which VoiceWinReverbTailCheck watches.
    if (UnderXAudio2()) {
        v->playing = 1;
        Source(v)->Start(0, XAUDIO2_COMMIT_NOW);
        if (v->submix) v->submix->EnableEffect(0, XAUDIO2_COMMIT_NOW);
        v->reverbTailState = 1;
        v->reverbTailStart = 0;
        return 0;
    }
    return FAILED(Buffer(v)->Play(0, 0, loop ? DSBPLAY_LOOPING : 0)) ? -1 : 0;
}

int VoiceWinStop(SoundVoice* v, int32_t reverbOff)
{
    if (!v->backend) return -1;
    if (UnderXAudio2()) {
        Source(v)->Stop(0, XAUDIO2_COMMIT_NOW);
        // With reverbOff 0 the effect stays on so the tail can ring out; VoiceWinReverbTailCheck
        // disables it later.
        if (reverbOff && v->submix) v->submix->DisableEffect(0, XAUDIO2_COMMIT_NOW);
        v->playing = 0;
        return 0;
    }
    Buffer(v)->Stop();
    return 0;
}

int VoiceWinIsPlaying(SoundVoice* v)
{
    if (!v->backend) return -1;
    // The playing flag is set by VoiceWinPlay and cleared by VoiceWinStop.
    if (UnderXAudio2()) return v->playing ? 1 : 0;
    DWORD status = 0;
    if (FAILED(Buffer(v)->GetStatus(&status))) return -1;
    return (status & DSBSTATUS_PLAYING) ? 1 : 0;
}

int VoiceWinGetPosition(SoundVoice* v, int32_t* play, int32_t* write)
{
    // Returns 2 under XAudio2, which has no DirectSound cursor; play and write are left unchanged.
    // The frequency and lock calls below do the same.
    if (UnderXAudio2()) return 2;
    if (!v->backend) return -1;
    DWORD p = 0, w = 0;
    if (FAILED(Buffer(v)->GetCurrentPosition(&p, &w))) return -1;
    if (play) *play = static_cast<int32_t>(p);
    if (write) *write = static_cast<int32_t>(w);
    return 0;
}

int VoiceWinSetPosition(SoundVoice* v, int32_t bytes)
{
    if (!v->backend) return -1;
    if (UnderXAudio2()) {
        // Bytes become frames: 4000 bytes with nBlockAlign 4 give frame 1000. Flushing the queue
        // makes the next pass resubmit from that frame.
        const int32_t frame = v->format.nBlockAlign ? bytes / v->format.nBlockAlign : 0;
        v->playPosition = frame;
        v->submittedPosition = frame;
        Source(v)->FlushSourceBuffers();
        return 0;
    }
    Buffer(v)->SetCurrentPosition(static_cast<DWORD>(bytes));
    return 0;
}

int VoiceWinGetFrequency(SoundVoice* v, int32_t* frequency)
{
    if (UnderXAudio2()) return 2;
    if (!v->backend) return -1;
    DWORD f = 0;
    if (FAILED(Buffer(v)->GetFrequency(&f))) return -1;
    *frequency = static_cast<int32_t>(f);
    return 0;
}

int VoiceWinSetFrequency(SoundVoice* v, int32_t frequency)
{
    if (!v->backend) return -1;
    if (UnderXAudio2()) {
        // Frequency becomes a ratio of the sound's rate: 22050 on a 44100 Hz voice gives 0.5; 0 or
        // an unknown rate gives 1.0.
        const float ratio = frequency == 0 || v->format.nSamplesPerSec == 0
                                ? 1.0f
                                : static_cast<float>(frequency) / static_cast<float>(v->format.nSamplesPerSec);
        Source(v)->SetFrequencyRatio(ratio, XAUDIO2_COMMIT_NOW);
        return 0;
    }
    Buffer(v)->SetFrequency(static_cast<DWORD>(frequency < 0 ? 0 : frequency));
    return 0;
}

int VoiceWinLock(SoundVoice* v, uint32_t offset, uint32_t bytes, void** first, uint32_t* firstBytes, void** second,
                 uint32_t* secondBytes)
{
    if (UnderXAudio2()) return 2;
    if (!v->backend) return -1;
    DWORD n1 = 0, n2 = 0;
    if (FAILED(Buffer(v)->Lock(offset, bytes, first, &n1, second, &n2, 0))) return -1;
    *firstBytes = n1;
    *secondBytes = n2;
    return 0;
}

int VoiceWinUnlock(SoundVoice* v, void* first, uint32_t firstBytes, void* second, uint32_t secondBytes)
{
    // Under XAudio2 there is no device buffer; unlock refreshes the stereo copy from the regions
    // the caller wrote into data->data. The copy sits at twice each region's offset, so mono bytes
    // at offset 10 land at 20.
    if (UnderXAudio2()) {
        if (!v->data || !v->data->second) return 0;
        const int bits = v->format.wBitsPerSample;
        const struct {
            void* p;
            uint32_t n;
        } regions[2] = {{first, firstBytes}, {second, secondBytes}};
        for (const auto& r : regions) {
            if (!r.p || r.n == 0) continue;
            const size_t offset = static_cast<uint8_t*>(r.p) - v->data->data;
            uint8_t* out = v->data->second + offset * 2;
            const uint8_t* in = static_cast<const uint8_t*>(r.p);
            // 8-bit: each byte goes to both channels. 16-bit: each 2-byte sample goes to the left
            // frame half at 2i and the right at 2i + 2.
            if (bits == 8) {
                for (uint32_t i = 0; i < r.n; ++i) out[2 * i] = out[2 * i + 1] = in[i];
            } else if (bits == 16) {
                for (uint32_t i = 0; i + 1 < r.n; i += 2) {
                    out[2 * i] = out[2 * i + 2] = in[i];
                    out[2 * i + 1] = out[2 * i + 3] = in[i + 1];
                }
            }
        }
        return 0;
    }
    if (!v->backend) return -1;
    return FAILED(Buffer(v)->Unlock(first, firstBytes, second, secondBytes)) ? -1 : 0;
}

int VoiceWinApplyVolumePan(SoundVoice* v)
{
    if (!v->backend) return -1;
    if (UnderXAudio2()) {
        float gains[8];
        // channelVolumes are hundredths of a decibel: -600 gives 10^(-0.3), about 0.50. For one or
        // two channels, a negative pan cuts the right gain and a positive pan the left, so pan
        // -600 halves the right.
        for (int i = 0; i < 8; ++i) gains[i] = std::pow(10.0f, v->channelVolumes[i] / 100.0f / 20.0f);
        if (v->format.nChannels <= 2) {
            if (v->pan < 0) gains[1] *= std::pow(10.0f, v->pan / 2000.0f);
            else if (v->pan > 0) gains[0] *= std::pow(10.0f, -v->pan / 2000.0f);
        }
        Source(v)->SetChannelVolumes(static_cast<UINT>(v->outputChannels), gains, XAUDIO2_COMMIT_NOW);
        return 0;
    }
    IDirectSoundBuffer* b = Buffer(v);
    // With three or more channels only channel 0's volume, clamped to -10000..0, and the pan are
    // passed on.
    if (v->format.nChannels >= 3) {
        b->SetVolume(std::clamp(v->channelVolumes[0], -10000, 0));
        b->SetPan(v->pan);
        return 0;
    }
    int32_t d0 = v->channelVolumes[0], d1 = v->channelVolumes[1];
    if (v->is3D) {
        // For 3D, each channel's level becomes linear, pan3D scales one side (pan3D -0.5 halves
        // channel 0), volume3D scales both, and the result goes back to hundredths of a decibel
        // floored at -20000: gain 0.5 gives about -602.
        double g0 = std::pow(10.0, v->channelVolumes[0] / 2000.0), g1 = std::pow(10.0, v->channelVolumes[1] / 2000.0);
        if (v->pan3D < 0) g0 *= 1.0 + v->pan3D;
        else if (v->pan3D > 0) g1 *= 1.0 - v->pan3D;
        g0 *= v->volume3D;
        g1 *= v->volume3D;
        d0 = g0 > 0 ? static_cast<int32_t>(std::max(20.0 * std::log10(g0) * 100.0, -20000.0)) : -20000;
        d1 = g1 > 0 ? static_cast<int32_t>(std::max(20.0 * std::log10(g1) * 100.0, -20000.0)) : -20000;
    }
    const int32_t p = v->pan;
    // Levels are shifted to 0..10000 and a pan takes away from the far side, then the louder side
    // sets the volume and the ratio sets the pan.
    const int32_t f0 = p < 0 ? 10000 : 10000 - p;
    const int32_t f1 = p < 0 ? p + 10000 : 10000;
    const int32_t l0 = (std::clamp(d0, -10000, 0) + 10000) * f0 / 10000;
    const int32_t l1 = (std::clamp(d1, -10000, 0) + 10000) * f1 / 10000;
    int32_t volume, pan;
    // Trace: pan 0, d0 0, d1 -2000 give l0 10000 and l1 8000, so volume 0 and pan 10000 / 10000 *
    // 8000 - 10000 = -2000.
    if (l0 > l1) {
        volume = l0 - 10000;
        pan = static_cast<int32_t>(10000.0f / l0 * l1) - 10000;
    } else if (l0 < l1) {
        volume = l1 - 10000;
        pan = 10000 - static_cast<int32_t>(10000.0f / l1 * l0);
    } else {
        volume = l0 - 10000;
        pan = 0;
    }
    b->SetPan(pan);
    b->SetVolume(volume);
    return 0;
}

int VoiceWinApply3D(SoundVoice* v)
{
    if (!v->backend) return -1;
    if (UnderXAudio2()) {
        SoundWinStateRecord& s = SoundWinState;
        // Without the X3DAudioCalculate entry point, no 3D processing happens.
        if (!s.X3DAudioCalculate) return -1;
        UINT flags = X3DAUDIO_CALCULATE_MATRIX | X3DAUDIO_CALCULATE_LPF_DIRECT | X3DAUDIO_CALCULATE_LPF_REVERB |
                     X3DAUDIO_CALCULATE_REVERB | X3DAUDIO_CALCULATE_DOPPLER;
        // LFE redirection is requested only when the output speakers include an LFE channel.
        if (s.channelMask & SPEAKER_LOW_FREQUENCY) flags |= X3DAUDIO_CALCULATE_REDIRECT_TO_LFE;
        // Room for up to 256 source-by-destination coefficients.
        float matrix[256] = {};
        X3DAUDIO_DSP_SETTINGS dsp{};
        dsp.pMatrixCoefficients = matrix;
        dsp.SrcChannelCount = v->format.nChannels;
        dsp.DstChannelCount = static_cast<UINT>(s.outputChannels);
        s.X3DAudioCalculate(s.x3dInstance, &s.x3dListener, &v->emitter, flags, &dsp);
        // The low-pass coefficient becomes a filter frequency by 2 sin(pi / 6 * c): c = 1 gives
        // 1.0, c = 0 gives 0.
        const XAUDIO2_FILTER_PARAMETERS direct{LowPassFilter,
                                               2.0f * std::sin(3.14159265f / 6.0f * dsp.LPFDirectCoefficient), 1.0f};
        const XAUDIO2_FILTER_PARAMETERS reverb{LowPassFilter,
                                               2.0f * std::sin(3.14159265f / 6.0f * dsp.LPFReverbCoefficient), 1.0f};
        // The Doppler factor replaces any ratio set by VoiceWinSetFrequency.
        Source(v)->SetFrequencyRatio(dsp.DopplerFactor, XAUDIO2_COMMIT_NOW);
        Source(v)->SetOutputMatrix(s.masteringVoice, dsp.SrcChannelCount, dsp.DstChannelCount, matrix,
                                   XAUDIO2_COMMIT_NOW);
        if (v->submix) {
            float reverbMatrix[64];
            // Capped at 8 channels so the n * n reverb levels fit the 64-entry matrix.
            const UINT n = std::min<UINT>(dsp.SrcChannelCount, 8);
            for (UINT i = 0; i < n * n; ++i) reverbMatrix[i] = dsp.ReverbLevel;
            Source(v)->SetOutputMatrix(v->submix, n, n, reverbMatrix, XAUDIO2_COMMIT_NOW);
            Source(v)->SetOutputFilterParameters(v->submix, &reverb, XAUDIO2_COMMIT_NOW);
        }
        Source(v)->SetOutputFilterParameters(s.masteringVoice, &direct, XAUDIO2_COMMIT_NOW);
        return 0;
    }
    const SoundListener3D& l = SoundSystemState.listener;
    float d[3] = {v->position[0] - l.position[0], v->position[1] - l.position[1], v->position[2] - l.position[2]};
    const float squared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // Tiny distances become 0, then the floor of 1e-13 keeps the normalising division below from
    // dividing by zero.
    float distance = squared < 1e-7f ? 0.0f : std::sqrt(squared);
    if (distance < 1e-13f) distance = 1e-13f;
    // Linear fall-off: radius 14 and distance 7 give 0.5; beyond the radius the level is 0.
    const float attenuation = distance > v->radius ? 0.0f : 1.0f - distance / v->radius;
    for (float& c : d) c /= distance;
    const float dot = std::clamp(l.front[0] * d[0] + l.front[1] * d[1] + l.front[2] * d[2], -1.0f, 1.0f);
    // a is twice the angle between the listener's front and the direction to the sound: 0 straight
    // ahead, pi to the side, 2 pi behind. Between the cone angles the volume is interpolated.
    const float a = 2.0f * std::acos(dot);
    float cone;
    if (a < l.innerAngle) cone = l.innerVolume;
    else if (a > l.outerAngle) cone = l.outerVolume;
    else cone = l.innerVolume + (a - l.innerAngle) / (l.outerAngle - l.innerAngle) * (l.outerVolume - l.innerVolume);
    v->volume3D = cone * attenuation;
    // pan3D is the direction's projection on the listener's right axis, clamped to plus or minus
    // 0.8, so pan3D alone never fully silences a channel.
    v->pan3D = std::clamp(l.right[0] * d[0] + l.right[1] * d[1] + l.right[2] * d[2], -0.8f, 0.8f);
    return VoiceApplyVolumePan(v);
}

int VoiceWinSet3DPosition(SoundVoice* v, const float* position)
{
    // Only the emitter changes; the position takes effect at the next VoiceWinApply3D under
    // XAudio2.
    v->emitter.Position = {position[0], position[1], position[2]};
    return 0;
}

int VoiceWinSet3DVelocity(SoundVoice* v, const float* velocity)
{
    v->emitter.Velocity = {velocity[0], velocity[1], velocity[2]};
    return 0;
}

int VoiceWinSet3DRadius(SoundVoice* v, float radius)
{
    // The radius becomes the curve scaler, stretching every distance curve set up in
    // VoiceWinInit3D.
    v->emitter.CurveDistanceScaler = radius;
    return 0;
}

// Returns -1 when nothing is being tracked or the tail has ended, and 0 while the voice plays or
// its tail still runs. The first call after a stop starts the clock; 3000 ms later the reverb is
// disabled.
int VoiceWinReverbTailCheck(SoundVoice* v)
{
    if (!UnderXAudio2() || !v->submix || v->reverbTailState == 0) return -1;
    if (v->playing) return 0;
    if (v->reverbTailState == 1) {
        v->reverbTailState = 2;
        v->reverbTailStart = static_cast<int32_t>(GetMillisecondClock());
        return 0;
    }
    const int32_t now = static_cast<int32_t>(GetMillisecondClock());
    // Across the clock's wrap the sum needs more than 32 bits.
    const int64_t elapsed =
        now < v->reverbTailStart ? int64_t{now} + 2147483647 - v->reverbTailStart : int64_t{now} - v->reverbTailStart;
    if (elapsed < 3000) return 0;
    v->reverbTailState = 0;
    v->submix->DisableEffect(0, XAUDIO2_COMMIT_NOW);
    return -1;
}

}  // namespace KyLib
