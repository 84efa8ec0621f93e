// The memory arena: one zero-filled heap block taken at startup, handed out front to back, never freed.
// A growable arena enlarges its block by exactly the missing size when a push does not fit. Also StringRef,
// the borrowed text handle used for the arena's name and the texture paths: it never owns or copies its
// characters, and its size counts the terminating zero, as C literals do.
#pragma once
#include "types.h"

struct StringRef {
    const char* text;  // zero-terminated, borrowed
    u32 size;          // characters plus the terminator: 12 for "main_memory"
};

// Wraps zero-terminated text, counting its characters at run time.
StringRef string_ref(const char* text);

struct MemoryArena {
    u8 growable;     // 1: a push that does not fit may enlarge the block
    StringRef name;  // for messages; not copied
    u8* base;        // start of the block (may move when the block grows)
    u32 used;        // bytes handed out; the next block starts at base + used
    u32 capacity;    // size of the block in bytes
};

// Fills the record and takes a zero-filled block of `capacity` bytes. False, with an ERROR line, when the
// block cannot be obtained.
bool arena_init(MemoryArena* arena, StringRef name, u32 capacity, bool growable);

// The next `size` bytes, or null (with an ERROR line, arena unchanged) when they do not fit and cannot be
// grown. A push whose end would lie past 4 GiB always fails.
void* arena_push(MemoryArena* arena, u32 size);
