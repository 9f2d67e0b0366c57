// Sound loading: files and file images become normal sounds (PCM copied into
// their voices) or stream sounds, at once or as load jobs.
#include <cstring>

#include "base/KyProcess.h"
#include "file/KyFile.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "sound/KySound.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"
#include "text/KyCodeStr.h"

namespace KyLib {

namespace {

// Size in UTF-16 units of the stack buffer that SoundFileLoadW builds the full path into.
constexpr int kPathUnits = 2048;
// SoundFileLoad converts a narrow path of at most this many units into a stack buffer; a longer
// path gets a heap buffer instead.
constexpr int kLocalUnits = 512;

// Stores v little-endian whatever the host order, so 0x12345678 becomes the bytes 78 56 34 12;
// used for the RIFF size fields.
void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// SoundFileLoadW calls this once with a null job to get the size for LoadJobAlloc, then again to
// fill the job. The put order (params, handle, path, voices, share) must match the take order in
// SoundFileLoadAsyncJob.
int PackFileJob(AsyncLoadJob* job, int32_t* size, const SoundLoadParams* params, HandleValue handle,
                const char16_t* path, int voices, int share)
{
    *size = 0;
    if (JobParamPutBlock(job, size, params, sizeof(*params)) != 0 || JobParamPutInt(job, size, handle) != 0 ||
        JobParamPutText(job, size, path) != 0 || JobParamPutInt(job, size, voices) != 0 ||
        JobParamPutInt(job, size, share) != 0)
        return -1;
    return 0;
}

// Used in the same two passes as PackFileJob, with an order that must match
// SoundFromMemImageAsyncJob. Only the image's address is packed, as an integer, so the caller's
// image must stay valid until the job reads it.
int PackImageJob(AsyncLoadJob* job, int32_t* size, const SoundLoadParams* params, int create, HandleValue handle,
                 const void* image, int imageSize, int voices, int share)
{
    *size = 0;
    if (JobParamPutBlock(job, size, params, sizeof(*params)) != 0 || JobParamPutInt(job, size, create) != 0 ||
        JobParamPutInt(job, size, handle) != 0 ||
        JobParamPutPointer(job, size, reinterpret_cast<intptr_t>(image)) != 0 ||
        JobParamPutInt(job, size, imageSize) != 0 || JobParamPutInt(job, size, voices) != 0 ||
        JobParamPutInt(job, size, share) != 0)
        return -1;
    return 0;
}

// Raises a load count, keeping the job that will finish the load.
void LoadCountRaise(HandleValue handle)
{
    // A handle that no longer resolves is left alone.
    auto* object = static_cast<HandleHeader*>(HandleResolve(handle));
    if (object) HandleLoadCountUp(handle, object->jobSlot.load());
}

// Copies the PCM into every voice of a normal sound.
int VoicesFill(SoundObject* s)
{
    for (int i = 0; i < s->voiceCount; ++i) {
        void *p1 = nullptr, *p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        // The lock may return the range as two pieces: the first gets pcm[0, n1) and the second
        // continues at pcm + n1. If a lock or unlock fails, the voices before it stay filled and
        // the rest are left untouched.
        if (VoiceLock(&s->voices[i], 0, static_cast<uint32_t>(s->pcmBytes), &p1, &n1, &p2, &n2) < 0) {
            LogTextAddWide(u"サウンドデータの転送に失敗しました_1");
            return -1;
        }
        std::memcpy(p1, s->pcm, n1);
        if (p2 && n2) std::memcpy(p2, s->pcm + n1, n2);
        if (VoiceUnlock(&s->voices[i], p1, n1, p2, n2) < 0) {
            LogTextAddWide(u"サウンドデータの転送に失敗しました_2");
            return -1;
        }
    }
    return 0;
}

}  // namespace

// The params start from the system defaults, but engineOwned is always cleared.
void SoundLoadParamsDefault(SoundLoadParams* params)
{
    *params = SoundSystemState.loadDefaults;
    params->engineOwned = 0;
}

HandleValue SoundFileLoad(const char* path, int voices, int share)
{
    if (!path) return -1;
    SoundLoadParams params = SoundSystemState.loadDefaults;
    const int32_t narrow = NarrowCodePage();
    const int units = CodeStrLength(narrow, path);
    // The stack buffer holds kLocalUnits + 16 units; sizeof passes its byte count, not its unit
    // count.
    if (units <= kLocalUnits) {
        char16_t local[kLocalUnits + 16];
        CodeTextConvert(path, narrow, local, sizeof local, WideCodePage());
        return SoundFileLoadW(&params, local, voices, share, AsyncLoadDefaultGet(), nullptr);
    }
    // Room for the units plus 16 spare. For example, 1000 units need 2032 bytes. Freeing after the
    // call is fine even for async loads, because SoundFileLoadW packs its own full-path copy.
    const size_t bytes = (static_cast<size_t>(units) + 16) * sizeof(char16_t);
    auto* wide = static_cast<char16_t*>(KY_ALLOC(bytes));
    if (!wide) return -1;
    CodeTextConvert(path, narrow, wide, static_cast<uint32_t>(bytes), WideCodePage());
    const HandleValue h = SoundFileLoadW(&params, wide, voices, share, AsyncLoadDefaultGet(), nullptr);
    KY_FREE(wide);
    return h;
}

HandleValue SoundHandleCreate(int is3D, int engineOwned, void* inJob)
{
    // A handle made inside a load job is created with the in-job flag set.
    const HandleValue h = HandleCreate(HandleKindSound, inJob ? 1 : 0, -1);
    if (h < 0) return -1;
    auto* s = static_cast<SoundObject*>(HandleResolve(h));
    s->is3D = is3D;
    s->engineOwned = engineOwned;
    // 3D sounds are also linked into the 3D list, under the sound lock.
    if (is3D) {
        KY_LOCK_ENTER(SoundLock());
        HandleListInsert(&SoundSystemState.lists.head3D, &s->node3D, h, s);
        LockLeave(SoundLock());
    }
    return h;
}

HandleValue SoundFileLoadW(SoundLoadParams* params, const char16_t* path, int voices, int share, int async, void* inJob)
{
    if (!SoundBackendReady() || !path) return -1;
    const HandleValue h = SoundHandleCreate(params->is3D, params->engineOwned, inJob);
    if (h < 0) return -1;
    // The job packs this rebuilt full path, so the caller's string need not outlive the call.
    char16_t full[kPathUnits];
    FullPathBuild(path, full, sizeof full, nullptr);
    // Only a top-level call queues a job; inside a job the load runs at once.
    if (async && !inJob) {
        int32_t size = 0;
        AsyncLoadJob* job =
            PackFileJob(nullptr, &size, params, h, full, voices, share) == 0 ? LoadJobAlloc(size) : nullptr;
        if (!job) {
            HandleDestroy(h);
            return -1;
        }
        PackFileJob(job, &size, params, h, full, voices, share);
        job->procedure = SoundFileLoadAsyncJob;
        // The new handle is the job's only owner.
        const HandleValue owners[] = {h};
        if (LoadJobSubmit(job, owners, 1) != 0) {
            KY_FREE(job);
            HandleDestroy(h);
            return -1;
        }
        // The handle is returned before its data exists; SoundFileLoadAsyncJob finishes the load.
        return h;
    }
    const int result = SoundFileLoadInto(params, h, full, voices, share, inJob);
    // Inside a job this ends the load count for this handle, whether the load succeeded or not.
    if (inJob) HandleLoadCountDown(h);
    if (result < 0) {
        HandleDestroy(h);
        return -1;
    }
    return h;
}

int32_t SoundFileLoadAsyncJob(AsyncLoadJob* job)
{
    int32_t offset = 0;
    SoundLoadParams params;
    // The fields are read back in PackFileJob's order. The results of HandleLoadFailed and
    // HandleLoadCountDown become the job's result.
    std::memcpy(&params, JobParamTakeBlock(job->params, &offset), sizeof(params));
    const HandleValue h = JobParamTakeInt(job->params, &offset);
    const char16_t* path = JobParamTakeText(job->params, &offset);
    const int voices = JobParamTakeInt(job->params, &offset);
    const int share = JobParamTakeInt(job->params, &offset);
    if (SoundFileLoadInto(&params, h, path, voices, share, job) < 0) return HandleLoadFailed(h);
    return HandleLoadCountDown(h);
}

int SoundFileReadWhole(const char16_t* path, void** data, int32_t* size)
{
    void* stream = StreamTableOpen(path, 0, 1, 0);
    if (!stream) {
        LogFormatAddWide(u"File Open Error : %s", path);
        return -1;
    }
    StreamTableSeek(stream, 0, kStreamSeekEnd);
    const int64_t length = StreamTableTell(stream);
    StreamTableSeek(stream, 0, kStreamSeekSet);
    // The size must fit int32_t. An empty file still gets a 1-byte block, so *data is non-null on
    // success and the caller frees it with KY_FREE.
    void* block = length >= 0 && length < 0x7FFFFFFF ? KY_ALLOC(static_cast<size_t>(length ? length : 1)) : nullptr;
    if (!block) {
        LogFormatAddWide(u"File Load : Memory Alloc Error : %s", path);
        StreamTableClose(stream);
        return -1;
    }
    // The reported size is the number of bytes actually read, which can be less than the measured
    // length.
    const uint32_t got = length ? StreamTableRead(block, 1, static_cast<uint32_t>(length), stream) : 0;
    StreamTableClose(stream);
    *data = block;
    *size = static_cast<int32_t>(got);
    return 0;
}

int SoundFileLoadInto(SoundLoadParams* params, HandleValue handle, const char16_t* path, int voices, int share,
                      void* inJob)
{
    if (!SoundBackendReady()) return -1;
    // An excess voice count is clamped here, whereas LoadSoundMemByMemImageBase rejects it.
    if (voices > kSoundVoiceMax) voices = kSoundVoiceMax;
    // Pitch or speed changes first decode the file with the default params into a soft sound, then
    // build the real sound from it. The soft sound is destroyed whether or not the build succeeds.
    // The negative code is logged negated, so -3 is logged as "Error 3".
    if (params->pitchChange || params->speedChange) {
        SoundLoadParams defaults = SoundSystemState.loadDefaults;
        const HandleValue soft = SoftSoundFromFile(&defaults, path, nullptr, 0, 0);
        if (soft < 0) {
            LogFormatAddWide(u"Sound File Load Error 2 : %s", path);
            return -1;
        }
        const int code = PitchSpeedSoundBuild(handle, params, soft, voices, inJob);
        if (code < 0) LogFormatAddWide(u"Sound File Setup Error %d : %s", -code, path);
        HandleDestroy(soft);
        return code < 0 ? -1 : 0;
    }
    // Kind 0 reads the whole file into memory and goes through the image route, which may still
    // fall back to streaming.
    if (params->dataKind == 0) {
        void* image = nullptr;
        int32_t size = 0;
        if (SoundFileReadWhole(path, &image, &size) < 0) {
            LogFormatAddWide(u"Sound File Load Error : %s", path);
            return -1;
        }
        // The raise is balanced by the count-down right after the inner load.
        if (inJob) LoadCountRaise(handle);
        const int result = LoadSoundMemByMemImageBase(params, handle, image, size, voices, -1, inJob);
        if (inJob) HandleLoadCountDown(handle);
        if (result < 0) LogFormatAddWide(u"Sound File Setup Error : %s", path);
        KY_FREE(image);
        return result < 0 ? -1 : 0;
    }
    // Other kinds stream straight from the file.
    if (StreamSoundAddFile(params, path, 0, handle, params->dataKind, share, inJob) < 0) return -1;
    StreamSoundPlayPrepare(handle, inJob);
    return 0;
}

int LoadSoundMemByMemImageBase(SoundLoadParams* params, HandleValue handle, const void* image, int size, int voices,
                               int share, void* inJob)
{
    // Voice counts above the maximum are refused, not clamped. An empty image is refused too.
    if (!SoundBackendReady() || voices > kSoundVoiceMax || !image || size <= 0) return -1;
    if (params->pitchChange || params->speedChange) {
        const HandleValue soft = SoftSoundFromFile(params, nullptr, image, size, 0);
        if (soft < 0) {
            LogTextAddWide(u"LoadSoundMemByMemImageBase Error 1");
            return -1;
        }
        const int code = PitchSpeedSoundBuild(handle, params, soft, voices, inJob);
        if (code < 0) LogFormatAddWide(u"LoadSoundMemByMemImageBase Error %d", -code);
        HandleDestroy(soft);
        return code < 0 ? -1 : 0;
    }
    int kind = params->dataKind;
    if (kind == 0) {
        // The image is wrapped as a memory stream so that SoundConverter can read it like a file.
        MemoryStreamData* memory = MemoryStreamDataCreate(image, static_cast<uint32_t>(size));
        if (!memory) return -1;
        StreamDescriptor stream{*MemoryStreamFunctionsQuery(), memory};
        SoundConverter converter;
        if (SoundConverterOpen(&converter, &stream, params->converterFlags, params->vorbisBytesPerSample,
                               params->decoderChoice) < 0) {
            LogTextAddWide(u"音声ファイルのＰＣＭへの変換に失敗しました");
            MemoryStreamDataRelease(memory);
            return -1;
        }
        WAVEFORMATEX format{};
        void* pcm = nullptr;
        int32_t bytes = 0;
        // The converter and stream are released before the result is checked, so every path after
        // this owns only pcm.
        const int read = SoundConverterReadAll(&converter, &format, &pcm, &bytes);
        SoundConverterClose(&converter);
        MemoryStreamDataRelease(memory);
        if (read < 0) {
            LogTextAddWide(u"音声ファイルを格納するメモリ領域の確保に失敗しました");
            return -1;
        }
        // A file without a single sample frame is no sound to play.
        if (bytes < static_cast<int32_t>(format.nBlockAlign) || format.nBlockAlign == 0) {
            LogTextAddWide(u"音声ファイルに音声データがありません");
            KY_FREE(pcm);
            return -1;
        }
        // Sounds longer than 180 seconds, or whose voices cannot be made, become kind-2 stream
        // sounds, and the caller's params record that. Integer seconds are used: at 176400
        // bytes/s, 35280000 bytes is 200 s and streams, while 180.9 s counts as 180 and stays a
        // normal sound.
        if (bytes / static_cast<int32_t>(format.nAvgBytesPerSec) > 180 ||
            SoundHandleVoicesCreate(&format, bytes, 0, voices, handle, inJob) < 0) {
            KY_FREE(pcm);
            params->dataKind = 2;
            kind = 2;
        } else {
            // On success the sound takes over the pcm buffer. Its reference count lives in a
            // separate block that starts at 1.
            SoundObject* s = SoundObjectGet(handle, true);
            s->frequency = static_cast<int32_t>(format.nSamplesPerSec);
            s->pcmReferences = static_cast<int32_t*>(KY_ALLOC(sizeof(int32_t)));
            if (!s->pcmReferences) {
                LogTextAddWide(u"サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
                KY_FREE(pcm);
                return -1;
            }
            s->format = format;
            s->pcm = static_cast<uint8_t*>(pcm);
            s->pcmBytes = bytes;
            *s->pcmReferences = 1;
            return VoicesFill(s);
        }
    }
    // This is reached for kind 2, whether asked for or fallen back to, and for any other non-zero
    // kind.
    if (StreamSoundImageSourceAdd(params, image, size, 0, handle, kind, share, inJob) < 0) return -1;
    StreamSoundPlayPrepare(handle, inJob);
    return 0;
}

HandleValue SoundFromMemImage(SoundLoadParams* params, int create, HandleValue handle, const void* image, int size,
                              int voices, int share, int async, void* inJob)
{
    if (!SoundBackendReady()) return -1;
    HandleValue h = handle;
    // With create 0 the load goes into the caller's existing handle. Inside a job it raises the
    // load count, balanced by the count-down after the load.
    if (create) {
        h = SoundHandleCreate(params->is3D, params->engineOwned, inJob);
        if (h < 0) return -1;
    } else if (inJob) {
        LoadCountRaise(h);
    }
    if (async && !inJob) {
        int32_t jobSize = 0;
        AsyncLoadJob* job = PackImageJob(nullptr, &jobSize, params, create, h, image, size, voices, share) == 0
                                ? LoadJobAlloc(jobSize)
                                : nullptr;
        if (job) {
            PackImageJob(job, &jobSize, params, create, h, image, size, voices, share);
            job->procedure = SoundFromMemImageAsyncJob;
            const HandleValue owners[] = {h};
            // Returns the new handle when one was created, or 0 when loading into an existing
            // handle. Either way the data arrives later.
            if (LoadJobSubmit(job, owners, 1) == 0) return create ? h : 0;
            KY_FREE(job);
        }
        // Only a handle created here is destroyed; a caller's handle survives a failed submit.
        if (create) HandleDestroy(h);
        return -1;
    }
    const int result = LoadSoundMemByMemImageBase(params, h, image, size, voices, share, inJob);
    if (inJob) HandleLoadCountDown(h);
    if (result < 0) {
        if (create) HandleDestroy(h);
        return -1;
    }
    return create ? h : 0;
}

int32_t SoundFromMemImageAsyncJob(AsyncLoadJob* job)
{
    int32_t offset = 0;
    SoundLoadParams params;
    std::memcpy(&params, JobParamTakeBlock(job->params, &offset), sizeof(params));
    const int create = JobParamTakeInt(job->params, &offset);
    const HandleValue h = JobParamTakeInt(job->params, &offset);
    const void* image = reinterpret_cast<const void*>(JobParamTakePointer(job->params, &offset));
    const int size = JobParamTakeInt(job->params, &offset);
    const int voices = JobParamTakeInt(job->params, &offset);
    const int share = JobParamTakeInt(job->params, &offset);
    const int result = LoadSoundMemByMemImageBase(&params, h, image, size, voices, share, job);
    // The handle is marked failed only when the job created it. A caller's existing handle just
    // gets its count lowered, even on failure.
    if (result < 0 && create) return HandleLoadFailed(h);
    return HandleLoadCountDown(h);
}

int SoundHandleVoicesCreate(const WAVEFORMATEX* format, int size, int voiceKind, int count, HandleValue handle,
                            void* /*inJob: the handle may be loading*/)
{
    SoundObject* s = SoundObjectGet(handle, true);
    if (!s) return -1;
    // Normal sounds: one voice is created, then duplicated up to count. Duplication stops at the
    // first failure, so voiceCount can be anywhere from 1 to count. A count below 1 is treated as
    // 1.
    if (voiceKind == 0) {
        if (count < 1) count = 1;
        if (VoiceCreate(&s->voices[0], size, format, nullptr, s->is3D) < 0) {
            LogTextAddWide(u"DirectSoundBuffer の作成に失敗しました\n");
            return -1;
        }
        int made = 1;
        while (made < count && VoiceDuplicate(&s->voices[made], &s->voices[0], s->is3D) == 0) ++made;
        s->voiceCount = made;
    } else {
        const int block = format->nBlockAlign ? format->nBlockAlign : 1;
        // A single stream-like voice is rounded up to whole blocks, so 1001 bytes with 4-byte
        // blocks become 1004.
        const int rounded = (size + block - 1) / block * block;
        if (VoiceCreate(&s->voices[0], rounded, format, nullptr, s->is3D) < 0) {
            LogTextAddWide(u"ストリーム風サウンドバッファの作成に失敗しました\n");
            return -1;
        }
        s->voiceCount = 1;
    }
    s->voiceKind = voiceKind;
    // Only kind 1 is linked into the stream list.
    if (voiceKind == 1) {
        KY_LOCK_ENTER(SoundLock());
        HandleListInsert(&SoundSystemState.lists.headStream, &s->streamNode, handle, s);
        LockLeave(SoundLock());
    }
    return 0;
}

int TemporaryWaveImageBuild(void** image, int32_t* imageSize, const WAVEFORMATEX* format, int formatSize,
                            const void* pcm, int pcmSize)
{
    // 28 bytes of headers: "RIFF" and its size plus "WAVE" (12 bytes), the fmt chunk header (8
    // bytes) and the data chunk header (8 bytes). For example, a 16-byte format and 1000 PCM bytes
    // give 1044 bytes, and the RIFF size field holds 1036.
    const int64_t total = static_cast<int64_t>(formatSize) + pcmSize + 28;
    auto* p = formatSize >= 0 && pcmSize >= 0 && total < 0x7FFFFFFF ? static_cast<uint8_t*>(KY_ALLOC(total)) : nullptr;
    if (!p) {
        LogTextAddWide(u"仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
        return -1;
    }
    std::memcpy(p, "RIFF", 4);
    PutLe32(p + 4, static_cast<uint32_t>(total - 8));
    std::memcpy(p + 8, "WAVEfmt ", 8);
    PutLe32(p + 16, static_cast<uint32_t>(formatSize));
    // The WAVEFORMATEX fields are written byte by byte in little-endian file order, independent of
    // struct padding.
    uint8_t fmt[18];
    fmt[0] = static_cast<uint8_t>(format->wFormatTag);
    fmt[1] = static_cast<uint8_t>(format->wFormatTag >> 8);
    fmt[2] = static_cast<uint8_t>(format->nChannels);
    fmt[3] = static_cast<uint8_t>(format->nChannels >> 8);
    PutLe32(fmt + 4, format->nSamplesPerSec);
    PutLe32(fmt + 8, format->nAvgBytesPerSec);
    fmt[12] = static_cast<uint8_t>(format->nBlockAlign);
    fmt[13] = static_cast<uint8_t>(format->nBlockAlign >> 8);
    fmt[14] = static_cast<uint8_t>(format->wBitsPerSample);
    fmt[15] = static_cast<uint8_t>(format->wBitsPerSample >> 8);
    fmt[16] = static_cast<uint8_t>(format->cbSize);
    fmt[17] = static_cast<uint8_t>(format->cbSize >> 8);
    // The whole fmt area is zeroed and then up to 18 bytes are copied. A 16-byte format therefore
    // drops cbSize, and a format longer than 18 bytes keeps trailing zeros.
    std::memset(p + 20, 0, static_cast<size_t>(formatSize));
    std::memcpy(p + 20, fmt, static_cast<size_t>(formatSize < 18 ? formatSize : 18));
    std::memcpy(p + 20 + formatSize, "data", 4);
    PutLe32(p + 24 + formatSize, static_cast<uint32_t>(pcmSize));
    if (pcmSize) std::memcpy(p + 28 + formatSize, pcm, static_cast<size_t>(pcmSize));
    *image = p;
    *imageSize = static_cast<int32_t>(total);
    return 0;
}

}  // namespace KyLib
