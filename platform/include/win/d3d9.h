/*
 * Declares the Direct3D 9 constants, records and COM-style interfaces that the renderer programs
 * against; its only code is two constexpr helpers and a macro. Control starts at the run-time
 * bound entry points at the bottom, which yield an IDirect3D9 or IDirect3D9Ex. That object reports
 * adapters, formats and capabilities and creates the device. The device creates surfaces,
 * textures, buffers, declarations and shaders, takes state, draws, copies between surfaces, and
 * presents either by itself or through swap chain 0. Records passed by pointer between these calls
 * are plain structs, and static_asserts pin the sizes of several of them.
 */
#pragma once
// Direct3D 9 as far as the engine's renderer uses it: the Direct3D object
// (and its Ex form), the device with its fixed-function pipeline and shader
// constants, swap chain 0, surfaces, textures (flat, cube and volume),
// vertex and index buffers, vertex declarations and shaders. The module is
// "d3d9.dll"; Direct3DCreate9 and Direct3DCreate9Ex are bound at run time.
// Enumerations keep their public numbers.
//
// Shader code is a record of the project's own format (win/kyshader.h);
// anything else is refused with D3DERR_INVALIDCALL. A record carries its
// size in its header; the creations that are also given the size of the
// caller's code read nothing past it.
#include "com.h"
#include "display.h"
#include "types.h"

// The value callers pass as sdkVersion to Direct3DCreate9 or Direct3DCreate9Ex.
#define D3D_SDK_VERSION 32u

// ---- Results ---------------------------------------------------------------------------------------------
#define D3D_OK ((HRESULT)0)
// Each error code below has its high bit set, so as a signed HRESULT it is negative and counts as
// a failure, while D3D_OK is zero.
#define D3DERR_NOTFOUND ((HRESULT)0x88760866u)
#define D3DERR_DEVICELOST ((HRESULT)0x88760868u)
#define D3DERR_DEVICENOTRESET ((HRESULT)0x88760869u)
#define D3DERR_NOTAVAILABLE ((HRESULT)0x8876086Au)
#define D3DERR_INVALIDCALL ((HRESULT)0x8876086Cu)
#define D3DERR_OUTOFVIDEOMEMORY ((HRESULT)0x8876017Cu)
#define D3DERR_DRIVERINTERNALERROR ((HRESULT)0x88760827u)

// ---- Formats -----------------------------------------------------------------------------------------------
constexpr DWORD KyFourCC(char a, char b, char c, char d)
{
    // Packs the characters little-endian, with the first in the lowest byte. Each one goes through
    // uint8_t first, so a char with its top bit set cannot sign-extend into the higher bytes. For
    // 'D','X','T','1' the bytes 0x44, 0x58, 0x54 and 0x31 give 0x31545844. Being constexpr, it can
    // initialise enumerators.
    return static_cast<DWORD>(static_cast<uint8_t>(a)) | static_cast<DWORD>(static_cast<uint8_t>(b)) << 8 |
           static_cast<DWORD>(static_cast<uint8_t>(c)) << 16 | static_cast<DWORD>(static_cast<uint8_t>(d)) << 24;
}

// The fixed DWORD base gives every field of this type four bytes, as the records below need, and
// holds both the small numbers and the FourCC codes in one value space.
enum D3DFORMAT : DWORD {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_R8G8B8 = 20,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_R5G6B5 = 23,
    D3DFMT_X1R5G5B5 = 24,
    D3DFMT_A1R5G5B5 = 25,
    D3DFMT_A4R4G4B4 = 26,
    D3DFMT_R3G3B2 = 27,
    D3DFMT_A8 = 28,
    D3DFMT_A8R3G3B2 = 29,
    D3DFMT_X4R4G4B4 = 30,
    D3DFMT_A2B10G10R10 = 31,
    D3DFMT_A8B8G8R8 = 32,
    D3DFMT_X8B8G8R8 = 33,
    D3DFMT_G16R16 = 34,
    D3DFMT_A2R10G10B10 = 35,
    D3DFMT_A16B16G16R16 = 36,
    D3DFMT_L8 = 50,
    D3DFMT_A8L8 = 51,
    D3DFMT_V8U8 = 60,
    D3DFMT_D32 = 71,
    D3DFMT_D24S8 = 75,
    D3DFMT_D24X8 = 77,
    D3DFMT_D16 = 80,
    D3DFMT_L16 = 81,
    D3DFMT_INDEX16 = 101,
    D3DFMT_INDEX32 = 102,
    D3DFMT_R16F = 111,
    D3DFMT_G16R16F = 112,
    D3DFMT_A16B16G16R16F = 113,
    D3DFMT_R32F = 114,
    D3DFMT_G32R32F = 115,
    D3DFMT_A32B32G32R32F = 116,
    // These formats are block-compressed. Each 4x4 texel block takes 8 bytes for DXT1 and 16 bytes
    // for DXT2 to DXT5, so a 64x64 DXT1 level is 16x16 blocks, which is 2048 bytes.
    D3DFMT_DXT1 = KyFourCC('D', 'X', 'T', '1'),
    D3DFMT_DXT2 = KyFourCC('D', 'X', 'T', '2'),
    D3DFMT_DXT3 = KyFourCC('D', 'X', 'T', '3'),
    D3DFMT_DXT4 = KyFourCC('D', 'X', 'T', '4'),
    D3DFMT_DXT5 = KyFourCC('D', 'X', 'T', '5'),
    // Video formats of off-screen plain surfaces: YV12 planar 4:2:0 (the Y
    // plane, then V and U at half the pitch), YUY2 packed Y0 U Y1 V, UYVY
    // packed U Y0 V Y1.
    D3DFMT_YV12 = KyFourCC('Y', 'V', '1', '2'),
    D3DFMT_YUY2 = KyFourCC('Y', 'U', 'Y', '2'),
    D3DFMT_UYVY = KyFourCC('U', 'Y', 'V', 'Y'),
};

