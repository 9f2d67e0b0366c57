#pragma once
// DirectMusic as far as the engine uses it: a loader that makes segments
// from MIDI files in memory, a performance that starts its audio (and hands
// out the DirectSound object it plays through), plays, repeats, stops and
// reports segments, and the synthesizer's port list.
#include "com.h"
#include "dsound.h"

typedef int64_t REFERENCE_TIME;  // 100-nanosecond units
typedef int32_t MUSIC_TIME;

#define DMUS_MAX_DESCRIPTION 128

// DMUS_OBJECTDESC.dwValidData
#define DMUS_OBJ_CLASS 0x00000002u
#define DMUS_OBJ_MEMORY 0x00000400u

// InitAudio
#define DMUS_APATH_SHARED_STEREOPLUSREVERB 1u
#define DMUS_AUDIOF_ALL 0x0000003Fu
#define DMUS_AUDIOPARAMS_FEATURES 0x00000001u
#define DMUS_AUDIOPARAMS_SAMPLERATE 0x00000004u

// PlaySegmentEx, SetRepeats
#define DMUS_SEGF_REFTIME 0x00000040u
#define DMUS_SEG_REPEAT_INFINITE 0xFFFFFFFFu

// DMUS_PORTCAPS.dwClass
#define DMUS_PC_INPUTCLASS 0u
#define DMUS_PC_OUTPUTCLASS 1u

#define DMUS_E_UNSUPPORTED_STREAM ((HRESULT)0x88781226u)
#define DMUS_E_NOT_INIT ((HRESULT)0x88781227u)
#define DMUS_E_ALREADY_INITED ((HRESULT)0x88781228u)

struct DMUS_OBJECTDESC {
    DWORD dwSize;
    DWORD dwValidData;
    GUID guidClass;
    LONGLONG llMemLength;
    BYTE* pbMemData;
};

struct DMUS_PORTCAPS {
    DWORD dwSize;
    DWORD dwClass;
    WCHAR wszDescription[DMUS_MAX_DESCRIPTION];
};

struct DMUS_AUDIOPARAMS {
    DWORD dwSize;
    BOOL fInitNow;
    DWORD dwValidData;
    DWORD dwFeatures;
    DWORD dwVoices;
    DWORD dwSampleRate;
};

struct IDirectMusicSegmentState;

struct IDirectMusic : IUnknown {
    // The synthesizer's ports from index 0; S_FALSE past the last.
    virtual HRESULT EnumPort(DWORD index, DMUS_PORTCAPS* caps) = 0;
};
struct IDirectMusic8 : IDirectMusic {};

struct IDirectMusicSegment : IUnknown {
    virtual HRESULT SetRepeats(DWORD repeats) = 0;
    virtual HRESULT SetParam(REFGUID type, DWORD group, DWORD index, MUSIC_TIME time, void* param) = 0;
    // Loads the segment's instruments into the performance's synthesizer.
    virtual HRESULT Download(IUnknown* performance) = 0;
    virtual HRESULT Unload(IUnknown* performance) = 0;
};
struct IDirectMusicSegment8 : IDirectMusicSegment {};

struct IDirectMusicLoader8 : IUnknown {
    virtual HRESULT GetObject(DMUS_OBJECTDESC* desc, REFIID iid, void** object) = 0;
    virtual HRESULT ReleaseObjectByUnknown(IUnknown* object) = 0;
};

struct IDirectMusicPerformance8 : IUnknown {
    virtual HRESULT InitAudio(IDirectMusic** music, IDirectSound** sound, HWND window, DWORD defaultPathType,
                              DWORD performanceChannels, DWORD flags, DMUS_AUDIOPARAMS* params) = 0;
    virtual HRESULT PlaySegmentEx(IUnknown* source, WCHAR* segmentName, IUnknown* transition, DWORD flags,
                                  int64_t startTime, IDirectMusicSegmentState** state, IUnknown* from,
                                  IUnknown* audioPath) = 0;
    virtual HRESULT StopEx(IUnknown* object, int64_t stopTime, DWORD flags) = 0;
    // S_OK while the segment plays, S_FALSE otherwise.
    virtual HRESULT IsPlaying(IDirectMusicSegment* segment, IDirectMusicSegmentState* state) = 0;
    virtual HRESULT GetTime(REFERENCE_TIME* referenceTime, MUSIC_TIME* musicTime) = 0;
    virtual HRESULT Stop(IDirectMusicSegment* segment, IDirectMusicSegmentState* state, MUSIC_TIME time,
                         DWORD flags) = 0;
    virtual HRESULT CloseDown() = 0;
};

extern const GUID CLSID_DirectMusic;
extern const GUID CLSID_DirectMusicLoader;
extern const GUID CLSID_DirectMusicPerformance;
extern const GUID CLSID_DirectMusicSegment;
extern const GUID IID_IDirectMusic;
extern const GUID IID_IDirectMusic8;
extern const GUID IID_IDirectMusicLoader8;
extern const GUID IID_IDirectMusicPerformance8;
extern const GUID IID_IDirectMusicSegment;
extern const GUID IID_IDirectMusicSegment8;
// SetParam: the segment holds a Standard MIDI File.
extern const GUID GUID_StandardMIDIFile;
