// Fonts under a hardware renderer: the glyph cache in a texture (sizing,
// cell pixels and their upload, reuse, loss and re-creation) and text drawn
// as regions of the cache graph, against the recording back end.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FontDataWriter.h"
#include "FontTestSupport.h"
#include "base/KyScreenColor.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsRestore.h"
#include "image/KyImageOps.h"

namespace KyTest {
namespace {

using namespace KyLib;

// What the back end received, with the draw state it was received under.
struct Sent {
    std::string name;
    // This stays -1 for sends that name no graph, such as creates and fills.
    int graph = -1;
    // Corner draws fill all eight values as x,y pairs; point draws use only v[0] and v[1] for
    // their float position.
    float v[8] = {};
    RECT rect{};  // transfers: the source rectangle; fills: the rectangle
    // For transfers these are the destination, and for point draws the position; a create stores
    // its main-thread flag in dx.
    int dx = 0, dy = 0;
    // The draw area, brightness and blend fields record the draw settings in force when the send
    // arrived.
    RECT area{};
    uint32_t brightness = 0;
    int blendMode = 0, blendParam = 0;
    bool blendGraph = false;
    uint32_t colour = 0;
    // These are set only by creates: the full texture size and its format index.
    int width = 0, height = 0, formatIndex = 0;
};

std::vector<Sent>& Sends()
{
    // The list is a function-local static, so every replaced back-end entry can append to it
    // whenever it is called; tests clear it before the sends they check.
    static std::vector<Sent> sends;
    return sends;
}
// Device_IsReady returns this value and texture creation returns gCreateResult. Each SetUp puts
// both back to success, so a test can make the device not ready or make creation fail.
int gDeviceReady = 1;
int gCreateResult = 0;

// The snapshot shows which state each send ran under, for example the separate brightness of an
// edge draw and a body draw.
Sent WithState(const char* name)
{
    Sent s;
    s.name = name;
    s.area = DrawSettings.drawArea;
    s.brightness = DrawSettings.brightness;
    s.blendMode = DrawSettings.blendMode;
    s.blendParam = DrawSettings.blendParam;
    return s;
}

int SendDeviceReady() { return gDeviceReady; }
int SendCreate(GraphTextureSet* set, int mainThread)
{
    Sent s = WithState("create");
    s.width = set->fullWidth, s.height = set->fullHeight, s.formatIndex = set->formatIndex;
    // dx carries the main-thread flag, which the rebuild-in-a-load-job check reads.
    s.dx = mainThread;
    Sends().push_back(s);
    return gCreateResult;
}
// Only the source rectangle, the destination and the target graph are recorded; the images and the
// trailing arguments are ignored.
int SendTransfer(const RECT* source, int dx, int dy, int graph, const BaseImage*, const BaseImage*, int, int, int, int)
{
    Sent s = WithState("transfer");
    s.graph = graph, s.rect = *source, s.dx = dx, s.dy = dy;
    Sends().push_back(s);
    return 0;
}
int SendAt(int x, int y, float fx, float fy, GraphRecord* graph, GraphRecord* blend, int, int)
{
    Sent s = WithState("at");
    // The graph is recorded by its handle, so tests can compare it with CacheTexture or
    // CacheEdgeTexture. For a blend graph, only whether one was passed is kept.
    s.graph = graph->header.handle;
    s.dx = x, s.dy = y, s.v[0] = fx, s.v[1] = fy;
    s.blendGraph = blend != nullptr;
    Sends().push_back(s);
    return 0;
}
int SendCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, GraphRecord* graph,
                GraphRecord* blend, int, int)
{
    Sent s = WithState("corners");
    s.graph = graph->header.handle;
    const float v[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
    std::memcpy(s.v, v, sizeof v);
    s.blendGraph = blend != nullptr;
    Sends().push_back(s);
    return 0;
}
int SendFill(int x1, int y1, int x2, int y2, uint32_t colour)
{
    Sent s = WithState("fill");
    s.rect = RECT{x1, y1, x2, y2}, s.colour = colour;
    Sends().push_back(s);
    return 0;
}

const GfxBackendOps* TextureBackend()
{
    // The table is built once. It copies the recording back end and replaces six entries with the
    // recorders above, while the rest keep the recording back end's behaviour.
    static GfxBackendOps ops = [] {
        GfxBackendOps o = *RecordingBackend();
        o.Device_IsReady = SendDeviceReady;
        o.Texture_CreateForGraph = SendCreate;
        o.Texture_TransferImage = SendTransfer;
        o.Draw_GraphAt = SendAt;
        o.Draw_GraphFourCorners = SendCorners;
        o.Draw_FillRect = SendFill;
        return o;
    }();
    return &ops;
}

// The matches come back in the order they were sent.
std::vector<Sent> SentNamed(const char* name)
{
    std::vector<Sent> out;
    for (const Sent& s : Sends())
        if (s.name == name) out.push_back(s);
    return out;
}

class FontTextureTest : public FontTest {
protected:
    void SetUp() override
    {
        FontTest::SetUp();
        gDeviceReady = 1;
        gCreateResult = 0;
        // The back end is installed before start-up so StartFonts picks it; the next line checks
        // that it became the Direct3D 11 type.
        GfxBackendInstall(2, TextureBackend());
        ASSERT_EQ(StartFonts(32), 0);
        ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D11);
        // These flags are set after start-up, so fonts made from here on take the texture path.
        // The default font, made during start-up, keeps its memory cache, which a later check
        // relies on.
        GraphicsState.hardwareReady = 1;
        GraphicsState.maxTextureSize = 4096;
        GraphicsState.integerPixelCentres = 1;
        ScreenColorHardwareSet(1);
        // Sends made during start-up are dropped, so each test counts only its own.
        Sends().clear();
    }
    void TearDown() override
    {
        // The hardware flags are undone before the base TearDown shuts the font system down.
        GraphicsState.hardwareReady = 0;
        ScreenColorHardwareSet(0);
        FontTest::TearDown();
        Sends().clear();
    }
};

// The defaults place a glyph at the pen with an advance of 8.
FontDataGlyphSpec Glyph(uint32_t code, uint16_t width, uint16_t height, uint32_t pitch, std::vector<uint8_t> image,
                        int16_t x = 0, int16_t y = 0, int16_t advance = 8)
{
    FontDataGlyphSpec g;
    g.code = code;
    g.width = width, g.height = height, g.pitch = pitch;
    g.image = std::move(image);
    g.x = x, g.y = y, g.advance = advance;
    return g;
}

int MakeDataFont(const FontDataSpec& spec, int edge = 0, FontLoadParams params = {})
{
    const std::vector<uint8_t> data = WriteFontData(spec);
    // The spec is serialised into font data and loaded with the given load parameters and edge.
    return FontHandleFromFontData(&params, data.data(), static_cast<int>(data.size()), edge, 0);
}

FontDataSpec SquareSpec(int side, uint8_t format = 0)
{
    FontDataSpec spec;
    // Equal maximum width and height make every cache cell a side x side square.
    spec.maxWidth = spec.maxHeight = static_cast<uint16_t>(side);
    spec.format = format;
    return spec;
}

uint32_t CachePixel(const FontObject* font, int x, int y)
{
    const BaseImage& image = font->CacheImage;
    // This reads the raw stored value through the image's pitch and pixel size. x runs over the
    // whole image, so edge-half pixels sit at CacheImageWidth + x.
    return LoadPixel(static_cast<const uint8_t*>(image.pixels) + y * image.pitch + x * image.format.bytesPerPixel,
                     image.format.bytesPerPixel);
}

TEST_F(FontTextureTest, CacheTextureSizesFollowTheScreenAndTheDevice)
{
    struct Case {
        int side, maxTexture, requested;
        int width, height, cells;
    } cases[] = {
        {16, 4096, 0, 512, 512, 1024},                              // 262,144 pixels reach 85 % of 640 x 480
        {8, 4096, 0, 512, 256, 2024},                               // 2048 cells fit: capped
        {16, 128, 0, 128, 128, 64},                                 // the device stops the growth
        {24, 4096, 0, 512, 512, 441},  {16, 4096, 10, 64, 64, 16},  // grows until the requested count
    };
    for (const Case& c : cases) {
        GraphicsState.maxTextureSize = c.maxTexture;
        FontLoadParams params{};
        params.RequestedCellCount = c.requested;
        const int handle = MakeDataFont(SquareSpec(c.side), 0, params);
        ASSERT_GE(handle, 0);
        const FontObject* font = FontHandleLookup(handle);
        EXPECT_EQ(font->UsesTextureCache, 1);
        EXPECT_EQ(font->MaxGlyphWidth, c.side);
        EXPECT_EQ(font->CacheImageWidth, c.width) << c.side << " " << c.maxTexture;
        EXPECT_EQ(font->CacheImageHeight, c.height) << c.side << " " << c.maxTexture;
        EXPECT_EQ(font->CacheCellCount, c.cells) << c.side << " " << c.maxTexture;
        // Cells fill one column from top to bottom before the next; 512 / 16 gives 32 per column.
        EXPECT_EQ(font->CacheCellsPerColumn, c.height / c.side);
        // The entry just past the last cell carries CellIndex -1 as an end marker.
        EXPECT_EQ(font->CacheEntries[c.cells].CellIndex, -1);
        const GlyphCacheEntry& last = font->CacheEntries[c.cells - 1];
        // For 1024 cells at 32 per column, the last cell lies in column 31, and (31 + 1) x 16 =
        // 512 fits the width.
        EXPECT_EQ(last.SlotColumn, (c.cells - 1) / (c.height / c.side));
        EXPECT_LE((last.SlotColumn + 1) * c.side, c.width) << "every cell lies in the image";
        EXPECT_EQ(font->CacheTextureRealWidth, c.width);
        EXPECT_EQ(font->CacheTextureInvHeight, 1.0f / static_cast<float>(c.height));
        HandleDestroy(handle);
    }

    // A cell larger than any texture leaves the font in the memory cache.
    GraphicsState.maxTextureSize = 64;
    // A 96-pixel cell is larger than the 64-pixel texture limit, so no texture may be created.
    Sends().clear();
    const int big = MakeDataFont(SquareSpec(96));
    ASSERT_GE(big, 0);
    EXPECT_EQ(FontHandleLookup(big)->UsesTextureCache, 0);
    // In the memory cache the count is 0x50000 / 9216, which truncates to 35.
    EXPECT_EQ(FontHandleLookup(big)->CacheCellCount, 0x50000 / (96 * 96));
    EXPECT_TRUE(SentNamed("create").empty());
}

TEST_F(FontTextureTest, TextureFormatsBitsAndTheEdgeHalf)
{
    struct Case {
        uint8_t format;
        int edge, noWide;
        int type, bits, formatIndex, bytes;
        bool edgeGraph;
    } cases[] = {
        {0, 0, 0, 0, 16, 10, 2, false},                                     // A1R5G5B5, alpha test
        {0, 1, 0, 1, 16, 10, 2, true},   {2, 0, 0, 0x22, 32, 9, 4, false},  // A8R8G8B8
        {2, 2, 0, 0x23, 32, 9, 4, true}, {1, 0, 1, 0x12, 16, 8, 2, false},  // A4R4G4B4 without wide textures
    };
    for (const Case& c : cases) {
        Sends().clear();
        FontLoadParams params{};
        params.NoWideTexture = c.noWide;
        const int handle = MakeDataFont(SquareSpec(16, c.format), c.edge, params);
        ASSERT_GE(handle, 0);
        const FontObject* font = FontHandleLookup(handle);
        EXPECT_EQ(font->FontType, c.type);
        EXPECT_EQ(font->CacheTextureBits, c.bits);
        EXPECT_EQ(font->CacheImage.format.bytesPerPixel, c.bytes);
        // The edge cells sit in a second half to the right of the body cells in one image and one
        // texture, so the image is twice as wide.
        const int width = c.edgeGraph ? 2 * font->CacheImageWidth : font->CacheImageWidth;
        EXPECT_EQ(font->CacheImage.width, width);
        EXPECT_EQ(font->CacheImage.pitch, width * c.bytes);
        const std::vector<Sent> creates = SentNamed("create");
        ASSERT_EQ(creates.size(), 1u) << "a derived graph shares the texture";
        EXPECT_EQ(creates[0].width, width);
        EXPECT_EQ(creates[0].height, font->CacheImageHeight);
        EXPECT_EQ(creates[0].formatIndex, c.formatIndex);
        EXPECT_GE(font->CacheTexture, 0);
        // An edge graph exists only for the cases made with an edge; it reports the size of one
        // half.
        EXPECT_EQ(font->CacheEdgeTexture >= 0, c.edgeGraph);
        if (c.edgeGraph) {
            int w = 0, h = 0;
            ASSERT_EQ(GetGraphSize(font->CacheEdgeTexture, &w, &h), 0);
            EXPECT_EQ(w, font->CacheImageWidth);
            EXPECT_EQ(h, font->CacheImageHeight);
        }
        // The image starts transparent white.
        const uint32_t white =
            font->CacheImage.format.redMask | font->CacheImage.format.greenMask | font->CacheImage.format.blueMask;
        // The bottom-right pixel lies in no written cell. All colour mask bits set with a zero
        // alpha means transparent white.
        EXPECT_EQ(CachePixel(font, width - 1, font->CacheImageHeight - 1), white);
        HandleDestroy(handle);
    }

    // Made again inside a load job, the texture is created through the main
    // thread, and the old pair goes first.
    const int handle = MakeDataFont(SquareSpec(16), 1);
    FontObject* font = FontHandleLookup(handle);
    const int oldTexture = font->CacheTexture, oldEdge = font->CacheEdgeTexture;
    // Marking the texture lost is what makes FontDrawResourcesCreate build the pair again.
    font->CacheTextureLost = 1;
    Sends().clear();
    // The second argument 1 stands for a load job; the recorder sees it as dx 1 on the create.
    ASSERT_EQ(FontDrawResourcesCreate(font, 1), 0);
    const std::vector<Sent> creates = SentNamed("create");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].dx, 1);
    EXPECT_EQ(IsGraphHandleValid(oldTexture), 0);
    EXPECT_EQ(IsGraphHandleValid(oldEdge), 0);
    EXPECT_EQ(IsGraphHandleValid(font->CacheEdgeTexture), 1);
    EXPECT_EQ(FontDrawResourcesCreate(font, 0), 0) << "nothing to do while the graphs live";
    EXPECT_EQ(SentNamed("create").size(), 1u);

    // A font made under the software renderer keeps its memory cache.
    EXPECT_EQ(FontHandleLookup(QueryDefaultFontHandle())->UsesTextureCache, 0);
}

