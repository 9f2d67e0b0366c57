// The call layer: live-object counting and its report, multisample fitting,
// the main-thread forms, and loading and freeing the libraries.
#include <cstdlib>
#include <filesystem>

#include "D3D11TestSupport.h"
#include "handle/KyAsyncLoad.h"
#include "win/kernel.h"

namespace KyTest {
namespace {

using namespace KyLib;
using CallLayer = D3D11Test;

TEST_F(CallLayer, CleanShutdownReportsTheHeadAndATotalOfZero)
{
    ASSERT_EQ(SetUpDevice(), 0);
    Teardown();
    ResetLog();
    // After Teardown every counter is zero, so the report holds only its head line and its total,
    // and no per-interface line.
    D3D11Api_LogObjectCounts();
    const std::u16string log = LogFileText();
    EXPECT_NE(log.find(u"Direct3D11 のオブジェクト数を出力\r\n"), std::u16string::npos);
    EXPECT_NE(log.find(u"Direct3D11 のオブジェクト合計数 : 0\r\n"), std::u16string::npos);
    EXPECT_EQ(log.find(u"ID3D11"), std::u16string::npos) << std::string(log.begin(), log.end());
}

TEST_F(CallLayer, CountersFollowSuccessfulCreationsAndEveryRelease)
{
    // The double fails the second buffer creation: the first call below succeeds and is counted,
    // and the second returns E_OUTOFMEMORY and is not counted.
    knobs_.failKind = KyPlatform::D3D11Kind::Buffer;
    knobs_.failAt = 2;
    Enable();
    ASSERT_EQ(SetUpDevice(), 0);
    const int32_t textures = D3D11ObjectCounts.Texture2D;  // the swap chain's back buffer
    EXPECT_EQ(textures, 1);
    D3D11_BUFFER_DESC desc{64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    ID3D11Buffer* first = nullptr;
    ID3D11Buffer* failed = nullptr;
    EXPECT_EQ(D3D11Dev_CreateBuffer(&desc, nullptr, &first), S_OK);
    EXPECT_EQ(D3D11Dev_CreateBuffer(&desc, nullptr, &failed), E_OUTOFMEMORY);
    EXPECT_EQ(D3D11ObjectCounts.Buffer, 1);
    // A buffer made around the layer is not counted, but its release is.
    ID3D11Buffer* uncounted = nullptr;
    // The buffer is made directly on the device, not through D3D11Dev_CreateBuffer, so the counter
    // stays at 1 until the release brings it to 0.
    ASSERT_EQ(D3D11GlobalObjects.device->CreateBuffer(&desc, nullptr, &uncounted), S_OK);
    D3D11Buffer_Release(uncounted);
    EXPECT_EQ(D3D11ObjectCounts.Buffer, 0);
    // A refused description leaves the counter too.
    D3D11_BUFFER_DESC bad{40, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    // Constant buffers must be a multiple of 16 bytes, so 40 bytes is rejected with E_INVALIDARG
    // before anything is counted.
    EXPECT_EQ(D3D11Dev_CreateBuffer(&bad, nullptr, &failed), E_INVALIDARG);
    EXPECT_EQ(D3D11ObjectCounts.Buffer, 0);
    D3D11Buffer_Release(first);
    // Releasing the counted buffer drives the counter to -1, because the uncounted buffer's
    // release was counted already.
    EXPECT_EQ(D3D11ObjectCounts.Buffer, -1);
    // The swap chain's buffer, got and released: the counter is back.
    ID3D11Texture2D* buffer = nullptr;
    // GetBuffer through the layer counts one Texture2D, and the release through the layer takes it
    // off again.
    ASSERT_EQ(DXGISwapChain_GetBuffer(D3D11SwapChainTable.slots[0].swapChain, 0, IID_ID3D11Texture2D,
                                      reinterpret_cast<void**>(&buffer)),
              S_OK);
    EXPECT_EQ(D3D11ObjectCounts.Texture2D, textures + 1);
    D3D11Tex2D_Release(buffer);
    EXPECT_EQ(D3D11ObjectCounts.Texture2D, textures);
    // The report lists what is alive and adds only positive counters.
    Teardown();
    ResetLog();
    D3D11Api_LogObjectCounts();
    EXPECT_FALSE(LogHas(u"ID3D11Buffer"));
    EXPECT_TRUE(LogHas(u"Direct3D11 のオブジェクト合計数 : 0"));
    // Counters set by hand show the report's order, Texture1D before SamplerState, and a total of
    // 3 + 2 = 5.
    D3D11ObjectCounts.SamplerState = 2;
    D3D11ObjectCounts.Texture1D = 3;
    D3D11Api_LogObjectCounts();
    EXPECT_TRUE(LogHas(u"ID3D11Texture1D : 3\r\nID3D11SamplerState : 2\r\nDirect3D11 のオブジェクト合計数 : 5\r\n"));
}

TEST_F(CallLayer, MultisampleFitting)
{
    // Each case sets the colour format's and the depth format's maximum sample count and quality
    // levels, then fits a request made for the colour format.
    struct Case {
        const char* what;
        int colourMax, colourLevels, depthMax, depthLevels;
        UINT count, quality;
        int32_t noReduce;
        int32_t result;
        UINT fittedCount, fittedQuality;
    };
    // As traced in "8 on a 4-only format", 8 samples drop to the colour maximum of 4, and quality
    // 7 drops to 1. With noReduce set, the last case returns -1, leaves count at 8 and sets
    // quality to 0.
    const Case cases[] = {
        {"one sample", 4, 2, 4, 2, 1, 5, 0, 0, 1, 0},
        {"8 on a 4-only format", 4, 3, 8, 2, 8, 7, 0, 0, 4, 1},
        {"quality within the levels", 4, 3, 4, 4, 4, 1, 0, 0, 4, 1},
        {"2 on a format with none", 0, 0, 4, 1, 2, 0, 0, 0, 1, 0},
        {"depth lowers it further", 8, 1, 2, 1, 8, 0, 0, 0, 2, 0},
        {"not lowered when forbidden", 4, 1, 4, 1, 8, 3, 1, -1, 8, 0},
    };
    for (const Case& c : cases) {
        knobs_.multisampleMaxCount[DXGI_FORMAT_R8G8B8A8_UNORM] = c.colourMax;
        knobs_.multisampleLevels[DXGI_FORMAT_R8G8B8A8_UNORM] = c.colourLevels;
        knobs_.multisampleMaxCount[DXGI_FORMAT_D16_UNORM] = c.depthMax;
        knobs_.multisampleLevels[DXGI_FORMAT_D16_UNORM] = c.depthLevels;
        // Enable must run again after the knobs change, and each case gets a new device, which
        // Teardown removes at the end of the loop.
        Enable();
        ASSERT_EQ(SetUpDevice(), 0);
        UINT count = c.count, quality = c.quality;
        EXPECT_EQ(D3D11Dev_FitMultiSample(DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, c.noReduce), c.result)
            << c.what;
        EXPECT_EQ(count, c.fittedCount) << c.what;
        EXPECT_EQ(quality, c.fittedQuality) << c.what;
        Teardown();
    }
}

TEST_F(CallLayer, MainThreadFormsPassEveryArgumentThrough)
{
    ASSERT_EQ(SetUpDevice(), 0);
    // On the main thread a marshalled call runs its record at once, through
    // the same packing a loader thread's call goes through.
    const uint32_t previous = AsyncLoadState.mainThreadId;
    // Making the current thread the main thread lets each _Marshal call run its record at once,
    // with no loader thread involved.
    AsyncLoadState.mainThreadId = GetCurrentThreadId();
    D3D11_BUFFER_DESC desc{64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    ID3D11Buffer* buffer = nullptr;
    EXPECT_EQ(D3D11Dev_CreateBuffer_Marshal(&desc, nullptr, &buffer, 1), S_OK);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(D3D11ObjectCounts.Buffer, 1);
    UINT count = 8, quality = 0;
    EXPECT_EQ(D3D11Dev_FitMultiSample_Marshal(DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 0, 1), 0);
    // With the double's default knobs, 8 samples on this format are fitted down to 4.
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(D3D11Ctx_ClearDepthStencilView_Marshal(nullptr, D3D11_CLEAR_DEPTH, 0.25f, 3, 1), 0);
    // The recorded call shows the view, null here, and the clear flag D3D11_CLEAR_DEPTH, so both
    // arguments are checked to have passed through the packing.
    EXPECT_EQ(CallCount("ID3D11DeviceContext::ClearDepthStencilView(null,0x1)"), 1);
    EXPECT_EQ(D3D11Buffer_Release_Marshal(buffer, 1), 0);
    EXPECT_EQ(D3D11ObjectCounts.Buffer, 0);
    // The saved id is put back so that later tests do not treat this thread as the main thread.
    AsyncLoadState.mainThreadId = previous;
}

TEST_F(CallLayer, LibrariesLoadAndFreeWithTheirLogLines)
{
    EXPECT_EQ(D3D11Api_LoadLibrary(), 0);
    EXPECT_EQ(DXGIApi_LoadLibrary(), 0);
    // Each load writes one line in load order; each free writes a line of its own, in free order,
    // dxgi.dll first.
    EXPECT_TRUE(LogHas(u"d3d11.dll の読み込み.... 成功\r\ndxgi.dll の読み込み.... 成功\r\n"));
    EXPECT_EQ(DXGIApi_FreeLibrary(), 0);
    EXPECT_EQ(D3D11Api_FreeLibrary(), 0);
    EXPECT_TRUE(LogHas(u"dxgi.dll の解放 1\r\nd3d11.dll の解放 1\r\n"));
    // Freeing what is not loaded writes nothing.
    ResetLog();
    // With the file removed, any matching line found below could only come from the two frees.
    std::filesystem::remove("Log.txt");
    EXPECT_EQ(D3D11Api_FreeLibrary(), 0);
    EXPECT_EQ(DXGIApi_FreeLibrary(), 0);
    EXPECT_FALSE(LogHas(u"解放"));

    // KY_PLATFORM_MISSING names the library that the platform layer reports as absent.
    setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
    EXPECT_EQ(D3D11Api_LoadLibrary(), -1);
    EXPECT_EQ(D3D11GlobalObjects.d3d11Module, nullptr);
    EXPECT_TRUE(LogHas(u"d3d11.dll の読み込み.... 失敗\r\n"));
    // A missing dxgi.dll takes d3d11.dll down with it.
    setenv("KY_PLATFORM_MISSING", "dxgi.dll", 1);
    // d3d11.dll loads, but the dxgi.dll failure unloads it again, which leaves its module null.
    EXPECT_EQ(D3D11Api_LoadLibrary(), 0);
    EXPECT_EQ(DXGIApi_LoadLibrary(), -1);
    EXPECT_EQ(D3D11GlobalObjects.d3d11Module, nullptr);
    unsetenv("KY_PLATFORM_MISSING");
}

}  // namespace
}  // namespace KyTest
