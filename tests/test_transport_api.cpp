// The transport's API surface without traffic faults: address text, configuration values, and bad input
// (invalid or closed handles, oversized messages, early sends, port 0 and a busy port, unparsable endpoints),
// each giving the result the real library gives, with nothing delivered and nothing leaked. At the end, the
// input our transport refuses where the real library would crash or silently ignore it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "transport_fixture.h"
#include "transport_free_port.h"

namespace {

// ---- Address text ----------------------------------------------------------------------------------------

struct ParseCase {
    const char* text;
    bool ok;
    const char* printed;  // ToString with port, after parsing (all zero on failure)
};

// Every rejected text is expected to print [::]:0, the all-zero IPv6 address, so a failed parse
// must clear the output rather than keep its earlier value.
TEST(TransportAddress, ParseStringAcceptsAndRejectsAsTheLibraryDoes) {
    const ParseCase cases[] = {
        {"127.0.0.1:27015", true, "127.0.0.1:27015"},
        {"127.0.0.1", true, "127.0.0.1:0"},
        {"1.2.3.4:", true, "1.2.3.4:0"},
        {" 10.0.0.7:80", true, "10.0.0.7:80"},
        {"[::1]:5", true, "[::1]:5"},
        {"::1", true, "[::1]:0"},
        {"::ffff:1.2.3.4", true, "1.2.3.4:0"},
        {"localhost:27015", false, "[::]:0"},
        {"garbage", false, "[::]:0"},
        {"", false, "[::]:0"},
        {"1.2.3.4:99999", false, "[::]:0"},
        {"1.2.3.4:12x", true, "1.2.3.4:12"},  // the port is read as far as it is digits
        {"[::1", false, "[::]:0"},
    };
    for (const ParseCase& c : cases) {
        SteamNetworkingIPAddr a;
        a.SetIPv4(0x01020304, 9);  // something to overwrite
        // Each input text is streamed into the failure message, so a failing row names the text it
        // parsed.
        EXPECT_EQ(SteamNetworkingIPAddr_ParseString(&a, c.text), c.ok) << c.text;
        char buf[SteamNetworkingIPAddr::k_cchMaxString];
        // With its last argument true, ToString includes the port, so a bare address prints :0 and
        // an IPv4-mapped IPv6 address prints in dotted IPv4 form.
        a.ToString(buf, sizeof(buf), true);
        EXPECT_STREQ(buf, c.printed) << c.text;
        EXPECT_EQ(a.ParseString(c.text), c.ok) << c.text;  // the member forwards to the free function
    }
}

// Checks the raw layout as well as the helpers: the first 16 bytes hold an IPv6 address, and IPv4
// is stored mapped, as ten zero bytes, two 0xff bytes and then the four address bytes in network
// order.
TEST(TransportAddress, HelpersAndLayout) {
    SteamNetworkingIPAddr a;
    a.Clear();
    EXPECT_TRUE(a.IsIPv6AllZeros());
    EXPECT_FALSE(a.IsIPv4());
    a.SetIPv4(0x7f000001, 27015);
    EXPECT_TRUE(a.IsIPv4());
    EXPECT_TRUE(a.IsLocalHost());
    EXPECT_EQ(a.GetIPv4(), 0x7f000001u);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&a);
    const uint8_t expected[18] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    // Only the 16 address bytes are compared; the port is checked through m_port rather than
    // through its raw bytes.
    EXPECT_EQ(memcmp(bytes, expected, 16), 0);
    EXPECT_EQ(a.m_port, 27015);
    SteamNetworkingIPAddr b;
    // ::1 is not IPv4-mapped, so it counts as local host while GetIPv4 returns 0.
    b.SetIPv6LocalHost(3);
    EXPECT_TRUE(b.IsLocalHost());
    EXPECT_EQ(b.GetIPv4(), 0u);
    char buf[8];
    b.ToString(buf, sizeof(buf), true);  // truncated, still terminated
    EXPECT_EQ(strlen(buf), 7u);
    EXPECT_FALSE(a == b);
    // The sizes of these two structs are pinned to fixed byte counts, so any layout change fails
    // here.
    EXPECT_EQ(sizeof(SteamNetworkingMessage_t), 216u);
    EXPECT_EQ(sizeof(SteamNetConnectionStatusChangedCallback_t), 704u);
}

