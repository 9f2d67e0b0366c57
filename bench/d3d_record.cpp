// What a call of the Direct3D stand-ins costs before it does its own work:
// state calls of a Direct3D 11 context and of a Direct3D 9 device over the
// GPU core (Mesa's GL through SDL's offscreen driver), none of which reaches
// GL. Argument 0: no recording double installed (a production run); 1: the
// double recording, which builds and keeps the text of every call (the peer:
// what each call costs when it builds its record).
#include <benchmark/benchmark.h>

#include "OffscreenWindow.h"
#include "win/d3d11.h"
#include "win/d3d9.h"
#include "win/kygpu.h"

namespace {

// A window and a device of each stand-in, made once.
struct Devices {
    HWND window = nullptr;
    ID3D11Device* device11 = nullptr;
    ID3D11DeviceContext* context11 = nullptr;
    IDirect3D9* d3d9 = nullptr;
    IDirect3DDevice9* device9 = nullptr;
    Devices()
    {
        window = KyBench::OffscreenWindow("record", u"RecordBench", 64, 64);
        const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device11,
                          nullptr, &context11);
        d3d9 = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = p.BackBufferHeight = 64;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.BackBufferCount = 1;
        p.SwapEffect = D3DSWAPEFFECT_COPY;
        p.hDeviceWindow = window;
        p.Windowed = TRUE;
        if (d3d9) d3d9->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device9);
    }
};

Devices& TheDevices()
{
    static Devices* devices = new Devices();
    return *devices;
}

// Runs call(i) for each iteration, with the double of its stand-in on when
// the argument says so (its list emptied now and then).
template <class Call>
void Measure(benchmark::State& state, bool d3d9, bool ready, const Call& call)
{
    if (!ready) {
        state.SkipWithError("no GL device");
        return;
    }
    const bool record = state.range(0) != 0;
    if (record && d3d9) KyPlatform::D3D9DoubleEnable(KyPlatform::D3D9Knobs{});
    if (record && !d3d9) KyPlatform::D3D11DoubleEnable(KyPlatform::D3D11DoubleKnobs{});
    uint32_t i = 0;
    for (auto _ : state) {
        call(i);
        if ((++i & 1023) == 0 && record) {
            if (d3d9) KyPlatform::D3D9DoubleCalls().clear();
            else KyPlatform::D3D11DoubleCalls().clear();
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (record && d3d9) KyPlatform::D3D9DoubleDisable();
    if (record && !d3d9) KyPlatform::D3D11DoubleDisable();
}

void BM_D3D11SetTopology(benchmark::State& state)
{
    ID3D11DeviceContext* context = TheDevices().context11;
    Measure(state, false, context != nullptr, [&](uint32_t i) {
        context->IASetPrimitiveTopology(i & 1 ? D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST
                                              : D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    });
}
BENCHMARK(BM_D3D11SetTopology)->Arg(0)->Arg(1);

void BM_D3D11SetViewports(benchmark::State& state)
{
    ID3D11DeviceContext* context = TheDevices().context11;
    Measure(state, false, context != nullptr, [&](uint32_t i) {
        const D3D11_VIEWPORT viewport{0, 0, static_cast<float>(64 + (i & 7)), 64, 0, 1};
        context->RSSetViewports(1, &viewport);
    });
}
BENCHMARK(BM_D3D11SetViewports)->Arg(0)->Arg(1);

void BM_D3D11SetBlendState(benchmark::State& state)
{
    ID3D11DeviceContext* context = TheDevices().context11;
    const float factor[4] = {1, 1, 1, 1};
    Measure(state, false, context != nullptr,
            [&](uint32_t i) { context->OMSetBlendState(nullptr, factor, 0xFFFFFFFFu - (i & 1)); });
}
BENCHMARK(BM_D3D11SetBlendState)->Arg(0)->Arg(1);

void BM_D3D9SetRenderState(benchmark::State& state)
{
    IDirect3DDevice9* device = TheDevices().device9;
    Measure(state, true, device != nullptr, [&](uint32_t i) { device->SetRenderState(D3DRS_ALPHABLENDENABLE, i & 1); });
}
BENCHMARK(BM_D3D9SetRenderState)->Arg(0)->Arg(1);

void BM_D3D9SetSamplerState(benchmark::State& state)
{
    IDirect3DDevice9* device = TheDevices().device9;
    Measure(state, true, device != nullptr, [&](uint32_t i) {
        device->SetSamplerState(i & 3, D3DSAMP_MAGFILTER, i & 4 ? D3DTEXF_LINEAR : D3DTEXF_POINT);
    });
}
BENCHMARK(BM_D3D9SetSamplerState)->Arg(0)->Arg(1);

void BM_D3D9SetTexture(benchmark::State& state)
{
    IDirect3DDevice9* device = TheDevices().device9;
    Measure(state, true, device != nullptr, [&](uint32_t i) { device->SetTexture(i & 7, nullptr); });
}
BENCHMARK(BM_D3D9SetTexture)->Arg(0)->Arg(1);

}  // namespace
