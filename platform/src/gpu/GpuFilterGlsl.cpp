// The graph filters' pixel shaders in GLSL, shared by the Direct3D
// stand-ins. Each reads whole texels (texelFetch at the texel under its
// coordinate) as 0..255 integers and does the integer arithmetic of the
// engine's CPU filters, so that both paths give the same bytes. A body reads
// its coordinates from v_tex0 and v_tex1, its textures from t0 and t1, writes
// o0, and finds its constants in the vec4 array PSc3, vector by vector:
//   Mono          0 luminance weights, 1 (cr x 1.402, cb x 0.34414 - cr x 0.71414, cb x 1.772),
//                 2 the same in 1/4096 of a channel step, as integers
//   Gauss         0-3 the 16 weights, 4-11 the tap offsets (pass 0 along x,
//                 pass 1 along y), 12 the area to clamp taps to (x0, y0, x1, y1),
//                 13 (1 for byte channels, 0 for float ones)
//   DownScale     the tap offsets (not read: the block is fetched whole)
//   BrightClip    0 threshold t, 1 luminance weights, 2 fill colour,
//                 3 (brightness limit in 1/4096)
//   BrightnessScale 0 (low / 255, 255 / (high - low))
//   Hsb           0 (hue x 6, saturation, brightness); the halves of the
//                 split form pass (hue, saturation, lightness, alpha) as
//                 whole numbers in a float texel
//   Level         0 (a, 1 / (b - a), d, e), 1 (in min, in range, out min,
//                 out range) as integers, 2 the ramp's area in t1 (x, y, w, h)
//   TwoColor      0 (weights, threshold / 255), 1 colour 1, 2 colour 2,
//                 3 (brightness limit in 1/4096)
//   GradientMap   0 luminance weights, 1 the gradient's area in t1 (x, y, w, h)
//   Blend         0 the ratio in all four
//   ChannelMix    0 the selectors + 0.5 (when not fixed)
#include <string>

#include "GpuCore.h"
#include "win/kyshader.h"

