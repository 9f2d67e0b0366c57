// Graph loading and sprite sheets.
#include <algorithm>
#include <iterator>

#include "GraphicsTestSupport.h"
#include "base/KyProcess.h"
#include "handle/KyAsyncLoad.h"
#include "handle/KyHandle.h"
#include "win/kernel.h"

namespace {

using namespace KyLib;

// A 4 x 2 sheet of 8 x 6 cells, one colour per cell, and a darker marker at
// each cell's top-left pixel.
uint32_t CellColour(int cell) { return 0x102030u * static_cast<uint32_t>(cell + 1) + 0x400000u; }
// A sheet pixel's value depends only on its position. Cell (x, y) = (13, 7) gives cell (7 / 6) * 4
// + 13 / 8 = 4 + 1 = 5, so the expected colour of any cell pixel can be computed again from sheet
// coordinates.
uint32_t SheetPixel(int x, int y)
{
    const int cell = (y / 6) * 4 + x / 8;
    // A pixel on a multiple of 8 in x and 6 in y is a cell's top-left corner and takes the marker
    // value instead of the cell colour. The mirrored load below uses the marker to tell a flipped
    // cell from an unflipped one.
    return (x % 8 == 0 && y % 6 == 0) ? 0x010101u * static_cast<uint32_t>(cell) : CellColour(cell);
}
// Encodes the 32 x 12 sheet row by row from the top, as the flat pixel vector passed to BmpFile,
// so rgb[y * 32 + x] is SheetPixel(x, y).
std::string SheetFile()
{
    std::vector<uint32_t> rgb;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 32; ++x) rgb.push_back(SheetPixel(x, y));
    return KyTest::BmpFile(32, 12, rgb);
}

// Each test starts graphics afresh and then counts graph handles. A count can only be compared
// with a fixed number because no other graph is live after the start.
class Load : public KyTest::GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        ASSERT_EQ(Start(32), 0);
        // Asynchronous loading is switched off so loads finish in the call, except where a test
        // turns it on itself.
        AsyncLoadDefaultSet(0);
    }
    // Reads the graph handle manager's live count, which the tests use to show that a load made
    // exactly its cells and that a refusal made or lost none.
    int LiveGraphs() { return HandleManagers[HandleKindGraph].liveCount.load(); }
};

// Loads 8 cells of 8 x 6 from a 4 x 2 grid and checks every pixel of every cell against the sheet
// pixel at the cell's offset. Cell 5, for instance, starts at x = (5 % 4) * 8 = 8 and y = (5 / 4)
// * 6 = 6.
TEST_F(Load, SpriteSheetCellsEqualTheirRectangles)
{
    const std::string file = SheetFile();
    int32_t cells[8];
    ASSERT_EQ(
        LoadSpriteSheetFromMemory(file.data(), static_cast<int>(file.size()), 8, 4, 2, 8, 6, cells, 1, 0, nullptr, 0),
        0);
    EXPECT_EQ(LiveGraphs(), 8);  // the whole-image graph is gone again
    for (int cell = 0; cell < 8; ++cell) {
        int w = 0, h = 0;
        ASSERT_EQ(GetGraphSize(cells[cell], &w, &h), 0);
        EXPECT_EQ(w, 8);
        EXPECT_EQ(h, 6);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(KyTest::GraphPixel(cells[cell], x, y),
                          KyTest::ScreenColour(SheetPixel((cell % 4) * 8 + x, (cell / 4) * 6 + y)))
                    << cell;
    }
    // Mirrored: cell 0 comes from the right end of the mirrored first row,
    // that is the flipped first cell.
    int32_t mirrored[8];
    // The only argument changed from the first load is the one after the cell array's following 1.
    ASSERT_EQ(LoadSpriteSheetFromMemory(file.data(), static_cast<int>(file.size()), 8, 4, 2, 8, 6, mirrored, 1, 1,
                                        nullptr, 0),
              0);
    // Pixel 7 of the mirrored cell holds the marker that sits at pixel 0 of the unmirrored cell,
    // and pixel 0 holds the cell colour.
    EXPECT_EQ(KyTest::GraphPixel(mirrored[0], 7, 0), KyTest::ScreenColour(SheetPixel(0, 0)));
    EXPECT_EQ(KyTest::GraphPixel(mirrored[0], 0, 0), KyTest::ScreenColour(CellColour(0)));
}

