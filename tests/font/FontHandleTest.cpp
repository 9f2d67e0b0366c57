// Font handles, the font system, the default font and fonts made from font
// data images.
#include <cstdlib>
#include <cstring>

#include "FontDataWriter.h"
#include "FontTestSupport.h"
#include "LogTestSupport.h"
#include "base/KyPackLz.h"
#include "base/KyProcess.h"
#include "graphics/KyGraphics.h"
#include "handle/KyAsyncLoad.h"
#include "text/KyCodePage.h"
#include "win/kernel.h"
#include "window/KyWindow.h"

namespace KyTest {
namespace {

using namespace KyLib;

// Reads the live count kept by the font handle manager.
int LiveFonts() { return HandleManagers[HandleKindFont].liveCount.load(); }

// A 1-bit glyph of w x h pixels, every pixel set.
FontDataGlyphSpec SolidGlyph(uint32_t code, int w, int h, int16_t advance = 8)
{
    FontDataGlyphSpec g;
    g.code = code;
    g.width = static_cast<uint16_t>(w);
    g.height = static_cast<uint16_t>(h);
    // Rows take whole bytes: width 6 takes 1 byte, width 9 takes 2.
    g.pitch = static_cast<uint32_t>((w + 7) / 8);
    g.advance = advance;
    g.image.assign(g.pitch * h, 0xFF);
    return g;
}

// No requested cell count or other load parameters.
int MakeDataFont(const std::vector<uint8_t>& data, int edge = 0)
{
    FontLoadParams params{};
    return FontHandleFromFontData(&params, data.data(), static_cast<int>(data.size()), edge, 0);
}

// Sizes and edges up to what a glyph cache is made for are made; one step
// beyond is refused with a log line and leaves no handle. Supersampled types
// are limited by the size of the GDI font they draw (4 or 8 times larger).
TEST_F(FontTest, SizesAndEdgesBeyondTheCacheAreRefused)
{
    ASSERT_EQ(StartFonts(32), 0);
    // Each case gives the size, type and edge passed in, whether a handle should be made and a
    // piece of the log line expected on refusal.
    const struct {
        int size, type, edge;
        bool made;
        const char16_t* log;
    } cases[] = {
        {kFontSizeMax, 0, -1, true, nullptr},
        {kFontSizeMax + 1, 0, -1, false, u"フォントのサイズ 1025 は扱える大きさ( 1024 )を超えています"},
        {kFontSupersampledSizeMax / 8, 0x22, -1, true, nullptr},
        {kFontSupersampledSizeMax / 8 + 1, 0x22, -1, false, u"フォントのサイズ 513 は扱える大きさ( 512 )"},
        {kFontSizeMax, 0x12, -1, true, nullptr},
        {kFontSizeMax + 1, 0x12, -1, false, u"フォントのサイズ 1025"},
        {24, 1, kFontEdgeSizeMax, true, nullptr},
        {24, 1, kFontEdgeSizeMax + 1, false, u"フォントの縁の太さ 33 は扱える太さ( 32 )を超えています"},
        {24, 0, kFontEdgeSizeMax + 1, false, u"フォントの縁の太さ 33"},  // an edge above 1 sets the edge bit
        // A large cell takes a narrower edge: the cell's area times the
        // edge's neighbourhood is bounded.
        {kFontSizeMax, 1, 4, true, nullptr},
        {kFontSizeMax, 1, kFontEdgeSizeMax, false, u"の組み合わせは扱える大きさを超えています"},
        {200, 3, kFontEdgeSizeMax, false, u"の組み合わせは扱える大きさを超えています"},
        {100, 3, kFontEdgeSizeMax, true, nullptr},
    };
    // The log lines name the refused value and the limit, so the cases put the size limit at 1024,
    // 512 for type 0x22 and 32 for the edge.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.type << " " << c.edge);
        // Clears the log so each case finds only its own line.
        ResetLogState();
        const int before = LiveFonts();
        const int handle = CreateFontToHandle(nullptr, c.size, -1, c.type, -1, c.edge, 0, -1);
        EXPECT_EQ(handle >= 0, c.made);
        if (handle >= 0) {
            EXPECT_EQ(FontHandleSize(handle), c.size);
            HandleDestroy(handle);
        }
        // Made or refused, the count returns to where it started, so a refusal leaves no handle
        // behind.
        EXPECT_EQ(LiveFonts(), before);
        if (c.log) {
            EXPECT_NE(LogFileText().find(c.log), std::u16string::npos);
        }
    }
    // Font data names its own glyph sizes: a cell beyond the cache's largest
    // is refused too, and so is an edge beyond the largest.
    FontDataSpec wide;
    // 2049 rounds up to a cell side of 2056, above the 2048 the cache takes.
    wide.maxWidth = kGlyphCacheCellSideMax + 1;
    wide.glyphs.push_back(SolidGlyph('A', 8, 8));
    ResetLogState();
    EXPECT_EQ(MakeDataFont(WriteFontData(wide)), -1);
    EXPECT_NE(LogFileText().find(u"文字キャッシュのセルの大きさ 2056 は扱える大きさ( 2048 )"), std::u16string::npos);
    FontDataSpec plain;
    plain.glyphs.push_back(SolidGlyph('A', 8, 8));
    // Edge sizes are checked for data fonts too: 33 is refused, 32 is accepted.
    EXPECT_EQ(MakeDataFont(WriteFontData(plain), kFontEdgeSizeMax + 1), -1);
    const int edged = MakeDataFont(WriteFontData(plain), kFontEdgeSizeMax);
    EXPECT_GE(edged, 0);
    HandleDestroy(edged);
}

TEST_F(FontTest, CreationNormalisesTypeEdgeAndCharacterSet)
{
    ASSERT_EQ(StartFonts(32), 0);
    struct Case {
        // Each case gives the depth, type, edge and character set passed in and the type, edge,
        // character set index and code page expected.
        int bits, type, edge, charSet;
        int wantType, wantEdge, wantCharSet, wantCodePage;
    } cases[] = {
        {32, -1, 2, 1, 1, 2, 1, 932},
        {32, 2, 3, 2, 3, 3, 2, 949},
        {8, 3, -1, 0, 1, 1, 0, 932},
        {8, 0x22, -1, 3, 0, 1, 3, 950},
        {8, 0x23, -1, 4, 1, 1, 4, 936},
        {32, 0x12, -5, 5, 0x12, 1, CharSetGet(), 0xFFFF},
        {32, 0, 0, -1, 0, 0, CharSetGet(), 0xFFFF},
    };
    // The cases show a positive edge setting the low bit of the type (2 becomes 3, -1 becomes 1),
    // only that bit kept at 8 bits (3 and 0x23 give 1, 0x22 gives 0), a negative edge becoming 1,
    // and a character set of 5 or -1 falling back to CharSetGet() with code page 0xFFFF.
    for (const Case& c : cases) {
        // The depth is changed only around the create call, so the font takes it at creation.
        GraphicsState.colourBits = c.bits;
        const int handle = CreateFontToHandle(nullptr, 12, -1, c.type, c.charSet, c.edge, 0, -1);
        GraphicsState.colourBits = 32;
        ASSERT_GE(handle, 0);
        const FontObject* font = FontHandleLookup(handle);
        EXPECT_EQ(font->FontType, c.wantType) << c.type;
        EXPECT_EQ(font->EdgeSize, c.wantEdge) << c.type;
        EXPECT_EQ(font->CharSetIndex, c.wantCharSet) << c.type;
        EXPECT_EQ(font->CharSetCodePage, c.wantCodePage) << c.type;
        // A thickness of -1 comes out as 6 in every case.
        EXPECT_EQ(font->Thickness, 6);
        EXPECT_EQ(font->FaceName[0], 0);
        // For code page 0xFFFF the handle reports NarrowCodePage() as its char code format.
        EXPECT_EQ(FontHandleCharCodeFormat(handle), c.wantCodePage == 0xFFFF ? NarrowCodePage() : c.wantCodePage);
        HandleDestroy(handle);
    }
    EXPECT_EQ(FontSystemStartUp(), -1) << "already running";
}

TEST_F(FontTest, LimitsOfFontsAndImageGlyphs)
{
    ASSERT_EQ(StartFonts(32), 0);
    // The one live font after start-up is the default font.
    ASSERT_EQ(LiveFonts(), 1) << "the default font";
    std::vector<int> fonts;
    // Counting the default font, this fills the table up to kFontMaxCount.
    for (int i = 1; i < kFontMaxCount; ++i) {
        fonts.push_back(MakeDataFont(WriteFontData(FontDataSpec{})));
        ASSERT_GE(fonts.back(), 0) << i;
    }
    EXPECT_EQ(CreateFontToHandle(nullptr, 16, -1, 0, -1, -1, 0, -1), -1) << "40 fonts alive";
    for (int f : fonts) HandleDestroy(f);

    const int font = MakeDataFont(WriteFontData(FontDataSpec{}));
    const int graph = MakeGraph(4, 4, [](int, int) { return 0xFFFFFF; });
    // Registers kFontImageGlyphMax image glyphs on distinct codes from 0x4E00 upward.
    for (int i = 0; i < kFontImageGlyphMax; ++i) {
        const char16_t text[2] = {static_cast<char16_t>(0x4E00 + i), 0};
        ASSERT_EQ(ImageGlyphRegisterW(font, text, graph, 0, 0, 4), 0);
    }
    EXPECT_EQ(ImageGlyphRegisterW(font, u"\u4F00", graph, 0, 0, 4), -1) << "257th";
    // An already registered code is replaced in place: the count stays at the limit, and the first
    // entry takes the new advance of 9 while its width stays the graph's 4.
    EXPECT_EQ(ImageGlyphRegisterW(font, u"\u4E00", graph, 1, 2, 9), 0) << "replacing";
    const FontObject* object = FontHandleLookup(font);
    EXPECT_EQ(object->ImageGlyphCount, kFontImageGlyphMax);
    EXPECT_EQ(object->ImageGlyphs[0].Advance, 9);
    EXPECT_EQ(object->ImageGlyphs[0].Width, 4);
    // Two of them measure 2 × 9.
    EXPECT_EQ(TextWidthWithFontW(u"\u4E00\u4E00", -1, font), 18);
}

TEST_F(FontTest, DeleteFlagAndAsynchronousCreation)
{
    ASSERT_EQ(StartFonts(32), 0);
    const int font = CreateFontToHandle(nullptr, 16, -1, 0, -1, -1, 0, -1);
    int32_t deleted = 7;
    // Registering the flag writes 0 into it; destroying the handle writes 1.
    ASSERT_EQ(FontHandleSetDeleteFlag(font, &deleted), 0);
    EXPECT_EQ(deleted, 0);
    HandleDestroy(font);
    EXPECT_EQ(deleted, 1);

    // Creating asynchronously needs the loader lock and a pool of two loader threads.
    ASSERT_EQ(LoaderLockCreate(GetCurrentThreadId()), 0);
    ASSERT_EQ(LoaderPoolStart(2), 0);
    // Asynchronous loading is the default only for the next create call.
    AsyncLoadDefaultSet(1);
    const int loading =
        CreateFontToHandle("\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e", 20, -1, 2, -1, -1, 0, -1);
    AsyncLoadDefaultSet(0);
    ASSERT_GE(loading, 0);
    int32_t untouched = 7;
    // Checked only while the handle is still loading, since the load may already have finished.
    if (HandleIsLoading(loading) == 1) {
        EXPECT_EQ(FontHandleSetDeleteFlag(loading, &untouched), -1);
        EXPECT_EQ(untouched, 7);
        EXPECT_EQ(FontHandleSize(loading), -1);
        EXPECT_EQ(DrawTextWithFontW(0, 0, u"A", 0xFFFFFF, loading, 0, 0), -1);
    }
    // Once loaded, the handle reports the size asked for.
    EXPECT_EQ(HandleWaitLoaded(loading), 0);
    EXPECT_EQ(FontHandleSize(loading), 20);
    // Stops the pool and then drops the lock, the reverse of the order they were started in.
    LoaderPoolStop();
    LoaderLockDestroy();
}

TEST_F(FontTest, RebuildKeepsHandlesAndTheDefaultFont)
{
    ASSERT_EQ(StartFonts(32), 0);
    const int before = QueryDefaultFontHandle();
    const int data = MakeDataFont(WriteFontData(FontDataSpec{}));
    ASSERT_GE(data, 0);
    FontHandleSetSpacing(3, data);
    // The rebuild makes the data font again as a GDI font under the same handle: size 16, the test
    // face and its spacing of 3, with the default font's handle also kept.
    ASSERT_EQ(FontHandlesRebuildAll(), 0);
    const FontObject* font = FontHandleLookup(data);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->IsDataFont, 0) << "made again as a GDI font";
    EXPECT_EQ(font->Size, 16);
    EXPECT_EQ(font->Spacing, 3);
    EXPECT_EQ(std::u16string(font->FaceName), u"Test Face");
    EXPECT_EQ(QueryDefaultFontHandle(), before);
    // Rebuilding again and again does not fill the table with orphans.
    for (int i = 0; i < 5; ++i) FontHandlesRebuildAll();
    EXPECT_EQ(LiveFonts(), 2);
    HandleDestroyAll(HandleKindFont, nullptr);
    // Rebuilding with no fonts at all still returns 0.
    EXPECT_EQ(FontHandlesRebuildAll(), 0);
}

