#pragma once
// Text pixel maps: the readable source of the hand-drawn sprites.
//
// An art file holds palettes and maps:
//
//   # a comment
//   palette
//     .  key              transparent
//     K  1c1426           outline
//   end
//   map ride0
//   ..KK..
//   .KssK.
//
//
// A palette line is one character, then either "key" or a six-digit hex
// colour, then an optional description. A map ends at an empty line, a line
// "end" or the end of the file. Palettes of the shared file apply to
// every file; a file's own entries add to them or override them for that file
// only. Every row of a map has the same width; "map NAME mirror OTHER" defines
// a map as the mirror image of an earlier one. Maps are looked up as
// "file/name" (the file name without its extension).
#include <map>
#include <string>
#include <vector>

#include "MediaImage.h"

namespace KyMedia {

class ArtBook {
public:
    // Loads the shared palette file and then every other *.txt file of the
    // folder. Throws std::runtime_error with file and line on any fault.
    explicit ArtBook(const std::string& folder);

    const Image& Get(const std::string& name) const;
    // The colour a palette character stands for in the shared palette.
    Rgb Colour(char code) const;

private:
    using Palette = std::map<char, Rgb>;
    void LoadFile(const std::string& path, const std::string& prefix, Palette& palette);
    void FinishMap(const std::string& path, int line, const std::string& name, std::vector<std::string>& rows,
                   const Palette& palette);

    Palette shared_;
    std::map<std::string, Image> maps_;
};

}  // namespace KyMedia
