// Graphics calls belong to the main thread (and to the loader threads'
// jobs): from any other thread each call is refused with -1 and a log line
// and changes nothing, and a graph it tried to release stays usable.
#include <thread>

#include "GraphicsTestSupport.h"
#include "LogTestSupport.h"
#include "filter/KyGraphFilter.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphicsDraw.h"
#include "graphics/KyGraphicsView.h"
#include "handle/KyAsyncLoad.h"
#include "handle/KyHandle.h"
#include "win/kernel.h"

namespace {

using namespace KyLib;

class ThreadRule : public KyTest::GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        KyTest::ResetLogState();
        ASSERT_EQ(Start(32), 0);
        // The thread that names itself the main thread, as the window's
        // start does.
        ASSERT_EQ(LoaderLockCreate(GetCurrentThreadId()), 0);
        // Each pixel packs x * 16 shifted left by 8 with y * 16. Pixel (3, 5) is 0x3050, the one
        // checked later.
        graph_ = KyTest::MakeGraph(16, 16, [](int x, int y) { return static_cast<uint32_t>(x * 16 << 8 | y * 16); });
        ASSERT_GT(graph_, 0);
    }
    void TearDown() override
    {
        // The lock is destroyed before the base teardown, undoing the SetUp order.
        LoaderLockDestroy();
        GraphicsTest::TearDown();
    }
    // The call's result on a thread of its own.
    template <class Call>
    static int OnOtherThread(Call&& call)
    {
        int result = 0;
        // The thread is joined before returning, so the captured result and call outlive their
        // use.
        std::thread([&] { result = call(); }).join();
        return result;
    }
    int graph_ = -1;
};

TEST_F(ThreadRule, CallsFromAnotherThreadAreRefused)
{
    const int graph = graph_;
    // Each entry is a capture-free lambda turned into a function pointer that takes the fixture's
    // graph and an identity matrix. Every one must return -1 off the main thread.
    const Mat4D identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    const struct {
        const char* name;
        int (*call)(int graph, const Mat4D& matrix);
    } cases[] = {
        {"DrawFilledRect", [](int, const Mat4D&) { return DrawFilledRect(0, 0, 8, 8, 0xFFFF); }},
        {"DrawGraphAt", [](int g, const Mat4D&) { return DrawGraphAt(0, 0, g, 0); }},
        {"DrawGraphRegion", [](int g, const Mat4D&) { return DrawGraphRegion(0, 0, 0, 0, 4, 4, g, 0, 0); }},
        {"ClearDrawTarget", [](int, const Mat4D&) { return ClearDrawTarget(); }},
        {"PresentFrame", [](int, const Mat4D&) { return PresentFrame(); }},
        {"SetBlend", [](int, const Mat4D&) { return SetBlend(1, 128); }},
        {"SetClipArea", [](int, const Mat4D&) { return SetClipArea(0, 0, 10, 10); }},
        {"SelectDrawTarget", [](int, const Mat4D&) { return SelectDrawTarget(-2); }},
        {"SetViewTransformD", [](int, const Mat4D& m) { return SetViewTransformD(&m); }},
        {"MakeGraph", [](int, const Mat4D&) { return KyTest::MakeGraph(4, 4, [](int, int) { return 0u; }); }},
        {"DeriveGraph", [](int g, const Mat4D&) { return DeriveGraph(0, 0, 4, 4, g); }},
        {"FillGraphColor", [](int g, const Mat4D&) { return FillGraphColor(g, 1, 2, 3, 4, nullptr); }},
        {"Filter", [](int g, const Mat4D&) { return FilterWholeGraphInPlace(g, FilterInvert); }},
        {"HandleDestroy", [](int g, const Mat4D&) { return HandleDestroy(g); }},
        {"RestartGraphicsDevice", [](int, const Mat4D&) { return RestartGraphicsDevice(); }},
    };
    // These values are captured before the calls. Afterwards the live graph count, blend mode,
    // draw area and pixel must be unchanged, so no graph was made, derived or destroyed and no
    // setting, fill or filter took effect.
    const int liveGraphs = HandleManagers[HandleKindGraph].liveCount.load();
    const RECT area = DrawSettings.drawArea;
    const uint32_t pixel = KyTest::GraphPixel(graph, 3, 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OnOtherThread([&] { return c.call(graph, identity); }), -1);
    }
    EXPECT_EQ(HandleManagers[HandleKindGraph].liveCount.load(), liveGraphs);
    EXPECT_EQ(DrawSettings.blendMode, 0);
    EXPECT_EQ(std::memcmp(&DrawSettings.drawArea, &area, sizeof area), 0);
    EXPECT_EQ(KyTest::GraphPixel(graph, 3, 5), pixel);
    // The refusal is also written to the log file.
    EXPECT_NE(KyTest::LogFileText().find(u"メインスレッド以外のスレッド"), std::u16string::npos);
    // The main thread still draws and releases it.
    EXPECT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    EXPECT_EQ(HandleDestroy(graph), 0);
    EXPECT_EQ(IsGraphHandleValid(graph), 0);
}

}  // namespace
