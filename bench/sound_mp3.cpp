// MP3 to PCM: the engine's sound converter over the ACM stand-in (the
// engine's own frame scan, then 2048-byte pieces through the layer's
// libmpg123 stream into one-and-a-third-second blocks) against a plain
// libmpg123 decode loop of the same file in memory. The file is 30 s of
// 44.1 kHz stereo music-like tones encoded at 128 kbit/s at start-up with
// libavcodec's MP3 encoder. Both write into a block allocated per decode
// (the plain loop's from either heap).
// Items are sample frames; the ratio of the two times is the converter's
// overhead. Route 1 decodes through the filter graph instead (FFmpeg's
// decoder on the graph's streaming thread, the PCM collected by the
// grabber): it runs on two threads, so its wall time (pinned to one core)
// is the figure to compare.
#include <benchmark/benchmark.h>
#include <mpg123.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "base/KySystemDll.h"
#include "file/KyStream.h"
#include "memory/KyMemory.h"
#include "sound/KySoundConvertWin.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 30;

float Tone(int channel, int frame)
{
    const double t = static_cast<double>(frame) / kRate;
    const double notes[] = {220.0, 277.18, 329.63, 440.0};
    const double f = notes[(frame / (kRate / 4)) % 4] * (channel ? 1.5 : 1.0);
    return static_cast<float>(0.3 * std::sin(2 * M_PI * f * t) + 0.1 * std::sin(2 * M_PI * 3 * f * t));
}

std::vector<uint8_t> EncodeMp3()
{
    std::vector<uint8_t> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP3);
    if (!codec) return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->bit_rate = 128000;
    ctx->sample_rate = kRate;
    ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16P;
    av_channel_layout_default(&ctx->ch_layout, 2);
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
    const int total = kRate * kSeconds;
    for (int done = 0; done < total; done += ctx->frame_size) {
        frame->nb_samples = ctx->frame_size;
        frame->format = ctx->sample_fmt;
        av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
        av_frame_get_buffer(frame, 0);
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < ctx->frame_size; ++i) {
                const float v = Tone(c, done + i);
                const bool planar = av_sample_fmt_is_planar(ctx->sample_fmt);
                const int at = planar ? i : i * 2 + c;
                uint8_t* plane = frame->data[planar ? c : 0];
                switch (av_get_packed_sample_fmt(ctx->sample_fmt)) {
                case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(plane)[at] = v; break;
                case AV_SAMPLE_FMT_S32: reinterpret_cast<int32_t*>(plane)[at] = static_cast<int32_t>(v * 2.1e9f); break;
                default: reinterpret_cast<int16_t*>(plane)[at] = static_cast<int16_t>(v * 32767); break;
                }
            }
        }
        avcodec_send_frame(ctx, frame);
        av_frame_unref(frame);
        drain();
    }
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

const std::vector<uint8_t>& File()
{
    static const std::vector<uint8_t> file = EncodeMp3();
    return file;
}

// route: 0 the ACM stand-in, 1 the filter graph.
void BM_Mp3ThroughConverter(benchmark::State& state)
{
    using namespace KyLib;
    const std::vector<uint8_t>& file = File();
    if (file.empty() || AcmLibraryLoad() != 0) {
        state.SkipWithError("no MP3 encoder or ACM");
        return;
    }
    SystemDllBind();
    const int32_t route = state.range(0) == 0 ? 0 : kConvertSkipAcmWave | kConvertSkipAcmMp3;
    int64_t frames = 0;
    for (auto _ : state) {
        MemoryStreamData* memory = MemoryStreamDataCreate(file.data(), static_cast<uint32_t>(file.size()));
        StreamDescriptor stream{*MemoryStreamFunctionsQuery(), memory};
        SoundConverter c;
        if (SoundConverterOpen(&c, &stream, kConvertPlatformOnly | kConvertSkipWave | route, 2, 0) != 0) {
            state.SkipWithError("the converter did not open");
            break;
        }
        WAVEFORMATEX format;
        void* pcm = nullptr;
        int32_t bytes = 0;
        SoundConverterReadAll(&c, &format, &pcm, &bytes);
        frames = bytes / 4;
        benchmark::DoNotOptimize(pcm);
        KY_FREE(pcm);
        SoundConverterClose(&c);
        MemoryStreamDataRelease(memory);
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate * state.iterations(), benchmark::Counter::kIsRate);
}

// heapBlock: the output block comes from the engine's tracked heap, as the
// converter's does; otherwise from the C library's heap.
void BM_Mp3PlainMpg123(benchmark::State& state)
{
    const bool engineHeap = state.range(0) != 0;
    const std::vector<uint8_t>& file = File();
    if (file.empty()) {
        state.SkipWithError("no MP3 encoder");
        return;
    }
    mpg123_init();
    const size_t capacity = static_cast<size_t>(kRate) * (kSeconds + 1) * 4;
    int64_t frames = 0;
    for (auto _ : state) {
        // A fresh block per decode, as the converter's whole-sound read has.
        uint8_t* block = engineHeap ? static_cast<uint8_t*>(KY_ALLOC(capacity)) : new uint8_t[capacity];
        mpg123_handle* mh = mpg123_new(nullptr, nullptr);
        mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
        mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME | MPG123_QUIET, 0);
        mpg123_format_none(mh);
        mpg123_format(mh, kRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
        mpg123_open_feed(mh);
        mpg123_feed(mh, file.data(), file.size());
        size_t total = 0;
        for (;;) {
            size_t got = 0;
            const int r = mpg123_read(mh, block + total, std::min<size_t>(65536, capacity - total), &got);
            total += got;
            if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
            if (total == capacity) break;
        }
        frames = static_cast<int64_t>(total / 4);
        benchmark::DoNotOptimize(block);
        mpg123_delete(mh);
        if (engineHeap) KY_FREE(block);
        else delete[] block;
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Mp3ThroughConverter)->Arg(0)->Arg(1)->ArgName("route")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3PlainMpg123)->Arg(0)->Arg(1)->ArgName("engineHeap")->Unit(benchmark::kMillisecond);

}  // namespace
