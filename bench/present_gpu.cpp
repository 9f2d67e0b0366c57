// The present of a 640 x 480 frame scaled into a 1920 x 1080 window: through
// the GPU core (a Direct3D 11 swap chain of the stand-in, Mesa's GL) against
// the software renderer's present (StretchDIBits of the frame into the
// window's surface, shown when the window context is released). Both run on
// SDL's offscreen video driver; the CPU time counts every thread of the
// process (GL drivers work on threads of their own).
#include <benchmark/benchmark.h>

#include <vector>

#include "OffscreenWindow.h"
#include "win/d3d11.h"
#include "win/gdi.h"
#include "win/gdi_dib.h"
#include "win/kyplatform.h"
#include "win/user.h"

namespace {

// One 1920 x 1080 window and a 640 x 480 frame of gradients.
struct Scene {
    HWND window = nullptr;
    std::vector<uint32_t> frame = std::vector<uint32_t>(640 * 480);
    Scene()
    {
        window = KyBench::OffscreenWindow("present", u"PresentBench", 1920, 1080);
        ShowWindow(window, SW_SHOWNORMAL);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                frame[static_cast<size_t>(y) * 640 + x] =
                    static_cast<uint32_t>((x * 255 / 639) << 16 | (y * 255 / 479) << 8 | 0x40);
    }
};

Scene& TheScene()
{
    static Scene* scene = new Scene();
    return *scene;
}

void BM_PresentGpuCore(benchmark::State& state)
{
    Scene& scene = TheScene();
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    if (D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device, nullptr,
                          &context) != S_OK) {
        state.SkipWithError("no GL device");
        return;
    }
    IDXGIFactory* factory = nullptr;
    CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&factory));
    DXGI_SWAP_CHAIN_DESC desc{};
    desc.BufferDesc = {640,
                       480,
                       {60, 1},
                       DXGI_FORMAT_R8G8B8A8_UNORM,
                       DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED,
                       DXGI_MODE_SCALING_UNSPECIFIED};
    desc.SampleDesc = {1, 0};
    desc.BufferCount = 2;
    desc.OutputWindow = scene.window;
    desc.Windowed = TRUE;
    IDXGISwapChain* swapChain = nullptr;
    factory->CreateSwapChain(device, &desc, &swapChain);
    ID3D11Texture2D* buffer = nullptr;
    swapChain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&buffer));
    context->UpdateSubresource(buffer, 0, nullptr, scene.frame.data(), 640 * 4, 0);
    for (auto _ : state) swapChain->Present(0, 0);
    state.SetItemsProcessed(state.iterations());
    buffer->Release();
    swapChain->Release();
    factory->Release();
    context->Release();
    device->Release();
}
BENCHMARK(BM_PresentGpuCore)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_PresentSoftwareSurface(benchmark::State& state)
{
    Scene& scene = TheScene();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 640;
    info.bmiHeader.biHeight = -480;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    for (auto _ : state) {
        HDC dc = GetDC(scene.window);
        StretchDIBits(dc, 0, 0, 1920, 1080, 0, 0, 640, 480, scene.frame.data(), &info, DIB_RGB_COLORS, SRCCOPY);
        ReleaseDC(scene.window, dc);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PresentSoftwareSurface)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
