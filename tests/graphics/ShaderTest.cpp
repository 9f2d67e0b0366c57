// Shader, buffer and shadow-map records: creation refused by the software
// renderer, the hardware branches through the recording back end, buffer
// range checks and the shadow map's light basis.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "graphics/KyGraphicsShader.h"
#include "memory/KyMemory.h"

namespace {

using namespace KyLib;

// Fixture for shader records: UseRecordingBackend moves the globals onto the hardware branch for
// one test, and TearDown puts the API type and the shader flag back before the base teardown, so
// the next test starts on the software renderer.
class Shader : public KyTest::GraphicsTest {
protected:
    void UseRecordingBackend()
    {
        // The recording back end goes into slot 1 with a result of 1 so that device calls succeed.
        // The log is cleared so that back() sees only this test's calls.
        GfxBackendInstall(1, KyTest::RecordingBackend());
        GraphicsApiType = kGfxBackendDirect3D9;
        GraphicsState.programmableShaders = 1;
        KyTest::BackendResult() = 1;
        KyTest::BackendCalls().clear();
    }
    void TearDown() override
    {
        GraphicsApiType = kGfxBackendSoftware;
        GraphicsState.programmableShaders = 0;
        KyTest::GraphicsTest::TearDown();
    }
};

TEST_F(Shader, TheSoftwareRendererRefusesShaders)
{
    ASSERT_EQ(Start(16), 0);
    unsigned char code[16] = {};
    // While the API type is the software one, both creation forms return -1 and the shader model
    // level reads 0.
    EXPECT_EQ(CreateShaderFromCode(0, code, sizeof code, 0, 0, nullptr), -1);
    EXPECT_EQ(CreateShaderFromCodeDefault(code, sizeof code), -1);
    EXPECT_EQ(ShaderModelLevel(), 0);
}

TEST_F(Shader, AHardwareShaderIsCreatedAndReleasedAndStopsBeingCurrent)
{
    ASSERT_EQ(Start(16), 0);
    UseRecordingBackend();
    unsigned char code[16] = {};
    const int shader = CreateShaderFromCode(0, code, sizeof code, 0, 0, nullptr);
    ASSERT_GE(shader, 0);
    ASSERT_NE(LookupShaderRecord(shader, 0), nullptr);
    // Only one record exists, so the next handle value resolves to nothing. rfind at position 0 is
    // a prefix test on the last recorded call.
    EXPECT_EQ(LookupShaderRecord(shader + 1, 0), nullptr);
    EXPECT_EQ(KyTest::BackendCalls().back().rfind("Shader_Create(", 0), 0u);
    DrawSettings.pixelShader = shader;
    DrawSettings.vertexShader = 77;
    // Destroying the shader clears the draw setting that held its handle. The vertex shader's
    // other value, 77, is left as it was.
    EXPECT_EQ(HandleDestroy(shader), 0);
    EXPECT_EQ(DrawSettings.pixelShader, 0);
    EXPECT_EQ(DrawSettings.vertexShader, 77);
    EXPECT_EQ(KyTest::BackendCalls().back().rfind("Shader_Release(", 0), 0u);
    // A failing device creation leaves no handle; the caller's code is freed
    // when asked.
    KyTest::BackendResult() = -1;
    void* owned = KY_ALLOC(8);
    // The flag 1 hands the block to the call, so the test never frees it. A live count of 0 shows
    // that the failed call kept no handle.
    EXPECT_EQ(CreateShaderFromCode(1, owned, 8, 1, 0, nullptr), -1);
    EXPECT_EQ(HandleManagers[HandleKindShader].liveCount.load(), 0);
}

TEST_F(Shader, BufferWritesStayInsideTheElements)
{
    ASSERT_EQ(Start(16), 0);
    const int handle = HandleCreate(HandleKindVertexBuffer, 0, -1);
    ASSERT_GE(handle, 0);
    auto* buffer = static_cast<BufferRecord*>(HandleResolve(handle));
    // These are four elements of 4 bytes. A write is accepted only when start and count are not
    // negative and start + count stays within 4. A sum past INT_MAX is refused rather than
    // wrapped.
    buffer->elementSize = 4;
    buffer->elementCount = 4;
    buffer->contents = KY_ALLOC_ZEROED(16);
    const uint32_t data[4] = {1, 2, 3, 4};
    struct Case {
        int start, count, result;
    } cases[] = {
        {4, 0, 0}, {0, 4, 0}, {1, 3, 0}, {2, 3, -1}, {-1, 1, -1}, {0, -1, -1}, {INT_MAX, 1, -1}, {1, INT_MAX, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WriteVertexBufferRange(c.start, data, c.count, handle), c.result) << c.start << " " << c.count;
    // Only the accepted cases changed contents. {0,4} wrote 1 2 3 4, then {1,3} wrote 1 2 3 into
    // elements 1 to 3, which leaves 1 1 2 3.
    const auto* contents = static_cast<const uint32_t*>(buffer->contents);
    EXPECT_EQ(contents[0], 1u);
    EXPECT_EQ(contents[1], 1u);
    EXPECT_EQ(contents[3], 3u);
    // The wrong kind is refused.
    EXPECT_EQ(WriteIndexBufferRange(0, data, 1, handle), -1);
    EXPECT_EQ(HandleDestroy(handle), 0);
}

TEST_F(Shader, TheLightBasisUsesTheXAxisForAVerticalLight)
{
    ASSERT_EQ(Start(16), 0);
    const int handle = HandleCreate(HandleKindShadowMap, 0, -1);
    ASSERT_GE(handle, 0);
    ShadowMapRecord* map = LookupShadowMapRecord(handle, 0);
    ASSERT_NE(map, nullptr);
    // A new map is unsized (width -1) and starts with these two biases.
    EXPECT_EQ(map->width, -1);
    EXPECT_FLOAT_EQ(map->depthBias, 0.002f);
    EXPECT_FLOAT_EQ(map->secondBias, 0.0007f);
    struct Case {
        Vec3F direction, right, up;
    } cases[] = {
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {{0, 0, 2}, {1, 0, 0}, {0, 1, 0}},
        {{0, -1, 0}, {0, 0, -1}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(AimShadowMapLight(handle, c.direction), 0);
        const Mat4F& m = map->lightRotation;
        // The expected columns are right, up and the direction divided by its length. For (0,0,2),
        // d = 2 gives a last column of (0,0,1).
        const float d =
            std::sqrt(c.direction.x * c.direction.x + c.direction.y * c.direction.y + c.direction.z * c.direction.z);
        const float expected[3][3] = {{c.right.x, c.up.x, c.direction.x / d},
                                      {c.right.y, c.up.y, c.direction.y / d},
                                      {c.right.z, c.up.z, c.direction.z / d}};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.m[r][k], expected[r][k], 1e-6) << r << k;
    }
    // A value with no map behind it is refused, and so is ending when nothing is being drawn.
    EXPECT_EQ(AimShadowMapLight(handle + 1, Vec3F{0, 1, 0}), -1);
    EXPECT_EQ(EndShadowMapDrawing(), -1);
    ASSERT_EQ(SetShadowMapUseSlot(1, handle), 0);
    EXPECT_EQ(HandleDestroy(handle), 0);
    // Destroying the map empties the use slot that held it.
    EXPECT_EQ(ShadowMapUseSlot(1), -1);
}

TEST_F(Shader, ShadowMatricesEncloseTheAreaSeenFromTheLight)
{
    ASSERT_EQ(Start(16), 0);
    const int handle = HandleCreate(HandleKindShadowMap, 0, -1);
    ShadowMapRecord* map = LookupShadowMapRecord(handle, 0);
    ASSERT_NE(map, nullptr);
    for (int i = 0; i < 8; ++i)
        map->areaCorners[0][i] = Vec3F{i & 1 ? 10.0f : -10.0f, i & 2 ? 4.0f : 0.0f, i & 4 ? 6.0f : -2.0f};
    ASSERT_EQ(AimShadowMapLight(handle, Vec3F{0, 0, 1}), 0);
    ASSERT_EQ(ComputeShadowMapMatrices(map), 0);
    // Every corner lands inside -1..1 in x and y and 0..1 in depth.
    for (int i = 0; i < 8; ++i) {
        Vec3F p{};
        TransformVec32(&p, &map->areaCorners[0][i], &map->lightViewProjection);
        EXPECT_LE(std::fabs(p.x), 1.0f + 1e-5f);
        EXPECT_LE(std::fabs(p.y), 1.0f + 1e-5f);
        EXPECT_GE(p.z, -1e-5f);
        EXPECT_LE(p.z, 1.0f + 1e-5f);
    }
    EXPECT_EQ(HandleDestroy(handle), 0);
}

}  // namespace
