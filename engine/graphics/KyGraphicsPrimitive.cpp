// The untextured 2D primitives: clears, rectangles, lines of any thickness,
// circles, ellipses, triangles and pixels, and the draw calls' scratch
// buffers.
#include <algorithm>
#include <cmath>

#include "base/KyScreenColor.h"
#include "graphics/KyGraphicsInternal.h"
#include "memory/KyMemory.h"
#include "soft/KySoftRenderPaths.h"

namespace KyLib {

namespace {

// The frame's checks of a primitive. 1: draw; otherwise the call's result.
int PreparePrimitive()
{
    // Returns -1 when graphics is not initialised and 0 when the draw area is empty, so callers
    // report success without drawing. Only when both checks pass does it wait out an inactive
    // period and return 1; callers pass any other value straight back.
    if (!GraphicsState.initialised) return -1;
    if (DrawSettings.emptyArea) return 0;
    WaitWhileInactive();
    return 1;
}

// Chooses between the back end's call and the software path in every RunDraw below.
bool Hardware() { return GraphicsState.hardwareReady != 0; }

// Puts the corners in order so left <= right and top <= bottom, whichever order they came in:
// Ordered(10, 5, 2, 8) gives {2, 5, 10, 8}.
RECT Ordered(int x1, int y1, int x2, int y2)
{
    return RECT{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

}  // namespace

int ClearDrawTargetRect(const RECT* rect)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!GraphicsState.initialised) return -1;
    CloseWholeAreaMaskPass();
    // A rectangle with a negative left or top is dropped, so the whole target is cleared instead
    // of part of it.
    if (rect && (rect->left < 0 || rect->top < 0)) rect = nullptr;
    if (Hardware()) {
        Gfx_Target_Clear(rect);
        return 0;
    }
    MEMIMG* target = &GraphicsState.screen;
    // A negative draw target means the screen. A target whose graph lookup fails also falls back
    // to the screen image.
    if (DrawSettings.drawTarget >= 0) {
        if (GraphRecord* graph = LookupGraphRecord(DrawSettings.drawTarget, reinterpret_cast<void*>(1)))
            target = &graph->image;
    }
    // An invalid target image clears nothing, yet the call still reports success.
    if (!MemImgIsValid(target)) return 0;
    const GraphicsStateRecord& g = GraphicsState;
    // The fill colour is the stored background packed in the target's own pixel format, with alpha
    // 0.
    MemImgFillRect(target, rect,
                   PackColor(target->store->format, g.backgroundRed, g.backgroundGreen, g.backgroundBlue, 0));
    return 0;
}

int ClearDrawTarget()
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Passes no rectangle, so the whole target is cleared.
    return ClearDrawTargetRect(nullptr);
}

int DrawRectShape(int x1, int y1, int x2, int y2, uint32_t colour, int fill)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Any nonzero fill picks the filled rectangle; zero draws only the outline.
    return fill ? DrawFilledRect(x1, y1, x2, y2, colour) : DrawRectOutline(x1, y1, x2, y2, colour);
}

// The affected rectangle of the two rectangle calls has its corners ordered,
// as their fills order them.
int DrawFilledRect(int x1, int y1, int x2, int y2, uint32_t colour)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (const int r = PreparePrimitive(); r != 1) return r;
    // The first lambda gives the affected rectangle, the second the back-end call and the third
    // the software call. All capture by reference, and RunDraw gets them together with the path
    // flag.
    return RunDraw(
        Hardware(), [&] { return Ordered(x1, y1, x2, y2); }, [&] { return Gfx_Draw_FillRect(x1, y1, x2, y2, colour); },
        [&] { return SoftPathBoxFill(x1, y1, x2, y2, colour); });
}

int DrawRectOutline(int x1, int y1, int x2, int y2, uint32_t colour)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (const int r = PreparePrimitive(); r != 1) return r;
    return RunDraw(
        Hardware(), [&] { return Ordered(x1, y1, x2, y2); }, [&] { return Gfx_Draw_FrameRect(x1, y1, x2, y2, colour); },
        [&] { return SoftPathBoxOutline(x1, y1, x2, y2, colour); });
}

int DrawPixel(int x, int y, uint32_t colour)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // The one-pixel square runs from (x, y) to (x + 1, y + 1). The sums are made in 64 bits so
    // that x = INT_MAX cannot wrap before SaturateToInt.
    return DrawFilledRect(x, y, SaturateToInt(int64_t{x} + 1), SaturateToInt(int64_t{y} + 1), colour);
}

