/*
 * Builds image files in memory for the image tests and reads pixels back out of loaded images.
 * BMP, TGA, DDS and raw files are laid out field by field through ByteWriter, whose little-endian
 * methods chain by returning the writer. PNG, JPEG and TIFF files come from libpng, libjpeg and
 * libtiff, each aimed at an in-memory sink through its callback interface. LoadMemory passes
 * finished bytes to ImageLoadCore, FileParams wires C stdio into the load settings for reads from
 * disk, and PixelAt decodes one pixel through the image's pitch and pixel size.
 */
#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <png.h>
#include <tiffio.h>
extern "C" {
#include <jpeglib.h>
}

#include "memory/KyMemory.h"

namespace KyTest {

// Keeps only the low 8 bits of v; every writer method returns *this so that fields chain in file
// order.
ByteWriter& ByteWriter::U8(uint32_t v)
{
    bytes.push_back(static_cast<uint8_t>(v));
    return *this;
}
// Low byte first: U16(0x1234) appends 0x34 then 0x12, and bits above 16 fall away in the inner U8
// calls.
ByteWriter& ByteWriter::U16(uint32_t v) { return U8(v).U8(v >> 8); }
// U32(0x11223344) appends 44 33 22 11 through two U16 calls.
ByteWriter& ByteWriter::U32(uint32_t v) { return U16(v).U16(v >> 16); }
ByteWriter& ByteWriter::Raw(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return *this;
}
ByteWriter& ByteWriter::Text(const char* text) { return Raw(text, std::strlen(text)); }
// Appends count copies of value, used for reserved and zero-padded header areas.
ByteWriter& ByteWriter::Fill(size_t count, uint8_t value)
{
    bytes.insert(bytes.end(), count, value);
    return *this;
}

Bytes MakeBmp(int32_t width, int32_t height, int bitCount, uint32_t compression, const Bytes& palette,
              const Bytes& data, uint32_t headerSize)
{
    // Pixel data starts after the 14-byte file header, the info header and the palette; a 40-byte
    // header with two 4-byte palette entries puts it at 62.
    const uint32_t offset = 14 + headerSize + static_cast<uint32_t>(palette.size());
    ByteWriter w;
    // The file-size field is offset plus data size, and the two reserved words are zero.
    w.Text("BM").U32(offset + static_cast<uint32_t>(data.size())).U16(0).U16(0).U32(offset);
    // Width and height pass through uint32_t, which keeps their two's-complement bits, so a
    // negative height is written as given.
    w.U32(headerSize).U32(static_cast<uint32_t>(width)).U32(static_cast<uint32_t>(height)).U16(1).U16(bitCount);
    // The header tail holds compression, image size, two fields of 2835, and zero counts of used
    // and important colours.
    w.U32(compression).U32(static_cast<uint32_t>(data.size())).U32(2835).U32(2835).U32(0).U32(0);
    // Header sizes above 40 are padded with zeros so that the palette lands where the declared
    // size puts it.
    w.Fill(headerSize - 40, 0);
    w.Raw(palette.data(), palette.size()).Raw(data.data(), data.size());
    return w.bytes;
}

Bytes PadRows(const std::vector<Bytes>& rows)
{
    Bytes out;
    for (const Bytes& row : rows) {
        out.insert(out.end(), row.begin(), row.end());
        // (4 - size % 4) % 4 pads a 5-byte row with 3 zeros and an 8-byte row with none; the outer
        // % 4 keeps a multiple of 4 from gaining 4.
        out.insert(out.end(), (4 - row.size() % 4) % 4, 0);
    }
    return out;
}

Bytes MakeTga(const TgaSpec& s)
{
    ByteWriter w;
    // The 18-byte header in file order: id length taken from id, map type, image type, map first
    // entry and length, entry bits, x origin, y origin fixed at 0, width, height, depth and
    // descriptor.
    w.U8(static_cast<uint32_t>(s.id.size())).U8(s.mapType).U8(s.type).U16(s.mapFirst).U16(s.mapLength);
    w.U8(s.mapEntryBits).U16(s.xOrigin).U16(0).U16(s.width).U16(s.height).U8(s.depth).U8(s.descriptor);
    w.Raw(s.id.data(), s.id.size()).Raw(s.map.data(), s.map.size()).Raw(s.data.data(), s.data.size());
    // The optional footer holds two zero offsets, then the signature with its '.' and terminating
    // zero written as single bytes.
    if (s.footer) w.U32(0).U32(0).Text("TRUEVISION-XFILE").U8('.').U8(0);
    return w.bytes;
}

uint32_t FourCc(const char* t)
{
    // The first character goes in the lowest byte, so U32(FourCc(text)) writes the four characters
    // in their own order.
    return static_cast<uint32_t>(t[0]) | static_cast<uint32_t>(t[1]) << 8 | static_cast<uint32_t>(t[2]) << 16 |
           static_cast<uint32_t>(t[3]) << 24;
}

Bytes MakeDds(const DdsSpec& s)
{
    ByteWriter w;
    // Magic, then header size, flags, height, width, pitch, a zero depth and the mip count.
    // headerSize is written as given while the layout stays fixed at 124 bytes, so a wrong size
    // can be declared over a normal body.
    w.Text("DDS ").U32(s.headerSize).U32(s.flags).U32(s.height).U32(s.width).U32(s.pitch).U32(0).U32(s.mipCount);
    // 44 zero bytes fill the reserved area before the pixel format.
    w.Fill(44, 0);
    // The pixel-format block, its own size written as 32: flags, FourCC and bit count, then the
    // four masks.
    w.U32(32).U32(s.pfFlags).U32(s.fourCc).U32(s.rgbBits);
    for (uint32_t m : s.masks) w.U32(m);
    // Caps, caps2 and three zero words close the header, and the data follows at once.
    w.U32(s.caps).U32(s.caps2).U32(0).U32(0).U32(0);
    w.Raw(s.data.data(), s.data.size());
    return w.bytes;
}

Bytes MakeRaw(uint32_t widths, uint32_t width, uint32_t height, const Bytes& data)
{
    ByteWriter w;
    // Magic, then the width word, width and height as little-endian words, then data unchanged.
    w.Text("BGRA").U32(widths).U32(width).U32(height).Raw(data.data(), data.size());
    return w.bytes;
}

namespace {
void PngWrite(png_structp png, png_bytep data, size_t length)
{
    // The io pointer is the Bytes that MakePng registered, so each chunk libpng emits is appended
    // in order.
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Nothing is held outside the vector, so a flush has no work.
void PngFlush(png_structp) {}
}  // namespace

Bytes MakePng(const PngSpec& s)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp back here; the writer is destroyed, the test is marked
    // failed and no bytes are returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "PNG writer failed";
        return {};
    }
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
                 s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // Palette bytes are taken three at a time, and a trailing one or two bytes are dropped.
    for (size_t i = 0; i + 2 < s.palette.size(); i += 3)
        palette.push_back(png_color{s.palette[i], s.palette[i + 1], s.palette[i + 2]});
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_color_16 grey{};
    // tRNS is written only when palette alphas or a grey value are given. Without a grey value the
    // grey field stays 0 and no grey pointer is passed.
    if (!s.trns.empty() || s.trnsGrey >= 0) {
        grey.gray = static_cast<png_uint_16>(s.trnsGrey < 0 ? 0 : s.trnsGrey);
        png_set_tRNS(png, info, s.trns.empty() ? nullptr : s.trns.data(), static_cast<int>(s.trns.size()),
                     s.trnsGrey >= 0 ? &grey : nullptr);
    }
    png_write_info(png, info);
    std::vector<png_bytep> rows;
    // Each row must hold a full row of samples at the declared depth and colour type, and height
    // rows must be present.
    for (const Bytes& row : s.rows) rows.push_back(const_cast<png_bytep>(row.data()));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes MakeJpeg(int width, int height, int components, const Bytes& samples, int quality)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    // The standard error manager exits the process on a libjpeg error instead of returning here.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output and sets buffer and size when compression finishes; the
    // bytes are copied out and the buffer released with free.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    // in_color_space must be set before jpeg_set_defaults, which picks its defaults from it. Any
    // component count other than 1 or 3 is taken as CMYK.
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    // TRUE keeps the quantisation values within the baseline range.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows are packed with no padding: row r starts at r * width * components, so samples must
        // hold width * height * components bytes.
        JSAMPROW row =
            const_cast<JSAMPROW>(samples.data() + static_cast<size_t>(cinfo.next_scanline) * width * components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

namespace {
// Holds the backing bytes and the cursor that the libtiff callbacks share through the client
// handle; writes grow the bytes, while reads and seeks move the position.
struct TiffMemory {
    Bytes bytes;
    size_t position = 0;
};
tmsize_t TiffRead(thandle_t h, void* buffer, tmsize_t size)
{
    auto* m = static_cast<TiffMemory*>(h);
    // Copies at most what remains after position, so a cursor at or past the end reads 0 bytes.
    // With 10 bytes and position 8, a request for 5 returns 2.
    const size_t n =
        std::min<size_t>(static_cast<size_t>(size), m->bytes.size() - std::min(m->position, m->bytes.size()));
    std::memcpy(buffer, m->bytes.data() + m->position, n);
    m->position += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t TiffWrite(thandle_t h, void* buffer, tmsize_t size)
{
    auto* m = static_cast<TiffMemory*>(h);
    // Writing past the end grows the vector, so a seek beyond the end followed by a write leaves
    // zero bytes in the gap.
    if (m->position + static_cast<size_t>(size) > m->bytes.size())
        m->bytes.resize(m->position + static_cast<size_t>(size));
    std::memcpy(m->bytes.data() + m->position, buffer, static_cast<size_t>(size));
    m->position += static_cast<size_t>(size);
    return size;
}
toff_t TiffSeek(thandle_t h, toff_t offset, int whence)
{
    auto* m = static_cast<TiffMemory*>(h);
    // Any origin other than SEEK_SET and SEEK_CUR is counted from the end.
    if (whence == SEEK_SET) m->position = offset;
    else if (whence == SEEK_CUR) m->position += offset;
    else m->position = m->bytes.size() + offset;
    return m->position;
}
// The memory belongs to the caller's TiffMemory, so closing frees nothing.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffMemory*>(h)->bytes.size(); }
// Returning 0 tells libtiff the file is not mapped, so it reads through TiffRead.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}
}  // namespace

Bytes MakeTiff(int width, int height, const Bytes& rgba, bool bigEndian, uint32_t rowsPerStrip, uint16_t compression)
{
    TiffMemory memory;
    // Mode letter 'b' or 'l' sets big- or little-endian byte order for the written file.
    TIFF* tiff = TIFFClientOpen("test", bigEndian ? "wb" : "wl", &memory, TiffRead, TiffWrite, TiffSeek, TiffClose,
                                TiffSize, TiffMap, TiffUnmap);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    uint16_t extra = EXTRASAMPLE_ASSOCALPHA;  // read back unchanged
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    // With rowsPerStrip 0 the loop writes the whole image as one strip.
    const uint32_t strip = rowsPerStrip == 0 ? static_cast<uint32_t>(height) : rowsPerStrip;
    if (rowsPerStrip != 0) TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const uint32_t stripRows = std::min<uint32_t>(strip, static_cast<uint32_t>(height));
    // Strips are written in order, each starting at row * width * 4 in rgba; height 5 with 2 rows
    // per strip gives strips of 2, 2 and 1 rows.
    for (uint32_t row = 0, s = 0; row < static_cast<uint32_t>(height); row += stripRows, ++s) {
        const uint32_t n = std::min<uint32_t>(stripRows, static_cast<uint32_t>(height) - row);
        TIFFWriteEncodedStrip(tiff, s, const_cast<uint8_t*>(rgba.data() + size_t{row} * width * 4),
                              static_cast<tmsize_t>(n) * width * 4);
    }
    TIFFClose(tiff);
    return memory.bytes;
}

Bytes MakeTiffFrom(const TiffSpec& spec)
{
    TiffMemory memory;
    TIFF* tiff =
        TIFFClientOpen("test", "wl", &memory, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap);
    const uint32_t w = static_cast<uint32_t>(spec.width), h = static_cast<uint32_t>(spec.height);
    const uint32_t n = spec.samplesPerPixel;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, spec.samplesPerPixel);
    // The samples past the colour: the first of the kind extraSample names,
    // any further ones unspecified.
    const uint32_t colours = spec.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    if (n > colours) {
        std::vector<uint16_t> extra(n - colours, EXTRASAMPLE_UNSPECIFIED);
        extra[0] = spec.extraSample;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data());
    }
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, spec.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    if (spec.tileSide == 0) {
        // The strip layout is one strip of all rows, holding the whole sample buffer as given.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, h);
        TIFFWriteEncodedStrip(tiff, 0, const_cast<uint8_t*>(spec.samples.data()),
                              static_cast<tmsize_t>(spec.samples.size()));
    } else {
        const uint32_t side = spec.tileSide;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, side);
        Bytes tile(size_t{side} * side * n);
        // Tiles are visited one row of tiles at a time, and each starts zeroed so that the part
        // past the right or bottom edge stays 0. Width 20 with side 16 gives a second tile column
        // of 4 real columns and 12 zero ones.
        for (uint32_t ty = 0; ty < h; ty += side)
            for (uint32_t tx = 0; tx < w; tx += side) {
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = 0; y < side && ty + y < h; ++y)
                    for (uint32_t x = 0; x < side && tx + x < w; ++x)
                        std::memcpy(&tile[(size_t{y} * side + x) * n], &spec.samples[((ty + y) * w + tx + x) * n], n);
                TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0);
            }
    }
    TIFFClose(tiff);
    return memory.bytes;
}

