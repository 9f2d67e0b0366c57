/*
 * Declares descriptor structs, enumerations and abstract interfaces. A caller fills a descriptor,
 * passes it to a Create method of ID3D11Device and receives an interface pointer, then binds that
 * object through ID3D11DeviceContext before calling Draw or DrawIndexed. The device and its
 * immediate context come together from D3D11CreateDevice, which is reached through a
 * PFN_D3D11_CREATE_DEVICE pointer. Every interface derives from IUnknown and has a protected
 * destructor, so an object can only be ended through Release. Flags are macros OR-ed into UINT
 * fields, while single choices are enums with a fixed underlying type, so each struct keeps its
 * layout.
 */
#pragma once
// Direct3D 11 as far as the engine's renderer uses it: the device, its
// immediate context, resources, views, state objects, shaders and input
// layouts. The module is "d3d11.dll"; D3D11CreateDevice is bound at run time.
// Enumerations keep their public numbers.
//
// Shader code is a record of the project's own format (win/kyshader.h);
// anything else is refused with E_INVALIDARG.
#include "dxgi.h"
#include "types.h"

// Passed as sdkVersion to D3D11CreateDevice.
#define D3D11_SDK_VERSION 7u
// A bit for the flags of D3D11CreateDevice. Device flags are OR-ed, so any further flag takes
// another power of two.
#define D3D11_CREATE_DEVICE_SINGLETHREADED 0x1u

// Each value holds the major and minor level in hex digits: 0xb100 is 11_1 and 0xa000 is 10_0.
// Comparing values therefore orders the levels, and >= D3D_FEATURE_LEVEL_11_0 tests for at least
// 11_0.
enum D3D_FEATURE_LEVEL : INT {
    D3D_FEATURE_LEVEL_9_1 = 0x9100,
    D3D_FEATURE_LEVEL_9_2 = 0x9200,
    D3D_FEATURE_LEVEL_9_3 = 0x9300,
    D3D_FEATURE_LEVEL_10_0 = 0xa000,
    D3D_FEATURE_LEVEL_10_1 = 0xa100,
    D3D_FEATURE_LEVEL_11_0 = 0xb000,
    D3D_FEATURE_LEVEL_11_1 = 0xb100,
};

// Matches the rule given at D3D11CreateDevice: UNKNOWN goes with an adapter, HARDWARE with none.
enum D3D_DRIVER_TYPE : INT { D3D_DRIVER_TYPE_UNKNOWN = 0, D3D_DRIVER_TYPE_HARDWARE = 1 };

// In Direct3D 11, IMMUTABLE resources need their data at creation, DYNAMIC ones are written by the
// CPU through Map, and STAGING ones carry copies between GPU and CPU.
enum D3D11_USAGE : UINT {
    D3D11_USAGE_DEFAULT = 0,
    D3D11_USAGE_IMMUTABLE = 1,
    D3D11_USAGE_DYNAMIC = 2,
    D3D11_USAGE_STAGING = 3
};

// Bind flags are bits OR-ed into BindFlags. A texture that is both drawn into and sampled uses
// 0x20 | 0x8 = 0x28.
#define D3D11_BIND_VERTEX_BUFFER 0x1u
#define D3D11_BIND_INDEX_BUFFER 0x2u
#define D3D11_BIND_CONSTANT_BUFFER 0x4u
#define D3D11_BIND_SHADER_RESOURCE 0x8u
#define D3D11_BIND_RENDER_TARGET 0x20u
#define D3D11_BIND_DEPTH_STENCIL 0x40u
// These go into CPUAccessFlags, a field of their own, so they never mix with the bind bits.
#define D3D11_CPU_ACCESS_WRITE 0x10000u
#define D3D11_CPU_ACCESS_READ 0x20000u
// Set in MiscFlags. In Direct3D 11 a cube texture is a 2D array whose ArraySize is a multiple of
// 6.
#define D3D11_RESOURCE_MISC_TEXTURECUBE 0x4u
// OR-ed into the flags of ClearDepthStencilView: 0x1 | 0x2 = 0x3 clears both depth and stencil.
#define D3D11_CLEAR_DEPTH 0x1u
#define D3D11_CLEAR_STENCIL 0x2u
// One bit per channel, from red 0x1 to alpha 0x8, so the value fits the BYTE
// RenderTargetWriteMask.
#define D3D11_COLOR_WRITE_ENABLE_ALL 0xFu
// Put in AlignedByteOffset, this places an element right after the previous one in the same slot.
#define D3D11_APPEND_ALIGNED_ELEMENT 0xFFFFFFFFu
// All bits set: the sampleMask for OMSetBlendState that keeps every sample.
#define D3D11_DEFAULT_SAMPLE_MASK 0xFFFFFFFFu

