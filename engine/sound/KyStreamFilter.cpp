// The memory stream, the memory reader and the sample grabber of the filter
// kit. Pins keep the pin at the other end without a reference: the graph
// holds every filter until it is torn down.
#include "sound/KyStreamFilter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "memory/KyMemory.h"

namespace KyLib {

namespace {

const CLSID kClsidMemReader = {0x71771541, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};
const CLSID kClsidSampleGrabber = {0x71771542, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};

template <class T, class... Args>
T* KitNew(HRESULT* result, Args... args)
{
    // Placement-constructs T in zeroed tracked memory, so members the constructor leaves alone
    // start at zero; *result is S_OK on success and E_OUTOFMEMORY when the block cannot be had,
    // and result may be null.
    void* block = KY_ALLOC_ZEROED(sizeof(T));
    if (!block) {
        if (result) *result = E_OUTOFMEMORY;
        return nullptr;
    }
    if (result) *result = S_OK;
    return new (block) T(args...);
}

}  // namespace

// ---- Memory stream ------------------------------------------------------------------------

K_CMemStream* NewMemoryStream(const void* data, int64_t length)
{
    // A null image or a negative length gives null, while a length of 0 is accepted; only the
    // pointer is stored, so the bytes are not copied and must outlive the stream.
    if (!data || length < 0) return nullptr;
    auto* stream = static_cast<K_CMemStream*>(KY_ALLOC_ZEROED(sizeof(K_CMemStream)));
    if (!stream) return nullptr;
    stream->data = static_cast<const uint8_t*>(data);
    stream->length = length;
    return stream;
}

void DeleteMemoryStream(K_CMemStream* stream) { KY_FREE(stream); }

// ---- Memory reader ------------------------------------------------------------------------

K_CMemReader::K_CMemReader(K_CMemStream* s, const AM_MEDIA_TYPE* type)
    : K_CBaseFilter(kClsidMemReader, nullptr), stream(s), mediaType{}, pin_(this)
{
    // Only the major type and subtype are taken from the caller's type, so the reader never points
    // at the caller's format block; type must be non-null, which NewMemoryReader checks.
    mediaType.majortype = type->majortype;
    mediaType.subtype = type->subtype;
}

K_CMemReader* NewMemoryReader(K_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* result)
{
    if (!stream || !type) {
        if (result) *result = E_POINTER;
        return nullptr;
    }
    return KitNew<K_CMemReader>(result, stream, type);
}

void DeleteMemoryReader(K_CMemReader* reader)
{
    if (reader) reader->Release();
}

K_CMemReaderPin::K_CMemReaderPin(K_CMemReader* owner) : K_CBasePin(owner, PINDIR_OUTPUT), owner_(owner) {}

void* K_CMemReaderPin::FindMore(REFIID iid)
{
    // Answers only IID_IAsyncReader, with this pin seen through its IAsyncReader base; any other
    // id gives null.
    return iid == IID_IAsyncReader ? static_cast<IAsyncReader*>(this) : nullptr;
}

HRESULT K_CMemReaderPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type)
{
    // Hands Propose the reader's two-GUID media type together with the type the caller asked for.
    return Propose(receivePin, owner_->mediaType, type);
}

// Bytes past the image's end are not there: the read is cut short and
// reports S_FALSE, the rest of the buffer zeroed.
HRESULT K_CMemReaderPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer)
{
    if (!buffer) return E_POINTER;
    if (position < 0 || length < 0) return E_INVALIDARG;
    const K_CMemStream* s = owner_->stream;
    // Example with a 100-byte image: position 90 and length 20 gives 10 copied bytes, 10 zeroed
    // and S_FALSE; position 150 gives 0 copied and all 20 zeroed; length 0 gives S_OK.
    const int64_t available = position < s->length ? std::min<int64_t>(length, s->length - position) : 0;
    if (available > 0) std::memcpy(buffer, s->data + position, static_cast<size_t>(available));
    if (available < length) std::memset(buffer + available, 0, static_cast<size_t>(length - available));
    return available == length ? S_OK : S_FALSE;
}

HRESULT K_CMemReaderPin::Length(LONGLONG* total, LONGLONG* available)
{
    // The whole image is in memory, so the total and the available count are both its full length;
    // either pointer may be null.
    if (total) *total = owner_->stream->length;
    if (available) *available = owner_->stream->length;
    return S_OK;
}

// ---- Sample grabber ---------------------------------------------------------------------

K_CSampleGrabber::K_CSampleGrabber() : K_CBaseFilter(kClsidSampleGrabber, nullptr), input_(this), output_(this) {}

// Frees the format block copied at connection time, if one is still held.
K_CSampleGrabber::~K_CSampleGrabber() { ConnectionDrop(); }

K_CSampleGrabber* NewSampleGrabber(HRESULT* result) { return KitNew<K_CSampleGrabber>(result); }

IPin* K_CSampleGrabber::GetPin(int index)
{
    if (index == 0) return &input_;
    if (index == 1) return &output_;
    return nullptr;
}

