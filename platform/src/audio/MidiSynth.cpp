// The synthesizer behind MIDI playback (MidiSynth.h): two FluidSynth
// synthesizers over one General MIDI sound font. The loader reads a song's
// instruments from the font on the synthesizer's thread; FluidSynth keeps the
// samples it has read in one cache for the process, so that the same
// instruments then pinned in the player come from memory in well under a
// period, and the player's program changes on the device's thread find them
// loaded. Reading in the player itself would hold its lock, which the
// device's thread takes for every event of a playing song.
#include "MidiSynth.h"

#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "AudioMixer.h"
#include "win/kyaudio.h"
#include "win/kymidi.h"

namespace KyPlatform {

class MidiSong {
public:
    uint64_t id = 0;
    std::vector<uint8_t> smf;
    std::vector<MidiPreset> presets;
    uint64_t preparedFor = 0;  // the font load whose instruments are pinned for it
    MidiSongStatus status = MidiSongStatus::Stopped;
    fluid_player_t* player = nullptr;
    bool fromTop = true;
    int repeatsLeft = 0;  // -1 without end
    int lastTick = 0;
    MidiEndHook hook = nullptr;
    void* context = nullptr;
};

namespace {

// Music at this gain sits about 12 dB below full scale (RMS), level with the
// sound effects, with room above it for the effects that join it.
constexpr double kSynthGain = 0.5;
// A stopped song fades out over this many frames (5.8 ms) instead of
// clicking off; then the synthesizer is reset, reverb included.
constexpr int kFadeFrames = 256;
// Rendering goes on this long after the last voice, for the reverb's tail.
constexpr int kTailFrames = 3 * kAudioDeviceRate;
// Instruments that no live song uses stay loaded up to this number, so that
// going back to a song does not read its instruments again.
constexpr size_t kSparePresets = 16;

const char* const kDefaultFonts[] = {
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf3/default-GM.sf3",
};

void QuietLog(int, const char*, void*) {}

struct Synth {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    int font = -1;
};

struct Pin {
    MidiPreset asked;
    MidiPreset loaded;  // what the font offered for it
    uint64_t lastUse;
};

class SynthSource final : public MixSource {
public:
    void Mix(float* out, int frames) override;
};

struct MidiState {
    std::mutex mutex;               // guards everything below but the thread's own fields
    std::condition_variable work;   // to the thread: a font or a song to load
    std::condition_variable ready;  // from the thread: a load finished
    bool threadStarted = false;
    bool fontRequested = false;  // false: the first installed font found
    std::string requestedFont;
    bool fontChanged = false;  // a new request waits for the next song
    bool fontDirty = true;     // the thread is to (re)load the font
    bool loading = false;
    bool synthReady = false;  // the player exists with the font of `generation`
    bool failed = false;      // FluidSynth made no synthesizer
    bool fontLoaded = false;
    uint64_t generation = 0;
    Synth play;
    std::vector<MidiSong*> songs;
    uint64_t nextSongId = 1;
    // Rendering.
    SynthSource source;
    std::atomic<bool> busy{false};  // something to render
    int fadeLeft = 0;
    bool resetDue = false;
    int tailLeft = 0;
    std::vector<float> left, right;
    // The thread's own.
    Synth loader;
    std::string loadedFont;
    std::vector<Pin> pins;
    uint64_t useClock = 0;
};

MidiState& State()
{
    static auto* state = new MidiState();
    return *state;
}

// ---- The synthesizer's thread -----------------------------------------------------------

bool SynthMake(Synth& y)
{
    if (y.synth) return true;
    y.settings = new_fluid_settings();
    if (!y.settings) return false;
    fluid_settings_setnum(y.settings, "synth.sample-rate", static_cast<double>(kAudioDeviceRate));
    fluid_settings_setnum(y.settings, "synth.gain", kSynthGain);
    fluid_settings_setint(y.settings, "synth.cpu-cores", 1);
    // A General MIDI font holds well over a hundred megabytes of samples:
    // only the instruments the songs select are read.
    fluid_settings_setint(y.settings, "synth.dynamic-sample-loading", 1);
    fluid_settings_setstr(y.settings, "player.timing-source", "sample");
    // A song starting again keeps what still rings of its last pass.
    fluid_settings_setint(y.settings, "player.reset-synth", 0);
    y.synth = new_fluid_synth(y.settings);
    if (!y.synth) {
        delete_fluid_settings(y.settings);
        y.settings = nullptr;
        return false;
    }
    return true;
}

bool PinOn(Synth& y, MidiPreset p)
{
    return y.font >= 0 && fluid_synth_pin_preset(y.synth, y.font, p.bank, p.program) == FLUID_OK;
}

void UnpinOn(Synth& y, MidiPreset p)
{
    if (y.font >= 0) fluid_synth_unpin_preset(y.synth, y.font, p.bank, p.program);
}

// Loads an instrument in the loader (from the font), then in the player
// (from the sample cache). A program the font lacks falls back as the
// synthesizer's own program changes do: to the General MIDI bank, or to the
// first drum kit.
void PresetLoad(MidiState& s, MidiPreset asked)
{
    for (Pin& pin : s.pins) {
        if (pin.asked == asked) {
            pin.lastUse = ++s.useClock;
            return;
        }
    }
    MidiPreset loaded = asked;
    if (!PinOn(s.loader, loaded)) {
        loaded = asked.bank == kMidiDrumBank ? MidiPreset{kMidiDrumBank, 0} : MidiPreset{0, asked.program};
        if (loaded == asked || !PinOn(s.loader, loaded)) return;
    }
    PinOn(s.play, loaded);
    s.pins.push_back({asked, loaded, ++s.useClock});
}

void PresetUnload(MidiState& s, const Pin& pin)
{
    // Another pin may have fallen back on the same instrument.
    for (const Pin& other : s.pins)
        if (&other != &pin && other.loaded == pin.loaded) return;
    UnpinOn(s.loader, pin.loaded);
    UnpinOn(s.play, pin.loaded);
}

// The instruments beyond the spare ones that no live song uses.
std::vector<MidiPreset> UnusedPresets(MidiState& s)
{
    std::vector<Pin> unused;
    for (const Pin& pin : s.pins) {
        bool live = pin.asked == MidiPreset{0, 0} || pin.asked == MidiPreset{kMidiDrumBank, 0};
        for (const MidiSong* song : s.songs)
            live = live || std::find(song->presets.begin(), song->presets.end(), pin.asked) != song->presets.end();
        if (!live) unused.push_back(pin);
    }
    std::vector<MidiPreset> drop;
    if (unused.size() <= kSparePresets) return drop;
    std::sort(unused.begin(), unused.end(), [](const Pin& a, const Pin& b) { return a.lastUse < b.lastUse; });
    for (size_t i = 0; i + kSparePresets < unused.size(); ++i) drop.push_back(unused[i].asked);
    return drop;
}

std::string FontToLoad(bool requested, const std::string& path)
{
    if (requested) return path;
    for (const char* candidate : kDefaultFonts)
        if (fluid_is_soundfont(candidate)) return candidate;
    return "";
}

// Makes both synthesizers and loads the font into them. Failing to load a
// font is no error: MIDI then plays silently, keeping its timing.
bool FontLoad(MidiState& s, bool requested, const std::string& path)
{
    if (!SynthMake(s.loader) || !SynthMake(s.play)) return false;
    const std::string wanted = FontToLoad(requested, path);
    if (wanted == s.loadedFont) return true;
    for (const Pin& pin : s.pins) {
        UnpinOn(s.loader, pin.loaded);
        UnpinOn(s.play, pin.loaded);
    }
    s.pins.clear();
    for (Synth* y : {&s.loader, &s.play}) {
        if (y->font >= 0) fluid_synth_sfunload(y->synth, y->font, 1);
        y->font = -1;
    }
    s.loadedFont.clear();
    if (!wanted.empty() && fluid_is_soundfont(wanted.c_str())) {
        const int loaderFont = fluid_synth_sfload(s.loader.synth, wanted.c_str(), 0);
        const int playFont =
            loaderFont == FLUID_FAILED ? FLUID_FAILED : fluid_synth_sfload(s.play.synth, wanted.c_str(), 0);
        if (loaderFont != FLUID_FAILED && playFont != FLUID_FAILED) {
            s.loader.font = loaderFont;
            s.play.font = playFont;
            s.loadedFont = wanted;
        } else if (loaderFont != FLUID_FAILED) {
            fluid_synth_sfunload(s.loader.synth, loaderFont, 0);
        }
    }
    // The instruments every channel starts on.
    PresetLoad(s, {0, 0});
    PresetLoad(s, {kMidiDrumBank, 0});
    return true;
}

MidiSong* SongFind(MidiState& s, uint64_t id)
{
    for (MidiSong* song : s.songs)
        if (song->id == id) return song;
    return nullptr;
}

MidiSong* NextToPrepare(MidiState& s)
{
    for (MidiSong* song : s.songs)
        if (song->preparedFor != s.generation) return song;
    return nullptr;
}

void EndSong(MidiSong* song)
{
    song->status = MidiSongStatus::Ended;
    if (song->hook) song->hook(song->context);
}

void ThreadMain()
{
    MidiState& s = State();
    if (MidiSynthLibraryOpen())
        for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) fluid_set_log_function(level, QuietLog, nullptr);
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        s.work.wait(lock, [&] { return s.fontDirty || (!s.failed && NextToPrepare(s)); });
        if (s.fontDirty) {
            s.fontDirty = false;
            s.loading = true;
            s.synthReady = false;
            const bool requested = s.fontRequested;
            const std::string path = s.requestedFont;
            lock.unlock();
            const bool made = FontLoad(s, requested, path);
            lock.lock();
            s.loading = false;
            s.failed = !made;
            s.fontLoaded = made && s.play.font >= 0;
            if (made) {
                ++s.generation;
                s.synthReady = true;
            } else {
                // Without a synthesizer a song cannot sound: it ends at once.
                for (MidiSong* song : s.songs)
                    if (song->status == MidiSongStatus::Waiting) EndSong(song);
            }
            s.ready.notify_all();
            continue;
        }
        MidiSong* song = NextToPrepare(s);
        const uint64_t id = song->id;
        const uint64_t generation = s.generation;
        const std::vector<MidiPreset> presets = song->presets;
        lock.unlock();
        for (const MidiPreset& p : presets) PresetLoad(s, p);
        lock.lock();
        if (MidiSong* again = SongFind(s, id); again && generation == s.generation) again->preparedFor = generation;
        const std::vector<MidiPreset> drop = UnusedPresets(s);
        s.ready.notify_all();
        lock.unlock();
        for (const MidiPreset& asked : drop) {
            auto it = std::find_if(s.pins.begin(), s.pins.end(), [&](const Pin& p) { return p.asked == asked; });
            if (it == s.pins.end()) continue;
            const Pin pin = *it;
            s.pins.erase(it);
            PresetUnload(s, pin);
        }
        lock.lock();
    }
}

