/*
 * Finds input tracks through a stage by beam search over saved game states, and replays given
 * tracks. SearchFromHere expands each kept node by each of the kSearchActions held for a segment
 * of frames. It scores the children with a reverse distance field from the target, or with a boss
 * score when a boss is present and the target is not a star. It drops children that share a coarse
 * state key and keeps the best for the next round. StepOf judges each frame whether a branch
 * reached its target or is out, and every function here reads and drives the one global game state
 * G.
 */
#include "StageSearch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <queue>
#include <unordered_set>

#include "KyGame.h"

// Among children of equal score, stable_sort keeps the earlier beam node first and then the
// earlier action in this order.
const uint8_t kSearchActions[6] = {kInRight, kInRight | kInJump, 0, kInJump, kInLeft, kInLeft | kInJump};

namespace {

// Cells the heroine cannot pass through, for the distance field.
bool Blocks(unsigned char ch) { return ch != 0 && std::strchr("0BCDEHIJKL><hg^", ch) != nullptr; }

// Steps to the target over free cells, rising costing more than falling;
// the warp's entrance is as near as its exit.
std::vector<int> TargetDistances(const SearchTarget& target)
{
    const int w = G.StageWidth, h = G.StageHeight;
    // 1 << 28 marks a cell not reached; Score treats any value from 1 << 27 up as unreached.
    std::vector<int> dist(static_cast<size_t>(w * h), 1 << 28);
    using Item = std::pair<int, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
    int warpExit = -1, warpEntry = -1;
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            // The sources are the star's cell for a star target, otherwise every 'Z' cell; they
            // are seeded even where Blocks would refuse them.
            const bool source = target.IsStar() ? (c == target.column && r == target.row) : Cell(c, r) == 'Z';
            if (source) {
                dist[r * w + c] = 0;
                open.push({0, r * w + c});
            }
            // Each '!' overwrites the last, so the last one in row-major order is taken as the
            // warp's entrance.
            if (Cell(c, r) == '!') warpEntry = r * w + c;
        }
    }
    if (warpEntry >= 0) {
        const int ec = warpEntry % w, er = warpEntry / w;
        // The exit is the first '#' in row-major order, skipping the one directly below the
        // entrance.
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
        // A queue entry whose distance has since been lowered is stale and skipped.
        if (d > dist[at]) continue;
        const int c = at % w, r = at / w;
        // Reverse moves: from (c, r) back to a neighbour n that moves into it.
        const int moves[4][3] = {{1, 0, 2}, {-1, 0, 2}, {0, 1, 6}, {0, -1, 1}};
        // Each triple is the neighbour's offset and the cost of its move into this cell: sideways
        // 2, rising from below 6, falling from above 1. On a free column, a cell three rows under
        // a star is 18 from it and one three rows above is 3.
        for (const auto& m : moves) {
            const int nc = c + m[0], nr = r + m[1];
            // Only the neighbour is tested for blocking; the cell being expanded never is.
            if (nc < 0 || nr < 0 || nc >= w || nr >= h || Blocks(Cell(nc, nr))) continue;
            const int n = nr * w + nc;
            if (d + m[2] < dist[n]) {
                dist[n] = d + m[2];
                open.push({dist[n], n});
            }
        }
        // The entrance gets the exit's distance plus one, so nearing the warp counts as nearing
        // the target beyond it.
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

// Column-major scan for the first active boss; the default {-1, -1} means none, which Score and
// KeyOf test with column >= 0.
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
    // The game state at the end of track, so a child can be played on from it.
    PlaySnapshot snap;
    std::vector<uint8_t> track;
    double score = 0;
    long long key = 0;
};

// Fixed for one search: both fields are built once and the baselines come from the caller.
struct Context {
    SearchTarget target;
    std::vector<int> dist;
    std::vector<int> goalDist;  // for a star's target: the way on after it
    Boss boss;
    int deaths0 = 0, life0 = 0;
};

