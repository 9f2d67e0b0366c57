// Damaged files and absurd arguments through the engine's public calls, on
// the running engine (the software renderer, and for the renderers' cases
// the Direct3D back ends too): every case gives its clean result (a refusal
// with its log line, or the call's own result) instead of a crash, a hang,
// an overflow or a success that is none. Each case (on each renderer) is a
// test suite of its own and so runs in its own process under the
// sanitizers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "EngineRenderers.h"
#include "EngineTestSupport.h"
#include "HostileGraphs.h"
#include "KyTestSupport.h"
#include "LogTestSupport.h"
#include "MovieClips.h"
#include "filter/KyGraphFilter.h"
#include "font/KyFont.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsDraw.h"
#include "image/KyBaseImage.h"
#include "image/KyImageLoad.h"
#include "sound/KySound.h"
#include "system/KySystem.h"
#include "win/kygpu.h"
#include "win/user.h"
#include "window/KyWindow.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Fixture files -------------------------------------------------------------------------

struct Writer {
    Bytes bytes;
    Writer& U8(uint32_t v)
    {
        bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Writer& U16(uint32_t v) { return U8(v).U8(v >> 8); }
    Writer& U32(uint32_t v) { return U16(v).U16(v >> 16); }
    Writer& U32Be(uint32_t v) { return U8(v >> 24).U8(v >> 16).U8(v >> 8).U8(v); }
    Writer& Text(const char* text)
    {
        bytes.insert(bytes.end(), text, text + std::strlen(text));
        return *this;
    }
    Writer& Raw(const Bytes& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
};

void WriteFile(const char* name, const Bytes& bytes)
{
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A 40 x 30 24-bit BMP with its bit count replaced.
Bytes BmpWithBitCount(uint16_t bitCount)
{
    const int width = 40, height = 30, pitch = (width * 3 + 3) & ~3;
    Writer w;
    w.Text("BM").U32(54 + pitch * height).U32(0).U32(54);
    w.U32(40).U32(width).U32(height).U16(1).U16(bitCount).U32(0).U32(pitch * height).U32(2835).U32(2835).U32(0).U32(0);
    w.Raw(Bytes(static_cast<size_t>(pitch) * height, 0x5A));
    return w.bytes;
}

// A 4 x 4 PNG whose header names colour type 7 (there is none), every
// checksum right.
Bytes PngWithColourType7()
{
    auto chunk = [](Writer& w, const char* type, const Bytes& body) {
        Bytes typed(type, type + 4);
        typed.insert(typed.end(), body.begin(), body.end());
        w.U32Be(static_cast<uint32_t>(body.size())).Raw(typed);
        w.U32Be(static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
    };
    Writer header;
    header.U32Be(4).U32Be(4).U8(8).U8(7).U8(0).U8(0).U8(0);
    Bytes rows(4 * (1 + 4 * 3), 0x40);
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    Bytes packed(packedSize);
    compress(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()));
    packed.resize(packedSize);
    Writer w;
    w.Raw({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    chunk(w, "IHDR", header.bytes);
    chunk(w, "IDAT", packed);
    chunk(w, "IEND", {});
    return w.bytes;
}

// A palette TIFF of 256 x 256 whose samples per pixel say 0xFFFF.
Bytes PaletteTiffWithSamples(uint16_t samples)
{
    const uint32_t width = 256, height = 256;
    const uint32_t colourMapAt = 8, pixelsAt = colourMapAt + 3 * 256 * 2, ifdAt = pixelsAt + width * height;
    Writer w;
    w.Text("II").U16(42).U32(ifdAt);
    for (int channel = 0; channel < 3; ++channel)
        for (int i = 0; i < 256; ++i) w.U16(i * 257);
    w.Raw(Bytes(width * height, 7));
    const struct {
        uint16_t tag, type;
        uint32_t count, value;
    } entries[] = {
        {256, 4, 1, width},
        {257, 4, 1, height},
        {258, 3, 1, 8},
        {259, 3, 1, 1},
        {262, 3, 1, 3},
        {273, 4, 1, pixelsAt},
        {277, 3, 1, samples},
        {278, 4, 1, height},
        {279, 4, 1, width * height},
        {320, 3, 3 * 256, colourMapAt},
    };
    w.U16(sizeof entries / sizeof entries[0]);
    for (const auto& e : entries) w.U16(e.tag).U16(e.type).U32(e.count).U32(e.value);
    w.U32(0);
    return w.bytes;
}

// A RIFF WAVE file from its "fmt " body and its data.
Bytes Wave(const Bytes& fmt, const Bytes& data)
{
    Writer w;
    w.Text("RIFF").U32(static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size())).Text("WAVE");
    w.Text("fmt ").U32(static_cast<uint32_t>(fmt.size())).Raw(fmt);
    w.Text("data").U32(static_cast<uint32_t>(data.size())).Raw(data);
    return w.bytes;
}

Bytes PcmFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits)
{
    Writer w;
    w.U16(tag).U16(channels).U32(rate).U32(rate * blockAlign).U16(blockAlign).U16(bits).U16(0);
    return w.bytes;
}

// Half a second of a 440 Hz sine, 16-bit mono at 44.1 kHz.
Bytes SineSamples()
{
    Writer w;
    for (int i = 0; i < 22050; ++i) w.U16(static_cast<uint16_t>(static_cast<int16_t>(9000 * std::sin(i * 0.0627))));
    return w.bytes;
}

Bytes ToneWave() { return Wave(PcmFormat(1, 1, 44100, 2, 16), SineSamples()); }

// An MPEG layer 3 format (tag 0x55 with its 12 extra bytes) over the sine's
// plain samples.
Bytes Mp3TaggedWaveOverPcm()
{
    Writer fmt;
    fmt.U16(0x55).U16(1).U32(44100).U32(16000).U16(1).U16(0).U16(12);
    fmt.U16(1).U32(2).U16(417).U16(1).U16(1393);
    return Wave(fmt.bytes, SineSamples());
}

// ---- The engine ----------------------------------------------------------------------------

// Writes the file and loads it as a sound with the given rates (1: none),
// whole or streamed (the data kind).
int LoadSound(const char* file, const Bytes& bytes, float pitch = 1.0f, float speed = 1.0f, int dataKind = 0)
{
    WriteFile(file, bytes);
    KyLib::SoundLoadParams params;
    KyLib::SoundLoadParamsDefault(&params);
    params.pitchChange = pitch != 1.0f;
    params.pitchRate = pitch;
    params.speedChange = speed != 1.0f;
    params.speedRate = speed;
    params.dataKind = dataKind;
    std::u16string path;
    for (const char* c = file; *c; ++c) path += static_cast<char16_t>(*c);
    return KyLib::SoundFileLoadW(&params, path.c_str(), 1, -1, 0, nullptr);
}

// The process's peak resident memory so far.
long PeakMemoryKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int LoadGraph(const char* file, const Bytes& bytes)
{
    WriteFile(file, bytes);
    std::u16string path;
    for (const char* c = file; *c; ++c) path += static_cast<char16_t>(*c);
    return KyLib::LoadGraphFromFile(path.c_str());
}

// A soft sound of 16-bit mono samples, every byte set to fill.
int SoftSound(int samples, uint8_t fill)
{
    const int handle = KyLib::SoftSoundCreate(0, 1, 16, 44100, samples, 0, -1, 0);
    if (handle >= 0 && samples > 0) std::memset(KyLib::SoftSoundObjectGet(handle)->samples, fill, samples * 2u);
    return handle;
}

int Font(int size, int type, int edge) { return KyLib::CreateFontToHandle(nullptr, size, -1, type, -1, edge, 0, -1); }

// A 32 x 32 graph to draw from.
int SmallGraph()
{
    KyLib::GraphCreateSettings settings;
    KyLib::InitGraphCreateSettings(&settings, 0, 0, 0);
    return KyLib::CreateBlankGraph(&settings, 32, 32, 0, 0, 0, 0, nullptr);
}

struct Case {
    const char* name;
    int (*run)();
    int expected;
    const char16_t* logLine;  // a part of the log line the case must leave, or null
};

const Case kCases[] = {
    // Images the decoders refuse go on to the movie graph, which must refuse
    // them too instead of handing the scaler a picture format of none.
    {"BmpOfBitCount0", [] { return LoadGraph("zero.bmp", BmpWithBitCount(0)); }, -1, u"Movie File Open Error"},
    {"BmpOfBitCount7", [] { return LoadGraph("seven.bmp", BmpWithBitCount(7)); }, -1, u"Movie File Open Error"},
    {"BmpOfBitCount64", [] { return LoadGraph("wide.bmp", BmpWithBitCount(64)); }, -1, u"Movie File Open Error"},
    {"PngOfColourType7", [] { return LoadGraph("seven.png", PngWithColourType7()); }, -1, u"Movie File Open Error"},
    // A Matroska file cut anywhere: inside its header, inside its first
    // picture (the decoder then knows no picture format) or later, it gives
    // -1 or a graph of what is left.
    {"MatroskaCutShort",
     [] {
         KyMovieTest::FfmpegClipSpec spec;
         spec.container = "matroska";
         spec.codec = "ffv1";
         if (!KyMovieTest::FfmpegClip(spec, "whole.mkv")) return -2;
         const Bytes whole = KyMovieTest::ReadAll("whole.mkv");
         int unclean = 0;
         for (size_t length = 100; length < whole.size(); length += 25) {
             const int graph = LoadGraph("cut.mkv", Bytes(whole.begin(), whole.begin() + length));
             if (graph != -1 && KyLib::LookupGraphRecord(graph, nullptr) == nullptr) ++unclean;
         }
         return unclean;
     },
     0, u"Movie File Open Error"},
    // A damaged WebM file of 845 bytes whose key picture claims 11040 x
    // 11520 is refused before its frames or a buffer of their size are
    // allocated (the peak memory stays low).
    {"WebmClaimingAHugePicture",
     [] {
         const Bytes bytes = KyMovieTest::ReadAll(KY_MOVIE_CORPUS "/regression_vp8_picture_of_11040x11520.webm");
         if (bytes.empty()) return -2;
         const long before = PeakMemoryKb();
         const int graph = LoadGraph("huge.webm", bytes);
         const long grown = PeakMemoryKb() - before;
         return grown < 200 * 1024 ? graph : -100;
     },
     -1, u"Movie File Open Error"},
    {"TiffPaletteOfAbsurdSamples", [] { return LoadGraph("palette.tif", PaletteTiffWithSamples(0xFFFF)); }, -1,
     u"samples per pixel"},
    {"DibWithoutHeader",
     [] {
         KyLib::BaseImage image{};
         const uint8_t bits[16] = {};
         return KyLib::BaseImageFromDib(nullptr, bits, &image, 1);
     },
     -1, u"no header or pixels"},

    // Pitch and speed rates that are no number or absurd are refused at once.
    {"PitchRateInfinite", [] { return LoadSound("tone.wav", ToneWave(), INFINITY, 1.0f); }, -1, u"ピッチ・速度の倍率"},
    {"PitchRateHuge", [] { return LoadSound("tone.wav", ToneWave(), 1e30f, 1.0f); }, -1, u"ピッチ・速度の倍率"},
    {"PitchRateNotANumber", [] { return LoadSound("tone.wav", ToneWave(), NAN, 1.0f); }, -1, u"ピッチ・速度の倍率"},
    {"SpeedRateInfinite", [] { return LoadSound("tone.wav", ToneWave(), 1.0f, INFINITY); }, -1, u"ピッチ・速度の倍率"},

    // Damaged WAVE files: no route turns them into a sound of other content.
    {"WaveOfBlockAlign65535",
     [] { return LoadSound("align.wav", Wave(PcmFormat(1, 1, 44100, 65535, 16), SineSamples())); }, -1,
     u"RIFF WAVE のフォーマットが不正です"},
    {"WaveTaggedMp3OverPcm", [] { return LoadSound("mp3.wav", Mp3TaggedWaveOverPcm()); }, -1,
     u"音声ファイルのＰＣＭへの変換に失敗しました"},
    {"WaveWithEmptyData", [] { return LoadSound("empty.wav", Wave(PcmFormat(1, 1, 44100, 2, 16), {})); }, -1,
     u"音声データがありません"},
    // Streamed, such a file would play for ever without a sample.
    {"WaveWithEmptyDataStreamedFromFile",
     [] { return LoadSound("empty.wav", Wave(PcmFormat(1, 1, 44100, 2, 16), {}), 1.0f, 1.0f, 3); }, -1,
     u"音声データがありません"},
    {"WaveWithEmptyDataStreamedFromMemory",
     [] { return LoadSound("empty.wav", Wave(PcmFormat(1, 1, 44100, 2, 16), {}), 1.0f, 1.0f, 2); }, -1,
     u"音声データがありません"},

    // Time scaling from an empty sound fills the destination with silence;
    // into an empty one it has nothing to do.
    {"TimeScaleFromEmptySound",
     [] {
         const int source = SoftSound(0, 0), destination = SoftSound(1000, 0x55);
         const int result = KyLib::SoftSoundTimeScale(source, destination);
         const uint8_t* samples = KyLib::SoftSoundObjectGet(destination)->samples;
         for (int i = 0; i < 2000; ++i)
             if (samples[i] != 0) return -100 - i;
         return result;
     },
     0, nullptr},
    {"TimeScaleIntoEmptySound", [] { return KyLib::SoftSoundTimeScale(SoftSound(1000, 0x55), SoftSound(0, 0)); }, 0,
     nullptr},

    // Font sizes and edges beyond what a glyph cache is made for.
    {"FontOfSizeIntMax", [] { return Font(INT_MAX, -1, -1); }, -1, u"フォントのサイズ"},
    {"FontOfSize10000", [] { return Font(10000, -1, -1); }, -1, u"フォントのサイズ"},
    {"FontOfSizeAndEdge100000", [] { return Font(100000, 1, 100000); }, -1, u"フォントのサイズ"},
    {"FontOfEdgeIntMax", [] { return Font(16, 1, INT_MAX); }, -1, u"フォントの縁の太さ"},
    {"FontDataOfEdgeIntMax",
     [] {
         KyLib::FontLoadParams params;
         KyLib::FontLoadParamsDefault(&params);
         int size = 0;
         const uint8_t* data = KyLib::FallbackFontData(&size);
         return KyLib::FontHandleFromFontData(&params, data, size, INT_MAX, 0);
     },
     -1, u"フォントの縁の太さ"},
    {"FontSupersampledOfSize600AndEdge100", [] { return Font(600, 0x23, 100); }, -1, u"フォントのサイズ"},
    {"FontSupersampledOfEdge100", [] { return Font(24, 0x23, 100); }, -1, u"フォントの縁の太さ"},

    // Coordinates at the ends of the integers draw what lies on the screen
    // (nothing) without overflowing.
    {"CircleOfRadiusIntMax", [] { return KyLib::DrawCircleShape(320, 240, INT_MAX, 0xFFFFFF, 1, 1); }, 0, nullptr},
    {"ThickCircleOfRadiusIntMax", [] { return KyLib::DrawCircleShape(320, 240, INT_MAX, 0xFFFFFF, 0, 5); }, 0, nullptr},
    {"EllipseOfRadiiIntMax", [] { return KyLib::DrawEllipseShape(0, 0, INT_MAX, INT_MAX, 0xFFFFFF, 0, 3); }, 0,
     nullptr},
    {"PixelAtIntMax", [] { return KyLib::DrawPixel(10, INT_MAX, 0xFFFFFF) | KyLib::DrawPixel(INT_MAX, 10, 0xFFFFFF); },
     0, nullptr},
    {"GraphRegionFromIntMin",
     [] {
         const int graph = SmallGraph();
         return KyLib::DrawGraphRegion(0, 0, INT_MIN, INT_MIN, 16, 16, graph, 0, 0) |
                KyLib::DrawGraphRegion(INT_MAX, INT_MAX, 0, 0, 16, 16, graph, 0, 0) |
                KyLib::DrawGraphRegion(-5, 0, INT_MAX, 0, 16, 16, graph, 0, 1);
     },
     0, nullptr},
    {"TextNearIntMax",
     [] {
         return KyLib::DrawTextWithFont(INT_MAX - 3, 10, "AB", 0xFFFFFF, -2, 0, 0) |
                KyLib::DrawTextWithFont(10, INT_MAX - 3, "AB", 0xFFFFFF, -2, 0, 0) |
                KyLib::DrawTextWithFont(INT_MIN + 3, INT_MIN + 3, "AB", 0xFFFFFF, -2, 0, 1);
     },
     0, nullptr},

    // A screen the renderer cannot have is refused and the old one kept.
    {"ScreenModeBeyondTheRenderer",
     [] {
         const int result = KyLib::SetScreenMode(100000, 100000, 32, 60);
         int width = 0, height = 0, bits = 0;
         KyLib::ScreenModeInfo(&width, &height, &bits);
         return width == 640 && height == 480 && bits == 32 ? result : -100;
     },
     -1, u"画面サイズ 100000x100000"},
};

// ---- The renderers' cases ------------------------------------------------------------------

using namespace KyTest::Renderers;

using KyTest::DrawTargetGraph;
using KyTest::PatternGraph;

// The last graph drawn is released and the screen presented before anything
// else is drawn.
int DrawReleasePresent(int graph)
{
    if (graph < 0) return -2;
    if (KyLib::DrawGraphAt(0, 0, graph, 0) != 0) return -3;
    if (KyLib::HandleDestroy(graph) != 0) return -4;
    return KyLib::PresentFrame();
}

// The device cannot be made again: the restart ends there, and drawing,
// presenting, a later restart and releasing then find no device. The
// hardware-ready flag.
int RestartWithoutADevice()
{
    const int graph = PatternGraph(64, 64);
    if (graph < 0 || KyLib::DrawGraphAt(0, 0, graph, 0) != 0) return -2;
    setenv("KY_PLATFORM_MISSING", "d3d11.dll;d3d9.dll", 1);
    KyLib::RestartGraphicsDevice();
    const int ready = KyLib::GraphicsState.hardwareReady;
    for (int round = 0; round < 2; ++round) {
        KyLib::DrawGraphAt(0, 0, graph, 0);
        KyLib::DrawFilledRect(0, 0, 8, 8, 0xFFFFFF);
        KyLib::PresentFrame();
        KyLib::RestartGraphicsDevice();
    }
    if (KyLib::HandleDestroy(graph) != 0) return -3;
    return ready;
}

// Slot 6 takes a target where the device draws into seven or more at once
// with pixel shaders; slot 0 takes a cube face of a graph wherever pixel
// shaders run. The number of slots that answered otherwise.
int DrawTargetSlotsAsTheDeviceHasThem()
{
    const KyLib::GraphicsStateRecord& g = KyLib::GraphicsState;
    const int slot6 = KyLib::SetDrawTargetSlot(6, DrawTargetGraph(32, 32), 0);
    const int face3 = KyLib::SetDrawTargetSlot(0, DrawTargetGraph(32, 32, 1), 3);
    const bool shaders = g.hardwareReady && g.programmableShaders;
    return (slot6 != (shaders && g.renderTargetCount > 6 ? 0 : -1)) + (face3 != (shaders ? 0 : -1));
}

struct RendererCase {
    const char* name;
    unsigned renderers;
    int (*run)();
    int expected;
    const char16_t* logLine;
};

const RendererCase kRendererCases[] = {
    // Released textures leave every cache that holds them: the present's
    // re-send of the state binds none of them.
    {"ReleasedGraphThenPresent", kEvery, [] { return DrawReleasePresent(PatternGraph(64, 64)); }, 0, nullptr},
    {"ReleasedDrawTargetThenPresent", kEvery, [] { return DrawReleasePresent(DrawTargetGraph(64, 64)); }, 0, nullptr},
    {"ReleasedMovieGraphThenPresent", kEvery,
     [] {
         KyMovieTest::TheoraClipSpec spec;
         spec.frames = 4;
         KyMovieTest::WriteAll("clip.ogv", KyMovieTest::TheoraClip(spec));
         return DrawReleasePresent(KyLib::LoadGraphFromFile(u"clip.ogv"));
     },
     0, nullptr},
    // The start-up of a restart fails: nothing after it reaches for the
    // missing device, and the hardware path stays stopped.
    {"RestartWithoutADevice", kDirect3D, RestartWithoutADevice, 0, u"デバイスの再作成に失敗しました"},
    // Sizes past the device's (or the screen's) longest side are refused
    // before anything is allocated.
    {"MaskScreenBeyondTheDevice", kEvery,
     [] {
         return KyLib::BuildMaskScreen(1, 16385, 16385) | KyLib::BuildMaskScreen(1, INT_MAX, 1) |
                KyLib::BuildMaskScreen(1, 1, INT_MAX);
     },
     -1, u"マスクスクリーンのサイズ"},
    // A filter in place on a long row would need a square work target twice
    // the device's longest side.
    {"FilterOfALongRowBeyondTheDevice", kShaders,
     [] { return KyLib::FilterWholeGraphInPlace(PatternGraph(20000, 2), KyLib::FilterInvert); }, -1,
     u"作業用描画可能テクスチャのサイズ 32768x32768"},
    {"DrawTargetSlots", kEvery, DrawTargetSlotsAsTheDeviceHasThem, 0, nullptr},
};

// ---- Registration: each case (on each renderer) a test suite of its own, so
// that each runs in a process of its own -------------------------------------------------

// Log text for a failure message.
std::string Utf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

class HostileInput : public testing::Test {
public:
    HostileInput(int (*run)(), int expected, const char16_t* logLine, unsigned renderer)
        : run_(run), expected_(expected), logLine_(logLine), renderer_(renderer)
    {
    }

protected:
    void SetUp() override { ASSERT_EQ(KyTest::StartEngineOn(renderer_, dir_.Path()), ""); }
    void TearDown() override { KyTest::EndEngineOn(renderer_); }
    void TestBody() override
    {
        EXPECT_EQ(run_(), expected_);
        if (logLine_) {
            const std::u16string log = KyTest::LogFileText();
            EXPECT_NE(log.find(logLine_), std::u16string::npos)
                << "log line missing; the log's end:\n"
                << Utf8(log.substr(log.size() > 1500 ? log.size() - 1500 : 0));
        }
    }

private:
    int (*run_)();
    int expected_;
    const char16_t* logLine_;
    unsigned renderer_;
    KyTest::ScopedTempDir dir_;
};

bool RegisterCases()
{
    const auto add = [](const std::string& suite, int (*run)(), int expected, const char16_t* logLine,
                        unsigned renderer) {
        testing::RegisterTest(suite.c_str(), "GivesItsCleanResult", nullptr, nullptr, __FILE__, __LINE__,
                              [=]() -> HostileInput* { return new HostileInput(run, expected, logLine, renderer); });
    };
    for (const Case& c : kCases) add(c.name, c.run, c.expected, c.logLine, kSoftware);
    for (const RendererCase& c : kRendererCases)
        for (unsigned renderer : kEach)
            if (c.renderers & renderer)
                add(std::string(c.name) + "On" + KyTest::RendererName(renderer), c.run, c.expected, c.logLine,
                    renderer);
    return true;
}

const bool kRegistered = RegisterCases();

}  // namespace
