// A save must put the new content on disk before it renames it over the old
// file, and then make the rename itself durable; otherwise a power cut right
// after a save can leave an empty or partial settings file.
//
// This executable defines fsync() and rename() itself. The store library is
// linked statically into it, so its calls land here; both record what they
// were called for and then do the real work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "store/settings.h"
#include "store_test_util.h"

namespace {

std::mutex g_calls_m;
std::vector<std::string> g_calls;

std::string fd_target(int fd) {
    char link[64], buf[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : std::string("?");
}

void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(g_calls_m);
    g_calls.push_back(call);
}

}  // namespace

extern "C" int fsync(int fd) {
    record("fsync " + fd_target(fd));
    return (int)syscall(SYS_fsync, fd);
}

extern "C" int rename(const char* from, const char* to) {
    record(std::string("rename ") + from + " -> " + to);
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

TEST(SettingsSave, ContentIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
    store_test::TempDir tmp;
    store_test::Env env;
    env.set("XDG_CONFIG_HOME", tmp.path());
    const std::string dir = tmp / "Tessaly";
    const std::string file = dir + "/settings.dat";
    settings::file_path();  // creates the folder
    {
        std::lock_guard<std::mutex> lock(g_calls_m);
        g_calls.clear();
    }
    ASSERT_TRUE(settings::save(Settings{}));
    std::vector<std::string> calls;
    {
        std::lock_guard<std::mutex> lock(g_calls_m);
        calls = g_calls;
    }
    const std::vector<std::string> want = {
        "fsync " + file + ".tmp",
        "rename " + file + ".tmp -> " + file,
        "fsync " + dir,
    };
    EXPECT_EQ(calls, want);
}

}  // namespace
