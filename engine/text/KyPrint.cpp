/*
 * Formats printf-style text into a buffer of any code page. The format is first decoded into
 * 32-bit code points, with spare zeros after them. FormatWalk copies plain characters and hands
 * each '%' to ParseConversion; WriteConversion then uses the resulting Conversion and the va_list
 * position to fetch the argument and choose a character, string, integer or floating-point field
 * writer. Every writer emits pieces through one Output, which tracks the position and bytes left
 * and stops the walk once a piece no longer fits beside the terminator. The text is therefore a
 * leading part of the full text, terminated whenever a terminator fits. Floating-point digits come
 * from exact big-integer arithmetic.
 */
#include "text/KyPrint.h"

#include <cmath>
#include <cstring>

#include "log/KyFatalExit.h"
#include "memory/KyMemory.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"

namespace KyLib {
namespace {

// ---- Output under the room rule --------------------------------------------------
//
// Every piece is written at the current position with the bytes left as
// limit, and counts only when room for one terminator stays behind it; a
// piece that does not count is overwritten by what comes next (at the latest
// the terminator).

struct Output {
    // When pos is null nothing is stored, but left still decreases, so the same checks apply.
    uint8_t* pos;
    uint32_t left;
    // Bytes of one terminator in the output page; 0 means not even the terminator fits, and the
    // engine then writes nothing.
    uint32_t terminator;
    int32_t page;
    // 1 for the one-byte pages, 2 for UTF-16LE: ASCII (or any unit below the
    // surrogates) is stored directly.
    int direct;

