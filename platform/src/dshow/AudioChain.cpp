// The filters a graph puts into an audio chain it renders from a pin: the
// MPEG audio decoder, which pulls the stream through the upstream pin's
// IAsyncReader, decodes it with libavcodec and pushes 16-bit PCM samples to
// the input pin it is connected to; the audio renderer that ends such a
// chain; and the null renderer (CLSID_NullRenderer), which takes any stream.
// Both renderers drop what they receive.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "DShowInternal.h"

namespace KyPlatform {
namespace {

const CLSID kClsidMpegAudioDecoder = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x20}};
const CLSID kClsidAudioRenderer = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x21}};

// A pin inside a filter: its references are the filter's.
class PinBase : public IPin {
public:
    // The owner is stored without a reference: the pin is a member of its filter and lives exactly
    // as long as it does.
    PinBase(IBaseFilter* owner, PIN_DIRECTION direction) : owner_(owner), direction_(direction) {}
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = iid == IID_IPin || iid == kIidUnknown ? static_cast<IPin*>(this) : FindMore(iid);
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // Counting goes to the owning filter, so a reference to a pin keeps the whole filter alive,
    // and releasing it can free the filter.
    ULONG AddRef() override { return owner_->AddRef(); }
    ULONG Release() override { return owner_->Release(); }
    HRESULT QueryDirection(PIN_DIRECTION* direction) override
    {
        if (!direction) return E_POINTER;
        *direction = direction_;
        return S_OK;
    }
    // The out pointer is written before the check, so a caller that is not connected gets null
    // along with VFW_E_NOT_CONNECTED.
    HRESULT ConnectedTo(IPin** pin) override
    {
        if (!pin) return E_POINTER;
        *pin = peer_;
        if (!peer_) return VFW_E_NOT_CONNECTED;
        peer_->AddRef();
        return S_OK;
    }
    bool Connected() const { return peer_ != nullptr; }

protected:
    // Subclasses return any further interface here; QueryInterface adds the reference for whatever
    // non-null pointer comes back.
    virtual void* FindMore(REFIID) { return nullptr; }
    IBaseFilter* owner_;
    PIN_DIRECTION direction_;
    // The pin at the other end; the graph keeps both filters alive.
    IPin* peer_ = nullptr;
};

// The filter state and pin list every filter here shares.
template <class Self>
class FilterBase : public ComObject<Self, IBaseFilter> {
public:
    explicit FilterBase(const CLSID& clsid) : clsid_(clsid) {}
    // Only IID_IBaseFilter is answered here; any other IID gives null.
    void* Find(REFIID iid) { return iid == IID_IBaseFilter ? static_cast<IBaseFilter*>(this) : nullptr; }
    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid) return E_POINTER;
        *clsid = clsid_;
        return S_OK;
    }
    // The timeout is ignored: every state change here takes effect at once, so there is nothing to
    // wait for.
    HRESULT GetState(DWORD, FILTER_STATE* state) override
    {
        if (!state) return E_POINTER;
        *state = static_cast<FILTER_STATE>(state_.load());
        return S_OK;
    }
    HRESULT EnumPins(IEnumPins** pins) override
    {
        if (!pins) return E_POINTER;
        *pins = new ListEnumerator<IEnumPins, IPin>(Pins(), this);
        return S_OK;
    }

protected:
    virtual std::vector<IPin*> Pins() = 0;
    CLSID clsid_;
    // Atomic because GetState reads it from the graph's thread while the decoder's streaming
    // thread checks it.
    std::atomic<int> state_{State_Stopped};
};

// ---- Renderers ------------------------------------------------------------------------------

class RendererFilter;

