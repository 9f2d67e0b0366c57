// The general-purpose vertex and index buffers: draws of a finished vertex
// list upload it to the start of a default-usage buffer that only grows
// (with a 16 KB reserve), bind what the vertex type needs and draw once.
// Callers flush the batch first.
#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11Shaders.h"
#include "d3d11/KyD3D11StateCache.h"
#include "d3d11draw/KyD3D11Draw.h"
#include "log/KyLog.h"

namespace KyLib {

// The general-buffer record starts zeroed, so both buffers are null with size 0 until the first
// Ensure call creates them.
constinit D3D11GeneralBuffersRecord D3D11GeneralBuffers{};

namespace {

// A draw-state call is made only when a device exists. When the state cache's ForceReapply flag is
// set (Forced), a binding is sent again even if the cache already holds the same value.
bool Ready() { return D3D11Api_HasDevice() != 0; }
bool Forced() { return D3D11StateCache.ForceReapply != 0; }

// Grows one buffer: 0, or -1 after the log line when it cannot be made.
int Ensure(int bytes, ID3D11Buffer** buffer, int32_t* size, UINT bind, const char16_t* message)
{
    // A buffer that is already big enough is kept. Buffers only grow, and every upload starts at
    // byte 0.
    if (bytes <= *size) return 0;
    // The old buffer is freed first through the matching Release function, which sets the recorded
    // size to 0. After a failed creation the record holds a null buffer of size 0, so the next
    // call tries again.
    if (bind == D3D11_BIND_VERTEX_BUFFER) Graphics_D3D11_GeneralBuffer_ReleaseVertex();
    else Graphics_D3D11_GeneralBuffer_ReleaseIndex();
    // The new size adds a 16384-byte reserve and rounds up to a multiple of 16. For example, 100
    // bytes gives (100 + 16399) / 16 * 16 = 16496, which is 112 + 16384. The sum is done in 64
    // bits; callers limit bytes to INT32_MAX - 16400, so the result fits an int.
    const int newSize = static_cast<int>((static_cast<int64_t>(bytes) + 16399) / 16 * 16);
    // The buffer has default usage and no CPU access, so its data is written with
    // UpdateSubresource.
    const D3D11_BUFFER_DESC desc{static_cast<UINT>(newSize), D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
    if (D3D11Dev_CreateBuffer(&desc, nullptr, buffer) < 0) {
        *buffer = nullptr;
        LogFormatAddWide(message, newSize);
        return -1;
    }
    *size = newSize;
    return 0;
}

// Uploads the vertices and binds what their type needs; -1 when nothing
// may be drawn.
int Prepare(int type, int topology, const void* vertices, int count, int setVertexShader)
{
    // Type indexes the seven-entry stride, input-layout and vertex-shader tables, so it must be 0
    // to 6. A count of zero or less draws nothing.
    if (type < 0 || type > 6 || count <= 0) return -1;
    D3D11GeneralBuffersRecord& g = D3D11GeneralBuffers;
    D3D11StateCacheRecord& c = D3D11StateCache;
    const int stride = D3D11VertexStrides[type];
    const int64_t bytes = static_cast<int64_t>(count) * stride;
    // This limit keeps the byte count plus Ensure's reserve within an int.
    if (bytes > INT32_MAX - 16400) return -1;
    // The null check also stops the draw when the record has no buffer even though Ensure returned
    // 0.
    if (Graphics_D3D11_GeneralBuffer_EnsureVertex(static_cast<int>(bytes)) < 0 || !g.vertexBuffer) return -1;
    // Only bytes 0 to bytes-1 are written. Anything stored past them from a larger earlier draw
    // stays, but it is not drawn.
    const D3D11_BOX box{0, 0, 0, static_cast<UINT>(bytes), 1, 1};
    D3D11Ctx_UpdateSubresource_Marshal(g.vertexBuffer, 0, &box, vertices, 0, 0, 0);
    if (Ready() && (topology != c.primitiveTopology || Forced())) {
        c.primitiveTopology = topology;
        D3D11Ctx_IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(topology));
    }
    ID3D11InputLayout* layout = D3D11InputLayouts.standard[type];
    // A null layout is recorded as the cached layout without being bound. StateChanged is still
    // set.
    if (Ready() && (layout != c.inputLayout || Forced())) {
        if (layout) D3D11Ctx_IASetInputLayout(layout);
        c.inputLayout = layout;
        c.StateChanged = 1;
    }
    if (setVertexShader) {
        // Vertex type 5 does not use a standard vertex shader; it goes through the Normal3D setup
        // with the current inputs, and a failed setup stops the draw.
        if (type == 5) {
            if (!Graphics_D3D11_Shader_Normal3DDraw_Setup(Graphics_D3D11_Shader_Normal3DCurrentInputs())) return -1;
        } else {
            ID3D11VertexShader* shader = D3D11BaseShaderSet.StandardVertexShaders[type];
            if ((shader != c.VertexShader || Forced()) && Ready()) {
                D3D11Ctx_VSSetShader(shader, nullptr, 0);
                c.VertexShader = shader;
                c.vertexShader2D = 1;
            }
        }
    }
    // The vertex buffer is bound with the stride of the type, whether or not the shader was set.
    Graphics_D3D11_StateCache_SetVertexBuffer(g.vertexBuffer, stride);
    return 0;
}

}  // namespace

// This grows the general vertex buffer to hold at least this many bytes. The log message for a
// failure carries the size that was tried.
int Graphics_D3D11_GeneralBuffer_EnsureVertex(int bytes)
{
    D3D11GeneralBuffersRecord& g = D3D11GeneralBuffers;
    return Ensure(bytes, &g.vertexBuffer, &g.vertexBufferSize, D3D11_BIND_VERTEX_BUFFER,
                  u"汎用描画用の頂点バッファの作成に失敗しました( サイズ %d byte )\n");
}

int Graphics_D3D11_GeneralBuffer_EnsureIndex(int bytes)
{
    D3D11GeneralBuffersRecord& g = D3D11GeneralBuffers;
    return Ensure(bytes, &g.indexBuffer, &g.indexBufferSize, D3D11_BIND_INDEX_BUFFER,
                  u"汎用描画用のインデックスバッファの作成に失敗しました( サイズ %d byte )\n");
}

int Graphics_D3D11_GeneralBuffer_ReleaseVertex()
{
    D3D11GeneralBuffersRecord& g = D3D11GeneralBuffers;
    if (!g.vertexBuffer) return 0;
    // The state cache lets go of the buffer before it is released, so the cache never points at a
    // freed buffer.
    if (D3D11StateCache.vertexBuffer == g.vertexBuffer) Graphics_D3D11_StateCache_SetVertexBuffer(nullptr, 0);
    D3D11Buffer_Release(g.vertexBuffer);
    g.vertexBuffer = nullptr;
    g.vertexBufferSize = 0;
    return 0;
}

int Graphics_D3D11_GeneralBuffer_ReleaseIndex()
{
    D3D11GeneralBuffersRecord& g = D3D11GeneralBuffers;
    if (!g.indexBuffer) return 0;
    // The cached index binding is cleared only when a device exists, and its format goes back to
    // R16_UINT.
    if (D3D11StateCache.indexBuffer == g.indexBuffer && Ready()) {
        D3D11StateCache.indexBuffer = nullptr;
        D3D11StateCache.indexFormat = DXGI_FORMAT_R16_UINT;
    }
    D3D11Buffer_Release(g.indexBuffer);
    g.indexBuffer = nullptr;
    g.indexBufferSize = 0;
    return 0;
}

int Graphics_D3D11_GeneralBuffer_Draw(int type, int topology, const void* vertices, int count, int setVertexShader)
{
    // State objects are applied after the uploads and bindings, then count vertices are drawn from
    // vertex 0.
    if (Prepare(type, topology, vertices, count, setVertexShader) < 0) return -1;
    Graphics_D3D11_StateObject_ApplyAll();
    D3D11Ctx_Draw(static_cast<UINT>(count), 0);
    return 0;
}

int Graphics_D3D11_GeneralBuffer_DrawIndexed(int type, int topology, const void* vertices, int count,
                                             const void* indices, int indexCount, DXGI_FORMAT format,
                                             int setVertexShader)
{
    D3D11GeneralBuffersRecord& g = D3D11GeneralBuffers;
    D3D11StateCacheRecord& c = D3D11StateCache;
    // Indices are 4 bytes for R32_UINT and 2 bytes for any other format.
    const int indexSize = format == DXGI_FORMAT_R32_UINT ? 4 : 2;
    // The cap keeps the index bytes plus the reserve within an int. With 2-byte indices, the limit
    // is (INT32_MAX - 16400) / 2 indices.
    if (indexCount <= 0 || indexCount > (INT32_MAX - 16400) / indexSize) return -1;
    const int indexBytes = indexCount * indexSize;
    // These are the same checks Prepare makes, repeated here so the multiplication below cannot
    // overflow.
    if (type < 0 || type > 6 || count <= 0 ||
        static_cast<int64_t>(count) * D3D11VertexStrides[type] > INT32_MAX - 16400)
        return -1;
    // Both buffers are grown before Prepare uploads anything. A failed index buffer therefore
    // stops the draw before any vertex data or state changes.
    if (Graphics_D3D11_GeneralBuffer_EnsureVertex(count * D3D11VertexStrides[type]) < 0) return -1;
    if (Graphics_D3D11_GeneralBuffer_EnsureIndex(indexBytes) < 0 || !g.indexBuffer) return -1;
    if (Prepare(type, topology, vertices, count, setVertexShader) < 0) return -1;
    const D3D11_BOX box{0, 0, 0, static_cast<UINT>(indexBytes), 1, 1};
    D3D11Ctx_UpdateSubresource_Marshal(g.indexBuffer, 0, &box, indices, 0, 0, 0);
    // The index binding is cached by buffer and format, so a change in format alone also rebinds
    // it.
    if ((g.indexBuffer != c.indexBuffer || c.indexFormat != static_cast<int32_t>(format) || Forced()) && Ready()) {
        D3D11Ctx_IASetIndexBuffer(g.indexBuffer, format, 0);
        c.indexBuffer = g.indexBuffer;
        c.indexFormat = format;
    }
    Graphics_D3D11_StateObject_ApplyAll();
    D3D11Ctx_DrawIndexed(static_cast<UINT>(indexCount), 0, 0);
    return 0;
}

}  // namespace KyLib
