// Pixels through the Direct3D 9 stand-in over the GPU core: clears and the
// present, pre-transformed vertices on integer pixel centres, flat shading
// from the first vertex, the texture stages with alpha test and blending,
// the fixed-function lighting and fog, pools and their locks, copies, and
// pixel shader records.
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "GpuTestSupport.h"
#include "win/d3d9.h"
#include "win/kernel.h"

namespace KyTest {
namespace {

// Twenty bytes per vertex: four floats of screen position and reciprocal w, then the packed
// colour. Draw strides by sizeof(Vertex), so the members must keep the order kFvfColour implies.
struct Vertex {  // FVF 0x44: XYZRHW | DIFFUSE
    float x, y, z, rhw;
    uint32_t colour;
};
// Twenty-eight bytes: the same layout as Vertex, then one u, v pair where TEX1 puts it. Every test
// that draws through kFvfTextured uses this type.
struct TexVertex {  // FVF 0x144: XYZRHW | DIFFUSE | TEX1
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
};
// Untransformed: the position goes through the projection set in the lighting test. The normal
// feeds the fixed-function lighting, and the colour comes after the normal as the XYZ, NORMAL and
// DIFFUSE layout places it.
struct LitVertex {  // FVF 0x52: XYZ | NORMAL | DIFFUSE
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour;
};
// These two masks describe Vertex and TexVertex. The lit draws build their mask inline.
constexpr DWORD kFvfColour = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
constexpr DWORD kFvfTextured = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Every message goes to the default handling. The window class needs a procedure only so it can be
// registered.
LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// Each test gets a new 16 x 16 popup window and a device whose back buffer is the same size. That
// buffer is lockable and presents without waiting for vertical sync. TearDown releases all of it
// and then checks that no Direct3D 9 object is still alive.
class D3D9Render : public testing::Test {
protected:
    void SetUp() override
    {
        KyPlatform::GpuErrorsWatch(true);
        // knobs_ is default-built. TearDown sets a default D3D9Knobs again, so whatever a test
        // sets does not outlive it.
        KyPlatform::D3D9KnobsSet(knobs_);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = Procedure;
        windowClass.lpszClassName = u"D3D9TestClass";
        // The result goes unchecked; the assertion on CreateWindowExW below catches a class that
        // failed to register.
        RegisterClassExW(&windowClass);
        window_ =
            CreateWindowExW(0, u"D3D9TestClass", u"D3D9", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
        D3DPRESENT_PARAMETERS p = WindowedPresentation(window_, 16, 16);
        // The lockable flag is what lets the pools test and the locks test call LockRect on
        // backBuffer_ directly.
        p.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device_),
                  D3D_OK);
        // backBuffer_ holds its own reference. TearDown releases it before the device.
        ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer_), D3D_OK);
        // Direct3D 9 starts with lighting on. Turning it off, and turning off culling, means every
        // test starts with diffuse colours passed straight through and both windings drawn. The
        // lighting test turns lighting back on itself.
        device_->SetRenderState(D3DRS_LIGHTING, FALSE);
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    }

    void TearDown() override
    {
        // Objects are released newest first, and all of them before the back buffer, the device
        // and the Direct3D object. D3D9LiveObjects can reach 0 only if every object a test created
        // without Own was released inside that test.
        for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) (*it)->Release();
        owned_.clear();
        if (backBuffer_) backBuffer_->Release();
        if (device_) device_->Release();
        if (d3d_) d3d_->Release();
        EXPECT_EQ(KyPlatform::D3D9LiveObjects(), 0);
        // The window is destroyed only after the device made on it has been released.
        if (IsWindow(window_)) DestroyWindow(window_);
        UnregisterClassW(u"D3D9TestClass", nullptr);
        KyPlatform::D3D9KnobsSet(KyPlatform::D3D9Knobs{});
        GlErrorsCheck();
    }

    // Own records the object so TearDown releases it, and returns it so a creation can be wrapped
    // in one expression. A test must not also Release an object it has owned.
    template <class T>
    T* Own(T* object)
    {
        owned_.push_back(object);
        return object;
    }

    // The back buffer's pixels through a system-memory copy, as 0xAARRGGBB.
    std::vector<uint32_t> ReadBack(IDirect3DSurface9* target = nullptr, int width = 16, int height = 16)
    {
        // The copy takes the target's format and the given size, because GetRenderTargetData moves
        // pixels between surfaces that match. The defaults of 16 x 16 fit backBuffer_.
        IDirect3DSurface9* copy = nullptr;
        D3DSURFACE_DESC desc{};
        (target ? target : backBuffer_)->GetDesc(&desc);
        EXPECT_EQ(device_->CreateOffscreenPlainSurface(width, height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr),
                  D3D_OK);
        EXPECT_EQ(device_->GetRenderTargetData(target ? target : backBuffer_, copy), D3D_OK);
        D3DLOCKED_RECT locked{};
        // Pitch may be wider than 4 x width bytes, so rows are copied one at a time at the Pitch
        // stride. Only 4-byte formats read correctly this way.
        EXPECT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            std::memcpy(pixels.data() + static_cast<size_t>(y) * width,
                        static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(locked.Pitch) * y, 4u * width);
        copy->UnlockRect();
        copy->Release();
        return pixels;
    }

    // Only the colour target is cleared; the z and stencil values are ignored. The clear test
    // shows that a set viewport bounds this clear too.
    void Clear(D3DCOLOR colour) { ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK); }

    // The FVF is set on every call, and each draw gets a scene of its own. An ASSERT failure here
    // ends only this helper; the calling test goes on and fails on its later checks.
    template <class V>
    void Draw(DWORD fvf, D3DPRIMITIVETYPE type, UINT primitives, const std::vector<V>& vertices)
    {
        ASSERT_EQ(device_->SetFVF(fvf), D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        ASSERT_EQ(device_->DrawPrimitiveUP(type, primitives, vertices.data(), sizeof(V)), D3D_OK);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
    }

    // A 2 x 2 texture of the given texels (0xAARRGGBB) in the default pool,
    // written through a system-memory twin and UpdateTexture.
    IDirect3DTexture9* Texture2x2(const uint32_t texels[4])
    {
        // A default-pool texture cannot be locked, as the pools test shows. The texels are
        // therefore written into a lockable system-memory twin, and UpdateTexture moves them
        // across.
        IDirect3DTexture9* staging = nullptr;
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging, nullptr), D3D_OK);
        EXPECT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), D3D_OK);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(staging->LockRect(0, &locked, nullptr, 0), D3D_OK);
        for (int y = 0; y < 2; ++y)
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(locked.Pitch) * y, texels + 2 * y, 8);
        staging->UnlockRect(0);
        EXPECT_EQ(device_->UpdateTexture(staging, texture), D3D_OK);
        // The staging texture is released at once. Only the default-pool texture is owned and
        // lives until TearDown.
        staging->Release();
        return Own(texture);
    }

    KyPlatform::D3D9Knobs knobs_;
    HWND window_ = nullptr;
    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    IDirect3DSurface9* backBuffer_ = nullptr;
    // These are released in reverse by TearDown; each came through Own.
    std::vector<IUnknown*> owned_;
};

