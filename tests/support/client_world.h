// Teardown of a client world made by the real first-frame setup, for tests that run the client's frame
// loop in process. The client itself never tears its world down; a test must, so leak checking sees only
// real leaks.
#pragma once
#include "arena.h"

namespace harness {

// Frees what a client world keeps for the life of its process (texture pixels and surfaces, the
// controller) and the arena block itself.
void free_client_world(::MemoryArena* arena);

}  // namespace harness
