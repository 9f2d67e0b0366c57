// The vertex batch: 2D primitives append pre-transformed vertices to one
// system-memory array, drawn with one upload and one Draw when a state
// change, another topology or a full array forces it out; and the packed
// draw colour every batch vertex carries.
#include "base/KyProcess.h"
#include "base/KyScreenColor.h"
#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11DrawState.h"
#include "d3d11/KyD3D11Shaders.h"
#include "d3d11/KyD3D11StateCache.h"
#include "graphics/KyGraphics.h"
#include "handle/KyAsyncLoad.h"

namespace KyLib {

constinit D3D11VertexBatchRecord D3D11VertexBatch{};

namespace {

// Set while a flush binds its state: a setter that flushes must not start
// a second flush of the same vertices.
constinit bool gFlushing = false;

}  // namespace

int32_t Graphics_D3D11_VertexBatch_Flush_Unpack(MainThreadCallRecord*) { return Graphics_D3D11_VertexBatch_Flush(0); }

int Graphics_D3D11_VertexBatch_Flush(int onMainThread)
{
    if (onMainThread == 1) {
        MainThreadCallRecord record{};
        record.procedure = Graphics_D3D11_VertexBatch_Flush_Unpack;
        return MainThreadCall(&record);
    }
    if (!D3D11Api_HasDevice()) return -1;
    D3D11VertexBatchRecord& b = D3D11VertexBatch;
    if (gFlushing) return 0;
    if (b.pendingCount > 0 && !EndRequestFlagGet() && !b.skipFlag) {
        gFlushing = true;
        const int type = b.textureMode;
        const int stride = D3D11VertexStrides[type];
        const D3D11_BOX box{0, 0, 0, static_cast<UINT>(stride * b.pendingCount), 1, 1};
        D3D11Ctx_UpdateSubresource_Marshal(b.vertexBuffer, 0, &box, b.Staging, 0, 0, 0);
        Graphics_D3D11_StateCache_SetPrimitiveTopology(b.topology);
        Graphics_D3D11_StateCache_SetInputLayout(D3D11InputLayouts.standard[type]);
        Graphics_D3D11_StateCache_SetVertexShader(D3D11BaseShaderSet.StandardVertexShaders[type], 1);
        Graphics_D3D11_StateCache_SetVertexBuffer(b.vertexBuffer, stride);
        Graphics_D3D11_StateObject_ApplyAll();
        D3D11Ctx_Draw(static_cast<UINT>(b.pendingCount), 0);
        gFlushing = false;
    }
    b.pendingCount = 0;
    b.writePosition = b.Staging;
    return 0;
}

int D3D11FlushPendingDraws()
{
    Graphics_D3D11_VertexBatch_Flush(0);
    if (GraphicsHooks.ModelDeferredDrawFlush) GraphicsHooks.ModelDeferredDrawFlush();
    return 0;
}

uint32_t Graphics_D3D11_Color_PackDiffuse()
{
    const DrawSettingsRecord& s = DrawSettings;
    const uint32_t alpha = s.blendMode != 0 ? static_cast<uint32_t>(s.blendParam) & 0xFF : 255;
    const uint32_t red = s.brightness >> 16 & 0xFF, green = s.brightness >> 8 & 0xFF, blue = s.brightness & 0xFF;
    if (GfxDevice.VertexColorArgb) return alpha << 24 | red << 16 | green << 8 | blue;
    return alpha << 24 | blue << 16 | green << 8 | red;
}

int Graphics_D3D11_DrawState_RefreshDrawColor()
{
    D3D11VertexBatch.drawColor = Graphics_D3D11_Color_PackDiffuse();
    return 0;
}

uint32_t D3D11ShapeColour(uint32_t requested)
{
    const uint32_t draw = D3D11VertexBatch.drawColor;
    // Bits of red and blue in the packed colour.
    const int redShift = GfxDevice.VertexColorArgb ? 16 : 0, blueShift = 16 - redShift;
    const auto scale = [&](int shift, uint32_t wanted) { return ((draw >> shift & 0xFF) * wanted / 255) << shift; };
    int red = 0, green = 0, blue = 0;
    ScreenColorSplit(requested, &red, &green, &blue);
    return (draw & 0xFF000000u) | scale(redShift, static_cast<uint32_t>(red)) | scale(8, static_cast<uint32_t>(green)) |
           scale(blueShift, static_cast<uint32_t>(blue));
}

void* D3D11VertexBatchAppend(int count, int topology)
{
    if (GraphicsHooks.ModelDeferredDrawFlush) GraphicsHooks.ModelDeferredDrawFlush();
    D3D11VertexBatchRecord& b = D3D11VertexBatch;
    const int type = b.textureMode;
    if (b.topology != topology || b.pendingCount + count >= D3D11VertexCapacity(type)) {
        Graphics_D3D11_VertexBatch_Flush(0);
        b.topology = topology;
    }
    // A flush that could not run leaves no room.
    if (b.pendingCount + count >= D3D11VertexCapacity(type)) return nullptr;
    uint8_t* at = b.Staging + b.pendingCount * D3D11VertexStrides[type];
    b.pendingCount += count;
    b.writePosition = at + count * D3D11VertexStrides[type];
    return at;
}

}  // namespace KyLib
