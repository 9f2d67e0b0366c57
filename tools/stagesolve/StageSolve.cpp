// Finds input tracks that take the heroine from a stage's start to its goal
// (or beat its boss) without a death, by a beam search over the game's own
// deterministic logic, and writes them as the stage's replays; finds the
// tracks that prove every star can be taken; and measures how hard the
// stages are.
//
//   kystagesolve [--mapdata DIR] [--out DIR] [--beam N] [--segment F] [--frames N] [--seed S]
//                [--prefix TRACKFILE N] [INDEX...]
//                (with --prefix, the search starts after the first N frames
//                of the track)
//   kystagesolve --stars [--more] [--direct] [--per-track N] [--part K/N] [INDEX...]
//                (a track through each star the replay misses, on to the end;
//                with --more, only for the stars the committed tracks miss;
//                with --direct, no finer search and no way by a lift, the
//                quick first pass; with --per-track, a track visits at most
//                N stars; with --part K/N, only the K-th of N shares of the
//                missing stars, for runs side by side; the file is written
//                again as each track is found)
//   kystagesolve --measure [--no-effort] [--no-slips] [--verbose] [--replays DIR] [INDEX...]
//                (figures from the committed replays, or those of DIR)
//   kystagesolve --check [--mapdata DIR] [INDEX...]   (the stage checker's findings)
//   kystagesolve --coverage [--verbose] [--replays DIR] [INDEX...]
//                (the stars the replay and star tracks take together; with
//                --verbose, each star they miss)
//   kystagesolve --probe INDEX TRACKFILE     (plays a track, one line a frame)
//
// With no index every stage is done. A stage whose hazards or boss draw
// random numbers gets a replay for each world seed 1 .. 10 (or the one of
// --seed); every other stage one replay. Each result is played again from a
// fresh start before it is written.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KyGame.h"
#include "StageCheck.h"
#include "StageMeasure.h"
#include "StageRun.h"
#include "StageSearch.h"

