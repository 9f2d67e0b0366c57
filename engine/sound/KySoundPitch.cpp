// Pitch and speed conversion: time scaling by repeating or merging whole
// pitch periods found by autocorrelation, joined with linear cross-fades;
// and a windowed-sinc resampler over the sine table.
#include <cmath>
#include <cstring>

#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "sound/KySound.h"

namespace KyLib {

namespace {

// Resolves a handle to its soft sound object and returns it only when that object is wave data
// rather than a player. Both an unknown handle and a player give null.
SoftSoundObject* WaveDataOf(HandleValue handle)
{
    SoftSoundObject* s = SoftSoundObjectGet(handle);
    return s && !s->isPlayer ? s : nullptr;
}

// Two wave data of one format and different lengths.
bool ScalePair(HandleValue source, HandleValue destination, SoftSoundObject** s, SoftSoundObject** d)
{
    *s = WaveDataOf(source);
    *d = WaveDataOf(destination);
    // Either handle may fail to resolve, so both pointers are checked before either format is
    // read.
    if (!*s || !*d) return false;
    const WAVEFORMATEX& a = (*s)->format;
    const WAVEFORMATEX& b = (*d)->format;
    // The two formats must match in tag, channels, rate and bits, and the sample counts must
    // differ. An equal-length pair is refused here, so callers must copy such a pair instead of
    // scaling it.
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.wBitsPerSample == b.wBitsPerSample && (*s)->sampleCount != (*d)->sampleCount;
}

// One channel of interleaved samples, reads past the end giving silence and
// writes past the end skipped.
template <typename T>
struct Channel {
    // Points at this channel's first sample. Sample i lies i*stride bytes further on, so stepping
    // by the block align moves one whole frame at a time.
    T* data;
    int32_t count;
    int32_t stride;
    // The value Get returns for any index outside 0..count-1. It is also what fills the
    // destination's tail once the source runs out.
    T silence;
    T Get(int64_t i) const
    {
        if (i < 0 || i >= count) return silence;
        T v;
        // Copies through memcpy, so the byte offset does not have to be aligned for T.
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(data) + static_cast<size_t>(i) * stride, sizeof(T));
        return v;
    }
    void Put(int64_t i, T v) const
    {
        if (i < 0 || i >= count) return;
        std::memcpy(reinterpret_cast<uint8_t*>(data) + static_cast<size_t>(i) * stride, &v, sizeof(T));
    }
};

// Products are brought back near the sample range, and integer division truncates them before
// conversion. For int16, 16384*16384 gives 8192. For uint8, samples are recentred at 128 first, so
// 200 and 200 give 72*72/128 = 40.
inline double Correlate(float a, float b) { return static_cast<double>(a) * b; }
inline double Correlate(int16_t a, int16_t b) { return static_cast<double>((static_cast<int32_t>(a) * b) / 32768); }
inline double Correlate(uint8_t a, uint8_t b) { return static_cast<double>(((a - 128) * (b - 128)) / 128); }
// Blends linearly from a at u=0 towards b as u nears l. With l=4 and u=1 the result is (3a+b)/4. l
// must be positive.
inline float Fade(float a, float b, int32_t l, int32_t u) { return ((l - u) * a + u * b) / static_cast<float>(l); }
inline int16_t Fade(int16_t a, int16_t b, int32_t l, int32_t u)
{
    // The products are taken in 64 bits so that l times a full-scale sample cannot overflow. The
    // division truncates.
    return static_cast<int16_t>((static_cast<int64_t>(l - u) * a + static_cast<int64_t>(u) * b) / l);
}
inline uint8_t Fade(uint8_t a, uint8_t b, int32_t l, int32_t u)
{
    return static_cast<uint8_t>((static_cast<int64_t>(l - u) * a + static_cast<int64_t>(u) * b) / l);
}

// Tries every lag l from lmin to lmax. For each lag it sums the correlation of c samples at e with
// the c samples at e+l, and keeps the lag with the largest positive sum. Ties keep the shorter
// lag. When no sum is positive, for example past the source's end where every read is silence,
// lmin is returned.
template <typename T>
int32_t PeriodFind(const Channel<T>& s, int64_t e, int32_t c, int32_t lmin, int32_t lmax)
{
    int32_t best = lmin;
    double bestValue = 0;
    bool found = false;
    for (int32_t l = lmin; l <= lmax; ++l) {
        double sum = 0;
        for (int32_t u = 0; u < c; ++u) sum += Correlate(s.Get(e + u), s.Get(e + l + u));
        if (sum > 0 && (!found || sum > bestValue)) {
            best = l;
            bestValue = sum;
            found = true;
        }
    }
    return best;
}

template <typename T>
void TimeScaleChannel(const Channel<T>& s, const Channel<T>& d, int32_t rate)
{
    const int64_t ns = s.count, nd = d.count;
    // f is the source-to-destination length ratio in 1/512 steps. 1000 to 2000 gives 256 and 2000
    // to 1000 gives 1024. 1001 to 1000 truncates to 512, which the copy below catches.
    const int64_t f = static_cast<int64_t>(static_cast<double>(ns) / static_cast<double>(nd) * 512);
    // The correlation window is 10 ms and periods are searched from 5 ms to 20 ms. At 44100 Hz
    // these are 441, 220 and 882 samples.
    const int32_t c = static_cast<int32_t>(rate * 0.01), lmin = static_cast<int32_t>(rate * 0.005),
                  lmax = static_cast<int32_t>(rate * 0.02);
    // e is the source read position, a the destination write position, and u the source stride of
    // one pass. When its guard fails, u keeps the previous pass's value (0 on the first pass).
    int64_t e = 0, a = 0, u = 0;
    if (f == 512) {  // the lengths are too close to scale: copy
        for (int64_t i = 0; i < nd; ++i) d.Put(i, s.Get(i));
        return;
    }
    // Each pass finds one period l at e and handles it. The loop ends when either buffer is used
    // up.
    while (a < nd && e < ns) {
        const int32_t l = PeriodFind(s, e, c, lmin, lmax);
        if (ns < nd) {
            // Stretching: the period is written once as is. A second copy is then written that
            // fades from the following period back into this one, so every pass adds l samples to
            // the output.
            for (int32_t k = 0; k < l; ++k) {
                d.Put(a + k, s.Get(e + k));
                d.Put(a + l + k, Fade(s.Get(e + l + k), s.Get(e + k), l, k));
            }
            if (a + 2 * l < nd && e + l < ns) {
                // u is the source stride giving the wanted ratio, rounded. For f=256 (doubling),
                // u=l, so nothing more is copied and l samples become 2l. For f=384, u=3l: 2l more
                // samples are copied, and 3l of source fill 4l of destination.
                u = (static_cast<int64_t>(l) * f * 512 / (512 - f) + 256) / 512;
                if (e + u > ns) u = ns - e;
                // Both clamps keep the plain copy inside the source and the destination.
                if (a + 2 * l + (u - l) > nd) u = nd - 2 * l - a + l;
                for (int64_t k = 0; k < u - l; ++k) d.Put(a + 2 * l + k, s.Get(e + l + k));
            }
            e += u;
            a += u + l;
        } else {
            // Shrinking: two consecutive periods are faded into one, which drops l source samples
            // each pass.
            for (int32_t k = 0; k < l; ++k) d.Put(a + k, Fade(s.Get(e + k), s.Get(e + l + k), l, k));
            if (a + l < nd && e + 2 * l < ns) {
                // For f=1024 (halving), u=l and nothing is copied, so 2l of source make l. For
                // f=768, u=2l: l samples are copied, and 3l of source make 2l.
                u = ((static_cast<int64_t>(l) * 512 * 512) / (f - 512) + 256) / 512;
                int64_t copy = u - l;
                if (e + 2 * l + copy > ns) copy = ns - e - 2 * l;
                if (a + l + copy > nd) copy = nd - a - l;
                // u is recomputed from the clamped copy, so the positions below advance only by
                // what was really written.
                u = copy + l;
                for (int64_t k = 0; k < copy; ++k) d.Put(a + l + k, s.Get(e + 2 * l + k));
            }
            e += u + l;
            a += u;
        }
    }
    // Whatever the source could not reach is filled with silence.
    for (; a < nd; ++a) d.Put(a, s.silence);
}

// Every channel is scaled on its own, offset by ch*sizeof(T) inside the frame and stepped by the
// block align. Each channel therefore finds its own periods.
template <typename T>
void TimeScaleAll(SoftSoundObject* s, SoftSoundObject* d, T silence)
{
    const int channels = s->format.nChannels;
    for (int ch = 0; ch < channels; ++ch) {
        const Channel<T> in{reinterpret_cast<T*>(s->samples + ch * sizeof(T)), s->sampleCount, s->format.nBlockAlign,
                            silence};
        const Channel<T> out{reinterpret_cast<T*>(d->samples + ch * sizeof(T)), d->sampleCount, d->format.nBlockAlign,
                             silence};
        TimeScaleChannel(in, out, static_cast<int32_t>(s->format.nSamplesPerSec));
    }
}

// The index is masked to 16 bits, so any int64 index, negative ones included, wraps into the
// table's 65536 entries.
int16_t Sine(int64_t index) { return SoundSystemState.sineTable[static_cast<uint64_t>(index) & 0xFFFF]; }

// Windowed-sinc resampling of mono or stereo float data. Each output sample sums up to 129 source
// taps centred on its position in the source.
void ResampleFloat(SoftSoundObject* s, SoftSoundObject* d)
{
    const int64_t ns = s->sampleCount, nd = d->sampleCount;
    const int channels = s->format.nChannels;
    const auto* in = reinterpret_cast<const float*>(s->samples);
    auto* out = reinterpret_cast<float*>(d->samples);
    // The output is cleared first, so the early return below leaves silence.
    std::memset(out, 0, static_cast<size_t>(nd) * d->format.nBlockAlign);
    if (channels > 2 || ns == 0) return;
    // i is the whole source position and h its fraction in units of 1/nd. Adding ns to h each step
    // moves i on by ns/nd per output sample.
    int64_t i = 0, h = 0;
    for (int64_t j = 0; j < nd; ++j) {
        int64_t k0 = i - 64 + (h != 0 ? 1 : 0);
        if (k0 < 0) k0 = 0;
        // Both tap bounds are clamped into 0..ns-1, so every in[] read below stays inside the
        // source.
        if (k0 > ns - 1) k0 = ns - 1;
        int64_t k1 = i + 64;
        if (k1 < 0) k1 = 0;
        if (k1 > ns - 1) k1 = ns - 1;
        h += ns;
        while (h >= nd) {
            h -= nd;
            ++i;
        }
        // x is the distance from tap k0 to the advanced position, in 1/128 sample. It drops by 128
        // per tap. When upsampling by 2, the first output has h=ns and i=0, so the fraction is 64,
        // half a sample.
        int64_t x = (i - k0) * 128 + (h * 128) / nd;
        float left = 0, right = 0;
        for (int64_t k = k0; k <= k1; ++k, x -= 128) {
            // At x=0 the coefficient is fixed at 16384 instead of dividing by zero. The later
            // divisions by 16384 treat that value as unity.
            const int64_t sinc = x == 0 ? 16384 : (static_cast<int64_t>(Sine(x * 256)) * 16384) / (x * 402);
            const int64_t window = Sine(x * 65536 / 32896 + 16384);
            // The coefficient scales the sinc term by half the window term plus 8192, then divides
            // by 16384.
            const int64_t coefficient = (sinc * (window * 8192 / 16384 + 8192)) / 16384;
            left += in[k * channels] * static_cast<float>(coefficient) / 16384.0f;
            if (channels == 2) right += in[k * channels + 1] * static_cast<float>(coefficient) / 16384.0f;
        }
        out[j * channels] = left;
        if (channels == 2) out[j * channels + 1] = right;
    }
}

}  // namespace

