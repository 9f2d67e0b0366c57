#pragma once
// A small kit of DirectShow-style filters, carried with the prefix K_: the
// reference-counted object, the base filter, pins (output and sample-taking
// input), and the base renderer with its input pin. The sound converter's
// graph filters and the movie renderer stand on it.
#include <atomic>
#include <cstdint>

#include "win/dshow.h"

namespace KyLib {
class K_CUnknown {
public:
    explicit K_CUnknown(IUnknown* outer) : outer_(outer) {}
    virtual ~K_CUnknown() = default;
    ULONG NonDelegatingAddRef() { return ++references_; }
    // Destroys the object (constructed in a tracked block) at 0.
    ULONG NonDelegatingRelease();

protected:
    IUnknown* outer_;
    std::atomic<ULONG> references_{1};
};

class K_CBaseFilter : public IBaseFilter, public K_CUnknown {
public:
    K_CBaseFilter(const CLSID& clsid, IUnknown* outer);
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return NonDelegatingAddRef(); }
    ULONG Release() override { return NonDelegatingRelease(); }
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD timeout, FILTER_STATE* state) override;
    HRESULT EnumPins(IEnumPins** pins) override;
    virtual int GetPinCount() = 0;
    virtual IPin* GetPin(int index) = 0;

protected:
    CLSID clsid_;
    std::atomic<int> state_{State_Stopped};
};

// A pin of a kit filter: its references are the filter's, and it keeps the
// pin at the other end without one (the graph holds every filter until it
// is torn down). Operations a pin of its kind does not take answer
// E_UNEXPECTED.
class K_CBasePin : public IPin {
public:
    K_CBasePin(K_CBaseFilter* owner, PIN_DIRECTION direction) : filter_(owner), direction_(direction) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return filter_->AddRef(); }
    ULONG Release() override { return filter_->Release(); }
    HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    bool Connected() const { return peer_ != nullptr; }

protected:
    // An output pin's connection: proposes its type (the wanted one must
    // match it) to the receiving pin and keeps that pin when it is taken.
    HRESULT Propose(IPin* receivePin, const AM_MEDIA_TYPE& mine, const AM_MEDIA_TYPE* wanted);
    // Interfaces beyond IPin (IMemInputPin, IAsyncReader).
    virtual void* FindMore(REFIID) { return nullptr; }
    K_CBaseFilter* filter_;
    PIN_DIRECTION direction_;
    IPin* peer_ = nullptr;
};

// A pin that takes samples: IMemInputPin beside IPin.
class K_CBaseInputPin : public K_CBasePin, public IMemInputPin {
public:
    explicit K_CBaseInputPin(K_CBaseFilter* owner) : K_CBasePin(owner, PINDIR_INPUT) {}
    HRESULT QueryInterface(REFIID iid, void** object) override { return K_CBasePin::QueryInterface(iid, object); }
    ULONG AddRef() override { return K_CBasePin::AddRef(); }
    ULONG Release() override { return K_CBasePin::Release(); }

protected:
    void* FindMore(REFIID iid) override { return iid == IID_IMemInputPin ? static_cast<IMemInputPin*>(this) : nullptr; }
};

class K_CBaseRenderer;

// The renderer's one input pin: connection checks go to the renderer's
// media-type operations, samples to its rendering.
class K_CRendererInputPin : public K_CBaseInputPin {
public:
    explicit K_CRendererInputPin(K_CBaseRenderer* owner);
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT EndOfStream() override;
    HRESULT Receive(IMediaSample* sample) override;

private:
    K_CBaseRenderer* owner_;
};

class K_CBaseRenderer : public K_CBaseFilter {
public:
    K_CBaseRenderer(const CLSID& clsid, IUnknown* outer, HRESULT* result);
    int GetPinCount() override { return 1; }
    IPin* GetPin(int index) override { return index == 0 ? static_cast<IPin*>(&pin_) : nullptr; }
    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type);
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
    int32_t EndOfStreamReached() const { return endOfStream_.load(); }

protected:
    friend class K_CRendererInputPin;
    K_CRendererInputPin pin_;
    std::atomic<int32_t> endOfStream_{0};
};

class K_CBaseVideoRenderer : public K_CBaseRenderer {
public:
    K_CBaseVideoRenderer(const CLSID& clsid, IUnknown* outer, HRESULT* result) : K_CBaseRenderer(clsid, outer, result)
    {
    }
};

}  // namespace KyLib
