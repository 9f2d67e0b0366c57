#pragma once
// Fixtures of the software renderer tests: images released at the end of a
// scope, tracked-memory baselines, and destinations framed by a guard border
// whose bytes must stay as they were.
#include <cstdint>
#include <cstring>
#include <vector>

#include "KyTrackedBaseline.h"
#include "soft/KyMemImg.h"

namespace KySoftTest {

// A MEMIMG released at the end of the scope.
struct ScopedMemImg {
    KyLib::MEMIMG image{};
    ScopedMemImg() = default;
    ScopedMemImg(const ScopedMemImg&) = delete;
    ScopedMemImg& operator=(const ScopedMemImg&) = delete;
    ~ScopedMemImg() { KyLib::MemImgRelease(&image); }
    KyLib::MEMIMG* get() { return &image; }
    KyLib::MEMIMG* operator->() { return &image; }
};

using KyTest::TrackedBaseline;

// Raw pixel access of a view, any size of pixel.
uint32_t ReadPixel(const KyLib::MEMIMG& image, int x, int y);
void WritePixel(KyLib::MEMIMG& image, int x, int y, uint32_t value);

// A w x h destination view inside a larger image whose border of kGuard
// pixels and whose row padding hold a seeded pattern; Intact() tells whether
// every byte outside the view still holds it.
class GuardedImage {
public:
    static constexpr int kGuard = 3;
    GuardedImage(int w, int h, int formatIndex, int alphaFlag = 0, uint32_t seed = 1);
    ~GuardedImage();
    GuardedImage(const GuardedImage&) = delete;
    GuardedImage& operator=(const GuardedImage&) = delete;
    KyLib::MEMIMG* get() { return &view_; }
    KyLib::MEMIMG& view() { return view_; }
    bool Intact() const;
    // Fills the view with values from a seeded generator, masked to the pixel.
    void Randomize(uint32_t seed);
    // The view's pixels, row by row.
    std::vector<uint32_t> Pixels() const;
    void SetPixels(const std::vector<uint32_t>& pixels);

private:
    KyLib::MEMIMG whole_{};
    KyLib::MEMIMG view_{};
    std::vector<uint8_t> snapshot_;
};

}  // namespace KySoftTest
