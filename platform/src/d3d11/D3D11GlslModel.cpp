// GLSL of the model shader pack's entries. A record carries its variant
// (KyShader::ModelParameter); its inputs say whether the vertices carry a
// tangent frame and bone weights.
//
// Constant buffers: common (both stages: lights of 112 bytes from 0, each
// type, view-space position, range squared, direction, falloff, diffuse,
// outer cone cosine, specular, cone scale, ambient x material ambient,
// attenuation; material diffuse 672, specular 688, ambient term 704, power
// 720, fog 736 (linear end / range, -1 / range, density), fog colour 752),
// vertex base (projection columns 64, view rows 128, world rows 176,
// outline width 224, colour sources and specular switch 240), vertex other
// (light view-projection columns of the three shadow maps 0, texture
// transform columns 192), local matrices (three rows each; a bone-index
// byte is already the first row's number), pixel base (factor colour 0,
// premultiply flag 16, alpha reference 20), pixel other (96 bytes: per
// shadow map k 32 bytes at 32 k: depth bias, second depth parameter, and
// the factors of lights 0, 1 and 2, each 1 where the light takes the map's
// shadow and 0 where the map leaves it alone; 1 for all three with no map
// in the slot).
//
// Shadows: map k darkens light j's diffuse and specular (never the
// ambient) by mix(1, visibility k, factor j k), the maps multiplying. A
// light past the third (the per-pixel entries light up to six) has no
// factors of its own; it takes for each map the largest factor of the first
// three, so it is shadowed by a map that one of them takes. Lights that
// share their flags (every flag 0, as lights start, or every flag 1) are
// thus all treated alike, and a map that no light takes shadows nothing.
//
// Every vertex shader writes the same varyings, so any vertex entry links
// with any pixel entry: the material colours, the coordinates, the fog
// factor, the lights' weights and sums of per-vertex lighting, the
// view-space frame for lighting in the pixel shader and the shadow-map
// positions. Per-vertex lighting hands each of lights 0..2 on as two
// weights, N.L times the attenuation (diffuse) and the specular term, which
// the pixel shader multiplies by the light's colours after its shadows:
// the colours are the same at every vertex, so this equals interpolating
// the coloured sums. Sums: am the lights' ambient, for the second toon type
// T2 the lights' diffuse colours unweighted and A their ambient
// unattenuated; in the pixel shader D the lights' diffuse alone, S the
// specular and t the light intensity.
#include <string>

#include "D3D11Objects.h"

