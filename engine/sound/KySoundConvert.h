#pragma once
// Sound conversion: a sound file read through a stream descriptor becomes
// linear PCM. Routes in order: RIFF WAVE (PCM or 32-bit float), Ogg Vorbis,
// then the platform's converters (compressed WAVE, MP3).
#include <cstdint>

#include "file/KyStream.h"
#include "win/wave.h"

namespace KyLib {

// Converter flags.
constexpr int32_t kConvertSkipWave = 1;      // bit 0: no RIFF WAVE
constexpr int32_t kConvertPlatformOnly = 2;  // bit 1: straight to the platform routes

enum SoundConverterKind : int32_t {
    SoundConverterKindWave = 0,
    SoundConverterKindVorbis = 1,
    SoundConverterKindAcm = 2,
    SoundConverterKindDecoded = 3,
};

struct VorbisDecoderState;
struct SoundConverterWinState;

struct SoundConverter {
    int32_t initialised;
    int32_t endReached;
    int32_t kind;
    StreamDescriptor stream;
    int32_t fmtPosition, fmtSize;
    int32_t dataPosition, dataSize;
    WAVEFORMATEX outputFormat;
    // RIFF WAVE
    uint8_t* floatBuffer;
    int32_t floatBufferSize;
    WAVEFORMATEX sourceFormat;
    // Ogg Vorbis
    VorbisDecoderState* vorbis;
    // Output block
    uint8_t* blockBuffer;
    int32_t blockSize;
    int32_t fill;
    int32_t readOffset;
    int32_t position;
    int32_t bytesPerSample;
    int32_t decoderVariant;
    // The platform routes' state (kinds 2 and 3)
    SoundConverterWinState* win;
};

int SoundConverterSystemStartUp();
int SoundConverterSystemShutDown();

int SoundConverterOpen(SoundConverter* c, const StreamDescriptor* stream, int32_t flags, int32_t bytesPerSample,
                       int32_t decoderVariant);
int SoundConverterRead(SoundConverter* c, void* destination, int32_t bytes);
int SoundConverterSeek(SoundConverter* c, int32_t frame);
int SoundConverterTotalBytes(SoundConverter* c);
int SoundConverterFormat(SoundConverter* c, WAVEFORMATEX* format);
// The whole sound in one tracked block (the caller frees it).
int SoundConverterReadAll(SoundConverter* c, WAVEFORMATEX* format, void** pcm, int32_t* bytes);
int SoundConverterClose(SoundConverter* c);

// The checks every format that enters the sound code passes: tag 1 (8, 16,
// 24 or 32 bits) or 3 (32 bits), 1 to 8 channels, 100 to 384000 Hz, block
// align = channels x bits / 8. The bytes per second are recomputed.
bool WaveFormatSane(WAVEFORMATEX* format);

// The platform routes (compressed WAVE and MP3).
int SoundConverterWinOpen(SoundConverter* c, const StreamDescriptor* stream, int32_t flags);
int SoundConverterWinRead(SoundConverter* c);
int SoundConverterWinSeek(SoundConverter* c, int32_t frame);
int SoundConverterWinTotalBytes(SoundConverter* c);
int SoundConverterWinClose(SoundConverter* c);
int AcmLibraryLoad();
int AcmLibraryUnload();

}  // namespace KyLib
