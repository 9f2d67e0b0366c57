/*
 * Drives image loading. ImageLoadParamsDefault fills a parameter record from the global state and
 * the stream tables. ImageLoadCore opens a file or memory stream and passes it to
 * ImageDecodeStream, which tries user, platform and table decoders in turn, each from offset 0.
 * The result goes out as a BaseImage or is converted into DIB header and bits. Narrow-path entries
 * first convert the path to the wide code, and the alpha variants load a second image from a
 * derived "_a" name or a second memory block.
 */
#include "image/KyImageLoad.h"

#include <cstring>

#include "image/KyImageOps.h"
#include "memory/KyMemory.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"

namespace KyLib {

// Global defaults that ImageLoadParamsDefault copies into each load's parameters.
constinit ImageSystemStateRecord ImageSystemState{};

// Tried in this order, stopping at the first decoder that returns 0; the null entry ends the walk.
const ImageDecoder ImageDecoderTable[] = {DecodeBmp, DecodeJpeg, DecodePng,     DecodeTga,
                                          DecodeDds, DecodeTiff, DecodeRawBgra, nullptr};

namespace {

// Decoders registered by the application; this program registers none.
constinit ImageUserDecoder gUserDecoders[kImageUserDecoderMax] = {};
constinit int32_t gUserDecoderCount = 0;
// Decoders of the platform part; none on this platform.
const ImageDecoder kPlatformDecoders[] = {nullptr};

int PlatformImageStartUp() { return 0; }
int PlatformImageShutDown() { return 0; }

constexpr int kPathLocalUnits = 512;
constexpr int kAlphaPathBytes = 3072;

// The path of the current narrow code page in the engine's wide code, in
// `local` or in a block the caller frees (*block).
const char16_t* WidePath(const char* path, char16_t* local, char16_t** block)
{
    *block = nullptr;
    if (!path) return nullptr;
    if (CodePageSettings.characterSet == 0) CharSetDefaultsInit();
    const int32_t narrow = CodePageSettings.narrowCodePage, wide = CodePageSettings.wideCodePage;
    // Room for the converted text is the narrow length plus 16 units: a 600-unit path needs 616
    // units, which exceeds the local buffer and takes a heap block.
    const int units = CodeStrLength(narrow, path) + 16;
    char16_t* buffer = local;
    if (units > kPathLocalUnits) {
        *block = static_cast<char16_t*>(KY_ALLOC(static_cast<size_t>(units) * 2));
        if (!*block) return nullptr;
        buffer = *block;
    }
    // The converter receives the capacity in bytes, two per unit.
    const int capacity = units > kPathLocalUnits ? units : kPathLocalUnits;
    if (CodeTextConvert(path, narrow, buffer, static_cast<uint32_t>(capacity) * 2, wide) == 0) {
        KY_FREE(*block);
        *block = nullptr;
        return nullptr;
    }
    return buffer;
}

// Closes the source once; later calls do nothing.
void CloseSource(StreamDescriptor* s)
{
    // Null data marks a closed source, so every exit path may call this.
    if (s->data) s->functions.close(s->data);
    s->data = nullptr;
}

}  // namespace

int ImageSystemStartUp()
{
    // A second start fails with -1; the flag is set only after the platform hook succeeds.
    if (ImageSystemState.started) return -1;
    if (PlatformImageStartUp() != 0) return -1;
    ImageSystemState.started = 1;
    return 0;
}

int ImageSystemShutDown()
{
    if (!ImageSystemState.started) return -1;
    if (PlatformImageShutDown() != 0) return -1;
    ImageSystemState.started = 0;
    return 0;
}

// Copies the registered decoder list into params and returns the size-only flag unchanged.
int ImageLoadParamsDecoders(ImageLoadParams* params, int sizeOnly)
{
    std::memcpy(params->userDecoders, gUserDecoders, sizeof gUserDecoders);
    params->userDecoderCount = gUserDecoderCount;
    params->sizeOnly = sizeOnly;
    return sizeOnly;
}

int ImageLoadParamsDefault(ImageLoadParams* params, int sizeOnly)
{
    ImageLoadParamsDecoders(params, sizeOnly);
    params->fileFunctions = *StreamTableQuery();
    params->fileStreamFunctions = *FileStreamFunctionsQuery();
    params->memoryStreamFunctions = *MemoryStreamFunctionsQuery();
    params->premultipliedAlphaLoad = ImageSystemState.premultipliedAlphaLoad;
    params->colorKeyUse = ImageSystemState.colorKeyUse;
    params->colorKey = ImageSystemState.colorKey;
    return 0;
}

int ImageDecodeStream(const ImageLoadParams* params, StreamDescriptor* stream, BaseImage* image)
{
    // Every attempt rewinds the stream and clears the image, so each decoder starts fresh whatever
    // the previous one read or wrote.
    auto attempt = [&](auto&& call) {
        StreamSeek(stream, 0, kStreamSeekSet);
        std::memset(image, 0, sizeof *image);
        if (call() == 0) return true;
        // A decoder that refuses leaves nothing behind; make sure of it.
        if (image->pixels) BaseImageRelease(image);
        return false;
    };
    std::memset(image, 0, sizeof *image);
    // The count is clamped to the array size as well. User decoders receive no size-only flag.
    for (int i = 0; i < params->userDecoderCount && i < kImageUserDecoderMax; ++i) {
        if (params->userDecoders[i] && attempt([&] { return params->userDecoders[i](stream, image); })) return 0;
    }
    for (const ImageDecoder* d = kPlatformDecoders; *d; ++d)
        if (attempt([&] { return (*d)(stream, image, params->sizeOnly); })) return 0;
    for (const ImageDecoder* d = ImageDecoderTable; *d; ++d)
        if (attempt([&] { return (*d)(stream, image, params->sizeOnly); })) return 0;
    // No decoder recognised the data.
    return -1;
}

int ImageLoadCore(const ImageLoadParams* params, const char16_t* path, const void* memory, uint32_t memorySize,
                  int memoryFlag, int dibFlag, int mirrorFlag, BaseImage* imageOut, BITMAPINFO** infoOut,
                  void** bitsOut)
{
    // Nowhere to put the image: refused before anything is read.
    if (!params || (!dibFlag && !imageOut)) return -1;
    StreamDescriptor stream{};
    if (memoryFlag) {
        if (!memory) return -1;
        stream.data = MemoryStreamDataCreate(memory, memorySize);
        if (!stream.data) return -1;
        stream.functions = params->memoryStreamFunctions;
    } else {
        if (!path || !params->fileFunctions.open) return -1;
        stream.data = params->fileFunctions.open(path, 0, 1, 0);
        if (!stream.data) return -1;
        stream.functions = params->fileStreamFunctions;
    }

    BaseImage image{};
    // After a failed decode the source is closed here. After a success a memory source is closed
    // at once and a file source at the end.
    if (ImageDecodeStream(params, &stream, &image) != 0) {
        CloseSource(&stream);
        return -1;
    }
    if (memoryFlag) CloseSource(&stream);

    // Mirroring needs uncompressed pixels, so DXT data is expanded first; either failure releases
    // the image.
    if (mirrorFlag == 1 && (BaseImageExpandDxt(&image, 1) != 0 || BaseImageMirrorH(&image) != 0)) {
        BaseImageRelease(&image);
        CloseSource(&stream);
        return -1;
    }

    if (dibFlag) {
        // DXT data is expanded first here too. The info block is sized for a header and a full
        // palette.
        auto* info = BaseImageExpandDxt(&image, 1) == 0 ? static_cast<BITMAPINFO*>(KY_ALLOC(kDibInfoBytes)) : nullptr;
        if (!info) {
            BaseImageRelease(&image);
            CloseSource(&stream);
            return -1;
        }
        void* bits = nullptr;
        const int result = BaseImageToDibData(&image, info, &bits, 0, 0);
        if (result < 0) {
            KY_FREE(info);
            BaseImageRelease(&image);
            CloseSource(&stream);
            return -1;
        }
        // Result 1 means the conversion copied the pixels, so the image's own block is no longer
        // needed.
        if (result == 1) {
            BaseImageRelease(&image);  // the DIB has bits of its own
        }
        // With 0 the image's block is the DIB's bits and now belongs to it.
        if (infoOut) *infoOut = info;
        else KY_FREE(info);
        if (bitsOut) *bitsOut = bits;
        else KY_FREE(bits);
    } else {
        *imageOut = image;
    }
    CloseSource(&stream);
    return 0;
}

int ImageLoadA(const char* path, const void* memory, uint32_t memorySize, int memoryFlag, int dibFlag, int mirrorFlag,
               BaseImage* imageOut, BITMAPINFO** infoOut, void** bitsOut)
{
    char16_t local[kPathLocalUnits];
    char16_t* block = nullptr;
    const char16_t* wide = WidePath(path, local, &block);
    // A path that cannot be converted fails; a null path passes on as null for memory loads.
    if (path && !wide) return -1;
    ImageLoadParams params;
    ImageLoadParamsDefault(&params, 0);
    const int result =
        ImageLoadCore(&params, wide, memory, memorySize, memoryFlag, dibFlag, mirrorFlag, imageOut, infoOut, bitsOut);
    KY_FREE(block);
    return result;
}

int ImageLoadToBaseImageA(const char* path, const void* memory, uint32_t memorySize, int memoryFlag,
                          BaseImage* imageOut, int mirrorFlag)
{
    return ImageLoadA(path, memory, memorySize, memoryFlag, 0, mirrorFlag, imageOut, nullptr, nullptr);
}

// Copies the path up to its last dot anywhere, inserts "_a", then appends the rest; with no dot,
// "_a" goes at the end. Length plus 2 must stay below capacity so the terminator fits: 100 bytes
// give 50 units, so paths of up to 47 units fit.
int AlphaImagePathMake(const char16_t* path, char16_t* out, int bytes)
{
    const int capacity = bytes / 2;
    if (capacity <= 0) return -1;
    out[0] = 0;
    if (!path) return -1;
    int length = 0, dot = -1;
    for (; path[length]; ++length)
        if (path[length] == u'.') dot = length;
    if (dot < 0) dot = length;
    if (length + 2 >= capacity) return -1;
    int o = 0;
    for (int i = 0; i < dot; ++i) out[o++] = path[i];
    out[o++] = u'_';
    out[o++] = u'a';
    for (int i = dot; i < length; ++i) out[o++] = path[i];
    out[o] = 0;
    return 0;
}

int ImageLoadWithAlphaCore(const ImageLoadParams* params, const char16_t* path, const void* colorMemory,
                           uint32_t colorSize, int memoryFlag, const void* alphaMemory, uint32_t alphaSize,
                           int alphaSource, BaseImage* colorOut, BaseImage* alphaOut, int mirrorFlag)
{
    if (ImageLoadCore(params, path, colorMemory, colorSize, memoryFlag, 0, mirrorFlag, colorOut, nullptr, nullptr) != 0)
        return -1;
    // With no alpha target it returns 1, as when only the colour image loaded.
    if (!alphaOut) return 1;
    int result = -1;
    if (alphaSource == 0) {
        // A memory load has no name to derive the alpha file from.
        char16_t alphaPath[kAlphaPathBytes / 2];
        if (path && AlphaImagePathMake(path, alphaPath, kAlphaPathBytes) == 0)
            result = ImageLoadCore(params, alphaPath, nullptr, 0, 0, 0, mirrorFlag, alphaOut, nullptr, nullptr);
    } else if (alphaSource == 1) {
        result = ImageLoadCore(params, nullptr, alphaMemory, alphaSize, 1, 0, mirrorFlag, alphaOut, nullptr, nullptr);
    }
    // A failed alpha load or an unknown alpha source still reports 1 and leaves colorOut loaded.
    return result == 0 ? 0 : 1;
}

int ImageLoadWithAlphaW(const char16_t* path, const void* colorMemory, uint32_t colorSize, int memoryFlag,
                        const void* alphaMemory, uint32_t alphaSize, int alphaSource, BaseImage* colorOut,
                        BaseImage* alphaOut, int mirrorFlag)
{
    ImageLoadParams params;
    ImageLoadParamsDefault(&params, 0);
    return ImageLoadWithAlphaCore(&params, path, colorMemory, colorSize, memoryFlag, alphaMemory, alphaSize,
                                  alphaSource, colorOut, alphaOut, mirrorFlag);
}

int ImageLoadWithAlphaA(const char* path, const void* colorMemory, uint32_t colorSize, int memoryFlag,
                        const void* alphaMemory, uint32_t alphaSize, int alphaSource, BaseImage* colorOut,
                        BaseImage* alphaOut, int mirrorFlag)
{
    char16_t local[kPathLocalUnits];
    char16_t* block = nullptr;
    const char16_t* wide = WidePath(path, local, &block);
    if (path && !wide) return -1;
    const int result = ImageLoadWithAlphaW(wide, colorMemory, colorSize, memoryFlag, alphaMemory, alphaSize,
                                           alphaSource, colorOut, alphaOut, mirrorFlag);
    KY_FREE(block);
    return result;
}

// Loads straight to DIB data and builds a bitmap from it; info and bits are freed once
// CreateDIBGraph returns.
HBITMAP ImageLoadAsDib(const char16_t* path, const void* memory, uint32_t memorySize, int memoryFlag, int mirrorFlag,
                       const ColorFormatDesc* requested)
{
    ImageLoadParams params;
    ImageLoadParamsDefault(&params, 0);
    BITMAPINFO* info = nullptr;
    void* bits = nullptr;
    if (ImageLoadCore(&params, path, memory, memorySize, memoryFlag, 1, mirrorFlag, nullptr, &info, &bits) != 0)
        return nullptr;
    HBITMAP bitmap = CreateDIBGraph(info, bits, 0, requested);
    KY_FREE(info);
    KY_FREE(bits);
    return bitmap;
}

HBITMAP ImageFileLoadAsDib(const char16_t* path, int mirrorFlag, const ColorFormatDesc* requested)
{
    return ImageLoadAsDib(path, nullptr, 0, 0, mirrorFlag, requested);
}

}  // namespace KyLib
