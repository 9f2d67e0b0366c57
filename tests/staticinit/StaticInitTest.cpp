// The engine called from a static initialiser, before main, as a program sets
// its window title: what that call set up is still there once main runs, so
// no initialiser of the engine ran after it and reset the engine's state.
#include <gtest/gtest.h>

#include <string>

#include "text/KyCharCode.h"
#include "text/KyCodePage.h"
#include "window/KyWindow.h"

namespace {

// "テスト title" in Shift-JIS (code page 932): converting it needs the
// code tables, which the call builds.
const char kTitle[] = "\x83\x65\x83\x58\x83\x67 title";

// Runs before main, before or after the engine's own translation units are
// initialised (this object is linked first, so before them as a rule).
const int kTitleSetResult = KyLib::WindowTitleSet(kTitle);

TEST(StaticInit, TheTitleSetBeforeMainIsKeptWithTheCodeTables)
{
    ASSERT_EQ(kTitleSetResult, 0);
    EXPECT_EQ(KyLib::MainWindowState.titleSet, 1);
    EXPECT_EQ(std::u16string(KyLib::MainWindowState.title), u"テスト title");
    EXPECT_EQ(KyLib::CodeTables.built.load(), 1) << "the tables built before main were forgotten";
    EXPECT_EQ(KyLib::CodePageSettings.narrowCodePage, 932);
}

}  // namespace
