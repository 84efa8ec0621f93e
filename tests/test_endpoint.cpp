// The client's command line in process: which server each accepted argument names, and the text kept for
// the player. Refused arguments are tested on the real binary (test_window.cpp), with their exit code and
// log line. Every name here is answered by the hosts file or the address syntax, never by a DNS server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "endpoint.h"
#include "protocol.h"

namespace {

struct GoodCase {
    const char* label;
    std::vector<const char*> args;
    u32 ipv4;
    u16 port;
    const char* text;
};
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.label; }

// What the player is shown for the game's own port, which an argument may leave out.
const std::string LOCAL_SERVER = "127.0.0.1:" + std::to_string(SERVER_PORT);
const std::string SECOND_LOOPBACK = "127.0.0.2:" + std::to_string(SERVER_PORT);

class GoodArguments : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodArguments, NameTheServerAndKeepItsText) {
    const GoodCase& c = GetParam();
    std::vector<const char*> argv = {"wendle"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ServerEndpoint endpoint = {};
    char error[256] = "unchanged";
    ASSERT_EQ(parse_client_args((int)argv.size(), (char**)argv.data(), &endpoint, error, sizeof error), ARGS_RUN)
        << error;
    EXPECT_EQ(endpoint.ipv4, c.ipv4);
    EXPECT_EQ(endpoint.port, c.port);
    EXPECT_STREQ(endpoint.text, c.text);
    EXPECT_STREQ(error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GoodArguments,
    ::testing::Values(GoodCase{"none_is_the_local_server", {}, 0x7f000001, SERVER_PORT, LOCAL_SERVER.c_str()},
                      GoodCase{"address_and_port", {"127.0.0.1:4000"}, 0x7f000001, 4000, "127.0.0.1:4000"},
                      GoodCase{"name_and_port", {"localhost:4000"}, 0x7f000001, 4000, "localhost:4000"},
                      GoodCase{"address_alone_takes_the_games_port", {"127.0.0.2"}, 0x7f000002, SERVER_PORT,
                               SECOND_LOOPBACK.c_str()},
                      GoodCase{"lan_address_and_highest_port", {"192.168.1.20:65535"}, 0xc0a80114, 65535,
                               "192.168.1.20:65535"},
                      GoodCase{"bracketed_ipv4", {"[10.0.0.7]:1"}, 0x0a000007, 1, "10.0.0.7:1"},
                      GoodCase{"leading_zeros_in_the_port", {"localhost:0080"}, 0x7f000001, 80, "localhost:80"}),
    [](const ::testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.label); });

TEST(Arguments, HelpWinsAnywhereAndRefusalsLeaveTheDefaultAndAReason) {
    ServerEndpoint endpoint = {};
    char error[256];
    const char* help[] = {"wendle", "localhost:4000", "--help"};
    EXPECT_EQ(parse_client_args(3, (char**)help, &endpoint, error, sizeof error), ARGS_HELP);

    const char* bad[] = {"wendle", "localhost:99999"};
    EXPECT_EQ(parse_client_args(2, (char**)bad, &endpoint, error, sizeof error), ARGS_INVALID);
    EXPECT_STREQ(endpoint.text, LOCAL_SERVER.c_str());
    EXPECT_NE(std::string(error).find("99999"), std::string::npos) << error;
    EXPECT_EQ(std::string(error).find('\n'), std::string::npos) << "one line, the caller adds the newline";

    std::string long_name(80, 'a');
    const char* too_long[] = {"wendle", long_name.c_str()};
    EXPECT_EQ(parse_client_args(2, (char**)too_long, &endpoint, error, sizeof error), ARGS_INVALID);
    EXPECT_LT(std::string(error).size(), 100u) << error;
}

}  // namespace
