// The Direct3D 11 state cache, its state objects and the standard constant
// buffers on the recording double: which setter calls skip, flush, mark the
// state changed and reach the device; one object per common description;
// the byte layout of the constants; the standard set's failure path.
#include <cfloat>
#include <cstring>
#include <functional>

#include "D3D11TestSupport.h"
#include "d3d11/KyD3D11ConstantBuffer.h"
#include "d3d11/KyD3D11DrawState.h"

namespace KyTest {
namespace {

using namespace KyLib;

// Counts calls to the deferred-draw flush hook; Mark zeroes it, so each case sees only the flushes
// caused by its own call under test.
int gFlushes = 0;
// Installed as ModelDeferredDrawFlush in SetUp; it returns 0 so that the flush reports success to
// the setter that asked for it.
int CountFlush()
{
    ++gFlushes;
    return 0;
}

// Each test gets a device and the standard constant-buffer set from SetUp; TearDown releases the
// state caches, the constants and every buffer made through NewBuffer, then clears the hook.
class StateCache : public D3D11Test {
protected:
    void SetUp() override
    {
        D3D11Test::SetUp();
        // The hook is set before the device is created, so it is already in place when the first
        // setter runs.
        GraphicsHooks.ModelDeferredDrawFlush = CountFlush;
        ASSERT_EQ(SetUpDevice(), 0);
        // The standard set creates device buffers (see the Buffer failure test below), so it is
        // made only after SetUpDevice succeeds.
        ASSERT_EQ(Graphics_D3D11_ConstantBuffer_CreateStandardSet(), 0);
    }
    void TearDown() override
    {
        // The cache and the standard set are released before the test's own buffers, and the hook
        // is cleared before the base teardown runs.
        ReleaseAll();
        for (ID3D11Buffer* b : buffers_) D3D11Buffer_Release(b);
        GraphicsHooks.ModelDeferredDrawFlush = nullptr;
        D3D11Test::TearDown();
    }
    // What the back end's terminate releases of the cache and the constants.
    static void ReleaseAll()
    {
        // State-object caches go first, then the standard constant buffers, and the cached
        // bindings are forgotten last.
        Graphics_D3D11_StateObject_ReleaseSamplerCache();
        Graphics_D3D11_StateObject_ReleaseRasterizerCache();
        Graphics_D3D11_StateObject_ReleaseDepthStencilCache();
        Graphics_D3D11_StateObject_ReleaseBlendCache();
        Graphics_D3D11_ConstantBuffer_DestroyStandardSet();
        Graphics_D3D11_StateCache_ForgetBindings();
    }
    // Brings the cache to its start-up defaults, then forgets the calls.
    void Initialise()
    {
        // ApplyAll after Initialize creates and binds the default objects and clears their dirty
        // flags; Mark then drops the calls this made, so a case counts only what its own calls do.
        Graphics_D3D11_StateCache_Initialize();
        Graphics_D3D11_StateObject_ApplyAll();
        Mark();
    }
    // Resets exactly the three things a SetterCase checks: the double's call record, the flush
    // count and StateChanged.
    void Mark()
    {
        KyPlatform::D3D11DoubleCalls().clear();
        gFlushes = 0;
        D3D11StateCache.StateChanged = 0;
    }
    ID3D11Buffer* NewBuffer(UINT bind)
    {
        // A 256-byte default-usage buffer with no CPU access; the bind flag decides whether it
        // serves as an index or a vertex buffer.
        D3D11_BUFFER_DESC desc{256, D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
        ID3D11Buffer* buffer = nullptr;
        EXPECT_EQ(D3D11Dev_CreateBuffer(&desc, nullptr, &buffer), S_OK);
        // Recorded so that TearDown releases every buffer the test made.
        buffers_.push_back(buffer);
        return buffer;
    }
    // Reads a float at a byte offset of the bytes D3D11StandardBufferBytes returns for a standard
    // buffer; memcpy avoids an unaligned or type-punned read.
    float FloatAt(int buffer, int offset) const
    {
        float value;
        std::memcpy(&value, D3D11StandardBufferBytes(buffer) + offset, 4);
        return value;
    }

    std::vector<ID3D11Buffer*> buffers_;
};

// One row: a call that prepares, a call under test, and what the second may
// do: its result, whether it flushed, set StateChanged, and how many device
// calls of a kind it made.
struct SetterCase {
    const char* name;
    std::function<void()> before;
    std::function<int()> call;
    int result;
    bool flushes, changes;
    // An empty string means the device-call count is not checked for this row (see the loop
    // below).
    const char* deviceCall;
    // Compared with CallCount of deviceCall after the call under test.
    int deviceCalls;
};

TEST_F(StateCache, SetterSkipFlushAndChangeRules)
{
    ID3D11Buffer* index = NewBuffer(D3D11_BIND_INDEX_BUFFER);
    ID3D11Buffer* vertex = NewBuffer(D3D11_BIND_VERTEX_BUFFER);
    // The same 0,0,640x480 rectangle as the start-up viewport but with MinDepth 0.5; the row
    // expects no flush, no change and no RSSetViewports call, so only the rectangle is compared.
    const D3D11_VIEWPORT near{0, 0, 640, 480, 0.5f, 1.0f};
    // Rows with [=] capture the two buffers by value; rows that prepare nothing start from the
    // start-up defaults.
    const SetterCase cases[] = {
        {"same blend twice", [] { Graphics_D3D11_StateCache_SetBlendMode(3); },
         [] { return Graphics_D3D11_StateCache_SetBlendMode(3); }, 0, false, false, "", 0},
        {"another blend", [] {}, [] { return Graphics_D3D11_StateCache_SetBlendMode(1); }, 0, true, true, "", 0},
        {"cull 5 then 0 map alike", [] { Graphics_D3D11_StateCache_SetCullMode(5); },
         [] { return Graphics_D3D11_StateCache_SetCullMode(0); }, 0, false, false, "", 0},
        {"z-write 7 then 1 map alike", [] { Graphics_D3D11_StateCache_SetZWrite(7); },
         [] { return Graphics_D3D11_StateCache_SetZWrite(1); }, 0, false, false, "", 0},
        {"index buffer with another width binds again",
         [=] { Graphics_D3D11_StateCache_SetIndexBuffer(index, DXGI_FORMAT_R16_UINT); },
         [=] { return Graphics_D3D11_StateCache_SetIndexBuffer(index, DXGI_FORMAT_R32_UINT); }, 0, false, false,
         "ID3D11DeviceContext::IASetIndexBuffer", 1},
        {"vertex buffer stride compared", [=] { Graphics_D3D11_StateCache_SetVertexBuffer(vertex, 20); },
         [=] { return Graphics_D3D11_StateCache_SetVertexBuffer(vertex, 28); }, 0, false, false,
         "ID3D11DeviceContext::IASetVertexBuffers", 1},
        {"null vertex buffer cached, not sent", [] {},
         [] { return Graphics_D3D11_StateCache_SetVertexBuffer(nullptr, 4); }, 0, false, false,
         "ID3D11DeviceContext::IASetVertexBuffers", 0},
        {"viewport differing in depth range only", [] {}, [&] { return Graphics_D3D11_StateCache_SetViewport(&near); },
         0, false, false, "ID3D11DeviceContext::RSSetViewports", 0},
        {"another viewport", [] {}, [] { return Graphics_D3D11_StateCache_SetViewportRect(0, 0, 320, 240); }, 0, true,
         false, "ID3D11DeviceContext::RSSetViewports", 1},
        {"filter mode 5 refused", [] {}, [] { return Graphics_D3D11_StateCache_SetFilterMode(5); }, -1, true, false, "",
         0},
        {"per-sampler filter unpins the filter mode", [] { Graphics_D3D11_StateCache_SetSamplerFilter(0x14, 3); },
         [] { return Graphics_D3D11_StateCache_SetFilterMode(0); }, 0, true, true, "", 0},
        {"address U of sampler -2", [] {}, [] { return Graphics_D3D11_StateCache_SetAddressU(1, -2); }, -1, false,
         false, "", 0},
        {"address mode of sampler -2: all", [] {}, [] { return Graphics_D3D11_StateCache_SetAddressMode(1, -2); }, 0,
         true, true, "", 0},
        {"anisotropy of sampler 20", [] {}, [] { return Graphics_D3D11_StateCache_SetMaxAnisotropy(4, 20); }, 0, false,
         false, "", 0},
        {"filter of sampler 20", [] {}, [] { return Graphics_D3D11_StateCache_SetSamplerFilter(0x15, 20); }, 0, false,
         false, "", 0},
        {"constant buffers past slot 13", [] {},
         [&] {
             // Two null buffers starting at slot 13 would fill slots 13 and 14; the row expects -1
             // and no VSSetConstantBuffers call at all.
             ID3D11Buffer* two[2] = {nullptr, nullptr};
             return Graphics_D3D11_StateCache_SetVSConstantBuffers(13, 2, two);
         },
         -1, false, false, "ID3D11DeviceContext::VSSetConstantBuffers", 0},
        {"pixel flag never compared", [] { Graphics_D3D11_StateCache_SetPixelFlagConstant(1); },
         [] { return Graphics_D3D11_StateCache_SetPixelFlagConstant(1); }, 0, true, false, "", 0},
        {"z-enable 2 is on (fault: indexed the cache)", [] { Graphics_D3D11_StateCache_SetZEnable(1); },
         [] { return Graphics_D3D11_StateCache_SetZEnable(2); }, 0, false, false, "", 0},
        {"z-func outside 1..8 refused", [] {}, [] { return Graphics_D3D11_StateCache_SetZFunc(9); }, -1, false, false,
         "", 0},
        {"fill mode 4 refused", [] {}, [] { return Graphics_D3D11_StateCache_SetFillMode(4); }, -1, false, false, "",
         0},
        {"blend row 23 refused", [] {}, [] { return Graphics_D3D11_StateCache_SetBlendMode(23); }, -1, false, false, "",
         0},
        {"address mode 6 refused", [] {}, [] { return Graphics_D3D11_StateCache_SetAddressMode(6, -1); }, -1, false,
         false, "", 0},
    };
    // Every row starts from a freshly initialised cache, so no row depends on the state an earlier
    // row left behind.
    for (const SetterCase& c : cases) {
        Initialise();
        c.before();
        // Marking after the preparing call means its flushes, its StateChanged and its device
        // calls are not charged to the call under test.
        Mark();
        EXPECT_EQ(c.call(), c.result) << c.name;
        EXPECT_EQ(gFlushes > 0, c.flushes) << c.name;
        // StateChanged is compared as exactly 0 or 1.
        EXPECT_EQ(D3D11StateCache.StateChanged, c.changes ? 1 : 0) << c.name;
        // An empty deviceCall string has a first byte of zero and skips the count check.
        if (*c.deviceCall) {
            EXPECT_EQ(CallCount(c.deviceCall), c.deviceCalls) << c.name;
        }
    }
}

TEST_F(StateCache, SamplerValuesAndRuns)
{
    Initialise();
    // A per-sampler filter leaves no single filter mode, so FilterMode reads -1.
    Graphics_D3D11_StateCache_SetSamplerFilter(0x14, 3);
    EXPECT_EQ(D3D11StateCache.FilterMode, -1);
    // Sampler index -1 with anisotropy 0 leaves MaxAnisotropy at 1 on every sampler, as the loop
    // checks.
    Graphics_D3D11_StateCache_SetMaxAnisotropy(0, -1);
    for (const D3D11_SAMPLER_DESC& d : D3D11StateCache.samplerDesc) EXPECT_EQ(d.MaxAnisotropy, 1u);
    // Sampler index -2 sets the address mode on all samplers; the check uses AddressW, one of the
    // axes it covers.
    Graphics_D3D11_StateCache_SetAddressMode(D3D11_TEXTURE_ADDRESS_WRAP, -2);
    for (const D3D11_SAMPLER_DESC& d : D3D11StateCache.samplerDesc) EXPECT_EQ(d.AddressW, D3D11_TEXTURE_ADDRESS_WRAP);
    // Applying here clears the dirty samplers, so the next apply sends only the three changed
    // below.
    Graphics_D3D11_StateObject_ApplySamplers();

    // Samplers 0, 1 and 5 changed: one run of two and one of one.
    Mark();
    // Changed samplers are sent in runs of adjacent slots: 0 and 1 form one run (start 0, count 2)
    // and 5 stands alone (start 5, count 1).
    for (int s : {0, 1, 5}) Graphics_D3D11_StateCache_SetSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_LINEAR, s);
    Graphics_D3D11_StateObject_ApplySamplers();
    const std::vector<std::string>& calls = KyPlatform::D3D11DoubleCalls();
    std::vector<std::string> runs;
    // rfind with position 0 matches only calls that begin with the prefix.
    for (const std::string& call : calls)
        if (call.rfind("ID3D11DeviceContext::PSSetSamplers", 0) == 0) runs.push_back(call);
    EXPECT_EQ(runs, (std::vector<std::string>{"ID3D11DeviceContext::PSSetSamplers(0,2)",
                                              "ID3D11DeviceContext::PSSetSamplers(5,1)"}));
    // Common descriptions share one object; anisotropy 4 makes one of its own.
    EXPECT_EQ(D3D11StateCache.sampler[0], D3D11StateCache.sampler[1]);
    EXPECT_EQ(D3D11StateCache.samplerOwned[0], 0);
    const int before = D3D11ObjectCounts.SamplerState;
    // Anisotropy 4 is not among the cached descriptions, so sampler 2 gets an object of its own
    // and the live count rises by one.
    Graphics_D3D11_StateCache_SetMaxAnisotropy(4, 2);
    Graphics_D3D11_StateObject_ApplySamplers();
    EXPECT_EQ(D3D11StateCache.samplerOwned[2], 1);
    EXPECT_EQ(D3D11ObjectCounts.SamplerState, before + 1);
    // Anisotropy 16 matches a cached description: the owned object is released and a cache object
    // is created, leaving the count one above the baseline.
    Graphics_D3D11_StateCache_SetMaxAnisotropy(16, 2);
    Graphics_D3D11_StateObject_ApplySamplers();
    EXPECT_EQ(D3D11StateCache.samplerOwned[2], 0);
    EXPECT_EQ(D3D11ObjectCounts.SamplerState, before + 1);  // the owned one went, a cached one came

