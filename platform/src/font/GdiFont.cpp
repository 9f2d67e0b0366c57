// GDI fonts over FreeType and fontconfig. Each font file is opened once as a
// FreeType face that all fonts of that file share, each font with its own
// size object, made when the font first measures or renders a glyph:
// programs make many fonts at start and draw with few of them. The library
// and the object registry are guarded by one lock, each face by its own.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TextConvert.h"
#include "win/gdi_font.h"

namespace {

// Heights 0 (GDI's "default") become this cell height.
constexpr int kDefaultCellHeight = 16;

// One face of a font file, opened on first asking and kept; with what the
// metrics of its fonts need.
struct SharedFace {
    // Shared by every FontObject made for the same file and face index; nothing in this file
    // closes a face once it is stored here.
    FT_Face face = nullptr;  // null when the file cannot be opened or does not scale
    std::mutex lock;         // the face, its glyph slot and its size objects
    // The face's own style flags: MakeFont adds synthetic bold or italic only when a request asks
    // for more than these give.
    bool bold = false, italic = false, fixedWidth = false;
    // Read from the OS/2 table and left 0 when there is none; SetUpMetrics then falls back to the
    // ascender and descender.
    int16_t winAscent = 0, winDescent = 0, averageWidth = 0;
    FT_UShort unitsPerEm = 0;
    FT_Short ascender = 0, descender = 0, lineHeight = 0, maxAdvance = 0;
    FT_BBox box{};
};

// What an HFONT points to: MakeFont builds it, Live() registers it, and FontDelete unregisters and
// frees it.
struct FontObject {
    LOGFONTW logFont{};
    std::string path;
    SharedFace* shared = nullptr;
    FT_Size size = nullptr;  // made on first use, under the face's lock
    // Remembers that making the size object failed, so SizedFace returns null at once instead of
    // retrying on every call.
    bool sizeFailed = false;
    bool syntheticBold = false;
    bool syntheticItalic = false;
    // Marks the font StockFont made; FontDelete refuses to delete it.
    bool stock = false;
    // Computed once by SetUpMetrics; GetTextMetricsW copies it out unchanged. The text functions
    // read tmHeight and tmAscent from it.
    TEXTMETRICW metrics{};
    FT_F26Dot6 charSize = 0;      // em size in 26.6 points at 72 dpi
    FT_Pos emboldenStrength = 0;  // 26.6
};

// Per-context drawing settings. ExchangeDcSetting and FontSelect create entries through
// operator[], and FontDcForget erases them.
struct DcState {
    // Null means the stock font (see DcFont).
    FontObject* font = nullptr;
    COLORREF textColour = RGB(0, 0, 0);
    COLORREF backColour = RGB(255, 255, 255);
    int backMode = OPAQUE;
};

std::mutex gMutex;  // library, registry, device-context table
FT_Library gLibrary = nullptr;
bool gFontconfigReady = false;

// Addresses of fonts MakeFont registered and FontDelete has not yet removed. AsFont accepts only
// these, so an unknown handle is refused before it is dereferenced. The set is never destroyed, so
// it stays valid for calls made during static destruction.
std::set<const void*>& Live()
{
    static auto* live = new std::set<const void*>();
    return *live;
}
// Keyed by context handle. Guarded by gMutex, like Live().
std::map<HDC, DcState>& Dcs()
{
    static auto* dcs = new std::map<HDC, DcState>();
    return *dcs;
}

// Callers hold gMutex. Each library is set up once on success; after a failure the next call tries
// again. False when either library is unavailable.
bool EnsureLibraries()
{
    if (!gLibrary && FT_Init_FreeType(&gLibrary) != 0) {
        // The handle is reset to null, so the next call sees no library and retries the
        // initialization.
        gLibrary = nullptr;
        return false;
    }
    if (!gFontconfigReady) {
        gFontconfigReady = FcInit() == FcTrue;
        // Fontconfig's caches are freed at exit, so leak checks see none.
        if (gFontconfigReady) std::atexit([] { FcFini(); });
    }
    return gFontconfigReady;
}

// Windows face names the programs ask for, and the installed faces that
// stand in for them.
struct FaceAlias {
    const char16_t* windowsName;
    const char* family;
};
const FaceAlias kAliases[] = {
    {u"ＭＳ ゴシック", "IPAGothic"}, {u"MS Gothic", "IPAGothic"},        {u"ＭＳ 明朝", "IPAMincho"},
    {u"MS Mincho", "IPAMincho"},     {u"ＭＳ Ｐゴシック", "IPAPGothic"}, {u"MS PGothic", "IPAPGothic"},
    {u"ＭＳ Ｐ明朝", "IPAPMincho"},  {u"MS PMincho", "IPAPMincho"},      {u"MS UI Gothic", "IPAPGothic"},
};

// Exact, case-sensitive comparison against the Windows names. Null when the name has no alias;
// MakeFont then passes the name to fontconfig as UTF-8.
const char* AliasFamily(const std::u16string& name)
{
    for (const FaceAlias& alias : kAliases)
        if (name == alias.windowsName) return alias.family;
    return nullptr;
}

// The fontconfig language tag used to narrow a match. Null for every other character set, so no
// language is required.
const char* CharsetLanguage(int charSet)
{
    switch (charSet) {
    case SHIFTJIS_CHARSET: return "ja";
    case HANGUL_CHARSET: return "ko";
    case GB2312_CHARSET: return "zh-cn";
    case CHINESEBIG5_CHARSET: return "zh-tw";
    default: return nullptr;
    }
}

// Stops at the first NUL or after limit units, so a face name that fills the whole array without a
// terminator is still read within bounds.
std::u16string FaceOf(const WCHAR* face, size_t limit)
{
    std::u16string name;
    for (size_t i = 0; i < limit && face[i]; ++i) name.push_back(face[i]);
    return name;
}

// Empty when the pattern lacks the object. The returned std::string is a copy, so it outlives the
// pattern.
std::string StringOf(FcPattern* pattern, const char* object)
{
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || !value) return {};
    return reinterpret_cast<const char*>(value);
}