// This indexes a ReadBack of the default 16-pixel width only. Alpha is forced to 0xFF, so the
// undefined alpha byte of an X8R8G8B8 buffer cannot change a comparison; every expected value is
// written opaque.
uint32_t At(const std::vector<uint32_t>& pixels, int x, int y)
{
    return pixels[static_cast<size_t>(y) * 16 + x] | 0xFF000000u;
}

TEST_F(D3D9Render, ClearAndPresentShowTheColourInTheWindowAndInTheReadBack)
{
    // The colour 0x00FF0000 is pure red with alpha 0. The read-back compare ORs in opaque alpha,
    // so the zero alpha does not matter.
    Clear(0x00FF0000);
    for (uint32_t pixel : ReadBack()) ASSERT_EQ(pixel | 0xFF000000u, 0xFFFF0000u);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    std::vector<uint8_t> shown(16 * 16 * 4);
    ASSERT_TRUE(KyPlatform::D3D11WindowRead(window_, 16, 16, shown.data()));
    // The window's bytes come back red first: for the red clear, byte 0 of each pixel is 255 and
    // bytes 1 and 2 are 0. The fourth byte is not checked.
    for (size_t i = 0; i < shown.size(); i += 4) {
        ASSERT_EQ(shown[i], 255) << i / 4;
        ASSERT_EQ(shown[i + 1], 0) << i / 4;
        ASSERT_EQ(shown[i + 2], 0) << i / 4;
    }
    // A clear of a rectangle keeps to it; the viewport bounds every clear.
    const D3DRECT rect{2, 3, 5, 4};
    // The rectangle {2, 3, 5, 4} has exclusive right and bottom edges, so it covers x 2 to 4 on
    // row 3 only.
    ASSERT_EQ(device_->Clear(1, &rect, D3DCLEAR_TARGET, 0x0000FF00, 1.0f, 0), D3D_OK);
    // This sets X, Y, width and height of 8, 8, 8, 8, which is the bottom-right quarter. The
    // viewport stays set for the rest of this test only, since each test has a fresh device.
    const D3DVIEWPORT9 viewport{8, 8, 8, 8, 0, 1};
    ASSERT_EQ(device_->SetViewport(&viewport), D3D_OK);
    Clear(0x000000FF);
    const std::vector<uint32_t> pixels = ReadBack();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // For example, (8, 8) is blue from the viewport clear, (3, 3) is green, and (5, 3)
            // stays red because x 5 is past the rectangle's right edge.
            const uint32_t expected = x >= 8 && y >= 8            ? 0xFF0000FFu
                                      : x >= 2 && x < 5 && y == 3 ? 0xFF00FF00u
                                                                  : 0xFFFF0000u;
            ASSERT_EQ(At(pixels, x, y), expected) << x << "," << y;
        }
}

TEST_F(D3D9Render, PreTransformedQuadCoversIntegerCentredPixelsAndFlatShadingTakesTheFirstVertex)
{
    Clear(0);
    // The quad from (-0.5, -0.5) to (1.5, 1.5) covers pixels 0 and 1 of
    // each axis; the second triangle's first vertex is blue.
    const std::vector<TexVertex> quad = {
        {-0.5f, -0.5f, 0, 1, 0xFFFF0000u, 0, 0}, {1.5f, -0.5f, 0, 1, 0xFF00FF00u, 0, 0},
        {-0.5f, 1.5f, 0, 1, 0xFF00FF00u, 0, 0},  {1.5f, 1.5f, 0, 1, 0xFF0000FFu, 0, 0},
        {-0.5f, 1.5f, 0, 1, 0xFF00FF00u, 0, 0},  {1.5f, -0.5f, 0, 1, 0xFF00FF00u, 0, 0},
    };
    // With flat shading, each triangle takes the colour of its first vertex: red for the first
    // triangle, blue for the second.
    device_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    // SELECTARG2 with the default second argument gives the diffuse colour alone at stage 0. No
    // texture is bound in this test.
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    Draw(kFvfTextured, D3DPT_TRIANGLELIST, 2, quad);
    const std::vector<uint32_t> pixels = ReadBack();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint32_t expected = 0xFF000000u;
            // (0, 0) has x + y = 0 and lies in the first triangle, so it is red. (1, 1) has x + y
            // = 2 and is blue. The centres (1, 0) and (0, 1) sit exactly on the shared diagonal,
            // so either triangle may own them; 0 marks them as checked only for being drawn.
            if (x < 2 && y < 2) expected = x + y < 1 ? 0xFFFF0000u : x + y > 1 ? 0xFF0000FFu : 0;
            if (expected) ASSERT_EQ(At(pixels, x, y), expected) << x << "," << y;
            else if (x < 2 && y < 2) ASSERT_NE(At(pixels, x, y), 0xFF000000u) << "on the diagonal";
            else ASSERT_EQ(At(pixels, x, y), 0xFF000000u) << x << "," << y;
        }
}

