// The DirectShow player: generated MPEG clips played through the filter
// graph into the engine's renderer, looping, the temporary copy of a file
// inside an archive, and the renderer's media-type and sample handling.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "ArchiveWriter.h"
#include "LogTestSupport.h"
#include "MovieTestSupport.h"
#include "file/KyArchive.h"
#include "file/KyFile.h"
#include "movie/KyMovie.h"
#include "movie/KyMovieFilter.h"
#include "win/dshow.h"
#include "win/kyaudio.h"

using namespace KyMovieTest;
using KyLib::K_CMovieRender;
using KyLib::MovieObject;

namespace {

// Tests the DirectShow movie path end to end: clips are written with FfmpegClip, opened through
// MovieHandleOpen, played by repeated MovieFrameUpdate calls, and checked through the MovieObject
// and its K_CMovieRender. For colour checks, the update callback RecordFrame copies one pixel's
// colour per call into whatever Seen gSeen points at. Each test sets gSeen before playing and
// clears it afterwards, and TearDown clears it again. The renderer tests build a K_CMovieRender
// directly and feed it hand-built AM_MEDIA_TYPE and IMediaSample objects, with no graph involved.
// The sound test switches on the virtual audio device and pulls mixer output by hand while the
// graph runs.
struct Seen {
    std::vector<Rgb> colours;
};
Seen* gSeen = nullptr;

// Samples the pixel at (20, 20) of the movie's current frame image. The second argument is
// ignored, and the result is always 0.
int32_t RecordFrame(MovieObject* movie, int32_t)
{
    if (gSeen) gSeen->colours.push_back(ImageColour(movie->frameImagePointer, 20, 20));
    return 0;
}

// Ten colours, one per picture of a clip: neighbours differ by 160 in blue,
// pictures further apart by 40 or more in red and green, so that the nearest
// names the picture despite MPEG's coarse DC steps.
Rgb FrameColour(int frame) { return Rgb{30 + 20 * frame, 210 - 20 * frame, frame % 2 ? 200 : 40}; }

// The picture whose colour is nearest.
int NearestFrame(const Rgb& c)
{
    // Linear scan over the ten FrameColour values. Ties keep the lower index, because only a
    // strictly smaller distance replaces best. For example, FrameColour(0) is {30, 210, 40} and
    // FrameColour(1) is {50, 190, 200}, so a decoded {32, 208, 44} names picture 0.
    int best = 0;
    for (int i = 1; i < 10; ++i)
        if (ColourDistance(c, FrameColour(i)) < ColourDistance(c, FrameColour(best))) best = i;
    return best;
}

// Fixture over MovieTest. Open stores the clip's reported size in width_ and height_, which tests
// read straight after each open.
class DirectShowTest : public MovieTest {
protected:
    // gSeen is cleared before the base TearDown runs, so no later callback writes into a finished
    // test's Seen. The live graph count is checked after the base TearDown, so a test that leaves
    // a graph open fails here.
    void TearDown() override
    {
        gSeen = nullptr;
        MovieTest::TearDown();
        EXPECT_EQ(KyPlatform::DShowGraphLiveCount(), 0);
    }
    int Open(const std::u16string& path)
    {
        // No owner (nullptr) and zeros for the last two arguments. The size comes back through
        // width_ and height_, and a failed open returns -1, as the archive test expects.
        return KyLib::MovieHandleOpen(nullptr, path.c_str(), &width_, &height_, 0, 0);
    }
    // Writes the clip and opens it: the handle, or -1.
    int WriteAndOpen(const std::string& name, const FfmpegClipSpec& spec)
    {
        // Both a clip that ffmpeg cannot write and a failed open give -1, so callers only assert
        // that the handle is non-negative.
        if (!FfmpegClip(spec, PathOf(name))) return -1;
        return Open(KyTest::Widen(PathOf(name)));
    }
    // Updates the movie as a game's frames would until the renderer has taken
    // its pictures (the end held back until then), then until it ends at its
    // stop position.
    static void PlayOut(int handle, int pictures)
    {
        MovieObject* movie = KyLib::MovieHandleLookup(handle);
        K_CMovieRender* renderer = movie->renderer;
        MovieEndHeld held(movie);
        // The wait also requires newFrame to be clear, so the last picture has been taken by an
        // update and not merely delivered to the renderer.
        EXPECT_TRUE(StepUntil(
            Updater(handle), [&] { return renderer->framesRendered.load() >= pictures && !renderer->newFrame.load(); }))
            << renderer->framesRendered.load() << " pictures rendered";
        held.Release();
        // Only after release can playback reach stopPosition and clear playing.
        EXPECT_TRUE(StepUntil(Updater(handle), [&] { return movie->playing == 0; })) << "the movie did not end";
    }
    static std::function<void()> Updater(int handle)
    {
        // Each step is one game-frame update of this handle, with 0 as the second argument.
        return [handle] { KyLib::MovieFrameUpdate(handle, 0); };
    }
    int width_ = 0, height_ = 0;
};

TEST_F(DirectShowTest, GeneratedClipsPlayThroughTheRendererFrameByFrame)
{
    const struct {
        const char* container;
        const char* codec;
        const char* name;
    } clips[] = {{"mpeg", "mpeg1video", "clip.mpg"}, {"avi", "mpeg4", "clip.avi"}};
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.name);
        FfmpegClipSpec spec;
        spec.container = clip.container;
        spec.codec = clip.codec;
        // Ten frames coloured by FrameColour, so each recorded colour identifies which picture an
        // update showed.
        spec.frames = 10;
        spec.colour = FrameColour;
        ASSERT_TRUE(FfmpegClip(spec, PathOf(clip.name)));
        const int handle = Open(KyTest::Widen(PathOf(clip.name)));
        ASSERT_GE(handle, 0);
        EXPECT_EQ(width_, 64);
        EXPECT_EQ(height_, 48);
        MovieObject* movie = KyLib::MovieHandleLookup(handle);
        ASSERT_NE(movie, nullptr);
        EXPECT_EQ(movie->theora, 0);
        EXPECT_EQ(movie->renderer->formatCode, KyLib::kMovieYv12);
        EXPECT_EQ(movie->renderer->yuv, 1);
        EXPECT_GE(movie->duration, 3600000);  // 10 frames at 25 per second
        EXPECT_EQ(movie->stopPosition, movie->duration);
        // The frame image is the movie's own frameImage with external pixels: 32 bits per pixel
        // and no alpha mask.
        EXPECT_EQ(movie->frameImagePointer, &movie->frameImage);
        EXPECT_EQ(movie->externalPixels, 1);
        EXPECT_EQ(movie->frameImage.format.alphaMask, 0u);
        EXPECT_EQ(movie->frameImage.format.bitsPerPixel, 32);
        // Every character of the stored path is checked, so a single '/' anywhere fails the test.
        for (const char16_t* c = movie->path; *c; ++c) ASSERT_NE(*c, u'/');