namespace KyPlatform {
namespace {

using KyShader::Record;

std::string Int(int value) { return std::to_string(value); }

int Parameter(const Record& record, int which) { return which < record.parameterCount ? record.parameters[which] : 0; }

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

const char* const kVaryings[] = {"v_base", "v_bspec", "v_tex", "v_sum0", "v_sum1",  "v_sum2", "v_sum3",
                                 "v_sh0",  "v_sh1",   "v_sh2", "v_vpos", "v_vnorm", "v_vtan", "v_vbin"};

std::string Varyings(const char* qualifier)
{
    std::string text;
    for (const char* name : kVaryings) text += std::string(qualifier) + " vec4 " + name + ";\n";
    return text;
}

// The GLSL function of one light, from the light entry at c[e] (its type
// read from the entry); vp and vn are the view-space position and unit
// normal. It adds the light's ambient and unweighted terms to am, T2 and A
// and gives its diffuse weight (N.L times the attenuation) and specular
// weight, which ky_add turns into colour (the part the shadows reach).
std::string LightFunction(const std::string& c)
{
    const std::string at = c + "[e";
    return "vec2 ky_light(int e, vec3 vp, vec3 vn, inout vec3 am, inout vec3 T2, inout vec3 A)\n{\n    vec3 L;\n"
           "    float att = 1.0;\n    if (floatBitsToInt(" +
           at + "].x) == 3) {\n        L = -normalize(" + at +
           " + 2].xyz);\n    } else {\n        vec3 toLight = " + at +
           " + 1].xyz - vp;\n        float dist2 = dot(toLight, toLight);\n"
           "        float dist = sqrt(dist2);\n        L = dist > 0.0 ? toLight / dist : vn;\n"
           "        vec3 k = " +
           at + " + 6].xyz;\n        att = dist2 > " + at +
           " + 1].w ? 0.0 : 1.0 / max(k.x + k.y * dist + k.z * dist2, 1e-6);\n"
           "        if (floatBitsToInt(" +
           at + "].x) == 2) {\n            float rho = dot(-L, normalize(" + at +
           " + 2].xyz));\n            float cone = clamp((rho - " + at + " + 3].w) * " + at +
           " + 4].w, 0.0, 1.0);\n            att *= pow(cone, max(" + at +
           " + 2].w, 1e-6));\n        }\n    }\n"
           "    float ndl = max(dot(vn, L), 0.0);\n    am += " +
           at + " + 5].rgb * att;\n    T2 += " + at + " + 3].rgb;\n    A += " + at +
           " + 5].rgb;\n"
           "    vec3 H = normalize(L - normalize(vp));\n"
           "    return vec2(ndl * att, ndl > 0.0 ? pow(max(dot(vn, H), 0.0), " +
           c + "[45].x) * att : 0.0);\n}\n";
}

// The GLSL function adding light e's diffuse weight w.x and specular weight
// w.y, times what the shadows leave of it (sh), to the sums D, S and t.
std::string AddFunction(const std::string& c)
{
    const std::string at = c + "[e";
    return "void ky_add(int e, vec2 w, float sh, inout vec3 D, inout vec3 S, inout float t)\n{\n    D += " + at +
           " + 3].rgb * (w.x * sh);\n    S += " + at + " + 4].rgb * (w.y * sh);\n    t += w.x * sh;\n}\n";
}

// The shadow functions of the pixel shaders. ky_shadow: lit (1) unless the
// map's depth lies nearer to the light than the point less the map's bias;
// outside a map, or without one, lit. ky_factors: light j's factors for
// maps 0, 1, 2 from the pixel other buffer; a light past the third has none
// and takes for each map the largest factor of the first three. ky_lit: what
// maps of visibilities v leave of a light with factors f (a map darkens the
// light by its factor).
const char* kShadowFunctions = R"(float ky_shadow(vec4 sp, sampler2D map, float bias)
{
    if (sp.w <= 0.0) return 1.0;
    vec3 q = sp.xyz / sp.w;
    vec2 uv = vec2(q.x * 0.5 + 0.5, 0.5 - q.y * 0.5);
    if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) return 1.0;
    return q.z - bias > texture(map, uv).r ? 0.0 : 1.0;
}
vec3 ky_factors(int j)
{
    vec3 f0 = vec3(PSc2[0].z, PSc2[2].z, PSc2[4].z);
    vec3 f1 = vec3(PSc2[0].w, PSc2[2].w, PSc2[4].w);
    vec3 f2 = vec3(PSc2[1].x, PSc2[3].x, PSc2[5].x);
    return j == 0 ? f0 : j == 1 ? f1 : j == 2 ? f2 : max(f0, max(f1, f2));
}
float ky_lit(vec3 f, vec3 v)
{
    vec3 m = mix(vec3(1.0), v, f);
    return m.x * m.y * m.z;
}
)";

// Light j's call in a vertex shader: its weights into wd and ws.
std::string VertexLightCall(int light)
{
    const std::string j = Int(light);
    return "    { vec2 w = ky_light(" + Int(7 * light) + ", vp, vn, am, T2, A); wd[" + j + "] = w.x; ws[" + j +
           "] = w.y; }\n";
}

// Light j's weights (given as a GLSL vec2, or computed here when empty)
// added to a pixel shader's sums, times the shadows' share of it.
std::string PixelLightAdd(const std::string& light, const std::string& weights, bool shadow)
{
    const std::string e = "7 * " + light;
    const std::string w = weights.empty() ? "ky_light(" + e + ", vp, vn, am, T2, A)" : weights;
    return "ky_add(" + e + ", " + w + ", " + (shadow ? "ky_lit(ky_factors(" + light + "), vis)" : "1.0") +
           ", D, S, t);\n";
}

