#pragma once
// Direct3D 9 2D drawing into the vertex batch: graphs at a position and
// stretched, rectangles and lines.
#include <cstdint>

namespace KyLib {

struct GraphRecord;

int Graphics_D3D9_Draw_GraphAt(int x, int y, float fx, float fy, GraphRecord* graph, GraphRecord* blendGraph,
                               int transparent, int intCoords);
int Graphics_D3D9_Draw_GraphStretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                                      GraphRecord* graph, GraphRecord* blendGraph, int transparent, int intCoords);
int Graphics_D3D9_Draw_FillRect(int x1, int y1, int x2, int y2, uint32_t colour);
int Graphics_D3D9_Draw_FrameRect(int x1, int y1, int x2, int y2, uint32_t colour);
int Graphics_D3D9_Draw_Line(int x1, int y1, int x2, int y2, uint32_t colour);

}  // namespace KyLib
