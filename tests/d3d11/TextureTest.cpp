// Graph textures and image transfer of the Direct3D 11 back end on the
// recording double: the objects per kind of set, the fill, the compressed
// test, the CPU formats, the work area and boxes of mip uploads, the edge
// repeated past the used part, block images and the scratch buffer.
#include <cstring>
#include <vector>

#include "D3D11TestSupport.h"
#include "d3d11/KyD3D11ConstantBuffer.h"
#include "d3d11/KyD3D11Textures.h"
#include "graphics/KyGraph.h"
#include "image/KyBaseImage.h"

namespace KyTest {
namespace {

using namespace KyLib;

// A set of one texture (or a few), as the graphics core lays it out.
struct TestSet {
    // set.textures points at this object's own entries array, so a TestSet has to stay where it
    // was built; a copy would still point at the first object's entries.
    GraphTextureSet set{};
    GraphTextureEntry entries[4]{};
    // Marks the set as a hardware one with one mip level and gives the first count entries (at
    // most 4, the size of entries) no device object and sizes taken from width and height; tests
    // that need a smaller used part change it afterwards.
    explicit TestSet(int width, int height, int formatIndex, int count = 1)
    {
        set.request[kReqHardware] = 1;
        set.formatIndex = formatIndex;
        set.mipLevels = 1;
        set.textureCount = count;
        set.textures = entries;
        for (int i = 0; i < count; ++i) entries[i] = GraphTextureEntry{nullptr, 0, 0, width, height, width, height};
    }
    // Reads the Direct3D 11 objects that CreateForGraph hangs on entry i's device slot;
    // ReleaseGraph clears that slot again.
    D3D11TextureObjects* Objects(int i = 0) { return D3D11TextureObjectsOf(entries[i].device); }
};

class Textures : public D3D11Test {
protected:
    // Each test starts with a device already made; a nonzero result stops the test before its body
    // runs.
    void SetUp() override
    {
        D3D11Test::SetUp();
        ASSERT_EQ(SetUpDevice(), 0);
    }
    // The state cache's bindings and the shared transfer scratch buffer are dropped before the
    // base teardown, so a test's bindings and scratch buffer size do not carry over into the next
    // test.
    void TearDown() override
    {
        Graphics_D3D11_StateCache_ForgetBindings();
        Graphics_D3D11_Texture_FreeCommonBuffer();
        D3D11Test::TearDown();
    }
    // The double's UpdateSubresource calls: "subresource,left-right,pitch".
    std::vector<std::string> Uploads() const
    {
        std::vector<std::string> out;
        const std::string head = "ID3D11DeviceContext::UpdateSubresource(";
        // Keeps only calls that begin with head and cuts off head and the closing character, so
        // "...UpdateSubresource(0,0-100,512)" becomes "0,0-100,512".
        for (const std::string& call : KyPlatform::D3D11DoubleCalls())
            if (call.rfind(head, 0) == 0) out.push_back(call.substr(head.size(), call.size() - head.size() - 1));
        return out;
    }
    // Builds a 32-bit image with one byte per channel, every byte 0x7F and a pitch of width * 4
    // bytes; the returned image only points into pixels, which must outlive it.
    static BaseImage Rgba(int width, int height, std::vector<uint8_t>& pixels)
    {
        BaseImage image{};
        MakeColorFormat(&image.format, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000);
        pixels.assign(static_cast<size_t>(width) * height * 4, 0x7F);
        image.width = width, image.height = height, image.pitch = width * 4, image.pixels = pixels.data();
        return image;
    }
};

TEST_F(Textures, ObjectsPerKindOfSet)
{
    // Engine format 22 is a drawable 32-bit kind; 7 a plain 32-bit one.
    struct Case {
        const char* what;
        // screenSamples goes to the device's MultiSampleCount and requestSamples to the set's
        // request; a nonzero target selects format 22 and the draw-target request; ownDepth sets
        // the set's depthBuffer; the last three fields are the objects expected back.
        int featureLevel, screenSamples, requestSamples, cube, target, ownDepth;
        bool multisample, depth;
        int targetViews;
    };
    // Read from the rows: a draw target gets a depth-stencil view when it is 4x at 11_0, when the
    // screen is multisampled, or when depthBuffer is set; at 9_3 the 4x request yields neither a
    // multisample texture nor depth; a cube target gets six render target views.
    const Case cases[] = {
        {"plain texture", 0xb000, 0, 0, 0, 0, 0, false, false, 0},
        {"4x target at 11_0", 0xb000, 1, 4, 0, 1, 0, true, true, 1},
        {"4x target at 9_3", 0x9300, 1, 4, 0, 1, 0, false, false, 1},
        {"single-sample target, screen at 4x", 0xb000, 4, 0, 0, 1, 0, false, true, 1},
        {"single-sample target, own depth flag", 0xb000, 1, 0, 0, 1, 1, false, true, 1},
        {"single-sample target", 0xb000, 1, 0, 0, 1, 0, false, false, 1},
        {"cube target", 0xb000, 1, 0, 1, 1, 0, false, false, 6},
    };
    // Each case rebuilds the device at its own feature level, and the minimum level is lowered to
    // 9_1 before SetUpDevice so the 9_3 case is accepted.
    for (const Case& c : cases) {
        Teardown();
        knobs_.featureLevel = c.featureLevel;
        Enable();
        D3D11GlobalObjects.minimumFeatureLevel = D3D_FEATURE_LEVEL_9_1;
        ASSERT_EQ(SetUpDevice(), 0) << c.what;
        GfxDevice.MultiSampleCount = c.screenSamples;
        TestSet t(64, 32, c.target ? 22 : 7);
        t.set.request[kReqMultisampleCount] = static_cast<uint8_t>(c.requestSamples);
        t.set.request[kReqCube] = static_cast<uint8_t>(c.cube);
        t.set.request[kReqDrawTarget] = static_cast<uint8_t>(c.target);
        t.set.request[kReqManaged] = 1;
        t.set.depthBuffer = c.ownDepth;
        // Counts taken before creation; after ReleaseGraph they must be back at these values, so
        // every texture and view made for the set has been released.
        const int textures = D3D11ObjectCounts.Texture2D, views = D3D11ObjectCounts.ShaderResourceView +
                                                                  D3D11ObjectCounts.RenderTargetView +
                                                                  D3D11ObjectCounts.DepthStencilView;
        KyPlatform::D3D11DoubleCalls().clear();
        ASSERT_EQ(Graphics_D3D11_Texture_CreateForGraph(&t.set, 0), 0) << c.what;
        D3D11TextureObjects* o = t.Objects();
        ASSERT_NE(o, nullptr);
        EXPECT_NE(o->texture, nullptr) << c.what;
        EXPECT_NE(o->shaderResourceView, nullptr) << c.what;
        EXPECT_EQ(o->multisampleTexture != nullptr, c.multisample) << c.what;
        EXPECT_EQ(o->depthStencilView != nullptr, c.depth) << c.what;
        int targetViews = 0;
        for (ID3D11RenderTargetView* v : o->renderTargetViews) targetViews += v ? 1 : 0;
        EXPECT_EQ(targetViews, c.targetViews) << c.what;
        // Creation clears the managed request it was given.
        EXPECT_EQ(t.set.request[kReqManaged], 0) << c.what;
        // A cube target gets one render target view, and one clear, for each of its six faces.
        if (c.cube) {
            EXPECT_EQ(CallCount("ID3D11Device::CreateRenderTargetView"), 6);
            EXPECT_EQ(CallCount("ID3D11DeviceContext::ClearRenderTargetView"), 6);
        }
        Graphics_D3D11_Texture_ReleaseGraph(&t.set);
        EXPECT_EQ(t.entries[0].device, nullptr);
        EXPECT_EQ(D3D11ObjectCounts.Texture2D, textures) << c.what;
        EXPECT_EQ(D3D11ObjectCounts.ShaderResourceView + D3D11ObjectCounts.RenderTargetView +
                      D3D11ObjectCounts.DepthStencilView,
                  views)
            << c.what;
    }
    // A software set: nothing happens.
    GraphTextureSet software{};
    // The zeroed set has no hardware request, so creating and releasing both return 0 without a
    // single device call.
    KyPlatform::D3D11DoubleCalls().clear();
    EXPECT_EQ(Graphics_D3D11_Texture_CreateForGraph(&software, 0), 0);
    EXPECT_EQ(Graphics_D3D11_Texture_ReleaseGraph(&software), 0);
    EXPECT_TRUE(KyPlatform::D3D11DoubleCalls().empty());
    // A format the device cannot make.
    TestSet none(8, 8, 7);
    // With the table entry for format 7 zeroed, creation returns -1 and writes the log line
    // checked below.
    D3D11FormatTable.texture[7] = 0;
    EXPECT_EQ(Graphics_D3D11_Texture_CreateForGraph(&none.set, 0), -1);
    EXPECT_TRUE(LogHas(u"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした"));
}

TEST_F(Textures, FillCompressedMatchAndFormats)
{
    TestSet target(16, 16, 22), plain(16, 16, 7);
    target.set.request[kReqDrawTarget] = 1;
    ASSERT_EQ(Graphics_D3D11_Texture_CreateForGraph(&target.set, 0), 0);
    ASSERT_EQ(Graphics_D3D11_Texture_CreateForGraph(&plain.set, 0), 0);
    GraphRecord graph{};
    graph.tileCount = 1;
    graph.set = &plain.set;
    graph.tiles[0].texture = &plain.entries[0];
    // A plain texture is no draw target: FillColor returns 2. On the draw target it returns 0
    // after exactly one ClearRenderTargetView.
    EXPECT_EQ(Graphics_D3D11_Texture_FillColor(&graph, 255, 0, 0, 128, 0), 2);
    graph.set = &target.set;
    graph.tiles[0].texture = &target.entries[0];
    KyPlatform::D3D11DoubleCalls().clear();
    EXPECT_EQ(Graphics_D3D11_Texture_FillColor(&graph, 255, 0, 0, 128, 0), 0);
    EXPECT_EQ(CallCount("ID3D11DeviceContext::ClearRenderTargetView"), 1);
    Graphics_D3D11_Texture_ReleaseGraph(&target.set);
    Graphics_D3D11_Texture_ReleaseGraph(&plain.set);

    // Which compressed kinds must be expanded first.
    struct Case {
        int format, hardware, kind, expected;
    };
    // Read from the rows: colour is 0 for BC2 at kind 3, BC1 at kind 1, BC3 at kind 5 and any
    // format at kind 0; it is 1 for R8G8B8A8 at kind 1, for BC2 at kind 4, BC3 at kind 2 and for a
    // set without the hardware request. Alpha stays 0 in every row.
    const Case cases[] = {
        {DXGI_FORMAT_BC2_UNORM, 1, 3, 0},
        {DXGI_FORMAT_BC1_UNORM, 1, 1, 0},
        {DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1, 1},
        {DXGI_FORMAT_BC2_UNORM, 1, 4, 1},
        {DXGI_FORMAT_BC3_UNORM, 1, 2, 1},
        {DXGI_FORMAT_BC3_UNORM, 1, 5, 0},
        {0, 0, 1, 1},
        {DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0, 0},
    };
    for (const Case& c : cases) {
        TestSet t(4, 4, 12);
        t.set.request[kReqHardware] = static_cast<uint8_t>(c.hardware);
        D3D11FormatTable.texture[12] = c.format;
        // The -1 starting values make sure the call writes both outputs, including the 0 results.
        int colour = -1, alpha = -1;
        EXPECT_EQ(Graphics_D3D11_Format_CheckCompressedMatch(&t.set, c.kind, &colour, -1, &alpha), 0);
        EXPECT_EQ(colour, c.expected) << c.format << " kind " << c.kind;
        EXPECT_EQ(alpha, 0);
    }
    // B8G8R8A8 has no CPU colour format (null), while R8G8B8A8 maps to 4 bytes per pixel with
    // alpha in the top byte.
    EXPECT_EQ(Graphics_D3D11_Format_ToColorFormat(DXGI_FORMAT_B8G8R8A8_UNORM), nullptr);
    const ColorFormatDesc* rgba = Graphics_D3D11_Format_ToColorFormat(DXGI_FORMAT_R8G8B8A8_UNORM);
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(rgba->bytesPerPixel, 4);
    EXPECT_EQ(rgba->alphaMask, 0xFF000000u);
    EXPECT_EQ(Graphics_D3D11_Format_ToColorFormat(DXGI_FORMAT_B5G6R5_UNORM)->bytesPerPixel, 2);
    EXPECT_EQ(Graphics_D3D11_Format_ToColorFormat(DXGI_FORMAT_R16G16_FLOAT)->channelCount, 2);

    // The lookup volume: full brightness of the same hue, greys to white
    // (truncating divisions: 100, 50, 0 gives 127 in green, not 128).
    struct Lum {
        int r, g, b;
        uint8_t R, G, B;
    };
    // A channel above 255 counts as 255: (300, 0, 150) already has full brightness and keeps blue
    // 150; black, like any grey, goes to white.
    for (const Lum& l : {Lum{254, 0, 0, 255, 0, 0}, Lum{100, 50, 0, 255, 127, 0}, Lum{30, 30, 30, 255, 255, 255},
                         Lum{0, 0, 0, 255, 255, 255}, Lum{300, 0, 150, 255, 0, 150}}) {
        uint8_t R, G, B;
        RgbToMaxLumRgb(l.r, l.g, l.b, &R, &G, &B);
        EXPECT_EQ((std::vector<int>{R, G, B}), (std::vector<int>{l.R, l.G, l.B})) << l.r << "," << l.g << "," << l.b;
    }
    // Creating the volume makes one 3D texture, and Release frees it again.
    ASSERT_EQ(Graphics_D3D11_MaxLumVolume_Create(), 0);
    EXPECT_EQ(D3D11ObjectCounts.Texture3D, 1);
    Graphics_D3D11_MaxLumVolume_Release();
    EXPECT_EQ(D3D11ObjectCounts.Texture3D, 0);
    // Made again (a device restart): the texels worked out the first time
    // are uploaded, not worked out anew.
    const uint8_t* kept = MaxLumTexels();
    ASSERT_NE(kept, nullptr);
    // The volume has 128 cells per axis and 4 bytes per cell, with blue on the slowest index and
    // red on the fastest, in steps of 2: cell (127, 63, 0) is blue 254, green 126, red 0. At full
    // brightness green becomes 126 * 255 / 254 = 126 and blue 255, and the bytes are stored blue,
    // green, red, alpha.
    const uint8_t* texel = kept + ((127 * 128 + 63) * 128 + 0) * 4;  // (0, 126, 254)
    EXPECT_EQ((std::vector<int>{texel[0], texel[1], texel[2], texel[3]}), (std::vector<int>{255, 126, 0, 255}));
    ASSERT_EQ(Graphics_D3D11_MaxLumVolume_Create(), 0);
    // The same pointer after a second Create shows that the kept texels were reused rather than
    // allocated again.
    EXPECT_EQ(MaxLumTexels(), kept);
    Graphics_D3D11_MaxLumVolume_Release();
    // Release leaves the kept texels in place; this frees them so the next test starts without
    // them.
    MaxLumTexelsFree();
}

TEST_F(Textures, MipUploadsConvertIntoAPowerOfTwoWorkArea)
{
    // 100 x 60 into a 256 x 128 texture with 3 levels: a 128 x 64 area,
    // boxes shifted by the level, empty extents widened to one.
    TestSet t(256, 128, 7);
    t.set.mipLevels = 3;
    ASSERT_EQ(Graphics_D3D11_Texture_CreateForGraph(&t.set, 0), 0);
    std::vector<uint8_t> pixels;
    const BaseImage image = Rgba(100, 60, pixels);
    const RECT source{0, 0, 100, 60};
    const ColorFormatDesc* format = Graphics_D3D11_Format_ToColorFormat(DXGI_FORMAT_R8G8B8A8_UNORM);
    KyPlatform::D3D11DoubleCalls().clear();
    // The second destination is shifted right by 3 texels; the source is the same 100 x 60 image
    // both times.
    for (const RECT& destination : {RECT{0, 0, 100, 60}, RECT{3, 0, 103, 60}}) {
        ASSERT_EQ(Graphics_D3D11_Texture_UploadImage(&t.set, &source, &destination, t.Objects()->texture, 256, 128,
                                                     &image, nullptr, format, 0, 0, 0),
                  0);
    }
    // At every level the pitch is 512, which is the 128-texel work area times 4 bytes. Box edges
    // are shifted right by the level: 3-103 becomes 1-51 at level 1 and 0-25 at level 2.
    EXPECT_EQ(Uploads(), (std::vector<std::string>{"0,0-100,512", "1,0-50,512", "2,0-25,512", "0,3-103,512",
                                                   "1,1-51,512", "2,0-25,512"}));
    // The scratch buffer ends at twice one 128 x 64 area of 4-byte pixels: 2 * 32768 = 65536
    // bytes.
    EXPECT_EQ(D3D11TransferScratchBuffer.size, 2u * 512 * 64);
    Graphics_D3D11_Texture_ReleaseGraph(&t.set);
}

TEST_F(Textures, EdgeRepeatedPastTheUsedPart)
{
    TestSet t(256, 64, 7);
    // Only 200 x 50 of the 256 x 64 texture is in use, so the copy must extend the used part's
    // edge by one column and one row.
    t.entries[0].usedWidth = 200;
    t.entries[0].usedHeight = 50;
    ASSERT_EQ(Graphics_D3D11_Texture_CreateForGraph(&t.set, 0), 0);
    std::vector<uint8_t> pixels;
    BaseImage image = Rgba(200, 50, pixels);
    // Column 199 a distinct colour: it is repeated into column 200.
    for (int y = 0; y < 50; ++y) std::memset(pixels.data() + (y * 200 + 199) * 4, 0x11, 4);
    const ColorFormatDesc* format = Graphics_D3D11_Format_ToColorFormat(DXGI_FORMAT_R8G8B8A8_UNORM);
    const RECT whole{0, 0, 200, 50}, left{0, 0, 150, 50};
    KyPlatform::D3D11DoubleCalls().clear();
    // The whole used part is copied into the scratch buffer, which is one column wider and one row
    // taller than the image.
    ASSERT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(&t.set, &whole, &whole, t.Objects()->texture, 256,
                                                                   64, 200, 50, &image, nullptr, format, 0, 0, 0),
              0);
    const uint8_t* buffer = D3D11TransferScratchBuffer.buffer;
    // The scratch rows are 201 pixels: 200 from the image plus the repeated column 200.
    const int pitch = 201 * 4;
    EXPECT_EQ(buffer[200 * 4], 0x11);
    EXPECT_EQ(buffer[10 * pitch + 200 * 4], 0x11);
    // Row 50 repeats row 49, so the corner holds the column 199 value as well.
    EXPECT_EQ(buffer[50 * pitch + 200 * 4], 0x11);  // the corner
    ASSERT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(&t.set, &left, &left, t.Objects()->texture, 256, 64,
                                                                   200, 50, &image, nullptr, format, 0, 0, 0),
              0);
    // The whole copy uploads 201 columns with pitch 804 (201 * 4). The left 150 columns do not
    // reach the used edge, so they go up with pitch 800 (200 * 4) and no extra column.
    EXPECT_EQ(Uploads(), (std::vector<std::string>{"0,0-201,804", "0,0-150,800"}));
    Graphics_D3D11_Texture_ReleaseGraph(&t.set);