// CheckFormatSupport reports these bits OR-ed together. A format usable as both a 2D texture and a
// render target reports at least 0x20 | 0x4000 = 0x4020, so test each need with support & bit.
#define D3D11_FORMAT_SUPPORT_BUFFER 0x1u
#define D3D11_FORMAT_SUPPORT_IA_VERTEX_BUFFER 0x2u
#define D3D11_FORMAT_SUPPORT_IA_INDEX_BUFFER 0x4u
#define D3D11_FORMAT_SUPPORT_TEXTURE2D 0x20u
#define D3D11_FORMAT_SUPPORT_TEXTURE3D 0x40u
#define D3D11_FORMAT_SUPPORT_TEXTURECUBE 0x80u
#define D3D11_FORMAT_SUPPORT_SHADER_SAMPLE 0x200u
#define D3D11_FORMAT_SUPPORT_MIP 0x1000u
#define D3D11_FORMAT_SUPPORT_RENDER_TARGET 0x4000u
#define D3D11_FORMAT_SUPPORT_BLENDABLE 0x8000u
#define D3D11_FORMAT_SUPPORT_DEPTH_STENCIL 0x10000u
#define D3D11_FORMAT_SUPPORT_MULTISAMPLE_RESOLVE 0x40000u
#define D3D11_FORMAT_SUPPORT_DISPLAY 0x80000u
#define D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET 0x200000u

// Limits of feature level 11_0.
#define D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION 16384u
// This is also the length of D3D11_BLEND_DESC::RenderTarget and the most views OMSetRenderTargets
// may take.
#define D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT 8u
// Constant buffer slots run from 0 to 13, so startSlot + count in the SetConstantBuffers calls
// must not exceed 14.
#define D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT 14u
#define D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT 128u
// Sampler slots for PSSetSamplers run from 0 to 15.
#define D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT 16u
// Vertex buffer slots for IASetVertexBuffers, and the InputSlot of each input element, run from 0
// to 31.
#define D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT 32u

// READ_WRITE (3) equals READ | WRITE in value. In Direct3D 11, WRITE_DISCARD and
// WRITE_NO_OVERWRITE are used on DYNAMIC resources.
enum D3D11_MAP : UINT {
    D3D11_MAP_READ = 1,
    D3D11_MAP_WRITE = 2,
    D3D11_MAP_READ_WRITE = 3,
    D3D11_MAP_WRITE_DISCARD = 4,
    D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};

// The numbers have gaps (2 is missing here), so they cannot index a dense table without spare
// entries.
enum D3D11_RESOURCE_DIMENSION : UINT {
    D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
    D3D11_RESOURCE_DIMENSION_BUFFER = 1,
    D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
    D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4,
};

// The ViewDimension of a view descriptor; it chooses which member of the descriptor's union is
// read.
enum D3D11_SRV_DIMENSION : UINT {
    D3D11_SRV_DIMENSION_UNKNOWN = 0,
    D3D11_SRV_DIMENSION_TEXTURE2D = 4,
    D3D11_SRV_DIMENSION_TEXTURE2DARRAY = 5,
    D3D11_SRV_DIMENSION_TEXTURE2DMS = 6,
    D3D11_SRV_DIMENSION_TEXTURE3D = 8,
    D3D11_SRV_DIMENSION_TEXTURECUBE = 9,
};

enum D3D11_RTV_DIMENSION : UINT {
    D3D11_RTV_DIMENSION_UNKNOWN = 0,
    D3D11_RTV_DIMENSION_TEXTURE2D = 4,
    D3D11_RTV_DIMENSION_TEXTURE2DARRAY = 5,
    D3D11_RTV_DIMENSION_TEXTURE2DMS = 6,
};

