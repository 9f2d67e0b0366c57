// Sound voices: the engine-side bookkeeping of each playable buffer, over
// the back end's voices or in software-buffer mode.
#include "sound/KySoundVoice.h"

#include <cmath>
#include <cstring>
#include <new>

#include "memory/KyMemory.h"
#include "sound/KySoundWin.h"

namespace KyLib {

// Read through SoftMode on every voice call; zero routes calls to the VoiceWin back end, while any
// other value keeps data and positions in the engine and creates no back-end object.
constinit int32_t SoundSoftwareBufferMode = 0;

namespace {

// Rounds up to the next multiple of 16: 0x1001 becomes 0x1010, and an already aligned 0x1010 stays
// as it is.
uintptr_t AlignUp16(uintptr_t p) { return (p + 15) & ~static_cast<uintptr_t>(15); }

bool SoftMode() { return SoundSoftwareBufferMode != 0; }

// Converts bytes to whole frames and drops any partial frame: with nBlockAlign 4, 10 bytes give 2
// frames. A zero block align gives 0 instead of dividing by zero.
int FramesOf(const SoundVoice* v, int32_t bytes) { return v->format.nBlockAlign ? bytes / v->format.nBlockAlign : 0; }

}  // namespace

// Header and areas share one zeroed allocation, so freeing the header frees everything. Returns
// null for a negative size or a failed allocation; otherwise the caller owns the single starting
// reference.
SharedPcmBlock* SharedPcmBlockAlloc(int32_t size, int32_t withSecondArea)
{
    if (size < 0) return nullptr;
    // Header, padding to a 16-byte boundary, the data, and the second area.
    size_t total = sizeof(SharedPcmBlock) + 15 + static_cast<size_t>(size);
    // Each area adds 15 bytes to cover the most padding AlignUp16 can insert. For size 100 with a
    // second area, total is the header size + 15 + 100 + 15 + 200.
    if (withSecondArea) total += 15 + 2 * static_cast<size_t>(size);
    void* memory = KY_ALLOC_ZEROED(total);
    if (!memory) return nullptr;
    // Placement new constructs the atomic counter in the raw memory, which is why release runs the
    // destructor before KY_FREE.
    auto* block = new (memory) SharedPcmBlock{};
    const uintptr_t start = reinterpret_cast<uintptr_t>(memory);
    block->data = reinterpret_cast<uint8_t*>(AlignUp16(start + sizeof(SharedPcmBlock)));
    // The second area begins at the first 16-byte boundary past the end of the data.
    block->second = withSecondArea ? reinterpret_cast<uint8_t*>(AlignUp16(reinterpret_cast<uintptr_t>(block->data) +
                                                                          static_cast<uintptr_t>(size)))
                                   : nullptr;
    block->size = size;
    block->references = 1;
    return block;
}

SharedPcmBlock* SharedPcmBlockAddRef(SharedPcmBlock* block)
{
    if (block) block->references.fetch_add(1);
    return block;
}

void SharedPcmBlockRelease(SharedPcmBlock* block)
{
    if (!block) return;
    // fetch_sub returns the previous count, so 1 means this call removed the last reference.
    if (block->references.fetch_sub(1) == 1) {
        block->~SharedPcmBlock();
        KY_FREE(block);
    }
}

// Requires an uninitialised voice, and either a source or a format with a nonzero block align. In
// software mode it shares the source's PCM block by reference or allocates bytes of its own;
// otherwise VoiceWinCreate builds the back-end object. Returns 0 or -1.
int VoiceCreate(SoundVoice* v, int32_t bytes, const WAVEFORMATEX* format, SoundVoice* source, int32_t is3D)
{
    if (v->initialised) return -1;
    if (!source && (!format || format->nBlockAlign == 0)) return -1;
    // Cleared first, so the failure path below releases only what VoiceWinCreate attached, or
    // null.
    v->data = nullptr;
    v->reverbTailState = 0;
    v->reverbTailStart = 0;
    v->is3D = is3D;
    if (SoftMode()) {
        if (source) {
            v->data = SharedPcmBlockAddRef(source->data);
        } else {
            v->data = SharedPcmBlockAlloc(bytes, 0);
            if (!v->data) return -1;
        }
    } else if (VoiceWinCreate(v, bytes, format, source, is3D) < 0) {
        SharedPcmBlockRelease(v->data);
        v->data = nullptr;
        return -1;
    }
    v->playing = 0;
    v->playPosition = 0;
    v->submittedPosition = 0;
    v->loop = 0;
    if (source) {
        v->pan = source->pan;
        std::memcpy(v->channelVolumes, source->channelVolumes, sizeof(v->channelVolumes));
        v->frequency = source->frequency;
        v->length = source->length;
        v->format = source->format;
    } else {
        v->pan = 0;
        std::memset(v->channelVolumes, 0, sizeof(v->channelVolumes));
        // -1 stands for the format's own rate; VoiceGetFrequency resolves it.
        v->frequency = -1;
        v->format = *format;
        // Length in whole frames: 4410 bytes with block align 4 gives 1102.
        v->length = static_cast<uint32_t>(bytes) / format->nBlockAlign;
    }
    v->panFactor = 0;
    // 256 is full volume; a panFactor of 0 is centre.
    v->volumeFactor = 256;
    if (is3D) {
        v->dirty3D = 1;
        if (!SoftMode()) VoiceWin3DInit(v, source, is3D);
        if (source) {
            std::memcpy(v->position, source->position, sizeof(v->position));
            std::memcpy(v->front, source->front, sizeof(v->front));
            std::memcpy(v->top, source->top, sizeof(v->top));
            std::memcpy(v->velocity, source->velocity, sizeof(v->velocity));
            std::memcpy(v->cone, source->cone, sizeof(v->cone));
            v->radius = source->radius;
            v->innerRadius = source->innerRadius;
        } else {
            // Default orientation faces +z with +y up; cone and radii keep whatever the voice
            // already held.
            const float front[3] = {0, 0, 1}, top[3] = {0, 1, 0};
            std::memset(v->position, 0, sizeof(v->position));
            std::memcpy(v->front, front, sizeof(front));
            std::memcpy(v->top, top, sizeof(top));
            std::memset(v->velocity, 0, sizeof(v->velocity));
        }
    }
    // Set last, so every early failure leaves the voice uninitialised and open to another
    // VoiceCreate.
    v->initialised = 1;
    return 0;
}

// Passes no format or size, so a null source fails the check in VoiceCreate.
int VoiceDuplicate(SoundVoice* v, SoundVoice* source, int32_t is3D) { return VoiceCreate(v, 0, nullptr, source, is3D); }

// Does not check initialised. Because data is nulled, a second release passes null, and
// SharedPcmBlockRelease ignores it.
int VoiceRelease(SoundVoice* v)
{
    VoiceWinRelease(v);
    SharedPcmBlockRelease(v->data);
    v->data = nullptr;
    v->initialised = 0;
    return 0;
}

int VoicePlay(SoundVoice* v, int32_t loop)
{
    if (!v->initialised) return -1;
    v->loop = loop;
    // Software mode only raises the flag and leaves playPosition as it is.
    if (SoftMode()) {
        v->playing = 1;
        return 0;
    }
    return VoiceWinPlay(v, loop);
}

int VoiceStop(SoundVoice* v, int32_t reverbOff)
{
    if (!v->initialised) return -1;
    if (SoftMode()) {
        v->playing = 0;
        return 0;
    }
    return VoiceWinStop(v, reverbOff);
}

int VoiceIsPlaying(SoundVoice* v)
{
    if (!v->initialised) return -1;
    if (SoftMode()) return v->playing ? 1 : 0;
    return VoiceWinIsPlaying(v);
}

int VoiceGetPosition(SoundVoice* v, int32_t* play, int32_t* write)
{
    if (!v->initialised) return -1;
    // A back-end result of 2 hands the query to the engine's counters. Both positions then equal
    // playPosition in bytes: 300 frames × 4 = 1200.
    if (!SoftMode()) {
        const int r = VoiceWinGetPosition(v, play, write);
        if (r != 2) return r;
    }
    const int32_t bytes = v->playPosition * v->format.nBlockAlign;
    if (play) *play = bytes;
    if (write) *write = bytes;
    return 0;
}

int VoiceSetPosition(SoundVoice* v, int32_t bytes)
{
    if (!v->initialised) return -1;
    if (SoftMode()) {
        // The byte offset is truncated to frames, and submittedPosition matches it, so no data
        // counts as queued ahead.
        v->playPosition = FramesOf(v, bytes);
        v->submittedPosition = v->playPosition.load();
        return 0;
    }
    return VoiceWinSetPosition(v, bytes);
}

int VoiceGetFrequency(SoundVoice* v, int32_t* frequency)
{
    if (!v->initialised) return -1;
    if (!SoftMode()) {
        const int r = VoiceWinGetFrequency(v, frequency);
        if (r != 2) return r;
    }
    *frequency = v->frequency == -1 ? static_cast<int32_t>(v->format.nSamplesPerSec) : v->frequency;
    return 0;
}

int VoiceSetFrequency(SoundVoice* v, int32_t frequency)
{
    if (!v->initialised) return -1;
    // A 0 argument is stored as -1, the format's rate, but the back end receives the argument
    // unchanged.
    v->frequency = frequency == 0 ? -1 : frequency;
    if (SoftMode()) return 0;
    return VoiceWinSetFrequency(v, frequency);
}

int VoiceSetPan(SoundVoice* v, int32_t pan)
{
    if (!v->initialised) return -1;
    // Clamps to [-10000, 10000]; -12000 becomes -10000.
    v->pan = pan < -10000 ? -10000 : pan > 10000 ? 10000 : pan;
    return VoiceApplyVolumePan(v);
}

int VoiceSetChannelVolume(SoundVoice* v, int32_t channel, int32_t volume)
{
    if (!v->initialised || channel < 0 || channel > 7) return -1;
    v->channelVolumes[channel] = volume;
    return VoiceApplyVolumePan(v);
}

int VoiceSetVolume(SoundVoice* v, int32_t volume)
{
    if (!v->initialised) return -1;
    for (int32_t& c : v->channelVolumes) c = volume;
    return VoiceApplyVolumePan(v);
}

int VoiceApplyVolumePan(SoundVoice* v)
{
    if (!v->initialised) return -1;
    if (!SoftMode()) return VoiceWinApplyVolumePan(v);
    // Software mode takes volume from channel 0 alone. A level of -1000 gives 10^-1 × 256 = 25.6,
    // which truncates to 25.
    const int32_t level = v->channelVolumes[0];
    if (level <= -10000) v->volumeFactor = 0;
    else if (level >= 0) v->volumeFactor = 256;
    else v->volumeFactor = static_cast<int32_t>(std::pow(10.0f, level / 1000.0f) / 0.9999999999 * 256);
    const int32_t p = v->pan;
    if (p == -10000) v->panFactor = -256;
    else if (p == 10000) v->panFactor = 256;
    else if (p == 0) v->panFactor = 0;
    else {
        // The pan magnitude attenuates the same way and the sign is restored: p = -2000 gives
        // 2.56, truncated to 2, so the result is -2.
        const int32_t f = static_cast<int32_t>(std::pow(10.0f, -std::abs(p) / 1000.0f) / 0.9999999999 * 256);
        v->panFactor = p < 0 ? -f : f;
    }
    return 0;
}

namespace {

// Each component must differ by less than 0.001 to count as the same; a NaN always counts as
// changed.
bool NearlySame(const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (!(std::fabs(a[i] - b[i]) < 0.001f)) return false;
    return true;
}

// Always marks the voice dirty and always returns 0. The flag clears only for a playing software
// voice, or for a playing back-end voice whose VoiceWinApply3D succeeds.
int Apply3DWhenPlaying(SoundVoice* v)
{
    v->dirty3D = 1;
    if (!v->initialised) return 0;
    if (SoftMode()) {
        if (v->playing) v->dirty3D = 0;
        return 0;
    }
    if (VoiceWinIsPlaying(v) == 1 && VoiceWinApply3D(v) == 0) v->dirty3D = 0;
    return 0;
}

}  // namespace

int VoiceSet3DPosition(SoundVoice* v, const float* position)
{
    if (!v->is3D) return -1;
    // Changes below the tolerance are skipped. The new value is stored before the back-end call,
    // so a -1 return leaves it stored.
    if (NearlySame(position, v->position, 3)) return 0;
    std::memcpy(v->position, position, sizeof(v->position));
    if (!SoftMode() && VoiceWinSet3DPosition(v, position) < 0) return -1;
    return Apply3DWhenPlaying(v);
}

int VoiceSet3DRadius(SoundVoice* v, float radius)
{
    if (!v->is3D) return -1;
    if (NearlySame(&radius, &v->radius, 1)) return 0;
    v->radius = radius;
    if (!SoftMode() && VoiceWinSet3DRadius(v, radius) < 0) return -1;
    return Apply3DWhenPlaying(v);
}

int VoiceSet3DVelocity(SoundVoice* v, const float* velocity)
{
    if (!v->is3D) return -1;
    if (NearlySame(velocity, v->velocity, 3)) return 0;
    std::memcpy(v->velocity, velocity, sizeof(v->velocity));
    if (!SoftMode() && VoiceWinSet3DVelocity(v, velocity) < 0) return -1;
    return Apply3DWhenPlaying(v);
}

// Works in whole frames and wraps at the end of the buffer. With length 100, b 4, offset 360 and
// bytes 80: first is frame 90 with 40 bytes, and second is frame 0 with min(10, 90) × 4 = 40
// bytes.
int VoiceLock(SoundVoice* v, uint32_t offset, uint32_t bytes, void** first, uint32_t* firstBytes, void** second,
              uint32_t* secondBytes)
{
    if (!v->initialised) return -1;
    if (!SoftMode()) {
        const int r = VoiceWinLock(v, offset, bytes, first, firstBytes, second, secondBytes);
        // A back-end result of 2 falls through to the engine's own block.
        if (r != 2) return r;
    }
    if (!v->data) return -1;
    const uint32_t b = v->format.nBlockAlign;
    const uint32_t o = offset / b, n = bytes / b, length = v->length;
    // An offset at or past the last frame fails.
    if (o >= length) return -1;
    *first = v->data->data + static_cast<size_t>(o) * b;
    if (o + n > length) {
        *firstBytes = b * (length - o);
        *second = v->data->data;
        // Never more than the whole buffer.
        *secondBytes = (n + o - length > o ? o : n + o - length) * b;
    } else {
        *firstBytes = n * b;
        *second = nullptr;
        *secondBytes = 0;
    }
    return 0;
}

int VoiceUnlock(SoundVoice* v, void* first, uint32_t firstBytes, void* second, uint32_t secondBytes)
{
    if (!v->initialised) return -1;
    // In software mode the data was written in place, so there is nothing to commit.
    if (SoftMode()) return 0;
    return VoiceWinUnlock(v, first, firstBytes, second, secondBytes);
}

// Fills the first region, then the second, with up to count bytes. The written and left counters
// advance, so later calls resume where this one stopped. Stops when the converter returns 0 or
// less, or when both regions are full. Returns the bytes read.
int StreamSourceReadToVoice(VoiceLockRegions* r, SoundConverter* converter, int32_t count)
{
    if (count <= 0) return 0;
    int32_t total = 0;
    for (;;) {
        int32_t got;
        if (r->firstLeft > 0) {
            const int32_t n = r->firstLeft < count ? r->firstLeft : count;
            got = SoundConverterRead(converter, r->first + r->firstWritten, n);
            if (got <= 0) break;
            r->firstWritten += got;
            r->firstLeft -= got;
        } else if (r->secondLeft > 0) {
            const int32_t n = r->secondLeft < count ? r->secondLeft : count;
            got = SoundConverterRead(converter, r->second + r->secondWritten, n);
            if (got <= 0) break;
            r->secondWritten += got;
            r->secondLeft -= got;
        } else {
            break;
        }
        total += got;
        // A read that meets count ends the call; a short read lowers count and loops. With count
        // 1000 and firstLeft 600, 600 bytes go to the first region and 400 to the second.
        if (got == count) break;
        count -= got;
    }
    return total;
}

}  // namespace KyLib
