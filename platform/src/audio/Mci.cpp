// The MCI sequencer: MIDI files played by one shared FluidSynth synthesizer
// that renders inside the audio mixer, so that the MIDI clock follows the
// audio clock (the real device's or the tests' virtual one). A device posts
// MM_MCINOTIFY to its callback window when its play ends by itself.
#include <fluidsynth.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioMixer.h"
#include "win/file.h"
#include "win/kyaudio.h"
#include "win/kymidi.h"
#include "win/user.h"
#include "win/winmm.h"

namespace KyPlatform {
namespace {

constexpr size_t kMidiImageMax = 64u << 20;

struct SequencerDevice {
    MCIDEVICEID id = 0;
    std::vector<uint8_t> smf;
    fluid_player_t* player = nullptr;
    bool playing = false;
    HWND notifyWindow = nullptr;
};

class SynthSource final : public MixSource {
public:
    void Mix(float* out, int frames) override;
};

struct SequencerState {
    std::mutex synthMutex;  // creation of the synthesizer and font loads
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    int fontId = -1;
    std::string loadedFont;      // path of the loaded font, "" none
    std::string requestedFont;   // as MidiSoundFontSet gave it
    bool fontRequested = false;  // false: the default search
    uint32_t port = MCI_SEQ_MAPPER;
    // Guarded by the mixer lock:
    std::vector<SequencerDevice*> devices;
    MCIDEVICEID nextId = 1;
    SynthSource source;
    bool sourceAdded = false;
    std::vector<float> left, right;
};

SequencerState& State()
{
    static auto* state = new SequencerState();
    return *state;
}

// ---- The MIDI image check ------------------------------------------------------------

uint32_t Be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// A variable-length number of at most four bytes inside [pos, end).
bool ReadVarLength(const uint8_t* data, size_t end, size_t* pos, uint32_t* value)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        if (*pos >= end) return false;
        const uint8_t b = data[(*pos)++];
        v = v << 7 | (b & 0x7F);
        if (!(b & 0x80)) {
            *value = v;
            return true;
        }
    }
    return false;
}

bool TrackCheck(const uint8_t* data, size_t pos, size_t end)
{
    uint8_t running = 0;
    while (pos < end) {
        uint32_t delta;
        if (!ReadVarLength(data, end, &pos, &delta)) return false;
        if (pos >= end) return false;
        uint8_t status = data[pos];
        if (status & 0x80) {
            ++pos;
        } else {
            if (!running) return false;
            status = running;
        }
        if (status == 0xFF) {
            if (pos >= end) return false;
            const uint8_t type = data[pos++];
            uint32_t length;
            if (!ReadVarLength(data, end, &pos, &length) || length > end - pos) return false;
            pos += length;
            if (type == 0x2F) return true;  // end of track
            running = 0;
        } else if (status == 0xF0 || status == 0xF7) {
            uint32_t length;
            if (!ReadVarLength(data, end, &pos, &length) || length > end - pos) return false;
            pos += length;
            running = 0;
        } else if (status >= 0xF0) {
            return false;  // no other system message belongs in a file
        } else {
            running = status;
            const size_t bytes = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            if (bytes > end - pos) return false;
            for (size_t i = 0; i < bytes; ++i)
                if (data[pos + i] & 0x80) return false;
            pos += bytes;
        }
    }
    return true;  // a track may end without its end-of-track event
}

int SmfCheck(const uint8_t* data, size_t size)
{
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0) return -1;
    const uint32_t headerSize = Be32(data + 4);
    if (headerSize < 6 || headerSize > size - 8) return -1;
    const uint16_t format = Be16(data + 8);
    const uint16_t tracks = Be16(data + 10);
    const uint16_t division = Be16(data + 12);
    if (format > 2 || tracks == 0 || division == 0) return -1;
    if (division & 0x8000) {
        // Frames per second (negated) and ticks per frame.
        const int fps = -static_cast<int8_t>(division >> 8);
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || (division & 0xFF) == 0) return -1;
    }
    size_t pos = 8 + static_cast<size_t>(headerSize);
    int found = 0;
    while (found < tracks && size - pos >= 8) {
        const uint32_t chunk = Be32(data + pos + 4);
        const size_t body = pos + 8;
        if (chunk > size - body) return -1;
        if (std::memcmp(data + pos, "MTrk", 4) == 0) {
            if (!TrackCheck(data, body, body + chunk)) return -1;
            ++found;
        }
        pos = body + chunk;
    }
    return found == tracks ? 0 : -1;
}