enum D3D11_DSV_DIMENSION : UINT {
    D3D11_DSV_DIMENSION_UNKNOWN = 0,
    D3D11_DSV_DIMENSION_TEXTURE2D = 3,
    D3D11_DSV_DIMENSION_TEXTURE2DARRAY = 4,
    D3D11_DSV_DIMENSION_TEXTURE2DMS = 5,
};

// Like most enums in this header, these start at 1. A zero-filled descriptor therefore holds no
// named value, so each field must be set explicitly.
enum D3D11_BLEND : UINT {
    D3D11_BLEND_ZERO = 1,
    D3D11_BLEND_ONE = 2,
    D3D11_BLEND_SRC_COLOR = 3,
    D3D11_BLEND_INV_SRC_COLOR = 4,
    D3D11_BLEND_SRC_ALPHA = 5,
    D3D11_BLEND_INV_SRC_ALPHA = 6,
    D3D11_BLEND_DEST_ALPHA = 7,
    D3D11_BLEND_INV_DEST_ALPHA = 8,
    D3D11_BLEND_DEST_COLOR = 9,
    D3D11_BLEND_INV_DEST_COLOR = 10,
    D3D11_BLEND_SRC_ALPHA_SAT = 11,
    // These use the factor passed to OMSetBlendState rather than a pixel value.
    D3D11_BLEND_BLEND_FACTOR = 14,
    D3D11_BLEND_INV_BLEND_FACTOR = 15,
};

enum D3D11_BLEND_OP : UINT {
    D3D11_BLEND_OP_ADD = 1,
    D3D11_BLEND_OP_SUBTRACT = 2,
    D3D11_BLEND_OP_REV_SUBTRACT = 3,
    D3D11_BLEND_OP_MIN = 4,
    D3D11_BLEND_OP_MAX = 5,
};

// ALWAYS passes every test and NEVER passes none; LESS passes when the incoming value is below the
// stored one.
enum D3D11_COMPARISON_FUNC : UINT {
    D3D11_COMPARISON_NEVER = 1,
    D3D11_COMPARISON_LESS = 2,
    D3D11_COMPARISON_EQUAL = 3,
    D3D11_COMPARISON_LESS_EQUAL = 4,
    D3D11_COMPARISON_GREATER = 5,
    D3D11_COMPARISON_NOT_EQUAL = 6,
    D3D11_COMPARISON_GREATER_EQUAL = 7,
    D3D11_COMPARISON_ALWAYS = 8,
};

// ZERO keeps depth testing on but stops writes to the depth buffer.
enum D3D11_DEPTH_WRITE_MASK : UINT { D3D11_DEPTH_WRITE_MASK_ZERO = 0, D3D11_DEPTH_WRITE_MASK_ALL = 1 };

// Chosen per face in D3D11_DEPTH_STENCILOP_DESC. The _SAT forms clamp at the ends of the 8-bit
// stencil range, while INCR and DECR wrap around.
enum D3D11_STENCIL_OP : UINT {
    D3D11_STENCIL_OP_KEEP = 1,
    D3D11_STENCIL_OP_ZERO = 2,
    D3D11_STENCIL_OP_REPLACE = 3,
    D3D11_STENCIL_OP_INCR_SAT = 4,
    D3D11_STENCIL_OP_DECR_SAT = 5,
    D3D11_STENCIL_OP_INVERT = 6,
    D3D11_STENCIL_OP_INCR = 7,
    D3D11_STENCIL_OP_DECR = 8,
};

// Fill modes start at 2 and cull modes at 1, so zero is a valid mode for neither.
enum D3D11_FILL_MODE : UINT { D3D11_FILL_WIREFRAME = 2, D3D11_FILL_SOLID = 3 };
enum D3D11_CULL_MODE : UINT { D3D11_CULL_NONE = 1, D3D11_CULL_FRONT = 2, D3D11_CULL_BACK = 3 };

// BORDER takes the BorderColor of D3D11_SAMPLER_DESC; MIRROR_ONCE mirrors once around zero and
// then clamps.
enum D3D11_TEXTURE_ADDRESS_MODE : UINT {
    D3D11_TEXTURE_ADDRESS_WRAP = 1,
    D3D11_TEXTURE_ADDRESS_MIRROR = 2,
    D3D11_TEXTURE_ADDRESS_CLAMP = 3,
    D3D11_TEXTURE_ADDRESS_BORDER = 4,
    D3D11_TEXTURE_ADDRESS_MIRROR_ONCE = 5,
};