// A pattern that lacks the scalable property counts as not scalable.
bool IsScalable(FcPattern* pattern)
{
    FcBool scalable = FcFalse;
    return FcPatternGetBool(pattern, FC_SCALABLE, 0, &scalable) == FcResultMatch && scalable;
}

// Fontconfig's best scalable match for a family (null: any), or false.
bool MatchFaceUncached(const char* family, int charSet, int weight, bool italic, std::string* path, int* index,
                       bool* exactFamily)
{
    // The pattern is destroyed at the end, whether or not a match is found.
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    // An empty family is treated like a null one, so only "monospace" remains as a family.
    if (family && *family) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    // Added after the requested family, so it is a weaker choice. When the requested family is
    // missing, the sort prefers a monospace face.
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("monospace"));
    if (const char* language = CharsetLanguage(charSet))
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Weight is reduced to two classes: 600 and above asks for bold. For example, 600 and 900 both
    // ask for bold, and 500 asks for regular.
    FcPatternAddInteger(pattern, FC_WEIGHT, weight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Configuration substitution and then the defaults must be applied before FcFontSort;
    // otherwise the pattern lacks the properties the sort compares.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // The sorted set is walked in order. The first candidate that is scalable and has a file wins.
    FcFontSet* set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    bool found = false;
    if (set) {
        for (int i = 0; i < set->nfont && !found; ++i) {
            FcPattern* candidate = set->fonts[i];
            // The sort can return fonts that do not meet every requested property, so scalability
            // is checked again for each candidate.
            if (!IsScalable(candidate)) continue;
            const std::string file = StringOf(candidate, FC_FILE);
            if (file.empty()) continue;
            int faceIndex = 0;
            // When the candidate has no index entry, the index stays 0, the first face of the
            // file.
            FcPatternGetInteger(candidate, FC_INDEX, 0, &faceIndex);
            *path = file;
            *index = faceIndex;
            // True only when one of the candidate's family names equals the requested family byte
            // for byte, and always false for a null family. The only caller, MatchFace, passes
            // null.
            if (exactFamily) {
                *exactFamily = false;
                FcChar8* name = nullptr;
                for (int n = 0; FcPatternGetString(candidate, FC_FAMILY, n, &name) == FcResultMatch; ++n)
                    if (family && std::strcmp(reinterpret_cast<const char*>(name), family) == 0) *exactFamily = true;
            }
            found = true;
        }
        // The set and the pattern are freed here, after the path has been copied into *path.
        FcFontSetDestroy(set);
    }
    FcPatternDestroy(pattern);
    return found;
}

// Fontconfig's answer depends only on the family, the language, the weight
// class and the slant, and its configuration does not change while the
// process runs: each answer is asked for once and kept. Callers hold gMutex.
struct MatchKey {
    // The family as MakeFont gives it, after the alias is applied. A null family and "" make the
    // same key; MatchFaceUncached treats both as no family.
    std::string family;
    std::string language;
    bool bold;
    bool italic;
    // The defaulted three-way comparison gives the member-by-member ordering that std::map needs.
    auto operator<=>(const MatchKey&) const = default;
};
struct MatchAnswer {
    bool found;
    std::string path;
    int index;
};

std::map<MatchKey, MatchAnswer>& Matches()
{
    static auto* matches = new std::map<MatchKey, MatchAnswer>();
    return *matches;
}

// Failed matches are stored too, so a family that is not installed is not sorted again on every
// font creation.
bool MatchFace(const char* family, int charSet, int weight, bool italic, std::string* path, int* index)
{
    const char* language = CharsetLanguage(charSet);
    // The weight is reduced to the same two classes MatchFaceUncached uses, so the key matches
    // what the answer depends on.
    MatchKey key{family ? family : "", language ? language : "", weight >= 600, italic};
    auto found = Matches().find(key);
    if (found == Matches().end()) {
        MatchAnswer answer{false, {}, 0};
        answer.found = MatchFaceUncached(family, charSet, weight, italic, &answer.path, &answer.index, nullptr);
        // The iterator from emplace points at the new entry, so the answer is read back through
        // the same path as a stored one.
        found = Matches().emplace(std::move(key), std::move(answer)).first;
    }
    if (!found->second.found) return false;
    *path = found->second.path;
    *index = found->second.index;
    return true;
}

