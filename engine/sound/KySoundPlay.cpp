// Sound playback: starts, stops and queries, the round robin over a sound's
// voices, and the parameters handed to a voice at each start.
#include <cmath>

#include "base/KyMath.h"
#include "sound/KySound.h"
#include "win/kernel.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

// Returns null when the sound backend is not ready or the handle does not resolve to a sound.
SoundObject* Usable(HandleValue handle)
{
    if (!SoundBackendReady()) return nullptr;
    return SoundObjectGet(handle);
}

// Only 3D sounds join the playing list. The flag, checked under the sound lock, keeps a sound from
// being inserted twice.
void PlayingListLink(SoundObject* s)
{
    if (!s->is3D) return;
    KY_LOCK_ENTER(SoundLock());
    if (!s->onPlayingList) {
        HandleListInsert(&SoundSystemState.lists.headPlaying, &s->playingNode, s->header.handle, s);
        s->onPlayingList = 1;
    }
    LockLeave(SoundLock());
}

}  // namespace

// Does nothing when the voice has no backend object, unless software buffer mode is on.
void SoundVoiceParamsApply(SoundObject* s, SoundVoice* v)
{
    if (!VoiceWinExists(v) && !SoundSoftwareBufferMode) return;
    for (int i = 0; i < 8; ++i) VoiceSetChannelVolume(v, i, s->channelVolumes[i]);
    // Pan is clamped to -10000..10000 before it reaches the voice.
    VoiceSetPan(v, s->pan < -10000 ? -10000 : s->pan > 10000 ? 10000 : s->pan);
    VoiceSetFrequency(v, s->frequency);
    if (s->is3D) {
        const float position[3] = {s->position3D.x, s->position3D.y, s->position3D.z};
        const float velocity[3] = {s->velocity3D.x, s->velocity3D.y, s->velocity3D.z};
        VoiceSet3DPosition(v, position);
        VoiceSet3DRadius(v, s->radius3D);
        VoiceSet3DVelocity(v, velocity);
        // The 3D state is committed only for a 3D voice with pending changes. The dirty flag is
        // cleared only on success, so a failed apply is tried again on the next call.
        if (v->is3D && v->dirty3D && !SoundSoftwareBufferMode && VoiceWinApply3D(v) == 0) v->dirty3D = 0;
    }
}

// Round robin over the sound's voices. A start that is not from the top continues on the next
// voice from the position the previous voice had reached. Returns 1 when that voice is already
// playing and fromTop is 0, and -1 when its state cannot be read.
int SoundPlayVoiceSelect(SoundObject* s, int fromTop)
{
    int32_t position = 0;
    // The position is read before currentVoice moves on, so it belongs to the voice that played
    // last.
    if (s->voices[s->currentVoice].initialised) VoiceGetPosition(&s->voices[s->currentVoice], &position, nullptr);
    if (++s->currentVoice >= s->voiceCount) s->currentVoice = 0;
    SoundVoice* v = &s->voices[s->currentVoice];
    if (!v->initialised) return -1;
    const int playing = VoiceWinExists(v) || SoundSoftwareBufferMode ? VoiceIsPlaying(v) : -1;
    if (playing < 0) return -1;
    if (playing) {
        if (!fromTop) return 1;
        VoiceStop(v, 0);
    }
    VoiceSetPosition(v, fromTop ? 0 : position);
    SoundVoiceParamsApply(s, v);
    return 0;
}

int SoundPlaybackStart(HandleValue handle, int playType, int fromTop)
{
    if (!SoundBackendReady()) return -1;
    if (!MainWindowState.active.load()) WindowHooks.InactiveWait();
    SoundObject* s = Usable(handle);
    if (!s) return -1;
    if (s->voiceKind == 1) return StreamSoundPlaybackStart(handle, playType, fromTop);
    // A result of 1 means the chosen voice is already playing, which counts as success.
    if (SoundPlayVoiceSelect(s, fromTop) == 1) return 0;
    // Play type 3 starts the voice looping.
    if (VoicePlay(&s->voices[s->currentVoice], playType == 3 ? 1 : 0) < 0) return -1;
    PlayingListLink(s);
    if (playType == 0)
        while (WindowHooks.PumpMessages() == 0 && SoundHandleIsPlaying(handle) == 1) Sleep(1);
    return 0;
}

