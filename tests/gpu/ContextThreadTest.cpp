// The GPU core on a thread where its context is not current: GL has no
// context there, so every operation does nothing and reports failure instead
// of reaching GL (whose loader ends the process on such a call), and the
// context's own thread goes on drawing.
#include <array>
#include <string>
#include <thread>
#include <vector>

#include "GpuCore.h"
#include "GpuTestSupport.h"

namespace KyTest {
namespace {

using ContextThread = GpuTest;

TEST_F(ContextThread, OperationsFromAnotherThreadFailWithoutReachingGl)
{
    KyGpu::Texture made;
    made.format = KyGpu::Format::RGBA8;
    made.width = made.height = 4;
    ASSERT_TRUE(KyGpu::TextureCreate(&made));
    const std::vector<uint8_t> texels(64, 0x7F);
    struct Results {
        bool created = true, read = true, presented = true;
        GLuint buffer = 1, program = 1, sampler = 1;
        std::string error;
    } r;
    std::thread([&] {
        KyGpu::Texture texture;
        texture.format = KyGpu::Format::RGBA8;
        texture.width = texture.height = 4;
        r.created = KyGpu::TextureCreate(&texture);
        r.buffer = KyGpu::BufferCreate(64, texels.data());
        r.sampler = KyGpu::SamplerCreate(KyGpu::SamplerDesc{});
        r.program = KyGpu::ProgramGet("#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n",
                                      "#version 330 core\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n", "thread test",
                                      &r.error);
        // Those without a result do nothing.
        KyGpu::TextureUpload(made, 0, 0, 0, 0, 0, 4, 4, 1, texels.data(), 16, 64);
        KyGpu::ClearColour(KyGpu::Attachment{&made, 0, 0}, std::array<float, 4>{1, 1, 1, 1}.data());
        KyGpu::DrawArrays(GL_TRIANGLES, 0, 3);
        std::vector<uint8_t> out(64);
        r.read = KyGpu::TextureRead(made, 0, 0, out.data(), 16);
        KyGpu::TextureDestroy(&made);
        r.presented = KyGpu::Present(window_, made, {0, 0, 4, 4}, {0, 0, 4, 4}, false, 0);
    }).join();
    EXPECT_FALSE(r.created);
    EXPECT_EQ(r.buffer, 0u);
    EXPECT_EQ(r.sampler, 0u);
    EXPECT_EQ(r.program, 0u);
    EXPECT_FALSE(r.error.empty());
    EXPECT_FALSE(r.read);
    EXPECT_FALSE(r.presented);
    // The texture is untouched and still the context thread's to use.
    EXPECT_NE(made.name, 0u);
    std::vector<uint8_t> out(64, 0x55);
    ASSERT_TRUE(KyGpu::TextureRead(made, 0, 0, out.data(), 16));
    for (uint8_t b : out) EXPECT_EQ(b, 0);
    KyGpu::TextureUpload(made, 0, 0, 0, 0, 0, 4, 4, 1, texels.data(), 16, 64);
    ASSERT_TRUE(KyGpu::TextureRead(made, 0, 0, out.data(), 16));
    EXPECT_EQ(out, texels);
    KyGpu::TextureDestroy(&made);
}

}  // namespace
}  // namespace KyTest
