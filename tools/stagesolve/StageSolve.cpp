// Finds an input track that takes the heroine from a stage's start to its
// goal (or beats its boss) without a death, by a beam search over the game's
// own deterministic logic, and writes it as the stage's replay.
//
//   kystagesolve [--mapdata DIR] [--out DIR] [--beam N] [--segment F] [--frames N] [INDEX...]
//   kystagesolve --probe INDEX TRACKFILE     (plays a track, one line a frame)
//
// With no index every stage is solved. Each result is played again from a
// fresh start before it is written.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "KyGame.h"
#include "StageRun.h"

namespace {

struct Options {
    std::string mapdata = SourceMapdataDir();
    std::string out = ReplayDir();
    int beam = 48;
    int segment = 6;
    int maxFrames = 60 * 240;
    std::vector<int> stages;
};

// Cells the heroine cannot pass through, for the distance field.
bool Blocks(unsigned char ch) { return std::strchr("0BCDEHIJKL><hg^", ch) != nullptr && ch != 0; }

// Steps to the nearest goal over free cells, rising costing more than
// falling; the warp's entrance is as near as its exit.
std::vector<int> GoalDistances()
{
    const int w = G.StageWidth, h = G.StageHeight;
    std::vector<int> dist(static_cast<size_t>(w * h), 1 << 28);
    using Item = std::pair<int, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
    int warpExit = -1, warpEntry = -1;
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            if (Cell(c, r) == 'Z') {
                dist[r * w + c] = 0;
                open.push({0, r * w + c});
            }
            if (Cell(c, r) == '!') warpEntry = r * w + c;
        }
    }
    if (warpEntry >= 0) {
        const int ec = warpEntry % w, er = warpEntry / w;
        for (int r = 0; r < h && warpExit < 0; ++r)
            for (int c = 0; c < w; ++c)
                if (Cell(c, r) == '#' && !(c == ec && r == er + 1)) {
                    warpExit = r * w + c;
                    break;
                }
    }
    while (!open.empty()) {
        auto [d, at] = open.top();
        open.pop();
        if (d > dist[at]) continue;
        const int c = at % w, r = at / w;
        // Reverse moves: from (c, r) back to a neighbour n that moves into it.
        const int moves[4][3] = {{1, 0, 2}, {-1, 0, 2}, {0, 1, 6}, {0, -1, 1}};
        for (const auto& m : moves) {
            const int nc = c + m[0], nr = r + m[1];
            if (nc < 0 || nr < 0 || nc >= w || nr >= h || Blocks(Cell(nc, nr))) continue;
            const int n = nr * w + nc;
            if (d + m[2] < dist[n]) {
                dist[n] = d + m[2];
                open.push({dist[n], n});
            }
        }
        if (at == warpExit && warpEntry >= 0 && d + 1 < dist[warpEntry]) {
            dist[warpEntry] = d + 1;
            open.push({d + 1, warpEntry});
        }
    }
    return dist;
}

struct Boss {
    int column = -1, row = -1;
};

Boss FindBoss()
{
    for (int c = 0; c < G.StageWidth; ++c)
        for (int r = 0; r < G.StageHeight; ++r) {
            const EnemyRecord& e = G.EnemyGrid[c][r];
            if (IsActive(e) && IsBossKind(e.EnemyType)) return {c, r};
        }
    return {};
}

struct Node {
    PlaySnapshot snap;
    std::vector<uint8_t> track;
    double score = 0;
    long long key = 0;
};

struct Context {
    std::vector<int> dist;
    Boss boss;
    int deaths0 = 0, life0 = 0;
};

