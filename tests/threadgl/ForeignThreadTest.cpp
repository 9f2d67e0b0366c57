// Calls from a thread that is neither the main thread nor a loader thread:
// each public group that can reach the device (graphs, drawing, masks,
// filters, fonts, movies into graphs, models, shaders, lights, camera) on
// Direct3D 11 and Direct3D 9 over the stand-in's GL core and on the software
// renderer, each case in a process of its own. The process must end
// normally, every call from the second thread must be refused with -1 and
// the log line, and the main thread must still draw and present afterwards.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "GraphicsTestSupport.h"
#include "LogTestSupport.h"
#include "ModelBuilder.h"
#include "MovieClips.h"
#include "d3d11draw/KyD3D11Backend.h"
#include "d3d9draw/KyD3D9Backend.h"
#include "filter/KyGraphFilter.h"
#include "font/KyFont.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraphicsShader.h"
#include "graphics/KyGraphicsView.h"
#include "handle/KyHandle.h"
#include "image/KyYuv.h"
#include "log/KyLog.h"
#include "model/KyModel.h"
#include "movie/KyMovie.h"

namespace {

using namespace KyLib;

// SDL's offscreen driver renders GL without a display; Mesa's software GL
// draws on the calling thread and is offered as an adapter only when asked.
const bool kOffscreen = setenv("SDL_VIDEODRIVER", "offscreen", 1) == 0 && setenv("LP_NUM_THREADS", "0", 0) == 0 &&
                        setenv("KY_ALLOW_SOFTWARE_GL", "1", 1) == 0;

// Picks the back end a case must start on; RunCase maps each value to a kGfxBackend constant and
// checks GraphicsApiType against it after the start.
enum class Renderer { Direct3D11, Direct3D9, Software };

// Gives the label used on standard error by the child and in the parent's failure message; any
// value other than the two Direct3D ones reads as "Software".
const char* RendererName(Renderer r)
{
    return r == Renderer::Direct3D11 ? "Direct3D11" : r == Renderer::Direct3D9 ? "Direct3D9" : "Software";
}

// What the main thread made for a group before the second thread runs.
struct Scene {
    // Every handle starts at -1, meaning none; a group's prepare fills only the ones its calls
    // use, and RunCase redraws graph on the main thread afterwards only when it is above 0.
    int graph = -1;
    int font = -1;
    int movieGraph = -1;
    int movie = -1;
    HandleValue model = -1;
    // Resolved from model on the main thread and also stored as the deferred model draw, so both
    // the second thread's calls and the main thread's flush refer to the same object.
    ModelObject* modelObject = nullptr;
    // Files written by prepare, so the second thread's load calls name a file that exists and can
    // only be refused, not fail on a missing file.
    std::string bmpPath, moviePath;
};

// One call made from the second thread; run returns the library's own result, which must be -1 for
// the case to pass, and name labels the fault when it is not.
struct Call {
    const char* name;
    std::function<int(const Scene&)> run;
};

// prepare runs once on the main thread before any call; calls then run in order on a single second
// thread, all reading the same Scene that prepare filled.
struct Group {
    const char* name;
    std::function<void(Scene&)> prepare;  // on the main thread
    std::vector<Call> calls;              // on the second thread
};

// Passed by address to the double-precision transform setters; ones on the diagonal, zeros
// elsewhere.
const Mat4D kIdentity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// An 8 x 8 graph whose pixel is (x * 30) << 8 | y, since * binds tighter than << and << tighter
// than |; at (2, 3) that is 60 << 8 | 3 = 0x3C03. The same helper serves prepare on the main
// thread and the "make" call on the second.
int MakeGraph()
{
    return KyTest::MakeGraph(8, 8, [](int x, int y) { return static_cast<uint32_t>(x * 30 << 8 | y); });
}

// Builds a fresh list on each call; the test body, CaseName and kGroupCount each call it and rely
// on the order staying the same, so an index names the same group everywhere.
std::vector<Group> Groups()
{
    return {
        {"graphs",
         [](Scene& s) {
             s.graph = MakeGraph();
             s.bmpPath = "graph.bmp";
             // A 4 x 4 BMP of one colour, written before the second thread runs so that "load"
             // reaches a readable file.
             std::ofstream(s.bmpPath, std::ios::binary) << KyTest::BmpFile(4, 4, std::vector<uint32_t>(16, 0x336699));
         },
         {
             {"make", [](const Scene&) { return MakeGraph(); }},
             {"load", [](const Scene& s) { return LoadGraphFromFile(KyTest::Widen(s.bmpPath).c_str()); }},
             {"derive", [](const Scene& s) { return DeriveGraph(0, 0, 4, 4, s.graph); }},
             {"fill", [](const Scene& s) { return FillGraphColor(s.graph, 1, 2, 3, 4, nullptr); }},
             {"delete", [](const Scene& s) { return HandleDestroy(s.graph); }},
         }},
        {"drawing",
         [](Scene& s) { s.graph = MakeGraph(); },
         {
             {"filled rectangle", [](const Scene&) { return DrawFilledRect(0, 0, 8, 8, 0xFFFF); }},
             {"graph", [](const Scene& s) { return DrawGraphAt(0, 0, s.graph, 0); }},
             {"clear", [](const Scene&) { return ClearDrawTarget(); }},
             {"present", [](const Scene&) { return PresentFrame(); }},
             {"blend", [](const Scene&) { return SetBlend(1, 128); }},
             {"clip area", [](const Scene&) { return SetClipArea(0, 0, 10, 10); }},
             {"draw target", [](const Scene&) { return SelectDrawTarget(-2); }},
         }},
        {"masks",
         [](Scene&) { BuildMaskScreen(1, 64, 64); },
         {
             {"grow", [](const Scene&) { return BuildMaskScreen(1, 128, 128); }},
             {"enable", [](const Scene&) { return EnableMaskScreen(1); }},
             {"destroy", [](const Scene&) { return DestroyMaskScreen(); }},
         }},
        {"filters",
         [](Scene& s) { s.graph = MakeGraph(); },
         {
             {"invert", [](const Scene& s) { return FilterWholeGraphInPlace(s.graph, FilterInvert); }},
             {"into another graph",
              [](const Scene& s) {
                  return FilterRunCore(0, s.graph, -1, s.graph, 255, FilterInvert, 0, 0, 8, 8, 0, 0, 0, 0, 0);
              }},
         }},
        {"fonts",
         [](Scene& s) { s.font = CreateFontToHandle(nullptr, 16, 4, 0, -1, -1, 0, -1); },
         {
             {"create", [](const Scene&) { return CreateFontToHandle(nullptr, 20, 4, 0, -1, -1, 0, -1); }},
             {"draw", [](const Scene& s) { return DrawTextWithFont(0, 0, "Ab", 0xFFFFFF, s.font, 0, 0); }},
             {"draw default", [](const Scene&) { return DrawTextDefaultFont(0, 0, "Ab", 0xFFFFFF, 0); }},
             {"measure", [](const Scene& s) { return TextWidthWithFontW(u"Xy", 2, s.font); }},
             {"delete", [](const Scene& s) { return HandleDestroy(s.font); }},
         }},
        {"movies into graphs",
         [](Scene& s) {
             s.moviePath = "movie.ogv";
             // Writes a Theora clip of the default spec, then loads it as a graph, which is how a
             // movie handle comes to exist for "frame update".
             KyMovieTest::WriteAll(s.moviePath, KyMovieTest::TheoraClip(KyMovieTest::TheoraClipSpec{}));
             s.movieGraph = LoadGraphFromFile(KyTest::Widen(s.moviePath).c_str());
             const GraphRecord* record = LookupGraphRecord(s.movieGraph, nullptr);
             // A failed load leaves no record, and the movie handle then stays -1.
             s.movie = record ? record->movie : -1;
         },
         {
             {"load", [](const Scene& s) { return LoadGraphFromFile(KyTest::Widen(s.moviePath).c_str()); }},
             {"draw", [](const Scene& s) { return DrawGraphAt(0, 0, s.movieGraph, 0); }},
             {"frame update", [](const Scene& s) { return MovieFrameUpdate(s.movie, 0); }},
             {"delete", [](const Scene& s) { return HandleDestroy(s.movieGraph); }},
         }},
        {"models",
         [](Scene& s) {
             // A rigid quad built into a base and then an instance; the handle is kept for
             // "delete" and resolved to the object for "draw".
             s.model = ModelFixture::BuildInstance(ModelFixture::BuildBase(ModelFixture::RigidQuad()));
             s.modelObject = ModelResolve(s.model);
             // A draw put off until the next flush, as a model draw leaves it.
             ModelDefaultTextures.deferredDraw = s.modelObject;
         },
         {
             {"flush", [](const Scene&) { return FlushPendingDraws(); }},
             {"draw", [](const Scene& s) { return ModelDrawInstance(s.modelObject); }},
             {"delete", [](const Scene& s) { return HandleDestroy(s.model); }},
         }},
        {"shaders",
         [](Scene& s) { s.graph = MakeGraph(); },
         {
             {"create",
              [](const Scene&) {
                  // static so the buffer outlives each call; it holds only zeros, and only the
                  // refusal of the call is checked.
                  static uint8_t code[64] = {};
                  return CreateShaderFromCode(0, code, sizeof code, 0, 0, nullptr);
              }},
             {"select pixel shader", [](const Scene&) { return SelectPixelShader(0); }},
             {"select vertex shader", [](const Scene&) { return SelectVertexShader(0); }},
             {"shader texture", [](const Scene& s) { return SelectShaderTexture(0, s.graph); }},
         }},
        {"lights",
         [](Scene&) {},
         {
             {"create",
              [](const Scene&) {
                  return CreateDirectionalLight(Vec3F{0, 0, 1});
              }},
             {"delete", [](const Scene&) { return DeleteLight(DefaultLightHandle); }},
             {"shadow-map flag", [](const Scene&) { return SetLightShadowMapFlag(DefaultLightHandle, 0, 1); }},
             {"lighting", [](const Scene&) { return SetLightingEnabled(0); }},
         }},
        {"camera",
         [](Scene&) {},
         {
             {"view", [](const Scene&) { return SetViewTransformD(&kIdentity); }},
             {"projection", [](const Scene&) { return SetProjectionTransformD(&kIdentity); }},
             {"world", [](const Scene&) { return SetWorldTransformD(&kIdentity); }},
             {"look at",
              [](const Scene&) {
                  // Eye at z = -10 looking at the origin with y up.
                  return SetCameraLookAtD(Vec3D{0, 0, -10}, Vec3D{0, 0, 0}, Vec3D{0, 1, 0});
              }},
             {"centre", [](const Scene&) { return SetCameraCenterPointD(10, 10); }},
             {"reset", [](const Scene&) { return ResetCameraForTarget(320, 240); }},
         }},
    };
}

// The child's side of a case: starts the renderer, lets the group prepare
// on the main thread, runs its calls on a second thread, then draws and
// presents on the main thread. Ends the process: 0 when everything held,
// else 1 after naming what did not on standard error.
[[noreturn]] void RunCase(const Group& group, Renderer renderer, const std::function<int()>& start)
{
    // Faults are collected rather than ending the case at the first, so a single run names every
    // call that was not refused and every later check that failed.
    std::vector<std::string> faults;
    const auto fault = [&](const std::string& what) { faults.push_back(what); };
    // Both Direct3D back ends are installed for either Direct3D case, but only the wanted one is
    // offered for selection.
    if (renderer != Renderer::Software) {
        if (D3D11BackendInstall() < 0 || D3D9BackendInstall() < 0) fault("back ends not installed");
        D3D11BackendOfferForSelection(renderer == Renderer::Direct3D11);
        D3D9BackendOfferForSelection(renderer == Renderer::Direct3D9);
        D3D11BackendHooksSet({ModelVertexBuffersDropAll, ModelVertexBuffersBuildAll});
        D3D9BackendHooksSet({ModelVertexBuffersDropAll, ModelVertexBuffersBuildAll});
        // The environment lists d3d11.dll for the Direct3D 9 case and both DLLs for the software
        // case; whatever the start chooses is then checked against the wanted renderer through
        // GraphicsApiType.
        if (renderer == Renderer::Direct3D9) setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
    } else {
        setenv("KY_PLATFORM_MISSING", "d3d11.dll;d3d9.dll", 1);
    }
    // The font and model hooks are set before start(), so the start-up and the main thread's later
    // flush can reach the font and model systems.
    GraphicsHooks.FontSystemStartUp = FontSystemStartUp;
    GraphicsHooks.FontSystemShutDown = FontSystemShutDown;
    GraphicsHooks.ModelDeferredDrawFlush = ModelDeferredDrawFlush;
    GraphicsHooks.ModelTexturesRestore = ModelTexturesRestore;
    // The YUV tables and the movie system are set up before the graphics start, ahead of the movie
    // group's prepare.
    BuildYuvToRgbTables();
    MovieSystemStartUp();
    // A failed start is recorded but the case goes on, so the checks after it still report.
    if (start() != 0) fault("the graphics did not start");
    const int wanted = renderer == Renderer::Direct3D11  ? kGfxBackendDirect3D11
                       : renderer == Renderer::Direct3D9 ? kGfxBackendDirect3D9
                                                         : kGfxBackendSoftware;
    if (GraphicsApiType != wanted) fault(std::string("started on another renderer than ") + RendererName(renderer));
    ModelSystemStartUp();

    // prepare runs after ModelSystemStartUp, on the main thread, so the handles it makes belong to
    // that thread.
    Scene scene;
    group.prepare(scene);
    std::vector<int> results(group.calls.size(), 0);
    // The thread is joined at once: the main thread waits while every call runs in sequence on a
    // thread that is neither the main thread nor a loader thread, and results is read only after
    // the join.
    std::thread([&] {
        for (size_t i = 0; i < group.calls.size(); ++i) results[i] = group.calls[i].run(scene);
    }).join();
    // Any result other than -1 becomes a fault naming the call and its value, such as "fill gave
    // 0".
    for (size_t i = 0; i < group.calls.size(); ++i)
        if (results[i] != -1) fault(std::string(group.calls[i].name) + " gave " + std::to_string(results[i]));

    // The main thread goes on: what the group made is still there.
    if (FlushPendingDraws() != 0) fault("the main thread's flush failed");
    // In the models group prepare left a deferred draw, and the main thread's flush must have
    // drawn and cleared it; the refused "flush" on the second thread must have left it in place.
    // Other groups never set it.
    if (ModelDefaultTextures.deferredDraw) fault("the deferred model draw was not drawn");
    // Only groups that made a graph are checked; in the graphs group this shows that the refused
    // "delete" left the graph drawable.
    if (scene.graph > 0 && DrawGraphAt(0, 0, scene.graph, 0) != 0) fault("the main thread's graph draw failed");
    if (DrawFilledRect(0, 0, 16, 16, 0xFFFFFF) != 0) fault("the main thread's draw failed");
    if (PresentFrame() != 0) fault("the main thread's present failed");
    // The refusal's log line is searched for as written, without timestamps because SetUp turned
    // them off.
    if (KyTest::LogFileText().find(u"描画関係の関数がメインスレッド以外のスレッド") == std::u16string::npos)
        fault("no log line");
    for (const std::string& f : faults)
        std::fprintf(stderr, "%s on %s: %s\n", group.name, RendererName(renderer), f.c_str());
    // std::_Exit does not flush stdio, so the fault lines are flushed first or the parent could
    // see none of them.
    std::fflush(stderr);
    // _Exit skips static destructors and atexit handlers; the exit status alone, 0 or 1, is what
    // EXPECT_EXIT checks.
    std::_Exit(faults.empty() ? 0 : 1);
}

// The parameter is a group index into Groups() and the renderer to start on.
class ForeignThread : public KyTest::GraphicsTest, public testing::WithParamInterface<std::tuple<int, Renderer>> {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        KyTest::ResetLogState();
        LogState.LogNoTimeStamp = 1;
        // Referring to kOffscreen here ties the test to the static that set the environment, and
        // fails the case when any of its setenv calls failed.
        ASSERT_TRUE(kOffscreen);
    }
};

