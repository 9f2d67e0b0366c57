// ky_shader_packs <Direct3D 11 output .cpp> <Direct3D 9 output .cpp>:
// writes the shader packs of the two back ends. A pack is N little-endian
// 16-bit sizes followed by the code of each non-empty entry; each code is one
// shader record naming the family and the parameters of the entry, computed
// from the entry number exactly as the renderer's selection computes the
// number from them. The graph filters' shaders are an archive of records by
// file name; Direct3D 9's base pixel shaders are one too.
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "ArchiveWriter.h"
#include "PackLzWriter.h"
#include "win/kyshader.h"

namespace {

using KyShader::Input;
using KyShader::Record;

constexpr Input kPos4{KyShader::kPosition, 0, KyShader::kFloat, 4};
constexpr Input kPos3{KyShader::kPosition, 0, KyShader::kFloat, 3};
constexpr Input kPos2{KyShader::kPosition, 0, KyShader::kFloat, 2};
constexpr Input kColour0{KyShader::kColor, 0, KyShader::kFloat, 4};
constexpr Input kColour1{KyShader::kColor, 1, KyShader::kFloat, 4};
constexpr Input kTex0{KyShader::kTexCoord, 0, KyShader::kFloat, 2};
constexpr Input kTex1{KyShader::kTexCoord, 1, KyShader::kFloat, 2};
constexpr Input kNormal{KyShader::kNormal, 0, KyShader::kFloat, 3};

Record Make(KyShader::Stage stage, KyShader::Family family, std::vector<int> parameters, std::vector<Input> inputs,
            uint16_t constantBuffers, uint16_t textures)
{
    Record record{};
    record.stage = stage;
    record.family = family;
    record.constantBuffers = constantBuffers;
    record.textures = textures;
    for (int p : parameters) record.parameters[record.parameterCount++] = p;
    for (const Input& input : inputs) record.inputs[record.inputCount++] = input;
    return record;
}

// The inputs of the standard vertex types 0 to 6.
std::vector<Input> StandardInputs(int type)
{
    switch (type) {
    case 0: return {kPos4, kColour0};
    case 1: return {kPos4, kColour0, kTex0};
    case 2: return {kPos4, kColour0, kColour1, kTex0, kTex1};
    case 3: return {kPos3, kColour0};
    case 4: return {kPos3, kColour0, kTex0};
    case 5: return {kPos3, kNormal, kColour0, kColour1, kTex0, kTex1};
    default:
        return {kPos3,
                {KyShader::kPosition, 1, KyShader::kFloat, 4},
                kNormal,
                {KyShader::kTangent, 0, KyShader::kFloat, 3},
                {KyShader::kBinormal, 0, KyShader::kFloat, 3},
                kColour0,
                kColour1,
                kTex0,
                kTex1};
    }
}

constexpr uint16_t kSlot0 = 1, kSlot1 = 2, kSlot2 = 4, kSlot3 = 8;

// The 257 entries of the base pack.
std::vector<Record> BasePack()
{
    std::vector<Record> pack(257);
    for (int type = 0; type < 7; ++type)
        pack[type] = type < 3
                         ? Make(KyShader::kStageVertex, KyShader::kVertex2D, {type}, StandardInputs(type), kSlot1, 0)
                         : Make(KyShader::kStageVertex, KyShader::kVertex3D, {type}, StandardInputs(type),
                                kSlot0 | kSlot1 | kSlot2, 0);
    for (int kind = 0; kind < 7; ++kind)
        for (int compare = 0; compare < 2; ++compare)
            pack[7 + kind * 2 + compare] =
                Make(KyShader::kStagePixel, KyShader::kPixelUntextured, {kind, compare}, {}, kSlot1, 0);
    // Without a blend texture, then blend-texture modes 0, 1 and 2.
    for (int table = 0; table < 4; ++table)
        for (int kind = 0; kind < 7; ++kind)
            for (int variant = 0; variant < 2; ++variant)
                for (int ignoreAlpha = 0; ignoreAlpha < 2; ++ignoreAlpha)
                    for (int compare = 0; compare < 2; ++compare)
                        pack[21 + 56 * table + kind * 8 + variant * 4 + ignoreAlpha * 2 + compare] =
                            Make(KyShader::kStagePixel, KyShader::kPixelTextured,
                                 {table - 1, kind, variant, ignoreAlpha, compare}, {}, kSlot1, table ? 3 : 1);
    pack[245] = Make(KyShader::kStagePixel, KyShader::kPixelMask, {0, -1}, {}, 0, 3);
    pack[246] = Make(KyShader::kStagePixel, KyShader::kPixelMask, {1, -1}, {}, 0, 3);
    for (int channel = 0; channel < 4; ++channel) {
        pack[247 + channel] = Make(KyShader::kStagePixel, KyShader::kPixelMask, {0, channel}, {}, 0, 3);
        pack[251 + channel] = Make(KyShader::kStagePixel, KyShader::kPixelMask, {1, channel}, {}, 0, 3);
    }
    pack[255] = Make(KyShader::kStageVertex, KyShader::kVertexTransfer, {}, {kPos2, kTex0, kTex1}, 0, 0);
    pack[256] = Make(KyShader::kStagePixel, KyShader::kPixelTransfer, {}, {}, 0, 1);
    return pack;
}

// The 256 channel-mix permutations: entry r * 64 + g * 16 + b * 4 + a.
std::vector<Record> FilterPack()
{
    std::vector<Record> pack(256);
    for (int entry = 0; entry < 256; ++entry)
        pack[entry] = Make(KyShader::kStagePixel, KyShader::kPixelChannelMix,
                           {entry >> 6 & 3, entry >> 4 & 3, entry >> 2 & 3, entry & 3}, {}, kSlot3, 1);
    return pack;
}

// The 2822 entries of the 3D-draw pack: which are vertex shaders (with the
// inputs of vertex type 5) and which pixel shaders; the entry number carries
// the rest.
std::vector<Record> Draw3DPack()
{
    std::vector<Record> pack(2822);
    for (int entry = 0; entry < 2822; ++entry) {
        const bool vertex = entry < 8 || (entry >= 2360 && entry <= 2525);
        pack[entry] =
            vertex ? Make(KyShader::kStageVertex, KyShader::kVertexDraw3D, {entry}, StandardInputs(5),
                          kSlot0 | kSlot1 | kSlot2, 0)
                   : Make(KyShader::kStagePixel, KyShader::kPixelDraw3D, {entry}, {}, kSlot0 | kSlot1 | kSlot2, 0x7);
    }
    return pack;
}

// The inputs of a model vertex format: the six base elements, the tangent
// frame with a bump map, four or eight bone weights by the bone kind.
std::vector<Input> ModelInputs(int bump, int bones)
{
    std::vector<Input> inputs = {kPos3,
                                 kNormal,
                                 kColour0,
                                 kColour1,
                                 {KyShader::kTexCoord, 0, KyShader::kFloat, 4},
                                 {KyShader::kTexCoord, 1, KyShader::kFloat, 4}};
    if (bump) {
        inputs.push_back({KyShader::kTangent, 0, KyShader::kFloat, 3});
        inputs.push_back({KyShader::kBinormal, 0, KyShader::kFloat, 3});
    }
    for (int set = 0; set < bones; ++set) {
        inputs.push_back({KyShader::kBlendIndices, static_cast<uint8_t>(set), KyShader::kUint, 4});
        inputs.push_back({KyShader::kBlendWeight, static_cast<uint8_t>(set), KyShader::kFloat, 4});
    }
    return inputs;
}

// The light-type triple of a per-vertex combination number: the running
// number of the non-increasing triples (directional 3, spot 2, point 1,
// none 0), as the renderer's combination table numbers them.
int LightTypesOf(int combination)
{
    int n = 0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b <= a; ++b)
            for (int c = 0; c <= b; ++c)
                if (n++ == combination) return a * 16 + b * 4 + c;
    return 0;
}