enum D3DPOOL : DWORD { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2, D3DPOOL_SCRATCH = 3 };

// Usage bits combine with OR into the usage argument of the Create calls and into the Usage field
// of D3DSURFACE_DESC.
#define D3DUSAGE_RENDERTARGET 0x1u
#define D3DUSAGE_DEPTHSTENCIL 0x2u
#define D3DUSAGE_WRITEONLY 0x8u
#define D3DUSAGE_DYNAMIC 0x200u

enum D3DRESOURCETYPE : DWORD {
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_VOLUME = 2,
    D3DRTYPE_TEXTURE = 3,
    D3DRTYPE_VOLUMETEXTURE = 4,
    D3DRTYPE_CUBETEXTURE = 5,
    D3DRTYPE_VERTEXBUFFER = 6,
    D3DRTYPE_INDEXBUFFER = 7,
};

enum D3DDEVTYPE : DWORD { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2 };

enum D3DMULTISAMPLE_TYPE : DWORD { D3DMULTISAMPLE_NONE = 0, D3DMULTISAMPLE_NONMASKABLE = 1 };

enum D3DSWAPEFFECT : DWORD { D3DSWAPEFFECT_DISCARD = 1, D3DSWAPEFFECT_FLIP = 2, D3DSWAPEFFECT_COPY = 3 };

enum D3DBACKBUFFER_TYPE : DWORD { D3DBACKBUFFER_TYPE_MONO = 0 };

enum D3DSCANLINEORDERING : DWORD { D3DSCANLINEORDERING_UNKNOWN = 0, D3DSCANLINEORDERING_PROGRESSIVE = 1 };

enum D3DCUBEMAP_FACES : DWORD {
    D3DCUBEMAP_FACE_POSITIVE_X = 0,
    D3DCUBEMAP_FACE_NEGATIVE_X = 1,
    D3DCUBEMAP_FACE_POSITIVE_Y = 2,
    D3DCUBEMAP_FACE_NEGATIVE_Y = 3,
    D3DCUBEMAP_FACE_POSITIVE_Z = 4,
    D3DCUBEMAP_FACE_NEGATIVE_Z = 5,
};

// PresentationInterval takes one of these values. DEFAULT is zero and IMMEDIATE sets only bit 31.
#define D3DPRESENT_INTERVAL_DEFAULT 0x0u
#define D3DPRESENT_INTERVAL_ONE 0x1u
#define D3DPRESENT_INTERVAL_IMMEDIATE 0x80000000u
#define D3DPRESENTFLAG_LOCKABLE_BACKBUFFER 0x1u

// Behaviour flags for CreateDevice and CreateDeviceEx, combined with OR. In Direct3D 9, exactly
// one of the three VERTEXPROCESSING flags is given.
#define D3DCREATE_FPU_PRESERVE 0x2u
#define D3DCREATE_MULTITHREADED 0x4u
#define D3DCREATE_SOFTWARE_VERTEXPROCESSING 0x20u
#define D3DCREATE_HARDWARE_VERTEXPROCESSING 0x40u
#define D3DCREATE_MIXED_VERTEXPROCESSING 0x80u

// Clear's flags choose which of colour, z and stencil apply. For example, D3DCLEAR_TARGET |
// D3DCLEAR_ZBUFFER is 0x3.
#define D3DCLEAR_TARGET 0x1u
#define D3DCLEAR_ZBUFFER 0x2u
#define D3DCLEAR_STENCIL 0x4u

// In Direct3D 9, DISCARD asks for a fresh copy of the whole buffer, and NOOVERWRITE promises not
// to touch bytes that drawing may still read. Both are meant for dynamic buffers.
#define D3DLOCK_READONLY 0x10u
#define D3DLOCK_NOOVERWRITE 0x1000u
#define D3DLOCK_DISCARD 0x2000u

// ---- Pipeline enumerations -----------------------------------------------------------------------------
enum D3DPRIMITIVETYPE : DWORD {
    // For n primitives, a point list uses n vertices, a line list 2n, a line strip n+1, a triangle
    // list 3n, and a strip or fan n+2. So two triangles take 6 list vertices or 4 strip vertices.
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};