const char* kSumsDeclared =
    "    vec3 D = vec3(0.0), am = vec3(0.0), S = vec3(0.0), T2 = vec3(0.0), A = vec3(0.0);\n"
    "    float t = 0.0;\n";

// The fog factor of view-space position vp (1: no fog).
std::string FogFactor(int mode)
{
    switch (mode) {
    case 1: return "    float fog = clamp(exp(-abs(vp.z) * VSc0[46].z), 0.0, 1.0);\n";
    case 2: return "    float fd = abs(vp.z) * VSc0[46].z;\n    float fog = clamp(exp(-fd * fd), 0.0, 1.0);\n";
    case 3: return "    float fog = clamp(VSc0[46].x + VSc0[46].y * abs(vp.z), 0.0, 1.0);\n";
    default: return "    float fog = 1.0;\n";
    }
}

// The view-space position, frame and normal, and the clip position, from
// the world position wp and directions wn, wt, wb.
const char* kViewAndClip = R"(    vec4 w4 = vec4(wp, 1.0);
    vec3 vp = vec3(dot(VSc1[8], w4), dot(VSc1[9], w4), dot(VSc1[10], w4));
    mat3 view = mat3(VSc1[8].xyz, VSc1[9].xyz, VSc1[10].xyz);
    vec3 vn = normalize(wn * view);
    vec4 v4 = vec4(vp, 1.0);
    gl_Position = vec4(dot(VSc1[4], v4), dot(VSc1[5], v4), dot(VSc1[6], v4), dot(VSc1[7], v4));
)";

// The lights' weights and sums, the sphere-map coordinates, the fog factor
// and the view-space frame into the varyings.
const char* kSumsOut = R"(    vec2 sphere = vec2(vn.x * 0.5 + 0.5, 0.5 - vn.y * 0.5);
    vec3 A2 = VSc0[44].rgb + A;
    v_sum0 = vec4(wd, 0.0);
    v_sum1 = vec4(ws, fog);
    v_sum2 = vec4(VSc0[44].rgb + am, sphere.x);
    v_sum3 = vec4(T2, sphere.y);
    v_vpos = vec4(vp, A2.r);
    v_vnorm = vec4(vn, 0.0);
    v_vtan = vec4(wt * view, A2.g);
    v_vbin = vec4(wb * view, A2.b);
)";

}  // namespace

