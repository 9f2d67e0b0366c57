// Input strings: the kind-9 handles of their own table, and the editing step
// that feeds the active string from the typed-character ring every frame.
#include <algorithm>
#include <cstring>

#include "input/KyInput.h"
#include "input/KyKeyInput.h"
#include "memory/KyMemory.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

// Edits the active input string from the typed-character ring. Each tick first runs any pending
// IME reset, then trims the IME composition to the room the string has left. It then pops
// characters one by one: control codes move the cursor, change the selection, use the clipboard or
// end the string, and every other character goes through Insert's filters and byte limit. A handle
// packs the slot with the check value and the kind bits (0x2400 is 9 << 10). InputStringRecordOf
// accepts a handle only while its slot is used and the check value still matches.
constexpr int32_t kInputStringKindBits = 0x2400;  // kind 9 above a 10-bit check value

bool HasSelection(const InputStringRecord& r) { return r.selectionStart >= 0 && r.selectionEnd >= 0; }

int32_t SelectionLow(const InputStringRecord& r)
{
    // The ends may be in either order and are clamped to the text: with start 7, end 2 and length
    // 5, low is 2 and high is 5.
    return std::clamp(std::min(r.selectionStart, r.selectionEnd), 0, r.length);
}

int32_t SelectionHigh(const InputStringRecord& r)
{
    return std::clamp(std::max(r.selectionStart, r.selectionEnd), 0, r.length);
}

void UnitsRemove(InputStringRecord& r, int32_t at, int32_t count)
{
    // The count is clamped so removal never runs past the end, and the terminator is rewritten.
    // The at value must be within 0 to length.
    count = std::clamp(count, 0, r.length - at);
    std::memmove(r.text + at, r.text + at + count, static_cast<size_t>(r.length - at - count) * 2);
    r.length -= count;
    r.text[r.length] = 0;
}

// Bytes of a character of one or two units in the narrow code page; 0 when
// the page cannot hold it.
int NarrowCharBytes(const char16_t* units, int count)
{
    // One or two units plus a terminator, converted into a 16-byte buffer and then measured.
    const char16_t source[3] = {units[0], count > 1 ? units[1] : char16_t{0}, 0};
    char narrow[16] = {};
    CodeTextConvert(source, WideCodePage(), narrow, sizeof narrow, NarrowCodePage());
    return CodeStrLength(NarrowCodePage(), narrow);
}

// The text's length in the narrow code page; the record's narrow copy is
// brought up to date on the way.
int NarrowTextBytes(InputStringRecord& r)
{
    const uint32_t needed = CodeTextConvert(r.text, WideCodePage(), nullptr, 0x7FFFFFFF, NarrowCodePage());
    // The narrow block grows only when the converted size exceeds it; if allocation fails, the old
    // block is kept.
    if (needed > static_cast<uint32_t>(r.narrowSize)) {
        if (char* grown = static_cast<char*>(KY_ALLOC(needed))) {
            if (r.narrow) KY_FREE(r.narrow);
            r.narrow = grown;
            r.narrowSize = static_cast<int32_t>(needed);
        }
    }
    // Without a big enough block, the length is summed one character at a time, with a surrogate
    // pair measured as one character.
    if (!r.narrow || needed > static_cast<uint32_t>(r.narrowSize)) {
        char16_t local[2];
        int bytes = 0;
        for (int i = 0; i < r.length;) {
            const int units = SurrogatePositionKind(r.text, i) == 1 ? 2 : 1;
            local[0] = r.text[i], local[1] = units == 2 ? r.text[i + 1] : 0;
            bytes += NarrowCharBytes(local, units);
            i += units;
        }
        return bytes;
    }
    CodeTextConvert(r.text, WideCodePage(), r.narrow, static_cast<uint32_t>(r.narrowSize), NarrowCodePage());
    return CodeStrLength(NarrowCodePage(), r.narrow);
}

void SelectionCopy(const InputStringRecord& r)
{
    // A selection whose ends are equal copies an empty string.
    const int32_t low = SelectionLow(r), count = SelectionHigh(r) - low;
    auto* copy = static_cast<char16_t*>(KY_ALLOC(static_cast<size_t>(count + 1) * 2));
    if (!copy) return;
    std::memcpy(copy, r.text + low, static_cast<size_t>(count) * 2);
    copy[count] = 0;
    ClipboardTextPut(copy);
    KY_FREE(copy);
}

