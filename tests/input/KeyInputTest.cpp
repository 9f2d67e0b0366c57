// Typed text: the typed-character ring, surrogate helpers, the input-string
// editor, and the IME over SDL's text events through the main window.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "InputTestSupport.h"
#include "KyTestSupport.h"
#include "LogTestSupport.h"
#include "WindowTestSupport.h"
#include "base/KyScreenColor.h"
#include "image/KyImageOps.h"
#include "input/KyInput.h"
#include "input/KyKeyInput.h"
#include "memory/KyMemory.h"
#include "system/KyPump.h"
#include "text/KyCodePage.h"
#include "win/imm.h"
#include "win/user.h"
#include "window/KyWindow.h"

namespace {

using KyLib::InputStringState;

// Drains the typed-character ring by popping with removal on until a pop returns 0. A pop yields 1
// unit, or 2 for a surrogate pair. An unpaired high surrogate also makes the pop return 0, so such
// a unit stays behind in the ring.
std::u16string RingContents()
{
    std::u16string text;
    char16_t units[2];
    while (int n = KyLib::TypedCharPop(units, 1)) text.append(units, static_cast<size_t>(n));
    return text;
}

// Starting the character-code buffer before every test gives each test an empty ring. The
// temporary folder receives the log file that start-up writes.
class TypedRing : public testing::Test {
protected:
    void SetUp() override
    {
        KyTest::ResetLogState();
        KyLib::CharCodeBufferStartUp();
    }
    void TearDown() override { KyTest::ResetLogState(); }
    KyTest::ScopedTempDir dir_;
};

TEST_F(TypedRing, StartUpSetsTheDefaultsAndKeepsTheImeSettings)
{
    InputStringState.ImeUseSetting = 1;
    InputStringState.imeEnabled = 1;
    InputStringState.imeOpen = 1;
    KyLib::TypedCharPush(u'a');
    // A second start-up empties the ring and sets imeOpen back to 0, but it leaves ImeUseSetting
    // and imeEnabled as they were.
    EXPECT_EQ(KyLib::CharCodeBufferStartUp(), 0);
    EXPECT_EQ(InputStringState.ImeUseSetting, 1);
    EXPECT_EQ(InputStringState.imeEnabled, 1);
    EXPECT_EQ(InputStringState.imeOpen, 0);
    EXPECT_EQ(RingContents(), u"");
    EXPECT_EQ(InputStringState.activeInputString, -1);
    EXPECT_EQ(InputStringState.blinkInterval, 500);
    EXPECT_EQ(InputStringState.inputFlag, 1);
    // Only a few entries of the default colour table are checked: 0, 4, 9, 21 and 22.
    const auto& colours = InputStringState.colours.colours;
    EXPECT_EQ(colours[0], KyLib::MakeScreenColor(255, 255, 255));
    EXPECT_EQ(colours[4], KyLib::MakeScreenColor(128, 128, 128));
    EXPECT_EQ(colours[9], KyLib::MakeScreenColor(0, 255, 255));
    EXPECT_EQ(colours[21], KyLib::MakeScreenColor(255, 255, 20));
    EXPECT_EQ(colours[22], KyLib::MakeScreenColor(0, 0, 0));
    const std::u16string log = KyTest::LogFileText();
    EXPECT_NE(log.find(u"文字コードバッファの初期化を行います... 完了しました\r\n"), std::u16string::npos);
    // Start-up keeps these two global settings, so they are cleared here by hand so that later
    // tests do not inherit them.
    InputStringState.ImeUseSetting = 0;
    InputStringState.imeEnabled = 0;
}

TEST_F(TypedRing, HoldsAtMost1024Units)
{
    // Pushes 1024 units cycling through A to Z, each accepted with 0. The 1025th push is then
    // refused with -1.
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(KyLib::TypedCharPush(static_cast<char16_t>(u'A' + i % 26)), 0) << i;
    EXPECT_EQ(KyLib::TypedCharPush(u'x'), -1);
    char16_t units[2];
    ASSERT_EQ(KyLib::TypedCharPop(units, 1), 1);
    EXPECT_EQ(units[0], u'A');
    EXPECT_EQ(KyLib::TypedCharPush(u'x'), 0) << "one pop makes room for one more";
    EXPECT_EQ(KyLib::TypedCharPush(u'y'), -1);
    EXPECT_EQ(RingContents().size(), 1024u);
}

TEST_F(TypedRing, SurrogatePairsLeaveTogether)
{
    char16_t units[2] = {u'?', u'?'};
    KyLib::TypedCharPush(0xD83D);
    EXPECT_EQ(KyLib::TypedCharPop(units, 1), 0) << "a lone high surrogate waits for its pair";
    EXPECT_EQ(units[0], 0);
    EXPECT_EQ(KyLib::TypedCharPop(units, 1), 0) << "and stays in the ring";
    KyLib::TypedCharPush(0xDE00);
    KyLib::TypedCharPush(u'b');
    // With a second argument of 0, the pop reports the size of the next character (2 here, for the
    // pair) without removing it, so the next pop still sees the pair.
    EXPECT_EQ(KyLib::TypedCharPop(units, 0), 2) << "peeking";
    ASSERT_EQ(KyLib::TypedCharPop(units, 1), 2);
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);
    ASSERT_EQ(KyLib::TypedCharPop(units, 1), 1);
    EXPECT_EQ(units[0], u'b');
    EXPECT_EQ(KyLib::TypedCharPop(units, 1), 0);
    // Control codes such as kTypedLeft travel through the ring as single units. ControlKeyMapped
    // tells them apart from ordinary characters.
    KyLib::TypedCharPush(KyLib::kTypedLeft);
    EXPECT_EQ(KyLib::TypedCharPop(units, 1), 1);
    EXPECT_TRUE(KyLib::ControlKeyMapped(KyLib::kTypedLeft));
    EXPECT_FALSE(KyLib::ControlKeyMapped(u'a'));
}