// Bit 0x1: linear between mip levels, 0x4: linear magnification, 0x10:
// linear minification, 0x40: anisotropic, 0x80: comparison.
enum D3D11_FILTER : UINT {
    D3D11_FILTER_MIN_MAG_MIP_POINT = 0x00,
    D3D11_FILTER_MIN_MAG_POINT_MIP_LINEAR = 0x01,
    D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT = 0x04,
    D3D11_FILTER_MIN_POINT_MAG_MIP_LINEAR = 0x05,
    D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT = 0x10,
    D3D11_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR = 0x11,
    D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x14,
    // 0x15 is 0x10 | 0x4 | 0x1, so minification, magnification and mip selection are all linear.
    D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
    // 0x55 adds the anisotropic bit 0x40 to 0x15.
    D3D11_FILTER_ANISOTROPIC = 0x55,
    D3D11_FILTER_COMPARISON_MIN_MAG_MIP_POINT = 0x80,
    D3D11_FILTER_COMPARISON_MIN_MAG_MIP_LINEAR = 0x95,
    // 0xD5 is the comparison bit 0x80 OR-ed with 0x55.
    D3D11_FILTER_COMPARISON_ANISOTROPIC = 0xD5,
};

// Set through IASetPrimitiveTopology. TRIANGLELIST takes three vertices per triangle, so Draw(6,
// 0) draws two triangles.
enum D3D11_PRIMITIVE_TOPOLOGY : UINT {
    D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED = 0,
    D3D11_PRIMITIVE_TOPOLOGY_POINTLIST = 1,
    D3D11_PRIMITIVE_TOPOLOGY_LINELIST = 2,
    D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP = 3,
    D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4,
    D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5,
};

// Per-instance elements advance once every InstanceDataStepRate instances; per-vertex elements use
// a step rate of 0.
enum D3D11_INPUT_CLASSIFICATION : UINT { D3D11_INPUT_PER_VERTEX_DATA = 0, D3D11_INPUT_PER_INSTANCE_DATA = 1 };

// ByteWidth is a size in bytes. In Direct3D 11 a constant buffer's ByteWidth is a multiple of 16.
struct D3D11_BUFFER_DESC {
    UINT ByteWidth;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
    UINT StructureByteStride;
};

// In Direct3D 11, MipLevels 0 asks for a full mip chain, ArraySize 1 makes a plain texture, and a
// SampleDesc count above 1 makes it multisampled.
struct D3D11_TEXTURE2D_DESC {
    UINT Width;
    UINT Height;
    UINT MipLevels;
    UINT ArraySize;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};

struct D3D11_TEXTURE3D_DESC {
    UINT Width;
    UINT Height;
    UINT Depth;
    UINT MipLevels;
    DXGI_FORMAT Format;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
};

// Initial data: SysMemPitch is the bytes per row and SysMemSlicePitch the bytes per depth slice of
// a 3D texture. For example, a 64-wide row of four-byte pixels is 64 × 4 = 256 bytes.
struct D3D11_SUBRESOURCE_DATA {
    const void* pSysMem;
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
};

// right, bottom and back are one past the last texel, so {0, 0, 0, 4, 4, 1} covers a 4×4 area of
// one slice.
struct D3D11_BOX {
    UINT left;
    UINT top;
    UINT front;
    UINT right;
    UINT bottom;
    UINT back;
};

// Rows of mapped data are RowPitch bytes apart, which can exceed width × pixel size, so copy row
// by row at RowPitch.
struct D3D11_MAPPED_SUBRESOURCE {
    void* pData;
    UINT RowPitch;
    UINT DepthPitch;
};

// A pixel rectangle plus a depth range; MinDepth and MaxDepth lie in 0..1.
struct D3D11_VIEWPORT {
    float TopLeftX;
    float TopLeftY;
    float Width;
    float Height;
    float MinDepth;
    float MaxDepth;
};
// Scissor rectangles for RSSetScissorRects use RECT; they apply only while ScissorEnable is set in
// the rasterizer state.
typedef RECT D3D11_RECT;