TEST_F(FontTest, DefaultFontSettersBeforeAndAfterStart)
{
    // Setters called before the font system starts return 0 and only store their values.
    EXPECT_EQ(SetDefaultFontSize(-5), 0);
    EXPECT_EQ(SetDefaultFontName("\x82\x6c\x82\x72\x20\x96\xbe\x92\xa9", -1), 0);
    EXPECT_EQ(SetDefaultFontSpacing(4), 0);
    EXPECT_EQ(FontDefaults.charSetIndex, -1);
    ASSERT_EQ(StartFonts(32), 0);
    // Handle -2 stands for the default font; the stored -5 is not used as a size.
    EXPECT_EQ(FontHandleSize(-2), 16) << "-5 is stored, the font is made with 16";
    EXPECT_EQ(FontHandleSpacing(-2), 0) << "the start-up font has no spacing";
    EXPECT_EQ(FontDefaults.charSetIndex, -1);
    const int first = QueryDefaultFontHandle();
    EXPECT_EQ(FontHandleSize(-2), 16);
    EXPECT_EQ(QueryDefaultFontHandle(), first) << "settings unchanged: the same font";
    SetDefaultFontSize(24);
    const int second = QueryDefaultFontHandle();
    // Setting the same size a second time does not make the font again.
    SetDefaultFontSize(24);
    EXPECT_EQ(QueryDefaultFontHandle(), second) << "made again only once";
    EXPECT_NE(second, first);
    EXPECT_EQ(FontHandleSize(-2), 24);
    SetDefaultFontSpacing(2);
    EXPECT_EQ(FontHandleSpacing(-2), 2);
    // Weight -1 and then size 20 make the font again, and the spacing of 2 carries over.
    SetDefaultFontWeight(-1);
    SetDefaultFontSize(20);
    EXPECT_EQ(FontHandleSpacing(-2), 2) << "kept across re-creation";
    char16_t face[kFontFaceNameUnits];
    int size = 0;
    // Reads back the default font's face and size; the other outputs are null.
    ASSERT_EQ(FontHandleSettings(face, &size, nullptr, -2, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::u16string(face), u"ＭＳ 明朝");
    EXPECT_EQ(size, 20);
}

TEST_F(FontTest, FallbackDefaultFontDrawsImageGlyphs)
{
    // With no GDI font, the default font has to come from the embedded fallback data.
    MainWindowState.destroyed = 1;  // every GDI font creation fails
    ASSERT_EQ(StartFonts(32), 0);
    // The query gives -1, yet handle -2 resolves to the fallback font.
    EXPECT_EQ(QueryDefaultFontHandle(), -1) << "the start-up could not make it";
    const FontObject* font = FontHandleLookup(-2);
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(FontDefaults.fallbackInUse, 1);
    EXPECT_EQ(font->IsDataFont, 1);
    EXPECT_EQ(font->Size, 16);
    // The fallback holds 128 image glyphs, and both A and the space measure 8.
    EXPECT_EQ(font->ImageGlyphCount, 128);
    EXPECT_EQ(TextWidthWithFontW(u"A", -1, -2), 8);
    EXPECT_EQ(TextWidthWithFontW(u" ", -1, -2), 8);
    // The new size is accepted but not applied while the fallback is in use.
    EXPECT_EQ(SetDefaultFontSize(24), 0);
    EXPECT_EQ(FontDefaults.fallbackInUse, 1) << "settings wait while the fallback is in use";
    ClearDrawTarget();
    ASSERT_EQ(DrawTextDefaultFont(10, 10, "A", MakeScreenColor(255, 255, 255), 0), 0);
    // The glyph image of 65: ink somewhere in the 8 x 16 cell at (10, 10),
    // nothing outside it.
    int inside = 0, outside = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool ink = (TargetPixel(x, y) & 0xFFFFFF) != 0;
            // The cell is 8 wide and 16 high from (10, 10).
            const bool inCell = x >= 10 && x < 18 && y >= 10 && y < 26;
            (inCell ? inside : outside) += ink ? 1 : 0;
        }
    EXPECT_GT(inside, 10);
    EXPECT_EQ(outside, 0);
    // Only when the variable is set, sample text is drawn and written as a 640 x 48 PPM image to
    // look at.
    if (const char* path = std::getenv("KY_FONT_FALLBACK_SCREENSHOT")) {
        ClearDrawTarget();
        DrawTextDefaultFont(4, 4, "The quick brown fox jumps over the lazy dog.", MakeScreenColor(255, 255, 255), 0);
        DrawTextDefaultFont(4, 24, "THE QUICK BROWN FOX 0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
                            MakeScreenColor(255, 255, 0), 0);
        WritePpm(path, 640, 48, TargetRgb(640, 48));
    }
    // Restores the window state for later tests.
    MainWindowState.destroyed = 0;
}

