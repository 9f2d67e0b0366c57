// The graph filters and blends drawn by the Direct3D 11 back end over GL
// against the same filters on the CPU: every type on random images, whole
// and at an offset, in place and into a Graph that is no draw target, within
// one step per channel.
#include <string>
#include <vector>

#include "FilterCompareSupport.h"
#include "GlBackendFixture.h"
#include "graphics/KyGraph.h"

namespace KyTest {
namespace {

class GlFilters : public GlBackendOf<FilterCompareTest> {
protected:
    void SetUp() override
    {
        GlBackendOf<FilterCompareTest>::SetUp();
        ASSERT_EQ(StartD3D11(32), 0);
        AsyncLoadDefaultSet(0);
        ASSERT_EQ(GraphicsState.programmableShaders, 1);
    }
};

TEST_F(GlFilters, EveryTypeMatchesTheCpuWholeAndAtAnOffset) { EveryTypeWholeAndAtAnOffset(); }

TEST_F(GlFilters, InPlaceAndIntoAPlainGraphMatchTheCpu) { InPlaceIntoAPlainGraphAndFromTiles(); }

}  // namespace
}  // namespace KyTest
