// The story: the choice of a scene at each main-game stage start, the
// opening, and the dialogue acts before stages 3, 4, 8, 11, 12, 17, 20, 21.
#include <algorithm>
#include <cstdio>

#include "KyGame.h"

namespace {

uint32_t Rgb(int r, int g, int b) { return Eng.MakeScreenColor(r, g, b); }

EnemyRecord& Actor(int i) { return G.EnemyGrid[0][i]; }

bool In(int32_t c, int32_t from, int32_t to) { return c >= from && c <= to; }

// Stage positions on the screen.
int Sx(float x) { return static_cast<int>(x - G.CameraX); }
int Sy(float y) { return static_cast<int>(y - G.CameraY); }

void CommonTail(bool actors)
{
    if (actors) Actor(0).PosY = Actor(1).PosY = 350.0f;
    G.StoryCounter = 0;
    G.PlayerY = 350.0f;
    G.CameraY = 0.0f;
    G.CameraX = 0.0f;
}

// Loads a music slot on first use and starts it looping unless it plays.
void StartMusicUnlessPlaying(int slot, const char* path)
{
    int32_t& entry = G.MusicHandles[slot];
    if (entry == 0) {
        entry = Eng.MusicFileLoad(path);
        if (entry == 0) entry = -1;
    }
    if (Eng.MusicHandleIsPlaying(entry) != 1) Eng.MusicPlaybackStart(entry, 3);
}

// ---- Drawing helpers of the acts.

// A sprite centred on a stage position.
void Sprite(float x, float y, int graph, int mirror = 0, double angle = 0.0, double scale = 1.0)
{
    Eng.DrawGraphRotated(Sx(x), Sy(y), scale, angle, graph, 1, mirror);
}

// One pass of a dialogue line anchored at stage position (x, y): pass 0 is
// the shadow at (x, y), pass 1 the text 2 px up and left. The dark acts
// write white on a grey shadow, the others black on grey.
void SayPass(int pass, const char* text, float x, float y)
{
    const bool dark = G.GameScene == kSceneLateStory;
    const int shade = dark ? 127 : 128;
    const uint32_t colour = pass == 0 ? Rgb(shade, shade, shade) : dark ? Rgb(255, 255, 255) : Rgb(0, 0, 0);
    Eng.DrawFormattedTextWithFont(Sx(x) - 2 * pass, Sy(y) - 2 * pass, colour, G.FontHandles[10], text);
}

// A block of up to three lines, one above the other, both passes.
void Say(float x, float y, const char* text)
{
    SayPass(0, text, x, y);
    SayPass(1, text, x, y);
}
void Say(float x, float y, const char* upper, const char* lower)
{
    for (int pass = 0; pass < 2; ++pass) {
        SayPass(pass, upper, x, y - 20.0f);
        SayPass(pass, lower, x, y);
    }
}
void Say(float x, float y, const char* top, const char* middle, const char* bottom)
{
    for (int pass = 0; pass < 2; ++pass) {
        SayPass(pass, top, x, y - 40.0f);
        SayPass(pass, middle, x, y - 20.0f);
        SayPass(pass, bottom, x, y);
    }
}

void Speech(int32_t id, int32_t frames)
{
    G.SpeechId = id;
    G.SpeechTimer = frames;
}

void Walking(int32_t period)
{
    G.Player.AnimFirst = G.Player.WalkFirst;
    G.Player.AnimCount = G.Player.WalkCount;
    G.Player.AnimPeriod = period;
}

void Standing()
{
    G.Player.AnimFirst = G.Player.StandFirst;
    G.Player.AnimCount = G.Player.StandCount;
    G.Player.AnimPeriod = G.Player.StandPeriod;
}

// Moves a position a twentieth of the way to a target.
void Approach(float& x, float& y, float tx, float ty)
{
    x += (tx - x) / 20.0f;
    y += (ty - y) / 20.0f;
}

// A fall that lands: y grows by speed and the angle turns until y passes
// 350, which it is set to with the angle back to 0.
void FallAndLand(float& y, float& angle, float speed, float turn)
{
    y += speed;
    angle += turn;
    if (y > 350.0f) {
        y = 350.0f;
        angle = 0.0f;
    }
}

// The millisecond clock in single precision, as the sprite animations use it.
float Clock() { return static_cast<float>(Eng.GetMillisecondClock()); }
int Tick100() { return static_cast<int>(Clock() / 100.0f); }

void DrawBars(int width)
{
    Eng.DrawRectShape(0, 0, width, 480, Rgb(0, 0, 0), 1);
    Eng.DrawRectShape(640 - width, 0, 640, 480, Rgb(0, 0, 0), 1);
}

void Curtain()
{
    if (G.WipeWidth > 0) {
        G.WipeWidth = static_cast<int16_t>(G.WipeWidth - 10);
        DrawBars(G.WipeWidth);
    }
}

// The heroine at her position with her animation; an animation without a
// rate stands on its first frame.
void DrawHeroine(double angle = 0.0)
{
    const PlayerRecord& p = G.Player;
    int frame = p.AnimFirst;
    if (p.AnimPeriod > 0 && p.AnimCount > 0)
        frame += static_cast<int>(Clock() / (1000.0f / static_cast<float>(p.AnimPeriod))) % p.AnimCount;
    if (frame >= 0 && frame < 14) Sprite(G.PlayerX, G.PlayerY, G.CharFrames[frame], p.Facing, angle);
}

void DrawActBackdrop(bool lateScene)
{
    Eng.DrawRectShape(0, 0, 640, 480, Rgb(0, 160, 224), 1);
    if (lateScene && G.BackgroundIndex == 9) {
        Eng.DrawRectShape(0, 0, 640, 480, Rgb(11, 0, 23), 1);
        G.StoryBackdropAngle += 0.005;
        Eng.DrawGraphRotated(320, 240, 3.0, G.StoryBackdropAngle, G.BackFrames[9], 1, 0);
        Eng.SetBlend(11, 128);
        Eng.DrawRectShape(0, 0, 640, 480, Rgb(0, 0, 0), 1);
        Eng.SetBlend(0, 0);
        return;
    }
    if (G.BackgroundIndex < 0 || G.BackgroundIndex > 9) return;
    int v = static_cast<int>(G.CameraX * 0.25f) % 640;
    if (v < 0) v = 0;
    Eng.DrawGraphRotated(320 - v, 240, 2.0, 0.0, G.BackFrames[G.BackgroundIndex], 1, 0);
    Eng.DrawGraphRotated(960 - v, 240, 2.0, 0.0, G.BackFrames[G.BackgroundIndex], 1, 0);
}

// ---- The acts. Each has its actors, drawn with the counter before the
// ---- frame's step, and its timeline events for the counter after it.

void ActorsBeforeStage3(int32_t)
{
    DrawHeroine();
    Sprite(1900.0f, G.PlayerY, G.MobCharFrames[0], G.PlayerX > 1900.0f);
    Sprite(1980.0f, G.PlayerY + 13.0f, G.CharFrames[9], 1, 1.6707962512969972);
}

void EventsBeforeStage3(int32_t c)
{
    if (In(c, 1, 299)) {
        Walking(14);
        G.PlayerX += 5.0f;
        G.CameraX += 5.0f;
    }
    if (c == 60) Speech(1003, 120);
    if (c >= 301) Standing();
    if (c == 301) Speech(1004, 180);
    const float y = G.PlayerY - 55.0f;
    if (In(c, 490, 670)) Say(1780.0f, y, "おお。ルネアさんじゃないか");
    if (In(c, 671, 1000)) Say(1780.0f, y, "どうやらあなたも自転車を一輪", "奪われてしまったようですな");
    if (c == 1001) Speech(1005, 180);
    if (In(c, 1181, 1600)) Say(1780.0f, y, "ワシだけではない。", "自転車を持つ町民全員が", "被害を受けておる");
    if (c == 1601) Speech(1006, 180);
    if (In(c, 1781, 1960)) Say(1780.0f, G.PlayerY - 75.0f, "なんと、だがしかし・・・");
    if (In(c, 1961, 2240)) Say(G.PlayerX, y, "この町で一輪車に乗れるのは", "私だけでしょう？");
    if (In(c, 2241, 2420)) Say(1780.0f, y, "それもそうじゃったな・・・", "じゃあ頼みます");
    if (In(c, 2421, 2720))
        Say(1780.0f, y, "ああそうだ。", "この先にあるアイテムを使えば", "すぐに犯人に追いつけると思うぞい");
    if (c >= 2721) {
        G.SpeechId = 1008;
        if (c == 2721) G.SpeechTimer = 120;
        Walking(14);
        G.PlayerX += 4.0f;
        G.CameraX += 1.0f;
    }
}

void ActorsBeforeStage4(int32_t)
{
    DrawHeroine();
    Sprite(670.0f, G.PlayerY, G.EnemyFrames[2], 1);
}

void EventsBeforeStage4(int32_t c)
{
    if (In(c, -49, 9)) Speech(1009, 120);
    if (c == 130) Speech(1010, 120);
    if (In(c, 190, 221)) G.CameraX += 5.0f;
    if (c == 222) Speech(1011, 120);
    if (In(c, 410, 539)) {
        // Smoke: a grey cloud and three black puffs at random.
        const int g = Eng.RandomUpTo(128);
        const int radius = 50 + Eng.RandomUpTo(10);
        Eng.DrawCircleShape(Sx(480.0f), Sy(150.0f), radius, Rgb(g, g, g), 1, 1);
        for (int i = 0; i < 3; ++i) {
            const int r = 10 + Eng.RandomUpTo(10);
            const int y = 100 + Eng.RandomUpTo(100);
            const int x = 430 + Eng.RandomUpTo(100);
            Eng.DrawCircleShape(Sx(static_cast<float>(x)), Sy(static_cast<float>(y)), r, Rgb(0, 0, 0), 1, 1);
        }
    }
    if (c == 420) Speech(1012, 120);
    if (c == 540) PlaySound(kSoundDash);
    if (c >= 540) {
        Eng.DrawCircleShape(Sx(480.0f), Sy(150.0f), 10 * (c - 540), Rgb(255, 0, 0), 0, 1);
        Sprite(480.0f, 150.0f, G.BossFrame[0]);
    }
}

void ActorsBeforeStage8(int32_t)
{
    const float t = Clock();
    Eng.DrawGraphRotated(200, static_cast<int>(Actor(1).PosY), 1.0, 0.0,
                         G.Boss2Frames[static_cast<int>(t / 142.85715f) % 2], 1, 1);
}

void ActorsBeforeStage8AfterGround(int32_t)
{
    DrawHeroine(G.Player.Angle);
    const EnemyRecord& a = Actor(0);
    // A state of 0 or less would divide by zero: the rider then stays on
    // its first frame.
    const int states = a.EnemyState > 0 ? a.EnemyState : 1;
    const int frame = 2 + static_cast<int>(Clock() / 166.66667f) % states;
    if (frame < 4) Sprite(a.PosX, a.PosY, G.EnemyFrames[frame], a.FacingFlag == 1, a.SpinAngle);
}

void EventsBeforeStage8(int32_t c)
{
    EnemyRecord& a = Actor(0);
    if (c <= 99) {
        G.CameraX += 4.0f;
        a.PosX += 6.0f;
    }
    if (In(c, 80, 144)) {
        if (c == 100) a.EnemyState = 1;
        if (G.PlayerY < 400.0f) G.PlayerX += 8.0f;
        G.PlayerY += 20.0f;
        G.Player.Angle += 0.5f;
        if (G.PlayerY > 400.0f) {
            G.PlayerY = 400.0f;
            G.Player.Angle = 0.0f;
        }
    }
    if (c == 145) Speech(1014, 120);
    if (In(c, 145, 299)) {
        a.EnemyState = 1;
        if (In(c, 160, 189)) {
            a.EnemyState = 2;
            a.PosX -= 1.0f;
        }
    }
    if (c == 300) PlaySound(kSoundTorisan);
    if (c >= 350) {
        if (c == 350) Speech(1012, 120);
        G.Player.Facing = a.FacingFlag = (c % 40) >= 20 ? 1 : 0;
    }
    if (c >= 500) {
        G.Player.Facing = 1;
        if (Actor(1).PosY > 200.0f) Actor(1).PosY -= 20.0f;
        if (Actor(1).PosY < 430.0f) {
            a.PosX += 5.0f;
            a.PosY -= 6.0f;
            a.SpinAngle += 0.5f;
        }
    }
}

// In this act the heroine's place holds the town head.
void ActorsBeforeStage11(int32_t c)
{
    G.Player.Facing = In(c, 1381, 1979) ? 1 : 0;
    Sprite(G.PlayerX, G.PlayerY, G.MobCharFrames[c <= 540 ? 1 : 0], G.Player.Facing);
    Sprite(Actor(0).PosX, Actor(0).PosY, G.CharFrames[9], 1, 0.1);
    Sprite(Actor(1).PosX, Actor(1).PosY, G.MobCharFrames[2], 1);
}

void EventsBeforeStage11(int32_t c)
{
    if (c == 100) {
        PlaySound(kSoundOut);
        Speech(1018, 120);
    }
    if (c >= 221 && G.CameraY < 0.0f) G.CameraY += 2.0f;
    const float headX = G.PlayerX - 100.0f, y = G.PlayerY - 55.0f;
    if (In(c, 301, 479)) Say(100.0f, G.PlayerY - 45.0f, "ヒマワリさん大丈夫ですか？");
    if (In(c, 491, 669)) Say(G.PlayerX, y, "大丈夫じゃよ", "アサガオ君");
    if (In(c, 721, 1079))
        Say(headX, y, "ルネアさん一人頑張っているんじゃ。", "ワシも一刻も早く一輪車に乗って", "追いかけないと");
    if (In(c, 1081, 1379))
        Say(10.0f, G.PlayerY - 45.0f, "しかし今から一輪車の練習をしても", "ルネアさんの助けになれるかは・・・");
    if (In(c, 1381, 1679)) {
        for (int pass = 0; pass < 2; ++pass) {
            SayPass(pass, "待っているだけというのは", G.PlayerX - 100.0f, G.PlayerY - 75.0f);
            SayPass(pass, "さすがに申し訳なくなってな", G.PlayerX - 100.0f, G.PlayerY - 55.0f);
            if (Actor(0).PosX > G.PlayerX) G.PlayerX += 1.0f;
        }
    }
    if (In(c, 1681, 1979))
        Say(10.0f, G.PlayerY - 45.0f, "・・・追いかけるのに無理して", "一輪車を使う必要は無いのでは？");
    if (In(c, 2001, 2119)) {
        for (int pass = 0; pass < 2; ++pass) {
            SayPass(pass, "このたわけが！", G.PlayerX - 100.0f, G.PlayerY - 55.0f);
            if (Actor(0).PosX > 200.0f) Actor(0).PosX -= 3.0f;
        }
    }
    if (c == 2033) {
        PlaySound(kSoundAttack);
        PlaySound(kSoundAttack);
    }
    if (In(c, 2033, 2119)) {
        for (int pass = 0; pass < 2; ++pass) {
            SayPass(pass, "たわば！", 100.0f, G.PlayerY - 55.0f);
            if (In(c, 2034, 2037)) Actor(1).PosX -= 5.0f;
        }
    }
    if (In(c, 2141, 2559))
        Say(headX, y, "盗人は一輪車で逃げているんじゃ！", "他の移動手段で追いかけるような", "卑怯な真似はできん！");
    if (In(c, 2561, 2859)) Say(headX, y, "悪党だろうと同じ土俵の上で戦う。", "ルネアさんも同じ考えじゃよ");
    if (In(c, 2861, 2979)) Say(100.0f, y, "なるほど・・・？");
}

void ActorsBeforeStage12(int32_t)
{
    DrawHeroine();
    Sprite(Actor(0).PosX, Actor(0).PosY, G.EnemyFrames[2], 1);
    Sprite(Actor(1).PosX, Actor(1).PosY, G.MobCharFrames[3]);
    Sprite(Actor(2).PosX, Actor(2).PosY, G.Boss3Frames[0]);
}

void EventsBeforeStage12(int32_t c)
{
    if (In(c, 1, 299) && G.CameraX < 3000.0f) G.CameraX += 10.0f;
    const float mumX = Actor(1).PosX - 200.0f, mumY = Actor(1).PosY - 55.0f;
    const float heroX = G.PlayerX - 100.0f, heroY = G.PlayerY - 55.0f;
    if (In(c, 401, 639)) Say(mumX, mumY, "貴方がうちの子を", "追いかけまわしている女性ですか");
    if (c == 640) Speech(1021, 180);
    if (In(c, 821, 1059)) Say(heroX, heroY, "お宅の子が盗んだもの、返してもらえるかしら？");
    if (In(c, 1061, 1299)) Say(mumX, mumY, "申し訳ないがそれは出来ない");
    if (In(c, 1301, 1539)) Say(mumX, mumY, "私の目的のために一輪車が必要なのだよ");
    if (In(c, 1541, 1659)) Say(heroX, heroY, "なんじゃそりゃ");
    if (In(c, 1661, 1979)) Say(mumX, mumY, "これ以上貴方についてこられると困る。", "ここでオネンネしてもらいますよ");
    if (In(c, 1981, 2099)) Actor(2).PosY += 2.0f;  // one step in each of the two passes
    if (In(c, 2101, 2339)) Say(heroX, heroY, "主婦相手にずいぶん物騒なものを用意したもんだ");
}

void ActorsBeforeStage17(int32_t c)
{
    if (G.StorySkipped != 0) return;
    if (c > 3670) {
        // The portal grows from nothing; at size 0 there is nothing to draw.
        const int scale = std::min((c - 3670) / 20, 4);
        if (scale > 0) Sprite(1330.0f, 205.0f, G.ObjectFrames[8], 0, static_cast<double>(c), scale);
    }
    if (c < 4360) DrawHeroine();
    if (c < 3900) {
        Sprite(Actor(0).PosX, Actor(0).PosY, G.EnemyFrames[2], 1);
        Sprite(Actor(1).PosX, Actor(1).PosY, G.MobCharFrames[3]);
    }
    for (int i = c > 2380 ? 1 : 0; i < 30; ++i)
        Sprite(Actor(2).PosX + 80.0f * static_cast<float>(i), Actor(2).PosY, G.Boss3Frames[0]);
    if (In(c, 2381, 2529))
        Eng.DrawCircleShape(Sx(Actor(2).PosX), Sy(Actor(2).PosY), c - 2380, Rgb(255, 255 * ((c / 5) % 2), 0), 1, 1);
    if (c > 2160) Sprite(Actor(3).PosX, Actor(3).PosY, G.MobCharFrames[4], 1, Actor(3).SpinAngle);
    for (int i = 4; i <= 6; ++i) Sprite(Actor(i).PosX, Actor(i).PosY, G.MobCharFrames[i + 1], 1);
}

void EventsBeforeStage17(int32_t c)
{
    EnemyRecord &boss = Actor(1), &head = Actor(3);
    if (In(c, 1, 299)) {
        Walking(7);
        G.PlayerX += 2.0f;
        G.CameraX += 2.0f;
    }
    if (c == 60) Speech(1025, 180);
    if (In(c, 301, 359)) {
        Standing();
        if (c == 301) Speech(1026, 60);
    }
    if (In(c, 361, 399)) G.CameraX += 5.0f;
    if (c == 421) Speech(1027, 180);
    if (c == 600) Speech(1028, 180);
    if (In(c, 781, 959)) Say(boss.PosX - 200.0f, boss.PosY - 55.0f, "こんな場所まで追ってくるとは・・・");
    if (In(c, 1001, 1059)) Actor(2).PosY += 3.0f;
    // The camera pans in two steps a frame, one after each pass of the line
    // it passes under.
    for (int pass = 0; pass < 2; ++pass) {
        if (In(c, 961, 1139)) SayPass(pass, "もう容赦はしない", boss.PosX - 100.0f, boss.PosY - 55.0f);
        if (In(c, 1101, 1279)) G.CameraX += 5.0f;
        if (In(c, 1341, 1429)) G.CameraX -= 10.0f;
    }
    if (In(c, 1441, 1444)) {
        G.PlayerX -= 2.0f;
        if (c == 1441) {
            Speech(1029, 180);
            return;
        }
    }
    if (In(c, 1631, 1929))
        Say(boss.PosX - 200.0f, boss.PosY - 55.0f, "それではさようなら", "もう会うことは無いでしょう");
    if (In(c, 1930, 2159)) DrawBars(10 * (c - 1930));
    if (In(c, 2000, 2080) && c % 20 == 0) PlaySound(kSoundShot);
    if (c == 2100) {
        PlaySound(kSoundAttack);
        StopAllMusic();
        StartMusicUnlessPlaying(1, "music\\music01.mid");
    }
    if (In(c, 2041, 2159))
        Eng.DrawFormattedTextWithFont(200, 200, Rgb(255, 255, 255), G.FontHandles[20], "待ちやがれ！");
    if (In(c, 2161, 2192)) {
        head.PosX += 12.0f;
        head.PosY -= 3.0f;
    }
    if (c == 2194) {
        PlaySound(kSoundDash);
        Eng.DrawRectShape(0, 0, 640, 480, Rgb(255, 255, 255), 1);
        Speech(1030, 180);
    }
    if (In(c, 2194, 2379)) {
        const uint32_t white = Rgb(255, 255, 255);
        Eng.DrawLineSegment(0, 0, 160, 120, white, 1);
        Eng.DrawLineSegment(0, 480, 160, 360, white, 1);
        Eng.DrawLineSegment(640, 0, 480, 120, white, 1);
        Eng.DrawLineSegment(640, 480, 480, 360, white, 1);
    }
    if (In(c, 2195, 2379)) Say(boss.PosX - 100.0f, boss.PosY - 55.0f, "何ィ！？");
    if (In(c, 2381, 2399)) {
        if (c == 2381) PlaySound(kSoundBomb);
        head.PosY -= 8.0f;
    }
    if (In(c, 2651, 2839)) Say(head.PosX, head.PosY - 55.0f, "助けに来ましたよ", "ルネアさん");
    if (c >= 2651) FallAndLand(head.PosY, head.SpinAngle, 8.0f, 0.5f);
    if (c == 2841) {
        Speech(1031, 180);
        return;
    }
    if (In(c, 3021, 3199)) Say(head.PosX, head.PosY - 55.0f, "ワシだけではないですよ");
    if (In(c, 3101, 3199)) {
        G.CameraX -= 3.0f;
        G.Player.Facing = 1;
    }
    if (In(c, 3201, 3299))
        for (int i = 4; i <= 6; ++i) FallAndLand(Actor(i).PosY, Actor(i).SpinAngle, 8.0f, 0.4f);
    if (In(c, 3321, 3559))
        Say(Actor(6).PosX, Actor(6).PosY - 55.0f, "町のみんなで一輪車の練習をして", "追いかけてきたんだ！");
    if (c == 3560) {
        Speech(1032, 120);
        return;
    }
    if (In(c, 3621, 3669)) {
        G.CameraX += 6.0f;
        G.Player.Facing = 0;
    }
    if (In(c, 3671, 3729)) Say(boss.PosX, boss.PosY - 55.0f, "くっ");
    if (In(c, 3821, 3899)) {
        Approach(boss.PosX, boss.PosY, 1330.0f, 200.0f);
        if (c >= 3851) Approach(Actor(0).PosX, Actor(0).PosY, 1330.0f, 200.0f);
    }
    if (In(c, 3841, 3959)) Say(head.PosX, head.PosY - 55.0f, "なんじゃアレは！？");
    if (c == 4000) {
        Speech(1033, 240);
        return;
    }
    if (c >= 4201) {
        if (G.PlayerX < 1330.0f) {
            Walking(7);
            G.PlayerX += 6.0f;
        }
        if (G.PlayerX >= 1330.0f) {
            Standing();
            Approach(G.PlayerX, G.PlayerY, 1330.0f, 200.0f);
        }
    }
    if (In(c, 4241, 4359)) Say(head.PosX, head.PosY - 55.0f, "ああ、任せなさい");
    if (In(c, 4361, 4399))
        for (int i = 4; i <= 6; ++i) Actor(i).PosX += 4.0f;
}

void ActorsBeforeStage20(int32_t)
{
    DrawHeroine();
    Sprite(Actor(0).PosX, Actor(0).PosY, G.EnemyFrames[2], 1);
    Sprite(Actor(1).PosX, Actor(1).PosY, G.MobCharFrames[3]);
}

void EventsBeforeStage20(int32_t c)
{
    if (In(c, 181, 359) && G.CameraY < 0.0f) G.CameraY += 1.0f;
    if (In(c, 481, 779))
        Say(G.PlayerX - 100.0f, G.PlayerY - 55.0f, "鬼ごっこにも飽きたし、", "そろそろケリをつけましょうか");
    if (In(c, 901, 1019)) {
        Actor(0).PosX -= 1.0f;
        Say(Actor(1).PosX - 50.0f, Actor(1).PosY - 55.0f, "そうだな");
    }
    if (In(c, 1101, 1121)) {
        G.PlayerX += 5.0f;
        Actor(0).PosX -= 5.0f;
    }
}

void ActorsBeforeStage21(int32_t)
{
    const int k = Tick100() % 2;
    const int frame = G.Player.AnimFirst + k;
    if (frame >= 0 && frame < 14) Sprite(G.PlayerX, G.PlayerY, G.CharFrames[frame], G.Player.Facing, 0.5);
    Sprite(Actor(0).PosX, Actor(0).PosY, G.EnemyFrames[2 + k]);
    Sprite(Actor(1).PosX, Actor(1).PosY, G.MobCharFrames[3]);
}

void EventsBeforeStage21(int32_t c)
{
    G.PlayerX += 6.0f;
    Actor(0).PosX += 6.0f;
    Speech(1002, 180);
    if (Actor(0).PosX > Actor(1).PosX) {
        Actor(1).PosX += 6.0f;
        Actor(1).PosY = 320.0f;
    }
    if (In(c, 1, 99)) Say(Actor(1).PosX - 50.0f, Actor(1).PosY - 55.0f, "くそっ");
}

// One act: its stage index, skip value, ground line and colour, whether the
// ground scrolls with the camera, and its script.
struct Act {
    int32_t stage;
    int32_t skip;
    int32_t ground;
    int r, g, b;
    bool scrolling;
    void (*underGround)(int32_t c);  // drawn before the ground, or null
    void (*actors)(int32_t c);
    void (*events)(int32_t c);
};
const Act kActs[] = {
    {2, 2900, 374, 192, 192, 192, false, nullptr, ActorsBeforeStage3, EventsBeforeStage3},
    {3, 660, 374, 192, 192, 192, false, nullptr, ActorsBeforeStage4, EventsBeforeStage4},
    {7, 700, 424, 200, 76, 12, false, ActorsBeforeStage8, ActorsBeforeStage8AfterGround, EventsBeforeStage8},
    {10, 3000, 374, 192, 192, 192, true, nullptr, ActorsBeforeStage11, EventsBeforeStage11},
    {11, 2340, 374, 139, 139, 192, true, nullptr, ActorsBeforeStage12, EventsBeforeStage12},
    {16, 4450, 374, 32, 192, 64, false, nullptr, ActorsBeforeStage17, EventsBeforeStage17},
    {19, 1123, 374, 157, 0, 136, true, nullptr, ActorsBeforeStage20, EventsBeforeStage20},
    {20, 400, 374, 157, 0, 136, true, nullptr, ActorsBeforeStage21, EventsBeforeStage21},
};

const Act* CurrentAct()
{
    for (const Act& a : kActs)
        if (a.stage == G.CurrentStage) return &a;
    return nullptr;
}

// A new right click or decide press skips to the act's closing.
void CheckSkip(int32_t skipValue)
{
    if ((G.MouseRightHeld && !G.RightClickLatch) || (G.DecideHeld && !G.DecideLatch)) {
        G.StorySkipped = 1;
        G.StoryCounter = skipValue;
        G.RightClickLatch = G.DecideLatch = 1;
        PlaySound(kSoundEnter);
    }
    ReleaseLatch(G.MouseRightHeld, G.RightClickLatch);
    ReleaseLatch(G.DecideHeld, G.DecideLatch);
}

// One frame of an act.
void UpdateAct(bool lateScene)
{
    const Act* act = CurrentAct();
    if (act == nullptr) {
        G.GameScene = kScenePlay;
        return;
    }
    DrawActBackdrop(lateScene);
    const int32_t before = G.StoryCounter;
    if (act->underGround) act->underGround(before);
    const int ground = act->ground - (act->scrolling ? static_cast<int>(G.CameraY) : 0);
    Eng.DrawRectShape(0, ground, 640, 480, Rgb(act->r, act->g, act->b), 1);
    Eng.DrawRectShape(-10, ground, 650, 480, Rgb(0, 0, 0), 0);
    act->actors(before);
    DrawSpeechBalloon();
    Eng.DrawTextWithFont(10, 10, "右クリックでスキップ", lateScene ? Rgb(255, 255, 255) : Rgb(0, 0, 0),
                         G.FontHandles[10], 0, 0);
    G.StoryCounter += 1;
    if (G.StorySkipped == 0) act->events(G.StoryCounter);
    CheckSkip(act->skip);
    const int32_t c = G.StoryCounter, s = act->skip;
    const bool circle = act->stage == 19;
    if (c >= s) {
        if (circle) Eng.DrawCircleShape(270, 350, 10 * (c - s), Rgb(0, 0, 0), 1, 1);
        else DrawBars(10 * (c - s));
    }
    if (c >= (circle ? 1200 : s + 50)) {
        EnterStagePlay(act->stage, act->stage == 16);
        return;
    }
    Curtain();
}

void DrawLine(const char* text, int x, int y)
{
    Eng.DrawTextWithFont(x, y, text, Rgb(128, 128, 128), G.FontHandles[12], 0, 0);
    Eng.DrawTextWithFont(x - 2, y - 2, text, Rgb(0, 0, 0), G.FontHandles[12], 0, 0);
}

void OpeningActors(int32_t c)
{
    const double angle = G.Player.Angle;
    const int t = static_cast<int>(Eng.GetMillisecondClock());
    const int facing = G.Player.Facing;
    auto sprite = [&](float x, int graph, int mirror) {
        Eng.DrawGraphRotated(static_cast<int>(x), 350, 1.0, angle, graph, 1, mirror);
    };
    if (c >= 1 && c <= 80) {
        G.Player.Facing = 1;
        G.PlayerX -= 3.0f;
    }
    if (c <= 100) {
        sprite(G.PlayerX, G.CharFrames[3], 1);
        sprite(G.PlayerX - 32.0f, G.CharFrames[4], 1);
    }
    if (c >= 101 && c <= 499) {
        sprite(440.0f, G.CharFrames[7], 1);
        sprite(408.0f, G.CharFrames[8], 1);
    }
    if (c >= 101 && c <= 712) sprite(G.PlayerX, G.CharFrames[5 + (t / 100) % 2], G.Player.Facing);
    if (c >= 101 && c <= 219) G.PlayerX -= 2.0f;
    if (c >= 291 && c <= 499) {
        if (c < 420) G.OpeningThiefX -= 2.0f;
        sprite(G.OpeningThiefX, G.EnemyFrames[(t / 100) % 2], G.Player.Facing);
    }
    if (c >= 420 && c <= 499) {
        const int x = static_cast<int>(G.OpeningThiefX);
        Eng.DrawCircleShape(x, 350, 3 * (c % 20), Rgb(255, 255, 255), 1, 1);
        Eng.DrawCircleShape(x, 350, 3 * (c % 20) + 10, Rgb(255, 255, 255), 0, 1);
    }
    if (c >= 500) {
        G.OpeningThiefX += 2.0f;
        sprite(G.OpeningThiefX, G.EnemyFrames[2 + (t / 100) % 2], 0);
    }
    if (c >= 500 && c <= 712) sprite(420.0f, G.CharFrames[9], 0);
    if (c >= 550 && c <= 599) {
        G.Player.Facing = 0;
        G.PlayerX += 2.0f;
    }
    if (c >= 601 && c <= 649) DrawLine("あー！", static_cast<int>(G.PlayerX), 300);
    if (c >= 651) {
        // The heroine moves on after each of the two passes.
        const char* text = "待ちやがれ！";
        Eng.DrawTextWithFont(static_cast<int>(G.PlayerX), 300, text, Rgb(128, 128, 128), G.FontHandles[12], 0, 0);
        G.PlayerX += 1.0f;
        Eng.DrawTextWithFont(static_cast<int>(G.PlayerX) - 2, 298, text, Rgb(0, 0, 0), G.FontHandles[12], 0, 0);
        G.PlayerX += 1.0f;
    }
    if (c >= 713) sprite(G.PlayerX, G.CharFrames[(t / 100) % 3], G.Player.Facing);
    (void)facing;
}

void OpeningScenery()
{
    const uint32_t black = Rgb(0, 0, 0);
    Eng.DrawRectShape(50, 220, 250, 380, Rgb(255, 255, 192), 1);
    Eng.DrawRectShape(50, 220, 250, 380, black, 0);
    Eng.DrawRectShape(50, 220, 250, 270, Rgb(192, 255, 96), 1);
    Eng.DrawRectShape(50, 220, 250, 270, black, 0);
    Eng.DrawRectShape(0, 374, 640, 480, Rgb(192, 192, 192), 1);
    Eng.DrawRectShape(-10, 374, 650, 480, black, 0);
    Eng.DrawTextWithFont(10, 10, "右クリックでスキップ", black, G.FontHandles[10], 0, 0);
    Eng.DrawTextWithFont(90, 230, "スーパー", Rgb(255, 0, 0), G.FontHandles[10], 0, 0);
}

}  // namespace

