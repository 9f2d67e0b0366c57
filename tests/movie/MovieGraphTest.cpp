// Movie graphs on the software renderer: a movie file loads as a graph of
// its frame size, each draw brings the movie's frame into the graph, and
// deleting the graph deletes the movie.
#include <vector>

#include "GraphicsTestSupport.h"
#include "LogTestSupport.h"
#include "MovieClips.h"
#include "MovieTestSupport.h"
#include "base/KySystemDll.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphicsDraw.h"
#include "handle/KyHandle.h"
#include "image/KyYuv.h"
#include "movie/KyMovie.h"
#include "movie/KyMovieFilter.h"

using namespace KyMovieTest;

namespace {

class MovieGraphTest : public KyTest::GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        KyLib::BuildYuvToRgbTables();
        ASSERT_EQ(KyLib::MovieSystemStartUp(), 0);
    }
    void TearDown() override
    {
        KyLib::MovieSystemShutDown();
        GraphicsTest::TearDown();
    }
    std::u16string WriteClip()
    {
        TheoraClipSpec spec;
        spec.frames = 6;
        spec.keyframeEvery = 2;
        spec.colour = PaletteColour;
        const std::string path = (dir_.Path() / "movie.ogv").string();
        WriteAll(path, TheoraClip(spec));
        return KyTest::Widen(path);
    }
    // Loads a movie file as a graph of its 64 x 48 frame that keeps its
    // movie: the graph, or -1.
    static int LoadMovieGraph(const std::u16string& path)
    {
        const int graph = KyLib::LoadGraphFromFile(path.c_str());
        int width = 0, height = 0;
        KyLib::GetGraphSize(graph, &width, &height);
        EXPECT_EQ(width, 64);
        EXPECT_EQ(height, 48);
        KyLib::GraphRecord* record = KyLib::LookupGraphRecord(graph, nullptr);
        if (!record || !KyLib::MovieHandleLookup(record->movie)) return -1;
        return graph;
    }
    static Rgb ScreenRgb(int x, int y)
    {
        const uint32_t p = KyTest::TargetPixel(x, y);
        return Rgb{static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF), static_cast<int>(p & 0xFF)};
    }
};

int Distance(const Rgb& a, const Rgb& b)
{
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

TEST_F(MovieGraphTest, AMovieFileLoadsAsAGraphThatShowsItsFrames)
{
    VirtualMicrosecondClock clock;
    ASSERT_EQ(Start(32), 0);
    const int graph = LoadMovieGraph(WriteClip());
    ASSERT_GE(graph, 0);
    KyLib::GraphRecord* record = KyLib::LookupGraphRecord(graph, nullptr);
    KyLib::MovieObject* movie = KyLib::MovieHandleLookup(record->movie);
    EXPECT_EQ(movie->updateArgument, graph);

    // The first draw brings the open's first frame in.
    ASSERT_EQ(KyLib::DrawGraphAt(10, 20, graph, 0), 0);
    EXPECT_LE(Distance(ScreenRgb(10, 20), PaletteColour(0)), 2);
    EXPECT_LE(Distance(ScreenRgb(73, 67), PaletteColour(0)), 2);
    EXPECT_EQ(movie->frameDrawn, 1);

    // Playing on: the draw at frame 4's time shows frame 4.
    ASSERT_EQ(KyLib::MovieHandlePlay(record->movie, 1), 0);
    movie->position = 4 * 1000000 / 30 + 10000;
    ASSERT_EQ(KyLib::DrawGraphAt(0, 0, graph, 0), 0);
    EXPECT_LE(Distance(ScreenRgb(30, 30), PaletteColour(4)), 2);

    const int movieHandle = record->movie;
    EXPECT_EQ(KyLib::ReleaseGraph(graph), 0);
    EXPECT_EQ(KyLib::MovieHandleLookup(movieHandle), nullptr);
}

TEST_F(MovieGraphTest, AnMpegClipPlaysIntoAGraphThroughTheFilterGraph)
{
    ASSERT_EQ(Start(32), 0);
    KyLib::SystemDllBind();
    FfmpegClipSpec spec;
    spec.frames = 8;
    spec.colour = PaletteColour;
    const std::string path = (dir_.Path() / "clip.mpg").string();
    ASSERT_TRUE(FfmpegClip(spec, path));
    const int graph = LoadMovieGraph(KyTest::Widen(path));
    ASSERT_GE(graph, 0);
    KyLib::GraphRecord* record = KyLib::LookupGraphRecord(graph, nullptr);
    KyLib::MovieObject* movie = KyLib::MovieHandleLookup(record->movie);
    EXPECT_EQ(movie->theora, 0);
    ASSERT_EQ(KyLib::MovieHandlePlay(record->movie, 1), 0);
    // Draw as a game would until the last picture is on the screen, then
    // until the movie ends; each new picture reaches the screen through the
    // graph, in order.
    std::vector<int> shown;
    const auto draw = [&] {
        ASSERT_EQ(KyLib::DrawGraphAt(100, 100, graph, 0), 0);
        if (!movie->frameDrawn) return;  // no picture has reached the graph yet
        const Rgb c = ScreenRgb(130, 120);
        int index = 0;
        for (int i = 1; i < 8; ++i)
            if (Distance(c, PaletteColour(i)) < Distance(c, PaletteColour(index))) index = i;
        if (shown.empty() || shown.back() != index) shown.push_back(index);
    };
    MovieEndHeld held(movie);
    EXPECT_TRUE(StepUntil(draw, [&] { return !shown.empty() && shown.back() == 7; }));
    held.Release();
    EXPECT_TRUE(StepUntil(draw, [&] { return movie->playing == 0; }));
    EXPECT_EQ(movie->renderer->framesRendered.load(), 8);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), 7);
    EXPECT_LE(Distance(ScreenRgb(101, 101), PaletteColour(7)), 16);
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]);
    EXPECT_EQ(KyLib::ReleaseGraph(graph), 0);
}

TEST_F(MovieGraphTest, FailuresLeaveNoMovieBehind)
{
    ASSERT_EQ(Start(32), 0);
    KyTest::ResetLogState();
    const std::string path = (dir_.Path() / "junk.bin").string();
    WriteAll(path, Bytes(200, 0x5A));
    EXPECT_EQ(KyLib::LoadGraphFromFile(KyTest::Widen(path).c_str()), -1);
    EXPECT_GE(KyTest::CountOf(KyTest::LogFileText(), u"Image File Load Error : "), 1u);
    EXPECT_EQ(KyLib::HandleManagers[KyLib::HandleKindMovie].liveCount.load(), 0);
    // Without the movie system a movie file is no graph either.
    KyLib::MovieSystemShutDown();
    EXPECT_EQ(KyLib::LoadGraphFromFile(WriteClip().c_str()), -1);
    KyLib::MovieSystemStartUp();
}

}  // namespace
