#include "MovieTestSupport.h"

#include <algorithm>
#include <cstdlib>

#include "base/KySystemDll.h"
#include "image/KyYuv.h"
#include "movie/KyMovie.h"

namespace KyMovieTest {

void MovieTest::SetUp()
{
    KyLib::BuildYuvToRgbTables();
    KyLib::SystemDllBind();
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

Rgb ImageColour(const KyLib::BaseImage* image, int x, int y)
{
    const auto* p = static_cast<const uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(y) * image->pitch +
                    x * image->format.bytesPerPixel;
    return Rgb{p[2], p[1], p[0]};
}

int ColourDistance(const Rgb& a, const Rgb& b)
{
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

}  // namespace KyMovieTest
