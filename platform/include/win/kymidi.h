#pragma once
// The layer's own MIDI controls (no Windows names): the sound font the MCI
// sequencer's synthesizer loads, a test switch for the sequencer's port, and
// the check that every MIDI image passes before it is played.
#include <cstddef>
#include <cstdint>

namespace KyPlatform {

// The General MIDI sound font of the synthesizer: null selects the first of
// the installed ones found, "" none (MIDI then plays silently, keeping its
// timing). Takes effect at the next open of a sequencer device.
void MidiSoundFontSet(const char* path);
// 1 when the synthesizer has a sound font loaded.
int MidiSoundFontLoaded();
// The port the sequencer reports (MCI_SEQ_MAPPER unless a test changes it).
void MciSequencerPortSet(uint32_t port);
// Whether the sequencer takes MCI_DGV_PLAY_REPEAT (it does unless a test
// makes it refuse the flag, as a system's own sequencer does, with
// MCIERR_UNRECOGNIZED_KEYWORD).
void MciSequencerRepeatSet(bool accepted);
// Sequencer devices open now.
int MciOpenDeviceCount();

// Checks a Standard MIDI File, bare or wrapped in a RIFF "RMID" form: the
// header, every track's events and every length stay inside the image.
// 0 and the place of the MIDI file inside the image, or -1.
int MidiImageCheck(const uint8_t* data, size_t size, size_t* smfOffset, size_t* smfSize);

}  // namespace KyPlatform
