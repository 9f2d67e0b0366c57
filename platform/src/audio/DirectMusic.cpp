// DirectMusic over the layer's synthesizer (MidiSynth.h): the loader makes a
// segment of a MIDI file in memory, downloading it loads its instruments,
// and the performance plays it, repeated without a gap, through the
// DirectSound object that its audio start makes.
#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "AudioMixer.h"
#include "ComObject.h"
#include "MidiSynth.h"
#include "win/dmusic.h"
#include "win/kyaudio.h"
#include "win/kymidi.h"

// Class and interface ids that Find, GetObject and RegisterComClass compare by value.
const GUID CLSID_DirectMusic = {0x4b590002, 0x4b59, 0x444d, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x4d, 0x00, 0x01}};
const GUID CLSID_DirectMusicLoader = {0x4b590002, 0x4b59, 0x444d, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x4d, 0x00, 0x02}};
const GUID CLSID_DirectMusicPerformance = {
    0x4b590002, 0x4b59, 0x444d, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x4d, 0x00, 0x03}};
const GUID CLSID_DirectMusicSegment = {0x4b590002, 0x4b59, 0x444d, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x4d, 0x00, 0x04}};
const GUID IID_IDirectMusic = {0x4b590002, 0x4b59, 0x444d, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x4d, 0x01, 0x01}};
const GUID IID_IDirectMusic8 = {0x4b590002, 0x4b59, 0x444d, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x4d, 0x01, 0x02}};
const GUID IID_IDirectMusicLoader8 = {0x4b590002, 0x4b59, 0x444d, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x4d, 0x01, 0x03}};
const GUID IID_IDirectMusicPerformance8 = {
    0x4b590002, 0x4b59, 0x444d, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x4d, 0x01, 0x04}};
const GUID IID_IDirectMusicSegment = {0x4b590002, 0x4b59, 0x444d, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x4d, 0x01, 0x05}};
const GUID IID_IDirectMusicSegment8 = {0x4b590002, 0x4b59, 0x444d, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x4d, 0x01, 0x06}};
const GUID GUID_StandardMIDIFile = {0x4b590002, 0x4b59, 0x444d, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x4d, 0x02, 0x01}};

namespace KyPlatform {
namespace {

// The layer's own interface id: the object behind an interface pointer that
// the engine hands back.
constexpr GUID kIidSegmentSelf = {0x4b590002, 0x4b59, 0x444d, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x4d, 0x7f, 0x01}};
// QueryInterface with these ids succeeds only on this layer's own objects. Self uses them to turn
// a pointer from the engine back into a Segment.
constexpr GUID kIidPerformanceSelf = {0x4b590002, 0x4b59, 0x444d, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x4d, 0x7f, 0x02}};

// Largest in-memory image that GetObject accepts, 64 MiB.
constexpr size_t kMidiImageMax = 64u << 20;
// Reported by EnumPort, which copies it with its terminator.
constexpr char16_t kPortDescription[] = u"FluidSynth General MIDI Synthesizer";

class Segment;

// The live segments, which a stop of everything reaches, and their songs:
// under one lock.
struct SegmentRegistry {
    // The mutex also guards each segment's song_, so StopAll never sees a song being created or
    // destroyed.
    std::mutex mutex;
    std::vector<Segment*> live;
};

SegmentRegistry& Segments()
{
    // Never deleted, so segments destroyed late at exit still find it.
    static auto* registry = new SegmentRegistry();
    return *registry;
}

std::mutex& DirectMusicMutex() { return Segments().mutex; }

// The reference that QueryInterface adds is dropped at once. The returned pointer is borrowed and
// lives only as long as the caller's own reference.
template <class T>
T* Self(IUnknown* object, REFIID selfId)
{
    if (!object) return nullptr;
    void* self = nullptr;
    if (FAILED(object->QueryInterface(selfId, &self)) || !self) return nullptr;
    static_cast<T*>(self)->Release();
    return static_cast<T*>(self);
}