TEST_F(Load, RefusedSheetsLeaveNoHandle)
{
    const std::string file = SheetFile();
    const int size = static_cast<int>(file.size());
    int32_t cells[16];
    struct Case {
        int count, columns, rows, width, height;
    } cases[] = {
        {0, 4, 2, 8, 6},   // nothing to load
        {-2, 4, 2, 8, 6},  // a negative count
        {8, 5, 2, 8, 6},   // cell 4 starts at the right edge
        {9, 4, 2, 8, 6},   // more cells than the grid
        {8, 4, 2, 0, 6},   // cells of no width
    };
    // Every case is refused with -1, and the live count is checked after each one, so a case that
    // made some cells before failing would show up at once.
    for (const Case& c : cases) {
        EXPECT_EQ(LoadSpriteSheetFromMemory(file.data(), size, c.count, c.columns, c.rows, c.width, c.height, cells, 1,
                                            0, nullptr, 0),
                  -1)
            << c.count << " " << c.columns;
        EXPECT_EQ(LiveGraphs(), 0);
    }
    // Bytes that are not a picture fail before any grid check.
    EXPECT_EQ(LoadSpriteSheetFromMemory("nonsense", 8, 1, 1, 1, 8, 8, cells, 1, 0, nullptr, 0), -1);
    EXPECT_EQ(LiveGraphs(), 0);
}

TEST_F(Load, ASheetRequestCanRefillItsCellsInPlace)
{
    const std::string file = SheetFile();
    int32_t cells[8];
    ASSERT_EQ(
        LoadSpriteSheetFromMemory(file.data(), static_cast<int>(file.size()), 8, 4, 2, 8, 6, cells, 1, 0, nullptr, 0),
        0);
    int32_t kept[8];
    std::copy(std::begin(cells), std::end(cells), kept);

    // Another picture of the same size written into the cells that exist: no
    // handle is made or lost.
    const uint32_t fill = 0x5080A0;
    const std::string other = KyTest::BmpFile(32, 12, std::vector<uint32_t>(32 * 12, fill));
    const int otherSize = static_cast<int>(other.size());
    // The request targets the handles already in cells. The array must come back unchanged and the
    // live count stays at 8, so the new picture is written into the existing graphs.
    ASSERT_EQ(RequestSpriteSheetFromMemory(nullptr, 1, other.data(), otherSize, 8, 4, 2, 8, 6, cells, 1, 0, nullptr, 0,
                                           0, nullptr),
              0);
    EXPECT_TRUE(std::equal(std::begin(cells), std::end(cells), kept));
    EXPECT_EQ(LiveGraphs(), 8);
    for (int cell = 0; cell < 8; ++cell) {
        EXPECT_EQ(KyTest::GraphPixel(cells[cell], 0, 0), KyTest::ScreenColour(fill)) << cell;
        EXPECT_EQ(KyTest::GraphPixel(cells[cell], 7, 5), KyTest::ScreenColour(fill)) << cell;
    }

    // A grid larger than the picture is refused and leaves the cells as they
    // are.
    ASSERT_EQ(RequestSpriteSheetFromMemory(nullptr, 1, file.data(), static_cast<int>(file.size()), 8, 4, 2, 9, 6, cells,
                                           1, 0, nullptr, 0, 0, nullptr),
              -1);
    EXPECT_EQ(LiveGraphs(), 8);
    // Cell 5 still shows the fill written by the earlier refill, so the refused request wrote
    // nothing into it.
    EXPECT_EQ(KyTest::GraphPixel(cells[5], 3, 3), KyTest::ScreenColour(fill));
}

