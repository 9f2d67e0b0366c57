// The typed-character ring, its start-up, and the IME: composition string,
// clauses, attributes and cursor, the candidate list, results pushed into the
// ring, the IME switch of the main window and the reset after activation.
#include "input/KyKeyInput.h"

#include <algorithm>
#include <cstring>

#include "base/KyClock.h"
#include "base/KyEngineState.h"
#include "base/KyScreenColor.h"
#include "base/KySystemDll.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"
#include "text/KyPrint.h"
#include "win/imm.h"
#include "window/KyWindow.h"

namespace KyLib {

// Keeps all typed-text and IME state in the single InputStringState record, which every function
// here reads and writes. IME window messages enter through ImeMessageHandle, which hands
// composition updates to CompositionMessage, candidate notifications to NotifyMessage and
// reconversion requests to ReconversionRequest. Finished IME results are pushed one UTF-16 unit at
// a time into the typed ring, and TypedCharPop later takes whole characters out of it. Every IME
// call goes through ImeContext and the pointers in RuntimeApiTable, so a missing entry makes that
// call do nothing. Activation only records a reset step with ImeActivationStep, and
// ImeResetPendingRun carries it out later.
constinit InputStringStateRecord InputStringState{};

namespace {

constexpr int kWindowsXpCode = 0x107;
// Window message numbers that ImeMessageHandle switches on.
constexpr UINT kImeStartComposition = 269, kImeEndComposition = 270, kImeComposition = 271;
constexpr UINT kImeSetContext = 641, kImeNotify = 642, kImeRequest = 648;

// The IME functions as the run-time table holds them.
using ImmGetContextProc = decltype(&::ImmGetContext);
using ImmReleaseContextProc = decltype(&::ImmReleaseContext);
using ImmGetOpenStatusProc = decltype(&::ImmGetOpenStatus);
using ImmSetOpenStatusProc = decltype(&::ImmSetOpenStatus);
using ImmNotifyImeProc = decltype(&::ImmNotifyIME);
using ImmGetCandidateListProc = decltype(&::ImmGetCandidateListW);
using ImmGetCompositionStringProc = decltype(&::ImmGetCompositionStringW);
using ImmSetCompositionStringProc = decltype(&::ImmSetCompositionStringW);
using WinnlsEnableImeProc = decltype(&::WINNLSEnableIME);

// Turns an untyped table entry into the typed function pointer; a null entry stays null, and every
// caller tests for that before calling.
template <typename Proc>
Proc Entry(FARPROC entry)
{
    return reinterpret_cast<Proc>(entry);
}

// The input context of a window for the length of one use.
class ImeContext {
public:
    // Without a window or a table entry the context stays null, and every member below then does
    // nothing or reports failure.
    explicit ImeContext(HWND window) : window_(window)
    {
        if (auto get = Entry<ImmGetContextProc>(RuntimeApiTable.ImmGetContext); get && window) context_ = get(window);
    }
    ~ImeContext()
    {
        // Only a context that was actually obtained is released, and it is released against the
        // same window it came from.
        if (auto release = Entry<ImmReleaseContextProc>(RuntimeApiTable.ImmReleaseContext); release && context_)
            release(window_, context_);
    }
    ImeContext(const ImeContext&) = delete;
    ImeContext& operator=(const ImeContext&) = delete;

    explicit operator bool() const { return context_ != nullptr; }
    HIMC get() const { return context_; }

    // Bytes the IME reports (0 for an error), reading at most bytes into buffer.
    int32_t CompositionRead(DWORD index, void* buffer, DWORD bytes) const
    {
        auto read = Entry<ImmGetCompositionStringProc>(RuntimeApiTable.ImmGetCompositionStringW);
        if (!read || !context_) return 0;
        const LONG result = read(context_, index, buffer, bytes);
        if (result < 0) return 0;
        // A negative IME result becomes 0. With a buffer the count is capped at the buffer size;
        // without one the full size the IME needs is returned, which callers use to size a read
        // or, for GCS_CURSORPOS, as a position.
        return buffer && bytes ? std::min<int32_t>(result, static_cast<int32_t>(bytes)) : result;
    }

    void Notify(DWORD action, DWORD index) const
    {
        if (auto notify = Entry<ImmNotifyImeProc>(RuntimeApiTable.ImmNotifyIME); notify && context_)
            notify(context_, action, index, 0);
    }

