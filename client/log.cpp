// The log. Each call stands alone: it renders the local time, prints the tagged message to standard output,
// and opens "sitrep.log" in append mode for the bare text, closing it again. The networking layer may call
// in from its own thread, so the time is rendered with the reentrant forms of localtime and asctime.
#include "log.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { LOG_BUFFER_SIZE = 2048 };

static const char* const LEVEL_TAGS[] = {"[INFO %s] ", "[ERROR %s] ", "[WARNING %s] ", "[DEBUG %s] "};

void log_message(LogLevel level, const char* format, ...) {
    time_t now = time(nullptr);
    struct tm local;
    char stamp[64] = "";
    if (localtime_r(&now, &local) == nullptr || asctime_r(&local, stamp) == nullptr) {
        stamp[0] = '\0';
    }
    if (level >= INFO && level <= DEBUG) {
        printf(LEVEL_TAGS[level], stamp);
    }

    // The buffer is taken per call; if even that fails the message still goes out through the stack.
    char fallback[LOG_BUFFER_SIZE];
    char* buffer = (char*)calloc(1, LOG_BUFFER_SIZE);
    char* text = buffer ? buffer : fallback;
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, LOG_BUFFER_SIZE, format, args);
    va_end(args);
    if (length < 0) {
        text[0] = '\0';  // a formatting error logs an empty line and appends nothing
    }

    puts(text);

    FILE* file = length >= 0 ? fopen("sitrep.log", "a") : nullptr;
    if (file) {
        fwrite(text, 1, strlen(text), file);
        fclose(file);
    }
    free(buffer);
}