// Returns -1 only for a bad pair or a rate below 200 Hz. More than two channels, or bit depths
// other than float, 16 and 8, leave the destination untouched and still return 0.
int SoftSoundTimeScale(HandleValue source, HandleValue destination)
{
    SoftSoundObject *s, *d;
    if (!ScalePair(source, destination, &s, &d)) return -1;
    // An empty destination has nothing to fill; an empty source fills it
    // with silence.
    if (d->sampleCount <= 0) return 0;
    if (s->sampleCount <= 0) {
        if (s->format.nChannels > 2) return 0;
        // Only unsigned 8-bit integer data is silent at 128. Float and 16-bit data are silent at
        // 0.
        const uint8_t silence =
            s->format.wFormatTag != WAVE_FORMAT_IEEE_FLOAT && s->format.wBitsPerSample == 8 ? 128 : 0;
        std::memset(d->samples, silence, static_cast<size_t>(d->sampleCount) * d->format.nBlockAlign);
        return 0;
    }
    // Periods need at least 200 Hz (a shortest period of one sample).
    if (s->format.nSamplesPerSec < 200) return -1;
    if (s->format.nChannels > 2) return 0;
    if (s->format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) TimeScaleAll<float>(s, d, 0.0f);
    else if (s->format.wBitsPerSample == 16) TimeScaleAll<int16_t>(s, d, 0);
    else if (s->format.wBitsPerSample == 8) TimeScaleAll<uint8_t>(s, d, 128);
    return 0;
}

