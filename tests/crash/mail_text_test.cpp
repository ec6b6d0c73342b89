// The texts of a crash-report mail: "-sent" names, the shortened "mailto:"
// body, percent-encoding, and how a mail program's command line is read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_info.h"
#include "crash/ozcrash.h"

using ozcrash::detail::launch_prefix;
using ozcrash::detail::mail_body;
using ozcrash::detail::sandboxed_launcher;
using ozcrash::detail::sent_name;
using ozcrash::detail::url_encode;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::StartsWith;

namespace {

// Checks the texts of a crash mail on fixed strings, so no crash, desktop or mail program takes
// part. Most tests walk a table and print the failing input. report() and kMarker build long
// inputs for mail_body, which drops the oldest log lines after the marker first and cuts off the
// end when that is not enough. The marker must match the one in real reports, or the shortening
// tests would end in the plain cut.
const std::string kMarker = "Log (last lines before the crash):\n";

TEST(MailText, SentNames) {
    const struct {
        const char* path;
        const char* sent;
    } kCases[] = {
        {"/c/Tessaly/crash_report.txt", "/c/Tessaly/crash_report-sent.txt"},
        {"/c/Tessaly/crash_log.txt", "/c/Tessaly/crash_log-sent.txt"},
        {"/run/user/1000/Tessaly_crash.txt", "/run/user/1000/Tessaly_crash-sent.txt"},
        {"/c/notes.txt.d/crash_report.txt", "/c/notes.txt.d/crash_report-sent.txt"},  // the last ".txt"
        {"/c/report", "/c/report-sent"},
        {"crash_report.txt", "crash_report-sent.txt"},
    };
    // Replacing the first ".txt" would rename the folder in "/c/notes.txt.d/crash_report.txt"; a
    // path without ".txt" gets "-sent" at its very end.
    for (const auto& c : kCases) EXPECT_EQ(sent_name(c.path), c.sent) << c.path;
}

TEST(MailText, UrlEncodeKeepsOnlyTheUnreservedBytes) {
    // The input is a std::string because one case starts with a NUL, so its length 3 is given. The
    // literal before "A" is split since A is a hex digit and would join the \x9e escape.
    const struct {
        std::string in;
        const char* out;
    } kCases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"Tessaly " TESSALY_VERSION " (Build " TESSALY_BUILD ")",
         "Tessaly%20" TESSALY_VERSION "%20%28Build%20" TESSALY_BUILD "%29"},
        {"a/b?c=d&e#f+g%h", "a%2Fb%3Fc%3Dd%26e%23f%2Bg%25h"},
        {"line\r\nnext\t", "line%0D%0Anext%09"},
        {"Ger\xc3\xa4t \xe2\x80\x9e" "A\xe2\x80\x9c", "Ger%C3%A4t%20%E2%80%9EA%E2%80%9C"},
        {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
        {"'\"<>\\`$;@!*", "%27%22%3C%3E%5C%60%24%3B%40%21%2A"},
    };
    for (const auto& c : kCases) EXPECT_EQ(url_encode(c.in), c.out) << c.in;
}

// A report as the crash handler writes it, with log_lines lines of the log.
std::string report(int log_lines, size_t header_pad = 0) {
    std::string r = "=== Tessaly crash report ===\nVersion: " TESSALY_VERSION " (Build " TESSALY_BUILD ")\n";
    r += "Signal: SIGSEGV (Segmentation fault)\n" + std::string(header_pad, 'h') + "\n\nBacktrace:\n";
    for (int i = 0; i < 20; ++i) r += "/usr/bin/tessaly(+0x1234) [0x5555]\n";
    r += "\n" + kMarker;
    // A line takes 48 bytes, so 390 lines make 18720, and the running number lets a test tell new
    // lines from old.
    for (int i = 0; i < log_lines; ++i) {
        char line[64];
        snprintf(line, sizeof line, "12:00:%02d INFO  log line number %05d of the run\n", i % 60, i);
        r += line;
    }
    return r + "\nLog file:\n  /home/u/.config/Tessaly/Tessaly.log\n=== end of report ===\n";
}

TEST(MailText, BodyWithinTheLimitStaysWhole) {
    for (const std::string& text : {std::string(), report(3), std::string(6000, 'x')})
        EXPECT_EQ(mail_body(text, 6000), text);
}

TEST(MailText, LongReportKeepsItsStartAndTheNewestLogLines) {
    // Each padding byte adds one byte, so the total is exactly 20000 whatever the length of the
    // version strings. report(390) must stay below 20000, or the size_t difference would wrap
    // round.
    const std::string text = report(390, 20000 - report(390).size());
    ASSERT_EQ(text.size(), 20000u);
    const std::string body = mail_body(text, 6000);

    EXPECT_LE(body.size(), 6000u);
    const size_t start = text.find(kMarker) + kMarker.size();
    EXPECT_EQ(body.substr(0, start), text.substr(0, start));
    EXPECT_EQ(body.substr(start, 6), "[...]\n");  // right after the marker, then whole lines
    // Skips the five characters of "[...]" but keeps the line feed after them, so the suffix check
    // also proves that the log resumes at the start of a line.
    const std::string kept = body.substr(start + 5);
    EXPECT_THAT(text, EndsWith(kept));  // the newest lines and the end of the report
    EXPECT_THAT(kept, EndsWith("=== end of report ===\n"));
    EXPECT_GT(kept.size(), 3000u);  // most of the room goes to the log
}