    // False when the piece was not counted.
    bool Put(uint32_t code)
    {
        if (direct == 1 && code < 0x80) {
            if (left < 1 + terminator) return false;
            if (pos) *pos++ = static_cast<uint8_t>(code);
            --left;
            return true;
        }
        // Example in page 1200 with left 6 and terminator 2: a unit below 0xD800 needs 4 bytes, is
        // stored and leaves 4; with left 3 it is refused.
        if (direct == 2 && code < 0xD800) {
            if (left < 2 + terminator) return false;
            if (pos) *pos++ = static_cast<uint8_t>(code), *pos++ = static_cast<uint8_t>(code >> 8);
            left -= 2;
            return true;
        }
        // The general writer is given every byte left, so it may store into the terminator's room.
        // When that piece is refused, pos stays put and the final terminator overwrites those
        // bytes.
        const uint32_t n = CodeCharWriteCore(code, page, pos, left);
        if (n == 0 || left < n + terminator) return false;
        if (pos) pos += n;
        left -= n;
        return true;
    }
    // Full means only the terminator's room remains, so no further piece can be counted.
    bool Full() const { return left <= terminator; }
    // Writes a piece; false when writing is to stop.
    bool Piece(uint32_t code) { return Put(code) && !Full(); }
    bool Text(const char* text, size_t length)
    {
        for (size_t i = 0; i < length; ++i)
            if (!Piece(static_cast<uint8_t>(text[i]))) return false;
        return true;
    }
};

// Writes the fill character count times; nothing for a count of 0 or less.
bool CodeFormatPad(Output& out, uint32_t fill, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
        if (!out.Piece(fill)) return false;
    return true;
}

// ---- Conversion state ------------------------------------------------------------

enum SizeKind {
    // Sizes from the h, l, ll, w, I, I32 and I64 prefixes; only h, ll and I64 change which
    // argument type is read.
    kSizeNone = -1,
    kSizeH = 0,
    kSizeL = 1,
    kSizeLL = 2,
    kSizeW = 3,
    kSizeI = 4,
    kSizeI32 = 5,
    kSizeI64 = 6
};

struct Conversion {
    bool space = false, hash = false, plus = false, minus = false, zero = false;
    int32_t width = -1;
    // -1 means no width or no precision; a '.' sets the precision to 0, so "%.f" has precision 0.
    int32_t precision = -1;
    int sizeKind = kSizeNone;
    // widthStarted closes the flags, precisionMode sends digits and '*' to the precision, and
    // sizeSeen closes width and precision once a size prefix is read.
    bool widthStarted = false, precisionMode = false, sizeSeen = false;
    uint32_t letter = 0;
};

// The argument list, read in order.
struct Arguments {
    // Wrapped so that helpers can take the list by reference, and each va_arg advances one shared
    // position.
    va_list list;
};

// Reads a run of decimal digits as a 32-bit value (wrapping) and moves on.
int32_t CodeFormatParseNumber(const uint32_t*& p)
{
    // Each digit multiplies by 10 in unsigned arithmetic, so an overlong run wraps instead of
    // overflowing a signed value.
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
    return static_cast<int32_t>(value);
}

// A letter to print, a conversion that prints nothing ('n', 'Z'), or characters that form no
// conversion.
enum class Parsed { kLetter, kNothing, kAbandoned };

bool IsConversionLetter(uint32_t c)
{
    switch (c) {
    case 'c':
    case 'C':
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'p':
    case 's':
    case 'S':
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
    case 'a':
    case 'A': return true;
    default: return false;
    }
}

// Parses one conversion from the character after "%"; p ends after the
// letter, or at the character that abandoned the conversion.
Parsed ParseConversion(const uint32_t*& p, Conversion& conv, Arguments& args)
{
    // Example "%-08.3lld": '-' sets minus, '0' before any width sets zero, '8' sets width 8, '.'
    // switches to precision, '3' sets precision 3, "ll" picks kSizeLL, and 'd' ends the parse.
    for (;;) {
        const uint32_t c = *p;
        switch (c) {
        case ' ':
        case '#':
        case '+':
        case '-':
            // A flag after a width, precision or size abandons the conversion.
            if (conv.widthStarted) return Parsed::kAbandoned;
            (c == ' ' ? conv.space : c == '#' ? conv.hash : c == '+' ? conv.plus : conv.minus) = true;
            ++p;
            break;
        // The width or precision comes from the next int32 argument, which is read even if the
        // conversion is abandoned later.
        case '*':
            if (conv.sizeSeen) return Parsed::kAbandoned;
            (conv.precisionMode ? conv.precision : conv.width) = va_arg(args.list, int32_t);
            ++p;
            break;
        case '.':
            if (conv.precisionMode) return Parsed::kAbandoned;
            conv.precisionMode = conv.widthStarted = true;
            conv.precision = 0;
            ++p;
            break;
        // A '0' is the zero flag only before any width digit; after that, digits form the width.
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            if (conv.sizeSeen) return Parsed::kAbandoned;
            if (conv.precisionMode) {
                conv.precision = CodeFormatParseNumber(p);
            } else if (c == '0' && !conv.widthStarted) {
                conv.zero = true;
                ++p;
            } else {
                conv.widthStarted = true;
                conv.width = CodeFormatParseNumber(p);
            }
            break;
        case 'h':
        case 'l':
        case 'w':
        case 'I':
            // The look-ahead at p[1] and p[2] can pass the format's terminator and relies on the
            // spare zeros DecodeFormat puts after it.
            if (c == 'h') conv.sizeKind = kSizeH, p += 1;
            else if (c == 'w') conv.sizeKind = kSizeW, p += 1;
            else if (c == 'l') conv.sizeKind = p[1] == 'l' ? kSizeLL : kSizeL, p += p[1] == 'l' ? 2 : 1;
            else if (p[1] == '3' && p[2] == '2') conv.sizeKind = kSizeI32, p += 3;
            else if (p[1] == '6' && p[2] == '4') conv.sizeKind = kSizeI64, p += 3;
            else conv.sizeKind = kSizeI, p += 1;
            // A size prefix also closes width and precision, so later flags, digits or '*' abandon
            // the conversion.
            conv.widthStarted = conv.precisionMode = conv.sizeSeen = true;
            break;
        case 'n':
        // No argument is read for these.
        case 'Z': ++p; return Parsed::kNothing;
        default:
            if (!IsConversionLetter(c)) return Parsed::kAbandoned;
            conv.letter = c;
            ++p;
            return Parsed::kLetter;
        }
    }
}

// ---- Character, string and integer fields ------------------------------------------

bool CodeFormatCharField(Output& out, const Conversion& conv, uint32_t code)
{
    // Without a width the padding is 0; width 5 gives 4, made of spaces or, under the '0' flag,
    // zeros.
    const int64_t padding = (conv.width < 0 ? 1 : conv.width) - 1;
    if (conv.minus) return out.Piece(code) && CodeFormatPad(out, ' ', padding);
    return CodeFormatPad(out, conv.zero ? '0' : ' ', padding) && out.Piece(code);
}

// Copies units units of text (in the output page) under the room rule; when
// they do not all fit, as many whole characters as fit.
bool WriteUnits(Output& out, const uint8_t* text, uint32_t units)
{
    const auto unit = static_cast<uint32_t>(CodePageUnitSizeCore(out.page));
    const uint64_t bytes = static_cast<uint64_t>(units) * unit;
    // Room excludes the terminator's bytes; when left is already at or below them, nothing can be
    // taken.
    const uint32_t room = out.left > out.terminator ? out.left - out.terminator : 0;
    uint32_t take = static_cast<uint32_t>(bytes);
    if (bytes > room) {
        take = 0;
        while (take < room) {
            // When the text does not all fit, whole characters are taken by their byte length,
            // stepping one unit when no length is given. Example in page 1200 with 5 one-unit
            // characters (10 bytes), left 8 and terminator 2: room 6 takes 3 characters, and the
            // field reports a cut.
            const int length = CodeCharByteLengthCore(text + take, out.page);
            const uint32_t step = length > 0 ? static_cast<uint32_t>(length) : unit;
            if (take + step > room) break;
            take += step;
        }
    }
    if (out.pos) {
        std::memcpy(out.pos, text, take);
        out.pos += take;
    }
    out.left -= take;
    return take == bytes && !out.Full();
}

bool CodeFormatStrField(Output& out, const Conversion& conv, const uint8_t* text)
{
    uint32_t units = static_cast<uint32_t>(CodeStrLength(out.page, text));
    // The precision limits units, not characters.
    if (conv.precision >= 0 && units > static_cast<uint32_t>(conv.precision))
        units = static_cast<uint32_t>(conv.precision);
    // A width below the unit count, or -1 for no width, gives negative padding, which writes
    // nothing.
    const int64_t padding = static_cast<int64_t>(conv.width) - units;
    if (conv.minus) return WriteUnits(out, text, units) && CodeFormatPad(out, ' ', padding);
    return CodeFormatPad(out, conv.zero ? '0' : ' ', padding) && WriteUnits(out, text, units);
}

uint32_t U64ModU32(uint64_t value, uint32_t divisor) { return static_cast<uint32_t>(value % divisor); }

const char kDigitsLower[] = "0123456789abcdef";
const char kDigitsUpper[] = "0123456789ABCDEF";

bool CodeFormatIntField(Output& out, uint64_t magnitude, bool negative, bool isSigned, uint32_t base, Conversion conv,
                        bool upper)
{
    const int64_t width = conv.width < 0 ? 0 : conv.width;
    const bool precisionGiven = conv.precision >= 0;
    const int64_t precision = precisionGiven ? conv.precision : 1;
    // Zero padding applies only with '0', without '-' and without a precision; an explicit
    // precision switches back to space padding.
    const bool zeroFill = conv.zero && !conv.minus && !precisionGiven;

    char sign = 0;
    if (isSigned) {
        // Signed conversions ignore '#'. Unsigned ones never get a sign, so '+' and space have no
        // effect on them.
        conv.hash = false;
        sign = negative ? '-' : conv.plus ? '+' : conv.space ? ' ' : 0;
    }
    char digits[24];
    int count = 0;
    const char* table = upper ? kDigitsUpper : kDigitsLower;
    // A zero value gives no digits here. Its '0' comes from the default precision 1 as a padding
    // zero, while an explicit precision of 0 takes the next branch and still writes one '0'.
    if (magnitude != 0) {
        for (; magnitude != 0; magnitude /= base) digits[count++] = table[U64ModU32(magnitude, base)];
    } else if (precisionGiven && precision == 0) {
        digits[count++] = '0';
    }
    const int64_t zeros = precision > count ? precision - count : 0;
    const char* prefix = "";
    if (conv.hash && base == 8) prefix = "0";
    if (conv.hash && base == 16) prefix = upper ? "0X" : "0x";
    const size_t prefixLength = std::strlen(prefix);
    // Example "%#08x" of 255: no precision, so precision 1 and zero fill; prefix "0x", two digits,
    // no extra zeros, padding 8 - 2 - 0 - 2 = 4, giving "0x0000ff".
    const int64_t padding = width - static_cast<int64_t>(prefixLength + (sign ? 1 : 0)) - zeros - count;

    auto body = [&] {
        if (sign && !out.Piece(static_cast<uint8_t>(sign))) return false;
        return out.Text(prefix, prefixLength);
    };
    auto number = [&] {
        if (!CodeFormatPad(out, '0', zeros)) return false;
        while (count > 0)
            if (!out.Piece(static_cast<uint8_t>(digits[--count]))) return false;
        return true;
    };
    // Left alignment pads after the number, zero fill puts zeros between the sign or prefix and
    // the digits, and otherwise spaces come first.
    if (conv.minus) return body() && number() && CodeFormatPad(out, ' ', padding);
    if (zeroFill) return body() && CodeFormatPad(out, '0', padding) && number();
    return CodeFormatPad(out, ' ', padding) && body() && number();
}

// ---- Exact decimal arithmetic for the floating-point texts ---------------------------

// An unsigned integer of up to kWords 32-bit words, least significant first.
// 6144 bits hold the largest value the texts need: a 53-bit mantissa times
// 10^1330 (about 4470 bits).
class BigUint {
public:
    static constexpr int kWords = 192;

