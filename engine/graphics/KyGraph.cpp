// Graph records and texture sets: creation settings, the texture-format
// request and its standard formats, the division of large graphs into
// device textures, blank graphs, the colour key, and deletion.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/KyScreenColor.h"
#include "graphics/KyGraphicsInternal.h"
#include "graphics/KyGraphicsRestore.h"
#include "handle/KyAsyncLoad.h"
#include "image/KyImageLoad.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "soft/KySoftDrawTarget.h"

namespace KyLib {

GraphRecord* LookupGraphRecord(int graph, void* job)
{
    // A negative value or a handle of another kind is rejected before resolving. While the
    // record's load count is nonzero, the record is hidden from ordinary callers; only a caller
    // passing a job (the asynchronous loader itself) can reach a graph that is still being set up.
    if (graph < 0 || HandleValueKind(graph) != HandleKindGraph) return nullptr;
    auto* record = static_cast<GraphRecord*>(HandleResolve(graph));
    if (!record) return nullptr;
    if (!job && record->header.loadCount.load() != 0) return nullptr;
    return record;
}

// Gives the lookup without a job, so it fails for any graph whose asynchronous setup has not
// finished.
GraphRecord* GraphFull(int graph) { return LookupGraphRecord(graph, nullptr); }

int IsGraphHandleValid(int graph) { return GraphFull(graph) ? 1 : 0; }

int GetGraphSize(int graph, int* width, int* height)
{
    const GraphRecord* record = GraphFull(graph);
    if (!record) return -1;
    if (width) *width = record->width;
    if (height) *height = record->height;
    return 0;
}

// For hardware graphs this reports the first device texture's dimensions, which come from the
// division and can exceed the graph. For example, a 300-wide graph held in one 512 texture reports
// 512. Software graphs, or a hardware set with no textures, report the graph's own size.
int GraphTextureSize(int graph, int* width, int* height)
{
    const GraphRecord* record = GraphFull(graph);
    if (!record || !record->set) return -1;
    int w = record->width, h = record->height;
    if (GraphIsHardware(record) && record->set->textureCount > 0)
        w = record->set->textures[0].textureWidth, h = record->set->textures[0].textureHeight;
    if (width) *width = w;
    if (height) *height = h;
    return 0;
}

int IsMultisampleGraph(int graph)
{
    const GraphRecord* record = GraphFull(graph);
    // A graph counts as multisampled only when its set's format request holds a nonzero sample
    // count, which is filled in only for draw targets.
    return record && GraphIsHardware(record) && record->set->request[kReqMultisampleCount] ? 1 : 0;
}

int CheckBlendGraphCovers(const GraphRecord* graph)
{
    // Fails when no blend graph is selected, when it is still loading, or when it is narrower or
    // shorter than the graph it must cover.
    const GraphRecord* blend = GraphFull(DrawSettings.blendGraph);
    if (!blend || blend->width < graph->width || blend->height < graph->height) return -1;
    return 0;
}

// ---- Colour key and creation settings ----------------------------------------------

int SetColorKey(int r, int g, int b)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // On an 8-bit screen the call succeeds but leaves the key unchanged.
    if (ScreenBitsOrDefault() == 8) return 0;
    // Packs the key as 0x00RRGGBB, keeping only the low byte of each component. For example, (255,
    // 0, 255) gives 0xFF00FF.
    const uint32_t key =
        static_cast<uint32_t>(r & 0xFF) << 16 | static_cast<uint32_t>(g & 0xFF) << 8 | static_cast<uint32_t>(b & 0xFF);
    GraphicsState.transparentColour = key;
    ImageSystemState.colorKey = static_cast<int32_t>(key);
    return 0;
}

int GetColorKeyRgb(int* r, int* g, int* b)
{
    // The reverse of SetColorKey's packing. It fails on an 8-bit screen, where no key is kept.
    if (ScreenBitsOrDefault() == 8) return -1;
    const uint32_t key = GraphicsState.transparentColour;
    if (r) *r = key >> 16 & 0xFF;
    if (g) *g = key >> 8 & 0xFF;
    if (b) *b = key & 0xFF;
    return 0;
}

