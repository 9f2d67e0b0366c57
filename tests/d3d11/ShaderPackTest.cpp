// The generated shader packs: they decode with the engine's own readers,
// their size tables fit, every entry is a record of the family and
// parameters its number stands for, and the stand-in takes the standard
// vertex shaders with the standard input layouts.
#include <cstring>
#include <vector>

#include "D3D11TestSupport.h"
#include "base/KyEmbeddedData.h"
#include "base/KyPackLz.h"
#include "d3d11/KyD3D11ShaderPacks.h"
#include "d3d11/KyD3D11Shaders.h"
#include "file/KyArchive.h"
#include "win/kyshader.h"

namespace KyTest {
namespace {

using namespace KyLib;

// Holds one decoded pack as three parallel vectors indexed by entry number: the expanded bytes,
// the record read from each entry, and where each entry's code sits in those bytes. Tests can then
// check the records and also hand the raw code to the device.
struct Pack {
    std::vector<uint8_t> bytes;
    std::vector<KyShader::Record> records;        // family kFamilyNone for empty entries
    std::vector<std::pair<size_t, size_t>> code;  // offset and size of each entry
};

// Decodes a copy of a blob (the original stays for the back end's loader,
// which decodes it in place once: then the copy is already decoded).
Pack Decode(const char* blob, size_t length, int entries)
{
    Pack pack;
    // Decoding and expanding both work in place, so they run on this copy and never on the blob
    // itself.
    std::vector<char> text(blob, blob + length);
    // Picks the slot of D3D11ShaderPack.decoded and packedSize that belongs to this blob. Any blob
    // other than these three, such as the model blob, gets slot 3.
    int which = blob == D3D11BaseShaderBlob     ? 0
                : blob == D3D11FilterShaderBlob ? 1
                : blob == D3D11Draw3DShaderBlob ? 2
                                                : 3;
    // If the back end has already decoded this blob in place, the copied text is decoded too, and
    // the back end's stored packed size is used. Otherwise the copy is decoded here, and the call
    // returns the packed length.
    const int64_t packed = D3D11ShaderPack.decoded[which]
                               ? D3D11ShaderPack.packedSize[which]
                               : EmbeddedTextBlobDecode(text.data(), text.size(), text.data(), text.size());
    EXPECT_GT(packed, 0);
    // A packed length of zero or less means decoding failed. The empty pack that comes back makes
    // the callers' size assertions fail, instead of expanding bytes that were never decoded.
    if (packed <= 0) return pack;
    // The first call has no output buffer and asks only for the expanded size. The second call
    // fills a buffer of that size. The result must exceed the size table of 2 bytes per entry.
    const int64_t size = PackLzExpand(text.data(), static_cast<size_t>(packed), nullptr, 0);
    EXPECT_GT(size, 2 * entries);
    pack.bytes.resize(static_cast<size_t>(size));
    EXPECT_EQ(PackLzExpand(text.data(), static_cast<size_t>(packed), pack.bytes.data(), pack.bytes.size()), size);
    // The expanded pack starts with a table of 16-bit sizes, one per entry, followed by all the
    // code back to back. For 257 entries the code therefore begins at byte 514.
    size_t offset = 2 * static_cast<size_t>(entries);
    for (int i = 0; i < entries; ++i) {
        // Sizes are little-endian, low byte first. For example, the bytes 0x10 then 0x02 give
        // 0x0210, which is 528.
        const size_t entrySize = pack.bytes[2 * i] | pack.bytes[2 * i + 1] << 8;
        KyShader::Record record{};
        // A zero size marks an empty entry, which is left unparsed. Its record and code span are
        // still pushed, so every vector stays aligned to the entry numbers.
        if (entrySize) {
            EXPECT_LE(offset + entrySize, pack.bytes.size()) << i;
            EXPECT_TRUE(KyShader::RecordRead(pack.bytes.data() + offset, entrySize, &record)) << i;
        }
        pack.records.push_back(record);
        pack.code.emplace_back(offset, entrySize);
        offset += entrySize;
    }
    // After the last entry the running offset must land exactly at the end: the sizes account for
    // every byte, with nothing left over.
    EXPECT_EQ(offset, pack.bytes.size());
    return pack;
}

TEST(ShaderPacks, EntriesAreTheRecordsTheirNumbersStandFor)
{
    const Pack base = Decode(D3D11BaseShaderBlob, D3D11BaseShaderBlobLength, kD3D11BaseShaderCount);
    // The base pack's entry count is pinned, so the fixed indices below stay meaningful.
    ASSERT_EQ(base.records.size(), 257u);
    struct Case {
        int entry;
        KyShader::Stage stage;
        KyShader::Family family;
        std::vector<int> parameters;
    };
    // Entry numbers are written as the sums they are built from. For example, 7 + 3 * 2 + 1 = 14
    // is the untextured pixel entry with parameters {3, 1}, and 21 + 8 + 0 + 2 + 0 = 31 is the
    // textured entry with parameters {-1, 1, 0, 1, 0}.
    const Case cases[] = {
        {0, KyShader::kStageVertex, KyShader::kVertex2D, {0}},
        {6, KyShader::kStageVertex, KyShader::kVertex3D, {6}},
        {7 + 3 * 2 + 1, KyShader::kStagePixel, KyShader::kPixelUntextured, {3, 1}},
        {21 + 1 * 8 + 0 * 4 + 1 * 2 + 0, KyShader::kStagePixel, KyShader::kPixelTextured, {-1, 1, 0, 1, 0}},
        {77, KyShader::kStagePixel, KyShader::kPixelTextured, {0, 0, 0, 0, 0}},
        {244, KyShader::kStagePixel, KyShader::kPixelTextured, {2, 6, 1, 1, 1}},
        {246, KyShader::kStagePixel, KyShader::kPixelMask, {1, -1}},
        {249, KyShader::kStagePixel, KyShader::kPixelMask, {0, 2}},
        {255, KyShader::kStageVertex, KyShader::kVertexTransfer, {}},
        {256, KyShader::kStagePixel, KyShader::kPixelTransfer, {}},
    };
    for (const Case& c : cases) {
        const KyShader::Record& r = base.records[c.entry];
        EXPECT_EQ(r.stage, c.stage) << c.entry;
        EXPECT_EQ(r.family, c.family) << c.entry;
        // Only the first parameterCount parameters are compared, so an entry whose case lists no
        // parameters must have a count of zero.
        EXPECT_EQ(std::vector<int>(r.parameters, r.parameters + r.parameterCount), c.parameters) << c.entry;
    }
    const Pack filter = Decode(D3D11FilterShaderBlob, D3D11FilterShaderBlobLength, kD3D11FilterShaderCount);
    ASSERT_EQ(filter.records.size(), 256u);
    // Index 2 * 64 + 1 * 16 + 3 * 4 + 0 = 156. Its first four parameters are expected to be the
    // base-4 digits of that index, in the order {2, 1, 3, 0}.
    const KyShader::Record& mix = filter.records[2 * 64 + 1 * 16 + 3 * 4 + 0];
    EXPECT_EQ(std::vector<int>(mix.parameters, mix.parameters + 4), (std::vector<int>{2, 1, 3, 0}));
    const Pack model = Decode(D3D11ModelShaderBlob, D3D11ModelShaderBlobLength, kD3D11ModelShaderCount);
    ASSERT_EQ(model.records.size(), 2456u);
    // Every entry has the stage of its table.
    for (int table = 1; table <= KyShader::kModelTableCount; ++table)
        for (int entry = KyShader::ModelTableStart(table); entry < KyShader::ModelTableStart(table + 1); ++entry)
            ASSERT_EQ(model.records[entry].stage,
                      KyShader::kModelTables[table - 1].vertex ? KyShader::kStageVertex : KyShader::kStagePixel)
                << "table " << table << " entry " << entry;
    // Entry 612 + 80 * 5 = 1012 has 12 inputs. The same entry is expected to be a vertex entry in
    // the three-dimensional test below.
    EXPECT_EQ(model.records[612 + 80 * 5].inputCount, 12);
    const Pack draw3D = Decode(D3D11Draw3DShaderBlob, D3D11Draw3DShaderBlobLength, kD3D11Draw3DShaderCount);
    ASSERT_EQ(draw3D.records.size(), 2822u);
    // Spot checks of the stage at chosen entries across the Draw3D pack, including its first and
    // last entries, 0 and 2821.
    for (int entry : {0, 7, 2360, 2366, 2525}) EXPECT_EQ(draw3D.records[entry].stage, KyShader::kStageVertex) << entry;
    for (int entry : {8, 2359, 2526, 2528, 2821})
        EXPECT_EQ(draw3D.records[entry].stage, KyShader::kStagePixel) << entry;
}

class ShaderPackDevice : public D3D11Test {};

TEST_F(ShaderPackDevice, StandardShadersAndLayoutsAreAccepted)
{
    // A device must exist before any shader object or input layout can be created from the pack's
    // code.
    ASSERT_EQ(SetUpDevice(), 0);
    const Pack base = Decode(D3D11BaseShaderBlob, D3D11BaseShaderBlobLength, kD3D11BaseShaderCount);
    ASSERT_EQ(base.records.size(), 257u);
    // Each entry is created as a vertex or pixel shader according to its record's stage, then
    // released at once. That is why the counts checked at the end are zero.
    for (int entry = 0; entry < 257; ++entry) {
        const void* code = base.bytes.data() + base.code[entry].first;
        const size_t size = base.code[entry].second;
        if (base.records[entry].stage == KyShader::kStageVertex) {
            ID3D11VertexShader* shader = nullptr;
            EXPECT_EQ(D3D11Dev_CreateVertexShader(code, size, nullptr, &shader), S_OK) << entry;
            if (shader) D3D11VertexShader_Release(shader);
        } else {
            ID3D11PixelShader* shader = nullptr;
            EXPECT_EQ(D3D11Dev_CreatePixelShader(code, size, nullptr, &shader), S_OK) << entry;
            if (shader) D3D11PixelShader_Release(shader);
        }
    }
    // The input layouts of the standard vertex types and of the transfer.
    using E = D3D11_INPUT_ELEMENT_DESC;
    constexpr auto kV = D3D11_INPUT_PER_VERTEX_DATA;
    // Four floats take 16 bytes, so the element after position4 starts at offset 16. position3
    // takes 12 bytes, so NORMAL starts at 12.
    const E position4{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, kV, 0};
    const E position3{"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, kV, 0};
    // Each pair gives a base entry and the elements fed to its vertex shader. The offsets add up
    // the sizes of the formats: in layout 1, 16 bytes of position plus 4 bytes of colour put
    // TEXCOORD at 20.
    const std::vector<std::pair<int, std::vector<E>>> layouts = {
        {0, {position4, {"COLOR", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 16, kV, 0}}},
        {1,
         {position4,
          {"COLOR", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 16, kV, 0},
          {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 20, kV, 0}}},
        {2,
         {position4,
          {"COLOR", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 16, kV, 0},
          {"COLOR", 1, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 20, kV, 0},
          {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 24, kV, 0},
          {"TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 0, 32, kV, 0}}},
        {5,
         {position3,
          {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, kV, 0},
          {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 24, kV, 0},
          {"COLOR", 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 28, kV, 0},
          {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 32, kV, 0},
          {"TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 0, 40, kV, 0}}},
        {255,
         {{"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, kV, 0},
          {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, kV, 0},
          {"TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 0, 16, kV, 0}}},
    };
    // Each layout is checked against the bytecode of the vertex shader in its entry.
    for (const auto& [entry, elements] : layouts) {
        ID3D11InputLayout* layout = nullptr;
        EXPECT_EQ(
            D3D11Dev_CreateInputLayout(elements.data(), static_cast<UINT>(elements.size()),
                                       base.bytes.data() + base.code[entry].first, base.code[entry].second, &layout),
            S_OK)
            << entry;
        // The layout is released before the pointer is passed to the second creation.
        if (layout) D3D11InputLayout_Release(layout);
        // Without its last element the layout no longer feeds the shader.
        EXPECT_EQ(
            D3D11Dev_CreateInputLayout(elements.data(), static_cast<UINT>(elements.size() - 1),
                                       base.bytes.data() + base.code[entry].first, base.code[entry].second, &layout),
            E_INVALIDARG)
            << entry;
    }
    // Only the vertex shader and input layout counts are checked here. Both must be back to zero
    // after the per-entry releases.
    EXPECT_EQ(D3D11ObjectCounts.VertexShader, 0);
    EXPECT_EQ(D3D11ObjectCounts.InputLayout, 0);
}

}  // namespace
}  // namespace KyTest

namespace KyTest {
namespace {

using namespace KyLib;

// Each test leaves whatever it loads or creates for this teardown. Layouts, the batch buffer and
// the shader objects are released before the packs are freed, and all of this happens before the
// device fixture's own teardown.
class BaseShaders : public D3D11Test {
protected:
    void TearDown() override
    {
        Graphics_D3D11_InputLayout_ReleaseStandard();
        Graphics_D3D11_InputLayout_ReleaseModel();
        Graphics_D3D11_VertexBatch_ReleaseBuffer();
        Graphics_D3D11_BaseShaders_Release();
        Graphics_D3D11_ShaderPack_FreeBase();
        Graphics_D3D11_ShaderPack_Free3D();
        Graphics_D3D11_ShaderPack_FreeModel();
        D3D11Test::TearDown();
    }
};

TEST_F(BaseShaders, PacksLoadOnceWithTheirCombinationTables)
{
    // Loading returns 1 on success, and a second load while the pack is already loaded returns 1
    // as well.
    ASSERT_EQ(Graphics_D3D11_ShaderPack_LoadBase(), 1);
    // A copy of entry 21's code span is kept, so its size can be compared after the pack is freed
    // and loaded again.
    const D3D11ShaderCode first = D3D11ShaderPack.BaseCode[21];
    EXPECT_EQ(Graphics_D3D11_ShaderPack_LoadBase(), 1);
    Graphics_D3D11_ShaderPack_FreeBase();
    EXPECT_EQ(D3D11ShaderPack.BaseCode[21].code, nullptr);
    // Loaded again from the already decoded text: the same table.
    ASSERT_EQ(Graphics_D3D11_ShaderPack_LoadBase(), 1);
    EXPECT_EQ(D3D11ShaderPack.BaseCode[21].size, first.size);
    // The base slot is marked decoded: the blob now holds decoded text, which the Decode helper
    // above also depends on.
    EXPECT_EQ(D3D11ShaderPack.decoded[0], 1);
    // Each entry starts where the one before it ends.
    for (int k = 1; k < kD3D11BaseShaderCount; ++k)
        EXPECT_EQ(D3D11ShaderPack.BaseCode[k].code,
                  D3D11ShaderPack.BaseCode[k - 1].code + D3D11ShaderPack.BaseCode[k - 1].size)
            << k;
    // Spot values of the combination tables that come with the base pack. The last line shows that
    // [0][1][0][0][0][0] gives 0, the same as all zeros.
    const auto& p = D3D11ShaderPack;
    EXPECT_EQ(p.LightTypeCombo6[0][0][0][0][0][0], 0);
    EXPECT_EQ(p.LightTypeCombo6[1][0][0][0][0][0], 1);
    EXPECT_EQ(p.LightTypeCombo6[1][1][0][0][0][0], 2);
    EXPECT_EQ(p.LightTypeCombo6[3][2][1][0][0][0], 35);
    EXPECT_EQ(p.LightTypeCombo6[3][3][3][3][3][3], 83);
    EXPECT_EQ(p.LightTypeCombo6[0][1][0][0][0][0], 0);
    EXPECT_EQ(p.LightTypeCombo3[2][1][0], 5);
    EXPECT_EQ(p.LightTypeCombo3[3][0][0], 10);
    EXPECT_EQ(p.LightTypeCombo3[3][3][3], 19);
    EXPECT_EQ(p.LightClassCombo3[2][1][0], 5);
    EXPECT_EQ(p.LightClassCombo3[2][0][0], 4);
    EXPECT_EQ(p.LightClassCombo3[2][2][2], 9);
    ASSERT_EQ(Graphics_D3D11_ShaderPack_Load3D(), 1);
    // The last Draw3D entry, 2821, must be non-empty, which matches the 2822 records decoded
    // above.
    EXPECT_GT(D3D11ShaderPack.Draw3DCode[2821].size, 0);
}

// The filter archive holds a pixel-shader record per file name, with the
// operation and parameters the name stands for.
TEST_F(BaseShaders, FilterArchiveNamesTheirRecords)
{
    ASSERT_EQ(Graphics_D3D11_ShaderPack_LoadBase(), 1);
    // Loading the base pack also opens the filter archive that the cases below read from.
    ASSERT_EQ(D3D11ShaderPack.filterArchiveOpen, 1);
    struct Case {
        const char* name;
        std::vector<int> parameters;
        uint16_t textures;
    };
    const Case cases[] = {
        {"Mono.pso", {KyShader::kFilterMono}, 1},
        {"Gauss_08Pixel_PS.pso", {KyShader::kFilterGauss, 8}, 1},
        {"Gauss_32Pixel_PS.pso", {KyShader::kFilterGauss, 32}, 1},
        {"DownScaleX4.pso", {KyShader::kFilterDownScale, 4}, 1},
        {"BrightClipFillGreater.pso", {KyShader::kFilterBrightClip, 5, 1}, 1},
        {"BrightClipLess.pso", {KyShader::kFilterBrightClip, 2, 0}, 1},
        {"Hsb_HSB_BASE.pso", {KyShader::kFilterHsb, 0}, 1},
        {"Hsb_HSB_HLOCK.pso", {KyShader::kFilterHsb, 1}, 1},
        {"Level.pso", {KyShader::kFilterLevel}, 3},
        {"GradientMapRev.pso", {KyShader::kFilterGradientMap, 1}, 3},
        {"BasBF_Normal.pso", {KyShader::kFilterBlend, 0}, 3},
        {"BasBF_PMA_Multiple_AOnly.pso", {KyShader::kFilterBlend, 17}, 3},
        {"RGBAMix_Base.pso", {KyShader::kFilterChannelMix, -1, -1, -1, -1}, 3},
        {"RGBAMix_SRSGSBBA.pso", {KyShader::kFilterChannelMix, 0, 1, 2, 7}, 3},
        {"RGBAMix_SGSGSGBR.pso", {KyShader::kFilterChannelMix, 1, 1, 1, 4}, 3},
    };
    ArchiveContext* archive = &D3D11ShaderPack.FilterArchive;
    // Offsets returned by the archive lookup are relative to this image, so each record is read at
    // image + offset.
    const uint8_t* image = ArchiveImagePointer(archive);
    ASSERT_NE(image, nullptr);
    for (const Case& c : cases) {
        uint64_t offset = 0, size = 0;
        ASSERT_EQ(ArchiveEntryLocate(archive, c.name, 1252, &offset, &size), 0) << c.name;
        KyShader::Record record{};
        ASSERT_TRUE(KyShader::RecordRead(image + offset, size, &record)) << c.name;
        EXPECT_EQ(record.stage, KyShader::kStagePixel) << c.name;
        EXPECT_EQ(record.family, KyShader::kPixelFilter) << c.name;
        EXPECT_EQ(std::vector<int>(record.parameters, record.parameters + record.parameterCount), c.parameters)
            << c.name;
        EXPECT_EQ(record.textures, c.textures) << c.name;
        // Every filter record in these cases is expected to declare 8 constant buffers, whether it
        // uses 1 texture or 3.
        EXPECT_EQ(record.constantBuffers, 8) << c.name;
    }
    // Direct3D 9's two-pass colour-space shaders are not among them.
    EXPECT_EQ(ArchiveEntryLocate(archive, "Hsb_RGB_TO_HSB.pso", 1252, nullptr, nullptr), -1);
}

TEST_F(BaseShaders, StartUpObjectsLayoutsAndBatchBuffer)
{
    ASSERT_EQ(SetUpDevice(), 0);
    ASSERT_EQ(Graphics_D3D11_BaseShaders_Create(), 0);
    // 257 objects are created, which is every entry of the base pack, counting vertex and pixel
    // shaders together.
    EXPECT_EQ(D3D11ObjectCounts.VertexShader + D3D11ObjectCounts.PixelShader, 257);
    EXPECT_EQ(GraphicsState.programmableShaders, 1);
    ASSERT_EQ(Graphics_D3D11_InputLayout_CreateStandard(), 0);
    // Eight standard layouts are made. The call log must show at least eight creation calls.
    EXPECT_EQ(D3D11ObjectCounts.InputLayout, 8);
    // At 11_0 vertex colours are B8G8R8A8.
    EXPECT_EQ(GfxDevice.VertexColorArgb, 1);
    EXPECT_GE(CallCount("ID3D11Device::CreateInputLayout"), 8);
    ASSERT_EQ(Graphics_D3D11_VertexBatch_CreateBuffer(), 0);
    // Each of the three start-up stages writes its own success line to the log.
    EXPECT_TRUE(LogHas(u"シェーダーコード関係の初期化.... 成功\r\n"));
    EXPECT_TRUE(LogHas(u"各種 ID3D11InputLayout の作成.... 成功\r\n"));
    EXPECT_TRUE(LogHas(u"標準描画用の頂点バッファの作成.... 成功\r\n"));
    // A second creation releases the first objects.
    ASSERT_EQ(Graphics_D3D11_BaseShaders_Create(), 0);
    // The count stays at 257 rather than doubling, so the second creation released the first set
    // of objects.
    EXPECT_EQ(D3D11ObjectCounts.VertexShader + D3D11ObjectCounts.PixelShader, 257);
    Graphics_D3D11_InputLayout_ReleaseStandard();
    Graphics_D3D11_VertexBatch_ReleaseBuffer();
    Graphics_D3D11_BaseShaders_Release();
    // After the three releases, none of the four kinds of object is left alive.
    EXPECT_EQ(D3D11ObjectCounts.VertexShader + D3D11ObjectCounts.PixelShader + D3D11ObjectCounts.InputLayout +
                  D3D11ObjectCounts.Buffer,
              0);
}

TEST_F(BaseShaders, AFailingRunNamesItsEntry)
{
    // Creations are counted per kind: the 17th pixel shader is entry 2 of
    // the textured run, the 8th vertex shader the transfer's.
    struct Case {
        KyPlatform::D3D11Kind kind;
        int failAt;
        const char16_t* line;
    };
    const Case cases[] = {
        {KyPlatform::D3D11Kind::VertexShader, 3,
         u"標準描画用の複雑な処理を行わない頂点シェーダーオブジェクト No.2 の作成に失敗しました"},
        {KyPlatform::D3D11Kind::PixelShader, 14 + 3,
         u"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャあり ) No.2 の作成に失敗しました"},
        {KyPlatform::D3D11Kind::VertexShader, 8, u"単純転送用の頂点シェーダーオブジェクト No.0 の作成に失敗しました"},
    };
    // Each case gets a fresh device with its own failure knobs, so the per-kind creation counts
    // start from zero each time.
    for (const Case& c : cases) {
        knobs_.failKind = c.kind;
        knobs_.failAt = c.failAt;
        Enable();
        ResetLog();
        ASSERT_EQ(SetUpDevice(), 0);
        EXPECT_EQ(Graphics_D3D11_BaseShaders_Create(), -1);
        EXPECT_TRUE(LogHas(c.line)) << c.failAt;
        // A failed creation leaves programmable shaders switched off.
        EXPECT_EQ(GraphicsState.programmableShaders, 0);
        Graphics_D3D11_BaseShaders_Release();
        Teardown();
    }
    // A layout that cannot be made fails with its line.
    knobs_.failKind = KyPlatform::D3D11Kind::InputLayout;
    // The shaders are all created successfully, and only the eighth input layout fails.
    knobs_.failAt = 8;
    Enable();
    ResetLog();
    ASSERT_EQ(SetUpDevice(), 0);
    ASSERT_EQ(Graphics_D3D11_BaseShaders_Create(), 0);
    EXPECT_EQ(Graphics_D3D11_InputLayout_CreateStandard(), -1);
    EXPECT_TRUE(LogHas(u"単純転送用の ID3D11InputLayout の作成に失敗"));
}

TEST_F(BaseShaders, ThreeDimensionalPairsByLightsFogAndShadows)
{
    // The combination tables come with the base pack.
    ASSERT_EQ(Graphics_D3D11_ShaderPack_LoadBase(), 1);
    struct Case {
        const char* what;
        D3D11Normal3DInputs in;
        int vertex, pixel;
    };
    // Each set of inputs changes only the fields that select the entries. All other fields are
    // value-initialised to zero.
    D3D11Normal3DInputs one{};
    one.lighting = 1;
    one.lightTypes[0] = 3;
    one.enabledLights = 1;
    D3D11Normal3DInputs four = one;
    four.lightTypes[1] = 2, four.lightTypes[2] = 1, four.lightTypes[3] = 1;
    four.enabledLights = 4;
    D3D11Normal3DInputs shadow = four;
    shadow.shadowDrawing = 1;
    shadow.alphaCompare = 1;
    D3D11Normal3DInputs off{};
    off.fogMode = 2;
    off.blendMode = 11;  // class 1
    D3D11Normal3DInputs fogged = one;
    fogged.fogMode = 1;
    fogged.shadowMaps = 2;
    // K6 is read from the table with the light types of four (3, 2, 1, 1), so the expected pixel
    // entry follows whatever the table holds.
    const int K6 = D3D11ShaderPack.LightTypeCombo6[3][2][1][1][0][0];
    // The expected entries are built from sums. One light gives vertex 2376 and pixel 2542 + 2 *
    // 28 = 2598. Fog with shadows gives vertex 2376 + 20 * 5 = 2476 and pixel 2542 + 2 * 98 =
    // 2738.
    const Case cases[] = {
        {"one directional light", one, 2366 + 10, 2542 + 2 * (0 + 7 * 4)},
        {"four lights: per pixel", four, 0, 8 + 2 * (0 + 7 * K6)},
        {"drawing into a shadow map", shadow, 2360, 2527},
        {"lighting off with fog 2", off, 2364, 2528 + 2 * 1},
        {"fog and shadows", fogged, 2366 + 10 + 20 * (1 + 4), 2542 + 2 * (0 + 7 * (4 + 10))},
    };
    ASSERT_EQ(Graphics_D3D11_ShaderPack_Load3D(), 1);
    for (const Case& c : cases) {
        int vertex = -1, pixel = -1;
        // Both outputs start at -1, so an output the selection never writes fails the comparison.
        Graphics_D3D11_Shader_Normal3DEntries(c.in, &vertex, &pixel);
        EXPECT_EQ(vertex, c.vertex) << c.what;
        EXPECT_EQ(pixel, c.pixel) << c.what;
    }
    // The model layouts: bump map and eight bones make 12 elements of
    // 128-byte vertices; a second call finds the layout.
    ASSERT_EQ(SetUpDevice(), 0);
    ASSERT_EQ(Graphics_D3D11_ShaderPack_LoadModel(), 1);
    // Six bump and bone combinations are created. Of these, the 12-element layout and the
    // 6-element layout are each created exactly once.
    for (int bump = 0; bump < 2; ++bump)
        for (int bones = 0; bones < 3; ++bones) EXPECT_EQ(Graphics_D3D11_InputLayout_Model_Create(bump, bones), 0);
    EXPECT_EQ(CallCount("ID3D11Device::CreateInputLayout(12)"), 1);
    EXPECT_EQ(CallCount("ID3D11Device::CreateInputLayout(6)"), 1);
    KyPlatform::D3D11DoubleCalls().clear();
    // With the call log cleared, asking again for bump 1 and bones 2 creates nothing: the layout
    // made earlier is found and used.
    EXPECT_EQ(Graphics_D3D11_InputLayout_Model_Create(1, 2), 0);
    EXPECT_EQ(CallCount("ID3D11Device::CreateInputLayout"), 0);
    EXPECT_TRUE(D3D11ModelEntryIsVertex(612 + 80 * 5));
    EXPECT_FALSE(D3D11ModelEntryIsVertex(48));
    // Bound once: the same selection again sends nothing.
    ASSERT_EQ(Graphics_D3D11_Shader_Normal3DDraw_Setup(one), 1);
    KyPlatform::D3D11DoubleCalls().clear();
    ASSERT_EQ(Graphics_D3D11_Shader_Normal3DDraw_Setup(one), 1);
    EXPECT_EQ(CallCount("ID3D11DeviceContext::VSSetShader") + CallCount("ID3D11DeviceContext::PSSetShader"), 0);
    // The state cache is emptied so it holds no bindings to the shaders and layouts the fixture
    // teardown releases.
    Graphics_D3D11_StateCache_ForgetBindings();
}

}  // namespace
}  // namespace KyTest