int DrawLineSegment(int x1, int y1, int x2, int y2, uint32_t colour, int thickness)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Only thickness above 1 goes to the thick path. Thickness 1, 0 or negative draws a one-pixel
    // line.
    if (thickness > 1) return DrawThickLine(x1, y1, x2, y2, colour, thickness);
    if (const int r = PreparePrimitive(); r != 1) return r;
    auto affected = [&] {
        const RECT o = Ordered(x1, y1, x2, y2);
        // The ordered box grows by the thickness on each side, plus 1 on the right and bottom. A
        // line (0,0)-(10,4) of thickness 1 gives {-1, -1, 12, 6}.
        return RECT{o.left - thickness, o.top - thickness, o.right + thickness + 1, o.bottom + thickness + 1};
    };
    return RunDraw(
        Hardware(), affected, [&] { return Gfx_Draw_Line(x1, y1, x2, y2, colour); },
        [&] { return SoftPathLine(x1, y1, x2, y2, colour); });
}

// A line of no length has no direction to be thick in: nothing is drawn.
int DrawThickLine(int x1, int y1, int x2, int y2, uint32_t colour, int t)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Hands thin lines back with thickness 1. DrawLineSegment forwards only thickness above 1, so
    // the two calls cannot bounce between each other.
    if (t <= 1) return DrawLineSegment(x1, y1, x2, y2, colour, 1);
    // An odd-thick vertical line becomes a rectangle centred on x1. For x1 = 10 and t = 5 it spans
    // 8 to 13, covering columns 8 to 12 with 10 in the middle. The next line does the same across
    // y for horizontal lines.
    if (t % 2 == 1 && x1 == x2) return DrawFilledRect(x1 - t / 2, y1, x1 - t / 2 + t, y2, colour);
    if (t % 2 == 1 && y1 == y2) return DrawFilledRect(x1, y1 - t / 2, x2, y1 - t / 2 + t, colour);
    // Both axis shortcuts come before this test. For any other line it keeps the length below from
    // being zero in the division.
    if (x1 == x2 && y1 == y2) return 0;
    // The offset (s*ey, s*ex) is perpendicular to the line's direction (x2-x1, y2-y1) and is t/2
    // long. For (0,0)-(10,0) with t = 4: ex = -10, ey = 0, length 10, s = 0.2, so ox = 0 and oy =
    // -2, giving corners at y = -2 and y = 2.
    const float ex = static_cast<float>(x1 - x2), ey = static_cast<float>(y2 - y1);
    const float length = std::sqrt(ex * ex + ey * ey);
    const float s = (static_cast<float>(t) * 0.5f) / length;
    const float ox = s * ey, oy = s * ex;
    const float ax = static_cast<float>(x1), ay = static_cast<float>(y1);
    const float bx = static_cast<float>(x2), by = static_cast<float>(y2);
    // The colour is split into red, green and blue, stored in blue, green, red order with alpha
    // 255. The four vertices go in the order start+offset, end+offset, start-offset, end-offset.
    if (Hardware()) {
        int r = 0, g = 0, b = 0;
        ScreenColorSplit(colour, &r, &g, &b);
        auto vertex = [&](float x, float y) {
            return Vertex2D{x, y, 0, 0, static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 255};
        };
        const Vertex2D quad[4] = {vertex(ax + ox, ay + oy), vertex(bx + ox, by + oy), vertex(ax - ox, ay - oy),
                                  vertex(bx - ox, by - oy)};
        DrawVertexArray2D(quad, 4, 5, kNoGraph, 0, 0);
        return 0;
    }
    if (const int r = PreparePrimitive(); r != 1) return r;
    // For the software quad the corners are truncated to integers and passed round the outline:
    // start+, end+, end-, start-.
    SoftPathQuad(TruncToInt(ax + ox), TruncToInt(ay + oy), TruncToInt(bx + ox), TruncToInt(by + oy),
                 TruncToInt(bx - ox), TruncToInt(by - oy), TruncToInt(ax - ox), TruncToInt(ay - oy), colour, 1);
    return 0;
}

