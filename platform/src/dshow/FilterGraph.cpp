// The DirectShow filter graph over FFmpeg: RenderFile opens the file with
// libavformat, connects a video source pin to the first added filter whose
// input pin accepts one of the proposed frame formats, and plays the sound
// track into the layer's mixer. Once run, a streaming thread decodes the
// video with libavcodec, converts each picture with libswscale into the
// connected format and hands it to the renderer's input pin at its time.
// Render builds a chain from an output pin instead: through the filters
// already in the graph where they take the stream, else through the graph's
// own MPEG audio decoder and audio renderer; each decoder streams on its own
// thread and reports its end to the graph's events.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioMixer.h"
#include "DShowInternal.h"
#include "Path.h"
#include "win/dshow.h"
#include "win/kyaudio.h"

namespace {

// Builds a subtype GUID whose Data1 is the four-character code and whose other fields are the same
// fixed values for every subtype built here. ConnectVideo later reads Data1 back as the bitmap
// header's compression code for the YUV offers.
GUID FourCCSubtype(uint32_t fourcc)
{
    return {fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Packs the characters little-endian: a lands in the lowest byte and d in the highest. Each
// character is cast to uint8_t first, so one above 127 cannot sign-extend into the upper bytes.
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// The largest picture a video stream may have, in bytes at 32 bits a pixel.
constexpr int64_t kPictureBytesMax = int64_t{1} << 28;

}  // namespace

// Identifiers of this layer's own classes and interfaces. The video and audio major types and the
// YUV subtypes are instead built with FourCCSubtype, and PCM carries the wave format tag in Data1.
const GUID CLSID_FilterGraph = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x01}};
const GUID IID_IGraphBuilder = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x02}};
const GUID IID_IMediaControl = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x03}};
const GUID IID_IMediaSeeking = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x04}};
const GUID IID_IBasicAudio = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x05}};
const GUID IID_IBaseFilter = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x06}};
const GUID IID_IPin = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x07}};
const GUID IID_IMemInputPin = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x08}};
const GUID IID_IMediaSample = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x09}};
const GUID IID_IMediaFilter = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x0D}};
const GUID IID_IMediaEvent = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x0E}};
const GUID IID_IAsyncReader = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x0F}};
const GUID CLSID_NullRenderer = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x10}};
const GUID MEDIATYPE_Video = FourCCSubtype(FourCC('v', 'i', 'd', 's'));
const GUID MEDIATYPE_Audio = FourCCSubtype(FourCC('a', 'u', 'd', 's'));
const GUID MEDIATYPE_Stream = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x11}};
const GUID MEDIASUBTYPE_MPEG1Audio = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x12}};
const GUID MEDIASUBTYPE_PCM = FourCCSubtype(WAVE_FORMAT_PCM);
const GUID FORMAT_VideoInfo = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x0A}};
const GUID FORMAT_WaveFormatEx = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x13}};
const GUID MEDIASUBTYPE_NV11 = FourCCSubtype(FourCC('N', 'V', '1', '1'));
const GUID MEDIASUBTYPE_YVYU = FourCCSubtype(FourCC('Y', 'V', 'Y', 'U'));
const GUID MEDIASUBTYPE_UYVY = FourCCSubtype(FourCC('U', 'Y', 'V', 'Y'));
const GUID MEDIASUBTYPE_YUY2 = FourCCSubtype(FourCC('Y', 'U', 'Y', '2'));
const GUID MEDIASUBTYPE_NV12 = FourCCSubtype(FourCC('N', 'V', '1', '2'));
const GUID MEDIASUBTYPE_YV12 = FourCCSubtype(FourCC('Y', 'V', '1', '2'));
const GUID MEDIASUBTYPE_RGB32 = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x0B}};
const GUID MEDIASUBTYPE_RGB24 = {0x4b590003, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x0C}};

