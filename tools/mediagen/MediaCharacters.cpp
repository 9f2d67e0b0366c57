// The character sheets: the heroine (char.png), the thief (enemy.png), the
// townsfolk and the thief's parent (mobchar.png) and the runner (JK.png).
// Bodies and heads are pixel maps; wheels, cranks and limbs are drawn by
// code so that they follow the pedals from frame to frame.
#include <cmath>
#include <functional>
#include <string>

#include "MediaSheets.h"

namespace KyMedia {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Where the soles of a character standing in a 48-pixel frame are.
constexpr double kGroundY = 45.5;

double Radians(double degrees) { return degrees * kPi / 180.0; }

Point Polar(Point centre, double radius, double degrees)
{
    return {centre.x + radius * std::cos(Radians(degrees)), centre.y + radius * std::sin(Radians(degrees))};
}

// Colours of the shared palette used by the drawing code.
struct Materials {
    Rgb metalLight, metal, metalShade, metalDeep, rubberLight, rubber, skin, skinShade;
    explicit Materials(const ArtBook& art)
        : metalLight(art.Colour('M')),
          metal(art.Colour('m')),
          metalShade(art.Colour('n')),
          metalDeep(art.Colour('N')),
          rubberLight(art.Colour('r')),
          rubber(art.Colour('R')),
          skin(art.Colour('s')),
          skinShade(art.Colour('z'))
    {
    }
};

// A spoked wheel: tyre, rim, four spokes turned by `spin` degrees, hub.
void DrawWheel(Image& image, const Materials& m, Point centre, double radius, double spin)
{
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            double dx = x + 0.5 - centre.x, dy = y + 0.5 - centre.y;
            double d = std::sqrt(dx * dx + dy * dy);
            if (d > radius) continue;
            if (d > radius - 2) {
                // Tyre, lit on its upper-left arc.
                image.Set(x, y, dx + dy < -radius * 0.9 ? m.rubberLight : m.rubber);
            } else if (d > radius - 3) {
                image.Set(x, y, dx + dy < 0 ? m.metalLight : m.metal);
            } else if (d < 1.6) {
                image.Set(x, y, m.metalLight);
            } else {
                double angle = std::atan2(dy, dx) * 180.0 / kPi - spin;
                double nearest = std::remainder(angle, 90.0);
                if (std::fabs(Radians(nearest)) * d < 0.55) image.Set(x, y, m.metalShade);
            }
        }
    }
}

// A leg from the hip to the foot, its knee bent forward (towards +x when
// `forward` is 1, -x when -1), with a shoe at the foot.
void DrawLeg(Image& image, Point hip, Point foot, double thigh, double shin, int forward, Rgb cloth, Rgb shoe,
             double width)
{
    double dx = foot.x - hip.x, dy = foot.y - hip.y;
    double d = std::sqrt(dx * dx + dy * dy);
    d = std::fmin(d, thigh + shin - 0.01);
    double base = std::atan2(dy, dx);
    double bend = std::acos(std::fmax(-1.0, std::fmin(1.0, (thigh * thigh + d * d - shin * shin) / (2 * thigh * d))));
    // The knee is on the side that points forward.
    double a1 = base - bend, a2 = base + bend;
    Point k1{hip.x + thigh * std::cos(a1), hip.y + thigh * std::sin(a1)};
    Point k2{hip.x + thigh * std::cos(a2), hip.y + thigh * std::sin(a2)};
    Point knee = (k1.x - k2.x) * forward > 0 ? k1 : k2;
    DrawLine(image, hip, knee, width, cloth);
    DrawLine(image, knee, foot, width - 0.5, cloth);
    FillEllipse(image, foot.x + 0.8 * forward, foot.y, 2.0, 1.3, shoe);
}

struct Unicycle {
    Point hub;
    double radius = 8;
    double spin = 0;      // spoke angle, degrees
    double crank = 0;     // angle of the near crank, degrees (0 = forward)
    double saddleY = 27;  // top of the saddle
};

Point NearPedal(const Unicycle& u) { return Polar(u.hub, 3.5, u.crank); }
Point FarPedal(const Unicycle& u) { return Polar(u.hub, 3.5, u.crank + 180); }

