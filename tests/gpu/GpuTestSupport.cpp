/*
 * Supports the GPU test suites. Namespace-scope initialisers set the video and GL environment
 * before any test runs. For each test, SetUp then registers a window class, opens a popup window,
 * and creates a hardware Direct3D 11 device and immediate context. The helpers build shader
 * records, render targets, a 2D pipeline, vertex draws and staging read-backs. Objects these
 * helpers create outside a Com go into owned_. TearDown releases owned_, then the context and the
 * device, expects no live objects, destroys the window and reports GL errors collected since
 * SetUp. Draw expects MakeTarget and Use2D to have bound a target, viewport, shaders and layout
 * first.
 */
#include "GpuTestSupport.h"

#include <cstdlib>

namespace KyTest {

namespace {
// SDL's offscreen driver renders GL without a display; the suites' runner
// asks for the dummy driver, which has no GL. Mesa's software GL draws on
// the calling thread rather than on threads of its own for each context, of
// which a suite would start and end hundreds.
const bool kOffscreen = setenv("SDL_VIDEODRIVER", "offscreen", 1) == 0 && setenv("LP_NUM_THREADS", "0", 0) == 0;
// Mesa's software GL is the only GL here: the stand-ins offer it as an
// adapter only when asked to.
const bool kSoftwareGl = setenv("KY_ALLOW_SOFTWARE_GL", "1", 1) == 0;
}  // namespace

// Every field not set here stays zero from the value-initialisation.
D3DPRESENT_PARAMETERS WindowedPresentation(HWND window, UINT width, UINT height)
{
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = width;
    p.BackBufferHeight = height;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_COPY;
    p.hDeviceWindow = window;
    p.Windowed = TRUE;
    return p;
}

void GlErrorsCheck()
{
    // ADD_FAILURE is non-fatal, so each error becomes its own failure and TearDown carries on.
    for (const std::string& error : KyPlatform::GpuErrorsTake()) ADD_FAILURE() << error;
}

std::vector<uint8_t> ShaderCode(KyShader::Stage stage, KyShader::Family family, std::initializer_list<int> parameters,
                                std::initializer_list<KyShader::Input> inputs)
{
    KyShader::Record record{};
    record.stage = stage;
    record.family = family;
    // Parameters and inputs are appended in list order. Each count ends equal to its list's
    // length.
    for (int p : parameters) record.parameters[record.parameterCount++] = p;
    for (const KyShader::Input& input : inputs) record.inputs[record.inputCount++] = input;
    // The buffer is sized from the counts, so it holds exactly the encoded record.
    std::vector<uint8_t> code(KyShader::RecordSize(record.parameterCount, record.inputCount));
    KyShader::RecordWrite(record, code.data());
    return code;
}

namespace {
// Every message gets default handling.
LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}
}  // namespace

void GpuTest::SetUp()
{
    // The initialiser ran before the tests. This fails every test if either setenv call failed.
    ASSERT_TRUE(kOffscreen);
    // GL errors are collected from here until GlErrorsCheck in TearDown.
    KyPlatform::GpuErrorsWatch(true);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Procedure;
    windowClass.lpszClassName = u"GpuTestClass";
    RegisterClassExW(&windowClass);
    window_ = CreateWindowExW(0, u"GpuTestClass", u"Gpu", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    // 11_1 is offered first. The check below expects 11_0, so the device must decline 11_1.
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    D3D_FEATURE_LEVEL level{};
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 2, D3D11_SDK_VERSION, &device_,
                                &level, &context_),
              S_OK);
    EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_0);
}

void GpuTest::TearDown()
{
    // Objects are released in the reverse of creation order, then the list is emptied for the next
    // test.
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) (*it)->Release();
    owned_.clear();
    if (context_) {
        // ClearState unbinds everything the test set, such as vertex buffers Draw has already
        // released, before the context itself is released.
        context_->ClearState();
        context_->Release();
    }
    if (device_) device_->Release();
    // Com locals in the test body were destroyed when it returned, so any remaining object counts
    // as a leak.
    EXPECT_EQ(KyPlatform::D3D11LiveObjects(), 0);
    if (IsWindow(window_)) DestroyWindow(window_);
    // The class is unregistered so the next SetUp can register it again.
    UnregisterClassW(u"GpuTestClass", nullptr);
    GlErrorsCheck();
}

