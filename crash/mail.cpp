// Sending a pending report by mail: the "-sent" names, the mail body and the
// methods that open the user's mail program with the files attached.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <system_error>
#include <thread>

#include "crash/crash_handler.h"
#include "store/logger.h"
#include "crash/ozcrash.h"
#include "store/fileio.h"
#include "store/paths.h"
#include "store/spawn.h"

namespace ozcrash {
namespace {

constexpr size_t kCrashLogLimit = 48 * 1024;
constexpr size_t kMailtoBodyLimit = 6000;  // mail programs cut longer "mailto:" links
constexpr int kVersionTimeoutMs = 3000;
constexpr int kComposeTimeoutMs = 10000;

// How long the portal's dialog may stay open before we give up on it.
std::atomic<int> g_portal_wait_ms{30000};
// How long xdg-email may run before its mail program counts as open.
std::atomic<int> g_xdg_email_wait_ms{20000};

const char kBodyIntro[] = "Attached: crash report and log files. The same follows as text.\n\n";
const char kCrashLogTitle[] = "\n=== crash_log.txt (log of the crashed run) ===\n";
const char kLogMarker[] = "Log (last lines before the crash):\n";

const char kPortalBus[] = "org.freedesktop.portal.Desktop";
const char kPortalPath[] = "/org/freedesktop/portal/desktop";
const char kPortalEmail[] = "org.freedesktop.portal.Email";

std::string error_text(const GError* err) { return err && err->message ? err->message : "?"; }

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string download_dir() {
    const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (d && *d) return d;
    return std::string(g_get_home_dir()) + "/Downloads";
}

// The body as a file for the mail program. In our own folders it has a
// fixed name (it stays there with the copies); in the shared temporary
// folder a fresh, exclusively created name, so nobody else's file or link
// is written through.
std::string write_body_file(const std::string& folder, const std::string& body) {
    std::string path;
    int fd;
    if (folder.empty()) {
        path = std::string(g_get_tmp_dir()) + "/mail-body-XXXXXX.txt";
        fd = g_mkstemp_full(&path[0], O_WRONLY | O_CLOEXEC, 0600);
    } else {
        path = folder + "/mail-body.txt";
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0) return "";
    const bool ok = fileio::write_all(fd, body);
    if (close(fd) != 0 || !ok) {
        unlink(path.c_str());
        return "";
    }
    return path;
}

// --- Portal -------------------------------------------------------------------

struct PortalWait {
    guint32 code = 99;  // 99: no answer (yet)
    GMainLoop* loop = nullptr;
};

void on_portal_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* params, gpointer data) {
    auto* wait = static_cast<PortalWait*>(data);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    GVariant* code = g_variant_get_child_value(params, 0);
    wait->code = g_variant_get_uint32(code);
    g_variant_unref(code);
    g_main_loop_quit(wait->loop);
}

gboolean on_portal_timeout(gpointer data) {
    g_main_loop_quit(static_cast<PortalWait*>(data)->loop);
    return G_SOURCE_REMOVE;
}

guint32 portal_version(GDBusConnection* bus) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, kPortalBus, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kPortalEmail, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kVersionTimeoutMs, nullptr, nullptr);
    if (!r) return 0;
    guint32 version = 0;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(v);
    g_variant_unref(v);
    g_variant_unref(r);
    return version;
}

