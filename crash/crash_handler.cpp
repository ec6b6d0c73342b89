#include "crash_handler.h"

#include <mutex>

#include "logger.h"
#include "ozcrash.h"

namespace crash_handler {
namespace {

std::mutex g_audio_mtx;    // serialises record_audio's callers
std::string g_audio_last;  // the joined text of the previous call
bool g_audio_seen = false;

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
    // The core keeps it in fixed buffers, for a report written by the
    // signal handler.
    ozcrash::set_context(ozcrash::audio, joined);
}

}  // namespace crash_handler
