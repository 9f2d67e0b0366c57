// The game's window destroyed by another X client (what a close tool or a
// killed window-manager frame does), at any moment from the window's first
// appearance through the title screen: the game ends cleanly every time,
// through its normal end, within a bound. KY_GAMECLOSE_TRIALS sets the
// number of runs of each kind (default 2); KY_GAMECLOSE_PROGRAM runs another
// build of the game. Skipped where Xvfb is not installed.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "KyTestSupport.h"
#include "KyXServer.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// From the destroy to the process's end: a hang is for ever, and a game
// under the sanitizers on a loaded machine takes its time.
constexpr auto kEndLimit = 60s;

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

pid_t StartGame(const fs::path& dir, const std::string& display)
{
    const std::string program = Program();
    const pid_t child = fork();
    if (child == 0) KyTest::ExecGame(dir, display, program, nullptr);
    return child;
}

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
    ::Window window = KyTest::WaitForWindowOfProcess(outside, game, 120s);
    // The first run destroys the window while the game still starts; the
    // others wait for the title to be drawn, and then some more.
    if (window && delay.count() > 0) window = KyTest::WaitForDrawnWindowOfProcess(outside, game, 120s);
    if (window == 0) {
        kill(game, SIGKILL);
        int status = 0;
        waitpid(game, &status, 0);
        return "no window appeared or the title was never drawn; output: " + KyTest::ReadFileBytes(dir / "output.txt");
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
    const std::string output = KyTest::ReadFileBytes(dir / "output.txt");
    if (!WIFEXITED(status)) return "killed by signal " + std::to_string(WTERMSIG(status)) + "; output: " + output;
    if (WEXITSTATUS(status) != 0) return "exit status " + std::to_string(WEXITSTATUS(status)) + "; output: " + output;
    if (output.find("runtime error") != std::string::npos) return "undefined behaviour: " + output;
    const std::u16string log = KyTest::ReadGameLog(dir / "Log.txt");
    if (log.find(u"ソフトを終了する準備が整いました") == std::u16string::npos)
        return "the log has no end of the window";
    if (log.find(u"Alloc num:0") == std::u16string::npos) return "the log has no clean end of the engine";
    return {};
}

class GameClose : public testing::Test {
protected:
    void SetUp() override
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(server_.Ready()) << "Xvfb did not start";
        outside_ = KyTest::OpenOutsideClient(server_.Name());
        ASSERT_NE(outside_, nullptr);
    }
    void TearDown() override
    {
        if (outside_) XCloseDisplay(outside_);
    }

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
    KyTest::PrivateXServer server_;
    Display* outside_ = nullptr;
};

TEST_F(GameClose, WindowDestroyedFromOutsideEndsTheGameCleanly) { RunTrials(false); }

TEST_F(GameClose, TerminateAfterAnOutsideDestroyEndsTheGameCleanly) { RunTrials(true); }

}  // namespace
