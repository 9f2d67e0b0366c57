/*
 * Thin wrappers over Direct3D 11 and DXGI interface methods, all reaching the device, immediate
 * context and factory through the shared D3D11GlobalObjects record, so that record must be filled
 * before any wrapper runs. Creation wrappers bump a per-interface counter in D3D11ObjectCounts on
 * S_OK, and the release wrappers lower the same counter, which lets D3D11Api_LogObjectCounts
 * report what is still alive. Selected calls also get a _Marshal and _Unpack pair built with
 * MainThreadTrio, generated by local macros for the creators and releases. The last section loads
 * and frees d3d11.dll and dxgi.dll, logging each step.
 */
#include "d3d11/KyD3D11Api.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include "handle/KyAsyncLoad.h"
#include "handle/KyMainThreadTrio.h"
#include "log/KyLog.h"
#include "win/kernel.h"

namespace KyLib {

// constinit forces constant (zero) initialisation, so every field is null or 0 before any dynamic
// initialiser runs and the record can be read from other static constructors without order
// problems.
constinit D3D11GlobalObjectsRecord D3D11GlobalObjects{};
// Zero at start; only Counted and CountedRelease below change these counters.
constinit D3D11ObjectCountsRecord D3D11ObjectCounts{};

namespace {

// Short alias so each trio instantiation names only the plain function whose call it packs and
// unpacks.
template <auto Plain>
using Trio = MainThreadTrio<Plain>;

// Read from the global on every call rather than cached, so wrappers pick up a context set after
// start-up; a null context here means a wrapper was called before the back end filled the record.
ID3D11DeviceContext* Context() { return D3D11GlobalObjects.immediateContext; }
// Same pattern as Context(): every creator and FitMultiSample dereference this without a null
// check, so D3D11Api_HasDevice is the way to test first.
ID3D11Device* Device() { return D3D11GlobalObjects.device; }

// A creator counts its object only when the method returned exactly S_OK.
HRESULT Counted(HRESULT result, int32_t* counter)
{
    // Exact S_OK only, so S_FALSE, which D3D11 creators return when the output pointer is null and
    // no object is made, leaves the counter unchanged.
    if (result == S_OK) ++*counter;
    return result;
}

// Shared by every release wrapper; T is the interface type, so one template serves all thirteen
// release functions.
template <class T>
ULONG CountedRelease(T* object, int32_t* counter)
{
    // The counter is lowered before the call, so the count drops by one per release call
    // regardless of the reference count Release reports.
    --*counter;
    // Returns the new COM reference count from Release, or 0 when given null, without calling
    // anything.
    return object ? object->Release() : 0;
}

// Kept in the anonymous namespace, so only its _Marshal and _Unpack forms are reachable from
// outside; a success adds to the Texture3D counter that D3D11Tex3D_Release lowers.
HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture3D** texture)
{
    return Counted(Device()->CreateTexture3D(desc, data, texture), &D3D11ObjectCounts.Texture3D);
}

}  // namespace

// ---- Immediate context -------------------------------------------------------------------------------

void D3D11Ctx_ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, float depth, BYTE stencil)
{
    Context()->ClearDepthStencilView(view, flags, depth, stencil);
}
// flag selects the path: set hands the call to the main thread through MainThreadTrio, clear makes
// the plain call; the returned int32_t comes from Marshal.
int32_t D3D11Ctx_ClearDepthStencilView_Marshal(ID3D11DepthStencilView* view, UINT flags, float depth, BYTE stencil,
                                               int32_t flag)
{
    // Marshal takes flag first and then the arguments in the plain function's order, and is given
    // the matching _Unpack so the main thread can replay the call.
    return Trio<&D3D11Ctx_ClearDepthStencilView>::Marshal<D3D11Ctx_ClearDepthStencilView_Unpack>(flag, view, flags,
                                                                                                 depth, stencil);
}
// Run on the main thread with the record Marshal filled; Unpack reads the stored arguments back
// and calls the plain function.
int32_t D3D11Ctx_ClearDepthStencilView_Unpack(MainThreadCallRecord* record)
{
    return Trio<&D3D11Ctx_ClearDepthStencilView>::Unpack(record);
}

