/*
 * Thin wrappers over the Direct3D 9 object and device held in D3D9GlobalObjects, plus loading
 * d3d9.dll and creating and releasing the Direct3D object and device. Most wrappers pass one call
 * unchanged to Object() or Device() and return its HRESULT. Many also get a _Marshal/_Unpack pair
 * built on MainThreadTrio: _Marshal takes the wrapper's arguments plus a trailing flag, and
 * _Unpack replays a MainThreadCallRecord. Setup must run in order: D3D9Api_LoadLibrary, then
 * D3D9Api_CreateDirect3D, then D3D9Api_CreateDevice, because each step reads what the one before
 * stored. D3D9Obj_FitMultiSample lowers a multisample count and clamps its quality, and device
 * setup applies it to GfxDevice's settings.
 */
#include "d3d9/KyD3D9Api.h"

#include "base/KySystemDll.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsMode.h"
#include "log/KyLog.h"
#include "soft/KySoftRender.h"
#include "win/kernel.h"
#include "window/KyWindow.h"

namespace KyLib {

// Shared state of the back end: the module handle, the Direct3D object and device, swap chain 0
// and the vertex-processing settings. When an Ex object or Ex device exists, its Ex pointer and
// plain pointer name the same object.
constinit D3D9GlobalObjectsRecord D3D9GlobalObjects{};
constinit int32_t D3D9InScene = 0;

namespace {

// Accessors for the stored object and device. Neither checks for null, so any wrapper that uses
// them needs D3D9Api_CreateDirect3D or D3D9Api_CreateDevice to have succeeded first.
IDirect3D9* Object() { return D3D9GlobalObjects.Direct3D9; }
IDirect3DDevice9* Device() { return D3D9GlobalObjects.Device9; }

// The trio's main-thread pair of a plain wrapper X.
#define KY_D3D9_PAIR(name, params, args)                                                         \
    int32_t name##_Marshal params { return MainThreadTrio<&name>::Marshal<name##_Unpack> args; } \
    int32_t name##_Unpack(MainThreadCallRecord* record) { return MainThreadTrio<&name>::Unpack(record); }

// The plain forms of the hand-off-only calls.
int32_t CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer)
{
    // Returns -1 when there is no device instead of calling through null. Any result other than
    // D3D_OK also maps to -1. The trailing nullptr fills the device call's shared-handle argument.
    if (!Device()) return -1;
    return Device()->CreateIndexBuffer(length, usage, format, pool, buffer, nullptr) == D3D_OK ? 0 : -1;
}
int32_t CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer)
{
    if (!Device()) return -1;
    // Same checks and result mapping as the index-buffer creator above, for a vertex buffer
    // described by its FVF code.
    return Device()->CreateVertexBuffer(length, usage, fvf, pool, buffer, nullptr) == D3D_OK ? 0 : -1;
}
// Unlike the two creators above, this has no device check and returns the raw HRESULT.
HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                      const POINT* point)
{
    return Device()->UpdateSurface(source, sourceRect, destination, point);
}
HRESULT TexLockRect(IDirect3DTexture9* texture, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    return texture->LockRect(level, locked, rect, flags);
}
HRESULT TexUnlockRect(IDirect3DTexture9* texture, UINT level) { return texture->UnlockRect(level); }
HRESULT CubeGetSurface(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface)
{
    return texture->GetCubeMapSurface(face, level, surface);
}
HRESULT CubeLockRect(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked,
                     const RECT* rect, DWORD flags)
{
    return texture->LockRect(face, level, locked, rect, flags);
}
HRESULT CubeUnlockRect(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level)
{
    return texture->UnlockRect(face, level);
}
// Goes through ComObject_Release and returns its count result unchanged.
ULONG Release(IUnknown* object) { return ComObject_Release(object); }

// One CheckDeviceMultiSampleType walk: lowers the count until the format
// supports it; the quality levels of the count found, or -1 when the
// no-reduce flag forbade lowering.
int64_t FitOne(D3DFORMAT format, int32_t* count, int32_t noReduce)
{
    // Starts at 0, so when *count is already 0 the loop never runs and 0 levels come back.
    DWORD levels = 0;
    // Support is checked for the current window mode, because the check takes a windowed flag.
    const BOOL windowed = WindowedModeQuery() ? TRUE : FALSE;
    // Adapter 0 and the hardware device type are fixed. Example: count 8 on a format supporting
    // only 4. The checks at 8, 7, 6 and 5 fail and lower the count, 4 passes, and its quality
    // levels are returned with *count left at 4.
    while (*count > 0 &&
           Object()->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, format, windowed,
                                                static_cast<D3DMULTISAMPLE_TYPE>(*count), &levels) != D3D_OK) {
        // With noReduce set, the first failing count ends the walk with -1 and leaves *count
        // unchanged.
        if (noReduce) return -1;
        --*count;
    }
    return levels;
}

}  // namespace

// ---- Direct3D object ---------------------------------------------------------------------------------------

