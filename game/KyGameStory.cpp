// The story: the choice of a scene at each main-game stage start, the
// opening, and the dialogue acts before stages 3, 4, 8, 11, 12, 17, 20, 21.
#include <algorithm>
#include <cstdio>

#include "KyGameTimeline.h"

namespace {

// Stage positions on the screen.
int Sx(float x) { return static_cast<int>(x - G.CameraX); }
int Sy(float y) { return static_cast<int>(y - G.CameraY); }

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

// ---- The timeline rows at work.

float& WhoX(Who who)
{
    if (who == Who::Heroine) return G.PlayerX;
    if (who == Who::Camera) return G.CameraX;
    return Actor(static_cast<int>(who)).PosX;
}
float& WhoY(Who who)
{
    if (who == Who::Heroine) return G.PlayerY;
    if (who == Who::Camera) return G.CameraY;
    return Actor(static_cast<int>(who)).PosY;
}
// The turn of a sprite: the heroine's angle, or an actor's.
float& WhoAngle(Who who) { return who == Who::Heroine ? G.Player.Angle : Actor(static_cast<int>(who)).SpinAngle; }

// One pass of a dialogue line at stage position (x, y): pass 0 is the
// shadow at (x, y), pass 1 the text 2 px up and left. The dark acts write
// white on a grey shadow, the others black on grey.
void SayPass(int pass, const char* text, float x, float y)
{
    const bool dark = G.GameScene == Scene::LateStory;
    const int shade = dark ? 127 : 128;
    const uint32_t colour = pass == 0 ? Rgb(shade, shade, shade) : dark ? Rgb(255, 255, 255) : Rgb(0, 0, 0);
    Eng.DrawFormattedTextWithFont(Sx(x) - 2 * pass, Sy(y) - 2 * pass, colour, G.FontHandles[10], text);
}

// A block of lines in one pass, the last at the anchor's height and each
// line above 20 pixels higher.
void SayBlockPass(int pass, const StoryRow& row)
{
    const float x = row.at.xFrom == Who::Nobody ? row.at.dx : WhoX(row.at.xFrom) + row.at.dx;
    const float y = WhoY(row.at.yFrom) + row.at.dy;
    const int count = row.lines[2] ? 3 : row.lines[1] ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        const int above = count - 1 - i;
        SayPass(pass, row.lines[i], x, above == 0 ? y : y - 20.0f * static_cast<float>(above));
    }
}

// A step while short of its limit, which it approaches from either side.
void StepCoordinate(float& v, float step, float limit)
{
    if (step == 0.0f) return;
    if (limit != kNoLimit && (step > 0.0f ? !(v < limit) : !(v > limit))) return;
    v += step;
}

// Runs one row; pass is -1 outside a per-pass run (a dialogue block then
// draws both passes).
void RunRow(const StoryRow& row, int32_t c, int pass)
{
    PlayerRecord& p = G.Player;
    switch (row.cue) {
    case Cue::Say:
        if (pass >= 0) {
            SayBlockPass(pass, row);
        } else {
            SayBlockPass(0, row);
            SayBlockPass(1, row);
        }
        break;
    case Cue::Speech: SetSpeech(row.value, row.frames); break;
    case Cue::HoldSpeech: G.SpeechId = row.value; break;
    case Cue::Sound: PlaySound(static_cast<GameSound>(row.value)); break;
    case Cue::Step:
        StepCoordinate(WhoX(row.who), row.x, row.limit);
        StepCoordinate(WhoY(row.who), row.y, row.limit);
        break;
    case Cue::Land: {
        float& y = WhoY(row.who);
        float& angle = WhoAngle(row.who);
        y += row.y;
        angle += row.x;
        if (y > kStoryFloorY) {
            y = kStoryFloorY;
            angle = 0.0f;
        }
        break;
    }
    case Cue::Approach:
        WhoX(row.who) += (row.x - WhoX(row.who)) / 20.0f;
        WhoY(row.who) += (row.y - WhoY(row.who)) / 20.0f;
        break;
    case Cue::Walk:
        p.AnimFirst = p.WalkFirst;
        p.AnimCount = p.WalkCount;
        p.AnimPeriod = row.value;
        break;
    case Cue::Stand:
        p.AnimFirst = p.StandFirst;
        p.AnimCount = p.StandCount;
        p.AnimPeriod = p.StandPeriod;
        break;
    case Cue::Pose:
        p.AnimFirst = row.value;
        p.AnimCount = row.frames;
        break;
    case Cue::Face: p.Facing = static_cast<uint8_t>(row.value); break;
    case Cue::Frames: Actor(static_cast<int>(row.who)).EnemyState = static_cast<EnemyPhase>(row.value); break;
    case Cue::Call: row.call(c); break;
    }
}

bool InRange(const StoryRow& row, int32_t c) { return c >= row.from && c <= row.to; }

