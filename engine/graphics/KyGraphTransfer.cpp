// Pixels into graphs: image transfer (whole images, rectangles, sprite-sheet
// cells), derived graphs sharing a texture set, solid fills and the built-in
// white graph.
#include <algorithm>
#include <cstring>

#include "graphics/KyGraphicsInternal.h"
#include "graphics/KyGraphicsRestore.h"
#include "image/KyImageOps.h"
#include "log/KyLog.h"

namespace KyLib {

namespace {

// An image counts as a cube map only with exactly six faces, and the core transfer refuses a cube
// image into a non-cube set and a flat image into a cube set.
bool HasCube(const BaseImage* image) { return image->cubeFaces == 6; }

// A null image, or one whose compression code lies outside 1 to 5, needs no expansion before the
// software transfer.
bool NeedsExpansion(const BaseImage* image)
{
    return image && image->format.compression >= 1 && image->format.compression <= 5;
}

// The overlap of a destination rectangle with a tile or texture rectangle
// (x, y, width, height), in the texture and in the image.
int ClipTransfer(int x, int y, int width, int height, const RECT* source, int w, int h, int dx, int dy,
                 RECT* textureRect, RECT* imageRect)
{
    // Rectangles that only touch at an edge do not overlap, so -1 tells the caller to skip this
    // tile or texture.
    if (x >= dx + w || y >= dy + h || dx >= x + width || dy >= y + height) return -1;
    RECT t{}, i{};
    // Example: tile x=64, width=64 and image placed at dx=32 with w=100 give texture columns 0..64
    // and image columns 32..96, because the image's right edge at 132 lies past the tile's edge at
    // 128.
    if (dx < x) t.left = 0, i.left = x - dx;
    else t.left = dx - x, i.left = 0;
    if (x + width < dx + w) t.right = width, i.right = width + x - dx;
    else t.right = dx + w - x, i.right = w;
    if (dy < y) t.top = 0, i.top = y - dy;
    else t.top = dy - y, i.top = 0;
    if (y + height < dy + h) t.bottom = height, i.bottom = height + y - dy;
    else t.bottom = dy + h - y, i.bottom = h;
    // Image columns and rows so far are relative to where the image was placed, so the source
    // rectangle's origin turns them into coordinates in the source image.
    i.left += source->left, i.right += source->left, i.top += source->top, i.bottom += source->top;
    *textureRect = t;
    *imageRect = i;
    // The texture rectangle is still relative to the tile's own origin, so each caller adds its
    // own texture offset or keeps the entry-relative value.
    return 0;
}

// A 32-bit store without alpha keeps its transparent colour packed with the
// unused byte set, and the blitters compare whole pixels. The converter
// leaves that byte as the source had it for some layouts (an X8R8G8B8 image
// is copied as it is, R5G6B5 widens with 0 there), so it is set here on
// every pixel written; otherwise the key of such a graph would never match.
void SetUnusedBits(MemImgStore* store, int x, int y, int width, int height)
{
    const uint32_t unused = store->format->unusedMask;
    // Paletted stores, stores with alpha, non-32-bit stores and formats with no unused bits are
    // left untouched.
    if (store->paletteFlag || store->alphaFlag || store->format->bytesPerPixel != 4 || unused == 0) return;
    for (int row = 0; row < height; ++row) {
        // The row offset is computed in ptrdiff_t so that row times pitch cannot overflow an int
        // on large stores.
        uint8_t* p = store->pixels + static_cast<ptrdiff_t>(y + row) * store->pitch + static_cast<ptrdiff_t>(x) * 4;
        for (int i = 0; i < width; ++i, p += 4) {
            uint32_t v;
            // Whole pixels are read and written through memcpy, so the row pointer needs no 4-byte
            // alignment.
            std::memcpy(&v, p, 4);
            v |= unused;
            std::memcpy(p, &v, 4);
        }
    }
}

}  // namespace

// The clipped texture rectangle is moved from tile-relative coordinates to the tile's place inside
// its texture.
int ClipTransferToDrawTile(const GraphDrawTile* tile, const RECT* source, int width, int height, int dx, int dy,
                           RECT* textureRect, RECT* imageRect)
{
    if (ClipTransfer(tile->graphX, tile->graphY, tile->width, tile->height, source, width, height, dx, dy, textureRect,
                     imageRect) < 0)
        return -1;
    textureRect->left += tile->textureX, textureRect->right += tile->textureX;
    textureRect->top += tile->textureY, textureRect->bottom += tile->textureY;
    return 0;
}

// Only the used part of the texture entry counts, and the texture rectangle stays relative to the
// entry.
int ClipTransferToSourceTexture(const GraphTextureEntry* texture, const RECT* source, int width, int height, int dx,
                                int dy, RECT* textureRect, RECT* imageRect)
{
    return ClipTransfer(texture->x, texture->y, texture->usedWidth, texture->usedHeight, source, width, height, dx, dy,
                        textureRect, imageRect);
}

// The source rectangle is clipped to the images, so a rectangle the caller
// or a changed file gives too large never reads past them.
int TransferImageToGraphCore(const RECT* source, int dx, int dy, int graph, const BaseImage* colour,
                             const BaseImage* alpha, int blendImage, int useTransparent, int wholeSet, void* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!GraphicsState.initialised) return -1;
    GraphRecord* record = LookupGraphRecord(graph, job);
    if (!record || !record->set || !colour) return -1;
    RECT src = *source;
    // Example: source {-5, 0, 300, 200} on a 256x128 colour image becomes {0, 0, 256, 128}. dx and
    // dy are not shifted for the clipped-off left part.
    src.left = std::max(src.left, 0), src.top = std::max(src.top, 0);
    src.right = std::min(src.right, colour->width), src.bottom = std::min(src.bottom, colour->height);
    if (alpha) src.right = std::min(src.right, alpha->width), src.bottom = std::min(src.bottom, alpha->height);
    // A source that clips to nothing is a success with nothing written.
    if (src.right <= src.left || src.bottom <= src.top) return 0;
    GraphTextureSet* set = record->set;
    if ((set->request[kReqCube] != 0) != HasCube(colour)) return -1;

