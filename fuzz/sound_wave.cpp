// Fuzz target: the sound converter (RIFF WAVE and Ogg Vorbis) over memory
// streams, reading the whole sound, then seeking and reading a piece again.
#include <cstddef>
#include <cstdint>

#include "file/KyStream.h"
#include "memory/KyMemory.h"
#include "sound/KySoundConvert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace KyLib;
    if (size > (1u << 20)) return 0;
    MemoryStreamData* memory = MemoryStreamDataCreate(data, static_cast<uint32_t>(size));
    if (memory == nullptr) return 0;
    StreamDescriptor stream{*MemoryStreamFunctionsQuery(), memory};
    SoundConverter converter{};
    if (SoundConverterOpen(&converter, &stream, 0, 2, 0) == 0) {
        WAVEFORMATEX format{};
        void* pcm = nullptr;
        int32_t bytes = 0;
        if (SoundConverterReadAll(&converter, &format, &pcm, &bytes) == 0 && pcm != nullptr) KY_FREE(pcm);
        uint8_t piece[4096];
        SoundConverterSeek(&converter, 1);
        SoundConverterRead(&converter, piece, sizeof piece);
        SoundConverterTotalBytes(&converter);
        SoundConverterClose(&converter);
    }
    MemoryStreamDataRelease(memory);
    return 0;
}