void DrawUnicycleBack(Image& image, const Materials& m, const Unicycle& u)
{
    // The far crank and pedal show behind the wheel.
    Point pedal = FarPedal(u);
    DrawLine(image, u.hub, pedal, 1.6, m.metalDeep);
    DrawLine(image, {pedal.x - 1.5, pedal.y}, {pedal.x + 1.5, pedal.y}, 1.4, m.metalShade);
}

void DrawUnicycleFront(Image& image, const Materials& m, const Unicycle& u)
{
    DrawWheel(image, m, u.hub, u.radius, u.spin);
    // Fork crown above the tyre and the seat post up to the saddle.
    double crown = u.hub.y - u.radius - 1;
    DrawLine(image, {u.hub.x, u.hub.y}, {u.hub.x, crown}, 1.6, m.metalShade);
    DrawLine(image, {u.hub.x, crown}, {u.hub.x, u.saddleY + 1}, 2.0, m.metal);
    FillEllipse(image, u.hub.x - 0.5, u.saddleY + 1, 4.0, 1.6, m.rubber);
    DrawLine(image, {u.hub.x - 3, u.saddleY + 0.6}, {u.hub.x + 1, u.saddleY + 0.6}, 1.0, m.rubberLight);
    Point pedal = NearPedal(u);
    DrawLine(image, u.hub, pedal, 1.8, m.metal);
    DrawLine(image, {pedal.x - 1.5, pedal.y}, {pedal.x + 1.5, pedal.y}, 1.4, m.metalLight);
}

// A bicycle facing right: rear hub, bottom bracket, front hub, saddle top
// and handlebar grip, in picture coordinates.
struct Bicycle {
    Point rear{13, 39}, bracket{29, 39}, front{51, 39}, saddle{24, 28}, grip{44, 22};
    double spin = 0, crank = 0;
    Rgb frame, frameShade;
    bool basket = true, stand = false;
};

Point NearPedal(const Bicycle& b) { return Polar(b.bracket, 3.5, b.crank); }
Point FarPedal(const Bicycle& b) { return Polar(b.bracket, 3.5, b.crank + 180); }

void DrawBicycle(Image& image, const Materials& m, const Bicycle& b)
{
    Point far = FarPedal(b);
    DrawLine(image, b.bracket, far, 1.6, m.metalDeep);
    DrawWheel(image, m, b.rear, 8, b.spin);
    DrawWheel(image, m, b.front, 8, b.spin);
    Point head{b.grip.x + 2, b.grip.y + 5};
    Point seatTop{b.saddle.x + 1, b.saddle.y + 2};
    // Stays, tubes and fork.
    DrawLine(image, b.rear, b.bracket, 1.6, b.frameShade);
    DrawLine(image, b.rear, seatTop, 1.6, b.frameShade);
    DrawLine(image, b.bracket, seatTop, 2.2, b.frame);
    DrawLine(image, b.bracket, head, 2.4, b.frame);
    DrawLine(image, head, b.front, 2.0, b.frame);
    DrawLine(image, head, b.grip, 1.6, m.metalShade);
    DrawLine(image, {b.grip.x - 3, b.grip.y}, {b.grip.x + 1, b.grip.y}, 1.6, m.metal);
    // Mudguards over the upper part of each wheel.
    for (Point hub : {b.rear, b.front}) {
        for (int a = 200; a <= 330; a += 5) {
            Point q = Polar(hub, 9.2, a);
            image.Set(static_cast<int>(q.x), static_cast<int>(q.y), m.metal);
        }
    }
    // Saddle and chain cover.
    FillEllipse(image, b.saddle.x, b.saddle.y + 1, 4.0, 1.6, m.rubber);
    DrawLine(image, {b.saddle.x - 3, b.saddle.y + 0.6}, {b.saddle.x + 1, b.saddle.y + 0.6}, 1.0, m.rubberLight);
    FillEllipse(image, b.bracket.x - 1, b.bracket.y, 5, 2.5, b.frameShade);
    FillEllipse(image, b.bracket.x, b.bracket.y, 2.2, 2.2, m.metal);
    if (b.basket) {
        // A wire basket in front of the handlebar.
        const Rgb wire = m.metal, wireShade = m.metalShade;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                image.Set(static_cast<int>(head.x) + 1 + x, static_cast<int>(head.y) - 6 + y,
                          ((x + y) & 1) ? wireShade : wire);
        DrawLine(image, {head.x + 1, head.y - 6.5}, {head.x + 9, head.y - 6.5}, 1.0, m.metalLight);
    }
    if (b.stand) DrawLine(image, {b.rear.x + 4, b.rear.y}, {b.rear.x + 7, b.rear.y + 8}, 1.4, m.metalShade);
    Point pedal = NearPedal(b);
    DrawLine(image, b.bracket, pedal, 1.8, m.metal);
    DrawLine(image, {pedal.x - 1.5, pedal.y}, {pedal.x + 1.5, pedal.y}, 1.4, m.metalLight);
}

