#pragma once
// The mask screen of the Direct3D 11 back end: an R8 texture of the mask
// values and a render-target texture that the drawing goes into while the
// mask is in effect. A mask pass copies the affected rectangle of the real
// target into the mask screen first and, at its end, draws that rectangle
// back through a mask pixel shader that discards what the mask forbids.
#include <cstdint>

#include "win/d3d11.h"
#include "win/types.h"

namespace KyLib {

struct D3D11MaskTextures {
    ID3D11Texture2D* texture;  // the mask values
    ID3D11ShaderResourceView* shaderResourceView;
    ID3D11Texture2D* screenTexture;  // the mask screen, in the screen's colour format
    ID3D11ShaderResourceView* screenShaderResourceView;
    ID3D11RenderTargetView* screenRenderTargetView;
};

struct D3D11MaskObjectsRecord : D3D11MaskTextures {
    int32_t Width, Height;  // powers of two, of both textures
    // The textures of the smaller screen while the mask screen grows.
    D3D11MaskTextures SetAside;
    int32_t SetAsideWidth, SetAsideHeight;
};
extern D3D11MaskObjectsRecord D3D11MaskObjects;

// Whether drawing goes into the mask screen now: the mask is in effect and
// its screen exists.
bool Graphics_D3D11_Mask_ScreenInUse();

int Graphics_D3D11_Mask_CreateTextures(int width, int height);
int Graphics_D3D11_Mask_StashTextures();
int Graphics_D3D11_Mask_RefillTextures(int oldWidth, int oldHeight);
int Graphics_D3D11_Mask_CaptureRect(const RECT* rect);
int Graphics_D3D11_Mask_Composite(const RECT* rect);
int Graphics_D3D11_Mask_SelectTarget();
int Graphics_D3D11_Mask_ReleaseTextures();
// Copies the mask values of a rectangle (clipped into the mask) from the
// graphics core's mask data into the mask texture; null for all of it.
int Graphics_D3D11_Mask_UploadImage(const RECT* rect);

}  // namespace KyLib
