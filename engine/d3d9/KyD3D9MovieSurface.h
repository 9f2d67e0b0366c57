#pragma once
// The device surfaces of Theora movies: off-screen plain surfaces in video
// formats, made, locked and released for the movie module through the
// graphics core's MovieSurfaceHooks.

namespace KyLib {

// Fills MovieSurfaceHooks with this back end's calls.
void D3D9MovieSurfaceHooksInstall();

}  // namespace KyLib
