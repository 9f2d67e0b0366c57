// The four manual pages (manual.png, 540 x 250 each, one above the other):
// the controls, then the stage's contraptions, pick-ups and blocks, each
// shown with its own picture from the other sheets. Lettered in Japanese
// with FreeType.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "MediaSheets.h"

namespace KyMedia {

namespace {

// BuildManualSheet also passes this page size as the frame size of the sheet.
constexpr int kPageWidth = 540, kPageHeight = 250;

const Rgb kPaper = Hex(0xfff8e8);
const Rgb kPaperShade = Hex(0xf0e4c8);
const Rgb kInk = Hex(0x3a2418);
const Rgb kFrame = Hex(0x6e4428);
const Rgb kFrameLight = Hex(0xc8905c);

// Decodes UTF-8 (the sources are UTF-8) into code points.
std::u32string Decode(const std::string& text)
{
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte sets the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
        // otherwise four, and its payload bits are masked to match.
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        // A lead byte whose continuation bytes would run past the end of the string throws instead
        // of reading beyond it.
        if (i + extra >= text.size() + (extra == 0 ? 1 : 0) && extra)
            throw std::runtime_error("bad UTF-8 in manual text");
        // Each continuation byte adds six bits: E3 81 82 gives 0x3 << 12 | 0x01 << 6 | 0x02 =
        // U+3042.
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += 1 + extra;
    }
    return out;
}

class Lettering {
public:
    // The object owns one FreeType library and one face; copying is deleted so the destructor
    // frees them exactly once.
    explicit Lettering(const std::string& fontPath)
    {
        if (FT_Init_FreeType(&library_)) throw std::runtime_error("FreeType cannot start");
        if (FT_New_Face(library_, fontPath.c_str(), 0, &face_)) {
            // The library is freed here because the destructor does not run when the constructor
            // throws.
            FT_Done_FreeType(library_);
            throw std::runtime_error("cannot load the font " + fontPath);
        }
    }
    ~Lettering()
    {
        FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }
    Lettering(const Lettering&) = delete;
    Lettering& operator=(const Lettering&) = delete;

    // Draws text with its baseline at y; returns the pen position after it.
    // `bold` draws it twice, one pixel apart.
    int Draw(Image& image, int x, int y, const std::string& text, int size, Rgb colour, bool bold = false)
    {
        // The size is set on every call because Draw and Measure share the face and may ask for
        // different sizes.
        FT_Set_Pixel_Sizes(face_, 0, size);
        int pen = x;
        for (char32_t cp : Decode(text)) {
            if (FT_Load_Char(face_, cp, FT_LOAD_RENDER)) throw std::runtime_error("cannot render a character");
            const FT_GlyphSlot g = face_->glyph;
            for (int pass = 0; pass < (bold ? 2 : 1); ++pass) {
                for (unsigned row = 0; row < g->bitmap.rows; ++row) {
                    for (unsigned col = 0; col < g->bitmap.width; ++col) {
                        int coverage = g->bitmap.buffer[row * g->bitmap.pitch + col];
                        if (!coverage) continue;
                        // bitmap_left and bitmap_top place the glyph relative to the pen and the
                        // baseline; the second, bold pass lands one pixel to the right.
                        int px = pen + g->bitmap_left + static_cast<int>(col) + pass,
                            py = y - g->bitmap_top + static_cast<int>(row);
                        if (!image.Inside(px, py)) continue;
                        // Coverage 0..255 blends the colour over the existing pixel, so
                        // anti-aliased edges mix with the paper beneath.
                        image.Set(px, py, Mix(image.Get(px, py), colour, coverage / 255.0));
                    }
                }
            }
            // Advances are in 26.6 fixed point, so an advance of 1088 moves the pen 17 pixels.
            pen += static_cast<int>(g->advance.x >> 6);
        }
        return pen;
    }

