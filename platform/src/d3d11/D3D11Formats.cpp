// DXGI formats: their core forms, what CheckFormatSupport answers, their
// vertex-attribute forms and their names.
#include "D3D11Objects.h"

namespace KyPlatform {
namespace {

// Bits a sampled texture format reports: 2D, 3D and cube textures, shader sampling and mip levels.
// Rows OR this with the other groups.
constexpr UINT kTexture = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_TEXTURE3D |
                          D3D11_FORMAT_SUPPORT_TEXTURECUBE | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE |
                          D3D11_FORMAT_SUPPORT_MIP;
// Bits a format usable as a colour render target reports: blending, multisampled rendering and
// resolve.
constexpr UINT kTarget = D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_BLENDABLE |
                         D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET | D3D11_FORMAT_SUPPORT_MULTISAMPLE_RESOLVE;
constexpr UINT kVertex = D3D11_FORMAT_SUPPORT_BUFFER | D3D11_FORMAT_SUPPORT_IA_VERTEX_BUFFER;
// Depth formats report 2D textures and depth-stencil use but not shader sampling; their typeless
// and X8 rows carry the sampling bits instead.
constexpr UINT kDepth =
    D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_DEPTH_STENCIL | D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET;

// One DXGI format: its name, its core format, its support bits, and how it reads as a vertex
// attribute. A components value of 0 marks a format that is not a vertex attribute.
struct FormatRow {
    DXGI_FORMAT format;
    const char* name;
    KyGpu::Format core;
    UINT support;
    // Vertex attribute: components (GL_BGRA for B, G, R, A bytes), type,
    // normalised, integer.
    int components;
    // The GL component type, such as GL_FLOAT, GL_HALF_FLOAT or GL_UNSIGNED_BYTE; it is 0 for
    // non-attribute rows.
    GLenum type;
    // True when integer bytes are scaled into 0..1, as for the UNORM rows.
    bool normalised;
    uint8_t componentType;  // KyShader::ComponentType
};

// Looked up by a linear first-match search, so each DXGI format appears once. Typeless rows carry
// the core format of their typed views. Only the B8G8R8A8 row uses GL_BGRA as its component count.
constexpr FormatRow kRows[] = {
    {DXGI_FORMAT_R32G32B32A32_FLOAT, "R32G32B32A32_FLOAT", KyGpu::Format::RGBA32F, kTexture | kTarget | kVertex, 4,
     GL_FLOAT, false, KyShader::kFloat},
    {DXGI_FORMAT_R32G32B32_FLOAT, "R32G32B32_FLOAT", KyGpu::Format::Unknown, kVertex, 3, GL_FLOAT, false,
     KyShader::kFloat},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, "R16G16B16A16_FLOAT", KyGpu::Format::RGBA16F, kTexture | kTarget | kVertex, 4,
     GL_HALF_FLOAT, false, KyShader::kFloat},
    {DXGI_FORMAT_R16G16B16A16_UNORM, "R16G16B16A16_UNORM", KyGpu::Format::RGBA16, kTexture | kTarget | kVertex, 4,
     GL_UNSIGNED_SHORT, true, KyShader::kFloat},
    {DXGI_FORMAT_R32G32_FLOAT, "R32G32_FLOAT", KyGpu::Format::RG32F, kTexture | kTarget | kVertex, 2, GL_FLOAT, false,
     KyShader::kFloat},
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, "R8G8B8A8_TYPELESS", KyGpu::Format::RGBA8, kTexture, 0, 0, false, 0},
    {DXGI_FORMAT_R8G8B8A8_UNORM, "R8G8B8A8_UNORM", KyGpu::Format::RGBA8,
     kTexture | kTarget | kVertex | D3D11_FORMAT_SUPPORT_DISPLAY, 4, GL_UNSIGNED_BYTE, true, KyShader::kFloat},
    {DXGI_FORMAT_R8G8B8A8_UINT, "R8G8B8A8_UINT", KyGpu::Format::Unknown, kVertex, 4, GL_UNSIGNED_BYTE, false,
     KyShader::kUint},
    {DXGI_FORMAT_R16G16_FLOAT, "R16G16_FLOAT", KyGpu::Format::RG16F, kTexture | kTarget | kVertex, 2, GL_HALF_FLOAT,
     false, KyShader::kFloat},
    {DXGI_FORMAT_R16G16_UNORM, "R16G16_UNORM", KyGpu::Format::RG16, kTexture | kTarget | kVertex, 2, GL_UNSIGNED_SHORT,
     true, KyShader::kFloat},
    {DXGI_FORMAT_R32_TYPELESS, "R32_TYPELESS", KyGpu::Format::R32F, D3D11_FORMAT_SUPPORT_TEXTURE2D, 0, 0, false, 0},
    {DXGI_FORMAT_D32_FLOAT, "D32_FLOAT", KyGpu::Format::D32F, kDepth, 0, 0, false, 0},
    {DXGI_FORMAT_R32_FLOAT, "R32_FLOAT", KyGpu::Format::R32F, kTexture | kTarget | kVertex, 1, GL_FLOAT, false,
     KyShader::kFloat},
    {DXGI_FORMAT_R32_UINT, "R32_UINT", KyGpu::Format::Unknown,
     D3D11_FORMAT_SUPPORT_BUFFER | D3D11_FORMAT_SUPPORT_IA_INDEX_BUFFER, 0, 0, false, 0},
    {DXGI_FORMAT_R24G8_TYPELESS, "R24G8_TYPELESS", KyGpu::Format::D24S8, D3D11_FORMAT_SUPPORT_TEXTURE2D, 0, 0, false,
     0},
    {DXGI_FORMAT_D24_UNORM_S8_UINT, "D24_UNORM_S8_UINT", KyGpu::Format::D24S8, kDepth, 0, 0, false, 0},
    {DXGI_FORMAT_R24_UNORM_X8_TYPELESS, "R24_UNORM_X8_TYPELESS", KyGpu::Format::D24S8, kTexture, 0, 0, false, 0},
    {DXGI_FORMAT_R8G8_UNORM, "R8G8_UNORM", KyGpu::Format::RG8, kTexture | kTarget | kVertex, 2, GL_UNSIGNED_BYTE, true,
     KyShader::kFloat},
    {DXGI_FORMAT_R16_FLOAT, "R16_FLOAT", KyGpu::Format::R16F, kTexture | kTarget, 1, GL_HALF_FLOAT, false,
     KyShader::kFloat},
    {DXGI_FORMAT_D16_UNORM, "D16_UNORM", KyGpu::Format::D16, kDepth, 0, 0, false, 0},
    {DXGI_FORMAT_R16_UNORM, "R16_UNORM", KyGpu::Format::R16, kTexture | kTarget, 1, GL_UNSIGNED_SHORT, true,
     KyShader::kFloat},
    {DXGI_FORMAT_R16_UINT, "R16_UINT", KyGpu::Format::Unknown,
     D3D11_FORMAT_SUPPORT_BUFFER | D3D11_FORMAT_SUPPORT_IA_INDEX_BUFFER, 0, 0, false, 0},
    {DXGI_FORMAT_R8_UNORM, "R8_UNORM", KyGpu::Format::R8, kTexture | kTarget, 1, GL_UNSIGNED_BYTE, true,
     KyShader::kFloat},
    {DXGI_FORMAT_BC1_UNORM, "BC1_UNORM", KyGpu::Format::BC1, kTexture, 0, 0, false, 0},
    {DXGI_FORMAT_BC2_UNORM, "BC2_UNORM", KyGpu::Format::BC2, kTexture, 0, 0, false, 0},
    {DXGI_FORMAT_BC3_UNORM, "BC3_UNORM", KyGpu::Format::BC3, kTexture, 0, 0, false, 0},
    {DXGI_FORMAT_B5G6R5_UNORM, "B5G6R5_UNORM", KyGpu::Format::RGB565, kTexture | kTarget, 0, 0, false, 0},
    {DXGI_FORMAT_B8G8R8A8_UNORM, "B8G8R8A8_UNORM", KyGpu::Format::BGRA8,
     kTexture | kTarget | kVertex | D3D11_FORMAT_SUPPORT_DISPLAY, GL_BGRA, GL_UNSIGNED_BYTE, true, KyShader::kFloat},
    {DXGI_FORMAT_B8G8R8X8_UNORM, "B8G8R8X8_UNORM", KyGpu::Format::BGRX8, kTexture | kTarget, 0, 0, false, 0},
};