// Both bases derive from IUnknown, so QueryInterface, AddRef and Release are forwarded explicitly
// to the PinBase versions, which all end at the owner's count.
class RendererInputPin final : public PinBase, public IMemInputPin {
public:
    RendererInputPin(IBaseFilter* owner, bool anyType) : PinBase(owner, PINDIR_INPUT), anyType_(anyType) {}
    HRESULT QueryInterface(REFIID iid, void** object) override { return PinBase::QueryInterface(iid, object); }
    ULONG AddRef() override { return PinBase::AddRef(); }
    ULONG Release() override { return PinBase::Release(); }
    // An input pin never starts a connection; the upstream output pin calls ReceiveConnection
    // instead.
    HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    // A second connection is refused while one exists. When anyType_ is false, only the major type
    // and subtype are checked, never the format block.
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override
    {
        if (!connector || !type) return E_POINTER;
        if (peer_) return VFW_E_ALREADY_CONNECTED;
        if (!anyType_ && (type->majortype != MEDIATYPE_Audio || type->subtype != MEDIASUBTYPE_PCM))
            return VFW_E_TYPE_NOT_ACCEPTED;
        // The connector is kept without a reference.
        peer_ = connector;
        return S_OK;
    }
    // Not being connected is S_FALSE rather than an error.
    HRESULT Disconnect() override
    {
        if (!peer_) return S_FALSE;
        peer_ = nullptr;
        return S_OK;
    }
    HRESULT EndOfStream() override { return peer_ ? S_OK : VFW_E_NOT_CONNECTED; }
    // The sample's data is never read; accepting it is all a renderer here does.
    HRESULT Receive(IMediaSample* sample) override
    {
        if (!sample) return E_POINTER;
        return peer_ ? S_OK : VFW_E_NOT_CONNECTED;
    }

private:
    // The static_cast gives the IMemInputPin base's own address, which differs from the IPin one.
    void* FindMore(REFIID iid) override { return iid == IID_IMemInputPin ? static_cast<IMemInputPin*>(this) : nullptr; }
    bool anyType_;
};

// Serves both the null renderer and the audio renderer; a state change only records the new state.
class RendererFilter final : public FilterBase<RendererFilter> {
public:
    RendererFilter(const CLSID& clsid, bool anyType) : FilterBase(clsid), pin_(this, anyType) {}
    HRESULT Stop() override
    {
        state_ = State_Stopped;
        return S_OK;
    }
    HRESULT Pause() override
    {
        state_ = State_Paused;
        return S_OK;
    }
    HRESULT Run(REFERENCE_TIME) override
    {
        state_ = State_Running;
        return S_OK;
    }

private:
    std::vector<IPin*> Pins() override { return {&pin_}; }
    RendererInputPin pin_;
};

// The result of QueryInterface is returned, and the Release after it gives up this function's own
// reference to the new filter.
HRESULT CreateNullRenderer(REFIID iid, void** object)
{
    auto* filter = new RendererFilter(CLSID_NullRenderer, true);
    const HRESULT hr = filter->QueryInterface(iid, object);
    filter->Release();
    return hr;
}

// ---- The MPEG audio decoder -----------------------------------------------------------------

// libavformat reading through an IAsyncReader.
struct ReaderSource {
    IAsyncReader* reader;
    int64_t position;
    int64_t length;
};

// Reads min(size, bytes left) at the current position. For example, with length 100000, position
// 98304 and size 32768, it reads 1696 bytes. Once nothing is left it reports AVERROR_EOF.
int ReaderRead(void* opaque, uint8_t* buffer, int size)
{
    auto* s = static_cast<ReaderSource*>(opaque);
    const int64_t left = s->length - s->position;
    if (left <= 0 || size <= 0) return AVERROR_EOF;
    const int n = static_cast<int>(std::min<int64_t>(size, left));
    // On a failed SyncRead the position does not move, so a retry reads the same bytes.
    if (FAILED(s->reader->SyncRead(s->position, n, buffer))) return AVERROR(EIO);
    s->position += n;
    return n;
}

// Follows the avio seek contract: AVSEEK_FORCE is stripped, and AVSEEK_SIZE reports the length
// without moving.
int64_t ReaderSeek(void* opaque, int64_t offset, int whence)
{
    auto* s = static_cast<ReaderSource*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return s->length;
    int64_t base = 0;
    if (whence == SEEK_CUR) base = s->position;
    else if (whence == SEEK_END) base = s->length;
    else if (whence != SEEK_SET) return -1;
    // Past the end is a position as for a file; reads there find the end.
    const int64_t target = base + offset;
    // A negative target fails and leaves the position as it was.
    if (target < 0) return -1;
    s->position = target;
    return target;
}

// One open decode of the stream: the demuxer over the reader, the decoder
// and, once set, the conversion to the connected PCM format.
class MpegDecode {
public:
    // Close tolerates members that are still null, so a failed or partial Open is cleaned up here.
    ~MpegDecode() { Close(); }

