#pragma once
// Model shader selection of the programmable path: the base indices that
// follow the lighting, fog and shadow state, and the tables of model shader
// variants, each shader made from its code on first use. Nothing in the
// engine supplies model shader code, so every selection answers 0 and the
// mesh draw takes its fixed-function path.
#include <cstdint>

#include "win/d3d9.h"

namespace KyLib {

struct D3D9ModelShaderIndicesRecord {
    int32_t vertex;          // standard vertex index base
    int32_t pixel;           // standard pixel index base
    int32_t perPixelVertex;  // per-pixel vertex index base
    int32_t perPixelPixel;   // per-pixel pixel index base
    int32_t moreLights;      // lighting on and any of lights 3..5 enabled
};
extern D3D9ModelShaderIndicesRecord D3D9ModelShaderIndices;

// One table of shader variants: the device objects, their code and its
// size in bytes.
template <class Shader, int N>
struct D3D9ShaderTable {
    Shader* shaders[N];
    const DWORD* code[N];
    uint32_t codeSize[N];
};

struct D3D9ModelShaderSetRecord {
    D3D9ShaderTable<IDirect3DVertexShader9, 48> perPixelVertex;
    D3D9ShaderTable<IDirect3DPixelShader9, 32256> perPixelToon;
    D3D9ShaderTable<IDirect3DPixelShader9, 6720> perPixelPlain;
    D3D9ShaderTable<IDirect3DVertexShader9, 12> vertexOutline;
    D3D9ShaderTable<IDirect3DVertexShader9, 3> vertexShadow;
    D3D9ShaderTable<IDirect3DVertexShader9, 12> vertexUnlit;
    D3D9ShaderTable<IDirect3DVertexShader9, 3840> vertexLit;
    D3D9ShaderTable<IDirect3DPixelShader9, 1> pixelOutline;
    D3D9ShaderTable<IDirect3DPixelShader9, 12> pixelShadowToon;
    D3D9ShaderTable<IDirect3DPixelShader9, 1> pixelShadowPlain;
    D3D9ShaderTable<IDirect3DPixelShader9, 4> pixelToonUnlit;
    D3D9ShaderTable<IDirect3DPixelShader9, 5> pixelPlainUnlit;
    D3D9ShaderTable<IDirect3DPixelShader9, 7680> pixelToonLit;
    D3D9ShaderTable<IDirect3DPixelShader9, 1600> pixelPlainLit;
    // Light combinations: types of lights 0..2 (type0 x 16 + type1 x 4 +
    // type2) to a number below 20; classes of lights 0..2 to one below 10;
    // types of lights 0..5 (base 4) to one below 84.
    int16_t lights3[64];
    int16_t classes3[27];
    int16_t lights6[4096];
};
extern D3D9ModelShaderSetRecord D3D9ModelShaderSet;

void Graphics_D3D9_Shader_UpdateSelectIndices();
// Binds the shaders of the four indices (a negative vertex or pixel index
// leaves that shader alone): 1 when bound, 0 when no suitable shader exists.
int32_t Graphics_D3D9_Shader_SelectModel(int32_t vertexIndex, int32_t perPixelVertexIndex, int32_t pixelIndex,
                                         int32_t perPixelPixelIndex);
// Releases every model shader object (the code stays).
void Graphics_D3D9_ModelShaders_Release();

}  // namespace KyLib