// Float data is resampled directly. Integer data goes through two 32-bit float temporaries with
// the same lengths as the pair, and both temporaries are destroyed on every path. The result is -1
// when either cannot be made or the first conversion fails.
int SoftSoundResample(HandleValue source, HandleValue destination)
{
    SoftSoundObject *s, *d;
    if (!ScalePair(source, destination, &s, &d)) return -1;
    if (s->format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        ResampleFloat(s, d);
        return 0;
    }
    const int channels = s->format.nChannels, rate = static_cast<int>(s->format.nSamplesPerSec);
    const HandleValue fs = SoftSoundCreate(0, channels, 32, rate, s->sampleCount, 1, -1, 0);
    const HandleValue fd = SoftSoundCreate(0, channels, 32, rate, d->sampleCount, 1, -1, 0);
    int result = -1;
    if (fs >= 0 && fd >= 0 && SoftSoundIntToFloat(source, fs) == 0) {
        ResampleFloat(WaveDataOf(fs), WaveDataOf(fd));
        result = SoftSoundFloatToInt(fd, destination);
    }
    if (fs >= 0) HandleDestroy(fs);
    if (fd >= 0) HandleDestroy(fd);
    return result;
}

namespace {

// Pitch and speed rates are kept to eight octaves either way: beyond them
// (and for values that are no number at all) a sound is refused instead of
// being scaled for minutes into something inaudible.
constexpr float kRateMin = 1.0f / 256.0f;
constexpr float kRateMax = 256.0f;

// isfinite rejects NaN and both infinities before the range test.
bool RateUsable(float rate) { return std::isfinite(rate) && rate >= kRateMin && rate <= kRateMax; }

// The length of a buffer of count samples scaled by rate; -1 when it would
// not fit the soft sounds' counts.
int ScaledLength(int count, float rate)
{
    // The length is truncated toward zero. 1000 samples at 0.75 give 750, and 3 samples at 0.3
    // give 0. Only a negative result or one above INT32_MAX becomes -1.
    const double length = std::trunc(static_cast<double>(count) * rate);
    return length >= 0 && length <= 0x7FFFFFFF ? static_cast<int>(length) : -1;
}

}  // namespace

