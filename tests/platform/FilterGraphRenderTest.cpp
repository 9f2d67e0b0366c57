// The filter graph's Render: an MPEG audio stream offered through
// IAsyncReader is decoded by the graph's own decoder into the PCM sink the
// test adds (or the graph's own renderer), the graph completes, and
// everything it held is given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "win/com.h"
#include "win/dshow.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Silent MPEG-1 layer III frames, 128 kbit/s at 44.1 kHz, stereo.
Bytes SilentFrames(int count)
{
    // Each frame is 417 bytes, the four header bytes followed by 413 zero bytes. An image of count
    // frames is therefore 417 * count bytes long; six frames give 2502 bytes.
    Bytes b;
    for (int i = 0; i < count; ++i) {
        b.insert(b.end(), {0xFF, 0xFB, 0x90, 0x00});
        b.insert(b.end(), 417 - 4, 0);
    }
    return b;
}

// Reference counts of the test's filters, which live on the stack: the
// count must come back to where it started.
class Counted {
public:
    // Nothing is ever deleted here, because the filters live on the stack. A test checks that
    // Count() is back at its starting value of 1, meaning every AddRef the graph made was matched
    // by a Release.
    ULONG Up() { return ++references_; }
    ULONG Down() { return --references_; }
    ULONG Count() const { return references_; }

private:
    std::atomic<ULONG> references_{1};
};

class Filter;

// Base of the test's pins. A pin has no count of its own, so AddRef and Release move the owning
// Filter's count. Connect and ReceiveConnection refuse by default, and each subclass overrides
// only the one its direction uses.
class Pin : public IPin {
public:
    Pin(Filter* owner, PIN_DIRECTION direction) : owner_(owner), direction_(direction) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    // Only forgets the peer pointer. When the pin was not connected it returns S_FALSE rather than
    // S_OK.
    HRESULT Disconnect() override
    {
        if (!peer) return S_FALSE;
        peer = nullptr;
        return S_OK;
    }
    // The out pointer is written even when there is no peer, so the caller gets nullptr along with
    // VFW_E_NOT_CONNECTED. On success the caller owns one reference and must Release it.
    HRESULT ConnectedTo(IPin** pin) override
    {
        *pin = peer;
        if (!peer) return VFW_E_NOT_CONNECTED;
        peer->AddRef();
        return S_OK;
    }
    HRESULT QueryDirection(PIN_DIRECTION* direction) override
    {
        *direction = direction_;
        return S_OK;
    }
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    // Holds no reference of its own. Connect or ReceiveConnection in the subclasses set it, and
    // Disconnect clears it.
    IPin* peer = nullptr;

protected:
    // Hook through which a subclass hands out its one extra interface from Pin::QueryInterface.
    // Returning nullptr makes the query fail with E_NOINTERFACE.
    virtual void* More(REFIID) { return nullptr; }
    Filter* owner_;
    PIN_DIRECTION direction_;
};

// Minimal IBaseFilter. Its state changes always succeed, it answers only IBaseFilter and IUnknown,
// and it exposes the single pin given to PinSet.
class Filter : public IBaseFilter, public Counted {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        *object = iid == IID_IBaseFilter || iid == IID_IUnknown ? static_cast<IBaseFilter*>(this) : nullptr;
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return Up(); }
    ULONG Release() override { return Down(); }
    HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT Stop() override { return S_OK; }
    HRESULT Pause() override { return S_OK; }
    HRESULT Run(REFERENCE_TIME) override { return S_OK; }
    HRESULT GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
    // Each call makes a new heap enumerator holding one reference on the pin. PinSet must have run
    // before this, since the enumerator's constructor calls AddRef on the pin.
    HRESULT EnumPins(IEnumPins** pins) override
    {
        *pins = new PinList(pin_);
        return S_OK;
    }
    void PinSet(IPin* pin) { pin_ = pin; }

private:
    // Enumerator over exactly one pin. It deletes itself at its last Release and gives back its
    // pin reference then, which in turn lowers the owning filter's count.
    class PinList final : public IEnumPins {
    public:
        explicit PinList(IPin* pin) : pin_(pin) { pin_->AddRef(); }
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return ++references_; }
        ULONG Release() override
        {
            const ULONG left = --references_;
            if (left == 0) {
                pin_->Release();
                delete this;
            }
            return left;
        }
        // Yields the pin once until Reset. On a fresh list, Next(2, ...) gets 1 and returns
        // S_FALSE, and every later call gets 0. Next(0, ...) gets 0, which equals count, so it
        // returns S_OK. A returned pin carries a reference for the caller.
        HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override
        {
            ULONG got = 0;
            if (count > 0 && !done_) {
                pins[0] = pin_;
                pin_->AddRef();
                done_ = true;
                got = 1;
            }
            if (fetched) *fetched = got;
            return got == count ? S_OK : S_FALSE;
        }
        HRESULT Reset() override
        {
            done_ = false;
            return S_OK;
        }

    private:
        IPin* pin_;
        bool done_ = false;
        ULONG references_ = 1;
    };
    IPin* pin_ = nullptr;
};

