// What the Direct3D 11 stand-in checks and keeps: shader records only,
// input layouts against the vertex shader's inputs, descriptions, bindings
// that hold their objects, draws inside their buffers, GL's failures, the
// modules, and the recording double.
#include <epoxy/gl.h>

#include <cstdlib>

#include "GpuTestSupport.h"
#include "win/d3d9.h"
#include "win/kernel.h"

namespace KyTest {
namespace {

using StandIn = GpuTest;

const std::vector<uint8_t> kVertexCode =
    ShaderCode(KyShader::kStageVertex, KyShader::kVertex2D, {0},
               {{KyShader::kPosition, 0, KyShader::kFloat, 4}, {KyShader::kColor, 0, KyShader::kFloat, 4}});

// The last step creates a pixel shader from the same valid pixel record. Because that succeeds,
// the refusals above come from the records themselves and not from a device that refuses
// everything.
TEST_F(StandIn, ForeignOrMalformedShaderCodeIsRefused)
{
    // Bytecode of another format, a record of the wrong stage, a cut and a
    // lengthened record, an unknown family.
    const uint8_t foreign[] = {'D', 'X', 'B', 'C', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    // This is a well-formed pixel-stage record. Handed to CreateVertexShader it is refused for its
    // stage alone.
    const auto pixel = ShaderCode(KyShader::kStagePixel, KyShader::kPixelUntextured, {0, 0});
    // Dropping the last byte of the valid vertex record makes a record one byte short.
    std::vector<uint8_t> cut(kVertexCode.begin(), kVertexCode.end() - 1);
    // Appending one zero byte makes a record one byte too long. Both lengths are refused, so the
    // size must match the record exactly, not merely cover it.
    std::vector<uint8_t> longer = kVertexCode;
    longer.push_back(0);
    std::vector<uint8_t> unknown = pixel;
    // Byte 5 of the record is overwritten with kFamilyCount, and the creation is expected to fail
    // for that alone.
    unknown[5] = KyShader::kFamilyCount;
    ID3D11VertexShader* vs = nullptr;
    ID3D11PixelShader* ps = nullptr;
    EXPECT_EQ(device_->CreateVertexShader(foreign, sizeof foreign, nullptr, &vs), E_INVALIDARG);
    EXPECT_EQ(device_->CreateVertexShader(pixel.data(), pixel.size(), nullptr, &vs), E_INVALIDARG);
    EXPECT_EQ(device_->CreateVertexShader(cut.data(), cut.size(), nullptr, &vs), E_INVALIDARG);
    EXPECT_EQ(device_->CreateVertexShader(longer.data(), longer.size(), nullptr, &vs), E_INVALIDARG);
    EXPECT_EQ(device_->CreatePixelShader(unknown.data(), unknown.size(), nullptr, &ps), E_INVALIDARG);
    // A valid vertex record given to CreatePixelShader is the stage mismatch in the other
    // direction.
    EXPECT_EQ(device_->CreatePixelShader(kVertexCode.data(), kVertexCode.size(), nullptr, &ps), E_INVALIDARG);
    // Both out pointers started null and are still null after six refusals, so a failed creation
    // writes nothing through them.
    EXPECT_EQ(vs, nullptr);
    EXPECT_EQ(ps, nullptr);
    ASSERT_EQ(device_->CreatePixelShader(pixel.data(), pixel.size(), nullptr, &ps), S_OK);
    ps->Release();
}

// The shader side is kVertexCode, which reads POSITION 0 and COLOR 0 as four floats each. Each
// case changes one thing about what the layout feeds those inputs.
TEST_F(StandIn, InputLayoutsMustFeedEveryShaderInput)
{
    struct Case {
        const char* what;
        std::vector<D3D11_INPUT_ELEMENT_DESC> elements;
        HRESULT expected;
    };
    // The position is four 32-bit floats at byte 0, so 16 bytes. That is why every colour element
    // below starts at offset 16.
    const D3D11_INPUT_ELEMENT_DESC position{
        "POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
    // B8G8R8A8_UNORM reaches the shader as normalized floats. It therefore matches a float input
    // even though it is not 32-bit float data.
    const D3D11_INPUT_ELEMENT_DESC colour{"COLOR", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA,
                                          0};
    const D3D11_INPUT_ELEMENT_DESC colourLower{
        "color", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0};
    // This is the same slot with a UINT format. It delivers integers to a float input and is
    // expected to be refused.
    const D3D11_INPUT_ELEMENT_DESC colourInteger{
        "COLOR", 0, DXGI_FORMAT_R8G8B8A8_UINT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0};
    // COLOR with semantic index 1 does not satisfy the shader's COLOR 0, so the colour input is
    // left unfed.
    const D3D11_INPUT_ELEMENT_DESC colour1{"COLOR", 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA,
                                           0};
    // TEXCOORD is not read by the shader. An element nobody reads is accepted as long as its
    // format is valid.
    const D3D11_INPUT_ELEMENT_DESC extra{"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 20, D3D11_INPUT_PER_VERTEX_DATA,
                                         0};
    // BC1 is block-compressed and not a vertex format. It is refused even on an element the shader
    // ignores, so every element's format is checked.
    const D3D11_INPUT_ELEMENT_DESC badFormat{"TEXCOORD", 0, DXGI_FORMAT_BC1_UNORM, 0, 20, D3D11_INPUT_PER_VERTEX_DATA,
                                             0};
    const Case cases[] = {
        {"both", {position, colour}, S_OK},
        {"names ignore case", {position, colourLower}, S_OK},
        {"an extra element", {position, colour, extra}, S_OK},
        {"colour missing", {position}, E_INVALIDARG},
        {"another semantic index", {position, colour1}, E_INVALIDARG},
        {"integer for float", {position, colourInteger}, E_INVALIDARG},
        {"no vertex format", {position, colour, badFormat}, E_INVALIDARG},
    };
    // Each case creates and releases its own layout. On a refusal the pointer is expected to stay
    // null, so the release is skipped.
    for (const Case& c : cases) {
        ID3D11InputLayout* layout = nullptr;
        EXPECT_EQ(device_->CreateInputLayout(c.elements.data(), static_cast<UINT>(c.elements.size()),
                                             kVertexCode.data(), kVertexCode.size(), &layout),
                  c.expected)
            << c.what;
        if (layout) layout->Release();
    }
    ID3D11InputLayout* layout = nullptr;
    // These 20 bytes carry another bytecode's magic and zeros after it. A layout must be matched
    // against a real record before its inputs are read.
    const uint8_t foreign[20] = {'D', 'X', 'B', 'C'};
    EXPECT_EQ(device_->CreateInputLayout(&position, 1, foreign, sizeof foreign, &layout), E_INVALIDARG);
}

TEST_F(StandIn, DescriptionsOutsideTheRulesAreRefused)
{
    // Each description breaks a single rule. A buffer of zero bytes is refused. A constant buffer
    // of 40 bytes is 2.5 times 16 and not a multiple of it. The third case uses 48, a multiple of
    // 16, so only the constant-plus-vertex binding remains to be refused.
    const D3D11_BUFFER_DESC buffers[] = {
        {0, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0},
        {40, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0},
        {48, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER | D3D11_BIND_VERTEX_BUFFER, 0, 0, 0},
    };
    for (const D3D11_BUFFER_DESC& desc : buffers) {
        ID3D11Buffer* buffer = nullptr;
        // The byte width is streamed so a failure shows which description was accepted.
        EXPECT_EQ(device_->CreateBuffer(&desc, nullptr, &buffer), E_INVALIDARG) << desc.ByteWidth;
    }
    // Each description breaks a single rule. Width 0 is refused. Width 16385 is one past Direct3D
    // 11's 16384 limit. The format is given as a raw number. A cube with an array size of 5 is not
    // a multiple of 6. BC1 is used as a render target. The sample count is 3. A staging texture
    // carries a bind flag.
    const D3D11_TEXTURE2D_DESC textures[] = {
        {0, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0},
        {16385, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0},
        {4, 4, 1, 1, static_cast<DXGI_FORMAT>(3), {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0},
        {4, 4, 1, 5, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, D3D11_RESOURCE_MISC_TEXTURECUBE},
        {4, 4, 1, 1, DXGI_FORMAT_BC1_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0},
        {4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {3, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0},
        {4,
         4,
         1,
         1,
         DXGI_FORMAT_R8G8B8A8_UNORM,
         {1, 0},
         D3D11_USAGE_STAGING,
         D3D11_BIND_SHADER_RESOURCE,
         D3D11_CPU_ACCESS_READ,
         0},
    };
    for (const D3D11_TEXTURE2D_DESC& desc : textures) {
        ID3D11Texture2D* texture = nullptr;
        EXPECT_EQ(device_->CreateTexture2D(&desc, nullptr, &texture), E_INVALIDARG) << desc.Width << " " << desc.Format;
    }
    // A view of a texture not bound for it.
    D3D11_TEXTURE2D_DESC plain{
        4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    Com<ID3D11Texture2D> texture;
    // This texture is bound only as a shader resource. The two views below ask for bindings it was
    // not created with.
    ASSERT_EQ(device_->CreateTexture2D(&plain, nullptr, &texture), S_OK);
    ID3D11RenderTargetView* view = nullptr;
    EXPECT_EQ(device_->CreateRenderTargetView(texture, nullptr, &view), E_INVALIDARG);
    ID3D11DepthStencilView* depth = nullptr;
    EXPECT_EQ(device_->CreateDepthStencilView(texture, nullptr, &depth), E_INVALIDARG);
}

TEST_F(StandIn, BoundObjectsLiveUntilUnbound)
{
    D3D11_BUFFER_DESC desc{64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    ID3D11Buffer* buffer = nullptr;
    ASSERT_EQ(device_->CreateBuffer(&desc, nullptr, &buffer), S_OK);
    // The count is taken after the buffer exists, so it includes the buffer.
    const int before = KyPlatform::D3D11LiveObjects();
    const UINT stride = 16, offset = 0;
    // Binding the buffer to slot 0 makes the context hold its own reference.
    context_->IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
    // Dropping the caller's reference leaves 1, the context's. No live object goes away.
    EXPECT_EQ(buffer->Release(), 1u);
    EXPECT_EQ(KyPlatform::D3D11LiveObjects(), before);
    ID3D11Buffer* none = nullptr;
    // Binding null over slot 0 drops the context's reference. That was the last one, so the buffer
    // is destroyed and the count falls by one.
    context_->IASetVertexBuffers(0, 1, &none, &stride, &offset);
    EXPECT_EQ(KyPlatform::D3D11LiveObjects(), before - 1);
}

TEST_F(StandIn, FeatureLevelsAboveTheGlDeviceAreNotOffered)
{
    const D3D_FEATURE_LEVEL only111[] = {D3D_FEATURE_LEVEL_11_1};
    ID3D11Device* device = nullptr;
    // The list offers only 11_1, which is above the GL-backed device, so no level in it can be
    // granted.
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, only111, 1, D3D11_SDK_VERSION, &device,
                                nullptr, nullptr),
              DXGI_ERROR_UNSUPPORTED);
    // The refused creation leaves the out pointer untouched.
    EXPECT_EQ(device, nullptr);
    // Another SDK version, a software module, a driver type that does not
    // go with the adapter.
    const D3D_FEATURE_LEVEL level110[] = {D3D_FEATURE_LEVEL_11_0};
    // SDK version 6 with an otherwise valid request isolates the version check.
    EXPECT_EQ(
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, level110, 1, 6, &device, nullptr, nullptr),
        E_INVALIDARG);
    // Version 7 is D3D11_SDK_VERSION, so here only the driver type is wrong.
    // D3D_DRIVER_TYPE_UNKNOWN goes with an explicit adapter, and the adapter is null.
    EXPECT_EQ(
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, level110, 1, 7, &device, nullptr, nullptr),
        E_INVALIDARG);
}

// An error that an earlier GL call left pending is that call's: the
// creations after it succeed, and the driver's report names the call.
TEST_F(StandIn, AGlErrorLeftPendingFailsNoLaterCreation)
{
    glBindBuffer(GL_ARRAY_BUFFER, 0x7FFFFFF0u);  // a name GL never gave out
    D3D11_BUFFER_DESC desc{64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    Com<ID3D11Buffer> buffer;
    EXPECT_EQ(device_->CreateBuffer(&desc, nullptr, &buffer), S_OK);
    // A second stray bind leaves an error pending again before the target and view are made.
    glBindBuffer(GL_ARRAY_BUFFER, 0x7FFFFFF0u);
    Com<ID3D11Texture2D> texture;
    Com<ID3D11RenderTargetView> view;
    MakeTarget(4, 4, 1, &texture, &view);
    const std::vector<std::string> errors = KyPlatform::GpuErrorsTake();
    // There are two reports, one per stray bind, and none for the creations.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("glBindBuffer"), std::string::npos) << errors[0];
}

// A record whose GLSL does not compile (a model pixel shader that lists no
// texture it reads): the failure is written once with GL's message and the
// records' names, and later draws do not try again.
TEST_F(StandIn, AShaderThatDoesNotCompileIsReportedOnceAndNotRetried)
{
    Com<ID3D11Texture2D> target;
    Com<ID3D11RenderTargetView> view;
    MakeTarget(4, 4, 1, &target, &view);
    Use2D(4, 4);
    // The pixel model record takes 13 integers here, and the second is KyShader::kModelLitVertex.
    std::initializer_list<int> lit = {0, KyShader::kModelLitVertex, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto modelCode = ShaderCode(KyShader::kStagePixel, KyShader::kPixelModel, lit);
    Com<ID3D11PixelShader> model;
    // Creating the shader succeeds. The GLSL is only built when a draw first needs the program, so
    // the compile failure appears at the draw.
    ASSERT_EQ(device_->CreatePixelShader(modelCode.data(), modelCode.size(), nullptr, &model), S_OK);
    context_->PSSetShader(model, nullptr, 0);
    // Failures collected before the first draw are discarded, so the single failure expected below
    // comes from the draws.
    KyPlatform::GpuFailuresTake();
    // These three white, opaque vertices cover the upper-left half of the 4 by 4 target, so a
    // working program would change pixel 0.
    const std::vector<Vertex2D> quad = {
        {0, 0, 0.5f, 1, 255, 255, 255, 255}, {4, 0, 0.5f, 1, 255, 255, 255, 255}, {0, 4, 0.5f, 1, 255, 255, 255, 255}};
    Draw(quad);
    // The build count is read after the first, failing draw. If the two further draws leave it
    // unchanged, they did not retry the compile.
    const int builds = KyPlatform::GpuProgramBuilds();
    Draw(quad);
    Draw(quad);
    EXPECT_EQ(KyPlatform::GpuProgramBuilds(), builds);
    const std::vector<std::string> failures = KyPlatform::GpuFailuresTake();
    ASSERT_EQ(failures.size(), 1u);
    // The report names both records: the 2D vertex shader and the pixel model record with its
    // leading integers.
    EXPECT_NE(failures[0].find("vertex 2D (0) with pixel model (0, 0, 0"), std::string::npos) << failures[0];
    EXPECT_NE(failures[0].find(") does not compile: "), std::string::npos) << failures[0];
    // The text after the first ": " must run past ten characters, so it carries GL's own message
    // and not only a label.
    EXPECT_GT(failures[0].size(), failures[0].find(": ") + 10) << "GL's message";
    UINT pitch = 0;
    EXPECT_EQ(Read(target, &pitch)[0], 0) << "nothing drawn";
}

// Draws that reach past their buffers are dropped whole, whatever the
// offset, the start and the count; those that end at the buffer's end draw.
// The buffers hold three triangles (nine vertices, nine indices), each
// covering one pixel of the top row; counts and starts are in vertices.
TEST_F(StandIn, DrawsReadOnlyTheVerticesAndIndicesTheirBuffersHold)
{
    // Adding 3 to kMax in 32 bits gives 2, which is below the buffer size of 9. A check done in
    // 32-bit arithmetic would let the "beyond 32 bits" cases draw.
    constexpr UINT kMax = 0xFFFFFFFFu;
    struct Case {
        const char* name;
        bool indexed;
        UINT vertexOffset, indexOffset;  // in vertices and indices
        UINT count, start;
        std::vector<int> lit;
    };
    // Triangle x lights pixel x. Count 9 from 0 lights pixels 0, 1 and 2. Start 3 with count 6
    // lights pixels 1 and 2. A vertex offset of 3 leaves 6 vertices, so count 6 fits and count 7
    // draws nothing.
    const Case cases[] = {
        {"count = size", false, 0, 0, 9, 0, {0, 1, 2}},
        {"count = size + 1", false, 0, 0, 10, 0, {}},
        {"start + count = size", false, 0, 0, 6, 3, {1, 2}},
        {"start + count = size + 1", false, 0, 0, 7, 3, {}},
        {"start + count beyond 32 bits", false, 0, 0, 3, kMax, {}},
        {"count beyond 32 bits", false, 0, 0, kMax, 3, {}},
        {"offset + count = size", false, 3, 0, 6, 0, {1, 2}},
        {"offset + count = size + 1", false, 3, 0, 7, 0, {}},
        {"indices: count = size", true, 0, 0, 9, 0, {0, 1, 2}},
        {"indices: count = size + 1", true, 0, 0, 10, 0, {}},
        {"indices: start + count = size", true, 0, 0, 6, 3, {1, 2}},
        {"indices: start + count = size + 1", true, 0, 0, 7, 3, {}},
        {"indices: start + count beyond 32 bits", true, 0, 0, 3, kMax, {}},
        {"indices: offset + count = size", true, 0, 3, 6, 0, {1, 2}},
        {"indices: offset + count = size + 1", true, 0, 3, 7, 0, {}},
    };
    Com<ID3D11Texture2D> target;
    Com<ID3D11RenderTargetView> view;
    // The target is 4 by 1 and only pixels 0 to 2 can be lit. Pixel 3 stays dark in every case.
    MakeTarget(4, 1, 1, &target, &view);
    Use2D(4, 1);
    std::vector<Vertex2D> triangles;
    std::vector<uint16_t> indices;
    // Each triangle spans x+0.1 to x+0.9 along the top edge with its apex at y 1. At y 0.5 it
    // covers x+0.3 to x+0.7, which takes in the centre of pixel x and of no other pixel.
    const float corners[3][2] = {{0.1f, 0}, {0.9f, 0}, {0.5f, 1}};
    for (int x = 0; x < 3; ++x)
        for (const auto& corner : corners) {
            // Index i names vertex i, so indexed and plain draws of the same count and start pick
            // the same triangles.
            indices.push_back(static_cast<uint16_t>(triangles.size()));
            triangles.push_back({static_cast<float>(x) + corner[0], corner[1], 0.5f, 1, 255, 0, 0, 255});
        }
    D3D11_BUFFER_DESC desc{
        static_cast<UINT>(triangles.size() * sizeof(Vertex2D)), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA data{triangles.data(), 0, 0};
    Com<ID3D11Buffer> vertices, indexBuffer;
    ASSERT_EQ(device_->CreateBuffer(&desc, &data, &vertices), S_OK);
    // The index buffer is 9 indices of 2 bytes, 18 bytes in all, to match DXGI_FORMAT_R16_UINT.
    desc = {static_cast<UINT>(indices.size() * 2), D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
    // The same data description is reused with only the source pointer changed. Its pitches are
    // zero, as for any buffer.
    data.pSysMem = indices.data();
    ASSERT_EQ(device_->CreateBuffer(&desc, &data, &indexBuffer), S_OK);
    for (const Case& c : cases) {
        const float clear[4] = {0, 0, 0, 0};
        // The target is cleared before each case, so a pixel lit by an earlier case cannot be
        // credited to this one.
        context_->ClearRenderTargetView(view, clear);
        // Both offsets are in bytes. A vertex offset of 3 becomes 3 times the stride, and an index
        // offset of 3 becomes 6 bytes.
        const UINT stride = sizeof(Vertex2D), offset = c.vertexOffset * stride;
        context_->IASetVertexBuffers(0, 1, &vertices.p, &stride, &offset);
        // The index buffer is bound in every case but read only by DrawIndexed.
        context_->IASetIndexBuffer(indexBuffer, DXGI_FORMAT_R16_UINT, c.indexOffset * 2);
        if (c.indexed) context_->DrawIndexed(c.count, c.start, 0);
        else context_->Draw(c.count, c.start);
        UINT pitch = 0;
        const std::vector<uint8_t> pixels = Read(target, &pitch);
        std::vector<int> lit;
        for (int x = 0; x < 4; ++x)
            if (pixels[4 * x] != 0) lit.push_back(x);
        EXPECT_EQ(lit, c.lit) << c.name;
    }
}

TEST(StandInModules, LoadLibraryFindsBothModulesUnlessListedMissing)
{
    // The two names differ in letter case, so module lookup must ignore case.
    for (const char16_t* name : {u"d3d11.dll", u"DXGI.DLL"}) {
        HMODULE module = LoadLibraryW(name);
        ASSERT_NE(module, nullptr);
        // A second load of "d3d11" without an extension returns the same handle only for the d3d11
        // module. That comparison picks which entry point each module must export.
        EXPECT_NE(GetProcAddress(module, module == LoadLibraryW(u"d3d11") ? "D3D11CreateDevice" : "CreateDXGIFactory"),
                  nullptr);
        // Neither module exports D3D11CreateDeviceAndSwapChain.
        EXPECT_EQ(GetProcAddress(module, "D3D11CreateDeviceAndSwapChain"), nullptr);
        FreeLibrary(module);
        FreeLibrary(module);
    }
    // The missing list is separated by "; " and names d3d11.dll after another entry. An entry
    // after the separator and space must still be recognized.
    setenv("KY_PLATFORM_MISSING", "xinput1_4.dll; d3d11.dll", 1);
    EXPECT_EQ(LoadLibraryW(u"d3d11.dll"), nullptr);
    HMODULE dxgi = LoadLibraryW(u"dxgi.dll");
    // dxgi.dll is not in the list and still loads.
    EXPECT_NE(dxgi, nullptr);
    FreeLibrary(dxgi);
    // The variable is removed so later tests can load both modules again.
    unsetenv("KY_PLATFORM_MISSING");
}

TEST(StandInDouble, RecordsCallsAndFollowsItsKnobs)
{
    KyPlatform::D3D11DoubleKnobs knobs;
    knobs.featureLevel = D3D_FEATURE_LEVEL_9_3;
    // With three adapters, the valid indices are 0 to 2. Index 3 is reported as not found.
    knobs.adapters = 3;
    knobs.outputsPerAdapter = 2;
    // A support value of 0 for BC1 makes CheckFormatSupport fail for that format.
    knobs.formatSupport[DXGI_FORMAT_BC1_UNORM] = 0;
    // A maximum count of 4 with 3 levels means a query at count 4 yields 3, and one at count 8
    // yields 0.
    knobs.multisampleMaxCount[DXGI_FORMAT_R8G8B8A8_UNORM] = 4;
    knobs.multisampleLevels[DXGI_FORMAT_R8G8B8A8_UNORM] = 3;
    // Only the second buffer creation fails, with E_OUTOFMEMORY. The first and third succeed.
    knobs.failKind = KyPlatform::D3D11Kind::Buffer;
    knobs.failAt = 2;
    KyPlatform::D3D11DoubleEnable(knobs);
    IDXGIFactory* factory = nullptr;
    ASSERT_EQ(CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IDXGIAdapter* adapter = nullptr;
    EXPECT_EQ(factory->EnumAdapters(3, &adapter), DXGI_ERROR_NOT_FOUND);
    ASSERT_EQ(factory->EnumAdapters(2, &adapter), S_OK);
    IDXGIOutput* output = nullptr;
    EXPECT_EQ(adapter->EnumOutputs(2, &output), DXGI_ERROR_NOT_FOUND);
    ASSERT_EQ(adapter->EnumOutputs(1, &output), S_OK);
    DXGI_OUTPUT_DESC outputDesc{};
    output->GetDesc(&outputDesc);
    EXPECT_EQ(outputDesc.DesktopCoordinates.left, 1920);
    output->Release();
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    D3D_FEATURE_LEVEL level{};
    const D3D_FEATURE_LEVEL high[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    // The double's level is 9_3, so a list holding only 11_1 and 11_0 is unsupported. Here the
    // UNKNOWN driver type comes with an adapter.
    EXPECT_EQ(D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, high, 2, 7, &device, &level, &context),
              DXGI_ERROR_UNSUPPORTED);
    const D3D_FEATURE_LEVEL all[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3};
    ASSERT_EQ(D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, all, 3, 7, &device, &level, &context),
              S_OK);
    // The first listed level that the double can grant is reported, which is 9_3.
    EXPECT_EQ(level, D3D_FEATURE_LEVEL_9_3);
    UINT support = 0, levels = 0;
    EXPECT_NE(device->CheckFormatSupport(DXGI_FORMAT_BC1_UNORM, &support), S_OK);
    EXPECT_EQ(device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 4, &levels), S_OK);
    EXPECT_EQ(levels, 3u);
    device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 8, &levels);
    EXPECT_EQ(levels, 0u);
    D3D11_BUFFER_DESC desc{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    ID3D11Buffer* buffers[3] = {};
    EXPECT_EQ(device->CreateBuffer(&desc, nullptr, &buffers[0]), S_OK);
    EXPECT_EQ(device->CreateBuffer(&desc, nullptr, &buffers[1]), E_OUTOFMEMORY);
    EXPECT_EQ(device->CreateBuffer(&desc, nullptr, &buffers[2]), S_OK);
    context->VSSetConstantBuffers(0, 1, &buffers[0]);
    context->Draw(3, 0);
    const auto& calls = KyPlatform::D3D11DoubleCalls();
    // Calls are recorded as "Interface::Method(arguments)".
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ID3D11DeviceContext::VSSetConstantBuffers(0,1)"), calls.end());
    EXPECT_EQ(calls.back(), "ID3D11DeviceContext::Draw(3,0)");
    // Every object that was created is released before the double is disabled. buffers[1] was
    // never created. The live count must then reach 0.
    buffers[0]->Release();
    buffers[2]->Release();
    context->Release();
    device->Release();
    adapter->Release();
    factory->Release();
    KyPlatform::D3D11DoubleDisable();
    EXPECT_EQ(KyPlatform::D3D11LiveObjects(), 0);
}

// A GL that runs on the processor (Mesa's llvmpipe, the GL of these tests)
// is no hardware adapter: neither Direct3D stand-in offers it unless
// KY_ALLOW_SOFTWARE_GL=1 asks for it, and the start-up then falls back to the
// software renderer. A GL on a GPU is offered either way.
TEST(SoftwareGl, IsOfferedAsAnAdapterOnlyWhenAskedFor)
{
    Com<IDXGIFactory> factory;
    ASSERT_EQ(CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&factory)), S_OK);
    std::string name;
    // The lambda checks that the three routes agree: adapter enumeration through DXGI, device
    // creation through D3D11, and Direct3DCreate9. It returns whether DXGI offered an adapter and
    // records that adapter's description.
    const auto offered = [&] {
        Com<IDXGIAdapter> adapter;
        const bool d3d11 = factory->EnumAdapters(0, &adapter) == S_OK;
        if (d3d11) {
            DXGI_ADAPTER_DESC desc{};
            adapter->GetDesc(&desc);
            // Each UTF-16 unit is narrowed to char, which is enough to search the name for the
            // renderer names below.
            name.assign(desc.Description, desc.Description + std::char_traits<char16_t>::length(desc.Description));
        }
        Com<ID3D11Device> device;
        // A null feature-level list with a count of 0 lets the device pick from its default
        // levels.
        EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                    &device, nullptr, nullptr) == S_OK,
                  d3d11);
        IDirect3D9* d3d9 = Direct3DCreate9(D3D_SDK_VERSION);
        EXPECT_EQ(d3d9 != nullptr, d3d11);
        if (d3d9) d3d9->Release();
        return d3d11;
    };
    ASSERT_TRUE(offered()) << "the suite asks for the software GL";
    // The GL counts as software when the adapter name contains llvmpipe or softpipe.
    const bool software = name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos;
    unsetenv("KY_ALLOW_SOFTWARE_GL");
    const bool unasked = offered();
    // The variable is set back to "1" right after the unasked probe, so tests that run later still
    // see the software GL.
    setenv("KY_ALLOW_SOFTWARE_GL", "1", 1);
    EXPECT_EQ(unasked, !software) << name;
}

}  // namespace
}  // namespace KyTest
