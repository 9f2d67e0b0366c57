// Conversion to PCM: the RIFF WAVE table of cases, float samples, seeking,
// and Ogg Vorbis through vorbisfile.
#include <cstring>

#include "SoundTestSupport.h"

namespace KySoundTest {
namespace {

class SoundConvertTest : public ::testing::Test {
protected:
    // Each test holds a KyTest::TrackedBaseline for its whole run.
    KyTest::TrackedBaseline baseline_;
};

// Copies the floats byte for byte in host order, 4 bytes each, to form a WAVE data body.
Bytes Float32(const std::vector<float>& v)
{
    Bytes b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// Builds little-endian 16-bit sample i from two bytes, whatever the host order. For example, 0x00,
// 0x80 gives -32768.
int16_t At16(const Bytes& b, size_t i) { return static_cast<int16_t>(b[2 * i] | b[2 * i + 1] << 8); }

TEST_F(SoundConvertTest, RiffWaveTable)
{
    // Twelve bytes divide evenly by each accepted block align: 4, 1 and 6.
    const Bytes four = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    struct Case {
        const char* name;
        WaveSpec spec;
        Bytes data;
        // open is the expected result of opening; the format and data are checked only when it is
        // 0.
        int open;
        uint16_t bits, channels;
        size_t bytes;
    } cases[] = {
        {"16-bit stereo", {}, four, 0, 16, 2, 12},
        {"odd chunk before fmt", {.oddChunkFirst = true}, four, 0, 16, 2, 12},
        {"18-byte fmt", {.fmtSize = 18}, four, 0, 16, 2, 12},
        {"8-bit mono", {.channels = 1, .bits = 8}, four, 0, 8, 1, 12},
        {"16-byte fmt, block align 6, 2 channels = 24-bit", {.bits = 99, .blockAlign = 6}, four, 0, 24, 2, 12},
        {"data past the end of the file", {.dataSizeField = 4000}, four, 0, 16, 2, 12},
        {"data size near 4 GiB", {.dataSizeField = 0xFFFFFFF0}, four, 0, 16, 2, 12},
        {"no channels", {.channels = 0, .blockAlign = 4}, four, -1, 0, 0, 0},
        {"block align 0", {.bits = 0, .blockAlign = 0}, four, -1, 0, 0, 0},
        {"rate 0", {.rate = 0}, four, -1, 0, 0, 0},
        {"block align not channels x bits", {.blockAlign = 3, .fmtSize = 18}, four, -1, 0, 0, 0},
        {"unknown tag", {.tag = 0x77}, four, -1, 0, 0, 0},
        {"12-bit", {.bits = 12, .blockAlign = 4, .fmtSize = 18}, four, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The data size is capped at the file's end, so the oversized size fields still yield
        // exactly the 12 bytes.
        const ConvertResult r = ConvertAll(WaveImage(c.spec, c.data), 1 << 1 | 0);
        // Flag bit 1 keeps the platform routes out: only RIFF WAVE may answer.
        EXPECT_EQ(r.open, c.open);
        if (c.open != 0) continue;
        EXPECT_EQ(r.format.wFormatTag, 1);
        EXPECT_EQ(r.format.wBitsPerSample, c.bits);
        EXPECT_EQ(r.format.nChannels, c.channels);
        // The output's bytes per second must equal rate times block align.
        EXPECT_EQ(r.format.nAvgBytesPerSec, r.format.nSamplesPerSec * r.format.nBlockAlign);
        ASSERT_EQ(r.pcm.size(), c.bytes);
        // PCM passes through unchanged.
        EXPECT_TRUE(std::equal(r.pcm.begin(), r.pcm.end(), c.data.begin()));
    }
}

TEST_F(SoundConvertTest, ChunkSizesNeverWalkBackwards)
{
    // A chunk claiming 0xFFFFFFF8 bytes before "fmt ": read as unsigned, it
    // runs past the end and the file is refused instead of looping.
    Bytes b = WaveImage({}, {0, 0, 0, 0});
    // Splices an 8-byte chunk header in after the 12-byte RIFF/WAVE preamble, ahead of the
    // original chunks.
    Bytes bad(b.begin(), b.begin() + 12);
    // Read as signed 32-bit, this size would be -8. Added after the 8-byte header, that would land
    // back on the chunk's own start.
    const uint8_t chunk[] = {'b', 'a', 'd', ' ', 0xF8, 0xFF, 0xFF, 0xFF};
    bad.insert(bad.end(), chunk, chunk + 8);
    bad.insert(bad.end(), b.begin() + 12, b.end());
    EXPECT_EQ(ConvertAll(bad, 2).open, -1);
    // A truncated header.
    EXPECT_EQ(ConvertAll(Bytes(b.begin(), b.begin() + 30), 2).open, -1);
}

TEST_F(SoundConvertTest, FloatSamplesTruncateAndClamp)
{
    // Samples are scaled by 32768, truncated toward zero and clamped. So ±0.75/32768 become 0, 0.5
    // becomes 16384, and 1.0, 2.0 and -3.0 clamp.
    const std::vector<float> samples = {1.0f, -1.0f, 0.75f / 32768, -0.75f / 32768, 0.5f, 2.0f, -3.0f, 0.0f};
    WaveSpec spec{.tag = 3, .channels = 2, .bits = 32, .fmtSize = 18};
    const ConvertResult r = ConvertAll(WaveImage(spec, Float32(samples)), 2);
    ASSERT_EQ(r.open, 0);
    EXPECT_EQ(r.format.wBitsPerSample, 16);
    EXPECT_EQ(r.format.nBlockAlign, 4);
    // 32-bit float becomes 16-bit, so 32 data bytes give 16.
    EXPECT_EQ(r.total, 16);  // half the data size
    ASSERT_EQ(r.pcm.size(), 16u);
    const int16_t expected[] = {32767, -32768, 0, 0, 16384, 32767, -32768, 0};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(At16(r.pcm, i), expected[i]) << i;

    // A bytes-per-second field far above rate x block align does not size
    // the conversion (it would overrun the output block).
    WaveSpec lying = spec;
    lying.rate = 8000;
    lying.channels = 1;
    lying.bytesPerSecond = 1000000;
    // 20000 mono floats are 80000 bytes in and 40000 bytes of 16-bit out, whatever bytes per
    // second the header claims.
    std::vector<float> many(20000, 0.25f);
    const ConvertResult big = ConvertAll(WaveImage(lying, Float32(many)), 2);
    ASSERT_EQ(big.open, 0);
    EXPECT_EQ(big.pcm.size(), 40000u);
}

TEST_F(SoundConvertTest, ReadSeekAndEnd)
{
    // 1000 mono 16-bit frames, 2000 bytes.
    const Bytes data = Samples16(Sine16(1000, 44100, 441, 1000));
    const Bytes image = WaveImage({.channels = 1}, data);
    KyLib::MemoryStreamData* memory = KyLib::MemoryStreamDataCreate(image.data(), static_cast<uint32_t>(image.size()));
    KyLib::StreamDescriptor stream{*KyLib::MemoryStreamFunctionsQuery(), memory};
    KyLib::SoundConverter c;
    ASSERT_EQ(KyLib::SoundConverterOpen(&c, &stream, 0, 2, 0), 0);
    uint8_t buffer[64];
    // 20 bytes, the first 10 frames.
    ASSERT_EQ(KyLib::SoundConverterRead(&c, buffer, 20), 20);
    // Less than 16 bytes away: nothing moves.
    EXPECT_EQ(KyLib::SoundConverterSeek(&c, 3), 0);
    ASSERT_EQ(KyLib::SoundConverterRead(&c, buffer, 2), 2);
    EXPECT_EQ(std::memcmp(buffer, data.data() + 20, 2), 0);
    // Frame 500 is byte 1000 of the data.
    ASSERT_EQ(KyLib::SoundConverterSeek(&c, 500), 0);
    ASSERT_EQ(KyLib::SoundConverterRead(&c, buffer, 4), 4);
    EXPECT_EQ(std::memcmp(buffer, data.data() + 1000, 4), 0);
    // Frame 990 leaves 10 frames, 20 bytes. The 64-byte read returns 20, then 0 at the end.
    ASSERT_EQ(KyLib::SoundConverterSeek(&c, 990), 0);
    EXPECT_EQ(KyLib::SoundConverterRead(&c, buffer, 64), 20);
    EXPECT_EQ(KyLib::SoundConverterRead(&c, buffer, 64), 0);
    KyLib::SoundConverterClose(&c);
    // A second close on the same converter returns -1.
    EXPECT_EQ(KyLib::SoundConverterClose(&c), -1);
    KyLib::MemoryStreamDataRelease(memory);
}

TEST_F(SoundConvertTest, OggVorbis)
{
    const Bytes ogg = VorbisImage(2, 22050, 22050, 440);
    ASSERT_FALSE(ogg.empty());
    const ConvertResult r = ConvertAll(ogg);
    ASSERT_EQ(r.open, 0);
    EXPECT_EQ(r.format.nChannels, 2);
    EXPECT_EQ(r.format.nSamplesPerSec, 22050u);
    EXPECT_EQ(r.format.wBitsPerSample, 16);
    // 22050 stereo 16-bit frames of 4 bytes each.
    EXPECT_EQ(r.total, 22050 * 4);
    EXPECT_EQ(r.pcm.size(), 22050u * 4);
    int peak = 0;
    for (size_t i = 0; i < r.pcm.size() / 2; ++i) peak = std::max(peak, std::abs(static_cast<int>(At16(r.pcm, i))));
    // The peak is near 16384, half of 16-bit full scale.
    EXPECT_NEAR(peak, 16384, 2000);

    // One byte per sample: unsigned 8-bit around 128.
    const ConvertResult narrow = ConvertAll(VorbisImage(1, 22050, 4410, 440), 0, 1);
    ASSERT_EQ(narrow.open, 0);
    EXPECT_EQ(narrow.format.wBitsPerSample, 8);
    EXPECT_EQ(narrow.format.nBlockAlign, 1);
    int low = 255, high = 0;
    for (uint8_t v : narrow.pcm) low = std::min<int>(low, v), high = std::max<int>(high, v);
    EXPECT_NEAR(low, 64, 12);
    EXPECT_NEAR(high, 192, 12);

    // RIFF WAVE skipped (flag bit 0) still opens the Ogg file; straight to
    // the platform routes (bit 1) does not.
    EXPECT_EQ(ConvertAll(ogg, 1).open, 0);
    // Sixty-four bytes of 7 are recognised by no route.
    EXPECT_EQ(ConvertAll(Bytes(64, 7), 0).open, -1);
}

}  // namespace
}  // namespace KySoundTest
