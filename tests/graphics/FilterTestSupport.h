/*
 * Helpers for the filter tests that turn reference images into graphs and back. MakeGraph creates
 * a graph of the fixture's depth with alpha, and Write copies an Img into it through an 8-bit base
 * image whose bytes run b, g, r, a. Read copies a graph's area back into an Img, so Quantise
 * (write, then read) gives what the graph format really stores for given pixels. Expected images
 * are built with Filled, Inside and Place and compared with Describe, which returns an empty
 * string on a match. Guarded destinations start at kGuard so that pixels a filter must not touch
 * can be checked.
 */
#pragma once
// Graphs for the filter tests: graphs of the screen's depth with an alpha
// channel made from reference images, read back as reference images, and a
// guarded destination.
#include <random>
#include <string>
#include <vector>

#include "FilterReference.h"
#include "GraphicsTestSupport.h"
#include "base/KyProcess.h"
#include "filter/KyGraphFilter.h"
#include "handle/KyAsyncLoad.h"
#include "handle/KyHandle.h"

namespace KyTest {

using namespace KyLib;

// Guard colour for destination pixels a filter must leave alone; any other value there means the
// filter wrote outside its area.
constexpr Px kGuard{17, 34, 51, 200};

// The same seed always gives the same image, so a failing case can be run again.
inline Img RandomImg(int w, int h, uint32_t seed)
{
    std::mt19937 rng(seed);
    Img img(w, h);
    for (Px& p : img.p)
        p = Px{static_cast<int>(rng() & 255), static_cast<int>(rng() & 255), static_cast<int>(rng() & 255),
               static_cast<int>(rng() & 255)};
    // A few alpha extremes and greys, where several rules branch.
    if (img.p.size() > 4) {
        // These four overwrites happen only when there are more than four pixels; smaller images
        // stay purely random.
        img.p[0].a = 0;
        img.p[1].a = 255;
        img.p[2] = Px{255, 255, 255, 255};
        img.p[3] = Px{90, 90, 90, 128};
    }
    return img;
}

// Forwards a filter run with the rectangle split into its four edges.
inline int Call(int blendFlag, int source, int blend, int destination, int ratio, int type, RECT r, int bx, int by,
                int blendPositionFlag, int dx, int dy, std::vector<int> args = {})
{
    // Pads the extra filter arguments with zeros up to five and drops any beyond five, so callers
    // pass only the ones a filter reads.
    args.resize(5, 0);
    return FilterRunCore(blendFlag, source, blend, destination, ratio, type, r.left, r.top, r.right, r.bottom, bx, by,
                         blendPositionFlag, dx, dy, args[0], args[1], args[2], args[3], args[4]);
}

class FilterGraphTest : public GraphicsTest {
public:
    explicit FilterGraphTest(int bits = 32) : bits_(bits) {}

protected:
    int bits_;
    void SetUp() override
    {
        GraphicsTest::SetUp();
        // Every later helper needs a started graphics system; a failure here stops the test.
        ASSERT_EQ(Start(bits_), 0);
        AsyncLoadDefaultSet(0);
    }

