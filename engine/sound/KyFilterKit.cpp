// The filter kit: reference counting, the base filter and its pin
// enumerator, the pins, and the base renderer's input pin.
#include "sound/KyFilterKit.h"

#include <new>

#include "memory/KyMemory.h"

namespace KyLib {

ULONG K_CUnknown::NonDelegatingRelease()
{
    // The decrement and its read are one atomic step, so two threads releasing together cannot
    // both see zero. The count is kept in a local because the object is already gone at the
    // return.
    const ULONG left = --references_;
    if (left == 0) {
        // dynamic_cast to void* gives the start of the most-derived object, which is the address
        // the block was allocated at. In a filter, K_CUnknown comes after IBaseFilter among the
        // bases, so this alone would point inside the block.
        void* block = dynamic_cast<void*>(this);
        // The virtual destructor tears down the whole derived object before its block is freed.
        this->~K_CUnknown();
        KY_FREE(block);
    }
    return left;
}

K_CBaseFilter::K_CBaseFilter(const CLSID& clsid, IUnknown* outer) : K_CUnknown(outer), clsid_(clsid) {}

HRESULT K_CBaseFilter::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    // Only IBaseFilter and IUnknown are answered, both through the IBaseFilter base; outer_ is not
    // consulted.
    if (iid == IID_IBaseFilter || iid == IID_IUnknown) {
        *object = static_cast<IBaseFilter*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT K_CBaseFilter::GetClassID(CLSID* clsid)
{
    if (!clsid) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
}

HRESULT K_CBaseFilter::Stop()
{
    // Stop, Pause and Run only store the state, and Receive on the renderer pin reads it to decide
    // whether samples are rendered.
    state_ = State_Stopped;
    return S_OK;
}

HRESULT K_CBaseFilter::Pause()
{
    state_ = State_Paused;
    return S_OK;
}

HRESULT K_CBaseFilter::Run(REFERENCE_TIME)
{
    state_ = State_Running;
    return S_OK;
}

HRESULT K_CBaseFilter::GetState(DWORD, FILTER_STATE* state)
{
    // The timeout is unused: state changes take effect at once, so the state is never
    // intermediate.
    if (!state) return E_POINTER;
    *state = static_cast<FILTER_STATE>(state_.load());
    return S_OK;
}

namespace {

// Enumerates a filter's pins; holds a reference to the filter.
class PinEnumerator final : public IEnumPins {
public:
    // The enumerator keeps the filter alive, and gives that reference back in Release when its own
    // count reaches zero.
    explicit PinEnumerator(K_CBaseFilter* filter) : filter_(filter) { filter_->AddRef(); }
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown) return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override
    {
        const ULONG left = --references_;
        if (left == 0) {
            // The filter is released before the enumerator is destroyed and its block, allocated
            // in EnumPins, is freed.
            filter_->Release();
            this->~PinEnumerator();
            KY_FREE(this);
        }
        return left;
    }
    HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override
    {
        if (!pins) return E_POINTER;
        ULONG got = 0;
        // next_ persists across calls. With 3 pins, Next(2) returns pins 0 and 1 with S_OK; the
        // next Next(2) returns pin 2 with fetched 1 and S_FALSE.
        while (got < count && next_ < filter_->GetPinCount()) {
            pins[got] = filter_->GetPin(next_++);
            // Each returned pin carries a reference for the caller, and a pin's AddRef lands on
            // its filter.
            pins[got]->AddRef();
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
    ~PinEnumerator() = default;
    K_CBaseFilter* filter_;
    std::atomic<ULONG> references_{1};
    int next_ = 0;
};

}  // namespace

HRESULT K_CBaseFilter::EnumPins(IEnumPins** pins)
{
    if (!pins) return E_POINTER;
    // Built in place in a KY_ALLOC block so that Release can destroy it and hand the block to
    // KY_FREE. Its starting count of one belongs to the caller.
    void* block = KY_ALLOC(sizeof(PinEnumerator));
    if (!block) return E_OUTOFMEMORY;
    *pins = new (block) PinEnumerator(this);
    return S_OK;
}

HRESULT K_CBasePin::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = iid == IID_IPin || iid == IID_IUnknown ? static_cast<IPin*>(this) : FindMore(iid);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

HRESULT K_CBasePin::Propose(IPin* receivePin, const AM_MEDIA_TYPE& mine, const AM_MEDIA_TYPE* wanted)
{
    if (!receivePin) return E_POINTER;
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    // Only the major type and the subtype are compared.
    if (wanted && (wanted->majortype != mine.majortype || wanted->subtype != mine.subtype))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const HRESULT hr = receivePin->ReceiveConnection(this, &mine);
    // A success code other than S_OK, such as S_FALSE, counts as a refusal.
    if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    peer_ = receivePin;
    return S_OK;
}

HRESULT K_CBasePin::Disconnect()
{
    if (!peer_) return S_FALSE;
    // Only this side forgets its peer; the other pin keeps its own.
    peer_ = nullptr;
    return S_OK;
}

HRESULT K_CBasePin::ConnectedTo(IPin** pin)
{
    if (!pin) return E_POINTER;
    *pin = peer_;
    if (!peer_) return VFW_E_NOT_CONNECTED;
    peer_->AddRef();
    return S_OK;
}

HRESULT K_CBasePin::QueryDirection(PIN_DIRECTION* direction)
{
    if (!direction) return E_POINTER;
    *direction = direction_;
    return S_OK;
}

K_CRendererInputPin::K_CRendererInputPin(K_CBaseRenderer* owner) : K_CBaseInputPin(owner), owner_(owner) {}

HRESULT K_CRendererInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type)
{
    if (!connector || !type) return E_POINTER;
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    // Only an exact S_OK from CheckMediaType accepts the type. SetMediaType is then asked, and its
    // code is returned as is.
    if (owner_->CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    const HRESULT hr = owner_->SetMediaType(type);
    if (hr != S_OK) return hr;
    peer_ = connector;
    // A new connection clears any end-of-stream flag left from an earlier stream.
    owner_->endOfStream_ = 0;
    return S_OK;
}

HRESULT K_CRendererInputPin::EndOfStream()
{
    owner_->endOfStream_ = 1;
    return S_OK;
}

HRESULT K_CRendererInputPin::Receive(IMediaSample* sample)
{
    if (!sample) return E_POINTER;
    if (!peer_) return VFW_E_NOT_CONNECTED;
    FILTER_STATE state = State_Stopped;
    owner_->GetState(0, &state);
    // A stopped filter drops samples with S_FALSE; paused and running filters both render.
    if (state == State_Stopped) return S_FALSE;
    return owner_->DoRenderSample(sample);
}

K_CBaseRenderer::K_CBaseRenderer(const CLSID& clsid, IUnknown* outer, HRESULT* result)
    : K_CBaseFilter(clsid, outer), pin_(this)
{
    if (result) *result = S_OK;
}

// The default accepts any type.
HRESULT K_CBaseRenderer::SetMediaType(const AM_MEDIA_TYPE*) { return S_OK; }

}  // namespace KyLib