    // Expansion works on these struct copies, so the caller's BaseImage structs keep their fields.
    // A missing alpha leaves alphaCopy empty.
    BaseImage colourCopy = *colour, alphaCopy{};
    if (alpha) alphaCopy = *alpha;
    int expandColour = 0, expandAlpha = 0;
    // The hardware back end decides per image whether to expand, given the set. It receives -1 as
    // the alpha compression when there is no alpha. The software path expands every image with a
    // compression code from 1 to 5.
    if (set->request[kReqHardware]) {
        Gfx_Format_CheckCompressedMatch(set, colour->format.compression, &expandColour,
                                        alpha ? alpha->format.compression : -1, &expandAlpha);
    } else {
        expandColour = NeedsExpansion(colour);
        expandAlpha = NeedsExpansion(alpha);
    }
    auto expand = [](BaseImage* image) {
        if (BaseImageExpandDxt(image, 0) < 0) {
            LogTextAddWide(u"標準イメージ用のメモリ確保に失敗しました\n");
            return false;
        }
        return true;
    };
    if (expandColour && !expand(&colourCopy)) return -1;
    // If alpha expansion fails, the colour copy that was already expanded is released before
    // returning, so nothing leaks.
    if (expandAlpha && alpha && !expand(&alphaCopy)) {
        if (expandColour) BaseImageRelease(&colourCopy);
        return -1;
    }
    const BaseImage* alphaUsed = alpha ? &alphaCopy : nullptr;
    int result = 0;
    if (set->request[kReqHardware]) {
        // The last argument only says whether a job was given.
        result = Gfx_Texture_TransferImage(&src, dx, dy, graph, &colourCopy, alphaUsed, blendImage, useTransparent,
                                           wholeSet, job != nullptr) < 0
                     ? -1
                     : 0;
    } else {
        // Example: a source 100 wide, a limit image 64 wide and dx=16 give a width of 48.
        const MEMIMG* limit = wholeSet ? &set->image : &record->image;
        int width = std::min<int>(src.right - src.left, limit->width - dx);
        int height = std::min<int>(src.bottom - src.top, limit->height - dy);
        // Unlike an empty source, a negative destination or a destination past the image is an
        // error.
        if (dx < 0 || dy < 0 || width <= 0 || height <= 0) {
            result = -1;
        } else {
            // Without wholeSet, dx and dy are graph-relative and are moved by the graph's position
            // inside the set image.
            const int ox = wholeSet ? dx : dx + record->setX, oy = wholeSet ? dy : dy + record->setY;
            result = MemImgFromBaseImage(&colourCopy, alphaUsed, &set->image, src.left, src.top, width, height, ox, oy,
                                         useTransparent) < 0
                         ? -1
                         : 0;
            MemImgStore* store = set->image.store;
            // The unused byte is set only on the pixels just written, so the rest of the shared
            // store is unchanged.
            if (result == 0) SetUnusedBits(store, ox, oy, width, height);
            if (result == 0 && store->paletteFlag) {
                const uint32_t key = GraphicsState.transparentColour;
                // The transparent colour is held as 0xRRGGBB and packed with zero alpha into the
                // store's format for comparison.
                const uint32_t packed = PackColor(store->format, key >> 16 & 0xFF, key >> 8 & 0xFF, key & 0xFF, 0);
                const int bytes = store->formatIndex == kMemImgFormat16 ? 2 : 4;
                // If no palette entry matches, index 0 stays the transparent index.
                store->transparentColor = 0;
                for (int i = 0; i < 256; ++i) {
                    uint32_t entry = 0;
                    std::memcpy(&entry, store->palette + i * bytes, bytes);
                    // 16-bit entries compare whole, while 32-bit entries compare only the low 24
                    // bits, so the top byte of a palette entry does not stop a match.
                    if (bytes == 2 ? (entry & 0xFFFF) == (packed & 0xFFFF)
                                   : (entry & 0xFFFFFF) == (packed & 0xFFFFFF)) {
                        store->transparentColor = static_cast<uint32_t>(i);
                        break;
                    }
                }
            }
        }
    }
    // Copies that were not expanded still share the caller's pixels, so only expanded copies are
    // released.
    if (expandColour) BaseImageRelease(&colourCopy);
    if (expandAlpha && alpha) BaseImageRelease(&alphaCopy);
    return result;
}

