// The input method over SDL's text events: composition and result messages
// with the context's state as each message saw it, plain typing as WM_CHAR,
// and the IME switched off or closed.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KyTestSupport.h"
#include "win/imm.h"
#include "win/kernel.h"
#include "win/user.h"

namespace {

// Tests the platform's input-method layer by pushing SDL text-editing and text-input events,
// pumping the window's queue, and recording what the window procedure receives. RecordingProcedure
// stores each IME, character and touch message in the shared list returned by SeenMessages. For
// composition messages it reads the context's composition, result and cursor while the message is
// being handled, so each entry keeps the state that message saw. The ImeTest fixture registers the
// recording class, creates and activates a small popup, pumps, and then clears the list, so each
// test sees only its own messages.
struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::u16string composition;
    std::u16string result;
    LONG cursor;
    std::vector<TOUCHINPUT> touches;
};

// A function-local static shared by every test; SetUp clears it after its own pump, so no test can
// see entries left by an earlier one.
std::vector<Seen>& SeenMessages()
{
    static std::vector<Seen> seen;
    return seen;
}

// Reads a string in two calls: a null buffer first returns its size in bytes, then the text is
// copied into bytes/2 UTF-16 units. For example, "かな" reports 4 bytes and gives 2 units. A size of
// zero or less returns an empty string without the second call.
std::u16string ReadString(HIMC context, DWORD index)
{
    const LONG bytes = ImmGetCompositionStringW(context, index, nullptr, 0);
    std::u16string text(static_cast<size_t>(bytes > 0 ? bytes / 2 : 0), u'\0');
    if (bytes > 0) ImmGetCompositionStringW(context, index, text.data(), static_cast<DWORD>(bytes));
    return text;
}

// Records only the messages the tests inspect and returns 0 for them without default handling;
// everything else goes to DefWindowProcW.
LRESULT CALLBACK RecordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_NOTIFY:
    case WM_CHAR: SeenMessages().push_back(Seen{message, wParam, lParam, u"", u"", 0, {}}); return 0;
    case WM_IME_COMPOSITION: {
        HIMC context = ImmGetContext(window);
        // The composition is read during dispatch, not later, so two compositions queued together
        // each keep their own text instead of both showing the latest.
        Seen seen{message, wParam, lParam, ReadString(context, GCS_COMPSTR), u"", 0, {}};
        // The result is read only when lParam flags it, so composition-only messages keep an empty
        // result.
        if (lParam & GCS_RESULTSTR) seen.result = ReadString(context, GCS_RESULTSTR);
        // With no buffer given, the return value for GCS_CURSORPOS is the cursor itself rather
        // than a byte count.
        seen.cursor = ImmGetCompositionStringW(context, GCS_CURSORPOS, nullptr, 0);
        ImmReleaseContext(window, context);
        SeenMessages().push_back(seen);
        return 0;
    }
    case WM_TOUCH: {
        // LOWORD(wParam) is the contact count; the vector is sized to it before GetTouchInputInfo
        // fills it, and the handle is closed once the data has been copied.
        Seen seen{message, wParam, lParam, u"", u"", 0, std::vector<TOUCHINPUT>(LOWORD(wParam))};
        auto input = reinterpret_cast<HTOUCHINPUT>(lParam);
        GetTouchInputInfo(input, LOWORD(wParam), seen.touches.data(), sizeof(TOUCHINPUT));
        CloseTouchInputHandle(input);
        SeenMessages().push_back(seen);
        return 0;
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

class ImeTest : public testing::Test {
protected:
    void SetUp() override
    {
        KyPlatform::SetWindowLockFolder((dir_.Path() / "locks").c_str());
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = RecordingProcedure;
        windowClass.lpszClassName = u"ImeTestWindow";
        // An ASSERT failing in SetUp skips the test body, so no test runs without a window.
        ASSERT_NE(RegisterClassExW(&windowClass), 0);
        window_ =
            CreateWindowExW(0, u"ImeTestWindow", u"ime", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        // Activation produces start-up messages; the pump delivers them, and the clear that
        // follows keeps them out of every test's counts.
        SetActiveWindow(window_);
        Pump();
        SeenMessages().clear();
    }

    void TearDown() override
    {
        DestroyWindow(window_);
        UnregisterClassW(u"ImeTestWindow", nullptr);
    }

    // The cursor goes in edit.start. strncpy copies at most size-1 bytes into a zeroed event, so
    // the last byte stays a terminator and long text is cut short rather than overflowing.
    static void Editing(const char* text, int cursor)
    {
        SDL_Event event{};
        event.type = SDL_TEXTEDITING;
        std::strncpy(event.edit.text, text, sizeof event.edit.text - 1);
        event.edit.start = cursor;
        SDL_PushEvent(&event);
    }

    static void Typed(const char* text)
    {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        std::strncpy(event.text.text, text, sizeof event.text.text - 1);
        SDL_PushEvent(&event);
    }

    // Dispatches queued messages for every window until the queue is empty; the tests rely on this
    // to turn the pushed SDL events into window messages.
    static void Pump()
    {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }

    KyTest::ScopedTempDir dir_;
    HWND window_ = nullptr;
};

// Two edits, a commit, the closing empty edit and one typed letter give six messages: a start, two
// compositions, a result, an end, and a WM_CHAR for the letter typed after the composition has
// ended.
TEST_F(ImeTest, CompositionThenResult)
{
    Editing("か", 1);
    Editing("かな", 2);
    Typed("仮名");
    Editing("", 0);  // the system's end of the composition after the commit
    Typed("a");
    Pump();
    const std::vector<Seen>& seen = SeenMessages();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].message, WM_IME_STARTCOMPOSITION);
    EXPECT_EQ(seen[1].message, WM_IME_COMPOSITION);
    EXPECT_EQ(seen[1].composition, u"か");
    EXPECT_EQ(seen[1].cursor, 1);
    EXPECT_EQ(seen[1].lParam & (GCS_COMPSTR | GCS_CURSORPOS), LPARAM(GCS_COMPSTR | GCS_CURSORPOS));
    EXPECT_EQ(seen[2].composition, u"かな") << "each message reads its own state, not the latest";
    EXPECT_EQ(seen[2].cursor, 2);
    EXPECT_EQ(seen[3].message, WM_IME_COMPOSITION);
    EXPECT_TRUE(seen[3].lParam & GCS_RESULTSTR);
    EXPECT_EQ(seen[3].result, u"仮名");
    EXPECT_EQ(seen[3].composition, u"");
    EXPECT_EQ(seen[4].message, WM_IME_ENDCOMPOSITION);
    EXPECT_EQ(seen[5].message, WM_CHAR) << "typing outside a composition";
    EXPECT_EQ(seen[5].wParam, WPARAM(u'a'));
}

