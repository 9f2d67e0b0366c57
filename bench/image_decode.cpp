// Decoding a 1024 x 1024 RGBA PNG and a 1024 x 1024 JPEG into an image,
// side by side with plain library decoding of the same bytes.
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <png.h>
extern "C" {
#include <jpeglib.h>
}

#include "image/KyImage.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Encodes one synthetic 1024 x 1024 picture once per process into an in-memory RGBA PNG and an RGB
// JPEG. It then times the engine's ImageLoadCore on each file against a direct libpng or libjpeg
// decode of the same bytes into a malloc'd buffer. Both files are built lazily by function-local
// statics, so the encoding happens before the first timed loop that needs them. libpng's I/O goes
// through callbacks that append to, or read from, a byte vector. Every benchmark counts decoded
// pixels as items.
constexpr int kSide = 1024;

// A picture with smooth areas and edges, so both codecs do typical work.
uint8_t Sample(int x, int y, int c)
{
    // Worked example: Sample(100, 200, 1) is (200 + 400 + 0) & 0xFF = 88, and 20000 >> 9 & 0x1F =
    // 7, so 88 ^ 7 = 95. The 64-pixel checker adds 90 on alternate squares to make edges.
    const int v = (x * (c + 1) + y * (3 - c) + ((x / 64 + y / 64) % 2) * 90) & 0xFF;
    return static_cast<uint8_t>(v ^ ((x * y) >> 9 & 0x1F));
}

void PngWrite(png_structp png, png_bytep data, size_t length)
{
    // The I/O pointer is the Bytes vector handed to png_set_write_fn, and each chunk libpng emits
    // is appended to it.
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Nothing is buffered outside the vector, so flushing has nothing to do.
void PngFlush(png_structp) {}

const Bytes& PngFile()
{
    static const Bytes file = [] {
        Bytes out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_write_fn(png, &out, PngWrite, PngFlush);
        png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        Bytes row(kSide * 4);
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x)
                for (int c = 0; c < 4; ++c)
                    row[x * 4 + c] = c == 3 ? static_cast<uint8_t>(255 - (x ^ y)) : Sample(x, y, c);
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        return out;
    }();
    return file;
}

const Bytes& JpegFile()
{
    static const Bytes file = [] {
        jpeg_compress_struct cinfo{};
        jpeg_error_mgr err{};
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        // jpeg_mem_dest allocates the output buffer and sets size; the buffer is copied into the
        // vector and freed after jpeg_finish_compress.
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = cinfo.image_height = kSide;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        Bytes row(kSide * 3);
        while (cinfo.next_scanline < cinfo.image_height) {
            const int y = static_cast<int>(cinfo.next_scanline);
            for (int x = 0; x < kSide; ++x)
                for (int c = 0; c < 3; ++c) row[x * 3 + c] = Sample(x, y, c);
            JSAMPROW p = row.data();
            jpeg_write_scanlines(&cinfo, &p, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        Bytes out(buffer, buffer + size);
        std::free(buffer);
        return out;
    }();
    return file;
}

void EngineDecode(benchmark::State& state, const Bytes& file)
{
    KyLib::ImageLoadParams params;
    KyLib::ImageLoadParamsDefault(&params, 0);
    for (auto _ : state) {
        KyLib::BaseImage image{};
        if (KyLib::ImageLoadCore(&params, nullptr, file.data(), static_cast<uint32_t>(file.size()), 1, 0, 0, &image,
                                 nullptr, nullptr) != 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.pixels);
        KyLib::BaseImageRelease(&image);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// A read cursor over an encoded file, used by PngRead.
struct PngMemory {
    const Bytes* file;
    size_t position;
};
void PngRead(png_structp png, png_bytep out, size_t length)
{
    auto* m = static_cast<PngMemory*>(png_get_io_ptr(png));
    // A request past the end raises a libpng error, which does not return here, so memcpy never
    // reads beyond the file.
    if (m->position + length > m->file->size()) png_error(png, "short");
    std::memcpy(out, m->file->data() + m->position, length);
    m->position += length;
}

void BM_PngEngine(benchmark::State& state) { EngineDecode(state, PngFile()); }
void BM_PngPlainLibpng(benchmark::State& state)
{
    const Bytes& file = PngFile();
    for (auto _ : state) {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        PngMemory m{&file, 0};
        png_set_read_fn(png, &m, PngRead);
        png_read_info(png, info);
        // Row bytes are queried after png_read_update_info so they match the output format; with
        // no transforms set, this is 4096 for 8-bit RGBA.
        png_read_update_info(png, info);
        const size_t rowBytes = png_get_rowbytes(png, info);
        auto* pixels = static_cast<uint8_t*>(std::malloc(rowBytes * kSide));
        std::vector<png_bytep> rows(kSide);
        // Each row pointer aims into one contiguous buffer, so png_read_image fills it top to
        // bottom.
        for (int y = 0; y < kSide; ++y) rows[y] = pixels + y * rowBytes;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_JpegEngine(benchmark::State& state) { EngineDecode(state, JpegFile()); }
void BM_JpegPlainLibjpeg(benchmark::State& state)
{
    const Bytes& file = JpegFile();
    for (auto _ : state) {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr err{};
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, file.data(), file.size());
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        // output_components is 3 for this RGB file, so a row is 3072 bytes.
        const size_t rowBytes = size_t{cinfo.output_width} * cinfo.output_components;
        auto* pixels = static_cast<uint8_t*>(std::malloc(rowBytes * cinfo.output_height));
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = pixels + rowBytes * cinfo.output_scanline;
            // Each call advances output_scanline, which places the next row.
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

BENCHMARK(BM_PngEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngPlainLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegPlainLibjpeg)->Unit(benchmark::kMillisecond);

}  // namespace
