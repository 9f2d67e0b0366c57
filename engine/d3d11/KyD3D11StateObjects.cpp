// The state objects behind the cache's descriptions: fixed caches indexed by
// the common descriptions' values, an object of its own for any other
// description (released at the next change), the blend table, and the
// release of every cached object when the device goes.
#include <cfloat>

#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11ConstantBuffer.h"
#include "d3d11/KyD3D11StateCache.h"
#include "log/KyLog.h"

namespace KyLib {

namespace {

// Short aliases for the blend factors and operations, used only to keep the rows of
// D3D11BlendModeTable on one line each.
constexpr int32_t Z = D3D11_BLEND_ZERO, O = D3D11_BLEND_ONE, SC = D3D11_BLEND_SRC_COLOR, SA = D3D11_BLEND_SRC_ALPHA,
                  ISA = D3D11_BLEND_INV_SRC_ALPHA, IDA = D3D11_BLEND_INV_DEST_ALPHA, IDC = D3D11_BLEND_INV_DEST_COLOR;
constexpr int32_t ADD = D3D11_BLEND_OP_ADD, RSUB = D3D11_BLEND_OP_REV_SUBTRACT;

}  // namespace

// Each row has its own cache entry, so rows with the same blending (0, 6 and 7, or 2 and 5) still
// create separate objects; columns 0 and 9 are not read in this file.
constinit const int32_t D3D11BlendModeTable[kD3D11BlendRows][10] = {
    {0, 0, O, Z, ADD, O, Z, ADD, 15, 1},        //  0
    {0, 1, SA, ISA, ADD, SA, ISA, ADD, 15, 1},  //  1
    {0, 1, SA, O, ADD, SA, O, ADD, 15, 1},      //  2
    {0, 1, IDC, Z, ADD, IDA, Z, ADD, 15, 1},    //  3
    {0, 1, Z, SC, ADD, Z, SA, ADD, 15, 0},      //  4
    {0, 1, SA, O, ADD, SA, O, ADD, 15, 1},      //  5
    {0, 0, O, Z, ADD, O, Z, ADD, 15, 1},        //  6
    {0, 0, O, Z, ADD, O, Z, ADD, 15, 1},        //  7
    {0, 1, Z, O, ADD, Z, O, ADD, 15, 0},        //  8
    {0, 1, IDC, Z, ADD, IDA, Z, ADD, 15, 0},    //  9
    {2, 1, SA, ISA, ADD, SA, ISA, ADD, 15, 1},  // 10
    {1, 1, Z, SC, ADD, Z, SA, ADD, 15, 1},      // 11
    {3, 1, SA, ISA, ADD, SA, ISA, ADD, 15, 1},  // 12
    {3, 1, SA, O, ADD, SA, O, ADD, 15, 1},      // 13
    {0, 1, O, Z, ADD, O, Z, ADD, 15, 0},        // 14
    {0, 1, O, ISA, ADD, O, ISA, ADD, 15, 0},    // 15
    {0, 1, SA, O, RSUB, SA, O, RSUB, 15, 1},    // 16
    {4, 1, O, ISA, ADD, O, ISA, ADD, 15, 1},    // 17
    {4, 1, O, O, ADD, O, O, ADD, 15, 1},        // 18
    {4, 1, O, O, RSUB, O, O, RSUB, 15, 1},      // 19
    {5, 1, O, ISA, ADD, O, ISA, ADD, 15, 1},    // 20
    {6, 1, O, ISA, ADD, O, ISA, ADD, 15, 1},    // 21
    {6, 1, O, O, ADD, O, O, ADD, 15, 1},        // 22
};

namespace {

// Every function here works on the one global record through this accessor.
D3D11StateCacheRecord& C() { return D3D11StateCache; }

// The common frame: nothing to do unless dirty or forced; the dirty flag
// goes; an object of the uncommon path is released.
template <class T, class Release>
bool Begin(int32_t* dirty, T** bound, int32_t* owned, Release release)
{
    // ForceReapply runs every Apply function even when nothing is dirty.
    if (!*dirty && !C().ForceReapply) return false;
    *dirty = 0;
    // Only an object owned by the slot, one made for an uncommon description, is released here; an
    // object that came from a cache stays in its cache entry.
    if (*bound && *owned) release(*bound);
    *bound = nullptr;
    *owned = 0;
    // From here the slot is empty and unowned until Fetch binds something.
    return true;
}

// The cached path: the entry made when missing, then bound; the uncommon
// path: a new object, bound and owned.
template <class T, class Desc, class Create>
int Fetch(const Desc& desc, T** entry, T** bound, int32_t* owned, Create create, const char16_t* message)
{
    // A null entry means the uncommon path, which always creates a new object.
    T* object = entry ? *entry : nullptr;
    if (!object) {
        // On failure the slot stays null from Begin and nothing is bound to the device.
        if (create(&desc, &object) != S_OK) {
            LogFormatAddWide(message);
            return -1;
        }
        // A new object goes into the cache and is not owned, or, with no entry, is owned so the
        // next Begin releases it.
        if (entry) *entry = object;
        else *owned = 1;
    }
    *bound = object;
    return 0;
}

// The same row values fill all eight render-target descriptions; write mask 15 is
// D3D11_COLOR_WRITE_ENABLE_ALL.
D3D11_BLEND_DESC RowDescription(int row)
{
    const int32_t* r = D3D11BlendModeTable[row];
    D3D11_BLEND_DESC desc{};
    for (D3D11_RENDER_TARGET_BLEND_DESC& t : desc.RenderTarget)
        t = D3D11_RENDER_TARGET_BLEND_DESC{r[1],
                                           static_cast<D3D11_BLEND>(r[2]),
                                           static_cast<D3D11_BLEND>(r[3]),
                                           static_cast<D3D11_BLEND_OP>(r[4]),
                                           static_cast<D3D11_BLEND>(r[5]),
                                           static_cast<D3D11_BLEND>(r[6]),
                                           static_cast<D3D11_BLEND_OP>(r[7]),
                                           static_cast<BYTE>(r[8])};
    return desc;
}

// The 18 filter values that get their own sampler-cache classes, 0 to 17 in this order.
constexpr uint8_t kFilterClasses[18] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15, 0x55,
                                        0x80, 0x81, 0x84, 0x85, 0x90, 0x91, 0x94, 0x95, 0xD5};

// Entries not listed stay 0, so every Filter below 256 gives a class in 0..17.
void BuildFilterClassMap()
{
    D3D11StateCacheRecord& c = C();
    for (int32_t& entry : c.filterClassMap) entry = 0;
    for (int i = 0; i < 18; ++i) c.filterClassMap[kFilterClasses[i]] = i;
    c.filterClassMapBuilt = 1;
}

bool StencilDefault(const D3D11_DEPTH_STENCILOP_DESC& face)
{
    return face.StencilFailOp == D3D11_STENCIL_OP_KEEP && face.StencilDepthFailOp == D3D11_STENCIL_OP_KEEP &&
           face.StencilPassOp == D3D11_STENCIL_OP_KEEP && face.StencilFunc == D3D11_COMPARISON_ALWAYS;
}

// The same frame as Begin, done by hand for one of the 16 sampler slots.
int ApplySampler(int s)
{
    D3D11StateCacheRecord& c = C();
    c.samplerDirty[s] = 0;
    if (c.sampler[s] && c.samplerOwned[s]) D3D11SamplerState_Release(c.sampler[s]);
    c.sampler[s] = nullptr;
    c.samplerOwned[s] = 0;
    const D3D11_SAMPLER_DESC& d = c.samplerDesc[s];
    // Address modes 1..5 are WRAP through MIRROR_ONCE; stride 6 in the index leaves 0 unused.
    const auto address = [](UINT mode) { return mode >= 1 && mode <= 5; };
    // Filters beyond the class map's 256 entries and modes beyond the
    // table's take the uncommon path.
    const bool common = d.MipLODBias == 0.0f && (d.MaxAnisotropy == 16 || d.MaxAnisotropy == 1) &&
                        d.ComparisonFunc == D3D11_COMPARISON_ALWAYS && d.BorderColor[0] == 0.0f &&
                        d.BorderColor[1] == 0.0f && d.BorderColor[2] == 0.0f && d.BorderColor[3] == 0.0f &&
                        d.MinLOD == -FLT_MAX && d.MaxLOD == FLT_MAX && d.Filter < 256 && address(d.AddressU) &&
                        address(d.AddressV) && address(d.AddressW);
    ID3D11SamplerState** entry = nullptr;
    if (common) {
        // Index = ((class*6+U)*6+V)*6+W, times 2, plus 1 when anisotropy is 16. For example, class
        // 17 with U=3, V=1, W=1 and anisotropy 16: ((105*6+1)*6+1)*2+1 = 7575. The largest, class
        // 17 with 5,5,5, gives 7775, the last of 7776 entries.
        const int index =
            ((((c.filterClassMap[d.Filter] * 6 + static_cast<int>(d.AddressU)) * 6 + static_cast<int>(d.AddressV)) * 6 +
              static_cast<int>(d.AddressW)) *
             2) +
            (d.MaxAnisotropy != 1 ? 1 : 0);
        entry = &c.samplerCache[index];
    }
    return Fetch(d, entry, &c.sampler[s], &c.samplerOwned[s], D3D11Dev_CreateSamplerState,
                 common ? u"ID3D11SamplerState の作成に失敗しました　箇所２"
                        : u"ID3D11SamplerState の作成に失敗しました　箇所１");
}

}  // namespace

