// The platform's sound conversion: compressed RIFF WAVE and MP3 through the
// Audio Compression Manager, bound from "msacm32.dll" at start-up; the MPEG
// audio frame-header parser and the ID3 tag skipping are the engine's own.
#include "sound/KySoundConvertWin.h"

#include <algorithm>
#include <cstring>

#include "handle/KyComRelay.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "sound/KyStreamFilter.h"
#include "win/kernel.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

// Holds the module handle and eight ACM entry points, bound by name at run time. A null member
// means the function is not bound.
struct AcmApi {
    HMODULE module;
    decltype(&::acmMetrics) acmMetrics;
    decltype(&::acmFormatSuggest) acmFormatSuggest;
    decltype(&::acmStreamOpen) acmStreamOpen;
    decltype(&::acmStreamClose) acmStreamClose;
    decltype(&::acmStreamSize) acmStreamSize;
    decltype(&::acmStreamPrepareHeader) acmStreamPrepareHeader;
    decltype(&::acmStreamUnprepareHeader) acmStreamUnprepareHeader;
    decltype(&::acmStreamConvert) acmStreamConvert;
};
// Shared by every converter: filled by AcmLibraryLoad during system start-up and zeroed by
// AcmLibraryUnload.
constinit AcmApi gAcm{};

bool AcmReady()
{
    // Both ACM routes check this first, so without a successful load they fail instead of calling
    // through a null pointer.
    return gAcm.acmMetrics && gAcm.acmFormatSuggest && gAcm.acmStreamOpen && gAcm.acmStreamClose &&
           gAcm.acmStreamSize && gAcm.acmStreamPrepareHeader && gAcm.acmStreamUnprepareHeader && gAcm.acmStreamConvert;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Bit rates in kbit/s by [MPEG-2][layer - 1][index].
const int16_t kBitRates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
// Rows follow the same version flag as kBitRates; columns follow the header's 2-bit rate index.
// Index 3 is refused by the parser.
const int32_t kSampleRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};

SoundConverterWinState* WinState(SoundConverter* c)
{
    // The state is created on first use and zeroed. A route that fails frees it, so the next route
    // starts with a fresh one.
    if (!c->win) c->win = static_cast<SoundConverterWinState*>(KY_ALLOC_ZEROED(sizeof(SoundConverterWinState)));
    return c->win;
}

// Frees what the ACM kind owns: the source format, the spare buffer, both
// streams and the compressed data.
void AcmBuffersFree(SoundConverterWinState* w)
{
    // The streams are closed before the source format they were opened with is freed.
    if (w->mainStream) gAcm.acmStreamClose(w->mainStream, 0);
    if (w->spareStream) gAcm.acmStreamClose(w->spareStream, 0);
    KY_FREE(w->sourceFormat);
    KY_FREE(w->spareBuffer);
    KY_FREE(w->compressed);
    w->mainStream = w->spareStream = nullptr;
    w->sourceFormat = nullptr;
    w->spareBuffer = nullptr;
    w->compressed = nullptr;
}

int FailAcm(SoundConverter* c)
{
    // Returning -1 lets every exit of an ACM route read return FailAcm(c). The state is freed
    // along with its buffers.
    if (c->win) {
        AcmBuffersFree(c->win);
        KY_FREE(c->win);
        c->win = nullptr;
    }
    return -1;
}

// Reads bytes at the stream's position into a new block.
uint8_t* ReadBlock(const StreamDescriptor* s, int32_t bytes)
{
    // At least one byte is allocated, so a zero-byte request still gets a block. A short read
    // frees the block and returns null, so the caller sees a single kind of failure.
    auto* block = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(std::max(bytes, 1))));
    if (block && StreamReadBytes(s, block, static_cast<uint32_t>(bytes)) != static_cast<uint32_t>(bytes)) {
        KY_FREE(block);
        return nullptr;
    }
    return block;
}

// The output format, the compressed data in memory and the two streams; the
// stream stands at the data.
int AcmStreamsOpen(SoundConverter* c, int32_t blockSize)
{
    // Asks the ACM for a PCM format for the source and checks it. It loads the whole compressed
    // data into memory and opens a main stream for decoding and a spare stream kept at the data's
    // start for backward seeks.
    SoundConverterWinState* w = c->win;
    WAVEFORMATEX out{};
    out.wFormatTag = WAVE_FORMAT_PCM;
    if (gAcm.acmFormatSuggest(nullptr, w->sourceFormat, &out, sizeof out, ACM_FORMATSUGGESTF_WFORMATTAG) != 0)
        return -1;
    if (!WaveFormatSane(&out)) return -1;
    c->outputFormat = out;
    StreamSeek(&c->stream, c->dataPosition, kStreamSeekSet);
    w->compressedSize = c->dataSize;
    w->compressed = ReadBlock(&c->stream, c->dataSize);
    if (!w->compressed) return -1;
    // Reading the data moved the stream, so it is put back at the data's start.
    StreamSeek(&c->stream, c->dataPosition, kStreamSeekSet);
    w->mainOffset = 0;
    if (gAcm.acmStreamOpen(&w->mainStream, nullptr, w->sourceFormat, &c->outputFormat, nullptr, 0, 0,
                           ACM_STREAMOPENF_NONREALTIME) != 0 ||
        gAcm.acmStreamOpen(&w->spareStream, nullptr, w->sourceFormat, &c->outputFormat, nullptr, 0, 0,
                           ACM_STREAMOPENF_NONREALTIME) != 0)
        return -1;
    // Checked after the streams are open; on failure FailAcm closes them.
    if (blockSize <= 0) return -1;
    w->spareBuffer = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(blockSize)));
    if (!w->spareBuffer) return -1;
    c->blockSize = blockSize;
    c->kind = SoundConverterKindAcm;
    return 0;
}

}  // namespace

