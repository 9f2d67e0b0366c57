// Uploads and read-back of every texture format the renderer uses, with row
// pitches wider than the rows, boxes and cube faces.
#include "GpuTestSupport.h"

namespace KyTest {
namespace {

// Fixture for format tests: the GpuTest device and context plus StagingCopy, which, unlike Read,
// keeps every mip level and array slice so any subresource can be mapped.
class Formats : public GpuTest {
protected:
    // A staging texture of the description, holding a copy of texture.
    void StagingCopy(D3D11_TEXTURE2D_DESC desc, ID3D11Texture2D* texture, ID3D11Texture2D** staging)
    {
        // The source texture's size, levels, slices and format are kept, so CopyResource can copy
        // every subresource. Only the usage and flags change to make a CPU-readable copy.
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        ASSERT_EQ(device_->CreateTexture2D(&desc, nullptr, staging), S_OK);
        context_->CopyResource(*staging, texture);
    }
};

// One row of the round-trip table: how to size a row for the format, and which byte, if any, reads
// back fixed.
struct FormatCase {
    DXGI_FORMAT format;
    UINT bytes;  // per pixel, or per 4 x 4 block
    bool compressed;
    int alphaOneByte;  // byte of each pixel that reads 0xFF whatever was written, -1 none
};

// Pattern bytes that every format keeps exactly (floats stay small and
// finite, halves likewise, depth words keep their 24 or 16 bits).
uint8_t PatternByte(DXGI_FORMAT format, size_t i)
{
    // The byte changes with its index so that a misplaced byte shows. For example, i = 0 gives 11,
    // i = 1 gives 48, and i = 7 gives 270, which truncates to 14.
    const uint8_t value = static_cast<uint8_t>(i * 37 + 11);
    switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
    case DXGI_FORMAT_R32G32_FLOAT:
    case DXGI_FORMAT_R32_FLOAT:
    // Byte 3 of each 4-byte word is the top byte of a little-endian float. Fixing it bounds the
    // value whatever the three lower bytes hold.
    case DXGI_FORMAT_D32_FLOAT: return i % 4 == 3 ? 0x3E : value;  // 0.125 .. 0.5
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R16G16_FLOAT:
    // Byte 1 of each 2-byte half is the top byte, fixed for the same reason.
    case DXGI_FORMAT_R16_FLOAT: return i % 2 == 1 ? 0x38 : value;  // 0.5 .. 1.0
    default: return value;
    }
}

TEST_F(Formats, EveryFormatRoundTripsThroughUploadAndReadBack)
{
    // For the BC formats, bytes counts one 4 x 4 block. Only B8G8R8X8 names a byte that reads
    // 0xFF; every other entry uses -1.
    const FormatCase cases[] = {
        {DXGI_FORMAT_R8G8B8A8_UNORM, 4, false, -1},      {DXGI_FORMAT_B8G8R8A8_UNORM, 4, false, -1},
        {DXGI_FORMAT_B8G8R8X8_UNORM, 4, false, 3},       {DXGI_FORMAT_B5G6R5_UNORM, 2, false, -1},
        {DXGI_FORMAT_R16G16B16A16_UNORM, 8, false, -1},  {DXGI_FORMAT_R16G16B16A16_FLOAT, 8, false, -1},
        {DXGI_FORMAT_R32G32B32A32_FLOAT, 16, false, -1}, {DXGI_FORMAT_R8G8_UNORM, 2, false, -1},
        {DXGI_FORMAT_R16G16_UNORM, 4, false, -1},        {DXGI_FORMAT_R16G16_FLOAT, 4, false, -1},
        {DXGI_FORMAT_R32G32_FLOAT, 8, false, -1},        {DXGI_FORMAT_R8_UNORM, 1, false, -1},
        {DXGI_FORMAT_R16_UNORM, 2, false, -1},           {DXGI_FORMAT_R16_FLOAT, 2, false, -1},
        {DXGI_FORMAT_R32_FLOAT, 4, false, -1},           {DXGI_FORMAT_BC1_UNORM, 8, true, -1},
        {DXGI_FORMAT_BC2_UNORM, 16, true, -1},           {DXGI_FORMAT_BC3_UNORM, 16, true, -1},
        {DXGI_FORMAT_D16_UNORM, 2, false, -1},           {DXGI_FORMAT_D24_UNORM_S8_UINT, 4, false, -1},
        {DXGI_FORMAT_D32_FLOAT, 4, false, -1},
    };
    // Both sizes are multiples of 4, so the BC formats cover whole blocks: 3 x 2 of them.
    const UINT width = 12, height = 8;
    for (const FormatCase& c : cases) {
        // Failure messages carry the format's enum value, so a failing entry can be told apart.
        SCOPED_TRACE(c.format);
        UINT support = 0;
        ASSERT_EQ(device_->CheckFormatSupport(c.format, &support), S_OK);
        ASSERT_TRUE(support & D3D11_FORMAT_SUPPORT_TEXTURE2D);
        // For R8G8B8A8 this gives 12 columns and 8 rows. For BC1 it gives 3 block columns and 2
        // block rows.
        const UINT columns = c.compressed ? width / 4 : width, rows = c.compressed ? height / 4 : height;
        // R8G8B8A8 gives rowBytes 48 and pitch 60. BC1 gives 3 * 8 = 24 and pitch 36. The 12 extra
        // bytes per row must be skipped by the upload.
        const UINT rowBytes = columns * c.bytes, pitch = rowBytes + 12;
        // Each padding byte keeps the 0xEE filler. If the upload read padding as texels, 0xEE
        // would appear in the read-back.
        std::vector<uint8_t> source(static_cast<size_t>(pitch) * rows, 0xEE);
        for (UINT y = 0; y < rows; ++y)
            for (UINT x = 0; x < rowBytes; ++x) source[y * pitch + x] = PatternByte(c.format, y * rowBytes + x);
        D3D11_TEXTURE2D_DESC desc{
            width, height, 1, 1, c.format, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
        // Depth formats are bound as depth-stencil instead of shader resources.
        if (c.format == DXGI_FORMAT_D16_UNORM || c.format == DXGI_FORMAT_D24_UNORM_S8_UINT ||
            c.format == DXGI_FORMAT_D32_FLOAT)
            desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
        Com<ID3D11Texture2D> texture;
        ASSERT_EQ(device_->CreateTexture2D(&desc, nullptr, &texture), S_OK);
        // A null box writes all of level 0. The row pitch is the padded one, and the depth pitch
        // is 0 for a 2D texture.
        context_->UpdateSubresource(texture, 0, nullptr, source.data(), pitch, 0);
        UINT readPitch = 0;
        const auto read = Read(texture, &readPitch);
        // The read-back rows must be tightly packed: 48 bytes for R8G8B8A8 and 24 for BC1.
        ASSERT_EQ(readPitch, rowBytes);
        for (UINT y = 0; y < rows; ++y)
            for (UINT x = 0; x < rowBytes; ++x) {
                // With alphaOneByte -1, x % bytes is never equal to it, so every byte must match
                // the source. For B8G8R8X8, byte 3 of each pixel must read 0xFF even though the
                // pattern wrote something else.
                const uint8_t expected = static_cast<int>(x % c.bytes) == c.alphaOneByte ? 0xFF : source[y * pitch + x];
                // An ASSERT ends the whole test at the first wrong byte, so the later formats go
                // unchecked.
                ASSERT_EQ(read[y * readPitch + x], expected) << "row " << y << " byte " << x;
            }
    }
}

TEST_F(Formats, AlphaOfAnX8TextureSamplesAsOne)
{
    // The unused byte is written as 0, yet sampling must give alpha 1.
    const uint8_t texel[4] = {10, 20, 30, 0};  // B, G, R, unused
    D3D11_TEXTURE2D_DESC desc{
        1, 1, 1, 1, DXGI_FORMAT_B8G8R8X8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    // The row pitch is 4 bytes: the single texel.
    D3D11_SUBRESOURCE_DATA data{texel, 4, 0};
    Com<ID3D11Texture2D> texture;
    ASSERT_EQ(device_->CreateTexture2D(&desc, &data, &texture), S_OK);
    Com<ID3D11ShaderResourceView> view;
    ASSERT_EQ(device_->CreateShaderResourceView(texture, nullptr, &view), S_OK);
    Com<ID3D11Texture2D> target;
    Com<ID3D11RenderTargetView> targetView;
    // A 4 x 4 R8G8B8A8 target, cleared to zero, bound, with a viewport covering it.
    MakeTarget(4, 4, 1, &target, &targetView);
    // The transfer pair: clip-space positions, texture coordinates.
    const auto vsCode =
        ShaderCode(KyShader::kStageVertex, KyShader::kVertexTransfer, {},
                   {{KyShader::kPosition, 0, KyShader::kFloat, 2}, {KyShader::kTexCoord, 0, KyShader::kFloat, 2}});
    const auto psCode = ShaderCode(KyShader::kStagePixel, KyShader::kPixelTransfer, {});
    Com<ID3D11VertexShader> vs;
    Com<ID3D11PixelShader> ps;
    ASSERT_EQ(device_->CreateVertexShader(vsCode.data(), vsCode.size(), nullptr, &vs), S_OK);
    ASSERT_EQ(device_->CreatePixelShader(psCode.data(), psCode.size(), nullptr, &ps), S_OK);
    const D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    Com<ID3D11InputLayout> layout;
    ASSERT_EQ(device_->CreateInputLayout(elements, 2, vsCode.data(), vsCode.size(), &layout), S_OK);
    // Four vertices of x, y, u, v: top-left (-1, 1, 0, 0), top-right (1, 1, 1, 0), bottom-left
    // (-1, -1, 0, 1) and bottom-right (1, -1, 1, 1). As a strip they form two triangles covering
    // the whole target.
    const float strip[16] = {-1, 1, 0, 0, 1, 1, 1, 0, -1, -1, 0, 1, 1, -1, 1, 1};
    D3D11_BUFFER_DESC bufferDesc{sizeof strip, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA vertices{strip, 0, 0};
    Com<ID3D11Buffer> buffer;
    ASSERT_EQ(device_->CreateBuffer(&bufferDesc, &vertices, &buffer), S_OK);
    // 16 bytes is four floats per vertex.
    const UINT stride = 16, offset = 0;
    context_->IASetVertexBuffers(0, 1, &buffer.p, &stride, &offset);
    context_->IASetInputLayout(layout);
    context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    context_->VSSetShader(vs, nullptr, 0);
    context_->PSSetShader(ps, nullptr, 0);
    context_->PSSetShaderResources(0, 1, &view.p);
    context_->Draw(4, 0);
    UINT pitch = 0;
    const auto pixels = Read(target, &pitch);
    // The target stores R, G, B, A, so the texel's R of 30 comes first. The single texel covers
    // every pixel, so pixel 0 shows it.
    EXPECT_EQ(pixels[0], 30);
    EXPECT_EQ(pixels[1], 20);
    EXPECT_EQ(pixels[2], 10);
    EXPECT_EQ(pixels[3], 255);
}

TEST_F(Formats, BoxesAndCubeFacesReachTheirTexels)
{
    // A 2 x 2 box at (3, 1) of level 1 of a 16 x 16 texture with two
    // levels, from rows 16 bytes apart.
    D3D11_TEXTURE2D_DESC desc{
        16, 16, 2, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    Com<ID3D11Texture2D> texture;
    ASSERT_EQ(device_->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    // At a pitch of 16, row 0 of the box is bytes 0..7 (two texels) and row 1 is bytes 16..23.
    // Bytes 8..15 and 24..31 are never read.
    const uint8_t box[32] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 9, 10, 11, 12, 13, 14, 15, 16};
    // Left, top, front, right, bottom, back, with the ends exclusive: columns 3..4, rows 1..2.
    const D3D11_BOX where{3, 1, 0, 5, 3, 1};
    context_->UpdateSubresource(texture, 1, &where, box, 16, 0);
    // A box beyond the level is ignored.
    const D3D11_BOX outside{7, 7, 0, 9, 9, 1};
    context_->UpdateSubresource(texture, 1, &outside, box, 16, 0);
    Com<ID3D11Texture2D> staging;
    StagingCopy(desc, texture, &staging);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Subresource 1 is level 1 of the only slice.
    ASSERT_EQ(context_->Map(staging, 1, D3D11_MAP_READ, 0, &mapped), S_OK);
    const auto* level1 = static_cast<const uint8_t*>(mapped.pData);
    // 8 texels of 4 bytes each give 32.
    EXPECT_EQ(mapped.RowPitch, 32u);
    // Row 1, column 3 is at 1 * 32 + 12 = 44, and receives byte 0 of the box.
    EXPECT_EQ(level1[1 * 32 + 3 * 4 + 0], 1);
    // Byte 7 is the alpha of the second texel, at column 4.
    EXPECT_EQ(level1[1 * 32 + 3 * 4 + 7], 8);
    // Row 2 takes its bytes from box offset 16.
    EXPECT_EQ(level1[2 * 32 + 3 * 4 + 0], 9);
    // Row 3 lies below the box and keeps the zero contents of a texture created without data.
    EXPECT_EQ(level1[3 * 32 + 3 * 4 + 0], 0);
    // Texel (7, 7) lies inside the rejected box and stays zero.
    EXPECT_EQ(level1[7 * 32 + 7 * 4 + 0], 0);
    context_->Unmap(staging, 1);

    // Subresource 3 of a one-level cube is face 3.
    D3D11_TEXTURE2D_DESC cubeDesc{4,
                                  4,
                                  1,
                                  6,
                                  DXGI_FORMAT_R8G8B8A8_UNORM,
                                  {1, 0},
                                  D3D11_USAGE_DEFAULT,
                                  D3D11_BIND_SHADER_RESOURCE,
                                  0,
                                  D3D11_RESOURCE_MISC_TEXTURECUBE};
    Com<ID3D11Texture2D> cube;
    ASSERT_EQ(device_->CreateTexture2D(&cubeDesc, nullptr, &cube), S_OK);
    std::vector<uint8_t> face(64, 0x5A);
    // With one level, subresource 3 is face 3. The pitch of 16 is 4 texels of 4 bytes, and 64
    // bytes fill all 4 rows.
    context_->UpdateSubresource(cube, 3, nullptr, face.data(), 16, 0);
    Com<ID3D11Texture2D> cubeStaging;
    StagingCopy(cubeDesc, cube, &cubeStaging);
    for (UINT f = 0; f < 6; ++f) {
        ASSERT_EQ(context_->Map(cubeStaging, f, D3D11_MAP_READ, 0, &mapped), S_OK);
        // Byte 5 is the green byte of texel 1. Only face 3 may hold the fill value.
        EXPECT_EQ(static_cast<const uint8_t*>(mapped.pData)[5], f == 3 ? 0x5A : 0) << f;
    }
}

}  // namespace
}  // namespace KyTest
