#pragma once
// Direct3D 9 draw targets: selection, extra slots, depth, clear, lock,
// one-pixel reads and copies into graphs.
#include "win/d3d9.h"
#include "win/types.h"

namespace KyLib {

struct BaseImage;
struct GraphRecord;
struct ShadowMapRecord;
struct D3D9TextureObjects;

// The surface the draw target is drawn into without the mask: the shadow
// map's, the graph's (its multisample surface when it has one) or the
// screen's.
IDirect3DSurface9* Graphics_D3D9_Target_CurrentSurface();
int Graphics_D3D9_Target_ResolveMultisample(D3D9TextureObjects* objects, int surface);
int Graphics_D3D9_Target_Select(int target, int oldSurface, GraphRecord* newGraph, GraphRecord* oldGraph,
                                ShadowMapRecord* newShadow, ShadowMapRecord* oldShadow);
int Graphics_D3D9_Target_SetSlot(int slot, int graph, int surface);
int Graphics_D3D9_Target_CheckGraphSurface(int graph, GraphRecord* record);
int Graphics_D3D9_Target_ApplyDepthBuffer();
int Graphics_D3D9_Target_Clear(const RECT* rect);
int Graphics_D3D9_Target_Lock(const RECT* rect, BaseImage* out, int target, GraphRecord* graph, int surfaceIndex,
                              int readOnly, int textureIndex);
int Graphics_D3D9_Target_Unlock();
// The pixel as 0xFFRRGGBB, or -1 when the target cannot be locked.
int Graphics_D3D9_Target_ReadPixel(int x, int y);
int Graphics_D3D9_Target_CopyRectToGraph(GraphRecord* destination, GraphRecord* source, int sourceHandle, int surface,
                                         int sourceWidth, int sourceHeight, int x1, int y1, int x2, int y2, int dx,
                                         int dy);

}  // namespace KyLib