    // Every early false return leaves whatever was already allocated for Close to free.
    bool Open(IAsyncReader* reader)
    {
        LONGLONG total = 0, available = 0;
        // An empty stream, or one whose length is unknown, is refused; the available count is not
        // used.
        if (FAILED(reader->Length(&total, &available)) || total <= 0) return false;
        // io_ gets &source_ as its opaque pointer, so ReaderRead and ReaderSeek move this member's
        // position.
        source_ = {reader, 0, total};
        constexpr int kBuffer = 32768;
        // Must come from av_malloc because avio may reallocate or replace it. That is why Close
        // frees io_->buffer rather than this pointer.
        auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
        if (!buffer) return false;
        io_ = avio_alloc_context(buffer, kBuffer, 0, &source_, ReaderRead, nullptr, ReaderSeek);
        if (!io_) {
            // Before the context exists the buffer belongs to no one, so it is freed here.
            av_free(buffer);
            return false;
        }
        format_ = avformat_alloc_context();
        if (!format_) return false;
        format_->pb = io_;
        // Tells avformat_close_input to leave pb alone; Close frees the context and its buffer
        // itself.
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The stream is MPEG audio by its media type: the MPEG audio demuxer
        // reads it (and skips its ID3 tags).
        if (avformat_open_input(&format_, nullptr, av_find_input_format("mp3"), nullptr) < 0) return false;
        if (avformat_find_stream_info(format_, nullptr) < 0) return false;
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (stream_ < 0) return false;
        const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (!codec) return false;
        codec_ = avcodec_alloc_context3(codec);
        if (!codec_) return false;
        // A single thread keeps decoding on the calling thread, with no extra decoder threads.
        codec_->thread_count = 1;
        if (avcodec_parameters_to_context(codec_, parameters) < 0 || avcodec_open2(codec_, codec, nullptr) < 0)
            return false;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        return packet_ && frame_;
    }

