// Input mapping. Keys are matched by scancode (the physical key); both keys and the D-pad write the same
// two flags, so the last press or release of any control for a direction decides it.
#include "input.h"

#include "game_state.h"
#include "net.h"

// The PaddleCommand a control asks for: CMD_TO_B, CMD_TO_A, or CMD_IDLE for a control with no meaning.
static i32 key_direction(SDL_Scancode code) {
    switch (code) {
    case SDL_SCANCODE_LEFT:
    case SDL_SCANCODE_UP: return CMD_TO_A;
    case SDL_SCANCODE_RIGHT:
    case SDL_SCANCODE_DOWN: return CMD_TO_B;
    default: return CMD_IDLE;
    }
}

static i32 button_direction(u8 button) {
    switch (button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return CMD_TO_A;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return CMD_TO_B;
    default: return CMD_IDLE;
    }
}

static void set_flag(i32 direction, u8 value) {
    if (direction == CMD_TO_B) world->move_to_b = value;
    if (direction == CMD_TO_A) world->move_to_a = value;
}

bool drain_events(SDL_Window* window) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_QUIT:
            send_leave();
            return false;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_RESIZED) world->screen = SDL_GetWindowSurface(window);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            set_flag(key_direction(event.key.keysym.scancode), event.type == SDL_KEYDOWN ? 1 : 0);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: {
            SDL_JoystickID ours = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(world->controller));
            if (event.cbutton.which != ours) break;
            set_flag(button_direction(event.cbutton.button), event.type == SDL_CONTROLLERBUTTONDOWN ? 1 : 0);
            return true;
        }
        default:
            break;
        }
    }
    return true;
}