// How one character is put together: its pixel-map body (head and trunk)
// and the colours and joints of the limbs that code draws. Joints are given
// relative to the body map's top-left corner.
struct Figure {
    std::string body;
    Point shoulderNear, shoulderFar, hipNear, hipFar;
    double thigh = 6.5, shin = 7, legWidth = 2.6, armWidth = 2.6;
    Rgb legNear, legFar, shoeNear, shoeFar, sleeveNear, sleeveFar, handNear, handFar;
};

// The pose of the limbs in one frame, relative to the body map's corner.
// On foot only the x of a foot counts: soles rest on the ground line.
struct Limbs {
    Point elbowNear, handNear, elbowFar, handFar;
    double footNear = 0, footFar = 0;
};

// What the feet rest on when riding: the pedals, and how to draw the
// vehicle between the far and the near leg.
struct Mount {
    Point nearPedal, farPedal;
    std::function<void(Image&)> draw;
};

Mount OnUnicycle(const Materials& m, const Unicycle& u)
{
    return {NearPedal(u), FarPedal(u), [&m, u](Image& i) {
                DrawUnicycleBack(i, m, u);
                DrawUnicycleFront(i, m, u);
            }};
}

Mount OnBicycle(const Materials& m, const Bicycle& b)
{
    return {NearPedal(b), FarPedal(b), [&m, b](Image& i) { DrawBicycle(i, m, b); }};
}

Point Offset(Point p, Point by) { return {p.x + by.x, p.y + by.y}; }

// Draws a figure with its body map's corner at `at`, facing right, on foot
// or riding.
Image DrawFigure(const ArtBook& art, const Figure& f, Point at, const Limbs& limbs, const Mount* mount = nullptr,
                 int width = 32)
{
    Picture p(width, 48);
    Point hipNear = Offset(f.hipNear, at), hipFar = Offset(f.hipFar, at);
    Point footNear{at.x + limbs.footNear, kGroundY}, footFar{at.x + limbs.footFar, kGroundY};
    double thigh = f.thigh, shin = f.shin;
    if (mount) {
        footNear = mount->nearPedal;
        footFar = mount->farPedal;
    } else {
        // On foot the legs reach the ground nearly straight.
        thigh = shin = (kGroundY - hipNear.y) / 2 + 0.3;
    }
    auto arm = [&](Image& i, Point shoulder, Point elbow, Point hand, Rgb sleeve, Rgb skin) {
        DrawLine(i, Offset(shoulder, at), Offset(elbow, at), f.armWidth, sleeve);
        DrawLine(i, Offset(elbow, at), Offset(hand, at), f.armWidth - 0.4, sleeve);
        FillEllipse(i, hand.x + at.x, hand.y + at.y, 1.3, 1.3, skin);
    };
    p.Drawn([&](Image& i) { arm(i, f.shoulderFar, limbs.elbowFar, limbs.handFar, f.sleeveFar, f.handFar); });
    p.Drawn([&](Image& i) { DrawLeg(i, hipFar, footFar, thigh, shin, 1, f.legFar, f.shoeFar, f.legWidth); });
    if (mount) p.Drawn(mount->draw);
    p.Drawn([&](Image& i) { DrawLeg(i, hipNear, footNear, thigh, shin, 1, f.legNear, f.shoeNear, f.legWidth); });
    p.Layer(art.Get(f.body), static_cast<int>(at.x), static_cast<int>(at.y));
    p.Drawn([&](Image& i) { arm(i, f.shoulderNear, limbs.elbowNear, limbs.handNear, f.sleeveNear, f.handNear); });
    return p.Result();
}

