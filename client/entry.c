/* The executable's only own source: SDL's main wrapper provides the process entry and calls SDL_main,
   which lives in the client library; this reference makes the linker pull it in. */
extern int SDL_main(int argc, char* argv[]);
int (*const wendle_entry)(int, char*[]) = SDL_main;
