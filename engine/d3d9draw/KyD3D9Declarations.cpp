/*
 * Builds Direct3D 9 vertex declarations: 54 model layouts whose elements follow from the digits of
 * the layout number, and 11 fixed ones read from tables of usage, index and type. Builder lays the
 * elements one after another in stream 0, each offset being the sum of the sizes before it. Its
 * End appends the end marker and yields the vertex size. CreateAll releases whatever is held, then
 * fills a 20-element buffer for each declaration and creates the device object into the global
 * arrays. ReleaseAll does nothing without a device.
 */
#include "d3d9draw/KyD3D9Declarations.h"

#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9StateCache.h"
#include "graphics/KyGraphics.h"

namespace KyLib {

constinit IDirect3DVertexDeclaration9* D3D9FurtherDeclarations[kD3D9FurtherDeclarations]{};

namespace {

// Appends elements to the caller's array. count is how many have been written, and offset is the
// running byte position, which becomes the vertex size once End runs. The caller owns out and must
// give room for every element plus the end marker.
struct Builder {
    D3DVERTEXELEMENT9* out;
    int count = 0;
    int offset = 0;
    void Add(BYTE usage, BYTE index, BYTE type)
    {
        // Byte sizes are indexed by the D3DDECLTYPE value (FLOAT1 to FLOAT4, then D3DCOLOR and
        // UBYTE4), so only types 0 to 5 may be added.
        static constexpr int kSizes[] = {4, 8, 12, 16, 4, 4};
        out[count++] = D3DVERTEXELEMENT9{0, static_cast<WORD>(offset), type, D3DDECLMETHOD_DEFAULT, usage, index};
        offset += kSizes[type];
    }
    int32_t End()
    {
        out[count++] = D3DVERTEXELEMENT9 D3DDECL_END();
        return offset;
    }
};

// A further declaration's elements: usage, index and type in order.
struct Element {
    BYTE usage, index, type;
};
constexpr BYTE kF2 = D3DDECLTYPE_FLOAT2, kF3 = D3DDECLTYPE_FLOAT3, kF4 = D3DDECLTYPE_FLOAT4, kC = D3DDECLTYPE_D3DCOLOR;
constexpr BYTE kPos = D3DDECLUSAGE_POSITION, kCol = D3DDECLUSAGE_COLOR, kTex = D3DDECLUSAGE_TEXCOORD,
               kNor = D3DDECLUSAGE_NORMAL;
constexpr Element kScreenTextured[] = {{kPos, 0, kF4}, {kCol, 0, kC}, {kTex, 0, kF2}};
constexpr Element kScreenPlain[] = {{kPos, 0, kF4}, {kCol, 0, kC}};
constexpr Element kScreenTwo[] = {{kPos, 0, kF4}, {kCol, 0, kC}, {kCol, 1, kC}, {kTex, 0, kF2}, {kTex, 1, kF2}};
constexpr Element kPlain3D[] = {{kPos, 0, kF3}, {kCol, 0, kC}};
constexpr Element kTextured3D[] = {{kPos, 0, kF3}, {kCol, 0, kC}, {kTex, 0, kF2}};
constexpr Element kLit3D[] = {{kPos, 0, kF3}, {kNor, 0, kF3}, {kCol, 0, kC},
                              {kCol, 1, kC},  {kTex, 0, kF2}, {kTex, 1, kF2}};
constexpr Element kCaller3D[] = {{kPos, 0, kF3},
                                 {kPos, 1, kF4},
                                 {kNor, 0, kF3},
                                 {D3DDECLUSAGE_TANGENT, 0, kF3},
                                 {D3DDECLUSAGE_BINORMAL, 0, kF3},
                                 {kCol, 0, kC},
                                 {kCol, 1, kC},
                                 {kTex, 0, kF2},
                                 {kTex, 1, kF2}};
struct Further {
    const Element* elements;
    int count;
};
template <size_t N>
constexpr Further Of(const Element (&elements)[N])
{
    return Further{elements, static_cast<int>(N)};
}
// Entry k describes declaration k. Some lists serve two entries (0 and 2, 3 and 4, 7 and 9, 8 and
// 10), so those pairs get separate declaration objects with identical elements. Vertex sizes:
// screen textured 28 bytes, screen plain 20, screen two-set 40, plain 3D 16, textured 3D 24, lit
// 3D 48, caller 3D 88.
constexpr Further kFurther[kD3D9FurtherDeclarations] = {
    Of(kScreenTextured), Of(kScreenPlain), Of(kScreenTextured), Of(kScreenTwo), Of(kScreenTwo), Of(kPlain3D),
    Of(kTextured3D),     Of(kLit3D),       Of(kCaller3D),       Of(kLit3D),     Of(kCaller3D)};

}  // namespace

int32_t Graphics_D3D9_VertexDecl_ModelElements(int32_t layout, D3DVERTEXELEMENT9* out)
{
    // layout = tangent * 27 + skinning * 9 + sets, with tangent 0 or 1, skinning 0 to 2, and 0 to
    // 8 texture sets of four floats each. Example: layout 40 gives tangent 1, skinning 1 and 4
    // sets, which is 12 elements plus the end marker and 140 bytes. The largest, layout 53, needs
    // 18 elements plus the end marker, within the 20 the caller provides.
    const int tangent = layout / 27, skinning = layout / 9 % 3, sets = layout % 9;
    Builder b{out};
    b.Add(D3DDECLUSAGE_POSITION, 0, D3DDECLTYPE_FLOAT3);
    // All blend index sets are added before any blend weight set, so with two sets the order is
    // index 0, index 1, weight 0, weight 1.
    if (skinning >= 1) b.Add(D3DDECLUSAGE_BLENDINDICES, 0, D3DDECLTYPE_UBYTE4);
    if (skinning == 2) b.Add(D3DDECLUSAGE_BLENDINDICES, 1, D3DDECLTYPE_UBYTE4);
    if (skinning >= 1) b.Add(D3DDECLUSAGE_BLENDWEIGHT, 0, D3DDECLTYPE_FLOAT4);
    if (skinning == 2) b.Add(D3DDECLUSAGE_BLENDWEIGHT, 1, D3DDECLTYPE_FLOAT4);
    if (tangent) {
        b.Add(D3DDECLUSAGE_TANGENT, 0, D3DDECLTYPE_FLOAT3);
        b.Add(D3DDECLUSAGE_BINORMAL, 0, D3DDECLTYPE_FLOAT3);
    }
    b.Add(D3DDECLUSAGE_NORMAL, 0, D3DDECLTYPE_FLOAT3);
    b.Add(D3DDECLUSAGE_COLOR, 0, D3DDECLTYPE_D3DCOLOR);
    b.Add(D3DDECLUSAGE_COLOR, 1, D3DDECLTYPE_D3DCOLOR);
    for (int i = 0; i < sets; ++i) b.Add(D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(i), D3DDECLTYPE_FLOAT4);
    return b.End();
}

// k must lie in 0 to kD3D9FurtherDeclarations - 1, because it indexes kFurther directly.
int32_t Graphics_D3D9_VertexDecl_FurtherElements(int32_t k, D3DVERTEXELEMENT9* out)
{
    Builder b{out};
    for (int i = 0; i < kFurther[k].count; ++i) {
        const Element& e = kFurther[k].elements[i];
        b.Add(e.usage, e.index, e.type);
    }
    return b.End();
}

int32_t Graphics_D3D9_VertexDecl_CreateAll()
{
    // Whatever is held is released before new objects are created into the same slots.
    Graphics_D3D9_VertexDecl_ReleaseAll();
    // One buffer is reused for every declaration; 20 entries hold the largest model layout's 19.
    // Creation results are not checked, and the function always returns 0.
    D3DVERTEXELEMENT9 elements[20];
    for (int32_t layout = 0; layout < kD3D9ModelLayouts; ++layout) {
        Graphics_D3D9_VertexDecl_ModelElements(layout, elements);
        D3D9Dev_CreateVertexDeclaration(elements, &D3D9ModelDeclarations[layout]);
    }
    for (int32_t k = 0; k < kD3D9FurtherDeclarations; ++k) {
        Graphics_D3D9_VertexDecl_FurtherElements(k, elements);
        D3D9Dev_CreateVertexDeclaration(elements, &D3D9FurtherDeclarations[k]);
    }
    return 0;
}

int32_t Graphics_D3D9_VertexDecl_ReleaseAll()
{
    // Without a device nothing is released, and the pointers stay as they are.
    if (!D3D9Api_HasDevice()) return 0;
    Graphics_D3D9_StateCache_UnbindShaders();
    for (IDirect3DVertexDeclaration9*& declaration : D3D9ModelDeclarations) D3D9ReleaseInto(declaration);
    for (IDirect3DVertexDeclaration9*& declaration : D3D9FurtherDeclarations) D3D9ReleaseInto(declaration);
    return 0;
}

}  // namespace KyLib
