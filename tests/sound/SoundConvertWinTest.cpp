// The platform conversion routes: the MPEG frame-header parser, ID3 skipping
// and frame counting of MP3 files, and compressed WAVE (ADPCM, G.711)
// through the ACM stand-in, checked against reference decoders written here.
#include <gtest/gtest.h>
#include <mpg123.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "LogTestSupport.h"
#include "SoundTestSupport.h"
#include "base/KySystemDll.h"
#include "sound/KySoundConvertWin.h"
#include "win/dshow.h"

namespace KySoundTest {
namespace {

using namespace KyLib;

// Appends v little-endian, low byte first.
void Put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A RIFF chunk: 4-byte id, 32-bit little-endian body size, the body, and one pad byte when the
// size is odd. The size field leaves out the pad.
void PutChunk(Bytes& b, const char* id, const Bytes& body)
{
    b.insert(b.end(), id, id + 4);
    Put32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
}

// A RIFF WAVE image from a "fmt " body, with chunks before it.
Bytes RiffImage(const Bytes& fmt, const Bytes& data, const char* before = nullptr)
{
    Bytes body = {'W', 'A', 'V', 'E'};
    // An optional 4-byte chunk ahead of "fmt " tests which chunks the reader accepts there.
    if (before) PutChunk(body, before, {1, 2, 3, 4});
    PutChunk(body, "fmt ", fmt);
    PutChunk(body, "data", data);
    Bytes b = {'R', 'I', 'F', 'F'};
    // The RIFF size covers "WAVE" and every chunk, but not its own 8-byte header.
    Put32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Bytes per second is always rate x blockAlign. cbSize defaults to the real extra length but can
// be forced to a false value, as the tests do with 32 and 0xFFFF.
Bytes FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits, const Bytes& extra,
              int cbSize = -1)
{
    Bytes f;
    Put16(f, tag);
    Put16(f, channels);
    Put32(f, rate);
    Put32(f, rate * blockAlign);
    Put16(f, blockAlign);
    Put16(f, bits);
    Put16(f, static_cast<uint16_t>(cbSize >= 0 ? cbSize : static_cast<int>(extra.size())));
    f.insert(f.end(), extra.begin(), extra.end());
    return f;
}

// Copies in host order; an odd trailing byte is dropped.
std::vector<int16_t> AsSamples(const Bytes& pcm)
{
    std::vector<int16_t> v(pcm.size() / 2);
    std::memcpy(v.data(), pcm.data(), v.size() * 2);
    return v;
}

// Sizes must match. The largest absolute difference, and where it occurs, may be at most 1, which
// allows rounding between decoders.
void ExpectWithinOne(const std::vector<int16_t>& got, const std::vector<int16_t>& want, const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    int worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const int d = std::abs(got[i] - want[i]);
        if (d > worst) {
            worst = d;
            at = i;
        }
    }
    EXPECT_LE(worst, 1) << what << " at sample " << at;
}

class SoundConvertWinTest : public ::testing::Test {
protected:
    // Every test here runs with the codec library loaded, and unloads it afterwards.
    void SetUp() override { ASSERT_EQ(AcmLibraryLoad(), 0); }
    void TearDown() override { AcmLibraryUnload(); }
    KyTest::TrackedBaseline baseline_;
};

// ---- MPEG frame headers --------------------------------------------------------------------

TEST(MpegAudioFrameHeader, LengthsAndRefusals)
{
    const struct {
        uint8_t h[4];
        int version, layer, bitRate, rate, channels, bytes, frames;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x00}, 1, 3, 128, 44100, 2, 417, 1152},
        {{0xFF, 0xFB, 0x92, 0xC0}, 1, 3, 128, 44100, 1, 418, 1152},  // padded, mono
        {{0xFF, 0xF3, 0x90, 0x00}, 2, 3, 80, 22050, 2, 261, 576},
        {{0xFF, 0xFF, 0x90, 0x00}, 1, 1, 288, 44100, 2, 312, 384},
        {{0xFF, 0xFD, 0x94, 0x00}, 1, 2, 160, 48000, 2, 480, 1152},
        {{0xFF, 0xF5, 0xE8, 0x00}, 2, 2, 160, 16000, 2, 1440, 1152},
    };
    for (const auto& c : cases) {
        MpegFrameInfo f{};
        SCOPED_TRACE(testing::Message() << std::hex << int(c.h[0]) << " " << int(c.h[1]) << " " << int(c.h[2]));
        ASSERT_EQ(MpegAudioFrameHeaderParse(c.h, &f), 0);
        EXPECT_EQ(f.version, c.version);
        EXPECT_EQ(f.layer, c.layer);
        EXPECT_EQ(f.bitRate, c.bitRate);
        EXPECT_EQ(f.sampleRate, c.rate);
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.frameBytes, c.bytes);
        EXPECT_EQ(f.sampleFrames, c.frames);
    }
    // A bad field returns -1. A failed sync check returns -2, so the two cases stay distinct.
    const struct {
        uint8_t h[4];
        int result;
    } refused[] = {
        {{0xFF, 0xF9, 0x90, 0x00}, -1},                                  // layer bits 00
        {{0xFF, 0xFB, 0xF0, 0x00}, -1},                                  // bit-rate index 15
        {{0xFF, 0xFB, 0x00, 0x00}, -1},                                  // free format
        {{0xFF, 0xFB, 0x9C, 0x00}, -1},                                  // sampling-rate index 3
        {{0xFE, 0xFB, 0x90, 0x00}, -2}, {{0xFF, 0xEB, 0x90, 0x00}, -2},  // MPEG 2.5 sync is not taken
    };
    for (const auto& c : refused) {
        MpegFrameInfo f{};
        EXPECT_EQ(MpegAudioFrameHeaderParse(c.h, &f), c.result)
            << std::hex << int(c.h[0]) << " " << int(c.h[1]) << " " << int(c.h[2]);
    }
}

