#pragma once
// The real engine started in window mode (640x480, 32-bit) on one renderer:
// the software renderer (both Direct3D modules missing), Direct3D 11, and
// Direct3D 9 both as the game gets it (fixed-function) and with pixel
// shaders; the Direct3D renderers over the GL stand-in on Mesa's software GL
// (SDL's offscreen driver). The engine starts once in a process: suites
// register one test suite per renderer, so that each runs in its own.
#include <filesystem>
#include <string>

namespace KyTest {

// The renderers as bits, so that sets of them are masks.
namespace Renderers {
enum Renderer : unsigned { kSoftware = 1, kDirect3D11 = 2, kDirect3D9 = 4, kDirect3D9Shaders = 8 };
constexpr unsigned kDirect3D = kDirect3D11 | kDirect3D9 | kDirect3D9Shaders;
constexpr unsigned kShaders = kDirect3D11 | kDirect3D9Shaders;
constexpr unsigned kEvery = kSoftware | kDirect3D;
constexpr unsigned kEach[] = {kSoftware, kDirect3D11, kDirect3D9, kDirect3D9Shaders};
}  // namespace Renderers

const char* RendererName(unsigned renderer);

// Prepares the process for the renderer (environment, the Direct3D 9
// profile, a lock folder of its own below folder, fresh engine and log
// state) and starts the engine. Empty on success, else why it failed (the
// start failed, or it chose another renderer or profile).
std::string StartEngineOn(unsigned renderer, const std::filesystem::path& folder);
// Ends the engine and undoes the renderer's settings.
void EndEngineOn(unsigned renderer);

}  // namespace KyTest
