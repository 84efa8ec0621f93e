// Reads the WENDLE_FAKE_* variables once, before the first connection, so anyone can feel the game at, say,
// 150 ms and 5% loss. A value that is not a number in its range is ignored with a warning: a typo must not
// keep the game from starting.
#include "fake_network_env.h"

#include <stdlib.h>

#include "fake_network.h"
#include "log.h"

void apply_fake_network_from_environment() {
    FakeNetwork fake = {};
    bool any = false;
    for (int knob = 0; knob < FAKE_KNOB_COUNT; ++knob) {
        const char* text = getenv(FAKE_KNOBS[knob].variable);
        if (!text || !text[0]) continue;
        if (!set_fake_knob(&fake, knob, text)) {
            log_message(WARNING, "Ignoring %s=%s: not a number from 0 to %g\n", FAKE_KNOBS[knob].variable, text,
                        (double)FAKE_KNOBS[knob].max);
            continue;
        }
        log_message(INFO, "Simulating a bad network: %s=%g\n", FAKE_KNOBS[knob].variable, (double)fake.values[knob]);
        any = true;
    }
    if (any && !apply_fake_network(fake)) log_message(WARNING, "The networking library refused the WENDLE_FAKE_* values\n");
}
