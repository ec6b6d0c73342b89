// fileio — whole-file reads, complete writes and the opening of the files
// the program writes, done one careful way for every module (settings, log,
// lock, crash reports, console output).
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace fileio {

// Writes all n bytes to fd, going on after short writes and EINTR. False on
// an error (errno tells it) or when the descriptor takes nothing more (errno
// ENOSPC). Calls only write(2), so the crash handler may use it too.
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

// What open_own does with a file that is already at the name.
enum class Open {
    update,   // read and write; created when missing, the content kept (a lock file)
    replace,  // write only; created when missing, emptied (a log, a report, an entry)
    fresh,    // write only; nothing may be at the name yet (a temporary to rename)
};

// Opens a file that the program writes in its own folders, close-on-exec,
// created with `mode` (less the umask). Whatever someone put at the name is
// refused before a byte of it changes: a symbolic link is never followed
// (O_NOFOLLOW; with Open::fresh, O_CREAT|O_EXCL), a FIFO never blocks the
// caller, and only a regular file without other hard links is taken.
// Returns the descriptor, or -1 with errno: ELOOP (a symbolic link), EEXIST
// (Open::fresh: something is there), EINVAL (not a regular file), EMLINK
// (other hard links), or what open(2) said. Calls only open, fstat, fcntl,
// ftruncate and close, so the crash handler may use it too.
int open_own(const char* path, Open how, mode_t mode);

// The reason for a failed open_own, for the log (English): "a symbolic link
// is at its name", "not a regular file", or the system's text.
std::string open_refusal(int err);

// The system's text for the errno value `err` ("No space left on device").
std::string error_text(int err);

}  // namespace fileio
