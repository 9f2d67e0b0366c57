// Fuzz target: the platform conversion routes over memory streams: the MPEG
// frame-header parser, the MP3 scan with its ID3 skipping and decoding, and
// compressed RIFF WAVE through the ACM stand-in; reading the whole sound,
// then seeking back and forth.
#include <cstddef>
#include <cstdint>

#include "file/KyStream.h"
#include "memory/KyMemory.h"
#include "sound/KySoundConvertWin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace KyLib;
    static const int loaded = AcmLibraryLoad();
    if (loaded != 0 || size > (1u << 20)) return 0;
    if (size >= 4) {
        MpegFrameInfo info;
        if (MpegAudioFrameHeaderParse(data, &info) == 0 && (info.frameBytes <= 0 || info.sampleFrames <= 0))
            __builtin_trap();
    }
    MemoryStreamData* memory = MemoryStreamDataCreate(data, static_cast<uint32_t>(size));
    if (memory == nullptr) return 0;
    StreamDescriptor stream{*MemoryStreamFunctionsQuery(), memory};
    SoundConverter converter{};
    if (SoundConverterOpen(&converter, &stream, kConvertSkipWave | kConvertPlatformOnly | kConvertSkipMediaGraph, 2,
                           0) == 0) {
        WAVEFORMATEX format{};
        void* pcm = nullptr;
        int32_t bytes = 0;
        if (SoundConverterReadAll(&converter, &format, &pcm, &bytes) == 0 && pcm != nullptr) KY_FREE(pcm);
        uint8_t piece[4096];
        SoundConverterSeek(&converter, 3000);
        SoundConverterRead(&converter, piece, sizeof piece);
        SoundConverterSeek(&converter, 1);
        SoundConverterRead(&converter, piece, sizeof piece);
        SoundConverterClose(&converter);
    }
    MemoryStreamDataRelease(memory);
    return 0;
}