    // Each free call nulls the pointer it is given, so Close can run again harmlessly. The buffer
    // is freed before the context because avio_context_free does not free it.
    void Close()
    {
        swr_free(&resampler_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
        if (io_) av_freep(&io_->buffer);
        avio_context_free(&io_);
    }

    // The next decoded frame; null at the end. Frames the decoder refuses
    // are skipped, as a damaged stream still plays.
    AVFrame* Next()
    {
        // Frames already inside the decoder are drained before more packets are read. After the
        // flush, each later call keeps receiving until AVERROR_EOF.
        for (;;) {
            const int received = avcodec_receive_frame(codec_, frame_);
            if (received == 0) return frame_;
            // Before the flush, errors other than the end are not fatal: the loop reads another
            // packet, which skips frames that fail to decode.
            if (received == AVERROR_EOF || flushed_) return nullptr;
            if (av_read_frame(format_, packet_) < 0) {
                avcodec_send_packet(codec_, nullptr);
                flushed_ = true;
                // Frames still inside the decoder come out before the end.
                if (avcodec_receive_frame(codec_, frame_) == 0) return frame_;
                return nullptr;
            }
            // Packets of other streams are dropped, and the result of send_packet is ignored.
            if (packet_->stream_index == stream_) avcodec_send_packet(codec_, packet_);
            // av_read_frame fills the packet anew each time, so it is unreferenced after every
            // use.
            av_packet_unref(packet_);
        }
    }

    // Converts a frame to interleaved 16-bit samples of the output format;
    // the number of sample frames, or -1.
    int Convert(AVFrame* frame, int channels, int rate, std::vector<uint8_t>* out)
    {
        // The resampler is rebuilt whenever the input's rate, sample format or layout changes. The
        // output side stays fixed at the channels and rate given, so a later frame at another rate
        // is resampled to the connected format.
        if (!resampler_ || frame->sample_rate != inRate_ || frame->format != inFormat_ ||
            av_channel_layout_compare(&frame->ch_layout, &inLayout_) != 0) {
            swr_free(&resampler_);
            AVChannelLayout layout{};
            // The output layout is the default one for the channel count.
            av_channel_layout_default(&layout, channels);
            if (swr_alloc_set_opts2(&resampler_, &layout, AV_SAMPLE_FMT_S16, rate, &frame->ch_layout,
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
                swr_init(resampler_) < 0)
                return -1;
            inRate_ = frame->sample_rate;
            inFormat_ = frame->format;
            av_channel_layout_uninit(&inLayout_);
            // The input layout is copied so that later frames can be compared against it.
            av_channel_layout_copy(&inLayout_, &frame->ch_layout);
        }
        // An upper bound that includes samples buffered inside the resampler. For example, 1152
        // input samples at equal rates with 2 channels give at least 1152 slots, so a buffer of at
        // least 4608 bytes.
        const int capacity = swr_get_out_samples(resampler_, frame->nb_samples);
        if (capacity <= 0) return 0;
        // Interleaved S16 output has a single plane of capacity × channels × 2 bytes.
        out->resize(static_cast<size_t>(capacity) * channels * 2);
        uint8_t* outputs[1] = {out->data()};
        // Returns the number of sample frames actually written, which can be fewer than capacity,
        // or a negative error.
        return swr_convert(resampler_, outputs, capacity, const_cast<const uint8_t**>(frame->extended_data),
                           frame->nb_samples);
    }

private:
    ReaderSource source_{};
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* resampler_ = nullptr;
    // The index of the audio stream chosen in Open; packets of other streams are dropped.
    int stream_ = -1;
    // Set once the decoder has been sent the null packet, after which Next stops reading.
    bool flushed_ = false;
    // Together with inLayout_, describes the input the current resampler_ was built for.
    int inRate_ = 0, inFormat_ = -1;
    AVChannelLayout inLayout_{};
};

class MpegAudioDecoder;

// Exposes no IMemInputPin: the decoder pulls the stream through the upstream pin's IAsyncReader
// instead.
class DecoderInputPin final : public PinBase {
public:
    explicit DecoderInputPin(MpegAudioDecoder* owner);
    HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT Disconnect() override;
    // The end of stream from upstream is ignored; the streaming thread finds the end by reading.
    HRESULT EndOfStream() override { return S_OK; }

private:
    MpegAudioDecoder* decoder_;
};

class DecoderOutputPin final : public PinBase {
public:
    explicit DecoderOutputPin(MpegAudioDecoder* owner);
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT Disconnect() override;
    // An output pin receives no end of stream.
    HRESULT EndOfStream() override { return E_UNEXPECTED; }

private:
    MpegAudioDecoder* decoder_;
};

class MpegAudioDecoder final : public FilterBase<MpegAudioDecoder> {
public:
    // events_ is not owned and must outlive the filter.
    explicit MpegAudioDecoder(GraphEvents* events)
        : FilterBase(kClsidMpegAudioDecoder), events_(events), input_(this), output_(this)
    {
    }
    // The thread is joined first, so it no longer uses memInput_ or reader_ when they are
    // released.
    ~MpegAudioDecoder()
    {
        StopThread();
        DropOutput();
        DropInput();
    }

    // A later Run starts a new thread, which decodes again from the stream's start.
    HRESULT Stop() override
    {
        state_ = State_Stopped;
        StopThread();
        return S_OK;
    }
    // Set under the lock without a notify; the thread pauses the next time it checks before
    // decoding a frame.
    HRESULT Pause() override
    {
        std::lock_guard lock(mutex_);
        state_ = State_Paused;
        return S_OK;
    }
    // A thread that has returned on its own stays joinable until StopThread joins it, so Run after
    // the stream's end replays nothing until Stop.
    HRESULT Run(REFERENCE_TIME) override
    {
        {
            std::lock_guard lock(mutex_);
            state_ = State_Running;
            if (reader_ && !thread_.joinable()) {
                quit_ = false;
                thread_ = std::thread([this] { Stream(); });
            }
        }
        // The notify comes after the lock is released and wakes a thread waiting while paused.
        wake_.notify_all();
        return S_OK;
    }

    // The input: an MPEG audio stream whose first frame decodes.
    HRESULT Accept(IPin* connector, const AM_MEDIA_TYPE* type)
    {
        if (!connector || !type) return E_POINTER;
        // A held reader means the input is already connected.
        if (reader_) return VFW_E_ALREADY_CONNECTED;
        if (type->majortype != MEDIATYPE_Stream || type->subtype != MEDIASUBTYPE_MPEG1Audio)
            return VFW_E_TYPE_NOT_ACCEPTED;
        IAsyncReader* reader = nullptr;
        if (connector->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader)) != S_OK || !reader)
            return VFW_E_TYPE_NOT_ACCEPTED;
        // The probe decodes the first frame only to learn the channel count and rate; it closes
        // when this function returns.
        MpegDecode probe;
        const AVFrame* first = probe.Open(reader) ? probe.Next() : nullptr;
        const int channels = first ? first->ch_layout.nb_channels : 0;
        // Accepts 1 to 8 channels and 1000 to 384000 Hz.
        if (!first || channels < 1 || channels > 8 || first->sample_rate < 1000 || first->sample_rate > 384000) {
            reader->Release();
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        // For example, 2 channels at 44100 Hz give nBlockAlign 4 and nAvgBytesPerSec 176400.
        format_ = {};
        format_.wFormatTag = WAVE_FORMAT_PCM;
        format_.nChannels = static_cast<WORD>(channels);
        format_.nSamplesPerSec = static_cast<DWORD>(first->sample_rate);
        format_.wBitsPerSample = 16;
        format_.nBlockAlign = static_cast<WORD>(channels * 2);
        format_.nAvgBytesPerSec = format_.nSamplesPerSec * format_.nBlockAlign;
        // Keeps the reference that QueryInterface added; DropInput releases it.
        reader_ = reader;
        return S_OK;
    }
    void DropInput()
    {
        if (reader_) reader_->Release();
        reader_ = nullptr;
    }

    // The output: 16-bit PCM of the stream's first frame's rate and channels.
    HRESULT ConnectOutput(IPin* receivePin, const AM_MEDIA_TYPE* wanted, IPin** peer)
    {
        if (!receivePin) return E_POINTER;
        if (memInput_) return VFW_E_ALREADY_CONNECTED;
        // The output format comes from the input's first frame, so the input must be connected
        // first.
        if (!reader_) return VFW_E_NOT_CONNECTED;
        // A local copy: pbFormat points into this stack frame, which is valid only during
        // ReceiveConnection.
        WAVEFORMATEX format = format_;
        AM_MEDIA_TYPE type{};
        type.majortype = MEDIATYPE_Audio;
        type.subtype = MEDIASUBTYPE_PCM;
        type.bFixedSizeSamples = 1;
        type.lSampleSize = format.nBlockAlign;
        type.formattype = FORMAT_WaveFormatEx;
        type.cbFormat = sizeof format;
        type.pbFormat = reinterpret_cast<BYTE*>(&format);
        // Only the major type and subtype of the requested type are checked.
        if (wanted && (wanted->majortype != type.majortype || wanted->subtype != type.subtype))
            return VFW_E_TYPE_NOT_ACCEPTED;
        const HRESULT hr = receivePin->ReceiveConnection(&output_, &type);
        // S_FALSE and other success codes count as refusal.
        if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
        IMemInputPin* memInput = nullptr;
        // Samples are pushed through IMemInputPin, so a peer without it is disconnected again.
        if (receivePin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memInput)) != S_OK || !memInput) {
            receivePin->Disconnect();
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        std::lock_guard lock(mutex_);
        // downstream_ takes its own reference; memInput_ holds the one from QueryInterface.
        receivePin->AddRef();
        downstream_ = receivePin;
        memInput_ = memInput;
        *peer = receivePin;
        return S_OK;
    }
    void DropOutput()
    {
        std::lock_guard lock(mutex_);
        if (memInput_) memInput_->Release();
        if (downstream_) downstream_->Release();
        memInput_ = nullptr;
        downstream_ = nullptr;
    }

private:
    std::vector<IPin*> Pins() override { return {&input_, &output_}; }