    explicit BigUint(uint64_t value = 0)
    {
        words_[0] = static_cast<uint32_t>(value);
        words_[1] = static_cast<uint32_t>(value >> 32);
        // used_ is 2 when the high half is set, 1 when only the low half is, and 0 for zero.
        used_ = value >> 32 ? 2 : (value ? 1 : 0);
    }
    BigUint(const BigUint& other) : used_(other.used_)
    {
        // Only the used words are copied, since the rest carry no value.
        std::memcpy(words_, other.words_, static_cast<size_t>(used_) * sizeof words_[0]);
    }
    BigUint& operator=(const BigUint&) = delete;
    bool IsZero() const { return used_ == 0; }

    void MulSmall(uint32_t factor)
    {
        uint64_t carry = 0;
        for (int i = 0; i < used_; ++i) {
            const uint64_t v = static_cast<uint64_t>(words_[i]) * factor + carry;
            words_[i] = static_cast<uint32_t>(v);
            carry = v >> 32;
        }
        if (carry && used_ < kWords) words_[used_++] = static_cast<uint32_t>(carry);
    }
    void MulPow10(int exponent)
    {
        // Multiplies by 10^9 while the exponent allows, then by the remaining power from the
        // table: 10^20 becomes 10^9, 10^9, 10^2.
        for (; exponent >= 9; exponent -= 9) MulSmall(1000000000u);
        if (exponent > 0) MulSmall(kPow10[exponent]);
    }
    // Returns the remainder.
    uint32_t DivSmall(uint32_t divisor)
    {
        uint64_t rest = 0;
        for (int i = used_ - 1; i >= 0; --i) {
            // Long division from the top word: each remainder joins the next lower word as a
            // 64-bit value, and the last remainder is returned.
            const uint64_t v = rest << 32 | words_[i];
            words_[i] = static_cast<uint32_t>(v / divisor);
            rest = v % divisor;
        }
        Trim();
        return static_cast<uint32_t>(rest);
    }
    // Floor of the quotient.
    void DivPow10(int exponent)
    {
        for (; exponent >= 9; exponent -= 9) DivSmall(1000000000u);
        if (exponent > 0) DivSmall(kPow10[exponent]);
    }
    void ShiftLeft(int bits)
    {
        if (used_ == 0 || bits == 0) return;
        const int wordShift = bits / 32, bitShift = bits % 32;
        // One extra word takes the bits shifted out of the top word; Trim drops it when it stays
        // zero.
        const int newUsed = used_ + wordShift + 1 <= kWords ? used_ + wordShift + 1 : kWords;
        for (int i = newUsed - 1; i >= 0; --i) {
            const int from = i - wordShift;
            uint32_t v = from >= 0 && from < used_ ? words_[from] << bitShift : 0;
            if (bitShift && from - 1 >= 0 && from - 1 < used_) v |= words_[from - 1] >> (32 - bitShift);
            words_[i] = v;
        }
        used_ = newUsed;
        Trim();
    }
    void ShiftRight(int bits)
    {
        const int wordShift = bits / 32, bitShift = bits % 32;
        if (wordShift >= used_) {
            used_ = 0;
            return;
        }
        for (int i = 0; i < used_ - wordShift; ++i) {
            uint32_t v = words_[i + wordShift] >> bitShift;
            if (bitShift && i + wordShift + 1 < used_) v |= words_[i + wordShift + 1] << (32 - bitShift);
            words_[i] = v;
        }
        used_ -= wordShift;
        Trim();
    }
    // this -= other; other must not be larger.
    void Subtract(const BigUint& other)
    {
        int64_t borrow = 0;
        for (int i = 0; i < used_; ++i) {
            int64_t v = static_cast<int64_t>(words_[i]) - borrow - (i < other.used_ ? other.words_[i] : 0);
            // A negative difference borrows 2^32 from the next word; when other is not larger, no
            // borrow remains after the top word.
            borrow = v < 0;
            words_[i] = static_cast<uint32_t>(v + (borrow << 32));
        }
        Trim();
    }
    static int Compare(const BigUint& a, const BigUint& b)
    {
        // Valid because both values are trimmed: more used words means a larger value.
        if (a.used_ != b.used_) return a.used_ < b.used_ ? -1 : 1;
        for (int i = a.used_ - 1; i >= 0; --i)
            if (a.words_[i] != b.words_[i]) return a.words_[i] < b.words_[i] ? -1 : 1;
        return 0;
    }
    // Decimal digits, most significant first, no leading zeros ("0" for 0);
    // returns their count. The value is used up.
    int TakeDecimal(char* out)
    {
        if (IsZero()) {
            out[0] = '0';
            return 1;
        }
        char reversed[kWords * 10];
        int n = 0;
        while (!IsZero()) {
            // Each division by 10^9 yields nine digits, lowest first, with zeros filling a short
            // chunk; the zeros this leaves at the top are stripped next.
            uint32_t chunk = DivSmall(1000000000u);
            for (int i = 0; i < 9; ++i, chunk /= 10) reversed[n++] = static_cast<char>('0' + chunk % 10);
        }
        while (n > 1 && reversed[n - 1] == '0') --n;
        for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
        return n;
    }

private:
    static constexpr uint32_t kPow10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    void Trim()
    {
        while (used_ > 0 && words_[used_ - 1] == 0) --used_;
    }
    uint32_t words_[kWords];  // only the first used_ are meaningful
    int used_ = 0;
};

// The digits of floor(x x 10^scale) for a finite x >= 0 (scale may be
// negative), and whether what lies beyond the last digit is more than half a
// unit of it.
struct ScaledDigits {
    int count;
    bool roundUp;
};

ScaledDigits TruncatedDigits(double x, int scale, char* digits)
{
    int binaryExponent = 0;
    const double fraction = std::frexp(x, &binaryExponent);
    // frexp gives a fraction in [0.5, 1), so the mantissa is an integer below 2^53 and x equals
    // mantissa times 2^(binaryExponent - 53). For x = 0 all are 0, and the digits are "0".
    const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    binaryExponent -= 53;

    // x x 10^scale = value / (2^denominatorTwos x 10^denominatorTens)
    BigUint value(mantissa);
    int denominatorTwos = 0, denominatorTens = 0;
    if (binaryExponent >= 0) value.ShiftLeft(binaryExponent);
    else denominatorTwos = -binaryExponent;
    if (scale >= 0) value.MulPow10(scale);
    else denominatorTens = -scale;

    BigUint quotient = value;
    quotient.ShiftRight(denominatorTwos);
    quotient.DivPow10(denominatorTens);

    bool roundUp = false;
    // Without a denominator the quotient is exact and nothing remains to round.
    if (denominatorTwos || denominatorTens) {
        // Twice the remainder against the denominator.
        BigUint truncated = quotient;
        truncated.MulPow10(denominatorTens);
        truncated.ShiftLeft(denominatorTwos);
        value.Subtract(truncated);
        value.ShiftLeft(1);
        BigUint denominator(1);
        denominator.MulPow10(denominatorTens);
        denominator.ShiftLeft(denominatorTwos);
        // Only a remainder above half rounds up; an exact half does not. For example, 0.5 at scale
        // 0 gives digit 0 with roundUp false.
        roundUp = BigUint::Compare(value, denominator) > 0;
    }
    return ScaledDigits{quotient.TakeDecimal(digits), roundUp};
}

// Adds one unit in the last place; returns the new count (one more when the
// carry runs out of the first digit).
int AddUnit(char* digits, int count)
{
    int i = count - 1;
    for (; i >= 0 && digits[i] == '9'; --i) digits[i] = '0';
    if (i >= 0) {
        ++digits[i];
        return count;
    }
    // "99" becomes "100": the digits move one place right and a 1 goes first, so the array needs
    // room for count + 1.
    std::memmove(digits + 1, digits, static_cast<size_t>(count));
    digits[0] = '1';
    return count + 1;
}

// The text of one floating-point conversion.
struct FloatText {
    static constexpr size_t kCapacity = 1024;
    char text[kCapacity];
    size_t length = 0;