TEST(TypedText, SurrogatePositionsAndCharacterCounts)
{
    const char16_t text[] = u"a\U0001F600b";  // a, pair, b
    struct Case {
        int index, kind;
    };
    // The text is a, D83D, DE00, b, so its length is 4. A plain unit gives 0, a high surrogate
    // that starts a pair gives 1 and its low surrogate gives 2. Index 4 and beyond, or a negative
    // index, gives -1.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 0}, Case{4, -1}, Case{9, -1}, Case{-1, -1}})
        EXPECT_EQ(KyLib::SurrogatePositionKind(text, c.index), c.kind) << c.index;
    EXPECT_EQ(KyLib::SurrogatePositionKind(u"\xD83D", 0), 0) << "a high surrogate without its pair";
    // Counts the characters in the first n units, with a pair counting once. With n = 2, half of
    // the pair still counts, giving 2. Any n past the length gives the full count of 3.
    for (const auto& [n, count] : {std::pair{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {99, 3}})
        EXPECT_EQ(KyLib::WideCharCount(text, n), count) << n;
}

// ---- The input-string editor ---------------------------------------------------------

struct Flags {
    // Brace lists in the test cases fill these fields in order, so {0, 1} means single-byte only
    // and {0, 0, 1} means double-byte only.
    int digits = 0, singleByte = 0, doubleByte = 0, esc = 0;
};

class InputStringTest : public KyTest::InputFixture {
protected:
    // The character set defaults, the input front and the code buffer are started in this order,
    // on top of the input state that the base fixture has cleared.
    void SetUp() override
    {
        InputFixture::SetUp();
        KyLib::CharSetDefaultsInit();
        KyLib::InputFrontStartUp();
        KyLib::CharCodeBufferStartUp();
    }

    // A string in slot 3 with the cursor at the end, made the active one.
    KyLib::InputStringRecord& Make(int maximum, const std::u16string& text, Flags flags = {})
    {
        // Make always overwrites slot 3. A second Make in the same test therefore reuses the
        // record that an earlier reference still names.
        KyLib::InputStringRecord& r = InputStringState.strings[3];
        r = KyLib::InputStringRecord{};
        r.used = 1;
        // This check value has to match the one passed to InputStringHandleValue below, or the
        // handle would not find the record.
        r.checkValue = 5;
        r.maximum = maximum;
        // There are two units per character plus 2. For example, maximum 4 gives 10 units. The
        // buffer is zeroed, so the copied text is already terminated.
        r.textUnits = maximum * 2 + 2;
        r.text = static_cast<char16_t*>(KY_ALLOC_ZEROED(static_cast<size_t>(r.textUnits) * 2));
        std::memcpy(r.text, text.data(), text.size() * 2);
        r.length = r.cursor = static_cast<int32_t>(text.size());
        // A selection start and end of -1 mean that nothing is selected.
        r.selectionStart = r.selectionEnd = -1;
        r.digitsOnly = flags.digits;
        r.singleByteOnly = flags.singleByte;
        r.doubleByteOnly = flags.doubleByte;
        r.escAllowed = flags.esc;
        InputStringState.activeInputString = KyLib::InputStringHandleValue(3, 5);
        return r;
    }

    // Types the units and runs one editing step.
    int Type(const std::u16string& units)
    {
        for (char16_t unit : units) KyLib::TypedCharPush(unit);
        // All units are pushed before a single tick, and one tick handles the whole batch. For
        // example, "-1.5.2x" is edited in one call.
        return KyLib::KeyInputEditTick();
    }

    // Key also advances the fake clock by one millisecond, so the next tick reads the Shift state
    // again.
    void Shift(bool down) { Key(VK_LSHIFT, down); }

    // Reads exactly length units, so anything beyond the end, including the terminator, is
    // ignored.
    static std::u16string Text(const KyLib::InputStringRecord& r) { return std::u16string(r.text, r.length); }
};

TEST_F(InputStringTest, HandleValuesAndValidity)
{
    // The slot sits in the low 16 bits and the check value, ORed with 0x2400, in the high bits.
    // For slot 3 and check 5 this gives 3 | 0x2405 << 16.
    EXPECT_EQ(KyLib::InputStringHandleValue(3, 5), 3 | (5 | 0x2400) << 16);
    KyLib::InputStringRecord& r = Make(10, u"");
    EXPECT_EQ(KyLib::InputStringRecordOf(KyLib::InputStringHandleValue(3, 5)), &r);
    // Each of these finds no record: the wrong check value, the unused slot 4, a value without the
    // 0x2400 bits, a negative value, and slot 300.
    for (int handle : {KyLib::InputStringHandleValue(3, 6), KyLib::InputStringHandleValue(4, 5), 3 | 5 << 16, -2,
                       KyLib::InputStringHandleValue(300, 5)})
        EXPECT_EQ(KyLib::InputStringRecordOf(handle), nullptr) << handle;
    InputStringState.activeInputString = KyLib::InputStringHandleValue(3, 6);
    KyLib::TypedCharPush(u'a');
    // An active handle that names no record makes the tick return -1 without popping anything from
    // the ring.
    EXPECT_EQ(KyLib::KeyInputEditTick(), -1) << "an invalid active string";
    EXPECT_EQ(Text(r), u"");
    EXPECT_EQ(RingContents(), u"a") << "nothing was taken";
    InputStringState.activeInputString = -1;
    // With no active string the tick returns 0 and leaves the typed unit in the ring.
    EXPECT_EQ(Type(u"b"), 0);
    EXPECT_EQ(RingContents(), u"b") << "no active string takes nothing";
}

TEST_F(InputStringTest, InsertionFiltersAndLimits)
{
    struct Case {
        const char* name;
        int maximum;
        Flags flags;
        std::u16string text;
        int cursor;
        std::u16string typed;
        std::u16string result;
        int resultCursor;
    };
    // In the 932 cases, maximum counts narrow bytes and a double-byte character takes two. In
    // "abcd" with maximum 4 and the cursor at 2, X makes "abXcd", which is cut from the end to
    // "abXc" with the cursor at 3. In "-1.5.2x", the minus is accepted only at the start and the
    // second point and the x are dropped, leaving "-1.52".
    const Case cases[] = {
        {"minus only at the start", 10, {1}, u"12", 1, u"-", u"12", 1},
        {"minus at the start", 10, {1}, u"5", 0, u"-", u"-5", 1},
        {"one point, digits only", 10, {1}, u"", 0, u"-1.5.2x", u"-1.52", 5},
        {"932: the double-byte character makes room", 4, {}, u"abあ", 3, u"c", u"abc", 3},
        {"932: trimming from the end with the cursor inside", 4, {}, u"abcd", 2, u"X", u"abXc", 3},
        {"932: a double-byte character that cannot fit", 1, {}, u"", 0, u"あ", u"", 0},
        {"single-byte only", 10, {0, 1}, u"", 0, u"aあb", u"ab", 2},
        {"double-byte only", 10, {0, 0, 1}, u"", 0, u"aあb", u"あ", 1},
        {"a character the narrow page lacks", 10, {}, u"a", 1, u"\U0001F600b", u"ab", 2},
    };
    for (const Case& c : cases) {
        KyLib::InputStringRecord& r = Make(c.maximum, c.text, c.flags);
        r.cursor = c.cursor;
        EXPECT_EQ(Type(c.typed), 0) << c.name;
        EXPECT_EQ(Text(r), c.result) << c.name;
        EXPECT_EQ(r.cursor, c.resultCursor) << c.name;
        // Every edit keeps the text zero-terminated at length.
        EXPECT_EQ(r.text[r.length], 0) << c.name;
        // Frees slot 3's text before the next case's Make overwrites the record.
        KyLib::InputStringHandlesDeleteAll();
    }
}

TEST_F(InputStringTest, NoOverflowTrimRefusesAtTheEnd)
{
    // With NoOverflowTrim set, a unit typed at the end of a full string is refused. At cursor 1 of
    // "abc" with maximum 3, "adbc" is still cut back to "adb".
    InputStringState.NoOverflowTrim = 1;
    KyLib::InputStringRecord& r = Make(3, u"abc");
    Type(u"d");
    EXPECT_EQ(Text(r), u"abc");
    r.cursor = 1;
    Type(u"d");
    EXPECT_EQ(Text(r), u"adb") << "inside the text it still trims";
}

TEST_F(InputStringTest, CursorKeysAndSelection)
{
    using KyLib::kTypedEnd, KyLib::kTypedHome, KyLib::kTypedLeft, KyLib::kTypedRight;
    KyLib::InputStringRecord& r = Make(20, u"abcd");
    r.cursor = 3;
    // Shift+Home from cursor 3 keeps the anchor 3 in selectionStart, while selectionEnd follows
    // the cursor to 0. The following Z replaces "abc", leaving "Zd".
    Shift(true);
    Type(std::u16string(1, kTypedHome));
    EXPECT_EQ(r.selectionStart, 3);
    EXPECT_EQ(r.selectionEnd, 0);
    EXPECT_EQ(r.cursor, 0);
    Shift(false);
    Type(u"Z");
    EXPECT_EQ(Text(r), u"Zd") << "typing replaces the selection";
    EXPECT_EQ(r.selectionStart, -1);
    Type(std::u16string(1, kTypedEnd));
    EXPECT_EQ(r.cursor, 2);

    // The cursor starts at 4, the end. The first Left passes b to reach 3, and the second jumps
    // the whole pair to 1.
    KyLib::InputStringRecord& s = Make(20, u"a\U0001F600b");
    Type(std::u16string(1, kTypedLeft));
    EXPECT_EQ(s.cursor, 3);
    Type(std::u16string(1, kTypedLeft));
    EXPECT_EQ(s.cursor, 1) << "a pair is stepped over whole";
    Shift(true);
    Type(std::u16string(1, kTypedRight));
    EXPECT_EQ(s.cursor, 3);
    EXPECT_EQ(s.selectionStart, 1);
    EXPECT_EQ(s.selectionEnd, 3);
    // Shift+End moves only selectionEnd, to the end at unit 4.
    Type(std::u16string(1, kTypedEnd));
    EXPECT_EQ(s.selectionStart, 1) << "an existing selection keeps its start";
    EXPECT_EQ(s.selectionEnd, 4);
    Shift(false);
    // Home without Shift drops the selection as well as moving the cursor.
    Type(std::u16string(1, kTypedHome));
    EXPECT_EQ(s.selectionStart, -1);
    EXPECT_EQ(s.cursor, 0);
}

TEST_F(InputStringTest, TheEditorNeverWaitsForActivation)
{
    // Inside the pump of an inactive window that is closing, waiting for
    // activation could never end.
    KyLib::InputStringRecord& r = Make(20, u"abc");
    Shift(true);
    // Together with the held Shift, these three settings put the tick inside the pump of an
    // inactive window. They are set back right after the single step.
    KyLib::MainWindowState.active = 0;
    KyLib::MainWindowState.mainWindow = reinterpret_cast<HWND>(0x10);
    KyLib::MainWindowState.pumpReentryGuard = 1;
    Type(std::u16string(1, KyLib::kTypedHome));
    KyLib::MainWindowState.pumpReentryGuard = 0;
    KyLib::MainWindowState.mainWindow = nullptr;
    EXPECT_EQ(r.selectionStart, 3);
    EXPECT_EQ(r.cursor, 0);
}

TEST_F(InputStringTest, DeletingCharactersAndPairs)
{
    // The text is a, pair, b, pair, which is 6 units. Backspace at the end removes the whole final
    // pair, and Delete at cursor 1 removes the first pair, leaving "ab".
    KyLib::InputStringRecord& r = Make(20, u"a\U0001F600b\U0001F600");
    Type(u"\b");
    EXPECT_EQ(Text(r), u"a\U0001F600b");
    r.cursor = 1;
    Type(std::u16string(1, KyLib::kTypedDelete));
    EXPECT_EQ(Text(r), u"ab");
    EXPECT_EQ(r.cursor, 1);
    r.cursor = 2;
    Type(std::u16string(1, KyLib::kTypedDelete));
    EXPECT_EQ(Text(r), u"ab") << "nothing after the end";
    r.cursor = 0;
    Type(u"\b");
    EXPECT_EQ(Text(r), u"ab") << "nothing before the start";
    // The selection runs backwards, from 2 to 0. Backspace still removes all of it and sets the
    // scroll back to 0.
    r.selectionStart = 2, r.selectionEnd = 0;
    r.scroll = 2;
    Type(u"\b");
    EXPECT_EQ(Text(r), u"");
    EXPECT_EQ(r.scroll, 0);
}

TEST_F(InputStringTest, ClipboardCopyCutAndPaste)
{
    KyLib::InputStringRecord& r = Make(20, u"hello");
    r.selectionStart = 1, r.selectionEnd = 4;
    // 0x03 is the Ctrl+C code. It copies units 1 to 4, "ell", and leaves the text as it was.
    // ClipboardTextTake returns 0 on success.
    Type(u"\x03");
    char16_t clip[32] = {};
    ASSERT_EQ(KyLib::ClipboardTextTake(clip), 0);
    EXPECT_EQ(std::u16string(clip), u"ell");
    EXPECT_EQ(Text(r), u"hello");
    Shift(true);
    // The selection from 1 to 4 is still set, so Shift+Delete cuts it to the clipboard.
    Type(std::u16string(1, KyLib::kTypedDelete));
    Shift(false);
    EXPECT_EQ(Text(r), u"ho") << "Shift+Delete cuts";
    ASSERT_EQ(KyLib::ClipboardTextTake(clip), 0);
    EXPECT_EQ(std::u16string(clip), u"ell");

    // Of "1\r\n2" and the pair, CR and LF are dropped and the pair has no narrow form, so only
    // "12" goes in at cursor 1.
    KyLib::ClipboardTextPut(u"1\r\n2\U0001F600");
    r.cursor = 1;
    Type(u"\x16");
    EXPECT_EQ(Text(r), u"h12o") << "no CR or LF; the pair has no narrow form";
    r.selectionStart = 0, r.selectionEnd = 2;
    // 0x18, the Ctrl+X code, cuts units 0 to 2, "h1", to the clipboard.
    Type(u"\x18");
    EXPECT_EQ(Text(r), u"2o");
    ASSERT_EQ(KyLib::ClipboardTextTake(clip), 0);
    EXPECT_EQ(std::u16string(clip), u"h1");
}

TEST_F(InputStringTest, EnterAndEscapeEndTheString)
{
    KyLib::InputStringRecord& r = Make(20, u"");
    // In one tick, Esc is ignored because escAllowed is off, a is inserted, and Enter ends the
    // string and clears the active handle, so b stays in the ring.
    Type(
        u"\x1b"
        u"a\r"
        u"b");
    EXPECT_EQ(Text(r), u"a") << "Esc is not allowed; nothing after Enter";
    EXPECT_EQ(r.ended, 1);
    EXPECT_EQ(r.cancelled, 0);
    EXPECT_EQ(InputStringState.activeInputString, -1);
    EXPECT_EQ(RingContents(), u"b");

    KyLib::InputStringRecord& s = Make(20, u"x", Flags{0, 0, 0, 1});
    Type(u"\x1b");
    EXPECT_EQ(s.ended, 1);
    EXPECT_EQ(s.cancelled, 1);
    // The cancelled string is no longer active, so c is not taken and the text stays "x".
    EXPECT_EQ(Type(u"c"), 0);
    EXPECT_EQ(Text(s), u"x");
}

// ---- The IME through the main window -------------------------------------------------------

class ImeWindowTest : public KyTest::WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        // The window must start before the code buffer and the IME are set up. Draining the ring
        // at the end drops whatever the activation pump produced, so each test starts with an
        // empty ring.
        ASSERT_EQ(StartWindow(), 0);
        KyLib::CharCodeBufferStartUp();
        InputStringState.ImeUseSetting = 1;
        KyLib::ImeEnabledApply(1);
        SetActiveWindow(KyLib::MainWindowState.mainWindow);
        Pump();
        RingContents();
    }

    void TearDown() override
    {
        KyLib::InputStringHandlesDeleteAll();
        // Start-up keeps ImeUseSetting, so it is cleared here before the window fixture tears
        // down.
        InputStringState.ImeUseSetting = 0;
        WindowFixture::TearDown();
    }

    static void Pump()
    {
        // Runs several pump passes so that the SDL events pushed before the call, and the window
        // messages they lead to, are handled before the checks.
        for (int i = 0; i < 4; ++i) KyLib::PumpMessages();
    }

    static void Editing(const std::string& text, int cursor)
    {
        SDL_Event event{};
        // SDL_TEXTEDITING holds its text in a fixed array inside the event. Text that does not fit
        // with its terminator goes through SDL_TEXTEDITING_EXT in a heap copy made by SDL_strdup.
        // The 600 characters below take 1800 UTF-8 bytes and go this way.
        if (text.size() < sizeof event.edit.text) {
            event.type = SDL_TEXTEDITING;
            std::strcpy(event.edit.text, text.c_str());
            event.edit.start = cursor;
        } else {
            event.type = SDL_TEXTEDITING_EXT;
            event.editExt.text = SDL_strdup(text.c_str());
            event.editExt.start = cursor;
        }
        SDL_PushEvent(&event);
    }

    static void Typed(const char* text)
    {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        // strcpy writes into SDL's fixed text array, so callers pass only short strings.
        std::strcpy(event.text.text, text);
        SDL_PushEvent(&event);
    }
};

