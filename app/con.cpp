#include "app/con.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "store/fileio.h"

namespace con {

void print(const std::string& text) { fileio::write_all(1, text); }
void eprint(const std::string& text) { fileio::write_all(2, text); }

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
    fileio::write_all(1, buf.data(), (size_t)n);
}

}  // namespace con
