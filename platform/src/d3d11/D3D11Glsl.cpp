// Shader records into GLSL. Every vertex shader writes the same four
// varyings (two colours, two coordinate pairs), so any pair links; constant
// buffer N of a stage is the uniform block "VSbN" or "PSbN" (arrays of vec4,
// byte-for-byte the std140 layout), texture N the sampler "tN".
#include <string>

#include "D3D11Objects.h"

namespace KyPlatform {
namespace {

using KyShader::Record;

std::string Int(int value) { return std::to_string(value); }

// The varyings, each line led by "out " or "in ".
std::string Varyings(const char* qualifier)
{
    // The order and names are fixed. Both stages emit this same list, so any vertex shader's
    // outputs match any pixel shader's inputs.
    std::string text;
    for (const char* declaration : {"vec4 v_col0;\n", "vec4 v_col1;\n", "vec2 v_tex0;\n", "vec2 v_tex1;\n"})
        text += std::string(qualifier) + declaration;
    return text;
}

// Example: Block("VS", 1, 4) gives "layout(std140) uniform VSb1 { vec4 VSc1[4]; };".
std::string Block(const char* stage, int slot, int vectors)
{
    return std::string("layout(std140) uniform ") + stage + "b" + Int(slot) + " { vec4 " + stage + "c" + Int(slot) +
           "[" + Int(vectors) + "]; };\n";
}

// The attribute of a semantic, or the default when the shader has none.
std::string Attribute(const Record& record, int semantic, int index, const char* fallback)
{
    // The first input whose semantic and index both match wins. Wrapping it in vec4 converts uvec4
    // and ivec4 inputs to float.
    for (int i = 0; i < record.inputCount; ++i)
        if (record.inputs[i].semantic == semantic && record.inputs[i].index == index) return "vec4(a" + Int(i) + ")";
    return fallback;
}

// Builds the 2D and transfer vertex shaders here and hands model shaders to ModelVertexGlsl. Any
// other family gives an empty string, which GlslOf passes on.
std::string VertexShader(const Record& record)
{
    std::string position;
    std::string blocks;
    switch (record.family) {
    case KyShader::kVertex2D:
        // Pixel positions through the inverse draw-area viewport: row k of
        // the buffer is column k of the matrix.
        blocks = Block("VS", 1, 4);
        position = "vec4 p = vec4(" + Attribute(record, KyShader::kPosition, 0, "vec4(0.0, 0.0, 0.0, 1.0)") +
                   ".xyz, 1.0);\n    gl_Position = vec4(dot(VSc1[0], p), dot(VSc1[1], p), dot(VSc1[2], p), "
                   "dot(VSc1[3], p));\n";
        break;
    // Transfer positions are already in clip space; only x and y are kept, with z 0 and w 1.
    case KyShader::kVertexTransfer:
        position = "gl_Position = vec4(" + Attribute(record, KyShader::kPosition, 0, "vec4(0.0)") + ".xy, 0.0, 1.0);\n";
        break;
    case KyShader::kVertexModel: return ModelVertexGlsl(record);
    default: return "";
    }
    std::string text = KyGpu::ProgramPrologue();
    text += blocks;
    // Each input is declared with its component type, so integer attributes arrive as uvec4 or
    // ivec4 rather than being converted.
    for (int i = 0; i < record.inputCount; ++i) {
        const char* type = record.inputs[i].type == KyShader::kUint   ? "uvec4"
                           : record.inputs[i].type == KyShader::kSint ? "ivec4"
                                                                      : "vec4";
        text += "layout(location = " + Int(i) + ") in " + type + " a" + Int(i) + ";\n";
    }
    text += Varyings("out ");
    text += "void main()\n{\n    ";
    text += position;
    text += "    v_col0 = " + Attribute(record, KyShader::kColor, 0, "vec4(1.0)") + ";\n";
    text += "    v_col1 = " + Attribute(record, KyShader::kColor, 1, "vec4(1.0)") + ";\n";
    text += "    v_tex0 = " + Attribute(record, KyShader::kTexCoord, 0, "vec4(0.0)") + ".xy;\n";
    text += "    v_tex1 = " + Attribute(record, KyShader::kTexCoord, 1, "vec4(0.0)") + ".xy;\n";
    // Under KY_CLIP_FIX, y is flipped and z is moved from a 0..w range to -w..w. Example: z = 0.5w
    // becomes 0.
    text +=
        "#ifdef KY_CLIP_FIX\n    gl_Position.y = -gl_Position.y;\n    gl_Position.z = gl_Position.z * 2.0 - "
        "gl_Position.w;\n#endif\n}\n";
    return text;
}

// The colour of a 2D class from the texel colour tc (1 without a texture),
// the vertex colour d and the alpha a.
std::string ClassColour(int kind)
{
    // Only kinds 0..6 have a colour. PixelShader checks the kind's range before calling.
    switch (kind) {
    case 0: return "tc * d.rgb";
    case 1: return "tc * d.rgb * a + (1.0 - a)";
    case 2: return "(1.0 - tc) * d.rgb";
    case 3: return "clamp(4.0 * tc * d.rgb, 0.0, 1.0)";
    case 4: return "tc * d.rgb * d.a";
    case 5: return "(1.0 - tc) * d.rgb * d.a";
    case 6: return "clamp(4.0 * tc * d.rgb, 0.0, 1.0) * d.a";
    default: return "";
    }
}

// The alpha test of the 2D pixel shaders: with compare 0 anything at or
// below the reference is dropped, with 1 the comparison function decides.
const char* kAlphaTest =
    "bool ky_pass(int f, float a, float r)\n{\n"
    "    if (f == 1) return false;\n    if (f == 2) return a < r;\n    if (f == 3) return a == r;\n"
    "    if (f == 4) return a <= r;\n    if (f == 5) return a > r;\n    if (f == 6) return a != r;\n"
    "    if (f == 7) return a >= r;\n    return true;\n}\n";

// Reads the family's parameters from p. Too few parameters, or one out of range, gives an empty
// string.
std::string PixelShader(const Record& record)
{
    const int* p = record.parameters;
    const int n = record.parameterCount;
    std::string blocks, body;
    bool alphaTest = false;
    int compare = 0;
    switch (record.family) {
    case KyShader::kPixelFilter: return FilterPixelShader(record);
    case KyShader::kPixelUntextured:
        // p[0] is the colour class (0..6) and p[1] selects the alpha comparison.
        if (n < 2 || p[0] < 0 || p[0] > 6) return "";
        blocks = Block("PS", 1, 3);
        body = "vec4 d = v_col0;\n    float a = d.a;\n    vec3 tc = vec3(1.0);\n    o0 = vec4(" + ClassColour(p[0]) +
               ", a);\n";
        alphaTest = true;
        compare = p[1];
        break;
    case KyShader::kPixelTextured: {
        // p[0] is the blend mode (-1 for no second texture, 0..2), p[1] the colour class, p[2] and
        // p[3] replace the texel colour or alpha with 1, and p[4] selects the alpha comparison.
        if (n < 5 || p[0] < -1 || p[0] > 2 || p[1] < 0 || p[1] > 6) return "";
        const int mode = p[0];
        blocks = Block("PS", 1, 3);
        body = "vec4 d = v_col0;\n";
        if (mode < 0) {
            body += "    vec4 t = texture(t0, v_tex0);\n";
        } else {
            // The blend coordinates come first, the draw coordinates second.
            body += "    vec4 t = texture(t0, v_tex1);\n    vec4 b = texture(t1, v_tex0);\n";
            if (mode == 0) body += "    t = mix(t, b, PSc1[0].a);\n";
        }
        body += std::string("    vec3 tc = ") + (p[2] ? "vec3(1.0)" : "t.rgb") + ";\n";
        body += std::string("    float ta = ") + (p[3] ? "1.0" : "t.a") + ";\n";
        // Mode 1 scales the blend texture's alpha, offset by PSc1[0].w, by PSc1[0].z and the
        // vertex alpha, clamping twice. Mode 2 multiplies the three alphas directly.
        if (mode == 1)
            body += "    float a = clamp(PSc1[0].z * clamp(b.a + PSc1[0].w, 0.0, 1.0) * d.a, 0.0, 1.0) * ta;\n";
        else if (mode == 2) body += "    float a = ta * b.a * d.a;\n";
        else body += "    float a = ta * d.a;\n";
        body += "    o0 = vec4(" + ClassColour(p[1]) + ", a);\n";
        alphaTest = true;
        compare = p[4];
        break;
    }
    case KyShader::kPixelMask: {
        // p[0] non-zero discards where the mask is 0, otherwise where it is non-zero. p[1] picks
        // the channel: 0 for a, 2 for g, 3 for b, -1 or 1 for r.
        if (n < 2 || p[1] < -1 || p[1] > 3) return "";
        const char* channel = p[1] == 0 ? "a" : p[1] == 2 ? "g" : p[1] == 3 ? "b" : "r";
        body = std::string("float m = texture(t1, v_tex1).") + channel + ";\n    if (" +
               (p[0] ? "m == 0.0" : "m != 0.0") + ") discard;\n    o0 = texture(t0, v_tex0);\n";
        break;
    }
    case KyShader::kPixelTransfer: body = "o0 = texture(t0, v_tex0);\n"; break;
    case KyShader::kPixelChannelMix: {
        // The swizzle needs four parameters. An empty swizzle, from too few parameters or from
        // ChannelSwizzle, rejects the record.
        const std::string swizzle = n < 4 ? "" : KyGpu::ChannelSwizzle(p);
        if (swizzle.empty()) return "";
        body = "o0 = texture(t0, v_tex0)." + swizzle + ";\n";
        break;
    }
    case KyShader::kPixelModel: return ModelPixelGlsl(record);
    default: return "";
    }
    std::string text = KyGpu::ProgramPrologue();
    text += blocks;
    // Declares a sampler for each unit bit set in record.textures, which RecordComplete fills for
    // these families.
    for (int unit = 0; unit < 16; ++unit)
        if (record.textures & (1u << unit)) text += "uniform sampler2D t" + Int(unit) + ";\n";
    text += Varyings("in ");
    text += "layout(location = 0) out vec4 o0;\n";
    if (alphaTest) text += kAlphaTest;
    text += "void main()\n{\n    " + body;
    // With compare 0, alpha at or below PSc1[1].y is discarded. Otherwise the comparison function
    // is read as integer bits from PSc1[2].x. Example: function 2 with reference 0.5 keeps an
    // alpha of 0.3.
    if (alphaTest) {
        text += compare ? "    if (!ky_pass(floatBitsToInt(PSc1[2].x), o0.a, PSc1[1].y)) discard;\n"
                        : "    if (o0.a <= PSc1[1].y) discard;\n";
    }
    text += "}\n";
    return text;
}

}  // namespace

// Returns an empty string when FilterGlslBody gives no body. Texture unit 1 is declared only when
// bit 1 of textures is set.
std::string FilterPixelShader(const Record& record)
{
    const std::string body = KyGpu::FilterGlslBody(record.parameters, record.parameterCount);
    if (body.empty()) return "";
    std::string text = KyGpu::ProgramPrologue();
    text += "layout(std140) uniform PSb3 { vec4 PSc3[16]; };\n";
    text += "uniform sampler2D t0;\n";
    if (record.textures & 2u) text += "uniform sampler2D t1;\n";
    // These are written out directly but match Varyings("in ") declaration for declaration, so
    // filter shaders link with any vertex shader.
    text += "in vec4 v_col0;\nin vec4 v_col1;\nin vec2 v_tex0;\nin vec2 v_tex1;\n";
    text += "layout(location = 0) out vec4 o0;\n";
    text += KyGpu::FilterGlslHelpers();
    text += "void main()\n{\n    " + body + "}\n";
    return text;
}

// ORs in the constant buffers and texture units each family's GLSL reads, keeping bits already
// set. A textured record with parameter 0 at or above 0 uses units 0 and 1 (3u); otherwise only
// unit 0 is set.
void RecordComplete(Record* record)
{
    switch (record->family) {
    case KyShader::kVertex2D:
    case KyShader::kPixelUntextured: record->constantBuffers |= 1u << 1; break;
    case KyShader::kPixelTextured:
        record->constantBuffers |= 1u << 1;
        record->textures |= record->parameterCount > 0 && record->parameters[0] >= 0 ? 3u : 1u;
        break;
    case KyShader::kPixelMask: record->textures |= 3u; break;
    case KyShader::kPixelTransfer:
    case KyShader::kPixelChannelMix: record->textures |= 1u; break;
    case KyShader::kPixelFilter:
        record->constantBuffers |= 1u << 3;
        record->textures |= 1u;
        break;
    default: break;
    }
}

std::string GlslOf(const Record& record)
{
    // Gives an empty string without a live context, the same failure value the builders return.
    if (!KyGpu::ContextLive()) return "";
    return record.stage == KyShader::kStageVertex ? VertexShader(record) : PixelShader(record);
}

}  // namespace KyPlatform