HRESULT D3D9Obj_CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT targetFormat,
                                       D3DFORMAT depthFormat)
{
    // Straight pass-throughs to the Direct3D object. They return the object's own HRESULTs and
    // values and do no checking of their own.
    return Object()->CheckDepthStencilMatch(adapter, type, adapterFormat, targetFormat, depthFormat);
}
HRESULT D3D9Obj_CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                  D3DRESOURCETYPE resource, D3DFORMAT format)
{
    return Object()->CheckDeviceFormat(adapter, type, adapterFormat, usage, resource, format);
}
HRESULT D3D9Obj_GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier)
{
    return Object()->GetAdapterIdentifier(adapter, flags, identifier);
}
HMONITOR D3D9Obj_GetAdapterMonitor(UINT adapter) { return Object()->GetAdapterMonitor(adapter); }
HRESULT D3D9Obj_GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps)
{
    return Object()->GetDeviceCaps(adapter, type, caps);
}

// Fits the colour format first, then D3DFMT_D16 starting from the count the colour pass left, so
// the depth pass can only lower that count further. Returns -1 with quality 0 when noReduce
// forbade a needed lowering, and 0 otherwise. A count driven to 0 means no multisampling and also
// zeroes the quality.
int32_t D3D9Obj_FitMultiSample(D3DFORMAT format, int32_t* count, int32_t* quality, int32_t noReduce)
{
    const int64_t colourLevels = FitOne(format, count, noReduce);
    if (colourLevels < 0) {
        *quality = 0;
        return -1;
    }
    if (*count == 0) {
        *quality = 0;
        return 0;
    }
    // The depth check reuses *count as the colour pass left it, so a lowering here is not
    // re-checked against the colour format.
    const int64_t depthLevels = FitOne(D3DFMT_D16, count, noReduce);
    if (depthLevels < 0) {
        *quality = 0;
        return -1;
    }
    if (*count == 0) {
        *quality = 0;
        return 0;
    }
    // The smaller level count less one, compared unsigned.
    const uint32_t most = static_cast<uint32_t>(std::min(colourLevels, depthLevels)) - 1u;
    // Example: colour levels 4 and depth levels 2 give most 1, so a requested quality 3 becomes 1.
    // The unsigned compare also turns a negative quality such as -1 into a large value, which is
    // then clamped to most.
    if (static_cast<uint32_t>(*quality) > most) *quality = static_cast<int32_t>(most);
    return 0;
}
// The generated _Marshal puts the trailing flag first when it forwards, the order every pair in
// this file uses.
KY_D3D9_PAIR(D3D9Obj_FitMultiSample,
             (D3DFORMAT format, int32_t* count, int32_t* quality, int32_t noReduce, int32_t flag),
             (flag, format, count, quality, noReduce))

// ---- Device ------------------------------------------------------------------------------------------------------

HRESULT D3D9Dev_BeginScene() { return Device()->BeginScene(); }
// Device wrappers pass to Device() unchanged. Only the ones followed by a pair can also be called
// through _Marshal.
HRESULT D3D9Dev_Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil)
{
    return Device()->Clear(count, rects, flags, colour, z, stencil);
}
HRESULT D3D9Dev_ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR colour)
{
    return Device()->ColorFill(surface, rect, colour);
}
// Pair for ColorFill. It fills a rectangle of a surface with one colour, taking the flag after the
// colour.
KY_D3D9_PAIR(D3D9Dev_ColorFill, (IDirect3DSurface9 * surface, const RECT* rect, D3DCOLOR colour, int32_t flag),
             (flag, surface, rect, colour))
HRESULT D3D9Dev_CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture9** texture, HANDLE* shared)
{
    return Device()->CreateCubeTexture(edge, levels, usage, format, pool, texture, shared);
}
KY_D3D9_PAIR(D3D9Dev_CreateCubeTexture,
             (UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DCubeTexture9** texture,
              HANDLE* shared, int32_t flag),
             (flag, edge, levels, usage, format, pool, texture, shared))
HRESULT D3D9Dev_CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                                          DWORD quality, BOOL discard, IDirect3DSurface9** surface, HANDLE* shared)
{
    return Device()->CreateDepthStencilSurface(width, height, format, samples, quality, discard, surface, shared);
}
KY_D3D9_PAIR(D3D9Dev_CreateDepthStencilSurface,
             (UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples, DWORD quality, BOOL discard,
              IDirect3DSurface9** surface, HANDLE* shared, int32_t flag),
             (flag, width, height, format, samples, quality, discard, surface, shared))
