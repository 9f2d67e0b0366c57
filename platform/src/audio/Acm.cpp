// The Audio Compression Manager: streams that turn IMA ADPCM, Microsoft
// ADPCM, A-law, mu-law and MPEG audio (through libmpg123) into 16-bit PCM of
// the same rate and channels. ADPCM and G.711 convert whole source blocks;
// MPEG audio decodes frame by frame, keeping what does not fit the
// destination for the next call.
#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Modules.h"
#include "win/msacm.h"

namespace {

constexpr DWORD kMaxFormatSize = 256;

enum class Codec { ImaAdpcm, MsAdpcm, ALaw, MuLaw, Mpeg };

// One open conversion; the HACMSTREAM handle is a pointer to it. Block codecs use the geometry
// fields, and MPEG uses mpeg and pending.
struct AcmStream {
    Codec codec;
    WAVEFORMATEX source;
    int channels;
    int blockAlign;                     // source bytes of one block
    int samplesPerBlock;                // frames per block
    std::vector<int16_t> coefficients;  // MS ADPCM pairs
    mpg123_handle* mpeg = nullptr;
    std::vector<uint8_t> pending;  // decoded MPEG audio not delivered yet
    // Offset of the first undelivered byte in pending.
    size_t pendingStart = 0;
};

// Reads a little-endian value regardless of host byte order and alignment.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Validates a source format; fills the codec's block geometry.
bool SourceDescribe(const WAVEFORMATEX* f, AcmStream* s)
{
    // Accepts rates from 100 to 384000 Hz and at least one channel; each codec then checks its own
    // limits.
    if (!f || f->nSamplesPerSec < 100 || f->nSamplesPerSec > 384000 || f->nChannels == 0) return false;
    const int c = f->nChannels;
    const int b = f->nBlockAlign;
    s->source = *f;
    s->channels = c;
    s->blockAlign = b;
    switch (f->wFormatTag) {
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
        // G.711 stores one byte per sample, so a block is one frame and nBlockAlign must equal the
        // channel count.
        if (c > 8 || f->wBitsPerSample != 8 || b != c) return false;
        s->codec = f->wFormatTag == WAVE_FORMAT_ALAW ? Codec::ALaw : Codec::MuLaw;
        s->samplesPerBlock = 1;
        return true;
    case WAVE_FORMAT_IMA_ADPCM:
        // Each channel has a 4-byte header, and the remaining bytes must split into whole 4-byte
        // groups per channel.
        if (c > 2 || f->wBitsPerSample != 4 || b <= 4 * c || (b - 4 * c) % (4 * c) != 0) return false;
        s->codec = Codec::ImaAdpcm;
        // The header sample plus two samples per data byte per channel: mono with a 256-byte block
        // gives 252*2+1 = 505 frames.
        s->samplesPerBlock = (b - 4 * c) * 2 / c + 1;
        return true;
    case WAVE_FORMAT_ADPCM: {
        if (c > 2 || f->wBitsPerSample != 4 || b < 7 * c || f->cbSize < 4) return false;
        // The bytes after WAVEFORMATEX hold a 16-bit value that is skipped, then the 16-bit
        // coefficient count, then count pairs of 16-bit coefficients, all of which cbSize must
        // cover.
        const auto* extra = reinterpret_cast<const uint8_t*>(f) + sizeof(WAVEFORMATEX);
        const int count = Le16(extra + 2);
        if (count < 7 || count > 256 || f->cbSize < 4 + 4 * count) return false;
        s->coefficients.resize(static_cast<size_t>(count) * 2);
        for (int i = 0; i < count * 2; ++i) s->coefficients[i] = static_cast<int16_t>(Le16(extra + 4 + 2 * i));
        s->codec = Codec::MsAdpcm;
        // Two header samples plus two per data byte per channel: mono with a 256-byte block gives
        // 249*2+2 = 500 frames.
        s->samplesPerBlock = (b - 7 * c) * 2 / c + 2;
        return true;
    }
    case WAVE_FORMAT_MPEGLAYER3:
    case 0x0050:  // MPEG layers I and II
        if (c > 2) return false;
        s->codec = Codec::Mpeg;
        // MPEG has no fixed block, so sizes are worked out per frame instead.
        s->samplesPerBlock = 0;
        return true;
    default: return false;
    }
}

// ---- G.711 ------------------------------------------------------------------------------

int16_t MuLawSample(uint8_t v)
{
    // Bits are stored inverted. 0xFF gives exponent 0 and magnitude 0x84, so 0; 0x00 gives
    // exponent 7 and (120+132)<<7 = 32256 with the sign set, so -32124.
    v = static_cast<uint8_t>(~v);
    const int exponent = (v >> 4) & 7;
    const int magnitude = (((v & 0x0F) << 3) + 0x84) << exponent;
    return static_cast<int16_t>(v & 0x80 ? 0x84 - magnitude : magnitude - 0x84);
}

int16_t ALawSample(uint8_t v)
{
    // Alternate bits are stored inverted. 0xD5 becomes 0x80: exponent 0, magnitude 8, sign set, so
    // +8; 0x55 gives -8.
    v ^= 0x55;
    const int exponent = (v >> 4) & 7;
    int magnitude = (v & 0x0F) << 4;
    magnitude = exponent == 0 ? magnitude + 8 : (magnitude + 0x108) << (exponent - 1);
    return static_cast<int16_t>(v & 0x80 ? magnitude : -magnitude);
}

// ---- IMA ADPCM ----------------------------------------------------------------------------

const int16_t kImaSteps[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
                               25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
                               88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
                               307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
                               1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
                               3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
                               12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const int8_t kImaIndexSteps[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Adds roughly the nibble's low three bits plus one half, in quarter steps. At index 0 (step 7),
// nibble 7 gives 0+1+3+7 = 11 and moves the index to 8. The predictor is clamped to 16 bits and
// the index to 0..88.
int16_t ImaStep(int nibble, int* predictor, int* index)
{
    const int step = kImaSteps[*index];
    int diff = step >> 3;
    if (nibble & 1) diff += step >> 2;
    if (nibble & 2) diff += step >> 1;
    if (nibble & 4) diff += step;
    *predictor = std::clamp(nibble & 8 ? *predictor - diff : *predictor + diff, -32768, 32767);
    *index = std::clamp(*index + kImaIndexSteps[nibble], 0, 88);
    return static_cast<int16_t>(*predictor);
}

void ImaBlock(const AcmStream& s, const uint8_t* in, int16_t* out)
{
    const int c = s.channels;
    int predictor[2], index[2];
    for (int ch = 0; ch < c; ++ch) {
        // Each channel header holds a 16-bit initial sample, then the step index byte, clamped to
        // the table; the fourth byte is not read.
        predictor[ch] = static_cast<int16_t>(Le16(in + 4 * ch));
        index[ch] = std::clamp<int>(in[4 * ch + 2], 0, 88);
        // The header sample is the block's first output frame.
        out[ch] = static_cast<int16_t>(predictor[ch]);
    }
    const uint8_t* p = in + 4 * c;
    // Groups of 4 bytes per channel, 8 samples each, low nibble first.
    for (int frame = 1; frame < s.samplesPerBlock; frame += 8) {
        for (int ch = 0; ch < c; ++ch) {
            for (int i = 0; i < 8; ++i) {
                const int nibble = i & 1 ? p[i / 2] >> 4 : p[i / 2] & 0x0F;
                // Output is interleaved, with frame f of channel ch at out[f*c+ch]. A mono
                // 505-frame block runs 63 groups, covering frames 1 to 504.
                out[(frame + i) * c + ch] = ImaStep(nibble, &predictor[ch], &index[ch]);
            }
            p += 4;
        }
    }
}

// ---- Microsoft ADPCM ----------------------------------------------------------------------

constexpr int kMsDeltaMax = 0x7FFFFFFF / 768;
const int kMsAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

void MsAdpcmBlock(const AcmStream& s, const uint8_t* in, int16_t* out)
{
    const int c = s.channels;
    const int coefficientCount = static_cast<int>(s.coefficients.size() / 2);
    int c1[2], c2[2], delta[2], s1[2], s2[2];
    for (int ch = 0; ch < c; ++ch) {
        // The header fields come in order: predictor index byte, delta, newer sample s1 and older
        // sample s2, each field stored for all channels in turn. The index is capped to the last
        // coefficient pair.
        const int predictor = std::min<int>(in[ch], coefficientCount - 1);
        c1[ch] = s.coefficients[predictor * 2];
        c2[ch] = s.coefficients[predictor * 2 + 1];
        delta[ch] = static_cast<int16_t>(Le16(in + c + 2 * ch));
        s1[ch] = static_cast<int16_t>(Le16(in + 3 * c + 2 * ch));
        s2[ch] = static_cast<int16_t>(Le16(in + 5 * c + 2 * ch));
        // The older sample is output first.
        out[ch] = static_cast<int16_t>(s2[ch]);
        out[c + ch] = static_cast<int16_t>(s1[ch]);
    }
    const uint8_t* p = in + 7 * c;
    const int total = (s.samplesPerBlock - 2) * c;
    for (int i = 0; i < total; ++i) {
        const int ch = i % c;
        // Nibbles run through the channels in turn, high nibble first, so in stereo each byte
        // holds left then right.
        const int raw = i & 1 ? p[i / 2] & 0x0F : p[i / 2] >> 4;
        const int nibble = raw >= 8 ? raw - 16 : raw;
        // Example with s1 100, s2 50, coefficients 256 and 0, nibble 4 and delta 16: 100+64 = 164,
        // and the delta becomes 307*16/256 = 19.
        int predicted = (s1[ch] * c1[ch] + s2[ch] * c2[ch]) / 256 + nibble * delta[ch];
        predicted = std::clamp(predicted, -32768, 32767);
        s2[ch] = s1[ch];
        s1[ch] = predicted;
        // Hostile data can grow the step without end: it is held where the
        // next product still fits.
        delta[ch] = std::clamp(kMsAdaptation[raw] * delta[ch] / 256, 16, kMsDeltaMax);
        out[2 * c + i] = static_cast<int16_t>(predicted);
    }
}

// ---- MPEG audio ---------------------------------------------------------------------------

bool MpegOpen(AcmStream* s)
{
    // The library is initialised once per process; a failed init makes every MPEG open fail.
    static const bool started = mpg123_init() == MPG123_OK;
    if (!started) return false;
    s->mpeg = mpg123_new(nullptr, nullptr);
    if (!s->mpeg) return false;
    // Gapless handling is off, the info frame is ignored and the decoder prints nothing.
    mpg123_param(s->mpeg, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(s->mpeg, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME | MPG123_QUIET, 0);
    // Only the source's own rate and channel count in signed 16-bit are allowed, which matches the
    // PCM destination that acmStreamOpen demands.
    mpg123_format_none(s->mpeg);
    if (mpg123_format(s->mpeg, static_cast<long>(s->source.nSamplesPerSec),
                      s->channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK ||
        mpg123_open_feed(s->mpeg) != MPG123_OK) {
        mpg123_delete(s->mpeg);
        s->mpeg = nullptr;
        return false;
    }
    return true;
}

// Moves decoded bytes to the destination; returns the bytes moved.
DWORD PendingDrain(AcmStream* s, uint8_t* out, DWORD room)
{
    const size_t available = s->pending.size() - s->pendingStart;
    const DWORD n = static_cast<DWORD>(std::min<size_t>(available, room));
    if (n == 0) return 0;
    std::memcpy(out, s->pending.data() + s->pendingStart, n);
    s->pendingStart += n;
    // Once everything is delivered, the buffer is reset so offsets restart at 0.
    if (s->pendingStart == s->pending.size()) {
        s->pending.clear();
        s->pendingStart = 0;
    }
    return n;
}

void MpegConvert(AcmStream* s, ACMSTREAMHEADER* h)
{
    // The source is fed in 512-byte pieces so feeding stops soon after the destination fills,
    // leaving the rest of the source unused for the next call.
    constexpr DWORD kPiece = 512;
    DWORD used = 0, written = 0;
    uint8_t scratch[16384];
    for (;;) {
        // Leftover decoded audio is delivered before any new input is fed.
        written += PendingDrain(s, h->pbDst + written, h->cbDstLength - written);
        if (written == h->cbDstLength || used == h->cbSrcLength) break;
        const DWORD piece = std::min(kPiece, h->cbSrcLength - used);
        if (mpg123_feed(s->mpeg, h->pbSrc + used, piece) != MPG123_OK) break;
        used += piece;
        for (;;) {
            size_t got = 0;
            // Reads until the decoder needs more data or fails, reading past a format change.
            // Everything decoded is kept in pending, even beyond the destination's room.
            const int r = mpg123_read(s->mpeg, scratch, sizeof scratch, &got);
            s->pending.insert(s->pending.end(), scratch, scratch + got);
            if (r == MPG123_NEW_FORMAT || (r == MPG123_OK && got > 0)) continue;
            break;
        }
    }
    // Used source counts every byte fed, including bytes the decoder still holds for an incomplete
    // frame.
    h->cbSrcLengthUsed = used;
    h->cbDstLengthUsed = written;
}

AcmStream* StreamOf(HACMSTREAM h) { return reinterpret_cast<AcmStream*>(h); }

// Bytes of 16-bit output for the frames of whole blocks of a block codec.
DWORD BlockOutput(const AcmStream& s, DWORD blocks)
{
    // For IMA stereo with 2048-byte blocks: 2041*2*2 = 8164 bytes per block.
    return blocks * static_cast<DWORD>(s.samplesPerBlock * s.channels * 2);
}

}  // namespace

MMRESULT acmMetrics(HACMOBJ, UINT metric, LPVOID value)
{
    if (!value) return MMSYSERR_INVALPARAM;
    // Only the largest format size is answered.
    if (metric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_ERROR;
    *static_cast<DWORD*>(value) = kMaxFormatSize;
    return MMSYSERR_NOERROR;
}

MMRESULT acmFormatSuggest(HACMDRIVER, WAVEFORMATEX* source, WAVEFORMATEX* destination, DWORD destinationSize,
                          DWORD flags)
{
    // The 16-byte minimum fits the format fields before cbSize, and the copy is cut to
    // destinationSize.
    if (!source || !destination || destinationSize < 16) return MMSYSERR_INVALPARAM;
    // A caller that fixes the tag may only ask for PCM.
    if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && destination->wFormatTag != WAVE_FORMAT_PCM)
        return ACMERR_NOTPOSSIBLE;
    // probe only validates the source.
    AcmStream probe;
    if (!SourceDescribe(source, &probe)) return ACMERR_NOTPOSSIBLE;
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.nChannels = source->nChannels;
    pcm.nSamplesPerSec = source->nSamplesPerSec;
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = static_cast<WORD>(pcm.nChannels * 2);
    pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
    std::memcpy(destination, &pcm, std::min<DWORD>(destinationSize, sizeof pcm));
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(HACMSTREAM* stream, HACMDRIVER, WAVEFORMATEX* source, WAVEFORMATEX* destination, WAVEFILTER*,
                       DWORD_PTR, DWORD_PTR, DWORD)
{
    // After this check the handle is cleared, so every later failure leaves it null.
    if (!stream || !source || !destination) return MMSYSERR_INVALPARAM;
    *stream = nullptr;
    auto* s = new AcmStream();
    // The destination must be 16-bit PCM at the source's rate and channel count; the stream does
    // not resample or remix.
    if (!SourceDescribe(source, s) || destination->wFormatTag != WAVE_FORMAT_PCM || destination->wBitsPerSample != 16 ||
        destination->nChannels != source->nChannels || destination->nSamplesPerSec != source->nSamplesPerSec ||
        (s->codec == Codec::Mpeg && !MpegOpen(s))) {
        delete s;
        return ACMERR_NOTPOSSIBLE;
    }
    *stream = reinterpret_cast<HACMSTREAM>(s);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM stream, DWORD)
{
    AcmStream* s = StreamOf(stream);
    if (!s) return MMSYSERR_INVALHANDLE;
    // The decoder is deleted before the stream that owns it.
    if (s->mpeg) mpg123_delete(s->mpeg);
    delete s;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM stream, DWORD input, DWORD* output, DWORD flags)
{
    AcmStream* s = StreamOf(stream);
    if (!s || !output) return MMSYSERR_INVALPARAM;
    const uint64_t frameBytes = static_cast<uint64_t>(s->channels) * 2;
    uint64_t result;
    // With ACM_STREAMSIZEF_DESTINATION, input is an output size and the result is the source
    // needed, rounded up to whole blocks. IMA mono 256-byte blocks give 1010 output bytes each, so
    // 2000 bytes need 2 blocks, or 512 bytes.
    if (flags & ACM_STREAMSIZEF_DESTINATION) {
        if (s->codec == Codec::Mpeg) return ACMERR_NOTPOSSIBLE;
        const uint64_t blockOut = static_cast<uint64_t>(s->samplesPerBlock) * frameBytes;
        result = (input + blockOut - 1) / blockOut * static_cast<uint64_t>(s->blockAlign);
    } else if (s->codec == Codec::Mpeg) {
        // An upper bound from the shortest frame the format's rate allows.
        const uint64_t rate = s->source.nSamplesPerSec;
        const bool low = rate < 32000;
        const uint64_t samples = low ? 576 : 1152;
        // At 48000 Hz the shortest frame is 144000*32/48000 = 96 bytes, so 1000 bytes hold at most
        // 11 frames, or 11*1152*4 = 50688 bytes for stereo.
        const uint64_t shortest = std::max<uint64_t>(1, (low ? 72000 : 144000) * (low ? 8 : 32) / rate);
        result = (input / shortest + 1) * samples * frameBytes;
    } else {
        // Partial blocks count for nothing: 1000 bytes of IMA mono 256-byte blocks give 3 blocks,
        // or 3030 bytes.
        result = BlockOutput(*s, input / static_cast<DWORD>(s->blockAlign));
    }
    // Results beyond 32 bits cannot be reported.
    if (result > 0xFFFFFFFFu) return ACMERR_NOTPOSSIBLE;
    *output = static_cast<DWORD>(result);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD)
{
    if (!StreamOf(stream) || !header || header->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
    // Preparing only sets the flag that acmStreamConvert checks.
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD)
{
    if (!StreamOf(stream) || !header) return MMSYSERR_INVALPARAM;
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, DWORD)
{
    AcmStream* s = StreamOf(stream);
    // Zero lengths may come with null buffers.
    if (!s || !header || (header->cbSrcLength && !header->pbSrc) || (header->cbDstLength && !header->pbDst))
        return MMSYSERR_INVALPARAM;
    if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    // Reported lengths start at 0 on every call.
    header->cbSrcLengthUsed = 0;
    header->cbDstLengthUsed = 0;
    if (s->codec == Codec::Mpeg) {
        MpegConvert(s, header);
    } else {
        // Whole blocks only, as many as both sides hold.
        const DWORD blockOut = BlockOutput(*s, 1);
        // Example with IMA mono 256-byte blocks: 1000 source bytes and 2500 destination bytes give
        // min(3, 2) = 2 blocks.
        const DWORD blocks =
            std::min(header->cbSrcLength / static_cast<DWORD>(s->blockAlign), header->cbDstLength / blockOut);
        for (DWORD i = 0; i < blocks; ++i) {
            const uint8_t* in = header->pbSrc + static_cast<size_t>(i) * s->blockAlign;
            auto* out = reinterpret_cast<int16_t*>(header->pbDst + static_cast<size_t>(i) * blockOut);
            switch (s->codec) {
            case Codec::ImaAdpcm: ImaBlock(*s, in, out); break;
            case Codec::MsAdpcm: MsAdpcmBlock(*s, in, out); break;
            case Codec::ALaw:
                // A G.711 block is one frame, one byte per channel.
                for (int c = 0; c < s->channels; ++c) out[c] = ALawSample(in[c]);
                break;
            case Codec::MuLaw:
                for (int c = 0; c < s->channels; ++c) out[c] = MuLawSample(in[c]);
                break;
            case Codec::Mpeg: break;
            }
        }
        // A partial block left at the end stays unused and must be passed again.
        header->cbSrcLengthUsed = blocks * static_cast<DWORD>(s->blockAlign);
        header->cbDstLengthUsed = blocks * blockOut;
    }
    // The done flag is set on every successful call, even when nothing was converted.
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
}

namespace {
// Export table bound to the msacm32.dll name below.
const KyPlatform::ModuleExport kMsacmExports[] = {
    KY_EXPORT(acmMetrics),
    KY_EXPORT(acmFormatSuggest),
    KY_EXPORT(acmStreamOpen),
    KY_EXPORT(acmStreamClose),
    KY_EXPORT(acmStreamSize),
    KY_EXPORT(acmStreamPrepareHeader),
    KY_EXPORT(acmStreamUnprepareHeader),
    KY_EXPORT(acmStreamConvert),
};
}  // namespace
namespace KyPlatform {
KY_MODULE(kMsacm32Module, u"msacm32.dll", kMsacmExports);
}