void Paste()
{
    const int bytes = ClipboardTextTake(nullptr);
    // Two bytes or fewer holds no more than the terminator, so there is nothing to paste.
    if (bytes <= 2) return;
    auto* text = static_cast<char16_t*>(KY_ALLOC(static_cast<size_t>(bytes)));
    if (!text) return;
    if (ClipboardTextTake(text) == 0) {
        for (const char16_t* p = text; *p; ++p)
            if (*p != u'\r' && *p != u'\n') TypedCharPush(*p);
    }
    KY_FREE(text);
}

// The editor runs inside the message pump, where waiting for the window to
// become active could never end: the keys are read without waiting.
bool ShiftDown() { return KeyStateRead(42) || KeyStateRead(54); }

// Moves the cursor to a new place, extending the selection with Shift and
// clearing it without.
void CursorMove(InputStringRecord& r, int32_t to, bool shift)
{
    if (shift) {
        // Shift with no selection anchors it at the old cursor: with the cursor at 3, Shift+Right
        // gives start 3 and end 4.
        if (!HasSelection(r)) r.selectionStart = r.cursor;
        r.selectionEnd = to;
    } else {
        r.selectionStart = r.selectionEnd = -1;
    }
    r.cursor = to;
}

void Insert(InputStringRecord& r, const char16_t* units, int count)
{
    const InputStringStateRecord& s = InputStringState;
    // A selection is deleted even when the filters below then refuse the character.
    InputStringSelectionDelete(&r);
    if (r.digitsOnly) {
        const char16_t c = units[0];
        const bool digit = count == 1 && c >= u'0' && c <= u'9';
        // A minus sign is taken only at the front, and a point only while the text has none.
        const bool minus = count == 1 && c == u'-' && r.cursor == 0;
        const bool point = count == 1 && c == u'.' && !std::char_traits<char16_t>::find(r.text, r.length, u'.');
        if (!digit && !minus && !point) return;
    }
    // A character the narrow code page cannot hold has no length to limit.
    const int c = NarrowCharBytes(units, count);
    if (c <= 0) return;
    int t = NarrowTextBytes(r);
    // A single-byte-only string refuses any multi-byte character; a double-byte-only string
    // refuses any one-byte character.
    if ((r.singleByteOnly && c != 1) || (r.doubleByteOnly && c == 1)) return;
    // When refusal is set, a character that does not fit is refused if it would reach past the
    // end; otherwise the loop trims from the end.
    if (s.NoOverflowTrim && t + c > r.maximum && r.cursor + count > r.length) return;
    // Drops whole characters from the end until the new one fits. With maximum 10, t 9 and c 2,
    // one 1-byte character is dropped and t becomes 8. The cursor follows the end when it sat
    // there.
    while (t + c > r.maximum && r.length > 0) {
        const int32_t last = SurrogatePositionKind(r.text, r.length - 1) == 2 ? 2 : 1;
        t -= NarrowCharBytes(r.text + r.length - last, last);
        if (r.cursor == r.length) r.cursor -= last;
        UnitsRemove(r, r.length - last, last);
        r.cursor = std::min(r.cursor, r.length);
    }
    if (t + c > r.maximum) return;
    // Leaves one unit of the text block for the terminator.
    if (r.length + count > r.textUnits - 1) return;
    std::memmove(r.text + r.cursor + count, r.text + r.cursor, static_cast<size_t>(r.length - r.cursor) * 2);
    std::memcpy(r.text + r.cursor, units, static_cast<size_t>(count) * 2);
    r.length += count;
    r.cursor += count;
    r.text[r.length] = 0;
}

