/*
 * Unpacks the embedded shader data and builds the base pixel shaders.
 * Graphics_D3D9_ShaderPack_Load turns three text blobs through the LZ format into a base archive
 * image, a code block of 256 sized entries and a filter archive image, guarded by the loaded flag.
 * Graphics_D3D9_BaseShaders_Create releases old objects, enables the programmable path from the
 * shader versions, loads the pack, creates named pixel shaders from the base archive, logs the
 * outcome and sets constant register 0. Release unbinds the shaders through the state cache before
 * freeing base and model shaders.
 */
#include "d3d9/KyD3D9Shaders.h"

#include <cstdio>
#include <cstring>

#include "base/KyEmbeddedData.h"
#include "base/KyPackLz.h"
#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9ConstCache.h"
#include "d3d9/KyD3D9ModelShaders.h"
#include "d3d9/KyD3D9StateCache.h"
#include "graphics/KyGraphics.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"

namespace KyLib {

constinit D3D9ShaderPackRecord D3D9ShaderPack{};
constinit D3D9BaseShaderSetRecord D3D9BaseShaderSet{};

namespace {

D3D9ShaderPackRecord& S() { return D3D9ShaderPack; }

// The pointer is nulled in every case, so a freed block is never freed twice.
void FreeBlock(uint8_t*& block)
{
    if (block) KY_FREE(block);
    block = nullptr;
}

// One blob from its text form through the LZ format into a new block; null
// on any failure.
uint8_t* Expand(int index, size_t* size)
{
    // Both decoders run twice: a pass with no buffer answers the size, and a second pass fills the
    // buffer. A count that differs from the first pass is a failure and frees the output. The
    // packed block is always freed, and size is written only on success.
    const char* text = D3D9ShaderBlobs.text[index];
    if (!text) return nullptr;
    const int64_t packedSize = EmbeddedTextBlobDecode(text, D3D9ShaderBlobs.length[index], nullptr, 0);
    if (packedSize <= 0) return nullptr;
    auto* packed = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(packedSize)));
    if (!packed) return nullptr;
    uint8_t* out = nullptr;
    if (EmbeddedTextBlobDecode(text, D3D9ShaderBlobs.length[index], packed, static_cast<size_t>(packedSize)) ==
        packedSize) {
        const int64_t expanded = PackLzExpand(packed, static_cast<size_t>(packedSize), nullptr, 0);
        if (expanded > 0) out = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(expanded)));
        if (out &&
            PackLzExpand(packed, static_cast<size_t>(packedSize), out, static_cast<size_t>(expanded)) != expanded)
            FreeBlock(out);
        if (out) *size = static_cast<size_t>(expanded);
    }
    KY_FREE(packed);
    return out;
}

bool OpenArchive(ArchiveContext* archive, uint8_t* image, size_t size)
{
    // The context is cleared before each open, so a failed earlier open leaves nothing behind.
    ArchiveContextClear(archive);
    // The image is unscrambled in place, so files are read straight from it.
    return ArchiveOpenFromImage(archive, image, static_cast<int64_t>(size), 0, 0, nullptr, nullptr) >= 0;
}

int32_t LoadFailed()
{
    // Frees the three blocks and answers 0, so a load step can end with return LoadFailed().
    // loaded stays 0.
    D3D9ShaderPackRecord& s = S();
    FreeBlock(s.baseImage);
    FreeBlock(s.filterImage);
    FreeBlock(s.codeBlock);
    return 0;
}

// A shader file of the base archive into an entry: 1 made, 0 missing, -1
// when the device refused it.
int Make(const char* name, IDirect3DPixelShader9** entry)
{
    uint64_t offset = 0, size = 0;
    // A name the archive lacks answers 0, which the callers accept and leave the entry null.
    if (ArchiveEntryLocate(&S().baseArchive, name, 1252, &offset, &size) < 0) return 0;
    // The code is read in place; the device refuses code that is no record
    // of ours.
    const auto* code = reinterpret_cast<const DWORD*>(S().baseImage + offset);
    return D3D9Dev_CreatePixelShader(code, static_cast<SIZE_T>(size), entry) == D3D_OK ? 1 : -1;
}

}  // namespace