void ThreadStartLocked(MidiState& s)
{
    if (s.threadStarted) return;
    s.threadStarted = true;
    std::thread(ThreadMain).detach();
    MixerSelfGuardedSourceSet(&s.source);
}

// ---- Playing -------------------------------------------------------------------------

void PlayerDrop(MidiSong* song)
{
    if (!song->player) return;
    fluid_player_stop(song->player);
    delete_fluid_player(song->player);
    song->player = nullptr;
}

// What a song may rely on at its start: every channel on its bank's first
// instrument, controllers at their defaults.
void ChannelsReset(fluid_synth_t* synth)
{
    for (int channel = 0; channel < 16; ++channel) {
        fluid_synth_cc(synth, channel, 121, 0);  // reset all controllers
        fluid_synth_cc(synth, channel, 7, 100);
        fluid_synth_cc(synth, channel, 10, 64);
        fluid_synth_bank_select(synth, channel, 0);
        fluid_synth_program_change(synth, channel, 0);
    }
}

// Held notes and the sustain pedal let go, so that nothing hangs once a song
// has ended; what they leave rings out.
void NotesRelease(fluid_synth_t* synth)
{
    for (int channel = 0; channel < 16; ++channel) fluid_synth_cc(synth, channel, 64, 0);
    fluid_synth_all_notes_off(synth, -1);
}