void Edit(InputStringRecord& r, const char16_t* units, int count)
{
    InputStringStateRecord& s = InputStringState;
    // Codes 3, 22 and 24 are copy, paste and cut; 8 is Backspace, 13 Enter and 27 Esc. Tab, Up and
    // Down are ignored.
    switch (units[0]) {
    case 3:
        if (HasSelection(r)) SelectionCopy(r);
        break;
    case 8:
        if (HasSelection(r)) {
            InputStringSelectionDelete(&r);
        } else if (r.cursor > 0) {
            const int32_t step = SurrogatePositionKind(r.text, r.cursor - 1) == 2 ? 2 : 1;
            r.cursor -= step;
            UnitsRemove(r, r.cursor, step);
        }
        break;
    case 9:
    case kTypedUp:
    case kTypedDown: break;
    case 27:
        // Esc does nothing unless allowed; when allowed it marks the string cancelled and then
        // ends it like Enter.
        if (!r.escAllowed) break;
        r.cancelled = 1;
        [[fallthrough]];
    case 13:
        r.ended = 1;
        // With the string ended, the tick loop stops and the next tick returns at once.
        s.activeInputString = -1;
        break;
    case kTypedDelete:
        if (!HasSelection(r)) {
            if (r.cursor < r.length) UnitsRemove(r, r.cursor, SurrogatePositionKind(r.text, r.cursor) == 1 ? 2 : 1);
        } else {
            // Shift+Delete on a selection cuts it.
            if (ShiftDown()) SelectionCopy(r);
            InputStringSelectionDelete(&r);
        }
        break;
    case 22: Paste(); break;
    case 24:
        if (HasSelection(r)) {
            SelectionCopy(r);
            InputStringSelectionDelete(&r);
        }
        break;
    case kTypedEnd: CursorMove(r, r.length, ShiftDown()); break;
    case kTypedHome: CursorMove(r, 0, ShiftDown()); break;
    case kTypedRight:
        if (r.cursor < r.length)
            CursorMove(r, r.cursor + (SurrogatePositionKind(r.text, r.cursor) == 1 ? 2 : 1), ShiftDown());
        break;
    case kTypedLeft:
        if (r.cursor > 0)
            CursorMove(r, r.cursor - (SurrogatePositionKind(r.text, r.cursor - 1) == 2 ? 2 : 1), ShiftDown());
        break;
    default: Insert(r, units, count); break;
    }
}

}  // namespace

HandleValue InputStringHandleValue(int slot, int check)
{
    // The slot sits in the low bits; the check value with the kind bits sits above
    // kHandleCheckShift.
    return static_cast<HandleValue>(static_cast<uint32_t>(slot) | static_cast<uint32_t>(check | kInputStringKindBits)
                                                                      << kHandleCheckShift);
}

InputStringRecord* InputStringRecordOf(HandleValue handle)
{
    if (handle < 0 || HandleValueKind(handle) != HandleKindInputString) return nullptr;
    const int32_t slot = HandleValueSlot(handle);
    if (slot >= kInputStringMax) return nullptr;
    InputStringRecord& r = InputStringState.strings[slot];
    // A freed or reused slot fails here, because its check value no longer matches the handle's.
    if (!r.used || int64_t{r.checkValue} << kHandleCheckShift != (handle & kHandleCheckMask)) return nullptr;
    return &r;
}

int InputStringSelectionDelete(InputStringRecord* record)
{
    InputStringRecord& r = *record;
    if (!HasSelection(r)) return 0;
    const int32_t low = SelectionLow(r);
    UnitsRemove(r, low, SelectionHigh(r) - low);
    r.cursor = low;
    r.selectionStart = r.selectionEnd = -1;
    // The scroll is kept within the shortened text.
    if (r.scroll > r.length) r.scroll = r.length;
    return 0;
}

int KeyInputEditTick()
{
    // The pending IME reset runs every tick, even when no string is active.
    ImeResetPendingRun();
    InputStringStateRecord& s = InputStringState;
    if (s.activeInputString == -1) return 0;
    InputStringRecord* record = InputStringRecordOf(s.activeInputString);
    // An active handle that no longer names a record gives -1.
    if (!record) return -1;
    if (record->ended) return 0;
    if (s.compositionByteLimit || s.compositionCharLimit)
        ImeCompositionLimitApply(record->maximum - NarrowTextBytes(*record));
    while (!record->ended) {
        char16_t units[2];
        const int count = TypedCharPop(units, 1);
        // The loop ends when the ring holds no complete character, or when Enter or Esc ends the
        // string.
        if (count == 0) return 0;
        InputActivityStamp();
        Edit(*record, units, count);
    }
    return 0;
}

}  // namespace KyLib