struct D3D11_TEX2D_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;
};
struct D3D11_TEX2D_ARRAY_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;
    UINT FirstArraySlice;
    UINT ArraySize;
};
// Multisampled views choose no mip level, so this member carries nothing.
struct D3D11_TEX2DMS_SRV {
    UINT UnusedField_NothingToDefine;
};
struct D3D11_TEX3D_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;
};
struct D3D11_TEXCUBE_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;
};
// The union member read is the one named by ViewDimension: TEXTURE2D reads Texture2D, and
// TEXTURECUBE reads TextureCube.
struct D3D11_SHADER_RESOURCE_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D11_SRV_DIMENSION ViewDimension;
    union {
        D3D11_TEX2D_SRV Texture2D;
        D3D11_TEX2D_ARRAY_SRV Texture2DArray;
        D3D11_TEX2DMS_SRV Texture2DMS;
        D3D11_TEX3D_SRV Texture3D;
        D3D11_TEXCUBE_SRV TextureCube;
    };
};

struct D3D11_TEX2D_RTV {
    UINT MipSlice;
};
struct D3D11_TEX2D_ARRAY_RTV {
    UINT MipSlice;
    UINT FirstArraySlice;
    UINT ArraySize;
};
struct D3D11_TEX2DMS_RTV {
    UINT UnusedField_NothingToDefine;
};
// As with shader resource views, ViewDimension picks the union member, and only TEXTURE2D,
// TEXTURE2DARRAY and TEXTURE2DMS are declared.
struct D3D11_RENDER_TARGET_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D11_RTV_DIMENSION ViewDimension;
    union {
        D3D11_TEX2D_RTV Texture2D;
        D3D11_TEX2D_ARRAY_RTV Texture2DArray;
        D3D11_TEX2DMS_RTV Texture2DMS;
    };
};

struct D3D11_TEX2D_DSV {
    UINT MipSlice;
};
struct D3D11_TEX2D_ARRAY_DSV {
    UINT MipSlice;
    UINT FirstArraySlice;
    UINT ArraySize;
};
struct D3D11_TEX2DMS_DSV {
    UINT UnusedField_NothingToDefine;
};
struct D3D11_DEPTH_STENCIL_VIEW_DESC {
    DXGI_FORMAT Format;
    D3D11_DSV_DIMENSION ViewDimension;
    UINT Flags;
    union {
        D3D11_TEX2D_DSV Texture2D;
        D3D11_TEX2D_ARRAY_DSV Texture2DArray;
        D3D11_TEX2DMS_DSV Texture2DMS;
    };
};

// One vertex input. SemanticName and SemanticIndex tie it to the shader signature checked by
// CreateInputLayout; InputSlot picks the vertex buffer slot, and AlignedByteOffset gives its place
// within the vertex.
struct D3D11_INPUT_ELEMENT_DESC {
    LPCSTR SemanticName;
    UINT SemanticIndex;
    DXGI_FORMAT Format;
    UINT InputSlot;
    UINT AlignedByteOffset;
    D3D11_INPUT_CLASSIFICATION InputSlotClass;
    UINT InstanceDataStepRate;
};

// MaxAnisotropy matters only with anisotropic filters, ComparisonFunc only with comparison filters
// (bit 0x80), and BorderColor only with BORDER addressing. MinLOD and MaxLOD clamp the mip level
// used.
struct D3D11_SAMPLER_DESC {
    D3D11_FILTER Filter;
    D3D11_TEXTURE_ADDRESS_MODE AddressU;
    D3D11_TEXTURE_ADDRESS_MODE AddressV;
    D3D11_TEXTURE_ADDRESS_MODE AddressW;
    float MipLODBias;
    UINT MaxAnisotropy;
    D3D11_COMPARISON_FUNC ComparisonFunc;
    float BorderColor[4];
    float MinLOD;
    float MaxLOD;
};

// With FrontCounterClockwise FALSE, clockwise triangles are front faces, and CULL_BACK drops the
// counter-clockwise ones.
struct D3D11_RASTERIZER_DESC {
    D3D11_FILL_MODE FillMode;
    D3D11_CULL_MODE CullMode;
    BOOL FrontCounterClockwise;
    INT DepthBias;
    float DepthBiasClamp;
    float SlopeScaledDepthBias;
    BOOL DepthClipEnable;
    BOOL ScissorEnable;
    BOOL MultisampleEnable;
    BOOL AntialiasedLineEnable;
};