TEST_F(FontTextureTest, ADeviceRestartRebuildsFontsWithFreshCaches)
{
    // The rebuild hook is installed only for this restart and removed right after it, so other
    // tests restart without rebuilding fonts.
    GraphicsHooks.FontHandlesRebuildAll = FontHandlesRebuildAll;
    const int handle = CreateFontToHandle(nullptr, 16, -1, 1, -1, 1, 0, -1);
    ASSERT_GE(handle, 0);
    const int oldTexture = FontHandleLookup(handle)->CacheTexture;
    // This first draw fills the cache that the restart then throws away.
    ASSERT_EQ(DrawTextWithFontW(0, 0, u"A", MakeScreenColor(255, 255, 255), handle, 0, 0), 0);
    ASSERT_EQ(RunDeviceRestartSequence(0), 0);
    GraphicsHooks.FontHandlesRebuildAll = nullptr;
    const FontObject* font = FontHandleLookup(handle);
    ASSERT_NE(font, nullptr) << "the same handle value";
    EXPECT_EQ(font->UsesTextureCache, 1);
    EXPECT_EQ(IsGraphHandleValid(oldTexture), 0);
    EXPECT_EQ(IsGraphHandleValid(font->CacheTexture), 1);
    // The rebuilt font starts with an empty code index, so A must be rasterised again.
    EXPECT_FALSE(font->CacheCodeIndex[u'A'].present);
    Sends().clear();
    ASSERT_EQ(DrawTextWithFontW(0, 0, u"A", MakeScreenColor(255, 255, 255), handle, 0, 0), 0);
    // With an edge, A is uploaded and drawn twice, edge then body. Both uploads go to CacheTexture
    // because the edge half shares it, and the second draw is the body.
    ASSERT_EQ(SentNamed("transfer").size(), 2u);
    EXPECT_EQ(SentNamed("transfer")[0].graph, font->CacheTexture);
    ASSERT_EQ(SentNamed("at").size(), 2u);
    EXPECT_EQ(SentNamed("at")[1].graph, font->CacheTexture);
}

