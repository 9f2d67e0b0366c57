#pragma once
// Typed text, the IME and input strings. The window procedure puts typed
// characters and editing keys into the typed-character ring; IME results
// arrive there too. The active input string takes the ring's characters every
// frame and is edited with the cursor keys, selection, the clipboard, length
// limits and character filters.
#include <cstdint>

#include "handle/KyHandle.h"
#include "win/types.h"

namespace KyLib {

constexpr int kTypedRingUnits = 1025;  // holds at most 1024 units
constexpr int kCompositionUnits = 1025;
constexpr int kSavedCompositionUnits = 512;
constexpr int kImeClauseMax = 1024;
constexpr int kImeAttributeMax = 1024;
constexpr int kInputStringMax = 256;
constexpr int kInputStringColours = 23;

// Control codes of the typed ring for the editing keys.
constexpr char16_t kTypedDelete = 0x10, kTypedLeft = 0x1D, kTypedRight = 0x1C, kTypedUp = 0x1E, kTypedDown = 0x1F,
                   kTypedHome = 0x1A, kTypedEnd = 0x19, kTypedPageUp = 0x17, kTypedPageDown = 0x15;

struct InputStringRecord {
    int32_t used;  // 1 when the slot holds a string
    int32_t checkValue;
    int32_t ended;           // set by Enter or Esc
    int32_t cancelled;       // set by Esc
    int32_t length;          // UTF-16 units
    int32_t maximum;         // bytes in the current narrow code page
    int32_t selectionStart;  // -1 when nothing is selected; the two ends in either order
    int32_t selectionEnd;
    int32_t scroll;      // at most the length
    int32_t cursor;      // units
    char16_t* text;      // owned
    char* narrow;        // owned copy in the narrow code page
    int32_t narrowSize;  // bytes of the narrow copy's block
    int32_t escAllowed;
    int32_t singleByteOnly;
    int32_t digitsOnly;
    int32_t doubleByteOnly;
    int32_t textUnits;  // units the text block holds, terminator included
};

// Input-string drawing colours; colours 7, 12 and 18 have a companion value.
struct InputStringColourSet {
    uint32_t colours[kInputStringColours];
    int32_t companions[3];
};

struct InputStringStateRecord {
    char16_t typed[kTypedRingUnits];
    int32_t typedRead;  // empty when read = write
    int32_t typedWrite;
    int32_t composing;
    int32_t compositionCursor;  // characters
    char16_t composition[kCompositionUnits];
    char16_t savedComposition[kSavedCompositionUnits];
    void* candidateList;  // null while the IME shows no candidates
    int32_t candidateListSize;
    int32_t ImeUseSetting;  // kept; 1 keeps the IME enabled for the window
    int32_t imeNeeded;
    int32_t imeEnabled;  // kept; the state last applied to the window
    int32_t imeOpen;
    int32_t compositionByteLimit;
    int32_t compositionCharLimit;
    int32_t imeResetStep;  // 1 to 4 while an IME reset is pending
    int32_t clauses[kImeClauseMax];
    int32_t clauseCount;
    uint8_t attributes[kImeAttributeMax];
    int32_t attributeLength;
    int32_t imeUsed;
    InputStringColourSet colours;
    int32_t NoOverflowTrim;  // 1 refuses characters that do not fit instead of trimming
    uint32_t lastInputTime;
    int32_t inputFlag;
    int32_t blinkInterval;
    HandleValue activeInputString;  // -1 when none
    InputStringRecord strings[kInputStringMax];
};
extern InputStringStateRecord InputStringState;

int CharCodeBufferStartUp();

// ---- Typed-character ring ------------------------------------------------------------------
// 0; -1 when the ring is full.
int TypedCharPush(char16_t unit);
// Units of the next character (1, or 2 for a surrogate pair) into out; 0 when
// none is complete. Without consume the ring is left as it was.
int TypedCharPop(char16_t* out, int consume);
// 1 when the unit is one of the editing keys' control codes.
int ControlKeyMapped(char16_t unit);
// 0 the index starts a single unit, 1 a surrogate pair, 2 it is the second
// unit of a pair; -1 past the end.
int SurrogatePositionKind(const char16_t* text, int index);
// Characters in the first n units (a pair counts once; stops at a terminator).
int WideCharCount(const char16_t* text, int n);

// ---- IME -------------------------------------------------------------------------------------
// The window procedure's result for the IME messages.
intptr_t ImeMessageHandle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// On activation: when the IME is enabled for the window and was last known
// open, the editor runs the IME reset steps.
int ImeActivationStep();
void ImeEnabledApply(int force);
int InputActivityStamp();
// Runs the pending steps of the IME reset that an activation asked for.
void ImeResetPendingRun();
// Cuts the composition to the set limits and to room bytes in the narrow
// code page, handing the cut string back to the IME.
void ImeCompositionLimitApply(int32_t room);

// ---- Input strings ----------------------------------------------------------------------------
// slot | (check | 0x2400) << 16: the kind 9 in bits 26-30.
HandleValue InputStringHandleValue(int slot, int check);
// The record a value names, or null.
InputStringRecord* InputStringRecordOf(HandleValue handle);
int KeyInputEditTick();
int InputStringSelectionDelete(InputStringRecord* record);
int InputStringHandlesDeleteAll();

}  // namespace KyLib