// Silent MPEG-1 layer III frames: zero side information decodes to zeros.
Bytes SilentFrames(int count, bool mono = false)
{
    Bytes b;
    for (int i = 0; i < count; ++i) {
        b.insert(b.end(), {0xFF, 0xFB, 0x90, static_cast<uint8_t>(mono ? 0xC0 : 0x00)});
        b.insert(b.end(), 417 - 4, 0);
    }
    return b;
}

Bytes Id3v2(int major, int flags, const uint8_t size[4])
{
    Bytes b = {'I',     'D',     '3',    static_cast<uint8_t>(major), 0, static_cast<uint8_t>(flags), size[0],
               size[1], size[2], size[3]};
    // Four 7-bit syncsafe size bytes. {0,0,2,1} gives 2 x 128 + 1 = 257 zero body bytes after the
    // 10-byte header.
    const size_t body = ((size[0] * 128u + size[1]) * 128u + size[2]) * 128u + size[3];
    b.insert(b.end(), body, 0);
    // A version-4 tag with flag 0x10 also gets a 10-byte footer that starts "3DI".
    if (major == 4 && (flags & 0x10))
        b.insert(b.end(), {'3', 'D', 'I', 4, 0, 0x10, size[0], size[1], size[2], size[3]});
    return b;
}

TEST_F(SoundConvertWinTest, Mp3TagsAreSkippedAndFramesCounted)
{
    const uint8_t size257[4] = {0x00, 0x00, 0x02, 0x01};
    Bytes id3v1 = {'T', 'A', 'G'};
    id3v1.insert(id3v1.end(), 125, 0xFF);  // bytes that would look like sync
    const struct {
        const char* name;
        Bytes head, tail;
        bool mono;
    } cases[] = {
        {"bare", {}, {}, false},
        {"ID3v2.3 of 257 bytes", Id3v2(3, 0, size257), {}, false},
        {"ID3v2.4 with footer", Id3v2(4, 0x10, size257), {}, true},
        {"ID3v1 at the end", {}, id3v1, false},
        {"both", Id3v2(3, 0, size257), id3v1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = c.head;
        const Bytes frames = SilentFrames(20, c.mono);
        image.insert(image.end(), frames.begin(), frames.end());
        image.insert(image.end(), c.tail.begin(), c.tail.end());
        const ConvertResult r = ConvertAll(image);
        ASSERT_EQ(r.open, 0);
        const int channels = c.mono ? 1 : 2;
        EXPECT_EQ(r.format.nChannels, channels);
        EXPECT_EQ(r.format.nSamplesPerSec, 44100u);
        // 20 frames x 1152 samples x 2 bytes x channels; stereo gives 92160 bytes.
        EXPECT_EQ(r.total, 20 * 1152 * 2 * channels) << "counted frames";
        EXPECT_EQ(static_cast<int>(r.pcm.size()), r.total) << "decoded length equals the count";
        EXPECT_TRUE(std::all_of(r.pcm.begin(), r.pcm.end(), [](uint8_t v) { return v == 0; }));
    }
}

// Raw MP3 frames of a sine, made with libavcodec's MP3 encoder (Debian's
// libavcodec always has it); empty when the encoder refuses the format.
Bytes Mp3Tone(int channels, int rate, int frames, double frequency, int bitRate)
{
    Bytes out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP3);
    if (!codec) return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->bit_rate = bitRate;
    ctx->sample_rate = rate;
    // Takes the encoder's first listed sample format. Below, samples are written as float, 32-bit
    // or 16-bit, according to the packed form of that format.
    ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16P;
    av_channel_layout_default(&ctx->ch_layout, channels);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return out;
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, packet) == 0) {
            out.insert(out.end(), packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    };
    // Planar formats keep one plane per channel, indexed by i. Packed formats interleave at i x
    // channels + c.
    const bool planar = av_sample_fmt_is_planar(ctx->sample_fmt);
    // Frames go in chunks of the encoder's frame_size. Past the requested count, the last chunk is
    // padded with zeros.
    for (int done = 0; done < frames; done += ctx->frame_size) {
        frame->nb_samples = ctx->frame_size;
        frame->format = ctx->sample_fmt;
        av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
        av_frame_get_buffer(frame, 0);
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < ctx->frame_size; ++i) {
                const double v = done + i < frames ? 0.5 * std::sin(2 * M_PI * frequency * (done + i) / rate) : 0;
                const int at = planar ? i : i * channels + c;
                uint8_t* plane = frame->data[planar ? c : 0];
                switch (av_get_packed_sample_fmt(ctx->sample_fmt)) {
                case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(plane)[at] = static_cast<float>(v); break;
                case AV_SAMPLE_FMT_S32:
                    reinterpret_cast<int32_t*>(plane)[at] = static_cast<int32_t>(v * 2147483647.0);
                    break;
                default: reinterpret_cast<int16_t*>(plane)[at] = static_cast<int16_t>(v * 32767); break;
                }
            }
        }
        avcodec_send_frame(ctx, frame);
        av_frame_unref(frame);
        drain();
    }
    // A null frame flushes the encoder, so its delayed packets are drained as well.
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

// The whole file through libmpg123 at once, with the converter's settings.
Bytes PlainMpg123(const Bytes& file, int channels, int rate)
{
    mpg123_init();
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    // Gapless trimming is off and any info frame is ignored, so the output length follows the
    // frames alone.
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME | MPG123_QUIET, 0);
    // Only one output format is allowed: the given rate and channel layout as signed 16-bit.
    mpg123_format_none(mh);
    mpg123_format(mh, rate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(mh);
    mpg123_feed(mh, file.data(), file.size());
    Bytes pcm;
    uint8_t buffer[16384];
    for (;;) {
        size_t got = 0;
        const int r = mpg123_read(mh, buffer, sizeof buffer, &got);
        pcm.insert(pcm.end(), buffer, buffer + got);
        // Stops at any result other than OK or NEW_FORMAT, for example when the fed data is used
        // up. The bytes from that last call are kept first.
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
    }
    mpg123_delete(mh);
    return pcm;
}

