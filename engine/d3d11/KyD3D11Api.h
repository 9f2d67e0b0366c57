/*
 * Declares the shared global records and the wrapper functions that the matching source file
 * defines, so any translation unit can reach the device, context, factory and module handles
 * through D3D11GlobalObjects. Local declaration macros produce the same names and parameter lists
 * the source macros define, with the flag parameter last on each _Marshal form. The header also
 * supplies D3D11Drop, a small inline helper that pairs any of the release wrappers with a pointer
 * the caller owns. Declarations must keep the exact parameter order the definitions use, since the
 * MainThreadTrio instantiations are bound to these function addresses.
 */
#pragma once
// The Direct3D 11 call layer: one wrapper per interface method the back end
// uses, over the back end's global platform objects, counting the objects
// it creates and releases, with main-thread forms for the calls a loader
// thread makes, and the loading of d3d11.dll and dxgi.dll.
//
// A call marked as a trio exists three times: the plain wrapper, its
// _Marshal form with a trailing flag (set: the call is handed to the main
// thread through MainThreadCall and its result returned; clear: the plain
// call) and the _Unpack procedure that the main thread runs.
#include <cstdint>

#include "handle/KyMainThreadTrio.h"
#include "win/d3d11.h"
#include "win/dxgi.h"
#include "win/types.h"

namespace KyLib {

struct MainThreadCallRecord;

// Shared by all wrappers; nothing in the wrapper file sets device, immediateContext or factory, so
// they must be filled by back-end start-up before the wrappers are used.
struct D3D11GlobalObjectsRecord {
    // Set by D3D11Api_LoadLibrary and cleared by D3D11Api_FreeLibrary, or by DXGIApi_LoadLibrary
    // when loading dxgi.dll fails.
    HMODULE d3d11Module;
    // Set by DXGIApi_LoadLibrary and cleared by DXGIApi_FreeLibrary.
    HMODULE dxgiModule;
    IDXGIDevice1* dxgiDevice;  // may stay null
    IDXGIAdapter* adapter;     // adapter 0 of the factory
    // Used by the DXGIFactory_ wrappers without a null check; DXGIApi_HasFactory tests it.
    IDXGIFactory* factory;
    // Used by every D3D11Dev_ wrapper and as the device argument of DXGIFactory_CreateSwapChain.
    ID3D11Device* device;
    // Target of every D3D11Ctx_ wrapper.
    ID3D11DeviceContext* immediateContext;
    ID3D11DeviceContext* deferredContext;  // only under the multithread setting; no wrapper uses it
    int32_t featureLevel;                  // what D3D11CreateDevice returned
    int32_t minimumFeatureLevel;           // 0: the default list
};
// Defined with constinit, so it reads as all null and zero until start-up fills it.
extern D3D11GlobalObjectsRecord D3D11GlobalObjects;

// Live objects per interface, in the order of the report. Never reset.
struct D3D11ObjectCountsRecord {
    // Raised by D3D11Dev_CreateBuffer, lowered by D3D11Buffer_Release.
    int32_t Buffer;
    // No wrapper raises or lowers this one; it still has a line in the report.
    int32_t Texture1D;
    // Raised by D3D11Dev_CreateTexture2D and by DXGISwapChain_GetBuffer, so swap-chain buffers
    // count here too.
    int32_t Texture2D;
    // Raised only through the Texture3D _Marshal path, lowered by D3D11Tex3D_Release.
    int32_t Texture3D;
    int32_t ShaderResourceView;
    int32_t RenderTargetView;
    int32_t DepthStencilView;
    int32_t InputLayout;
    int32_t VertexShader;
    int32_t PixelShader;
    int32_t BlendState;
    int32_t DepthStencilState;
    int32_t RasterizerState;
    int32_t SamplerState;
};
// Read by D3D11Api_LogObjectCounts, which reports only positive entries.
extern D3D11ObjectCountsRecord D3D11ObjectCounts;
// Draw and DrawIndexed calls sent since the program started.
extern int64_t D3D11DrawCallCount;

// ---- Immediate context -------------------------------------------------------------------------------
void D3D11Ctx_ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, float depth, BYTE stencil);
int32_t D3D11Ctx_ClearDepthStencilView_Marshal(ID3D11DepthStencilView* view, UINT flags, float depth, BYTE stencil,
                                               int32_t flag);
