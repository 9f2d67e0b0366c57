// The MCI sequencer's MIDI check and its refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "KyTestSupport.h"
#include "win/kyaudio.h"
#include "win/kymidi.h"
#include "win/winmm.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A chunk is a 4-byte id, the body length as a big-endian 32-bit number, then the body; a 6-byte
// body gets the length bytes 0, 0, 0, 6.
Bytes Chunk(const char* id, const Bytes& body)
{
    Bytes b(id, id + 4);
    const uint32_t n = static_cast<uint32_t>(body.size());
    b.insert(b.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                       static_cast<uint8_t>(n)});
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

const Bytes kHeader = {0, 0, 0, 1, 0x01, 0xE0};
// Note on, a running-status note off, a text event and the end.
const Bytes kTrack = {0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x3C, 0x00, 0x00,
                      0xFF, 0x01, 0x02, 'h',  'i',  0x00, 0xFF, 0x2F, 0x00};

// A header chunk followed by a single track chunk; with kHeader and kTrack that is 14 + 26 = 40
// bytes.
Bytes Smf(const Bytes& header, const Bytes& track)
{
    Bytes b = Chunk("MThd", header);
    const Bytes t = Chunk("MTrk", track);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

// Wraps the file in a RIFF form, whose sizes are little-endian. For the 40-byte file the data
// chunk is 48 bytes and the form size 52, counting 'RMID' plus the data chunk.
Bytes Rmid(const Bytes& smf)
{
    Bytes data = {'d', 'a', 't', 'a'};
    const uint32_t n = static_cast<uint32_t>(smf.size());
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(n >> (8 * i)));
    data.insert(data.end(), smf.begin(), smf.end());
    Bytes b = {'R', 'I', 'F', 'F'};
    const uint32_t form = static_cast<uint32_t>(data.size() + 4);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(form >> (8 * i)));
    b.insert(b.end(), {'R', 'M', 'I', 'D'});
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

