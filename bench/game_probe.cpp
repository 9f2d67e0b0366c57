// The game's sound and start as a player meets them, for the figures that
// are no timing benchmark (run by hand, one mode at a time):
//   replay OUT.raw REPLAY  stage 1 on the real engine with a replay's inputs,
//                          sound through SDL's disk driver into OUT.raw
//   songs SECONDS [SONG]   every song through the MCI sequencer on the
//                          virtual device: loudness, peak, the longest period
//                          (CPU) in its first 3 seconds
//   starts SECONDS         every song started on SDL's disk driver: the device
//                          callback's longest period over its first SECONDS
//   loops SONG N [OUT.raw] a looping song through the engine's music at 60
//                          frames a second (virtual device, or SDL's disk
//                          driver into OUT.raw): silent periods and quiet runs
//                          around each of N loop points
//   title SECONDS          the game from its start on the title: resident
//                          memory at the first frame and after SECONDS, and
//                          the CPU the title took from its first frame on

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "KyGame.h"
#include "KyGameState.h"
#include "graphics/KyGraphics.h"
#include "win/kyaudio.h"
#include "win/winmm.h"

namespace {

// Reads the calling thread's CPU clock in milliseconds: seconds times 1e3 plus nanoseconds times
// 1e-6. Songs times each audio period with it, and the title uses it for the main thread's share.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}
// The monotonic clock in milliseconds, so a change of the system's clock does not move the
// figures; it gives the wall times, the pacing in loops and the title's span.
double WallMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

// Returns the number after the first line of /proc/self/status that starts with key, skipping key
// and one more character (the colon). For example "VmRSS:   51234 kB" gives 51234, since stol
// skips the spaces and stops at " kB". It returns -1 when no line matches.
long StatusKb(const char* key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key) + 1));
    return -1;
}

// ---- replay -----------------------------------------------------------------------

std::vector<uint8_t> Track(const std::string& text)
{
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string word;
    // Each word is a count followed by a letter, and the letter minus 'a' is one frame's input
    // bits, pushed count times. For example "3d" gives three frames of 3, with bits 1 and 2 both
    // set. A word with no leading digits has a count of 0 and adds nothing.
    while (in >> word) {
        int count = std::atoi(word.c_str());
        char c = word.back();
        for (int i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(c - 'a'));
    }
    return out;
}

// The current frame's input bits, set by Replay before each GameFrame: bit 1 answers Keys for code
// 205, bit 2 for code 203 and bit 4 answers Pad.
uint8_t gInput = 0;
// The fixed seed makes every replay draw the same sequence through Random, so a run repeats.
std::mt19937 gRandom{12345};
// Stands in for the engine's key query, and every code other than the two reports 0.
int Keys(int code)
{
    if (code == 205) return (gInput & 1) ? 1 : 0;
    if (code == 203) return (gInput & 2) ? 1 : 0;
    return 0;
}
int Pad(int type) { return type == 0x1001 && (gInput & 4) ? 0x10 : 0; }
// Maps one 32-bit draw onto 0..n inclusive by multiplying by n + 1 and keeping the top 32 bits.
// With n = 9 and a draw of 2^31, (2^31 × 10) >> 32 = 5.
int32_t Random(int32_t n)
{
    uint64_t r = gRandom();
    return static_cast<int32_t>((r * static_cast<uint64_t>(static_cast<uint32_t>(n) + 1)) >> 32);
}

int gSoundStarts = 0;
// A copy of the engine's table, taken before SoundPlaybackStart is replaced, so CountedSound
// reaches the real call rather than itself.
GameEngineApi gRealApi;
int CountedSound(int handle, int type, int top)
{
    ++gSoundStarts;
    return gRealApi.SoundPlaybackStart(handle, type, top);
}

