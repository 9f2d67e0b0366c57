// Ogg Theora playback at 640x480: each iteration moves a movie graph on by
// one frame through the engine (the decode thread's stock, the conversion
// into the frame image and the copy into the graph's software image). The
// peer in the same run decodes the same packets with libtheora directly and
// converts each picture into an X8R8G8B8 buffer with a plain per-pixel loop.
// Both report frames per second.
#include <benchmark/benchmark.h>
#include <theora/theoradec.h>
#include <theora/theoraenc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/KyClock.h"
#include "base/KySystemDll.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "handle/KyHandle.h"
#include "image/KyYuv.h"
#include "movie/KyMovie.h"
#include "soft/KySoftRender.h"

namespace {

// Sixty frames at 30 per second make a two-second clip; kFps also turns a frame number into the
// microsecond position the engine benchmark sets.
constexpr int kWidth = 640, kHeight = 480, kFrames = 60, kFps = 30;

// The whole Ogg file, plus the raw header and frame packets without their Ogg framing, so the
// libtheora peer can feed packets straight to its decoder.
struct Clip {
    std::vector<uint8_t> file;
    std::vector<std::vector<uint8_t>> headers, packets;
};

// An Ogg page on disk is its header bytes followed by its body bytes.
void AppendPage(std::vector<uint8_t>* out, const ogg_page& page)
{
    out->insert(out->end(), page.header, page.header + page.header_len);
    out->insert(out->end(), page.body, page.body + page.body_len);
}

// Moving gradients and a sliding block, so that every frame has work in it.
const Clip& TestClip()
{
    // Built once, on first use by either benchmark, so both decode the same stream.
    static Clip clip = [] {
        Clip c;
        th_info info;
        th_info_init(&info);
        info.frame_width = info.pic_width = kWidth;
        info.frame_height = info.pic_height = kHeight;
        info.fps_numerator = kFps;
        info.fps_denominator = 1;
        info.pixel_fmt = TH_PF_420;
        info.quality = 48;
        th_enc_ctx* encoder = th_encode_alloc(&info);
        th_info_clear(&info);
        ogg_stream_state stream;
        ogg_stream_init(&stream, 7);
        th_comment comment;
        th_comment_init(&comment);
        ogg_packet packet;
        ogg_page page;
        // Flushing after each header packet puts every header on a page of its own, so the headers
        // are finished before any frame data starts.
        while (th_encode_flushheader(encoder, &comment, &packet) > 0) {
            c.headers.emplace_back(packet.packet, packet.packet + packet.bytes);
            ogg_stream_packetin(&stream, &packet);
            while (ogg_stream_flush(&stream, &page)) AppendPage(&c.file, page);
        }
        th_comment_clear(&comment);
        // The chroma planes are 4:2:0, a quarter of the luma size: 320 x 240.
        std::vector<uint8_t> y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4);
        for (int f = 0; f < kFrames; ++f) {
            for (int row = 0; row < kHeight; ++row)
                for (int col = 0; col < kWidth; ++col) {
                    // The block moves 8 columns a frame; at f = 59 it covers columns 472 to 567,
                    // still inside the 640-pixel width.
                    const bool block = col >= f * 8 && col < f * 8 + 96 && row >= 100 && row < 260;
                    // The gradient shifts by 3 per frame, and its values stay in 16 to 215.
                    y[row * kWidth + col] = static_cast<uint8_t>(block ? 220 : 16 + (col + row + f * 3) % 200);
                }
            for (int i = 0; i < kWidth * kHeight / 4; ++i) {
                // i / 320 is the chroma row and i % 320 the chroma column, so U changes down the
                // picture and V across it, both in 64 to 191.
                u[i] = static_cast<uint8_t>(64 + (i / 320 + f) % 128);
                v[i] = static_cast<uint8_t>(64 + (i % 320 + 2 * f) % 128);
            }
            th_ycbcr_buffer buffer;
            // Each plane is given as width, height, stride and data.
            buffer[0] = {kWidth, kHeight, kWidth, y.data()};
            buffer[1] = {kWidth / 2, kHeight / 2, kWidth / 2, u.data()};
            buffer[2] = {kWidth / 2, kHeight / 2, kWidth / 2, v.data()};
            th_encode_ycbcr_in(encoder, buffer);
            // The last frame is passed with the end-of-stream flag, so the encoder emits its final
            // packets.
            while (th_encode_packetout(encoder, f == kFrames - 1, &packet) > 0) {
                c.packets.emplace_back(packet.packet, packet.packet + packet.bytes);
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page)) AppendPage(&c.file, page);
            }
        }
        while (ogg_stream_flush(&stream, &page)) AppendPage(&c.file, page);
        ogg_stream_clear(&stream);
        th_encode_free(encoder);
        return c;
    }();
    return clip;
}

