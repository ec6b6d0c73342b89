#include "store/logger.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

#include "store/fileio.h"

namespace logger {
namespace {

// The log must work at any time: also from another file's static initialiser,
// and from a thread still running while static objects are destroyed at exit.
// So nothing here needs a constructor or destructor to run: the mutex and the
// pointers are constant-initialised, and the texts live on the heap, are made
// on first use and never freed. Everything is guarded by g_m.
struct Texts {
    std::string path;              // empty until init()
    std::deque<std::string> tail;  // oldest first, at most kTailMax
};

std::mutex g_m;
FILE* g_f = nullptr;
Texts* g_texts = nullptr;
bool g_echo = false;
size_t g_unfiled = 0;  // newest lines of the tail that no log file has seen
constexpr size_t kTailMax = 500;

Texts& texts() {  // g_m held
    if (!g_texts) g_texts = new Texts;
    return *g_texts;
}

void put_line(const std::string& line) {  // g_m held, g_f open
    fwrite(line.data(), 1, line.size(), g_f);
    fputc('\n', g_f);
}

void write_line_locked(const char* level, const std::string& msg) {  // g_m held
    time_t now = time(nullptr);
    struct tm tmv {};
    localtime_r(&now, &tmv);
    char stamp[16];
    snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", tmv.tm_hour, tmv.tm_min, tmv.tm_sec);

    std::string line;
    line.reserve(msg.size() + 16);
    line += stamp;
    line += ' ';
    line += level;
    line += ' ';
    line += msg;

    std::deque<std::string>& tail = texts().tail;
    tail.push_back(line);
    if (tail.size() > kTailMax) tail.pop_front();
    if (g_f) {
        put_line(line);
        fflush(g_f);
    } else if (g_unfiled < kTailMax) {
        ++g_unfiled;
    }
    if (g_echo) {
        fwrite(line.data(), 1, line.size(), stderr);
        fputc('\n', stderr);
    }
}

void write_line(const char* level, const std::string& msg) {
    std::lock_guard<std::mutex> lock(g_m);
    write_line_locked(level, msg);
}

}  // namespace

void init(const std::string& folder, const std::string& name) {
    std::lock_guard<std::mutex> lock(g_m);
    if (g_f) return;
    std::string& path = texts().path;
    path = folder + "/" + name + ".log";
    // Never through a link or into a FIFO planted at the name: the log
    // would overwrite the link's target, or the start would hang.
    const int fd = fileio::open_own(path.c_str(), fileio::Open::replace, 0644);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        g_f = fdopen(fd, "w");
        if (!g_f) {
            err = errno;
            close(fd);
        }
    }
    if (!g_f) {
        write_line_locked("WARN ", "Log file not opened: " + path + " (" + fileio::open_refusal(err) + ")");
        return;
    }
    // What happened before the file existed (the settings being loaded, say)
    // belongs at its head, or the user never learns of it.
    const std::deque<std::string>& tail = texts().tail;
    const size_t n = g_unfiled < tail.size() ? g_unfiled : tail.size();
    for (size_t i = tail.size() - n; i < tail.size(); ++i) put_line(tail[i]);
    fflush(g_f);
    g_unfiled = 0;
}

std::string file_path() {
    std::lock_guard<std::mutex> lock(g_m);
    return texts().path;
}

void info(const std::string& msg) { write_line("INFO ", msg); }
void warn(const std::string& msg) { write_line("WARN ", msg); }
void error(const std::string& msg) { write_line("ERROR", msg); }

std::vector<std::string> tail(size_t n) {
    std::lock_guard<std::mutex> lock(g_m);
    const std::deque<std::string>& tail = texts().tail;
    const size_t k = n < tail.size() ? n : tail.size();
    return std::vector<std::string>(tail.end() - (std::ptrdiff_t)k, tail.end());
}

void shutdown() {
    std::lock_guard<std::mutex> lock(g_m);
    if (g_f) {
        fclose(g_f);
        g_f = nullptr;
    }
}

void set_echo_stderr(bool on) {
    std::lock_guard<std::mutex> lock(g_m);
    g_echo = on;
}

}  // namespace logger
