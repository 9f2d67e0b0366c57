// The game's window destroyed by another X client (what a close tool or a
// killed window-manager frame does), at any moment from the window's first
// appearance through the title screen: the game ends cleanly every time,
// through its normal end, within a bound; so it does when its connection to
// the X server is cut. KY_GAMECLOSE_TRIALS sets the number of runs of each
// kind (default 2); KY_GAMECLOSE_PROGRAM runs another build of the game.
// Skipped where Xvfb is not installed. A second copy of the game started
// beside a running one is refused, visibly, and leaves the first one's log
// whole; of copies started at one moment exactly one runs; a copy whose
// default lock folder another user has taken runs on its private one. A
// SIGTERM while the game's GL check hangs ends the game cleanly at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "KyTestSupport.h"
#include "KyXClientTest.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// From the destroy to the process's end, and from the game's start to its
// window and its title: a hang is for ever, and a game under the sanitizers
// on a loaded machine takes its time (minutes to start at a load of ten per
// core). Only a failure waits this long.
constexpr auto kEndLimit = 300s;
constexpr auto kStartLimit = 600s;

int Trials()
{
    const char* text = std::getenv("KY_GAMECLOSE_TRIALS");
    const int n = text ? std::atoi(text) : 2;
    return n > 0 ? n : 2;
}

std::string Program()
{
    const char* other = std::getenv("KY_GAMECLOSE_PROGRAM");
    return other && *other ? other : KY_GAME_PROGRAM;
}

