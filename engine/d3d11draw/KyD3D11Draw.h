#pragma once
// The Direct3D 11 bodies of the graphics core's 2D draws: images, shapes,
// caller vertex arrays and graph quads, and the growable general-purpose
// vertex and index buffers that draws of whole vertex lists go through.
#include <cstdint>

#include "win/d3d11.h"

namespace KyLib {

struct GraphRecord;
struct GraphQuadRecord;
struct DeviceVertex;

// ---- General-purpose buffers ------------------------------------------------------------------------
struct D3D11GeneralBuffersRecord {
    ID3D11Buffer* vertexBuffer;
    int32_t vertexBufferSize;
    ID3D11Buffer* indexBuffer;
    int32_t indexBufferSize;
};
extern D3D11GeneralBuffersRecord D3D11GeneralBuffers;

int Graphics_D3D11_GeneralBuffer_EnsureVertex(int bytes);
int Graphics_D3D11_GeneralBuffer_EnsureIndex(int bytes);
int Graphics_D3D11_GeneralBuffer_ReleaseVertex();
int Graphics_D3D11_GeneralBuffer_ReleaseIndex();
int Graphics_D3D11_GeneralBuffer_Draw(int type, int topology, const void* vertices, int count, int setVertexShader);
int Graphics_D3D11_GeneralBuffer_DrawIndexed(int type, int topology, const void* vertices, int count,
                                             const void* indices, int indexCount, DXGI_FORMAT format,
                                             int setVertexShader);

// ---- Images -------------------------------------------------------------------------------------------
// The image draws take the back-end table's arguments: transparent 1 skips
// the transparent colour.
int Graphics_D3D11_Draw_GraphAt(int x, int y, float fx, float fy, GraphRecord* graph, GraphRecord* blend,
                                int transparent, int intCoords);
int Graphics_D3D11_Draw_GraphStretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                                       GraphRecord* graph, GraphRecord* blend, int transparent, int intCoords);
int Graphics_D3D11_Draw_GraphRotated(int x, int y, float fx, float fy, double scale, double angle, GraphRecord* graph,
                                     GraphRecord* blend, int transparent, int mirror, int intCoords);

// ---- Four-corner deformation ---------------------------------------------------------------------------
struct D3D11Vertex1;
// Corners top-left, top-right, bottom-left, bottom-right (the last argument
// is not used).
int Graphics_D3D11_Draw_GraphFourCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                         GraphRecord* graph, GraphRecord* blend, int transparent, int);
// The same eight values as integers, x and y of each corner.
int Graphics_D3D11_Draw_GraphCornersInt(const int* corners, GraphRecord* graph, GraphRecord* blend, int transparent);
int Graphics_D3D11_Draw_GraphQuadGrid(const float* a, const float* b, const float* c, const float* d,
                                      const GraphRecord* graph, int tile, bool singleQuad);
// Indexed strips over a w x h grid of vertices, row by row; -1 for a grid
// smaller than 2 x 2 or rows too long for one index list.
int Graphics_D3D11_Draw_GridStrips(const D3D11Vertex1* vertices, int w, int h);

// ---- Circles and ellipses ------------------------------------------------------------------------------
int Graphics_D3D11_Draw_Circle(int cx, int cy, int r, uint32_t colour, int fill);
int Graphics_D3D11_Draw_CircleThick(int cx, int cy, int r, uint32_t colour, int thickness);
int Graphics_D3D11_Draw_Ellipse(int cx, int cy, int rx, int ry, uint32_t colour, int fill);
int Graphics_D3D11_Draw_EllipseThick(int cx, int cy, int rx, int ry, uint32_t colour, int thickness);

// ---- Shapes, vertex arrays and graph quads -------------------------------------------------------------
int Graphics_D3D11_Draw_FillRect(int x1, int y1, int x2, int y2, uint32_t colour);
int Graphics_D3D11_Draw_FrameRect(int x1, int y1, int x2, int y2, uint32_t colour);
int Graphics_D3D11_Draw_Line(int x1, int y1, int x2, int y2, uint32_t colour);
int Graphics_D3D11_Draw_Triangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t colour, int fill);
// The vertex arrays use only the texture and transparency of the table's
// arguments.
int Graphics_D3D11_Draw_VertexArray2D(const DeviceVertex* vertices, int count, int primitive, GraphRecord* graph,
                                      int transparent, int, int, int, int, int);
int Graphics_D3D11_Draw_DeviceVertexArray2D(const DeviceVertex* vertices, int count, int primitive, GraphRecord* graph,
                                            int transparent, int, int, int);
int Graphics_D3D11_Draw_GraphQuad(const GraphQuadRecord* quad, GraphRecord* graph, GraphRecord* blend);

// Untextured draws: no draw texture, and the preparation of word 0x20.
void D3D11PrepareUntextured();
// Frees the scratch copy of the vertex arrays (the back end's terminate).
void D3D11VertexScratchFree();

}  // namespace KyLib
