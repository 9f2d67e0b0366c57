// Plays a stage's replay in the real game on the real engine (the software
// renderer, SDL's dummy drivers), with the random numbers of the stage
// tools' worlds, and writes what a player sees: a contact sheet of screens
// taken every few frames, half size, four to a row.
//
//   kystageshot [--out DIR] [--every F] [--seed S] [--full] INDEX
//
// One stage a run: the engine starts once in a process.
//
// --full also writes each screen whole ("<stage>-<frame>.png").
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "KyGame.h"
#include "ReplayInput.h"
#include "StageTracks.h"
#include "graphics/KyGraphics.h"

namespace {

namespace fs = std::filesystem;

constexpr int kThumbW = kScreenWidth / 2, kThumbH = kScreenHeight / 2, kPerRow = 4;

struct Run {
    std::vector<uint8_t> track;
    size_t frame = 0;
    int every = 90;
    bool full = false;
    std::string name;
    fs::path out;
    std::vector<std::vector<uint8_t>> thumbs;
    std::mt19937 random;
    uint32_t clock = 1000;
    bool started = false;
    int index = 0;
    uint32_t seed = kDefaultSeed;
};

Run gRun;
GameEngineApi gReal;

uint8_t Input() { return gRun.frame < gRun.track.size() ? gRun.track[gRun.frame] : 0; }

int Pump()
{
    if (gReal.PumpMessagesLocked() != 0) return -1;
    if (!gRun.started) {
        // The free-play start the stage tools make.
        gRun.started = true;
        G.GameMode = PlayMode::FreePlay;
        G.SelectedStage = G.CurrentStage = gRun.index;
        EnterStagePlay(gRun.index, true);
        G.BlinkFrame = 0;
        G.GroundFlag = 0;
        gRun.random.seed(gRun.seed);
        return 0;
    }
    ++gRun.frame;
    // A little past the track's end: the clear wipe, or what went wrong.
    return gRun.frame > gRun.track.size() + 40 ? -1 : 0;
}

void WritePng(const fs::path& path, const std::vector<uint8_t>& rgb, int width, int height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr);
}

int Present()
{
    const bool last = gRun.frame == gRun.track.size() + 40;
    if (gRun.frame % static_cast<size_t>(gRun.every) == 0 || last) {
        std::vector<uint8_t> screen(kScreenWidth * kScreenHeight * 3);
        for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x) {
                const uint32_t v = static_cast<uint32_t>(KyLib::ReadDrawTargetPixel(x, y));
                uint8_t* p = &screen[(y * kScreenWidth + x) * 3];
                p[0] = static_cast<uint8_t>(v >> 16);
                p[1] = static_cast<uint8_t>(v >> 8);
                p[2] = static_cast<uint8_t>(v);
            }
        if (gRun.full)
            WritePng(gRun.out / (gRun.name + "-" + std::to_string(gRun.frame) + ".png"), screen, kScreenWidth,
                     kScreenHeight);
        std::vector<uint8_t> thumb(kThumbW * kThumbH * 3);
        for (int y = 0; y < kThumbH; ++y)
            for (int x = 0; x < kThumbW; ++x)
                for (int k = 0; k < 3; ++k) {
                    int sum = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            sum += screen[((2 * y + dy) * kScreenWidth + 2 * x + dx) * 3 + k];
                    thumb[(y * kThumbW + x) * 3 + k] = static_cast<uint8_t>(sum / 4);
                }
        gRun.thumbs.push_back(std::move(thumb));
    }
    return gReal.PresentFrame();
}

void WriteContactSheet()
{
    const int count = static_cast<int>(gRun.thumbs.size());
    const int rows = (count + kPerRow - 1) / kPerRow, gap = 4;
    const int width = kPerRow * (kThumbW + gap) + gap, height = rows * (kThumbH + gap) + gap;
    std::vector<uint8_t> sheet(static_cast<size_t>(width * height * 3), 40);
    for (int i = 0; i < count; ++i) {
        const int ox = gap + (i % kPerRow) * (kThumbW + gap), oy = gap + (i / kPerRow) * (kThumbH + gap);
        for (int y = 0; y < kThumbH; ++y)
            std::copy_n(&gRun.thumbs[i][y * kThumbW * 3], kThumbW * 3, &sheet[((oy + y) * width + ox) * 3]);
    }
    WritePng(gRun.out / (gRun.name + ".png"), sheet, width, height);
}

}  // namespace

int main(int argc, char** argv)
{
    fs::path out = fs::current_path();
    int every = 90;
    bool full = false;
    uint32_t seed = kDefaultSeed;
    std::vector<int> stages;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) out = argv[++i];
        else if (a == "--every" && i + 1 < argc) every = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seed" && i + 1 < argc) seed = static_cast<uint32_t>(std::max(1, std::atoi(argv[++i])));
        else if (a == "--full") full = true;
        else stages.push_back(std::atoi(a.c_str()));
    }
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    fs::create_directories(out);
    out = fs::absolute(out);
    // The run's folder: the built media, the source stage files, a save folder.
    const fs::path dir = fs::temp_directory_path() / ("kystageshot_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "save");
    for (const char* media : {"media", "sound", "music"})
        fs::create_directory_symlink(fs::path(KY_MEDIA_DIR) / media, dir / media);
    fs::create_directory_symlink(SourceMapdataDir(), dir / "mapdata");
    // The window-class lock of the game's single-instance check lives in
    // the run's folder: a game running elsewhere on the machine is no reason
    // to refuse.
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    const fs::path home = fs::current_path();
    fs::current_path(dir);
    int failures = 0;
    for (int index : stages) {
        if (index < 0 || index >= kStageCount) continue;
        gRun = Run{};
        gRun.index = index;
        gRun.seed = seed;
        gRun.every = every;
        gRun.full = full;
        gRun.out = out;
        gRun.name = StageFileName(index).substr(0, StageFileName(index).size() - 4);
        if (!DecodeTrack(ReadReplay(index, seed), &gRun.track) || gRun.track.empty()) {
            std::fprintf(stderr, "%s: no replay\n", gRun.name.c_str());
            ++failures;
            break;
        }
        gReal = Eng;
        Eng.PumpMessagesLocked = Pump;
        Eng.PresentFrame = Present;
        InstallReplayInput(&Eng, Input, &gRun.random, &gRun.clock);
        const int result = GameMain("");
        Eng = gReal;
        WriteContactSheet();
        std::printf("%s: %zu frames played, scene %d, %zu screens\n", gRun.name.c_str(), gRun.frame,
                    static_cast<int>(G.GameScene), gRun.thumbs.size());
        if (result != 0) ++failures;
        break;
    }
    fs::current_path(home);
    // A failed run keeps its folder and the engine's log for a look.
    if (failures == 0) fs::remove_all(dir);
    else std::fprintf(stderr, "the engine's log: %s\n", (dir / "Log.txt").c_str());
    return failures == 0 ? 0 : 1;
}