void D3D11Ctx_ClearRenderTargetView(ID3D11RenderTargetView* view, const float* colour)
{
    // The colour is copied first: the caller's array may be all it has.
    const float copy[4] = {colour[0], colour[1], colour[2], colour[3]};
    // The copied array is what reaches the context, so only the first four floats of colour are
    // read and colour must point to at least four.
    Context()->ClearRenderTargetView(view, copy);
}
int32_t D3D11Ctx_ClearRenderTargetView_Marshal(ID3D11RenderTargetView* view, const float* colour, int32_t flag)
{
    return Trio<&D3D11Ctx_ClearRenderTargetView>::Marshal<D3D11Ctx_ClearRenderTargetView_Unpack>(flag, view, colour);
}
int32_t D3D11Ctx_ClearRenderTargetView_Unpack(MainThreadCallRecord* record)
{
    return Trio<&D3D11Ctx_ClearRenderTargetView>::Unpack(record);
}

void D3D11Ctx_CopyResource(ID3D11Resource* destination, ID3D11Resource* source)
{
    Context()->CopyResource(destination, source);
}
// Defined here rather than in a record; plain int64_t, so increments from more than one thread are
// not atomic.
constinit int64_t D3D11DrawCallCount = 0;

void D3D11Ctx_Draw(UINT vertexCount, UINT startVertex)
{
    // Counted before the call, so the total includes draws with a vertex count of 0.
    ++D3D11DrawCallCount;
    Context()->Draw(vertexCount, startVertex);
}
void D3D11Ctx_DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex)
{
    ++D3D11DrawCallCount;
    Context()->DrawIndexed(indexCount, startIndex, baseVertex);
}
void D3D11Ctx_IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset)
{
    Context()->IASetIndexBuffer(buffer, format, offset);
}
void D3D11Ctx_IASetInputLayout(ID3D11InputLayout* layout) { Context()->IASetInputLayout(layout); }
void D3D11Ctx_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) { Context()->IASetPrimitiveTopology(topology); }
void D3D11Ctx_IASetVertexBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                 const UINT* offsets)
{
    Context()->IASetVertexBuffers(startSlot, count, buffers, strides, offsets);
}
// The HRESULT is passed back unchanged; a successful Map must be paired with an Unmap, which this
// file does not wrap.
HRESULT D3D11Ctx_Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                     D3D11_MAPPED_SUBRESOURCE* mapped)
{
    return Context()->Map(resource, subresource, type, flags, mapped);
}
void D3D11Ctx_OMSetBlendState(ID3D11BlendState* state, const float* factor, UINT sampleMask)
{
    Context()->OMSetBlendState(state, factor, sampleMask);
}
void D3D11Ctx_OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef)
{
    Context()->OMSetDepthStencilState(state, stencilRef);
}
void D3D11Ctx_OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depth)
{
    Context()->OMSetRenderTargets(count, views, depth);
}
void D3D11Ctx_PSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers)
{
    Context()->PSSetConstantBuffers(startSlot, count, buffers);
}
void D3D11Ctx_PSSetSamplers(UINT startSlot, UINT count, ID3D11SamplerState* const* samplers)
{
    Context()->PSSetSamplers(startSlot, count, samplers);
}
void D3D11Ctx_PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances, UINT count)
{
    Context()->PSSetShader(shader, instances, count);
}
void D3D11Ctx_PSSetShaderResources(UINT startSlot, UINT count, ID3D11ShaderResourceView* const* views)
{
    Context()->PSSetShaderResources(startSlot, count, views);
}
void D3D11Ctx_RSSetState(ID3D11RasterizerState* state) { Context()->RSSetState(state); }
void D3D11Ctx_RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports)
{
    Context()->RSSetViewports(count, viewports);
}
void D3D11Ctx_ResolveSubresource(ID3D11Resource* destination, UINT destinationSubresource, ID3D11Resource* source,
                                 UINT sourceSubresource, DXGI_FORMAT format)
{
    Context()->ResolveSubresource(destination, destinationSubresource, source, sourceSubresource, format);
}

