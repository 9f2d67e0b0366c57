// The play screen: background, cells, records, health bars, effects, the
// heroine, her speech balloon, the curtain, the pause box and the mouse hint.
#include <cmath>
#include <cstring>

#include "KyGame.h"

namespace {

// One balloon line: the speech id set by the game and its text.
struct SpeechEntry {
    int32_t id;
    const char* text;
};
const SpeechEntry kSpeechLines[] = {
    {1, "いくわよ"},
    {2, "レッツゴー！"},
    {3, "バトルスタートォ！"},
    {4, "始まるよ"},
    {10, "よし"},
    {11, "ふう"},
    {12, "OK"},
    {13, "ﾁｪｯｸﾎﾟｲﾝｯ"},
    {20, "はっ！"},
    {21, "ほっ！"},
    {22, "そぉい！"},
    {23, "オラァ！"},
    {30, "パワーアップじゃああああ！"},
    {31, "うおおおおおおおおおおお！"},
    {32, "いくぜ！"},
    {33, "ｽﾋﾟｰﾀﾞｯ"},
    {40, "ありゃりゃ"},
    {41, "どんまいどんまい"},
    {42, "まだ終わらんよ・・・！"},
    {43, "まだまだァ！"},
    {50, "落ち着いていこう"},
    {51, "ぐぬぬ"},
    {52, "(´・ω・`)"},
    {60, "空も飛べるはず"},
    {61, "⊂二二二（　＾ω＾）二⊃"},
    {62, "ウィングモード発動！"},
    {63, "飛ぶわよ"},
    {70, "痛い"},
    {71, "ぐふっ"},
    {72, "ｵｳﾁｯ"},
    {1001, "あー！"},
    {1002, "待ちやがれ！"},
    {1003, "ん？あれは・・・"},
    {1004, "町内会長のヒマワリさん！"},
    {1005, "まさかヒマワリさんも？"},
    {1006, "じゃあ私がみんなの分も取り返してくるよ"},
    {1007, "やれやれ。仕方ないわね"},
    {1008, "おｋ把握"},
    {1009, "ブースターの効果は切れたか"},
    {1010, "だが、"},
    {1011, "追いついたぞ"},
    {1012, "なんだ？"},
    {1013, "また逃げられてしまったか"},
    {1014, "もう逃がさんぞ"},
    {1015, "落ちたところを体当たりだ！"},
    {1016, "動きを読んで踏みつけるのだ！"},
    {1017, "こっちの方に飛んでいったようだが・・・"},
    {1018, "ぬわーーっっ!!"},
    {1019, "アサガオ君"},
    {1020, "妙な匂いがする洞窟だな"},
    {1021, "あらあら、保護者の方かな"},
    {1022, "お宅の子が盗んだもの、返してもらえるかしら？"},
    {1023, "光の玉をジャンプで跳ね返すのだ！"},
    {1024, "これ以上逃がすものか！"},
    {1025, "山の麓に町があったのか"},
    {1026, "さて"},
    {1027, "またお会いしましたね"},
    {1028, "盗んだタイヤ、返してくださる？"},
    {1029, "この数は流石に厳しいな・・・"},
    {1030, "ヒマワリさん！？"},
    {1031, "一輪車に乗れるようになったのか！"},
    {1032, "すごい"},
    {1033, "ヒマワリさん！ここは任せたよ！"},
    {1034, "鬼ごっこにも飽きたし、そろそろケリをつけましょうか"},
    {1035, "のがさんぞ！"},
    {1036, "突き落すんだ！"},
    {1037, "なるほどね"},
    {1038, "他人を巻き込むんじゃないよ"},
    {1039, "復讐の方法を考える前に、"},
    {1040, "まず娘さんの気持ちを考えなさい"},
    {1041, "嫌いなものを否定しながら生きる人間は見苦しいよ"},
};

// World coordinates become screen pixels by subtracting the camera; the cast truncates toward
// zero.
int ScreenX(float x) { return static_cast<int>(x - G.CameraX); }
int ScreenY(float y) { return static_cast<int>(y - G.CameraY); }

// A picture centred further than this outside the screen cannot show.
bool OffScreen(int x, int y, int margin)
{
    // The margin is compared against the picture's centre, so a 64-pixel margin keeps a picture
    // whose half-width is up to 64 showing at an edge.
    return x < -margin || y < -margin || x > kScreenWidth + margin || y > kScreenHeight + margin;
}

// Frame n of an animation at the given frames a second, by the clock.
int ClockFrame(double perFrameMs, int count)
{
    // A count of zero or less gives frame 0, so the modulo below never divides by zero.
    if (count <= 0) return 0;
    // The millisecond clock divided by the period, modulo the count. For example, with a 142.85715
    // ms period and count 4, a clock of 1000 gives 7 % 4 = 3.
    return static_cast<int>(static_cast<double>(Eng.GetMillisecondClock()) / perFrameMs) % count;
}

// Every picture is drawn centred at its world position through the camera. Mirror and angle are
// passed on as they are.
void Picture(float x, float y, int graph, double scale = 1.0, double angle = 0.0, int mirror = 0)
{
    Eng.DrawGraphRotated(ScreenX(x), ScreenY(y), scale, angle, graph, 1, mirror);
}

void DrawBackground()
{
    FillScreen(Rgb(0, 255, 255));
    const int index = G.BackgroundIndex;
    if (index >= 0 && index < kTurningBackdrop) {
        // The backdrop scrolls at a quarter of the camera's speed and wraps every 640 pixels. Two
        // copies 640 apart cover the screen: camera 1000 gives u = 250 and centres at 70 and 710.
        // A negative camera gives u = 0.
        int u = static_cast<int>(G.CameraX * 0.25f) % 640;
        if (u < 0) u = 0;
        Eng.DrawGraphRotated(320 - u, 240, 2.0, 0.0, G.BackFrames[index], 1, 0);
        Eng.DrawGraphRotated(960 - u, 240, 2.0, 0.0, G.BackFrames[index], 1, 0);
    } else if (index == kTurningBackdrop) {
        FillScreen(Rgb(11, 0, 23));
        // The turning backdrop's angle grows by 0.005 on every call, so it turns once per drawn
        // frame.
        G.SpecialBackAngle += 0.005;
        Eng.DrawGraphRotated(320, 240, 3.0, G.SpecialBackAngle, G.BackFrames[9], 1, 0);
    } else if (index == kDrawnBackdrop) {
        FillScreen(Rgb(186, 152, 12));
        const int ellipses[5][4] = {
            {100, 120, 5, 90}, {200, 350, 8, 130}, {330, 200, 5, 60}, {450, 400, 3, 200}, {550, 150, 4, 300}};
        for (const auto& e : ellipses) Eng.DrawEllipseShape(e[0], e[1], e[2], e[3], Rgb(169, 112, 29), 1, 1);
    }
}

bool IsTopEdge(int c, int r)
{
    // An 'L' shows its top picture only where the cell above is neither 'L' nor 'a'.
    if (r == 0) return true;  // nothing above the first row
    const unsigned char up = Cell(c, r - 1);
    return up != 'L' && up != 'a';
}

void DrawBasicEnemy(int c, int r)
{
    const EnemyRecord& e = G.EnemyGrid[c][r];
    // Only walking basic enemies are drawn here, and only while within one cell of the screen.
    if (e.EnemyType == EnemyKind::BasicEnemy && e.EnemyState == EnemyPhase::Walking &&
        !OffScreen(ScreenX(e.PosX), ScreenY(e.PosY), kCellSize))
        Picture(e.PosX, e.PosY, G.ObjectFrames[6], 1.0, e.SpinAngle);
}

void DrawCellPicture(int c, int r, unsigned char ch, float x, float y);

void DrawCellFirstPass(int c, int r)
{
    const unsigned char ch = Cell(c, r);
    const float x = G.Grid.CellPositions[c][r][0], y = G.Grid.CellPositions[c][r][1];
    // A basic enemy is drawn between the cells' pictures of the table above
    // 'c' and those from 'c' on.
    const bool enemyFirst = ch != 0 && std::strchr("cdZ+-*/^lm", ch) != nullptr;
    // Cells whose letter is in this set have their basic enemy drawn under the cell picture; all
    // others have it drawn on top.
    if (enemyFirst) DrawBasicEnemy(c, r);
    if (ch != '.' && !OffScreen(ScreenX(x), ScreenY(y), 64)) DrawCellPicture(c, r, ch, x, y);
    if (!enemyFirst) DrawBasicEnemy(c, r);
}

void DrawCellPicture(int c, int r, unsigned char ch, float x, float y)
{
    const int32_t* block = G.BlockFrames;
    const int32_t* object = G.ObjectFrames;
    switch (ch) {
    case '!': Picture(x, y, object[8], 2.0); break;
    case 'H':
    case 'I':
    case 'J':
    case 'K':
    case 'L':
        // 'H' to 'L' map to block pictures 0 to 4; an 'L' at a top edge also gets block picture 5
        // over it.
        Picture(x, y, block[ch - 'H']);
        if (ch == 'L' && IsTopEdge(c, r)) Picture(x, y, block[5]);
        break;
    case 'B':
        Picture(x, y, block[21]);
        Picture(x, y, block[10]);
        break;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
        Picture(x, y, block[15]);
        struct Arrow {
            float dx, dy, angle;
        };
        static const Arrow kArrows[9] = {
            {-20, 20, 5 * kPi / 4}, {0, 25, kPi},         {20, 20, 3 * kPi / 4}, {-25, 0, 3 * kPi / 2}, {0, 0, 0},
            {25, 0, kPi / 2},       {-20, -20, -kPi / 4}, {0, -25, 2 * kPi},     {20, -20, kPi / 4},
        };
        // The digits are laid out like a keypad around the centre. For example, '3' uses entry 2,
        // an arrow 20 pixels right and 20 down turned by 3π/4. '5' has no arrow.
        if (ch != '5') {
            const Arrow& a = kArrows[ch - '1'];
            Picture(x + a.dx, y + a.dy, block[16], 1.0, a.angle);
        }
        break;
    }
    case 'C':
    case 'D':
    case 'E':
    // 'C' to 'F' map to block pictures 10 to 13.
    case 'F': Picture(x, y, block[10 + (ch - 'C')]); break;
    case 'G': Picture(x, y - 18.0f, block[14]); break;
    case '>': Picture(x, y, block[20]); break;
    case '<': Picture(x - 1.0f, y, block[20], 1.0, 0.0, 1); break;
    case 'a': {
        // An 'a' takes the look of the block below it; with none, it has no picture.
        const unsigned char below = InStage(c, r + 1) ? Cell(c, r + 1) : 0;
        if (below >= 'H' && below <= 'L') Picture(x, y, block[below - 'H']);
        // The cap over an 'a' that stands on an 'L' comes only when the cell above is not an 'L'.
        if (below == 'L' && (r == 0 || Cell(c, r - 1) != 'L')) Picture(x, y, block[5]);
        break;
    }
    case 'f': Picture(x, y, object[10]); break;
    case 'g': Picture(x, y, block[7]); break;
    case 'h': Picture(x, y, block[8]); break;
    case 'M':
        // Both 'M' and 'N' vanish on frames that are multiples of 60. Otherwise each shows its own
        // picture in one half of the blink cycle (22 before kBlinkHalf, 23 from it on) and picture
        // 24 in the other half.
        if (G.BlinkFrame % 60 != 0) Picture(x, y, block[G.BlinkFrame < kBlinkHalf ? 22 : 24]);
        break;
    case 'N':
        if (G.BlinkFrame % 60 != 0) Picture(x, y, block[G.BlinkFrame >= kBlinkHalf ? 23 : 24]);
        break;
    case 'k':
        Eng.DrawCircleShape(ScreenX(x), ScreenY(y - kHalfCell), 3, Rgb(255, 255, 255), 1, 1);
        Eng.DrawCircleShape(ScreenX(x), ScreenY(y - kHalfCell), 2, Rgb(0, 0, 0), 1, 1);
        break;
    // The coin cycles through object pictures 1 to 4, each held about 143 ms.
    case 'c': Picture(x, y, object[1 + ClockFrame(142.85715, 4)]); break;
    case 'd': Picture(x, y, object[9]); break;
    case 'Z': Picture(x, y, object[7]); break;
    case '+':
    case '-':
    case '*':
    case '/': Picture(x, y, object[13]); break;
    case '^': Picture(x, y, object[5]); break;
    case 'l': Picture(x, y, object[10]); break;
    case 'm': Picture(x, y, object[11]); break;
    default: break;
    }
}