// ---- The library ------------------------------------------------------------------------

int AcmLibraryLoad()
{
    // Repeated calls are cheap. After a partial bind, only the missing functions are looked up
    // again.
    if (gAcm.module && AcmReady()) return 0;
    if (!gAcm.module) gAcm.module = LoadLibraryW(u"msacm32.dll");
    if (!gAcm.module) return -1;
// Binds only members that are still null and returns -1 at the first missing export. Functions
// already bound stay for a later call.
#define KY_ACM_BIND(name)                                                                                  \
    if (!gAcm.name) gAcm.name = reinterpret_cast<decltype(gAcm.name)>(GetProcAddress(gAcm.module, #name)); \
    if (!gAcm.name) return -1;
    KY_ACM_BIND(acmMetrics)
    KY_ACM_BIND(acmFormatSuggest)
    KY_ACM_BIND(acmStreamOpen)
    KY_ACM_BIND(acmStreamClose)
    KY_ACM_BIND(acmStreamSize)
    KY_ACM_BIND(acmStreamPrepareHeader)
    KY_ACM_BIND(acmStreamUnprepareHeader)
    KY_ACM_BIND(acmStreamConvert)
#undef KY_ACM_BIND
    return 0;
}

int AcmLibraryUnload()
{
    if (gAcm.module) FreeLibrary(gAcm.module);
    // Every member is zeroed, so AcmReady is false until the next load.
    gAcm = AcmApi{};
    return 0;
}

// ---- MPEG audio frames --------------------------------------------------------------------

int MpegAudioFrameHeaderParse(const uint8_t* h, MpegFrameInfo* info)
{
    // Returns 0 on success, -2 when the first twelve sync bits are not all set, and -1 for
    // reserved layer, bit-rate or sample-rate fields.
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return -2;
    // A set version bit selects the first rows of both tables; a clear bit selects the second.
    const int low = (h[1] & 0x08) ? 0 : 1;
    // Layer bits 3, 2 and 1 give indexes 0, 1 and 2. Bits 0 give 3, which is refused.
    const int layerIndex = 3 - ((h[1] >> 1) & 3);
    if (layerIndex > 2) return -1;
    const int rateIndex = h[2] >> 4;
    // Free format (index 0) has no length of its own: refused like 15.
    if (rateIndex == 15 || rateIndex == 0) return -1;
    const int sampleIndex = (h[2] >> 2) & 3;
    if (sampleIndex == 3) return -1;
    MpegFrameInfo f{};
    f.version = low ? 2 : 1;
    f.layer = layerIndex + 1;
    f.bitRate = kBitRates[low][layerIndex][rateIndex];
    f.sampleRate = kSampleRates[low][sampleIndex];
    f.padding = (h[2] >> 1) & 1;
    // Channel mode 3 is a single channel; every other mode gives two.
    f.channels = (h[3] >> 6) == 3 ? 1 : 2;
    switch (f.layer) {
    case 1:
        // Layer 1 counts in 4-byte slots: 32 kbit/s at 32000 Hz gives (12000 * 32 / 32000) * 4 =
        // 48 bytes.
        f.frameBytes = (12000 * f.bitRate / f.sampleRate + f.padding) * 4;
        f.sampleFrames = 384;
        break;
    case 2:
        f.frameBytes = 144000 * f.bitRate / f.sampleRate + f.padding;
        f.sampleFrames = 1152;
        break;
    default:
        // MPEG-1 layer 3 at 128 kbit/s and 44100 Hz gives 144000 * 128 / 44100 = 417 bytes, or 418
        // with padding.
        f.frameBytes = (low ? 72000 : 144000) * f.bitRate / f.sampleRate + f.padding;
        f.sampleFrames = low ? 576 : 1152;
        break;
    }
    // info may be null to check a header without keeping its fields.
    if (info) *info = f;
    return 0;
}

int64_t Id3v2AudioStart(const uint8_t* head, int64_t size)
{
    // Returns the byte offset where audio starts, which is 0 with no tag or fewer than 10 bytes
    // read.
    if (size < 10 || std::memcmp(head, "ID3", 3) != 0) return 0;
    // The size uses seven bits per byte: bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so audio starts
    // at 267.
    const int64_t tag = ((static_cast<int64_t>(head[6]) * 128 + head[7]) * 128 + head[8]) * 128 + head[9];
    int64_t start = 10 + tag;
    // A version-4 tag with the footer flag has 10 more bytes after its body.
    if (head[3] == 4 && (head[5] & 0x10)) start += 10;
    return start;
}

namespace {

// The format tag of MPEG layer 1 and 2 audio in a WAVE file.
constexpr WORD kWaveFormatMpeg = 0x0050;

// Whether MPEG audio data (the data chunk of a compressed WAVE) holds what
// its format says: it starts with a frame of the format's rate and channels,
// and the next frame, where the data goes on, follows right after it.
// Samples of anything else that a codec would turn into noise fail.
bool MpegDataMatches(SoundConverter* c, const WAVEFORMATEX* format)
{
    const StreamDescriptor* s = &c->stream;
    int64_t at = c->dataPosition;
    const int64_t end = at + c->dataSize;
    // Checks up to two frames inside the data chunk. Each header must parse and agree with the
    // format's rate and channels.
    for (int frame = 0; frame < 2 && at + 4 <= end; ++frame) {
        uint8_t h[4];
        MpegFrameInfo info{};
        StreamSeek(s, at, kStreamSeekSet);
        if (StreamReadBytes(s, h, 4) != 4 || MpegAudioFrameHeaderParse(h, &info) != 0 || info.frameBytes < 4 ||
            info.sampleRate != static_cast<int>(format->nSamplesPerSec) || info.channels != format->nChannels)
            return false;
        at += info.frameBytes;
    }
    // True only when the first frame passed. Data of fewer than 4 bytes never enters the loop and
    // fails.
    return at > c->dataPosition;
}

}  // namespace

// ---- The routes ---------------------------------------------------------------------------

int AcmWaveOpen(SoundConverter* c)
{
    // Accepts RIFF WAVE whose fmt chunk is the first chunk, or the second after a single bext
    // chunk. It then finds the data chunk, checks MPEG data against its format and opens the ACM
    // streams, returning 0 or -1.
    if (!AcmReady()) return -1;
    const StreamDescriptor* s = &c->stream;
    const int64_t streamSize = StreamSize(s);
    SoundConverterWinState* w = WinState(c);
    if (!w) return -1;
    // -1 makes SoundConverterWinTotalBytes ask the ACM for the output size instead of counting
    // frames.
    w->totalFrames = -1;
    uint8_t header[12];
    if (StreamReadBytes(s, header, 12) != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return FailAcm(c);
    uint8_t chunk[8];
    if (StreamReadBytes(s, chunk, 8) != 8) return FailAcm(c);
    if (std::memcmp(chunk, "bext", 4) == 0) {
        StreamSeek(s, StreamTell(s) + Le32(chunk + 4), kStreamSeekSet);
        if (StreamReadBytes(s, chunk, 8) != 8) return FailAcm(c);
    }
    if (std::memcmp(chunk, "fmt ", 4) != 0) return FailAcm(c);
    const uint32_t fmtSize = Le32(chunk + 4);
    const int64_t fmtPosition = StreamTell(s);
    // The fmt chunk must hold at least the 16 basic bytes, at most 64 KiB, and lie within the
    // stream.
    if (fmtSize < 16 || fmtSize > 0x10000 || fmtPosition + fmtSize > streamSize) return FailAcm(c);
    // At least a whole record, and the extra bytes it names never beyond
    // what the chunk holds.
    const uint32_t blockBytes = std::max<uint32_t>(fmtSize, sizeof(WAVEFORMATEX));
    // Zeroed, so a 16-byte chunk leaves cbSize and any extra bytes at 0.
    auto* format = static_cast<uint8_t*>(KY_ALLOC_ZEROED(blockBytes));
    if (!format) return FailAcm(c);
    w->sourceFormat = reinterpret_cast<WAVEFORMATEX*>(format);
    if (StreamReadBytes(s, format, fmtSize) != fmtSize) return FailAcm(c);
    c->fmtPosition = static_cast<int32_t>(fmtPosition);
    c->fmtSize = static_cast<int32_t>(fmtSize);
    WAVEFORMATEX* f = w->sourceFormat;
    if (f->wFormatTag == WAVE_FORMAT_PCM && fmtSize == 16) {
        // A zero channel count gives 0 bits, which WaveFormatSane then refuses.
        f->wBitsPerSample = static_cast<WORD>(f->nChannels ? f->nBlockAlign / f->nChannels * 8 : 0);
        f->cbSize = 0;
    }
    // A 20-byte chunk allows 20 - 18 = 2 extra bytes, so a cbSize of 30 becomes 2.
    f->cbSize = static_cast<WORD>(std::min<uint32_t>(f->cbSize, blockBytes - sizeof(WAVEFORMATEX)));
    // Plain samples are the RIFF reader's: a format it refused is damaged,
    // not one for a codec.
    if (f->wFormatTag == WAVE_FORMAT_PCM || f->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        WAVEFORMATEX checked = *f;
        if (!WaveFormatSane(&checked)) return FailAcm(c);
    }
    // The data chunk: sizes unsigned, odd ones padded, never past the end.
    int64_t next = fmtPosition + fmtSize + (fmtSize & 1);
    for (;;) {
        // The walk ends at the data chunk, or fails when no whole header fits before the end.
        if (next + 8 > streamSize) return FailAcm(c);
        StreamSeek(s, next, kStreamSeekSet);
        if (StreamReadBytes(s, chunk, 8) != 8) return FailAcm(c);
        const uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            c->dataPosition = static_cast<int32_t>(next + 8);
            // The size is capped at what is left in the stream.
            c->dataSize = static_cast<int32_t>(std::min<int64_t>(size, streamSize - (next + 8)));
            break;
        }
        next += 8 + static_cast<int64_t>(size) + (size & 1);
    }
    if ((f->wFormatTag == WAVE_FORMAT_MPEGLAYER3 || f->wFormatTag == kWaveFormatMpeg) && !MpegDataMatches(c, f))
        return FailAcm(c);
    WAVEFORMATEX probe{};
    probe.wFormatTag = WAVE_FORMAT_PCM;
    // The suggested PCM format's bytes per second become the block size, one second of output.
    if (gAcm.acmFormatSuggest(nullptr, f, &probe, sizeof probe, ACM_FORMATSUGGESTF_WFORMATTAG) != 0) return FailAcm(c);
    if (AcmStreamsOpen(c, static_cast<int32_t>(probe.nAvgBytesPerSec)) < 0) return FailAcm(c);
    return 0;
}

// Handles a bare MPEG audio file. It skips an ID3v2 tag at the start and a 128-byte ID3v1 tag at
// the end, then scans frames to find the first frame, the data's end and the sample-frame count.
// The ACM source format is built from the first header.
int AcmMp3Open(SoundConverter* c)
{
    if (!AcmReady()) return -1;
    const StreamDescriptor* s = &c->stream;
    SoundConverterWinState* w = WinState(c);
    if (!w) return -1;
    // 0 before the scan; the scan's count replaces it.
    w->totalFrames = 0;
    StreamSeek(s, 0, kStreamSeekEnd);
    const int64_t fileSize = StreamTell(s);
    StreamSeek(s, 0, kStreamSeekSet);
    uint8_t head[10] = {};
    const uint32_t headBytes = StreamReadBytes(s, head, 10);
    const int64_t audioStart = Id3v2AudioStart(head, headBytes);
    int64_t audioEnd = fileSize;
    if (fileSize > 128) {
        uint8_t tag[3];
        StreamSeek(s, fileSize - 128, kStreamSeekSet);
        if (StreamReadBytes(s, tag, 3) == 3 && std::memcmp(tag, "TAG", 3) == 0) audioEnd = fileSize - 128;
    }
    if (audioStart >= audioEnd) return FailAcm(c);
    // The frame scan.
    StreamSeek(s, audioStart, kStreamSeekSet);
    int64_t firstFrame = -1;
    int64_t dataEnd = -1;
    int64_t frames = 0;
    MpegFrameInfo first{};
    for (;;) {
        uint8_t h[4];
        // Searches byte by byte for a sync pair. Once a header is found, the scan jumps whole
        // frames.
        if (StreamReadBytes(s, h, 1) != 1) break;
        if (h[0] != 0xFF) continue;
        if (StreamReadBytes(s, h + 1, 1) != 1) break;
        if ((h[1] & 0xF0) != 0xF0) continue;
        if (StreamReadBytes(s, h + 2, 2) != 2) break;
        MpegFrameInfo f;
        // A sync pair followed by an invalid header fails the whole route; the scan does not
        // search again from the next byte.
        if (MpegAudioFrameHeaderParse(h, &f) != 0 || f.frameBytes < 4) return FailAcm(c);
        const int64_t position = StreamTell(s);
        if (firstFrame < 0) {
            firstFrame = position - 4;
            first = f;
        }
        frames += f.sampleFrames;
        const int64_t frameEnd = position + f.frameBytes - 4;
        // A last frame cut short by the tag or the file's end makes the data end there.
        dataEnd = std::min(frameEnd, audioEnd);
        if (frameEnd >= audioEnd) break;
        StreamSeek(s, frameEnd, kStreamSeekSet);
    }
    // Fails when no frame was found, or when the sample-frame count would not fit the 32-bit
    // field.
    if (firstFrame < 0 || frames > 0x7FFFFFFF) return FailAcm(c);
    w->totalFrames = static_cast<int32_t>(frames);
    StreamSeek(s, firstFrame, kStreamSeekSet);
    uint8_t h[4];
    if (StreamReadBytes(s, h, 4) != 4 || MpegAudioFrameHeaderParse(h, &first) != 0) return FailAcm(c);
    // The source format, in a block of the largest format size the ACM takes.
    DWORD formatBytes = 32;
    gAcm.acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &formatBytes);
    // The block is at least as large as MPEGLAYER3WAVEFORMAT, whatever the metric reports.
    formatBytes = std::max<DWORD>(formatBytes, sizeof(MPEGLAYER3WAVEFORMAT));
    auto* format = static_cast<MPEGLAYER3WAVEFORMAT*>(KY_ALLOC_ZEROED(formatBytes));
    if (!format) return FailAcm(c);
    w->sourceFormat = &format->wfx;
    format->wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    format->wfx.nChannels = static_cast<WORD>(first.channels);
    format->wfx.nSamplesPerSec = static_cast<DWORD>(first.sampleRate);
    // Kbit/s to bytes/s: 128 becomes 16000.
    format->wfx.nAvgBytesPerSec = static_cast<DWORD>(first.bitRate * 1000 / 8);
    format->wfx.nBlockAlign = 1;
    format->wfx.wBitsPerSample = 0;
    format->wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    format->wID = MPEGLAYER3_ID_MPEG;
    format->fdwFlags = static_cast<DWORD>(first.padding);
    // The first frame's byte length, for example 417.
    format->nBlockSize = static_cast<WORD>(first.frameBytes);
    format->nFramesPerBlock = 1;
    format->nCodecDelay = 700;
    c->dataPosition = static_cast<int32_t>(firstFrame);
    c->dataSize = static_cast<int32_t>(dataEnd - firstFrame);
    // A third more than one second of 16-bit output: 44100 Hz stereo gives 44100 * 2 * 2 * 4 / 3 =
    // 235200 bytes.
    const int32_t blockSize = first.sampleRate * first.channels * 2 * 4 / 3;
    if (AcmStreamsOpen(c, blockSize) < 0) return FailAcm(c);
    return 0;
}

int AcmStreamConvertLoop(SoundConverter* c)
{
    SoundConverterWinState* w = c->win;
    // Each piece holds at least one whole source block, so a block-aligned conversion has
    // something it can consume.
    const int32_t piece = std::max<int32_t>(kAcmSourcePiece, w->sourceFormat->nBlockAlign);
    // Returns 0 with fill set, or -1 once the compressed data is used up. Each pass prepares,
    // converts and unprepares one header over the block buffer.
    for (;;) {
        if (w->mainOffset >= w->compressedSize) return -1;
        ACMSTREAMHEADER header{};
        header.cbStruct = sizeof header;
        header.pbSrc = w->compressed + w->mainOffset;
        header.cbSrcLength = static_cast<DWORD>(std::min(w->compressedSize - w->mainOffset, piece));
        header.pbDst = c->blockBuffer;
        header.cbDstLength = static_cast<DWORD>(c->blockSize);
        if (gAcm.acmStreamPrepareHeader(w->mainStream, &header, 0) != 0) return -1;
        // The result is ignored; the used lengths in the header decide what happens next.
        gAcm.acmStreamConvert(w->mainStream, &header, ACM_STREAMCONVERTF_BLOCKALIGN);
        c->fill = static_cast<int32_t>(header.cbDstLengthUsed);
        w->mainOffset += static_cast<int32_t>(header.cbSrcLengthUsed);
        gAcm.acmStreamUnprepareHeader(w->mainStream, &header, 0);
        if (c->fill > 0) return 0;
        // A piece that only fed the decoder is no end; one it could not use
        // at all (a partial last block) is.
        if (header.cbSrcLengthUsed == 0) {
            c->fill = 0;
            w->mainOffset = w->compressedSize;
            return -1;
        }
    }
}

// ---- MP3 through a filter graph ----------------------------------------------------------

IPin* MediaFilterPinFind(IBaseFilter* filter, PIN_DIRECTION direction)
{
    // Returns the first pin of the given direction, with one reference the caller must release;
    // every other pin is released. Returns null when there is no such pin or enumeration fails.
    IEnumPins* pins = nullptr;
    if (!filter || filter->EnumPins(&pins) != S_OK || !pins) return nullptr;
    IPin* found = nullptr;
    IPin* pin = nullptr;
    ULONG fetched = 0;
    while (!found && pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
        PIN_DIRECTION d = PINDIR_INPUT;
        if (pin->QueryDirection(&d) == S_OK && d == direction) found = pin;
        else pin->Release();
    }
    pins->Release();
    return found;
}

// Called by the sample grabber for each decoded sample and appends its bytes to w->pcm. It returns
// 0 in every case; a failed growth is signalled by w->pcm becoming null, which ends later appends
// and is checked after the graph completes.
int GrabberAppendPcm(IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL, void* user)
{
    auto* c = static_cast<SoundConverter*>(user);
    SoundConverterWinState* w = c->win;
    if (!w || !w->pcm || !sample) return 0;
    BYTE* data = nullptr;
    if (sample->GetPointer(&data) != S_OK || !data) return 0;
    LONG length = sample->GetActualDataLength();
    if (length <= 0) return 0;
    // Never copies more than the sample's buffer holds.
    if (sample->GetSize() > 0) length = std::min(length, sample->GetSize());
    constexpr int64_t kStep = 1048576;
    const int64_t needed = static_cast<int64_t>(w->pcmSize) + length;
    // The size is kept in 32 bits: more PCM than that is a failed growth.
    const bool tooLarge = needed > 0x7FFFFFFF;
    // Grows in 1 MiB steps: a capacity of 10 MiB that needs 5000 more bytes grows once, to 11 MiB.
    while (tooLarge || w->pcmCapacity < needed) {
        const int64_t capacity = w->pcmCapacity + kStep;
        // Data past the 32-bit limit skips the allocation and drops the whole buffer.
        auto* grown = tooLarge ? nullptr : static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(capacity)));
        if (!grown) {
            KY_FREE(w->pcm);
            w->pcm = nullptr;
            return 0;
        }
        std::memcpy(grown, w->pcm, static_cast<size_t>(w->pcmSize));
        KY_FREE(w->pcm);
        w->pcm = grown;
        w->pcmCapacity = capacity;
    }
    std::memcpy(w->pcm + w->pcmSize, data, static_cast<size_t>(length));
    w->pcmSize += length;
    return 0;
}

