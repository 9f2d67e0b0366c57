// EmbeddedTextBlobDecode on arbitrary text, out of place into an output of
// exactly the decoded size and in place, which must agree; then the decoded
// bytes as an LZ block.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/KyEmbeddedData.h"
#include "base/KyPackLz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const int64_t decoded = KyLib::EmbeddedTextBlobDecode(text, size, nullptr, 0);
    if (decoded < 0) return 0;
    if (static_cast<uint64_t>(decoded) > size) __builtin_trap();  // 8 characters give 7 bytes

    auto* out = new uint8_t[decoded ? decoded : 1];
    const int64_t result = KyLib::EmbeddedTextBlobDecode(text, size, out, static_cast<size_t>(decoded));
    std::vector<char> inPlace(text, text + size);
    const int64_t inPlaceResult = KyLib::EmbeddedTextBlobDecode(inPlace.data(), size, inPlace.data(), size);
    if (result != inPlaceResult) __builtin_trap();
    if (result >= 0) {
        if (result != decoded || std::memcmp(out, inPlace.data(), static_cast<size_t>(result)) != 0) __builtin_trap();
        const int64_t expanded = KyLib::PackLzExpand(out, static_cast<size_t>(result), nullptr, 0);
        if (expanded >= 0 && expanded <= (1 << 20)) {
            std::vector<uint8_t> block(static_cast<size_t>(expanded));
            KyLib::PackLzExpand(out, static_cast<size_t>(result), block.data(), block.size());
        }
    } else if (std::memcmp(inPlace.data(), text, size) != 0) {
        __builtin_trap();  // a refused in-place decode leaves the text as it was
    }
    delete[] out;
    return 0;
}
