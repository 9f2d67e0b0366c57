// The GL mode's draw: the fixed-function pipeline as generated GLSL (one
// program per state key: vertex layout, transform and lighting, fog, the
// texture-stage chain, alpha test), or a pixel shader record over the
// fixed-function vertex stage; then targets, blend, depth, raster state,
// samplers and the vertices.
//
// Pre-transformed vertices put pixel centres on integer coordinates: x and y
// become normalised coordinates of the viewport with half a pixel added, so
// that GL's viewport transform lands them on (x + 0.5, y + 0.5). GL keeps
// targets bottom row first, so a horizontal edge through pixel centres would
// take the row above it where Direct3D takes the row below it: every y moves
// up by 1/256 of a pixel (one step of GL's sub-pixel grid), which decides
// those ties as Direct3D does and changes nothing else. Flat shading takes
// the colour of each primitive's first vertex.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "D3D9Objects.h"

namespace KyPlatform::D9 {
namespace {

// ---- Vertex layouts ---------------------------------------------------------------------------------------------
struct Layout {
    // Set only once the layout has been read to its end; Draw skips a layout that stays false and
    // reports success without drawing.
    bool valid = false;
    bool transformed = false;  // XYZRHW
    bool normal = false, diffuse = false, specular = false;
    // The count of texture coordinate sets; VertexText declares one attribute and one padded "set"
    // vector for each.
    int texSets = 0;
    // Components of each set (1 to 4), which decide how VertexText pads it to a vec4.
    int texSize[8] = {};
    // The attributes handed to the core, with their locations, formats and byte offsets in one
    // vertex.
    KyGpu::VertexInput input;
};

// Attribute locations; they must match the layout(location = ...) declarations VertexText writes:
// a_pos 0, a_normal 1, a_diffuse 2, a_specular 3, a_tex i at 4 + i.
constexpr int kPosition = 0, kNormal = 1, kDiffuse = 2, kSpecular = 3, kTex0 = 4;

// Appends one attribute at the next free slot of the layout's input and raises its count.
void Add(Layout& layout, int location, int components, GLenum type, bool normalised, uint32_t offset)
{
    KyGpu::VertexAttribute& a = layout.input.attributes[layout.input.count++];
    a = KyGpu::VertexAttribute{location, components, type, normalised, false, offset};
}

// Walks the FVF bits in the order Direct3D packs a vertex, adding each present element at the
// running byte offset. For XYZ | DIFFUSE | TEX1, for example, the position is at 0, the colour at
// 12 and set 0 at 16.
Layout FromFvf(DWORD fvf)
{
    Layout layout;
    uint32_t offset = 0;
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    if (position == D3DFVF_XYZ) {
        Add(layout, kPosition, 3, GL_FLOAT, false, offset), offset += 12;
    } else if (position == D3DFVF_XYZRHW) {
        layout.transformed = true;
        Add(layout, kPosition, 4, GL_FLOAT, false, offset), offset += 16;
    } else {
        // Any other position kind leaves the layout invalid, so such draws draw nothing.
        return layout;
    }
    if (fvf & D3DFVF_NORMAL) layout.normal = true, Add(layout, kNormal, 3, GL_FLOAT, false, offset), offset += 12;
    // A point size takes its 4 bytes in the vertex but gets no attribute; only the offset moves
    // past it.
    if (fvf & D3DFVF_PSIZE) offset += 4;
    if (fvf & D3DFVF_DIFFUSE)
        layout.diffuse = true, Add(layout, kDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, true, offset), offset += 4;
    if (fvf & D3DFVF_SPECULAR)
        layout.specular = true, Add(layout, kSpecular, GL_BGRA, GL_UNSIGNED_BYTE, true, offset), offset += 4;
    // The texture count field can hold up to 15; more than 8 sets returns with valid still false.
    layout.texSets = static_cast<int>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
    if (layout.texSets > 8) return layout;
    for (int i = 0; i < layout.texSets; ++i) {
        // The two size bits of set i sit at bit 16 + 2i: 0 means 2 components, 1 means 3, 2 means
        // 4, 3 means 1. D3DFVF_TEXCOORDSIZE3(0), that is 1 << 16, gives 3.
        constexpr int kSizes[4] = {2, 3, 4, 1};
        const int size = kSizes[fvf >> (16 + 2 * i) & 3];
        layout.texSize[i] = size;
        Add(layout, kTex0 + i, size, GL_FLOAT, false, offset), offset += 4 * static_cast<uint32_t>(size);
    }
    layout.valid = true;
    return layout;
}

// Maps the elements of stream 0 to the fixed attribute locations; offsets come from the elements
// themselves, not from a running sum.
Layout FromDeclaration(const Declaration& declaration)
{
    Layout layout;
    bool position = false;
    for (const D3DVERTEXELEMENT9& e : declaration.elements_) {
        // Only stream 0 is read, since a draw binds one vertex buffer.
        if (e.Stream != 0) continue;
        int components = 4;
        GLenum type = GL_FLOAT;
        bool normalised = false;
        switch (e.Type) {
        case D3DDECLTYPE_FLOAT1: components = 1; break;
        case D3DDECLTYPE_FLOAT2: components = 2; break;
        case D3DDECLTYPE_FLOAT3: components = 3; break;
        case D3DDECLTYPE_FLOAT4: components = 4; break;
        // As in FromFvf, GL_BGRA as the component count swaps the colour bytes into RGBA order.
        case D3DDECLTYPE_D3DCOLOR: components = GL_BGRA, type = GL_UNSIGNED_BYTE, normalised = true; break;
        // Four unsigned bytes, read as unnormalised integers turned into floats (0..255).
        case D3DDECLTYPE_UBYTE4: type = GL_UNSIGNED_BYTE; break;
        // Element types not listed here are skipped, as is the D3DDECL_END terminator, whose type
        // is not among them.
        default: continue;
        }
        int location = -1;
        if ((e.Usage == D3DDECLUSAGE_POSITION || e.Usage == D3DDECLUSAGE_POSITIONT) && e.UsageIndex == 0) {
            location = kPosition, position = true;
            layout.transformed = e.Usage == D3DDECLUSAGE_POSITIONT;
        } else if (e.Usage == D3DDECLUSAGE_NORMAL && e.UsageIndex == 0) {
            location = kNormal, layout.normal = true;
        } else if (e.Usage == D3DDECLUSAGE_COLOR && e.UsageIndex < 2) {
            location = e.UsageIndex == 0 ? kDiffuse : kSpecular;
            (e.UsageIndex == 0 ? layout.diffuse : layout.specular) = true;
        } else if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex < 8) {
            location = kTex0 + e.UsageIndex;
            layout.texSets = std::max(layout.texSets, e.UsageIndex + 1);
            // A colour used as texture coordinates counts as 4 components, not as the GL_BGRA
            // token.
            layout.texSize[e.UsageIndex] = components == GL_BGRA ? 4 : components;
        }
        // Elements with no known usage are dropped; the input never takes more than 16 attributes.
        if (location >= 0 && layout.input.count < 16) Add(layout, location, components, type, normalised, e.Offset);
    }
    // A declaration without a position (or a pre-transformed position) at usage index 0 is not
    // drawn.
    layout.valid = position;
    return layout;
}

// ---- State keys ---------------------------------------------------------------------------------------------------
enum SamplerKind : DWORD { kNoTexture = 0, kFlat = 1, kCube = 2, kVolume = 3 };

// kNoTexture for no binding and for an object TextureOf does not know, so its unit gets no sampler
// in the program.
SamplerKind KindOf(IDirect3DBaseTexture9* texture)
{
    if (!texture || !TextureOf(texture)) return kNoTexture;
    switch (texture->GetType()) {
    case D3DRTYPE_TEXTURE: return kFlat;
    case D3DRTYPE_CUBETEXTURE: return kCube;
    case D3DRTYPE_VOLUMETEXTURE: return kVolume;
    default: return kNoTexture;
    }
}

// A light's type, which changes the generated GLSL, and its index in the device's light map, used
// to fetch its parameters.
struct Light {
    DWORD type;
    int index;
};

// The lights the fixed-function pipeline uses: the enabled ones, at most 8,
// in index order.
std::vector<Light> ActiveLights(const DeviceState& s)
{
    std::vector<Light> lights;
    // lightOn is a std::map, so the walk goes in ascending index; enabled lights past the eighth
    // are ignored.
    for (const auto& [index, on] : s.lightOn)
        if (on && lights.size() < 8) lights.push_back(Light{s.lights.at(index).Type, static_cast<int>(index)});
    return lights;
}

// The cache key of a program: every value that changes the generated GLSL, as a list of words.
struct Key {
    std::vector<DWORD> words;
    void Add(DWORD word) { words.push_back(word); }
    std::string Text() const
    {
        // The raw bytes of the words form the string used as the map key; they are not readable
        // text.
        return std::string(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(DWORD));
    }
};

// The number of fixed-function stages in use (up to the first disabled one).
int StageCount(const DeviceState& s)
{
    // The knob can allow fewer stages than 8; a stage past that count is never used, even if
    // enabled.
    const int stages = std::min<int>(8, static_cast<int>(Knobs().maxTextureBlendStages));
    for (int i = 0; i < stages; ++i)
        if (s.stage[i][D3DTSS_COLOROP] == D3DTOP_DISABLE) return i;
    return stages;
}

// ---- GLSL
// --------------------------------------------------------------------------------------------------------------
std::string I(int value) { return std::to_string(value); }

// The GLSL sampler type of a texture kind; anything but cube or volume gets sampler2D.
const char* SamplerType(DWORD kind)
{
    return kind == kCube ? "samplerCube" : kind == kVolume ? "sampler3D" : "sampler2D";
}

// A stage argument (D3DTA with modifiers) as a vec4 expression.
std::string Argument(DWORD argument, int stage)
{
    // For example D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE | D3DTA_COMPLEMENT at stage 1 becomes
    // (vec4(1.0) - (tex1).aaaa): replication is applied first, the complement second.
    std::string value;
    switch (argument & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: value = "v_diffuse"; break;
    // Stage 0 has no previous stage, so CURRENT reads the diffuse colour there.
    case D3DTA_CURRENT: value = stage == 0 ? "v_diffuse" : "cur"; break;
    case D3DTA_TEXTURE: value = "tex" + I(stage); break;
    case D3DTA_TFACTOR: value = "u_tfactor"; break;
    case D3DTA_SPECULAR: value = "v_specular"; break;
    case D3DTA_TEMP: value = "tmp"; break;
    default: value = "vec4(0.0)"; break;
    }
    if (argument & D3DTA_ALPHAREPLICATE) value = "(" + value + ").aaaa";
    if (argument & D3DTA_COMPLEMENT) value = "(vec4(1.0) - " + value + ")";
    return value;
}

// One texture operation on arguments a and b (suffix selects the channels).
std::string Operation(DWORD op, const std::string& a, const std::string& b, const std::string& channels, int stage)
{
    // Both arguments are swizzled to the channels first, so the same text serves the colour
    // (".rgb") and the alpha (".a") operation.
    const std::string x = "(" + a + ")." + channels, y = "(" + b + ")." + channels;
    auto blend = [&](const std::string& alpha) { return x + " * " + alpha + " + " + y + " * (1.0 - " + alpha + ")"; };
    switch (op) {
    case D3DTOP_SELECTARG1: return x;
    case D3DTOP_SELECTARG2: return y;
    case D3DTOP_MODULATE: return x + " * " + y;
    case D3DTOP_MODULATE2X: return x + " * " + y + " * 2.0";
    case D3DTOP_MODULATE4X: return x + " * " + y + " * 4.0";
    case D3DTOP_ADD: return x + " + " + y;
    case D3DTOP_ADDSIGNED: return x + " + " + y + " - 0.5";
    case D3DTOP_ADDSIGNED2X: return "(" + x + " + " + y + " - 0.5) * 2.0";
    case D3DTOP_SUBTRACT: return x + " - " + y;
    case D3DTOP_ADDSMOOTH: return x + " + " + y + " - " + x + " * " + y;
    case D3DTOP_BLENDDIFFUSEALPHA: return blend("v_diffuse.a");
    case D3DTOP_BLENDTEXTUREALPHA: return blend("tex" + I(stage) + ".a");
    case D3DTOP_BLENDFACTORALPHA: return blend("u_tfactor.a");
    case D3DTOP_BLENDTEXTUREALPHAPM: return x + " + " + y + " * (1.0 - tex" + I(stage) + ".a)";
    case D3DTOP_BLENDCURRENTALPHA: return blend(stage == 0 ? "v_diffuse.a" : "cur.a");
    // Any operation not listed passes the first argument through unchanged.
    default: return x;
    }
}

// Null for D3DCMP_NEVER, D3DCMP_ALWAYS and unknown values; PixelText handles NEVER itself and
// gives the others no test.
const char* CompareOperator(DWORD func)
{
    switch (func) {
    case D3DCMP_LESS: return "<";
    case D3DCMP_EQUAL: return "==";
    case D3DCMP_LESSEQUAL: return "<=";
    case D3DCMP_GREATER: return ">";
    case D3DCMP_NOTEQUAL: return "!=";
    case D3DCMP_GREATEREQUAL: return ">=";
    default: return nullptr;
    }
}

// A linked program's name and its uniform locations. A location stays -1 when the program lacks
// the uniform, and GL ignores glUniform calls at -1, so Draw sets every uniform without checking.
struct Program {
    GLuint name = 0;
    GLint worldView = -1, projection = -1, normalMatrix = -1, viewport = -1, texMatrix = -1;
    GLint lightDiffuse = -1, lightSpecular = -1, lightAmbient = -1, lightPosition = -1, lightDirection = -1;
    GLint lightRange = -1, lightSpot = -1;
    GLint material = -1, globalAmbient = -1, fog = -1, fogColour = -1, tfactor = -1, alphaRef = -1;
    GLint constants = -1;
};

// Everything beyond DeviceState that decides the program's text, gathered once per draw in
// Pipeline::Draw.
struct Inputs {
    const Layout* layout;
    std::vector<Light> lights;
    bool lighting, fog, specularEnable, flat, localViewer, normalize;
    DWORD fogMode, rangeFog;
    DWORD diffuseSource, specularSource, ambientSource, emissiveSource;
    // D3DCMP_NEVER is 1, so 0 cannot clash with a comparison.
    DWORD alphaFunc;  // 0: no alpha test
    int stages;
    DWORD samplers[8];
    const KyShader::Record* pixelShader;
};

// Writes the vertex stage: all four base attributes are always declared, and vd and vs use the
// vertex colours only when the layout has them (white diffuse, black specular otherwise).
std::string VertexText(const DeviceState& s, const Inputs& in)
{
    const Layout& layout = *in.layout;
    std::string t = KyGpu::ProgramPrologue();
    t += "layout(location = 0) in vec4 a_pos;\nlayout(location = 1) in vec3 a_normal;\n"
         "layout(location = 2) in vec4 a_diffuse;\nlayout(location = 3) in vec4 a_specular;\n";
    for (int i = 0; i < layout.texSets; ++i)
        t += "layout(location = " + I(kTex0 + i) + ") in vec4 a_tex" + I(i) + ";\n";
    t += "uniform mat4 u_worldView;\nuniform mat4 u_projection;\nuniform mat3 u_normalMatrix;\nuniform vec4 "
         "u_viewport;\n"
         "uniform mat4 u_texMatrix[8];\nuniform vec4 u_lightDiffuse[8];\nuniform vec4 u_lightSpecular[8];\n"
         "uniform vec4 u_lightAmbient[8];\nuniform vec4 u_lightPosition[8];\nuniform vec4 u_lightDirection[8];\n"
         "uniform vec4 u_lightRange[8];\nuniform vec4 u_lightSpot[8];\nuniform vec4 u_material[5];\n"
         "uniform vec4 u_globalAmbient;\nuniform vec4 u_fog;\n";
    // With flat shading the colour outputs get the GLSL flat qualifier, which keeps one vertex's
    // value for the whole primitive.
    const char* flat = in.flat ? "flat " : "";
    t += std::string(flat) + "out vec4 v_diffuse;\n" + flat + "out vec4 v_specular;\nout float v_fog;\n";
    for (int i = 0; i < 8; ++i) t += "out vec4 v_t" + I(i) + ";\n";
    t += "void main()\n{\n";
    t += std::string("    vec4 vd = ") + (layout.diffuse ? "a_diffuse" : "vec4(1.0)") + ";\n";
    t += std::string("    vec4 vs = ") + (layout.specular ? "a_specular" : "vec4(0.0)") + ";\n";
    // A fog factor of 1 leaves the colour unfogged; PixelText mixes towards the fog colour as it
    // falls to 0.
    t += "    v_fog = 1.0;\n";
    if (layout.transformed) {
        // x and y go to normalised coordinates of the viewport, z passes through as the depth, and
        // all are multiplied by w = 1 / rhw so that GL's divide restores them while interpolation
        // stays perspective-correct. 0.49609375 is 0.5 minus 1/256. For a 640-wide viewport at 0,
        // x = 0 gives -1 + 1/640, which GL maps to 0.5.
        t += "    float w = a_pos.w != 0.0 ? 1.0 / a_pos.w : 1.0;\n"
             "    vec2 ndc = vec2((a_pos.x + 0.5 - u_viewport.x) / u_viewport.z * 2.0 - 1.0,\n"
             "                    1.0 - (a_pos.y + 0.49609375 - u_viewport.y) / u_viewport.w * 2.0);\n"
             "    gl_Position = vec4(ndc * w, a_pos.z * w, w);\n"
             "    v_diffuse = vd;\n    v_specular = vs;\n";
        // Pre-transformed vertices carry their fog factor in the specular alpha.
        if (in.fog && layout.specular) t += "    v_fog = a_specular.a;\n";
    } else {
        // Untransformed vertices are lit and fogged in view space (viewPos) before the projection.
        t += "    vec4 viewPos = u_worldView * vec4(a_pos.xyz, 1.0);\n    gl_Position = u_projection * viewPos;\n";
        if (in.lighting) {
            // Material colours from the vertex or the material.
            auto source = [&](DWORD which, int material) {
                if (which == D3DMCS_COLOR1 && layout.diffuse) return std::string("vd");
                if (which == D3DMCS_COLOR2 && layout.specular) return std::string("vs");
                return "u_material[" + I(material) + "]";
            };
            // Indices into u_material: 0 diffuse, 1 ambient, 2 specular, 3 emissive; 4 holds the
            // power in x.
            t += "    vec4 md = " + source(in.diffuseSource, 0) + ";\n";
            t += "    vec4 ma = " + source(in.ambientSource, 1) + ";\n";
            t += "    vec4 ms = " + source(in.specularSource, 2) + ";\n";
            t += "    vec4 me = " + source(in.emissiveSource, 3) + ";\n";
            // u_normalMatrix is the inverse of the world-view's upper 3 x 3, uploaded transposed;
            // without NORMALIZENORMALS a scaled world also scales the normals.
            t += "    vec3 n = u_normalMatrix * a_normal;\n";
            if (in.normalize) t += "    if (dot(n, n) > 0.0) n = normalize(n);\n";
            // The ambient term starts from the global ambient (D3DRS_AMBIENT); each light adds its
            // own ambient scaled by its attenuation.
            t += "    vec3 ambient = u_globalAmbient.rgb, diffuse = vec3(0.0), specular = vec3(0.0);\n";
            // Without a local viewer the eye direction is the view axis for every vertex.
            t += std::string("    vec3 eye = ") +
                 (in.localViewer ? "-normalize(viewPos.xyz)" : "vec3(0.0, 0.0, -1.0)") + ";\n";
            for (size_t k = 0; k < in.lights.size(); ++k) {
                const std::string n = I(static_cast<int>(k));
                // Each active light gets its own block, so its locals (l, att, d, dist) do not
                // collide with the next light's.
                t += "    {\n        vec3 l;\n        float att = 1.0;\n";
                if (in.lights[k].type == D3DLIGHT_DIRECTIONAL) {
                    t += "        l = -normalize(u_lightDirection[" + n + "].xyz);\n";
                } else {
                    // Point and spot lights: att = 1 / (Attenuation0 + Attenuation1 d +
                    // Attenuation2 d²), and 0 beyond the range (r.x) or when the sum is not
                    // positive. With 1, 0.1 and 0 at d = 10 this is 1 / 2.
                    t += "        vec3 d = u_lightPosition[" + n +
                         "].xyz - viewPos.xyz;\n"
                         "        float dist = length(d);\n        l = dist > 0.0 ? d / dist : vec3(0.0);\n"
                         "        vec4 r = u_lightRange[" +
                         n +
                         "];\n"
                         "        float den = r.z + r.w * dist + u_lightSpot[" +
                         n +
                         "].x * dist * dist;\n"
                         "        att = dist <= r.x && den > 0.0 ? 1.0 / den : 0.0;\n";
                    // Spot cone: sp.y and sp.z hold the cosines of the half angles Theta/2 and
                    // Phi/2, r.y the falloff; inside the inner cone att is unchanged, outside the
                    // outer it is 0, and between it falls as a power of the position between the
                    // two.
                    if (in.lights[k].type == D3DLIGHT_SPOT)
                        t += "        float rho = dot(normalize(-u_lightDirection[" + n +
                             "].xyz), l);\n"
                             "        vec4 sp = u_lightSpot[" +
                             n +
                             "];\n"
                             "        att *= rho > sp.y ? 1.0 : rho <= sp.z ? 0.0 : pow((rho - sp.z) / (sp.y - sp.z), "
                             "r.y);\n";
                }
                t += "        ambient += att * u_lightAmbient[" + n +
                     "].rgb;\n"
                     "        float ndl = max(dot(n, l), 0.0);\n"
                     "        diffuse += att * ndl * u_lightDiffuse[" +
                     n + "].rgb;\n";
                // Specular uses the halfway vector of eye and light, raised to the material power,
                // and only where the light reaches the front of the surface.
                if (in.specularEnable)
                    t += "        if (ndl > 0.0) specular += att * pow(max(dot(n, normalize(eye + l)), 0.0), "
                         "u_material[4].x) * u_lightSpecular[" +
                         n + "].rgb;\n";
                t += "    }\n";
            }
            // The sum is clamped to 0..1; diffuse alpha comes from the diffuse material source and
            // specular alpha is 0.
            t += "    v_diffuse = clamp(vec4(me.rgb + ma.rgb * ambient + md.rgb * diffuse, md.a), 0.0, 1.0);\n"
                 "    v_specular = clamp(vec4(ms.rgb * specular, 0.0), 0.0, 1.0);\n";
        } else {
            t += "    v_diffuse = vd;\n    v_specular = vs;\n";
        }
        if (in.fog && in.fogMode != D3DFOG_NONE) {
            // RANGEFOGENABLE uses the true distance to the eye, otherwise the view-space depth.
            t += std::string("    float dist = ") + (in.rangeFog ? "length(viewPos.xyz)" : "abs(viewPos.z)") + ";\n";
            // Linear fog with start 10 and end 110 at distance 60 gives (110 - 60) / 100 = 0.5;
            // equal start and end give no fog.
            if (in.fogMode == D3DFOG_LINEAR)
                t += "    v_fog = u_fog.y != u_fog.x ? (u_fog.y - dist) / (u_fog.y - u_fog.x) : 1.0;\n";
            else if (in.fogMode == D3DFOG_EXP) t += "    v_fog = exp(-dist * u_fog.z);\n";
            else t += "    v_fog = exp(-(dist * u_fog.z) * (dist * u_fog.z));\n";
            t += "    v_fog = clamp(v_fog, 0.0, 1.0);\n";
        }
    }
    // Texture coordinates, padded as the fixed pipeline pads them, per stage
    // through the stage's set and transform (a pixel shader reads set n).
    for (int i = 0; i < layout.texSets; ++i) {
        const int size = layout.texSize[i];
        const std::string a = "a_tex" + I(i);
        // Missing components are filled with 1 right after the last given one and 0 after, so a
        // 2-component set becomes (u, v, 1, 0) and a texture matrix's third row adds its
        // translation.
        const std::string padded = size == 1   ? "vec4(" + a + ".x, 1.0, 0.0, 0.0)"
                                   : size == 2 ? "vec4(" + a + ".xy, 1.0, 0.0)"
                                   : size == 3 ? "vec4(" + a + ".xyz, 1.0)"
                                               : a;
        t += "    vec4 set" + I(i) + " = " + padded + ";\n";
    }
    for (int stage = 0; stage < 8; ++stage) {
        const std::string out = "    v_t" + I(stage) + " = ";
        if (in.pixelShader) {
            // With a pixel shader, output n is simply set n: TEXCOORDINDEX and the texture
            // transforms are ignored.
            t += out + (stage < layout.texSets ? "set" + I(stage) : std::string("vec4(0.0)")) + ";\n";
            continue;
        }
        // Only the low 16 bits name the set; the generation flags above them are ignored.
        const int set = static_cast<int>(s.stage[stage][D3DTSS_TEXCOORDINDEX] & 0xFFFF);
        if (stage >= in.stages || set >= layout.texSets) {
            t += out + "vec4(0.0);\n";
            continue;
        }
        const DWORD flags = s.stage[stage][D3DTSS_TEXTURETRANSFORMFLAGS];
        // Any count in the transform flags other than DISABLE sends the set through the stage's
        // matrix.
        if ((flags & 0xFF) == D3DTTFF_DISABLE) t += out + "set" + I(set) + ";\n";
        else t += out + "u_texMatrix[" + I(stage) + "] * set" + I(set) + ";\n";
    }
    // When KY_CLIP_FIX is defined, y is flipped and z is remapped from Direct3D's 0..w to GL's
    // -w..w (2z - w).
    t += "#ifdef KY_CLIP_FIX\n    gl_Position.y = -gl_Position.y;\n    gl_Position.z = gl_Position.z * 2.0 - "
         "gl_Position.w;\n#endif\n}\n";
    return t;
}

// Writes the pixel stage: the record's ky_shade with a pixel shader, otherwise the texture-stage
// chain; then alpha test, fog and the single output.
std::string PixelText(const DeviceState& s, const Inputs& in)
{
    std::string t = KyGpu::ProgramPrologue();
    const char* flat = in.flat ? "flat " : "";
    t += std::string(flat) + "in vec4 v_diffuse;\n" + flat + "in vec4 v_specular;\nin float v_fog;\n";
    for (int i = 0; i < 8; ++i) t += "in vec4 v_t" + I(i) + ";\n";
    t += "uniform vec4 u_tfactor;\nuniform vec4 u_fogColour;\nuniform float u_alphaRef;\n";
    t += "layout(location = 0) out vec4 o0;\n";
    std::string body;
    if (in.pixelShader) {
        const std::string shader = PixelShaderGlsl(*in.pixelShader);
        for (int unit = 0; unit < 8; ++unit)
            if (in.pixelShader->textures >> unit & 1) t += "uniform sampler2D t" + I(unit) + ";\n";
        t += "uniform vec4 c[224];\n";
        t += shader;
        // PixelShaderGlsl's text defines ky_shade; the specular add and the stage chain do not
        // apply on this path.
        body = "    vec4 cur = ky_shade();\n";
    } else {
        // A stage without a texture declares no sampler; its tex value is the constant white
        // below.
        for (int stage = 0; stage < in.stages; ++stage)
            if (in.samplers[stage] != kNoTexture)
                t += std::string("uniform ") + SamplerType(in.samplers[stage]) + " t" + I(stage) + ";\n";
        // cur starts at the diffuse colour and tmp at 0, so CURRENT and TEMP are defined before
        // the first stage writes them.
        body = "    vec4 cur = v_diffuse;\n    vec4 tmp = vec4(0.0);\n";
        for (int stage = 0; stage < in.stages; ++stage) {
            const DWORD* st = s.stage[stage];
            const std::string n = I(stage);
            const std::string coord = "v_t" + n;
            const DWORD flags = st[D3DTSS_TEXTURETRANSFORMFLAGS];
            std::string sample;
            switch (in.samplers[stage]) {
            case kFlat:
                // A projected lookup divides by the last counted component: with a count of 3,
                // coord.xy / coord[2]. Counts below 2 sample without the divide.
                sample = (flags & D3DTTFF_PROJECTED) && (flags & 0xFF) >= 2
                             ? "texture(t" + n + ", " + coord + ".xy / " + coord + "[" +
                                   I(static_cast<int>((flags & 0xFF) - 1)) + "])"
                             : "texture(t" + n + ", " + coord + ".xy)";
                break;
            case kCube:
            case kVolume: sample = "texture(t" + n + ", " + coord + ".xyz)"; break;
            // A stage without a texture reads white, so that the default
            // MODULATE(TEXTURE, CURRENT) passes the diffuse colour.
            default: sample = "vec4(1.0)"; break;
            }
            body += "    vec4 tex" + n + " = " + sample + ";\n    {\n";
            // Each stage's colour result is clamped to 0..1 before the next stage can read it.
            body += "        vec3 rgb = clamp(" +
                    Operation(st[D3DTSS_COLOROP], Argument(st[D3DTSS_COLORARG1], stage),
                              Argument(st[D3DTSS_COLORARG2], stage), "rgb", stage) +
                    ", 0.0, 1.0);\n";
            // RESULTARG TEMP sends the stage's result to tmp and leaves cur for the next stage;
            // any other value writes cur.
            const std::string target = st[D3DTSS_RESULTARG] == D3DTA_TEMP ? "tmp" : "cur";
            // A disabled alpha operation keeps the previous alpha (the diffuse alpha at stage 0).
            if (st[D3DTSS_ALPHAOP] == D3DTOP_DISABLE) {
                body += "        float a = " + std::string(stage == 0 ? "v_diffuse.a" : "cur.a") + ";\n";
            } else {
                body += "        float a = clamp(" +
                        Operation(st[D3DTSS_ALPHAOP], Argument(st[D3DTSS_ALPHAARG1], stage),
                                  Argument(st[D3DTSS_ALPHAARG2], stage), "a", stage) +
                        ", 0.0, 1.0);\n";
            }
            body += "        " + target + " = vec4(rgb, a);\n    }\n";
        }
        // The specular colour is added after the last stage, as in the fixed pipeline.
        if (in.specularEnable) body += "    cur.rgb = clamp(cur.rgb + v_specular.rgb, 0.0, 1.0);\n";
    }
    // The alpha test compares in 0..255: an alpha of 0.5 rounds to 128, which passes GREATEREQUAL
    // against an ALPHAREF of 0x80.
    if (in.alphaFunc == D3DCMP_NEVER) body += "    discard;\n";
    else if (const char* op = CompareOperator(in.alphaFunc))
        body += std::string("    if (!(floor(cur.a * 255.0 + 0.5) ") + op + " u_alphaRef)) discard;\n";
    // Fog changes only the colour, after the alpha test; v_fog 1 leaves it as it is.
    if (in.fog) body += "    cur.rgb = mix(u_fogColour.rgb, cur.rgb, v_fog);\n";
    t += "void main()\n{\n" + body + "    o0 = cur;\n}\n";
    return t;
}

// ---- GL state -------------------------------------------------------------------------------------------------------
GLenum BlendFactor(DWORD blend)
{
    // Any blend value not listed, including D3DBLEND_ONE, becomes GL_ONE.
    switch (blend) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    default: return GL_ONE;
    }
}

