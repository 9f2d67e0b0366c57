// Soft sounds: wave data held and edited in engine memory (integer or float
// samples), made empty or from a sound file, converted and copied; and
// players, queues of samples played through a looping one-second voice.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/KyProcess.h"
#include "file/KyFile.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "sound/KySound.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

constexpr int kPathUnits = 2048;

bool Initialised() { return SoundSystemState.initialised.load() != 0; }

// Wave data of a handle (players refused).
SoftSoundObject* WaveData(HandleValue handle, bool acceptLoading = false)
{
    // Player handles hold no wave data, so they are refused here.
    SoftSoundObject* s = SoftSoundObjectGet(handle, acceptLoading);
    return s && !s->isPlayer ? s : nullptr;
}

// 1 when p lies in the span from d to w (which may wrap).
bool InSpanPlayer(int32_t p, int32_t d, int32_t w) { return d <= w ? (d <= p && p <= w) : (p >= d || p <= w); }

// Rounds up to a multiple of block: 8269 with block 4 gives 8272.
int32_t RoundUp(int32_t value, int32_t block) { return (value + block - 1) / block * block; }

int PackCreateJob(AsyncLoadJob* job, int32_t* size, HandleValue handle, int player, int channels, int bits, int rate,
                  int count, int isFloat, HandleValue formatSource)
{
    *size = 0;
    // Eight values in a fixed order, which SoftSoundCreateAsyncJob reads back by position.
    const int32_t values[] = {handle, player, channels, bits, rate, count, isFloat, formatSource};
    for (int32_t v : values)
        if (JobParamPutInt(job, size, v) != 0) return -1;
    return 0;
}

int SoftSoundCreateInto(HandleValue handle, int player, int channels, int bits, int rate, int count, int isFloat,
                        HandleValue formatSource)
{
    // With a format source, its channels, bits, rate and float flag replace the given ones. A
    // source without wave data fails the create.
    if (formatSource >= 0 && SoftSoundFormatQuery(formatSource, &channels, &bits, &rate, &isFloat) < 0) return -1;
    return AddSoftSoundData(handle, player, channels, bits, rate, isFloat, count);
}

int32_t SoftSoundCreateAsyncJob(AsyncLoadJob* job)
{
    int32_t offset = 0;
    int32_t v[8];
    // v[0] is the handle, followed by player, channels, bits, rate, count, float flag and format
    // source.
    for (int32_t& x : v) x = JobParamTakeInt(job->params, &offset);
    if (SoftSoundCreateInto(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]) < 0) return HandleLoadFailed(v[0]);
    return HandleLoadCountDown(v[0]);
}

int PackFileJob(AsyncLoadJob* job, int32_t* size, const SoundLoadParams* params, HandleValue handle,
                const char16_t* path, const void* image, int imageSize)
{
    *size = 0;
    // The image is packed as a pointer, not copied, so its memory must stay valid until the job
    // has run.
    if (JobParamPutBlock(job, size, params, sizeof(*params)) != 0 || JobParamPutInt(job, size, handle) != 0 ||
        JobParamPutText(job, size, path) != 0 ||
        JobParamPutPointer(job, size, reinterpret_cast<intptr_t>(image)) != 0 ||
        JobParamPutInt(job, size, imageSize) != 0)
        return -1;
    return 0;
}

int32_t SoftSoundFromFileAsyncJob(AsyncLoadJob* job)
{
    int32_t offset = 0;
    SoundLoadParams params;
    // The load parameters come back as a raw block copy, first in the order PackFileJob wrote
    // them.
    std::memcpy(&params, JobParamTakeBlock(job->params, &offset), sizeof(params));
    const HandleValue h = JobParamTakeInt(job->params, &offset);
    const char16_t* path = JobParamTakeText(job->params, &offset);
    const void* image = reinterpret_cast<const void*>(JobParamTakePointer(job->params, &offset));
    const int size = JobParamTakeInt(job->params, &offset);
    if (SoftSoundFromFileInto(&params, h, path, image, size, job) < 0) return HandleLoadFailed(h);
    return HandleLoadCountDown(h);
}

// Both wave data with equal sample and channel counts, 1 or 2 channels.
bool Pair(HandleValue source, HandleValue destination, SoftSoundObject** s, SoftSoundObject** d)
{
    *s = WaveData(source);
    *d = WaveData(destination);
    // Sample counts and channel counts must match; each caller checks the formats itself.
    return *s && *d && (*s)->sampleCount == (*d)->sampleCount && (*s)->format.nChannels == (*d)->format.nChannels;
}

}  // namespace

