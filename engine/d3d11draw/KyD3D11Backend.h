#pragma once
// The Direct3D 11 back end's life cycle and its table of the graphics
// core's operations.
#include "graphics/KyGfxDispatch.h"

namespace KyLib {

// The 3D models above this back end release and rebuild their vertex
// buffers around a device restart through these (null: no model system).
struct D3D11BackendHooksRecord {
    int (*ModelVertexBuffersDropAll)();
    int (*ModelVertexBuffersBuildAll)(int flag);
};
void D3D11BackendHooksSet(const D3D11BackendHooksRecord& hooks);

// Whether the graphics core's start-up may select Direct3D 11 (off at
// first): the engine's start-up offers it; tests of other back ends leave
// it off.
void D3D11BackendOfferForSelection(bool offer);

// The twelve start-up steps: 0, or -1 after everything made was released.
int Graphics_D3D11_Device_Startup();
int Graphics_D3D11_Backend_Initialize();
int Graphics_D3D11_Device_AfterSetup();
int Graphics_D3D11_Device_ReleaseObjects();
int Graphics_D3D11_Device_Restart(int withMode, int width, int height, int bits, int refresh);
int Graphics_D3D11_Device_Terminate();
int Graphics_D3D11_Backend_Terminate();

// The table: the built bodies, placeholders for the rest, null for the
// operations Direct3D 11 has no body for.
const GfxBackendOps& D3D11BackendOps();
// Installs it as the Direct3D 11 back end of the graphics core.
int D3D11BackendInstall();

}  // namespace KyLib
