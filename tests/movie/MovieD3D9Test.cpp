// Theora movie graphs on the Direct3D 9 back end over the stand-in's GL core
// (Mesa's software GL through SDL's offscreen driver, chosen by the suite
// itself): the decoder copies each frame into a device surface in a video
// format (YV12, else YUY2, else UYVY), the graph receives it from there, and
// what is drawn matches the software route's conversion of the same frame.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "LogTestSupport.h"
#include "MovieClips.h"
#include "MovieTestSupport.h"
#include "d3d9draw/KyD3D9Backend.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphicsDraw.h"
#include "graphics/KyGraphicsRestore.h"
#include "handle/KyHandle.h"
#include "image/KyYuv.h"
#include "movie/KyMovie.h"
#include "movie/KyMovieTheora.h"
#include "win/d3d9.h"
#include "win/kygpu.h"

using namespace KyMovieTest;

namespace {

using namespace KyLib;

constexpr int kWidth = 64, kHeight = 48, kFrames = 6;

// The YUV surface's conversion rounds where the software route's tables cut
// off: at most one step per channel apart.
constexpr int kTolerance = 1;

class MovieD3D9 : public KyTest::GraphicsTest {
protected:
    void SetUp() override
    {
        // SDL's offscreen driver renders GL without a display; this suite's
        // process starts SDL's video only below.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("KY_ALLOW_SOFTWARE_GL", "1", 1);
        GraphicsTest::SetUp();
        KyTest::ResetLogState();
        setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
        ASSERT_EQ(D3D9BackendInstall(), 0);
        D3D9BackendOfferForSelection(true);
        BuildYuvToRgbTables();
        ASSERT_EQ(MovieSystemStartUp(), 0);
        ASSERT_EQ(StartWithWindow(32), 0);
        ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D9);
        WriteAll(Path(), Clip());
    }
    void TearDown() override
    {
        GraphicsTest::TearDown();
        MovieSystemShutDown();
        unsetenv("KY_PLATFORM_MISSING");
        unsetenv("KY_ALLOW_SOFTWARE_GL");
        GfxBackendInstall(kGfxBackendDirect3D9, nullptr);
        D3D9BackendOfferForSelection(false);
        KyPlatform::D3D9KnobsSet(KyPlatform::D3D9Knobs{});
        EXPECT_EQ(KyPlatform::D3D9LiveObjects(), 0);
    }
    std::string Path() const { return (dir_.Path() / "movie.ogv").string(); }

    // Every plane's samples change along both axes and from frame to frame,
    // so that a plane swapped, a row or pair misplaced or a frame repeated
    // shows.
    static Bytes Clip()
    {
        TheoraClipSpec spec;
        spec.width = kWidth, spec.height = kHeight;
        spec.frames = kFrames;
        spec.keyframeEvery = 2;
        spec.sample = [](int frame, int plane, int x, int y) {
            switch (plane) {
            case 0: return 24 + (x * 3 + y * 2 + frame * 17) % 200;
            case 1: return 64 + (x * 9 + y * 4 + frame * 23) % 128;
            default: return 64 + (x * 5 + y * 11 + frame * 7) % 128;
            }
        };
        return TheoraClip(spec);
    }

    // Sets the knobs so that the device makes only the video formats given.
    static void Offer(const std::vector<D3DFORMAT>& formats)
    {
        KyPlatform::D3D9Knobs knobs;
        for (D3DFORMAT format : {D3DFMT_YV12, D3DFMT_YUY2, D3DFMT_UYVY})
            if (std::find(formats.begin(), formats.end(), format) == formats.end())
                knobs.refused.emplace_back(0, format);
        KyPlatform::D3D9KnobsSet(knobs);
    }

    // The software route's picture of time frame t: the decoder of a movie
    // opened without a surface converts it into its frame image.
    struct Reference {
        int movie = -1;
        explicit Reference(const std::string& path)
        {
            MovieLoadParams params{0, 0, 1};
            movie = MovieHandleOpen(&params, KyTest::Widen(path).c_str(), nullptr, nullptr, 0, 0);
        }
        ~Reference() { HandleDestroy(movie); }
        const BaseImage* Frame(int t) const
        {
            TheoraDecoder* d = MovieHandleLookup(movie)->decoder;
            TheoraStreamSeekFrame(d, t);
            TheoraStreamFetchFrame(d, 1, 0, 0);
            return TheoraStreamFrameImage(d);
        }
    };

