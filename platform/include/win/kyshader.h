#pragma once
// The project's own shader records: what the renderers' shader packs hold in
// place of compiled code, and what CreateVertexShader, CreatePixelShader and
// CreateInputLayout accept. A record names a family of shaders and the
// parameters that pick one member; the platform's Direct3D stand-ins turn it
// into GLSL. Code without the magic is refused.
//
// Layout (little-endian, no padding):
//   0  "KSB1"
//   4  stage (u8: 0 vertex, 1 pixel)
//   5  family (u8, Family)
//   6  parameter count P (u8, at most kMaxParameters)
//   7  input count I (u8, at most kMaxInputs; 0 for pixel shaders)
//   8  constant-buffer slots read (u16 mask)
//  10  texture slots read (u16 mask; sampler N serves texture N)
//  12  reserved (u32, 0)
//  16  P parameters (i32 each)
//  16 + 4P  I inputs: semantic (u8), semantic index (u8), component type
//           (u8), component count (u8)
// The record's size is exactly 16 + 4P + 4I.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace KyShader {

inline constexpr uint8_t kMagic[4] = {'K', 'S', 'B', '1'};
inline constexpr size_t kHeaderSize = 16;
inline constexpr int kMaxParameters = 16;
inline constexpr int kMaxInputs = 16;

enum Stage : uint8_t { kStageVertex = 0, kStagePixel = 1 };

// Families and their parameters.
enum Family : uint8_t {
    kFamilyNone = 0,
    kVertex2D = 1,         // vertex type 0..2: pre-transformed 2D vertices
    kVertex3D = 2,         // vertex type 3..6
    kPixelUntextured = 3,  // class 0..6, alpha compare 0..1
    kPixelTextured = 4,    // blend-texture mode -1 (none), 0, 1, 2; class; variant; ignore texture alpha; compare
    kPixelMask = 5,        // reverse 0..1, mask channel -1 (mask texture's red), 0 alpha, 1 red, 2 green, 3 blue
    kVertexTransfer = 6,   // (none)
    kPixelTransfer = 7,    // (none)
    kPixelChannelMix = 8,  // source channel of red, green, blue, alpha (0..3 each)
    kVertexDraw3D = 9,     // entry of the 3D-draw pack
    kPixelDraw3D = 10,     // entry of the 3D-draw pack
    kVertexModel = 11,     // entry of the model pack, then the ModelParameter values
    kPixelModel = 12,      // entry of the model pack, then the ModelParameter values
    kPixelFilter = 13,     // FilterOperation, then its parameters
    // Direct3D 9 pixel shaders, reading the fixed-function pipeline's
    // colours and coordinates and the constant registers:
    // blend-texture slot (0 none, 1..3 blend-texture modes 0..2; -1 no
    // texture at all), kind 0..6, ignore colour, ignore texture alpha,
    // alpha channel.
    kPixelD3D9 = 14,
    // Mask channel -1: the colour of texture 0 with the alpha of the mask
    // image (texture 1), for the alpha test; 0 alpha, 1 red, 2 green, 3 blue
    // of a mask graph: discards where the channel forbids (0 allows; the
    // reverse flag, parameter 1, swaps).
    kPixelD3D9Mask = 15,
    // Direct3D 9 graph-filter pixel shaders: as kPixelFilter, their
    // constants in the constant registers from c0.
    kPixelD3D9Filter = 16,
    kFamilyCount = 17,
};

// The operations of the graph-filter pixel shaders (family kPixelFilter):
// parameter 0 names one, the parameters after it pick the member.
enum FilterOperation : int32_t {
    kFilterMono = 0,
    kFilterGauss = 1,       // kernel width 8, 16 or 32
    kFilterDownScale = 2,   // factor 2, 4 or 8
    kFilterBrightClip = 3,  // compare (2 less, 5 greater), fill flag
    kFilterBrightnessScale = 4,
    kFilterHsb = 5,  // hue lock (0 shift, 1 set); 2 and 3 the halves of a shift in two passes
    kFilterInvert = 6,
    kFilterLevel = 7,
    kFilterTwoColor = 8,
    kFilterGradientMap = 9,  // reverse flag
    kFilterPremultipliedAlpha = 10,
    kFilterInterpolatedAlpha = 11,
    kFilterBlend = 12,       // blend type 0, 2..17
    kFilterChannelMix = 13,  // selectors of red, green, blue, alpha (0..7), or -1 each: read from the constants
    kFilterOperationCount = 14,
};

