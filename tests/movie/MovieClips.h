#pragma once
// Clips the movie tests write themselves: Ogg Theora with libtheora's
// encoder (frames of solid colours, optional granule gaps) and MPEG-1 or
// MPEG-4 files with FFmpeg's encoders and muxers.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KyMovieTest {

using Bytes = std::vector<uint8_t>;

struct Rgb {
    int r, g, b;
};

struct TheoraClipSpec {
    int width = 64, height = 48;  // multiples of 16
    int frames = 8;
    int fpsNumerator = 30, fpsDenominator = 1;
    int keyframeEvery = 64;
    // Colour of each frame.
    std::function<Rgb(int frame)> colour = [](int) { return Rgb{128, 128, 128}; };
    // When set, the pictures instead: the sample of a plane (0 Y, 1 U, 2 V;
    // the chroma planes at half the size) at x, y of that plane.
    std::function<int(int frame, int plane, int x, int y)> sample;
    // Extra time frames skipped before each data frame (granule gaps); empty
    // for none.
    std::vector<int> gapBefore;
    bool headersOnly = false;  // stop after the three header packets
};

Bytes TheoraClip(const TheoraClipSpec& spec);
// The clip with an Ogg Vorbis sound track of a sine (44.1 kHz mono) of the
// given length in the same file: both streams' first pages, then their
// other header pages, then the data pages of each.
Bytes TheoraClipWithSound(const TheoraClipSpec& spec, int soundMilliseconds);

struct FfmpegClipSpec {
    std::string container = "mpeg";  // an FFmpeg muxer name
    std::string codec = "mpeg1video";
    int width = 64, height = 48;
    int frames = 10;
    int fps = 25;
    std::function<Rgb(int frame)> colour = [](int) { return Rgb{128, 128, 128}; };
    bool sound = false;  // an MPEG audio track of a 440 Hz sine, 44.1 kHz stereo
};

// Writes the clip into a file; false when the encoder or muxer is missing.
bool FfmpegClip(const FfmpegClipSpec& spec, const std::string& path);

// The video-range YUV of a colour.
void RgbToYuv(const Rgb& c, int* y, int* u, int* v);
// The distinct colours the clips cycle through.
Rgb PaletteColour(int index);

Bytes ReadAll(const std::string& path);
void WriteAll(const std::string& path, const Bytes& bytes);

}  // namespace KyMovieTest
