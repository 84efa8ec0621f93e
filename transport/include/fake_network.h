// Simulated bad networks for trying the game: six knobs (loss, lag and jitter, each on sending and on receiving)
// that the server takes as --fake-* options and the client from WENDLE_FAKE_* environment variables, set as the
// networking library's global Fake* values. Uses only the library's public API, so it works on either backend.
#pragma once
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "gns.h"

enum FakeKnob { FAKE_LOSS_SEND, FAKE_LOSS_RECV, FAKE_LAG_SEND, FAKE_LAG_RECV, FAKE_JITTER_SEND, FAKE_JITTER_RECV,
                FAKE_KNOB_COUNT };

struct FakeKnobSpec {
    const char* option;       // the server's option
    const char* variable;     // the client's environment variable
    float max;                // values run from 0 to this
};

static const FakeKnobSpec FAKE_KNOBS[FAKE_KNOB_COUNT] = {
    {"--fake-loss-send", "WENDLE_FAKE_LOSS_SEND", 100},       // percent of datagrams dropped
    {"--fake-loss-recv", "WENDLE_FAKE_LOSS_RECV", 100},
    {"--fake-lag-send", "WENDLE_FAKE_LAG_SEND", 5000},        // milliseconds added to every datagram
    {"--fake-lag-recv", "WENDLE_FAKE_LAG_RECV", 5000},
    {"--fake-jitter-send", "WENDLE_FAKE_JITTER_SEND", 1000},  // mean of a random extra delay, at most 4x
    {"--fake-jitter-recv", "WENDLE_FAKE_JITTER_RECV", 1000},
};

struct FakeNetwork {
    float values[FAKE_KNOB_COUNT];  // all 0: a clean network
};

// Parses a knob's value (a decimal number within its range) into `fake`; false if the text is not one.
inline bool set_fake_knob(FakeNetwork* fake, int knob, const char* text) {
    if (!text || !(isdigit((unsigned char)text[0]) || text[0] == '.')) return false;
    char* end = nullptr;
    double value = strtod(text, &end);
    if (*end != '\0' || !(value >= 0 && value <= FAKE_KNOBS[knob].max)) return false;
    fake->values[knob] = (float)value;
    return true;
}

// The knob a server option names, or -1.
inline int fake_knob_of_option(const char* option) {
    for (int k = 0; k < FAKE_KNOB_COUNT; ++k)
        if (strcmp(option, FAKE_KNOBS[k].option) == 0) return k;
    return -1;
}

// Sets the library's global Fake* values from the knobs (jitter: every datagram, mean as given, at most 4x);
// false if the library refused one. Needs no initialised library: the values are global.
inline bool apply_fake_network(const FakeNetwork& fake) {
    ISteamNetworkingUtils* utils = SteamNetworkingUtils_LibV4();
    const float* v = fake.values;
    bool ok = utils->SetGlobalConfigValueFloat(k_ESteamNetworkingConfig_FakePacketLoss_Send, v[FAKE_LOSS_SEND]);
    ok = utils->SetGlobalConfigValueFloat(k_ESteamNetworkingConfig_FakePacketLoss_Recv, v[FAKE_LOSS_RECV]) && ok;
    ok = utils->SetGlobalConfigValueInt32(k_ESteamNetworkingConfig_FakePacketLag_Send, (int)v[FAKE_LAG_SEND]) && ok;
    ok = utils->SetGlobalConfigValueInt32(k_ESteamNetworkingConfig_FakePacketLag_Recv, (int)v[FAKE_LAG_RECV]) && ok;
    const ESteamNetworkingConfigValue jitter[2][3] = {
        {k_ESteamNetworkingConfig_FakePacketJitter_Send_Avg, k_ESteamNetworkingConfig_FakePacketJitter_Send_Max,
         k_ESteamNetworkingConfig_FakePacketJitter_Send_Pct},
        {k_ESteamNetworkingConfig_FakePacketJitter_Recv_Avg, k_ESteamNetworkingConfig_FakePacketJitter_Recv_Max,
         k_ESteamNetworkingConfig_FakePacketJitter_Recv_Pct}};
    for (int side = 0; side < 2; ++side) {
        float mean = v[FAKE_JITTER_SEND + side];
        if (mean <= 0) continue;
        ok = utils->SetGlobalConfigValueFloat(jitter[side][0], mean) && ok;
        ok = utils->SetGlobalConfigValueFloat(jitter[side][1], 4 * mean) && ok;
        ok = utils->SetGlobalConfigValueFloat(jitter[side][2], 100) && ok;
    }
    return ok;
}
