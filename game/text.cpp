// Log-safe copies of a peer's text: control characters become '?', the rest passes byte for byte (UTF-8
// included), and the copy is cut to the room given.
#include "text.h"

void clean_peer_text(const char* text, char* out, u32 size) {
    if (size == 0) return;
    u32 n = 0;
    if (text) {
        for (; n + 1 < size && text[n]; ++n) {
            u8 c = (u8)text[n];
            out[n] = (c < 0x20 || c == 0x7f) ? '?' : (char)c;
        }
    }
    out[n] = 0;
}
