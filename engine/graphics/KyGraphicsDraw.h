#pragma once
// The drawing calls: graphs (at a point, stretched, rotated, mirrored, on four
// corners, regions, vertex arrays) and the untextured 2D primitives.
#include <cstdint>

#include "win/types.h"

namespace KyLib {

// A 2D vertex of the caller: position, texture coordinates, colour bytes in
// the order blue, green, red, alpha.
struct Vertex2D {
    float x, y, u, v;
    uint8_t b, g, r, a;
};
static_assert(sizeof(Vertex2D) == 20);

// A vertex in the device layout: position, depth, reciprocal w, colour, texture
// coordinates.
struct DeviceVertex {
    float x, y, z, rhw;
    uint8_t b, g, r, a;
    float u, v;
};
static_assert(sizeof(DeviceVertex) == 28);

// The graph handle that stands for "no graph" in the vertex-array calls.
constexpr int kNoGraph = -5;

int DrawGraphAt(int x, int y, int graph, int transparent);
int DrawGraphAtF(float x, float y, int graph, int transparent);
int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int transparent);
int DrawGraphStretchedF(float x1, float y1, float x2, float y2, int graph, int transparent);
int DrawGraphRotated(int x, int y, double scale, double angle, int graph, int transparent, int mirror);
int DrawGraphFourCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                         int transparent);
int DrawGraphFourCornersCore(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                             int transparent, int flag);
int DrawGraphQuad(const GraphQuadRecord* quad);
int DrawVertexArray2D(const Vertex2D* vertices, int count, int primitive, int graph, int transparent, int remap);
int DrawDeviceVertexArray2D(const DeviceVertex* vertices, int count, int primitive, int graph, int transparent);
int DrawGraphMirrored(int x, int y, int graph, int transparent);
int DrawGraphMirroredF(float x, float y, int graph, int transparent);
int DrawGraphRegion(int x, int y, int sourceX, int sourceY, int width, int height, int graph, int transparent,
                    int mirror);
int DrawGraphRegionF(float x, float y, int sourceX, int sourceY, int width, int height, int graph, int transparent,
                     int mirror);
int DrawGraphRegionStretchedF(float x1, float y1, float x2, float y2, int sourceX, int sourceY, int width, int height,
                              int graph, int transparent);

int ClearDrawTargetRect(const RECT* rect);
int ClearDrawTarget();
int DrawRectShape(int x1, int y1, int x2, int y2, uint32_t colour, int fill);
int DrawFilledRect(int x1, int y1, int x2, int y2, uint32_t colour);
int DrawRectOutline(int x1, int y1, int x2, int y2, uint32_t colour);
int DrawLineSegment(int x1, int y1, int x2, int y2, uint32_t colour, int thickness);
int DrawThickLine(int x1, int y1, int x2, int y2, uint32_t colour, int thickness);
int DrawCircleShape(int x, int y, int r, uint32_t colour, int fill, int thickness);
int DrawEllipseShape(int x, int y, int rx, int ry, uint32_t colour, int fill, int thickness);
int DrawTriangleShape(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t colour, int fill);
int DrawPixel(int x, int y, uint32_t colour);
int EnsureDrawTempBuffer(int index, size_t size);
int FreeDrawTempBuffers();

}  // namespace KyLib