// A depth surface smaller than the target (the screen's, under a larger
// full-screen back buffer) cuts nothing while the depth test is off; with
// the test on, the draw is at least where depth is.
TEST_F(D3D9Render, ASmallerDepthSurfaceCutsNoDrawWithoutTheDepthTest)
{
    // The depth surface is 8 x 8, against the 16 x 16 back buffer, so it covers only the top-left
    // quarter.
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device_->CreateDepthStencilSurface(8, 8, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr),
              D3D_OK);
    Own(depth);
    ASSERT_EQ(device_->SetDepthStencilSurface(depth), D3D_OK);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    const std::vector<TexVertex> whole = {
        {-0.5f, -0.5f, 0, 1, 0xFFFF0000u, 0, 0}, {15.5f, -0.5f, 0, 1, 0xFFFF0000u, 0, 0},
        {-0.5f, 15.5f, 0, 1, 0xFFFF0000u, 0, 0}, {15.5f, 15.5f, 0, 1, 0xFFFF0000u, 0, 0},
        {-0.5f, 15.5f, 0, 1, 0xFFFF0000u, 0, 0}, {15.5f, -0.5f, 0, 1, 0xFFFF0000u, 0, 0},
    };
    // With the test off, the far corner (15, 15), outside the depth surface, must be drawn. With
    // it on, only (3, 3), inside the depth surface, is checked.
    for (const bool depthTest : {false, true}) {
        Clear(0);
        ASSERT_EQ(device_->SetRenderState(D3DRS_ZENABLE, depthTest ? D3DZB_TRUE : D3DZB_FALSE), D3D_OK);
        // ALWAYS passes every depth value, so only the coverage of the depth surface could cut the
        // draw.
        ASSERT_EQ(device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS), D3D_OK);
        Draw(kFvfTextured, D3DPT_TRIANGLELIST, 2, whole);
        const std::vector<uint32_t> pixels = ReadBack();
        if (!depthTest) {
            EXPECT_EQ(At(pixels, 15, 15), 0xFFFF0000u);
        }
        EXPECT_EQ(At(pixels, 3, 3), 0xFFFF0000u) << depthTest;
    }
}

TEST_F(D3D9Render, ModulatedTextureWithAlphaTestAndBlendingGivesTheExpectedBytes)
{
    // The background is (0x20, 0x40, 0x80). It shows through wherever a texel blends or fails the
    // alpha test.
    Clear(0x00204080);
    // Texels: opaque white, half-transparent red, transparent green, opaque
    // grey; the diffuse colour halves green and keeps alpha.
    const uint32_t texels[4] = {0xFFFFFFFFu, 0x80FF0000u, 0x0000FF00u, 0xFF808080u};
    IDirect3DTexture9* texture = Texture2x2(texels);
    ASSERT_EQ(device_->SetTexture(0, texture), D3D_OK);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    // With GREATER and a reference of 0, only a pixel whose modulated alpha is exactly 0 is
    // rejected. That is the transparent green texel.
    device_->SetRenderState(D3DRS_ALPHAREF, 0);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Texel centres: u, v of 0.25 and 0.75 over a 2 x 2 quad at (4, 4).
    const uint32_t diffuse = 0xFFFF80FFu;
    const std::vector<TexVertex> quad = {
        {3.5f, 3.5f, 0, 1, diffuse, 0, 0}, {5.5f, 3.5f, 0, 1, diffuse, 1, 0}, {3.5f, 5.5f, 0, 1, diffuse, 0, 1},
        {5.5f, 5.5f, 0, 1, diffuse, 1, 1}, {3.5f, 5.5f, 0, 1, diffuse, 0, 1}, {5.5f, 3.5f, 0, 1, diffuse, 1, 0},
    };
    // Pixel (4, 4) samples texel (0, 0), white. (5, 4) samples (1, 0), red. (4, 5) samples (0, 1),
    // transparent green. (5, 5) samples (1, 1), grey.
    Draw(kFvfTextured, D3DPT_TRIANGLELIST, 2, quad);
    const std::vector<uint32_t> pixels = ReadBack();
    // near allows a difference of 1 in each of red, green and blue, to cover rounding in the
    // blend. Alpha is not compared.
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > 1) return false;
        return true;
    };
    // White x (255, 128, 255) opaque; red half over the background:
    // (255 + 32) / 2, 64 / 2, 128 / 2; the transparent texel fails the test;
    // grey x diffuse.
    EXPECT_TRUE(near(At(pixels, 4, 4), 0xFFFF80FFu)) << std::hex << At(pixels, 4, 4);
    EXPECT_TRUE(near(At(pixels, 5, 4), 0xFF8F2040u)) << std::hex << At(pixels, 5, 4);
    // This is an exact compare, because the pixel whose texel fails the alpha test keeps the
    // cleared background untouched. The same holds for (3, 4), which is outside the quad.
    EXPECT_EQ(At(pixels, 4, 5), 0xFF204080u);
    EXPECT_TRUE(near(At(pixels, 5, 5), 0xFF804080u)) << std::hex << At(pixels, 5, 5);
    EXPECT_EQ(At(pixels, 3, 4), 0xFF204080u);
}

