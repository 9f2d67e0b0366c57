/*
 * Reads the engine's log file as UTF-16 and rejects it when the byte-order mark is missing. It
 * also clears every field of the global log state, so the next opening starts fresh with default
 * settings.
 */
#include "LogTestSupport.h"

#include "KyTestSupport.h"
#include "log/KyLog.h"

namespace KyTest {

std::u16string LogFileText()
{
    const std::u16string text = ReadUtf16LeText("Log.txt");
    // A missing or wrong mark returns a fixed marker text, so any comparison with the expected log
    // text fails visibly.
    if (text.empty() || text[0] != u'\xFEFF') return u"<no byte-order mark>";
    return text.substr(1);
}

void ResetLogState()
{
    KyLib::LogState.opened = 0;
    KyLib::LogState.withheld = 0;
    KyLib::LogState.indent = 0;
    KyLib::LogState.midLine = 0;
    KyLib::LogState.LogOff = 0;
    KyLib::LogState.LogNoTimeStamp = 0;
    KyLib::LogState.LogDateName = 0;
    KyLib::LogState.LogFolder[0] = 0;
}

}  // namespace KyTest
