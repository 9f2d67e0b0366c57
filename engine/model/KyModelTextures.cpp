// The default textures of model drawing (white, black and two grey ramps),
// the colour and alpha images of a model texture made from its file images,
// and the refill of every model texture after a device restart.
#include <cstring>

#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsRestore.h"
#include "image/KyImageLoad.h"
#include "image/KyImageOps.h"
#include "log/KyLog.h"
#include "model/KyModel.h"
#include "model/KyModelInternal.h"

namespace KyLib {
namespace {

// A run-length encoded true-colour TGA file: the header, the packets and
// the version-2 footer.
template <size_t N>
struct TgaFile {
    uint8_t bytes[N];
};

// `runs` packets per row of `run` pixels each, the row's grey levels given
// per packet; `depth` 24 or 32 (32 adds an alpha of 255).
template <size_t N>
constexpr TgaFile<N> MakeTga(int width, int height, int depth, int run, const uint8_t* greys, int runs)
{
    TgaFile<N> file{};
    size_t at = 0;
    const uint8_t header[18] = {0,
                                0,
                                10,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                static_cast<uint8_t>(width),
                                static_cast<uint8_t>(width >> 8),
                                static_cast<uint8_t>(height),
                                static_cast<uint8_t>(height >> 8),
                                static_cast<uint8_t>(depth),
                                static_cast<uint8_t>(depth == 32 ? 8 : 0)};
    for (uint8_t byte : header) file.bytes[at++] = byte;
    for (int row = 0; row < height; ++row)
        for (int packet = 0; packet < runs; ++packet) {
            file.bytes[at++] = static_cast<uint8_t>(0x80 | (run - 1));
            for (int channel = 0; channel < 3; ++channel) file.bytes[at++] = greys[packet];
            if (depth == 32) file.bytes[at++] = 0xFF;
        }
    at += 8;  // extension and developer offsets
    for (char c : "TRUEVISION-XFILE.") file.bytes[at++] = static_cast<uint8_t>(c);
    return file;
}

constexpr uint8_t kWhiteRow[] = {0xFF};
constexpr uint8_t kBlackRow[] = {0x00};
constexpr uint8_t kRampRow[] = {0x00, 0x55, 0xAA, 0xFF};
constexpr TgaFile<84> kWhite = MakeTga<84>(8, 8, 32, 8, kWhiteRow, 1);
constexpr TgaFile<76> kBlack = MakeTga<76>(8, 8, 24, 8, kBlackRow, 1);
constexpr TgaFile<172> kRamp = MakeTga<172>(256, 8, 24, 64, kRampRow, 4);

// The load settings of the default textures and the restore: 32-bit colour
// with an alpha channel.
GraphLoadSettings TextureLoadSettings()
{
    GraphLoadSettings settings;
    InitGraphLoadSettings(&settings);
    InitGraphCreateSettings(&settings.create, 32, 1, 0);
    return settings;
}

GraphLoadSettings RampLoadSettings()
{
    GraphLoadSettings settings = TextureLoadSettings();
    settings.transparentOff = 1;
    return settings;
}

// Keeps the handle in its slot, which goes back to -1 when the Graph is
// deleted, and lets the next device restart delete it.
int DefaultTextureStore(HandleValue* slot, HandleValue graph)
{
    *slot = graph;
    HandleSetDeletedFlag(graph, slot);
    return SetGraphDeleteOnReset(graph, 1);
}

int Fail(const BaseImage* colour, const BaseImage* alpha, int step)
{
    BaseImageRelease(const_cast<BaseImage*>(colour));
    BaseImageRelease(const_cast<BaseImage*>(alpha));
    LogFormatAddDirect(u"MV1CreateTextureColorBaseImage : Error %d", step);
    return -1;
}

int PowerOfTwoAtLeast(int size)
{
    int p = 1;
    while (p < size) p *= 2;
    return p;
}

// Replaces the image by a scaled copy of the given size in its format.
bool ScaleTo(BaseImage* image, int width, int height)
{
    BaseImage scaled{};
    if (BaseImageCreateLike(width, height, &image->format, &scaled) < 0) return false;
    BaseImageScaleCopy(0, 0, image->width, image->height, image, 0, 0, width, height, &scaled, 0);
    BaseImageRelease(image);
    *image = scaled;
    return true;
}

// Brings a loaded image to power-of-two sides, each capped at half the
// device's largest texture; then turns it when asked.
bool PowerOfTwoSize(BaseImage* image, int rotate)
{
    int width = image->width, height = image->height;
    if ((width & (width - 1)) != 0 || (height & (height - 1)) != 0) {
        width = PowerOfTwoAtLeast(width);
        height = PowerOfTwoAtLeast(height);
        const int cap = GraphicsState.maxTextureSize / 2;
        if (cap > 0) {
            if (width > cap) width = cap;
            if (height > cap) height = cap;
        }
        if (!ScaleTo(image, width, height)) return false;
    }
    if (rotate) BaseImageRotate180(image);
    return true;
}

// The normal map of a height map held in the red channel; neighbours past
// the last column or row wrap to the first.
bool HeightToNormalMap(BaseImage* image, float height)
{
    const float s = height < 1e-6f ? 1e-6f : height;
    BaseImage normals{};
    if (BaseImageCreateXrgb8(image->width, image->height, &normals) < 0) return false;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const auto red = [image](int px, int py) {
                return static_cast<int>(BaseImagePixelArgb(image, px, py) >> 16 & 0xFF);
            };
            const int h0 = red(x, y);
            const float gx = static_cast<float>(red((x + 1) % image->width, y) - h0) / 255.0f;
            const float gy = static_cast<float>(red(x, (y + 1) % image->height) - h0) / 255.0f;
            const Vec3F n = NormalizeVec32(Vec3F{-gx * s, -gy * s, s * s});
            const auto channel = [](float v) { return static_cast<uint32_t>(static_cast<int>((v + 1.0f) * 127.5f)); };
            auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(normals.pixels) + y * normals.pitch);
            row[x] = channel(n.x) << 16 | channel(n.y) << 8 | channel(n.z);
        }
    BaseImageRelease(image);
    *image = normals;
    return true;
}