int TransferImageToGraph(const BaseImage* colour, const BaseImage* alpha, int x, int y, int graph, int useTransparent,
                         void* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphRecord* record = LookupGraphRecord(graph, job);
    if (!record || !colour) return -1;
    // imageX and imageY are stored before the transfer, so they stay set even when the transfer
    // fails.
    record->imageX = x, record->imageY = y;
    // The rectangle starts at (x, y) in the image and is written at the graph's origin. The core
    // clips the part that runs past the image.
    const RECT source{x, y, x + colour->width, y + colour->height};
    return TransferImageToGraphCore(&source, 0, 0, graph, colour, alpha, record->set->request[kReqBlendImage],
                                    useTransparent, 0, job);
}

int TransferImageRectToGraph(const BaseImage* colour, const BaseImage* alpha, const RECT* source, int dx, int dy,
                             int graph, int useTransparent, void* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphRecord* record = LookupGraphRecord(graph, job);
    if (!record || !source) return -1;
    // imageX is the image coordinate that lands at the graph's origin: source left 40 with dx=10
    // gives 30.
    record->imageX = source->left - dx, record->imageY = source->top - dy;
    return TransferImageToGraphCore(source, dx, dy, graph, colour, alpha, record->set->request[kReqBlendImage],
                                    useTransparent, 0, job);
}