// ---- The synthesizer ------------------------------------------------------------------

void QuietLog(int, const char*, void*) {}

const char* const kDefaultFonts[] = {
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf3/default-GM.sf3",
};

// Creates the synthesizer at first use and loads the font asked for.
// Failing to load a font is no error: MIDI then plays silently.
bool SynthPrepare(SequencerState& s)
{
    std::lock_guard<std::mutex> lock(s.synthMutex);
    if (!s.synth) {
        for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) fluid_set_log_function(level, QuietLog, nullptr);
        s.settings = new_fluid_settings();
        if (!s.settings) return false;
        fluid_settings_setnum(s.settings, "synth.sample-rate", static_cast<double>(kAudioDeviceRate));
        fluid_settings_setstr(s.settings, "player.timing-source", "sample");
        fluid_settings_setint(s.settings, "synth.cpu-cores", 1);
        // A General MIDI font holds well over a hundred megabytes of samples;
        // only those of the programs a song selects are read, when it does.
        fluid_settings_setint(s.settings, "synth.dynamic-sample-loading", 1);
        s.synth = new_fluid_synth(s.settings);
        if (!s.synth) {
            delete_fluid_settings(s.settings);
            s.settings = nullptr;
            return false;
        }
    }
    std::string wanted;
    if (s.fontRequested) {
        wanted = s.requestedFont;
    } else {
        for (const char* path : kDefaultFonts) {
            if (fluid_is_soundfont(path)) {
                wanted = path;
                break;
            }
        }
    }
    if (wanted == s.loadedFont) return true;
    if (s.fontId >= 0) fluid_synth_sfunload(s.synth, s.fontId, 1);
    s.fontId = -1;
    s.loadedFont.clear();
    if (!wanted.empty() && fluid_is_soundfont(wanted.c_str())) {
        const int id = fluid_synth_sfload(s.synth, wanted.c_str(), 1);
        if (id != FLUID_FAILED) {
            s.fontId = id;
            s.loadedFont = wanted;
        }
    }
    return true;
}

// The play has ended once the clock has passed the last event; the player
// itself reports that only after letting the last notes ring for a while.
bool PlayerEnded(fluid_player_t* player)
{
    if (fluid_player_get_status(player) == FLUID_PLAYER_DONE) return true;
    const int total = fluid_player_get_total_ticks(player);
    return total > 0 && fluid_player_get_current_tick(player) >= total;
}

void SynthSource::Mix(float* out, int frames)
{
    SequencerState& s = State();
    bool any = false;
    for (SequencerDevice* d : s.devices) any = any || d->playing;
    if (!any) return;
    s.left.resize(static_cast<size_t>(frames));
    s.right.resize(static_cast<size_t>(frames));
    std::fill(s.left.begin(), s.left.end(), 0.0f);
    std::fill(s.right.begin(), s.right.end(), 0.0f);
    fluid_synth_write_float(s.synth, frames, s.left.data(), 0, 1, s.right.data(), 0, 1);
    for (int i = 0; i < frames; ++i) {
        out[2 * i] += s.left[i];
        out[2 * i + 1] += s.right[i];
    }
    for (SequencerDevice* d : s.devices) {
        if (!d->playing || !PlayerEnded(d->player)) continue;
        d->playing = false;
        if (d->notifyWindow) {
            PostMessageW(d->notifyWindow, MM_MCINOTIFY, MCI_NOTIFY_SUCCESSFUL, static_cast<LPARAM>(d->id));
            d->notifyWindow = nullptr;
        }
    }
}