// The light classes of a per-vertex pixel combination number (none 0,
// point or spot 1, directional 2; non-increasing triples) as a mask of the
// enabled lights 0..2.
int LightMaskOf(int combination)
{
    int n = 0;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b <= a; ++b)
            for (int c = 0; c <= b; ++c)
                if (n++ == combination) return (a ? 1 : 0) | (b ? 2 : 0) | (c ? 4 : 0);
    return 0;
}

// One model entry's variant, by ModelParameter.
struct ModelVariant {
    int v[KyShader::kModelParameterCount] = {};
};

ModelVariant Variant(std::initializer_list<std::pair<KyShader::ModelParameter, int>> values)
{
    ModelVariant m;
    for (const auto& [which, value] : values) m.v[which] = value;
    return m;
}

ModelVariant VertexVariant(int pass, int fog, int bump, int kind, int shadow, int lights)
{
    using namespace KyShader;
    return Variant({{kModelPass, pass},
                    {kModelFog, fog},
                    {kModelBump, bump},
                    {kModelKind, kind},
                    {kModelShadow, shadow},
                    {kModelLights, lights}});
}

// A pixel entry from its index components: alpha test a, normal map b,
// shadows s, toon type, second-layer g, toon type 1's p and q, toon type 2's
// h (0 none, 1 sphere mode 2, 2 sphere mode 1), lights.
ModelVariant PixelVariant(int pass, int toon, int a, int b, int s, int g, int p, int q, int h, int lights)
{
    using namespace KyShader;
    return Variant({{kModelPass, pass},
                    {kModelToon, toon},
                    {kModelAlpha, a},
                    {kModelBump, b},
                    {kModelShadow, s},
                    {kModelLayer, g},
                    {kModelGradMul, p},
                    {kModelSpecAdd, q},
                    {kModelSphere, h == 2   ? 2
                                   : h == 1 ? 1
                                            : 0},
                    {kModelLights, lights}});
}