void EnterStageStory()
{
    if (G.CurrentStage != 16) {
        PlayStageMusic(G.MusicIndex);
    } else {
        StartMusicUnlessPlaying(8, "music\\music08.mid");
    }
    switch (G.CurrentStage) {
    case 0:
        G.GameScene = kSceneOpening;
        G.BackgroundIndex = 0;
        G.CameraX = G.CameraY = 0.0f;
        G.PlayerX = 680.0f;
        G.OpeningThiefX = 680.0f;
        G.StoryCounter = 0;
        StopAllMusic();
        break;
    case 2:
        G.GameScene = kSceneMidStory;
        G.BackgroundIndex = 0;
        G.PlayerX = 150.0f;
        CommonTail(false);
        break;
    case 3:
        G.GameScene = kSceneMidStory;
        G.BackgroundIndex = 0;
        G.PlayerX = 320.0f;
        G.StoryCounter = -50;
        G.PlayerY = 350.0f;
        G.CameraX = G.CameraY = 0.0f;
        break;
    case 7:
        G.GameScene = kSceneMidStory;
        G.BackgroundIndex = 4;
        G.PlayerX = 800.0f;
        G.PlayerY = -50.0f;
        G.Player.Facing = 1;
        Actor(0).PosX = 0.0f;
        Actor(0).PosY = 400.0f;
        Actor(0).EnemyState = 2;
        Actor(0).FacingFlag = 0;
        Actor(0).SpinAngle = 0.0f;
        Actor(1).PosY = 600.0f;
        G.StoryCounter = -50;
        G.CameraX = G.CameraY = 0.0f;
        break;
    case 10:
        G.GameScene = kSceneMidStory;
        G.BackgroundIndex = 0;
        G.CameraY = -160.0f;
        G.CameraX = 0.0f;
        G.PlayerX = 350.0f;
        G.PlayerY = 350.0f;
        Actor(0).PosX = 410.0f;
        Actor(0).PosY = 350.0f;
        Actor(1).PosX = 200.0f;
        Actor(1).PosY = 350.0f;
        G.StoryCounter = 0;
        break;
    case 11:
        G.GameScene = kSceneMidStory;
        G.BackgroundIndex = 6;
        G.PlayerX = 3150.0f;
        Actor(0).PosX = 3500.0f;
        Actor(1).PosX = 3450.0f;
        Actor(2).PosX = 3350.0f;
        Actor(2).PosY = -100.0f;
        CommonTail(true);
        break;
    case 16: {
        G.GameScene = kSceneLateStory;
        G.BackgroundIndex = 8;
        G.PlayerX = 320.0f;
        const float xs[7] = {1330, 1250, 1040, 640, 780, 720, 660};
        for (int i = 0; i < 7; ++i) Actor(i).PosX = xs[i];
        Actor(2).PosY = -120.0f;
        Actor(3).PosY = 180.0f;
        Actor(3).SpinAngle = -2.0f;
        Actor(4).PosY = -100.0f;
        Actor(5).PosY = -200.0f;
        Actor(6).PosY = -300.0f;
        CommonTail(true);
        break;
    }
    case 19:
        G.GameScene = kSceneLateStory;
        G.BackgroundIndex = 9;
        G.CameraX = 0.0f;
        G.CameraY = -160.0f;
        G.PlayerX = 150.0f;
        G.PlayerY = 350.0f;
        Actor(0).PosX = 500.0f;
        Actor(0).PosY = 350.0f;
        Actor(1).PosX = 450.0f;
        Actor(1).PosY = 350.0f;
        G.StoryCounter = 0;
        StopAllMusic();
        break;
    case 20:
        G.GameScene = kSceneLateStory;
        G.BackgroundIndex = 9;
        G.PlayerX = -1080.0f;
        Actor(0).PosX = -360.0f;
        Actor(1).PosX = 350.0f;
        CommonTail(true);
        break;
    default: break;
    }
}

