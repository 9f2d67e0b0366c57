// The input method over the system's text input. Composition text and
// committed text from SDL are queued per window and posted as one layer
// message each; the default window procedure takes them in order and sends
// the window WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION and
// WM_IME_ENDCOMPOSITION, so that the context the window reads while it
// handles a message always holds that message's state.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "InputInternal.h"
#include "Modules.h"
#include "TextConvert.h"
#include "UserInternal.h"
#include "win/imm.h"

namespace KyPlatform {
namespace {

// One queued change of a window's composition, applied in queue order by ImeEventDeliver; the
// cursor is already converted from the system's characters.
struct ImeEvent {
    bool commit;  // committed text, else composition text (empty: ended)
    std::u16string text;
    int cursor;  // units
};

// Per-window input-method state, whose address serves as the window's HIMC. There are two
// composing flags because events wait in a queue: composingQueued decides what new system text
// means, and composing decides which WM_IME_* messages the window still needs.
struct ImeContext {
    HWND window = nullptr;
    bool open = true;
    bool composing = false;        // as the window has been told
    bool composingQueued = false;  // as the queued events leave it
    std::u16string composition;
    int cursor = 0;
    std::u16string result;
    std::deque<ImeEvent> events;
};

// Guards every context and its queue. It is not recursive, so ImeEventDeliver drops it before
// calling the window procedure.
std::mutex gImeMutex;
// Node-based: a context's address (its HIMC) stays valid while it exists.
std::map<HWND, ImeContext>& Contexts()
{
    // Allocated once on first use and not freed by this code.
    static auto* contexts = new std::map<HWND, ImeContext>();
    return *contexts;
}

// Takes the user layer's lock alone; callers check this before locking gImeMutex, so the two locks
// are not held together here.
bool ImeEnabledFor(HWND window)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    const WindowObject* object = FindWindowObject(window);
    return object && object->imeEnabled;
}

ImeContext& ContextOfLocked(HWND window)
{
    // operator[] creates a default context (open, not composing) the first time a window is asked
    // for.
    ImeContext& context = Contexts()[window];
    context.window = window;
    return context;
}

ImeContext* ContextFromHandleLocked(HIMC handle)
{
    // Compares addresses over all contexts, so a handle that names no current context yields null
    // instead of being dereferenced.
    for (auto& [window, context] : Contexts())
        if (reinterpret_cast<HIMC>(&context) == handle) return &context;
    return nullptr;
}

// Units of the first n characters of the text.
int UnitsOfCharacters(const std::u16string& text, int characters)
{
    int units = 0;
    // Stops at the text's end if characters runs past it. Example: "a", a surrogate pair, then "b"
    // with 2 characters gives 1 + 2 = 3 units. A high surrogate in the last unit counts as 1.
    for (int i = 0; i < characters && units < static_cast<int>(text.size()); ++i) {
        const char16_t unit = text[static_cast<size_t>(units)];
        units += unit >= 0xD800 && unit <= 0xDBFF && units + 1 < static_cast<int>(text.size()) ? 2 : 1;
    }
    return units;
}

void QueueLocked(ImeContext& context, ImeEvent event)
{
    // One posted message per event, so each kImeEventMessage consumes the front event; messages
    // whose event was cleared later find the queue empty.
    context.events.push_back(std::move(event));
    PostToWindow(context.window, kImeEventMessage, 0, 0);
}

// Drops the system's composition by restarting its text input.
void SystemCompositionDrop()
{
    // Acts only on the SDL thread and while text input is active; otherwise the system's
    // composition is left alone.
    if (!OnSdlThread() || !SDL_IsTextInputActive()) return;
    SDL_StopTextInput();
    SDL_StartTextInput();
}

LONG CopyText(const std::u16string& text, void* buffer, DWORD bytes)
{
    // Byte counts, two per UTF-16 unit, with no terminator.
    const DWORD needed = static_cast<DWORD>(text.size() * 2);
    // A null buffer or zero size asks for the size needed.
    if (!buffer || bytes == 0) return static_cast<LONG>(needed);
    // Rounds the room down to whole units: 5 bytes copies 4, which is two units.
    const DWORD copied = std::min(needed, bytes & ~1u);
    std::memcpy(buffer, text.data(), copied);
    return static_cast<LONG>(copied);
}

// Applies one queued event and tells the window.
void ImeEventDeliver(HWND window)
{
    bool start = false, end = false;
    // The composition parts are always reported as changed; GCS_RESULTSTR is added only for a
    // commit.
    LPARAM flags = GCS_COMPSTR | GCS_COMPATTR | GCS_COMPCLAUSE | GCS_CURSORPOS;
    WPARAM last = 0;
    {
        std::lock_guard<std::mutex> lock(gImeMutex);
        auto found = Contexts().find(window);
        // Also covers messages whose events were cleared by closing or by ImmNotifyIME.
        if (found == Contexts().end() || found->second.events.empty()) return;
        ImeContext& context = found->second;
        const ImeEvent event = std::move(context.events.front());
        context.events.pop_front();
        // An end of composition for a window that was never told one started is dropped with no
        // message.
        if (!event.commit && event.text.empty() && !context.composing) return;
        start = !context.composing;
        if (event.commit) {
            // A commit replaces the result string and empties the composition, so the window reads
            // both from the same state.
            context.result = event.text;
            context.composition.clear();
            context.cursor = 0;
            flags |= GCS_RESULTSTR;
            end = true;
        } else {
            context.composition = event.text;
            // Clamped so GCS_CURSORPOS never exceeds the composition's length.
            context.cursor = std::clamp(event.cursor, 0, static_cast<int>(event.text.size()));
            end = event.text.empty();
        }
        // wParam of WM_IME_COMPOSITION carries the text's last UTF-16 unit, or 0 when the text is
        // empty.
        if (!event.text.empty()) last = event.text.back();
        context.composing = !end;
    }
    // Sent after the lock is dropped so the window procedure can call the Imm functions, which
    // take gImeMutex. Example: a commit arriving while the window is not composing sends start,
    // then composition with the result, then end.
    if (start) CallProcedure(window, WM_IME_STARTCOMPOSITION, 0, 0);
    CallProcedure(window, WM_IME_COMPOSITION, last, flags);
    if (end) CallProcedure(window, WM_IME_ENDCOMPOSITION, 0, 0);
}

}  // namespace

