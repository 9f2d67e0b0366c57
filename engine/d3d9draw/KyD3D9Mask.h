#pragma once
// The mask screen of the Direct3D 9 back end: a dynamic texture holding the
// mask values in its alpha channel and a render-target texture that the
// drawing goes into while the mask is in effect. A mask pass copies the
// affected rectangle of the real target into the mask screen first and, at
// its end, draws that rectangle back as a quad whose alpha comes from the
// mask, so that an alpha test (or a mask pixel shader) keeps the target
// wherever the mask forbids.
#include <cstdint>

#include "win/d3d9.h"
#include "win/types.h"

namespace KyLib {

struct D3D9MaskTextures {
    IDirect3DTexture9* Texture;        // the mask values
    IDirect3DTexture9* ScreenTexture;  // the mask screen, in the screen's colour format
    IDirect3DSurface9* ScreenSurface;  // its level 0
};

struct D3D9MaskObjectsRecord : D3D9MaskTextures {
    int32_t Width, Height;  // powers of two, of both textures
    // The textures of the smaller screen while the mask screen grows.
    D3D9MaskTextures SetAside;
    int32_t SetAsideWidth, SetAsideHeight;
};
extern D3D9MaskObjectsRecord D3D9MaskObjects;

// Whether drawing goes into the mask screen now: the mask is in effect and
// its surface exists.
bool Graphics_D3D9_Mask_ScreenInUse();

int Graphics_D3D9_Mask_CreateTextures(int width, int height);
int Graphics_D3D9_Mask_StashTextures();
int Graphics_D3D9_Mask_RefillTextures(int oldWidth, int oldHeight);
int Graphics_D3D9_Mask_CaptureRect(const RECT* rect);
int Graphics_D3D9_Mask_Composite(const RECT* rect);
int Graphics_D3D9_Mask_SelectTarget();
int Graphics_D3D9_Mask_ReleaseTextures();
// Writes the mask values of a rectangle (clipped into the mask and the
// texture; null for all of it) from the graphics core's mask data into the
// alpha channel of the mask texture: 0 or -1 (no texture, no data, or a
// failed lock).
int Graphics_D3D9_Mask_UploadImage(const RECT* rect);

}  // namespace KyLib
