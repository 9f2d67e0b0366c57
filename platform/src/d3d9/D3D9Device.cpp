// The device: object creation with the runtime's checks, state that holds
// references to what it binds, scenes, clears, draws and the present.
#include <algorithm>
#include <cstring>

#include "D3D9Objects.h"

namespace KyPlatform::D9 {
namespace {

// Widens any integer to long long so one helper formats every argument in the recorded call
// strings, signed or not.
std::string N(long long value) { return std::to_string(value); }

// Formats an optional rectangle for the call record as {left,top,right,bottom}, or "null" when
// none was passed, so a logged Present or SetScissorRect shows which form the caller used.
std::string RectText(const RECT* rect)
{
    if (!rect) return "null";
    return "{" + N(rect->left) + "," + N(rect->top) + "," + N(rect->right) + "," + N(rect->bottom) + "}";
}

// Value-initialising zeroes all sixteen entries, then the loop sets the diagonal to 1; ResetState
// uses this for the world, view, projection and every texture matrix.
D3DMATRIX Identity()
{
    D3DMATRIX m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
    return m;
}

// Counts mip levels down to a single texel, driven by the largest of the three extents, with one
// level added per halving. For 256x64x1 the size goes 256, 128, ..., 2 and stops at 1, giving 9
// levels; 1x1x1 or a zero extent gives 1.
int FullChain(int width, int height, int depth)
{
    int levels = 1;
    for (int size = std::max({width, height, depth}); size > 1; size >>= 1) ++levels;
    return levels;
}

// True for 1, 2, 4 and so on, because clearing the lowest set bit leaves zero only when exactly
// one bit is set. Zero is refused explicitly, since 0 & (0 - 1) is also zero.
bool PowerOfTwo(UINT value) { return value && (value & (value - 1)) == 0; }

// The texture rules of the caps: size, powers of two, squares.
bool SizeAllowed(UINT width, UINT height)
{
    // Reads the same caps structure that GetDeviceCaps reports, so creation limits and reported
    // limits come from one place.
    D3DCAPS9 caps{};
    FillCaps(&caps);
    // A zero width or height is always refused, and each side is bounded by its own maximum.
    if (!width || !height || width > caps.MaxTextureWidth || height > caps.MaxTextureHeight) return false;
    if ((caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) && width != height) return false;
    // Powers of two are demanded only when the caps set POW2 without the conditional
    // non-power-of-two allowance. With POW2 alone, 256x100 fails because 100 is not a power of
    // two.
    if ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) && !(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) &&
        (!PowerOfTwo(width) || !PowerOfTwo(height)))
        return false;
    return true;
}

// Turns the per-kind allowance into an HRESULT: D3D_OK when Allowed permits this kind, otherwise
// out-of-video-memory. Every Create call below checks this after validation and before it
// allocates anything.
HRESULT Failed(D3D9Kind kind) { return Allowed(kind) ? D3D_OK : D3DERR_OUTOFVIDEOMEMORY; }

// The number of vertices or indices a draw consumes for its primitive count. Lists use 1, 2 or 3
// per primitive, a line strip shares endpoints and needs one extra, and triangle strips and fans
// need two extra. For 10 triangles that is 30 as a list and 12 as a strip or fan; an unknown type
// yields 0, which the draw calls treat as invalid.
UINT VertexCount(D3DPRIMITIVETYPE type, UINT primitives)
{
    switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return primitives * 2;
    case D3DPT_LINESTRIP: return primitives + 1;
    case D3DPT_TRIANGLELIST: return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return primitives + 2;
    default: return 0;
    }
}

// Whether every one of count indices, moved by base, names a vertex in
// [0, limit).
bool IndicesWithin(const void* indices, D3DFORMAT format, size_t count, int64_t base, uint64_t limit)
{
    // Index width follows the format: 4 bytes for INDEX32 and 2 for anything else. Both callers
    // have already limited the format to INDEX16 or INDEX32.
    const size_t size = format == D3DFMT_INDEX32 ? 4 : 2;
    const auto* bytes = static_cast<const uint8_t*>(indices);
    for (size_t i = 0; i < count; ++i) {
        uint32_t index = 0;
        // memcpy reads each index with no alignment requirement. On a little-endian host, copying
        // 2 bytes into the zeroed uint32_t gives the 16-bit value.
        std::memcpy(&index, bytes + i * size, size);
        // The sum is taken in 64 bits so a negative base can push it below zero instead of
        // wrapping. Base -5 with index 3 gives -2, which is refused.
        const int64_t vertex = base + index;
        if (vertex < 0 || static_cast<uint64_t>(vertex) >= limit) return false;
    }
    return true;
}

// The overlap is the larger of the near edges and the smaller of the far ones. Disjoint inputs
// give a rectangle with right <= left or bottom <= top, which Clear skips.
RECT Intersect(const RECT& a, const RECT& b)
{
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

}  // namespace

// Starts from the configured window size and replaces it with the window's drawable size only when
// Double() is false and a window exists.
void ClientSize(HWND window, int* width, int* height)
{
    *width = Knobs().windowWidth, *height = Knobs().windowHeight;
    if (!Double() && window) KyGpu::WindowDrawableSize(window, width, height);
}

// ---- Life ----------------------------------------------------------------------------------------------------------

