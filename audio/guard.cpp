// The guard process: a forked child that listens on a pipe and undoes the
// takeover when the program dies while the virtual sink is armed.
#include "audio/guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "audio/audio.h"
#include "audio/detail.h"
#include "store/fileio.h"

namespace guard {
namespace {

constexpr int kPatienceMs = 60000;  // for a server that is restarting or hung

std::mutex g_mtx;  // serialises send() and stop()'s close
int g_fd = -1;     // write end of the pipe, -1 without a guard
std::string g_last;

void send(const std::string& message) {
    std::lock_guard<std::mutex> lock(g_mtx);
    if (g_fd < 0 || message == g_last) return;
    g_last = message;
    // A dead guard is not our problem: nothing to do about a failed write.
    fileio::write_all(g_fd, message + "\n");
}

// The guard must not hold the parent's files, sockets or lock open after the
// parent is gone: everything above the standard three except the pipe.
void close_others(int keep) {
    const unsigned k = (unsigned)keep;
    bool done = true;
    if (k > 3) done = close_range(3, k - 1, 0) == 0;
    done = close_range(k + 1, ~0u, 0) == 0 && done;
    if (done) return;
    // Kernels before 5.9 have no close_range.
    const long max = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max > 0 ? max : 1024); ++fd)
        if (fd != keep) close(fd);
}

[[noreturn]] void child(int fd) {
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    for (int s : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL, SIGTRAP}) signal(s, SIG_DFL);
    prctl(PR_SET_NAME, "Tsly-waechter", 0, 0, 0);

    detail::Receiver rx;
    char buf[512];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rx.feed(buf, (size_t)n);
    }
    if (rx.must_rescue()) audio::rescue(rx.target, kPatienceMs, rx.own_node);
    _exit(0);
}

}  // namespace

void detail::Receiver::feed(const char* bytes, size_t n) {
    buffer.append(bytes, n);
    size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
        const std::string text = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        line(text);
    }
}

void detail::Receiver::line(const std::string& text) {
    if (text.compare(0, 2, "A ") == 0 || text.compare(0, 2, "N ") == 0) {
        if (quit) return;  // quitting is for good
        target = text.substr(2);
        armed = true;
        own_node = text[0] == 'N';
    } else if (text == "D") {
        armed = false;
    } else if (text == "Q") {
        quit = true;
    }
}

void start() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        close(fds[1]);
        close_others(fds[0]);
        child(fds[0]);
    }
    close(fds[0]);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    signal(SIGPIPE, SIG_IGN);
    std::lock_guard<std::mutex> lock(g_mtx);
    g_fd = fds[1];
}

void armed(const std::string& sink, bool own_node) { send((own_node ? "N " : "A ") + sink); }

void disarmed() { send("D"); }

void stop() {
    send("Q");
    std::lock_guard<std::mutex> lock(g_mtx);
    if (g_fd >= 0) {
        close(g_fd);
        g_fd = -1;
    }
}

}  // namespace guard
