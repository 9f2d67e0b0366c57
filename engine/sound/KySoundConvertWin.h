#pragma once
// The platform's sound conversion routes: compressed RIFF WAVE and MP3
// through the Audio Compression Manager (kind 2), and PCM decoded whole by
// another route (kind 3); the engine's own MPEG audio frame-header parser.
#include <cstdint>

#include "sound/KySoundConvert.h"
#include "win/dshow.h"
#include "win/msacm.h"

namespace KyLib {

// Converter flags of the platform routes.
constexpr int32_t kConvertSkipAcmWave = 4;
constexpr int32_t kConvertSkipAcmMp3 = 8;
constexpr int32_t kConvertSkipMediaGraph = 16;

// ACM source pieces: at least this many bytes, and at least one block.
constexpr int32_t kAcmSourcePiece = 2048;

struct SoundConverterWinState {
    // Kind 2: ACM streams.
    WAVEFORMATEX* sourceFormat;
    HACMSTREAM mainStream;
    HACMSTREAM spareStream;
    uint8_t* compressed;
    int32_t compressedSize;
    int32_t mainOffset;
    int32_t totalFrames;  // -1 unknown
    int32_t spareOffset;
    int32_t spareConverted;
    uint8_t* spareBuffer;
    // Kind 3: decoded PCM.
    uint8_t* pcm;
    int64_t pcmCapacity;
    int32_t pcmSize;
    int32_t pcmReadPosition;
};

struct MpegFrameInfo {
    int32_t version;  // 1 MPEG-1, 2 MPEG-2
    int32_t layer;    // 1, 2 or 3
    int32_t bitRate;  // kbit/s
    int32_t sampleRate;
    int32_t padding;
    int32_t channels;
    int32_t frameBytes;
    int32_t sampleFrames;
};

// 0 valid, -1 a reserved or invalid field (free format included), -2 no
// frame sync.
int MpegAudioFrameHeaderParse(const uint8_t* header, MpegFrameInfo* info);
// Where the audio of an MP3 image starts after its ID3v2 tag (0 without).
int64_t Id3v2AudioStart(const uint8_t* head, int64_t size);

int AcmWaveOpen(SoundConverter* c);
int AcmMp3Open(SoundConverter* c);
// The DirectShow route: decodes the whole file into a kind-3 state.
int DecodeMp3ThroughMediaGraph(SoundConverter* c);
// The sample grabber's callback of that route: appends the sample's PCM to
// the converter's block, which grows by 1 MB steps (dropped when it cannot).
int GrabberAppendPcm(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* end, BOOL typeChanged, void* user);
// The first pin of the filter in that direction, with a reference; or null.
IPin* MediaFilterPinFind(IBaseFilter* filter, PIN_DIRECTION direction);
// The kind-2 read: one block from the main stream; 0, or -1 at the end.
int AcmStreamConvertLoop(SoundConverter* c);

}  // namespace KyLib
