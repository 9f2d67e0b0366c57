#pragma once
// The Direct3D 9 back end's life cycle (start-up, after-setup tests,
// release of the device objects, restart, lost-device check, end), its
// sub back buffer and present, and its table of the graphics core's
// operations.
#include <cstdint>

#include "graphics/KyGfxDispatch.h"
#include "win/types.h"

namespace KyLib {

// The 3D models above this back end release and rebuild their vertex
// buffers around a device restart through these (null: no model system).
struct D3D9BackendHooksRecord {
    int (*ModelVertexBuffersDropAll)();
    int (*ModelVertexBuffersBuildAll)(int flag);
};
void D3D9BackendHooksSet(const D3D9BackendHooksRecord& hooks);

// Whether the graphics core's start-up may select Direct3D 9 (off until the
// system's start offers it, as it offers Direct3D 11).
void D3D9BackendOfferForSelection(bool offer);

// The x offsets added to the left and the right end of every filled circle
// and ellipse span; the after-setup test tunes the left one.
struct D3D9SpanEdgeOffsetsRecord {
    float left, right;
};
extern D3D9SpanEdgeOffsetsRecord D3D9SpanEdgeOffsets;

int Graphics_D3D9_Device_IsReady();
// The device and its long-lived objects: 0, or -1 after everything made
// was released.
int Graphics_D3D9_Device_Startup();
int Graphics_D3D9_Backend_Initialize();
int Graphics_D3D9_Device_AfterSetup();
int Graphics_D3D9_Device_ReleaseObjects();
int Graphics_D3D9_Device_Restart(int withMode, int width, int height, int bits, int refresh);
int Graphics_D3D9_Device_CheckLost();
int Graphics_D3D9_Device_SetDialogBoxMode(int flag);
int Graphics_D3D9_Device_Terminate();
int Graphics_D3D9_Backend_Terminate();

int Graphics_D3D9_SubBackBuffer_Create();
int Graphics_D3D9_SubBackBuffer_Ensure();
int Graphics_D3D9_Frame_Present();
int Graphics_D3D9_Frame_PresentSwapChain();
int Graphics_D3D9_SubBackBuffer_DrawToBackBuffer(const RECT* source);
// Where a window-mode present takes the picture from and puts it in the
// client area.
void Graphics_D3D9_Frame_PresentRects(RECT* source, RECT* destination);
int Graphics_D3D9_Frame_SetFrontBufferRefresh(int target);

// The table: the built bodies, placeholders for the rest.
const GfxBackendOps& D3D9BackendOps();
// Installs it as the Direct3D 9 back end of the graphics core.
int D3D9BackendInstall();

}  // namespace KyLib
