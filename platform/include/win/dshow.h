#pragma once
// DirectShow as far as the engine uses it: the filter graph that renders a
// file into a renderer filter the caller adds, its control, seeking and audio
// interfaces, and the filter, pin and sample interfaces through which the
// graph's streaming thread hands decoded frames to that renderer; a graph
// also renders a pin (an MPEG audio stream pulled through IAsyncReader is
// decoded to PCM), connects pins, lists its filters, runs without a clock
// and reports its completion.
#include "com.h"
#include "gdi_dib.h"
#include "wave.h"

typedef int64_t REFERENCE_TIME;
typedef int32_t OAFilterState;

struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

#define AM_SEEKING_NoPositioning 0x0u
#define AM_SEEKING_AbsolutePositioning 0x1u

#define VFW_E_NOT_CONNECTED ((HRESULT)0x80040209u)
#define VFW_E_ALREADY_CONNECTED ((HRESULT)0x80040204u)
#define VFW_E_TYPE_NOT_ACCEPTED ((HRESULT)0x8004022Au)
#define VFW_E_CANNOT_RENDER ((HRESULT)0x80040218u)
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216u)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227u)
#define E_ABORT ((HRESULT)0x80004004u)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFu)

// Event codes of IMediaEvent.
#define EC_COMPLETE 0x01
#define EC_ERRORABORT 0x03

struct IMediaSample : IUnknown {
    virtual HRESULT GetPointer(BYTE** buffer) = 0;
    virtual LONG GetSize() = 0;
    virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    virtual LONG GetActualDataLength() = 0;

protected:
    ~IMediaSample() = default;
};

struct IPin : IUnknown {
    // Called on an output pin: it proposes its media types (or the given
    // one) to the input pin until one is received.
    virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
    // Called by an output pin on the input pin it connects to.
    virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT Disconnect() = 0;
    // The pin at the other end, with a reference; VFW_E_NOT_CONNECTED.
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
    virtual HRESULT EndOfStream() = 0;

protected:
    ~IPin() = default;
};

// The input pin's sample entry; the streaming thread calls it.
struct IMemInputPin : IUnknown {
    virtual HRESULT Receive(IMediaSample* sample) = 0;

protected:
    ~IMemInputPin() = default;
};

// The pull interface of a source's output pin: the connected input pin
// reads the stream through it.
struct IAsyncReader : IUnknown {
    // Reads length bytes at position; S_FALSE when fewer were there.
    virtual HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) = 0;
    virtual HRESULT Length(LONGLONG* total, LONGLONG* available) = 0;

protected:
    ~IAsyncReader() = default;
};

struct IEnumPins : IUnknown {
    virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual HRESULT Reset() = 0;

protected:
    ~IEnumPins() = default;
};

struct IBaseFilter : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Run(REFERENCE_TIME start) = 0;
    virtual HRESULT GetState(DWORD timeout, FILTER_STATE* state) = 0;
    virtual HRESULT EnumPins(IEnumPins** pins) = 0;

protected:
    ~IBaseFilter() = default;
};

struct IEnumFilters : IUnknown {
    virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
    virtual HRESULT Reset() = 0;

protected:
    ~IEnumFilters() = default;
};

struct IGraphBuilder : IUnknown {
    virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
    // Connects an output pin to an input pin directly.
    virtual HRESULT Connect(IPin* out, IPin* in) = 0;
    // Builds the chain from an output pin to a renderer, through the
    // filters already in the graph where they accept the stream.
    virtual HRESULT Render(IPin* out) = 0;
    virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;

protected:
    ~IGraphBuilder() = default;
};

struct IMediaControl : IUnknown {
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(LONG timeout, OAFilterState* state) = 0;

protected:
    ~IMediaControl() = default;
};

struct IReferenceClock;

struct IMediaFilter : IUnknown {
    // No clock (null): the graph's streams run as fast as they can.
    virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;

protected:
    ~IMediaFilter() = default;
};

struct IMediaEvent : IUnknown {
    // Waits up to timeout ms for the graph to complete or abort: S_OK with
    // EC_COMPLETE or EC_ERRORABORT, E_ABORT on a time-out, VFW_E_WRONG_STATE
    // when the graph is not running.
    virtual HRESULT WaitForCompletion(LONG timeout, LONG* code) = 0;

protected:
    ~IMediaEvent() = default;
};

struct IMediaSeeking : IUnknown {
    virtual HRESULT GetDuration(LONGLONG* duration) = 0;
    virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
    virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
    virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) = 0;

protected:
    ~IMediaSeeking() = default;
};

// Volume in hundredths of a decibel (0 full, -10000 silent); balance -10000
// (left) to 10000 (right).
struct IBasicAudio : IUnknown {
    virtual HRESULT put_Volume(LONG volume) = 0;
    virtual HRESULT get_Volume(LONG* volume) = 0;
    virtual HRESULT put_Balance(LONG balance) = 0;
    virtual HRESULT get_Balance(LONG* balance) = 0;

protected:
    ~IBasicAudio() = default;
};

extern const GUID CLSID_FilterGraph;
extern const GUID IID_IGraphBuilder;
extern const GUID IID_IMediaControl;
extern const GUID IID_IMediaSeeking;
extern const GUID IID_IBasicAudio;
extern const GUID IID_IBaseFilter;
extern const GUID IID_IPin;
extern const GUID IID_IMemInputPin;
extern const GUID IID_IMediaSample;
extern const GUID IID_IMediaFilter;
extern const GUID IID_IMediaEvent;
extern const GUID IID_IAsyncReader;
extern const GUID CLSID_NullRenderer;
extern const GUID MEDIATYPE_Video;
extern const GUID MEDIATYPE_Audio;
extern const GUID MEDIATYPE_Stream;
extern const GUID MEDIASUBTYPE_MPEG1Audio;
extern const GUID MEDIASUBTYPE_PCM;
extern const GUID FORMAT_VideoInfo;
extern const GUID FORMAT_WaveFormatEx;
// Video subtypes: the FourCC in the first field of the usual media-subtype
// pattern; the two RGB subtypes have values of their own.
extern const GUID MEDIASUBTYPE_NV11;
extern const GUID MEDIASUBTYPE_YVYU;
extern const GUID MEDIASUBTYPE_UYVY;
extern const GUID MEDIASUBTYPE_YUY2;
extern const GUID MEDIASUBTYPE_NV12;
extern const GUID MEDIASUBTYPE_YV12;
extern const GUID MEDIASUBTYPE_RGB32;
extern const GUID MEDIASUBTYPE_RGB24;

namespace KyPlatform {
// How many filter graphs live (each holds its decoders and its streaming
// thread): tests check that releasing a movie ends them.
int DShowGraphLiveCount();
}  // namespace KyPlatform