// Fills facts from the face and stores the face last. On any failure facts.face stays null.
// SharedFaceOf opens each face only when it first adds the entry, so a file that cannot be opened
// fails every later MakeFont without a retry.
void OpenSharedFace(SharedFace& facts, const std::string& path, int index)
{
    FT_Face face = nullptr;
    if (FT_New_Face(gLibrary, path.c_str(), index, &face) != 0) return;
    // Non-scalable faces are closed and rejected, because the metrics are computed from design
    // units.
    if (!FT_IS_SCALABLE(face)) {
        FT_Done_Face(face);
        return;
    }
    facts.bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
    facts.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    facts.fixedWidth = FT_IS_FIXED_WIDTH(face);
    // Only an OS/2 table whose version is not 0xFFFF is used; otherwise the win metrics and the
    // average width stay 0.
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
        facts.winAscent = static_cast<int16_t>(os2->usWinAscent);
        facts.winDescent = static_cast<int16_t>(os2->usWinDescent);
        facts.averageWidth = os2->xAvgCharWidth;
    }
    facts.unitsPerEm = face->units_per_EM;
    facts.ascender = face->ascender;
    facts.descender = face->descender;
    facts.lineHeight = face->height;
    facts.maxAdvance = face->max_advance_width;
    facts.box = face->bbox;
    facts.face = face;
}

// The shared face of a font file. Callers hold gMutex.
SharedFace& SharedFaceOf(const std::string& path, int index)
{
    // Keyed by file path and face index. std::map nodes do not move when entries are added, and
    // none is removed, so the SharedFace pointers held by fonts stay valid. try_emplace builds the
    // entry in place, which the non-movable mutex requires.
    static auto* faces = new std::map<std::pair<std::string, int>, SharedFace>();
    auto [found, added] = faces->try_emplace(std::make_pair(path, index));
    if (added) OpenSharedFace(found->second, path, index);
    return found->second;
}

// Fills the GDI metrics and the em size for the requested height.
bool SetUpMetrics(FontObject* font, const SharedFace& face)
{
    // Uses the OS/2 win ascent and descent first, and the hhea ascender and descender when the
    // first pair spans nothing.
    double ascent = face.winAscent, descent = face.winDescent;
    if (ascent + descent <= 0) {
        ascent = face.ascender;
        descent = -face.descender;
    }
    // False when no vertical span exists or the design units are 0; MakeFont then deletes the
    // font.
    if (ascent + descent <= 0 || face.unitsPerEm == 0) return false;
    const double units = ascent + descent;
    // Positive lfHeight is a cell height and negative is an em height. Example: unitsPerEm 2048,
    // winAscent 1854, winDescent 434, so units is 2288. lfHeight 16 gives em 16*2048/2288 = 14.32.
    // lfHeight -16 gives em 16 and a cell height of round(16*2288/2048) = 18.
    int height = font->logFont.lfHeight;
    double em;
    if (height == 0) height = kDefaultCellHeight;
    if (height > 0) {
        em = height * face.unitsPerEm / units;
    } else {
        em = -height;
        height = static_cast<int>(std::lround(em * units / face.unitsPerEm));
    }
    // At least one pixel, so charSize is never below 64.
    if (em < 1) em = 1;
    // From the example, 14.32 * 64 = 916.6, which rounds to 917.
    font->charSize = static_cast<FT_F26Dot6>(std::lround(em * 64));
    TEXTMETRICW& tm = font->metrics;
    tm = TEXTMETRICW{};
    tm.tmHeight = height;
    // The ascent is rounded, and the descent takes the remainder so that the two always add up to
    // the height. Example: 16*1854/2288 = 12.97, which gives ascent 13 and descent 3.
    tm.tmAscent = static_cast<LONG>(std::lround(height * ascent / units));
    tm.tmDescent = height - tm.tmAscent;
    // The cell height minus the rounded em, never below 0. Example: 16 - 14 = 2.
    tm.tmInternalLeading = std::max<LONG>(0, height - static_cast<LONG>(std::lround(em)));
    const double scale = em / face.unitsPerEm;
    // External leading is the part of the hhea line span (ascender to descender plus any positive
    // line gap) that exceeds the span used for the cell, scaled to pixels and never below 0.
    const double lineGap = face.lineHeight - (face.ascender - face.descender);
    const double hheaSpan = face.ascender - face.descender + std::max(0.0, lineGap);
    tm.tmExternalLeading = std::max<LONG>(0, static_cast<LONG>(std::lround((hheaSpan - units) * scale)));
    const double boxWidth = static_cast<double>(face.box.xMax - face.box.xMin);
    const double widest = std::max<double>(face.maxAdvance, boxWidth);
    // In 26.6 units, em/24 with a minimum of one pixel. Example: em 48 gives 128 (2 px); em 14.32
    // gives 38, which is raised to 64.
    font->emboldenStrength = font->syntheticBold ? std::max<FT_Pos>(64, static_cast<FT_Pos>(em * 64 / 24)) : 0;
    // The wider of the largest advance and the bounding box, rounded up to whole pixels, plus the
    // embolden strength rounded up to whole pixels. RenderGlyph adds the same strength to each
    // advance.
    tm.tmMaxCharWidth =
        static_cast<LONG>(std::ceil(widest * scale)) + static_cast<LONG>((font->emboldenStrength + 63) / 64);
    // Synthetic slant adds 20% of the cell height, rounded up: a height of 16 adds 4.
    if (font->syntheticItalic) tm.tmMaxCharWidth += static_cast<LONG>(std::ceil(height * 0.2));
    const int16_t average = face.averageWidth;
    // The OS/2 average width scaled to pixels, or half the maximum width when that value is 0 or
    // absent.
    tm.tmAveCharWidth = average > 0 ? static_cast<LONG>(std::lround(average * scale)) : tm.tmMaxCharWidth / 2;
    tm.tmWeight = font->logFont.lfWeight ? font->logFont.lfWeight : FW_NORMAL;
    tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFFFC;
    tm.tmDefaultChar = 0x30FB;
    tm.tmBreakChar = 0x20;
    tm.tmItalic = font->logFont.lfItalic ? 1 : 0;
    tm.tmPitchAndFamily = face.fixedWidth ? 0 : 1;  // GDI's bit means "variable"
    tm.tmCharSet = font->logFont.lfCharSet;
    return true;
}