int LoadMemory(const Bytes& file, KyLib::BaseImage* image, int mirror)
{
    KyLib::ImageLoadParams params;
    KyLib::ImageLoadParamsDefault(&params, 0);
    // The whole file goes in as a memory buffer with no name; its size is narrowed to 32 bits, and
    // the decoder's result is returned as it is.
    return KyLib::ImageLoadCore(&params, nullptr, file.data(), static_cast<uint32_t>(file.size()), 1, 0, mirror, image,
                                nullptr, nullptr);
}

namespace {
void* FileOpen(const char16_t* path, int32_t, int32_t, int32_t)
{
    std::string narrow;
    // Each UTF-16 unit is cut to its low byte, so only ASCII paths reach fopen unchanged. The
    // other arguments are ignored, and files always open for binary reading.
    for (const char16_t* p = path; *p; ++p) narrow += static_cast<char>(*p);
    return std::fopen(narrow.c_str(), "rb");
}
// fclose's 0 stays 0, and any failure becomes -1.
int32_t FileClose(void* f) { return std::fclose(static_cast<FILE*>(f)) == 0 ? 0 : -1; }
int64_t FileTell(void* f) { return std::ftell(static_cast<FILE*>(f)); }
int32_t FileSeek(void* f, int64_t offset, int32_t origin)
{
    // Origin 1 is taken as current, 2 as end, and anything else as start.
    return std::fseek(static_cast<FILE*>(f), static_cast<long>(offset),
                      origin == 1   ? SEEK_CUR
                      : origin == 2 ? SEEK_END
                                    : SEEK_SET);
}
uint32_t FileRead(void* buffer, uint32_t size, uint32_t count, void* f)
{
    // Returns the count of whole items read, as fread does.
    return static_cast<uint32_t>(std::fread(buffer, size, count, static_cast<FILE*>(f)));
}
// Returns -1 once the end-of-file flag is set and 0 before that.
int32_t FileEof(void* f) { return std::feof(static_cast<FILE*>(f)) ? -1 : 0; }
// Always reports 1.
int32_t FileIdle(void*) { return 1; }
}  // namespace