int Graphics_D3D11_StateObject_ApplyBlend()
{
    D3D11StateCacheRecord& c = C();
    if (!Begin(&c.blendDirty, &c.blend, &c.blendOwned, D3D11BlendState_Release)) return 0;
    int result = 0;
    // blendMode -1, or any value outside the table, uses the custom blendDesc on the uncommon
    // path.
    if (c.blendMode >= 0 && c.blendMode < kD3D11BlendRows) {
        const D3D11_BLEND_DESC desc = RowDescription(c.blendMode);
        result = Fetch(desc, &c.blendCache[c.blendMode], &c.blend, &c.blendOwned, D3D11Dev_CreateBlendState,
                       u"ID3D11BlendState の作成に失敗しました　箇所２");
    } else {
        result = Fetch(c.blendDesc, static_cast<ID3D11BlendState**>(nullptr), &c.blend, &c.blendOwned,
                       D3D11Dev_CreateBlendState, u"ID3D11BlendState の作成に失敗しました　箇所１");
    }
    if (result < 0) return -1;
    // The sample mask 0xFFFFFFFF enables every sample; blendFactor is sent with each bind.
    D3D11Ctx_OMSetBlendState(c.blend, c.blendFactor, 0xFFFFFFFFu);
    return 0;
}

int Graphics_D3D11_StateObject_ApplyDepthStencil()
{
    D3D11StateCacheRecord& c = C();
    if (!Begin(&c.depthStencilDirty, &c.depthStencil, &c.depthStencilOwned, D3D11DepthStencilState_Release)) return 0;
    const D3D11_DEPTH_STENCIL_DESC& d = c.depthStencilDesc;
    // Only descriptions with stencil off and stencil fields at their defaults are cached;
    // DepthFunc must be NEVER(1)..ALWAYS(8).
    const bool common = !d.StencilEnable && d.StencilReadMask == 0xFF && d.StencilWriteMask == 0xFF &&
                        StencilDefault(d.FrontFace) && StencilDefault(d.BackFace) && d.DepthEnable <= 1 &&
                        d.DepthFunc >= D3D11_COMPARISON_NEVER && d.DepthFunc <= D3D11_COMPARISON_ALWAYS;
    ID3D11DepthStencilState** entry = nullptr;
    if (common) {
        // Example: depth on, write ALL, func ALWAYS gives (1*2+1)*9+8 = 35, the last of 36
        // entries.
        const int index =
            (d.DepthEnable * 2 + (d.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL ? 1 : 0)) * 9 + d.DepthFunc;
        entry = &c.depthStencilCache[index];
    }
    if (Fetch(d, entry, &c.depthStencil, &c.depthStencilOwned, D3D11Dev_CreateDepthStencilState,
              common ? u"ID3D11DepthStencilState の作成に失敗しました　箇所２"
                     : u"ID3D11DepthStencilState の作成に失敗しました　箇所１") < 0)
        return -1;
    D3D11Ctx_OMSetDepthStencilState(c.depthStencil, 0);
    return 0;
}

