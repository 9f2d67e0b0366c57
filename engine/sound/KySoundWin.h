#pragma once
// The sound output back end: DirectSound (the default) or XAudio2, the sound
// thread, the reverb presets and the 3D listener; and the back-end half of
// every voice operation.
#include <atomic>
#include <cstdint>

#include "base/KyLock.h"
#include "sound/KySoundVoice.h"
#include "win/dmusic.h"
#include "win/dsound.h"
#include "win/xaudio2.h"

namespace KyLib {

constexpr int kReverbPresetCount = 30;

// The engine's 3D listener, read by the DirectSound 3D model.
struct SoundListener3D {
    float position[3];
    float front[3];
    float velocity[3];
    float innerAngle, outerAngle, innerVolume, outerVolume;
    float right[3];
};

struct SoundWinStateRecord {
    IUnknown* output;  // IXAudio2 or IDirectSound; non-null = ready
    IXAudio2* xaudio2;
    IDirectSound* directSound;
    int32_t midiMode;          // 0 MCI, 1 DirectMusic
    int32_t xaudio2Switch;     // 1 try XAudio2 first; 1 after start = XAudio2 is the output
    int32_t softwareLocation;  // 1 software buffers instead of static ones
    HMODULE xaudio2Module;
    HRESULT(WINAPI* XAudio2Create)(IXAudio2**, UINT, UINT);
    HRESULT(WINAPI* CreateAudioReverb)(IUnknown**);
    HRESULT(WINAPI* X3DAudioInitialize)(UINT, float, X3DAUDIO_HANDLE);
    void(WINAPI* X3DAudioCalculate)(const X3DAUDIO_HANDLE, const X3DAUDIO_LISTENER*, const X3DAUDIO_EMITTER*, UINT,
                                    X3DAUDIO_DSP_SETTINGS*);
    X3DAUDIO_HANDLE x3dInstance;
    DWORD channelMask;
    int32_t outputChannels;
    IXAudio2MasteringVoice* masteringVoice;
    XAUDIO2FX_REVERB_PARAMETERS reverbPresets[kReverbPresetCount];
    X3DAUDIO_LISTENER x3dListener;
    X3DAUDIO_CONE x3dListenerCone;
    IDirectSoundBuffer* primaryBuffer;
    IDirectSoundBuffer* silentBuffer;
    HANDLE thread;
    DWORD threadId;
    std::atomic<int32_t> threadStop;  // 0 run, 1 asked to stop, 2 stopped
    // MIDI mode 1: the DirectMusic loader and performance.
    IDirectMusicLoader8* musicLoader;
    IDirectMusicPerformance8* musicPerformance;
};
extern SoundWinStateRecord SoundWinState;

extern const XAUDIO2FX_REVERB_I3DL2_PARAMETERS ReverbPresetsI3dl2[kReverbPresetCount];

int SoundBackendReady();
int SoundWinStartUp();
int SoundWinThreadStart();
int SoundWinThreadStop();
int SoundWinShutDown();
// The back end's settings (nothing in the engine changes them by itself).
int SoundWinXAudio2SwitchSet(int32_t on);
// 0 the MCI sequencer, 1 DirectMusic; read by the next start.
int SoundWinMidiModeSet(int32_t mode);
int ConvertReverbParamNew(const XAUDIO2FX_REVERB_I3DL2_PARAMETERS* i3dl2, XAUDIO2FX_REVERB_PARAMETERS* native);
int ConvertReverbParamOld(const XAUDIO2FX_REVERB_I3DL2_PARAMETERS* i3dl2, XAUDIO2FX_REVERB_PARAMETERS* native);
int ReverbPresetCopy(XAUDIO2FX_REVERB_PARAMETERS* record, int preset);

// The XAudio2 voice callback: feeds its voice's source voice from engine
// memory in pieces of at most 1/60 s.
class SOUNDBUFFER_CALLBACK final : public IXAudio2VoiceCallback {
public:
    explicit SOUNDBUFFER_CALLBACK(SoundVoice* voice) : voice_(voice) {}
    void OnVoiceProcessingPassStart(UINT bytesRequired) override;
    void OnVoiceProcessingPassEnd() override {}
    void OnStreamEnd() override {}
    void OnBufferStart(void*) override {}
    void OnBufferEnd(void* context) override;
    void OnLoopEnd(void*) override {}
    void OnVoiceError(void*, HRESULT) override {}

private:
    SoundVoice* voice_;
};

// Back-end voice operations; 2 = the voice layer answers from its own fields.
int VoiceWinCreate(SoundVoice* v, int32_t bytes, const WAVEFORMATEX* format, SoundVoice* source, int32_t is3D);
int VoiceWin3DInit(SoundVoice* v, SoundVoice* source, int32_t is3D);
int VoiceWinRelease(SoundVoice* v);
int VoiceWinExists(SoundVoice* v);
int VoiceWinPlay(SoundVoice* v, int32_t loop);
int VoiceWinStop(SoundVoice* v, int32_t reverbOff);
int VoiceWinIsPlaying(SoundVoice* v);
int VoiceWinGetPosition(SoundVoice* v, int32_t* play, int32_t* write);
int VoiceWinSetPosition(SoundVoice* v, int32_t bytes);
int VoiceWinGetFrequency(SoundVoice* v, int32_t* frequency);
int VoiceWinSetFrequency(SoundVoice* v, int32_t frequency);
int VoiceWinLock(SoundVoice* v, uint32_t offset, uint32_t bytes, void** first, uint32_t* firstBytes, void** second,
                 uint32_t* secondBytes);
int VoiceWinUnlock(SoundVoice* v, void* first, uint32_t firstBytes, void* second, uint32_t secondBytes);
int VoiceWinApplyVolumePan(SoundVoice* v);
int VoiceWinApply3D(SoundVoice* v);
int VoiceWinSet3DPosition(SoundVoice* v, const float* position);
int VoiceWinSet3DVelocity(SoundVoice* v, const float* velocity);
int VoiceWinSet3DRadius(SoundVoice* v, float radius);
int VoiceWinReverbTailCheck(SoundVoice* v);

}  // namespace KyLib
