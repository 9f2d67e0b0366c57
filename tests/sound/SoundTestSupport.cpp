/*
 * Builds the test inputs and runs the sound system for the sound tests. Little-endian and
 * big-endian byte writers assemble RIFF WAVE and standard MIDI images by hand, libvorbisenc
 * encodes a sine into Ogg pages, and ConvertAll passes an image through the library's converter
 * over a memory stream. SoundSystemFixture starts the sound system on the virtual device with no
 * sound thread, so each test mixes output itself and writes its input files into the fixture's
 * temporary folder. MusicWindowFixture does the same setup around a real main window, and its Run
 * pumps messages after each mixed piece.
 */
#include "SoundTestSupport.h"

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "LogTestSupport.h"
#include "sound/KyMusic.h"
#include "system/KyPump.h"
#include "win/kyaudio.h"
#include "win/kymidi.h"
#include "window/KyWindow.h"

namespace KySoundTest {

namespace {

// Writes the low byte first, the order in which RIFF fields are stored.
void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// Copies the four characters of a chunk id, with no terminator.
void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

}  // namespace

Bytes WaveImage(const WaveSpec& s, const Bytes& data)
{
    Bytes b;
    PutId(b, "RIFF");
    // The RIFF size is not known yet and is patched in once the image is complete.
    Put32(b, 0);
    PutId(b, "WAVE");
    if (s.oddChunkFirst) {
        PutId(b, "junk");
        Put32(b, 3);
        // RIFF chunks are padded to an even length, so the 3-byte body is followed by one pad byte
        // while the size field stays 3.
        b.insert(b.end(), {1, 2, 3, 0});  // three bytes and the pad byte
    }
    PutId(b, "fmt ");
    Put32(b, s.fmtSize);
    // For example, stereo 16-bit gives a block of 4, and at 44100 Hz 176400 bytes per second.
    const uint16_t block = s.blockAlign ? s.blockAlign : static_cast<uint16_t>(s.channels * s.bits / 8);
    Put16(b, s.tag);
    Put16(b, s.channels);
    Put32(b, s.rate);
    Put32(b, s.bytesPerSecond ? s.bytesPerSecond : s.rate * block);
    Put16(b, block);
    Put16(b, s.bits);
    // An 18-byte fmt carries the extra-size field, written as 0. A larger fmtSize is filled out
    // with zero bytes.
    if (s.fmtSize >= 18) Put16(b, 0);
    for (uint32_t i = 18; i < s.fmtSize; ++i) b.push_back(0);
    PutId(b, "data");
    // A dataSizeField of zero or more is written as given, so it can disagree with the bytes that
    // follow.
    Put32(b, s.dataSizeField >= 0 ? static_cast<uint32_t>(s.dataSizeField) : static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    // The RIFF size counts everything after the 8 bytes of "RIFF" and the size field itself.
    const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    return b;
}

Bytes MidiImage(uint32_t ticks, const std::vector<MidiVoice>& voices, uint32_t rest)
{
    Bytes track;
    for (const MidiVoice& v : voices) {
        // Each voice gets, at delta 0, a program change (0xC0 | channel) and then a note-on of
        // middle C (0x3C) at velocity 0x64.
        track.insert(track.end(), {0x00, static_cast<uint8_t>(0xC0 | v.channel), v.program});
        track.insert(track.end(), {0x00, static_cast<uint8_t>(0x90 | v.channel), 0x3C, 0x64});
    }
    // A variable-length delta time.
    const auto delta = [](uint32_t value) {
        Bytes b{static_cast<uint8_t>(value & 0x7F)};
        // Seven bits go in each byte, high groups first and marked with the top bit. 480 becomes
        // 0x83 0x60, that is 3 × 128 + 0x60.
        for (uint32_t v = value >> 7; v; v >>= 7) b.insert(b.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
        return b;
    };
    const Bytes held = delta(ticks);
    for (size_t i = 0; i < voices.size(); ++i) {
        // Only the first note-off waits `ticks`. The others follow at delta 0, so all the notes
        // end together.
        if (i == 0) track.insert(track.end(), held.begin(), held.end());
        else track.push_back(0x00);
        track.insert(track.end(), {static_cast<uint8_t>(0x80 | voices[i].channel), 0x3C, 0x40});
    }
    const Bytes silence = delta(rest);
    // The end-of-track meta event comes `rest` ticks after the last note-off.
    track.insert(track.end(), silence.begin(), silence.end());
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    // The header has length 6, format 0, one track and 0x01E0 = 480 ticks per quarter, followed by
    // the track id.
    Bytes b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    // The track length is written big-endian, unlike the WAVE fields.
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(track.size() >> (8 * i)));
    b.insert(b.end(), track.begin(), track.end());
    return b;
}

Bytes Samples16(const std::vector<int16_t>& samples)
{
    Bytes b;
    for (int16_t v : samples) Put16(b, static_cast<uint16_t>(v));
    return b;
}

Bytes Constant16(int frames, int channels, int16_t value)
{
    // Each frame repeats the value once per channel.
    return Samples16(std::vector<int16_t>(static_cast<size_t>(frames) * channels, value));
}

std::vector<int16_t> Sine16(int frames, int rate, double frequency, double amplitude)
{
    std::vector<int16_t> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * frequency * i / rate)));
    return v;
}

