/*
 * Turns the graphics core's matrices into Direct3D 9 form by a plain byte copy and passes them to
 * the device or the state cache. The projection is composed in one place, and both the projection
 * setter and the draw-area setter end up there. The draw area becomes both the viewport and the
 * scissor rectangle. Fog and light calls are thin forwards, and the fog-enable setting is only
 * written when it differs from the cached state.
 */
#include "d3d9draw/KyD3D9Transform.h"

#include <cstring>

#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9ConstCache.h"
#include "d3d9/KyD3D9ModelShaders.h"
#include "d3d9/KyD3D9StateCache.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsInternal.h"
#include "graphics/KyGraphicsView.h"

namespace KyLib {
namespace {

// Mat4F and D3DMATRIX share one byte layout, so a memcpy gives the device matrix; the
// static_assert stops the build if the sizes ever differ.
D3DMATRIX ToDevice(const Mat4F& m)
{
    D3DMATRIX out;
    static_assert(sizeof out == sizeof m);
    std::memcpy(&out, &m, sizeof out);
    return out;
}

}  // namespace

void Graphics_D3D9_Transform_RefreshProjection(int32_t recompute, int32_t, int32_t recomputeArea)
{
    // With neither flag set there is nothing to recompute; the second argument is never read.
    if (!recompute && !recomputeArea) return;
    const DrawSettingsRecord& d = DrawSettings;
    Mat4F partial, device;
    // The order of multiplication matters: projection, then camera viewport, then the inverse of
    // the draw-area viewport.
    MulMatrix32(&partial, &d.projectionF, &Transforms.cameraViewportF);
    MulMatrix32(&device, &partial, &d.viewportInverseF);
    // The matrix is composed even without a device, but it is only sent once a device exists.
    if (!D3D9Api_HasDevice()) return;
    const D3DMATRIX matrix = ToDevice(device);
    D3D9Dev_SetTransform(D3DTS_PROJECTION, &matrix);
    Mat4F transposed;
    TransposeMatrix32(&transposed, &device);
    Graphics_D3D9_ConstCache_Set(&D3D9ConstCache, kD3D9VertexFloat, 0, 2, &transposed, 4, 1);
}

int Graphics_D3D9_Transform_SetProjection(const Mat4F*)
{
    // The projection is read from DrawSettings, not from the argument, so this only forces a full
    // recompute.
    Graphics_D3D9_Transform_RefreshProjection(1, 0, 1);
    return 0;
}

int Graphics_D3D9_Transform_SetView(const Mat4F* view)
{
    const D3DMATRIX matrix = ToDevice(*view);
    Graphics_D3D9_StateCache_SetViewMatrix(&matrix);
    return 0;
}

int Graphics_D3D9_Transform_SetWorldMatrix(const Mat4F* world)
{
    const D3DMATRIX matrix = ToDevice(*world);
    return Graphics_D3D9_Transform_SetWorld(&matrix);
}

int Graphics_D3D9_Transform_SetTexCoord(int enable, const Mat4F* matrix, int stage)
{
    const D3DMATRIX m = ToDevice(*matrix);
    Graphics_D3D9_StateCache_SetTexCoordTransform(enable, &m, stage);
    return 0;
}

int Graphics_D3D9_DrawState_SetDrawArea(int left, int top, int right, int bottom)
{
    // A zero width or height counts as an empty area and is rejected before any state changes.
    if (!D3D9Api_HasDevice() || right == left || bottom == top) return -1;
    Graphics_D3D9_StateCache_SetViewportRect(left, top, right, bottom);
    const RECT area{left, top, right, bottom};
    Graphics_D3D9_StateCache_SetScissor(&area);
    // A new area changes only the inverse-viewport factor, so only recomputeArea is set.
    Graphics_D3D9_Transform_RefreshProjection(0, 0, 1);
    return 0;
}

int Graphics_D3D9_Fog_SetEnable(int flag)
{
    Graphics_D3D9_StateCache_SetFogEnable(flag);
    return 0;
}

int Graphics_D3D9_Fog_ApplyEnableSetting()
{
    // The cache is written only when the setting and the cached fog state differ.
    if (DrawSettings.fogEnable != D3D9StateCache.FogEnable)
        Graphics_D3D9_StateCache_SetFogEnable(DrawSettings.fogEnable);
    return 0;
}

int Graphics_D3D9_Fog_SetMode(int mode)
{
    Graphics_D3D9_StateCache_SetFogMode(mode);
    return 0;
}

int Graphics_D3D9_Fog_SetColor(uint32_t colour)
{
    Graphics_D3D9_StateCache_SetFogColor(colour);
    return 0;
}

int Graphics_D3D9_Fog_SetRange(float start, float end)
{
    Graphics_D3D9_StateCache_SetFogRange(start, end);
    return 0;
}

int Graphics_D3D9_Light_SetEnable(int index, int flag) { return Graphics_D3D9_StateCache_SetLightEnable(index, flag); }

int Graphics_D3D9_Light_SetParams(int index, const LightParams* params)
{
    // LightParams is copied byte for byte as a D3DLIGHT9, so both types must keep the same layout.
    static_assert(sizeof(LightParams) == sizeof(D3DLIGHT9));
    D3DLIGHT9 light;
    std::memcpy(&light, params, sizeof light);
    return Graphics_D3D9_StateCache_SetLight(index, &light);
}

int Graphics_D3D9_Light_RefreshConstants()
{
    Graphics_D3D9_Shader_UpdateSelectIndices();
    return 0;
}

}  // namespace KyLib