TEST(MidiImageCheck, AcceptsWellFormedAndRefusesEveryOverrun)
{
    const Bytes good = Smf(kHeader, kTrack);
    // The offset starts at 99, so reading 0 proves the check wrote it.
    size_t offset = 99, size = 0;
    ASSERT_EQ(KyPlatform::MidiImageCheck(good.data(), good.size(), &offset, &size), 0);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(size, good.size());
    const Bytes wrapped = Rmid(good);
    ASSERT_EQ(KyPlatform::MidiImageCheck(wrapped.data(), wrapped.size(), &offset, &size), 0);
    // 20 bytes precede the MIDI file: 'RIFF', its size, 'RMID', 'data' and its size.
    EXPECT_EQ(offset, 20u);
    EXPECT_EQ(size, good.size());

    Bytes longMeta = kTrack;
    // Index 11 is the length byte after 0xFF 0x01; 0x7F claims 127 bytes in an 18-byte track.
    longMeta[11] = 0x7F;  // the text claims more bytes than the track holds
    Bytes noStatus = kTrack;
    // Index 1 is the first status byte, so the first event begins with a data byte.
    noStatus[1] = 0x3C;  // data byte with no running status yet
    Bytes systemMessage = kTrack;
    systemMessage[1] = 0xF8;
    // Four bytes with the continuation bit, then a fifth, make a delta one byte longer than
    // allowed.
    Bytes longDelta = {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64};
    Bytes shortNote = {0x00, 0x90, 0x3C};
    Bytes lyingChunk = good;
    // Index 21 is the lowest byte of the track's size (14 header bytes plus 4 id bytes come before
    // the size). The 18 becomes 255, more than the 40-byte file holds.
    lyingChunk[21] = 0xFF;  // the track's size beyond the file
    const struct {
        const char* name;
        Bytes image;
    } bad[] = {
        {"empty", {}},
        {"not MIDI", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
        {"truncated header", Bytes(good.begin(), good.begin() + 12)},
        {"no tracks", Smf({0, 0, 0, 0, 0x01, 0xE0}, kTrack)},
        {"division 0", Smf({0, 0, 0, 1, 0, 0}, kTrack)},
        {"format 3", Smf({0, 3, 0, 1, 0x01, 0xE0}, kTrack)},
        {"fewer tracks than named", Smf({0, 1, 0, 2, 0x01, 0xE0}, kTrack)},
        {"meta past the track", Smf(kHeader, longMeta)},
        {"running status missing", Smf(kHeader, noStatus)},
        {"system message", Smf(kHeader, systemMessage)},
        {"five-byte delta", Smf(kHeader, longDelta)},
        {"short note", Smf(kHeader, shortNote)},
        {"chunk size lies", lyingChunk},
        {"truncated track", Bytes(good.begin(), good.end() - 3)},
        {"RIFF without data", Bytes(wrapped.begin(), wrapped.begin() + 12)},
    };
    // Each refusal returns -1; the out pointers are null here, so a refusal must not write through
    // them.
    for (const auto& c : bad)
        EXPECT_EQ(KyPlatform::MidiImageCheck(c.image.data(), c.image.size(), nullptr, nullptr), -1) << c.name;
}

TEST(MciSequencer, OpensOnlyMidiAndCloses)
{
    KyTest::ScopedTempDir dir;
    // Playback runs on the virtual audio device, whose time this test moves with
    // AudioVirtualAdvance.
    KyPlatform::AudioVirtualDeviceSet(true);
    KyPlatform::MidiSoundFontSet("");
    // Copies each byte of the path into one UTF-16 unit, which keeps ASCII paths intact.
    auto write = [&](const char* name, const Bytes& bytes) {
        const std::string path = (dir.Path() / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return std::u16string(path.begin(), path.end());
    };
    const std::u16string wave = write("w.tmp", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'});
    const std::u16string midi = write("m.tmp", Smf(kHeader, kTrack));
    MCI_OPEN_PARMSW open{};
    open.lpstrDeviceType = u"sequencer";
    open.lpstrElementName = wave.c_str();
    // A RIFF WAVE file opened as a sequencer is refused as an invalid file, so the content is
    // checked, not the .tmp name.
    EXPECT_EQ(mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)),
              MCIERR_INVALID_FILE);
    open.lpstrElementName = u"no such file";
    EXPECT_NE(mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)), 0u);
    open.lpstrDeviceType = u"waveaudio";
    open.lpstrElementName = midi.c_str();
    // A MIDI file under the waveaudio type is refused by device name.
    EXPECT_EQ(mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)),
              MCIERR_INVALID_DEVICE_NAME);
    // "Sequencer" with a capital opens, so the type is matched without regard to case.
    open.lpstrDeviceType = u"Sequencer";
    ASSERT_EQ(mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)), 0u);
    EXPECT_EQ(KyPlatform::MciOpenDeviceCount(), 1);
    EXPECT_EQ(KyPlatform::AudioDeviceOpenQuery(), 1);
    MCI_STATUS_PARMS status{};
    status.dwItem = MCI_SEQ_STATUS_PORT;
    ASSERT_EQ(mciSendCommandW(open.wDeviceID, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status)), 0u);
    EXPECT_EQ(status.dwReturn, MCI_SEQ_MAPPER);
    MCI_PLAY_PARMS play{};
    ASSERT_EQ(mciSendCommandW(open.wDeviceID, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)), 0u);
    status.dwItem = MCI_STATUS_MODE;
    mciSendCommandW(open.wDeviceID, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status));
    EXPECT_EQ(status.dwReturn, MCI_MODE_PLAY);
    // Half a second of music at 44100 frames a second, then it stops.
    KyPlatform::AudioVirtualAdvance(44100 * 6 / 10, nullptr);
    mciSendCommandW(open.wDeviceID, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status));
    EXPECT_EQ(status.dwReturn, MCI_MODE_STOP);
    EXPECT_EQ(mciSendCommandW(open.wDeviceID, MCI_CLOSE, 0, 0), 0u);
    // A second close of the same ID fails once the device is gone.
    EXPECT_EQ(mciSendCommandW(open.wDeviceID, MCI_CLOSE, 0, 0), MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(KyPlatform::MciOpenDeviceCount(), 0);
    EXPECT_EQ(KyPlatform::AudioDeviceOpenQuery(), 0);
    // Restores the process-wide audio and font settings for the tests that follow.
    KyPlatform::AudioVirtualDeviceSet(false);
    KyPlatform::MidiSoundFontSet(nullptr);
}

// Without the synthesizer's library the sequencer behaves as with no
// synthesizer: a device opens, no font loads, a play is refused, and the
// reason is written out. In a process of its own, since the library is
// opened once per process.
TEST(MciSequencerDeathTest, MissingSynthesizerLibraryRefusesPlay)
{
    // The threadsafe style re-runs the test binary for the child, so the setenv and the
    // once-per-process library load start fresh there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KyTest::ScopedTempDir dir;
    const std::string path = (dir.Path() / "m.mid").string();
    const Bytes smf = Smf(kHeader, kTrack);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(smf.data()), smf.size());
    const std::u16string midi(path.begin(), path.end());
    // Each failing step exits with its own code from 1 to 5, and the child's standard error must
    // contain the stated reason.
    EXPECT_EXIT(
        {
            setenv("KY_PLATFORM_MISSING", "d3d11.dll; libfluidsynth.so.3", 1);
            KyPlatform::AudioVirtualDeviceSet(true);
            MCI_OPEN_PARMSW open{};
            open.lpstrDeviceType = u"sequencer";
            open.lpstrElementName = midi.c_str();
            if (mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)) != 0)
                std::exit(1);
            if (KyPlatform::MidiSoundFontLoaded() != 0) std::exit(2);
            MCI_PLAY_PARMS play{};
            if (mciSendCommandW(open.wDeviceID, MCI_PLAY, 0, reinterpret_cast<DWORD_PTR>(&play)) == 0) std::exit(3);
            if (mciSendCommandW(open.wDeviceID, MCI_CLOSE, 0, 0) != 0) std::exit(4);
            // A second device is refused at its open.
            if (mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)) == 0)
                std::exit(5);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "MIDI synthesizer unavailable: libfluidsynth.so.3 is listed as missing");
}

}  // namespace