    // Two transfers of 64 KB then 32 KB leave the scratch buffer at 64 KB.
    ASSERT_EQ(Graphics_D3D11_Texture_SetupCommonBuffer(65536), 0);
    ASSERT_EQ(Graphics_D3D11_Texture_SetupCommonBuffer(32768), 0);
    // The second, smaller request leaves the buffer as it was.
    EXPECT_EQ(D3D11TransferScratchBuffer.size, 65536u);
}

TEST_F(Textures, BlockImagesGoInWholeOrNotAtAll)
{
    // A DXT1 single-level cube of 8 x 8 faces into a BC1 cube texture.
    D3D11FormatTable.texture[12] = DXGI_FORMAT_BC1_UNORM;
    TestSet t(8, 8, 12);
    t.set.request[kReqCube] = 1;
    ASSERT_EQ(Graphics_D3D11_Texture_CreateForGraph(&t.set, 0), 0);
    // An 8 x 8 DXT1 face is 2 x 2 blocks of 8 bytes, which is 32 bytes, and there are six faces;
    // each byte holds its own index, so the faces differ.
    std::vector<uint8_t> blocks(6 * 32);
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<uint8_t>(i);
    BaseImage image{};
    image.format.compression = 1;
    image.format.bitsPerPixel = 4;
    image.width = image.height = 8;
    image.pixels = blocks.data();
    image.cubeFaces = 6;
    const RECT whole{0, 0, 8, 8}, part{0, 0, 4, 4};
    KyPlatform::D3D11DoubleCalls().clear();
    ASSERT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(&t.set, &whole, &whole, t.Objects()->texture, 8, 8,
                                                                   8, 8, &image, nullptr, nullptr, 0, 0, 0),
              0);
    // Each face goes to its own subresource, 0 to 5, with pitch 16: two 8-byte blocks per row of
    // blocks.
    EXPECT_EQ(Uploads(),
              (std::vector<std::string>{"0,0-8,16", "1,0-8,16", "2,0-8,16", "3,0-8,16", "4,0-8,16", "5,0-8,16"}));
    ResetLog();
    KyPlatform::D3D11DoubleCalls().clear();
    // A 4 x 4 part is not a whole face, so nothing is uploaded and the log line below is written
    // once for each of the six faces.
    ASSERT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(&t.set, &part, &part, t.Objects()->texture, 8, 8, 8,
                                                                   8, &image, nullptr, nullptr, 0, 0, 0),
              0);
    EXPECT_TRUE(Uploads().empty());
    const std::u16string log = LogFileText();
    const std::u16string line = u"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません";
    int count = 0;
    // Counts every occurrence of the line, moving one character past each match.
    for (size_t at = log.find(line); at != std::u16string::npos; at = log.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 6);
    Graphics_D3D11_Texture_ReleaseGraph(&t.set);
}

}  // namespace
}  // namespace KyTest
