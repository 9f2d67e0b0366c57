#pragma once
// Drawing code for the procedural parts of the art: filled shapes, lines,
// shapes shaded with a few tones of one material under a light from the upper
// left, and a seeded random source, so that every picture comes out the same
// on every run.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "MediaImage.h"

namespace KyMedia {

// xorshift64*: small, fast and the same everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next();
    // Uniform in [0, 1).
    double Unit();
    // Uniform integer in [low, high].
    int Range(int low, int high);

private:
    uint64_t state_;
};

struct Point {
    double x = 0, y = 0;
};

// The tones of one material, darkest first.
struct Ramp {
    std::vector<Rgb> tones;
    Ramp(std::initializer_list<Rgb> list) : tones(list) {}
    // light 0..1 picks a tone; dither (0..1) spreads the band edges with an
    // ordered pattern that depends on the pixel position.
    Rgb At(double light, int x = 0, int y = 0, double dither = 0) const;
};

// Ordered-dither threshold of a pixel, in [-0.5, 0.5).
double Bayer(int x, int y);

// Pixel-centre coverage masks: shapes are rasterised by testing the centre
// of every pixel, which keeps edges hard.
class Mask {
public:
    Mask(int width, int height) : width_(width), height_(height), bits_(static_cast<size_t>(width) * height) {}
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Get(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < width_ && y < height_ && bits_[static_cast<size_t>(y) * width_ + x];
    }
    void Set(int x, int y, bool on)
    {
        if (x >= 0 && y >= 0 && x < width_ && y < height_) bits_[static_cast<size_t>(y) * width_ + x] = on;
    }
    void AddEllipse(double cx, double cy, double rx, double ry);
    void AddPolygon(const std::vector<Point>& points);
    // A stroke of round ends and the given width from a to b.
    void AddLine(Point a, Point b, double width);
    void SubtractEllipse(double cx, double cy, double rx, double ry);
    void Fill(Image& image, Rgb c) const;
    // Shades the masked pixels as a rounded surface: the surface rises over
    // `depth` pixels from the mask's rim, and the light comes from the upper
    // left (optionally from another direction).
    void Shade(Image& image, const Ramp& ramp, double depth, double dither = 0, double lightX = -0.55,
               double lightY = -0.65) const;

private:
    int width_, height_;
    std::vector<uint8_t> bits_;
};

void FillEllipse(Image& image, double cx, double cy, double rx, double ry, Rgb c);
void FillPolygon(Image& image, const std::vector<Point>& points, Rgb c);
void DrawLine(Image& image, Point a, Point b, double width, Rgb c);
// Shades an ellipse as a sphere lit from the upper left.
void ShadeEllipse(Image& image, double cx, double cy, double rx, double ry, const Ramp& ramp, double dither = 0);
// A one-pixel ring (no fill) of the given radius.
void DrawCircle(Image& image, double cx, double cy, double r, Rgb c);

}  // namespace KyMedia