namespace {

// The graph's renderer (the first filter with a connected input pin and no
// output pin) gives its place to the null renderer.
bool GraphRendererReplace(IGraphBuilder* graph, IBaseFilter* nullRenderer)
{
    IEnumFilters* filters = nullptr;
    if (graph->EnumFilters(&filters) != S_OK || !filters) return false;
    IPin* upstream = nullptr;
    IBaseFilter* filter = nullptr;
    ULONG fetched = 0;
    // Each enumerated filter and its pins are released. Only the upstream pin returned by
    // ConnectedTo is kept, and it is released after the new connection is tried.
    while (!upstream && filters->Next(1, &filter, &fetched) == S_OK && fetched == 1) {
        IPin* in = MediaFilterPinFind(filter, PINDIR_INPUT);
        IPin* out = MediaFilterPinFind(filter, PINDIR_OUTPUT);
        IPin* peer = nullptr;
        // Both ends are disconnected before the upstream output is connected to the null renderer,
        // so decoded audio reaches no audible device.
        if (in && !out && in->ConnectedTo(&peer) == S_OK && peer) {
            peer->Disconnect();
            in->Disconnect();
            upstream = peer;
        }
        if (in) in->Release();
        if (out) out->Release();
        filter->Release();
    }
    filters->Release();
    if (!upstream) return false;
    IPin* nullInput = MediaFilterPinFind(nullRenderer, PINDIR_INPUT);
    const bool connected = nullInput && graph->Connect(upstream, nullInput) == S_OK;
    if (nullInput) nullInput->Release();
    upstream->Release();
    return connected;
}

// What the route makes, released in one place whatever the step it reached.
struct Mp3Graph {
    uint8_t* file = nullptr;
    K_CMemStream* stream = nullptr;
    K_CMemReader* reader = nullptr;
    IBaseFilter* nullRenderer = nullptr;
    IGraphBuilder* graph = nullptr;
    K_CSampleGrabber* grabber = nullptr;
    IMediaFilter* mediaFilter = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* event = nullptr;

