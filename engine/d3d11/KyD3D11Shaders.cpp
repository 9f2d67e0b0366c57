// The shader packs, the standard shader objects, the input layouts and the
// batch vertex buffer.
#include "d3d11/KyD3D11Shaders.h"

#include "base/KyEmbeddedData.h"
#include "base/KyLock.h"
#include "base/KyPackLz.h"
#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11DrawState.h"
#include "d3d11/KyD3D11StateCache.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsShader.h"
#include "handle/KyHandle.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"

namespace KyLib {

// Zero-initialised at compile time, so every loaded, open and decoded flag starts at 0 and every
// code entry starts empty before any load runs.
constinit D3D11ShaderPackRecord D3D11ShaderPack{};
constinit D3D11BaseShaderSetRecord D3D11BaseShaderSet{};
constinit D3D11InputLayoutsRecord D3D11InputLayouts{};
// Each stride is the end of the last element in the matching kStandardLayouts row. Type 0 ends
// with COLOR at 16 + 4 = 20, type 2 with TEXCOORD1 at 32 + 8 = 40, and type 6 with TEXCOORD1 at 80
// + 8 = 88.
constinit const int32_t D3D11VertexStrides[7] = {20, 28, 40, 16, 24, 48, 88};

namespace {

// The values index decoded[] and packedSize[] in D3D11ShaderPackRecord, so their order must match
// the order listed there.
enum Blob { kBlobBase, kBlobFilter, kBlob3D, kBlobModel, kBlobFilterArchive };

// Any value that is not one of the other four, kBlobModel included, selects the model blob.
char* BlobText(int blob)
{
    switch (blob) {
    case kBlobBase: return D3D11BaseShaderBlob;
    case kBlobFilter: return D3D11FilterShaderBlob;
    case kBlob3D: return D3D11Draw3DShaderBlob;
    case kBlobFilterArchive: return D3D11FilterArchiveBlob;
    default: return D3D11ModelShaderBlob;
    }
}

size_t BlobLength(int blob)
{
    switch (blob) {
    case kBlobBase: return D3D11BaseShaderBlobLength;
    case kBlobFilter: return D3D11FilterShaderBlobLength;
    case kBlob3D: return D3D11Draw3DShaderBlobLength;
    case kBlobFilterArchive: return D3D11FilterArchiveBlobLength;
    default: return D3D11ModelShaderBlobLength;
    }
}

// Decodes the blob's text in place once per process, then expands it into
// a new block; null on failure. size receives the expanded size.
uint8_t* LoadBlob(int blob, bool zeroed, size_t* size)
{
    D3D11ShaderPackRecord& p = D3D11ShaderPack;
    char* text = BlobText(blob);
    // The decode writes its output over the text buffer itself, so it may run only once per
    // process. The flag is set before decoding, so a failed decode is not retried, and every later
    // call returns null through the packedSize test.
    if (!p.decoded[blob]) {
        p.decoded[blob] = 1;
        p.packedSize[blob] = EmbeddedTextBlobDecode(text, BlobLength(blob), text, BlobLength(blob));
    }
    if (p.packedSize[blob] <= 0) return nullptr;
    // This first expansion has no destination and is used only for its return value, the expanded
    // size, which sets the size of the block.
    const int64_t expanded = PackLzExpand(text, static_cast<size_t>(p.packedSize[blob]), nullptr, 0);
    if (expanded <= 0) return nullptr;
    auto* block = static_cast<uint8_t*>(zeroed ? KY_ALLOC_ZEROED(static_cast<size_t>(expanded))
                                               : KY_ALLOC(static_cast<size_t>(expanded)));
    if (!block) return nullptr;
    // The second expansion must produce exactly the size the first one reported. Any other count
    // frees the block and reports failure.
    if (PackLzExpand(text, static_cast<size_t>(p.packedSize[blob]), block, static_cast<size_t>(expanded)) != expanded) {
        TrackedFree(block);
        return nullptr;
    }
    *size = static_cast<size_t>(expanded);
    return block;
}

// Fills the code table from the size header; false when the sizes do not
// fit the block (a damaged pack is refused, not walked past its end).
bool BuildEntries(const uint8_t* block, size_t size, int count, D3D11ShaderCode* entries)
{
    // The header holds count 16-bit sizes, so code starts at byte 2 * count. For the base pack
    // (257 entries) that is byte 514.
    size_t cursor = 2 * static_cast<size_t>(count);
    if (size < cursor) return false;
    for (int k = 0; k < count; ++k) {
        // Little-endian: bytes 0x10, 0x02 give 0x0210 = 528.
        const size_t length = static_cast<size_t>(block[2 * k] | block[2 * k + 1] << 8);
        // Since cursor never exceeds size, size - cursor cannot wrap, and the comparison cannot
        // overflow as cursor + length might.
        if (length > size - cursor) return false;
        // A zero size leaves the entry as it was. Callers clear the tables on free and on failure,
        // so such an entry stays {null, 0}.
        if (length) entries[k] = D3D11ShaderCode{block + cursor, static_cast<int32_t>(length)};
        cursor += length;
    }
    return true;
}

// Nulling the reference lets FreeBlock be called again on the same field, as the failure and free
// paths do.
void FreeBlock(uint8_t*& block)
{
    TrackedFree(block);
    block = nullptr;
}

// The running numbers of the non-increasing index tuples (a outermost).
void BuildCombinationTables()
{
    // The tables are the same on every run, so rebuilding them on each LoadBase attempt is
    // harmless.
    D3D11ShaderPackRecord& p = D3D11ShaderPack;
    int n6 = 0, n3 = 0, c3 = 0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 4; ++c) {
                // Only non-increasing tuples get running numbers; every other tuple reads 0. With
                // a outermost, (0,0,0)=0, (1,0,0)=1, (1,1,0)=2, (1,1,1)=3, (2,0,0)=4.
                const bool down3 = a >= b && b >= c;
                // Four values taken three at a time, non-increasing, give 20 numbers (0–19).
                // Normal3DEntries uses this as its stride of 20.
                p.LightTypeCombo3[a][b][c] = static_cast<int16_t>(down3 ? n3++ : 0);
                // Three classes in three slots give 10 numbers, and six light types in four values
                // give 84 numbers. These match the strides 10 and 84 in Normal3DEntries.
                if (a < 3 && b < 3 && c < 3) p.LightClassCombo3[a][b][c] = static_cast<int16_t>(down3 ? c3++ : 0);
                for (int d = 0; d < 4; ++d)
                    for (int e = 0; e < 4; ++e)
                        for (int f = 0; f < 4; ++f)
                            p.LightTypeCombo6[a][b][c][d][e][f] =
                                static_cast<int16_t>(down3 && c >= d && d >= e && e >= f ? n6++ : 0);
            }
}

template <class T>
void ReleaseAll(T** objects, int count, ULONG (*release)(T*))
{
    // Null slots are skipped and released slots are nulled, so a second call, or a call after a
    // partial create, releases nothing twice.
    for (int i = 0; i < count; ++i)
        if (objects[i]) {
            release(objects[i]);
            objects[i] = nullptr;
        }
}

// The filter archive over its own block (unscrambled in place, so that
// files are read straight from it).
bool LoadFilterArchive()
{
    D3D11ShaderPackRecord& p = D3D11ShaderPack;
    size_t size = 0;
    // The archive reads its files straight from this block, so the block must outlive the open
    // context. FreeFilterArchive therefore releases the context before freeing the block.
    p.filterArchiveBlock = LoadBlob(kBlobFilterArchive, false, &size);
    if (!p.filterArchiveBlock) return false;
    // The context is cleared before opening, so a failed open leaves filterArchiveOpen at 0 and
    // FreeFilterArchive skips the release.
    ArchiveContextClear(&p.FilterArchive);
    if (ArchiveOpenFromImage(&p.FilterArchive, p.filterArchiveBlock, static_cast<int64_t>(size), 0, 0, nullptr,
                             nullptr) < 0)
        return false;
    p.filterArchiveOpen = 1;
    return true;
}

void FreeFilterArchive()
{
    D3D11ShaderPackRecord& p = D3D11ShaderPack;
    // The block is freed even when the archive never opened, as after a failed
    // ArchiveOpenFromImage.
    if (p.filterArchiveOpen) ArchiveContextRelease(&p.FilterArchive);
    p.filterArchiveOpen = 0;
    FreeBlock(p.filterArchiveBlock);
}

// These ranges match the entries Normal3DEntries yields for vertex shaders. The per-pixel path
// gives S * 4 + F ≤ 7, and the per-vertex path tops out at 2366 + 19 + 20 * (3 + 4 * 1) = 2525.
bool Draw3DEntryIsVertex(int entry) { return entry < 8 || (entry >= 2360 && entry <= 2525); }

}  // namespace