// ---- Drawing helpers of the acts.

// A sprite centred on a stage position.
void Sprite(float x, float y, int graph, int mirror = 0, double angle = 0.0, double scale = 1.0)
{
    Eng.DrawGraphRotated(Sx(x), Sy(y), scale, angle, graph, 1, mirror);
}

// The millisecond clock in single precision, as the sprite animations use it.
float Clock() { return static_cast<float>(Eng.GetMillisecondClock()); }
int Tick100() { return static_cast<int>(Clock() / 100.0f); }

void Curtain()
{
    if (G.WipeWidth > 0) {
        G.WipeWidth = static_cast<int16_t>(G.WipeWidth - kCurtainStep);
        DrawCurtainBars(G.WipeWidth);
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
    FillScreen(Rgb(0, 160, 224));
    if (lateScene && G.BackgroundIndex == kTurningBackdrop) {
        FillScreen(Rgb(11, 0, 23));
        G.StoryBackdropAngle += 0.005;
        Eng.DrawGraphRotated(kScreenCentreX, kScreenCentreY, 3.0, G.StoryBackdropAngle, G.BackFrames[kTurningBackdrop],
                             1, 0);
        Eng.SetBlend(11, 128);
        FillScreen(Rgb(0, 0, 0));
        Eng.SetBlend(0, 0);
        return;
    }
    if (G.BackgroundIndex < 0 || G.BackgroundIndex >= kBackdropPictures) return;
    int v = static_cast<int>(G.CameraX * 0.25f) % kScreenWidth;
    if (v < 0) v = 0;
    Eng.DrawGraphRotated(320 - v, 240, 2.0, 0.0, G.BackFrames[G.BackgroundIndex], 1, 0);
    Eng.DrawGraphRotated(960 - v, 240, 2.0, 0.0, G.BackFrames[G.BackgroundIndex], 1, 0);
}

// ---- The acts. Each has its actors, drawn with the counter before the
// ---- frame's step, and its timeline for the counter after it.

// Before stage 3: the town head by the road, and a fallen unicycle.
void ActorsBeforeStage3(int32_t)
{
    DrawHeroine();
    Sprite(1900.0f, G.PlayerY, G.MobCharFrames[0], G.PlayerX > 1900.0f);
    Sprite(1980.0f, G.PlayerY + 13.0f, G.CharFrames[9], 1, kPi / 2 + 0.1);
}

const StoryRow kBeforeStage3[] = {
    Walk(1, 299, 14),
    Step(1, 299, Who::Heroine, 5, 0),
    Step(1, 299, Who::Camera, 5, 0),
    Speech(60, 1003, 120),
    Stand(301, kTimelineEnd),
    Speech(301, 1004, 180),
    Say(490, 670, AtX(1780, Who::Heroine, -55), "おお。ルネアさんじゃないか"),
    Say(671, 1000, AtX(1780, Who::Heroine, -55), "どうやらあなたも自転車を一輪", "奪われてしまったようですな"),
    Speech(1001, 1005, 180),
    Say(1181, 1600, AtX(1780, Who::Heroine, -55), "ワシだけではない。", "自転車を持つ町民全員が", "被害を受けておる"),
    Speech(1601, 1006, 180),
    Say(1781, 1960, AtX(1780, Who::Heroine, -75), "なんと、だがしかし・・・"),
    Say(1961, 2240, Above(Who::Heroine, 0, -55), "この町で一輪車に乗れるのは", "私だけでしょう？"),
    Say(2241, 2420, AtX(1780, Who::Heroine, -55), "それもそうじゃったな・・・", "じゃあ頼みます"),
    Say(2421, 2720, AtX(1780, Who::Heroine, -55), "ああそうだ。", "この先にあるアイテムを使えば",
        "すぐに犯人に追いつけると思うぞい"),
    Speech(2721, 1008, 120),
    HoldSpeech(2722, kTimelineEnd, 1008),
    Walk(2721, kTimelineEnd, 14),
    Step(2721, kTimelineEnd, Who::Heroine, 4, 0),
    Step(2721, kTimelineEnd, Who::Camera, 1, 0),
};

// Before stage 4: the thief, caught up with, vanishes in smoke.
void ActorsBeforeStage4(int32_t)
{
    DrawHeroine();
    Sprite(670.0f, G.PlayerY, G.EnemyFrames[2], 1);
}

// A grey cloud and three black puffs at random.
void Smoke(int32_t)
{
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

// Out of the smoke, the boss, in a red ring that keeps growing.
void BossAppears(int32_t c)
{
    Eng.DrawCircleShape(Sx(480.0f), Sy(150.0f), 10 * (c - 540), Rgb(255, 0, 0), 0, 1);
    Sprite(480.0f, 150.0f, G.BossFrame[0]);
}

const StoryRow kBeforeStage4[] = {
    SpeechDuring(-49, 9, 1009, 120),
    Speech(130, 1010, 120),
    Step(190, 221, Who::Camera, 5, 0),
    Speech(222, 1011, 120),
    Call(410, 539, Smoke),
    Speech(420, 1012, 120),
    Sound(540, kSoundDash),
    Call(540, kTimelineEnd, BossAppears),
};

// Before stage 8: the bird under the ground line, the heroine and the thief
// on his unicycle above it.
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
    // The rider's state is the frame count of his pedalling; one of 0 or
    // less would divide by zero: he then stays on his first frame.
    const int frameCount = static_cast<int>(a.EnemyState);
    const int states = frameCount > 0 ? frameCount : 1;
    const int frame = 2 + static_cast<int>(Clock() / 166.66667f) % states;
    if (frame < 4) Sprite(a.PosX, a.PosY, G.EnemyFrames[frame], a.FacingFlag == 1, a.SpinAngle);
}

// The heroine drops in from above, tumbling, onto the ground line.
void DropIn(int32_t)
{
    if (G.PlayerY < 400.0f) G.PlayerX += 8.0f;
    G.PlayerY += 20.0f;
    G.Player.Angle += 0.5f;
    if (G.PlayerY > 400.0f) {
        G.PlayerY = 400.0f;
        G.Player.Angle = 0.0f;
    }
}

// Both look about, turning every 20 frames.
void LookAbout(int32_t c) { G.Player.Facing = Actor(0).FacingFlag = (c % 40) >= 20 ? kFacingLeft : kFacingRight; }

// Once the bird has risen, the rider is carried off with it.
void CarriedOff(int32_t)
{
    if (Actor(1).PosY < 430.0f) {
        EnemyRecord& a = Actor(0);
        a.PosX += 5.0f;
        a.PosY -= 6.0f;
        a.SpinAngle += 0.5f;
    }
}

const StoryRow kBeforeStage8[] = {
    Step(kTimelineStart, 99, Who::Camera, 4, 0),
    Step(kTimelineStart, 99, Who::Actor0, 6, 0),
    Frames(100, 100, Who::Actor0, 1),
    Call(80, 144, DropIn),
    Speech(145, 1014, 120),
    Frames(145, 299, Who::Actor0, 1),
    Frames(160, 189, Who::Actor0, 2),
    Step(160, 189, Who::Actor0, -1, 0),
    Sound(300, kSoundTorisan),
    Speech(350, 1012, 120),
    Call(350, kTimelineEnd, LookAbout),
    Face(500, kTimelineEnd, kFacingLeft),
    Step(500, kTimelineEnd, Who::Actor1, 0, -20, 200),
    Call(500, kTimelineEnd, CarriedOff),
};

// Before stage 11 the heroine's place holds the town head.
void ActorsBeforeStage11(int32_t c)
{
    G.Player.Facing = c >= 1381 && c <= 1979 ? kFacingLeft : kFacingRight;
    Sprite(G.PlayerX, G.PlayerY, G.MobCharFrames[c <= 540 ? 1 : 0], G.Player.Facing);
    Sprite(Actor(0).PosX, Actor(0).PosY, G.CharFrames[9], 1, 0.1);
    Sprite(Actor(1).PosX, Actor(1).PosY, G.MobCharFrames[2], 1);
}

// The town head edges toward the fallen unicycle.
void EdgeCloser(int32_t)
{
    if (Actor(0).PosX > G.PlayerX) G.PlayerX += 1.0f;
}

const StoryRow kBeforeStage11[] = {
    Sound(100, kSoundOut),
    Speech(100, 1018, 120),
    Step(221, kTimelineEnd, Who::Camera, 0, 2, 0),
    Say(301, 479, AtX(100, Who::Heroine, -45), "ヒマワリさん大丈夫ですか？"),
    Say(491, 669, Above(Who::Heroine, 0, -55), "大丈夫じゃよ", "アサガオ君"),
    Say(721, 1079, Above(Who::Heroine, -100, -55), "ルネアさん一人頑張っているんじゃ。",
        "ワシも一刻も早く一輪車に乗って", "追いかけないと"),
    Say(1081, 1379, AtX(10, Who::Heroine, -45), "しかし今から一輪車の練習をしても",
        "ルネアさんの助けになれるかは・・・"),
    PerPass(Say(1381, 1679, Above(Who::Heroine, -100, -55), "待っているだけというのは", "さすがに申し訳なくなってな")),
    PerPass(Call(1381, 1679, EdgeCloser)),
    Say(1681, 1979, AtX(10, Who::Heroine, -45), "・・・追いかけるのに無理して", "一輪車を使う必要は無いのでは？"),
    PerPass(Say(2001, 2119, Above(Who::Heroine, -100, -55), "このたわけが！")),
    PerPass(Step(2001, 2119, Who::Actor0, -3, 0, 200)),
    Sound(2033, kSoundAttack),
    Sound(2033, kSoundAttack),
    PerPass(Say(2033, 2119, AtX(100, Who::Heroine, -55), "たわば！")),
    PerPass(Step(2034, 2037, Who::Actor1, -5, 0)),
    Say(2141, 2559, Above(Who::Heroine, -100, -55), "盗人は一輪車で逃げているんじゃ！",
        "他の移動手段で追いかけるような", "卑怯な真似はできん！"),
    Say(2561, 2859, Above(Who::Heroine, -100, -55), "悪党だろうと同じ土俵の上で戦う。", "ルネアさんも同じ考えじゃよ"),
    Say(2861, 2979, AtX(100, Who::Heroine, -55), "なるほど・・・？"),
};

// Before stage 12: the thief, his mother, and her machine.
void ActorsBeforeStage12(int32_t)
{
    DrawHeroine();
    Sprite(Actor(0).PosX, Actor(0).PosY, G.EnemyFrames[2], 1);
    Sprite(Actor(1).PosX, Actor(1).PosY, G.MobCharFrames[3]);
    Sprite(Actor(2).PosX, Actor(2).PosY, G.Boss3Frames[0]);
}

const StoryRow kBeforeStage12[] = {
    Step(1, 299, Who::Camera, 10, 0, 3000),
    Say(401, 639, Above(Who::Actor1, -200, -55), "貴方がうちの子を", "追いかけまわしている女性ですか"),
    Speech(640, 1021, 180),
    Say(821, 1059, Above(Who::Heroine, -100, -55), "お宅の子が盗んだもの、返してもらえるかしら？"),
    Say(1061, 1299, Above(Who::Actor1, -200, -55), "申し訳ないがそれは出来ない"),
    Say(1301, 1539, Above(Who::Actor1, -200, -55), "私の目的のために一輪車が必要なのだよ"),
    Say(1541, 1659, Above(Who::Heroine, -100, -55), "なんじゃそりゃ"),
    Say(1661, 1979, Above(Who::Actor1, -200, -55), "これ以上貴方についてこられると困る。",
        "ここでオネンネしてもらいますよ"),
    // One pixel in each of the two passes.
    Step(1981, 2099, Who::Actor2, 0, 2),
    Say(2101, 2339, Above(Who::Heroine, -100, -55), "主婦相手にずいぶん物騒なものを用意したもんだ"),
};

// Before stage 17: the thief's mother and her army, the town's help, and the
// portal. Drawn only while the act runs unskipped.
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
    if (c >= 2381 && c <= 2529)
        Eng.DrawCircleShape(Sx(Actor(2).PosX), Sy(Actor(2).PosY), c - 2380, Rgb(255, 255 * ((c / 5) % 2), 0), 1, 1);
    if (c > 2160) Sprite(Actor(3).PosX, Actor(3).PosY, G.MobCharFrames[4], 1, Actor(3).SpinAngle);
    for (int i = 4; i <= 6; ++i) Sprite(Actor(i).PosX, Actor(i).PosY, G.MobCharFrames[i + 1], 1);
}