// box may be null to write the whole subresource; rowPitch and depthPitch describe the layout of
// data, not of the resource.
void D3D11Ctx_UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box, const void* data,
                                UINT rowPitch, UINT depthPitch)
{
    Context()->UpdateSubresource(resource, subresource, box, data, rowPitch, depthPitch);
}
// Same flag convention as the other _Marshal forms: set routes through MainThreadTrio, clear calls
// D3D11Ctx_UpdateSubresource directly.
int32_t D3D11Ctx_UpdateSubresource_Marshal(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box,
                                           const void* data, UINT rowPitch, UINT depthPitch, int32_t flag)
{
    return Trio<&D3D11Ctx_UpdateSubresource>::Marshal<D3D11Ctx_UpdateSubresource_Unpack>(
        flag, resource, subresource, box, data, rowPitch, depthPitch);
}
int32_t D3D11Ctx_UpdateSubresource_Unpack(MainThreadCallRecord* record)
{
    return Trio<&D3D11Ctx_UpdateSubresource>::Unpack(record);
}

void D3D11Ctx_VSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers)
{
    Context()->VSSetConstantBuffers(startSlot, count, buffers);
}
void D3D11Ctx_VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances, UINT count)
{
    Context()->VSSetShader(shader, instances, count);
}
void D3D11Ctx_CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances, UINT count)
{
    Context()->CSSetShader(shader, instances, count);
}
void D3D11Ctx_DSSetShader(ID3D11DomainShader* shader, ID3D11ClassInstance* const* instances, UINT count)
{
    Context()->DSSetShader(shader, instances, count);
}
void D3D11Ctx_GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* instances, UINT count)
{
    Context()->GSSetShader(shader, instances, count);
}
void D3D11Ctx_HSSetShader(ID3D11HullShader* shader, ID3D11ClassInstance* const* instances, UINT count)
{
    Context()->HSSetShader(shader, instances, count);
}

// ---- Device ------------------------------------------------------------------------------------------

HRESULT D3D11Dev_CheckFormatSupport(DXGI_FORMAT format, UINT* support)
{
    // The HRESULT is returned unchanged; support receives the format support bits only on success.
    return Device()->CheckFormatSupport(format, support);
}

// count and quality are in-out: count may be lowered and quality clamped to what the device
// reports. Example: asked 8 with quality 3, the colour format fails at 8, 7, 6 and 5 and passes at
// 4 with 2 levels, D16 passes at 4 with 5 levels; the result is count 4, quality min(2,5)-1 = 1.
int32_t D3D11Dev_FitMultiSample(DXGI_FORMAT format, UINT* count, UINT* quality, int32_t noReduce)
{
    // A single sample needs no query: quality 0 is the only valid value and the call succeeds at
    // once.
    if (*count == 1) {
        *quality = 0;
        return 0;
    }
    // The highest count up to the asked one that the format supports, and
    // then 16-bit depth too (the depth buffer is made with the same).
    UINT levels[2] = {0, 0};
    // Index 0 checks the caller's colour format, index 1 the 16-bit depth format, using whatever
    // count the colour pass settled on.
    const DXGI_FORMAT formats[2] = {format, DXGI_FORMAT_D16_UNORM};
    // Each step queries until a count with a positive number of quality levels is found, lowering
    // *count between tries.
    for (int step = 0; step < 2; ++step) {
        for (;;) {
            // Both an exact S_OK and a nonzero level count are needed; a count of 0 means the
            // sample count is unsupported even when the call succeeds.
            if (Device()->CheckMultisampleQualityLevels(formats[step], *count, &levels[step]) == S_OK &&
                levels[step] > 0)
                break;
            // With noReduce set the first failure ends the search: quality is zeroed, count is
            // left at the value that failed, and -1 is returned.
            if (noReduce) {
                *quality = 0;
                return -1;
            }
            // Steps count down by one; once it would reach 1 (or started at 0 or 1) the fit falls
            // back to no multisampling and still returns 0. Example: asked 2 and it fails, so
            // count becomes 1, quality 0.
            if (*count <= 1 || --*count <= 1) {
                *count = 1;
                *quality = 0;
                return 0;
            }
        }
    }
    // Both levels are at least 1 here, because the loops only leave through the break that checks
    // levels > 0, so the subtraction cannot wrap; the highest quality index both formats allow is
    // the smaller level count minus 1.
    const UINT highest = (levels[0] < levels[1] ? levels[0] : levels[1]) - 1;
    // A quality already within range is kept as the caller gave it.
    if (*quality > highest) *quality = highest;
    return 0;
}
// Marshalled like the others; count and quality are pointers, so the caller's variables are what
// the main-thread run writes to.
int32_t D3D11Dev_FitMultiSample_Marshal(DXGI_FORMAT format, UINT* count, UINT* quality, int32_t noReduce, int32_t flag)
{
    return Trio<&D3D11Dev_FitMultiSample>::Marshal<D3D11Dev_FitMultiSample_Unpack>(flag, format, count, quality,
                                                                                   noReduce);
}
int32_t D3D11Dev_FitMultiSample_Unpack(MainThreadCallRecord* record)
{
    return Trio<&D3D11Dev_FitMultiSample>::Unpack(record);
}

