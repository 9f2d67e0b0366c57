#pragma once
// The Direct3D 11 model back end: vertex buffers shared per layout, the
// per-instance shape buffers, CPU skinning of weight-list lists, the shader
// choice, material and texture state and the mesh draw.
#include <cstddef>
#include <cstdint>

#include "model/KyModel.h"
#include "win/d3d11.h"

namespace KyLib {

// One block of shared vertex and index buffers of one layout.
struct ModelD3D11BufferBlock {
    int32_t vertexCount;
    int32_t indexCount;
    uint8_t* cpuVertices;  // only while the base is built
    uint16_t* cpuIndices;
    int32_t stride;
    ID3D11Buffer** bufferPair;  // &vertexBuffer
    ModelD3D11BufferBlock* next;
    ModelD3D11BufferBlock* prev;
    ID3D11Buffer* vertexBuffer;
    ID3D11Buffer* indexBuffer;
};

// The per-instance record of a shape mesh's triangle list.
struct ModelD3D11InstanceBuffers {
    float* positions;            // weight-list lists: the blended positions
    ID3D11Buffer* vertexBuffer;  // other lists: the instance's own vertices
};

struct ModelD3D11StateRecord {
    // The shared work buffer of vertex writes.
    void* workBuffer;
    int32_t workBufferSize;
};
extern ModelD3D11StateRecord ModelD3D11State;

// Vertex classes: 0 rigid, 1 four weights, 2 eight weights.
int ModelVertexStride(int bump, int vertexClass);
// The class of a list's vertices (-1 for a kind that gets no place) and its
// bump flag.
int ModelD3D11ListClass(const ModelBaseObject* base, const ModelBaseTriangleList* list);
int ModelD3D11ListBump(const ModelBaseTriangleList* list);
// Writes one vertex record and advances the pointer; null fields are left
// out of the record (texture coordinates become (0, 0, 1, 1)).
void ModelD3D11VertexPack(uint8_t*& out, const float* position, const float* normal, const uint8_t* diffuse,
                          const uint8_t* specular, const float* uv0, const float* uv1, const float* tangent,
                          const float* binormal, const uint8_t* indices0, const float* weights0,
                          const uint8_t* indices1, const float* weights1);
// Writes `copies` copies of a list's vertices in its layout from `out` on;
// positions from `positions` (3 floats per list vertex) or `blended` (per
// mesh vertex) when given, else from the source records.
void ModelD3D11PackListVertices(const ModelBaseObject* base, const ModelBaseTriangleList* list, uint8_t* out,
                                int copies, const float* positions, const float (*blended)[6]);
// Copies `count` indices `copies` times from `at` on, copy c shifted by c x
// the list's vertex count.
void ModelD3D11PackIndices(uint16_t* at, const uint16_t* indices, int count, int copies, int vertexCount);
// 0 when the shared work buffer holds at least `size` bytes afterwards.
int ModelBackendReserveSharedWorkBuffer(int size);
void ModelD3D11CpuSkinUpload(ModelBaseFrame* baseFrame, ModelBaseTriangleList* list, ModelFrame* frame,
                             ModelTriangleList* instanceList);

// The model-pack entries (counted over all 17 tables) for one triangle list
// in one pass: the per-vertex choice, and the per-pixel one (-1 when there
// is none).
struct ModelD3D11ShaderChoice {
    int vertex, pixel;
    int perPixelVertex, perPixelPixel;
};
ModelD3D11ShaderChoice ModelD3D11ShaderEntries(const ModelMesh* mesh, int kind, int outline);
// Binds the shaders and the input layout of a list: 1, or 0 when it cannot
// be drawn.
int MV1_D3D11_ShaderSetup(ModelMesh* mesh, int kind, int outline);
// False (nothing set) for a mesh that is not to be drawn.
bool ModelD3D11MeshStateSetup(ModelMesh* mesh);
void ModelD3D11OutlineStateSetup(ModelMesh* mesh, float width);
void ModelD3D11TextureSlotsSetup(ModelMesh* mesh);
ID3D11ShaderResourceView* ModelD3D11GraphTextureView(HandleValue graph);
ID3D11ShaderResourceView* ModelD3D11WhiteTextureView();
ID3D11ShaderResourceView* ModelD3D11MaterialTextureView(const ModelTexture* texture);
void ModelD3D11WorldMatrixUpload(const ModelMatrixRecord* world, int shadow);
void ModelD3D11BoneMatricesUpload(const ModelFrame* frame, const ModelBaseTriangleList* list, int shadow);

int ModelD3D11SetupDraw(ModelObject* model);
int ModelD3D11DrawMesh(ModelMesh* mesh, int triangleList);
int ModelD3D11SendMatrix();
int ModelD3D11UploadVertices(HandleValue model);
int ModelD3D11BuildBaseVertexBuffers(HandleValue base, int flag, int marshal);
int ModelD3D11BuildInstanceVertexBuffers(HandleValue model, int marshal);
int ModelD3D11ReleaseBaseVertexBuffers(HandleValue base);
int ModelD3D11ReleaseInstanceVertexBuffers(HandleValue model);
int ModelD3D11FreeBaseBuffers(ModelBaseTriangleList* list);
int ModelD3D11FreeSharedWorkBuffer();

}  // namespace KyLib
