#pragma once
// The Direct3D 11 swap chains: one per output window in a table of 256
// slots keyed by the window; slot 0 is the main window's, which the present
// uses.
#include <cstdint>

#include "win/d3d11.h"
#include "win/dxgi.h"

namespace KyLib {

constexpr int kD3D11SwapChainSlots = 256;

struct D3D11SwapChainSlot {
    int32_t used;
    IDXGISwapChain* swapChain;
    DXGI_SWAP_CHAIN_DESC desc;  // its OutputWindow is the slot's key
    IDXGIOutput* output;
    ID3D11Texture2D* BackBuffer;
    D3D11_TEXTURE2D_DESC backBufferDesc;
    ID3D11ShaderResourceView* shaderResourceView;
    ID3D11RenderTargetView* renderTargetView;
};

struct D3D11SwapChainTableRecord {
    D3D11SwapChainSlot slots[kD3D11SwapChainSlots];
    int32_t usedCount;
    int32_t fullScreen;  // 1 once a swap chain was made for full-screen use
};
extern D3D11SwapChainTableRecord D3D11SwapChainTable;

// The slot of the window (made when it has none), or -1.
int32_t Graphics_D3D11_SwapChain_Create(HWND window, int32_t main);
int32_t Graphics_D3D11_SwapChain_SetupViews(int32_t slot);
int32_t Graphics_D3D11_SwapChain_Resize(int32_t slot, int32_t width, int32_t height);
// By window (non-zero) or by slot index.
int32_t Graphics_D3D11_SwapChain_Release(HWND window, int32_t slot);

}  // namespace KyLib