// Runs entirely under gMutex. The steps are: apply the alias, match the requested family and
// language, then fall back to any family with no language, open the shared face, pick synthetic
// styles, compute metrics, and register. Each failure returns null and leaves nothing registered.
FontObject* MakeFont(const LOGFONTW& logFont)
{
    std::lock_guard<std::mutex> guard(gMutex);
    if (!EnsureLibraries()) return nullptr;
    const std::u16string name = FaceOf(logFont.lfFaceName, LF_FACESIZE);
    std::string family;
    if (const char* alias = AliasFamily(name)) family = alias;
    else family = KyPlatform::Utf16ToUtf8(name.c_str());
    const bool italic = logFont.lfItalic != 0;
    std::string path;
    int index = 0;
    // The second attempt drops both the family and the language, so only the weight and slant
    // still guide the match.
    if (!MatchFace(family.c_str(), logFont.lfCharSet, logFont.lfWeight, italic, &path, &index) &&
        !MatchFace(nullptr, DEFAULT_CHARSET, logFont.lfWeight, italic, &path, &index))
        return nullptr;
    SharedFace& facts = SharedFaceOf(path, index);
    // A face that failed to open stays null in its stored entry, so every font on that file fails
    // here.
    if (!facts.face) return nullptr;
    auto* font = new FontObject;
    font->logFont = logFont;
    font->path = path;
    font->shared = &facts;
    // For example, a request for weight 700 matched to a regular face is emboldened when glyphs
    // are drawn.
    font->syntheticBold = logFont.lfWeight >= 600 && !facts.bold;
    font->syntheticItalic = italic && !facts.italic;
    if (!SetUpMetrics(font, facts)) {
        delete font;
        return nullptr;
    }
    // The font is registered only after its metrics succeed, so AsFont never returns a partly
    // built font.
    Live().insert(font);
    return font;
}

// The font's face set to the font's size (its size object is made on first
// use); null when the size cannot be set. Callers hold the face's lock.
FT_Face SizedFace(FontObject* font)
{
    // A FreeType face has one active size at a time, and other fonts on the same face may have
    // activated theirs. So every call activates this font's size again, and the face lock must be
    // held from here through loading and reading the glyph.
    FT_Face face = font->shared->face;
    if (!font->size && !font->sizeFailed) {
        FT_Size size = nullptr;
        if (FT_New_Size(face, &size) != 0) size = nullptr;
        // The size is set once, at 72 dpi, so charSize in 26.6 points equals pixels. A size that
        // cannot be activated or set is freed again.
        if (size && (FT_Activate_Size(size) != 0 || FT_Set_Char_Size(face, 0, font->charSize, 72, 72) != 0)) {
            FT_Done_Size(size);
            size = nullptr;
        }
        font->size = size;
        font->sizeFailed = size == nullptr;
    }
    if (!font->size || FT_Activate_Size(font->size) != 0) return nullptr;
    return face;
}

// Callers hold gMutex, which guards Live(). Null for a null object or one that is not registered.
FontObject* AsFont(const void* object)
{
    return object && Live().count(object) ? static_cast<FontObject*>(const_cast<void*>(object)) : nullptr;
}