    void OpenStatusSet(BOOL open) const
    {
        if (auto set = Entry<ImmSetOpenStatusProc>(RuntimeApiTable.ImmSetOpenStatus); set && context_)
            set(context_, open);
    }

    int OpenStatus() const
    {
        auto get = Entry<ImmGetOpenStatusProc>(RuntimeApiTable.ImmGetOpenStatus);
        // The IME status is reduced to 1 or 0; a missing table entry or context counts as closed.
        return get && context_ && get(context_) ? 1 : 0;
    }

    BOOL CompositionSet(DWORD index, const void* data, DWORD bytes) const
    {
        auto set = Entry<ImmSetCompositionStringProc>(RuntimeApiTable.ImmSetCompositionStringW);
        return set && context_ ? set(context_, index, data, bytes, nullptr, 0) : FALSE;
    }

private:
    HWND window_;
    HIMC context_ = nullptr;
};

// Frees the stored candidate list and zeroes its size, so calling it again with nothing stored is
// harmless.
void CandidateListDrop()
{
    InputStringStateRecord& s = InputStringState;
    if (s.candidateList) KY_FREE(s.candidateList);
    s.candidateList = nullptr;
    s.candidateListSize = 0;
}

// The composition string, at most 1024 bytes, always terminated.
void CompositionRead(const ImeContext& context)
{
    InputStringStateRecord& s = InputStringState;
    const int32_t bytes = context.CompositionRead(GCS_COMPSTR, s.composition, 1024);
    // The byte count is halved to UTF-16 units and clamped to 0..512 before the terminator is
    // placed; for example, 6 bytes put the terminator at index 3, and a 0 from an error leaves an
    // empty string.
    s.composition[std::clamp(bytes / 2, 0, 512)] = 0;
}

void CompositionMessage(HWND window, LPARAM flags)
{
    InputStringStateRecord& s = InputStringState;
    ImeContext context(window);
    if (!context) return;
    if (flags & GCS_COMPSTR) CompositionRead(context);
    if (flags & GCS_RESULTSTR) {
        // The result is measured first and only what was read is pushed.
        const int32_t needed = context.CompositionRead(GCS_RESULTSTR, nullptr, 0);
        if (needed > 0) {
            char16_t local[512];
            char16_t* result = local;
            // The needed size is rounded down to an even byte count, so an odd size never leaves
            // half a unit at the end.
            const uint32_t bytes = static_cast<uint32_t>(needed) & ~1u;
            // A 512-unit stack buffer (1024 bytes) covers most results, and the heap is used only
            // for larger ones. If that allocation fails, the result is dropped.
            if (bytes > sizeof local) result = static_cast<char16_t*>(KY_ALLOC(bytes));
            if (result) {
                const int32_t read =
                    context.CompositionRead(GCS_RESULTSTR, result, result == local ? sizeof local : bytes);
                for (int32_t i = 0; i < read / 2; ++i) TypedCharPush(result[i]);
                if (result != local) KY_FREE(result);
            }
        }
        // After a result is delivered, the composition string is read again and the candidate list
        // is dropped.
        CompositionRead(context);
        CandidateListDrop();
    }
    if (flags & GCS_CURSORPOS) {
        const int32_t length = static_cast<int32_t>(std::char_traits<char16_t>::length(s.composition));
        // The IME gives the cursor as a unit position. It is clamped to the string and turned into
        // a character count, so a surrogate pair before the cursor counts as one.
        const int32_t position = std::clamp(context.CompositionRead(GCS_CURSORPOS, nullptr, 0), 0, length);
        const int32_t characters = WideCharCount(s.composition, position);
        if (characters != s.compositionCursor) {
            s.compositionCursor = characters;
            // The candidate list is dropped only when the cursor moves to another character.
            CandidateListDrop();
        }
    }
    if (flags & GCS_COMPCLAUSE)
        s.clauseCount = context.CompositionRead(GCS_COMPCLAUSE, s.clauses, sizeof s.clauses) / 4;
    if (flags & GCS_COMPATTR)
        s.attributeLength = context.CompositionRead(GCS_COMPATTR, s.attributes, sizeof s.attributes);
}

void CandidateListRead(HWND window)
{
    InputStringStateRecord& s = InputStringState;
    DWORD size = 0;
    void* list = nullptr;
    bool readFailed = false;
    {
        ImeContext context(window);
        auto read = Entry<ImmGetCandidateListProc>(RuntimeApiTable.ImmGetCandidateListW);
        if (!context || !read) return;
        // The first call with no buffer asks for the size. The old list is dropped only once a
        // non-empty list is known to exist, so a zero-size reply keeps the current list.
        size = read(context.get(), 0, nullptr, 0);
        if (size == 0) return;
        CandidateListDrop();
        list = KY_ALLOC(size);
        // The second call fills the buffer. If it fails, the buffer is freed and the failure is
        // logged after the context has been released.
        if (list && read(context.get(), 0, static_cast<CANDIDATELIST*>(list), size) == 0) {
            KY_FREE(list);
            list = nullptr;
            readFailed = true;
        }
    }
    if (readFailed) {
        LogFormatAddWide(u"漢字変換候補の取得に失敗しました  BufSize:%d", static_cast<int>(size));
        return;
    }
    if (!list)
        FatalTextFormat(u"漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )",
                        static_cast<int>(size));
    s.candidateList = list;
    s.candidateListSize = static_cast<int32_t>(size);
}

intptr_t NotifyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Guards against re-entry, because pumping messages below can deliver another
    // IMN_SETOPENSTATUS before this one has finished.
    static int32_t openStatusRunning = 0;
    InputStringStateRecord& s = InputStringState;
    switch (wParam) {
    case IMN_CHANGECANDIDATE:
    case IMN_OPENCANDIDATE:
    case IMN_SETCANDIDATEPOS: CandidateListRead(window); break;
    case IMN_CLOSECANDIDATE: CandidateListDrop(); break;
    case IMN_SETOPENSTATUS: {
        if (openStatusRunning) break;
        openStatusRunning = 1;
        DefWindowProcW(window, message, wParam, lParam);
        const int64_t start = GetMicrosecondClock();
        // Pumps messages until PumpMessages returns nonzero or 2000 ticks of GetMicrosecondClock
        // have passed, and only then reads the open status into imeOpen.
        while (WindowHooks.PumpMessages() == 0 && GetMicrosecondClock() - start < 2000) {}
        ImeContext context(window);
        s.imeOpen = context.OpenStatus();
        openStatusRunning = 0;
        break;
    }
    default: DefWindowProcW(window, message, wParam, lParam); break;
    }
    return 0;
}

// Hands the selection (or the whole text) to the IME for reconversion.
intptr_t ReconversionRequest(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    InputStringStateRecord& s = InputStringState;
    InputStringRecord* record = InputStringRecordOf(s.activeInputString);
    if (wParam != IMR_RECONVERTSTRING || !record) {
        DefWindowProcW(window, message, wParam, lParam);
        return 0;
    }
    // A selection counts only when both ends are non-negative. The ends may come in either order,
    // so they are sorted and clamped to the text.
    const bool selected = record->selectionStart >= 0 && record->selectionEnd >= 0;
    int32_t first = 0, units = record->length;
    if (selected) {
        first = std::clamp(std::min(record->selectionStart, record->selectionEnd), 0, record->length);
        units = std::clamp(std::max(record->selectionStart, record->selectionEnd), 0, record->length) - first;
    }
    // The size is the header (32 bytes), the copied units and a 2-byte terminator. For example, a
    // selection from 2 to 5 copies 3 units, giving 3*2+34 = 40 bytes.
    const DWORD size = static_cast<DWORD>(units) * 2 + 34;
    // A call with a zero lParam only asks for the size; the IME then calls again with a buffer of
    // that size.
    if (lParam == 0) return static_cast<intptr_t>(size);
    auto* request = reinterpret_cast<RECONVERTSTRING*>(lParam);
    auto* bytes = reinterpret_cast<uint8_t*>(request);
    *request = RECONVERTSTRING{};
    request->dwSize = size;
    request->dwStrLen = static_cast<DWORD>(units);
    request->dwStrOffset = sizeof(RECONVERTSTRING);
    std::memcpy(bytes + sizeof(RECONVERTSTRING), record->text + first, static_cast<size_t>(units) * 2);
    std::memset(bytes + sizeof(RECONVERTSTRING) + static_cast<size_t>(units) * 2, 0, 2);
    if (selected) {
        // With a selection, the copied text is exactly the selection, so the range to convert
        // covers all of it from offset 0.
        request->dwCompStrOffset = 0;
        request->dwCompStrLen = static_cast<DWORD>(units);
    } else {
        request->dwCompStrOffset = static_cast<DWORD>(record->cursor) * 2;
        request->dwCompStrLen = static_cast<DWORD>(record->length);
    }
    ImeContext context(window);
    // Nothing changes unless the IME accepts both the query and the set.
    if (context && context.CompositionSet(SCS_QUERYRECONVERTSTRING, request, size) &&
        context.CompositionSet(SCS_SETRECONVERTSTRING, request, size)) {
        if (!selected) {
            // The IME's range, kept inside the text.
            const int32_t start = std::clamp(static_cast<int32_t>(request->dwCompStrOffset / 2), 0, record->length);
            const int32_t end =
                std::clamp(start + static_cast<int32_t>(std::min<DWORD>(request->dwCompStrLen, 0x7FFFFFFF)), start,
                           record->length);
            record->selectionStart = start;
            record->selectionEnd = end;
            record->cursor = start;
        }
        // The range that was handed to the IME is deleted from the text.
        InputStringSelectionDelete(record);
    }
    return 0;
}

void ImeReset(int fromStep)
{
    InputStringStateRecord& s = InputStringState;
    ImeContext context(MainWindowState.mainWindow);
    if (!context) return;
    // Runs the steps from fromStep up to 4 in order. Step 1 saves and cancels the composition,
    // step 2 closes the IME, step 3 opens it, and step 4 opens it again and restores the saved
    // composition. A fromStep of 1 therefore does all four.
    for (int step = fromStep; step <= 4; ++step) {
        switch (step) {
        case 1: {
            // The copy is cut to fit savedComposition while leaving room for the terminator.
            const size_t units = std::min(std::char_traits<char16_t>::length(s.composition),
                                          static_cast<size_t>(kSavedCompositionUnits - 1));
            std::memcpy(s.savedComposition, s.composition, units * 2);
            s.savedComposition[units] = 0;
            s.composition[0] = 0;
            s.composing = 0;
            s.compositionCursor = 0;
            context.Notify(NI_COMPOSITIONSTR, CPS_CANCEL);
            break;
        }
        case 2: context.OpenStatusSet(FALSE); break;
        case 3: context.OpenStatusSet(TRUE); break;
        default:
            context.OpenStatusSet(TRUE);
            context.CompositionSet(SCS_SETSTR, s.savedComposition,
                                   static_cast<DWORD>(std::char_traits<char16_t>::length(s.savedComposition) * 2));
            break;
        }
    }
}

// Default red, green and blue values, one entry for each input-string colour slot, applied in
// order by CharCodeBufferStartUp.
constexpr struct {
    uint8_t red, green, blue;
} kDefaultColours[kInputStringColours] = {
    {255, 255, 255}, {0, 0, 0},     {255, 255, 255}, {0, 0, 0},      {128, 128, 128}, {255, 255, 255},
    {0, 0, 0},       {0, 0, 0},     {255, 255, 0},   {0, 255, 255},  {255, 255, 255}, {0, 0, 0},
    {0, 0, 0},       {255, 0, 0},   {255, 255, 255}, {0, 0, 0},      {255, 0, 0},     {0, 0, 0},
    {0, 0, 0},       {255, 255, 0}, {0, 0, 0},       {255, 255, 20}, {0, 0, 0},
};

}  // namespace

