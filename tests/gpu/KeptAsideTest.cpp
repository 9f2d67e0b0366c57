// Textures and memory blocks the GPU core keeps aside after their
// destruction for a creation of the same description: what comes back is
// zero, the description (swizzle too) must match, and presents let them go.
#include <epoxy/gl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "GpuInternal.h"
#include "GpuTestSupport.h"

namespace KyTest {
namespace {

using KeptAside = GpuTest;

KyGpu::Texture Description(KyGpu::TextureKind kind, int width, int height, int levels = 1,
                           KyGpu::Format format = KyGpu::Format::RGBA8)
{
    KyGpu::Texture texture;
    texture.kind = kind;
    texture.format = format;
    texture.width = width;
    texture.height = height;
    texture.depth = kind == KyGpu::TextureKind::Volume ? 3 : 1;
    texture.levels = levels;
    texture.layers = kind == KyGpu::TextureKind::Cube ? 6 : 1;
    return texture;
}

// Writes 0xAB over every level and layer of a texture.
void Scribble(const KyGpu::Texture& texture)
{
    for (int level = 0; level < texture.levels; ++level) {
        const int w = KyGpu::LevelSize(texture.width, level), h = KyGpu::LevelSize(texture.height, level);
        const int d = texture.kind == KyGpu::TextureKind::Volume ? KyGpu::LevelSize(texture.depth, level) : 1;
        const std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * d * 4, 0xAB);
        for (int layer = 0; layer < texture.layers; ++layer)
            KyGpu::TextureUpload(texture, level, layer, 0, 0, 0, w, h, d, bytes.data(), static_cast<size_t>(w) * 4,
                                 static_cast<size_t>(w) * h * 4);
    }
}

// Whether every level and layer reads as zero.
bool AllZero(const KyGpu::Texture& texture)
{
    for (int level = 0; level < texture.levels; ++level) {
        const int w = KyGpu::LevelSize(texture.width, level), h = KyGpu::LevelSize(texture.height, level);
        const int d = texture.kind == KyGpu::TextureKind::Volume ? KyGpu::LevelSize(texture.depth, level) : 1;
        for (int layer = 0; layer < texture.layers; ++layer) {
            std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * d * 4, 0x55);
            if (!KyGpu::TextureRead(texture, level, layer, bytes.data(), static_cast<size_t>(w) * 4)) return false;
            for (uint8_t b : bytes)
                if (b != 0) return false;
        }
    }
    return true;
}

TEST_F(KeptAside, AWrittenTextureServesTheNextOfItsDescriptionCleared)
{
    ASSERT_TRUE(KyGpu::ContextCaps().clearTexture) << "the GL here cannot clear a texture";
    // Flat with levels, a cube, a volume and a depth-stencil texture: each
    // written, destroyed and made again; the kept one is taken (its name
    // comes back) and reads zero.
    for (const KyGpu::Texture& description :
         {Description(KyGpu::TextureKind::Flat, 24, 10, 3), Description(KyGpu::TextureKind::Cube, 8, 8, 2),
          Description(KyGpu::TextureKind::Volume, 6, 5),
          Description(KyGpu::TextureKind::Flat, 9, 7, 1, KyGpu::Format::D24S8)}) {
        SCOPED_TRACE(static_cast<int>(description.kind));
        KyGpu::TexturesAsideDrop(0);
        KyGpu::Texture first = description;
        ASSERT_TRUE(KyGpu::TextureCreate(&first));
        EXPECT_TRUE(AllZero(first));
        Scribble(first);
        EXPECT_FALSE(AllZero(first));
        const GLuint name = first.name;
        KyGpu::TextureDestroy(&first);
        EXPECT_EQ(first.name, 0u);
        EXPECT_EQ(KyGpu::TexturesKeptAside(), 1);

        KyGpu::Texture second = description;
        ASSERT_TRUE(KyGpu::TextureCreate(&second));
        EXPECT_EQ(second.name, name);
        EXPECT_EQ(KyGpu::TexturesKeptAside(), 0);
        EXPECT_TRUE(AllZero(second));
        KyGpu::TextureDestroy(&second);
    }
    KyGpu::TexturesAsideDrop(0);
    GlErrorsCheck();
}

TEST_F(KeptAside, OnlyTheSameDescriptionTakesAKeptTexture)
{
    KyGpu::TexturesAsideDrop(0);
    KyGpu::Texture kept = Description(KyGpu::TextureKind::Flat, 16, 16);
    kept.swizzle[3] = GL_ONE;
    ASSERT_TRUE(KyGpu::TextureCreate(&kept));
    const GLuint name = kept.name;
    KyGpu::TextureDestroy(&kept);
    ASSERT_EQ(KyGpu::TexturesKeptAside(), 1);

    // Another size, format, level count, kind or swizzle makes its own.
    std::vector<KyGpu::Texture> others(5, Description(KyGpu::TextureKind::Flat, 16, 16));
    others[0].width = 17;
    others[1].format = KyGpu::Format::BGRA8;
    others[2].levels = 2;
    others[3] = Description(KyGpu::TextureKind::Cube, 16, 16);
    others[3].swizzle[3] = GL_ONE;
    // others[4]: the same but the swizzle.
    for (KyGpu::Texture& other : others) {
        ASSERT_TRUE(KyGpu::TextureCreate(&other));
        EXPECT_NE(other.name, name);
    }
    EXPECT_EQ(KyGpu::TexturesKeptAside(), 1);
    for (KyGpu::Texture& other : others) KyGpu::TextureDestroy(&other);
    // Multisample textures are not kept.
    KyGpu::Texture multisample = Description(KyGpu::TextureKind::Multisample, 16, 16);
    multisample.samples = 4;
    ASSERT_TRUE(KyGpu::TextureCreate(&multisample));
    KyGpu::TextureDestroy(&multisample);
    EXPECT_EQ(KyGpu::TexturesKeptAside(), 6);
    KyGpu::TexturesAsideDrop(0);
    EXPECT_EQ(KyGpu::TexturesKeptAside(), 0);
    GlErrorsCheck();
}

