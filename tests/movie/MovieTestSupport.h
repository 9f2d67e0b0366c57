#pragma once
// The movie tests' fixture: a temporary folder, the YUV tables, the movie
// system, and a check that every tracked block is freed again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "KyTestSupport.h"
#include "KyTrackedBaseline.h"
#include "MovieClips.h"
#include "image/KyBaseImage.h"

namespace KyLib {
struct MovieObject;
}

namespace KyMovieTest {

class MovieTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes the bytes into the temporary folder: the file's wide path.
    std::u16string Write(const std::string& name, const Bytes& bytes);
    std::string PathOf(const std::string& name) const { return (dir_.Path() / name).string(); }

    KyTest::ScopedTempDir dir_;
    std::unique_ptr<KyTest::TrackedBaseline> baseline_;
};

// While alive, the engine's microsecond clock (the performance counter) reads
// a time the test moves itself, starting at 1 s: the frame a movie shows then
// follows from its position and the time the test let pass, not from how
// promptly the test ran.
class VirtualMicrosecondClock {
public:
    VirtualMicrosecondClock();
    ~VirtualMicrosecondClock();
    VirtualMicrosecondClock(const VirtualMicrosecondClock&) = delete;
    VirtualMicrosecondClock& operator=(const VirtualMicrosecondClock&) = delete;
    void Advance(int64_t microseconds);

private:
    int32_t savedCounter_;
    int64_t savedFrequency_;
};

// Runs step (a game's frame) every 3 ms until done holds, done checked
// before each step; false when it did not hold within 30 s. The conditions
// wait for pictures or sound to arrive, never for a time to pass, so a loaded
// machine makes them slower, not false.
bool StepUntil(const std::function<void()>& step, const std::function<bool()>& done);

// While alive, a movie of the filter graph does not end: it ends when the
// graph's clock passes its stop position, which the clock can do before a
// streaming thread starved on a loaded machine has delivered every picture.
// Release (or the end of the scope) restores the stop position.
class MovieEndHeld {
public:
    explicit MovieEndHeld(KyLib::MovieObject* movie);
    ~MovieEndHeld() { Release(); }
    MovieEndHeld(const MovieEndHeld&) = delete;
    MovieEndHeld& operator=(const MovieEndHeld&) = delete;
    void Release();

private:
    KyLib::MovieObject* movie_;
    int64_t stop_;
};

// The colour of an X8R8G8B8 (or A8R8G8B8) image's pixel.
Rgb ImageColour(const KyLib::BaseImage* image, int x, int y);
// The largest channel difference.
int ColourDistance(const Rgb& a, const Rgb& b);

}  // namespace KyMovieTest
