/*
 * Shared decoder helpers: one logs that a file was refused and returns the decoders' failure code.
 * The other reads the rest of a stream into one allocated block, capped by the caller's limit and
 * by kImageMaxBytes.
 */
#include "image/KyImageDecodeUtil.h"

#include "log/KyLog.h"
#include "memory/KyMemory.h"

namespace KyLib {

int ImageDecodeRefuse(const char16_t* format, const char16_t* what)
{
    LogFormatAddWide(u"%s 画像の読み込みに失敗しました: %s\n", format, what);
    return -1;
}

uint8_t* StreamReadRest(StreamDescriptor* s, uint64_t limit, uint32_t* bytes)
{
    *bytes = 0;
    const int64_t here = StreamTell(s);
    const int64_t size = StreamSize(s);
    if (here < 0 || size < here) return nullptr;
    uint64_t rest = static_cast<uint64_t>(size - here);
    if (rest > limit) rest = limit;
    if (rest > kImageMaxBytes) return nullptr;
    // An empty rest returns null with *bytes 0, the same as a failed read.
    if (rest == 0) return nullptr;
    auto* block = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(rest)));
    if (!block) return nullptr;
    if (!StreamReadExact(s, block, static_cast<uint32_t>(rest))) {
        KY_FREE(block);
        return nullptr;
    }
    *bytes = static_cast<uint32_t>(rest);
    return block;
}

}  // namespace KyLib
