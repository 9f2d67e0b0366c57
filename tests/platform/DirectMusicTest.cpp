// DirectMusic over the layer's synthesizer, on the virtual device: the loader
// makes segments only of MIDI files, the performance starts its audio and
// plays, repeats and stops segments, heard in the mixed output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "win/dmusic.h"
#include "win/kyaudio.h"
#include "win/kymidi.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A type-0 file at 480 ticks per quarter and 120 beats per minute: one note
// held for `ticks` (480 = half a second), then the end of the track.
Bytes NoteFile(uint32_t ticks)
{
    // Standard MIDI events: at delta 0 a program change to program 0, then at delta 0 a note-on
    // for key 0x3C.
    Bytes track = {0x00, 0xC0, 0x00, 0x00, 0x90, 0x3C, 0x64};
    Bytes delta{static_cast<uint8_t>(ticks & 0x7F)};
    // The delta time as a MIDI variable-length number: 7 bits per byte, most significant first,
    // with 0x80 on every byte but the last. 480 = 0x1E0 gives 0x83 0x60.
    for (uint32_t v = ticks >> 7; v; v >>= 7) delta.insert(delta.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
    track.insert(track.end(), delta.begin(), delta.end());
    // After the delta, a note-off for the same key, then at delta 0 the end-of-track meta event.
    track.insert(track.end(), {0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00});
    // Header chunk of length 6: format 0, one track, and a division of 0x01E0 = 480 ticks per
    // quarter. The track length follows as 4 big-endian bytes.
    Bytes b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(track.size() >> (8 * i)));
    b.insert(b.end(), track.begin(), track.end());
    return b;
}

DMUS_OBJECTDESC Describe(Bytes& image)
{
    DMUS_OBJECTDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_MEMORY;
    desc.guidClass = CLSID_DirectMusicSegment;
    // The descriptor holds only a pointer to the bytes, not a copy.
    desc.pbMemData = image.data();
    desc.llMemLength = static_cast<LONGLONG>(image.size());
    return desc;
}

template <class T>
T* Create(REFCLSID clsid, REFIID iid)
{
    T* object = nullptr;
    // EXPECT rather than ASSERT, since the function returns a value. A failure leaves nullptr for
    // the caller's ASSERT to catch.
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&object)), S_OK);
    return object;
}

