// DirectSound over the layer's mixer: each secondary buffer is a byte array
// in its own wave format that the mixer reads while it plays; locks hand out
// pointers straight into the array.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "AudioMixer.h"
#include "ComObject.h"
#include "Modules.h"
#include "win/dsound.h"
#include "win/kyaudio.h"

const GUID CLSID_DirectSound = {0x4b590001, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x01}};
const GUID IID_IDirectSound = {0x4b590001, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x02}};
const GUID IID_IDirectSoundBuffer = {0x4b590001, 0x4b59, 0x4453, {0x80, 0x00, 0x4b, 0x59, 0x44, 0x53, 0x00, 0x03}};
namespace KyPlatform {
namespace {

// The write cursor leads the play cursor by this much of the buffer's rate.
constexpr uint32_t kWriteLeadMs = 15;

// Accepts only 32-bit float or 8, 16, 24 or 32-bit integer PCM, with 1 to 8 channels, a rate
// within the DSBFREQUENCY bounds, and a block align equal to channels times bytes per sample. For
// example, 16-bit stereo must give nBlockAlign 4. nAvgBytesPerSec and cbSize are not checked. A
// format that passes always has a nonzero nBlockAlign, which the buffer's position and mixing code
// divide and multiply by.
bool FormatValid(const WAVEFORMATEX& f)
{
    if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        if (f.wBitsPerSample != 32) return false;
    } else if (f.wFormatTag == WAVE_FORMAT_PCM) {
        if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 24 && f.wBitsPerSample != 32)
            return false;
    } else {
        return false;
    }
    if (f.nChannels < 1 || f.nChannels > 8) return false;
    if (f.nSamplesPerSec < DSBFREQUENCY_MIN || f.nSamplesPerSec > DSBFREQUENCY_MAX) return false;
    return f.nBlockAlign == f.nChannels * (f.wBitsPerSample / 8);
}

// One buffer object that is also a mixer source: while playing_ it is registered with the mixer,
// which calls Mix to pull frames from data_. A primary buffer holds only a format and no samples,
// so its position calls report zero, Play succeeds without effect and Lock and SetCurrentPosition
// are refused.
class SoundBuffer final : public ComObject<SoundBuffer, IDirectSoundBuffer>, public MixSource {
public:
    // Secondary buffers start as silence: 0x80 is the midpoint of unsigned 8-bit PCM, and zero is
    // silence for the signed and float formats. A primary buffer keeps the default 44.1 kHz 16-bit
    // stereo format and an empty array.
    SoundBuffer(bool primary, DWORD bytes, const WAVEFORMATEX* format) : primary_(primary)
    {
        if (format) format_ = *format;
        if (!primary) data_.assign(bytes, format_.wBitsPerSample == 8 ? 0x80 : 0x00);
    }