// TEXTURE0 to TEXTURE7 are consecutive, so stage i's matrix is D3DTS_TEXTURE0 + i; stage 3 gives
// 16 + 3 = 19. D3DTS_WORLD stands apart at 256.
enum D3DTRANSFORMSTATETYPE : DWORD {
    D3DTS_VIEW = 2,
    D3DTS_PROJECTION = 3,
    D3DTS_TEXTURE0 = 16,
    D3DTS_TEXTURE7 = 23,
    D3DTS_WORLD = 256,
};

// Only some states are named and the numbers are sparse, so a table indexed by state must be sized
// by KY_D3DRS_COUNT, which is 209 + 1, not by the number of names.
enum D3DRENDERSTATETYPE : DWORD {
    D3DRS_ZENABLE = 7,
    D3DRS_FILLMODE = 8,
    D3DRS_SHADEMODE = 9,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_DITHERENABLE = 26,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_FOGENABLE = 28,
    D3DRS_SPECULARENABLE = 29,
    D3DRS_FOGCOLOR = 34,
    D3DRS_FOGTABLEMODE = 35,
    D3DRS_FOGSTART = 36,
    D3DRS_FOGEND = 37,
    D3DRS_FOGDENSITY = 38,
    D3DRS_RANGEFOGENABLE = 48,
    D3DRS_TEXTUREFACTOR = 60,
    D3DRS_LIGHTING = 137,
    D3DRS_AMBIENT = 139,
    D3DRS_FOGVERTEXMODE = 140,
    D3DRS_COLORVERTEX = 141,
    D3DRS_LOCALVIEWER = 142,
    D3DRS_NORMALIZENORMALS = 143,
    D3DRS_DIFFUSEMATERIALSOURCE = 145,
    D3DRS_SPECULARMATERIALSOURCE = 146,
    D3DRS_AMBIENTMATERIALSOURCE = 147,
    D3DRS_EMISSIVEMATERIALSOURCE = 148,
    D3DRS_COLORWRITEENABLE = 168,
    D3DRS_BLENDOP = 171,
    D3DRS_SCISSORTESTENABLE = 174,
    D3DRS_SLOPESCALEDEPTHBIAS = 175,
    D3DRS_DEPTHBIAS = 195,
    D3DRS_SEPARATEALPHABLENDENABLE = 206,
    D3DRS_SRCBLENDALPHA = 207,
    D3DRS_DESTBLENDALPHA = 208,
    D3DRS_BLENDOPALPHA = 209,
};
// Render states are numbered below this.
#define KY_D3DRS_COUNT 210u