int Graphics_D3D11_StateObject_ApplyRasterizer()
{
    D3D11StateCacheRecord& c = C();
    if (!Begin(&c.rasterizerDirty, &c.rasterizer, &c.rasterizerOwned, D3D11RasterizerState_Release)) return 0;
    const D3D11_RASTERIZER_DESC& d = c.rasterizerDesc;
    // Cached only with no bias, scissor or antialiased lines and clockwise front faces.
    const bool common = !d.FrontCounterClockwise && d.DepthBias == 0 && d.DepthBiasClamp == 0.0f &&
                        d.SlopeScaledDepthBias == 0.0f && !d.ScissorEnable && !d.AntialiasedLineEnable &&
                        d.CullMode >= D3D11_CULL_NONE && d.CullMode <= D3D11_CULL_BACK &&
                        (d.FillMode == D3D11_FILL_WIREFRAME || d.FillMode == D3D11_FILL_SOLID) &&
                        d.DepthClipEnable <= 1 && d.MultisampleEnable <= 1;
    ID3D11RasterizerState** entry = nullptr;
    // CullMode 1..3, FillMode 2..3 and two flags: CULL_BACK(3), SOLID(3), clip on, no multisample
    // gives 48+12+2 = 62; the largest is 63 of 64.
    if (common)
        entry = &c.rasterizerCache[d.CullMode * 16 + d.FillMode * 4 + d.DepthClipEnable * 2 + d.MultisampleEnable];
    if (Fetch(d, entry, &c.rasterizer, &c.rasterizerOwned, D3D11Dev_CreateRasterizerState,
              common ? u"ID3D11RasterizerState の作成に失敗しました　箇所２"
                     : u"ID3D11RasterizerState の作成に失敗しました　箇所１") < 0)
        return -1;
    D3D11Ctx_RSSetState(c.rasterizer);
    return 0;
}