TEST_F(ImeWindowTest, CompositionAndCommittedText)
{
    // "へんかん" with the cursor at 2 becomes 4 UTF-16 units. The test checks an attribute length of 4
    // and 2 clauses.
    Editing("へんかん", 2);
    Pump();
    EXPECT_EQ(std::u16string(InputStringState.composition), u"へんかん");
    EXPECT_EQ(InputStringState.composing, 1);
    EXPECT_EQ(InputStringState.compositionCursor, 2);
    EXPECT_EQ(InputStringState.attributeLength, 4);
    EXPECT_EQ(InputStringState.clauseCount, 2);
    EXPECT_EQ(InputStringState.imeUsed, 1);
    EXPECT_EQ(RingContents(), u"") << "nothing is typed while composing";

    // The committed text arrives as a text-input event, and an empty editing event then ends the
    // composition.
    Typed("変換");
    Editing("", 0);
    Pump();
    EXPECT_EQ(RingContents(), u"変換");
    EXPECT_EQ(InputStringState.composing, 0);
    EXPECT_EQ(std::u16string(InputStringState.composition), u"");

    Typed("ok");
    Pump();
    EXPECT_EQ(RingContents(), u"ok") << "typing outside a composition arrives as characters";
}

TEST_F(ImeWindowTest, LongCompositionIsCutAndTerminated)
{
    std::string text;
    for (int i = 0; i < 600; ++i) text += "あ";
    Editing(text, 600);
    Pump();
    const std::u16string composition(InputStringState.composition);
    // 512 units of UTF-16 are exactly 1024 bytes. The cursor, sent as 600, is cut to 512 along
    // with the text.
    EXPECT_EQ(composition.size(), 512u) << "at most 1024 bytes are read";
    EXPECT_EQ(InputStringState.compositionCursor, 512);
}