    void Add(char c)
    {
        // Characters beyond the capacity are dropped.
        if (length < kCapacity) text[length++] = c;
    }
    void Add(const char* s, size_t n)
    {
        for (size_t i = 0; i < n; ++i) Add(s[i]);
    }
    void Add(const char* s) { Add(s, std::strlen(s)); }
    void Zeros(int64_t n)
    {
        for (int64_t i = 0; i < n; ++i) Add('0');
    }
    // The exponent letter, its sign and at least minDigits digits.
    void Exponent(char letter, int exponent, int minDigits)
    {
        Add(letter);
        Add(exponent < 0 ? '-' : '+');
        char digits[12];
        // At least minDigits digits are produced: exponent 5 with 3 gives "e+005", and exponent 0
        // with 1 gives "p+0".
        int n = 0;
        for (int v = exponent < 0 ? -exponent : exponent; v != 0 || n < minDigits; v /= 10)
            digits[n++] = static_cast<char>('0' + v % 10);
        while (n > 0) Add(digits[--n]);
    }
};

// Precisions are bounded so that every text fits its 1024 characters.
constexpr int kMaxPrecision = 1000;
// Room for the decimal digits of the largest BigUint, at 10 per word.
constexpr int kDigitCapacity = BigUint::kWords * 10;

// The exponent-form digits of x: fractionDigits + 1 digits, rounded, and the
// decimal exponent of the first one. A rounding that carries past the first
// digit (9.99 to 10.0) moves to the next exponent (1.00).
int ExponentDigits(double x, int fractionDigits, char* digits)
{
    const int wanted = fractionDigits + 1;
    if (x == 0) {
        std::memset(digits, '0', static_cast<size_t>(wanted));
        return 0;
    }
    int exponent = static_cast<int>(std::floor(std::log10(x)));
    char work[kDigitCapacity + 1];
    ScaledDigits scaled;
    // The estimate may be one off near powers of 10: the truncated digits are
    // exactly wanted in number only for the right exponent.
    for (;;) {
        scaled = TruncatedDigits(x, fractionDigits - exponent, work);
        // A leading '0' means a zero quotient, counted as no digits.
        const int count = work[0] == '0' ? 0 : scaled.count;
        if (count == wanted) break;
        exponent += count > wanted ? 1 : -1;
    }
    // Example: 9.996 with 2 fraction digits gives exponent 0 and digits "999" with roundUp. The
    // carry makes "1000", so the exponent becomes 1 and the digits "100".
    if (scaled.roundUp && AddUnit(work, wanted) > wanted) ++exponent;
    std::memcpy(digits, work, static_cast<size_t>(wanted));
    return exponent;
}

// ---- Texts of the letters ----------------------------------------------------------

enum class FpClass { kSignalingNaN, kQuietNaN, kNegativeInfinity, kPositiveInfinity, kOther };

FpClass FpClassify(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // IEEE double layout: 11 exponent bits above 52 mantissa bits, with the sign on top. All
    // exponent bits set means infinity or NaN.
    const uint64_t exponent = (bits >> 52) & 0x7FF;
    const uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    if (exponent != 0x7FF) return FpClass::kOther;
    if (mantissa == 0) return (bits >> 63) ? FpClass::kNegativeInfinity : FpClass::kPositiveInfinity;
    // The top mantissa bit set marks a quiet NaN.
    return (mantissa >> 51) ? FpClass::kQuietNaN : FpClass::kSignalingNaN;
}

// "1.#QNAN" and "1.#INF" cut to precision + 2 characters the way a rounding
// printer cuts them.
void CodeFormatSpecialText(FloatText& out, bool nan, int precision, bool hash, bool zeroFill)
{
    static const char* const kNaN[] = {"1.$", "1.#R", "1.#QO", "1.#QNB", "1.#QNAN"};
    static const char* const kInfinity[] = {"1.$", "1.#J", "1.#IO", "1.#INF"};
    if (precision < 0) precision = 6;
    if (precision == 0) {
        out.Add(hash ? "1." : "1");
        return;
    }
    const size_t start = out.length;
    const int last = nan ? 5 : 4;
    // Precision 1 takes the shortest entry, while precision 5 or more for NaN, or 4 or more for
    // infinity, takes the whole text.
    out.Add(nan ? kNaN[(precision < last ? precision : last) - 1]
                : kInfinity[(precision < last ? precision : last) - 1]);
    // Zeros fill up to precision + 2 characters. NaN at the default precision 6 gives the 7
    // characters of "1.#QNAN" and one '0'.
    if (zeroFill) out.Zeros(static_cast<int64_t>(precision) + 2 - static_cast<int64_t>(out.length - start));
}

void CodeFormatHexFloatSpecial(FloatText& out, bool nan, int precision, bool hash, bool upper)
{
    out.Add("0x");
    CodeFormatSpecialText(out, nan, precision, hash, true);
    out.Add(upper ? "P+0" : "p+0");
}

void CodeFormatExponent(FloatText& out, double x, int precision, bool hash, bool upper)
{
    if (precision < 0) precision = 6;
    if (precision > kMaxPrecision) precision = kMaxPrecision;
    char digits[kDigitCapacity + 1];
    const int exponent = ExponentDigits(x, precision, digits);
    out.Add(digits[0]);
    if (precision > 0 || hash) out.Add('.');
    out.Add(digits + 1, static_cast<size_t>(precision));
    // The exponent has at least three digits: 1.5 at precision 2 gives "1.50e+000".
    out.Exponent(upper ? 'E' : 'e', exponent, 3);
}

void CodeFormatFixed(FloatText& out, double x, int precision, bool hash)
{
    if (precision < 0) precision = 6;
    // Room for the integer digits (at most 309, one more after a carry).
    int binaryExponent = 0;
    std::frexp(x, &binaryExponent);
    // 30103 / 100000 approximates log10(2), turning binary digits into decimal ones plus a margin.
    // 1e300 has binaryExponent 997, giving 302 and a precision limit of 720.
    const int integerDigits = binaryExponent > 0 ? binaryExponent * 30103 / 100000 + 2 : 1;
    const int limit = static_cast<int>(FloatText::kCapacity) - 2 - integerDigits;
    if (precision > limit) precision = limit;

    char digits[kDigitCapacity + 1];
    ScaledDigits scaled = TruncatedDigits(x, precision, digits);
    int count = scaled.roundUp ? AddUnit(digits, scaled.count) : scaled.count;
    // Example 0.05 at precision 3: the digits are "50", two of them, so two zeros go in front,
    // giving "0050" and the text "0.050".
    if (count <= precision) {
        // Below 1: leading zeros up to one integer digit.
        const int shift = precision + 1 - count;
        std::memmove(digits + shift, digits, static_cast<size_t>(count));
        std::memset(digits, '0', static_cast<size_t>(shift));
        count = precision + 1;
    }
    out.Add(digits, static_cast<size_t>(count - precision));
    if (precision > 0 || hash) out.Add('.');
    out.Add(digits + count - precision, static_cast<size_t>(precision));
}

void CodeFormatGeneral(FloatText& out, double x, int precision, bool hash, bool upper)
{
    // An explicit precision 0 counts as one significant digit.
    int significant = precision < 0 ? 6 : (precision == 0 ? 1 : precision);
    if (significant > kMaxPrecision) significant = kMaxPrecision;
    char digits[kDigitCapacity + 1];
    const int exponent = ExponentDigits(x, significant - 1, digits);
    int lastNonZero = -1;  // among the fraction digits
    for (int i = significant - 2; i >= 0; --i)
        if (digits[i + 1] != '0') {
            lastNonZero = i;
            break;
        }
    // The fixed form is chosen when -4 <= exponent < significant; otherwise the exponent form is
    // used.
    if ((exponent >= 0 && exponent < significant) || (exponent >= -4 && exponent < 0)) {
        const int most = significant - 1 - exponent;
        int fixedPrecision = most;
        if (!hash) {
            // Without '#', trailing zeros are dropped. Take 0.0001234 at the default precision:
            // digits "123400" and exponent -4 give lastNonZero 2, so the fixed precision is 7 and
            // the text "0.0001234".
            fixedPrecision = lastNonZero + 1 - exponent;
            if (fixedPrecision > most) fixedPrecision = most;
            if (fixedPrecision < 0) fixedPrecision = 0;
        }
        // The fixed text is rounded again from x at the chosen precision.
        CodeFormatFixed(out, x, fixedPrecision, hash);
        return;
    }
    // Example 1234567.0 at the default precision: digits "123457" and exponent 6 give five
    // fraction digits and the text "1.23457e+006".
    const int fraction = hash ? significant - 1 : lastNonZero + 1;
    out.Add(digits[0]);
    if (fraction > 0 || hash) out.Add('.');
    out.Add(digits + 1, static_cast<size_t>(fraction));
    out.Exponent(upper ? 'E' : 'e', exponent, 3);
}

void CodeFormatHexFloat(FloatText& out, double x, int precision, bool hash, bool upper)
{
    if (precision < 0) precision = 6;
    if (precision > kMaxPrecision) precision = kMaxPrecision;
    const char* table = upper ? kDigitsUpper : kDigitsLower;
    uint64_t mantissa = 0;  // 1.fraction with 52 fraction bits
    int exponent = 0;
    if (x != 0) {
        const double fraction = std::frexp(x, &exponent);
        // frexp also normalizes subnormal values, so the leading hex digit is 1 for any nonzero x,
        // and the exponent belongs to 1.fraction.
        mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
        --exponent;
    }
    // Hexadecimal fraction digits beyond the thirteenth are zeros.
    const int kept = precision < 13 ? precision : 13;
    const int shift = 52 - 4 * kept;
    uint64_t digits = mantissa >> shift;
    if (shift > 0) {
        const uint64_t rest = mantissa & ((uint64_t{1} << shift) - 1);
        // Only a rest above half rounds up. Example 1.75 at precision 0: digits 1 with a rest
        // above half become 2, which turns into 1 with exponent 1, printing "0x1p+1".
        if (rest > uint64_t{1} << (shift - 1)) ++digits;
        if (digits >> (4 * kept) >= 2) {
            // 2.0 becomes 1.0 with the next exponent.
            digits = uint64_t{1} << (4 * kept);
            ++exponent;
        }
    }
    out.Add("0x");
    out.Add(table[digits >> (4 * kept)]);
    if (precision > 0 || hash) out.Add('.');
    for (int i = kept - 1; i >= 0; --i) out.Add(table[(digits >> (4 * i)) & 0xF]);
    out.Zeros(precision - kept);
    out.Exponent(upper ? 'P' : 'p', exponent, 1);
}

bool CodeFormatFloatField(Output& out, double value, Conversion conv)
{
    const FpClass kind = FpClassify(value);
    const bool special = kind != FpClass::kOther;
    const bool nan = kind == FpClass::kSignalingNaN || kind == FpClass::kQuietNaN;
    // -0.0 compares equal to 0, so it gets no '-', and NaN never gets a sign.
    const bool negative = kind == FpClass::kNegativeInfinity || (!special && value < 0);
    const double x = std::fabs(value);
    const uint32_t letter = conv.letter;
    const bool upper = letter == 'E' || letter == 'G' || letter == 'A';

    FloatText text;
    switch (letter) {
    case 'f':
        if (special) CodeFormatSpecialText(text, nan, conv.precision, conv.hash, true);
        else CodeFormatFixed(text, x, conv.precision, conv.hash);
        break;
    case 'e':
    case 'E':
        if (special) {
            CodeFormatSpecialText(text, nan, conv.precision, conv.hash, true);
            // The exponent form of a special value gets a fixed "e+000".
            text.Add(upper ? "E+000" : "e+000");
        } else {
            CodeFormatExponent(text, x, conv.precision, conv.hash, upper);
        }
        break;
    case 'g':
    case 'G':
        if (special) {
            // For 'g' the special text's precision is one less than the given one (5 by default),
            // and the text is not padded with zeros.
            const int p = conv.precision < 0 ? 5 : (conv.precision > 0 ? conv.precision - 1 : 0);
            CodeFormatSpecialText(text, nan, p, conv.hash, false);
        } else {
            CodeFormatGeneral(text, x, conv.precision, conv.hash, upper);
        }
        break;
    default:  // a, A
        if (special) CodeFormatHexFloatSpecial(text, nan, conv.precision, conv.hash, upper);
        else CodeFormatHexFloat(text, x, conv.precision, conv.hash, upper);
        break;
    }

    const int64_t width = conv.width < 0 ? 0 : conv.width;
    if (conv.minus) conv.zero = false;
    if (conv.plus) conv.space = false;
    // '-' cancels '0', '+' cancels space, and a negative value prints '-' whatever the flags.
    if (negative) conv.plus = conv.space = false;
    const char sign = negative ? '-' : conv.plus ? '+' : conv.space ? ' ' : 0;
    const int64_t padding = width - static_cast<int64_t>(text.length) - (sign ? 1 : 0);
    auto signPiece = [&] { return sign == 0 || out.Piece(static_cast<uint8_t>(sign)); };
    if (conv.minus) return signPiece() && out.Text(text.text, text.length) && CodeFormatPad(out, ' ', padding);
    // Zero padding goes between the sign and the text.
    if (conv.zero) return signPiece() && CodeFormatPad(out, '0', padding) && out.Text(text.text, text.length);
    return CodeFormatPad(out, ' ', padding) && signPiece() && out.Text(text.text, text.length);
}

// ---- The engine ---------------------------------------------------------------------

struct ArgumentPages {
    int32_t narrow;
    int32_t wide;
    int wideFormat;
    // The page of "%c"/"%s" (lower case) or "%C"/"%S".
    int32_t For(uint32_t letter) const
    {
        const bool lower = letter == 'c' || letter == 's';
        // In a narrow format 'c' and 's' take the narrow page and 'C' and 'S' the wide one. A wide
        // format swaps them, so WideFormat reads "%s" as wide text.
        return (lower != (wideFormat != 0)) ? narrow : wide;
    }
};

bool StringConversion(Output& out, const Conversion& conv, const void* text, int32_t page)
{
    // A null string writes nothing and lets the walk go on.
    if (text == nullptr) return true;
    if (page == out.page) return CodeFormatStrField(out, conv, static_cast<const uint8_t*>(text));
    // The conversion runs twice: first without a buffer, to get the byte count that sizes the
    // local or allocated copy.
    const uint32_t bytes = CodeTextConvert(text, page, nullptr, 0x7FFFFFFF, out.page);
    // Four-byte alignment suits pages with 4-byte units.
    alignas(4) uint8_t local[512];
    uint8_t* converted = local;
    if (bytes > sizeof local) {
        converted = static_cast<uint8_t*>(KY_ALLOC(bytes));
        // A failed allocation writes nothing for the string and lets the walk go on.
        if (converted == nullptr) return true;
    }
    CodeTextConvert(text, page, converted, bytes, out.page);
    const bool more = CodeFormatStrField(out, conv, converted);
    if (converted != local) KY_FREE(converted);
    return more;
}

// Fetches the conversion's argument and writes its field; false when the
// field was cut or the buffer is full.
bool WriteConversion(Output& out, const Conversion& conv, const ArgumentPages& pages, Arguments& args)
{
    switch (conv.letter) {
    case 'c':
    case 'C': {
        const int32_t page = pages.For(conv.letter);
        const auto raw = static_cast<uint32_t>(va_arg(args.list, int));
        uint32_t code = 0;
        // The int argument is cut to the unit size of its page; for an unsupported page the code
        // stays 0.
        switch (CodePageUnitSizeCore(page)) {
        case 1: code = raw & 0xFF; break;
        case 2: code = raw & 0xFFFF; break;
        case 4: code = raw; break;
        default: break;
        }
        if (page != out.page) code = CodeCharConvert(code, page, out.page);
        return CodeFormatCharField(out, conv, code);
    }
    case 'd':
    case 'i': {
        int64_t value;
        if (conv.sizeKind == kSizeH) value = static_cast<int16_t>(va_arg(args.list, int));
        else if (conv.sizeKind == kSizeLL || conv.sizeKind == kSizeI64) value = va_arg(args.list, long long);
        else value = va_arg(args.list, int32_t);
        // 0 minus the unsigned value gives the magnitude even for the most negative 64-bit value.
        const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        return CodeFormatIntField(out, magnitude, value < 0, true, 10, conv, false);
    }
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
        uint64_t value;
        if (conv.sizeKind == kSizeH) value = static_cast<uint16_t>(va_arg(args.list, unsigned));
        else if (conv.sizeKind == kSizeLL || conv.sizeKind == kSizeI64) value = va_arg(args.list, unsigned long long);
        else value = va_arg(args.list, uint32_t);
        const uint32_t base = conv.letter == 'o' ? 8 : conv.letter == 'u' ? 10 : 16;
        return CodeFormatIntField(out, value, false, false, base, conv, conv.letter == 'X');
    }
    case 'p': {
        Conversion pointer = conv;
        // Pointers print as uppercase hex with at least 8 digits: 0x1234 gives "00001234".
        pointer.precision = 8;
        const auto value = reinterpret_cast<uintptr_t>(va_arg(args.list, void*));
        return CodeFormatIntField(out, value, false, false, 16, pointer, true);
    }
    case 's':
    case 'S': {
        const void* text = va_arg(args.list, const void*);
        return StringConversion(out, conv, text, pages.For(conv.letter));
    }
    default:  // e E f g G a A
        return CodeFormatFloatField(out, va_arg(args.list, double), conv);
    }
}

void FormatWalk(Output& out, const uint32_t* format, const ArgumentPages& pages, Arguments& args)
{
    const uint32_t* p = format;
    while (*p != 0) {
        if (*p != '%') {
            if (!out.Piece(*p++)) return;
            continue;
        }
        if (p[1] == '%') {
            p += 2;
            if (!out.Piece('%')) return;
            continue;
        }
        ++p;
        Conversion conv;
        switch (ParseConversion(p, conv, args)) {
        case Parsed::kNothing: break;
        // Example "%5q": '5' is read as the width, 'q' abandons the conversion and is printed
        // alone, and the width is lost. A conversion abandoned at the end of the format ends the
        // walk.
        case Parsed::kAbandoned:
            // The character that abandoned the conversion is ordinary text.
            if (*p == 0) return;
            if (!out.Piece(*p++)) return;
            break;
        case Parsed::kLetter:
            // A cut field ends the text: the output is always the start of
            // the full text.
            if (!WriteConversion(out, conv, pages, args)) return;
            break;
        }
    }
}

constexpr uint32_t kLocalFormatBytes = 4096;
constexpr uint32_t kFormatSpareBytes = 64;

// Decodes the format into at most capacity code points followed by the
// spare zeros; returns the bytes that the copy needs (code points, the
// terminator and the spare zeros), which may be more than it holds.
uint32_t DecodeFormat(const void* format, int32_t page, uint32_t* copy, uint32_t capacity)
{
    const auto* p = static_cast<const uint8_t*>(format);
    const int unit = CodePageUnitSizeCore(page);
    uint32_t count = 0;
    for (;; ++count) {
        uint32_t code;
        int length;
        // ASCII reads as itself in every one-byte page, and so does a UTF-16LE
        // unit below the surrogates.
        if (unit == 1 && *p < 0x80) {
            code = *p;
            length = 1;
        } else if (page == 1200 && p[1] < 0xD8) {
            code = static_cast<uint32_t>(p[0] | p[1] << 8);
            length = 2;
        } else {
            code = CodeCharReadCore(p, page, &length);
        }
        if (code == 0) break;
        // Code points past the capacity are only counted, so a long format is measured in one
        // pass.
        if (count < capacity) copy[count] = code;
        p += length;
    }
    // Example: a 10-character format needs 4 x 11 + 64 = 108 bytes and fits the 4096-byte local
    // copy; formats of up to 1007 characters fit.
    const uint32_t needed = 4 * (count + 1) + kFormatSpareBytes;
    // The terminator and spare zeros are written only when they fit, which is exactly when the
    // caller keeps the local copy.
    if (needed <= 4 * capacity) std::memset(copy + count, 0, 4 + kFormatSpareBytes);
    return needed;
}

}  // namespace