TEST_F(D3D9Render, PoolsDecideWhatCanBeLockedAndCopiesMoveTheirPixels)
{
    struct Case {
        D3DPOOL pool;
        DWORD usage;
        HRESULT lock;
    };
    // Only the managed and system-memory pools lock. Both default-pool cases, the plain one and
    // the render target, refuse LockRect with INVALIDCALL.
    for (const Case& c : {Case{D3DPOOL_DEFAULT, 0, D3DERR_INVALIDCALL}, Case{D3DPOOL_MANAGED, 0, D3D_OK},
                          Case{D3DPOOL_SYSTEMMEM, 0, D3D_OK}, Case{D3DPOOL_SYSTEMMEM, D3DUSAGE_DYNAMIC, D3D_OK},
                          Case{D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, D3DERR_INVALIDCALL}}) {
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(device_->CreateTexture(4, 4, 1, c.usage, D3DFMT_A8R8G8B8, c.pool, &texture, nullptr), D3D_OK);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), c.lock) << c.pool << "," << c.usage;
        if (c.lock == D3D_OK) {
            // Four A8R8G8B8 texels take 16 bytes, so a row's pitch is at least that.
            EXPECT_GE(locked.Pitch, 16);
            EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
        }
        // These textures are released here rather than owned, which keeps them out of TearDown's
        // list.
        texture->Release();
    }
    // A render target can take no management; a lockable one can be read.
    IDirect3DTexture9* refused = nullptr;
    EXPECT_EQ(
        device_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &refused, nullptr),
        D3DERR_INVALIDCALL);
    Clear(0x00336699);
    D3DLOCKED_RECT locked{};
    // This is a 2 x 1 rectangle at the bottom-right. pBits points at its first pixel, (14, 15).
    const RECT corner{14, 15, 16, 16};
    ASSERT_EQ(backBuffer_->LockRect(&locked, &corner, D3DLOCK_READONLY), D3D_OK);
    uint32_t pixel = 0;
    std::memcpy(&pixel, locked.pBits, 4);
    EXPECT_EQ(pixel | 0xFF000000u, 0xFF336699u);
    ASSERT_EQ(backBuffer_->UnlockRect(), D3D_OK);

    // ColorFill into a render target, StretchRect it doubled into the back
    // buffer, UpdateSurface a system-memory rectangle on top.
    IDirect3DSurface9* target = Own([&] {
        IDirect3DSurface9* s = nullptr;
        EXPECT_EQ(device_->CreateRenderTarget(4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr),
                  D3D_OK);
        return s;
    }());
    const RECT left{0, 0, 2, 4};
    // The whole 4 x 4 target is filled blue, then its left two columns yellow. StretchRect doubles
    // the target into the 8 x 8 top-left corner, so x 0 to 3 become yellow and x 4 to 7 blue.
    ASSERT_EQ(device_->ColorFill(target, nullptr, 0xFF0000FFu), D3D_OK);
    ASSERT_EQ(device_->ColorFill(target, &left, 0xFFFFFF00u), D3D_OK);
    const RECT into{0, 0, 8, 8};
    ASSERT_EQ(device_->StretchRect(target, nullptr, backBuffer_, &into, D3DTEXF_POINT), D3D_OK);
    IDirect3DSurface9* source = Own([&] {
        IDirect3DSurface9* s = nullptr;
        EXPECT_EQ(device_->CreateOffscreenPlainSurface(2, 2, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr), D3D_OK);
        return s;
    }());
    ASSERT_EQ(source->LockRect(&locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 2; ++y) {
        const uint32_t white[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(locked.Pitch) * y, white, 8);
    }
    source->UnlockRect();
    // The 2 x 2 white square lands at (10, 10) to (11, 11). (12, 12) and (8, 0) stay at the clear
    // colour.
    const POINT at{10, 10};
    ASSERT_EQ(device_->UpdateSurface(source, nullptr, backBuffer_, &at), D3D_OK);
    // A system-memory surface is no StretchRect source.
    EXPECT_EQ(device_->StretchRect(source, nullptr, backBuffer_, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    const std::vector<uint32_t> pixels = ReadBack();
    EXPECT_EQ(At(pixels, 0, 0), 0xFFFFFF00u);
    EXPECT_EQ(At(pixels, 3, 7), 0xFFFFFF00u);
    EXPECT_EQ(At(pixels, 4, 0), 0xFF0000FFu);
    EXPECT_EQ(At(pixels, 7, 7), 0xFF0000FFu);
    EXPECT_EQ(At(pixels, 8, 0), 0xFF336699u);
    EXPECT_EQ(At(pixels, 10, 10), 0xFFFFFFFFu);
    EXPECT_EQ(At(pixels, 11, 11), 0xFFFFFFFFu);
    EXPECT_EQ(At(pixels, 12, 12), 0xFF336699u);
}

// A lock of a rectangle of a surface kept in GL alone (a lockable render
// target) reads just that rectangle, at odd places and widths, in 32-bit
// (alpha read as opaque without alpha) and 16-bit formats; a written lock
// puts its rectangle back and nothing else.
TEST_F(D3D9Render, LocksOfRectanglesOfATargetReadAndWriteThoseRectangles)
{
    Clear(0x00123456);
    for (const D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5}) {
        SCOPED_TRACE(format);
        // The 32-bit formats take 4 bytes a pixel and R5G6B5 takes 2. The read-back helper and the
        // clear at the end both step by this size.
        const int bytes = format == D3DFMT_R5G6B5 ? 2 : 4;
        constexpr int kWidth = 13, kHeight = 9;
        // Pixel (x, y) numbered, written through a system-memory surface.
        const auto number = [&](int x, int y) {
            // n runs from 1 to 117. For 16 bits, 0x0421 is odd, so multiplying by it keeps all 117
            // values distinct modulo 65536. For 32 bits, the product fits in 24 bits. For example,
            // pixel (1, 0) gives n = 2, which is 0x0E020406 in A8R8G8B8.
            const uint32_t n = static_cast<uint32_t>(y * kWidth + x + 1);
            if (bytes == 2) return n * 0x0421u & 0xFFFFu;
            // A8R8G8B8 gets a different alpha for each pixel, so a lock that lost alpha would
            // show. X8R8G8B8 gets 0xFF, which is what a read of that format returns.
            const uint32_t alpha = format == D3DFMT_X8R8G8B8 ? 0xFF000000u : (n * 7 & 0xFF) << 24;
            return alpha | n * 0x010203u;
        };
        IDirect3DSurface9* target = nullptr;
        // The last TRUE makes the render target lockable. Without it, LockRect on the target would
        // not be possible.
        ASSERT_EQ(device_->CreateRenderTarget(kWidth, kHeight, format, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr),
                  D3D_OK);
        Own(target);
        IDirect3DSurface9* source = nullptr;
        ASSERT_EQ(device_->CreateOffscreenPlainSurface(kWidth, kHeight, format, D3DPOOL_SYSTEMMEM, &source, nullptr),
                  D3D_OK);
        Own(source);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(source->LockRect(&locked, nullptr, 0), D3D_OK);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t n = number(x, y);
                std::memcpy(static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(locked.Pitch) * y + x * bytes, &n,
                            bytes);
            }
        source->UnlockRect();
        ASSERT_EQ(device_->UpdateSurface(source, nullptr, target, nullptr), D3D_OK);

        // The offsets are relative to the locked rectangle, because pBits points at its top-left
        // pixel and not at the surface's.
        const auto pixel = [&](const D3DLOCKED_RECT& at, int x, int y) {
            uint32_t value = 0;
            std::memcpy(&value, static_cast<const uint8_t*>(at.pBits) + static_cast<size_t>(at.Pitch) * y + x * bytes,
                        bytes);
            return value;
        };
        // The rectangles are the whole surface, an interior 5 x 5 block, the single last pixel,
        // and a full-height column three wide starting at x 1.
        for (const RECT& rect : {RECT{0, 0, kWidth, kHeight}, RECT{3, 2, 8, 7}, RECT{12, 8, 13, 9}, RECT{1, 0, 4, 9}}) {
            SCOPED_TRACE(testing::Message() << rect.left << "," << rect.top << " " << rect.right << "," << rect.bottom);
            ASSERT_EQ(target->LockRect(&locked, &rect, D3DLOCK_READONLY), D3D_OK);
            for (int y = 0; y < rect.bottom - rect.top; ++y)
                for (int x = 0; x < rect.right - rect.left; ++x)
                    ASSERT_EQ(pixel(locked, x, y), number(rect.left + x, rect.top + y)) << x << "," << y;
            ASSERT_EQ(target->UnlockRect(), D3D_OK);
            // Locks of two surfaces in turn read each its own.
            D3DLOCKED_RECT back{};
            const RECT corner{1, 2, 4, 3};
            ASSERT_EQ(backBuffer_->LockRect(&back, &corner, D3DLOCK_READONLY), D3D_OK);
            uint32_t shown = 0;
            std::memcpy(&shown, static_cast<const uint8_t*>(back.pBits) + 8, 4);
            EXPECT_EQ(shown | 0xFF000000u, 0xFF123456u);
            ASSERT_EQ(backBuffer_->UnlockRect(), D3D_OK);
        }
        // A written lock of one rectangle changes that rectangle alone.
        const RECT written{5, 3, 8, 5};
        ASSERT_EQ(target->LockRect(&locked, &written, 0), D3D_OK);
        // Two rows of three pixels are zeroed. x 5 to 7 and y 3 to 4 match the exclusive edges of
        // written.
        for (int y = 0; y < 2; ++y) std::memset(static_cast<uint8_t*>(locked.pBits) + locked.Pitch * y, 0, 3 * bytes);
        ASSERT_EQ(target->UnlockRect(), D3D_OK);
        ASSERT_EQ(target->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const bool inside = x >= 5 && x < 8 && y >= 3 && y < 5;
                // For X8R8G8B8, a zero written there reads back with opaque alpha. The other two
                // formats read back 0.
                const uint32_t cleared = format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0;
                ASSERT_EQ(pixel(locked, x, y), inside ? cleared : number(x, y)) << x << "," << y;
            }
        ASSERT_EQ(target->UnlockRect(), D3D_OK);
    }
}