int Graphics_D3D11_StateObject_ApplySamplers()
{
    D3D11StateCacheRecord& c = C();
    // The class map is built lazily, before any sampler index is computed.
    if (!c.filterClassMapBuilt) BuildFilterClassMap();
    if (!c.samplerDirtyAny && !c.ForceReapply) return 0;
    c.samplerDirtyAny = 0;
    // Runs of consecutive dirty slots go to the device in one call each: dirty 2,3,4 and 7 give
    // PSSetSamplers(2,3) and (7,1); with ForceReapply, one call (0,16).
    int runStart = -1;
    const auto send = [&](int end) {
        if (runStart < 0) return;
        D3D11Ctx_PSSetSamplers(static_cast<UINT>(runStart), static_cast<UINT>(end - runStart), &c.sampler[runStart]);
        runStart = -1;
    };
    for (int s = 0; s < kD3D11Samplers; ++s) {
        if (!c.samplerDirty[s] && !c.ForceReapply) {
            // A clean slot ends the current run.
            send(s);
            continue;
        }
        if (ApplySampler(s) < 0) return -1;
        if (runStart < 0) runStart = s;
    }
    // Sends a run that reaches slot 15.
    send(kD3D11Samplers);
    return 0;
}

// Samplers, rasterizer, depth-stencil and blend in turn, then every standard constant buffer still
// marked dirty is uploaded; their results are not passed on and 0 is returned.
int Graphics_D3D11_StateObject_ApplyAll()
{
    Graphics_D3D11_StateObject_ApplySamplers();
    Graphics_D3D11_StateObject_ApplyRasterizer();
    Graphics_D3D11_StateObject_ApplyDepthStencil();
    Graphics_D3D11_StateObject_ApplyBlend();
    for (D3D11ConstantBufferInfo* info : D3D11StandardConstantBuffers.buffers)
        if (info && info->dirty) Graphics_D3D11_ConstantBuffer_Upload(info);
    return 0;
}

