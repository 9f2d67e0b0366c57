// The on-screen log drawn by the frame's present on the running engine: with
// its switch on, the lines of its store are drawn into the frame before it
// is presented, on every renderer; with the switch off, nothing is. Each
// renderer is a test suite of its own and so runs in its own process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "EngineRenderers.h"
#include "KyTestSupport.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsDraw.h"
#include "image/KyBaseImage.h"
#include "log/KyLog.h"

namespace {

using namespace KyTest::Renderers;

// White pixels (the log's text) in each band of 16 rows of the top left
// 160 x 64 pixels of the 32-bit draw target, read through one lock.
std::vector<int> WhiteInBands()
{
    const RECT area{0, 0, 160, 64};
    KyLib::BaseImage image{};
    if (KyLib::LockDrawTarget(&area, &image, -1, -1, 0, 0) != 0) return {};
    std::vector<int> white(4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 160; ++x) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, static_cast<const uint8_t*>(image.pixels) + y * image.pitch + 4 * x, 4);
            // White, within the steps of a glyph cache of fewer bits.
            white[y / 16] += (pixel >> 16 & 0xFF) >= 0xF0 && (pixel >> 8 & 0xFF) >= 0xF0 && (pixel & 0xFF) >= 0xF0;
        }
    KyLib::UnlockDrawTarget();
    return white;
}

void StoreLine(int line, const std::u16string& text)
{
    std::fill(std::begin(KyLib::ScreenLogState.lines[line]), std::end(KyLib::ScreenLogState.lines[line]), u'\0');
    std::copy(text.begin(), text.end(), KyLib::ScreenLogState.lines[line]);
}

class ScreenLogPresent : public testing::Test {
public:
    explicit ScreenLogPresent(unsigned renderer) : renderer_(renderer) {}

protected:
    void SetUp() override { ASSERT_EQ(KyTest::StartEngineOn(renderer_, dir_.Path()), ""); }
    void TearDown() override
    {
        KyLib::ScreenLogState.on = 0;
        KyTest::EndEngineOn(renderer_);
    }
    void TestBody() override
    {
        ASSERT_EQ(KyLib::ScreenLogState.started, 1) << "the engine's start-up starts the on-screen log";
        StoreLine(0, u"ON SCREEN LOG 1");
        StoreLine(3, u"LINE 4");

        // Off, as the engine starts: the present draws no line.
        ASSERT_EQ(KyLib::ClearDrawTarget(), 0);
        ASSERT_EQ(KyLib::PresentFrame(), 0);
        EXPECT_EQ(WhiteInBands(), (std::vector<int>{0, 0, 0, 0}));

        KyLib::ScreenLogState.on = 1;
        ASSERT_EQ(KyLib::ClearDrawTarget(), 0);
        ASSERT_EQ(KyLib::PresentFrame(), 0);
        const std::vector<int> white = WhiteInBands();
        ASSERT_EQ(white.size(), 4u);
        EXPECT_GT(white[0], 40) << "the first line";
        EXPECT_EQ(white[1], 0) << "an empty line";
        EXPECT_EQ(white[2], 0) << "an empty line";
        EXPECT_GT(white[3], 20) << "the fourth line";
        EXPECT_GE(KyLib::ScreenLogState.fontHandle, 0) << "the log made its font";

        KyLib::ScreenLogState.on = 0;
        ASSERT_EQ(KyLib::ClearDrawTarget(), 0);
        ASSERT_EQ(KyLib::PresentFrame(), 0);
        EXPECT_EQ(WhiteInBands(), (std::vector<int>{0, 0, 0, 0})) << "switched off again";
    }

private:
    unsigned renderer_;
    KyTest::ScopedTempDir dir_;
};

bool RegisterCases()
{
    for (unsigned renderer : {kSoftware, kDirect3D11, kDirect3D9}) {
        const std::string suite = std::string("ScreenLogPresentOn") + KyTest::RendererName(renderer);
        testing::RegisterTest(suite.c_str(), "DrawsTheStoreWhileSwitchedOn", nullptr, nullptr, __FILE__, __LINE__,
                              [=]() -> ScreenLogPresent* { return new ScreenLogPresent(renderer); });
    }
    return true;
}

const bool kRegistered = RegisterCases();

}  // namespace
