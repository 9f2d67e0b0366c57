#pragma once
// Graphs: the picture objects of handle kind "Graph", the texture sets that
// hold their pixels, image transfer into them, derived graphs, and loading
// graphs and sprite sheets from files, memory and images.
#include <cstdint>

#include "handle/KyHandle.h"
#include "image/KyBaseImage.h"
#include "soft/KyMemImg.h"
#include "win/types.h"

namespace KyLib {

constexpr int kTextureRequestBytes = 19;
// Bytes of the texture-format request.
enum TextureRequestByte : int {
    kReqHardware = 0,
    kReqCube = 1,
    kReqAlpha = 2,
    kReqDrawTarget = 3,
    kReqSoftware = 4,
    kReqManaged = 5,
    kReqCopied = 6,
    kReqExplicitFormat = 7,
    kReqCompression = 8,
    kReqMipLevels = 9,
    kReqAlphaTest = 10,
    kReqFloat = 11,
    kReqColourBits = 12,
    kReqChannels = 13,
    kReqChannelBits = 14,
    kReqBlendImage = 15,
    kReqPalette = 16,
    kReqMultisampleCount = 17,
    kReqMultisampleQuality = 18,
};

struct GraphCreateSettings {
    int32_t transparentColour;
    int32_t colourBits;
    int32_t channelBits;
    int32_t alphaTest;
    int32_t alpha;
    int32_t cube;
    int32_t blendImage;
    int32_t managed;
    int32_t copied;
    int32_t explicitFormat;
    int32_t drawTarget;
    int32_t drawTargetAlpha;
    int32_t floatFlag;
    int32_t depthBuffer;
    int32_t channelCount;
    int32_t depthBits;
    int32_t multisampleCount;
    int32_t multisampleQuality;
    int32_t mipLevels;
    int32_t maxTextureSize;
    int32_t further;
    int32_t skipAlphaFile;
    int32_t keepOnDeleteAll;
};

// One device texture of a hardware set.
struct GraphTextureEntry {
    void* device;  // the back end's block
    int32_t x, y;
    int32_t usedWidth, usedHeight;
    int32_t textureWidth, textureHeight;
};

struct GraphTextureSet {
    int32_t refCount;
    int32_t formatIndex;
    uint8_t request[kTextureRequestBytes];
    uint32_t transparentColour;
    int32_t fullWidth, fullHeight;
    int32_t depthBuffer, depthFormat;
    // Software sets.
    MEMIMG image;
    // Hardware sets: entries, then one device block per texture.
    int32_t mipLevels;
    int32_t textureCount;
    GraphTextureEntry* textures;
};

struct GraphDrawTile {
    int32_t graphX, graphY;
    int32_t textureX, textureY;
    int32_t width, height;
    float vertices[4][4];  // x, y, u, v: top-left, top-right, bottom-left, bottom-right
    uint8_t cornerFlags[4];
    GraphTextureEntry* texture;
};

struct GraphRestoreSource;

struct GraphRecord {
    HandleHeader header;
    int32_t* deletedFlag;
    int32_t movie;
    GraphRestoreSource* restoreSource;
    int32_t imageX, imageY;
    GraphTextureSet* set;
    int32_t setX, setY;
    int32_t width, height;
    void* reserved1;
    int32_t reservedWord1;
    void* reserved2;
    int32_t reservedWord2;
    int32_t keepOnDeleteAll;
    int32_t deleteOnReset;
    // A font's glyph cache: the font rebuild after a device restart deletes
    // it and makes a new one, so the restart makes no device object for it.
    int32_t remadeByFontRebuild;
    MEMIMG image;       // software: the view of the set
    int32_t tileCount;  // hardware: the draw tiles that follow
    GraphDrawTile tiles[4];
};
constexpr int32_t kGraphRecordBaseSize = static_cast<int32_t>(sizeof(GraphRecord));
// The object size for `count` draw tiles.
constexpr int32_t GraphRecordSize(int count)
{
    return count <= 4 ? kGraphRecordBaseSize
                      : kGraphRecordBaseSize + static_cast<int32_t>(sizeof(GraphDrawTile)) * (count - 4);
}

// The quad record of DrawGraphQuad: four vertices of x, y, u, v and the graph.
struct GraphQuadRecord {
    float vertices[4][4];
    int32_t graph;
};
static_assert(sizeof(GraphQuadRecord) == 68);

// Graph records, texture sets and creation.
int SetColorKey(int r, int g, int b);
int GetColorKeyRgb(int* r, int* g, int* b);
void CaptureGraphCreateSettings(GraphCreateSettings* settings);

// The settings of a load: how its graphs are created, and four load flags
// (0 unless a caller sets them in its copy).
struct GraphLoadSettings {
    GraphCreateSettings create;
    int32_t transparentOff;          // the graphs ignore their transparent colour
    int32_t transparentToAlpha;      // nothing in this program sets it
    int32_t transparentFromTopLeft;  // the transparent colour is the image's top-left pixel
    int32_t noRestoreSource;         // the graphs keep no source to restore from
};
// The current creation settings (CaptureGraphCreateSettings) and the load
// flags of the graphics state, all 0.
void InitGraphLoadSettings(GraphLoadSettings* settings);
void InitGraphCreateSettings(GraphCreateSettings* settings, int colourBits, int alpha, int alphaTest);
void InitTextureCreateSettings(GraphCreateSettings* settings, int colourBits, int alpha);
int CreateBlankGraph(const GraphCreateSettings* settings, int width, int height, int flag, int paletteFlag,
                     int paletteCode, int async, void* job);
int SetupGraphFromImageFormat(const GraphCreateSettings* settings, int graph, const BaseImage* colour,
                              const BaseImage* alpha, int ignored, void* job);
int SetupGraphTexture(const GraphCreateSettings* settings, int graph, int width, int height, int ignored, int alpha,
                      int paletteFlag, int paletteCode, int compression, int mipLevels, void* job);
int ReleaseGraph(int graph);
GraphRecord* LookupGraphRecord(int graph, void* job);
int IsGraphHandleValid(int graph);
int GetGraphSize(int graph, int* width, int* height);
int GraphTextureSize(int graph, int* width, int* height);
int IsMultisampleGraph(int graph);
int CheckBlendGraphCovers(const GraphRecord* graph);
int32_t OnGraphHandleCreate(void* object);
int32_t OnGraphHandleDelete(void* object);
int32_t GraphKeepPredicate(void* object);
int BuildGraphDrawTiles(int graph, void* job);
int ComputeTextureDivision(int size, int32_t* pieces, int oversize, int force, int maximum);
void BuildTextureFormatRequest(uint8_t* request, const GraphCreateSettings* settings, int width, int height, int alpha,
                               int paletteFlag, int paletteCode, int compression, int mipLevels);
int TextureFormatIndex(const uint8_t* request);
const ColorFormatDesc* StandardColorFormat(int index);
const ColorFormatDesc* TextureColorFormat(int alpha, int alphaTest, int bits32, int drawTarget);
// True for a graph whose set is a hardware texture set.
inline bool GraphIsHardware(const GraphRecord* graph) { return graph->set && graph->set->request[kReqHardware]; }

// Image transfer and derived graphs.
int TransferImageToGraph(const BaseImage* colour, const BaseImage* alpha, int x, int y, int graph, int useTransparent,
                         void* job);
int TransferImageRectToGraph(const BaseImage* colour, const BaseImage* alpha, const RECT* source, int dx, int dy,
                             int graph, int useTransparent, void* job);
int TransferImageToDividedGraphs(const BaseImage* colour, const BaseImage* alpha, int count, int columns, int rows,
                                 int cellWidth, int cellHeight, const int32_t* handles, int mirror, int useTransparent,
                                 void* job);
int WriteImageToGraph(const ColorFormatDesc* format, void* colourBitmap, void* alphaBitmap, int bitmapFlag,
                      const BaseImage* colour, const BaseImage* alpha, int x, int y, int graph);
int TransferImageToGraphCore(const RECT* source, int dx, int dy, int graph, const BaseImage* colour,
                             const BaseImage* alpha, int blendImage, int useTransparent, int wholeSet, void* job);
int ClipTransferToDrawTile(const GraphDrawTile* tile, const RECT* source, int width, int height, int dx, int dy,
                           RECT* textureRect, RECT* imageRect);
int ClipTransferToSourceTexture(const GraphTextureEntry* texture, const RECT* source, int width, int height, int dx,
                                int dy, RECT* textureRect, RECT* imageRect);
int DeriveGraph(int x, int y, int width, int height, int source);
int DeriveGraphAsync(int x, int y, int width, int height, int source, void* job);
int SetupDerivedGraph(int graph, int x, int y, int width, int height, int source, void* job);
int FillGraphColor(int graph, int r, int g, int b, int a, void* job);
int GetWhiteTextureGraph();

// Movie graphs. The movie module lies above the graphics core: it installs
// these entry points when it starts and clears them when it ends.
struct MovieObject;
struct MovieGraphFrame {
    const BaseImage* image;  // the frame; the right half is alpha when alphaInFrame
    void* surface;           // the decoder's device YUV surface, or null
    int32_t alphaInFrame;
    int32_t theora;
};
struct MovieGraphHookTable {
    // Opens a movie with the default load settings: its handle or -1.
    int (*Open)(const char16_t* path, int* width, int* height, int* alphaInFrame, int* theora, int async);
    int (*SetCallback)(int movie, int32_t (*callback)(MovieObject* movie, int32_t argument), int32_t argument);
    int (*FrameUpdate)(int movie);
    // The movie's frame when the graph has still to receive it: 1, or 0 when
    // nothing new is ready. A Theora stream first copies it into its device
    // surface when the surface is wanted (a hardware graph) and takes the
    // frame (out->surface set), else converts it into its frame image.
    int (*FrameGet)(MovieObject* movie, int wantSurface, MovieGraphFrame* out);
    // The device surface that holds the movie's current frame, or null.
    void* (*FrameSurface)(MovieObject* movie);
    // The device objects are going: the movie's device surface is lost, and
    // its frame goes to the graph again at the next update.
    int (*DeviceObjectsLost)(int movie);
};
extern MovieGraphHookTable MovieGraphHooks;

// The device surface a Theora movie copies its pictures into, an off-screen
// plain surface in a video format. The Direct3D 9 back end fills these when
// it is installed; the movie module makes surfaces only while that back end
// draws. With the main-thread flag the device calls run on the main thread.
struct MovieSurfaceHookTable {
    // A surface of the size in the format (a FourCC), or null.
    void* (*Create)(int width, int height, uint32_t fourCC, int mainThread);
    // Locks the whole surface: 0 with its bits and pitch, or -1.
    int (*Lock)(void* surface, uint8_t** bits, int* pitch, int mainThread);
    int (*Unlock)(void* surface, int mainThread);
    void (*Release)(void* surface);
};
extern MovieSurfaceHookTable MovieSurfaceHooks;
int CreateMovieGraph(const GraphCreateSettings* settings, int graph, const char16_t* fileName, int setUp, int movieFlag,
                     void* job);
int32_t UpdateMovieGraphFrame(MovieObject* movie, int32_t graph);
// Brings a movie graph's frame up to date before it is drawn.
void MovieGraphBeforeDraw(const GraphRecord* graph);

// Loading.
int LoadSpriteSheet(const char* name, int count, int columns, int rows, int cellWidth, int cellHeight, int32_t* handles,
                    int flag);
int LoadSpriteSheetCharName(const char* name, int count, int columns, int rows, int cellWidth, int cellHeight,
                            int32_t* handles, int setUp, int mirror);
int LoadSpriteSheetWide(const char16_t* name, int count, int columns, int rows, int cellWidth, int cellHeight,
                        int32_t* handles, int setUp, int mirror);
int LoadSpriteSheetFromMemory(const void* image, int size, int count, int columns, int rows, int cellWidth,
                              int cellHeight, int32_t* handles, int setUp, int mirror, const void* alphaImage,
                              int alphaSize);
// The requests take their settings from `settings`, or from
// InitGraphLoadSettings when it is null; `reuse` writes into the existing
// handles instead of creating new ones.
int RequestSpriteSheetFromMemory(const GraphLoadSettings* settings, int reuse, const void* image, int size, int count,
                                 int columns, int rows, int cellWidth, int cellHeight, int32_t* handles, int setUp,
                                 int mirror, const void* alphaImage, int alphaSize, int async, void* job);
int RequestGraphFromImages(const GraphLoadSettings* settings, int reuse, int graph, const BaseImage* colour,
                           const BaseImage* alpha, int setUp, int mirror, int async, void* job);
int RequestGraphFromFileImage(const GraphLoadSettings* settings, int reuse, int graph, const void* image, int size,
                              const void* alphaImage, int alphaSize, int setUp, int mirror, int async);
int LoadGraphFromFile(const char16_t* name);
int CreateGraphFromImages(const BaseImage* colour, const BaseImage* alpha, int setUp, void* job);

}  // namespace KyLib