int32_t D3D9Dev_CreateIndexBuffer_Marshal(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                          IDirect3DIndexBuffer9** buffer, int32_t flag)
{
    // The hand-off form of index-buffer creation checks for a device before marshalling. A missing
    // device therefore fails at once with -1, and the replayed plain call checks again.
    if (!Device()) return -1;
    return MainThreadTrio<&CreateIndexBuffer>::Marshal<D3D9Dev_CreateIndexBuffer_Unpack>(flag, length, usage, format,
                                                                                         pool, buffer);
}
int32_t D3D9Dev_CreateIndexBuffer_Unpack(MainThreadCallRecord* record)
{
    return MainThreadTrio<&CreateIndexBuffer>::Unpack(record);
}
HRESULT D3D9Dev_CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9** surface, HANDLE* shared)
{
    return Device()->CreateOffscreenPlainSurface(width, height, format, pool, surface, shared);
}
KY_D3D9_PAIR(D3D9Dev_CreateOffscreenPlainSurface,
             (UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9** surface, HANDLE* shared,
              int32_t flag),
             (flag, width, height, format, pool, surface, shared))
HRESULT D3D9Dev_CreatePixelShader(const DWORD* code, SIZE_T size, IDirect3DPixelShader9** shader)
{
    return Device()->CreatePixelShader(code, size, shader);
}
KY_D3D9_PAIR(D3D9Dev_CreatePixelShader, (const DWORD* code, SIZE_T size, IDirect3DPixelShader9** shader, int32_t flag),
             (flag, code, size, shader))
HRESULT D3D9Dev_CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                                   DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared)
{
    return Device()->CreateRenderTarget(width, height, format, samples, quality, lockable, surface, shared);
}
KY_D3D9_PAIR(D3D9Dev_CreateRenderTarget,
             (UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples, DWORD quality, BOOL lockable,
              IDirect3DSurface9** surface, HANDLE* shared, int32_t flag),
             (flag, width, height, format, samples, quality, lockable, surface, shared))
HRESULT D3D9Dev_CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** texture, HANDLE* shared)
{
    return Device()->CreateTexture(width, height, levels, usage, format, pool, texture, shared);
}
KY_D3D9_PAIR(D3D9Dev_CreateTexture,
             (UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
              IDirect3DTexture9** texture, HANDLE* shared, int32_t flag),
             (flag, width, height, levels, usage, format, pool, texture, shared))
int32_t D3D9Dev_CreateVertexBuffer_Marshal(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                           IDirect3DVertexBuffer9** buffer, int32_t flag)
{
    // Same early device check as the index-buffer hand-off above, here for vertex buffers.
    if (!Device()) return -1;
    return MainThreadTrio<&CreateVertexBuffer>::Marshal<D3D9Dev_CreateVertexBuffer_Unpack>(flag, length, usage, fvf,
                                                                                           pool, buffer);
}
int32_t D3D9Dev_CreateVertexBuffer_Unpack(MainThreadCallRecord* record)
{
    return MainThreadTrio<&CreateVertexBuffer>::Unpack(record);
}
HRESULT D3D9Dev_CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration)
{
    return Device()->CreateVertexDeclaration(elements, declaration);
}
HRESULT D3D9Dev_CreateVertexShader(const DWORD* code, SIZE_T size, IDirect3DVertexShader9** shader)
{
    return Device()->CreateVertexShader(code, size, shader);
}
KY_D3D9_PAIR(D3D9Dev_CreateVertexShader,
             (const DWORD* code, SIZE_T size, IDirect3DVertexShader9** shader, int32_t flag),
             (flag, code, size, shader))
HRESULT D3D9Dev_CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                                    D3DPOOL pool, IDirect3DVolumeTexture9** texture, HANDLE* shared)
{
    return Device()->CreateVolumeTexture(width, height, depth, levels, usage, format, pool, texture, shared);
}
// Running count of draw calls. Each of the three draw wrappers below adds one before drawing,
// whether or not the draw then succeeds.
constinit int64_t D3D9DrawCallCount = 0;

