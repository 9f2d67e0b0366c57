// Fonts made from font data images ("FNTF"): creation, and reading one glyph
// with every offset and size checked against the data.
#include <cstring>

#include "base/KyPackLz.h"
#include "font/KyFontInternal.h"
#include "graphics/KyGraphics.h"
#include "handle/KyAsyncLoad.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "text/KyCharCode.h"
#include "text/KyCodeStr.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

// Largest unpack buffer and header body a data image may ask for.
constexpr uint32_t kMaxUnpackBytes = 16u << 20;

// Reads four bytes as a little-endian value, whatever the host byte order; the bytes 4B 00 00 00
// give 75. The caller must make sure all four bytes are readable.
uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
// Reads two bytes as a little-endian value, with no bounds check of its own.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Logs the fixed prefix, then `what`, then a newline, and returns -1, so that a caller can return
// its result directly as the failure.
int Refuse(const char16_t* what)
{
    LogTextAddWide(u"フォントデータのヘッダが不正です: ");
    LogTextAddWide(what);
    LogTextAddWide(u"\n");
    return -1;
}

// The load job of FontHandleFromFontData: FontHandleSetupFromFontData in the
// job.
int32_t FontHandleFromFontDataAsyncJob(AsyncLoadJob* job)
{
    // The parameters are taken in the order PackJob puts them: the params block, the handle, the
    // data pointer, the size in a pointer slot, then the edge size. Changing one side without the
    // other misreads the buffer.
    int32_t offset = 0;
    FontLoadParams params;
    std::memcpy(&params, JobParamTakeBlock(job->params, &offset), sizeof params);
    const int handle = JobParamTakeInt(job->params, &offset);
    const void* data = reinterpret_cast<const void*>(JobParamTakePointer(job->params, &offset));
    const int size = static_cast<int>(JobParamTakePointer(job->params, &offset));
    const int edge = JobParamTakeInt(job->params, &offset);
    // The last argument 1 tells the setup that it runs inside the load job.
    const int result = FontHandleSetupFromFontData(&params, handle, data, size, edge, 1);
    // The job always returns 0. A failed setup shows only as the destroyed handle, and that
    // happens after the load count is lowered.
    HandleLoadCountDown(handle);
    if (result < 0) HandleDestroy(handle);
    return 0;
}

// Stores the data pointer, not the bytes, so the caller's buffer must stay valid until the job has
// run.
void PackJob(AsyncLoadJob* job, int32_t* offset, const FontLoadParams* params, int handle, const void* data, int size,
             int edge)
{
    JobParamPutBlock(job, offset, params, sizeof *params);
    JobParamPutInt(job, offset, handle);
    JobParamPutPointer(job, offset, reinterpret_cast<intptr_t>(data));
    JobParamPutPointer(job, offset, size);
    JobParamPutInt(job, offset, edge);
}

}  // namespace

int FontHandleFromFontData(const FontLoadParams* params, const void* data, int size, int edgeSize, int async)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!MainWindowState.active.load()) WindowHooks.InactiveWait();
    // The handle is made before the setup. On a synchronous failure it is destroyed again, so the
    // caller gets either a ready handle or -1.
    const int handle = HandleCreate(HandleKindFont, 0, -1);
    if (handle < 0) return -1;
    if (!async) {
        if (FontHandleSetupFromFontData(params, handle, data, size, edgeSize, 0) < 0) {
            HandleDestroy(handle);
            return -1;
        }
        return handle;
    }
    return FontJobSubmit(handle, FontHandleFromFontDataAsyncJob, [&](AsyncLoadJob* job, int32_t* offset) {
        PackJob(job, offset, params, handle, data, size, edgeSize);
    });
}