Bytes VorbisImage(int channels, int rate, int frames, double frequency)
{
    Bytes out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    // The image is empty if the encoder rejects the channel count or rate.
    if (vorbis_encode_init_vbr(&vi, channels, rate, 0.4f) != 0) return out;
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 12345);
    ogg_packet header, comment, code;
    vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comment);
    ogg_stream_packetin(&os, &code);
    ogg_page page;
    auto emit = [&](const ogg_page& p) {
        out.insert(out.end(), p.header, p.header + p.header_len);
        out.insert(out.end(), p.body, p.body + p.body_len);
    };
    while (ogg_stream_flush(&os, &page)) emit(page);
    int done = 0;
    bool eos = false;
    while (!eos) {
        // At most 1024 frames are fed per pass, and every channel gets the same sine at amplitude
        // 0.5.
        const int n = std::min(1024, frames - done);
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, n);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] = static_cast<float>(0.5 * std::sin(2 * M_PI * frequency * (done + i) / rate));
            vorbis_analysis_wrote(&vd, n);
            done += n;
        } else {
            // Writing zero frames tells the encoder the input has ended, so its last packets carry
            // the end-of-stream flag.
            vorbis_analysis_wrote(&vd, 0);
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page)) {
                    emit(page);
                    if (ogg_page_eos(&page)) eos = true;
                }
            }
        }
        // If all the input is in but no end-of-stream page has appeared, the remaining packets are
        // flushed and the loop ends anyway.
        if (n <= 0 && !eos) {
            while (ogg_stream_flush(&os, &page)) emit(page);
            eos = true;
        }
    }
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

ConvertResult ConvertAll(const Bytes& image, int flags, int bytesPerSample)
{
    ConvertResult r;
    // The converter reads through a memory stream over the image. The stream is released at the
    // end whatever the outcome.
    KyLib::MemoryStreamData* memory = KyLib::MemoryStreamDataCreate(image.data(), static_cast<uint32_t>(image.size()));
    KyLib::StreamDescriptor stream{*KyLib::MemoryStreamFunctionsQuery(), memory};
    KyLib::SoundConverter c;
    // `total` and `pcm` are filled only when the open returns 0. If the read fails, `pcm` stays
    // empty.
    r.open = KyLib::SoundConverterOpen(&c, &stream, flags, bytesPerSample, 0);
    if (r.open == 0) {
        r.total = KyLib::SoundConverterTotalBytes(&c);
        void* pcm = nullptr;
        int32_t bytes = 0;
        if (KyLib::SoundConverterReadAll(&c, &r.format, &pcm, &bytes) == 0) {
            r.pcm.assign(static_cast<uint8_t*>(pcm), static_cast<uint8_t*>(pcm) + bytes);
            // The converter's buffer is copied and then freed, so the result owns its bytes.
            KY_FREE(pcm);
        }
        KyLib::SoundConverterClose(&c);
    }
    KyLib::MemoryStreamDataRelease(memory);
    return r;
}