// Cells past the grid would read below the image: the count must fit it.
int TransferImageToDividedGraphs(const BaseImage* colour, const BaseImage* alpha, int count, int columns, int rows,
                                 int cellWidth, int cellHeight, const int32_t* handles, int mirror, int useTransparent,
                                 void* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Example: a 3x2 grid takes at most 6 cells. handles must hold count entries.
    if (count < 1 || columns < 1 || rows < 1 || count > columns * rows) return -1;
    GraphRecord* first = LookupGraphRecord(handles[0], job);
    if (!first) return -1;
    bool shared = true;
    for (int i = 0; i < count; ++i) {
        GraphRecord* record = LookupGraphRecord(handles[i], job);
        if (!record) return -1;
        // Mirroring reverses the columns within each row: with 4 columns, cell 1 takes column 2.
        const int column = mirror ? columns - 1 - i % columns : i % columns;
        // The first cell's offsets are always 0, even when mirrored.
        record->imageX = i == 0 ? 0 : cellWidth * column;
        record->imageY = i == 0 ? 0 : cellHeight * (i / columns);
        shared = shared && record->set == first->set;
    }
    // When every graph lives in one texture set, the set's full area is transferred once with
    // wholeSet. Each graph's setX and setY then picks out its cell.
    if (shared) {
        const RECT whole{0, 0, first->set->fullWidth, first->set->fullHeight};
        return TransferImageToGraphCore(&whole, 0, 0, handles[0], colour, alpha, first->set->request[kReqBlendImage],
                                        useTransparent, 1, job);
    }
    // Otherwise each cell is transferred to its own graph with the blend flag off.
    for (int i = 0; i < count; ++i) {
        const int column = mirror ? columns - 1 - i % columns : i % columns;
        const int x = cellWidth * column, y = cellHeight * (i / columns);
        const RECT source{x, y, x + cellWidth, y + cellHeight};
        // The loop stops at the first failure, and cells written before it keep their pixels.
        if (TransferImageToGraphCore(&source, 0, 0, handles[i], colour, alpha, 0, useTransparent, 0, job) < 0)
            return -1;
    }
    return 0;
}

// The images, or the bitmaps as image views, become the graph's pixels and
// its restore source.
int WriteImageToGraph(const ColorFormatDesc* format, void* colourBitmap, void* alphaBitmap, int bitmapFlag,
                      const BaseImage* colour, const BaseImage* alpha, int x, int y, int graph)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!GraphicsState.initialised) return -1;
    BaseImage colourView{}, alphaView{};
    if (bitmapFlag) {
        if (BitmapToBaseImage(colourBitmap, format, &colourView) < 0) return -1;
        colour = &colourView;
        // An alpha bitmap that fails to convert is dropped, and the write goes on without alpha.
        alpha = alphaBitmap && BitmapToBaseImage(alphaBitmap, format, &alphaView) == 0 ? &alphaView : nullptr;
    }
    // Transparency is always on, and no job is passed, so the write is synchronous.
    if (!colour || TransferImageToGraph(colour, alpha, x, y, graph, 1, nullptr) < 0) return -1;
    int32_t noRestore = 0;
    // The same colour and alpha images are stored as the graph's restore source.
    return StoreGraphRestoreSource(&noRestore, graph, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0,
                                   colour, alpha, 0, -1, nullptr);
}

// Sizes below 1 are refused as well as a start outside the source.
int SetupDerivedGraph(int graph, int x, int y, int width, int height, int source, void* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphRecord* record = LookupGraphRecord(graph, job);
    GraphRecord* from = LookupGraphRecord(source, job);
    if (!record || !from || !from->set) return -1;
    // Only the size is trimmed afterwards: a source 100 wide with x=80 and width=50 gives width
    // 20.
    if (x < 0 || y < 0 || x >= from->width || y >= from->height || width < 1 || height < 1) return -1;
    width = std::min(width, from->width - x);
    height = std::min(height, from->height - y);
    record->set = from->set;
    // The shared set is reference-counted, because the derived graph now owns a reference to it.
    ++from->set->refCount;
    // The graph's previous restore source is released before it takes the source's one, whose
    // count is raised.
    ReleaseGraphRestoreSource(record);
    record->restoreSource = from->restoreSource;
    if (record->restoreSource) ++record->restoreSource->refCount;
    // Offsets add to the source's own offsets, so a graph derived from a derived graph still
    // points into the original set and image.
    record->imageX = from->imageX + x, record->imageY = from->imageY + y;
    record->setX = from->setX + x, record->setY = from->setY + y;
    record->width = width, record->height = height;
    record->keepOnDeleteAll = from->keepOnDeleteAll;
    // Draw tiles are rebuilt for the new rectangle, and their result is the function's result.
    return BuildGraphDrawTiles(graph, job);
}

int DeriveGraphAsync(int x, int y, int width, int height, int source, void* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // The new handle is destroyed if setup fails, so no half-built graph stays behind.
    const int graph = HandleCreate(HandleKindGraph, 0, -1);
    if (graph < 0) return -1;
    if (SetupDerivedGraph(graph, x, y, width, height, source, job) < 0) {
        HandleDestroy(graph);
        return -1;
    }
    return graph;
}