Device::Device(bool gl, const D3DPRESENT_PARAMETERS& parameters, HWND focus, bool ex)
    : gl_(gl), ex_(ex), parameters_(parameters), window_(parameters.hDeviceWindow ? parameters.hDeviceWindow : focus)
{
    // Parameters the application left at zero or unknown are completed before anything is sized
    // from them. parameters_ keeps the completed copy, which ResetState and PresentChain read
    // later.
    D3DPRESENT_PARAMETERS& p = parameters_;
    // A zero back-buffer side takes the window's client size, clamped to at least 1 so a 0x0
    // client area still gives a 1-pixel side.
    if (!p.BackBufferWidth || !p.BackBufferHeight) {
        int width = 0, height = 0;
        ClientSize(window_, &width, &height);
        if (!p.BackBufferWidth) p.BackBufferWidth = static_cast<UINT>(std::max(width, 1));
        if (!p.BackBufferHeight) p.BackBufferHeight = static_cast<UINT>(std::max(height, 1));
    }
    // An unknown back-buffer format becomes the configured desktop format, and the format lookup
    // below sees the substituted value.
    if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = Knobs().desktopFormat;
    const FormatInfo* format = FormatOf(p.BackBufferFormat);
    // D3DMULTISAMPLE_NONE (0) and D3DMULTISAMPLE_NONMASKABLE (1) both count as one sample; type 2
    // and above are taken as the sample count itself.
    const int samples = p.MultiSampleType >= 2 ? static_cast<int>(p.MultiSampleType) : 1;
    // With GL, the window is prepared before any GPU texture is made for it. If that fails,
    // construction stops here with no back buffer, pipeline or reset state.
    if (gl_ && !KyGpu::WindowPrepare(window_)) return;
    // The store is multisampled only with GL and more than one sample. It keeps a memory copy only
    // without GL (the !gl_ argument) and a GPU texture only with GL (the last argument).
    auto store = std::make_shared<Store>(
        *format, samples > 1 && gl_ ? KyGpu::TextureKind::Multisample : KyGpu::TextureKind::Flat,
        static_cast<int>(p.BackBufferWidth), static_cast<int>(p.BackBufferHeight), 1, 1, samples, !gl_, gl_);
    // A store that failed to build ends construction before the surface, the pipeline or the state
    // reset.
    if (!store->Valid()) return;
    ResourceInfo info;
    info.store = store;
    info.usage = D3DUSAGE_RENDERTARGET;
    // Lockability of the back buffer comes only from the presentation flag.
    info.lockable = (p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
    info.id = NextId();
    // The device keeps this surface's initial reference and releases it in the destructor;
    // ResetState then binds it as render target 0.
    backBuffer_ = new Surface(info, 0, 0, D3DRTYPE_SURFACE);
    // Only the GL path has a pipeline, which Draw uses when Double() is false.
    if (gl_) pipeline_ = std::make_unique<Pipeline>();
    // Runs last so it can bind the back buffer just made and size the viewport and scissor from
    // the completed parameters.
    ResetState();
}

Device::~Device()
{
    // Every bound slot is cleared through Hold with null, so the bindings the state holds end
    // before the device drops its own back-buffer reference.
    for (auto& texture : state_.textures) Hold<IDirect3DBaseTexture9>(texture, nullptr);
    for (auto& target : state_.targets) Hold<IDirect3DSurface9>(target, nullptr);
    Hold<IDirect3DSurface9>(state_.depth, nullptr);
    Hold<IDirect3DVertexDeclaration9>(state_.declaration, nullptr);
    Hold<IDirect3DVertexShader9>(state_.vertexShader, nullptr);
    Hold<IDirect3DPixelShader9>(state_.pixelShader, nullptr);
    Hold<IDirect3DVertexBuffer9>(state_.stream, nullptr);
    Hold<IDirect3DIndexBuffer9>(state_.indices, nullptr);
    pipeline_.reset();
    // Null when construction stopped early, hence the check.
    if (backBuffer_) backBuffer_->Release();
}

void Device::ResetState()
{
    DeviceState& s = state_;
    // Zeroing the whole array first means any render state not named below starts at 0.
    std::fill(std::begin(s.render), std::end(s.render), 0u);
    DWORD* r = s.render;
    r[D3DRS_ZENABLE] = D3DZB_FALSE;
    r[D3DRS_FILLMODE] = D3DFILL_SOLID;
    r[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    r[D3DRS_ZWRITEENABLE] = TRUE;
    r[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    r[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    r[D3DRS_CULLMODE] = D3DCULL_CCW;
    r[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    r[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    // FOGEND and FOGDENSITY hold floats in DWORD slots, so the bit pattern of 1.0f is copied in.
    // Assigning the number would store the integer 1 instead.
    const float one = 1.0f;
    std::memcpy(&r[D3DRS_FOGEND], &one, 4);
    std::memcpy(&r[D3DRS_FOGDENSITY], &one, 4);
    // Opaque white: all four 8-bit channels are 255.
    r[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
    r[D3DRS_LIGHTING] = TRUE;
    r[D3DRS_COLORVERTEX] = TRUE;
    r[D3DRS_LOCALVIEWER] = TRUE;
    r[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    r[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    // The low four bits enable red (1), green (2), blue (4) and alpha (8) writes.
    r[D3DRS_COLORWRITEENABLE] = 0xF;
    r[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    r[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    r[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    r[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
    // Rows are indexed by the D3DSAMP_ value itself. SetSamplerState refuses types below
    // D3DSAMP_ADDRESSU (1), so slot 0 of each row is never written after this reset.
    for (auto& sampler : s.sampler) {
        std::fill(std::begin(sampler), std::end(sampler), 0u);
        sampler[D3DSAMP_ADDRESSU] = sampler[D3DSAMP_ADDRESSV] = sampler[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        sampler[D3DSAMP_MAGFILTER] = sampler[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        sampler[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        sampler[D3DSAMP_MAXANISOTROPY] = 1;
    }
    // Stage 0 modulates the texture by the current colour and passes the texture's alpha. Stages 1
    // to 7 start disabled, so the blend cascade ends after stage 0, and each stage reads the
    // texture-coordinate set with its own index.
    for (DWORD stage = 0; stage < 8; ++stage) {
        DWORD* t = s.stage[stage];
        // The 29 slots cover type values up to D3DTSS_RESULTARG (28), the same bound
        // SetTextureStageState checks.
        std::fill(t, t + 29, 0u);
        t[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        t[D3DTSS_TEXCOORDINDEX] = stage;
        t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
    s.world = s.view = s.projection = Identity();
    for (auto& m : s.texture) m = Identity();
    // Only slot 0 is rebound, through Hold like every other binding. Targets 1 to 3, textures,
    // shaders and buffers keep whatever was bound.
    Hold<IDirect3DSurface9>(s.targets[0], backBuffer_);
    // Viewport and scissor cover the whole back buffer, and the depth range is 0 to 1.
    s.viewport = D3DVIEWPORT9{0, 0, parameters_.BackBufferWidth, parameters_.BackBufferHeight, 0, 1};
    s.scissor =
        RECT{0, 0, static_cast<LONG>(parameters_.BackBufferWidth), static_cast<LONG>(parameters_.BackBufferHeight)};
}

void Device::Caps(D3DCAPS9* caps) const { FillCaps(caps); }

// ---- Objects -------------------------------------------------------------------------------------------------------

namespace {

// Memory for the pools the processor reaches (and everything in the
// double); GL for what the device samples or draws into.
std::shared_ptr<Store> MakeStore(bool gl, const FormatInfo& format, KyGpu::TextureKind kind, int width, int height,
                                 int depth, int levels, int samples, D3DPOOL pool, DWORD usage)
{
    // A memory copy is kept whenever there is no GL, for every pool other than DEFAULT, and for
    // dynamic usage. A GPU texture exists only with GL and never for SYSTEMMEM or SCRATCH. Under
    // GL a MANAGED texture therefore has both, a static DEFAULT one only the GPU texture, and a
    // SYSTEMMEM one only memory.
    const bool memory = !gl || pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
    const bool gpu = gl && pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_SCRATCH;
    // Multisampling is a kind of GPU texture, so a store without one keeps the caller's kind.
    if (gpu && samples > 1) kind = KyGpu::TextureKind::Multisample;
    auto store = std::make_shared<Store>(format, kind, width, height, depth, levels, samples, memory, gpu);
    // An invalid store gives null, which every caller turns into out-of-video-memory.
    return store->Valid() ? store : nullptr;
}

template <class T>
HRESULT MakeTexture(bool gl, KyGpu::TextureKind kind, UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                    D3DFORMAT format, D3DPOOL pool, T** out, HANDLE* shared, D3D9Kind failKind)
{
    // The out pointer is checked first and cleared at once, so every later failure leaves it null.
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    const FormatInfo* info = FormatOf(format);
    // Only the render-target and depth-stencil bits decide which format uses must be supported.
    const DWORD kindUsage = usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL);
    // Refused up front: any shared handle, an unknown or unusable format, depth-stencil usage, a
    // pool past SCRATCH, a size the caps reject, and a volume of depth zero.
    if (shared || !info || !FormatUsable(format, kindUsage) || (usage & D3DUSAGE_DEPTHSTENCIL) ||
        pool > D3DPOOL_SCRATCH || !SizeAllowed(width, height) || (kind == KyGpu::TextureKind::Volume && !depth))
        return D3DERR_INVALIDCALL;
    // Render-target textures must live in the default pool, and dynamic textures cannot be
    // managed.
    if ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
    const int chain = FullChain(static_cast<int>(width), static_cast<int>(height), static_cast<int>(depth));
    // Zero levels asks for the full chain, and any other count is capped at it. For 256x64, levels
    // 0 or 20 both give 9, and levels 3 gives 3.
    const int count = levels ? std::min(static_cast<int>(levels), chain) : chain;
    // The allowance is checked after validation, so a malformed call reports INVALIDCALL even when
    // this kind is not allowed.
    if (const HRESULT fail = Failed(failKind); fail != D3D_OK) return fail;
    // Textures are always single-sampled here: the sample count passed is 1, and the usage lets a
    // dynamic texture keep a memory copy.
    auto store = MakeStore(gl, *info, kind, static_cast<int>(width), static_cast<int>(height), static_cast<int>(depth),
                           count, 1, pool, usage);
    if (!store) return D3DERR_OUTOFVIDEOMEMORY;
    auto* texture = new T();
    texture->info_.store = store;
    texture->info_.usage = usage;
    texture->info_.pool = pool;
    texture->info_.id = NextId();
    // One lock slot per face per level; a store with 6 faces and 9 levels gets 54 slots.
    texture->locks_.resize(static_cast<size_t>(store->faces_) * count);
    *out = texture;
    return D3D_OK;
}

}  // namespace

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** texture, HANDLE* shared)
{
    KY_D3D9_RECORD("IDirect3DDevice9::CreateTexture(" + N(width) + "," + N(height) + "," + N(levels) + "," +
                   Hex(usage) + "," + N(format) + "," + N(pool) + ")");
    Texture* made = nullptr;
    const HRESULT result = MakeTexture(gl_, KyGpu::TextureKind::Flat, width, height, 1, levels, usage, format, pool,
                                       &made, shared, D3D9Kind::Texture);
    // made starts null and MakeTexture writes it only on success, so the caller's pointer gets
    // null on any failure.
    if (texture) *texture = made;
    return result;
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture9** texture, HANDLE* shared)
{
    KY_D3D9_RECORD("IDirect3DDevice9::CreateCubeTexture(" + N(edge) + "," + N(levels) + "," + Hex(usage) + "," +
                   N(format) + "," + N(pool) + ")");
    CubeTexture* made = nullptr;
    // A cube passes its edge as both width and height, so SizeAllowed's square and power-of-two
    // rules apply to that one value.
    const HRESULT result = MakeTexture(gl_, KyGpu::TextureKind::Cube, edge, edge, 1, levels, usage, format, pool, &made,
                                       shared, D3D9Kind::CubeTexture);
    if (texture) *texture = made;
    return result;
}

HRESULT Device::CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                                    D3DPOOL pool, IDirect3DVolumeTexture9** texture, HANDLE* shared)
{
    KY_D3D9_RECORD("IDirect3DDevice9::CreateVolumeTexture(" + N(width) + "," + N(height) + "," + N(depth) + "," +
                   N(levels) + "," + Hex(usage) + "," + N(format) + "," + N(pool) + ")");
    // Volume textures cannot be render targets. This check comes before MakeTexture, which would
    // accept the flag for the default pool.
    if (usage & D3DUSAGE_RENDERTARGET) return D3DERR_INVALIDCALL;
    VolumeTexture* made = nullptr;
    const HRESULT result = MakeTexture(gl_, KyGpu::TextureKind::Volume, width, height, depth, levels, usage, format,
                                       pool, &made, shared, D3D9Kind::VolumeTexture);
    if (texture) *texture = made;
    return result;
}

namespace {

HRESULT MakeSurface(bool gl, UINT width, UINT height, D3DFORMAT format, DWORD usageClass, D3DMULTISAMPLE_TYPE samples,
                    DWORD quality, D3DPOOL pool, bool lockable, IDirect3DSurface9** out, HANDLE* shared, D3D9Kind kind)
{
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    const FormatInfo* info = FormatOf(format);
    // Same sample rule as the back buffer: types 0 and 1 mean one sample.
    const int count = samples >= 2 ? static_cast<int>(samples) : 1;
    // Each side is bounded at 16384 directly rather than through the caps. Nonmaskable
    // multisampling is refused, the sample count must fit the format's MaxSamples, and a
    // multisampled surface needs a quality below the configured level count and cannot be
    // lockable.
    if (shared || !info || !FormatUsable(format, usageClass) || !width || !height || width > 16384 || height > 16384 ||
        samples == D3DMULTISAMPLE_NONMASKABLE || count > MaxSamples(format) ||
        (count > 1 && quality >= Knobs().qualityLevels) || (count > 1 && lockable))
        return D3DERR_INVALIDCALL;
    if (const HRESULT fail = Failed(kind); fail != D3D_OK) return fail;
    // A surface is a single-level flat store created with no usage bits, so only the pool decides
    // memory versus GPU: under GL a default-pool surface is GPU-only.
    auto store = MakeStore(gl, *info, KyGpu::TextureKind::Flat, static_cast<int>(width), static_cast<int>(height), 1, 1,
                           count, pool, 0);
    if (!store) return D3DERR_OUTOFVIDEOMEMORY;
    ResourceInfo resource;
    resource.store = store;
    // usageClass marks the surface as render target, depth-stencil or plain; SetRenderTarget
    // checks the render-target bit.
    resource.usage = usageClass;
    resource.pool = pool;
    resource.lockable = lockable;
    resource.id = NextId();
    *out = new Surface(resource, 0, 0, D3DRTYPE_SURFACE);
    return D3D_OK;
}

}  // namespace

HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                                   DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared)
{
    KY_D3D9_RECORD("IDirect3DDevice9::CreateRenderTarget(" + N(width) + "," + N(height) + "," + N(format) + "," +
                   N(samples) + "," + N(quality) + "," + N(lockable) + ")");
    // Render targets always go in the default pool and keep the caller's lockable flag.
    return MakeSurface(gl_, width, height, format, D3DUSAGE_RENDERTARGET, samples, quality, D3DPOOL_DEFAULT,
                       lockable != FALSE, surface, shared, D3D9Kind::RenderTarget);
}

HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                                          DWORD quality, BOOL discard, IDirect3DSurface9** surface, HANDLE* shared)
{
    KY_D3D9_RECORD("IDirect3DDevice9::CreateDepthStencilSurface(" + N(width) + "," + N(height) + "," + N(format) + "," +
                   N(samples) + "," + N(quality) + "," + N(discard) + ")");
    // Depth-stencil surfaces are never lockable; the discard flag only appears in the call record.
    return MakeSurface(gl_, width, height, format, D3DUSAGE_DEPTHSTENCIL, samples, quality, D3DPOOL_DEFAULT, false,
                       surface, shared, D3D9Kind::DepthStencil);
}

HRESULT Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9** surface, HANDLE* shared)
{
    KY_D3D9_RECORD("IDirect3DDevice9::CreateOffscreenPlainSurface(" + N(width) + "," + N(height) + "," + N(format) +
                   "," + N(pool) + ")");
    // Plain surfaces refuse the managed pool, and YUV formats take their own path before the
    // generic surface checks.
    if (pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
    if (YuvFormat(format)) return MakeYuvSurface(gl_, width, height, format, pool, surface, shared);
    return MakeSurface(gl_, width, height, format, 0, D3DMULTISAMPLE_NONE, 0, pool, false, surface, shared,
                       D3D9Kind::OffscreenPlain);
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                                   HANDLE* shared)
{
    KY_D3D9_RECORD("IDirect3DDevice9::CreateVertexBuffer(" + N(length) + "," + Hex(usage) + "," + Hex(fvf) + "," +
                   N(pool) + ")");
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (shared || !length || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
    if (const HRESULT fail = Failed(D3D9Kind::VertexBuffer); fail != D3D_OK) return fail;
    auto* made = new VertexBuffer();
    // The zero-filled memory copy always exists at the requested length; DrawIndexedPrimitive
    // bounds-checks stream reads against its size.
    made->data_.assign(length, 0);
    made->usage_ = usage;
    made->pool_ = pool;
    made->fvf_ = fvf;
    // With GL, every pool except SYSTEMMEM also gets a GPU buffer of the same length. A zero name
    // means that creation failed, and the partly built object is released rather than returned.
    if (gl_ && pool != D3DPOOL_SYSTEMMEM && !(made->name_ = KyGpu::BufferCreate(length, nullptr))) {
        made->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *buffer = made;
    return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** buffer, HANDLE* shared)
{
    KY_D3D9_RECORD("IDirect3DDevice9::CreateIndexBuffer(" + N(length) + "," + Hex(usage) + "," + N(format) + "," +
                   N(pool) + ")");
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    // Only 16- and 32-bit index formats are accepted, which is what the index-size logic in the
    // draws relies on.
    if (shared || !length || pool > D3DPOOL_SCRATCH || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    if (const HRESULT fail = Failed(D3D9Kind::IndexBuffer); fail != D3D_OK) return fail;
    auto* made = new IndexBuffer();
    made->data_.assign(length, 0);
    made->usage_ = usage;
    made->pool_ = pool;
    made->format_ = format;
    if (gl_ && pool != D3DPOOL_SYSTEMMEM && !(made->name_ = KyGpu::BufferCreate(length, nullptr))) {
        made->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *buffer = made;
    return D3D_OK;
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration)
{
    KY_D3D9_RECORD("IDirect3DDevice9::CreateVertexDeclaration()");
    if (!declaration || !elements) return D3DERR_INVALIDCALL;
    *declaration = nullptr;
    std::vector<D3DVERTEXELEMENT9> list;
    // The walk stops at the end marker, stream 0xFF as D3DDECL_END sets it. Reaching 64 entries
    // without one is refused before elements[64] is read, and the marker itself is not stored.
    for (int i = 0;; ++i) {
        if (i == 64) return D3DERR_INVALIDCALL;
        const D3DVERTEXELEMENT9& e = elements[i];
        if (e.Stream == 0xFF) break;
        // Each element must name stream 0 to 15, a type up to UBYTE4, the default method, a usage
        // up to COLOR and a usage index up to 15.
        if (e.Stream > 15 || e.Type > D3DDECLTYPE_UBYTE4 || e.Method != D3DDECLMETHOD_DEFAULT ||
            e.Usage > D3DDECLUSAGE_COLOR || e.UsageIndex > 15)
            return D3DERR_INVALIDCALL;
        list.push_back(e);
    }
    if (const HRESULT fail = Failed(D3D9Kind::VertexDeclaration); fail != D3D_OK) return fail;
    auto* made = new Declaration();
    made->elements_ = std::move(list);
    *declaration = made;
    return D3D_OK;
}

namespace {

// A shader record of the project's format from size bytes of code.
bool ReadShader(const DWORD* code, size_t size, KyShader::Stage stage, KyShader::Record* record)
{
    // Null or empty code is refused before RecordRead sees it.
    if (!code || size == 0) return false;
    // The record must parse and belong to the requested stage, and a vertex record must also be of
    // the vertex model family.
    if (!KyShader::RecordRead(code, size, record) || record->stage != stage) return false;
    if (stage == KyShader::kStageVertex) return record->family == KyShader::kVertexModel;
    // The textures each pixel family samples.
    const int* p = record->parameters;
    switch (record->family) {
    case KyShader::kPixelD3D9:
        // The mask sets bit 0 (value 1) when the first parameter is 0, and bits 0 and 1 (value 3)
        // when it is positive. A negative first parameter, or none at all, leaves the mask as
        // read.
        if (record->parameterCount > 0 && p[0] >= 0) record->textures |= p[0] == 0 ? 1u : 3u;
        return true;
    case KyShader::kPixelD3D9Mask: record->textures |= 3u; return true;
    case KyShader::kPixelChannelMix:
    case KyShader::kPixelFilter:
    case KyShader::kPixelD3D9Filter: record->textures |= 1u; return true;
    // Any other pixel family is refused, so CreatePixelShader returns INVALIDCALL for it.
    default: return false;
    }
}

template <class Made, class Interface>
HRESULT MakeShader(const DWORD* code, size_t size, KyShader::Stage stage, D3D9Kind kind, Interface** shader)
{
    if (!shader) return D3DERR_INVALIDCALL;
    *shader = nullptr;
    KyShader::Record record{};
    // Parsing comes before the allowance check, so unreadable code reports INVALIDCALL first.
    if (!ReadShader(code, size, stage, &record)) return D3DERR_INVALIDCALL;
    if (const HRESULT fail = Failed(kind); fail != D3D_OK) return fail;
    auto* made = new Made();
    made->record_ = record;
    made->id_ = NextId();
    *shader = made;
    return D3D_OK;
}

}  // namespace

HRESULT Device::CreateVertexShader(const DWORD* code, SIZE_T codeSize, IDirect3DVertexShader9** shader)
{
    KY_D3D9_RECORD("IDirect3DDevice9::CreateVertexShader(" + N(static_cast<long long>(codeSize)) + ")");
    return MakeShader<VertexShader>(code, codeSize, KyShader::kStageVertex, D3D9Kind::VertexShader, shader);
}

HRESULT Device::CreatePixelShader(const DWORD* code, SIZE_T codeSize, IDirect3DPixelShader9** shader)
{
    KY_D3D9_RECORD("IDirect3DDevice9::CreatePixelShader(" + N(static_cast<long long>(codeSize)) + ")");
    return MakeShader<PixelShader>(code, codeSize, KyShader::kStagePixel, D3D9Kind::PixelShader, shader);
}

HRESULT Device::GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain)
{
    KY_D3D9_RECORD("IDirect3DDevice9::GetSwapChain(" + N(index) + ")");
    // Only chain 0 exists. Each call creates a new SwapChain, which holds a device reference and
    // presents through PresentChain.
    if (!swapChain || index != 0) return D3DERR_INVALIDCALL;
    *swapChain = new SwapChain(this);
    return D3D_OK;
}

HRESULT Device::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface)
{
    KY_D3D9_RECORD("IDirect3DDevice9::GetBackBuffer(" + N(swapChain) + "," + N(index) + "," + N(type) + ")");
    // Only the single mono back buffer of chain 0 is reachable, and the caller receives its own
    // added reference.
    if (!surface || swapChain != 0 || index != 0 || type != D3DBACKBUFFER_TYPE_MONO) return D3DERR_INVALIDCALL;
    backBuffer_->AddRef();
    *surface = backBuffer_;
    return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** surface)
{
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = state_.depth;
    if (!state_.depth) return D3DERR_NOTFOUND;
    state_.depth->AddRef();
    return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps)
{
    if (!caps) return D3DERR_INVALIDCALL;
    Caps(caps);
    return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* material)
{
    if (!material) return D3DERR_INVALIDCALL;
    *material = state_.material;
    return D3D_OK;
}

HRESULT Device::TestCooperativeLevel()
{
    KY_D3D9_RECORD("IDirect3DDevice9::TestCooperativeLevel()");
    // The same DeviceLost test that PresentChain makes before anything else.
    return DeviceLost() ? D3DERR_DEVICELOST : D3D_OK;
}

HRESULT Device::SetDialogBoxMode(BOOL enable)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetDialogBoxMode(" + N(enable) + ")");
    // Accepted and recorded only; no state changes.
    return D3D_OK;
}

HRESULT Device::SetMaximumFrameLatency(UINT frames)
{
    KY_D3D9_RECORD("IDirect3DDevice9Ex::SetMaximumFrameLatency(" + N(frames) + ")");
    // Only an Ex device accepts the call, and the frame count itself is not stored.
    return ex_ ? D3D_OK : D3DERR_INVALIDCALL;
}

// ---- State ---------------------------------------------------------------------------------------------------------

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetRenderState(" + N(state) + "," + N(value) + ")");
    // The value is stored unchecked, and the slot index is the D3DRS_ number itself.
    if (state >= KY_D3DRS_COUNT) return D3DERR_INVALIDCALL;
    state_.render[state] = value;
    return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetSamplerState(" + N(sampler) + "," + N(type) + "," + N(value) + ")");
    // Sampler indices run from 0 to 15 and types from ADDRESSU to MAXANISOTROPY.
    if (sampler >= 16 || type < D3DSAMP_ADDRESSU || type > D3DSAMP_MAXANISOTROPY) return D3DERR_INVALIDCALL;
    state_.sampler[sampler][type] = value;
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetTextureStageState(" + N(stage) + "," + N(type) + "," + N(value) + ")");
    // Stages past the hardware's blend stages are refused.
    if (stage >= std::min<DWORD>(8, Knobs().maxTextureBlendStages) || type > D3DTSS_RESULTARG)
        return D3DERR_INVALIDCALL;
    state_.stage[stage][type] = value;
    return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetTexture(" + N(stage) + "," + Ptr(texture) + ")");
    // Null unbinds; anything else must be recognised by TextureOf. Stages 0 to 15 are accepted
    // here, twice the 8 stages SetTextureStageState allows.
    if (stage >= 16 || (texture && !TextureOf(texture))) return D3DERR_INVALIDCALL;
    Hold(state_.textures[stage], texture);
    return D3D_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetTransform(" + N(state) + ")");
    if (!matrix) return D3DERR_INVALIDCALL;
    // World, view, projection and the 8 texture matrices are stored. Any other transform type,
    // such as a world-matrix index above 0, is refused.
    if (state == D3DTS_WORLD) state_.world = *matrix;
    else if (state == D3DTS_VIEW) state_.view = *matrix;
    else if (state == D3DTS_PROJECTION) state_.projection = *matrix;
    else if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7) state_.texture[state - D3DTS_TEXTURE0] = *matrix;
    else return D3DERR_INVALIDCALL;
    return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* viewport)
{
    if (!viewport) return D3DERR_INVALIDCALL;
    KY_D3D9_RECORD("IDirect3DDevice9::SetViewport(" + N(viewport->X) + "," + N(viewport->Y) + "," + N(viewport->Width) +
                   "," + N(viewport->Height) + ")");
    // The check uses render target 0's current size, so the target must be set before its
    // viewport.
    const Surface* target = SurfaceOf(state_.targets[0]);
    const D3DVIEWPORT9& v = *viewport;
    // Empty viewports, those reaching past the target, and depth ranges outside 0 to 1 or inverted
    // are refused. On an 800x600 target, X 700 with width 200 fails because 900 > 800.
    if (!target || !v.Width || !v.Height || v.X + v.Width > static_cast<DWORD>(target->Width()) ||
        v.Y + v.Height > static_cast<DWORD>(target->Height()) || v.MinZ < 0 || v.MaxZ > 1 || v.MinZ > v.MaxZ)
        return D3DERR_INVALIDCALL;
    state_.viewport = v;
    return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* rect)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetScissorRect(" + RectText(rect) + ")");
    // Stored as given with no clipping; Clear applies it only when D3DRS_SCISSORTESTENABLE is set.
    if (!rect) return D3DERR_INVALIDCALL;
    state_.scissor = *rect;
    return D3D_OK;
}

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* surface)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetRenderTarget(" + N(index) + "," + Ptr(surface) + ")");
    Surface* target = SurfaceOf(surface);
    // The slot must be below the smaller of 4 and the configured target count. Slot 0 cannot be
    // cleared, and any bound surface must carry render-target usage, while null unbinds slots 1
    // and up.
    if (index >= std::min<DWORD>(4, Knobs().simultaneousTargets) || (index == 0 && !surface) ||
        (surface && (!target || !(target->info_.usage & D3DUSAGE_RENDERTARGET))))
        return D3DERR_INVALIDCALL;
    Hold(state_.targets[index], surface);
    // Binding slot 0 resets viewport and scissor to the new target's full size; target is non-null
    // here because slot 0 refuses null.
    if (index == 0) {
        state_.viewport =
            D3DVIEWPORT9{0, 0, static_cast<DWORD>(target->Width()), static_cast<DWORD>(target->Height()), 0, 1};
        state_.scissor = RECT{0, 0, target->Width(), target->Height()};
    }
    return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* surface)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetDepthStencilSurface(" + Ptr(surface) + ")");
    const Surface* depth = SurfaceOf(surface);
    // Null unbinds; any other surface must be one of this device's surfaces with a depth format.
    if (surface && (!depth || !depth->info_.store->format_.depth)) return D3DERR_INVALIDCALL;
    Hold(state_.depth, surface);
    return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetFVF(" + Hex(fvf) + ")");
    // FVF and declaration are exclusive, so setting either one clears the other.
    state_.fvf = fvf;
    Hold<IDirect3DVertexDeclaration9>(state_.declaration, nullptr);
    return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetVertexDeclaration(" + Ptr(declaration) + ")");
    // Only declarations made by CreateVertexDeclaration pass the cast, and null unbinds.
    if (declaration && !dynamic_cast<Declaration*>(declaration)) return D3DERR_INVALIDCALL;
    Hold(state_.declaration, declaration);
    state_.fvf = 0;
    return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetVertexShader(" + Ptr(shader) + ")");
    // Bound without a type check; null unbinds.
    Hold(state_.vertexShader, shader);
    return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetPixelShader(" + Ptr(shader) + ")");
    Hold(state_.pixelShader, shader);
    return D3D_OK;
}

namespace {

template <class T, size_t N, size_t M>
HRESULT StoreConstants(T (&file)[N][M], UINT start, const T* values, UINT count)
{
    // [start, start + count) must lie within the N registers. start is checked first so N - start
    // cannot underflow, and comparing count with N - start keeps a huge count from wrapping. Each
    // register is M values wide, so with M of 4, count 2 copies 8 values.
    if (!values || start > N || count > N - start) return D3DERR_INVALIDCALL;
    std::memcpy(file[start], values, sizeof(T) * M * count);
    return D3D_OK;
}

template <size_t N>
HRESULT StoreBools(BOOL (&file)[N], UINT start, const BOOL* values, UINT count)
{
    if (!values || start > N || count > N - start) return D3DERR_INVALIDCALL;
    // Boolean registers hold one BOOL each, with the same range check.
    std::memcpy(file + start, values, sizeof(BOOL) * count);
    return D3D_OK;
}

}  // namespace

HRESULT Device::SetVertexShaderConstantF(UINT start, const float* values, UINT count)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetVertexShaderConstantF(" + N(start) + "," + N(count) + ")");
    // Float, integer and boolean constants go to separate register files in the state, and each
    // file's dimensions set its bounds.
    return StoreConstants(state_.vsFloat, start, values, count);
}
HRESULT Device::SetVertexShaderConstantI(UINT start, const int* values, UINT count)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetVertexShaderConstantI(" + N(start) + "," + N(count) + ")");
    return StoreConstants(state_.vsInt, start, values, count);
}
HRESULT Device::SetVertexShaderConstantB(UINT start, const BOOL* values, UINT count)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetVertexShaderConstantB(" + N(start) + "," + N(count) + ")");
    return StoreBools(state_.vsBool, start, values, count);
}
HRESULT Device::SetPixelShaderConstantF(UINT start, const float* values, UINT count)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetPixelShaderConstantF(" + N(start) + "," + N(count) + ")");
    return StoreConstants(state_.psFloat, start, values, count);
}
HRESULT Device::SetPixelShaderConstantI(UINT start, const int* values, UINT count)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetPixelShaderConstantI(" + N(start) + "," + N(count) + ")");
    return StoreConstants(state_.psInt, start, values, count);
}
HRESULT Device::SetPixelShaderConstantB(UINT start, const BOOL* values, UINT count)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetPixelShaderConstantB(" + N(start) + "," + N(count) + ")");
    return StoreBools(state_.psBool, start, values, count);
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetStreamSource(" + N(stream) + "," + Ptr(buffer) + "," + N(offset) + "," +
                   N(stride) + ")");
    // Only stream 0 is accepted. Offset and stride are stored unchecked and validated against the
    // buffer size by DrawIndexedPrimitive.
    if (stream != 0) return D3DERR_INVALIDCALL;
    Hold(state_.stream, buffer);
    state_.streamOffset = offset;
    state_.streamStride = stride;
    return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* buffer)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetIndices(" + Ptr(buffer) + ")");
    // Bound without a type check; DrawIndexedPrimitive's cast refuses anything that is not an
    // IndexBuffer.
    Hold(state_.indices, buffer);
    return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable)
{
    KY_D3D9_RECORD("IDirect3DDevice9::LightEnable(" + N(index) + "," + N(enable) + ")");
    if (!state_.lights.count(index)) {
        // A light enabled before it was set is the default white light.
        D3DLIGHT9 light{};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {1, 1, 1, 0};
        light.Direction = {0, 0, 1};
        state_.lights[index] = light;
    }
    // The on/off flag is kept apart from the light, so disabling keeps its parameters.
    state_.lightOn[index] = enable != FALSE;
    return D3D_OK;
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* light)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetLight(" + N(index) + ")");
    // The type must be POINT, SPOT or DIRECTIONAL (1 to 3).
    if (!light || light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
    state_.lights[index] = *light;
    return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* material)
{
    KY_D3D9_RECORD("IDirect3DDevice9::SetMaterial()");
    if (!material) return D3DERR_INVALIDCALL;
    state_.material = *material;
    return D3D_OK;
}

// ---- Scenes, clears, draws ------------------------------------------------------------------------------------------

HRESULT Device::BeginScene()
{
    KY_D3D9_RECORD("IDirect3DDevice9::BeginScene()");
    // Scenes cannot nest. Draw requires a scene to be open, and PresentChain requires none to be.
    if (state_.inScene) return D3DERR_INVALIDCALL;
    state_.inScene = true;
    return D3D_OK;
}

HRESULT Device::EndScene()
{
    KY_D3D9_RECORD("IDirect3DDevice9::EndScene()");
    // Ending a scene that was never begun is refused.
    if (!state_.inScene) return D3DERR_INVALIDCALL;
    state_.inScene = false;
    return D3D_OK;
}

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil)
{
    KY_D3D9_RECORD("IDirect3DDevice9::Clear(" + N(count) + "," + Hex(flags) + "," + Hex(colour) + ")");
    // Refused: a rectangle count with no array, no clear flag at all, or a depth or stencil clear
    // with no depth surface bound.
    if ((count && !rects) || !(flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) ||
        ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !state_.depth))
        return D3DERR_INVALIDCALL;
    // The cleared area starts as the viewport (X 10, Y 20, 100x50 gives {10,20,110,70}) and is cut
    // to the scissor when scissor testing is on.
    const D3DVIEWPORT9& v = state_.viewport;
    RECT area{static_cast<LONG>(v.X), static_cast<LONG>(v.Y), static_cast<LONG>(v.X + v.Width),
              static_cast<LONG>(v.Y + v.Height)};
    if (state_.render[D3DRS_SCISSORTESTENABLE]) area = Intersect(area, state_.scissor);
    std::vector<RECT> areas;
    // With no rectangles the whole area is cleared once; otherwise each rectangle is clipped to
    // it.
    if (!count) areas.push_back(area);
    for (DWORD i = 0; i < count; ++i)
        areas.push_back(Intersect(area, RECT{rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2}));
    // D3DCOLOR packs ARGB with red in bits 16-23, green 8-15, blue 0-7 and alpha 24-31, each
    // scaled to 0..1. 0x80FF0000 gives red 1, green 0, blue 0 and alpha about 0.502.
    const float value[4] = {(colour >> 16 & 0xFF) / 255.0f, (colour >> 8 & 0xFF) / 255.0f, (colour & 0xFF) / 255.0f,
                            (colour >> 24) / 255.0f};
    for (const RECT& r : areas) {
        // Empty or inverted rectangles, such as one lying outside the viewport, are skipped.
        if (r.left >= r.right || r.top >= r.bottom) continue;
        if (gl_) {
            // Colour attachments are gathered only when TARGET is set. targets ends one past the
            // highest bound slot, so an unbound slot in between stays a default attachment.
            KyGpu::Attachment colours[4];
            int targets = 0;
            if (flags & D3DCLEAR_TARGET)
                for (int i = 0; i < 4; ++i)
                    if (Surface* t = SurfaceOf(state_.targets[i])) colours[i] = t->Attachment(), targets = i + 1;
            KyGpu::Attachment depth;
            // The depth attachment is passed only if it has a texture, and ClearRect receives the
            // depth and stencil flags separately.
            if (Surface* d = SurfaceOf(state_.depth)) depth = d->Attachment();
            KyGpu::ClearRect(colours, targets, depth.texture ? &depth : nullptr,
                             KyGpu::PresentRect{r.left, r.top, r.right, r.bottom}, value,
                             (flags & D3DCLEAR_ZBUFFER) != 0, z, (flags & D3DCLEAR_STENCIL) != 0,
                             static_cast<int>(stencil));
        } else if (flags & D3DCLEAR_TARGET) {
            // Without GL only colour is cleared, into each bound target's memory copy and clipped
            // to that target's size; depth and stencil are left as they are.
            for (IDirect3DSurface9* target : state_.targets)
                if (Surface* t = SurfaceOf(target))
                    t->info_.store->Fill(t->face_, t->level_, Intersect(r, RECT{0, 0, t->Width(), t->Height()}),
                                         colour);
        }
    }
    return D3D_OK;
}

