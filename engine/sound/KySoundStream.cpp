// Stream sounds: up to three sources decoded while they play through one
// voice used as a one-second ring, refilled from the sound thread (or once
// per frame), with repeats, loops, silence after the end and voices shared
// between streams of one format.
#include <algorithm>
#include <cstring>

#include "file/KyFile.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "sound/KySound.h"
#include "win/kernel.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

// Byte sizes from a format: the ring is one second rounded up to a block, eighth is an eighth of a
// second rounded down, and prime and lag are 192/256 of a second, rounded down and up
// respectively.
struct StreamSizes {
    int32_t ring, eighth, prime, lag, bytesPerSecond, block;
};

// For 44100 Hz 16-bit stereo (176400 bytes/s, block 4), ring is 176400, eighth 22048, prime 132300
// and lag 132300. Only the low 24 bits of the byte rate count toward the ring.
StreamSizes SizesOf(const WAVEFORMATEX& f)
{
    StreamSizes z{};
    const int32_t b = f.nBlockAlign ? f.nBlockAlign : 1;
    const int32_t a = static_cast<int32_t>(f.nAvgBytesPerSec);
    const int32_t a24 = a & 0xFFFFFF;
    z.block = b;
    z.bytesPerSecond = a ? a : b;
    z.ring = (a24 + b - 1) / b * b;
    z.eighth = a / 8 / b * b;
    z.prime = static_cast<int32_t>(static_cast<int64_t>(a) * 192 / 256) / b * b;
    const int64_t lagExact = static_cast<int64_t>(a) * 192;
    z.lag = static_cast<int32_t>((lagExact + 256 * b - 1) / (256 * b) * b);
    return z;
}

// 1 when p lies in the span from h to w (which may wrap).
bool InSpan(int32_t p, int32_t h, int32_t w) { return h <= w ? (h <= p && p <= w) : (p >= h || p <= w); }

// Returns the ring offset just past the last byte written through r. While the first region has
// room, it is start plus what was written there. Otherwise it is what was written into the second
// region, which starts at 0. Start 176000, length 400 and 100 left give 176300.
int32_t NextRingPosition(const VoiceLockRegions& r)
{
    if (r.firstLeft > 0) return r.start + r.firstLength - r.firstLeft;
    return r.secondLength - r.secondLeft;
}

// Closes the converter, releases the memory stream and frees the image, then zeroes the slot so it
// can be filled again.
void SourceRelease(StreamSoundSource* src)
{
    if (src->converter.initialised) SoundConverterClose(&src->converter);
    if (src->stream.data) MemoryStreamDataRelease(src->stream.data);
    KY_FREE(src->image);
    std::memset(src, 0, sizeof(*src));
}

// Returns to the first source at its start and marks the stream inactive, so the next prepare
// primes the ring afresh.
void Rewind(SoundObject* s)
{
    s->loopPending = 0;
    s->allDone = 0;
    s->bytesRead = 0;
    s->playedBytes = 0;
    s->currentPlayCount = 0;
    s->currentSource = 0;
    s->active = 0;
}

}  // namespace

// Measures the stream by seeking to its end, then reads it from the start into a new block that
// the caller must free. At least 1 byte is allocated, so an empty stream still gets a block. size
// is the number of bytes actually read.
int StreamReadWhole(StreamDescriptor* stream, void** data, int32_t* size)
{
    StreamSeek(stream, 0, kStreamSeekEnd);
    const int64_t length = StreamTell(stream);
    StreamSeek(stream, 0, kStreamSeekSet);
    void* block = length >= 0 && length < 0x7FFFFFFF ? KY_ALLOC(static_cast<size_t>(length ? length : 1)) : nullptr;
    if (!block) {
        LogTextAddWide(u"ストリームの読み込みに必要なメモリの確保に失敗しました");
        return -1;
    }
    *data = block;
    *size = static_cast<int32_t>(StreamReadBytes(stream, block, static_cast<uint32_t>(length)));
    return 0;
}