    // Runs on every return from the route, so each early exit releases what had been made by then.
    ~Mp3Graph()
    {
        // The graph is stopped before anything is released, so no more samples reach
        // GrabberAppendPcm.
        if (control) control->Stop();
        if (mediaFilter) mediaFilter->Release();
        if (control) control->Release();
        if (event) event->Release();
        if (nullRenderer) nullRenderer->Release();
        // The last reference ends the graph's threads and frees its filters.
        if (graph) graph->Release();
        if (grabber) grabber->Release();
        // The memory stream and reader go after the graph that held the reader filter; the file
        // bytes they read go last.
        DeleteMemoryStream(stream);
        DeleteMemoryReader(reader);
        KY_FREE(file);
    }
};

int Mp3GraphFail(SoundConverter* c, const char16_t* message)
{
    // Logs the step that failed and frees the PCM and state. The graph objects are released by
    // Mp3Graph when the route returns.
    LogTextAddWide(message);
    if (c->win) {
        KY_FREE(c->win->pcm);
        KY_FREE(c->win);
        c->win = nullptr;
    }
    return -1;
}

}  // namespace

// Loads the whole file into memory and builds a graph of memory reader, decoders found by Render,
// sample grabber and null renderer. It runs the graph without a clock until it completes. All PCM
// collects in w->pcm, which SoundConverterWinRead then serves.
int DecodeMp3ThroughMediaGraph(SoundConverter* c)
{
    SoundConverterWinState* w = WinState(c);
    if (!w) return -1;
    w->pcm = nullptr;
    w->pcmCapacity = w->pcmSize = w->pcmReadPosition = 0;
    Mp3Graph g;
    const StreamDescriptor* s = &c->stream;
    StreamSeek(s, 0, kStreamSeekEnd);
    const int64_t fileSize = StreamTell(s);
    StreamSeek(s, 0, kStreamSeekSet);
    // ReadBlock takes a 32-bit size, so larger files are refused.
    if (fileSize < 0 || fileSize > 0x7FFFFFFF) return Mp3GraphFail(c, u"MP3変換用 K_CMemStream の作成に失敗しました");
    g.file = ReadBlock(s, static_cast<int32_t>(fileSize));
    g.stream = g.file ? NewMemoryStream(g.file, fileSize) : nullptr;
    if (!g.stream) return Mp3GraphFail(c, u"MP3変換用 K_CMemStream の作成に失敗しました");
    AM_MEDIA_TYPE streamType{};
    streamType.majortype = MEDIATYPE_Stream;
    streamType.subtype = MEDIASUBTYPE_MPEG1Audio;
    HRESULT hr = S_OK;
    g.reader = NewMemoryReader(g.stream, &streamType, &hr);
    if (!g.reader || hr != S_OK) return Mp3GraphFail(c, u"MP3変換用 K_CMemReader の作成に失敗しました");

    if (ComCreateOnMainThread(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&g.nullRenderer), 0) != S_OK ||
        !g.nullRenderer)
        return Mp3GraphFail(c, u"MP3変換用 NullRender の作成に失敗しました");
    if (ComCreateOnMainThread(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&g.graph), 0) != S_OK ||
        !g.graph)
        return Mp3GraphFail(c, u"MP3変換用 IGraphBuilder の作成に失敗しました");

    // The grabber accepts only PCM and is in the graph before Render, so the connection Render
    // builds from the reader's pin can pass through it. GetConnectedMediaType later confirms that
    // it did.
    g.grabber = NewSampleGrabber(&hr);
    if (!g.grabber) return Mp3GraphFail(c, u"MP3変換用 K_CSampleGrabber の作成に失敗しました");
    AM_MEDIA_TYPE pcmType{};
    pcmType.majortype = MEDIATYPE_Audio;
    pcmType.subtype = MEDIASUBTYPE_PCM;
    if (g.grabber->SetAcceptedMediaType(&pcmType) != S_OK)
        return Mp3GraphFail(c, u"サンプルグラバフィルタのメディアタイプの設定に失敗しました");

    if (g.graph->AddFilter(g.grabber, u"SampleGrabber") != S_OK)
        return Mp3GraphFail(c, u"サンプルグラバフィルタのグラフへの追加に失敗しました");
    if (g.graph->AddFilter(g.reader, u"MemFile") != S_OK)
        return Mp3GraphFail(c, u"メモリファイルフィルタのグラフへの追加に失敗しました");
    if (g.graph->Render(g.reader->GetPin(0)) != S_OK) return Mp3GraphFail(c, u"グラフの構築に失敗しました");
    // The null renderer joins only now, to take the place of whatever renderer Render chose.
    if (g.graph->AddFilter(g.nullRenderer, u"File Renderer") != S_OK)
        return Mp3GraphFail(c, u"ヌルレンダラーフィルタのグラフへの追加に失敗しました");
    if (!GraphRendererReplace(g.graph, g.nullRenderer))
        return Mp3GraphFail(c, u"既存レンダラーをNullレンダラーと交換する処理が失敗しました");

    AM_MEDIA_TYPE connected{};
    if (g.grabber->GetConnectedMediaType(&connected) != S_OK)
        return Mp3GraphFail(c, u"音声が含まれていないか、オーディオフォーマットの取得に失敗しました。");
    // Only a WAVEFORMATEX block of at least the 16 basic bytes is accepted.
    if (connected.formattype != FORMAT_WaveFormatEx || !connected.pbFormat || connected.cbFormat < 16)
        return Mp3GraphFail(c, u"サポート外のストリームフォーマットです。");
    WAVEFORMATEX wave{};
    // At most the struct's size is copied; fields the block lacks stay 0.
    std::memcpy(&wave, connected.pbFormat, std::min<size_t>(connected.cbFormat, sizeof wave));
    if (wave.wFormatTag != WAVE_FORMAT_PCM || wave.nChannels == 0 || wave.nBlockAlign == 0 || wave.nSamplesPerSec == 0)
        return Mp3GraphFail(c, u"サポート外のオーディオフォーマットです。");
    WAVEFORMATEX out{};
    out.wFormatTag = wave.wFormatTag;
    out.nChannels = wave.nChannels;
    out.nBlockAlign = wave.nBlockAlign;
    out.nSamplesPerSec = wave.nSamplesPerSec;
    out.nAvgBytesPerSec = static_cast<DWORD>(wave.nBlockAlign) * wave.nSamplesPerSec;
    // Bits follow from the block align: 4 bytes over 2 channels give 16.
    out.wBitsPerSample = static_cast<WORD>(wave.nBlockAlign * 8 / wave.nChannels);
    out.cbSize = 0;
    c->outputFormat = out;

    if (g.grabber->SetCallback(GrabberAppendPcm, c) != S_OK)
        return Mp3GraphFail(c, u"コールバック関数を設定できません");

    // Ten times the file, in 64 bits, and never more than the size field holds.
    w->pcmCapacity = std::clamp<int64_t>(fileSize * 10, 1, 0x7FFFFFFF);
    // A 3 MB file reserves 30 MB at first; the grabber callback grows the buffer when that is not
    // enough.
    w->pcm = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(w->pcmCapacity)));
    if (!w->pcm) return Mp3GraphFail(c, u"PCMデータを格納するメモリ領域の確保に失敗しました");
    w->pcmSize = 0;

    if (g.graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&g.mediaFilter)) != S_OK)
        return Mp3GraphFail(c, u"IMediaFilter の取得に失敗しました");
    // Without a reference clock the graph runs as fast as it can decode instead of in real time.
    g.mediaFilter->SetSyncSource(nullptr);
    if (g.graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&g.control)) != S_OK)
        return Mp3GraphFail(c, u"IMediaControl の取得に失敗しました");
    if (g.graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&g.event)) != S_OK)
        return Mp3GraphFail(c, u"IMediaEvent の取得に失敗しました");

    // A graph that does not run, or cannot be waited on, would be waited on
    // for ever: both are errors.
    if (FAILED(g.control->Run())) return Mp3GraphFail(c, u"MP3変換の途中でエラーが発生しました");
    // A nonzero return from the message pump ends the route as the application closing.
    if (WindowHooks.PumpMessages() != 0) return Mp3GraphFail(c, u"MP3変換の途中でソフトが終了しました");
    for (;;) {
        LONG code = 0;
        // Waits in 100 ms steps. E_ABORT is the timeout, which only loops again after pumping
        // messages.
        hr = g.event->WaitForCompletion(100, &code);
        if (hr == S_OK && code == EC_ERRORABORT) return Mp3GraphFail(c, u"MP3変換の途中でエラーが発生しました");
        if (hr == S_OK && code == EC_COMPLETE) break;
        if (FAILED(hr) && hr != E_ABORT) return Mp3GraphFail(c, u"MP3変換の途中でエラーが発生しました");
        if (WindowHooks.PumpMessages() != 0) return Mp3GraphFail(c, u"MP3変換の途中でソフトが終了しました");
    }
    // The grabber callback frees the buffer when a growth fails.
    if (!w->pcm) return Mp3GraphFail(c, u"PCMデータを格納するメモリ領域の再確保に失敗しました");
    // Whole sample frames only.
    w->pcmSize -= w->pcmSize % out.nBlockAlign;
    c->kind = SoundConverterKindDecoded;
    // One second of output per block.
    c->blockSize = static_cast<int32_t>(out.nAvgBytesPerSec);
    return 0;
}

