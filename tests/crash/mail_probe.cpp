// Sends the pending report the way the program does, for the mail tests:
//
//   mail_probe CONFIG_DIR OUT_FILE [--portal-wait-ms N] [--xdg-email-wait-ms N] [--app-opener FILE]
//
// Installs the crash handler, opens the log in CONFIG_DIR, points the report
// there and calls crash_handler::send_report(). Then it waits (at most 20 s)
// for the mail thread's last log line and writes to OUT_FILE:
//   "pending <0|1>" (right after sending), "token ozcrash<pid>", then every
//   line the mail work logged as "<LEVEL> <message>", and last
//   "settled <sent|failed|...> pending <0|1>" once the send is over.
// --app-opener gives the crash module an open_uri service that appends each
// address to FILE instead of the built-in xdg-open fallback.
// Exit 0 when the last line came, 3 when it did not.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "../test_util.h"
#include "crash/crash_handler.h"
#include "store/logger.h"
#include "crash/ozcrash.h"

namespace {

std::string g_opener_file;

bool record_uri(const std::string& uri) {
    std::ofstream(g_opener_file, std::ios::app) << uri << "\n";
    return true;
}

bool is_last(const std::string& msg) {
    return msg.rfind("Crash report: mail composed", 0) == 0 || msg.rfind("Crash report: no way", 0) == 0 ||
           msg.rfind("Crash report: no mail program", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s CONFIG_DIR OUT_FILE [--portal-wait-ms N] [--xdg-email-wait-ms N] [--app-opener FILE]\n", argv[0]);
        return 2;
    }
    const std::string cfg = argv[1];
    const std::string out_file = argv[2];

    crash_handler::install();
    for (int i = 3; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--portal-wait-ms")) ozcrash::detail::set_portal_wait_ms(atoi(argv[i + 1]));
        if (!strcmp(argv[i], "--xdg-email-wait-ms")) ozcrash::detail::set_xdg_email_wait_ms(atoi(argv[i + 1]));
        if (!strcmp(argv[i], "--app-opener")) {
            g_opener_file = argv[i + 1];
            ozcrash::App app = ozcrash::detail::app();
            app.open_uri = record_uri;
            ozcrash::detail::set_app(app);
        }
    }
    logger::init(cfg, "Tessaly");
    crash_handler::set_log_path(logger::file_path());
    crash_handler::set_report_path(cfg + "/crash_report.txt");
    logger::info("probe: the current run's log");

    const size_t before = logger::tail(500).size();
    crash_handler::send_report();
    std::string out = std::string("pending ") + (crash_handler::pending_report(nullptr) ? "1" : "0") + "\n";
    out += "token ozcrash" + std::to_string(getpid()) + "\n";

    // The mail thread is detached: watch the log for its last line.
    std::vector<std::string> lines;
    const bool done = test_util::eventually(
        [&] {
            lines = logger::tail(500);
            for (size_t i = before; i < lines.size(); ++i)
                if (lines[i].size() > 15 && is_last(lines[i].substr(15))) return true;
            return false;
        },
        20000, 10);
    // "HH:MM:SS LEVEL message": the level without its padding, the message.
    for (size_t i = before; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.size() < 15) continue;
        std::string level = l.substr(9, 5);
        level.erase(level.find_last_not_of(' ') + 1);
        out += level + " " + l.substr(15) + "\n";
    }
    test_util::eventually([] { return crash_handler::send_state() != crash_handler::SendState::sending; }, 5000, 10);
    const crash_handler::SendState st = crash_handler::send_state();
    out += std::string("settled ") +
           (st == crash_handler::SendState::sent     ? "sent"
            : st == crash_handler::SendState::failed ? "failed"
                                                     : "sending") +
           " pending " + (crash_handler::pending_report(nullptr) ? "1" : "0") + "\n";
    std::ofstream(out_file, std::ios::binary) << out;
    logger::shutdown();
    return done ? 0 : 3;
}