// Returns nullptr for a format with no row; every public function below turns that into its own
// empty answer.
const FormatRow* RowOf(DXGI_FORMAT format)
{
    for (const FormatRow& row : kRows)
        if (row.format == format) return &row;
    return nullptr;
}

}  // namespace

// bindFlags matter only for R32_TYPELESS. With D3D11_BIND_DEPTH_STENCIL set it becomes D32F,
// otherwise its row gives R32F. Formats with no row give Unknown.
KyGpu::Format CoreFormat(DXGI_FORMAT format, UINT bindFlags)
{
    if (format == DXGI_FORMAT_R32_TYPELESS && (bindFlags & D3D11_BIND_DEPTH_STENCIL)) return KyGpu::Format::D32F;
    const FormatRow* row = RowOf(format);
    return row ? row->core : KyGpu::Format::Unknown;
}

// Returns 0 for formats with no row. A compressed core format (the BC rows) loses every bit when a
// live context lacks s3tc. With no live context, the row's bits are returned unchanged.
UINT FormatSupport(DXGI_FORMAT format)
{
    const FormatRow* row = RowOf(format);
    if (!row) return 0;
    UINT support = row->support;
    const bool compressed = KyGpu::Info(row->core).compressed;
    if (compressed && !(KyGpu::ContextLive() ? KyGpu::ContextCaps().s3tc : true)) support = 0;
    return support;
}

// Returns false, without touching either output, for formats with no row or with 0 components,
// such as D32_FLOAT or the index formats R16_UINT and R32_UINT. Example: R8G8B8A8_UINT gives 4
// unsigned bytes, not normalised, with integer set.
bool VertexFormat(DXGI_FORMAT format, KyGpu::VertexAttribute* attribute, uint8_t* componentType)
{
    const FormatRow* row = RowOf(format);
    if (!row || row->components == 0) return false;
    attribute->components = row->components;
    attribute->type = row->type;
    attribute->normalised = row->normalised;
    // Any component type other than float (uint or sint) marks the attribute as integer.
    attribute->integer = row->componentType != KyShader::kFloat;
    *componentType = row->componentType;
    return true;
}

// Returns "UNKNOWN" for a format with no row.
const char* FormatName(DXGI_FORMAT format)
{
    const FormatRow* row = RowOf(format);
    return row ? row->name : "UNKNOWN";
}

}  // namespace KyPlatform