void UpdateOpeningScene()
{
    Eng.DrawRectShape(0, 0, 640, 480, Rgb(0, 160, 224), 1);
    Eng.DrawGraphRotated(320, 240, 2.0, 0.0, G.BackFrames[0], 1, 0);
    G.StoryCounter += 1;
    const int32_t c = G.StoryCounter;
    if (G.StorySkipped == 0) OpeningActors(c);
    OpeningScenery();
    if (c >= 900) DrawBars(10 * (c - 900));
    CheckSkip(900);
    if (G.StoryCounter >= 950) {
        G.StorySkipped = 0;
        G.Player.Facing = 0;
        ReadStageFile("mapdata\\stage01.txt");
        BuildStageObjects();
        G.WipeWidth = 320;
        G.StoryCounter = 0;
        PlayStageMusic(G.MusicIndex);
        G.GameScene = kScenePlay;
        return;
    }
    Curtain();
}

void EnterStagePlay(int32_t stage, bool stopMusic)
{
    G.StorySkipped = 0;
    G.CheckpointStars = G.StageStars = G.StageDeaths = 0;
    G.Player = PlayerTemplate;
    G.Countdown = 45;
    G.WipeWidth = 320;
    G.Player.Facing = 0;
    G.Player.HorizontalSpeed = 0.0f;
    char path[32];
    StageFilePath(stage, path, sizeof(path));
    ReadStageFile(path);
    BuildStageObjects();
    G.StoryCounter = 0;
    if (stopMusic) StopAllMusic();
    PlayStageMusic(G.MusicIndex);
    G.GameScene = kScenePlay;
}

void UpdateMidStoryScene() { UpdateAct(false); }

void UpdateLateStoryScene() { UpdateAct(true); }