// The description is zeroed and the dirty flag cleared, so
// Graphics_D3D11_StateCache_DescriptionDefaults must follow before the next use. Cache entries are
// released unconditionally because the cache holds them.
int Graphics_D3D11_StateObject_ReleaseBlendCache()
{
    D3D11StateCacheRecord& c = C();
    c.blendDirty = 0;
    c.blendDesc = D3D11_BLEND_DESC{};
    if (c.blend && c.blendOwned) D3D11BlendState_Release(c.blend);
    c.blend = nullptr;
    c.blendOwned = 0;
    for (ID3D11BlendState*& entry : c.blendCache) {
        if (entry) D3D11BlendState_Release(entry);
        entry = nullptr;
    }
    return 0;
}

// The same release steps as the blend cache, for depth-stencil objects.
int Graphics_D3D11_StateObject_ReleaseDepthStencilCache()
{
    D3D11StateCacheRecord& c = C();
    c.depthStencilDirty = 0;
    c.depthStencilDesc = D3D11_DEPTH_STENCIL_DESC{};
    if (c.depthStencil && c.depthStencilOwned) D3D11DepthStencilState_Release(c.depthStencil);
    c.depthStencil = nullptr;
    c.depthStencilOwned = 0;
    for (ID3D11DepthStencilState*& entry : c.depthStencilCache) {
        if (entry) D3D11DepthStencilState_Release(entry);
        entry = nullptr;
    }
    return 0;
}

// The same release steps, for rasterizer objects.
int Graphics_D3D11_StateObject_ReleaseRasterizerCache()
{
    D3D11StateCacheRecord& c = C();
    c.rasterizerDirty = 0;
    c.rasterizerDesc = D3D11_RASTERIZER_DESC{};
    if (c.rasterizer && c.rasterizerOwned) D3D11RasterizerState_Release(c.rasterizer);
    c.rasterizer = nullptr;
    c.rasterizerOwned = 0;
    for (ID3D11RasterizerState*& entry : c.rasterizerCache) {
        if (entry) D3D11RasterizerState_Release(entry);
        entry = nullptr;
    }
    return 0;
}

// Each of the 16 slots is emptied and its owned object released before the 7776 cache entries are
// released.
int Graphics_D3D11_StateObject_ReleaseSamplerCache()
{
    D3D11StateCacheRecord& c = C();
    c.samplerDirtyAny = 0;
    for (int s = 0; s < kD3D11Samplers; ++s) {
        c.samplerDirty[s] = 0;
        c.samplerDesc[s] = D3D11_SAMPLER_DESC{};
        if (c.sampler[s] && c.samplerOwned[s]) D3D11SamplerState_Release(c.sampler[s]);
        c.sampler[s] = nullptr;
        c.samplerOwned[s] = 0;
    }
    for (ID3D11SamplerState*& entry : c.samplerCache) {
        if (entry) D3D11SamplerState_Release(entry);
        entry = nullptr;
    }
    return 0;
}

}  // namespace KyLib
