#pragma once
// The shader store of the programmable path and its base pixel shaders: three
// blobs in the engine's text encoding over its LZ format (the base shader
// archive, the 256-entry indexed code block, the graph-filter archive), the
// verdict between programmable shaders and the fixed-function pipeline, and
// the shader level the device offers.
#include <cstddef>
#include <cstdint>

#include "file/KyArchive.h"
#include "win/d3d9.h"

namespace KyLib {

struct ShaderConstantBufferRecord;

// Where the three blobs are (their text form); a null text has no store.
// The built-in store is generated with the shader packs.
struct D3D9ShaderBlobsRecord {
    const char* text[3];
    size_t length[3];
};
extern D3D9ShaderBlobsRecord D3D9ShaderBlobs;

struct D3D9ShaderPackRecord {
    int32_t loaded;
    ArchiveContext baseArchive;
    uint8_t* baseImage;
    ArchiveContext filterArchive;
    uint8_t* filterImage;
    uint8_t* codeBlock;
    const uint8_t* code[256];
    uint16_t codeSize[256];
};
extern D3D9ShaderPackRecord D3D9ShaderPack;

struct D3D9BaseShaderSetRecord {
    IDirect3DPixelShader9* untextured[14];  // type x 2 + ach
    IDirect3DPixelShader9* textured[224];   // (((blend x 7 + type) x 2 + igcolor) x 2 + igtalpha) x 2 + ach
    IDirect3DPixelShader9* mask;
    IDirect3DPixelShader9* channelMask[4];  // channel a, r, g, b
    IDirect3DPixelShader9* reverseChannelMask[4];
};
extern D3D9BaseShaderSetRecord D3D9BaseShaderSet;

// 1 when the store is loaded (now or before), 0 on failure.
int32_t Graphics_D3D9_ShaderPack_Load();
int32_t Graphics_D3D9_ShaderPack_Free();
// Makes the base shaders on a shader-model-2 device and sets the
// programmable-shader flag, or logs the fixed-function verdict; sets the
// two constant registers either way. 1.
int32_t Graphics_D3D9_BaseShaders_Create();
int32_t Graphics_D3D9_BaseShaders_Release();
// 0, 200 or 300.
int Graphics_D3D9_Device_GetShaderLevel();
// Constant buffer handles have no Direct3D 9 object: -1.
int Graphics_D3D9_ConstantBuffer_Release(ShaderConstantBufferRecord* buffer);

}  // namespace KyLib
