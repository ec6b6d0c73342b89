#include "logger.h"

#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

namespace logger {
namespace {

std::mutex g_m;
std::string g_path;
FILE* g_f = nullptr;
std::deque<std::string> g_tail;
bool g_echo = false;
constexpr size_t kTailMax = 500;

void write_line(const char* level, const std::string& msg) {
    std::lock_guard<std::mutex> lock(g_m);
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

    g_tail.push_back(line);
    if (g_tail.size() > kTailMax) g_tail.pop_front();
    if (g_f) {
        fwrite(line.data(), 1, line.size(), g_f);
        fputc('\n', g_f);
        fflush(g_f);
    }
    if (g_echo) {
        fwrite(line.data(), 1, line.size(), stderr);
        fputc('\n', stderr);
    }
}

}  // namespace

void init(const std::string& folder, const std::string& name) {
    std::lock_guard<std::mutex> lock(g_m);
    if (g_f) return;
    g_path = folder + "/" + name + ".log";
    g_f = fopen(g_path.c_str(), "we");
}

std::string file_path() {
    std::lock_guard<std::mutex> lock(g_m);
    return g_path;
}

void info(const std::string& msg) { write_line("INFO ", msg); }
void warn(const std::string& msg) { write_line("WARN ", msg); }
void error(const std::string& msg) { write_line("ERROR", msg); }

std::vector<std::string> tail(size_t n) {
    std::lock_guard<std::mutex> lock(g_m);
    size_t k = n < g_tail.size() ? n : g_tail.size();
    return std::vector<std::string>(g_tail.end() - (long)k, g_tail.end());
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
