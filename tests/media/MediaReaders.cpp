/*
 * Reads the generated media without the generator's own code. ReadPng decodes through libpng, with
 * a callback feeding it from bytes already in memory. ReadMidi and ReadWav walk the raw bytes with
 * big- and little-endian helpers that throw when a read would pass the end. Every reader first
 * loads the whole file with KyTest::ReadFileBytes and reports every fault it detects as
 * std::runtime_error. RunCommand runs the generator through a shell pipe, collecting its standard
 * output and error together.
 */
#include "MediaReaders.h"

#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "KyTestSupport.h"

namespace KyMediaTest {

// Both paths come from build-time macros.
std::filesystem::path MediaDir() { return KY_MEDIA_DIR; }
std::filesystem::path Generator() { return KY_MEDIAGEN; }

namespace {

// libpng requires that the error handler not return. It stores the message in the string
// registered as the error pointer and jumps back to the setjmp in ReadPng.
void OnError(png_structp png, png_const_charp message)
{
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

struct Reader {
    const std::string* bytes;
    size_t at;
};

// Copies from the in-memory cursor. A read past the end goes through png_error and OnError, so it
// never returns here.
void ReadBytes(png_structp png, png_bytep out, png_size_t length)
{
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (r->at + length > r->bytes->size()) png_error(png, "read past the end");
    std::copy(r->bytes->begin() + r->at, r->bytes->begin() + r->at + length, out);
    r->at += length;
}

// Reads n bytes big-endian: bytes 00 00 01 E0 give 480.
uint32_t Big(const std::string& b, size_t at, int n)
{
    if (at + n > b.size()) throw std::runtime_error("MIDI file truncated");
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

// Reads n bytes little-endian: bytes 44 AC 00 00 give 44100.
uint32_t Little(const std::string& b, size_t at, int n)
{
    if (at + n > b.size()) throw std::runtime_error("WAV file truncated");
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

}  // namespace

Png ReadPng(const std::filesystem::path& path)
{
    // Everything that changes while libpng may jump back lives on the heap.
    struct State {
        std::string bytes, error;
        Reader reader{};
        Png png;
        std::vector<png_byte> row;
    };
    auto state = std::make_unique<State>();
    state->bytes = KyTest::ReadFileBytes(path);
    state->reader = {&state->bytes, 0};
    // Checks the signature before libpng is involved, since a file under 8 bytes cannot carry one.
    if (state->bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(state->bytes.data()), 0, 8))
        throw std::runtime_error(path.string() + " is not a PNG file");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state->error, OnError, OnWarning);
    png_infop info = png_create_info_struct(png);
    // setjmp returns nonzero only when OnError jumps back. The structs are freed, and the stored
    // message is thrown with the path.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error(path.string() + ": " + state->error);
    }
    png_set_read_fn(png, &state->reader, ReadBytes);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    Png& out = state->png;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.bitDepth = depth;
    out.colourType = colour;
    out.interlace = interlace;
    out.transparencyChunk = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // Pixels are decoded only for 8-bit RGB non-interlaced images. Other images return their
    // header fields with an empty pixel list.
    if (depth == 8 && colour == PNG_COLOR_TYPE_RGB && interlace == PNG_INTERLACE_NONE) {
        state->row.resize(png_get_rowbytes(png, info));
        out.pixels.reserve(static_cast<size_t>(width) * height);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, state->row.data(), nullptr);
            const png_byte* row = state->row.data();
            // Three bytes per pixel, in red, green, blue order.
            for (png_uint_32 x = 0; x < width; ++x) out.pixels.push_back({row[x * 3], row[x * 3 + 1], row[x * 3 + 2]});
        }
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return std::move(state->png);
}