int32_t Graphics_D3D9_ShaderPack_Load()
{
    D3D9ShaderPackRecord& s = S();
    if (s.loaded) return 1;
    // The pointers are cleared first, so LoadFailed frees only what this call allocated.
    s.baseImage = s.filterImage = s.codeBlock = nullptr;
    size_t baseSize = 0, codeSize = 0, filterSize = 0;
    s.baseImage = Expand(0, &baseSize);
    if (!s.baseImage || !OpenArchive(&s.baseArchive, s.baseImage, baseSize)) return LoadFailed();
    s.codeBlock = Expand(1, &codeSize);
    if (!s.codeBlock || codeSize < 512) return LoadFailed();
    // The block opens with 256 two-byte sizes (512 bytes), and the code entries follow back to
    // back. For example, sizes 100, 0 and 40 place entry 0 at 512, leave entry 1 null and place
    // entry 2 at 612.
    size_t at = 512;
    for (int i = 0; i < 256; ++i) {
        uint16_t entrySize = 0;
        std::memcpy(&entrySize, s.codeBlock + 2 * i, 2);
        // An entry that would run past the block has no code.
        if (entrySize && at + entrySize > codeSize) entrySize = 0;
        s.codeSize[i] = entrySize;
        s.code[i] = entrySize ? s.codeBlock + at : nullptr;
        at += entrySize;
    }
    s.filterImage = Expand(2, &filterSize);
    if (!s.filterImage || !OpenArchive(&s.filterArchive, s.filterImage, filterSize)) return LoadFailed();
    s.loaded = 1;
    return 1;
}

int32_t Graphics_D3D9_ShaderPack_Free()
{
    D3D9ShaderPackRecord& s = S();
    if (!s.loaded) return 1;
    ArchiveContextRelease(&s.baseArchive);
    FreeBlock(s.baseImage);
    ArchiveContextRelease(&s.filterArchive);
    FreeBlock(s.codeBlock);
    FreeBlock(s.filterImage);
    s.loaded = 0;
    return 1;
}

