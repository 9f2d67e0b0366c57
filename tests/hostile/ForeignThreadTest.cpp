// Graphics calls from a thread that is neither the main thread nor a loader
// thread, on the running engine (software renderer, Direct3D 11 and
// Direct3D 9). The calls are every function that the public headers of the
// graphics groups declare, read from the headers themselves: each is either
// called from the second thread, where it must give -1 (or nothing), log the
// refusal line once and leave the main thread's state as it was, or named as
// a pure query that may answer any thread. A function of the headers in
// neither list, or a name in a list that the headers no longer declare,
// fails. After the second thread the main thread's mask is still enabled, a
// mask pass still composites, and what the main thread made still draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineRenderers.h"
#include "GraphicsTestSupport.h"
#include "HostileGraphs.h"
#include "KyTestSupport.h"
#include "LogTestSupport.h"
#include "ModelBuilder.h"
#include "MovieClips.h"
#include "filter/KyGraphFilter.h"
#include "font/KyFont.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsDraw.h"
#include "graphics/KyGraphicsMask.h"
#include "graphics/KyGraphicsMode.h"
#include "graphics/KyGraphicsRestore.h"
#include "graphics/KyGraphicsShader.h"
#include "graphics/KyGraphicsView.h"
#include "handle/KyHandle.h"
#include "model/KyModel.h"
#include "model/KyModelMatrix.h"
#include "model/KyModelPhysics.h"
#include "movie/KyMovie.h"
#include "movie/KyMovieTheora.h"

namespace {

using namespace KyLib;
using namespace KyTest::Renderers;

// The public headers of the graphics groups: the core (start-up, settings,
// targets, presentation, screen modes), graphs and movies into graphs,
// drawing, masks, camera and lights, shaders, restore, soft images, filters,
// fonts and models. Not among them: the *Internal.h headers, the dispatch
// table (KyGfxDispatch.h), the back ends' shared pieces (KyGraphRotation.h,
// KyGraphFilterBodies.h, KyModelBackend.h, KyModelBlocks.h, the model back
// ends' headers) and the movie module's own headers, whose calls are not
// graphics calls (a movie reaches the device only through the graph it
// feeds).
constexpr const char* kPublicHeaders[] = {
    "graphics/KyGraphics.h",
    "graphics/KyGraph.h",
    "graphics/KyGraphicsDraw.h",
    "graphics/KyGraphicsMask.h",
    "graphics/KyGraphicsView.h",
    "graphics/KyGraphicsShader.h",
    "graphics/KyGraphicsRestore.h",
    "graphics/KyGraphicsMode.h",
    "graphics/KySoftImage.h",
    "filter/KyGraphFilter.h",
    "font/KyFont.h",
    "model/KyModel.h",
    "model/KyModelMatrix.h",
    "model/KyModelPhysics.h",
};
// The other headers of the graphics groups' folders; a header in neither
// list fails the lists' test, so a new one cannot be passed over.
constexpr const char* kNotPublicHeaders[] = {
    "graphics/KyGfxDispatch.h",
    "graphics/KyGraphicsInternal.h",
    "graphics/KyGraphRotation.h",
    "filter/KyGraphFilterBodies.h",
    "font/KyFontInternal.h",
    "model/KyModelBackend.h",
    "model/KyModelBlocks.h",
    "model/KyModelD3D11.h",
    "model/KyModelD3D9.h",
    "model/KyModelInternal.h",
    "movie/KyMovie.h",
    "movie/KyMovieFilter.h",
    "movie/KyMovieTheora.h",
};
// The folders whose .h files the lists test scans. Every header found at the top level of one of
// them must be named exactly once, either in kPublicHeaders or in kNotPublicHeaders.
// directory_iterator does not descend, so subfolders are not scanned.
constexpr const char* kGroupFolders[] = {"graphics", "filter", "font", "model", "movie"};

// ---- The functions a header declares ---------------------------------------------------

// The text without comments, string literals and preprocessor lines.
std::string StripHeader(const std::string& text)
{
    // The kept text. Each string or character literal becomes one space, so the tokens on either
    // side of it stay apart.
    std::string out;
    // True while only spaces and tabs have come since the last newline. A '#' starts a
    // preprocessor line only then, and such a line is dropped up to its newline. The walk there
    // steps two characters over a backslash, so a line continued with a trailing backslash is
    // dropped whole. It starts true so a '#' on the very first line counts too.
    bool lineStart = true;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        // A line comment stops before its newline. The newline is then copied by the last branch,
        // which resets lineStart.
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 2;
        } else if (c == '"' || c == '\'') {
            // Scans to the matching quote. A backslash skips the character after it, so "a\"b"
            // ends only at its last quote.
            for (++i; i < text.size() && text[i] != c; ++i)
                if (text[i] == '\\') ++i;
            // Steps past the closing quote, or past the end if there is none; the outer loop's
            // bound then stops the walk.
            ++i;
            // The single space that stands for the whole literal, so extern "C" void f() still
            // gives the tokens extern, void, f.
            out += ' ';
        } else if (c == '#' && lineStart) {
            while (i < text.size() && text[i] != '\n') i += text[i] == '\\' ? 2 : 1;
        } else {
            // A newline reopens a line start. Any character other than space or tab closes it, so
            // "  #define" counts as a preprocessor line but "x #" does not.
            if (c == '\n') lineStart = true;
            else if (c != ' ' && c != '\t') lineStart = false;
            out += c;
            ++i;
        }
    }
    return out;
}

// Splits stripped text into tokens. A name (letter or underscore, then letters, digits,
// underscores) is one token, "::" is one token, and every other non-space character is a token of
// its own. Digits are therefore single tokens: "1.5f" gives "1", ".", "5", "f".
std::vector<std::string> Tokens(const std::string& text)
{
    std::vector<std::string> tokens;
    for (size_t i = 0; i < text.size();) {
        // The cast to unsigned char keeps std::isspace and std::isalpha defined for bytes above
        // 127, such as UTF-8 in a header.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (std::isalpha(c) || c == '_') {
            // j runs to the first character that cannot continue a name.
            size_t j = i;
            while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
            tokens.push_back(text.substr(i, j - i));
            i = j;
        } else if (c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
            tokens.emplace_back("::");
            i += 2;
        } else {
            // Every other character, each digit included, becomes a one-character token.
            tokens.emplace_back(1, static_cast<char>(c));
            ++i;
        }
    }
    return tokens;
}

// True for a token that begins with a letter or underscore. Since Tokens never starts a name with
// a digit, this tells names apart from punctuation and digits.
bool IsIdentifier(const std::string& t)
{
    return !t.empty() && (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_');
}

// The names of the functions declared or defined at namespace scope (not
// members, not function-pointer types or variables). The names of the
// dispatch layer (Gfx...) are the back ends' side, not public calls.
std::set<std::string> DeclaredFunctions(const std::string& text)
{
    // Words that can stand before '(' without naming a function, as in sizeof(x) or
    // static_assert(...). A '(' after them is skipped.
    static const std::set<std::string> kNotNames = {"static_assert", "decltype", "sizeof",   "alignof", "alignas",
                                                    "noexcept",      "return",   "operator", "if",      "while",
                                                    "for",           "switch",   "template"};
    // Built-in types. A '(' right after one opens a declarator, not a parameter list. Only the
    // form type (*name(...)) is taken, with name as the function. A function-pointer declaration
    // such as void (*cb)(int) has ')' where that form needs '(', so it gives no name.
    static const std::set<std::string> kTypes = {"void", "int",  "float",    "double", "char",
                                                 "bool", "auto", "unsigned", "long",   "short"};
    // The token stream with comments, literals and preprocessor lines already removed.
    const std::vector<std::string> t = Tokens(StripHeader(text));
    std::set<std::string> names;
    // One entry per open '{', true when a namespace opened it. A '(' is considered only while
    // every open brace is a namespace's. Class members, calls inside function bodies and anything
    // in an initialiser's braces are therefore passed over.
    std::vector<bool> braces;  // true: a namespace's
    // Parenthesis depth. Only a '(' at depth zero can open a declared function's parameters. A
    // function-pointer parameter such as the (*g) in void f(int (*g)(int)) sits at depth one and
    // is skipped.
    int parens = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        // Looks ahead to the first '{', ';' or '='. "namespace a::b {" and "namespace {" open a
        // namespace brace. "using namespace x;" and "namespace a = b;" open none and fall through
        // as ordinary tokens.
        if (t[i] == "namespace") {
            size_t j = i + 1;
            while (j < t.size() && t[j] != "{" && t[j] != ";" && t[j] != "=") ++j;
            if (j < t.size() && t[j] == "{") {
                braces.push_back(true);
                // Jumps onto the namespace's '{', so the general '{' branch does not also push a
                // false entry for it.
                i = j;
                continue;
            }
        }
        // Any other brace (class, enum, function body, initialiser) blocks the search until its
        // '}'.
        if (t[i] == "{") {
            braces.push_back(false);
        } else if (t[i] == "}") {
            // The guard keeps a stray '}' from popping an empty stack.
            if (!braces.empty()) braces.pop_back();
        } else if (t[i] == ")") {
            --parens;
        } else if (t[i] == "(") {
            // Decided before the depth is raised, so the check sees the depth outside this
            // parenthesis.
            const bool atNamespaceScope = parens == 0 && std::find(braces.begin(), braces.end(), false) == braces.end();
            ++parens;
            // Skipped when the '(' is not at namespace scope or is the first token. It is also
            // skipped when the token before it is not a name, as in the ")(" of a function type,
            // or is one of kNotNames.
            if (!atNamespaceScope || i == 0 || !IsIdentifier(t[i - 1]) || kNotNames.count(t[i - 1])) continue;
            // Skipped when the name is qualified (a member defined outside its class) or follows
            // '=', ',' or '('. There the parenthesis is a call that initialises a variable or a
            // function type in an alias such as using Fn = void(int), not a declaration.
            if (i >= 2 && (t[i - 2] == "::" || t[i - 2] == "=" || t[i - 2] == "(" || t[i - 2] == ",")) continue;
            std::string name = t[i - 1];
            // A function returning a pointer to an array: type (*name(...))[n].
            if (kTypes.count(name)) {
                if (i + 3 < t.size() && t[i + 1] == "*" && IsIdentifier(t[i + 2]) && t[i + 3] == "(") name = t[i + 2];
                else continue;
            }
            // rfind at position 0 tests for the "Gfx" prefix, so the dispatch layer's names never
            // reach the lists.
            if (name.rfind("Gfx", 0) == 0) continue;
            // A set, so a function both declared and defined in one header counts once.
            names.insert(name);
        }
    }
    return names;
}

