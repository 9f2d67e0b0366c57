/*
 * Declares the XAudio2 and X3DAudio interfaces that the engine's sound code calls. The engine
 * object comes from XAudio2Create; from it come a mastering voice, then optional submix voices,
 * then source voices whose sends name the voices they feed. Audio reaches a source voice as
 * XAUDIO2_BUFFER records passed to SubmitSourceBuffer and plays after Start, while the voice
 * reports progress through IXAudio2VoiceCallback on the mixing thread. X3DAudioInitialize fills a
 * handle from the mastering voice's channel mask, and X3DAudioCalculate turns a listener and an
 * emitter into X3DAUDIO_DSP_SETTINGS whose matrix and Doppler factor go to SetOutputMatrix and
 * SetFrequencyRatio.
 */
#pragma once
// XAudio2 and X3DAudio as far as the engine uses them: the engine object,
// mastering, submix and source voices fed with submitted buffers and the
// voice callbacks, the reverb effect, and the 3D audio calculation.
#include "com.h"
#include "wave.h"

// Zero for channels or rate asks the mastering or submix voice to take the device's own count and
// rate.
#define XAUDIO2_DEFAULT_CHANNELS 0u
#define XAUDIO2_DEFAULT_SAMPLERATE 0u
// As operationSet, applies a change at once instead of holding it for a later batch commit.
#define XAUDIO2_COMMIT_NOW 0u
// A send with this flag lets SetOutputFilterParameters filter the signal along that send.
#define XAUDIO2_SEND_USEFILTER 0x0080u
// The largest maxFrequencyRatio CreateSourceVoice takes; SetFrequencyRatio on a voice cannot pass
// the value it was created with.
#define XAUDIO2_MAX_FREQ_RATIO 1024.0f
#define XAUDIO2_E_INVALID_CALL ((HRESULT)0x88960001u)
#define XAUDIO2_E_DEVICE_INVALIDATED ((HRESULT)0x88960004u)
// Speaker bits make up the channel mask that GetChannelMask returns and X3DAudioInitialize takes;
// front left plus front right is 0x3.
#define SPEAKER_FRONT_LEFT 0x1u
#define SPEAKER_FRONT_RIGHT 0x2u
#define SPEAKER_LOW_FREQUENCY 0x8u

enum AUDIO_STREAM_CATEGORY { AudioCategory_Other = 0, AudioCategory_GameEffects = 6 };
enum XAUDIO2_FILTER_TYPE { LowPassFilter = 0, BandPassFilter, HighPassFilter, NotchFilter };

struct IXAudio2Voice;

// XAudio2 reads pAudioData in place, so the bytes must stay valid until OnBufferEnd reports this
// buffer's pContext.
struct XAUDIO2_BUFFER {
    UINT Flags;
    UINT AudioBytes;
    const BYTE* pAudioData;
    UINT PlayBegin;
    UINT PlayLength;
    UINT LoopBegin;
    UINT LoopLength;
    UINT LoopCount;
    void* pContext;
};

struct XAUDIO2_SEND_DESCRIPTOR {
    UINT Flags;
    IXAudio2Voice* pOutputVoice;
};
// With null sends a voice feeds the mastering voice; otherwise each of the SendCount descriptors
// names one output voice.
struct XAUDIO2_VOICE_SENDS {
    UINT SendCount;
    XAUDIO2_SEND_DESCRIPTOR* pSends;
};
struct XAUDIO2_EFFECT_DESCRIPTOR {
    IUnknown* pEffect;
    BOOL InitialState;
    UINT OutputChannels;
};
struct XAUDIO2_EFFECT_CHAIN {
    UINT EffectCount;
    XAUDIO2_EFFECT_DESCRIPTOR* pEffectDescriptors;
};
struct XAUDIO2_FILTER_PARAMETERS {
    XAUDIO2_FILTER_TYPE Type;
    float Frequency;
    float OneOverQ;
};
// BuffersQueued counts submitted buffers not yet finished, the playing one included.
struct XAUDIO2_VOICE_STATE {
    void* pCurrentBufferContext;
    UINT BuffersQueued;
    ULONGLONG SamplesPlayed;
};

// The callback interface a source voice calls on the mixing thread.
struct IXAudio2VoiceCallback {
    virtual void OnVoiceProcessingPassStart(UINT bytesRequired) = 0;
    virtual void OnVoiceProcessingPassEnd() = 0;
    virtual void OnStreamEnd() = 0;
    // The context arguments are the pContext values of the buffers concerned, so OnBufferEnd is
    // where that buffer's memory may be released.
    virtual void OnBufferStart(void* context) = 0;
    virtual void OnBufferEnd(void* context) = 0;
    virtual void OnLoopEnd(void* context) = 0;
    virtual void OnVoiceError(void* context, HRESULT error) = 0;

protected:
    // Protected, so the callback object is never deleted through this interface; its owner must
    // keep it alive while the voice exists.
    ~IXAudio2VoiceCallback() = default;
};

