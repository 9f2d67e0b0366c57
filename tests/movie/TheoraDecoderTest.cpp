// The Theora decoder: open and index, first frame, seeking, advancing and
// wrapping, granule gaps, conversions, and bad files.
#include <cmath>

#include "LogTestSupport.h"
#include "MovieTestSupport.h"
#include "file/KyFile.h"
#include "movie/KyMovieTheora.h"

using namespace KyMovieTest;
using KyLib::TheoraDecoder;

namespace {

class TheoraDecoderTest : public MovieTest {
protected:
    TheoraDecoder* Open(const std::string& name, const Bytes& bytes)
    {
        const std::u16string path = Write(name, bytes);
        stream_ = KyLib::StreamTableOpen(path.c_str(), 0, 1, 0);
        if (!stream_) return nullptr;
        TheoraDecoder* d = KyLib::TheoraStreamOpen(KyLib::StreamTableQuery(), stream_, 10, 1, 0);
        if (!d) {
            KyLib::StreamTableClose(stream_);
            stream_ = nullptr;
        }
        return d;
    }
    void Close(TheoraDecoder* d)
    {
        KyLib::TheoraStreamClose(d);
        KyLib::StreamTableClose(stream_);
        stream_ = nullptr;
    }
    // The colour the shown frame converts to.
    Rgb Shown(TheoraDecoder* d)
    {
        KyLib::TheoraStreamFetchFrame(d, 1, 0, 0);
        return ImageColour(KyLib::TheoraStreamFrameImage(d), 5, 7);
    }
    void* stream_ = nullptr;
};

TheoraClipSpec Palette(int frames, int keyframeEvery = 64)
{
    TheoraClipSpec spec;
    spec.frames = frames;
    spec.keyframeEvery = keyframeEvery;
    spec.colour = PaletteColour;
    return spec;
}

TEST_F(TheoraDecoderTest, OpensIndexesAndShowsTheFirstFrame)
{
    TheoraClipSpec spec = Palette(8);
    spec.fpsNumerator = 30000;
    spec.fpsDenominator = 1001;
    TheoraDecoder* d = Open("clip.ogv", TheoraClip(spec));
    ASSERT_NE(d, nullptr);
    KyLib::TheoraStreamInfo info{};
    KyLib::TheoraStreamDescribe(d, &info);
    EXPECT_DOUBLE_EQ(info.fps, 30000.0 / 1001.0);
    EXPECT_EQ(info.timeFrameCount, 8);
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 48);
    EXPECT_EQ(d->dataFrameCount, 8);
    EXPECT_EQ(d->keyFrames[0], 1);
    EXPECT_EQ(d->pages[0].offset, 0);
    for (int t = 0; t < 8; ++t) EXPECT_EQ(d->timeFrameMap[t], t);
    // The open leaves time frame 0 converted.
    EXPECT_EQ(KyLib::TheoraStreamCurrentFrame(d), 0);
    EXPECT_EQ(d->imageValid, 1);
    const KyLib::BaseImage* image = KyLib::TheoraStreamFrameImage(d);
    EXPECT_EQ(image->width, 64);
    for (const auto& [x, y] : {std::pair{0, 0}, {63, 47}, {31, 20}})
        EXPECT_LE(ColourDistance(ImageColour(image, x, y), PaletteColour(0)), 2) << x << "," << y;
    Close(d);
}

TEST_F(TheoraDecoderTest, SeeksAndAdvancesWithWrapAround)
{
    // Key frames every 3 frames, so seeks decode from a key frame on.
    TheoraDecoder* d = Open("clip.ogv", TheoraClip(Palette(8, 3)));
    ASSERT_NE(d, nullptr);
    for (int t : {5, 2, 7, 0, 6}) {
        KyLib::TheoraStreamSeekFrame(d, t);
        EXPECT_EQ(KyLib::TheoraStreamCurrentFrame(d), t);
        EXPECT_LE(ColourDistance(Shown(d), PaletteColour(t)), 2) << "seek " << t;
    }
    // From 6: +1 is 7, +2 more wraps once to 1, and the decode thread follows.
    KyLib::TheoraStreamAdvanceFrames(d, 1);
    EXPECT_LE(ColourDistance(Shown(d), PaletteColour(7)), 2);
    KyLib::TheoraStreamAdvanceFrames(d, 2);
    EXPECT_EQ(KyLib::TheoraStreamCurrentFrame(d), 1);
    EXPECT_LE(ColourDistance(Shown(d), PaletteColour(1)), 2);
    // Nothing for a count of 0 or below.
    KyLib::TheoraStreamAdvanceFrames(d, 0);
    KyLib::TheoraStreamAdvanceFrames(d, -3);
    EXPECT_EQ(KyLib::TheoraStreamCurrentFrame(d), 1);
    // Seeks past either end are held to the stream.
    KyLib::TheoraStreamSeekFrame(d, 100);
    EXPECT_EQ(KyLib::TheoraStreamCurrentFrame(d), 7);
    KyLib::TheoraStreamSeekFrame(d, -4);
    EXPECT_EQ(KyLib::TheoraStreamCurrentFrame(d), 0);
    EXPECT_LE(ColourDistance(Shown(d), PaletteColour(0)), 2);
    Close(d);
}

