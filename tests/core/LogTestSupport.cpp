/*
 * Test helpers for the engine log: Log.txt read back as UTF-16, the log's globals put back to
 * their defaults, ASCII widening, and counting the occurrences of a substring.
 */
#include "LogTestSupport.h"

#include "KyTestSupport.h"
#include "log/KyLog.h"

namespace KyTest {

std::u16string LogFileText()
{
    const std::string bytes = ReadFileBytes("Log.txt");
    // Without the UTF-16 little-endian mark FF FE, a marker text is returned, so an expected line
    // can never be found in it.
    if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return u"<no byte-order mark>";
    std::u16string text;
    // Each character is read low byte first; an odd trailing byte is dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      static_cast<unsigned char>(bytes[i + 1]) << 8);
    return text;
}

void ResetLogState()
{
    KyLib::LogState.opened = 0;
    KyLib::LogState.indent = 0;
    KyLib::LogState.midLine = 0;
    KyLib::LogState.LogOff = 0;
    KyLib::LogState.LogNoTimeStamp = 0;
    KyLib::LogState.LogDateName = 0;
    KyLib::LogState.LogFolder[0] = 0;
}

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

size_t CountOf(const std::u16string& text, const std::u16string& part)
{
    size_t n = 0;
    // Searching again from at + 1 counts overlapping matches: u"aa" is found twice in u"aaa".
    for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace KyTest