// A rebuilt font takes over its predecessor's cache image: the image is the
// fresh fill again (the cells glyphs wrote filled anew), and glyphs written
// after the rebuild come out as before it. Plain, edged and grey-level
// caches; the fonts' third glyph lies in another column of cells.
TEST_F(FontTextureTest, ARebuiltFontTakesTheCacheImageBackToItsFill)
{
    struct Hooks {
        // The hook is held in a scoped object, so it is removed even when an ASSERT leaves the
        // test early.
        Hooks() { GraphicsHooks.FontHandlesRebuildAll = FontHandlesRebuildAll; }
        ~Hooks() { GraphicsHooks.FontHandlesRebuildAll = nullptr; }
    } hooks;
    const auto bytesOf = [](const FontObject* font) {
        const BaseImage& image = font->CacheImage;
        const auto* pixels = static_cast<const uint8_t*>(image.pixels);
        // The copy covers every row at full pitch, edge half included.
        return std::vector<uint8_t>(pixels, pixels + static_cast<size_t>(image.pitch) * image.height);
    };
    struct Case {
        int size, type, edge;
        bool grey;
    } cases[] = {{40, 1, -1, false}, {40, 1, 2, false}, {40, -1, -1, false}, {40, 1, -1, true}};
    for (const Case& c : cases) {
        // The trace key packs the case: {40, 1, 2} reads as 4012.
        SCOPED_TRACE(c.size * 100 + c.type * 10 + c.edge);
        // The rebuild makes the font with the default load parameters too.
        FontDefaults.loadParams.GreyLevelTexture = c.grey ? 1 : 0;
        // GreyLevelTexture goes back to 0 when the round ends, however it ends.
        struct Restore {
            ~Restore() { FontDefaults.loadParams.GreyLevelTexture = 0; }
        } restore;
        const int handle = CreateFontToHandle(nullptr, c.size, -1, c.type, -1, c.edge, 0, -1);
        ASSERT_GE(handle, 0);
        const FontObject* font = FontHandleLookup(handle);
        ASSERT_EQ(font->UsesTextureCache, 1);
        const std::vector<uint8_t> fresh = bytesOf(font);
        const int perColumn = font->CacheCellsPerColumn;
        std::u16string text = u"AB";
        // The text is AB plus perColumn - 1 more letters, perColumn + 1 glyphs in all, so the last
        // glyph takes the first cell of the second column.
        for (int i = 2; i <= perColumn; ++i) text += static_cast<char16_t>(u'C' + i - 2);
        ASSERT_EQ(DrawTextWithFontW(0, 0, text.c_str(), MakeScreenColor(255, 255, 255), handle, 0, 0), 0);
        EXPECT_EQ(font->CacheCellsWritten, perColumn + 1);
        const std::vector<uint8_t> drawn = bytesOf(font);
        ASSERT_NE(drawn, fresh);
        // The pixel pointer is kept to prove that the rebuilt font holds the same buffer rather
        // than a new one.
        const void* pixels = font->CacheImage.pixels;

        ASSERT_EQ(RunDeviceRestartSequence(0), 0);
        font = FontHandleLookup(handle);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->CacheImage.pixels, pixels) << "the image was not taken over";
        EXPECT_EQ(font->CacheCellsWritten, 0);
        EXPECT_EQ(font->CacheIndexUsed, 0);
        EXPECT_TRUE(bytesOf(font) == fresh) << "the image is not the fill";
        ASSERT_EQ(DrawTextWithFontW(0, 0, text.c_str(), MakeScreenColor(255, 255, 255), handle, 0, 0), 0);
        // The same glyphs in the same order land in the same cells, so the bytes match the
        // pre-restart image.
        EXPECT_TRUE(bytesOf(font) == drawn);
        HandleDestroy(handle);
    }
}

