#pragma once
// The Direct3D 11 back end's table of the graphics core's operations.
#include "graphics/KyGfxDispatch.h"

namespace KyLib {

// The table: the built bodies, placeholders for the rest, null for the
// operations Direct3D 11 has no body for.
const GfxBackendOps& D3D11BackendOps();
// Installs it as the Direct3D 11 back end of the graphics core.
int D3D11BackendInstall();

}  // namespace KyLib