// Appends one decoded source to a stream sound. Kind 0 decodes the whole file to PCM and reopens
// it as a wave image. Kind 2 keeps the raw bytes in memory. Any other kind decodes straight from
// the caller's stream and sets closeStream to 0, so that stream has to stay open.
int AddSreamSound(SoundLoadParams* params, StreamDescriptor* stream, int repeat, HandleValue handle, int kind,
                  int* closeStream, HandleValue share, void* inJob)
{
    if (!SoundBackendReady()) return -1;
    SoundObject* s = SoundObjectGet(handle, inJob != nullptr);
    if (!s) return -1;
    // The playing, kind and capacity checks apply only once the sound already has sources.
    if (s->sourceCount > 0) {
        if (s->voiceKind != 1) {
            LogTextAddWide(u"ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
            return -1;
        }
        SoundVoice* v = nullptr;
        if (SoundHandleVoiceFind(handle, s, &v, 0) == 0 && VoiceIsPlaying(v) == 1) {
            LogTextAddWide(u"既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
            return -1;
        }
        if (s->sourceCount >= kStreamSourceMax) {
            LogTextAddWide(u"ストリーム風サウンドの制御データ領域がいっぱいです\n");
            return -1;
        }
    }
    // The slot is counted only when every check has passed, so a failure leaves sourceCount
    // unchanged.
    StreamSoundSource* src = &s->sources[s->sourceCount];
    std::memset(src, 0, sizeof(*src));
    src->kind = kind;
    // -1 means the source has no loop end.
    src->loopEnd = -1;
    StreamSeek(stream, 0, kStreamSeekSet);
    const StreamFunctions* memoryFunctions = MemoryStreamFunctionsQuery();
    // The source takes ownership of the image before anything can fail, so SourceRelease frees it
    // on every error path.
    auto openOnImage = [&](uint8_t* image, int32_t size) {
        src->image = image;
        src->imageSize = size;
        MemoryStreamData* memory = MemoryStreamDataCreate(image, static_cast<uint32_t>(size));
        if (!memory) return -1;
        src->stream = StreamDescriptor{*memoryFunctions, memory};
        return SoundConverterOpen(&src->converter, &src->stream, params->converterFlags, params->vorbisBytesPerSample,
                                  params->decoderChoice);
    };
    if (kind == 0) {
        void* file = nullptr;
        int32_t fileSize = 0;
        if (StreamReadWhole(stream, &file, &fileSize) < 0) {
            LogTextAddWide(u"音声データの読み込みに失敗しました");
            return -1;
        }
        MemoryStreamData* memory = MemoryStreamDataCreate(file, static_cast<uint32_t>(fileSize));
        StreamDescriptor temp{*memoryFunctions, memory};
        SoundConverter converter;
        WAVEFORMATEX format{};
        void* pcm = nullptr;
        int32_t pcmBytes = 0;
        bool ok = memory && SoundConverterOpen(&converter, &temp, params->converterFlags, params->vorbisBytesPerSample,
                                               params->decoderChoice) == 0;
        if (ok) {
            // The converter is closed once all PCM has been read. The file and its memory stream
            // are freed whether decoding worked or not.
            ok = SoundConverterReadAll(&converter, &format, &pcm, &pcmBytes) == 0;
            SoundConverterClose(&converter);
        }
        if (memory) MemoryStreamDataRelease(memory);
        KY_FREE(file);
        if (!ok) {
            LogTextAddWide(u"音声データの変換に失敗しました");
            return -1;
        }
        void* image = nullptr;
        int32_t imageSize = 0;
        const int built = TemporaryWaveImageBuild(&image, &imageSize, &format, 18, pcm, pcmBytes);
        KY_FREE(pcm);
        if (built < 0 || openOnImage(static_cast<uint8_t*>(image), imageSize) < 0) {
            if (built == 0 && !src->image) KY_FREE(image);
            SourceRelease(src);
            return -1;
        }
        *closeStream = 1;
    } else if (kind == 2) {
        void* image = nullptr;
        int32_t imageSize = 0;
        if (StreamReadWhole(stream, &image, &imageSize) < 0) return -1;
        if (openOnImage(static_cast<uint8_t*>(image), imageSize) < 0) {
            LogTextAddWide(u"音声データのオープンに失敗しました");
            SourceRelease(src);
            return -1;
        }
        *closeStream = 1;
    } else {
        if (SoundConverterOpen(&src->converter, stream, params->converterFlags, params->vorbisBytesPerSample,
                               params->decoderChoice) < 0) {
            LogTextAddWide(u"音声データのオープンに失敗しました");
            std::memset(src, 0, sizeof(*src));
            return -1;
        }
        *closeStream = 0;
    }
    WAVEFORMATEX format{};
    SoundConverterFormat(&src->converter, &format);
    // A source without a single sample frame would make a stream that never
    // reaches its end and plays for ever. (A negative total is one too large
    // to count, which streams well.)
    const int sourceBytes = SoundConverterTotalBytes(&src->converter);
    if (sourceBytes >= 0 && sourceBytes < std::max<int>(format.nBlockAlign, 1)) {
        // Only the converter is closed for kind 3, because that source reads the caller's stream
        // and owns no image.
        if (kind == 3) SoundConverterClose(&src->converter);
        else SourceRelease(src);
        std::memset(src, 0, sizeof(*src));
        LogTextAddWide(u"音声ファイルに音声データがありません");
        return -1;
    }
    // The first source fixes the sound's format. Later sources must match it byte for byte.
    if (s->sourceCount == 0) {
        s->format = format;
        SoundObject* owner = share >= 0 ? SoundObjectGet(share) : nullptr;
        // The owner's voice is shared only when the owner is another stream sound that shares no
        // one else's voice and has the identical format. The sharer then copies the owner's ring
        // size.
        if (owner && owner != s && owner->voiceKind == 1 && owner->sharedOwner < 0 &&
            std::memcmp(&owner->format, &format, sizeof(format)) == 0) {
            KY_LOCK_ENTER(SoundLock());
            s->voiceKind = 1;
            s->voiceCount = 1;
            HandleListInsert(&SoundSystemState.lists.headStream, &s->streamNode, handle, s);
            s->sharedOwner = share;
            ++owner->sharerCount;
            s->ringSize = owner->ringSize;
            LockLeave(SoundLock());
        } else {
            const StreamSizes z = SizesOf(format);
            // Otherwise the sound gets its own voice, one ring of bytes long.
            SoundHandleVoicesCreate(&format, z.ring, 1, 1, handle, inJob);
            s->voiceKind = 1;
            s->sharedOwner = -1;
            s->ringSize = z.ring;
            s->frequency = static_cast<int32_t>(format.nSamplesPerSec);
            // A null link means the sound is not on the stream list yet, so it is inserted only
            // once.
            if (!s->streamNode.next) {
                KY_LOCK_ENTER(SoundLock());
                s->voiceCount = 1;
                HandleListInsert(&SoundSystemState.lists.headStream, &s->streamNode, handle, s);
                LockLeave(SoundLock());
            }
        }
        s->sharerCount = 0;
        s->voiceUser = -1;
        s->deletePending = 0;
        s->writePosition = kStreamNotPrimed;
    } else if (std::memcmp(&s->format, &format, sizeof(format)) != 0) {
        if (kind == 3) SoundConverterClose(&src->converter);
        else SourceRelease(src);
        std::memset(src, 0, sizeof(*src));
        LogTextAddWide(u"フォーマットの違う音声データは同時に使うことは出来ません");
        return -1;
    }
    // The repeat count is stored in 8 bits.
    src->repeat = static_cast<int8_t>(repeat);
    ++s->sourceCount;
    int64_t total = 0;
    for (int i = 0; i < s->sourceCount; ++i) total += SoundConverterTotalBytes(&s->sources[i].converter);
    // The length in frames sums every source's total bytes. A zero block align is treated as 1.
    s->totalSamples = static_cast<int32_t>(total / (s->format.nBlockAlign ? s->format.nBlockAlign : 1));
    return 0;
}

int StreamSoundAddFile(SoundLoadParams* params, const char16_t* path, int repeat, HandleValue handle, int kind,
                       HandleValue share, void* inJob)
{
    if (!SoundObjectGet(handle, inJob != nullptr)) return -1;
    void* file = StreamTableOpen(path, 0, 1, 0);
    if (!file) {
        LogFormatAddWide(u"Sound File Open Error : %s \n", path);
        return -1;
    }
    StreamDescriptor stream{*FileStreamFunctionsQuery(), file};
    int closeStream = 1;
    if (AddSreamSound(params, &stream, repeat, handle, kind, &closeStream, share, inJob) < 0) {
        StreamTableClose(file);
        LogFormatAddWide(u"Sound File Setup Error : %s \n", path);
        return -1;
    }
    SoundObject* s = SoundObjectGet(handle, true);
    // When the source still reads from the file, the file stays open and is marked as owned by
    // that source.
    if (closeStream) StreamTableClose(file);
    else s->streamOwned[s->sourceCount - 1] = 1;
    return 0;
}

int StreamSoundImageSourceAdd(SoundLoadParams* params, const void* image, int size, int repeat, HandleValue handle,
                              int kind, HandleValue share, void* inJob)
{
    if (!SoundObjectGet(handle, inJob != nullptr)) return -1;
    // Kind 3 would keep reading from the memory stream, which is released right after setup. As
    // kind 2, the bytes are copied into the source first.
    if (kind == 3) kind = 2;
    MemoryStreamData* memory = MemoryStreamDataCreate(image, static_cast<uint32_t>(size));
    if (!memory) {
        LogTextAddWide(u"ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
        return -1;
    }
    StreamDescriptor stream{*MemoryStreamFunctionsQuery(), memory};
    int closeStream = 1;
    const int result = AddSreamSound(params, &stream, repeat, handle, kind, &closeStream, share, inJob);
    MemoryStreamDataRelease(memory);
    if (result < 0) {
        LogTextAddWide(u"ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
        return -1;
    }
    return 0;
}

// A non-stream sound always uses voice 0. A stream sound uses voice 0 of its owner and becomes
// that voice's user. A voice held by another handle is refused while that handle still exists,
// unless takeOver is set; then the holder's playback is stopped first.
int SoundHandleVoiceFind(HandleValue handle, SoundObject* s, SoundVoice** voice, int takeOver)
{
    if (s->voiceKind != 1) {
        *voice = &s->voices[0];
        return 0;
    }
    SoundObject* owner = s;
    if (s->sharedOwner >= 0) {
        owner = static_cast<SoundObject*>(HandleResolve(s->sharedOwner));
        if (!owner || HandleValueKind(s->sharedOwner) != HandleKindSound) return -1;
    }
    if (owner->voiceUser >= 0 && owner->voiceUser != handle) {
        if (!takeOver) {
            // A holder that went away frees the voice.
            if (SoundObjectGet(owner->voiceUser)) return -1;
        } else {
            StreamSoundPlaybackStop(owner->voiceUser);
        }
    }
    owner->voiceUser = handle;
    *voice = &owner->voices[0];
    return 0;
}

// Readies an inactive stream for play. It resets the ring bookkeeping, seeks the current source to
// the frame given by bytesRead, and marks the stream active. The refill that follows then primes
// the ring.
int StreamSoundPlayPrepare(HandleValue handle, void* inJob)
{
    SoundObject* s = SoundObjectGet(handle, inJob != nullptr);
    if (!s || s->voiceKind != 1 || s->active) return 0;
    SoundVoice* v = nullptr;
    if (SoundHandleVoiceFind(handle, s, &v, 0) < 0) return 0;
    // Outside a job, a voice that is already playing is left alone.
    if (!inJob && VoiceIsPlaying(v) == 1) return 0;
    VoiceSetPosition(v, 0);
    s->writePosition = kStreamNotPrimed;
    s->refillLimit = -1;
    s->lastPlayPosition = 0;
    s->endWritten = 0;
    if (s->sourceCount > 0)
        SoundConverterSeek(&s->sources[s->currentSource].converter, s->bytesRead / s->format.nBlockAlign);
    KY_LOCK_ENTER(SoundLock());
    s->active = 1;
    LockLeave(SoundLock());
    StreamSoundRefill(handle, inJob);
    return 0;
}

int StreamSoundsProcess()
{
    if (!SoundBackendReady()) return -1;
    if (!SoundSystemState.initialised.load() || !HandleManagers[HandleKindSound].initialised.load()) return 0;
    KY_LOCK_ENTER(SoundLock());
    SoundListsRecord& l = SoundSystemState.lists;
    // Walks the stream list under the sound lock and refills every active stream that is not
    // waiting to be deleted.
    for (HandleListNode* n = l.headStream.next; n && n != &l.tailStream; n = n->next) {
        auto* s = static_cast<SoundObject*>(n->object);
        if (s->active && !s->deletePending) StreamSoundRefill(n->handle, nullptr);
    }
    LockLeave(SoundLock());
    return 0;
}

void StreamSilenceFill(SoundObject* s, VoiceLockRegions* r, int bytes)
{
    // 8-bit data is filled with 127 and all other data with 0. The first region is filled before
    // the second, and any bytes beyond both regions are dropped.
    const uint8_t silence = s->format.wBitsPerSample == 8 ? 127 : 0;
    int n = std::min(bytes, r->firstLeft);
    if (n > 0) {
        std::memset(r->first + r->firstWritten, silence, static_cast<size_t>(n));
        r->firstWritten += n;
        r->firstLeft -= n;
        bytes -= n;
    }
    n = std::min(bytes, r->secondLeft);
    if (n > 0) {
        std::memset(r->second + r->secondWritten, silence, static_cast<size_t>(n));
        r->secondWritten += n;
        r->secondLeft -= n;
    }
}

// Called when the current source yields no more bytes. In order, it handles an endless loop, the
// repeats left for this source, a move to the next source, and finally the end. It returns -1 when
// writing must wait until a pending loop point has been played.
int StreamSoundSourceAdvance(SoundObject* s, VoiceLockRegions* r, int playPosition)
{
    StreamSoundSource* src = &s->sources[s->currentSource];
    const int32_t b = s->format.nBlockAlign;
    ++s->currentPlayCount;
    if (src->repeat == -1) {
        if (s->loopPending) return -1;
        // The loop start is in frames. bytesRead and the loop position use bytes, the seek uses
        // frames.
        s->bytesRead = src->loopStart * b;
        s->loopPending = 1;
        s->loopPosition = src->loopStart * b;
        s->loopRingPosition = NextRingPosition(*r);
        SoundConverterSeek(&src->converter, src->loopStart);
        return 0;
    }
    // The play count is incremented before this test, so repeat n plays a source n+1 times. With
    // repeat 2, the counts 1 and 2 replay and 3 moves on.
    if (s->currentPlayCount <= src->repeat) {
        s->bytesRead = 0;
        SoundConverterSeek(&src->converter, 0);
        return 0;
    }
    const bool last = s->currentSource == s->sourceCount - 1;
    // A looping stream with a loop point still unplayed waits at its last source.
    if (last && s->streamPlayType == 3 && s->loopPending) return -1;
    s->currentPlayCount = 0;
    if (!last) {
        ++s->currentSource;
        s->bytesRead = 0;
        SoundConverterSeek(&s->sources[s->currentSource].converter, 0);
        return 0;
    }
    s->allDone = 1;
    // Play type 3 wraps to the first source and marks where in the ring the loop begins.
    if (s->streamPlayType == 3) {
        s->currentSource = 0;
        s->loopPosition = 0;
        s->loopPending = 1;
        s->loopRingPosition = NextRingPosition(*r);
        s->bytesRead = 0;
        SoundConverterSeek(&s->sources[0].converter, 0);
        return 0;
    }
    // The end position in the ring and the cursor at that time are kept for the refill's stop
    // check. An eighth of a second of silence follows the data.
    s->endWritten = 1;
    s->endPosition = NextRingPosition(*r);
    s->endPlayPosition = playPosition;
    StreamSilenceFill(s, r, SizesOf(s->format).eighth);
    return 0;
}

// Adds the cursor's movement since the last read to playedBytes, allowing for the ring wrap. Ring
// 176400, last 176000 and position 400 add 800. When a pending loop point lies between the two
// positions, the count restarts from the loop position plus the distance past the point.
int StreamSoundPositionUpdate(HandleValue handle, int position, void* inJob)
{
    SoundObject* s = SoundObjectGet(handle, inJob != nullptr);
    if (!s || !s->active) return 0;
    SoundVoice* v = nullptr;
    if (SoundHandleVoiceFind(handle, s, &v, 0) < 0) return 0;
    if (position < 0 && VoiceGetPosition(v, &position, nullptr) < 0) return 0;
    const int32_t last = s->lastPlayPosition;
    if (position == last) return 0;
    const int32_t ring = s->ringSize;
    const int32_t l = s->loopRingPosition;
    if (s->loopPending && ((last < position && last < l && l <= position) || (last >= position && l > last) ||
                           (last >= position && l < position))) {
        s->playedBytes = s->loopPosition + ((position < last && l > last) ? ring - l + position : position - l);
        s->loopPending = 0;
    } else {
        s->playedBytes += position >= last ? position - last : ring - last + position;
    }
    s->lastPlayPosition = position;
    return 0;
}

// Writes decoded data into the ring ahead of the play cursor. One of three cases applies: silence
// after the end until the cursor leaves the end span, a first fill of prime bytes while stopped,
// or a top-up while playing.
int StreamSoundRefill(HandleValue handle, void* inJob)
{
    if (!SoundSystemState.initialised.load() || !SoundBackendReady()) return -1;
    SoundObject* s = SoundObjectGet(handle, inJob != nullptr);
    if (!s) return -1;
    if (s->voiceKind != 1 || !s->active) return 0;
    SoundObject* owner = s->sharedOwner >= 0 ? static_cast<SoundObject*>(HandleResolve(s->sharedOwner)) : s;
    // The owner check is made before the lock is taken, and the object is looked up again inside
    // it.
    if (!owner || (owner->voiceUser >= 0 && owner->voiceUser != handle)) return 0;
    KY_LOCK_ENTER(SoundLock());
    s = SoundObjectGet(handle, inJob != nullptr);
    SoundVoice* v = nullptr;
    if (!s || SoundHandleVoiceFind(handle, s, &v, 0) < 0) {
        LockLeave(SoundLock());
        return -1;
    }
    StreamSoundPositionUpdate(handle, -1, inJob);
    const StreamSizes z = SizesOf(s->format);
    const int32_t ring = s->ringSize ? s->ringSize : z.ring;
    int32_t w = s->writePosition, h = s->refillLimit, p = 0;
    int32_t start = w, size = 0, written = 0;
    VoiceLockRegions r{};
    bool silenceOnly = false;
    if (s->endWritten) {
        VoiceGetPosition(v, &p, nullptr);
        const int32_t sp = s->endPlayPosition, np = s->endPosition;
        // The cursor has passed out of the span from the play position recorded at the end to the
        // end's ring position. That means all written data has played, so the voice stops and the
        // stream rewinds to inactive.
        if ((sp < np && (p < sp || p > np)) || (sp >= np && np < p && p < sp)) {
            VoiceStop(v, 0);
            s->endWritten = 0;
            s->loopPending = 0;
            s->bytesRead = 0;
            s->playedBytes = 0;
            s->currentPlayCount = 0;
            s->currentSource = 0;
            s->active = 0;
            LockLeave(SoundLock());
            return 0;
        }
        VoiceGetPosition(v, &p, nullptr);
        // Writing goes on only while the cursor lies between the refill limit and the write
        // position.
        if (!InSpan(p, h, w)) {
            LockLeave(SoundLock());
            return -1;
        }
        size = z.eighth;
        silenceOnly = true;
    } else if (VoiceIsPlaying(v) != 1) {
        // A stopped voice that was already primed gets nothing more.
        if (w != kStreamNotPrimed) {
            LockLeave(SoundLock());
            return 0;
        }
        start = 0;
        size = z.prime;
    } else {
        VoiceGetPosition(v, &p, nullptr);
        if (!InSpan(p, h, w)) {
            LockLeave(SoundLock());
            return -1;
        }
        // When the span wraps, the write position and the cursor are unwrapped so that their
        // difference is the number of bytes buffered ahead.
        int32_t wa = w, pa = p;
        if (wa < h) {
            wa += ring;
            if (pa < w) pa += ring;
        }
        p = pa;
        // q is the data buffered ahead in 1/512 second. From 192 on, an eighth is written. Below
        // it, the ring is filled up to 192/512 s. At 176400 bytes/s with 44100 bytes ahead, q is
        // 128 and 22048 bytes are written.
        const uint32_t q = static_cast<uint32_t>(static_cast<int64_t>(wa - pa) * 512 / z.bytesPerSecond);
        size = q >= 192
                   ? z.eighth
                   : static_cast<int32_t>((192 - q) * static_cast<int64_t>(z.bytesPerSecond) / 512) / z.block * z.block;
    }
    if (size > 0) {
        void *p1 = nullptr, *p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        if (VoiceLock(v, static_cast<uint32_t>(start), static_cast<uint32_t>(size), &p1, &n1, &p2, &n2) < 0) {
            LockLeave(SoundLock());
            return -1;
        }
        r.start = start;
        r.first = static_cast<uint8_t*>(p1);
        r.second = static_cast<uint8_t*>(p2);
        r.firstLength = r.firstLeft = static_cast<int32_t>(n1);
        r.secondLength = r.secondLeft = static_cast<int32_t>(n2);
        if (silenceOnly) {
            StreamSilenceFill(s, &r, size);
            written = r.firstWritten + r.secondWritten;
        } else {
            const int32_t b = z.block;
            while (written < size && !s->endWritten) {
                const int index = s->currentSource;
                StreamSoundSource* src = &s->sources[index];
                int32_t want = size - written;
                // A loop end, given in frames, caps the read so it stops exactly at that frame.
                if (src->loopEnd >= 0 && s->bytesRead + want > src->loopEnd * b)
                    want = std::max(src->loopEnd * b - s->bytesRead, 0);
                const int got = want > 0 ? StreamSourceReadToVoice(&r, &src->converter, want) : 0;
                if (got > 0) {
                    written += got;
                    s->bytesRead += got;
                } else {
                    const int before = r.firstWritten + r.secondWritten;
                    // Advancing may write end silence, and those bytes count as written.
                    if (StreamSoundSourceAdvance(s, &r, p) < 0) break;
                    written += r.firstWritten + r.secondWritten - before;  // silence after the end
                }
                // Reaching a loop end ends this refill, so the next refill starts after the
                // advance to the loop start.
                if (index == s->currentSource && src->loopEnd >= 0 && s->bytesRead >= src->loopEnd * b) break;
                if (written >= size) break;
            }
        }
        VoiceUnlock(v, p1, n1, p2, n2);
    }
    if (w == kStreamNotPrimed && !silenceOnly) {
        // After priming, the write position is where the first fill ended and the limit is 0.
        s->writePosition = written % ring;
        s->refillLimit = 0;
        LockLeave(SoundLock());
        return 0;
    }
    w += written;
    if (w >= ring) w -= ring;
    // The refill limit trails the write position by lag bytes, so the next top-up is allowed only
    // once the cursor has reached the last lag bytes before it.
    h = w - z.lag;
    if (h < 0) h += ring;
    s->writePosition = w;
    s->refillLimit = h;
    LockLeave(SoundLock());
    return 0;
}

int StreamSoundPlaySetup(HandleValue handle, SoundObject* s, int playType, int fromTop, SoundVoice** voice)
{
    SoundVoice* v = nullptr;
    // Takes the voice over from any other handle that holds it.
    if (SoundHandleVoiceFind(handle, s, &v, 1) < 0) return -1;
    // Returns 1 for a voice already playing when fromTop is 0. StreamSoundPlaybackStart treats any
    // nonzero result as failure.
    if (!fromTop && VoiceIsPlaying(v) == 1) return 1;
    StreamSoundPlaybackStop(handle);
    // The voice is found again after the stop, because the stop clears the owner's voice user for
    // a sharer.
    SoundHandleVoiceFind(handle, s, &v, 1);
    // Changing bit 2 of the play type after the stream has finished rewinds it.
    if (((playType ^ s->streamPlayType) & 2) && s->allDone) Rewind(s);
    if (fromTop) {
        s->allDone = 0;
        if (s->playedBytes != 0) Rewind(s);
    }
    s->streamPlayType = playType;
    StreamSoundPlayPrepare(handle, nullptr);
    SoundVoiceParamsApply(s, v);
    if (voice) *voice = v;
    return 0;
}

int StreamSoundPlaybackStart(HandleValue handle, int playType, int fromTop)
{
    KY_LOCK_ENTER(SoundLock());
    SoundObject* s = SoundObjectGet(handle);
    SoundVoice* v = nullptr;
    // The voice always plays looping, because the ring is refilled while it wraps.
    if (!s || StreamSoundPlaySetup(handle, s, playType, fromTop, &v) != 0 || VoicePlay(v, 1) < 0) {
        LockLeave(SoundLock());
        return -1;
    }
    if (s->is3D && !s->onPlayingList) {
        HandleListInsert(&SoundSystemState.lists.headPlaying, &s->playingNode, handle, s);
        s->onPlayingList = 1;
    }
    LockLeave(SoundLock());
    if (playType == 0)
        while (WindowHooks.PumpMessages() == 0 && SoundHandleIsPlaying(handle) == 1) Sleep(1);
    return 0;
}

int StreamSoundPlaybackStop(HandleValue handle)
{
    KY_LOCK_ENTER(SoundLock());
    auto* s = static_cast<SoundObject*>(HandleResolve(handle));
    if (!s || HandleValueKind(handle) != HandleKindSound) {
        LockLeave(SoundLock());
        return -1;
    }
    // The played position is updated before stopping, so playedBytes records where playback
    // stopped.
    StreamSoundPositionUpdate(handle, -1, nullptr);
    SoundVoice* v = nullptr;
    if (SoundHandleVoiceFind(handle, s, &v, 0) == 0) {
        if (s->sharedOwner >= 0) {
            auto* owner = static_cast<SoundObject*>(HandleResolve(s->sharedOwner));
            // A sharer gives the owner's voice back, so that other sharers can claim it without
            // taking it over.
            if (owner) owner->voiceUser = -1;
        }
        const int playing = VoiceIsPlaying(v);
        if (playing < 0) {
            LockLeave(SoundLock());
            return -1;
        }
        if (playing) {
            VoiceStop(v, 1);
            s->paused[0] = 0;
            s->wasPlaying[0] = 0;
        }
    }
    LockLeave(SoundLock());
    return 0;
}

int StreamSoundIsPlaying(HandleValue handle)
{
    SoundObject* s = SoundObjectGet(handle);
    if (!s) return -1;
    SoundVoice* v = nullptr;
    // When another handle holds the voice, this stream reports that it is not playing.
    if (SoundHandleVoiceFind(handle, s, &v, 0) < 0) return 0;
    SoundObject* owner = s->sharedOwner >= 0 ? static_cast<SoundObject*>(HandleResolve(s->sharedOwner)) : s;
    // Pause state is read from the owner, whose voice is the one actually used.
    if (owner && owner->paused[0]) return owner->wasPlaying[0];
    return VoiceIsPlaying(v) != 0 ? 1 : 0;
}

}  // namespace KyLib