namespace KyPlatform {
namespace {

// Raised in the FilterGraph constructor and lowered at the end of its destructor;
// DShowGraphLiveCount reads it.
std::atomic<int> gLiveGraphs{0};

using Clock = std::chrono::steady_clock;

// One output format the source pin can produce.
struct OutputFormat {
    // The subtype offered to the renderer. For a non-RGB offer its Data1 also becomes
    // biCompression.
    const GUID* subtype;
    // The pixel format libswscale writes into frameBuffer_ for this subtype.
    AVPixelFormat pixel;
    // Bits per pixel, written to biBitCount and used to size frameBuffer_. A value of 12 means a
    // 4:2:0 picture of w*h*3/2 bytes; a non-RGB 16 means packed 4:2:2 of w*h*2 bytes.
    int bits;
    bool swapChroma;  // YV12 stores V before U
    bool rgb;         // stored bottom-up, rows of (width x bytes + 3) & ~3
};

// YV12 is written through libswscale's YUV420P. swapChroma makes DeliverFrame point the U plane at
// the second chroma block, so V comes first in memory.
const OutputFormat kYv12{&MEDIASUBTYPE_YV12, AV_PIX_FMT_YUV420P, 12, true, false};
const OutputFormat kNv12{&MEDIASUBTYPE_NV12, AV_PIX_FMT_NV12, 12, false, false};
const OutputFormat kYuy2{&MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422, 16, false, false};
const OutputFormat kUyvy{&MEDIASUBTYPE_UYVY, AV_PIX_FMT_UYVY422, 16, false, false};
// libswscale's BGRA and BGR24 name bytes in memory order, which matches the blue-green-red layout
// of 32- and 24-bit bitmaps.
const OutputFormat kRgb32{&MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGRA, 32, false, true};
const OutputFormat kRgb24{&MEDIASUBTYPE_RGB24, AV_PIX_FMT_BGR24, 24, false, true};

// The graph's sound track: stereo float at the device rate, fed by the
// streaming thread and drained by the mixer while the graph runs.
class SoundTrack final : public MixSource {
public:
    // Adds up to frames*2 interleaved left/right floats into out, each scaled by the current gain.
    // If the queue runs short, the rest of out keeps what the mixer already had. While not running
    // nothing is taken, so queued sound waits for the next Run. Example: frames 512 consumes at
    // most 1024 queued floats.
    void Mix(float* out, int frames) override
    {
        if (!running.load()) return;
        // The volume is read once per call, so a change made by put_Volume applies from the next
        // call.
        const float gain = MillibelGain(volume.load());
        for (int i = 0; i < frames * 2 && !samples.empty(); ++i) {
            out[i] += samples.front() * gain;
            samples.pop_front();
        }
    }
    // QueueSound appends and a seek in Stream clears this queue, both while holding MixerMutex,
    // the same lock the comment puts Mix under.
    std::deque<float> samples;  // under the mixer lock
    // Set by Run and cleared by Pause and Stop.
    std::atomic<bool> running{false};
    // Hundredths of a decibel, -10000 to 0, copied from put_Volume and from volume_ when the track
    // is created.
    std::atomic<LONG> volume{0};
};

class FilterGraph;

// The source's video output pin.
class OutputPin final : public IPin {
public:
    // The pin has no reference count of its own; AddRef and Release go to the graph.
    explicit OutputPin(FilterGraph* graph) : graph_(graph) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // The connection is made the other way round: ConnectVideo calls the renderer pin's
    // ReceiveConnection with this pin.
    HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    // Refuses every incoming connection, since this pin only outputs.
    HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_FAIL; }
    HRESULT Disconnect() override { return S_OK; }
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT QueryDirection(PIN_DIRECTION* direction) override
    {
        if (!direction) return E_POINTER;
        *direction = PINDIR_OUTPUT;
        return S_OK;
    }
    HRESULT EndOfStream() override { return S_OK; }

private:
    // Not owned. The pin is a member of this graph, so it never outlives it.
    FilterGraph* graph_;
};

// One object serves every graph interface. mutex_ guards the state shared by the caller's thread,
// the streaming thread and the decoder threads that call StreamEnded through GraphEvents.
class FilterGraph final : public ComObject<FilterGraph, IGraphBuilder, IMediaControl, IMediaSeeking, IBasicAudio,
                                           IMediaFilter, IMediaEvent>,
                          public GraphEvents {
public:
    // Passing this to the pin is all it needs: it only stores the pointer.
    FilterGraph() : pin_(this) { ++gLiveGraphs; }

    // Returns the matching base for each of the graph's six interface IDs, and nullptr for any
    // other ID.
    void* Find(REFIID iid)
    {
        if (iid == IID_IGraphBuilder) return static_cast<IGraphBuilder*>(this);
        if (iid == IID_IMediaControl) return static_cast<IMediaControl*>(this);
        if (iid == IID_IMediaSeeking) return static_cast<IMediaSeeking*>(this);
        if (iid == IID_IBasicAudio) return static_cast<IBasicAudio*>(this);
        if (iid == IID_IMediaFilter) return static_cast<IMediaFilter*>(this);
        if (iid == IID_IMediaEvent) return static_cast<IMediaEvent*>(this);
        return nullptr;
    }

    // ---- IGraphBuilder
    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR) override
    {
        // The graph keeps one reference for each entry in filters_ until RemoveFilter or the
        // destructor. Adding the same filter twice stores it twice, with two references.
        if (!filter) return E_POINTER;
        std::lock_guard lock(mutex_);
        filter->AddRef();
        filters_.push_back(filter);
        return S_OK;
    }
    HRESULT RemoveFilter(IBaseFilter* filter) override
    {
        std::lock_guard lock(mutex_);
        // Only the first occurrence is removed.
        auto found = std::find(filters_.begin(), filters_.end(), filter);
        if (found == filters_.end()) return VFW_E_NOT_FOUND;
        if (*found == rendererFilter_) return E_FAIL;  // connected filters stay
        (*found)->Release();
        filters_.erase(found);
        return S_OK;
    }
    HRESULT EnumFilters(IEnumFilters** filters) override
    {
        // The enumerator gets a copy of filters_ taken under the lock, so later adds and removes
        // do not change what it walks.
        if (!filters) return E_POINTER;
        *filters = new ListEnumerator<IEnumFilters, IBaseFilter>(FilterSnapshot(), nullptr);
        return S_OK;
    }
    HRESULT Connect(IPin* out, IPin* in) override
    {
        if (!out || !in) return E_POINTER;
        // No media type is given, so the two pins agree on one themselves.
        return out->Connect(in, nullptr);
    }
    HRESULT Render(IPin* out) override;
    HRESULT RenderFile(LPCWSTR file, LPCWSTR) override;

    // ---- IMediaFilter: without a clock the graph's streams are not paced;
    // the chains Render builds never are.
    HRESULT SetSyncSource(IReferenceClock* clock) override
    {
        clock_ = clock;
        return S_OK;
    }

    // ---- IMediaEvent
    HRESULT WaitForCompletion(LONG timeout, LONG* code) override
    {
        if (!code) return E_POINTER;
        *code = 0;
        std::unique_lock lock(mutex_);
        // Completion is only awaited while running; a paused or stopped graph returns at once.
        if (state_ != State_Running) return VFW_E_WRONG_STATE;
        const auto ended = [&] { return aborted_ || (chains_ > 0 && chainsEnded_ >= chains_); };
        // A negative timeout is treated as zero, which makes this a single check. The predicate is
        // re-checked after spurious wakeups, and a timeout returns E_ABORT with *code left at 0.
        if (!events_.wait_for(lock, std::chrono::milliseconds(std::max<LONG>(timeout, 0)), ended)) return E_ABORT;
        *code = aborted_ ? EC_ERRORABORT : EC_COMPLETE;
        return S_OK;
    }
    // Called from decoder threads. EC_ERRORABORT marks the run aborted; any other code counts one
    // chain as ended. The notify happens after the lock is released.
    void StreamEnded(LONG code) override
    {
        {
            std::lock_guard lock(mutex_);
            if (code == EC_ERRORABORT) aborted_ = true;
            else ++chainsEnded_;
        }
        events_.notify_all();
    }