// ---- The converter's platform kinds ----------------------------------------------------

int SoundConverterWinOpen(SoundConverter* c, const StreamDescriptor* stream, int32_t flags)
{
    // Tries the ACM WAVE route, then the ACM MP3 route, then the media graph. Each route can be
    // skipped by its flag, and the stream is rewound after each failure.
    c->stream = *stream;
    if (!(flags & kConvertSkipAcmWave)) {
        if (AcmWaveOpen(c) == 0) return 0;
        StreamSeek(&c->stream, 0, kStreamSeekSet);
    }
    // A RIFF WAVE file that the WAVE routes refused is damaged: read as a
    // bare MPEG stream, its bytes would only give noise.
    uint8_t head[12];
    const bool riffWave = StreamReadBytes(&c->stream, head, 12) == 12 && std::memcmp(head, "RIFF", 4) == 0 &&
                          std::memcmp(head + 8, "WAVE", 4) == 0;
    StreamSeek(&c->stream, 0, kStreamSeekSet);
    // The file is a RIFF WAVE that the WAVE route refused, so no MPEG route is tried.
    if (riffWave) return -1;
    if (!(flags & kConvertSkipAcmMp3)) {
        if (AcmMp3Open(c) == 0) return 0;
        StreamSeek(&c->stream, 0, kStreamSeekSet);
    }
    if (!(flags & kConvertSkipMediaGraph)) {
        if (DecodeMp3ThroughMediaGraph(c) == 0) return 0;
    }
    return -1;
}