int SoundPlaybackStop(HandleValue handle)
{
    if (!SoundBackendReady()) return -1;
    auto* s = static_cast<SoundObject*>(HandleResolve(handle));
    if (HandleValueKind(handle) != HandleKindSound || !s) return -1;
    if (s->voiceKind == 1) return StreamSoundPlaybackStop(handle);
    // Paused state is cleared for every voice. The first voice whose state cannot be read ends the
    // loop with -1, and later voices are left as they are.
    for (int i = 0; i < s->voiceCount; ++i) {
        s->paused[i] = 0;
        s->wasPlaying[i] = 0;
        const int playing = VoiceIsPlaying(&s->voices[i]);
        if (playing < 0) return -1;
        if (playing) VoiceStop(&s->voices[i], 1);
    }
    return 0;
}

int SoundHandleIsPlaying(HandleValue handle)
{
    SoundObject* s = Usable(handle);
    if (!s) return -1;
    if (s->voiceKind == 1) return StreamSoundIsPlaying(handle);
    for (int i = 0; i < s->voiceCount; ++i) {
        // The first paused voice decides the answer, from the state saved when it paused.
        if (s->paused[i]) return s->wasPlaying[i] ? 1 : 0;
        if (VoiceIsPlaying(&s->voices[i]) != 0) return 1;
    }
    return 0;
}

int SoundHandleSetVolume(int volume, HandleValue handle)
{
    SoundObject* s = Usable(handle);
    if (!s) return -1;
    int32_t level = -10000;
    if (volume > 0) {
        // Volume 0..255 is mapped to hundredths of a decibel with log10(v/255)*5000. 255 gives 0
        // and 128 gives -1496. Levels are floored at -10000, but values above 255 give a positive
        // level.
        level = static_cast<int32_t>(std::log10(volume / 255.0) * 50.0 * 100.0);
        if (level < -10000) level = -10000;
    }
    for (int i = 0; i < s->voiceCount; ++i)
        if (s->voices[i].initialised) VoiceSetVolume(&s->voices[i], level);
    for (int32_t& c : s->channelVolumes) c = level;
    return 0;
}

int SoundHandleFrequency(HandleValue handle)
{
    SoundObject* s = Usable(handle);
    if (!s) return -1;
    SoundVoice* v = nullptr;
    if (s->voiceKind == 1) {
        // A stream sound reads the voice it currently holds, without taking it from another
        // handle.
        if (SoundHandleVoiceFind(handle, s, &v, 0) < 0) return -1;
    } else {
        v = &s->voices[s->currentVoice];
    }
    int32_t frequency = -1;
    if (VoiceGetFrequency(v, &frequency) < 0) return -1;
    return frequency;
}

int SoundHandleLengthSamples(HandleValue handle)
{
    SoundObject* s = Usable(handle);
    if (!s) return -1;
    if (s->voiceKind == 1) return s->totalSamples;
    // A zero block align gives -1 instead of dividing by zero.
    return s->format.nBlockAlign ? s->pcmBytes / s->format.nBlockAlign : -1;
}

int SoundHandleLengthMs(HandleValue handle)
{
    const int samples = SoundHandleLengthSamples(handle);
    if (samples < 0) return -1;
    // The handle was already checked by SoundHandleLengthSamples before SoundObjectGet is used
    // here.
    return SamplesToMilliseconds(static_cast<int>(SoundObjectGet(handle)->format.nSamplesPerSec), samples);
}

int SamplesToMilliseconds(int rate, int samples)
{
    if (rate == 0) return -1;
    // The product is taken in 64 bits, so long sounds do not overflow. 44100 samples at 44100 Hz
    // give 1000.
    return static_cast<int>(static_cast<int64_t>(samples) * 1000 / rate);
}

}  // namespace KyLib