// These enums supply the DWORD values of D3DRS_ZENABLE, FILLMODE, SHADEMODE and CULLMODE, passed
// to SetRenderState as their numbers.
enum D3DZBUFFERTYPE : DWORD { D3DZB_FALSE = 0, D3DZB_TRUE = 1 };
enum D3DFILLMODE : DWORD { D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3 };
enum D3DSHADEMODE : DWORD { D3DSHADE_FLAT = 1, D3DSHADE_GOURAUD = 2 };
enum D3DCULL : DWORD { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
// The value set for D3DRS_ZFUNC and D3DRS_ALPHAFUNC; the alpha test compares incoming alpha with
// D3DRS_ALPHAREF.
enum D3DCMPFUNC : DWORD {
    D3DCMP_NEVER = 1,
    D3DCMP_LESS = 2,
    D3DCMP_EQUAL = 3,
    D3DCMP_LESSEQUAL = 4,
    D3DCMP_GREATER = 5,
    D3DCMP_NOTEQUAL = 6,
    D3DCMP_GREATEREQUAL = 7,
    D3DCMP_ALWAYS = 8,
};
// Usual alpha blending sets SRCBLEND to SRCALPHA (5) and DESTBLEND to INVSRCALPHA (6). Under
// BLENDOP_ADD this gives src*a + dst*(1-a).
enum D3DBLEND : DWORD {
    D3DBLEND_ZERO = 1,
    D3DBLEND_ONE = 2,
    D3DBLEND_SRCCOLOR = 3,
    D3DBLEND_INVSRCCOLOR = 4,
    D3DBLEND_SRCALPHA = 5,
    D3DBLEND_INVSRCALPHA = 6,
    D3DBLEND_DESTALPHA = 7,
    D3DBLEND_INVDESTALPHA = 8,
    D3DBLEND_DESTCOLOR = 9,
    D3DBLEND_INVDESTCOLOR = 10,
    D3DBLEND_SRCALPHASAT = 11,
};
enum D3DBLENDOP : DWORD {
    D3DBLENDOP_ADD = 1,
    D3DBLENDOP_SUBTRACT = 2,
    D3DBLENDOP_REVSUBTRACT = 3,
    D3DBLENDOP_MIN = 4,
    D3DBLENDOP_MAX = 5,
};
// Used by FOGTABLEMODE and FOGVERTEXMODE. LINEAR reads FOGSTART and FOGEND, while EXP and EXP2
// read FOGDENSITY.
enum D3DFOGMODE : DWORD { D3DFOG_NONE = 0, D3DFOG_EXP = 1, D3DFOG_EXP2 = 2, D3DFOG_LINEAR = 3 };
// When D3DRS_COLORVERTEX is on, COLOR1 takes a material colour from the vertex diffuse colour and
// COLOR2 from the vertex specular colour; MATERIAL keeps SetMaterial's value.
enum D3DMATERIALCOLORSOURCE : DWORD { D3DMCS_MATERIAL = 0, D3DMCS_COLOR1 = 1, D3DMCS_COLOR2 = 2 };

enum D3DTEXTURESTAGESTATETYPE : DWORD {
    D3DTSS_COLOROP = 1,
    D3DTSS_COLORARG1 = 2,
    D3DTSS_COLORARG2 = 3,
    D3DTSS_ALPHAOP = 4,
    D3DTSS_ALPHAARG1 = 5,
    D3DTSS_ALPHAARG2 = 6,
    D3DTSS_TEXCOORDINDEX = 11,
    D3DTSS_TEXTURETRANSFORMFLAGS = 24,
    D3DTSS_RESULTARG = 28,
};
// The values of D3DTSS_COLOROP and D3DTSS_ALPHAOP. DISABLE on a stage ends the stage cascade at
// that stage.
enum D3DTEXTUREOP : DWORD {
    D3DTOP_DISABLE = 1,
    D3DTOP_SELECTARG1 = 2,
    D3DTOP_SELECTARG2 = 3,
    D3DTOP_MODULATE = 4,
    D3DTOP_MODULATE2X = 5,
    D3DTOP_MODULATE4X = 6,
    D3DTOP_ADD = 7,
    D3DTOP_ADDSIGNED = 8,
    D3DTOP_ADDSIGNED2X = 9,
    D3DTOP_SUBTRACT = 10,
    D3DTOP_ADDSMOOTH = 11,
    D3DTOP_BLENDDIFFUSEALPHA = 12,
    D3DTOP_BLENDTEXTUREALPHA = 13,
    D3DTOP_BLENDFACTORALPHA = 14,
    D3DTOP_BLENDTEXTUREALPHAPM = 15,
    D3DTOP_BLENDCURRENTALPHA = 16,
};
// A texture argument is a source selected by the low four bits plus modifier bits. For example,
// D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE is 0x22, and 0x22 & D3DTA_SELECTMASK = 2 still selects the
// texture.
#define D3DTA_SELECTMASK 0xFu
#define D3DTA_DIFFUSE 0x0u
#define D3DTA_CURRENT 0x1u
#define D3DTA_TEXTURE 0x2u
#define D3DTA_TFACTOR 0x3u
#define D3DTA_SPECULAR 0x4u
#define D3DTA_TEMP 0x5u
#define D3DTA_COMPLEMENT 0x10u
#define D3DTA_ALPHAREPLICATE 0x20u
// A count is combined with PROJECTED by OR. COUNT3 | PROJECTED is 259, which divides by the third
// coordinate.
enum D3DTEXTURETRANSFORMFLAGS : DWORD {
    D3DTTFF_DISABLE = 0,
    D3DTTFF_COUNT1 = 1,
    D3DTTFF_COUNT2 = 2,
    D3DTTFF_COUNT3 = 3,
    D3DTTFF_COUNT4 = 4,
    D3DTTFF_PROJECTED = 256,
};

// MAGFILTER, MINFILTER and MIPFILTER take D3DTEXTUREFILTERTYPE values, and ADDRESSU/V/W take
// D3DTEXTUREADDRESS values. BORDERCOLOR is a D3DCOLOR that is used only under D3DTADDRESS_BORDER.
enum D3DSAMPLERSTATETYPE : DWORD {
    D3DSAMP_ADDRESSU = 1,
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_ADDRESSW = 3,
    D3DSAMP_BORDERCOLOR = 4,
    D3DSAMP_MAGFILTER = 5,
    D3DSAMP_MINFILTER = 6,
    D3DSAMP_MIPFILTER = 7,
    D3DSAMP_MIPMAPLODBIAS = 8,
    D3DSAMP_MAXMIPLEVEL = 9,
    D3DSAMP_MAXANISOTROPY = 10,
};
enum D3DTEXTUREFILTERTYPE : DWORD {
    D3DTEXF_NONE = 0,
    D3DTEXF_POINT = 1,
    D3DTEXF_LINEAR = 2,
    D3DTEXF_ANISOTROPIC = 3,
};
enum D3DTEXTUREADDRESS : DWORD {
    D3DTADDRESS_WRAP = 1,
    D3DTADDRESS_MIRROR = 2,
    D3DTADDRESS_CLAMP = 3,
    D3DTADDRESS_BORDER = 4,
    D3DTADDRESS_MIRRORONCE = 5,
};

// The Type field of D3DLIGHT9. Directional lights use Direction only, and point lights use
// Position and Range.
enum D3DLIGHTTYPE : DWORD { D3DLIGHT_POINT = 1, D3DLIGHT_SPOT = 2, D3DLIGHT_DIRECTIONAL = 3 };

// ---- Flexible vertex formats ------------------------------------------------------------------------------
#define D3DFVF_XYZ 0x2u
// Test the position form with (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZ or == D3DFVF_XYZRHW, not
// with single bits, because the mask spans more than these two values.
#define D3DFVF_XYZRHW 0x4u
#define D3DFVF_POSITION_MASK 0x400Eu
#define D3DFVF_NORMAL 0x10u
#define D3DFVF_PSIZE 0x20u
#define D3DFVF_DIFFUSE 0x40u
#define D3DFVF_SPECULAR 0x80u
// The number of coordinate sets is (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, so TEX2
// gives 0x200 >> 8 = 2. XYZ | DIFFUSE | TEX1 is 0x2 | 0x40 | 0x100 = 0x142.
#define D3DFVF_TEXCOUNT_MASK 0xF00u
#define D3DFVF_TEXCOUNT_SHIFT 8u
#define D3DFVF_TEX1 0x100u
#define D3DFVF_TEX2 0x200u
// Coordinate-set sizes: 2 floats (0), 3 (1), 4 (2) or 1 (3) at bits 16 + 2i.
#define D3DFVF_TEXCOORDSIZE3(i) (1u << ((i)*2 + 16))
#define D3DFVF_TEXCOORDSIZE4(i) (2u << ((i)*2 + 16))
#define D3DFVF_TEXCOORDSIZE1(i) (3u << ((i)*2 + 16))

// ---- Vertex declarations ------------------------------------------------------------------------------------
enum D3DDECLTYPE : BYTE {
    // The BYTE bases let these values sit in the BYTE fields of D3DVERTEXELEMENT9.
    D3DDECLTYPE_FLOAT1 = 0,
    D3DDECLTYPE_FLOAT2 = 1,
    D3DDECLTYPE_FLOAT3 = 2,
    D3DDECLTYPE_FLOAT4 = 3,
    D3DDECLTYPE_D3DCOLOR = 4,
    D3DDECLTYPE_UBYTE4 = 5,
    D3DDECLTYPE_UNUSED = 17,
};
enum D3DDECLMETHOD : BYTE { D3DDECLMETHOD_DEFAULT = 0 };
enum D3DDECLUSAGE : BYTE {
    D3DDECLUSAGE_POSITION = 0,
    D3DDECLUSAGE_BLENDWEIGHT = 1,
    D3DDECLUSAGE_BLENDINDICES = 2,
    D3DDECLUSAGE_NORMAL = 3,
    D3DDECLUSAGE_PSIZE = 4,
    D3DDECLUSAGE_TEXCOORD = 5,
    D3DDECLUSAGE_TANGENT = 6,
    D3DDECLUSAGE_BINORMAL = 7,
    D3DDECLUSAGE_POSITIONT = 9,
    D3DDECLUSAGE_COLOR = 10,
};
// One input of a vertex declaration: its stream, its byte offset within that stream's vertex, its
// data type, and its meaning with an index. For example, a second coordinate set is Usage TEXCOORD
// with UsageIndex 1.
struct D3DVERTEXELEMENT9 {
    WORD Stream;
    WORD Offset;
    BYTE Type;
    BYTE Method;
    BYTE Usage;
    BYTE UsageIndex;
};
// Two WORDs and four BYTEs with no padding, so an array of elements is packed at 8 bytes each.
static_assert(sizeof(D3DVERTEXELEMENT9) == 8);
// Stream 0xFF with Type UNUSED marks the end of the element array given to
// CreateVertexDeclaration. It is a brace initializer, so it is written as the last item of such an
// array.
#define D3DDECL_END()                        \
    {                                        \
        0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0 \
    }

// ---- Capabilities --------------------------------------------------------------------------------------------
#define D3DPMISCCAPS_CULLNONE 0x10u
#define D3DPMISCCAPS_CULLCW 0x20u
#define D3DPMISCCAPS_CULLCCW 0x40u
#define D3DPMISCCAPS_TSSARGTEMP 0x400u
#define D3DPMISCCAPS_BLENDOP 0x800u
#define D3DPMISCCAPS_SEPARATEALPHABLEND 0x20000u
#define D3DPTEXTURECAPS_POW2 0x2u
#define D3DPTEXTURECAPS_ALPHA 0x4u
#define D3DPTEXTURECAPS_SQUAREONLY 0x20u
#define D3DPTEXTURECAPS_NONPOW2CONDITIONAL 0x100u
#define D3DPTEXTURECAPS_CUBEMAP 0x800u
#define D3DPTEXTURECAPS_VOLUMEMAP 0x2000u
#define D3DPTEXTURECAPS_MIPMAP 0x4000u
#define D3DPTFILTERCAPS_MINFPOINT 0x100u
#define D3DPTFILTERCAPS_MINFLINEAR 0x200u
#define D3DPTFILTERCAPS_MAGFPOINT 0x1000000u
#define D3DPTFILTERCAPS_MAGFLINEAR 0x2000000u

// D3DVS_VERSION(2,0) is 0xFFFE0200. The prefix is shared and major sits above minor, so plain
// comparison orders versions: (3,0) = 0xFFFE0300 > (2,0). Pixel versions use the prefix 0xFFFF
// instead.
constexpr DWORD D3DVS_VERSION(DWORD major, DWORD minor) { return 0xFFFE0000u | major << 8 | minor; }
constexpr DWORD D3DPS_VERSION(DWORD major, DWORD minor) { return 0xFFFF0000u | major << 8 | minor; }

// The capabilities the engine reads.
struct D3DCAPS9 {
    D3DDEVTYPE DeviceType;
    UINT AdapterOrdinal;
    // Holds D3DPMISCCAPS_ bits.
    DWORD PrimitiveMiscCaps;
    // Holds D3DPTEXTURECAPS_ bits.
    DWORD TextureCaps;
    // Holds D3DPTFILTERCAPS_ bits for StretchRect's filter.
    DWORD StretchRectFilterCaps;
    DWORD MaxTextureWidth;
    DWORD MaxTextureHeight;
    DWORD MaxTextureBlendStages;
    DWORD MaxSimultaneousTextures;
    DWORD MaxActiveLights;
    DWORD MaxPrimitiveCount;
    DWORD MaxVertexIndex;
    DWORD MaxStreams;
    // Compared with D3DVS_VERSION values; PixelShaderVersion below is compared with D3DPS_VERSION
    // values.
    DWORD VertexShaderVersion;
    DWORD MaxVertexShaderConst;
    DWORD PixelShaderVersion;
    DWORD NumSimultaneousRTs;
};

// ---- Records ----------------------------------------------------------------------------------------------
struct D3DDISPLAYMODE {
    UINT Width;
    UINT Height;
    UINT RefreshRate;
    D3DFORMAT Format;
};

// In Direct3D 9Ex, Size must hold sizeof(D3DDISPLAYMODEEX), which the assert below fixes at 24,
// before the record is handed to CreateDeviceEx.
struct D3DDISPLAYMODEEX {
    UINT Size;
    UINT Width;
    UINT Height;
    UINT RefreshRate;
    D3DFORMAT Format;
    D3DSCANLINEORDERING ScanLineOrdering;
};
static_assert(sizeof(D3DDISPLAYMODEEX) == 24);

// Passed non-const to CreateDevice and CreateDeviceEx.
struct D3DPRESENT_PARAMETERS {
    UINT BackBufferWidth;
    UINT BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    UINT BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    D3DSWAPEFFECT SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT PresentationInterval;
};

#define MAX_DEVICE_IDENTIFIER_STRING 512
struct D3DADAPTER_IDENTIFIER9 {
    char Driver[MAX_DEVICE_IDENTIFIER_STRING];
    char Description[MAX_DEVICE_IDENTIFIER_STRING];
    char DeviceName[32];
    DWORD VendorId;
    DWORD DeviceId;
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    UINT Width;
    UINT Height;
};

// Pitch is the byte step between rows and may exceed width times texel size, so row y starts at
// (BYTE*)pBits + y * Pitch. For example, a 100-wide A8R8G8B8 row holds 400 bytes of texels even
// when Pitch is larger.
struct D3DLOCKED_RECT {
    INT Pitch;
    void* pBits;
};

struct D3DBOX {
    UINT Left;
    UINT Top;
    UINT Right;
    UINT Bottom;
    UINT Front;
    UINT Back;
};

// Texel (x, y, z) lies at (BYTE*)pBits + z * SlicePitch + y * RowPitch + x * texel size.
struct D3DLOCKED_BOX {
    INT RowPitch;
    INT SlicePitch;
    void* pBits;
};

struct D3DRECT {
    LONG x1;
    LONG y1;
    LONG x2;
    LONG y2;
};

struct D3DVIEWPORT9 {
    DWORD X;
    DWORD Y;
    DWORD Width;
    DWORD Height;
    float MinZ;
    float MaxZ;
};

struct D3DCOLORVALUE {
    float r, g, b, a;
};

struct D3DVECTOR {
    float x, y, z;
};

// Indexed m[row][column]. Direct3D multiplies row vectors on the left, so a translation sits in
// m[3][0..2].
struct D3DMATRIX {
    float m[4][4];
};

struct D3DLIGHT9 {
    D3DLIGHTTYPE Type;
    D3DCOLORVALUE Diffuse;
    D3DCOLORVALUE Specular;
    D3DCOLORVALUE Ambient;
    D3DVECTOR Position;
    D3DVECTOR Direction;
    float Range;
    float Falloff;
    float Attenuation0;
    float Attenuation1;
    float Attenuation2;
    float Theta;
    float Phi;
};
static_assert(sizeof(D3DLIGHT9) == 104);

struct D3DMATERIAL9 {
    D3DCOLORVALUE Diffuse;
    D3DCOLORVALUE Ambient;
    D3DCOLORVALUE Specular;
    D3DCOLORVALUE Emissive;
    float Power;
};
static_assert(sizeof(D3DMATERIAL9) == 68);

// Packed as 0xAARRGGBB with alpha in the top byte. For example, 0xFF0000FF is opaque blue.
typedef DWORD D3DCOLOR;

// ---- Interfaces ---------------------------------------------------------------------------------------------
struct IDirect3DDevice9;

struct IDirect3DResource9 : IUnknown {
    // Lets code that holds only this base tell a surface from a texture or buffer.
    virtual D3DRESOURCETYPE GetType() = 0;

protected:
    // Protected and non-virtual here and on each interface below, so deleting through an interface
    // pointer does not compile; objects end through IUnknown's reference count.
    ~IDirect3DResource9() = default;
};

struct IDirect3DSurface9 : IDirect3DResource9 {
    virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
    // Lockable: surfaces of the system-memory and managed pools, lockable
    // render targets, a lockable back buffer and video-format surfaces.
    virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    // Closes the open LockRect, after which the pBits it returned is no longer to be used.
    virtual HRESULT UnlockRect() = 0;

protected:
    ~IDirect3DSurface9() = default;
};

struct IDirect3DBaseTexture9 : IDirect3DResource9 {
    // The number of mip levels. Level arguments of the derived calls run from 0, the largest
    // level, to this count minus 1.
    virtual DWORD GetLevelCount() = 0;

protected:
    ~IDirect3DBaseTexture9() = default;
};

// Textures of the default pool cannot be locked (unless dynamic); those of
// the system-memory and managed pools can.
struct IDirect3DTexture9 : IDirect3DBaseTexture9 {
    // As with every interface out-parameter here, the caller receives a reference and releases it.
    virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
    virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect(UINT level) = 0;
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;

protected:
    ~IDirect3DTexture9() = default;
};

// A face and a level together name one of 6 * GetLevelCount() surfaces.
struct IDirect3DCubeTexture9 : IDirect3DBaseTexture9 {
    virtual HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) = 0;
    virtual HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                             DWORD flags) = 0;
    virtual HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) = 0;

