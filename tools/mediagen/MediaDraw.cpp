/*
 * Shapes are drawn by testing each pixel centre into a Mask, which is then either filled with one
 * colour or shaded through a Ramp whose Bayer term lets neighbouring pixels straddle tone
 * boundaries. FillEllipse, FillPolygon and DrawLine each build a temporary mask the size of the
 * image. Mask::Shade derives a height field from a chamfer distance transform and lights it, while
 * ShadeEllipse lights a sphere directly from the ellipse equation. Random stands apart: its output
 * depends only on the seed and the number of calls.
 */
#include "MediaDraw.h"

#include <algorithm>
#include <cmath>

namespace KyMedia {

uint32_t Random::Next()
{
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
}

// Dividing by 2^32 maps 0..2^32-1 onto [0, 1), so the result never reaches 1.
double Random::Unit() { return Next() / 4294967296.0; }

// Range(1, 6) returns 1 + Next() % 6.
int Random::Range(int low, int high) { return low + static_cast<int>(Next() % static_cast<uint32_t>(high - low + 1)); }

double Bayer(int x, int y)
{
    static const int kMatrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    // Entry k becomes (k + 0.5) / 16 - 0.5, so 0 gives -0.46875 and 15 gives 0.46875; x and y wrap
    // every four pixels.
    return (kMatrix[y & 3][x & 3] + 0.5) / 16.0 - 0.5;
}

Rgb Ramp::At(double light, int x, int y, double dither) const
{
    // Scaling by the tone count splits 0..1 into equal bands: with four tones, light 0.6 gives 2.4
    // (tone 2), and dither 1 with Bayer -0.46875 pulls it to 1.93 (tone 1).
    double v = light * tones.size() + dither * Bayer(x, y);
    int index = static_cast<int>(std::floor(v));
    index = std::clamp(index, 0, static_cast<int>(tones.size()) - 1);
    return tones[index];
}

void Mask::AddEllipse(double cx, double cy, double rx, double ry)
{
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            double u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry;
            if (u * u + v * v <= 1.0) Set(x, y, true);
        }
    }
}

void Mask::SubtractEllipse(double cx, double cy, double rx, double ry)
{
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            double u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry;
            if (u * u + v * v <= 1.0) Set(x, y, false);
        }
    }
}

void Mask::AddPolygon(const std::vector<Point>& points)
{
    // Even-odd rule on pixel centres.
    for (int y = 0; y < height_; ++y) {
        double py = y + 0.5;
        std::vector<double> crossings;
        for (size_t i = 0; i < points.size(); ++i) {
            Point a = points[i], b = points[(i + 1) % points.size()];
            // The half-open test counts an edge only when py lies in [lower y, upper y), so a
            // vertex on the scanline adds one crossing, not two, and horizontal edges add none.
            if ((a.y <= py && b.y > py) || (b.y <= py && a.y > py))
                crossings.push_back(a.x + (py - a.y) / (b.y - a.y) * (b.x - a.x));
        }
        // Sorted crossings pair into inside spans: a square from x 2 to 6 gives crossings 2 and 6
        // and fills pixels 2..5, whose centres fall in [2, 6).
        std::sort(crossings.begin(), crossings.end());
        for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
            for (int x = 0; x < width_; ++x) {
                double px = x + 0.5;
                if (px >= crossings[i] && px < crossings[i + 1]) Set(x, y, true);
            }
        }
    }
}

void Mask::AddLine(Point a, Point b, double width)
{
    double dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy;
    double r = width / 2;
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            double px = x + 0.5 - a.x, py = y + 0.5 - a.y;
            // Clamping the projection to the segment makes pixels past either end measure to that
            // endpoint, which gives round caps; a zero-length line becomes a disc around a.
            double t = length2 > 0 ? std::clamp((px * dx + py * dy) / length2, 0.0, 1.0) : 0.0;
            double ex = px - t * dx, ey = py - t * dy;
            if (ex * ex + ey * ey <= r * r) Set(x, y, true);
        }
    }
}

void Mask::Fill(Image& image, Rgb c) const
{
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            if (Get(x, y)) image.Set(x, y, c);
}

