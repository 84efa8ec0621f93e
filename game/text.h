// Text that came from the other end of a connection, made safe to write into a log line. A peer chooses its
// close reason freely; a newline or an escape sequence in it could forge or hide lines in our logs, so both
// programs pass such text through here before logging it, whatever the transport underneath does.
#pragma once
#include "types.h"

// Copies `text` into `out` (at most `size` - 1 bytes, always zero-terminated when size > 0), with every
// control character (below 0x20, and 0x7F) replaced by '?'. A null `text` gives "".
void clean_peer_text(const char* text, char* out, u32 size);