void FadeBegin(MidiState& s)
{
    if (s.fadeLeft == 0 && !s.resetDue) s.fadeLeft = kFadeFrames;
    s.busy = true;
}

void SongStart(MidiState& s, MidiSong* song)
{
    if (song->fromTop || !song->player) {
        PlayerDrop(song);
        ChannelsReset(s.play.synth);
        song->player = new_fluid_player(s.play.synth);
        if (!song->player || fluid_player_add_mem(song->player, song->smf.data(), song->smf.size()) != FLUID_OK) {
            PlayerDrop(song);
            EndSong(song);
            return;
        }
        fluid_player_set_loop(song->player, song->repeatsLeft < 0 ? -1 : song->repeatsLeft + 1);
        song->lastTick = 0;
    } else {
        // Resuming after a stop, whose fade reset the channels: a seek to
        // where it stopped sends the song's settings up to there again.
        fluid_player_seek(song->player, fluid_player_get_current_tick(song->player));
    }
    if (fluid_player_play(song->player) != FLUID_OK) {
        PlayerDrop(song);
        EndSong(song);
        return;
    }
    song->status = MidiSongStatus::Sounding;
}

// The play has ended once the clock has passed the last event of the last
// pass; the player itself reports that only after its final callback.
bool SongEnded(MidiSong* song)
{
    fluid_player_t* player = song->player;
    const int tick = fluid_player_get_current_tick(player);
    if (tick < song->lastTick && song->repeatsLeft > 0) --song->repeatsLeft;
    song->lastTick = tick;
    if (fluid_player_get_status(player) == FLUID_PLAYER_DONE) return true;
    const int total = fluid_player_get_total_ticks(player);
    return song->repeatsLeft == 0 && total > 0 && tick >= total;
}

