/*
 * Packs equal-sized frames into one grid image per sheet, builds frames by laying parts onto a
 * Picture one at a time, and renders an enlarged view of a sheet for checking by eye. Layer is the
 * single step through which every part reaches a Picture's canvas: Drawn renders a part on a blank
 * canvas-sized image and then calls it. MakeSheet checks the frame count and every frame's size
 * before a frame can land in the wrong cell.
 */
#include "MediaSheets.h"

#include <stdexcept>

namespace KyMedia {

void Picture::Layer(const Image& part, int x, int y, bool mirror, bool outline)
{
    // The part goes onto an empty canvas-sized layer first, so that Outline traces this part alone
    // and not the parts already on the canvas.
    Image layer(canvas_.Width(), canvas_.Height());
    layer.Stamp(part, x, y, mirror);
    if (outline) layer.Outline(kOutline);
    canvas_.Stamp(layer, 0, 0);
}

Sheet MakeSheet(const std::string& name, int columns, int rows, int frameWidth, int frameHeight,
                const std::vector<Image>& frames)
{
    // Fewer frames than cells is allowed; the cells left over keep the blank image's pixels.
    if (frames.size() > static_cast<size_t>(columns * rows)) throw std::runtime_error(name + ": too many frames");
    Sheet sheet{name, columns, rows, frameWidth, frameHeight, Image(columns * frameWidth, rows * frameHeight)};
    for (size_t i = 0; i < frames.size(); ++i) {
        const Image& frame = frames[i];
        if (frame.Width() != frameWidth || frame.Height() != frameHeight)
            throw std::runtime_error(name + ": frame " + std::to_string(i) + " has the wrong size");
        // For a 10-column sheet of 32-pixel frames, frame 13 goes to column 3, row 1, at (96, 32).
        sheet.image.Paste(frame, static_cast<int>(i % columns) * frameWidth,
                          static_cast<int>(i / columns) * frameHeight);
    }
    return sheet;
}

std::vector<Image> Halves(const Image& picture)
{
    int half = picture.Width() / 2;
    return {picture.Crop(0, 0, half, picture.Height()), picture.Crop(half, 0, half, picture.Height())};
}

Image ContactSheet(const Sheet& sheet, int scale)
{
    const Rgb light{200, 200, 208}, dark{168, 168, 180}, grid{0, 140, 255};
    int cellW = sheet.frameWidth * scale, cellH = sheet.frameHeight * scale;
    // Each cell gets a 1-pixel grid line before it, plus one closing line: 10 columns of 32 pixels
    // at scale 2 make 10 × 65 + 1 = 651 pixels.
    Image out(sheet.columns * (cellW + 1) + 1, sheet.rows * (cellH + 1) + 1, grid);
    for (int row = 0; row < sheet.rows; ++row) {
        for (int column = 0; column < sheet.columns; ++column) {
            int ox = 1 + column * (cellW + 1), oy = 1 + row * (cellH + 1);
            for (int y = 0; y < cellH; ++y) {
                for (int x = 0; x < cellW; ++x) {
                    // Dividing by scale repeats each source pixel scale times in each direction.
                    Rgb c = sheet.image.Get(column * sheet.frameWidth + x / scale, row * sheet.frameHeight + y / scale);
                    // The checker squares are 8 output pixels wide whatever the scale.
                    if (c == kKey) c = ((x / 8 + y / 8) & 1) ? dark : light;
                    out.Set(ox + x, oy + y, c);
                }
            }
        }
    }
    return out;
}

}  // namespace KyMedia
