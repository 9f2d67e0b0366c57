// Interim log writer: the file format of the log (byte-order mark, time
// stamps, indents, CR LF line ends) with a minimal formatter.
#include "core/KyLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/KyNotBuilt.h"
#include "core/KySystem.h"
#include "win/kernel.h"

namespace KyLib {
namespace {
// Set by LogFileOpen; LogLineWrite opens the log first while it is still 0.
int gOpened = 0;
// The clock reading at open; line stamps are milliseconds since this value.
uint32_t gOpenTime = 0;
int gIndent = 0;
// Nonzero when the last write ended without a newline, so the next write continues that line
// without a stamp.
int gMidLine = 0;
const char* const kLogFileName = "Log.txt";

// Writes the digits most significant first, left-padded to width: 255 in base 16, upper case,
// width 4, pad '0' gives 00FF.
void AppendNumber(std::u16string& out, uint64_t value, unsigned base, bool upper, int width, char16_t pad)
{
    char16_t digits[32];
    int n = 0;
    do {
        const unsigned d = static_cast<unsigned>(value % base);
        // Digits are collected least significant first, then emitted in reverse.
        digits[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : (upper ? u'A' : u'a') + d - 10);
        value /= base;
    } while (value);
    // The width counts digits only, so a '-' written by the caller lies outside it: %05d of -42
    // gives -00042.
    for (int i = n; i < width; ++i) out += pad;
    while (n) out += digits[--n];
}

// Handles an optional 0 flag, a decimal width and d i u x X s c %; any other letter is copied as
// itself.
std::u16string Format(const char16_t* format, va_list args)
{
    std::u16string out;
    for (const char16_t* p = format; *p; ++p) {
        if (*p != u'%') {
            out += *p;
            continue;
        }
        ++p;
        char16_t pad = u' ';
        if (*p == u'0') pad = u'0', ++p;
        int width = 0;
        while (*p >= u'0' && *p <= u'9') width = width * 10 + (*p++ - u'0');
        switch (*p) {
        case u'd': case u'i': {
            const int value = va_arg(args, int);
            if (value < 0) out += u'-';
            // Negates through unsigned so the minimum int works: -2147483648 prints as
            // -2147483648.
            AppendNumber(out, value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value), 10, false,
                         width, pad);
            break;
        }
        case u'u': AppendNumber(out, va_arg(args, unsigned), 10, false, width, pad); break;
        case u'x': AppendNumber(out, va_arg(args, unsigned), 16, false, width, pad); break;
        case u'X': AppendNumber(out, va_arg(args, unsigned), 16, true, width, pad); break;
        case u's': {
            const auto* text = va_arg(args, const char16_t*);
            // %s takes a char16_t string; a null one prints (null).
            out += text ? text : u"(null)";
            break;
        }
        case u'c': out += static_cast<char16_t>(va_arg(args, int)); break;
        case u'%': out += u'%'; break;
        // A format ending in a lone % stops here; otherwise the loop's ++p would step past the
        // terminator.
        case 0: return out;
        default: out += *p; break;
        }
    }
    return out;
}

void AppendToFile(const std::u16string& text)
{
    // The file is opened and closed on every write, so no handle is held between lines; when the
    // open fails, the text is dropped for the debugger as well.
    FILE* file = std::fopen(kLogFileName, "ab");
    if (!file) return;
    for (char16_t c : text) {
        // Low byte first, matching the FF FE byte-order mark written by LogFileOpen.
        const unsigned char bytes[2] = {static_cast<unsigned char>(c & 0xFF), static_cast<unsigned char>(c >> 8)};
        std::fwrite(bytes, 1, 2, file);
    }
    std::fclose(file);
    OutputDebugStringW(text.c_str());
}
}  // namespace

int LogFileOpen()
{
    if (gOpened) return 0;
    // The first open starts from an empty file holding just the byte-order mark.
    std::remove(kLogFileName);
    if (FILE* file = std::fopen(kLogFileName, "wb")) {
        std::fwrite("\xFF\xFE", 1, 2, file);
        std::fclose(file);
    }
    gIndent = 0;
    gMidLine = 0;
    gOpenTime = GetMillisecondClock();
    gOpened = 1;
    return 0;
}

int LogLineWrite(const char16_t* text)
{
    // LogFileOpen returns 0 on every path, so the write goes ahead even when the file could not be
    // created.
    if (!gOpened && LogFileOpen() != 0) return -1;
    std::u16string built;
    // Stamp and indent appear only at the start of a line: writing "a" and then "b\n" gives one
    // stamped line, "ab".
    if (!gMidLine) {
        char16_t stamp[16];
        // Decimal milliseconds since LogFileOpen, built in reverse the same way as AppendNumber.
        unsigned value = GetMillisecondClock() - gOpenTime;
        int n = 0;
        do stamp[n++] = static_cast<char16_t>(u'0' + value % 10), value /= 10;
        while (value);
        while (n) built += stamp[--n];
        built += u':';
        // One tab for each LogIndentUp not yet undone.
        built.append(static_cast<size_t>(gIndent), u'\t');
    }
    bool converting = true;
    for (const char16_t* p = text; *p; ++p) {
        // A bare \n becomes CR LF; once a CR LF already in the text is met, conversion stops for
        // the rest of the call, so in "a\r\nb\n" the last \n stays bare.
        if (converting && *p == u'\n') {
            if (p != text && p[-1] == u'\r') converting = false;
            else built += u'\r';
        }
        built += *p;
    }
    // built is empty only when the write was already mid-line and the text was empty, so that
    // state is kept.
    gMidLine = built.empty() || built.back() != u'\n';
    AppendToFile(built);
    return -1;
}

// A null text writes nothing and returns 0.
int LogTextAddWide(const char16_t* text) { return text ? LogLineWrite(text) : 0; }
int LogTextAddDirect(const char16_t* text) { return LogLineWrite(text); }

int LogFormatAddWide(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string text = Format(format, args);
    va_end(args);
    // Each formatted entry ends with a newline, so the next write starts a fresh stamped line.
    text += u'\n';
    return LogTextAddWide(text.c_str());
}

int LogIndentUp()
{
    ++gIndent;
    return 0;
}

int LogIndentDown()
{
    // Extra calls are ignored, so the indent never drops below 0.
    if (gIndent > 0) --gIndent;
    return 0;
}

int ScreenLogStartUp()
{
    KY_NOT_BUILT();
    return -1;
}

int ScreenLogShutDown()
{
    KY_NOT_BUILT();
    return 0;
}

// Widens the function and file names byte by byte; the line-number argument is not written.
void NotBuiltReport(const char* function, const char* file, int)
{
    std::u16string text = u"not built yet: ";
    for (const char* p = function; *p; ++p) text += static_cast<char16_t>(static_cast<unsigned char>(*p));
    text += u" (";
    for (const char* p = file; *p; ++p) text += static_cast<char16_t>(static_cast<unsigned char>(*p));
    text += u")\n";
    LogTextAddWide(text.c_str());
}

}  // namespace KyLib
