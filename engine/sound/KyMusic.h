#pragma once
// Music handles (kind 5) and the music back end: MIDI data played through
// the MCI sequencer from a temporary file, or, when the sequencer refuses the
// data, as an ordinary Sound (the current fallback sound).
#include <cstdint>

#include "handle/KyAsyncLoad.h"
#include "handle/KyHandle.h"

namespace KyLib {

struct MusicObject;

constexpr int kMusicTempPathUnits = 1536;  // 3072 bytes

struct MusicWinStateRecord {
    uint32_t mciDevice;
    int32_t mciPlaying;
    int32_t loop;
    HandleValue lastStarted;
    char16_t tempPath[kMusicTempPathUnits];
    int32_t tempInUse;
    HandleValue fallbackSound;
    int32_t fallbackActive;
    int32_t mciRepeat;  // 1 while the open device repeats the looping music by itself
};
extern MusicWinStateRecord MusicWinState;

HandleValue MusicFileLoad(const char* path);
HandleValue MusicFileLoadW(const char16_t* path, int async);
int MusicFileLoadInto(HandleValue handle, const char16_t* path, int inJob);
int32_t MusicFileLoadAsyncJob(AsyncLoadJob* job);
int MusicDataSet(HandleValue handle, const void* data, int size, int inJob);
int MusicPlaybackStart(HandleValue handle, int playType);
int MusicPlaybackStop(HandleValue handle);
int MusicHandleIsPlaying(HandleValue handle);
int CurrentMusicIsPlaying();

// The back end.
int MidiSegmentLoad(MusicObject* music);
int MusicWinPlay(MusicObject* music, int playType);
int MusicWinStop(MusicObject* music);
int MusicWinStatusUpdate(MusicObject* music);
int MusicWinRelease(MusicObject* music);
int SoundWinMusicIsPlaying(MusicObject* music);
// Removes the temporary MIDI file at the end of the sound system.
int MusicWinShutDown();

}  // namespace KyLib