HRESULT K_CSampleGrabber::SetAcceptedMediaType(const AM_MEDIA_TYPE* type)
{
    if (!type) {
        acceptedSet_ = false;
        return S_OK;
    }
    // Only the two GUIDs are recorded, and they are checked at the next ReceiveConnection; an
    // input that is already connected is not checked again. A null type lifts the restriction.
    acceptedMajor_ = type->majortype;
    acceptedSub_ = type->subtype;
    acceptedSet_ = true;
    return S_OK;
}

HRESULT K_CSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* type)
{
    if (!type) return E_POINTER;
    if (!input_.Connected()) return VFW_E_NOT_CONNECTED;
    *type = connected_;
    return S_OK;
}

HRESULT K_CSampleGrabber::SetCallback(SampleGrabberCallback callback, void* user)
{
    // A null callback is allowed: Receive then only forwards samples.
    callback_ = callback;
    user_ = user;
    return S_OK;
}

void K_CSampleGrabber::ConnectionDrop()
{
    KY_FREE(connected_.pbFormat);
    // Resetting the whole record leaves no pointer to the freed block and no stale size in
    // cbFormat.
    connected_ = AM_MEDIA_TYPE{};
}

K_CGrabberInputPin::K_CGrabberInputPin(K_CSampleGrabber* owner) : K_CBaseInputPin(owner), owner_(owner) {}

// Takes a stream of the accepted type; its format block is copied.
HRESULT K_CGrabberInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type)
{
    if (!connector || !type) return E_POINTER;
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    if (owner_->acceptedSet_ && (type->majortype != owner_->acceptedMajor_ || type->subtype != owner_->acceptedSub_))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Format blocks over 0x10000 bytes, or a nonzero size with no block, are refused before
    // anything is allocated.
    if (type->cbFormat > 0x10000 || (type->cbFormat && !type->pbFormat)) return VFW_E_TYPE_NOT_ACCEPTED;
    AM_MEDIA_TYPE copy = *type;
    // pUnk is cleared so the stored copy holds no interface it did not take a reference on.
    copy.pUnk = nullptr;
    copy.pbFormat = nullptr;
    if (type->cbFormat) {
        copy.pbFormat = static_cast<BYTE*>(KY_ALLOC(type->cbFormat));
        if (!copy.pbFormat) return E_OUTOFMEMORY;
        std::memcpy(copy.pbFormat, type->pbFormat, type->cbFormat);
    }
    // The old connection is dropped only after the new copy succeeded, so an allocation failure
    // leaves the previous state as it was.
    owner_->ConnectionDrop();
    owner_->connected_ = copy;
    peer_ = connector;
    return S_OK;
}

HRESULT K_CGrabberInputPin::Disconnect()
{
    // S_FALSE when nothing is connected; the stored type is freed only on a real disconnect.
    if (!peer_) return S_FALSE;
    peer_ = nullptr;
    owner_->ConnectionDrop();
    return S_OK;
}

HRESULT K_CGrabberInputPin::EndOfStream()
{
    IPin* next = nullptr;
    // With no pin on the output, the end of stream stops here and S_OK is returned; ConnectedTo
    // hands back a referenced pin, which is released after forwarding.
    if (owner_->output_.ConnectedTo(&next) != S_OK) return S_OK;
    const HRESULT hr = next->EndOfStream();
    next->Release();
    return hr;
}

// The callback sees each sample first; then it goes downstream.
HRESULT K_CGrabberInputPin::Receive(IMediaSample* sample)
{
    if (!sample) return E_POINTER;
    if (!peer_) return VFW_E_NOT_CONNECTED;
    // The callback's return value is ignored, and the times are always null with typeChanged 0.
    if (owner_->callback_) owner_->callback_(sample, nullptr, nullptr, 0, owner_->user_);
    IMemInputPin* next = owner_->output_.memInput_;
    // When the output has no downstream IMemInputPin, the sample is dropped and S_OK is returned.
    return next ? next->Receive(sample) : S_OK;
}

K_CGrabberOutputPin::K_CGrabberOutputPin(K_CSampleGrabber* owner) : K_CBasePin(owner, PINDIR_OUTPUT), owner_(owner) {}

// Offers the type the input is connected with.
HRESULT K_CGrabberOutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type)
{
    // Without a connected input, connected_ is empty and there is no type to offer, so the
    // connection is refused.
    if (receivePin && !peer_ && !owner_->input_.Connected()) return VFW_E_NOT_CONNECTED;
    const HRESULT hr = Propose(receivePin, owner_->connected_, type);
    if (hr != S_OK) return hr;
    IMemInputPin* memInput = nullptr;
    // A downstream pin that cannot take samples through IMemInputPin is disconnected again,
    // because Receive needs that interface to pass samples on.
    if (receivePin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memInput)) != S_OK || !memInput) {
        receivePin->Disconnect();
        peer_ = nullptr;
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    memInput->Release();  // kept without a reference, as the pin is
    memInput_ = memInput;
    return S_OK;
}

HRESULT K_CGrabberOutputPin::Disconnect()
{
    if (!peer_) return S_FALSE;
    peer_ = nullptr;
    // Clearing memInput_ makes Receive stop forwarding at once.
    memInput_ = nullptr;
    return S_OK;
}

}  // namespace KyLib
