// FFmpeg's libraries, opened when the filter graph first calls them rather
// than at process start: with their dependencies they are over a hundred
// shared objects, whose loading and relocation would cost every program
// that links the layer a large part of its start-up. Each FFmpeg function
// that the graph calls is defined here under its own name and forwards to
// the library's; when the libraries cannot be opened it reports failure
// (null, or AVERROR(ENOSYS)), so that no movie opens.
//
// A new FFmpeg function that the layer calls needs its line below (the
// program does not link without it). The definitions are hidden: a program
// that also links FFmpeg itself (the tests that encode their clips) keeps
// the libraries' own functions for the libraries' internal calls.
#include <dlfcn.h>

#include <cerrno>
#include <mutex>

#pragma GCC visibility push(hidden)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

enum Lib { kAvUtil, kSwResample, kSwScale, kAvCodec, kAvFormat, kLibCount };

void* gLibs[kLibCount];

// The log level asked for before the libraries were open, applied when they
// open, so that setting it opens nothing.
std::mutex gLevelMutex;
bool gOpen = false;
bool gLevelPending = false;
int gLevel = 0;

// The shared object of each library for the major version of its headers.
void OpenLibs()
{
    static const char* const kNames[kLibCount] = {
        "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
        "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
        "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
        "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
        "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    };
    for (int i = 0; i < kLibCount; ++i) gLibs[i] = dlopen(kNames[i], RTLD_NOW | RTLD_LOCAL);
    std::lock_guard<std::mutex> lock(gLevelMutex);
    gOpen = true;
    if (!gLevelPending || !gLibs[kAvUtil]) return;
    if (auto* set = reinterpret_cast<decltype(&av_log_set_level)>(dlsym(gLibs[kAvUtil], "av_log_set_level")))
        set(gLevel);
}

// The library's function of that name, or null.
void* Lookup(Lib lib, const char* name)
{
    static std::once_flag opened;
    std::call_once(opened, OpenLibs);
    return gLibs[lib] ? dlsym(gLibs[lib], name) : nullptr;
}

}  // namespace

// Defines `name` with its parameters `params`, forwarding `args`; `fail` is
// what it returns when the library's function is missing.
#define KY_FFMPEG_FORWARD(lib, ret, name, params, args, fail)                         \
    ret name params                                                                   \
    {                                                                                 \
        static const auto fn = reinterpret_cast<decltype(&name)>(Lookup(lib, #name)); \
        if (!fn) return fail;                                                         \
        return fn args;                                                               \
    }

extern "C" {

void av_log_set_level(int level)
{
    {
        std::lock_guard<std::mutex> lock(gLevelMutex);
        if (!gOpen) {
            gLevelPending = true;
            gLevel = level;
            return;
        }
    }
    static const auto fn = reinterpret_cast<decltype(&av_log_set_level)>(Lookup(kAvUtil, "av_log_set_level"));
    if (fn) fn(level);
}

KY_FFMPEG_FORWARD(kAvUtil, AVFrame*, av_frame_alloc, (void), (), nullptr)
KY_FFMPEG_FORWARD(kAvUtil, void, av_frame_free, (AVFrame * *frame), (frame), )
KY_FFMPEG_FORWARD(kAvUtil, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq), 0)

KY_FFMPEG_FORWARD(kAvUtil, int, av_channel_layout_compare, (const AVChannelLayout* a, const AVChannelLayout* b), (a, b),
                  -1)
KY_FFMPEG_FORWARD(kAvUtil, int, av_channel_layout_copy, (AVChannelLayout * to, const AVChannelLayout* from), (to, from),
                  AVERROR(ENOSYS))
KY_FFMPEG_FORWARD(kAvUtil, void, av_channel_layout_default, (AVChannelLayout * layout, int channels),
                  (layout, channels), )
KY_FFMPEG_FORWARD(kAvUtil, void, av_channel_layout_uninit, (AVChannelLayout * layout), (layout), )
KY_FFMPEG_FORWARD(kAvUtil, int, av_dict_set,
                  (AVDictionary * *dictionary, const char* key, const char* value, int flags),
                  (dictionary, key, value, flags), AVERROR(ENOSYS))
KY_FFMPEG_FORWARD(kAvUtil, void, av_dict_free, (AVDictionary * *dictionary), (dictionary), )
KY_FFMPEG_FORWARD(kAvUtil, void*, av_malloc, (size_t size), (size), nullptr)
KY_FFMPEG_FORWARD(kAvUtil, void, av_free, (void* pointer), (pointer), )
KY_FFMPEG_FORWARD(kAvUtil, void, av_freep, (void* pointer), (pointer), )

KY_FFMPEG_FORWARD(kAvCodec, AVPacket*, av_packet_alloc, (void), (), nullptr)
KY_FFMPEG_FORWARD(kAvCodec, void, av_packet_free, (AVPacket * *packet), (packet), )
KY_FFMPEG_FORWARD(kAvCodec, void, av_packet_unref, (AVPacket * packet), (packet), )
KY_FFMPEG_FORWARD(kAvCodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec), nullptr)
KY_FFMPEG_FORWARD(kAvCodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id), nullptr)
KY_FFMPEG_FORWARD(kAvCodec, void, avcodec_flush_buffers, (AVCodecContext * context), (context), )
KY_FFMPEG_FORWARD(kAvCodec, void, avcodec_free_context, (AVCodecContext * *context), (context), )
KY_FFMPEG_FORWARD(kAvCodec, int, avcodec_open2,
                  (AVCodecContext * context, const AVCodec* codec, AVDictionary** options), (context, codec, options),
                  AVERROR(ENOSYS))