int CharCodeBufferStartUp()
{
    InputStringStateRecord& s = InputStringState;
    LogTextAddWide(u"文字コードバッファの初期化を行います... ");
    // The IME setting and the enabled state survive the reset of the whole record; every other
    // field returns to its default value.
    const int32_t useSetting = s.ImeUseSetting, enabled = s.imeEnabled;
    s = InputStringStateRecord{};
    s.ImeUseSetting = useSetting;
    s.imeEnabled = enabled;
    for (int i = 0; i < kInputStringColours; ++i) {
        const auto& c = kDefaultColours[i];
        s.colours.colours[i] = MakeScreenColor(c.red, c.green, c.blue);
    }
    // -1 means no input string is active.
    s.activeInputString = -1;
    s.blinkInterval = 500;
    s.inputFlag = 1;
    LogTextAddWide(u"完了しました\n");
    return 0;
}

// ---- Typed-character ring --------------------------------------------------------------------

int TypedCharPush(char16_t unit)
{
    InputStringStateRecord& s = InputStringState;
    // The ring always keeps one slot empty, so write equal to read means empty and it holds at
    // most kTypedRingUnits-1 units. Push returns -1 when the ring is full, and that unit is lost.
    const int32_t next = s.typedWrite + 1 == kTypedRingUnits ? 0 : s.typedWrite + 1;
    if (next == s.typedRead) return -1;
    s.typed[s.typedWrite] = unit;
    s.typedWrite = next;
    return 0;
}