// ---- Configuration ---------------------------------------------------------------------------------------

TEST_F(TransportTest, ConfigValuesHaveTheLibraryDefaultsAndConvertOrClampWhatIsSet) {
    ISteamNetworkingUtils* utils = SteamNetworkingUtils();
    struct Expect {
        ESteamNetworkingConfigValue value;
        int32_t def;
    };
    const Expect defaults[] = {
        {k_ESteamNetworkingConfig_TimeoutInitial, 10000}, {k_ESteamNetworkingConfig_TimeoutConnected, 10000},
        {k_ESteamNetworkingConfig_SendBufferSize, 524288}, {k_ESteamNetworkingConfig_NagleTime, 5000},
        {k_ESteamNetworkingConfig_SendRateMin, 262144},   {k_ESteamNetworkingConfig_SendRateMax, 262144},
        {k_ESteamNetworkingConfig_MTU_DataSize, 1200},
    };
    // type starts as Ptr, so the check below proves that GetConfigValue wrote the value's real
    // type; size starts at 4 bytes, room for one Int32.
    auto read_global = [&](ESteamNetworkingConfigValue value, int32_t* v) {
        size_t size = sizeof(*v);
        ESteamNetworkingConfigDataType type = k_ESteamNetworkingConfig_Ptr;
        ESteamNetworkingGetConfigValueResult r =
            utils->GetConfigValue(value, k_ESteamNetworkingConfig_Global, 0, &type, v, &size);
        EXPECT_EQ(type, k_ESteamNetworkingConfig_Int32) << value;
        return r;
    };
    for (const Expect& e : defaults) {
        int32_t v = 0;
        EXPECT_EQ(read_global(e.value, &v), k_ESteamNetworkingGetConfigValue_OK) << e.value;
        EXPECT_EQ(v, e.def) << e.value;
    }
    // A Float for an Int32 value is rounded; a value out of range is clamped to it.
    int32_t v = 0;
    // 12345.6 is rounded to the nearest integer, giving 12346 where truncation would give 12345.
    float f = 12345.6f;
    EXPECT_TRUE(utils->SetConfigValue(k_ESteamNetworkingConfig_TimeoutInitial, k_ESteamNetworkingConfig_Global, 0,
                                      k_ESteamNetworkingConfig_Float, &f));
    EXPECT_EQ(read_global(k_ESteamNetworkingConfig_TimeoutInitial, &v), k_ESteamNetworkingGetConfigValue_OK);
    EXPECT_EQ(v, 12346);
    // 20001 is one above the 20000 expected back, so the set still succeeds and the stored value
    // is clamped to that bound.
    EXPECT_TRUE(utils->SetGlobalConfigValueInt32(k_ESteamNetworkingConfig_NagleTime, 20001));
    read_global(k_ESteamNetworkingConfig_NagleTime, &v);
    EXPECT_EQ(v, 20000);
    // Null at global scope restores the default.
    for (ESteamNetworkingConfigValue value : {k_ESteamNetworkingConfig_TimeoutInitial, k_ESteamNetworkingConfig_NagleTime})
        EXPECT_TRUE(utils->SetConfigValue(value, k_ESteamNetworkingConfig_Global, 0, k_ESteamNetworkingConfig_Int32,
                                          nullptr));
    // Only NagleTime is read back, and it is again at its 5000 default.
    read_global(k_ESteamNetworkingConfig_NagleTime, &v);
    EXPECT_EQ(v, 5000);
    EXPECT_FALSE(utils->SetGlobalConfigValueInt32(k_ESteamNetworkingConfig_MTU_DataSize, 1000));  // read-only
    // 12345 is not a connection handle, so the set fails.
    EXPECT_FALSE(utils->SetConnectionConfigValueInt32(12345, k_ESteamNetworkingConfig_TimeoutConnected, 1));

    // A listen socket's value is inherited by its accepted connections; a reset falls back to the global one.
    HSteamListenSocket s = listen(options_with(0, 1234));
    // The listen socket was created with 1234 as its second option argument, and its accepted
    // server connection reports 1234 as OKInherited, not OK.
    Pair p = connect_pair(s, port_of(s));
    size_t size = sizeof(v);
    EXPECT_EQ(utils->GetConfigValue(k_ESteamNetworkingConfig_TimeoutConnected, k_ESteamNetworkingConfig_Connection,
                                    p.server, nullptr, &v, &size),
              k_ESteamNetworkingGetConfigValue_OKInherited);
    EXPECT_EQ(v, 1234);
    // Setting the value on the connection itself turns the result from OKInherited into OK.
    EXPECT_TRUE(utils->SetConnectionConfigValueInt32(p.server, k_ESteamNetworkingConfig_TimeoutConnected, 777));
    EXPECT_EQ(utils->GetConfigValue(k_ESteamNetworkingConfig_TimeoutConnected, k_ESteamNetworkingConfig_Connection,
                                    p.server, nullptr, &v, &size),
              k_ESteamNetworkingGetConfigValue_OK);
    EXPECT_EQ(v, 777);
    // Clearing the listen socket's value first and then the connection's leaves nothing between
    // the connection and global scope, so the read falls back to the 10000 global default, still
    // reported as inherited.
    EXPECT_TRUE(utils->SetConfigValue(k_ESteamNetworkingConfig_TimeoutConnected, k_ESteamNetworkingConfig_ListenSocket,
                                      s, k_ESteamNetworkingConfig_Int32, nullptr));
    EXPECT_TRUE(utils->SetConfigValue(k_ESteamNetworkingConfig_TimeoutConnected, k_ESteamNetworkingConfig_Connection,
                                      p.server, k_ESteamNetworkingConfig_Int32, nullptr));
    EXPECT_EQ(utils->GetConfigValue(k_ESteamNetworkingConfig_TimeoutConnected, k_ESteamNetworkingConfig_Connection,
                                    p.server, nullptr, &v, &size),
              k_ESteamNetworkingGetConfigValue_OKInherited);
    EXPECT_EQ(v, 10000);
}