// The black bars close in on the heroine.
void CloseIn(int32_t c) { DrawCurtainBars(10 * (c - 1930)); }
// Shots in the dark, every 20 frames.
void Volley(int32_t c)
{
    if (c % 20 == 0) PlaySound(kSoundShot);
}
// The town head's music.
void HeadsMusic(int32_t)
{
    StopAllMusic();
    StartMusicUnlessPlaying(1, "music\\music01.mid");
}
void ShoutInTheDark(int32_t)
{
    Eng.DrawFormattedTextWithFont(200, 200, Rgb(255, 255, 255), G.FontHandles[20], "待ちやがれ！");
}
void Flash(int32_t) { FillScreen(Rgb(255, 255, 255)); }
// Four white lines of a charge from the corners.
void SpeedLines(int32_t)
{
    const uint32_t white = Rgb(255, 255, 255);
    Eng.DrawLineSegment(0, 0, 160, 120, white, 1);
    Eng.DrawLineSegment(0, 480, 160, 360, white, 1);
    Eng.DrawLineSegment(640, 0, 480, 120, white, 1);
    Eng.DrawLineSegment(640, 480, 480, 360, white, 1);
}
// The heroine walks to the portal and into it.
void IntoThePortal(int32_t)
{
    PlayerRecord& p = G.Player;
    if (G.PlayerX < 1330.0f) {
        p.AnimFirst = p.WalkFirst;
        p.AnimCount = p.WalkCount;
        p.AnimPeriod = 7;
        G.PlayerX += 6.0f;
    }
    if (G.PlayerX >= 1330.0f) {
        p.AnimFirst = p.StandFirst;
        p.AnimCount = p.StandCount;
        p.AnimPeriod = p.StandPeriod;
        G.PlayerX += (1330.0f - G.PlayerX) / 20.0f;
        G.PlayerY += (200.0f - G.PlayerY) / 20.0f;
    }
}

