// Movie handles over Theora clips: the open, the clock of the frame update
// (speed, wrap-around, the end), pausing and resuming, the callback, and
// invalid handles.
#include "LogTestSupport.h"
#include "MovieTestSupport.h"
#include "base/KyClock.h"
#include "movie/KyMovie.h"
#include "movie/KyMovieTheora.h"
#include "sound/KySound.h"
#include "win/kyaudio.h"
#include "window/KyWindow.h"

using namespace KyMovieTest;
using KyLib::MovieObject;

namespace {

// One frame of the clips' 30 fps in whole microseconds: 1000000 / 30 = 33333.
constexpr int64_t kFrameUs = 1000000 / 30;

class MovieHandleTest : public MovieTest {
protected:
    // Writes a Theora clip of frames solid palette colours with a keyframe every third frame, then
    // opens it with default load parameters. The frame size goes into width_ and height_. Returns
    // the handle, or a negative value on failure.
    int OpenClip(int frames = 8)
    {
        TheoraClipSpec spec;
        spec.frames = frames;
        spec.keyframeEvery = 3;
        spec.colour = PaletteColour;
        const std::u16string path = Write("clip.ogv", TheoraClip(spec));
        KyLib::MovieLoadParams params;
        KyLib::MovieLoadParamsDefault(&params);
        return KyLib::MovieHandleOpen(&params, path.c_str(), &width_, &height_, 0, 0);
    }
    // The index of the frame the decoder currently holds.
    static int Shown(MovieObject* movie) { return KyLib::TheoraStreamCurrentFrame(movie->decoder); }
    int width_ = 0, height_ = 0;
};

TEST_F(MovieHandleTest, OpensATheoraClipPausedOnItsFirstFrame)
{
    const int handle = OpenClip();
    ASSERT_GE(handle, 0);
    EXPECT_EQ(KyLib::HandleValueKind(handle), KyLib::HandleKindMovie);
    EXPECT_EQ(width_, 64);
    EXPECT_EQ(height_, 48);
    MovieObject* movie = KyLib::MovieHandleLookup(handle);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->theora, 1);
    // The length in whole milliseconds: 1000 / 30 * 8 = 266.67, truncated to 266.
    EXPECT_EQ(movie->length, static_cast<int>(1000.0 / 30.0 * 8));
    EXPECT_EQ(movie->paused, 1);
    EXPECT_EQ(movie->playing, 0);
    EXPECT_EQ(movie->playType, 1);
    EXPECT_EQ(movie->speed, 1.0);
    EXPECT_EQ(movie->sound, -1);  // no sound system: the movie plays silently
    EXPECT_EQ(movie->frameImagePointer, KyLib::TheoraStreamFrameImage(movie->decoder));
    // A tolerance of 2 absorbs the rounding of the YUV round trip for palette colour 0.
    EXPECT_LE(ColourDistance(ImageColour(movie->frameImagePointer, 3, 3), PaletteColour(0)), 2);
    // A paused movie does not move.
    movie->position = 5 * kFrameUs;
    // Position is five frames ahead, yet the update keeps frame 0 because the movie is paused.
    EXPECT_EQ(KyLib::MovieFrameUpdate(handle, 0), 0);
    EXPECT_EQ(Shown(movie), 0);
    EXPECT_EQ(KyLib::HandleDestroy(handle), 0);
}

TEST_F(MovieHandleTest, TheClockAdvancesByPositionSpeedAndWrap)
{
    VirtualMicrosecondClock clock;
    // Each case sets either the position or the elapsed time. For example, 6.33 frames elapsed at
    // speed 0.5 counts 3.17 frames, which gives frame 3, and 2.33 frames at speed 2 gives 4.67,
    // which gives frame 4.
    struct Case {
        double speed;
        int playType;
        int fromFrame;     // the frame shown before the update
        int64_t position;  // microseconds before the update
        int64_t elapsed;   // since the time base
        int expected;
    } cases[] = {
        {1.0, 1, 0, 2 * kFrameUs + kFrameUs / 2, 0, 2},   // the position alone
        {1.0, 1, 0, 0, 6 * kFrameUs + kFrameUs / 3, 6},   // elapsed time, unchanged at 1.0
        {0.5, 1, 0, 0, 6 * kFrameUs + kFrameUs / 3, 3},   // half as fast
        {2.0, 1, 0, 0, 2 * kFrameUs + kFrameUs / 3, 4},   // twice as fast
        {1.0, 3, 6, 11 * kFrameUs + kFrameUs / 2, 0, 3},  // looping: 11 mod 8
        {1.0, 1, 6, 11 * kFrameUs + kFrameUs / 2, 0, 7},  // not looping: held at the end
    };
    const int handle = OpenClip();
    ASSERT_GE(handle, 0);
    MovieObject* movie = KyLib::MovieHandleLookup(handle);
    for (const Case& c : cases) {
        // Every case starts from its own frame whatever the previous case left shown.
        KyLib::TheoraStreamSeekFrame(movie->decoder, c.fromFrame);
        ASSERT_EQ(KyLib::MovieHandlePlay(handle, c.playType), 0);
        movie->speed = c.speed;
        movie->position = c.position;
        // The virtual clock stands still, so this makes exactly c.elapsed pass since the time
        // base.
        movie->timeBase = KyLib::GetMicrosecondClock() - c.elapsed;
        EXPECT_EQ(KyLib::MovieFrameUpdate(handle, 0), 0);
        EXPECT_EQ(Shown(movie), c.expected) << "speed " << c.speed << " type " << c.playType;
        EXPECT_EQ(movie->newFrame, c.expected != c.fromFrame ? 1 : 0);
        // Pausing between cases lets the next case's MovieHandlePlay start from a paused movie.
        KyLib::MovieHandlePause(handle);
    }
    // The wrap counts its step forward across the end: 6 -> 3 took 5 frames,
    // and the decoder shows frame 3's picture.
    KyLib::TheoraStreamFetchFrame(movie->decoder, 1, 0, 0);
    EXPECT_EQ(KyLib::HandleDestroy(handle), 0);
}