TEST_F(D3D9Render, LightingAndFogOfUntransformedVertices)
{
    Clear(0);
    // A square facing the viewer (normals towards -z), lit by a white
    // directional light shining along +z at 60 degrees: diffuse cos 60 = 0.5.
    device_->SetRenderState(D3DRS_LIGHTING, TRUE);
    device_->SetRenderState(D3DRS_AMBIENT, 0x00202020);
    D3DMATERIAL9 material{};
    material.Diffuse = {1, 1, 1, 1};
    material.Ambient = {1, 1, 1, 1};
    ASSERT_EQ(device_->SetMaterial(&material), D3D_OK);
    device_->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    device_->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    // The normal (0, 0, -1), against the reversed light direction, gives a cosine of 60 degrees,
    // which is 0.5. The expected blue is then 0x20 from ambient plus 128 from diffuse, that is
    // 160, within 2.
    light.Direction = {0, std::sin(3.14159265f / 3), std::cos(3.14159265f / 3)};
    ASSERT_EQ(device_->SetLight(0, &light), D3D_OK);
    ASSERT_EQ(device_->LightEnable(0, TRUE), D3D_OK);
    // Orthographic: x, y in -1..1 map to the target, z 0..10 to depth.
    D3DMATRIX projection{};
    projection.m[0][0] = projection.m[1][1] = 1;
    projection.m[2][2] = 0.1f;
    projection.m[3][3] = 1;
    device_->SetTransform(D3DTS_PROJECTION, &projection);
    const uint32_t white = 0xFFFFFFFFu;
    const std::vector<LitVertex> square = {
        {-1, 1, 5, 0, 0, -1, white}, {1, 1, 5, 0, 0, -1, white},   {-1, -1, 5, 0, 0, -1, white},
        {1, -1, 5, 0, 0, -1, white}, {-1, -1, 5, 0, 0, -1, white}, {1, 1, 5, 0, 0, -1, white},
    };
    Draw(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE, D3DPT_TRIANGLELIST, 2, square);
    std::vector<uint32_t> pixels = ReadBack();
    // 0x20 ambient + 0.5 x 255 diffuse.
    const uint32_t lit = At(pixels, 8, 8);
    EXPECT_NEAR(static_cast<int>(lit & 0xFF), 0x20 + 128, 2) << std::hex << lit;
    // White light on a white material lights the three channels alike. Blue and green must be
    // equal.
    EXPECT_EQ(lit & 0xFF, lit >> 8 & 0xFF);

    // Linear fog from 0 to 10: at depth 5 half the fog colour.
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    device_->SetRenderState(D3DRS_FOGCOLOR, 0x000000FF);
    const float start = 0, end = 10;
    DWORD bits = 0;
    // The fog start and end render states take a float's bits in a DWORD. memcpy moves the bits
    // without converting the value.
    std::memcpy(&bits, &start, 4);
    device_->SetRenderState(D3DRS_FOGSTART, bits);
    std::memcpy(&bits, &end, 4);
    device_->SetRenderState(D3DRS_FOGEND, bits);
    std::vector<LitVertex> red = square;
    for (LitVertex& v : red) v.colour = 0xFFFF0000u;
    // Alpha blending is off, so this draw replaces the lit square. Linear fog at z 5 between 0 and
    // 10 weighs both colours 0.5, so red and blue each come to about 128.
    Draw(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE, D3DPT_TRIANGLELIST, 2, red);
    pixels = ReadBack();
    const uint32_t fogged = At(pixels, 8, 8);
    EXPECT_NEAR(static_cast<int>(fogged >> 16 & 0xFF), 128, 2) << std::hex << fogged;
    EXPECT_NEAR(static_cast<int>(fogged & 0xFF), 128, 2) << std::hex << fogged;
}