double Score(const Context& ctx)
{
    const int w = G.StageWidth, h = G.StageHeight;
    if (ctx.boss.column >= 0) {
        const EnemyRecord& e = G.EnemyGrid[ctx.boss.column][ctx.boss.row];
        const double dx = std::fabs(e.PosX - G.PlayerX), dy = std::fabs(e.PosY - G.PlayerY);
        // Life points lost to the boss weigh more than a hit given.
        const double hurt = 1500.0 * (ctx.life0 - G.Player.Life);
        if (e.EnemyType == EnemyKind::FinalBoss) return -dx - dy * 0.5 + G.PlayerX * 0.01 - hurt;
        double lure = -(dx + dy) * 0.2;
        if (e.EnemyType == EnemyKind::SlamBoss) {
            // The slam boss: under it to make it fall, clear of it while it
            // falls, against it while it rests.
            if (e.EnemyState == EnemyPhase::Slamming) lure = dx < 72.0 ? -800.0 + dx : 0.0;
            else if (e.EnemyState == EnemyPhase::Resting) lure = -(dx + dy);
            else lure = -dx * 0.2;
        }
        if (e.EnemyType == EnemyKind::JumperBoss || e.EnemyType == EnemyKind::RunnerBoss) {
            // Pushers: the boss near an edge of its floor, the heroine beside it.
            int left = 0, right = w - 1;
            const int row = std::clamp(CellIndexAt(e.TargetY) + 1, 0, h - 1);
            const int bc = std::clamp(CellIndexAt(e.TargetX), 0, w - 1);
            for (left = bc; left > 0 && G.Grid.SolidFlags[left - 1][row]; --left) {}
            for (right = bc; right < w - 1 && G.Grid.SolidFlags[right + 1][row]; ++right) {}
            const double edge = std::min(std::fabs(e.PosX - CellCentre(left)), std::fabs(CellCentre(right) - e.PosX));
            lure = -edge * 0.5 - (dx + dy) * 0.2 + std::max(0.0f, e.PosY - e.TargetY) * 3.0;
        }
        return -1000.0 * e.HitPoints + lure - hurt;
    }
    int c = CellIndexAt(G.PlayerX), r = CellIndexAt(G.PlayerY);
    c = std::clamp(c, 0, w - 1);
    r = std::clamp(r, 0, h - 1);
    // Inside a cell that is not free (the warp puts her out there): the
    // nearest free cell below or above.
    double d = 1e6;
    for (int k = 0; k <= 3 && d >= 1e6; ++k) {
        for (int rr : {r + k, r - k})
            if (rr >= 0 && rr < h && ctx.dist[rr * w + c] < (1 << 27)) d = std::min(d, ctx.dist[rr * w + c] + k * 1.0);
    }
    // Within the cell: nearer the goal's side is better.
    return -d * kCellSize + G.PlayerX * 0.05 - G.PlayerY * 0.01;
}

long long KeyOf(const Context& ctx)
{
    long long k = static_cast<long long>(G.PlayerX / 8.0f) * 4096 + static_cast<long long>((G.PlayerY + 512.0f) / 8.0f);
    k = k * 16 + (static_cast<int>(G.Player.State) & 15);
    k = k * 4 + G.DashFlag * 2 + G.WingFlag;
    k = k * 4 + (static_cast<int>(G.WarpState) & 3);
    k = k * 64 + std::clamp(G.Player.VerticalSpeed + 30, 0, 63) / 4;
    if (ctx.boss.column >= 0) {
        const EnemyRecord& e = G.EnemyGrid[ctx.boss.column][ctx.boss.row];
        k = k * 8 + (e.HitPoints & 7);
        k = k * 8 + (G.Player.Life & 7);
        k = k * 64 + (static_cast<long long>(e.PosX / kCellSize) & 63);
        k = k * 64 + (static_cast<long long>(e.PosY / kCellSize) & 63);
    }
    return k;
}

bool Verify(int index, const Options& o, const std::vector<uint8_t>& track, int* stars)
{
    if (!StartStage(index, o.mapdata)) return false;
    const int deaths0 = G.StageDeaths;
    for (uint8_t in : track) {
        StepFrame(in);
        StageOutcome out = CurrentOutcome(deaths0);
        if (out == StageOutcome::Cleared) {
            *stars = G.StageStars;
            return true;
        }
        if (out != StageOutcome::Running) return false;
    }
    return false;
}

