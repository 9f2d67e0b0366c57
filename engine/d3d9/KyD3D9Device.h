#pragma once
// Direct3D 9 device set-up: the device's capabilities into the graphics
// core, the format table and the back-buffer lock test, the descriptors of
// device formats, and the same-hue full-brightness colour of the lookup
// volume.
#include <cstdint>

#include "graphics/KyGraphicsInternal.h"
#include "image/KyBaseImage.h"
#include "win/d3d9.h"

namespace KyLib {

// Releases an old device, creates one for the screen settings (falling back
// to 32 bits, then 800 x 600, then 1024 x 768) and sets it up: 0, -1, or -2
// when the Ex device failed (the start-up then obtains a plain Direct3D
// object and runs the set-up again).
int32_t Graphics_D3D9_Device_Setup();
// The start-up's device steps: a Direct3D object and the set-up, again for
// as long as the set-up answers -2 (the Ex device failed; the next round
// takes the plain object, so there are at most two): 0 or -1.
int32_t Graphics_D3D9_Device_CreateAndSetup();
// Fills the format tables and logs the choices and the device limits: 0, or
// -1 when a required colour format is missing.
int32_t Graphics_D3D9_Device_ProbeFormats();
// Measures whether the screen is read faster by locking the back buffer.
void Graphics_D3D9_Device_TestBackBufferLock();
// 0 when the depth format is usable as such and with the target format.
int32_t Graphics_D3D9_Format_CheckDepthStencil(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                               D3DFORMAT targetFormat, D3DFORMAT depthFormat);
// The pixel layout of a device format; null for one it does not describe
// (A8, A8L8, the compressed and depth formats).
const ColorFormatDesc* Graphics_D3D9_Format_ToColorFormat(D3DFORMAT format);

}  // namespace KyLib
