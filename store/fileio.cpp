#include "store/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fileio {

bool write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w == 0) errno = ENOSPC;  // a zero write sets nothing itself
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int open_own(const char* path, Open how, mode_t mode) {
    // O_NONBLOCK: a FIFO opened for writing would wait for a reader. The
    // file is emptied only after it has been looked at: O_TRUNC would cut a
    // hard-linked twin before the check could refuse it.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CREAT;
    flags |= how == Open::update ? O_RDWR : O_WRONLY;
    if (how == Open::fresh) flags |= O_EXCL;
    const int fd = open(path, flags, mode);
    if (fd < 0) return -1;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0) err = errno;
    else if (!S_ISREG(st.st_mode)) err = EINVAL;
    else if (st.st_nlink > 1) err = EMLINK;
    else if (how == Open::replace && st.st_size > 0 && ftruncate(fd, 0) != 0) err = errno;
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) err = errno;
    if (err == 0) return fd;
    close(fd);
    errno = err;
    return -1;
}

std::string open_refusal(int err) {
    switch (err) {
    case ELOOP: return "a symbolic link is at its name";
    case EEXIST: return "something is already at its name";
    case EINVAL:
    case ENXIO: return "not a regular file";  // ENXIO: a FIFO without a reader
    case EMLINK: return "the file has other hard links";
    default: return error_text(err);
    }
}

std::string error_text(int err) {
    char buf[128];
    // The GNU form returns the text, which may or may not be buf.
    return strerror_r(err, buf, sizeof buf);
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