// Both commits are queued before a single pump, so each result message must carry the text
// committed at its own point in the queue.
TEST_F(ImeTest, TwoCommitsQueuedTogetherKeepTheirResults)
{
    Editing("か", 1);
    Typed("か");
    Editing("な", 1);
    Typed("な");
    Pump();
    std::vector<std::u16string> results;
    for (const Seen& s : SeenMessages())
        if (s.message == WM_IME_COMPOSITION && (s.lParam & GCS_RESULTSTR)) results.push_back(s.result);
    EXPECT_EQ(results, (std::vector<std::u16string>{u"か", u"な"}));
}

// "😀" is one character but two UTF-16 units, so a cursor after one character is reported as 2. The
// text is 3 units, which gives 3 attribute bytes and clause boundaries 0 and 3 (two DWORDs, 8
// bytes). A 3-byte limit holds one whole 2-byte unit, so 2 bytes are copied. There are no
// candidates, and the application may not set the composition itself.
TEST_F(ImeTest, CursorCountsCharactersOfTheText)
{
    Editing("😀あ", 1);  // one character before the cursor, two units
    Pump();
    // One start message and one composition message, nothing more.
    ASSERT_EQ(SeenMessages().size(), 2u);
    EXPECT_EQ(SeenMessages()[1].cursor, 2);
    HIMC context = ImmGetContext(window_);
    uint8_t attributes[8] = {};
    EXPECT_EQ(ImmGetCompositionStringW(context, GCS_COMPATTR, attributes, sizeof attributes), 3);
    DWORD clauses[4] = {};
    EXPECT_EQ(ImmGetCompositionStringW(context, GCS_COMPCLAUSE, clauses, sizeof clauses), 8);
    EXPECT_EQ(clauses[1], 3u);
    char16_t small[1] = {u'x'};
    EXPECT_EQ(ImmGetCompositionStringW(context, GCS_COMPSTR, small, 3), 2) << "whole units within the buffer";
    EXPECT_EQ(ImmGetCandidateListW(context, 0, nullptr, 0), 0u);
    EXPECT_FALSE(ImmSetCompositionStringW(context, SCS_SETSTR, u"x", 2, nullptr, 0));
    ImmReleaseContext(window_, context);
}