    // Draws the movie graph at time frame t into the cleared back buffer's
    // corner: the largest channel difference from the reference picture.
    static int DrawnDifference(int graph, int t, const BaseImage* reference)
    {
        GraphRecord* record = LookupGraphRecord(graph, nullptr);
        MovieObject* movie = MovieHandleLookup(record->movie);
        if (t > 0) {
            if (!movie->playing) MovieHandlePlay(record->movie, 1);
            movie->position = static_cast<int64_t>(t) * 1000000 / 30 + 10000;
        }
        Gfx_Target_Clear(nullptr);
        EXPECT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
        EXPECT_EQ(TheoraStreamCurrentFrame(movie->decoder), t);
        const std::vector<uint32_t> drawn = KyTest::ReadTargetCorner(kWidth, kHeight);
        if (drawn.size() != static_cast<size_t>(kWidth * kHeight)) return 256;
        int worst = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t p = drawn[static_cast<size_t>(y * kWidth + x)];
                const Rgb got{static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF),
                              static_cast<int>(p & 0xFF)};
                worst = std::max(worst, ColourDistance(got, ImageColour(reference, x, y)));
            }
        return worst;
    }
};

struct FormatCase {
    const char* name;
    std::vector<D3DFORMAT> offered;
    uint32_t fourCC;  // the surface the decoder makes, 0 for none
};

TEST_F(MovieD3D9, EachVideoFormatShowsTheFramesOfTheSoftwareRoute)
{
    VirtualMicrosecondClock clock;
    const Reference reference(Path());
    ASSERT_GE(reference.movie, 0);
    const FormatCase cases[] = {
        {"YV12 first", {D3DFMT_YV12, D3DFMT_YUY2, D3DFMT_UYVY}, D3DFMT_YV12},
        {"YUY2 without YV12", {D3DFMT_YUY2, D3DFMT_UYVY}, D3DFMT_YUY2},
        {"UYVY alone", {D3DFMT_UYVY}, D3DFMT_UYVY},
        {"no video format: the frame image", {}, 0},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        Offer(c.offered);
        const int graph = LoadGraphFromFile(KyTest::Widen(Path()).c_str());
        ASSERT_GT(graph, 0);
        TheoraDecoder* d = MovieHandleLookup(LookupGraphRecord(graph, nullptr)->movie)->decoder;
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->surfaceFourCC, c.fourCC);
        EXPECT_EQ(d->surfaceExists, c.fourCC ? 1 : 0);
        for (const int t : {0, 3, 5}) {
            EXPECT_LE(DrawnDifference(graph, t, reference.Frame(t)), kTolerance) << "frame " << t;
            // Through the surface the frame image is left alone.
            if (c.fourCC && t > 0) {
                EXPECT_EQ(d->surfaceValid, 1) << t;
                EXPECT_EQ(d->imageValid, 0) << t;
            }
        }
        EXPECT_EQ(ReleaseGraph(graph), 0);
    }
}

// A device restart takes the surfaces with the old device: the next draw
// makes the surface anew on the new device and the graph shows the frame
// again; a movie without a surface sends its frame image again.
TEST_F(MovieD3D9, AfterADeviceRestartTheGraphShowsItsFrameAgain)
{
    // The restart measures the display's period on the running clock.
    std::optional<VirtualMicrosecondClock> clock;
    const Reference reference(Path());
    for (const FormatCase& c : {FormatCase{"YUY2", {D3DFMT_YUY2}, D3DFMT_YUY2}, FormatCase{"none", {}, 0}}) {
        SCOPED_TRACE(c.name);
        Offer(c.offered);
        const int graph = LoadGraphFromFile(KyTest::Widen(Path()).c_str());
        ASSERT_GT(graph, 0);
        TheoraDecoder* d = MovieHandleLookup(LookupGraphRecord(graph, nullptr)->movie)->decoder;
        clock.emplace();
        EXPECT_LE(DrawnDifference(graph, 2, reference.Frame(2)), kTolerance);
        clock.reset();
        ASSERT_EQ(RestartGraphicsDevice(), 0);
        clock.emplace();
        ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D9);
        if (c.fourCC) {
            EXPECT_EQ(d->surface, nullptr);
            EXPECT_EQ(d->surfaceLost, 1);
        }
        EXPECT_LE(DrawnDifference(graph, 2, reference.Frame(2)), kTolerance);
        EXPECT_EQ(d->surfaceFourCC, c.fourCC);
        if (c.fourCC) {
            EXPECT_NE(d->surface, nullptr);
            EXPECT_EQ(d->surfaceLost, 0);
        }
        EXPECT_EQ(ReleaseGraph(graph), 0);
        clock.reset();
    }
}

}  // namespace