// D3DBLENDOP_ADD and any value not listed become GL_FUNC_ADD.
GLenum BlendEquation(DWORD op)
{
    switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
    }
}

// Any value not listed, including D3DCMP_ALWAYS, becomes GL_ALWAYS.
GLenum DepthFunc(DWORD func)
{
    switch (func) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
    }
}

// D3DTADDRESS_WRAP and any value not listed become GL_REPEAT.
GLenum Wrap(DWORD address)
{
    switch (address) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
    default: return GL_REPEAT;
    }
}

// Strips and fans after the lists; any type not listed is drawn as a fan.
GLenum Mode(D3DPRIMITIVETYPE type)
{
    switch (type) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLELIST: return GL_TRIANGLES;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    default: return GL_TRIANGLE_FAN;
    }
}

// Vertices (or indices) a draw reads from its primitive count: 10 triangles take 30 in a list and
// 12 in a strip or fan; 10 lines take 20 in a list and 11 in a strip.
int IndexCount(D3DPRIMITIVETYPE type, UINT primitives)
{
    switch (type) {
    case D3DPT_POINTLIST: return static_cast<int>(primitives);
    case D3DPT_LINELIST: return static_cast<int>(primitives * 2);
    case D3DPT_LINESTRIP: return static_cast<int>(primitives + 1);
    case D3DPT_TRIANGLELIST: return static_cast<int>(primitives * 3);
    default: return static_cast<int>(primitives + 2);
    }
}