// The portal asks over its own connection; all it needs is in this record.
bool portal_compose(GDBusConnection* bus, const std::string& to, const std::string& subject,
                    const std::string& body, const std::vector<std::string>& files) {
    std::string sender = g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) : "";
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    std::replace(sender.begin(), sender.end(), '.', '_');
    const std::string token = "ozcrash" + std::to_string(getpid());
    const std::string request = std::string(kPortalPath) + "/request/" + sender + "/" + token;

    PortalWait wait;
    wait.loop = g_main_loop_new(g_main_context_get_thread_default(), FALSE);
    const guint sub = g_dbus_connection_signal_subscribe(bus, kPortalBus, "org.freedesktop.portal.Request",
                                                         "Response", request.c_str(), nullptr,
                                                         G_DBUS_SIGNAL_FLAGS_NONE, on_portal_response, &wait,
                                                         nullptr);

    GUnixFDList* fds = g_unix_fd_list_new();
    GVariantBuilder handles;
    g_variant_builder_init(&handles, G_VARIANT_TYPE("ah"));
    for (const std::string& f : files) {
        const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const gint index = g_unix_fd_list_append(fds, fd, nullptr);  // keeps its own copy
        close(fd);
        if (index >= 0) g_variant_builder_add(&handles, "h", index);
    }

    const guint32 version = portal_version(bus);
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    if (version > 2) {
        const char* one[] = {to.c_str(), nullptr};
        g_variant_builder_add(&opts, "{sv}", "addresses", g_variant_new_strv(one, 1));
    } else {
        g_variant_builder_add(&opts, "{sv}", "address", g_variant_new_string(to.c_str()));
    }
    g_variant_builder_add(&opts, "{sv}", "subject", g_variant_new_string(subject.c_str()));
    g_variant_builder_add(&opts, "{sv}", "body", g_variant_new_string(body.c_str()));
    g_variant_builder_add(&opts, "{sv}", "attachment_fds", g_variant_builder_end(&handles));

    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, kPortalBus, kPortalPath, kPortalEmail, "ComposeEmail", g_variant_new("(sa{sv})", "", &opts),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kComposeTimeoutMs, fds, nullptr, nullptr, &err);
    g_object_unref(fds);

    bool ok = false;
    if (!reply) {
        detail::log("WARN", "Mail portal: " + error_text(err));
        g_clear_error(&err);
    } else {
        g_variant_unref(reply);
        const int wait_ms = g_portal_wait_ms.load();
        GSource* timer = g_timeout_source_new(static_cast<guint>(wait_ms));
        g_source_set_callback(timer, on_portal_timeout, &wait, nullptr);
        g_source_attach(timer, g_main_context_get_thread_default());
        // A response that came with the reply is already queued: run() sees it.
        g_main_loop_run(wait.loop);
        g_source_destroy(timer);
        g_source_unref(timer);

        const std::string code = wait.code == 99 ? "none (" + std::to_string(wait_ms / 1000) + " s)"
                                                 : std::to_string(wait.code);
        detail::log(wait.code == 0 ? "INFO" : "WARN",
                    "Mail portal v" + std::to_string(version) + ": response " + code);
        ok = wait.code == 0;  // 1: the user cancelled, 2: the portal failed
    }
    g_dbus_connection_signal_unsubscribe(bus, sub);
    g_main_loop_unref(wait.loop);
    return ok;
}

std::atomic<int> g_send_state{static_cast<int>(SendState::idle)};

void set_state(SendState st) { g_send_state.store(static_cast<int>(st)); }

// A pending file and the "-sent" name it also has while a send runs.
struct Named {
    std::string pending, sent;
};

// The mail thread's work; report_text and crash_log are what send() read.
// True when a mail program took the mail or the link.
bool compose(const std::string& report, const std::string& report_text, const std::vector<std::string>& files,
             const std::string& crash_log) {
    std::string body = kBodyIntro + report_text;
    if (!crash_log.empty()) body += kCrashLogTitle + crash_log;
    const char* to_c = detail::app().mail_to;
    const std::string to = to_c ? to_c : "";
    const std::string subject = detail::subject();

    if (detail::compose_with_attachments(to, subject, body, files)) {
        detail::log("INFO", "Crash report: mail composed with " + std::to_string(files.size()) + " attachments");
        return true;
    }
    // Without attachments: a plain link, and the folder so that the user can
    // attach the files by hand. Without a mail program for the link the
    // folder would help nobody.
    if (!detail::open_uri("mailto:" + to + "?subject=" + detail::url_encode(subject) +
                          "&body=" + detail::url_encode(detail::mail_body(report_text, kMailtoBodyLimit)))) {
        detail::log("WARN", "Crash report: no mail program took the report - it stays pending");
        return false;
    }
    const size_t sep = report.find_last_of("/\\");
    if (sep != std::string::npos) detail::open_uri(detail::folder_uri(report.substr(0, sep)));
    detail::log("WARN", "Crash report: no way to attach files - opened mailto and the folder");
    return true;
}

// compose(), then the names: the pending ones go when the mail went, else
// the "-sent" ones.
void compose_and_settle(const std::string& report, const std::string& report_text,
                        const std::vector<std::string>& files, const std::string& crash_log,
                        const std::vector<Named>& named) {
    const bool taken = compose(report, report_text, files, crash_log);
    for (const Named& n : named) detail::file_remove(taken ? n.pending : n.sent);
    set_state(taken ? SendState::sent : SendState::failed);
}

}  // namespace

