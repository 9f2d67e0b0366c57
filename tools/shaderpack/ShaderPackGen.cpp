// ky_shader_packs <output .cpp>: writes the shader packs of the Direct3D 11
// back end. A pack is N little-endian 16-bit sizes followed by the code of
// each non-empty entry; each code is one shader record naming the family and
// the parameters of the entry, computed from the entry number exactly as the
// renderer's selection computes the number from them.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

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

// The 2456 entries of the model pack, in groups of vertex (V) and pixel (P)
// shaders; within the 960 vertex shaders from entry 612, block
// (bump + 2 x bone kind) of 80 takes the inputs of that model format.
std::vector<Record> ModelPack()
{
    struct Group {
        bool vertex;
        int count;
    };
    constexpr Group kGroups[] = {{true, 48},  {false, 192}, {false, 72},  {false, 240}, {true, 1},
                                 {true, 5},   {true, 24},   {true, 1},    {true, 5},    {true, 24},
                                 {true, 960}, {false, 24},  {false, 2},   {false, 4},   {false, 4},
                                 {false, 10}, {false, 320}, {false, 120}, {false, 400}};
    std::vector<Record> pack;
    for (const Group& group : kGroups)
        for (int i = 0; i < group.count; ++i) {
            const int entry = static_cast<int>(pack.size());
            if (!group.vertex) {
                pack.push_back(Make(KyShader::kStagePixel, KyShader::kPixelModel, {entry}, {}, 0xF, 0x7));
                continue;
            }
            const int format = entry >= 612 && entry < 1572 ? (entry - 612) / 80 % 6 : 0;
            pack.push_back(Make(KyShader::kStageVertex, KyShader::kVertexModel, {entry},
                                ModelInputs(format % 2, format / 2), 0xF, 0));
        }
    return pack;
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

std::string Blob(const std::vector<Record>& pack, const std::string& symbol)
{
    const std::vector<uint8_t> data = Serialise(pack);
    const std::vector<uint8_t> block = KyTool::PackLzCompress(data.data(), data.size());
    const std::string text = KyTool::EmbeddedTextBlobEncode(block.data(), block.size());
    return KyTool::EmbeddedBlobDefinition(text, symbol) + "extern const size_t " + symbol + "Length = sizeof " +
           symbol + " - 1;\n\n";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
        return 2;
    }
    std::string source = "// Generated by ky_shader_packs. Do not edit.\n#include <cstddef>\n\nnamespace KyLib {\n\n";
    source += Blob(BasePack(), "D3D11BaseShaderBlob");
    source += Blob(FilterPack(), "D3D11FilterShaderBlob");
    source += Blob(Draw3DPack(), "D3D11Draw3DShaderBlob");
    source += Blob(ModelPack(), "D3D11ModelShaderBlob");
    source += "}  // namespace KyLib\n";
    std::ofstream out(argv[1], std::ios::binary);
    out << source;
    if (!out) {
        std::fprintf(stderr, "ky_shader_packs: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