// ---- Packs ------------------------------------------------------------------------------------------

int Graphics_D3D11_ShaderPack_LoadBase()
{
    D3D11ShaderPackRecord& p = D3D11ShaderPack;
    if (p.baseLoaded) return 1;
    BuildCombinationTables();
    // The failure path below frees these two fields, so they are reset first. That way it sees
    // only blocks this call stored.
    p.baseBlock = p.filterBlock = nullptr;
    size_t baseSize = 0, filterSize = 0;
    p.baseBlock = LoadBlob(kBlobBase, false, &baseSize);
    // Each stage runs only if the one before succeeded: base pack, then filter pack, then filter
    // archive.
    bool ok = p.baseBlock && BuildEntries(p.baseBlock, baseSize, kD3D11BaseShaderCount, p.BaseCode);
    if (ok) {
        p.filterBlock = LoadBlob(kBlobFilter, false, &filterSize);
        ok = p.filterBlock && BuildEntries(p.filterBlock, filterSize, kD3D11FilterShaderCount, p.FilterCode);
    }
    ok = ok && LoadFilterArchive();
    // Any failure undoes all three loads and empties both code tables, leaving baseLoaded at 0 so
    // a later call starts over.
    if (!ok) {
        FreeBlock(p.baseBlock);
        FreeBlock(p.filterBlock);
        FreeFilterArchive();
        for (D3D11ShaderCode& entry : p.BaseCode) entry = {};
        for (D3D11ShaderCode& entry : p.FilterCode) entry = {};
        return 0;
    }
    p.baseLoaded = 1;
    return 1;
}