struct IXAudio2Voice {
    virtual HRESULT EnableEffect(UINT index, UINT operationSet) = 0;
    virtual HRESULT DisableEffect(UINT index, UINT operationSet) = 0;
    virtual HRESULT SetEffectParameters(UINT index, const void* parameters, UINT bytes, UINT operationSet) = 0;
    virtual HRESULT SetOutputFilterParameters(IXAudio2Voice* destination, const XAUDIO2_FILTER_PARAMETERS* parameters,
                                              UINT operationSet) = 0;
    virtual HRESULT SetChannelVolumes(UINT channels, const float* volumes, UINT operationSet) = 0;
    // The matrix holds destinationChannels × sourceChannels floats, one row per destination
    // channel; a mono voice to a stereo output takes two floats, left gain then right gain.
    virtual HRESULT SetOutputMatrix(IXAudio2Voice* destination, UINT sourceChannels, UINT destinationChannels,
                                    const float* matrix, UINT operationSet) = 0;
    // Voices end only through DestroyVoice; the protected destructor below stops delete on these
    // pointers.
    virtual void DestroyVoice() = 0;

protected:
    ~IXAudio2Voice() = default;
};

struct IXAudio2SourceVoice : IXAudio2Voice {
    virtual HRESULT Start(UINT flags, UINT operationSet) = 0;
    virtual HRESULT Stop(UINT flags, UINT operationSet) = 0;
    virtual HRESULT SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer, const void* extra) = 0;
    // Drops buffers that have not started; each still gets its OnBufferEnd.
    virtual HRESULT FlushSourceBuffers() = 0;
    // A ratio of 2.0 plays twice as fast, an octave higher.
    virtual HRESULT SetFrequencyRatio(float ratio, UINT operationSet) = 0;
    virtual void GetState(XAUDIO2_VOICE_STATE* state, UINT flags) = 0;

protected:
    ~IXAudio2SourceVoice() = default;
};

struct IXAudio2SubmixVoice : IXAudio2Voice {
protected:
    ~IXAudio2SubmixVoice() = default;
};

struct IXAudio2MasteringVoice : IXAudio2Voice {
    virtual HRESULT GetChannelMask(DWORD* mask) = 0;

protected:
    ~IXAudio2MasteringVoice() = default;
};

struct IXAudio2 : IUnknown {
    virtual HRESULT CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, UINT flags,
                                      float maxFrequencyRatio, IXAudio2VoiceCallback* callback,
                                      const XAUDIO2_VOICE_SENDS* sends, const XAUDIO2_EFFECT_CHAIN* effects) = 0;
    // Voices run in increasing stage order, so a submix may send only to a voice of a higher stage
    // or to the mastering voice.
    virtual HRESULT CreateSubmixVoice(IXAudio2SubmixVoice** voice, UINT channels, UINT rate, UINT flags, UINT stage,
                                      const XAUDIO2_VOICE_SENDS* sends, const XAUDIO2_EFFECT_CHAIN* effects) = 0;
    // A null deviceId selects the default output device.
    virtual HRESULT CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT channels, UINT rate, UINT flags,
                                         LPCWSTR deviceId, const XAUDIO2_EFFECT_CHAIN* effects,
                                         AUDIO_STREAM_CATEGORY category) = 0;

protected:
    ~IXAudio2() = default;
};

// The reverb effect's parameters, 52 bytes, followed in the newer layout by
// a flag (56 bytes).
#pragma pack(push, 1)
struct XAUDIO2FX_REVERB_PARAMETERS {
    // Packed to 56 bytes: two 4-byte fields, twelve bytes, eight floats (32 bytes) and the 4-byte
    // flag; the size goes with the record to SetEffectParameters.
    float WetDryMix;
    UINT ReflectionsDelay;
    BYTE ReverbDelay;
    BYTE RearDelay;
    BYTE PositionLeft;
    BYTE PositionRight;
    BYTE PositionMatrixLeft;
    BYTE PositionMatrixRight;
    BYTE EarlyDiffusion;
    BYTE LateDiffusion;
    BYTE LowEQGain;
    BYTE LowEQCutoff;
    BYTE HighEQGain;
    BYTE HighEQCutoff;
    float RoomFilterFreq;
    float RoomFilterMain;
    float RoomFilterHF;
    float ReflectionsGain;
    float ReverbGain;
    float DecayTime;
    float Density;
    float RoomSize;
    BOOL DisableLateField;
};
#pragma pack(pop)
static_assert(sizeof(XAUDIO2FX_REVERB_PARAMETERS) == 56, "reverb parameters are 52 bytes plus a flag");