int DeriveGraph(int x, int y, int width, int height, int source)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // The synchronous form passes no job.
    return DeriveGraphAsync(x, y, width, height, source, nullptr);
}

// The software fill writes the store directly: no blend, brightness or clip of
// the current target applies to it.
int FillGraphColor(int graph, int r, int g, int b, int a, void* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphRecord* record = LookupGraphRecord(graph, job);
    if (!record || !record->set) return -1;
    // Each channel is clamped: 300 becomes 255 and -4 becomes 0.
    r = std::clamp(r, 0, 255), g = std::clamp(g, 0, 255), b = std::clamp(b, 0, 255), a = std::clamp(a, 0, 255);
    if (!GraphIsHardware(record)) {
        MEMIMG* image = &record->image;
        if (!MemImgIsValid(image)) return -1;
        // Paletted stores are refused, since a packed colour cannot be written into them.
        if (image->store->paletteFlag) return -1;
        MemImgFillRect(image, nullptr, PackColor(image->store->format, r, g, b, a));
        return 0;
    }
    const int result = Gfx_Texture_FillColor(record, r, g, b, a, job != nullptr);
    // A result of 2 means the back end did not fill directly. A solid ARGB image of the graph's
    // size is then written instead, which also becomes the graph's restore source.
    if (result == 2) {
        BaseImage image{};
        if (BaseImageCreateArgb8(record->width, record->height, &image) < 0) return -1;
        BaseImageFill(&image, r, g, b, a);
        const int written = WriteImageToGraph(nullptr, nullptr, nullptr, 0, &image, nullptr, 0, 0, graph);
        BaseImageRelease(&image);
        return written;
    }
    return result < 0 ? -1 : 0;
}

// ---- Movie graphs ------------------------------------------------------------------------

constinit MovieGraphHookTable MovieGraphHooks{};
// Both hook tables start zeroed. Without Open, movie graphs cannot be created, and without
// FrameGet, frame updates fail.
constinit MovieSurfaceHookTable MovieSurfaceHooks{};

namespace {

// Views of the two halves of a frame that carries its alpha on the right.
void SplitSideBySide(const BaseImage* frame, BaseImage* colour, BaseImage* alpha)
{
    *colour = *frame;
    // An odd frame width loses its last column: 641 gives two halves of 320, and the alpha half
    // starts at column 320.
    colour->width = frame->width / 2;
    *alpha = *colour;
    // The alpha view keeps the full frame's pitch, so each row steps through the whole frame.
    alpha->pixels =
        static_cast<uint8_t*>(frame->pixels) + static_cast<ptrdiff_t>(colour->width) * frame->format.bytesPerPixel;
}

bool SameLayout(const ColorFormatDesc& frame, const ColorFormatDesc& store)
{
    // Layouts match when the frame is uncompressed with the same bytes per pixel and RGB masks.
    // Alpha masks must agree only when the store has alpha.
    return frame.compression == 0 && frame.bytesPerPixel == store.bytesPerPixel && frame.redMask == store.redMask &&
           frame.greenMask == store.greenMask && frame.blueMask == store.blueMask &&
           (store.alphaMask == 0 || store.alphaMask == frame.alphaMask);
}

}  // namespace

