// Fuzz target: the Ogg Theora movie decoder over a memory stream: the open
// (headers and the scan of every page), then a seek, an advance past the
// end and a fetch of the shown frame.
#include <cstddef>
#include <cstdint>

#include "file/KyStream.h"
#include "image/KyYuv.h"
#include "movie/KyMovieTheora.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace KyLib;
    if (size > (1u << 20)) return 0;
    static const int tables = BuildYuvToRgbTables();
    (void)tables;
    MemoryStreamData* memory = MemoryStreamDataCreate(data, static_cast<uint32_t>(size));
    if (memory == nullptr) return 0;
    const StreamFunctions* functions = MemoryStreamFunctionsQuery();
    StreamFunctionTable table{};
    table.tell = functions->tell;
    table.seek = functions->seek;
    table.read = functions->read;
    table.eof = functions->eof;
    table.idle = functions->idle;
    if (TheoraDecoder* decoder = TheoraStreamOpen(&table, memory, 4, 1, 0)) {
        TheoraStreamInfo info{};
        TheoraStreamDescribe(decoder, &info);
        TheoraStreamSeekFrame(decoder, info.timeFrameCount / 2);
        TheoraStreamFetchFrame(decoder, 1, 0, 0);
        TheoraStreamAdvanceFrames(decoder, info.timeFrameCount);
        TheoraStreamFetchFrame(decoder, 1, 0, 0);
        TheoraStreamClose(decoder);
    }
    MemoryStreamDataRelease(memory);
    return 0;
}
