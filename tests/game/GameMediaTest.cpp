// Start-up media, the sound and music caches and the save file.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "GameTestUtil.h"

// The save's file-system calls, seen by standing in for the C library's
// fsync and rename (the game is linked statically into this program): each
// is noted while gNoteFileCalls is set, then the library's own runs.
namespace {
// This is off by default, so every other test's fsync and rename only pass through to the library.
bool gNoteFileCalls = false;
std::vector<std::string> gFileCalls;

template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" int fsync(int fd)
{
    if (gNoteFileCalls) {
        char path[512] = {};
        // readlink does not end the name with a NUL, so the string is built from the returned
        // length; a failure is noted as "?".
        const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof(path) - 1);
        // Only the last path part is kept, giving SAVE.tmp for the file and save for the folder.
        const std::string name = n > 0 ? std::filesystem::path(std::string(path, n)).filename().string() : "?";
        gFileCalls.push_back("fsync " + name);
    }
    // The function is looked up once, on the first call, then reused.
    static const auto next = Next<int (*)(int)>("fsync");
    return next(fd);
}

extern "C" int rename(const char* from, const char* to)
{
    // Both paths are noted as they were passed, relative to the working folder.
    if (gNoteFileCalls) gFileCalls.push_back(std::string("rename ") + from + " " + to);
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}

