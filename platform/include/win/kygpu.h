#pragma once
// Hooks with which tests drive the Direct3D 11 stand-in: the call-recording
// double (no GL at all: every call of the device, the context, the factory,
// adapters, outputs and swap chains is written to a list, and the knobs
// decide what the "hardware" offers), the count of live stand-in objects,
// and the read-back of a window's presented picture. Nothing here has a
// Windows name.
#include <cstdint>
#include <string>
#include <vector>

#include "types.h"

namespace KyPlatform {

// Kinds of object whose Nth creation a test can make fail.
enum class D3D11Kind : int {
    Buffer,
    Texture2D,
    Texture3D,
    ShaderResourceView,
    RenderTargetView,
    DepthStencilView,
    InputLayout,
    VertexShader,
    PixelShader,
    BlendState,
    DepthStencilState,
    RasterizerState,
    SamplerState,
    SwapChain,
    Device,
    DeferredContext,
    Factory,
    Count
};

struct D3D11DoubleKnobs {
    // The highest feature level the double's device supports (a
    // D3D_FEATURE_LEVEL value).
    int featureLevel = 0xb000;
    int adapters = 1;
    int outputsPerAdapter = 1;
    // Per DXGI format number (below 128): support bits that replace the
    // double's own answer (-1 keeps it: every format the stand-in knows,
    // with texture, render-target or depth support as GL would have it).
    int64_t formatSupport[128];
    // Per DXGI format: the highest multisample count (-1: 4 for formats that
    // can be targets, 1 for the others) and the quality levels it reports for
    // every count up to that (-1: 1).
    int multisampleMaxCount[128];
    int multisampleLevels[128];
    // The creation numbered failAt (from 1, counted since the double was
    // enabled) of the object kind failKind fails with E_OUTOFMEMORY.
    D3D11Kind failKind = D3D11Kind::Count;
    int failAt = 0;
    // The client size of any window the double makes a swap chain for.
    int windowWidth = 640, windowHeight = 480;
    D3D11DoubleKnobs()
    {
        for (int i = 0; i < 128; ++i) formatSupport[i] = -1, multisampleMaxCount[i] = -1, multisampleLevels[i] = -1;
    }
};

// Switches the double on (the stand-in then makes GL-less objects) and
// empties the call list; off again with D3D11DoubleDisable. Objects made in
// one mode must be released before switching.
void D3D11DoubleEnable(const D3D11DoubleKnobs& knobs);
void D3D11DoubleDisable();
bool D3D11DoubleEnabled();
// The calls since the double was enabled, as "Interface::Method(arguments)".
std::vector<std::string>& D3D11DoubleCalls();
// Stand-in objects alive now (both modes).
int D3D11LiveObjects();
// Reads the last picture presented into a window as rows of R, G, B, A
// bytes, top row first; false when nothing can be read.
bool D3D11WindowRead(HWND window, int width, int height, uint8_t* out);

}  // namespace KyPlatform