std::string ModelVertexGlsl(const Record& record)
{
    if (record.parameterCount < KyShader::kModelParameterCount) return "";
    const int pass = Parameter(record, KyShader::kModelPass);
    const bool outline = pass == KyShader::kModelOutline || pass == KyShader::kModelShadowOutline;
    const int lights = Parameter(record, KyShader::kModelLights);
    const int i0 = InputOf(record, KyShader::kBlendIndices, 0);
    const int i1 = InputOf(record, KyShader::kBlendIndices, 1);
    const int w0 = InputOf(record, KyShader::kBlendWeight, 0);
    const int w1 = InputOf(record, KyShader::kBlendWeight, 1);

    std::string text = KyGpu::ProgramPrologue();
    text += "layout(std140) uniform VSb0 { vec4 VSc0[48]; };\n";
    text += "layout(std140) uniform VSb1 { vec4 VSc1[16]; };\n";
    text += "layout(std140) uniform VSb2 { vec4 VSc2[18]; };\n";
    text += "layout(std140) uniform VSb3 { vec4 VSc3[162]; };\n";
    for (int i = 0; i < record.inputCount; ++i) {
        const char* type = record.inputs[i].type == KyShader::kUint ? "uvec4" : "vec4";
        text += "layout(location = " + Int(i) + ") in " + type + " a" + Int(i) + ";\n";
    }
    text += Varyings("out");
    if (pass == KyShader::kModelLitVertex) text += LightFunction("VSc0");
    text += "void main()\n{\n";
    text += "    vec4 p = vec4(" + In(record, KyShader::kPosition, 0, "vec4(0.0)") + ".xyz, 1.0);\n";
    text += "    vec3 n = " + In(record, KyShader::kNormal, 0, "vec4(0.0, 0.0, 1.0, 0.0)") + ".xyz;\n";
    text += "    vec3 tn = " + In(record, KyShader::kTangent, 0, "vec4(1.0, 0.0, 0.0, 0.0)") + ".xyz;\n";
    text += "    vec3 bn = " + In(record, KyShader::kBinormal, 0, "vec4(0.0, 1.0, 0.0, 0.0)") + ".xyz;\n";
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
    // Directions (normal, tangent, binormal) through the rows' 3 x 3 part.
    text += "    mat3 rows = mat3(r0.xyz, r1.xyz, r2.xyz);\n";
    text += "    vec3 wn = n * rows, wt = tn * rows, wb = bn * rows;\n";
    if (outline) text += "    wp += normalize(wn) * VSc1[14].x;\n";
    text += kViewAndClip;
    text += "    vec4 vc0 = " + In(record, KyShader::kColor, 0, "vec4(1.0)") + ";\n";
    text += "    vec4 vc1 = " + In(record, KyShader::kColor, 1, "vec4(0.0)") + ";\n";
    if (outline) {
        text += "    v_base = vec4(VSc0[42].rgb, 1.0);\n    v_bspec = vec4(0.0);\n";
    } else {
        text += "    v_base = VSc1[15].x != 0.0 ? vc0 : VSc0[42];\n";
        // Without the specular switch the specular colour is black.
        text += "    v_bspec = VSc1[15].z != 0.0 ? (VSc1[15].y != 0.0 ? vc1 : VSc0[43]) : vec4(0.0);\n";
    }
    // Coordinates: the first set through the texture transform (padded as
    // (u, v, 1, 0)), the second as it is.
    text += "    vec4 uv0 = vec4(" + In(record, KyShader::kTexCoord, 0, "vec4(0.0)") + ".xy, 1.0, 0.0);\n";
    text += "    v_tex = vec4(dot(VSc2[12], uv0), dot(VSc2[13], uv0), " +
            In(record, KyShader::kTexCoord, 1, "vec4(0.0)") + ".xy);\n";
    text += FogFactor(Parameter(record, KyShader::kModelFog));
    text += "    vec3 am = vec3(0.0), T2 = vec3(0.0), A = vec3(0.0), wd = vec3(0.0), ws = vec3(0.0);\n";
    if (pass == KyShader::kModelLitVertex) {
        for (int light = 0; light < 3; ++light) {
            // Each light the combination names, its type read from its
            // entry (one text serves every combination of as many lights).
            if (lights >> (4 - 2 * light) & 3) text += VertexLightCall(light);
        }
    }
    text += kSumsOut;
    // Positions in the shadow maps' light spaces (an empty slot's w is -1).
    for (int map = 0; map < 3; ++map) {
        const std::string r = Int(4 * map);
        text += "    v_sh" + Int(map) + " = vec4(dot(VSc2[" + r + "], w4), dot(VSc2[" + r + " + 1], w4), dot(VSc2[" +
                r + " + 2], w4), dot(VSc2[" + r + " + 3], w4));\n";
    }
    text +=
        "#ifdef KY_CLIP_FIX\n    gl_Position.y = -gl_Position.y;\n    gl_Position.z = gl_Position.z * 2.0 - "
        "gl_Position.w;\n#endif\n}\n";
    return text;
}

