// The generator itself: the same sources give the same bytes, the layout
// beside the game, and clear failures on faulty sources.
#include <gtest/gtest.h>

#include <fstream>

#include "KyTestSupport.h"
#include "MediaReaders.h"

namespace KyMediaTest {
namespace {

namespace fs = std::filesystem;

// Maps each regular file's path relative to root to its bytes. A sorted map lets two trees compare
// equal whatever order the directory walk returns.
std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = KyTest::ReadFileBytes(entry.path());
    return files;
}

TEST(Generator, IsDeterministicAndMatchesTheBuild)
{
    KyTest::ScopedTempDir dir;
    std::string output;
    // ASSERT stops the test when either run fails, so the trees below are never read from a failed
    // run.
    ASSERT_EQ(RunCommand(Generator().string() + " --out first", output), 0) << output;
    ASSERT_EQ(RunCommand(Generator().string() + " --out second", output), 0) << output;
    std::map<std::string, std::string> first = Tree("first"), second = Tree("second");
    // The 17 and 16 match the songs in MusicFiles and the effects in kEffects of the audio tests.
    EXPECT_EQ(first.size(), 11u + 17u + 16u);
    EXPECT_TRUE(first == second);
    for (const auto& [name, bytes] : first) {
        SCOPED_TRACE(name);
        // Every file from the fresh run must be byte for byte the file the build laid out under
        // MediaDir.
        EXPECT_EQ(KyTest::ReadFileBytes(MediaDir() / name), bytes);
    }
    EXPECT_TRUE(fs::is_directory("first/save"));
    // Tree holds only regular files, so the empty save folder is checked here on its own.
    EXPECT_TRUE(fs::is_empty("first/save"));
}

TEST(Generator, BuildLaysOutASaveFolder) { EXPECT_TRUE(fs::is_directory(MediaDir() / "save")); }

// The temporary ofstream closes at the end of its statement, so the file is complete before the
// generator reads it.
void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Runs the generator on faulty sources and checks that it fails with the
// message.
void ExpectFailure(const std::string& arguments, const std::string& message)
{
    std::string output;
    // A faulty source must give exit status 1. Unknown options give 2.
    EXPECT_EQ(RunCommand(Generator().string() + " " + arguments + " --out out", output), 1);
    EXPECT_NE(output.find(message), std::string::npos) << output;
}

TEST(Generator, ReportsFaultyArtWithItsPlace)
{
    KyTest::ScopedTempDir dir;
    // Defines '.' as the key colour and 'K' as a real colour, so the cases can use both and fail
    // only on the fault they carry.
    Write("art/palette.txt", "palette\n  .  key\n  K  1c1228\nend\n");
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"map a\n..K\n.K\n", "bad.txt:3: row width 2 differs from 3"},
        {"map a\n..X\n", "bad.txt:2: colour 'X' is not in the palette"},
        {"palette\n  Q  12345\nend\n", "bad.txt:2: colour must be six hex digits"},
        {"palette\n  Q  123456\n", "palette without 'end'"},
        {"sprite a\n", "bad.txt:1: expected 'palette' or 'map NAME'"},
    };
    // Each case overwrites the same bad.txt, so every message must name that file and the line of
    // the fault.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Write("art/bad.txt", c.text);
        ExpectFailure("--art art", c.message);
    }
}

TEST(Generator, ReportsFaultyMusicWithItsPlace)
{
    KyTest::ScopedTempDir dir;
    // A "low" bass pattern exists, so only the drums pattern "rock" is unknown.
    Write("music/patterns.txt", "bass low\n  R---------------\n");
    const std::string head =
        "file a.mid\ntempo 120\nmeter 4/4\npart melody 0\npart bass 33\nform A\nsection A\n  bass low\n";
    std::string longChords;
    // At tempo 120 in 4/4 a bar lasts 2 seconds. One bar gives 2.0 s, under the 45-second floor,
    // and 30 + 30 + 1 = 61 bars give 122.0 s, over the 120-second ceiling.
    for (int i = 0; i < 30; ++i) longChords += "  chords | C |\n";
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {head + "  chords | C |\n  melody | C5q D5q |\n", "a bar of melody lasts 960 ticks instead of 1920"},
        {head + "  chords | H |\n", "expected a note name"},
        {head + "  chords | Cxyz |\n", "unknown chord 'Cxyz'"},
        {head + "  chords | C |\n  drums rock\n", "no drums pattern 'rock'"},
        {head + "  chords | C | C |\n  melody | C5w |\n", "1 bars of melody and 2 of chords"},
        {head + "  chords | C |\n", "the song lasts 2.0"},
        {head + longChords + longChords + "  chords | C |\n", "the song lasts 122.0"},
        {"tempo 120\nform A\n", "a song needs 'file' and 'form'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Write("music/song.txt", c.text);
        ExpectFailure("--music music", c.message);
    }
}

TEST(Generator, RefusesUnknownOptions)
{
    std::string output;
    // An unknown option must give exit status 2 and print the usage text.
    EXPECT_EQ(RunCommand(Generator().string() + " --colour red", output), 2);
    EXPECT_NE(output.find("usage"), std::string::npos);
}

}  // namespace
}  // namespace KyMediaTest