const StoryRow kBeforeStage17[] = {
    Walk(1, 299, 7),
    Step(1, 299, Who::Heroine, 2, 0),
    Step(1, 299, Who::Camera, 2, 0),
    Speech(60, 1025, 180),
    Stand(301, 359),
    Speech(301, 1026, 60),
    Step(361, 399, Who::Camera, 5, 0),
    Speech(421, 1027, 180),
    Speech(600, 1028, 180),
    Say(781, 959, Above(Who::Actor1, -200, -55), "こんな場所まで追ってくるとは・・・"),
    Step(1001, 1059, Who::Actor2, 0, 3),
    // The camera pans in two steps a frame, one after each pass of the line
    // it passes under.
    PerPass(Say(961, 1139, Above(Who::Actor1, -100, -55), "もう容赦はしない")),
    PerPass(Step(1101, 1279, Who::Camera, 5, 0)),
    PerPass(Step(1341, 1429, Who::Camera, -10, 0)),
    Step(1441, 1444, Who::Heroine, -2, 0),
    EndsFrame(Speech(1441, 1029, 180)),
    Say(1631, 1929, Above(Who::Actor1, -200, -55), "それではさようなら", "もう会うことは無いでしょう"),
    Call(1930, 2159, CloseIn),
    Call(2000, 2080, Volley),
    Sound(2100, kSoundAttack),
    Call(2100, 2100, HeadsMusic),
    Call(2041, 2159, ShoutInTheDark),
    Step(2161, 2192, Who::Actor3, 12, -3),
    Sound(2194, kSoundDash),
    Call(2194, 2194, Flash),
    Speech(2194, 1030, 180),
    Call(2194, 2379, SpeedLines),
    Say(2195, 2379, Above(Who::Actor1, -100, -55), "何ィ！？"),
    Sound(2381, kSoundBomb),
    Step(2381, 2399, Who::Actor3, 0, -8),
    Say(2651, 2839, Above(Who::Actor3, 0, -55), "助けに来ましたよ", "ルネアさん"),
    Land(2651, kTimelineEnd, Who::Actor3, 8, 0.5f),
    EndsFrame(Speech(2841, 1031, 180)),
    Say(3021, 3199, Above(Who::Actor3, 0, -55), "ワシだけではないですよ"),
    Step(3101, 3199, Who::Camera, -3, 0),
    Face(3101, 3199, kFacingLeft),
    Land(3201, 3299, Who::Actor4, 8, 0.4f),
    Land(3201, 3299, Who::Actor5, 8, 0.4f),
    Land(3201, 3299, Who::Actor6, 8, 0.4f),
    Say(3321, 3559, Above(Who::Actor6, 0, -55), "町のみんなで一輪車の練習をして", "追いかけてきたんだ！"),
    EndsFrame(Speech(3560, 1032, 120)),
    Step(3621, 3669, Who::Camera, 6, 0),
    Face(3621, 3669, kFacingRight),
    Say(3671, 3729, Above(Who::Actor1, 0, -55), "くっ"),
    Approach(3821, 3899, Who::Actor1, 1330, 200),
    Approach(3851, 3899, Who::Actor0, 1330, 200),
    Say(3841, 3959, Above(Who::Actor3, 0, -55), "なんじゃアレは！？"),
    EndsFrame(Speech(4000, 1033, 240)),
    Call(4201, kTimelineEnd, IntoThePortal),
    Say(4241, 4359, Above(Who::Actor3, 0, -55), "ああ、任せなさい"),
    Step(4361, 4399, Who::Actor4, 4, 0),
    Step(4361, 4399, Who::Actor5, 4, 0),
    Step(4361, 4399, Who::Actor6, 4, 0),
};

