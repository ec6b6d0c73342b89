// "Tessaly --import FILE" end to end, in a private configuration folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../test_util.h"
#include "app/con.h"
#include "store/preset_import.h"
#include "store/settings.h"

namespace {

// Runs the built program as a child process with --import and judges it from outside, by its exit
// code, its texts and the settings file it leaves behind. The fixture points XDG_CONFIG_HOME at a
// temporary folder that the child inherits, so settings::load in this process reads what the child
// wrote. Tests save settings of their own first where the import has to meet existing ones. The
// console's text escaping is checked directly, without a child.
struct Outcome {
    int code = -1;
    std::string out, err;
};

// Reads to the end of the file or pipe and closes the descriptor, so the caller gives it up. On a
// pipe the end comes once the last write end is closed.
std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    close(fd);
    return s;
}

// The real program; standard error goes to a file so neither pipe can fill.
Outcome tessaly(const std::vector<std::string>& args, const std::string& err_file) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        const int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(e, 2);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv{const_cast<char*>(TESSALY_BIN)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TESSALY_BIN, argv.data());
        // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process, and 127 cannot be confused with the 0 and 1 the tests expect.
        _exit(127);
    }
    // The parent's copy of the write end has to go first, or drain would wait for an end that does
    // not come. Reading comes before waitpid, because a child with a full pipe would block while
    // the parent waits for it.
    close(out[1]);
    Outcome r;
    r.out = drain(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    const int e = open(err_file.c_str(), O_RDONLY);
    if (e >= 0) r.err = drain(e);
    return r;
}

// A missing file gets a text of its own, which keeps it apart from an empty one when two states
// are compared.
std::string slurp(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    return fd < 0 ? std::string("<none>") : drain(fd);
}

void write(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
}

const char* kParametric =
    "Preamp: -6.2 dB\n"
    "Filter 1: ON LSC Fc 105 Hz Gain 6.0 dB Q 0.70\n"
    "Filter 2: ON PK Fc 170 Hz Gain -2.5 dB Q 0.59\n"
    "Filter 3: ON PK Fc 1500 Hz Gain 3.0 dB Q 1.80\n"
    "Filter 4: ON HSC Fc 10000 Hz Gain 2.0 dB Q 0.70\n"
    "Filter 5: OFF PK Fc 100 Hz Gain 0 dB Q 1\n";

class ImportCli : public ::testing::Test {
protected:
    void SetUp() override {
        // Set in this process, so that the forked program inherits both and settings::load here
        // looks in the same folder. German matches the texts the tests look for.
        env.set("XDG_CONFIG_HOME", dir.path());
        env.set("VLRA_LANG", "de");
        cfg = dir / "Tessaly";
        file = dir / "Brand HD 600 ParametricEQ.txt";
        write(file, kParametric);
    }
    Outcome import(const std::string& path) { return tessaly({"--import", path}, dir / "stderr.txt"); }

    test_util::TempDir dir;
    test_util::Env env;
    std::string cfg, file;
};

TEST_F(ImportCli, StoresSelectsAndOverwrites) {
    Outcome r = import(file);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Voreinstellung \"Brand HD 600\" gespeichert und gewaehlt: 31 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Abweichung "), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(access((cfg + "/Tessaly.log").c_str(), F_OK), -1) << "a normal start wrote its log";

    // The expected fit is computed here from the same file, so the stored curve is compared with
    // what the reader gives and not with numbers written into the test.
    const settings::Import want = settings::read_correction(file);
    ASSERT_EQ(want.status, settings::ImportStatus::ok);
    Settings s = settings::load();
    EXPECT_EQ(s.preset, "u:Brand HD 600");
    ASSERT_EQ(s.user_presets.size(), 1u);
    EXPECT_TRUE(eq::same(s.user_presets[0].curve, want.fit.curve));
    EXPECT_TRUE(eq::same(s.curve, want.fit.curve));  // the next start plays it
    char pre[32];
    snprintf(pre, sizeof pre, "Vorverstaerker %+.2f dB", want.fit.curve.preamp);
    EXPECT_NE(r.out.find(pre), std::string::npos) << r.out;

    // Another selection in between; a second import overwrites and reselects.
    s.preset = "b:preset_rock";
    // The stored curve is replaced by a default one, so the check after the second import shows
    // that it was written again. The second preset shows that overwriting leaves its neighbour and
    // the order alone.
    s.user_presets[0].curve = eq::Curve();
    s.user_presets.push_back({"Mine", eq::preset_curve(2)});
    ASSERT_TRUE(settings::save(s));
    r = import(file);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"Brand HD 600\" ueberschrieben"), std::string::npos) << r.out;
    s = settings::load();
    EXPECT_EQ(s.preset, "u:Brand HD 600");
    ASSERT_EQ(s.user_presets.size(), 2u);
    EXPECT_TRUE(eq::same(s.user_presets[0].curve, want.fit.curve));
    EXPECT_EQ(s.user_presets[1].name, "Mine");
}