HRESULT D3D9Dev_DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT vertexCount,
                                     UINT startIndex, UINT primitives)
{
    ++D3D9DrawCallCount;
    return Device()->DrawIndexedPrimitive(type, baseVertex, minIndex, vertexCount, startIndex, primitives);
}
HRESULT D3D9Dev_DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT primitives,
                                       const void* indices, D3DFORMAT indexFormat, const void* vertices, UINT stride)
{
    ++D3D9DrawCallCount;
    return Device()->DrawIndexedPrimitiveUP(type, minIndex, vertexCount, primitives, indices, indexFormat, vertices,
                                            stride);
}
HRESULT D3D9Dev_DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitives, const void* vertices, UINT stride)
{
    ++D3D9DrawCallCount;
    return Device()->DrawPrimitiveUP(type, primitives, vertices, stride);
}
HRESULT D3D9Dev_EndScene() { return Device()->EndScene(); }
HRESULT D3D9Dev_GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface)
{
    return Device()->GetBackBuffer(swapChain, index, type, surface);
}
HRESULT D3D9Dev_GetDepthStencilSurface(IDirect3DSurface9** surface)
{
    return Device()->GetDepthStencilSurface(surface);
}
HRESULT D3D9Dev_GetDeviceCaps(D3DCAPS9* caps) { return Device()->GetDeviceCaps(caps); }
HRESULT D3D9Dev_GetMaterial(D3DMATERIAL9* material) { return Device()->GetMaterial(material); }
HRESULT D3D9Dev_GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination)
{
    return Device()->GetRenderTargetData(renderTarget, destination);
}
HRESULT D3D9Dev_LightEnable(DWORD index, BOOL enable) { return Device()->LightEnable(index, enable); }
HRESULT D3D9Dev_SetDepthStencilSurface(IDirect3DSurface9* surface) { return Device()->SetDepthStencilSurface(surface); }
HRESULT D3D9Dev_SetDialogBoxMode(BOOL enable) { return Device()->SetDialogBoxMode(enable); }
HRESULT D3D9Dev_SetFVF(DWORD fvf) { return Device()->SetFVF(fvf); }
HRESULT D3D9Dev_SetIndices(IDirect3DIndexBuffer9* buffer) { return Device()->SetIndices(buffer); }
HRESULT D3D9Dev_SetLight(DWORD index, const D3DLIGHT9* light) { return Device()->SetLight(index, light); }
HRESULT D3D9Dev_SetMaterial(const D3DMATERIAL9* material) { return Device()->SetMaterial(material); }
HRESULT D3D9Dev_SetPixelShader(IDirect3DPixelShader9* shader) { return Device()->SetPixelShader(shader); }
HRESULT D3D9Dev_SetPixelShaderConstantB(UINT start, const BOOL* values, UINT count)
{
    return Device()->SetPixelShaderConstantB(start, values, count);
}
HRESULT D3D9Dev_SetPixelShaderConstantF(UINT start, const float* values, UINT count)
{
    return Device()->SetPixelShaderConstantF(start, values, count);
}
HRESULT D3D9Dev_SetPixelShaderConstantI(UINT start, const int* values, UINT count)
{
    return Device()->SetPixelShaderConstantI(start, values, count);
}
HRESULT D3D9Dev_SetRenderState(D3DRENDERSTATETYPE state, DWORD value) { return Device()->SetRenderState(state, value); }
HRESULT D3D9Dev_SetRenderTarget(DWORD index, IDirect3DSurface9* surface)
{
    return Device()->SetRenderTarget(index, surface);
}
HRESULT D3D9Dev_SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
    return Device()->SetSamplerState(sampler, type, value);
}
HRESULT D3D9Dev_SetScissorRect(const RECT* rect) { return Device()->SetScissorRect(rect); }
HRESULT D3D9Dev_SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride)
{
    return Device()->SetStreamSource(stream, buffer, offset, stride);
}
HRESULT D3D9Dev_SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) { return Device()->SetTexture(stage, texture); }
HRESULT D3D9Dev_SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    return Device()->SetTextureStageState(stage, type, value);
}
HRESULT D3D9Dev_SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    return Device()->SetTransform(state, matrix);
}
HRESULT D3D9Dev_SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration)
{
    return Device()->SetVertexDeclaration(declaration);
}
HRESULT D3D9Dev_SetVertexShader(IDirect3DVertexShader9* shader) { return Device()->SetVertexShader(shader); }
HRESULT D3D9Dev_SetVertexShaderConstantB(UINT start, const BOOL* values, UINT count)
{
    return Device()->SetVertexShaderConstantB(start, values, count);
}
HRESULT D3D9Dev_SetVertexShaderConstantF(UINT start, const float* values, UINT count)
{
    return Device()->SetVertexShaderConstantF(start, values, count);
}
HRESULT D3D9Dev_SetVertexShaderConstantI(UINT start, const int* values, UINT count)
{
    return Device()->SetVertexShaderConstantI(start, values, count);
}
HRESULT D3D9Dev_SetViewport(const D3DVIEWPORT9* viewport) { return Device()->SetViewport(viewport); }
HRESULT D3D9Dev_StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                            const RECT* destinationRect, D3DTEXTUREFILTERTYPE filter)
{
    return Device()->StretchRect(source, sourceRect, destination, destinationRect, filter);
}
// Collapses the device state to 0 for D3D_OK and 1 for any other result, so callers cannot tell a
// lost device from one ready to reset.
int32_t D3D9Dev_TestCooperativeLevel() { return Device()->TestCooperativeLevel() == D3D_OK ? 0 : 1; }
// No plain D3D9Dev_UpdateSurface exists. This pair wraps the file's own UpdateSurface helper
// directly.
int32_t D3D9Dev_UpdateSurface_Marshal(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                                      const POINT* point, int32_t flag)
{
    return MainThreadTrio<&UpdateSurface>::Marshal<D3D9Dev_UpdateSurface_Unpack>(flag, source, sourceRect, destination,
                                                                                 point);
}
int32_t D3D9Dev_UpdateSurface_Unpack(MainThreadCallRecord* record)
{
    return MainThreadTrio<&UpdateSurface>::Unpack(record);
}
// Copies a source texture into a destination texture through the device; its pair below allows the
// hand-off form.
HRESULT D3D9Dev_UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination)
{
    return Device()->UpdateTexture(source, destination);
}
KY_D3D9_PAIR(D3D9Dev_UpdateTexture, (IDirect3DBaseTexture9 * source, IDirect3DBaseTexture9* destination, int32_t flag),
             (flag, source, destination))

