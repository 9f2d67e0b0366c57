// The ending after the final boss: the confrontation, the talk in town, the
// staff roll and, the first time through, the challenger screen.
#include <cstdio>
#include <cstring>

#include "KyGameTimeline.h"

namespace {

// World coordinates become screen pixels by subtracting the camera and truncating toward zero; at
// CameraX 5000, the talk's heroine x of 5230 lands at screen x 230.
int Sx(float x) { return static_cast<int>(x - G.CameraX); }
int Sy(float y) { return static_cast<int>(y - G.CameraY); }

// The narration's start of the second part: the town, the heroine and the
// town head at the right, walking left.
constexpr float kTalkCameraX = 5000.0f;
// FirstPart copies these and kTalkCameraX into the camera, the heroine and actor 2 on every frame
// from 4801, so the second part opens with the heroine 230 px and the town head 380 px right of
// the camera's edge.
constexpr float kTalkHeroineX = 5230.0f;
constexpr float kTalkHeadX = 5380.0f;

// The counter's marks: the first part, the second, the staff roll and its
// wait for a click, and the challenger screen.
constexpr int32_t kSecondPart = 5281;
// The counter rises by one per call of UpdateEndingScene; a skip in the first part jumps it
// straight to this mark, which also starts the staff roll's music.
constexpr int32_t kStaffRoll = 8390;
// DrawStaffRoll pins the counter to this value each frame until a click, so the wait lasts as long
// as the player needs.
constexpr int32_t kStaffRollWait = 10060;
// UpdateChallengerScreen measures its frames from here; DrawStaffRoll sets the counter to 120
// below it when the extra stages are locked.
constexpr int32_t kChallenger = 20000;

// The ground of the ending's scenes, scrolling with the camera.
void DrawGround(uint32_t colour) { DrawGroundLine(static_cast<int>(374.0f - G.CameraY), colour); }

// The thief's parent lies at actor 3, who falls into the hole at 2600.
void HoldOverHeroine(int32_t) { Actor(3).PosY = G.PlayerY - 40.0f; }
// Call rows pass the counter, which these two ignore; HoldOverHeroine keeps actor 3 40 px above
// the heroine through 2470..2569, and Gone parks it at y -100 through 2600..2699.
void Gone(int32_t) { Actor(3).PosY = -100.0f; }
// The hole opens at the town head.
void HoleOpens(int32_t c)
{
    // The ring around actor 2 grows 5 px in radius per frame, from 0 at counter 2600 to 150 at
    // 2630, the last frame of its row.
    Eng.DrawCircleShape(Sx(Actor(2).PosX), Sy(Actor(2).PosY), 5 * (c - 2600), Rgb(255, 255, 255), 0, 1);
}

// Each row carries its own start and end counter values, so the order of the table does not set
// the order on screen: the Say rows begin at 361, long before the Speech and Pose rows at 2350.
const StoryRow kFirstPart[] = {
    Speech(2350, 1037, 120),
    Pose(2350, 2439, 5, 2),
    Step(2350, 2439, Who::Heroine, 2, 0),
    Step(2470, 2569, Who::Heroine, -2, 0),
    Face(2470, 2569, kFacingLeft),
    Step(2470, 2569, Who::Actor3, -2, 0),
    Call(2470, 2569, HoldOverHeroine),
    Pose(2570, 2699, 6, 1),
    Sound(2600, kSoundHole),
    Call(2600, 2699, Gone),
    Call(2600, 2630, HoleOpens),
    Face(2760, 2760, kFacingRight),
    Speech(2760, 1038, 180),
    Speech(3000, 1039, 180),
    Speech(3180, 1040, 180),
    Say(361, 539, Above(Who::Actor1, -50, -55), "私には娘がいたんだ"),
    Say(861, 1039, Above(Who::Actor1, -50, -55), "一輪車が大好きな子だった"),
    Say(1101, 1279, Above(Who::Actor1, -50, -55), "一輪車で遊んでいたある日、"),
    Say(1281, 1459, Above(Who::Actor1, -50, -55), "自転車に轢かれて死んだんだ"),
    Say(1601, 1779, Above(Who::Actor1, -50, -55), "私は自転車が憎くなった"),
    Say(1781, 2169, Above(Who::Actor1, -70, -75), "全ての自転車を、あの子が好きだった"),
    Say(1781, 2169, Above(Who::Actor1, -70, -55), "一輪車に変えてしまおうと思ったんだ"),
    Say(2171, 2349, Above(Who::Actor1, -70, -55), "その為の生物まで生み出したのに・・・"),
    Say(3401, 3799, Above(Who::Heroine, 0, -75), "嫌いなものを否定しながら生きる"),
    Say(3401, 3799, Above(Who::Heroine, 0, -55), "人間は見苦しいよ"),
    Say(4041, 4219, Above(Who::Actor1, -70, -55), "ルネアといったな・・・"),
    Say(4301, 4479, Above(Who::Actor1, -10, -55), "私の負けだ"),
};

// All rows fall between 5400 and 7950, inside the 5281..8389 span in which UpdateEndingScene calls
// DrawEndingTalk; lines sharing a range are stacked by their y offsets of -95, -75 and -55.
const StoryRow kTalk[] = {
    Say(5400, 5640, Above(Who::Actor2, -60, -75), "ルネアさん、"),
    Say(5400, 5640, Above(Who::Actor2, -60, -55), "本当にありがとうございました"),
    Say(5670, 5830, Above(Who::Heroine, -140, -55), "気にすることはないよ"),
    Say(5860, 6100, Above(Who::Heroine, -140, -75), "私はただ盗られたものを"),
    Say(5860, 6100, Above(Who::Heroine, -140, -55), "取り返したかっただけさね"),
    Say(6130, 6430, Above(Who::Heroine, -140, -75), "一輪を取り返せたのも"),
    Say(6130, 6430, Above(Who::Heroine, -140, -55), "みんなの助けのおかげだしね"),
    Say(6460, 6820, Above(Who::Actor2, -120, -95), "いえ、私はあなたが引っ張ってくれた"),
    Say(6460, 6820, Above(Who::Actor2, -120, -75), "おかげで町民が一体になれたことが"),
    Say(6460, 6820, Above(Who::Actor2, -120, -55), "とても嬉しいのです"),
    Say(6820, 6940, Above(Who::Heroine, -40, -55), "照れるぜ"),
    Say(6960, 7360, Above(Who::Actor2, -50, -75), "ルネアの名に恥じない"),
    Say(6960, 7360, Above(Who::Actor2, -50, -55), "素晴らしい活躍でした"),
    Say(7360, 7460, Above(Who::Heroine, -40, -55), "名に恥じない？"),
    Say(7460, 7810, Above(Who::Actor2, -120, -75), "ルネアさんは瑠音樹(ルネア)の"),
    Say(7460, 7810, Above(Who::Actor2, -120, -55), "花言葉をご存じではないですかな？"),
    Say(7810, 7950, Above(Who::Heroine, -40, -55), "ええ、教えてくださる？"),
};

// The frame steps AnimPeriod times per second of the engine's millisecond clock and wraps after
// AnimCount frames: with period 10 and count 4, at 1250 ms the step is 1250 / 100 = 12, and 12 % 4
// = 0 gives first. A period or count of zero or less returns first, which also keeps the division
// and the modulo away from zero.
int HeroineFrame(int first)
{
    const PlayerRecord& p = G.Player;
    if (p.AnimPeriod <= 0 || p.AnimCount <= 0) return first;
    const float t = static_cast<float>(Eng.GetMillisecondClock());
    return first + static_cast<int>(t / (1000.0f / static_cast<float>(p.AnimPeriod))) % p.AnimCount;
}

// Draws the graph at scale 1.0 centred on a world position, with a rotation in radians and a
// mirror flag.
void Sprite(float x, float y, int graph, double angle = 0.0, int mirror = 0)
{
    Eng.DrawGraphRotated(Sx(x), Sy(y), 1.0, angle, graph, 1, mirror);
}

// True only while a button is held and its latch is clear; callers set the latch when they act, so
// one press acts once.
bool ClickOrDecide() { return (G.MouseLeftHeld && !G.ClickLatch) || (G.DecideHeld && !G.DecideLatch); }

void ReleaseClickLatches()
{
    ReleaseLatch(G.MouseLeftHeld, G.ClickLatch);
    ReleaseLatch(G.DecideHeld, G.DecideLatch);
}

// Called for counter values below 5280. Only the scene and its story rows depend on StorySkipped;
// the skip input, the closing curtain and the narration run either way.
void FirstPart(int32_t c)
{
    FillScreen(Rgb(11, 0, 23));
    // The backdrop turns 0.005 rad per frame at three times its size, behind the half-transparent
    // black wash drawn next.
    G.EndingBackdropAngle += 0.005;
    if (G.BackgroundIndex >= 0 && G.BackgroundIndex < kBackdropPictures)
        Eng.DrawGraphRotated(kScreenCentreX, kScreenCentreY, 3.0, G.EndingBackdropAngle,
                             G.BackFrames[G.BackgroundIndex], 1, 0);
    // The blend of 128 darkens the backdrop; it is reset before the sprites so they are drawn
    // without it.
    Eng.SetBlend(1, 128);
    FillScreen(Rgb(0, 0, 0));
    Eng.SetBlend(0, 0);
    if (G.StorySkipped == 0) {
        DrawGround(Rgb(157, 0, 136));
        // The thief and his parent lie on their sides, the unicycle upside down.
        Sprite(Actor(0).PosX, Actor(0).PosY + 16.0f, G.EnemyFrames[1], kPi / 2, 1);
        Sprite(Actor(3).PosX, Actor(3).PosY + 24.0f, G.CharFrames[9], kPi, 1);
        Sprite(Actor(1).PosX, Actor(1).PosY + 16.0f, G.MobCharFrames[3], kPi / 2);
        // From 2600, when the hole opens, actor 2 is drawn as two graphs side by side, kCharWidth
        // apart.
        if (c < 2600) {
            Sprite(Actor(2).PosX, Actor(2).PosY, G.CharFrames[9]);
        } else {
            Sprite(Actor(2).PosX, Actor(2).PosY, G.CharFrames[7]);
            Sprite(Actor(2).PosX + kCharWidth, Actor(2).PosY, G.CharFrames[8]);
        }
        const int frame = HeroineFrame(G.Player.AnimFirst);
        // CharFrames is read only for 0..13, while HeroineFrame can return up to AnimFirst +
        // AnimCount - 1.
        if (frame >= 0 && frame < 14) Sprite(G.PlayerX, G.PlayerY, G.CharFrames[frame], 0.0, G.Player.Facing);
        DrawSpeechBalloon();
        Eng.DrawTextWithFont(10, 10, "右クリックでスキップ", Rgb(255, 255, 255), G.FontHandles[10], 0, 0);
        // Through 660 a white fill covers the scene, and the heroine's animation is held at first
        // 6 with count 1, so HeroineFrame returns 6 on the following frames.
        if (c <= 660) {
            FillScreen(Rgb(255, 255, 255));
            G.Player.AnimFirst = 6;
            G.Player.AnimCount = 1;
            G.Player.AnimPeriod = 6;
        }
        // Call rows such as HoleOpens run after the sprites, so they are drawn over them.
        RunStoryRows(kFirstPart, c);
    }
    // Right click or decide skips: at counter 3000 the counter becomes 8390. Both latches are set
    // so the same press is not taken again, here or as the staff roll's click. Since FirstPart
    // runs only below 5280, a skip always lands exactly on kStaffRoll.
    if ((G.MouseRightHeld && !G.RightClickLatch) || (G.DecideHeld && !G.DecideLatch)) {
        G.StorySkipped = 1;
        G.StoryCounter = c > kStaffRoll ? c : kStaffRoll;
        G.RightClickLatch = G.DecideLatch = 1;
        PlaySound(kSoundEnter);
    }
    ReleaseLatch(G.MouseRightHeld, G.RightClickLatch);
    ReleaseLatch(G.DecideHeld, G.DecideLatch);
    // The curtain argument grows 5 per frame: 0 at 4600, 500 at 4700.
    if (c >= 4600) DrawCurtainBars(5 * (c - 4600));
    // From 4801 to 5279 the narration shows and the talk's positions are rewritten every frame, so
    // the second part starts from them on frame 5281.
    if (c > 4800) {
        Eng.DrawTextWithFont(160, 200, "こうして、奪われた全ての一輪は", Rgb(255, 255, 255), G.FontHandles[10], 0, 0);
        Eng.DrawTextWithFont(160, 225, "元の持ち主の場所に戻りました", Rgb(255, 255, 255), G.FontHandles[10], 0, 0);
        G.BackgroundIndex = 0;
        G.CameraX = kTalkCameraX;
        G.Player.Facing = kFacingLeft;
        G.PlayerX = kTalkHeroineX;
        Actor(2).PosX = kTalkHeadX;
    }
}

// Called for counter 5281..8389. The backdrop scrolls at a quarter of the camera's speed, drawn at
// double size twice, 640 px apart, so one copy fills the gap the other leaves.
void DrawEndingTalk(int32_t c)
{
    int v = static_cast<int>(G.CameraX * 0.25f) % kScreenWidth;
    // C++ keeps the left operand's sign in %, so a negative camera would give a negative offset;
    // it is clamped to 0.
    if (v < 0) v = 0;
    if (G.BackgroundIndex >= 0 && G.BackgroundIndex < kBackdropPictures) {
        Eng.DrawGraphRotated(320 - v, 240, 2.0, 0.0, G.BackFrames[G.BackgroundIndex], 1, 0);
        Eng.DrawGraphRotated(960 - v, 240, 2.0, 0.0, G.BackFrames[G.BackgroundIndex], 1, 0);
    }
    DrawGround(Rgb(192, 192, 192));
    Eng.SetBlend(1, 128);
    FillScreen(Rgb(112, 128, 64));
    Eng.SetBlend(0, 0);
    // The animation offset is added to two bases, 4 and 3, for the heroine's two halves; the
    // checks keep both indexes under 14.
    const int k = HeroineFrame(0);
    const int mirror = G.Player.Facing;
    if (4 + k < 14) Sprite(G.PlayerX, G.PlayerY, G.CharFrames[4 + k], 0.0, mirror);
    if (3 + k < 14) Sprite(G.PlayerX + kCharWidth, G.PlayerY, G.CharFrames[3 + k], 0.0, mirror);
    Sprite(Actor(2).PosX, Actor(2).PosY, G.MobCharFrames[8]);
    Sprite(Actor(2).PosX + kCharWidth, Actor(2).PosY, G.MobCharFrames[9]);
    // Heroine, actor 2 and camera move left 2 px per frame together, so the pair stand still on
    // screen while the backdrop scrolls. From 5000 the camera reaches 0 after 2500 frames, near
    // counter 7780; after that the pair walk across the screen.
    G.PlayerX -= 2.0f;
    Actor(2).PosX -= 2.0f;
    if (G.CameraX > 0.0f) G.CameraX -= 2.0f;
    // The talk's rows end at 7950; from 8040 black covers the scene and from 8100 the closing line
    // shows until the staff roll at 8390.
    if (c >= 8040) FillScreen(Rgb(0, 0, 0));
    if (c >= 8100)
        Eng.DrawTextWithFont(130, 200, "「困難に打ち克つ」ですよ", Rgb(255, 255, 255), G.FontHandles[15], 0, 0);
    RunStoryRows(kTalk, c);
}

// One staff line, shown while the counter lies in from..to at y0 - (counter - 8390), so it rises 1
// px per frame: the first entry sits at y 480 on counter 8640 and at y -20 on 9140.
struct Credit {
    int32_t from, to, y0;
    const char* role;  // null for a continuation line
    const char* name;
};
// Entries with a null role sit 20 px under the line above, in the same window, as further names
// under one role.
const Credit kCredits[] = {
    {8640, 9140, 730, "企画", "KY PROJECT"},
    {8740, 9240, 830, "シナリオ", "KY PROJECT"},
    {8840, 9340, 930, "プログラム", "KY ENGINE TEAM"},
    {8940, 9440, 1030, "グラフィック", "KY MEDIA TOOLS"},
    {9040, 9540, 1130, "デバッグ", "KY TEST SUITE"},
    {9140, 9660, 1230, "音楽", "KY MIDI WRITER"},
    {9140, 9660, 1250, nullptr, "KY SOUND FONT PLAYER"},
    {9260, 9850, 1350, "効果音", "KY WAVE SYNTH"},
    {9260, 9850, 1370, nullptr, "KY NOISE"},
    {9260, 9850, 1390, nullptr, "KY SWEEP"},
    {9260, 9850, 1410, nullptr, "KY ENVELOPE"},
    {9260, 9850, 1430, nullptr, "KY MIXER"},
    {9260, 9850, 1450, nullptr, "KY PROJECT"},
};

// The role word padded with full-width spaces to twelve characters, then the name.
void CreditText(const Credit& credit, char* out, size_t size)
{
    // The role's width is taken as its byte length halved, and one full-width space is appended
    // per missing slot up to 12: a 4-byte role gets 10 spaces. Each strncat is limited to the room
    // left, so the text ends within size bytes with its terminator.
    const char* space = "　";
    size_t roleChars = credit.role ? std::strlen(credit.role) / 2 : 0;
    std::snprintf(out, size, "%s", credit.role ? credit.role : "");
    for (size_t i = roleChars; i < 12; ++i) std::strncat(out, space, size - std::strlen(out) - 1);
    std::strncat(out, credit.name, size - std::strlen(out) - 1);
}

// Runs from counter 8390 on, with d counting staff-roll frames. The title scrolls up from y 530
// and is dropped after d 760.
void DrawStaffRoll(int32_t c)
{
    const int32_t d = c - kStaffRoll;
    FillScreen(Rgb(0, 0, 0));
    // A bubble whose lowest point is above the top is remade below the screen, from y 560, with a
    // new radius and x. It rises Radius / 10 px per frame in whole steps: a radius of 25 rises 2
    // px.
    for (TitleBubble& b : G.TitleBubbles) {
        if (b.Y + static_cast<float>(b.Radius) <= 0.0f) {
            b.Radius = static_cast<int16_t>(10 + Eng.RandomUpTo(20));
            b.X = static_cast<float>(Eng.RandomUpTo(kScreenWidth));
            b.Y = static_cast<float>(560 + Eng.RandomUpTo(100));
        }
        if (b.Radius > 0) b.Y -= static_cast<float>(b.Radius / 10);
        Eng.DrawCircleShape(static_cast<int>(b.X), static_cast<int>(b.Y), b.Radius, Rgb(224, 255, 255), 0, 1);
    }
    if (d >= 0 && d <= 760) {
        // Two passes: a dark copy, then the bright text 3 px up and left of it, as a shadow.
        for (int p = 0; p < 2; ++p) {
            const uint32_t colour = p == 0 ? Rgb(100, 100, 0) : Rgb(255, 255, 0);
            Eng.DrawTextWithFont(130 - 3 * p, 530 - d - 3 * p, "トヴレル物語", colour, G.FontHandles[30], 0, 0);
            Eng.DrawTextWithFont(190 - 3 * p, 630 - d - 3 * p, "～Tovrelle～", colour, G.FontHandles[15], 0, 0);
        }
    }
    const uint32_t white = Rgb(255, 255, 255);
    for (const Credit& credit : kCredits) {
        if (c < credit.from || c > credit.to) continue;
        char text[128];
        CreditText(credit, text, sizeof(text));
        Eng.DrawTextWithFont(100, credit.y0 - d, text, white, G.FontHandles[10], 0, 0);
    }
    // The thanks line reaches screen y 480 at 9560 and y -20 at 10060.
    if (c >= 9560 && c <= kStaffRollWait)
        Eng.DrawTextWithFont(140, 1650 - d, "THANK YOU FOR PLAYING!", white, G.FontHandles[10], 0, 0);
    // Holding the counter at 10060 keeps this branch live every frame. On a click with the extras
    // locked the counter becomes 19880: from 19881 to 19999 only the bubbles on black are drawn,
    // then from 20000 UpdateEndingScene adds the challenger screen over them.
    if (c >= kStaffRollWait && c <= 10390) {
        G.StoryCounter = kStaffRollWait;
        Eng.DrawTextWithFont(140, 230, "クリックしてください", white, G.FontHandles[10], 0, 0);
        if (ClickOrDecide()) {
            G.ClickLatch = G.DecideLatch = 1;
            PlaySound(kSoundEnter);
            StopAllMusic();
            // With the extra stages locked, the challenger comes 120 frames later.
            if (ExtraUnlocked()) G.GameScene = Scene::Title;
            else G.StoryCounter = kChallenger - 120;
        }
        ReleaseClickLatches();
    }
}

// d counts frames from 20000 and e is 20 * d capped at 220: at d 0 the two black bands meet at y
// 240 and cover the screen, and from d 11 they leave only 20 px at top and bottom, each inner edge
// slanted by 50 px.
void UpdateChallengerScreen(int32_t c)
{
    const int32_t d = c - kChallenger;
    const int e = 20 * d < 220 ? 20 * d : 220;
    Eng.DrawGraphRotated(kScreenCentreX, kScreenCentreY, 2.0, 0.0, G.BackFrames[0], 1, 0);
    Eng.SetBlend(1, 160);
    FillScreen(Rgb(255, 255, 255));
    Eng.SetBlend(0, 0);
    // Shots sound at d 0, 20 and so on to 100, six in all, then the dash at 120.
    if (d % 20 == 0 && d <= 100) PlaySound(kSoundShot);
    if (d == 120) PlaySound(kSoundDash);
    const uint32_t black = Rgb(0, 0, 0);
    Eng.DrawTriangleShape(0, 240 - e, 640, 290 - e, 640, 240 - e, black, 1);
    Eng.DrawRectShape(0, 0, 640, 240 - e, black, 1);
    Eng.DrawTriangleShape(0, e + 190, 0, e + 240, 640, e + 240, black, 1);
    Eng.DrawRectShape(0, e + 240, 640, 480, black, 1);
    // Until d 121 only the opening plays; the return also skips the click check and the latch
    // release below.
    if (d <= 120) return;
    // The text slides in: s is 20 at d 121 and stops at 100 from d 125.
    const int s = 20 * (d - 120) < 100 ? 20 * (d - 120) : 100;
    for (int p = 0; p < 2; ++p) {
        const uint32_t first = p == 0 ? Rgb(0, 0, 128) : Rgb(255, 0, 0);
        const uint32_t rest = p == 0 ? Rgb(0, 0, 128) : Rgb(255, 255, 255);
        // Drawn in both passes, so the box lies under both copies of the text.
        Eng.DrawRectShape(80, 130, 300, 230, black, 1);
        Eng.DrawTextWithFont(s - 3 * p, 140 - 3 * p, "挑戦者", first, G.FontHandles[20], 0, 0);
        Eng.DrawTextWithFont(s + 120 - 3 * p, 140 - 3 * p, "が", rest, G.FontHandles[19], 0, 0);
        Eng.DrawTextWithFont(s - 3 * p, 190 - 3 * p, "現れました", rest, G.FontHandles[19], 0, 0);
    }
    Eng.DrawTextWithFont(60, 300, "CHALLENGER APPROACHING", Rgb(255, 0, 0), G.FontHandles[10], 0, 0);
    Eng.DrawGraphRotated(s + 370, 240, 8.0, 0.0, G.JKFrames[7], 1, 0);
    // A click stores the first extra stage as current before EnterStagePlay is called with it.
    if (ClickOrDecide()) {
        G.ClickLatch = G.DecideLatch = 1;
        PlaySound(kSoundEnter);
        G.CurrentStage = kFirstExtraStage;
        EnterStagePlay(kFirstExtraStage, false);
    }
    ReleaseClickLatches();
}

}  // namespace

// Each call advances the counter by one; FirstPart runs for counter values up to 5279. The counter
// is reread after FirstPart and again before the challenger check, because a skip, a staff-roll
// click or the challenger screen can change it or the scene in the same frame.
void UpdateEndingScene()
{
    FillScreen(Rgb(255, 255, 255));
    G.StoryCounter += 1;
    const int32_t c = G.StoryCounter;
    // The frame between the two parts shows only the white.
    if (c < kSecondPart - 1) FirstPart(c);
    const int32_t now = G.StoryCounter;
    if (now >= kSecondPart && now < kStaffRoll) {
        // The music stops once, on the first frame of the talk.
        if (now == kSecondPart) StopAllMusic();
        DrawEndingTalk(now);
    }
    // Reached by a skip as well, since a skip lands exactly on 8390 and the counter was reread.
    if (now == kStaffRoll) PlayStageMusic(0);
    if (now >= kStaffRoll) DrawStaffRoll(now);
    // Requiring the Ending scene stops this screen once a staff-roll click has sent the game to
    // the title.
    if (G.StoryCounter >= kChallenger && G.GameScene == Scene::Ending) UpdateChallengerScreen(G.StoryCounter);
}