    // quit_ is set under the lock so the waiting thread's predicate sees it. The join happens
    // outside the lock because Stream takes the same mutex on every frame.
    void StopThread()
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // The streaming thread: decodes the stream from its start and delivers
    // each frame's PCM, then the end of the stream.
    void Stream()
    {
        // A fresh decode opened from position 0, separate from the probe used in Accept.
        MpegDecode decode;
        if (!decode.Open(reader_)) {
            events_->StreamEnded(EC_ERRORABORT);
            return;
        }
        // Fixed by Accept; Convert resamples every frame to this format.
        const int channels = format_.nChannels;
        const int rate = static_cast<int>(format_.nSamplesPerSec);
        std::vector<uint8_t> pcm;
        // Counts the sample frames sent so far; times are in 100 ns units. At 44100 Hz, a first
        // frame of 1152 samples gets start 0 and end 261224, and the next sample starts at 261224.
        int64_t delivered = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                // Blocks while paused or stopped, and leaves without any event when quit_ is set.
                wake_.wait(lock, [&] { return quit_ || state_ == State_Running; });
                if (quit_) return;
            }
            // Decoding happens outside the lock, so Stop and Pause are not held up by it.
            AVFrame* frame = decode.Next();
            if (!frame) break;
            const int got = decode.Convert(frame, channels, rate, &pcm);
            if (got < 0) {
                events_->StreamEnded(EC_ERRORABORT);
                return;
            }
            // With no output connected, the frame is decoded and dropped, and delivered does not
            // advance.
            if (got == 0 || !memInput_) continue;
            const REFERENCE_TIME start = delivered * 10000000 / rate;
            delivered += got;
            const LONG bytes = got * channels * 2;
            // The whole buffer size is passed along with the bytes actually filled. The sample
            // lives on this stack, so Receive must not keep it.
            Sample sample(pcm.data(), static_cast<LONG>(pcm.size()), bytes, start, delivered * 10000000 / rate);
            if (FAILED(memInput_->Receive(&sample))) {
                events_->StreamEnded(EC_ERRORABORT);
                return;
            }
        }
        // Downstream gets its end of stream before the graph is told EC_COMPLETE.
        if (downstream_) downstream_->EndOfStream();
        events_->StreamEnded(EC_COMPLETE);
    }

    GraphEvents* events_;
    DecoderInputPin input_;
    DecoderOutputPin output_;
    IAsyncReader* reader_ = nullptr;
    // downstream_ and memInput_ are assigned and cleared under mutex_.
    IPin* downstream_ = nullptr;
    IMemInputPin* memInput_ = nullptr;
    WAVEFORMATEX format_{};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool quit_ = false;
};

