// Text conversion through the direct converters against the C library's
// iconv on the same Japanese text (about 64 KiB of mixed kana, kanji and
// ASCII).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "text/KyCharCode.h"

namespace {

// Repeats one UTF-16 line until the text holds at least 32768 code units, then converts it from
// page 1200 into the benchmark's source page; the vector is cut to the count CodeTextConvert
// returns, so every case reads identical text in its own encoding.
std::vector<uint8_t> JapaneseText(int page)
{
    const std::u16string line = u"ステージ３をクリアしました。Score: 12345 (★×7) 次は森の奥へ進もう！\n";
    std::u16string text;
    while (text.size() < 32768) text += line;
    // The output gets room for four bytes per UTF-16 unit plus four.
    std::vector<uint8_t> out(text.size() * 4 + 4);
    out.resize(KyLib::CodeTextConvert(text.c_str(), 1200, out.data(), static_cast<uint32_t>(out.size()), page));
    return out;
}

void KyConvert(benchmark::State& state, int from, int to)
{
    // The code tables are built before the timed loop, so only the conversion itself is measured.
    KyLib::CodeTablesBuild();
    const std::vector<uint8_t> source = JapaneseText(from);
    std::vector<uint8_t> out(source.size() * 4 + 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            KyLib::CodeTextConvert(source.data(), from, out.data(), static_cast<uint32_t>(out.size()), to));
    }
    // Throughput is counted in source bytes, the same count IconvConvert reports, so the two rates
    // compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void IconvConvert(benchmark::State& state, int from, const char* fromName, const char* toName)
{
    const std::vector<uint8_t> source = JapaneseText(from);
    std::vector<char> out(source.size() * 4 + 8);
    iconv_t cd = iconv_open(toName, fromName);
    for (auto _ : state) {
        // A call with all-null arguments puts the descriptor back into its initial shift state, so
        // each pass starts fresh.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(source.data()));
        // The last code unit of the source, sized by CodePageUnitSize for its page, is left out of
        // iconv's input, while the bytes reported below still include it.
        size_t inLeft = source.size() - static_cast<size_t>(KyLib::CodePageUnitSize(from));
        char* outPtr = out.data();
        size_t outLeft = out.size();
        benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &outPtr, &outLeft));
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

// Each engine case sits beside an iconv case on the same page numbers, which the iconv side names
// CP932, UTF-16LE, UTF-8 and CP936.
BENCHMARK_CAPTURE(KyConvert, SjisToUtf16, 932, 1200);
BENCHMARK_CAPTURE(IconvConvert, SjisToUtf16, 932, "CP932", "UTF-16LE");
BENCHMARK_CAPTURE(KyConvert, Utf16ToSjis, 1200, 932);
BENCHMARK_CAPTURE(IconvConvert, Utf16ToSjis, 1200, "UTF-16LE", "CP932");
BENCHMARK_CAPTURE(KyConvert, Utf8ToUtf16, 65001, 1200);
BENCHMARK_CAPTURE(IconvConvert, Utf8ToUtf16, 65001, "UTF-8", "UTF-16LE");
BENCHMARK_CAPTURE(KyConvert, Utf16ToUtf8, 1200, 65001);
BENCHMARK_CAPTURE(IconvConvert, Utf16ToUtf8, 1200, "UTF-16LE", "UTF-8");
BENCHMARK_CAPTURE(KyConvert, GbkToUtf16General, 936, 1200);
BENCHMARK_CAPTURE(IconvConvert, GbkToUtf16General, 936, "CP936", "UTF-16LE");

}  // namespace
