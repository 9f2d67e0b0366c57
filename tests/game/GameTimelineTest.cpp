// The story's timeline rows: ranges, table order, rows that end the frame,
// per-pass runs between the two passes of a line, limits, falls and blocks
// of lines.
#include "GameTestUtil.h"
#include "KyGameTimeline.h"

namespace {

void RunFrom(const RowTable& rows, int32_t from, int32_t to)
{
    for (int32_t c = from; c <= to; ++c) RunStoryRows(rows, c);
}

// The (x, y) of every dialogue pass drawn since the last clear.
std::vector<std::pair<int, int>> TextPlaces()
{
    std::vector<std::pair<int, int>> places;
    for (const std::string& call : Fake.CallsStartingWith("DrawFormattedTextWithFont(")) {
        const size_t open = call.find('('), comma = call.find(',', open), second = call.find(',', comma + 1);
        places.push_back({std::stoi(call.substr(open + 1, comma - open - 1)),
                          std::stoi(call.substr(comma + 1, second - comma - 1))});
    }
    return places;
}

TEST_F(GameTest, TimelineRowsRunInTheirRangesAndTableOrder)
{
    static const StoryRow kRows[] = {
        Step(2, 4, Who::Heroine, 5, 0),
        Step(kTimelineStart, 1, Who::Camera, 1, 0),
        Speech(3, 1003, 120),
        HoldSpeech(4, kTimelineEnd, 1008),
        Walk(3, 3, 14),
        Stand(4, kTimelineEnd),
    };
    G.PlayerX = 100.0f;
    G.CameraX = 0.0f;
    RunFrom(kRows, -2, 6);
    EXPECT_EQ(G.PlayerX, 115.0f);  // 2, 3 and 4, both ends included
    EXPECT_EQ(G.CameraX, 4.0f);    // -2 .. 1
    EXPECT_EQ(G.SpeechId, 1008);   // held on from 4, its timer left as set at 3
    EXPECT_EQ(G.SpeechTimer, 120);
    EXPECT_EQ(G.Player.AnimPeriod, G.Player.StandPeriod);
}

TEST_F(GameTest, TimelineRowThatEndsTheFrameStopsTheRowsAfterIt)
{
    static const StoryRow kRows[] = {
        Step(1, 2, Who::Heroine, 1, 0),
        EndsFrame(Speech(1, 1029, 180)),
        Step(1, 2, Who::Heroine, 10, 0),
    };
    G.PlayerX = 0.0f;
    RunStoryRows(kRows, 1);
    EXPECT_EQ(G.PlayerX, 1.0f);
    EXPECT_EQ(G.SpeechId, 1029);
    RunStoryRows(kRows, 2);  // the ending row is out of range: the rest runs
    EXPECT_EQ(G.PlayerX, 12.0f);
}

TEST_F(GameTest, TimelinePerPassRunMovesBetweenTheShadowAndTheText)
{
    static const StoryRow kRows[] = {
        PerPass(Say(1, 1, Above(Who::Heroine, -100, -55), "X")),
        PerPass(Step(1, 1, Who::Heroine, 3, 0)),
        Say(1, 1, Above(Who::Heroine, 0, -55), "Y"),
    };
    G.PlayerX = 200.0f;
    G.PlayerY = 350.0f;
    G.CameraX = G.CameraY = 0.0f;
    RunStoryRows(kRows, 1);
    // The shadow at the first place, the text one step further and 2 px up
    // and left; the plain row after the run sees both steps.
    const std::vector<std::pair<int, int>> want = {{100, 295}, {101, 293}, {206, 295}, {204, 293}};
    EXPECT_EQ(TextPlaces(), want);
    EXPECT_EQ(G.PlayerX, 206.0f);
}

TEST_F(GameTest, TimelineBlockOfLinesDrawsEveryShadowFirst)
{
    static const StoryRow kRows[] = {
        Say(1, 1, AtX(1780, Who::Heroine, -55), "top", "middle", "bottom"),
    };
    G.PlayerY = 350.0f;
    G.CameraX = 1700.0f;
    G.CameraY = 0.0f;
    RunStoryRows(kRows, 1);
    const std::vector<std::pair<int, int>> want = {{80, 255}, {80, 275}, {80, 295}, {78, 253}, {78, 273}, {78, 293}};
    EXPECT_EQ(TextPlaces(), want);
    const std::vector<std::string> texts = Fake.CallsStartingWith("DrawFormattedTextWithFont(");
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_NE(texts[0].find(",top)"), std::string::npos);
    EXPECT_NE(texts[5].find(",bottom)"), std::string::npos);
}

TEST_F(GameTest, TimelineStepsStopAtTheirLimitFromEitherSide)
{
    static const StoryRow kRows[] = {
        Step(1, 10, Who::Camera, 0, 2, 0),      // rises while below 0
        Step(1, 10, Who::Actor1, 0, -20, 200),  // drops while above 200
    };
    G.CameraY = -5.0f;
    Actor(1).PosY = 250.0f;
    RunFrom(kRows, 1, 10);
    EXPECT_EQ(G.CameraY, 1.0f);
    EXPECT_EQ(Actor(1).PosY, 190.0f);
}

TEST_F(GameTest, TimelineFallLandsOnTheFloorUpright)
{
    static const StoryRow kRows[] = {
        Land(1, kTimelineEnd, Who::Actor3, 8, 0.5f),
        Approach(1, 1, Who::Actor0, 120, 40),
        Frames(1, 1, Who::Actor0, 2),
    };
    Actor(3).PosY = 330.0f;
    Actor(3).SpinAngle = 0.0f;
    Actor(0).PosX = 100.0f;
    Actor(0).PosY = 0.0f;
    RunStoryRows(kRows, 1);
    EXPECT_EQ(Actor(3).PosY, 338.0f);
    EXPECT_EQ(Actor(3).SpinAngle, 0.5f);
    EXPECT_EQ(Actor(0).PosX, 101.0f);  // a twentieth of the way
    EXPECT_EQ(Actor(0).PosY, 2.0f);
    EXPECT_EQ(static_cast<int>(Actor(0).EnemyState), 2);
    RunFrom(kRows, 2, 3);
    EXPECT_EQ(Actor(3).PosY, kStoryFloorY);
    EXPECT_EQ(Actor(3).SpinAngle, 0.0f);
}

}  // namespace
