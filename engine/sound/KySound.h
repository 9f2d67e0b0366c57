#pragma once
// Sound, music and movies: the services the engine core calls.
namespace KyLib {
int BuildYuvToRgbTables();
int SoundConverterSystemStartUp();
int SoundConverterSystemShutDown();
int SoundSystemStartUp();
int SoundSystemShutDown();
int MovieSystemStartUp();
int MovieSystemShutDown();
int CurrentMusicStop();
}  // namespace KyLib