// Every core this process may run on busy while it lives (a run pinned to
// two cores loads those two, not the whole machine).
class Load {
public:
    Load()
    {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
        const unsigned n = std::max(2, usable);
        for (unsigned i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                volatile uint64_t x = 0;
                while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1;
            });
    }
    ~Load()
    {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The game started in its folder on the display (headless, on SDL's dummy
// video, without one), its output into the named file; with gl, on Direct3D
// 11 over the server's software GL, else on the software renderer.
pid_t StartGame(const fs::path& dir, const std::string& display, bool gl = false, const char* output = "output.txt")
{
    if (gl) return KyTest::StartGame(dir, display, Program(), nullptr, output, {{"KY_ALLOW_SOFTWARE_GL", "1"}});
    return KyTest::StartGame(dir, display, Program(), nullptr, output, {}, {"KY_ALLOW_SOFTWARE_GL"});
}

std::string CleanEnd(int status, const fs::path& dir, const char* outputFile = "output.txt");
int EndOf(pid_t child);

// One run: the game started, its window destroyed as soon as it appears
// (`delay` 0) or `delay` after the title is drawn, optionally a SIGTERM right
// after; empty when it ended cleanly, else what went wrong.
std::string OneRun(const KyTest::PrivateXServer& server, Display* outside, const fs::path& dir,
                   std::chrono::milliseconds delay, bool terminate, std::chrono::milliseconds* took)
{
    KyTest::LayOutGameFolder(dir, KY_MEDIA_DIR);
    const pid_t game = StartGame(dir, server.Name());
    if (game < 0) return "fork failed";
    // A sanitized game's start takes its time under load (and much longer
    // on Direct3D 11 over Mesa's software GL, when a run asks for it).
    ::Window window = KyTest::WaitForWindowOfProcess(outside, game, kStartLimit);
    // The first run destroys the window while the game still starts; the
    // others wait for the title to be drawn, and then some more.
    if (window && delay.count() > 0) window = KyTest::WaitForDrawnWindowOfProcess(outside, game, kStartLimit);
    if (window == 0) {
        kill(game, SIGKILL);
        int status = 0;
        waitpid(game, &status, 0);
        return "no window appeared or the title was never drawn; output: " + KyTest::ReadFileBytes(dir / "output.txt") +
               "\nthe log's end:\n" + KyTest::GameLogTail(dir / "Log.txt");
    }
    std::this_thread::sleep_for(delay);
    XDestroyWindow(outside, window);
    XSync(outside, False);
    const auto start = std::chrono::steady_clock::now();
    if (terminate) kill(game, SIGTERM);
    int status = 0;
    if (!KyTest::WaitForChild(game, kEndLimit, &status)) {
        kill(game, SIGKILL);
        waitpid(game, &status, 0);
        return "still running " + std::to_string(kEndLimit.count()) + " s after the destroy";
    }
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return CleanEnd(status, dir);
}

// Empty when the game's end (its wait status, its output in that file of dir
// and its log there) was the engine's whole end with status 0, else what was
// wrong with it.
std::string CleanEnd(int status, const fs::path& dir, const char* outputFile)
{
    const std::string output = KyTest::ReadFileBytes(dir / outputFile);
    if (!WIFEXITED(status)) return "killed by signal " + std::to_string(WTERMSIG(status)) + "; output: " + output;
    if (WEXITSTATUS(status) != 0) return "exit status " + std::to_string(WEXITSTATUS(status)) + "; output: " + output;
    if (output.find("runtime error") != std::string::npos) return "undefined behaviour: " + output;
    const std::u16string log = KyTest::ReadGameLog(dir / "Log.txt");
    if (log.find(u"ソフトを終了する準備が整いました") == std::u16string::npos)
        return "the log has no end of the window";
    if (log.find(u"Alloc num:0") == std::u16string::npos) return "the log has no clean end of the engine";
    return {};
}

class GameClose : public KyTest::XClientTest {
protected:
    // Runs the trials, idle and then under load; each must end cleanly.
    void RunTrials(bool terminate)
    {
        const int trials = Trials();
        for (bool loaded : {false, true}) {
            std::unique_ptr<Load> load;
            if (loaded) load = std::make_unique<Load>();
            int clean = 0;
            std::chrono::milliseconds slowest{0};
            for (int i = 0; i < trials; ++i) {
                // Destroys land in the start-up (a signal there may meet no message
                // loop yet), and anywhere in the title's first second and a half.
                const bool startUp = i == 0 && !terminate;
                const std::chrono::milliseconds delay(startUp ? 0 : 1 + (i * 173) % 1500);
                std::chrono::milliseconds took{0};
                const std::string failure =
                    OneRun(server_, outside_, dir_.Path() / ("run" + std::to_string(loaded) + "-" + std::to_string(i)),
                           delay, terminate, &took);
                if (!failure.empty()) {
                    ADD_FAILURE() << (loaded ? "loaded" : "idle") << " trial " << i << " (destroy "
                                  << (startUp ? "in the start-up"
                                              : std::to_string(delay.count()) + " ms into the title")
                                  << "): " << failure;
                    continue;
                }
                ++clean;
                slowest = std::max(slowest, took);
            }
            std::printf("%s: %d of %d clean ends, the slowest %lld ms after the destroy\n", loaded ? "loaded" : "idle",
                        clean, trials, static_cast<long long>(slowest.count()));
        }
    }

    KyTest::ScopedTempDir dir_;
};

TEST_F(GameClose, WindowDestroyedFromOutsideEndsTheGameCleanly) { RunTrials(false); }

TEST_F(GameClose, TerminateAfterAnOutsideDestroyEndsTheGameCleanly) { RunTrials(true); }

// The GL check process of the game, or 0 while it has none.
pid_t GlCheckOf(pid_t game)
{
    const std::vector<pid_t> checks = KyTest::ChildrenNamed(game, "ky-gl-check");
    return checks.empty() ? 0 : checks.front();
}

// A SIGTERM while the game's GL check hangs (as a driver that hangs in
// making its context would; KY_GL_CHECK_HANG makes the check wait for ever)
// ends the check at once, and the game through its whole end.
TEST_F(GameClose, TerminateDuringAGlCheckThatNeverAnswersEndsTheGameCleanly)
{
    KyTest::LayOutGameFolder(dir_.Path(), KY_MEDIA_DIR);
    const pid_t game = KyTest::StartGame(dir_.Path(), server_.Name(), Program(), nullptr, "output.txt",
                                         {{"KY_GL_CHECK_HANG", "1"}}, {"KY_ALLOW_SOFTWARE_GL"});
    ASSERT_GT(game, 0);
    pid_t check = 0;
    const auto end = std::chrono::steady_clock::now() + kStartLimit;
    while ((check = GlCheckOf(game)) == 0 && !KyTest::ChildEnded(game) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    if (check == 0) {
        kill(game, SIGKILL);
        waitpid(game, nullptr, 0);
        FAIL() << "no GL check was started; output: " << KyTest::ReadFileBytes(dir_.Path() / "output.txt");
    }
    const auto start = std::chrono::steady_clock::now();
    kill(game, SIGTERM);
    const int status = EndOf(game);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("ended %lld ms after the SIGTERM\n", static_cast<long long>(took.count()));
    EXPECT_EQ(CleanEnd(status, dir_.Path()), "");
    EXPECT_NE(KyTest::ReadFileBytes(dir_.Path() / "output.txt").find("GL check: ended by a close signal"),
              std::string::npos);
    EXPECT_NE(kill(check, 0), 0) << "the check process is gone";
}

enum class Cut { ServerKilled, ServerTerminated, ClientKilled };

// The game's connection to the X server cut under it, once its title is
// drawn: the server ends (killed, or terminated), or another client has the
// server kill the game's connection. The game ends as it does when its
// window is destroyed, through the engine's whole end, with status 0, and
// leaves its save file as it was; on the software renderer and on Direct3D
// 11 over the server's GL (whose context lives on the lost connection).
void CutTheConnectionUnderTheGame(Cut cut, bool gl)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    KyTest::ScopedTempDir dir;
    KyTest::PrivateXServer server;
    ASSERT_TRUE(server.Ready()) << "Xvfb did not start";
    KyTest::LayOutGameFolder(dir.Path(), KY_MEDIA_DIR);
    const pid_t game = StartGame(dir.Path(), server.Name(), gl);
    ASSERT_GT(game, 0);
    Display* outside = KyTest::OpenOutsideClient(server.Name());
    ASSERT_NE(outside, nullptr);
    const ::Window window = KyTest::WaitForDrawnWindowOfProcess(outside, game, kStartLimit);
    if (window == 0) {
        XCloseDisplay(outside);
        kill(game, SIGKILL);
        waitpid(game, nullptr, 0);
        FAIL() << "the title was never drawn; output: " << KyTest::ReadFileBytes(dir.Path() / "output.txt");
    }
    const std::string save = KyTest::ReadFileBytes(dir.Path() / "save" / "SAVE.dat");
    if (cut == Cut::ClientKilled) {
        XKillClient(outside, window);
        XSync(outside, False);
    }
    // This client goes first: its own connection would end with the server.
    XCloseDisplay(outside);
    if (cut == Cut::ServerKilled) server.Kill(SIGKILL);
    if (cut == Cut::ServerTerminated) server.Kill(SIGTERM);
    int status = 0;
    if (!KyTest::WaitForChild(game, kEndLimit, &status)) {
        kill(game, SIGKILL);
        waitpid(game, &status, 0);
        FAIL() << "still running " << kEndLimit.count()
               << " s after the connection was cut; output: " << KyTest::ReadFileBytes(dir.Path() / "output.txt");
    }
    EXPECT_EQ(CleanEnd(status, dir.Path()), "");
    EXPECT_NE(KyTest::ReadFileBytes(dir.Path() / "output.txt").find("connection to the X server was lost"),
              std::string::npos);
    EXPECT_EQ(KyTest::ReadFileBytes(dir.Path() / "save" / "SAVE.dat"), save) << "the save file is untouched";
}

TEST(GameConnectionLost, ServerKilledOnTheSoftwareRenderer) { CutTheConnectionUnderTheGame(Cut::ServerKilled, false); }

TEST(GameConnectionLost, KilledByAnotherClientOnTheSoftwareRenderer)
{
    CutTheConnectionUnderTheGame(Cut::ClientKilled, false);
}

TEST(GameConnectionLostGl, ServerTerminatedUnderDirect3D11)
{
    CutTheConnectionUnderTheGame(Cut::ServerTerminated, true);
}

TEST(GameConnectionLostGl, KilledByAnotherClientUnderDirect3D11)
{
    CutTheConnectionUnderTheGame(Cut::ClientKilled, true);
}

// Waits up to the limit for the game's log to hold the text; false when the
// game ended first or the limit passed.
bool WaitForLogText(const fs::path& dir, pid_t game, const std::u16string& text, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (KyTest::ReadGameLog(dir / "Log.txt").find(text) == std::u16string::npos) {
        if (KyTest::ChildEnded(game) || std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

size_t Count(const std::u16string& text, const std::u16string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Ends a child: waits up to the limit, then kills it; its wait status.
int EndOf(pid_t child)
{
    int status = 0;
    if (!KyTest::WaitForChild(child, kEndLimit, &status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    return status;
}

constexpr char16_t kStartLine[] = u"ＫＹライブラリの初期化処理開始";
constexpr char16_t kStartedLine[] = u"ＫＹライブラリの初期化処理終了";
constexpr char kRefusal[] = "二重起動されています、ソフトを終了します: another copy of this program is running";

// A second copy of the game started in the running copy's folder, headless
// or on the display: false (with a failure) when the first did not start.
class SecondCopy : public testing::Test {
protected:
    bool StartFirst()
    {
        KyTest::LayOutGameFolder(dir_.Path(), KY_MEDIA_DIR);
        first_ = StartGame(dir_.Path(), "");
        if (first_ > 0 && WaitForLogText(dir_.Path(), first_, kStartedLine, kStartLimit)) return true;
        ADD_FAILURE() << "the first copy did not start; output: " << KyTest::ReadFileBytes(dir_.Path() / "output.txt");
        return false;
    }
    void TearDown() override
    {
        if (first_ <= 0) return;
        kill(first_, SIGTERM);
        EndOf(first_);
    }
    // The second copy's end: its status 255 and its line on standard error.
    void ExpectRefused(int status)
    {
        const std::string told = KyTest::ReadFileBytes(dir_.Path() / "second.txt");
        ASSERT_TRUE(WIFEXITED(status)) << told;
        EXPECT_EQ(WEXITSTATUS(status), 255) << told;
        EXPECT_NE(told.find(kRefusal), std::string::npos) << told;
    }

    KyTest::ScopedTempDir dir_;
    pid_t first_ = -1;
};

// The running copy's log stays as it was: that copy's lines from its start
// to its end in one piece, none of the second copy's among them.
TEST_F(SecondCopy, IsRefusedAndLeavesTheRunningCopysLogWhole)
{
    if (!StartFirst()) return;
    const std::u16string before = KyTest::ReadGameLog(dir_.Path() / "Log.txt");
    const pid_t second = StartGame(dir_.Path(), "", false, "second.txt");
    ASSERT_GT(second, 0);
    ExpectRefused(EndOf(second));

    kill(first_, SIGTERM);
    const int status = EndOf(first_);
    first_ = -1;
    EXPECT_EQ(CleanEnd(status, dir_.Path()), "");
    const std::u16string log = KyTest::ReadGameLog(dir_.Path() / "Log.txt");
    EXPECT_EQ(log.compare(0, before.size(), before), 0) << "the first copy's lines up to the second's start are kept";
    EXPECT_EQ(Count(log, kStartLine), 1u) << "one start only";
    EXPECT_EQ(log.find(u"二重起動されています"), std::u16string::npos) << "none of the second copy's lines";
}

// Copies started at one moment in one folder, as a double click on a
// launcher starts two: in each round exactly one runs, and it is the one
// that writes the log; the others are refused as a second copy is, and none
// of their lines is in that log.
TEST_F(SecondCopy, OfCopiesStartedTogetherExactlyOneRunsAndKeepsItsLog)
{
    constexpr int kCopies = 8;
    constexpr int kRounds = 10;
    KyTest::LayOutGameFolder(dir_.Path(), KY_MEDIA_DIR);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove(dir_.Path() / "Log.txt");
        // Every copy waits at the gate between its fork and its exec; one
        // write lets them all go.
        int gate[2];
        ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
        std::vector<pid_t> copies;
        for (int i = 0; i < kCopies; ++i) {
            const std::string output = "copy" + std::to_string(i) + ".txt";
            KyTest::ChildProgram child =
                KyTest::GameChild(dir_.Path(), "", Program(), nullptr, output.c_str(), {}, {"KY_ALLOW_SOFTWARE_GL"});
            child.gate = gate[0];
            copies.push_back(KyTest::StartChild(child));
        }
        const std::string go(kCopies, 'g');
        const bool released = write(gate[1], go.data(), go.size()) == kCopies;
        close(gate[0]);
        close(gate[1]);
        const auto endAll = [&copies] {
            for (const pid_t copy : copies)
                if (copy > 0) kill(copy, SIGKILL);
            for (const pid_t copy : copies)
                if (copy > 0) waitpid(copy, nullptr, 0);
        };
        if (!released || std::count(copies.begin(), copies.end(), -1) > 0) {
            endAll();
            FAIL() << "the copies could not be started";
        }

        // A refused copy ends by itself; the one that runs does not.
        std::vector<int> status(kCopies, -1);
        int ended = 0;
        const auto end = std::chrono::steady_clock::now() + kStartLimit;
        while (ended < kCopies - 1 && std::chrono::steady_clock::now() < end) {
            for (int i = 0; i < kCopies; ++i)
                if (status[i] == -1 && waitpid(copies[i], &status[i], WNOHANG) == copies[i]) {
                    copies[i] = -1;
                    ++ended;
                }
            if (ended < kCopies - 1) std::this_thread::sleep_for(20ms);
        }
        const auto running = std::find_if(copies.begin(), copies.end(), [](pid_t copy) { return copy > 0; });
        if (ended != kCopies - 1 || running == copies.end()) {
            endAll();
            FAIL() << kCopies - ended << " of " << kCopies << " copies run";
        }
        const int runner = static_cast<int>(running - copies.begin());
        const std::string runnerOutput = "copy" + std::to_string(runner) + ".txt";
        for (int i = 0; i < kCopies; ++i) {
            if (i == runner) continue;
            const std::string told = KyTest::ReadFileBytes(dir_.Path() / ("copy" + std::to_string(i) + ".txt"));
            EXPECT_TRUE(WIFEXITED(status[i]) && WEXITSTATUS(status[i]) == 255) << "copy " << i << ": " << told;
            EXPECT_NE(told.find(kRefusal), std::string::npos) << "copy " << i << ": " << told;
        }

        // The copy that runs writes the log, and the log is its own: one
        // start, passed, with none of the refused copies' lines.
        const bool started = WaitForLogText(dir_.Path(), *running, kStartedLine, kStartLimit);
        kill(*running, SIGTERM);
        const int runnerStatus = EndOf(*running);
        copies[runner] = -1;
        ASSERT_TRUE(started) << "the running copy's log never shows its start; its output: "
                             << KyTest::ReadFileBytes(dir_.Path() / runnerOutput) << "\nthe log's end:\n"
                             << KyTest::GameLogTail(dir_.Path() / "Log.txt");
        EXPECT_EQ(CleanEnd(runnerStatus, dir_.Path(), runnerOutput.c_str()), "");
        EXPECT_EQ(KyTest::ReadFileBytes(dir_.Path() / runnerOutput).find("Log.txt"), std::string::npos)
            << "the running copy writes the log";
        const std::u16string log = KyTest::ReadGameLog(dir_.Path() / "Log.txt");
        EXPECT_EQ(Count(log, kStartLine), 1u);
        EXPECT_EQ(Count(log, u"二重起動はされていませんでした"), 1u);
        EXPECT_EQ(log.find(u"二重起動されています"), std::u16string::npos);
        if (HasFailure()) return;
    }
}

// The running copy's lock folder taken over by another user (made writable
// by all and given to that user, its locks still held): a copy started with
// that folder as its default passes it over for the user's private one and
// runs, and a further copy finds it there and is refused.
TEST_F(SecondCopy, LocksHeldInAFolderOfAnotherUserRefuseNoCopy)
{
    if (!StartFirst()) return;
    const fs::path taken = dir_.Path() / "runtime" / "kyplatform";
    ASSERT_TRUE(fs::is_directory(taken));
    ASSERT_EQ(chmod(taken.c_str(), 0777), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(taken.c_str(), 65534, 65534), 0);
    }

    // Each copy in a folder of its own, so that each writes its log.
    const auto startCopy = [this](const char* name) {
        const fs::path folder = dir_.Path() / name;
        KyTest::LayOutGameFolder(folder, KY_MEDIA_DIR);
        return KyTest::StartGame(folder, "", Program(), nullptr, "output.txt",
                                 {{"XDG_RUNTIME_DIR", (dir_.Path() / "runtime").string()},
                                  {"XDG_CACHE_HOME", (dir_.Path() / "cache").string()}},
                                 {"KY_ALLOW_SOFTWARE_GL"});
    };
    const pid_t second = startCopy("second");
    ASSERT_GT(second, 0);
    const bool started = WaitForLogText(dir_.Path() / "second", second, kStartedLine, kStartLimit);
    const std::string told = KyTest::ReadFileBytes(dir_.Path() / "second" / "output.txt");
    if (!started) {
        kill(second, SIGKILL);
        waitpid(second, nullptr, 0);
        FAIL() << "the copy did not start; output: " << told;
    }
    EXPECT_NE(told.find("using " + (dir_.Path() / "cache" / "kyplatform").string()), std::string::npos) << told;

    const pid_t third = startCopy("third");
    ASSERT_GT(third, 0);
    const int thirdStatus = EndOf(third);
    const std::string thirdTold = KyTest::ReadFileBytes(dir_.Path() / "third" / "output.txt");
    ASSERT_TRUE(WIFEXITED(thirdStatus)) << thirdTold;
    EXPECT_EQ(WEXITSTATUS(thirdStatus), 255) << thirdTold;
    EXPECT_NE(thirdTold.find(kRefusal), std::string::npos) << thirdTold;

    kill(second, SIGTERM);
    EXPECT_EQ(CleanEnd(EndOf(second), dir_.Path() / "second"), "");
}

// A top-level window of the display whose title (UTF-8) is the one given.
::Window FindTopLevelTitled(Display* display, const std::string& title)
{
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], name, 0, 256, False, utf8, &type, &format, &items, &after,
                               &data) == Success &&
            data && std::string(reinterpret_cast<char*>(data), items) == title)
            found = children[i];
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
}

// On a display the refusal shows in a box titled as the game's window (a
// player who started the copy from a desktop sees it), goes to standard
// error too, and the copy ends with the same status once the box is closed.
TEST_F(SecondCopy, RefusalIsShownInABoxOnADisplay)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    KyTest::PrivateXServer server;
    ASSERT_TRUE(server.Ready()) << "Xvfb did not start";
    if (!StartFirst()) return;
    const pid_t second = StartGame(dir_.Path(), server.Name(), false, "second.txt");
    ASSERT_GT(second, 0);
    Display* outside = KyTest::OpenOutsideClient(server.Name());
    ASSERT_NE(outside, nullptr);
    ::Window box = 0;
    const auto end = std::chrono::steady_clock::now() + kStartLimit;
    while (box == 0 && std::chrono::steady_clock::now() < end && !KyTest::ChildEnded(second)) {
        box = FindTopLevelTitled(outside, "トヴレル物語　　～Tovrelle～");
        if (box == 0) std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(box, 0u) << "no box appeared; output: " << KyTest::ReadFileBytes(dir_.Path() / "second.txt");
    if (box != 0) KyTest::SendWindowClose(outside, box);  // its close button
    XCloseDisplay(outside);
    ExpectRefused(EndOf(second));
}

}  // namespace
