#pragma once
// The game's music (Standard MIDI Files from the note data of the music
// folder) and sound effects (synthesised WAV files).
#include <cstdint>
#include <string>
#include <vector>

namespace KyMedia {

struct MediaFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// title.mid and music01.mid .. music16.mid. Throws std::runtime_error with
// file and line when the note data has a fault.
std::vector<MediaFile> BuildMusic(const std::string& folder);

// The sixteen effects, 16-bit mono PCM.
std::vector<MediaFile> BuildSounds();

}  // namespace KyMedia
