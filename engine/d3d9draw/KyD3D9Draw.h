#pragma once
// Direct3D 9 2D drawing into the vertex batch: graphs at a position and
// stretched and rotated, rectangles, lines, ellipses, circles and
// triangles.
#include <cstdint>

namespace KyLib {

struct GraphRecord;
struct GraphDrawTile;
struct GraphQuadRecord;
struct DeviceVertex;
struct D3D9BatchVertex1;

int Graphics_D3D9_Draw_GraphAt(int x, int y, float fx, float fy, GraphRecord* graph, GraphRecord* blendGraph,
                               int transparent, int intCoords);
int Graphics_D3D9_Draw_GraphStretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                                      GraphRecord* graph, GraphRecord* blendGraph, int transparent, int intCoords);
int Graphics_D3D9_Draw_GraphRotated(int x, int y, float fx, float fy, double scale, double angle, GraphRecord* graph,
                                    GraphRecord* blendGraph, int transparent, int mirror, int intCoords);
int Graphics_D3D9_Draw_GraphFourCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                        GraphRecord* graph, GraphRecord* blendGraph, int transparent, int intCoords);
int Graphics_D3D9_Draw_GraphCornersInt(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                       GraphRecord* graph, GraphRecord* blendGraph, int transparent, int intCoords);
// One tile onto four screen points: a parallelogram as one batched quad,
// anything else as an 8 x 8 grid.
void Graphics_D3D9_Draw_GraphQuadGrid(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                      const GraphDrawTile& tile);
// A grid of rows x columns vertices in row order as indexed triangle
// strips, at most 1000 indices a call: 0, or -1 below 2 columns or rows,
// above 499 columns or above 65536 vertices.
int Graphics_D3D9_Draw_GridStrips(const D3D9BatchVertex1* vertices, int columns, int rows);
int Graphics_D3D9_Draw_VertexArray2D(const DeviceVertex* vertices, int count, int primitive, GraphRecord* graph,
                                     int transparent, int mode, int threeD, int mirror, int tileIndex, int shadowMap);
int Graphics_D3D9_Draw_DeviceVertexArray2D(const DeviceVertex* vertices, int count, int primitive, GraphRecord* graph,
                                           int transparent, int threeD, int reserved, int tileIndex);
int Graphics_D3D9_Draw_GraphQuad(const GraphQuadRecord* quad, GraphRecord* graph, GraphRecord* blendGraph);
int Graphics_D3D9_Draw_FillRect(int x1, int y1, int x2, int y2, uint32_t colour);
int Graphics_D3D9_Draw_FrameRect(int x1, int y1, int x2, int y2, uint32_t colour);
int Graphics_D3D9_Draw_Line(int x1, int y1, int x2, int y2, uint32_t colour);
// Ellipses and circles in whole-pixel spans or points; radii above 46340
// are refused.
int Graphics_D3D9_Draw_Ellipse(int x, int y, int rx, int ry, uint32_t colour, int fill);
int Graphics_D3D9_Draw_EllipseThick(int x, int y, int rx, int ry, uint32_t colour, int thickness);
int Graphics_D3D9_Draw_Circle(int x, int y, int r, uint32_t colour, int fill);
int Graphics_D3D9_Draw_CircleThick(int x, int y, int r, uint32_t colour, int thickness);
// Prepares a draw with the shaders selected in the graphics core: vertex
// layout declarationIndex (0 or 1, or -1 for pre-transformed vertices of
// two coordinate sets), culling off with noCull, constant layers 0 and 1
// with threeLayers (else 0 and 3).
void Graphics_D3D9_DrawPrep_ApplyUserShader(uint32_t flags, int declarationIndex, int noCull, int threeLayers);
int Graphics_D3D9_Draw_Triangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t colour, int fill);

}  // namespace KyLib
