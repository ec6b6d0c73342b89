#include "store/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fileio {

bool write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

Read read_file(const std::string& path, std::string* out, size_t limit) {
    out->clear();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer. On a regular file the flag changes nothing.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Read::unopenable;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Read::not_regular;
    }
    // Files under /proc and /sys report a size of 0 and are read all the same.
    if (st.st_size > 0) out->reserve(static_cast<size_t>(st.st_size) < limit ? static_cast<size_t>(st.st_size) : limit);
    Read result = Read::ok;
    int read_errno = 0;
    char buf[4096];
    for (;;) {
        // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
        const size_t room = out->size() < limit ? limit - out->size() : 1;
        const ssize_t r = read(fd, buf, room < sizeof buf ? room : sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            result = Read::failed;
            read_errno = errno;
            break;
        }
        if (r == 0) break;
        if (out->size() >= limit) {
            result = Read::truncated;
            break;
        }
        out->append(buf, static_cast<size_t>(r));
    }
    close(fd);
    if (result == Read::failed) errno = read_errno;
    return result;
}

}  // namespace fileio