// Before stage 20: the thief and his mother, done with running.
void ActorsBeforeStage20(int32_t)
{
    DrawHeroine();
    Sprite(Actor(0).PosX, Actor(0).PosY, G.EnemyFrames[2], 1);
    Sprite(Actor(1).PosX, Actor(1).PosY, G.MobCharFrames[3]);
}

const StoryRow kBeforeStage20[] = {
    Step(181, 359, Who::Camera, 0, 1, 0),
    Say(481, 779, Above(Who::Heroine, -100, -55), "鬼ごっこにも飽きたし、", "そろそろケリをつけましょうか"),
    Step(901, 1019, Who::Actor0, -1, 0),
    Say(901, 1019, Above(Who::Actor1, -50, -55), "そうだな"),
    Step(1101, 1121, Who::Heroine, 5, 0),
    Step(1101, 1121, Who::Actor0, -5, 0),
};

// Before stage 21: the chase, on the run.
void ActorsBeforeStage21(int32_t)
{
    const int k = Tick100() % 2;
    const int frame = G.Player.AnimFirst + k;
    if (frame >= 0 && frame < 14) Sprite(G.PlayerX, G.PlayerY, G.CharFrames[frame], G.Player.Facing, 0.5);
    Sprite(Actor(0).PosX, Actor(0).PosY, G.EnemyFrames[2 + k]);
    Sprite(Actor(1).PosX, Actor(1).PosY, G.MobCharFrames[3]);
}