void DrawHealthBars(const EnemyRecord& e)
{
    const uint32_t black = Rgb(0, 0, 0);
    for (int i = 0; i < 6; ++i) {
        // Six outlined 50-pixel slots at each side. Slot i on the left spans 10+50i to 60+50i, and
        // on the right 580−50i to 630−50i: i = 2 gives 110–160 and 480–530.
        Eng.DrawRectShape(10 + 50 * i, 10, 60 + 50 * i, 40, black, 1);
        Eng.DrawRectShape(580 - 50 * i, 10, 630 - 50 * i, 40, black, 1);
    }
    // Fills sit one pixel inside the slots. The player's life fills from the left and the enemy's
    // hit points from the right inward.
    for (int i = 0; i < G.Player.Life; ++i) Eng.DrawRectShape(11 + 50 * i, 11, 59 + 50 * i, 39, Rgb(255, 128, 96), 1);
    for (int i = 0; i < e.HitPoints; ++i) Eng.DrawRectShape(581 - 50 * i, 11, 629 - 50 * i, 39, Rgb(96, 128, 255), 1);
    const int font = G.FontHandles[10];
    Eng.DrawFormattedTextWithFont(10, 45, Rgb(255, 0, 0), font, "TOVRELLE");
    const uint32_t blue = Rgb(0, 0, 255);
    switch (e.EnemyType) {
    case EnemyKind::SlamBoss: Eng.DrawFormattedTextWithFont(580, 45, blue, font, "ENEMY"); break;
    case EnemyKind::BirdBoss: Eng.DrawFormattedTextWithFont(560, 45, blue, font, "TORISAN"); break;
    case EnemyKind::BomberBoss: Eng.DrawFormattedTextWithFont(560, 45, blue, font, "Ekrixis"); break;
    case EnemyKind::JumperBoss: Eng.DrawFormattedTextWithFont(520, 45, blue, font, "SAMPLE 015"); break;
    case EnemyKind::RunnerBoss: Eng.DrawFormattedTextWithFont(510, 45, blue, font, "Running JK"); break;
    default: break;
    }
}

