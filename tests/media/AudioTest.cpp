// The music and the sound effects: every file parses, lasts as long as its
// use allows, and holds what it is meant to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "KyTestSupport.h"
#include "MediaReaders.h"

namespace KyMediaTest {
namespace {

// Lists title.mid and then music01.mid to music16.mid, padding the number below 10 (i = 7 gives
// "music07.mid", i = 12 gives "music12.mid"), so the list holds 17 names.
std::vector<std::string> MusicFiles()
{
    std::vector<std::string> names{"title.mid"};
    for (int i = 1; i <= 16; ++i) names.push_back((i < 10 ? "music0" : "music") + std::to_string(i) + ".mid");
    return names;
}

// Each song must be a format 1 file that lasts from 45 to 120 seconds.
TEST(Music, EverySongParsesAndLoopsOnABarLine)
{
    for (const std::string& name : MusicFiles()) {
        SCOPED_TRACE(name);
        Midi m = ReadMidi(MediaDir() / "music" / name);
        EXPECT_EQ(m.format, 1);
        EXPECT_GE(m.seconds, 45.0);
        EXPECT_LE(m.seconds, 120.0);
        // The song ends exactly on a bar line, with nothing left sounding.
        int64_t bar = static_cast<int64_t>(m.division) * 4 * m.beatsPerBar / m.beatUnit;
        EXPECT_EQ(m.endTick % bar, 0);
        EXPECT_EQ(m.unmatchedNotes, 0);
        EXPECT_EQ(m.notesPastEnd, 0);
    }
}

TEST(Music, EverySongHasMelodyHarmonyBassAndDrums)
{
    for (const std::string& name : MusicFiles()) {
        SCOPED_TRACE(name);
        Midi m = ReadMidi(MediaDir() / "music" / name);
        // operator[] inserts a zero count for a channel that never sounds, so a missing part fails
        // here rather than being skipped. Channel 9 is the General MIDI percussion channel.
        for (int channel : {0, 2, 3, 9}) EXPECT_GT(m.noteOnsPerChannel[channel], 8) << "channel " << channel;
        // Pitched parts choose their General MIDI instrument.
        for (const auto& [channel, count] : m.noteOnsPerChannel) {
            // Drums on channel 9 take no program, and zero counts can exist because the check
            // above inserted them.
            if (channel == 9 || count == 0) continue;
            EXPECT_TRUE(m.programPerChannel.count(channel)) << "channel " << channel;
        }
    }
}

TEST(Music, RejectsBrokenFiles)
{
    // The reader itself must notice damage, or the checks above prove
    // nothing.
    KyTest::ScopedTempDir dir;
    // A known good file is damaged in three ways: cut in half so its track runs past the end, its
    // header tag spoiled, or "junk" put where the first track chunk should start after the 14-byte
    // header.
    std::string good = KyTest::ReadFileBytes(MediaDir() / "music" / "title.mid");
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut short", good.substr(0, good.size() / 2)},
        {"bad header", "MThx" + good.substr(4)},
        {"no tracks", good.substr(0, 14) + "junk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* f = std::fopen("broken.mid", "wb");
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        std::fclose(f);
        // Each damaged file must raise std::runtime_error, not return a result or crash.
        EXPECT_THROW(ReadMidi("broken.mid"), std::runtime_error);
    }
}

struct EffectSpec {
    const char* file;
    // Upper bound on the effect's length in seconds, checked against sample count over rate.
    double longest;  // seconds
};

const EffectSpec kEffects[] = {
    {"enter.wav", 0.3},  {"corsor.wav", 0.1},  {"cancel.wav", 0.3}, {"shot.wav", 0.4},
    {"out.wav", 0.5},    {"coin.wav", 0.3},    {"hole.wav", 0.5},   {"goal.wav", 1.5},
    {"BANANA.wav", 0.3}, {"attack.wav", 0.3},  {"dash.wav", 0.5},   {"start.wav", 0.3},
    {"jump.wav", 0.2},   {"torisan.wav", 1.0}, {"bomb.wav", 1.5},   {"metalhit.wav", 1.0},
};

TEST(Sounds, AreShortMonoPcmAndAudible)
{
    for (const EffectSpec& e : kEffects) {
        SCOPED_TRACE(e.file);
        Wav w = ReadWav(MediaDir() / "sound" / e.file);
        EXPECT_EQ(w.format, 1);
        EXPECT_EQ(w.channels, 1);
        EXPECT_EQ(w.bits, 16);
        EXPECT_TRUE(w.rate == 22050 || w.rate == 44100);
        EXPECT_GT(w.Seconds(), 0.03);
        // The small tolerance lets a file that lasts exactly the limit pass when the division of
        // its sample count by its rate rounds slightly above it.
        EXPECT_LE(w.Seconds(), e.longest + 1e-9);
        double sum = 0;
        int peak = 0;
        for (int16_t s : w.samples) {
            sum += static_cast<double>(s) * s;
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        }
        // RMS level in decibels against full scale 32768; an RMS of about 1036 gives
        // 20*log10(1036/32768), roughly -30 dB.
        double rmsDb = 20 * std::log10(std::sqrt(sum / w.samples.size()) / 32768.0);
        EXPECT_GT(rmsDb, -30.0) << "not silent";
        // A sample at 32767, or at -32768 whose magnitude is 32768, counts as clipped.
        EXPECT_LT(peak, 32767) << "not clipped";
        // Starts and stops without a click.
        EXPECT_LT(std::abs(w.samples.front()), 600);
        EXPECT_LT(std::abs(w.samples.back()), 600);
    }
}

TEST(Sounds, RejectsBrokenFiles)
{
    KyTest::ScopedTempDir dir;
    std::string good = KyTest::ReadFileBytes(MediaDir() / "sound" / "coin.wav");
    std::string wrongSize = good;
    // Flipping the low bit of the RIFF size makes it differ from the file length by one.
    wrongSize[4] ^= 1;
    // Without its format chunk, with a RIFF size that matches.
    std::string noFormat = good.substr(0, 12) + good.substr(36);
    // The RIFF size is rewritten little-endian to the new length, so the reader gets past the size
    // check and fails on the missing format instead.
    uint32_t riff = static_cast<uint32_t>(noFormat.size() - 8);
    for (int i = 0; i < 4; ++i) noFormat[4 + i] = static_cast<char>(riff >> (8 * i));
    // The cases are a 30-byte stub, the wrong size, the missing format and a "RIFX" tag that the
    // header check rejects.
    for (const std::string& bytes : {good.substr(0, 30), wrongSize, noFormat, std::string("RIFX") + good.substr(4)}) {
        std::FILE* f = std::fopen("broken.wav", "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        EXPECT_THROW(ReadWav("broken.wav"), std::runtime_error);
    }
}

}  // namespace
}  // namespace KyMediaTest