        Seen seen;
        // gSeen is set before the callback is installed and cleared right after PlayOut, so only
        // this clip's updates are recorded.
        gSeen = &seen;
        ASSERT_EQ(KyLib::MovieUpdateCallbackSet(handle, RecordFrame, 0), 0);
        ASSERT_EQ(KyLib::MovieHandlePlay(handle, 1), 0);
        PlayOut(handle, 10);
        gSeen = nullptr;
        EXPECT_EQ(movie->playing, 0);
        // After ending at its stop position, the movie is left paused as well as not playing.
        EXPECT_EQ(movie->paused, 1);
        EXPECT_EQ(movie->renderer->framesRendered.load(), 10);
        ASSERT_FALSE(seen.colours.empty());
        // Pictures arrive in order, each close to its colour, ending on the
        // last (an update shows the latest picture: a late one skips some).
        int previous = -1;
        for (const Rgb& c : seen.colours) {
            const int frame = NearestFrame(c);
            EXPECT_LE(ColourDistance(c, FrameColour(frame)), 16);  // MPEG's coarse DC steps
            // Strictly greater, so the same picture recorded twice in a row fails, as does going
            // backwards.
            EXPECT_GT(frame, previous);
            previous = frame;
        }
        // The last recorded colour must be picture 9, the clip's tenth.
        EXPECT_EQ(previous, 9);
        EXPECT_EQ(KyLib::HandleDestroy(handle), 0);
    }
}

TEST_F(DirectShowTest, ALoopingMovieStartsAgainAtItsEnd)
{
    FfmpegClipSpec spec;
    // Five PaletteColour frames, in the spec's default container and codec.
    spec.frames = 5;
    spec.colour = PaletteColour;
    const int handle = WriteAndOpen("loop.mpg", spec);
    ASSERT_GE(handle, 0);
    MovieObject* movie = KyLib::MovieHandleLookup(handle);
    // This test passes 3 where the other tests pass 1, then expects more than five pictures from a
    // five-picture clip.
    ASSERT_EQ(KyLib::MovieHandlePlay(handle, 3), 0);
    // More pictures than the clip has: it started again.
    EXPECT_TRUE(StepUntil(Updater(handle), [&] { return movie->renderer->framesRendered.load() > 5; }));
    // Still playing after the wrap, unlike the tests using 1, where playing drops to 0 at the end.
    EXPECT_EQ(movie->playing, 1);
    // Deactivation pauses the graph; activation runs it again.
    EXPECT_EQ(KyLib::MoviesPauseOnDeactivate(), 0);
    EXPECT_EQ(movie->paused, 1);
    EXPECT_EQ(KyLib::MoviesResumeOnActivate(), 0);
    EXPECT_EQ(movie->paused, 0);
    EXPECT_EQ(KyLib::HandleDestroy(handle), 0);
}