int CodeFormatEngine(int32_t outputPage, int wideFormat, int32_t narrowArgPage, int32_t wideArgPage, void* buffer,
                     uint32_t sizeUnits, const void* format, va_list args)
{
    // The format as code points, with spare zeros behind it for the
    // look-ahead of the parser.
    static const uint32_t kEmptyFormat = 0;
    // A null format is treated as empty, so only the terminator is written.
    if (format == nullptr) format = &kEmptyFormat;
    uint32_t local[kLocalFormatBytes / 4];
    uint32_t* copy = local;
    const uint32_t needed = DecodeFormat(format, outputPage, local, kLocalFormatBytes / 4);
    if (needed > kLocalFormatBytes) {
        copy = static_cast<uint32_t*>(KY_ALLOC(needed));
        if (copy == nullptr) return -1;
        // Zeroing the allocation supplies the terminator and spare zeros before the format is
        // decoded into it again.
        std::memset(copy, 0, needed);
        CodeTextToCodePoints(format, outputPage, copy);
    }

    const int unit = CodePageUnitSizeCore(outputPage);
    // An unsupported output page gives 0 bytes of room.
    const uint32_t bytes = unit > 0 ? static_cast<uint32_t>(unit) * sizeUnits : 0;
    Output out{static_cast<uint8_t*>(buffer), bytes, 0, outputPage, unit == 1 ? 1 : (outputPage == 1200 ? 2 : 0)};
    // Writing the terminator at the start leaves an empty string in case nothing follows and gives
    // the terminator's size. A size of 0 means no room, and the walk is skipped.
    out.terminator = CodeCharWriteCore(0, outputPage, buffer, bytes);
    if (out.terminator != 0) {
        Arguments list;
        // The walk reads a copy, so the caller's list is not advanced.
        va_copy(list.list, args);
        FormatWalk(out, copy, ArgumentPages{narrowArgPage, wideArgPage, wideFormat}, list);
        va_end(list.list);
        // The final terminator goes at the current position, overwriting any bytes of a refused
        // piece.
        CodeCharWriteCore(0, outputPage, out.pos, out.left);
    }
    if (copy != local) KY_FREE(copy);
    // 0 in every case except a failed format allocation, which gives -1.
    return 0;
}

