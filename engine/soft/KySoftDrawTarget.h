#pragma once
// What the graphics core hands the software paths of its drawing primitives:
// the draw target, the blend image, the draw area and the span buffer of the
// thick outlines. The graphics core keeps them up to date; all drawing runs
// on the main thread.
#include <cstddef>
#include <cstdint>

#include "soft/KyMemImg.h"
#include "win/types.h"

namespace KyLib {

// The MEMIMG every software path draws into (software screen, mask screen or
// a draw-target graph's image), or null while there is none.
extern MEMIMG* SoftDrawTarget;
// The one-byte blend image of the selected blend graph, or null.
extern MEMIMG* SoftBlendImage;
// The draw area (right and bottom exclusive), within the draw target; the
// clip rectangle of SoftRenderState is a copy of it.
extern RECT DrawArea;

// The span table of the thick outlines: a block that only grows, with its
// size in bytes.
struct SoftSpanBufferRecord {
    void* block;
    size_t size;
};
extern SoftSpanBufferRecord SoftSpanBuffer;
// Frees the span table (at the end of the graphics system).
void SoftSpanBufferRelease();

// The parts of a graph record that the software paths read.
struct SoftGraph {
    MEMIMG* image;  // the graph's software image
    int32_t width;  // the graph's size in pixels
    int32_t height;
};

}  // namespace KyLib
