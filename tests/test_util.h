// Helpers shared by the test suites: private temporary folders, environment
// variables that are put back afterwards, whole-file reads and writes, the
// things a hostile user could put where the program writes a file, waits
// for a condition with a deadline, and running other programs.
#pragma once
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace test_util {

// A folder (under /tmp unless another base is given) removed with its content.
class TempDir {
public:
    explicit TempDir(const std::string& base = "/tmp") {
        std::string tmpl = base + "/tsly-test-XXXXXX";
        const char* p = mkdtemp(&tmpl[0]);
        path_ = p ? p : "";
    }
    ~TempDir() {
        if (path_.empty()) return;
        nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Sets or clears environment variables; the old values come back at the end.
class Env {
public:
    ~Env() {
        for (const auto& kv : saved_) {
            if (kv.second.first) setenv(kv.first.c_str(), kv.second.second.c_str(), 1);
            else unsetenv(kv.first.c_str());
        }
    }
    void set(const std::string& name, const std::string& value) {
        save(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        save(name);
        unsetenv(name.c_str());
    }

private:
    void save(const std::string& name) {
        if (saved_.count(name)) return;
        const char* v = getenv(name.c_str());
        saved_[name] = {v != nullptr, v ? v : ""};
    }
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

// Whether something is at `path`, a symbolic link too (even one that leads
// nowhere): what a test expects the program to have made, left or removed.
inline bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The file's bytes ("" when it cannot be read).
inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Replaces the file's content with `bytes`; false when that failed.
inline bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
    f.close();
    return !f.fail();
}

// Polls `pred` every `poll_ms` until it holds or `ms` have passed; the last
// look is at the deadline, so a condition met just then still counts.
inline bool eventually(const std::function<bool()>& pred, int ms, int poll_ms = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
}

// How start() sets a background program up.
struct Launch {
    int in = -1;   // its standard input: this descriptor, else /dev/null
    int out = -1;  // its standard output: this descriptor, else ours
    const std::vector<std::string>* env = nullptr;  // exactly these "NAME=value" entries ...
    std::vector<std::pair<std::string, std::string>> changes;  // ... else ours with these; "-NAME" unsets
    bool end_with_us = false;  // it gets SIGTERM should this process end first
};

// Starts `argv` (searched on PATH) in the background; its pid, -1 when it
// could not be forked. Stop it with stop() and reap it with exited().
inline pid_t start(const std::vector<std::string>& argv, const Launch& how = {}) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    if (how.env) {
        for (const std::string& e : *how.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (how.end_with_us) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(126);  // it ended before the line above
    }
    const int in = how.in >= 0 ? how.in : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    if (how.out >= 0) dup2(how.out, 1);
    for (const auto& kv : how.changes) {
        if (kv.second.empty() && kv.first[0] == '-')
            unsetenv(kv.first.c_str() + 1);
        else
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
    }
    signal(SIGPIPE, SIG_DFL);
    if (how.env)
        execvpe(args[0], args.data(), envp.data());
    else
        execvp(args[0], args.data());
    _exit(127);
}

// Waits up to `ms` for the child `pid` to end and reaps it; *status gets its
// wait status. True once it has ended (or is no child of ours).
inline bool exited(pid_t pid, int ms, int* status = nullptr) {
    int st = 0;
    pid_t r = 0;
    if (!eventually([&] { return (r = waitpid(pid, &st, WNOHANG)) != 0; }, ms, 5)) return false;
    if (r == pid && status) *status = st;
    return true;
}

// Sends `sig` to the child `pid`, and SIGKILL when it has not ended within
// `ms`; reaps it and returns its wait status.
inline int stop(pid_t pid, int sig = SIGTERM, int ms = 5000) {
    int status = 0;
    if (pid <= 0) return status;
    kill(pid, sig);
    if (!exited(pid, ms, &status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return status;
}

// One line from `fd` without its line feed, waiting at most `ms` in all;
// what came when the time ran out or the writer closed first.
inline std::string read_line(int fd, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::string line;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        struct pollfd p = {fd, POLLIN, 0};
        char c;
        if (left <= 0 || poll(&p, 1, int(left)) <= 0 || read(fd, &c, 1) != 1 || c == '\n') return line;
        line += c;
    }
}

// Runs `cmd` with /bin/sh and returns its standard output; *status gets its
// exit code (-1 when it could not run or was killed).
inline std::string run_shell(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

struct Ran {
    int code = -1;    // exit code; -1 when killed by a signal or not started
    int status = -1;  // the wait status, for how it ended
    std::string out, err;
};

// How run_program starts the program; by default it inherits everything.
struct RunOptions {
    const std::vector<std::string>* env = nullptr;  // exactly these "NAME=value" entries
    bool no_core = false;  // a program meant to crash leaves no core file
};

inline std::string read_fd(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    return s;
}

// Runs `program` with `args` (no shell) and collects its standard output
// through a pipe and its standard error through an unlinked temporary file,
// so that neither can fill up while the other is read.
inline Ran run_program(const std::string& program, const std::vector<std::string>& args,
                       const RunOptions& opt = {}) {
    Ran r;
    char err_name[] = "/tmp/tsly-test-err-XXXXXX";
    const int err = mkstemp(err_name);
    if (err < 0) return r;
    unlink(err_name);
    int out[2];
    if (pipe(out) != 0) {
        close(err);
        return r;
    }
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err, 2);
        close(out[0]);
        close(out[1]);
        close(err);
        if (opt.no_core) {
            const rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (opt.env) {
            std::vector<char*> envp;
            for (const auto& e : *opt.env) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            execve(program.c_str(), argv.data(), envp.data());
        } else {
            execv(program.c_str(), argv.data());
        }
        _exit(127);
    }
    close(out[1]);
    if (pid > 0) {
        r.out = read_fd(out[0]);
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = st;
        r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        lseek(err, 0, SEEK_SET);
        r.err = read_fd(err);
    }
    close(out[0]);
    close(err);
    return r;
}

// What someone could put at the name of a file the program writes, so that
// the program overwrites another file or creates one elsewhere (the links),
// or hangs (a FIFO nobody reads). A test plants each in turn and checks
// that the program refused it: `elsewhere` (a folder of its own) still holds
// its victim unchanged and nothing new, and the call returned.
enum class Plant { link_to_file, dangling_link, fifo, hard_link };
constexpr Plant kPlants[] = {Plant::link_to_file, Plant::dangling_link, Plant::fifo, Plant::hard_link};
constexpr const char* kVictimText = "someone else's file\n";

inline const char* plant_name(Plant p) {
    switch (p) {
    case Plant::link_to_file: return "a link to another file";
    case Plant::dangling_link: return "a link to a file yet to be made";
    case Plant::fifo: return "a FIFO";
    case Plant::hard_link: return "a hard link to another file";
    }
    return "?";
}

// Puts `p` at `at` (which must be free) and the victim into `elsewhere`.
inline bool plant(Plant p, const std::string& at, const std::string& elsewhere) {
    const std::string victim = elsewhere + "/victim.txt";
    if (!write_file(victim, kVictimText)) return false;
    switch (p) {
    case Plant::link_to_file: return symlink(victim.c_str(), at.c_str()) == 0;
    case Plant::dangling_link: return symlink((elsewhere + "/made.txt").c_str(), at.c_str()) == 0;
    case Plant::fifo: return mkfifo(at.c_str(), 0600) == 0;
    case Plant::hard_link: return link(victim.c_str(), at.c_str()) == 0;
    }
    return false;
}

// True when the victim is as planted and nothing else appeared.
inline bool untouched(const std::string& elsewhere) {
    struct stat st;
    return read_file(elsewhere + "/victim.txt") == kVictimText &&
           lstat((elsewhere + "/made.txt").c_str(), &st) != 0;
}

}  // namespace test_util
