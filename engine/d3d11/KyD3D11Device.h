#pragma once
// Direct3D 11 device creation: the DXGI factory, the adapter table (filled
// once per process), the device and its contexts, and the device set-up that
// writes the graphics core's device limits, probes the formats of every
// engine texture kind and creates the main window's swap chain.
#include <cstdint>

#include "win/d3d11.h"
#include "win/dxgi.h"

namespace KyLib {

// 11_1, 11_0, 10_1, 10_0, 9_3, 9_2, 9_1, closed by -1.
extern const int32_t D3D11FeatureLevelTable[8];

constexpr int kD3D11MaxAdapters = 16;
constexpr int kD3D11MaxOutputs = 32;

struct D3D11AdapterRecord {
    DXGI_ADAPTER_DESC desc;
    int32_t outputCount;
    DXGI_OUTPUT_DESC outputs[kD3D11MaxOutputs];
};
struct D3D11AdapterTableRecord {
    int32_t enumerated;
    int32_t adapterCount;
    D3D11AdapterRecord adapters[kD3D11MaxAdapters];
};
extern D3D11AdapterTableRecord D3D11AdapterTable;

// DXGI formats per engine texture-format index (0: not available).
constexpr int kD3D11TextureKinds = 38;
struct D3D11FormatTableRecord {
    int32_t ScreenFormat;
    int32_t texture[kD3D11TextureKinds];
    int32_t depthTexture[3];  // 16, 24, 32 bits
    int32_t depthView[3];
};
extern D3D11FormatTableRecord D3D11FormatTable;

int32_t DXGIApi_CreateFactory();
int32_t DXGIApi_ReleaseFactory();
int32_t Graphics_D3D11_Adapter_EnumerateAll();
int32_t D3D11Api_CreateDevice();
int32_t D3D11Api_ReleaseDevice();
int32_t Graphics_D3D11_Device_Setup();

// The Direct3D 11 answer of Gfx_Device_IsReady.
int Graphics_D3D11_Device_IsReady();

}  // namespace KyLib
