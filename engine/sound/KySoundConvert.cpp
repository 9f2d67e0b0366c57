// Sound conversion to PCM: the RIFF WAVE reader and the Ogg Vorbis glue.
#include "sound/KySoundConvert.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "sound/KySoundConvertWin.h"

namespace KyLib {

// State for one Vorbis stream. open is set only after vorbisfile has accepted the stream, so
// VorbisConverterClose calls ov_clear only on a file that was really opened. bytesPerSample is 1
// or 2 and is passed to ov_read as its word size.
struct VorbisDecoderState {
    int32_t open;
    OggVorbis_File file;
    int32_t bytesPerSample;
};

namespace {

// Pairs start-up with shut-down: starting twice, or shutting down without a start, returns -1 and
// leaves the ACM binding untouched.
constinit int32_t gConverterStarted = 0;

// Little-endian values are built byte by byte, so host byte order and alignment do not matter.
// p[3] is widened before the 24-bit shift so its top bit does not land in a signed int.
uint32_t ReadLe32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Copies at most 18 bytes into a zeroed buffer, so fields past a short chunk read as 0. Each field
// is then decoded at its RIFF offset rather than relying on the struct's in-memory layout.
WAVEFORMATEX FormatFromBytes(const uint8_t* p, uint32_t size)
{
    uint8_t bytes[18] = {};
    std::memcpy(bytes, p, std::min<uint32_t>(size, 18));
    WAVEFORMATEX f{};
    f.wFormatTag = ReadLe16(bytes);
    f.nChannels = ReadLe16(bytes + 2);
    f.nSamplesPerSec = ReadLe32(bytes + 4);
    f.nAvgBytesPerSec = ReadLe32(bytes + 8);
    f.nBlockAlign = ReadLe16(bytes + 12);
    f.wBitsPerSample = ReadLe16(bytes + 14);
    f.cbSize = ReadLe16(bytes + 16);
    return f;
}

// Walks chunks from the current position up to the one named id; on
// success the stream stands at its contents and *size holds its size, capped
// at the stream's end. Sizes are unsigned: a walk never goes backwards.
bool ChunkFind(const StreamDescriptor* s, const char* id, int64_t streamSize, uint32_t* size)
{
    // Each pass reads one 8-byte header: a 4-byte id and a little-endian size. For example, a
    // 25-byte LIST chunk whose header ends at 36 leads to the next header at 36 + 25 + 1 = 62,
    // because an odd size is followed by a pad byte.
    for (;;) {
        uint8_t header[8];
        if (StreamReadBytes(s, header, 8) != 8) return false;
        const uint32_t chunkSize = ReadLe32(header + 4);
        const int64_t here = StreamTell(s);
        if (std::memcmp(header, id, 4) == 0) {
            *size = static_cast<uint32_t>(std::min<int64_t>(chunkSize, std::max<int64_t>(streamSize - here, 0)));
            return true;
        }
        const int64_t next = here + chunkSize + (chunkSize & 1);
        // The walk stops before a header that would start at or past the end. Because the size is
        // unsigned, next is always beyond here, so the loop always advances.
        if (next >= streamSize) return false;
        StreamSeek(s, next, kStreamSeekSet);
    }
}

// The float staging buffer is the only allocation the RIFF route owns. The pointer is nulled so
// the converter keeps no stale pointer.
void WaveRelease(SoundConverter* c)
{
    KY_FREE(c->floatBuffer);
    c->floatBuffer = nullptr;
}

// Returns 0 or -1. On success the stream stands at the start of the data chunk, ready for
// WaveFill, and the kind, formats, positions and blockSize are set. A float source is converted to
// 16-bit PCM.
int WaveParse(SoundConverter* c)
{
    const StreamDescriptor* s = &c->stream;
    // Cleared before any early return, so a failure before the allocation leaves WaveRelease
    // nothing stale to free.
    c->floatBuffer = nullptr;
    const int64_t streamSize = StreamSize(s);
    uint8_t head[12];
    if (streamSize < 12 || StreamReadBytes(s, head, 12) != 12) return -1;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return -1;
    uint32_t fmtSize = 0;
    if (!ChunkFind(s, "fmt ", streamSize, &fmtSize) || fmtSize < 16) {
        LogTextAddWide(u"RIFF WAVE の fmt チャンクが不正です\n");
        return -1;
    }
    uint8_t fmt[18] = {};
    // The chunk's start is recorded before reading because at most 18 bytes are read. The seek
    // after the format checks uses this start to step over the whole chunk.
    c->fmtPosition = static_cast<int32_t>(StreamTell(s));
    c->fmtSize = static_cast<int32_t>(fmtSize);
    if (StreamReadBytes(s, fmt, std::min<uint32_t>(fmtSize, 18)) != std::min<uint32_t>(fmtSize, 18)) return -1;
    WAVEFORMATEX source = FormatFromBytes(fmt, fmtSize);
    if (source.wFormatTag != WAVE_FORMAT_PCM && source.wFormatTag != WAVE_FORMAT_IEEE_FLOAT) return -1;
    // The cbSize field exists only from 18 bytes on. With a 17-byte chunk, FormatFromBytes would
    // build cbSize from one real byte and one zero, so it is forced to 0 here.
    if (fmtSize < 18) source.cbSize = 0;
    // A 16-byte PCM chunk gets its bit depth from the block align. For example, a block align of 4
    // with 2 channels gives 4 / 2 * 8 = 16 bits.
    if (source.wFormatTag == WAVE_FORMAT_PCM && fmtSize == 16 && source.nChannels != 0)
        source.wBitsPerSample = static_cast<WORD>(source.nBlockAlign / source.nChannels * 8);
    // WaveFormatSane rewrites nAvgBytesPerSec, so checked carries the recomputed rate. source
    // keeps the file's own values for the log message.
    WAVEFORMATEX checked = source;
    if (!WaveFormatSane(&checked)) {
        LogFormatAddWide(u"RIFF WAVE のフォーマットが不正です( タグ %d  チャンネル %d  レート %d  ビット %d )\n",
                         source.wFormatTag, source.nChannels, static_cast<int>(source.nSamplesPerSec),
                         source.wBitsPerSample);
        return -1;
    }
    std::memset(&c->outputFormat, 0, sizeof(c->outputFormat));
    // PCM passes through unchanged. Float becomes 16-bit PCM with the same channels and rate.
    if (checked.wFormatTag == WAVE_FORMAT_PCM) {
        c->outputFormat = checked;
        c->outputFormat.cbSize = 0;
    } else {
        c->outputFormat.wFormatTag = WAVE_FORMAT_PCM;
        c->outputFormat.nChannels = checked.nChannels;
        c->outputFormat.nSamplesPerSec = checked.nSamplesPerSec;
        c->outputFormat.wBitsPerSample = 16;
        c->outputFormat.nBlockAlign = static_cast<WORD>(checked.nChannels * 2);
        // Stereo at 48000 Hz gives a block align of 4 and 192000 bytes per second.
        c->outputFormat.nAvgBytesPerSec = c->outputFormat.nBlockAlign * checked.nSamplesPerSec;
        // One second of source: derived from the checked rate and block
        // align, never from the file's bytes-per-second field.
        c->floatBufferSize = static_cast<int32_t>(checked.nAvgBytesPerSec);
        // Holds one second of float frames. For stereo at 48000 Hz that is 384000 bytes, which
        // WaveFill halves into the 192000-byte block buffer.
        c->floatBuffer = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(c->floatBufferSize)));
        if (!c->floatBuffer) return -1;
    }
    c->sourceFormat = checked;
    // Steps over the fmt chunk and its pad byte. A 19-byte chunk at offset 20 leads to the next
    // header at 20 + 19 + 1 = 40.
    StreamSeek(s, c->fmtPosition + static_cast<int64_t>(fmtSize) + (fmtSize & 1), kStreamSeekSet);
    uint32_t dataSize = 0;
    if (!ChunkFind(s, "data", streamSize, &dataSize)) {
        WaveRelease(c);
        return -1;
    }
    // Keeps whole frames only: 1003 bytes with a block align of 4 become 1000.
    dataSize -= dataSize % checked.nBlockAlign;
    c->dataPosition = static_cast<int32_t>(StreamTell(s));
    // dataSize is a signed 32-bit field, so a larger chunk is capped at its maximum.
    c->dataSize = static_cast<int32_t>(std::min<uint32_t>(dataSize, 0x7FFFFFFF));
    c->kind = SoundConverterKindWave;
    // The output block is one second of PCM; SoundConverterOpen allocates it from this size.
    c->blockSize = static_cast<int32_t>(c->outputFormat.nAvgBytesPerSec);
    return 0;
}