void Engine(benchmark::State& state)
{
    const Clip& clip = TestClip();
    const std::string path = "/tmp/ky_bench_movie_theora.ogv";
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(clip.file.data(), 1, clip.file.size(), file);
        std::fclose(file);
    }
    KyLib::SystemDllBind();
    KyLib::BuildYuvToRgbTables();
    KyLib::SetScreenMode(kWidth, kHeight, 32, 0);
    KyLib::SoftRenderDefaultFormatSet(1);
    if (KyLib::StartGraphicsSystem() < 0 || KyLib::MovieSystemStartUp() < 0) {
        state.SkipWithError("start-up failed");
        return;
    }
    // Widening byte by byte is enough because the path is plain ASCII.
    const std::u16string wide(path.begin(), path.end());
    const int graph = KyLib::LoadGraphFromFile(wide.c_str());
    KyLib::GraphRecord* record = KyLib::LookupGraphRecord(graph, nullptr);
    // Skips if the file did not load or loaded as a graph without a movie.
    if (graph < 0 || !record || record->movie < 0) {
        state.SkipWithError("the movie graph did not load");
        return;
    }
    const int movie = record->movie;
    KyLib::MovieHandlePlay(movie, 3);
    KyLib::MovieObject* object = KyLib::MovieHandleLookup(movie);
    int64_t frame = 0;
    for (auto _ : state) {
        ++frame;
        // The position is the frame's start in microseconds plus 1 ms, e.g. frame 1 gives 33333 +
        // 1000 = 34333, so it lies inside that frame's span rather than on its edge.
        object->position = frame * 1000000 / kFps + 1000;
        object->timeBase = KyLib::GetMicrosecondClock();
        KyLib::MovieFrameUpdate(movie, 0);
        // Reads one pixel of the graph's image so the update cannot be dropped as unused.
        benchmark::DoNotOptimize(record->image.pixels[frame % 1000]);
    }
    // A rate counter divides the iteration count by the elapsed time, which gives frames per
    // second.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    KyLib::ReleaseGraph(graph);
    KyLib::MovieSystemShutDown();
    KyLib::ShutdownGraphicsSystem();
    std::remove(path.c_str());
}
// Real time, because the decode thread works outside the benchmark's thread.
BENCHMARK(Engine)->UseRealTime()->Unit(benchmark::kMillisecond);

uint8_t Clamp(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

void PlainLibtheora(benchmark::State& state)
{
    const Clip& clip = TestClip();
    th_info info;
    th_comment comment;
    th_info_init(&info);
    th_comment_init(&comment);
    th_setup_info* setup = nullptr;
    for (const auto& header : clip.headers) {
        ogg_packet packet{};
        packet.packet = const_cast<unsigned char*>(header.data());
        packet.bytes = static_cast<long>(header.size());
        // Only the first header packet carries the beginning-of-stream flag; it is found by
        // comparing addresses.
        packet.b_o_s = &header == &clip.headers.front();
        th_decode_headerin(&info, &comment, &setup, &packet);
    }
    th_dec_ctx* decoder = th_decode_alloc(&info, setup);
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 4);
    size_t next = 0;
    for (auto _ : state) {
        // After the last packet the peer starts again at the first one, which the encoder wrote as
        // a keyframe.
        if (next == clip.packets.size()) next = 0;
        ogg_packet packet{};
        packet.packet = const_cast<unsigned char*>(clip.packets[next].data());
        packet.bytes = static_cast<long>(clip.packets[next].size());
        // Packet numbers continue after the three Theora header packets.
        packet.packetno = static_cast<ogg_int64_t>(next + 3);
        ++next;
        th_decode_packetin(decoder, &packet, nullptr);
        th_ycbcr_buffer yuv;
        th_decode_ycbcr_out(decoder, yuv);
        for (int row = 0; row < kHeight; ++row) {
            const uint8_t* ly = yuv[0].data + row * yuv[0].stride;
            // With 4:2:0 chroma, each chroma row serves two luma rows and each chroma sample
            // serves two columns.
            const uint8_t* lu = yuv[1].data + (row / 2) * yuv[1].stride;
            const uint8_t* lv = yuv[2].data + (row / 2) * yuv[2].stride;
            uint8_t* o = out.data() + static_cast<size_t>(row) * kWidth * 4;
            for (int col = 0; col < kWidth; ++col) {
                // These are the BT.601 coefficients scaled by 256. With Y = 235 and U = V = 128, c
                // = 65262 and (65262 + 128) >> 8 = 255 on every channel.
                const int c = 298 * (ly[col] - 16), d = lu[col / 2] - 128, e = lv[col / 2] - 128;
                // Bytes go blue, green, red, then 255, which is the byte order of an X8R8G8B8 word
                // in little-endian memory.
                o[col * 4 + 0] = Clamp((c + 516 * d + 128) >> 8);
                o[col * 4 + 1] = Clamp((c - 100 * d - 208 * e + 128) >> 8);
                o[col * 4 + 2] = Clamp((c + 409 * e + 128) >> 8);
                o[col * 4 + 3] = 255;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    th_decode_free(decoder);
    th_setup_free(setup);
    th_comment_clear(&comment);
    th_info_clear(&info);
}
BENCHMARK(PlainLibtheora)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