// Refills one texture's Graph from its file images; a texture whose images
// fail keeps its Graph as it is.
void TextureRefill(HandleValue graph, const void* colour, int colourSize, const void* alpha, int alphaSize, int bump,
                   float bumpHeight)
{
    BaseImage colourImage{}, alphaImage{};
    if (MV1CreateTextureColorBaseImage(&colourImage, &alphaImage, colour, colourSize, alpha, alphaSize, bump,
                                       bumpHeight, 0) < 0)
        return;
    const GraphLoadSettings settings = RampLoadSettings();
    RequestGraphFromImages(&settings, 1, graph, &colourImage, alpha ? &alphaImage : nullptr, 1, 0, 0, nullptr);
    BaseImageRelease(&colourImage);
    BaseImageRelease(&alphaImage);
}

}  // namespace

constinit const ModelEmbeddedImage ModelWhiteTga{kWhite.bytes, sizeof kWhite.bytes};
constinit const ModelEmbeddedImage ModelBlackTga{kBlack.bytes, sizeof kBlack.bytes};
constinit const ModelEmbeddedImage ModelFourStepRampTga{kRamp.bytes, sizeof kRamp.bytes};

HandleValue ModelDefaultTexture(int which)
{
    if (GraphicsThreadCheck() < 0) return -1;
    ModelDefaultTexturesRecord& d = ModelDefaultTextures;
    HandleValue* slot = nullptr;
    HandleValue graph = -1;
    if (which == -2) {
        if (d.greyRamp >= 0) return d.greyRamp;
        slot = &d.greyRamp;
        graph = ModelGreyRampTextureBuild();
    } else if (which == -1) {
        if (d.fourStepRamp >= 0) return d.fourStepRamp;
        slot = &d.fourStepRamp;
        const GraphLoadSettings settings = RampLoadSettings();
        graph = RequestGraphFromFileImage(&settings, 0, -1, kRamp.bytes, sizeof kRamp.bytes, nullptr, 0, 1, 0, 0);
    } else {
        return -1;
    }
    // A texture that cannot be made leaves -1, and the next call tries again.
    *slot = graph;
    if (graph >= 0) DefaultTextureStore(slot, graph);
    return *slot;
}

int ModelPlainTexturesCreate()
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphLoadSettings settings = TextureLoadSettings();
    settings.transparentOff = 0;
    settings.transparentFromTopLeft = 0;
    settings.create.transparentColour = 0xFF00FF;
    ModelDefaultTexturesRecord& d = ModelDefaultTextures;
    const HandleValue white =
        RequestGraphFromFileImage(&settings, 0, -1, kWhite.bytes, sizeof kWhite.bytes, nullptr, 0, 1, 0, 0);
    const HandleValue black =
        RequestGraphFromFileImage(&settings, 0, -1, kBlack.bytes, sizeof kBlack.bytes, nullptr, 0, 1, 0, 0);
    d.white = white;
    if (white >= 0) DefaultTextureStore(&d.white, white);
    d.black = black;
    if (black < 0) return -1;
    return DefaultTextureStore(&d.black, black);
}