void send(const std::string& log_path) {
    int idle = g_send_state.load();
    do {
        if (idle == static_cast<int>(SendState::sending)) return;  // one at a time
    } while (!g_send_state.compare_exchange_weak(idle, static_cast<int>(SendState::sending)));

    const std::string report = report_path();
    std::string report_text;
    detail::file_read(report, &report_text, detail::kReportLimit);

    // The mail program gets the "-sent" names, which stay when it takes the
    // mail; the pending names stay until then, so a failed send leaves the
    // report pending, and a crash meanwhile loses nothing.
    std::vector<std::string> files;
    std::vector<Named> named;
    for (const std::string& path : {report, crash_log_path()}) {
        if (!paths::exists(path)) continue;
        const std::string sent = detail::sent_name(path);
        detail::file_remove(sent);  // from an earlier send
        if (link(path.c_str(), sent.c_str()) == 0 || detail::file_copy(path, sent)) {
            files.push_back(sent);
            named.push_back({path, sent});
        }
    }
    if (!log_path.empty() && paths::exists(log_path)) files.push_back(log_path);

    std::string crash_log;
    for (const std::string& f : files)
        if (f.find("crash_log") != std::string::npos) detail::file_read(f, &crash_log, kCrashLogLimit);

    try {
        // Copies: should the thread fail to start, the originals are still here.
        std::thread(compose_and_settle, report, report_text, files, crash_log, named).detach();
    } catch (const std::system_error&) {
        // No thread to be had: better a late mail than none.
        compose_and_settle(report, report_text, files, crash_log, named);
    }
}

SendState send_state() { return static_cast<SendState>(g_send_state.load()); }

namespace detail {

std::string subject() {
    const App& a = app();
    auto s = [](const char* p) { return std::string(p ? p : ""); };
    return s(a.name) + " " + s(a.version) + " (Build " + s(a.build) + ") crash report";
}

std::string sent_name(const std::string& path) {
    const size_t dot = path.rfind(".txt");
    if (dot == std::string::npos) return path + "-sent";
    return path.substr(0, dot) + "-sent.txt";
}

std::string mail_body(const std::string& text, size_t limit) {
    std::string out = text;
    const size_t marker = out.find(kLogMarker);
    if (marker != std::string::npos && out.size() > limit) {
        // Drop the oldest log lines, keep the newest.
        const size_t start = marker + strlen(kLogMarker);
        const size_t from = std::min(out.size(), start + 8 + (out.size() - limit));
        const size_t nl = out.find('\n', from);
        if (nl != std::string::npos) out = out.substr(0, start) + "[...]" + out.substr(nl);
    }
    if (out.size() > limit) out = out.substr(0, limit) + "\n[...]";
    return out;
}

std::string url_encode(const std::string& text) {
    // GLib keeps exactly the unreserved set and writes upper-case digits; the
    // byte form also carries a NUL through.
    gchar* e = g_uri_escape_bytes(reinterpret_cast<const guint8*>(text.data()), text.size(), nullptr);
    std::string out = e ? e : "";
    g_free(e);
    return out;
}

std::string folder_uri(const std::string& folder) {
    // Percent-encoded, so a folder with a blank, "%" or "#" in its path opens
    // that folder and not some other place; plain paths come out unchanged.
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (!uri) return "file://" + folder;  // not absolute: as it stands
    std::string out = uri;
    g_free(uri);
    return out;
}

bool open_uri(const std::string& uri) {
    if (app().open_uri) return app().open_uri(uri);
    return spawn::open_uri(uri);
}

std::vector<std::string> launch_prefix(const std::string& command_line) {
    std::vector<std::string> out;
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(command_line.c_str(), &argc, &argv, nullptr)) return out;
    for (gint i = 0; i < argc; ++i) {
        const std::string w = argv[i];
        if (w[0] == '%' || w.compare(0, 2, "@@") == 0) continue;  // field codes, sandbox file markers
        out.push_back(w);
    }
    g_strfreev(argv);
    return out;
}

bool sandboxed_launcher(const std::vector<std::string>& prefix, const std::string& key) {
    if (key.find("flatpak") != std::string::npos) return true;
    // snapd writes its entries as "env NAME=value... /snap/bin/<app> ...":
    // the program is the first word after env's assignments.
    size_t i = 0;
    if (i < prefix.size() && prefix[i] == "env")
        for (++i; i < prefix.size() && prefix[i].find('=') != std::string::npos; ++i) {
        }
    return i < prefix.size() && prefix[i].compare(0, 6, "/snap/") == 0;
}

