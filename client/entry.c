/* The process entry on platforms where SDL's main wrapper provides none (Linux: libSDL2main is an empty
   stub there): call the program's main function, SDL_main, with the arguments as given, which are UTF-8. */
extern int SDL_main(int argc, char* argv[]);

int main(int argc, char* argv[]) { return SDL_main(argc, argv); }