namespace {

struct Options {
    std::string mapdata = SourceMapdataDir();
    std::string out = ReplayDir();
    std::string replays;  // where --measure reads the replays ("": beside the tests)
    SearchOptions search;
    uint32_t seed = 0;  // 0: every world a stage needs
    bool effort = true;
    bool slips = true;
    bool verbose = false;
    bool more = false;            // --stars keeps the committed star tracks
    int perTrack = 0;             // --stars: the most stars one track visits (0: no limit)
    int part = 0, parts = 1;      // --stars: this share of the missing stars, in their order
    bool direct = false;          // --stars: only the search drawn straight to each star
    std::vector<uint8_t> prefix;  // the frames a search plays before it starts
    std::vector<int> stages;
};

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The worlds a stage is solved and proven in.
std::vector<uint32_t> WorldsOf(int index, const Options& o)
{
    if (o.seed != 0) return {o.seed};
    StartStage(index, o.mapdata);
    if (!StageDrawsRandomNumbers()) return {kDefaultSeed};
    std::vector<uint32_t> seeds;
    for (int s = 1; s <= kWorldCount; ++s) seeds.push_back(static_cast<uint32_t>(s));
    return seeds;
}

bool Solve(int index, const Options& o)
{
    const std::string name = StageFileName(index);
    if (!StartStage(index, o.mapdata)) {
        std::fprintf(stderr, "%s: stage files missing in %s\n", name.c_str(), o.mapdata.c_str());
        return false;
    }
    const bool random = StageDrawsRandomNumbers();
    bool all = true;
    for (uint32_t seed : WorldsOf(index, o)) {
        const std::string file = random ? ReplayFileName(index, seed) : name;
        SearchOptions so = o.search;
        so.verbose = true;
        std::fprintf(stderr, "%s:\n", file.c_str());
        const SearchResult r = SearchStage(index, o.mapdata, seed, o.prefix, SearchTarget{}, so);
        if (!r.found) {
            std::fprintf(stderr, "%s: no track found\n", file.c_str());
            // The best attempt, for a look with --probe.
            std::ofstream(o.out + "/" + file + ".best", std::ios::binary) << EncodeTrack(r.best);
            all = false;
            continue;
        }
        const PlayResult again = PlayTrack(index, o.mapdata, seed, r.track);
        if (again.outcome != StageOutcome::Cleared || again.frames != r.track.size()) {
            std::fprintf(stderr, "%s: the track did not play again\n", file.c_str());
            all = false;
            continue;
        }
        std::ofstream(o.out + "/" + file, std::ios::binary) << EncodeTrack(r.track);
        std::printf("%s: %zu frames (%.1f s), %d stars on the way\n", file.c_str(), r.track.size(),
                    static_cast<double>(r.track.size()) / kFramesPerSecond, again.stars);
    }
    return all;
}

// Cells near a star from which she is thrown higher or farther than her
// own jump takes her, or from which she jumps in mid-air: the cell over a
// spring, a launch pad, a basic enemy (a bounce off it), a hole; nearest
// the star first.
std::vector<std::pair<int, int>> LiftsNear(std::pair<int, int> star)
{
    constexpr int kColumns = 16;  // how far to either side
    std::vector<std::pair<int, int>> lifts;
    for (int c = std::max(0, star.first - kColumns); c <= std::min(G.StageWidth - 1, star.first + kColumns); ++c)
        for (int r = 0; r < G.StageHeight; ++r) {
            const unsigned char ch = Cell(c, r);
            const EnemyRecord& e = G.EnemyGrid[c][r];
            if ((ch == 'D' || ch == 'E') && r > 0) lifts.push_back({c, r - 1});
            else if ((ch >= '1' && ch <= '9') || ch == 'X' || ch == 'Y' ||
                     (e.EnemyType == EnemyKind::BasicEnemy && IsActive(e)))
                lifts.push_back({c, r});
        }
    const auto far = [&](std::pair<int, int> a) {
        return std::abs(a.first - star.first) + std::abs(a.second - star.second);
    };
    std::stable_sort(lifts.begin(), lifts.end(), [&](auto a, auto b) { return far(a) < far(b); });
    return lifts;
}

// A way to a star that she lives on from, a second or two more, searched
// from the end of each of the starts in turn: with the search as set, then
// with a finer one (inputs held half as long, a beam twice as wide), then
// by way of a lift near the star (a spring, a pad, an enemy to bounce off),
// which a search drawn straight toward the star walks past.
SearchResult SearchToStar(int index, const Options& o, const std::vector<std::vector<uint8_t>>& starts,
                          std::pair<int, int> star)
{
    SearchOptions coarse = o.search;
    coarse.maxFrames = 60 * 20;
    coarse.patience = 60 * 6;  // no nearer for so long: out of reach from here
    SearchOptions fine = coarse;
    fine.segment = std::max(1, coarse.segment / 2);
    fine.beam = coarse.beam * 2;
    const SearchTarget target{star.first, star.second};
    // The track goes on from the star itself, so that a star just after it
    // is not run past (a dash never turns back).
    const auto livesOn = [&](const SearchResult& r) {
        SearchTarget alive;
        alive.surviveFrames = 90;
        return SearchStage(index, o.mapdata, kDefaultSeed, r.track, alive, coarse).found;
    };
    const auto direct = [&](const std::vector<uint8_t>& from, const SearchOptions& so) {
        SearchResult r = SearchStage(index, o.mapdata, kDefaultSeed, from, target, so);
        r.found = r.found && livesOn(r);
        return r;
    };
    for (const SearchOptions* so : {&coarse, &fine}) {
        for (const std::vector<uint8_t>& from : starts) {
            SearchResult r = direct(from, *so);
            if (r.found) return r;
        }
        if (o.direct) return {};
    }
    StartStage(index, o.mapdata);
    std::vector<std::pair<int, int>> lifts = LiftsNear(star);
    if (lifts.size() > 4) lifts.resize(4);
    for (auto lift : lifts) {
        SearchTarget at{lift.first, lift.second};
        at.reach = true;
        const SearchResult via = SearchStage(index, o.mapdata, kDefaultSeed, starts.front(), at, coarse);
        if (o.verbose)
            std::fprintf(stderr, "    by way of column %d row %d: %s\n", lift.first, lift.second,
                         via.found ? "reached" : "not reached");
        if (!via.found) continue;
        for (const SearchOptions* so : {&coarse, &fine}) {
            SearchResult r = direct(via.track, *so);
            if (r.found) return r;
        }
    }
    return {};
}

// The star tracks of a stage: tracks that together take every star that
// the replay misses, each going on to the end of the stage. A track visits
// the missing stars left to right, a short search from one to the next
// (a star it cannot get to is left for the next track), and then searches
// on to the end. Written one after another, a blank line between two.
bool SolveStars(int index, const Options& o)
{
    const std::string name = StageFileName(index);
    std::vector<uint8_t> replay;
    if (!DecodeTrack(ReadReplay(index), &replay)) return false;
    std::vector<std::pair<int, int>> taken;
    if (PlayTrack(index, o.mapdata, kDefaultSeed, replay, &taken).outcome != StageOutcome::Cleared) {
        std::fprintf(stderr, "%s: the replay does not finish the stage\n", name.c_str());
        return false;
    }
    std::set<std::pair<int, int>> got(taken.begin(), taken.end());
    std::vector<std::string> tracks;
    const auto write = [&] {
        std::string text;
        for (const std::string& t : tracks) text += (text.empty() ? "" : "\n") + t;
        const std::string path = o.out + "/" + StarTrackFileName(index);
        if (tracks.empty()) std::remove(path.c_str());
        else std::ofstream(path, std::ios::binary) << text;
    };
    if (o.more) {
        for (const std::string& text : ReadStarTracks(index)) {
            std::vector<uint8_t> track;
            if (!DecodeTrack(text, &track) ||
                PlayTrack(index, o.mapdata, kDefaultSeed, track, &taken).outcome != StageOutcome::Cleared)
                continue;
            got.insert(taken.begin(), taken.end());
            tracks.push_back(EncodeTrack(track));
        }
    }
    // The stars in the order the replay comes nearest to them (left to
    // right on a course, bottom to top in a shaft). A round's first star is
    // searched for from the replay's state a little before that moment,
    // since a far star is out of a short search's reach from the start.
    StartStage(index, o.mapdata);
    std::vector<std::pair<int, int>> stars = StarCells();
    std::map<std::pair<int, int>, std::pair<float, size_t>> nearest;  // distance, frame
    for (auto star : stars) nearest[star] = {1e9f, 0};
    for (size_t f = 0; f < replay.size(); ++f) {
        StepFrame(replay[f]);
        for (auto& [star, near] : nearest) {
            const float d = std::hypot(G.PlayerX - CellCentre(star.first), G.PlayerY - CellCentre(star.second));
            if (d < near.first) near = {d, f};
        }
    }
    std::stable_sort(stars.begin(), stars.end(), [&](auto a, auto b) { return nearest[a].second < nearest[b].second; });
    const auto replayBefore = [&](std::pair<int, int> star, size_t back) {
        const size_t f = nearest[star].second > back ? nearest[star].second - back : 0;
        return std::vector<uint8_t>(replay.begin(), replay.begin() + static_cast<std::ptrdiff_t>(f));
    };
    // With --part, the other shares of the missing stars are left to other runs.
    std::set<std::pair<int, int>> hard;  // a round that began with it found no way on
    std::vector<std::pair<int, int>> missing;
    for (auto star : stars)
        if (!got.count(star)) missing.push_back(star);
    for (size_t k = 0; k < missing.size(); ++k)
        if (static_cast<int>(k * static_cast<size_t>(o.parts) / missing.size()) != o.part) hard.insert(missing[k]);
    for (int round = 0; round < (o.perTrack > 0 ? 64 : 16); ++round) {
        std::vector<uint8_t> track;
        std::vector<size_t> marks;  // the track's length before each star
        std::pair<int, int> firstStar{-1, -1};
        for (auto star : stars) {
            if (got.count(star) || hard.count(star)) continue;
            if (o.perTrack > 0 && static_cast<int>(marks.size()) >= o.perTrack) break;
            if (!track.empty()) {
                // Taken already on the way here?
                std::vector<std::pair<int, int>> now;
                PlayTrack(index, o.mapdata, kDefaultSeed, track, &now);
                if (std::find(now.begin(), now.end(), star) != now.end()) continue;
            }
            std::vector<std::vector<uint8_t>> starts;
            if (track.empty()) {
                // From where the replay was some way before the star, or
                // from the start.
                for (size_t back : {90, 240}) {
                    std::vector<uint8_t> prefix = replayBefore(star, back);
                    if (!prefix.empty()) starts.push_back(std::move(prefix));
                }
                starts.emplace_back();
            } else {
                starts.push_back(track);
            }
            const SearchResult to = SearchToStar(index, o, starts, star);
            if (o.verbose)
                std::fprintf(stderr, "  star at column %d row %d: %s\n", star.first, star.second,
                             to.found ? "taken" : "not reached");
            if (!to.found) continue;
            if (marks.empty()) firstStar = star;
            marks.push_back(track.size());
            track = to.track;
        }
        if (marks.empty()) break;
        // On to the end; when there is no way on, the last stars are given
        // up, one after another.
        SearchOptions so = o.search;
        so.maxFrames = 60 * 120;
        SearchResult end;
        std::vector<uint8_t> firstBest;  // the best attempt on from every star of the round
        for (int back = 0; back < 4 && !marks.empty(); ++back) {
            end = SearchStage(index, o.mapdata, kDefaultSeed, track, SearchTarget{}, so);
            if (end.found) break;
            if (back == 0) firstBest = end.best;
            track.resize(marks.back());
            marks.pop_back();
        }
        if (!end.found ||
            PlayTrack(index, o.mapdata, kDefaultSeed, end.track, &taken).outcome != StageOutcome::Cleared) {
            std::printf("%s: no way on to the end after %zu frames of stars\n", name.c_str(), track.size());
            // For a look with --probe.
            std::ofstream(o.out + "/" + StarTrackFileName(index) + ".best", std::ios::binary) << EncodeTrack(firstBest);
            if (firstStar.first < 0) break;
            hard.insert(firstStar);
            continue;
        }
        got.insert(taken.begin(), taken.end());
        tracks.push_back(EncodeTrack(end.track));
        write();  // a long search stopped later keeps what it found
        std::printf("%s: star track %zu: %zu frames, %zu of %zu stars taken so far\n", name.c_str(), tracks.size(),
                    end.track.size(), got.size(), stars.size());
        std::fflush(stdout);
    }
    bool all = true;
    for (auto star : stars)
        if (!got.count(star)) {
            std::printf("%s: star at column %d row %d: no track takes it\n", name.c_str(), star.first, star.second);
            all = false;
        }
    write();
    return all;
}

// How many of a stage's stars the replay and the star tracks take together.
bool Coverage(int index, const Options& o)
{
    const std::string name = StageFileName(index);
    if (!StartStage(index, o.mapdata)) return false;
    const std::vector<std::pair<int, int>> stars = StarCells();
    const size_t total = stars.size();
    std::set<std::pair<int, int>> got;
    std::vector<std::pair<int, int>> taken;
    std::vector<std::string> texts;
    if (o.replays.empty()) {
        texts = ReadStarTracks(index);
        texts.insert(texts.begin(), ReadReplay(index));
    } else {
        // Those of another folder: the replay, then the tracks a blank line apart.
        bool ok = false;
        std::string replay = ReadFileBytes(o.replays + "/" + ReplayFileName(index, kDefaultSeed), &ok);
        if (!ok) replay = ReadFileBytes(o.replays + "/" + StageFileName(index), &ok);
        texts.push_back(replay);
        const std::string stars = ReadFileBytes(o.replays + "/" + StarTrackFileName(index), &ok);
        for (size_t start = 0; ok && start < stars.size();) {
            const size_t end = std::min(stars.find("\n\n", start), stars.size());
            texts.push_back(stars.substr(start, end - start + 1));
            start = end + 2;
        }
    }
    bool all = true;
    for (const std::string& text : texts) {
        std::vector<uint8_t> track;
        if (!DecodeTrack(text, &track) ||
            PlayTrack(index, o.mapdata, kDefaultSeed, track, &taken).outcome != StageOutcome::Cleared) {
            all = false;
            continue;
        }
        got.insert(taken.begin(), taken.end());
    }
    std::printf("%-8s %4zu of %4zu stars, %zu star tracks%s\n", name.substr(0, name.size() - 4).c_str(), got.size(),
                total, texts.size() - 1, all ? "" : ", a track that does not finish");
    if (o.verbose)
        for (auto star : stars)
            if (!got.count(star)) std::printf("  star at column %d row %d: not taken\n", star.first, star.second);
    return all && got.size() == total;
}

// The stage checker's findings for a stage file.
bool Check(int index, const Options& o)
{
    bool ok = false;
    const std::string bytes = ReadFileBytes(o.mapdata + "/" + StageFileName(index), &ok);
    if (!ok) {
        std::printf("%s: missing\n", StageFileName(index).c_str());
        return false;
    }
    const std::vector<std::string> problems = CheckStageFile(bytes, index);
    for (const std::string& p : problems) std::printf("%s: %s\n", StageFileName(index).c_str(), p.c_str());
    return problems.empty();
}

void PrintFiguresHeader()
{
    std::printf("%-8s %7s %6s %9s %5s %10s %8s %6s %7s %6s %6s %5s %6s %7s %6s %6s\n", "stage", "frames", "secs",
                "stars", "beam", "effort", "hazards", "slips", "fatal", "hurt", "risk", "lead", "chase", "presses",
                "timing", "window");
}

bool Measure(int index, const Options& o)
{
    std::vector<uint8_t> replay;
    const std::string name = StageFileName(index);
    const uint32_t seed = o.seed ? o.seed : kDefaultSeed;
    std::string text = ReadReplay(index, seed);
    if (!o.replays.empty()) {
        bool ok = false;
        text = ReadFileBytes(o.replays + "/" + ReplayFileName(index, seed), &ok);
        if (!ok) text = ReadFileBytes(o.replays + "/" + StageFileName(index), &ok);
    }
    if (!DecodeTrack(text, &replay) || replay.empty()) {
        std::printf("%-8s no replay\n", name.c_str());
        return false;
    }
    MeasureOptions mo;
    mo.effort = o.effort;
    mo.slips = o.slips;
    mo.verbose = o.verbose;
    StageFigures f;
    if (!MeasureStage(index, o.mapdata, seed, replay, mo, &f)) {
        std::printf("%-8s the replay does not finish the stage\n", name.c_str());
        return false;
    }
    char lead[16] = "-";
    if (f.lead >= 0) std::snprintf(lead, sizeof lead, "%.1f", f.lead);
    std::printf("%-8s %7zu %6.1f %4d/%-4d %5d %10lld %8.2f %6d %7.1f %6.1f %6.1f %5s %6.1f %7d %6.2f %6.2f\n",
                name.substr(0, name.size() - 4).c_str(), f.frames, static_cast<double>(f.frames) / kFramesPerSecond,
                f.stars, f.starsInStage, f.beam, f.effort, f.hazards, f.slipPoints, f.fatalSlips, f.hurtSlips, f.Risk(),
                lead, f.chase, f.presses, f.timing, f.window);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    enum class Mode { Solve, Stars, Measure, Coverage, Check } mode = Mode::Solve;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--mapdata" && i + 1 < argc) o.mapdata = argv[++i];
        else if (a == "--out" && i + 1 < argc) o.out = argv[++i];
        else if (a == "--replays" && i + 1 < argc) o.replays = argv[++i];
        else if (a == "--beam" && i + 1 < argc) o.search.beam = std::max(1, std::atoi(argv[++i]));
        else if (a == "--segment" && i + 1 < argc) o.search.segment = std::max(1, std::atoi(argv[++i]));
        else if (a == "--frames" && i + 1 < argc) o.search.maxFrames = std::atoi(argv[++i]);
        else if (a == "--seed" && i + 1 < argc) o.seed = static_cast<uint32_t>(std::max(1, std::atoi(argv[++i])));
        else if (a == "--stars") mode = Mode::Stars;
        else if (a == "--measure") mode = Mode::Measure;
        else if (a == "--coverage") mode = Mode::Coverage;
        else if (a == "--no-effort") o.effort = false;
        else if (a == "--no-slips") o.slips = false;
        else if (a == "--prefix" && i + 2 < argc) {
            // The first N frames of a track file, played before the search.
            DecodeTrack(ReadText(argv[++i]), &o.prefix);
            o.prefix.resize(std::min(o.prefix.size(), static_cast<size_t>(std::max(0, std::atoi(argv[++i])))));
        } else if (a == "--more") o.more = true;
        else if (a == "--direct") o.direct = true;
        else if (a == "--per-track" && i + 1 < argc) o.perTrack = std::max(0, std::atoi(argv[++i]));
        else if (a == "--part" && i + 1 < argc) {
            // K/N, K from 1
            int k = 0, n = 0;
            if (std::sscanf(argv[++i], "%d/%d", &k, &n) != 2 || n < 1 || k < 1 || k > n) {
                std::fprintf(stderr, "--part takes K/N\n");
                return 2;
            }
            o.part = k - 1;
            o.parts = n;
        } else if (a == "--verbose") o.verbose = true;
        else if (a == "--check") mode = Mode::Check;
        else if (a == "--probe" && i + 2 < argc) {
            // Plays a track file from the start and prints where she goes.
            const int index = std::atoi(argv[++i]);
            std::vector<uint8_t> track;
            DecodeTrack(ReadText(argv[++i]), &track);
            StartStage(index, o.mapdata, o.seed ? o.seed : kDefaultSeed);
            for (size_t f = 0; f < track.size(); ++f) {
                StepFrame(track[f]);
                std::printf("%zu: %.0f,%.0f state %d warp %d/%d scene %d life %d\n", f, G.PlayerX, G.PlayerY,
                            static_cast<int>(G.Player.State), static_cast<int>(G.WarpState), G.WarpTimer,
                            static_cast<int>(G.GameScene), G.Player.Life);
            }
            return 0;
        } else if (!a.empty() && a[0] != '-') o.stages.push_back(std::atoi(a.c_str()));
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (o.stages.empty())
        for (int i = 0; i < kStageCount; ++i) o.stages.push_back(i);
    int failures = 0;
    if (mode == Mode::Measure) PrintFiguresHeader();
    for (int index : o.stages) {
        if (index < 0 || index >= kStageCount) {
            std::fprintf(stderr, "no stage index %d\n", index);
            ++failures;
            continue;
        }
        const bool ok = mode == Mode::Solve      ? Solve(index, o)
                        : mode == Mode::Stars    ? SolveStars(index, o)
                        : mode == Mode::Coverage ? Coverage(index, o)
                        : mode == Mode::Check    ? Check(index, o)
                                                 : Measure(index, o);
        if (!ok) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
