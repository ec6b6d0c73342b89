#include "crash_handler.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "logger.h"

namespace crash_handler {
namespace {

// The kept text lives in fixed buffers, two of them, so that a report
// written from a signal handler always finds one complete text: the writer
// fills the one that is not current and then flips g_audio_live.
constexpr size_t kTextMax = 2048;
char g_audio[2][kTextMax];
std::atomic<int> g_audio_live{0};

std::mutex g_audio_mtx;   // serialises record_audio's callers
std::string g_audio_last; // the joined text of the previous call
bool g_audio_seen = false;

void keep(const std::string& text) {
    const int next = 1 - g_audio_live.load();
    const size_t n = text.size() < kTextMax - 1 ? text.size() : kTextMax - 1;
    memcpy(g_audio[next], text.data(), n);
    g_audio[next][n] = '\0';
    g_audio_live.exchange(next);
}

}  // namespace

void record_audio(const std::vector<std::string>& lines) {
    std::string joined;
    for (const std::string& l : lines) {
        joined += l;
        joined += '\n';
    }
    std::lock_guard<std::mutex> lock(g_audio_mtx);
    if (g_audio_seen && joined == g_audio_last) return;
    g_audio_seen = true;
    g_audio_last = joined;
    for (const std::string& l : lines) logger::info("Audio: " + l);
    keep(joined);
}

}  // namespace crash_handler