// Pitch is changed by time-scaling a float copy to p times its length and then resampling it back
// to the original count. Speed is one more time-scale to count*speedRate samples. Failures return
// -1 to -7 by stage, and every buffer made here is released through finish.
int PitchSpeedSoundBuild(HandleValue sound, SoundLoadParams* params, HandleValue softSound, int voices, void* inJob)
{
    int channels = 0, bits = 0, rate = 0, isFloat = 0;
    if (SoftSoundFormatQuery(softSound, &channels, &bits, &rate, &isFloat) < 0) return -1;
    if ((params->pitchChange && !RateUsable(params->pitchRate)) ||
        (params->speedChange && !RateUsable(params->speedRate))) {
        LogTextAddWide(u"ピッチ・速度の倍率が扱える範囲( 1/256 ～ 256 倍 )を外れています\n");
        // When both rates are out of range, the pitch error is the one returned.
        return params->pitchChange && !RateUsable(params->pitchRate) ? -3 : -4;
    }
    const int count = SoftSoundSampleCount(softSound);
    // Work buffer: 32-bit float data with the source's channels, rate and count. Every pitch pass
    // ends back in this buffer.
    HandleValue work = SoftSoundCreate(0, channels, 32, rate, count, 1, -1, 0);
    HandleValue octave = -1, pitchBuffer = -1, speedBuffer = -1;
    void* image = nullptr;
    // finish frees the image and destroys each created handle, so every exit after the work buffer
    // is made must go through it.
    auto finish = [&](int code) {
        KY_FREE(image);
        for (HandleValue h : {work, octave, pitchBuffer, speedBuffer})
            if (h >= 0) HandleDestroy(h);
        return code;
    };
    if (work < 0) return -1;
    if ((isFloat ? SoftSoundCopySamples(softSound, work) : SoftSoundIntToFloat(softSound, work)) < 0) return finish(-1);
    if (params->pitchChange) {
        float p = params->pitchRate;
        if (!(p > 0.0f)) return finish(-3);
        // Ratios above 2 are done in octave passes. p=5 takes two doubling passes (5, then 2.5)
        // and a final pass at 1.25.
        while (p > 2.0f) {
            if (octave < 0) {
                // The doubling buffer is created once and reused by every octave pass.
                octave = SoftSoundCreate(0, channels, 32, rate, ScaledLength(count, 2.0f), 1, -1, 0);
                if (octave < 0) return finish(-2);
            }
            SoftSoundTimeScale(work, octave);
            SoftSoundResample(octave, work);
            p /= 2.0f;
        }
        if (octave >= 0) {
            HandleDestroy(octave);
            octave = -1;
        }
        const int length = ScaledLength(count, p);
        // A ratio close enough to 1 to truncate back to count is skipped, because the scale calls
        // refuse equal lengths. For example, 1000 samples at 1.0005 still give 1000.
        if (length != count) {
            pitchBuffer = length > 0 ? SoftSoundCreate(0, channels, 32, rate, length, 1, -1, 0) : -1;
            if (pitchBuffer < 0) return finish(-3);
            SoftSoundTimeScale(work, pitchBuffer);
            SoftSoundResample(pitchBuffer, work);
        }
    }
    HandleValue result = work;
    if (params->speedChange) {
        const float sr = params->speedRate;
        const int length = ScaledLength(count, sr);
        speedBuffer = length > 0 ? SoftSoundCreate(0, channels, 32, rate, length, 1, -1, 0) : -1;
        if (speedBuffer < 0) return finish(-4);
        // An equal length is copied for the same reason. Otherwise the result is sr times as long
        // as the source.
        if (length == count) SoftSoundCopySamples(work, speedBuffer);
        else SoftSoundTimeScale(work, speedBuffer);
        result = speedBuffer;
    }
    SoftSoundObject* r = WaveDataOf(result);
    if (!r) return finish(-5);
    int32_t imageSize = 0;
    if (TemporaryWaveImageBuild(&image, &imageSize, &r->format, 18, r->samples,
                                r->sampleCount * r->format.nBlockAlign) < 0)
        return finish(-6);
    // The built image is loaded with its own copy of the parameters, with pitch and speed switched
    // off, rates set to 1 and dataKind cleared.
    SoundLoadParams plain = *params;
    plain.dataKind = 0;
    plain.pitchChange = 0;
    plain.pitchRate = 1.0f;
    plain.speedChange = 0;
    plain.speedRate = 1.0f;
    if (SoundFromMemImage(&plain, 0, sound, image, imageSize, voices, -1, 0, inJob) < 0) return finish(-7);
    return finish(0);
}

}  // namespace KyLib