// 1 at the end, else 0 with fill set.
int WaveFill(SoundConverter* c)
{
    const StreamDescriptor* s = &c->stream;
    // The position within the data comes from the stream's own offset, so WaveSeek only has to
    // move the stream.
    const int64_t p = StreamTell(s) - c->dataPosition;
    // Reading ends once the data chunk is used up; any chunks after it are never read.
    if (p >= c->dataSize) return 1;
    const int64_t left = c->dataSize - p;
    if (c->sourceFormat.wFormatTag == WAVE_FORMAT_PCM) {
        const uint32_t m = static_cast<uint32_t>(std::min<int64_t>(c->blockSize, left));
        const uint32_t got = StreamReadBytes(s, c->blockBuffer, m);
        if (got == 0) return 1;
        // A partial trailing frame from a short read is dropped. For example, 1001 bytes with a
        // block align of 4 give a fill of 1000.
        c->fill = static_cast<int32_t>(got - got % c->outputFormat.nBlockAlign);
        return c->fill == 0 ? 1 : 0;
    }
    const uint32_t m = static_cast<uint32_t>(std::min<int64_t>(c->floatBufferSize, left));
    const uint32_t got = StreamReadBytes(s, c->floatBuffer, m);
    // For example, 384000 bytes of stereo float are 48000 frames and 96000 samples, which fill
    // 192000 output bytes.
    const uint32_t frames = got / c->sourceFormat.nBlockAlign;
    if (frames == 0) return 1;
    auto* out = reinterpret_cast<int16_t*>(c->blockBuffer);
    const uint32_t samples = frames * c->sourceFormat.nChannels;
    for (uint32_t i = 0; i < samples; ++i) {
        float f;
        std::memcpy(&f, c->floatBuffer + i * 4, 4);
        // Scaling with truncation toward zero: 0.5 becomes 16384, 1.0 becomes 32768 and is clamped
        // to 32767, and -1.0 becomes -32768.
        double v = std::trunc(static_cast<double>(f) * 32768.0);
        if (!(v >= -32768.0)) v = -32768.0;  // NaN too
        if (v > 32767.0) v = 32767.0;
        out[i] = static_cast<int16_t>(v);
    }
    c->fill = static_cast<int32_t>(frames * c->outputFormat.nBlockAlign);
    return 0;
}

