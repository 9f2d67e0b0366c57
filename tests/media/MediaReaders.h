#pragma once
// Independent readers for the generated media: PNG through libpng, and
// small Standard MIDI File and RIFF WAVE parsers written for the tests.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace KyMediaTest {

// Where the build laid the media out, and the generator itself.
std::filesystem::path MediaDir();
std::filesystem::path Generator();

struct Pixel {
    uint8_t r, g, b;
    bool operator==(const Pixel&) const = default;
};
inline constexpr Pixel kMagenta{255, 0, 255};

struct Png {
    int width = 0, height = 0, bitDepth = 0, colourType = 0, interlace = 0;
    bool transparencyChunk = false;
    std::vector<Pixel> pixels;  // only for 8-bit RGB files
    const Pixel& At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Decodes a PNG file; throws std::runtime_error when libpng refuses it.
Png ReadPng(const std::filesystem::path& path);

struct Midi {
    int format = 0, division = 0, tracks = 0;
    int64_t endTick = 0;                // latest end of track
    double seconds = 0;                 // endTick through the tempo map
    int beatsPerBar = 4, beatUnit = 4;  // first time signature
    std::map<int, int> noteOnsPerChannel;
    std::map<int, int> programPerChannel;
    int unmatchedNotes = 0;  // note-ons never switched off
    int notesPastEnd = 0;    // switched off after the end
};

// Parses a Standard MIDI File; throws std::runtime_error on any fault.
Midi ReadMidi(const std::filesystem::path& path);

struct Wav {
    int format = 0, channels = 0, rate = 0, bits = 0;
    std::vector<int16_t> samples;
    double Seconds() const { return rate ? static_cast<double>(samples.size()) / rate : 0; }
};

// Parses a RIFF WAVE file of 16-bit samples; throws std::runtime_error on
// any fault.
Wav ReadWav(const std::filesystem::path& path);

// Runs a command and returns its exit status; its output goes to `output`.
int RunCommand(const std::string& command, std::string& output);

}  // namespace KyMediaTest
