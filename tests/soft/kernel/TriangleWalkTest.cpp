// The triangle walker's runs, recorded without any pixel work: which rows
// and columns it visits under either rounding, where clipping cuts, which
// source position each run starts at, and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "KyTestSupport.h"
#include "soft/KyBlitFourPoint.h"

using namespace KyLib;

namespace {

struct WalkRun {
    int32_t y, x, count;
    uint32_t u, v, du, dv;
};

void Record(void* user, int32_t y, int32_t x, int32_t count, uint32_t u, uint32_t v, uint32_t du, uint32_t dv)
{
    static_cast<std::vector<WalkRun>*>(user)->push_back({y, x, count, u, v, du, dv});
}

// A corner at the centre of pixel (x, y) taking source position (u, v).
TriangleVertex At(int32_t x, int32_t y, int32_t u = 0, int32_t v = 0)
{
    return {x * 262144 + 131072, y * 262144 + 131072, u * 262144, v * 262144};
}

constexpr RECT kWide{-1000, -1000, 1000, 1000};

std::vector<WalkRun> Walk(const TriangleVertex (&t)[3], FixedRound round, RECT clip = kWide)
{
    std::vector<WalkRun> runs;
    EXPECT_TRUE(TriangleWalk(t, round, clip, Record, &runs));
    return runs;
}

// Every visited pixel, with repeats.
std::multiset<std::pair<int, int>> Pixels(const std::vector<WalkRun>& runs)
{
    std::multiset<std::pair<int, int>> out;
    for (const WalkRun& r : runs)
        for (int i = 0; i < r.count; ++i) out.insert({r.x + i, r.y});
    return out;
}

TEST(TriangleWalk, RightTriangleCoversRowsDownToTheBottomVertexInAnyOrder)
{
    // Row k holds columns 0 .. 10 - k; the bottom vertex's row is not drawn.
    std::multiset<std::pair<int, int>> expected;
    for (int k = 0; k < 10; ++k)
        for (int x = 0; x <= 10 - k; ++x) expected.insert({x, k});
    ASSERT_EQ(expected.size(), 65u);
    TriangleVertex v[3] = {At(0, 0), At(10, 0), At(0, 10)};
    std::sort(v, v + 3, [](const TriangleVertex& a, const TriangleVertex& b) { return a.x + 7 * a.y < b.x + 7 * b.y; });
    int orders = 0;
    do {
        const TriangleVertex t[3] = {v[0], v[1], v[2]};
        for (FixedRound round : {FixedRound::TowardZero, FixedRound::Floor})
            EXPECT_EQ(Pixels(Walk(t, round)), expected) << "order " << orders;
        ++orders;
    } while (std::next_permutation(
        v, v + 3, [](const TriangleVertex& a, const TriangleVertex& b) { return a.x + 7 * a.y < b.x + 7 * b.y; }));
    EXPECT_EQ(orders, 6);
}

TEST(TriangleWalk, FlatTopRowRunsFromVertexToVertex)
{
    const TriangleVertex t[3] = {At(2, 0), At(5, 0), At(3, 4)};
    const auto runs = Walk(t, FixedRound::TowardZero);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().y, 0);
    EXPECT_EQ(runs.front().x, 2);
    EXPECT_EQ(runs.front().count, 4);
    EXPECT_EQ(runs.back().y, 3);
}

TEST(TriangleWalk, NegativeRowsTruncateTowardZeroUnlessFloorIsAsked)
{
    // Top vertex on row -3: truncation starts the walk on row -2.
    const TriangleVertex t[3] = {At(0, -3), At(6, 3), At(-4, 5)};
    EXPECT_EQ(Walk(t, FixedRound::TowardZero).front().y, -2);
    EXPECT_EQ(Walk(t, FixedRound::Floor).front().y, -3);

    // With the middle vertex on the left, on row 2, the truncated walk draws
    // row 2 from both of the left edge's segments.
    const TriangleVertex left[3] = {At(5, -3), At(0, 2), At(8, 6)};
    auto rows = [](const std::vector<WalkRun>& runs) {
        std::multiset<int> r;
        for (const WalkRun& run : runs) r.insert(run.y);
        return r;
    };
    EXPECT_EQ(rows(Walk(left, FixedRound::TowardZero)).count(2), 2u);
    const auto floorRows = rows(Walk(left, FixedRound::Floor));
    EXPECT_EQ(floorRows.count(2), 1u);
    EXPECT_EQ(*floorRows.begin(), -3);
    EXPECT_EQ(*floorRows.rbegin(), 5);
}

