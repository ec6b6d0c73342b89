// Preloaded into the engine's probe: a stand-in for a sandbox that ignores
// default-sink changes. While the file $TSLY_KEEP_DEFAULT/keep exists, a
// request to make "tessaly" the default sets the sink named in that file
// instead, and the file $TSLY_KEEP_DEFAULT/asked is created, so a test
// knows when the engine has started checking its takeover. The file
// $TSLY_KEEP_DEFAULT/once does the same for one request only and is then
// removed: a server that, just started, restores its remembered default
// over ours once.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pulse/introspect.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef pa_operation* (*set_default_fn)(pa_context*, const char*, pa_context_success_cb_t, void*);

pa_operation* pa_context_set_default_sink(pa_context* c, const char* name, pa_context_success_cb_t cb,
                                          void* userdata) {
    static set_default_fn real;
    if (!real) real = (set_default_fn)dlsym(RTLD_NEXT, "pa_context_set_default_sink");
    const char* dir = getenv("TSLY_KEEP_DEFAULT");
    char keep[256] = "";
    if (dir && name && strcmp(name, "tessaly") == 0) {
        char path[4096];
        snprintf(path, sizeof path, "%s/keep", dir);
        FILE* f = fopen(path, "r");
        if (!f) {
            snprintf(path, sizeof path, "%s/once", dir);
            f = fopen(path, "r");
            if (f) unlink(path);
        }
        if (f) {
            if (!fgets(keep, sizeof keep, f)) keep[0] = 0;
            fclose(f);
            keep[strcspn(keep, "\n")] = 0;
            snprintf(path, sizeof path, "%s/asked", dir);
            int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) close(fd);
        }
    }
    return real(c, keep[0] ? keep : name, cb, userdata);
}
