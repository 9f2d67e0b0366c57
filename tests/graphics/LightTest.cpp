// The light table: slots and handle checks, and the order in which the
// enabled lights reach the device.
#include <cmath>

#include "HardwareFixture.h"
#include "RecordFormat.h"
#include "graphics/KyGraphicsInternal.h"
#include "graphics/KyGraphicsShader.h"
#include "graphics/KyGraphicsView.h"
#include "handle/KyHandle.h"

namespace {

using namespace KyLib;

class Lights : public KyTest::GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        ASSERT_EQ(Start(), 0);
    }
};

int NewLight() { return CreateDirectionalLight(Vec3F{0, 0, 1}); }

TEST_F(Lights, NewLightsGetTheDefaultsAndAUnitDirection)
{
    const int light = CreateDirectionalLight(Vec3F{0, 0, 2});
    ASSERT_GE(light, 0);
    EXPECT_EQ(HandleValueKind(light), HandleKindLight);
    const LightParams* p = LightParamsOf(light);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type, 3);
    EXPECT_FLOAT_EQ(p->direction[0], 0.0f);
    EXPECT_FLOAT_EQ(p->direction[2], 1.0f);
    EXPECT_FLOAT_EQ(p->range, 2000.0f);
    EXPECT_FLOAT_EQ(p->ambient[3], 0.33f);
    EXPECT_FLOAT_EQ(p->attenuation[0], 0.1f);
    EXPECT_EQ(LightDeviceIndex(light), -1);
    EXPECT_EQ(LightsChanged, 1);

    const LightParams* def = LightParamsOf(DefaultLightHandle);
    ASSERT_NE(def, nullptr);
    EXPECT_NEAR(def->direction[1], -1.0 / std::sqrt(3.0), 1e-6);
}

TEST_F(Lights, SlotsAreReusedAndStaleHandlesRefused)
{
    // The default light holds slot 0.
    ASSERT_EQ(LightTable.usedEnd, 1);
    const int a = NewLight(), b = NewLight();
    EXPECT_EQ(HandleValueSlot(a), 1);
    EXPECT_EQ(HandleValueSlot(b), 2);
    EXPECT_EQ(DeleteLight(b), 0);
    EXPECT_EQ(LightTable.usedEnd, 2);
    const int c = NewLight();
    EXPECT_EQ(HandleValueSlot(c), 2);
    EXPECT_NE(c, b);
    EXPECT_EQ(DeleteLight(b), -1);

    // Deleting the last used slot moves the end down past empty slots.
    EXPECT_EQ(DeleteLight(a), 0);
    EXPECT_EQ(LightTable.usedEnd, 3);
    EXPECT_EQ(DeleteLight(c), 0);
    EXPECT_EQ(LightTable.usedEnd, 1);
    EXPECT_EQ(DeleteLight(DefaultLightHandle), 0);
    DefaultLightHandle = -1;
    EXPECT_EQ(LightTable.usedEnd, 0);
    EXPECT_EQ(LightTable.liveCount, 0);

    const int invalid[] = {-1, HandleValueMake(HandleKindGraph, HandleValueCheck(c), 2),
                           HandleValueMake(HandleKindLight, 0, 4095), c};
    for (int handle : invalid) EXPECT_EQ(DeleteLight(handle), -1) << std::hex << handle;
}

TEST_F(Lights, FullTableTakesTheFirstFreeSlot)
{
    while (LightTable.usedEnd < kLightSlotCount) ASSERT_GE(NewLight(), 0);
    EXPECT_EQ(NewLight(), -1);
    std::vector<int> handles(kLightSlotCount, -1);
    // Find the lights of slots 10 and 20 through their values' layout.
    for (int check = 0; check < kHandleCheckWrap; ++check)
        for (int slot : {10, 20}) {
            const int h = HandleValueMake(HandleKindLight, check, slot);
            if (LightParamsOf(h)) handles[slot] = h;
        }
    ASSERT_EQ(DeleteLight(handles[20]), 0);
    ASSERT_EQ(DeleteLight(handles[10]), 0);
    EXPECT_EQ(HandleValueSlot(NewLight()), 10);
    EXPECT_EQ(HandleValueSlot(NewLight()), 20);
    EXPECT_EQ(NewLight(), -1);
    EXPECT_EQ(DeleteAllLightsButDefault(), 0);
    EXPECT_EQ(LightTable.liveCount, 1);
    EXPECT_EQ(LightTable.usedEnd, 1);
    EXPECT_NE(LightParamsOf(DefaultLightHandle), nullptr);
}

class HardwareLights : public KyTest::HardwareGraphicsTest {
protected:
    std::vector<std::string> Apply()
    {
        KyTest::BackendCalls().clear();
        EXPECT_EQ(ApplyLightState(), 0);
        return KyTest::CallsStartingWith({"Light_"});
    }
    static std::string Params(int index, int light)
    {
        return KyTest::FormatCall("Light_SetParams", index, static_cast<const LightParams*>(LightParamsOf(light)));
    }
};