TEST_F(ImportCli, TheHundredAndFirstIsRefused) {
    Settings s;
    // p0 to p99 fill the list to its hundred. "Brand HD 600" is not among them and would be the
    // 101st, while p7 below exists and is replaced.
    for (int i = 0; i < 100; ++i) s.user_presets.push_back({"p" + std::to_string(i), eq::Curve()});
    ASSERT_TRUE(settings::save(s));
    const std::string before = slurp(settings::file_path());
    const Outcome r = import(file);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("100"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(settings::file_path()), before);
    // overwriting one of the hundred is still fine
    write(dir / "p7.txt", kParametric);
    EXPECT_EQ(import(dir / "p7.txt").code, 0);
    EXPECT_EQ(settings::load().preset, "u:p7");
}

TEST_F(ImportCli, UnusableFilesLeaveTheSettingsAlone) {
    Settings s;
    s.preset = "b:preset_jazz";
    ASSERT_TRUE(settings::save(s));
    const std::string before = slurp(settings::file_path());
    write(dir / "empty.txt", "");
    write(dir / "garbage.txt", "<html>\n<body>not a filter</body>\n");
    write(dir / "broken.txt", "Preamp: -3 dB\nFilter 1: ON PK Fc 1k Hz Gain 2 dB Q 1\n");
    write(dir / "lowpass.txt", "Filter 1: ON LP Fc 1000 Hz\n");
    write(dir / "tiny.txt", "Filter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1\nGraphicEQ: 5e-324 0; 100 -3; 1000 2\n");
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {dir / "missing.txt", "nicht lesbar"},
        {dir / "empty.txt", "leer"},
        {dir / "garbage.txt", "Zeile 1"},
        {dir / "broken.txt", "Zeile 2"},
        {dir / "lowpass.txt", "\"LP\""},
        {dir / "tiny.txt", "Zeile 2: Frequenz 5e-324 Hz ausserhalb des Hoerbereichs (10 Hz bis 24000 Hz)"},
        {dir.path(), "nicht lesbar"},
    };
    for (const auto& c : cases) {
        const Outcome r = import(c.path);
        EXPECT_EQ(r.code, 1) << c.path;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.path << ": " << r.err;
        EXPECT_EQ(slurp(settings::file_path()), before) << c.path;
    }
}

TEST_F(ImportCli, MessagesNameTheFileSafelyAndInGerman) {
    // A name that would retitle the terminal, and one with a broken byte.
    const std::string evil = dir / "x\x1b]0;owned\x07\xff.txt";
    write(dir / "plain.txt", kParametric);
    // One line without a newline: 13 characters of text and limit + 10 spaces make limit + 23
    // bytes, so the part that is read ends inside it.
    write(dir / "long.txt", "Preamp: -2 dB" + std::string(settings::kImportReadLimit + 10, ' '));
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {evil, "Datei nicht lesbar: \"" },
        {evil, "x\\e]0;owned\\x07\\xFF.txt\" (nicht vorhanden)"},
        {dir / "plain.txt/below", "(ein Teil des Pfades ist kein Ordner)"},
        {dir / "long.txt", "Nur das erste MiB der Datei gelesen.\n"},
        {dir / "long.txt", "long.txt\": keine vollstaendige Zeile im ersten MiB\n"},
    };
    for (const auto& c : cases) {
        const Outcome r = import(c.path);
        EXPECT_EQ(r.code, 1) << c.path;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
        EXPECT_EQ(r.err.find("Not a directory"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("leer"), std::string::npos) << r.err;
    }
}