TEST_F(TheoraDecoderTest, GranuleGapsMapSeveralTimeFramesToOneDataFrame)
{
    TheoraClipSpec spec = Palette(4, 1);
    spec.gapBefore = {0, 0, 2, 0};  // data frame 2 carries time frame 4
    TheoraDecoder* d = Open("gaps.ogv", TheoraClip(spec));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->dataFrameCount, 4);
    ASSERT_EQ(d->timeFrameCount, 6);
    // The skipped time frames take the data frame that fills the gap.
    const int expected[] = {0, 1, 2, 2, 2, 3};
    for (int t = 0; t < 6; ++t) EXPECT_EQ(d->timeFrameMap[t], expected[t]) << t;
    KyLib::TheoraStreamSeekFrame(d, 2);
    EXPECT_LE(ColourDistance(Shown(d), PaletteColour(2)), 2);
    KyLib::TheoraStreamAdvanceFrames(d, 1);
    EXPECT_EQ(d->currentDataFrame, 2);
    // A seek to the data frame already shown changes nothing, not even the
    // time frame.
    KyLib::TheoraStreamSeekFrame(d, 4);
    EXPECT_EQ(KyLib::TheoraStreamCurrentFrame(d), 3);
    KyLib::TheoraStreamAdvanceFrames(d, 2);
    EXPECT_EQ(d->currentDataFrame, 3);
    EXPECT_LE(ColourDistance(Shown(d), PaletteColour(3)), 2);
    Close(d);
}

TEST_F(TheoraDecoderTest, ConvertsOtherChromaLayoutsByTheFloatFormula)
{
    // A 4:4:4 picture of 2 x 2 pixels.
    uint8_t y[4] = {16, 235, 100, 180}, u[4] = {128, 128, 60, 200}, v[4] = {128, 128, 220, 30};
    KyLib::TheoraStockEntry entry{};
    entry.planes[0] = y, entry.planes[1] = u, entry.planes[2] = v;
    entry.yWidth = entry.yHeight = 2, entry.yStride = 2;
    entry.chromaWidth = entry.chromaHeight = 2, entry.chromaStride = 2;
    KyLib::BaseImage image{};
    ASSERT_EQ(KyLib::BaseImageCreateXrgb8(2, 2, &image), 0);
    KyLib::TheoraPictureToXrgb(&entry, &image);
    auto channel = [](double value) { return std::clamp(static_cast<int>(std::trunc(value)), 0, 255); };
    for (int py = 0; py < 2; ++py)
        for (int px = 0; px < 2; ++px) {
            // Chroma is taken at (x div 2, y div 2).
            const double l = (y[py * 2 + px] - 16) * 1.164, cu = u[0] - 128.0, cv = v[0] - 128.0;
            const Rgb want{channel(l + 1.596 * cv), channel(l - 0.391 * cu - 0.813 * cv), channel(l + 2.018 * cu)};
            const Rgb got = ImageColour(&image, px, py);
            EXPECT_EQ(got.r, want.r);
            EXPECT_EQ(got.g, want.g);
            EXPECT_EQ(got.b, want.b);
        }
    KyLib::BaseImageRelease(&image);
}

TEST_F(TheoraDecoderTest, RefusesBadFilesCleanly)
{
    KyTest::ResetLogState();
    EXPECT_EQ(Open("text.ogv", Bytes{'h', 'e', 'l', 'l', 'o', 0, 1, 2}), nullptr);
    EXPECT_EQ(Open("empty.ogv", Bytes{}), nullptr);
    // Headers alone: no frame to show, refused with a log line.
    TheoraClipSpec headers = Palette(0);
    headers.headersOnly = true;
    EXPECT_EQ(Open("headers.ogv", TheoraClip(headers)), nullptr);
    EXPECT_GE(KyTest::CountOf(KyTest::LogFileText(), u"表示できるフレームがありません"), 1u);

    // Truncations and flipped bytes either open (and show a frame) or fail;
    // never a crash or an overrun.
    const Bytes clip = TheoraClip(Palette(6, 2));
    for (size_t cut : {size_t{4}, size_t{27}, size_t{60}, clip.size() / 3, clip.size() / 2, clip.size() - 7}) {
        TheoraDecoder* d = Open("cut.ogv", Bytes(clip.begin(), clip.begin() + static_cast<ptrdiff_t>(cut)));
        if (d) {
            KyLib::TheoraStreamSeekFrame(d, 3);
            KyLib::TheoraStreamFetchFrame(d, 1, 0, 0);
            Close(d);
        }
    }
    for (size_t at = 5; at < clip.size(); at += clip.size() / 23) {
        Bytes flipped = clip;
        flipped[at] ^= 0xA5;
        TheoraDecoder* d = Open("flip.ogv", flipped);
        if (d) {
            KyLib::TheoraStreamAdvanceFrames(d, 4);
            KyLib::TheoraStreamFetchFrame(d, 1, 0, 0);
            Close(d);
        }
    }
}

}  // namespace
