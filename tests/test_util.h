// Helpers shared by the test suites: private temporary folders, environment
// variables that are put back afterwards, whole-file reads and writes, the
// things a hostile user could put where the program writes a file, waits
// for a condition with a deadline, and running other programs.
#pragma once
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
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
    int code = -1;  // exit code; -1 when killed by a signal or not started
    std::string out, err;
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
inline Ran run_program(const std::string& program, const std::vector<std::string>& args) {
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
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    if (pid > 0) {
        r.out = read_fd(out[0]);
        int st = 0;
        waitpid(pid, &st, 0);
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