int SoundConverterWinRead(SoundConverter* c)
{
    // Returns 0 with fill set, or -1 at the end. The decoded kind copies up to one block from the
    // PCM buffer.
    SoundConverterWinState* w = c->win;
    if (!w) return -1;
    if (c->kind == SoundConverterKindAcm) return AcmStreamConvertLoop(c);
    if (c->kind != SoundConverterKindDecoded) return -1;
    if (w->pcmReadPosition >= w->pcmSize) return -1;
    // With 1,000,000 bytes, a read position of 900,000 and a block of 176,400, the last copy is
    // 100,000.
    const int32_t n = std::min(c->blockSize, w->pcmSize - w->pcmReadPosition);
    std::memcpy(c->blockBuffer, w->pcm + w->pcmReadPosition, static_cast<size_t>(n));
    c->fill = n;
    w->pcmReadPosition += n;
    return 0;
}

int SoundConverterWinSeek(SoundConverter* c, int32_t frame)
{
    SoundConverterWinState* w = c->win;
    if (!w) return -1;
    // The frame becomes a byte target of the output, in 32 bits.
    const int32_t t = frame * c->outputFormat.nBlockAlign;
    if (c->kind == SoundConverterKindDecoded) {
        c->fill = 0;
        c->readOffset = 0;
        c->position = t;
        // The read position is clamped to the PCM buffer, while position keeps the requested
        // target.
        w->pcmReadPosition = std::clamp(t, 0, w->pcmSize);
        return 0;
    }
    if (c->kind != SoundConverterKindAcm) return -1;
    // A target inside the current block only moves the read offset: position 8000 with fill 4000
    // and target 10000 skips 2000 bytes.
    if (t >= c->position && t <= c->position + c->fill) {
        const int32_t d = t - c->position;
        c->readOffset += d;
        c->fill -= d;
        c->position = t;
        return 0;
    }
    if (t < c->position) {
        // The spare stream is still at the data's start: it becomes the main
        // one, and the old main one starts again as the spare.
        std::swap(w->mainStream, w->spareStream);
        // The new main stream restarts from the spare's place, which is kept at the start of the
        // data.
        w->mainOffset = w->spareOffset;
        c->position = w->spareConverted;
        c->fill = 0;
        c->readOffset = 0;
        gAcm.acmStreamClose(w->spareStream, 0);
        w->spareStream = nullptr;
        if (gAcm.acmStreamOpen(&w->spareStream, nullptr, w->sourceFormat, &c->outputFormat, nullptr, 0, 0,
                               ACM_STREAMOPENF_NONREALTIME) != 0)
            w->spareStream = nullptr;
        w->spareOffset = 0;
        w->spareConverted = 0;
    }
    // Decodes forward, discarding whole blocks, until the target lies inside the current block.
    while (c->position + c->fill < t) {
        c->position += c->fill;
        c->fill = 0;
        c->readOffset = 0;
        // A target past the end marks the converter as finished and leaves no buffered output.
        if (AcmStreamConvertLoop(c) != 0) {
            c->endReached = 1;
            c->fill = 0;
            return 0;
        }
    }
    const int32_t d = t - c->position;
    c->readOffset += d;
    c->fill -= d;
    c->position = t;
    return 0;
}