void DrawAimedShot(const EnemyRecord& e)
{
    // Colour and both radii are drawn at random on every call, so the shot flickers. In flight it
    // is reddish, otherwise greenish.
    const int b = 64 + Eng.RandomUpTo(128);
    const int other = 192 + Eng.RandomUpTo(63);
    const int radius = 30 + Eng.RandomUpTo(5);
    const uint32_t colour = e.EnemyState == EnemyPhase::Flight ? Rgb(255, other, b) : Rgb(other, 255, b);
    Eng.DrawCircleShape(ScreenX(e.PosX), ScreenY(e.PosY), radius, colour, 1, 1);
    Eng.DrawCircleShape(ScreenX(e.PosX), ScreenY(e.PosY), 35 + Eng.RandomUpTo(5), Rgb(255, 255, 255), 0, 1);
}

void DrawRisingHazard(const EnemyRecord& e)
{
    // The hazard's top row is the row its PosY falls in. Tiles below it keep their spacing from
    // PosY, so the whole block moves with the record.
    const int r0 = static_cast<int>(e.PosY / kCellSize);
    // Only the rows and columns whose tiles can reach the screen are drawn.
    for (int r = r0; r < G.StageHeight; ++r) {
        const float y = static_cast<float>((r - r0) * kCellSize) + e.PosY;
        const int sy = ScreenY(y);
        if (sy < -kCellSize) continue;
        // Screen y grows with r, so once a row passes the bottom, no later row can show.
        if (sy > kScreenHeight + kCellSize) break;
        for (int c = 0; c < G.StageWidth; ++c) {
            const int sx = ScreenX(CellCentre(c));
            if (sx < -kCellSize || sx > kScreenWidth + kCellSize) continue;
            Eng.DrawGraphRotated(sx, sy, 1.0, 0.0, G.BlockFrames[7], 1, 0);
        }
    }
}