namespace {

// Overwrites the file in binary with exactly these bytes.
void WriteBytes(const char* path, std::vector<unsigned char> bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file; a file that does not open gives an empty vector.
std::vector<unsigned char> ReadBytes(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(GameDirTest, GameInitLoadsSheetsFontsAndSave)
{
    // These are three little-endian 32-bit values: progress 5, stars 0x12C = 300 and extra flag 1.
    WriteBytes("save/SAVE.dat", {5, 0, 0, 0, 0x2C, 1, 0, 0, 1, 0, 0, 0});
    // GameInit is expected to clear the music cache, so this stale handle must end as 0.
    G.MusicHandles[3] = 77;
    ASSERT_EQ(GameInit(), 1);
    EXPECT_EQ(Fake.calls[0], "SetColorKey(255,0,255)");
    auto sheets = Fake.CallsStartingWith("LoadSpriteSheet");
    ASSERT_EQ(sheets.size(), 11u);
    EXPECT_EQ(sheets[0], "LoadSpriteSheet(media\\char.png,14,14,1,32,48,0)");
    EXPECT_EQ(sheets[6], "LoadSpriteSheet(media\\block.png,30,10,3,32,32,0)");
    EXPECT_EQ(sheets[8], "LoadSpriteSheet(media\\manual.png,4,1,4,540,250,0)");
    EXPECT_EQ(sheets[10], "LoadSpriteSheet(media\\back.png,10,5,2,320,240,0)");
    EXPECT_EQ(G.MusicHandles[3], 0);
    EXPECT_EQ(Fake.CountCalls("SetDefaultFontName(ＭＳ 明朝,-1)"), 1);
    auto fonts = Fake.CallsStartingWith("CreateFontToHandle");
    // There are 50 fonts, with the second argument stepping by 2 from 0 to 98.
    ASSERT_EQ(fonts.size(), 50u);
    EXPECT_EQ(fonts[0], "CreateFontToHandle(ＭＳ 明朝,0,30,-1,-1,-1,0,-1)");
    EXPECT_EQ(fonts[49], "CreateFontToHandle(ＭＳ 明朝,98,30,-1,-1,-1,0,-1)");
    EXPECT_EQ(G.FontHandles[38], 538);
    EXPECT_EQ(G.FontHandles[39], -1);
    EXPECT_EQ(G.SaveData.Progress, 5);
    EXPECT_EQ(G.SaveData.TotalStars, 300);
    EXPECT_EQ(G.SaveData.ExtraFlag, 1);
    // A loaded save leaves −120, the count the load message runs up from.
    EXPECT_EQ(G.MessageTimer, -120);
}

TEST_F(GameDirTest, SaveFilesOfEveryLength)
{
    // Short files set what they hold and leave the rest zero, and any file that opens gives −120.
    // 35 and 0x2EE0 = 12000 clamp to 20 and 9999, 0x102 = 258 is kept, and FD FF FF FF = −3
    // becomes 0 while FB FF FF FF = −5 stays.
    struct Case {
        std::vector<unsigned char> bytes;
        int32_t progress, stars, extra, timer;
    } cases[] = {
        {{5, 0, 0, 0, 0x2C, 1, 0, 0, 1, 0, 0, 0}, 5, 300, 1, -120},
        {{4, 0, 0, 0}, 4, 0, 0, -120},
        {{}, 0, 0, 0, -120},
        {{0x23, 0, 0, 0, 0xE0, 0x2E, 0, 0, 2, 1, 0, 0}, 20, 9999, 0x102, -120},  // clamped on load
        {{0xFD, 0xFF, 0xFF, 0xFF, 0xFB, 0xFF, 0xFF, 0xFF}, 0, -5, 0, -120},
        {{9, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0, 0, 7, 7}, 9, 16, 1, -120},  // longer: 12 bytes read
    };
    for (const Case& c : cases) {
        GameStateReset();
        WriteBytes("save/SAVE.dat", c.bytes);
        EXPECT_EQ(LoadSaveFile(), c.timer);
        EXPECT_EQ(G.SaveData.Progress, c.progress);
        EXPECT_EQ(G.SaveData.TotalStars, c.stars);
        EXPECT_EQ(G.SaveData.ExtraFlag, c.extra);
    }
    std::filesystem::remove("save/SAVE.dat");
    GameStateReset();
    // With no save file the result is 0, so no load message shows.
    EXPECT_EQ(LoadSaveFile(), 0);
    EXPECT_EQ(G.SaveData.Progress, 0);
}

TEST_F(GameDirTest, SaveIsWrittenWholeOrNotAtAll)
{
    G.SaveData = {7, 1234, 1};
    ASSERT_EQ(WriteSaveFile(), 0);
    EXPECT_EQ(G.MessageTimer, 120);
    // 1234 = 0x4D2 is written low byte first, as D2 04.
    EXPECT_EQ(ReadBytes("save/SAVE.dat"), (std::vector<unsigned char>{7, 0, 0, 0, 0xD2, 4, 0, 0, 1, 0, 0, 0}));
    EXPECT_FALSE(std::filesystem::exists("save/SAVE.tmp"));

    // A save interrupted between the write and the rename leaves the old save.
    G.SaveData = {9, 2000, 0};
    // Only the temporary file is written, so the load still finds the first save's 7 and 1234.
    ASSERT_EQ(WriteSaveTemp(), 0);
    GameStateReset();
    EXPECT_EQ(LoadSaveFile(), -120);
    EXPECT_EQ(G.SaveData.Progress, 7);
    EXPECT_EQ(G.SaveData.TotalStars, 1234);

    // Without the save folder nothing is written and no message shows.
    std::filesystem::remove_all("save");
    G.MessageTimer = 55;
    EXPECT_EQ(WriteSaveFile(), -1);
    // A failed save also clears a running message instead of leaving it at 55.
    EXPECT_EQ(G.MessageTimer, 0);
}

TEST_F(GameDirTest, ASaveThatIsNoFileLoadsNothing)
{
    // A folder in the save's place opens for reading but holds no save; a
    // pipe nobody writes to must not hold the start-up.
    const struct {
        const char* what;
        bool (*make)();
    } cases[] = {
        {"folder", [] { return std::filesystem::create_directory("save/SAVE.dat"); }},
        {"pipe", [] { return mkfifo("save/SAVE.dat", 0600) == 0; }},
    };
    for (const auto& c : cases) {
        // Clears the previous case's folder or pipe so that make() can create its own.
        std::filesystem::remove_all("save/SAVE.dat");
        ASSERT_TRUE(c.make()) << c.what;
        GameStateReset();
        G.SaveData = {3, 30, 0};
        // Each case returns 0 and leaves the save data as it was set, neither read nor zeroed.
        EXPECT_EQ(LoadSaveFile(), 0) << c.what;
        EXPECT_EQ(G.SaveData.Progress, 3) << c.what;
        EXPECT_EQ(G.SaveData.TotalStars, 30) << c.what;
    }
}

TEST_F(GameDirTest, SaveIsOnTheDiskBeforeAndAfterItsRename)
{
    G.SaveData = {4, 40, 0};
    gFileCalls.clear();
    // Noting calls only around the save keeps any other file work out of the list.
    gNoteFileCalls = true;
    const int32_t result = WriteSaveFile();
    gNoteFileCalls = false;
    ASSERT_EQ(result, 0);
    // The new bytes are synced under the temporary name, then renamed, then
    // the folder's entry is synced.
    EXPECT_EQ(gFileCalls,
              (std::vector<std::string>{"fsync SAVE.tmp", "rename save/SAVE.tmp save/SAVE.dat", "fsync save"}));
    EXPECT_EQ(ReadBytes("save/SAVE.dat"), (std::vector<unsigned char>{4, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(GameTest, ExtraFlagLowByte)
{
    // The unlock reads only the low byte. Setting it puts 1 there and keeps the higher bytes: 2
    // becomes 1, 0x1FF becomes 0x101, and 0x100 reads as locked.
    struct Case {
        int32_t flag;
        bool unlocked;
        int32_t afterSet;
    } cases[] = {{0, false, 1}, {1, true, 1}, {2, true, 1}, {0x100, false, 0x101}, {0x1FF, true, 0x101}};
    for (const Case& c : cases) {
        G.SaveData.ExtraFlag = c.flag;
        EXPECT_EQ(ExtraUnlocked(), c.unlocked) << c.flag;
        SetExtraUnlocked();
        EXPECT_EQ(G.SaveData.ExtraFlag, c.afterSet) << c.flag;
    }
}

TEST_F(GameTest, StageMusicLoadsOnceAndStartsWhenSilent)
{
    PlayStageMusic(0);
    PlayStageMusic(0);
    PlayStageMusic(16);
    EXPECT_EQ(Fake.CallsStartingWith("MusicFileLoad"),
              (std::vector<std::string>{"MusicFileLoad(music\\title.mid)", "MusicFileLoad(music\\music16.mid)"}));
    // Three calls give two loads and two starts; the repeated stage 0 is not loaded again.
    EXPECT_EQ(Fake.CountCalls("MusicPlaybackStart"), 2);
    Fake.ClearCalls();
    PlayStageMusic(17);
    PlayStageMusic(-1);
    // Stages 17 and −1 make no engine call at all.
    EXPECT_TRUE(Fake.calls.empty());

    // A failed load is not tried again.
    Fake.missing.insert("music\\music05.mid");
    PlayStageMusic(5);
    PlayStageMusic(5);
    EXPECT_EQ(Fake.CountCalls("MusicFileLoad"), 1);
    // A failed load is remembered as −1 in the cache, which is what stops the retry.
    EXPECT_EQ(G.MusicHandles[5], -1);

    Fake.ClearCalls();
    StopAllMusic();
    EXPECT_EQ(Fake.CountCalls("MusicPlaybackStop"), 17);
}

TEST_F(GameTest, SoundsLoadOnFirstUse)
{
    PlaySound(kSoundJump);
    PlaySound(kSoundJump);
    Fake.missing.insert("sound\\corsor.wav");
    PlaySound(kSoundCursor);
    PlaySound(kSoundCursor);
    EXPECT_EQ(
        Fake.CallsStartingWith("SoundFileLoad"),
        (std::vector<std::string>{"SoundFileLoad(sound\\jump.wav,3,-1)", "SoundFileLoad(sound\\corsor.wav,3,-1)"}));
    auto starts = Fake.CallsStartingWith("SoundPlaybackStart");
    ASSERT_EQ(starts.size(), 4u);
    // The cursor sound fails to load and is tried only once, yet it is still played, with handle
    // −1.
    EXPECT_EQ(starts[3], "SoundPlaybackStart(-1,1,1)");
}

TEST_F(GameTest, EffectsTakeTheFirstFreeSlot)
{
    // Each spawn takes the next free slot, so slot i holds spawn i's X; the kinds alternate with i
    // % 2.
    for (int i = 0; i < 31; ++i) SpawnEffect(static_cast<EffectShape>(i % 2), static_cast<float>(i), 2.0f);
    EXPECT_EQ(G.EffectPos[29][0], 29.0f);
    EXPECT_EQ(G.EffectKind[1], EffectShape::Puff);
    // A zero size frees slot 4, and the next spawn takes it ahead of any later slot.
    G.EffectSize[4] = 0;
    SpawnEffect(EffectShape::Ring, 99.0f, 1.0f);
    EXPECT_EQ(G.EffectPos[4][0], 99.0f);
}

}  // namespace
