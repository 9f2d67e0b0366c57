#pragma once
// A fixture that runs the graphics core on the software renderer without a
// window (or, on request, with the real main window), a recording back end
// for the dispatch layer, and small image builders.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KyTestSupport.h"
#include "graphics/KyGraphics.h"

namespace KyTest {

// Puts the graphics core and the window state back to their never-started
// form.
void ResetGraphicsState();

class GraphicsTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Records the screen mode and starts the graphics system; 0 on success.
    int Start(int bits = 16, int width = 640, int height = 480);
    // Starts the window system too (the real main window, SDL's dummy driver).
    int StartWithWindow(int bits = 16, int width = 640, int height = 480);

    ScopedTempDir dir_;
    bool window_ = false;
};

// The raw pixel of the draw target (without the unused top byte of 32-bit
// pixels).
uint32_t TargetPixel(int x, int y);
// A graph of the screen's format filled pixel by pixel: colour(x, y) gives
// 0x00RRGGBB.
template <class Colour>
int MakeGraph(int width, int height, Colour&& colour);
// Creates a blank draw-target graph (no alpha) of the screen's depth.
int MakeBlankGraph(int width, int height);
// The raw pixel of a graph's software image.
uint32_t GraphPixel(int graph, int x, int y);
// 0x00RRGGBB packed in the screen's format, as TargetPixel reads it.
uint32_t ScreenColour(uint32_t rgb);
// The draw target's top-left width x height pixels as 0xRRGGBB, read
// through its lock; empty when it cannot be locked.
std::vector<uint32_t> ReadTargetCorner(int width, int height);
// Over a target cleared blue, a red drawing over pass through the mask
// screen: expects the target's top-left width x height pixels red inside
// the pass where the mask allows (columns left of maskEdge; reversed, the
// others) when drawn, blue everywhere else.
void ExpectMaskedRed(int width, int height, const RECT& pass, int maskEdge, bool reverse, bool drawn);
// With the mask screen in effect: a mask pass outside the draw area, then
// (with the mask off) a capture and a composition of a corner, each of
// which must report success without drawing.
void RunMaskPassesThatDrawNothing();
// A 24-bit bottom-up BMP file image.
std::string BmpFile(int width, int height, const std::vector<uint32_t>& rgb);

// Every dispatcher's calls as "Name(arg, arg, ...)" texts.
std::vector<std::string>& BackendCalls();
// The recording back end: every entry records its call and returns
// BackendResult() (0 by default).
const KyLib::GfxBackendOps* RecordingBackend();
int& BackendResult();

}  // namespace KyTest

// ---- Template definitions ----------------------------------------------------------------
#include "base/KyScreenColor.h"
#include "image/KyBaseImage.h"

namespace KyTest {

template <class Colour>
int MakeGraph(int width, int height, Colour&& colour)
{
    KyLib::BaseImage image{};
    if (KyLib::BaseImageCreateXrgb8(width, height, &image) < 0) return -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t value = colour(x, y) & 0xFFFFFF;
            std::memcpy(static_cast<uint8_t*>(image.pixels) + y * image.pitch + 4 * x, &value, 4);
        }
    const int graph = KyLib::CreateGraphFromImages(&image, nullptr, 1, nullptr);
    KyLib::BaseImageRelease(&image);
    return graph;
}

}  // namespace KyTest