class Segment final : public ComObject<Segment, IDirectMusicSegment8> {
public:
    // Each segment joins the live list when built and leaves it when destroyed, so a stop of
    // everything reaches it.
    explicit Segment(std::vector<uint8_t> smf) : smf_(std::move(smf))
    {
        std::lock_guard<std::mutex> lock(DirectMusicMutex());
        Segments().live.push_back(this);
    }
    ~Segment()
    {
        std::lock_guard<std::mutex> lock(DirectMusicMutex());
        auto& live = Segments().live;
        // The constructor always added this, so the find succeeds.
        live.erase(std::find(live.begin(), live.end(), this));
        MidiSongDestroy(song_);
    }
    void* Find(REFIID iid)
    {
        if (iid == IID_IDirectMusicSegment || iid == IID_IDirectMusicSegment8 || iid == kIidSegmentSelf)
            return static_cast<IDirectMusicSegment8*>(this);
        return nullptr;
    }

    HRESULT SetRepeats(DWORD repeats) override
    {
        // Stored as given. Repeats translates it for the synthesizer.
        repeats_ = repeats;
        return S_OK;
    }
    HRESULT SetParam(REFGUID type, DWORD, DWORD, MUSIC_TIME, void*) override
    {
        // Every segment here is a Standard MIDI File already.
        return type == GUID_StandardMIDIFile ? S_OK : E_NOTIMPL;
    }
    HRESULT Download(IUnknown* performance) override
    {
        if (!performance) return E_POINTER;
        std::lock_guard<std::mutex> lock(DirectMusicMutex());
        // The song is created once. A second download keeps it, and the performance is only
        // checked for null.
        if (!song_) song_ = MidiSongCreate(smf_.data(), smf_.size());
        return song_ ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT Unload(IUnknown* performance) override
    {
        if (!performance) return E_POINTER;
        std::lock_guard<std::mutex> lock(DirectMusicMutex());
        // Unloading drops the song. A later play or download creates it again.
        MidiSongDestroy(song_);
        song_ = nullptr;
        return S_OK;
    }

    // Under DirectMusicMutex.
    MidiSong* SongForPlay()
    {
        // A segment played without a download still plays: its instruments
        // load first.
        if (!song_) song_ = MidiSongCreate(smf_.data(), smf_.size());
        return song_;
    }
    MidiSong* Song() const { return song_; }
    int Repeats() const
    {
        // Infinite becomes -1. A count above INT_MAX is held at INT_MAX so it never turns
        // negative.
        return repeats_ == DMUS_SEG_REPEAT_INFINITE ? -1 : static_cast<int>(std::min<DWORD>(repeats_, INT_MAX));
    }

private:
    std::vector<uint8_t> smf_;
    MidiSong* song_ = nullptr;
    DWORD repeats_ = 0;
};

class DirectMusicObject final : public ComObject<DirectMusicObject, IDirectMusic8> {
public:
    void* Find(REFIID iid)
    {
        return iid == IID_IDirectMusic || iid == IID_IDirectMusic8 ? static_cast<IDirectMusic8*>(this) : nullptr;
    }
    HRESULT EnumPort(DWORD index, DMUS_PORTCAPS* caps) override
    {
        if (!caps) return E_POINTER;
        // Only one output port exists. S_FALSE ends the enumeration at index 1.
        if (index > 0) return S_FALSE;
        caps->dwClass = DMUS_PC_OUTPUTCLASS;
        // The whole field is zeroed, then the description is copied with its terminator.
        std::memset(caps->wszDescription, 0, sizeof caps->wszDescription);
        std::memcpy(caps->wszDescription, kPortDescription, sizeof kPortDescription);
        return S_OK;
    }
};

class Loader final : public ComObject<Loader, IDirectMusicLoader8> {
public:
    ~Loader()
    {
        // References still held at destruction are released here.
        for (IUnknown* object : held_) object->Release();
    }
    void* Find(REFIID iid)
    {
        return iid == IID_IDirectMusicLoader8 ? static_cast<IDirectMusicLoader8*>(this) : nullptr;
    }

