// The device-independent operations on draw targets: a CPU view of a
// rectangle (lock), and copies of target rectangles into graphs.
#include "graphics/KyGraphicsInternal.h"

namespace KyLib {

namespace {

// The size of a target: a loaded graph's, else the screen's.
void TargetSize(int target, GraphRecord* graph, int* width, int* height)
{
    // A loaded graph gives its own size; any other target counts as the screen, and target itself
    // is not consulted.
    if (graph) {
        *width = graph->width, *height = graph->height;
        return;
    }
    (void)target;
    *width = GraphicsState.screenWidth, *height = GraphicsState.screenHeight;
}

}  // namespace

// Target -1 means the current draw target and its first surface. An explicit target with surface
// -1 uses surface 0.
int LockDrawTarget(const RECT* rect, BaseImage* out, int target, int surface, int flag1, int flag2)
{
    if (!rect || !out) return -1;
    if (target == -1) {
        target = DrawSettings.drawTarget;
        surface = DrawSettings.targetSurface[0];
    } else if (surface == -1) {
        surface = 0;
    }
    GraphRecord* graph = GraphFull(target);
    int width = 0, height = 0;
    TargetSize(target, graph, &width, &height);
    // The rectangle must be non-empty and inside the target. Example: on a 640x480 screen,
    // (0,0)-(640,480) is accepted, while right = 641 is refused.
    if (!(0 <= rect->left && rect->left < rect->right && rect->right <= width && 0 <= rect->top &&
          rect->top < rect->bottom && rect->bottom <= height))
        return -1;
    if (GraphicsState.hardwareReady) {
        if (Gfx_Target_Lock(rect, out, target, graph, surface, flag1, flag2) < 0) return -1;
    } else {
        // The software path returns a view into the existing pixels without copying. Example: 2
        // bytes per pixel, pitch 1280, left 10, top 3 gives a byte offset of 20 + 3840 = 3860.
        const MEMIMG* image = graph ? &graph->image : &GraphicsState.screen;
        if (!MemImgIsValid(image)) return -1;
        out->format = *image->store->format;
        out->width = rect->right - rect->left;
        out->height = rect->bottom - rect->top;
        out->pitch = image->store->pitch;
        out->pixels = image->pixels + static_cast<size_t>(rect->left) * MemImgBytesPerPixel(image) +
                      static_cast<size_t>(rect->top) * image->store->pitch;
        out->mipLevels = 0;
        out->cubeFaces = 0;
    }
    // The lock flag is set on both paths; UnlockDrawTarget calls the back end only on hardware.
    GraphicsState.lockFlag = 1;
    return 0;
}

int UnlockDrawTarget()
{
    // Unlocking without a lock does nothing and still returns 0.
    if (GraphicsState.lockFlag) {
        if (GraphicsState.hardwareReady) Gfx_Target_Unlock();
        GraphicsState.lockFlag = 0;
    }
    return 0;
}

// The destination point must lie inside the graph: the copy clips nothing.
int CopyTargetRectToGraph(int sourceTarget, int surface, int x1, int y1, int x2, int y2, int dx, int dy,
                          int destinationGraph)
{
    GraphRecord* destination = GraphFull(destinationGraph);
    if (!destination || !destination->set) return -1;
    GraphRecord* source = GraphFull(sourceTarget);
    int sourceWidth = 0, sourceHeight = 0;
    TargetSize(sourceTarget, source, &sourceWidth, &sourceHeight);
    // The destination must hold the whole copied rectangle. Example: 100 pixels wide at dx 20
    // needs a width of at least 120.
    if (!(0 <= x1 && x1 < x2 && 0 <= y1 && y1 < y2 && x2 <= sourceWidth && y2 <= sourceHeight && dx >= 0 && dy >= 0 &&
          destination->width >= x2 + dx - x1 && destination->height >= y2 + dy - y1))
        return -1;
    if (!GraphIsHardware(destination)) {
        // A software destination copies from the source graph's image, or from the screen when the
        // source is not a loaded graph.
        const MEMIMG* from = source ? &source->image : &GraphicsState.screen;
        const RECT rect{x1, y1, x2, y2};
        return MemImgCopyArea(&destination->image, from, &rect, dx, dy) < 0 ? -1 : 0;
    }
    return Gfx_Target_CopyRectToGraph(destination, source, sourceTarget, surface, sourceWidth, sourceHeight, x1, y1, x2,
                                      y2, dx, dy) >= 0
               ? 0
               : -1;
}

int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, int graph)
{
    const GraphRecord* record = GraphFull(graph);
    // The graph must match the rectangle's size exactly. The copy is taken from the current draw
    // target's first surface to position (0,0).
    if (!record || record->width != x2 - x1 || record->height != y2 - y1) return -1;
    return CopyTargetRectToGraph(DrawSettings.drawTarget, DrawSettings.targetSurface[0], x1, y1, x2, y2, 0, 0, graph);
}

int ApplyDepthBufferForTarget() { return Gfx_Target_ApplyDepthBuffer(); }

}  // namespace KyLib