bool WaitsForInstruments(const MidiState& s)
{
    if (s.failed) return false;
    for (const MidiSong* song : s.songs)
        if (song->status == MidiSongStatus::Waiting && (!s.synthReady || song->preparedFor != s.generation))
            return true;
    return false;
}

void SynthSource::Mix(float* out, int frames)
{
    MidiState& s = State();
    if (!s.busy.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock(s.mutex);
    // The tests' device holds its clock while instruments load.
    if (AudioDeviceIsVirtual())
        s.ready.wait_for(lock, std::chrono::seconds(60), [&] { return !WaitsForInstruments(s); });
    if (!s.synthReady) return;
    fluid_synth_t* synth = s.play.synth;
    if (s.fadeLeft == 0 && !s.resetDue) {
        for (MidiSong* song : s.songs)
            if (song->status == MidiSongStatus::Waiting && song->preparedFor == s.generation) SongStart(s, song);
    }
    s.left.assign(static_cast<size_t>(frames), 0.0f);
    s.right.assign(static_cast<size_t>(frames), 0.0f);
    fluid_synth_write_float(synth, frames, s.left.data(), 0, 1, s.right.data(), 0, 1);
    int audible = frames;
    bool reset = false;
    if (s.fadeLeft > 0 || s.resetDue) {
        audible = 0;
        for (int i = 0; i < frames && s.fadeLeft > 0; ++i, ++audible) {
            const float gain = static_cast<float>(--s.fadeLeft) / kFadeFrames;
            s.left[static_cast<size_t>(i)] *= gain;
            s.right[static_cast<size_t>(i)] *= gain;
        }
        if (s.fadeLeft == 0 && !s.resetDue) {
            // Faded out: every voice and the reverb go at the next render.
            s.resetDue = true;
            fluid_synth_system_reset(synth);
        } else if (s.fadeLeft == 0) {
            s.resetDue = false;
            reset = true;
        }
    }
    for (int i = 0; i < audible; ++i) {
        out[2 * i] += s.left[static_cast<size_t>(i)];
        out[2 * i + 1] += s.right[static_cast<size_t>(i)];
    }
    bool sounding = false;
    for (MidiSong* song : s.songs) {
        if (song->status != MidiSongStatus::Sounding) continue;
        if (SongEnded(song)) {
            NotesRelease(synth);
            EndSong(song);
        } else {
            sounding = true;
        }
    }
    bool waiting = false;
    for (const MidiSong* song : s.songs) waiting = waiting || song->status == MidiSongStatus::Waiting;
    // After a reset nothing rings: the reverb's denormal guard alone would
    // keep a faint hiss going.
    if (sounding || (!reset && fluid_synth_get_active_voice_count(synth) > 0)) s.tailLeft = kTailFrames;
    else s.tailLeft = reset ? 0 : std::max(0, s.tailLeft - frames);
    s.busy = sounding || waiting || s.tailLeft > 0 || s.fadeLeft > 0 || s.resetDue;
}

}  // namespace

