// The memory arena and StringRef. Pushes are a compare and an add; the only slow path is growth, which
// reallocates to exactly the missing size. Sizes are checked against the remaining room rather than by
// adding to `used`, so a request near 4 GiB can never wrap around and hand out memory outside the block.
#include "arena.h"

#include <stdlib.h>
#include <string.h>

#include "log.h"

StringRef string_ref(const char* text) {
    StringRef ref = {text, (u32)strlen(text) + 1};
    return ref;
}

bool arena_init(MemoryArena* arena, StringRef name, u32 capacity, bool growable) {
    arena->growable = growable ? 1 : 0;
    arena->name = name;
    arena->used = 0;
    arena->capacity = capacity;
    arena->base = (u8*)calloc(1, capacity);
    if (!arena->base) {
        log_message(ERROR, "Unable to initialize memory arena '%s'\n", name.text);
        return false;
    }
    return true;
}

void* arena_push(MemoryArena* arena, u32 size) {
    if (size <= arena->capacity - arena->used) {
        void* result = arena->base + arena->used;
        arena->used += size;
        return result;
    }
    // Growth must keep the new capacity representable; otherwise the request cannot be met at all.
    if (arena->growable && size <= UINT32_MAX - arena->capacity) {
        u32 new_capacity = arena->capacity + size;
        log_message(WARNING, "growing memory arena '%s' to %d bytes\n", arena->name.text, (int)new_capacity);
        u8* grown = (u8*)realloc(arena->base, new_capacity);
        if (grown) {
            arena->base = grown;
            arena->capacity = new_capacity;
            void* result = arena->base + arena->used;
            arena->used += size;
            return result;
        }
    }
    log_message(ERROR, "Unable to allocate %d bytes from memory arena '%s'\n", (int)size, arena->name.text);
    return nullptr;
}