// The union of the declared names of every public header, read from the engine's source folder. A
// header that cannot be opened fails the first expectation and reads as empty. A header from which
// nothing is parsed fails the second, so a parser that finds nothing cannot pass the lists test
// unnoticed.
std::set<std::string> PublicFunctions()
{
    std::set<std::string> names;
    for (const char* header : kPublicHeaders) {
        // Opened in binary mode, so the text is read as it is stored. A '\r' before '\n' closes
        // the line start only until the newline reopens it, and Tokens treats it as space.
        std::ifstream in(std::string(KY_ENGINE_SOURCE_DIR) + "/" + header, std::ios::binary);
        EXPECT_TRUE(in.good()) << header;
        std::stringstream text;
        text << in.rdbuf();
        const std::set<std::string> found = DeclaredFunctions(text.str());
        EXPECT_FALSE(found.empty()) << header;
        names.insert(found.begin(), found.end());
    }
    return names;
}

// ---- What the main thread makes ------------------------------------------------------

const Mat4D kIdentityD{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
// Identity matrices, double and float, handed to the transform and camera calls so that each gets
// a well-formed argument.
const Mat4F kIdentityF{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// What the main thread makes in Prepare and every call reads at the moment it runs. A handle left
// at -1 or a pointer left null means the object was not made. The model fields stay that way
// unless the hardware renderer is ready.
struct Scene {
    int graph = -1;
    int target = -1;  // a draw-target graph
    int font = -1;
    // The object behind font, looked up once so the font hooks and glyph calls can be given it
    // directly.
    FontObject* fontObject = nullptr;
    int movieGraph = -1;
    int movie = -1;
    // The movie behind movieGraph. Its decoder's surface decides whether MeetingPointCalls adds
    // the delete of the movie.
    MovieObject* movieObject = nullptr;
    // The model base and its instance, both -1 on the software renderer.
    HandleValue modelBase = -1;
    HandleValue model = -1;
    ModelObject* modelObject = nullptr;
    int light = -1;
    // bmpPath is the file Prepare writes and the file loaders read, bmp is its bytes for the
    // memory loaders, and moviePath is the Theora clip on disk.
    std::string bmpPath, bmp, moviePath;
    // UTF-16 copies of the paths for the calls that take wide names.
    std::u16string bmpPathWide, moviePathWide;
    // A 4 by 4 XRGB8 image made in Prepare and released in TearDown.
    BaseImage image{};
    GraphCreateSettings settings{};
    // Filled by SaveGraphicsSettings on the main thread, so the foreign Save and Restore calls get
    // a real snapshot.
    GraphicsSettingsSnapshot graphicsSettings{};
    DefaultFontSettingsRecord defaultFont{};
    FilterJob job{};
    FilterParams filterParams{};
    // Room for calls that write several ints: the sprite-sheet handles, the width and height of
    // DrawTargetSize, and the two targets of FilterBackendPrepareTargets.
    int32_t handles[4] = {};
    // The int that SetGraphDeletedFlagPointer and FontHandleSetDeleteFlag are given to point at.
    int32_t flag = 0;
};

// ---- The calls refused on another thread ---------------------------------------------

struct Call {
    // For a header function this must be exactly the declared name, because the lists test matches
    // it against the header. The meeting-point calls use free text, since they are never matched.
    const char* name;
    // Captureless lambdas convert to this plain function pointer, so every entry reaches its
    // objects only through the Scene it is given.
    int (*run)(Scene& s);
};

// What a call without an int result gives for the comparison with -1: its
// log line and the state tell whether it was refused.
constexpr int kNoResult = -1;
// Maps a pointer result onto the -1 convention: null gives -1, anything else gives 0, so a refused
// pointer call passes the same check as an int call.
template <class T>
int PointerResult(T* p)
{
    return p ? 0 : -1;
}

// clang-format off
#define KY_CALL(name, ...) {#name, [](Scene& s) -> int { return (void)s, name(__VA_ARGS__); }}
// Each macro stringises the function's own name and wraps the call in a lambda; "(void)s,"
// silences the unused parameter when no argument uses it. The void form calls and then gives
// kNoResult, so for these calls only the log line and the state comparison can show a refusal.
#define KY_CALL_VOID(name, ...) {#name, [](Scene& s) -> int { return (void)s, name(__VA_ARGS__), kNoResult; }}
// For calls that return a pointer: the result goes through PointerResult.
#define KY_CALL_POINTER(name, ...) {#name, [](Scene& s) -> int { return (void)s, PointerResult(name(__VA_ARGS__)); }}
// clang-format on

int SelectBlendGraphWithArgs(int graph) { return SelectBlendGraphVarArgs(graph, 0, 10, 20); }
// Builds a real va_list so the V form can be called. The arguments after graph (a single 0 at the
// call site) are what the list carries. The fixed arguments match the FilterRunCore entry.
int FilterRunCoreWithList(int graph, ...)
{
    va_list list;
    va_start(list, graph);
    const int result = FilterRunCoreV(0, graph, -1, graph, 255, FilterInvert, 0, 0, 8, 8, 0, 0, 0, 0, 0, list);
    // va_end pairs the va_start before the result is returned.
    va_end(list);
    return result;
}
// The same for the formatted text call: the list carries the 1 that "%d" reads.
int DrawFormattedWithList(int font, ...)
{
    va_list list;
    va_start(list, font);
    const int result = DrawFormattedTextWithFontV(0, 0, 0xFFFFFF, font, "%d", list);
    va_end(list);
    return result;
}
// The loader given to FilterShaderOfSlot. It always gives -1, so no shader file is ever opened.
int MakeShaderFromFile(const char*, int) { return -1; }

// The back ends' mask objects, as StashMaskObjects and ReleaseMaskObjects
// take them.
struct FakeMaskTextures {
    // Starts at 1. Both fakes' callbacks set it to 0, so a value still at 1 shows the callback
    // never ran.
    int texture = 1;
};
// The members carry the names the mask templates read. Width and Height start at 1 so the result
// checks can tell whether the template touched the object.
struct FakeMaskObjects : FakeMaskTextures {
    FakeMaskTextures SetAside;
    int32_t Width = 1, Height = 1, SetAsideWidth = 0, SetAsideHeight = 0;
};
// Runs the stash template on a local object. Width still 1 and texture still 1 means nothing was
// touched and gives -1; any change gives 0.
int StashFakeMaskObjects()
{
    FakeMaskObjects o;
    StashMaskObjects(o, [](FakeMaskTextures& t) { t.texture = 0; });
    return o.Width == 1 && o.texture == 1 ? -1 : 0;
}
// The same test for the release template. Its predicate always answers false, and its release
// callback zeroes the texture.
int ReleaseFakeMaskObjects()
{
    FakeMaskObjects o;
    ReleaseMaskObjects(
        o, [](FakeMaskTextures&) { return false; }, [](FakeMaskTextures& t) { t.texture = 0; });
    return o.Width == 1 && o.texture == 1 ? -1 : 0;
}

// A 64-byte buffer, passed with sizeof wherever a call takes code or data and a length.
const uint8_t kCode[64] = {};
// Opaque white for the colour arguments of the two-colour and bright-clip filters.
const float kColour[4] = {1, 1, 1, 1};
// Sixteen weights for FilterBackendGauss.
const float kWeights[16] = {};
// A 4 by 4 rectangle at the origin, used for clears, transfers, blend emulation and mask passes.
const RECT kRect{0, 0, 4, 4};
// Three vertices for DrawVertexArray2D, in the layout the Vertex2D type declares.
const Vertex2D kVertices[3] = {
    {0, 0, 0, 0, 255, 255, 255, 255}, {8, 0, 1, 0, 255, 255, 255, 255}, {0, 8, 0, 1, 255, 255, 255, 255}};
// Three vertices for DrawDeviceVertexArray2D.
const DeviceVertex kDeviceVertices[3] = {{0, 0, 0, 1, 255, 255, 255, 255, 0, 0},
                                         {8, 0, 0, 1, 255, 255, 255, 255, 1, 0},
                                         {0, 8, 0, 1, 255, 255, 255, 255, 0, 1}};
// The one character code given to GlyphCacheFillCodes. 'Q' is also the code the other glyph calls
// in the list ask for.
const uint32_t kCodes[1] = {'Q'};

// Every function that a public header declares and that must refuse a foreign thread, one entry
// each. The lists run in order, and each call's effect is judged against the state just before it,
// so one call that changes state fails alone. Arguments such as LookupGraphRecord(s.graph,
// nullptr) are worked out inside the lambda, on the foreign thread, when the call runs.
std::vector<Call> RefusedCalls()
{
    return {
        // The core: start-up, vertical blank, settings, targets, presentation,
        // screen modes, saved settings, soft images.
        KY_CALL(StartGraphicsSystem),
        KY_CALL(ShutdownGraphicsSystem),
        KY_CALL(SetHardwareAllowed, 1),
        KY_CALL(CreateSoftwareScreens),
        KY_CALL(ReleaseSoftwareScreens),
        KY_CALL(SetGraphicsRestoreCallback, nullptr),
        KY_CALL(DDrawVblank_Create),
        KY_CALL(DDrawVblank_Release),
        KY_CALL(DDrawVblank_MeasurePeriod),
        KY_CALL(DDrawVblank_MeasurePeriodInBackground),
        KY_CALL_VOID(DDrawVblank_JoinMeasurement),
        KY_CALL(DDrawVblank_Wait),
        KY_CALL(ResetDrawSettings),
        KY_CALL(DrawTargetSize, s.target, &s.handles[0], &s.handles[1]),
        KY_CALL(ReadDrawTargetPixel, 0, 0),
        KY_CALL(BeginEmulatedBlendMode3, &kRect),
        KY_CALL(EndEmulatedBlendMode3, &kRect),
        KY_CALL(FlushPendingDraws),
        KY_CALL(GraphicsThreadCheck),
        KY_CALL(DeviceHandleKindRegister, HandleKindGraph, kGraphRecordBaseSize, 16, nullptr, nullptr, u"Graph"),
        KY_CALL(SetBlend, 1, 128),
        KY_CALL(SetDrawBrightness, 1, 2, 3),
        KY_CALL(SetDrawBrightnessRgb, 0x010203),
        KY_CALL(SetAlphaTestMode, 1, 10),
        KY_CALL(SetFilterMode, 1),
        KY_CALL(SetFogOn, 1),
        KY_CALL(ApplyFogEnableToDevice),
        KY_CALL(SetDepthTest3D, 1),
        KY_CALL(SetLightingEnabled, 0),
        KY_CALL(SelectBlendGraph, s.graph, 0, nullptr),
        KY_CALL(SelectBlendGraphSimple, s.graph, 1, 1),
        {"SelectBlendGraphVarArgs", [](Scene& s) { return SelectBlendGraphWithArgs(s.graph); }},
        KY_CALL(SetClipArea, 0, 0, 10, 10),
        KY_CALL(SelectDrawTarget, s.target),
        KY_CALL(SetDrawTargetSlot, 1, s.target, 0),
        KY_CALL(SelectPixelShader, 0),
        KY_CALL(SelectVertexShader, 0),
        KY_CALL(SelectShaderTexture, 0, s.graph),
        KY_CALL(ResetCameraForTarget, 320, 240),
        KY_CALL(CreateDirectionalLight, Vec3F{0, 0, 1}),
        KY_CALL(DeleteLight, s.light),
        KY_CALL(DeleteAllLightsButDefault),
        KY_CALL(PresentFrame),
        KY_CALL(PresentFromWindow),
        KY_CALL(PresentBackBufferCore),
        KY_CALL(SetVSyncWait, 0),
        KY_CALL(RedrawTimerStart),
        KY_CALL(LayeredWindowPresentScreen, 0, 0),
        KY_CALL(SetScreenMode, 320, 240, 32, 60),
        KY_CALL(ApplyScreenMode, 320, 240, 32, 1, 60),
        KY_CALL(ApplyDisplayModeChange),
        KY_CALL(ChooseFullScreenMode),
        KY_CALL(RestartGraphicsDevice),
        KY_CALL(EnableMaskScreen, 0),
        KY_CALL(SaveGraphicsSettings, &s.graphicsSettings),
        KY_CALL(RestoreGraphicsSettings, &s.graphicsSettings),
        KY_CALL(RegisterSoftImageKind),
        KY_CALL(UnregisterSoftImageKind),
        KY_CALL(DeleteAllSoftImages),
        KY_CALL(SetScreenSizeValues, 320, 240),
        KY_CALL(SetDisplayOrigin, 1, 1),
        KY_CALL_VOID(SetScreenModeStartProcedure, nullptr),
        KY_CALL_VOID(SetGraphsKeptAcrossRebuild, 1),
        KY_CALL(DropKeptGraphs),

        // Graphs, loading and movies into graphs.
        KY_CALL(SetColorKey, 1, 2, 3),
        KY_CALL(CreateBlankGraph, &s.settings, 8, 8, 0, 0, 0, 0, nullptr),
        KY_CALL(SetupGraphFromImageFormat, &s.settings, s.graph, &s.image, nullptr, 0, nullptr),
        KY_CALL(SetupGraphTexture, &s.settings, s.graph, 8, 8, 0, 0, 0, 0, 0, 0, nullptr),
        KY_CALL(ReleaseGraph, s.graph),
        KY_CALL(OnGraphHandleCreate, LookupGraphRecord(s.graph, nullptr)),
        KY_CALL(OnGraphHandleDelete, LookupGraphRecord(s.graph, nullptr)),
        KY_CALL(BuildGraphDrawTiles, s.graph, nullptr),
        KY_CALL(TransferImageToGraph, &s.image, nullptr, 0, 0, s.graph, 0, nullptr),
        KY_CALL(TransferImageRectToGraph, &s.image, nullptr, &kRect, 0, 0, s.graph, 0, nullptr),
        KY_CALL(TransferImageToDividedGraphs, &s.image, nullptr, 1, 1, 1, 4, 4, &s.graph, 0, 0, nullptr),
        KY_CALL(WriteImageToGraph, nullptr, nullptr, nullptr, 0, &s.image, nullptr, 0, 0, s.graph),
        KY_CALL(TransferImageToGraphCore, &kRect, 0, 0, s.graph, &s.image, nullptr, 0, 0, 0, nullptr),
        KY_CALL(DeriveGraph, 0, 0, 4, 4, s.graph),
        KY_CALL(DeriveGraphAsync, 0, 0, 4, 4, s.graph, nullptr),
        KY_CALL(SetupDerivedGraph, s.target, 0, 0, 4, 4, s.graph, nullptr),
        KY_CALL(FillGraphColor, s.graph, 1, 2, 3, 4, nullptr),
        KY_CALL(GetWhiteTextureGraph),
        KY_CALL(CreateMovieGraph, &s.settings, -1, s.moviePathWide.c_str(), 1, 0, nullptr),
        KY_CALL(UpdateMovieGraphFrame, s.movieObject, s.movieGraph),
        KY_CALL_VOID(MovieGraphBeforeDraw, LookupGraphRecord(s.movieGraph, nullptr)),
        KY_CALL(LoadSpriteSheet, s.bmpPath.c_str(), 1, 1, 1, 4, 4, s.handles, 0),
        KY_CALL(LoadSpriteSheetCharName, s.bmpPath.c_str(), 1, 1, 1, 4, 4, s.handles, 1, 0),
        KY_CALL(LoadSpriteSheetWide, s.bmpPathWide.c_str(), 1, 1, 1, 4, 4, s.handles, 1, 0),
        KY_CALL(LoadSpriteSheetFromMemory, s.bmp.data(), static_cast<int>(s.bmp.size()), 1, 1, 1, 4, 4, s.handles, 1, 0,
                nullptr, 0),
        KY_CALL(RequestSpriteSheetFromMemory, nullptr, 0, s.bmp.data(), static_cast<int>(s.bmp.size()), 1, 1, 1, 4, 4,
                s.handles, 1, 0, nullptr, 0, 0, nullptr),
        KY_CALL(RequestGraphFromImages, nullptr, 0, -1, &s.image, nullptr, 1, 0, 0, nullptr),
        KY_CALL(RequestGraphFromFileImage, nullptr, 0, -1, s.bmp.data(), static_cast<int>(s.bmp.size()), nullptr, 0, 1,
                0, 0),
        KY_CALL(LoadGraphFromFile, s.bmpPathWide.c_str()),
        KY_CALL(CreateGraphFromImages, &s.image, nullptr, 1, nullptr),

        // Drawing.
        KY_CALL(DrawGraphAt, 0, 0, s.graph, 0),
        KY_CALL(DrawGraphAtF, 0, 0, s.graph, 0),
        KY_CALL(DrawGraphStretched, 0, 0, 8, 8, s.graph, 0),
        KY_CALL(DrawGraphStretchedF, 0, 0, 8, 8, s.graph, 0),
        KY_CALL(DrawGraphRotated, 4, 4, 1.0, 0.5, s.graph, 0, 0),
        KY_CALL(DrawGraphFourCorners, 0, 0, 8, 0, 8, 8, 0, 8, s.graph, 0),
        KY_CALL(DrawGraphFourCornersCore, 0, 0, 8, 0, 8, 8, 0, 8, s.graph, 0, 0),
        {"DrawGraphQuad",
         [](Scene& s) {
             // Built on the foreign thread: four corners and then the main thread's graph.
             GraphQuadRecord quad{{{0, 0, 0, 0}, {8, 0, 1, 0}, {0, 8, 0, 1}, {8, 8, 1, 1}}, s.graph};
             return DrawGraphQuad(&quad);
         }},
        KY_CALL(DrawVertexArray2D, kVertices, 3, 4, s.graph, 0, 0),
        KY_CALL(DrawDeviceVertexArray2D, kDeviceVertices, 3, 4, s.graph, 0),
        KY_CALL(DrawGraphMirrored, 0, 0, s.graph, 0),
        KY_CALL(DrawGraphMirroredF, 0, 0, s.graph, 0),
        KY_CALL(DrawGraphRegion, 0, 0, 0, 0, 4, 4, s.graph, 0, 0),
        KY_CALL(DrawGraphRegionF, 0, 0, 0, 0, 4, 4, s.graph, 0, 0),
        KY_CALL(DrawGraphRegionStretchedF, 0, 0, 8, 8, 0, 0, 4, 4, s.graph, 0),
        KY_CALL(ClearDrawTargetRect, &kRect),
        KY_CALL(ClearDrawTarget),
        KY_CALL(DrawRectShape, 0, 0, 8, 8, 0xFFFF, 1),
        KY_CALL(DrawFilledRect, 0, 0, 8, 8, 0xFFFF),
        KY_CALL(DrawRectOutline, 0, 0, 8, 8, 0xFFFF),
        KY_CALL(DrawLineSegment, 0, 0, 8, 8, 0xFFFF, 1),
        KY_CALL(DrawThickLine, 0, 0, 8, 8, 0xFFFF, 3),
        KY_CALL(DrawCircleShape, 8, 8, 4, 0xFFFF, 1, 1),
        KY_CALL(DrawEllipseShape, 8, 8, 4, 3, 0xFFFF, 1, 1),
        KY_CALL(DrawTriangleShape, 0, 0, 8, 0, 0, 8, 0xFFFF, 1),
        KY_CALL(DrawPixel, 1, 1, 0xFFFF),
        KY_CALL(EnsureDrawTempBuffer, 0, 1 << 20),
        KY_CALL(FreeDrawTempBuffers),

        // Masks.
        KY_CALL(RegisterMaskKind),
        KY_CALL(TerminateMaskSystem),
        KY_CALL(BuildMaskScreen, 1, 1024, 1024),
        KY_CALL(DestroyMaskScreen),
        KY_CALL(BeginMaskPass, kRect),
        KY_CALL(EndMaskPass, kRect),
        KY_CALL(ReleaseMaskSurfaces),
        KY_CALL(RestoreMaskScreen),
        KY_CALL(CloseWholeAreaMaskPass),
        KY_CALL_VOID(MaskRequireTextureFormats, true, true),
        {"StashMaskObjects", [](Scene&) { return StashFakeMaskObjects(); }},
        {"ReleaseMaskObjects", [](Scene&) { return ReleaseFakeMaskObjects(); }},

        // Camera, transforms and lights.
        KY_CALL(ResetTransformState),
        KY_CALL(SetWorldTransform, &kIdentityF),
        KY_CALL(SetWorldTransformD, &kIdentityD),
        KY_CALL(SetViewTransform, &kIdentityF),
        KY_CALL(SetViewTransformD, &kIdentityD),
        KY_CALL(SetProjectionTransformD, &kIdentityD),
        KY_CALL(SetViewportTransformD, &kIdentityD),
        KY_CALL(SetModelWorldMatrix, &kIdentityF),
        KY_CALL(SetTexCoordTransform, 1, &kIdentityF, -1),
        KY_CALL(UpdateProjectionFromCamera),
        KY_CALL(RestoreCameraProjection, &kIdentityD),
        KY_CALL(SetCameraLookAtD, Vec3D{0, 0, -10}, Vec3D{0, 0, 0}, Vec3D{0, 1, 0}),
        KY_CALL(SetCameraLookAt, Vec3F{0, 0, -10}, Vec3F{0, 0, 0}, Vec3F{0, 1, 0}),
        KY_CALL(SetCameraCenterPointD, 10, 10),
        KY_CALL(UpdateCombinedMatrices),
        {"ScreenPosToWorld",
         [](Scene&) {
             // ScreenPosToWorld gives no int, so the comma operator discards its value and gives
             // kNoResult.
             return ScreenPosToWorld(Vec3D{1, 2, 0.5}), kNoResult;
         }},
        KY_CALL(ComputeCameraAngles),
        KY_CALL(ApplyLightState),
        KY_CALL(SetLightShadowMapFlag, s.light, 0, 1),

        // Shaders, buffers and shadow maps.
        KY_CALL(CreateShaderFromCode, 0, const_cast<uint8_t*>(kCode), sizeof kCode, 0, 0, nullptr),
        KY_CALL(CreateShaderFromCodeDefault, const_cast<uint8_t*>(kCode), sizeof kCode),
        KY_CALL(ShaderModelLevel),
        KY_CALL(WriteVertexBufferRange, 0, kCode, 1, -1),
        KY_CALL(WriteIndexBufferRange, 0, kCode, 1, -1),
        KY_CALL(AimShadowMapLight, -1, Vec3F{0, 0, 1}),
        {"ComputeShadowMapMatrices",
         [](Scene&) {
             // A zeroed record. Only the refusal decides the outcome; the record's contents play
             // no part.
             ShadowMapRecord map{};
             return ComputeShadowMapMatrices(&map);
         }},
        KY_CALL(EndShadowMapDrawing),
        KY_CALL(BeginShadowMapDrawingState, -1),
        KY_CALL_VOID(SetShadowMapBlurProcedure, nullptr),
        KY_CALL(SetShadowMapUseSlot, 0, -1),
        {"OnShaderHandleCreate",
         [](Scene&) {
             // Each handle hook here is given a zeroed record of its kind made on the foreign
             // thread, so no main-thread object is reached even if the hook ran.
             ShaderRecord r{};
             return OnShaderHandleCreate(&r);
         }},
        {"OnShaderHandleDelete",
         [](Scene&) {
             ShaderRecord r{};
             return OnShaderHandleDelete(&r);
         }},
        {"OnShaderConstantBufferCreate",
         [](Scene&) {
             // The constant-buffer hooks, on zeroed records as above.
             ShaderConstantBufferRecord r{};
             return OnShaderConstantBufferCreate(&r);
         }},
        {"OnShaderConstantBufferDelete",
         [](Scene&) {
             ShaderConstantBufferRecord r{};
             return OnShaderConstantBufferDelete(&r);
         }},
        {"OnBufferHandleCreate",
         [](Scene&) {
             // The buffer hooks, on zeroed records.
             BufferRecord r{};
             return OnBufferHandleCreate(&r);
         }},
        {"OnBufferHandleDelete",
         [](Scene&) {
             BufferRecord r{};
             return OnBufferHandleDelete(&r);
         }},
        {"OnShadowMapHandleCreate",
         [](Scene&) {
             // The shadow-map hooks, on zeroed records.
             ShadowMapRecord r{};
             return OnShadowMapHandleCreate(&r);
         }},
        {"OnShadowMapHandleDelete",
         [](Scene&) {
             ShadowMapRecord r{};
             return OnShadowMapHandleDelete(&r);
         }},

        // The device restart and the restore.
        KY_CALL(DeleteGraphsMarkedForReset),
        KY_CALL(RunGraphicsRestore),
        KY_CALL(RestoreAllGraphs),
        KY_CALL(StoreGraphRestoreSource, nullptr, s.graph, s.bmpPathWide.c_str(), nullptr, nullptr, nullptr, nullptr, 0,
                nullptr, 0, nullptr, nullptr, 0, -1, nullptr),
        KY_CALL(StoreGraphRestoreSourceDefault, s.graph, s.bmpPathWide.c_str(), 0, -1, nullptr),
        KY_CALL_VOID(ReleaseGraphRestoreSource, LookupGraphRecord(s.graph, nullptr)),
        KY_CALL(SetGraphDeleteOnReset, s.graph, 1),
        KY_CALL(SetGraphRemadeByFontRebuild, s.graph),
        KY_CALL(SetGraphDeletedFlagPointer, s.graph, &s.flag),
        KY_CALL(SetDeviceLostCallback, nullptr, nullptr),
        KY_CALL(SetDeviceRestoredCallback, nullptr, nullptr),
        KY_CALL(RunDeviceRestartSequence, 0),

        // Filters.
        KY_CALL(FilterRunCore, 0, s.graph, -1, s.graph, 255, FilterInvert, 0, 0, 8, 8, 0, 0, 0, 0, 0),
        {"FilterRunCoreV", [](Scene& s) { return FilterRunCoreWithList(s.graph, 0); }},
        KY_CALL(FilterWholeGraphInPlace, s.graph, FilterInvert),
        KY_CALL(FilterShadowMapBlur, -1, 1),
        KY_CALL(FilterWorkBegin, &s.job, 0, 8, 8),
        KY_CALL(FilterWorkEnd, &s.job),
        {"GraphAreaToBaseImage",
         [](Scene& s) {
             // A local image the call would fill. It belongs to the foreign thread and is not
             // compared.
             BaseImage image{};
             return GraphAreaToBaseImage(s.graph, &image, &kRect);
         }},
        KY_CALL(FilterShaderCacheReset),
        KY_CALL(FilterMonoSoft, &s.job, 0.5f, 0.5f),
        KY_CALL(FilterGaussSoft, &s.job, 8, 100.0f),
        KY_CALL(FilterDownScaleSoft, &s.job, 2),
        KY_CALL(FilterBrightClipSoft, &s.job, 0, 0.5f, 1, kColour),
        KY_CALL(FilterBrightnessScaleSoft, &s.job, 10, 200),
        KY_CALL(FilterHsbSoft, &s.job, 0, 0.5f, 0.5f, 0.5f),
        KY_CALL(FilterInvertSoft, &s.job),
        KY_CALL(FilterLevelSoft, &s.job, 0.1f, 0.9f, 1.0f, 0.0f, 1.0f),
        KY_CALL(FilterTwoColorSoft, &s.job, 0.5f, kColour, kColour),
        KY_CALL(FilterGradientMapSoft, &s.job, s.graph, 0),
        KY_CALL(FilterPremultipliedAlphaSoft, &s.job),
        KY_CALL(FilterInterpolatedAlphaSoft, &s.job),
        KY_CALL(FilterBlendSoft, &s.job),
        KY_CALL(FilterChannelMixSoft, &s.job, 0, 1, 2, 3),
        KY_CALL(FilterBackendBeginOperation, &s.job, &s.filterParams),
        KY_CALL(FilterBackendPrepareTargets, &s.job, &s.handles[0], &s.handles[1]),
        KY_CALL(FilterBackendCopyResult, &s.job, -1, 0),
        KY_CALL(FilterBackendEndOperation),
        KY_CALL(FilterBackendBlend, &s.job),
        KY_CALL(FilterBackendChannelMix, &s.job, 0, 1, 2, 3),
        KY_CALL(FilterBackendBrightClip, &s.job, 0, 0.5f, 1, kColour),
        KY_CALL(FilterBackendBrightnessScale, &s.job, 10, 200),
        KY_CALL(FilterBackendDownScale, &s.job, 2),
        KY_CALL(FilterBackendGauss, &s.job, 8, 100.0f, kWeights),
        KY_CALL(FilterBackendGradientMap, &s.job, s.graph, 0),
        KY_CALL(FilterBackendHsb, &s.job, 0, 0.5f, 0.5f, 0.5f),
        KY_CALL(FilterBackendInterpolatedAlpha, &s.job),
        KY_CALL(FilterBackendInvert, &s.job),
        KY_CALL(FilterBackendLevel, &s.job, 0.1f, 0.9f, 1.0f, 0.0f, 1.0f),
        KY_CALL(FilterBackendMono, &s.job, 0.5f, 0.5f),
        KY_CALL(FilterBackendPremultipliedAlpha, &s.job),
        KY_CALL(FilterBackendTwoColor, &s.job, 0.5f, kColour, kColour),
        KY_CALL_VOID(FilterBackendInstall, kGfxBackendDirect3D11, nullptr),
        {"FilterWorkTargetFromTable",
         [](Scene&) {
             // The table comes from FilterWorkTargetTableEmpty, which PureQueries lists and which
             // may answer any thread. Only FilterWorkTargetFromTable is expected to refuse.
             FilterWorkTargetTable table = FilterWorkTargetTableEmpty();
             return FilterWorkTargetFromTable(&table, 0, 8, 8, 0);
         }},
        KY_CALL(FilterShaderOfSlot, kFilterShaderInvert, "Invert.pso", MakeShaderFromFile),
        KY_CALL(FilterShaderFromArchive, nullptr, "Invert.pso"),
        KY_CALL(FilterPermutationShader, 0, kCode, sizeof kCode),
        KY_CALL_VOID(FilterCopyBack, &s.job, -1),

        // Fonts and text.
        KY_CALL(CreateFontToHandle, nullptr, 20, 4, 0, -1, -1, 0, -1),
        KY_CALL(CreateFontHandleCore, nullptr, nullptr, 20, 4, 0, -1, -1, 0, -1, 0),
        KY_CALL(FontHandleSetup, nullptr, s.font, nullptr, 20, 4, 0, -1, -1, 0, 0),
        KY_CALL(FontHandleSetCharCodeFormat, 1252, s.font),
        KY_CALL(FontHandleSetSpacing, 3, s.font),
        KY_CALL(FontHandleSetDeleteFlag, s.font, &s.flag),
        KY_CALL(ImageGlyphRegister, s.font, "A", s.graph, 0, 0, 8),
        KY_CALL(ImageGlyphRegisterW, s.font, u"A", s.graph, 0, 0, 8),
        KY_CALL(FontHandlesRebuildAll),
        KY_CALL(FontHandlesResetAll, 0),
        KY_CALL(FontHandleInitHook, s.fontObject),
        KY_CALL(FontHandleDeleteHook, s.fontObject),
        KY_CALL(FontSystemStartUp),
        KY_CALL(FontSystemShutDown),
        KY_CALL(SetDefaultFontName, "Gothic", -1),
        KY_CALL(SetDefaultFontSize, 20),
        KY_CALL(SetDefaultFontWeight, 5),
        KY_CALL(SetDefaultFontSpacing, 1),
        KY_CALL(DefaultFontParamsSet, nullptr, 20, 4, 0, -1, -1, 0),
        KY_CALL(DefaultFontSettingsGive, &s.defaultFont),
        KY_CALL(DefaultFontSync),
        {"FontHandleFromFontData",
         [](Scene&) {
             // FallbackFontData is a pure query, so fetching the font bytes here is allowed. The
             // call that follows is the one that must refuse.
             int size = 0;
             const uint8_t* data = FallbackFontData(&size);
             return FontHandleFromFontData(nullptr, data, size, -1, 0);
         }},
        {"FontHandleSetupFromFontData",
         [](Scene& s) {
             // The same bytes, set up onto the main thread's font handle.
             int size = 0;
             const uint8_t* data = FallbackFontData(&size);
             return FontHandleSetupFromFontData(nullptr, s.font, data, size, -1, 0);
         }},
        KY_CALL(GlyphCacheCreate, nullptr, s.fontObject, 0),
        KY_CALL(FontDrawResourcesCreate, s.fontObject, 0),
        KY_CALL(GlyphCacheReset, s.fontObject, 0),
        KY_CALL_VOID(CacheCellsLayOut, s.fontObject),
        KY_CALL_POINTER(GlyphCacheFetch, s.fontObject, 'Q', 0),
        KY_CALL_POINTER(GlyphCacheFillCodes, 1, kCodes, s.fontObject, 1),
        KY_CALL(GlyphRasterizeToCache, s.fontObject, nullptr, 'Q', 0, 0, kCode, 8, 8, 1, 0, 0, 8, 1),
        KY_CALL(CFont, s.fontObject, 0),
        KY_CALL(FontWinDeleteGdiFont, s.fontObject),
        KY_CALL(FontWinRelease, s.fontObject),
        KY_CALL(GlyphDcBegin, s.fontObject),
        KY_CALL(GlyphDcEnd, s.fontObject),
        KY_CALL(GlyphRenderWin, s.fontObject, nullptr, 'Q', 0),
        KY_CALL(DrawTextWithFont, 0, 0, "Ab", 0xFFFFFF, s.font, 0, 0),
        KY_CALL(DrawTextWithFontW, 0, 0, u"Ab", 0xFFFFFF, s.font, 0, 0),
        KY_CALL(DrawTextDefaultFont, 0, 0, "Ab", 0xFFFFFF, 0),
        KY_CALL(DrawFormattedTextWithFont, 0, 0, 0xFFFFFF, s.font, "%d", 1),
        {"DrawFormattedTextWithFontV", [](Scene& s) { return DrawFormattedWithList(s.font, 1); }},
        KY_CALL(FontDrawViaTextureCache, 0, 0, u"Ab", 0xFFFFFF, s.fontObject, 0, 0),
        KY_CALL(FontDrawViaMemoryCache, 0, 0, u"Ab", 0xFFFFFF, s.fontObject, 0, 0),
        KY_CALL(FontDrawStringCore, 0, 0, 0, u"Ab", 2, 0xFFFFFF, 0, &GraphicsState.screen, nullptr, 0, s.fontObject, 0,
                nullptr),
        KY_CALL(ScreenLogFontMake, 16),
        KY_CALL(TextWidthWithFontW, u"Xy", 2, s.font),

        // Models.
        KY_CALL(ModelSystemStartUp),
        KY_CALL(ModelSystemShutDown),
        KY_CALL(ModelDeleteAll),
        KY_CALL(ModelBaseDeleteAll),
        KY_CALL(ModelBaseDeleteHook, ModelBaseResolve(s.modelBase)),
        KY_CALL(ModelDeleteHook, s.modelObject),
        KY_CALL(ModelMemoryListFree, s.model, 0),
        KY_CALL(ModelAnimSlotRelease, s.model, 0),
        KY_CALL(ModelDefaultTexture, -2),
        KY_CALL(ModelPlainTexturesCreate),
        KY_CALL(ModelGreyRampTextureBuild),
        KY_CALL(ModelTexturesRestore),
        KY_CALL(ModelDrawInstance, s.modelObject),
        KY_CALL_VOID(ModelFrameTreeWalk, s.modelObject ? s.modelObject->frames : nullptr, nullptr),
        KY_CALL(ModelVertexBuffersBuildAll, 0),
        KY_CALL(ModelVertexBuffersDropAll),
        KY_CALL(ModelDeferredDrawFlush),
        KY_CALL_VOID(ModelShapesBlend, s.modelObject, true, nullptr, nullptr),
        {"ModelTextureGraph",
         [](Scene&) {
             // A zeroed texture record for ModelTextureGraph.
             ModelTexture texture{};
             return ModelTextureGraph(&texture, true, 2);
         }},
        KY_CALL(ModelPhysicsRelease, s.modelObject),
        KY_CALL(PhysicsWorldDestroy, s.modelObject ? &s.modelObject->physics : nullptr),
    };
}

// The pure queries: they read state and change nothing, reach no device,
// and may answer any thread.
#define KY_QUERY(name) (static_cast<void>(&name), #name)
// The functions that may answer any thread, by name. KY_QUERY takes each function's address, so a
// name that no header declares any more stops the build, and then it stringises the name. They are
// not run on the foreign thread here; several of them feed MainThreadState on the main thread.
std::vector<const char*> PureQueries()
{
    return {
        KY_QUERY(IsHardwareAllowed),
        KY_QUERY(HasGraphicsRestoreCallback),
        KY_QUERY(DDrawVblank_GetObject),
        KY_QUERY(GetVblankDirectDraw),
        KY_QUERY(CurrentDrawTarget),
        KY_QUERY(HasIntegerPixelCenters),
        KY_QUERY(DeviceHandleKindDeleteCallback),
        KY_QUERY(IsVSyncWaitEnabled),
        KY_QUERY(ScreenBitsOrDefault),
        KY_QUERY(MainScreenSize),
        KY_QUERY(ScreenRefreshRate),
        KY_QUERY(DisplayModeCount),
        KY_QUERY(DisplayModeAt),
        KY_QUERY(ScreenModeInfo),
        KY_QUERY(ChosenFullScreenMode),
        KY_QUERY(ComputeScaledScreenRect),
        KY_QUERY(DesktopToDrawScreenPos),
        KY_QUERY(DrawScreenToClientPos),
        KY_QUERY(IsMaskScreenEnabled),
        KY_QUERY(IsFullScreenMode),
        KY_QUERY(ChosenDisplayMode),
        KY_QUERY(DisplayModeChangedQuery),
        // Graphs.
        KY_QUERY(GraphRecordSize),
        KY_QUERY(GetColorKeyRgb),
        KY_QUERY(CaptureGraphCreateSettings),
        KY_QUERY(InitGraphLoadSettings),
        KY_QUERY(InitGraphCreateSettings),
        KY_QUERY(InitTextureCreateSettings),
        KY_QUERY(LookupGraphRecord),
        KY_QUERY(IsGraphHandleValid),
        KY_QUERY(GetGraphSize),
        KY_QUERY(GraphTextureSize),
        KY_QUERY(IsMultisampleGraph),
        KY_QUERY(CheckBlendGraphCovers),
        KY_QUERY(GraphKeepPredicate),
        KY_QUERY(ComputeTextureDivision),
        KY_QUERY(BuildTextureFormatRequest),
        KY_QUERY(TextureFormatIndex),
        KY_QUERY(StandardColorFormat),
        KY_QUERY(TextureColorFormat),
        KY_QUERY(GraphIsHardware),
        KY_QUERY(ClipTransferToDrawTile),
        KY_QUERY(ClipTransferToSourceTexture),
        // Masks.
        KY_QUERY(MaskInEffect),
        KY_QUERY(MaskTextureSize),
        KY_QUERY(MaskPassArea),
        KY_QUERY(MaskUploadArea),
        KY_QUERY(MaskGraphTexture),
        // Camera and lights.
        KY_QUERY(WorldPosToScreen),
        KY_QUERY(IsBoxOutsideView),
        KY_QUERY(LightParamsOf),
        KY_QUERY(LightDeviceIndex),
        KY_QUERY(LightShadowMapFlag),
        KY_QUERY(ShadowMapSlotParams),
        // Shaders and shadow maps.
        KY_QUERY(LookupShaderRecord),
        KY_QUERY(LookupShadowMapRecord),
        KY_QUERY(ShadowMapDrawingHandle),
        KY_QUERY(ShadowMapUseSlot),
        // Restore.
        KY_QUERY(BitmapToBaseImage),
        KY_QUERY(LastRestoreDecodeCount),
        // Filters: the shader choices and set-ups worked out from their
        // arguments.
        KY_QUERY(FilterWorkTargetTableEmpty),
        KY_QUERY(FilterWorkTargetSide),
        KY_QUERY(FilterBrightClipSetup),
        KY_QUERY(FilterBrightnessScaleSetup),
        KY_QUERY(FilterGradientMapSetup),
        KY_QUERY(FilterHsbConstants),
        KY_QUERY(FilterLevelSetup),
        KY_QUERY(FilterMonoSetup),
        KY_QUERY(FilterTwoColorSetup),
        KY_QUERY(FilterBlendShaderFile),
        KY_QUERY(FilterGaussShader),
        KY_QUERY(FilterDownScaleShader),
        KY_QUERY(FilterDownScaleBlocks),
        KY_QUERY(FilterSwappedForChannelMix),
        KY_QUERY(FilterGraphTextureArea),
        KY_QUERY(FilterPlainGraph),
        KY_QUERY(FilterPlanPass),
        KY_QUERY(FilterChannelMixChoose),
        // Fonts.
        KY_QUERY(FontHandleIsValid),
        KY_QUERY(FontHandleLookup),
        KY_QUERY(FontHandleCharCodeFormat),
        KY_QUERY(FontHandleSize),
        KY_QUERY(FontHandleSpacing),
        KY_QUERY(FontHandleSettings),
        KY_QUERY(FontLoadParamsDefault),
        KY_QUERY(FontCharSetCodePage),
        KY_QUERY(QueryDefaultFontHandle),
        KY_QUERY(DefaultFontSettingsRead),
        KY_QUERY(FontHandleResolve),
        KY_QUERY(FallbackFontData),
        KY_QUERY(GlyphCacheCellSide),
        KY_QUERY(InstalledFontNamesList),
        KY_QUERY(FontStringToCodes),
        // Models, and the matrix arithmetic of their frames.
        KY_QUERY(ModelBaseResolve),
        KY_QUERY(ModelResolve),
        KY_QUERY(ModelResolveLoading),
        KY_QUERY(MV1CreateTextureColorBaseImage),
        KY_QUERY(ModelMeshDrawStateTest),
        KY_QUERY(ModelBitMaskClear),
        KY_QUERY(ModelSkinListVertices),
        KY_QUERY(ModelTextureAt),
        KY_QUERY(ModelTextureHasAlpha),
        KY_QUERY(ModelDoubleMatrixMode),
        KY_QUERY(Mat34DoubleToFloat),
        KY_QUERY(Mat34FloatToMat44),
        KY_QUERY(Mat34ToMat44),
        KY_QUERY(Mat44DoubleToMat34Double),
        KY_QUERY(Mat34DoubleMultiply),
        KY_QUERY(Mat34TransformPoint),
        KY_QUERY(ModelShadowFlag),
        KY_QUERY(ModelMatrixRowsForShader),
        KY_QUERY(ModelOutlineWidth),
    };
}

// Calls outside the public headers by which another thread reaches device
// objects: the delete of a handle of a device kind or of a movie that holds a
// device surface, and the frame update of a movie that feeds a graph (models
// exist on the hardware renderers only).
std::vector<Call> MeetingPointCalls(const Scene& scene)
{
    // Calls by other names than the headers' own, so the lists test does not match them. They go
    // through the same Check as the header calls.
    std::vector<Call> calls = {
        {"HandleDestroy of a graph", [](Scene& s) { return HandleDestroy(s.graph); }},
        {"HandleDestroy of a font", [](Scene& s) { return HandleDestroy(s.font); }},
        {"HandleDestroy of a movie graph", [](Scene& s) { return HandleDestroy(s.movieGraph); }},
        {"MovieFrameUpdate of a movie that feeds a graph", [](Scene& s) { return MovieFrameUpdate(s.movie, 0); }},
    };
    // Direct3D 9: a Theora movie's decoder holds a device surface.
    const TheoraDecoder* decoder = scene.movieObject ? scene.movieObject->decoder : nullptr;
    // Added only when the movie's decoder holds a surface, which the file's header comment ties to
    // Direct3D 9.
    if (decoder && decoder->surface)
        calls.push_back(
            {"HandleDestroy of a movie holding a device surface", [](Scene& s) { return HandleDestroy(s.movie); }});
    // Models exist only when Prepare built them, which takes a ready hardware renderer.
    if (scene.model >= 0) {
        // The model goes before its base, in the order the main thread would delete them.
        calls.push_back({"HandleDestroy of a model", [](Scene& s) { return HandleDestroy(s.model); }});
        calls.push_back({"HandleDestroy of a model base", [](Scene& s) { return HandleDestroy(s.modelBase); }});
    }
    return calls;
}

// Two checks in one. The headers on disk must match the two header lists exactly. Then the
// functions those public headers declare must match the refused calls and pure queries exactly,
// each name once.
TEST(ForeignThreadLists, HoldEveryFunctionOfThePublicHeadersOnce)
{
    // A multiset, so a header named twice, or in both lists, counts 2 and fails.
    std::multiset<std::string> named(std::begin(kPublicHeaders), std::end(kPublicHeaders));
    named.insert(std::begin(kNotPublicHeaders), std::end(kNotPublicHeaders));
    std::set<std::string> present;
    // Each group folder's .h files, by folder-relative name as the lists write them.
    for (const char* folder : kGroupFolders)
        for (const auto& entry : std::filesystem::directory_iterator(std::string(KY_ENGINE_SOURCE_DIR) + "/" + folder))
            if (entry.path().extension() == ".h")
                present.insert(std::string(folder) + "/" + entry.path().filename().string());
    // Every header on disk needs a count of exactly one among the names.
    for (const std::string& header : present)
        EXPECT_EQ(named.count(header), 1u) << header << ": name it once, among the public headers or the others";
    // Every named header must exist, so a removed header cannot linger in a list.
    for (const std::string& header : named) EXPECT_EQ(present.count(header), 1u) << header << " is named but not there";

    const std::set<std::string> declared = PublicFunctions();
    // A multiset, so a name entered twice, or both as a call and as a query, counts 2 and fails.
    std::multiset<std::string> listed;
    for (const Call& call : RefusedCalls()) listed.insert(call.name);
    for (const char* query : PureQueries()) listed.insert(query);
    // Each declared function must be listed exactly once.
    for (const std::string& name : declared)
        EXPECT_EQ(listed.count(name), 1u) << name << " is declared in a public graphics header: call it from the "
                                          << "foreign thread or name it as a pure query (once)";
    // Each listed name must still be declared by some public header.
    for (const std::string& name : listed)
        EXPECT_EQ(declared.count(name), 1u) << name << " is listed but no public graphics header declares it";
}

// ---- What the main thread has, compared across each call ------------------------------

struct Region {
    // The name shown when this region differs.
    std::string name;
    std::vector<uint8_t> bytes;
};

// Copies the object's bytes as they stand, so comparison is byte for byte and pointers compare by
// address.
void Add(std::vector<Region>& out, const char* name, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    out.push_back(Region{name, std::vector<uint8_t>(p, p + size)});
}
// The typed form takes sizeof the value. For an array that is the whole array, e.g. the live
// counts copy 4 times kHandleKindCount bytes.
template <class T>
void Add(std::vector<Region>& out, const char* name, const T& value)
{
    Add(out, name, &value, sizeof value);
}

// A snapshot of the main thread's state as named regions, always in the same order, which Changed
// relies on when it matches regions by position.
std::vector<Region> MainThreadState(const Scene& s)
{
    std::vector<Region> out;
    Add(out, "GraphicsState", GraphicsState);
    Add(out, "DrawSettings", DrawSettings);
    Add(out, "DrawStateDirty", DrawStateDirty);
    Add(out, "MaskState", MaskState);
    // The mask's values are copied only while a buffer exists, pitch times height bytes. The cast
    // to size_t comes before the multiplication so the product is not worked out in int.
    if (MaskState.data)
        Add(out, "the mask values", MaskState.data, static_cast<size_t>(MaskState.pitch) * MaskState.height);
    Add(out, "Transforms", Transforms);
    Add(out, "LightTable", LightTable);
    Add(out, "FontDefaults", FontDefaults);
    Add(out, "FilterShaderCache", FilterShaderCache);
    Add(out, "ModelDefaultTextures", ModelDefaultTextures);
    Add(out, "GraphicsHooks", GraphicsHooks);
    Add(out, "MovieGraphHooks", MovieGraphHooks);
    // Live handle counts per kind. A handle that a foreign call created or deleted shows up here.
    int32_t live[kHandleKindCount];
    HandleDeleteCallback deleteCallbacks[kHandleKindCount];
    for (int kind = 0; kind < kHandleKindCount; ++kind) {
        live[kind] = HandleManagers[kind].liveCount.load();
        // The delete callback of each device kind, compared by function address.
        deleteCallbacks[kind] = DeviceHandleKindDeleteCallback(kind);
    }
    Add(out, "the live handles of each kind", live);
    Add(out, "the device kinds' delete callbacks", deleteCallbacks);
    // Answers of pure queries, asked on the main thread, so a setting changed behind an accessor
    // is caught too.
    const int32_t queries[] = {HasGraphicsRestoreCallback(), IsHardwareAllowed(),       IsVSyncWaitEnabled(),
                               ShadowMapDrawingHandle(),     ShadowMapUseSlot(0),       QueryDefaultFontHandle(),
                               IsFullScreenMode(),           DisplayModeChangedQuery(), LastRestoreDecodeCount()};
    Add(out, "the queries' answers", queries);
    // The colour key read through its query, red, green and blue.
    int colourKey[3] = {};
    GetColorKeyRgb(&colourKey[0], &colourKey[1], &colourKey[2]);
    Add(out, "the colour key", colourKey);
    // Each object is added only while its handle still resolves. If one vanishes, the region list
    // changes and Changed reports that an object went.
    if (const GraphRecord* graph = LookupGraphRecord(s.graph, nullptr)) Add(out, "the graph", *graph);
    if (const GraphRecord* graph = LookupGraphRecord(s.movieGraph, nullptr)) Add(out, "the movie graph", *graph);
    if (const FontObject* font = FontHandleLookup(s.font)) Add(out, "the font", *font);
    if (const ModelObject* model = ModelResolve(s.model)) Add(out, "the model", *model);
    if (const LightParams* light = LightParamsOf(s.light)) Add(out, "the light", *light);
    return out;
}

// The first region that differs, or empty.
std::string Changed(const std::vector<Region>& before, const std::vector<Region>& after)
{
    // Runs to the end of the longer list so an extra or missing region is seen.
    for (size_t i = 0; i < before.size() || i < after.size(); ++i) {
        // A length or name mismatch means the set of regions differs, not just a value.
        if (i >= before.size() || i >= after.size() || before[i].name != after[i].name)
            return "the regions compared (an object went or came)";
        // The first region whose bytes differ, by name.
        if (before[i].bytes != after[i].bytes) return before[i].name;
    }
    // Empty means nothing differs, which is what Check requires.
    return {};
}

// Counts the refusal lines in the engine's log so far. Each search resumes after the previous
// match, so matches are counted without overlap.
size_t RefusalLines()
{
    // The fragment that every refusal line carries, matched verbatim.
    static const std::u16string kLine = u"描画関係の関数がメインスレッド以外のスレッド";
    const std::u16string log = KyTest::LogFileText();
    size_t count = 0;
    for (size_t at = log.find(kLine); at != std::u16string::npos; at = log.find(kLine, at + kLine.size())) ++count;
    return count;
}

// ---- The foreign thread on the running engine -------------------------------------------

class ForeignThread : public testing::Test {
public:
    // The renderer is fixed when the case is registered. Each registered case is a separate
    // fixture object.
    explicit ForeignThread(unsigned renderer) : renderer_(renderer) {}

protected:
    // StartEngineOn gives an empty string on success and a message otherwise, so the message shows
    // in the failure.
    void SetUp() override { ASSERT_EQ(KyTest::StartEngineOn(renderer_, dir_.Path()), ""); }
    void TearDown() override
    {
        // The image is released while the engine is still running.
        BaseImageRelease(&scene_.image);
        KyTest::EndEngineOn(renderer_);
    }

    // Makes everything the calls touch. Its ASSERTs leave only this function, which is why
    // TestBody checks HasFatalFailure after it.
    void Prepare()
    {
        Scene& s = scene_;
        // An 8 by 8 graph with a pattern, and an 8 by 8 draw target. Both must be positive
        // handles.
        s.graph = KyTest::PatternGraph(8, 8);
        s.target = KyTest::DrawTargetGraph(8, 8);
        ASSERT_GT(s.graph, 0);
        ASSERT_GT(s.target, 0);
        // A 4 by 4 BMP of one colour, 16 pixels.
        s.bmp = KyTest::BmpFile(4, 4, std::vector<uint32_t>(16, 0x336699));
        s.bmpPath = "graph.bmp";
        s.bmpPathWide = KyTest::Widen(s.bmpPath);
        // Written to disk for the file loaders; the same bytes serve the memory loaders.
        std::ofstream(s.bmpPath, std::ios::binary) << s.bmp;
        ASSERT_EQ(BaseImageCreateXrgb8(4, 4, &s.image), 0);
        // Default creation settings for the graph set-up calls.
        InitGraphCreateSettings(&s.settings, 0, 0, 0);
        s.font = CreateFontToHandle(nullptr, 16, 4, 0, -1, -1, 0, -1);
        s.fontObject = FontHandleLookup(s.font);
        ASSERT_NE(s.fontObject, nullptr);
        // The default font's settings, read on the main thread for DefaultFontSettingsGive to be
        // handed.
        ASSERT_EQ(DefaultFontSettingsRead(&s.defaultFont), 0);
        s.moviePath = "movie.ogv";
        s.moviePathWide = KyTest::Widen(s.moviePath);
        // The clip is loaded by LoadGraphFromFile, which makes a graph fed by a movie. The movie's
        // handle is read from that graph's record.
        KyMovieTest::WriteAll(s.moviePath, KyMovieTest::TheoraClip(KyMovieTest::TheoraClipSpec{}));
        s.movieGraph = LoadGraphFromFile(s.moviePathWide.c_str());
        const GraphRecord* movieGraph = LookupGraphRecord(s.movieGraph, nullptr);
        ASSERT_NE(movieGraph, nullptr);
        s.movie = movieGraph->movie;
        s.movieObject = MovieHandleLookup(s.movie);
        ASSERT_NE(s.movieObject, nullptr);
        // A model is built only on a ready hardware renderer, so on the software renderer the
        // model fields keep -1 and null.
        if (GraphicsState.hardwareReady) {
            s.modelBase = ModelFixture::BuildBase(ModelFixture::RigidQuad());
            s.model = ModelFixture::BuildInstance(s.modelBase);
            s.modelObject = ModelResolve(s.model);
            ASSERT_NE(s.modelObject, nullptr);
            // A draw put off until the next flush, as a model draw leaves it.
            ModelDefaultTextures.deferredDraw = s.modelObject;
        }
        // A directional light whose handle DeleteLight and SetLightShadowMapFlag are given and
        // whose parameters MainThreadState compares.
        s.light = CreateDirectionalLight(Vec3F{1, 0, 0});
        ASSERT_GE(s.light, 0);
        // A snapshot for the foreign Save and Restore calls to be given.
        ASSERT_EQ(SaveGraphicsSettings(&s.graphicsSettings), 0);
        // The mask screen over the back screen, in effect, allowing every
        // pixel: a draw reaches the screen only through a mask pass.
        ASSERT_EQ(SelectDrawTarget(kDrawTargetBackScreen), 0);
        // Set before the build so BuildMaskScreen makes the screen over the back screen just
        // selected.
        MaskState.screenPresent = 1;
        // Sized to the current target, which the line above made the back screen.
        ASSERT_EQ(BuildMaskScreen(1, DrawSettings.targetWidth, DrawSettings.targetHeight), 0);
        ASSERT_EQ(EnableMaskScreen(1), 0);
        // The mask must be in effect before any foreign call, so a call that switched it off would
        // change MaskState.
        ASSERT_TRUE(MaskInEffect());
    }

    // One call's result, the number of refusal lines it added, and the first region it changed.
    struct Outcome {
        int result;
        size_t lines;
        std::string changed;
    };

    // Each call on a thread of its own, one after another; the main thread
    // compares its state after each.
    std::vector<Outcome> RunForeign(const std::vector<Call>& calls)
    {
        // The state and line count are refreshed after each call, so each outcome holds that
        // call's effect alone.
        std::vector<Outcome> outcomes;
        std::vector<Region> state = MainThreadState(scene_);
        size_t lines = RefusalLines();
        for (const Call& call : calls) {
            int result = 0;
            // A new thread per call, joined at once. Only one foreign call runs at a time, and
            // result is read only after the join.
            std::thread([&] { result = call.run(scene_); }).join();
            std::vector<Region> now = MainThreadState(scene_);
            const size_t linesNow = RefusalLines();
            // The difference from the count before this call gives the lines this call logged.
            outcomes.push_back(Outcome{result, linesNow - lines, Changed(state, now)});
            state = std::move(now);
            lines = linesNow;
        }
        return outcomes;
    }

    // Each call must give -1, log exactly one refusal line and leave the main thread's state as it
    // was. SCOPED_TRACE names the call in every failure.
    void Check(const std::vector<Call>& calls)
    {
        const std::vector<Outcome> outcomes = RunForeign(calls);
        ASSERT_EQ(outcomes.size(), calls.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(calls[i].name);
            EXPECT_EQ(outcomes[i].result, -1);
            EXPECT_EQ(outcomes[i].lines, 1u) << "refusal lines logged";
            EXPECT_EQ(outcomes[i].changed, "") << "changed on the main thread";
        }
    }

    // Prepare first, then the header calls, then the meeting-point calls, then proof that the main
    // thread carries on.
    void TestBody() override
    {
        Prepare();
        // A failed ASSERT inside Prepare leaves the scene half made, so nothing more runs.
        if (HasFatalFailure()) return;
        Check(RefusedCalls());
        // Built after Prepare, because the movie's decoder and the model decide which calls are
        // added.
        Check(MeetingPointCalls(scene_));

        // The main thread's mask is still in effect, and a draw still goes
        // through a mask pass that composites it into the back screen.
        Scene& s = scene_;
        EXPECT_EQ(IsMaskScreenEnabled(), 1);
        EXPECT_EQ(MaskState.nesting, 0);
        EXPECT_EQ(ClearDrawTarget(), 0);
        // The pixel under the rectangle after the clear, kept for comparison.
        const int cleared = ReadDrawTargetPixel(4, 4);
        EXPECT_EQ(DrawFilledRect(0, 0, 16, 16, 0xFFFFFF), 0);
        // A changed pixel shows the fill went through the mask pass into the back screen.
        EXPECT_NE(ReadDrawTargetPixel(4, 4), cleared) << "the mask pass composited nothing";
        // Switching the mask on again and off both still succeed on the main thread.
        EXPECT_EQ(EnableMaskScreen(1), 0);
        EXPECT_EQ(EnableMaskScreen(0), 0);

        // It goes on with what it made.
        EXPECT_EQ(FlushPendingDraws(), 0);
        EXPECT_EQ(ModelDefaultTextures.deferredDraw, nullptr) << "the deferred model draw was drawn";
        EXPECT_EQ(DrawGraphAt(0, 0, s.graph, 0), 0);
        EXPECT_EQ(DrawGraphAt(0, 0, s.movieGraph, 0), 0);
        EXPECT_EQ(DrawTextWithFont(0, 0, "Ab", 0xFFFFFF, s.font, 0, 0), 0);
        if (s.modelObject) {
            EXPECT_EQ(ModelDrawInstance(s.modelObject), 0);
        }
        EXPECT_EQ(PresentFrame(), 0);
        // The objects the main thread made can still be deleted by it.
        for (int handle : {s.graph, s.target, s.font, s.movieGraph}) EXPECT_EQ(HandleDestroy(handle), 0);
        if (s.model >= 0) {
            EXPECT_EQ(HandleDestroy(s.model), 0);
        }
    }

private:
    // One of the three renderers in RegisterCases.
    unsigned renderer_;
    // A temporary directory handed to the engine at start-up.
    KyTest::ScopedTempDir dir_;
    // Filled by Prepare and read by every call through the lambdas.
    Scene scene_;
};

// Registers one case per renderer, in a suite named after it with the case "EveryCallIsRefused".
// Each uses a factory that makes a fresh fixture for that renderer.
bool RegisterCases()
{
    for (unsigned renderer : {kSoftware, kDirect3D11, kDirect3D9}) {
        const std::string suite = std::string("ForeignThreadOn") + KyTest::RendererName(renderer);
        testing::RegisterTest(suite.c_str(), "EveryCallIsRefused", nullptr, nullptr, __FILE__, __LINE__,
                              [=]() -> ForeignThread* { return new ForeignThread(renderer); });
    }
    return true;
}

// Initialised before main, so the cases are registered before the tests are run.
const bool kRegistered = RegisterCases();

}  // namespace