struct D3D11_DEPTH_STENCILOP_DESC {
    D3D11_STENCIL_OP StencilFailOp;
    D3D11_STENCIL_OP StencilDepthFailOp;
    D3D11_STENCIL_OP StencilPassOp;
    D3D11_COMPARISON_FUNC StencilFunc;
};
// FrontFace applies to front-facing triangles and BackFace to the rest. The read and write masks
// are bytes because the stencil holds 8 bits.
struct D3D11_DEPTH_STENCIL_DESC {
    BOOL DepthEnable;
    D3D11_DEPTH_WRITE_MASK DepthWriteMask;
    D3D11_COMPARISON_FUNC DepthFunc;
    BOOL StencilEnable;
    BYTE StencilReadMask;
    BYTE StencilWriteMask;
    D3D11_DEPTH_STENCILOP_DESC FrontFace;
    D3D11_DEPTH_STENCILOP_DESC BackFace;
};

// With BlendEnable FALSE the colour is written as it is, limited by RenderTargetWriteMask.
struct D3D11_RENDER_TARGET_BLEND_DESC {
    BOOL BlendEnable;
    D3D11_BLEND SrcBlend;
    D3D11_BLEND DestBlend;
    D3D11_BLEND_OP BlendOp;
    D3D11_BLEND SrcBlendAlpha;
    D3D11_BLEND DestBlendAlpha;
    D3D11_BLEND_OP BlendOpAlpha;
    BYTE RenderTargetWriteMask;
};
// With IndependentBlendEnable FALSE, RenderTarget[0] applies to every target and the other seven
// entries are ignored.
struct D3D11_BLEND_DESC {
    BOOL AlphaToCoverageEnable;
    BOOL IndependentBlendEnable;
    D3D11_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};

// ---- Objects ---------------------------------------------------------------------------------

struct ID3D11Resource : IUnknown {
    // Reports which kind of resource this is, such as BUFFER for an ID3D11Buffer, before a caller
    // queries the matching interface.
    virtual void GetType(D3D11_RESOURCE_DIMENSION* dimension) = 0;

protected:
    ~ID3D11Resource() = default;
};

struct ID3D11Buffer : ID3D11Resource {
    virtual void GetDesc(D3D11_BUFFER_DESC* desc) = 0;

protected:
    ~ID3D11Buffer() = default;
};

struct ID3D11Texture2D : ID3D11Resource {
    virtual void GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;

protected:
    ~ID3D11Texture2D() = default;
};

struct ID3D11Texture3D : ID3D11Resource {
    virtual void GetDesc(D3D11_TEXTURE3D_DESC* desc) = 0;

protected:
    ~ID3D11Texture3D() = default;
};

struct ID3D11View : IUnknown {
    // The viewed resource, with a reference the caller releases.
    virtual void GetResource(ID3D11Resource** resource) = 0;

protected:
    ~ID3D11View() = default;
};

struct ID3D11ShaderResourceView : ID3D11View {
    virtual void GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) = 0;

protected:
    ~ID3D11ShaderResourceView() = default;
};

struct ID3D11RenderTargetView : ID3D11View {
    virtual void GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* desc) = 0;

protected:
    ~ID3D11RenderTargetView() = default;
};

struct ID3D11DepthStencilView : ID3D11View {
    virtual void GetDesc(D3D11_DEPTH_STENCIL_VIEW_DESC* desc) = 0;

protected:
    ~ID3D11DepthStencilView() = default;
};

// Declares an interface that adds no methods to IUnknown while keeping the protected destructor of
// the others. The macro is undefined after the list, so its name does not reach files that include
// this one.
#define KY_D3D11_PLAIN_INTERFACE(name) \
    struct name : IUnknown {           \
    protected:                         \
        ~name() = default;             \
    }
