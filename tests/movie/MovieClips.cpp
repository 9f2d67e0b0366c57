/*
 * Generates test media. Theora video in Ogg is built in memory, optionally with a Vorbis sine
 * track woven in page by page, and ffmpeg clips are written to disk with an optional MP2 tone.
 * Colour and whole-file read/write helpers sit alongside. Each picture is one flat colour from the
 * spec's colour function, converted with RgbToYuv's studio-range BT.601 coefficients. TheoraClip
 * can also overwrite planes through spec.sample and shift granule positions through
 * spec.gapBefore. TheoraClipWithSound splits both Ogg streams into first pages, other headers and
 * data, then emits all first pages, all headers, then data, the order multiplexed Ogg needs.
 */
#include "MovieClips.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace KyMovieTest {

void RgbToYuv(const Rgb& c, int* y, int* u, int* v)
{
    // For example, white {255, 255, 255} gives Y = 16 + 219 = 235 and U = V = 128, because each
    // chroma row's coefficients sum to zero. Black gives 16, 128, 128.
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    *y = static_cast<int>(std::lround(16 + 65.481 * r + 128.553 * g + 24.966 * b));
    *u = static_cast<int>(std::lround(128 - 37.797 * r - 74.203 * g + 112.0 * b));
    *v = static_cast<int>(std::lround(128 + 112.0 * r - 93.786 * g - 18.214 * b));
}

Rgb PaletteColour(int index)
{
    static const Rgb kColours[] = {{200, 40, 40},  {40, 200, 40},  {40, 40, 200},   {200, 200, 40},
                                   {40, 200, 200}, {200, 40, 200}, {120, 120, 120}, {230, 150, 60}};
    // Cycles through eight colours: index 9 gives the second, {40, 200, 40}.
    return kColours[index % 8];
}

namespace {

void AppendPage(Bytes* out, const ogg_page& page)
{
    // Header bytes then body bytes, which is the page's form in a file.
    out->insert(out->end(), page.header, page.header + page.header_len);
    out->insert(out->end(), page.body, page.body + page.body_len);
}

}  // namespace

