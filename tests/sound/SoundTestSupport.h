#pragma once
// Shared pieces of the sound tests: a fixture that runs the sound system on
// the layer's virtual device, and writers of the fixtures (RIFF WAVE images
// byte by byte, Ogg Vorbis through libvorbisenc).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KyTestSupport.h"
#include "KyTrackedBaseline.h"
#include "WindowTestSupport.h"
#include "sound/KySound.h"

namespace KySoundTest {

using Bytes = std::vector<uint8_t>;

struct WaveSpec {
    uint16_t tag = 1;
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    uint16_t blockAlign = 0;      // 0: channels x bits / 8
    uint32_t bytesPerSecond = 0;  // 0: rate x block align
    uint32_t fmtSize = 16;        // 16 or 18
    bool oddChunkFirst = false;   // a 3-byte "junk" chunk before "fmt "
    int64_t dataSizeField = -1;   // -1: the real size
};

// A RIFF WAVE image around the given data bytes.
Bytes WaveImage(const WaveSpec& spec, const Bytes& data);
// 16-bit samples, interleaved.
Bytes Samples16(const std::vector<int16_t>& samples);
// frames of a constant 16-bit value on every channel.
Bytes Constant16(int frames, int channels, int16_t value);
// A sine of the given frequency, 16-bit mono.
std::vector<int16_t> Sine16(int frames, int rate, double frequency, double amplitude);
// An Ogg Vorbis file of a sine, 1 or 2 channels.
Bytes VorbisImage(int channels, int rate, int frames, double frequency);

// A type-0 MIDI file at 480 ticks per quarter and the default 120 beats per
// minute (480 ticks = half a second): on each given channel its program and
// one note (middle C) held for `ticks`, then `rest` ticks of silence and the
// end of the track. Without channels, channel 0 with the piano.
struct MidiVoice {
    uint8_t channel;
    uint8_t program;
};
Bytes MidiImage(uint32_t ticks = 480, const std::vector<MidiVoice>& voices = {{0, 0}}, uint32_t rest = 0);

// Runs a converter over a memory image.
struct ConvertResult {
    int open = -1;
    WAVEFORMATEX format{};
    Bytes pcm;
    int total = -1;
};
ConvertResult ConvertAll(const Bytes& image, int flags = 0, int bytesPerSample = 2);

// Starts the sound system on the virtual device (no sound thread) in a
// temporary folder, and ends it with every tracked block freed.
class SoundSystemFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Mixes frames on the virtual device; returns the stereo float output.
    static std::vector<float> Advance(int frames);
    // Writes the bytes to a file in the temporary folder; returns its path.
    std::u16string WriteFile(const std::string& name, const Bytes& bytes);

    KyTest::ScopedTempDir dir_;
    std::unique_ptr<KyTest::TrackedBaseline> baseline_;
};

// Music over the real main window, which hears the end notifications, on
// the virtual device; the fixtures built on it start the sound system.
class MusicWindowFixture : public KyTest::WindowFixture {
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes the bytes to a file in the temporary folder; returns its path.
    std::u16string Write(const std::string& name, const Bytes& bytes);
    // Mixes the given seconds in pieces of one frame's time, each followed
    // by the game loop's pump (and, with watch, the per-frame watch of
    // playing music).
    static std::vector<float> Run(double seconds, bool watch = false);

    std::unique_ptr<KyTest::TrackedBaseline> baseline_;
};

}  // namespace KySoundTest
