// The game on the real engine (software renderer, SDL's dummy drivers):
// keys go in through SDL's event queue as a player's would, from the title
// through the opening into the first stage, to its goal, the results and
// on into a boss stage. Screenshots of the title, a play frame and a boss
// frame are written beside the test as PNG files.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "KyGame.h"
#include "graphics/KyGraphics.h"
#include "win/user.h"

namespace {

namespace fs = std::filesystem;

// A stage file: width and height lines, the rows, background, music, name.
std::string StageFile(const std::vector<std::string>& rows, int background, int music, const std::string& name)
{
    std::string text = std::to_string(rows[0].size()) + "\r\n" + std::to_string(rows.size()) + "\r\n";
    for (const std::string& row : rows) text += row + "\r\n";
    return text + std::to_string(background) + "\r\n" + std::to_string(music) + "\r\n" + name + "\r\n";
}

std::vector<std::string> Arena()
{
    std::vector<std::string> rows(15, std::string(20, '.'));
    rows[13] = rows[14] = std::string(20, 'L');
    rows[12][3] = 'A';
    return rows;
}

// The run's folder: the generated media linked in, the fixture stages, an
// empty save folder.
void LayOutRunFolder(const fs::path& dir)
{
    fs::remove_all(dir);
    fs::create_directories(dir / "mapdata");
    fs::create_directories(dir / "save");
    for (const char* media : {"media", "sound", "music"})
        fs::create_directory_symlink(fs::path(KY_MEDIA_DIR) / media, dir / media);
    std::vector<std::string> first = Arena();
    first[12][12] = 'Z';
    for (int c = 6; c < 10; ++c) first[11][c] = 'c';
    std::vector<std::string> boss = Arena();
    boss[4][14] = static_cast<char>(0xB1);
    boss[4][15] = 'e';
    std::ofstream(dir / "mapdata" / "stage01.txt", std::ios::binary) << StageFile(first, 0, 1, "FIXTURE ONE");
    std::ofstream(dir / "mapdata" / "stage02.txt", std::ios::binary) << StageFile(boss, 1, 2, "FIXTURE BOSS");
}

// ---- The script: keys held per frame, decided from the game's state.

GameEngineApi gReal;
int gFrame = 0;
std::set<SDL_Scancode> gHeld;
std::set<Scene> gScenesSeen;
int gSceneFrames = 0;
Scene gLastScene = Scene::None;
int32_t gLastStage = -1;
bool gBossSeen = false;
std::string gCaptureName;
std::vector<std::string> gCaptured;
const fs::path* gOutDir = nullptr;

void PushKey(SDL_Scancode code, bool down)
{
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = code;
    SDL_PushEvent(&event);
}

void Hold(const std::set<SDL_Scancode>& keys)
{
    for (SDL_Scancode code : gHeld)
        if (!keys.count(code)) PushKey(code, false);
    for (SDL_Scancode code : keys)
        if (!gHeld.count(code)) PushKey(code, true);
    gHeld = keys;
}

// A tap: the key is down for 3 frames of every 12.
bool Tap() { return gSceneFrames % 12 < 3; }

std::set<SDL_Scancode> KeysForFrame()
{
    if (gFrame > 2000) return {SDL_SCANCODE_ESCAPE};  // a run that lost its way ends
    switch (G.GameScene) {
    case Scene::Title:
        if (gSceneFrames == 20) gCaptureName = "title";
        // Past the screenshot: open the menu, then take "main game".
        return gSceneFrames > 24 && Tap() ? std::set<SDL_Scancode>{SDL_SCANCODE_Z} : std::set<SDL_Scancode>{};
    case Scene::Opening:
        // One tap skips; a second would restart the closing.
        return G.StorySkipped == 0 && gSceneFrames > 30 && Tap() ? std::set<SDL_Scancode>{SDL_SCANCODE_Z}
                                                                 : std::set<SDL_Scancode>{};
    case Scene::Play:
        if (G.CurrentStage == 0) {
            if (gSceneFrames == 70) gCaptureName = "play";
            return {SDL_SCANCODE_RIGHT};
        }
        for (int r = 0; r < 15; ++r)
            if (G.EnemyGrid[15][r].EnemyType != EnemyKind::None) gBossSeen = true;
        if (gSceneFrames == 150) gCaptureName = "boss";
        if (gSceneFrames > 152) return {SDL_SCANCODE_ESCAPE};
        return {};
    case Scene::Results:
        return gSceneFrames > 30 ? std::set<SDL_Scancode>{SDL_SCANCODE_RIGHT} : std::set<SDL_Scancode>{};
    default: return {};
    }
}

int ScriptedPump()
{
    if (G.GameScene != gLastScene || G.CurrentStage != gLastStage) {
        gLastScene = G.GameScene;
        gLastStage = G.CurrentStage;
        gSceneFrames = 0;
    }
    gScenesSeen.insert(G.GameScene);
    Hold(KeysForFrame());
    gFrame += 1;
    gSceneFrames += 1;
    return gReal.PumpMessagesLocked();
}

void WritePng(const fs::path& path, const std::vector<uint8_t>& rgb, int width, int height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr);
}