// The variant of entry i of model table t (1..17), decoded from the entry
// index exactly as the back end's shader choice composes it.
ModelVariant ModelTableVariant(int t, int i)
{
    using namespace KyShader;
    switch (t) {
    case 1: return VertexVariant(kModelLitPixel, i % 4, i / 4 % 2, i / 8 % 3, i / 24, 0);
    case 2:
        return PixelVariant(kModelLitPixel, 1, i % 2, i / 12 % 2, i / 96, 0, i / 48 % 2, i / 24 % 2, 0, i / 2 % 6 + 1);
    case 3: return PixelVariant(kModelLitPixel, 2, i % 2, 0, i / 36, 0, 0, 0, i / 12 % 3, i / 2 % 6 + 1);
    case 4: {
        const int r = i / 12;
        return PixelVariant(kModelLitPixel, 0, i % 2, r % 2, r / 10, r / 2 % 5, 0, 0, 0, i / 2 % 6 + 1);
    }
    case 5: return VertexVariant(kModelShadowOutline, 0, i % 2, i / 2, 0, 0);
    case 6: return VertexVariant(kModelOutline, i % 4, i / 4 % 2, i / 8, 0, 0);
    case 7: return VertexVariant(kModelShadowDraw, 0, i % 2, i / 2, 0, 0);
    case 8: return VertexVariant(kModelUnlit, i % 4, i / 4 % 2, i / 8, 0, 0);
    case 9: {
        const int r = i / 20;
        return VertexVariant(kModelLitVertex, r % 4, r / 4 % 2, r / 8 % 3, r / 24, LightTypesOf(i % 20));
    }
    case 10:
        return i < 12 ? PixelVariant(kModelShadowDraw, 1, i % 2, 0, 0, 0, i / 2 % 2, 0, 0, 0)
                      : PixelVariant(kModelShadowDraw, 2, i % 2, 0, 0, 0, 0, 0, (i - 12) / 4 % 3, 0);
    case 11: return PixelVariant(kModelShadowDraw, 0, i % 2, 0, 0, 0, 0, 0, 0, 0);
    case 12: return PixelVariant(kModelUnlit, 1, i % 2, 0, 0, 0, i / 2 % 2, 0, 0, 0);
    case 13: return PixelVariant(kModelUnlit, 2, i % 2, 0, 0, 0, 0, 0, 0, 0);
    case 14: return PixelVariant(kModelUnlit, 0, i % 2, 0, 0, i / 2 % 5, 0, 0, 0, 0);
    case 15: {
        const int r = i / 20;
        return PixelVariant(kModelLitVertex, 1, i % 2, r % 2, r / 8, 0, r / 4 % 2, r / 2 % 2, 0,
                            LightMaskOf(i / 2 % 10));
    }
    case 16: return PixelVariant(kModelLitVertex, 2, i % 2, 0, i / 60, 0, 0, 0, i / 20 % 3, LightMaskOf(i / 2 % 10));
    default: {
        const int r = i / 20;
        return PixelVariant(kModelLitVertex, 0, i % 2, r % 2, r / 10, r / 2 % 5, 0, 0, 0, LightMaskOf(i / 2 % 10));
    }
    }
}