double Rms(const std::vector<float>& s, size_t from, size_t to)
{
    double sum = 0;
    // The range counts interleaved stereo floats, so 2 per frame. to must exceed from.
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

std::vector<float> Advance(int frames)
{
    // The virtual device mixes the given number of frames into out as left and right pairs, and
    // its clock moves on by them.
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    KyPlatform::AudioVirtualAdvance(frames, out.data());
    return out;
}

TEST(DirectMusicLoader, MakesSegmentsOnlyOfMidiInMemory)
{
    auto* loader = Create<IDirectMusicLoader8>(CLSID_DirectMusicLoader, IID_IDirectMusicLoader8);
    ASSERT_NE(loader, nullptr);
    Bytes midi = NoteFile(480);
    Bytes wave = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    Bytes cut(midi.begin(), midi.end() - 5);
    struct Case {
        const char* what;
        Bytes* image;
        void (*change)(DMUS_OBJECTDESC&);
        // Each case changes one thing in a valid descriptor and names the HRESULT it must give.
        // Only S_OK may produce a segment.
        HRESULT expected;
    } cases[] = {
        {"a MIDI file", &midi, [](DMUS_OBJECTDESC&) {}, S_OK},
        {"a WAVE file", &wave, [](DMUS_OBJECTDESC&) {}, DMUS_E_UNSUPPORTED_STREAM},
        {"a cut MIDI file", &cut, [](DMUS_OBJECTDESC&) {}, DMUS_E_UNSUPPORTED_STREAM},
        {"no memory flag", &midi, [](DMUS_OBJECTDESC& d) { d.dwValidData = DMUS_OBJ_CLASS; }, E_INVALIDARG},
        {"another class", &midi, [](DMUS_OBJECTDESC& d) { d.guidClass = CLSID_DirectMusic; }, E_INVALIDARG},
        {"no data", &midi, [](DMUS_OBJECTDESC& d) { d.pbMemData = nullptr; }, E_INVALIDARG},
        {"no length", &midi, [](DMUS_OBJECTDESC& d) { d.llMemLength = 0; }, E_INVALIDARG},
        {"a short record", &midi, [](DMUS_OBJECTDESC& d) { d.dwSize = 8; }, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        DMUS_OBJECTDESC desc = Describe(*c.image);
        c.change(desc);
        IDirectMusicSegment8* segment = nullptr;
        EXPECT_EQ(loader->GetObject(&desc, IID_IDirectMusicSegment8, reinterpret_cast<void**>(&segment)), c.expected)
            << c.what;
        EXPECT_EQ(segment != nullptr, c.expected == S_OK) << c.what;
        if (!segment) continue;
        // Before playing, each segment is marked as a standard MIDI file for every track group
        // (0xFFFFFFFF).
        EXPECT_EQ(segment->SetParam(GUID_StandardMIDIFile, 0xFFFFFFFFu, 0, 0, nullptr), S_OK);
        // The loader's own reference goes once, through it.
        EXPECT_EQ(loader->ReleaseObjectByUnknown(segment), S_OK);
        EXPECT_EQ(loader->ReleaseObjectByUnknown(segment), S_FALSE);
        // Once the loader's reference is gone, the test's own reference is the last, so Release
        // returns 0.
        EXPECT_EQ(segment->Release(), 0u);
    }
    loader->Release();
}

TEST(DirectMusicPerformance, ListsItsPortAndStartsItsAudio)
{
    KyPlatform::AudioVirtualDeviceSet(true);
    auto* music = Create<IDirectMusic>(CLSID_DirectMusic, IID_IDirectMusic);
    ASSERT_NE(music, nullptr);
    IDirectMusic8* music8 = nullptr;
    ASSERT_EQ(music->QueryInterface(IID_IDirectMusic8, reinterpret_cast<void**>(&music8)), S_OK);
    DMUS_PORTCAPS caps{};
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(music8->EnumPort(0, &caps), S_OK);
    EXPECT_EQ(caps.dwClass, DMUS_PC_OUTPUTCLASS);
    EXPECT_EQ(std::u16string(caps.wszDescription), u"FluidSynth General MIDI Synthesizer");
    // Index 1 gives S_FALSE: port 0, the synthesizer's output port, is the only one.
    EXPECT_EQ(music8->EnumPort(1, &caps), S_FALSE);
    music8->Release();
    music->Release();

    auto* performance = Create<IDirectMusicPerformance8>(CLSID_DirectMusicPerformance, IID_IDirectMusicPerformance8);
    ASSERT_NE(performance, nullptr);
    REFERENCE_TIME now = -1;
    // GetTime fails with DMUS_E_NOT_INIT until InitAudio has run.
    EXPECT_EQ(performance->GetTime(&now, nullptr), DMUS_E_NOT_INIT);
    IDirectSound* sound = nullptr;
    DMUS_AUDIOPARAMS params{sizeof(DMUS_AUDIOPARAMS), FALSE, DMUS_AUDIOPARAMS_SAMPLERATE, 0, 0, 44100};
    ASSERT_EQ(performance->InitAudio(nullptr, &sound, nullptr, DMUS_APATH_SHARED_STEREOPLUSREVERB, 64, DMUS_AUDIOF_ALL,
                                     &params),
              S_OK);
    ASSERT_NE(sound, nullptr);
    // InitAudio opens the audio device and hands back a DirectSound object already initialised. A
    // second InitAudio on the same performance fails.
    EXPECT_EQ(KyPlatform::AudioDeviceOpenQuery(), 1);
    DSCAPS dsCaps{};
    dsCaps.dwSize = sizeof(dsCaps);
    EXPECT_EQ(sound->GetCaps(&dsCaps), DS_OK) << "the DirectSound object comes initialised";
    EXPECT_EQ(performance->InitAudio(nullptr, &sound, nullptr, 0, 64, 0, nullptr), DMUS_E_ALREADY_INITED);
    // The performance's clock is the device's.
    Advance(44100 / 10);
    ASSERT_EQ(performance->GetTime(&now, nullptr), S_OK);
    EXPECT_EQ(now, 1000000);
    EXPECT_EQ(performance->CloseDown(), S_OK);
    // CloseDown leaves the device open while the returned DirectSound object is referenced.
    // Releasing that object closes it.
    EXPECT_EQ(KyPlatform::AudioDeviceOpenQuery(), 1) << "the caller's reference holds the device";
    sound->Release();
    EXPECT_EQ(KyPlatform::AudioDeviceOpenQuery(), 0);
    performance->Release();
    KyPlatform::AudioVirtualDeviceSet(false);
}

class DirectMusicPlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KyPlatform::AudioVirtualDeviceSet(true);
        loader_ = Create<IDirectMusicLoader8>(CLSID_DirectMusicLoader, IID_IDirectMusicLoader8);
        performance_ = Create<IDirectMusicPerformance8>(CLSID_DirectMusicPerformance, IID_IDirectMusicPerformance8);
        ASSERT_TRUE(loader_ && performance_);
        ASSERT_EQ(performance_->InitAudio(nullptr, &sound_, nullptr, DMUS_APATH_SHARED_STEREOPLUSREVERB, 64,
                                          DMUS_AUDIOF_ALL, nullptr),
                  S_OK);
        // Skipping after InitAudio still runs TearDown, which closes down the performance and
        // checks that the device is closed.
        if (!KyPlatform::MidiSoundFontLoaded()) GTEST_SKIP() << "no General MIDI sound font installed";
    }
    void TearDown() override
    {
        // Cleanup in reverse order: unload the segment from the performance, then drop the
        // loader's reference and the test's own. Next the performance is closed down and released,
        // then the sound and the loader.
        if (segment_) {
            segment_->Unload(performance_);
            loader_->ReleaseObjectByUnknown(segment_);
            segment_->Release();
        }
        if (performance_) {
            performance_->CloseDown();
            performance_->Release();
        }
        if (sound_) sound_->Release();
        if (loader_) loader_->Release();
        EXPECT_EQ(KyPlatform::AudioDeviceOpenQuery(), 0);
        KyPlatform::AudioVirtualDeviceSet(false);
    }

    void Load(uint32_t ticks)
    {
        image_ = NoteFile(ticks);
        DMUS_OBJECTDESC desc = Describe(image_);
        ASSERT_EQ(loader_->GetObject(&desc, IID_IDirectMusicSegment8, reinterpret_cast<void**>(&segment_)), S_OK);
        ASSERT_EQ(segment_->SetParam(GUID_StandardMIDIFile, 0xFFFFFFFFu, 0, 0, nullptr), S_OK);
        // The segment is downloaded to the performance before any test plays it.
        ASSERT_EQ(segment_->Download(performance_), S_OK);
    }

    IDirectMusicLoader8* loader_ = nullptr;
    IDirectMusicPerformance8* performance_ = nullptr;
    IDirectSound* sound_ = nullptr;
    IDirectMusicSegment8* segment_ = nullptr;
    Bytes image_;
};