// A device restart makes each glyph cache's texture once: the rebuilt fonts
// make new caches, so the handles' device objects made before that skip the
// old ones (while a plain graph gets its texture again). With a restore
// callback installed, which may draw text before the rebuild, the old caches
// get theirs as well.
TEST_F(FontTextureTest, ARestartMakesEachGlyphCacheTextureOnce)
{
    struct Hooks {
        Hooks() { GraphicsHooks.FontHandlesRebuildAll = FontHandlesRebuildAll; }
        ~Hooks()
        {
            GraphicsHooks.FontHandlesRebuildAll = nullptr;
            // The restore callback is also cleared at the end, because the second round installs
            // one.
            SetGraphicsRestoreCallback(nullptr);
        }
    } hooks;
    const int fonts[] = {CreateFontToHandle(nullptr, 16, -1, 1, -1, 1, 0, -1),
                         CreateFontToHandle(nullptr, 20, -1, -1, -1, -1, 0, -1),
                         CreateFontToHandle(nullptr, 12, -1, 1, -1, 1, 0, -1)};
    for (int font : fonts) ASSERT_GE(font, 0);
    GraphCreateSettings settings;
    InitGraphCreateSettings(&settings, 32, 1, 0);
    // This plain graph accounts for the 1 in each create count: it gets a texture whenever handle
    // objects are recreated.
    ASSERT_GE(CreateBlankGraph(&settings, 32, 32, 0, 0, 0, 0, nullptr), 0);
    // Only the shadow-map and shader entries are given, and both report success.
    const GfxHandleObjectCalls calls{nullptr, nullptr, nullptr, [](ShadowMapRecord*, int) { return 0; },
                                     nullptr, nullptr, nullptr, [](ShaderRecord*) { return 0; }};
    // The default font is counted too. It has no texture cache in the first round, but after the
    // first restart it has been rebuilt with one.
    const int alive[] = {fonts[0], fonts[1], fonts[2], QueryDefaultFontHandle()};
    for (const bool callback : {false, true}) {
        SCOPED_TRACE(callback ? "with a restore callback" : "without a restore callback");
        // The cache graphs: one per font with a texture cache (the default
        // font, made before the device, has none until it is rebuilt), and
        // the edge half of an edged font, which shares its texture.
        size_t cacheGraphs = 0;
        // An edged font counts two graphs, body and edge, although the two share one texture.
        for (int font : alive) {
            const FontObject* object = FontHandleLookup(font);
            ASSERT_NE(object, nullptr);
            if (object->UsesTextureCache) cacheGraphs += object->CacheEdgeTexture >= 0 ? 2 : 1;
        }
        SetGraphicsRestoreCallback(callback ? static_cast<GraphicsRestoreCallback>([] {}) : nullptr);
        Sends().clear();
        GfxRecreateHandleObjects(calls);
        // Without a callback only the plain graph is created; with one, every cache graph gets its
        // texture as well.
        EXPECT_EQ(SentNamed("create").size(), 1 + (callback ? cacheGraphs : 0));
        ASSERT_EQ(RunDeviceRestartSequence(0), 0);
        // The restart adds one create per live font, four here, since an edge half needs no
        // texture of its own.
        EXPECT_EQ(SentNamed("create").size(), 1 + (callback ? cacheGraphs : 0) + std::size(alive))
            << "one new cache per font";
        for (int font : alive) {
            const FontObject* rebuilt = FontHandleLookup(font);
            ASSERT_NE(rebuilt, nullptr);
            EXPECT_EQ(IsGraphHandleValid(rebuilt->CacheTexture), 1);
        }
    }
}

// The pixels a glyph leaves in the cache image, one pixel inside its cell,
// and the cell's upload.
TEST_F(FontTextureTest, CellPixelsAndTheirUpload)
{
    // A 1-bit font: ink opaque, the rest transparent white; cell 0 at (0, 0).
    FontDataSpec one = SquareSpec(8);
    // A's single row has its first bit set and its second clear, with an advance of 5; B is one
    // set pixel with the default advance of 8.
    one.glyphs = {Glyph('A', 2, 1, 1, {0x80}, 0, 0, 5), Glyph('B', 1, 1, 1, {0x80})};
    int handle = MakeDataFont(one);
    ASSERT_GE(handle, 0);
    FontObject* font = FontHandleLookup(handle);
    // The advances add up: 5 + 8 = 13.
    EXPECT_EQ(TextWidthWithFontW(u"AB", -1, handle), 13);
    // A cell's ink begins one pixel in from its corner; 0xFFFF is the set alpha bit over white,
    // and 0x7FFF its clear neighbour.
    EXPECT_EQ(CachePixel(font, 1, 1), 0xFFFFu);
    EXPECT_EQ(CachePixel(font, 2, 1), 0x7FFFu);
    EXPECT_EQ(CachePixel(font, 0, 0), 0x7FFFu) << "the cell's border";
    const GlyphCacheEntry* b = font->CacheCodeIndex[u'B'].entry;
    ASSERT_NE(b, nullptr);
    // B took the second cell.
    EXPECT_EQ(b->CellIndex, 1);
    EXPECT_EQ(CachePixel(font, 8 * b->SlotColumn + 1, 8 * b->SlotRow + 1), 0xFFFFu);
    std::vector<Sent> transfers = SentNamed("transfer");
    // Each new glyph uploads its whole 8 x 8 cell at once; the first upload starts at (0, 0).
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].graph, font->CacheTexture);
    EXPECT_EQ(transfers[0].rect.left, 0);
    EXPECT_EQ(transfers[0].rect.right, 8);
    EXPECT_EQ(transfers[0].rect.bottom, 8);
    EXPECT_EQ(transfers[0].dx, 0);
    // B's upload rectangle and destination both follow its cell row.
    EXPECT_EQ(transfers[1].rect.top, 8 * b->SlotRow);
    EXPECT_EQ(transfers[1].rect.bottom, 8 * b->SlotRow + 8);
    EXPECT_EQ(transfers[1].dy, 8 * b->SlotRow);
    HandleDestroy(handle);

    // 8-bit levels in a 32-bit texture: alpha L over white; with an edge of
    // 1 the square neighbourhood gets the union of the coverages.
    FontDataSpec levels = SquareSpec(8, 2);
    // L's two 8-bit levels, 0x80 and 0xFF, become the alpha over white.
    levels.glyphs = {Glyph('L', 2, 1, 2, {0x80, 0xFF})};
    handle = MakeDataFont(levels);
    font = FontHandleLookup(handle);
    Sends().clear();
    TextWidthWithFontW(u"L", -1, handle);
    EXPECT_EQ(CachePixel(font, 1, 1), 0x80FFFFFFu);
    EXPECT_EQ(CachePixel(font, 2, 1), 0xFFFFFFFFu);
    // A font without an edge uploads only the body half.
    EXPECT_EQ(SentNamed("transfer").size(), 1u);
    HandleDestroy(handle);

    handle = MakeDataFont(levels, 1);
    font = FontHandleLookup(handle);
    Sends().clear();
    // An edge of 1 adds 2 to the default advance of 8, and 2 to the glyph's width and height.
    EXPECT_EQ(TextWidthWithFontW(u"L", -1, handle), 10);
    const GlyphCacheEntry* l = font->CacheCodeIndex[u'L'].entry;
    EXPECT_EQ(l->Width, 4);
    EXPECT_EQ(l->Height, 3);
    // The edge half begins at this x in the image.
    const int half = font->CacheImageWidth;
    // Body at (2, 2) and (3, 2) (one pixel in, then the edge).
    EXPECT_EQ(CachePixel(font, 2, 2), 0x80FFFFFFu);
    EXPECT_EQ(CachePixel(font, 3, 2), 0xFFFFFFFFu);
    // Edge: E = (255 x 128) >> 8 from the first pixel, then
    // E + ((255 - E) x 255) >> 8 where the second pixel reaches too.
    const uint32_t first = (255 * 128) >> 8, both = first + (((255 - first) * 255) >> 8), second = (255 * 255) >> 8;
    EXPECT_EQ(CachePixel(font, half + 1, 1), first << 24 | 0xFFFFFF) << "corner: only the first pixel";
    EXPECT_EQ(CachePixel(font, half + 2, 1), both << 24 | 0xFFFFFF);
    EXPECT_EQ(CachePixel(font, half + 4, 3), second << 24 | 0xFFFFFF);
    EXPECT_EQ(CachePixel(font, half + 3, 2), first << 24 | 0xFFFFFF) << "also under a full body pixel";
    EXPECT_EQ(CachePixel(font, half + 5, 2), 0u) << "outside the area the cleared cell stays";
    transfers = SentNamed("transfer");
    ASSERT_EQ(transfers.size(), 2u);
    // The second upload covers the edge half, from its left edge.
    EXPECT_EQ(transfers[1].rect.left, half);
    EXPECT_EQ(transfers[1].dx, half);
    HandleDestroy(handle);

    // 4-bit levels in a 32-bit texture: 4 x (64 n / 15) - 1; with grey
    // levels the same in every channel over 0.
    FontDataSpec nibbles = SquareSpec(8, 1);
    // The nibbles read 1, F, 0 across the three pixels; the second byte is padding.
    nibbles.glyphs = {Glyph('N', 3, 1, 2, {0x1F, 0x00})};
    for (int grey : {0, 1}) {
        FontLoadParams params{};
        params.GreyLevelTexture = grey;
        handle = MakeDataFont(nibbles, 0, params);
        font = FontHandleLookup(handle);
        TextWidthWithFontW(u"N", -1, handle);
        // The first level goes through level15To64Table and is scaled by 4.
        const uint32_t a1 = 4 * FontDefaults.level15To64Table[1];
        if (!grey) {
            // Without grey levels the alpha is one less than that value, over white; the full
            // level is opaque white and level 0 is transparent white.
            EXPECT_EQ(CachePixel(font, 1, 1), (a1 - 1) << 24 | 0xFFFFFF);
            EXPECT_EQ(CachePixel(font, 2, 1), 0xFFFFFFFFu);
            EXPECT_EQ(CachePixel(font, 3, 1), 0x00FFFFFFu);
        } else {
            // With grey levels all four bytes carry the level, so level 0 is 0 and level 15 is
            // 0xFFFFFFFF.
            EXPECT_EQ(CachePixel(font, 1, 1), a1 * 0x01010101u);
            EXPECT_EQ(CachePixel(font, 2, 1), 0xFFFFFFFFu);
            EXPECT_EQ(CachePixel(font, 3, 1), 0u);
        }
        HandleDestroy(handle);
    }
}

