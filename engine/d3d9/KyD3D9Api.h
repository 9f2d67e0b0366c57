#pragma once
// The Direct3D 9 call layer: one wrapper per interface method the back end
// uses, over the back end's global platform objects, with main-thread forms
// for the calls a loader thread makes, and the loading of d3d9.dll.
//
// D3D9Obj_ calls the Direct3D object, D3D9Dev_ the device; D3D9Tex_,
// D3D9Cube_, D3D9Surf_ and D3D9Buf_ the object passed first (D3D9Buf_
// serves vertex and index buffers alike). A trio exists three times: the
// plain wrapper, its _Marshal form with a trailing flag (set: the call runs
// on the main thread through MainThreadCall) and the _Unpack procedure the
// main thread runs (handle/KyMainThreadTrio.h). Wrappers return the method's
// HRESULT unless noted; they do not test that the objects exist.
#include <cstdint>

#include "handle/KyMainThreadTrio.h"
#include "win/d3d9.h"
#include "win/types.h"

namespace KyLib {

// The back end's platform objects and what the device set-up found. The
// vertical-blank object and its period are the graphics core's
// (VblankTimer, graphics/KyGraphics.h), which the software renderer shares.
struct D3D9GlobalObjectsRecord {
    HMODULE D3D9Module;
    IDirect3D9* Direct3D9;      // the Ex object too when Direct3DCreate9Ex made it
    IDirect3D9Ex* Direct3D9Ex;  // only when Direct3DCreate9Ex succeeded
    IDirect3DDevice9* Device9;  // the Ex device when CreateDeviceEx made it
    IDirect3DDevice9Ex* Device9Ex;
    IDirect3DSwapChain9* SwapChain0;
    IDirect3DVolumeTexture9* MaxLumVolume;
    int32_t NoDirect3D9Ex;                 // the Ex device failed once: never tried again
    int32_t SoftwareVertexProcessingOnly;  // setting: software vertex processing, no shader model
    int32_t DepthSizeGiven;                // setting: DepthWidth and DepthHeight were asked for
    int32_t DepthBitsGiven;                // setting: DepthBits was asked for
    D3DCAPS9 DeviceCaps;
    int32_t MixedVertexProcessing;  // the device does hardware (mixed) vertex processing
    int32_t TextureStageCount;
    int32_t HasTssArgTemp;
    int32_t HasBlendOp;
    int32_t UseBackBufferLock;      // reading the screen by locking the back buffer is faster
    D3DFORMAT ScreenFormat;         // the back buffer's
    D3DFORMAT FormatTable[38];      // device format per engine texture-format index, 0 none
    D3DFORMAT DepthFormatTable[3];  // 16, 24 and 32 bits
    IDirect3DSurface9* BackBuffer;
    int32_t SubBackBufferWidth, SubBackBufferHeight;
    IDirect3DTexture9* SubBackBufferTexture;
    IDirect3DSurface9* SubBackBufferSurface;
    IDirect3DSurface9* DepthSurface;
    int32_t DepthWidth, DepthHeight, DepthBits;
    int32_t BorderFillCount;
    // [0] vertex shader version reported before the device was made; [1]
    // vertex 2.0, [2] pixel 2.0, [3] vertex 3.0, [4] pixel 3.0 (0 or 1).
    int32_t ShaderVersions[5];
};
extern D3D9GlobalObjectsRecord D3D9GlobalObjects;

// The batch's in-scene flag: a scene is open on the device.
extern int32_t D3D9InScene;
// Draw calls sent since the program started.
extern int64_t D3D9DrawCallCount;

// ---- Direct3D object ---------------------------------------------------------------------------------------
HRESULT D3D9Obj_CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT targetFormat,
                                       D3DFORMAT depthFormat);
HRESULT D3D9Obj_CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                  D3DRESOURCETYPE resource, D3DFORMAT format);
HRESULT D3D9Obj_GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier);
HMONITOR D3D9Obj_GetAdapterMonitor(UINT adapter);
HRESULT D3D9Obj_GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps);
// Lowers a multisample count (and its quality) until both the format and
// 16-bit depth support it: 0, or -1 when the no-reduce flag forbade it.
int32_t D3D9Obj_FitMultiSample(D3DFORMAT format, int32_t* count, int32_t* quality, int32_t noReduce);
int32_t D3D9Obj_FitMultiSample_Marshal(D3DFORMAT format, int32_t* count, int32_t* quality, int32_t noReduce,
                                       int32_t flag);