TEST_F(ImeTest, CancelEndsTheComposition)
{
    Editing("かな", 2);
    Pump();
    HIMC context = ImmGetContext(window_);
    ASSERT_NE(context, nullptr);
    // A cancel sent through ImmNotifyIME must end the composition with WM_IME_ENDCOMPOSITION and
    // leave the string empty.
    EXPECT_TRUE(ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0));
    Pump();
    ASSERT_FALSE(SeenMessages().empty());
    EXPECT_EQ(SeenMessages().back().message, WM_IME_ENDCOMPOSITION);
    EXPECT_EQ(ReadString(context, GCS_COMPSTR), u"");
    ImmReleaseContext(window_, context);
}

// Closing the context produces only an open-status notification. After that, the editing event
// adds no IME messages and typed text arrives as WM_CHAR; disabling the IME for the window gives
// the same pair of messages.
TEST_F(ImeTest, ClosedOrDisabledImeLeavesPlainTyping)
{
    HIMC context = ImmGetContext(window_);
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(ImmGetOpenStatus(context));
    EXPECT_TRUE(ImmSetOpenStatus(context, FALSE));
    EXPECT_FALSE(ImmGetOpenStatus(context));
    Editing("か", 1);
    Typed("b");
    Pump();
    ASSERT_EQ(SeenMessages().size(), 2u);
    EXPECT_EQ(SeenMessages()[0].message, WM_IME_NOTIFY);
    EXPECT_EQ(SeenMessages()[0].wParam, WPARAM(IMN_SETOPENSTATUS));
    EXPECT_EQ(SeenMessages()[1].message, WM_CHAR);
    // Reopened, so that the second half checks disabling on its own.
    ImmSetOpenStatus(context, TRUE);
    ImmReleaseContext(window_, context);

    SeenMessages().clear();
    // Once the IME is disabled, ImmGetContext returns null for the window.
    WINNLSEnableIME(window_, FALSE);
    EXPECT_EQ(ImmGetContext(window_), nullptr);
    Editing("か", 1);
    Typed("c");
    Pump();
    std::vector<UINT> messages;
    for (const Seen& s : SeenMessages()) messages.push_back(s.message);
    EXPECT_EQ(messages, (std::vector<UINT>{WM_IME_NOTIFY, WM_CHAR}));
}

// Touch arrives through the same window: every message lists all contacts.
using TouchTest = ImeTest;

// Every WM_TOUCH lists all contacts that are down, including one that is lifting, so the counts
// run 1, 2, 2, 2, 1. A contact that did not change is reported as a move. An x of 0.5 in the
// 64-pixel client is 32 pixels, which is 3200 in hundredths.
TEST_F(TouchTest, EachMessageCarriesEveryContact)
{
    ASSERT_TRUE(RegisterTouchWindow(window_, 0));
    auto finger = [](Uint32 type, SDL_FingerID id, float x) {
        SDL_Event event{};
        event.type = type;
        event.tfinger.fingerId = id;
        event.tfinger.x = x;
        event.tfinger.y = 0.5f;
        SDL_PushEvent(&event);
    };
    finger(SDL_FINGERDOWN, 1, 0.25f);
    finger(SDL_FINGERDOWN, 2, 0.75f);
    finger(SDL_FINGERMOTION, 1, 0.5f);
    finger(SDL_FINGERUP, 1, 0.5f);
    finger(SDL_FINGERUP, 2, 0.75f);
    Pump();
    const std::vector<Seen>& seen = SeenMessages();
    ASSERT_EQ(seen.size(), 5u);
    const size_t counts[] = {1, 2, 2, 2, 1};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(seen[i].touches.size(), counts[i]) << i;
    EXPECT_EQ(seen[1].touches[0].dwFlags, TOUCHEVENTF_MOVE) << "the contact that did not change";
    EXPECT_EQ(seen[1].touches[1].dwFlags, TOUCHEVENTF_DOWN);
    EXPECT_EQ(seen[2].touches[0].x, 3200) << "half of the 64-pixel client, in hundredths";
    EXPECT_EQ(seen[3].touches[0].dwFlags, TOUCHEVENTF_UP);
    EXPECT_EQ(seen[4].touches[0].dwID, 2u);
    EXPECT_EQ(seen[4].touches[0].dwFlags, TOUCHEVENTF_UP);
}

}  // namespace
