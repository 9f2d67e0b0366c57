// The title and the stage select.
#include "GameTestUtil.h"

namespace {

// Runs one frame with the given mouse buttons, pad bits and held keys, then clears them all, so
// the next frame sees them released; the menu tests depend on this to tell a new press from a held
// one.
void Frame(int buttons = 0, int pad = 0, std::set<int> keys = {})
{
    Fake.mouseButtons = buttons;
    Fake.padBits = pad;
    Fake.keysDown = std::move(keys);
    GameFrame();
    Fake.mouseButtons = 0;
    Fake.padBits = 0;
    Fake.keysDown.clear();
}

TEST_F(GameTest, FirstTitleFrameGolden)
{
    // Fixed font handles make the handle numbers in the recorded draw calls the same on every run,
    // so the golden comparison is stable.
    for (int i = 0; i < kFontCount; ++i) G.FontHandles[i] = 500 + i;
    Fake.mouseX = 320;
    Fake.mouseY = 240;
    GameFrame();
    ExpectGolden("title_first_frame");
    for (const TitleBubble& b : G.TitleBubbles) {
        EXPECT_GE(b.Radius, 10);
        EXPECT_LE(b.Radius, 30);
        EXPECT_EQ(b.Y, static_cast<float>(static_cast<int>(b.Y)));
        // Adding one step (Radius / 10) back gives each bubble's position before the first frame
        // moved it, and that start must lie between 560 and 660.
        EXPECT_GE(b.Y + b.Radius / 10, 560.0f);
        EXPECT_LE(b.Y + b.Radius / 10, 660.0f);
    }
    float y0 = G.TitleBubbles[0].Y;
    GameFrame();
    // Each frame moves a bubble up by Radius / 10, so a bubble of radius 25 at 600 goes to 598.
    EXPECT_EQ(G.TitleBubbles[0].Y, y0 - G.TitleBubbles[0].Radius / 10);
}

TEST_F(GameTest, TitleResetsPlayState)
{
    G.StageStars = 9;
    G.CurrentStage = 7;
    G.DashFlag = 1;
    G.EffectSize[3] = 5;
    G.GameMode = PlayMode::FreePlay;
    G.SaveData.TotalStars = 42;
    // One title frame clears the play state but keeps the chosen mode and the save data.
    Frame();
    EXPECT_EQ(G.StageStars, 0);
    EXPECT_EQ(G.CurrentStage, 0);
    EXPECT_EQ(G.DashFlag, 0);
    EXPECT_EQ(G.EffectSize[3], 0);
    EXPECT_EQ(G.EffectPos[3][0], -1000.0f);
    EXPECT_EQ(G.StoryCounter, -30);
    EXPECT_EQ(G.Countdown, 45);
    EXPECT_EQ(G.GameMode, PlayMode::FreePlay);
    EXPECT_EQ(G.SaveData.TotalStars, 42);
}

TEST_F(GameTest, TitleMenuCursorAndChoices)
{
    // A click on the title opens the menu, and its cursor starts on the main game.
    Frame(1);
    EXPECT_EQ(G.TitleMenuOpen, 1);
    Frame(1);  // still held: no second click
    Frame();
    EXPECT_EQ(G.GameMode, PlayMode::MainGame);
    Frame(0, 0, {kKeyUp});
    EXPECT_EQ(G.GameMode, PlayMode::Exit);  // wraps
    Frame(0, 0, {kKeyUp});
    EXPECT_EQ(G.GameMode, PlayMode::Exit);  // held: no repeat
    // The empty frame releases the key, so the next Down counts as a new press.
    Frame();
    Frame(0, 0, {kKeyDown});
    EXPECT_EQ(G.GameMode, PlayMode::MainGame);

    using M = PlayMode;
    // Each case is a pointer position and the item it should choose. The last one, at x 200,
    // leaves the MainGame set just before it, so 200 lies outside the items while 201 is inside.
    struct Case {
        int x, y;
        PlayMode mode;
    } mouse[] = {{300, 330, M::MainGame}, {300, 370, M::FreePlay}, {450, 410, M::Exit},
                 {450, 330, M::MainGame}, {201, 349, M::MainGame}, {200, 370, M::MainGame}};
    for (const Case& c : mouse) {
        // The mode is reset before each case, so a pointer that misses every item shows up as
        // MainGame.
        G.GameMode = PlayMode::MainGame;
        Fake.mouseX = c.x;
        Fake.mouseY = c.y;
        Frame();
        EXPECT_EQ(G.GameMode, c.mode) << c.x << "," << c.y;
    }

    // A pointer resting over an item does not overrule the keys; moving it
    // chooses again.
    Fake.mouseX = 300;
    Fake.mouseY = 330;
    Frame();
    EXPECT_EQ(G.GameMode, PlayMode::MainGame);
    Frame(0, 0, {kKeyDown});
    EXPECT_EQ(G.GameMode, PlayMode::FreePlay);
    Frame();
    EXPECT_EQ(G.GameMode, PlayMode::FreePlay);
    // A pointer move of one pixel is enough for the hovered item to be chosen again over the key
    // choice.
    Fake.mouseY = 331;
    Frame();
    EXPECT_EQ(G.GameMode, PlayMode::MainGame);
}

TEST_F(GameTest, TitleMainGameStartsOpeningOrSelect)
{
    struct Case {
        int progress;
        Scene scene;
        int selected;
    } cases[] = {{0, Scene::Opening, 0}, {4, Scene::StageSelect, 4}};
    for (const Case& c : cases) {
        GameStateReset();
        FakeEngineInstall();
        // With the menu already open, the decide press acts on the cursor's item instead of
        // opening the menu.
        G.TitleMenuOpen = 1;
        G.SaveData.Progress = c.progress;
        Frame(0, kPadDecide);
        EXPECT_EQ(G.GameScene, c.scene);
        EXPECT_EQ(G.SelectedStage, c.selected);
        if (c.progress == 0) {
            EXPECT_EQ(G.PlayerX, 680.0f);
            EXPECT_EQ(G.OpeningThiefX, 680.0f);
        }
    }
    // The exit item ends the engine and the frame draws nothing after it.
    GameStateReset();
    FakeEngineInstall();
    G.TitleMenuOpen = 1;
    G.GameMode = PlayMode::Exit;
    // The pointer is kept away from the items, so hovering does not replace the Exit choice.
    Fake.mouseX = 10;
    Frame(0, kPadDecide);
    EXPECT_EQ(Fake.calls.back(), "ShutdownEngineLocked()");
    EXPECT_EQ(G.QuitRequested, 1);
}

void StageFiles()
{
    for (int i = 0; i < 26; ++i) {
        char path[32];
        StageFilePath(i, path, sizeof(path));
        StageFixture s;
        // Each of the 26 stage files gets the same rows, differing values (i % 11, i % 17) and the
        // name "Stage i+1", so stage 4 is "Stage 5".
        Fake.files[path] = StageText(s.rows, i % 11, i % 17, "Stage " + std::to_string(i + 1));
    }
}

TEST_F(GameTest, StageSelectWrapsInTheMainGame)
{
    StageFiles();
    G.GameScene = Scene::StageSelect;
    G.GameMode = PlayMode::MainGame;
    G.SaveData.Progress = 4;
    G.SelectedStage = 4;
    Fake.mouseX = Fake.mouseY = 0;
    Frame();
    EXPECT_EQ(Fake.CountCalls("DrawTextWithFont(380,120,NEXT"), 1);
    EXPECT_EQ(G.BackgroundIndex, 4);
    EXPECT_STREQ(G.StageName, "Stage 5");
    // In the main game, with progress 4, Right from stage 4 wraps to stage 0.
    Frame(0, 0, {kKeyRight});
    EXPECT_EQ(G.SelectedStage, 0);
    EXPECT_EQ(G.CurrentStage, 0);
    // The key is released here so that Left counts as a new press and wraps back to 4.
    Frame();
    Frame(0, 0, {kKeyLeft});
    EXPECT_EQ(G.SelectedStage, 4);
    // The on-screen buttons.
    Fake.mouseX = 20;
    Fake.mouseY = 360;
    Frame(1);
    EXPECT_EQ(G.SelectedStage, 3);
    Frame();
    Fake.mouseX = 600;
    Frame(1);
    EXPECT_EQ(G.SelectedStage, 4);
}

TEST_F(GameTest, FreePlayLocks)
{
    StageFiles();
    struct Case {
        int stage, stars, extra;
        bool locked;
        const char* condition;
    } cases[] = {
        {21, 0, 0, true, "???を倒す"},
        {25, 5000, 0x100, true, "???を倒す"},
        {21, 0, 2, false, nullptr},
        {22, 599, 0, true, "スターを600個集める"},
        {22, 700, 0, false, nullptr},
        {23, 700, 0, true, "スターを800個集める"},
        {24, 999, 1, true, "スターを1000個集める"},
        {24, 1000, 0, false, nullptr},
        {5, 0, 0, false, nullptr},
    };
    // Stages 21 to 25 have unlock rules: 22 needs 600 stars, 23 needs 800 and 24 needs 1000. A
    // locked decide plays the cancel sound and draws the rule at (100, 210).
    for (const Case& c : cases) {
        GameStateReset();
        FakeEngineInstall();
        // After the engine fake is installed again, the stage files are laid out again.
        StageFiles();
        G.GameScene = Scene::StageSelect;
        G.GameMode = PlayMode::FreePlay;
        G.SelectedStage = c.stage;
        G.SaveData.TotalStars = c.stars;
        G.SaveData.ExtraFlag = c.extra;
        Frame(0, kPadDecide);
        EXPECT_EQ(G.GameScene, c.locked ? Scene::StageSelect : Scene::Play) << c.stage;
        EXPECT_EQ(Fake.CountCalls("SoundFileLoad(sound\\cancel.wav"), c.locked ? 1 : 0) << c.stage;
        if (c.condition) {
            EXPECT_EQ(Fake.CountCalls(std::string("DrawTextWithFont(100,210,") + c.condition), 1) << c.stage;
        }
    }
}

TEST_F(GameTest, StageSelectBackAndDecideIgnoresHover)
{
    StageFiles();
    G.GameScene = Scene::StageSelect;
    G.GameMode = PlayMode::FreePlay;
    G.TitleMenuOpen = 1;
    // A right click on the stage select returns to the title and closes its menu.
    Frame(2);
    EXPECT_EQ(G.GameScene, Scene::Title);
    EXPECT_EQ(G.TitleMenuOpen, 0);

    G.GameScene = Scene::StageSelect;
    G.SelectedStage = 2;
    Fake.mouseX = 20;
    Fake.mouseY = 360;  // on the previous button
    // A decide press starts the selected stage even while the pointer rests on the previous
    // button, and it starts the music once.
    Frame(0, kPadDecide);
    EXPECT_EQ(G.GameScene, Scene::Play);
    EXPECT_EQ(G.SelectedStage, 2);
    EXPECT_EQ(Fake.CallsStartingWith("MusicPlaybackStart").size(), 1u);
}

TEST_F(GameTest, StageSelectFrameGolden)
{
    StageFiles();
    for (int i = 0; i < kFontCount; ++i) G.FontHandles[i] = 500 + i;
    for (int i = 0; i < 10; ++i) G.BackFrames[i] = 900 + i;
    G.GameScene = Scene::StageSelect;
    G.GameMode = PlayMode::MainGame;
    G.SaveData = {6, 321, 0};
    G.SelectedStage = 6;
    Fake.mouseX = 300;
    Fake.mouseY = 370;
    GameFrame();
    ExpectGolden("stage_select_frame");
}

}  // namespace