int Graphics_D3D11_ShaderPack_FreeBase()
{
    D3D11ShaderPackRecord& p = D3D11ShaderPack;
    // Safe to call when nothing is loaded; it returns 1 either way.
    if (p.baseLoaded) {
        FreeBlock(p.baseBlock);
        FreeBlock(p.filterBlock);
        FreeFilterArchive();
        for (D3D11ShaderCode& entry : p.BaseCode) entry = {};
        for (D3D11ShaderCode& entry : p.FilterCode) entry = {};
        p.baseLoaded = 0;
    }
    return 1;
}

namespace {

// The lazily loaded packs: tested before and again under the shader-code lock.
int LoadLazy(int blob, int32_t* loaded, uint8_t** block, D3D11ShaderCode* entries, int count)
{
    // A fast test outside the lock; the test is repeated inside so that only one thread expands
    // the pack.
    if (*loaded) return 1;
    // The lock of the graph handle manager also serves as the shader-code lock.
    LockRecord* lock = &HandleManagers[HandleKindGraph].lock;
    KY_LOCK_ENTER(lock);
    if (*loaded) {
        LockLeave(lock);
        return 1;
    }
    size_t size = 0;
    *block = LoadBlob(blob, true, &size);
    // On failure, loaded stays 0 so the next call tries again. The blob's decoded flag stays set,
    // so the retry only expands again from the kept packedSize.
    if (!*block || !BuildEntries(*block, size, count, entries)) {
        FreeBlock(*block);
        for (int k = 0; k < count; ++k) entries[k] = {};
        LockLeave(lock);
        return 0;
    }
    *loaded = 1;
    LockLeave(lock);
    return 1;
}

void FreeLazy(int32_t* loaded, uint8_t** block, D3D11ShaderCode* entries, int count)
{
    // Calling it on a pack that is not loaded does nothing.
    if (!*loaded) return;
    FreeBlock(*block);
    for (int k = 0; k < count; ++k) entries[k] = {};
    *loaded = 0;
}

}  // namespace

int Graphics_D3D11_ShaderPack_Load3D()
{
    D3D11ShaderPackRecord& p = D3D11ShaderPack;
    return LoadLazy(kBlob3D, &p.draw3DLoaded, &p.draw3DBlock, p.Draw3DCode, kD3D11Draw3DShaderCount);
}

void Graphics_D3D11_ShaderPack_Free3D()
{
    D3D11ShaderPackRecord& p = D3D11ShaderPack;
    FreeLazy(&p.draw3DLoaded, &p.draw3DBlock, p.Draw3DCode, kD3D11Draw3DShaderCount);
}

int Graphics_D3D11_ShaderPack_LoadModel()
{
    D3D11ShaderPackRecord& p = D3D11ShaderPack;
    return LoadLazy(kBlobModel, &p.modelLoaded, &p.modelBlock, p.ModelCode, kD3D11ModelShaderCount);
}

void Graphics_D3D11_ShaderPack_FreeModel()
{
    D3D11ShaderPackRecord& p = D3D11ShaderPack;
    FreeLazy(&p.modelLoaded, &p.modelBlock, p.ModelCode, kD3D11ModelShaderCount);
}

// Model_Create's entries, 612 + 80 * (bump + 2 * boneKind), run from 612 to 1012 and so fall
// inside the second range.
bool D3D11ModelEntryIsVertex(int entry) { return entry < 48 || (entry >= 552 && entry < 1572); }

// ---- Shader objects ---------------------------------------------------------------------------------

int Graphics_D3D11_Shader_CreatePixelRun(const D3D11ShaderCode* entries, ID3D11PixelShader** objects, int count)
{
    // Stops at the first failure. Objects made before it stay in objects for the matching release
    // to free.
    for (int k = 0; k < count; ++k)
        if (D3D11Dev_CreatePixelShader(entries[k].code, static_cast<SIZE_T>(entries[k].size), nullptr, &objects[k]) !=
            S_OK)
            return -(k + 1);
    return 0;
}