KyLib::ImageLoadParams FileParams()
{
    KyLib::ImageLoadParams params;
    KyLib::ImageLoadParamsDefault(&params, 0);
    // Starts from a value-initialised table so that entries not assigned below keep that initial
    // state.
    params.fileFunctions = KyLib::StreamFunctionTable{};
    params.fileFunctions.open = FileOpen;
    params.fileFunctions.close = FileClose;
    params.fileFunctions.tell = FileTell;
    params.fileFunctions.seek = FileSeek;
    params.fileFunctions.read = FileRead;
    params.fileFunctions.eof = FileEof;
    params.fileFunctions.idle = FileIdle;
    // The same callbacks fill the stream table by position, so their order must match
    // StreamFunctions' member order.
    params.fileStreamFunctions = KyLib::StreamFunctions{FileTell, FileSeek, FileRead, FileEof, FileIdle, FileClose};
    return params;
}

uint32_t PixelAt(const KyLib::BaseImage& image, int x, int y)
{
    const int bytes = image.format.bytesPerPixel;
    // The byte offset is y * pitch + x * bytes, with y widened to ptrdiff_t first; pitch 16 with
    // 4-byte pixels puts (2, 1) at byte 24. Views read correctly because they keep their parent's
    // pitch.
    return KyLib::LoadPixel(
        static_cast<const uint8_t*>(image.pixels) + static_cast<ptrdiff_t>(y) * image.pitch + x * bytes, bytes);
}

}  // namespace KyTest