    // ---- IMediaControl
    HRESULT Run() override
    {
        // There must be either a video connection from RenderFile or at least one decoder chain
        // built by Render.
        if (!connected_ && chains_ == 0) return VFW_E_NOT_CONNECTED;
        if (connected_) StartThread();
        {
            std::lock_guard lock(mutex_);
            // Starting from Stopped clears the completion counts, so WaitForCompletion waits for
            // this run's ends. Resuming from Paused keeps them.
            if (state_ == State_Stopped) {
                chainsEnded_ = 0;
                aborted_ = false;
            }
            // Back-dates runStart_ so ClockPosition resumes at pausedAt_. Example: pausedAt_
            // 50,000,000 (5 s) gives runStart_ = now - 5,000,000 µs, so the clock reads 5 s at
            // once. A second Run while already running leaves the clock alone.
            if (state_ != State_Running) {
                runStart_ = Clock::now() - std::chrono::microseconds(pausedAt_ / 10);
                state_ = State_Running;
            }
        }
        // Filters change state only after state_ is set, and outside the lock.
        SetFilterStates(State_Running);
        if (sound_) sound_->running = true;
        // Wakes Stream, whether it is waiting for a state change or for a picture's time.
        wake_.notify_all();
        return S_OK;
    }
    HRESULT Pause() override
    {
        if (!connected_ && chains_ == 0) return VFW_E_NOT_CONNECTED;
        // Pause also starts the streaming thread, so a paused graph decodes and shows its first
        // picture.
        if (connected_) StartThread();
        {
            std::lock_guard lock(mutex_);
            // The position is frozen only when leaving Running. Pausing from Stopped keeps the
            // earlier pausedAt_.
            if (state_ == State_Running) pausedAt_ = ClockPosition();
            state_ = State_Paused;
        }
        SetFilterStates(State_Paused);
        if (sound_) sound_->running = false;
        wake_.notify_all();
        return S_OK;
    }
    HRESULT Stop() override
    {
        {
            std::lock_guard lock(mutex_);
            // Stop keeps the position instead of going back to zero, so a later Run continues from
            // there unless SetPositions moves it. The streaming thread stays alive and waits.
            if (state_ == State_Running) pausedAt_ = ClockPosition();
            state_ = State_Stopped;
        }
        SetFilterStates(State_Stopped);
        if (sound_) sound_->running = false;
        wake_.notify_all();
        return S_OK;
    }
    HRESULT GetState(LONG, OAFilterState* state) override
    {
        // The timeout argument is ignored; the state is returned at once.
        if (!state) return E_POINTER;
        std::lock_guard lock(mutex_);
        *state = state_;
        return S_OK;
    }

    // ---- IMediaSeeking (100-nanosecond units)
    HRESULT GetDuration(LONGLONG* duration) override
    {
        if (!duration) return E_POINTER;
        *duration = duration_;
        return S_OK;
    }
    HRESULT GetStopPosition(LONGLONG* stop) override
    {
        if (!stop) return E_POINTER;
        *stop = stop_;
        return S_OK;
    }
    HRESULT GetCurrentPosition(LONGLONG* current) override
    {
        if (!current) return E_POINTER;
        std::lock_guard lock(mutex_);
        *current = state_ == State_Running ? ClockPosition() : pausedAt_;
        return S_OK;
    }
    // Only absolute positioning is honoured; other flag combinations leave that position
    // unchanged. Both positions are clamped to the duration. Example: with a duration of
    // 100,000,000 (10 s), a request of 120,000,000 becomes 100,000,000.
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override
    {
        std::lock_guard lock(mutex_);
        if (stop && (stopFlags & AM_SEEKING_AbsolutePositioning)) stop_ = std::clamp<LONGLONG>(*stop, 0, duration_);
        if (current && (currentFlags & AM_SEEKING_AbsolutePositioning)) {
            const LONGLONG target = std::clamp<LONGLONG>(*current, 0, duration_);
            // Both clock fields move to the target, so the position reads the target whether the
            // graph is paused or running.
            pausedAt_ = target;
            runStart_ = Clock::now() - std::chrono::microseconds(target / 10);
            seekTarget_ = target;
            // The streaming thread picks up the seek on its next wait and abandons any picture it
            // is holding.
            seekPending_ = true;
            wake_.notify_all();
        }
        return S_OK;
    }

    // ---- IBasicAudio
    HRESULT put_Volume(LONG volume) override
    {
        // The volume is in hundredths of a decibel, from -10000 (silent) to 0 (full).
        if (volume < -10000 || volume > 0) return E_INVALIDARG;
        // Kept even before any sound exists; OpenSound copies it into the track.
        volume_ = volume;
        if (sound_) sound_->volume = volume;
        return S_OK;
    }
    HRESULT get_Volume(LONG* volume) override
    {
        if (!volume) return E_POINTER;
        *volume = volume_;
        return S_OK;
    }
    HRESULT put_Balance(LONG balance) override
    {
        // Balance must be between -10000 and 10000; the value is stored and returned by
        // get_Balance.
        if (balance < -10000 || balance > 10000) return E_INVALIDARG;
        balance_ = balance;
        return S_OK;
    }
    HRESULT get_Balance(LONG* balance) override
    {
        if (!balance) return E_POINTER;
        *balance = balance_;
        return S_OK;
    }