KY_D3D11_PLAIN_INTERFACE(ID3D11InputLayout);
KY_D3D11_PLAIN_INTERFACE(ID3D11VertexShader);
KY_D3D11_PLAIN_INTERFACE(ID3D11PixelShader);
KY_D3D11_PLAIN_INTERFACE(ID3D11ComputeShader);
KY_D3D11_PLAIN_INTERFACE(ID3D11DomainShader);
KY_D3D11_PLAIN_INTERFACE(ID3D11GeometryShader);
KY_D3D11_PLAIN_INTERFACE(ID3D11HullShader);
KY_D3D11_PLAIN_INTERFACE(ID3D11ClassInstance);
KY_D3D11_PLAIN_INTERFACE(ID3D11ClassLinkage);
#undef KY_D3D11_PLAIN_INTERFACE

struct ID3D11BlendState : IUnknown {
    virtual void GetDesc(D3D11_BLEND_DESC* desc) = 0;

protected:
    ~ID3D11BlendState() = default;
};

struct ID3D11DepthStencilState : IUnknown {
    virtual void GetDesc(D3D11_DEPTH_STENCIL_DESC* desc) = 0;

protected:
    ~ID3D11DepthStencilState() = default;
};

struct ID3D11RasterizerState : IUnknown {
    virtual void GetDesc(D3D11_RASTERIZER_DESC* desc) = 0;

protected:
    ~ID3D11RasterizerState() = default;
};

struct ID3D11SamplerState : IUnknown {
    virtual void GetDesc(D3D11_SAMPLER_DESC* desc) = 0;

protected:
    ~ID3D11SamplerState() = default;
};

// The context holds a reference to everything bound to it until it is bound
// over or ClearState runs.
struct ID3D11DeviceContext : IUnknown {
    // flags takes D3D11_CLEAR_DEPTH and/or D3D11_CLEAR_STENCIL; depth and stencil are the values
    // written.
    virtual void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, float depth, BYTE stencil) = 0;
    // The whole view, whatever the scissor rectangle and the write masks.
    virtual void ClearRenderTargetView(ID3D11RenderTargetView* view, const float colour[4]) = 0;
    // In Direct3D 11 both resources must have the same type and size.
    virtual void CopyResource(ID3D11Resource* destination, ID3D11Resource* source) = 0;
    virtual void Draw(UINT vertexCount, UINT startVertex) = 0;
    // baseVertex is added to each index before the vertex is fetched, so index 3 with baseVertex
    // 100 reads vertex 103.
    virtual void DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex) = 0;
    // In Direct3D 11, format is a 16- or 32-bit unsigned integer format and offset is in bytes.
    virtual void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) = 0;
    virtual void IASetInputLayout(ID3D11InputLayout* layout) = 0;
    virtual void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) = 0;
    virtual void IASetVertexBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                    const UINT* offsets) = 0;
    // Every successful Map is paired with an Unmap of the same resource and subresource. A
    // subresource index is mip + slice × MipLevels, so mip 2 of slice 1 with 4 levels is 6.
    virtual HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                        D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
    virtual void Unmap(ID3D11Resource* resource, UINT subresource) = 0;
    // factor feeds the BLEND_FACTOR choices, and D3D11_DEFAULT_SAMPLE_MASK keeps every sample.
    virtual void OMSetBlendState(ID3D11BlendState* state, const float factor[4], UINT sampleMask) = 0;
    virtual void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) = 0;
    // count can be at most D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; depth may be null to draw
    // without a depth buffer.
    virtual void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                    ID3D11DepthStencilView* depth) = 0;
    virtual void PSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers) = 0;
    virtual void PSSetSamplers(UINT startSlot, UINT count, ID3D11SamplerState* const* samplers) = 0;
    virtual void PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
    virtual void PSSetShaderResources(UINT startSlot, UINT count, ID3D11ShaderResourceView* const* views) = 0;
    virtual void RSSetState(ID3D11RasterizerState* state) = 0;
    virtual void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) = 0;
    virtual void RSSetScissorRects(UINT count, const D3D11_RECT* rects) = 0;
    // Resolves a multisampled source into a single-sample destination, using the format given.
    virtual void ResolveSubresource(ID3D11Resource* destination, UINT destinationSubresource, ID3D11Resource* source,
                                    UINT sourceSubresource, DXGI_FORMAT format) = 0;
    // A null box updates the whole subresource; rowPitch and depthPitch describe data as in
    // D3D11_SUBRESOURCE_DATA.
    virtual void UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box, const void* data,
                                   UINT rowPitch, UINT depthPitch) = 0;
    virtual void VSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers) = 0;
    virtual void VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
    // ID3D11Device declares no method that creates compute, domain, geometry or hull shaders, so
    // these four setters can only be given null.
    virtual void CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
    virtual void DSSetShader(ID3D11DomainShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
    virtual void GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
    virtual void HSSetShader(ID3D11HullShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
    // Unbinds everything and drops the references the context held to bound objects.
    virtual void ClearState() = 0;
    virtual void Flush() = 0;

protected:
    ~ID3D11DeviceContext() = default;
};

struct ID3D11Device : IUnknown {
    // In Direct3D 11, data may be null except for IMMUTABLE resources.
    virtual HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                 ID3D11Buffer** buffer) = 0;
    virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                    ID3D11Texture2D** texture) = 0;
    virtual HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                    ID3D11Texture3D** texture) = 0;
    // In Direct3D 11, a null desc makes a view of the whole resource in its own format.
    virtual HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                             ID3D11ShaderResourceView** view) = 0;
    virtual HRESULT CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                           ID3D11RenderTargetView** view) = 0;
    virtual HRESULT CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                           ID3D11DepthStencilView** view) = 0;
    // Every input of the vertex shader's signature must be provided by an
    // element of a format that converts to it.
    virtual HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                                      SIZE_T codeSize, ID3D11InputLayout** layout) = 0;
    virtual HRESULT CreateVertexShader(const void* code, SIZE_T codeSize, ID3D11ClassLinkage* linkage,
                                       ID3D11VertexShader** shader) = 0;
    virtual HRESULT CreatePixelShader(const void* code, SIZE_T codeSize, ID3D11ClassLinkage* linkage,
                                      ID3D11PixelShader** shader) = 0;
    virtual HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) = 0;
    virtual HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) = 0;
    virtual HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) = 0;
    virtual HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) = 0;
    virtual HRESULT CreateDeferredContext(UINT flags, ID3D11DeviceContext** context) = 0;
    // support receives the D3D11_FORMAT_SUPPORT_ bits OR-ed together.
    virtual HRESULT CheckFormatSupport(DXGI_FORMAT format, UINT* support) = 0;
    // levels: 0 when the format cannot be multisampled with that count.
    virtual HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount, UINT* levels) = 0;
    virtual D3D_FEATURE_LEVEL GetFeatureLevel() = 0;
    // The context comes back with an added reference, which the caller must release.
    virtual void GetImmediateContext(ID3D11DeviceContext** context) = 0;

