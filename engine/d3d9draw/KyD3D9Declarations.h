#pragma once
// The vertex declarations of the programmable path: 54 model layouts
// (tangent x 27 + skinning x 9 + texture-coordinate sets) and 11 further
// ones of the engine's standard vertex types.
#include <cstdint>

#include "win/d3d9.h"

namespace KyLib {

constexpr int kD3D9ModelLayouts = 54;
constexpr int kD3D9FurtherDeclarations = 11;
// Further declaration k (k = 9 and 10 serve the caller-shader draws).
extern IDirect3DVertexDeclaration9* D3D9FurtherDeclarations[kD3D9FurtherDeclarations];

// The elements of a model layout (end element included) into out, room for
// 20; the vertex size in bytes.
int32_t Graphics_D3D9_VertexDecl_ModelElements(int32_t layout, D3DVERTEXELEMENT9* out);
// The elements of further declaration k; the vertex size.
int32_t Graphics_D3D9_VertexDecl_FurtherElements(int32_t k, D3DVERTEXELEMENT9* out);
int32_t Graphics_D3D9_VertexDecl_CreateAll();
int32_t Graphics_D3D9_VertexDecl_ReleaseAll();

}  // namespace KyLib