TEST(TriangleWalk, FloorWalkMovesExactlyWithItsVertices)
{
    const TriangleVertex base[3] = {At(2, 3, 0, 0), At(13, 5, 9, 0), At(4, 12, 0, 7)};
    const auto reference = Walk(base, FixedRound::Floor);
    for (auto [dx, dy] : {std::pair{-3, -5}, std::pair{-20, 7}, std::pair{5, -30}}) {
        TriangleVertex moved[3];
        for (int i = 0; i < 3; ++i) moved[i] = {base[i].x + dx * 262144, base[i].y + dy * 262144, base[i].u, base[i].v};
        const auto runs = Walk(moved, FixedRound::Floor);
        ASSERT_EQ(runs.size(), reference.size());
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].x, reference[i].x + dx);
            EXPECT_EQ(runs[i].y, reference[i].y + dy);
            EXPECT_EQ(runs[i].count, reference[i].count);
            EXPECT_EQ(runs[i].u, reference[i].u);
            EXPECT_EQ(runs[i].v, reference[i].v);
        }
    }
}

TEST(TriangleWalk, ClippedRunsStartWithTheirOwnSourcePosition)
{
    // An identity map: the texel of pixel (x, y) is (x - 10, y - 20).
    const TriangleVertex t[3] = {At(10, 20, 0, 0), At(30, 20, 20, 0), At(10, 40, 0, 20)};
    const RECT clip{15, 22, 25, 30};
    const auto runs = Walk(t, FixedRound::TowardZero, clip);
    ASSERT_FALSE(runs.empty());
    for (const WalkRun& r : runs) {
        EXPECT_GE(r.x, clip.left);
        EXPECT_LE(r.x + r.count, clip.right);
        EXPECT_GE(r.y, clip.top);
        EXPECT_LT(r.y, clip.bottom);
        EXPECT_EQ(r.u, static_cast<uint32_t>((r.x - 10) * 262144));
        EXPECT_EQ(r.v, static_cast<uint32_t>((r.y - 20) * 262144));
        EXPECT_EQ(r.du, 262144u);
        EXPECT_EQ(r.dv, 0u);
    }
    EXPECT_EQ(runs.front().y, clip.top);
    EXPECT_EQ(runs.front().x, clip.left);
    EXPECT_EQ(runs.front().count, clip.right - clip.left);
}

TEST(TriangleWalk, RefusesFlatAndOversizedTriangles)
{
    std::vector<WalkRun> runs;
    const TriangleVertex line[3] = {At(0, 0), At(5, 0), At(9, 0)};
    const TriangleVertex slanted[3] = {At(0, 0), At(4, 4), At(8, 8)};
    const TriangleVertex point[3] = {At(3, 3), At(3, 3), At(7, 9)};
    // 10000 rows apart: the row count would not fit 14.18.
    const TriangleVertex tall[3] = {At(0, -5000), At(100, 5000), At(-50, 0)};
    const TriangleVertex wide[3] = {At(-5000, 0), At(5000, 10), At(0, 20)};
    const TriangleVertex farTexels[3] = {At(0, 0, -5000, 0), At(10, 0, 5000, 0), At(0, 10)};
    const double start = KyTest::ThreadCpuSeconds();
    for (const auto* t : {&line, &slanted, &point, &tall, &wide, &farTexels})
        EXPECT_FALSE(TriangleWalk(*t, FixedRound::TowardZero, kWide, Record, &runs));
    EXPECT_TRUE(runs.empty());
    EXPECT_LT(KyTest::ThreadCpuSeconds() - start, 1.0) << "refused without walking";
    // Just inside the limit it walks.
    const TriangleVertex justFits[3] = {At(0, -4000), At(10, 4191), At(-10, 0)};
    EXPECT_TRUE(TriangleWalk(justFits, FixedRound::TowardZero, kWide, Record, &runs));
}

}  // namespace