bool Solve(int index, const Options& o)
{
    if (!StartStage(index, o.mapdata)) {
        std::fprintf(stderr, "%s: stage files missing in %s\n", StageFileName(index).c_str(), o.mapdata.c_str());
        return false;
    }
    Context ctx;
    ctx.dist = GoalDistances();
    ctx.boss = FindBoss();
    ctx.deaths0 = G.StageDeaths;
    ctx.life0 = G.Player.Life;
    static const uint8_t kActions[] = {kInRight, kInRight | kInJump, 0, kInJump, kInLeft, kInLeft | kInJump};
    // Two pools whose buffers are reused from step to step: the beam, and
    // the children of its nodes.
    std::vector<Node> beam(1), children(static_cast<size_t>(o.beam) * std::size(kActions));
    beam[0].snap.Save();
    size_t beamSize = 1;
    std::vector<uint8_t> found;
    std::vector<size_t> order;
    float lastX = G.PlayerX, lastY = G.PlayerY;
    std::vector<uint8_t> lastTrack;
    for (int frames = 0; frames < o.maxFrames && found.empty() && beamSize > 0; frames += o.segment) {
        size_t count = 0;
        for (size_t b = 0; b < beamSize && found.empty(); ++b) {
            const Node& node = beam[b];
            for (uint8_t action : kActions) {
                node.snap.Restore();
                Node& child = children[count];
                child.track = node.track;
                StageOutcome out = StageOutcome::Running;
                for (int f = 0; f < o.segment; ++f) {
                    StepFrame(action);
                    child.track.push_back(action);
                    out = CurrentOutcome(ctx.deaths0);
                    if (out != StageOutcome::Running) break;
                }
                if (out == StageOutcome::Cleared) {
                    found = child.track;
                    break;
                }
                if (out != StageOutcome::Running) continue;
                child.score = Score(ctx);
                child.key = KeyOf(ctx);
                child.snap.Save();
                ++count;
            }
        }
        order.resize(count);
        for (size_t i = 0; i < count; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return children[a].score > children[b].score; });
        std::unordered_map<long long, bool> seen;
        if (beam.size() < static_cast<size_t>(o.beam)) beam.resize(static_cast<size_t>(o.beam));
        beamSize = 0;
        for (size_t i : order) {
            if (static_cast<int>(beamSize) >= o.beam) break;
            if (!seen.emplace(children[i].key, true).second) continue;
            std::swap(beam[beamSize], children[i]);
            ++beamSize;
        }
        if (beamSize > 0) {
            beam[0].snap.Restore();
            lastX = G.PlayerX;
            lastY = G.PlayerY;
            lastTrack = beam[0].track;
            if (frames % 600 == 0) {
                std::fprintf(stderr, "%s: frame %d best %.1f at %.0f,%.0f life %d", StageFileName(index).c_str(),
                             frames, beam[0].score, lastX, lastY, G.Player.Life);
                if (ctx.boss.column >= 0) {
                    const EnemyRecord& e = G.EnemyGrid[ctx.boss.column][ctx.boss.row];
                    std::fprintf(stderr, " boss %.0f,%.0f state %d hp %d counter %d", e.PosX, e.PosY,
                                 static_cast<int>(e.EnemyState), e.HitPoints, e.Counter);
                }
                std::fprintf(stderr, "\n");
            }
        }
    }
    if (found.empty()) {
        std::fprintf(stderr, "%s: no track found; the best got to %.0f,%.0f\n", StageFileName(index).c_str(), lastX,
                     lastY);
        // The best attempt, for a look with --probe.
        std::ofstream(o.out + "/" + StageFileName(index) + ".best", std::ios::binary) << EncodeTrack(lastTrack);
        return false;
    }
    int stars = 0;
    if (!Verify(index, o, found, &stars)) {
        std::fprintf(stderr, "%s: the track did not play again\n", StageFileName(index).c_str());
        return false;
    }
    std::ofstream(o.out + "/" + StageFileName(index), std::ios::binary) << EncodeTrack(found);
    std::printf("%s: %zu frames (%.1f s), %d stars on the way\n", StageFileName(index).c_str(), found.size(),
                static_cast<double>(found.size()) / 60.0, stars);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--mapdata" && i + 1 < argc) o.mapdata = argv[++i];
        else if (a == "--out" && i + 1 < argc) o.out = argv[++i];
        else if (a == "--beam" && i + 1 < argc) o.beam = std::atoi(argv[++i]);
        else if (a == "--segment" && i + 1 < argc) o.segment = std::max(1, std::atoi(argv[++i]));
        else if (a == "--frames" && i + 1 < argc) o.maxFrames = std::atoi(argv[++i]);
        else if (a == "--probe" && i + 2 < argc) {
            // Plays a track file from the start and prints where she goes.
            const int index = std::atoi(argv[++i]);
            std::ifstream in(argv[++i], std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::vector<uint8_t> track;
            DecodeTrack(text, &track);
            StartStage(index, o.mapdata);
            for (size_t f = 0; f < track.size(); ++f) {
                StepFrame(track[f]);
                std::printf("%zu: %.0f,%.0f state %d warp %d/%d scene %d\n", f, G.PlayerX, G.PlayerY,
                            static_cast<int>(G.Player.State), static_cast<int>(G.WarpState), G.WarpTimer,
                            static_cast<int>(G.GameScene));
            }
            return 0;
        } else o.stages.push_back(std::atoi(a.c_str()));
    }
    if (o.stages.empty())
        for (int i = 0; i < kStageCount; ++i) o.stages.push_back(i);
    int failures = 0;
    for (int index : o.stages) {
        if (index < 0 || index >= kStageCount) {
            std::fprintf(stderr, "no stage index %d\n", index);
            ++failures;
            continue;
        }
        if (!Solve(index, o)) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