int WaveSeek(SoundConverter* c, int32_t frame)
{
    // The stream offset uses the source block align, but the output position uses the output block
    // align. For stereo float, frame 1000 is source byte 8000 and output position 4000.
    StreamSeek(&c->stream, c->dataPosition + static_cast<int64_t>(frame) * c->sourceFormat.nBlockAlign, kStreamSeekSet);
    c->position = frame * c->outputFormat.nBlockAlign;
    // An empty block makes the next SoundConverterRead refill from the new place.
    c->fill = 0;
    c->readOffset = 0;
    return 0;
}

// ---- Ogg Vorbis -------------------------------------------------------------------

size_t VorbisIoRead(void* buffer, size_t size, size_t count, void* source)
{
    // Adapts the converter's StreamDescriptor to vorbisfile's fread-like read callback by passing
    // size and count straight to the stream's read function.
    if (!source) return static_cast<size_t>(-1);
    const auto* s = static_cast<const StreamDescriptor*>(source);
    return s->functions.read(buffer, static_cast<uint32_t>(size), static_cast<uint32_t>(count), s->data);
}
int VorbisIoSeek(void* source, ogg_int64_t offset, int origin)
{
    if (!source) return -1;
    // The stream's seek result is reduced to the 0 or -1 that vorbisfile expects.
    return StreamSeek(static_cast<const StreamDescriptor*>(source), offset, origin) == 0 ? 0 : -1;
}
// Does nothing: the stream is c->stream and belongs to the converter, so ov_clear must not end it.
int VorbisIoClose(void*) { return 0; }
long VorbisIoTell(void* source)
{
    if (!source) return -1;
    return static_cast<long>(StreamTell(static_cast<const StreamDescriptor*>(source)));
}