int AddSoftSoundData(HandleValue handle, int player, int channels, int bits, int rate, int isFloat, int sampleCount)
{
    if (!Initialised()) return -1;
    // Accepts a handle that is still loading, since the asynchronous jobs call this.
    SoftSoundObject* s = SoftSoundObjectGet(handle, true);
    if (!s) return -1;
    // Formats the conversions and the voices can take; a bad one is refused.
    if (channels < 1 || channels > 8 || (!isFloat && bits != 8 && bits != 16) || rate < 100 || rate > 384000 ||
        (!player && sampleCount < 0))
        return -1;
    // Past the checks, the data has 1 to 8 channels, 8 or 16 bits unless float, a rate of 100 to
    // 384000 Hz, and a non-negative count for wave data.
    s->isPlayer = player ? 1 : 0;
    WAVEFORMATEX& f = s->format;
    f.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    // Float data is always 32-bit, and the bits argument is ignored for it.
    f.wBitsPerSample = static_cast<WORD>(isFloat ? 32 : bits);
    f.nChannels = static_cast<WORD>(channels);
    f.nSamplesPerSec = static_cast<DWORD>(rate);
    // For 16-bit stereo at 44100 Hz, a block is 4 bytes and a second is 176400 bytes.
    f.nBlockAlign = static_cast<WORD>(channels * f.wBitsPerSample / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    f.cbSize = 0;
    const int32_t b = f.nBlockAlign;
    if (player) {
        RingInit(&s->ring);
        s->queuedSamples = 0;
        const int32_t a = static_cast<int32_t>(f.nAvgBytesPerSec);
        // The voice's ring holds one second rounded up to whole blocks: 176400 bytes in the
        // example above.
        const int32_t ring = RoundUp(a & 0xFFFFFF, b);
        if (VoiceCreate(&s->voice, ring, &f, nullptr, 0) < 0) {
            LogTextAddWide(u"ソフトサウンドプレイヤー用サウンドバッファの作成に失敗しました");
            return -1;
        }
        s->ringSize = ring;
        s->writePosition = 0;
        s->silenceStart = -1;
        s->silenceWatch = 0;
        s->silenceReached = 0;
        s->started = 0;
        // The refill threshold is 12/256 of a second rounded up to whole blocks: 176400 × 12 / 256
        // = 8268 bytes, already a multiple of 4.
        s->lowThreshold = RoundUp(a * 12 / 256, b);
        KY_LOCK_ENTER(SoftSoundLock());
        // The player joins the list that SoftPlayersFeed walks under the same lock.
        HandleListInsert(&SoundSystemState.lists.headPlayer, &s->playerNode, handle, s);
        LockLeave(SoftSoundLock());
        return 0;
    }
    s->sampleCount = sampleCount;
    // Any earlier samples are freed before new ones are allocated.
    KY_FREE(s->samples);
    // One extra byte keeps the allocation non-empty when the count is zero.
    s->samples = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(sampleCount) * b + 1));
    if (!s->samples) {
        LogTextAddWide(u"ソフトハンドルの波形を格納するメモリ領域の確保に失敗しました in AddSoftSoundData");
        return -1;
    }
    return 0;
}

HandleValue SoftSoundCreate(int player, int channels, int bits, int rate, int sampleCount, int isFloat,
                            HandleValue formatSource, int async)
{
    if (!Initialised()) return -1;
    if (!MainWindowState.active.load()) WindowHooks.InactiveWait();
    const HandleValue h = HandleCreate(HandleKindSoftSound, 0, -1);
    if (h < 0) return -1;
    if (async) {
        int32_t size = 0;
        // Measured with no job first, then packed into the allocated job.
        AsyncLoadJob* job =
            PackCreateJob(nullptr, &size, h, player, channels, bits, rate, sampleCount, isFloat, formatSource) == 0
                ? LoadJobAlloc(size)
                : nullptr;
        if (job) {
            PackCreateJob(job, &size, h, player, channels, bits, rate, sampleCount, isFloat, formatSource);
            job->procedure = SoftSoundCreateAsyncJob;
            const HandleValue owners[] = {h};
            if (LoadJobSubmit(job, owners, 1) == 0) return h;
            KY_FREE(job);
        }
        HandleDestroy(h);
        return -1;
    }
    if (SoftSoundCreateInto(h, player, channels, bits, rate, sampleCount, isFloat, formatSource) < 0) {
        HandleDestroy(h);
        return -1;
    }
    return h;
}

