#pragma once
// The shader packs of the Direct3D 11 back end, generated at build time
// (tools/shaderpack): printable text that decodes in place into an LZ block
// (base/KyEmbeddedData.h) that expands into N 16-bit sizes and the shader
// records of the non-empty entries; the filter archive expands into an
// archive image holding one record per filter shader file.
#include <cstddef>

#include "win/kyshader.h"

namespace KyLib {

constexpr int kD3D11BaseShaderCount = 257;
constexpr int kD3D11FilterShaderCount = 256;
constexpr int kD3D11Draw3DShaderCount = 2822;
constexpr int kD3D11ModelShaderCount = KyShader::kModelEntryCount;

extern char D3D11BaseShaderBlob[];
extern const size_t D3D11BaseShaderBlobLength;
extern char D3D11FilterShaderBlob[];
extern const size_t D3D11FilterShaderBlobLength;
extern char D3D11FilterArchiveBlob[];
extern const size_t D3D11FilterArchiveBlobLength;
extern char D3D11Draw3DShaderBlob[];
extern const size_t D3D11Draw3DShaderBlobLength;
extern char D3D11ModelShaderBlob[];
extern const size_t D3D11ModelShaderBlobLength;

}  // namespace KyLib