double BossScore(const Context& ctx)
{
    const int w = G.StageWidth, h = G.StageHeight;
    const EnemyRecord& e = G.EnemyGrid[ctx.boss.column][ctx.boss.row];
    const double dx = std::fabs(e.PosX - G.PlayerX), dy = std::fabs(e.PosY - G.PlayerY);
    // Life points lost to the boss weigh more than a hit given.
    const double hurt = 1500.0 * (ctx.life0 - G.Player.Life);
    // Against the final boss: closeness, vertical gap counting half, and a slight pull to the
    // right.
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
        // The row under the boss's target cell, clamped; the two loops below walk SolidFlags
        // outward to the ends of that floor run.
        const int row = std::clamp(CellIndexAt(e.TargetY) + 1, 0, h - 1);
        const int bc = std::clamp(CellIndexAt(e.TargetX), 0, w - 1);
        for (left = bc; left > 0 && G.Grid.SolidFlags[left - 1][row]; --left) {}
        for (right = bc; right < w - 1 && G.Grid.SolidFlags[right + 1][row]; ++right) {}
        const double edge = std::min(std::fabs(e.PosX - CellCentre(left)), std::fabs(CellCentre(right) - e.PosX));
        // Also adds 3 per pixel by which the boss's PosY exceeds its TargetY.
        lure = -edge * 0.5 - (dx + dy) * 0.2 + std::max(0.0f, e.PosY - e.TargetY) * 3.0;
    }
    // Each boss hit point is -1000, so one more hit outweighs any lure term.
    return -1000.0 * e.HitPoints + lure - hurt;
}

double Score(const Context& ctx)
{
    // The boss score replaces the field only when the target is not a star.
    if (!ctx.target.IsStar() && ctx.boss.column >= 0) return BossScore(ctx);
    if (ctx.dist.empty()) return 0;
    // A star taken: on toward the stage's end, where she finds her feet
    // again, rather than hovering where the star was.
    const bool taken = ctx.target.IsStar() && !ctx.target.reach && Cell(ctx.target.column, ctx.target.row) != 'c';
    // After the star is taken the field switches to the stage's end, built in SearchFromHere.
    const std::vector<int>& field = taken ? ctx.goalDist : ctx.dist;
    const int w = G.StageWidth, h = G.StageHeight;
    int c = CellIndexAt(G.PlayerX), r = CellIndexAt(G.PlayerY);
    c = std::clamp(c, 0, w - 1);
    r = std::clamp(r, 0, h - 1);
    // Inside a cell that is not free (the warp puts her out there): the
    // nearest free cell below or above.
    double d = 1e6;
    // Looks k = 0..3 rows below and then above in her column for a reached cell, adding k per row:
    // own cell unreached and a value of 10 one row down gives d = 11. With none found d stays 1e6
    // and the node sinks under every placed one.
    for (int k = 0; k <= 3 && d >= 1e6; ++k) {
        for (int rr : {r + k, r - k})
            if (rr >= 0 && rr < h && field[rr * w + c] < (1 << 27)) d = std::min(d, field[rr * w + c] + k * 1.0);
    }
    // Within the cell: nearer the target's side is better (the goal's side
    // is the right; only the offset in the cell counts, since the far side
    // of a warp may lie to the left).
    const double toward = ctx.target.IsStar() && !taken ? -std::fabs(G.PlayerX - CellCentre(ctx.target.column)) * 0.05
                                                        : (G.PlayerX - CellCentre(c)) * 0.05;
    // The 1e7 bonus ranks every node that has taken the star above every node that has not; the
    // last term slightly favours a smaller PlayerY.
    return (taken ? 1e7 : 0.0) - d * kCellSize + toward - G.PlayerY * 0.01;
}

long long KeyOf(const Context& ctx)
{
    // Children with equal keys count as one state and only the best-scored survives. X and Y fall
    // into 8-pixel bins, Y shifted by 512 before dividing.
    long long k = static_cast<long long>(G.PlayerX / 8.0f) * 4096 + static_cast<long long>((G.PlayerY + 512.0f) / 8.0f);
    k = k * 16 + (static_cast<int>(G.Player.State) & 15);
    k = k * 4 + G.DashFlag * 2 + G.WingFlag;
    k = k * 4 + (static_cast<int>(G.WarpState) & 3);
    // Vertical speed is shifted by 30, clamped to 0..63 and quartered: a speed of -6 gives 24 / 4
    // = 6.
    k = k * 64 + std::clamp(G.Player.VerticalSpeed + 30, 0, 63) / 4;
    // With a boss, its hit points, her life, and the boss's cell (low six bits each) also split
    // states.
    if (ctx.boss.column >= 0) {
        const EnemyRecord& e = G.EnemyGrid[ctx.boss.column][ctx.boss.row];
        k = k * 8 + (e.HitPoints & 7);
        k = k * 8 + (G.Player.Life & 7);
        k = k * 64 + (static_cast<long long>(e.PosX / kCellSize) & 63);
        k = k * 64 + (static_cast<long long>(e.PosY / kCellSize) & 63);
    }
    return k;
}

