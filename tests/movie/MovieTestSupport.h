#pragma once
// The movie tests' fixture: a temporary folder, the YUV tables, the movie
// system, and a check that every tracked block is freed again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KyTestSupport.h"
#include "KyTrackedBaseline.h"
#include "MovieClips.h"
#include "image/KyBaseImage.h"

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

// The colour of an X8R8G8B8 (or A8R8G8B8) image's pixel.
Rgb ImageColour(const KyLib::BaseImage* image, int x, int y);
// The largest channel difference.
int ColourDistance(const Rgb& a, const Rgb& b);

}  // namespace KyMovieTest
