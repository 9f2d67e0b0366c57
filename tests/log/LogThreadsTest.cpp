// The log written from several threads at once: every line arrives whole,
// and each thread's lines keep their order.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "KyTestSupport.h"
#include "LogTestSupport.h"
#include "log/KyLog.h"
#include "text/KyCodePage.h"

namespace {

class LogThreads : public testing::Test {
protected:
    void SetUp() override
    {
        KyTest::ResetLogState();
        // The engine's start fills the code-page settings on the main thread
        // before any other thread runs; so does the test.
        KyLib::CharSetDefaultsInit();
    }
    void TearDown() override { KyTest::ResetLogState(); }
    KyTest::ScopedTempDir dir_;
};

TEST_F(LogThreads, EightThreadsOfTwoHundredLinesGiveEveryLineInOrderPerThread)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    // The first write of all opens the file: the threads race for it too.
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                if (i % 3 != 2) {
                    KyLib::LogFormatAddWide(u"thread %d line %d", t, i);
                } else {
                    // One long enough for the allocated buffer.
                    const std::string line =
                        "thread " + std::to_string(t) + " line " + std::to_string(i) + std::string(1500, 'x') + "\n";
                    KyLib::LogTextAddShiftJis(line.c_str());
                }
            }
        });
    for (std::thread& thread : threads) thread.join();

    const std::u16string text = KyTest::LogFileText();
    std::map<int, int> next;
    int lines = 0;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find(u"\r\n", at);
        ASSERT_NE(end, std::u16string::npos) << "a line without its end";
        const std::u16string line = text.substr(at, end - at);
        at = end + 2;
        ++lines;
        int t = -1, i = -1;
        const std::string narrow(line.begin(), line.end());
        ASSERT_EQ(std::sscanf(narrow.c_str(), "%*d:thread %d line %d", &t, &i), 2) << narrow.substr(0, 80);
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
        if (i % 3 == 2) {
            EXPECT_EQ(narrow.size() - narrow.find('x'), 1500u) << "the piece was continued whole";
        }
    }
    EXPECT_EQ(lines, kThreads * kLines);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

}  // namespace