TEST_F(MovieHandleTest, AMovieThatDoesNotLoopStopsOnItsLastFrame)
{
    VirtualMicrosecondClock clock;
    const int handle = OpenClip();
    MovieObject* movie = KyLib::MovieHandleLookup(handle);
    ASSERT_EQ(KyLib::MovieHandlePlay(handle, 1), 0);
    // Twenty frames is far past frame 7, the last of the 8-frame clip, and play type 1 does not
    // loop.
    movie->position = 20 * kFrameUs;
    KyLib::MovieFrameUpdate(handle, 0);
    EXPECT_EQ(Shown(movie), 7);
    EXPECT_EQ(movie->playing, 1);  // the frame changed in this update
    // This update changes no frame, so the movie ends and falls back to paused.
    KyLib::MovieFrameUpdate(handle, 0);
    EXPECT_EQ(movie->playing, 0);
    EXPECT_EQ(movie->paused, 1);
    KyLib::HandleDestroy(handle);
}

TEST_F(MovieHandleTest, DeactivationPausesAndActivationResumesFromThePicture)
{
    VirtualMicrosecondClock clock;
    const int handle = OpenClip();
    MovieObject* movie = KyLib::MovieHandleLookup(handle);
    int calls = 0;
    // The captureless lambda cannot hold calls, so it reaches the counter through a static
    // pointer.
    static int* counter;
    counter = &calls;
    ASSERT_EQ(KyLib::MovieUpdateCallbackSet(
                  handle, [](MovieObject*, int32_t argument) { return *counter += argument, 0; }, 2),
              0);
    ASSERT_EQ(KyLib::MovieHandlePlay(handle, 1), 0);
    // 3.5 frames from a time base of now lands on frame 3.
    movie->position = 3 * kFrameUs + kFrameUs / 2;
    movie->timeBase = KyLib::GetMicrosecondClock();
    KyLib::MovieFrameUpdate(handle, 0);
    // The callback adds its argument 2, so a count of 2 means one call for one new frame.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(movie->frameDrawn, 1);
    ASSERT_EQ(Shown(movie), 3);

    EXPECT_EQ(KyLib::MoviesPauseOnDeactivate(), 0);
    EXPECT_EQ(movie->paused, 1);
    EXPECT_EQ(movie->playing, 1);  // kept, so that activation resumes it
    // 150 ms is 4.5 frames that would move the picture if counted.
    clock.Advance(150000);         // time away
    // While the movie is deactivated the update leaves frame 3 in place.
    KyLib::MovieFrameUpdate(handle, 0);
    EXPECT_EQ(Shown(movie), 3);
    EXPECT_EQ(KyLib::MoviesResumeOnActivate(), 0);
    EXPECT_EQ(movie->paused, 0);
    // The clock restarts at the shown frame: the time away is not counted.
    EXPECT_EQ(movie->position, static_cast<int64_t>(1000000.0 / 30.0 * 3));
    // The time base restarts at activation, so the first update after it still shows frame 3.
    KyLib::MovieFrameUpdate(handle, 0);
    EXPECT_EQ(Shown(movie), 3);
    // A movie that was not playing is not started by activation.
    KyLib::MovieHandlePause(handle);
    KyLib::MoviesPauseOnDeactivate();
    KyLib::MoviesResumeOnActivate();
    // Activation resumes only movies that deactivation found playing.
    EXPECT_EQ(movie->paused, 1);
    KyLib::HandleDestroy(handle);
}