SequencerDevice* DeviceFind(SequencerState& s, MCIDEVICEID id)
{
    for (SequencerDevice* d : s.devices)
        if (d->id == id) return d;
    return nullptr;
}

void PlayerDrop(SequencerState& s, SequencerDevice* d)
{
    if (!d->player) return;
    fluid_player_stop(d->player);
    delete_fluid_player(d->player);
    d->player = nullptr;
    fluid_synth_all_sounds_off(s.synth, -1);
}

bool ElementRead(LPCWSTR path, std::vector<uint8_t>* bytes)
{
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 && static_cast<uint64_t>(size.QuadPart) <= kMidiImageMax;
    if (ok) {
        bytes->resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        ok = bytes->empty() ||
             (ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr) && got == bytes->size());
    }
    CloseHandle(file);
    return ok;
}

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

MCIERROR Open(DWORD flags, MCI_OPEN_PARMSW* p)
{
    if (!p || !(flags & MCI_OPEN_ELEMENT) || !p->lpstrElementName) return MCIERR_MISSING_PARAMETER;
    if ((flags & MCI_OPEN_TYPE) && (!p->lpstrDeviceType || !IsSequencerType(p->lpstrDeviceType)))
        return MCIERR_INVALID_DEVICE_NAME;
    auto* d = new SequencerDevice();
    std::vector<uint8_t> image;
    if (!ElementRead(p->lpstrElementName, &image)) {
        delete d;
        return MCIERR_FILE_NOT_FOUND;
    }
    size_t offset = 0, size = 0;
    if (MidiImageCheck(image.data(), image.size(), &offset, &size) != 0) {
        delete d;
        return MCIERR_INVALID_FILE;
    }
    d->smf.assign(image.begin() + static_cast<std::ptrdiff_t>(offset),
                  image.begin() + static_cast<std::ptrdiff_t>(offset + size));
    SequencerState& s = State();
    if (!SynthPrepare(s) || !AudioDeviceAcquire()) {
        delete d;
        return MCIERR_OUT_OF_MEMORY;
    }
    std::lock_guard<std::recursive_mutex> lock(MixerMutex());
    d->id = s.nextId++;
    if (s.nextId == 0) s.nextId = 1;
    s.devices.push_back(d);
    if (!s.sourceAdded) {
        MixerSourceAdd(&s.source);
        s.sourceAdded = true;
    }
    p->wDeviceID = d->id;
    return 0;
}

MCIERROR Close(MCIDEVICEID id)
{
    SequencerState& s = State();
    {
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        SequencerDevice* d = DeviceFind(s, id);
        if (!d) return MCIERR_INVALID_DEVICE_ID;
        PlayerDrop(s, d);
        s.devices.erase(std::find(s.devices.begin(), s.devices.end(), d));
        delete d;
        if (s.devices.empty() && s.sourceAdded) {
            MixerSourceRemove(&s.source);
            s.sourceAdded = false;
        }
    }
    AudioDeviceRelease();
    return 0;
}

MCIERROR Play(MCIDEVICEID id, DWORD flags, const MCI_PLAY_PARMS* p)
{
    if ((flags & (MCI_FROM | MCI_NOTIFY)) && !p) return MCIERR_MISSING_PARAMETER;
    if ((flags & MCI_FROM) && p->dwFrom != 0) return MCIERR_UNSUPPORTED_FUNCTION;
    if (flags & MCI_TO) return MCIERR_UNSUPPORTED_FUNCTION;
    SequencerState& s = State();
    std::lock_guard<std::recursive_mutex> lock(MixerMutex());
    SequencerDevice* d = DeviceFind(s, id);
    if (!d) return MCIERR_INVALID_DEVICE_ID;
    // A player is made anew for every start from the top: a finished one is
    // not restarted.
    if ((flags & MCI_FROM) || !d->player || PlayerEnded(d->player)) {
        PlayerDrop(s, d);
        d->player = new_fluid_player(s.synth);
        if (!d->player) return MCIERR_OUT_OF_MEMORY;
        if (fluid_player_add_mem(d->player, d->smf.data(), d->smf.size()) != FLUID_OK ||
            fluid_player_play(d->player) != FLUID_OK) {
            PlayerDrop(s, d);
            return MCIERR_INVALID_FILE;
        }
    } else if (!d->playing) {
        fluid_player_play(d->player);
    }
    d->playing = true;
    d->notifyWindow = (flags & MCI_NOTIFY) ? reinterpret_cast<HWND>(p->dwCallback) : nullptr;
    return 0;
}