HandleValue ModelGreyRampTextureBuild()
{
    if (GraphicsThreadCheck() < 0) return -1;
    BaseImage image{};
    if (BaseImageCreateXrgb8(256, 8, &image) < 0) return -1;
    for (int y = 0; y < 8; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image.pixels) + y * image.pitch);
        for (uint32_t x = 0; x < 256; ++x) row[x] = x << 16 | x << 8 | x;
    }
    const GraphLoadSettings settings = RampLoadSettings();
    const HandleValue graph = RequestGraphFromImages(&settings, 0, -1, &image, nullptr, 1, 0, 0, nullptr);
    BaseImageRelease(&image);
    return graph < 0 ? -1 : graph;
}

int MV1CreateTextureColorBaseImage(BaseImage* colour, BaseImage* alpha, const void* colourFile, int colourSize,
                                   const void* alphaFile, int alphaSize, int bumpFlag, float bumpHeight, int rotateFlag)
{
    *colour = BaseImage{};
    if (alpha) *alpha = BaseImage{};
    // Without either image there is nothing to size a texture from.
    if (!colourFile && !alphaFile) return Fail(colour, alpha, 3);
    if (alphaFile && !alpha) return Fail(colour, alpha, 2);
    if (colourFile && (colourSize <= 0 ||
                       ImageLoadToBaseImageA(nullptr, colourFile, static_cast<uint32_t>(colourSize), 1, colour, 0) < 0))
        return Fail(colour, alpha, 1);
    if (alphaFile && (alphaSize <= 0 ||
                      ImageLoadToBaseImageA(nullptr, alphaFile, static_cast<uint32_t>(alphaSize), 1, alpha, 0) < 0))
        return Fail(colour, alpha, 2);
    if (!colourFile) {
        if (BaseImageCreateXrgb8(alpha->width, alpha->height, colour) < 0) return Fail(colour, alpha, 3);
        for (int y = 0; y < colour->height; ++y)
            std::memset(static_cast<uint8_t*>(colour->pixels) + static_cast<size_t>(y) * colour->pitch, 0xFF,
                        static_cast<size_t>(colour->pitch));
    }
    if (bumpFlag && !HeightToNormalMap(colour, bumpHeight)) return Fail(colour, alpha, 4);
    if (colourFile && !PowerOfTwoSize(colour, rotateFlag)) return Fail(colour, alpha, 5);
    if (!alphaFile) return 0;
    if (!PowerOfTwoSize(alpha, rotateFlag)) return Fail(colour, alpha, 6);
    if (!colourFile) return 0;
    if (colour->width > alpha->width || colour->height > alpha->height) {
        if (!ScaleTo(alpha, colour->width, colour->height)) return Fail(colour, alpha, 7);
    } else if (!ScaleTo(colour, alpha->width, alpha->height)) {
        return Fail(colour, alpha, 8);
    }
    return 0;
}

int ModelTexturesRestore()
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!HandleManagers[HandleKindModelBase].initialised.load()) return -1;
    // The default textures went with the restart's deletion of marked
    // Graphs; they come back on their next use.
    ModelForEachLive(HandleKindModelBase, [](void* object) {
        auto* base = static_cast<ModelBaseObject*>(object);
        for (int i = 0; base->textures && i < base->textureCount; ++i) {
            const ModelBaseTexture& t = base->textures[i];
            TextureRefill(t.graph, t.colorFileImage, t.colorFileImageSize, t.alphaFileImage, t.alphaFileImageSize,
                          t.bumpMap, t.bumpHeight);
        }
    });
    ModelForEachLive(HandleKindModel, [](void* object) {
        auto* model = static_cast<ModelObject*>(object);
        for (int i = 0; model->base && model->textures && i < model->base->textureCount; ++i) {
            const ModelTexture& t = model->textures[i];
            if (!t.replaced) continue;
            TextureRefill(t.graph, t.colorFileImage, t.colorFileImageSize, t.alphaFileImage, t.alphaFileImageSize,
                          t.bumpMap, t.bumpHeight);
        }
    });
    return 0;
}

const ModelTexture* ModelTextureAt(const ModelObject* model, int index)
{
    if (!model->textures || !model->base || index < 0 || index >= model->base->textureCount) return nullptr;
    return &model->textures[index];
}

HandleValue ModelTextureGraph(const ModelTexture* t, bool sphere, int sphereMode)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (t->userGraphFlag) return t->userGraph;
    if (t->replaced && !(sphere && t->sphereMapException)) return t->graph;
    const ModelBaseTexture* b = t->baseTexture;
    if (!b) return -1;
    if (b->userGraphFlag) return b->userGraph;
    if (sphere && b->placeholder) {
        if (ModelDefaultTextures.white < 0) ModelPlainTexturesCreate();
        return sphereMode == 2 ? ModelDefaultTextures.white : ModelDefaultTextures.black;
    }
    return b->graph;
}

}  // namespace KyLib
