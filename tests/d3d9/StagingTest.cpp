// The staging pools on the recording double: 16 busy objects per key, reuse
// with use counts, eviction of a full pool, the idle sweep, and creation
// failures with their one-time slot lists.
#include <thread>

#include "D3D9TestSupport.h"
#include "d3d9/KyD3D9Staging.h"
#include "handle/KyAsyncLoad.h"
#include "win/kernel.h"

namespace KyTest {
namespace {

using namespace KyLib;

uint32_t gMilliseconds = 0;
uint32_t FakeMilliseconds() { return gMilliseconds; }

class Staging : public D3D9Test {
protected:
    void SetUp() override
    {
        D3D9Test::SetUp();
        ASSERT_EQ(SetUpDevice(), 0);
        D3D9StagingPools = {};
        D3D9StagingPools.Clock = FakeMilliseconds;
        gMilliseconds = 5000;
        LoaderLockCreate(GetCurrentThreadId());
        ClearCalls();
    }
    void TearDown() override
    {
        Graphics_D3D9_Staging_ReleaseAll();
        D3D9StagingPools = {};
        LoaderLockDestroy();
        D3D9Test::TearDown();
    }
};

TEST_F(Staging, SixteenObjectsOfAKeyThenReuseWithItsUseCount)
{
    std::vector<int> slots;
    for (int i = 0; i < 16; ++i) slots.push_back(Graphics_D3D9_StagingSurface_Acquire(64, 32, D3DFMT_A8R8G8B8, 0));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(slots[static_cast<size_t>(i)], i);
    EXPECT_EQ(Graphics_D3D9_StagingSurface_Acquire(64, 32, D3DFMT_A8R8G8B8, 0), -1);
    // Another key is not limited by the first.
    EXPECT_EQ(Graphics_D3D9_StagingSurface_Acquire(64, 32, D3DFMT_R5G6B5, 0), 16);
    EXPECT_EQ(D3D9StagingPools.surfaceCount, 17);
    gMilliseconds = 6000;
    Graphics_D3D9_StagingSurface_Release(5, 0);
    gMilliseconds = 7000;
    Graphics_D3D9_StagingSurface_Release(5, 0);  // twice: stamped once
    EXPECT_EQ(D3D9StagingPools.surfaces[5].releaseTime, 6000);
    EXPECT_EQ(Graphics_D3D9_StagingSurface_Acquire(64, 32, D3DFMT_A8R8G8B8, 0), 5);
    EXPECT_EQ(D3D9StagingPools.surfaces[5].useCount, 2);
    EXPECT_EQ(CallCount("IDirect3DDevice9::CreateOffscreenPlainSurface"), 17);
    // Textures key on the cube flag and the mip levels too.
    const int flat = Graphics_D3D9_StagingTexture_Acquire(0, 128, 128, 1, D3DFMT_A8R8G8B8, 0);
    const int cube = Graphics_D3D9_StagingTexture_Acquire(1, 128, 128, 1, D3DFMT_A8R8G8B8, 0);
    const int mips = Graphics_D3D9_StagingTexture_Acquire(0, 128, 128, 8, D3DFMT_A8R8G8B8, 0);
    EXPECT_EQ(flat, 0);
    EXPECT_EQ(cube, 1);
    EXPECT_EQ(mips, 2);
    EXPECT_EQ(CallCount("IDirect3DDevice9::CreateCubeTexture(128,1,0x200,21,2)"), 1);
    EXPECT_EQ(CallCount("IDirect3DDevice9::CreateTexture(128,128,8,0x200,21,2)"), 1);
}

TEST_F(Staging, IdleObjectsGoAfterTwoSecondsOnTheMainThreadOnly)
{
    const int a = Graphics_D3D9_StagingSurface_Acquire(8, 8, D3DFMT_X8R8G8B8, 0);
    const int b = Graphics_D3D9_StagingSurface_Acquire(8, 8, D3DFMT_X8R8G8B8, 0);
    const int c = Graphics_D3D9_StagingSurface_Acquire(8, 8, D3DFMT_X8R8G8B8, 0);
    gMilliseconds = 10000;
    Graphics_D3D9_StagingSurface_Release(a, 0);
    gMilliseconds = 10001;
    Graphics_D3D9_StagingSurface_Release(b, 0);
    gMilliseconds = 12000;
    int fromLoader = 0;
    std::thread([&] { fromLoader = Graphics_D3D9_StagingSurface_SweepIdle(); }).join();
    EXPECT_EQ(fromLoader, -1);
    EXPECT_EQ(D3D9StagingPools.surfaceCount, 3);
    EXPECT_EQ(Graphics_D3D9_Staging_SweepIdle(), 0);
    EXPECT_EQ(D3D9StagingPools.surfaces[a].valid, 0);  // 2000 ms
    EXPECT_EQ(D3D9StagingPools.surfaces[b].valid, 1);  // 1999 ms
    EXPECT_EQ(D3D9StagingPools.surfaces[c].valid, 1);  // busy
    EXPECT_EQ(D3D9StagingPools.surfaceCount, 2);
    // The freed slot is the first one a new key fills.
    EXPECT_EQ(Graphics_D3D9_StagingSurface_Acquire(4, 4, D3DFMT_X8R8G8B8, 0), a);
}

TEST_F(Staging, FullPoolEvictsTheIdleSlotWithTheLowestUseCountHighestIndex)
{
    D3D9StagingPoolsRecord& p = D3D9StagingPools;
    for (int i = 0; i < kD3D9StagingSlots; ++i) {
        D3D9StagingSurfaceSlot& s = p.surfaces[i];
        s.valid = 1, s.busy = i % 2 == 0, s.width = 1, s.height = 1, s.format = D3DFMT_L8, s.useCount = 3;
    }
    p.surfaces[100].useCount = 5;
    p.surfaceCount = kD3D9StagingSlots;
    EXPECT_EQ(Graphics_D3D9_StagingSurface_Acquire(2, 2, D3DFMT_L8, 0), kD3D9StagingSlots - 1);
    EXPECT_EQ(p.surfaceCount, kD3D9StagingSlots);
    // With every slot busy nothing can be had.
    for (D3D9StagingSurfaceSlot& s : p.surfaces) s.busy = 1;
    EXPECT_EQ(Graphics_D3D9_StagingSurface_Acquire(3, 3, D3DFMT_L8, 0), -1);
    // The slots made up here own no objects.
    ComObject_Release(p.surfaces[kD3D9StagingSlots - 1].surface);
    p = D3D9StagingPoolsRecord{};
}

TEST_F(Staging, CreationFailureFreesIdleSlotsRetriesAndListsThePoolOnce)
{
    const int idle = Graphics_D3D9_StagingSurface_Acquire(16, 16, D3DFMT_A8R8G8B8, 0);
    Graphics_D3D9_StagingSurface_Release(idle, 0);
    knobs_.failKind = KyPlatform::D3D9Kind::OffscreenPlain;
    knobs_.failAt = 1;
    knobs_.failCount = 1;
    KyPlatform::D3D9KnobsSet(knobs_);
    KyPlatform::D3D9DoubleEnable(knobs_);
    // The first attempt fails, the idle slot is freed, the second succeeds
    // (in the slot after it).
    EXPECT_EQ(Graphics_D3D9_StagingSurface_Acquire(32, 32, D3DFMT_A8R8G8B8, 0), 1);
    EXPECT_EQ(D3D9StagingPools.surfaces[idle].valid, 0);
    EXPECT_EQ(D3D9StagingPools.surfaceCount, 1);
    const std::u16string log = LogFileText();
    EXPECT_NE(log.find(u"メモリサーフェスの作成に失敗しました PosNo.1  エラーコード:0x"), std::u16string::npos);
    EXPECT_NE(log.find(u"メモリサーフェスの作成に失敗しました PosNo.2"), std::u16string::npos);
    EXPECT_NE(log.find(u"非管理テクスチャへのデータ転送用システムメモリ配置サーフェスの数：1\r\n"),
              std::u16string::npos);
    EXPECT_NE(log.find(u"No0. UseFlag:0 UseCount:1 SizeX:16 SizeY:16 Format:21\r\n"), std::u16string::npos);
    // Two failures in a row: no slot, and only the first line again.
    knobs_.failCount = 2;
    KyPlatform::D3D9DoubleEnable(knobs_);
    EXPECT_EQ(Graphics_D3D9_StagingSurface_Acquire(48, 48, D3DFMT_A8R8G8B8, 0), -1);
    const std::u16string after = LogFileText().substr(log.size());
    EXPECT_NE(after.find(u"PosNo.1"), std::u16string::npos);
    EXPECT_EQ(after.find(u"PosNo.2"), std::u16string::npos);
    EXPECT_EQ(D3D9StagingPools.surfaceCount, 1);
}

}  // namespace
}  // namespace KyTest
