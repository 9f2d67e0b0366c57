#pragma once
// Device objects of the Direct3D 9 back end beside the textures: the shared
// depth buffer, the same-hue lookup volume, the device buffers of buffer
// handles, and the targets, parameters and matrices of shadow maps.
#include <cstdint>

#include "win/d3d9.h"

namespace KyLib {

struct BufferRecord;
struct ShadowMapRecord;

// The device targets of a shadow map (held by the record's back-end area).
struct D3D9ShadowTargets {
    IDirect3DTexture9* texture;
    IDirect3DSurface9* surface;  // the texture's level 0
    IDirect3DSurface9* depth;
    int32_t textureFormatIndex, depthFormatIndex;
};

// The shared depth-stencil surface: power-of-two sides not below the
// screen's unless a size was given; 0, or -1 without a device or on failure.
int32_t Graphics_D3D9_DepthBuffer_Create();
// The 128 x 128 x 128 lookup volume of same-hue full-brightness colours,
// filled in a system-memory twin and uploaded: 0 or -1.
int32_t Graphics_D3D9_MaxLumVolume_Create();
// Fills 128 slices of 128 rows of 128 texels (B, G, R, 255): texel (x, y, z)
// holds the same-hue colour of (2x, 2y, 2z), white below (8, 8, 8).
void Graphics_D3D9_MaxLumVolume_Fill(uint8_t* bits, int32_t rowPitch, int32_t slicePitch);

int Graphics_D3D9_VertexBuffer_Write(BufferRecord* buffer, int start, const void* data, int count);
int Graphics_D3D9_IndexBuffer_Write(BufferRecord* buffer, int start, const void* data, int count);
int Graphics_D3D9_Buffer_Release(BufferRecord* buffer);
int32_t Graphics_D3D9_ShadowMap_CreateTargets(ShadowMapRecord* shadowMap, int32_t handOff);
int Graphics_D3D9_ShadowMap_ReleaseTargets(ShadowMapRecord* shadowMap);
// Pixel float registers 18..21: bias, second parameter and three light
// flags per shadow-map slot.
void Graphics_D3D9_ShadowMap_UpdateParams();
// Vertex float registers 44..55: each slot's transposed light
// view-projection, or (0, 0, 0, -1) four times for an empty slot.
void Graphics_D3D9_ShadowMap_UpdateMatrices();

}  // namespace KyLib