    // A graph of the screen's depth with an alpha channel, holding img.
    int MakeGraph(const Img& img)
    {
        GraphCreateSettings settings;
        InitGraphCreateSettings(&settings, bits_, 1, 0);
        // A failed creation returns -1 without writing anything.
        const int graph = CreateBlankGraph(&settings, img.w, img.h, 0, 0, 0, 0, nullptr);
        if (graph < 0) return -1;
        Write(graph, img);
        return graph;
    }
    void Write(int graph, const Img& img, int x = 0, int y = 0)
    {
        BaseImage image{};
        // ASSERT in a void helper returns from Write only, so a failed creation leaves the graph
        // unwritten and the test fails.
        ASSERT_EQ(BaseImageCreateArgb8(img.w, img.h, &image), 0);
        for (int j = 0; j < img.h; ++j)
            for (int i = 0; i < img.w; ++i) {
                const Px& p = img.at(i, j);
                // Rows are addressed by the image's pitch, which may be wider than 4 x width.
                uint8_t* q = static_cast<uint8_t*>(image.pixels) + j * image.pitch + 4 * i;
                q[0] = static_cast<uint8_t>(p.b), q[1] = static_cast<uint8_t>(p.g), q[2] = static_cast<uint8_t>(p.r),
                q[3] = static_cast<uint8_t>(p.a);
            }
        const RECT whole{0, 0, img.w, img.h};
        // The whole image goes to (x, y) in the graph; the caller keeps it inside the graph.
        EXPECT_EQ(TransferImageToGraphCore(&whole, x, y, graph, &image, nullptr, 0, 0, 0, nullptr), 0);
        BaseImageRelease(&image);
    }
    Img Read(int graph)
    {
        BaseImage image{};
        // An unreadable graph yields an empty Img, which Describe reports as a size difference.
        if (GraphAreaToBaseImage(graph, &image, nullptr) < 0) return Img();
        Img img(image.width, image.height);
        for (int j = 0; j < img.h; ++j)
            for (int i = 0; i < img.w; ++i) {
                const uint8_t* q = static_cast<const uint8_t*>(image.pixels) + j * image.pitch + 4 * i;
                // Bytes 0 to 3 fill Px in its member order, mirroring the b, g, r, a order Write
                // uses.
                img.at(i, j) = Px{q[0], q[1], q[2], q[3]};
            }
        BaseImageRelease(&image);
        return img;
    }
    // What a graph of this format holds after img was written into it.
    Img Quantise(const Img& img)
    {
        // An empty image is returned as it is, with no scratch graph made.
        if (img.w == 0 || img.h == 0) return img;
        const int scratch = MakeGraph(img);
        Img out = Read(scratch);
        DeleteGraph(scratch);
        return out;
    }
    static void DeleteGraph(int graph) { HandleDestroy(graph); }
    // A zero-area request gives an empty Img; otherwise the guard colour as the graph format
    // stores it, which is what an untouched destination reads back as.
    Img Guarded(int w, int h) { return Quantise(Img(w, h).p.empty() ? Img() : Filled(w, h, kGuard)); }
    static Img Filled(int w, int h, Px p)
    {
        Img img(w, h);
        std::fill(img.p.begin(), img.p.end(), p);
        return img;
    }
    // The region must lie inside img, since at() is given no bounds check here.
    static Img Inside(const Img& img, int x, int y, int w, int h)
    {
        Img out(w, h);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) out.at(i, j) = img.at(x + i, y + j);
        return out;
    }
    // The part must fit inside into at (x, y).
    static void Place(Img* into, const Img& part, int x, int y)
    {
        for (int j = 0; j < part.h; ++j)
            for (int i = 0; i < part.w; ++i) into->at(x + i, y + j) = part.at(i, j);
    }
};

inline std::string Describe(const Img& got, const Img& want)
{
    if (got.w != want.w || got.h != want.h) return "size differs";
    // Scans in row order, so the reported pixel is the first difference by row, then column.
    for (int y = 0; y < got.h; ++y)
        for (int x = 0; x < got.w; ++x) {
            const Px& a = got.at(x, y);
            const Px& b = want.at(x, y);
            if (!(a == b))
                return "first difference at (" + std::to_string(x) + ", " + std::to_string(y) + "): got " +
                       std::to_string(a.b) + "," + std::to_string(a.g) + "," + std::to_string(a.r) + "," +
                       std::to_string(a.a) + " want " + std::to_string(b.b) + "," + std::to_string(b.g) + "," +
                       std::to_string(b.r) + "," + std::to_string(b.a);
        }
    // An empty string means the images match, so tests compare the result with "".
    return "";
}

}  // namespace KyTest