TEST(MailText, ShortenedLogByHand) {
    // start = 2 + 35 = 37; the cut looks for a line feed from 37 + 8 + 6.
    const std::string text = "H\n" + kMarker + "aaaa\nbbbb\ncccc\ndddd\neeee\n";
    // At a limit of 56, 6 bytes are too many. The search from 37 + 8 + 6 = 51 meets the line feed
    // that ends "cccc" at once, which leaves 37 + 5 + 11 = 53 bytes. Starting at 52 would lose
    // "dddd" too.
    ASSERT_EQ(text.size(), 62u);
    EXPECT_EQ(mail_body(text, 56), "H\n" + kMarker + "[...]\ndddd\neeee\n");
    EXPECT_EQ(mail_body(text, 62), text);
}

TEST(MailText, WhatIsStillTooLongIsCut) {
    const struct {
        const char* what;
        std::string text;
    } kCases[] = {
        {"no log marker", std::string(9000, 'a')},
        {"header alone too long", report(200, 7000)},
        {"no line feed after the cut point", "H\n" + kMarker + std::string(9000, 'l')},
    };
    for (const auto& c : kCases) {
        const std::string body = mail_body(c.text, 6000);
        // The mark "\n[...]" comes on top of the limit, hence 6006 bytes. With 7000 padding bytes
        // in the header, dropping log lines cannot be enough.
        EXPECT_EQ(body.size(), 6000u + 6) << c.what;
        EXPECT_THAT(body, EndsWith("\n[...]")) << c.what;
        EXPECT_THAT(body, StartsWith(c.text.substr(0, 100))) << c.what;
    }
}

TEST(MailText, LaunchPrefixOfADesktopEntry) {
    const struct {
        const char* exec;
        std::vector<std::string> words;
    } kCases[] = {
        {"thunderbird %u", {"thunderbird"}},
        {"/usr/bin/thunderbird -P \"work profile\" %U", {"/usr/bin/thunderbird", "-P", "work profile"}},
        {"flatpak run --branch=stable --command=thunderbird --file-forwarding org.mozilla.Thunderbird @@u %u @@",
         {"flatpak", "run", "--branch=stable", "--command=thunderbird", "--file-forwarding",
          "org.mozilla.Thunderbird"}},
        // Words, not shell code: nothing is expanded, substituted or chained.
        {"thunderbird $(id) `id` ~ a;b %u", {"thunderbird", "$(id)", "`id`", "~", "a;b"}},
        {"%u %F", {}},
        {"", {}},
        {"'unterminated %u", {}},
    };
    // Field codes and the @@ marks go, quoted words stay whole, and an unterminated quote gives no
    // words at all rather than half a command.
    for (const auto& c : kCases) EXPECT_THAT(launch_prefix(c.exec), ElementsAreArray(c.words)) << c.exec;
}

TEST(MailText, SandboxedMailPrograms) {
    const struct {
        std::vector<std::string> prefix;
        const char* key;
        bool sandboxed;
    } kCases[] = {
        {{"/snap/bin/thunderbird"}, "thunderbird.desktop /snap/bin/thunderbird %u", true},
        // how snapd writes its desktop entries
        {{"env", "BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/thunderbird_thunderbird.desktop",
          "/snap/bin/thunderbird"},
         "thunderbird_thunderbird.desktop env bamf_desktop_file_hint=... /snap/bin/thunderbird %u",
         true},
        {{"flatpak", "run", "org.mozilla.Thunderbird"}, "org.mozilla.thunderbird.desktop flatpak run ... @@u %u @@",
         true},
        {{"/usr/bin/thunderbird"}, "thunderbird.desktop /usr/bin/thunderbird %u", false},
        {{"env", "A=1"}, "thunderbird.desktop env a=1", false},
        {{"thunderbird", "/snap/profile"}, "thunderbird.desktop thunderbird /snap/profile", false},
    };
    // The program decides, not its arguments: env and its assignment are passed over to reach
    // /snap/bin/thunderbird, but /snap/profile after thunderbird does not count.
    for (const auto& c : kCases) EXPECT_EQ(sandboxed_launcher(c.prefix, c.key), c.sandboxed) << c.key;
}

TEST(MailText, FolderUriIsPercentEncoded) {
    using ozcrash::detail::folder_uri;
    // Slashes stay here, while url_encode turns them into %2F. A raw # would start a URI fragment,
    // so "#1" becomes "%231".
    EXPECT_EQ(folder_uri("/home/u/.config/Tessaly"), "file:///home/u/.config/Tessaly");
    EXPECT_EQ(folder_uri("/home/John Doe/100% #1"), "file:///home/John%20Doe/100%25%20%231");
}

}  // namespace