void CaptureGraphCreateSettings(GraphCreateSettings* settings)
{
    *settings = GraphCreateSettings{};
    // Takes the current global key, colour depth and alpha-test choice. InitGraphCreateSettings
    // instead uses fixed values given by the caller.
    settings->transparentColour = static_cast<int32_t>(GraphicsState.transparentColour);
    settings->colourBits = GraphicsState.createColourBits;
    settings->alphaTest = GraphicsState.createAlphaTest;
    settings->managed = 1;
    settings->mipLevels = 1;
    settings->further = 1;
    settings->skipAlphaFile = 1;
}

void InitGraphLoadSettings(GraphLoadSettings* settings)
{
    *settings = GraphLoadSettings{};
    CaptureGraphCreateSettings(&settings->create);
}

void InitGraphCreateSettings(GraphCreateSettings* settings, int colourBits, int alpha, int alphaTest)
{
    *settings = GraphCreateSettings{};
    // Fixed key 0xFF00FF, in the same 0x00RRGGBB packing that SetColorKey produces.
    settings->transparentColour = 0xFF00FF;
    settings->colourBits = colourBits;
    settings->alpha = alpha;
    settings->alphaTest = alphaTest;
    settings->managed = 1;
    settings->mipLevels = 1;
    settings->further = 1;
    settings->skipAlphaFile = 1;
}

void InitTextureCreateSettings(GraphCreateSettings* settings, int colourBits, int alpha)
{
    InitGraphCreateSettings(settings, colourBits, alpha, 0);
    // Draw targets are unmanaged. BuildTextureFormatRequest reads drawTargetAlpha rather than
    // alpha when drawTarget is set, so the alpha choice is copied there.
    settings->managed = 0;
    settings->drawTargetAlpha = alpha;
    settings->drawTarget = 1;
}

// ---- Formats --------------------------------------------------------------------------