    HRESULT GetObject(DMUS_OBJECTDESC* desc, REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        // Only a segment given as memory, with its class and memory fields marked valid, is
        // accepted.
        if (!desc || desc->dwSize < sizeof(DMUS_OBJECTDESC)) return E_INVALIDARG;
        const DWORD needed = DMUS_OBJ_CLASS | DMUS_OBJ_MEMORY;
        if ((desc->dwValidData & needed) != needed || desc->guidClass != CLSID_DirectMusicSegment) return E_INVALIDARG;
        // The length is checked as positive and within the cap before the cast to size_t.
        if (!desc->pbMemData || desc->llMemLength <= 0 || static_cast<uint64_t>(desc->llMemLength) > kMidiImageMax)
            return E_INVALIDARG;
        const size_t size = static_cast<size_t>(desc->llMemLength);
        size_t offset = 0, length = 0;
        // MidiImageCheck gives the offset and length of the part of the image the segment keeps. A
        // nonzero result rejects the image.
        if (MidiImageCheck(desc->pbMemData, size, &offset, &length) != 0) return DMUS_E_UNSUPPORTED_STREAM;
        // The segment copies that range, so the caller's memory is not needed afterwards.
        auto* segment = new Segment(std::vector<uint8_t>(desc->pbMemData + offset, desc->pbMemData + offset + length));
        const HRESULT hr = segment->QueryInterface(iid, object);
        if (FAILED(hr)) {
            segment->Release();
            return hr;
        }
        // The loader keeps its own reference until the object is released
        // through it.
        held_.push_back(static_cast<IDirectMusicSegment8*>(segment));
        return S_OK;
    }
    HRESULT ReleaseObjectByUnknown(IUnknown* object) override
    {
        if (!object) return E_POINTER;
        IUnknown* identity = nullptr;
        // Objects are compared by their IUnknown identity, since two interfaces of one object may
        // be different pointers.
        if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) return E_INVALIDARG;
        identity->Release();
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            IUnknown* heldIdentity = nullptr;
            (*it)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&heldIdentity));
            heldIdentity->Release();
            // The match drops the loader's reference. A pointer the loader does not hold gives
            // S_FALSE.
            if (heldIdentity == identity) {
                IUnknown* released = *it;
                held_.erase(it);
                released->Release();
                return S_OK;
            }
        }
        return S_FALSE;
    }

private:
    std::vector<IUnknown*> held_;
};

class Performance final : public ComObject<Performance, IDirectMusicPerformance8> {
public:
    ~Performance() { CloseDown(); }
    void* Find(REFIID iid)
    {
        return iid == IID_IDirectMusicPerformance8 || iid == kIidPerformanceSelf
                   ? static_cast<IDirectMusicPerformance8*>(this)
                   : nullptr;
    }