protected:
    ~ID3D11Device() = default;
};

// The four identifiers share every field except the last byte, so comparisons must use the whole
// value.
inline constexpr IID IID_ID3D11Device{0x5C1E0A40, 0x7D21, 0x4B9E, {0xA3, 0x10, 0x2E, 0x61, 0x0B, 0x77, 0x40, 0x01}};
inline constexpr IID IID_ID3D11DeviceContext{
    0x5C1E0A40, 0x7D21, 0x4B9E, {0xA3, 0x10, 0x2E, 0x61, 0x0B, 0x77, 0x40, 0x02}};
inline constexpr IID IID_ID3D11Resource{0x5C1E0A40, 0x7D21, 0x4B9E, {0xA3, 0x10, 0x2E, 0x61, 0x0B, 0x77, 0x40, 0x03}};
inline constexpr IID IID_ID3D11Texture2D{0x5C1E0A40, 0x7D21, 0x4B9E, {0xA3, 0x10, 0x2E, 0x61, 0x0B, 0x77, 0x40, 0x04}};

// The entry point bound from "d3d11.dll". The software module must be null and
// the driver type UNKNOWN with an adapter (or HARDWARE without one); the
// device gets the first level of the list that it supports.
HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                          const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion, ID3D11Device** device,
                          D3D_FEATURE_LEVEL* level, ID3D11DeviceContext** context);
// Has the same parameters as D3D11CreateDevice, and the address bound from the module is called
// through this type. A change to either declaration must therefore be made to both.
typedef HRESULT (*PFN_D3D11_CREATE_DEVICE)(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                                           UINT flags, const D3D_FEATURE_LEVEL* levels, UINT levelCount,
                                           UINT sdkVersion, ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                                           ID3D11DeviceContext** context);
