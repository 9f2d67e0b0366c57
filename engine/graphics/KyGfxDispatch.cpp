/*
 * Builds the back-end tables and the Gfx_ dispatchers from KY_GFX_OPERATIONS. Each dispatcher
 * reads GraphicsApiType, takes that type's table (the fixed software table or one installed by
 * GfxBackendInstall) and calls the entry, returning the zero result when the entry is null.
 * Hardware tables must be installed before Gfx_Backend_Initialize, which tries Direct3D 11 and
 * then Direct3D 9 and sets GraphicsApiType to the first that starts. GfxBackendTemplate makes
 * tables of placeholders that report once and return -1. The S operations run their own bodies
 * here instead of forwarding.
 */
#include "graphics/KyGfxDispatch.h"

#include <atomic>
#include <cstring>

#include "base/KyNotBuilt.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsRestore.h"
#include "log/KyLog.h"

namespace KyLib {

// Stays software until Gfx_Backend_Initialize picks otherwise, so dispatchers called earlier reach
// the software table.
constinit int32_t GraphicsApiType = kGfxBackendSoftware;
constinit GfxDeviceRecord GfxDevice{};

namespace {

// The software renderer's table: only the operations with a branch of their
// own; everything else quietly does nothing.
constexpr GfxBackendOps MakeSoftwareOps()
{
    GfxBackendOps ops{};
    ops.Backend_Initialize = SoftBackendInitialize;
    ops.Backend_Terminate = SoftBackendTerminate;
    ops.Frame_SetFrontBufferRefresh = SoftFrameSetFrontBufferRefresh;
    return ops;
}

// Only these three entries are set; every other software dispatch returns 0 or does nothing.
constexpr GfxBackendOps gSoftwareOps = MakeSoftwareOps();
// Indexed by back-end type. Slot 0 is never written, since GfxBackendInstall refuses the software
// type.
constinit const GfxBackendOps* gHardwareOps[3] = {nullptr, nullptr, nullptr};
constinit int32_t gGdiUse = 0;
// One flag per type, so a table's null entries are logged on its first non-null installation only,
// even when installs run concurrently.
constinit std::atomic<bool> gEmptyEntriesLogged[3] = {false, false, false};

const GfxBackendOps* CurrentOps() { return GfxBackendOpsOf(GraphicsApiType); }

// Uses every parameter of a placeholder so that none counts as unused.
template <class... T>
void Ignore(const T&...)
{
}

// The placeholders of the template tables, one per operation and back end.
template <int Type>
struct NotBuiltEntries {
// Each placeholder has its own static flag, so each operation reports once per back end yet
// returns -1 on every call.
#define KY_GFX_NOT_BUILT(result, name, params, args)                                                         \
    static result name params                                                                                \
    {                                                                                                        \
        Ignore args;                                                                                         \
        static std::atomic<bool> reported{false};                                                            \
        if (!reported.exchange(true))                                                                        \
            NotBuiltReport(Type == kGfxBackendDirect3D9 ? "Graphics_D3D9_" #name : "Graphics_D3D11_" #name); \
        return result(-1);                                                                                   \
    }
#define KY_GFX_NOT_BUILT_VOID(name, params, args)                                                            \
    static void name params                                                                                  \
    {                                                                                                        \
        Ignore args;                                                                                         \
        static std::atomic<bool> reported{false};                                                            \
        if (!reported.exchange(true))                                                                        \
            NotBuiltReport(Type == kGfxBackendDirect3D9 ? "Graphics_D3D9_" #name : "Graphics_D3D11_" #name); \
    }
    // The S operations are included too, so a template has a placeholder in every entry.
    KY_GFX_OPERATIONS(KY_GFX_NOT_BUILT, KY_GFX_NOT_BUILT_VOID, KY_GFX_NOT_BUILT)
#undef KY_GFX_NOT_BUILT
#undef KY_GFX_NOT_BUILT_VOID

    static GfxBackendOps Table()
    {
        GfxBackendOps ops{};
#define KY_GFX_TEMPLATE_ENTRY(result, name, params, args) ops.name = name;
#define KY_GFX_TEMPLATE_ENTRY_VOID(name, params, args) ops.name = name;
        KY_GFX_OPERATIONS(KY_GFX_TEMPLATE_ENTRY, KY_GFX_TEMPLATE_ENTRY_VOID, KY_GFX_TEMPLATE_ENTRY)
#undef KY_GFX_TEMPLATE_ENTRY
#undef KY_GFX_TEMPLATE_ENTRY_VOID
        return ops;
    }
};

// One log line naming the null entries of a table.
void LogEmptyEntries(int type, const GfxBackendOps& ops)
{
    char16_t line[2048] = u"";
    size_t used = 0;
    struct Collect {
        char16_t* line;
        size_t* used;
    } collect{line, &used};
    // The lambda captures nothing, so it converts to GfxEntryVisitor; its state travels through
    // user.
    GfxBackendVisitEntries(
        ops,
        [](const char* name, bool filled, void* user) {
            auto* c = static_cast<Collect*>(user);
            if (filled) return;
            const size_t length = std::strlen(name);
            // A name is skipped when it, a separator and the terminator would not fit. With 2040
            // units used, a 5-letter name is dropped, yet a later 3-letter one still fits.
            if (*c->used + length + 3 >= 2048) return;
            if (*c->used) c->line[(*c->used)++] = u' ';
            for (size_t i = 0; i < length; ++i) c->line[(*c->used)++] = static_cast<char16_t>(name[i]);
            c->line[*c->used] = 0;
        },
        &collect);
    // A table with every entry filled logs nothing.
    if (used == 0) return;
    LogFormatAddWide(
        type == kGfxBackendDirect3D9 ? u"Direct3D 9 back end without: %s" : u"Direct3D 11 back end without: %s", line);
}

}  // namespace

int GfxBackendInstall(int type, const GfxBackendOps* ops)
{
    if (!GfxBackendIsHardware(type)) return -1;
    gHardwareOps[type] = ops;
    // The flag is set only when ops is non-null, so removing a table first does not use up its
    // log.
    if (ops && !gEmptyEntriesLogged[type].exchange(true)) LogEmptyEntries(type, *ops);
    return 0;
}

const GfxBackendOps* GfxBackendOpsOf(int type)
{
    // Any type other than 1 or 2, unknown values included, gets the software table.
    if (GfxBackendIsHardware(type)) return gHardwareOps[type];
    return &gSoftwareOps;
}

GfxBackendOps GfxBackendTemplate(int type)
{
    // Any type other than Direct3D 9 yields the Direct3D 11 template.
    return type == kGfxBackendDirect3D9 ? NotBuiltEntries<kGfxBackendDirect3D9>::Table()
                                        : NotBuiltEntries<kGfxBackendDirect3D11>::Table();
}

void GfxBackendVisitEntries(const GfxBackendOps& ops, GfxEntryVisitor visit, void* user)
{
#define KY_GFX_VISIT(result, name, params, args) visit(#name, ops.name != nullptr, user);
#define KY_GFX_VISIT_VOID(name, params, args) visit(#name, ops.name != nullptr, user);
    KY_GFX_OPERATIONS(KY_GFX_VISIT, KY_GFX_VISIT_VOID, KY_GFX_VISIT)
#undef KY_GFX_VISIT
#undef KY_GFX_VISIT_VOID
}

bool GfxOperationIsDirect3D9Only(const char* name)
{
#define KY_GFX_NAME_ONLY(name) #name,
    static constexpr const char* kNames[] = {KY_GFX_DIRECT3D9_ONLY(KY_GFX_NAME_ONLY)};
#undef KY_GFX_NAME_ONLY
    for (const char* only : kNames)
        if (std::strcmp(only, name) == 0) return true;
    return false;
}

// The public calls that reach a dispatcher have refused a thread that may
// not make graphics calls on entry; a dispatcher only forwards.
#define KY_GFX_DEFINE(result, name, params, args)            \
    result Gfx_##name params                                 \
    {                                                        \
        const GfxBackendOps* ops = CurrentOps();             \
        return ops && ops->name ? ops->name args : result{}; \
    }
// A null table or entry makes a void dispatch do nothing.
#define KY_GFX_DEFINE_VOID(name, params, args)   \
    void Gfx_##name params                       \
    {                                            \
        const GfxBackendOps* ops = CurrentOps(); \
        if (ops && ops->name) ops->name args;    \
    }
// An S operation calls Gfx_Special_<name>, which must be declared before the expansion at the end
// of the file.
#define KY_GFX_DEFINE_SPECIAL(result, name, params, args) \
    result Gfx_##name params { return Gfx_Special_##name args; }

namespace {

// Selection: Direct3D 11, then Direct3D 9, then the software renderer; the
// log names the one chosen.
int Gfx_Special_Backend_Initialize()
{
    // With hardware forbidden, the loop is skipped and the software renderer starts directly.
    if (!GraphicsState.hardwareForbidden) {
        for (int type : {kGfxBackendDirect3D11, kGfxBackendDirect3D9}) {
            // Set before the call so that dispatches made while a back end initialises reach its
            // own table. A failed type stays set only until the next try.
            GraphicsApiType = type;
            const GfxBackendOps* ops = gHardwareOps[type];
            if (ops && ops->Backend_Initialize && ops->Backend_Initialize() >= 0) {
                LogTextAddWide(type == kGfxBackendDirect3D11 ? u"描画には Direct3D 11 を使用します\n"
                                                             : u"描画には Direct3D 9 を使用します\n");
                return 0;
            }
        }
    }
    GraphicsApiType = kGfxBackendSoftware;
    // Called directly rather than through the table, whose entry is this same function.
    const int result = SoftBackendInitialize();
    if (result >= 0) LogTextAddWide(u"描画にはソフトウェアレンダラーを使用します\n");
    return result;
}

int Gfx_Special_Backend_Terminate()
{
    const GfxBackendOps* ops = CurrentOps();
    // Terminates whichever back end is current; the display list is freed whatever the result.
    const int result = ops && ops->Backend_Terminate ? ops->Backend_Terminate() : 0;
    FreeDisplayInfoList();
    // A Direct3D 9 termination result is dropped and 0 returned.
    return GraphicsApiType == kGfxBackendDirect3D9 ? 0 : result;
}

int Gfx_Special_Frame_Present()
{
    // Until hardware is ready, the software present runs whatever type is selected. Once it is
    // ready, a software type presents nothing here.
    if (!GraphicsState.hardwareReady) return SoftFramePresent();
    const GfxBackendOps* ops = CurrentOps();
    if (!GfxBackendIsHardware(GraphicsApiType)) return 0;
    return ops && ops->Frame_Present ? ops->Frame_Present() : 0;
}

int Gfx_Special_Device_SetDialogBoxMode(int flag)
{
    // Always the Direct3D 9 table, whether or not it is current; its result is ignored.
    const GfxBackendOps* ops = gHardwareOps[kGfxBackendDirect3D9];
    if (ops && ops->Device_SetDialogBoxMode) ops->Device_SetDialogBoxMode(flag);
    return 0;
}

int Gfx_Special_Device_SetGdiUse(int flag)
{
    // Stored even when not forwarded, so Gfx_Device_GetGdiUse returns the last request on every
    // back end.
    gGdiUse = flag;
    if (GraphicsState.hardwareReady && GraphicsApiType == kGfxBackendDirect3D9) {
        const GfxBackendOps* ops = gHardwareOps[kGfxBackendDirect3D9];
        if (ops && ops->Device_SetGdiUse) return ops->Device_SetGdiUse(flag);
    }
    return 0;
}

}  // namespace

// Defines one Gfx_ function per operation: forwarding for X and V, a call to the Gfx_Special_ body
// for S.
KY_GFX_OPERATIONS(KY_GFX_DEFINE, KY_GFX_DEFINE_VOID, KY_GFX_DEFINE_SPECIAL)

int Gfx_Device_GetGdiUse() { return gGdiUse; }

}  // namespace KyLib
