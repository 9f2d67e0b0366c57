// The bosses: the slam boss (boss.png), the bird (boss2.png) and the bomber
// (boss3.png). They are built from shaded shapes, each part with its own
// dark rim, and all face left.
#include <cmath>

#include "MediaPalette.h"
#include "MediaSheets.h"

namespace KyMedia {

namespace {

constexpr double kPi = 3.14159265358979323846;

const Rgb kInk = kOutline;
const Rgb kWhite = Hex(0xffffff);

// A shaded part from a mask built by the caller.
template <typename Build>
void Part(Picture& p, const Ramp& ramp, double depth, Build build)
{
    p.Drawn([&](Image& i) {
        Mask mask(i.Width(), i.Height());
        build(mask);
        mask.Shade(i, ramp, depth);
    });
}

// An eye looking left: white, iris and a glint, with an angry brow.
void AngryEye(Image& i, double cx, double cy, double r, Rgb iris)
{
    FillEllipse(i, cx, cy, r, r * 1.1, kWhite);
    FillEllipse(i, cx - r * 0.35, cy + r * 0.1, r * 0.55, r * 0.65, iris);
    FillEllipse(i, cx - r * 0.45, cy + r * 0.15, r * 0.3, r * 0.38, kInk);
    i.Set(static_cast<int>(cx - r * 0.2), static_cast<int>(cy - r * 0.2), kWhite);
    DrawLine(i, {cx - r * 1.2, cy - r * 1.25}, {cx + r * 1.1, cy - r * 0.45}, std::fmax(1.5, r * 0.45), kInk);
}

// The slam boss: a hovering boulder of a creature with one big eye, horns,
// a toothy jaw, bat wings and heavy feet for slamming.
Image SlamBoss()
{
    const Ramp hide{Hex(0x2c2048), Hex(0x4c3878), Hex(0x7456a8), Hex(0xa48ad4)};
    const Ramp wing{Hex(0x3c1030), Hex(0x6c2048), Hex(0x9c3a64), Hex(0xcc6a8c)};
    Picture p(64, 64);
    Part(p, wing, 3, [](Mask& m) {
        m.AddPolygon({{40, 26}, {58, 6}, {62, 18}, {56, 16}, {60, 28}, {53, 25}, {52, 36}});
    });
    Part(p, hide, 3, [](Mask& m) {
        m.AddEllipse(22, 56, 7, 6);
        m.AddEllipse(42, 56, 7, 6);
    });
    Part(p, kHorn, 3, [](Mask& m) {
        m.AddPolygon({{18, 16}, {12, 2}, {25, 12}});
        m.AddPolygon({{36, 12}, {44, 1}, {43, 16}});
    });
    Part(p, hide, 10, [](Mask& m) { m.AddEllipse(32, 33, 26, 23); });
    p.Drawn([&](Image& i) {
        // Belly plates.
        Mask belly(64, 64);
        belly.AddEllipse(30, 44, 15, 8);
        belly.Shade(i, kHorn, 3);
        for (int x = 20; x < 42; x += 5) DrawLine(i, {x + 0.5, 38}, {x + 0.5, 51}, 1.0, Hex(0x8c6a3c));
    });
    p.Drawn(
        [&](Image& i) {
            AngryEye(i, 22, 27, 8, Hex(0xe0302c));
            // A wide jaw with teeth.
            FillPolygon(i, {{9, 37}, {33, 35}, {31, 44}, {13, 44}}, Hex(0x3c0c1c));
            for (int k = 0; k < 5; ++k) {
                double x = 11 + k * 4.4;
                FillPolygon(i, {{x, 36.5}, {x + 3.6, 36.3}, {x + 1.8, 39.5}}, kWhite);
                FillPolygon(i, {{x + 1, 44}, {x + 4.2, 44}, {x + 2.6, 41.2}}, kWhite);
            }
        },
        false);
    return p.Result();
}

// The bird: a round red bird with a cream belly, a big beak, a crest, a fan
// tail and talons. `wingsUp` picks the wing beat.
Image Bird(bool wingsUp)
{
    const int w = 155, h = 132;
    const Ramp plume{Hex(0x6c1424), Hex(0xb02830), Hex(0xe0503c), Hex(0xff8c64)};
    const Ramp dark{Hex(0x3c0c1c), Hex(0x6c1424), Hex(0x9c2430), Hex(0xc84040)};
    const Ramp cream{Hex(0xb88c5c), Hex(0xe0bc84), Hex(0xf8e0b0), Hex(0xfff8e4)};
    const Ramp beak{Hex(0xa85c10), Hex(0xe09420), Hex(0xffc840), Hex(0xfff0a0)};
    Picture p(w, h);
    // The far wing shows behind the body, beating with the near one.
    Part(p, dark, 6, [&](Mask& m) {
        if (wingsUp) m.AddPolygon({{92, 52}, {104, 4}, {118, 8}, {116, 50}});
        else m.AddPolygon({{96, 66}, {124, 96}, {112, 104}, {92, 80}});
    });
    Part(p, dark, 5, [&](Mask& m) {
        m.AddPolygon({{118, 62}, {152, 36}, {154, 46}, {128, 72}});
        m.AddPolygon({{120, 70}, {154, 60}, {153, 72}, {124, 80}});
        m.AddPolygon({{118, 78}, {150, 84}, {144, 94}, {116, 88}});
    });
    // Legs and talons.
    Part(p, beak, 3, [](Mask& m) {
        for (double x : {70.0, 94.0}) {
            m.AddLine({x, 100}, {x - 3, 122}, 6);
            m.AddLine({x - 3, 122}, {x - 14, 127}, 4);
            m.AddLine({x - 3, 122}, {x - 6, 129}, 4);
            m.AddLine({x - 3, 122}, {x + 6, 127}, 4);
        }
    });
    Part(p, plume, 22, [](Mask& m) {
        m.AddEllipse(86, 74, 44, 36);
        m.AddEllipse(52, 48, 30, 28);
    });
    // Crest.
    Part(p, plume, 4, [](Mask& m) {
        m.AddPolygon({{46, 24}, {36, 2}, {54, 20}});
        m.AddPolygon({{54, 21}, {56, 0}, {63, 22}});
        m.AddPolygon({{62, 24}, {74, 6}, {70, 28}});
    });
    Part(p, cream, 14, [](Mask& m) {
        m.AddEllipse(70, 86, 30, 22);
        m.AddEllipse(44, 62, 14, 10);
    });
    // Beak, open a little.
    Part(p, beak, 5, [](Mask& m) { m.AddPolygon({{30, 42}, {3, 52}, {32, 58}}); });
    Part(p, beak, 4, [](Mask& m) { m.AddPolygon({{32, 58}, {10, 58}, {30, 66}}); });
    p.Drawn([&](Image& i) { AngryEye(i, 42, 40, 8, Hex(0x2c1c48)); }, false);
    // The near wing: raised over the back, or swept down.
    Part(p, dark, 8, [&](Mask& m) {
        if (wingsUp) {
            m.AddPolygon({{74, 62},
                          {82, 30},
                          {96, 6},
                          {112, 0},
                          {112, 14},
                          {124, 10},
                          {118, 28},
                          {128, 30},
                          {114, 48},
                          {104, 68}});
        } else {
            m.AddPolygon({{74, 60},
                          {104, 64},
                          {124, 84},
                          {134, 108},
                          {120, 104},
                          {118, 118},
                          {106, 104},
                          {98, 118},
                          {90, 96},
                          {76, 80}});
        }
    });
    Part(p, plume, 6, [&](Mask& m) {
        if (wingsUp) m.AddPolygon({{74, 64}, {84, 36}, {100, 26}, {104, 48}, {100, 68}});
        else m.AddPolygon({{74, 60}, {102, 64}, {112, 80}, {96, 88}, {80, 80}});
    });
    return p.Result();
}

// The bomber: a walking bomb with a lit fuse, an armoured collar and a
// jet below. Frame 0 flies; frame 1 opens its cannon mouth to fire.
Image Bomber(bool firing)
{
    const int w = 84, h = 138;
    const Ramp shell{Hex(0x141428), Hex(0x2c2c4c), Hex(0x4c4c78), Hex(0x8484b4)};
    const Ramp brass{Hex(0x6c4414), Hex(0xa87424), Hex(0xe0a838), Hex(0xfff0a0)};
    Picture p(w, h);
    // Jet kFlame and nozzle.
    Part(p, kFlame, 5, [&](Mask& m) {
        m.AddPolygon({{32, 108}, {52, 108}, {48, 124}, {42, firing ? 137.0 : 134.0}, {36, 124}});
    });
    Part(p, kSteel, 4, [](Mask& m) { m.AddPolygon({{28, 96}, {56, 96}, {52, 110}, {32, 110}}); });
    // Stubby arms with round fists.
    Part(p, kSteel, 4, [&](Mask& m) {
        if (firing) {
            m.AddLine({18, 80}, {6, 70}, 7);
            m.AddEllipse(6, 68, 6, 6);
        } else {
            m.AddLine({16, 82}, {7, 92}, 7);
            m.AddEllipse(7, 94, 6, 6);
        }
        m.AddLine({66, 82}, {76, 92}, 7);
        m.AddEllipse(76, 94, 6, 6);
    });
    // Collar ring, then the bomb body.
    Part(p, brass, 4, [](Mask& m) { m.AddEllipse(42, 92, 26, 8); });
    Part(p, shell, 16, [](Mask& m) { m.AddEllipse(42, 60, 33, 33); });
    // Fuse cap, fuse and spark.
    Part(p, brass, 3, [](Mask& m) { m.AddPolygon({{34, 30}, {50, 30}, {48, 22}, {36, 22}}); });
    p.Drawn([&](Image& i) {
        DrawLine(i, {42, 22}, {44, 14}, 3, Hex(0xc8a060));
        DrawLine(i, {44, 14}, {40, 9}, 3, Hex(0xc8a060));
    });
    p.Drawn(
        [&](Image& i) {
            double r = firing ? 8 : 6;
            for (int k = 0; k < 8; ++k) {
                double a = k * kPi / 4 + 0.2;
                DrawLine(i, {40, 7}, {40 + r * std::cos(a), 7 + r * std::sin(a)}, 1.5, kFlame.tones[2]);
            }
            FillEllipse(i, 40, 7, 3, 3, kFlame.tones[3]);
        },
        false);
    // Face: two angry eyes and a mouth that opens into a cannon.
    p.Drawn(
        [&](Image& i) {
            AngryEye(i, 24, 52, 6, Hex(0xffc840));
            AngryEye(i, 44, 50, 6, Hex(0xffc840));
            if (firing) {
                FillEllipse(i, 26, 72, 13, 10, Hex(0x0c0814));
                FillEllipse(i, 26, 72, 9, 7, Hex(0xf07820));
                FillEllipse(i, 26, 72, 5, 4, Hex(0xfff8d0));
            } else {
                DrawLine(i, {16, 70}, {36, 73}, 2.5, Hex(0x0c0814));
                for (int k = 0; k < 3; ++k) i.Set(20 + k * 6, 72, kWhite);
            }
        },
        false);
    // A highlight on the shell and rivets on the collar.
    p.Drawn(
        [&](Image& i) {
            Mask glint(w, h);
            glint.AddEllipse(56, 40, 5, 8);
            glint.Fill(i, shell.tones[3]);
            for (int k = 0; k < 7; ++k) i.Set(22 + k * 7, 93, brass.tones[3]);
        },
        false);
    return p.Result();
}

// The bomber's straight shot: a tall crescent of fire flying left, centred
// in its cell.
Image FireWave()
{
    Picture p(84, 138);
    Part(p, kFlame, 4, [](Mask& m) {
        m.AddEllipse(42, 69, 11, 31);
        m.SubtractEllipse(49, 69, 8, 27);
    });
    p.Drawn(
        [&](Image& i) {
            Mask core(84, 138);
            core.AddEllipse(39, 69, 4, 22);
            core.Fill(i, kFlame.tones[3]);
        },
        false);
    return p.Result();
}

}  // namespace

std::vector<Sheet> BuildBossSheets()
{
    return {MakeSheet("boss.png", 1, 1, 64, 64, {SlamBoss()}),
            MakeSheet("boss2.png", 2, 1, 155, 132, {Bird(true), Bird(false)}),
            MakeSheet("boss3.png", 3, 1, 84, 138, {Bomber(false), Bomber(true), FireWave()})};
}

}  // namespace KyMedia