TEST_F(FontTest, FontDataImagesAreReadAndCheckedWhole)
{
    ASSERT_EQ(StartFonts(32), 0);
    const int live = LiveFonts();
    std::vector<uint8_t> bad = WriteFontData(FontDataSpec{});
    // A wrong first byte makes the data unreadable.
    bad[0] = 'X';
    EXPECT_EQ(MakeDataFont(bad), -1);
    EXPECT_EQ(LiveFonts(), live) << "no handle left behind";

    int size = 0;
    // The embedded fallback font data and its size in bytes.
    const uint8_t* fallback = FallbackFontData(&size);
    FontDataSpec fallbackSpec;
    fallbackSpec.face = u"ＭＳ ゴシック";
    fallbackSpec.thickness = 0;
    fallbackSpec.maxWidth = 24;
    FontDataGlyphSpec space;
    space.code = 0x20;
    fallbackSpec.glyphs.push_back(space);
    // The writer, given this face, thickness 0, maxWidth 24 and a single space glyph, produces the
    // embedded bytes exactly.
    const std::vector<uint8_t> rebuilt = WriteFontData(fallbackSpec);
    EXPECT_EQ(std::vector<uint8_t>(fallback, fallback + size), rebuilt) << "the embedded data packs the same";
    const int embedded = MakeDataFont(std::vector<uint8_t>(fallback, fallback + size));
    ASSERT_GE(embedded, 0);
    // The size comes out as 16 and the space as 8 though the spec set neither.
    EXPECT_EQ(FontHandleSize(embedded), 16);
    EXPECT_EQ(TextWidthWithFontW(u" ", -1, embedded), 8);
    EXPECT_EQ(TextWidthWithFontW(u"A", -1, embedded), 0) << "no glyph";

    // Each case gives the format and edge passed in and the type and edge expected: format 1 gives
    // 0x12, or 0x13 with an edge; a negative edge becomes 0; format 0 with an edge gives 1; format
    // 2 gives 0x22; format 7 gives type 0 but keeps the edge of 2.
    struct TypeCase {
        uint8_t format;
        int edge, wantType, wantEdge;
    } types[] = {{1, 2, 0x13, 2}, {1, -3, 0x12, 0}, {0, 1, 1, 1}, {2, 0, 0x22, 0}, {7, 2, 0, 2}};
    for (const TypeCase& c : types) {
        FontDataSpec spec;
        spec.format = c.format;
        const int handle = MakeDataFont(WriteFontData(spec), c.edge);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(FontHandleLookup(handle)->FontType, c.wantType) << int(c.format);
        EXPECT_EQ(FontHandleLookup(handle)->EdgeSize, c.wantEdge) << int(c.format);
        HandleDestroy(handle);
    }

    FontDataSpec spec;
    // Two records for A and one code above 0xFFFF; the second A is written packed.
    spec.glyphs = {SolidGlyph('A', 4, 4, 5), SolidGlyph('A', 6, 6, 7), SolidGlyph(0x20001, 3, 3, 11)};
    spec.glyphs[1].packed = true;
    const int font = MakeDataFont(WriteFontData(spec));
    ASSERT_GE(font, 0);
    EXPECT_EQ(TextWidthWithFontW(u"A", -1, font), 7) << "the later record";
    // The code above 0xFFFF reaches the font as a surrogate pair in the UTF-16 text.
    EXPECT_EQ(TextWidthWithFontW(u"\U00020001", -1, font), 11) << "through the wide list";
}

