#pragma once
// A window, a Direct3D 11 device of the stand-in over the GPU core, and
// helpers that make shader records, buffers, targets and read pixels back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KyTestSupport.h"
#include "win/d3d11.h"
#include "win/d3d9.h"
#include "win/kygpu.h"
#include "win/kyplatform.h"
#include "win/kyshader.h"
#include "win/user.h"

namespace KyTest {

// Releases a COM pointer at the end of a scope.
template <class T>
struct Com {
    T* p = nullptr;
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com()
    {
        if (p) p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    operator T*() const { return p; }
};

// Fails the test for each GL error the driver reported since the last check
// (the fixtures watch for them from their start and check at their end).
void GlErrorsCheck();

std::vector<uint8_t> ShaderCode(KyShader::Stage stage, KyShader::Family family, std::initializer_list<int> parameters,
                                std::initializer_list<KyShader::Input> inputs = {});

// A Direct3D 9 device's parameters for a window: one X8R8G8B8 back buffer
// of the given size, copied to the window at a present.
D3DPRESENT_PARAMETERS WindowedPresentation(HWND window, UINT width, UINT height);

// Pre-transformed 2D vertex: pixel position, colour as R, G, B, A bytes.
struct Vertex2D {
    float x, y, z, w;
    uint8_t r, g, b, a;
};

class GpuTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A render target (with a shader-resource view) and its view.
    void MakeTarget(int width, int height, UINT samples, ID3D11Texture2D** texture, ID3D11RenderTargetView** view,
                    DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM);
    // The 2D pipeline: vertex shader of type 0 with its layout and constant
    // buffer for a target of the given size, untextured pixel shader of
    // class 0, no culling, no blending unless additive.
    void Use2D(int width, int height, bool additive = false);
    void Draw(const std::vector<Vertex2D>& vertices);
    // Level 0 of a texture through a staging copy, rowPitch bytes a row.
    std::vector<uint8_t> Read(ID3D11Texture2D* texture, UINT* rowPitch);

    HWND window_ = nullptr;
    ID3D11Device* device_ = nullptr;
    ID3D11DeviceContext* context_ = nullptr;
    std::vector<IUnknown*> owned_;
};

}  // namespace KyTest
