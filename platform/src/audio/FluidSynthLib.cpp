// FluidSynth, opened by the synthesizer's thread (MidiSynthLibraryOpen)
// rather than at process start: with its dependencies (GLib, JACK, the
// instrument-patch library, OpenMP and more) it is a dozen shared objects
// whose loading, relocation and constructors would otherwise come before
// the program's first line, on the way to its first frame.
//
// Each FluidSynth function that the synthesizer calls is defined here under
// its own name and forwards to the library's. Only the synthesizer's thread
// opens the library, and every call comes after a synthesizer was made, so
// no call opens it elsewhere. When the library cannot be opened the
// functions report failure (null, FLUID_FAILED, 0), and no synthesizer is
// made. A new FluidSynth function needs its line below.
#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "MidiSynth.h"
#include "Modules.h"

#pragma GCC visibility push(hidden)
#include <fluidsynth.h>

namespace {

void* gLibrary = nullptr;

void Open()
{
    const char* const name = KY_FLUIDSYNTH_SONAME;
    const std::string wide(name);
    if (KyPlatform::ModuleListedAsMissing(std::u16string(wide.begin(), wide.end()))) {
        std::fprintf(stderr, "MIDI synthesizer unavailable: %s is listed as missing.\n", name);
        return;
    }
    gLibrary = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!gLibrary) std::fprintf(stderr, "MIDI synthesizer unavailable: %s.\n", dlerror());
}

std::once_flag gOpened;

void* Lookup(const char* name)
{
    std::call_once(gOpened, Open);
    return gLibrary ? dlsym(gLibrary, name) : nullptr;
}

}  // namespace

// Defines `name` with its parameters `params`, forwarding `args`; `fail` is
// what it returns when the library or its function is missing.
#define KY_FLUID_FORWARD(ret, name, params, args, fail)                          \
    ret name params                                                              \
    {                                                                            \
        static const auto fn = reinterpret_cast<decltype(&name)>(Lookup(#name)); \
        if (!fn) return fail;                                                    \
        return fn args;                                                          \
    }

extern "C" {

KY_FLUID_FORWARD(fluid_log_function_t, fluid_set_log_function, (int level, fluid_log_function_t fun, void* data),
                 (level, fun, data), nullptr)

KY_FLUID_FORWARD(fluid_settings_t*, new_fluid_settings, (void), (), nullptr)
KY_FLUID_FORWARD(void, delete_fluid_settings, (fluid_settings_t * settings), (settings), )
KY_FLUID_FORWARD(int, fluid_settings_setnum, (fluid_settings_t * settings, const char* name, double val),
                 (settings, name, val), FLUID_FAILED)
KY_FLUID_FORWARD(int, fluid_settings_setint, (fluid_settings_t * settings, const char* name, int val),
                 (settings, name, val), FLUID_FAILED)
KY_FLUID_FORWARD(int, fluid_settings_setstr, (fluid_settings_t * settings, const char* name, const char* str),
                 (settings, name, str), FLUID_FAILED)

KY_FLUID_FORWARD(fluid_synth_t*, new_fluid_synth, (fluid_settings_t * settings), (settings), nullptr)
KY_FLUID_FORWARD(int, fluid_is_soundfont, (const char* filename), (filename), 0)
KY_FLUID_FORWARD(int, fluid_synth_sfload, (fluid_synth_t * synth, const char* filename, int reset_presets),
                 (synth, filename, reset_presets), FLUID_FAILED)
KY_FLUID_FORWARD(int, fluid_synth_sfunload, (fluid_synth_t * synth, int id, int reset_presets),
                 (synth, id, reset_presets), FLUID_FAILED)
KY_FLUID_FORWARD(int, fluid_synth_pin_preset, (fluid_synth_t * synth, int sfont_id, int bank_num, int preset_num),
                 (synth, sfont_id, bank_num, preset_num), FLUID_FAILED)
KY_FLUID_FORWARD(int, fluid_synth_unpin_preset, (fluid_synth_t * synth, int sfont_id, int bank_num, int preset_num),
                 (synth, sfont_id, bank_num, preset_num), FLUID_FAILED)

KY_FLUID_FORWARD(int, fluid_synth_cc, (fluid_synth_t * synth, int chan, int ctrl, int val), (synth, chan, ctrl, val),
                 FLUID_FAILED)
KY_FLUID_FORWARD(int, fluid_synth_bank_select, (fluid_synth_t * synth, int chan, int bank), (synth, chan, bank),
                 FLUID_FAILED)
KY_FLUID_FORWARD(int, fluid_synth_program_change, (fluid_synth_t * synth, int chan, int program),
                 (synth, chan, program), FLUID_FAILED)
KY_FLUID_FORWARD(int, fluid_synth_all_notes_off, (fluid_synth_t * synth, int chan), (synth, chan), FLUID_FAILED)
KY_FLUID_FORWARD(int, fluid_synth_system_reset, (fluid_synth_t * synth), (synth), FLUID_FAILED)
KY_FLUID_FORWARD(int, fluid_synth_get_active_voice_count, (fluid_synth_t * synth), (synth), 0)
KY_FLUID_FORWARD(int, fluid_synth_write_float,
                 (fluid_synth_t * synth, int len, void* lout, int loff, int lincr, void* rout, int roff, int rincr),
                 (synth, len, lout, loff, lincr, rout, roff, rincr), FLUID_FAILED)

KY_FLUID_FORWARD(fluid_player_t*, new_fluid_player, (fluid_synth_t * synth), (synth), nullptr)
KY_FLUID_FORWARD(void, delete_fluid_player, (fluid_player_t * player), (player), )
KY_FLUID_FORWARD(int, fluid_player_add_mem, (fluid_player_t * player, const void* buffer, size_t len),
                 (player, buffer, len), FLUID_FAILED)
KY_FLUID_FORWARD(int, fluid_player_set_loop, (fluid_player_t * player, int loop), (player, loop), FLUID_FAILED)
KY_FLUID_FORWARD(int, fluid_player_seek, (fluid_player_t * player, int ticks), (player, ticks), FLUID_FAILED)
KY_FLUID_FORWARD(int, fluid_player_play, (fluid_player_t * player), (player), FLUID_FAILED)
KY_FLUID_FORWARD(int, fluid_player_stop, (fluid_player_t * player), (player), FLUID_FAILED)
KY_FLUID_FORWARD(int, fluid_player_get_status, (fluid_player_t * player), (player), FLUID_PLAYER_DONE)
KY_FLUID_FORWARD(int, fluid_player_get_current_tick, (fluid_player_t * player), (player), 0)
KY_FLUID_FORWARD(int, fluid_player_get_total_ticks, (fluid_player_t * player), (player), 0)

}  // extern "C"

#pragma GCC visibility pop

namespace KyPlatform {

bool MidiSynthLibraryOpen() { return Lookup("new_fluid_synth") != nullptr; }

}  // namespace KyPlatform