TEST_F(ImeWindowTest, DisabledImeTypesPlainCharacters)
{
    InputStringState.ImeUseSetting = 0;
    // With the IME off, editing events make no composition and typed text goes straight into the
    // ring.
    KyLib::ImeEnabledApply(0);
    EXPECT_EQ(InputStringState.imeEnabled, 0);
    Editing("か", 1);
    Typed("ab");
    Pump();
    EXPECT_EQ(InputStringState.composing, 0);
    EXPECT_EQ(RingContents(), u"ab");
}

TEST_F(ImeWindowTest, OpenStatusAndResetAfterActivation)
{
    HWND window = KyLib::MainWindowState.mainWindow;
    // The open status is changed on the main window's own input context, and InputStringState
    // reflects it only after the pump has run.
    HIMC context = ImmGetContext(window);
    ASSERT_NE(context, nullptr);
    ImmSetOpenStatus(context, FALSE);
    Pump();
    EXPECT_EQ(InputStringState.imeOpen, 0) << "read after the open-status notice";
    ImmSetOpenStatus(context, TRUE);
    Pump();
    EXPECT_EQ(InputStringState.imeOpen, 1);
    ImmReleaseContext(window, context);

    // Copies 6 bytes: two units and the terminator. The activation step only sets imeResetStep to
    // 1. The next edit tick saves the composition, clears it and sets the step back to 0.
    std::memcpy(InputStringState.composition, u"かな", 6);
    InputStringState.composing = 1;
    EXPECT_EQ(KyLib::ImeActivationStep(), 0);
    EXPECT_EQ(InputStringState.imeResetStep, 1);
    EXPECT_EQ(KyLib::KeyInputEditTick(), 0);
    EXPECT_EQ(InputStringState.imeResetStep, 0);
    EXPECT_EQ(std::u16string(InputStringState.savedComposition), u"かな");
    EXPECT_EQ(std::u16string(InputStringState.composition), u"");
    EXPECT_EQ(InputStringState.composing, 0);
}