HandleValue SoftSoundCreateBlank(int channels, int bits, int rate, int sampleCount, int isFloat)
{
    // Wave data only, with no format source and the library's default async setting.
    return SoftSoundCreate(0, channels, bits, rate, sampleCount, isFloat, -1, AsyncLoadDefaultGet());
}

HandleValue SoftSoundFromFile(SoundLoadParams* params, const char16_t* path, const void* image, int imageSize,
                              int async)
{
    if (!Initialised()) return -1;
    if (!MainWindowState.active.load()) WindowHooks.InactiveWait();
    const HandleValue h = HandleCreate(HandleKindSoftSound, 0, -1);
    if (h < 0) return -1;
    if (async) {
        char16_t full[kPathUnits];
        // Only a path is made full; an image load packs a null path.
        if (path) FullPathBuild(path, full, sizeof full, nullptr);
        const char16_t* text = path ? full : nullptr;
        int32_t size = 0;
        AsyncLoadJob* job =
            PackFileJob(nullptr, &size, params, h, text, image, imageSize) == 0 ? LoadJobAlloc(size) : nullptr;
        if (job) {
            PackFileJob(job, &size, params, h, text, image, imageSize);
            job->procedure = SoftSoundFromFileAsyncJob;
            const HandleValue owners[] = {h};
            if (LoadJobSubmit(job, owners, 1) == 0) return h;
            KY_FREE(job);
        }
        HandleDestroy(h);
        return -1;
    }
    if (SoftSoundFromFileInto(params, h, path, image, imageSize, nullptr) < 0) {
        HandleDestroy(h);
        return -1;
    }
    return h;
}

int SoftSoundFromFileInto(SoundLoadParams* params, HandleValue handle, const char16_t* path, const void* image,
                          int size, void* /*inJob: loading handles are accepted*/)
{
    if (!SoundBackendReady() || !SoftSoundObjectGet(handle, true)) return -1;
    void* file = nullptr;
    MemoryStreamData* memory = nullptr;
    StreamDescriptor stream{};
    if (path) {
        file = StreamTableOpen(path, 0, 1, 0);
        if (!file) return -1;
        stream = StreamDescriptor{*FileStreamFunctionsQuery(), file};
    } else {
        if (!image || size <= 0) return -1;
        memory = MemoryStreamDataCreate(image, static_cast<uint32_t>(size));
        if (!memory) return -1;
        stream = StreamDescriptor{*MemoryStreamFunctionsQuery(), memory};
    }
    // Closes whichever stream was opened, on each path after the converter is done with it.
    auto close = [&] {
        if (file) StreamTableClose(file);
        if (memory) MemoryStreamDataRelease(memory);
    };
    SoundConverter converter;
    if (SoundConverterOpen(&converter, &stream, params->converterFlags, params->vorbisBytesPerSample,
                           params->decoderChoice) < 0) {
        LogTextAddWide(u"ソフトサウンド用の音声ファイルのＰＣＭへの変換に失敗しました");
        close();
        return -1;
    }
    WAVEFORMATEX format{};
    void* pcm = nullptr;
    int32_t bytes = 0;
    // The converter decodes the whole stream into one PCM block, which is freed here once copied.
    const int read = SoundConverterReadAll(&converter, &format, &pcm, &bytes);
    SoundConverterClose(&converter);
    close();
    if (read < 0) {
        LogTextAddWide(u"ソフトサウンド用の音声ファイルを格納するメモリ領域の確保に失敗しました");
        return -1;
    }
    const int isFloat = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? 1 : 0;
    // A partial block at the end is dropped: 10 bytes with a 4-byte block give 2 samples.
    const int count = bytes / format.nBlockAlign;
    if (AddSoftSoundData(handle, 0, format.nChannels, format.wBitsPerSample, static_cast<int>(format.nSamplesPerSec),
                         isFloat, count) < 0) {
        KY_FREE(pcm);
        return -1;
    }
    // Looked up again now that AddSoftSoundData has allocated the samples.
    SoftSoundObject* s = SoftSoundObjectGet(handle, true);
    std::memcpy(s->samples, pcm, static_cast<size_t>(count) * format.nBlockAlign);
    KY_FREE(pcm);
    return 0;
}

