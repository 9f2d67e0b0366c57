// Music handles and the music back end: the MCI sequencer over a temporary
// copy of the MIDI data, with the data played as a Sound when the sequencer
// refuses it, or (MIDI mode 1) a DirectMusic performance of segments.
#include "sound/KyMusic.h"

#include <cstring>

#include "base/KyProcess.h"
#include "base/KySystemDll.h"
#include "file/KyFile.h"
#include "file/KyFilePlain.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "sound/KySound.h"
#include "sound/KySoundWin.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"
#include "text/KyCodeStr.h"
#include "win/dmusic.h"
#include "win/file.h"
#include "win/winmm.h"
#include "window/KyWindow.h"

namespace KyLib {

// Shared by every music handle: one MCI device, one temporary file and one fallback sound serve
// whichever music was started last.
constinit MusicWinStateRecord MusicWinState{};

namespace {

constexpr int kPathUnits = 2048;

MusicObject* MusicObjectGet(HandleValue handle, bool acceptLoading = false)
{
    // Negative values and handles of other kinds are refused before the slot is looked up.
    if (handle < 0 || HandleValueKind(handle) != HandleKindMusic) return nullptr;
    auto* m = static_cast<MusicObject*>(HandleResolve(handle));
    if (!m) return nullptr;
    // A non-zero load count means an asynchronous load is still pending; only callers passing
    // acceptLoading, the loaders themselves, may touch such a handle.
    if (!acceptLoading && m->header.loadCount.load() != 0) return nullptr;
    return m;
}

MCIERROR Mci(MCIDEVICEID device, UINT message, DWORD_PTR flags, void* params)
{
    return RuntimeApiTable.mciSendCommandW(device, message, flags, reinterpret_cast<DWORD_PTR>(params));
}

void TempFileDelete()
{
    MusicWinStateRecord& w = MusicWinState;
    // An empty path means no file is left. Either way the state ends with no file in use.
    if (w.tempPath[0]) DeleteFileW(w.tempPath);
    w.tempPath[0] = 0;
    w.tempInUse = 0;
}

void MciClose()
{
    MCI_GENERIC_PARMS close{};
    Mci(MusicWinState.mciDevice, MCI_CLOSE, 0, &close);
    // A closed device no longer repeats, so a later notification is not taken as one from a
    // repeating play.
    MusicWinState.mciRepeat = 0;
}

void FallbackSoundDrop()
{
    MusicWinStateRecord& w = MusicWinState;
    if (w.fallbackSound == 0) return;
    // Playback is stopped before the handle is deleted.
    SoundPlaybackStop(w.fallbackSound);
    DeleteSoundHandle(w.fallbackSound);
    w.fallbackSound = 0;
    w.fallbackActive = 0;
}

// The music's data as a Sound, kept in memory and converted while it plays.
int FallbackSoundPlay(MusicObject* m, int playType)
{
    MusicWinStateRecord& w = MusicWinState;
    SoundLoadParams params;
    SoundLoadParamsDefault(&params);
    params.dataKind = 2;
    // Built from the music's bytes in memory. A negative handle means the data could not be read
    // as a sound either, and the fallback state is then cleared.
    const HandleValue sound = SoundFromMemImage(&params, 1, -1, m->midiData, m->midiSize, 1, -1, 0, nullptr);
    if (sound < 0) {
        w.fallbackSound = 0;
        w.fallbackActive = 0;
        return -1;
    }
    SoundHandleSetVolume(m->volume, sound);
    // Only one fallback sound is kept; an earlier one is deleted when a new one takes its place.
    if (w.fallbackSound != 0) DeleteSoundHandle(w.fallbackSound);
    w.fallbackSound = sound;
    w.fallbackActive = 1;
    SoundPlaybackStart(sound, playType, 1);
    return 0;
}

int32_t PackLoadJob(AsyncLoadJob* job, int32_t* size, HandleValue handle, const char16_t* path)
{
    *size = 0;
    // Called first with no job to measure the parameter size, then again with the allocated job to
    // write it.
    if (JobParamPutInt(job, size, handle) != 0 || JobParamPutText(job, size, path) != 0) return -1;
    return 0;
}

}  // namespace

// ---- Kind callbacks ------------------------------------------------------------------

int32_t MusicHandleInitHook(void* object)
{
    static_cast<MusicObject*>(object)->volume = 255;
    return 0;
}

int32_t MusicHandleDeleteHook(void* object)
{
    auto* m = static_cast<MusicObject*>(object);
    const HandleValue h = m->header.handle;
    // A playing music is stopped before its segment and data are released.
    if (MusicHandleIsPlaying(h) == 1) MusicPlaybackStop(h);
    if (MusicWinRelease(m) < 0) return -1;
    if (m->midiData) {
        // The data is zeroed before it is freed.
        std::memset(m->midiData, 0, static_cast<size_t>(m->midiSize));
        KY_FREE(m->midiData);
        m->midiData = nullptr;
    }
    return 0;
}

// ---- Loading --------------------------------------------------------------------------

HandleValue MusicFileLoad(const char* path)
{
    if (!path) return -1;
    const int32_t narrow = NarrowCodePage();
    // The wide buffer holds the path's units plus 16 more. A path of 10 units gets 26 units, which
    // is 52 bytes.
    const int units = CodeStrLength(narrow, path);
    const size_t bytes = (static_cast<size_t>(units) + 16) * sizeof(char16_t);
    auto* wide = static_cast<char16_t*>(KY_ALLOC(bytes));
    if (!wide) return -1;
    CodeTextConvert(path, narrow, wide, static_cast<uint32_t>(bytes), WideCodePage());
    const HandleValue h = MusicFileLoadW(wide, AsyncLoadDefaultGet());
    KY_FREE(wide);
    return h;
}

HandleValue MusicFileLoadW(const char16_t* path, int async)
{
    if (!SoundSystemState.initialised.load() || !path) return -1;
    // While the main window is inactive, the inactive-wait hook runs first.
    if (!WindowActiveQuery()) WindowHooks.InactiveWait();
    const HandleValue h = HandleCreate(HandleKindMusic, 0, -1);
    if (h < 0) return -1;
    if (async) {
        char16_t full[kPathUnits];
        // The path is made full before packing, so the job carries the full path.
        FullPathBuild(path, full, sizeof full, nullptr);
        int32_t size = 0;
        AsyncLoadJob* job = PackLoadJob(nullptr, &size, h, full) == 0 ? LoadJobAlloc(size) : nullptr;
        if (job) {
            PackLoadJob(job, &size, h, full);
            job->procedure = MusicFileLoadAsyncJob;
            const HandleValue owners[] = {h};
            // After submission the handle is returned at once, still loading; the job fills it
            // later.
            if (LoadJobSubmit(job, owners, 1) == 0) return h;
            // A refused job is freed and the handle is destroyed, so the caller sees -1.
            KY_FREE(job);
        }
        HandleDestroy(h);
        return -1;
    }
    if (MusicFileLoadInto(h, path, 0) < 0) {
        HandleDestroy(h);
        return -1;
    }
    return h;
}

int32_t MusicFileLoadAsyncJob(AsyncLoadJob* job)
{
    int32_t offset = 0;
    // Parameters are taken back in the order PackLoadJob wrote them: the handle, then the path.
    const HandleValue h = JobParamTakeInt(job->params, &offset);
    const char16_t* path = JobParamTakeText(job->params, &offset);
    // A failure is reported through HandleLoadFailed; success counts the handle's load down.
    if (MusicFileLoadInto(h, path, 1) < 0) return HandleLoadFailed(h);
    return HandleLoadCountDown(h);
}

int MusicFileLoadInto(HandleValue handle, const char16_t* path, int inJob)
{
    // inJob lets a load job work on a handle that is still loading.
    if (!MusicObjectGet(handle, inJob != 0)) return -1;
    void* stream = StreamTableOpen(path, 0, 1, 0);
    if (!stream) {
        LogFormatAddWide(u"Music File Open Error : %s", path);
        return -1;
    }
    StreamTableSeek(stream, 0, kStreamSeekEnd);
    const int64_t length = StreamTableTell(stream);
    StreamTableSeek(stream, 0, kStreamSeekSet);
    // Only lengths from 0 up to just below 0x7FFFFFFF are taken. An empty file still gets a
    // one-byte block, so the allocation is never zero-sized.
    void* block = length >= 0 && length < 0x7FFFFFFF ? KY_ALLOC(static_cast<size_t>(length > 0 ? length : 1)) : nullptr;
    if (!block) {
        LogFormatAddWide(u"Music File Memory Alloc Error : %s", path);
        StreamTableClose(stream);
        return -1;
    }
    // The number of bytes actually read, not the measured length, becomes the music's size.
    const uint32_t got = StreamTableRead(block, 1, static_cast<uint32_t>(length), stream);
    StreamTableClose(stream);
    // MusicDataSet keeps its own copy, so this buffer is freed whatever the result.
    const int result = MusicDataSet(handle, block, static_cast<int>(got), inJob);
    KY_FREE(block);
    return result;
}

int MusicDataSet(HandleValue handle, const void* data, int size, int inJob)
{
    MusicObject* m = MusicObjectGet(handle, inJob != 0);
    // Size zero is allowed with a null pointer. A negative size, or a positive size without data,
    // is refused.
    if (!m || size < 0 || (size > 0 && !data)) return -1;
    // The copy is made before the old data is released, so a failed allocation leaves the handle's
    // data unchanged.
    auto* copy = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(size > 0 ? size : 1)));
    if (!copy) {
        LogTextAddWide(u"ミュージックデータを一時的に保存しておくメモリ領域の確保に失敗しました\n");
        return -1;
    }
    if (size > 0) std::memcpy(copy, data, static_cast<size_t>(size));
    if (m->midiData) {
        std::memset(m->midiData, 0, static_cast<size_t>(m->midiSize));
        KY_FREE(m->midiData);
    }
    m->midiData = copy;
    m->midiSize = size;
    // In DirectMusic mode the segment is rebuilt from the new data. A failure returns -1 with the
    // new data already in place.
    if (MidiSegmentLoad(m) < 0) return -1;
    m->playing = 0;
    return 0;
}

