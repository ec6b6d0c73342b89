// Helpers shared by the test suites: private temporary folders, environment
// variables that are put back afterwards, whole-file reads and writes, and
// the things a hostile user could put where the program writes a file.
#pragma once
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace test_util {

// A folder (under /tmp unless another base is given) removed with its content.
class TempDir {
public:
    explicit TempDir(const std::string& base = "/tmp") {
        std::string tmpl = base + "/tsly-test-XXXXXX";
        const char* p = mkdtemp(&tmpl[0]);
        path_ = p ? p : "";
    }
    ~TempDir() {
        if (path_.empty()) return;
        nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Sets or clears environment variables; the old values come back at the end.
class Env {
public:
    ~Env() {
        for (const auto& kv : saved_) {
            if (kv.second.first) setenv(kv.first.c_str(), kv.second.second.c_str(), 1);
            else unsetenv(kv.first.c_str());
        }
    }
    void set(const std::string& name, const std::string& value) {
        save(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        save(name);
        unsetenv(name.c_str());
    }

private:
    void save(const std::string& name) {
        if (saved_.count(name)) return;
        const char* v = getenv(name.c_str());
        saved_[name] = {v != nullptr, v ? v : ""};
    }
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

// The file's bytes ("" when it cannot be read).
inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Replaces the file's content with `bytes`; false when that failed.
inline bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
    f.close();
    return !f.fail();
}

// What someone could put at the name of a file the program writes, so that
// the program overwrites another file or creates one elsewhere (the links),
// or hangs (a FIFO nobody reads). A test plants each in turn and checks
// that the program refused it: `elsewhere` (a folder of its own) still holds
// its victim unchanged and nothing new, and the call returned.
enum class Plant { link_to_file, dangling_link, fifo, hard_link };
constexpr Plant kPlants[] = {Plant::link_to_file, Plant::dangling_link, Plant::fifo, Plant::hard_link};
constexpr const char* kVictimText = "someone else's file\n";

inline const char* plant_name(Plant p) {
    switch (p) {
    case Plant::link_to_file: return "a link to another file";
    case Plant::dangling_link: return "a link to a file yet to be made";
    case Plant::fifo: return "a FIFO";
    case Plant::hard_link: return "a hard link to another file";
    }
    return "?";
}

// Puts `p` at `at` (which must be free) and the victim into `elsewhere`.
inline bool plant(Plant p, const std::string& at, const std::string& elsewhere) {
    const std::string victim = elsewhere + "/victim.txt";
    if (!write_file(victim, kVictimText)) return false;
    switch (p) {
    case Plant::link_to_file: return symlink(victim.c_str(), at.c_str()) == 0;
    case Plant::dangling_link: return symlink((elsewhere + "/made.txt").c_str(), at.c_str()) == 0;
    case Plant::fifo: return mkfifo(at.c_str(), 0600) == 0;
    case Plant::hard_link: return link(victim.c_str(), at.c_str()) == 0;
    }
    return false;
}

// True when the victim is as planted and nothing else appeared.
inline bool untouched(const std::string& elsewhere) {
    struct stat st;
    return read_file(elsewhere + "/victim.txt") == kVictimText &&
           lstat((elsewhere + "/made.txt").c_str(), &st) != 0;
}

}  // namespace test_util