TEST_F(SoundConvertWinTest, Mp3ToneDecodesLikeAWholeFileDecode)
{
    const struct {
        int channels, rate, bitRate;
    } cases[] = {{2, 44100, 128000}, {1, 22050, 32000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.rate);
        // One and a half seconds of 440 Hz (rate x 3 / 2 samples).
        const Bytes file = Mp3Tone(c.channels, c.rate, c.rate * 3 / 2, 440.0, c.bitRate);
        ASSERT_FALSE(file.empty()) << "libavcodec made no MP3 file";
        const ConvertResult r = ConvertAll(file);
        ASSERT_EQ(r.open, 0);
        EXPECT_EQ(r.format.nChannels, c.channels);
        EXPECT_EQ(static_cast<int>(r.format.nSamplesPerSec), c.rate);
        EXPECT_EQ(static_cast<int>(r.pcm.size()), r.total) << "decoded length equals the counted frames";
        // The converter's output must equal the one-shot libmpg123 decode byte for byte.
        EXPECT_TRUE(r.pcm == PlainMpg123(file, c.channels, c.rate)) << "piecewise decoding changes nothing";
        // A 440 Hz tone: about 880 zero crossings a second, at about half scale.
        const std::vector<int16_t> s = AsSamples(r.pcm);
        int crossings = 0;
        double sum = 0;
        // Measures the first channel only, from 0.25 s to 1.25 s. Two crossings per cycle give 880
        // a second. The RMS of a 0.5 sine is 0.5 x 32767 / √2 ≈ 11585.
        const size_t from = static_cast<size_t>(c.rate / 4) * c.channels,
                     to = static_cast<size_t>(c.rate * 5 / 4) * c.channels;
        for (size_t i = from; i < to; i += c.channels) {
            crossings += (s[i] < 0) != (s[i + c.channels] < 0);
            sum += static_cast<double>(s[i]) * s[i];
        }
        EXPECT_NEAR(crossings, 880, 10);
        EXPECT_NEAR(std::sqrt(sum / (c.rate)), 0.5 * 32767 / std::sqrt(2.0), 1500.0);
    }
}

// ---- MP3 through the filter graph --------------------------------------------------------

constexpr int kGraphOnly = kConvertSkipAcmWave | kConvertSkipAcmMp3;

class Mp3GraphTest : public SoundConvertWinTest {
protected:
    // Binds the system DLLs for the graph route and clears the log state before each test.
    void SetUp() override
    {
        SoundConvertWinTest::SetUp();
        KyLib::SystemDllBind();
        KyTest::ResetLogState();
    }
    void TearDown() override
    {
        // After each test, no filter graph may still be alive.
        EXPECT_EQ(KyPlatform::DShowGraphLiveCount(), 0) << "every graph ends with its conversion";
        SoundConvertWinTest::TearDown();
    }
};

// The largest difference of two decodes of the same frames: the graph's
// decoder and libmpg123 round apart by a few steps.
int WorstDifference(const Bytes& a, const Bytes& b)
{
    // Only the length of the shorter decode is compared.
    const std::vector<int16_t> x = AsSamples(a), y = AsSamples(b);
    int worst = 0;
    for (size_t i = 0; i < std::min(x.size(), y.size()); ++i) worst = std::max(worst, std::abs(x[i] - y[i]));
    return worst;
}

TEST_F(Mp3GraphTest, ToneDecodesLikeLibmpg123)
{
    const struct {
        int channels, rate, bitRate;
    } cases[] = {{2, 44100, 128000}, {1, 22050, 32000}, {2, 48000, 192000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.rate);
        // One second of 440 Hz at each rate and bit rate.
        const Bytes file = Mp3Tone(c.channels, c.rate, c.rate, 440.0, c.bitRate);
        ASSERT_FALSE(file.empty()) << "libavcodec made no MP3 file";
        const ConvertResult r = ConvertAll(file, kGraphOnly);
        ASSERT_EQ(r.open, 0);
        EXPECT_EQ(r.format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(r.format.nChannels, c.channels);
        EXPECT_EQ(static_cast<int>(r.format.nSamplesPerSec), c.rate);
        EXPECT_EQ(r.format.wBitsPerSample, 16);
        EXPECT_EQ(r.format.nBlockAlign, c.channels * 2);
        EXPECT_EQ(r.format.nAvgBytesPerSec, static_cast<DWORD>(c.rate * c.channels * 2));
        EXPECT_EQ(static_cast<int>(r.pcm.size()), r.total);
        const Bytes reference = PlainMpg123(file, c.channels, c.rate);
        EXPECT_EQ(r.pcm.size(), reference.size()) << "as many sample frames as the frames hold";
        // The byte length must match exactly, while sample values may differ by up to 2.
        EXPECT_LE(WorstDifference(r.pcm, reference), 2);
        // The graph route must give the same length as the default route.
        EXPECT_EQ(static_cast<int>(r.pcm.size()), ConvertAll(file).total) << "the same length as the ACM route";
    }
}

TEST_F(Mp3GraphTest, TagsAroundTheFramesChangeNothing)
{
    const Bytes tone = Mp3Tone(2, 44100, 20000, 1000.0, 128000);
    ASSERT_FALSE(tone.empty()) << "libavcodec made no MP3 file";
    const ConvertResult plain = ConvertAll(tone, kGraphOnly);
    ASSERT_EQ(plain.open, 0);
    // A 257-byte ID3v2.3 tag in front and a 128-byte "TAG" block behind must not change the
    // decoded PCM.
    const uint8_t size[4] = {0, 0, 2, 1};
    Bytes tagged = Id3v2(3, 0, size);
    tagged.insert(tagged.end(), tone.begin(), tone.end());
    Bytes v1 = {'T', 'A', 'G'};
    v1.resize(128, ' ');
    tagged.insert(tagged.end(), v1.begin(), v1.end());
    const ConvertResult r = ConvertAll(tagged, kGraphOnly);
    ASSERT_EQ(r.open, 0);
    EXPECT_TRUE(r.pcm == plain.pcm);
}

TEST_F(Mp3GraphTest, DecodedPcmSeeksAndReadsInBlocks)
{
    const Bytes file = Mp3Tone(1, 22050, 50000, 300.0, 64000);
    ASSERT_FALSE(file.empty()) << "libavcodec made no MP3 file";
    const ConvertResult whole = ConvertAll(file, kGraphOnly);
    ASSERT_EQ(whole.open, 0);
    KyLib::MemoryStreamData* memory = KyLib::MemoryStreamDataCreate(file.data(), static_cast<uint32_t>(file.size()));
    KyLib::StreamDescriptor stream{*KyLib::MemoryStreamFunctionsQuery(), memory};
    SoundConverter c;
    ASSERT_EQ(SoundConverterOpen(&c, &stream, kGraphOnly, 2, 0), 0);
    EXPECT_EQ(c.kind, SoundConverterKindDecoded);
    // 22050 mono 16-bit samples, 44100 bytes.
    EXPECT_EQ(c.blockSize, 22050 * 2) << "one second a block";
    Bytes piece(3000);
    for (int frame : {30000, 7, 0, 49000}) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(SoundConverterSeek(&c, frame), 0);
        const int got = SoundConverterRead(&c, piece.data(), 3000);
        // Frame x 2 is the byte offset into mono 16-bit PCM. Near the end the read returns only
        // what is left.
        const int expected = std::min<int>(3000, static_cast<int>(whole.pcm.size()) - frame * 2);
        ASSERT_EQ(got, expected);
        EXPECT_EQ(std::memcmp(piece.data(), whole.pcm.data() + frame * 2, static_cast<size_t>(got)), 0);
    }
    SoundConverterClose(&c);
    KyLib::MemoryStreamDataRelease(memory);
}

