/*
 * Declares the sound system's data: Sound objects that are either normal multi-voice sounds with
 * shared PCM or stream sounds fed from up to three sources, soft sounds that hold either sample
 * data or a player with a ring buffer, and music objects. Each kind lives in a handle manager
 * whose init and delete hooks set up and release the object, while the global state adds five
 * head-and-tail lists that the periodic services walk. Stream sounds can share another stream's
 * voices, which ties the owner's lifetime to its sharers through a count and a delete-pending
 * flag. Start-up must come before the services and pause calls, which return -1 while the system
 * is not initialised or the backend is not ready.
 */
#pragma once
// Sound: the Sound, SoftSound and Music handle kinds, the sound system's
// state and lists, loading, stream sounds, playback and parameters, soft
// sounds and players, pitch and speed conversion; and the services the
// engine core calls (start, end, per-frame processing, pause and resume).
#include <cstdint>

#include "base/KyMath.h"
#include "handle/KyAsyncLoad.h"
#include "handle/KyHandle.h"
#include "memory/KyRingBuffer.h"
#include "sound/KySoundConvert.h"
#include "sound/KySoundVoice.h"
#include "sound/KySoundWin.h"

namespace KyLib {

// Sizes the per-voice arrays; loops that release or pause visit all entries and check each voice's
// initialised flag, while the services stop at voiceCount.
constexpr int kSoundVoiceMax = 10;
constexpr int kStreamSourceMax = 3;
constexpr int32_t kStreamNotPrimed = -800;

struct StreamSoundSource {
    int8_t repeat;  // extra passes; -1 = forever from the loop start
    int32_t kind;   // 0 decoded whole, 2 file image in memory, 3 read from the caller's stream
    // Freed on release for every kind.
    uint8_t* image;
    int32_t imageSize;
    StreamDescriptor stream;  // memory stream over the image (kinds 0 and 2)
    int32_t loopStart;
    int32_t loopEnd;
    // Closed on release when initialised; for kind 3 its stream belongs to the caller unless
    // streamOwned says otherwise.
    SoundConverter converter;
};

struct SoundObject {
    HandleHeader header;
    // On the 3D list only when is3D is set; the delete hook unlinks it.
    HandleListNode node3D;
    int32_t is3D;
    // Mirrors membership of playingNode; StoppedSoundsRemove clears the flag and the node together
    // once no voice sounds.
    int32_t onPlayingList;
    HandleListNode playingNode;
    // While set, playEndNode is on the play-end list and PlayEndDeleteProcess destroys the handle
    // once playback has ended.
    int32_t onPlayEndList;
    HandleListNode playEndNode;
    // Engine-owned sounds survive the first destroy passes of start-up and shutdown and go only in
    // the last shutdown pass.
    int32_t engineOwned;
    int32_t voiceCount;
    // Set per voice by SoundsPauseResume; a paused voice also decides on its own whether
    // PlayEndDeleteProcess sees the sound as ended.
    int32_t paused[kSoundVoiceMax];
    int32_t wasPlaying[kSoundVoiceMax];
    SoundVoice voices[kSoundVoiceMax];
    WAVEFORMATEX format;
    int32_t voiceKind;  // 0 normal, 1 stream
    int32_t streamPlayType;
    // Handle of the stream whose voices this one shares, -1 for none; the owner counts its sharers
    // in sharerCount and cannot be freed while that is above 0.
    HandleValue sharedOwner;
    int32_t sharerCount;
    // Kept on the owner and reset to -1 when the sharer it names is deleted.
    HandleValue voiceUser;
    // Set on an owner deleted while it still has sharers; lookups then hide it and the last sharer
    // destroys it.
    int32_t deletePending;
    int32_t teardownDone;  // the delete steps ran once already
    int32_t ringSize;
    int32_t writePosition;
    int32_t refillLimit;
    StreamSoundSource sources[kStreamSourceMax];
    // One flag per source, telling whether release closes the caller's stream for kind 3.
    uint8_t streamOwned[kStreamSourceMax];
    int32_t sourceCount;
    int32_t currentSource;
    int32_t currentPlayCount;
    int32_t bytesRead;
    int32_t totalSamples;
    int32_t playedBytes;
    int32_t lastPlayPosition;
    uint8_t active;
    uint8_t endWritten;
    uint8_t loopPending;
    uint8_t allDone;
    int32_t loopPosition;
    int32_t endPosition;
    int32_t endPlayPosition;
    int32_t loopRingPosition;
    // On the stream list until the final release of a stream sound.
    HandleListNode streamNode;
    int32_t pcmBytes;
    uint8_t* pcm;
    // Shared count of holders of pcm; the last holder to release frees both.
    int32_t* pcmReferences;
    int32_t currentVoice;
    // All eight entries are zeroed by the init hook.
    int32_t channelVolumes[8];
    int32_t pan;
    int32_t frequency;
    Vec3F position3D;
    // Set to 14 by the init hook.
    float radius3D;
    Vec3F velocity3D;
};

struct SoftSoundObject {
    HandleHeader header;
    // Picks what the delete hook frees: samples for data, ring, voice and list node for players.
    int32_t isPlayer;
    WAVEFORMATEX format;
    int32_t sampleCount;
    uint8_t* samples;
    HandleListNode playerNode;
    int32_t queuedSamples;
    RingBuffer ring;
    // Pause state set by SoftPlayersPauseResume; resume replays only when wasPlaying and started
    // are both set.
    int32_t paused;
    int32_t wasPlaying;
    SoundVoice voice;
    int32_t ringSize;
    int32_t writePosition;
    int32_t silenceStart;
    int32_t silenceWatch;
    int32_t silenceReached;
    int32_t lowThreshold;
    int32_t started;
};

struct MusicObject {
    HandleHeader header;
    int32_t playing;
    int32_t confirmed;
    int32_t volume;
    uint8_t* midiData;
    int32_t midiSize;
    int32_t startTime;
    void* segment;
};

struct SoundLoadParams {
    // Start-up defaults, in field order: 0, 0, 0, 0, 1.0, 0, 1.0, 0, 2, 0.
    int32_t engineOwned;
    int32_t is3D;
    int32_t dataKind;  // 0 normal, 2 stream over a memory copy, 3 stream from the file
    int32_t pitchChange;
    float pitchRate;
    int32_t speedChange;
    float speedRate;
    int32_t converterFlags;
    int32_t vorbisBytesPerSample;
    int32_t decoderChoice;
};

// Each list is a head and tail sentinel pair; walks run from head.next until the tail node is
// reached.
struct SoundListsRecord {
    HandleListNode head3D, tail3D;
    HandleListNode headStream, tailStream;
    HandleListNode headPlayer, tailPlayer;
    HandleListNode headPlayEnd, tailPlayEnd;
    HandleListNode headPlaying, tailPlaying;
};

struct SoundSystemStateRecord {
    // Read through load() by the services and pause calls, which refuse to run while it is 0.
    std::atomic<int32_t> initialised;
    int32_t outputRate;
    SoundListener3D listener;
    SoundListsRecord lists;
    // One sine period over 65536 entries, filled on every start-up.
    int16_t sineTable[65536];
    SoundLoadParams loadDefaults;
};
extern SoundSystemStateRecord SoundSystemState;

// ---- System (start, end, deletion, services) ----------------------------------------

int SoundSystemStartUp();
int SoundSystemShutDown();
// Delete hooks return 0 when the object is released; the Sound hook returns 1 for a stream kept
// back for its sharers.
int32_t SoundHandleInitHook(void* object);
int32_t SoundHandleDeleteHook(void* object);
int32_t SoftSoundDeleteHook(void* object);
int32_t MusicHandleInitHook(void* object);
int32_t MusicHandleDeleteHook(void* object);
// Destroy-pass predicates: nonzero keeps the object out of that pass.
int32_t SoundIsEngineOwned(void* object);
int32_t SoftSoundIsPlayer(void* object);
int32_t SoftSoundIsNotPlayer(void* object);
int StreamSoundsProcess();
int SoftPlayersFeed();
// Both return -1 when the backend is not ready and 0 when the Sound kind is not registered.
int StoppedSoundsRemove();
int PlayEndDeleteProcess();
// A nonzero pause pauses and 0 resumes.
int SoundsPauseResume(int pause);
int SoftPlayersPauseResume(int pause);
// The Sound object of a handle: null for another kind or a stale value, and
// for a loading handle unless loading ones are accepted.
SoundObject* SoundObjectGet(HandleValue handle, bool acceptLoading = false);
// Unlike SoundObjectGet, it has no delete-pending check.
SoftSoundObject* SoftSoundObjectGet(HandleValue handle, bool acceptLoading = false);
LockRecord* SoundLock();
LockRecord* SoftSoundLock();

// ---- Loading ----------------------------------------------------------------------------

HandleValue SoundFileLoad(const char* path, int voices, int share);
void SoundLoadParamsDefault(SoundLoadParams* params);
HandleValue SoundFileLoadW(SoundLoadParams* params, const char16_t* path, int voices, int share, int async,
                           void* inJob);
int SoundFileLoadInto(SoundLoadParams* params, HandleValue handle, const char16_t* path, int voices, int share,
                      void* inJob);
int SoundFileReadWhole(const char16_t* path, void** data, int32_t* size);
int LoadSoundMemByMemImageBase(SoundLoadParams* params, HandleValue handle, const void* image, int size, int voices,
                               int share, void* inJob);
HandleValue SoundFromMemImage(SoundLoadParams* params, int create, HandleValue handle, const void* image, int size,
                              int voices, int share, int async, void* inJob);
HandleValue SoundHandleCreate(int is3D, int engineOwned, void* inJob);
int SoundHandleVoicesCreate(const WAVEFORMATEX* format, int size, int voiceKind, int count, HandleValue handle,
                            void* inJob);
int TemporaryWaveImageBuild(void** image, int32_t* imageSize, const WAVEFORMATEX* format, int formatSize,
                            const void* pcm, int pcmSize);
int32_t SoundFileLoadAsyncJob(AsyncLoadJob* job);
int32_t SoundFromMemImageAsyncJob(AsyncLoadJob* job);
// Returns -1 for anything that is not a live Sound handle, loading ones excepted.
int DeleteSoundHandle(HandleValue handle);

// ---- Stream sounds ----------------------------------------------------------------------

int AddSreamSound(SoundLoadParams* params, StreamDescriptor* stream, int repeat, HandleValue handle, int kind,
                  int* closeStream, HandleValue share, void* inJob);
int StreamSoundAddFile(SoundLoadParams* params, const char16_t* path, int repeat, HandleValue handle, int kind,
                       HandleValue share, void* inJob);
int StreamSoundImageSourceAdd(SoundLoadParams* params, const void* image, int size, int repeat, HandleValue handle,
                              int kind, HandleValue share, void* inJob);
int StreamReadWhole(StreamDescriptor* stream, void** data, int32_t* size);
int StreamSoundPlayPrepare(HandleValue handle, void* inJob);
int StreamSoundRefill(HandleValue handle, void* inJob);
int StreamSoundPositionUpdate(HandleValue handle, int position, void* inJob);
int StreamSoundSourceAdvance(SoundObject* sound, VoiceLockRegions* regions, int playPosition);
void StreamSilenceFill(SoundObject* sound, VoiceLockRegions* regions, int bytes);
int SoundHandleVoiceFind(HandleValue handle, SoundObject* sound, SoundVoice** voice, int takeOver);
int StreamSoundPlaybackStart(HandleValue handle, int playType, int fromTop);
int StreamSoundPlaySetup(HandleValue handle, SoundObject* sound, int playType, int fromTop, SoundVoice** voice);
int StreamSoundPlaybackStop(HandleValue handle);
int StreamSoundIsPlaying(HandleValue handle);

// ---- Playback and parameters ------------------------------------------------------------

int SoundPlaybackStart(HandleValue handle, int playType, int fromTop);
int SoundPlayVoiceSelect(SoundObject* sound, int fromTop);
void SoundVoiceParamsApply(SoundObject* sound, SoundVoice* voice);
int SoundPlaybackStop(HandleValue handle);
int SoundHandleIsPlaying(HandleValue handle);
int SoundHandleSetVolume(int volume, HandleValue handle);
int SoundHandleFrequency(HandleValue handle);
int SoundHandleLengthSamples(HandleValue handle);
int SoundHandleLengthMs(HandleValue handle);
int SamplesToMilliseconds(int rate, int samples);

// ---- Soft sounds and players ------------------------------------------------------------

int AddSoftSoundData(HandleValue handle, int player, int channels, int bits, int rate, int isFloat, int sampleCount);
HandleValue SoftSoundCreate(int player, int channels, int bits, int rate, int sampleCount, int isFloat,
                            HandleValue formatSource, int async);
HandleValue SoftSoundCreateBlank(int channels, int bits, int rate, int sampleCount, int isFloat);
HandleValue SoftSoundFromFile(SoundLoadParams* params, const char16_t* path, const void* image, int imageSize,
                              int async);
int SoftSoundFromFileInto(SoundLoadParams* params, HandleValue handle, const char16_t* path, const void* image,
                          int size, void* inJob);
int SoftSoundFormatQuery(HandleValue handle, int* channels, int* bits, int* rate, int* isFloat);
int SoftSoundSampleCount(HandleValue handle);
int SoftSoundIntToFloat(HandleValue source, HandleValue destination);
int SoftSoundFloatToInt(HandleValue source, HandleValue destination);
int SoftSoundCopySamples(HandleValue source, HandleValue destination);
int SoftSoundDiscard(HandleValue handle);

// ---- Pitch and speed ----------------------------------------------------------------------

int PitchSpeedSoundBuild(HandleValue sound, SoundLoadParams* params, HandleValue softSound, int voices, void* inJob);
int SoftSoundTimeScale(HandleValue source, HandleValue destination);
int SoftSoundResample(HandleValue source, HandleValue destination);

// ---- Music ---------------------------------------------------------------------------------

int CurrentMusicStop();
int MusicEndProcess();
int MciMidiNotify();

}  // namespace KyLib