KY_FFMPEG_FORWARD(kAvCodec, int, avcodec_parameters_to_context,
                  (AVCodecContext * context, const AVCodecParameters* parameters), (context, parameters),
                  AVERROR(ENOSYS))
KY_FFMPEG_FORWARD(kAvCodec, int, avcodec_receive_frame, (AVCodecContext * context, AVFrame* frame), (context, frame),
                  AVERROR(ENOSYS))
KY_FFMPEG_FORWARD(kAvCodec, int, avcodec_send_packet, (AVCodecContext * context, const AVPacket* packet),
                  (context, packet), AVERROR(ENOSYS))

KY_FFMPEG_FORWARD(kAvFormat, int, av_find_best_stream,
                  (AVFormatContext * format, enum AVMediaType type, int wanted, int related, const AVCodec** decoder,
                   int flags),
                  (format, type, wanted, related, decoder, flags), AVERROR(ENOSYS))
KY_FFMPEG_FORWARD(kAvFormat, const AVInputFormat*, av_find_input_format, (const char* name), (name), nullptr)
KY_FFMPEG_FORWARD(kAvFormat, AVFormatContext*, avformat_alloc_context, (void), (), nullptr)
KY_FFMPEG_FORWARD(kAvFormat, AVIOContext*, avio_alloc_context,
                  (unsigned char* buffer, int size, int writeFlag, void* opaque,
                   int (*readPacket)(void* opaque, uint8_t* buffer, int size),
                   int (*writePacket)(void* opaque, uint8_t* buffer, int size),
                   int64_t (*seek)(void* opaque, int64_t offset, int whence)),
                  (buffer, size, writeFlag, opaque, readPacket, writePacket, seek), nullptr)
KY_FFMPEG_FORWARD(kAvFormat, void, avio_context_free, (AVIOContext * *context), (context), )
KY_FFMPEG_FORWARD(kAvFormat, int, av_read_frame, (AVFormatContext * format, AVPacket* packet), (format, packet),
                  AVERROR(ENOSYS))
KY_FFMPEG_FORWARD(kAvFormat, int, av_seek_frame, (AVFormatContext * format, int stream, int64_t timestamp, int flags),
                  (format, stream, timestamp, flags), AVERROR(ENOSYS))
KY_FFMPEG_FORWARD(kAvFormat, void, avformat_close_input, (AVFormatContext * *format), (format), )
KY_FFMPEG_FORWARD(kAvFormat, int, avformat_find_stream_info, (AVFormatContext * format, AVDictionary** options),
                  (format, options), AVERROR(ENOSYS))
KY_FFMPEG_FORWARD(kAvFormat, int, avformat_open_input,
                  (AVFormatContext * *format, const char* url, const AVInputFormat* input, AVDictionary** options),
                  (format, url, input, options), AVERROR(ENOSYS))

KY_FFMPEG_FORWARD(kSwResample, int, swr_alloc_set_opts2,
                  (struct SwrContext * *context, AVChannelLayout* outLayout, enum AVSampleFormat outFormat, int outRate,
                   AVChannelLayout* inLayout, enum AVSampleFormat inFormat, int inRate, int logOffset,
                   void* logContext),
                  (context, outLayout, outFormat, outRate, inLayout, inFormat, inRate, logOffset, logContext),
                  AVERROR(ENOSYS))
KY_FFMPEG_FORWARD(kSwResample, int, swr_convert,
                  (struct SwrContext * context, uint8_t** out, int outCount, const uint8_t** in, int inCount),
                  (context, out, outCount, in, inCount), AVERROR(ENOSYS))
KY_FFMPEG_FORWARD(kSwResample, void, swr_free, (struct SwrContext * *context), (context), )
KY_FFMPEG_FORWARD(kSwResample, int, swr_get_out_samples, (struct SwrContext * context, int inSamples),
                  (context, inSamples), AVERROR(ENOSYS))
KY_FFMPEG_FORWARD(kSwResample, int, swr_init, (struct SwrContext * context), (context), AVERROR(ENOSYS))

KY_FFMPEG_FORWARD(kSwScale, void, sws_freeContext, (struct SwsContext * context), (context), )
KY_FFMPEG_FORWARD(kSwScale, struct SwsContext*, sws_getContext,
                  (int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH, enum AVPixelFormat dstFormat,
                   int flags, SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param),
                  (srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param), nullptr)
KY_FFMPEG_FORWARD(kSwScale, int, sws_isSupportedInput, (enum AVPixelFormat format), (format), 0)
KY_FFMPEG_FORWARD(kSwScale, int, sws_scale,
                  (struct SwsContext * context, const uint8_t* const source[], const int sourceStride[], int sliceY,
                   int sliceH, uint8_t* const destination[], const int destinationStride[]),
                  (context, source, sourceStride, sliceY, sliceH, destination, destinationStride), AVERROR(ENOSYS))

}  // extern "C"

#pragma GCC visibility pop
