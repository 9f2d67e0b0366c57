// The game's scenes drawn by the software renderer, by Direct3D 11 and by
// Direct3D 9 (d3d11.dll missing) from the same state, compared pixel by pixel. Each renderer runs the game in a
// child process of its own (the engine starts once in a process) on the
// same faked clock, random numbers and replayed input, through the same
// list of shots: the title, the stage select, the opening, an early frame of
// every stage's replay, a boss and the ending. A shot whose difference is
// beyond the tolerance leaves its two pictures and a difference picture
// beside the test. The software frames are drawn once and serve both
// comparisons.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "KyGame.h"
#include "ReplayInput.h"
#include "StageTracks.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsDraw.h"
#include "image/KyBaseImage.h"

namespace {

namespace fs = std::filesystem;

enum class ShotKind { Title, Select, Opening, Stage, Boss, Ending };

struct Shot {
    std::string name;
    ShotKind kind;
    int stage;
    int frames;  // frames played before the one compared
};

std::vector<Shot> Shots()
{
    std::vector<Shot> shots = {
        {"title", ShotKind::Title, 0, 20}, {"select", ShotKind::Select, 0, 10}, {"opening", ShotKind::Opening, 0, 120}};
    for (int stage = 0; stage < kStageCount; ++stage)
        shots.push_back({StageFileName(stage).substr(0, StageFileName(stage).size() - 4), ShotKind::Stage, stage, 30});
    // A boss in its arena.
    shots.push_back({"boss", ShotKind::Boss, 0, 90});
    shots.push_back({"ending", ShotKind::Ending, 0, 150});
    return shots;
}

// ---- The child: one renderer, every shot --------------------------------------------------------------

struct Child {
    std::vector<Shot> shots;
    size_t shot = 0;
    int frame = -1;  // frames of the current shot so far; -1 before its set-up
    std::vector<uint8_t> track;
    std::mt19937 random;
    uint32_t clock = 1000;
    std::ofstream out;
    bool done = false;
};

Child gChild;
GameEngineApi gReal;

uint8_t Input()
{
    const Child& c = gChild;
    if (c.shot >= c.shots.size() || (c.shots[c.shot].kind != ShotKind::Stage && c.shots[c.shot].kind != ShotKind::Boss))
        return 0;
    return c.frame >= 0 && static_cast<size_t>(c.frame) < c.track.size() ? c.track[static_cast<size_t>(c.frame)] : 0;
}

// A boss arena (a floor, the heroine at the left, a boss above): the
// boss fights from its first frames.
std::string BossArena()
{
    std::vector<std::string> rows(15, std::string(20, '.'));
    rows[13] = rows[14] = std::string(20, 'L');
    rows[12][3] = 'A';
    rows[4][14] = static_cast<char>(0xB1);
    rows[4][15] = 'e';
    std::string text = "20\r\n15\r\n";
    for (const std::string& row : rows) text += row + "\r\n";
    return text + "1\r\n2\r\nBOSS ARENA\r\n";
}

void PlayStage(int stage)
{
    gChild.track.clear();
    DecodeTrack(ReadReplay(stage, kDefaultSeed), &gChild.track);
    G.GameMode = PlayMode::FreePlay;
    G.SelectedStage = G.CurrentStage = stage;
    EnterStagePlay(stage, true);
    G.BlinkFrame = 0;
    G.GroundFlag = 0;
}

void SetUpShot(const Shot& s)
{
    gChild.random.seed(kDefaultSeed);
    switch (s.kind) {
    case ShotKind::Title: break;
    case ShotKind::Select:
        G.GameMode = PlayMode::FreePlay;
        G.SelectedStage = 0;
        G.GameScene = Scene::StageSelect;
        break;
    case ShotKind::Opening:
        G.PlayerX = kOpeningStartX;
        G.OpeningThiefX = kOpeningStartX;
        G.StoryCounter = 0;
        G.StorySkipped = 0;
        G.GameScene = Scene::Opening;
        break;
    case ShotKind::Stage: PlayStage(s.stage); break;
    case ShotKind::Boss:
        gChild.track.clear();
        G.GameMode = PlayMode::FreePlay;
        ReadStageFile("bossarena.txt");
        BuildStageObjects();
        G.Player = PlayerTemplate;
        G.Countdown = -45;
        G.WipeWidth = 0;
        G.GameScene = Scene::Play;
        break;
    case ShotKind::Ending:
        G.GameMode = PlayMode::MainGame;
        G.CameraX = 0.0f;
        G.CameraY = -160.0f;
        G.PlayerX = 200.0f;
        G.PlayerY = 350.0f;
        G.StoryCounter = 0;
        G.BackgroundIndex = 9;
        G.GameScene = Scene::Ending;
        break;
    }
}

int Pump()
{
    Child& c = gChild;
    if (gReal.PumpMessagesLocked() != 0) return -1;
    if (c.done) return -1;
    if (c.frame < 0) SetUpShot(c.shots[c.shot]);
    ++c.frame;
    return 0;
}

// The frame of a shot is read back before it is presented.
int Present()
{
    Child& c = gChild;
    const Shot* shot = c.done ? nullptr : &c.shots[c.shot];
    const bool due = shot && c.frame == shot->frames;
    if (due) {
        const RECT all{0, 0, kScreenWidth, kScreenHeight};
        KyLib::BaseImage view{};
        std::vector<uint32_t> pixels(static_cast<size_t>(kScreenWidth) * kScreenHeight, 0);
        if (KyLib::LockDrawTarget(&all, &view, -1, -1, 0, 0) == 0) {
            for (int y = 0; y < kScreenHeight; ++y)
                for (int x = 0; x < kScreenWidth; ++x)
                    pixels[static_cast<size_t>(y) * kScreenWidth + x] =
                        KyLib::BaseImagePixelArgb(&view, x, y) & 0xFFFFFF;
            KyLib::UnlockDrawTarget();
        }
        c.out.write(reinterpret_cast<const char*>(pixels.data()),
                    static_cast<std::streamsize>(pixels.size() * sizeof(uint32_t)));
        c.frame = -1;
        if (++c.shot == c.shots.size()) c.done = true;
    }
    return gReal.PresentFrame();
}

enum class Renderer { Software, Direct3D11, Direct3D9 };

const char* RendererName(Renderer r)
{
    return r == Renderer::Software ? "soft" : r == Renderer::Direct3D11 ? "d3d11" : "d3d9";
}

// Runs the game through every shot and writes their frames; the exit status
// is 0 when the renderer asked for was the one that drew.
[[noreturn]] void RunChild(Renderer renderer, const fs::path& dir, const fs::path& frames)
{
    const bool hardware = renderer != Renderer::Software;
    setenv("SDL_VIDEODRIVER", hardware ? "offscreen" : "dummy", 1);
    // Mesa's software GL is the only GL here: asked for, it is offered.
    if (hardware) setenv("KY_ALLOW_SOFTWARE_GL", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    if (renderer == Renderer::Direct3D9) setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
    fs::current_path(dir);
    KyLib::SetHardwareAllowed(hardware ? 1 : 0);
    gChild.shots = Shots();
    gChild.out.open(frames, std::ios::binary);
    gReal = Eng;
    Eng.PumpMessagesLocked = Pump;
    Eng.PresentFrame = Present;
    InstallReplayInput(&Eng, Input, &gChild.random, &gChild.clock);
    GameMain("");
    gChild.out.close();
    const int wanted = renderer == Renderer::Software     ? KyLib::kGfxBackendSoftware
                       : renderer == Renderer::Direct3D11 ? KyLib::kGfxBackendDirect3D11
                                                          : KyLib::kGfxBackendDirect3D9;
    _exit(gChild.done && KyLib::GraphicsApiType == wanted ? 0 : 3);
}

// ---- The parent: the children, then the comparisons -----------------------------------------------------

fs::path LayOutRunFolder(const std::string& name)
{
    const fs::path dir = fs::temp_directory_path() / ("kyrendercompare_" + name + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "save");
    for (const char* media : {"media", "sound", "music"})
        fs::create_directory_symlink(fs::path(KY_MEDIA_DIR) / media, dir / media);
    fs::create_directory_symlink(SourceMapdataDir(), dir / "mapdata");
    std::ofstream(dir / "bossarena.txt", std::ios::binary) << BossArena();
    return dir;
}

int RunRenderer(Renderer renderer, const fs::path& frames)
{
    const fs::path dir = LayOutRunFolder(RendererName(renderer));
    std::fflush(nullptr);
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid == 0) RunChild(renderer, dir, frames);
    int status = 0;
    waitpid(pid, &status, 0);
    clock_gettime(CLOCK_MONOTONIC, &end);
    std::printf(
        "%s child: %.1f s\n", RendererName(renderer),
        static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9);
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        std::fprintf(stderr, "%s child ended with %d; its log is %s\n", RendererName(renderer), status,
                     (dir / "Log.txt").c_str());
        return -1;
    }
    fs::remove_all(dir);
    return 0;
}