// Render states store floats as their bit patterns; memcpy reads the bits back as a float.
float FloatOf(DWORD bits)
{
    float value = 0;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Row-vector matrix product a x b.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b)
{
    // In Direct3D's row-vector order, a is applied first: world x view transforms to view space.
    D3DMATRIX m{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) m.m[r][c] += a.m[r][k] * b.m[k][c];
    return m;
}

// The inverse of the upper 3 x 3, row by row: the normals' transform.
void NormalMatrix(const D3DMATRIX& m, float out[9])
{
    const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2], d = m.m[1][0], e = m.m[1][1], f = m.m[1][2], g = m.m[2][0],
                h = m.m[2][1], i = m.m[2][2];
    float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // A singular matrix keeps det at 1, so the result is the adjugate rather than a division by
    // zero.
    if (det == 0) det = 1;
    const float inv[9] = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
                          (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
                          (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
    // n' = n x M^-T for row vectors is M^-1 applied to the column n; inv
    // holds M^-1 row by row (sent transposed into GLSL's columns).
    std::memcpy(out, inv, sizeof inv);
}

// Builds or fetches the program through the core; on failure name stays 0 and every location -1,
// which Draw then reports as a failed draw.
Program Link(const std::string& vertex, const std::string& pixel, const std::string& name)
{
    Program p;
    std::string error;
    p.name = KyGpu::ProgramGet(vertex, pixel, name, &error);
    if (!p.name) return p;
    auto at = [&](const char* name) { return glGetUniformLocation(p.name, name); };
    p.worldView = at("u_worldView"), p.projection = at("u_projection"), p.normalMatrix = at("u_normalMatrix");
    p.viewport = at("u_viewport"), p.texMatrix = at("u_texMatrix");
    p.lightDiffuse = at("u_lightDiffuse"), p.lightSpecular = at("u_lightSpecular");
    p.lightAmbient = at("u_lightAmbient"), p.lightPosition = at("u_lightPosition");
    p.lightDirection = at("u_lightDirection"), p.lightRange = at("u_lightRange"), p.lightSpot = at("u_lightSpot");
    p.material = at("u_material"), p.globalAmbient = at("u_globalAmbient"), p.fog = at("u_fog");
    p.fogColour = at("u_fogColour"), p.tfactor = at("u_tfactor"), p.alphaRef = at("u_alphaRef");
    p.constants = at("c");
    return p;
}

// The program cache is shared by all pipelines and emptied when the core's context generation
// changes, since program names of an earlier context no longer name anything.
std::map<std::string, Program>& Programs()
{
    static auto* programs = new std::map<std::string, Program>();
    static uint64_t generation = 0;
    if (generation != KyGpu::ContextGeneration()) {
        programs->clear();
        generation = KyGpu::ContextGeneration();
    }
    return *programs;
}

// 0xAARRGGBB to RGBA floats: 0x80FF0000 gives (1, 0, 0, 128/255).
void Colour(D3DCOLOR colour, float out[4])
{
    out[0] = (colour >> 16 & 0xFF) / 255.0f, out[1] = (colour >> 8 & 0xFF) / 255.0f;
    out[2] = (colour & 0xFF) / 255.0f, out[3] = (colour >> 24) / 255.0f;
}

}  // namespace