int SoundConverterWinTotalBytes(SoundConverter* c)
{
    SoundConverterWinState* w = c->win;
    if (!w) return 0;
    if (c->kind == SoundConverterKindDecoded) return w->pcmSize;
    if (c->kind != SoundConverterKindAcm) return 0;
    if (w->totalFrames >= 0) {
        // The MP3 route's scan count times the output block align: 1,000,000 frames of stereo
        // 16-bit give 4,000,000 bytes.
        const int64_t bytes = static_cast<int64_t>(w->totalFrames) * c->outputFormat.nBlockAlign;
        return bytes > 0x7FFFFFFF ? -1 : static_cast<int>(bytes);
    }
    DWORD out = 0;
    // Without a frame count, the ACM estimates the output size for the whole compressed data.
    if (gAcm.acmStreamSize(w->mainStream, static_cast<DWORD>(w->compressedSize), &out, ACM_STREAMSIZEF_SOURCE) != 0)
        return -1;
    return out > 0x7FFFFFFF ? -1 : static_cast<int>(out);
}

int SoundConverterWinClose(SoundConverter* c)
{
    SoundConverterWinState* w = c->win;
    if (!w) return 0;
    // Only the ACM kind owns streams and compressed data. The PCM buffer and the state are freed
    // for both platform kinds.
    if (c->kind == SoundConverterKindAcm) AcmBuffersFree(w);
    KY_FREE(w->pcm);
    KY_FREE(c->win);
    c->win = nullptr;
    return 0;
}

}  // namespace KyLib