// ---- Playback --------------------------------------------------------------------------

int MusicPlaybackStart(HandleValue handle, int playType)
{
    if (!SoundBackendReady()) return -1;
    if (!WindowActiveQuery()) WindowHooks.InactiveWait();
    MusicObject* m = MusicObjectGet(handle);
    if (!m) return -1;
    MusicWinStateRecord& w = MusicWinState;
    // Only one music plays at a time: the one started last is stopped first, even when it is this
    // same handle.
    if (w.lastStarted != 0) MusicPlaybackStop(w.lastStarted);
    if (MusicWinPlay(m, playType) < 0) return -1;
    // Set under both back ends; in sequencer mode it is the shared playing flag that MciMidiNotify
    // clears.
    w.mciPlaying = 1;
    w.lastStarted = handle;
    // Play type 3 loops: while loop is 1, MciMidiNotify restarts the sequencer instead of closing
    // it.
    w.loop = playType == 3 ? 1 : 0;
    m->playing = 1;
    // confirmed goes back to 0, so MusicWinStatusUpdate waits to see the segment playing again.
    m->confirmed = 0;
    // Play type 0 blocks. Messages are pumped until the pump returns non-zero or the music stops,
    // and then the music is stopped.
    if (playType == 0) {
        while (WindowHooks.PumpMessages() == 0 && MusicHandleIsPlaying(handle) != 0) {}
        MusicPlaybackStop(handle);
    }
    return 0;
}