// The texture slots a model pixel variant samples: the first diffuse layer,
// the normal map, the specular map, the gradations, the sphere map, the
// second layer and the shadow maps. (The brightness volume in slot 6 is
// not read: the shaders compute the same hue exactly.)
uint16_t ModelPixelTextures(const ModelVariant& m)
{
    using namespace KyShader;
    const int pass = m.v[kModelPass];
    if (pass == kModelShadowDraw) return 1;
    const bool lit = pass == kModelLitVertex || pass == kModelLitPixel;
    const int toon = m.v[kModelToon];
    uint16_t mask = 1;
    if (lit) mask |= 4;
    if (lit && m.v[kModelBump]) mask |= 2;
    if (toon == 1) mask |= lit ? 8 | 16 : 8;
    if (toon == 2 && lit) mask |= 8;
    if (toon == 2 && lit && m.v[kModelSphere]) mask |= 32;
    if (m.v[kModelLayer]) mask |= 128;
    if (lit && m.v[kModelShadow]) mask |= 0x700;
    return mask;
}

// The entries of the model pack: the tables of vertex (V) and pixel (P)
// shaders, each entry's record carrying the variant its index names.
// Vertex records take the inputs of the model format of their normal map
// and vertex kind.
std::vector<Record> ModelPack()
{
    using KyShader::kModelTables;
    std::vector<Record> pack;
    for (int t = 0; t < KyShader::kModelTableCount; ++t)
        for (int i = 0; i < kModelTables[t].count; ++i) {
            const ModelVariant m = ModelTableVariant(t + 1, i);
            std::vector<int> parameters(m.v, m.v + KyShader::kModelParameterCount);
            parameters[KyShader::kModelEntry] = static_cast<int>(pack.size());
            if (!kModelTables[t].vertex) {
                pack.push_back(
                    Make(KyShader::kStagePixel, KyShader::kPixelModel, parameters, {}, 0xF, ModelPixelTextures(m)));
                continue;
            }
            pack.push_back(Make(KyShader::kStageVertex, KyShader::kVertexModel, parameters,
                                ModelInputs(m.v[KyShader::kModelBump], m.v[KyShader::kModelKind]), 0xF, 0));
        }
    return pack;
}

