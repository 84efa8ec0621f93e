// Simulated bad networks for the client: the WENDLE_FAKE_* environment variables, read once at start-up.
#pragma once

// Sets the networking library's simulated loss, lag and jitter from WENDLE_FAKE_LOSS_SEND, _LOSS_RECV (percent),
// _LAG_SEND, _LAG_RECV, _JITTER_SEND and _JITTER_RECV (milliseconds); logs what it set and what it ignored.
void apply_fake_network_from_environment();
