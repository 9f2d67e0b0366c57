// JPEG files through libjpeg, reading through the engine's streams.
#include <unistd.h>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

#include "image/KyImageDecodeUtil.h"
#include "image/KyImageLoad.h"
#include "memory/KyMemory.h"

namespace KyLib {
namespace {

// Size of the input buffer that each fill reads into; it is allocated once per decompressor in the
// permanent pool.
constexpr size_t kJpegBufferBytes = 4096;

// The callbacks cast cinfo->src back to this record, so pub must stay its first member.
struct JpegSourceRecord {
    jpeg_source_mgr pub;
    JOCTET* buffer;
    boolean startOfFile;
    StreamDescriptor* stream;
    int64_t end;  // absolute end of the stream
};

// pub comes first so that cinfo->err can be cast back to reach the jump buffer.
struct JpegErrorRecord {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Replaces libjpeg's default exit, which ends the process: it prints the message, then long-jumps
// back to the setjmp in DecodeJpeg.
void JpegErrorExit(j_common_ptr cinfo)
{
    cinfo->err->output_message(cinfo);
    std::longjmp(reinterpret_cast<JpegErrorRecord*>(cinfo->err)->jump, 1);
}

void JpegSourceInit(j_decompress_ptr cinfo) { reinterpret_cast<JpegSourceRecord*>(cinfo->src)->startOfFile = TRUE; }

boolean JpegSourceFill(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<JpegSourceRecord*>(cinfo->src);
    // Reads stop at the recorded end and at the buffer size: with 5000 bytes left the fills read
    // 4096, then 904.
    const int64_t left = src->end - StreamTell(src->stream);
    const uint32_t want = left >= static_cast<int64_t>(kJpegBufferBytes) ? kJpegBufferBytes
                          : left > 0                                     ? static_cast<uint32_t>(left)
                                                                         : 0;
    // What the read returned counts: a short read must not expose stale bytes.
    size_t n = want ? StreamReadBytes(src->stream, src->buffer, want) : 0;
    // Nothing was read. An empty input is fatal; later on, a fake end-of-image marker lets the
    // library finish with a warning instead of asking for more data.
    if (n == 0) {
        if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    src->startOfFile = FALSE;
    return TRUE;
}

// Refills as often as needed. Past the end each refill yields the two-byte marker, so count still
// falls and the loop ends.
void JpegSourceSkip(j_decompress_ptr cinfo, long count)
{
    if (count < 1) return;
    auto* src = reinterpret_cast<JpegSourceRecord*>(cinfo->src);
    while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
        count -= static_cast<long>(src->pub.bytes_in_buffer);
        JpegSourceFill(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void JpegSourceTerm(j_decompress_ptr) {}

// The record and its buffer are allocated once and reused if the decompressor is attached again.
// The empty buffer forces a fill on the first read.
void JpegSourceAttach(j_decompress_ptr cinfo, StreamDescriptor* stream)
{
    if (!cinfo->src) {
        auto* src = static_cast<JpegSourceRecord*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegSourceRecord)));
        src->buffer = static_cast<JOCTET*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kJpegBufferBytes));
        cinfo->src = &src->pub;
    }
    auto* src = reinterpret_cast<JpegSourceRecord*>(cinfo->src);
    src->pub.init_source = JpegSourceInit;
    src->pub.fill_input_buffer = JpegSourceFill;
    src->pub.skip_input_data = JpegSourceSkip;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = JpegSourceTerm;
    src->stream = stream;
    const int64_t end = StreamSize(stream);
    // A negative size counts as 0, so the first fill reports an empty input.
    src->end = end < 0 ? 0 : end;
    src->pub.next_input_byte = nullptr;
    src->pub.bytes_in_buffer = 0;
}

// Everything that must survive a long jump back into the decoder.
struct JpegDecodeState {
    jpeg_decompress_struct cinfo;
    JpegErrorRecord error;
    // Output block during decoding; DecodeJpeg frees it unless DecodeJpegWith handed it to the
    // image and cleared it.
    uint8_t* pixels;
};

// Any libjpeg error long-jumps out of this function and leaves st->pixels for DecodeJpeg to free.
// Returns 0 or -1.
int DecodeJpegWith(JpegDecodeState* st, BaseImage* image, int sizeOnly)
{
    jpeg_decompress_struct* cinfo = &st->cinfo;
    jpeg_read_header(cinfo, TRUE);
    // Size-only gives the header dimensions with no pixels and pitch 0.
    if (sizeOnly) {
        image->width = static_cast<int32_t>(cinfo->image_width);
        image->height = static_cast<int32_t>(cinfo->image_height);
        image->pitch = 0;
        return 0;
    }
    // The library's own working memory grows with the declared size: refuse
    // sizes past the limits before it allocates anything for them.
    size_t declared = 0;
    if (!ImageBytes(cinfo->image_width, cinfo->image_height, cinfo->num_components, &declared))
        return ImageDecodeRefuse(u"JPEG", u"size");
    // The library's memory pool is capped at the same image limit.
    cinfo->mem->max_memory_to_use = static_cast<long>(kImageMaxBytes);
#ifdef JCS_EXTENSIONS
    // The library's own colour conversion can store colour blue first: the
    // same bytes as the swap below, without a second pass.
    const bool libraryBgr = cinfo->out_color_space == JCS_RGB;
    if (libraryBgr) cinfo->out_color_space = JCS_EXT_BGR;
#else
    const bool libraryBgr = false;
#endif
    jpeg_start_decompress(cinfo);
    const int c = cinfo->output_components;
    // Four-component output is stored at three bytes per pixel: width 100 with c 4 gives pitch
    // 300.
    const int b = c == 4 ? 3 : c;
    const int64_t pitch = int64_t{cinfo->output_width} * b;
    size_t bytes = 0;
    if ((c != 1 && c != 3 && c != 4) || cinfo->output_width > kImageMaxSide ||
        !ImageRowsBytes(pitch, cinfo->output_height, &bytes))
        return ImageDecodeRefuse(u"JPEG", c != 1 && c != 3 && c != 4 ? u"components" : u"size");
    st->pixels = static_cast<uint8_t*>(KY_ALLOC(bytes));
    if (!st->pixels) return -1;
    // Four-component rows are wider than the output row, so they need a scratch row of 4 bytes per
    // pixel in the image pool.
    JSAMPARRAY sample = c == 4 ? (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                             cinfo->output_width * 4, 1)
                               : nullptr;
    const uint32_t width = cinfo->output_width;
    while (cinfo->output_scanline < cinfo->output_height) {
        uint8_t* out = st->pixels + static_cast<size_t>(cinfo->output_scanline) * static_cast<size_t>(pitch);
        if (c != 4) {
            // Grey and colour rows are read in place; colour is then stored
            // blue first.
            JSAMPROW row = out;
            jpeg_read_scanlines(cinfo, &row, 1);
            if (c == 3 && !libraryBgr)
                for (uint32_t x = 0; x < width; ++x) std::swap(out[3 * x], out[3 * x + 2]);
            continue;
        }
        jpeg_read_scanlines(cinfo, sample, 1);
        const uint8_t* in = sample[0];
        // Each channel is scaled by the fourth component and written in reverse order: input
        // 200,100,50 with k 128 gives 25,50,100.
        for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
            const uint32_t k = in[3];
            out[0] = static_cast<uint8_t>(in[2] * k / 255);
            out[1] = static_cast<uint8_t>(in[1] * k / 255);
            out[2] = static_cast<uint8_t>(in[0] * k / 255);
        }
    }
    jpeg_finish_decompress(cinfo);
    image->width = static_cast<int32_t>(cinfo->output_width);
    image->height = static_cast<int32_t>(cinfo->output_height);
    image->pitch = static_cast<int32_t>(pitch);
    if (c == 1) MakeGrayColorFormat(&image->format);
    else MakeFullColorFormat(&image->format);
    // Ownership of the block moves to the image; clearing st->pixels stops DecodeJpeg from freeing
    // it.
    image->pixels = st->pixels;
    st->pixels = nullptr;
    return 0;
}

}  // namespace

