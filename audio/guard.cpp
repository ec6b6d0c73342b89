// The guard process: a forked child that listens on a pipe and undoes the
// takeover when the program dies while the virtual sink is armed.
//
// The pipe's end closes only after the kernel has torn down the dead
// program's memory. To learn of the death sooner, the program holds a robust
// mutex in memory shared with the guard: the kernel releases it, marked as
// its owner having died, as soon as the program's main thread exits.
#include "audio/guard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "audio/audio.h"
#include "audio/detail.h"
#include "store/fileio.h"

namespace guard {
namespace {

constexpr int kPatienceMs = 60000;  // for a server that is restarting or hung

// The mutex the program holds for as long as it lives, in memory shared
// with the guard. The guard's waiting thread gets it when the program ends,
// sets `dead` and wakes the guard's main thread with SIGUSR1.
struct Life {
    pthread_mutex_t* mutex = nullptr;
    pthread_t main{};
    std::atomic<bool> dead{false};
};
Life g_life;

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

pthread_mutex_t* shared_robust_mutex() {
    void* m = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_t* mutex = static_cast<pthread_mutex_t*>(m);
    const bool ok = pthread_mutex_init(mutex, &a) == 0;
    pthread_mutexattr_destroy(&a);
    if (ok) return mutex;
    munmap(m, sizeof(pthread_mutex_t));
    return nullptr;
}

// The guard's waiting thread: the mutex comes free when the program ends.
void* wait_for_death(void*) {
    pthread_mutex_lock(g_life.mutex);  // EOWNERDEAD, as wanted
    g_life.dead = true;
    pthread_kill(g_life.main, SIGUSR1);
    return nullptr;
}

void on_wake(int) {}

// Reads what the pipe holds now (the program's last words before it died)
// without waiting. False at end of file.
bool drain(int fd, detail::Receiver& rx) {
    char buf[512];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return true;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        rx.feed(buf, (size_t)n);
    }
}

[[noreturn]] void child(int fd) {
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    for (int s : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL, SIGTRAP}) signal(s, SIG_DFL);
    prctl(PR_SET_NAME, "Tsly-waechter", 0, 0, 0);

    // SIGUSR1 only interrupts the wait for the pipe (ppoll), so that a wake
    // cannot fall between a check and the wait.
    sigset_t usr1, waiting;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &waiting);
    sigdelset(&waiting, SIGUSR1);
    struct sigaction sa {};
    sa.sa_handler = on_wake;
    sigaction(SIGUSR1, &sa, nullptr);
    const pid_t program = getppid();
    g_life.main = pthread_self();
    pthread_t waiter{};
    bool early = g_life.mutex && pthread_create(&waiter, nullptr, wait_for_death, nullptr) == 0;
    detail::Receiver rx;
    bool watching = false;
    char buf[512];
    for (;;) {
        if (early && g_life.dead) {
            // Dead, its files not closed yet: with our own node in the
            // graph its connection goes now (see guard_graph.cpp). The
            // pipe's last words come first: a goodbye or a disarm counts.
            early = false;
            const bool open = drain(fd, rx);
            if (rx.must_rescue() && rx.own_node && watching) detail::graph_end_clients_of(program);
            if (!open) break;
        }
        pollfd p{fd, POLLIN, 0};
        if (ppoll(&p, 1, nullptr, &waiting) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rx.feed(buf, (size_t)n);
        const bool want = rx.must_rescue() && rx.own_node;
        if (want != watching) {
            if (want) detail::graph_watch();
            else detail::graph_unwatch();
            watching = want;
        }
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
    g_life.mutex = shared_robust_mutex();
    // Held by the calling thread from before the fork, so the guard cannot
    // take it while we live; it lives as long as the program does.
    if (g_life.mutex) pthread_mutex_lock(g_life.mutex);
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
