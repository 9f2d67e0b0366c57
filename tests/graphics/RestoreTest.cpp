// The device restart and the restore of every graph from its source: files,
// file images in memory, images and bitmaps; graphs deleted at a reset; the
// callbacks around it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "graphics/KyGraphicsRestore.h"
#include "win/gdi_dib.h"

namespace {

using namespace KyLib;

// The colour changes with both x and y, so a pixel read from the wrong place or from a flipped
// image differs. For example, Colour(7, 0) = 0x204060 + 0x700 = 0x204760.
uint32_t Colour(int x, int y) { return static_cast<uint32_t>(0x204060 + 0x100 * x + 0x10000 * (y & 7) + y); }

// Builds a BMP file image whose pixel at (x, y) is Colour(x, y), stored row by row from y = 0.
std::string Bmp(int width, int height)
{
    std::vector<uint32_t> rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) rgb.push_back(Colour(x, y));
    return KyTest::BmpFile(width, height, rgb);
}

// A failed ASSERT_NE returns only from this helper, not from the calling test.
void WriteFile(const char* name, const std::string& bytes)
{
    FILE* out = std::fopen(name, "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

// The callbacks are capture-less lambdas, so they can only reach shared state through this
// function-local static.
std::vector<std::string>& Events()
{
    static std::vector<std::string> events;
    return events;
}

class Restore : public KyTest::GraphicsTest {
protected:
    // The callbacks are cleared before the base TearDown so that no later restart calls this
    // test's lambdas.
    void TearDown() override
    {
        SetDeviceLostCallback(nullptr, nullptr);
        SetDeviceRestoredCallback(nullptr, nullptr);
        SetGraphicsRestoreCallback(nullptr);
        KyTest::GraphicsTest::TearDown();
    }
    // Every pixel of the graph equals Colour at its image position.
    static int Mismatches(int graph, int imageX, int imageY, int width, int height)
    {
        // Counts the differing pixels rather than stopping at the first, so a failure shows how
        // much of the graph is wrong.
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                wrong += KyTest::GraphPixel(graph, x, y) != KyTest::ScreenColour(Colour(imageX + x, imageY + y));
        return wrong;
    }
};

TEST_F(Restore, ARestartWritesEveryGraphAgainWithTheSameHandles)
{
    ASSERT_EQ(Start(32), 0);
    WriteFile("picture.bmp", Bmp(16, 8));
    const std::string memory = Bmp(16, 8);
    const int fromFile = LoadGraphFromFile(u"picture.bmp");
    const int fromMemory =
        RequestGraphFromFileImage(nullptr, 0, -1, memory.data(), static_cast<int>(memory.size()), nullptr, 0, 1, 0, 0);
    const int fromImage = KyTest::MakeGraph(16, 8, Colour);
    int32_t cells[4];
    ASSERT_EQ(LoadSpriteSheet("picture.bmp", 4, 2, 2, 8, 4, cells, 0), 0);
    // An 8×4 graph taken from position (4, 2) of fromImage. It is checked below against Colour at
    // that same offset.
    const int derived = DeriveGraph(4, 2, 8, 4, fromImage);
    for (int graph : {fromFile, fromMemory, fromImage, derived}) ASSERT_GE(graph, 0);

    SetDeviceLostCallback([](void*) { Events().push_back("lost"); }, nullptr);
    SetDeviceRestoredCallback([](void*) { Events().push_back("restored"); }, nullptr);
    SetGraphicsRestoreCallback([] {
        Events().push_back("restore");
        RestoreAllGraphs();
    });
    // The font rebuild hook is swapped for one that only records "fonts" and returns 0. The
    // original is put back right after the restart.
    const auto keptFontHook = GraphicsHooks.FontHandlesRebuildAll;
    GraphicsHooks.FontHandlesRebuildAll = [] {
        Events().push_back("fonts");
        return 0;
    };
    Events().clear();
    // The expected order is lost, restore, fonts, restored. Graphs are rewritten inside the
    // restore callback, before the fonts are rebuilt and before the restored callback runs.
    ASSERT_EQ(RunDeviceRestartSequence(1), 0);
    GraphicsHooks.FontHandlesRebuildAll = keptFontHook;
    EXPECT_EQ(Events(), (std::vector<std::string>{"lost", "restore", "fonts", "restored"}));

    // The handles taken before the restart are read again, so the restore must rewrite each graph
    // under its old handle.
    for (int graph : {fromFile, fromMemory, fromImage}) EXPECT_EQ(Mismatches(graph, 0, 0, 16, 8), 0) << graph;
    EXPECT_EQ(Mismatches(derived, 4, 2, 8, 4), 0);
    EXPECT_EQ(Mismatches(cells[0], 0, 0, 8, 4), 0);
    EXPECT_EQ(Mismatches(cells[3], 8, 4, 8, 4), 0);
}

TEST_F(Restore, SheetsOfOneFileRestoreWithOneDecode)
{
    ASSERT_EQ(Start(16), 0);
    WriteFile("sheet.bmp", Bmp(16, 8));
    int32_t first[4], second[2];
    ASSERT_EQ(LoadSpriteSheet("sheet.bmp", 4, 2, 2, 8, 4, first, 0), 0);
    // A second sheet from the same file: two 8×8 cells side by side, one row.
    ASSERT_EQ(LoadSpriteSheet("sheet.bmp", 2, 2, 1, 8, 8, second, 0), 0);
    // Mirrored cells are a decode of their own.
    int32_t mirrored[2];
    ASSERT_EQ(LoadSpriteSheetWide(u"sheet.bmp", 2, 2, 1, 8, 8, mirrored, 1, 1), 0);
    // Cell 0 of the mirrored sheet is the right end of the flipped image.
    ASSERT_EQ(KyTest::GraphPixel(mirrored[0], 0, 0), KyTest::ScreenColour(Colour(7, 0)));
    ASSERT_EQ(RunDeviceRestartSequence(1), 0);
    // Two decodes: one for sheet.bmp, shared by both plain sheets, and one for the mirrored sheet.
    EXPECT_EQ(LastRestoreDecodeCount(), 2);
    // second[1] is the right-hand 8×8 cell, so it starts at image position (8, 0).
    EXPECT_EQ(Mismatches(second[1], 8, 0, 8, 8), 0);
    // first[2] is the first cell of the second row, at image position (0, 4).
    EXPECT_EQ(Mismatches(first[2], 0, 4, 8, 4), 0);
    // The mirrored cell still matches after the restart, so the restore flips the image again.
    EXPECT_EQ(KyTest::GraphPixel(mirrored[0], 0, 0), KyTest::ScreenColour(Colour(7, 0)));
}

TEST_F(Restore, GraphsMarkedForResetGoAndTheirFlagReadsOne)
{
    ASSERT_EQ(Start(16), 0);
    const int kept = KyTest::MakeGraph(4, 4, Colour);
    const int marked = KyTest::MakeGraph(4, 4, Colour);
    int32_t deleted = -5;
    ASSERT_EQ(SetGraphDeletedFlagPointer(marked, &deleted), 0);
    EXPECT_EQ(deleted, 0);
    // A value of 7 is accepted here, not only 1.
    ASSERT_EQ(SetGraphDeleteOnReset(marked, 7), 0);
    // An invalid handle gives -1.
    EXPECT_EQ(SetGraphDeleteOnReset(-1, 1), -1);
    // Marked graphs are deleted even when RunDeviceRestartSequence is called with 0.
    ASSERT_EQ(RunDeviceRestartSequence(0), 0);
    EXPECT_EQ(IsGraphHandleValid(marked), 0);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(IsGraphHandleValid(kept), 1);
    // The white graph is one of them and comes back on the next request.
    const int white = GetWhiteTextureGraph();
    ASSERT_GE(white, 0);
    ASSERT_EQ(RunDeviceRestartSequence(0), 0);
    // The restart sets whiteGraph back to -1. The next GetWhiteTextureGraph call creates the graph
    // again.
    EXPECT_EQ(GraphicsState.whiteGraph, -1);
    EXPECT_GE(GetWhiteTextureGraph(), 0);
}

TEST_F(Restore, AFileThatShrankIsReportedAndSkipped)
{
    ASSERT_EQ(Start(32), 0);
    WriteFile("shrinks.bmp", Bmp(16, 8));
    int32_t cells[2];
    ASSERT_EQ(LoadSpriteSheet("shrinks.bmp", 2, 2, 1, 8, 8, cells, 0), 0);
    // Loading a missing file fails with -1 and creates no graph for the restart to handle.
    const int missing = LoadGraphFromFile(u"gone.bmp");
    EXPECT_EQ(missing, -1);
    // The file now holds an 8×8 image, so cell 1, which starts at x = 8, lies outside it.
    WriteFile("shrinks.bmp", Bmp(8, 8));
    ASSERT_EQ(RunDeviceRestartSequence(1), 0);
    EXPECT_EQ(Mismatches(cells[0], 0, 0, 8, 8), 0);
    // The second cell's rectangle lies past the new image: left as it is.
    EXPECT_EQ(KyTest::GraphPixel(cells[1], 0, 0), 0u);
    // With the file gone, the restart still returns 0, but nothing is rewritten and cell 0 reads
    // 0.
    std::remove("shrinks.bmp");
    ASSERT_EQ(RunDeviceRestartSequence(1), 0);
    EXPECT_EQ(KyTest::GraphPixel(cells[0], 0, 0), 0u);
}

TEST_F(Restore, BitmapsWrittenIntoAGraphAreItsSource)
{
    ASSERT_EQ(Start(32), 0);
    const int graph = KyTest::MakeBlankGraph(4, 3);
    ASSERT_GE(graph, 0);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // A negative height makes the DIB top-down, so row y starts at bits[y * 4].
    info.bmiHeader.biWidth = 4, info.bmiHeader.biHeight = -3;
    info.bmiHeader.biPlanes = 1, info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) static_cast<uint32_t*>(bits)[y * 4 + x] = Colour(x, y);
    ColorFormatDesc format{};
    MakeXrgb8ColorFormat(&format);
    EXPECT_EQ(WriteImageToGraph(&format, bitmap, nullptr, 1, nullptr, nullptr, 0, 0, graph), 0);
    // With no bitmap the write fails with -1.
    EXPECT_EQ(WriteImageToGraph(&format, nullptr, nullptr, 1, nullptr, nullptr, 0, 0, graph), -1);
    DeleteObject(bitmap);
    EXPECT_EQ(Mismatches(graph, 0, 0, 4, 3), 0);
    ASSERT_EQ(RunDeviceRestartSequence(1), 0);
    EXPECT_EQ(Mismatches(graph, 0, 0, 4, 3), 0);
    ShutdownGraphicsSystem();
    // After shutdown the write fails with -1.
    EXPECT_EQ(WriteImageToGraph(&format, nullptr, nullptr, 0, nullptr, nullptr, 0, 0, graph), -1);
}

TEST_F(Restore, TheSoftwareRestartMakesTheVerticalBlankObjectAgain)
{
    SetGraphicsRestoreCallback(nullptr);
    // Setting the callback to nullptr still leaves HasGraphicsRestoreCallback reporting 1.
    EXPECT_EQ(HasGraphicsRestoreCallback(), 1);
    ASSERT_EQ(Start(16), 0);
    void* before = GetVblankDirectDraw();
    ASSERT_NE(before, nullptr);
    // Under the software renderer the restart returns 0 and a vertical blank object exists
    // afterwards.
    EXPECT_EQ(RestartGraphicsDevice(), 0);
    EXPECT_NE(GetVblankDirectDraw(), nullptr);
    // With a hardware renderer the back end restarts.
    GfxBackendInstall(1, KyTest::RecordingBackend());
    GraphicsApiType = kGfxBackendDirect3D9;
    GraphicsState.hardwareReady = 1;
    KyTest::BackendCalls().clear();
    // The recording back end's result, 3, is passed straight through as RestartGraphicsDevice's
    // result.
    KyTest::BackendResult() = 3;
    EXPECT_EQ(RestartGraphicsDevice(), 3);
    // Exactly one back-end call is expected, with its text built by FormatCall.
    EXPECT_EQ(KyTest::BackendCalls(), (std::vector<std::string>{"Device_Restart(0, -1, -1, -1, -1)"}));
    // The globals go back to software so that later tests do not see a hardware renderer.
    GraphicsState.hardwareReady = 0;
    GraphicsApiType = kGfxBackendSoftware;
}

TEST_F(Restore, SettingsComeBackAfterTheRepaint)
{
    ASSERT_EQ(Start(16), 0);
    const int target = KyTest::MakeBlankGraph(64, 32);
    SelectDrawTarget(target);
    SetClipArea(1, 2, 30, 20);
    SetFilterMode(1);
    GraphicsSettingsSnapshot snapshot{};
    ASSERT_EQ(SaveGraphicsSettings(&snapshot), 0);
    // The settings are changed after the snapshot, so the checks below can only pass if the
    // restore brings back the saved values.
    SelectDrawTarget(-2);
    SetFilterMode(0);
    ASSERT_EQ(RestoreGraphicsSettings(&snapshot), 0);
    EXPECT_EQ(DrawSettings.drawTarget, target);
    EXPECT_EQ(DrawSettings.filterMode, 1);
    EXPECT_EQ(DrawSettings.drawArea.left, 1);
    // The clip area saved from SetClipArea(1, 2, 30, 20) comes back, with a bottom of 20.
    EXPECT_EQ(DrawSettings.drawArea.bottom, 20);
}

}  // namespace
