#pragma once
// Truecolour pictures for the media generator: a plain RGB raster in which
// the colour key (255, 0, 255) marks transparent pixels, with the few
// operations the sheets need (stamping, mirroring, outlining, scaling) and a
// PNG writer.
#include <cstdint>
#include <string>
#include <vector>

namespace KyMedia {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A colour written as 0xRRGGBB.
constexpr Rgb Hex(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// The colour that the game treats as transparent in every sheet.
inline constexpr Rgb kKey{255, 0, 255};

// Linear mix of two colours, t = 0 gives a, t = 1 gives b.
Rgb Mix(Rgb a, Rgb b, double t);

class Image {
public:
    Image() = default;
    Image(int width, int height, Rgb fill = kKey);

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    Rgb Get(int x, int y) const { return pixels_[Index(x, y)]; }
    // Writes a pixel; coordinates outside the picture are ignored.
    void Set(int x, int y, Rgb c)
    {
        if (Inside(x, y)) pixels_[Index(x, y)] = c;
    }
    bool Opaque(int x, int y) const { return Inside(x, y) && !(Get(x, y) == kKey); }

    void Fill(Rgb c);
    void FillRect(int x, int y, int w, int h, Rgb c);

    // Copies the opaque pixels of src with its top-left corner at (x, y),
    // mirrored left-right when mirror is set.
    void Stamp(const Image& src, int x, int y, bool mirror = false);
    // Copies every pixel of src (transparent ones too).
    void Paste(const Image& src, int x, int y);
    Image Crop(int x, int y, int w, int h) const;
    Image Mirrored() const;
    Image Scaled(int factor) const;

    // Paints every transparent pixel that touches an opaque one (sharing an
    // edge) in the outline colour: a one-pixel dark rim around the shape.
    void Outline(Rgb c);
    // Replaces one colour by another everywhere.
    void Recolour(Rgb from, Rgb to);

    const std::vector<Rgb>& Pixels() const { return pixels_; }

private:
    size_t Index(int x, int y) const { return static_cast<size_t>(y) * width_ + x; }

    int width_ = 0;
    int height_ = 0;
    std::vector<Rgb> pixels_;
};

// Encodes the picture as an 8-bit RGB PNG without alpha; the bytes depend
// only on the pixels. Throws std::runtime_error on failure.
std::vector<uint8_t> EncodePng(const Image& image);
void WritePng(const Image& image, const std::string& path);

// Writes bytes to a file, replacing it. Throws std::runtime_error on failure.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace KyMedia