// Made on the first call; C++ runs the initializer once even with concurrent first calls. It stays
// null if MakeFont fails. MakeFont takes gMutex, so this must never be called with gMutex held;
// DcFont and FontSelect call it outside their locked sections.
FontObject* StockFont()
{
    static FontObject* stock = [] {
        LOGFONTW logFont{};
        logFont.lfHeight = kDefaultCellHeight;
        logFont.lfWeight = FW_NORMAL;
        logFont.lfCharSet = SHIFTJIS_CHARSET;
        // sizeof on the char16_t literal counts the terminator, so the terminator is copied too.
        std::memcpy(logFont.lfFaceName, u"ＭＳ ゴシック", sizeof(u"ＭＳ ゴシック"));
        FontObject* font = MakeFont(logFont);
        if (font) font->stock = true;
        return font;
    }();
    return stock;
}

// The font of a context (the stock font when none was selected).
FontObject* DcFont(HDC dc)
{
    {
        // The lock is scoped so gMutex is released before StockFont, which may take gMutex itself.
        std::lock_guard<std::mutex> guard(gMutex);
        auto found = Dcs().find(dc);
        if (found != Dcs().end() && found->second.font) return found->second.font;
    }
    return StockFont();
}

// Loads and renders one glyph into the face's slot; false when the face has
// no such glyph image. The face is sized (SizedFace).
bool RenderGlyph(FontObject* font, FT_UInt glyphIndex, FT_Render_Mode mode, bool* empty = nullptr)
{
    // The caller holds the face lock and has called SizedFace. The result is left in the face's
    // glyph slot, which all fonts of the face share.
    FT_Face face = font->shared->face;
    // Bitmaps are refused so that the glyph is an outline, which emboldening and shearing need.
    // The target selects hinting for mono or gray output.
    const FT_Int32 flags =
        FT_LOAD_NO_BITMAP | (mode == FT_RENDER_MODE_MONO ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    if (FT_Load_Glyph(face, glyphIndex, flags) != 0) return false;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    // FreeType renders an empty outline as one blank pixel; GDI gives none.
    if (empty) *empty = slot->outline.n_points == 0;
    // The advance grows by the same strength, so the following glyphs move over by the added
    // width.
    if (font->syntheticBold) {
        FT_Outline_Embolden(&slot->outline, font->emboldenStrength);
        slot->advance.x += font->emboldenStrength;
    }
    if (font->syntheticItalic) {
        // A 16.16 matrix that keeps both scales at one and shifts x in proportion to y, which
        // slants the outline.
        FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};
        FT_Outline_Transform(&slot->outline, &shear);
    }
    return FT_Render_Glyph(slot, mode) == 0;
}

}  // namespace

// The handle is the FontObject address; null for a null LOGFONTW or when MakeFont fails.
HFONT CreateFontIndirectW(const LOGFONTW* logFont)
{
    if (!logFont) return nullptr;
    return reinterpret_cast<HFONT>(MakeFont(*logFont));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, const WCHAR* faceName)
{
    LOGFONTW logFont{};
    logFont.lfHeight = height;
    logFont.lfWidth = width;
    logFont.lfEscapement = escapement;
    logFont.lfOrientation = orientation;
    logFont.lfWeight = weight;
    // The flags are reduced to 0 or 1, whatever nonzero value the caller passed.
    logFont.lfItalic = static_cast<BYTE>(italic ? 1 : 0);
    logFont.lfUnderline = static_cast<BYTE>(underline ? 1 : 0);
    logFont.lfStrikeOut = static_cast<BYTE>(strikeOut ? 1 : 0);
    logFont.lfCharSet = static_cast<BYTE>(charSet);
    logFont.lfOutPrecision = static_cast<BYTE>(outPrecision);
    logFont.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    logFont.lfQuality = static_cast<BYTE>(quality);
    logFont.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    // At most LF_FACESIZE-1 units are copied, and the value-initialized array keeps the last slot
    // zero, so the name is always terminated. Longer names are cut short.
    if (faceName)
        for (int i = 0; i < LF_FACESIZE - 1 && faceName[i]; ++i) logFont.lfFaceName[i] = faceName[i];
    return CreateFontIndirectW(&logFont);
}

// FALSE also when the context has no font and the stock font could not be made.
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics)
{
    FontObject* font = DcFont(dc);
    if (!font || !metrics) return FALSE;
    *metrics = font->metrics;
    return TRUE;
}

