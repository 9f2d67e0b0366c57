#pragma once
// Sound, music and movies: the services the engine core calls.
namespace KyLib {
int SoundConverterSystemStartUp();
int SoundConverterSystemShutDown();
int SoundSystemStartUp();
int SoundSystemShutDown();
int MovieSystemStartUp();
int MovieSystemShutDown();
int CurrentMusicStop();

int StreamSoundsProcess();
int SoftPlayersFeed();
int StoppedSoundsRemove();
int PlayEndDeleteProcess();
int MusicEndProcess();
int SoundsPauseResume(int pause);
int SoftPlayersPauseResume(int pause);
int MoviesPauseOnDeactivate();
int MoviesResumeOnActivate();
int MciMidiNotify();

}  // namespace KyLib