// The bad option comes after the status callback, so handle 0 and an empty status record show that
// the whole list is checked before anything is created.
TEST_F(TransportTest, AnInvalidCreationOptionFailsWithHandleZero) {
    SteamNetworkingConfigValue_t options[2];
    options[0].SetPtr(k_ESteamNetworkingConfig_Callback_ConnectionStatusChanged, (void*)record_status);
    options[1].SetInt32(ESteamNetworkingConfigValue(987654), 1);  // no such value
    EXPECT_EQ(sockets->ConnectByIPAddress(loopback(1), 2, options), k_HSteamNetConnection_Invalid);
    EXPECT_EQ(sockets->CreateListenSocketIP(loopback(free_udp_port()), 2, options), k_HSteamListenSocket_Invalid);
    pump_until([] { return true; });
    EXPECT_TRUE(recorded_statuses().empty());

    // A Float time-out is not invalid: it is rounded, and the connection starts.
    options[1].SetFloat(k_ESteamNetworkingConfig_TimeoutInitial, 1500.0f);
    // The same array again, with the unknown value replaced by a Float for the Int32
    // TimeoutInitial; the connection is closed straight away.
    HSteamNetConnection c = sockets->ConnectByIPAddress(loopback(1), 2, options);
    EXPECT_NE(c, k_HSteamNetConnection_Invalid);
    EXPECT_TRUE(sockets->CloseConnection(c, 0, nullptr, false));
}

// ---- Bad input -------------------------------------------------------------------------------------------