Figure Dressed(const Materials& m, const std::string& body, Rgb leg, Rgb legFar, Rgb sleeve, Rgb sleeveFar)
{
    Figure f;
    f.body = body;
    f.legNear = leg;
    f.legFar = legFar;
    f.shoeNear = Hex(0x4a3a34);
    f.shoeFar = Hex(0x2e2428);
    f.sleeveNear = sleeve;
    f.sleeveFar = sleeveFar;
    f.handNear = m.skin;
    f.handFar = m.skinShade;
    return f;
}

void Joints(Figure& f, Point shoulderNear, Point shoulderFar, Point hipNear, Point hipFar)
{
    f.shoulderNear = shoulderNear;
    f.shoulderFar = shoulderFar;
    f.hipNear = hipNear;
    f.hipFar = hipFar;
}

Figure Heroine(const Materials& m)
{
    Figure f = Dressed(m, "heroine/ride", m.skin, m.skinShade, Hex(0xe44c4c), Hex(0xb02c3c));
    Joints(f, {17.5, 15.5}, {14, 15.5}, {16.5, 25.5}, {14.5, 25.5});
    f.shoeNear = Hex(0xc05838);
    f.shoeFar = Hex(0x803628);
    return f;
}

std::vector<Image> HeroineFrames(const ArtBook& art)
{
    Materials m(art);
    Figure f = Heroine(m);
    std::vector<Image> frames(14, Image(32, 48));
    // Riding: the crank turns a third and the spokes a twelfth of a turn
    // per frame; the arms keep her balance.
    const Limbs ride[3] = {
        {{21, 18}, {25, 20}, {11, 17}, {9, 19}},
        {{22, 13}, {26, 11}, {10, 14}, {8, 11}},
        {{21, 16}, {25, 16}, {10, 16}, {8, 16}},
    };
    for (int k = 0; k < 3; ++k) {
        Mount mount = OnUnicycle(m, {{16, 38}, 8, 30.0 * k, 100 + 120.0 * k, 27});
        frames[k] = DrawFigure(art, f, {0, 0}, ride[k], &mount);
    }
    // On her bicycle, hands on the grips.
    Bicycle bike;
    bike.frame = Hex(0x58c0c8);
    bike.frameShade = Hex(0x2c8294);
    bike.crank = 60;
    {
        Mount mount = OnBicycle(m, bike);
        const Limbs grips{{25, 20}, {34, 21}, {22, 19}, {32, 20}};
        std::vector<Image> halves = Halves(DrawFigure(art, f, {8, 2}, grips, &mount, 64));
        frames[3] = halves[0];
        frames[4] = halves[1];
    }
    // The same bicycle parked, and what is left of it: a unicycle.
    {
        Bicycle parked = bike;
        parked.stand = true;
        parked.crank = 200;
        Picture p(64, 48);
        p.Drawn([&](Image& i) { DrawBicycle(i, m, parked); });
        std::vector<Image> halves = Halves(p.Result());
        frames[7] = halves[0];
        frames[8] = halves[1];
        Picture u(32, 48);
        u.Drawn([&](Image& i) {
            Unicycle alone{{16, 38}, 8, 10, 60, 21};
            DrawUnicycleBack(i, m, alone);
            DrawUnicycleFront(i, m, alone);
        });
        frames[9] = u.Result();
    }
    // On foot: the body stands 11 pixels lower; a stride and a step.
    const Limbs walk[2] = {
        {{19, 19}, {20, 23}, {13, 19}, {11, 23}, 20, 12},
        {{18.5, 19}, {19, 23}, {14, 19}, {14, 23}, 17, 15},
    };
    for (int k = 0; k < 2; ++k) frames[5 + k] = DrawFigure(art, f, {0, 11}, walk[k]);
    // Jumping: knees drawn up, arms thrown up, the wheel spinning fast.
    const Limbs jump[4] = {
        {{21, 12}, {24, 8}, {11, 12}, {8, 8}},
        {{22, 11}, {25, 6}, {10, 11}, {7, 6}},
        {{22, 14}, {26, 12}, {10, 14}, {6, 12}},
        {{21, 13}, {25, 9}, {11, 13}, {7, 10}},
    };
    for (int k = 0; k < 4; ++k) {
        Mount mount = OnUnicycle(m, {{16, 37}, 8, 22.5 * k, 10 + 90.0 * k, 26});
        frames[10 + k] = DrawFigure(art, f, {0, -1}, jump[k], &mount);
    }
    return frames;
}