    // The output pin's reference counting lands on the graph, so holding the pin keeps the whole
    // graph alive.
    ULONG PinAddRef() { return AddRef(); }
    ULONG PinRelease() { return Release(); }
    // Reports the renderer pin that took the video. It writes nullptr and returns
    // VFW_E_NOT_CONNECTED before ConnectVideo succeeds, and otherwise returns the pin with an
    // added reference.
    HRESULT VideoPeer(IPin** pin)
    {
        if (!pin) return E_POINTER;
        *pin = inputPin_;
        if (!inputPin_) return VFW_E_NOT_CONNECTED;
        inputPin_->AddRef();
        return S_OK;
    }

    ~FilterGraph()
    {
        {
            std::lock_guard lock(mutex_);
            // quit_ is set under the lock so the streaming thread sees it in either of its waits.
            quit_ = true;
        }
        wake_.notify_all();
        // A thread exists only if Run or Pause started it. It must be joined before the libav
        // contexts it uses are freed below.
        if (thread_.joinable()) thread_.join();
        // The decoders' threads end before any filter goes.
        SetFilterStates(State_Stopped);
        if (sound_) {
            {
                // The track leaves the mixer under the mixer lock before it is deleted, so Mix
                // cannot run on a freed track.
                std::lock_guard mix(MixerMutex());
                MixerSourceRemove(sound_);
            }
            delete sound_;
            // Balances the AudioDeviceAcquire in OpenSound, which runs only when sound_ was
            // created.
            AudioDeviceRelease();
        }
        if (inputPin_) inputPin_->Release();
        if (memInput_) memInput_->Release();
        for (IBaseFilter* filter : filters_) filter->Release();
        // Each libav free accepts a context that was never created. The pointer-taking ones also
        // reset the member to null.
        sws_freeContext(scaler_);
        swr_free(&resampler_);
        avcodec_free_context(&videoCodec_);
        avcodec_free_context(&audioCodec_);
        avformat_close_input(&format_);
        --gLiveGraphs;
    }

    // The playing clock in 100-nanosecond units; under the lock.
    LONGLONG ClockPosition() const
    {
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - runStart_);
        return static_cast<LONGLONG>(elapsed.count()) * 10;
    }

private:
    // Outside the lock: a decoder's thread reports its end under it.
    void SetFilterStates(FILTER_STATE state)
    {
        for (IBaseFilter* filter : FilterSnapshot()) {
            // Every filter is started with a stream start time of 0.
            if (state == State_Running) filter->Run(0);
            else if (state == State_Paused) filter->Pause();
            else filter->Stop();
        }
    }

    // Copies the pointers without adding references; the callers use them while the graph still
    // holds its own.
    std::vector<IBaseFilter*> FilterSnapshot()
    {
        std::lock_guard lock(mutex_);
        return filters_;
    }

    // Starts the streaming thread once. It then lives until the destructor sets quit_ and joins
    // it.
    void StartThread()
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { Stream(); });
    }

    // A picture's time from the stream's start, in 100-nanosecond units.
    LONGLONG FrameTime(const AVFrame* frame) const
    {
        const AVStream* stream = format_->streams[videoStream_];
        int64_t pts = frame->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : frame->best_effort_timestamp;
        if (stream->start_time != AV_NOPTS_VALUE) pts -= stream->start_time;
        return av_rescale_q(pts, stream->time_base, AVRational{1, 10000000});
    }
    bool OpenDecoder(int stream, AVCodecContext** context);
    bool RenderPin(IPin* out, int depth);
    bool RenderThrough(IPin* out, IBaseFilter* filter, int depth);
    LONGLONG ScanDuration(const std::string& path);
    bool ConnectVideo();
    void OpenSound();
    void Stream();
    void DeliverFrame(AVFrame* frame);
    void QueueSound(AVFrame* frame);

    // Guards state_, the clock and seek fields, the chain counts, filters_, quit_ and thread_.
    std::mutex mutex_;
    // Stream waits on this; state changes, seeks and quitting notify it.
    std::condition_variable wake_;
    // WaitForCompletion waits on this; StreamEnded notifies it.
    std::condition_variable events_;
    IReferenceClock* clock_ = nullptr;
    // chains_ is raised by RenderPin for each MPEG decoder it adds; chainsEnded_ is raised by
    // StreamEnded.
    int chains_ = 0, chainsEnded_ = 0;
    bool aborted_ = false;
    std::thread thread_;
    bool quit_ = false;
    std::vector<IBaseFilter*> filters_;
    // The filter whose input pin took the video. RemoveFilter refuses to remove it, and it holds
    // no reference of its own beyond its entry in filters_.
    IBaseFilter* rendererFilter_ = nullptr;
    // Both pins carry a reference taken in ConnectVideo and released in the destructor.
    IPin* inputPin_ = nullptr;
    IMemInputPin* memInput_ = nullptr;
    OutputPin pin_;
    // Set once ConnectVideo succeeds and never cleared. Run, Pause and RenderFile read it without
    // the lock.
    bool connected_ = false;
    int state_ = State_Stopped;
    // The steady-clock instant that corresponds to position zero.
    Clock::time_point runStart_{};
    // The position, in 100-ns units, while the graph is not running.
    LONGLONG pausedAt_ = 0;
    LONGLONG duration_ = 0;
    LONGLONG stop_ = 0;
    // Handed from SetPositions to Stream under the lock: the target, plus a flag that Stream
    // clears when it seeks.
    LONGLONG seekTarget_ = 0;
    bool seekPending_ = false;
    LONG volume_ = 0, balance_ = 0;

    AVFormatContext* format_ = nullptr;
    AVCodecContext* videoCodec_ = nullptr;
    AVCodecContext* audioCodec_ = nullptr;
    // These stay -1 without a stream of that kind. A packet's index is never -1, so Stream then
    // sends no packet to the audio decoder.
    int videoStream_ = -1, audioStream_ = -1;
    SwsContext* scaler_ = nullptr;
    SwrContext* resampler_ = nullptr;
    // A copy of the offer the renderer accepted.
    OutputFormat output_{};
    int width_ = 0, height_ = 0;
    // One picture in the connected format, overwritten for each frame delivered.
    std::vector<uint8_t> frameBuffer_;
    // Owned by the graph and null when the file has no playable sound.
    SoundTrack* sound_ = nullptr;
};