protected:
    ~IDirect3DCubeTexture9() = default;
};

struct IDirect3DVolumeTexture9 : IDirect3DBaseTexture9 {
    virtual HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) = 0;
    virtual HRESULT UnlockBox(UINT level) = 0;

protected:
    ~IDirect3DVolumeTexture9() = default;
};

struct IDirect3DVertexBuffer9 : IDirect3DResource9 {
    // size 0: to the end of the buffer.
    virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;

protected:
    ~IDirect3DVertexBuffer9() = default;
};

struct IDirect3DIndexBuffer9 : IDirect3DResource9 {
    // The index width is fixed by the format given to CreateIndexBuffer.
    virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;

protected:
    ~IDirect3DIndexBuffer9() = default;
};

// Opaque: created from an element array and bound with SetVertexDeclaration.
struct IDirect3DVertexDeclaration9 : IUnknown {
protected:
    ~IDirect3DVertexDeclaration9() = default;
};

// Opaque, like the pixel shader below; created only from the project's shader records.
struct IDirect3DVertexShader9 : IUnknown {
protected:
    ~IDirect3DVertexShader9() = default;
};

struct IDirect3DPixelShader9 : IUnknown {
protected:
    ~IDirect3DPixelShader9() = default;
};

struct IDirect3DSwapChain9 : IUnknown {
    // Window mode: the source rectangle of the back buffer into the
    // destination rectangle of the window's client area (null: all of
    // either); the window null: the device window.
    virtual HRESULT Present(const RECT* source, const RECT* destination, HWND window, const void* dirty,
                            DWORD flags) = 0;

protected:
    ~IDirect3DSwapChain9() = default;
};