    int Measure(const std::string& text, int size)
    {
        FT_Set_Pixel_Sizes(face_, 0, size);
        int width = 0;
        for (char32_t cp : Decode(text)) {
            if (FT_Load_Char(face_, cp, FT_LOAD_DEFAULT)) throw std::runtime_error("cannot measure a character");
            // Only advances are summed, the same amount Draw moves its pen, so Measure can
            // right-align Draw output; the extra column of a bold pass is not counted.
            width += static_cast<int>(face_->glyph->advance.x >> 6);
        }
        return width;
    }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

const Sheet& Find(const std::vector<Sheet>& sheets, const std::string& name)
{
    for (const Sheet& sheet : sheets)
        if (sheet.name == name) return sheet;
    // A missing sheet stops the run; the pages need char.png, block.png and object.png among the
    // sprites.
    throw std::runtime_error("no sheet " + name);
}

Image Frame(const Sheet& sheet, int index)
{
    // Frames are numbered row by row: with 4 columns, index 5 is column 1, row 1.
    return sheet.image.Crop((index % sheet.columns) * sheet.frameWidth, (index / sheet.columns) * sheet.frameHeight,
                            sheet.frameWidth, sheet.frameHeight);
}

// A paper page with rounded corners, a wooden frame and a title band.
Image BlankPage(Lettering& letters, const std::string& title, int number)
{
    Image page(kPageWidth, kPageHeight);
    const int radius = 12;
    for (int y = 0; y < kPageHeight; ++y) {
        for (int x = 0; x < kPageWidth; ++x) {
            // Clamping to the inner rectangle finds its nearest point, and d is the distance to
            // that point, 0 for pixels inside it.
            int cx = std::clamp(x, radius, kPageWidth - 1 - radius),
                cy = std::clamp(y, radius, kPageHeight - 1 - radius);
            double d = std::hypot(x + 0.5 - (cx + 0.5), y + 0.5 - (cy + 0.5));
            // Only the corners reach beyond the radius, and those pixels stay kKey, so the rounded
            // corners are transparent.
            if (d > radius) continue;
            double edge = std::fmin(std::fmin(x, kPageWidth - 1 - x), std::fmin(y, kPageHeight - 1 - y));
            // Near the border, radius - d is the distance to the rounded outline; along the
            // straight sides it equals the plain side distance, and in the corners it follows the
            // curve.
            if (cx != x || cy != y) edge = radius - d;
            Rgb c = kPaper;
            // From the outline inwards come two frame pixels, two light pixels and one frame
            // pixel, then paper with a sparse speckle.
            if (edge < 2) c = kFrame;
            else if (edge < 4) c = kFrameLight;
            else if (edge < 5) c = kFrame;
            else if ((x / 4 + y / 4) % 7 == 0 && (x + y) % 4 == 0) c = kPaperShade;
            page.Set(x, y, c);
        }
    }
    // Title band.
    for (int y = 8; y < 40; ++y)
        for (int x = 8; x < kPageWidth - 8; ++x) page.Set(x, y, y < 10 || y > 37 ? kFrame : Hex(0xf08c5a));
    // The title is drawn twice: first two pixels down and right in dark red as a shadow, then in
    // white on top.
    letters.Draw(page, 22, 33, title, 24, Hex(0x8c3018), true);
    letters.Draw(page, 20, 31, title, 24, Hex(0xffffff), true);
    std::string pageText = "あそびかた " + std::to_string(number) + "/4";
    int w = letters.Measure(pageText, 16);
    // Measuring first puts the end of the page counter 22 pixels from the right edge.
    letters.Draw(page, kPageWidth - 22 - w, 30, pageText, 16, Hex(0xfff4d8));
    return page;
}

// One line of the page: pictures on the left, a name and a description.
struct Entry {
    std::vector<Image> pictures;
    std::string name, text;
};

void DrawEntries(Image& page, Lettering& letters, const std::vector<Entry>& entries)
{
    int y = 46;
    // The space below the title band is split evenly: five entries get (250 - 10 - 46) / 5 = 38
    // pixels each.
    int step = (kPageHeight - 10 - y) / static_cast<int>(entries.size());
    for (const Entry& e : entries) {
        int x = 18;
        for (const Image& picture : e.pictures) {
            // Each picture is centred vertically in its row, with two pixels between pictures.
            page.Stamp(picture, x, y + (step - picture.Height()) / 2);
            x += picture.Width() + 2;
        }
        // The text column is fixed at x 94 for every entry, leaving room for two 34-pixel slots
        // whatever the entry holds.
        int textX = 18 + 2 * 34 + 8;
        int baseline = y + step / 2 + 7;
        int after = letters.Draw(page, textX, baseline, e.name, 18, Hex(0xb03c20), true);
        // The description starts eight pixels after the bold name; with an empty name it starts at
        // the text column plus eight.
        letters.Draw(page, after + 8, baseline, e.text, 17, kInk);
        y += step;
    }
}

// A key cap with its label.
Image KeyCap(Lettering& letters, const std::string& label, int width)
{
    Image key(width, 30);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < width; ++x) {
            // The 2-by-2 corner squares are skipped to round the cap; inside the outline, rows 24
            // to 28 are darker and the first inner row and column are highlighted.
            bool corner = (x < 2 || x >= width - 2) && (y < 2 || y >= 28);
            if (corner) continue;
            Rgb c = Hex(0xe8ecf4);
            if (x == 0 || y == 0 || x == width - 1 || y == 29) c = kOutline;
            else if (y >= 24) c = Hex(0x9ea4c0);
            else if (x == 1 || y == 1) c = Hex(0xffffff);
            key.Set(x, y, c);
        }
    }
    int w = letters.Measure(label, 16);
    // The label is centred across the cap with its baseline at row 19.
    letters.Draw(key, (width - w) / 2, 19, label, 16, kInk);
    return key;
}