TEST_F(HardwareLights, DirectionalLightsComeFirstAndUnusedIndicesAreSwitchedOff)
{
    ASSERT_EQ(DeleteLight(DefaultLightHandle), 0);
    DefaultLightHandle = -1;
    int lights[6];
    for (int& l : lights) l = NewLight();
    LightParamsOf(lights[1])->type = 1;
    for (int slot : {0, 2, 3, 4}) ASSERT_EQ(DeleteLight(lights[slot]), 0);

    EXPECT_EQ(Apply(),
              (std::vector<std::string>{"Light_EnableLighting(1)", Params(0, lights[5]), "Light_SetEnable(0, 1)",
                                        Params(1, lights[1]), "Light_SetEnable(1, 1)", "Light_RefreshConstants()"}));
    EXPECT_EQ(LightDeviceIndex(lights[5]), 0);
    EXPECT_EQ(LightDeviceIndex(lights[1]), 1);
    EXPECT_EQ(LightTable.deviceSlots[0], 5);
    EXPECT_EQ(LightTable.enabledCount, 2);

    // Nothing changed: only the lighting switch is sent.
    EXPECT_EQ(Apply(), (std::vector<std::string>{"Light_EnableLighting(1)"}));

    // The point light moves down to index 0; index 1 goes off.
    ASSERT_EQ(DeleteLight(lights[5]), 0);
    EXPECT_EQ(Apply(),
              (std::vector<std::string>{"Light_EnableLighting(1)", Params(0, lights[1]), "Light_SetEnable(0, 1)",
                                        "Light_SetEnable(1, 0)", "Light_RefreshConstants()"}));

    // A back end that lost its lights asks for all of them again.
    SetLightingEnabled(0);
    LightTable.resend = 1;
    LightsChanged = 0;
    EXPECT_EQ(Apply(), (std::vector<std::string>{"Light_EnableLighting(0)", Params(0, lights[1]),
                                                 "Light_SetEnable(0, 1)", "Light_RefreshConstants()"}));
    EXPECT_EQ(LightTable.resend, 0);
}

// Each light carries a flag per shadow-map use slot, 0 from its creation.
// A map in a slot gives each of the first three lights sent the factor 0.0
// unless its flag for that slot is set; an empty slot gives (1, 0, 1, 1, 1).
TEST_F(HardwareLights, ShadowMapFlagsGiveEachSlotItsLightFactors)
{
    ASSERT_EQ(DeleteLight(DefaultLightHandle), 0);
    DefaultLightHandle = -1;
    const int a = NewLight(), b = NewLight();
    for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(LightShadowMapFlag(a, slot), 0) << slot;
    for (const auto& [light, slot] : {std::pair{a, -1}, std::pair{a, 3}, std::pair{-1, 0}}) {
        EXPECT_EQ(LightShadowMapFlag(light, slot), -1);
        EXPECT_EQ(SetLightShadowMapFlag(light, slot, 1), -1);
    }
    ASSERT_EQ(ApplyLightState(), 0);
    const int map = HandleCreate(HandleKindShadowMap, 0, -1);
    ASSERT_EQ(SetShadowMapUseSlot(0, map), 0);
    const auto params = [](int slot) {
        float p[5];
        ShadowMapSlotParams(slot, p);
        return std::vector<float>(p, p + 5);
    };
    // Two lights sent whose flags for slot 0 are 0, a map in slot 0.
    EXPECT_EQ(params(0), (std::vector<float>{0.002f, 0.0007f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(params(1), (std::vector<float>{1.0f, 0.0f, 1.0f, 1.0f, 1.0f}));

    // A flag set reaches the back end with the next light update.
    ASSERT_EQ(SetLightShadowMapFlag(b, 0, 1), 0);
    ASSERT_EQ(SetLightShadowMapFlag(a, 1, 7), 0);
    EXPECT_EQ(LightShadowMapFlag(a, 1), 1);
    KyTest::BackendCalls().clear();
    ASSERT_EQ(ApplyLightState(), 0);
    EXPECT_EQ(KyTest::CallsStartingWith({"ShadowMap_UpdateParams"}).size(), 1u);
    EXPECT_EQ(params(0), (std::vector<float>{0.002f, 0.0007f, 0.0f, 1.0f, 1.0f}));

    // Only the first three lights sent count; a map loading is no map.
    const int c = NewLight(), d = NewLight();
    ASSERT_EQ(SetLightShadowMapFlag(d, 0, 1), 0);
    ASSERT_EQ(ApplyLightState(), 0);
    EXPECT_EQ(LightDeviceIndex(c), 2);
    EXPECT_EQ(params(0), (std::vector<float>{0.002f, 0.0007f, 0.0f, 1.0f, 0.0f}));
    ShadowMapRecord* record = LookupShadowMapRecord(map, 0);
    record->header.loadCount = 1;
    EXPECT_EQ(params(0), (std::vector<float>{1.0f, 0.0f, 1.0f, 1.0f, 1.0f}));
    record->header.loadCount = 0;
    EXPECT_EQ(HandleDestroy(map), 0);
    EXPECT_EQ(params(0), (std::vector<float>{1.0f, 0.0f, 1.0f, 1.0f, 1.0f}));
}

// The fog settings go to the device only when they change, so a device that
// follows an end of the graphics must be sent them again.
TEST_F(HardwareLights, FogSettingsReachTheDeviceOfTheNextStart)
{
    for (int start = 0; start < 2; ++start) {
        ASSERT_EQ(ShutdownGraphicsSystem(), 0);
        GraphicsState.hardwareReady = 1;  // the next start's back end is a device
        KyTest::BackendCalls().clear();
        ASSERT_EQ(Start(), 0);
        EXPECT_EQ(KyTest::CallsStartingWith({"Fog_SetMode", "Fog_SetColor", "Fog_SetRange"}),
                  (std::vector<std::string>{KyTest::FormatCall("Fog_SetMode", 3),
                                            KyTest::FormatCall("Fog_SetColor", 0xFFFFFFFFu),
                                            KyTest::FormatCall("Fog_SetRange", 0.0f, 1500.0f)}))
            << start;
        // Within one device only a change is sent.
        KyTest::BackendCalls().clear();
        ResetDrawSettings();
        EXPECT_TRUE(KyTest::CallsStartingWith({"Fog_"}).empty());
    }
}

}  // namespace
