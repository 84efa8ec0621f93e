// The log: every message goes to standard output behind a level tag with the local time, and its text
// alone is appended to "sitrep.log" in the working directory. No filtering, no state between calls.
#pragma once

// Not ordered by severity: a level's number only picks its tag, and a number outside 0..3 gets none.
enum LogLevel : int { INFO = 0, ERROR = 1, WARNING = 2, DEBUG = 3 };

// printf-style; text beyond 2,047 characters is cut on both outputs. Never fails outwardly.
void log_message(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
