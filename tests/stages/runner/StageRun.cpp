/*
 * Plays stages of the real game logic against the fake engine. StartStage and StartStageFile reset
 * the fake engine and game state, put stage files among the fake files, and enter a stage through
 * EnterStage. StepFrame then runs one GameFrame per input, and CurrentOutcome reads the scene and
 * the player to tell where the stage stands. PlaySnapshot copies the part of the global state G
 * that frames change, together with the fake random engine, so that a search can go back to one
 * point and play several inputs from it.
 */
#include "StageRun.h"

#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>

#include "FakeEngine.h"
#include "KyGame.h"

namespace {

// The jump bit of a frame's input is fed to the game as this pad button.
constexpr int kPadDecide = kPadButton1;

// Each of these does nothing and returns 0; SilenceDrawing puts them in the engine's draw, blend,
// text, sound and pointer slots.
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

// The region of the state that holds no grid: everything before the grids.
constexpr size_t kHeadBytes = offsetof(GameState, Grid);

// Appends n objects of T to out as raw bytes, growing it by n * sizeof(T): three 4-byte values add
// 12 bytes after the ones already there.
template <typename T>
void Append(std::vector<unsigned char>& out, const T* p, size_t n)
{
    const size_t at = out.size();
    out.resize(at + n * sizeof(T));
    std::memcpy(out.data() + at, static_cast<const void*>(p), n * sizeof(T));
}
// Copies n objects of T out of the bytes at in and returns the position just past them, so calls
// chain in the order Append wrote them.
template <typename T>
const unsigned char* Take(const unsigned char* in, T* p, size_t n)
{
    std::memcpy(static_cast<void*>(p), in, n * sizeof(T));
    return in + n * sizeof(T);
}

}  // namespace

// Goes on past a missing file, so every file that does exist is still loaded. Only the first
// missing name reaches error, since all is still true only then.
bool LoadMapdata(const std::string& dir, std::string* error)
{
    bool all = true;
    for (int i = 0; i < kStageCount; ++i) {
        bool ok = false;
        std::string text = ReadFileBytes(dir + "/" + StageFileName(i), &ok);
        if (!ok) {
            if (error && all) *error = "missing " + StageFileName(i);
            all = false;
            continue;
        }
        Fake.files["mapdata\\" + StageFileName(i)] = text;
    }
    return all;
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

// A fixed list of six indices; every other index, out of range ones included, gives false.
bool IsBossStageIndex(int stageIndex)
{
    return stageIndex == 3 || stageIndex == 7 || stageIndex == 11 || stageIndex == 19 || stageIndex == 20 ||
           stageIndex == 21;
}

// The blink clock and ground flag go back to 0 and the fake random engine is reseeded, so the same
// seed gives the same random numbers from the stage's first frame.
void NormaliseStageStart(uint32_t seed)
{
    G.BlinkFrame = 0;
    G.GroundFlag = 0;
    Fake.random.seed(seed);
}

// Scans every cell of the enemy grid within the stage's width and height and stops at the first
// active enemy of one of the six kinds; an empty grid gives false.
bool StageDrawsRandomNumbers()
{
    for (int c = 0; c < G.StageWidth; ++c)
        for (int r = 0; r < G.StageHeight; ++r) {
            const EnemyRecord& e = G.EnemyGrid[c][r];
            if (!IsActive(e)) continue;
            switch (e.EnemyType) {
            case EnemyKind::SlamBoss:
            case EnemyKind::BirdBoss:
            case EnemyKind::BomberBoss:
            case EnemyKind::BouncingHazard:
            case EnemyKind::JumperBoss:
            case EnemyKind::RunnerBoss: return true;
            default: break;
            }
        }
    return false;
}

namespace {

// Drawing is silenced before the stage is entered, so the entry's own draw calls are no-ops. The
// fixed start is put on afterwards, so it overrides whatever the entry left in the blink clock,
// ground flag and random engine.
void EnterStage(int stageIndex, uint32_t seed)
{
    SilenceDrawing();
    G.GameMode = PlayMode::FreePlay;
    G.SelectedStage = G.CurrentStage = stageIndex;
    EnterStagePlay(stageIndex, true);
    NormaliseStageStart(seed);
}

}  // namespace

bool StartStage(int stageIndex, const std::string& mapdataDir, uint32_t seed)
{
    FakeEngineInstall();
    GameStateReset();
    // Load failures are ignored here; only the file of the stage asked for is checked next, so
    // other missing files do not stop it.
    LoadMapdata(mapdataDir, nullptr);
    if (Fake.files.count("mapdata\\" + StageFileName(stageIndex)) == 0) return false;
    EnterStage(stageIndex, seed);
    return true;
}

void StartStageFile(const std::string& bytes, uint32_t seed)
{
    FakeEngineInstall();
    GameStateReset();
    // The bytes go under the name of stage index 0, and no other stage file is loaded.
    Fake.files["mapdata\\" + StageFileName(0)] = bytes;
    EnterStage(0, seed);
}

void StepFrame(uint8_t input)
{
    // The keys are rebuilt each frame, so a key is down only in frames whose input holds its bit.
    Fake.keysDown.clear();
    if (input & kInRight) Fake.keysDown.insert(kScanRight);
    if (input & kInLeft) Fake.keysDown.insert(kScanLeft);
    Fake.padBits = (input & kInJump) ? kPadDecide : 0;
    GameFrame();
    // The calls recorded during the frame are dropped, so the record does not grow over a long
    // track.
    Fake.calls.clear();
}

// The scene is checked first, so a clear wins over a death in the same frame; any scene other than
// Play and the three clear scenes counts as Lost.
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

// Layout: the head bytes of G, then for each column its five grid arrays of h entries each. Only
// the stage's w columns and h rows are copied, so a small stage makes a small save.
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
    // The random engine is copied too, so play after a restore draws the same numbers as play
    // after the save.
    random = Fake.random;
}

// Reads back in the order Save wrote. The head comes first, so the width and height that drive the
// loop are the saved ones and the offsets match Save's.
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