std::vector<Image> ThiefFrames(const ArtBook& art)
{
    Materials m(art);
    Figure f = Dressed(m, "thief/body", m.skin, m.skinShade, Hex(0x4c5a8c), Hex(0x34406c));
    Joints(f, {15.5, 14}, {12.5, 14}, {15.5, 19.5}, {12.5, 19.5});
    f.shoeNear = Hex(0x50506a);
    f.shoeFar = Hex(0x34344a);
    f.armWidth = 2.4;
    std::vector<Image> frames(4, Image(32, 48));
    // Sneaking along on foot, then riding the stolen wheel.
    const Limbs walk[2] = {
        {{18, 16}, {20, 13}, {10, 17}, {8, 19}, 20, 11},
        {{17, 17}, {20, 16}, {11, 17}, {9, 18}, 16, 14},
    };
    for (int k = 0; k < 2; ++k) frames[k] = DrawFigure(art, f, {0, 16}, walk[k]);
    const Limbs ride[2] = {
        {{19, 17}, {23, 16}, {10, 17}, {7, 15}},
        {{19, 16}, {23, 13}, {10, 16}, {7, 18}},
    };
    for (int k = 0; k < 2; ++k) {
        Mount mount = OnUnicycle(m, {{16, 38}, 8, 45.0 * k, 130 + 180.0 * k, 28});
        frames[2 + k] = DrawFigure(art, f, {0, 8}, ride[k], &mount);
    }
    return frames;
}

std::vector<Image> TownFrames(const ArtBook& art)
{
    Materials m(art);
    std::vector<Image> frames(10, Image(32, 48));
    Figure elder = Dressed(m, "town/elder", Hex(0x6e4a34), Hex(0x4a3024), Hex(0xf4cc38), Hex(0xc8901c));
    Figure asagao = Dressed(m, "town/asagao", Hex(0x3c4e78), Hex(0x283450), Hex(0x5a5cd0), Hex(0x3a3a98));
    Figure parent = Dressed(m, "town/parent", Hex(0x4e3c70), Hex(0x302248), Hex(0x4e3c70), Hex(0x302248));
    Figure lady = Dressed(m, "town/lady", m.skin, m.skinShade, Hex(0x58a044), Hex(0x34702c));
    Figure monger = Dressed(m, "town/monger", Hex(0xd6dcec), Hex(0x9ea4c0), Hex(0x3278c8), Hex(0x20508c));
    monger.handNear = Hex(0xc08a60);
    monger.handFar = Hex(0x8c5a3c);
    for (Figure* f : {&elder, &asagao, &lady, &monger}) {
        Joints(*f, {18, 12.5}, {13, 12.5}, {17.5, 20}, {13.5, 20});
    }
    lady.legWidth = 2.2;
    Joints(parent, {18, 16.5}, {12, 16.5}, {17, 28}, {13, 28});

    frames[0] = DrawFigure(art, elder, {0, 14}, Limbs{{20, 16}, {22, 20}, {12, 16}, {11, 20}, 19, 14});
    {
        Picture p(32, 48);
        p.Layer(art.Get("town/elder_fallen"), 0, 33);
        frames[1] = p.Result();
    }
    frames[2] = DrawFigure(art, asagao, {0, 14}, Limbs{{19, 16}, {20, 21}, {13, 16}, {12, 21}, 19, 14});
    frames[3] = DrawFigure(art, parent, {0, 4}, Limbs{{20, 22}, {21, 27}, {11, 22}, {10, 27}, 19, 14});
    // Riding in to the rescue: one arm out for balance, the other waving.
    const Limbs cheer{{22, 14}, {26, 13}, {11, 8}, {8, 3}};
    const Figure* riders[4] = {&elder, &lady, &monger, &asagao};
    for (int k = 0; k < 4; ++k) {
        Mount mount = OnUnicycle(m, {{16, 38}, 8, 20.0 * k, 60 + 70.0 * k, 27});
        frames[4 + k] = DrawFigure(art, *riders[k], {0, 6}, cheer, &mount);
    }
    for (Image& frame : frames) frame = frame.Mirrored();
    // The town head on his own bicycle, facing left.
    Bicycle bike;
    bike.frame = Hex(0x6cc050);
    bike.frameShade = Hex(0x3a8434);
    bike.crank = 150;
    Mount mount = OnBicycle(m, bike);
    std::vector<Image> halves =
        Halves(DrawFigure(art, elder, {9, 6}, Limbs{{24, 16}, {33, 16}, {20, 16}, {31, 15}}, &mount, 64).Mirrored());
    frames[8] = halves[0];
    frames[9] = halves[1];
    return frames;
}

