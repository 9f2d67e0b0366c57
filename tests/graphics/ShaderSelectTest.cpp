// The user shader selection: refused by the software renderer, and on the
// hardware renderer only a loaded Shader of the matching stage is taken.
#include <gtest/gtest.h>

#include "HardwareFixture.h"
#include "graphics/KyGraphicsShader.h"

namespace {

using namespace KyLib;

class ShaderSelect : public KyTest::HardwareGraphicsTest {
protected:
    void SetUp() override
    {
        KyTest::HardwareGraphicsTest::SetUp();
        GraphicsState.programmableShaders = 1;
        KyTest::BackendResult() = 1;  // the device is ready and makes shaders
    }
    void TearDown() override
    {
        GraphicsState.programmableShaders = 0;
        KyTest::HardwareGraphicsTest::TearDown();
    }
    // A shader as the back end leaves it: the record knows its stage.
    static int MakeShader(int vertex)
    {
        unsigned char code[16] = {};
        const int shader = CreateShaderFromCode(vertex, code, sizeof code, 0, 0, nullptr);
        if (shader >= 0) LookupShaderRecord(shader, 0)->vertex = vertex;
        return shader;
    }
};

using SelectFunction = int (*)(int);

TEST_F(ShaderSelect, EachStageTakesOnlyALoadedShaderOfItsOwn)
{
    const int pixel = MakeShader(0);
    const int vertex = MakeShader(1);
    ASSERT_GE(pixel, 0);
    ASSERT_GE(vertex, 0);
    const int buffer = HandleCreate(HandleKindVertexBuffer, 0, -1);
    ASSERT_GE(buffer, 0);
    const int stale = HandleValueMake(HandleKindShader, (HandleValueCheck(pixel) + 5) % 1023, HandleValueSlot(pixel));

    struct Stage {
        SelectFunction select;
        int32_t* stored;
        int own, other;
    } stages[] = {{SelectPixelShader, &DrawSettings.pixelShader, pixel, vertex},
                  {SelectVertexShader, &DrawSettings.vertexShader, vertex, pixel}};
    for (const Stage& s : stages) {
        ASSERT_EQ(s.select(s.own), 0);
        EXPECT_EQ(*s.stored, s.own);
        // Refusals leave the selection as it was.
        for (int wrong : {s.other, buffer, stale, s.own + 1}) EXPECT_EQ(s.select(wrong), -1) << wrong;
        EXPECT_EQ(*s.stored, s.own);
        // A shader still loading is refused too.
        ShaderRecord* record = LookupShaderRecord(s.own, 0);
        record->header.loadCount.store(1);
        EXPECT_EQ(s.select(s.own), -1);
        record->header.loadCount.store(0);
        // Any value below 1 clears the selection.
        for (int none : {0, -1, -2}) {
            ASSERT_EQ(s.select(s.own), 0);
            EXPECT_EQ(s.select(none), 0);
            EXPECT_EQ(*s.stored, 0);
        }
    }
    // Deleting the selected vertex shader clears it.
    ASSERT_EQ(SelectVertexShader(vertex), 0);
    ASSERT_EQ(HandleDestroy(vertex), 0);
    EXPECT_EQ(DrawSettings.vertexShader, 0);
}

TEST_F(ShaderSelect, TheSoftwareRendererRefusesEveryShader)
{
    const int pixel = MakeShader(0);
    ASSERT_GE(pixel, 0);
    GraphicsState.hardwareReady = 0;
    EXPECT_EQ(SelectPixelShader(pixel), -1);
    EXPECT_EQ(SelectVertexShader(pixel), -1);
    EXPECT_EQ(DrawSettings.pixelShader, 0);
    EXPECT_EQ(SelectPixelShader(0), 0);
    EXPECT_EQ(SelectVertexShader(-1), 0);
}

}  // namespace
