#include "ui/launch/SystemLog.hpp"

#include <gtest/gtest.h>

namespace twn::ui {
namespace {

TEST(SystemLogTest, ACapturedLogKeepsLinesInOrderAndWritesPercentSignsAsText) {
    CapturedLog log;
    SystemLog& written = log;
    written.write("one");
    written.write("100% %s %n");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"one", "100% %s %n"}));
    // The real log takes the same line without reading it as a format.
    systemLog().write("test line with %s and %n, written as text");
}

}  // namespace
}  // namespace twn::ui
