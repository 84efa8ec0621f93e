// The client's fixed-width number names and StringRef, the borrowed text handle used for names and paths.
// StringRef never owns or copies its characters; its size counts the terminating zero, as C literals do.
#pragma once
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;
typedef float f32;

struct StringRef {
    const char* text;  // zero-terminated, borrowed
    u32 size;          // characters plus the terminator: 12 for "main_memory"
};

// Wraps zero-terminated text, counting its characters at run time.
StringRef string_ref(const char* text);