int TypedCharPop(char16_t* out, int consume)
{
    InputStringStateRecord& s = InputStringState;
    // Both output units are zeroed first, so a single-unit character leaves out[1] at 0.
    out[0] = out[1] = 0;
    if (s.typedRead == s.typedWrite) return 0;
    const int32_t start = s.typedRead;
    auto advance = [](int32_t index) { return index + 1 == kTypedRingUnits ? 0 : index + 1; };
    out[0] = s.typed[s.typedRead];
    s.typedRead = advance(s.typedRead);
    int result = 1;
    // A high surrogate that is not a mapped control key needs its partner. If the partner has not
    // arrived yet, the read position is restored and 0 is returned, so the pair can be taken whole
    // later.
    if (!ControlKeyMapped(out[0]) && out[0] >= 0xD800 && out[0] <= 0xDBFF) {
        if (s.typedRead == s.typedWrite) {
            s.typedRead = start;
            out[0] = 0;
            return 0;
        }
        out[1] = s.typed[s.typedRead];
        s.typedRead = advance(s.typedRead);
        result = 2;
    }
    // With consume at 0 this is a peek: the read position goes back to where it was and the result
    // is the same.
    if (!consume) s.typedRead = start;
    return result;
}

// Returns 1 only for the nine kTyped control codes, which the ring stores as single units.
int ControlKeyMapped(char16_t unit)
{
    switch (unit) {
    case kTypedDelete:
    case kTypedLeft:
    case kTypedRight:
    case kTypedUp:
    case kTypedDown:
    case kTypedHome:
    case kTypedEnd:
    case kTypedPageUp:
    case kTypedPageDown: return 1;
    default: return 0;
    }
}

