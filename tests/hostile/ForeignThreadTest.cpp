// Graphics calls from a thread that is neither the main thread nor a loader
// thread, on the running engine: each public group that can reach the device
// (graphs, drawing, masks, filters, fonts, movies into graphs, models,
// shaders, lights, camera) on the software renderer, Direct3D 11 and
// Direct3D 9. Every call from the second thread is refused with -1 and the
// log line, the process goes on, and the main thread then still draws,
// flushes and presents what the group made. Each group on each renderer is a
// test suite of its own and so runs in its own process.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "EngineRenderers.h"
#include "GraphicsTestSupport.h"
#include "HostileGraphs.h"
#include "KyTestSupport.h"
#include "LogTestSupport.h"
#include "ModelBuilder.h"
#include "MovieClips.h"
#include "filter/KyGraphFilter.h"
#include "font/KyFont.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsDraw.h"
#include "graphics/KyGraphicsMask.h"
#include "graphics/KyGraphicsShader.h"
#include "graphics/KyGraphicsView.h"
#include "handle/KyHandle.h"
#include "model/KyModel.h"
#include "movie/KyMovie.h"

namespace {

using namespace KyLib;
using namespace KyTest::Renderers;

// What the main thread made for a group before the second thread runs.
struct Scene {
    int graph = -1;
    int font = -1;
    int movieGraph = -1;
    int movie = -1;
    HandleValue model = -1;
    ModelObject* modelObject = nullptr;
    std::string bmpPath, moviePath;
};

struct Call {
    const char* name;
    std::function<int(const Scene&)> run;
};

struct Group {
    const char* name;
    std::function<void(Scene&)> prepare;  // on the main thread
    std::vector<Call> calls;              // on the second thread
};

const Mat4D kIdentity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

std::vector<Group> Groups()
{
    using KyTest::PatternGraph;
    return {
        {"Graphs",
         [](Scene& s) {
             s.graph = PatternGraph(8, 8);
             s.bmpPath = "graph.bmp";
             std::ofstream(s.bmpPath, std::ios::binary) << KyTest::BmpFile(4, 4, std::vector<uint32_t>(16, 0x336699));
         },
         {
             {"make", [](const Scene&) { return PatternGraph(8, 8); }},
             {"make a draw target", [](const Scene&) { return KyTest::DrawTargetGraph(8, 8); }},
             {"load", [](const Scene& s) { return LoadGraphFromFile(KyTest::Widen(s.bmpPath).c_str()); }},
             {"derive", [](const Scene& s) { return DeriveGraph(0, 0, 4, 4, s.graph); }},
             {"fill", [](const Scene& s) { return FillGraphColor(s.graph, 1, 2, 3, 4, nullptr); }},
             {"delete", [](const Scene& s) { return HandleDestroy(s.graph); }},
         }},
        {"Drawing",
         [](Scene& s) { s.graph = PatternGraph(8, 8); },
         {
             {"filled rectangle", [](const Scene&) { return DrawFilledRect(0, 0, 8, 8, 0xFFFF); }},
             {"graph", [](const Scene& s) { return DrawGraphAt(0, 0, s.graph, 0); }},
             {"clear", [](const Scene&) { return ClearDrawTarget(); }},
             {"present", [](const Scene&) { return PresentFrame(); }},
             {"blend", [](const Scene&) { return SetBlend(1, 128); }},
             {"clip area", [](const Scene&) { return SetClipArea(0, 0, 10, 10); }},
             {"draw target", [](const Scene&) { return SelectDrawTarget(-2); }},
         }},
        {"Masks",
         [](Scene&) { BuildMaskScreen(1, 64, 64); },
         {
             {"grow", [](const Scene&) { return BuildMaskScreen(1, 128, 128); }},
             {"enable", [](const Scene&) { return EnableMaskScreen(1); }},
             {"destroy", [](const Scene&) { return DestroyMaskScreen(); }},
         }},
        {"Filters",
         [](Scene& s) { s.graph = PatternGraph(8, 8); },
         {
             {"invert", [](const Scene& s) { return FilterWholeGraphInPlace(s.graph, FilterInvert); }},
             {"into another graph",
              [](const Scene& s) {
                  return FilterRunCore(0, s.graph, -1, s.graph, 255, FilterInvert, 0, 0, 8, 8, 0, 0, 0, 0, 0);
              }},
         }},
        {"Fonts",
         [](Scene& s) { s.font = CreateFontToHandle(nullptr, 16, 4, 0, -1, -1, 0, -1); },
         {
             {"create", [](const Scene&) { return CreateFontToHandle(nullptr, 20, 4, 0, -1, -1, 0, -1); }},
             {"draw", [](const Scene& s) { return DrawTextWithFont(0, 0, "Ab", 0xFFFFFF, s.font, 0, 0); }},
             {"draw default", [](const Scene&) { return DrawTextDefaultFont(0, 0, "Ab", 0xFFFFFF, 0); }},
             {"measure", [](const Scene& s) { return TextWidthWithFontW(u"Xy", 2, s.font); }},
             {"delete", [](const Scene& s) { return HandleDestroy(s.font); }},
         }},
        {"MoviesIntoGraphs",
         [](Scene& s) {
             s.moviePath = "movie.ogv";
             KyMovieTest::WriteAll(s.moviePath, KyMovieTest::TheoraClip(KyMovieTest::TheoraClipSpec{}));
             s.movieGraph = LoadGraphFromFile(KyTest::Widen(s.moviePath).c_str());
             const GraphRecord* record = LookupGraphRecord(s.movieGraph, nullptr);
             s.movie = record ? record->movie : -1;
         },
         {
             {"load", [](const Scene& s) { return LoadGraphFromFile(KyTest::Widen(s.moviePath).c_str()); }},
             {"draw", [](const Scene& s) { return DrawGraphAt(0, 0, s.movieGraph, 0); }},
             {"frame update", [](const Scene& s) { return MovieFrameUpdate(s.movie, 0); }},
             {"delete", [](const Scene& s) { return HandleDestroy(s.movieGraph); }},
         }},
        {"Models",
         [](Scene& s) {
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
        {"Shaders",
         [](Scene& s) { s.graph = PatternGraph(8, 8); },
         {
             {"create",
              [](const Scene&) {
                  static uint8_t code[64] = {};
                  return CreateShaderFromCode(0, code, sizeof code, 0, 0, nullptr);
              }},
             {"select pixel shader", [](const Scene&) { return SelectPixelShader(0); }},
             {"select vertex shader", [](const Scene&) { return SelectVertexShader(0); }},
             {"shader texture", [](const Scene& s) { return SelectShaderTexture(0, s.graph); }},
         }},
        {"Lights",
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
        {"Camera",
         [](Scene&) {},
         {
             {"view", [](const Scene&) { return SetViewTransformD(&kIdentity); }},
             {"projection", [](const Scene&) { return SetProjectionTransformD(&kIdentity); }},
             {"world", [](const Scene&) { return SetWorldTransformD(&kIdentity); }},
             {"look at",
              [](const Scene&) {
                  return SetCameraLookAtD(Vec3D{0, 0, -10}, Vec3D{0, 0, 0}, Vec3D{0, 1, 0});
              }},
             {"centre", [](const Scene&) { return SetCameraCenterPointD(10, 10); }},
             {"reset", [](const Scene&) { return ResetCameraForTarget(320, 240); }},
         }},
    };
}

class ForeignThread : public testing::Test {
public:
    ForeignThread(Group group, unsigned renderer) : group_(std::move(group)), renderer_(renderer) {}

protected:
    void SetUp() override { ASSERT_EQ(KyTest::StartEngineOn(renderer_, dir_.Path()), ""); }
    void TearDown() override { KyTest::EndEngineOn(renderer_); }
    void TestBody() override
    {
        Scene scene;
        group_.prepare(scene);
        std::vector<int> results(group_.calls.size(), 0);
        std::thread([&] {
            for (size_t i = 0; i < group_.calls.size(); ++i) results[i] = group_.calls[i].run(scene);
        }).join();
        for (size_t i = 0; i < group_.calls.size(); ++i) EXPECT_EQ(results[i], -1) << group_.calls[i].name;
        EXPECT_NE(KyTest::LogFileText().find(u"描画関係の関数がメインスレッド以外のスレッド"), std::u16string::npos);

        // The main thread goes on with what the group made.
        EXPECT_EQ(FlushPendingDraws(), 0);
        EXPECT_EQ(ModelDefaultTextures.deferredDraw, nullptr) << "the deferred model draw was drawn";
        if (scene.graph > 0) {
            EXPECT_EQ(DrawGraphAt(0, 0, scene.graph, 0), 0);
        }
        EXPECT_EQ(DrawFilledRect(0, 0, 16, 16, 0xFFFFFF), 0);
        EXPECT_EQ(PresentFrame(), 0);
    }

private:
    Group group_;
    unsigned renderer_;
    KyTest::ScopedTempDir dir_;
};

bool RegisterCases()
{
    for (const Group& group : Groups())
        for (unsigned renderer : {kSoftware, kDirect3D11, kDirect3D9}) {
            const std::string suite = std::string("ForeignThread") + group.name + "On" + KyTest::RendererName(renderer);
            testing::RegisterTest(suite.c_str(), "EveryCallIsRefused", nullptr, nullptr, __FILE__, __LINE__,
                                  [=]() -> ForeignThread* { return new ForeignThread(group, renderer); });
        }
    return true;
}

const bool kRegistered = RegisterCases();

}  // namespace
