#include "StageMeasure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "KyGame.h"
#include "StageSearch.h"

namespace {

bool IsHazardCell(unsigned char ch) { return ch == 'g' || ch == '^'; }
// Cells she can stand on at some time.
bool Holds(unsigned char ch) { return ch != 0 && std::strchr("0HIJKLBCDEh><GMNa", ch) != nullptr; }

// Hazard groups per screen (20 x 15 cells) of the stage just started: each
// connected patch of spikes, each run of columns without any floor (a pit),
// and each enemy or hazard that moves.
double HazardsPerScreen()
{
    const int w = G.StageWidth, h = G.StageHeight;
    int groups = 0;
    std::vector<char> seen(static_cast<size_t>(w * h), 0);
    for (int c = 0; c < w; ++c)
        for (int r = 0; r < h; ++r) {
            if (!IsHazardCell(Cell(c, r)) || seen[r * w + c]) continue;
            ++groups;
            std::vector<std::pair<int, int>> open = {{c, r}};
            seen[r * w + c] = 1;
            while (!open.empty()) {
                auto [x, y] = open.back();
                open.pop_back();
                const int next[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
                for (const auto& n : next) {
                    if (!InStage(n[0], n[1]) || seen[n[1] * w + n[0]] || !IsHazardCell(Cell(n[0], n[1]))) continue;
                    seen[n[1] * w + n[0]] = 1;
                    open.push_back({n[0], n[1]});
                }
            }
        }
    bool inPit = false;
    for (int c = 0; c < w; ++c) {
        bool floor = false;
        for (int r = 0; r < h && !floor; ++r)
            floor = Holds(Cell(c, r)) || G.EnemyGrid[c][r].EnemyType == EnemyKind::Platform;
        if (!floor && !inPit) ++groups;
        inPit = !floor;
    }
    for (int c = 0; c < w; ++c)
        for (int r = 0; r < h; ++r) {
            const EnemyRecord& e = G.EnemyGrid[c][r];
            if (!IsActive(e)) continue;
            if (e.EnemyType == EnemyKind::BasicEnemy || e.EnemyType == EnemyKind::RisingHazard ||
                e.EnemyType == EnemyKind::BouncingHazard)
                ++groups;
        }
    return groups / (static_cast<double>(w) * h / (kStageMinWidth * kStageMinHeight));
}

bool Alive(StageOutcome out) { return out == StageOutcome::Running || out == StageOutcome::Cleared; }

// What a slip cost once nothing that follows could undo it.
enum class SlipCost { None, Hurt, Fatal };

// In the fights against the pushers a fall costs a life point, not a life.
bool FallsCostLifePoints()
{
    for (int c = 0; c < G.StageWidth; ++c)
        for (int r = 0; r < G.StageHeight; ++r) {
            const EnemyRecord& e = G.EnemyGrid[c][r];
            if (IsActive(e) && (e.EnemyType == EnemyKind::JumperBoss || e.EnemyType == EnemyKind::RunnerBoss))
                return true;
        }
    return false;
}

// The rising spikes of the stage just started, or null.
const EnemyRecord* RisingSpikes()
{
    for (int c = 0; c < G.StageWidth; ++c)
        for (int r = 0; r < G.StageHeight; ++r) {
            const EnemyRecord& e = G.EnemyGrid[c][r];
            if (IsActive(e) && e.EnemyType == EnemyKind::RisingHazard) return &e;
        }
    return nullptr;
}

struct SlipProbe {
    const std::vector<uint8_t>& replay;
    int deaths0;
    bool fallCostsLife;
    const MeasureOptions& o;

    // Frames with one input held; the outcome at the end (or where it was
    // decided).
    StageOutcome Hold(uint8_t input, int frames) const
    {
        StageOutcome out = StageOutcome::Running;
        for (int f = 0; f < frames && out == StageOutcome::Running; ++f) {
            StepFrame(input);
            out = OutcomeOf(deaths0, fallCostsLife);
        }
        return out;
    }

    // From the state after a slip that ended at replay frame `resume`, with
    // `life` the life points before it: the least that the player can get
    // away with, taking up the route again or by a short search for any way
    // to stay alive.
    SlipCost Recover(size_t resume, int life) const
    {
        PlaySnapshot after;
        after.Save();
        StageOutcome out = StageOutcome::Running;
        for (size_t f = resume; f < resume + o.recoverFrames && out == StageOutcome::Running; ++f) {
            StepFrame(f < replay.size() ? replay[f] : 0);
            out = OutcomeOf(deaths0, fallCostsLife);
        }
        SlipCost least = SlipCost::Fatal;
        if (Alive(out)) {
            if (G.Player.Life >= life || out == StageOutcome::Cleared) return SlipCost::None;
            least = SlipCost::Hurt;
        }
        // Two inputs held one after the other: backing off, waiting, going on.
        const int first = o.recoverFrames / 6;
        for (uint8_t a : kSearchActions) {
            after.Restore();
            if (!Alive(Hold(a, first))) continue;
            PlaySnapshot mid;
            mid.Save();
            for (uint8_t b : kSearchActions) {
                mid.Restore();
                if (!Alive(Hold(b, o.recoverFrames - first))) continue;
                if (G.Player.Life >= life) return SlipCost::None;
                least = SlipCost::Hurt;
            }
        }
        SearchOptions so;
        so.beam = o.recoverBeam;
        so.segment = o.slipFrames;
        so.maxFrames = o.recoverFrames + o.slipFrames;
        SearchTarget target;
        target.surviveFrames = o.recoverFrames;
        target.fallCostsLife = fallCostsLife;
        target.keepLife = true;
        after.Restore();
        if (SearchFromHere(target, so, deaths0, life).found) return SlipCost::None;
        if (least == SlipCost::Hurt) return least;
        target.keepLife = false;
        after.Restore();
        return SearchFromHere(target, so, deaths0, life).found ? SlipCost::Hurt : SlipCost::Fatal;
    }

    // After a jump pressed at the wrong time: whether she comes down on her
    // feet alive, going on as the replay does.
    SlipCost Land(size_t resume, int life) const
    {
        constexpr size_t kAirFrames = 150;
        StageOutcome out = StageOutcome::Running;
        for (size_t f = resume; f < resume + kAirFrames; ++f) {
            StepFrame(f < replay.size() ? replay[f] : 0);
            out = OutcomeOf(deaths0, fallCostsLife);
            if (out != StageOutcome::Running || (G.GroundFlag && G.Player.State == PlayerState::Standing)) break;
        }
        if (!Alive(out)) return SlipCost::Fatal;
        return G.Player.Life >= life || out == StageOutcome::Cleared ? SlipCost::None : SlipCost::Hurt;
    }
};

// The presses of the jump along the replay that set her jumping: each run
// of frames with the jump's bit set in which she takes off, as the frame of
// the take-off and the end of the run.
struct Press {
    size_t start, takeOff, end;
};

std::vector<Press> JumpPresses(const std::vector<uint8_t>& replay, size_t frames)
{
    std::vector<Press> presses;
    size_t start = 0;
    bool counted = false;
    for (size_t t = 0; t < frames; ++t) {
        const bool held = replay[t] & kInJump;
        if (held && (t == 0 || !(replay[t - 1] & kInJump))) {
            start = t;
            counted = false;
        }
        const PlayerState before = G.Player.State;
        StepFrame(replay[t]);
        if (held && !counted && before != PlayerState::Jumping && G.Player.State == PlayerState::Jumping &&
            G.Player.VerticalSpeed == G.Player.JumpSpeed + 1) {
            size_t end = t;
            while (end < replay.size() && (replay[end] & kInJump)) ++end;
            presses.push_back({start, t, end});
            counted = true;
        }
    }
    return presses;
}

// The timing figures. A press is moved so that she takes off d frames
// before or after the replay does, holding as long as the replay does after
// the take-off but at least minHold frames, the rest of the replay as it
// was; she makes the jump when she comes down on her feet alive.
void MeasureTiming(int index, const std::string& mapdata, uint32_t seed, const std::vector<uint8_t>& replay,
                   size_t frames, const MeasureOptions& o, StageFigures* fig)
{
    constexpr size_t kMinHold = 6;
    StartStage(index, mapdata, seed);
    const std::vector<Press> presses = JumpPresses(replay, frames);
    fig->presses = static_cast<int>(presses.size());
    // The weights of the shifts -reach .. reach in a normal spread.
    const int reach = o.timingReach, widest = o.windowReach;
    double total = 0;
    std::vector<double> weight(static_cast<size_t>(2 * reach + 1));
    for (int d = -50; d <= 50; ++d) {
        const double w = std::exp(-d * d / (2.0 * o.timingSpread * o.timingSpread));
        total += w;
        if (std::abs(d) <= reach) weight[static_cast<size_t>(d + reach)] = w;
    }
    for (double& w : weight) w /= total;

    StartStage(index, mapdata, seed);
    const int deaths0 = G.StageDeaths;
    SlipProbe probe{replay, deaths0, FallsCostLifePoints(), o};
    PlaySnapshot base;
    std::vector<uint8_t> moved = replay;
    size_t t = 0;
    const int back = std::max(reach, widest);
    for (const Press& p : presses) {
        const size_t from = std::min(p.start, p.takeOff > static_cast<size_t>(back) ? p.takeOff - back : 0);
        for (; t < from; ++t) StepFrame(replay[t]);
        base.Save();
        const int life = G.Player.Life;
        const size_t hold = std::max(p.end - p.takeOff, kMinHold);
        const auto makes = [&](int d) {
            if (d == 0) return true;
            if (static_cast<long long>(p.takeOff) + d < static_cast<long long>(from)) return false;
            for (size_t f = p.start; f < p.end; ++f) moved[f] = static_cast<uint8_t>(replay[f] & ~kInJump);
            const size_t lo = p.takeOff + d, hi = std::min(lo + hold, replay.size());
            for (size_t f = lo; f < hi; ++f) moved[f] = static_cast<uint8_t>(moved[f] | kInJump);
            base.Restore();
            StageOutcome out = StageOutcome::Running;
            const size_t end = std::max(p.end, hi);
            for (size_t f = from; f < end && out == StageOutcome::Running; ++f) {
                StepFrame(moved[f]);
                out = OutcomeOf(deaths0, probe.fallCostsLife);
            }
            for (size_t f = from; f < end; ++f) moved[f] = replay[f];
            if (out == StageOutcome::Cleared) return true;
            return Alive(out) && probe.Land(end, life) == SlipCost::None;
        };
        // The shifted presses, weighed.
        std::vector<char> made(static_cast<size_t>(2 * back + 1), 0);
        double missed = 0;
        for (int d = -reach; d <= reach; ++d) {
            made[static_cast<size_t>(d + back)] = makes(d);
            if (!made[static_cast<size_t>(d + back)]) missed += weight[static_cast<size_t>(d + reach)];
        }
        fig->timing += missed;
        // The window about the replay's take-off, and the chance to miss it
        // aiming at its middle.
        const auto madeAt = [&](int d) {
            return std::abs(d) <= reach ? made[static_cast<size_t>(d + back)] != 0 : makes(d);
        };
        int early = 0, late = 0;
        while (early > -widest && madeAt(early - 1)) --early;
        while (late < widest && madeAt(late + 1)) ++late;
        const double outside = std::erfc((late - early + 1) / 2.0 / (o.timingSpread * std::sqrt(2.0)));
        fig->window += outside;
        base.Restore();
        if (o.verbose && (missed >= 0.01 || outside >= 0.01))
            std::fprintf(stderr,
                         "  take-off at frame %zu (near column %d): missed %.2f; window %+d..%+d, missed %.2f\n",
                         p.takeOff, CellIndexAt(G.PlayerX), missed, early, late, outside);
    }
}

}  // namespace

bool MeasureStage(int index, const std::string& mapdata, uint32_t seed, const std::vector<uint8_t>& replay,
                  const MeasureOptions& o, StageFigures* fig)
{
    *fig = StageFigures{};
    std::vector<std::pair<int, int>> taken;
    const PlayResult play = PlayTrack(index, mapdata, seed, replay, &taken);
    if (play.outcome != StageOutcome::Cleared) return false;
    fig->frames = play.frames;
    fig->stars = static_cast<int>(taken.size());
    StartStage(index, mapdata, seed);
    fig->starsInStage = static_cast<int>(StarCells().size());
    fig->hazards = HazardsPerScreen();
    if (const EnemyRecord* spikes = RisingSpikes()) {
        // They start right under her and rise a pixel a frame while near
        // her, two while they are far behind: the lead that counts is the
        // least one once she has first got away (the whole route's when she
        // never does).
        constexpr float kAway = 400.0f;
        float least = spikes->PosY - G.PlayerY, leastAway = 1e9f;
        bool away = false;
        for (size_t f = 0; f < play.frames; ++f) {
            StepFrame(replay[f]);
            const float lead = spikes->PosY - G.PlayerY;
            least = std::min(least, lead);
            away = away || lead >= kAway;
            if (away) leastAway = std::min(leastAway, lead);
        }
        fig->lead = (away ? leastAway : least) / kFramesPerSecond;
    }

    if (o.slips) {
        StartStage(index, mapdata, seed);
        const int deaths0 = G.StageDeaths;
        SlipProbe probe{replay, deaths0, FallsCostLifePoints(), o};
        PlaySnapshot here;
        size_t t = 0;
        // The slips start once she can move.
        for (; t < replay.size() && G.Countdown > 0; ++t) StepFrame(replay[t]);
        while (t + static_cast<size_t>(o.slipFrames) < play.frames) {
            here.Save();
            const int life = G.Player.Life;
            int tried = 0;
            double fatal = 0, hurt = 0;
            const float x = G.PlayerX, y = G.PlayerY;
            for (uint8_t slip : kSearchActions) {
                if (slip == replay[t]) continue;
                ++tried;
                here.Restore();
                const StageOutcome out = probe.Hold(slip, o.slipFrames);
                if (out == StageOutcome::Cleared) continue;
                const SlipCost cost = Alive(out) ? probe.Recover(t + o.slipFrames, life) : SlipCost::Fatal;
                if (cost == SlipCost::Fatal) fatal += 1;
                if (cost == SlipCost::Hurt) hurt += 1;
                if (o.verbose && cost != SlipCost::None)
                    std::fprintf(stderr, "  frame %zu at column %d row %d: input %d for %d frames %s\n", t,
                                 CellIndexAt(x), CellIndexAt(y), slip, o.slipFrames,
                                 cost == SlipCost::Fatal ? "kills" : "hurts");
            }
            fig->fatalSlips += fatal / tried;
            fig->hurtSlips += hurt / tried;
            ++fig->slipPoints;
            here.Restore();
            for (int f = 0; f < o.slipFrames; ++f) StepFrame(replay[t++]);
        }
        if (fig->lead > 0)
            fig->chase = fig->slipPoints * 2.0 * o.slipFrames / kFramesPerSecond / std::max(fig->lead, 0.1);
    }

    if (o.timing) MeasureTiming(index, mapdata, seed, replay, play.frames, o, fig);

    if (o.effort) {
        StartStage(index, mapdata, seed);
        SearchOptions so;
        so.maxFrames = static_cast<int>(std::max(play.frames * 3, play.frames + 1800));
        for (int beam = 1; beam <= 128; beam *= 2) {
            so.beam = beam;
            const SearchResult r = SearchStage(index, mapdata, seed, {}, SearchTarget{}, so);
            fig->effort += r.framesPlayed;
            if (r.found) {
                fig->beam = beam;
                break;
            }
        }
    }
    return true;
}
