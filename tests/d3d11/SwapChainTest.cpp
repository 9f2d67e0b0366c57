// The swap-chain table: one slot per window, the description each slot is
// made with, failures that leave the slot free, resizes and releases.
#include "D3D11TestSupport.h"

namespace KyTest {
namespace {

using namespace KyLib;
using SwapChains = D3D11Test;

// Builds a distinct non-null handle value for window n from an integer.
HWND Window(int n) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1000 + 16 * n)); }

TEST_F(SwapChains, OneSlotPerWindow)
{
    // SetUpDevice fills slot 0 for the main window.
    ASSERT_EQ(SetUpDevice(), 0);
    EXPECT_EQ(D3D11SwapChainTable.usedCount, 1);
    EXPECT_EQ(D3D11SwapChainTable.slots[0].desc.OutputWindow, MainWindowState.mainWindow);
    const int made = CallCount("IDXGIFactory::CreateSwapChain(");
    // A window that already has a slot gets that slot back without a new swap chain: windows 1 and
    // 2 take slots 1 and 2, and asking for window 1 again returns 1, so only two CreateSwapChain
    // calls are added.
    EXPECT_EQ(Graphics_D3D11_SwapChain_Create(MainWindowState.mainWindow, 1), 0);
    EXPECT_EQ(Graphics_D3D11_SwapChain_Create(Window(1), 0), 1);
    EXPECT_EQ(Graphics_D3D11_SwapChain_Create(Window(2), 0), 2);
    EXPECT_EQ(Graphics_D3D11_SwapChain_Create(Window(1), 0), 1);
    EXPECT_EQ(CallCount("IDXGIFactory::CreateSwapChain("), made + 2);
    // A freed slot is used again; a window without a slot is not released.
    EXPECT_EQ(Graphics_D3D11_SwapChain_Release(Window(1), 0), 0);
    EXPECT_EQ(Graphics_D3D11_SwapChain_Release(Window(1), 0), -1);
    EXPECT_EQ(Graphics_D3D11_SwapChain_Release(nullptr, 300), -1);
    EXPECT_EQ(D3D11SwapChainTable.usedCount, 2);
    // Window 3 takes slot 1, which the release freed, and the slot comes back with its swap chain,
    // output, back buffer and both views.
    EXPECT_EQ(Graphics_D3D11_SwapChain_Create(Window(3), 0), 1);
    const D3D11SwapChainSlot& slot = D3D11SwapChainTable.slots[1];
    EXPECT_TRUE(slot.used && slot.swapChain && slot.output && slot.BackBuffer && slot.shaderResourceView &&
                slot.renderTargetView);
}

TEST_F(SwapChains, MainWindowDescription)
{
    // With the default feature level, 4 samples at quality 0 are kept and passed to
    // CreateSwapChain.
    GfxDevice.MultiSampleCount = 4;
    GfxDevice.MultiSampleQuality = 0;
    ASSERT_EQ(SetUpDevice(), 0);
    const DXGI_SWAP_CHAIN_DESC& desc = D3D11SwapChainTable.slots[0].desc;
    EXPECT_EQ(desc.BufferDesc.Width, 640u);
    EXPECT_EQ(desc.BufferDesc.Height, 480u);
    // A refresh-rate setting of 0 asks for 60 Hz.
    EXPECT_EQ(CallCount("IDXGIFactory::CreateSwapChain(640x480,60/1,R8G8B8A8_UNORM,samples 4/0,windowed 1)"), 1);
    EXPECT_EQ(desc.BufferCount, 2u);
    // Two buffers and the mode-switch flag.
    EXPECT_EQ(desc.Flags, DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH);
    EXPECT_EQ(CallCount("IDXGIFactory::MakeWindowAssociation(0x3)"), 1);
    EXPECT_EQ(D3D11SwapChainTable.slots[0].backBufferDesc.Width, 640u);
    EXPECT_EQ(GfxDevice.MultiSampleCount, 4);
}