// IPin and IUnknown resolve to the pin itself, and anything else goes to More. This is how
// SourcePin adds IAsyncReader and SinkPin adds IMemInputPin on top of the shared code.
HRESULT Pin::QueryInterface(REFIID iid, void** object)
{
    *object = iid == IID_IPin || iid == IID_IUnknown ? static_cast<IPin*>(this) : More(iid);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
}
ULONG Pin::AddRef() { return owner_->AddRef(); }
ULONG Pin::Release() { return owner_->Release(); }

// A source of a file image: an output pin read through IAsyncReader.
class SourcePin final : public Pin, public IAsyncReader {
public:
    SourcePin(Filter* owner, Bytes image) : Pin(owner, PINDIR_OUTPUT), image_(std::move(image)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override { return Pin::QueryInterface(iid, object); }
    ULONG AddRef() override { return Pin::AddRef(); }
    ULONG Release() override { return Pin::Release(); }
    // Offers a single media type, stream with MPEG-1 audio subtype and no format block. The peer
    // is recorded only when the receiving pin answers exactly S_OK; any other result is passed
    // back unchanged.
    HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE*) override
    {
        AM_MEDIA_TYPE type{};
        type.majortype = MEDIATYPE_Stream;
        type.subtype = MEDIASUBTYPE_MPEG1Audio;
        const HRESULT hr = receive->ReceiveConnection(this, &type);
        if (hr == S_OK) peer = receive;
        return hr;
    }
    // Refuses reads starting before 0 or running past the image. With a 417-byte image, position
    // 400 and length 20 reach 420 > 417, giving E_INVALIDARG, while position 400 and length 17
    // copy the last 17 bytes.
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override
    {
        if (position < 0 || position + length > static_cast<LONGLONG>(image_.size())) return E_INVALIDARG;
        std::memcpy(buffer, image_.data() + position, static_cast<size_t>(length));
        return S_OK;
    }
    // The whole image is in memory, so total and available are both its size.
    HRESULT Length(LONGLONG* total, LONGLONG* available) override
    {
        *total = *available = static_cast<LONGLONG>(image_.size());
        return S_OK;
    }

private:
    void* More(REFIID iid) override { return iid == IID_IAsyncReader ? static_cast<IAsyncReader*>(this) : nullptr; }
    Bytes image_;
};

// A sink of PCM: what arrives is kept.
class SinkPin final : public Pin, public IMemInputPin {
public:
    explicit SinkPin(Filter* owner) : Pin(owner, PINDIR_INPUT) {}
    HRESULT QueryInterface(REFIID iid, void** object) override { return Pin::QueryInterface(iid, object); }
    ULONG AddRef() override { return Pin::AddRef(); }
    ULONG Release() override { return Pin::Release(); }
    // Accepts one connection only. The type must be audio/PCM carrying a WAVEFORMATEX block at
    // least sizeof(WAVEFORMATEX) long. The block is copied into format so the test can read the
    // negotiated layout after Render.
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override
    {
        if (peer) return VFW_E_ALREADY_CONNECTED;
        if (type->majortype != MEDIATYPE_Audio || type->subtype != MEDIASUBTYPE_PCM) return VFW_E_TYPE_NOT_ACCEPTED;
        if (type->formattype != FORMAT_WaveFormatEx || type->cbFormat < sizeof format) return VFW_E_TYPE_NOT_ACCEPTED;
        std::memcpy(&format, type->pbFormat, sizeof format);
        peer = connector;
        return S_OK;
    }
    // The test expects exactly one call per run.
    HRESULT EndOfStream() override
    {
        ++ends;
        return S_OK;
    }
    // Appends exactly the sample's actual data length, so the size of pcm after a run is the total
    // decoded byte count.
    HRESULT Receive(IMediaSample* sample) override
    {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        pcm.insert(pcm.end(), data, data + sample->GetActualDataLength());
        return S_OK;
    }
    WAVEFORMATEX format{};
    Bytes pcm;
    int ends = 0;

private:
    void* More(REFIID iid) override { return iid == IID_IMemInputPin ? static_cast<IMemInputPin*>(this) : nullptr; }
};