Bytes TheoraClip(const TheoraClipSpec& spec)
{
    th_info info;
    th_info_init(&info);
    info.frame_width = static_cast<ogg_uint32_t>(spec.width);
    info.frame_height = static_cast<ogg_uint32_t>(spec.height);
    // Picture equals frame with no offset, so no padding is added: the spec's size must already
    // suit Theora's 16-pixel frame dimensions.
    info.pic_width = info.frame_width;
    info.pic_height = info.frame_height;
    info.pic_x = info.pic_y = 0;
    info.fps_numerator = static_cast<ogg_uint32_t>(spec.fpsNumerator);
    info.fps_denominator = static_cast<ogg_uint32_t>(spec.fpsDenominator);
    info.pixel_fmt = TH_PF_420;
    info.colorspace = TH_CS_UNSPECIFIED;
    // 63 is Theora's highest quality, and target_bitrate 0 selects quality mode.
    info.quality = 63;
    info.target_bitrate = 0;
    // Granule shift 6 matches the << 6 applied to gap shifts below.
    info.keyframe_granule_shift = 6;
    th_enc_ctx* encoder = th_encode_alloc(&info);
    // The encoder keeps its own copy of the settings, so info can be cleared right after
    // allocation.
    th_info_clear(&info);
    ogg_uint32_t every = static_cast<ogg_uint32_t>(spec.keyframeEvery);
    // The forced setting caps the distance between key frames at keyframeEvery.
    th_encode_ctl(encoder, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &every, sizeof every);

    ogg_stream_state stream;
    // Fixed serial number. VorbisSine uses a different one, so the two streams can share a file.
    ogg_stream_init(&stream, 0x4b59);
    Bytes out;
    ogg_page page;
    th_comment comment;
    th_comment_init(&comment);
    ogg_packet packet;
    bool first = true;
    // The first header packet is flushed onto a page of its own, the stream's beginning page. The
    // remaining header packets share the pages flushed after the loop.
    while (th_encode_flushheader(encoder, &comment, &packet) > 0) {
        ogg_stream_packetin(&stream, &packet);
        if (first) {
            while (ogg_stream_flush(&stream, &page)) AppendPage(&out, page);
            first = false;
        }
    }
    while (ogg_stream_flush(&stream, &page)) AppendPage(&out, page);
    th_comment_clear(&comment);

    if (!spec.headersOnly) {
        const int w = spec.width, h = spec.height;
        // 4:2:0 planes: each chroma plane is a quarter of luma, so 64x48 gives 3072 luma bytes and
        // 768 bytes per chroma plane.
        std::vector<uint8_t> yPlane(static_cast<size_t>(w * h)), uPlane(static_cast<size_t>(w * h / 4)),
            vPlane(static_cast<size_t>(w * h / 4));
        int64_t shift = 0;
        for (int f = 0; f < spec.frames; ++f) {
            int y, u, v;
            RgbToYuv(spec.colour(f), &y, &u, &v);
            std::fill(yPlane.begin(), yPlane.end(), static_cast<uint8_t>(y));
            std::fill(uPlane.begin(), uPlane.end(), static_cast<uint8_t>(u));
            std::fill(vPlane.begin(), vPlane.end(), static_cast<uint8_t>(v));
            // When set, spec.sample overwrites every sample after the flat fill, clamped to
            // 0..255. p is the plane, with 0 for luma.
            if (spec.sample) {
                uint8_t* planes[3] = {yPlane.data(), uPlane.data(), vPlane.data()};
                for (int p = 0; p < 3; ++p) {
                    const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
                    for (int py = 0; py < ph; ++py)
                        for (int px = 0; px < pw; ++px)
                            planes[p][static_cast<size_t>(py * pw + px)] =
                                static_cast<uint8_t>(std::clamp(spec.sample(f, p, px, py), 0, 255));
                }
            }
            th_ycbcr_buffer buffer;
            buffer[0] = {w, h, w, yPlane.data()};
            buffer[1] = {w / 2, h / 2, w / 2, uPlane.data()};
            buffer[2] = {w / 2, h / 2, w / 2, vPlane.data()};
            th_encode_ycbcr_in(encoder, buffer);
            // The last frame passes 1 so the encoder marks and emits its final packet.
            while (th_encode_packetout(encoder, f == spec.frames - 1, &packet) > 0) {
                // shift is a running total, so a gap before frame 3 also moves every later frame.
                // For example, a shift of 2 adds 2 << 6 = 128 to the granule.
                if (f < static_cast<int>(spec.gapBefore.size())) shift += spec.gapBefore[f];
                // The key-frame part of the granule counts frames too: a
                // shift there moves the frame number by the same amount.
                if (packet.granulepos >= 0 && shift) packet.granulepos += shift << 6;
                ogg_stream_packetin(&stream, &packet);
                // A page per frame, so that every frame carries its granule.
                while (ogg_stream_flush(&stream, &page)) AppendPage(&out, page);
            }
        }
    }
    while (ogg_stream_flush(&stream, &page)) AppendPage(&out, page);
    ogg_stream_clear(&stream);
    th_encode_free(encoder);
    return out;
}

namespace {

// The pages of an Ogg file: the first page, the other header pages (up to
// the first page with a granule position), and the rest.
struct Pages {
    std::vector<Bytes> first, headers, data;
};

Pages SplitPages(const Bytes& file)
{
    Pages pages;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The whole file goes into one sync buffer, so pageout returns each complete page in file
    // order.
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::copy(file.begin(), file.end(), buffer);
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        Bytes bytes;
        AppendPage(&bytes, page);
        // BOS pages go first. Non-BOS pages with granule 0 or below count as headers until the
        // first data page. After that every page is data, even one with granule 0 or -1.
        if (ogg_page_bos(&page)) pages.first.push_back(bytes);
        else if (pages.data.empty() && ogg_page_granulepos(&page) <= 0) pages.headers.push_back(bytes);
        else pages.data.push_back(bytes);
    }
    ogg_sync_clear(&sync);
    return pages;
}