HRESULT Device::Draw(D3DPRIMITIVETYPE type, UINT primitives, const void* vertices, UINT stride, UINT vertexCount,
                     const void* indices, D3DFORMAT indexFormat, INT baseVertex, UINT startIndex, bool buffers)
{
    // Every draw needs an open scene and a primitive count from 1 up to the configured maximum.
    if (!state_.inScene || !primitives || primitives > Knobs().maxPrimitiveCount) return D3DERR_INVALIDCALL;
    // When Double() is false the pipeline draws; otherwise the draw is stored as a record.
    if (!Double())
        return pipeline_->Draw(*this, type, primitives, vertices, stride, vertexCount, indices, indexFormat, baseVertex,
                               startIndex);
    // The record keeps the type, count, stride and current FVF. Vertex and index bytes are copied
    // only for user-memory draws, where buffers is false.
    D3D9DrawRecord record{
        static_cast<int>(type), static_cast<int>(primitives), static_cast<int>(stride), state_.fvf, {}, {}};
    if (!buffers) {
        const auto* bytes = static_cast<const uint8_t*>(vertices);
        // vertexCount times stride bytes; 4 vertices of stride 24 copy 96 bytes.
        record.vertices.assign(bytes, bytes + static_cast<size_t>(vertexCount) * stride);
        if (indices) {
            const auto* index = static_cast<const uint8_t*>(indices);
            // The draw's index count times 2 or 4 bytes: 10 triangles as a list with INDEX16 copy
            // 60 bytes.
            const size_t size =
                (indexFormat == D3DFMT_INDEX32 ? 4 : 2) * static_cast<size_t>(VertexCount(type, primitives));
            record.indices.assign(index, index + size);
        }
    }
    RecordDraw(std::move(record));
    return D3D_OK;
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitives, const void* vertices, UINT stride)
{
    KY_D3D9_RECORD("IDirect3DDevice9::DrawPrimitiveUP(" + N(type) + "," + N(primitives) + "," + N(stride) + ")");
    const UINT count = VertexCount(type, primitives);
    // Null vertices, a zero stride or a type with no vertex count are refused before Draw.
    if (!vertices || !stride || !count) return D3DERR_INVALIDCALL;
    const HRESULT result = Draw(type, primitives, vertices, stride, count, nullptr, D3DFMT_UNKNOWN, 0, 0, false);
    // The user-memory draws leave stream 0 unset.
    Hold<IDirect3DVertexBuffer9>(state_.stream, nullptr);
    // Offset and stride go back to zero along with the unbound stream.
    state_.streamOffset = state_.streamStride = 0;
    return result;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT primitives,
                                       const void* indices, D3DFORMAT indexFormat, const void* vertices, UINT stride)
{
    KY_D3D9_RECORD("IDirect3DDevice9::DrawIndexedPrimitiveUP(" + N(type) + "," + N(minIndex) + "," + N(vertexCount) +
                   "," + N(primitives) + "," + N(indexFormat) + "," + N(stride) + ")");
    // The vertices read are [0, minIndex + vertexCount): no index may name
    // one past them.
    const uint64_t vertexEnd = uint64_t{minIndex} + vertexCount;
    // The end may be at most the configured maximum index plus one, and every index is checked
    // against it. With minIndex 2 and vertexCount 4, indices 0 to 5 pass and 6 fails.
    if (!vertices || !indices || !stride || !VertexCount(type, primitives) || !vertexCount ||
        (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32) ||
        vertexEnd > uint64_t{Knobs().maxVertexIndex} + 1 ||
        !IndicesWithin(indices, indexFormat, VertexCount(type, primitives), 0, vertexEnd))
        return D3DERR_INVALIDCALL;
    const HRESULT result =
        Draw(type, primitives, vertices, stride, minIndex + vertexCount, indices, indexFormat, 0, 0, false);
    // Stream and index bindings are both cleared afterwards, whatever Draw returned.
    Hold<IDirect3DVertexBuffer9>(state_.stream, nullptr);
    Hold<IDirect3DIndexBuffer9>(state_.indices, nullptr);
    state_.streamOffset = state_.streamStride = 0;
    return result;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT vertexCount,
                                     UINT startIndex, UINT primitives)
{
    KY_D3D9_RECORD("IDirect3DDevice9::DrawIndexedPrimitive(" + N(type) + "," + N(baseVertex) + "," + N(minIndex) + "," +
                   N(vertexCount) + "," + N(startIndex) + "," + N(primitives) + ")");
    // Only this device's own buffer classes pass the casts. A missing stream or index buffer, a
    // zero stride, a type with no vertex count or a zero vertex count is refused.
    auto* stream = dynamic_cast<VertexBuffer*>(state_.stream);
    auto* indices = dynamic_cast<IndexBuffer*>(state_.indices);
    if (!stream || !indices || !state_.streamStride || !VertexCount(type, primitives) || !vertexCount)
        return D3DERR_INVALIDCALL;
    const size_t indexSize = indices->format_ == D3DFMT_INDEX32 ? 4 : 2;
    const size_t indexCount = VertexCount(type, primitives);
    // The indices read must lie in the buffer: INDEX16 with startIndex 6 and 30 indices needs 72
    // bytes.
    if ((startIndex + indexCount) * indexSize > indices->data_.size()) return D3DERR_INVALIDCALL;
    // The vertices the draw names, [baseVertex + minIndex, + vertexCount),
    // and those its indices name, lie inside the stream after its offset.
    const int64_t firstVertex = int64_t{baseVertex} + minIndex;
    // Whole vertices available after the offset, with none if the offset passes the end. 1000
    // bytes at offset 40 with stride 24 give 40.
    const uint64_t streamVertices = state_.streamOffset <= stream->data_.size()
                                        ? (stream->data_.size() - state_.streamOffset) / state_.streamStride
                                        : 0;
    // Both the declared range and every index plus baseVertex must fall within those vertices, and
    // a negative first vertex is refused.
    if (firstVertex < 0 || static_cast<uint64_t>(firstVertex) + vertexCount > streamVertices ||
        !IndicesWithin(indices->data_.data() + startIndex * indexSize, indices->format_, indexCount, baseVertex,
                       streamVertices))
        return D3DERR_INVALIDCALL;
    // Buffer draws pass no data pointers, and the final true tells Draw that the bound buffers
    // hold the data.
    return Draw(type, primitives, nullptr, state_.streamStride, minIndex + vertexCount, nullptr, indices->format_,
                baseVertex, startIndex, true);
}