Pipeline::Pipeline() = default;

// Samplers and buffers are deleted only while they belong to the current context; those of an
// earlier context are left alone.
Pipeline::~Pipeline()
{
    if (generation == KyGpu::ContextGeneration()) {
        for (auto& [desc, sampler] : samplers) KyGpu::SamplerDestroy(sampler);
        KyGpu::BufferDestroy(vertexStream);
        KyGpu::BufferDestroy(indexStream);
    }
}

HRESULT Pipeline::Draw(Device& device, D3DPRIMITIVETYPE type, UINT primitives, const void* vertices, UINT stride,
                       UINT vertexCount, const void* indices, D3DFORMAT indexFormat, INT baseVertex, UINT startIndex)
{
    // A new context invalidates the names made in the old one: the maps and streams are forgotten,
    // not deleted, and made again as needed.
    if (generation != KyGpu::ContextGeneration()) {
        samplers.clear();
        vertexStream = indexStream = 0;
        generation = KyGpu::ContextGeneration();
    }
    const DeviceState& s = device.state_;
    // A vertex shader record has no GLSL form: such draws draw nothing.
    if (s.vertexShader) return D3D_OK;
    // Null when no pixel shader is bound; a pixel shader replaces the texture stages but keeps the
    // fixed-function vertex stage.
    const auto* pixelShader = dynamic_cast<PixelShader*>(s.pixelShader);
    if (pixelShader && PixelShaderGlsl(pixelShader->record_).empty()) return D3D_OK;
    // A bound declaration takes precedence over the FVF.
    const Layout layout = s.declaration ? FromDeclaration(*dynamic_cast<Declaration*>(s.declaration)) : FromFvf(s.fvf);
    if (!layout.valid) return D3D_OK;

    // Targets.
    KyGpu::Attachment colours[4];
    int targetCount = 0;
    bool alphaOne = false;
    // Gaps between bound targets stay empty attachments; targetCount is one past the highest bound
    // slot.
    for (int i = 0; i < 4; ++i)
        if (Surface* target = SurfaceOf(s.targets[i])) {
            colours[i] = target->Attachment();
            targetCount = i + 1;
            // Only target 0's format decides whether alpha writes are masked below.
            if (i == 0) alphaOne = KyGpu::Info(target->info_.store->format_.core).alphaOne;
        }
    // The depth surface takes part only while the depth test is on: a GL
    // framebuffer draws only where all its attachments are, and a depth
    // surface smaller than the target (the screen's, under a larger back
    // buffer) must not cut a draw that uses no depth.
    Surface* depthSurface = s.render[D3DRS_ZENABLE] == D3DZB_TRUE ? SurfaceOf(s.depth) : nullptr;
    KyGpu::Attachment depth;
    if (depthSurface) depth = depthSurface->Attachment();
    KyGpu::TargetsBind(colours, targetCount, depthSurface ? &depth : nullptr);

    // The program.
    const DWORD* r = s.render;
    Inputs in{};
    in.layout = &layout;
    // Pre-transformed vertices are never lit, whatever D3DRS_LIGHTING says.
    in.lighting = !layout.transformed && r[D3DRS_LIGHTING] != 0;
    if (in.lighting) in.lights = ActiveLights(s);
    in.fog = r[D3DRS_FOGENABLE] != 0;
    in.fogMode = r[D3DRS_FOGVERTEXMODE];
    in.rangeFog = r[D3DRS_RANGEFOGENABLE];
    in.specularEnable = r[D3DRS_SPECULARENABLE] != 0;
    in.flat = r[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    in.localViewer = r[D3DRS_LOCALVIEWER] != 0;
    in.normalize = r[D3DRS_NORMALIZENORMALS] != 0;
    // Without COLORVERTEX every material colour comes from the material, whatever the source
    // states say.
    const bool colourVertex = r[D3DRS_COLORVERTEX] != 0;
    in.diffuseSource = colourVertex ? r[D3DRS_DIFFUSEMATERIALSOURCE] : D3DMCS_MATERIAL;
    in.specularSource = colourVertex ? r[D3DRS_SPECULARMATERIALSOURCE] : D3DMCS_MATERIAL;
    in.ambientSource = colourVertex ? r[D3DRS_AMBIENTMATERIALSOURCE] : D3DMCS_MATERIAL;
    in.emissiveSource = colourVertex ? r[D3DRS_EMISSIVEMATERIALSOURCE] : D3DMCS_MATERIAL;
    in.alphaFunc = r[D3DRS_ALPHATESTENABLE] ? r[D3DRS_ALPHAFUNC] : 0;
    in.pixelShader = pixelShader ? &pixelShader->record_ : nullptr;
    // A pixel shader draw has no fixed stages; its used units come from the record's texture mask
    // instead.
    in.stages = pixelShader ? 0 : StageCount(s);
    for (int i = 0; i < 8; ++i) {
        const bool used = pixelShader ? (pixelShader->record_.textures >> i & 1) != 0 : i < in.stages;
        in.samplers[i] = used ? KindOf(s.textures[i]) : kNoTexture;
    }
    // The key is built from the same inputs the GLSL is written from, so two draws share a program
    // only when they would generate the same text.
    Key key;
    // A declaration's layout is keyed by its attribute list below, not by its object.
    key.Add(s.declaration ? 0xDEC1u : s.fvf);
    for (int i = 0; i < layout.input.count; ++i)
        key.Add(static_cast<DWORD>(layout.input.attributes[i].location << 8 | layout.input.attributes[i].components));
    for (int i = 0; i < 8; ++i) key.Add(static_cast<DWORD>(layout.texSize[i]));
    key.Add(static_cast<DWORD>(layout.transformed) | in.lighting << 1 | in.fog << 2 | in.specularEnable << 3 |
            in.flat << 4 | in.localViewer << 5 | in.normalize << 6 | static_cast<DWORD>(in.rangeFog != 0) << 7);
    key.Add(in.fogMode);
    key.Add(in.diffuseSource | in.specularSource << 4 | in.ambientSource << 8 | in.emissiveSource << 12);
    key.Add(in.alphaFunc);
    for (const Light& light : in.lights) key.Add(light.type);
    // Ends the variable-length light list, so a different count of lights cannot read as the same
    // words.
    key.Add(0xFFFFu);
    key.Add(static_cast<DWORD>(in.stages));
    for (int i = 0; i < 8; ++i) key.Add(in.samplers[i]);
    if (pixelShader) {
        // A pixel shader is keyed by its id, so each shader object gets its own program.
        key.Add(static_cast<DWORD>(pixelShader->id_));
    } else {
        for (int i = 0; i < in.stages; ++i) {
            for (DWORD state : {D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAOP, D3DTSS_ALPHAARG1,
                                D3DTSS_ALPHAARG2, D3DTSS_RESULTARG, D3DTSS_TEXCOORDINDEX, D3DTSS_TEXTURETRANSFORMFLAGS})
                key.Add(s.stage[i][state]);
        }
    }
    const std::string keyText = key.Text();
    auto found = Programs().find(keyText);
    if (found == Programs().end()) {
        // A program that fails to build stays failed (the core wrote why, once).
        const std::string name = pixelShader
                                     ? "the fixed-function vertices with " + KyShader::RecordName(pixelShader->record_)
                                     : "the fixed-function stages " + keyText;
        // The failed or working program is cached either way, so a program that does not link is
        // tried only once per context.
        found = Programs().emplace(keyText, Link(VertexText(s, in), PixelText(s, in), name)).first;
    }
    const Program& program = found->second;
    // A program that did not link fails this draw and every later draw with the same key.
    if (!program.name) return D3DERR_DRIVERINTERNALERROR;
    KyGpu::ProgramUse(program.name);

    // Uniforms.
    const D3DVIEWPORT9& v = s.viewport;
    // Set on every draw; only the pre-transformed path of the vertex stage reads it.
    glUniform4f(program.viewport, static_cast<float>(v.X), static_cast<float>(v.Y), static_cast<float>(v.Width),
                static_cast<float>(v.Height));
    if (!layout.transformed) {
        const D3DMATRIX worldView = Multiply(s.world, s.view);
        // A Direct3D matrix read column-major by GL is its transpose, so the row-vector v x M
        // becomes the shader's M * v without an explicit transpose.
        glUniformMatrix4fv(program.worldView, 1, GL_FALSE, &worldView.m[0][0]);
        glUniformMatrix4fv(program.projection, 1, GL_FALSE, &s.projection.m[0][0]);
        float normal[9];
        NormalMatrix(worldView, normal);
        // Transposed here because NormalMatrix returns the inverse row by row.
        glUniformMatrix3fv(program.normalMatrix, 1, GL_TRUE, normal);
        // The eight texture matrices lie one after another in DeviceState, so one call uploads
        // them all.
        glUniformMatrix4fv(program.texMatrix, 8, GL_FALSE, &s.texture[0].m[0][0]);
        const D3DMATERIAL9& m = s.material;
        // Five vec4s in the order VertexText indexes them: diffuse, ambient, specular, emissive,
        // then the power in x.
        const float material[20] = {m.Diffuse.r,
                                    m.Diffuse.g,
                                    m.Diffuse.b,
                                    m.Diffuse.a,
                                    m.Ambient.r,
                                    m.Ambient.g,
                                    m.Ambient.b,
                                    m.Ambient.a,
                                    m.Specular.r,
                                    m.Specular.g,
                                    m.Specular.b,
                                    m.Specular.a,
                                    m.Emissive.r,
                                    m.Emissive.g,
                                    m.Emissive.b,
                                    m.Emissive.a,
                                    m.Power,
                                    0,
                                    0,
                                    0};
        glUniform4fv(program.material, 5, material);
        float ambient[4];
        Colour(r[D3DRS_AMBIENT], ambient);
        glUniform4fv(program.globalAmbient, 1, ambient);
        // Seven uniform arrays of eight vec4s each; slots of unused lights stay 0.
        float lights[7][8][4] = {};
        for (size_t k = 0; k < in.lights.size(); ++k) {
            const D3DLIGHT9& l = s.lights.at(static_cast<DWORD>(in.lights[k].index));
            const D3DMATRIX& view = s.view;
            // Lights are given in world space and lit in view space, so only the view matrix is
            // applied: positions with w = 1 take its translation, directions with w = 0 do not.
            auto transform = [&](const D3DVECTOR& p, float w, float* out) {
                for (int c = 0; c < 3; ++c)
                    out[c] = p.x * view.m[0][c] + p.y * view.m[1][c] + p.z * view.m[2][c] + w * view.m[3][c];
                out[3] = w;
            };
            std::memcpy(lights[0][k], &l.Diffuse, 16);
            std::memcpy(lights[1][k], &l.Specular, 16);
            std::memcpy(lights[2][k], &l.Ambient, 16);
            transform(l.Position, 1, lights[3][k]);
            transform(l.Direction, 0, lights[4][k]);
            // Laid out as VertexText reads it: range, falloff, Attenuation0, Attenuation1 in r,
            // and Attenuation2, cos(Theta/2), cos(Phi/2) in sp.
            const float range[4] = {l.Range, l.Falloff, l.Attenuation0, l.Attenuation1};
            const float spot[4] = {l.Attenuation2, std::cos(l.Theta / 2), std::cos(l.Phi / 2), 0};
            std::memcpy(lights[5][k], range, 16);
            std::memcpy(lights[6][k], spot, 16);
        }
        const GLint locations[7] = {program.lightDiffuse,  program.lightSpecular,  program.lightAmbient,
                                    program.lightPosition, program.lightDirection, program.lightRange,
                                    program.lightSpot};
        for (int i = 0; i < 7; ++i) glUniform4fv(locations[i], 8, &lights[i][0][0]);
        // x start, y end, z density, the fields VertexText's fog formulas read.
        glUniform4f(program.fog, FloatOf(r[D3DRS_FOGSTART]), FloatOf(r[D3DRS_FOGEND]), FloatOf(r[D3DRS_FOGDENSITY]), 0);
    }
    float colour[4];
    Colour(r[D3DRS_TEXTUREFACTOR], colour);
    glUniform4fv(program.tfactor, 1, colour);
    Colour(r[D3DRS_FOGCOLOR], colour);
    glUniform4fv(program.fogColour, 1, colour);
    // Only the low byte of ALPHAREF counts, compared against the alpha scaled to 0..255.
    glUniform1f(program.alphaRef, static_cast<float>(r[D3DRS_ALPHAREF] & 0xFF));
    // All 224 float constants go to the shader's c array on each draw.
    if (pixelShader) glUniform4fv(program.constants, 224, &s.psFloat[0][0]);

    // Textures and samplers.
    for (int unit = 0; unit < 8; ++unit) {
        // Units with no texture in the program are unbound so they cannot sample a stale texture.
        if (in.samplers[unit] == kNoTexture) {
            KyGpu::TextureBind(unit, nullptr);
            continue;
        }
        TextureBase* texture = TextureOf(s.textures[unit]);
        // A store without a GL texture (memory only) is bound as nothing.
        KyGpu::TextureBind(unit, texture && texture->info_.store->core_.name ? &texture->info_.store->core_ : nullptr);
        const DWORD* sm = s.sampler[unit];
        // Eight sampler states form the descriptor; sampler objects are made once per descriptor
        // and reused across draws and units.
        const std::array<DWORD, 8> desc{sm[D3DSAMP_ADDRESSU],      sm[D3DSAMP_ADDRESSV],   sm[D3DSAMP_ADDRESSW],
                                        sm[D3DSAMP_MAGFILTER],     sm[D3DSAMP_MINFILTER],  sm[D3DSAMP_MIPFILTER],
                                        sm[D3DSAMP_MAXANISOTROPY], sm[D3DSAMP_BORDERCOLOR]};
        auto made = samplers.find(desc);
        if (made == samplers.end()) {
            KyGpu::SamplerDesc d;
            // Linear, anisotropic and higher filter values count as linear; the mip filter NONE
            // disables mipmapping, POINT picks the nearest level, and any other value blends
            // levels.
            const bool magLinear = desc[3] >= D3DTEXF_LINEAR, minLinear = desc[4] >= D3DTEXF_LINEAR;
            d.magFilter = magLinear ? GL_LINEAR : GL_NEAREST;
            if (desc[5] == D3DTEXF_NONE) d.minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
            else if (desc[5] == D3DTEXF_POINT)
                d.minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
            else d.minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
            for (int i = 0; i < 3; ++i) d.wrap[i] = Wrap(desc[i]);
            // Anisotropy applies only when the mag or min filter is anisotropic, and is at least
            // 1.
            d.anisotropy = desc[3] == D3DTEXF_ANISOTROPIC || desc[4] == D3DTEXF_ANISOTROPIC
                               ? static_cast<float>(std::max<DWORD>(desc[6], 1))
                               : 1.0f;
            Colour(desc[7], d.border);
            made = samplers.emplace(desc, KyGpu::SamplerCreate(d)).first;
        }
        KyGpu::SamplerBind(unit, made->second);
    }

    // Fixed state.
    KyGpu::BlendState blend;
    blend.enable = r[D3DRS_ALPHABLENDENABLE] != 0;
    blend.source = BlendFactor(r[D3DRS_SRCBLEND]);
    blend.destination = BlendFactor(r[D3DRS_DESTBLEND]);
    blend.op = BlendEquation(r[D3DRS_BLENDOP]);
    // Without separate alpha blending the alpha channel uses the colour's factors and equation.
    const bool separate = r[D3DRS_SEPARATEALPHABLENDENABLE] != 0;
    blend.sourceAlpha = separate ? BlendFactor(r[D3DRS_SRCBLENDALPHA]) : blend.source;
    blend.destinationAlpha = separate ? BlendFactor(r[D3DRS_DESTBLENDALPHA]) : blend.destination;
    blend.opAlpha = separate ? BlendEquation(r[D3DRS_BLENDOPALPHA]) : blend.op;
    // Targets without alpha keep theirs at 1.
    blend.writeMask = static_cast<uint8_t>(r[D3DRS_COLORWRITEENABLE] & (alphaOne ? 0x7u : 0xFu));
    KyGpu::BlendApply(blend);
    KyGpu::DepthState depthState;
    // D3DZB_USEW and any other value but TRUE leave the depth test off, as the attachment choice
    // above does.
    depthState.enable = depthSurface && r[D3DRS_ZENABLE] == D3DZB_TRUE;
    depthState.write = depthState.enable && r[D3DRS_ZWRITEENABLE] != 0;
    depthState.func = DepthFunc(r[D3DRS_ZFUNC]);
    KyGpu::DepthApply(depthState);
    KyGpu::RasterState raster;
    raster.wireframe = r[D3DRS_FILLMODE] != D3DFILL_SOLID;
    // Clockwise culling maps to 1, counter-clockwise to 2, anything else to no culling.
    raster.cull = r[D3DRS_CULLMODE] == D3DCULL_CW ? 1 : r[D3DRS_CULLMODE] == D3DCULL_CCW ? 2 : 0;
    // The bias is scaled by 2^24, so a bias of 1/16777216 becomes 1.0.
    raster.depthBias = FloatOf(r[D3DRS_DEPTHBIAS]) * 16777216.0f;
    raster.slopeBias = FloatOf(r[D3DRS_SLOPESCALEDEPTHBIAS]);
    raster.scissor = r[D3DRS_SCISSORTESTENABLE] != 0;
    KyGpu::RasterApply(raster);
    KyGpu::ViewportApply(static_cast<float>(v.X), static_cast<float>(v.Y), static_cast<float>(v.Width),
                         static_cast<float>(v.Height), v.MinZ, v.MaxZ);
    // The scissor rectangle is applied only while the scissor test is on.
    if (raster.scissor) KyGpu::ScissorApply(s.scissor.left, s.scissor.top, s.scissor.right, s.scissor.bottom);

    // Vertices.
    const int count = IndexCount(type, primitives);
    if (vertices) {
        const size_t bytes = static_cast<size_t>(vertexCount) * stride;
        // Each such draw gets new storage for its vertices and indices: a
        // software GL would finish every queued draw before writing storage
        // they read.
        if (!vertexStream) vertexStream = KyGpu::BufferCreate(bytes, nullptr);
        KyGpu::BufferReplace(vertexStream, bytes, vertices);
        KyGpu::VertexInputApply(&layout.input, vertexStream, stride, 0);
        if (!indices) {
            KyGpu::DrawArrays(Mode(type), 0, count);
            return D3D_OK;
        }
        // Anything but INDEX32 is read as 16-bit indices.
        const GLenum indexType = indexFormat == D3DFMT_INDEX32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
        const size_t indexSize = (indexFormat == D3DFMT_INDEX32 ? 4 : 2) * static_cast<size_t>(count);
        if (!indexStream) indexStream = KyGpu::BufferCreate(indexSize, nullptr);
        KyGpu::BufferReplace(indexStream, indexSize, indices);
        KyGpu::IndexBufferApply(indexStream, indexType, 0);
        KyGpu::DrawElements(Mode(type), count, 0, 0);
        return D3D_OK;
    }
    // The buffers path needs both a bound vertex buffer and an index buffer, each with a GL name.
    auto* stream = dynamic_cast<VertexBuffer*>(s.stream);
    auto* indexBuffer = dynamic_cast<IndexBuffer*>(s.indices);
    if (!stream || !indexBuffer || !stream->name_ || !indexBuffer->name_) return D3DERR_INVALIDCALL;
    KyGpu::VertexInputApply(&layout.input, stream->name_, stride, s.streamOffset);
    KyGpu::IndexBufferApply(indexBuffer->name_,
                            indexBuffer->format_ == D3DFMT_INDEX32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, 0);
    // startIndex selects the first index and baseVertex is added to each index, as Direct3D does.
    KyGpu::DrawElements(Mode(type), count, static_cast<int>(startIndex), baseVertex);
    return D3D_OK;
}

// ---- Pixel shader records
// --------------------------------------------------------------------------------------------

namespace {

// The colour of a kind from the texel colour tc (1 without a texture), the
// diffuse colour d and the alpha a.
std::string KindColour(int kind)
{
    // The colour formulas of the record's kinds 0 to 6; the caller rejects any other kind before
    // asking.
    switch (kind) {
    case 0: return "tc * d.rgb";
    case 1: return "tc * d.rgb * a + (1.0 - a) * c[5].rgb";
    case 2: return "(1.0 - tc) * d.rgb";
    case 3: return "clamp(4.0 * tc * d.rgb, 0.0, 1.0)";
    case 4: return "tc * d.rgb * d.a";
    case 5: return "(1.0 - tc) * d.rgb * d.a";
    case 6: return "clamp(4.0 * tc * d.rgb, 0.0, 1.0) * d.a";
    default: return "";
    }
}

// A graph filter's body over the constant registers: the bodies read the
// constants of their operation vector by vector, which here are the
// registers from c0, but for the blur's weights and taps (one tap a
// register) and the channel mix's selectors (c1).
std::string FilterGlsl(const KyShader::Record& record)
{
    // Joins the core's filter body to this file's varyings and constants: ky_shade fills the
    // 16-vector array the body reads, then calls ky_filter with the first two coordinate sets.
    const int* p = record.parameters;
    const std::string body = KyGpu::FilterGlslBody(p, record.parameterCount);
    if (body.empty()) return "";
    // By default the body's vectors are simply c0 to c15.
    std::string constants = "    for (int i = 0; i < 16; ++i) k[i] = c[i];\n";
    // The blur packs two taps into each vector: k[4] = (c5.xy, c6.xy), k[5] = (c7.xy, c8.xy), up
    // to k[11] from c19 and c20.
    if (p[0] == KyShader::kFilterGauss)
        constants +=
            "    for (int i = 0; i < 4; ++i) k[i] = c[1 + i];\n"
            "    for (int i = 0; i < 8; ++i) k[4 + i] = vec4(c[5 + 2 * i].xy, c[6 + 2 * i].xy);\n"
            "    k[12] = c[21];\n    k[13] = c[22];\n";
    else if (p[0] == KyShader::kFilterChannelMix) constants += "    k[0] = c[1];\n";
    return KyGpu::FilterGlslHelpers() +
           "void ky_filter(vec2 v_tex0, vec2 v_tex1, vec4 PSc3[16], out vec4 o0)\n{\n    " + body +
           "}\nvec4 ky_shade()\n{\n    vec4 k[16];\n" + constants +
           "    vec4 o = vec4(0.0);\n    ky_filter(v_t0.xy, v_t1.xy, k, o);\n    return o;\n}\n";
}

}  // namespace

// Each family checks its parameters and returns "" when they do not fit; Draw then draws nothing
// for that shader.
std::string PixelShaderGlsl(const KyShader::Record& record)
{
    const int* p = record.parameters;
    const int n = record.parameterCount;
    std::string body;
    switch (record.family) {
    case KyShader::kPixelD3D9: {
        // Parameters: 0 the texture slot (-1 to 3), 1 the colour kind (0 to 6), 2 and 3 flags that
        // replace the texel's colour and alpha by 1.
        if (n < 4 || p[0] < -1 || p[0] > 3 || p[1] < 0 || p[1] > 6) return "";
        const int slot = p[0];
        body = "    vec4 d = v_diffuse;\n";
        // The diffuse rgb is set to white, so the kind formulas' tc * d.rgb give the diffuse
        // colour once, not squared.
        if (slot < 0) {
            // Untextured, the diffuse colour takes the texel's place.
            body += "    vec3 tc = d.rgb;\n    float a = d.a;\n    d = vec4(1.0, 1.0, 1.0, d.a);\n";
        } else {
            // With a blend texture the main texture is on set 1, the blend
            // texture on set 0.
            if (slot == 0) body += "    vec4 t = texture(t0, v_t0.xy);\n";
            else body += "    vec4 t = texture(t0, v_t1.xy);\n    vec4 b = texture(t1, v_t0.xy);\n";
            // Slot 1 mixes the blend texture over the main one by c[5].a.
            if (slot == 1) body += "    t = mix(t, b, c[5].a);\n";
            // These lines run only for the textured slots; at slot -1 tc and a were set above.
            body += std::string("    vec3 tc = ") + (p[2] ? "vec3(1.0)" : "t.rgb") + ";\n";
            body += std::string("    float ta = ") + (p[3] ? "1.0" : "t.a") + ";\n";
            // Slot 2 takes its alpha from the blend texture's alpha, offset by c[5].w and scaled
            // by c[5].z; slot 3 multiplies by that alpha directly.
            if (slot == 2)
                body += "    float a = clamp(c[5].z * clamp(b.a + c[5].w, 0.0, 1.0) * d.a, 0.0, 1.0) * ta;\n";
            else if (slot == 3) body += "    float a = ta * b.a * d.a;\n";
            else body += "    float a = ta * d.a;\n";
        }
        // The kind's colour with the alpha worked out above.
        body += "    return vec4(" + KindColour(p[1]) + ", a);\n";
        break;
    }
    case KyShader::kPixelD3D9Mask: {
        // Parameter 0 picks the mask channel (-1 for the image's own alpha), parameter 1 whether a
        // zero or a non-zero mask value is thrown away.
        if (n < 2 || p[0] < -1 || p[0] > 3) return "";
        // The mask image's alpha goes out with the colour, for the alpha
        // test to choose; a channel of a graph decides here.
        if (p[0] < 0) {
            // Colour from the texture on set 0, alpha from the mask texture on set 1, left for the
            // alpha test to decide.
            body = "    return vec4(texture(t0, v_t0.xy).rgb, texture(t1, v_t1.xy).a);\n";
            break;
        }
        // 0 reads alpha, 1 red, 2 green, 3 blue of the mask texture.
        const char* channel = p[0] == 0 ? "a" : p[0] == 1 ? "r" : p[0] == 2 ? "g" : "b";
        body = std::string("    float m = texture(t1, v_t1.xy).") + channel + ";\n    if (" +
               (p[1] ? "m == 0.0" : "m != 0.0") + ") discard;\n    return texture(t0, v_t0.xy);\n";
        break;
    }
    case KyShader::kPixelChannelMix: {
        // Fewer than 4 parameters, or parameters the core gives no swizzle for, give no GLSL form.
        const std::string swizzle = n < 4 ? "" : KyGpu::ChannelSwizzle(p);
        if (swizzle.empty()) return "";
        body = "    return texture(t0, v_t0.xy)." + swizzle + ";\n";
        break;
    }
    // The filter text defines its own ky_shade, so it is returned without the wrapper below.
    case KyShader::kPixelD3D9Filter: return FilterGlsl(record);
    default: return "";
    }
    // Wraps the body in ky_shade, the function PixelText's body calls for the colour.
    return "vec4 ky_shade()\n{\n" + body + "}\n";
}

}  // namespace KyPlatform::D9