bool via_thunderbird(const std::string& to, const std::string& subject, const std::string& body,
                     const std::vector<std::string>& files) {
    if (paths::is_sandboxed()) return false;  // the host's programs are out of reach
    GAppInfo* info = g_app_info_get_default_for_uri_scheme("mailto");
    if (!info) return false;
    const char* id = g_app_info_get_id(info);
    const char* cmd = g_app_info_get_commandline(info);
    const bool has_cmd = cmd != nullptr;
    const std::string command_line = cmd ? cmd : "";
    gchar* folded = g_ascii_strdown((std::string(id ? id : "") + " " + command_line).c_str(), -1);
    const std::string key = folded;
    g_free(folded);
    g_object_unref(info);
    if (key.find("thunderbird") == std::string::npos || !has_cmd) return false;

    // The command line comes from a desktop entry: split it like a shell
    // would, but run the words directly, never through a shell.
    std::vector<std::string> argv = launch_prefix(command_line);
    if (argv.empty()) return false;

    // A sandboxed Thunderbird reads only some folders of the host; the
    // download folder is one of them.
    std::vector<std::string> attach = files;
    std::string copy_dir;
    if (sandboxed_launcher(argv, key)) {
        const char* name = app().name ? app().name : "";
        copy_dir = download_dir() + "/" + name + " crash report";
        g_mkdir_with_parents(copy_dir.c_str(), 0700);
        attach.clear();
        for (const std::string& f : files) {
            const std::string copy = copy_dir + "/" + base_name(f);
            if (file_copy(f, copy)) attach.push_back(copy);
        }
    }

    const std::string body_dir = !copy_dir.empty() ? copy_dir : !files.empty() ? folder_of(files[0]) : "";
    const std::string body_file = write_body_file(body_dir, body);
    if (body_file.empty()) return false;

    std::string arg = "to='" + to + "',subject='" + subject + "',message='" + body_file + "'";
    std::string uris;
    for (const std::string& f : attach) {
        gchar* uri = g_filename_to_uri(f.c_str(), nullptr, nullptr);
        if (!uri) continue;
        if (!uris.empty()) uris += ',';
        uris += uri;
        g_free(uri);
    }
    if (!uris.empty()) arg += ",attachment='" + uris + "'";
    argv.push_back("-compose");
    argv.push_back(arg);

    std::string why;
    const bool started = spawn::detached(argv, &why);
    std::string line = "Thunderbird -compose";
    if (!copy_dir.empty()) line += " (files copied to " + copy_dir + ")";
    if (!started) line += ": " + why;
    log(started ? "INFO" : "WARN", line);
    return started;
}

bool via_portal(const std::string& to, const std::string& subject, const std::string& body,
                const std::vector<std::string>& files) {
    // A private context and connection: nothing here touches a main loop or
    // a bus connection that the rest of the program may have.
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GError* err = nullptr;
    GDBusConnection* bus = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (address) {
        bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        g_free(address);
    }
    bool ok = false;
    if (!bus) {
        log("WARN", "Mail portal: no session bus (" + error_text(err) + ")");
    } else {
        ok = portal_compose(bus, to, subject, body, files);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    g_clear_error(&err);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    return ok;
}

bool via_xdg_email(const std::string& to, const std::string& subject, const std::string& body,
                   const std::vector<std::string>& files) {
    if (paths::is_sandboxed()) return false;  // the host's programs are out of reach
    std::vector<std::string> args = {"xdg-email", "--utf8", "--subject", subject, "--body", body};
    for (const std::string& f : files) {
        args.push_back("--attach");
        args.push_back(f);
    }
    args.push_back(to);

    // xdg-email may stay until the mail program's window closes: one still
    // busy at the limit has put the mail in front of the user.
    spawn::Options opt;
    opt.timeout_ms = g_xdg_email_wait_ms.load();
    opt.kill_at_timeout = false;
    const spawn::Result r = spawn::run(args, opt);
    switch (r.outcome) {
    case spawn::Outcome::not_started: log("WARN", "xdg-email: not started (" + r.error + ")"); return false;
    case spawn::Outcome::timed_out:
        log("INFO", "xdg-email: still running after " + std::to_string(opt.timeout_ms) +
                        " ms (the mail program is open)");
        return true;
    case spawn::Outcome::signalled:
        log("WARN", "xdg-email: ended by signal " + std::to_string(r.code) + " (" + g_strsignal(r.code) + ")");
        return false;
    case spawn::Outcome::exited: break;
    }
    log(r.code == 0 ? "INFO" : "WARN", "xdg-email: exit " + std::to_string(r.code));
    return r.code == 0;
}

bool compose_with_attachments(const std::string& to, const std::string& subject, const std::string& body,
                              const std::vector<std::string>& files) {
    return via_thunderbird(to, subject, body, files) || via_portal(to, subject, body, files) ||
           via_xdg_email(to, subject, body, files);
}

void set_portal_wait_ms(int ms) { g_portal_wait_ms.store(ms > 0 ? ms : 30000); }
void set_xdg_email_wait_ms(int ms) { g_xdg_email_wait_ms.store(ms > 0 ? ms : 20000); }

}  // namespace detail
}  // namespace ozcrash

void crash_handler::send_report() { ozcrash::send(logger::file_path()); }

crash_handler::SendState crash_handler::send_state() {
    switch (ozcrash::send_state()) {
    case ozcrash::SendState::sending: return SendState::sending;
    case ozcrash::SendState::sent: return SendState::sent;
    case ozcrash::SendState::failed: return SendState::failed;
    case ozcrash::SendState::idle: break;
    }
    return SendState::idle;
}