int SoftSoundFormatQuery(HandleValue handle, int* channels, int* bits, int* rate, int* isFloat)
{
    SoftSoundObject* s = WaveData(handle);
    if (!s) return -1;
    if (channels) *channels = s->format.nChannels;
    if (bits) *bits = s->format.wBitsPerSample;
    if (rate) *rate = static_cast<int>(s->format.nSamplesPerSec);
    if (isFloat) *isFloat = s->format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? 1 : 0;
    return 0;
}

int SoftSoundSampleCount(HandleValue handle)
{
    SoftSoundObject* s = WaveData(handle);
    return s ? s->sampleCount : -1;
}

int SoftSoundIntToFloat(HandleValue source, HandleValue destination)
{
    SoftSoundObject *s, *d;
    if (!Pair(source, destination, &s, &d) || s->format.wFormatTag != WAVE_FORMAT_PCM ||
        d->format.wFormatTag != WAVE_FORMAT_IEEE_FLOAT)
        return -1;
    const size_t n = static_cast<size_t>(s->sampleCount) * s->format.nChannels;
    auto* out = reinterpret_cast<float*>(d->samples);
    for (size_t i = 0; i < n; ++i) {
        float v;
        if (s->format.wBitsPerSample == 8) {
            // 8-bit data is unsigned, centred on 127 and scaled by 1/128: 255 gives 1.0 and 0
            // gives about -0.992.
            v = (static_cast<int>(s->samples[i]) - 127) * 0.0078125f;
        } else {
            int16_t x;
            // The sample is copied out byte-wise, so the byte buffer's alignment does not matter.
            std::memcpy(&x, s->samples + 2 * i, 2);
            // -32768 gives -1.0, and 16384 gives 0.5.
            v = x * (1.0f / 32768.0f);
        }
        std::memcpy(out + i, &v, 4);
    }
    return 0;
}