void ImeTextEditing(HWND window, const char* text, int cursorCharacters)
{
    if (!window || !text || !ImeEnabledFor(window)) return;
    std::lock_guard<std::mutex> lock(gImeMutex);
    ImeContext& context = ContextOfLocked(window);
    if (!context.open) return;
    ImeEvent event{false, Utf8ToUtf16(text), 0};
    // composingQueued tracks the state the queue will leave behind: empty text when no composition
    // is queued is dropped here.
    if (event.text.empty() && !context.composingQueued) return;
    // The system's cursor counts characters; the window reads UTF-16 units.
    event.cursor = UnitsOfCharacters(event.text, cursorCharacters);
    context.composingQueued = !event.text.empty();
    QueueLocked(context, std::move(event));
}

bool ImeTextInput(HWND window, const char* text)
{
    // Returns false, so the caller delivers the text as plain typing, when the IME is disabled or
    // closed or no composition is queued.
    if (!window || !text || !ImeEnabledFor(window)) return false;
    std::lock_guard<std::mutex> lock(gImeMutex);
    ImeContext& context = ContextOfLocked(window);
    if (!context.open || !context.composingQueued) return false;
    context.composingQueued = false;
    QueueLocked(context, ImeEvent{true, Utf8ToUtf16(text), 0});
    return true;
}

LRESULT ImeDefaultProcedure(HWND window, UINT message, WPARAM, LPARAM lParam, bool* handled)
{
    *handled = message == kImeEventMessage || message == WM_IME_COMPOSITION;
    // Each kImeEventMessage applies exactly one queued event.
    if (message == kImeEventMessage) {
        ImeEventDeliver(window);
    } else if (message == WM_IME_COMPOSITION && (lParam & GCS_RESULTSTR)) {
        // A window that leaves the result to the default gets it as characters.
        std::u16string result;
        {
            std::lock_guard<std::mutex> lock(gImeMutex);
            auto found = Contexts().find(window);
            if (found != Contexts().end()) result = found->second.result;
        }
        // The result is copied under the lock and posted outside it, one WM_CHAR per UTF-16 unit
        // with a repeat count of 1; a surrogate pair becomes two messages.
        for (char16_t unit : result) PostToWindow(window, WM_CHAR, unit, 1);
    }
    return 0;
}

}  // namespace KyPlatform

using namespace KyPlatform;

HIMC ImmGetContext(HWND window)
{
    // Null when the window's IME is disabled; otherwise the window's context, created on first
    // request, as its handle.
    if (!window || !ImeEnabledFor(window)) return nullptr;
    std::lock_guard<std::mutex> lock(gImeMutex);
    return reinterpret_cast<HIMC>(&ContextOfLocked(window));
}

// Contexts live in the map, so there is nothing to free.
BOOL ImmReleaseContext(HWND, HIMC context) { return context ? TRUE : FALSE; }

BOOL ImmGetOpenStatus(HIMC handle)
{
    std::lock_guard<std::mutex> lock(gImeMutex);
    const ImeContext* context = ContextFromHandleLocked(handle);
    return context && context->open ? TRUE : FALSE;
}

