#pragma once
// The layer's audio mixer: one output device (SDL, or the virtual device of
// the tests) into which every playing DirectSound buffer and XAudio2 voice
// mixes. Sources are called on the device's thread under the mixer lock;
// they never call into the engine except through XAudio2's voice callbacks,
// which take no engine lock.
#include <cstdint>
#include <mutex>

namespace KyPlatform {

class MixSource {
public:
    // Adds frames of stereo float output to out (interleaved).
    virtual void Mix(float* out, int frames) = 0;

protected:
    ~MixSource() = default;
};

// The lock that guards every source's state. Recursive: voice callbacks run
// under it and call back into their voices.
std::recursive_mutex& MixerMutex();

// The one source that guards itself (the MIDI synthesizer): the device
// mixes it before it takes the mixer lock, so that the game's calls into the
// other sources never wait for it. It must never take the mixer lock.
void MixerSelfGuardedSourceSet(MixSource* source);
// True while the virtual device is the open one; readable without a lock.
bool AudioDeviceIsVirtual();

// Opens the device for one more user (DirectSound or XAudio2 object); false
// when it cannot be opened.
bool AudioDeviceAcquire();
void AudioDeviceRelease();

// Links a source into the mix (under the mixer lock). Top-level sources
// only; submix inputs are mixed by their submix.
void MixerSourceAdd(MixSource* source);
void MixerSourceRemove(MixSource* source);

// Mixes frames of every source into out (cleared first). The device thread
// calls it; tests through AudioVirtualAdvance.
void MixerRender(float* out, int frames);

// Gain of a level in hundredths of a decibel; -10000 and below are silent.
float MillibelGain(int32_t level);

// The device's output stage: a limiter that keeps the mix below full scale
// (it acts only on peaks above its threshold, and lets go over a tenth of a
// second), then 16-bit samples, rounded.
class OutputLimiter {
public:
    static constexpr float kThreshold = 0.891f;  // -1 dBFS
    void Process(const float* in, int16_t* out, int frames);

private:
    float reduction_ = 0.0f;  // 1 - the gain
};

}  // namespace KyPlatform

namespace KyPlatform {

// A block of PCM as the mixer reads it: integer 8 (unsigned), 16, 24, 32
// bits or 32-bit float, one or more channels (the first two are heard).
struct PcmView {
    const uint8_t* data;
    uint32_t frames;
    uint16_t channels;
    uint16_t bits;
    uint16_t blockAlign;
    bool isFloat;
};

// Fixed-point frame positions: 32 bits of frames, 32 of fraction.
constexpr int kMixPositionShift = 32;
// The step of one device frame at a given source rate.
uint64_t MixStep(uint32_t sourceRate);

// Adds frames of the view, from position pos at step, with left and right
// gains and linear interpolation, to out. A looping view wraps; one that
// does not stops at its end: *ended is set and the frames after it stay
// untouched. Returns the new position.
uint64_t MixPcm(const PcmView& view, uint64_t pos, uint64_t step, float gainLeft, float gainRight, bool loop,
                float* out, int frames, bool* ended);

// One sample of a frame of the view, as float in -1..1.
float PcmSample(const PcmView& view, uint32_t frame, int channel);

}  // namespace KyPlatform