void SoundSystemFixture::SetUp()
{
    // The baseline is taken before the start and reset only after shutdown, so it spans the whole
    // life of the sound system.
    baseline_ = std::make_unique<KyTest::TrackedBaseline>();
    KyPlatform::AudioVirtualDeviceSet(true);
    // Setting 1 starts no sound thread, so tests drive mixing through Advance and call stream
    // refills themselves.
    KyLib::MainWindowState.threadSetting = 1;
    ASSERT_EQ(KyLib::SoundSystemStartUp(), 0);
}

void SoundSystemFixture::TearDown()
{
    // Shutdown must succeed and leave no open device before the virtual device is switched off.
    EXPECT_EQ(KyLib::SoundSystemShutDown(), 0);
    EXPECT_EQ(KyPlatform::AudioDeviceOpenQuery(), 0);
    KyPlatform::AudioVirtualDeviceSet(false);
    baseline_.reset();
}

std::vector<float> SoundSystemFixture::Advance(int frames)
{
    // Two floats per frame, left then right. The device must mix every requested frame.
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    EXPECT_EQ(KyPlatform::AudioVirtualAdvance(frames, out.data()), frames);
    return out;
}

namespace {

std::u16string WriteIn(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes)
{
    const std::filesystem::path path = dir / name;
    // The stream is a temporary, so the file is closed at the end of this statement, before the
    // path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const std::string text = path.string();
    // Each byte of the narrow path string is widened to one char16_t.
    return std::u16string(text.begin(), text.end());
}

}  // namespace

std::u16string SoundSystemFixture::WriteFile(const std::string& name, const Bytes& bytes)
{
    return WriteIn(dir_.Path(), name, bytes);
}

void MusicWindowFixture::SetUp()
{
    KyTest::WindowFixture::SetUp();
    KyTest::ResetLogState();
    // The window must start before the baseline is taken. The sound system itself is left to the
    // derived fixtures.
    ASSERT_EQ(StartWindow(), 0);
    baseline_ = std::make_unique<KyTest::TrackedBaseline>();
    KyPlatform::AudioVirtualDeviceSet(true);
    KyLib::MainWindowState.threadSetting = 1;
}

void MusicWindowFixture::TearDown()
{
    // Setup is undone in reverse: the device is switched off and the soundfont cleared, the
    // baseline reset, and the window torn down last.
    KyPlatform::AudioVirtualDeviceSet(false);
    KyPlatform::MidiSoundFontSet(nullptr);
    baseline_.reset();
    KyTest::WindowFixture::TearDown();
}

std::u16string MusicWindowFixture::Write(const std::string& name, const Bytes& bytes)
{
    return WriteIn(dir_.Path(), name, bytes);
}

std::vector<float> MusicWindowFixture::Run(double seconds, bool watch)
{
    std::vector<float> all;
    std::vector<float> piece(735 * 2);
    // Whole pieces of 735 frames are mixed until at least `seconds` of device frames are done, so
    // the total rounds up to a multiple of 735.
    for (int done = 0; done < seconds * KyPlatform::kAudioDeviceRate; done += 735) {
        KyPlatform::AudioVirtualAdvance(735, piece.data());
        all.insert(all.end(), piece.begin(), piece.end());
        // Pumping after each piece lets the window receive end notifications. With `watch`, the
        // music end check runs as well.
        KyLib::PumpMessages();
        if (watch) KyLib::MusicEndProcess();
    }
    return all;
}

}  // namespace KySoundTest
