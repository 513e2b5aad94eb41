#include "BufferedLog.h"

#include <gtest/gtest.h>

#include <string>

// A line is its pieces and a newline; a flush writes them all at once, and lines past the limit are
// only counted.
TEST(BufferedLog, LinesAreKeptUntilTheFlushAndCountedPastTheLimit)
{
    BufferedLog log("test's");
    log.line("event time: ", 42, ", delta: ", -7);
    log.line("Read midi event: ", 144, " ", 60, " ", 100);
    testing::internal::CaptureStdout();
    log.flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "event time: 42, delta: -7\nRead midi event: 144 60 100\n");

    const std::string filler(1000, 'x');
    size_t kept = 0;
    for (; kept * (filler.size() + 1) < BufferedLog::MAX_BYTES; ++kept)
        log.line(filler);
    log.line("left out");
    log.line("left out too");
    testing::internal::CaptureStdout();
    log.flush();
    const std::string text = testing::internal::GetCapturedStdout();
    const std::string count = "... 2 more lines of this test's log left out\n";
    ASSERT_EQ(text.size(), kept * (filler.size() + 1) + count.size());
    EXPECT_EQ(text.substr(text.size() - count.size()), count);
    EXPECT_EQ(text.substr(0, filler.size() + 1), filler + "\n");
}