DWORD GetGlyphOutlineW(HDC dc, UINT character, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize, void* buffer,
                       const MAT2*)
{
    FontObject* font = DcFont(dc);
    if (!font || !metrics) return GDI_ERROR;
    // The glyph-index flag is removed before the format is compared. When that flag is set,
    // character is used directly as a glyph index.
    const UINT kind = format & ~static_cast<UINT>(GGO_GLYPH_INDEX);
    if (kind != GGO_METRICS && kind != GGO_BITMAP && kind != GGO_GRAY2_BITMAP && kind != GGO_GRAY4_BITMAP &&
        kind != GGO_GRAY8_BITMAP)
        return GDI_ERROR;
    // The lock is held from sizing through reading the slot, because the slot is shared by every
    // font on the face.
    std::lock_guard<std::mutex> guard(font->shared->lock);
    FT_Face face = SizedFace(font);
    if (!face) return GDI_ERROR;
    const FT_UInt glyphIndex = (format & GGO_GLYPH_INDEX) ? character : FT_Get_Char_Index(face, character);
    bool empty = false;
    // GGO_BITMAP is rendered as mono. The gray formats are rendered as 8-bit coverage and rescaled
    // below.
    if (!RenderGlyph(font, glyphIndex, kind == GGO_BITMAP ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL, &empty))
        return GDI_ERROR;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    // A glyph with no outline points is reported as zero-sized, although FreeType renders it as
    // one blank pixel.
    const UINT width = empty ? 0 : bitmap.width, rows = empty ? 0 : bitmap.rows;
    *metrics = GLYPHMETRICS{};
    // The black box is never smaller than 1 by 1, even though an empty glyph returns no bitmap
    // bytes.
    metrics->gmBlackBoxX = width ? width : 1;
    metrics->gmBlackBoxY = rows ? rows : 1;
    metrics->gmptGlyphOrigin.x = slot->bitmap_left;
    metrics->gmptGlyphOrigin.y = slot->bitmap_top;
    // The 26.6 advance is rounded to the nearest pixel. Example: 600, plus 32, shifted right by 6,
    // gives 9.
    metrics->gmCellIncX = static_cast<int16_t>((slot->advance.x + 32) >> 6);
    metrics->gmCellIncY = 0;
    if (kind == GGO_METRICS) return 0;
    if (width == 0 || rows == 0) return 0;
    // Rows are padded to 4 bytes. For width 10, a mono row is ((10+31)/32)*4 = 4 bytes and a gray
    // row is 12 bytes.
    const UINT pitch = kind == GGO_BITMAP ? ((width + 31) / 32) * 4 : (width + 3) & ~3u;
    const DWORD size = pitch * rows;
    // A null buffer asks only for the size the bitmap needs.
    if (!buffer) return size;
    if (bufferSize < size) return GDI_ERROR;
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, size);
    // The gray formats range from 0 to 4, 16 or 64 in turn.
    const int top = kind == GGO_GRAY2_BITMAP ? 4 : kind == GGO_GRAY4_BITMAP ? 16 : 64;
    for (UINT y = 0; y < rows; ++y) {
        const uint8_t* source = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
        uint8_t* row = out + y * pitch;
        if (kind == GGO_BITMAP) {
            // Only the bytes that hold pixels are copied; the row padding stays zero from the
            // memset.
            std::memcpy(row, source, (width + 7) / 8);
        } else {
            // Scales 0..255 to 0..top with rounding. Example: coverage 128 with top 64 gives
            // (8192+127)/255 = 32.
            for (UINT x = 0; x < width; ++x) row[x] = static_cast<uint8_t>((source[x] * top + 127) / 255);
        }
    }
    return size;
}

// Sums the rounded advances and, when GCP_GLYPHSHAPE is set, stores glyph indices. Returns the
// width in the low 16 bits and the cell height in the high 16 bits; 0 on bad input or when the
// size cannot be set.
DWORD GetCharacterPlacementW(HDC dc, const WCHAR* text, int count, int, GCP_RESULTSW* results, DWORD flags)
{
    FontObject* font = DcFont(dc);
    if (!font || !text || count <= 0 || !results) return 0;
    std::lock_guard<std::mutex> guard(font->shared->lock);
    FT_Face face = SizedFace(font);
    if (!face) return 0;
    UINT written = 0;
    int width = 0;
    for (int i = 0; i < count; ++i) {
        uint32_t code = text[i];
        // A high surrogate followed by a low one is combined. Example: D83D, DE00 gives 0x10000 +
        // (0x3D<<10) + 0x200 = 0x1F600. An unpaired surrogate is looked up as it is.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        const FT_UInt glyph = FT_Get_Char_Index(face, code);
        if ((flags & GCP_GLYPHSHAPE) && results->lpGlyphs && written < results->nGlyphs)
            results->lpGlyphs[written] = static_cast<WCHAR>(glyph);
        // Only the advance is needed, so the glyph is loaded without rendering. A glyph that fails
        // to load adds no width.
        if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_BITMAP) == 0) width += (face->glyph->advance.x + 32) >> 6;
        // Counts one output position per character or surrogate pair.
        ++written;
    }
    // nGlyphs is lowered to the entries actually written and is never raised.
    if (results->lpGlyphs) results->nGlyphs = std::min(written, results->nGlyphs);
    return static_cast<DWORD>(width & 0xFFFF) | static_cast<DWORD>(font->metrics.tmHeight) << 16;
}