// The environment is set before the engine starts, because SDL reads its driver variables when its
// subsystems start. The replay then runs stage 1 in free play with the hooked input, random and
// sound calls, for the track's frames plus 180 more.
int Replay(const char* out, const char* replayFile)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out, 1);
    if (chdir(KY_RUNTIME_DIR) != 0) return 1;
    // A missing or unreadable file, including the "" that main passes when no file is named,
    // leaves the track empty, so only the 180 idle frames run.
    std::ifstream f(replayFile);
    std::stringstream ss;
    ss << f.rdbuf();
    std::vector<uint8_t> track = Track(ss.str());
    std::printf("replay frames %zu\n", track.size());
    Eng.ChangeWindowMode(1);
    Eng.SetScreenMode(640, 480, 32, 60);
    if (Eng.StartupEngineLocked() == -1) return 1;
    Eng.ClearDrawTargetRect(nullptr);
    Eng.SelectDrawTarget(-2);
    if (GameInit() == -1) return 1;
    Eng.SetClipArea(0, 0, 640, 480);
    Eng.KeyStateQuery = Keys;
    Eng.JoypadStateBitsQuery = Pad;
    Eng.RandomUpTo = Random;
    // This copy has to come after the three hooks and before the sound hook, so that the copied
    // table holds the replayed input and the real sound start.
    gRealApi = Eng;
    Eng.SoundPlaybackStart = CountedSound;
    G.GameMode = PlayMode::FreePlay;
    G.SelectedStage = G.CurrentStage = 0;
    EnterStagePlay(0, true);
    // These two are set after EnterStagePlay, so they overwrite whatever it leaves in them.
    G.BlinkFrame = 0;
    G.GroundFlag = 0;
    size_t frame = 0;
    int scene = -1;
    for (; frame < track.size() + 180; ++frame) {
        // scene starts at -1, so the first frame always prints, and after that a line is printed
        // only when the scene changes.
        if (static_cast<int>(G.GameScene) != scene) {
            scene = static_cast<int>(G.GameScene);
            std::printf("frame %zu: scene %d\n", frame, scene);
        }
        gInput = frame < track.size() ? track[frame] : 0;
        // A nonzero pump ends the run early, and frame then holds the number of frames that ran.
        if (Eng.PumpMessagesLocked() != 0) break;
        Eng.ClearDrawTarget();
        GameFrame();
        Eng.PresentFrame();
    }
    std::printf("ran %zu frames, scene %d stage %d deaths %d, %d sound starts\n", frame, static_cast<int>(G.GameScene),
                G.CurrentStage, G.StageDeaths, gSoundStarts);
    Eng.ShutdownEngineLocked();
    return 0;
}

// ---- songs ----------------------------------------------------------------------------

struct Level {
    // rmsDb is 10·log10 of the mean square, which equals dB of the RMS relative to full scale 1.0;
    // peak is the largest absolute sample.
    double rmsDb, peak;
};
Level Measure(const std::vector<float>& s, size_t from = 0)
{
    double sum = 0, peak = 0;
    for (size_t i = from; i < s.size(); ++i) {
        sum += static_cast<double>(s[i]) * s[i];
        peak = std::max(peak, static_cast<double>(std::fabs(s[i])));
    }
    // The 1e-30 keeps the log finite, so silence gives -300 dB. A constant 0.5 gives a mean square
    // of 0.25, which is about -6.0 dB. The samples are interleaved stereo, so both channels count.
    return {10 * std::log10(sum / static_cast<double>(s.size() - from) + 1e-30), peak};
}

// Seventeen names in a fixed order: title.mid, then music01.mid to music16.mid.
std::vector<std::string> SongNames()
{
    std::vector<std::string> names{"title.mid"};
    for (int i = 1; i <= 16; ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "music%02d.mid", i);
        names.push_back(n);
    }
    return names;
}