void WritePng(const fs::path& path, const std::vector<uint32_t>& pixels)
{
    std::vector<uint8_t> rgb(pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgb[3 * i] = static_cast<uint8_t>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(pixels[i]);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kScreenWidth;
    image.height = kScreenHeight;
    image.format = PNG_FORMAT_RGB;
    png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr);
}

// The largest channel difference of two pixels.
int ChannelDifference(uint32_t a, uint32_t b)
{
    int most = 0;
    for (int shift = 0; shift < 24; shift += 8)
        most = std::max(most, std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)));
    return most;
}

// A pixel matches when no channel differs by more than this. Blending: the
// software renderer multiplies 8-bit channels with truncating integer
// products (x * a / 255 rounded down, twice in a source-over blend), the GL
// stand-in in floating point rounded to nearest once: up to 2 apart.
// Text: the hardware glyph cache of a font without smoothing is a 16-bit
// texture whose 5-bit channels are widened by a shift (31 becomes 248),
// while the software renderer draws from the 8-bit memory cache: up to 7.
constexpr int kChannelTolerance = 8;
// A pixel that does not match may still match one of the software
// renderer's eight neighbours: a point-sampled image drawn scaled or rotated
// takes the other texel where a sample lies on a texel's edge (the two
// renderers place their samples by different arithmetic), which moves an
// edge by a pixel. A frame may hold a few pixels beyond even that, where a
// rotated image three times enlarged moves a thin feature by more than a
// pixel: at most 1 in 2000 of the frame's pixels.
constexpr int kWrongBudget = kScreenWidth * kScreenHeight / 2000;