TEST_F(SwapChains, MultisamplingBelowLevel10IsDroppedAndWrittenBack)
{
    // At level 9_3, with 9_1 accepted as the minimum, the 4/2 request becomes 1/0 in the
    // description and is written back to GfxDevice; refresh rate 75 is passed as 75/1.
    knobs_.featureLevel = D3D_FEATURE_LEVEL_9_3;
    Enable();
    D3D11GlobalObjects.minimumFeatureLevel = D3D_FEATURE_LEVEL_9_1;
    GfxDevice.MultiSampleCount = 4;
    GfxDevice.MultiSampleQuality = 2;
    GraphicsState.refreshRate = 75;
    ASSERT_EQ(SetUpDevice(), 0);
    EXPECT_EQ(CallCount("IDXGIFactory::CreateSwapChain(640x480,75/1,R8G8B8A8_UNORM,samples 1/0,windowed 1)"), 1);
    EXPECT_EQ(GfxDevice.MultiSampleCount, 1);
    EXPECT_EQ(GfxDevice.MultiSampleQuality, 0);
}

TEST_F(SwapChains, FailuresLeaveTheSlotFreeAndReleaseWhatWasMade)
{
    ASSERT_EQ(SetUpDevice(), 0);
    // Each kind fails on its first creation: the call returns -1, slot 1 stays unused with a null
    // swap chain, and the texture and view counts stay at the snapshot.
    const D3D11ObjectCountsRecord before = D3D11ObjectCounts;
    for (KyPlatform::D3D11Kind kind : {KyPlatform::D3D11Kind::SwapChain, KyPlatform::D3D11Kind::ShaderResourceView,
                                       KyPlatform::D3D11Kind::RenderTargetView}) {
        knobs_.failKind = kind;
        knobs_.failAt = 1;
        KyPlatform::D3D11DoubleEnable(knobs_);
        EXPECT_EQ(Graphics_D3D11_SwapChain_Create(Window(1), 0), -1) << static_cast<int>(kind);
        EXPECT_EQ(D3D11SwapChainTable.usedCount, 1);
        EXPECT_FALSE(D3D11SwapChainTable.slots[1].used);
        EXPECT_EQ(D3D11SwapChainTable.slots[1].swapChain, nullptr);
        EXPECT_EQ(D3D11ObjectCounts.Texture2D, before.Texture2D);
        EXPECT_EQ(D3D11ObjectCounts.ShaderResourceView, before.ShaderResourceView);
        EXPECT_EQ(D3D11ObjectCounts.RenderTargetView, before.RenderTargetView);
    }
    // The whole log must contain the window-mode swap-chain failure line and the
    // shader-resource-view failure line.
    const std::u16string log = LogFileText();
    EXPECT_NE(log.find(u"[ウインドウモード] IDXGISwapChain を作成します.... 失敗\r\n"), std::u16string::npos);
    EXPECT_NE(log.find(u"スワップチェインのバッファの ID3D11ShaderResourceView の作成に失敗しました\r\n"),
              std::u16string::npos);
}

TEST_F(SwapChains, ResizeMakesNewBuffersAndViews)
{
    ASSERT_EQ(SetUpDevice(), 0);
    const D3D11ObjectCountsRecord before = D3D11ObjectCounts;
    // Resizing slot 0 to 320x200 resizes its two buffers and makes new views; the texture and view
    // counts stay equal, so the old views were released. Slot 256 is refused with -1.
    EXPECT_EQ(Graphics_D3D11_SwapChain_Resize(0, 320, 200), 0);
    const D3D11SwapChainSlot& slot = D3D11SwapChainTable.slots[0];
    EXPECT_EQ(slot.backBufferDesc.Width, 320u);
    EXPECT_EQ(slot.backBufferDesc.Height, 200u);
    EXPECT_NE(slot.renderTargetView, nullptr);
    EXPECT_EQ(CallCount("IDXGISwapChain::ResizeBuffers(2,320,200,R8G8B8A8_UNORM)"), 1);
    EXPECT_EQ(D3D11ObjectCounts.Texture2D, before.Texture2D);
    EXPECT_EQ(D3D11ObjectCounts.RenderTargetView, before.RenderTargetView);
    EXPECT_EQ(Graphics_D3D11_SwapChain_Resize(256, 320, 200), -1);
}

}  // namespace
}  // namespace KyTest