// params is the parenthesised parameter list and args the parenthesised argument list handed to
// the device method, so one line defines a counted creator.
#define KY_D3D11_CREATOR(name, counter, method, params, args) \
    HRESULT name params { return Counted(Device()->method args, &D3D11ObjectCounts.counter); }
// paramsFlag adds the trailing flag parameter of _Marshal, while argsFlag puts flag first because
// that is the order Trio::Marshal takes; _Marshal returns HRESULT while _Unpack returns int32_t.
#define KY_D3D11_CREATOR_TRIO(name, counter, method, params, args, paramsFlag, argsFlag)       \
    KY_D3D11_CREATOR(name, counter, method, params, args)                                      \
    HRESULT name##_Marshal paramsFlag { return Trio<&name>::Marshal<name##_Unpack> argsFlag; } \
    int32_t name##_Unpack(MainThreadCallRecord* record) { return Trio<&name>::Unpack(record); }

// The seven creators below get the full trio; the five after them get only the plain form,
// matching the header declarations.
KY_D3D11_CREATOR_TRIO(D3D11Dev_CreateBuffer, Buffer, CreateBuffer,
                      (const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Buffer** buffer),
                      (desc, data, buffer),
                      (const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Buffer** buffer,
                       int32_t flag),
                      (flag, desc, data, buffer))
KY_D3D11_CREATOR_TRIO(D3D11Dev_CreateTexture2D, Texture2D, CreateTexture2D,
                      (const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture2D** texture),
                      (desc, data, texture),
                      (const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture2D** texture,
                       int32_t flag),
                      (flag, desc, data, texture))
KY_D3D11_CREATOR_TRIO(D3D11Dev_CreateShaderResourceView, ShaderResourceView, CreateShaderResourceView,
                      (ID3D11Resource * resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                       ID3D11ShaderResourceView** view),
                      (resource, desc, view),
                      (ID3D11Resource * resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                       ID3D11ShaderResourceView** view, int32_t flag),
                      (flag, resource, desc, view))
KY_D3D11_CREATOR_TRIO(D3D11Dev_CreateRenderTargetView, RenderTargetView, CreateRenderTargetView,
                      (ID3D11Resource * resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                       ID3D11RenderTargetView** view),
                      (resource, desc, view),
                      (ID3D11Resource * resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                       ID3D11RenderTargetView** view, int32_t flag),
                      (flag, resource, desc, view))
KY_D3D11_CREATOR_TRIO(D3D11Dev_CreateDepthStencilView, DepthStencilView, CreateDepthStencilView,
                      (ID3D11Resource * resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                       ID3D11DepthStencilView** view),
                      (resource, desc, view),
                      (ID3D11Resource * resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                       ID3D11DepthStencilView** view, int32_t flag),
                      (flag, resource, desc, view))
KY_D3D11_CREATOR_TRIO(D3D11Dev_CreateVertexShader, VertexShader, CreateVertexShader,
                      (const void* code, SIZE_T size, ID3D11ClassLinkage* linkage, ID3D11VertexShader** shader),
                      (code, size, linkage, shader),
                      (const void* code, SIZE_T size, ID3D11ClassLinkage* linkage, ID3D11VertexShader** shader,
                       int32_t flag),
                      (flag, code, size, linkage, shader))