const ColorFormatDesc* StandardColorFormat(int index)
{
    // Built once on first use; std::call_once keeps concurrent first callers from filling the
    // table twice. Entries 0 to 5 and 21 stay zero and are never handed out.
    static ColorFormatDesc formats[36];
    static std::once_flag once;
    std::call_once(once, [] {
        std::memset(formats, 0, sizeof formats);
        MakeColorFormat(&formats[6], 16, 0xF800, 0x07E0, 0x001F, 0);
        MakeColorFormat(&formats[7], 32, 0xFF0000, 0xFF00, 0xFF, 0);
        MakeColorFormat(&formats[8], 16, 0x0F00, 0x00F0, 0x000F, 0xF000);
        MakeColorFormat(&formats[9], 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
        MakeColorFormat(&formats[10], 16, 0x7C00, 0x03E0, 0x001F, 0x8000);
        MakeColorFormat(&formats[11], 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
        // Indices 12 to 20 hold compression kinds 1 to 9, in the order TextureFormatIndex maps
        // them. Kind 1 is recorded at 4 bits per pixel and the others at 8.
        for (int k = 1; k <= 9; ++k) {
            ColorFormatDesc& f = formats[11 + k];
            MakeColorFormat(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
            f.compression = static_cast<uint8_t>(k);
            f.bitsPerPixel = k == 1 ? 4 : 8;
        }
        MakeColorFormat(&formats[22], 16, 0xF800, 0x07E0, 0x001F, 0);
        MakeColorFormat(&formats[23], 32, 0xFF0000, 0xFF00, 0xFF, 0);
        MakeColorFormat(&formats[24], 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
        const int channels[3] = {4, 1, 2};
        for (int c = 0; c < 3; ++c) {
            // Channel formats use slots 25 to 27 for four channels, 28 to 31 for one channel and
            // 32 to 35 for two channels. Only the one- and two-channel groups get an extra 8-bit
            // integer entry first.
            const int base = c == 0 ? 25 : c == 1 ? 28 : 32;
            int slot = base;
            if (c != 0) MakeColorFormat(&formats[slot++], 0, 0, 0, 0, 0, channels[c], 8, 0);
            MakeColorFormat(&formats[slot++], 0, 0, 0, 0, 0, channels[c], 16, 0);
            MakeColorFormat(&formats[slot++], 0, 0, 0, 0, 0, channels[c], 16, 1);
            MakeColorFormat(&formats[slot++], 0, 0, 0, 0, 0, channels[c], 32, 1);
        }
    });
    // Rejects palette indices below 6 as well. So a 4- or 8-bit palette request, which
    // TextureFormatIndex maps to 0 to 5, yields null here.
    if (index < 6 || index > 35 || index == 21) return nullptr;
    return &formats[index];
}

int TextureFormatIndex(const uint8_t* r)
{
    const int compression = r[kReqCompression];
    // Any compression kind overrides every other field of the request.
    if (compression >= 1 && compression <= 9) return 11 + compression;
    const int bits = r[kReqColourBits], channelBits = r[kReqChannelBits];
    const bool isFloat = r[kReqFloat] != 0;
    switch (r[kReqChannels]) {
    case 1:
        // Channel width is taken from channelBits when set, otherwise from total bits. For
        // example, one float channel of 16 bits gives 30, and one of 32 bits gives 31.
        if (isFloat) return (channelBits ? channelBits : bits) < 32 ? 30 : 31;
        return (channelBits ? channelBits : bits) < 16 ? 28 : 29;
    case 2:
        // With no per-channel width, two channels compare total bits against twice the per-channel
        // threshold. For example, a float request with bits=64 gives 35.
        if (isFloat) return (channelBits ? channelBits < 32 : bits < 64) ? 34 : 35;
        return (channelBits ? channelBits < 16 : bits < 32) ? 32 : 33;
    default: break;
    }
    // Four-channel requests, and requests giving no channel count, fall through to here.
    if (isFloat) return (channelBits ? channelBits < 32 : bits < 128) ? 26 : 27;
    if (channelBits >= 9) return 25;
    const bool alpha = r[kReqAlpha] != 0, alphaTest = r[kReqAlphaTest] != 0;
    // Values 0 to 5 are palette formats, ordered plain, plain, alpha, alpha, alpha-test,
    // alpha-test for 4 and 8 bits respectively.
    if (bits == 4) return alpha ? 2 : alphaTest ? 4 : 0;
    if (bits == 8) return alpha ? 3 : alphaTest ? 5 : 1;
    // Any depth other than 16 is treated as 32. Draw targets merge alpha and alpha-test into one
    // 32-bit format (24). For example, a 32-bit non-target request with alpha gives 9.
    const int t = bits == 16 ? 0 : 1;
    if (r[kReqDrawTarget]) return alpha || alphaTest ? 24 : 22 + t;
    if (alpha) return 8 + t;
    if (alphaTest) return 10 + t;
    return 6 + t;
}

const ColorFormatDesc* TextureColorFormat(int alpha, int alphaTest, int bits32, int drawTarget)
{
    // Builds a minimal request holding only the four flags, so channel, float and compression
    // fields stay zero.
    uint8_t request[kTextureRequestBytes] = {};
    request[kReqAlpha] = alpha ? 1 : 0;
    request[kReqAlphaTest] = alphaTest ? 1 : 0;
    request[kReqColourBits] = bits32 ? 32 : 16;
    request[kReqDrawTarget] = drawTarget ? 1 : 0;
    return StandardColorFormat(TextureFormatIndex(request));
}

void BuildTextureFormatRequest(uint8_t* r, const GraphCreateSettings* s, int width, int height, int alpha,
                               int paletteFlag, int paletteCode, int compression, int mipLevels)
{
    std::memset(r, 0, kTextureRequestBytes);
    r[kReqHardware] = GraphicsState.hardwareReady ? 1 : 0;
    r[kReqManaged] = static_cast<uint8_t>(s->managed);
    r[kReqCube] = static_cast<uint8_t>(s->cube);
    r[kReqCopied] = static_cast<uint8_t>(s->copied);
    r[kReqExplicitFormat] = static_cast<uint8_t>(s->explicitFormat);
    r[kReqCompression] = static_cast<uint8_t>(compression);
    // An explicit mipLevels argument wins. Otherwise -1 in the settings asks for a full chain, and
    // 0 is treated as 1. For example, 256x64 halves eight times to 1x1, giving 9 levels.
    int mips = mipLevels;
    if (mips == -1) {
        mips = s->mipLevels;
        if (mips == -1) {
            mips = 1;
            for (int w = width, h = height; w > 1 || h > 1; ++mips) w = std::max(w / 2, 1), h = std::max(h / 2, 1);
        } else if (mips == 0) {
            mips = 1;
        }
    }
    // Draw targets get a single level, are never managed, and take their alpha from
    // drawTargetAlpha.
    if (s->drawTarget) {
        r[kReqDrawTarget] = 1;
        r[kReqAlpha] = static_cast<uint8_t>(s->drawTargetAlpha);
        mips = 1;
        r[kReqManaged] = 0;
        r[kReqMultisampleCount] = static_cast<uint8_t>(s->multisampleCount);
        r[kReqMultisampleQuality] = static_cast<uint8_t>(s->multisampleQuality);
    } else {
        r[kReqAlpha] = static_cast<uint8_t>(alpha);
        r[kReqAlphaTest] = static_cast<uint8_t>(s->alphaTest);
        r[kReqBlendImage] = static_cast<uint8_t>(s->blendImage);
    }
    r[kReqMipLevels] = static_cast<uint8_t>(mips);
    if (r[kReqHardware]) {
        // With no colour depth set, a full-alpha graph gets 32 bits and others follow the screen
        // depth.
        int bits = s->colourBits ? s->colourBits : alpha == 1 ? 32 : ScreenBitsOrDefault();
        // Alpha and alpha-test are exclusive; alpha wins.
        if (r[kReqAlpha]) r[kReqAlphaTest] = 0;
        // Blend images are forced to 32-bit alpha textures and lose draw-target status, so the
        // channel fields below are not copied for them.
        if (r[kReqBlendImage]) {
            bits = 32;
            r[kReqAlpha] = 1;
            r[kReqAlphaTest] = 0;
            r[kReqDrawTarget] = 0;
        } else if (r[kReqDrawTarget]) {
            r[kReqChannels] = static_cast<uint8_t>(s->channelCount);
            r[kReqChannelBits] = static_cast<uint8_t>(s->channelBits);
            r[kReqFloat] = static_cast<uint8_t>(s->floatFlag);
        } else if (paletteFlag) {
            // Palette code 4 selects a 4-bit palette; any other code gives 8 bits.
            bits = paletteCode == 4 ? 4 : 8;
        }
        r[kReqColourBits] = static_cast<uint8_t>(bits);
    } else {
        // The software path clears every hardware-only field. It then marks the image as drawable
        // unless it is a blend image.
        r[kReqCompression] = 0;
        r[kReqColourBits] = static_cast<uint8_t>(s->colourBits ? s->colourBits : ScreenBitsOrDefault());
        r[kReqPalette] = static_cast<uint8_t>(paletteFlag);
        r[kReqAlphaTest] = 0;
        r[kReqFloat] = 0;
        r[kReqCube] = 0;
        r[kReqMipLevels] = 0;
        r[kReqSoftware] = 1;
        r[kReqManaged] = 0;
        r[kReqDrawTarget] = r[kReqBlendImage] ? 0 : 1;
    }
}

// More than 32 pieces cannot be held: -1.
int ComputeTextureDivision(int n, int32_t* pieces, int oversize, int force, int m)
{
    // A nonpositive limit means the device's maximum texture size. The result fills pieces with
    // sizes whose sum covers n.
    if (m <= 0) m = GraphicsState.maxTextureSize;
    const GraphicsStateRecord& g = GraphicsState;
    // Without forcing, and when power-of-two sizes are not strictly required, a length within the
    // limit stays as one exact piece.
    if (!force && (!g.pow2Required || g.pow2Conditional) && n <= m) {
        pieces[0] = n;
        return 1;
    }
    if (n <= 1) {
        pieces[0] = 1;
        return 1;
    }
    // e becomes the largest power of two, starting from m, that does not exceed n.
    int e = m;
    while (e > n && e > 1) e /= 2;
    if (oversize || (m == 0 && n <= g.screenWidth)) {
        // Oversize callers may cover n with one texture up to double e. For example, n=300 and
        // m=2048 gives e=256 and a single 512 piece.
        if (2 * e <= m || e == n) {
            pieces[0] = e == n ? e : 2 * e;
            return 1;
        }
    }
    int count = 0;
    for (;;) {
        // pieces has room for 32 entries; a 33rd piece makes the call fail with -1.
        if (count == 32) return -1;
        pieces[count++] = e;
        n -= e;
        if (n <= 0) break;
        // If what remains is over three quarters of the current piece, that piece doubles to
        // swallow it. For example, n=3000 and m=2048 gives 2048, then 952 left; e drops to 512,
        // 440 remains, which exceeds 384, so the second piece becomes 1024.
        if (n > (3 * e) / 4 && e < m) {
            pieces[count - 1] = 2 * e;
            break;
        }
        while (n < e && e > 1) e /= 2;
    }
    // Two equal trailing pieces merge into one of double size when that still fits the limit.
    if (count >= 2 && pieces[count - 1] == pieces[count - 2] && 2 * pieces[count - 1] <= m) {
        pieces[count - 2] *= 2;
        --count;
    }
    return count;
}

// ---- Set-up ------------------------------------------------------------------------------

namespace {

GraphTextureSet* AllocateSet(int textureCount)
{
    const size_t bytes = sizeof(GraphTextureSet) + sizeof(GraphTextureEntry) * static_cast<size_t>(textureCount);
    // The entry array lives in the same zeroed block, right after the header, so one free releases
    // both.
    auto* set = static_cast<GraphTextureSet*>(KY_ALLOC_ZEROED(bytes));
    if (!set) {
        LogTextAddWide(u"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
        return nullptr;
    }
    set->textures = textureCount ? reinterpret_cast<GraphTextureEntry*>(set + 1) : nullptr;
    set->textureCount = textureCount;
    // A set starts with one owner; OnGraphHandleDelete frees it when the last owner lets go.
    set->refCount = 1;
    return set;
}

void FillTile(GraphDrawTile* tile, const GraphRecord* graph, const GraphTextureEntry* t, int x1, int y1, int x2, int y2)
{
    // Graph coordinates are relative to the graph's origin within its set; texture coordinates are
    // relative to the piece.
    tile->graphX = x1 - graph->setX, tile->graphY = y1 - graph->setY;
    tile->textureX = x1 - t->x, tile->textureY = y1 - t->y;
    tile->width = x2 - x1, tile->height = y2 - y1;
    const float xs[4] = {0, 1, 0, 1}, ys[4] = {0, 0, 1, 1};
    for (int c = 0; c < 4; ++c) {
        const float gx = static_cast<float>(tile->graphX) + xs[c] * static_cast<float>(tile->width);
        const float gy = static_cast<float>(tile->graphY) + ys[c] * static_cast<float>(tile->height);
        tile->vertices[c][0] = gx;
        tile->vertices[c][1] = gy;
        // Texture coordinates are normalised by the full texture size, not the used size, so
        // padding beyond usedWidth is never sampled.
        tile->vertices[c][2] = (static_cast<float>(tile->textureX) + xs[c] * tile->width) / t->textureWidth;
        tile->vertices[c][3] = (static_cast<float>(tile->textureY) + ys[c] * tile->height) / t->textureHeight;
        // Marks each corner lying on or above the graph's anti-diagonal, from (0, height) to
        // (width, 0), with y growing downward.
        tile->cornerFlags[c] = gy <= graph->height - gx * graph->height / graph->width ? 1 : 0;
    }
    tile->texture = const_cast<GraphTextureEntry*>(t);
}

}  // namespace

int BuildGraphDrawTiles(int graph, void* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphRecord* record = LookupGraphRecord(graph, job);
    if (!record || !record->set) return -1;
    GraphTextureSet* set = record->set;
    if (!GraphIsHardware(record)) {
        // Software graphs need no tiles. Their image is just a view of the set's image at the
        // graph's offset and size.
        MemImgSubView(&record->image, &set->image, record->setX, record->setY, record->width, record->height);
        return MemImgIsValid(&record->image) ? 0 : -1;
    }
    const int gx1 = record->setX, gy1 = record->setY, gx2 = gx1 + record->width, gy2 = gy1 + record->height;
    int count = 0;
    for (int i = 0; i < set->textureCount; ++i) {
        const GraphTextureEntry& t = set->textures[i];
        // First pass counts the pieces overlapping the graph's rectangle. Edges are exclusive, so
        // a piece only touching the graph is skipped.
        if (t.x < gx2 && gx1 < t.x + t.usedWidth && t.y < gy2 && gy1 < t.y + t.usedHeight) ++count;
    }
    if (count == 0) {
        LogTextAddWide(u"テクスチャ描画情報の作成に失敗しました\n");
        return -1;
    }
    // More tiles than the record holds by default need a bigger handle block. The record is looked
    // up again afterwards rather than reusing the earlier pointer.
    if (count > 4) {
        if (HandleResize(graph, GraphRecordSize(count)) < 0) {
            LogTextAddWide(u"画像描画情報格納用メモリの確保に失敗しました\n");
            return -1;
        }
        record = LookupGraphRecord(graph, job);
        if (!record) return -1;
    }
    record->tileCount = 0;
    for (int i = 0; i < set->textureCount; ++i) {
        const GraphTextureEntry& t = set->textures[i];
        if (!(t.x < gx2 && gx1 < t.x + t.usedWidth && t.y < gy2 && gy1 < t.y + t.usedHeight)) continue;
        // Each tile is the intersection of the graph rectangle and the piece's used area.
        FillTile(&record->tiles[record->tileCount++], record, &t, std::max(gx1, t.x), std::max(gy1, t.y),
                 std::min(gx2, t.x + t.usedWidth), std::min(gy2, t.y + t.usedHeight));
    }
    return 0;
}

int SetupGraphTexture(const GraphCreateSettings* settings, int graph, int width, int height, int, int alpha,
                      int paletteFlag, int paletteCode, int compression, int mipLevels, void* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphRecord* record = LookupGraphRecord(graph, job);
    if (!record || width < 1 || height < 1) return -1;
    uint8_t request[kTextureRequestBytes];
    BuildTextureFormatRequest(request, settings, width, height, alpha, paletteFlag, paletteCode, compression,
                              mipLevels);
    GraphTextureSet* set = nullptr;
    if (request[kReqHardware]) {
        // Both arrays match ComputeTextureDivision's 32-piece cap.
        int32_t columns[32], rows[32];
        const int nx = ComputeTextureDivision(width, columns, 1, 0, settings->maxTextureSize);
        const int ny = ComputeTextureDivision(height, rows, 1, 0, settings->maxTextureSize);
        if (nx < 0 || ny < 0) return -1;
        set = AllocateSet(nx * ny);
        if (!set) return -1;
        int y = 0, index = 0;
        // Pieces are laid out row by row, so a texture's index is j*nx+i. Edge pieces trim
        // usedWidth and usedHeight to the image. For example, width 3000 split 2048+1024 leaves
        // the second column with 952 used of 1024.
        for (int j = 0; j < ny; y += rows[j++]) {
            int x = 0;
            for (int i = 0; i < nx; x += columns[i++], ++index) {
                GraphTextureEntry& t = set->textures[index];
                t.x = x, t.y = y;
                t.usedWidth = std::min(width - x, static_cast<int>(columns[i]));
                t.usedHeight = std::min(height - y, static_cast<int>(rows[j]));
                t.textureWidth = columns[i], t.textureHeight = rows[j];
            }
        }
    } else {
        set = AllocateSet(0);
        if (!set) return -1;
    }
    std::memcpy(set->request, request, sizeof request);
    set->transparentColour = static_cast<uint32_t>(settings->transparentColour);
    set->fullWidth = width, set->fullHeight = height;
    record->set = set;
    record->keepOnDeleteAll = settings->keepOnDeleteAll;
    record->width = width, record->height = height;
    record->setX = record->setY = 0;
    if (request[kReqHardware]) {
        set->formatIndex = TextureFormatIndex(request);
        set->mipLevels = request[kReqMipLevels];
        if (settings->drawTarget && settings->depthBuffer) {
            set->depthBuffer = 1;
            set->depthFormat = settings->depthBits == 24 ? 1 : settings->depthBits == 32 ? 2 : 0;
        }
        // A nonzero job flag tells the texture creation that it runs inside an asynchronous load.
        if (Gfx_Texture_CreateForGraph(set, job != nullptr) < 0) return -1;
    } else if (!request[kReqBlendImage]) {
        const bool bits16 = request[kReqColourBits] == 16;
        set->formatIndex = (bits16 ? 38 : 40) + (alpha ? 1 : 0);
        const int formatIndex = bits16 ? 0 : 1;
        // Palette images keep the fixed 0xFFFF transparent value. Other images pack the current
        // colour key into the image's pixel format.
        uint32_t transparent = 0xFFFF;
        if (!paletteFlag) {
            const ColorFormatDesc* format = MemImgColorFormat(formatIndex, alpha ? 1 : 0, 0);
            const uint32_t key = GraphicsState.transparentColour;
            transparent = PackColor(format, key >> 16 & 0xFF, key >> 8 & 0xFF, key & 0xFF, 255);
        }
        if (MemImgCreate(&set->image, width, height, transparent, formatIndex, paletteFlag, alpha ? 1 : 0) < 0) {
            LogTextAddWide(u"メモリイメージの作成に失敗しました\n");
            return -1;
        }
    } else if (MemImgCreate(&set->image, width, height, 0, kMemImgFormat8, 0, 0) < 0) {
        LogTextAddWide(u"ブレンド画像用メモリイメージの作成に失敗しました\n");
        return -1;
    }
    // Tiles can only be built once the set and the record's size and offset are in place.
    return BuildGraphDrawTiles(graph, job);
}

int SetupGraphFromImageFormat(const GraphCreateSettings* settings, int graph, const BaseImage* colour,
                              const BaseImage* alpha, int, void* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!GraphicsState.initialised) return -1;
    // Outside a job, setup waits first.
    if (!job) WaitWhileInactive();
    // A separate alpha image must match the colour image exactly in size.
    if (alpha && (alpha->width != colour->width || alpha->height != colour->height)) return -1;
    GraphCreateSettings s = *settings;
    s.cube = colour->cubeFaces == 6 ? 1 : 0;
    const ColorFormatDesc& f = colour->format;
    // An image counts as a palette image only when it is one byte per pixel, has no alpha bits, no
    // separate alpha image and no channel layout.
    const bool palette = f.bytesPerPixel == 1 && f.alphaWidth == 0 && !alpha && f.channelCount == 0;
    int paletteCode = 8;
    if (palette && GraphicsState.smallPaletteSupport && f.bitsPerPixel == 8) {
        int highest = static_cast<int>(f.highestPaletteIndex);
        // A highest index of 0 or 255 is not trusted and is worked out again from the image. Under
        // 16 colours allows a 4-bit palette.
        if (highest == 0 || highest == 255) highest = BaseImageHighestPaletteIndex(colour);
        if (highest < 16) paletteCode = 4;
    }
    // Channel-layout images can only be held as draw targets, so the settings are adjusted on a
    // private copy.
    if (f.channelCount) {
        s.drawTarget = 1;
        s.channelCount = f.channelCount;
        s.channelBits = f.channelBits;
        s.floatFlag = f.floatFlag;
    }
    const int hasAlpha = f.alphaWidth != 0 || alpha ? 1 : 0;
    // Image mip count 0 is passed as -1, leaving the choice to the settings.
    return SetupGraphTexture(&s, graph, colour->width, colour->height, 0, hasAlpha, palette ? 1 : 0, paletteCode,
                             f.compression, colour->mipLevels == 0 ? -1 : colour->mipLevels, job);
}

namespace {

int32_t BlankGraphJob(AsyncLoadJob* job)
{
    int32_t offset = 0;
    // Fields are read in exactly the order PackBlankJob writes them.
    const int graph = JobParamTakeInt(job->params, &offset);
    const auto* settings = static_cast<const GraphCreateSettings*>(JobParamTakeBlock(job->params, &offset));
    const int width = JobParamTakeInt(job->params, &offset);
    const int height = JobParamTakeInt(job->params, &offset);
    const int paletteFlag = JobParamTakeInt(job->params, &offset);
    const int paletteCode = JobParamTakeInt(job->params, &offset);
    // Success or failure is reported through the handle's load state, which ends the hiding done
    // by LookupGraphRecord.
    if (SetupGraphTexture(settings, graph, width, height, 0, settings->alpha, paletteFlag, paletteCode, 0, -1, job) < 0)
        HandleLoadFailed(graph);
    else HandleLoadCountDown(graph);
    return 0;
}

int PackBlankJob(AsyncLoadJob* job, int32_t* offset, int graph, const GraphCreateSettings* settings, int width,
                 int height, int paletteFlag, int paletteCode)
{
    *offset = 0;
    JobParamPutInt(job, offset, graph);
    JobParamPutBlock(job, offset, settings, sizeof *settings);
    JobParamPutInt(job, offset, width);
    JobParamPutInt(job, offset, height);
    JobParamPutInt(job, offset, paletteFlag);
    return JobParamPutInt(job, offset, paletteCode);
}

}  // namespace

int CreateBlankGraph(const GraphCreateSettings* settings, int width, int height, int, int paletteFlag, int paletteCode,
                     int async, void* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    WaitWhileInactive();
    const int graph = HandleCreate(HandleKindGraph, 0, -1);
    if (graph < 0) return -1;
    // Setup runs at once when not asynchronous, or when already running inside a job; only a
    // top-level asynchronous call queues a job.
    if (!async || job) {
        if (SetupGraphTexture(settings, graph, width, height, 0, settings->alpha, paletteFlag, paletteCode, 0, -1,
                              job) < 0) {
            HandleDestroy(graph);
            return -1;
        }
        return graph;
    }
    int32_t size = 0;
    PackBlankJob(nullptr, &size, graph, settings, width, height, paletteFlag, paletteCode);
    AsyncLoadJob* loadJob = LoadJobAlloc(size);
    if (!loadJob) {
        HandleDestroy(graph);
        return -1;
    }
    PackBlankJob(loadJob, &size, graph, settings, width, height, paletteFlag, paletteCode);
    loadJob->procedure = BlankGraphJob;
    const HandleValue owners[] = {graph};
    // If submission fails, the job and handle are released here, since nothing else owns them yet.
    if (LoadJobSubmit(loadJob, owners, 1) != 0) {
        KY_FREE(loadJob);
        HandleDestroy(graph);
        return -1;
    }
    return graph;
}

int ReleaseGraph(int graph)
{
    if (GraphicsThreadCheck() < 0) return -1;
    return HandleDestroy(graph);
}

// ---- Callbacks of the kind ----------------------------------------------------------------

int32_t OnGraphHandleCreate(void* object)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Marks the graph as having no movie until one is attached.
    static_cast<GraphRecord*>(object)->movie = -1;
    return 0;
}

// Under the software renderer too, the current draw target and the blend
// graph must not outlive their graph.
int32_t OnGraphHandleDelete(void* object)
{
    if (GraphicsThreadCheck() < 0) return -1;
    auto* graph = static_cast<GraphRecord*>(object);
    const int handle = graph->header.handle;
    // Every reference the drawing state still holds to this handle is cleared first.
    if (graph->movie >= 0) HandleDestroyShared(graph->movie);
    if (DrawSettings.drawTarget == handle) SelectDrawTarget(-4);
    // Extra target slots 1 to 7 map to extraTargets[0] to [6]. A slot is cleared only when the
    // device accepts the change.
    for (int slot = 1; slot < std::min(GraphicsState.renderTargetCount, 8); ++slot) {
        if (DrawSettings.extraTargets[slot - 1] == handle && Gfx_Target_SetSlot(slot, -1, 0) >= 0) {
            DrawSettings.extraTargets[slot - 1] = -1;
            DrawSettings.targetSurface[slot] = 0;
            Gfx_DrawState_UpdateTargetFlag();
        }
    }
    // The default depth buffer takes over from a depth-buffer graph.
    if (DrawSettings.depthBufferGraph == handle && GraphicsState.initialised) {
        DrawSettings.depthBufferGraph = -2;
        Gfx_Target_ApplyDepthBuffer();
    }
    if (DrawSettings.blendGraph == handle) {
        DrawSettings.blendGraph = -1;
        // The software blend pointer is cleared on every renderer; the device is told only when
        // hardware is ready.
        SoftBlendImage = nullptr;
        if (GraphicsState.hardwareReady) Gfx_DrawState_SetBlendGraph(nullptr, 0, nullptr);
    }
    MemImgRelease(&graph->image);
    if (GraphTextureSet* set = graph->set) {
        // Shared sets are released only by their last owner, through the hardware or software path
        // matching their request.
        if (--set->refCount == 0) {
            if (set->request[kReqHardware]) Gfx_Texture_ReleaseGraph(set);
            else MemImgRelease(&set->image);
            KY_FREE(set);
        }
        graph->set = nullptr;
    }
    KY_FREE(graph->reserved1);
    KY_FREE(graph->reserved2);
    graph->reserved1 = graph->reserved2 = nullptr;
    ReleaseGraphRestoreSource(graph);
    // Lets a holder of this flag learn that the graph is gone.
    if (graph->deletedFlag) *graph->deletedFlag = 1;
    return 0;
}

// Reports the keepOnDeleteAll value taken from the creation settings in SetupGraphTexture.
int32_t GraphKeepPredicate(void* object) { return static_cast<GraphRecord*>(object)->keepOnDeleteAll; }

}  // namespace KyLib
