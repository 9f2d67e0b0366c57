#pragma once
// The draw targets of the Direct3D 11 back end: the screen's depth buffer
// and sub back buffer, the choice of render target and depth view for the
// graphics core's target slots, the clear, the copy into a graph, the
// read-back through a staging texture, and shadow-map targets. Also the
// simple transfer (a textured-quad copy with its own state objects) and the
// frame's present.
#include <cstdint>

#include "win/d3d11.h"
#include "win/types.h"

namespace KyLib {

struct BaseImage;
struct GraphRecord;
struct ShadowMapRecord;
struct D3D11TextureObjects;

struct D3D11DepthBufferRecord {
    ID3D11Texture2D* texture;
    ID3D11DepthStencilView* view;
    int32_t width, height;
    int32_t bits;       // 16, 24 or 32
    int32_t bitsGiven;  // a setting nothing sets: the depth buffer is 16-bit
};
extern D3D11DepthBufferRecord D3D11DepthBuffer;

struct D3D11SubBackBufferRecord {
    int32_t width, height;
    ID3D11Texture2D* texture;
    ID3D11RenderTargetView* renderTargetView;
    ID3D11ShaderResourceView* shaderResourceView;
};
extern D3D11SubBackBufferRecord D3D11SubBackBuffer;

struct D3D11ShadowMapTargets {
    ID3D11Texture2D* texture;
    ID3D11ShaderResourceView* shaderResourceView;
    ID3D11RenderTargetView* renderTargetView;
    ID3D11Texture2D* depthTexture;
    ID3D11DepthStencilView* depthStencilView;
};

struct D3D11SimpleTransferObjectsRecord {
    ID3D11SamplerState* nearestSampler;
    ID3D11SamplerState* bilinearSampler;
    ID3D11RasterizerState* rasterizer;
    ID3D11DepthStencilState* depthStencil;
    ID3D11BlendState* plainBlend;
    ID3D11BlendState* alphaBlend;
};
extern D3D11SimpleTransferObjectsRecord D3D11SimpleTransferObjects;

// ---- Depth buffer and sub back buffer ----------------------------------------------------------------
int Graphics_D3D11_DepthBuffer_Create();
int Graphics_D3D11_SubBackBuffer_Create();
int Graphics_D3D11_SubBackBuffer_Ensure();
// Releases both (the back end's terminate).
void Graphics_D3D11_ScreenBuffers_Release();

// ---- Targets ------------------------------------------------------------------------------------------
int Graphics_D3D11_Target_Select(int target, int oldSurface, GraphRecord* newGraph, GraphRecord* oldGraph,
                                 ShadowMapRecord* newShadow, ShadowMapRecord* oldShadow);
int Graphics_D3D11_Target_SetSlot(int slot, int graph, int surface);
// The views of the real target of slot 0 (the mask screen aside); -1 when it
// has no texture. Objects and Format are set for a graph target only.
struct D3D11TargetViews {
    ID3D11Texture2D* texture;
    ID3D11RenderTargetView* renderTargetView;
    ID3D11ShaderResourceView* shaderResourceView;
    const D3D11TextureObjects* objects;
    DXGI_FORMAT format;
};
int Graphics_D3D11_Target_CurrentViews(D3D11TargetViews* out);
int Graphics_D3D11_Target_ApplyDepthBuffer();
int Graphics_D3D11_Target_Clear(const RECT* ignored);
int Graphics_D3D11_Target_CopyRectToGraph(GraphRecord* destination, GraphRecord* source, int sourceHandle, int surface,
                                          int sourceWidth, int sourceHeight, int x1, int y1, int x2, int y2, int dx,
                                          int dy);
int Graphics_D3D11_Target_ReadPixel(int x, int y);
int Graphics_D3D11_Target_Lock(const RECT* rect, BaseImage* out, int target, GraphRecord* graph, int surface, int flag,
                               int textureIndex);
int Graphics_D3D11_Target_Unlock();
int Graphics_D3D11_Target_ReadBack(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view, const RECT* rect,
                                   BaseImage* out, ID3D11Texture2D** staging);
int Graphics_D3D11_Target_ResolveMultisample(const D3D11TextureObjects* objects, UINT subresource, DXGI_FORMAT format);
int Graphics_D3D11_ShadowMap_CreateTargets(ShadowMapRecord* shadowMap, int loaderThread);
int Graphics_D3D11_ShadowMap_ReleaseTargets(ShadowMapRecord* shadowMap);

// ---- Simple transfer and present -----------------------------------------------------------------------
int Graphics_D3D11_SimpleTransfer_Initialize();
int Graphics_D3D11_SimpleTransfer_Release();
int Graphics_D3D11_SimpleTransfer_Draw(ID3D11Texture2D* source, ID3D11ShaderResourceView* sourceView,
                                       const RECT* sourceRect, ID3D11Texture2D* destination,
                                       ID3D11RenderTargetView* destinationView, const RECT* destinationRect,
                                       int bilinear, int blend, ID3D11VertexShader* vertexShader,
                                       ID3D11PixelShader* pixelShader, ID3D11Texture2D* second,
                                       ID3D11ShaderResourceView* secondView, const RECT* secondRect);
int Graphics_D3D11_Frame_Present();
int Graphics_D3D11_Frame_SetFrontBufferRefresh(int target);

}  // namespace KyLib