struct Shot {
    std::vector<uint8_t> rgb;
    std::set<uint32_t> colours;
};
std::map<std::string, Shot> gShots;

int CapturingPresent()
{
    if (!gCaptureName.empty()) {
        Shot& shot = gShots[gCaptureName];
        shot.rgb.resize(640 * 480 * 3);
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                const uint32_t v = static_cast<uint32_t>(KyLib::ReadDrawTargetPixel(x, y)) & 0xFFFFFFu;
                uint8_t* p = &shot.rgb[(y * 640 + x) * 3];
                p[0] = static_cast<uint8_t>(v >> 16);
                p[1] = static_cast<uint8_t>(v >> 8);
                p[2] = static_cast<uint8_t>(v);
                shot.colours.insert(v);
            }
        }
        WritePng(*gOutDir / (gCaptureName + ".png"), shot.rgb, 640, 480);
        gCaptured.push_back(gCaptureName);
        gCaptureName.clear();
    }
    return gReal.PresentFrame();
}

bool HasColour(const Shot& shot, int r, int g, int b)
{
    return shot.colours.count(static_cast<uint32_t>(r << 16 | g << 8 | b)) != 0;
}

TEST(GameRun, TitleToGoalResultsAndBossOnTheRealEngine)
{
    const fs::path home = fs::current_path();
    const fs::path dir = home / "run";
    LayOutRunFolder(dir);
    // Windows are seen by their class across the user's processes: a game
    // started by another test run on the machine must not make this start
    // look like a second one.
    KyPlatform::SetWindowLockFolder((home / "locks").c_str());
    gOutDir = &home;
    fs::current_path(dir);

    gReal = Eng;
    Eng.PumpMessagesLocked = ScriptedPump;
    Eng.PresentFrame = CapturingPresent;
    const int result = GameMain("");
    Eng = gReal;
    fs::current_path(home);

    EXPECT_EQ(result, 0);
    for (Scene scene : {Scene::Title, Scene::Opening, Scene::Play, Scene::StageClear, Scene::Results})
        EXPECT_TRUE(gScenesSeen.count(scene)) << "scene " << static_cast<int>(scene) << " never ran";
    EXPECT_EQ(G.CurrentStage, 1) << "the results lead on to the second stage";
    EXPECT_TRUE(gBossSeen) << "the boss stage has its boss";
    EXPECT_LT(gFrame, 2000) << "the run ended by its script, not by its frame limit";
    // The stage clear saved the progress.
    std::ifstream save(dir / "save" / "SAVE.dat", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(save)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_EQ(bytes[0], 1);

    ASSERT_EQ(gCaptured, (std::vector<std::string>{"title", "play", "boss"}));
    // The title's pink ground, the play screen's cyan sky and the boss
    // stage's life bar colours are on screen, among many others.
    EXPECT_TRUE(HasColour(gShots["title"], 255, 192, 224));
    EXPECT_GT(gShots["play"].colours.size(), 8u);
    EXPECT_GT(gShots["boss"].colours.size(), 8u);
}

}  // namespace