// Thick rings reach half their thickness beyond the radius.
int DrawCircleShape(int x, int y, int r, uint32_t colour, int fill, int thickness)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (const int p = PreparePrimitive(); p != 1) return p;
    // A negative radius draws nothing and still returns 0.
    if (r < 0) return 0;
    // The reach is the radius plus 1, plus half the thickness for rings thicker than 1. For r = 10
    // and t = 5 the reach is 13, so a circle at x = 100 spans 87 to 113. The 64-bit reach keeps x
    // ± reach from overflowing before it is saturated.
    const int64_t reach = int64_t{r} + 1 + (thickness > 1 ? thickness / 2 : 0);
    auto affected = [&] {
        return RECT{SaturateToInt(x - reach), SaturateToInt(y - reach), SaturateToInt(x + reach),
                    SaturateToInt(y + reach)};
    };
    // Only a thickness of exactly 1 uses the plain call with fill. Any other thickness takes the
    // thick call, which gets no fill argument.
    if (thickness == 1)
        return RunDraw(
            Hardware(), affected, [&] { return Gfx_Draw_Circle(x, y, r, colour, fill); },
            [&] { return SoftPathCircle(x, y, r, colour, fill); });
    return RunDraw(
        Hardware(), affected, [&] { return Gfx_Draw_CircleThick(x, y, r, colour, thickness); },
        [&] { return SoftPathCircleThick(x, y, r, colour, thickness); });
}

int DrawEllipseShape(int x, int y, int rx, int ry, uint32_t colour, int fill, int thickness)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (const int p = PreparePrimitive(); p != 1) return p;
    if (rx < 0 || ry < 0) return 0;
    // The margin works like the circle's reach. For rx = 20, ry = 10 and t = 4 it is 3, so an
    // ellipse at (50, 50) spans {27, 37, 73, 63}.
    const int64_t extra = 1 + (thickness > 1 ? thickness / 2 : 0);
    auto affected = [&] {
        return RECT{SaturateToInt(int64_t{x} - rx - extra), SaturateToInt(int64_t{y} - ry - extra),
                    SaturateToInt(int64_t{x} + rx + extra), SaturateToInt(int64_t{y} + ry + extra)};
    };
    // As with circles, fill counts only at thickness 1.
    if (thickness == 1)
        return RunDraw(
            Hardware(), affected, [&] { return Gfx_Draw_Ellipse(x, y, rx, ry, colour, fill); },
            [&] { return SoftPathEllipse(x, y, rx, ry, colour, fill); });
    return RunDraw(
        Hardware(), affected, [&] { return Gfx_Draw_EllipseThick(x, y, rx, ry, colour, thickness); },
        [&] { return SoftPathEllipseThick(x, y, rx, ry, colour, thickness); });
}

int DrawTriangleShape(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t colour, int fill)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (const int p = PreparePrimitive(); p != 1) return p;
    auto affected = [&] {
        // The minima are capped at 16777215 and the maxima are floored at 0. A triangle lying
        // wholly at negative x, from -5 to -1, gives left -5 and right 0.
        return RECT{std::min({x1, x2, x3, 16777215}), std::min({y1, y2, y3, 16777215}), std::max({x1, x2, x3, 0}),
                    std::max({y1, y2, y3, 0})};
    };
    return RunDraw(
        Hardware(), affected, [&] { return Gfx_Draw_Triangle(x1, y1, x2, y2, x3, y3, colour, fill); },
        [&] { return SoftPathTriangle(x1, y1, x2, y2, x3, y3, colour, fill); });
}

// Keeps three scratch slots, 0 to 2, that only ever grow. If a slot holds 256 bytes, a request for
// 100 changes nothing, while 1024 reallocates it.
int EnsureDrawTempBuffer(int index, size_t size)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (index < 0 || index > 2) return -1;
    GraphicsStateRecord& g = GraphicsState;
    // A slot with no buffer always goes on to the allocation, even for a request of size 0.
    if (g.drawTempSize[index] >= size && g.drawTemp[index]) return 0;
    void* grown = KY_REALLOC(g.drawTemp[index], size);
    // When growing fails, the old buffer is freed and the slot is emptied, so its earlier contents
    // are lost as well.
    if (!grown) {
        KY_FREE(g.drawTemp[index]);
        g.drawTemp[index] = nullptr;
        g.drawTempSize[index] = 0;
        return -1;
    }
    g.drawTemp[index] = grown;
    g.drawTempSize[index] = size;
    return 0;
}

int FreeDrawTempBuffers()
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphicsStateRecord& g = GraphicsState;
    // Empties all three slots and zeroes their sizes, so the next EnsureDrawTempBuffer allocates
    // afresh.
    for (int i = 0; i < 3; ++i) {
        KY_FREE(g.drawTemp[i]);
        g.drawTemp[i] = nullptr;
        g.drawTempSize[i] = 0;
    }
    return 0;
}

}  // namespace KyLib
