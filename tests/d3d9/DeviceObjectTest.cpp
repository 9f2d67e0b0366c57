// The depth buffer, the lookup volume, buffer writes and the shadow-map
// constants with every slot empty.
#include <cstring>

#include "D3D9TestSupport.h"
#include "d3d9/KyD3D9DeviceObjects.h"
#include "graphics/KyGraphicsShader.h"

namespace KyTest {
namespace {

using namespace KyLib;

// Each test starts with a device, layer mask 1 on the global constant cache and an empty call
// record.
class DeviceObjects : public D3D9Test {
protected:
    void SetUp() override
    {
        D3D9Test::SetUp();
        ASSERT_EQ(SetUpDevice(), 0);
        Graphics_D3D9_ConstCache_SelectLayers(&D3D9ConstCache, 1);
        ClearCalls();
    }
    // The depth surface and lookup volume are released before the base TearDown releases the
    // device and requires no live objects.
    void TearDown() override
    {
        ComObject_Release(D3D9GlobalObjects.DepthSurface);
        ComObject_Release(D3D9GlobalObjects.MaxLumVolume);
        D3D9Test::TearDown();
    }
    // Same layout as the device copy in the cache: 16 bytes a register, 4 per component.
    float Const(int file, int reg, int component) const
    {
        float value = 0;
        std::memcpy(&value, D3D9ConstCache.device[file].values + reg * 16 + component * 4, 4);
        return value;
    }
};

// Sizes round up to powers of two: 640x480 gives 1024x512, 1024x768 gives 1024x1024, 1x1 stays
// 1x1. Given 24 bits the format is D24X8; given 20 bits, or none, it is D16.
TEST_F(DeviceObjects, DepthBufferSizesAndFormats)
{
    struct Case {
        int screenWidth, screenHeight, bitsGiven, bits, width, height;
        D3DFORMAT format;
    };
    for (const Case& c : {Case{640, 480, 0, 0, 1024, 512, D3DFMT_D16}, Case{1024, 768, 0, 0, 1024, 1024, D3DFMT_D16},
                          Case{1, 1, 1, 24, 1, 1, D3DFMT_D24X8}, Case{640, 480, 1, 20, 1024, 512, D3DFMT_D16}}) {
        GraphicsState.screenWidth = c.screenWidth, GraphicsState.screenHeight = c.screenHeight;
        D3D9GlobalObjects.DepthBitsGiven = c.bitsGiven, D3D9GlobalObjects.DepthBits = c.bits;
        ClearCalls();
        ASSERT_EQ(Graphics_D3D9_DepthBuffer_Create(), 0);
        EXPECT_EQ(D3D9GlobalObjects.DepthWidth, c.width) << c.screenWidth;
        EXPECT_EQ(D3D9GlobalObjects.DepthHeight, c.height) << c.screenWidth;
        const std::string made = "IDirect3DDevice9::CreateDepthStencilSurface(" + std::to_string(c.width) + "," +
                                 std::to_string(c.height) + "," + std::to_string(c.format) + ",";
        EXPECT_EQ(CallCount(made), 1) << made;
        // Each creation clears the new depth buffer once, with flag 0x2 (D3DCLEAR_ZBUFFER).
        EXPECT_EQ(CallCount("IDirect3DDevice9::Clear(0,0x2,"), 1);
    }
    EXPECT_NE(LogFileText().find(u"Ｚバッファを作成します.... 成功\r\n"), std::u16string::npos);
}

TEST_F(DeviceObjects, LookupVolumeTexels)
{
    ASSERT_EQ(Graphics_D3D9_MaxLumVolume_Create(), 0);
    EXPECT_NE(D3D9GlobalObjects.MaxLumVolume, nullptr);
    // The volume's contents reach the device through a single UpdateTexture call.
    EXPECT_EQ(CallCount("IDirect3DDevice9::UpdateTexture()"), 1);
    std::vector<uint8_t> bits(128u * 128 * 128 * 4);
    // A 128x128x128 volume of 4-byte texels: row pitch 128*4, slice pitch 128*128*4.
    Graphics_D3D9_MaxLumVolume_Fill(bits.data(), 128 * 4, 128 * 128 * 4);
    auto texel = [&](int x, int y, int z) {
        uint32_t value = 0;
        std::memcpy(&value, bits.data() + ((static_cast<size_t>(z) * 128 + y) * 128 + x) * 4, 4);
        return value;
    };
    EXPECT_EQ(texel(0, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(texel(7, 7, 7), 0xFFFFFFFFu);
    EXPECT_EQ(texel(8, 8, 8), 0xFFFFFFFFu);
    EXPECT_EQ(texel(127, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(texel(127, 63, 0), 0xFFFF7E00u);  // (254, 126, 0) keeps its proportions
}

TEST_F(DeviceObjects, BufferWritesAndEmptyShadowSlots)
{
    BufferRecord record{};
    record.elementSize = 4;
    record.backend = &record.area;
    const uint32_t data[2] = {1, 2};
    // With no device buffer in the record, the write returns 0 and changes nothing.
    EXPECT_EQ(Graphics_D3D9_VertexBuffer_Write(&record, 0, data, 2), 0);  // no device buffer: nothing
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(D3D9Dev_CreateVertexBuffer_Marshal(16, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &buffer, 0), 0);
    record.area.deviceBuffer = static_cast<IDirect3DResource9*>(buffer);
    // Element 2 of 4 bytes starts at byte 8, so the values 1 and 2 land in words 2 and 3.
    EXPECT_EQ(Graphics_D3D9_VertexBuffer_Write(&record, 2, data, 2), 0);
    void* bits = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &bits, 0), D3D_OK);
    EXPECT_EQ(static_cast<uint32_t*>(bits)[3], 2u);
    buffer->Unlock();
    // The release clears the record's device buffer pointer.
    EXPECT_EQ(Graphics_D3D9_Buffer_Release(&record), 0);
    EXPECT_EQ(record.area.deviceBuffer, nullptr);

    // With every shadow slot empty, each of 3 slots fills five pixel floats from register 18: slot
    // 1 starts at float 5, register 19 component 1. Float 0 of a slot is 1, float 1 is 0 and
    // floats 2 to 4 are 1.
    Graphics_D3D9_ShadowMap_UpdateParams();
    Graphics_D3D9_ShadowMap_UpdateMatrices();
    for (int k = 0; k < 3; ++k) {
        const int first = 5 * k;
        EXPECT_EQ(Const(kD3D9PixelFloat, 18 + first / 4, first % 4), 1.0f) << k;
        EXPECT_EQ(Const(kD3D9PixelFloat, 18 + (first + 1) / 4, (first + 1) % 4), 0.0f) << k;
        for (int i = 2; i < 5; ++i) EXPECT_EQ(Const(kD3D9PixelFloat, 18 + (first + i) / 4, (first + i) % 4), 1.0f);
    }
    // Vertex registers 44 to 55 each hold 0 in x and -1 in w.
    for (int reg = 44; reg < 56; ++reg) {
        EXPECT_EQ(Const(kD3D9VertexFloat, reg, 0), 0.0f) << reg;
        EXPECT_EQ(Const(kD3D9VertexFloat, reg, 3), -1.0f) << reg;
    }
}

}  // namespace
}  // namespace KyTest