enum Semantic : uint8_t {
    kPosition = 0,
    kColor = 1,
    kTexCoord = 2,
    kNormal = 3,
    kTangent = 4,
    kBinormal = 5,
    kBlendWeight = 6,
    kBlendIndices = 7,
    kSemanticCount = 8,
};

enum ComponentType : uint8_t { kFloat = 0, kUint = 1, kSint = 2 };

// The parameters of a model-pack record after its entry number: what the
// entry's variant computes, as the pack's table and index name it.
enum ModelParameter {
    kModelEntry = 0,
    kModelPass,     // ModelPass
    kModelFog,      // vertex: fog mode 0 none, 1 exp, 2 exp2, 3 linear
    kModelBump,     // a normal map: tangent frame in the vertices, map in texture 1
    kModelKind,     // vertex: 0 rigid, 1 four weights, 2 eight weights
    kModelShadow,   // shadow maps received from textures 8 to 10
    kModelToon,     // pixel: material type 0 (ordinary), 1 or 2 (toon types)
    kModelAlpha,    // pixel: alpha test against the reference
    kModelLayer,    // pixel: second diffuse layer, 0 none, else its blend type + 1
    kModelGradMul,  // pixel, toon type 1: diffuse gradation multiplies (else blends by its alpha)
    kModelSpecAdd,  // pixel, toon type 1: specular gradation adds (else blends by its alpha)
    kModelSphere,   // pixel, toon type 2: sphere map 0 none, 1 multiplies, 2 adds
    // Lights: vertex, per-vertex lighting: types of lights 0..2 packed as
    // t0 * 16 + t1 * 4 + t2 (1 point, 2 spot, 3 directional); pixel,
    // per-vertex: bit i set for each of lights 0..2 enabled; pixel,
    // per-pixel: the number of lights.
    kModelLights,
    kModelParameterCount
};

enum ModelPass {
    kModelLitVertex = 0,  // lit, per-vertex lighting
    kModelLitPixel,       // lit, per-pixel lighting
    kModelUnlit,          // lighting off
    kModelOutline,        // outline pushed out along the normal
    kModelShadowDraw,     // drawing into a shadow map
    kModelShadowOutline,  // outline drawn into a shadow map
};

// The model pack: 17 tables of vertex or pixel entries, one after the
// other; an entry's number is its table's first entry plus its index in the
// table (tables counted from 1).
struct ModelTable {
    bool vertex;
    int count;
};
inline constexpr int kModelTableCount = 17;
inline constexpr ModelTable kModelTables[kModelTableCount] = {
    {true, 48}, {false, 192}, {false, 72},  {false, 240}, {true, 6},   {true, 24},
    {true, 6},  {true, 24},   {true, 960},  {false, 24},  {false, 2},  {false, 4},
    {false, 4}, {false, 10},  {false, 320}, {false, 120}, {false, 400}};
// The first entry of table 1..17; table 18 gives the number of entries.
constexpr int ModelTableStart(int table)
{
    int start = 0;
    for (int t = 1; t < table; ++t) start += kModelTables[t - 1].count;
    return start;
}
inline constexpr int kModelEntryCount = ModelTableStart(kModelTableCount + 1);
static_assert(kModelEntryCount == 2456);

struct Input {
    uint8_t semantic;
    uint8_t index;
    uint8_t type;
    uint8_t components;  // 1..4
};

struct Record {
    Stage stage;
    Family family;
    uint16_t constantBuffers;
    uint16_t textures;
    int parameterCount;
    int32_t parameters[kMaxParameters];
    int inputCount;
    Input inputs[kMaxInputs];
};

inline constexpr const char* kSemanticNames[kSemanticCount] = {"POSITION", "COLOR",    "TEXCOORD",    "NORMAL",
                                                               "TANGENT",  "BINORMAL", "BLENDWEIGHT", "BLENDINDICES"};

