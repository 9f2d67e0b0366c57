#pragma once
// A fixture for tests that start the real window system: a private folder
// for the window-class lock files (tests run side by side in several
// processes), a temporary current directory for the log, settings cleared
// before and the window closed after.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "KyTestSupport.h"
#include "window/KyWindow.h"

namespace KyTest {

class WindowFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs the window start-up with the settings given so far.
    int StartWindow();

    ScopedTempDir dir_;
};

// Clears the window state and the settings given before start-up.
void ResetWindowSettings();
// Replaces the pump's services with recorders that append their names.
void RecordWindowServices();
std::vector<std::string>& ServiceCalls();
// The log so far.
std::u16string WindowLogText();

// Another copy of a program: a process that holds a window of the class
// (made without the claim, as by a program that does not take it), or the
// claim to run alone of that name, until it is killed; -1 when it could not
// take it. EndCopyHolder kills it and checks that it ended so.
enum class HeldByCopy { Window, Claim };
pid_t StartCopyHolder(HeldByCopy held, const char16_t* name);
void EndCopyHolder(pid_t holder);

}  // namespace KyTest