int Graphics_D3D11_Shader_CreateVertexRun(const D3D11ShaderCode* entries, ID3D11VertexShader** objects, int count)
{
    for (int k = 0; k < count; ++k)
        if (D3D11Dev_CreateVertexShader(entries[k].code, static_cast<SIZE_T>(entries[k].size), nullptr, &objects[k]) !=
            S_OK)
            return -(k + 1);
    return 0;
}

// Returns 1 only when the test is enabled and the function is not 5.
int Graphics_D3D11_Model_AlphaTestUsed(int enabled, int function) { return enabled && function != 5 ? 1 : 0; }

int Graphics_D3D11_BaseShaders_Create()
{
    // Objects from an earlier create are released first. Its -1 when there is no device is
    // ignored.
    Graphics_D3D11_BaseShaders_Release();
    LogTextAddWide(u"シェーダーコード関係の初期化.... ");
    // The flag is set before the attempt and set back to 0 on every failure path below.
    GraphicsState.programmableShaders = 1;
    if (!Graphics_D3D11_ShaderPack_LoadBase()) {
        LogTextAddWide(u"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
        GraphicsState.programmableShaders = 0;
        return -1;
    }
    D3D11BaseShaderSetRecord& s = D3D11BaseShaderSet;
    const D3D11ShaderCode* code = D3D11ShaderPack.BaseCode;
    struct Run {
        int first, count;
        ID3D11VertexShader** vertex;
        ID3D11PixelShader** pixel;
        const char16_t* message;
    };
    // The runs cover base entries 0–256 in order, each exactly once: 0+7, 7+14, 21+224, 245, 246,
    // 247+4, 251+4, 255 and 256. Entries 0–6 are the standard vertex shaders that the standard
    // input layouts validate against, and 255 is the transfer vertex shader.
    const Run runs[] = {
        {0, 7, s.StandardVertexShaders, nullptr,
         u"標準描画用の複雑な処理を行わない頂点シェーダーオブジェクト No.%d の作成に失敗しました"},
        {7, 14, nullptr, s.UntexturedPixelShaders,
         u"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャなし ) No.%d の作成に失敗しました"},
        {21, 224, nullptr, s.TexturedPixelShaders,
         u"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャあり ) No.%d の作成に失敗しました"},
        {245, 1, nullptr, &s.MaskPixelShader,
         u"マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました"},
        {246, 1, nullptr, &s.ReverseMaskPixelShader,
         u"反転効果マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました"},
        {247, 4, nullptr, s.GraphMaskPixelShaders,
         u"マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました"},
        {251, 4, nullptr, s.ReverseGraphMaskPixelShaders,
         u"反転効果マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました"},
        {255, 1, &s.SimpleTransferVertexShader, nullptr,
         u"単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました"},
        {256, 1, nullptr, &s.SimpleTransferPixelShader,
         u"単純転送用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました"},
    };
    // A run whose vertex pointer is set makes vertex shaders; all others make pixel shaders.
    // Objects made before a failure stay in the set until the next Release.
    for (const Run& run : runs) {
        const int result = run.vertex ? Graphics_D3D11_Shader_CreateVertexRun(code + run.first, run.vertex, run.count)
                                      : Graphics_D3D11_Shader_CreatePixelRun(code + run.first, run.pixel, run.count);
        if (result != 0) {
            // The logged number is relative to the run's first entry. A third textured pixel
            // shader failing logs No.2, which is code entry 23.
            LogFormatAddWide(run.message, -result - 1);
            GraphicsState.programmableShaders = 0;
            return -1;
        }
    }
    LogTextAddWide(u"成功\n");
    return 0;
}

int Graphics_D3D11_BaseShaders_Release()
{
    // Without a device nothing is unbound or released.
    if (!D3D11Api_HasDevice()) return -1;
    D3D11StateCacheRecord& c = D3D11StateCache;
    Graphics_D3D11_StateCache_ResetVertexShader(0);
    // The pixel shader is unbound before any object is released, so the context does not keep one
    // of the released objects bound.
    if (c.PixelShader || c.ForceReapply) {
        D3D11Ctx_PSSetShader(nullptr, nullptr, 0);
        c.PixelShader = nullptr;
        c.pixelShader2D = 0;
        c.StateChanged = 1;
    }
    D3D11BaseShaderSetRecord& s = D3D11BaseShaderSet;
    ReleaseAll(s.StandardVertexShaders, 7, D3D11VertexShader_Release);
    ReleaseAll(s.UntexturedPixelShaders, 14, D3D11PixelShader_Release);
    ReleaseAll(s.TexturedPixelShaders, 224, D3D11PixelShader_Release);
    ReleaseAll(&s.MaskPixelShader, 1, D3D11PixelShader_Release);
    ReleaseAll(&s.ReverseMaskPixelShader, 1, D3D11PixelShader_Release);
    ReleaseAll(s.GraphMaskPixelShaders, 4, D3D11PixelShader_Release);
    ReleaseAll(s.ReverseGraphMaskPixelShaders, 4, D3D11PixelShader_Release);
    ReleaseAll(&s.SimpleTransferVertexShader, 1, D3D11VertexShader_Release);
    ReleaseAll(&s.SimpleTransferPixelShader, 1, D3D11PixelShader_Release);
    // Draw3D and model slots hold either kind as void*. The code entry decides which release
    // applies, by the same ranges their creators use.
    for (int entry = 0; entry < kD3D11Draw3DShaderCount; ++entry) {
        void*& object = s.Draw3DShaders[entry];
        if (!object) continue;
        if (Draw3DEntryIsVertex(entry)) D3D11VertexShader_Release(static_cast<ID3D11VertexShader*>(object));
        else D3D11PixelShader_Release(static_cast<ID3D11PixelShader*>(object));
        object = nullptr;
    }
    for (int entry = 0; entry < kD3D11ModelShaderCount; ++entry) {
        void*& object = s.ModelShaders[entry];
        if (!object) continue;
        if (D3D11ModelEntryIsVertex(entry)) D3D11VertexShader_Release(static_cast<ID3D11VertexShader*>(object));
        else D3D11PixelShader_Release(static_cast<ID3D11PixelShader*>(object));
        object = nullptr;
    }
    return 0;
}

// ---- Input layouts and the batch buffer ---------------------------------------------------------------

namespace {

constexpr auto kPerVertex = D3D11_INPUT_PER_VERTEX_DATA;
constexpr DXGI_FORMAT kRgba = DXGI_FORMAT_R8G8B8A8_UNORM;
constexpr DXGI_FORMAT kF4 = DXGI_FORMAT_R32G32B32A32_FLOAT, kF3 = DXGI_FORMAT_R32G32B32_FLOAT,
                      kF2 = DXGI_FORMAT_R32G32_FLOAT;

// A LoadLayout row is shorter than a D3D11_INPUT_ELEMENT_DESC: only the fields that differ per
// element are kept.
struct LayoutElement {
    const char* semantic;
    UINT index;
    DXGI_FORMAT format;
    UINT offset;
};

// The standard vertex types' elements, ended by a null semantic.
constexpr LayoutElement kStandardLayouts[7][10] = {
    {{"POSITION", 0, kF4, 0}, {"COLOR", 0, kRgba, 16}},
    {{"POSITION", 0, kF4, 0}, {"COLOR", 0, kRgba, 16}, {"TEXCOORD", 0, kF2, 20}},
    {{"POSITION", 0, kF4, 0},
     {"COLOR", 0, kRgba, 16},
     {"COLOR", 1, kRgba, 20},
     {"TEXCOORD", 0, kF2, 24},
     {"TEXCOORD", 1, kF2, 32}},
    {{"POSITION", 0, kF3, 0}, {"COLOR", 0, kRgba, 12}},
    {{"POSITION", 0, kF3, 0}, {"COLOR", 0, kRgba, 12}, {"TEXCOORD", 0, kF2, 16}},
    {{"POSITION", 0, kF3, 0},
     {"NORMAL", 0, kF3, 12},
     {"COLOR", 0, kRgba, 24},
     {"COLOR", 1, kRgba, 28},
     {"TEXCOORD", 0, kF2, 32},
     {"TEXCOORD", 1, kF2, 40}},
    {{"POSITION", 0, kF3, 0},
     {"POSITION", 1, kF4, 12},
     {"NORMAL", 0, kF3, 28},
     {"TANGENT", 0, kF3, 40},
     {"BINORMAL", 0, kF3, 52},
     {"COLOR", 0, kRgba, 64},
     {"COLOR", 1, kRgba, 68},
     {"TEXCOORD", 0, kF2, 72},
     {"TEXCOORD", 1, kF2, 80}},
};
// Stride 24: two floats of position, then two pairs of texture coordinates at 8 and 16.
constexpr LayoutElement kTransferLayout[3] = {
    {"POSITION", 0, kF2, 0}, {"TEXCOORD", 0, kF2, 8}, {"TEXCOORD", 1, kF2, 16}};

HRESULT CreateLayout(const LayoutElement* list, int max, bool bgra, const D3D11ShaderCode& code,
                     ID3D11InputLayout** out)
{
    // Twelve slots hold the largest list, the bump-mapped model with eight bones: 6 + 2 + 4
    // elements.
    D3D11_INPUT_ELEMENT_DESC elements[12]{};
    UINT count = 0;
    // Reading stops at max or at the first null semantic. Shorter kStandardLayouts rows are
    // zero-filled by aggregate initialisation, so their next element has a null semantic.
    for (int i = 0; i < max && list[i].semantic; ++i, ++count) {
        const LayoutElement& e = list[i];
        // Only the 8-bit colour elements switch to BGRA order; the float elements keep their
        // format.
        const DXGI_FORMAT format = bgra && e.format == kRgba ? DXGI_FORMAT_B8G8R8A8_UNORM : e.format;
        elements[count] = D3D11_INPUT_ELEMENT_DESC{e.semantic, e.index, format, 0, e.offset, kPerVertex, 0};
    }
    // Input slot 0, per-vertex data, step rate 0. The layout is checked against the given vertex
    // shader's code, so each list must match its shader's input signature.
    return D3D11Dev_CreateInputLayout(elements, count, code.code, static_cast<SIZE_T>(code.size), out);
}

}  // namespace

int Graphics_D3D11_InputLayout_CreateStandard()
{
    Graphics_D3D11_InputLayout_ReleaseStandard();
    LogTextAddWide(u"各種 ID3D11InputLayout の作成.... ");
    // Vertex colours are read as BGRA when the device holds them in ARGB order.
    const bool bgra = GfxDevice.VertexColorArgb != 0;
    // Layout type k is created against base code entry k, the standard vertex shader of that type.
    // A failure leaves the earlier layouts for ReleaseStandard.
    for (int type = 0; type < 7; ++type)
        if (CreateLayout(kStandardLayouts[type], 10, bgra, D3D11ShaderPack.BaseCode[type],
                         &D3D11InputLayouts.standard[type]) != S_OK) {
            LogTextAddWide(u"標準描画用の ID3D11InputLayout の作成に失敗\n");
            return -1;
        }
    if (CreateLayout(kTransferLayout, 3, false, D3D11ShaderPack.BaseCode[255], &D3D11InputLayouts.simpleTransfer) !=
        S_OK) {
        LogTextAddWide(u"単純転送用の ID3D11InputLayout の作成に失敗\n");
        return -1;
    }
    LogTextAddWide(u"成功\n");
    return 0;
}

int Graphics_D3D11_InputLayout_ReleaseStandard()
{
    if (!D3D11Api_HasDevice()) return -1;
    ReleaseAll(D3D11InputLayouts.standard, 7, D3D11InputLayout_Release);
    ReleaseAll(&D3D11InputLayouts.simpleTransfer, 1, D3D11InputLayout_Release);
    return 0;
}

int Graphics_D3D11_InputLayout_Model_Create(int bump, int boneKind)
{
    // bump must be 0 or 1 and boneKind 0 to 2, matching the model[2][3] table.
    if (!D3D11Api_HasDevice() || bump < 0 || bump > 1 || boneKind < 0 || boneKind > 2) return -1;
    ID3D11InputLayout*& layout = D3D11InputLayouts.model[bump][boneKind];
    // A layout already made is reused, so repeated calls are cheap.
    if (layout) return 0;
    if (!Graphics_D3D11_ShaderPack_LoadModel()) return -1;
    // The six common elements end at 48 + 16 = 64. With bump, TANGENT and BINORMAL take 64–88.
    LayoutElement list[12] = {{"POSITION", 0, kF3, 0}, {"NORMAL", 0, kF3, 12},   {"COLOR", 0, kRgba, 24},
                              {"COLOR", 1, kRgba, 28}, {"TEXCOORD", 0, kF4, 32}, {"TEXCOORD", 1, kF4, 48}};
    int count = 6;
    if (bump) {
        list[count++] = {"TANGENT", 0, kF3, 64};
        list[count++] = {"BINORMAL", 0, kF3, 76};
    }
    // Bone data follows the last common or bump element. For example, bump = 1 gives indices at 88
    // and weights at 92–108.
    const UINT d = bump ? 88 : 64;
    if (boneKind >= 1) {
        list[count++] = {"BLENDINDICES", 0, DXGI_FORMAT_R8G8B8A8_UINT, d};
        list[count++] = {"BLENDWEIGHT", 0, kF4, d + 4};
    }
    // The second bone set starts right after the first, at d + 20 (4 bytes of indices plus 16 of
    // weights), and ends at d + 40.
    if (boneKind == 2) {
        list[count++] = {"BLENDINDICES", 1, DXGI_FORMAT_R8G8B8A8_UINT, d + 20};
        list[count++] = {"BLENDWEIGHT", 1, kF4, d + 24};
    }
    // bump = 1, boneKind = 2 gives 612 + 80 * 5 = 1012.
    const int entry = 612 + 80 * (bump + 2 * boneKind);
    const D3D11ShaderCode& code = D3D11ShaderPack.ModelCode[entry];
    // The vertex shader goes into the shared model slot, so it is made once and
    // BaseShaders_Release frees it as a vertex shader.
    void*& shader = D3D11BaseShaderSet.ModelShaders[entry];
    if (!shader && D3D11Dev_CreateVertexShader(code.code, static_cast<SIZE_T>(code.size), nullptr,
                                               reinterpret_cast<ID3D11VertexShader**>(&shader)) != S_OK) {
        LogTextAddWide(u"Graphics_D3D11_InputLayout_Model_Create で頂点シェーダーの作成に失敗しました\n");
        return -1;
    }
    // The layout is created against the same shader code it will be drawn with.
    return CreateLayout(list, count, false, code, &layout) == S_OK ? 0 : -1;
}

int Graphics_D3D11_InputLayout_ReleaseModel()
{
    if (!D3D11Api_HasDevice()) return -1;
    // Both bump rows, three bone kinds each.
    for (auto& bump : D3D11InputLayouts.model) ReleaseAll(bump, 3, D3D11InputLayout_Release);
    return 0;
}

int Graphics_D3D11_VertexBatch_CreateBuffer()
{
    LogTextAddWide(u"標準描画用の頂点バッファの作成.... ");
    // Default usage with no CPU access flags, sized kD3D11BatchBytes, bound as a vertex buffer.
    // Create does not release an earlier buffer first.
    const D3D11_BUFFER_DESC desc{kD3D11BatchBytes, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    if (D3D11Dev_CreateBuffer(&desc, nullptr, &D3D11VertexBatch.vertexBuffer) < 0) {
        LogTextAddWide(u"失敗\n");
        return -1;
    }
    LogTextAddWide(u"成功\n");
    return 0;
}

int Graphics_D3D11_VertexBatch_ReleaseBuffer()
{
    // Unlike the other releases, this one does not check for a device.
    ReleaseAll(&D3D11VertexBatch.vertexBuffer, 1, D3D11Buffer_Release);
    return 0;
}

// ---- The shader pair of 3D drawing ---------------------------------------------------------------------

namespace {

// The entry's object, made on first use; null when it cannot be made.
template <class T>
T* Draw3DObject(int entry, HRESULT (*create)(const void*, SIZE_T, ID3D11ClassLinkage*, T**))
{
    // Objects are cached per entry. Only a successful create fills the slot, so a failed entry is
    // tried again on the next call.
    void*& slot = D3D11BaseShaderSet.Draw3DShaders[entry];
    if (!slot) {
        const D3D11ShaderCode& code = D3D11ShaderPack.Draw3DCode[entry];
        T* made = nullptr;
        // An empty entry (null code) returns null without calling the device.
        if (!code.code || create(code.code, static_cast<SIZE_T>(code.size), nullptr, &made) != S_OK) return nullptr;
        slot = made;
    }
    return static_cast<T*>(slot);
}

}  // namespace

void Graphics_D3D11_Shader_Normal3DEntries(const D3D11Normal3DInputs& in, int* vertexEntry, int* pixelEntry)
{
    const D3D11ShaderPackRecord& p = D3D11ShaderPack;
    // Mode 3 uses row 16. Mode 0 uses row 14 for an alpha target, else row 1 when textured with
    // alpha option 1, else row 0. Other modes use their own value as the row.
    int row = in.blendMode;
    if (row == 3) row = 16;
    else if (row == 0) row = in.alphaTarget ? 14 : (in.hasTexture && in.alphaOption == 1 ? 1 : 0);
    // Rows outside the table fall back to row 0 rather than indexing out of range.
    if (row < 0 || row >= kD3D11BlendRows) row = 0;
    const int G = D3D11BlendModeTable[row][0];
    // S and N are 0 or 1, and F is 0–3, which bounds the vertex entries used below.
    const int S = in.shadowMaps != 0 ? 1 : 0, F = in.fogMode & 3, N = in.alphaCompare ? 1 : 0;
    // Shadow drawing is checked first and ignores fog, lighting and blend: vertex 2360, pixel 2526
    // or 2527.
    if (in.shadowDrawing) {
        *vertexEntry = 2360, *pixelEntry = 2526 + N;
        return;
    }
    // Without lighting the vertex entry depends only on fog (2362–2365) and the pixel entry on N
    // and G.
    if (!in.lighting) {
        *vertexEntry = 2362 + F, *pixelEntry = 2528 + N + 2 * G;
        return;
    }
    int L[6], T[3];
    // Light types outside 0–3 count as 0 (off).
    for (int k = 0; k < 6; ++k) L[k] = in.lightTypes[k] >= 0 && in.lightTypes[k] <= 3 ? in.lightTypes[k] : 0;
    // Only the first three slots are classed: directional (3) becomes class 2, point or spot
    // becomes 1, and off stays 0.
    for (int k = 0; k < 3; ++k) T[k] = L[k] == 3 ? 2 : L[k] != 0 ? 1 : 0;
    const int K6 = p.LightTypeCombo6[L[0]][L[1]][L[2]][L[3]][L[4]][L[5]];
    const int K3 = p.LightTypeCombo3[L[0]][L[1]][L[2]];
    const int M = p.LightClassCombo3[T[0]][T[1]][T[2]];
    // The per-pixel path has two entries per G, seven G values per light combination and 84
    // combinations per shadow state. For S = 0, F = 0, N = 1, G = 2 and K6 = 0, the pixel entry is
    // 8 + 1 + 2 * 2 = 13.
    const int pixelVertex = S * 4 + F, pixelPixel = 8 + N + 2 * (G + 7 * (K6 + 84 * S));
    // The per-pixel pair is used only with more than three lights and when both entries hold code.
    // Otherwise the per-vertex pair is used, for example K3 = 3, F = 1, S = 1 gives vertex 2366 +
    // 3 + 20 * 5 = 2469.
    if (in.enabledLights > 3 && p.Draw3DCode[pixelVertex].size && p.Draw3DCode[pixelPixel].size) {
        *vertexEntry = pixelVertex, *pixelEntry = pixelPixel;
        return;
    }
    *vertexEntry = 2366 + K3 + 20 * (F + 4 * S);
    *pixelEntry = 2542 + N + 2 * (G + 7 * (M + 10 * S));
}

int Graphics_D3D11_Shader_Normal3DDraw_Setup(const D3D11Normal3DInputs& in)
{
    // The 3D pack is loaded on first use. Its failure returns 0 before any entry is chosen.
    if (!D3D11ShaderPack.draw3DLoaded && !Graphics_D3D11_ShaderPack_Load3D()) return 0;
    int vertexEntry = 0, pixelEntry = 0;
    Graphics_D3D11_Shader_Normal3DEntries(in, &vertexEntry, &pixelEntry);
    ID3D11VertexShader* vertex = Draw3DObject(vertexEntry, D3D11Dev_CreateVertexShader);
    if (!vertex) {
        LogTextAddWide(u"Graphics_D3D11_Shader_Normal3DDraw_Setup で頂点シェーダーの作成に失敗しました\n");
        return 0;
    }
    D3D11StateCacheRecord& c = D3D11StateCache;
    // Binding is skipped when the cache already holds this shader, unless ForceReapply is set. The
    // cache is updated only when the call is actually made.
    if ((vertex != c.VertexShader || c.ForceReapply) && D3D11Api_HasDevice()) {
        D3D11Ctx_VSSetShader(vertex, nullptr, 0);
        c.VertexShader = vertex, c.vertexShader2D = 0, c.StateChanged = 1;
    }
    // If the pixel shader cannot be made, 0 is returned with the new vertex shader already bound
    // and recorded in the cache.
    ID3D11PixelShader* pixel = Draw3DObject(pixelEntry, D3D11Dev_CreatePixelShader);
    if (!pixel) {
        LogTextAddWide(u"Graphics_D3D11_Shader_Normal3DDraw_Setup でピクセルシェーダーの作成に失敗しました\n");
        return 0;
    }
    if ((pixel != c.PixelShader || c.ForceReapply) && D3D11Api_HasDevice()) {
        D3D11Ctx_PSSetShader(pixel, nullptr, 0);
        c.PixelShader = pixel, c.pixelShader2D = 0, c.StateChanged = 1;
    }
    return 1;
}

D3D11Normal3DInputs Graphics_D3D11_Shader_Normal3DCurrentInputs()
{
    const D3D11StateCacheRecord& c = D3D11StateCache;
    const D3D11DrawStateRecord& d = D3D11DrawState;
    D3D11Normal3DInputs in{};
    in.blendMode = d.blendMode;
    in.hasTexture = d.textureView != nullptr;
    in.alphaOption = d.alphaOption;
    // alphaTarget is not set here and stays 0, so row 14 is chosen only when a caller fills it.
    in.alphaCompare = d.alphaCompareIndex;
    in.fogMode = c.FogEnable ? c.FogMode : 0;
    in.lighting = c.LightingEnable;
    for (int k = 0; k < 6; ++k) {
        // A disabled slot reads type 0 whatever type it holds, and enabledLights counts the
        // enabled slots.
        in.lightTypes[k] = c.lightEnable[k] ? c.light[k].type : 0;
        in.enabledLights += c.lightEnable[k] ? 1 : 0;
    }
    // Each of the three shadow-map slots in use adds one. Normal3DEntries only tests this count
    // against 0.
    for (int slot = 0; slot < 3; ++slot) in.shadowMaps += ShadowMapUseSlot(slot) > 0 ? 1 : 0;
    in.shadowDrawing = ShadowMapDrawingHandle() >= 0;
    return in;
}

}  // namespace KyLib