struct IDirect3DDevice9 : IUnknown {
    // Objects.
    virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DTexture9** texture, HANDLE* shared) = 0;
    virtual HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DCubeTexture9** texture, HANDLE* shared) = 0;
    virtual HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                                        D3DPOOL pool, IDirect3DVolumeTexture9** texture, HANDLE* shared) = 0;
    virtual HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                                       DWORD quality, BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) = 0;
    virtual HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples,
                                              DWORD quality, BOOL discard, IDirect3DSurface9** surface,
                                              HANDLE* shared) = 0;
    virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                IDirect3DSurface9** surface, HANDLE* shared) = 0;
    // length is in bytes.
    virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer9** buffer, HANDLE* shared) = 0;
    // format is D3DFMT_INDEX16 or D3DFMT_INDEX32, so 2 or 4 bytes per index; for example, length
    // 600 holds 300 16-bit indices.
    virtual HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer9** buffer, HANDLE* shared) = 0;
    virtual HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                            IDirect3DVertexDeclaration9** declaration) = 0;
    // Shaders from codeSize bytes of code (no other form: a record is never
    // read past the bytes its caller has): code of another size than its
    // record's is refused.
    virtual HRESULT CreateVertexShader(const DWORD* code, SIZE_T codeSize, IDirect3DVertexShader9** shader) = 0;
    virtual HRESULT CreatePixelShader(const DWORD* code, SIZE_T codeSize, IDirect3DPixelShader9** shader) = 0;
    // Only swap chain 0 exists, so index here and swapChain in GetBackBuffer are 0.
    virtual HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) = 0;
    virtual HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) = 0;
    virtual HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) = 0;
    virtual HRESULT GetDeviceCaps(D3DCAPS9* caps) = 0;
    virtual HRESULT GetMaterial(D3DMATERIAL9* material) = 0;
    // In Direct3D 9 this returns D3D_OK, D3DERR_DEVICELOST or D3DERR_DEVICENOTRESET.
    virtual HRESULT TestCooperativeLevel() = 0;
    virtual HRESULT SetDialogBoxMode(BOOL enable) = 0;

    // State.
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    // The value's meaning follows the type, as the matching enumerations above define.
    virtual HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
    virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
    virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;
    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
    virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
    virtual HRESULT SetScissorRect(const RECT* rect) = 0;
    virtual HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) = 0;
    virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) = 0;
    virtual HRESULT SetFVF(DWORD fvf) = 0;
    virtual HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) = 0;
    virtual HRESULT SetVertexShader(IDirect3DVertexShader9* shader) = 0;
    virtual HRESULT SetPixelShader(IDirect3DPixelShader9* shader) = 0;
    virtual HRESULT SetVertexShaderConstantF(UINT start, const float* values, UINT count) = 0;
    virtual HRESULT SetVertexShaderConstantI(UINT start, const int* values, UINT count) = 0;
    virtual HRESULT SetVertexShaderConstantB(UINT start, const BOOL* values, UINT count) = 0;
    virtual HRESULT SetPixelShaderConstantF(UINT start, const float* values, UINT count) = 0;
    virtual HRESULT SetPixelShaderConstantI(UINT start, const int* values, UINT count) = 0;
    virtual HRESULT SetPixelShaderConstantB(UINT start, const BOOL* values, UINT count) = 0;
    // offset and stride are in bytes; stride is the distance from one vertex to the next.
    virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) = 0;
    virtual HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) = 0;
    virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
    virtual HRESULT SetLight(DWORD index, const D3DLIGHT9* light) = 0;
    virtual HRESULT SetMaterial(const D3DMATERIAL9* material) = 0;

    // Drawing, copies and presentation.
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    // Clears the render target (and depth) inside the viewport, or inside
    // the given rectangles clipped to it.
    virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) = 0;
    // Reads vertices from the caller's memory; how many it reads follows from primitives and type,
    // as noted on D3DPRIMITIVETYPE.
    virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitives, const void* vertices, UINT stride) = 0;
    virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT primitives,
                                           const void* indices, D3DFORMAT indexFormat, const void* vertices,
                                           UINT stride) = 0;
    // Each index read from startIndex onward has baseVertex added before it picks a vertex.
    // minIndex and vertexCount bound the vertices those indices reach.
    virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT vertexCount,
                                         UINT startIndex, UINT primitives) = 0;
    virtual HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                                const RECT* destinationRect, D3DTEXTUREFILTERTYPE filter) = 0;
    virtual HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR colour) = 0;
    // Same size and format; the destination in the system-memory pool.
    virtual HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) = 0;
    virtual HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                                  const POINT* destinationPoint) = 0;
    // In Direct3D 9, this copies a system-memory texture into a default-pool one.
    virtual HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) = 0;
    // The device's own form of swap chain 0's Present, without the flags argument.
    virtual HRESULT Present(const RECT* source, const RECT* destination, HWND window, const void* dirty) = 0;