// Returns 0 or -1. decoderVariant 0 opens the file in one call; any other value tests it first and
// then completes the open. Only a fully checked stream sets the kind and output format.
int VorbisConverterOpen(SoundConverter* c)
{
    auto* v = static_cast<VorbisDecoderState*>(KY_ALLOC_ZEROED(sizeof(VorbisDecoderState)));
    if (!v) return -1;
    const ov_callbacks callbacks{VorbisIoRead, VorbisIoSeek, VorbisIoClose, VorbisIoTell};
    int result;
    if (c->decoderVariant == 0) {
        result = ov_open_callbacks(&c->stream, &v->file, nullptr, 0, callbacks);
    } else {
        result = ov_test_callbacks(&c->stream, &v->file, nullptr, 0, callbacks);
        // Once ov_test_callbacks has succeeded the file holds state, so ov_clear is needed when
        // ov_test_open fails.
        if (result == 0 && ov_test_open(&v->file) != 0) {
            ov_clear(&v->file);
            result = -1;
        }
    }
    if (result != 0) {
        KY_FREE(v);
        return -1;
    }
    v->open = 1;
    const vorbis_info* info = ov_info(&v->file, -1);
    const ogg_int64_t total = ov_pcm_total(&v->file, -1);
    const int bytes = c->bytesPerSample == 1 ? 1 : 2;
    // The byte total is computed in 64 bits and must fit the signed 32-bit dataSize. For example,
    // 10,000,000 stereo 16-bit frames give 40,000,000 bytes, which passes.
    if (!info || info->channels < 1 || info->channels > 8 || info->rate < 100 || total < 0 ||
        total * info->channels * bytes > 0x7FFFFFFF) {
        ov_clear(&v->file);
        KY_FREE(v);
        return -1;
    }
    v->bytesPerSample = bytes;
    c->vorbis = v;
    c->outputFormat = WAVEFORMATEX{};
    c->outputFormat.wFormatTag = WAVE_FORMAT_PCM;
    c->outputFormat.nChannels = static_cast<WORD>(info->channels);
    c->outputFormat.nSamplesPerSec = static_cast<DWORD>(info->rate);
    c->outputFormat.wBitsPerSample = static_cast<WORD>(bytes * 8);
    c->outputFormat.nBlockAlign = static_cast<WORD>(info->channels * bytes);
    c->outputFormat.nAvgBytesPerSec = c->outputFormat.nBlockAlign * c->outputFormat.nSamplesPerSec;
    // The largest number of bytes one ov_read call may write into the block buffer.
    c->blockSize = 4096;
    c->dataSize = static_cast<int32_t>(total * info->channels * bytes);
    c->kind = SoundConverterKindVorbis;
    return 0;
}

// Returns 0 with fill set, or 1 at the end or on a decode error. Up to 64 holes in a row are
// skipped before giving up.
int VorbisConverterDecodeChunk(SoundConverter* c)
{
    VorbisDecoderState* v = c->vorbis;
    for (int attempts = 0; attempts < 64; ++attempts) {
        int section = 0;
        // Little-endian output is requested, signed for 16 bits and unsigned for 8 bits, matching
        // WAVE PCM.
        const long got = ov_read(&v->file, reinterpret_cast<char*>(c->blockBuffer), c->blockSize, 0, v->bytesPerSample,
                                 v->bytesPerSample == 1 ? 0 : 1, &section);
        if (got == 0) return 1;
        if (got > 0) {
            c->fill = static_cast<int32_t>(got);
            return 0;
        }
        // A hole in the data: skip it and go on.
        if (got != OV_HOLE) return 1;
    }
    return 1;
}