void GpuTest::MakeTarget(int width, int height, UINT samples, ID3D11Texture2D** texture, ID3D11RenderTargetView** view,
                         DXGI_FORMAT format)
{
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(width);
    desc.Height = static_cast<UINT>(height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    // Sample quality is always 0.
    desc.SampleDesc = {samples, 0};
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    ASSERT_EQ(device_->CreateTexture2D(&desc, nullptr, texture), S_OK);
    ASSERT_EQ(device_->CreateRenderTargetView(*texture, nullptr, view), S_OK);
    const float clear[4] = {0, 0, 0, 0};
    // Pixels no draw reaches read back as 0.
    context_->ClearRenderTargetView(*view, clear);
    // This is the only target, with no depth-stencil view.
    context_->OMSetRenderTargets(1, view, nullptr);
    // The viewport covers the whole target with depth 0..1.
    D3D11_VIEWPORT viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
    context_->RSSetViewports(1, &viewport);
}

void GpuTest::Use2D(int width, int height, bool additive)
{
    // The inputs match Vertex2D: a float4 position at offset 0 and four colour bytes at offset 16,
    // 20 bytes a vertex.
    const auto vsCode =
        ShaderCode(KyShader::kStageVertex, KyShader::kVertex2D, {0},
                   {{KyShader::kPosition, 0, KyShader::kFloat, 4}, {KyShader::kColor, 0, KyShader::kFloat, 4}});
    const auto psCode = ShaderCode(KyShader::kStagePixel, KyShader::kPixelUntextured, {0, 0});
    ID3D11VertexShader* vs = nullptr;
    ID3D11PixelShader* ps = nullptr;
    ASSERT_EQ(device_->CreateVertexShader(vsCode.data(), vsCode.size(), nullptr, &vs), S_OK);
    ASSERT_EQ(device_->CreatePixelShader(psCode.data(), psCode.size(), nullptr, &ps), S_OK);
    owned_.push_back(vs);
    owned_.push_back(ps);
    const D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    ID3D11InputLayout* layout = nullptr;
    ASSERT_EQ(device_->CreateInputLayout(elements, 2, vsCode.data(), vsCode.size(), &layout), S_OK);
    owned_.push_back(layout);
    // Pixels to clip space, as row vectors times M; the buffer holds M's
    // columns as rows.
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // For width 640, x = 0 maps to -1 and x = 640 maps to 1. For y, 0 maps to 1 and h maps to -1,
    // so pixel rows run downward. The 64 floats make 256 bytes, the buffer's size.
    const float matrix[64] = {2 / w, 0, 0, -1, 0, -2 / h, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
    D3D11_BUFFER_DESC bufferDesc{256, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    ID3D11Buffer* vsConstants = nullptr;
    ASSERT_EQ(device_->CreateBuffer(&bufferDesc, nullptr, &vsConstants), S_OK);
    owned_.push_back(vsConstants);
    // A null box copies all 256 bytes of the buffer from the array. That is why both arrays have
    // 64 entries.
    context_->UpdateSubresource(vsConstants, 0, nullptr, matrix, 0, 0);
    // Alpha-test reference -1/255: nothing is dropped.
    const float pixelBase[64] = {1, 1, 1, 1, 0, -1.0f / 255};
    ID3D11Buffer* psConstants = nullptr;
    ASSERT_EQ(device_->CreateBuffer(&bufferDesc, nullptr, &psConstants), S_OK);
    owned_.push_back(psConstants);
    context_->UpdateSubresource(psConstants, 0, nullptr, pixelBase, 0, 0);
    D3D11_RASTERIZER_DESC raster{};
    raster.FillMode = D3D11_FILL_SOLID;
    raster.CullMode = D3D11_CULL_NONE;
    raster.DepthClipEnable = TRUE;
    ID3D11RasterizerState* rasterState = nullptr;
    ASSERT_EQ(device_->CreateRasterizerState(&raster, &rasterState), S_OK);
    owned_.push_back(rasterState);
    context_->IASetInputLayout(layout);
    context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context_->VSSetShader(vs, nullptr, 0);
    context_->PSSetShader(ps, nullptr, 0);
    // Both constant buffers go in slot 1.
    context_->VSSetConstantBuffers(1, 1, &vsConstants);
    context_->PSSetConstantBuffers(1, 1, &psConstants);
    context_->RSSetState(rasterState);
    if (additive) {
        D3D11_BLEND_DESC blend{};
        // Source and destination are added at full weight for colour and alpha. For example, 100
        // drawn over 100 gives 200, and the UNORM target saturates at 255.
        blend.RenderTarget[0] = {TRUE,
                                 D3D11_BLEND_ONE,
                                 D3D11_BLEND_ONE,
                                 D3D11_BLEND_OP_ADD,
                                 D3D11_BLEND_ONE,
                                 D3D11_BLEND_ONE,
                                 D3D11_BLEND_OP_ADD,
                                 D3D11_COLOR_WRITE_ENABLE_ALL};
        ID3D11BlendState* blendState = nullptr;
        ASSERT_EQ(device_->CreateBlendState(&blend, &blendState), S_OK);
        owned_.push_back(blendState);
        context_->OMSetBlendState(blendState, nullptr, D3D11_DEFAULT_SAMPLE_MASK);
    }
}

void GpuTest::Draw(const std::vector<Vertex2D>& vertices)
{
    // Each vertex takes 20 bytes, so 6 vertices need 120.
    D3D11_BUFFER_DESC desc{
        static_cast<UINT>(vertices.size() * sizeof(Vertex2D)), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA data{vertices.data(), 0, 0};
    ID3D11Buffer* buffer = nullptr;
    ASSERT_EQ(device_->CreateBuffer(&desc, &data, &buffer), S_OK);
    const UINT stride = sizeof(Vertex2D), offset = 0;
    context_->IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
    context_->Draw(static_cast<UINT>(vertices.size()), 0);
    // The buffer stays bound to the input stage until it is replaced or TearDown's ClearState.
    buffer->Release();
}

std::vector<uint8_t> GpuTest::Read(ID3D11Texture2D* texture, UINT* rowPitch)
{
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    // The staging copy has a single level and no misc flags. Only subresource 0 is mapped.
    desc.MipLevels = 1;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    Com<ID3D11Texture2D> staging;
    EXPECT_EQ(device_->CreateTexture2D(&desc, nullptr, &staging), S_OK);
    // If creation fails, an empty vector is returned and *rowPitch is left as the caller set it.
    if (!staging.p) return {};
    context_->CopyResource(staging, texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    *rowPitch = mapped.RowPitch;
    // DepthPitch is taken as the byte size of the whole 2D level. A 12 x 8 R8G8B8A8 level with
    // pitch 48 gives 384.
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(mapped.pData),
                               static_cast<const uint8_t*>(mapped.pData) + mapped.DepthPitch);
    context_->Unmap(staging, 0);
    return bytes;
}

}  // namespace KyTest