Bytes VorbisSine(int milliseconds)
{
    vorbis_info info;
    vorbis_info_init(&info);
    // Mono, 44.1 kHz, VBR at quality 0.4.
    vorbis_encode_init_vbr(&info, 1, 44100, 0.4f);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x5653);
    ogg_packet id, commentPacket, codebooks;
    vorbis_analysis_headerout(&dsp, &comment, &id, &commentPacket, &codebooks);
    Bytes out;
    ogg_page page;
    // The identification header goes alone on the first page. The comment and codebook headers
    // share the next flush, so audio data starts on a fresh page.
    ogg_stream_packetin(&stream, &id);
    while (ogg_stream_flush(&stream, &page)) AppendPage(&out, page);
    ogg_stream_packetin(&stream, &commentPacket);
    ogg_stream_packetin(&stream, &codebooks);
    while (ogg_stream_flush(&stream, &page)) AppendPage(&out, page);
    // For example, 1000 ms gives 44100 samples, written in 1024-sample chunks: 43 full chunks and
    // one of 68.
    const int frames = 44100 * milliseconds / 1000;
    // done runs one past frames. Once every sample is written, wrote(0) marks the end of the
    // stream, and ++done ends the loop. With 0 ms, that is the first and only pass.
    for (int done = 0; done <= frames;) {
        const int chunk = std::min(1024, frames - done);
        if (chunk > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, chunk);
            // A 440 Hz sine at amplitude 0.3, with phase continuing across chunks through done +
            // i.
            for (int i = 0; i < chunk; ++i) buffer[0][i] = 0.3f * std::sin((done + i) * 2 * 3.14159265 * 440 / 44100);
            vorbis_analysis_wrote(&dsp, chunk);
            done += chunk;
        } else {
            vorbis_analysis_wrote(&dsp, 0);
            ++done;
        }
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page)) AppendPage(&out, page);
            }
        }
    }
    while (ogg_stream_flush(&stream, &page)) AppendPage(&out, page);
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

}  // namespace

Bytes TheoraClipWithSound(const TheoraClipSpec& spec, int soundMilliseconds)
{
    const Pages video = SplitPages(TheoraClip(spec)), sound = SplitPages(VorbisSine(soundMilliseconds));
    Bytes out;
    for (const Pages* p : {&video, &sound})
        for (const Bytes& page : p->first) out.insert(out.end(), page.begin(), page.end());
    for (const Pages* p : {&video, &sound})
        for (const Bytes& page : p->headers) out.insert(out.end(), page.begin(), page.end());
    // Data pages alternate by index, one video then one sound, not by time. The longer stream's
    // tail follows alone.
    for (size_t i = 0; i < std::max(video.data.size(), sound.data.size()); ++i)
        for (const Pages* p : {&video, &sound})
            if (i < p->data.size()) out.insert(out.end(), p->data[i].begin(), p->data[i].end());
    return out;
}