int32_t D3D9Obj_FitMultiSample_Unpack(MainThreadCallRecord* record);

// ---- Device ------------------------------------------------------------------------------------------------------
#define KY_D3D9_TRIO(result, name, ...)                \
    result name(__VA_ARGS__);                          \
    int32_t name##_Marshal(__VA_ARGS__, int32_t flag); \
    int32_t name##_Unpack(MainThreadCallRecord* record);
// Calls that exist only as the main-thread pair.
#define KY_D3D9_HANDOFF(name, ...)                     \
    int32_t name##_Marshal(__VA_ARGS__, int32_t flag); \
    int32_t name##_Unpack(MainThreadCallRecord* record);

HRESULT D3D9Dev_BeginScene();
HRESULT D3D9Dev_Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil);
KY_D3D9_TRIO(HRESULT, D3D9Dev_ColorFill, IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR colour)
KY_D3D9_TRIO(HRESULT, D3D9Dev_CreateCubeTexture, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
             IDirect3DCubeTexture9** texture, HANDLE* shared)
KY_D3D9_TRIO(HRESULT, D3D9Dev_CreateDepthStencilSurface, UINT width, UINT height, D3DFORMAT format,
             D3DMULTISAMPLE_TYPE samples, DWORD quality, BOOL discard, IDirect3DSurface9** surface, HANDLE* shared)
// 0, or -1 on failure or without a device.
KY_D3D9_HANDOFF(D3D9Dev_CreateIndexBuffer, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                IDirect3DIndexBuffer9** buffer)
KY_D3D9_TRIO(HRESULT, D3D9Dev_CreateOffscreenPlainSurface, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
             IDirect3DSurface9** surface, HANDLE* shared)
// Shaders are made from size bytes of code; code of another size than its
// record says is refused.
KY_D3D9_TRIO(HRESULT, D3D9Dev_CreatePixelShader, const DWORD* code, SIZE_T size, IDirect3DPixelShader9** shader)
KY_D3D9_TRIO(HRESULT, D3D9Dev_CreateRenderTarget, UINT width, UINT height, D3DFORMAT format,
             D3DMULTISAMPLE_TYPE samples, DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared)
KY_D3D9_TRIO(HRESULT, D3D9Dev_CreateTexture, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
             D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared)
// 0, or -1 on failure or without a device.
KY_D3D9_HANDOFF(D3D9Dev_CreateVertexBuffer, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                IDirect3DVertexBuffer9** buffer)
HRESULT D3D9Dev_CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration);
KY_D3D9_TRIO(HRESULT, D3D9Dev_CreateVertexShader, const DWORD* code, SIZE_T size, IDirect3DVertexShader9** shader)
HRESULT D3D9Dev_CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                                    D3DPOOL pool, IDirect3DVolumeTexture9** texture, HANDLE* shared);
HRESULT D3D9Dev_DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT vertexCount,
                                     UINT startIndex, UINT primitives);
HRESULT D3D9Dev_DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT primitives,
                                       const void* indices, D3DFORMAT indexFormat, const void* vertices, UINT stride);