TEST_F(Mp3GraphTest, BadFilesFailWithALogLine)
{
    const Bytes tone = Mp3Tone(2, 44100, 44100, 440.0, 128000);
    ASSERT_FALSE(tone.empty()) << "libavcodec made no MP3 file";
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"one byte", {0xFF}},
        {"no frames", Bytes(5000, 0x55)},
        {"a frame header only", Bytes(tone.begin(), tone.begin() + 4)},
        {"a tag only", Id3v2(3, 0, std::array<uint8_t, 4>{0, 0, 1, 0}.data())},
        {"a RIFF image", RiffImage(FmtBody(1, 1, 8000, 2, 16, {}), Bytes(100, 0))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KyTest::ResetLogState();
        // Adding 1 also skips the RIFF WAVE reader (flag bit 0), so even the RIFF image reaches
        // the graph and fails there.
        EXPECT_EQ(ConvertAll(c.file, kGraphOnly | 1).open, -1);
        // Each failure must log the graph-building failure line exactly once.
        EXPECT_EQ(KyTest::CountOf(KyTest::LogFileText(), u"グラフの構築に失敗しました"), 1u);
    }
    // Cut anywhere after the first frame, or damaged in the middle: what is
    // there decodes, never more than the whole file gives.
    const ConvertResult whole = ConvertAll(tone, kGraphOnly);
    ASSERT_EQ(whole.open, 0);
    Bytes flipped = tone;
    std::mt19937 random(7);
    // Changes one byte every 97 bytes, keeping 2000 bytes clear at each end. OR 1 makes sure each
    // XOR actually changes the byte.
    for (size_t i = 2000; i < flipped.size() - 2000; i += 97) flipped[i] ^= static_cast<uint8_t>(random() | 1);
    for (const Bytes& damaged :
         {Bytes(tone.begin(), tone.begin() + 900), Bytes(tone.begin(), tone.begin() + tone.size() / 2), flipped}) {
        const ConvertResult r = ConvertAll(damaged, kGraphOnly);
        ASSERT_EQ(r.open, 0);
        EXPECT_GT(r.pcm.size(), 0u);
        // At most one 1152-sample stereo 16-bit frame (4608 bytes) more than the whole decode, and
        // only whole 4-byte frames.
        EXPECT_LE(r.pcm.size(), whole.pcm.size() + 1152 * 4);
        EXPECT_EQ(r.pcm.size() % 4, 0u);
    }
}

// A sample over test memory.
class FakeSample final : public IMediaSample {
public:
    explicit FakeSample(Bytes data) : data_(std::move(data)) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Constant reference counts; nothing is freed, since the sample lives on the test's stack.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetPointer(BYTE** buffer) override
    {
        *buffer = data_.data();
        return S_OK;
    }
    LONG GetSize() override { return static_cast<LONG>(data_.size()); }
    HRESULT GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    LONG GetActualDataLength() override { return static_cast<LONG>(data_.size()); }

private:
    Bytes data_;
};

TEST_F(SoundConvertWinTest, GrabbedPcmGrowsByMegabytesAndIsDroppedPastItsLimit)
{
    SoundConverter c{};
    // A zeroed state built by hand, so pcm starts null with capacity 0.
    c.win = static_cast<SoundConverterWinState*>(KY_ALLOC_ZEROED(sizeof(SoundConverterWinState)));
    SoundConverterWinState* w = c.win;
    FakeSample first(Bytes(6, 1)), second(Bytes(3000, 2));
    // With no buffer yet, appending does nothing and returns 0.
    EXPECT_EQ(GrabberAppendPcm(&first, nullptr, nullptr, 0, &c), 0) << "no block: nothing";
    w->pcmCapacity = 8;
    w->pcm = static_cast<uint8_t*>(KY_ALLOC(8));
    // Six bytes fit within a capacity of 8.
    GrabberAppendPcm(&first, nullptr, nullptr, 0, &c);
    EXPECT_EQ(w->pcmCapacity, 8);
    // 3006 bytes exceed 8, so capacity grows by one MiB, to 1048584, rather than to the exact
    // need.
    GrabberAppendPcm(&second, nullptr, nullptr, 0, &c);
    EXPECT_EQ(w->pcmCapacity, 8 + 1048576);
    ASSERT_EQ(w->pcmSize, 3006);
    EXPECT_EQ(w->pcm[5], 1);
    EXPECT_EQ(w->pcm[6], 2);
    EXPECT_EQ(w->pcm[3005], 2);
    // More than the 32-bit size holds counts as a failed growth: the PCM
    // goes, and completion reports it.
    w->pcmSize = 0x7FFFFFFF - 100;
    GrabberAppendPcm(&second, nullptr, nullptr, 0, &c);
    EXPECT_EQ(w->pcm, nullptr);
    // pcm is already null after the failed growth, so only the state block is freed.
    KY_FREE(c.win);
}

