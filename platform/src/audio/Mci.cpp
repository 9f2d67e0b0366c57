// The MCI sequencer: MIDI files played by the layer's synthesizer
// (MidiSynth.h). A device posts MM_MCINOTIFY to its callback window when its
// play ends by itself.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "AudioMixer.h"
#include "MidiSynth.h"
#include "win/file.h"
#include "win/kyaudio.h"
#include "win/kymidi.h"
#include "win/user.h"
#include "win/winmm.h"

namespace KyPlatform {
namespace {

// Files over 64 MiB are refused before any of them is read.
constexpr size_t kMidiImageMax = 64u << 20;

// One open MCI device. It owns its song, which Close destroys. notifyWindow is atomic because Play
// and Stop rewrite it while the end hook may read and clear it.
struct SequencerDevice {
    MCIDEVICEID id = 0;
    MidiSong* song = nullptr;
    std::atomic<HWND> notifyWindow{nullptr};  // also read by the synthesizer's hook
};

// port and repeatAccepted are process-wide settings, set by MciSequencerPortSet and
// MciSequencerRepeatSet and read under the same mutex as the device list.
struct SequencerState {
    std::mutex mutex;  // the devices
    std::vector<SequencerDevice*> devices;
    MCIDEVICEID nextId = 1;
    uint32_t port = MCI_SEQ_MAPPER;
    bool repeatAccepted = true;
};

SequencerState& State()
{
    // Allocated once and never deleted, so the mutex and list are not destroyed while a device may
    // still be in use.
    static auto* state = new SequencerState();
    return *state;
}

// The synthesizer's end hook: the device's window hears of it, once.
void PlayEnded(void* context)
{
    // exchange posts at most once for each window that Play sets: a second end, or an end after
    // Stop cleared the window, finds null. lParam carries the device ID.
    auto* d = static_cast<SequencerDevice*>(context);
    if (HWND window = d->notifyWindow.exchange(nullptr))
        PostMessageW(window, MM_MCINOTIFY, MCI_NOTIFY_SUCCESSFUL, static_cast<LPARAM>(d->id));
}

SequencerDevice* DeviceFind(SequencerState& s, MCIDEVICEID id)
{
    for (SequencerDevice* d : s.devices)
        if (d->id == id) return d;
    return nullptr;
}

bool ElementRead(LPCWSTR path, std::vector<uint8_t>* bytes)
{
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    // A negative size or one over the limit fails. An empty file reads successfully here and is
    // left for MidiImageCheck, which refuses anything under 14 bytes.
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 && static_cast<uint64_t>(size.QuadPart) <= kMidiImageMax;
    if (ok) {
        bytes->resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        // The whole file must arrive in one ReadFile; a short read fails. The DWORD cast holds
        // because the size is at most 64 MiB.
        ok = bytes->empty() ||
             (ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr) && got == bytes->size());
    }
    CloseHandle(file);
    return ok;
}

// Compares the whole string against "sequencer", folding ASCII capitals only. "Sequencer" matches,
// while "sequencer2" fails at its tenth character and "seq" fails the final length test.
bool IsSequencerType(LPCWSTR type)
{
    static const char kName[] = "sequencer";
    size_t i = 0;
    for (; type[i]; ++i) {
        if (i >= sizeof kName - 1) return false;
        char16_t c = type[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != static_cast<char16_t>(kName[i])) return false;
    }
    return i == sizeof kName - 1;
}

// Without MCI_OPEN_TYPE, any element is taken as a sequencer file. The file is read and checked
// before the device reference is taken, so a bad file acquires nothing. MidiImageCheck also finds
// the standard MIDI data inside an RMID wrapper, which is why the song is made from offset and
// size.
MCIERROR Open(DWORD flags, MCI_OPEN_PARMSW* p)
{
    if (!p || !(flags & MCI_OPEN_ELEMENT) || !p->lpstrElementName) return MCIERR_MISSING_PARAMETER;
    if ((flags & MCI_OPEN_TYPE) && (!p->lpstrDeviceType || !IsSequencerType(p->lpstrDeviceType)))
        return MCIERR_INVALID_DEVICE_NAME;
    std::vector<uint8_t> image;
    if (!ElementRead(p->lpstrElementName, &image)) return MCIERR_FILE_NOT_FOUND;
    size_t offset = 0, size = 0;
    if (MidiImageCheck(image.data(), image.size(), &offset, &size) != 0) return MCIERR_INVALID_FILE;
    if (!AudioDeviceAcquire()) return MCIERR_OUT_OF_MEMORY;
    auto* d = new SequencerDevice();
    d->song = MidiSongCreate(image.data() + offset, size);
    if (!d->song) {
        delete d;
        AudioDeviceRelease();
        return MCIERR_OUT_OF_MEMORY;
    }
    SequencerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // IDs count up from 1 and skip 0 when the counter wraps, so 0 is never issued.
    d->id = s.nextId++;
    if (s.nextId == 0) s.nextId = 1;
    s.devices.push_back(d);
    p->wDeviceID = d->id;
    return 0;
}

MCIERROR Close(MCIDEVICEID id)
{
    SequencerState& s = State();
    SequencerDevice* d = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        d = DeviceFind(s, id);
        if (!d) return MCIERR_INVALID_DEVICE_ID;
        // Once out of the list, no other call can find the device, so the song is destroyed and
        // the device reference released after the mutex is let go.
        s.devices.erase(std::find(s.devices.begin(), s.devices.end(), d));
    }
    // A play that ended lets its last notes ring; one still going fades.
    MidiSongDestroy(d->song);
    delete d;
    AudioDeviceRelease();
    return 0;
}