// ---- Objects passed first ---------------------------------------------------------------------------------------

HRESULT D3D9Tex_GetSurfaceLevel(IDirect3DTexture9* texture, UINT level, IDirect3DSurface9** surface)
{
    // Calls on the texture passed first rather than on the device, so it needs no device pointer.
    return texture->GetSurfaceLevel(level, surface);
}
KY_D3D9_PAIR(D3D9Tex_GetSurfaceLevel,
             (IDirect3DTexture9 * texture, UINT level, IDirect3DSurface9** surface, int32_t flag),
             (flag, texture, level, surface))
// The hand-off-only calls: X_Marshal over a plain function of this file.
#define KY_D3D9_HANDOFF_PAIR(name, plain, params, args)                                           \
    int32_t name##_Marshal params { return MainThreadTrio<&plain>::Marshal<name##_Unpack> args; } \
    int32_t name##_Unpack(MainThreadCallRecord* record) { return MainThreadTrio<&plain>::Unpack(record); }
KY_D3D9_HANDOFF_PAIR(D3D9Tex_LockRect, TexLockRect,
                     (IDirect3DTexture9 * texture, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags,
                      int32_t flag),
                     (flag, texture, level, locked, rect, flags))
KY_D3D9_HANDOFF_PAIR(D3D9Tex_UnlockRect, TexUnlockRect, (IDirect3DTexture9 * texture, UINT level, int32_t flag),
                     (flag, texture, level))
KY_D3D9_HANDOFF_PAIR(D3D9Cube_GetCubeMapSurface, CubeGetSurface,
                     (IDirect3DCubeTexture9 * texture, D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface,
                      int32_t flag),
                     (flag, texture, face, level, surface))
KY_D3D9_HANDOFF_PAIR(D3D9Cube_LockRect, CubeLockRect,
                     (IDirect3DCubeTexture9 * texture, D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked,
                      const RECT* rect, DWORD flags, int32_t flag),
                     (flag, texture, face, level, locked, rect, flags))
KY_D3D9_HANDOFF_PAIR(D3D9Cube_UnlockRect, CubeUnlockRect,
                     (IDirect3DCubeTexture9 * texture, D3DCUBEMAP_FACES face, UINT level, int32_t flag),
                     (flag, texture, face, level))
KY_D3D9_HANDOFF_PAIR(D3D9Com_Release, Release, (IUnknown * object, int32_t flag), (flag, object))
#undef KY_D3D9_HANDOFF_PAIR

HRESULT D3D9Surf_LockRect(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    // Locks a surface rectangle; the locked record receives the pitch and data pointer from the
    // surface itself.
    return surface->LockRect(locked, rect, flags);
}
KY_D3D9_PAIR(D3D9Surf_LockRect,
             (IDirect3DSurface9 * surface, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags, int32_t flag),
             (flag, surface, locked, rect, flags))
HRESULT D3D9Surf_UnlockRect(IDirect3DSurface9* surface) { return surface->UnlockRect(); }
KY_D3D9_PAIR(D3D9Surf_UnlockRect, (IDirect3DSurface9 * surface, int32_t flag), (flag, surface))

HRESULT D3D9Buf_Lock(IDirect3DResource9* buffer, UINT offset, UINT size, void** data, DWORD flags)
{
    // Tells the buffer kind by its resource type. An index buffer is locked as one; any other
    // resource is cast to a vertex buffer, so only those two kinds belong here.
    if (buffer->GetType() == D3DRTYPE_INDEXBUFFER)
        return static_cast<IDirect3DIndexBuffer9*>(buffer)->Lock(offset, size, data, flags);
    return static_cast<IDirect3DVertexBuffer9*>(buffer)->Lock(offset, size, data, flags);
}
KY_D3D9_PAIR(D3D9Buf_Lock,
             (IDirect3DResource9 * buffer, UINT offset, UINT size, void** data, DWORD flags, int32_t flag),
             (flag, buffer, offset, size, data, flags))
HRESULT D3D9Buf_Unlock(IDirect3DResource9* buffer)
{
    // Uses the same type test as the lock, so the unlock goes to the interface the lock used.
    if (buffer->GetType() == D3DRTYPE_INDEXBUFFER) return static_cast<IDirect3DIndexBuffer9*>(buffer)->Unlock();
    return static_cast<IDirect3DVertexBuffer9*>(buffer)->Unlock();
}
KY_D3D9_PAIR(D3D9Buf_Unlock, (IDirect3DResource9 * buffer, int32_t flag), (flag, buffer))
#undef KY_D3D9_PAIR

// ---- Module and objects -----------------------------------------------------------------------------------------