// Each UTF-16 unit is looked up alone, with no surrogate pairing. Count 0 gives width 0 and the
// cell height without sizing the face.
BOOL GetTextExtentPoint32W(HDC dc, const WCHAR* text, int count, SIZE* size)
{
    FontObject* font = DcFont(dc);
    if (!font || !size || count < 0 || (!text && count)) return FALSE;
    std::lock_guard<std::mutex> guard(font->shared->lock);
    FT_Face face = count > 0 ? SizedFace(font) : nullptr;
    if (count > 0 && !face) return FALSE;
    int width = 0;
    for (int i = 0; i < count; ++i) {
        const FT_UInt glyph = FT_Get_Char_Index(face, text[i]);
        if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_BITMAP) == 0) width += (face->glyph->advance.x + 32) >> 6;
    }
    size->cx = width;
    size->cy = font->metrics.tmHeight;
    return TRUE;
}

namespace {

// Sets one drawing setting of a device context; gives the one it replaces.
template <class T>
T ExchangeDcSetting(HDC dc, T DcState::*setting, T value)
{
    std::lock_guard<std::mutex> guard(gMutex);
    // operator[] creates a default DcState for an unseen context, so the first call returns black
    // text, a white background or OPAQUE.
    return std::exchange(Dcs()[dc].*setting, value);
}

}  // namespace

COLORREF SetTextColor(HDC dc, COLORREF colour) { return ExchangeDcSetting(dc, &DcState::textColour, colour); }

COLORREF SetBkColor(HDC dc, COLORREF colour) { return ExchangeDcSetting(dc, &DcState::backColour, colour); }

int SetBkMode(HDC dc, int mode) { return ExchangeDcSetting(dc, &DcState::backMode, mode); }

// Draws only into an 8-bit DIB section selected into the context. The red byte of each colour is
// written as the pixel value, and glyphs are rendered in mono.
BOOL TextOutW(HDC dc, int x, int y, const WCHAR* text, int count)
{
    FontObject* font = DcFont(dc);
    HBITMAP bitmap = KyPlatform::DcSelectedBitmap(dc);
    BITMAPINFOHEADER header{};
    void* bits = nullptr;
    if (!font || !text || count < 0 || !KyPlatform::DibSectionQuery(bitmap, &header, &bits) || header.biBitCount != 8)
        return FALSE;
    // The settings are copied under gMutex and then used without it. An unseen context keeps the
    // defaults.
    DcState state;
    {
        std::lock_guard<std::mutex> guard(gMutex);
        auto found = Dcs().find(dc);
        if (found != Dcs().end()) state = found->second;
    }
    const int width = header.biWidth, height = std::abs(header.biHeight);
    // DIB rows are padded to 4 bytes: width 10 gives 12.
    const int pitch = ((width * 8 + 31) / 32) * 4;
    auto* pixels = static_cast<uint8_t*>(bits);
    auto pixel = [&](int px, int py) -> uint8_t* {
        if (px < 0 || py < 0 || px >= width || py >= height) return nullptr;
        // A negative biHeight means the rows run top-down; otherwise row py is counted from the
        // bottom.
        return pixels + static_cast<ptrdiff_t>(header.biHeight < 0 ? py : height - 1 - py) * pitch + px;
    };
    SIZE extent{};
    // GetTextExtentPoint32W takes the face lock itself, and std::mutex is not recursive, so the
    // background fill must come before the lock below.
    if (state.backMode == OPAQUE && GetTextExtentPoint32W(dc, text, count, &extent))
        for (int py = y; py < y + extent.cy; ++py)
            for (int px = x; px < x + extent.cx; ++px)
                if (uint8_t* p = pixel(px, py)) *p = GetRValue(state.backColour);
    std::lock_guard<std::mutex> guard(font->shared->lock);
    FT_Face face = count > 0 ? SizedFace(font) : nullptr;
    if (count > 0 && !face) return FALSE;
    int pen = x;
    for (int i = 0; i < count; ++i) {
        // A glyph that cannot be rendered is skipped and does not advance the pen.
        if (!RenderGlyph(font, FT_Get_Char_Index(face, text[i]), FT_RENDER_MODE_MONO)) continue;
        const FT_GlyphSlot slot = face->glyph;
        for (unsigned row = 0; row < slot->bitmap.rows; ++row)
            for (unsigned column = 0; column < slot->bitmap.width; ++column) {
                // Mono rows keep the leftmost pixel in the high bit of each byte.
                const uint8_t byte = slot->bitmap.buffer[row * slot->bitmap.pitch + column / 8];
                if (!(byte & (0x80 >> (column % 8)))) continue;
                // The baseline is at y plus tmAscent; bitmap_top is the glyph's height above the
                // baseline.
                if (uint8_t* p = pixel(pen + slot->bitmap_left + static_cast<int>(column),
                                       y + font->metrics.tmAscent - slot->bitmap_top + static_cast<int>(row)))
                    *p = GetRValue(state.textColour);
            }
        pen += static_cast<int>((slot->advance.x + 32) >> 6);
    }
    return TRUE;
}