// The graph filters' pixel shaders by file name: the filters, one per blend
// type, and the channel mix with its selectors in the constants or fixed.
// Direct3D 9 shifts a hue in two passes, Direct3D 11 in one.
std::vector<std::pair<std::string, Record>> FilterArchiveEntries(bool d3d9)
{
    std::vector<std::pair<std::string, Record>> entries;
    const KyShader::Family family = d3d9 ? KyShader::kPixelD3D9Filter : KyShader::kPixelFilter;
    auto add = [&entries, family, d3d9](const std::string& name, std::vector<int> parameters, uint16_t textures) {
        entries.emplace_back(
            name, Make(KyShader::kStagePixel, family, std::move(parameters), {}, d3d9 ? 0 : kSlot3, textures));
    };
    add("Mono.pso", {KyShader::kFilterMono}, 1);
    for (int width : {8, 16, 32})
        add(width == 8 ? "Gauss_08Pixel_PS.pso" : "Gauss_" + std::to_string(width) + "Pixel_PS.pso",
            {KyShader::kFilterGauss, width}, 1);
    for (int factor : {2, 4, 8})
        add("DownScaleX" + std::to_string(factor) + ".pso", {KyShader::kFilterDownScale, factor}, 1);
    add("BrightClipLess.pso", {KyShader::kFilterBrightClip, 2, 0}, 1);
    add("BrightClipFillLess.pso", {KyShader::kFilterBrightClip, 2, 1}, 1);
    add("BrightClipGreater.pso", {KyShader::kFilterBrightClip, 5, 0}, 1);
    add("BrightClipFillGreater.pso", {KyShader::kFilterBrightClip, 5, 1}, 1);
    add("BrightnessScale.pso", {KyShader::kFilterBrightnessScale}, 1);
    if (d3d9) {
        add("Hsb_RGB_TO_HSB.pso", {KyShader::kFilterHsb, 2}, 1);
        add("Hsb_HSB_TO_RGB.pso", {KyShader::kFilterHsb, 3}, 1);
    } else {
        add("Hsb_HSB_BASE.pso", {KyShader::kFilterHsb, 0}, 1);
    }
    add("Hsb_HSB_HLOCK.pso", {KyShader::kFilterHsb, 1}, 1);
    add("Invert.pso", {KyShader::kFilterInvert}, 1);
    add("Level.pso", {KyShader::kFilterLevel}, 3);
    add("TwoColor.pso", {KyShader::kFilterTwoColor}, 1);
    add("GradientMap.pso", {KyShader::kFilterGradientMap, 0}, 3);
    add("GradientMapRev.pso", {KyShader::kFilterGradientMap, 1}, 3);
    add("PremultipliedAlpha.pso", {KyShader::kFilterPremultipliedAlpha}, 1);
    add("InterpolatedAlpha.pso", {KyShader::kFilterInterpolatedAlpha}, 1);
    static const char* const kBlendNames[18] = {"Normal",
                                                "",
                                                "Multiple",
                                                "Difference",
                                                "Add",
                                                "Screen",
                                                "Overlay",
                                                "Dodge",
                                                "Burn",
                                                "Darken",
                                                "Lighten",
                                                "SoftLight",
                                                "HardLight",
                                                "Exclusion",
                                                "Normal_AlphaCh",
                                                "Add_AlphaCh",
                                                "Multiple_AOnly",
                                                "PMA_Multiple_AOnly"};
    for (int type = 0; type < 18; ++type)
        if (type != 1) add(std::string("BasBF_") + kBlendNames[type] + ".pso", {KyShader::kFilterBlend, type}, 3);
    add("RGBAMix_Base.pso", {KyShader::kFilterChannelMix, -1, -1, -1, -1}, 3);
    // Colour from the source (as it is, or one channel three times), alpha
    // from one channel of the blend Graph.
    static const char kLetters[] = "RGBA";
    const int rows[4][3] = {{0, 1, 2}, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    for (const auto& row : rows)
        for (int blend = 0; blend < 4; ++blend) {
            std::string name = "RGBAMix_";
            for (int c : row) name += std::string("S") + kLetters[c];
            name += std::string("B") + kLetters[blend] + ".pso";
            add(name, {KyShader::kFilterChannelMix, row[0], row[1], row[2], 4 + blend}, 3);
        }
    return entries;
}

std::vector<uint8_t> RecordBytes(const Record& record)
{
    std::vector<uint8_t> bytes(KyShader::RecordSize(record.parameterCount, record.inputCount));
    KyShader::RecordWrite(record, bytes.data());
    return bytes;
}

// Direct3D 9's base pixel shaders by file name (family kPixelD3D9): the
// untextured ones by kind and alpha channel, the textured ones by blend
// slot, kind, ignore-colour, ignore-texture-alpha and alpha channel, and
// the mask shaders (kPixelD3D9Mask) by channel.
std::vector<std::pair<std::string, Record>> D3D9BaseArchiveEntries()
{
    std::vector<std::pair<std::string, Record>> entries;
    auto add = [&entries](const std::string& name, KyShader::Family family, std::vector<int> parameters) {
        entries.emplace_back(name, Make(KyShader::kStagePixel, family, std::move(parameters), {}, 0, 0));
    };
    auto digit = [](int value) { return std::to_string(value); };
    for (int kind = 0; kind < 7; ++kind)
        for (int ach = 0; ach < 2; ++ach)
            add("ps_nonetex_type" + digit(kind) + "_ach" + digit(ach) + ".pso", KyShader::kPixelD3D9,
                {-1, kind, 0, 0, ach});
    for (int i = 0; i < 224; ++i) {
        const int blend = i / 56, kind = i / 8 % 7, igcolor = i / 4 % 2, igtalpha = i / 2 % 2, ach = i % 2;
        add("ps_blend" + digit(blend) + "_type" + digit(kind) + "_igcolor" + digit(igcolor) + "_igtalpha" +
                digit(igtalpha) + "_ach" + digit(ach) + ".pso",
            KyShader::kPixelD3D9, {blend, kind, igcolor, igtalpha, ach});
    }
    add("ps_mask_blend.pso", KyShader::kPixelD3D9Mask, {-1, 0});
    static const char* const kChannels[4] = {"a", "r", "g", "b"};
    for (int channel = 0; channel < 4; ++channel) {
        const std::string name = std::string("ps_mask_blend_use_grhandle_ch") + kChannels[channel];
        add(name + ".pso", KyShader::kPixelD3D9Mask, {channel, 0});
        add(name + "_reverse.pso", KyShader::kPixelD3D9Mask, {channel, 1});
    }
    return entries;
}

// An archive of shader records: one file per shader at the root, stored
// unpacked (the whole image is packed as a blob), names in code page 1252.
std::vector<uint8_t> RecordArchive(const std::vector<std::pair<std::string, Record>>& entries)
{
    std::vector<KyTool::ArchiveNode> files;
    for (const auto& [name, record] : entries) {
        const std::vector<uint8_t> bytes = RecordBytes(record);
        files.push_back(KyTool::ArchiveFile(name, std::string(bytes.begin(), bytes.end())));
    }
    KyTool::ArchiveOptions options;
    options.codePage = 1252;
    options.key = KyTool::ArchiveNoKeyStringKey();
    const std::string image = KyTool::ArchiveWrite(KyTool::ArchiveFolder("", std::move(files)), options);
    return std::vector<uint8_t>(image.begin(), image.end());
}

std::vector<uint8_t> Serialise(const std::vector<Record>& pack)
{
    std::vector<uint8_t> sizes, code;
    for (const Record& record : pack) {
        const size_t size =
            record.family == KyShader::kFamilyNone ? 0 : KyShader::RecordSize(record.parameterCount, record.inputCount);
        sizes.push_back(static_cast<uint8_t>(size));
        sizes.push_back(static_cast<uint8_t>(size >> 8));
        if (!size) continue;
        const size_t at = code.size();
        code.resize(at + size);
        KyShader::RecordWrite(record, code.data() + at);
    }
    sizes.insert(sizes.end(), code.begin(), code.end());
    return sizes;
}

// The LZ-packed data as printable text in a char array of the symbol's
// name; with its length as "<symbol>Length" too.
std::string BlobArray(const std::vector<uint8_t>& data, const std::string& symbol)
{
    const std::vector<uint8_t> block = KyTool::PackLzCompress(data.data(), data.size());
    const std::string text = KyTool::EmbeddedTextBlobEncode(block.data(), block.size());
    return KyTool::EmbeddedBlobDefinition(text, symbol);
}

std::string Blob(const std::vector<uint8_t>& data, const std::string& symbol)
{
    return BlobArray(data, symbol) + "extern const size_t " + symbol + "Length = sizeof " + symbol + " - 1;\n\n";
}

bool WriteFile(const char* path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (out) return true;
    std::fprintf(stderr, "ky_shader_packs: cannot write %s\n", path);
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <d3d11 output.cpp> <d3d9 output.cpp>\n", argv[0]);
        return 2;
    }
    std::string source = "// Generated by ky_shader_packs. Do not edit.\n#include <cstddef>\n\nnamespace KyLib {\n\n";
    source += Blob(Serialise(BasePack()), "D3D11BaseShaderBlob");
    source += Blob(Serialise(FilterPack()), "D3D11FilterShaderBlob");
    source += Blob(RecordArchive(FilterArchiveEntries(false)), "D3D11FilterArchiveBlob");
    source += Blob(Serialise(Draw3DPack()), "D3D11Draw3DShaderBlob");
    source += Blob(Serialise(ModelPack()), "D3D11ModelShaderBlob");
    source += "}  // namespace KyLib\n";
    // Direct3D 9's store: the base archive, the 256 channel-mix permutations
    // (the same records as Direct3D 11's) and the filter archive.
    std::string d3d9 =
        "// Generated by ky_shader_packs. Do not edit.\n#include \"d3d9/KyD3D9Shaders.h\"\n\nnamespace KyLib {\n"
        "namespace {\n\n";
    d3d9 += BlobArray(RecordArchive(D3D9BaseArchiveEntries()), "D3D9BaseShaderBlob") + "\n";
    d3d9 += BlobArray(Serialise(FilterPack()), "D3D9FilterCodeBlob") + "\n";
    d3d9 += BlobArray(RecordArchive(FilterArchiveEntries(true)), "D3D9FilterArchiveBlob") + "\n";
    d3d9 +=
        "}  // namespace\n\n"
        "constinit D3D9ShaderBlobsRecord D3D9ShaderBlobs = {\n"
        "    {D3D9BaseShaderBlob, D3D9FilterCodeBlob, D3D9FilterArchiveBlob},\n"
        "    {sizeof D3D9BaseShaderBlob - 1, sizeof D3D9FilterCodeBlob - 1, sizeof D3D9FilterArchiveBlob - 1}};\n\n"
        "}  // namespace KyLib\n";
    return WriteFile(argv[1], source) && WriteFile(argv[2], d3d9) ? 0 : 1;
}
