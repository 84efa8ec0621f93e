// Teardown of an in-process client world: see client_world.h.
#include "client_world.h"

#include <stdlib.h>

#include "game_state.h"

namespace harness {

void free_client_world(::MemoryArena* arena) {
    GameState* state = (GameState*)arena->base;
    if (state) {
        for (Texture& t : state->textures) {
            if (!t.surface) continue;
            void* pixels = t.surface->pixels;
            SDL_FreeSurface(t.surface);
            free(pixels);  // the decoder's buffer belongs to the texture, not the surface
        }
        SDL_FreeSurface(state->background_copy);
        if (state->controller) SDL_GameControllerClose(state->controller);
    }
    if (world == state) world = nullptr;
    free(arena->base);
    arena->base = nullptr;
}

}  // namespace harness