KY_D3D11_CREATOR_TRIO(D3D11Dev_CreatePixelShader, PixelShader, CreatePixelShader,
                      (const void* code, SIZE_T size, ID3D11ClassLinkage* linkage, ID3D11PixelShader** shader),
                      (code, size, linkage, shader),
                      (const void* code, SIZE_T size, ID3D11ClassLinkage* linkage, ID3D11PixelShader** shader,
                       int32_t flag),
                      (flag, code, size, linkage, shader))
KY_D3D11_CREATOR(D3D11Dev_CreateInputLayout, InputLayout, CreateInputLayout,
                 (const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code, SIZE_T codeSize,
                  ID3D11InputLayout** layout),
                 (elements, count, code, codeSize, layout))
KY_D3D11_CREATOR(D3D11Dev_CreateBlendState, BlendState, CreateBlendState,
                 (const D3D11_BLEND_DESC* desc, ID3D11BlendState** state), (desc, state))
KY_D3D11_CREATOR(D3D11Dev_CreateDepthStencilState, DepthStencilState, CreateDepthStencilState,
                 (const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state), (desc, state))
KY_D3D11_CREATOR(D3D11Dev_CreateRasterizerState, RasterizerState, CreateRasterizerState,
                 (const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state), (desc, state))
KY_D3D11_CREATOR(D3D11Dev_CreateSamplerState, SamplerState, CreateSamplerState,
                 (const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state), (desc, state))
#undef KY_D3D11_CREATOR_TRIO
#undef KY_D3D11_CREATOR

HRESULT D3D11Dev_CreateTexture3D_Marshal(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                         ID3D11Texture3D** texture, int32_t flag)
{
    // Binds the anonymous-namespace CreateTexture3D, so the object is counted in Texture3D whether
    // the call runs here or on the main thread.
    return Trio<&CreateTexture3D>::Marshal<D3D11Dev_CreateTexture3D_Unpack>(flag, desc, data, texture);
}
int32_t D3D11Dev_CreateTexture3D_Unpack(MainThreadCallRecord* record) { return Trio<&CreateTexture3D>::Unpack(record); }

// ---- DXGI and resources -----------------------------------------------------------------------------------

HRESULT DXGIFactory_EnumAdapters(UINT index, IDXGIAdapter** adapter)
{
    // factory must already be set; the adapter handed out here is not counted, so the caller
    // releases it directly.
    return D3D11GlobalObjects.factory->EnumAdapters(index, adapter);
}
HRESULT DXGIFactory_MakeWindowAssociation(HWND window, UINT flags)
{
    return D3D11GlobalObjects.factory->MakeWindowAssociation(window, flags);
}
HRESULT DXGIFactory_CreateSwapChain(DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain)
{
    // Passes the global device as the swap chain's device, so the device must exist before this
    // call; the swap chain itself is not counted.
    return D3D11GlobalObjects.factory->CreateSwapChain(D3D11GlobalObjects.device, desc, swapChain);
}
HRESULT DXGIAdapter_EnumOutputs(IDXGIAdapter* adapter, UINT index, IDXGIOutput** output)
{
    return adapter->EnumOutputs(index, output);
}
HRESULT DXGIAdapter_GetDesc(IDXGIAdapter* adapter, DXGI_ADAPTER_DESC* desc) { return adapter->GetDesc(desc); }
HRESULT DXGIOutput_GetDesc(IDXGIOutput* output, DXGI_OUTPUT_DESC* desc) { return output->GetDesc(desc); }
HRESULT DXGIOutput_WaitForVBlank(IDXGIOutput* output) { return output->WaitForVBlank(); }
HRESULT DXGISwapChain_GetBuffer(IDXGISwapChain* swapChain, UINT buffer, REFIID iid, void** surface)
{
    // Counted as a Texture2D on S_OK, so a back buffer fetched here and later freed through
    // D3D11Tex2D_Release leaves the counter balanced.
    return Counted(swapChain->GetBuffer(buffer, iid, surface), &D3D11ObjectCounts.Texture2D);
}
HRESULT DXGISwapChain_GetContainingOutput(IDXGISwapChain* swapChain, IDXGIOutput** output)
{
    return swapChain->GetContainingOutput(output);
}
HRESULT DXGISwapChain_GetDesc(IDXGISwapChain* swapChain, DXGI_SWAP_CHAIN_DESC* desc)
{
    return swapChain->GetDesc(desc);
}
HRESULT DXGISwapChain_Present(IDXGISwapChain* swapChain, UINT syncInterval, UINT flags)
{
    return swapChain->Present(syncInterval, flags);
}
HRESULT DXGISwapChain_ResizeBuffers(IDXGISwapChain* swapChain, UINT count, UINT width, UINT height, DXGI_FORMAT format,
                                    UINT flags)
{
    return swapChain->ResizeBuffers(count, width, height, format, flags);
}
HRESULT DXGISwapChain_SetFullscreenState(IDXGISwapChain* swapChain, BOOL fullScreen, IDXGIOutput* output)
{
    return swapChain->SetFullscreenState(fullScreen, output);
}
// GetDesc has no result, so this wrapper returns nothing and needs a valid texture.
void D3D11Tex2D_GetDesc(ID3D11Texture2D* texture, D3D11_TEXTURE2D_DESC* desc) { texture->GetDesc(desc); }