TEST_F(D3D9Render, PixelShaderRecordsRunAndForeignCodeIsRefused)
{
    const uint32_t foreign[] = {0xFFFF0200u, 0x0000FFFFu, 0, 0, 0, 0};
    IDirect3DPixelShader9* shader = nullptr;
    // Words in no form this device reads are refused, and the out pointer is left null.
    EXPECT_EQ(device_->CreatePixelShader(foreign, sizeof foreign, &shader), D3DERR_INVALIDCALL);
    EXPECT_EQ(shader, nullptr);
    const std::vector<uint8_t> vertex = ShaderCode(KyShader::kStageVertex, KyShader::kVertex2D, {0});
    // The byte size is rounded up to whole DWORDs; for example, 22 bytes take 6 words. The byte
    // count, not the word count, is what the create call is given.
    std::vector<DWORD> words((vertex.size() + 3) / 4);
    std::memcpy(words.data(), vertex.data(), vertex.size());
    IDirect3DVertexShader9* vs = nullptr;
    EXPECT_EQ(device_->CreateVertexShader(words.data(), vertex.size(), &vs), D3DERR_INVALIDCALL)
        << "no Direct3D 9 form";
    // Untextured kind 2 inverts the diffuse colour.
    const std::vector<uint8_t> code = ShaderCode(KyShader::kStagePixel, KyShader::kPixelD3D9, {-1, 2, 0, 0, 0});
    words.assign((code.size() + 3) / 4, 0);
    std::memcpy(words.data(), code.data(), code.size());
    ASSERT_EQ(device_->CreatePixelShader(words.data(), code.size(), &shader), D3D_OK);
    Own(shader);
    ASSERT_EQ(device_->SetPixelShader(shader), D3D_OK);
    Clear(0);
    // The triangle strip's far edges at 16 cover every pixel centre up to 15, so (7, 7) is well
    // inside.
    const std::vector<Vertex> quad = {{-0.5f, -0.5f, 0, 1, 0xFF204080u},
                                      {16, -0.5f, 0, 1, 0xFF204080u},
                                      {-0.5f, 16, 0, 1, 0xFF204080u},
                                      {16, 16, 0, 1, 0xFF204080u}};
    Draw(kFvfColour, D3DPT_TRIANGLESTRIP, 2, quad);
    const uint32_t pixel = At(ReadBack(), 7, 7);
    // Inverting (0x20, 0x40, 0x80) gives (0xDF, 0xBF, 0x7F) for red, green and blue.
    EXPECT_EQ(pixel, 0xFFDFBF7Fu) << std::hex << pixel;
}