struct XAUDIO2FX_REVERB_I3DL2_PARAMETERS {
    float WetDryMix;
    int Room;
    int RoomHF;
    float RoomRolloffFactor;
    float DecayTime;
    float DecayHFRatio;
    int Reflections;
    float ReflectionsDelay;
    int Reverb;
    float ReverbDelay;
    float Diffusion;
    float Density;
    float HFReference;
};

// Exported by "XAudio2_8.dll".
HRESULT WINAPI XAudio2Create(IXAudio2** object, UINT flags, UINT processor);
// The effect object goes into XAUDIO2_EFFECT_DESCRIPTOR::pEffect of a voice's effect chain.
HRESULT WINAPI CreateAudioReverb(IUnknown** effect);

// ---- X3DAudio -------------------------------------------------------------------

#define X3DAUDIO_HANDLE_BYTESIZE 20
// These flags are ORed into X3DAudioCalculate's flags; each fills its own field of
// X3DAUDIO_DSP_SETTINGS (matrix, DopplerFactor, the two LPF coefficients, ReverbLevel).
#define X3DAUDIO_CALCULATE_MATRIX 0x00000001u
#define X3DAUDIO_CALCULATE_DOPPLER 0x00000020u
#define X3DAUDIO_CALCULATE_LPF_DIRECT 0x00000008u
#define X3DAUDIO_CALCULATE_LPF_REVERB 0x00000010u
#define X3DAUDIO_CALCULATE_REVERB 0x00000004u
#define X3DAUDIO_CALCULATE_REDIRECT_TO_LFE 0x00010000u

// Opaque bytes that X3DAudioInitialize fills and every X3DAudioCalculate call reads.
typedef BYTE X3DAUDIO_HANDLE[X3DAUDIO_HANDLE_BYTESIZE];

struct X3DAUDIO_VECTOR {
    float x, y, z;
};
struct X3DAUDIO_CONE {
    float InnerAngle, OuterAngle, InnerVolume, OuterVolume, InnerLPF, OuterLPF, InnerReverb, OuterReverb;
};
// Distance is scaled by the emitter's CurveDistanceScaler; points run in increasing distance.
struct X3DAUDIO_DISTANCE_CURVE_POINT {
    float Distance;
    float DSPSetting;
};
struct X3DAUDIO_DISTANCE_CURVE {
    X3DAUDIO_DISTANCE_CURVE_POINT* pPoints;
    UINT PointCount;
};
// OrientFront and OrientTop must be unit length and at right angles to each other.
struct X3DAUDIO_LISTENER {
    X3DAUDIO_VECTOR OrientFront;
    X3DAUDIO_VECTOR OrientTop;
    X3DAUDIO_VECTOR Position;
    X3DAUDIO_VECTOR Velocity;
    X3DAUDIO_CONE* pCone;
};
// ChannelCount must match the source voice's channels; pChannelAzimuths holds one angle per
// channel when there are several.
struct X3DAUDIO_EMITTER {
    X3DAUDIO_CONE* pCone;
    X3DAUDIO_VECTOR OrientFront;
    X3DAUDIO_VECTOR OrientTop;
    X3DAUDIO_VECTOR Position;
    X3DAUDIO_VECTOR Velocity;
    float InnerRadius;
    float InnerRadiusAngle;
    UINT ChannelCount;
    float ChannelRadius;
    float* pChannelAzimuths;
    X3DAUDIO_DISTANCE_CURVE* pVolumeCurve;
    X3DAUDIO_DISTANCE_CURVE* pLFECurve;
    X3DAUDIO_DISTANCE_CURVE* pLPFDirectCurve;
    X3DAUDIO_DISTANCE_CURVE* pLPFReverbCurve;
    X3DAUDIO_DISTANCE_CURVE* pReverbCurve;
    float CurveDistanceScaler;
    float DopplerScaler;
};
// The caller supplies pMatrixCoefficients with room for SrcChannelCount × DstChannelCount floats,
// two for mono into stereo.
struct X3DAUDIO_DSP_SETTINGS {
    float* pMatrixCoefficients;
    float* pDelayTimes;
    UINT SrcChannelCount;
    UINT DstChannelCount;
    float LPFDirectCoefficient;
    float LPFReverbCoefficient;
    float ReverbLevel;
    float DopplerFactor;
    float EmitterToListenerAngle;
    float EmitterToListenerDistance;
    float EmitterVelocityComponent;
    float ListenerVelocityComponent;
};

// Exported by "XAudio2_8.dll".
HRESULT WINAPI X3DAudioInitialize(UINT speakerChannelMask, float speedOfSound, X3DAUDIO_HANDLE instance);
void WINAPI X3DAudioCalculate(const X3DAUDIO_HANDLE instance, const X3DAUDIO_LISTENER* listener,
                              const X3DAUDIO_EMITTER* emitter, UINT flags, X3DAUDIO_DSP_SETTINGS* dsp);