int CodeFormatBounded(int32_t outputPage, int wideFormat, int32_t narrowArgPage, int32_t wideArgPage, void* buffer,
                      uint32_t sizeUnits, const void* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result =
        CodeFormatEngine(outputPage, wideFormat, narrowArgPage, wideArgPage, buffer, sizeUnits, format, args);
    va_end(args);
    return result;
}

int CodeFormat(int32_t outputPage, int wideFormat, int32_t narrowArgPage, int32_t wideArgPage, void* buffer,
               const void* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = CodeFormatV(outputPage, wideFormat, narrowArgPage, wideArgPage, buffer, format, args);
    va_end(args);
    return result;
}

int CodeFormatV(int32_t outputPage, int wideFormat, int32_t narrowArgPage, int32_t wideArgPage, void* buffer,
                const void* format, va_list args)
{
    // No bound is given (0x7FFFFFFF units), so the buffer must hold the whole text.
    return CodeFormatEngine(outputPage, wideFormat, narrowArgPage, wideArgPage, buffer, 0x7FFFFFFF, format, args);
}

int NarrowFormatBoundedV(char* buffer, uint32_t sizeUnits, const char* format, va_list args)
{
    const int32_t narrow = NarrowCodePage();
    // Narrow output: the format and "%s" text are in the narrow page, and "%S" text is in the wide
    // page.
    return CodeFormatEngine(narrow, 0, narrow, WideCodePage(), buffer, sizeUnits, format, args);
}