TEST_F(DirectMusicPlayTest, RepeatsWithoutEndThenStopsWithinOnePeriod)
{
    // 240 ticks at 480 per half second.
    Load(240);  // a quarter of a second
    ASSERT_EQ(segment_->SetRepeats(DMUS_SEG_REPEAT_INFINITE), S_OK);
    ASSERT_EQ(performance_->PlaySegmentEx(segment_, nullptr, nullptr, DMUS_SEGF_REFTIME, 0, nullptr, nullptr, nullptr),
              S_OK);
    // Four passes: each quarter of a second holds its note.
    const std::vector<float> passes = Advance(44100);
    // One second is 88200 interleaved samples, and each 0.25 s pass is 22050 of them. The first
    // 2205 samples (about 25 ms) of each pass are left out as the note's onset.
    for (int pass = 0; pass < 4; ++pass)
        EXPECT_GT(Rms(passes, pass * 22050 + 2205, (pass + 1) * 22050), 1e-3) << "pass " << pass;
    EXPECT_EQ(performance_->IsPlaying(segment_, nullptr), S_OK);

    ASSERT_EQ(performance_->StopEx(segment_, 0, 0), S_OK);
    EXPECT_EQ(performance_->IsPlaying(segment_, nullptr), S_FALSE);
    const std::vector<float> after = Advance(44100 / 2);
    // The first 32 frames after the stop still carry sound. From frame 512 on, every sample is
    // exactly 0.
    EXPECT_GT(Rms(after, 0, 64), 0.0) << "a short fade, not a click";
    for (size_t i = 2 * 512; i < after.size(); ++i) ASSERT_EQ(after[i], 0.0f) << "frame " << i / 2;
}

TEST_F(DirectMusicPlayTest, PlaysOnceWithoutRepeats)
{
    Load(240);
    ASSERT_EQ(segment_->SetRepeats(0), S_OK);
    ASSERT_EQ(performance_->PlaySegmentEx(segment_, nullptr, nullptr, DMUS_SEGF_REFTIME, 0, nullptr, nullptr, nullptr),
              S_OK);
    // 8820 frames are 0.2 s, shorter than the 0.25 s note, so the segment is still playing. A
    // second 0.2 s takes it past its end.
    const std::vector<float> first = Advance(44100 / 5);
    EXPECT_GT(Rms(first, 2205, first.size()), 1e-3);
    EXPECT_EQ(performance_->IsPlaying(segment_, nullptr), S_OK);
    Advance(44100 / 5);
    EXPECT_EQ(performance_->IsPlaying(segment_, nullptr), S_FALSE);
    // It plays again from the top.
    ASSERT_EQ(performance_->PlaySegmentEx(segment_, nullptr, nullptr, DMUS_SEGF_REFTIME, 0, nullptr, nullptr, nullptr),
              S_OK);
    // A replay is playing again within 512 frames.
    Advance(512);
    EXPECT_EQ(performance_->IsPlaying(segment_, nullptr), S_OK);
}

}  // namespace