struct Source : Filter {
    // The Filter base is built before the member pin, so passing this to the pin is fine. PinSet
    // runs here so that EnumPins has a pin before the filter joins a graph.
    explicit Source(Bytes image) : pin(this, std::move(image)) { PinSet(&pin); }
    SourcePin pin;
};
struct Sink : Filter {
    Sink() : pin(this) { PinSet(&pin); }
    SinkPin pin;
};

// Uses EXPECT rather than ASSERT because the function returns a value. On failure it logs and
// returns nullptr, which the caller checks.
IGraphBuilder* NewGraph()
{
    IGraphBuilder* graph = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    return graph;
}

// Returns an interface carrying one reference that the caller must Release. A refused query is
// logged and yields nullptr.
template <class T>
T* Query(IUnknown* object, REFIID iid)
{
    T* out = nullptr;
    EXPECT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
    return out;
}

// Releases each filter as soon as it is counted, so walking the list leaves every reference count
// unchanged.
int FilterCount(IGraphBuilder* graph)
{
    IEnumFilters* list = nullptr;
    EXPECT_EQ(graph->EnumFilters(&list), S_OK);
    int count = 0;
    IBaseFilter* filter = nullptr;
    ULONG fetched = 0;
    while (list->Next(1, &filter, &fetched) == S_OK && fetched == 1) {
        ++count;
        filter->Release();
    }
    list->Release();
    return count;
}

// Runs the graph without a clock to its completion: the event code.
LONG RunToEnd(IGraphBuilder* graph)
{
    IMediaFilter* media = Query<IMediaFilter>(graph, IID_IMediaFilter);
    IMediaControl* control = Query<IMediaControl>(graph, IID_IMediaControl);
    IMediaEvent* events = Query<IMediaEvent>(graph, IID_IMediaEvent);
    LONG code = -1;
    // Before Run, a zero-timeout wait must be refused with VFW_E_WRONG_STATE, and code stays -1.
    EXPECT_EQ(events->WaitForCompletion(0, &code), VFW_E_WRONG_STATE) << "not running yet";
    // Removing the reference clock lets samples flow as fast as they decode instead of being paced
    // in real time.
    EXPECT_EQ(media->SetSyncSource(nullptr), S_OK);
    EXPECT_EQ(control->Run(), S_OK);
    HRESULT hr = E_ABORT;
    // E_ABORT means the 100 ms wait timed out. This polls at most 100 times, about ten seconds,
    // and stops at the first other result.
    for (int i = 0; i < 100 && hr == E_ABORT; ++i) hr = events->WaitForCompletion(100, &code);
    EXPECT_EQ(hr, S_OK);
    // Stopping before the interfaces are released ends streaming while the graph is still fully
    // held.
    control->Stop();
    media->Release();
    control->Release();
    events->Release();
    return code;
}