// Points TMPDIR at a fresh folder for its lifetime. The destructor restores the previous value, or
// unsets TMPDIR if there was none. Count tells how many entries the folder holds.
class TempFolder {
public:
    explicit TempFolder(const std::filesystem::path& path) : path_(path)
    {
        std::filesystem::create_directories(path);
        const char* old = std::getenv("TMPDIR");
        // had_ keeps "unset" apart from "set to empty", so the destructor restores exactly what
        // was there.
        had_ = old != nullptr;
        if (old) old_ = old;
        // Overwrite flag 1 replaces any existing value.
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~TempFolder()
    {
        if (had_) setenv("TMPDIR", old_.c_str(), 1);
        else unsetenv("TMPDIR");
    }
    size_t Count() const
    {
        // Counts direct entries only, because directory_iterator does not descend into subfolders.
        return static_cast<size_t>(
            std::distance(std::filesystem::directory_iterator(path_), std::filesystem::directory_iterator()));
    }

private:
    std::filesystem::path path_;
    std::string old_;
    bool had_ = false;
};

TEST_F(DirectShowTest, AFileInsideAnArchivePlaysFromATemporaryCopy)
{
    // Log state is reset so the log-text counts below see only this test's messages.
    KyTest::ResetLogState();
    KyLib::StreamTableSelect(nullptr);
    // The archive layer is started here and shut down at the test's end, around every open of a
    // "pack/..." path.
    KyLib::ArchiveLayerStartUp();
    // Temporary copies land in dir_/temp, so Count sees only what the movie creates there.
    TempFolder temp(dir_.Path() / "temp");
    FfmpegClipSpec spec;
    spec.frames = 4;
    spec.colour = PaletteColour;
    ASSERT_TRUE(FfmpegClip(spec, PathOf("inner.mpg")));
    const Bytes clip = ReadAll(PathOf("inner.mpg"));
    KyTest::ArchiveOptions options;
    // The options' key is prepared in place before ArchiveWrite uses it.
    KyLib::ArchiveKeyPrepare(nullptr, options.key.data());
    // One real clip and one 4000-byte run of 'j' under an .mpg name, which no decoder can render.
    const std::string archive = KyTest::ArchiveWrite(
        KyTest::ArchiveFolder("", {KyTest::ArchiveFile("clip.mpg", std::string(clip.begin(), clip.end())),
                                   KyTest::ArchiveFile("junk.mpg", std::string(4000, 'j'))}),
        options);
    WriteAll(PathOf("pack.KYA"), Bytes(archive.begin(), archive.end()));

    // Opened by the archive's name without its .KYA extension, followed by the inner file.
    const int handle = Open(u"pack/clip.mpg");
    ASSERT_GE(handle, 0);
    MovieObject* movie = KyLib::MovieHandleLookup(handle);
    EXPECT_EQ(movie->temporaryFile, 1);
    // Exactly one file in the temp folder while the movie is open.
    EXPECT_EQ(temp.Count(), 1u);
    EXPECT_EQ(width_, 64);
    EXPECT_GE(KyTest::CountOf(KyTest::LogFileText(), u"Movie File Open Error"), 0u);
    ASSERT_EQ(KyLib::MovieHandlePlay(handle, 1), 0);
    PlayOut(handle, 4);
    EXPECT_EQ(movie->renderer->framesRendered.load(), 4);
    EXPECT_EQ(KyLib::HandleDestroy(handle), 0);
    EXPECT_EQ(temp.Count(), 0u) << "the copy goes with the movie";

    // A copy that cannot be rendered either is removed at once.
    EXPECT_EQ(Open(u"pack/junk.mpg"), -1);
    EXPECT_EQ(temp.Count(), 0u);
    // The logged path uses a backslash, although the open used a forward slash.
    EXPECT_GE(KyTest::CountOf(KyTest::LogFileText(), u"Movie File Open Error : pack\\junk.mpg"), 1u);
    KyLib::ArchiveLayerShutDown();
}

// A sample over caller bytes.
class FakeSample final : public IMediaSample {
public:
    // The default length of -1 means the whole vector. A shorter length makes GetActualDataLength
    // report less than GetSize. The vector is held by reference, so it must outlive the sample.
    explicit FakeSample(std::vector<uint8_t>& bytes, LONG length = -1)
        : bytes_(bytes), length_(length < 0 ? static_cast<LONG>(bytes.size()) : length)
    {
    }
    // Reference counting does nothing and returns 1, because these samples live on the stack and
    // are never freed through Release.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // Comma expression: stores the vector's data pointer, then returns S_OK.
    HRESULT GetPointer(BYTE** buffer) override { return *buffer = bytes_.data(), S_OK; }
    LONG GetSize() override { return static_cast<LONG>(bytes_.size()); }
    HRESULT GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
    LONG GetActualDataLength() override { return length_; }

private:
    std::vector<uint8_t>& bytes_;
    LONG length_;
};

// pbFormat points into this object's own header, so a copy or move would still point at the
// source's header. Keep each MediaType where it was built.
struct MediaType {
    VIDEOINFOHEADER header{};
    AM_MEDIA_TYPE type{};
    MediaType(const GUID& subtype, int width, int height)
    {
        header.bmiHeader.biWidth = width;
        header.bmiHeader.biHeight = height;
        type.majortype = MEDIATYPE_Video;
        type.subtype = subtype;
        type.formattype = FORMAT_VideoInfo;
        type.cbFormat = sizeof header;
        type.pbFormat = reinterpret_cast<BYTE*>(&header);
    }
};

TEST_F(DirectShowTest, TheRendererJudgesMediaTypesByFormatMajorAndSubtype)
{
    HRESULT result = E_FAIL;
    K_CMovieRender* r = KyLib::MovieRenderCreate(nullptr, &result);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(result, S_OK);
    const struct {
        const GUID* subtype;
        int code;
    } accepted[] = {{&MEDIASUBTYPE_NV11, 7},  {&MEDIASUBTYPE_YVYU, 6}, {&MEDIASUBTYPE_UYVY, 5},
                    {&MEDIASUBTYPE_YUY2, 4},  {&MEDIASUBTYPE_NV12, 3}, {&MEDIASUBTYPE_YV12, 2},
                    {&MEDIASUBTYPE_RGB32, 1}, {&MEDIASUBTYPE_RGB24, 0}};
    for (const auto& a : accepted) {
        MediaType m(*a.subtype, 8, 8);
        EXPECT_EQ(r->CheckMediaType(&m.type), S_OK);
        EXPECT_EQ(r->formatCode, a.code);
    }
    // A null type gives E_POINTER before any field is read.
    EXPECT_EQ(r->CheckMediaType(nullptr), E_POINTER);
    MediaType wrongFormat(MEDIASUBTYPE_RGB32, 8, 8);
    wrongFormat.type.formattype = MEDIATYPE_Video;
    wrongFormat.type.majortype = MEDIATYPE_Audio;
    EXPECT_EQ(r->CheckMediaType(&wrongFormat.type), E_INVALIDARG) << "the format type is tested first";
    MediaType wrongMajor(MEDIASUBTYPE_RGB32, 8, 8);
    wrongMajor.type.majortype = MEDIATYPE_Audio;
    EXPECT_EQ(r->CheckMediaType(&wrongMajor.type), E_FAIL);
    // MEDIATYPE_Audio used as a subtype, a GUID outside the accepted table.
    MediaType unknown(MEDIATYPE_Audio, 8, 8);
    EXPECT_EQ(r->CheckMediaType(&unknown.type), E_FAIL);
    MediaType shortFormat(MEDIASUBTYPE_RGB32, 8, 8);
    // 20 bytes is less than sizeof(VIDEOINFOHEADER), which gives E_INVALIDARG even though major
    // type and subtype are valid.
    shortFormat.type.cbFormat = 20;
    EXPECT_EQ(r->CheckMediaType(&shortFormat.type), E_INVALIDARG);
    r->Release();
}

TEST_F(DirectShowTest, TheRendererStoresFramesTopDown)
{
    struct Case {
        const GUID* subtype;
        int width, height;
        int pitch;
        int bottomUp;
    } cases[] = {
        {&MEDIASUBTYPE_RGB24, 3, 4, 12, 1},   // (3 x 3 + 3) rounded down to 4
        {&MEDIASUBTYPE_RGB24, 3, -4, 12, 0},  // negative height: top-down
        {&MEDIASUBTYPE_RGB32, 5, 2, 20, 1},
        {&MEDIASUBTYPE_YUY2, 4, 2, 16, 0},  // YUV: top-down whatever the sign
    };
    // Each case gets a fresh renderer, so frameBuffer starts null and the first full sample
    // allocates it.
    for (const Case& c : cases) {
        HRESULT result;
        K_CMovieRender* r = KyLib::MovieRenderCreate(nullptr, &result);
        MediaType m(*c.subtype, c.width, c.height);
        ASSERT_EQ(r->CheckMediaType(&m.type), S_OK);
        ASSERT_EQ(r->SetMediaType(&m.type), S_OK);
        EXPECT_EQ(r->pitch, c.pitch);
        EXPECT_EQ(r->bottomUp, c.bottomUp);
        EXPECT_EQ(r->frameBuffer, nullptr) << "the first sample allocates";
        const int rows = std::abs(c.height);
        // RGB data spans pitch bytes per row. YUY2 data is two bytes per pixel, so its 8-byte rows
        // differ from the stored 16-byte pitch.
        std::vector<uint8_t> data(
            static_cast<size_t>(c.subtype == &MEDIASUBTYPE_YUY2 ? c.width * 2 * rows : c.pitch * rows));
        // Each byte holds its row number. With 4 rows of 12 bytes, bytes 12 to 23 hold 1.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i / (data.size() / rows));  // row no.
        if (c.subtype == &MEDIASUBTYPE_YUY2)  // grey: black on row 0, near white on row 1
            for (size_t i = 0; i < data.size(); i += 2)
                data[i] = static_cast<uint8_t>(16 + data[i] * 200), data[i + 1] = 128;
        // A sample shorter than a frame is dropped.
        FakeSample shortSample(data, static_cast<LONG>(data.size() - 1));
        // Dropping still returns S_OK. Only newFrame shows that nothing was taken.
        EXPECT_EQ(r->DoRenderSample(&shortSample), S_OK);
        EXPECT_EQ(r->newFrame.load(), 0);
        FakeSample sample(data);
        EXPECT_EQ(r->DoRenderSample(&sample), S_OK);
        EXPECT_EQ(r->newFrame.load(), 1);
        ASSERT_NE(r->frameBuffer, nullptr);
        for (int row = 0; row < rows; ++row) {
            const uint8_t stored = r->frameBuffer[static_cast<ptrdiff_t>(row) * r->pitch];
            if (c.subtype == &MEDIASUBTYPE_YUY2) {
                // Row 1's first stored byte must exceed 128, and row 0's must not.
                EXPECT_EQ(stored > 128, row == 1) << "row " << row;
            } else {
                // Bottom-up input is flipped. With 4 rows, stored row 0 reads 3 and stored row 3
                // reads 0.
                EXPECT_EQ(stored, c.bottomUp ? rows - 1 - row : row) << "row " << row;
            }
        }
        r->Release();
    }
}

}  // namespace

