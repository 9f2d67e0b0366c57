#pragma once
// What the filter graph shares with the filters it makes itself: media
// samples over the deliverer's memory, list enumerators, the graph's event
// entry, and the audio decoder and renderers that Render inserts.
#include <vector>

#include "ComObject.h"
#include "win/dshow.h"

namespace KyPlatform {

// A media sample over memory the deliverer owns; it lives on the stack of
// the delivering call, so its references are not counted.
class Sample final : public IMediaSample {
public:
    Sample(BYTE* data, LONG size, LONG actual, REFERENCE_TIME start, REFERENCE_TIME end)
        : data_(data), size_(size), actual_(actual), start_(start), end_(end)
    {
    }
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IMediaSample && iid != kIidUnknown) return E_NOINTERFACE;
        *object = this;
        return S_OK;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetPointer(BYTE** buffer) override
    {
        if (!buffer) return E_POINTER;
        *buffer = data_;
        return S_OK;
    }
    LONG GetSize() override { return size_; }
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override
    {
        if (start) *start = start_;
        if (end) *end = end_;
        return S_OK;
    }
    LONG GetActualDataLength() override { return actual_; }

private:
    BYTE* data_;
    LONG size_, actual_;
    REFERENCE_TIME start_, end_;
};

// An enumerator over a snapshot of items (pins or filters), each held with a
// reference, and of the object they belong to.
template <class Enum, class Item>
class ListEnumerator final : public ComObject<ListEnumerator<Enum, Item>, Enum> {
public:
    ListEnumerator(std::vector<Item*> items, IUnknown* owner) : items_(std::move(items)), owner_(owner)
    {
        for (Item* item : items_) item->AddRef();
        if (owner_) owner_->AddRef();
    }
    ~ListEnumerator()
    {
        for (Item* item : items_) item->Release();
        if (owner_) owner_->Release();
    }
    HRESULT Next(ULONG count, Item** out, ULONG* fetched) override
    {
        if (!out) return E_POINTER;
        ULONG got = 0;
        while (got < count && next_ < items_.size()) {
            out[got] = items_[next_++];
            out[got]->AddRef();
            ++got;
        }
        if (fetched) *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        next_ = 0;
        return S_OK;
    }

private:
    std::vector<Item*> items_;
    IUnknown* owner_;
    size_t next_ = 0;
};

// How the streams of a graph report their end.
class GraphEvents {
public:
    // EC_COMPLETE once a stream has delivered everything and its end of
    // stream; EC_ERRORABORT when it cannot go on.
    virtual void StreamEnded(LONG code) = 0;

protected:
    ~GraphEvents() = default;
};

// The decoder the graph puts behind an MPEG audio stream pin: it pulls the
// stream through the pin's IAsyncReader and pushes 16-bit PCM.
IBaseFilter* MpegAudioDecoderCreate(GraphEvents* events);
// The renderer that ends an audio chain the graph builds: it takes PCM and
// drops it.
IBaseFilter* AudioRendererCreate();

}  // namespace KyPlatform