TEST(FilterGraphRender, MpegAudioDecodesIntoTheSinkInTheGraph)
{
    Source source(SilentFrames(6));
    Sink sink;
    {
        IGraphBuilder* graph = NewGraph();
        ASSERT_NE(graph, nullptr);
        // The sink is added first, so Render can end the chain at a filter already in the graph
        // instead of adding a renderer.
        ASSERT_EQ(graph->AddFilter(&sink, u"Sink"), S_OK);
        ASSERT_EQ(graph->AddFilter(&source, u"Source"), S_OK);
        ASSERT_EQ(graph->Render(&source.pin), S_OK);
        // The source pin is now connected, so a second Render is refused.
        EXPECT_EQ(graph->Render(&source.pin), VFW_E_ALREADY_CONNECTED);
        EXPECT_EQ(FilterCount(graph), 3) << "source, the graph's decoder, sink";
        // PCM, 2 channels, 16 bits, 44100 Hz: one sample frame is 2 × 2 = 4 bytes, which is the
        // nBlockAlign checked below.
        EXPECT_EQ(sink.pin.format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(sink.pin.format.nChannels, 2);
        EXPECT_EQ(sink.pin.format.nSamplesPerSec, 44100u);
        EXPECT_EQ(sink.pin.format.wBitsPerSample, 16);
        EXPECT_EQ(sink.pin.format.nBlockAlign, 4);
        EXPECT_EQ(RunToEnd(graph), EC_COMPLETE);
        // 6 frames × 1152 samples per MPEG-1 layer III frame × 4 bytes = 27648 bytes of PCM.
        EXPECT_EQ(sink.pin.pcm.size(), 6u * 1152 * 4);
        EXPECT_TRUE(std::all_of(sink.pin.pcm.begin(), sink.pin.pcm.end(), [](uint8_t v) { return v == 0; }));
        EXPECT_EQ(sink.pin.ends, 1);
        // The graph is released inside the block so that the counts checked after it reflect
        // everything it gave back.
        graph->Release();
    }
    // Zero live graphs means the graph, and the decoder it built, are gone.
    EXPECT_EQ(KyPlatform::DShowGraphLiveCount(), 0);
    EXPECT_EQ(source.Count(), 1u) << "every reference given back";
    EXPECT_EQ(sink.Count(), 1u);
}

TEST(FilterGraphRender, WithoutASinkTheGraphEndsTheChainItself)
{
    Source source(SilentFrames(3));
    {
        IGraphBuilder* graph = NewGraph();
        ASSERT_EQ(graph->AddFilter(&source, u"Source"), S_OK);
        ASSERT_EQ(graph->Render(&source.pin), S_OK);
        // With nothing in the graph to take PCM, Render adds an audio renderer of its own.
        EXPECT_EQ(FilterCount(graph), 3) << "source, decoder, audio renderer";
        EXPECT_EQ(RunToEnd(graph), EC_COMPLETE);
        graph->Release();
    }
    EXPECT_EQ(source.Count(), 1u);
}

TEST(FilterGraphRender, WhatIsNoMpegAudioIsNotRendered)
{
    // The cases are 4000 bytes that never contain the 0xFF byte SilentFrames starts a frame with,
    // the first three bytes of that header alone, and an empty image.
    const Bytes cases[] = {Bytes(4000, 0x55), Bytes{0xFF, 0xFB, 0x90}, Bytes{}};
    for (const Bytes& image : cases) {
        SCOPED_TRACE(image.size());
        Source source(image);
        Sink sink;
        IGraphBuilder* graph = NewGraph();
        ASSERT_EQ(graph->AddFilter(&sink, u"Sink"), S_OK);
        ASSERT_EQ(graph->AddFilter(&source, u"Source"), S_OK);
        EXPECT_EQ(graph->Render(&source.pin), VFW_E_CANNOT_RENDER);
        // A failed Render must remove the filters it added, leaving only the source and sink.
        EXPECT_EQ(FilterCount(graph), 2) << "the graph's own filters are gone again";
        IMediaControl* control = Query<IMediaControl>(graph, IID_IMediaControl);
        // The source pin stayed unconnected, so Run fails instead of starting.
        EXPECT_EQ(control->Run(), VFW_E_NOT_CONNECTED);
        control->Release();
        graph->Release();
        // Checked on each pass, while the stack filters of that pass are still alive.
        EXPECT_EQ(source.Count(), 1u);
        EXPECT_EQ(sink.Count(), 1u);
    }
}

// The null renderer takes any stream; Connect joins two pins directly.
TEST(FilterGraphRender, TheNullRendererTakesAnyStream)
{
    IBaseFilter* null = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&null)),
              S_OK);
    IEnumPins* pins = nullptr;
    ASSERT_EQ(null->EnumPins(&pins), S_OK);
    IPin* in = nullptr;
    ULONG fetched = 0;
    // Asked for one pin, the enumerator gives it with S_OK. The second Next then finds nothing,
    // and in keeps the first pin's reference.
    ASSERT_EQ(pins->Next(1, &in, &fetched), S_OK);
    EXPECT_EQ(pins->Next(1, &in, &fetched), S_FALSE) << "one pin";
    pins->Release();
    PIN_DIRECTION direction = PINDIR_OUTPUT;
    EXPECT_EQ(in->QueryDirection(&direction), S_OK);
    EXPECT_EQ(direction, PINDIR_INPUT);
    IMemInputPin* memInput = Query<IMemInputPin>(in, IID_IMemInputPin);
    memInput->Release();

    Source source(SilentFrames(1));
    IGraphBuilder* graph = NewGraph();
    ASSERT_EQ(graph->AddFilter(null, u"Null"), S_OK);
    ASSERT_EQ(graph->AddFilter(&source, u"Source"), S_OK);
    // Connect joins the pins without inserting anything, because the null renderer accepts the
    // source's stream type as offered.
    EXPECT_EQ(graph->Connect(&source.pin, in), S_OK);
    IPin* peer = nullptr;
    // The reference ConnectedTo hands back is dropped on the following line.
    ASSERT_EQ(in->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, static_cast<IPin*>(&source.pin));
    peer->Release();
    // Disconnect acts only on the renderer's input pin. Asked again, ConnectedTo then reports
    // VFW_E_NOT_CONNECTED.
    EXPECT_EQ(in->Disconnect(), S_OK);
    EXPECT_EQ(in->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    in->Release();
    graph->Release();
    null->Release();
    EXPECT_EQ(source.Count(), 1u);
}

}  // namespace
