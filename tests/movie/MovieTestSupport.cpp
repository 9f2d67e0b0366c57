/*
 * Implements the movie test helpers. The fixture builds the YUV tables, binds the system DLLs and
 * starts the movie system inside a tracked baseline, and shuts them down in reverse order.
 * VirtualMicrosecondClock replaces the engine's performance counter with a counter that moves only
 * when Advance is called. StepUntil repeats a step against a wall-clock limit. MovieEndHeld keeps
 * a movie from reaching its stop position until released. The pixel helpers read image pixels and
 * compare colours.
 */
#include "MovieTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include "base/KyClock.h"
#include "base/KySystemDll.h"
#include "image/KyYuv.h"
#include "movie/KyMovie.h"
#include "win/kyplatform.h"

namespace KyMovieTest {

void MovieTest::SetUp()
{
    KyLib::BuildYuvToRgbTables();
    KyLib::SystemDllBind();
    // The baseline is made before the movie system starts, and TearDown drops it only after the
    // system has shut down.
    baseline_ = std::make_unique<KyTest::TrackedBaseline>();
    ASSERT_EQ(KyLib::MovieSystemStartUp(), 0);
}

void MovieTest::TearDown()
{
    EXPECT_EQ(KyLib::MovieSystemShutDown(), 0);
    baseline_.reset();
}

std::u16string MovieTest::Write(const std::string& name, const Bytes& bytes)
{
    WriteAll(PathOf(name), bytes);
    return KyTest::Widen(PathOf(name));
}

namespace {

// A namespace global, because the counter source is a plain function pointer and cannot carry
// state.
std::atomic<int64_t> gVirtualMicroseconds{0};
int64_t VirtualCounter() { return gVirtualMicroseconds.load(); }

}  // namespace

VirtualMicrosecondClock::VirtualMicrosecondClock()
    : savedCounter_(KyLib::EngineClock.performanceCounter.load()), savedFrequency_(KyLib::EngineClock.frequency.load())
{
    // Each new clock restarts at one second, and a frequency of 1000000 makes one tick one
    // microsecond.
    gVirtualMicroseconds = 1000000;
    KyPlatform::SetPerformanceCounterSource(VirtualCounter, 1000000);
    KyLib::EngineClock.frequency = 1000000;
    KyLib::EngineClock.performanceCounter = 1;
}

VirtualMicrosecondClock::~VirtualMicrosecondClock()
{
    // Gives the counter source back and restores the frequency and counter saved at construction.
    KyPlatform::SetPerformanceCounterSource(nullptr, 0);
    KyLib::EngineClock.frequency = savedFrequency_;
    KyLib::EngineClock.performanceCounter = savedCounter_;
}

void VirtualMicrosecondClock::Advance(int64_t microseconds) { gVirtualMicroseconds += microseconds; }

bool StepUntil(const std::function<void()>& step, const std::function<bool()>& done)
{
    // Polls every 3 ms for at most 30 seconds of real time, and returns false if done never holds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return true;
}

MovieEndHeld::MovieEndHeld(KyLib::MovieObject* movie) : movie_(movie), stop_(movie->stopPosition)
{
    // With the stop at int64 max the movie cannot reach its end while held. Release puts back the
    // saved stop, and a second Release does nothing because movie_ is then null.
    movie->stopPosition = std::numeric_limits<int64_t>::max();
}

void MovieEndHeld::Release()
{
    if (movie_) movie_->stopPosition = stop_;
    movie_ = nullptr;
}

Rgb ImageColour(const KyLib::BaseImage* image, int x, int y)
{
    // The byte offset is y times pitch plus x times bytes per pixel. The first three bytes are
    // read as blue, green, red.
    const auto* p = static_cast<const uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(y) * image->pitch +
                    x * image->format.bytesPerPixel;
    return Rgb{p[2], p[1], p[0]};
}

// The largest of the three channel differences, so (10, 0, 3) against (0, 0, 0) gives 10.
int ColourDistance(const Rgb& a, const Rgb& b)
{
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

}  // namespace KyMovieTest