void DrawRecord(const EnemyRecord& e)
{
    // An odd hit timer hides the picture, which blinks it while the timer counts. In C++ a
    // negative odd timer gives −1 here and also hides it.
    const bool shown = e.HitTimer % 2 == 0;
    const double angle = e.SpinAngle;
    const int mirror = e.FacingFlag;
    switch (e.EnemyType) {
    case EnemyKind::SlamBoss:
        if (shown) Picture(e.PosX, e.PosY, G.BossFrame[0], 1.0, angle, mirror);
        // With no hit points and a negative timer, the death shows a ring of radius Counter and
        // three random black blots within 50 pixels.
        if (e.HitPoints <= 0 && e.HitTimer < 0) {
            const int x = ScreenX(e.PosX), y = ScreenY(e.PosY);
            Eng.DrawCircleShape(x, y, e.Counter, Rgb(0, 0, 0), 0, 1);
            for (int i = 0; i < 3; ++i) {
                const int radius = 10 + Eng.RandomUpTo(10);
                const int cy = y - 50 + Eng.RandomUpTo(100);
                const int cx = x - 50 + Eng.RandomUpTo(100);
                Eng.DrawCircleShape(cx, cy, radius, Rgb(0, 0, 0), 1, 1);
            }
        }
        DrawHealthBars(e);
        break;
    case EnemyKind::BirdBoss: {
        // The wings beat while it hovers; dashing, it holds them still.
        const int wingFrames = e.EnemyState == EnemyPhase::Hovering ? 2 : 1;
        if (shown) Picture(e.PosX, e.PosY, G.Boss2Frames[ClockFrame(142.85715, wingFrames)], 1.0, angle, mirror);
        DrawHealthBars(e);
        break;
    }
    case EnemyKind::BomberBoss:
        if (shown && (e.EnemyState == EnemyPhase::Flying || e.EnemyState == EnemyPhase::Firing))
            Picture(e.PosX, e.PosY, G.Boss3Frames[e.EnemyState == EnemyPhase::Firing ? 1 : 0], 1.0, angle, mirror);
        if (e.HitPoints <= 0 && e.HitTimer < 0) {
            const int x = ScreenX(e.PosX), y = ScreenY(e.PosY);
            // The fill's green part toggles every 5 blink frames. The outlines have radii 0, 5 and
            // 10 times Counter.
            Eng.DrawCircleShape(x, y, e.Counter, Rgb(255, 255 * ((G.BlinkFrame / 5) % 2), 0), 1, 1);
            for (int k = 0; k <= 10; k += 5) Eng.DrawCircleShape(x, y, k * e.Counter, Rgb(255, 0, 0), 0, 1);
        }
        DrawHealthBars(e);
        break;
    case EnemyKind::StraightShot: Picture(e.PosX, e.PosY, G.Boss3Frames[2], 1.0, angle, mirror); break;
    case EnemyKind::AimedShot: DrawAimedShot(e); break;
    case EnemyKind::RisingHazard: DrawRisingHazard(e); break;
    case EnemyKind::BouncingHazard: Picture(e.PosX, e.PosY, G.BlockFrames[17], 1.0, angle, 0); break;
    case EnemyKind::JumperBoss:
        if (shown) Picture(e.PosX, e.PosY, G.EnemyFrames[2 + ClockFrame(100.0, 2)], 1.0, angle, mirror);
        DrawHealthBars(e);
        break;
    case EnemyKind::FinalBoss:
        Picture(e.PosX, e.PosY - 40.0f, G.MobCharFrames[3], 1.0, angle, mirror);
        Picture(e.PosX, e.PosY, G.EnemyFrames[2 + ClockFrame(100.0, 2)], 1.0, angle, mirror);
        break;
    case EnemyKind::RunnerBoss: {
        int first = 0, count = 1;
        // In the air the runner shows frame 5, or frame 6 when bumped. On the ground, moving
        // cycles frames 1 to 4 every 100 ms, and standing shows frame 0.
        if (e.Airborne == 1) first = e.EnemyState == EnemyPhase::Bumped ? 6 : 5;
        else if (e.SpeedX != 0) first = 1, count = 4;
        if (shown) Picture(e.PosX, e.PosY, G.JKFrames[first + ClockFrame(100.0, count)], 1.0, angle, mirror);
        DrawHealthBars(e);
        break;
    }
    default: break;
    }
}