TEST_P(ForeignThread, EveryCallIsRefusedAndTheProcessGoesOn)
{
    // In the "threadsafe" style gtest runs the death test by re-executing the test binary for just
    // this case, so the child starts from a fresh process rather than a copy of the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto [index, renderer] = GetParam();
    const std::vector<Group> groups = Groups();
    const Group& group = groups[static_cast<size_t>(index)];
    // The case passes only if the child ends with status 0; the empty pattern means standard error
    // is not matched, and RunCase's fault lines show there when it fails.
    EXPECT_EXIT(RunCase(group, renderer, [this] { return StartWithWindow(32); }), testing::ExitedWithCode(0), "")
        << group.name << " on " << RendererName(renderer);
}

// gtest allows only letters, digits and underscores in parameter names, so every other character
// becomes '_'; "movies into graphs" becomes "movies_into_graphs".
std::string CaseName(const testing::TestParamInfo<std::tuple<int, Renderer>>& info)
{
    std::string name = Groups()[static_cast<size_t>(std::get<0>(info.param))].name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Computed during static initialisation from a freshly built list; Range(0, kGroupCount) then
// yields one case per group for each renderer.
const int kGroupCount = static_cast<int>(Groups().size());

// One instantiation per renderer, so each group runs three times, with the renderer as the name's
// prefix, as in Direct3D11/ForeignThread.EveryCallIsRefusedAndTheProcessGoesOn/fonts.
INSTANTIATE_TEST_SUITE_P(Direct3D11, ForeignThread,
                         testing::Combine(testing::Range(0, kGroupCount), testing::Values(Renderer::Direct3D11)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Direct3D9, ForeignThread,
                         testing::Combine(testing::Range(0, kGroupCount), testing::Values(Renderer::Direct3D9)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Software, ForeignThread,
                         testing::Combine(testing::Range(0, kGroupCount), testing::Values(Renderer::Software)),
                         CaseName);

}  // namespace