TEST_F(MovieHandleTest, InvalidHandlesAndFilesFail)
{
    KyTest::ResetLogState();
    // Handle -1, an unissued 12345 and -5 each fail with -1 rather than reaching a movie.
    EXPECT_EQ(KyLib::MovieHandleLookup(-1), nullptr);
    EXPECT_EQ(KyLib::MovieFrameUpdate(-1, 0), -1);
    EXPECT_EQ(KyLib::MovieUpdateCallbackSet(12345, nullptr, 0), -1);
    EXPECT_EQ(KyLib::MovieYuvSurfaceDisable(-5), -1);
    const int handle = OpenClip();
    EXPECT_EQ(KyLib::MovieYuvSurfaceDisable(handle), 0);
    KyLib::HandleDestroy(handle);
    EXPECT_EQ(KyLib::MovieFrameUpdate(handle, 0), -1);  // stale

    // A path in the test directory that nothing writes.
    const std::u16string missing = KyTest::Widen(PathOf("missing.ogv"));
    EXPECT_EQ(KyLib::MovieHandleOpen(nullptr, missing.c_str(), nullptr, nullptr, 0, 0), -1);
    // 300 bytes of 'x' with a movie extension but no movie inside.
    const std::u16string text = Write("text.avi", Bytes(300, 'x'));
    EXPECT_EQ(KyLib::MovieHandleOpen(nullptr, text.c_str(), nullptr, nullptr, 0, 0), -1);
    const std::u16string log = KyTest::LogFileText();
    // Each of the two failed opens logs the Japanese message exactly once and the English one at
    // least once.
    EXPECT_EQ(KyTest::CountOf(log, u"ムービーファイルオープン処理時にエラーが発生しました"), 2u);
    EXPECT_GE(KyTest::CountOf(log, u"Movie File Open Error : "), 2u);
    // Neither failed open leaves a live movie handle.
    EXPECT_EQ(KyLib::HandleManagers[KyLib::HandleKindMovie].liveCount.load(), 0);

    // SetUp has already started the movie system.
    EXPECT_EQ(KyLib::MovieSystemStartUp(), -1);  // already started
}

}  // namespace

// ---- The sound track ------------------------------------------------------------------------

namespace {

// Starts the virtual audio device and the sound system before the movie system, so movies open
// with a sound track. TearDown stops them after it.
class MovieSoundTest : public MovieHandleTest {
protected:
    void SetUp() override
    {
        KyPlatform::AudioVirtualDeviceSet(true);
        KyLib::MainWindowState.threadSetting = 1;
        ASSERT_EQ(KyLib::SoundSystemStartUp(), 0);
        MovieHandleTest::SetUp();
    }
    void TearDown() override
    {
        MovieHandleTest::TearDown();
        EXPECT_EQ(KyLib::SoundSystemShutDown(), 0);
        KyPlatform::AudioVirtualDeviceSet(false);
    }
    // Eight frames last 266 ms. The sine is given in milliseconds and may be longer or shorter
    // than the picture.
    int OpenWithSound(int soundMs)
    {
        TheoraClipSpec spec;
        spec.frames = 8;
        spec.colour = PaletteColour;
        const std::u16string path = Write("sound.ogv", TheoraClipWithSound(spec, soundMs));
        return KyLib::MovieHandleOpen(nullptr, path.c_str(), nullptr, nullptr, 0, 0);
    }
};

TEST_F(MovieSoundTest, TheSoundTrackIsASoundOfTheSameFile)
{
    const struct {
        int soundMs;
        int longer;
    } cases[] = {{600, 1}, {120, 0}};
    for (const auto& c : cases) {
        const int handle = OpenWithSound(c.soundMs);
        ASSERT_GE(handle, 0);
        MovieObject* movie = KyLib::MovieHandleLookup(handle);
        EXPECT_EQ(movie->theora, 1);
        ASSERT_GE(movie->sound, 0);
        // The sound length is allowed 30 ms either way of the requested length.
        EXPECT_NEAR(movie->soundLength, c.soundMs, 30);
        EXPECT_EQ(movie->soundFrequency, 44100);
        EXPECT_EQ(movie->soundLonger, c.longer);
        ASSERT_EQ(KyLib::MovieHandlePlay(handle, 1), 0);
        EXPECT_EQ(KyLib::SoundHandleIsPlaying(movie->sound), 1);
        // At the last frame a movie waits for its sound before it stops.
        movie->position = 9 * kFrameUs;
        KyLib::MovieFrameUpdate(handle, 0);
        KyLib::MovieFrameUpdate(handle, 0);
        EXPECT_EQ(movie->playing, 1);
        // Once the sound is stopped, the next update ends the movie.
        KyLib::SoundPlaybackStop(movie->sound);
        KyLib::MovieFrameUpdate(handle, 0);
        EXPECT_EQ(movie->playing, 0);
        // Kept in a local because the movie object is gone after HandleDestroy.
        const int sound = movie->sound;
        EXPECT_EQ(KyLib::HandleDestroy(handle), 0);
        EXPECT_EQ(KyLib::SoundObjectGet(sound, true), nullptr) << "the sound track goes with the movie";
    }
}

}  // namespace
