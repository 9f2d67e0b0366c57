// Named mutexes: claims on names among processes, the check of a program
// that runs as one copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KyTestSupport.h"
#include "win/kernel.h"
#include "win/user.h"

namespace {

// Another process of the user, forked before this one asks for any name (so
// it knows none of this process's names but through their lock files), that
// asks for names when told.
class OtherProcess {
public:
    OtherProcess()
    {
        if (pipe(ask_) != 0 || pipe(answer_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) Serve();
    }
    ~OtherProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {ask_[0], ask_[1], answer_[0], answer_[1]}) close(fd);
    }
    bool Ready() const { return pid_ > 0; }

    // Asks for the name and closes the handle again: the last error seen
    // (ERROR_SUCCESS when it got the name), or ~0 on a null handle.
    DWORD Ask(const std::u16string& name) { return Command('a', name); }
    // Asks for the name and keeps the handle.
    DWORD Hold(const std::u16string& name) { return Command('h', name); }
    // Ends the process without a word, as a crash does.
    void Kill()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    DWORD Command(char what, const std::u16string& name)
    {
        const uint32_t units = static_cast<uint32_t>(name.size());
        DWORD error = 0xDEADu;
        if (write(ask_[1], &what, 1) != 1 || write(ask_[1], &units, sizeof units) != sizeof units ||
            write(ask_[1], name.data(), units * 2) != static_cast<ssize_t>(units * 2) ||
            read(answer_[0], &error, sizeof error) != sizeof error)
            ADD_FAILURE() << "the other process did not answer";
        return error;
    }
    [[noreturn]] void Serve()
    {
        for (;;) {
            char what = 0;
            uint32_t units = 0;
            if (read(ask_[0], &what, 1) != 1 || read(ask_[0], &units, sizeof units) != sizeof units) _exit(0);
            std::u16string name(units, u'\0');
            if (read(ask_[0], name.data(), units * 2) != static_cast<ssize_t>(units * 2)) _exit(1);
            HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
            const DWORD error = mutex ? GetLastError() : ~0u;
            if (mutex && what == 'a') CloseHandle(mutex);
            if (write(answer_[1], &error, sizeof error) != sizeof error) _exit(1);
        }
    }

    int ask_[2] = {-1, -1};
    int answer_[2] = {-1, -1};
    pid_t pid_ = -1;
};

class NamedMutex : public testing::Test {
protected:
    void SetUp() override { KyPlatform::SetWindowLockFolder(Locks().c_str()); }
    void TearDown() override { KyPlatform::SetWindowLockFolder(nullptr); }
    std::string Locks() const { return (dir_.Path() / "locks").string(); }

    KyTest::ScopedTempDir dir_;
};

// The first asker gets the name; every other asker, in the same process or
// another, is told it exists for as long as a handle of the holder is open.
TEST_F(NamedMutex, ANameIsHeldByOneProcessWhileAHandleOfItIsOpen)
{
    OtherProcess other;
    ASSERT_TRUE(other.Ready());
    const std::u16string name = u"KyLib Single Copy";

    HANDLE first = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateMutexW(nullptr, TRUE, name.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << "the same process asking again";
    EXPECT_EQ(other.Ask(name), ERROR_ALREADY_EXISTS);

    EXPECT_TRUE(CloseHandle(first));
    EXPECT_EQ(other.Ask(name), ERROR_ALREADY_EXISTS) << "one handle of two closed keeps the name";
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_EQ(other.Ask(name), ERROR_SUCCESS) << "the last handle closed gives the name up";

    // The other way round: held by the other process, reported here.
    ASSERT_EQ(other.Hold(name), ERROR_SUCCESS);
    HANDLE asked = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(CloseHandle(asked));
    asked = CreateMutexW(nullptr, FALSE, u"kylib single copy");
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "names are matched exactly";
    CloseHandle(asked);

    // A holder that ends without closing anything (killed, crashed) leaves
    // a file behind that blocks nobody.
    other.Kill();
    asked = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(asked);
}

// Any text is a name: separators and dots stay inside the lock folder,
// names of other scripts work, and names longer than a file name can be are
// still told apart by their whole text.
TEST_F(NamedMutex, AnyTextNamesItsOwnFileInsideTheLockFolder)
{
    OtherProcess other;
    ASSERT_TRUE(other.Ready());
    const std::u16string longName(255, u'名');
    std::u16string longOther = longName;
    longOther.back() = u'前';
    const std::vector<std::u16string> names = {
        u"Local\\KyLib", u"../../escape", u"/", u".", u"%2F", u"トヴレル物語　　～Tovrelle～", longName, longOther};
    std::vector<HANDLE> held;
    for (const std::u16string& name : names) {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
        ASSERT_NE(mutex, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "each name is its own";
        held.push_back(mutex);
    }
    for (const std::u16string& name : names) EXPECT_EQ(other.Ask(name), ERROR_ALREADY_EXISTS);
    for (HANDLE mutex : held) CloseHandle(mutex);
    for (const std::u16string& name : names) EXPECT_EQ(other.Ask(name), ERROR_SUCCESS);

    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.Path())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(entry.path().parent_path(), std::filesystem::path(Locks())) << entry.path();
        EXPECT_LE(entry.path().filename().string().size(), 255u);
    }
    EXPECT_EQ(files, names.size());
}

TEST_F(NamedMutex, NoNameOrNoLockFolderFailsCleanly)
{
    for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u""}) {
        SetLastError(0);
        EXPECT_EQ(CreateMutexW(nullptr, FALSE, name), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // A lock folder that cannot be made: a file stands in its way.
    const std::string blocked = (dir_.Path() / "file").string();
    std::ofstream(blocked) << "x";
    KyPlatform::SetWindowLockFolder((blocked + "/locks").c_str());
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"KyLib"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