// Level writers of the 16-bit textures and the supersampled sources, driven
// straight through the rasteriser.
TEST_F(FontTextureTest, SixteenStepTexturesAndSupersampledSources)
{
    FontLoadParams params{};
    params.NoWideTexture = 1;
    // Format 1 without wide textures gives the 16-bit A4R4G4B4 texture.
    int handle = MakeDataFont(SquareSpec(8, 1), 0, params);
    FontObject* font = FontHandleLookup(handle);
    ASSERT_EQ(font->CacheImage.format.bytesPerPixel, 2);
    // Levels 0, 1, 8 and 16 of kind 6: white, invisible, (8 << 12) - 1, full.
    const uint8_t row[4] = {0, 1, 8, 16};
    // Cell 0 is written directly and reused by each call below.
    GlyphCacheEntry* entry = &font->CacheEntries[0];
    ASSERT_EQ(GlyphRasterizeToCache(font, entry, 'x', 0, 6, row, 4, 1, 4, 0, 0, 4, 1), 0);
    // Level 1 gives (1 << 12) - 1 = 0x0FFF, the same transparent white as level 0.
    EXPECT_EQ(CachePixel(font, 1, 1), 0x0FFFu);
    EXPECT_EQ(CachePixel(font, 2, 1), 0x0FFFu);
    EXPECT_EQ(CachePixel(font, 3, 1), 0x7FFFu);
    EXPECT_EQ(CachePixel(font, 4, 1), 0xFFFFu);
    // 8-bit font data in a 16-bit texture goes through the 16-step scale and
    // stays inside the image.
    const uint8_t bytes[2] = {255, 128};
    ASSERT_EQ(GlyphRasterizeToCache(font, entry, 'y', 0, 8, bytes, 2, 1, 2, 0, 0, 4, 1), 0);
    EXPECT_EQ(CachePixel(font, 1, 1), 0xFFFFu);
    // The 8-bit value 128 is mapped to 16 steps first; the OR keeps the colour bits white.
    EXPECT_EQ(CachePixel(font, 2, 1), ((FontDefaults.level255To16Table[128] << 12) - 1u) | 0x0FFF);
    HandleDestroy(handle);

    // A 4 x 4 supersampled source in a 32-bit texture: 16 set bits give 64,
    // 4 give 16 (alpha 63); the metrics are taken in whole pixels.
    handle = MakeDataFont(SquareSpec(8, 2));
    font = FontHandleLookup(handle);
    entry = &font->CacheEntries[0];
    // In the first row, bits 0 to 4 are set, so the left pixel gets four and the right pixel one.
    // The other rows fill only the left pixel, giving 16 and 1 bits in all.
    const uint8_t x4[4] = {0xF8, 0xF0, 0xF0, 0xF0};  // left pixel full, right pixel one column
    // A source five columns wide becomes two pixels; the offsets -5 and 8 and the advance 16 are
    // given in source units.
    ASSERT_EQ(GlyphRasterizeToCache(font, entry, 'z', 0, 1, x4, 5, 4, 1, -5, 8, 16, 1), 0);
    EXPECT_EQ(entry->OffsetX, -1);
    EXPECT_EQ(entry->OffsetY, 2);
    EXPECT_EQ(entry->Advance, 4);
    EXPECT_EQ(entry->Width, 2);
    EXPECT_EQ(entry->Height, 1);
    EXPECT_EQ(CachePixel(font, 1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(CachePixel(font, 2, 1), 15u << 24 | 0xFFFFFF) << "one set bit of 16: level 4, alpha 15";
    // The code index points at the entry that was written.
    EXPECT_EQ(font->CacheCodeIndex[u'z'].entry, entry);
    HandleDestroy(handle);
}

TEST_F(FontTextureTest, GlyphsAreDrawnAsRegionsOfTheCacheTexture)
{
    FontDataSpec spec = SquareSpec(8);
    spec.leadingShift = 4;
    // A is a 2 x 2 block of ink at offset (1, 2) with an advance of 5; the space has no image and
    // advances 4.
    spec.glyphs = {Glyph('A', 2, 2, 1, {0xC0, 0xC0}, 1, 2, 5), Glyph(' ', 0, 0, 0, {}, 0, 0, 4)};
    const int handle = MakeDataFont(spec, 1);
    ASSERT_GE(handle, 0);
    FontObject* font = FontHandleLookup(handle);
    const int blend = MakeBlankGraph(8, 8);
    ASSERT_GE(blend, 0);
    // A blend graph is selected to show that text sets it aside during the draw and restores it
    // afterwards.
    SelectBlendGraphSimple(blend, 10, 20);
    SetDrawBrightness(128, 128, 128);
    Sends().clear();
    // The edge colour is blue and the body colour white.
    ASSERT_EQ(DrawTextWithFontW(100, 50, u"A A", MakeScreenColor(255, 255, 255), handle, MakeScreenColor(0, 0, 255), 0),
              0);
    const std::vector<Sent> draws = SentNamed("at");
    ASSERT_EQ(draws.size(), 4u) << "edge and body of two glyphs; nothing for the space";
    const int S = font->MaxGlyphWidth;
    for (int i = 0; i < 4; ++i) {
        const Sent& d = draws[i];
        const int pen = i < 2 ? 0 : 7 + 6;  // advance 5 + 2 edge, space 4 + 2
        const GlyphCacheEntry* a = font->CacheCodeIndex[u'A'].entry;
        // The leading shift of 4 moves the line up 2, the glyph offset moves it back down 2, and x
        // moves by the glyph's x offset of 1.
        const int left = 100 + pen + 1, top = 50 - 2 + 2;
        // The glyph's pixels start one pixel inside its cell.
        const int srcX = a->SlotColumn * S + 1, srcY = a->SlotRow * S + 1;
        EXPECT_EQ(d.graph, i % 2 == 0 ? font->CacheEdgeTexture : font->CacheTexture) << i;
        // The whole texture is drawn at an offset that places the cell's content at (left, top);
        // the narrowed draw area clips it to the 4 x 4 glyph.
        EXPECT_EQ(d.dx, left - srcX) << i;
        EXPECT_EQ(d.dy, top - srcY) << i;
        EXPECT_EQ(d.area.left, left);
        EXPECT_EQ(d.area.top, top);
        EXPECT_EQ(d.area.right, left + 4);
        EXPECT_EQ(d.area.bottom, top + 4);
        EXPECT_EQ(d.brightness, i % 2 == 0 ? 0x000080u : 0x808080u) << "tints of the darkened colours";
        EXPECT_FALSE(d.blendGraph) << "the blend graph is put aside";
    }
    // After the text, brightness, the blend graph with its border, and the full draw area are all
    // restored.
    EXPECT_EQ(DrawSettings.brightness, 0x808080u);
    EXPECT_EQ(DrawSettings.blendGraph, blend);
    EXPECT_EQ(DrawSettings.blendBorder, 10);
    EXPECT_EQ(DrawSettings.drawArea.right, 640);
    SetDrawBrightness(255, 255, 255);
    SelectBlendGraphSimple(-1, 0, 0);

    // Vertical: the whole texture turned a quarter, in a draw area narrowed
    // to the glyph's place; pixel centres at half coordinates shift by -0.5.
    GraphicsState.integerPixelCentres = 0;
    Sends().clear();
    DrawTextWithFontW(200, 100, u"A", MakeScreenColor(255, 255, 255), handle, 0, 1);
    const std::vector<Sent> corners = SentNamed("corners");
    ASSERT_EQ(corners.size(), 2u);
    const GlyphCacheEntry* a = font->CacheCodeIndex[u'A'].entry;
    // Turned text runs down the screen. Its x comes from the line's right side less the glyph's y
    // offset, and its y from the pen plus the x offset.
    const int X = 200 - 2 + font->MaxGlyphHeight - a->OffsetY, T = 100 + a->OffsetX;
    const int srcX = a->SlotColumn * S + 1, srcY = a->SlotRow * S + 1;
    // The body draw passes the whole doubled-width texture, both halves.
    const float texW = static_cast<float>(2 * font->CacheImageWidth), texH = static_cast<float>(font->CacheImageHeight);
    const Sent& body = corners[1];
    EXPECT_EQ(body.graph, font->CacheTexture);
    // The recorded corners are top-left, top-right, bottom-left,
    // bottom-right of the graph.
    EXPECT_FLOAT_EQ(body.v[0], X + srcY - 0.5f);
    EXPECT_FLOAT_EQ(body.v[1], T - srcX - 0.5f);
    EXPECT_FLOAT_EQ(body.v[2], X + srcY - 0.5f);
    EXPECT_FLOAT_EQ(body.v[3], T - srcX + texW - 0.5f);
    EXPECT_FLOAT_EQ(body.v[4], X + srcY - texH - 0.5f);
    EXPECT_FLOAT_EQ(body.v[5], T - srcX - 0.5f);
    EXPECT_FLOAT_EQ(corners[0].v[3], T - srcX + texW / 2 - 0.5f) << "the edge half is half as wide";
    // The draw area spans the glyph's height plus one pixel to the left of X, and its width
    // downward from T.
    EXPECT_EQ(body.area.left, X - a->Height - 1);
    EXPECT_EQ(body.area.right, X + 1);
    EXPECT_EQ(body.area.top, T);
    EXPECT_EQ(body.area.bottom, T + a->Width);
    EXPECT_EQ(DrawSettings.drawArea.right, 640) << "the draw area comes back";

    // An image glyph: its graph at the pen, or on four corners when vertical.
    const int picture = MakeBlankGraph(6, 4);
    // The picture is registered for "I"; the checks below show it drawn 1 right and 2 down from
    // the pen.
    ASSERT_EQ(ImageGlyphRegisterW(handle, u"I", picture, 1, 2, 7), 0);
    Sends().clear();
    DrawTextWithFontW(10, 10, u"I", MakeScreenColor(255, 255, 255), handle, 0, 0);
    DrawTextWithFontW(10, 10, u"I", MakeScreenColor(255, 255, 255), handle, 0, 1);
    const std::vector<Sent> at = SentNamed("at");
    // The horizontal draw sends one point draw, and the vertical draw sends corners instead; an
    // image glyph gets no edge draw.
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0].graph, picture);
    EXPECT_EQ(at[0].dx, 11);
    EXPECT_EQ(at[0].dy, 10 - 2 + 2);
    const std::vector<Sent> turned = SentNamed("corners");
    ASSERT_EQ(turned.size(), 1u);
    // The turned picture's right side follows the glyph formula with a y offset of 2; its 6 x 4
    // size sets the far corners.
    const int IX = 10 - 2 + font->MaxGlyphHeight - 2;
    EXPECT_FLOAT_EQ(turned[0].v[0], IX - 0.5f);
    EXPECT_FLOAT_EQ(turned[0].v[1], 11 - 0.5f);
    EXPECT_FLOAT_EQ(turned[0].v[3], 11 + 6 - 0.5f);
    EXPECT_FLOAT_EQ(turned[0].v[6], IX - 4 - 0.5f);
}