namespace {

// The scalable families installed for a character set's language, then the
// Windows names of the faces that stand in for them. Listed once per
// character set and kept (never changed afterwards, so a caller may read
// the list after dropping gMutex). Callers hold gMutex.
const std::vector<std::u16string>& InstalledFamilies(int charSet)
{
    // Never destroyed. Inserting does not move existing std::map nodes, so the references this
    // returns stay valid.
    static auto* lists = new std::map<int, std::vector<std::u16string>>();
    auto kept = lists->find(charSet);
    if (kept != lists->end()) return kept->second;
    std::vector<std::u16string> names;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (const char* language = CharsetLanguage(charSet))
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    // The set removes duplicate names and orders them by byte value. Installed names are listed in
    // that order, then the aliases.
    std::set<std::string> families;
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* name = nullptr;
            for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &name) == FcResultMatch; ++n)
                families.insert(reinterpret_cast<const char*>(name));
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    for (const std::string& family : families) names.push_back(KyPlatform::Utf8ToUtf16(family));
    // Each alias is added only when its family is installed, and only for Shift JIS or the default
    // character set.
    if (charSet == SHIFTJIS_CHARSET || charSet == DEFAULT_CHARSET)
        for (const FaceAlias& alias : kAliases)
            if (families.count(alias.family)) names.push_back(alias.windowsName);
    return lists->emplace(charSet, std::move(names)).first->second;
}

}  // namespace

// An empty face name lists every family; otherwise only an exact match is reported. The callback
// runs without gMutex held and receives zeroed metrics. Returns 0 when setup fails or the callback
// returns 0, and 1 otherwise.
int EnumFontFamiliesExW(HDC, LOGFONTW* logFont, FONTENUMPROCW procedure, LPARAM param, DWORD)
{
    if (!logFont || !procedure) return 0;
    const std::u16string filter = FaceOf(logFont->lfFaceName, LF_FACESIZE);
    const std::vector<std::u16string>* names;
    {
        std::lock_guard<std::mutex> guard(gMutex);
        if (!EnsureLibraries()) return 0;
        names = &InstalledFamilies(logFont->lfCharSet);
    }
    for (const std::u16string& name : *names) {
        if (!filter.empty() && name != filter) continue;
        ENUMLOGFONTEXW entry{};
        entry.elfLogFont.lfCharSet = logFont->lfCharSet;
        // Both copies are cut one unit short of their arrays, so the zeroed last slot keeps the
        // names terminated.
        for (size_t i = 0; i < name.size() && i < LF_FACESIZE - 1; ++i) entry.elfLogFont.lfFaceName[i] = name[i];
        for (size_t i = 0; i < name.size() && i < LF_FULLFACESIZE - 1; ++i) entry.elfFullName[i] = name[i];
        TEXTMETRICW metrics{};
        if (!procedure(reinterpret_cast<const LOGFONTW*>(&entry), &metrics, TRUETYPE_FONTTYPE, param)) return 0;
    }
    return 1;
}

namespace KyPlatform {

bool FontIs(HGDIOBJ object)
{
    std::lock_guard<std::mutex> guard(gMutex);
    return AsFont(object) != nullptr;
}

// StockFont is called before gMutex is locked, since it may take the lock itself. An unknown
// object returns null and leaves the context unchanged. Otherwise this returns the previous font,
// or the stock font when none was selected.
HGDIOBJ FontSelect(HDC dc, HGDIOBJ object)
{
    FontObject* stock = StockFont();
    std::lock_guard<std::mutex> guard(gMutex);
    FontObject* font = AsFont(object);
    if (!font) return nullptr;
    DcState& state = Dcs()[dc];
    FontObject* previous = state.font ? state.font : stock;
    state.font = font;
    return previous;
}

void FontDcForget(HDC dc)
{
    std::lock_guard<std::mutex> guard(gMutex);
    Dcs().erase(dc);
}

// The stock font is refused. Under gMutex the font is unregistered and cleared from every context,
// which then falls back to the stock font. Its size object belongs to the shared face, so it is
// freed under the face lock.
bool FontDelete(HGDIOBJ object)
{
    FontObject* font;
    {
        std::lock_guard<std::mutex> guard(gMutex);
        font = AsFont(object);
        if (!font || font->stock) return false;
        Live().erase(font);
        for (auto& [dc, state] : Dcs())
            if (state.font == font) state.font = nullptr;
    }
    if (font->size) {
        std::lock_guard<std::mutex> guard(font->shared->lock);
        FT_Done_Size(font->size);
    }
    delete font;
    return true;
}

// A copy of the matched file path; empty for a handle that is not a live font.
std::string FontFilePath(HFONT handle)
{
    std::lock_guard<std::mutex> guard(gMutex);
    FontObject* font = AsFont(handle);
    return font ? font->path : std::string();
}

}  // namespace KyPlatform
