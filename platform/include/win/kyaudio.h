#pragma once
// The layer's own audio controls (no Windows names): the one output device
// behind DirectSound and XAudio2, and a virtual device for tests, in which
// nothing is opened and the test advances the mixer by a number of frames.
#include <cstdint>

namespace KyPlatform {

// The device runs at this rate, two channels.
constexpr int kAudioDeviceRate = 44100;
constexpr int kAudioDeviceChannels = 2;

// Switches the virtual device on or off. Takes effect at the next opening
// of the device (when no DirectSound or XAudio2 object holds it).
void AudioVirtualDeviceSet(bool on);
bool AudioVirtualDeviceQuery();
// 1 while a DirectSound or XAudio2 object holds the device.
int AudioDeviceOpenQuery();
// Virtual device: mixes the next frames (stereo, interleaved, float, full
// scale 1.0) into out when given. Returns the frames mixed, -1 when the
// virtual device is not open.
int AudioVirtualAdvance(int frames, float* out);
// Virtual device: mixes the next frames into what the real device would play
// of them: 16-bit samples through its output stage (the limiter that keeps a
// loud mix below full scale, then rounding).
int AudioVirtualAdvanceOutput(int frames, int16_t* out);
// Frames the device has mixed since it was opened.
uint64_t AudioDeviceFramesMixed();

// The real device's periods since the last reset: the longest time its
// callback took, on the wall clock and on the device thread's CPU clock, in
// microseconds, and how many periods it mixed.
void AudioDevicePeriodStatsReset();
void AudioDevicePeriodStatsQuery(int64_t* longestWallUs, int64_t* longestCpuUs, uint64_t* periods);

}  // namespace KyPlatform