// ---- Releases ---------------------------------------------------------------------------------------------

#define KY_D3D11_RELEASE(name, type, counter) \
    ULONG name(type* object) { return CountedRelease(object, &D3D11ObjectCounts.counter); }
// Extends KY_D3D11_RELEASE with a _Marshal that takes flag after the object and forwards it first
// to Trio::Marshal, plus the matching _Unpack.
#define KY_D3D11_RELEASE_TRIO(name, type, counter)                                                                   \
    KY_D3D11_RELEASE(name, type, counter)                                                                            \
    int32_t name##_Marshal(type* object, int32_t flag) { return Trio<&name>::Marshal<name##_Unpack>(flag, object); } \
    int32_t name##_Unpack(MainThreadCallRecord* record) { return Trio<&name>::Unpack(record); }
// The first six releases get the trio; the remaining seven are plain, mirroring the header.
KY_D3D11_RELEASE_TRIO(D3D11Buffer_Release, ID3D11Buffer, Buffer)
KY_D3D11_RELEASE_TRIO(D3D11Tex2D_Release, ID3D11Texture2D, Texture2D)
KY_D3D11_RELEASE_TRIO(D3D11Tex3D_Release, ID3D11Texture3D, Texture3D)
KY_D3D11_RELEASE_TRIO(D3D11DepthStencilView_Release, ID3D11DepthStencilView, DepthStencilView)
KY_D3D11_RELEASE_TRIO(D3D11VertexShader_Release, ID3D11VertexShader, VertexShader)
KY_D3D11_RELEASE_TRIO(D3D11PixelShader_Release, ID3D11PixelShader, PixelShader)
KY_D3D11_RELEASE(D3D11ShaderResourceView_Release, ID3D11ShaderResourceView, ShaderResourceView)
KY_D3D11_RELEASE(D3D11RenderTargetView_Release, ID3D11RenderTargetView, RenderTargetView)
KY_D3D11_RELEASE(D3D11InputLayout_Release, ID3D11InputLayout, InputLayout)
KY_D3D11_RELEASE(D3D11BlendState_Release, ID3D11BlendState, BlendState)
KY_D3D11_RELEASE(D3D11DepthStencilState_Release, ID3D11DepthStencilState, DepthStencilState)
KY_D3D11_RELEASE(D3D11RasterizerState_Release, ID3D11RasterizerState, RasterizerState)
KY_D3D11_RELEASE(D3D11SamplerState_Release, ID3D11SamplerState, SamplerState)
#undef KY_D3D11_RELEASE_TRIO
#undef KY_D3D11_RELEASE

// ---- Queries and libraries --------------------------------------------------------------------------------

int32_t D3D11Api_HasDevice() { return D3D11GlobalObjects.device ? 1 : 0; }
// Reports 1 or 0 from the pointer alone, giving callers a way to test before any DXGIFactory_
// wrapper dereferences the factory.
int32_t DXGIApi_HasFactory() { return D3D11GlobalObjects.factory ? 1 : 0; }

// Logs a start message, then a success or failure suffix; returns 0 when the module handle is set
// and -1 otherwise.
int32_t D3D11Api_LoadLibrary()
{
    LogTextAddWide(u"d3d11.dll の読み込み.... ");
    // The handle is stored even on failure, so it is null after a failed load and the check below
    // reads the stored value.
    D3D11GlobalObjects.d3d11Module = LoadLibraryW(u"d3d11.dll");
    if (!D3D11GlobalObjects.d3d11Module) {
        LogTextAddWide(u"失敗\n");
        return -1;
    }
    LogTextAddWide(u"成功\n");
    return 0;
}

