#pragma once
// The plain / _Marshal / _Unpack trio of a device call: the plain wrapper
// runs on the calling thread; its _Marshal form with a trailing flag hands
// the call to the main thread (flag set) through MainThreadCall, packing
// the arguments one pointer-sized word each into a record on the caller's
// stack; its _Unpack form is the procedure the main thread runs.
//
//   int32_t X_Marshal(A... a, int32_t flag) { return MainThreadTrio<&X>::Marshal<X_Unpack>(flag, a...); }
//   int32_t X_Unpack(MainThreadCallRecord* r) { return MainThreadTrio<&X>::Unpack(r); }
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "handle/KyAsyncLoad.h"
#include "win/com.h"

namespace KyLib {

// One pointer-sized word of a main-thread call record per argument.
template <class T>
intptr_t MainThreadPackArgument(T value)
{
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<intptr_t>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        static_assert(sizeof(T) == 4);
        uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        return static_cast<intptr_t>(bits);
    } else {
        return static_cast<intptr_t>(value);
    }
}

template <class T>
T MainThreadUnpackArgument(intptr_t word)
{
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(word);
    } else if constexpr (std::is_floating_point_v<T>) {
        const auto bits = static_cast<uint32_t>(word);
        T value;
        std::memcpy(&value, &bits, 4);
        return value;
    } else {
        return static_cast<T>(word);
    }
}

template <auto Plain>
struct MainThreadTrio;

// The result a main-thread procedure gives for a plain call: the HRESULT,
// the remaining references, the function's own result, or 0 for calls
// without one.
template <class R, class... A, R (*Plain)(A...)>
struct MainThreadTrio<Plain> {
    template <size_t... I>
    static int32_t Call(MainThreadCallRecord* record, std::index_sequence<I...>)
    {
        if constexpr (std::is_void_v<R>) {
            Plain(MainThreadUnpackArgument<A>(record->args[I])...);
            return 0;
        } else {
            return static_cast<int32_t>(Plain(MainThreadUnpackArgument<A>(record->args[I])...));
        }
    }
    static int32_t Unpack(MainThreadCallRecord* record) { return Call(record, std::index_sequence_for<A...>{}); }

    // With the flag set the call goes to the main thread (the record lives
    // on this stack while the caller waits); without, it runs here.
    template <int32_t (*Procedure)(MainThreadCallRecord*)>
    static int32_t Marshal(int32_t flag, A... arguments)
    {
        if (!flag) {
            if constexpr (std::is_void_v<R>) {
                Plain(arguments...);
                return 0;
            } else {
                return static_cast<int32_t>(Plain(arguments...));
            }
        }
        static_assert(sizeof...(A) <= kMainThreadCallArgs);
        MainThreadCallRecord record{};
        record.procedure = Procedure;
        size_t index = 0;
        ((record.args[index++] = MainThreadPackArgument<A>(arguments)), ...);
        return MainThreadCall(&record);
    }
};

// Releases any COM object of a device (null gives 0).
inline ULONG ComObject_Release(IUnknown* object) { return object ? object->Release() : 0; }

}  // namespace KyLib
