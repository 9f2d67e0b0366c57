// Fuzz target: the MCI sequencer's check of MIDI files (bare or in a RIFF
// "RMID" form), which every image passes before the synthesizer reads it.
#include <cstddef>
#include <cstdint>

#include "win/kymidi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t offset = 0, length = 0;
    if (KyPlatform::MidiImageCheck(data, size, &offset, &length) == 0) {
        // What passes lies inside the image.
        if (offset > size || length > size - offset) __builtin_trap();
    }
    return 0;
}