HRESULT OutputPin::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    // Answers only IPin and IUnknown.
    if (iid != IID_IPin && iid != kIidUnknown) return E_NOINTERFACE;
    *object = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
}
ULONG OutputPin::AddRef() { return graph_->PinAddRef(); }
ULONG OutputPin::Release() { return graph_->PinRelease(); }
HRESULT OutputPin::ConnectedTo(IPin** pin) { return graph_->VideoPeer(pin); }

namespace {

// A filter's pins, each with a reference.
std::vector<IPin*> FilterPins(IBaseFilter* filter)
{
    std::vector<IPin*> pins;
    IEnumPins* list = nullptr;
    if (filter->EnumPins(&list) != S_OK || !list) return pins;
    IPin* pin = nullptr;
    ULONG fetched = 0;
    while (list->Next(1, &pin, &fetched) == S_OK && fetched == 1) pins.push_back(pin);
    list->Release();
    return pins;
}

// True when the pin has the given direction and its connection state equals connected. A failed
// QueryDirection counts as a mismatch, and any peer reference is dropped at once.
bool PinIs(IPin* pin, PIN_DIRECTION direction, bool connected)
{
    PIN_DIRECTION d = PINDIR_INPUT;
    if (pin->QueryDirection(&d) != S_OK || d != direction) return false;
    IPin* peer = nullptr;
    const bool has = pin->ConnectedTo(&peer) == S_OK;
    if (peer) peer->Release();
    return has == connected;
}

}  // namespace

HRESULT FilterGraph::Render(IPin* out)
{
    if (!out) return E_POINTER;
    // The output pin must still be free.
    if (!PinIs(out, PINDIR_OUTPUT, false)) return VFW_E_ALREADY_CONNECTED;
    return RenderPin(out, 0) ? S_OK : VFW_E_CANNOT_RENDER;
}

// Connects the pin to a free input pin of the filters in the graph, then of
// a decoder or renderer of the graph's own, and renders what comes out.
bool FilterGraph::RenderPin(IPin* out, int depth)
{
    // The depth limit ends chains of filters that keep feeding one another, after nine levels.
    if (depth > 8) return false;
    for (IBaseFilter* filter : FilterSnapshot())
        if (RenderThrough(out, filter, depth)) return true;
    for (int own = 0; own < 2; ++own) {
        // Graph filters already present are tried first. Then a new MPEG audio decoder is tried,
        // which is given this graph to report to, and then a new audio renderer. Example: an MPEG
        // audio pin is refused by the graph's filters, taken by the decoder, and the decoder's PCM
        // output then recurses and ends at the renderer.
        IBaseFilter* filter = own == 0 ? MpegAudioDecoderCreate(this) : AudioRendererCreate();
        AddFilter(filter, own == 0 ? u"MPEG Audio Decoder" : u"Audio Renderer");
        // After AddFilter the graph's reference keeps the new filter alive, so the creation
        // reference can go.
        filter->Release();
        if (RenderThrough(out, filter, depth)) {
            // Only decoders count as chains, since WaitForCompletion waits for that many ends.
            if (own == 0) ++chains_;
            return true;
        }
        // The graph held the only remaining reference, so this removal frees a filter that took
        // nothing.
        RemoveFilter(filter);
    }
    return false;
}

// Tries the filter's free input pins in turn. Once one connects, each free output pin of the same
// filter must render further. If any fails, both sides of the input connection are undone and the
// next input is tried. After a success the remaining inputs are skipped.
bool FilterGraph::RenderThrough(IPin* out, IBaseFilter* filter, int depth)
{
    std::vector<IPin*> pins = FilterPins(filter);
    bool done = false;
    for (IPin* in : pins) {
        if (done || !PinIs(in, PINDIR_INPUT, false) || out->Connect(in, nullptr) != S_OK) continue;
        done = true;
        for (IPin* next : pins)
            if (done && PinIs(next, PINDIR_OUTPUT, false) && !RenderPin(next, depth + 1)) done = false;
        if (!done) {
            out->Disconnect();
            in->Disconnect();
        }
    }
    // Releases the references FilterPins took, whether or not a connection was made.
    for (IPin* pin : pins) pin->Release();
    return done;
}

bool FilterGraph::OpenDecoder(int stream, AVCodecContext** context)
{
    const AVCodecParameters* parameters = format_->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) return false;
    *context = avcodec_alloc_context3(codec);
    if (!*context) return false;
    (*context)->thread_count = 1;
    (*context)->max_pixels = kPictureBytesMax / 4;
    if (avcodec_parameters_to_context(*context, parameters) < 0 || avcodec_open2(*context, codec, nullptr) < 0) {
        avcodec_free_context(context);
        return false;
    }
    return true;
}

