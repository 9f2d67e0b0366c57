// Image uploads into single-level textures: the edge texels past the used
// size repeat the last column and row, directly into a managed texture and
// through a staging surface into a default-pool one.
#include <cstring>

#include "D3D9TestSupport.h"
#include "d3d9/KyD3D9Staging.h"
#include "d3d9/KyD3D9Upload.h"
#include "handle/KyAsyncLoad.h"
#include "win/kernel.h"

namespace KyTest {
namespace {

using namespace KyLib;

// Each test starts from a fresh device, a loader lock owned by the current thread, empty staging
// pools and a 100 x 60 ARGB image, with the call log cleared.
class Upload : public D3D9Test {
protected:
    void SetUp() override
    {
        D3D9Test::SetUp();
        ASSERT_EQ(SetUpDevice(), 0);
        LoaderLockCreate(GetCurrentThreadId());
        // Emptying the pools lets a test count staging slots from zero; the default-pool test
        // expects exactly one surface afterwards.
        D3D9StagingPools = {};
        // A 100 x 60 image whose texel (x, y) is 0xFF00yyxx.
        MakeColorFormat(&image_.format, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
        // The pitch is 100 texels times 4 bytes, so rows lie back to back in pixels_.
        image_.width = 100, image_.height = 60, image_.pitch = 400;
        pixels_.resize(100 * 60);
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 100; ++x) pixels_[static_cast<size_t>(y) * 100 + x] = 0xFF000000u | y << 8 | x;
        image_.pixels = pixels_.data();
        // Cleared after the set-up so call counts in a test cover only that test's calls.
        ClearCalls();
    }
    void TearDown() override
    {
        Graphics_D3D9_Staging_ReleaseAll();
        LoaderLockDestroy();
        D3D9Test::TearDown();
    }
    BaseImage image_{};
    std::vector<uint32_t> pixels_;
};

TEST_F(Upload, ManagedTextureGetsItsEdgesRepeated)
{
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3D9Dev_CreateTexture(128, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    const RECT source{0, 0, 100, 60}, destination{0, 0, 100, 60};
    // The 128 x 64 texture is larger than the 100 x 60 image, so column 100 and row 60 exist and
    // can hold the repeated edge.
    ASSERT_EQ(Graphics_D3D9_Texture_UploadRect(0, &source, &destination, 0, texture, 128, 64, 100, 60, &image_, nullptr,
                                               D3DFMT_A8R8G8B8, 0, 0, 0, 0),
              0);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    auto at = [&](int x, int y) {
        uint32_t value = 0;
        // Rows are stepped by the locked pitch, which can be wider than 128 texels times 4 bytes.
        std::memcpy(&value, static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, 4);
        return value;
    };
    EXPECT_EQ(at(37, 21), 0xFF001525u);
    for (int y : {0, 30, 59}) EXPECT_EQ(at(100, y), at(99, y)) << y;
    for (int x : {0, 50, 99}) EXPECT_EQ(at(x, 60), at(x, 59)) << x;
    // The corner texel past both edges repeats the last texel of the image.
    EXPECT_EQ(at(100, 60), at(99, 59));
    EXPECT_EQ(at(101, 10), 0u);  // only one column is repeated
    texture->UnlockRect(0);
    texture->Release();
}

TEST_F(Upload, DefaultPoolTextureGoesThroughAStagingSurface)
{
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3D9Dev_CreateTexture(128, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    // The failed lock is logged, so the log is cleared again before the upload is counted.
    EXPECT_NE(texture->LockRect(0, &locked, nullptr, 0), D3D_OK) << "a default-pool texture cannot be locked";
    ClearCalls();
    const RECT source{10, 0, 100, 60}, destination{10, 0, 100, 60};
    ASSERT_EQ(Graphics_D3D9_Texture_UploadRect(0, &source, &destination, 1, texture, 128, 64, 100, 60, &image_, nullptr,
                                               D3DFMT_A8R8G8B8, 0, 0, 0, 0),
              0);
    // The staging surface has the full 128 x 64 texture size and format 21, which is
    // D3DFMT_A8R8G8B8, even though the source starts at column 10.
    EXPECT_EQ(CallCount("IDirect3DDevice9::CreateOffscreenPlainSurface(128,64,21,"), 1);
    // Exactly one device copy moves the staged texels into the default-pool texture.
    EXPECT_EQ(CallCount("IDirect3DDevice9::UpdateSurface(obj,obj)"), 1);
    // The slot went back idle with its time stamp.
    EXPECT_EQ(D3D9StagingPools.surfaces[0].busy, 0);
    EXPECT_EQ(D3D9StagingPools.surfaceCount, 1);
    texture->Release();
}

}  // namespace
}  // namespace KyTest