int FontHandleSetupFromFontData(const FontLoadParams* params, int handle, const void* data, int size, int edgeSize,
                                int inJob)
{
    if (GraphicsThreadCheck() < 0) return -1;
    auto* font = static_cast<FontObject*>(HandleResolve(handle));
    if (!font || !data) return -1;
    if (edgeSize < 0) edgeSize = 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The data must hold at least a full file header and must begin with the FNTF tag.
    if (size < kFontDataFileHeaderSize || std::memcmp(bytes, "FNTF", 4) != 0) return -1;
    font->IsDataFont = 1;
    const uint32_t dataSize = static_cast<uint32_t>(size);
    const uint32_t imageOffset = Le32(bytes + 8);
    const uint32_t unpackSize = Le32(bytes + 12);
    const uint32_t recordCount = Le32(bytes + 16);
    const uint32_t wideCount = Le32(bytes + 20);
    // The first expansion has no output and only measures the body. The second expansion below
    // must give the same count.
    const int64_t bodySize = PackLzExpand(bytes + 24, dataSize - 24, nullptr, 0);
    // The fixed part after the 24 raw bytes, plus one record for each declared glyph. It is summed
    // in 64 bits, so a huge record count cannot wrap around and pass the check.
    const uint64_t needBody =
        kFontDataCombinedHeaderSize - 24 + static_cast<uint64_t>(recordCount) * kFontDataRecordSize;
    if (bodySize < 0 || static_cast<uint64_t>(bodySize) < needBody || bodySize > kMaxUnpackBytes)
        return Refuse(u"header");
    // An image offset equal to the data size is allowed and leaves an empty image area. The wide
    // count may not exceed the record count.
    if (imageOffset > dataSize || unpackSize > kMaxUnpackBytes || wideCount > recordCount) return Refuse(u"sizes");
    const size_t combined = 24 + static_cast<size_t>(bodySize);
    // The pointer tables start on a pointer boundary.
    const size_t indexOffset = (dataSize + combined + alignof(uint8_t*) - 1) & ~(alignof(uint8_t*) - 1);
    // After the padding come 65536 code-index pointers, wideCount wide-record pointers, then the
    // glyph unpack buffer.
    const size_t blockSize = indexOffset + 65536 * sizeof(uint8_t*) + wideCount * sizeof(uint8_t*) + unpackSize;
    auto* block = static_cast<uint8_t*>(KY_ALLOC(blockSize));
    if (!block) return -1;
    // The block is stored at once, so every failure path below can free it through the font.
    font->DataBlock = block;
    std::memcpy(block, bytes, dataSize);
    uint8_t* header = block + dataSize;
    if (PackLzExpand(bytes + 24, dataSize - 24, header + 24, static_cast<size_t>(bodySize)) != bodySize) {
        KY_FREE(block);
        font->DataBlock = nullptr;
        return Refuse(u"header");
    }
    // The 24 raw header bytes are put in front of the body, so header offsets count from the start
    // of the file header.
    std::memcpy(header, bytes, 24);
    font->DataHeader = header;
    font->DataCodeIndex = reinterpret_cast<const uint8_t**>(block + indexOffset);
    font->DataWideRecords = font->DataCodeIndex + 65536;
    font->DataUnpackBuffer = reinterpret_cast<uint8_t*>(font->DataWideRecords + wideCount);
    font->DataUnpackSize = unpackSize;
    // The check against needBody above guarantees that all recordCount records lie inside the
    // unpacked body.
    font->DataGlyphRecords = header + kFontDataCombinedHeaderSize;
    font->DataImages = block + imageOffset;
    // Cannot wrap around, because the image offset was checked against the data size.
    font->DataImagesSize = dataSize - imageOffset;
    // Format 0, 1 or 2 picks its depth and type from the tables; format 1 gives depth 4. Any
    // larger format leaves both at 0 and gets no edge flag.
    const uint8_t format = header[300];
    static const int kDepth[] = {0, 4, 8};
    static const int kType[] = {0, 0x12, 0x22};
    font->DataImageDepth = format <= 2 ? kDepth[format] : 0;
    font->FontType = format <= 2 ? kType[format] : 0;
    if (format <= 2 && edgeSize > 0) font->FontType |= kFontTypeEdge;
    // Cleared so that a code without a record reads as null.
    std::memset(font->DataCodeIndex, 0, 65536 * sizeof(uint8_t*));
    uint32_t wide = 0;
    // A later record with the same code below 0x10000 replaces the earlier one. Wider codes fill
    // the wide table in record order until wideCount is reached.
    for (uint32_t i = 0; i < recordCount; ++i) {
        const uint8_t* record = font->DataGlyphRecords + static_cast<size_t>(i) * kFontDataRecordSize;
        const uint32_t code = Le32(record);
        if (code < 0x10000) font->DataCodeIndex[code] = record;
        else if (wide < wideCount) font->DataWideRecords[wide++] = record;  // more than declared: left out
    }
    font->DataWideCount = wide;
    font->Thickness = Le16(header + 280);
    font->Size = Le16(header + 282);
    font->MaxGlyphHeight = Le16(header + 284);
    font->LeadingShift = Le16(header + 286);
    font->Italic = header[288];
    font->ItalicReserved = header[289];
    font->MaxGlyphWidth = Le16(header + 290);
    font->CharSetIndex = Le16(header + 292);
    font->CharSetCodePage = Le16(header + 294);
    font->Reserved = Le32(header + 296);
    font->EdgeSize = edgeSize;
    font->Spacing = 0;
    font->CharCodeFormat = -1;
    // The array starts zeroed and at most kFontFaceNameUnits - 1 units are read, so the name is
    // always terminated.
    char16_t face[kFontFaceNameUnits + 1] = {};
    for (int i = 0; i < kFontFaceNameUnits - 1; ++i) {
        face[i] = Le16(header + 24 + 2 * i);
        if (!face[i]) break;
    }
    WideStrCopyBounded(font->FaceName, sizeof font->FaceName, face);
    WideStrCopyBounded(font->RequestedFaceName, sizeof font->RequestedFaceName, face);
    // The requested name and character set are taken from the data, because default-font matching
    // compares against these fields.
    font->RequestedCharSetIndex = font->CharSetIndex;
    font->DeletedFlagPointer = nullptr;
    // On failure the block is freed here, but the handle is left for the caller to destroy.
    if (CFont(font, 0) < 0 || GlyphCacheCreate(params, font, inJob) < 0) {
        FontWinDeleteGdiFont(font);
        KY_FREE(font->DataBlock);
        font->DataBlock = nullptr;
        return -1;
    }
    return 0;
}

