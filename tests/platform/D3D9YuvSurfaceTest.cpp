// Off-screen plain surfaces in the video formats YV12, YUY2 and UYVY on the
// Direct3D 9 stand-in's recording double: which calls take them, their
// locks, and the RGB picture a copy out of them gives (studio-range
// BT.601).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "win/d3d9.h"
#include "win/kygpu.h"

namespace {

class D3D9YuvSurface : public testing::Test {
protected:
    // Each test starts with the recording double enabled with default knobs and a 16 x 16 windowed
    // device on it.
    void SetUp() override { Start(KyPlatform::D3D9Knobs{}); }
    void TearDown() override
    {
        Stop();
        // Stop runs first, so the double is disabled only after its live objects have been
        // counted.
        KyPlatform::D3D9DoubleDisable();
    }
    void Start(const KyPlatform::D3D9Knobs& knobs)
    {
        KyPlatform::D3D9DoubleEnable(knobs);
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = 16;
        p.BackBufferHeight = 16;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.BackBufferCount = 1;
        p.SwapEffect = D3DSWAPEFFECT_COPY;
        p.hDeviceWindow = reinterpret_cast<HWND>(0x1230);
        p.Windowed = TRUE;
        ASSERT_EQ(
            d3d_->CreateDevice(0, D3DDEVTYPE_HAL, p.hDeviceWindow, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device_),
            D3D_OK);
    }
    void Stop()
    {
        // The device is released before the IDirect3D9 object. Afterwards the double must count no
        // live objects, so every surface a test makes must be released before Stop.
        if (device_) device_->Release();
        if (d3d_) d3d_->Release();
        device_ = nullptr, d3d_ = nullptr;
        EXPECT_EQ(KyPlatform::D3D9LiveObjects(), 0);
    }
    IDirect3DSurface9* Make(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool = D3DPOOL_DEFAULT)
    {
        IDirect3DSurface9* surface = nullptr;
        // Any failure gives nullptr, so a test can expect nullptr for a refused size, format or
        // pool.
        if (device_->CreateOffscreenPlainSurface(width, height, format, pool, &surface, nullptr) != D3D_OK)
            return nullptr;
        return surface;
    }

    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
};

constexpr D3DFORMAT kVideoFormats[] = {D3DFMT_YV12, D3DFMT_YUY2, D3DFMT_UYVY};

TEST_F(D3D9YuvSurface, OnlyOffscreenPlainSurfacesOfEvenSizesTakeTheVideoFormats)
{
    for (D3DFORMAT format : kVideoFormats) {
        SCOPED_TRACE(format);
        // For each video format, plain surfaces are supported, while textures and render targets
        // report D3DERR_NOTAVAILABLE.
        EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_SURFACE, format), D3D_OK);
        EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, format),
                  D3DERR_NOTAVAILABLE);
        EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE,
                                          format),
                  D3DERR_NOTAVAILABLE);
        IDirect3DTexture9* texture = nullptr;
        EXPECT_NE(device_->CreateTexture(8, 8, 1, 0, format, D3DPOOL_DEFAULT, &texture, nullptr), D3D_OK);
        // A width of 7 is refused because pixels pair up, and the managed pool is refused. 8 x 6
        // in the default pool is made and described as requested.
        EXPECT_EQ(Make(7, 8, format), nullptr);
        EXPECT_EQ(Make(8, 8, format, D3DPOOL_MANAGED), nullptr);
        IDirect3DSurface9* surface = Make(8, 6, format);
        ASSERT_NE(surface, nullptr);
        D3DSURFACE_DESC desc{};
        ASSERT_EQ(surface->GetDesc(&desc), D3D_OK);
        EXPECT_EQ(desc.Format, format);
        EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
        EXPECT_EQ(desc.Width, 8u);
        EXPECT_EQ(desc.Height, 6u);
        surface->Release();
    }
    // YV12 halves the rows too.
    EXPECT_EQ(Make(8, 5, D3DFMT_YV12), nullptr);
    // The packed formats need only an even width, so 8 x 5 in YUY2 is made.
    IDirect3DSurface9* packed = Make(8, 5, D3DFMT_YUY2);
    EXPECT_NE(packed, nullptr);
    if (packed) packed->Release();
}

TEST_F(D3D9YuvSurface, TheKnobsRefuseAFormat)
{
    // SetUp already started the double with empty knobs. Stopping releases that device, so the
    // double can be enabled again with knobs that refuse YV12.
    Stop();
    KyPlatform::D3D9Knobs knobs;
    knobs.refused.emplace_back(0, D3DFMT_YV12);
    Start(knobs);
    // Both the format check and the surface creation fail for YV12, while UYVY is still made.
    EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_SURFACE, D3DFMT_YV12),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(Make(8, 8, D3DFMT_YV12), nullptr);
    IDirect3DSurface9* other = Make(8, 8, D3DFMT_UYVY);
    ASSERT_NE(other, nullptr);
    other->Release();
}

