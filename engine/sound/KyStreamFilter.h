#pragma once
// The kit's filters for decoding a file image through a graph: the memory
// stream over the image, the memory reader that offers it as a stream of a
// given media type through IAsyncReader, and the sample grabber, which
// passes each sample of the media type it accepts to a callback on its way
// downstream.
#include <cstdint>

#include "sound/KyFilterKit.h"

namespace KyLib {

// A file image in memory; the image stays its owner's.
struct K_CMemStream {
    const uint8_t* data;
    int64_t length;
};

K_CMemStream* NewMemoryStream(const void* data, int64_t length);
void DeleteMemoryStream(K_CMemStream* stream);

class K_CMemReader;

// The reader's output pin: it proposes the reader's media type and is read
// through IAsyncReader by the input pin it connects to.
class K_CMemReaderPin : public K_CBasePin, public IAsyncReader {
public:
    explicit K_CMemReaderPin(K_CMemReader* owner);
    HRESULT QueryInterface(REFIID iid, void** object) override { return K_CBasePin::QueryInterface(iid, object); }
    ULONG AddRef() override { return K_CBasePin::AddRef(); }
    ULONG Release() override { return K_CBasePin::Release(); }
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    HRESULT Length(LONGLONG* total, LONGLONG* available) override;

private:
    void* FindMore(REFIID iid) override;
    K_CMemReader* owner_;
};

class K_CMemReader : public K_CBaseFilter {
public:
    K_CMemReader(K_CMemStream* stream, const AM_MEDIA_TYPE* type);
    int GetPinCount() override { return 1; }
    IPin* GetPin(int index) override { return index == 0 ? static_cast<IPin*>(&pin_) : nullptr; }

    K_CMemStream* stream;
    AM_MEDIA_TYPE mediaType;  // major type and subtype only

private:
    K_CMemReaderPin pin_;
};

// With one reference, which DeleteMemoryReader releases; null with
// E_OUTOFMEMORY in *result when it cannot be made.
K_CMemReader* NewMemoryReader(K_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* result);
void DeleteMemoryReader(K_CMemReader* reader);

// The grabber's callback: the sample, its start and end times (null), a
// type-changed flag (0) and the user value.
using SampleGrabberCallback = int (*)(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                      BOOL typeChanged, void* user);

class K_CSampleGrabber;

class K_CGrabberInputPin : public K_CBaseInputPin {
public:
    explicit K_CGrabberInputPin(K_CSampleGrabber* owner);
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT Disconnect() override;
    HRESULT EndOfStream() override;
    HRESULT Receive(IMediaSample* sample) override;

private:
    K_CSampleGrabber* owner_;
};

class K_CGrabberOutputPin : public K_CBasePin {
public:
    explicit K_CGrabberOutputPin(K_CSampleGrabber* owner);
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT Disconnect() override;

private:
    friend class K_CGrabberInputPin;
    K_CSampleGrabber* owner_;
    IMemInputPin* memInput_ = nullptr;
};

class K_CSampleGrabber : public K_CBaseFilter {
public:
    K_CSampleGrabber();
    ~K_CSampleGrabber() override;
    int GetPinCount() override { return 2; }
    IPin* GetPin(int index) override;
    // Only streams of this major type and subtype connect to the input.
    HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE* type);
    // The type the input is connected with; its format block stays the
    // grabber's and lives until the input is disconnected.
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type);
    HRESULT SetCallback(SampleGrabberCallback callback, void* user);

private:
    friend class K_CGrabberInputPin;
    friend class K_CGrabberOutputPin;
    void ConnectionDrop();

    K_CGrabberInputPin input_;
    K_CGrabberOutputPin output_;
    GUID acceptedMajor_{};
    GUID acceptedSub_{};
    bool acceptedSet_ = false;
    AM_MEDIA_TYPE connected_{};
    SampleGrabberCallback callback_ = nullptr;
    void* user_ = nullptr;
};

K_CSampleGrabber* NewSampleGrabber(HRESULT* result);

}  // namespace KyLib