int MusicPlaybackStop(HandleValue handle)
{
    if (!SoundBackendReady()) return -1;
    MusicObject* m = MusicObjectGet(handle);
    if (!m) return -1;
    MusicWinStateRecord& w = MusicWinState;
    // While a fallback sound exists, stopping any music handle drops that sound and leaves the
    // back end and the handle's flags as they were.
    if (w.fallbackSound != 0) {
        FallbackSoundDrop();
        return 0;
    }
    // loop is cleared before MusicWinStop, because its call to MciMidiNotify would otherwise
    // restart the sequencer instead of closing it.
    w.loop = 0;
    if (MusicWinStop(m) < 0) return -1;
    m->playing = 0;
    m->confirmed = 0;
    return 0;
}

int MusicHandleIsPlaying(HandleValue handle)
{
    if (!SoundBackendReady()) return -1;
    MusicObject* m = MusicObjectGet(handle);
    if (!m) return -1;
    // While a fallback sound exists, its state is reported for every music handle.
    if (MusicWinState.fallbackSound != 0) return SoundHandleIsPlaying(MusicWinState.fallbackSound);
    return SoundWinMusicIsPlaying(m);
}

int CurrentMusicIsPlaying()
{
    if (MusicWinState.fallbackSound == 0) return 0;
    // Only an answer of exactly 1 counts, so errors read as not playing.
    return SoundHandleIsPlaying(MusicWinState.fallbackSound) == 1 ? 1 : 0;
}