int SoftSoundFloatToInt(HandleValue source, HandleValue destination)
{
    SoftSoundObject *s, *d;
    if (!Pair(source, destination, &s, &d) || s->format.wFormatTag != WAVE_FORMAT_IEEE_FLOAT ||
        d->format.wFormatTag != WAVE_FORMAT_PCM)
        return -1;
    const size_t n = static_cast<size_t>(s->sampleCount) * s->format.nChannels;
    for (size_t i = 0; i < n; ++i) {
        float x;
        std::memcpy(&x, s->samples + 4 * i, 4);
        if (d->format.wBitsPerSample == 16) {
            // Truncated, then clamped: 1.0 gives 32768, which clamps to 32767, and -1.0 gives
            // -32768.
            double v = std::trunc(static_cast<double>(x) * 32768.0);
            v = std::clamp(v, -32768.0, 32767.0);
            const auto out = static_cast<int16_t>(v);
            std::memcpy(d->samples + 2 * i, &out, 2);
        } else if (d->format.wBitsPerSample == 8) {
            // 0.0 gives 127, 1.0 gives 255, and -1.0 gives -1, which clamps to 0.
            double v = std::trunc(static_cast<double>(x) * 128.0 + 127.0);
            d->samples[i] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    }
    return 0;
}

int SoftSoundCopySamples(HandleValue source, HandleValue destination)
{
    SoftSoundObject *s, *d;
    if (!Pair(source, destination, &s, &d) || s->format.wBitsPerSample != d->format.wBitsPerSample ||
        s->format.wFormatTag != d->format.wFormatTag)
        return -1;
    // The formats match exactly, so the whole block copies byte for byte.
    std::memcpy(d->samples, s->samples, static_cast<size_t>(s->sampleCount) * s->format.nBlockAlign);
    return 0;
}

int SoftSoundDiscard(HandleValue handle)
{
    // Players cannot be discarded here; wave data may be discarded even while still loading.
    if (!SoftSoundObjectGet(handle, true) || SoftSoundObjectGet(handle, true)->isPlayer) return -1;
    return HandleDestroy(handle);
}

int SoftPlayersFeed()
{
    if (!SoundBackendReady()) return -1;
    // Before the soft sound kind is set up there is nothing to feed, and 0 is returned.
    if (!Initialised() || !HandleManagers[HandleKindSoftSound].initialised.load()) return 0;
    // AddSoftSoundData inserts players under this same lock, so the list stays whole while it is
    // walked.
    KY_LOCK_ENTER(SoftSoundLock());
    SoundListsRecord& l = SoundSystemState.lists;
    for (HandleListNode* n = l.headPlayer.next; n && n != &l.tailPlayer; n = n->next) {
        auto* s = static_cast<SoftSoundObject*>(n->object);
        // A player is fed only after it has been started and while its voice exists.
        if (!s->started || !s->voice.initialised) continue;
        const int32_t w = s->writePosition, t = s->lowThreshold, r = s->ringSize, b = s->format.nBlockAlign;
        int32_t p = 0;
        if (VoiceGetPosition(&s->voice, &p, nullptr) < 0) continue;
        // silenceWatch is the play position seen at the last feed. silenceReached is set once the
        // play position has moved past silenceStart between two feeds, wrap included.
        if (s->silenceStart >= 0 && !s->silenceReached) {
            const int32_t q = s->silenceWatch, st = s->silenceStart;
            // With ring 176400, watch 170000, start 1000 and play 3000, the play position wrapped
            // and passed 1000, so the silence is reached.
            if ((q < p && q <= st && st <= p) || (p < q && (st >= q || st <= p))) s->silenceReached = 1;
            else s->silenceWatch = p;
        }
        // d lies lowThreshold bytes behind the write position, wrapped into the ring.
        int32_t d = w - t;
        if (d < 0) d += r;
        // Nothing is written until the play position comes within lowThreshold bytes of the write
        // position.
        if (!InSpanPlayer(p, d, w)) continue;
        // When the span wraps and p has already passed the ring's end, the distance is counted
        // through the end.
        const int32_t distance = (d > w && p < d) ? p + r - d : p - d;
        // Enough is written to put the write position twice the threshold ahead of play. With w
        // 10000, t 8268 and p 5000, d is 1732 and distance 3268, so count is (8268 + 3268) / 4 =
        // 2884 samples, and the write position moves to 21536 = 5000 + 16536.
        int32_t count = (t + distance) / b;
        int32_t data = count, silence = 0;
        // With fewer samples queued than wanted, all of them are written and no silence follows.
        // Only an empty queue gets silence for the full count.
        if (count > s->queuedSamples) {
            if (s->queuedSamples > 0) {
                data = s->queuedSamples;
            } else {
                data = 0;
                silence = count;
            }
        }
        if (data + silence <= 0) continue;
        void *p1 = nullptr, *p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        if (VoiceLock(&s->voice, static_cast<uint32_t>(w), static_cast<uint32_t>((data + silence) * b), &p1, &n1, &p2,
                      &n2) < 0)
            continue;
        // The first silence written records its ring offset, so the point where play runs out of
        // data can be detected.
        if (silence > 0 && s->silenceStart < 0) {
            int32_t start = w + data * b;
            if (start > r) start -= r;
            s->silenceStart = start;
            s->silenceWatch = p;
            s->silenceReached = 0;
        } else if (s->silenceReached && data > 0) {
            s->silenceReached = 0;
            s->silenceWatch = 0;
            s->silenceStart = -1;
        }
        const uint32_t dataBytes = static_cast<uint32_t>(data * b);
        const uint32_t taken1 = std::min(dataBytes, n1);
        // Data fills the first locked region, then the second when the lock wraps round the ring.
        const uint32_t taken2 = p2 ? std::min(dataBytes - taken1, n2) : 0;
        if (taken1) RingTake(&s->ring, p1, static_cast<int32_t>(taken1), 0);
        if (taken2) RingTake(&s->ring, p2, static_cast<int32_t>(taken2), 0);
        s->queuedSamples -= data;
        // Any locked space the data does not fill becomes silence: 127 for unsigned 8-bit samples,
        // 0 otherwise.
        const uint8_t fill = s->format.wBitsPerSample == 8 ? 127 : 0;
        std::memset(static_cast<uint8_t*>(p1) + taken1, fill, n1 - taken1);
        if (p2) std::memset(static_cast<uint8_t*>(p2) + taken2, fill, n2 - taken2);
        VoiceUnlock(&s->voice, p1, n1, p2, n2);
        // The write position advances by everything locked, data plus silence, wrapping at the
        // ring size.
        int32_t next = w + static_cast<int32_t>(n1 + n2);
        if (next >= r) next -= r;
        s->writePosition = next;
    }
    LockLeave(SoftSoundLock());
    return 0;
}

}  // namespace KyLib