MCIERROR Play(MCIDEVICEID id, DWORD flags, const MCI_PLAY_PARMS* p)
{
    // p is needed only for MCI_FROM and MCI_NOTIFY. A start position is accepted only when it is
    // 0, and an end position never.
    if ((flags & (MCI_FROM | MCI_NOTIFY)) && !p) return MCIERR_MISSING_PARAMETER;
    if ((flags & MCI_FROM) && p->dwFrom != 0) return MCIERR_UNSUPPORTED_FUNCTION;
    if (flags & MCI_TO) return MCIERR_UNSUPPORTED_FUNCTION;
    SequencerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    SequencerDevice* d = DeviceFind(s, id);
    if (!d) return MCIERR_INVALID_DEVICE_ID;
    // A repeating play is refused only after MciSequencerRepeatSet(false).
    if ((flags & MCI_DGV_PLAY_REPEAT) && !s.repeatAccepted) return MCIERR_UNRECOGNIZED_KEYWORD;
    // The window is set before the synthesizer may run the hook.
    d->notifyWindow = (flags & MCI_NOTIFY) ? reinterpret_cast<HWND>(p->dwCallback) : nullptr;
    // A repeating play starts each pass on the synthesizer's clock, at the
    // sample where the last one ends.
    const int repeats = (flags & MCI_DGV_PLAY_REPEAT) ? -1 : 0;
    // repeats is -1 for a repeating play and 0 otherwise, and the MCI_FROM flag is passed through
    // as a bool. A failure is reported as out of memory.
    if (!MidiSongPlay(d->song, (flags & MCI_FROM) != 0, repeats, PlayEnded, d)) return MCIERR_OUT_OF_MEMORY;
    return 0;
}

MCIERROR Stop(MCIDEVICEID id)
{
    SequencerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    SequencerDevice* d = DeviceFind(s, id);
    if (!d) return MCIERR_INVALID_DEVICE_ID;
    MidiSongStop(d->song);
    // Clearing the window after the stop keeps any later end of this play from posting a
    // notification.
    d->notifyWindow = nullptr;
    return 0;
}

MCIERROR Status(MCIDEVICEID id, DWORD flags, MCI_STATUS_PARMS* p)
{
    if (!p || !(flags & MCI_STATUS_ITEM)) return MCIERR_MISSING_PARAMETER;
    SequencerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    SequencerDevice* d = DeviceFind(s, id);
    if (!d) return MCIERR_INVALID_DEVICE_ID;
    switch (p->dwItem) {
    case MCI_SEQ_STATUS_PORT: p->dwReturn = s.port; return 0;
    case MCI_STATUS_MODE: {
        const MidiSongStatus status = MidiSongStatusQuery(d->song);
        // A song that is Waiting is still reported as playing; every other status reports stopped.
        const bool playing = status == MidiSongStatus::Sounding || status == MidiSongStatus::Waiting;
        p->dwReturn = playing ? MCI_MODE_PLAY : MCI_MODE_STOP;
        return 0;
    }
    default: return MCIERR_UNSUPPORTED_FUNCTION;
    }
}

}  // namespace

// Changes the value that MCI_SEQ_STATUS_PORT reports for every device.
void MciSequencerPortSet(uint32_t port)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().port = port;
}

void MciSequencerRepeatSet(bool accepted)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().repeatAccepted = accepted;
}

// Counts the devices opened and not yet closed.
int MciOpenDeviceCount()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    return static_cast<int>(State().devices.size());
}

}  // namespace KyPlatform

// Handles five commands and rejects all others. param1 carries the flags and param2 the command's
// parameter block. MCI_OPEN ignores device and returns the new ID in wDeviceID.
MCIERROR mciSendCommandW(MCIDEVICEID device, UINT message, DWORD_PTR param1, DWORD_PTR param2)
{
    const DWORD flags = static_cast<DWORD>(param1);
    switch (message) {
    case MCI_OPEN: return KyPlatform::Open(flags, reinterpret_cast<MCI_OPEN_PARMSW*>(param2));
    case MCI_CLOSE: return KyPlatform::Close(device);
    case MCI_PLAY: return KyPlatform::Play(device, flags, reinterpret_cast<const MCI_PLAY_PARMS*>(param2));
    case MCI_STOP: return KyPlatform::Stop(device);
    case MCI_STATUS: return KyPlatform::Status(device, flags, reinterpret_cast<MCI_STATUS_PARMS*>(param2));
    default: return MCIERR_UNRECOGNIZED_COMMAND;
    }
}
