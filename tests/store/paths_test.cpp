// The configuration folder, the package kind and the system language.
//
// config_dir() tries the migration from the old folder name only on the first
// call of a process. Every config_dir() call in this executable therefore runs
// in a forked child (store_test::in_child) whose parent never called it, so
// each case sees a fresh latch, also when all tests run in one process.
#include <gtest/gtest.h>

#include "store/paths.h"
#include "store_test_util.h"

namespace {

using store_test::Env;
using store_test::TempDir;
using store_test::exists;
using store_test::in_child;
using store_test::is_dir;
using store_test::make_dir;
using store_test::masked;
using store_test::mode_of;
using store_test::read_file;
using store_test::write_file;

// The base already exists but two levels below it do not, so one call has to create three folders
// in a row. The final name is appended to the variable's value as it stands, giving
// kept/a/b/Tessaly.
TEST(ConfigDir, XdgConfigHomeWinsAndMissingParentsAreCreatedOwnerOnly) {
    TempDir tmp;
    make_dir(tmp / "kept");
    // chmod ignores the umask, so the folder has exactly 0755 and the later check can compare with
    // the plain number.
    chmod((tmp / "kept").c_str(), 0755);
    in_child([&] {
        Env env;
        env.set("XDG_CONFIG_HOME", tmp / "kept/a/b");
        env.set("HOME", tmp / "home");
        const std::string dir = paths::config_dir();
        EXPECT_EQ(dir, tmp / "kept/a/b/Tessaly");
        for (const char* made : {"kept/a", "kept/a/b", "kept/a/b/Tessaly"})
            EXPECT_EQ(mode_of(tmp / made), masked(0700)) << made;
        EXPECT_EQ(mode_of(tmp / "kept"), 0755) << "an existing folder keeps its mode";
        // HOME names a folder nobody made, so its absence afterwards shows that the fallback path
        // is not even created when XDG_CONFIG_HOME is usable.
        EXPECT_FALSE(exists(tmp / "home"));
        // This call runs with the first-call latch already used and the folder already present;
        // neither may alter the result.
        EXPECT_EQ(paths::config_dir(), dir) << "a second call gives the same folder";
    });
}

TEST(ConfigDir, EmptyXdgConfigHomeFallsBackToHome) {
    TempDir tmp;
    in_child([&] {
        Env env;
        // Set but empty has to count as unset; a mere null check would accept the empty string as
        // the base folder.
        env.set("XDG_CONFIG_HOME", "");
        env.set("HOME", tmp / "u");
        // Not even the home folder exists here, so u, .config and Tessaly are all created by this
        // call.
        EXPECT_EQ(paths::config_dir(), tmp / "u/.config/Tessaly");
        EXPECT_EQ(mode_of(tmp / "u/.config/Tessaly"), masked(0700));
        EXPECT_EQ(mode_of(tmp / "u/.config"), masked(0700));
    });
}

TEST(ConfigDir, WithoutXdgAndHomeItIsRelativeAndNothingIsMigrated) {
    TempDir tmp;
    make_dir(tmp / "Velora");
    in_child([&] {
        Env env;
        env.unset("XDG_CONFIG_HOME");
        env.set("HOME", "");
        // The expected result is a relative path, so the working directory must change before the
        // first config_dir() call. The change happens in the forked child and leaves the parent's
        // directory alone.
        ASSERT_EQ(chdir(tmp.path().c_str()), 0);
        EXPECT_EQ(paths::config_dir(), ".Tessaly");
        EXPECT_TRUE(is_dir(tmp / ".Tessaly"));
        EXPECT_EQ(mode_of(tmp / ".Tessaly"), masked(0700));
        EXPECT_TRUE(is_dir(tmp / "Velora"));
    });
}

// With a regular file as the base no folder can be created below it. config_dir() still returns
// the path it would have used, so a caller learns of the problem only when it uses that path, and
// the file in the way keeps its content.
TEST(ConfigDir, ParentThatIsAFileIsReturnedAnyway) {
    TempDir tmp;
    write_file(tmp / "file", "x");
    in_child([&] {
        Env env;
        env.set("XDG_CONFIG_HOME", tmp / "file");
        EXPECT_EQ(paths::config_dir(), tmp / "file/Tessaly");
        EXPECT_EQ(read_file(tmp / "file"), "x");
    });
}

// The legacy folder with what an old version left in it.
void make_legacy(const std::string& dir) {
    make_dir(dir);
    // The three files stand for three outcomes of a migration: the log is renamed to the new name,
    // the lock file is dropped, and the settings keep both name and bytes.
    write_file(dir + "/Velora.log", "old log\n");
    write_file(dir + "/Velora.lock", "");
    write_file(dir + "/settings.dat", "sealed bytes");
}

TEST(ConfigDirMigration, LegacyFolderIsMovedOnFirstCall) {
    struct Case {
        const char* xdg;   // relative to the temporary folder, or null
        const char* home;  // ditto
        // Folder that holds the old and the new name side by side: cfg when XDG_CONFIG_HOME is
        // set, home/.config when only HOME is.
        const char* parent;
    };
    for (const Case& c : {Case{"cfg", "home", "cfg"}, Case{nullptr, "home", "home/.config"}}) {
        SCOPED_TRACE(c.parent);
        TempDir tmp;
        // Both possible bases exist in either round, so the environment alone decides where the
        // old folder is looked for.
        make_dir(tmp / "home");
        make_dir(tmp / "cfg");
        make_dir(tmp / "home/.config");
        make_legacy(tmp / c.parent + "/Velora");
        // A child for each case, since the first one to call config_dir() would use up the latch
        // for the next.
        in_child([&] {
            Env env;
            if (c.xdg) env.set("XDG_CONFIG_HOME", tmp / c.xdg);
            else env.unset("XDG_CONFIG_HOME");
            env.set("HOME", tmp / c.home);
            const std::string dir = paths::config_dir();
            EXPECT_EQ(dir, tmp / c.parent + "/Tessaly");
            EXPECT_FALSE(exists(tmp / c.parent + "/Velora"));
            EXPECT_EQ(read_file(dir + "/Tessaly.log"), "old log\n");
            EXPECT_FALSE(exists(dir + "/Velora.log"));
            EXPECT_FALSE(exists(dir + "/Velora.lock"));
            // These bytes are no valid envelope, yet they arrive unchanged: the migration moves
            // the settings without needing to decrypt them.
            EXPECT_EQ(read_file(dir + "/settings.dat"), "sealed bytes");
        });
    }
}

// An existing new folder wins outright, with no merging. The two settings files differ in content,
// so a copy over the current one would show, and the old folder must keep its log and even its
// lock file.
TEST(ConfigDirMigration, NothingMovesWhenBothFoldersExist) {
    TempDir tmp;
    make_legacy(tmp / "Velora");
    make_dir(tmp / "Tessaly");
    write_file(tmp / "Tessaly/settings.dat", "current");
    in_child([&] {
        Env env;
        env.set("XDG_CONFIG_HOME", tmp.path());
        EXPECT_EQ(paths::config_dir(), tmp / "Tessaly");
        EXPECT_EQ(read_file(tmp / "Tessaly/settings.dat"), "current");
        EXPECT_FALSE(exists(tmp / "Tessaly/Tessaly.log"));
        EXPECT_EQ(read_file(tmp / "Velora/Velora.log"), "old log\n");
        EXPECT_TRUE(exists(tmp / "Velora/Velora.lock"));
    });
}

TEST(ConfigDirMigration, OnlyTheFirstCallOfTheProcessMigrates) {
    TempDir tmp;
    make_dir(tmp / "a");
    make_dir(tmp / "b");
    in_child([&] {
        Env env;
        env.set("XDG_CONFIG_HOME", tmp / "a");
        // This call finds nothing to migrate, but it still uses up the latch.
        EXPECT_EQ(paths::config_dir(), tmp / "a/Tessaly");
        // The legacy folder appears only now, next to a folder not yet made.
        make_legacy(tmp / "b/Velora");
        env.set("XDG_CONFIG_HOME", tmp / "b");
        // The variable is read again on each call and the new folder is created; only the
        // migration is limited to the first call, so b/Velora stays where it is.
        EXPECT_EQ(paths::config_dir(), tmp / "b/Tessaly");
        EXPECT_TRUE(is_dir(tmp / "b/Velora"));
        EXPECT_FALSE(exists(tmp / "b/Tessaly/settings.dat"));
        EXPECT_FALSE(exists(tmp / "b/Tessaly/Tessaly.log"));
    });
}

// Environment cases: variable values, null meaning unset.
struct KindCase {
    // Listed in order of precedence: SNAP, then FLATPAK_ID, then APPDIR.
    const char *snap, *flatpak, *appdir;
    const char* kind;
    // True for snap and flatpak; an AppImage is reported as a kind of its own but not as
    // sandboxed.
    bool sandboxed;
};

TEST(PackageKind, FirstNonEmptyVariableWins) {
    // Rows with two values set pin the order, for example SNAP together with APPDIR gives snap.
    // Rows with empty strings show that those are passed over like unset variables.
    const KindCase cases[] = {
        {nullptr, nullptr, nullptr, "plain", false},
        {"/snap/tessaly/12", nullptr, nullptr, "snap", true},
        {"/snap/tessaly/12", nullptr, "/tmp/.mount_x", "snap", true},
        {nullptr, "org.example.Tessaly", nullptr, "flatpak", true},
        {"/snap/x", "org.example.Tessaly", nullptr, "snap", true},
        {nullptr, nullptr, "/tmp/.mount_x", "appimage", false},
        {"", "", "/tmp/.mount_x", "appimage", false},
        {"", "", "", "plain", false},
    };
    for (const KindCase& c : cases) {
        Env env;
        auto put = [&env](const char* name, const char* v) {
            // Null has to remove the variable actively, because the shell or package that runs the
            // tests may have set it.
            if (v) env.set(name, v); else env.unset(name);
        };
        put("SNAP", c.snap);
        put("FLATPAK_ID", c.flatpak);
        put("APPDIR", c.appdir);
        SCOPED_TRACE(std::string(c.snap ? c.snap : "-") + " " + (c.flatpak ? c.flatpak : "-") + " " +
                     (c.appdir ? c.appdir : "-"));
        EXPECT_STREQ(paths::package_kind(), c.kind);
        EXPECT_EQ(paths::is_sandboxed(), c.sandboxed);
    }
}

struct LangCase {
    // In order of precedence: VLRA_LANG, LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
    const char *vlra, *language, *lc_all, *lc_messages, *lang;
    const char* want;
};

TEST(SystemLanguage, FirstUsableVariableGivesTheTag) {
    // The encoding after a dot and the modifier after @ are cut, so sr_RS.UTF-8@latin gives sr_RS.
    // C and POSIX count as no language and the search goes on: LC_ALL=C with LANG=de_DE.UTF-8
    // gives de_DE. Of LANGUAGE only the first entry counts, so :de is skipped whole and LANG's it
    // is used. If nothing is usable the result is en.
    const LangCase cases[] = {
        {nullptr, nullptr, nullptr, nullptr, "de_DE.UTF-8", "de_DE"},
        {nullptr, "fr:de", "it_IT.UTF-8", "es_ES", "de_DE.UTF-8", "fr"},
        {nullptr, nullptr, nullptr, nullptr, "sr_RS@latin", "sr_RS"},
        {nullptr, nullptr, nullptr, nullptr, "sr_RS.UTF-8@latin", "sr_RS"},
        {nullptr, nullptr, "C", nullptr, "de_DE.UTF-8", "de_DE"},
        {nullptr, nullptr, "POSIX", "nl_NL", "de_DE", "nl_NL"},
        {nullptr, nullptr, nullptr, nullptr, "C.UTF-8", "en"},
        {nullptr, nullptr, nullptr, nullptr, nullptr, "en"},
        {"", "", "", "", "", "en"},
        {"pt-BR", "fr", "it", "es", "de", "pt-BR"},
        {"x", nullptr, nullptr, nullptr, "ja_JP.eucJP", "ja_JP"},  // one letter is no tag
        {nullptr, ":de", nullptr, nullptr, "it", "it"},             // empty first entry
        {nullptr, nullptr, nullptr, "zh_tw", nullptr, "zh_tw"},     // case kept
        {nullptr, "en_GB:en", nullptr, nullptr, "de_DE", "en_GB"},
    };
    for (const LangCase& c : cases) {
        Env env;
        auto put = [&env](const char* name, const char* v) {
            if (v) env.set(name, v); else env.unset(name);
        };
        put("VLRA_LANG", c.vlra);
        put("LANGUAGE", c.language);
        put("LC_ALL", c.lc_all);
        put("LC_MESSAGES", c.lc_messages);
        put("LANG", c.lang);
        SCOPED_TRACE(c.want);
        EXPECT_EQ(paths::system_language(), c.want);
    }
}

}  // namespace