    // Unregisters the buffer so the mixer is not left holding a pointer to it if it is released
    // while still playing.
    ~SoundBuffer() { MixerSourceRemove(this); }
    void* Find(REFIID iid) { return iid == IID_IDirectSoundBuffer ? static_cast<IDirectSoundBuffer*>(this) : nullptr; }

    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override
    {
        // The mixer mutex keeps position_ and playing_ consistent with Play, Stop,
        // SetCurrentPosition and Mix, which change them.
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        if (primary_) {
            if (play) *play = 0;
            if (write) *write = 0;
            return DS_OK;
        }
        const DWORD size = static_cast<DWORD>(data_.size());
        // position_ is a fixed-point frame index with kMixPositionShift fractional bits. The shift
        // drops the fraction, and block align turns frames into bytes: frame 1000 of 16-bit stereo
        // is byte 4000.
        const DWORD frame = static_cast<DWORD>(position_ >> kMixPositionShift);
        const DWORD playByte = frame * format_.nBlockAlign;
        if (play) *play = playByte;
        if (write) {
            // The write cursor leads by 15 ms of frames at the current rate, wrapped around the
            // buffer. At 44100 Hz that is 44100*15/1000 = 661 frames, or 2644 bytes with block
            // align 4. A stopped buffer reports the write cursor equal to the play cursor.
            const DWORD lead = (Rate() * kWriteLeadMs / 1000) * format_.nBlockAlign;
            *write = size ? (playing_ ? (playByte + lead) % size : playByte) : 0;
        }
        return DS_OK;
    }
    HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) override
    {
        // The needed size is reported even when format is null, so a caller can ask for it first;
        // with neither pointer the call fails.
        if (written) *written = sizeof(WAVEFORMATEX);
        if (!format) return written ? DS_OK : DSERR_INVALIDPARAM;
        if (size < sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
        *format = format_;
        return DS_OK;
    }
    HRESULT GetVolume(LONG* volume) override
    {
        if (!volume) return DSERR_INVALIDPARAM;
        *volume = volume_;
        return DS_OK;
    }
    HRESULT GetPan(LONG* pan) override
    {
        if (!pan) return DSERR_INVALIDPARAM;
        *pan = pan_;
        return DS_OK;
    }
    HRESULT GetFrequency(DWORD* frequency) override
    {
        if (!frequency) return DSERR_INVALIDPARAM;
        *frequency = Rate();
        return DS_OK;
    }
    HRESULT GetStatus(DWORD* status) override
    {
        if (!status) return DSERR_INVALIDPARAM;
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        *status = playing_ ? (DSBSTATUS_PLAYING | (looping_ ? DSBSTATUS_LOOPING : 0u)) : 0u;
        return DS_OK;
    }
    // Hands out pointers straight into data_, so writes land in the buffer at once and Unlock has
    // nothing to copy. A range past the end wraps to the start: offset 3000 and 2000 bytes in a
    // 4000-byte buffer give 1000 bytes at 3000, then 1000 bytes at 0. data_ is sized only in the
    // constructor, so these pointers stay inside it for the buffer's life.
    HRESULT Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes, void** second, DWORD* secondBytes,
                 DWORD flags) override
    {
        const DWORD size = static_cast<DWORD>(data_.size());
        if (primary_ || !first || !firstBytes) return DSERR_INVALIDPARAM;
        if (flags & 2u) {  // the whole buffer
            offset = 0;
            bytes = size;
        }
        if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
        const DWORD head = std::min(bytes, size - offset);
        *first = data_.data() + offset;
        *firstBytes = head;
        if (second) *second = head < bytes ? data_.data() : nullptr;
        if (secondBytes) *secondBytes = bytes - head;
        if (head < bytes && !second) return DSERR_INVALIDPARAM;
        return DS_OK;
    }
    // The position is left where it is, so a stopped buffer resumes from its cursor. Calling Play
    // while already playing only updates the looping flag and does not register the source twice.
    HRESULT Play(DWORD, DWORD, DWORD flags) override
    {
        if (primary_) return DS_OK;
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        looping_ = (flags & DSBPLAY_LOOPING) != 0;
        if (!playing_) {
            playing_ = true;
            MixerSourceAdd(this);
        }
        return DS_OK;
    }
    HRESULT SetCurrentPosition(DWORD position) override
    {
        if (primary_) return DSERR_INVALIDPARAM;
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        if (position >= data_.size()) return DSERR_INVALIDPARAM;
        // Rounds down to a whole frame and clears the fractional part: with block align 4, byte
        // 4003 becomes frame 1000.
        position_ = static_cast<uint64_t>(position / format_.nBlockAlign) << kMixPositionShift;
        return DS_OK;
    }
    HRESULT SetFormat(const WAVEFORMATEX* format) override
    {
        if (!format || !FormatValid(*format)) return DSERR_INVALIDPARAM;
        // Only the primary buffer's format may change; a secondary buffer's samples were laid out
        // in its creation format.
        if (!primary_) return DSERR_INVALIDPARAM;
        format_ = *format;
        return DS_OK;
    }
    HRESULT SetVolume(LONG volume) override
    {
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        volume_ = volume;
        return DS_OK;
    }
    HRESULT SetPan(LONG pan) override
    {
        if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        pan_ = pan;
        return DS_OK;
    }
    HRESULT SetFrequency(DWORD frequency) override
    {
        // DSBFREQUENCY_ORIGINAL is zero, and storing it makes Rate fall back to the format's own
        // sample rate.
        if (frequency != DSBFREQUENCY_ORIGINAL && (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
            return DSERR_INVALIDPARAM;
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        frequency_ = frequency;
        return DS_OK;
    }
    HRESULT Stop() override
    {
        std::lock_guard<std::recursive_mutex> lock(MixerMutex());
        playing_ = false;
        // Stop keeps position_, so the next Play resumes there. By contrast, a non-looping buffer
        // that runs out is rewound to zero by Mix.
        MixerSourceRemove(this);
        return DS_OK;
    }
    // Data was written in place through Lock's pointers, so Unlock only checks that a first
    // pointer was passed.
    HRESULT Unlock(void* first, DWORD, void*, DWORD) override { return first ? DS_OK : DSERR_INVALIDPARAM; }

    // Volume and pan are in hundredths of a decibel. Pan attenuates only the opposite side: a pan
    // of 600 lowers the left by 6 dB and leaves the right at full volume, and a negative pan does
    // the same to the right.
    void Mix(float* out, int frames) override
    {
        if (!playing_) return;
        const float volume = MillibelGain(volume_);
        const float left = volume * (pan_ > 0 ? MillibelGain(-pan_) : 1.0f);
        const float right = volume * (pan_ < 0 ? MillibelGain(pan_) : 1.0f);
        // The frame count is the whole frames in data_; the size check at creation makes it at
        // least 1.
        const PcmView view{data_.data(),        static_cast<uint32_t>(data_.size() / format_.nBlockAlign),
                           format_.nChannels,   format_.wBitsPerSample,
                           format_.nBlockAlign, format_.wFormatTag == WAVE_FORMAT_IEEE_FLOAT};
        bool ended = false;
        // MixPcm returns the advanced fixed-point position and sets ended when a non-looping pass
        // has run out. The buffer then stops, rewinds to frame 0 and leaves the mixer, so
        // GetStatus reports it stopped and the next Play starts from the beginning.
        position_ = MixPcm(view, position_, MixStep(Rate()), left, right, looping_, out, frames, &ended);
        if (ended) {
            playing_ = false;
            position_ = 0;
            MixerSourceRemove(this);
        }
    }

private:
    // A frequency_ of zero means no rate was set, so the format's own rate applies.
    DWORD Rate() const { return frequency_ ? frequency_ : format_.nSamplesPerSec; }

    bool primary_;
    WAVEFORMATEX format_{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    std::vector<uint8_t> data_;
    bool playing_ = false;
    bool looping_ = false;
    uint64_t position_ = 0;
    LONG volume_ = 0;
    LONG pan_ = 0;
    DWORD frequency_ = 0;
};

// Holds one reference to the audio device, taken by Initialize and released by the destructor.
// CreateSoundBuffer, GetCaps and SetCooperativeLevel fail with DSERR_UNINITIALIZED until
// Initialize has succeeded.
class DirectSoundObject final : public ComObject<DirectSoundObject, IDirectSound> {
public:
    ~DirectSoundObject()
    {
        if (initialised_) AudioDeviceRelease();
    }
    void* Find(REFIID iid) { return iid == IID_IDirectSound ? static_cast<IDirectSound*>(this) : nullptr; }

    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, IUnknown* outer) override
    {
        if (!buffer) return DSERR_INVALIDPARAM;
        *buffer = nullptr;
        if (!initialised_) return DSERR_UNINITIALIZED;
        // Aggregation through an outer object is refused. A descriptor smaller than DSBUFFERDESC
        // is rejected before any later field is read.
        if (!desc || desc->dwSize < sizeof(DSBUFFERDESC) || outer) return DSERR_INVALIDPARAM;
        if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
            // A primary buffer must come with no size and no format. Each request makes a new
            // primary object rather than sharing one.
            if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
            *buffer = new SoundBuffer(true, 0, nullptr);
            return DS_OK;
        }
        if (desc->dwBufferBytes == 0 || !desc->lpwfxFormat || !FormatValid(*desc->lpwfxFormat))
            return DSERR_INVALIDPARAM;
        // The buffer must hold at least one whole frame, which keeps Mix's frame count above zero.
        // It is capped at 0x0FFFFFFF bytes.
        if (desc->dwBufferBytes < desc->lpwfxFormat->nBlockAlign || desc->dwBufferBytes > 0x0FFFFFFFu)
            return DSERR_INVALIDPARAM;
        *buffer = new SoundBuffer(false, desc->dwBufferBytes, desc->lpwfxFormat);
        return DS_OK;
    }
    HRESULT GetCaps(DSCAPS* caps) override
    {
        if (!caps) return DSERR_INVALIDPARAM;
        if (!initialised_) return DSERR_UNINITIALIZED;
        std::memset(caps, 0, sizeof(*caps));
        caps->dwSize = sizeof(DSCAPS);
        caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                        DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT | DSCAPS_SECONDARY16BIT;
        caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
        caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
        caps->dwPrimaryBuffers = 1;
        return DS_OK;
    }
    HRESULT SetCooperativeLevel(HWND, DWORD level) override
    {
        if (!initialised_) return DSERR_UNINITIALIZED;
        return level >= DSSCL_NORMAL && level <= 3 ? DS_OK : DSERR_INVALIDPARAM;
    }
    HRESULT Initialize(const GUID* device) override
    {
        if (initialised_) return DSERR_ALREADYINITIALIZED;
        if (device) return DSERR_NODRIVER;  // only the default device exists
        // initialised_ is set only after the device reference is taken, so a failed attempt leaves
        // nothing for the destructor to release and may be retried.
        if (!AudioDeviceAcquire()) return DSERR_NODRIVER;
        initialised_ = true;
        return DS_OK;
    }

private:
    bool initialised_ = false;
};