int32_t Graphics_D3D9_BaseShaders_Create()
{
    // Old objects go first so a second creation starts empty. The programmable flag turns on only
    // when the versions qualify, and any failure turns it off again.
    Graphics_D3D9_BaseShaders_Release();
    GraphicsState.programmableShaders = 0;
    const int32_t* v = D3D9GlobalObjects.ShaderVersions;
    const char16_t* message = u"プログラマブルシェーダーを使用しません\n";
    auto fail = [&](const char16_t* line) {
        LogTextAddWide(line);
        GraphicsState.programmableShaders = 0;
    };
    if ((v[3] && v[4]) || (v[1] && v[2])) {
        GraphicsState.programmableShaders = 1;
        D3D9BaseShaderSetRecord& set = D3D9BaseShaderSet;
        bool ok = true;
        if (!Graphics_D3D9_ShaderPack_Load()) {
            fail(u"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
            ok = false;
        }
        char untextured[] = "ps_nonetex_type0_ach0.pso";
        for (int type = 0; ok && type < 7; ++type)
            for (int ach = 0; ok && ach < 2; ++ach) {
                // Offset 15 holds the type digit and offset 20 the ach digit of the name. Entry
                // type*2 + ach fills 14 slots.
                untextured[15] = static_cast<char>('0' + type), untextured[20] = static_cast<char>('0' + ach);
                if (Make(untextured, &set.untextured[type * 2 + ach]) < 0) {
                    fail(u"基本シェーダーオブジェクトの作成に失敗しました\n");
                    ok = false;
                }
            }
        char textured[] = "ps_blend0_type0_igcolor0_igtalpha0_ach0.pso";
        for (int i = 0; ok && i < 224; ++i) {
            // For example, i = 123 gives blend 2, type 1, igcolor 0, igtalpha 1 and ach 1, since
            // 112 + 8 + 0 + 2 + 1 = 123. The character offsets 8, 14, 23, 33 and 38 are where
            // those digits sit in the name.
            const int blend = i / 56, type = i / 8 % 7, igcolor = i / 4 % 2, igtalpha = i / 2 % 2, ach = i % 2;
            textured[8] = static_cast<char>('0' + blend), textured[14] = static_cast<char>('0' + type);
            textured[23] = static_cast<char>('0' + igcolor), textured[33] = static_cast<char>('0' + igtalpha);
            textured[38] = static_cast<char>('0' + ach);
            if (Make(textured, &set.textured[i]) < 0) {
                fail(u"基本シェーダーオブジェクトの作成に失敗しました\n");
                ok = false;
            }
        }
        static const char* const kChannels[4] = {"a", "r", "g", "b"};
        // Mask files that are missing are tolerated. A refusal stops the loop and is logged once
        // below.
        bool maskOk = ok && Make("ps_mask_blend.pso", &set.mask) >= 0;
        for (int c = 0; maskOk && c < 4; ++c) {
            char name[64];
            std::snprintf(name, sizeof name, "ps_mask_blend_use_grhandle_ch%s.pso", kChannels[c]);
            maskOk = Make(name, &set.channelMask[c]) >= 0;
            std::snprintf(name, sizeof name, "ps_mask_blend_use_grhandle_ch%s_reverse.pso", kChannels[c]);
            maskOk = maskOk && Make(name, &set.reverseChannelMask[c]) >= 0;
        }
        if (ok && !maskOk) {
            fail(u"マスク処理用シェーダーオブジェクトの作成に失敗しました\n");
            ok = false;
        }
        // The success message replaces the default only when every step succeeded.
        if (ok) message = u"プログラマブルシェーダーを使用します\n";
    }
    LogTextAddWide(message);
    // The two constant registers are set whichever path was chosen, and the call always answers 1.
    const float vertex0[4] = {0, 1, 0, 0}, pixel0[4] = {0, 0.5f, 1, 2};
    Graphics_D3D9_ConstCache_Set(&D3D9ConstCache, kD3D9VertexFloat, 0, 0, vertex0, 1, 1);
    Graphics_D3D9_ConstCache_Set(&D3D9ConstCache, kD3D9PixelFloat, 0, 0, pixel0, 1, 1);
    return 1;
}

int32_t Graphics_D3D9_BaseShaders_Release()
{
    // Without a device nothing is touched. Unbinding first keeps the state cache from holding
    // released shaders.
    if (!D3D9Api_HasDevice()) return 0;
    Graphics_D3D9_StateCache_UnbindShaders();
    D3D9BaseShaderSetRecord& set = D3D9BaseShaderSet;
    for (IDirect3DPixelShader9*& shader : set.untextured) D3D9ReleaseInto(shader);
    for (IDirect3DPixelShader9*& shader : set.textured) D3D9ReleaseInto(shader);
    D3D9ReleaseInto(set.mask);
    for (int c = 0; c < 4; ++c) {
        D3D9ReleaseInto(set.channelMask[c]);
        D3D9ReleaseInto(set.reverseChannelMask[c]);
    }
    Graphics_D3D9_ModelShaders_Release();
    return 0;
}

int Graphics_D3D9_Device_GetShaderLevel()
{
    // With a device whose programmable path is off, the level is 0 whatever the hardware reports.
    if (D3D9Api_HasDevice() && !GraphicsState.programmableShaders) return 0;
    if (!D3D9Api_HasDirect3D()) return 0;
    D3DCAPS9 caps{};
    if (D3D9Obj_GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps) != D3D_OK) return 0;
    // The low 16 bits hold the major and minor version. Level 300 needs both versions at 3.0 or
    // above, and 200 covers any other case where one of them reaches 2.0. For example, vertex
    // 0x300 and pixel 0x200 give 200.
    const DWORD vs = caps.VertexShaderVersion & 0xFFFF, ps = caps.PixelShaderVersion & 0xFFFF;
    if (vs < 0x200 && ps < 0x200) return 0;
    if (vs >= 0x300 && ps >= 0x300) return 300;
    return 200;
}

// This back end has nothing to release here and always answers -1.
int Graphics_D3D9_ConstantBuffer_Release(ShaderConstantBufferRecord*) { return -1; }

}  // namespace KyLib