std::vector<Image> RunnerFrames(const ArtBook& art)
{
    Materials m(art);
    Figure f = Dressed(m, "jk/body", m.skin, m.skinShade, Hex(0xffffff), Hex(0xd6dcec));
    Joints(f, {17.5, 14.5}, {13.5, 14.5}, {16.5, 21}, {14, 21});
    f.shoeNear = Hex(0x3a2c30);
    f.shoeFar = Hex(0x241c22);
    f.legWidth = 2.4;
    std::vector<Image> frames(8, Image(32, 48));
    frames[0] = DrawFigure(art, f, {0, 13}, Limbs{{18.5, 18}, {19, 22}, {13, 18}, {13, 22}, 17.5, 14});
    // Running: arms and legs swing against each other.
    const Limbs run[4] = {
        {{21, 16}, {24, 13}, {10, 17}, {8, 20}, 23, 8},
        {{19, 18}, {21, 16}, {12, 18}, {12, 20}, 17, 13},
        {{11, 17}, {9, 20}, {21, 16}, {24, 13}, 9, 22},
        {{13, 18}, {13, 20}, {19, 18}, {21, 16}, 14, 17},
    };
    for (int k = 0; k < 4; ++k) {
        Figure stride = f;
        frames[1 + k] = DrawFigure(art, stride, {1, 11.0 + (k & 1)}, run[k]);
    }
    // Up in the air, and knocked spinning.
    {
        Figure air = f;
        Mount tuck{{22, 36}, {12, 38}, [](Image&) {}};
        frames[5] = DrawFigure(art, air, {0, 6}, Limbs{{21, 9}, {24, 5}, {10, 9}, {7, 5}}, &tuck);
        Mount flail{{26, 40}, {8, 41}, [](Image&) {}};
        frames[6] = DrawFigure(art, air, {0, 8}, Limbs{{22, 8}, {26, 5}, {9, 20}, {5, 22}}, &flail);
    }
    {
        Picture p(32, 48);
        p.Layer(art.Get("jk/portrait"), 0, 0);
        frames[7] = p.Result();
    }
    return frames;
}

}  // namespace

std::vector<Sheet> BuildCharacterSheets(const ArtBook& art)
{
    return {MakeSheet("char.png", 14, 1, 32, 48, HeroineFrames(art)),
            MakeSheet("enemy.png", 4, 1, 32, 48, ThiefFrames(art)),
            MakeSheet("mobchar.png", 10, 1, 32, 48, TownFrames(art)),
            MakeSheet("JK.png", 8, 1, 32, 48, RunnerFrames(art))};
}

}  // namespace KyMedia
