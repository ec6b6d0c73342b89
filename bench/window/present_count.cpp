// Preloaded into the programs the window benchmark measures: counts
// SDL_RenderPresent calls and keeps the count in the file named by
// TSLY_PRESENT_COUNT (rewritten at most every 100 ms), so that the script can
// read frame rates over its measuring intervals from outside.
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

unsigned long long g_count = 0;
long long g_written_at = 0;

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void publish() {
    const char* path = getenv("TSLY_PRESENT_COUNT");
    if (!path) return;
    const std::string tmp = std::string(path) + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    char buf[32];
    const int n = snprintf(buf, sizeof buf, "%llu\n", g_count);
    if (write(fd, buf, size_t(n)) == n) rename(tmp.c_str(), path);
    close(fd);
}

}  // namespace

extern "C" void SDL_RenderPresent(SDL_Renderer* r) {
    using Fn = void (*)(SDL_Renderer*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "SDL_RenderPresent"));
    if (real) real(r);
    ++g_count;
    const long long t = now_ms();
    if (t - g_written_at >= 100) {
        g_written_at = t;
        publish();
    }
}
