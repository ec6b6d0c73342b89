// Helpers for the crash tests: temporary folders, environment variables that
// are put back afterwards, and small file helpers.
#pragma once
#include "../test_util.h"
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace crash_test {

using test_util::Env;
using test_util::TempDir;

inline void mkdirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
}

// Writes text to path, creating the missing folders.
inline void write_file(const std::string& path, const std::string& text) {
    mkdirs(path.substr(0, path.rfind('/')));
    std::ofstream(path, std::ios::binary) << text;
}

using test_util::read_file;

using test_util::exists;

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

}  // namespace crash_test
