/*
 * Keeps a fixed table of swap-chain slots, at most one per output window, matched through the
 * OutputWindow of each slot's stored description. Create reuses a window's slot or fills a free
 * one, sizing the buffers from the client area, the windowed screen size or the chosen full-screen
 * mode, then fetches the description, the containing output and the back buffer's views, releasing
 * all of it on any failure. Resize takes the back buffer out of the state cache's render targets,
 * resizes and rebuilds the views, then binds them again. Release frees a slot found by window or
 * by index.
 */
#include "d3d11/KyD3D11SwapChain.h"

#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11StateCache.h"
#include "graphics/KyGraphics.h"
#include "log/KyLog.h"
#include "win/user.h"
#include "window/KyWindow.h"

namespace KyLib {

constinit D3D11SwapChainTableRecord D3D11SwapChainTable{};

namespace {

// "<head> <width>x<height>]" without a line end: the step line goes on.
void LogMode(const char16_t* head, int width, int height)
{
    // The head takes at most 40 characters; for example, head "[A " with 640 and 480 gives "[A
    // 640x480]".
    char16_t line[64];
    int n = 0;
    for (const char16_t* c = head; *c && n < 40; ++c) line[n++] = *c;
    const auto number = [&](int value) {
        char16_t digits[12];
        int count = 0;
        // Negating in unsigned arithmetic gives the right magnitude even for the most negative
        // int.
        unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        if (value < 0) line[n++] = u'-';
        do {
            // Digits come out least significant first and are copied back in reverse.
            digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        while (count) line[n++] = digits[--count];
    };
    number(width);
    line[n++] = u'x';
    number(height);
    line[n++] = u']';
    line[n] = 0;
    LogTextAddWide(line);
}

void ReleaseViews(D3D11SwapChainSlot& slot)
{
    if (slot.shaderResourceView) D3D11ShaderResourceView_Release(slot.shaderResourceView);
    if (slot.renderTargetView) D3D11RenderTargetView_Release(slot.renderTargetView);
    if (slot.BackBuffer) D3D11Tex2D_Release(slot.BackBuffer);
    slot.shaderResourceView = nullptr;
    slot.renderTargetView = nullptr;
    slot.BackBuffer = nullptr;
}

void ReleaseSlotObjects(D3D11SwapChainSlot& slot)
{
    ReleaseViews(slot);
    if (slot.output) ComObject_Release(slot.output);
    if (slot.swapChain) ComObject_Release(slot.swapChain);
    slot.output = nullptr;
    slot.swapChain = nullptr;
}

}  // namespace

int32_t Graphics_D3D11_SwapChain_Create(HWND window, int32_t main)
{
    D3D11SwapChainTableRecord& table = D3D11SwapChainTable;
    int free = -1, seen = 0;
    // The scan stops once usedCount used slots have been seen; free keeps the last free slot
    // passed before then.
    for (int i = 0; i < kD3D11SwapChainSlots && seen < table.usedCount; ++i) {
        if (!table.slots[i].used) {
            free = i;
            continue;
        }
        ++seen;
        // A window that already has a swap chain gets its slot back, even when the table is full.
        if (table.slots[i].desc.OutputWindow == window) return i;
    }
    if (table.usedCount >= kD3D11SwapChainSlots) return -1;
    // No free slot before the scan stopped, so search the whole table for the first.
    if (free < 0)
        for (int i = 0; i < kD3D11SwapChainSlots && free < 0; ++i)
            if (!table.slots[i].used) free = i;
    D3D11SwapChainSlot& slot = table.slots[free];

    DXGI_SWAP_CHAIN_DESC desc{};
    // Windows other than the main one always get a windowed chain of their client size.
    if (!main) {
        RECT client{};
        GetClientRect(window, &client);
        desc.BufferDesc.Width = static_cast<UINT>(client.right - client.left);
        desc.BufferDesc.Height = static_cast<UINT>(client.bottom - client.top);
        desc.Windowed = TRUE;
        LogTextAddWide(u"[ウインドウモード] ");
    } else if (WindowedModeQuery()) {
        desc.BufferDesc.Width = static_cast<UINT>(GraphicsState.screenWidth);
        desc.BufferDesc.Height = static_cast<UINT>(GraphicsState.screenHeight);
        desc.Windowed = TRUE;
        LogMode(u"[ウインドウモード ", GraphicsState.screenWidth, GraphicsState.screenHeight);
    } else {
        ChooseFullScreenMode();
        int width = 0, height = 0;
        ChosenFullScreenMode(&width, &height);
        desc.BufferDesc.Width = static_cast<UINT>(width);
        desc.BufferDesc.Height = static_cast<UINT>(height);
        desc.Windowed = FALSE;
        // Set only here; nothing in this file clears it.
        table.fullScreen = 1;
        LogMode(u"[フルスクリーンモード ", width, height);
    }
    // A refresh rate of 0 becomes 60 Hz.
    desc.BufferDesc.RefreshRate.Numerator =
        GraphicsState.refreshRate ? static_cast<UINT>(GraphicsState.refreshRate) : 60;
    desc.BufferDesc.RefreshRate.Denominator = 1;
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc = {1, 0};
    // Multisampling is tried only for 2 or more samples at feature level 10_0 or above; otherwise
    // one sample, quality 0.
    if (GfxDevice.MultiSampleCount >= 2 && D3D11GlobalObjects.featureLevel >= D3D_FEATURE_LEVEL_10_0) {
        UINT count = static_cast<UINT>(GfxDevice.MultiSampleCount);
        UINT quality = static_cast<UINT>(GfxDevice.MultiSampleQuality);
        D3D11Dev_FitMultiSample(DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 0);
        desc.SampleDesc = {count, quality};
    }
    // The device settings are written back to the sample count and quality actually used, 1 and 0
    // when multisampling was not tried.
    GfxDevice.MultiSampleCount = static_cast<int32_t>(desc.SampleDesc.Count);
    GfxDevice.MultiSampleQuality = static_cast<int32_t>(desc.SampleDesc.Quality);
    desc.BufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    desc.OutputWindow = window;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;

    LogTextAddWide(u"IDXGISwapChain を作成します.... ");
    // Success is judged by the pointer, not by the call's result.
    slot.swapChain = nullptr;
    DXGIFactory_CreateSwapChain(&desc, &slot.swapChain);
    bool made = slot.swapChain != nullptr;
    if (made) {
        // Stops DXGI from changing the window itself and from handling Alt+Enter.
        DXGIFactory_MakeWindowAssociation(window, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
        LogTextAddWide(u"成功\n");
        // The stored description's OutputWindow is what the window lookups in Create and Release
        // compare against.
        DXGISwapChain_GetDesc(slot.swapChain, &slot.desc);
        LogTextAddWide(u"IDXGIOutput を取得します.... ");
        made = DXGISwapChain_GetContainingOutput(slot.swapChain, &slot.output) == S_OK;
    }
    if (!made) {
        LogTextAddWide(u"失敗\n");
    } else {
        LogTextAddWide(u"成功\n");
        // The slot is counted as used only after its views exist; otherwise everything made so far
        // is released.
        if (Graphics_D3D11_SwapChain_SetupViews(free) == 0) {
            slot.used = 1;
            ++table.usedCount;
            return free;
        }
    }
    ReleaseSlotObjects(slot);
    return -1;
}

int32_t Graphics_D3D11_SwapChain_SetupViews(int32_t index)
{
    if (index < 0 || index >= kD3D11SwapChainSlots) return -1;
    D3D11SwapChainSlot& slot = D3D11SwapChainTable.slots[index];
    // Any view made before a failure stays in the slot for the caller to release.
    slot.BackBuffer = nullptr;
    if (DXGISwapChain_GetBuffer(slot.swapChain, 0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&slot.BackBuffer)) !=
        S_OK) {
        slot.BackBuffer = nullptr;
        LogTextAddWide(u"スワップチェインのバッファの ID3D11Texture2D の取得に失敗しました\n");
        return -1;
    }
    D3D11Tex2D_GetDesc(slot.BackBuffer, &slot.backBufferDesc);
    if (D3D11Dev_CreateShaderResourceView(slot.BackBuffer, nullptr, &slot.shaderResourceView) != S_OK) {
        slot.shaderResourceView = nullptr;
        LogTextAddWide(u"スワップチェインのバッファの ID3D11ShaderResourceView の作成に失敗しました\n");
        return -1;
    }
    if (D3D11Dev_CreateRenderTargetView(slot.BackBuffer, nullptr, &slot.renderTargetView) != S_OK) {
        slot.renderTargetView = nullptr;
        LogTextAddWide(u"スワップチェインのバッファの ID3D11RenderTargetView の作成に失敗しました\n");
        return -1;
    }
    return 0;
}

int32_t Graphics_D3D11_SwapChain_Resize(int32_t index, int32_t width, int32_t height)
{
    if (index < 0 || index >= kD3D11SwapChainSlots) return -1;
    D3D11SwapChainSlot& slot = D3D11SwapChainTable.slots[index];
    // Finds the first of the eight render-target slots in the state cache that holds this back
    // buffer.
    int bound = -1;
    for (int i = 0; i < 8 && bound < 0; ++i)
        if (slot.BackBuffer && D3D11StateCache.renderTargetTexture[i] == slot.BackBuffer) bound = i;
    // The back buffer is unbound and its views released first, because DXGI cannot resize buffers
    // that are still referenced.
    if (bound >= 0) Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, bound);
    ReleaseViews(slot);
    // Two buffers and the creation format, as in Create, with flags 0.
    if (DXGISwapChain_ResizeBuffers(slot.swapChain, 2, static_cast<UINT>(width), static_cast<UINT>(height),
                                    DXGI_FORMAT_R8G8B8A8_UNORM, 0) != S_OK) {
        LogTextAddWide(u"バックバッファのサイズ変更に失敗しました\n");
        return -1;
    }
    if (Graphics_D3D11_SwapChain_SetupViews(index) < 0) return -1;
    // The rebuilt back buffer goes back into the same render-target slot it left.
    if (bound >= 0) Graphics_D3D11_StateCache_SetRenderTarget(slot.BackBuffer, slot.renderTargetView, bound);
    return 0;
}

int32_t Graphics_D3D11_SwapChain_Release(HWND window, int32_t index)
{
    D3D11SwapChainTableRecord& table = D3D11SwapChainTable;
    // A non-null window takes precedence over the index, which is then overwritten by the window's
    // slot.
    if (window) {
        index = -1;
        for (int i = 0; i < kD3D11SwapChainSlots && index < 0; ++i)
            if (table.slots[i].used && table.slots[i].desc.OutputWindow == window) index = i;
        if (index < 0) return -1;
    } else if (index < 0 || index >= kD3D11SwapChainSlots || !table.slots[index].used) {
        return -1;
    }
    D3D11SwapChainSlot& slot = table.slots[index];
    ReleaseSlotObjects(slot);
    // The used count drops only for a slot that was in use.
    if (slot.used) {
        slot.used = 0;
        --table.usedCount;
    }
    return 0;
}

}  // namespace KyLib