int CurrentMusicStop()
{
    FallbackSoundDrop();
    return 0;
}

int MusicEndProcess()
{
    if (!SoundBackendReady()) return -1;
    HandleManager& manager = HandleManagers[HandleKindMusic];
    if (!manager.initialised.load()) return -1;
    // Every used slot of the music kind is walked, and only objects marked playing are polled.
    for (int32_t slot = manager.lowestUsed.load(); slot <= manager.highestUsed.load(); ++slot) {
        auto* m = static_cast<MusicObject*>(manager.slots[slot].load());
        if (!m || !m->playing) continue;
        if (MusicWinStatusUpdate(m) < 0) return -1;
    }
    return 0;
}

// ---- The back end ----------------------------------------------------------------------

namespace {

bool DirectMusicMode() { return SoundWinState.midiMode == 1; }

IDirectMusicSegment8* SegmentOf(const MusicObject* m) { return static_cast<IDirectMusicSegment8*>(m->segment); }

}  // namespace

// The sequencer needs nothing prepared; DirectMusic makes the segment and
// downloads its instruments.
int MidiSegmentLoad(MusicObject* m)
{
    // In sequencer mode nothing needs preparing, and 0 is returned.
    if (!DirectMusicMode()) return 0;
    SoundWinStateRecord& s = SoundWinState;
    // New data for a handle replaces its segment.
    MusicWinRelease(m);
    // The loader reads the segment straight from the music's bytes in memory.
    DMUS_OBJECTDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_MEMORY;
    desc.guidClass = CLSID_DirectMusicSegment;
    desc.pbMemData = m->midiData;
    desc.llMemLength = m->midiSize;
    IDirectMusicSegment8* segment = nullptr;
    // A missing loader, a failed GetObject or a null result all end in -1, with no segment kept.
    if (!s.musicLoader ||
        FAILED(s.musicLoader->GetObject(&desc, IID_IDirectMusicSegment8, reinterpret_cast<void**>(&segment))) ||
        !segment) {
        LogTextAddWide(u"ミュージックデータから DirectMusicSegment8 を取得する処理が失敗しました\n");
        return -1;
    }
    m->segment = segment;
    segment->SetParam(GUID_StandardMIDIFile, 0xFFFFFFFFu, 0, 0, nullptr);
    // Downloading loads the segment's instruments into the performance before it is played.
    segment->Download(s.musicPerformance);
    return 0;
}

