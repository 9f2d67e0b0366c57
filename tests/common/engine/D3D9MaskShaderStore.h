/*
 * Builds three blobs when constructed (an archive of pixel shader records, 512 zero bytes, and an
 * archive holding one filter file) and points KyLib::D3D9ShaderBlobs at them. The destructor
 * clears that table. The table holds pointers into this object's strings, so the object must
 * outlive every use of the back end's shaders.
 */
#pragma once
// A Direct3D 9 shader store holding the mask shaders (the plain one and the
// channel and reversed channel ones) and the untextured shader of plain
// shapes, installed as the back end's embedded blobs until the object goes.
#include <initializer_list>
#include <string>
#include <vector>

#include "ArchiveWriter.h"
#include "PackLzWriter.h"
#include "d3d9/KyD3D9Shaders.h"
#include "win/kyshader.h"

namespace KyTest {

class D3D9MaskShaderStore {
public:
    D3D9MaskShaderStore()
    {
        ArchiveOptions options;
        options.codePage = 1252;
        // The key a null key string gives.
        KyLib::ArchiveKeyPrepare(nullptr, options.key.data());
        // In the mask records the first parameter is the channel index (0 for a through 3 for b),
        // or -1 in the plain one. The second parameter is 1 for the reversed variant.
        std::vector<ArchiveNode> files{
            ArchiveFile("ps_mask_blend.pso", Record(KyShader::kPixelD3D9Mask, {-1, 0})),
            ArchiveFile("ps_nonetex_type0_ach0.pso", Record(KyShader::kPixelD3D9, {-1, 0, 0, 0, 0}))};
        const char* const channels[4] = {"a", "r", "g", "b"};
        for (int c = 0; c < 4; ++c) {
            // For example, c = 1 gives ps_mask_blend_use_grhandle_chr.pso and
            // ps_mask_blend_use_grhandle_chr_reverse.pso.
            const std::string name = std::string("ps_mask_blend_use_grhandle_ch") + channels[c];
            files.push_back(ArchiveFile(name + ".pso", Record(KyShader::kPixelD3D9Mask, {c, 0})));
            files.push_back(ArchiveFile(name + "_reverse.pso", Record(KyShader::kPixelD3D9Mask, {c, 1})));
        }
        blobs_[0] = Blob(ArchiveWrite(ArchiveFolder("", files), options));
        blobs_[1] = Blob(std::string(512, '\0'));
        blobs_[2] = Blob(ArchiveWrite(ArchiveFolder("", {ArchiveFile("filter.pso", "x")}), options));
        for (int i = 0; i < 3; ++i)
            KyLib::D3D9ShaderBlobs.text[i] = blobs_[i].data(), KyLib::D3D9ShaderBlobs.length[i] = blobs_[i].size();
    }
    ~D3D9MaskShaderStore() { KyLib::D3D9ShaderBlobs = {}; }
    // Copying is deleted because the installed table points at this instance's blobs_. A copy's
    // destructor would also clear the table while the original is still alive.
    D3D9MaskShaderStore(const D3D9MaskShaderStore&) = delete;
    D3D9MaskShaderStore& operator=(const D3D9MaskShaderStore&) = delete;

private:
    // Stores the parameters in order and counts them as it goes, then sizes the byte string from
    // that count before writing the record into it.
    static std::string Record(KyShader::Family family, std::initializer_list<int> parameters)
    {
        KyShader::Record record{};
        record.stage = KyShader::kStagePixel;
        record.family = family;
        for (int p : parameters) record.parameters[record.parameterCount++] = p;
        std::string code(KyShader::RecordSize(record.parameterCount, 0), '\0');
        KyShader::RecordWrite(record, reinterpret_cast<uint8_t*>(code.data()));
        return code;
    }
    // Compresses the bytes with the LZ packer, then encodes them as embedded text, the form the
    // blob table takes.
    static std::string Blob(const std::string& bytes)
    {
        const auto packed = KyTool::PackLzCompress(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return KyTool::EmbeddedTextBlobEncode(packed.data(), packed.size());
    }
    std::string blobs_[3];
};

}  // namespace KyTest
