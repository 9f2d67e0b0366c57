// The sound effects: synthesised from oscillators, noise, pitch sweeps,
// envelopes and simple filters, then written as 16-bit mono PCM WAV files.
#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "MediaAudio.h"
#include "MediaDraw.h"

namespace KyMedia {

namespace {

constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

using Samples = std::vector<double>;

// The buffer length fixes each effect's duration: the Add functions stop at its end, so a tone
// asked to run past it is cut off.
Samples Silence(double seconds) { return Samples(static_cast<size_t>(std::lround(seconds * kRate)), 0.0); }

// A pitch that glides exponentially from `from` to `to` Hz over `seconds`.
double Glide(double from, double to, double t, double seconds)
{
    // Clamping holds the pitch at `to` once `seconds` have passed; Glide(1500, 180, 0.14, 0.28) is
    // 1500 × 0.12^0.5 ≈ 520 Hz.
    double k = std::clamp(t / seconds, 0.0, 1.0);
    return from * std::pow(to / from, k);
}

enum class Wave { Sine, Square, Triangle, Saw };

double Shape(Wave wave, double phase, double duty = 0.5)
{
    // Only the fractional part of the phase matters, so the accumulated phase may grow without
    // bound.
    double p = phase - std::floor(phase);
    switch (wave) {
    case Wave::Sine: return std::sin(2 * kPi * p);
    // The square peaks at ±0.8 rather than ±1; with duty 0.25 it spends a quarter of each cycle
    // high.
    case Wave::Square: return p < duty ? 0.8 : -0.8;
    // The triangle goes from −1 at p = 0 up to +1 at p = 0.5 and back to −1.
    case Wave::Triangle: return p < 0.5 ? 4 * p - 1 : 3 - 4 * p;
    case Wave::Saw: return 2 * p - 1;
    }
    return 0;
}

// Adds a tone starting at `start` seconds: its frequency and amplitude are
// functions of the time since the tone began.
void AddTone(Samples& out, double start, double seconds, Wave wave, const std::function<double(double)>& frequency,
             const std::function<double(double)>& amplitude, double duty = 0.5)
{
    // Phase advances by frequency / kRate each sample instead of being computed as frequency × t,
    // so a moving pitch never makes the wave jump.
    double phase = 0;
    // The start is truncated to a whole sample: 0.06 s begins at sample 1323.
    size_t first = static_cast<size_t>(start * kRate);
    size_t count = static_cast<size_t>(seconds * kRate);
    for (size_t i = 0; i < count && first + i < out.size(); ++i) {
        double t = static_cast<double>(i) / kRate;
        out[first + i] += Shape(wave, phase, duty) * amplitude(t);
        phase += frequency(t) / kRate;
    }
}

// Adds white noise through a one-pole low-pass whose cut-off (Hz) may move.
void AddNoise(Samples& out, double start, double seconds, uint64_t seed, const std::function<double(double)>& cutoff,
              const std::function<double(double)>& amplitude, bool highPass = false)
{
    Random random(seed);
    double low = 0;
    size_t first = static_cast<size_t>(start * kRate);
    size_t count = static_cast<size_t>(seconds * kRate);
    for (size_t i = 0; i < count && first + i < out.size(); ++i) {
        double t = static_cast<double>(i) / kRate;
        double white = random.Unit() * 2 - 1;
        // The coefficient is recomputed every sample because the cut-off may move; at 6000 Hz it
        // is 1 − e^(−1.71) ≈ 0.82.
        double a = 1 - std::exp(-2 * kPi * cutoff(t) / kRate);
        low += a * (white - low);
        // The high-pass is the white noise minus its own low-passed part.
        double v = highPass ? white - low : low;
        out[first + i] += v * amplitude(t);
    }
}

// Band-passed noise (a two-pole resonator) with a moving centre frequency.
void AddBandNoise(Samples& out, double start, double seconds, uint64_t seed,
                  const std::function<double(double)>& centre, double q, const std::function<double(double)>& amplitude)
{
    Random random(seed);
    double y1 = 0, y2 = 0;
    size_t first = static_cast<size_t>(start * kRate);
    size_t count = static_cast<size_t>(seconds * kRate);
    for (size_t i = 0; i < count && first + i < out.size(); ++i) {
        double t = static_cast<double>(i) / kRate;
        double w = 2 * kPi * centre(t) / kRate;
        // A larger q puts the pole radius nearer 1 and narrows the band: a centre of 2500 Hz with
        // q 4 gives w ≈ 0.712 and r ≈ 0.911.
        double r = 1 - w / (2 * q);
        // The input is scaled by 2(1 − r), which shrinks as the band narrows, then fed back
        // through the two previous outputs.
        double y = (random.Unit() * 2 - 1) * (1 - r) * 2 + 2 * r * std::cos(w) * y1 - r * r * y2;
        y2 = y1;
        y1 = y;
        out[first + i] += y * amplitude(t);
    }
}

std::function<double(double)> Constant(double v)
{
    return [v](double) { return v; };
}

// Attack over `attack` seconds, then an exponential fall with the given
// time constant.
std::function<double(double)> Pluck(double attack, double decay, double level = 1)
{
    // The level is reached at t = attack; at t = attack + decay it has fallen to about 0.37 of it.
    return [=](double t) { return level * (t < attack ? t / attack : std::exp(-(t - attack) / decay)); };
}

// Level 1 for `hold` seconds, then a linear fade over `release`.
std::function<double(double)> Gate(double hold, double release, double level = 1)
{
    // Gate(0.05, 0.02, 0.5) gives 0.5 until 0.05 s, 0.25 at 0.06 s and 0 from 0.07 s on.
    return [=](double t) { return level * (t < hold ? 1.0 : std::max(0.0, 1 - (t - hold) / release)); };
}

// MIDI note 69 is 440 Hz and each step is a semitone: Note(88) ≈ 1318.5 Hz.
double Note(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// ---------------------------------------------------------------- effects

Samples Enter()
{
    Samples s = Silence(0.26);
    // The second note starts at 0.06 s, before the first one's release ends at 0.07 s, so the two
    // join without a gap.
    AddTone(s, 0.0, 0.07, Wave::Square, Constant(Note(88)), Gate(0.05, 0.02, 0.5), 0.25);
    AddTone(s, 0.06, 0.2, Wave::Square, Constant(Note(95)), Pluck(0.003, 0.06, 0.5), 0.25);
    AddTone(s, 0.06, 0.2, Wave::Triangle, Constant(Note(83)), Pluck(0.003, 0.07, 0.4));
    return s;
}

Samples Cursor()
{
    Samples s = Silence(0.06);
    AddTone(s, 0.0, 0.06, Wave::Square, Constant(Note(93)), Pluck(0.002, 0.015, 0.6), 0.5);
    return s;
}

Samples Cancel()
{
    Samples s = Silence(0.25);
    AddTone(s, 0.0, 0.09, Wave::Triangle, Constant(Note(83)), Gate(0.07, 0.02, 0.8));
    AddTone(s, 0.08, 0.17, Wave::Triangle, Constant(Note(76)), Pluck(0.003, 0.06, 0.8));
    // The square steps down at 0.08 s, in time with the triangle notes, and plays each one an
    // octave lower (71 = 83 − 12, 64 = 76 − 12).
    AddTone(
        s, 0.0, 0.25, Wave::Square, [](double t) { return t < 0.08 ? Note(71) : Note(64); }, Pluck(0.003, 0.08, 0.15),
        0.5);
    return s;
}

Samples Shot()
{
    Samples s = Silence(0.32);
    AddTone(
        s, 0.0, 0.32, Wave::Square, [](double t) { return Glide(1500, 180, t, 0.28); }, Pluck(0.002, 0.09, 0.6), 0.3);
    AddNoise(s, 0.0, 0.08, 41, Constant(6000), Pluck(0.001, 0.02, 0.5));
    return s;
}

Samples Out()
{
    Samples s = Silence(0.5);
    AddTone(
        s, 0.0, 0.5, Wave::Triangle,
        [](double t) { return Glide(900, 110, t, 0.45) * (1 + 0.06 * std::sin(2 * kPi * 18 * t)); },
        [](double t) { return t < 0.35 ? 0.9 : 0.9 * std::max(0.0, 1 - (t - 0.35) / 0.15); });
    AddTone(
        s, 0.0, 0.5, Wave::Square, [](double t) { return Glide(450, 55, t, 0.45); }, Gate(0.35, 0.15, 0.25), 0.5);
    return s;
}

Samples Coin()
{
    Samples s = Silence(0.28);
    // The gate's 0.055 + 0.005 s ends exactly with the tone, and the higher note starts at 0.055
    // s.
    AddTone(s, 0.0, 0.06, Wave::Square, Constant(Note(83)), Gate(0.055, 0.005, 0.5));
    AddTone(s, 0.055, 0.225, Wave::Square, Constant(Note(88)), Pluck(0.002, 0.08, 0.5));
    return s;
}

Samples Hole()
{
    Samples s = Silence(0.48);
    AddTone(
        s, 0.0, 0.48, Wave::Sine,
        [](double t) { return Glide(700, 120, t, 0.45) * (1 + 0.12 * std::sin(2 * kPi * 14 * t)); },
        [](double t) { return std::min(1.0, t / 0.03) * std::max(0.0, 1 - t / 0.48); });
    AddBandNoise(
        s, 0.0, 0.48, 42, [](double t) { return Glide(2400, 300, t, 0.45); }, 6,
        [](double t) { return 0.6 * std::min(1.0, t / 0.05) * std::max(0.0, 1 - t / 0.48); });
    return s;
}

Samples Goal()
{
    Samples s = Silence(1.3);
    const int arpeggio[4] = {72, 76, 79, 84};
    for (int k = 0; k < 4; ++k) {
        // The notes start 0.09 s apart, each with a triangle an octave below.
        AddTone(s, k * 0.09, 0.12, Wave::Square, Constant(Note(arpeggio[k])), Gate(0.08, 0.03, 0.35), 0.25);
        AddTone(s, k * 0.09, 0.12, Wave::Triangle, Constant(Note(arpeggio[k] - 12)), Gate(0.08, 0.03, 0.3));
    }
    for (int key : {72, 76, 79, 84}) {
        // The held chord starts at 0.36 s, right after the fourth arpeggio note, and its 0.94 s
        // run ends at the buffer's 1.3 s.
        AddTone(
            s, 0.36, 0.94, Wave::Square,
            [key](double t) { return Note(key) * (1 + 0.004 * std::sin(2 * kPi * 6 * t)); }, Pluck(0.01, 0.35, 0.18),
            0.25);
        AddTone(s, 0.36, 0.94, Wave::Triangle, Constant(Note(key - 12)), Pluck(0.01, 0.4, 0.18));
    }
    return s;
}

Samples Banana()
{
    // A comic spring: the pitch shoots up and wobbles back down.
    Samples s = Silence(0.3);
    AddTone(
        s, 0.0, 0.3, Wave::Sine,
        [](double t) {
            // The second glide is given t − 0.05 so that it starts from 620 Hz, where the rise
            // ended.
            double base = t < 0.05 ? Glide(180, 620, t, 0.05) : Glide(620, 300, t - 0.05, 0.25);
            return base * (1 + 0.25 * std::exp(-t / 0.12) * std::sin(2 * kPi * 28 * t));
        },
        Pluck(0.004, 0.12, 0.9));
    AddTone(
        s, 0.0, 0.3, Wave::Square, [](double t) { return t < 0.05 ? Glide(90, 310, t, 0.05) : 310.0; },
        Pluck(0.004, 0.05, 0.15), 0.5);
    return s;
}

Samples Attack()
{
    Samples s = Silence(0.28);
    AddTone(
        s, 0.0, 0.28, Wave::Sine, [](double t) { return Glide(170, 45, t, 0.12); }, Pluck(0.002, 0.07, 1.0));
    AddNoise(
        s, 0.0, 0.12, 43, [](double t) { return Glide(5000, 600, t, 0.1); }, Pluck(0.001, 0.025, 0.7));
    return s;
}

Samples Dash()
{
    Samples s = Silence(0.45);
    AddBandNoise(
        s, 0.0, 0.45, 44, [](double t) { return Glide(500, 3600, t, 0.3); }, 3,
        [](double t) { return t < 0.12 ? t / 0.12 : std::exp(-(t - 0.12) / 0.09); });
    AddTone(
        s, 0.0, 0.3, Wave::Saw, [](double t) { return Glide(200, 900, t, 0.25); }, Pluck(0.04, 0.06, 0.12));
    return s;
}

Samples Crack()
{
    Samples s = Silence(0.26);
    AddNoise(s, 0.0, 0.26, 45, Constant(1800), Pluck(0.001, 0.05, 0.6), true);
    Random random(46);
    for (int k = 0; k < 5; ++k) {
        // Five short clicks land between 0.01 and 0.15 s, each with its own seed.
        double at = 0.01 + random.Unit() * 0.14;
        AddNoise(s, at, 0.012, 47 + k, Constant(7000), Pluck(0.0005, 0.003, 0.9), true);
    }
    AddTone(
        s, 0.0, 0.2, Wave::Sine, [](double t) { return Glide(140, 60, t, 0.15); }, Pluck(0.002, 0.05, 0.6));
    return s;
}

Samples Jump()
{
    Samples s = Silence(0.17);
    AddTone(
        s, 0.0, 0.17, Wave::Square, [](double t) { return Glide(300, 900, t, 0.14); },
        [](double t) { return 0.5 * std::min(1.0, t / 0.005) * std::max(0.0, 1 - t / 0.17); }, 0.25);
    return s;
}

Samples BirdCry()
{
    // Two harsh calls: a frequency-modulated screech with a rise and fall.
    Samples s = Silence(0.9);
    for (int call = 0; call < 2; ++call) {
        // The first call runs from 0 to 0.32 s and the second from 0.38 to 0.88 s, inside the 0.9
        // s buffer.
        double start = call * 0.38, length = call ? 0.5 : 0.32;
        double phase = 0, modPhase = 0;
        size_t first = static_cast<size_t>(start * kRate);
        for (size_t i = 0; i < static_cast<size_t>(length * kRate) && first + i < s.size(); ++i) {
            double t = static_cast<double>(i) / kRate, k = t / length;
            // The pitch starts at 1000 Hz, peaks near 1593 Hz at k ≈ 0.36 and, once k·1.4 reaches
            // 1, only the −300k term is left, ending at 700 Hz.
            double contour = 1000 + 700 * std::sin(kPi * std::min(1.0, k * 1.4)) - 300 * k;
            // A 20 ms attack, then a curved fall to zero at the call's end.
            double env = std::min(1.0, t / 0.02) * std::pow(1 - k, 0.6);
            double index = 2.5 + 1.5 * std::sin(kPi * k);
            // Frequency modulation: the modulator runs at half the carrier's frequency, with an
            // index of 2.5 at the ends and 4 in the middle of the call.
            s[first + i] += 0.8 * env * std::sin(2 * kPi * phase + index * std::sin(2 * kPi * modPhase));
            phase += contour / kRate;
            modPhase += contour * 0.5 / kRate;
        }
        AddBandNoise(s, start, length, 48 + call, Constant(2500), 4, Pluck(0.01, length / 3, 0.25));
    }
    return s;
}

Samples Bomb()
{
    Samples s = Silence(1.4);
    AddNoise(
        s, 0.0, 1.4, 50, [](double t) { return Glide(2500, 150, t, 0.8); }, Pluck(0.003, 0.3, 1.0));
    AddTone(
        s, 0.0, 1.0, Wave::Sine, [](double t) { return Glide(90, 28, t, 0.6); }, Pluck(0.004, 0.25, 1.4));
    AddNoise(s, 0.05, 1.2, 51, Constant(300), Pluck(0.05, 0.35, 0.6));
    return s;
}

Samples MetalHit()
{
    // Inharmonic partials of a struck plate, the high ones dying first.
    Samples s = Silence(0.95);
    const double partials[][3] = {{523, 1.0, 0.35},  {1247, 0.7, 0.22}, {1893, 0.5, 0.16},
                                  {2714, 0.45, 0.1}, {3529, 0.3, 0.07}, {4410, 0.2, 0.05}};
    // Each row holds a frequency, a relative level (scaled by 0.4 here) and a decay time constant.
    for (const auto& p : partials) AddTone(s, 0.0, 0.95, Wave::Sine, Constant(p[0]), Pluck(0.001, p[2], p[1] * 0.4));
    AddNoise(s, 0.0, 0.03, 52, Constant(9000), Pluck(0.0005, 0.006, 0.8), true);
    return s;
}

// ---------------------------------------------------------------- files

// Every effect's peak level is scaled by this: effects then sound about as
// loud as the music (within a few decibels, measured as RMS), and four of
// them at once over the music stay below full scale but for rare peaks.
constexpr double kEffectsGain = 0.45;

// Removes what the pulse waves of duty below one half leave below the
// hearing range: their average is not zero, and a mix that adds several of
// them would drift off its centre. A first-order high-pass at 30 Hz.
void RemoveDc(Samples& samples)
{
    // a ≈ 1 / 1.0085 ≈ 0.9915.
    const double a = 1 / (1 + 2 * kPi * 30.0 / kRate);
    double previousIn = 0, previousOut = 0;
    for (double& v : samples) {
        // y[n] = a(y[n−1] + x[n] − x[n−1]): a constant input adds nothing, so any offset in the
        // output decays away.
        const double out = a * (previousOut + v - previousIn);
        previousIn = v;
        previousOut = out;
        v = out;
    }
}

std::vector<uint8_t> EncodeWav(Samples samples, double level)
{
    // Scale to the effect's peak level, and fade the first and last few
    // milliseconds so that nothing clicks when a voice starts or stops.
    RemoveDc(samples);
    level *= kEffectsGain;
    double peak = 0;
    // The peak is measured after the DC is removed and before the fades, which can only lower
    // samples, so the loudest sample lands at level × kEffectsGain of full scale: for level 0.6,
    // at 8847.
    for (double v : samples) peak = std::max(peak, std::fabs(v));
    if (peak <= 0) throw std::runtime_error("a sound effect is silent");
    // Integer division gives 44 samples of fade-in and 110 of fade-out; min keeps both within a
    // very short buffer.
    size_t fadeIn = std::min<size_t>(samples.size(), kRate / 500),
           fadeOut = std::min<size_t>(samples.size(), kRate / 200);
    for (size_t i = 0; i < fadeIn; ++i) samples[i] *= static_cast<double>(i) / fadeIn;
    // The last sample is multiplied by 0, so every file ends at silence.
    for (size_t i = 0; i < fadeOut; ++i) samples[samples.size() - 1 - i] *= static_cast<double>(i) / fadeOut;
    std::vector<uint8_t> out;
    // A canonical PCM WAV header is 44 bytes.
    out.reserve(44 + samples.size() * 2);
    // Fields are written least significant byte first, as RIFF requires.
    auto put = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto tag = [&out](const char* text) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(text[i]));
    };
    uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    tag("RIFF");
    // The RIFF size counts everything after its own 8 bytes: the 36 header bytes that follow plus
    // the data.
    put(36 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);  // PCM
    put(1, 2);  // mono
    put(kRate, 4);
    // Byte rate and block align follow from mono 16-bit: 2 bytes per sample frame.
    put(kRate * 2, 4);
    put(2, 2);
    put(16, 2);
    tag("data");
    put(dataBytes, 4);
    for (double v : samples) {
        long q = std::lround(v / peak * level * 32767.0);
        // The value is clamped to the 16-bit range, then cast through int16_t so that its
        // two's-complement bits are written.
        put(static_cast<uint16_t>(static_cast<int16_t>(std::clamp(q, -32768L, 32767L))), 2);
    }
    return out;
}

}  // namespace

