#pragma once
// The one FluidSynth synthesizer behind the MCI sequencer and DirectMusic.
// It renders into the audio mixer, so that the MIDI clock follows the audio
// clock (the real device's or the tests' virtual one), under a lock of its
// own rather than the mixer's.
//
// Nothing slow happens on the caller's thread or on the device's: a thread
// of the synthesizer's own makes it, loads the sound font and loads the
// instruments each song selects (keeping them loaded while the song lives).
// A song asked to play while its instruments still load starts sounding as
// soon as they are ready; the virtual device instead waits for them, so
// that tests see no difference in timing.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace KyPlatform {

// An instrument: bank and program.
struct MidiPreset {
    int bank;
    int program;
    bool operator==(const MidiPreset&) const = default;
};
constexpr int kMidiDrumChannel = 9;
constexpr int kMidiDrumBank = 128;

// The instruments a Standard MIDI File (checked by MidiImageCheck) selects,
// with the defaults every channel starts on.
std::vector<MidiPreset> MidiPresetsUsed(const uint8_t* smf, size_t size);

// Opens the synthesizer's library, on the synthesizer's thread (once): true
// when it is there. Without it no synthesizer can be made.
bool MidiSynthLibraryOpen();

// Begins making the synthesizer and loading the sound font on the
// synthesizer's thread (once).
void MidiSynthStart();

class MidiSong;

// Runs on the device's thread when a play ends by itself (its clock passed
// its last event and no repeat is left), under the synthesizer's lock: it
// may post a message or set a flag, never call the functions below.
using MidiEndHook = void (*)(void* context);

enum class MidiSongStatus {
    Stopped,   // never played, or stopped
    Waiting,   // asked to play, its instruments still loading
    Sounding,  // playing
    Ended,     // played to its end
};

// A song from a checked Standard MIDI File (copied); its instruments begin
// loading at once. Null when no synthesizer can be made.
MidiSong* MidiSongCreate(const uint8_t* smf, size_t size);
// Ends the song: one that still plays is faded out within a few
// milliseconds, one that has ended lets its last notes ring.
void MidiSongDestroy(MidiSong* song);
// Plays from the top, or (fromTop false) resumes a stopped song where it
// stopped. repeats: further passes after the first, -1 without end; the
// passes follow each other without a gap. hook runs when the play ends.
bool MidiSongPlay(MidiSong* song, bool fromTop, int repeats, MidiEndHook hook, void* context);
// Stops the song where it is, fading out what sounds.
void MidiSongStop(MidiSong* song);
MidiSongStatus MidiSongStatusQuery(const MidiSong* song);

}  // namespace KyPlatform
