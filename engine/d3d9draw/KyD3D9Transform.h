#pragma once
// The Direct3D 9 bodies of the graphics core's transform, draw-area, fog
// and light dispatchers: the device projection (the core's projection times
// its viewport transform times the inverse draw-area viewport, since the
// device viewport is the draw area), the draw area as viewport and scissor,
// and forwards to the state cache.
#include <cstdint>

#include "base/KyMath.h"

namespace KyLib {

struct LightParams;

// Composes the device projection when either flag is set and, with a
// device, sends it and its transpose (vertex float registers 2..5).
void Graphics_D3D9_Transform_RefreshProjection(int32_t recompute, int32_t unused, int32_t recomputeArea);
int Graphics_D3D9_Transform_SetProjection(const Mat4F* projection);
int Graphics_D3D9_Transform_SetView(const Mat4F* view);
int Graphics_D3D9_Transform_SetWorldMatrix(const Mat4F* world);
int Graphics_D3D9_Transform_SetTexCoord(int enable, const Mat4F* matrix, int stage);
// Viewport, scissor and projection for the draw area: 0, or -1 without a
// device or for an empty area.
int Graphics_D3D9_DrawState_SetDrawArea(int left, int top, int right, int bottom);
int Graphics_D3D9_Fog_SetEnable(int flag);
int Graphics_D3D9_Fog_ApplyEnableSetting();
int Graphics_D3D9_Fog_SetMode(int mode);
int Graphics_D3D9_Fog_SetColor(uint32_t colour);
int Graphics_D3D9_Fog_SetRange(float start, float end);
int Graphics_D3D9_Light_SetEnable(int index, int flag);
int Graphics_D3D9_Light_SetParams(int index, const LightParams* params);
int Graphics_D3D9_Light_RefreshConstants();

}  // namespace KyLib