// QueryInterface takes the caller's reference, and Release drops the one held here. The object
// therefore lives as long as the returned interface, and nothing keeps it when the IID is not
// supported.
HRESULT CreateDirectSound(REFIID iid, void** object)
{
    auto* created = new DirectSoundObject();
    const HRESULT hr = created->QueryInterface(iid, object);
    created->Release();
    return hr;
}

// Constructed during static initialisation, so CLSID_DirectSound is registered with
// CreateDirectSound before any code in the program's main runs.
const struct DirectSoundRegistration {
    DirectSoundRegistration() { RegisterComClass(CLSID_DirectSound, CreateDirectSound); }
} gDirectSoundRegistration;

}  // namespace
}  // namespace KyPlatform

// Reports exactly one device, the default, through a null GUID; the callback's return value is
// ignored.
HRESULT WINAPI DirectSoundEnumerateW(LPDSENUMCALLBACKW callback, void* context)
{
    if (!callback) return DSERR_INVALIDPARAM;
    static const char16_t kDescription[] = u"Primary Sound Driver";
    static const char16_t kModule[] = u"";
    callback(nullptr, kDescription, kModule, context);
    return DS_OK;
}

namespace {
// Lists DirectSoundEnumerateW as an export of the dsound.dll module declared below.
const KyPlatform::ModuleExport kDSoundExports[] = {
    KY_EXPORT(DirectSoundEnumerateW),
};
}  // namespace
namespace KyPlatform {
KY_MODULE(kDSoundModule, u"dsound.dll", kDSoundExports);
}