// A draw whose program GL does not link fails, and says why once; the
// program is not tried again.
TEST_F(D3D9Render, ADrawWhoseProgramDoesNotBuildFailsAndIsReportedOnce)
{
    const std::vector<uint8_t> code = ShaderCode(KyShader::kStagePixel, KyShader::kPixelD3D9, {-1, 2, 0, 0, 0});
    IDirect3DPixelShader9* shader = nullptr;
    ASSERT_EQ(device_->CreatePixelShader(reinterpret_cast<const DWORD*>(code.data()), code.size(), &shader), D3D_OK);
    Own(shader);
    ASSERT_EQ(device_->SetPixelShader(shader), D3D_OK);
    ASSERT_EQ(device_->SetFVF(kFvfColour), D3D_OK);
    // This drains failures left by earlier work, so the single failure checked below comes from
    // these draws alone.
    KyPlatform::GpuFailuresTake();
    // The pattern matches the start of the program name that the failure message later quotes.
    KyPlatform::GpuProgramsRefuse("pixel D3D9 (-1, 2,");
    Clear(0);
    const std::vector<Vertex> quad = {{-0.5f, -0.5f, 0, 1, 0xFF204080u},
                                      {16, -0.5f, 0, 1, 0xFF204080u},
                                      {-0.5f, 16, 0, 1, 0xFF204080u},
                                      {16, 16, 0, 1, 0xFF204080u}};
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad.data(), sizeof(Vertex)),
              D3DERR_DRIVERINTERNALERROR);
    // The build count is read after the first failing draw. An unchanged count after the second
    // draw shows the program was not built again.
    const int builds = KyPlatform::GpuProgramBuilds();
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad.data(), sizeof(Vertex)),
              D3DERR_DRIVERINTERNALERROR);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    // The refusal pattern is set to empty again before the count and the failures are checked.
    KyPlatform::GpuProgramsRefuse("");
    EXPECT_EQ(KyPlatform::GpuProgramBuilds(), builds);
    const std::vector<std::string> failures = KyPlatform::GpuFailuresTake();
    // Two failing draws give one message.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("the program of the fixed-function vertices with pixel D3D9 (-1, 2, 0, 0, 0) does "
                               "not link: "),
              std::string::npos)
        << failures[0];
    EXPECT_NE(failures[0].find("ky_refused"), std::string::npos) << "GL's message: " << failures[0];
    // The clear was black and no draw succeeded, so the pixel is still black.
    EXPECT_EQ(At(ReadBack(), 7, 7), 0xFF000000u) << "nothing drawn";
}

// Shader code of each size from 0 to 40 bytes, in a block of exactly that
// size: only the record's own size is taken, and nothing past the block is
// read (the sanitizer watches the block's end).
TEST_F(D3D9Render, ShaderCodeIsReadOnlyAsFarAsItsGivenSize)
{
    const std::vector<uint8_t> pixel = ShaderCode(KyShader::kStagePixel, KyShader::kPixelD3D9, {-1, 2, 0, 0, 0});
    std::vector<uint8_t> claimsMore = pixel;
    // Only the header byte at offset 6 changes, so every truncation of this record differs from
    // the valid one only in what its header claims.
    claimsMore[6] = KyShader::kMaxParameters;  // a header that claims 64 more bytes
    const std::vector<uint8_t>* const records[] = {&pixel, &claimsMore};
    for (const std::vector<uint8_t>* record : records)
        for (size_t size = 0; size <= 40; ++size) {
            // make_unique for an array zeroes the bytes. A block larger than the record is
            // therefore zero past the record's end.
            const auto block = std::make_unique<uint8_t[]>(size);
            std::memcpy(block.get(), record->data(), std::min(size, record->size()));
            IDirect3DPixelShader9* shader = nullptr;
            // Only the untouched record at exactly its own size is accepted. Shorter blocks and
            // longer ones are both refused.
            const bool whole = record == &pixel && size == pixel.size();
            EXPECT_EQ(device_->CreatePixelShader(reinterpret_cast<const DWORD*>(block.get()), size, &shader),
                      whole ? D3D_OK : D3DERR_INVALIDCALL)
                << size << " bytes";
            if (shader) shader->Release();
            IDirect3DVertexShader9* vertex = nullptr;
            // Vertex shader creation refuses every block, whatever its size.
            EXPECT_EQ(device_->CreateVertexShader(reinterpret_cast<const DWORD*>(block.get()), size, &vertex),
                      D3DERR_INVALIDCALL);
            EXPECT_EQ(vertex, nullptr);
        }
}