// The runaway catches up with the one ahead, who runs too.
void Overtaken(int32_t)
{
    if (Actor(0).PosX > Actor(1).PosX) {
        Actor(1).PosX += 6.0f;
        Actor(1).PosY = 320.0f;
    }
}

const StoryRow kBeforeStage21[] = {
    Step(kTimelineStart, kTimelineEnd, Who::Heroine, 6, 0), Step(kTimelineStart, kTimelineEnd, Who::Actor0, 6, 0),
    SpeechDuring(kTimelineStart, kTimelineEnd, 1002, 180),  Call(kTimelineStart, kTimelineEnd, Overtaken),
    Say(1, 99, Above(Who::Actor1, -50, -55), "くそっ"),
};

// How an act closes: black bars from both sides, or a black circle growing
// from the heroine.
enum class Closing : uint8_t { Bars, Circle };

// One act: its stage index, skip value, closing and the counter at which it
// enters play, its ground line and colour, whether the ground scrolls with
// the camera, whether the music stops before the stage's, and its script.
struct Act {
    int32_t stage;
    int32_t skip;
    Closing closing;
    int32_t end;
    int32_t ground;
    int r, g, b;
    bool scrolling;
    bool stopMusic;
    void (*underGround)(int32_t c);  // drawn before the ground, or null
    void (*actors)(int32_t c);
    RowTable timeline;
};
const Act kActs[] = {
    {2, 2900, Closing::Bars, 2950, 374, 192, 192, 192, false, false, nullptr, ActorsBeforeStage3, kBeforeStage3},
    {3, 660, Closing::Bars, 710, 374, 192, 192, 192, false, false, nullptr, ActorsBeforeStage4, kBeforeStage4},
    {7, 700, Closing::Bars, 750, 424, 200, 76, 12, false, false, ActorsBeforeStage8, ActorsBeforeStage8AfterGround,
     kBeforeStage8},
    {10, 3000, Closing::Bars, 3050, 374, 192, 192, 192, true, false, nullptr, ActorsBeforeStage11, kBeforeStage11},
    {11, 2340, Closing::Bars, 2390, 374, 139, 139, 192, true, false, nullptr, ActorsBeforeStage12, kBeforeStage12},
    {16, 4450, Closing::Bars, 4500, 374, 32, 192, 64, false, true, nullptr, ActorsBeforeStage17, kBeforeStage17},
    {19, 1123, Closing::Circle, 1200, 374, 157, 0, 136, true, false, nullptr, ActorsBeforeStage20, kBeforeStage20},
    {20, 400, Closing::Bars, 450, 374, 157, 0, 136, true, false, nullptr, ActorsBeforeStage21, kBeforeStage21},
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
        G.GameScene = Scene::Play;
        return;
    }
    DrawActBackdrop(lateScene);
    const int32_t before = G.StoryCounter;
    if (act->underGround) act->underGround(before);
    DrawGroundLine(act->ground - (act->scrolling ? static_cast<int>(G.CameraY) : 0), Rgb(act->r, act->g, act->b));
    act->actors(before);
    DrawSpeechBalloon();
    Eng.DrawTextWithFont(10, 10, "右クリックでスキップ", lateScene ? Rgb(255, 255, 255) : Rgb(0, 0, 0),
                         G.FontHandles[10], 0, 0);
    G.StoryCounter += 1;
    if (G.StorySkipped == 0) RunStoryRows(act->timeline, G.StoryCounter);
    CheckSkip(act->skip);
    const int32_t c = G.StoryCounter, s = act->skip;
    if (c >= s) {
        if (act->closing == Closing::Circle) Eng.DrawCircleShape(270, 350, 10 * (c - s), Rgb(0, 0, 0), 1, 1);
        else DrawCurtainBars(10 * (c - s));
    }
    if (c >= act->end) {
        EnterStagePlay(act->stage, act->stopMusic);
        return;
    }
    Curtain();
}

// ---- The opening: screen positions, the heroine and the thief on one line.

constexpr int kOpeningY = 350;
constexpr int32_t kOpeningSkip = 900;
constexpr int32_t kOpeningEnd = 950;

void DrawLine(const char* text, int x, int y)
{
    Eng.DrawTextWithFont(x, y, text, Rgb(128, 128, 128), G.FontHandles[12], 0, 0);
    Eng.DrawTextWithFont(x - 2, y - 2, text, Rgb(0, 0, 0), G.FontHandles[12], 0, 0);
}