    // Shader resources: slots 0 and 2 changed go out as one run 0..2.
    ID3D11ShaderResourceView* views[3] = {nullptr, nullptr, nullptr};
    // A 4x4 RGBA texture that can be bound as a shader resource.
    D3D11_TEXTURE2D_DESC t{
        4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    ID3D11Texture2D* texture = nullptr;
    ASSERT_EQ(D3D11Dev_CreateTexture2D(&t, nullptr, &texture), S_OK);
    ID3D11ShaderResourceView* view = nullptr;
    ASSERT_EQ(D3D11Dev_CreateShaderResourceView(texture, nullptr, &view), S_OK);
    // Slots 0 and 2 change while slot 1 stays null; a single call covering slots 0 to 2 is
    // expected.
    views[0] = views[2] = view;
    Mark();
    Graphics_D3D11_StateCache_SetPSShaderResources(0, 3, views);
    // The prefix ends inside the argument list, so the call matches whatever it records after the
    // start and count.
    EXPECT_EQ(CallCount("ID3D11DeviceContext::PSSetShaderResources(0,3"), 1);
    ID3D11ShaderResourceView* none[3] = {nullptr, nullptr, nullptr};
    // The views are unbound before they are released, so the cached slots hold no released view.
    Graphics_D3D11_StateCache_SetPSShaderResources(0, 3, none);
    D3D11ShaderResourceView_Release(view);
    D3D11Tex2D_Release(texture);
}

TEST_F(StateCache, StateObjectsComeFromTheirCaches)
{
    Initialise();
    // Baseline of live blend states after the start-up apply.
    const int blends = D3D11ObjectCounts.BlendState;
    // Two applies of one row make one object; a row met again reuses it.
    for (int row : {1, 1, 2, 1}) {
        Graphics_D3D11_StateCache_SetBlendMode(row);
        Graphics_D3D11_StateObject_ApplyBlend();
    }
    EXPECT_EQ(D3D11ObjectCounts.BlendState, blends + 2);
    // The custom description: a new object on every change, the previous one released.
    Graphics_D3D11_StateCache_SetBlendMode(-1);
    Graphics_D3D11_StateObject_ApplyBlend();
    ID3D11BlendState* custom = D3D11StateCache.blend;
    EXPECT_EQ(D3D11StateCache.blendOwned, 1);
    EXPECT_EQ(D3D11ObjectCounts.BlendState, blends + 3);
    // Forcing an apply with the custom description leaves the live count at blends + 3, so the
    // previous owned object does not linger next to a new one.
    D3D11StateCache.blendDirty = 1;
    Graphics_D3D11_StateObject_ApplyBlend();
    EXPECT_EQ(D3D11ObjectCounts.BlendState, blends + 3);
    (void)custom;

    // Stencil on: uncommon; back to the defaults: the cached triple again.
    const int depths = D3D11ObjectCounts.DepthStencilState;
    ID3D11DepthStencilState* cached = D3D11StateCache.depthStencil;
    // Enabling stencil makes the description uncommon: an owned object is created (depths + 1).
    D3D11StateCache.depthStencilDesc.StencilEnable = TRUE;
    D3D11StateCache.depthStencilDirty = 1;
    Graphics_D3D11_StateObject_ApplyDepthStencil();
    EXPECT_EQ(D3D11StateCache.depthStencilOwned, 1);
    EXPECT_EQ(D3D11ObjectCounts.DepthStencilState, depths + 1);
    // Back to the defaults, the cached object is bound again and the owned one is released, so the
    // count returns to the baseline.
    D3D11StateCache.depthStencilDesc.StencilEnable = FALSE;
    D3D11StateCache.depthStencilDirty = 1;
    Graphics_D3D11_StateObject_ApplyDepthStencil();
    EXPECT_EQ(D3D11StateCache.depthStencil, cached);
    EXPECT_EQ(D3D11ObjectCounts.DepthStencilState, depths);

    // A depth bias is uncommon; bias 0 returns to the cache.
    ID3D11RasterizerState* raster = D3D11StateCache.rasterizer;
    // Bias 3 gives an owned rasterizer object; bias 0 binds the earlier cached object again.
    Graphics_D3D11_StateCache_SetDepthBias(3);
    Graphics_D3D11_StateObject_ApplyRasterizer();
    EXPECT_EQ(D3D11StateCache.rasterizerOwned, 1);
    Graphics_D3D11_StateCache_SetDepthBias(0);
    Graphics_D3D11_StateObject_ApplyRasterizer();
    EXPECT_EQ(D3D11StateCache.rasterizer, raster);

    // A failed creation logs its place and binds nothing.
    knobs_.failKind = KyPlatform::D3D11Kind::BlendState;
    knobs_.failAt = 1;
    KyPlatform::D3D11DoubleEnable(knobs_);
    Graphics_D3D11_StateCache_SetBlendMode(5);
    EXPECT_EQ(Graphics_D3D11_StateObject_ApplyBlend(), -1);
    // After the failure nothing is bound, and the logged message names the place of the failure.
    EXPECT_EQ(D3D11StateCache.blend, nullptr);
    EXPECT_TRUE(LogHas(u"ID3D11BlendState の作成に失敗しました　箇所２"));

    // The releases empty every kind and zero the descriptions.
    Graphics_D3D11_StateObject_ReleaseSamplerCache();
    Graphics_D3D11_StateObject_ReleaseRasterizerCache();
    Graphics_D3D11_StateObject_ReleaseDepthStencilCache();
    Graphics_D3D11_StateObject_ReleaseBlendCache();
    EXPECT_EQ(D3D11ObjectCounts.BlendState + D3D11ObjectCounts.DepthStencilState + D3D11ObjectCounts.RasterizerState +
                  D3D11ObjectCounts.SamplerState,
              0);
    EXPECT_EQ(D3D11StateCache.rasterizerDesc.FillMode, 0);
    EXPECT_EQ(D3D11StateCache.samplerDesc[7].AddressU, 0);
}

TEST_F(StateCache, ConstantLayoutsByteForByte)
{
    Initialise();
    // Initial values: power 20 at 720, fog end/(end-start) 1 and -1/(end-start), density, e, colour alpha 1.
    struct At {
        int buffer, offset;
        float value;
    };
    // Each entry gives a standard buffer, a byte offset and the expected float; the buffer and
    // offset are streamed so a failing entry can be identified.
    for (const At& a :
         {At{kD3D11CbCommon, 672, 0.8f}, At{kD3D11CbCommon, 684, 1.0f}, At{kD3D11CbCommon, 720, 20.0f},
          At{kD3D11CbCommon, 736, 1.0f}, At{kD3D11CbCommon, 740, -1.0f}, At{kD3D11CbCommon, 744, 1.0f},
          At{kD3D11CbCommon, 748, 2.7182817f}, At{kD3D11CbCommon, 764, 1.0f}, At{kD3D11CbVertexBase, 240, 1.0f},
          At{kD3D11CbVertexBase, 244, 1.0f}, At{kD3D11CbVertexBase, 248, 1.0f}, At{kD3D11CbVertexOther, 192, 1.0f},
          At{kD3D11CbVertexOther, 212, 1.0f}})
        EXPECT_FLOAT_EQ(FloatAt(a.buffer, a.offset), a.value) << a.buffer << "@" << a.offset;

    // Power 0 becomes 1e-11; fog colour channels / 255; fog range.
    MaterialParams m = D3D11StateCache.Material;
    // Power 0 is stored at byte 720 of the common buffer as 1e-11.
    m.power = 0;
    Graphics_D3D11_StateCache_SetMaterial(&m);
    EXPECT_FLOAT_EQ(FloatAt(kD3D11CbCommon, 720), 1e-11f);
    // 0x336699 splits into red 0x33, green 0x66 and blue 0x99, stored at 752, 756 and 760 as
    // 51/255 = 0.2, 102/255 = 0.4 and 153/255 = 0.6.
    Graphics_D3D11_StateCache_SetFogColor(0x336699);
    EXPECT_FLOAT_EQ(FloatAt(kD3D11CbCommon, 752), 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(FloatAt(kD3D11CbCommon, 756), 0x66 / 255.0f);
    EXPECT_FLOAT_EQ(FloatAt(kD3D11CbCommon, 760), 0x99 / 255.0f);
    // Start 10 and end 30: end/(end-start) = 30/20 = 1.5 at 736 and -1/(end-start) = -1/20 = -0.05
    // at 740.
    Graphics_D3D11_StateCache_SetFogRange(10.0f, 30.0f);
    EXPECT_FLOAT_EQ(FloatAt(kD3D11CbCommon, 736), 1.5f);
    EXPECT_FLOAT_EQ(FloatAt(kD3D11CbCommon, 740), -0.05f);

    // Alpha test: the function as an int at 32, the reference / 255 at 20.
    Graphics_D3D11_StateCache_SetAlphaTestFunc(7);
    Graphics_D3D11_StateCache_SetAlphaTestRef(51);
    int32_t function = 0;
    std::memcpy(&function, D3D11StandardBufferBytes(kD3D11CbPixelBase) + 32, 4);
    EXPECT_EQ(function, 7);
    EXPECT_FLOAT_EQ(FloatAt(kD3D11CbPixelBase, 20), 0.2f);

    // A light: type as an int, range squared, placement moved by the view matrix.
    LightParams light{};
    light.type = 1;
    light.position[0] = 1;
    light.range = 3;
    light.diffuse[0] = 0.5f;
    light.attenuation[1] = 0.25f;
    Graphics_D3D11_StateCache_SetLight(2, &light);
    // The light is enabled before the view matrix is set; the check below shows its stored
    // position following the new view.
    Graphics_D3D11_StateCache_SetLightEnable(2, 1);
    int32_t type = 0;
    std::memcpy(&type, D3D11StandardBufferBytes(kD3D11CbCommon) + 224, 4);
    EXPECT_EQ(type, 1);
    EXPECT_FLOAT_EQ(FloatAt(kD3D11CbCommon, 224 + 28), 9.0f);
    EXPECT_FLOAT_EQ(FloatAt(kD3D11CbCommon, 224 + 48), 0.5f);
    EXPECT_FLOAT_EQ(FloatAt(kD3D11CbCommon, 224 + 100), 0.25f);
    Mat4F view;
    SetIdentityMatrixF(&view);
    // With the x translation of 10, the light at x = 1 is stored at x = 11 (+16), and the view
    // matrix at byte 128 of the vertex-base buffer puts m[3][0] at byte 12, so it is written
    // transposed from Mat4F's layout.
    view.m[3][0] = 10;  // a translation of x by 10
    Graphics_D3D11_StateCache_SetViewMatrix(&view);
    EXPECT_FLOAT_EQ(FloatAt(kD3D11CbCommon, 224 + 16), 11.0f);
    EXPECT_FLOAT_EQ(FloatAt(kD3D11CbVertexBase, 128 + 12), 10.0f);  // first column, row 3

    // Writes mark the buffer dirty; the apply uploads it once.
    Mark();
    // The first apply uploads the buffers the writes marked dirty and clears their flags; the
    // second finds nothing dirty and makes no UpdateSubresource call.
    Graphics_D3D11_StateObject_ApplyAll();
    EXPECT_EQ(D3D11StandardConstantBuffers.buffers[kD3D11CbCommon]->dirty, 0);
    EXPECT_GE(CallCount("ID3D11DeviceContext::UpdateSubresource"), 1);
    Mark();
    Graphics_D3D11_StateObject_ApplyAll();
    EXPECT_EQ(CallCount("ID3D11DeviceContext::UpdateSubresource"), 0);
}

TEST_F(StateCache, ConstantBufferListAndStandardSetFailure)
{
    // 40 bytes: refused before anything is allocated.
    EXPECT_EQ(Graphics_D3D11_ConstantBuffer_Create(40, 0), nullptr);
    EXPECT_TRUE(LogHas(u"定数バッファのサイズは１６の倍数である必要があります"));
    // The baseline already includes the standard set's records.
    const int count = ConstantBufferList.count;
    D3D11ConstantBufferInfo* a = Graphics_D3D11_ConstantBuffer_Create(16, 0);
    D3D11ConstantBufferInfo* b = Graphics_D3D11_ConstantBuffer_Create(32, 0);
    ASSERT_TRUE(a && b);
    // New records go in at the head, so b, the one made last, leads the list.
    EXPECT_EQ(ConstantBufferList.head, b);
    // The record's system-memory copy is 16-byte aligned.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a->sysMem) % 16, 0u);
    // Bound in vertex slot 1 and pixel slot 0: destroying it empties both cached slots.
    ID3D11Buffer* buffer = b->buffer;
    // Destroying b empties every cached vertex and pixel slot that still holds its buffer.
    Graphics_D3D11_StateCache_SetVSConstantBuffers(1, 1, &buffer);
    Graphics_D3D11_StateCache_SetPSConstantBuffers(0, 1, &buffer);
    Graphics_D3D11_ConstantBuffer_Destroy(b);
    EXPECT_EQ(D3D11StateCache.vsConstantBuffers[1], nullptr);
    EXPECT_EQ(D3D11StateCache.psConstantBuffers[0], nullptr);
    // Unlinking the head makes a the head with no predecessor.
    EXPECT_EQ(ConstantBufferList.head, a);
    EXPECT_EQ(a->prev, nullptr);
    Graphics_D3D11_ConstantBuffer_Destroy(a);
    EXPECT_EQ(ConstantBufferList.count, count);
    // An upload of a clean record sends nothing.
    D3D11ConstantBufferInfo* pixel = D3D11StandardConstantBuffers.buffers[kD3D11CbPixelBase];
    // Upload checks the dirty flag; a clean record sends no UpdateSubresource.
    pixel->dirty = 0;
    Mark();
    Graphics_D3D11_ConstantBuffer_Upload(pixel);
    EXPECT_EQ(CallCount("ID3D11DeviceContext::UpdateSubresource"), 0);

    // The fifth standard buffer fails: the four made go, all seven are null.
    Graphics_D3D11_ConstantBuffer_DestroyStandardSet();
    const int buffers = D3D11ObjectCounts.Buffer;
    knobs_.failKind = KyPlatform::D3D11Kind::Buffer;
    // The fifth Buffer creation fails: the four buffers made are released (the count returns to
    // the baseline), all seven records are null and the call returns -1.
    knobs_.failAt = 5;
    KyPlatform::D3D11DoubleEnable(knobs_);
    // The log is cleared so LogHas sees only the messages from this attempt: one that names the
    // step and one for the failure.
    ResetLog();
    EXPECT_EQ(Graphics_D3D11_ConstantBuffer_CreateStandardSet(), -1);
    for (D3D11ConstantBufferInfo* info : D3D11StandardConstantBuffers.buffers) EXPECT_EQ(info, nullptr);
    EXPECT_EQ(D3D11ObjectCounts.Buffer, buffers);
    EXPECT_TRUE(LogHas(u"各種シェーダー用定数バッファの作成.... 定数バッファ用の ID3D11Buffer の作成に失敗しました"));
    EXPECT_TRUE(LogHas(u"失敗\r\n"));
}

TEST_F(StateCache, InitialisationAndReapplication)
{
    // Initialize alone, without ApplyAll, sets these start-up values.
    Graphics_D3D11_StateCache_Initialize();
    EXPECT_EQ(D3D11StateCache.FilterMode, 0);
    EXPECT_EQ(D3D11StateCache.ForceReapply, 0);
    // Render target 0 is slot 0's back buffer, the viewport is 640 wide, the draw colour has all
    // bits set and the alpha-test function is -1.
    EXPECT_EQ(D3D11StateCache.renderTargetTexture[0], D3D11SwapChainTable.slots[0].BackBuffer);
    EXPECT_FLOAT_EQ(D3D11StateCache.Viewport.Width, 640.0f);
    EXPECT_EQ(D3D11VertexBatch.drawColor, 0xFFFFFFFFu);
    EXPECT_EQ(D3D11DrawState.alphaTestFunc, -1);
    // The four vertex and four pixel constant slots are bound.
    for (int s = 0; s < 4; ++s) EXPECT_NE(D3D11StateCache.vsConstantBuffers[s], nullptr) << s;
    for (int s = 0; s < 4; ++s) EXPECT_NE(D3D11StateCache.psConstantBuffers[s], nullptr) << s;

    // Re-application after a restart: zeroed descriptions get their
    // defaults back, per-sampler anisotropy (-1) becomes 1 everywhere, the
    // pending vertices are dropped.
    Graphics_D3D11_StateCache_SetMaxAnisotropy(4, 3);
    Graphics_D3D11_StateObject_ReleaseSamplerCache();
    Graphics_D3D11_StateObject_ReleaseRasterizerCache();
    Graphics_D3D11_StateObject_ReleaseDepthStencilCache();
    Graphics_D3D11_StateObject_ReleaseBlendCache();
    // Twelve pending vertices that ReapplyAll must drop.
    D3D11VertexBatch.pendingCount = 12;
    EXPECT_EQ(Graphics_D3D11_StateCache_ReapplyAll(), 0);
    EXPECT_EQ(D3D11VertexBatch.pendingCount, 0);
    // After reapplying, every sampler reads anisotropy 1 and clamp addressing, the rasterizer is
    // back to solid fill, and the objects exist again.
    for (const D3D11_SAMPLER_DESC& d : D3D11StateCache.samplerDesc) {
        EXPECT_EQ(d.MaxAnisotropy, 1u);
        EXPECT_EQ(d.AddressU, D3D11_TEXTURE_ADDRESS_CLAMP);
    }
    EXPECT_EQ(D3D11StateCache.rasterizerDesc.FillMode, D3D11_FILL_SOLID);
    EXPECT_NE(D3D11StateCache.rasterizer, nullptr);
    EXPECT_NE(D3D11StateCache.sampler[0], nullptr);

    // Two targets of different sizes: the device keeps the targets it had.
    D3D11_TEXTURE2D_DESC t{
        32, 32, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0};
    ID3D11Texture2D* small = nullptr;
    ASSERT_EQ(D3D11Dev_CreateTexture2D(&t, nullptr, &small), S_OK);
    ID3D11RenderTargetView* view = nullptr;
    ASSERT_EQ(D3D11Dev_CreateRenderTargetView(small, nullptr, &view), S_OK);
    Mark();
    // Setting the 32x32 target makes no OMSetRenderTargets call; setting nulls again makes exactly
    // one.
    Graphics_D3D11_StateCache_SetRenderTarget(small, view, 1);
    EXPECT_EQ(CallCount("ID3D11DeviceContext::OMSetRenderTargets"), 0);
    Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, 1);
    EXPECT_EQ(CallCount("ID3D11DeviceContext::OMSetRenderTargets"), 1);
    D3D11RenderTargetView_Release(view);
    D3D11Tex2D_Release(small);

    // Without a device every setter refuses, but unchanged bindings pass.
    ReleaseAll();
    Teardown();
    EXPECT_EQ(Graphics_D3D11_StateCache_SetBlendMode(4), -1);
    EXPECT_EQ(Graphics_D3D11_StateCache_SetVertexBuffer(nullptr, 0), 0);
    EXPECT_EQ(Graphics_D3D11_StateCache_ReapplyCore(), 0);
    EXPECT_EQ(Graphics_D3D11_StateCache_ReapplyAll(), -1);
}

}  // namespace
}  // namespace KyTest