void DrawCellSecondPass(int c, int r)
{
    const unsigned char ch = Cell(c, r);
    const float x = G.Grid.CellPositions[c][r][0], y = G.Grid.CellPositions[c][r][1];
    if (ch == 'X' || ch == 'Y') {
        // The angle is drawn even off screen: the random sequence stays the same.
        const int angle = Eng.RandomUpTo(5);
        if (!OffScreen(ScreenX(x), ScreenY(y), 64)) Picture(x, y, G.ObjectFrames[ch == 'X' ? 8 : 11], 2.0, angle);
    }
    const EnemyRecord& e = G.EnemyGrid[c][r];
    if (!IsActive(e)) return;
    if (e.EnemyType == EnemyKind::Platform) {
        const int sx = ScreenX(e.PosX), sy = ScreenY(e.PosY);
        // A platform is a 96×24 box standing on its position: a black outline, a yellow body and a
        // red top strip 7 pixels high.
        Eng.DrawRectShape(sx - 48, sy - 24, sx + 48, sy, Rgb(0, 0, 0), 1);
        Eng.DrawRectShape(sx - 47, sy - 23, sx + 47, sy - 1, Rgb(224, 224, 64), 1);
        Eng.DrawRectShape(sx - 47, sy - 23, sx + 47, sy - 16, Rgb(255, 64, 64), 1);
        return;
    }
    // The bosses, their shots and the hazards (basic enemies are drawn with
    // the cells).
    if (e.EnemyType >= EnemyKind::SlamBoss) DrawRecord(e);
}