// Offers the frame formats, the decoder's own first, to the input pins of
// the added filters; the first pin that accepts one is connected.
bool FilterGraph::ConnectVideo()
{
    width_ = videoCodec_->width;
    height_ = videoCodec_->height;
    // A picture of more than a quarter of a gigabyte at 32 bits a pixel
    // (twice the area of an 8K frame) is no movie anything can show: a few
    // bytes of a damaged header would otherwise cost gigabytes of frames.
    if (width_ < 1 || height_ < 1 || width_ > 32768 || height_ > 32768 ||
        int64_t{width_} * height_ * 4 > kPictureBytesMax)
        return false;
    // A damaged stream can leave the decoder without a picture format (or
    // with one the scaler does not read): there is nothing to convert.
    if (!sws_isSupportedInput(videoCodec_->pix_fmt)) return false;
    std::vector<const OutputFormat*> offers;
    // 4:2:0 formats need both sides even, since chroma is half size both ways; 4:2:2 needs only an
    // even width. Example: a 1919x1080 YUV420P stream gets no YV12 offer and is offered RGB32,
    // then RGB24.
    const bool even = width_ % 2 == 0 && height_ % 2 == 0;
    switch (videoCodec_->pix_fmt) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        if (even) offers.push_back(&kYv12);
        break;
    case AV_PIX_FMT_NV12:
        if (even) offers.push_back(&kNv12);
        break;
    case AV_PIX_FMT_YUYV422:
        if (width_ % 2 == 0) offers.push_back(&kYuy2);
        break;
    case AV_PIX_FMT_UYVY422:
        if (width_ % 2 == 0) offers.push_back(&kUyvy);
        break;
    default: break;
    }
    // RGB is always offered after the decoder's own format, 32 bits before 24.
    offers.push_back(&kRgb32);
    offers.push_back(&kRgb24);

    std::vector<IBaseFilter*> filters;
    {
        std::lock_guard lock(mutex_);
        // The filter list is copied under the lock; the pins are then queried without holding it.
        filters = filters_;
    }
    for (IBaseFilter* filter : filters) {
        IEnumPins* pins = nullptr;
        if (filter->EnumPins(&pins) != S_OK || !pins) continue;
        IPin* pin = nullptr;
        ULONG fetched = 0;
        // Once a pin accepts, the remaining pins and filters are not looked at.
        while (!connected_ && pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
            PIN_DIRECTION direction = PINDIR_OUTPUT;
            // The result is not checked. The PINDIR_OUTPUT default makes a failed query skip the
            // pin.
            pin->QueryDirection(&direction);
            IMemInputPin* memInput = nullptr;
            if (direction == PINDIR_INPUT &&
                pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memInput)) == S_OK) {
                for (const OutputFormat* offer : offers) {
                    // A fresh header is built for each offer.
                    VIDEOINFOHEADER header{};
                    header.rcSource = {0, 0, width_, height_};
                    header.rcTarget = header.rcSource;
                    const AVRational rate = format_->streams[videoStream_]->avg_frame_rate;
                    if (rate.num > 0 && rate.den > 0)
                        header.AvgTimePerFrame = static_cast<REFERENCE_TIME>(10000000LL * rate.den / rate.num);
                    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
                    header.bmiHeader.biWidth = width_;
                    // A negative height marks YUV pictures as top-down. RGB is bottom-up, which
                    // DeliverFrame matches with a negative stride.
                    header.bmiHeader.biHeight = offer->rgb ? height_ : -height_;
                    header.bmiHeader.biPlanes = 1;
                    header.bmiHeader.biBitCount = static_cast<WORD>(offer->bits);
                    header.bmiHeader.biCompression = offer->rgb ? 0 : offer->subtype->Data1;
                    AM_MEDIA_TYPE type{};
                    type.majortype = MEDIATYPE_Video;
                    type.subtype = *offer->subtype;
                    type.bFixedSizeSamples = 1;
                    type.formattype = FORMAT_VideoInfo;
                    // pbFormat points at this stack header, which is valid only during the
                    // ReceiveConnection call below.
                    type.cbFormat = sizeof header;
                    type.pbFormat = reinterpret_cast<BYTE*>(&header);
                    if (pin->ReceiveConnection(&pin_, &type) == S_OK) {
                        output_ = *offer;
                        inputPin_ = pin;
                        // The graph takes its own references; the ones from the enumeration and
                        // the query are released just below.
                        pin->AddRef();
                        memInput_ = memInput;
                        memInput->AddRef();
                        rendererFilter_ = filter;
                        connected_ = true;
                        break;
                    }
                }
                memInput->Release();
            }
            pin->Release();
        }
        pins->Release();
        if (connected_) break;
    }
    if (!connected_) return false;
    // Source and target sizes are equal, so only the pixel format changes.
    scaler_ = sws_getContext(width_, height_, videoCodec_->pix_fmt, width_, height_, output_.pixel, SWS_POINT, nullptr,
                             nullptr, nullptr);
    if (!scaler_) return false;
    size_t bytes;
    // RGB rows are padded to four bytes. Example: RGB24 at width 1001 gives 3003 + 3 = 3006,
    // masked to 3004 bytes per row. A 1920x1080 picture at 12 bits takes 3,110,400 bytes.
    if (output_.rgb) bytes = static_cast<size_t>((width_ * (output_.bits / 8) + 3) & ~3) * height_;
    else if (output_.bits == 12) bytes = static_cast<size_t>(width_) * height_ * 3 / 2;
    else bytes = static_cast<size_t>(width_) * height_ * 2;
    frameBuffer_.assign(bytes, 0);
    return true;
}

void FilterGraph::OpenSound()
{
    // A file without usable sound is not an error: the video plays silently and audioStream_ stays
    // -1.
    audioStream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audioStream_ < 0 || !OpenDecoder(audioStream_, &audioCodec_)) {
        audioStream_ = -1;
        return;
    }
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    // Converts from the decoder's layout, sample format and rate to interleaved stereo float at
    // the device rate.
    if (swr_alloc_set_opts2(&resampler_, &stereo, AV_SAMPLE_FMT_FLT, kAudioDeviceRate, &audioCodec_->ch_layout,
                            audioCodec_->sample_fmt, audioCodec_->sample_rate, 0, nullptr) < 0 ||
        swr_init(resampler_) < 0 || !AudioDeviceAcquire()) {
        swr_free(&resampler_);
        avcodec_free_context(&audioCodec_);
        audioStream_ = -1;
        return;
    }
    sound_ = new SoundTrack();
    sound_->volume = volume_;
    // From here the mixer may call Mix, but the track gives nothing until Run sets running.
    std::lock_guard lock(MixerMutex());
    MixerSourceAdd(sound_);
}