std::string ModelPixelGlsl(const Record& record)
{
    if (record.parameterCount < KyShader::kModelParameterCount) return "";
    const int pass = Parameter(record, KyShader::kModelPass);
    const int toon = Parameter(record, KyShader::kModelToon);
    const bool alphaTest = Parameter(record, KyShader::kModelAlpha) != 0;
    const bool bump = Parameter(record, KyShader::kModelBump) != 0;
    const bool shadow = Parameter(record, KyShader::kModelShadow) != 0;
    const int layer = Parameter(record, KyShader::kModelLayer);
    const int lights = Parameter(record, KyShader::kModelLights);
    const bool lit = pass == KyShader::kModelLitVertex || pass == KyShader::kModelLitPixel;
    // Lighting runs here per pixel for the per-pixel entries and for a
    // normal map (which the second toon type's entries do not read).
    const bool lightHere = pass == KyShader::kModelLitPixel || (lit && bump && toon != 2);

    std::string text = KyGpu::ProgramPrologue();
    text += "layout(std140) uniform PSb0 { vec4 PSc0[48]; };\n";
    text += "layout(std140) uniform PSb1 { vec4 PSc1[3]; };\n";
    text += "layout(std140) uniform PSb2 { vec4 PSc2[6]; };\n";
    for (int unit = 0; unit < 16; ++unit)
        if (record.textures & (1u << unit)) text += "uniform sampler2D t" + Int(unit) + ";\n";
    text += Varyings("in");
    text += "layout(location = 0) out vec4 o0;\n";
    // The colour of the same hue whose largest component is 1 (white for
    // black and for greys).
    text +=
        "vec3 ky_hue(vec3 c)\n{\n    float hi = max(c.r, max(c.g, c.b)), lo = min(c.r, min(c.g, c.b));\n"
        "    if (c.r + c.g + c.b < 1e-5 || hi - lo < 1e-5) return vec3(1.0);\n    return c / hi;\n}\n";
    text += "float ky_max(vec3 c) { return max(c.r, max(c.g, c.b)); }\n";
    if (lightHere) text += LightFunction("PSc0");
    if (lit) text += AddFunction("PSc0");
    if (shadow && lit) text += kShadowFunctions;
    text += "void main()\n{\n";
    text += "    vec2 uv = v_tex.xy;\n";
    if (pass == KyShader::kModelShadowDraw) {
        // The depth seen from the light, where the material is not cut away.
        text += "    float a = texture(t0, uv).a * v_base.a * PSc1[0].a;\n";
        if (alphaTest) text += "    if (a <= PSc1[1].y) discard;\n";
        text += "    o0 = vec4(gl_FragCoord.zzz, 1.0);\n}\n";
        return text;
    }
    text += "    vec4 c = texture(t0, uv);\n";
    if (lit) {
        // Each light's diffuse and specular take its own share of the
        // shadows, the ambient none.
        if (shadow)
            text +=
                "    vec3 vis = vec3(ky_shadow(v_sh0, t8, PSc2[0].x), ky_shadow(v_sh1, t9, PSc2[2].x), "
                "ky_shadow(v_sh2, t10, PSc2[4].x));\n";
        text += kSumsDeclared;
        if (lightHere) {
            text += "    vec3 vp = v_vpos.xyz;\n    vec3 vn = normalize(v_vnorm.xyz);\n";
            text += "    vec2 sphere = vec2(vn.x * 0.5 + 0.5, 0.5 - vn.y * 0.5);\n";
            if (bump) {
                text += "    vec3 nm = texture(t1, uv).rgb * 2.0 - 1.0;\n";
                text +=
                    "    vn = normalize(nm.x * normalize(v_vtan.xyz) + nm.y * normalize(v_vbin.xyz) + nm.z * vn);\n";
            }
            if (pass == KyShader::kModelLitPixel) {
                text += "    for (int i = 0; i < " + Int(lights < 6 ? lights : 6) + "; ++i) " +
                        PixelLightAdd("i", "", shadow);
            } else {
                for (int light = 0; light < 3; ++light)
                    if (lights >> light & 1) text += "    " + PixelLightAdd(Int(light), "", shadow);
            }
            text += "    vec3 amb = PSc0[44].rgb + am;\n    vec3 A2 = PSc0[44].rgb + A;\n";
        } else {
            // The vertices' weights of each light, coloured here.
            for (int light = 0; light < 3; ++light) {
                const std::string j = Int(light);
                if (lights >> light & 1)
                    text += "    " + PixelLightAdd(j, "vec2(v_sum0[" + j + "], v_sum1[" + j + "])", shadow);
            }
            text += "    T2 = v_sum3.rgb;\n";
            text += "    vec3 amb = v_sum2.rgb;\n    vec3 A2 = vec3(v_vpos.w, v_vtan.w, v_vbin.w);\n";
            text += "    vec2 sphere = vec2(v_sum2.w, v_sum3.w);\n";
        }
        text += "    vec3 spec = v_bspec.rgb * texture(t2, uv).rgb;\n";
        switch (toon) {
        case 1:
            // The lights' hue on the material colour; the diffuse gradation
            // at the total light, the specular one at the specular light,
            // its highlight in the specular hue.
            text += "    c *= vec4(v_base.rgb * ky_hue(D), v_base.a);\n";
            text += "    vec4 dg = texture(t3, vec2(ky_max(amb + D)));\n";
            text += Parameter(record, KyShader::kModelGradMul) ? "    c.rgb *= dg.rgb;\n"
                                                               : "    c.rgb = mix(c.rgb, dg.rgb, dg.a);\n";
            text += "    vec4 sg = texture(t4, vec2(ky_max(S)));\n";
            text += "    vec3 high = sg.rgb * spec * ky_hue(S);\n";
            text += Parameter(record, KyShader::kModelSpecAdd) ? "    c.rgb = clamp(c.rgb + high, 0.0, 1.0);\n"
                                                               : "    c.rgb = clamp(c.rgb + high * sg.a, 0.0, 1.0);\n";
            break;
        case 2:
            // The lights' colours on the material plus the ambient; the
            // sphere map; the gradation at the light intensity multiplies;
            // the specular adds.
            text += "    c *= vec4(clamp(v_base.rgb * T2 + A2, 0.0, 1.0), v_base.a);\n";
            if (Parameter(record, KyShader::kModelSphere) == 2)
                text += "    c.rgb = clamp(c.rgb + texture(t5, sphere).rgb, 0.0, 1.0);\n";
            else if (Parameter(record, KyShader::kModelSphere) == 1) text += "    c.rgb *= texture(t5, sphere).rgb;\n";
            text += "    c.rgb *= texture(t3, vec2(t)).rgb;\n";
            text += "    c.rgb = clamp(c.rgb + clamp(spec * S, 0.0, 1.0), 0.0, 1.0);\n";
            break;
        default: text += "    c *= vec4(clamp(amb + v_base.rgb * D, 0.0, 1.0), v_base.a);\n"; break;
        }
    } else {
        text += "    c *= v_base;\n";
        // Without light the first toon type reads its gradation fully lit.
        if (toon == 1) {
            text += "    vec4 dg = texture(t3, vec2(1.0));\n";
            text += Parameter(record, KyShader::kModelGradMul) ? "    c.rgb *= dg.rgb;\n"
                                                               : "    c.rgb = mix(c.rgb, dg.rgb, dg.a);\n";
        }
    }
    // The second diffuse layer: by its alpha, added, multiplied, doubled.
    if (layer) {
        text += "    vec4 l2 = texture(t7, uv);\n";
        switch (layer) {
        case 2: text += "    c.rgb = clamp(c.rgb + l2.rgb, 0.0, 1.0);\n"; break;
        case 3: text += "    c.rgb *= l2.rgb;\n"; break;
        case 4: text += "    c.rgb = clamp(c.rgb * l2.rgb * 2.0, 0.0, 1.0);\n"; break;
        default: text += "    c.rgb = mix(c.rgb, l2.rgb, l2.a);\n"; break;
        }
    }
    if (lit && toon == 0) text += "    c.rgb = clamp(c.rgb + clamp(spec * S, 0.0, 1.0), 0.0, 1.0);\n";
    text += "    c.a *= PSc1[0].a;\n";
    if (alphaTest) text += "    if (c.a <= PSc1[1].y) discard;\n";
    text += "    c.rgb = mix(PSc0[47].rgb, c.rgb, v_sum1.w);\n";
    text += "    if (PSc1[1].x != 0.0) c.rgb *= c.a;\n";
    text += "    o0 = c;\n}\n";
    return text;
}

}  // namespace KyPlatform