DecoderInputPin::DecoderInputPin(MpegAudioDecoder* owner) : PinBase(owner, PINDIR_INPUT), decoder_(owner) {}

// peer_ is set only once Accept has taken the reader, and it is stored without a reference.
HRESULT DecoderInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type)
{
    const HRESULT hr = decoder_->Accept(connector, type);
    if (hr == S_OK) peer_ = connector;
    return hr;
}

// Stop joins the streaming thread before DropInput releases the reader it reads through.
HRESULT DecoderInputPin::Disconnect()
{
    if (!peer_) return S_FALSE;
    decoder_->Stop();
    decoder_->DropInput();
    peer_ = nullptr;
    return S_OK;
}

DecoderOutputPin::DecoderOutputPin(MpegAudioDecoder* owner) : PinBase(owner, PINDIR_OUTPUT), decoder_(owner) {}

// peer_ is set only when ConnectOutput succeeds.
HRESULT DecoderOutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type)
{
    IPin* peer = nullptr;
    const HRESULT hr = decoder_->ConnectOutput(receivePin, type, &peer);
    if (hr == S_OK) peer_ = peer;
    return hr;
}

// DropOutput releases both downstream references under the lock.
HRESULT DecoderOutputPin::Disconnect()
{
    if (!peer_) return S_FALSE;
    decoder_->DropOutput();
    peer_ = nullptr;
    return S_OK;
}

// During static initialization, passes CLSID_NullRenderer and CreateNullRenderer to
// RegisterComClass.
const struct NullRendererRegistration {
    NullRendererRegistration() { RegisterComClass(CLSID_NullRenderer, CreateNullRenderer); }
} gNullRendererRegistration;

}  // namespace

IBaseFilter* MpegAudioDecoderCreate(GraphEvents* events) { return new MpegAudioDecoder(events); }

// With anyType false, the input pin takes only PCM audio.
IBaseFilter* AudioRendererCreate() { return new RendererFilter(kClsidAudioRenderer, false); }

}  // namespace KyPlatform