// Where a child stands after its frames: still going, at its target, or out.
enum class Step { Going, Reached, Out };

// frames is the child's whole track length since the search began, not the frames of this segment.
Step StepOf(const Context& ctx, size_t frames)
{
    const StageOutcome out = OutcomeOf(ctx.deaths0, ctx.target.fallCostsLife);
    // Under keepLife, any life point lost ends the branch unless it cleared the stage.
    if (ctx.target.keepLife && G.Player.Life < ctx.life0 && out != StageOutcome::Cleared) return Step::Out;
    if (ctx.target.IsSurvival()) {
        if (out == StageOutcome::Cleared) return Step::Reached;
        if (out != StageOutcome::Running) return Step::Out;
        return frames >= static_cast<size_t>(ctx.target.surviveFrames) ? Step::Reached : Step::Going;
    }
    if (ctx.target.IsStar() && ctx.target.reach) {
        if (out != StageOutcome::Running) return Step::Out;
        return CellIndexAt(G.PlayerX) == ctx.target.column && CellIndexAt(G.PlayerY) == ctx.target.row ? Step::Reached
                                                                                                       : Step::Going;
    }
    if (ctx.target.IsStar()) {
        // A star cell that no longer holds 'c' has been taken.
        const bool taken = Cell(ctx.target.column, ctx.target.row) != 'c';
        if (out == StageOutcome::Cleared) return taken ? Step::Reached : Step::Out;
        if (out != StageOutcome::Running) return Step::Out;
        // Taken, and back on her feet (or on her wings): a leap that takes
        // the star on the way down into a pit is no way to it.
        if (taken)
            return G.WingFlag || (G.GroundFlag && G.Player.State == PlayerState::Standing) ? Step::Reached
                                                                                           : Step::Going;
        return Step::Going;
    }
    if (out == StageOutcome::Cleared) return Step::Reached;
    return out == StageOutcome::Running ? Step::Going : Step::Out;
}

}  // namespace

// A death reported by CurrentOutcome becomes Running when falls cost life points, no stage death
// was added, life is left and she is respawning.
StageOutcome OutcomeOf(int deathsAtStart, bool fallCostsLife)
{
    const StageOutcome out = CurrentOutcome(deathsAtStart);
    if (out == StageOutcome::Died && fallCostsLife && G.StageDeaths == deathsAtStart && G.Player.Life > 0 &&
        G.Player.State == PlayerState::Respawning)
        return StageOutcome::Running;
    return out;
}

