// The device objects of Shader, VertexBuffer, IndexBuffer and ShadowMap
// handles, the shadow-map constants, and the release and re-creation of the
// device objects of every handle kind around a device restart.
#include "d3d11draw/KyD3D11Handles.h"

#include <cstring>

#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11ConstantBuffer.h"
#include "d3d11/KyD3D11StateCache.h"
#include "d3d11/KyD3D11Textures.h"
#include "d3d11draw/KyD3D11Targets.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphicsRestore.h"
#include "graphics/KyGraphicsShader.h"
#include "graphics/KyGraphicsView.h"
#include "handle/KyHandle.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"

namespace KyLib {

namespace {

// Whether the object is a vertex or pixel shader is decided by the record's vertex flag. The
// pointer is cleared, so a second release does nothing.
void ReleaseShader(ShaderRecord* shader)
{
    void*& object = shader->backend->deviceShader;
    if (!object) return;
    if (shader->vertex) D3D11VertexShader_Release(static_cast<ID3D11VertexShader*>(object));
    else D3D11PixelShader_Release(static_cast<ID3D11PixelShader*>(object));
    object = nullptr;
}

// The buffer holds elementSize × elementCount bytes with default usage, so it is filled later
// through UpdateSubresource. The new buffer is written straight into the backend record.
HRESULT CreateHandleBuffer(BufferRecord* buffer, UINT bind)
{
    const D3D11_BUFFER_DESC desc{
        static_cast<UINT>(buffer->elementSize * buffer->elementCount), D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
    return D3D11Dev_CreateBuffer(&desc, nullptr, reinterpret_cast<ID3D11Buffer**>(&buffer->backend->deviceBuffer));
}

// This copies count 4-byte floats to the given byte offset.
void PutFloats(uint8_t* bytes, int offset, const float* values, int count)
{
    std::memcpy(bytes + offset, values, static_cast<size_t>(count) * 4);
}

}  // namespace

int Graphics_D3D11_Shader_Create(int handle, int vertex, void* code, int size, int freeCode, void* job)
{
    // A non-null job means the call comes from the loader thread. The flag is passed on to the
    // lookup and to every marshalled create and release.
    const int loaderThread = job != nullptr ? 1 : 0;
    ShaderRecord* shader = LookupShaderRecord(handle, loaderThread);
    if (!shader) {
        // The caller's code is freed on every failure when asked.
        if (freeCode) TrackedFree(code);
        return -1;
    }
    void* object = nullptr;
    HRESULT made =
        vertex ? D3D11Dev_CreateVertexShader_Marshal(code, static_cast<SIZE_T>(size), nullptr,
                                                     reinterpret_cast<ID3D11VertexShader**>(&object), loaderThread)
               : D3D11Dev_CreatePixelShader_Marshal(code, static_cast<SIZE_T>(size), nullptr,
                                                    reinterpret_cast<ID3D11PixelShader**>(&object), loaderThread);
    void* copy = nullptr;
    if (made != S_OK) {
        LogTextAddWide(vertex ? u"頂点シェーダーの作成に失敗しました\n" : u"ピクセルシェーダーの作成に失敗しました\n");
    } else if (!(copy = KY_ALLOC_ZEROED(static_cast<size_t>(size)))) {
        LogTextAddWide(u"メモリの確保に失敗しました");
        // A failed allocation is handled like a failed creation, so the object that was made is
        // released below.
        made = E_OUTOFMEMORY;
    }
    if (made != S_OK) {
        if (object && vertex) D3D11VertexShader_Release_Marshal(static_cast<ID3D11VertexShader*>(object), loaderThread);
        else if (object) D3D11PixelShader_Release_Marshal(static_cast<ID3D11PixelShader*>(object), loaderThread);
        if (freeCode) TrackedFree(code);
        return -1;
    }
    // The record changes only after both steps succeed; on any failure it is left as it was.
    std::memcpy(copy, code, static_cast<size_t>(size));
    shader->code = copy;
    shader->codeSize = size;
    shader->vertex = vertex ? 1 : 0;
    shader->backend->deviceShader = object;
    // The caller's code is freed on success as well when freeCode is set, because the record keeps
    // its own copy.
    if (freeCode) TrackedFree(code);
    return 0;
}

int Graphics_D3D11_Shader_Release(ShaderRecord* shader)
{
    ReleaseShader(shader);
    return 0;
}

int Graphics_D3D11_Device_GetShaderLevel()
{
    // Feature levels 11_x give 500, 10_x give 400 and 9_x give 200. Any other level gives 0.
    switch (D3D11GlobalObjects.featureLevel) {
    case D3D_FEATURE_LEVEL_11_0:
    case D3D_FEATURE_LEVEL_11_1: return 500;
    case D3D_FEATURE_LEVEL_10_0:
    case D3D_FEATURE_LEVEL_10_1: return 400;
    case D3D_FEATURE_LEVEL_9_1:
    case D3D_FEATURE_LEVEL_9_2:
    case D3D_FEATURE_LEVEL_9_3: return 200;
    default: return 0;
    }
}

int Graphics_D3D11_Buffer_Write(BufferRecord* buffer, int start, const void* data, int count)
{
    auto* device = static_cast<ID3D11Buffer*>(buffer->backend->deviceBuffer);
    // A buffer with no device object ignores the write and still returns 0.
    if (!device) return 0;
    // Start and count are in elements; the box is in bytes, and its right edge is exclusive. For
    // example, elementSize 32, start 2 and count 3 write bytes 64 to 159.
    const D3D11_BOX box{static_cast<UINT>(start * buffer->elementSize),           0, 0,
                        static_cast<UINT>((start + count) * buffer->elementSize), 1, 1};
    D3D11Ctx_UpdateSubresource_Marshal(device, 0, &box, data, 0, 0, 0);
    return 0;
}

int Graphics_D3D11_Buffer_Release(BufferRecord* buffer)
{
    // A reference to the backend's pointer is used, so the record itself is cleared.
    auto*& device = reinterpret_cast<ID3D11Buffer*&>(buffer->backend->deviceBuffer);
    if (device) D3D11Buffer_Release(device);
    device = nullptr;
    return 0;
}

// Record k: the depth parameters of the map in use slot k and the factor of
// each of the first three lights sent (0.0 for a light whose flag for the
// slot is 0).
void Graphics_D3D11_ShadowMap_UpdateParams()
{
    if (!D3D11Api_HasDevice()) return;
    uint8_t* bytes = D3D11StandardBufferBytes(kD3D11CbPixelOther);
    if (!bytes) return;
    // Each slot's record is 5 floats (20 bytes) at byte 32·k. The 12 bytes after each record are
    // not written.
    for (int k = 0; k < 3; ++k) {
        float record[5];
        ShadowMapSlotParams(k, record);
        PutFloats(bytes, 32 * k, record, 5);
    }
    // Marking the buffer dirty leaves the actual upload to whoever sends the standard buffers.
    D3D11StandardBufferDirty(kD3D11CbPixelOther);
}

void Graphics_D3D11_ShadowMap_UpdateMatrices()
{
    if (!D3D11Api_HasDevice()) return;
    uint8_t* bytes = D3D11StandardBufferBytes(kD3D11CbVertexOther);
    if (!bytes) return;
    // Each slot takes 64 bytes, 16 per row. A slot with no valid map (a handle of 0 or less, or a
    // failed lookup) gets four rows of (0, 0, 0, -1).
    for (int k = 0; k < 3; ++k) {
        const int handle = ShadowMapUseSlot(k);
        const ShadowMapRecord* map = handle > 0 ? LookupShadowMapRecord(handle, 0) : nullptr;
        for (int row = 0; row < 4; ++row) {
            float values[4] = {0.0f, 0.0f, 0.0f, -1.0f};
            if (map)
                for (int i = 0; i < 4; ++i) values[i] = map->lightViewProjection.m[i][row];
            PutFloats(bytes, 64 * k + 16 * row, values, 4);
        }
    }
    D3D11StandardBufferDirty(kD3D11CbVertexOther);
}

namespace {

// This recreates a handle buffer after a restart; any negative HRESULT becomes -1.
int CreateBuffer(BufferRecord* buffer, bool index)
{
    return CreateHandleBuffer(buffer, index ? D3D11_BIND_INDEX_BUFFER : D3D11_BIND_VERTEX_BUFFER) < 0 ? -1 : 0;
}

// The device shader is built again from the bytecode copy that Shader_Create stored in the record.
int CreateShader(ShaderRecord* shader)
{
    void*& out = shader->backend->deviceShader;
    if (shader->vertex)
        D3D11Dev_CreateVertexShader(shader->code, static_cast<SIZE_T>(shader->codeSize), nullptr,
                                    reinterpret_cast<ID3D11VertexShader**>(&out));
    else
        D3D11Dev_CreatePixelShader(shader->code, static_cast<SIZE_T>(shader->codeSize), nullptr,
                                   reinterpret_cast<ID3D11PixelShader**>(&out));
    return 0;
}

// This table holds the per-kind release and recreate calls, plus the two failure messages, that
// the shared handle walkers use.
constexpr GfxHandleObjectCalls kHandleObjectCalls{
    Graphics_D3D11_ShadowMap_ReleaseTargets,
    Graphics_D3D11_Buffer_Release,
    Graphics_D3D11_Shader_Release,
    Graphics_D3D11_ShadowMap_CreateTargets,
    CreateBuffer,
    u"頂点バッファハンドル用の頂点バッファの作成に失敗しました\n",
    u"インデックスバッファハンドル用のインデックスバッファの作成に失敗しました\n",
    CreateShader};

}  // namespace

int Graphics_D3D11_Handles_ReleaseDeviceObjects()
{
    GfxReleaseHandleObjects(kHandleObjectCalls);
    // After the handle objects are released, the state cache drops its bindings so it never
    // compares against freed objects.
    Graphics_D3D11_StateCache_ForgetBindings();
    return 0;
}

int Graphics_D3D11_Handles_RecreateDeviceObjects()
{
    GfxRecreateHandleObjects(kHandleObjectCalls);
    return 0;
}

}  // namespace KyLib
