// A peer's text on its way into our logs: control characters (newlines and escape sequences could forge
// or hide log lines) become '?', everything else passes byte for byte, and the copy always fits its room.
#include <gtest/gtest.h>
#include <string.h>

#include "text.h"

TEST(PeerText, ControlCharactersBecomeQuestionMarksAndTheCopyFitsItsRoom) {
    struct Case {
        const char* text;
        u32 size;
        const char* expected;
    };
    const Case cases[] = {
        {"Left the match", 128, "Left the match"},
        {"bye\nConnection forged\x1B[2J\x7F", 128, "bye?Connection forged?[2J?"},
        {"\t\r\x01\x1f", 128, "????"},
        {"caf\xC3\xA9 \xE2\x9C\x93", 128, "caf\xC3\xA9 \xE2\x9C\x93"},  // UTF-8 bytes are not control characters
        {"abcdef", 4, "abc"},
        {"abc", 1, ""},
        {nullptr, 16, ""},
    };
    for (const Case& c : cases) {
        char out[128];
        memset(out, 'x', sizeof out);
        clean_peer_text(c.text, out, c.size);
        EXPECT_STREQ(out, c.expected) << "text of size " << (c.text ? strlen(c.text) : 0) << " into " << c.size;
        EXPECT_EQ(out[strlen(c.expected) + 1], 'x') << "nothing is written past the terminator";
    }
    char untouched = 'x';
    clean_peer_text("abc", &untouched, 0);
    EXPECT_EQ(untouched, 'x');
}
