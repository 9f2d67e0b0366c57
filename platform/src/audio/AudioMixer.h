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

// Starts loading the MIDI synthesizer's sound font on a thread of its own,
// so that the first MIDI play does not wait for it (Mci.cpp). Called when the
// real device opens.
void MidiSynthPreload();

// Gain of a level in hundredths of a decibel; -10000 and below are silent.
float MillibelGain(int32_t level);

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