int32_t D3D9Api_LoadLibrary()
{
    // On success, stores the handle and returns 0. On failure, logs and returns -1, leaving the
    // handle null.
    D3D9GlobalObjects.D3D9Module = LoadLibraryW(u"d3d9.dll");
    if (D3D9GlobalObjects.D3D9Module) return 0;
    LogTextAddWide(u"d3d9.dll の読み込みに失敗しました\n");
    return -1;
}

int32_t D3D9Api_FreeLibrary()
{
    // Nothing loaded is not an error. Clearing the handle afterwards makes a second call a no-op.
    if (!D3D9GlobalObjects.D3D9Module) return 0;
    LogTextAddWide(u"d3d9.dll の解放 1\n");
    FreeLibrary(D3D9GlobalObjects.D3D9Module);
    D3D9GlobalObjects.D3D9Module = nullptr;
    return 0;
}

int32_t D3D9Api_CreateDirect3D()
{
    D3D9GlobalObjectsRecord& o = D3D9GlobalObjects;
    // Any earlier object is released first so a repeat call does not leak it. Both pointers are
    // then cleared, because the Ex pointer names the same object.
    if (o.Direct3D9) o.Direct3D9->Release();
    o.Direct3D9 = nullptr;
    o.Direct3D9Ex = nullptr;
    // The Ex object is tried unless NoDirect3D9Ex is set, which a failed Ex device creation does.
    // A missing Direct3DCreate9Ex export or a failed call falls through to the plain object with
    // no failure logged.
    if (!o.NoDirect3D9Ex) {
        LogTextAddWide(u"IDirect3D9Ex オブジェクトを取得します.... ");
        const auto createEx =
            reinterpret_cast<PFN_DIRECT3D_CREATE9_EX>(GetProcAddress(o.D3D9Module, "Direct3DCreate9Ex"));
        if (createEx) {
            IDirect3D9Ex* object = nullptr;
            // One object fills both pointers, so D3D9Api_ReleaseDirect3D releases it once, through
            // Direct3D9.
            if (createEx(D3D_SDK_VERSION, &object) == D3D_OK && object) o.Direct3D9Ex = object, o.Direct3D9 = object;
        }
    }
    // Fallback path. Returns -1 when the export is missing or the call gives null, leaving
    // Direct3D9 null.
    if (!o.Direct3D9) {
        LogTextAddWide(u"IDirect3D9 オブジェクトを取得します.... ");
        const auto create = reinterpret_cast<PFN_DIRECT3D_CREATE9>(GetProcAddress(o.D3D9Module, "Direct3DCreate9"));
        if (!create) {
            LogTextAddWide(u"Direct3DCreate9 APIのアドレス取得に失敗しました\n");
            return -1;
        }
        o.Direct3D9 = create(D3D_SDK_VERSION);
        if (!o.Direct3D9) {
            LogTextAddWide(u"IDirect3D9 オブジェクトの取得に失敗しました\n");
            return -1;
        }
    }
    // Reached by both the Ex and the plain path, so the success message follows whichever start
    // message was logged.
    LogTextAddWide(u"成功\n");
    return 0;
}

ULONG D3D9Api_ReleaseDirect3D()
{
    D3D9GlobalObjectsRecord& o = D3D9GlobalObjects;
    if (!o.Direct3D9) return 0;
    // Returns the reference count left after the release, or 0 when nothing was held.
    const ULONG left = o.Direct3D9->Release();
    o.Direct3D9 = nullptr;
    o.Direct3D9Ex = nullptr;
    return left;
}