// Expected after D3D11Api_LoadLibrary: on failure it also unloads d3d11.dll, so a failed pair of
// loads leaves neither module held.
int32_t DXGIApi_LoadLibrary()
{
    LogTextAddWide(u"dxgi.dll の読み込み.... ");
    D3D11GlobalObjects.dxgiModule = LoadLibraryW(u"dxgi.dll");
    if (!D3D11GlobalObjects.dxgiModule) {
        // Nulling the handle afterwards makes a later D3D11Api_FreeLibrary find nothing and skip a
        // second FreeLibrary.
        if (D3D11GlobalObjects.d3d11Module) FreeLibrary(D3D11GlobalObjects.d3d11Module);
        D3D11GlobalObjects.d3d11Module = nullptr;
        LogTextAddWide(u"失敗\n");
        return -1;
    }
    LogTextAddWide(u"成功\n");
    return 0;
}

// Does nothing and still returns 0 when no module is held, so calling it twice is harmless.
int32_t D3D11Api_FreeLibrary()
{
    if (D3D11GlobalObjects.d3d11Module) {
        LogTextAddWide(u"d3d11.dll の解放 1\n");
        FreeLibrary(D3D11GlobalObjects.d3d11Module);
        // Cleared after freeing so a repeated call cannot free the same handle again.
        D3D11GlobalObjects.d3d11Module = nullptr;
    }
    return 0;
}

int32_t DXGIApi_FreeLibrary()
{
    if (D3D11GlobalObjects.dxgiModule) {
        LogTextAddWide(u"dxgi.dll の解放 1\n");
        FreeLibrary(D3D11GlobalObjects.dxgiModule);
        D3D11GlobalObjects.dxgiModule = nullptr;
    }
    return 0;
}

// Builds a table pairing each counter with its format text, prints every counter above zero and
// then the sum of those printed. Example: Buffer 3, Texture2D 2, all others 0 gives two lines and
// a total of 5.
int32_t D3D11Api_LogObjectCounts()
{
    struct Line {
        const char16_t* format;
        int32_t value;
    };
    // A reference, so the table holds the counter values at the moment of the call.
    const D3D11ObjectCountsRecord& c = D3D11ObjectCounts;
    // Entries follow the field order of D3D11ObjectCountsRecord; a new counter needs both a field
    // and a line here to appear in the report.
    const Line lines[] = {
        {u"ID3D11Buffer : %d", c.Buffer},
        {u"ID3D11Texture1D : %d", c.Texture1D},
        {u"ID3D11Texture2D : %d", c.Texture2D},
        {u"ID3D11Texture3D : %d", c.Texture3D},
        {u"ID3D11ShaderResourceView : %d", c.ShaderResourceView},
        {u"ID3D11RenderTargetView : %d", c.RenderTargetView},
        {u"ID3D11DepthStencilView : %d", c.DepthStencilView},
        {u"ID3D11InputLayout : %d", c.InputLayout},
        {u"ID3D11VertexShader : %d", c.VertexShader},
        {u"ID3D11PixelShader : %d", c.PixelShader},
        {u"ID3D11BlendState : %d", c.BlendState},
        {u"ID3D11DepthStencilState : %d", c.DepthStencilState},
        {u"ID3D11RasterizerState : %d", c.RasterizerState},
        {u"ID3D11SamplerState : %d", c.SamplerState},
    };
    LogTextAddWide(u"Direct3D11 のオブジェクト数を出力\n");
    int32_t total = 0;
    for (const Line& line : lines) {
        // Zero and negative counters are skipped, so a negative value (more releases than counted
        // creations) neither prints nor lowers the total.
        if (line.value <= 0) continue;
        LogFormatAddDirect(line.format, line.value);
        // The total sums only the printed lines, so it matches what the report shows.
        total += line.value;
    }
    // Printed even when every counter is zero, giving a total of 0.
    LogFormatAddWide(u"Direct3D11 のオブジェクト合計数 : %d", total);
    return 0;
}

}  // namespace KyLib