TEST_F(D3D9YuvSurface, LocksTakeTheWholeSurfaceOrPixelPairsOfAPackedOne)
{
    IDirect3DSurface9* planar = Make(8, 4, D3DFMT_YV12);
    IDirect3DSurface9* packed = Make(8, 4, D3DFMT_YUY2);
    ASSERT_TRUE(planar && packed);
    D3DLOCKED_RECT locked{};
    const RECT part{2, 1, 6, 3}, odd{1, 0, 4, 2};
    // The planar surface locks only whole: a partial rectangle fails, and so do a second lock
    // while locked and an unlock while unlocked.
    EXPECT_NE(planar->LockRect(&locked, &part, 0), D3D_OK);
    ASSERT_EQ(planar->LockRect(&locked, nullptr, 0), D3D_OK);
    EXPECT_GE(locked.Pitch, 8);
    EXPECT_EQ(locked.Pitch % 8, 0);  // the chroma rows at half the pitch stay on whole words
    EXPECT_NE(planar->LockRect(&locked, nullptr, 0), D3D_OK);
    EXPECT_EQ(planar->UnlockRect(), D3D_OK);
    EXPECT_NE(planar->UnlockRect(), D3D_OK);

    // odd starts at x = 1, inside a pixel pair of the packed surface, so its lock fails.
    EXPECT_NE(packed->LockRect(&locked, &odd, 0), D3D_OK);
    D3DLOCKED_RECT whole{};
    ASSERT_EQ(packed->LockRect(&whole, nullptr, D3DLOCK_READONLY), D3D_OK);
    ASSERT_EQ(packed->UnlockRect(), D3D_OK);
    ASSERT_EQ(packed->LockRect(&locked, &part, 0), D3D_OK);
    // part starts at row 1 and pixel 2. At 2 bytes per YUY2 pixel, its bits begin one pitch plus 4
    // bytes past the whole surface's.
    EXPECT_EQ(static_cast<uint8_t*>(locked.pBits),
              static_cast<uint8_t*>(whole.pBits) + static_cast<ptrdiff_t>(whole.Pitch) + 2 * 2);
    EXPECT_EQ(packed->UnlockRect(), D3D_OK);
    planar->Release();
    packed->Release();
}

// A 4 x 2 picture of two 2 x 2 chroma blocks, neutral and red, with a luma
// of its own at every pixel; a copy into an X8R8G8B8 target shows it in RGB
// whatever the layout it was written in.
TEST_F(D3D9YuvSurface, ACopyShowsThePictureInRgb)
{
    const int luma[2][4] = {{16, 235, 81, 100}, {126, 60, 60, 120}};
    const int chroma[2][2] = {{128, 128}, {90, 240}};  // U, V of each block
    // Studio-range BT.601 of each pixel.
    const uint32_t want[2][4] = {{0x000000, 0xFFFFFF, 0xFE0000, 0xFF1615}, {0x808080, 0x333333, 0xE60000, 0xFF2D2C}};
    for (D3DFORMAT format : kVideoFormats) {
        SCOPED_TRACE(format);
        IDirect3DSurface9* video = Make(4, 2, format);
        ASSERT_NE(video, nullptr);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(video->LockRect(&locked, nullptr, 0), D3D_OK);
        auto* bits = static_cast<uint8_t*>(locked.pBits);
        const size_t pitch = static_cast<size_t>(locked.Pitch);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                // The chroma block depends only on the column pair: pixels 0 and 1 are neutral,
                // pixels 2 and 3 red.
                const int u = chroma[x / 2][0], v = chroma[x / 2][1];
                if (format == D3DFMT_YV12) {
                    bits[pitch * y + x] = static_cast<uint8_t>(luma[y][x]);
                    // V below the luma, then U, at half the pitch.
                    bits[pitch * 2 + x / 2] = static_cast<uint8_t>(v);
                    bits[pitch * 2 + pitch / 2 + x / 2] = static_cast<uint8_t>(u);
                    continue;
                }
                uint8_t* pair = bits + pitch * y + (x / 2) * 4;
                const bool yuy2 = format == D3DFMT_YUY2;
                // YUY2 orders a pixel pair as Y0 U Y1 V, and UYVY as U Y0 V Y1. Luma thus lands at
                // byte 0 or 2 for YUY2 and at byte 1 or 3 for UYVY.
                pair[(yuy2 ? 0 : 1) + 2 * (x % 2)] = static_cast<uint8_t>(luma[y][x]);
                pair[yuy2 ? 1 : 0] = static_cast<uint8_t>(u);
                pair[yuy2 ? 3 : 2] = static_cast<uint8_t>(v);
            }
        ASSERT_EQ(video->UnlockRect(), D3D_OK);

        IDirect3DSurface9* target = nullptr;
        ASSERT_EQ(device_->CreateRenderTarget(4, 2, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr),
                  D3D_OK);
        // StretchRect converts the video layout into the X8R8G8B8 target.
        ASSERT_EQ(device_->StretchRect(video, nullptr, target, nullptr, D3DTEXF_NONE), D3D_OK);
        ASSERT_EQ(target->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                uint32_t got = 0;
                std::memcpy(&got, static_cast<uint8_t*>(locked.pBits) + locked.Pitch * y + 4 * x, 4);
                // Shifts 0, 8 and 16 read blue, green and red from the little-endian X8R8G8B8
                // word. Each may be off by 1 from the table.
                for (int shift : {0, 8, 16})
                    EXPECT_NEAR(static_cast<int>(got >> shift & 0xFF), static_cast<int>(want[y][x] >> shift & 0xFF), 1)
                        << x << "," << y << " bits " << shift;
            }
        target->UnlockRect();
        target->Release();
        // A video surface is no target and no destination of a copy.
        EXPECT_NE(device_->StretchRect(video, nullptr, video, nullptr, D3DTEXF_NONE), D3D_OK);
        video->Release();
    }
}

}  // namespace