int Songs(double seconds, const char* only)
{
    // With the virtual device nothing plays out in real time: the sequencer's output appears only
    // when AudioVirtualAdvance pulls it.
    KyPlatform::AudioVirtualDeviceSet(true);
    std::vector<double> worst;
    for (const std::string& name : SongNames()) {
        if (only && name != only) continue;
        std::string path = std::string(KY_RUNTIME_DIR) + "/music/" + name;
        // Each byte of the path becomes one char16_t unchanged.
        std::u16string wide(path.begin(), path.end());
        MCI_OPEN_PARMSW open{};
        open.lpstrDeviceType = u"sequencer";
        open.lpstrElementName = wide.c_str();
        double t0 = ThreadCpuMs(), w0 = WallMs();
        // A song that fails to open is reported and skipped, and adds nothing to worst.
        if (mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)) != 0) {
            std::printf("%s: no open\n", name.c_str());
            continue;
        }
        MCI_PLAY_PARMS play{};
        mciSendCommandW(open.wDeviceID, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play));
        double openCpu = ThreadCpuMs() - t0, openWall = WallMs() - w0;
        // At 20 s this is 882000 frames in 1723 periods of 512 frames, the last one holding 336.
        const int frames = static_cast<int>(seconds * 44100);
        std::vector<float> all(static_cast<size_t>(frames) * 2);
        double maxCpu = 0, maxWall = 0, sumCpu = 0;
        int periods = 0, firstSound = -1;
        for (int done = 0; done < frames; done += 512) {
            int n = std::min(512, frames - done);
            double c = ThreadCpuMs(), w = WallMs();
            KyPlatform::AudioVirtualAdvance(n, all.data() + static_cast<size_t>(done) * 2);
            c = ThreadCpuMs() - c;
            w = WallMs() - w;
            // Only periods that start within the first 3 s (done < 132300) count for the longest
            // period; the mean covers every period.
            if (done < 3 * 44100) {
                maxCpu = std::max(maxCpu, c);
                maxWall = std::max(maxWall, w);
            }
            sumCpu += c;
            ++periods;
            // firstSound is the start of the first period that holds a nonzero sample, so it is
            // exact only to 512 frames; it stays -1 if the song is silent throughout.
            if (firstSound < 0)
                for (int i = 0; i < n * 2; ++i)
                    if (all[static_cast<size_t>(done) * 2 + i] != 0) {
                        firstSound = done;
                        break;
                    }
        }
        mciSendCommandW(open.wDeviceID, MCI_CLOSE, 0, 0);
        Level l = Measure(all);
        std::printf(
            "%-12s rms %6.1f dBFS peak %.3f | open+play %.1f ms cpu %.1f ms wall | first 3 s: longest period "
            "%.2f ms cpu %.2f ms wall; mean period %.3f ms cpu | first sound at frame %d\n",
            name.c_str(), l.rmsDb, l.peak, openCpu, openWall, maxCpu, maxWall, sumCpu / periods, firstSound);
        worst.push_back(maxCpu);
    }
    // The median is element size/2, which for an even count is the upper of the two middle values.
    std::sort(worst.begin(), worst.end());
    std::printf("longest period at song start (cpu ms): min %.2f median %.2f max %.2f\n", worst.front(),
                worst[worst.size() / 2], worst.back());
    return 0;
}

// ---- starts on the real device ------------------------------------------------------

// Every song started on SDL's disk driver (writing to /dev/null in real
// time): the device callback's longest period, wall and CPU, over the
// song's first SECONDS.
int Starts(double seconds)
{
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    std::vector<double> walls, cpus;
    for (const std::string& name : SongNames()) {
        std::string path = std::string(KY_RUNTIME_DIR) + "/music/" + name;
        std::u16string wide(path.begin(), path.end());
        MCI_OPEN_PARMSW open{};
        open.lpstrDeviceType = u"sequencer";
        open.lpstrElementName = wide.c_str();
        // The statistics are reset before each open, so each song's figures cover only its own
        // open, play and sleep.
        KyPlatform::AudioDevicePeriodStatsReset();
        if (mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)) != 0)
            continue;
        MCI_PLAY_PARMS play{};
        mciSendCommandW(open.wDeviceID, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play));
        // Real time has to pass here, since SDL's device pulls its periods from its own thread
        // while this one sleeps.
        usleep(static_cast<useconds_t>(seconds * 1e6));
        int64_t wall = 0, cpu = 0;
        uint64_t periods = 0;
        KyPlatform::AudioDevicePeriodStatsQuery(&wall, &cpu, &periods);
        mciSendCommandW(open.wDeviceID, MCI_CLOSE, 0, 0);
        // The query reports microseconds, and dividing by 1e3 prints them in milliseconds.
        std::printf("%-12s longest period %.2f ms wall %.2f ms cpu over %llu periods\n", name.c_str(), wall / 1e3,
                    cpu / 1e3, static_cast<unsigned long long>(periods));
        walls.push_back(wall / 1e3);
        cpus.push_back(cpu / 1e3);
    }
    // Returns 1 when no song opened.
    if (walls.empty()) return 1;
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    std::printf("longest period at song start: wall median %.2f max %.2f ms; cpu median %.2f max %.2f ms\n",
                walls[walls.size() / 2], walls.back(), cpus[cpus.size() / 2], cpus.back());
    return 0;
}