int FontDataGlyphGet(FontObject* font, uint32_t code, FontDataGlyph* glyph)
{
    const uint8_t* record = nullptr;
    if (code < 0x10000) {
        record = font->DataCodeIndex[code];
    } else {
        // Codes above 0xFFFF are found by a linear scan, and the first match wins.
        for (uint32_t i = 0; i < font->DataWideCount && !record; ++i)
            if (Le32(font->DataWideRecords[i]) == code) record = font->DataWideRecords[i];
    }
    if (!record) return -1;
    glyph->offsetX = static_cast<int16_t>(Le16(record + 6));
    glyph->offsetY = static_cast<int16_t>(Le16(record + 8));
    glyph->advance = static_cast<int16_t>(Le16(record + 10));
    glyph->width = Le16(record + 12);
    glyph->height = Le16(record + 14);
    const uint32_t offset = Le32(record + 16);
    glyph->pitch = Le32(record + 20);
    glyph->image = nullptr;
    // A glyph with no area returns 0 with its metrics set and a null image, as the fallback space
    // does.
    if (glyph->width == 0 || glyph->height == 0) return 0;
    const uint32_t depth = static_cast<uint32_t>(font->DataImageDepth);
    // Depth 0 counts as 1 bit a pixel. A width of 10 at depth 4 gives 40 bits, so the pitch must
    // be at least 5 bytes.
    const uint64_t rowBits = static_cast<uint64_t>(glyph->width) * (depth == 0 ? 1 : depth);
    const uint64_t bytes = static_cast<uint64_t>(glyph->pitch) * glyph->height;
    if (glyph->pitch < (rowBits + 7) / 8 || offset > font->DataImagesSize) {
        LogTextAddWide(u"フォントデータのグリフが不正です\n");
        return -1;
    }
    // A non-zero byte 4 marks a packed image. It is expanded into the font's one shared unpack
    // buffer, so the next packed glyph read from this font overwrites it.
    if (record[4]) {
        const int64_t unpacked = PackLzExpand(font->DataImages + offset, font->DataImagesSize - offset,
                                              font->DataUnpackBuffer, font->DataUnpackSize);
        // The expansion must yield at least pitch × height bytes.
        if (unpacked < 0 || static_cast<uint64_t>(unpacked) < bytes) {
            LogTextAddWide(u"フォントデータのグリフが不正です\n");
            return -1;
        }
        glyph->image = font->DataUnpackBuffer;
    } else {
        // An unpacked image must lie wholly inside the image area.
        if (bytes > font->DataImagesSize - offset) {
            LogTextAddWide(u"フォントデータのグリフが不正です\n");
            return -1;
        }
        glyph->image = font->DataImages + offset;
    }
    return 0;
}

}  // namespace KyLib