int DecodeJpeg(StreamDescriptor* stream, BaseImage* image, int sizeOnly)
{
    uint8_t first = 0;
    // Only data that starts with 0xFF is tried. The stream is rewound either way, so the next
    // decoder starts at 0.
    const bool marker = StreamReadExact(stream, &first, 1) && first == 0xFF;
    StreamSeek(stream, 0, kStreamSeekSet);
    if (!marker) return -1;
    // The decoder's state lives in one tracked block so that nothing on this
    // frame changes between the jump point and a long jump back to it.
    auto* st = static_cast<JpegDecodeState*>(KY_ALLOC_ZEROED(sizeof(JpegDecodeState)));
    if (!st) return -1;
    st->cinfo.err = jpeg_std_error(&st->error.pub);
    st->error.pub.error_exit = JpegErrorExit;
    // Written after setjmp; after a long jump it keeps -1.
    volatile int result = -1;
    if (setjmp(st->error.jump) == 0) {
        jpeg_create_decompress(&st->cinfo);
        JpegSourceAttach(&st->cinfo, stream);
        result = DecodeJpegWith(st, image, sizeOnly);
    }
    // Reached both after a normal return and after a long jump. It frees the library state, any
    // unclaimed pixel block and the state block.
    jpeg_destroy_decompress(&st->cinfo);
    KY_FREE(st->pixels);
    KY_FREE(st);
    // On failure the image is zeroed, so no partial fields remain.
    if (result != 0) std::memset(image, 0, sizeof *image);
    return result;
}

// Creates a unique read-write temporary file under TMPDIR, or /tmp when TMPDIR is unset or empty.
// Returns null when the name does not fit 512 bytes or creation fails.
std::FILE* OpenJpegBackingStoreFile()
{
    const char* folder = std::getenv("TMPDIR");
    if (!folder || !*folder) folder = "/tmp";
    char name[512];
    if (std::snprintf(name, sizeof name, "%s/tmpXXXXXX", folder) >= static_cast<int>(sizeof name)) return nullptr;
    const int fd = mkstemp(name);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "w+b");
    // The descriptor is closed when wrapping it fails.
    if (!file) close(fd);
    return file;
}

}  // namespace KyLib
