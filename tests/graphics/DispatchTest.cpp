// The dispatch layer: each Gfx_ operation reaches the table of the current
// back end with its arguments unchanged and returns its result.
#include <functional>
#include <utility>

#include "GraphicsTestSupport.h"
#include "RecordFormat.h"

namespace {

using namespace KyLib;
using KyTest::BackendCalls;

// Gives the value for parameter position index, depending only on T and index, so a later call for
// the same position yields exactly what the dispatcher received. Pointers get 0x1000 + 0x40 *
// index, floating types 0.25 + index, everything else 11 + 7 * index: position 2 gives 0x1080,
// 2.25 or 25, so no two positions of one type share a value.
template <class T>
T ArgumentValue(int index)
{
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(static_cast<uintptr_t>(0x1000 + 0x40 * index));
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(0.25 + index);
    } else {
        return static_cast<T>(11 + 7 * index);
    }
}

// Calls the dispatcher with distinct values per position; the text the
// recording back end must have seen.
template <class R, class... P, size_t... I>
std::string CallWithValues(R (*dispatcher)(P...), const char* name, std::index_sequence<I...>)
{
    // The result is dropped; the expected text is rebuilt from the same values, so it matches the
    // recorded entry only if each argument arrived unchanged in its own position.
    dispatcher(ArgumentValue<P>(static_cast<int>(I))...);
    return KyTest::FormatCall(name, ArgumentValue<P>(static_cast<int>(I))...);
}
template <class R, class... P>
std::string CallWithValues(R (*dispatcher)(P...), const char* name)
{
    return CallWithValues(dispatcher, name, std::index_sequence_for<P...>{});
}

// call returns the text the recorder should hold; returns marks a non-void dispatcher;
// callForResult calls again with every argument at position 0 and gives the result as int, or 0
// when void.
struct Operation {
    const char* name;
    std::function<std::string()> call;
    bool returns;
    std::function<int()> callForResult;
};

template <class R, class... P>
int CallForResult(R (*dispatcher)(P...))
{
    if constexpr (std::is_void_v<R>) {
        return 0;
    } else {
        return static_cast<int>(dispatcher(ArgumentValue<P>(0)...));
    }
}

// Expands KY_GFX_OPERATIONS once; result and void entries become Operations with capture-free
// lambdas over Gfx_<name>, while KY_SKIP entries are left out.
std::vector<Operation> PlainOperations()
{
    std::vector<Operation> all;
#define KY_ENTRY(result, name, params, args) \
    all.push_back(                           \
        {#name, [] { return CallWithValues(&Gfx_##name, #name); }, true, [] { return CallForResult(&Gfx_##name); }});
#define KY_ENTRY_VOID(name, params, args) \
    all.push_back(                        \
        {#name, [] { return CallWithValues(&Gfx_##name, #name); }, false, [] { return CallForResult(&Gfx_##name); }});
#define KY_SKIP(result, name, params, args)
    KY_GFX_OPERATIONS(KY_ENTRY, KY_ENTRY_VOID, KY_SKIP)
#undef KY_ENTRY
#undef KY_ENTRY_VOID
#undef KY_SKIP
    return all;
}

class Dispatch : public KyTest::GraphicsTest {};

TEST_F(Dispatch, EveryOperationReachesBothHardwareTablesUnchanged)
{
    const auto operations = PlainOperations();
    // Keeps an expansion with few or no entries from letting the loops below pass without checking
    // anything.
    EXPECT_GT(operations.size(), 70u);
    for (int type : {1, 2}) {
        GfxBackendInstall(type, KyTest::RecordingBackend());
        GraphicsApiType = type;
        for (const Operation& op : operations) {
            BackendCalls().clear();
            const std::string expected = op.call();
            ASSERT_EQ(BackendCalls().size(), 1u) << op.name << " type " << type;
            EXPECT_EQ(BackendCalls()[0], expected) << "type " << type;
            if (op.returns) {
                // A non-zero sentinel tells a forwarded result from a dispatcher returning 0
                // itself; it is reset for the next operation.
                KyTest::BackendResult() = -7;
                EXPECT_EQ(op.callForResult(), -7) << op.name;
                KyTest::BackendResult() = 0;
            }
        }
        GfxBackendInstall(type, nullptr);
    }
}

TEST_F(Dispatch, SoftwareAndMissingTablesDoNothingAndGiveZero)
{
    // Only table 1 is installed, so none of the types 0, 2 and 7 may reach the recorder, and every
    // dispatcher must give 0.
    GfxBackendInstall(1, KyTest::RecordingBackend());
    for (int type : {0, 2, 7}) {
        GraphicsApiType = type;
        for (const Operation& op : PlainOperations()) {
            if (std::string(op.name) == "Frame_SetFrontBufferRefresh") continue;  // the software timer
            EXPECT_EQ(op.callForResult(), 0) << op.name << " type " << type;
        }
    }
    EXPECT_TRUE(BackendCalls().empty());
}

TEST_F(Dispatch, TheOperationsWithDispatchersOfTheirOwn)
{
    GfxBackendInstall(1, KyTest::RecordingBackend());
    GfxBackendInstall(2, KyTest::RecordingBackend());

    // The dialog-box mode always goes to Direct3D 9 and gives 0.
    GraphicsApiType = kGfxBackendDirect3D11;
    // A result of 5 below shows the back end's value passed through; 0 shows the dispatcher
    // answered itself.
    KyTest::BackendResult() = 5;
    EXPECT_EQ(Gfx_Device_SetDialogBoxMode(1), 0);
    // The present goes to the back end only while its device is ready.
    GraphicsState.hardwareReady = 1;
    EXPECT_EQ(Gfx_Frame_Present(), 5);
    // The GDI-use flag is stored; the Direct3D 9 device hears of it.
    EXPECT_EQ(Gfx_Device_SetGdiUse(1), 0);
    // The flag comes back without a back-end call, and SetGdiUse(1) under this type records
    // nothing, as the final list shows.
    EXPECT_EQ(Gfx_Device_GetGdiUse(), 1);
    GraphicsApiType = kGfxBackendDirect3D9;
    EXPECT_EQ(Gfx_Device_SetGdiUse(0), 5);
    // Direct3D 9's end gives 0, Direct3D 11's its own result.
    EXPECT_EQ(Gfx_Backend_Terminate(), 0);
    GraphicsApiType = kGfxBackendDirect3D11;
    EXPECT_EQ(Gfx_Backend_Terminate(), 5);
    // The dialog-box mode is recorded despite the Direct3D 11 type, and only the Direct3D 9
    // SetGdiUse reaches the recorder.
    EXPECT_EQ(BackendCalls(),
              (std::vector<std::string>{"Device_SetDialogBoxMode(1)", "Frame_Present()", "Device_SetGdiUse(0)",
                                        "Backend_Terminate()", "Backend_Terminate()"}));
    // Resets the shared ready flag and GDI flag so later tests start clear.
    GraphicsState.hardwareReady = 0;
    Gfx_Device_SetGdiUse(0);
}

}  // namespace
