#pragma once
// The game's sprite sheets: each is built from pixel maps and drawing code
// into one picture whose frames are cut row by row.
#include <string>
#include <vector>

#include "MediaArt.h"
#include "MediaDraw.h"
#include "MediaImage.h"

namespace KyMedia {

// The outline colour of every sprite.
inline constexpr Rgb kOutline{28, 18, 40};

struct Sheet {
    std::string name;  // file name in the media folder
    int columns = 0, rows = 0, frameWidth = 0, frameHeight = 0;
    Image image;
};

// A frame under construction: parts are laid back to front, each with its
// own dark rim, so that overlapping parts stay apart.
class Picture {
public:
    Picture(int width, int height) : canvas_(width, height) {}
    // Adds a part with its top-left corner at (x, y).
    void Layer(const Image& part, int x = 0, int y = 0, bool mirror = false, bool outline = true);
    // Adds a part drawn by the caller on a canvas-sized picture.
    template <typename Draw>
    void Drawn(Draw draw, bool outline = true)
    {
        Image part(canvas_.Width(), canvas_.Height());
        draw(part);
        Layer(part, 0, 0, false, outline);
    }
    Image& Canvas() { return canvas_; }
    const Image& Result() const { return canvas_; }

private:
    Image canvas_;
};

// Places frames into a sheet; frame i goes to column i % columns, row
// i / columns.
Sheet MakeSheet(const std::string& name, int columns, int rows, int frameWidth, int frameHeight,
                const std::vector<Image>& frames);
// Splits a picture two frames wide into its left and right halves.
std::vector<Image> Halves(const Image& picture);

struct Fonts;

std::vector<Sheet> BuildCharacterSheets(const ArtBook& art);  // char, enemy, mobchar, JK
std::vector<Sheet> BuildBossSheets();                         // boss, boss2, boss3
std::vector<Sheet> BuildTileSheets();                         // block, object
Sheet BuildBackdropSheet();                                   // back
Sheet BuildManualSheet(const std::string& fontPath, const std::vector<Sheet>& sprites);

// A view of a sheet for people: enlarged, transparent pixels shown as a
// checkerboard, frames separated by grid lines.
Image ContactSheet(const Sheet& sheet, int scale);

}  // namespace KyMedia