inline constexpr const char* kFamilyNames[kFamilyCount] = {"none",
                                                           "vertex 2D",
                                                           "vertex 3D",
                                                           "pixel untextured",
                                                           "pixel textured",
                                                           "pixel mask",
                                                           "vertex transfer",
                                                           "pixel transfer",
                                                           "pixel channel mix",
                                                           "vertex 3D draw",
                                                           "pixel 3D draw",
                                                           "vertex model",
                                                           "pixel model",
                                                           "pixel filter",
                                                           "pixel D3D9",
                                                           "pixel D3D9 mask",
                                                           "pixel D3D9 filter"};

// A record's name for log lines: its family and parameters, as
// "pixel filter (1, 16)".
inline std::string RecordName(const Record& record)
{
    std::string name = record.family < kFamilyCount ? kFamilyNames[record.family] : "unknown";
    name += " (";
    for (int i = 0; i < record.parameterCount && i < kMaxParameters; ++i)
        name += (i ? ", " : "") + std::to_string(record.parameters[i]);
    return name + ")";
}

inline size_t RecordSize(int parameterCount, int inputCount)
{
    return kHeaderSize + 4 * static_cast<size_t>(parameterCount) + 4 * static_cast<size_t>(inputCount);
}

// Reads a record; false for anything that is not exactly one well-formed
// record of a known family and stage.
inline bool RecordRead(const void* code, size_t size, Record* out)
{
    const auto* bytes = static_cast<const uint8_t*>(code);
    if (!bytes || size < kHeaderSize || std::memcmp(bytes, kMagic, 4) != 0) return false;
    const uint8_t stage = bytes[4], family = bytes[5], parameters = bytes[6], inputs = bytes[7];
    if (stage > kStagePixel || family == kFamilyNone || family >= kFamilyCount) return false;
    if (parameters > kMaxParameters || inputs > kMaxInputs || (stage == kStagePixel && inputs != 0)) return false;
    if (size != RecordSize(parameters, inputs)) return false;
    if (bytes[12] | bytes[13] | bytes[14] | bytes[15]) return false;
    out->stage = static_cast<Stage>(stage);
    out->family = static_cast<Family>(family);
    out->constantBuffers = static_cast<uint16_t>(bytes[8] | bytes[9] << 8);
    out->textures = static_cast<uint16_t>(bytes[10] | bytes[11] << 8);
    out->parameterCount = parameters;
    for (int i = 0; i < parameters; ++i) {
        const uint8_t* p = bytes + kHeaderSize + 4 * i;
        out->parameters[i] =
            static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
    }
    out->inputCount = inputs;
    for (int i = 0; i < inputs; ++i) {
        const uint8_t* p = bytes + kHeaderSize + 4 * parameters + 4 * i;
        if (p[0] >= kSemanticCount || p[2] > kSint || p[3] < 1 || p[3] > 4) return false;
        out->inputs[i] = Input{p[0], p[1], p[2], p[3]};
    }
    return true;
}

// Writes a record into out (RecordSize bytes); returns its size.
inline size_t RecordWrite(const Record& record, uint8_t* out)
{
    std::memcpy(out, kMagic, 4);
    out[4] = record.stage;
    out[5] = record.family;
    out[6] = static_cast<uint8_t>(record.parameterCount);
    out[7] = static_cast<uint8_t>(record.inputCount);
    out[8] = static_cast<uint8_t>(record.constantBuffers);
    out[9] = static_cast<uint8_t>(record.constantBuffers >> 8);
    out[10] = static_cast<uint8_t>(record.textures);
    out[11] = static_cast<uint8_t>(record.textures >> 8);
    out[12] = out[13] = out[14] = out[15] = 0;
    uint8_t* p = out + kHeaderSize;
    for (int i = 0; i < record.parameterCount; ++i, p += 4) {
        const auto v = static_cast<uint32_t>(record.parameters[i]);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 24);
    }
    for (int i = 0; i < record.inputCount; ++i, p += 4) {
        p[0] = record.inputs[i].semantic;
        p[1] = record.inputs[i].index;
        p[2] = record.inputs[i].type;
        p[3] = record.inputs[i].components;
    }
    return RecordSize(record.parameterCount, record.inputCount);
}

}  // namespace KyShader