// The movie is opened with the default load settings; the graph takes the
// frame's size (half its width when the right half carries alpha).
int CreateMovieGraph(const GraphCreateSettings* settings, int graph, const char16_t* fileName, int setUp, int movieFlag,
                     void* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    (void)setUp;
    if (!fileName) return -1;
    GraphRecord* record = LookupGraphRecord(graph, job);
    if (!record) return -1;
    int width = 0, height = 0, alphaInFrame = 0, theora = 0;
    // movieFlag forces the asynchronous flag on. Otherwise the flag follows whether a job was
    // given.
    const int movie = MovieGraphHooks.Open ? MovieGraphHooks.Open(fileName, &width, &height, &alphaInFrame, &theora,
                                                                  movieFlag ? 1 : job != nullptr)
                                           : -1;
    if (movie < 0) {
        LogFormatAddWide(u"Image File Load Error : %s \n", fileName);
        return -1;
    }
    // Without settings, the current creation settings are captured, and colour bits and mip levels
    // are overridden below.
    GraphCreateSettings movieSettings = settings ? *settings : GraphCreateSettings{};
    if (!settings) CaptureGraphCreateSettings(&movieSettings);
    // When no screen colour depth is set yet, 16 bits is used.
    const int screenBits = GraphicsState.colourBits ? GraphicsState.colourBits : 16;
    movieSettings.colourBits = screenBits;
    movieSettings.mipLevels = 1;
    // Only a theora movie without alpha in the frame gets a draw-target texture, and only when the
    // hardware supports it.
    movieSettings.drawTarget = theora && !alphaInFrame && GraphicsState.movieTargetSupport ? 1 : 0;
    const int graphWidth = alphaInFrame ? width / 2 : width;
    if (SetupGraphTexture(&movieSettings, graph, graphWidth, height, 0, alphaInFrame ? 1 : 0, 0, 0, 0, 1, job) < 0) {
        LogFormatAddWide(u"Graph Handle Setup Error : %s", fileName);
        // The opened movie is destroyed when graph setup fails.
        HandleDestroy(movie);
        return -1;
    }
    record = LookupGraphRecord(graph, job);
    record->movie = movie;
    // The graph handle travels with the callback, so each frame update finds its own graph.
    MovieGraphHooks.SetCallback(movie, UpdateMovieGraphFrame, graph);
    return 0;
}

// The movie's frame callback: writes a frame the graph has not received yet.
int32_t UpdateMovieGraphFrame(MovieObject* movie, int32_t graph)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphRecord* record = LookupGraphRecord(graph, nullptr);
    if (!record || !record->set || !MovieGraphHooks.FrameGet) return -1;
    MovieGraphFrame frame{};
    const bool hardware = GraphIsHardware(record);
    // A FrameGet result of 0 means there is no new frame, which counts as success.
    if (MovieGraphHooks.FrameGet(movie, hardware ? 1 : 0, &frame) == 0) return 0;
    // For hardware graphs, theora frames with a surface and no alpha go straight to the texture
    // without a CPU image.
    if (hardware && frame.theora && frame.surface && !frame.alphaInFrame)
        return Gfx_Texture_TransferMovieSurface(movie, record) < 0 ? -1 : 0;
    // A frame with no image or pixels is skipped without error.
    if (!frame.image || !frame.image->pixels) return 0;
    BaseImage colour = *frame.image, alpha{};
    if (frame.alphaInFrame) SplitSideBySide(frame.image, &colour, &alpha);
    const BaseImage* alphaUsed = frame.alphaInFrame ? &alpha : nullptr;
    if (hardware) {
        const RECT whole{0, 0, record->set->fullWidth, record->set->fullHeight};
        return TransferImageToGraphCore(&whole, 0, 0, graph, &colour, alphaUsed, 0, 0, 1, nullptr);
    }
    MEMIMG* target = &record->image;
    if (!MemImgIsValid(target)) return -1;
    // The copy is clipped to the smaller of frame and graph in each direction.
    const int width = std::min<int>(colour.width, target->width);
    const int height = std::min<int>(colour.height, target->height);
    if (width <= 0 || height <= 0) return 0;
    // When layouts match and no alpha is split out, rows are copied directly.
    if (!frame.alphaInFrame && SameLayout(colour.format, *target->store->format)) {
        const size_t rowBytes = static_cast<size_t>(width) * colour.format.bytesPerPixel;
        for (int y = 0; y < height; ++y)
            std::memcpy(target->pixels + static_cast<ptrdiff_t>(y) * target->store->pitch,
                        static_cast<const uint8_t*>(colour.pixels) + static_cast<ptrdiff_t>(y) * colour.pitch,
                        rowBytes);
        return 0;
    }
    // Any other frame goes through the converter with transparency off.
    return MemImgFromBaseImage(&colour, alphaUsed, target, 0, 0, width, height, 0, 0, 0) < 0 ? -1 : 0;
}

void MovieGraphBeforeDraw(const GraphRecord* graph)
{
    if (GraphicsThreadCheck() < 0) return;
    // Only graphs holding a movie handle (0 or above) advance their movie before drawing.
    if (graph->movie >= 0 && MovieGraphHooks.FrameUpdate) MovieGraphHooks.FrameUpdate(graph->movie);
}

}  // namespace KyLib
