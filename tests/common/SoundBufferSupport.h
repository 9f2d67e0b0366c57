#pragma once
// DirectSound buffers for tests that play known samples.
#include <cstddef>
#include <cstdint>

#include "win/dsound.h"

namespace KyTest {

// A 16-bit PCM buffer with volume control holding the given samples
// (interleaved channels); null when the buffer is not made.
IDirectSoundBuffer* SoundBufferOf(IDirectSound* sound, int channels, int rate, const int16_t* samples, size_t count);

}  // namespace KyTest