// ---- loops ----------------------------------------------------------------------------

int Loops(const char* song, int count, const char* diskFile)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", diskFile ? "disk" : "dummy", 1);
    if (diskFile) setenv("SDL_DISKAUDIOFILE", diskFile, 1);
    if (chdir(KY_RUNTIME_DIR) != 0) return 1;
    // The virtual device is used only without a disk file, and then the loop below pulls the audio
    // by hand.
    KyPlatform::AudioVirtualDeviceSet(diskFile == nullptr);
    Eng.ChangeWindowMode(1);
    if (Eng.StartupEngineLocked() == -1) return 1;
    std::string path = std::string("music\\") + song;
    int h = Eng.MusicFileLoad(path.c_str());
    // A failed load (a negative handle) or a failed start returns 1 before anything is measured.
    if (h < 0 || Eng.MusicPlaybackStart(h, 3) != 0) return 1;
    std::vector<float> all;
    std::vector<size_t> restarts;  // frame at which each restart was issued (when seen)
    // The song length, measured by playing it once (the loop restarts at the end).
    std::ifstream f(std::string(KY_RUNTIME_DIR) + "/music/" + song, std::ios::binary);
    std::vector<uint8_t> midi((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Render count loops plus a bit; the song length is read from the tempo map below.
    // Simple tempo map: format-1 files of the generator hold one tempo at tick 0.
    auto be32 = [&](size_t p) { return uint32_t(midi[p]) << 24 | midi[p + 1] << 16 | midi[p + 2] << 8 | midi[p + 3]; };
    // The division is in bytes 12–13 of the 14-byte MThd header; the tick arithmetic below treats
    // it as ticks per quarter note.
    int division = midi[12] << 8 | midi[13];
    size_t pos = 14;
    // 500000 µs per quarter note is the standard MIDI default tempo. endTick is the largest
    // end-of-track tick over all tracks.
    uint32_t tempo = 500000, endTick = 0;
    // Each chunk is a 4-byte id, a 4-byte big-endian length and its body; the id is not checked.
    while (pos + 8 <= midi.size()) {
        uint32_t len = be32(pos + 4);
        size_t p = pos + 8, e = p + len;
        uint32_t tick = 0;
        uint8_t running = 0;
        while (p < e) {
            uint32_t d = 0;
            uint8_t b;
            // Variable-length delta: 7 bits per byte, and a set high bit means another byte
            // follows. For example 0x81 0x00 gives 128.
            do {
                b = midi[p++];
                d = d << 7 | (b & 0x7F);
            } while (b & 0x80);
            tick += d;
            uint8_t st = midi[p];
            // A byte with the high bit set is a new status. Otherwise running status reuses the
            // last channel status, and the byte stays in place as data.
            if (st & 0x80) ++p;
            else st = running;
            if (st == 0xFF) {
                uint8_t type = midi[p++];
                uint32_t l = 0;
                do {
                    b = midi[p++];
                    l = l << 7 | (b & 0x7F);
                } while (b & 0x80);
                // A tempo meta event is 3 big-endian bytes of microseconds per quarter note, and
                // the last one read wins. Type 0x2F marks the end of a track.
                if (type == 0x51) tempo = midi[p] << 16 | midi[p + 1] << 8 | midi[p + 2];
                p += l;
                if (type == 0x2F) endTick = std::max(endTick, tick);
            } else if (st == 0xF0 || st == 0xF7) {
                uint32_t l = 0;
                do {
                    b = midi[p++];
                    l = l << 7 | (b & 0x7F);
                } while (b & 0x80);
                p += l;
            } else {
                running = st;
                // Program change (C0) and channel pressure (D0) carry one data byte; the other
                // channel messages carry two.
                p += ((st & 0xF0) == 0xC0 || (st & 0xF0) == 0xD0) ? 1 : 2;
            }
        }
        pos = e;
    }
    // With endTick 7680, tempo 500000 and division 480, this gives 7680 × 0.5 / 480 = 8 s. This
    // holds only when the song has a single tempo.
    const double songSeconds = static_cast<double>(endTick) * tempo / 1e6 / division;
    std::printf("%s: %.3f s long\n", song, songSeconds);
    // count loops plus one second of 44.1 kHz frames; at 8 s and count 3 that is 25 s, or
    // 1,102,500 frames.
    const size_t total = static_cast<size_t>((songSeconds * count + 1.0) * 44100);
    // 735 stereo frames is 44100 / 60, one video frame of sound.
    std::vector<float> piece(735 * 2);
    if (diskFile) {
        const double begin = WallMs();
        // Each deadline is begin + frame × 1000/60, so the pumping keeps an average of 60 a second
        // without drift. This path runs 0.5 s past the length the virtual path renders.
        for (long frame = 1; WallMs() - begin < (songSeconds * count + 1.5) * 1000; ++frame) {
            Eng.PumpMessagesLocked();
            const double next = begin + frame * 1000.0 / 60;
            while (WallMs() < next) usleep(500);
        }
        Eng.MusicPlaybackStop(h);
        Eng.ShutdownEngineLocked();
        std::ifstream raw(diskFile, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
        // The file is read as interleaved 16-bit samples in host byte order and scaled to ±1.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            int16_t v;
            std::memcpy(&v, &bytes[i], 2);
            all.push_back(v / 32768.0f);
        }
    } else {
        // all.size() / 2 counts stereo frames. The loop pumps once per 735-frame piece, as the
        // game would at 60 frames a second.
        while (all.size() / 2 < total) {
            KyPlatform::AudioVirtualAdvance(735, piece.data());
            all.insert(all.end(), piece.begin(), piece.end());
            Eng.PumpMessagesLocked();
        }
    }
    Eng.MusicPlaybackStop(h);
    // First sound: the song's start.
    size_t start = 0;
    while (start < all.size() / 2 && all[start * 2] == 0 && all[start * 2 + 1] == 0) ++start;
    // Dividing by 44.1 turns a frame index into milliseconds.
    std::printf("first sound at %.1f ms\n", start / 44.1);
    int loopsWithSilence = 0;
    for (int k = 1; k <= count; ++k) {
        // Around the nominal loop point (without drift the restarts lag by up
        // to a frame each; widen the window with k).
        double at = start + songSeconds * k * 44100;
        // The window runs from 0.3 s before the expected loop point to 0.3 + 0.05k s after it,
        // clipped to the recording. For k = 2 with an 8 s song starting at 0, the point is 705600,
        // lo is 692370 and hi is 723240.
        size_t lo = static_cast<size_t>(std::max(0.0, at - 0.3 * 44100)),
               hi = std::min(all.size() / 2, static_cast<size_t>(at + (0.3 + 0.05 * k) * 44100));
        int zeroPeriods = 0;
        // Periods are aligned to multiples of 512 at or below lo, and only whole periods that end
        // by hi count; a period counts when both channels are exactly zero throughout.
        for (size_t b = lo - lo % 512; b + 512 <= hi; b += 512) {
            bool zero = true;
            for (size_t i = b; i < b + 512 && zero; ++i) zero = all[i * 2] == 0 && all[i * 2 + 1] == 0;
            zeroPeriods += zero;
        }
        size_t run = 0, best = 0;
        for (size_t i = lo; i < hi; ++i) {
            // 1e-4 is -80 dBFS, since 20·log10(1e-4) = -80. run is the current stretch of frames
            // with both channels below it, and best is the longest such stretch.
            bool quiet = std::fabs(all[i * 2]) < 1e-4f && std::fabs(all[i * 2 + 1]) < 1e-4f;
            run = quiet ? run + 1 : 0;
            best = std::max(best, run);
        }
        loopsWithSilence += zeroPeriods > 0;
        std::printf("loop %2d: silent 512-frame periods %d, longest run below -80 dBFS %.1f ms\n", k, zeroPeriods,
                    best / 44.1);
    }
    std::printf("loops with a silent period: %d of %d\n", loopsWithSilence, count);
    // With a disk file the engine was already shut down before the recording was read.
    if (!diskFile) Eng.ShutdownEngineLocked();
    return 0;
}

// ---- title ----------------------------------------------------------------------------

int gFrames = 0, gLimit = 0;
// The wall, process and thread clocks at the first presented frame; the title's shares are
// measured from these.
double gFirstWallMs = 0, gFirstProcessMs = 0, gFirstThreadMs = 0;
GameEngineApi gReal;
double ProcessCpuMs()
{
    timespec process{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
    return process.tv_sec * 1e3 + process.tv_nsec * 1e-6;
}
// Replaces the engine's present and calls the real one first. On the first frame it records the
// baselines and prints RSS; on frame gLimit it prints the totals and ends the process.
int TitlePresent()
{
    int r = gReal.PresentFrame();
    if (++gFrames == 1) {
        gFirstWallMs = WallMs(), gFirstProcessMs = ProcessCpuMs(), gFirstThreadMs = ThreadCpuMs();
        std::printf("first frame: rss %ld KB, main thread cpu %.1f ms, process cpu %.1f ms\n", StatusKb("VmRSS"),
                    gFirstThreadMs, gFirstProcessMs);
    }
    if (gFrames == gLimit) {
        // The share of a core the process and its main thread took from the
        // first frame on, while the title waited for a key.
        const double wall = WallMs() - gFirstWallMs;
        std::printf(
            "title after %d frames: rss %ld KB (hwm %ld KB), scene %d; since the first frame %.1f s, "
            "process cpu %.1f %%, main thread cpu %.1f %% of a core\n",
            gFrames, StatusKb("VmRSS"), StatusKb("VmHWM"), static_cast<int>(G.GameScene), wall / 1e3,
            100 * (ProcessCpuMs() - gFirstProcessMs) / wall, 100 * (ThreadCpuMs() - gFirstThreadMs) / wall);
        // _exit skips stdio's flushing, so stdout is flushed by hand here.
        std::fflush(stdout);
        _exit(0);
    }
    return r;
}

// gLimit counts frames at 60 a second, so 10 s becomes 600 frames. The present hook is installed
// before GameMain, so every present the game makes passes through TitlePresent.
int Title(double seconds)
{
    setenv("SDL_VIDEODRIVER", getenv("SDL_VIDEODRIVER") ? getenv("SDL_VIDEODRIVER") : "dummy", 1);
    setenv("SDL_AUDIODRIVER", getenv("SDL_AUDIODRIVER") ? getenv("SDL_AUDIODRIVER") : "dummy", 1);
    if (chdir(KY_RUNTIME_DIR) != 0) return 1;
    gLimit = static_cast<int>(seconds * 60);
    gReal = Eng;
    Eng.PresentFrame = TitlePresent;
    return GameMain("");
}

}  // namespace

int main(int argc, char** argv)
{
    // The mode is chosen by the first argument, and each mode needs its own argument count. replay
    // with no file name gets "", which leaves an empty track; songs defaults to 20 s.
    if (argc >= 3 && std::strcmp(argv[1], "replay") == 0) return Replay(argv[2], argc >= 4 ? argv[3] : "");
    if (argc >= 2 && std::strcmp(argv[1], "songs") == 0)
        return Songs(argc >= 3 ? std::atof(argv[2]) : 20.0, argc >= 4 ? argv[3] : nullptr);
    if (argc >= 4 && std::strcmp(argv[1], "loops") == 0)
        return Loops(argv[2], std::atoi(argv[3]), argc >= 5 ? argv[4] : nullptr);
    if (argc >= 3 && std::strcmp(argv[1], "starts") == 0) return Starts(std::atof(argv[2]));
    if (argc >= 3 && std::strcmp(argv[1], "title") == 0) return Title(std::atof(argv[2]));
    // Any other argument list prints usage and returns 2.
    std::fprintf(stderr, "usage\n");
    return 2;
}
