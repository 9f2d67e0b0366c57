/*
 * Makes a DirectSound buffer in the format of 16-bit PCM and fills it with the caller's samples
 * through a single lock.
 */
#include "SoundBufferSupport.h"

#include <cstring>

namespace KyTest {

IDirectSoundBuffer* SoundBufferOf(IDirectSound* sound, int channels, int rate, const int16_t* samples, size_t count)
{
    // Two bytes per sample for each channel: stereo at 22050 Hz gives a block of 4 and 88200 bytes
    // a second.
    const auto block = static_cast<WORD>(2 * channels);
    WAVEFORMATEX format{WAVE_FORMAT_PCM,
                        static_cast<WORD>(channels),
                        static_cast<DWORD>(rate),
                        static_cast<DWORD>(rate) * block,
                        block,
                        16,
                        0};
    // count is the number of 16-bit values over all channels, so the buffer holds count * 2 bytes.
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_CTRLVOLUME, static_cast<DWORD>(count * 2), 0, &format, {}};
    IDirectSoundBuffer* buffer = nullptr;
    if (sound->CreateSoundBuffer(&desc, &buffer, nullptr) != DS_OK) return nullptr;
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (buffer->Lock(0, desc.dwBufferBytes, &p1, &n1, &p2, &n2, 0) != DS_OK) {
        buffer->Release();
        return nullptr;
    }
    std::memcpy(p1, samples, n1);
    buffer->Unlock(p1, n1, p2, n2);
    return buffer;
}

}  // namespace KyTest
