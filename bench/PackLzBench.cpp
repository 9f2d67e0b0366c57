// Expanding an LZ block: the engine's expander (literal runs by memchr,
// overlapping matches in doubling chunks) against the plain byte-at-a-time
// reading of the format, on a code-page table and on highly repetitive data.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "base/KyEmbeddedData.h"
#include "base/KyPackLz.h"
#include "text/KyCharCode.h"

namespace {

// The packed forward table of 932, as the engine carries it.
std::vector<uint8_t> TableBlock()
{
    const KyLib::CodePageBlobRecord& blob = KyLib::CodePageBlobs[0];
    if (KyLib::CodeTables.built.load()) return {};  // the text was decoded in place already
    std::vector<char> text(blob.text, blob.text + blob.textLength);
    const int64_t size = KyLib::EmbeddedTextBlobDecode(text.data(), text.size(), text.data(), text.size());
    return std::vector<uint8_t>(text.begin(), text.begin() + size);
}

// Runs of bytes with short periods: long overlapping matches.
std::vector<uint8_t> RepetitiveBlock()
{
    // escape 0xFF; per period p: p literals, then one match of 8195 bytes at
    // distance p (form 0, long length).
    std::vector<uint8_t> stream;
    uint32_t expanded = 0;
    for (uint32_t period = 1; period <= 16; ++period) {
        for (uint32_t i = 0; i < period; ++i) stream.push_back(static_cast<uint8_t>('a' + i));
        const uint32_t extra = 8195 - 4;
        stream.insert(stream.end(), {0xFF, static_cast<uint8_t>((extra & 31) << 3 | 4),
                                     static_cast<uint8_t>(extra >> 5), static_cast<uint8_t>(period - 1)});
        expanded += period + 8195;
    }
    const uint32_t packed = static_cast<uint32_t>(9 + stream.size());
    std::vector<uint8_t> block(packed);
    std::memcpy(block.data(), &expanded, 4);
    std::memcpy(block.data() + 4, &packed, 4);
    block[8] = 0xFF;
    std::memcpy(block.data() + 9, stream.data(), stream.size());
    return block;
}

size_t ReferenceExpand(const uint8_t* block, uint8_t* out)
{
    uint32_t expanded, packed;
    std::memcpy(&expanded, block, 4);
    std::memcpy(&packed, block + 4, 4);
    const uint8_t escape = block[8];
    size_t at = 9, n = 0;
    uint32_t previous = 0;
    while (at < packed) {
        const uint8_t b = block[at++];
        if (b != escape) {
            out[n++] = b;
            continue;
        }
        const uint8_t c = block[at++];
        if (c == escape) {
            out[n++] = escape;
            continue;
        }
        const uint32_t code = c > escape ? c - 1u : c;
        uint32_t length = code >> 3;
        if (code & 4) length |= static_cast<uint32_t>(block[at++]) << 5;
        length += 4;
        uint32_t distance = previous + 1;
        if ((code & 3) != 3) {
            uint32_t field = 0;
            for (uint32_t i = 0; i <= (code & 3); ++i) field |= static_cast<uint32_t>(block[at++]) << (8 * i);
            distance = field + 1;
        }
        previous = distance;
        for (uint32_t i = 0; i < length; ++i, ++n) out[n] = out[n - distance];
    }
    return n;
}

void Run(benchmark::State& state, const std::vector<uint8_t>& block, bool engine)
{
    if (block.empty()) {
        state.SkipWithError("no block");
        return;
    }
    const int64_t size = KyLib::PackLzExpand(block.data(), block.size(), nullptr, 0);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    if (KyLib::PackLzExpand(block.data(), block.size(), out.data(), out.size()) != size) {
        state.SkipWithError("damaged block");
        return;
    }
    for (auto _ : state) {
        if (engine) benchmark::DoNotOptimize(KyLib::PackLzExpand(block.data(), block.size(), out.data(), out.size()));
        else benchmark::DoNotOptimize(ReferenceExpand(block.data(), out.data()));
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void KyExpandTable(benchmark::State& state) { Run(state, TableBlock(), true); }
void ByteLoopExpandTable(benchmark::State& state) { Run(state, TableBlock(), false); }
void KyExpandRepetitive(benchmark::State& state) { Run(state, RepetitiveBlock(), true); }
void ByteLoopExpandRepetitive(benchmark::State& state) { Run(state, RepetitiveBlock(), false); }

BENCHMARK(KyExpandTable);
BENCHMARK(ByteLoopExpandTable);
BENCHMARK(KyExpandRepetitive);
BENCHMARK(ByteLoopExpandRepetitive);

}  // namespace