void OpeningActors(int32_t c)
{
    const double angle = G.Player.Angle;
    const int t = static_cast<int>(Eng.GetMillisecondClock());
    auto sprite = [&](float x, int graph, int mirror) {
        Eng.DrawGraphRotated(static_cast<int>(x), kOpeningY, 1.0, angle, graph, 1, mirror);
    };
    if (c >= 1 && c <= 80) {
        G.Player.Facing = kFacingLeft;
        G.PlayerX -= 3.0f;
    }
    if (c <= 100) {
        sprite(G.PlayerX, G.CharFrames[3], 1);
        sprite(G.PlayerX - kCharWidth, G.CharFrames[4], 1);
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
        Eng.DrawCircleShape(x, kOpeningY, 3 * (c % 20), Rgb(255, 255, 255), 1, 1);
        Eng.DrawCircleShape(x, kOpeningY, 3 * (c % 20) + 10, Rgb(255, 255, 255), 0, 1);
    }
    if (c >= 500) {
        G.OpeningThiefX += 2.0f;
        sprite(G.OpeningThiefX, G.EnemyFrames[2 + (t / 100) % 2], 0);
    }
    if (c >= 500 && c <= 712) sprite(420.0f, G.CharFrames[9], 0);
    if (c >= 550 && c <= 599) {
        G.Player.Facing = kFacingRight;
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
}

void OpeningScenery()
{
    const uint32_t black = Rgb(0, 0, 0);
    Eng.DrawRectShape(50, 220, 250, 380, Rgb(255, 255, 192), 1);
    Eng.DrawRectShape(50, 220, 250, 380, black, 0);
    Eng.DrawRectShape(50, 220, 250, 270, Rgb(192, 255, 96), 1);
    Eng.DrawRectShape(50, 220, 250, 270, black, 0);
    DrawGroundLine(374, Rgb(192, 192, 192));
    Eng.DrawTextWithFont(10, 10, "右クリックでスキップ", black, G.FontHandles[10], 0, 0);
    Eng.DrawTextWithFont(90, 230, "スーパー", Rgb(255, 0, 0), G.FontHandles[10], 0, 0);
}

// ---- Where each story scene starts.

// A value of a set-up that is left as it is.
constexpr float kKeep = -3.0e38f;
constexpr int8_t kKeepByte = -1;

// An actor's start: its place and turn, and (the rider's) frame count and
// facing.
struct ActorStart {
    float x = kKeep, y = kKeep, angle = kKeep;
    int8_t frames = kKeepByte;
    int8_t facing = kKeepByte;
};

// The start of the story scene before a stage, by stage index: its scene and
// backdrop, the heroine and the camera, the counter's start, the heroine's
// facing, whether all music stops (after the stage's music has started),
// and the actors.
struct StorySetup {
    int32_t stage;
    Scene scene;
    int32_t background;
    float playerX, playerY;
    float cameraX, cameraY;
    int32_t counter;
    int8_t facing;
    bool stopMusic;
    ActorStart actors[7];
};
const StorySetup kStorySetups[] = {
    {0, Scene::Opening, 0, kOpeningStartX, kKeep, 0, 0, 0, kKeepByte, true, {}},
    {2, Scene::MidStory, 0, 150, kStoryFloorY, 0, 0, 0, kKeepByte, false, {}},
    {3, Scene::MidStory, 0, 320, kStoryFloorY, 0, 0, -50, kKeepByte, false, {}},
    {7, Scene::MidStory, 4, 800, -50, 0, 0, -50, kFacingLeft, false, {{0, 400, 0, 2, kFacingRight}, {kKeep, 600}}},
    {10,
     Scene::MidStory,
     0,
     350,
     kStoryFloorY,
     0,
     -160,
     0,
     kKeepByte,
     false,
     {{410, kStoryFloorY}, {200, kStoryFloorY}}},
    {11,
     Scene::MidStory,
     6,
     3150,
     kStoryFloorY,
     0,
     0,
     0,
     kKeepByte,
     false,
     {{3500, kStoryFloorY}, {3450, kStoryFloorY}, {3350, -100}}},
    {16,
     Scene::LateStory,
     8,
     320,
     kStoryFloorY,
     0,
     0,
     0,
     kKeepByte,
     false,
     {{1330, kStoryFloorY},
      {1250, kStoryFloorY},
      {1040, -120},
      {640, 180, -2.0f},
      {780, -100},
      {720, -200},
      {660, -300}}},
    {19,
     Scene::LateStory,
     9,
     150,
     kStoryFloorY,
     0,
     -160,
     0,
     kKeepByte,
     true,
     {{500, kStoryFloorY}, {450, kStoryFloorY}}},
    {20,
     Scene::LateStory,
     9,
     -1080,
     kStoryFloorY,
     0,
     0,
     0,
     kKeepByte,
     false,
     {{-360, kStoryFloorY}, {350, kStoryFloorY}}},
};

void Keep(float& field, float value)
{
    if (value != kKeep) field = value;
}

void ApplyStorySetup(const StorySetup& s)
{
    G.GameScene = s.scene;
    G.BackgroundIndex = s.background;
    Keep(G.PlayerX, s.playerX);
    Keep(G.PlayerY, s.playerY);
    G.CameraX = s.cameraX;
    G.CameraY = s.cameraY;
    G.StoryCounter = s.counter;
    if (s.facing != kKeepByte) G.Player.Facing = static_cast<uint8_t>(s.facing);
    for (int i = 0; i < 7; ++i) {
        const ActorStart& a = s.actors[i];
        EnemyRecord& actor = Actor(i);
        Keep(actor.PosX, a.x);
        Keep(actor.PosY, a.y);
        Keep(actor.SpinAngle, a.angle);
        if (a.frames != kKeepByte) actor.EnemyState = static_cast<EnemyPhase>(a.frames);
        if (a.facing != kKeepByte) actor.FacingFlag = static_cast<uint8_t>(a.facing);
    }
    // The thief of the opening starts beside the heroine.
    if (s.scene == Scene::Opening) G.OpeningThiefX = s.playerX;
    if (s.stopMusic) StopAllMusic();
}

}  // namespace

