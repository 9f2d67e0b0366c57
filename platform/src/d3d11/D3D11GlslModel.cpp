// GLSL of the model shader pack's entries. The entry number names the
// variant; the record's inputs say whether the vertices carry bone weights.
//
// Vertex shaders read the common buffer (lights of 112 bytes from 0,
// material diffuse 672, specular 688, ambient term 704, power 720), the
// vertex base buffer (projection columns 64, view rows 128, world rows 176,
// outline width 224, colour sources and specular switch 240) and the local
// matrix buffer (three rows per matrix; a bone-index byte is already the
// first row's number). They light per vertex with the lights the entry
// names (up to three, by type), push outline vertices out along the normal,
// and hand the lit diffuse and the specular colour to the pixel shader,
// which modulates its first texture and takes the factor alpha.
#include <string>

#include "D3D11Objects.h"

namespace KyPlatform {
namespace {

using KyShader::Record;

std::string Int(int value) { return std::to_string(value); }

enum class Pass { Lit, Unlit, Outline, Shadow };

// The pass of a vertex entry and, for lit entries, the light types of
// lights 0 to 2 (1 point, 2 spot, 3 directional, 0 none).
Pass VertexPass(int entry, int types[3])
{
    types[0] = types[1] = types[2] = 0;
    if (entry >= 552 && entry < 558) return Pass::Shadow;
    if (entry >= 558 && entry < 582) return Pass::Outline;
    if (entry >= 582 && entry < 588) return Pass::Shadow;
    if (entry >= 588 && entry < 612) return Pass::Unlit;
    if (entry >= 612 && entry < 1572) {
        // The light combination: the running number of the non-increasing
        // type triples.
        int n = 0;
        const int wanted = (entry - 612) % 20;
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                for (int c = 0; c < 4; ++c) {
                    if (!(a >= b && b >= c)) continue;
                    if (n++ == wanted) types[0] = a, types[1] = b, types[2] = c;
                }
        return Pass::Lit;
    }
    // The per-pixel entries light every enabled light as directional.
    types[0] = types[1] = types[2] = 3;
    return Pass::Lit;
}

int InputOf(const Record& record, int semantic, int index)
{
    for (int i = 0; i < record.inputCount; ++i)
        if (record.inputs[i].semantic == semantic && record.inputs[i].index == index) return i;
    return -1;
}

std::string In(const Record& record, int semantic, int index, const char* fallback)
{
    const int i = InputOf(record, semantic, index);
    return i < 0 ? fallback : "vec4(a" + Int(i) + ")";
}

// One light's terms added to d (diffuse), s (specular) and am (ambient).
std::string LightTerms(int light, int type)
{
    if (type == 0) return "";
    const std::string e = "VSc0[" + Int(7 * light);
    std::string text = "    {\n";
    if (type == 3) {
        text += "        vec3 L = -normalize(" + e + " + 2].xyz);\n        float att = 1.0;\n";
    } else {
        text += "        vec3 toLight = " + e + " + 1].xyz - vp;\n        float dist2 = dot(toLight, toLight);\n" +
                "        vec3 L = normalize(toLight);\n        float dist = sqrt(dist2);\n" + "        vec3 k = " + e +
                " + 6].xyz;\n" + "        float att = dist2 > " + e +
                " + 1].w ? 0.0 : 1.0 / max(k.x + k.y * dist + k.z * dist2, 1e-6);\n";
        if (type == 2)
            text += "        float rho = dot(-L, normalize(" + e + " + 2].xyz));\n        float spot = clamp((rho - " +
                    e + " + 3].w) * " + e + " + 4].w, 0.0, 1.0);\n        att *= pow(spot, max(" + e +
                    " + 2].w, 1e-6));\n";
    }
    text += "        float ndl = max(dot(vn, L), 0.0);\n";
    text += "        d += " + e + " + 3].rgb * ndl * att;\n";
    text += "        am += " + e + " + 5].rgb * att;\n";
    text += "        vec3 H = normalize(L - normalize(vp));\n";
    text += "        if (ndl > 0.0) s += " + e + " + 4].rgb * pow(max(dot(vn, H), 0.0), VSc0[45].x) * att;\n";
    text += "    }\n";
    return text;
}

}  // namespace

std::string ModelVertexGlsl(const Record& record)
{
    if (record.parameterCount < 1) return "";
    int types[3];
    const Pass pass = VertexPass(record.parameters[0], types);
    const int i0 = InputOf(record, KyShader::kBlendIndices, 0);
    const int i1 = InputOf(record, KyShader::kBlendIndices, 1);
    const int w0 = InputOf(record, KyShader::kBlendWeight, 0);
    const int w1 = InputOf(record, KyShader::kBlendWeight, 1);

    std::string text = KyGpu::ProgramPrologue();
    text += "layout(std140) uniform VSb0 { vec4 VSc0[48]; };\n";
    text += "layout(std140) uniform VSb1 { vec4 VSc1[16]; };\n";
    text += "layout(std140) uniform VSb3 { vec4 VSc3[162]; };\n";
    for (int i = 0; i < record.inputCount; ++i) {
        const char* type = record.inputs[i].type == KyShader::kUint ? "uvec4" : "vec4";
        text += "layout(location = " + Int(i) + ") in " + type + " a" + Int(i) + ";\n";
    }
    text += "out vec4 v_col0;\nout vec4 v_col1;\nout vec2 v_tex0;\nout vec2 v_tex1;\n";
    text += "void main()\n{\n";
    text += "    vec4 p = vec4(" + In(record, KyShader::kPosition, 0, "vec4(0.0)") + ".xyz, 1.0);\n";
    text += "    vec3 n = " + In(record, KyShader::kNormal, 0, "vec4(0.0, 0.0, 1.0, 0.0)") + ".xyz;\n";
    // The world rows: the frame's, or the weighted bone matrices.
    if (i0 >= 0 && w0 >= 0) {
        text += "    vec4 r0 = vec4(0.0), r1 = vec4(0.0), r2 = vec4(0.0);\n";
        const auto add = [&](int indices, int weights) {
            for (int c = 0; c < 4; ++c) {
                // Appended piece by piece: GCC 12 at -O3 warns falsely on a
                // literal prepended to a temporary string.
                std::string b = "int(a";
                b += Int(indices);
                b += "[";
                b += Int(c);
                b += "])";
                std::string w = "a";
                w += Int(weights);
                w += "[";
                w += Int(c);
                w += "]";
                text += "    r0 += " + w + " * VSc3[" + b + "];\n    r1 += " + w + " * VSc3[" + b +
                        " + 1];\n    r2 += " + w + " * VSc3[" + b + " + 2];\n";
            }
        };
        add(i0, w0);
        if (i1 >= 0 && w1 >= 0) add(i1, w1);
    } else {
        text += "    vec4 r0 = VSc1[11], r1 = VSc1[12], r2 = VSc1[13];\n";
    }
    text += "    vec3 wp = vec3(dot(r0, p), dot(r1, p), dot(r2, p));\n";
    text += "    vec3 wn = vec3(dot(r0.xyz, n), dot(r1.xyz, n), dot(r2.xyz, n));\n";
    if (pass == Pass::Outline) text += "    wp += normalize(wn) * VSc1[14].x;\n";
    text += "    vec4 w4 = vec4(wp, 1.0);\n";
    text += "    vec3 vp = vec3(dot(VSc1[8], w4), dot(VSc1[9], w4), dot(VSc1[10], w4));\n";
    text += "    vec3 vn = normalize(vec3(dot(VSc1[8].xyz, wn), dot(VSc1[9].xyz, wn), dot(VSc1[10].xyz, wn)));\n";
    text += "    vec4 v4 = vec4(vp, 1.0);\n";
    text += "    gl_Position = vec4(dot(VSc1[4], v4), dot(VSc1[5], v4), dot(VSc1[6], v4), dot(VSc1[7], v4));\n";
    text += "    vec4 vc0 = " + In(record, KyShader::kColor, 0, "vec4(1.0)") + ";\n";
    text += "    vec4 vc1 = " + In(record, KyShader::kColor, 1, "vec4(0.0)") + ";\n";
    text += "    vec4 md = VSc1[15].x != 0.0 ? vc0 : VSc0[42];\n";
    text += "    vec4 ms = VSc1[15].y != 0.0 ? vc1 : VSc0[43];\n";
    switch (pass) {
    case Pass::Lit:
        text += "    vec3 d = vec3(0.0), s = vec3(0.0), am = vec3(0.0);\n";
        for (int light = 0; light < 3; ++light) text += LightTerms(light, types[light]);
        text += "    v_col0 = vec4(clamp(VSc0[44].rgb + am + md.rgb * d, 0.0, 1.0), md.a);\n";
        text += "    v_col1 = VSc1[15].z != 0.0 ? vec4(clamp(ms.rgb * s, 0.0, 1.0), 0.0) : vec4(0.0);\n";
        break;
    case Pass::Outline: text += "    v_col0 = vec4(VSc0[42].rgb, 1.0);\n    v_col1 = vec4(0.0);\n"; break;
    default: text += "    v_col0 = md;\n    v_col1 = vec4(0.0);\n"; break;
    }
    text += "    v_tex0 = " + In(record, KyShader::kTexCoord, 0, "vec4(0.0)") + ".xy;\n";
    text += "    v_tex1 = " + In(record, KyShader::kTexCoord, 1, "vec4(0.0)") + ".xy;\n";
    text +=
        "#ifdef KY_CLIP_FIX\n    gl_Position.y = -gl_Position.y;\n    gl_Position.z = gl_Position.z * 2.0 - "
        "gl_Position.w;\n#endif\n}\n";
    return text;
}

std::string ModelPixelGlsl(const Record& record)
{
    if (record.parameterCount < 1) return "";
    // The outline pass binds white to the first texture.
    std::string text = KyGpu::ProgramPrologue();
    text += "layout(std140) uniform PSb1 { vec4 PSc1[3]; };\n";
    for (int unit = 0; unit < 16; ++unit)
        if (record.textures & (1u << unit)) text += "uniform sampler2D t" + Int(unit) + ";\n";
    text += "in vec4 v_col0;\nin vec4 v_col1;\nin vec2 v_tex0;\nin vec2 v_tex1;\n";
    text += "layout(location = 0) out vec4 o0;\n";
    text += "void main()\n{\n";
    text += record.textures & 1u ? "    vec4 t = texture(t0, v_tex0);\n" : "    vec4 t = vec4(1.0);\n";
    text += "    o0 = t * v_col0;\n    o0.rgb = clamp(o0.rgb + v_col1.rgb, 0.0, 1.0);\n";
    text += "    o0.a *= PSc1[0].a;\n";
    text += "    if (PSc1[1].x != 0.0) o0.rgb *= o0.a;\n";
    text += "}\n";
    return text;
}

}  // namespace KyPlatform