bool FfmpegClip(const FfmpegClipSpec& spec, const std::string& path)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(spec.codec.c_str());
    // Returns false before allocating anything if the encoder name or container is unknown. Later
    // failures only clear ok, so everything is still freed below.
    if (!codec) return false;
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, spec.container.c_str(), path.c_str()) < 0) return false;
    AVStream* stream = avformat_new_stream(format, nullptr);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = spec.width;
    context->height = spec.height;
    // One tick per frame, so frame f gets pts f.
    context->time_base = AVRational{1, spec.fps};
    context->framerate = AVRational{spec.fps, 1};
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    // A key frame every 4 pictures and no B-frames, so packets come out in display order.
    context->gop_size = 4;
    context->max_b_frames = 0;
    // A fixed quantiser of 1, the finest, keeps the flat colours close to their targets.
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = FF_QP2LAMBDA * 1;
    // Containers that want codec headers out of band get them as extradata.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    bool ok = avcodec_open2(context, codec, nullptr) >= 0;
    ok = ok && avcodec_parameters_from_context(stream->codecpar, context) >= 0;
    // Set before write_header, which may change it. drain rescales from the codec's base to
    // whatever the stream ends with.
    stream->time_base = context->time_base;
    // The sound track, encoded whole before the pictures: the muxer
    // interleaves the packets by time.
    AVStream* soundStream = nullptr;
    AVCodecContext* sound = nullptr;
    if (ok && spec.sound) {
        const AVCodec* mp2 = avcodec_find_encoder_by_name("mp2");
        // Without an mp2 encoder, ok becomes false and no file is opened.
        soundStream = mp2 ? avformat_new_stream(format, nullptr) : nullptr;
        sound = mp2 ? avcodec_alloc_context3(mp2) : nullptr;
        ok = sound != nullptr;
        if (ok) {
            sound->sample_rate = 44100;
            sound->sample_fmt = AV_SAMPLE_FMT_S16;
            sound->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
            sound->bit_rate = 192000;
            sound->time_base = AVRational{1, 44100};
            ok = avcodec_open2(sound, mp2, nullptr) >= 0 &&
                 avcodec_parameters_from_context(soundStream->codecpar, sound) >= 0;
            soundStream->time_base = sound->time_base;
        }
    }
    // The file is opened only if every encoder opened.
    ok = ok && avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(format, nullptr) >= 0;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = spec.width;
    frame->height = spec.height;
    ok = ok && av_frame_get_buffer(frame, 0) >= 0;
    // Moves every packet the encoder has ready into the muxer, rescaling from 1/fps ticks to the
    // stream's time base.
    auto drain = [&]() {
        while (avcodec_receive_packet(context, packet) == 0) {
            av_packet_rescale_ts(packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av_interleaved_write_frame(format, packet);
        }
    };
    for (int f = 0; ok && f < spec.frames; ++f) {
        av_frame_make_writable(frame);
        int y, u, v;
        RgbToYuv(spec.colour(f), &y, &u, &v);
        // Rows are filled to width only, since linesize may be wider for alignment.
        for (int row = 0; row < spec.height; ++row)
            std::fill_n(frame->data[0] + row * frame->linesize[0], spec.width, static_cast<uint8_t>(y));
        for (int row = 0; row < spec.height / 2; ++row) {
            std::fill_n(frame->data[1] + row * frame->linesize[1], spec.width / 2, static_cast<uint8_t>(u));
            std::fill_n(frame->data[2] + row * frame->linesize[2], spec.width / 2, static_cast<uint8_t>(v));
        }
        frame->pts = f;
        ok = avcodec_send_frame(context, frame) >= 0;
        drain();
    }
    if (ok) {
        // A null frame flushes the encoder, so its held packets are written.
        avcodec_send_frame(context, nullptr);
        drain();
    }
    if (ok && sound) {
        AVFrame* samples = av_frame_alloc();
        samples->format = AV_SAMPLE_FMT_S16;
        samples->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
        samples->sample_rate = 44100;
        samples->nb_samples = sound->frame_size;
        av_frame_get_buffer(samples, 0);
        // The sound lasts as long as the pictures: 10 frames at 25 fps gives 44100 * 10 / 25 =
        // 17640 samples.
        const int total = 44100 * spec.frames / spec.fps;
        // Whole frames of frame_size samples (1152 for MP2), so 17640 samples take 16 frames and
        // the last runs past total.
        for (int at = 0; at < total; at += sound->frame_size) {
            av_frame_make_writable(samples);
            auto* data = reinterpret_cast<int16_t*>(samples->data[0]);
            for (int i = 0; i < sound->frame_size; ++i)
                data[2 * i] = data[2 * i + 1] =
                    static_cast<int16_t>(12000 * std::sin((at + i) * 2 * 3.14159265 * 440 / 44100));
            // pts is counted in samples, matching the 1/44100 time base.
            samples->pts = at;
            avcodec_send_frame(sound, samples);
            while (avcodec_receive_packet(sound, packet) == 0) {
                av_packet_rescale_ts(packet, sound->time_base, soundStream->time_base);
                packet->stream_index = soundStream->index;
                av_interleaved_write_frame(format, packet);
            }
        }
        avcodec_send_frame(sound, nullptr);
        while (avcodec_receive_packet(sound, packet) == 0) {
            av_packet_rescale_ts(packet, sound->time_base, soundStream->time_base);
            packet->stream_index = soundStream->index;
            av_interleaved_write_frame(format, packet);
        }
        av_frame_free(&samples);
    }
    // The trailer is written only if everything before it succeeded. The file is closed and the
    // contexts are freed either way.
    if (ok) av_write_trailer(format);
    avcodec_free_context(&sound);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    if (format->pb) avio_closep(&format->pb);
    avformat_free_context(format);
    return ok;
}

Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Binary mode, so bytes pass through unchanged, read to the end of the file.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const Bytes& bytes)
{
    // The temporary stream flushes and closes at the end of the statement.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace KyMovieTest