// Walks the string from the start, stepping over pairs. It returns 1 if index starts a surrogate
// pair, 2 if it is the second half of a pair, 0 for a single unit, and -1 at or past the
// terminator. For a text of "a" followed by one pair, index 0 gives 0, 1 gives 1, 2 gives 2 and 3
// gives -1.
int SurrogatePositionKind(const char16_t* text, int index)
{
    if (!text || index < 0) return -1;
    int i = 0;
    for (;;) {
        if (text[i] == 0) return -1;
        const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (i == index) return pair ? 1 : 0;
        if (pair && i + 1 == index) return 2;
        i += pair ? 2 : 1;
    }
}

// Counts the characters that start in the first n units, stopping early at a terminator. A pair
// that starts at unit n-1 still counts once; for a text of "a" followed by one pair, n=2 gives 2.
int WideCharCount(const char16_t* text, int n)
{
    if (!text) return 0;
    int count = 0;
    for (int i = 0; i < n && text[i] != 0; ++count) {
        const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        i += pair ? 2 : 1;
    }
    return count;
}

// ---- IME --------------------------------------------------------------------------------------

int InputActivityStamp()
{
    InputStringState.lastInputTime = GetMillisecondClock();
    InputStringState.inputFlag = 1;
    return 0;
}

intptr_t ImeMessageHandle(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    InputStringStateRecord& s = InputStringState;
    // Every IME message marks the IME as used and counts as input activity, even one that only
    // reaches default processing.
    s.imeUsed = 1;
    InputActivityStamp();
    const bool afterXp = MainWindowState.osVersion > kWindowsXpCode;
    switch (message) {
    case kImeStartComposition:
        s.compositionCursor = 0;
        s.composing = 1;
        // On systems newer than kWindowsXpCode, starting a composition marks the IME open and
        // ending one marks it closed; older systems leave imeOpen to NotifyMessage.
        if (s.imeOpen == 0 && afterXp) s.imeOpen = 1;
        return 0;
    case kImeEndComposition:
        s.composition[0] = 0;
        s.composing = 0;
        if (afterXp && s.imeOpen == 1) s.imeOpen = 0;
        return 0;
    case kImeComposition: CompositionMessage(window, lParam); return 0;
    // Passes zero display flags to default processing, so the IME is not asked to show its own
    // windows.
    case kImeSetContext: return DefWindowProcW(window, message, wParam, 0);
    case kImeNotify: return NotifyMessage(window, message, wParam, lParam);
    case kImeRequest: return ReconversionRequest(window, message, wParam, lParam);
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

int ImeActivationStep()
{
    InputStringStateRecord& s = InputStringState;
    // Only records that a reset from step 1 is due, and only when the IME is both enabled and
    // open; ImeResetPendingRun performs it.
    if (s.imeEnabled && s.imeOpen) s.imeResetStep = 1;
    return 0;
}

void ImeEnabledApply(int force)
{
    InputStringStateRecord& s = InputStringState;
    // The IME is wanted if the setting asks for it or an input string needs it. The system is
    // called only when that differs from the current state, unless force is set.
    const int32_t wanted = s.ImeUseSetting || s.imeNeeded ? 1 : 0;
    if (wanted == s.imeEnabled && !force) return;
    if (auto enable = Entry<WinnlsEnableImeProc>(RuntimeApiTable.WINNLSEnableIME))
        enable(MainWindowState.mainWindow, wanted);
    s.imeEnabled = wanted;
    // Turning the IME off also drops the candidate list and any composition in progress.
    if (!wanted) {
        CandidateListDrop();
        s.composition[0] = 0;
        s.composing = 0;
    }
}

void ImeCompositionLimitApply(int32_t room)
{
    InputStringStateRecord& s = InputStringState;
    int32_t limit = room;
    // The byte limit is the smaller of room and a positive compositionByteLimit, and a
    // non-positive character limit means no limit.
    if (s.compositionByteLimit > 0) limit = std::min(limit, s.compositionByteLimit);
    const int32_t characterLimit = s.compositionCharLimit > 0 ? s.compositionCharLimit : INT32_MAX;
    const int32_t narrowPage = NarrowCodePage();
    char narrow[kCompositionUnits * 4];
    CodeTextConvert(s.composition, WideCodePage(), narrow, sizeof narrow, narrowPage);
    int32_t at = 0, characters = 0;
    while (narrow[at] != 0) {
        // Walks whole narrow characters, each at least one byte long so the loop always moves
        // forward. For example, with room 5 and 2-byte characters, it keeps 2 characters (4 bytes)
        // and stops before the third.
        const int length = std::max(1, CodeCharByteLength(narrow + at, narrowPage));
        if (at + length > limit || characters + 1 > characterLimit) break;
        at += length;
        ++characters;
    }
    // If the whole string fits, nothing changes. Otherwise the narrow text is cut, converted back,
    // and the IME's composition is cancelled and replaced with the shortened string.
    if (narrow[at] == 0) return;
    narrow[at] = 0;
    CodeTextConvert(narrow, narrowPage, s.composition, sizeof s.composition, WideCodePage());
    ImeContext context(MainWindowState.mainWindow);
    context.Notify(NI_COMPOSITIONSTR, CPS_CANCEL);
    context.CompositionSet(SCS_SETSTR, s.composition,
                           static_cast<DWORD>(std::char_traits<char16_t>::length(s.composition) * 2));
}

int InputStringHandlesDeleteAll()
{
    InputStringStateRecord& s = InputStringState;
    for (int slot = 0; slot < kInputStringMax; ++slot) {
        InputStringRecord& r = s.strings[slot];
        if (!r.used) continue;
        // Before a slot is cleared, its handle is compared with the active one so the active
        // handle does not point at a freed string.
        if (s.activeInputString == InputStringHandleValue(slot, r.checkValue)) s.activeInputString = -1;
        if (r.text) KY_FREE(r.text);
        if (r.narrow) KY_FREE(r.narrow);
        r = InputStringRecord{};
    }
    // With no input strings left, imeNeeded is cleared, so the IME stays on only if ImeUseSetting
    // asks for it.
    s.imeNeeded = 0;
    ImeEnabledApply(0);
    CandidateListDrop();
    s.activeInputString = -1;
    return 0;
}

// The IME reset that the activation asked for runs at the start of the
// editing step.
void ImeResetPendingRun()
{
    InputStringStateRecord& s = InputStringState;
    if (s.imeResetStep == 0) return;
    ImeReset(s.imeResetStep);
    // The pending step is cleared after the reset, so each activation resets the IME once.
    s.imeResetStep = 0;
}

}  // namespace KyLib