TEST_F(Load, SpriteSheetFromAFileByName)
{
    const std::string file = SheetFile();
    FILE* out = std::fopen("sheet.bmp", "wb");
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
    int32_t cells[8];
    EXPECT_EQ(LoadSpriteSheet("sheet.bmp", 8, 4, 2, 8, 6, cells, 0), 0);
    EXPECT_EQ(KyTest::GraphPixel(cells[5], 3, 3), KyTest::ScreenColour(CellColour(5)));
    // The missing file fails, and the live count is still the 8 cells of the first load.
    EXPECT_EQ(LoadSpriteSheet("missing.bmp", 8, 4, 2, 8, 6, cells, 0), -1);
    EXPECT_EQ(LiveGraphs(), 8);
}

TEST_F(Load, AsynchronousSheetsAreRefusedUntilLoaded)
{
    // The loader lock is made for the current thread and the pool is given two workers before any
    // asynchronous load is asked for.
    ASSERT_EQ(LoaderLockCreate(GetCurrentThreadId()), 0);
    ASSERT_EQ(LoaderPoolStart(2), 0);
    const std::string file = SheetFile();
    int32_t cells[8];
    // Only this one load is made asynchronous. The default is turned back off right after, so the
    // checks below do not start loads of their own.
    AsyncLoadDefaultSet(1);
    ASSERT_EQ(
        LoadSpriteSheetFromMemory(file.data(), static_cast<int>(file.size()), 8, 4, 2, 8, 6, cells, 1, 0, nullptr, 0),
        0);
    AsyncLoadDefaultSet(0);
    for (int32_t cell : cells) {
        // A cell may already have finished loading when it is reached, so the refused draw is only
        // checked while the cell still reports loading.
        if (HandleIsLoading(cell) == 1) {
            EXPECT_EQ(DrawGraphAt(0, 0, cell, 0), -1);
        }
        EXPECT_EQ(HandleWaitLoaded(cell), 0);
        EXPECT_EQ(IsGraphHandleValid(cell), 1);
    }
    EXPECT_EQ(KyTest::GraphPixel(cells[7], 2, 2), KyTest::ScreenColour(CellColour(7)));

    // One graph the same way; a file image no decoder takes fails in the job
    // and takes its handle with it.
    const int graph =
        RequestGraphFromFileImage(nullptr, 0, -1, file.data(), static_cast<int>(file.size()), nullptr, 0, 1, 0, 1);
    ASSERT_GE(graph, 0);
    EXPECT_EQ(HandleWaitLoaded(graph), 0);
    // Pixel (9, 1) of the whole sheet lies in cell 1 (x 8 to 15, y 0 to 5) and is not a corner, so
    // it shows CellColour(1).
    EXPECT_EQ(KyTest::GraphPixel(graph, 9, 1), KyTest::ScreenColour(CellColour(1)));
    const int bad = RequestGraphFromFileImage(nullptr, 0, -1, "garbage!", 8, nullptr, 0, 1, 0, 1);
    ASSERT_GE(bad, 0);
    // The job fails during the wait, and the handle it returned is no longer a valid graph.
    EXPECT_EQ(HandleWaitLoaded(bad), -1);
    EXPECT_EQ(IsGraphHandleValid(bad), 0);
    // The pool is stopped before the lock is destroyed, the reverse of the order they were set up
    // in.
    LoaderPoolStop();
    LoaderLockDestroy();
}

TEST_F(Load, WhiteGraphIsMadeAgainAfterItsDeletion)
{
    const int white = GetWhiteTextureGraph();
    ASSERT_GE(white, 0);
    // A second call returns the same handle instead of making another.
    EXPECT_EQ(GetWhiteTextureGraph(), white);
    int w = 0, h = 0;
    GetGraphSize(white, &w, &h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(KyTest::GraphPixel(white, 7, 7) & 0xFFFFFF, 0xFFFFFFu);
    ReleaseGraph(white);
    // Releasing the white graph clears its cached handle, so the next call builds a new 8 x 8
    // white graph under a different handle.
    EXPECT_EQ(GraphicsState.whiteGraph, -1);
    const int again = GetWhiteTextureGraph();
    EXPECT_GE(again, 0);
    EXPECT_NE(again, white);
}

}  // namespace