int MusicWinPlay(MusicObject* m, int playType)
{
    MusicWinStateRecord& w = MusicWinState;
    if (DirectMusicMode()) {
        IDirectMusicPerformance8* performance = SoundWinState.musicPerformance;
        IDirectMusicSegment8* segment = SegmentOf(m);
        if (!performance || !segment) return -1;
        // Play type 3 repeats the segment without end; any other type plays it once.
        segment->SetRepeats(playType == 3 ? DMUS_SEG_REPEAT_INFINITE : 0);
        performance->PlaySegmentEx(segment, nullptr, nullptr, DMUS_SEGF_REFTIME, 0, nullptr, nullptr, nullptr);
        REFERENCE_TIME now = 0;
        performance->GetTime(&now, nullptr);
        // REFERENCE_TIME counts 100-nanosecond units, so dividing by 10000 gives milliseconds:
        // 123450000 becomes 12345.
        m->startTime = static_cast<int32_t>(now / 10000);
        w.tempInUse = 0;
        return 0;
    }
    // Any file left from an earlier play is removed before a new one is made.
    TempFileDelete();
    HANDLE file = CreateTempFileWin(w.tempPath, sizeof w.tempPath);
    if (!file) {
        w.tempPath[0] = 0;
        return -1;
    }
    uint32_t written = 0;
    // The music's bytes go to the temporary file, which the sequencer then opens by name.
    WriteFileWin(file, m->midiData, static_cast<uint32_t>(m->midiSize), &written);
    CloseWriteFileWin(file);

    MCI_OPEN_PARMSW open{};
    open.lpstrDeviceType = u"sequencer";
    open.lpstrElementName = w.tempPath;
    // A short write or a refused open sends the data to be played as a Sound instead.
    if (written != static_cast<uint32_t>(m->midiSize) ||
        Mci(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, &open) != 0) {
        // Not MIDI: play the data as a Sound.
        TempFileDelete();
        return FallbackSoundPlay(m, playType);
    }
    // The device id is kept for every later command and for MciClose.
    w.mciDevice = open.wDeviceID;

    MCI_STATUS_PARMS status{};
    status.dwItem = MCI_SEQ_STATUS_PORT;
    if (Mci(w.mciDevice, MCI_STATUS, MCI_STATUS_ITEM, &status) != 0) {
        MciClose();
        LogTextAddWide(u"ＭＩＤＩ演奏開始処理でエラーが起きました１\n");
        TempFileDelete();
        return -1;
    }
    // Only the MIDI mapper port is accepted, compared against the low 16 bits of the returned
    // value.
    if ((status.dwReturn & 0xFFFF) != MCI_SEQ_MAPPER) {
        MciClose();
        LogTextAddWide(u"ＭＩＤＩ演奏開始処理でエラーが起きました２\n");
        TempFileDelete();
        return -1;
    }
    MCI_PLAY_PARMS play{};
    // With MCI_NOTIFY, the end-of-play notification goes to the main window.
    play.dwCallback = reinterpret_cast<DWORD_PTR>(MainWindowHandleQuery());
    // A looping music repeats on the sequencer's own clock where the device
    // can: restarted from the end notification, each loop point would wait
    // for the main thread's next pump, as late as a slow frame. A device
    // that refuses the repeat is restarted from the notification.
    w.mciRepeat = playType == 3 && Mci(w.mciDevice, MCI_PLAY, MCI_NOTIFY | MCI_DGV_PLAY_REPEAT, &play) == 0 ? 1 : 0;
    // When the repeating play was not asked for, or was refused, a plain play is started. If that
    // fails, the device is closed and the file removed.
    if (!w.mciRepeat && Mci(w.mciDevice, MCI_PLAY, MCI_NOTIFY, &play) != 0) {
        MciClose();
        LogTextAddWide(u"ＭＩＤＩ演奏に失敗しました\n");
        TempFileDelete();
        return -1;
    }
    // The file stays until the sequencer is closed.
    w.tempInUse = 1;
    return 0;
}

