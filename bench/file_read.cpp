// Reading a 64 MiB file sequentially in 4 KiB pieces: a plain read() loop,
// then through the stream table from the plain file and from an unpacked
// archive that holds the same bytes. The second read() loop reads the
// archive's data where it lies, 48 bytes into the file, so that every piece
// spans two pages as the archive reads do: what lies between it and the
// archive read is the stream layer's own cost. The third loop also
// unscrambles each piece with the engine's archive key XOR, as the archive
// read must: the least that read can cost. The fourth is the archive read's
// peer, what a user would write to read the same file: a read() loop that
// makes the key and unscrambles byte by byte in plain C++. Its set-up checks
// that its key is the engine's and that it reads the plain file's bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file/KyArchive.h"
#include "file/KyFile.h"

namespace {

using namespace KyLib;

constexpr size_t kFileBytes = 64u << 20;
constexpr uint32_t kPiece = 4096;

void PutLe(std::string& bytes, size_t at, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// A version 6 archive holding one unpacked file, BIG.BIN, at its root.
std::string ArchiveOfOne(const std::string& data)
{
    constexpr size_t kHeader = 48, kName = 20, kEntry = 64, kFolder = 32;
    std::string header(kHeader, '\0'), head(kName + kEntry + kFolder, '\0');
    header[0] = 'K';
    header[1] = 'Y';
    PutLe(header, 2, 6, 2);
    PutLe(header, 4, head.size(), 4);
    PutLe(header, 8, kHeader, 8);                 // data start
    PutLe(header, 16, kHeader + data.size(), 8);  // head start
    PutLe(header, 24, kName, 8);
    PutLe(header, 32, kName + kEntry, 8);
    PutLe(header, 40, 932, 8);
    // Name "BIG.BIN": two words, its byte sum, the search form and the name.
    const std::string name = "BIG.BIN";
    uint32_t sum = 0;
    for (char c : name) sum += static_cast<uint8_t>(c);
    PutLe(head, 0, 2, 2);
    PutLe(head, 2, sum, 2);
    head.replace(4, name.size(), name);
    head.replace(12, name.size(), name);
    PutLe(head, kName + 8, 0x20, 8);
    PutLe(head, kName + 48, data.size(), 8);
    PutLe(head, kName + 56, ~0ull, 8);
    PutLe(head, kName + kEntry + 8, ~0ull, 8);  // the root's parent
    PutLe(head, kName + kEntry + 16, 1, 8);

    uint8_t key[12];
    ArchiveKeyPrepare(nullptr, key);
    std::string body = data;
    ArchiveKeyXor(header.data(), static_cast<int64_t>(header.size()), 0, key);
    ArchiveKeyXor(head.data(), static_cast<int64_t>(head.size()), 0, key);
    ArchiveKeyXor(body.data(), static_cast<int64_t>(body.size()), static_cast<int64_t>(data.size()), key);
    return header + body + head;
}

// The files, made once in a temporary folder that becomes the current one.
struct Files {
    std::filesystem::path folder;
    Files()
    {
        folder = std::filesystem::temp_directory_path() / ("kybench-file-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder / "plain");
        std::filesystem::current_path(folder);
        std::string data(kFileBytes, '\0');
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (size_t i = 0; i < data.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(&data[i], &state, 8);
        }
        std::ofstream("plain/big.bin", std::ios::binary) << data;
        std::ofstream("pack.KYA", std::ios::binary) << ArchiveOfOne(data);
        StreamTableSelect(nullptr);
    }
    ~Files() { std::filesystem::remove_all(folder); }
};

Files& TheFiles()
{
    static Files files;
    return files;
}

void ReadLoopFrom(benchmark::State& state, const char* path, off_t start, bool unscramble = false)
{
    TheFiles();
    std::vector<char> buffer(kPiece);
    uint8_t key[kArchiveKeyBytes];
    ArchiveKeyPrepare(nullptr, key);
    for (auto _ : state) {
        const int file = open(path, O_RDONLY | O_CLOEXEC);
        if (start != 0) lseek(file, start, SEEK_SET);
        size_t total = 0;
        for (ssize_t n; total < kFileBytes && (n = read(file, buffer.data(), kPiece)) > 0;) {
            if (unscramble) ArchiveKeyXor(buffer.data(), n, static_cast<int64_t>(kFileBytes + total), key);
            total += static_cast<size_t>(n);
        }
        close(file);
        if (total != kFileBytes) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// The default key as the format describes it: twelve fill bytes, each put
// through the XOR, the multiplication and the addition.
void PlainKey(uint8_t (&key)[kArchiveKeyBytes])
{
    for (uint8_t& k : key) k = static_cast<uint8_t>((0x6B ^ 0x3D) * 0xA7 + 0x59);
}

// Reads the archive's data from its place in pieces and unscrambles each
// byte with the key byte of its position, the data's key running from the
// file's size. Hands each piece to the consumer; returns the bytes read.
template <class Consume>
size_t PlainArchiveRead(const char* path, off_t start, Consume&& consume)
{
    uint8_t key[kArchiveKeyBytes];
    PlainKey(key);
    std::vector<uint8_t> buffer(kPiece);
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return 0;
    lseek(file, start, SEEK_SET);
    size_t total = 0;
    size_t k = kFileBytes % kArchiveKeyBytes;
    for (ssize_t n; total < kFileBytes && (n = read(file, buffer.data(), kPiece)) > 0;) {
        for (ssize_t i = 0; i < n; ++i) {
            buffer[static_cast<size_t>(i)] ^= key[k];
            if (++k == kArchiveKeyBytes) k = 0;
        }
        consume(buffer.data(), static_cast<size_t>(n));
        total += static_cast<size_t>(n);
    }
    close(file);
    return total;
}

// Whether the plain read gives the plain file's bytes with the engine's key.
bool PlainArchiveReadMatches()
{
    uint8_t plain[kArchiveKeyBytes], engine[kArchiveKeyBytes];
    PlainKey(plain);
    ArchiveKeyPrepare(nullptr, engine);
    if (std::memcmp(plain, engine, sizeof plain) != 0) return false;
    const int original = open("plain/big.bin", O_RDONLY | O_CLOEXEC);
    if (original < 0) return false;
    std::vector<uint8_t> expected(kPiece);
    bool same = true;
    const size_t total = PlainArchiveRead("pack.KYA", 48, [&](const uint8_t* bytes, size_t n) {
        same = same && read(original, expected.data(), n) == static_cast<ssize_t>(n) &&
               std::memcmp(bytes, expected.data(), n) == 0;
    });
    close(original);
    return same && total == kFileBytes;
}

void ReadLoop(benchmark::State& state) { ReadLoopFrom(state, "plain/big.bin", 0); }
void ReadLoopStraddling(benchmark::State& state) { ReadLoopFrom(state, "pack.KYA", 48); }
void ReadLoopUnscrambling(benchmark::State& state) { ReadLoopFrom(state, "pack.KYA", 48, true); }

void ReadLoopUnscramblingPlainly(benchmark::State& state)
{
    TheFiles();
    if (!PlainArchiveReadMatches()) {
        state.SkipWithError("the plain read does not give the file's bytes");
        return;
    }
    for (auto _ : state) {
        uint8_t last = 0;
        const size_t total =
            PlainArchiveRead("pack.KYA", 48, [&](const uint8_t* bytes, size_t n) { last ^= bytes[n - 1]; });
        if (total != kFileBytes) state.SkipWithError("short read");
        benchmark::DoNotOptimize(last);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// Whether the stream table reads the plain file's bytes from the path.
bool TableReadMatches(const char16_t* path)
{
    void* stream = StreamTableOpen(path, 0, 1, 0);
    const int original = open("plain/big.bin", O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(kPiece), expected(kPiece);
    size_t total = 0;
    bool same = stream && original >= 0;
    for (uint32_t n; same && (n = StreamTableRead(buffer.data(), 1, kPiece, stream)) > 0; total += n)
        same = read(original, expected.data(), n) == static_cast<ssize_t>(n) &&
               std::memcmp(buffer.data(), expected.data(), n) == 0;
    if (stream) StreamTableClose(stream);
    if (original >= 0) close(original);
    return same && total == kFileBytes;
}

void ReadThroughTable(benchmark::State& state, const char16_t* path)
{
    TheFiles();
    if (!TableReadMatches(path)) {
        state.SkipWithError("the stream table does not give the file's bytes");
        return;
    }
    std::vector<char> buffer(kPiece);
    for (auto _ : state) {
        void* stream = StreamTableOpen(path, 0, 1, 0);
        size_t total = 0;
        for (uint32_t n; stream && (n = StreamTableRead(buffer.data(), 1, kPiece, stream)) > 0;) total += n;
        if (stream) StreamTableClose(stream);
        if (total != kFileBytes) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void StreamTablePlain(benchmark::State& state) { ReadThroughTable(state, u"plain\\big.bin"); }
void StreamTableArchive(benchmark::State& state) { ReadThroughTable(state, u"pack\\big.bin"); }

}  // namespace

BENCHMARK(ReadLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLoopStraddling)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLoopUnscrambling)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLoopUnscramblingPlainly)->Unit(benchmark::kMillisecond);
BENCHMARK(StreamTablePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(StreamTableArchive)->Unit(benchmark::kMillisecond);