protected:
    ~IDirect3DDevice9() = default;
};

struct IDirect3DDevice9Ex : IDirect3DDevice9 {
    virtual HRESULT SetMaximumFrameLatency(UINT frames) = 0;

protected:
    ~IDirect3DDevice9Ex() = default;
};

struct IDirect3D9 : IUnknown {
    // Adapter arguments below run from 0 to GetAdapterCount() minus 1.
    virtual UINT GetAdapterCount() = 0;
    virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) = 0;
    virtual UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) = 0;
    virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
    virtual HMONITOR GetAdapterMonitor(UINT adapter) = 0;
    // D3D_OK means the format is supported. For example, a render-target texture is checked with
    // usage D3DUSAGE_RENDERTARGET and resource D3DRTYPE_TEXTURE.
    virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                      D3DRESOURCETYPE resource, D3DFORMAT format) = 0;
    virtual HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                           D3DFORMAT targetFormat, D3DFORMAT depthFormat) = 0;
    // qualityLevels (may be null): the quality levels the count offers.
    virtual HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                               D3DMULTISAMPLE_TYPE samples, DWORD* qualityLevels) = 0;
    // Fills the capability record for an adapter before any device exists.
    virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
    virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                 D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) = 0;

protected:
    ~IDirect3D9() = default;
};

struct IDirect3D9Ex : IDirect3D9 {
    // mode: the full-screen display mode, null in window mode.
    virtual HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                   D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* mode,
                                   IDirect3DDevice9Ex** device) = 0;

protected:
    ~IDirect3D9Ex() = default;
};

// The entry points, bound through GetProcAddress.
IDirect3D9* Direct3DCreate9(UINT sdkVersion);
// Unlike Direct3DCreate9, this reports its outcome as an HRESULT and returns the object through
// the out-parameter.
HRESULT Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** object);
// The types that GetProcAddress's result is cast to before each entry point is called.
typedef IDirect3D9* (*PFN_DIRECT3D_CREATE9)(UINT sdkVersion);
typedef HRESULT (*PFN_DIRECT3D_CREATE9_EX)(UINT sdkVersion, IDirect3D9Ex** object);