int MciMidiNotify()
{
    MusicWinStateRecord& w = MusicWinState;
    if (w.loop == 1) {
        // The device repeats by itself: a notification then is one left
        // over from an earlier play, and restarts nothing.
        if (w.mciRepeat) return 0;
        MCI_PLAY_PARMS play{};
        play.dwCallback = reinterpret_cast<DWORD_PTR>(MainWindowHandleQuery());
        play.dwFrom = 0;
        // Replays from the start, again with notification, so each end of play brings the next
        // restart.
        Mci(w.mciDevice, MCI_PLAY, MCI_NOTIFY | MCI_FROM, &play);
        w.mciPlaying = 1;
    } else if (w.mciPlaying == 1) {
        MciClose();
        w.mciPlaying = 0;
        // The sequencer is done with its copy of the data.
        if (w.tempInUse) TempFileDelete();
    }
    return 0;
}

int MusicWinStop(MusicObject* m)
{
    if (DirectMusicMode()) {
        if (SoundWinState.musicPerformance && SegmentOf(m)) SoundWinState.musicPerformance->StopEx(SegmentOf(m), 0, 0);
    } else {
        // With loop already cleared by MusicPlaybackStop, this closes the device if the sequencer
        // was playing.
        MciMidiNotify();
        // The main window's messages are pumped five times after the close.
        for (int i = 0; i < 5; ++i) WindowHooks.PumpMessages();
    }
    if (MusicWinState.tempInUse) TempFileDelete();
    return 0;
}

int MusicWinStatusUpdate(MusicObject* m)
{
    if (!DirectMusicMode() || !SoundWinState.musicPerformance || !SegmentOf(m)) return 0;
    // Any answer other than S_FALSE, errors included, counts as playing.
    const bool playing = SoundWinState.musicPerformance->IsPlaying(SegmentOf(m), nullptr) != S_FALSE;
    // Until the performance has once reported the segment playing, a "not
    // playing" means that it has not started yet.
    if (!m->confirmed) {
        if (playing) m->confirmed = 1;
    } else {
        // Once confirmed, the flag follows the performance. MusicEndProcess and
        // SoundWinMusicIsPlaying read it.
        m->playing = playing ? 1 : 0;
    }
    return 0;
}

int MusicWinRelease(MusicObject* m)
{
    IDirectMusicSegment8* segment = SegmentOf(m);
    if (!segment) return 0;
    SoundWinStateRecord& s = SoundWinState;
    // The instruments are unloaded and the loader drops its cached object before the segment's own
    // reference is released.
    if (s.musicPerformance) segment->Unload(s.musicPerformance);
    if (s.musicLoader) s.musicLoader->ReleaseObjectByUnknown(segment);
    segment->Release();
    // Cleared so that a second release does nothing.
    m->segment = nullptr;
    return 0;
}

int SoundWinMusicIsPlaying(MusicObject* m)
{
    switch (SoundWinState.midiMode) {
    // Sequencer mode has one shared flag, so every handle reads the same value.
    case 0: return MusicWinState.mciPlaying;
    // DirectMusic mode uses the per-handle flag kept by MusicWinStatusUpdate.
    case 1: return m->playing;
    default: return -1;
    }
}

int MusicWinShutDown()
{
    MusicWinStateRecord& w = MusicWinState;
    // The device is closed only if it was playing in sequencer mode.
    if (w.mciPlaying && !DirectMusicMode()) MciClose();
    w.mciPlaying = 0;
    TempFileDelete();
    w.loop = 0;
    w.lastStarted = 0;
    return 0;
}

}  // namespace KyLib