TEST_F(ImportCli, WithoutAFileNameNothingStarts) {
    const Outcome r = tessaly({"--import"}, dir / "stderr.txt");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Dateiname fehlt"), std::string::npos) << r.err;
    EXPECT_EQ(access((cfg + "/Tessaly.log").c_str(), F_OK), -1) << "a normal start wrote its log";
}

TEST(Console, TextsFromOutsideAreMadePrintable) {
    // Valid text passes unchanged. Bytes that are no valid UTF-8 come out one by one as \xNN,
    // while C2 9B, which decodes to U+009B, and E2 80 AE, U+202E, are shown by code point. The NUL
    // case gives its length, 5, because a string built from the bare literal would end at the NUL.
    const struct {
        std::string in, printable;
    } cases[] = {
        {"HD 600 – Kopfhörer", "HD 600 – Kopfhörer"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"\x1b[31mred", "\\e[31mred"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7F"},
        {"\xed\xa0\x80 \xc0\xaf \xf5", "\\xED\\xA0\\x80 \\xC0\\xAF \\xF5"},  // surrogate, overlong, F5
        {"csi\xc2\x9b", "csi\\u{009B}"},                  // C1 control
        {"rtl\xe2\x80\xae" "abc", "rtl\\u{202E}abc"},        // bidirectional override
        {"say \"hi\" \\", "say \"hi\" \\"},             // unquoted: kept
    };
    for (const auto& c : cases) EXPECT_EQ(con::printable(c.in), c.printable) << c.in;
    // Inside quotes the quote and the backslash are escaped as well, so the end of the quoted text
    // stays clear.
    EXPECT_EQ(con::quoted("say \"hi\" \\ \n"), "\"say \\\"hi\\\" \\\\ \\n\"");
    EXPECT_EQ(con::system_error(ENOENT), "nicht vorhanden");
    EXPECT_EQ(con::system_error(EACCES), "keine Berechtigung");
    EXPECT_EQ(con::system_error(EXDEV), "Systemfehler " + std::to_string(EXDEV));
}

TEST_F(ImportCli, RefusedWhileAnotherCopyRuns) {
    // The single-instance lock held the way a running copy holds it (no pid
    // in it, so nothing is signalled).
    mkdir(cfg.c_str(), 0700);
    // flock ties the lock to this open of the file. The program opens the file again for itself
    // and so meets the lock, although it was forked from the process that holds it.
    const int fd = open((cfg + "/Tessaly.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const Outcome r = import(file);
    // The child has ended and its inherited copy of the descriptor is gone, so this close releases
    // the lock for the last import.
    close(fd);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("laeuft bereits"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Fenster"), std::string::npos) << r.err;
    EXPECT_EQ(access(settings::file_path().c_str(), F_OK), -1) << "settings were written";
    // once it has ended, the import goes through
    EXPECT_EQ(import(file).code, 0);
}

TEST_F(ImportCli, ThingsPlantedAtTheLockFilesNameAreRefused) {
    // The lock takes the pid of whoever holds it: never into a link's target.
    mkdir(cfg.c_str(), 0700);
    for (test_util::Plant p : test_util::kPlants) {
        test_util::TempDir elsewhere;
        const std::string lock = cfg + "/Tessaly.lock";
        ASSERT_TRUE(test_util::plant(p, lock, elsewhere.path()));
        const Outcome r = import(file);
        // The import itself still succeeds with something planted at the lock's name; the target
        // has to stay as it was.
        EXPECT_EQ(r.code, 0) << test_util::plant_name(p) << ": " << r.err;
        EXPECT_TRUE(test_util::untouched(elsewhere.path())) << test_util::plant_name(p);
        unlink(lock.c_str());
    }
}

}  // namespace
