// The opening and the story acts: their timelines run to play on the right
// stage, skips, per-pass steps, dialogue colours and the portal's growth.
#include <sstream>

#include "GameTestUtil.h"

namespace {

// Every stage file present, each named after its file, so that the stage an
// act hands over to can be read back from StageName.
void InstallStages()
{
    for (int i = 0; i < 26; ++i) {
        char path[32];
        StageFilePath(i, path, sizeof(path));
        Fake.files[path] = StageText(StageFixture().rows, 0, 2, std::string(path).substr(8));
    }
}

// Distinct graph and font handles, so that draw calls tell what they drew.
void InstallMedia()
{
    for (int i = 0; i < 14; ++i) G.CharFrames[i] = 100 + i;
    for (int i = 0; i < 4; ++i) G.EnemyFrames[i] = 200 + i;
    G.BossFrame[0] = 250;
    for (int i = 0; i < 2; ++i) G.Boss2Frames[i] = 260 + i;
    for (int i = 0; i < 3; ++i) G.Boss3Frames[i] = 270 + i;
    for (int i = 0; i < 10; ++i) G.MobCharFrames[i] = 300 + i;
    for (int i = 0; i < 14; ++i) G.ObjectFrames[i] = 400 + i;
    for (int i = 0; i < 10; ++i) G.BackFrames[i] = 450 + i;
    for (int i = 0; i < kFontCount; ++i) G.FontHandles[i] = 500 + i;
}

void StartStory(int stage)
{
    InstallStages();
    InstallMedia();
    G.GameMode = PlayMode::MainGame;
    G.CurrentStage = stage;
    G.GameScene = Scene::Play;
    EnterStageStory();
}

// Runs frames until play starts; the number of frames it took.
int FramesToPlay(int limit = 6000)
{
    int frames = 0;
    while (G.GameScene != Scene::Play && frames < limit) {
        GameFrame();
        frames += 1;
    }
    return frames;
}

// The comma-separated arguments of a recorded call.
std::vector<std::string> Args(const std::string& call)
{
    std::vector<std::string> out;
    std::stringstream in(call.substr(call.find('(') + 1, call.rfind(')') - call.find('(') - 1));
    for (std::string item; std::getline(in, item, ',');) out.push_back(item);
    return out;
}

// The sprites (graph handles) drawn since the last clear.
std::set<int> GraphsDrawn()
{
    std::set<int> graphs;
    for (const std::string& call : Fake.CallsStartingWith("DrawGraphRotated(")) graphs.insert(std::stoi(Args(call)[4]));
    return graphs;
}

struct ActCase {
    int stage;
    int frames;        // from the set-up to play, watched through
    int skipFrames;    // after a skip frame: 50, or 77 for the circle
    const char* file;  // the stage it plays
};
const ActCase kActCases[] = {
    {0, 950, 50, "stage01.txt"},   {2, 2950, 50, "stage03.txt"},  {3, 760, 50, "stage04.txt"},
    {7, 800, 50, "stage08.txt"},   {10, 3050, 50, "stage11.txt"}, {11, 2390, 50, "stage12.txt"},
    {16, 4500, 50, "stage17.txt"}, {19, 1200, 77, "stage20.txt"}, {20, 450, 50, "stage21.txt"},
};

TEST_F(GameTest, EveryActRunsItsWholeTimelineIntoPlay)
{
    for (const ActCase& c : kActCases) {
        FakeEngineInstall();
        GameStateReset();
        StartStory(c.stage);
        Fake.ClearCalls();
        EXPECT_EQ(FramesToPlay(), c.frames) << c.stage;
        EXPECT_STREQ(G.StageName, c.file) << c.stage;
        EXPECT_EQ(G.StoryCounter, 0) << c.stage;
        EXPECT_EQ(G.WipeWidth, 320) << c.stage;
        EXPECT_EQ(G.Player.Facing, 0) << c.stage;
        // No sprite is ever drawn at size 0 (the portal of the act before
        // stage 17 starts from nothing).
        for (const std::string& call : Fake.CallsStartingWith("DrawGraphRotated(")) {
            ASSERT_NE(Args(call)[2], "0") << c.stage << " " << call;
        }
        // Every act's dialogue shows up.
        if (c.stage != 0 && c.stage != 3 && c.stage != 7) {
            EXPECT_GT(Fake.CountCalls("DrawFormattedTextWithFont("), 0) << c.stage;
        }
    }
}

TEST_F(GameTest, SkipClosesEveryActAndANewPressRestartsTheClosing)
{
    for (const ActCase& c : kActCases) {
        for (int again : {0, 20}) {
            FakeEngineInstall();
            GameStateReset();
            StartStory(c.stage);
            RunFrames(7);
            Fake.mouseButtons = 2;
            GameFrame();
            const int32_t skipValue = G.StoryCounter;
            GameFrame();  // still held: no second skip
            EXPECT_EQ(G.StoryCounter, skipValue + 1) << c.stage;
            Fake.mouseButtons = 0;
            int frames = 1;
            if (again > 0) {
                RunFrames(again - 1);
                Fake.pad1Bits = 0x20;  // a decide press this time
                GameFrame();
                Fake.pad1Bits = 0;
                EXPECT_EQ(G.StoryCounter, skipValue) << c.stage;
                frames = 0;
            }
            frames += FramesToPlay();
            EXPECT_EQ(frames, c.skipFrames) << c.stage << " again " << again;
            EXPECT_STREQ(G.StageName, c.file) << c.stage;
            EXPECT_EQ(G.StorySkipped, 0) << c.stage;
            EXPECT_EQ(Fake.CountCalls("SoundPlaybackStart"), again > 0 ? 2 : 1) << c.stage;
        }
    }
}

TEST_F(GameTest, ActorsStayAfterASkipExceptInTheOpeningAndBeforeStage17)
{
    const struct {
        int stage;
        bool actorsStay;
    } cases[] = {{0, false}, {2, true},   {3, true},  {7, true}, {10, true},
                 {11, true}, {16, false}, {19, true}, {20, true}};
    for (const auto& c : cases) {
        FakeEngineInstall();
        GameStateReset();
        StartStory(c.stage);
        RunFrames(60);
        Fake.mouseButtons = 2;
        GameFrame();
        Fake.mouseButtons = 0;
        Fake.ClearCalls();
        GameFrame();
        std::set<int> actors;
        for (int g : GraphsDrawn())
            if (g < 450) actors.insert(g);  // everything but the backdrops
        EXPECT_EQ(!actors.empty(), c.actorsStay) << c.stage;
    }
}

TEST_F(GameTest, OpeningTimelineMovesHeroineAndThiefAndStaysSilent)
{
    StartStory(0);
    Fake.ClearCalls();
    const struct {
        int counter;
        float playerX, thiefX;
    } marks[] = {{80, 440.0f, 680.0f}, {219, 202.0f, 680.0f}, {419, 202.0f, 422.0f}, {599, 302.0f, 622.0f}};
    for (const auto& m : marks) {
        while (G.StoryCounter < m.counter) GameFrame();
        EXPECT_EQ(G.PlayerX, m.playerX) << m.counter;
        EXPECT_EQ(G.OpeningThiefX, m.thiefX) << m.counter;
    }
    EXPECT_EQ(Fake.CountCalls("MusicPlaybackStart"), 0);
    FramesToPlay();
    EXPECT_EQ(Fake.CountCalls("MusicPlaybackStart"), 1);
}

TEST_F(GameTest, SpeechBeforeStage4IsSetEveryFrameUpToCounter9)
{
    StartStory(3);
    while (G.StoryCounter < 9) GameFrame();
    EXPECT_EQ(G.SpeechId, 1009);
    EXPECT_EQ(G.SpeechTimer, 120);
    RunFrames(119);
    EXPECT_EQ(G.SpeechId, 1009);
    EXPECT_EQ(G.SpeechTimer, 1);
    RunFrames(1);
    EXPECT_EQ(G.SpeechId, 0);
}

// Lines whose anchor moves between their two passes: the text pass is drawn
// one step further on than its shadow.
TEST_F(GameTest, PerPassStepsMoveTheTextPassAndInksFollowTheScene)
{
    const struct {
        int stage, counter;
        const char* text;
        int dx;  // text pass x - shadow pass x
        uint32_t shadow, ink;
    } cases[] = {
        {10, 1400, "待っているだけというのは", -1, 0xFF808080u, 0xFF000000u},  // the town head steps 1
        {10, 1300, "しかし今から一輪車の練習をしても", -2, 0xFF808080u, 0xFF000000u},
        {16, 1120, "もう容赦はしない", -7, 0xFF7F7F7Fu, 0xFFFFFFFFu},  // the camera pans 5
        {16, 800, "こんな場所まで追ってくるとは・・・", -2, 0xFF7F7F7Fu, 0xFFFFFFFFu},
        {19, 500, "鬼ごっこにも飽きたし、", -2, 0xFF7F7F7Fu, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        FakeEngineInstall();
        GameStateReset();
        StartStory(c.stage);
        G.StoryCounter = c.counter - 1;
        Fake.ClearCalls();
        GameFrame();
        std::vector<std::string> passes;
        for (const std::string& call : Fake.CallsStartingWith("DrawFormattedTextWithFont("))
            if (call.find(c.text) != std::string::npos) passes.push_back(call);
        ASSERT_EQ(passes.size(), 2u) << c.text;
        const auto shadow = Args(passes[0]), text = Args(passes[1]);
        EXPECT_EQ(std::stoi(text[0]) - std::stoi(shadow[0]), c.dx) << c.text;
        EXPECT_EQ(std::stoi(text[1]) - std::stoi(shadow[1]), -2) << c.text;
        EXPECT_EQ(std::stoul(shadow[2]), c.shadow) << c.text;
        EXPECT_EQ(std::stoul(text[2]), c.ink) << c.text;
        EXPECT_EQ(shadow[3], "510") << c.text;  // the size-20 font
    }
}

TEST_F(GameTest, PortalBeforeStage17GrowsFromNothingToFourTimesItsSize)
{
    StartStory(16);
    G.StoryCounter = 3665;
    std::map<int, std::string> scales;
    while (G.StoryCounter < 3800) {
        const int before = G.StoryCounter;
        Fake.ClearCalls();
        GameFrame();
        for (const std::string& call : Fake.CallsStartingWith("DrawGraphRotated("))
            if (Args(call)[4] == "408") scales[before] = Args(call)[2];
    }
    EXPECT_EQ(scales.count(3670), 0u);
    for (int c = 3671; c <= 3689; ++c) EXPECT_EQ(scales.count(c), 0u) << c;
    EXPECT_EQ(scales[3690], "1");
    EXPECT_EQ(scales[3730], "3");
    EXPECT_EQ(scales[3750], "4");
    EXPECT_EQ(scales[3799], "4");
}

TEST_F(GameTest, ActBeforeStage17BringsTheTownsfolkAndItsMusic)
{
    StartStory(16);
    G.StoryCounter = 2099;
    Fake.ClearCalls();
    GameFrame();
    EXPECT_EQ(Fake.CountCalls("MusicPlaybackStop"), 17);
    EXPECT_EQ(Fake.CountCalls("MusicFileLoad(music\\music01.mid)"), 1);
    EXPECT_EQ(Fake.CountCalls("SoundFileLoad(sound\\attack.wav"), 1);
    // The town head flies in, rises and falls back to the ground.
    while (G.StoryCounter < 2192) GameFrame();
    EXPECT_EQ(G.EnemyGrid[0][3].PosX, 640.0f + 12.0f * 32);
    while (G.StoryCounter < 2900) GameFrame();
    EXPECT_EQ(G.EnemyGrid[0][3].PosY, 350.0f);
    EXPECT_EQ(G.EnemyGrid[0][3].SpinAngle, 0.0f);
}

TEST_F(GameTest, ActBeforeStage8DropsTheHeroineAndRaisesTheBird)
{
    StartStory(7);
    while (G.StoryCounter < 144) GameFrame();
    EXPECT_EQ(G.PlayerY, 400.0f);
    EXPECT_EQ(G.Player.Angle, 0.0f);
    while (G.StoryCounter < 700) GameFrame();
    EXPECT_LE(G.EnemyGrid[0][1].PosY, 200.0f);
    EXPECT_LT(G.EnemyGrid[0][0].PosY, 0.0f);  // carried off the top
    EXPECT_EQ(G.Player.Facing, 1);
    EXPECT_EQ(Fake.CountCalls("SoundFileLoad(sound\\torisan.wav"), 1);
}

}  // namespace

namespace {

// Whole frames of two acts, call by call: the bird under the ground and the
// rider over it before stage 8; before stage 17 the townsfolk's arrival with
// its flash lines, the bars, the white dialogue on grey and the row of bombers.
TEST_F(GameTest, ActFramesGolden)
{
    const struct {
        int stage, counter;
        const char* golden;
    } cases[] = {{7, 520, "act_before_stage8_frame"}, {16, 2196, "act_before_stage17_frame"}};
    for (const auto& c : cases) {
        FakeEngineInstall();
        GameStateReset();
        StartStory(c.stage);
        while (G.StoryCounter < c.counter - 1) GameFrame();
        Fake.now = 123456;
        Fake.ClearCalls();
        GameFrame();
        ExpectGolden(c.golden);
    }
}

}  // namespace
