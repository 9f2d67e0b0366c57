/*
 * Turns a renderer bit into environment variables and Direct3D 9 knobs, starts the engine, then
 * checks that it really picked that renderer and shader profile. EndEngineOn shuts the engine down
 * and reverts what StartEngineOn set.
 */
#include "EngineRenderers.h"

#include <cstdlib>
#include <string>

#include "EngineTestSupport.h"
#include "LogTestSupport.h"
#include "graphics/KyGraphics.h"
#include "system/KySystem.h"
#include "win/kygpu.h"
#include "win/user.h"
#include "window/KyWindow.h"

namespace KyTest {

using namespace Renderers;

const char* RendererName(unsigned renderer)
{
    switch (renderer) {
    case kSoftware: return "Software";
    case kDirect3D11: return "Direct3D11";
    case kDirect3D9: return "Direct3D9";
    // Both kDirect3D9Shaders and any other value land here.
    default: return "Direct3D9Shaders";
    }
}

std::string StartEngineOn(unsigned renderer, const std::filesystem::path& folder)
{
    // The window's start-up looks for the engine in other processes: each
    // process has its own lock folder.
    KyPlatform::SetWindowLockFolder((folder / "locks").c_str());
    ResetEngineState();
    ResetLogState();
    if (renderer == kSoftware) {
        setenv("KY_PLATFORM_MISSING", "d3d11.dll;d3d9.dll", 1);
    } else {
        // The GL stand-in draws on a software GL here.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("KY_ALLOW_SOFTWARE_GL", "1", 1);
        // Direct3D 11 clears the list of missing modules. Both Direct3D 9 variants hide only
        // d3d11.dll, so the engine settles on Direct3D 9.
        if (renderer == kDirect3D11) unsetenv("KY_PLATFORM_MISSING");
        else setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
    }
    // Only the shader variant raises the shader versions to 3.0. kDirect3D9 keeps the default
    // knobs.
    if (renderer == kDirect3D9Shaders) {
        KyPlatform::D3D9Knobs knobs;
        knobs.vertexShaderVersion = D3DVS_VERSION(3, 0);
        knobs.pixelShaderVersion = D3DPS_VERSION(3, 0);
        KyPlatform::D3D9KnobsSet(knobs);
    }
    KyLib::ChangeWindowMode(1);
    KyLib::SetScreenMode(640, 480, 32, 60);
    if (KyLib::StartupEngine() != 0) return "the engine did not start";
    // GraphicsApiType should be 0 for software, 2 for Direct3D 11, and 1 for both Direct3D 9
    // variants.
    const int wanted = renderer == kSoftware ? 0 : renderer == kDirect3D11 ? 2 : 1;
    if (KyLib::GraphicsApiType != wanted)
        return std::string("the renderer ") + RendererName(renderer) + " did not start";
    // For kDirect3D9, 4 & kShaders (10) is 0, so programmableShaders must be 0. For
    // kDirect3D9Shaders, 8 & 10 is non-zero, so it must be set.
    if ((KyLib::GraphicsState.programmableShaders != 0) != ((renderer & kShaders) != 0))
        return std::string("the renderer ") + RendererName(renderer) + " started with another shader profile";
    return {};
}

void EndEngineOn(unsigned renderer)
{
    KyLib::ShutdownEngine();
    unsetenv("KY_PLATFORM_MISSING");
    // SDL_VIDEODRIVER and KY_ALLOW_SOFTWARE_GL stay set. The knobs are reset only for the variant
    // that changed them.
    if (renderer == kDirect3D9Shaders) KyPlatform::D3D9KnobsSet(KyPlatform::D3D9Knobs{});
}

}  // namespace KyTest