// ---- Songs ---------------------------------------------------------------------------

void MidiSynthStart()
{
    MidiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    ThreadStartLocked(s);
}

MidiSong* MidiSongCreate(const uint8_t* smf, size_t size)
{
    MidiState& s = State();
    auto song = std::make_unique<MidiSong>();
    song->smf.assign(smf, smf + size);
    song->presets = MidiPresetsUsed(smf, size);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.failed && !s.fontDirty && !s.fontChanged) return nullptr;
    ThreadStartLocked(s);
    if (s.fontChanged) {
        s.fontChanged = false;
        s.fontDirty = true;
    }
    song->id = s.nextSongId++;
    s.songs.push_back(song.get());
    s.work.notify_one();
    return song.release();
}

void MidiSongDestroy(MidiSong* song)
{
    if (!song) return;
    MidiState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.songs.erase(std::find(s.songs.begin(), s.songs.end(), song));
        if (song->status == MidiSongStatus::Sounding) FadeBegin(s);
        PlayerDrop(song);
        // Its instruments may go now.
        s.work.notify_one();
    }
    delete song;
}

bool MidiSongPlay(MidiSong* song, bool fromTop, int repeats, MidiEndHook hook, void* context)
{
    MidiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.failed && !s.fontDirty) return false;
    song->hook = hook;
    song->context = context;
    if (!fromTop && (song->status == MidiSongStatus::Sounding || song->status == MidiSongStatus::Waiting)) return true;
    song->fromTop = fromTop || !song->player || song->status == MidiSongStatus::Ended;
    song->repeatsLeft = repeats;
    song->status = MidiSongStatus::Waiting;
    s.busy = true;
    return true;
}

void MidiSongStop(MidiSong* song)
{
    MidiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (song->status == MidiSongStatus::Sounding) {
        fluid_player_stop(song->player);
        FadeBegin(s);
    }
    if (song->status == MidiSongStatus::Sounding || song->status == MidiSongStatus::Waiting)
        song->status = MidiSongStatus::Stopped;
}

MidiSongStatus MidiSongStatusQuery(const MidiSong* song)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    return song->status;
}

// ---- The layer's own controls ------------------------------------------------------------

void MidiSoundFontSet(const char* path)
{
    MidiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fontRequested = path != nullptr;
    s.requestedFont = path ? path : "";
    s.fontChanged = true;
}

int MidiSoundFontLoaded()
{
    MidiState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    ThreadStartLocked(s);
    s.ready.wait_for(lock, std::chrono::seconds(60), [&] { return !s.fontDirty && !s.loading; });
    return s.fontLoaded ? 1 : 0;
}

}  // namespace KyPlatform
