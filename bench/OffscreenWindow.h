#pragma once
// A window of the platform for the GPU benchmarks: SDL's offscreen video
// driver unless the environment names another, GL's software rasterizer
// accepted as a device unless the environment refuses it, the window locks
// in a folder of the benchmark's own, a plain window procedure.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "win/kyplatform.h"
#include "win/user.h"

namespace KyBench {

inline LRESULT CALLBACK PlainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

inline HWND OffscreenWindow(const char* name, const char16_t* className, int width, int height)
{
    setenv("SDL_VIDEODRIVER", std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "offscreen", 1);
    setenv("KY_ALLOW_SOFTWARE_GL", "1", 0);
    const auto locks = std::filesystem::temp_directory_path() / (std::string("ky-bench-") + name + "-locks");
    std::filesystem::create_directories(locks);
    KyPlatform::SetWindowLockFolder(locks.c_str());
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = PlainProcedure;
    windowClass.lpszClassName = className;
    RegisterClassExW(&windowClass);
    return CreateWindowExW(0, className, className, WS_POPUP, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace KyBench
