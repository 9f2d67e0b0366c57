// Shaders made from a caller's code on Direct3D 9: the device reads exactly
// the bytes it is given, so code shorter than its record's header says is
// refused with a log line, never read past (each buffer below is a heap
// block of exactly its size, so a read past it is a sanitizer error), in the
// fixed-function and the shader model 3 profile; whole code still makes a
// shader.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GlD3D9Fixture.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsShader.h"
#include "handle/KyHandle.h"
#include "win/kyshader.h"

namespace KyTest {
namespace {

std::vector<uint8_t> PixelRecord(KyShader::Family family, std::initializer_list<int> parameters)
{
    KyShader::Record record{};
    record.stage = KyShader::kStagePixel;
    record.family = family;
    for (int p : parameters) record.parameters[record.parameterCount++] = p;
    std::vector<uint8_t> code(KyShader::RecordSize(record.parameterCount, 0));
    KyShader::RecordWrite(record, code.data());
    return code;
}

// A header that claims 16 parameters, on size bytes.
std::vector<uint8_t> ClaimingSixteen(size_t size)
{
    std::vector<uint8_t> code = PixelRecord(KyShader::kPixelD3D9Filter, {KyShader::kFilterMono});
    code.resize(size);
    code[6] = 16;
    return code;
}

struct ShortCode {
    const char* name;
    std::vector<uint8_t> bytes;
};

std::vector<ShortCode> ShortCodes()
{
    std::vector<uint8_t> cut = PixelRecord(KyShader::kPixelD3D9Filter, {KyShader::kFilterMono});
    cut.resize(8);
    return {{"empty code", {}},
            {"two bytes", {'K', 'S'}},
            {"a filter record cut to 8 bytes", cut},
            {"16 parameters claimed on 16 bytes", ClaimingSixteen(16)},
            {"16 parameters claimed on 40 bytes", ClaimingSixteen(40)}};
}

// The parameter: the shader model 3 profile (else the fixed-function one).
class ShaderCode : public GlD3D9, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        GlD3D9::SetUp();
        KyPlatform::D3D9Knobs knobs;
        if (GetParam()) {
            knobs.vertexShaderVersion = D3DVS_VERSION(3, 0);
            knobs.pixelShaderVersion = D3DPS_VERSION(3, 0);
        }
        KyPlatform::D3D9KnobsSet(knobs);
        ASSERT_EQ(StartD3D9(), 0);
        ASSERT_EQ(GraphicsState.programmableShaders, GetParam() ? 1 : 0);
    }
    // The code in a heap block of exactly its size (a real pointer also for
    // no bytes at all).
    static int Create(int vertex, const std::vector<uint8_t>& bytes)
    {
        std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size()]);
        if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
        return CreateShaderFromCode(vertex, block.get(), static_cast<int>(bytes.size()), 0, 0, nullptr);
    }
};

TEST_P(ShaderCode, CodeShorterThanItsHeaderIsRefusedAndWholeCodeDraws)
{
    const bool shaderModel3 = GetParam();
    for (const ShortCode& code : ShortCodes()) {
        SCOPED_TRACE(code.name);
        ResetLogState();
        LogState.LogNoTimeStamp = 1;
        EXPECT_EQ(Create(0, code.bytes), -1);
        EXPECT_EQ(Create(1, code.bytes), -1);
        if (shaderModel3) {
            const std::u16string log = LogFileText();
            EXPECT_NE(log.find(u"ピクセルシェーダーの作成に失敗しました"), std::u16string::npos);
            EXPECT_NE(log.find(u"頂点シェーダーの作成に失敗しました"), std::u16string::npos);
        }
    }
    EXPECT_EQ(HandleManagers[HandleKindShader].liveCount.load(), 0);

    // Whole code: a shader on shader model 3 that can be selected while the
    // frame is drawn and presented, none in the fixed-function profile.
    const int shader = Create(0, PixelRecord(KyShader::kPixelD3D9, {-1, 2, 0, 0, 0}));
    if (!shaderModel3) {
        EXPECT_EQ(shader, -1);
        return;
    }
    ASSERT_GE(shader, 0);
    EXPECT_EQ(SelectPixelShader(shader), 0);
    EXPECT_EQ(DrawRectShape(0, 0, 16, 16, 0x204080, 1), 0);
    EXPECT_EQ(SelectPixelShader(0), 0);
    EXPECT_EQ(PresentFrame(), 0);
    EXPECT_EQ(HandleDestroy(shader), 0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ShaderCode, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? "ShaderModel3" : "FixedFunction";
});

}  // namespace
}  // namespace KyTest