TEST_F(TransportTest, UnknownHandlesGiveTheDocumentedResults) {
    // A handle that no call has returned; each entry point refuses it with its own failure value,
    // InvalidParam, -1 or false.
    const HSteamNetConnection unknown = 0x12345678;
    char byte = 1;
    SteamNetworkingMessage_t* msg = nullptr;
    SteamNetConnectionInfo_t info;
    EXPECT_EQ(sockets->SendMessageToConnection(unknown, &byte, 1, k_nSteamNetworkingSend_Reliable, nullptr),
              k_EResultInvalidParam);
    // Handle 0 is refused in the same way.
    EXPECT_EQ(sockets->SendMessageToConnection(0, &byte, 1, 0, nullptr), k_EResultInvalidParam);
    EXPECT_EQ(sockets->ReceiveMessagesOnConnection(unknown, &msg, 1), -1);
    // On failure the receive writes nothing to the output array.
    EXPECT_EQ(msg, nullptr);
    EXPECT_FALSE(sockets->CloseConnection(unknown, 0, nullptr, false));
    EXPECT_EQ(sockets->AcceptConnection(unknown), k_EResultInvalidParam);
    EXPECT_FALSE(sockets->GetConnectionInfo(unknown, &info));
    EXPECT_EQ(sockets->GetConnectionUserData(unknown), -1);
    // 0x10042 and 0x80019999 are not returned by any create call in this test, so they are unknown
    // listen socket and poll group handles.
    EXPECT_FALSE(sockets->CloseListenSocket(0x10042));
    EXPECT_EQ(sockets->ReceiveMessagesOnPollGroup(0x80019999, &msg, 1), -1);
    EXPECT_FALSE(sockets->DestroyPollGroup(0x80019999));
    EXPECT_FALSE(sockets->SetConnectionPollGroup(unknown, 0));
    EXPECT_EQ(sockets->FlushMessagesOnConnection(unknown), k_EResultInvalidParam);
}

// Before the handshake finishes, sends are accepted and numbered 1 and 2, and once the server
// accepts, both arrive in send order.
TEST_F(TransportTest, SendsBeforeConnectedQueueAndArriveOnceConnected) {
    HSteamListenSocket s = listen();
    auto opts = options_with();
    HSteamNetConnection client = sockets->ConnectByIPAddress(loopback(port_of(s)), int(opts.size()), opts.data());
    ASSERT_NE(client, 0u);
    char big[100] = {};
    int64 number = 0;
    EXPECT_EQ(sockets->SendMessageToConnection(client, "early-unreliable", 16, 0, &number), k_EResultOK);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(sockets->SendMessageToConnection(client, "early-reliable", 14, k_nSteamNetworkingSend_Reliable, &number),
              k_EResultOK);
    EXPECT_EQ(number, 2);
    // A no-delay unreliable send cannot wait for the connection, so it is refused with Ignored; it
    // takes no number and never arrives, as the count of two below confirms.
    EXPECT_EQ(sockets->SendMessageToConnection(client, big, sizeof(big), k_nSteamNetworkingSend_UnreliableNoDelay,
                                               nullptr),
              k_EResultIgnored);
    SteamNetworkingMessage_t* msg = nullptr;
    EXPECT_EQ(sockets->ReceiveMessagesOnConnection(client, &msg, 1), 0);  // nothing while Connecting

    HSteamNetConnection server = 0;
    // next_incoming returns 0 until the listen socket has a pending connection; the assignment
    // inside the predicate keeps that handle.
    ASSERT_TRUE(pump_until([&] { return (server = next_incoming(s)) != 0; }));
    EXPECT_EQ(sockets->AcceptConnection(client), k_EResultInvalidParam);  // we initiated it
    EXPECT_EQ(sockets->AcceptConnection(server), k_EResultOK);
    // A second accept is InvalidState, not InvalidParam: the handle is valid but has already been
    // accepted.
    EXPECT_EQ(sockets->AcceptConnection(server), k_EResultInvalidState);
    std::vector<std::string> got;
    // Messages are collected across pumps until there are exactly two; got keeps their arrival
    // order, so the early unreliable message must come first.
    ASSERT_TRUE(pump_until([&] {
        for (auto& m : drain(server)) got.push_back(m);
        return got.size() == 2;
    }));
    EXPECT_EQ(got[0], "early-unreliable");
    EXPECT_EQ(got[1], "early-reliable");
}