// The same outline font drawn from the texture (composed here from what the
// back end received and the cache image) and from the memory cache puts
// the same coverage on the same pixels: 1-bit glyphs exactly, 4 x 4
// supersampled ones with the two scales' offset (texture 16 c - 1, memory
// 16 (c - 1) for c set bits).
TEST_F(FontTextureTest, TextureAndMemoryCachesShowTheSameGlyphs)
{
    constexpr int kWidth = 160, kHeight = 40;
    for (int type : {0, 0x12}) {
        FontLoadParams params{};
        const int textured = CreateFontHandleCore(&params, nullptr, 20, -1, type, -1, 1, 0, -1, 0);
        params.ForceMemoryCache = 1;
        // The memory-cached twin differs only by ForceMemoryCache.
        const int memory = CreateFontHandleCore(&params, nullptr, 20, -1, type, -1, 1, 0, -1, 0);
        ASSERT_GE(textured, 0);
        ASSERT_GE(memory, 0);
        FontObject* tf = FontHandleLookup(textured);
        FontObject* mf = FontHandleLookup(memory);
        ASSERT_EQ(tf->UsesTextureCache, 1);
        ASSERT_EQ(mf->UsesTextureCache, 0);
        const char16_t* text = u"Ag漢あ";
        const uint32_t white = MakeScreenColor(255, 255, 255);

        Sends().clear();
        ASSERT_EQ(DrawTextWithFontW(5, 3, text, white, textured, 0, 0), 0);
        std::vector<int> fromTexture(kWidth * kHeight, 0);
        int glyphs = 0;
        // The texture draw is composed here: each pixel in a draw's area reads the cache at (x -
        // dx, y - dy), undoing the placement offset.
        for (const Sent& d : SentNamed("at")) {
            ASSERT_EQ(d.graph, tf->CacheTexture);
            ++glyphs;
            for (int y = std::max(0, d.area.top); y < std::min(kHeight, d.area.bottom); ++y)
                for (int x = std::max(0, d.area.left); x < std::min(kWidth, d.area.right); ++x) {
                    const uint32_t p = CachePixel(tf, x - d.dx, y - d.dy);
                    // Type 0 keeps one alpha bit, and 0x12 keeps the top byte.
                    fromTexture[y * kWidth + x] = type == 0 ? (p & 0x8000 ? 255 : 0) : static_cast<int>(p >> 24);
                }
        }
        // There is one point draw per character, all from the body texture.
        EXPECT_EQ(glyphs, 4);

        MEMIMG image{};
        ASSERT_EQ(MemImgCreateDefault(&image, 8, 8, 1), 0);
        std::vector<uint32_t> pixels(kWidth * kHeight, 0);
        uint8_t* own = image.pixels;
        const int ownPitch = image.store->pitch;
        // The memory image's pixels are swapped for the test buffer with a matching pitch, then
        // put back before release so the image frees only its own buffer.
        image.pixels = reinterpret_cast<uint8_t*>(pixels.data());
        image.store->pitch = kWidth * 4;
        const RECT clip{0, 0, kWidth, kHeight};
        FontDrawStringCore(1, 5, 3, text, -1, white, 0, &image, &clip, 0, mf, 0, nullptr);
        image.pixels = own;
        image.store->pitch = ownPitch;
        MemImgRelease(&image);

        int ink = 0, mismatches = 0;
        for (int i = 0; i < kWidth * kHeight; ++i) {
            const int tex = fromTexture[i];
            const int mem = type == 0 ? (pixels[i] ? 255 : 0) : static_cast<int>(pixels[i] >> 24);
            // For c = 4 set bits, the texture holds 63 and the memory cache 48, a gap of 15.
            const int want = type == 0 || tex == 0 ? tex : tex - 15;
            ink += tex > 0;
            // Only the first four mismatches are reported; the total is checked below.
            if (mem != want && ++mismatches < 5)
                ADD_FAILURE() << "type " << type << " at " << i % kWidth << "," << i / kWidth << ": texture " << tex
                              << ", memory " << mem;
        }
        EXPECT_EQ(mismatches, 0) << type;
        EXPECT_GT(ink, 100) << type;
        HandleDestroy(textured);
        HandleDestroy(memory);
    }
}

