/*
 * Parses the text art folder into named images. The constructor reads the shared palette file
 * first, then every other .txt file in sorted name order, each with its own copy of the shared
 * palette. LoadFile walks each file line by line as a small state machine that moves between top
 * level, palette blocks and map blocks; FinishMap turns the gathered rows into an Image stored
 * under "file/name" in maps_. Get looks maps up by that key. Colour reads only shared_, so a
 * file's own overrides never reach it. Every fault throws std::runtime_error prefixed with path
 * and line.
 */
#include "MediaArt.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace KyMedia {

namespace {

constexpr const char* kSharedPalette = "palette.txt";

std::string Trim(const std::string& text)
{
    // Strips spaces, tabs and carriage returns at both ends; a blank line becomes empty, which
    // closes a map and is skipped everywhere else.
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

[[noreturn]] void Fail(const std::string& path, int line, const std::string& what)
{
    throw std::runtime_error(path + ":" + std::to_string(line) + ": " + what);
}

Rgb ParseHex(const std::string& text, const std::string& path, int line)
{
    // Checking length and digits first means stoul only ever sees exactly six hex digits, so a
    // sign, a 0x prefix or trailing text is refused.
    if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        Fail(path, line, "colour must be six hex digits: " + text);
    unsigned long v = std::stoul(text, nullptr, 16);
    // For example "1c1426" gives 0x1c1426, split into red 0x1c, green 0x14 and blue 0x26.
    return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

}  // namespace

ArtBook::ArtBook(const std::string& folder)
{
    namespace fs = std::filesystem;
    // The shared file is parsed with the prefix "palette", so any map it defines is named
    // "palette/NAME", and its palette entries go straight into shared_.
    LoadFile((fs::path(folder) / kSharedPalette).string(), "palette", shared_);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".txt" && entry.path().filename() != kSharedPalette)
            files.push_back(entry.path());
    // Sorting fixes the load order, so the same folder always yields the same first error.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        // Each file starts from a fresh copy of the shared entries, so its overrides stay local;
        // the copy is dropped afterwards and only maps_ keeps results.
        Palette palette = shared_;
        LoadFile(file.string(), file.stem().string(), palette);
    }
}

void ArtBook::LoadFile(const std::string& path, const std::string& prefix, Palette& palette)
{
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    enum class Mode { Top, Palette, Map } mode = Mode::Top;
    std::string line, mapName;
    std::vector<std::string> rows;
    int number = 0, mapLine = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Inside a map every line is a row, checked before comment skipping, so '#' is an ordinary
        // pixel code there.
        if (mode == Mode::Map) {
            std::string row = Trim(line);
            if (row == "end" || row.empty()) {
                FinishMap(path, mapLine, prefix + "/" + mapName, rows, palette);
                mode = Mode::Top;
                continue;
            }
            // All rows must match the first row's width after trimming, so the image is
            // rectangular.
            if (!rows.empty() && row.size() != rows[0].size())
                Fail(path, number,
                     "row width " + std::to_string(row.size()) + " differs from " + std::to_string(rows[0].size()) +
                         " in map " + mapName);
            rows.push_back(row);
            continue;
        }
        std::string text = Trim(line);
        if (text.empty() || text[0] == '#') continue;
        if (mode == Mode::Palette) {
            if (text == "end") {
                mode = Mode::Top;
                continue;
            }
            std::istringstream fields(text);
            std::string code, value;
            fields >> code >> value;
            if (code.size() != 1) Fail(path, number, "palette code must be one character");
            // A repeated code replaces the earlier entry, including a shared one. A missing value
            // reaches ParseHex as an empty string and fails there.
            palette[code[0]] = value == "key" ? kKey : ParseHex(value, path, number);
            continue;
        }
        std::istringstream fields(text);
        std::string word, name, how, other;
        // Only four words are read: "map ride0" leaves how empty and opens a map; "map b mirror a"
        // fills how and other.
        fields >> word >> name >> how >> other;
        if (word == "palette") {
            mode = Mode::Palette;
        } else if (word == "map" && !name.empty() && how.empty()) {
            mode = Mode::Map;
            mapName = name;
            mapLine = number;
        } else if (word == "map" && how == "mirror") {
            // The source map must already exist in this same file, because the lookup uses this
            // file's prefix; otherwise Get throws.
            maps_[prefix + "/" + name] = Get(prefix + "/" + other).Mirrored();
        } else {
            Fail(path, number, "expected 'palette' or 'map NAME': " + text);
        }
    }
    // A map still open at the end of the file is completed, as the format allows.
    if (mode == Mode::Map) FinishMap(path, mapLine, prefix + "/" + mapName, rows, palette);
    if (mode == Mode::Palette) Fail(path, number, "palette without 'end'");
}

void ArtBook::FinishMap(const std::string& path, int line, const std::string& name, std::vector<std::string>& rows,
                        const Palette& palette)
{
    // An empty map arises when "map NAME" is followed directly by "end" or a blank line.
    if (rows.empty()) Fail(path, line, "empty map " + name);
    Image image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y) {
        for (size_t x = 0; x < rows[y].size(); ++x) {
            auto it = palette.find(rows[y][x]);
            if (it == palette.end())
                Fail(path, line + 1 + static_cast<int>(y),
                     std::string("colour '") + rows[y][x] + "' is not in the palette");
            image.Set(static_cast<int>(x), static_cast<int>(y), it->second);
        }
    }
    // emplace keeps the first image and returns false for a name already present, which also
    // catches a clash with a mirrored map.
    if (!maps_.emplace(name, std::move(image)).second) Fail(path, line, "map " + name + " is defined twice");
    // Clears the rows so the next map in the same file starts empty.
    rows.clear();
}

const Image& ArtBook::Get(const std::string& name) const
{
    auto it = maps_.find(name);
    if (it == maps_.end()) throw std::runtime_error("no pixel map named " + name);
    return it->second;
}

Rgb ArtBook::Colour(char code) const
{
    auto it = shared_.find(code);
    if (it == shared_.end()) throw std::runtime_error(std::string("no shared colour '") + code + "'");
    return it->second;
}

}  // namespace KyMedia