namespace KyGpu {
namespace {

std::string Int(int value) { return std::to_string(value); }

// Helpers every filter shader shares.
const char* kCommon =
    "ivec4 ky_texel(sampler2D t, vec2 uv)\n{\n"
    "    ivec2 size = textureSize(t, 0);\n"
    "    ivec2 at = clamp(ivec2(floor(uv * vec2(size))), ivec2(0), size - 1);\n"
    "    return ivec4(texelFetch(t, at, 0) * 255.0 + 0.5);\n}\n"
    "ivec4 ky_at(sampler2D t, ivec2 at)\n{\n"
    "    return ivec4(texelFetch(t, clamp(at, ivec2(0), textureSize(t, 0) - 1), 0) * 255.0 + 0.5);\n}\n"
    "vec4 ky_out(ivec4 c) { return vec4(clamp(c, 0, 255)) / 255.0; }\n"
    "int ky_y(ivec4 c) { return c.r * 1224 + c.g * 2404 + c.b * 466; }\n"
    "ivec4 ky_colour(vec4 c) { return clamp(ivec4(c * 255.0), 0, 255); }\n"
    "int ky_desaturate(int c, int s) { return c + (((128 - c) * (256 - s)) >> 8); }\n"
    "int ky_lightness(int c, int l) { return l <= 128 ? (2 * l * c) >> 8 : c + (((255 - c) * (l - 128) * 2) >> 8); "
    "}\n"
    // The hue distances ((max - c) x 256) / d of R, G, B.
    "ivec3 ky_distances(ivec3 c, int mx, int d) { return ((ivec3(mx) - c) * 256) / d; }\n";

// Integer taps for byte channels (the CPU blur's arithmetic), float taps
// for float surfaces such as shadow maps, chosen by vector 13.
std::string Gauss(int width)
{
    const int n = width / 2;
    return "int iw[16];\n"
           "    for (int j = 0; j < 16; ++j) iw[j] = int(PSc3[j >> 2][j & 3] * 65536.0);\n"
           "    bool across = PSc3[4].z != 0.0;\n"
           "    ivec2 size = textureSize(t0, 0);\n"
           "    ivec2 at = clamp(ivec2(floor(v_tex0 * vec2(size))), ivec2(0), size - 1);\n"
           "    ivec4 area = ivec4(PSc3[12]);\n"
           "    ivec2 step = across ? ivec2(1, 0) : ivec2(0, 1);\n"
           "    ivec2 lo = area.xy, hi = area.zw;\n"
           "    if (PSc3[13].x != 0.0) {\n"
           "        ivec4 acc = ivec4(0);\n"
           "        for (int k = 1; k < " +
           Int(n) +
           "; ++k) {\n"
           "            ivec4 sum = ky_at(t0, clamp(at - step * (2 * k - 1), lo, hi)) + ky_at(t0, clamp(at - step * (2 "
           "* "
           "k), lo, hi))\n"
           "                      + ky_at(t0, clamp(at + step * (2 * k - 1), lo, hi)) + ky_at(t0, clamp(at + step * "
           "(2 * k), lo, hi));\n"
           "            acc += iw[k] * sum;\n"
           "        }\n"
           "        o0 = ky_out(((acc >> 1) + iw[0] * ky_at(t0, clamp(at, lo, hi))) >> 16);\n"
           "    } else {\n"
           "        vec4 acc = vec4(0.0);\n"
           "        for (int k = 1; k < " +
           Int(n) +
           "; ++k) {\n"
           "            vec4 sum = texelFetch(t0, clamp(at - step * (2 * k - 1), lo, hi), 0) + texelFetch(t0, "
           "clamp(at - step * (2 * k), lo, hi), 0)\n"
           "                     + texelFetch(t0, clamp(at + step * (2 * k - 1), lo, hi), 0) + texelFetch(t0, "
           "clamp(at + step * (2 * k), lo, hi), 0);\n"
           "            acc += float(iw[k]) / 65536.0 * 0.5 * sum;\n"
           "        }\n"
           "        o0 = acc + float(iw[0]) / 65536.0 * texelFetch(t0, clamp(at, lo, hi), 0);\n"
           "    }\n";
}

std::string DownScale(int factor)
{
    const int shift = factor == 2 ? 2 : factor == 4 ? 4 : 6;
    return "ivec2 size = textureSize(t0, 0);\n"
           "    ivec2 base = ivec2(floor(v_tex0 * vec2(size) - " +
           Int(factor) +
           ".0 * 0.5 + 0.5));\n"
           "    ivec4 sum = ivec4(0);\n"
           "    for (int j = 0; j < " +
           Int(factor) + "; ++j)\n        for (int i = 0; i < " + Int(factor) +
           "; ++i) sum += ky_at(t0, base + ivec2(i, j));\n"
           "    o0 = ky_out(sum >> " +
           Int(shift) + ");\n";
}

std::string BrightClip(int compare, int fill)
{
    std::string text =
        "ivec4 s = ky_texel(t0, v_tex0);\n"
        "    int limit = int(PSc3[3].x);\n"
        "    int y = ky_y(s);\n";
    text += std::string("    bool beyond = ") + (compare == 5 ? "y > limit" : "y < limit") + ";\n";
    if (fill) text += "    o0 = ky_out(beyond ? ky_colour(PSc3[2]) : s);\n";
    else text += "    if (beyond) discard;\n    o0 = ky_out(s);\n";
    return text;
}

const char* kBrightnessScale =
    "ivec4 p = ky_texel(t0, v_tex0);\n"
    "    int low = int(round(PSc3[0].x * 255.0));\n"
    "    int range = int(round(255.0 / PSc3[0].y));\n"
    "    int scale = 0xFF000 / range;\n"
    "    int mx = max(p.r, max(p.g, p.b)), mn = min(p.r, min(p.g, p.b)), d = mx - mn, l = (mx + mn) >> 1;\n"
    "    int s = 0;\n"
    "    ivec3 h = ivec3(255, 0, 0);\n"
    "    if (d != 0) {\n"
    "        s = (d * 256) / (l > 128 ? 512 - mx - mn : mx + mn);\n"
    "        ivec3 c = ky_distances(p.rgb, mx, d);\n"
    "        if (p.r == mx) h = c.b > c.g ? ivec3(255, c.b - c.g, 0) : ivec3(255, 0, c.g - c.b);\n"
    "        else if (p.g == mx) h = c.r > c.b ? ivec3(0, 255, c.r - c.b) : ivec3(c.b - c.r, 255, 0);\n"
    "        else h = c.g > c.r ? ivec3(c.g - c.r, 0, 255) : ivec3(0, c.r - c.g, 255);\n"
    "    }\n"
    "    int lightness = ((l - low) * scale) >> 12;\n"
    "    h = ivec3(ky_desaturate(h.r, s), ky_desaturate(h.g, s), ky_desaturate(h.b, s));\n"
    "    if (lightness < 0) {\n"
    "        o0 = ky_out(ivec4(0, 0, 0, p.a));\n"
    "    } else {\n"
    "        lightness = min(lightness, 255);\n"
    "        o0 = ky_out(ivec4(ky_lightness(h.r, lightness), ky_lightness(h.g, lightness), ky_lightness(h.b, "
    "lightness), p.a));\n"
    "    }\n";

// The hue, saturation and lightness of the brightness-adjusted texel, the
// hue shifted (hue lock 0) or set (1).
std::string HsbAnalyse(int hueLock)
{
    std::string text =
        "ivec4 p = ky_texel(t0, v_tex0);\n"
        "    int shift = int(PSc3[0].x * 256.0);\n"
        "    int sat = int(PSc3[0].y * 256.0);\n"
        "    int bright = clamp(int(PSc3[0].z * 256.0), -256, 256);\n"
        "    ivec3 ch = p.rgb;\n"
        "    ch = clamp(bright > 0 ? ch + (((ivec3(255) - ch) * bright) >> 8) : (ch * (bright + 256)) >> 8, 0, 255);\n"
        "    int mx = max(ch.r, max(ch.g, ch.b)), mn = min(ch.r, min(ch.g, ch.b)), l = (mx + mn) >> 1, d = mx - mn;\n"
        "    int pixelSat = d == 0 ? 0 : (d * 256) / (l > 128 ? 512 - mx - mn : mx + mn);\n"
        "    int hue;\n";
    if (hueLock) {
        text += "    hue = shift == 1536 ? 0 : shift;\n";
    } else {
        text +=
            "    hue = 0;\n"
            "    if (d != 0) {\n"
            "        ivec3 c = ky_distances(ch, mx, d);\n"
            "        hue = ch.r == mx ? c.b - c.g : ch.g == mx ? c.r - c.b + 512 : c.g - c.r + 1024;\n"
            "        if (hue < 0) hue += 1536;\n"
            "    }\n"
            "    hue += shift;\n"
            "    if (hue < 0) hue += 1536;\n"
            "    else if (hue >= 1536) hue -= 1536;\n";
    }
    return text;
}

// The colour of hue, pixelSat and l with the saturation change, alpha p.a.
const char* kHsbCompose =
    "    int s2 = min(256, ((sat + 256) * pixelSat) >> 8);\n"
    "    int f = hue & 255;\n"
    "    ivec3 hc;\n"
    "    if (hue < 256) hc = ivec3(255, f, 0);\n"
    "    else if (hue < 512) hc = ivec3(255 - f, 255, 0);\n"
    "    else if (hue < 768) hc = ivec3(0, 255, f);\n"
    "    else if (hue < 1024) hc = ivec3(0, 255 - f, 255);\n"
    "    else if (hue < 1280) hc = ivec3(f, 0, 255);\n"
    "    else hc = ivec3(255, 0, 255 - f);\n"
    "    o0 = ky_out(ivec4(ky_lightness(ky_desaturate(hc.r, s2), l), ky_lightness(ky_desaturate(hc.g, s2), l),\n"
    "                      ky_lightness(ky_desaturate(hc.b, s2), l), p.a));\n";

std::string Hsb(int hueLock) { return HsbAnalyse(hueLock) + kHsbCompose; }

// The first half of the split form: hue, saturation, lightness and alpha as
// whole numbers, for a float target.
std::string HsbToHsb() { return HsbAnalyse(0) + "    o0 = vec4(float(hue), float(pixelSat), float(l), float(p.a));\n"; }

// The second half: the colour of the whole numbers the first half wrote.
std::string HsbToRgb()
{
    return std::string(
               "ivec2 size = textureSize(t0, 0);\n"
               "    ivec4 q = ivec4(texelFetch(t0, clamp(ivec2(floor(v_tex0 * vec2(size))), ivec2(0), size - 1), 0) + "
               "0.5);\n"
               "    int sat = int(PSc3[0].y * 256.0);\n"
               "    int hue = q.x, pixelSat = q.y, l = q.z;\n"
               "    ivec4 p = ivec4(0, 0, 0, q.w);\n") +
           kHsbCompose;
}

const char* kLevel =
    "ivec4 p = ky_texel(t0, v_tex0);\n"
    "    ivec4 r = ivec4(PSc3[1]);\n"
    "    ivec4 ramp = ivec4(PSc3[2]);\n"
    "    ivec4 o = p;\n"
    "    for (int k = 0; k < 3; ++k) {\n"
    "        int c = p[k];\n"
    "        int i = r.y == 0 ? (c >= r.x ? 255 : -1) : ((c - r.x) * 256) / r.y;\n"
    "        int v = ky_at(t1, ramp.xy + ivec2(clamp(i, 0, 255), 0)).r;\n"
    "        o[k] = (v * r.w + r.z * 256) >> 8;\n"
    "    }\n"
    "    o0 = ky_out(o);\n";

const char* kTwoColor =
    "ivec4 p = ky_texel(t0, v_tex0);\n"
    "    o0 = ky_out(ky_y(p) < int(PSc3[3].x) ? ky_colour(PSc3[1]) : ky_colour(PSc3[2]));\n";

std::string GradientMap(int reverse)
{
    return std::string(
               "ivec4 p = ky_texel(t0, v_tex0);\n"
               "    ivec4 area = ivec4(PSc3[1]);\n"
               "    int k = ky_y(p) >> 12;\n") +
           (reverse ? "    k = 255 - k;\n" : "") +
           "    o0 = ky_out(ky_at(t1, area.xy + ivec2((k * area.z) >> 8, 0)));\n";
}

const char* kPremultipliedAlpha =
    "ivec4 p = ky_texel(t0, v_tex0);\n"
    "    o0 = ky_out(ivec4((p.rgb * p.a) >> 8, p.a));\n";

const char* kInterpolatedAlpha =
    "ivec4 p = ky_texel(t0, v_tex0);\n"
    "    o0 = p.a == 0 ? vec4(0.0) : ky_out(ivec4(min(ivec3(255), (p.rgb * 255) / p.a), p.a));\n";

// The blended value X of one channel (types 0 and 2..13).
std::string BlendChannel(int type)
{
    switch (type) {
    case 0: return "b";
    case 2: return "(s * b) >> 8";
    case 3: return "max(s - b, 0)";
    case 4: return "min(s + b, 255)";
    case 5: return "255 - (((255 - s) * (255 - b)) >> 8)";
    case 6: return "s < 128 ? (s * b * 2) >> 8 : min(255, ((((256 - b) * s + b * 256) * 2) >> 8) - 255)";
    case 7: return "b == 255 ? 255 : min(255, (s * 256) / (255 - b))";
    case 8: return "max(0, 255 + ((s - 255) * 256) / (b + 1))";
    case 9: return "min(s, b)";
    case 10: return "max(s, b)";
    case 11:
        return "clamp(int(pow(float(s) / 255.0, b < 128 ? 2.0 * (1.0 - float(b) / 255.0) : 0.5 / (float(b) / 255.0)) "
               "* 255.0), 0, 255)";
    case 12: return "b < 128 ? (s * b * 2) >> 8 : min(255, ((((256 - b) * s + b * 256) * 2) >> 8) - 255)";
    case 13: return "min(255, (((128 - b) * s + b * 128) * 2) >> 8)";
    default: return "";
    }
}

std::string Blend(int type)
{
    std::string text =
        "ivec4 sp = ky_texel(t0, v_tex0);\n"
        "    ivec4 bp = ky_texel(t1, v_tex1);\n"
        "    int u = int(PSc3[0].x * 256.0);\n";
    if (type == 0 || (type >= 2 && type <= 13)) {
        text +=
            "    int weight = bp.a * u;\n"
            "    ivec4 o = sp;\n"
            "    for (int k = 0; k < 3; ++k) {\n"
            "        int s = sp[k], b = bp[k];\n"
            "        int x = " +
            BlendChannel(type) +
            ";\n"
            "        o[k] = (s * 65536 + (x - s) * weight) >> 16;\n"
            "    }\n"
            "    o0 = ky_out(o);\n";
        return text;
    }
    switch (type) {
    case 14:
        return text +
               "    uint a = uint(bp.a * u) >> 8, sa = uint(sp.a);\n"
               "    uint total = sa * (256u - a) + a * 256u;\n"
               "    if (total == 0u) { o0 = vec4(0.0); return; }\n"
               "    uvec3 c = (uvec3(sp.rgb) * sa * (256u - a) + uvec3(bp.rgb) * a * 256u) / total;\n"
               "    o0 = ky_out(ivec4(ivec3(c), int(total >> 8)));\n";
    case 15:
        return text +
               "    int a = (bp.a * u) >> 8, sa = sp.a;\n"
               "    int total = ((256 - a) * sa + a * 256) >> 8;\n"
               "    if (total == 0) { o0 = vec4(0.0); return; }\n"
               "    o0 = ky_out(ivec4(min(ivec3(255), (sp.rgb * sa + bp.rgb * a) / total), total));\n";
    case 16:
    case 17: {
        text += "    int alpha = (sp.a * 65536 + (((bp.a * sp.a) >> 8) - sp.a) * u * 255) >> 16;\n";
        if (type == 16) return text + "    o0 = ky_out(ivec4(sp.rgb, alpha));\n";
        return text +
               "    ivec3 straight = sp.a == 0 ? ivec3(0) : min(ivec3(255), (sp.rgb * 256) / sp.a);\n"
               "    o0 = ky_out(ivec4((alpha * straight) >> 8, alpha));\n";
    }
    default: return "";
    }
}

std::string ChannelMix(const int* selectors)
{
    std::string text =
        "ivec4 sp = ky_texel(t0, v_tex0);\n"
        "    ivec4 bp = ky_texel(t1, v_tex1);\n";
    text += selectors[0] < 0 ? "    ivec4 sel = ivec4(floor(PSc3[0]));\n"
                             : "    ivec4 sel = ivec4(" + Int(selectors[0]) + ", " + Int(selectors[1]) + ", " +
                                   Int(selectors[2]) + ", " + Int(selectors[3]) + ");\n";
    text +=
        "    ivec4 o = ivec4(0);\n"
        "    for (int k = 0; k < 4; ++k) {\n"
        "        if (sel[k] >= 0 && sel[k] < 4) o[k] = sp[sel[k]];\n"
        "        else if (sel[k] >= 4 && sel[k] < 8) o[k] = bp[sel[k] - 4];\n"
        "    }\n"
        "    o0 = ky_out(o);\n";
    return text;
}

}  // namespace

std::string FilterGlslHelpers() { return kCommon; }

std::string FilterGlslBody(const int* p, int n)
{
    if (n < 1) return "";
    switch (p[0]) {
    case KyShader::kFilterMono:
        return "ivec4 s = ky_texel(t0, v_tex0);\n"
               "    int y = ky_y(s);\n"
               "    ivec3 k = ivec3(PSc3[2].xyz);\n"
               "    o0 = ky_out(ivec4((ivec3(y) + k) >> 12, s.a));\n";
    case KyShader::kFilterGauss:
        if (n < 2 || (p[1] != 8 && p[1] != 16 && p[1] != 32)) return "";
        return Gauss(p[1]);
    case KyShader::kFilterDownScale:
        if (n < 2 || (p[1] != 2 && p[1] != 4 && p[1] != 8)) return "";
        return DownScale(p[1]);
    case KyShader::kFilterBrightClip:
        if (n < 3 || (p[1] != 2 && p[1] != 5)) return "";
        return BrightClip(p[1], p[2]);
    case KyShader::kFilterBrightnessScale: return kBrightnessScale;
    case KyShader::kFilterHsb:
        if (n < 2) return "";
        return p[1] == 2 ? HsbToHsb() : p[1] == 3 ? HsbToRgb() : Hsb(p[1]);
    case KyShader::kFilterInvert:
        return "ivec4 s = ky_texel(t0, v_tex0);\n"
               "    o0 = ky_out(ivec4(ivec3(255) - s.rgb, s.a));\n";
    case KyShader::kFilterLevel: return kLevel;
    case KyShader::kFilterTwoColor: return kTwoColor;
    case KyShader::kFilterGradientMap: return n < 2 ? "" : GradientMap(p[1]);
    case KyShader::kFilterPremultipliedAlpha: return kPremultipliedAlpha;
    case KyShader::kFilterInterpolatedAlpha: return kInterpolatedAlpha;
    case KyShader::kFilterBlend: return n < 2 ? "" : Blend(p[1]);
    case KyShader::kFilterChannelMix: return n < 5 ? "" : ChannelMix(p + 1);
    default: return "";
    }
}

}  // namespace KyGpu