// Draws from buffers that reach past them, by their vertex range, their
// start, the stream's offset, an index or a sum beyond 32 bits, are refused
// whole; those that end at a buffer's end draw.
TEST_F(D3D9Render, DrawsReadOnlyTheVerticesAndIndicesTheirBuffersHold)
{
    constexpr UINT kMax = 0xFFFFFFFFu;
    struct Case {
        const char* name;
        // This is counted in vertices and scaled to bytes by sizeof(Vertex) when the stream is
        // set.
        UINT streamOffset;  // in vertices
        INT baseVertex;
        // For a point list, points is the number of indices read, starting at startIndex in a
        // buffer of three.
        UINT minIndex, vertexCount, startIndex, points;
        HRESULT result;
        std::array<uint16_t, 3> indices = {0, 1, 2};
    };
    // The buffers hold three vertices and three indices. For example, base -1 with indices {1, 2,
    // 3} reads vertices 0 to 2 and draws. Base -1 with {0, 1, 2} would read vertex -1. 0x7FFFFFFF
    // plus 0x7FFFFFFF plus 3 wraps to 1 in 32 bits, so only a wider sum sees it is past the
    // buffer.
    const Case cases[] = {
        {"vertex count = size", 0, 0, 0, 3, 0, 3, D3D_OK},
        {"vertex count = size + 1", 0, 0, 0, 4, 0, 3, D3DERR_INVALIDCALL},
        {"base + count = size", 0, 1, 0, 2, 0, 2, D3D_OK},
        {"base + count = size + 1", 0, 1, 0, 3, 0, 3, D3DERR_INVALIDCALL},
        {"minimum index + count = size + 1", 0, 0, 1, 3, 0, 3, D3DERR_INVALIDCALL},
        {"base before the buffer", 0, -1, 0, 3, 0, 3, D3DERR_INVALIDCALL},
        {"base before, indices back inside", 0, -1, 1, 3, 0, 3, D3D_OK, {1, 2, 3}},
        {"base before, an index before the buffer", 0, -1, 1, 3, 0, 3, D3DERR_INVALIDCALL},
        {"an index past the buffer", 0, 0, 0, 3, 0, 3, D3DERR_INVALIDCALL, {0, 1, 3}},
        {"an index past the buffer after its offset", 1, 0, 0, 2, 0, 3, D3DERR_INVALIDCALL},
        {"base + count beyond 32 bits", 0, 0x7FFFFFFF, 0x7FFFFFFF, 3, 0, 3, D3DERR_INVALIDCALL},
        {"offset + count = size", 1, 0, 0, 2, 0, 2, D3D_OK},
        {"offset + count = size + 1", 1, 0, 0, 3, 0, 3, D3DERR_INVALIDCALL},
        {"index start + count = size", 0, 0, 0, 3, 1, 2, D3D_OK},
        {"index start + count = size + 1", 0, 0, 0, 3, 1, 3, D3DERR_INVALIDCALL},
        {"index start + count beyond 32 bits", 0, 0, 0, 3, kMax, 2, D3DERR_INVALIDCALL},
    };
    const std::vector<Vertex> points = {
        {0, 0, 0, 1, 0xFFFF0000u}, {1, 0, 0, 1, 0xFFFF0000u}, {2, 0, 0, 1, 0xFFFF0000u}};
    IDirect3DVertexBuffer9* vertexBuffer = nullptr;
    IDirect3DIndexBuffer9* indexBuffer = nullptr;
    // The vertex buffer is exactly three vertices, so each case's limit sits at the buffer's end.
    ASSERT_EQ(device_->CreateVertexBuffer(3 * sizeof(Vertex), D3DUSAGE_WRITEONLY, kFvfColour, D3DPOOL_DEFAULT,
                                          &vertexBuffer, nullptr),
              D3D_OK);
    Own(vertexBuffer);
    ASSERT_EQ(device_->CreateIndexBuffer(3 * sizeof(uint16_t), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                         &indexBuffer, nullptr),
              D3D_OK);
    Own(indexBuffer);
    void* bytes = nullptr;
    ASSERT_EQ(vertexBuffer->Lock(0, 0, &bytes, 0), D3D_OK);
    std::memcpy(bytes, points.data(), 3 * sizeof(Vertex));
    vertexBuffer->Unlock();
    ASSERT_EQ(device_->SetFVF(kFvfColour), D3D_OK);
    ASSERT_EQ(device_->SetIndices(indexBuffer), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    for (const Case& c : cases) {
        // Each case rewrites all six bytes of the index buffer with its own three indices. The
        // default is {0, 1, 2}.
        ASSERT_EQ(indexBuffer->Lock(0, 0, &bytes, 0), D3D_OK);
        std::memcpy(bytes, c.indices.data(), sizeof c.indices);
        indexBuffer->Unlock();
        ASSERT_EQ(device_->SetStreamSource(0, vertexBuffer, c.streamOffset * sizeof(Vertex), sizeof(Vertex)), D3D_OK);
        EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_POINTLIST, c.baseVertex, c.minIndex, c.vertexCount, c.startIndex,
                                                c.points),
                  c.result)
            << c.name;
    }
    // From the caller's memory: the indices stay inside the vertices given.
    const uint16_t indices[3] = {0, 1, 2}, beyond[3] = {0, 1, 3};
    // Here MinVertexIndex is 0 and NumVertices is 3, so index 3 in beyond points past the three
    // vertices in the caller's memory.
    EXPECT_EQ(device_->DrawIndexedPrimitiveUP(D3DPT_POINTLIST, 0, 3, 3, indices, D3DFMT_INDEX16, points.data(),
                                              sizeof(Vertex)),
              D3D_OK);
    EXPECT_EQ(device_->DrawIndexedPrimitiveUP(D3DPT_POINTLIST, 0, 3, 3, beyond, D3DFMT_INDEX16, points.data(),
                                              sizeof(Vertex)),
              D3DERR_INVALIDCALL);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
}

}  // namespace
}  // namespace KyTest