int32_t D3D11Ctx_ClearDepthStencilView_Unpack(MainThreadCallRecord* record);
void D3D11Ctx_ClearRenderTargetView(ID3D11RenderTargetView* view, const float* colour);
int32_t D3D11Ctx_ClearRenderTargetView_Marshal(ID3D11RenderTargetView* view, const float* colour, int32_t flag);
int32_t D3D11Ctx_ClearRenderTargetView_Unpack(MainThreadCallRecord* record);
void D3D11Ctx_CopyResource(ID3D11Resource* destination, ID3D11Resource* source);
void D3D11Ctx_Draw(UINT vertexCount, UINT startVertex);
void D3D11Ctx_DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex);
void D3D11Ctx_IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset);
void D3D11Ctx_IASetInputLayout(ID3D11InputLayout* layout);
void D3D11Ctx_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology);
void D3D11Ctx_IASetVertexBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                 const UINT* offsets);
HRESULT D3D11Ctx_Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                     D3D11_MAPPED_SUBRESOURCE* mapped);
void D3D11Ctx_OMSetBlendState(ID3D11BlendState* state, const float* factor, UINT sampleMask);
void D3D11Ctx_OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef);
void D3D11Ctx_OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depth);
void D3D11Ctx_PSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers);
void D3D11Ctx_PSSetSamplers(UINT startSlot, UINT count, ID3D11SamplerState* const* samplers);
void D3D11Ctx_PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances, UINT count);
void D3D11Ctx_PSSetShaderResources(UINT startSlot, UINT count, ID3D11ShaderResourceView* const* views);
void D3D11Ctx_RSSetState(ID3D11RasterizerState* state);
void D3D11Ctx_RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports);
void D3D11Ctx_ResolveSubresource(ID3D11Resource* destination, UINT destinationSubresource, ID3D11Resource* source,
                                 UINT sourceSubresource, DXGI_FORMAT format);
void D3D11Ctx_UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box, const void* data,
                                UINT rowPitch, UINT depthPitch);
int32_t D3D11Ctx_UpdateSubresource_Marshal(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box,
                                           const void* data, UINT rowPitch, UINT depthPitch, int32_t flag);
int32_t D3D11Ctx_UpdateSubresource_Unpack(MainThreadCallRecord* record);
void D3D11Ctx_VSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers);
void D3D11Ctx_VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances, UINT count);
void D3D11Ctx_CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances, UINT count);
void D3D11Ctx_DSSetShader(ID3D11DomainShader* shader, ID3D11ClassInstance* const* instances, UINT count);
void D3D11Ctx_GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* instances, UINT count);
void D3D11Ctx_HSSetShader(ID3D11HullShader* shader, ID3D11ClassInstance* const* instances, UINT count);

// ---- Device ------------------------------------------------------------------------------------------
HRESULT D3D11Dev_CheckFormatSupport(DXGI_FORMAT format, UINT* support);
// Fits a sample count and quality that both the colour format and 16-bit
// depth support: 0, or -1 when the no-reduce flag forbade lowering the count.
int32_t D3D11Dev_FitMultiSample(DXGI_FORMAT format, UINT* count, UINT* quality, int32_t noReduce);
// flag set routes the fit through the main thread; count and quality are still written through the
// caller's pointers.
int32_t D3D11Dev_FitMultiSample_Marshal(DXGI_FORMAT format, UINT* count, UINT* quality, int32_t noReduce, int32_t flag);
int32_t D3D11Dev_FitMultiSample_Unpack(MainThreadCallRecord* record);

// The variadic part is the plain parameter list, reused as is for the plain form and with flag
// appended for _Marshal.
#define KY_D3D11_CREATOR_TRIO(name, ...)               \
    HRESULT name(__VA_ARGS__);                         \
    HRESULT name##_Marshal(__VA_ARGS__, int32_t flag); \
    int32_t name##_Unpack(MainThreadCallRecord* record);
// Each line expands to the plain creator, its _Marshal with trailing flag and its _Unpack,
// matching the definitions macro for macro.
KY_D3D11_CREATOR_TRIO(D3D11Dev_CreateBuffer, const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                      ID3D11Buffer** buffer)
KY_D3D11_CREATOR_TRIO(D3D11Dev_CreateTexture2D, const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                      ID3D11Texture2D** texture)
KY_D3D11_CREATOR_TRIO(D3D11Dev_CreateShaderResourceView, ID3D11Resource* resource,
                      const D3D11_SHADER_RESOURCE_VIEW_DESC* desc, ID3D11ShaderResourceView** view)
KY_D3D11_CREATOR_TRIO(D3D11Dev_CreateRenderTargetView, ID3D11Resource* resource,
                      const D3D11_RENDER_TARGET_VIEW_DESC* desc, ID3D11RenderTargetView** view)
KY_D3D11_CREATOR_TRIO(D3D11Dev_CreateDepthStencilView, ID3D11Resource* resource,
                      const D3D11_DEPTH_STENCIL_VIEW_DESC* desc, ID3D11DepthStencilView** view)
KY_D3D11_CREATOR_TRIO(D3D11Dev_CreateVertexShader, const void* code, SIZE_T size, ID3D11ClassLinkage* linkage,
                      ID3D11VertexShader** shader)
KY_D3D11_CREATOR_TRIO(D3D11Dev_CreatePixelShader, const void* code, SIZE_T size, ID3D11ClassLinkage* linkage,
                      ID3D11PixelShader** shader)
#undef KY_D3D11_CREATOR_TRIO
// Only the main-thread pair exists for 3D textures.
HRESULT D3D11Dev_CreateTexture3D_Marshal(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                         ID3D11Texture3D** texture, int32_t flag);
// The main-thread procedure paired with D3D11Dev_CreateTexture3D_Marshal.
int32_t D3D11Dev_CreateTexture3D_Unpack(MainThreadCallRecord* record);
// Plain form only: no _Marshal exists, so a call from another thread has no main-thread route
// here.
HRESULT D3D11Dev_CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                                   SIZE_T codeSize, ID3D11InputLayout** layout);
HRESULT D3D11Dev_CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state);
HRESULT D3D11Dev_CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state);
HRESULT D3D11Dev_CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state);
HRESULT D3D11Dev_CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state);