// The end of the last video packet, found by reading every packet once
// through a second demuxer: containers' own duration fields are estimates.
LONGLONG FilterGraph::ScanDuration(const std::string& path)
{
    AVFormatContext* scan = nullptr;
    // If the file cannot be opened a second time, the duration is 0.
    if (avformat_open_input(&scan, path.c_str(), nullptr, nullptr) < 0) return 0;
    const AVStream* stream = format_->streams[videoStream_];
    const int64_t origin = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    int64_t end = 0;
    AVPacket* packet = av_packet_alloc();
    while (packet && av_read_frame(scan, packet) >= 0) {
        if (packet->stream_index == videoStream_) {
            const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            int64_t length = packet->duration;
            // A packet without a duration counts as one frame at the average rate. Example: 25 fps
            // in a 1/90000 time base gives 3600.
            if (length <= 0 && stream->avg_frame_rate.num > 0)
                length = av_rescale_q(1, av_inv_q(stream->avg_frame_rate), stream->time_base);
            // Packets with neither pts nor dts are ignored. The max keeps the latest end even when
            // pts arrives out of order.
            if (at != AV_NOPTS_VALUE) end = std::max(end, at - origin + length);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&scan);
    // Example: a last packet at pts 900000 lasting 3003 in 1/90000, with origin 0, ends at 903003.
    // That rescales, rounded, to 100,333,667 (about 10.03 s).
    return av_rescale_q(end, stream->time_base, AVRational{1, 10000000});
}

HRESULT FilterGraph::RenderFile(LPCWSTR file, LPCWSTR)
{
    if (!file) return E_POINTER;
    // A graph renders only one file.
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    std::string path;
    if (!ResolvePath(file, &path)) return VFW_E_NOT_FOUND;
    if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0) return VFW_E_CANNOT_RENDER;
    // The decoders that the probe opens take no picture beyond the limit
    // either: a damaged header must not make them allocate its frames.
    std::vector<AVDictionary*> probeOptions(format_->nb_streams, nullptr);
    const std::string maxPixels = std::to_string(kPictureBytesMax / 4);
    for (AVDictionary*& options : probeOptions) av_dict_set(&options, "max_pixels", maxPixels.c_str(), 0);
    const int probed = avformat_find_stream_info(format_, probeOptions.data());
    // The dictionaries are freed whether or not probing succeeded.
    for (AVDictionary*& options : probeOptions) av_dict_free(&options);
    if (probed < 0) {
        avformat_close_input(&format_);
        return VFW_E_CANNOT_RENDER;
    }
    videoStream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // A video stream with a decoder and a renderer that accepts one of the offers is required;
    // sound is not.
    if (videoStream_ < 0 || !OpenDecoder(videoStream_, &videoCodec_) || !ConnectVideo()) {
        avcodec_free_context(&videoCodec_);
        avformat_close_input(&format_);
        videoStream_ = -1;
        return VFW_E_CANNOT_RENDER;
    }
    OpenSound();
    // The duration is scanned after sound is set up, and it becomes the initial stop position.
    duration_ = ScanDuration(path);
    stop_ = duration_;
    return S_OK;
}

void FilterGraph::DeliverFrame(AVFrame* frame)
{
    uint8_t* planes[4] = {};
    int strides[4] = {};
    // The plane pointers describe frameBuffer_ laid out as the connected format.
    const int w = width_, h = height_;
    uint8_t* base = frameBuffer_.data();
    if (output_.rgb) {
        const int pitch = (w * (output_.bits / 8) + 3) & ~3;
        // Bottom-up: the first row in memory is the picture's last.
        planes[0] = base + static_cast<ptrdiff_t>(h - 1) * pitch;
        strides[0] = -pitch;
    } else if (output_.pixel == AV_PIX_FMT_YUV420P) {
        planes[0] = base;
        strides[0] = w;
        uint8_t* first = base + static_cast<ptrdiff_t>(w) * h;
        // Example at 1920x1080: luma takes 2,073,600 bytes, then two chroma blocks of 518,400
        // each. With swapChroma, plane 1 (U) goes to the second block.
        uint8_t* second = first + static_cast<ptrdiff_t>(w / 2) * (h / 2);
        planes[1] = output_.swapChroma ? second : first;
        planes[2] = output_.swapChroma ? first : second;
        strides[1] = strides[2] = w / 2;
    } else if (output_.pixel == AV_PIX_FMT_NV12) {
        planes[0] = base;
        strides[0] = w;
        planes[1] = base + static_cast<ptrdiff_t>(w) * h;
        // NV12 stores U and V interleaved in one plane of the same row width as luma.
        strides[1] = w;
    } else {
        planes[0] = base;
        // Packed 4:2:2 uses two bytes per pixel in a single plane.
        strides[0] = w * 2;
    }
    // A picture whose size or format differs from the one the scaler was built for is dropped.
    if (frame->width != w || frame->height != h || frame->format != videoCodec_->pix_fmt) return;
    sws_scale(scaler_, frame->data, frame->linesize, 0, h, planes, strides);
    const REFERENCE_TIME start = FrameTime(frame);
    const LONG bytes = static_cast<LONG>(frameBuffer_.size());
    // The sample is given frameBuffer_'s address, the buffer size as both its size and its length,
    // and the picture time as both start and stop.
    Sample sample(base, bytes, bytes, start, start);
    // Called from the streaming thread after it has released mutex_.
    memInput_->Receive(&sample);
}