TEST_F(TransportTest, OversizedAndOverBudgetSendsAreRefused) {
    HSteamListenSocket s = listen();
    Pair p = connect_pair(s, port_of(s));
    // One byte past the send maximum, so the reliable send is refused with InvalidParam.
    std::vector<char> huge(k_cbMaxSteamNetworkingSocketsMessageSizeSend + 1, 'x');
    EXPECT_EQ(sockets->SendMessageToConnection(p.client, huge.data(), uint32_t(huge.size()),
                                               k_nSteamNetworkingSend_Reliable, nullptr),
              k_EResultInvalidParam);
    EXPECT_EQ(sockets->SendMessageToConnection(p.client, "", 0, 0, nullptr), k_EResultOK);  // an empty message

    // A small send buffer fills while still connecting (nothing can leave yet): 25, as the real library says.
    auto opts = options_with();
    opts.emplace_back();
    // With a 4096-byte buffer, the first 3000-byte send fits, but a second would bring the queue
    // to 6000 bytes, so it is refused.
    opts.back().SetInt32(k_ESteamNetworkingConfig_SendBufferSize, 4096);
    // Nobody accepts c, so it stays Connecting and its queued bytes cannot leave.
    HSteamNetConnection c = sockets->ConnectByIPAddress(loopback(port_of(s)), int(opts.size()), opts.data());
    EXPECT_EQ(sockets->SendMessageToConnection(c, huge.data(), 3000, 0, nullptr), k_EResultOK);
    EXPECT_EQ(sockets->SendMessageToConnection(c, huge.data(), 3000, 0, nullptr), k_EResultLimitExceeded);

    // Only p.server is drained; the wait ends at the first message, and exactly one empty message
    // is expected there.
    std::vector<std::string> got;
    ASSERT_TRUE(pump_until([&] {
        for (auto& m : drain(p.server)) got.push_back(m);
        return !got.empty();
    }));
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "");
}

TEST_F(TransportTest, PortZeroAndAPortInUseFailWithHandleZero) {
    // Debug output is captured at every level so that the library's line about port 0 can be
    // matched.
    SteamNetworkingUtils()->SetDebugOutputFunction(k_ESteamNetworkingSocketsDebugOutputType_Everything, capture_debug);
    auto opts = options_with();
    EXPECT_EQ(sockets->CreateListenSocketIP(loopback(0), int(opts.size()), opts.data()), 0u);
    EXPECT_TRUE(saw_line_containing("Must specify local port."));

    HSteamListenSocket first = listen();
    uint16_t port = port_of(first);
    // The same port fails a second time while first still holds it.
    EXPECT_EQ(sockets->CreateListenSocketIP(loopback(port), int(opts.size()), opts.data()), 0u);

    // A plain UDP socket bound to port 0 gets a port the kernel picks; getsockname reads that port
    // back, and a listen socket on it must also fail.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    EXPECT_EQ(sockets->CreateListenSocketIP(loopback(ntohs(a.sin_port)), int(opts.size()), opts.data()), 0u);
    close(fd);
    // The first close succeeds, and a second close of the same handle returns false.
    EXPECT_TRUE(sockets->CloseListenSocket(first));
    EXPECT_FALSE(sockets->CloseListenSocket(first));
}

// An endpoint text that does not parse leaves [::]:0, which still yields a handle that times out (5003).
TEST_F(TransportTest, AnUnparsableEndpointStillYieldsAHandleThatTimesOut) {
    // The first text does not parse and leaves the cleared address; the second parses but has port
    // 0. Both still yield a connection handle.
    const char* texts[] = {"localhost:27015", "127.0.0.1:0"};
    for (const char* text : texts) {
        SteamNetworkingIPAddr a;
        a.Clear();
        a.ParseString(text);
        auto opts = options_with(300, 0);
        HSteamNetConnection c = sockets->ConnectByIPAddress(a, int(opts.size()), opts.data());
        ASSERT_NE(c, 0u) << text;
        ASSERT_TRUE(pump_until([&] { return last_state(c) == k_ESteamNetworkingConnectionState_ProblemDetectedLocally; }))
            << text;
        // Exactly two status changes: None to Connecting on creation, then the time-out, with no
        // Connected in between.
        auto st = statuses_of(c);
        ASSERT_EQ(st.size(), 2u);
        EXPECT_EQ(st[0].m_eOldState, k_ESteamNetworkingConnectionState_None);
        EXPECT_EQ(st[0].m_info.m_eState, k_ESteamNetworkingConnectionState_Connecting);
        EXPECT_EQ(st[1].m_info.m_eEndReason, k_ESteamNetConnectionEnd_Misc_Timeout);
        EXPECT_STREQ(st[1].m_info.m_szEndDebug, "Timed out attempting to connect");
        // After a local problem a send gives NoConnection rather than InvalidParam, since the
        // handle stays valid until CloseConnection, which succeeds.
        EXPECT_EQ(sockets->SendMessageToConnection(c, "x", 1, 0, nullptr), k_EResultNoConnection);
        EXPECT_TRUE(sockets->CloseConnection(c, 0, nullptr, false));
    }
}

