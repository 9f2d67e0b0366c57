#pragma once
// The device objects of the graphics core's Shader, VertexBuffer,
// IndexBuffer and ShadowMap handles, the shadow-map constants, and the
// release and re-creation of every handle kind's device objects.
namespace KyLib {

struct ShaderRecord;
struct BufferRecord;

int Graphics_D3D11_Shader_Create(int handle, int vertex, void* code, int size, int freeCode, void* job);
int Graphics_D3D11_Shader_Release(ShaderRecord* shader);
int Graphics_D3D11_Device_GetShaderLevel();
int Graphics_D3D11_Buffer_Write(BufferRecord* buffer, int start, const void* data, int count);
int Graphics_D3D11_Buffer_Release(BufferRecord* buffer);
void Graphics_D3D11_ShadowMap_UpdateParams();
void Graphics_D3D11_ShadowMap_UpdateMatrices();
int Graphics_D3D11_Handles_ReleaseDeviceObjects();
int Graphics_D3D11_Handles_RecreateDeviceObjects();

}  // namespace KyLib