void DrawEffects()
{
    for (int i = 0; i < kEffectSlots; ++i) {
        if (G.EffectSize[i] < 1) continue;
        const bool ring = G.EffectKind[i] == EffectShape::Ring;
        // Rings grow 4 pixels a frame and other effects 2. Past 60 the slot is freed (size 0) and
        // moved far to the left.
        G.EffectSize[i] += ring ? 4 : 2;
        if (G.EffectSize[i] > 60) {
            G.EffectSize[i] = 0;
            G.EffectPos[i][0] = -1000.0f;
        }
        const int x = ScreenX(G.EffectPos[i][0]), y = ScreenY(G.EffectPos[i][1]);
        if (ring) {
            Eng.DrawCircleShape(x, y, G.EffectSize[i], Rgb(255, 255, 255), 0, 1);
            // The outer ring is red in free play and blue otherwise.
            const uint32_t outer = G.GameMode == PlayMode::FreePlay ? Rgb(255, 0, 0) : Rgb(0, 0, 255);
            Eng.DrawCircleShape(x, y, G.EffectSize[i] + 3, outer, 0, 1);
        } else {
            Eng.DrawEllipseShape(x, y, 2 * G.EffectSize[i], G.EffectSize[i] / 2, Rgb(255, 255, 255), 0, 1);
        }
    }
}

void DrawPlayer()
{
    // w alternates between 0 and 1 every 10 blink frames. It lowers the wings by 15 pixels and
    // serves as their angle.
    const int w = (G.BlinkFrame % 20) / 10;
    const PlayerRecord& p = G.Player;
    // The two wings are drawn around the body: the mirrored right wing first, beneath her, and the
    // left wing last, on top.
    if (G.WingFlag) Picture(G.PlayerX + 20.0f, G.PlayerY + 10.0f + 15.0f * w, G.ObjectFrames[12], 1.0, w, 1);
    // An odd invulnerability count hides her, so she blinks while it counts down.
    if (p.Invulnerable % 2 == 0) {
        // Adding 0.1 keeps the division from being by zero. AnimPeriod then acts as frames a
        // second: a period of 10 gives about 99 ms per frame.
        const float f = static_cast<float>(p.AnimPeriod) + 0.1f;
        const int frame = p.AnimFirst + ClockFrame(static_cast<double>(1000.0f / f), p.AnimCount);
        // Only frames 0 to 13 are drawn; any other computed frame leaves her undrawn.
        if (frame >= 0 && frame < 14) Picture(G.PlayerX, G.PlayerY, G.CharFrames[frame], 1.0, p.Angle, p.Facing);
    }
    if (G.WingFlag) Picture(G.PlayerX - 20.0f, G.PlayerY + 10.0f + 15.0f * w, G.ObjectFrames[12], 1.0, -w, 0);
}

void DrawPauseBox()
{
    Eng.DrawRectShape(220, 170, 420, 310, Rgb(0, 0, 0), 1);
    const uint32_t white = Rgb(255, 255, 255);
    const int font = G.FontHandles[15];
    Eng.DrawFormattedTextWithFont(280, 180, white, font, "PAUSE");
    Eng.DrawFormattedTextWithFont(260, 220, white, font, "つづける");
    Eng.DrawFormattedTextWithFont(275, 250, white, font, "おわる");
    // The marker steps 30 pixels per cursor position, matching the two option rows at 220 and 250.
    Eng.DrawTextWithFont(230, 220 + 30 * G.PauseCursor, "●", white, font, 0, 0);
}

