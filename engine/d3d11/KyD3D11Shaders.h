#pragma once
// The shader code of the Direct3D 11 back end and the objects made from it:
// the packs expanded from their embedded blobs into code tables, the
// combination tables of the light selections, the standard shader objects
// made at start-up, the input layouts of the standard vertex types and of
// the simple transfer, and the vertex buffer of the 2D batch.
#include <cstdint>

#include "d3d11/KyD3D11ShaderPacks.h"
#include "file/KyArchive.h"
#include "win/d3d11.h"

namespace KyLib {

struct D3D11ShaderCode {
    const uint8_t* code;
    int32_t size;
};

struct D3D11ShaderPackRecord {
    uint8_t* baseBlock;
    D3D11ShaderCode BaseCode[kD3D11BaseShaderCount];
    int32_t baseLoaded;
    uint8_t* filterBlock;
    D3D11ShaderCode FilterCode[kD3D11FilterShaderCount];
    // The filter shaders by file name: the archive opened over its block.
    uint8_t* filterArchiveBlock;
    ArchiveContext FilterArchive;
    int32_t filterArchiveOpen;
    int16_t LightTypeCombo6[4][4][4][4][4][4];
    int16_t LightTypeCombo3[4][4][4];
    int16_t LightClassCombo3[3][3][3];
    uint8_t* draw3DBlock;
    D3D11ShaderCode Draw3DCode[kD3D11Draw3DShaderCount];
    int32_t draw3DLoaded;
    uint8_t* modelBlock;
    D3D11ShaderCode ModelCode[kD3D11ModelShaderCount];
    int32_t modelLoaded;
    // Per blob (base, filter, 3D, model, filter archive): its text was
    // decoded in place. Never cleared.
    int32_t decoded[5];
    // The packed size of each decoded blob, kept for later loads.
    int64_t packedSize[5];
};
extern D3D11ShaderPackRecord D3D11ShaderPack;

struct D3D11BaseShaderSetRecord {
    ID3D11VertexShader* StandardVertexShaders[7];
    ID3D11PixelShader* UntexturedPixelShaders[14];
    ID3D11PixelShader* TexturedPixelShaders[224];
    ID3D11PixelShader* MaskPixelShader;
    ID3D11PixelShader* ReverseMaskPixelShader;
    ID3D11PixelShader* GraphMaskPixelShaders[4];
    ID3D11PixelShader* ReverseGraphMaskPixelShaders[4];
    ID3D11VertexShader* SimpleTransferVertexShader;
    ID3D11PixelShader* SimpleTransferPixelShader;
    // Made on first selection; vertex or pixel by their code entry.
    void* Draw3DShaders[kD3D11Draw3DShaderCount];
    void* ModelShaders[kD3D11ModelShaderCount];
};
extern D3D11BaseShaderSetRecord D3D11BaseShaderSet;

int Graphics_D3D11_ShaderPack_LoadBase();
int Graphics_D3D11_ShaderPack_FreeBase();
int Graphics_D3D11_ShaderPack_Load3D();
// Frees the 3D block (the back end's final terminate).
void Graphics_D3D11_ShaderPack_Free3D();
int Graphics_D3D11_ShaderPack_LoadModel();
void Graphics_D3D11_ShaderPack_FreeModel();
// Whether a model pack entry is a vertex shader.
bool D3D11ModelEntryIsVertex(int entry);
int Graphics_D3D11_BaseShaders_Create();
int Graphics_D3D11_BaseShaders_Release();
// count shader objects from count consecutive code entries; 0, or -(k + 1)
// for the first entry k that failed.
int Graphics_D3D11_Shader_CreatePixelRun(const D3D11ShaderCode* entries, ID3D11PixelShader** objects, int count);
int Graphics_D3D11_Shader_CreateVertexRun(const D3D11ShaderCode* entries, ID3D11VertexShader** objects, int count);
int Graphics_D3D11_Model_AlphaTestUsed(int enabled, int function);

// ---- The shader pair of 3D drawing (vertex type 5) -------------------------------------------------------
// What the choice reads: the 2D draw state's blend mode, draw texture and
// alpha option, the alpha target, the alpha-compare index, fog, lighting and
// the six light slots (types 1 point, 2 spot, 3 directional; 0 off), the
// shadow maps in use and the shadow-map drawing.
struct D3D11Normal3DInputs {
    int blendMode, hasTexture, alphaOption, alphaTarget, alphaCompare;
    int fogMode;  // 0 when fog is off
    int lighting;
    int lightTypes[6];
    int enabledLights;
    int shadowMaps;
    int shadowDrawing;
};
// The Draw3D entries of the vertex and the pixel shader.
void Graphics_D3D11_Shader_Normal3DEntries(const D3D11Normal3DInputs& in, int* vertexEntry, int* pixelEntry);
// Binds the pair (made on first use): 1, or 0 when a shader cannot be made.
int Graphics_D3D11_Shader_Normal3DDraw_Setup(const D3D11Normal3DInputs& in);
// The inputs as the state cache, the draw state and the graphics core hold them.
D3D11Normal3DInputs Graphics_D3D11_Shader_Normal3DCurrentInputs();

// ---- Input layouts and the batch vertex buffer -----------------------------------------------------------
struct D3D11InputLayoutsRecord {
    ID3D11InputLayout* standard[7];
    ID3D11InputLayout* simpleTransfer;
    ID3D11InputLayout* model[2][3];  // [bump map][bone kind: none, four, eight]
};
extern D3D11InputLayoutsRecord D3D11InputLayouts;
// The stride of each standard vertex type.
extern const int32_t D3D11VertexStrides[7];

int Graphics_D3D11_InputLayout_CreateStandard();
int Graphics_D3D11_InputLayout_ReleaseStandard();
int Graphics_D3D11_InputLayout_Model_Create(int bump, int boneKind);
int Graphics_D3D11_InputLayout_ReleaseModel();
int Graphics_D3D11_VertexBatch_CreateBuffer();
int Graphics_D3D11_VertexBatch_ReleaseBuffer();

}  // namespace KyLib