void DrawGroundLine(int y, uint32_t colour)
{
    Eng.DrawRectShape(0, y, kScreenWidth, kScreenHeight, colour, 1);
    Eng.DrawRectShape(-10, y, kScreenWidth + 10, kScreenHeight, Rgb(0, 0, 0), 0);
}

void RunStoryRows(RowTable timeline, int32_t c)
{
    const StoryRow* rows = timeline.rows;
    size_t i = 0;
    while (i < timeline.count) {
        if (rows[i].flags & kPerPass) {
            // A run of per-pass rows: the shadow pass of all of them, then
            // the text pass.
            size_t end = i;
            while (end < timeline.count && (rows[end].flags & kPerPass)) ++end;
            for (int pass = 0; pass < 2; ++pass)
                for (size_t k = i; k < end; ++k)
                    if (InRange(rows[k], c)) RunRow(rows[k], c, pass);
            i = end;
            continue;
        }
        const StoryRow& row = rows[i++];
        if (!InRange(row, c)) continue;
        RunRow(row, c, -1);
        if (row.flags & kEndsFrame) return;
    }
}

void EnterStageStory()
{
    // The act before stage 17 keeps the music of the town head's stage.
    if (G.CurrentStage != 16) {
        PlayStageMusic(G.MusicIndex);
    } else {
        StartMusicUnlessPlaying(8, "music\\music08.mid");
    }
    for (const StorySetup& s : kStorySetups) {
        if (s.stage == G.CurrentStage) {
            ApplyStorySetup(s);
            return;
        }
    }
}

void UpdateOpeningScene()
{
    FillScreen(Rgb(0, 160, 224));
    Eng.DrawGraphRotated(kScreenCentreX, kScreenCentreY, 2.0, 0.0, G.BackFrames[0], 1, 0);
    G.StoryCounter += 1;
    const int32_t c = G.StoryCounter;
    if (G.StorySkipped == 0) OpeningActors(c);
    OpeningScenery();
    if (c >= kOpeningSkip) DrawCurtainBars(10 * (c - kOpeningSkip));
    CheckSkip(kOpeningSkip);
    if (G.StoryCounter >= kOpeningEnd) {
        G.StorySkipped = 0;
        G.Player.Facing = kFacingRight;
        ReadStageFile("mapdata\\stage01.txt");
        BuildStageObjects();
        G.WipeWidth = kCurtainClosed;
        G.StoryCounter = 0;
        PlayStageMusic(G.MusicIndex);
        G.GameScene = Scene::Play;
        return;
    }
    Curtain();
}

void EnterStagePlay(int32_t stage, bool stopMusic)
{
    G.StorySkipped = 0;
    G.CheckpointStars = G.StageStars = G.StageDeaths = 0;
    G.Player = PlayerTemplate;
    G.Countdown = kCountdownStart;
    G.WipeWidth = kCurtainClosed;
    G.Player.Facing = kFacingRight;
    G.Player.HorizontalSpeed = 0.0f;
    char path[kStagePathBytes];
    StageFilePath(stage, path, sizeof(path));
    ReadStageFile(path);
    BuildStageObjects();
    G.StoryCounter = 0;
    if (stopMusic) StopAllMusic();
    PlayStageMusic(G.MusicIndex);
    G.GameScene = Scene::Play;
}

void UpdateMidStoryScene() { UpdateAct(false); }

void UpdateLateStoryScene() { UpdateAct(true); }
