#pragma once
// The Direct3D 9 model back end: static vertex and index buffers per vertex
// layout, the CPU arrays of the fixed-function path, and the per-instance
// dynamic buffers of shape lists.
#include <cstdint>

#include "d3d9/KyD3D9StageBlend.h"
#include "model/KyModel.h"
#include "win/d3d9.h"

namespace KyLib {

// The buffers of a block and the FVF code they were made with (0 for the
// declaration layouts).
struct ModelD3D9BufferRecord {
    DWORD fvf;
    IDirect3DVertexBuffer9* vertexBuffer;
    IDirect3DIndexBuffer9* indexBuffer;
};

struct ModelD3D9VertexBufferBlock {
    int32_t vertexCount;
    int32_t indexCount;
    void* vertexData;  // locked data, only while the base is built
    void* indexData;
    int32_t stride;
    ModelD3D9BufferRecord* bufferRecord;  // &buffers
    ModelD3D9VertexBufferBlock* next;
    ModelD3D9VertexBufferBlock* prev;
    ModelD3D9BufferRecord buffers;
};

// The per-instance record of a shape mesh's triangle list.
struct ModelD3D9InstanceBuffer {
    IDirect3DVertexBuffer9* vertexBuffer;
};

// Layout kinds: 0 rigid, 1 four weights, 2 eight weights; `sets` texture
// coordinate sets of four floats.
int ModelD3D9LayoutIndex(int layoutKind, int bump, int sets);
int ModelD3D9VertexStride(int layoutKind, int bump, int sets);
DWORD ModelD3D9RigidFvf(int sets);
// The device draws rigid lists from buffers: hardware vertex processing or
// vertex shader 2.0.
bool ModelD3D9VertexProcessing();
// One copy of a list's vertices in its layout, `stride` bytes apart;
// positions from `blended` (per mesh vertex) when given.
void ModelD3D9PackListVertices(const ModelBaseObject* base, const ModelBaseTriangleList* list, uint8_t* out, int stride,
                               const float (*blended)[6]);
void ModelD3D9PackIndices(uint16_t* at, const uint16_t* indices, int count, int copies, int vertexCount);
bool ModelD3D9CpuVertexArrayEnsure(ModelBaseTriangleList* list);
// The colour of the same hue whose largest component is 1 ((1, 1, 1) for
// black and greys).
void RgbToMaxLuminanceRgbF(float r, float g, float b, float* outR, float* outG, float* outB);
// Colours and coordinate pairs of a toon material's CPU vertex array; the
// matrix (or null) carries positions and normals into world space.
void ModelD3D9CpuVertexLighting(ModelBaseTriangleList* list, uint8_t renormalise, const Mat4F* matrix);
bool ModelD3D9OutlineVertexArrayEnsure(ModelBaseTriangleList* list);

// The four model shader indices of one mesh draw: standard vertex (A) and
// pixel (B), per-pixel vertex (I) and per-pixel pixel (C).
struct ModelD3D9ShaderDigits {
    int32_t a, b, i, c;
};

// A mesh's material, culling, alpha test, blend, specular, colour sources
// and lighting, and its digits added to the indices; false (nothing drawn)
// for a mesh whose diffuse alpha is at most 1e-7.
bool ModelD3D9MeshStateSetup(ModelD3D9ShaderDigits* digits, D3D9StageBlendDesc* record, ModelMesh* mesh,
                             int32_t* specular);
// The texture stages of a mesh: textures, samplers and constants for the
// model shaders (shaderPath 1), or a chain of fixed-function operations (0).
void ModelD3D9MaterialStagesSetup(ModelBaseObject* base, D3D9StageBlendDesc* record, ModelMesh* mesh, int shaderPath,
                                  int32_t specular);
// The outline's material, width constant, culling and blend; the result of
// switching lighting off.
int32_t ModelD3D9OutlineStateSetup(D3D9StageBlendDesc* record, ModelMesh* mesh, float width);
void ModelD3D9OutlineStagesSetup(ModelBaseObject* base, D3D9StageBlendDesc* record, ModelMesh* mesh, int shaderPath);
// The fixed-function vertex format of a CPU vertex array of `sets`
// texture-coordinate sets (and the two sets of the toon lighting after
// them); 0 beyond six.
DWORD ModelD3D9CpuFvf(int sets);

int ModelD3D9SetupDraw(ModelObject* model);
int ModelD3D9DrawMesh(ModelMesh* mesh, int triangleList);
int ModelD3D9SendMatrix();
int ModelD3D9UploadVertices(HandleValue model);
int ModelD3D9BuildBaseVertexBuffers(HandleValue base, int mode, int handOff);
int ModelD3D9BuildInstanceVertexBuffers(HandleValue model, int handOff);
int ModelD3D9ReleaseBaseVertexBuffers(HandleValue base);
int ModelD3D9ReleaseInstanceVertexBuffers(HandleValue model);
int ModelD3D9FreeBaseBuffers(ModelBaseTriangleList* list);
int ModelD3D9FreeSharedWorkBuffer();

}  // namespace KyLib
