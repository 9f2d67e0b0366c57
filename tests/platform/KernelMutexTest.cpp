// Named mutexes: claims on names among processes, the check of a program
// that runs as one copy.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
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
    // Text that is not well-formed is a name too: lone surrogates and the
    // replacement character are three names, also at the end of long ones.
    std::u16string longSurrogate = longName, longReplacement = longName;
    longSurrogate.back() = 0xD800;
    longReplacement.back() = 0xFFFD;
    const std::vector<std::u16string> names = {u"Local\\KyLib",
                                               u"../../escape",
                                               u"/",
                                               u".",
                                               u"%2F",
                                               u"トヴレル物語　　～Tovrelle～",
                                               longName,
                                               longOther,
                                               std::u16string(1, char16_t(0xD800)),
                                               std::u16string(1, char16_t(0xDC00)),
                                               u"\uFFFD",
                                               longSurrogate,
                                               longReplacement};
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

// ---- The lock folder ----------------------------------------------------------

namespace fs = std::filesystem;

// A user other than root, for folders of another user's and for a process
// that permissions bind (root writes anywhere).
constexpr uid_t kOtherUser = 65534;

// The default folder ($XDG_RUNTIME_DIR/kyplatform) and the private one
// ($XDG_CACHE_HOME/kyplatform) in a folder of the test's, the environment
// put back afterwards.
class LockFolderChoice : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        fs::create_directory(Runtime());
        setenv("XDG_RUNTIME_DIR", Runtime().c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir_.Path() / "cache").c_str(), 1);
        KyPlatform::SetWindowLockFolder(nullptr);
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    fs::path Runtime() const { return dir_.Path() / "runtime"; }
    fs::path Shared() const { return Runtime() / "kyplatform"; }
    fs::path Private() const { return dir_.Path() / "cache" / "kyplatform"; }

    KyTest::ScopedTempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

bool HasFile(const fs::path& folder, const std::string& name)
{
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(folder / name, error));
}

// The default folder is used only when it is the user's own; else the
// user's private one is, and a process that holds the names in the refused
// folder (as another user who made it first would) refuses no one. Another
// process of the user finds the name in the same folder.
TEST_F(LockFolderChoice, AFolderThatIsNotTheUsersOwnIsPassedOverForThePrivateOne)
{
    struct Case {
        const char* label;
        void (*make)(const fs::path& shared, const fs::path& elsewhere);
        bool shared;  // the default folder is taken
    };
    const Case cases[] = {
        {"the user's own", [](const fs::path& shared, const fs::path&) { fs::create_directory(shared); }, true},
        {"missing", [](const fs::path&, const fs::path&) {}, true},
        {"open to all",
         [](const fs::path& shared, const fs::path&) {
             fs::create_directory(shared);
             chmod(shared.c_str(), 0777);
         },
         false},
        {"open to the group",
         [](const fs::path& shared, const fs::path&) {
             fs::create_directory(shared);
             chmod(shared.c_str(), 0770);
         },
         false},
        {"a link to a folder of the user's",
         [](const fs::path& shared, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, shared); },
         false},
        {"a plain file", [](const fs::path& shared, const fs::path&) { std::ofstream(shared) << "x"; }, false},
        {"another user's",
         [](const fs::path& shared, const fs::path&) {
             fs::create_directory(shared);
             chmod(shared.c_str(), 0700);
             if (chown(shared.c_str(), kOtherUser, kOtherUser) != 0) ADD_FAILURE() << "chown";
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (std::string(c.label) == "another user's" && geteuid() != 0) continue;  // only root can give it away
        fs::remove_all(Shared());
        fs::remove_all(Private());
        const fs::path elsewhere = dir_.Path() / "elsewhere";
        fs::remove_all(elsewhere);
        fs::create_directory(elsewhere);
        c.make(Shared(), elsewhere);
        // Names held in the default folder whatever it is, as another user
        // who made it could hold them.
        int holder = -1;
        if (!c.shared && fs::is_directory(fs::symlink_status(Shared()))) {
            holder = open((Shared() / "onecopy.mutex").c_str(), O_RDWR | O_CREAT, 0666);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        }

        testing::internal::CaptureStderr();
        HANDLE mutex = CreateMutexW(nullptr, FALSE, u"onecopy");
        const std::string told = testing::internal::GetCapturedStderr();
        ASSERT_NE(mutex, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "names held in a folder that is not the user's own refuse no one";
        EXPECT_TRUE(KyPlatform::LockFolderUsable());
        const fs::path used = c.shared ? Shared() : Private();
        EXPECT_TRUE(HasFile(used, "onecopy.mutex")) << used;
        EXPECT_FALSE(HasFile(elsewhere, "onecopy.mutex")) << "nothing made through the link";
        if (!c.shared) {
            EXPECT_NE(told.find(Shared().string()), std::string::npos) << told;
            EXPECT_NE(told.find("using " + Private().string()), std::string::npos) << told;
        } else {
            EXPECT_EQ(told, "");
        }
        {
            OtherProcess other;
            ASSERT_TRUE(other.Ready());
            EXPECT_EQ(other.Ask(u"onecopy"), ERROR_ALREADY_EXISTS) << "another process of the user sees it";
        }
        CloseHandle(mutex);
        if (holder >= 0) close(holder);
    }
}

// A link in the place of a lock file (the folder is the user's own, so only
// the user could have put it there) is not followed: the name fails, and
// nothing is made where it points.
TEST_F(LockFolderChoice, ALinkInPlaceOfALockFileIsNotFollowed)
{
    fs::create_directory(Shared());
    const fs::path target = dir_.Path() / "target";
    fs::create_symlink(target, Shared() / "planted.mutex");
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"planted"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    HANDLE other = CreateMutexW(nullptr, FALSE, u"other");
    EXPECT_NE(other, nullptr) << "other names are unaffected";
    CloseHandle(other);
}

// When neither folder can be used the names fail, and standard error says
// that the one-copy check is off.
TEST_F(LockFolderChoice, WithNoFolderLeftTheNamesFailAndStandardErrorSaysSo)
{
    std::ofstream(Shared()) << "x";
    fs::create_directory(dir_.Path() / "cache");
    std::ofstream(Private()) << "x";
    testing::internal::CaptureStderr();
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"onecopy"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(KyPlatform::LockFolderUsable());
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"onecopy"), nullptr);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("one-copy check is off"), std::string::npos) << told;
    EXPECT_EQ(told.find("one-copy check is off"), told.rfind("one-copy check is off")) << "said once: " << told;
    EXPECT_NE(told.find(Shared().string()), std::string::npos) << told;
    EXPECT_NE(told.find(Private().string()), std::string::npos) << told;
}

// A folder the user owns but cannot write in is passed over too. Root
// writes anywhere, so the check runs in a process of another user then.
TEST_F(LockFolderChoice, AFolderTheUserCannotWriteInIsPassedOver)
{
    fs::create_directory(Shared());
    fs::create_directory(dir_.Path() / "cache");
    chmod(Shared().c_str(), 0500);
    if (geteuid() == 0) {
        chmod(dir_.Path().c_str(), 0755);
        for (const fs::path& folder : {Runtime(), Shared(), dir_.Path() / "cache"})
            ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0))
            _exit(2);
        HANDLE mutex = CreateMutexW(nullptr, FALSE, u"onecopy");
        _exit(mutex && HasFile(Private(), "onecopy.mutex") && !HasFile(Shared(), "onecopy.mutex") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the name was not made in the private folder; 2: no other user";
}

}  // namespace