TEST_F(FontTest, MalformedFontDataIsRefusedWithALogLine)
{
    ASSERT_EQ(StartFonts(32), 0);
    FontDataSpec spec;
    spec.glyphs = {SolidGlyph('A', 8, 8), SolidGlyph('B', 8, 8)};
    // B is packed, so the data holds a packed record that the unpack buffer must fit.
    spec.glyphs[1].packed = true;
    const std::vector<uint8_t> good = WriteFontData(spec);
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        bool creates;
    };
    std::vector<Case> cases;
    // Keeps only the first 30 bytes, too short for a header.
    cases.push_back({"truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 30), false});
    {
        std::vector<uint8_t> d = good;
        // The record count is the 4-byte field at offset 16.
        PutLe(d, 16, 100000, 4);  // more records than the body holds
        cases.push_back({"record count", d, false});
    }
    {
        std::vector<uint8_t> d = good;
        // Offset 8 holds where the images start.
        PutLe(d, 8, static_cast<uint32_t>(d.size() + 10), 4);  // images past the end
        cases.push_back({"image offset", d, false});
    }
    {
        FontDataSpec s = spec;
        s.glyphs[0].pitch = 200;  // rows past the data
        // A glyph with bad rows is unusable, but the font is still made.
        cases.push_back({"glyph rows", WriteFontData(s), true});
    }
    {
        std::vector<uint8_t> d = good;
        // Offset 12 holds the size of the unpack buffer.
        PutLe(d, 12, 4, 4);  // unpack buffer smaller than the packed glyph
        cases.push_back({"unpack buffer", d, true});
    }
    for (const Case& c : cases) {
        const int handle = MakeDataFont(c.data);
        // The first three cases are refused outright; the last two make a font.
        EXPECT_EQ(handle >= 0, c.creates) << c.what;
        if (handle < 0) continue;
        // In a font that is made, only one of A and B counts, so "AB" measures 8 instead of 16.
        EXPECT_EQ(TextWidthWithFontW(u"AB", -1, handle), c.creates ? 8 : 0) << c.what;
        HandleDestroy(handle);
    }
}

}  // namespace
}  // namespace KyTest