TEST_F(FontTextureTest, OldCellsAreReusedAndALostTextureIsMadeAgain)
{
    FontDataSpec spec = SquareSpec(8);
    for (char16_t c : {u'A', u'B', u'C'}) spec.glyphs.push_back(Glyph(c, 1, 1, 1, {0x80}));
    FontLoadParams params{};
    // Two cells make the third glyph evict one.
    params.RequestedCellCount = 2;
    const int handle = MakeDataFont(spec, 0, params);
    FontObject* font = FontHandleLookup(handle);
    ASSERT_EQ(font->CacheCellCount, 2);
    const uint32_t white = MakeScreenColor(255, 255, 255);
    DrawTextWithFontW(0, 0, u"AB", white, handle, 0, 0);
    Sends().clear();
    // C replaces A, the older of the two cached glyphs, and reuses A's cell 0.
    DrawTextWithFontW(0, 0, u"C", white, handle, 0, 0);
    EXPECT_FALSE(font->CacheCodeIndex[u'A'].present) << "the oldest cell went to C";
    EXPECT_TRUE(font->CacheCodeIndex[u'B'].present);
    std::vector<Sent> transfers = SentNamed("transfer");
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].rect.left, 0) << "cell 0 again";

    // The graphs go (a reset of all graphs): the next draw makes them again
    // and rasterises its glyphs anew.
    const int oldTexture = font->CacheTexture;
    // Releasing the graph marks the cache lost without touching the font object.
    ReleaseGraph(oldTexture);
    EXPECT_EQ(font->CacheTextureLost, 1);
    Sends().clear();
    DrawTextWithFontW(0, 0, u"B", white, handle, 0, 0);
    EXPECT_EQ(font->CacheTextureLost, 0);
    EXPECT_GE(font->CacheTexture, 0);
    EXPECT_NE(font->CacheTexture, oldTexture);
    EXPECT_EQ(SentNamed("create").size(), 1u);
    transfers = SentNamed("transfer");
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].graph, font->CacheTexture);
    // The cache is emptied on re-creation, so B is written to cell 0 again.
    EXPECT_EQ(font->CacheCodeIndex[u'B'].entry->CellIndex, 0) << "the cache was emptied";
    ASSERT_EQ(SentNamed("at").size(), 1u);
    EXPECT_EQ(SentNamed("at")[0].graph, font->CacheTexture);

    // When the graph cannot be made, nothing is drawn and no draw tries again.
    ReleaseGraph(font->CacheTexture);
    // The next re-creation fails. CacheTexture becomes -1 and the lost flag is cleared, so later
    // draws do not try again.
    gCreateResult = -1;
    Sends().clear();
    EXPECT_EQ(DrawTextWithFontW(0, 0, u"B", white, handle, 0, 0), 0);
    EXPECT_EQ(font->CacheTexture, -1);
    EXPECT_EQ(font->CacheTextureLost, 0);
    EXPECT_EQ(DrawTextWithFontW(0, 0, u"B", white, handle, 0, 0), 0);
    // The one create comes from the first of the two draws.
    EXPECT_EQ(SentNamed("create").size(), 1u);
    EXPECT_TRUE(SentNamed("at").empty());

    // A device that is not ready adds no glyph and draws nothing.
    gCreateResult = 0;
    // A second font with both glyph cells free shows that a device that is not ready blocks the
    // draw before any cache work.
    const int other = MakeDataFont(spec);
    gDeviceReady = 0;
    Sends().clear();
    // The core draw reports -1, and a direct fetch adds no glyph; no send of any kind reaches the
    // back end.
    EXPECT_EQ(FontDrawStringCore(1, 0, 0, u"A", -1, white, 0, nullptr, &DrawSettings.drawArea, 1,
                                 FontHandleLookup(other), 0, nullptr),
              -1);
    EXPECT_EQ(GlyphCacheFetch(FontHandleLookup(other), 'A', 1), nullptr);
    EXPECT_TRUE(Sends().empty());
}