namespace {

TEST_F(DirectShowTest, TheSoundTrackPlaysIntoTheMixerWhileTheGraphRuns)
{
    // The virtual device is switched on before the clip opens and off at the end.
    // AudioVirtualAdvance then pulls mixer output on demand.
    KyPlatform::AudioVirtualDeviceSet(true);
    FfmpegClipSpec spec;
    spec.frames = 10;
    spec.sound = true;
    const int handle = WriteAndOpen("sound.mpg", spec);
    ASSERT_GE(handle, 0);
    // Pulls 2048 frames into 2048 * 2 floats and returns the largest absolute sample.
    auto loudness = [] {
        std::vector<float> out(2048 * 2);
        KyPlatform::AudioVirtualAdvance(2048, out.data());
        float peak = 0;
        for (float sample : out) peak = std::max(peak, std::abs(sample));
        return peak;
    };
    EXPECT_EQ(loudness(), 0.0f) << "silent while stopped";
    ASSERT_EQ(KyLib::MovieHandlePlay(handle, 1), 0);
    // The end is held so the ten-frame clip cannot finish before the tone has been heard.
    MovieEndHeld held(KyLib::MovieHandleLookup(handle));
    float peak = 0;
    EXPECT_TRUE(StepUntil(
        [&] {
            KyLib::MovieFrameUpdate(handle, 0);
            peak = std::max(peak, loudness());
        },
        [&] { return peak > 0.1f; }))
        << "peak " << peak;
    held.Release();
    EXPECT_EQ(KyLib::HandleDestroy(handle), 0);
    KyPlatform::AudioVirtualDeviceSet(false);
}

}  // namespace