std::vector<MediaFile> BuildSounds()
{
    // Each effect with its peak level: frequent small sounds stay quieter.
    struct Effect {
        const char* name;
        Samples (*make)();
        double level;
    };
    // Files are built in this table's order; Crack is written as start.wav.
    const Effect effects[] = {
        {"enter.wav", Enter, 0.6},        {"corsor.wav", Cursor, 0.5},   {"cancel.wav", Cancel, 0.6},
        {"shot.wav", Shot, 0.7},          {"out.wav", Out, 0.6},         {"coin.wav", Coin, 0.6},
        {"hole.wav", Hole, 0.7},          {"goal.wav", Goal, 0.8},       {"BANANA.wav", Banana, 0.7},
        {"attack.wav", Attack, 0.85},     {"dash.wav", Dash, 0.8},       {"start.wav", Crack, 0.8},
        {"jump.wav", Jump, 0.45},         {"torisan.wav", BirdCry, 0.7}, {"bomb.wav", Bomb, 0.9},
        {"metalhit.wav", MetalHit, 0.85},
    };
    std::vector<MediaFile> out;
    // Each effect is synthesised fresh and encoded with its own level.
    for (const Effect& e : effects) out.push_back({e.name, EncodeWav(e.make(), e.level)});
    return out;
}

}  // namespace KyMedia
