// ky_source_charset <charset> <input .cpp> <output .cpp>
//
// Writes a copy of a UTF-8 source file whose narrow string and character
// literals hold the bytes of <charset> (an iconv name) as escapes, which is
// what a compiler with that execution character set makes of the original.
// The copy starts with a #line directive naming the input, so diagnostics
// and __FILE__ keep pointing at it.
//
// Left as they are: comments, wide and UTF literals (L, u, U, u8 prefixes),
// and every character outside literals. A raw narrow literal cannot hold
// escapes: one with a non-ASCII character is an error, as is a character
// that the character set lacks.
#include <iconv.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Converter {
    iconv_t cd;
    std::string error;

    // Appends the escapes of one UTF-8 run; false when it does not convert.
    bool Append(const std::string& utf8, std::string& out)
    {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        std::string in = utf8;
        char* src = in.data();
        size_t srcLeft = in.size();
        std::string buffer(in.size() * 4 + 8, '\0');
        char* dst = buffer.data();
        size_t dstLeft = buffer.size();
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) ||
            iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) {
            error = "cannot convert \"" + utf8 + "\"";
            return false;
        }
        for (const char* p = buffer.data(); p < dst; ++p) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(*p));
            out += escape;
        }
        return true;
    }
};

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Copies the literal that starts at text[i] (its opening quote) to out,
// converting non-ASCII runs when `narrow`. Returns the index past it, or
// npos on an error.
size_t CopyLiteral(const std::string& text, size_t i, bool narrow, Converter& converter, std::string& out)
{
    const char quote = text[i];
    out += quote;
    ++i;
    while (i < text.size() && text[i] != quote) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') return std::string::npos;
        if (c == '\\' && i + 1 < text.size()) {
            out += text.substr(i, 2);
            i += 2;
            continue;
        }
        if (c >= 0x80 && narrow) {
            size_t end = i;
            while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
            if (!converter.Append(text.substr(i, end - i), out)) return std::string::npos;
            i = end;
            // A hex digit after an escape would extend it: close and reopen.
            if (quote == '"' && i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) out += "\" \"";
            continue;
        }
        out += text[i++];
    }
    if (i >= text.size()) return std::string::npos;
    out += quote;
    return i + 1;
}

// Copies a raw literal R"delim( ... )delim" whose R sits at text[i].
size_t CopyRawLiteral(const std::string& text, size_t i, bool narrow, std::string& out, std::string& error)
{
    const size_t open = text.find('(', i + 2);
    if (open == std::string::npos) return std::string::npos;
    std::string close = ")";
    close.append(text, i + 2, open - i - 2);
    close += '"';
    const size_t end = text.find(close, open);
    if (end == std::string::npos) return std::string::npos;
    const size_t past = end + close.size();
    for (size_t k = i; narrow && k < past; ++k) {
        if (static_cast<unsigned char>(text[k]) >= 0x80) {
            error = "a raw narrow literal holds a non-ASCII character";
            return std::string::npos;
        }
    }
    out += text.substr(i, past - i);
    return past;
}

bool Convert(const std::string& text, Converter& converter, std::string& out)
{
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            const size_t end = text.find('\n', i);
            const size_t past = end == std::string::npos ? text.size() : end;
            out += text.substr(i, past - i);
            i = past;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const size_t end = text.find("*/", i + 2);
            if (end == std::string::npos) return false;
            out += text.substr(i, end + 2 - i);
            i = end + 2;
        } else if (IsIdentifierChar(c)) {
            // An identifier or number, with the quote that may follow as a
            // literal's prefix; a digit separator stays inside a number.
            size_t end = i;
            const bool number = std::isdigit(static_cast<unsigned char>(c));
            while (end < text.size() &&
                   (IsIdentifierChar(text[end]) ||
                    (number && text[end] == '\'' && end + 1 < text.size() && IsIdentifierChar(text[end + 1])))) {
                ++end;
            }
            const std::string word = text.substr(i, end - i);
            const bool quoted = end < text.size() && (text[end] == '"' || text[end] == '\'');
            const bool raw = !word.empty() && word.back() == 'R';
            const std::string prefix = raw ? word.substr(0, word.size() - 1) : word;
            const bool literalPrefix =
                prefix.empty() || prefix == "u8" || prefix == "u" || prefix == "U" || prefix == "L";
            if (!number && quoted && literalPrefix) {
                out += prefix;
                size_t past;
                if (raw) {
                    if (text[end] != '"') return false;
                    past = CopyRawLiteral(text, end - 1, prefix.empty(), out, converter.error);
                } else {
                    past = CopyLiteral(text, end, prefix.empty(), converter, out);
                }
                if (past == std::string::npos) return false;
                i = past;
            } else {
                out += word;
                i = end;
            }
        } else if (c == '"' || c == '\'') {
            const size_t past = CopyLiteral(text, i, true, converter, out);
            if (past == std::string::npos) return false;
            i = past;
        } else {
            out += c;
            ++i;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: ky_source_charset <charset> <input> <output>\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "ky_source_charset: cannot read %s\n", argv[2]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();

    Converter converter{iconv_open(argv[1], "UTF-8"), {}};
    if (converter.cd == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "ky_source_charset: unknown character set %s\n", argv[1]);
        return 1;
    }
    std::string out = "#line 1 \"" + std::string(argv[2]) + "\"\n";
    const bool ok = Convert(text.str(), converter, out);
    iconv_close(converter.cd);
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", argv[2],
                     converter.error.empty() ? "unterminated literal or comment" : converter.error.c_str());
        return 1;
    }
    std::ofstream file(argv[3], std::ios::binary);
    file << out;
    if (!file) {
        std::fprintf(stderr, "ky_source_charset: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