SearchResult SearchFromHere(const SearchTarget& target, const SearchOptions& o, int deathsAtStart, int lifeAtStart)
{
    SearchResult result;
    Context ctx;
    ctx.target = target;
    ctx.dist = TargetDistances(target);
    if (target.IsStar() && !target.reach) ctx.goalDist = TargetDistances(SearchTarget{});
    ctx.boss = FindBoss();
    ctx.deaths0 = deathsAtStart;
    ctx.life0 = lifeAtStart;
    // Two pools whose buffers are reused from step to step: the beam, and
    // the children of its nodes.
    std::vector<Node> beam(1), children(static_cast<size_t>(o.beam) * std::size(kSearchActions));
    // The root is G as it stands at the call.
    beam[0].snap.Save();
    size_t beamSize = 1;
    std::vector<size_t> order;
    std::unordered_set<long long> seen;
    double bestScore = -1e300;
    int bestAt = 0;  // the frame the best score was last bettered
    // Each round plays one segment; the search ends on a find, an empty beam, maxFrames, or lost
    // patience.
    for (int frames = 0; frames < o.maxFrames && !result.found && beamSize > 0; frames += o.segment) {
        // Patience counts frames since the best score last rose by more than a quarter cell.
        if (o.patience > 0 && frames - bestAt > o.patience) break;
        size_t count = 0;
        for (size_t b = 0; b < beamSize && !result.found; ++b) {
            const Node& node = beam[b];
            for (uint8_t action : kSearchActions) {
                // Every child starts from its parent's state, so it is restored before each
                // action.
                node.snap.Restore();
                Node& child = children[count];
                child.track = node.track;
                Step step = Step::Going;
                for (int f = 0; f < o.segment; ++f) {
                    StepFrame(action);
                    ++result.framesPlayed;
                    child.track.push_back(action);
                    step = StepOf(ctx, child.track.size());
                    if (step != Step::Going) break;
                }
                // The first child to reach the target ends the search; its track is the answer.
                if (step == Step::Reached) {
                    result.found = true;
                    result.track = child.track;
                    break;
                }
                // Out children are not counted, and their slot is reused by the next child.
                if (step == Step::Out) continue;
                child.score = Score(ctx);
                child.key = KeyOf(ctx);
                child.snap.Save();
                ++count;
            }
        }
        order.resize(count);
        for (size_t i = 0; i < count; ++i) order[i] = i;
        // Best score first; with beam 6 and six actions up to 36 children compete for 6 places.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return children[a].score > children[b].score; });
        seen.clear();
        // The beam grows to o.beam once, from its single root.
        if (beam.size() < static_cast<size_t>(o.beam)) beam.resize(static_cast<size_t>(o.beam));
        beamSize = 0;
        for (size_t i : order) {
            if (static_cast<int>(beamSize) >= o.beam) break;
            if (!seen.insert(children[i].key).second) continue;
            // Swapping hands buffers back and forth rather than copying snapshots and tracks.
            std::swap(beam[beamSize], children[i]);
            ++beamSize;
        }
        if (beamSize > 0) {
            // best holds the top track of the last round, found or not.
            result.best = beam[0].track;
            if (beam[0].score > bestScore + kCellSize / 4) {
                bestScore = beam[0].score;
                bestAt = frames;
            }
            if (o.verbose && frames % 600 == 0) {
                // Printing restores the top node's state into G; the next round restores each
                // parent anyway.
                beam[0].snap.Restore();
                std::fprintf(stderr, "  frame %d best %.1f at %.0f,%.0f life %d", frames, beam[0].score, G.PlayerX,
                             G.PlayerY, G.Player.Life);
                if (ctx.boss.column >= 0) {
                    const EnemyRecord& e = G.EnemyGrid[ctx.boss.column][ctx.boss.row];
                    std::fprintf(stderr, " boss %.0f,%.0f state %d hp %d counter %d", e.PosX, e.PosY,
                                 static_cast<int>(e.EnemyState), e.HitPoints, e.Counter);
                }
                std::fprintf(stderr, "\n");
            }
        }
    }
    return result;
}

SearchResult SearchStage(int stageIndex, const std::string& mapdata, uint32_t seed, const std::vector<uint8_t>& prefix,
                         const SearchTarget& target, const SearchOptions& options)
{
    SearchResult result;
    // A stage that fails to start gives an empty result.
    if (!StartStage(stageIndex, mapdata, seed)) return result;
    // life0 is read before the prefix, so keepLife measures against her life at the stage's start.
    const int deaths0 = G.StageDeaths, life0 = G.Player.Life;
    for (uint8_t in : prefix) StepFrame(in);
    if (CurrentOutcome(deaths0) != StageOutcome::Running) return result;
    result = SearchFromHere(target, options, deaths0, life0);
    // The prefix is prepended to both tracks, so when nothing is found track is the prefix alone.
    result.track.insert(result.track.begin(), prefix.begin(), prefix.end());
    result.best.insert(result.best.begin(), prefix.begin(), prefix.end());
    result.framesPlayed += static_cast<long long>(prefix.size());
    return result;
}

std::vector<std::pair<int, int>> StarCells()
{
    std::vector<std::pair<int, int>> stars;
    // Column-major order, matching how the other scans walk the grid.
    for (int c = 0; c < G.StageWidth; ++c)
        for (int r = 0; r < G.StageHeight; ++r)
            if (Cell(c, r) == 'c') stars.push_back({c, r});
    return stars;
}

PlayResult PlayTrack(int stageIndex, const std::string& mapdata, uint32_t seed, const std::vector<uint8_t>& track,
                     std::vector<std::pair<int, int>>* taken)
{
    PlayResult result;
    if (!StartStage(stageIndex, mapdata, seed)) {
        // A stage that fails to start reports Lost with zero frames.
        result.outcome = StageOutcome::Lost;
        return result;
    }
    const std::vector<std::pair<int, int>> stars = StarCells();
    const int deaths0 = G.StageDeaths;
    // Play stops on the first frame whose outcome is not Running; that frame is counted.
    for (uint8_t in : track) {
        StepFrame(in);
        ++result.frames;
        result.outcome = CurrentOutcome(deaths0);
        if (result.outcome != StageOutcome::Running) break;
    }
    result.stars = G.StageStars;
    if (taken) {
        taken->clear();
        // A star counts as taken when its cell held 'c' at the start and not at the end.
        for (auto [c, r] : stars)
            if (Cell(c, r) != 'c') taken->push_back({c, r});
    }
    return result;
}
