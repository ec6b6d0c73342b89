// fileio — whole-file reads and complete writes, done one careful way for
// every module (settings, crash reports, console output).
#pragma once
#include <cstddef>
#include <string>

namespace fileio {

// Writes all n bytes to fd, going on after short writes and EINTR. False on
// an error or when the descriptor takes nothing more. Calls only write(2), so
// the crash handler may use it too.
bool write_all(int fd, const void* data, size_t n);
inline bool write_all(int fd, const std::string& s) { return write_all(fd, s.data(), s.size()); }

enum class Read {
    ok,           // the whole file is in *out
    truncated,    // the file holds more than limit bytes; *out has the first limit
    unopenable,   // cannot be opened (missing, no permission ...); *out is empty
    not_regular,  // a FIFO, device, socket or folder: not read; *out is empty
    failed,       // a read error; *out has what came before it
};

// Reads at most `limit` bytes of a regular file. The file is opened without
// blocking and looked at before anything is read, so a FIFO or a device put
// where a file belongs can never hang the caller. `out` is replaced. After
// unopenable and failed, errno tells why.
Read read_file(const std::string& path, std::string* out, size_t limit);

}  // namespace fileio