// ---- DXGI and resources -----------------------------------------------------------------------------------
HRESULT DXGIFactory_EnumAdapters(UINT index, IDXGIAdapter** adapter);
HRESULT DXGIFactory_MakeWindowAssociation(HWND window, UINT flags);
HRESULT DXGIFactory_CreateSwapChain(DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain);
HRESULT DXGIAdapter_EnumOutputs(IDXGIAdapter* adapter, UINT index, IDXGIOutput** output);
HRESULT DXGIAdapter_GetDesc(IDXGIAdapter* adapter, DXGI_ADAPTER_DESC* desc);
HRESULT DXGIOutput_GetDesc(IDXGIOutput* output, DXGI_OUTPUT_DESC* desc);
HRESULT DXGIOutput_WaitForVBlank(IDXGIOutput* output);
HRESULT DXGISwapChain_GetBuffer(IDXGISwapChain* swapChain, UINT buffer, REFIID iid, void** surface);
HRESULT DXGISwapChain_GetContainingOutput(IDXGISwapChain* swapChain, IDXGIOutput** output);
HRESULT DXGISwapChain_GetDesc(IDXGISwapChain* swapChain, DXGI_SWAP_CHAIN_DESC* desc);
HRESULT DXGISwapChain_Present(IDXGISwapChain* swapChain, UINT syncInterval, UINT flags);
HRESULT DXGISwapChain_ResizeBuffers(IDXGISwapChain* swapChain, UINT count, UINT width, UINT height, DXGI_FORMAT format,
                                    UINT flags);
HRESULT DXGISwapChain_SetFullscreenState(IDXGISwapChain* swapChain, BOOL fullScreen, IDXGIOutput* output);
void D3D11Tex2D_GetDesc(ID3D11Texture2D* texture, D3D11_TEXTURE2D_DESC* desc);

// ---- Releases (the counted ones lower their counter first) ---------------------------------------------
#define KY_D3D11_RELEASE_TRIO(name, type)               \
    ULONG name(type* object);                           \
    int32_t name##_Marshal(type* object, int32_t flag); \
    int32_t name##_Unpack(MainThreadCallRecord* record);
// Each line expands to the plain release, its _Marshal and its _Unpack.
KY_D3D11_RELEASE_TRIO(D3D11Buffer_Release, ID3D11Buffer)
KY_D3D11_RELEASE_TRIO(D3D11Tex2D_Release, ID3D11Texture2D)
KY_D3D11_RELEASE_TRIO(D3D11Tex3D_Release, ID3D11Texture3D)
KY_D3D11_RELEASE_TRIO(D3D11DepthStencilView_Release, ID3D11DepthStencilView)
KY_D3D11_RELEASE_TRIO(D3D11VertexShader_Release, ID3D11VertexShader)
KY_D3D11_RELEASE_TRIO(D3D11PixelShader_Release, ID3D11PixelShader)
#undef KY_D3D11_RELEASE_TRIO
ULONG D3D11ShaderResourceView_Release(ID3D11ShaderResourceView* object);
// Like the other releases, this one lowers its counter and then calls Release.
ULONG D3D11RenderTargetView_Release(ID3D11RenderTargetView* object);
ULONG D3D11InputLayout_Release(ID3D11InputLayout* object);
ULONG D3D11BlendState_Release(ID3D11BlendState* object);
ULONG D3D11DepthStencilState_Release(ID3D11DepthStencilState* object);
ULONG D3D11RasterizerState_Release(ID3D11RasterizerState* object);
ULONG D3D11SamplerState_Release(ID3D11SamplerState* object);

// Releases an object through its wrapper when there is one and forgets it.
template <class T>
void D3D11Drop(T*& object, ULONG (*release)(T*))
{
    // Null objects skip the call, so their counter is not lowered; release should be the wrapper
    // matching T so the count stays balanced.
    if (object) release(object);
    // Cleared in every case, so a repeated drop on the same variable calls nothing.
    object = nullptr;
}

// ---- Queries and libraries --------------------------------------------------------------------------------
int32_t D3D11Api_HasDevice();
// Reports only whether the factory pointer is set, not whether it is usable.
int32_t DXGIApi_HasFactory();
// 0 on success, -1 on failure; call before DXGIApi_LoadLibrary, whose failure also unloads
// d3d11.dll.
int32_t D3D11Api_LoadLibrary();
// 0 on success, -1 on failure, after which neither module is held.
int32_t DXGIApi_LoadLibrary();
// Always returns 0, whether or not a module was held.
int32_t D3D11Api_FreeLibrary();
// Always returns 0, whether or not a module was held.
int32_t DXGIApi_FreeLibrary();
// The live-object report of the back end's terminate.
int32_t D3D11Api_LogObjectCounts();

}  // namespace KyLib