bool Matches(uint32_t a, uint32_t b) { return ChannelDifference(a, b) <= kChannelTolerance; }

// Every shot of a hardware renderer against the software renderer's.
void CompareFrames(const fs::path& softFrames, const fs::path& hardFrames, const char* hardName)
{
    const fs::path here = fs::current_path();
    std::ifstream soft(softFrames, std::ios::binary), hard(hardFrames, std::ios::binary);
    const size_t count = static_cast<size_t>(kScreenWidth) * kScreenHeight;
    std::vector<uint32_t> a(count), b(count);
    for (const Shot& shot : Shots()) {
        soft.read(reinterpret_cast<char*>(a.data()), static_cast<std::streamsize>(count * 4));
        hard.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(count * 4));
        ASSERT_TRUE(soft && hard) << shot.name;
        std::vector<uint32_t> diff(count, 0);
        int displaced = 0, wrong = 0;
        for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x) {
                const size_t i = static_cast<size_t>(y) * kScreenWidth + x;
                if (Matches(a[i], b[i])) continue;
                bool near = false;
                for (int dy = -1; dy <= 1 && !near; ++dy)
                    for (int dx = -1; dx <= 1 && !near; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        near = nx >= 0 && nx < kScreenWidth && ny >= 0 && ny < kScreenHeight &&
                               Matches(a[static_cast<size_t>(ny) * kScreenWidth + nx], b[i]);
                    }
                ++(near ? displaced : wrong);
                diff[i] = near ? 0x606060 : 0xFF0000;
            }
        EXPECT_LE(wrong, kWrongBudget) << hardName << " " << shot.name << ": " << wrong << " pixels differ, "
                                       << displaced << " more by a neighbour's texel";
        if (wrong > kWrongBudget || std::getenv("KY_RENDERCOMPARE_KEEP")) {
            WritePng(here / (shot.name + "-soft.png"), a);
            WritePng(here / (shot.name + "-" + hardName + ".png"), b);
            WritePng(here / (shot.name + "-" + hardName + "-diff.png"), diff);
        }
        std::printf("%-5s %-8s %6d displaced %4d wrong\n", hardName, shot.name.c_str(), displaced, wrong);
    }
}

TEST(RenderCompare, GameScenesMatchBetweenSoftwareAndBothDirect3DRenderers)
{
    const fs::path here = fs::current_path();
    const fs::path softFrames = here / "soft.frames";
    ASSERT_EQ(RunRenderer(Renderer::Software, softFrames), 0);
    for (Renderer hard : {Renderer::Direct3D11, Renderer::Direct3D9}) {
        SCOPED_TRACE(RendererName(hard));
        const fs::path hardFrames = here / (std::string(RendererName(hard)) + ".frames");
        ASSERT_EQ(RunRenderer(hard, hardFrames), 0);
        CompareFrames(softFrames, hardFrames, RendererName(hard));
        fs::remove(hardFrames);
    }
    fs::remove(softFrames);
}

}  // namespace