HRESULT D3D9Dev_DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitives, const void* vertices, UINT stride);
HRESULT D3D9Dev_EndScene();
HRESULT D3D9Dev_GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface);
HRESULT D3D9Dev_GetDepthStencilSurface(IDirect3DSurface9** surface);
HRESULT D3D9Dev_GetDeviceCaps(D3DCAPS9* caps);
HRESULT D3D9Dev_GetMaterial(D3DMATERIAL9* material);
HRESULT D3D9Dev_GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination);
HRESULT D3D9Dev_LightEnable(DWORD index, BOOL enable);
HRESULT D3D9Dev_SetDepthStencilSurface(IDirect3DSurface9* surface);
HRESULT D3D9Dev_SetDialogBoxMode(BOOL enable);
HRESULT D3D9Dev_SetFVF(DWORD fvf);
HRESULT D3D9Dev_SetIndices(IDirect3DIndexBuffer9* buffer);
HRESULT D3D9Dev_SetLight(DWORD index, const D3DLIGHT9* light);
HRESULT D3D9Dev_SetMaterial(const D3DMATERIAL9* material);
HRESULT D3D9Dev_SetPixelShader(IDirect3DPixelShader9* shader);
HRESULT D3D9Dev_SetPixelShaderConstantB(UINT start, const BOOL* values, UINT count);
HRESULT D3D9Dev_SetPixelShaderConstantF(UINT start, const float* values, UINT count);
HRESULT D3D9Dev_SetPixelShaderConstantI(UINT start, const int* values, UINT count);
HRESULT D3D9Dev_SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
HRESULT D3D9Dev_SetRenderTarget(DWORD index, IDirect3DSurface9* surface);
HRESULT D3D9Dev_SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
HRESULT D3D9Dev_SetScissorRect(const RECT* rect);
HRESULT D3D9Dev_SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride);
HRESULT D3D9Dev_SetTexture(DWORD stage, IDirect3DBaseTexture9* texture);
HRESULT D3D9Dev_SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
HRESULT D3D9Dev_SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix);
HRESULT D3D9Dev_SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration);
HRESULT D3D9Dev_SetVertexShader(IDirect3DVertexShader9* shader);
HRESULT D3D9Dev_SetVertexShaderConstantB(UINT start, const BOOL* values, UINT count);
HRESULT D3D9Dev_SetVertexShaderConstantF(UINT start, const float* values, UINT count);
HRESULT D3D9Dev_SetVertexShaderConstantI(UINT start, const int* values, UINT count);
HRESULT D3D9Dev_SetViewport(const D3DVIEWPORT9* viewport);
HRESULT D3D9Dev_StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                            const RECT* destinationRect, D3DTEXTUREFILTERTYPE filter);
// 1 when the device is lost or not reset, else 0.
int32_t D3D9Dev_TestCooperativeLevel();
KY_D3D9_HANDOFF(D3D9Dev_UpdateSurface, IDirect3DSurface9* source, const RECT* sourceRect,
                IDirect3DSurface9* destination, const POINT* destinationPoint)
KY_D3D9_TRIO(HRESULT, D3D9Dev_UpdateTexture, IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination)

// ---- Objects passed first ---------------------------------------------------------------------------------------
KY_D3D9_TRIO(HRESULT, D3D9Tex_GetSurfaceLevel, IDirect3DTexture9* texture, UINT level, IDirect3DSurface9** surface)
KY_D3D9_HANDOFF(D3D9Tex_LockRect, IDirect3DTexture9* texture, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                DWORD flags)
KY_D3D9_HANDOFF(D3D9Tex_UnlockRect, IDirect3DTexture9* texture, UINT level)
KY_D3D9_HANDOFF(D3D9Cube_GetCubeMapSurface, IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level,
                IDirect3DSurface9** surface)
KY_D3D9_HANDOFF(D3D9Cube_LockRect, IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level,
                D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
KY_D3D9_HANDOFF(D3D9Cube_UnlockRect, IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level)
KY_D3D9_TRIO(HRESULT, D3D9Surf_LockRect, IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const RECT* rect,
             DWORD flags)
KY_D3D9_TRIO(HRESULT, D3D9Surf_UnlockRect, IDirect3DSurface9* surface)
// Vertex and index buffers share the places of Lock and Unlock.
KY_D3D9_TRIO(HRESULT, D3D9Buf_Lock, IDirect3DResource9* buffer, UINT offset, UINT size, void** data, DWORD flags)
KY_D3D9_TRIO(HRESULT, D3D9Buf_Unlock, IDirect3DResource9* buffer)
KY_D3D9_HANDOFF(D3D9Com_Release, IUnknown* object)
#undef KY_D3D9_TRIO
#undef KY_D3D9_HANDOFF

// Releases an object held in a pointer and clears the pointer.
template <class T>
void D3D9ReleaseInto(T*& object)
{
    ComObject_Release(object);
    object = nullptr;
}

// ---- Module and objects -----------------------------------------------------------------------------------------
int32_t D3D9Api_LoadLibrary();
int32_t D3D9Api_FreeLibrary();
// Obtains the Direct3D object (the Ex one unless NoDirect3D9Ex): 0 or -1.
int32_t D3D9Api_CreateDirect3D();
ULONG D3D9Api_ReleaseDirect3D();
// Creates the device for the screen settings: 0; -1; -2 when the Ex device
// failed (NoDirect3D9Ex is then set and the start-up goes round again).
int32_t D3D9Api_CreateDevice();
int32_t D3D9Api_ReleaseDevice();
int32_t D3D9Api_HasDirect3D();
int32_t D3D9Api_HasDirect3DEx();
int32_t D3D9Api_HasDevice();

}  // namespace KyLib
