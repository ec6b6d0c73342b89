#include "crash/crash_handler.h"

#include "build_info.h"
#include "store/logger.h"
#include "crash/ozcrash.h"
#include "store/paths.h"
#include "store/spawn.h"

namespace crash_handler {
namespace {

void log_line(const std::string& level, const std::string& message) {
    if (!level.empty() && level[0] == 'W') logger::warn(message);
    else logger::info(message);
}

// The crash module runs on its mail thread and must know whether a handler
// took the address, so it gets xdg-open with its verdict awaited (the
// window's opener answers at once and knows nothing of the handler).
bool open_with_desktop(const std::string& uri) { return spawn::open_uri(uri); }

}  // namespace

void install() {
    ozcrash::App app;
    app.name = "Tessaly";
    app.version = TESSALY_VERSION;
    app.build = TESSALY_BUILD;
    app.mail_to = TESSALY_CRASH_MAIL_TO;
    app.package = "tessaly";
    app.log = log_line;
    app.open_uri = open_with_desktop;
    ozcrash::install(app);
}

void protect_thread() { ozcrash::protect_thread(); }

void rotate_log(const std::string& path) { ozcrash::rotate_log(path); }
void set_log_path(const std::string& path) { ozcrash::set_log_file(path); }

void set_report_path(const std::string& path) {
    const size_t slash = path.rfind('/');
    ozcrash::set_report_dir(slash == std::string::npos ? paths::config_dir() : path.substr(0, slash));
}

std::string report_path() { return ozcrash::report_path(); }
bool pending_report(std::string* text) { return ozcrash::pending(text); }
void clear_report() { ozcrash::discard(); }
void record_system() { ozcrash::record_system(); }
void record_graphics(const std::vector<std::string>& lines) { ozcrash::record_graphics(lines); }

void record_audio(const std::vector<std::string>& lines) { ozcrash::record_audio(lines); }

}  // namespace crash_handler