// ---- Presentation -------------------------------------------------------------------------------------------------

HRESULT Device::Present(const RECT* source, const RECT* destination, HWND window, const void*)
{
    KY_D3D9_RECORD("IDirect3DDevice9::Present(" + RectText(source) + "," + RectText(destination) + ")");
    // The device's Present and the swap chain's both go through PresentChain, and the dirty-region
    // argument is ignored.
    return PresentChain(source, destination, window);
}

HRESULT Device::PresentChain(const RECT* source, const RECT* destination, HWND window)
{
    // A lost device is reported first, then an open scene refuses the present. Without GL nothing
    // is shown and the call still succeeds.
    if (DeviceLost()) return D3DERR_DEVICELOST;
    if (state_.inScene) return D3DERR_INVALIDCALL;
    if (!gl_) return D3D_OK;
    // A window passed in overrides the device window.
    HWND target = window ? window : window_;
    Store& store = *backBuffer_->info_.store;
    int width = 0, height = 0;
    // The destination defaults to the window's drawable size, so that size must be readable for
    // any present.
    if (!KyGpu::WindowDrawableSize(target, &width, &height)) return D3DERR_INVALIDCALL;
    const RECT from = source ? *source : RECT{0, 0, store.width_, store.height_};
    const RECT to = destination ? *destination : RECT{0, 0, width, height};
    // The source must lie within the back buffer and be non-empty.
    if (from.left < 0 || from.top < 0 || from.right > store.width_ || from.bottom > store.height_ ||
        from.left >= from.right || from.top >= from.bottom)
        return D3DERR_INVALIDCALL;
    KyGpu::Texture resolved;
    const KyGpu::Texture* shown = &store.core_;
    // A multisampled back buffer is first resolved into a temporary single-sample texture of the
    // same format and size, which is destroyed after presenting.
    if (shown->kind == KyGpu::TextureKind::Multisample) {
        resolved.format = shown->format;
        resolved.width = shown->width;
        resolved.height = shown->height;
        if (!KyGpu::TextureCreate(&resolved)) return D3DERR_INVALIDCALL;
        KyGpu::Resolve(resolved, 0, 0, *shown);
        shown = &resolved;
    }
    // Scaling is requested whenever the rectangles differ in width or height: 800x600 shown in
    // 1024x768 is scaled, while a same-sized but offset destination is not.
    const bool scaled = to.right - to.left != from.right - from.left || to.bottom - to.top != from.bottom - from.top;
    // Immediate presentation passes an interval of 0, and every other presentation interval passes
    // 1.
    const bool shownOk =
        KyGpu::Present(target, *shown, KyGpu::PresentRect{from.left, from.top, from.right, from.bottom},
                       KyGpu::PresentRect{to.left, to.top, to.right, to.bottom}, scaled,
                       parameters_.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
    // resolved keeps its default name unless TextureCreate ran, so only the temporary is
    // destroyed, never the back buffer's own texture.
    if (resolved.name) KyGpu::TextureDestroy(&resolved);
    return shownOk ? D3D_OK : D3DERR_INVALIDCALL;
}

// Each swap chain holds a device reference for its whole life and drops it in the destructor, so
// the device outlives every chain it hands out.
SwapChain::SwapChain(Device* device) : device_(device) { device_->AddRef(); }

SwapChain::~SwapChain() { device_->Release(); }

HRESULT SwapChain::Present(const RECT* source, const RECT* destination, HWND window, const void*, DWORD flags)
{
    KY_D3D9_RECORD("IDirect3DSwapChain9::Present(" + RectText(source) + "," + RectText(destination) + "," + Hex(flags) +
                   ")");
    // The flags are recorded but not passed on.
    return device_->PresentChain(source, destination, window);
}

}  // namespace KyPlatform::D9
