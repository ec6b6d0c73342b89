// The yardstick for the window benchmark: an SDL window of the same size as
// Tessaly's, with the same renderer choice and frame pacing, that presents
// an empty frame every pass and does nothing else. Ends on SIGTERM/SIGINT
// (SDL turns them into SDL_QUIT) and prints its frame rate.
//   window_bare_loop [width height]
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const int w = argc > 2 ? atoi(argv[1]) : 960, h = argc > 2 ? atoi(argv[2]) : 640;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* win = SDL_CreateWindow("bare loop", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, 0);
    if (!win) return 1;
    SDL_Renderer* ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!ren) ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
    if (!ren) return 1;

    // Tessaly's pacing while something moves: 16 ms with input focus, 33 ms
    // without, a 1 ms event wait in between.
    const Uint64 start = SDL_GetTicks64();
    Uint64 last = 0, frames = 0;
    bool running = true;
    while (running) {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, 1)) {
            do {
                if (e.type == SDL_QUIT) running = false;
            } while (SDL_PollEvent(&e));
        }
        const Uint64 interval = (SDL_GetWindowFlags(win) & SDL_WINDOW_INPUT_FOCUS) ? 16 : 33;
        const Uint64 now = SDL_GetTicks64();
        if (now - last < interval) SDL_Delay(Uint32(last + interval - now));
        SDL_SetRenderDrawColor(ren, 0, 0, 0, 255);
        SDL_RenderClear(ren);
        SDL_RenderPresent(ren);
        last = SDL_GetTicks64();
        ++frames;
    }
    const double secs = (SDL_GetTicks64() - start) / 1000.0;
    printf("bare loop: %llu frames in %.1f s (%.1f fps)\n", (unsigned long long)frames, secs,
           secs > 0 ? frames / secs : 0.0);
    SDL_DestroyRenderer(ren);
    SDL_DestroyWindow(win);
    SDL_Quit();
    return 0;
}
