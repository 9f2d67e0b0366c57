#include "StageRun.h"

#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>

#include "FakeEngine.h"
#include "KyGame.h"

namespace {

constexpr int kPadDecide = kPadButton1;

int NoGraph(int, int, double, double, int, int, int) { return 0; }
int NoRect(int, int, int, int, uint32_t, int) { return 0; }
int NoCircle(int, int, int, uint32_t, int, int) { return 0; }
int NoEllipse(int, int, int, int, uint32_t, int, int) { return 0; }
int NoLine(int, int, int, int, uint32_t, int) { return 0; }
int NoTriangle(int, int, int, int, int, int, uint32_t, int) { return 0; }
int NoBlend(int, int) { return 0; }
int NoFormatted(int, int, uint32_t, int, const char*, ...) { return 0; }
int NoText(int, int, const char*, uint32_t, int, uint32_t, int) { return 0; }
int NoSound(int, int, int) { return 0; }
int NoPointer(int, int) { return 0; }

std::string ReadFile(const std::string& path, bool* ok)
{
    std::ifstream in(path, std::ios::binary);
    *ok = in.good();
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The region of the state that holds no grid: everything before the grids.
constexpr size_t kHeadBytes = offsetof(GameState, Grid);

template <typename T>
void Append(std::vector<unsigned char>& out, const T* p, size_t n)
{
    const size_t at = out.size();
    out.resize(at + n * sizeof(T));
    std::memcpy(out.data() + at, static_cast<const void*>(p), n * sizeof(T));
}
template <typename T>
const unsigned char* Take(const unsigned char* in, T* p, size_t n)
{
    std::memcpy(static_cast<void*>(p), in, n * sizeof(T));
    return in + n * sizeof(T);
}

}  // namespace

std::string StageFileName(int stageIndex)
{
    char name[32];
    if (stageIndex <= kLastMainStage) std::snprintf(name, sizeof(name), "stage%02d.txt", stageIndex + 1);
    else std::snprintf(name, sizeof(name), "ex%02d.txt", stageIndex - kLastMainStage);
    return name;
}

bool LoadMapdata(const std::string& dir, std::string* error)
{
    bool all = true;
    for (int i = 0; i < kStageCount; ++i) {
        bool ok = false;
        std::string text = ReadFile(dir + "/" + StageFileName(i), &ok);
        if (!ok) {
            if (error && all) *error = "missing " + StageFileName(i);
            all = false;
            continue;
        }
        Fake.files["mapdata\\" + StageFileName(i)] = text;
    }
    return all;
}

std::string SourceMapdataDir() { return KY_MAPDATA_DIR; }
std::string ReplayDir() { return KY_REPLAY_DIR; }

std::string ReadReplay(int stageIndex)
{
    bool ok = false;
    std::string text = ReadFile(ReplayDir() + "/" + StageFileName(stageIndex), &ok);
    return ok ? text : std::string();
}

std::string EncodeTrack(const std::vector<uint8_t>& frames)
{
    std::string out;
    size_t i = 0;
    int perLine = 0;
    while (i < frames.size()) {
        size_t j = i;
        while (j < frames.size() && frames[j] == frames[i]) ++j;
        out += std::to_string(j - i);
        out += static_cast<char>('a' + frames[i]);
        if (++perLine == 16) {
            out += '\n';
            perLine = 0;
        } else {
            out += ' ';
        }
        i = j;
    }
    if (!out.empty() && out.back() == ' ') out.back() = '\n';
    return out;
}

bool DecodeTrack(const std::string& text, std::vector<uint8_t>* frames)
{
    frames->clear();
    size_t count = 0;
    bool digits = false;
    for (char ch : text) {
        if (ch >= '0' && ch <= '9') {
            count = count * 10 + static_cast<size_t>(ch - '0');
            digits = true;
            if (count > 1000000) return false;
        } else if (ch >= 'a' && ch <= 'h') {
            if (!digits) return false;
            frames->insert(frames->end(), count, static_cast<uint8_t>(ch - 'a'));
            count = 0;
            digits = false;
        } else if (ch == ' ' || ch == '\n' || ch == '\r') {
            if (digits) return false;
        } else {
            return false;
        }
    }
    return !digits;
}

void SilenceDrawing()
{
    Eng.DrawGraphRotated = NoGraph;
    Eng.DrawRectShape = NoRect;
    Eng.DrawCircleShape = NoCircle;
    Eng.DrawEllipseShape = NoEllipse;
    Eng.DrawLineSegment = NoLine;
    Eng.DrawTriangleShape = NoTriangle;
    Eng.SetBlend = NoBlend;
    Eng.DrawFormattedTextWithFont = NoFormatted;
    Eng.DrawTextWithFont = NoText;
    Eng.SoundPlaybackStart = NoSound;
    Eng.PointerPositionSet = NoPointer;
}

bool IsBossStageIndex(int stageIndex)
{
    return stageIndex == 3 || stageIndex == 7 || stageIndex == 11 || stageIndex == 19 || stageIndex == 20 ||
           stageIndex == 21;
}

void NormaliseStageStart()
{
    G.BlinkFrame = 0;
    G.GroundFlag = 0;
    Fake.random.seed(12345);
}

bool StartStage(int stageIndex, const std::string& mapdataDir)
{
    FakeEngineInstall();
    GameStateReset();
    LoadMapdata(mapdataDir, nullptr);
    if (Fake.files.count("mapdata\\" + StageFileName(stageIndex)) == 0) return false;
    SilenceDrawing();
    G.GameMode = PlayMode::FreePlay;
    G.SelectedStage = G.CurrentStage = stageIndex;
    EnterStagePlay(stageIndex, true);
    NormaliseStageStart();
    return true;
}

void StepFrame(uint8_t input)
{
    Fake.keysDown.clear();
    if (input & kInRight) Fake.keysDown.insert(kScanRight);
    if (input & kInLeft) Fake.keysDown.insert(kScanLeft);
    Fake.padBits = (input & kInJump) ? kPadDecide : 0;
    GameFrame();
    Fake.calls.clear();
}

StageOutcome CurrentOutcome(int deathsAtStart)
{
    switch (G.GameScene) {
    case Scene::StageClear:
    case Scene::Ending:
    case Scene::Results: return StageOutcome::Cleared;
    case Scene::Play: break;
    default: return StageOutcome::Lost;
    }
    // A respawn: a fall out of a boss arena counts no death but is one all
    // the same.
    if (G.Player.State == PlayerState::Dying || G.Player.State == PlayerState::Respawning ||
        G.StageDeaths > deathsAtStart)
        return StageOutcome::Died;
    return StageOutcome::Running;
}

void PlaySnapshot::Save()
{
    bytes.clear();  // keeps its capacity for the next save
    const int w = G.StageWidth, h = G.StageHeight;
    Append(bytes, reinterpret_cast<const unsigned char*>(&G), kHeadBytes);
    for (int c = 0; c < w; ++c) {
        Append(bytes, G.Grid.StageCells[c], h);
        Append(bytes, G.Grid.BackupCells[c], h);
        Append(bytes, G.Grid.SolidFlags[c], h);
        Append(bytes, G.Grid.CellPositions[c], h);
        Append(bytes, G.EnemyGrid[c], h);
    }
    random = Fake.random;
}

void PlaySnapshot::Restore() const
{
    const unsigned char* in = bytes.data();
    in = Take(in, reinterpret_cast<unsigned char*>(&G), kHeadBytes);
    const int w = G.StageWidth, h = G.StageHeight;
    for (int c = 0; c < w; ++c) {
        in = Take(in, G.Grid.StageCells[c], h);
        in = Take(in, G.Grid.BackupCells[c], h);
        in = Take(in, G.Grid.SolidFlags[c], h);
        in = Take(in, G.Grid.CellPositions[c], h);
        in = Take(in, G.EnemyGrid[c], h);
    }
    Fake.random = random;
}