Midi ReadMidi(const std::filesystem::path& path)
{
    const std::string b = KyTest::ReadFileBytes(path);
    Midi m;
    // The header chunk's length must be exactly 6.
    if (b.compare(0, 4, "MThd") != 0 || Big(b, 4, 4) != 6) throw std::runtime_error("no MIDI header");
    m.format = static_cast<int>(Big(b, 8, 2));
    m.tracks = static_cast<int>(Big(b, 10, 2));
    m.division = static_cast<int>(Big(b, 12, 2));
    // A set high bit means SMPTE timing and a zero division gives no tick length, so both are
    // refused.
    if (m.division <= 0 || m.division & 0x8000) throw std::runtime_error("unsupported time division");
    // The tempo defaults to 500000 µs per quarter note at tick 0 until a tempo event replaces it.
    std::map<int64_t, uint32_t> tempos{{0, 500000}};
    bool metre = false;
    size_t at = 14;
    for (int t = 0; t < m.tracks; ++t) {
        if (b.compare(at, 4, "MTrk") != 0) throw std::runtime_error("missing track chunk");
        // Chunk end = start + 8-byte header + the stated length.
        size_t end = at + 8 + Big(b, at + 4, 4);
        if (end > b.size()) throw std::runtime_error("track runs past the file");
        at += 8;
        int64_t tick = 0;
        uint8_t status = 0;
        bool ended = false;
        // Counts open notes per channel and key, so repeated note-ons of one key need as many
        // offs.
        std::map<int, int> sounding;  // channel * 128 + key -> count
        std::vector<int64_t> offTicks;
        while (at < end && !ended) {
            uint32_t delta = 0;
            // Delta times use 7 bits per byte, with the high bit meaning "more follows", and at
            // most 4 bytes: 81 40 gives (1 << 7) | 0x40 = 192.
            for (int i = 0;; ++i) {
                if (i == 4 || at >= end) throw std::runtime_error("bad delta time");
                uint8_t c = static_cast<uint8_t>(b[at++]);
                delta = (delta << 7) | (c & 0x7F);
                if (!(c & 0x80)) break;
            }
            tick += delta;
            // A byte without its high bit is data, which reuses the previous status (running
            // status).
            uint8_t first = static_cast<uint8_t>(b.at(at));
            if (first & 0x80) {
                status = first;
                ++at;
            } else if (!status) {
                throw std::runtime_error("running status without a status");
            }
            if (status == 0xFF) {
                uint8_t type = static_cast<uint8_t>(b.at(at++));
                uint32_t length = static_cast<uint8_t>(b.at(at++));
                if (at + length > end) throw std::runtime_error("meta event runs past the track");
                // A tempo event (0x51) holds 3 bytes of µs per quarter note. A later track's event
                // at the same tick replaces an earlier one.
                if (type == 0x51) tempos[tick] = Big(b, at, 3);
                // Only the first time signature (0x58) is kept. Its denominator is a power of two,
                // so a stored 3 gives 8.
                if (type == 0x58 && !metre) {
                    m.beatsPerBar = static_cast<uint8_t>(b[at]);
                    m.beatUnit = 1 << static_cast<uint8_t>(b[at + 1]);
                    metre = true;
                }
                if (type == 0x2F) ended = true;
                at += length;
                // The status is cleared so that a data byte after a meta event cannot reuse it.
                status = 0;
                continue;
            }
            if (status == 0xF0 || status == 0xF7) throw std::runtime_error("unexpected system exclusive");
            int kind = status & 0xF0, channel = status & 0x0F;
            // Program change and channel pressure carry one data byte, and every other channel
            // event carries two.
            int size = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
            if (at + size > end) throw std::runtime_error("channel event runs past the track");
            int d1 = static_cast<uint8_t>(b[at]), d2 = size == 2 ? static_cast<uint8_t>(b[at + 1]) : 0;
            at += size;
            // A note-on with velocity 0 counts as a note-off.
            if (kind == 0x90 && d2 > 0) {
                ++m.noteOnsPerChannel[channel];
                ++sounding[channel * 128 + d1];
            } else if (kind == 0x80 || (kind == 0x90 && d2 == 0)) {
                int& count = sounding[channel * 128 + d1];
                // An unmatched off never drives the count below zero.
                if (count > 0) --count;
                offTicks.push_back(tick);
            } else if (kind == 0xC0) {
                m.programPerChannel[channel] = d1;
            }
        }
        if (!ended) throw std::runtime_error("track without an end");
        for (const auto& [key, count] : sounding) m.unmatchedNotes += count;
        for (int64_t off : offTicks)
            if (off > tick) ++m.notesPastEnd;
        // The song's end is the latest track end.
        m.endTick = std::max(m.endTick, tick);
        at = end;
    }
    // Seconds through the tempo map.
    int64_t last = 0;
    uint32_t tempo = 500000;
    // Each stretch between tempo changes is timed at the tempo in effect: at division 480, 1920
    // ticks at 500000 µs give 1920*500000/1e6/480 = 2 seconds.
    for (const auto& [tick, value] : tempos) {
        if (tick > m.endTick) break;
        m.seconds += (tick - last) * tempo / 1e6 / m.division;
        last = tick;
        tempo = value;
    }
    m.seconds += (m.endTick - last) * tempo / 1e6 / m.division;
    return m;
}

Wav ReadWav(const std::filesystem::path& path)
{
    const std::string b = KyTest::ReadFileBytes(path);
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        throw std::runtime_error("not a RIFF WAVE file");
    // The RIFF size counts everything after the first 8 bytes.
    if (Little(b, 4, 4) + 8 != b.size()) throw std::runtime_error("RIFF size does not match the file");
    Wav w;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        std::string id = b.substr(at, 4);
        uint32_t size = Little(b, at + 4, 4);
        if (at + 8 + size > b.size()) throw std::runtime_error("chunk runs past the file");
        if (id == "fmt ") {
            if (size < 16) throw std::runtime_error("short format chunk");
            w.format = static_cast<int>(Little(b, at + 8, 2));
            w.channels = static_cast<int>(Little(b, at + 10, 2));
            w.rate = static_cast<int>(Little(b, at + 12, 4));
            w.bits = static_cast<int>(Little(b, at + 22, 2));
            // The stored byte rate must equal rate*channels*bits/8: 22050 Hz mono 16-bit gives
            // 44100.
            if (Little(b, at + 16, 4) != static_cast<uint32_t>(w.rate * w.channels * w.bits / 8))
                throw std::runtime_error("byte rate does not match the format");
            haveFormat = true;
        } else if (id == "data") {
            // Samples can be read only once a 16-bit format has been seen.
            if (!haveFormat || w.bits != 16) throw std::runtime_error("data before a 16-bit format");
            // A trailing odd byte is ignored.
            for (uint32_t i = 0; i + 1 < size; i += 2)
                w.samples.push_back(static_cast<int16_t>(Little(b, at + 8 + i, 2)));
        }
        // Chunks are padded to an even length.
        at += 8 + size + (size & 1);
    }
    if (!haveFormat) throw std::runtime_error("no format chunk");
    return w;
}

int RunCommand(const std::string& command, std::string& output)
{
    // Appending 2>&1 gathers error output with the standard output. pclose is the deleter for
    // early exits.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    if (!pipe) return -1;
    char buffer[512];
    output.clear();
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
    // release hands the stream over so pclose runs only once. A command ended by a signal returns
    // -1.
    int status = pclose(pipe.release());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace KyMediaTest
