// A software rasterizer GL refused as an adapter (KY_ALLOW_SOFTWARE_GL not
// set) leaves nothing in the process that tried it: the start-up's tries (a
// DXGI factory's adapters, a Direct3D 11 device, a Direct3D 9 object) end
// with no more threads than before them and no GL driver library loaded. And
// asked for afterwards, the same GL makes working devices, twice over. Each
// video driver (SDL's X11 one on a private Xvfb, as the game runs; the
// off-screen one) in a fresh process of its own, as the game starts.
#include <dirent.h>
#include <link.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "GpuTestSupport.h"
#include "KyXServer.h"

namespace KyTest {
namespace {

int ThreadCount()
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

// The GL driver libraries loaded in this process, by name.
std::string DriverLibraries()
{
    std::string names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const char* name = info->dlpi_name ? info->dlpi_name : "";
            for (const char* part : {"_dri.so", "libgallium", "libLLVM", "libGLX_mesa", "libEGL_mesa"})
                if (std::strstr(name, part)) {
                    *static_cast<std::string*>(data) += std::string(" ") + name;
                    break;
                }
            return 0;
        },
        &names);
    return names;
}

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// A Direct3D 11 device made and a target cleared and read back through it;
// empty when all went as it should.
std::string D3D11DeviceWorks()
{
    Com<ID3D11Device> device;
    Com<ID3D11DeviceContext> context;
    const HRESULT made = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                           &device, nullptr, &context);
    if (made != S_OK) return "no Direct3D 11 device: " + std::to_string(made);
    D3D11_TEXTURE2D_DESC desc{
        4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0};
    Com<ID3D11Texture2D> target;
    Com<ID3D11RenderTargetView> view;
    if (device->CreateTexture2D(&desc, nullptr, &target) != S_OK ||
        device->CreateRenderTargetView(target, nullptr, &view) != S_OK)
        return "no Direct3D 11 target";
    const float green[4] = {0, 1, 0, 1};
    context->ClearRenderTargetView(view, green);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    Com<ID3D11Texture2D> staging;
    if (device->CreateTexture2D(&desc, nullptr, &staging) != S_OK) return "no Direct3D 11 staging texture";
    context->CopyResource(staging, target);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) != S_OK) return "the Direct3D 11 read-back failed";
    uint32_t pixel = 0;
    std::memcpy(&pixel, mapped.pData, 4);
    context->Unmap(staging, 0);
    return pixel == 0xFF00FF00u ? "" : "Direct3D 11 cleared to " + std::to_string(pixel);
}

// The same through a Direct3D 9 device on the window.
std::string D3D9DeviceWorks(HWND window)
{
    Com<IDirect3D9> d3d;
    d3d.p = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d.p) return "no Direct3D 9 object";
    D3DPRESENT_PARAMETERS p = WindowedPresentation(window, 4, 4);
    Com<IDirect3DDevice9> device;
    const HRESULT made = d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device);
    if (made != D3D_OK) return "no Direct3D 9 device: " + std::to_string(made);
    Com<IDirect3DSurface9> back, copy;
    if (device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0) != D3D_OK ||
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) != D3D_OK ||
        device->CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr) != D3D_OK ||
        device->GetRenderTargetData(back, copy) != D3D_OK)
        return "the Direct3D 9 clear or read-back failed";
    D3DLOCKED_RECT locked{};
    if (copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) != D3D_OK) return "the Direct3D 9 lock failed";
    uint32_t pixel = 0;
    std::memcpy(&pixel, locked.pBits, 4);
    copy->UnlockRect();
    return (pixel & 0xFFFFFFu) == 0x0000FFu ? "" : "Direct3D 9 cleared to " + std::to_string(pixel);
}

// The whole life of the process under the video driver; empty when all
// went as it should, else what did not.
std::string RefuseThenAsk(const std::string& driver)
{
    std::optional<PrivateXServer> server;
    if (driver == "x11") {
        server.emplace("320x240x24");
        if (!server->Ready()) return "Xvfb did not start";
        setenv("DISPLAY", server->Name().c_str(), 1);
    }
    setenv("SDL_VIDEODRIVER", driver.c_str(), 1);
    // The rasterizer's own threads, as a program has them (the suite asks
    // for none).
    setenv("LP_NUM_THREADS", "2", 1);
    unsetenv("KY_ALLOW_SOFTWARE_GL");

    // The window layer and SDL's video started, no GL tried yet.
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Procedure;
    windowClass.lpszClassName = u"RefusedGlClass";
    RegisterClassExW(&windowClass);
    setenv("KY_PLATFORM_MISSING", "d3d11.dll;d3d9.dll", 1);
    const HWND window =
        CreateWindowExW(0, u"RefusedGlClass", u"RefusedGl", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr, nullptr, nullptr);
    unsetenv("KY_PLATFORM_MISSING");
    if (!window) return "no window";
    const int before = ThreadCount();
    if (!DriverLibraries().empty()) return "GL driver libraries loaded before any GL was tried:" + DriverLibraries();

    // The start-up's tries.
    {
        Com<IDXGIFactory> factory;
        Com<IDXGIAdapter> adapter;
        if (CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&factory)) != S_OK) return "no DXGI factory";
        if (factory->EnumAdapters(0, &adapter) == S_OK) {
            std::fprintf(stderr, "The GL here runs on a GPU: nothing is refused\n");
            return D3D11DeviceWorks();
        }
    }
    Com<ID3D11Device> device;
    if (D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                          nullptr, nullptr) == S_OK)
        return "a Direct3D 11 device over the software GL, unasked";
    if (IDirect3D9* d3d9 = Direct3DCreate9(D3D_SDK_VERSION)) {
        d3d9->Release();
        return "a Direct3D 9 object over the software GL, unasked";
    }

    // Threads that end on their own are waited for; those kept never end.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ThreadCount() > before && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ThreadCount() > before)
        return std::to_string(ThreadCount()) + " threads after the refusals, " + std::to_string(before) + " before";
    if (!DriverLibraries().empty()) return "GL driver libraries stay loaded after the refusals:" + DriverLibraries();

    // Asked for, the software GL makes devices, again after the first.
    setenv("KY_ALLOW_SOFTWARE_GL", "1", 1);
    for (int round = 0; round < 2; ++round) {
        const std::string d3d11 = D3D11DeviceWorks();
        if (!d3d11.empty()) return d3d11 + (round ? " (the second device)" : "");
    }
    for (int round = 0; round < 2; ++round) {
        const std::string d3d9 = D3D9DeviceWorks(window);
        if (!d3d9.empty()) return d3d9 + (round ? " (the second device)" : "");
    }
    DestroyWindow(window);
    return "";
}

class RefusedSoftwareGlDeathTest : public testing::TestWithParam<const char*> {};

TEST_P(RefusedSoftwareGlDeathTest, LeavesNothingBehindAndLaterDevicesWork)
{
    const std::string driver = GetParam();
    if (driver == "x11" && access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string failure = RefuseThenAsk(driver);
            if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
            // Without the process's own ends: the X server is gone already.
            std::_Exit(failure.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(VideoDrivers, RefusedSoftwareGlDeathTest, testing::Values("x11", "offscreen"));

}  // namespace
}  // namespace KyTest