BOOL ImmSetOpenStatus(HIMC handle, BOOL open)
{
    HWND window = nullptr;
    {
        std::lock_guard<std::mutex> lock(gImeMutex);
        ImeContext* context = ContextFromHandleLocked(handle);
        if (!context) return FALSE;
        // Setting the current status again returns TRUE without notifying the window.
        if (context->open == (open != FALSE)) return TRUE;
        context->open = open != FALSE;
        if (!context->open) {
            // Closing drops pending events; if the window was told a composition is in progress,
            // an empty composition is queued so it still gets WM_IME_ENDCOMPOSITION.
            context->events.clear();
            context->composingQueued = false;
            if (context->composing) QueueLocked(*context, ImeEvent{false, u"", 0});
        }
        window = context->window;
    }
    // The system call and the post happen outside gImeMutex; the window is notified on opening as
    // well as on closing.
    if (!open) SystemCompositionDrop();
    PostToWindow(window, WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
    return TRUE;
}

BOOL ImmGetConversionStatus(HIMC, DWORD* conversion, DWORD* sentence)
{
    // No conversion modes are reported: both outputs are zeroed and the call fails.
    if (conversion) *conversion = 0;
    if (sentence) *sentence = 0;
    return FALSE;
}

BOOL ImmNotifyIME(HIMC handle, DWORD action, DWORD index, DWORD)
{
    // Only cancelling or completing the composition string is supported.
    if (action != NI_COMPOSITIONSTR || (index != CPS_CANCEL && index != CPS_COMPLETE)) return FALSE;
    {
        std::lock_guard<std::mutex> lock(gImeMutex);
        ImeContext* context = ContextFromHandleLocked(handle);
        if (!context) return FALSE;
        const std::u16string composition = context->composition;
        const bool composing = context->composing;
        context->events.clear();
        context->composingQueued = false;
        // Completion commits the composition the window last saw, not text still queued;
        // cancelling, or completing an empty composition, queues an end instead. Nothing is queued
        // when the window was not told a composition started.
        if (composing)
            QueueLocked(*context, index == CPS_COMPLETE && !composition.empty() ? ImeEvent{true, composition, 0}
                                                                                : ImeEvent{false, u"", 0});
    }
    // The system's own composition is restarted too, so its next editing text starts afresh.
    SystemCompositionDrop();
    return TRUE;
}

// No candidate lists are offered.
DWORD ImmGetCandidateListW(HIMC, DWORD, CANDIDATELIST*, DWORD) { return 0; }

DWORD ImmGetCandidateListCountW(HIMC, DWORD* listCount)
{
    if (listCount) *listCount = 0;
    return 0;
}

LONG ImmGetCompositionStringW(HIMC handle, DWORD index, void* buffer, DWORD bytes)
{
    std::lock_guard<std::mutex> lock(gImeMutex);
    const ImeContext* context = ContextFromHandleLocked(handle);
    if (!context) return IMM_ERROR_GENERAL;
    const std::u16string& composition = context->composition;
    switch (index) {
    case GCS_COMPSTR: return CopyText(composition, buffer, bytes);
    case GCS_RESULTSTR: return CopyText(context->result, buffer, bytes);
    // Returned directly, in UTF-16 units.
    case GCS_CURSORPOS: return context->cursor;
    case GCS_COMPATTR: {
        // The whole composition is input not yet converted.
        const DWORD n = static_cast<DWORD>(composition.size());
        if (!buffer || bytes == 0) return static_cast<LONG>(n);
        const DWORD copied = std::min(n, bytes);
        // One attribute byte per UTF-16 unit; a buffer smaller than the composition gets a prefix.
        std::memset(buffer, ATTR_INPUT, copied);
        return static_cast<LONG>(copied);
    }
    case GCS_COMPCLAUSE: {
        // One clause over the whole composition.
        if (composition.empty()) return 0;
        // Clause offsets in units: a 5-unit composition gives {0, 5}, 8 bytes.
        const DWORD clause[2] = {0, static_cast<DWORD>(composition.size())};
        if (!buffer || bytes == 0) return sizeof clause;
        // Copies whole DWORDs only: 7 bytes of room copies 4, the first offset alone.
        const DWORD copied = std::min<DWORD>(sizeof clause, bytes & ~3u);
        std::memcpy(buffer, clause, copied);
        return static_cast<LONG>(copied);
    }
    // Any other index, including combined flags, has no data.
    default: return IMM_ERROR_NODATA;
    }
}

// Setting the composition from the application is not supported.
BOOL ImmSetCompositionStringW(HIMC, DWORD, const void*, DWORD, const void*, DWORD) { return FALSE; }

namespace {
// The entry points exposed for the module declared below.
const KyPlatform::ModuleExport kImm32Exports[] = {
    KY_EXPORT(ImmGetContext),
    KY_EXPORT(ImmReleaseContext),
    KY_EXPORT(ImmGetOpenStatus),
    KY_EXPORT(ImmGetConversionStatus),
    KY_EXPORT(ImmNotifyIME),
    KY_EXPORT(ImmSetOpenStatus),
    KY_EXPORT(ImmGetCandidateListW),
    KY_EXPORT(ImmGetCandidateListCountW),
    KY_EXPORT(ImmGetCompositionStringW),
    KY_EXPORT(ImmSetCompositionStringW),
};
}  // namespace
namespace KyPlatform {
KY_MODULE(kImm32Module, u"Imm32.dll", kImm32Exports);
}  // namespace KyPlatform