TEST_F(ImeWindowTest, ReconversionRequestDescribesTheText)
{
    KyLib::InputStringRecord& r = InputStringState.strings[0];
    r = KyLib::InputStringRecord{};
    r.used = 1;
    r.maximum = 10;
    // These follow the same rule as Make: maximum 10 gives 22 units, or 44 bytes. Slot 0 with
    // check value 0 matches the handle built below.
    r.textUnits = 22;
    r.text = static_cast<char16_t*>(KY_ALLOC_ZEROED(44));
    std::memcpy(r.text, u"かんじ", 6);
    r.length = 3;
    r.cursor = 1;
    r.selectionStart = r.selectionEnd = -1;
    InputStringState.activeInputString = KyLib::InputStringHandleValue(0, 0);
    HWND window = KyLib::MainWindowState.mainWindow;
    // A request with an lParam of 0 returns the size needed. That is the 32-byte RECONVERTSTRING
    // header, 3 units of 2 bytes and a 2-byte terminator: 32 + 6 + 2 = 40, matching dwSize.
    EXPECT_EQ(SendMessageW(window, WM_IME_REQUEST, IMR_RECONVERTSTRING, 0), 3 * 2 + 34);
    alignas(RECONVERTSTRING) uint8_t buffer[64] = {};
    EXPECT_EQ(SendMessageW(window, WM_IME_REQUEST, IMR_RECONVERTSTRING, reinterpret_cast<LPARAM>(buffer)), 0);
    RECONVERTSTRING header;
    std::memcpy(&header, buffer, sizeof header);
    EXPECT_EQ(header.dwSize, 40u);
    EXPECT_EQ(header.dwStrLen, 3u);
    EXPECT_EQ(header.dwStrOffset, 32u);
    EXPECT_EQ(header.dwCompStrOffset, 2u);
    EXPECT_EQ(header.dwCompStrLen, 3u);
    EXPECT_EQ(std::memcmp(buffer + 32, u"かんじ", 8), 0) << "the text and its terminator";
    EXPECT_EQ(std::u16string(r.text, r.length), u"かんじ") << "the system cannot reconvert: nothing is removed";

    // With the backward selection from 2 to 1, only the selected unit "ん" and its terminator are
    // written at offset 32, and the composition covers all of it.
    r.selectionStart = 2, r.selectionEnd = 1;
    EXPECT_EQ(SendMessageW(window, WM_IME_REQUEST, IMR_RECONVERTSTRING, reinterpret_cast<LPARAM>(buffer)), 0);
    std::memcpy(&header, buffer, sizeof header);
    EXPECT_EQ(header.dwStrLen, 1u);
    EXPECT_EQ(header.dwCompStrOffset, 0u);
    EXPECT_EQ(header.dwCompStrLen, 1u);
    EXPECT_EQ(std::memcmp(buffer + 32, u"ん", 4), 0);
}

}  // namespace
