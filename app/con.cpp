#include "app/con.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace con {

namespace {
void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= (size_t)w;
    }
}
}  // namespace

void print(const std::string& text) { write_all(1, text.data(), text.size()); }
void eprint(const std::string& text) { write_all(2, text.data(), text.size()); }

void printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    va_copy(ap2, ap);
    const int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    if (n <= 0) {
        va_end(ap2);
        return;
    }
    std::vector<char> buf((size_t)n + 1);
    vsnprintf(buf.data(), buf.size(), format, ap2);
    va_end(ap2);
    write_all(1, buf.data(), (size_t)n);
}

}  // namespace con