MCIERROR Stop(MCIDEVICEID id)
{
    SequencerState& s = State();
    std::lock_guard<std::recursive_mutex> lock(MixerMutex());
    SequencerDevice* d = DeviceFind(s, id);
    if (!d) return MCIERR_INVALID_DEVICE_ID;
    if (d->player) fluid_player_stop(d->player);
    fluid_synth_all_sounds_off(s.synth, -1);
    d->playing = false;
    d->notifyWindow = nullptr;
    return 0;
}

MCIERROR Status(MCIDEVICEID id, DWORD flags, MCI_STATUS_PARMS* p)
{
    if (!p || !(flags & MCI_STATUS_ITEM)) return MCIERR_MISSING_PARAMETER;
    SequencerState& s = State();
    std::lock_guard<std::recursive_mutex> lock(MixerMutex());
    SequencerDevice* d = DeviceFind(s, id);
    if (!d) return MCIERR_INVALID_DEVICE_ID;
    switch (p->dwItem) {
    case MCI_SEQ_STATUS_PORT: p->dwReturn = s.port; return 0;
    case MCI_STATUS_MODE: p->dwReturn = d->playing ? MCI_MODE_PLAY : MCI_MODE_STOP; return 0;
    default: return MCIERR_UNSUPPORTED_FUNCTION;
    }
}

}  // namespace

void MidiSynthPreload()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The thread holds the synthesizer's lock while it loads: a sequencer
        // opened meanwhile waits for the font instead of playing without it.
        std::thread([] { SynthPrepare(State()); }).detach();
    });
}

int MidiImageCheck(const uint8_t* data, size_t size, size_t* smfOffset, size_t* smfSize)
{
    if (!data) return -1;
    size_t offset = 0;
    size_t length = size;
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0) {
        if (std::memcmp(data + 8, "RMID", 4) != 0) return -1;
        const size_t formEnd = std::min<size_t>(size, 8 + static_cast<size_t>(Le32(data + 4)));
        size_t pos = 12;
        bool found = false;
        while (formEnd >= 8 && pos <= formEnd - 8) {
            const uint32_t chunk = Le32(data + pos + 4);
            if (chunk > formEnd - pos - 8) return -1;
            if (std::memcmp(data + pos, "data", 4) == 0) {
                offset = pos + 8;
                length = chunk;
                found = true;
                break;
            }
            pos += 8 + static_cast<size_t>(chunk) + (chunk & 1);
        }
        if (!found) return -1;
    }
    if (SmfCheck(data + offset, length) != 0) return -1;
    if (smfOffset) *smfOffset = offset;
    if (smfSize) *smfSize = length;
    return 0;
}

void MidiSoundFontSet(const char* path)
{
    SequencerState& s = State();
    std::lock_guard<std::mutex> lock(s.synthMutex);
    s.fontRequested = path != nullptr;
    s.requestedFont = path ? path : "";
}

int MidiSoundFontLoaded()
{
    SequencerState& s = State();
    std::lock_guard<std::mutex> lock(s.synthMutex);
    return s.fontId >= 0 ? 1 : 0;
}

void MciSequencerPortSet(uint32_t port)
{
    std::lock_guard<std::recursive_mutex> lock(MixerMutex());
    State().port = port;
}

int MciOpenDeviceCount()
{
    std::lock_guard<std::recursive_mutex> lock(MixerMutex());
    return static_cast<int>(State().devices.size());
}

}  // namespace KyPlatform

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