int32_t D3D9Api_CreateDevice()
{
    D3D9GlobalObjectsRecord& o = D3D9GlobalObjects;
    GraphicsStateRecord& g = GraphicsState;
    D3DPRESENT_PARAMETERS p{};
    // In windowed mode the screen size is the back-buffer size; full screen replaces it with the
    // chosen display mode.
    p.BackBufferWidth = static_cast<UINT>(g.screenWidth);
    p.BackBufferHeight = static_cast<UINT>(g.screenHeight);
    D3DDISPLAYMODEEX modeEx{};
    const bool windowed = WindowedModeQuery() != 0;
    if (windowed) {
        D3DDISPLAYMODE desktop{};
        // In a window, the back buffer takes the desktop format, and colourBits and the soft
        // renderer's default follow it. X8R8G8B8 gives 32 bits and format 1, the three 16-bit
        // formats give 16 and format 0, and any other format leaves both unchanged.
        Object()->GetAdapterDisplayMode(0, &desktop);
        p.BackBufferFormat = desktop.Format;
        p.BackBufferCount = 1;
        p.Windowed = TRUE;
        // Copy swap without multisampling, discard with it, since Direct3D 9 allows a multisampled
        // back buffer only with the discard swap effect.
        p.SwapEffect = GfxDevice.MultiSampleCount == 0 ? D3DSWAPEFFECT_COPY : D3DSWAPEFFECT_DISCARD;
        if (desktop.Format == D3DFMT_X8R8G8B8) {
            g.colourBits = 32;
            SoftRenderDefaultFormatSet(1);
        } else if (desktop.Format == D3DFMT_R5G6B5 || desktop.Format == D3DFMT_X1R5G5B5 ||
                   desktop.Format == D3DFMT_A1R5G5B5) {
            g.colourBits = 16;
            SoftRenderDefaultFormatSet(0);
        }
        // Composition mode 2 turns desktop composition off in a window; every other mode turns it
        // on.
        DesktopCompositionEnable(GfxDevice.DesktopCompositionMode == 2 ? 0 : 1);
    } else {
        // Full screen takes its size, rate and depth from the chosen display mode. A 16-bit mode
        // uses R5G6B5 when the adapter lists any modes in it, else X1R5G5B5. A depth other than 16
        // or 32 fails with -1 before any device is made.
        ChooseFullScreenMode();
        const DisplayModeEntry mode = ChosenDisplayMode();
        D3DFORMAT format;
        if (mode.colourBits == 16)
            format = Object()->GetAdapterModeCount(0, D3DFMT_R5G6B5) ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
        else if (mode.colourBits == 32) format = D3DFMT_X8R8G8B8;
        else {
            LogTextAddWide(u"非対応のバックバッファービット深度が指定されました\n");
            return -1;
        }
        LogFormatAddWide(u"画面解像度を %u x %u  リフレッシュレートを %dHz に変更します", mode.width, mode.height,
                         mode.refreshRate);
        p.BackBufferWidth = static_cast<UINT>(mode.width);
        p.BackBufferHeight = static_cast<UINT>(mode.height);
        p.BackBufferFormat = format;
        p.BackBufferCount = 1;
        p.Windowed = FALSE;
        p.FullScreen_RefreshRateInHz = static_cast<UINT>(mode.refreshRate);
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        // The extended mode record is passed only when an Ex device is made full screen; a
        // windowed Ex device gets null instead.
        modeEx = D3DDISPLAYMODEEX{
            24,     static_cast<UINT>(mode.width),  static_cast<UINT>(mode.height), static_cast<UINT>(mode.refreshRate),
            format, D3DSCANLINEORDERING_PROGRESSIVE};
        // Full screen disables composition unless mode 1 is set. The log line appears only when
        // the runtime table holds DwmEnableComposition.
        if (GfxDevice.DesktopCompositionMode != 1) {
            DesktopCompositionEnable(0);
            if (RuntimeApiTable.DwmEnableComposition) LogTextAddWide(u"Desktop Window Manager を無効にしました\n");
        }
    }
    p.hDeviceWindow = DrawWindowHandleQuery();
    // No depth buffer is made automatically with the device; depth-stencil surfaces come from
    // D3D9Dev_CreateDepthStencilSurface.
    p.EnableAutoDepthStencil = FALSE;
    // A lockable back buffer is requested only without multisampling, as Direct3D 9 does not allow
    // a lockable multisampled back buffer.
    p.Flags = GfxDevice.MultiSampleCount == 0 ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
    // noVsync presents at once; otherwise each present waits for one vertical retrace.
    p.PresentationInterval = g.noVsync ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_ONE;
    // With noReduce 0 the fit can only lower the count and never returns -1. It writes the fitted
    // count and quality back into GfxDevice, so later readers see what the device was made with.
    if (GfxDevice.MultiSampleCount != 0)
        D3D9Obj_FitMultiSample(p.BackBufferFormat, &GfxDevice.MultiSampleCount, &GfxDevice.MultiSampleQuality, 0);
    else GfxDevice.MultiSampleQuality = 0;
    p.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(GfxDevice.MultiSampleCount);
    p.MultiSampleQuality = static_cast<DWORD>(GfxDevice.MultiSampleQuality);

    // MultiThreadDevice adds the multithreaded flag to every creation attempt below.
    DWORD extra = GfxDevice.MultiThreadDevice ? D3DCREATE_MULTITHREADED : 0;
    // SoftwareVertexProcessingOnly equal to 1 skips the caps query and any mixed-processing
    // attempt; ShaderVersions is then left as it was.
    const bool softwareOnly = o.SoftwareVertexProcessingOnly == 1;
    if (softwareOnly) {
        o.MixedVertexProcessing = 0;
    } else {
        D3DCAPS9 caps{};
        Object()->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
        // Mixed processing needs both shader versions at 2.0 or above. The low word of each
        // version holds major and minor: for example, 0xFFFE0300 has low word 0x0300, which
        // passes.
        o.MixedVertexProcessing =
            (caps.VertexShaderVersion & 0xFFFF) >= 0x200 && (caps.PixelShaderVersion & 0xFFFF) >= 0x200 ? 1 : 0;
        o.ShaderVersions[0] = static_cast<int32_t>(caps.VertexShaderVersion);
    }
    HWND focus = MainWindowHandleQuery();
    // The lambda reads MixedVertexProcessing each time it is called, so the retry made after
    // clearing it asks for software processing.
    auto flags = [&] {
        return (o.MixedVertexProcessing ? D3DCREATE_MIXED_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING) |
               extra;
    };
    auto logProcessing = [&] {
        LogTextAddWide(o.MixedVertexProcessing ? u"ハードウエア頂点演算を使用します\n"
                                               : u"ソフトウエア頂点演算を使用します\n");
    };
    // With software-only set, the first attempt is skipped by leaving result as E_FAIL, so exactly
    // one creation runs, with software processing.
    if (o.Direct3D9Ex) {
        if (!softwareOnly) LogTextAddWide(u"IDirect3DDevice9Ex オブジェクトを取得します.... ");
        IDirect3DDevice9Ex* device = nullptr;
        HRESULT result = E_FAIL;
        if (!softwareOnly)
            result = o.Direct3D9Ex->CreateDeviceEx(0, D3DDEVTYPE_HAL, focus, flags(), &p, windowed ? nullptr : &modeEx,
                                                   &device);
        // A failed first attempt is retried once with software processing; MixedVertexProcessing
        // stays 0 if the retry succeeds.
        if (result != D3D_OK) {
            o.MixedVertexProcessing = 0;
            device = nullptr;
            result = o.Direct3D9Ex->CreateDeviceEx(0, D3DDEVTYPE_HAL, focus, flags(), &p, windowed ? nullptr : &modeEx,
                                                   &device);
        }
        // Failure sets NoDirect3D9Ex and returns -2, so a later D3D9Api_CreateDirect3D makes the
        // plain object and creation can then take the non-Ex path.
        if (result != D3D_OK) {
            o.NoDirect3D9Ex = 1;
            LogTextAddWide(u"Direct3DDevice9Ex の作成に失敗しました\n");
            return -2;
        }
        logProcessing();
        o.Device9Ex = device;
        o.Device9 = device;
        // The Ex device is told to queue at most one frame ahead.
        device->SetMaximumFrameLatency(1);
    } else {
        if (!softwareOnly) LogTextAddWide(u"IDirect3DDevice9 オブジェクトを取得します.... ");
        IDirect3DDevice9* device = nullptr;
        HRESULT result = E_FAIL;
        if (!softwareOnly) result = Object()->CreateDevice(0, D3DDEVTYPE_HAL, focus, flags(), &p, &device);
        if (result != D3D_OK) {
            o.MixedVertexProcessing = 0;
            device = nullptr;
            result = Object()->CreateDevice(0, D3DDEVTYPE_HAL, focus, flags(), &p, &device);
        }
        // The plain path has no fallback left and fails with -1, leaving Device9 null.
        if (result != D3D_OK) {
            LogTextAddWide(u"Direct3DDevice9 の作成に失敗しました\n");
            return -1;
        }
        logProcessing();
        o.Device9 = device;
    }
    // The first clear colour is the background colour in a window or with scaling mode 1, packed
    // as 0x00RRGGBB; otherwise it is black. Example: red 0x20, green 0x40 and blue 0x60 give
    // 0x00204060.
    const bool background = windowed || g.scalingMode == 1;
    const D3DCOLOR clear =
        background ? static_cast<D3DCOLOR>(g.backgroundRed << 16 | g.backgroundGreen << 8 | g.backgroundBlue) : 0;
    Device()->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    // Three clear-and-present rounds show the clear colour in the window before any frame is
    // drawn. The last clear, after the loop, leaves the back buffer cleared for the first frame.
    for (int i = 0; i < 3; ++i) {
        Device()->Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.0f, 0);
        Device()->Present(nullptr, nullptr, DrawWindowHandleQuery(), nullptr);
    }
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.0f, 0);
    // Swap chain 0 is kept in SwapChain0 and released by D3D9Api_ReleaseDevice.
    Device()->GetSwapChain(0, &o.SwapChain0);
    return 0;
}

int32_t D3D9Api_ReleaseDevice()
{
    D3D9GlobalObjectsRecord& o = D3D9GlobalObjects;
    // The swap chain is released first. Device9Ex names the same object as Device9, so only
    // Device9 is released and both pointers are cleared.
    if (o.SwapChain0) o.SwapChain0->Release();
    o.SwapChain0 = nullptr;
    if (o.Device9) {
        LogTextAddWide(u"Direct3DDevice9 の解放 2\n");
        o.Device9->Release();
        o.Device9 = nullptr;
        o.Device9Ex = nullptr;
    }
    return 0;
}

// Each returns 1 when its pointer is held and 0 otherwise; none of them checks that the object
// still works.
int32_t D3D9Api_HasDirect3D() { return D3D9GlobalObjects.Direct3D9 ? 1 : 0; }
int32_t D3D9Api_HasDirect3DEx() { return D3D9GlobalObjects.Direct3D9Ex ? 1 : 0; }
int32_t D3D9Api_HasDevice() { return D3D9GlobalObjects.Device9 ? 1 : 0; }

}  // namespace KyLib
