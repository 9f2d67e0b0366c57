// The values of lights, material, fog and transforms in the standard
// constant buffers, at the byte offsets the standard shaders read:
//   common (768): light entries of 112 bytes at 112 x i, material diffuse
//     672, specular 688, ambient term 704, power 720, fog 736..767;
//   vertex base (256): inverse draw-area viewport 0, projection 64, view
//     rows 128, world rows 176, scalar 224, colour sources and specular 240;
//   vertex other (288): texture-coordinate transform columns 192 and 208.
// Matrices go in transposed: constant row k holds column k.
#include <cmath>
#include <cstring>

#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11ConstantBuffer.h"
#include "d3d11/KyD3D11DrawState.h"
#include "d3d11/KyD3D11StateCache.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsView.h"

namespace KyLib {

namespace {

// Layout of one light entry, in bytes from its start: type 0, position 16, squared range 28,
// direction 32, falloff 44, diffuse 48, cosine of half phi 60, specular 64, spot scale 76, ambient
// 80, attenuation 96; light 2 therefore starts at 224.
constexpr int kLightEntryBytes = 112;

D3D11StateCacheRecord& C() { return D3D11StateCache; }
bool Ready() { return D3D11Api_HasDevice() != 0; }
// A nonzero ForceReapply makes the setters write values even when they are unchanged.
bool Forced() { return C().ForceReapply != 0; }

// Writes count floats at an offset of a standard buffer (nothing while it
// does not exist) and marks it dirty.
void Put(int buffer, int offset, const float* values, int count)
{
    // D3D11StandardBufferBytes gives null while the set does not exist, so writes made before
    // creation or after teardown are dropped.
    if (uint8_t* bytes = D3D11StandardBufferBytes(buffer)) {
        std::memcpy(bytes + offset, values, 4 * static_cast<size_t>(count));
        D3D11StandardBufferDirty(buffer);
    }
}

void PutOne(int buffer, int offset, float value) { Put(buffer, offset, &value, 1); }

// Columns 0 .. count - 1 of the matrix as rows.
void PutColumns(int buffer, int offset, const Mat4F& m, int count)
{
    for (int k = 0; k < count; ++k) {
        // Each constant row is 16 bytes, so row k lands at offset + 16k; three columns written at
        // 128 fill 128 to 175.
        const float row[4] = {m.m[0][k], m.m[1][k], m.m[2][k], m.m[3][k]};
        Put(buffer, offset + 16 * k, row, 4);
    }
}

// The view-space position and direction of a light's entry.
void PutLightPlacement(int light, const Mat4F& view)
{
    const LightParams& l = C().light[light];
    Vec3F position{l.position[0], l.position[1], l.position[2]};
    Vec3F direction{l.direction[0], l.direction[1], l.direction[2]};
    Vec3F p{}, d{};
    // The position goes through TransformVec32 and the direction through TransformVecNoMove32;
    // only x, y and z of each are stored, leaving the fourth float of each 16-byte slot untouched.
    TransformVec32(&p, &position, &view);
    TransformVecNoMove32(&d, &direction, &view);
    const int entry = kLightEntryBytes * light;
    const float pv[3] = {p.x, p.y, p.z}, dv[3] = {d.x, d.y, d.z};
    Put(kD3D11CbCommon, entry + 16, pv, 3);
    Put(kD3D11CbCommon, entry + 32, dv, 3);
}

}  // namespace

int Graphics_D3D11_Light_UpdateConstants()
{
    D3D11StateCacheRecord& c = C();
    if (!Ready()) return -1;
    const float* materialAmbient = c.Material.ambient;
    // Walks lights up to lightEnableMax inclusive, skipping disabled ones; for each, light ambient
    // times material ambient overwrites offset 80, where SetLight first wrote the raw ambient.
    for (int i = 0; i <= c.lightEnableMax && i < kD3D11Lights; ++i) {
        if (!c.lightEnable[i]) continue;
        float product[4];
        for (int k = 0; k < 4; ++k) product[k] = c.light[i].ambient[k] * materialAmbient[k];
        Put(kD3D11CbCommon, kLightEntryBytes * i + 80, product, 4);
    }
    float ambient[4];
    // The scene ambient term at 704 is global ambient times material ambient plus emissive, per
    // component; ambient 0.2, material ambient 0.5 and emissive 0.1 give 0.2.
    for (int k = 0; k < 4; ++k) ambient[k] = c.AmbientColor[k] * materialAmbient[k] + c.Material.emissive[k];
    Put(kD3D11CbCommon, 704, ambient, 4);
    return 0;
}

// Any non-zero enable switches a light on, the highest index with it.
int Graphics_D3D11_StateCache_SetLightEnable(int light, int enable)
{
    D3D11StateCacheRecord& c = C();
    if (!Ready() || static_cast<unsigned>(light) >= kD3D11Lights) return -1;
    // An unchanged, unforced switch returns before the flush; otherwise pending batched vertices
    // are drawn with the old state first.
    if (c.lightEnable[light] == enable && !Forced()) return 0;
    D3D11FlushPendingDraws();
    c.lightEnable[light] = enable;
    if (enable) {
        if (light > c.lightEnableMax) c.lightEnableMax = light;
    } else if (light == c.lightEnableMax) {
        // Disabling the highest light scans down to the next enabled one: with lights 1 and 3 on,
        // turning 3 off gives 1, and if none remain the scan stops at 0. Turning off a lower light
        // leaves the maximum alone.
        int i = light;
        while (i > 0 && c.lightEnable[i] == 0) --i;
        c.lightEnableMax = i;
    }
    Graphics_D3D11_Light_UpdateConstants();
    c.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetLight(int light, const LightParams* params)
{
    D3D11StateCacheRecord& c = C();
    if (!Ready() || static_cast<unsigned>(light) >= kD3D11Lights || !params) return -1;
    // A byte-for-byte match with the cached light, unless forced, skips everything, including the
    // flush.
    if (std::memcmp(&c.light[light], params, sizeof(LightParams)) == 0 && !Forced()) return 0;
    D3D11FlushPendingDraws();
    c.light[light] = *params;
    const LightParams& l = c.light[light];
    // Both cone angles are halved before the cosine; theta pi/2 and phi pi give cosTheta 0.7071
    // and cosPhi 0, so the value at 76 is about 1.414.
    const float cosTheta = std::cos(l.theta * 0.5f), cosPhi = std::cos(l.phi * 0.5f);
    const int entry = kLightEntryBytes * light;
    // The type goes in as its raw four bytes, not converted to float.
    if (uint8_t* bytes = D3D11StandardBufferBytes(kD3D11CbCommon)) std::memcpy(bytes + entry, &l.type, 4);
    // Placement uses the current view from DrawSettings, and SetViewMatrix redoes it whenever the
    // view changes.
    PutLightPlacement(light, DrawSettings.viewF);
    PutOne(kD3D11CbCommon, entry + 28, l.range * l.range);
    PutOne(kD3D11CbCommon, entry + 44, l.falloff);
    Put(kD3D11CbCommon, entry + 48, l.diffuse, 3);
    PutOne(kD3D11CbCommon, entry + 60, cosPhi);
    Put(kD3D11CbCommon, entry + 64, l.specular, 3);
    PutOne(kD3D11CbCommon, entry + 76, 1.0f / (cosTheta - cosPhi));
    Put(kD3D11CbCommon, entry + 80, l.ambient, 4);
    Put(kD3D11CbCommon, entry + 96, l.attenuation, 3);
    // Refreshes the ambient products, replacing the raw ambient just written at 80 if this light
    // is enabled.
    Graphics_D3D11_Light_UpdateConstants();
    return 0;
}

// The cached record keeps the power as given; the constant has at least
// 1e-11 (the shaders raise to it).
int Graphics_D3D11_StateCache_SetMaterial(const MaterialParams* material)
{
    D3D11StateCacheRecord& c = C();
    // Unlike the light setters, an unchanged material returns 0 before the device check. Ambient
    // and emissive have no slot of their own and reach the buffer only through the light update
    // below.
    if (std::memcmp(&c.Material, material, sizeof(MaterialParams)) == 0 && !Forced()) return 0;
    if (!Ready()) return -1;
    D3D11FlushPendingDraws();
    c.Material = *material;
    Put(kD3D11CbCommon, 672, c.Material.diffuse, 4);
    Put(kD3D11CbCommon, 688, c.Material.specular, 4);
    // A power of 0 or a negative power is stored as 1e-11.
    PutOne(kD3D11CbCommon, 720, c.Material.power < 1e-11f ? 1e-11f : c.Material.power);
    Graphics_D3D11_Light_UpdateConstants();
    c.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_Light_SetEnable(int light, int enable)
{
    return Graphics_D3D11_StateCache_SetLightEnable(light, enable);
}

int Graphics_D3D11_Light_SetParams(int light, const LightParams* params)
{
    return Graphics_D3D11_StateCache_SetLight(light, params);
}

int Graphics_D3D11_Fog_UpdateConstants()
{
    const D3D11StateCacheRecord& c = C();
    if (!Ready()) return -1;
    // Stored as end/(end-start) and -1/(end-start), so a + b*z equals (end-z)/(end-start); start
    // 10 and end 110 give 1.1 and -0.01, which at z 60 make 0.5. Density and Euler's number
    // follow.
    const float values[4] = {c.FogEnd / (c.FogEnd - c.FogStart), -1.0f / (c.FogEnd - c.FogStart), c.FogDensity,
                             2.7182817f};
    Put(kD3D11CbCommon, 736, values, 4);
    return 0;
}

int Graphics_D3D11_StateCache_SetFogColor(uint32_t colour)
{
    D3D11StateCacheRecord& c = C();
    // The cached value keeps all 32 bits, so a change in the top byte alone still rewrites the
    // constants.
    if (static_cast<uint32_t>(c.FogColor) == colour && !Forced()) return 0;
    if (!Ready()) return -1;
    D3D11FlushPendingDraws();
    // The fourth float after the colour at 752 is set to 1; red comes from bits 16 to 23, so
    // 0x00FF8000 gives 1.0, 0.502, 0.0.
    PutOne(kD3D11CbCommon, 764, 1.0f);
    const float rgb[3] = {static_cast<float>((colour >> 16 & 0xFF) / 255.0),
                          static_cast<float>((colour >> 8 & 0xFF) / 255.0),
                          static_cast<float>((colour & 0xFF) / 255.0)};
    Put(kD3D11CbCommon, 752, rgb, 3);
    c.FogColor = static_cast<int32_t>(colour);
    c.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetFogRange(float start, float end)
{
    D3D11StateCacheRecord& c = C();
    if (!Ready()) return -1;
    D3D11FlushPendingDraws();
    bool stored = false;
    // Here only a ForceReapply of exactly 1 forces the store, and the flush and StateChanged
    // happen even when nothing changed.
    if (start != c.FogStart || c.ForceReapply == 1) {
        c.FogStart = start;
        stored = true;
    }
    if (end != c.FogEnd || c.ForceReapply == 1) {
        c.FogEnd = end;
        stored = true;
    }
    if (stored) Graphics_D3D11_Fog_UpdateConstants();
    c.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_Fog_SetColor(uint32_t colour)
{
    Graphics_D3D11_StateCache_SetFogColor(colour);
    return 0;
}

int Graphics_D3D11_Fog_SetRange(float start, float end)
{
    Graphics_D3D11_StateCache_SetFogRange(start, end);
    return 0;
}

int Graphics_D3D11_StateCache_SetViewMatrix(const Mat4F* matrix)
{
    if (!Ready()) return -1;
    // Every light is re-placed with the new view, enabled or not, and three view columns go to
    // 128.
    for (int light = 0; light < kD3D11Lights; ++light) PutLightPlacement(light, *matrix);
    PutColumns(kD3D11CbVertexBase, 128, *matrix, 3);
    return 0;
}

int Graphics_D3D11_Transform_SetView(const Mat4F* matrix)
{
    Graphics_D3D11_StateCache_SetViewMatrix(matrix);
    return 0;
}

int Graphics_D3D11_Transform_SetWorld(const Mat4F* matrix)
{
    if (!Ready()) return -1;
    PutColumns(kD3D11CbVertexBase, 176, *matrix, 3);
    return 0;
}

int Graphics_D3D11_Transform_SetWorldMatrix(const Mat4F* matrix)
{
    Graphics_D3D11_Transform_SetWorld(matrix);
    return 0;
}

int Graphics_D3D11_Transform_SetProjectionConstants(const Mat4F* matrix)
{
    if (!Ready()) return -1;
    // The projection takes all four columns, 64 to 127, whereas world and view take three.
    PutColumns(kD3D11CbVertexBase, 64, *matrix, 4);
    return 0;
}

int Graphics_D3D11_Transform_SetInverseViewportConstants(const Mat4F* matrix)
{
    if (!Ready()) return -1;
    PutColumns(kD3D11CbVertexBase, 0, *matrix, 4);
    return 0;
}

int Graphics_D3D11_Transform_RefreshProjection()
{
    Mat4F product{};
    // The uploaded projection is projection times camera viewport times inverse draw-area
    // viewport, all read from DrawSettings and Transforms.
    MulMatrix32(&product, &DrawSettings.projectionF, &Transforms.cameraViewportF);
    MulMatrix32(&product, &product, &DrawSettings.viewportInverseF);
    return Graphics_D3D11_Transform_SetProjectionConstants(&product);
}

int Graphics_D3D11_Transform_SetProjection(const Mat4F*)
{
    // The matrix argument is ignored; the product is rebuilt from the stored settings.
    Graphics_D3D11_Transform_RefreshProjection();
    return 0;
}

int Graphics_D3D11_DrawState_SetDrawArea(int, int, int, int)
{
    // The four arguments are ignored; the area comes from DrawSettings.drawArea, and an empty area
    // returns -1. For (0, 0, 640, 480) the viewport is 640 by 480 at the origin with depth 0 to 1.
    if (!Ready()) return -1;
    const RECT& area = DrawSettings.drawArea;
    const int width = area.right - area.left, height = area.bottom - area.top;
    if (width == 0 || height == 0) return -1;
    const D3D11_VIEWPORT viewport{static_cast<float>(area.left),
                                  static_cast<float>(area.top),
                                  static_cast<float>(width),
                                  static_cast<float>(height),
                                  0.0f,
                                  1.0f};
    Graphics_D3D11_StateCache_SetViewport(&viewport);
    Graphics_D3D11_Transform_RefreshProjection();
    Graphics_D3D11_Transform_SetInverseViewportConstants(&DrawSettings.viewportInverseF);
    return 0;
}

int Graphics_D3D11_StateCache_SetTexCoordTransform(int enable, const Mat4F* matrix)
{
    D3D11StateCacheRecord& c = C();
    if (!Ready()) return -1;
    // Only a disable while already disabled is skipped, and an enable always rewrites. The matrix
    // is copied only when enable is exactly 1 and a matrix is given; every other case stores
    // identity.
    if (c.texCoordTransformEnable == 0 && enable == 0 && !Forced()) return 0;
    D3D11FlushPendingDraws();
    c.texCoordTransformEnable = enable;
    if (enable == 1 && matrix) c.texCoordTransform = *matrix;
    else SetIdentityMatrixF(&c.texCoordTransform);
    return Graphics_D3D11_StateCache_UploadTexCoordTransform();
}

int Graphics_D3D11_StateCache_UploadTexCoordTransform()
{
    const Mat4F& m = C().texCoordTransform;
    // Reads the cached matrix, so after a disable the identity columns are what reach 192 and 208.
    for (int k = 0; k < 2; ++k) {
        const float column[4] = {m.m[0][k], m.m[1][k], m.m[2][k], m.m[3][k]};
        Put(kD3D11CbVertexOther, 192 + 16 * k, column, 4);
    }
    return 0;
}

// The third argument is ignored.
int Graphics_D3D11_Transform_SetTexCoord(int enable, const Mat4F* matrix, int)
{
    Graphics_D3D11_StateCache_SetTexCoordTransform(enable, matrix);
    return 0;
}

}  // namespace KyLib