    HRESULT InitAudio(IDirectMusic** music, IDirectSound** sound, HWND, DWORD, DWORD, DWORD,
                      DMUS_AUDIOPARAMS* params) override
    {
        // A second InitAudio is refused until CloseDown clears sound_.
        if (sound_) return DMUS_E_ALREADY_INITED;
        // The synthesizer runs at the device's rate whatever is asked.
        if (params && params->dwSize < sizeof(DMUS_AUDIOPARAMS)) return E_INVALIDARG;
        // A DirectSound object from the caller is shared and gains a reference for sound_.
        // Otherwise one is created and initialised here.
        IDirectSound* output = sound ? *sound : nullptr;
        if (output) {
            output->AddRef();
        } else {
            if (FAILED(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound,
                                        reinterpret_cast<void**>(&output))))
                return E_FAIL;
            if (FAILED(output->Initialize(nullptr)) || FAILED(output->SetCooperativeLevel(nullptr, DSSCL_PRIORITY))) {
                output->Release();
                return E_FAIL;
            }
        }
        if (music) *music = new DirectMusicObject();
        if (sound) {
            // A created object also gives the caller a reference of its own, besides the one
            // sound_ keeps.
            if (!*sound) output->AddRef();
            *sound = output;
        }
        sound_ = output;
        // GetTime counts from this frame.
        timeBase_ = AudioDeviceFramesMixed();
        // The font loads from now on, off this thread.
        MidiSynthStart();
        return S_OK;
    }
    HRESULT PlaySegmentEx(IUnknown* source, WCHAR*, IUnknown*, DWORD, int64_t, IDirectMusicSegmentState** state,
                          IUnknown*, IUnknown*) override
    {
        if (state) *state = nullptr;
        if (!sound_) return DMUS_E_NOT_INIT;
        // Only segments made by this layer's loader are accepted.
        Segment* segment = Self<Segment>(source, kIidSegmentSelf);
        if (!segment) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(DirectMusicMutex());
        MidiSong* song = segment->SongForPlay();
        // Any failure to create or play the song is reported as E_OUTOFMEMORY.
        if (!song || !MidiSongPlay(song, true, segment->Repeats(), nullptr, nullptr)) return E_OUTOFMEMORY;
        return S_OK;
    }
    HRESULT StopEx(IUnknown* object, int64_t, DWORD) override
    {
        if (!sound_) return DMUS_E_NOT_INIT;
        if (!object) {
            // A null object stops every live segment.
            StopAll();
            return S_OK;
        }
        Segment* segment = Self<Segment>(object, kIidSegmentSelf);
        if (!segment) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(DirectMusicMutex());
        if (segment->Song()) MidiSongStop(segment->Song());
        return S_OK;
    }
    HRESULT IsPlaying(IDirectMusicSegment* segment, IDirectMusicSegmentState*) override
    {
        if (!segment) return E_POINTER;
        if (!sound_) return DMUS_E_NOT_INIT;
        Segment* self = Self<Segment>(segment, kIidSegmentSelf);
        if (!self) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(DirectMusicMutex());
        // S_OK only while the song is sounding. No song, or any other status, gives S_FALSE.
        return self->Song() && MidiSongStatusQuery(self->Song()) == MidiSongStatus::Sounding ? S_OK : S_FALSE;
    }
    HRESULT GetTime(REFERENCE_TIME* referenceTime, MUSIC_TIME* musicTime) override
    {
        if (!sound_) return DMUS_E_NOT_INIT;
        // The performance's clock is the audio device's.
        const uint64_t frames = AudioDeviceFramesMixed() - std::min(timeBase_, AudioDeviceFramesMixed());
        if (referenceTime) *referenceTime = static_cast<REFERENCE_TIME>(frames * 10000000u / kAudioDeviceRate);
        // Music time is not tracked and is always 0.
        if (musicTime) *musicTime = 0;
        return S_OK;
    }
    HRESULT Stop(IDirectMusicSegment* segment, IDirectMusicSegmentState*, MUSIC_TIME time, DWORD flags) override
    {
        return StopEx(segment, time, flags);
    }
    HRESULT CloseDown() override
    {
        // Stops every segment, not only those this performance played, because all of them share
        // one synthesizer.
        StopAll();
        if (sound_) sound_->Release();
        sound_ = nullptr;
        return S_OK;
    }

private:
    // The layer has one synthesizer: every segment plays on it.
    static void StopAll()
    {
        // Holds the registry lock so no segment is destroyed while the list is walked.
        std::lock_guard<std::mutex> lock(DirectMusicMutex());
        for (Segment* segment : Segments().live)
            if (segment->Song()) MidiSongStop(segment->Song());
    }

    IDirectSound* sound_ = nullptr;
    uint64_t timeBase_ = 0;
};

template <class T>
HRESULT Create(REFIID iid, void** object)
{
    // Dropping the reference from new leaves the object held only by the interface returned. A
    // failed query frees it.
    auto* created = new T();
    const HRESULT hr = created->QueryInterface(iid, object);
    created->Release();
    return hr;
}

// Registers the three creatable classes when the program loads. Segments come only from the
// loader.
const struct DirectMusicRegistration {
    DirectMusicRegistration()
    {
        RegisterComClass(CLSID_DirectMusic, Create<DirectMusicObject>);
        RegisterComClass(CLSID_DirectMusicLoader, Create<Loader>);
        RegisterComClass(CLSID_DirectMusicPerformance, Create<Performance>);
    }
} gDirectMusicRegistration;

}  // namespace
}  // namespace KyPlatform
