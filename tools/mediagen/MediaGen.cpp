// Writes the game's media: the sprite sheets (media/*.png), the music
// (music/*.mid), the sound effects (sound/*.wav) and an empty save folder,
// all from the sources in this folder. The same sources give the same bytes.
//
//   kymediagen [--out DIR] [--contact DIR] [--contact-scale N]
//              [--art DIR] [--music DIR] [--font FILE]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "MediaAudio.h"
#include "MediaSheets.h"

namespace {

struct Options {
    std::string out = ".";
    std::string contact;
    int contactScale = 2;
    std::string art = KY_MEDIA_ART_DIR;
    std::string music = KY_MEDIA_MUSIC_DIR;
    std::string font = KY_MEDIA_FONT;
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (i + 1 >= argc) return false;
        std::string value = argv[++i];
        if (flag == "--out") options.out = value;
        else if (flag == "--contact") options.contact = value;
        else if (flag == "--contact-scale") options.contactScale = std::atoi(value.c_str());
        else if (flag == "--art") options.art = value;
        else if (flag == "--music") options.music = value;
        else if (flag == "--font") options.font = value;
        else return false;
    }
    return options.contactScale >= 1 && options.contactScale <= 16;
}

void Run(const Options& options)
{
    namespace fs = std::filesystem;
    using namespace KyMedia;
    fs::path out(options.out);
    for (const char* folder : {"media", "music", "sound", "save"}) fs::create_directories(out / folder);

    // Music and sounds first: their sources are checked quickest.
    for (const MediaFile& file : BuildMusic(options.music)) WriteFile((out / "music" / file.name).string(), file.bytes);
    for (const MediaFile& file : BuildSounds()) WriteFile((out / "sound" / file.name).string(), file.bytes);

    ArtBook art(options.art);
    std::vector<Sheet> sheets = BuildCharacterSheets(art);
    for (Sheet& sheet : BuildBossSheets()) sheets.push_back(std::move(sheet));
    for (Sheet& sheet : BuildTileSheets()) sheets.push_back(std::move(sheet));
    sheets.push_back(BuildBackdropSheet());
    sheets.push_back(BuildManualSheet(options.font, sheets));
    if (!options.contact.empty()) fs::create_directories(options.contact);
    for (const Sheet& sheet : sheets) {
        WritePng(sheet.image, (out / "media" / sheet.name).string());
        if (!options.contact.empty())
            WritePng(ContactSheet(sheet, options.contactScale), (fs::path(options.contact) / sheet.name).string());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: kymediagen [--out DIR] [--contact DIR] [--contact-scale N] "
                     "[--art DIR] [--music DIR] [--font FILE]\n");
        return 2;
    }
    try {
        Run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kymediagen: %s\n", e.what());
        return 1;
    }
    return 0;
}
