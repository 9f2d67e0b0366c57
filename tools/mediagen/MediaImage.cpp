/*
 * The Image raster treats kKey pixels as transparent, and PNG output is written from it. Stamp,
 * Opaque and Outline honour the key, while Paste, Crop and Scaled copy it like any colour, and
 * writes go through Set, which drops out-of-range coordinates. EncodePng drives libpng into an
 * in-memory buffer and turns its errors into exceptions; WriteFile stores the bytes.
 */
#include "MediaImage.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace KyMedia {

Rgb Mix(Rgb a, Rgb b, double t)
{
    auto channel = [t](uint8_t x, uint8_t y) {
        double v = x + (y - x) * t;
        // Values round to nearest: mixing 0 and 255 at t 0.5 gives 127.5, which becomes 128, and
        // the clamp holds any t outside 0..1 within a byte.
        return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
    };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

Image::Image(int width, int height, Rgb fill)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, fill)
{
}

void Image::Fill(Rgb c)
{
    for (Rgb& p : pixels_) p = c;
}

void Image::FillRect(int x, int y, int w, int h, Rgb c)
{
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) Set(i, j, c);
}

void Image::Stamp(const Image& src, int x, int y, bool mirror)
{
    for (int j = 0; j < src.height_; ++j) {
        for (int i = 0; i < src.width_; ++i) {
            // Column i takes source column width - 1 - i, so the source is read from its right
            // edge.
            Rgb c = src.Get(mirror ? src.width_ - 1 - i : i, j);
            if (!(c == kKey)) Set(x + i, y + j, c);
        }
    }
}

void Image::Paste(const Image& src, int x, int y)
{
    for (int j = 0; j < src.height_; ++j)
        for (int i = 0; i < src.width_; ++i) Set(x + i, y + j, src.Get(i, j));
}

Image Image::Crop(int x, int y, int w, int h) const
{
    // The new image starts as kKey, so any part of the rectangle outside this picture comes out
    // transparent.
    Image out(w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            if (Inside(x + i, y + j)) out.Set(i, j, Get(x + i, y + j));
    return out;
}

Image Image::Mirrored() const
{
    Image out(width_, height_);
    // Stamping onto a key-filled image leaves transparent pixels transparent, so the result is a
    // plain left-right flip.
    out.Stamp(*this, 0, 0, true);
    return out;
}

Image Image::Scaled(int factor) const
{
    Image out(width_ * factor, height_ * factor);
    for (int j = 0; j < out.height_; ++j)
        for (int i = 0; i < out.width_; ++i) out.Set(i, j, Get(i / factor, j / factor));
    return out;
}

void Image::Outline(Rgb c)
{
    std::vector<size_t> rim;
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            if (Opaque(x, y)) continue;
            if (Opaque(x - 1, y) || Opaque(x + 1, y) || Opaque(x, y - 1) || Opaque(x, y + 1))
                rim.push_back(Index(x, y));
        }
    }
    // Painting only after the scan keeps new rim pixels from counting as opaque, which would
    // spread the rim outwards.
    for (size_t i : rim) pixels_[i] = c;
}

void Image::Recolour(Rgb from, Rgb to)
{
    for (Rgb& p : pixels_)
        if (p == from) p = to;
}

namespace {

void OnPngError(png_structp png, png_const_charp message)
{
    // The error pointer is the string registered in EncodePng, so the message is stored there
    // before the jump back to its setjmp.
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    *text = message;
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void AppendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    // Each chunk libpng produces is appended to the vector passed to png_set_write_fn.
    out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

}  // namespace

std::vector<uint8_t> EncodePng(const Image& image)
{
    // What changes while libpng may jump back lives on the heap.
    struct State {
        std::vector<uint8_t> bytes;
        std::string error;
        std::vector<png_byte> row;
    };
    auto state = std::make_unique<State>();
    state->row.resize(static_cast<size_t>(image.Width()) * 3);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state->error, OnPngError, OnPngWarning);
    if (!png) throw std::runtime_error("png_create_write_struct failed");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("png_create_info_struct failed");
    }
    // setjmp returns nonzero when OnPngError jumps back; both structs are freed before the message
    // is thrown.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("PNG encoding failed: " + state->error);
    }
    png_set_write_fn(png, &state->bytes, AppendBytes, FlushNothing);
    png_set_IHDR(png, info, image.Width(), image.Height(), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    png_byte* row = state->row.data();
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            Rgb c = image.Get(x, y);
            row[x * 3 + 0] = c.r;
            row[x * 3 + 1] = c.g;
            row[x * 3 + 2] = c.b;
        }
        // Each row is repacked as three bytes per pixel in the order r, g, b.
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::move(state->bytes);
}

void WritePng(const Image& image, const std::string& path) { WriteFile(path, EncodePng(image)); }

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) throw std::runtime_error("cannot create " + path);
    // Empty data skips fwrite and leaves an empty file.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        throw std::runtime_error("cannot write " + path);
    // Releasing before fclose lets a close failure be reported; the unique_ptr closes the file
    // itself only when an earlier step throws.
    if (std::fclose(file.release()) != 0) throw std::runtime_error("cannot close " + path);
}

}  // namespace KyMedia
