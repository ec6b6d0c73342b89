// Helpers for the store tests: private temporary folders, environment
// variables that are put back afterwards, small file helpers, and running a
// test body in a fresh child process.
#pragma once
#include "../test_util.h"
#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace store_test {

using test_util::Env;
using test_util::TempDir;

using test_util::exists;

inline bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline int mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

// `mode` as mkdir() gives it under the process's umask.
inline int masked(int mode) {
    const mode_t m = umask(0);
    umask(m);
    return mode & ~(int)m;
}

using test_util::read_file;
using test_util::write_file;

inline void make_dir(const std::string& path) { mkdir(path.c_str(), 0755); }

// Runs `body` in a forked child and expects it to pass. The child starts with
// the parent's memory but none of the state that later calls change, so a
// once-per-process latch that the parent never touched is fresh in it. gtest
// failures inside the child are printed by the child and turn into a non-zero
// exit code that fails the calling test.
inline void in_child(const std::function<void()>& body) {
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (see above)";
}

}  // namespace store_test
