// Vertex lighting of toon materials on the CPU for the fixed-function path:
// every vertex's diffuse and specular colour and the two coordinate pairs
// the texture stages read, from the lighting registers the constant cache
// last sent, the state cache's lights and the view matrix.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "d3d9/KyD3D9ConstCache.h"
#include "d3d9/KyD3D9StateCache.h"
#include "graphics/KyGraphics.h"
#include "model/KyModelBlocks.h"
#include "model/KyModelD3D9.h"

namespace KyLib {
namespace {

// The vertex float registers hold terms for lights 0 to 3 only.
constexpr int kCpuLights = 4;

// Pointer to a vertex float register as the constant cache last sent it, read as components [0] to
// [3]; registers below are fixed slots, with each light taking seven from 16.
const float* Register(int index)
{
    return reinterpret_cast<const float*>(D3D9ConstCache.device[kD3D9VertexFloat].values + 16 * index);
}

uint8_t MaterialByte(float value)
{
    const float scaled = value * 255.0f;
    if (scaled >= 255.0f) return 255;
    if (scaled <= 0.0f) return 0;
    return static_cast<uint8_t>(static_cast<int>(scaled));
}

float Dot(const Vec3F& a, const Vec3F& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Row vector times the upper 3×3 of m, in the Direct3D row-vector order; no translation, so it
// suits directions and normals.
Vec3F Rotate(const Vec3F& v, const Mat4F& m)
{
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

// Point transform: the rotation plus row 3 as the translation.
Vec3F Move(const Vec3F& v, const Mat4F& m)
{
    const Vec3F r = Rotate(v, m);
    return {r.x + m.m[3][0], r.y + m.m[3][1], r.z + m.m[3][2]};
}

// Colour bytes blue, green, red, alpha from a base colour and factors.
void PutScaled(uint8_t* out, const uint8_t* base, const float* factor)
{
    // factor[0] is red and scales base[2], so factors run r, g, b while bytes run blue first: a
    // red byte of 200 with factor 0.5 gives 100, and products over 255 saturate.
    for (int c = 0; c < 3; ++c) {
        const float v = static_cast<float>(base[2 - c]) * factor[c];
        out[2 - c] = static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
    }
    out[3] = base[3];
}

}  // namespace

// Brings a colour to full value while keeping its hue: the largest channel becomes 1, the smallest
// 1 - (max - min)/max, the middle in proportion. For (0.8, 0.4, 0.2): diff 0.6, red 1, blue 1 -
// 0.6/0.8 = 0.25, green 1 - (1 - 0.2/0.6) × 0.75 = 0.5, which is the input times 1.25.
void RgbToMaxLuminanceRgbF(float r, float g, float b, float* outR, float* outG, float* outB)
{
    *outR = *outG = *outB = 1.0f;
    // Black, with a channel sum under 1e-5, gives white.
    if (r + g + b < 1e-5f) return;
    float* out[3] = {outR, outG, outB};
    const float value[3] = {r, g, b};
    int max, min, mid;
    // Ties fall to the later branch; every order chosen keeps value[min] ≤ value[mid] ≤
    // value[max].
    if (r > g) {
        if (r > b) max = 0, min = g > b ? 2 : 1, mid = g > b ? 1 : 2;
        else max = 2, min = 1, mid = 0;
    } else {
        if (g > b) max = 1, min = r > b ? 2 : 0, mid = r > b ? 0 : 2;
        else max = 2, min = 0, mid = 1;
    }
    const float diff = value[max] - value[min];
    // A grey colour also gives white, which keeps a zero diff out of the divisions below.
    if (diff < 1e-5f) return;
    *out[max] = 1.0f;
    *out[min] = 1.0f - diff / value[max];
    *out[mid] = 1.0f - (1.0f - (value[mid] - value[min]) / diff) * (diff / value[max]);
}

// Lights each record of workBuffer1 in place, one per list vertex at cpuVertexStride bytes:
// position at 0 and normal at 12 are read, and diffuse bytes at 24, specular bytes at 28 and
// coordinate pairs at 48 and 64 are written. When matrix is given it moves positions and normals
// first; renormalise rescales normals to unit length.
void ModelD3D9CpuVertexLighting(ModelBaseTriangleList* list, uint8_t renormalise, const Mat4F* matrix)
{
    // Nothing is done without vertices or a work buffer.
    if (list->vertexCount <= 0 || !list->workBuffer1) return;
    const ModelBaseMesh* mesh = list->mesh;
    const ModelBaseMaterial* material = mesh->material;
    const bool type2 = material && material->materialType == 2;
    const Mat4F& view = DrawSettings.viewF;
    const bool sphere = type2 && material->sphereMapTexture >= 0;
    const int stride = list->cpuVertexStride;
    // The pair at 64 needs 8 bytes from offset 64, so strides under 72 skip it.
    const bool room64 = stride >= 72;

    // Material diffuse and specular come from registers 11 and 12, stored blue first like the
    // vertex colours, with alpha from component 3.
    uint8_t materialDiffuse[4], materialSpecular[4];
    for (int c = 0; c < 3; ++c) {
        materialDiffuse[2 - c] = MaterialByte(Register(11)[c]);
        materialSpecular[2 - c] = MaterialByte(Register(12)[c]);
    }
    materialDiffuse[3] = MaterialByte(Register(11)[3]);
    materialSpecular[3] = MaterialByte(Register(12)[3]);
    // Lights after the fourth enabled one are ignored.
    const int lights = std::min(LightTable.enabledCount, kCpuLights);
    float coneOuter[kCpuLights] = {}, coneInner[kCpuLights] = {};
    for (int i = 0; i < lights; ++i) {
        // Half-angle cosines of the spot cones: Phi gives the outer cone, Theta the inner one.
        coneOuter[i] = std::cos(D3D9StateCache.Lights[i].Phi * 0.5f);
        coneInner[i] = std::cos(D3D9StateCache.Lights[i].Theta * 0.5f);
    }
    const float power = Register(13)[0];
    const float* ambientTerm = Register(1);

    for (int j = 0; j < list->vertexCount; ++j) {
        uint8_t* record = static_cast<uint8_t*>(list->workBuffer1) + static_cast<size_t>(stride) * j;
        Vec3F p, n;
        std::memcpy(&p, record, 12);
        std::memcpy(&n, record + 12, 12);
        if (matrix) {
            p = Move(p, *matrix);
            n = NormalizeVec32(Rotate(n, *matrix));
        }
        if (renormalise) {
            const float length = std::sqrt(Dot(n, n));
            if (length > 0.0f) n = {n.x / length, n.y / length, n.z / length};
        }
        // T is diffuse with ambient, D lit diffuse, A ambient (type 2 only), S specular, each per
        // channel r, g, b; t is type 2's summed lambert factor.
        float T[3] = {}, D[3] = {}, A[3] = {}, S[3] = {};
        float t = 0.0f;
        // Specular is worked in view space, where the eye sits at the origin.
        const Vec3F pv = Move(p, view);
        const Vec3F nv = Rotate(n, view);
        for (int i = 0; i < lights; ++i) {
            const D3DLIGHT9& light = D3D9StateCache.Lights[i];
            // Each light owns seven registers from 16 + 7i: diffuse, specular, ambient, then
            // attenuation constants in [2] and [3] of the fourth and [0] of the fifth.
            const float* diffuse = Register(16 + 7 * i);
            const float* specular = Register(17 + 7 * i);
            const float* ambient = Register(18 + 7 * i);
            Vec3F L{light.Direction.x, light.Direction.y, light.Direction.z};
            float d, f = 1.0f;
            // Direction points where the light travels, so a lit surface faces it when -L·n is
            // positive.
            if (light.Type == D3DLIGHT_DIRECTIONAL) {
                d = std::max(-Dot(L, n), 0.0f);
            } else {
                const Vec3F o{light.Position.x - p.x, light.Position.y - p.y, light.Position.z - p.z};
                const float dist = LengthVec32(o);
                // A vertex on the light itself gets no direction.
                const Vec3F u = dist > 0.0f ? Vec3F{o.x / dist, o.y / dist, o.z / dist} : Vec3F{0, 0, 0};
                L = {-u.x, -u.y, -u.z};
                // Attenuation is 1 / (k0 + k1·dist + k2·dist²); a sum that is not positive gives 0
                // instead of a division.
                const float k =
                    Register(19 + 7 * i)[2] + Register(19 + 7 * i)[3] * dist + Register(20 + 7 * i)[0] * dist * dist;
                const float att = k > 0.0f ? 1.0f / k : 0.0f;
                float spot = 1.0f;
                if (light.Type == D3DLIGHT_SPOT) {
                    const Vec3F dir{light.Direction.x, light.Direction.y, light.Direction.z};
                    // rho is the cosine between the spot direction and the light-to-vertex ray,
                    // and between the cones the fade is linear. With Phi 1.0 and Theta 0.5 the
                    // cosines are 0.878 and 0.969, so rho 0.92 gives about 0.46.
                    const float rho = -Dot(dir, u);
                    spot = rho < coneOuter[i]    ? 0.0f
                           : rho >= coneInner[i] ? 1.0f
                                                 : (rho - coneOuter[i]) / (coneInner[i] - coneOuter[i]);
                }
                d = std::max(Dot(u, n), 0.0f);
                f = att * spot;
            }
            for (int c = 0; c < 3; ++c) {
                // Type 2 sums the raw light colours and keeps the lambert factor apart in t; the
                // other types fold lambert and attenuation into D and T.
                if (type2) {
                    T[c] += diffuse[c];
                    A[c] += ambient[c];
                } else {
                    D[c] += diffuse[c] * d * f;
                    T[c] += (diffuse[c] * d + ambient[c]) * f;
                }
            }
            if (type2) t += d * f;
            const Vec3F lv = Rotate(L, view);
            const Vec3F e = NormalizeVec32({-pv.x, -pv.y, -pv.z});
            // Blinn half vector between the eye direction and the reversed light direction.
            const Vec3F h = NormalizeVec32({e.x - lv.x, e.y - lv.y, e.z - lv.z});
            // Highlights facing away add nothing, whatever the power.
            const float hn = Dot(h, nv);
            const float s = hn > 0.0f ? std::pow(hn, power) : 0.0f;
            for (int c = 0; c < 3; ++c) S[c] += specular[c] * s * f;
        }
        const uint8_t* baseDiffuse = materialDiffuse;
        const uint8_t* baseSpecular = materialSpecular;
        // Per-vertex colours replace the material's when the mesh flags say so.
        const ModelMeshVertex* vertex = ModelMeshVertexAt(mesh, list->vertexIndices[j]);
        if (mesh->diffuseVertexColor) baseDiffuse = vertex->diffuse;
        if (mesh->specularVertexColor) baseSpecular = vertex->specular;
        float pair48 = 0.0f, pair64 = 0.0f;
        bool write64 = true;
        // Types other than 2 use the lit colours only to tint the base, with their hue brought to
        // full value. Brightness goes to the coordinate pairs instead: the largest channel of
        // ambient plus T, and of S.
        if (!type2) {
            float hue[3], shine[3];
            RgbToMaxLuminanceRgbF(D[0], D[1], D[2], &hue[0], &hue[1], &hue[2]);
            RgbToMaxLuminanceRgbF(S[0], S[1], S[2], &shine[0], &shine[1], &shine[2]);
            PutScaled(record + 24, baseDiffuse, hue);
            PutScaled(record + 28, baseSpecular, shine);
            pair48 = std::max({ambientTerm[0] + T[0], ambientTerm[1] + T[1], ambientTerm[2] + T[2]});
            pair64 = std::max({S[0], S[1], S[2]});
        } else {
            for (int c = 0; c < 3; ++c) {
                // Type 2 writes the lit colour itself: base × summed light diffuse plus ambient
                // scaled to bytes. Base 128, T 1.5 and ambient 0.1 give 192 + 25.5 → 217; the
                // 254.9999 limit keeps the cast at most 255.
                const float channel = static_cast<float>(baseDiffuse[2 - c]) * T[c] + (ambientTerm[c] + A[c]) * 255.0f;
                record[24 + 2 - c] = static_cast<uint8_t>(static_cast<int>(std::clamp(channel, 0.0f, 254.9999f)));
                // Specular sums above 1 are held at 1: the product stays a byte.
                const float shine = static_cast<float>(baseSpecular[2 - c]) * std::clamp(S[c], 0.0f, 1.0f);
                record[28 + 2 - c] = static_cast<uint8_t>(static_cast<int>(shine));
            }
            record[27] = baseDiffuse[3];
            record[31] = baseSpecular[3];
            // Type 2 passes t as the first pair and writes the second pair only with a sphere map.
            pair48 = t;
            write64 = sphere;
        }
        const float first[2] = {pair48, pair48};
        std::memcpy(record + 48, first, 8);
        if (write64 && room64) {
            float second[2] = {pair64, pair64};
            // Sphere-map coordinates come from the view-space normal: x from -1..1 maps to u 0..1,
            // and y is flipped, so a normal facing straight up gives (0.5, 0).
            if (type2) second[0] = nv.x * 0.5f + 0.5f, second[1] = 0.5f - nv.y * 0.5f;
            std::memcpy(record + 64, second, 8);
        }
    }
}

}  // namespace KyLib
