// The vertex declarations: model layout offsets and sizes, the further
// declarations, creation of all 65 and their release.
#include "D3D9TestSupport.h"
#include "d3d9draw/KyD3D9Declarations.h"

namespace KyTest {
namespace {

using namespace KyLib;

// Walks the list up to the element whose Stream is 0xFF, the declaration's end marker, and returns
// the offset of the first element with this usage and index, or -1.
int OffsetOf(const D3DVERTEXELEMENT9* elements, BYTE usage, BYTE index)
{
    for (; elements->Stream != 0xFF; ++elements)
        if (elements->Usage == usage && elements->UsageIndex == index) return elements->Offset;
    return -1;
}

// Layout 38 = 27 (tangent) + 9 (skinning) + 2 sets: 108 bytes, with texture coordinates 0 and 1 at
// 76 and 92. Layout 53 = 27 + 18 + 8 sets: 224 bytes, the last set at 208.
TEST(D3D9Declarations, ModelLayoutOffsetsAndSizes)
{
    struct Case {
        int layout, size, normal, colour0, texcoord0, lastTexcoord;
    };
    // layout = tangent x 27 + skinning x 9 + sets
    for (const Case& c :
         {Case{0, 32, 12, 24, -1, -1}, Case{9, 52, 32, 44, -1, -1}, Case{18 + 1, 88, 52, 64, 72, 72},
          Case{27, 56, 36, 48, -1, -1}, Case{27 + 9 + 2, 108, 56, 68, 76, 92}, Case{53, 224, 76, 88, 96, 208}}) {
        D3DVERTEXELEMENT9 e[20];
        EXPECT_EQ(Graphics_D3D9_VertexDecl_ModelElements(c.layout, e), c.size) << c.layout;
        EXPECT_EQ(OffsetOf(e, D3DDECLUSAGE_NORMAL, 0), c.normal) << c.layout;
        EXPECT_EQ(OffsetOf(e, D3DDECLUSAGE_COLOR, 0), c.colour0) << c.layout;
        EXPECT_EQ(OffsetOf(e, D3DDECLUSAGE_TEXCOORD, 0), c.texcoord0) << c.layout;
        // The last set's index is sets - 1, layout % 9 - 1; with no sets index 0 is looked up,
        // which must be absent (-1).
        EXPECT_EQ(OffsetOf(e, D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(c.layout % 9 ? c.layout % 9 - 1 : 0)),
                  c.lastTexcoord)
            << c.layout;
    }
    D3DVERTEXELEMENT9 e[20];
    struct Further {
        int k, size;
    };
    for (const Further& f : {Further{0, 28}, Further{1, 20}, Further{3, 40}, Further{5, 16}, Further{6, 24},
                             Further{7, 48}, Further{8, 88}, Further{10, 88}})
        EXPECT_EQ(Graphics_D3D9_VertexDecl_FurtherElements(f.k, e), f.size) << f.k;
    // Further declaration 8 has a tangent at 40 and a second texture coordinate set at 80 within
    // its 88 bytes.
    Graphics_D3D9_VertexDecl_FurtherElements(8, e);
    EXPECT_EQ(OffsetOf(e, D3DDECLUSAGE_TANGENT, 0), 40);
    EXPECT_EQ(OffsetOf(e, D3DDECLUSAGE_TEXCOORD, 1), 80);
}

using Declarations = D3D9Test;

TEST_F(Declarations, AllAreMadeAndReleasedWithTheDevice)
{
    // Without a device the release leaves everything as it is.
    EXPECT_EQ(Graphics_D3D9_VertexDecl_ReleaseAll(), 0);
    ASSERT_EQ(SetUpDevice(), 0);
    ClearCalls();
    ASSERT_EQ(Graphics_D3D9_VertexDecl_CreateAll(), 0);
    EXPECT_EQ(CallCount("IDirect3DDevice9::CreateVertexDeclaration"), 65);
    for (IDirect3DVertexDeclaration9* d : D3D9ModelDeclarations) EXPECT_NE(d, nullptr);
    for (IDirect3DVertexDeclaration9* d : D3D9FurtherDeclarations) EXPECT_NE(d, nullptr);
    // Selects model declaration 53 = 1*27 + 2*9 + 8.
    Graphics_D3D9_StateCache_SetVertexDecl(1, 2, 8);
    EXPECT_EQ(D3D9StateCache.VertexDeclaration, D3D9ModelDeclarations[53]);
    // The release also clears the state cache's current declaration along with every model and
    // further declaration.
    ASSERT_EQ(Graphics_D3D9_VertexDecl_ReleaseAll(), 0);
    EXPECT_EQ(D3D9StateCache.VertexDeclaration, nullptr);
    for (IDirect3DVertexDeclaration9* d : D3D9ModelDeclarations) EXPECT_EQ(d, nullptr);
    for (IDirect3DVertexDeclaration9* d : D3D9FurtherDeclarations) EXPECT_EQ(d, nullptr);
}

}  // namespace
}  // namespace KyTest