TEST_F(FontTextureTest, ACacheGraphThatCannotBeMadeLeavesTheFontInMemory)
{
    // Creation fails at load, so the font falls back to its memory cache.
    gCreateResult = -1;
    FontDataSpec spec = SquareSpec(8);
    spec.glyphs = {Glyph('A', 1, 1, 1, {0x80})};
    const int handle = MakeDataFont(spec);
    ASSERT_GE(handle, 0);
    const FontObject* font = FontHandleLookup(handle);
    EXPECT_EQ(font->UsesTextureCache, 0);
    EXPECT_EQ(font->CacheTexture, -1);
    // 0x50000 / 64 = 5120, so the count is capped at 2024.
    EXPECT_EQ(font->CacheCellCount, 0x50000 / 64 > 2024 ? 2024 : 0x50000 / 64);
    EXPECT_NE(font->MemoryCachePixels, nullptr);
    // The width still comes out, from the glyph's default advance of 8.
    EXPECT_EQ(TextWidthWithFontW(u"A", -1, handle), 8);
}

TEST_F(FontTextureTest, BlendModeThreeIsEmulatedAroundTheWholeText)
{
    FontDataSpec spec = SquareSpec(8);
    spec.glyphs = {Glyph('A', 2, 2, 1, {0xC0, 0xC0}, 0, 1, 5)};
    const int handle = MakeDataFont(spec);
    const FontObject* font = FontHandleLookup(handle);
    const uint32_t white = MakeScreenColor(255, 255, 255);
    SetBlend(3, 200);
    // The device reports no support for blend mode 3, so the text emulates it.
    GraphicsState.blendOperations = 0;
    Sends().clear();
    ASSERT_EQ(DrawTextWithFontW(20, 30, u"AA", white, handle, 0, 0), 0);
    std::vector<std::string> order;
    for (const Sent& s : Sends())
        if (s.name != "transfer") order.push_back(s.name);
    // One fill before and one after the glyphs bracket the whole text, not each glyph.
    EXPECT_EQ(order, (std::vector<std::string>{"fill", "at", "at", "fill"}));
    const std::vector<Sent> fills = SentNamed("fill");
    ASSERT_EQ(fills.size(), 2u);
    for (const Sent& f : fills) {
        EXPECT_EQ(f.blendMode, 3);
        EXPECT_EQ(f.blendParam, 255);
        EXPECT_EQ(f.colour, white);
        EXPECT_EQ(f.rect.left, 20);
        EXPECT_EQ(f.rect.top, 30);
        EXPECT_EQ(f.rect.right, 640);
        // The fills cover the line from the pen to the right edge of the draw area, Size + 3 rows
        // high, in white at parameter 255.
        EXPECT_EQ(f.rect.bottom, 30 + font->Size + 3);
    }
    for (const Sent& d : SentNamed("at")) {
        // Between the fills the glyphs use mode 5 with the caller's parameter, and the caller's
        // blend settings come back afterwards.
        EXPECT_EQ(d.blendMode, 5) << "the glyphs draw inverted";
        EXPECT_EQ(d.blendParam, 200);
    }
    EXPECT_EQ(DrawSettings.blendMode, 3);
    EXPECT_EQ(DrawSettings.blendParam, 200);

    // A device that blends mode 3 itself draws the glyphs alone.
    GraphicsState.blendOperations = 1;
    // With device support for mode 3, the glyphs are drawn alone.
    Sends().clear();
    DrawTextWithFontW(20, 30, u"AA", white, handle, 0, 0);
    EXPECT_TRUE(SentNamed("fill").empty());
    EXPECT_EQ(SentNamed("at").size(), 2u);
    SetBlend(0, 255);
}

TEST_F(FontTextureTest, OutlineFontsFillTheTextureWithTheirCoverage)
{
    // An antialiased outline font takes 64-step grey glyphs into a 32-bit
    // texture; a 4 x 4 supersampled one counts its blocks into the same.
    for (int type : {2, 0x12, 3}) {
        const int handle = CreateFontToHandle(nullptr, 16, -1, type, -1, 1, 0, -1);
        ASSERT_GE(handle, 0) << type;
        const FontObject* font = FontHandleLookup(handle);
        ASSERT_EQ(font->UsesTextureCache, 1);
        ASSERT_EQ(font->CacheTextureBits, 32);
        Sends().clear();
        ASSERT_EQ(DrawTextWithFontW(0, 0, u"Oあ", MakeScreenColor(255, 255, 255), handle, 0, 0), 0);
        // With type 3 each glyph sends two uploads and two draws; types 2 and 0x12 send one of
        // each.
        EXPECT_EQ(SentNamed("transfer").size(), (type & 1) ? 4u : 2u) << type;
        EXPECT_EQ(SentNamed("at").size(), (type & 1) ? 4u : 2u) << type;
        const GlyphCacheEntry* o = font->CacheCodeIndex[u'O'].entry;
        ASSERT_NE(o, nullptr);
        int full = 0, partial = 0;
        const int S = font->MaxGlyphWidth;
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x) {
                // Only O's cell is scanned, at full cell size. Both fully opaque and partly
                // covered pixels must appear, which shows the coverage is graded rather than
                // one-bit.
                const uint32_t alpha = CachePixel(font, o->SlotColumn * S + x, o->SlotRow * S + y) >> 24;
                full += alpha == 255;
                partial += alpha > 0 && alpha < 255;
            }
        EXPECT_GT(full, 5) << type;
        EXPECT_GT(partial, 5) << type;
        HandleDestroy(handle);
    }
}

}  // namespace
}  // namespace KyTest