TEST_F(KeptAside, PresentsLetKeptTexturesAndMemoryGo)
{
    KyGpu::TexturesAsideDrop(0);
    IDXGIFactory* factory = nullptr;
    ASSERT_EQ(CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&factory)), S_OK);
    owned_.push_back(factory);
    DXGI_SWAP_CHAIN_DESC desc{};
    desc.BufferDesc = {64,
                       48,
                       {60, 1},
                       DXGI_FORMAT_R8G8B8A8_UNORM,
                       DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED,
                       DXGI_MODE_SCALING_UNSPECIFIED};
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    desc.OutputWindow = window_;
    desc.Windowed = TRUE;
    Com<IDXGISwapChain> swapChain;
    ASSERT_EQ(factory->CreateSwapChain(device_, &desc, &swapChain), S_OK);

    KyGpu::Texture texture = Description(KyGpu::TextureKind::Flat, 8, 8);
    ASSERT_TRUE(KyGpu::TextureCreate(&texture));
    KyGpu::TextureDestroy(&texture);
    KyGpu::MemoryGive(KyGpu::MemoryTake(1 << 16), 1 << 16);
    ASSERT_EQ(KyGpu::TexturesKeptAside(), 1);
    ASSERT_EQ(KyGpu::MemoryKeptAside(), 1);
    // A few presents keep them; a few more let them go.
    for (int present = 0; present < 3; ++present) ASSERT_EQ(swapChain->Present(0, 0), S_OK);
    EXPECT_EQ(KyGpu::TexturesKeptAside(), 1);
    EXPECT_EQ(KyGpu::MemoryKeptAside(), 1);
    ASSERT_EQ(swapChain->Present(0, 0), S_OK);
    EXPECT_EQ(KyGpu::TexturesKeptAside(), 0);
    EXPECT_EQ(KyGpu::MemoryKeptAside(), 0);
    GlErrorsCheck();
}

TEST_F(KeptAside, AMemoryBlockComesBackZeroWithItsUntouchedPagesUntouched)
{
    KyGpu::TexturesAsideDrop(0);
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // An odd size: the last page is partly the block's.
    const size_t bytes = 8 * page + 100;
    uint8_t* block = KyGpu::MemoryTake(bytes);
    ASSERT_NE(block, nullptr);
    // Pages 1, 2 and the last written; page 4 read; the rest never touched.
    std::memset(block + page, 0xCD, 2 * page);
    block[bytes - 1] = 0xEF;
    EXPECT_EQ(block[4 * page + 7], 0);
    KyGpu::MemoryGive(block, bytes);
    ASSERT_EQ(KyGpu::MemoryKeptAside(), 1);
    // Another size does not take it.
    uint8_t* other = KyGpu::MemoryTake(bytes + page);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, block);
    KyGpu::MemoryGive(other, bytes + page);
    EXPECT_EQ(KyGpu::MemoryKeptAside(), 2);

    uint8_t* again = KyGpu::MemoryTake(bytes);
    ASSERT_EQ(again, block);
    EXPECT_EQ(KyGpu::MemoryKeptAside(), 1);
    std::vector<unsigned char> resident(9);
    ASSERT_EQ(mincore(again, bytes, resident.data()), 0);
    EXPECT_EQ(resident[0] & 1, 0) << "an untouched page was written";
    EXPECT_EQ(resident[5] & 1, 0) << "an untouched page was written";
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(again[i], 0) << i;
    KyGpu::MemoryGive(again, bytes);
    KyGpu::TexturesAsideDrop(0);
    EXPECT_EQ(KyGpu::MemoryKeptAside(), 0);
}

// A written page that the system swapped out is not in memory either, but it
// holds its data: it must come back zero all the same.
TEST_F(KeptAside, AMemoryBlocksSwappedOutPageComesBackZero)
{
    KyGpu::TexturesAsideDrop(0);
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = 4 * page;
    uint8_t* block = KyGpu::MemoryTake(bytes);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, bytes);
    KyGpu::MemoryGive(block, bytes);
    std::vector<unsigned char> resident(4);
    if (madvise(block, bytes, MADV_PAGEOUT) != 0 || mincore(block, bytes, resident.data()) != 0 || (resident[1] & 1)) {
        KyGpu::TexturesAsideDrop(0);
        GTEST_SKIP() << "no page can be swapped out here (no swap space)";
    }
    uint8_t* again = KyGpu::MemoryTake(bytes);
    ASSERT_EQ(again, block);
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(again[i], 0) << i;
    KyGpu::MemoryGive(again, bytes);
    KyGpu::TexturesAsideDrop(0);
}

}  // namespace
}  // namespace KyTest
