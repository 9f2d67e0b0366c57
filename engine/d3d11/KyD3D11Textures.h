#pragma once
// The textures of graphs on Direct3D 11: each texture of a graph's set gets
// its texture, an optional multisample twin, a shader-resource view and, for
// draw targets, render-target views and an own depth buffer; image pixels
// are converted into them with their mip levels; the colour formats the CPU
// fills; and the lookup volume of full-brightness colours.
#include <cstdint>

#include "graphics/KyGraphicsInternal.h"
#include "win/d3d11.h"
#include "win/types.h"

namespace KyLib {

struct BaseImage;
struct ColorFormatDesc;
struct GraphRecord;
struct GraphTextureSet;

// The back end's block behind each entry of a set's texture list.
struct D3D11TextureObjects {
    ID3D11Texture2D* multisampleTexture;
    ID3D11Texture2D* texture;
    ID3D11ShaderResourceView* shaderResourceView;
    ID3D11RenderTargetView* renderTargetViews[6];
    ID3D11Texture2D* depthTexture;
    ID3D11DepthStencilView* depthStencilView;
};

struct D3D11MaxLumVolumeRecord {
    ID3D11Texture3D* volume;
    ID3D11ShaderResourceView* view;
};
extern D3D11MaxLumVolumeRecord D3D11MaxLumVolume;

// The scratch buffer of main-thread transfers: it only grows.
struct D3D11TransferScratchBufferRecord {
    uint8_t* buffer;
    uint32_t size;
};
extern D3D11TransferScratchBufferRecord D3D11TransferScratchBuffer;

int Graphics_D3D11_Texture_CreateForGraph(GraphTextureSet* set, int loaderThread);
int Graphics_D3D11_Texture_ReleaseGraph(GraphTextureSet* set);
int Graphics_D3D11_Texture_ReleaseView(ID3D11ShaderResourceView* view);
int Graphics_D3D11_Texture_FillColor(GraphRecord* graph, int r, int g, int b, int a, int loaderThread);
int Graphics_D3D11_Format_CheckCompressedMatch(GraphTextureSet* set, int colourKind, int* expandColour, int alphaKind,
                                               int* expandAlpha);
const ColorFormatDesc* Graphics_D3D11_Format_ToColorFormat(int format);
int Graphics_D3D11_MaxLumVolume_Create();
int Graphics_D3D11_MaxLumVolume_Release();
// The device objects of a texture entry (made on first use).
D3D11TextureObjects* D3D11TextureObjectsOf(void* device);

// ---- Image transfer ---------------------------------------------------------------------------------------
int Graphics_D3D11_Texture_TransferImage(const RECT* source, int dx, int dy, int graph, const BaseImage* image,
                                         const BaseImage* alpha, int conversionMode, int useTransparent, int perTexture,
                                         int loaderThread);
int Graphics_D3D11_Texture_UploadImage(const GraphTextureSet* set, const RECT* source, const RECT* destination,
                                       ID3D11Texture2D* texture, int textureWidth, int textureHeight,
                                       const BaseImage* image, const BaseImage* alpha, const ColorFormatDesc* format,
                                       int conversionMode, int useTransparent, int loaderThread);
int Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(const GraphTextureSet* set, const RECT* source,
                                                         const RECT* destination, ID3D11Texture2D* texture,
                                                         int textureWidth, int textureHeight, int usedWidth,
                                                         int usedHeight, const BaseImage* image, const BaseImage* alpha,
                                                         const ColorFormatDesc* format, int conversionMode,
                                                         int useTransparent, int loaderThread);
int Graphics_D3D11_Texture_SetupCommonBuffer(uint32_t size);
// Frees the scratch buffer (the back end's terminate).
void Graphics_D3D11_Texture_FreeCommonBuffer();

}  // namespace KyLib
