// The shader-constant cache: used ranges, ownership across layers, what a
// layer change sends, and uploads without programmable shaders.
#include <cstring>

#include "D3D9TestSupport.h"

namespace KyTest {
namespace {

using namespace KyLib;

// Each test starts with a device, programmable shaders on, an empty cache_ and an empty call
// record, so counts cover only the test's own calls.
class ConstCache : public D3D9Test {
protected:
    void SetUp() override
    {
        D3D9Test::SetUp();
        ASSERT_EQ(SetUpDevice(), 0);
        GraphicsState.programmableShaders = 1;
        Graphics_D3D9_ConstCache_Reset(&cache_);
        ClearCalls();
    }
    // Each register takes 16 bytes, four 4-byte floats: register 7, component 3 is at byte 7*16+12
    // = 124. memcpy reads the float from the byte array without type punning.
    float Device(int file, int reg, int component = 0) const
    {
        float value = 0;
        std::memcpy(&value, cache_.device[file].values + reg * 16 + component * 4, 4);
        return value;
    }
    D3D9ConstCacheRecord cache_;
};

// Pairs are start and one past the end, so a range added at 0 with count 4 reads {0,4}.
std::vector<std::pair<int, int>> Ranges(const D3D9ConstRegisterSet& set)
{
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < set.rangeCount; ++i) out.emplace_back(set.ranges[i].start, set.ranges[i].end);
    return out;
}

// Traced: 0+4 gives {0,4}; 4+2 touches it and merges into {0,6}; 8+2 leaves a gap; 6+2 fills it to
// {0,10}; removing 3+2 splits into {0,3},{5,10}; a count of 0 changes nothing; 2+12 swallows
// everything into {0,15}; removing outside or from an empty set changes nothing.
TEST(D3D9ConstRanges, AddAndRemoveKeepThemSortedDisjointAndApart)
{
    D3D9ConstRegisterSet set{};
    using R = std::vector<std::pair<int, int>>;
    struct Step {
        int add, first, count;
        R expected;
    };
    for (const Step& s :
         {Step{1, 0, 4, R{{0, 4}}}, Step{1, 4, 2, R{{0, 6}}}, Step{1, 8, 2, R{{0, 6}, {8, 10}}},
          Step{1, 6, 2, R{{0, 10}}}, Step{0, 3, 2, R{{0, 3}, {5, 10}}}, Step{1, 20, 0, R{{0, 3}, {5, 10}}},
          Step{1, 12, 3, R{{0, 3}, {5, 10}, {12, 15}}}, Step{1, 2, 12, R{{0, 15}}}, Step{0, 20, 5, R{{0, 15}}},
          Step{0, 0, 15, R{}}, Step{0, 1, 1, R{}}}) {
        // An add flag of 1 adds the registers, 0 removes them.
        Graphics_D3D9_ConstCache_UpdateUsedRanges(&set, s.add, s.first, s.count);
        EXPECT_EQ(Ranges(set), s.expected) << s.add << " " << s.first << "+" << s.count;
    }
}

TEST_F(ConstCache, HigherLayerTakesOverAndHandsBackOnUnset)
{
    // Mask 3 makes layers 0 and 1 active; layer 2 is not.
    ASSERT_EQ(Graphics_D3D9_ConstCache_SelectLayers(&cache_, 3), 0);
    const float zero[4] = {10, 10, 10, 10};
    Graphics_D3D9_ConstCache_Set(&cache_, kD3D9PixelFloat, 0, 0, zero, 1, 1);
    const float pair[8] = {1, 1, 1, 1, 2, 2, 2, 2};
    ClearCalls();
    // Layer 1 takes over registers 0 and 1 and both go out in one call starting at 0.
    Graphics_D3D9_ConstCache_Set(&cache_, kD3D9PixelFloat, 1, 0, pair, 2, 0);
    EXPECT_EQ(cache_.owners[kD3D9PixelFloat][0], 1);
    EXPECT_EQ(cache_.owners[kD3D9PixelFloat][1], 1);
    EXPECT_EQ(Calls("IDirect3DDevice9::SetPixelShaderConstantF"),
              std::vector<std::string>{"IDirect3DDevice9::SetPixelShaderConstantF(0,2)"});
    EXPECT_EQ(Device(kD3D9PixelFloat, 1), 2.0f);
    ClearCalls();
    // Register 0 goes back to layer 0, which had set it to 10; register 1 had no lower owner, so
    // it loses its owner and reads 0. One call of two registers sends both.
    Graphics_D3D9_ConstCache_Unset(&cache_, kD3D9PixelFloat, 1, 0, 2);
    EXPECT_EQ(cache_.owners[kD3D9PixelFloat][0], 0);
    EXPECT_EQ(cache_.owners[kD3D9PixelFloat][1], kD3D9NoOwner);
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetPixelShaderConstantF(0,2)"), 1);
    EXPECT_EQ(Device(kD3D9PixelFloat, 0), 10.0f);
    EXPECT_EQ(Device(kD3D9PixelFloat, 1), 0.0f);
    // Nothing below: owners go, nothing is sent.
    Graphics_D3D9_ConstCache_Set(&cache_, kD3D9VertexFloat, 1, 40, pair, 2, 1);
    ClearCalls();
    Graphics_D3D9_ConstCache_Unset(&cache_, kD3D9VertexFloat, 1, 40, 2);
    EXPECT_EQ(cache_.owners[kD3D9VertexFloat][40], kD3D9NoOwner);
    EXPECT_EQ(CallCount("IDirect3DDevice9::"), 0);
}

TEST_F(ConstCache, InactiveLayersStoreAndLayerChangesSendOnlyMovedRuns)
{
    ASSERT_EQ(Graphics_D3D9_ConstCache_SelectLayers(&cache_, 3), 0);
    const float v[8] = {5, 5, 5, 5, 6, 6, 6, 6};
    Graphics_D3D9_ConstCache_Set(&cache_, kD3D9VertexFloat, 0, 0, v, 2, 1);
    ClearCalls();
    // Layer 2 is not active: stored, nothing sent, no owner.
    Graphics_D3D9_ConstCache_Set(&cache_, kD3D9VertexFloat, 2, 100, v, 2, 1);
    // Registers 254 and 255 are the run that ends at the last register.
    Graphics_D3D9_ConstCache_Set(&cache_, kD3D9VertexFloat, 2, 254, v, 2, 1);
    // A final argument of 0 leaves this run out of what a layer change sends.
    Graphics_D3D9_ConstCache_Set(&cache_, kD3D9VertexFloat, 2, 120, v, 2, 0);
    EXPECT_EQ(CallCount("IDirect3DDevice9::"), 0);
    EXPECT_EQ(cache_.owners[kD3D9VertexFloat][100], kD3D9NoOwner);
    // The same mask again does nothing.
    EXPECT_EQ(Graphics_D3D9_ConstCache_SelectLayers(&cache_, 3), 0);
    EXPECT_EQ(CallCount("IDirect3DDevice9::"), 0);
    // Layer 2 on: its recorded runs move and are sent, the run ending at the
    // last register at full length; the unrecorded one gets no owner.
    ASSERT_EQ(Graphics_D3D9_ConstCache_SelectLayers(&cache_, 5), 0);
    EXPECT_EQ(Calls("IDirect3DDevice9::SetVertexShaderConstantF"),
              (std::vector<std::string>{"IDirect3DDevice9::SetVertexShaderConstantF(100,2)",
                                        "IDirect3DDevice9::SetVertexShaderConstantF(254,2)"}));
    EXPECT_EQ(cache_.owners[kD3D9VertexFloat][120], kD3D9NoOwner);
    EXPECT_EQ(cache_.owners[kD3D9VertexFloat][0], 0);
    // Register 255 holds the second vector of v, 6.
    EXPECT_EQ(Device(kD3D9VertexFloat, 255), 6.0f);
}

TEST_F(ConstCache, UploadWithoutProgrammableShadersOnlyRemembers)
{
    // Without programmable shaders, Set only updates the device copy; register 7 component 3
    // becomes 4.
    GraphicsState.programmableShaders = 0;
    ASSERT_EQ(Graphics_D3D9_ConstCache_SelectLayers(&cache_, 1), 0);
    const float v[4] = {1, 2, 3, 4};
    Graphics_D3D9_ConstCache_Set(&cache_, kD3D9PixelFloat, 0, 7, v, 1, 1);
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetPixelShaderConstantF"), 0);
    EXPECT_EQ(Device(kD3D9PixelFloat, 7, 3), 4.0f);
    // A layer change still sends the moved runs.
    Graphics_D3D9_ConstCache_Set(&cache_, kD3D9PixelFloat, 1, 9, v, 1, 1);
    ASSERT_EQ(Graphics_D3D9_ConstCache_SelectLayers(&cache_, 3), 0);
    EXPECT_EQ(CallCount("IDirect3DDevice9::SetPixelShaderConstantF(9,1)"), 1);
    Teardown();
    // With the device released, both layer changes and uploads fail with -1.
    EXPECT_EQ(Graphics_D3D9_ConstCache_SelectLayers(&cache_, 1), -1);
    EXPECT_EQ(Graphics_D3D9_ConstCache_Upload(&cache_, 0, 0, v, 1), -1);
}

}  // namespace
}  // namespace KyTest