void VorbisConverterClose(SoundConverter* c)
{
    // Called for any converter of the Vorbis kind; a missing state is ignored.
    if (!c->vorbis) return;
    if (c->vorbis->open) ov_clear(&c->vorbis->file);
    KY_FREE(c->vorbis);
    c->vorbis = nullptr;
}

}  // namespace

bool WaveFormatSane(WAVEFORMATEX* f)
{
    if (f->wFormatTag == WAVE_FORMAT_PCM) {
        if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16 && f->wBitsPerSample != 24 && f->wBitsPerSample != 32)
            return false;
    } else if (f->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        if (f->wBitsPerSample != 32) return false;
    } else {
        return false;
    }
    if (f->nChannels < 1 || f->nChannels > 8) return false;
    if (f->nSamplesPerSec < 100 || f->nSamplesPerSec > 384000) return false;
    // Stereo 16-bit needs a block align of exactly 4; with 44100 Hz the recomputed rate is 176400.
    if (f->nBlockAlign != f->nChannels * (f->wBitsPerSample / 8)) return false;
    f->nAvgBytesPerSec = f->nBlockAlign * f->nSamplesPerSec;
    return true;
}

int SoundConverterSystemStartUp()
{
    if (gConverterStarted) return -1;
    // Without the bound ACM functions, both ACM routes fail their readiness check.
    if (AcmLibraryLoad() < 0) return -1;
    gConverterStarted = 1;
    return 0;
}

int SoundConverterSystemShutDown()
{
    if (!gConverterStarted) return -1;
    AcmLibraryUnload();
    gConverterStarted = 0;
    return 0;
}

int SoundConverterOpen(SoundConverter* c, const StreamDescriptor* stream, int32_t flags, int32_t bytesPerSample,
                       int32_t decoderVariant)
{
    // Zeroing clears every pointer and sets the kind to 0, the RIFF kind, before any route runs.
    std::memset(c, 0, sizeof(*c));
    c->bytesPerSample = bytesPerSample;
    c->decoderVariant = decoderVariant;
    c->stream = *stream;
    // The stream is rewound before each route, because every route parses from the start.
    StreamSeek(&c->stream, 0, kStreamSeekSet);
    bool opened = false;
    if (!(flags & kConvertSkipWave)) {
        if (WaveParse(c) == 0) opened = true;
        else StreamSeek(&c->stream, 0, kStreamSeekSet);
    }
    if (!opened) {
        // With kConvertPlatformOnly, Vorbis is never tried.
        if (flags & kConvertPlatformOnly) {
            if (SoundConverterWinOpen(c, &c->stream, flags) < 0) return -1;
        } else if (VorbisConverterOpen(c) < 0) {
            StreamSeek(&c->stream, 0, kStreamSeekSet);
            if (SoundConverterWinOpen(c, &c->stream, flags) < 0) return -1;
        }
    }
    c->initialised = 0;
    c->endReached = 0;
    // At least 16 bytes, even when a route left blockSize at 0.
    c->blockBuffer = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(std::max(c->blockSize, 16))));
    if (!c->blockBuffer) {
        // Marked as initialised so SoundConverterClose, which refuses uninitialised converters,
        // releases what the route allocated.
        c->initialised = 1;
        SoundConverterClose(c);
        return -1;
    }
    c->fill = 0;
    c->readOffset = 0;
    c->position = 0;
    c->initialised = 1;
    return 0;
}