Image ControlsPage(Lettering& letters, const std::vector<Sheet>& sheets)
{
    Image page = BlankPage(letters, "操作方法", 1);
    struct Line {
        std::vector<std::pair<std::string, int>> keys;
        std::string text;
    };
    const Line lines[] = {
        {{{"←", 30}, {"→", 30}}, "移動　（マウスホイールでも移動）"},
        {{{"Z", 30}}, "ジャンプ　（マウス中ボタンでも）"},
        {{{"スペース", 90}}, "ポーズ　（左右同時クリックでも）"},
        {{{"F1", 34}}, "タイトルへもどる"},
        {{{"Esc", 44}}, "ゲームを終了する"},
    };
    int y = 50;
    for (const Line& line : lines) {
        int x = 24;
        for (const auto& [label, width] : line.keys) {
            // Keys on one line run left to right six pixels apart; the widest line, a 90-pixel cap
            // at x 24, ends at 114, before the description at x 140.
            page.Stamp(KeyCap(letters, label, width), x, y);
            x += width + 6;
        }
        letters.Draw(page, 140, y + 22, line.text, 18, kInk);
        // Lines are 38 pixels apart, so the fifth cap starts at y 202 and ends at 232.
        y += 38;
    }
    // The heroine, waving from the corner.
    Image heroine = Frame(Find(sheets, "char.png"), 1).Scaled(3);
    page.Stamp(heroine, kPageWidth - 20 - heroine.Width(), 56);
    const std::string pad = "ゲームパッドでも遊べます";
    letters.Draw(page, kPageWidth - 22 - letters.Measure(pad, 14), 236, pad, 14, kFrame);
    return page;
}

Image ContraptionsPage(Lettering& letters, const std::vector<Sheet>& sheets)
{
    const Sheet& blocks = Find(sheets, "block.png");
    Image page = BlankPage(letters, "しかけ その１", 2);
    Image pad = Frame(blocks, 15);
    Image arrow(32, 32);
    // Stamping onto a fresh key-filled 32 by 32 picture keeps only the frame's opaque pixels.
    arrow.Stamp(Frame(blocks, 16), 0, 0);
    DrawEntries(page, letters,
                {{{Frame(blocks, 11), Frame(blocks, 12)}, "バネ", "乗ると高くはね上がる。緑はもっと高い！"},
                 {{Frame(blocks, 20)}, "ブースター", "矢印の向きへ一気に加速する"},
                 {{pad, arrow}, "発射台", "数字の向きへ打ち出される"},
                 {{Frame(blocks, 8)}, "氷", "つるつるすべって止まれない！"},
                 {{Frame(blocks, 7), Frame(Find(sheets, "object.png"), 5)}, "トゲ", "さわるとミス！気をつけて"}});
    return page;
}

Image PickupsPage(Lettering& letters, const std::vector<Sheet>& sheets)
{
    const Sheet& objects = Find(sheets, "object.png");
    Image page = BlankPage(letters, "しかけ その２", 3);
    DrawEntries(page, letters,
                {{{Frame(objects, 1)}, "スター", "ステージのあちこちにある。集めよう！"},
                 {{Frame(objects, 9)}, "チェックポイント", "ミスしてもここから再開できる"},
                 {{Frame(objects, 8), Frame(objects, 11)}, "穴", "はまったらジャンプで抜け出そう"},
                 {{Frame(objects, 8)}, "ワープ", "入るとはなれた場所へ飛ばされる"},
                 {{Frame(objects, 7)}, "ゴール", "ここにたどり着けばクリア！"}});
    return page;
}

Image ItemsPage(Lettering& letters, const std::vector<Sheet>& sheets)
{
    const Sheet& objects = Find(sheets, "object.png");
    const Sheet& blocks = Find(sheets, "block.png");
    Image page = BlankPage(letters, "アイテムとブロック", 4);
    Image intact(32, 32);
    intact.Stamp(Frame(blocks, 21), 0, 0);
    // Frame 10 is laid over frame 21, so the first picture shows both combined and the second
    // shows frame 10 alone.
    intact.Stamp(Frame(blocks, 10), 0, 0);
    // The last entry has an empty name, so its text sits at the start of the text column and reads
    // as a continuation of the blinking-block line.
    DrawEntries(page, letters,
                {{{Frame(objects, 10)}, "ダッシュ", "ものすごい速さで右へ走り続ける"},
                 {{Frame(objects, 11)}, "つばさ", "空を飛ぶ。→で上昇、←で下降"},
                 {{intact, Frame(blocks, 10)}, "くずれる床", "乗ってはなれるとくずれ落ちる"},
                 {{Frame(blocks, 22), Frame(blocks, 23)}, "点滅ブロック", "３秒ごとに赤と青が入れかわる"},
                 {{Frame(blocks, 24)}, "", "消えている間はすり抜ける。はさまるとミス！"}});
    return page;
}

}  // namespace

Sheet BuildManualSheet(const std::string& fontPath, const std::vector<Sheet>& sprites)
{
    // One Lettering serves all four pages, and the font is released when this function returns.
    Lettering letters(fontPath);
    // The braced list is evaluated left to right, so the pages are lettered in page order before
    // MakeSheet receives them.
    return MakeSheet("manual.png", 1, 4, kPageWidth, kPageHeight,
                     {ControlsPage(letters, sprites), ContraptionsPage(letters, sprites), PickupsPage(letters, sprites),
                      ItemsPage(letters, sprites)});
}

}  // namespace KyMedia