void Mask::Shade(Image& image, const Ramp& ramp, double depth, double dither, double lightX, double lightY) const
{
    // Chamfer distance from the rim (3-4 weights, in pixels / 3).
    const int big = 1 << 20;
    std::vector<int> d(static_cast<size_t>(width_) * height_);
    auto at = [&](int x, int y) -> int {
        // Pixels off the mask count as distance 0, so the image border acts as a rim.
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
        return d[static_cast<size_t>(y) * width_ + x];
    };
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) d[static_cast<size_t>(y) * width_ + x] = Get(x, y) ? big : 0;
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            int& v = d[static_cast<size_t>(y) * width_ + x];
            if (!v) continue;
            // Forward pass: left and upper neighbours are already final; a side step adds 3 and a
            // diagonal adds 4.
            v = std::min({v, at(x - 1, y) + 3, at(x, y - 1) + 3, at(x - 1, y - 1) + 4, at(x + 1, y - 1) + 4});
        }
    }
    for (int y = height_ - 1; y >= 0; --y) {
        for (int x = width_ - 1; x >= 0; --x) {
            int& v = d[static_cast<size_t>(y) * width_ + x];
            if (!v) continue;
            // The backward pass covers the right and lower neighbours, which completes the
            // distance; a pixel touching the rim ends at 3.
            v = std::min({v, at(x + 1, y) + 3, at(x, y + 1) + 3, at(x + 1, y + 1) + 4, at(x - 1, y + 1) + 4});
        }
    }
    auto height = [&](int x, int y) {
        // The profile is a quarter circle rising to depth: with depth 3, a rim pixel (distance 1)
        // gets t 1/3 and height 3 * sqrt(1 - 4/9), about 2.24, and pixels off the mask get 0.
        double t = std::min(at(x, y) / 3.0 / depth, 1.0);
        return depth * std::sqrt(1.0 - (1.0 - t) * (1.0 - t));
    };
    double lz = 0.62;
    double norm = std::sqrt(lightX * lightX + lightY * lightY + lz * lz);
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            if (!Get(x, y)) continue;
            double gx = (height(x + 1, y) - height(x - 1, y)) / 2;
            double gy = (height(x, y + 1) - height(x, y - 1)) / 2;
            double nx = -gx, ny = -gy, nz = 1.0;
            double n = std::sqrt(nx * nx + ny * ny + nz * nz);
            double light = (nx * lightX + ny * lightY + nz * lz) / (n * norm);
            // Where the heights are flat, the normal is (0, 0, 1) and the default light gives
            // about 0.589, so the ramp input is about 0.644; the 0.999 cap keeps the undithered
            // index below the tone count.
            image.Set(x, y, ramp.At(std::clamp(0.5 * light + 0.35, 0.0, 0.999), x, y, dither));
        }
    }
}

void FillEllipse(Image& image, double cx, double cy, double rx, double ry, Rgb c)
{
    Mask mask(image.Width(), image.Height());
    mask.AddEllipse(cx, cy, rx, ry);
    mask.Fill(image, c);
}

void FillPolygon(Image& image, const std::vector<Point>& points, Rgb c)
{
    Mask mask(image.Width(), image.Height());
    mask.AddPolygon(points);
    mask.Fill(image, c);
}

void DrawLine(Image& image, Point a, Point b, double width, Rgb c)
{
    Mask mask(image.Width(), image.Height());
    mask.AddLine(a, b, width);
    mask.Fill(image, c);
}

void ShadeEllipse(Image& image, double cx, double cy, double rx, double ry, const Ramp& ramp, double dither)
{
    const double lx = -0.5, ly = -0.6, lz = 0.62;
    const double norm = std::sqrt(lx * lx + ly * ly + lz * lz);
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            double u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry;
            double r2 = u * u + v * v;
            if (r2 > 1.0) continue;
            double w = std::sqrt(1.0 - r2);
            double light = (u * lx + v * ly + w * lz) / norm;
            // At the centre the normal is (0, 0, 1), which gives light 0.62 / 0.997 = 0.622 and a
            // ramp input of about 0.711.
            image.Set(x, y, ramp.At(std::clamp(0.5 * light + 0.4, 0.0, 0.999), x, y, dither));
        }
    }
}

void DrawCircle(Image& image, double cx, double cy, double r, Rgb c)
{
    // The circle gets at least 16 points, otherwise eight per pixel of radius: r 10 plots 80
    // floored points.
    int steps = std::max(16, static_cast<int>(r * 8));
    for (int i = 0; i < steps; ++i) {
        double a = 2 * M_PI * i / steps;
        image.Set(static_cast<int>(std::floor(cx + r * std::cos(a))),
                  static_cast<int>(std::floor(cy + r * std::sin(a))), c);
    }
}

}  // namespace KyMedia