// Returns the bytes copied. This is less than asked once the source ends, and 0 after that until a
// seek clears endReached. The block buffer is refilled by the kind's own fill function whenever it
// is empty.
int SoundConverterRead(SoundConverter* c, void* destination, int32_t bytes)
{
    if (!c->initialised) return -1;
    if (c->endReached || bytes <= 0) return 0;
    auto* out = static_cast<uint8_t*>(destination);
    int32_t total = 0;
    while (bytes > 0) {
        if (c->fill == 0) {
            c->readOffset = 0;
            int end;
            switch (c->kind) {
            case SoundConverterKindWave: end = WaveFill(c); break;
            case SoundConverterKindVorbis: end = VorbisConverterDecodeChunk(c); break;
            default: end = SoundConverterWinRead(c) != 0 ? 1 : 0; break;
            }
            if (end) {
                c->endReached = 1;
                return total;
            }
        }
        // A fill of 4096 against a request of 10000 copies 4096, then refills for the rest.
        const int32_t m = std::min(c->fill, bytes);
        std::memcpy(out + total, c->blockBuffer + c->readOffset, static_cast<size_t>(m));
        c->fill -= m;
        c->readOffset += m;
        c->position += m;
        total += m;
        bytes -= m;
    }
    return total;
}

int SoundConverterSeek(SoundConverter* c, int32_t frame)
{
    if (!c->initialised) return -1;
    // Frame 1000 in stereo 16-bit is byte 4000. If the position is 3990, the difference of 10 is
    // under 16, so the call returns 0 without moving.
    const int64_t target = static_cast<int64_t>(frame) * c->outputFormat.nBlockAlign;
    if (std::llabs(target - c->position) < 16) return 0;
    int result;
    switch (c->kind) {
    case SoundConverterKindWave: result = WaveSeek(c, frame); break;
    case SoundConverterKindVorbis:
        // The frame is passed as a PCM sample position of the whole stream.
        ov_pcm_seek(&c->vorbis->file, frame);
        c->fill = 0;
        c->readOffset = 0;
        c->position = static_cast<int32_t>(target);
        result = 0;
        break;
    default: result = SoundConverterWinSeek(c, frame); break;
    }
    c->endReached = 0;
    return result;
}

int SoundConverterTotalBytes(SoundConverter* c)
{
    switch (c->kind) {
    case SoundConverterKindWave:
        // Float samples shrink from 4 bytes to 2, so the output is half the data chunk.
        if (c->sourceFormat.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return c->dataSize / 2;
        return c->dataSize;
    case SoundConverterKindVorbis: {
        const ogg_int64_t total = ov_pcm_total(&c->vorbis->file, -1);
        return total < 0 ? -1 : static_cast<int>(total * c->outputFormat.nBlockAlign);
    }
    default: return SoundConverterWinTotalBytes(c);
    }
}

int SoundConverterFormat(SoundConverter* c, WAVEFORMATEX* format)
{
    *format = c->outputFormat;
    return 0;
}

int SoundConverterReadAll(SoundConverter* c, WAVEFORMATEX* format, void** pcm, int32_t* bytes)
{
    // Returns 0 with the block and byte count set; the caller owns the block. got can be smaller
    // than total when the source gives less.
    const int total = SoundConverterTotalBytes(c);
    if (total < 0) return -1;
    auto* block = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(std::max(total, 1))));
    if (!block) return -1;
    SoundConverterSeek(c, 0);
    int32_t got;
    if (c->kind == SoundConverterKindWave && c->sourceFormat.wFormatTag == WAVE_FORMAT_PCM) {
        // Straight from the stream; only what is there counts.
        StreamSeek(&c->stream, c->dataPosition, kStreamSeekSet);
        got = static_cast<int32_t>(StreamReadBytes(&c->stream, block, static_cast<uint32_t>(total)));
        got -= got % c->outputFormat.nBlockAlign;
        // The read did not go through SoundConverterRead, so the position is set here to match.
        c->position = got;
    } else {
        got = SoundConverterRead(c, block, total);
        if (got < 0) got = 0;
    }
    *format = c->outputFormat;
    *pcm = block;
    *bytes = got;
    return 0;
}

int SoundConverterClose(SoundConverter* c)
{
    // Releases the block buffer and whatever the kind owns. A second close returns -1.
    if (!c->initialised) return -1;
    KY_FREE(c->blockBuffer);
    c->blockBuffer = nullptr;
    switch (c->kind) {
    case SoundConverterKindWave: WaveRelease(c); break;
    case SoundConverterKindVorbis: VorbisConverterClose(c); break;
    default: SoundConverterWinClose(c); break;
    }
    c->initialised = 0;
    return 0;
}

}  // namespace KyLib
