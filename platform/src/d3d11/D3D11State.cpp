// State objects and their core forms.
#include <cfloat>

#include "D3D11Objects.h"

namespace KyPlatform {
namespace {

// Maps a D3D11 blend factor to its GL equivalent; any value not listed in the switch falls through
// and yields GL_ONE.
GLenum BlendFactor(D3D11_BLEND blend)
{
    switch (blend) {
    case D3D11_BLEND_ZERO: return GL_ZERO;
    case D3D11_BLEND_ONE: return GL_ONE;
    case D3D11_BLEND_SRC_COLOR: return GL_SRC_COLOR;
    case D3D11_BLEND_INV_SRC_COLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3D11_BLEND_SRC_ALPHA: return GL_SRC_ALPHA;
    case D3D11_BLEND_INV_SRC_ALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3D11_BLEND_DEST_ALPHA: return GL_DST_ALPHA;
    case D3D11_BLEND_INV_DEST_ALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3D11_BLEND_DEST_COLOR: return GL_DST_COLOR;
    case D3D11_BLEND_INV_DEST_COLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3D11_BLEND_SRC_ALPHA_SAT: return GL_SRC_ALPHA_SATURATE;
    case D3D11_BLEND_BLEND_FACTOR: return GL_CONSTANT_COLOR;
    case D3D11_BLEND_INV_BLEND_FACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    }
    return GL_ONE;
}

// GL_FUNC_ADD covers D3D11_BLEND_OP_ADD and any value outside the four listed operations.
GLenum BlendOp(D3D11_BLEND_OP op)
{
    switch (op) {
    case D3D11_BLEND_OP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3D11_BLEND_OP_REV_SUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3D11_BLEND_OP_MIN: return GL_MIN;
    case D3D11_BLEND_OP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
    }
}

GLenum StencilOp(D3D11_STENCIL_OP op)
{
    // D3D11 stencil ops are numbered from 1, so slot 0 is filler and the enum value indexes the
    // table directly; for example D3D11_STENCIL_OP_REPLACE (3) selects GL_REPLACE.
    constexpr GLenum kOps[] = {GL_KEEP, GL_KEEP,   GL_ZERO,      GL_REPLACE,  GL_INCR,
                               GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    // Values of 9 or more fall back to GL_KEEP instead of reading past the table.
    return op < 9 ? kOps[op] : GL_KEEP;
}

// GL_CLAMP_TO_EDGE serves D3D11_TEXTURE_ADDRESS_CLAMP and any unlisted mode.
GLenum Wrap(D3D11_TEXTURE_ADDRESS_MODE mode)
{
    switch (mode) {
    case D3D11_TEXTURE_ADDRESS_WRAP: return GL_REPEAT;
    case D3D11_TEXTURE_ADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3D11_TEXTURE_ADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3D11_TEXTURE_ADDRESS_MIRROR_ONCE: return GL_MIRROR_CLAMP_TO_EDGE;
    default: return GL_CLAMP_TO_EDGE;
    }
}

}  // namespace

// Same layout as the stencil table: comparison functions run from NEVER at 1 to ALWAYS at 8, so
// D3D11_COMPARISON_LESS (2) picks GL_LESS, while slot 0 and any value of 9 or more give GL_ALWAYS.
GLenum CompareFunc(D3D11_COMPARISON_FUNC func)
{
    constexpr GLenum kFuncs[] = {GL_ALWAYS,  GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                 GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return func < 9 ? kFuncs[func] : GL_ALWAYS;
}

KyGpu::BlendState CoreBlend(const D3D11_BLEND_DESC* desc)
{
    // Only render target 0 is read, so per-target settings in the other slots have no effect; a
    // null description returns the BlendState defaults unchanged.
    KyGpu::BlendState state;
    if (!desc) return state;
    const D3D11_RENDER_TARGET_BLEND_DESC& rt = desc->RenderTarget[0];
    state.enable = rt.BlendEnable != 0;
    state.source = BlendFactor(rt.SrcBlend);
    state.destination = BlendFactor(rt.DestBlend);
    state.op = BlendOp(rt.BlendOp);
    state.sourceAlpha = BlendFactor(rt.SrcBlendAlpha);
    state.destinationAlpha = BlendFactor(rt.DestBlendAlpha);
    state.opAlpha = BlendOp(rt.BlendOpAlpha);
    // Keeps the low four bits, one per colour channel.
    state.writeMask = rt.RenderTargetWriteMask & 0xF;
    state.alphaToCoverage = desc->AlphaToCoverageEnable != 0;
    return state;
}

KyGpu::DepthState CoreDepth(const D3D11_DEPTH_STENCIL_DESC* desc)
{
    // A null description returns the DepthState defaults unchanged.
    KyGpu::DepthState state;
    if (!desc) return state;
    state.enable = desc->DepthEnable != 0;
    // Depth writes are on only for D3D11_DEPTH_WRITE_MASK_ALL; the zero mask turns them off.
    state.write = desc->DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL;
    state.func = CompareFunc(desc->DepthFunc);
    state.stencil = desc->StencilEnable != 0;
    state.readMask = desc->StencilReadMask;
    state.writeMask = desc->StencilWriteMask;
    // Index 0 of every per-face stencil array holds front-face settings and index 1 back-face
    // settings.
    const D3D11_DEPTH_STENCILOP_DESC* faces[2] = {&desc->FrontFace, &desc->BackFace};
    for (int i = 0; i < 2; ++i) {
        state.stencilFunc[i] = CompareFunc(faces[i]->StencilFunc);
        state.stencilFail[i] = StencilOp(faces[i]->StencilFailOp);
        state.depthFail[i] = StencilOp(faces[i]->StencilDepthFailOp);
        state.pass[i] = StencilOp(faces[i]->StencilPassOp);
    }
    return state;
}

KyGpu::RasterState CoreRaster(const D3D11_RASTERIZER_DESC* desc)
{
    KyGpu::RasterState state;
    state.cull = 2;  // the default state culls back faces
    if (!desc) return state;
    state.wireframe = desc->FillMode == D3D11_FILL_WIREFRAME;
    // Cull is encoded 1 for front faces, 2 for back faces and 0 for D3D11_CULL_NONE or any other
    // value.
    state.cull = desc->CullMode == D3D11_CULL_FRONT ? 1 : desc->CullMode == D3D11_CULL_BACK ? 2 : 0;
    state.frontCounterClockwise = desc->FrontCounterClockwise != 0;
    // D3D11 gives the constant bias as an integer; it is passed on as a float without rescaling.
    state.depthBias = static_cast<float>(desc->DepthBias);
    state.slopeBias = desc->SlopeScaledDepthBias;
    state.depthClip = desc->DepthClipEnable != 0;
    state.scissor = desc->ScissorEnable != 0;
    return state;
}

// Builds the description used when none is supplied: trilinear filtering, clamp addressing on all
// three axes, white border, no comparison and an unbounded LOD range.
D3D11_SAMPLER_DESC DefaultSamplerDesc()
{
    D3D11_SAMPLER_DESC desc{};
    desc.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    desc.AddressU = desc.AddressV = desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    desc.MaxAnisotropy = 1;
    desc.ComparisonFunc = D3D11_COMPARISON_NEVER;
    desc.BorderColor[0] = desc.BorderColor[1] = desc.BorderColor[2] = desc.BorderColor[3] = 1.0f;
    desc.MinLOD = -FLT_MAX;
    desc.MaxLOD = FLT_MAX;
    return desc;
}

// desc_ keeps the caller's description even when no GL context is live, in which case the
// constructor returns before any GL sampler is created.
SamplerStateObject::SamplerStateObject(const D3D11_SAMPLER_DESC& desc) : desc_(desc)
{
    if (!live_.gl) return;
    KyGpu::SamplerDesc core;
    const UINT filter = desc.Filter;
    // The anisotropic bit forces min, mag and mip filtering to linear, giving GL_LINEAR with
    // GL_LINEAR_MIPMAP_LINEAR; without it, a filter with only the bit tested for magLinear gives
    // GL_LINEAR magnification and GL_NEAREST_MIPMAP_NEAREST minification.
    const bool anisotropic = (filter & 0x40) != 0;
    const bool mipLinear = (filter & 0x1) || anisotropic;
    const bool magLinear = (filter & 0x4) || anisotropic;
    const bool minLinear = (filter & 0x10) || anisotropic;
    core.magFilter = magLinear ? GL_LINEAR : GL_NEAREST;
    core.minFilter = minLinear ? (mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                               : (mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    core.wrap[0] = Wrap(desc.AddressU);
    core.wrap[1] = Wrap(desc.AddressV);
    core.wrap[2] = Wrap(desc.AddressW);
    // MaxAnisotropy is honoured only for anisotropic filters; every other filter gets 1.
    core.anisotropy = anisotropic ? static_cast<float>(desc.MaxAnisotropy) : 1.0f;
    core.lodBias = desc.MipLODBias;
    // LOD limits are clamped to plus or minus 1000, so the -FLT_MAX and FLT_MAX defaults from
    // DefaultSamplerDesc become -1000 and 1000.
    core.minLod = desc.MinLOD < -1000 ? -1000 : desc.MinLOD;
    core.maxLod = desc.MaxLOD > 1000 ? 1000 : desc.MaxLOD;
    // The comparison function is set only when the 0x80 filter bit is present; otherwise
    // core.compare keeps its default.
    if (filter & 0x80) core.compare = CompareFunc(desc.ComparisonFunc);
    for (int i = 0; i < 4; ++i) core.border[i] = desc.BorderColor[i];
    name_ = KyGpu::SamplerCreate(core);
}

SamplerStateObject::~SamplerStateObject()
{
    // Releases the GL sampler only if one was created.
    if (name_) KyGpu::SamplerDestroy(name_);
}

}  // namespace KyPlatform