void FilterGraph::QueueSound(AVFrame* frame)
{
    // An upper bound on output frames, including what the resampler still buffers. The vector
    // holds two floats per frame for stereo.
    const int capacity = swr_get_out_samples(resampler_, frame->nb_samples);
    if (capacity <= 0) return;
    std::vector<float> out(static_cast<size_t>(capacity) * 2);
    uint8_t* outputs[1] = {reinterpret_cast<uint8_t*>(out.data())};
    const int got = swr_convert(resampler_, outputs, capacity, const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
    // Nothing is queued when conversion fails or produces no frames.
    if (got <= 0) return;
    // Taken because Mix pops from the same queue on the mixer side.
    std::lock_guard lock(MixerMutex());
    sound_->samples.insert(sound_->samples.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(got) * 2);
}

// The streaming thread: decodes while the graph is not stopped, waits for
// each picture's time while running, and hands the first picture over as
// soon as the graph pauses (the preroll).
void FilterGraph::Stream()
{
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool atEnd = false;
    bool prerolled = false;
    // Pictures before a seek's target are decoded but not shown.
    LONGLONG dropBefore = INT64_MIN;
    const AVRational timeBase = format_->streams[videoStream_]->time_base;
    // The start time may be AV_NOPTS_VALUE; the seek below treats that as 0.
    const int64_t origin = format_->streams[videoStream_]->start_time;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Sleeps while stopped, and after the end of the video until a seek or quit. A seek is
            // handled even while stopped.
            wake_.wait(lock, [&] { return quit_ || seekPending_ || (state_ != State_Stopped && !atEnd); });
            if (quit_) break;
            if (seekPending_) {
                seekPending_ = false;
                const LONGLONG target = seekTarget_;
                // A backward seek lands on a key frame at or before the target, and pictures up to
                // the target are decoded but discarded. Example: a target of 5 s with a key frame
                // at 4 s drops the pictures from 4 s to 5 s. A target of 0 drops nothing.
                dropBefore = target > 0 ? target : INT64_MIN;
                // The lock is released during the libav calls, so Run, Pause and SetPositions are
                // not blocked.
                lock.unlock();
                av_seek_frame(
                    format_, videoStream_,
                    av_rescale_q(target, AVRational{1, 10000000}, timeBase) + (origin != AV_NOPTS_VALUE ? origin : 0),
                    AVSEEK_FLAG_BACKWARD);
                avcodec_flush_buffers(videoCodec_);
                if (audioCodec_) avcodec_flush_buffers(audioCodec_);
                if (sound_) {
                    std::lock_guard mix(MixerMutex());
                    // Sound queued before the seek is discarded so it is not played at the new
                    // position.
                    sound_->samples.clear();
                }
                atEnd = false;
                // Clearing this makes a paused graph show the picture at the new position.
                prerolled = false;
                continue;
            }
        }
        if (av_read_frame(format_, packet) < 0) {
            // At the end of the file, or on a read error, a null packet drains the video decoder.
            // The audio decoder is not drained.
            avcodec_send_packet(videoCodec_, nullptr);
        } else if (packet->stream_index == audioStream_) {
            // Sound is decoded as its packets arrive and queued ahead of playback. Only pictures
            // wait for their time.
            if (avcodec_send_packet(audioCodec_, packet) == 0)
                while (avcodec_receive_frame(audioCodec_, frame) == 0) QueueSound(frame);
            av_packet_unref(packet);
            continue;
        } else if (packet->stream_index != videoStream_) {
            av_packet_unref(packet);
            continue;
        } else {
            avcodec_send_packet(videoCodec_, packet);
            av_packet_unref(packet);
        }
        for (;;) {
            const int received = avcodec_receive_frame(videoCodec_, frame);
            if (received == AVERROR_EOF) {
                // EOF tells the renderer the stream has ended and flushes the decoder so it
                // accepts packets after a later seek. atEnd then makes the outer wait sleep.
                atEnd = true;
                if (inputPin_) inputPin_->EndOfStream();
                avcodec_flush_buffers(videoCodec_);
                break;
            }
            // Any other error, including the decoder needing more input, goes back to reading
            // packets.
            if (received < 0) break;
            const LONGLONG time = FrameTime(frame);
            // Dropped pictures skip the wait entirely.
            if (time < dropBefore) continue;
            std::unique_lock lock(mutex_);
            // Wait for the picture's time while running; a paused graph
            // shows its first picture at once and holds the next.
            for (;;) {
                if (quit_ || seekPending_) break;
                if (state_ == State_Paused && !prerolled) break;
                if (state_ == State_Running) {
                    const LONGLONG now = ClockPosition();
                    if (now >= time) break;
                    // Adding 1 µs keeps truncation from ending the wait just short of the
                    // picture's time. The loop re-checks after every wakeup.
                    wake_.wait_for(lock, std::chrono::microseconds((time - now) / 10 + 1));
                    continue;
                }
                // Paused after the preroll, or stopped: waits for the next state change, seek or
                // quit.
                wake_.wait(lock);
            }
            // A pending seek or quit abandons this picture undelivered.
            if (quit_ || seekPending_) break;
            prerolled = true;
            lock.unlock();
            DeliverFrame(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
}

HRESULT CreateFilterGraph(REFIID iid, void** object)
{
    auto* graph = new FilterGraph();
    // The caller gets the requested interface with its own reference, and the Release drops the
    // reference held since construction.
    const HRESULT hr = graph->QueryInterface(iid, object);
    graph->Release();
    return hr;
}

// Constructed during static initialization, so the class is registered and libav logging is
// silenced before any graph is created.
const struct FilterGraphRegistration {
    FilterGraphRegistration()
    {
        RegisterComClass(CLSID_FilterGraph, CreateFilterGraph);
        // The libraries' messages about files they cannot read or frames
        // they skip would reach the console: a refused file is reported
        // through the results.
        av_log_set_level(AV_LOG_QUIET);
    }
} gFilterGraphRegistration;

}  // namespace

// Read without locking; the count can change right after it is returned.
int DShowGraphLiveCount() { return gLiveGraphs.load(); }

}  // namespace KyPlatform