int NarrowFormatBounded(char* buffer, uint32_t sizeUnits, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = NarrowFormatBoundedV(buffer, sizeUnits, format, args);
    va_end(args);
    return result;
}

int WideFormatBoundedV(char16_t* buffer, uint32_t sizeUnits, const char16_t* format, va_list args)
{
    const int32_t wide = WideCodePage();
    // Wide output with a wide format, so "%s" is wide text and "%S" narrow text.
    return CodeFormatEngine(wide, 1, NarrowCodePage(), wide, buffer, sizeUnits, format, args);
}

int WideFormatBounded(char16_t* buffer, uint32_t sizeUnits, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = WideFormatBoundedV(buffer, sizeUnits, format, args);
    va_end(args);
    return result;
}

int WideFormat(char16_t* buffer, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = WideFormatBoundedV(buffer, 0x7FFFFFFF, format, args);
    va_end(args);
    return result;
}

void FatalTextFormat(const char16_t* format, ...)
{
    char16_t message[1024];
    va_list args;
    va_start(args, format);
    // The message is UTF-16 (page 1200) whatever the wide page is, and is cut to 1024 units.
    CodeFormatEngine(1200, 1, NarrowCodePage(), WideCodePage(), message, 1024, format, args);
    va_end(args);
    ExitWithFatalError(message);
    // Only when the conversion buffer could not be allocated: the message is
    // already UTF-16.
    FatalShutdownAndExit(message);
}

}  // namespace KyLib