TEST_F(SoundConvertWinTest, BrokenMp3FailsOrShortensCleanly)
{
    const Bytes good = SilentFrames(8);
    // A header with a reserved field in the middle fails the route.
    // (The graph route, which would decode what is there, stays out.)
    constexpr int kAcmOnly = kConvertSkipMediaGraph;
    Bytes reserved = good;
    // Byte 2 of the fourth frame's header, at 417 x 3 + 2. 0xF0 gives bit-rate index 15 and 0x00
    // gives free format, both refused by the parser.
    reserved[417 * 3 + 2] = 0xF0;
    EXPECT_EQ(ConvertAll(reserved, kAcmOnly).open, -1);
    Bytes freeFormat = good;
    freeFormat[417 * 3 + 2] = 0x00;
    EXPECT_EQ(ConvertAll(freeFormat, kAcmOnly).open, -1);
    EXPECT_EQ(ConvertAll(Bytes(100, 0x55)).open, -1) << "no frame at all";
    EXPECT_EQ(ConvertAll(Bytes{0xFF}).open, -1);
    // Truncated anywhere: no overrun, never more PCM than counted.
    for (size_t cut : {size_t{3}, size_t{4}, size_t{200}, size_t{417}, size_t{417 * 5 + 9}}) {
        const ConvertResult r = ConvertAll(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
        if (r.open == 0) {
            EXPECT_LE(static_cast<int>(r.pcm.size()), r.total) << cut;
        }
    }
}

// ---- G.711 ----------------------------------------------------------------------------------

// The textbook expansions: sign, three exponent bits, four mantissa bits.
int16_t RefMuLaw(uint8_t code)
{
    // Codes are stored inverted, and the bias 132 is taken off ((mantissa << 3) + 132) <<
    // exponent. Code 0x00 gives u = 255 and t = 252 << 7 = 32256, so 132 - 32256 = -32124.
    const int u = 255 - code;
    const int t = (((u & 0x0F) << 3) + 132) << ((u & 0x70) >> 4);
    return static_cast<int16_t>((u & 0x80) ? 132 - t : t - 132);
}
int16_t RefALaw(uint8_t code)
{
    // XOR 0x55 toggles the stored even bits. A set sign bit means positive. Code 0xD5 gives a =
    // 0x80 and t = 8, so +8.
    const int a = code ^ 0x55;
    const int exponent = (a & 0x70) >> 4;
    int t = (a & 0x0F) << 4;
    t = exponent ? (t + 0x108) << (exponent - 1) : t + 8;
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

TEST_F(SoundConvertWinTest, G711DecodesEveryCode)
{
    for (int stereo = 0; stereo < 2; ++stereo) {
        const uint16_t channels = stereo ? 2 : 1;
        Bytes data;
        // Mono uses each code 0 to 255 once. Stereo offsets the second channel by one, so the
        // channels differ.
        for (int i = 0; i < 256 * channels; ++i) data.push_back(static_cast<uint8_t>(i / channels + i % channels));
        for (uint16_t tag : {uint16_t{6}, uint16_t{7}}) {
            SCOPED_TRACE(testing::Message() << "tag " << tag << " channels " << channels);
            // Tag 7 is checked against the μ-law reference and tag 6 against A-law. Input is
            // 8-bit, and block align equals the channel count.
            const ConvertResult r = ConvertAll(RiffImage(FmtBody(tag, channels, 8000, channels, 8, {}), data));
            ASSERT_EQ(r.open, 0);
            EXPECT_EQ(r.format.wBitsPerSample, 16);
            // Each 8-bit code becomes 2 bytes of PCM.
            EXPECT_EQ(r.total, static_cast<int>(data.size()) * 2);
            std::vector<int16_t> want;
            for (uint8_t v : data) want.push_back(tag == 7 ? RefMuLaw(v) : RefALaw(v));
            ExpectWithinOne(AsSamples(r.pcm), want, "G.711");
        }
    }
    EXPECT_EQ(RefMuLaw(0xFF), 0);
    EXPECT_EQ(RefMuLaw(0x00), -32124);
    EXPECT_EQ(RefALaw(0xD5), 8);
}

// ---- IMA ADPCM ------------------------------------------------------------------------------

std::vector<int16_t> RefImaDecode(const Bytes& data, int channels, int blockAlign)
{
    static const int steps[89] = {
        7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
        31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
        130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
        544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
        2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
        9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
    static const int adjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    // Samples per channel per block: one from the 4-byte header, then two per remaining byte. For
    // mono 256: (256 - 4) x 2 + 1 = 505.
    const int perBlock = (blockAlign - 4 * channels) * 2 / channels + 1;
    std::vector<int16_t> out;
    for (size_t b = 0; b + blockAlign <= data.size(); b += blockAlign) {
        std::vector<std::vector<int16_t>> lanes(channels);
        for (int ch = 0; ch < channels; ++ch) {
            const uint8_t* h = &data[b + 4 * ch];
            // The header holds a 16-bit starting sample and a step index clamped to 88.
            int value = static_cast<int16_t>(h[0] | h[1] << 8);
            int index = std::min<int>(h[2], 88);
            lanes[ch].push_back(static_cast<int16_t>(value));
            // This channel's nibbles: 4-byte words, interleaved by channel.
            for (int word = 0; (int)lanes[ch].size() < perBlock; ++word) {
                // For stereo, word 1 of channel 1 is at b + 8 + (1 x 2 + 1) x 4 = b + 20.
                const size_t at = b + 4 * channels + (static_cast<size_t>(word) * channels + ch) * 4;
                for (int k = 0; k < 8; ++k) {
                    // The low nibble of each byte is decoded first.
                    const int n = (data[at + k / 2] >> (4 * (k % 2))) & 15;
                    const int step = steps[index];
                    const int delta =
                        ((n & 4) ? step : 0) + ((n & 2) ? step >> 1 : 0) + ((n & 1) ? step >> 2 : 0) + (step >> 3);
                    value += (n & 8) ? -delta : delta;
                    value = std::clamp(value, -32768, 32767);
                    index = std::clamp(index + adjust[n & 7], 0, 88);
                    lanes[ch].push_back(static_cast<int16_t>(value));
                }
            }
        }
        // Channel lanes are interleaved frame by frame into the output.
        for (int i = 0; i < perBlock; ++i)
            for (int ch = 0; ch < channels; ++ch) out.push_back(lanes[ch][i]);
    }
    return out;
}

Bytes RandomAdpcmData(int blocks, int blockAlign, int headerBytesPerChannel, int channels, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes data(static_cast<size_t>(blocks) * blockAlign);
    for (auto& v : data) v = static_cast<uint8_t>(random() % 0xF0);  // no 0xFF: nothing looks like MPEG sync
    for (int b = 0; b < blocks; ++b) {
        for (int ch = 0; ch < channels; ++ch) {
            uint8_t* h = &data[static_cast<size_t>(b) * blockAlign];
            // With 4-byte IMA headers, the step index is made valid (0 to 88) and the fourth
            // header byte is cleared.
            if (headerBytesPerChannel == 4) h[4 * ch + 2] = static_cast<uint8_t>(random() % 89), h[4 * ch + 3] = 0;
        }
    }
    return data;
}

TEST_F(SoundConvertWinTest, ImaAdpcmMatchesReference)
{
    const struct {
        uint16_t channels;
        uint16_t blockAlign;
    } cases[] = {{1, 256}, {2, 1024}, {1, 4096}};  // the last block is larger than a source piece
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, blocks of " << c.blockAlign);
        // The block align doubles as the random seed.
        const Bytes data = RandomAdpcmData(7, c.blockAlign, 4, c.channels, c.blockAlign);
        const uint16_t perBlock = static_cast<uint16_t>((c.blockAlign - 4 * c.channels) * 2 / c.channels + 1);
        Bytes extra;
        // The only extra bytes: samples per block.
        Put16(extra, perBlock);
        const ConvertResult r = ConvertAll(RiffImage(FmtBody(0x11, c.channels, 22050, c.blockAlign, 4, extra), data));
        ASSERT_EQ(r.open, 0);
        // 7 blocks x perBlock x channels x 2 bytes; mono 256 gives 7 x 505 x 2 = 7070.
        EXPECT_EQ(r.total, 7 * perBlock * c.channels * 2) << "exact size from the stream size";
        ExpectWithinOne(AsSamples(r.pcm), RefImaDecode(data, c.channels, c.blockAlign), "IMA ADPCM");
    }
}

// ---- Microsoft ADPCM --------------------------------------------------------------------------

const int16_t kMsCoefficients[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};

std::vector<int16_t> RefMsAdpcmDecode(const Bytes& data, int channels, int blockAlign)
{
    static const int adapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
    std::vector<int16_t> out;
    for (size_t b = 0; b + blockAlign <= data.size(); b += blockAlign) {
        const uint8_t* p = &data[b];
        int pred[2], delta[2], s1[2], s2[2];
        for (int ch = 0; ch < channels; ++ch) {
            pred[ch] = p[ch];
            delta[ch] = static_cast<int16_t>(p[channels + 2 * ch] | p[channels + 2 * ch + 1] << 8);
            s1[ch] = static_cast<int16_t>(p[3 * channels + 2 * ch] | p[3 * channels + 2 * ch + 1] << 8);
            s2[ch] = static_cast<int16_t>(p[5 * channels + 2 * ch] | p[5 * channels + 2 * ch + 1] << 8);
        }
        for (int ch = 0; ch < channels; ++ch) out.push_back(static_cast<int16_t>(s2[ch]));
        for (int ch = 0; ch < channels; ++ch) out.push_back(static_cast<int16_t>(s1[ch]));
        int ch = 0;
        for (int i = 7 * channels; i < blockAlign; ++i) {
            for (int half = 0; half < 2; ++half) {
                const int code = half == 0 ? p[i] >> 4 : p[i] & 15;
                const int signedCode = code & 8 ? code - 16 : code;
                // Prediction (s1 x c0 + s2 x c1) / 256 plus signed code times delta. Predictor 1
                // with s1 100, s2 90, code 2 and delta 16: (51200 - 23040) / 256 + 32 = 142.
                const long predicted = (static_cast<long>(s1[ch]) * kMsCoefficients[pred[ch]][0] +
                                        static_cast<long>(s2[ch]) * kMsCoefficients[pred[ch]][1]) /
                                           256 +
                                       static_cast<long>(signedCode) * delta[ch];
                const int sample = static_cast<int>(std::clamp<long>(predicted, -32768, 32767));
                s2[ch] = s1[ch];
                s1[ch] = sample;
                // Delta scales by adapt[code] / 256 with a floor of 16. Delta 16 with code 8 gives
                // 768 x 16 / 256 = 48.
                delta[ch] = static_cast<int>(std::clamp(static_cast<long>(adapt[code]) * delta[ch] / 256, 16L,
                                                        static_cast<long>(INT32_MAX / 768)));
                out.push_back(static_cast<int16_t>(sample));
                ch = (ch + 1) % channels;
            }
        }
    }
    return out;
}

Bytes MsAdpcmData(int blocks, int channels, int blockAlign, uint32_t seed)
{
    // Random bytes without IMA header fixes. Then each channel gets a predictor index of 0 to 6
    // and a delta of 16 to 615; the sample fields stay random.
    Bytes data = RandomAdpcmData(blocks, blockAlign, 0, channels, seed);
    std::mt19937 random(seed + 1);
    for (int b = 0; b < blocks; ++b) {
        uint8_t* p = &data[static_cast<size_t>(b) * blockAlign];
        for (int ch = 0; ch < channels; ++ch) {
            p[ch] = static_cast<uint8_t>(random() % 7);
            const uint16_t delta = static_cast<uint16_t>(16 + random() % 600);
            p[channels + 2 * ch] = static_cast<uint8_t>(delta);
            p[channels + 2 * ch + 1] = static_cast<uint8_t>(delta >> 8);
        }
    }
    return data;
}

Bytes MsExtra(uint16_t perBlock)
{
    // Samples per block, a coefficient count of 7, then the seven pairs: 2 + 2 + 28 = 32 bytes.
    Bytes extra;
    Put16(extra, perBlock);
    Put16(extra, 7);
    for (const auto& pair : kMsCoefficients) {
        Put16(extra, static_cast<uint16_t>(pair[0]));
        Put16(extra, static_cast<uint16_t>(pair[1]));
    }
    return extra;
}

TEST_F(SoundConvertWinTest, MsAdpcmMatchesReference)
{
    for (uint16_t channels : {uint16_t{1}, uint16_t{2}}) {
        const uint16_t blockAlign = static_cast<uint16_t>(512 * channels);
        SCOPED_TRACE(testing::Message() << channels << " channels");
        const Bytes data = MsAdpcmData(5, channels, blockAlign, 77 + channels);
        // Two samples from the header plus two per remaining byte per channel. Mono: (512 - 7) x 2
        // + 2 = 1012.
        const uint16_t perBlock = static_cast<uint16_t>((blockAlign - 7 * channels) * 2 / channels + 2);
        const ConvertResult r =
            ConvertAll(RiffImage(FmtBody(2, channels, 22050, blockAlign, 4, MsExtra(perBlock)), data));
        ASSERT_EQ(r.open, 0);
        EXPECT_EQ(r.total, 5 * perBlock * channels * 2);
        ExpectWithinOne(AsSamples(r.pcm), RefMsAdpcmDecode(data, channels, blockAlign), "MS ADPCM");
    }
}

// ---- The RIFF walk and formats that lie --------------------------------------------------------

TEST_F(SoundConvertWinTest, ChunkOrderAndLyingFormats)
{
    const Bytes data = RandomAdpcmData(2, 256, 4, 1, 5);
    Bytes ima;
    // 505 samples per block for mono 256-byte IMA blocks.
    Put16(ima, 505);
    EXPECT_EQ(ConvertAll(RiffImage(FmtBody(0x11, 1, 22050, 256, 4, ima), data, "bext")).open, 0)
        << "a bext chunk may come first";
    EXPECT_EQ(ConvertAll(RiffImage(FmtBody(0x11, 1, 22050, 256, 4, ima), data, "junk")).open, -1)
        << "no other chunk may";
    // cbSize claims more than the chunk holds: the coefficients are not read
    // from beyond it, and the format is refused.
    Bytes shortExtra = MsExtra(1012);
    // Keeps 6 bytes (samples per block, count and one coefficient) while cbSize claims 32.
    shortExtra.resize(6);
    EXPECT_EQ(ConvertAll(RiffImage(FmtBody(2, 1, 22050, 512, 4, shortExtra, 32), MsAdpcmData(1, 1, 512, 9))).open, -1);
    // IMA needs no extra bytes: a lying cbSize does not matter.
    EXPECT_EQ(ConvertAll(RiffImage(FmtBody(0x11, 1, 22050, 256, 4, ima, 0xFFFF), data)).open, 0);
    // Geometry that no decoder can follow.
    EXPECT_EQ(ConvertAll(RiffImage(FmtBody(0x11, 1, 22050, 255, 4, ima), data)).open, -1);
    EXPECT_EQ(ConvertAll(RiffImage(FmtBody(0x11, 3, 22050, 256, 4, ima), data)).open, -1);
    EXPECT_EQ(ConvertAll(RiffImage(FmtBody(7, 0, 8000, 0, 8, {}), Bytes(10, 1))).open, -1);
    EXPECT_EQ(ConvertAll(RiffImage(FmtBody(0x31, 1, 8000, 65, 0, {}), Bytes(65, 1))).open, -1) << "no GSM codec";
    // A data chunk that claims more than the file holds stops at its end.
    Bytes lying = RiffImage(FmtBody(7, 1, 8000, 1, 8, {}), Bytes(100, 0xFF));
    // Sets the low two bytes of the data size field to 0xFF, so it claims 65535. The 100 μ-law
    // bytes present still give 200 bytes of PCM.
    lying[lying.size() - 100 - 4] = 0xFF;
    lying[lying.size() - 100 - 3] = 0xFF;
    const ConvertResult r = ConvertAll(lying);
    ASSERT_EQ(r.open, 0);
    EXPECT_EQ(r.total, 200);
}

// A compressed WAVE must hold what its format says, and a RIFF WAVE file
// that the WAVE routes refuse is not read as a bare MP3 stream: either would
// play noise and report success.
TEST_F(SoundConvertWinTest, WaveFilesThatLieAboutTheirSamplesAreRefused)
{
    // A quarter second of mono 440 Hz at 64 kbit/s.
    const Bytes tone = Mp3Tone(1, 44100, 44100 / 4, 440, 64000);
    if (tone.empty()) GTEST_SKIP() << "no MP3 encoder";
    Bytes mp3Extra;
    Put16(mp3Extra, 1);  // wID: MPEG
    Put32(mp3Extra, 2);  // padding as it falls
    Put16(mp3Extra, 209);
    Put16(mp3Extra, 1);
    Put16(mp3Extra, 1393);
    auto mp3Wave = [&](uint16_t channels, uint32_t rate, const Bytes& data) {
        // Tag 0x55, with block align 1 and 0 bits; the extra bytes go in as they are.
        return RiffImage(FmtBody(0x55, channels, rate, 1, 0, mp3Extra), data);
    };
    Bytes pcm(20000);
    // Non-MP3 bytes: a slow sine, with 0xF0 added to each odd byte.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(std::sin(i * 0.01) * 120 + (i & 1) * 0xF0);
    const struct {
        const char* what;
        Bytes image;
        int flags, open;
    } cases[] = {
        {"MP3 frames as the format says", mp3Wave(1, 44100, tone), 0, 0},
        {"MP3 tag over plain samples", mp3Wave(1, 44100, pcm), 0, -1},
        {"MP3 frames of another rate", mp3Wave(1, 22050, tone), 0, -1},
        {"MP3 frames of another channel count", mp3Wave(2, 44100, tone), 0, -1},
        {"PCM of block align 65535", RiffImage(FmtBody(1, 1, 44100, 65535, 16, {}), pcm), 0, -1},
        {"the same past the RIFF reader", RiffImage(FmtBody(1, 1, 44100, 65535, 16, {}), pcm), 1, -1},
        {"float of 16 bits past the RIFF reader", RiffImage(FmtBody(3, 1, 44100, 2, 16, {}), pcm), 1, -1},
        {"MP3 frames behind a refused format", RiffImage(FmtBody(1, 1, 44100, 7, 16, {}), SilentFrames(8)), 0, -1},
        {"bare MP3 frames still", SilentFrames(8), 0, 0},
    };
    for (const auto& c : cases) {
        const ConvertResult r = ConvertAll(c.image, c.flags);
        EXPECT_EQ(r.open, c.open) << c.what;
        if (c.open == 0) {
            // A successful case must also produce PCM.
            EXPECT_GT(r.pcm.size(), 0u) << c.what;
        }
    }
}

// ---- Seeking --------------------------------------------------------------------------------

TEST_F(SoundConvertWinTest, SeeksBackwardRestartAndForwardConverts)
{
    const int channels = 1, blockAlign = 256;
    const Bytes data = RandomAdpcmData(400, blockAlign, 4, channels, 11);  // about 4.6 s at 22050 Hz
    // {0xF9, 0x01} is 505 little-endian, the samples per block.
    const Bytes image = RiffImage(FmtBody(0x11, channels, 22050, blockAlign, 4, {0xF9, 0x01}), data);
    const std::vector<int16_t> want = RefImaDecode(data, channels, blockAlign);
    MemoryStreamData* memory = MemoryStreamDataCreate(image.data(), static_cast<uint32_t>(image.size()));
    StreamDescriptor stream{*MemoryStreamFunctionsQuery(), memory};
    SoundConverter c;
    ASSERT_EQ(SoundConverterOpen(&c, &stream, 0, 2, 0), 0);
    std::vector<int16_t> piece(1000);
    // Seeks to a frame and reads 2000 bytes, 1000 mono samples, then compares them with the
    // reference decode from that frame on.
    auto readAt = [&](int frame) {
        EXPECT_EQ(SoundConverterSeek(&c, frame), 0);
        EXPECT_EQ(SoundConverterRead(&c, piece.data(), 2000), 2000);
        for (int i = 0; i < 1000; ++i)
            if (piece[i] != want[static_cast<size_t>(frame) + i]) return testing::AssertionFailure() << frame;
        return testing::AssertionSuccess();
    };
    EXPECT_TRUE(readAt(70000)) << "forward over several blocks";
    EXPECT_TRUE(readAt(70500)) << "inside the current block";
    EXPECT_TRUE(readAt(100)) << "backward: from the data's start again";
    EXPECT_TRUE(readAt(30000));
    EXPECT_TRUE(readAt(20));
    // Past the end: the end is reached, nothing more is read.
    EXPECT_EQ(SoundConverterSeek(&c, 10000000), 0);
    EXPECT_EQ(SoundConverterRead(&c, piece.data(), 2000), 0);
    EXPECT_TRUE(readAt(5));
    SoundConverterClose(&c);
    MemoryStreamDataRelease(memory);
}

TEST_F(SoundConvertWinTest, RoutesObeyTheirFlagsAndTheLibrary)
{
    const Bytes mp3 = SilentFrames(3);
    const Bytes ulaw = RiffImage(FmtBody(7, 1, 8000, 1, 8, {}), Bytes(10, 0x80));
    constexpr int kNoGraph = kConvertSkipMediaGraph;
    // With the MP3 codec route and the graph both skipped, nothing opens MP3. Skipping the WAVE
    // codec route stops μ-law, while the MP3 skip does not affect it.
    EXPECT_EQ(ConvertAll(mp3, kConvertSkipAcmMp3 | kNoGraph).open, -1);
    EXPECT_EQ(ConvertAll(ulaw, kConvertSkipAcmWave | kNoGraph).open, -1);
    EXPECT_EQ(ConvertAll(ulaw, kConvertSkipAcmMp3 | kNoGraph).open, 0);
    AcmLibraryUnload();
    // With the library unloaded and the graph skipped, MP3 fails.
    EXPECT_EQ(ConvertAll(mp3, kNoGraph).open, -1) << "no codecs without the library";
    // Binds the system DLLs so the graph route can run without the codec library.
    KyLib::SystemDllBind();
    const ConvertResult graph = ConvertAll(mp3);
    EXPECT_EQ(graph.open, 0) << "the graph route stands in";
    // Three frames x 1152 samples x 4 bytes = 13824.
    EXPECT_EQ(graph.pcm.size(), 3u * 1152 * 4);
    ASSERT_EQ(AcmLibraryLoad(), 0);
    EXPECT_EQ(AcmLibraryLoad(), 0) << "loading twice is fine";
    EXPECT_EQ(ConvertAll(mp3).open, 0);
}

}  // namespace
}  // namespace KySoundTest