// Drives Init and Kill itself, without the fixture; a second Init while already running also
// returns true.
TEST(TransportLifetime, InitTwiceKillAndInitAgain) {
    SteamNetworkingErrMsg err;
    EXPECT_EQ(SteamNetworkingSockets(), nullptr);
    EXPECT_NE(SteamNetworkingUtils(), nullptr);  // valid before Init
    ASSERT_TRUE(GameNetworkingSockets_Init(nullptr, err));
    EXPECT_TRUE(GameNetworkingSockets_Init(nullptr, err));
    ISteamNetworkingSockets* s = SteamNetworkingSockets();
    ASSERT_NE(s, nullptr);
    // No options, to port 9 on loopback; only the shape of the handle is checked.
    HSteamNetConnection c = s->ConnectByIPAddress(loopback(9), 0, nullptr);
    EXPECT_NE(c, 0u);
    EXPECT_NE(c & 0xFFFF, 0u);  // both halves of a handle are non-zero
    EXPECT_NE(c >> 16, 0u);
    GameNetworkingSockets_Kill();  // tears the open connection down too
    EXPECT_EQ(SteamNetworkingSockets(), nullptr);
    // Init after Kill brings the interface back, and the final Kill leaves it shut down again.
    ASSERT_TRUE(GameNetworkingSockets_Init(nullptr, err));
    EXPECT_NE(SteamNetworkingSockets(), nullptr);
    GameNetworkingSockets_Kill();
}

TEST(TransportMessages, AllocateMessageAndRelease) {
    // The memset writes all 100 bytes, so the returned buffer must be at least m_cbSize long
    // before Release.
    SteamNetworkingMessage_t* m = SteamNetworkingUtils()->AllocateMessage(100);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_cbSize, 100);
    memset(m->m_pData, 7, 100);
    m->Release();
    // A zero-size message has a null data pointer, yet it still needs Release.
    SteamNetworkingMessage_t* empty = SteamNetworkingUtils()->AllocateMessage(0);
    EXPECT_EQ(empty->m_pData, nullptr);
    empty->Release();
}

// ---- Beyond the real library ------------------------------------------------------------------------------

// The real library copies from the pointer and crashes; ours refuses it.
TEST_F(TransportBeyondLibrary, NullDataWithALengthIsRefused) {
    HSteamListenSocket s = listen();
    Pair p = connect_pair(s, port_of(s));
    // A null pointer with length 16 is refused; with length 0 there is nothing to read, so it goes
    // out as an empty reliable message.
    EXPECT_EQ(sockets->SendMessageToConnection(p.client, nullptr, 16, 0, nullptr), k_EResultInvalidParam);
    EXPECT_EQ(sockets->SendMessageToConnection(p.client, nullptr, 0, k_nSteamNetworkingSend_Reliable, nullptr),
              k_EResultOK);  // nothing to copy: an empty message
    std::vector<std::string> got;
    ASSERT_TRUE(pump_until([&] {
        for (auto& m : drain(p.server)) got.push_back(m);
        return !got.empty();
    }));
    // Exactly one empty string arrives, so the refused send put nothing on the wire.
    EXPECT_EQ(got, std::vector<std::string>{""});
}

}  // namespace
