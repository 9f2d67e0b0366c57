#pragma once
// Sound voices: one playable buffer of PCM in one wave format, over a
// back-end voice (a DirectSound buffer, or an XAudio2 source voice fed from
// engine memory), or kept by the engine itself in software-buffer mode.
#include <atomic>
#include <cstdint>

#include "sound/KySoundConvert.h"
#include "win/xaudio2.h"

namespace KyLib {

// Reference-counted PCM storage: the data at the first 16-byte boundary
// after the header, and (when asked for) a second area of twice the size for
// mono data widened to stereo.
struct SharedPcmBlock {
    uint8_t* data;
    uint8_t* second;
    int32_t size;
    std::atomic<int32_t> references;
};
SharedPcmBlock* SharedPcmBlockAlloc(int32_t size, int32_t withSecondArea);
SharedPcmBlock* SharedPcmBlockAddRef(SharedPcmBlock* block);
// Drops one reference; frees the block at 0.
void SharedPcmBlockRelease(SharedPcmBlock* block);

class SOUNDBUFFER_CALLBACK;

struct SoundVoice {
    int32_t initialised;
    int32_t pan;
    int32_t channelVolumes[8];
    int32_t frequency;  // -1: the format's rate
    uint32_t length;    // frames
    WAVEFORMATEX format;
    SharedPcmBlock* data;
    std::atomic<int32_t> playing;
    std::atomic<int32_t> playPosition;       // frames
    std::atomic<int32_t> submittedPosition;  // frames
    std::atomic<int32_t> loop;
    int32_t panFactor;
    int32_t volumeFactor;
    std::atomic<int32_t> reverbTailState;
    int32_t reverbTailStart;
    int32_t is3D;
    float position[3];
    float front[3];
    float top[3];
    float velocity[3];
    float cone[4];
    float radius;
    float innerRadius;
    int32_t dirty3D;
    float volume3D;
    float pan3D;
    void* backend;  // IDirectSoundBuffer* or IXAudio2SourceVoice*
    IXAudio2SubmixVoice* submix;
    IUnknown* reverbEffect;
    SOUNDBUFFER_CALLBACK* callback;
    XAUDIO2FX_REVERB_PARAMETERS reverbParameters;
    int32_t outputChannels;
    X3DAUDIO_EMITTER emitter;
    X3DAUDIO_CONE emitterCone;
    float channelAzimuths[8];
};

struct VoiceLockRegions {
    int32_t start;
    uint8_t* first;
    uint8_t* second;
    int32_t firstLength;
    int32_t secondLength;
    int32_t firstWritten;
    int32_t secondWritten;
    int32_t firstLeft;
    int32_t secondLeft;
};

// Software-buffer mode: the engine keeps data and positions and makes no
// back-end object. Nothing in the engine turns it on.
extern int32_t SoundSoftwareBufferMode;

int VoiceCreate(SoundVoice* v, int32_t bytes, const WAVEFORMATEX* format, SoundVoice* source, int32_t is3D);
int VoiceDuplicate(SoundVoice* v, SoundVoice* source, int32_t is3D);
int VoiceRelease(SoundVoice* v);
int VoicePlay(SoundVoice* v, int32_t loop);
int VoiceStop(SoundVoice* v, int32_t reverbOff);
int VoiceIsPlaying(SoundVoice* v);
int VoiceGetPosition(SoundVoice* v, int32_t* play, int32_t* write);
int VoiceSetPosition(SoundVoice* v, int32_t bytes);
int VoiceGetFrequency(SoundVoice* v, int32_t* frequency);
int VoiceSetFrequency(SoundVoice* v, int32_t frequency);
int VoiceSetPan(SoundVoice* v, int32_t pan);
int VoiceSetChannelVolume(SoundVoice* v, int32_t channel, int32_t volume);
int VoiceSetVolume(SoundVoice* v, int32_t volume);
int VoiceApplyVolumePan(SoundVoice* v);
int VoiceSet3DPosition(SoundVoice* v, const float* position);
int VoiceSet3DRadius(SoundVoice* v, float radius);
int VoiceSet3DVelocity(SoundVoice* v, const float* velocity);
int VoiceLock(SoundVoice* v, uint32_t offset, uint32_t bytes, void** first, uint32_t* firstBytes, void** second,
              uint32_t* secondBytes);
int VoiceUnlock(SoundVoice* v, void* first, uint32_t firstBytes, void* second, uint32_t secondBytes);
int StreamSourceReadToVoice(VoiceLockRegions* regions, SoundConverter* converter, int32_t bytes);

}  // namespace KyLib