void DrawMouseHint()
{
    // While the timer is below 20, it counts only the frames the pointer is away from rest, and a
    // return to rest clears it. From 20 the hint shows while the timer runs on to 80, then it
    // starts over. A pause hides the hint without stopping its count.
    if (G.HintTimer < 20) {
        if (MouseAtRest()) {
            G.HintTimer = 0;
            return;
        }
        G.HintTimer += 1;
        if (G.HintTimer < 20) return;
    }
    if (G.PauseState != PausePhase::Running) return;
    const char* hint = "マウス左右ボタン同時押しでメニュー表示";
    // The hint is drawn twice, offset by a pixel, as white under blue.
    Eng.DrawTextWithFont(11, 11, hint, Rgb(255, 255, 255), G.FontHandles[10], 0, 0);
    Eng.DrawTextWithFont(10, 10, hint, Rgb(0, 0, 255), G.FontHandles[10], 0, 0);
    G.HintTimer += 1;
    if (G.HintTimer > 80) G.HintTimer = 0;
}

}  // namespace

void FillScreen(uint32_t colour) { Eng.DrawRectShape(0, 0, kScreenWidth, kScreenHeight, colour, 1); }

void DrawCurtainBars(int width)
{
    Eng.DrawRectShape(0, 0, width, kScreenHeight, Rgb(0, 0, 0), 1);
    Eng.DrawRectShape(kScreenWidth - width, 0, kScreenWidth, kScreenHeight, Rgb(0, 0, 0), 1);
}

const char* SpeechLine(int32_t id)
{
    // A linear search of the table; ids not in it, 0 among them, give null.
    for (const SpeechEntry& e : kSpeechLines)
        if (e.id == id) return e.text;
    return nullptr;
}

void DrawSpeechBalloon()
{
    // The zeroed buffer and a copy of at most 99 bytes keep the line terminated even when the text
    // is longer.
    char line[100] = {0};
    if (const char* text = SpeechLine(G.SpeechId)) {
        std::strncpy(line, text, sizeof(line) - 1);
    }
    if (G.SpeechId != 0 && line[0] != 0) {
        const int b = G.BackgroundIndex;
        // On backdrops 1, 5, 8 and 9 the text is white over grey, elsewhere black over grey; the
        // grey copy sits 2 pixels lower and to the right.
        const bool dark = b == 1 || b == 5 || b == 8 || b == 9;
        const int x = static_cast<int>(G.PlayerX - G.CameraX), y = static_cast<int>(G.PlayerY - 60.0f - G.CameraY);
        const int font = G.FontHandles[10];
        Eng.DrawFormattedTextWithFont(x, y, dark ? Rgb(127, 127, 127) : Rgb(128, 128, 128), font, "%s", line);
        Eng.DrawFormattedTextWithFont(x - 2, y - 2, dark ? Rgb(255, 255, 255) : Rgb(0, 0, 0), font, "%s", line);
    }
    // A line set for N frames shows N times: a timer of 1 draws, drops to 0, and clears the id. A
    // timer already at 0 still shows it for one frame.
    if (G.SpeechTimer > 0) G.SpeechTimer -= 1;
    if (G.SpeechTimer <= 0) G.SpeechId = 0;
}

void DrawStageAndHud()
{
    DrawBackground();
    // All cells and basic enemies are drawn before any boss, shot, hazard or platform in the
    // second pass, so those always lie on top. Columns go left to right, so a later column covers
    // an earlier one.
    for (int c = 0; c < G.StageWidth; ++c)
        for (int r = 0; r < G.StageHeight; ++r) DrawCellFirstPass(c, r);
    for (int c = 0; c < G.StageWidth; ++c)
        for (int r = 0; r < G.StageHeight; ++r) DrawCellSecondPass(c, r);
    DrawEffects();
    DrawPlayer();
    DrawSpeechBalloon();
    // The curtain opens while she lives; with her last life gone the play
    // scene closes it.
    if (G.Player.Life > 0) {
        // The curtain narrows by kCurtainStep a frame while its width is positive.
        if (G.WipeWidth > 0) G.WipeWidth = static_cast<int16_t>(G.WipeWidth - kCurtainStep);
        DrawCurtainBars(G.WipeWidth);
    }
    // The pause box comes after the curtain and the hint last, so both are drawn over the stage.
    if (G.PauseState != PausePhase::Running) DrawPauseBox();
    DrawMouseHint();
}
