// The log: level tags with the asctime text on standard output, the bare text appended to "sitrep.log",
// truncation at 2,047 characters on both outputs, and a log file that cannot be opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "harness.h"
#include "log.h"
#include "net.h"

namespace {

struct LogTest : ::testing::Test {
    harness::ScratchDir dir{"log"};
    harness::ScopedChdir cd{dir.path};
    std::string file() { return harness::read_file("sitrep.log"); }
};

// asctime text: "Www Mmm dd hh:mm:ss yyyy\n"
const char* STAMP = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n";

struct LevelCase {
    int level;
    const char* tag;  // nullptr: no tag at all
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << "level " << c.level; }


class LogLevels : public LogTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LogLevels, StdoutGetsTagTimeAndTextFileGetsTextAlone) {
    const LevelCase& c = GetParam();
    ::testing::internal::CaptureStdout();
    log_message((LogLevel)c.level, "Stating client\n");
    fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string expected = c.tag ? std::string("\\[") + c.tag + " " + STAMP + "\\] Stating client\n\n"
                                 : std::string("Stating client\n\n");
    EXPECT_TRUE(std::regex_match(out, std::regex(expected))) << out;
    EXPECT_EQ(file(), "Stating client\n");
}

INSTANTIATE_TEST_SUITE_P(Levels, LogLevels,
                         ::testing::Values(LevelCase{0, "INFO"}, LevelCase{1, "ERROR"}, LevelCase{2, "WARNING"},
                                           LevelCase{3, "DEBUG"}, LevelCase{7, nullptr}, LevelCase{-1, nullptr}));

TEST_F(LogTest, AppendsAcrossCallsAndRunsWithoutTrailingNewlineTogether) {
    harness::write_file("sitrep.log", "earlier run\n");
    ::testing::internal::CaptureStdout();
    log_message(INFO, "a %d", 1);
    log_message(WARNING, "b %s\n", "two");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(file(), "earlier run\na 1b two\n");
    EXPECT_NE(out.find("] a 1\n"), std::string::npos);  // puts still ends the line on stdout
}

TEST_F(LogTest, LongTextIsCutAt2047OnBothOutputs) {
    std::string text(3000, 'x');
    for (size_t i = 0; i < text.size(); ++i) text[i] = (char)('a' + i % 26);
    ::testing::internal::CaptureStdout();
    log_message((LogLevel)7, "%s", text.c_str());
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(file(), text.substr(0, 2047));
    EXPECT_EQ(out, text.substr(0, 2047) + "\n");
}

TEST_F(LogTest, UnopenableLogFileStillReachesStdout) {
    // A directory where the file should be makes fopen fail even for root, like a read-only directory.
    std::filesystem::create_directory("sitrep.log");
    ::testing::internal::CaptureStdout();
    log_message(ERROR, "Unable to connect to server\n");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] Unable to connect to server\n\n"), std::string::npos) << out;
}

TEST_F(LogTest, NetworkDebugTextIsLoggedAtDebugWithNewline) {
    ::testing::internal::CaptureStdout();
    on_net_debug(k_ESteamNetworkingSocketsDebugOutputType_Msg, "[#1 UDP 127.0.0.1:27015] connected");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(
        out, std::regex(std::string("\\[DEBUG ") + STAMP + "\\] \\[#1 UDP 127.0.0.1:27015\\] connected\n\n")))
        << out;
    EXPECT_EQ(file(), "[#1 UDP 127.0.0.1:27015] connected\n");
}

}  // namespace
