// The process log: line format, the file, the in-memory tail, threads.
//
// The logger is process-wide; every test opens its own file with init() and
// closes it again, and only looks at the lines it wrote itself.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "store/logger.h"
#include "store_test_util.h"

namespace {

using store_test::Env;
using store_test::TempDir;
using store_test::exists;
using store_test::read_file;
using store_test::write_file;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string stamp_at(time_t t, long offset_s) {
    t += offset_s;
    struct tm tmv {};
    gmtime_r(&t, &tmv);
    char b[16];
    snprintf(b, sizeof b, "%02d:%02d:%02d", tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return b;
}

class Logger : public ::testing::Test {
protected:
    // Lines that earlier tests logged without a file would head this test's
    // file: let a scratch file take them first.
    void SetUp() override {
        logger::init(tmp_.path(), "earlier");
        logger::shutdown();
    }
    void TearDown() override { logger::shutdown(); }
    TempDir tmp_;
};

TEST_F(Logger, LineIsLocalTimeLevelAndMessage) {
    // Half an hour off UTC, so a stamp in UTC or any whole-hour zone fails.
    Env env;
    env.set("TZ", "TSL-05:30");
    tzset();
    logger::init(tmp_.path(), "fmt");
    const time_t before = time(nullptr);
    logger::info("started");
    logger::warn("x");
    logger::error("no sink: 'tessaly' = 50 % \\ \"q\"");
    const time_t after = time(nullptr);
    env.unset("TZ");
    tzset();

    const std::vector<std::string> file = lines_of(read_file(tmp_ / "fmt.log"));
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(logger::tail(3), file);
    const std::string levels[] = {"INFO  started", "WARN  x", "ERROR no sink: 'tessaly' = 50 % \\ \"q\""};
    for (size_t i = 0; i < 3; ++i) {
        const std::string a = stamp_at(before, 19800) + " " + levels[i];
        const std::string b = stamp_at(after, 19800) + " " + levels[i];
        EXPECT_TRUE(file[i] == a || file[i] == b) << file[i] << " / expected " << a;
    }
    EXPECT_EQ(read_file(tmp_ / "fmt.log").back(), '\n');
}

TEST_F(Logger, FileStartsWithTheEarlierLinesAndGetsEveryLineAtOnce) {
    write_file(tmp_ / "run.log", "left from the last run\n");
    logger::warn("before init");
    const std::string early = logger::tail(1).at(0);
    EXPECT_EQ(early.substr(9), "WARN  before init");

    logger::init(tmp_.path(), "run");
    EXPECT_EQ(logger::file_path(), tmp_ / "run.log");
    EXPECT_EQ(read_file(tmp_ / "run.log"), early + "\n");

    logger::warn("first");
    // Read through another handle while the log is still open: flushed.
    std::vector<std::string> file = lines_of(read_file(tmp_ / "run.log"));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[1].substr(8), " WARN  first");

    // A second init, also under another name, changes nothing.
    logger::init(tmp_.path(), "other");
    EXPECT_EQ(logger::file_path(), tmp_ / "run.log");
    EXPECT_FALSE(exists(tmp_ / "other.log"));
    logger::info("second");

    logger::shutdown();
    logger::error("after shutdown");
    EXPECT_EQ(logger::file_path(), tmp_ / "run.log");
    file = lines_of(read_file(tmp_ / "run.log"));
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(file[2].substr(8), " INFO  second");
    EXPECT_EQ(logger::tail(1).at(0).substr(9), "ERROR after shutdown");
}

TEST_F(Logger, FailedOpenKeepsLinesInMemoryOnly) {
    logger::init(tmp_ / "missing/folder", "x");
    logger::info("still kept");
    EXPECT_EQ(logger::tail(1).at(0).substr(9), "INFO  still kept");
    EXPECT_FALSE(exists(tmp_ / "missing"));
    // Not open, so a later init may still open a file.
    logger::init(tmp_.path(), "late");
    logger::info("now in a file");
    const std::vector<std::string> file = lines_of(read_file(tmp_ / "late.log"));
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(file[0].substr(9), "WARN  Log file not opened: " + tmp_ / "missing/folder/x.log" + " (No such file or directory)");
    EXPECT_EQ(file[1].substr(9), "INFO  still kept");
}

TEST_F(Logger, ThingsPlantedAtTheLogsNameAreRefused) {
    // The run's log and the device listing's: a link's target never gets
    // the log, a FIFO never stops the start, and the reason is logged.
    for (const char* name : {"Tessaly", "Tessaly-devices"}) {
        for (test_util::Plant p : test_util::kPlants) {
            TempDir cfg, elsewhere;
            const std::string path = cfg / (std::string(name) + ".log");
            ASSERT_TRUE(test_util::plant(p, path, elsewhere.path()));
            logger::init(cfg.path(), name);
            logger::info("a line for the log");
            logger::shutdown();
            EXPECT_TRUE(test_util::untouched(elsewhere.path())) << name << ", " << test_util::plant_name(p);
            const std::vector<std::string> t = logger::tail(2);
            EXPECT_EQ(t.at(0).substr(9, 29 + path.size()), "WARN  Log file not opened: " + path + " (") << t.at(0);
        }
    }
}

TEST_F(Logger, EachEarlierLineReachesOneFileOnly) {
    // More than the tail keeps before the first file: its newest 500.
    for (int i = 0; i < 520; ++i) logger::info("early " + std::to_string(i));
    logger::init(tmp_.path(), "a");
    logger::info("in a");
    logger::shutdown();
    logger::info("between");
    logger::init(tmp_.path(), "b");

    const std::vector<std::string> a = lines_of(read_file(tmp_ / "a.log"));
    ASSERT_EQ(a.size(), 501u);
    EXPECT_EQ(a.front().substr(9), "INFO  early 20");
    EXPECT_EQ(a[499].substr(9), "INFO  early 519");
    EXPECT_EQ(a.back().substr(9), "INFO  in a");
    const std::vector<std::string> b = lines_of(read_file(tmp_ / "b.log"));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].substr(9), "INFO  between");
}

TEST_F(Logger, TailKeepsTheLast500Lines) {
    for (int i = 0; i <= 500; ++i) logger::info("line " + std::to_string(i));
    const std::vector<std::string> t = logger::tail(1000);
    ASSERT_EQ(t.size(), 500u);
    EXPECT_EQ(t.front().substr(9), "INFO  line 1");
    EXPECT_EQ(t.back().substr(9), "INFO  line 500");
    EXPECT_TRUE(logger::tail(0).empty());
    const std::vector<std::string> three = logger::tail(3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].substr(9), "INFO  line 498");
    EXPECT_EQ(three[2].substr(9), "INFO  line 500");
}

TEST_F(Logger, EchoCopiesLinesToStandardError) {
    ::testing::internal::CaptureStderr();
    logger::set_echo_stderr(true);
    logger::warn("echoed");
    logger::set_echo_stderr(false);
    logger::warn("not echoed");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.substr(8), " WARN  echoed\n");
}

// Each thread logs numbered lines; the file must hold whole lines only, every
// thread's lines in its own order.
struct Parsed {
    int thread = -1, seq = -1;
};

const std::regex kLine(R"(^\d\d:\d\d:\d\d (INFO |WARN |ERROR) t(\d+) n(\d+) (x+)$)");
const std::string kPad(180, 'x');  // long lines make torn writes likely

void log_numbered(int thread, int seq) {
    const std::string msg = "t" + std::to_string(thread) + " n" + std::to_string(seq) + " " + kPad;
    switch (seq % 3) {
        case 0: logger::info(msg); break;
        case 1: logger::warn(msg); break;
        default: logger::error(msg); break;
    }
}

// Checks every line and each thread's order; returns the number of lines.
size_t check_lines(const std::vector<std::string>& lines, int threads) {
    std::vector<int> last(threads, -1);
    size_t n = 0;
    for (const std::string& l : lines) {
        std::smatch m;
        if (!std::regex_match(l, m, kLine) || m[4].length() != (long)kPad.size()) {
            ADD_FAILURE() << "torn or malformed line: " << l;
            continue;
        }
        const int t = std::stoi(m[2]);
        const int seq = std::stoi(m[3]);
        if (t < 0 || t >= threads) {
            ADD_FAILURE() << l;
            continue;
        }
        EXPECT_GT(seq, last[t]) << "thread " << t << " out of order";
        last[t] = seq;
        ++n;
    }
    return n;
}

TEST_F(Logger, ConcurrentLinesNeverInterleave) {
    constexpr int kThreads = 8, kEach = 1500;
    logger::init(tmp_.path(), "mt");
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) log_numbered(t, i);
        });
    for (std::thread& th : pool) th.join();
    logger::shutdown();

    const std::vector<std::string> file = lines_of(read_file(tmp_ / "mt.log"));
    EXPECT_EQ(file.size(), (size_t)kThreads * kEach);
    EXPECT_EQ(check_lines(file, kThreads), (size_t)kThreads * kEach);
    const std::vector<std::string> tail = logger::tail(500);
    EXPECT_EQ(tail, std::vector<std::string>(file.end() - 500, file.end()));
}

TEST_F(Logger, ThreadsMayLogWhileTheFileOpensAndCloses) {
    constexpr int kThreads = 4;
    std::atomic<bool> stop{false};
    std::atomic<long> written{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([t, &stop, &written] {
            for (int i = 0; !stop; ++i) {
                log_numbered(t, i);
                ++written;
            }
        });
    auto wait_for = [&written](long n) {
        while (written < n) std::this_thread::yield();
    };
    wait_for(2000);
    const long before_open = written;
    logger::init(tmp_.path(), "open-close");
    const long after_open = written;
    wait_for(after_open + 4000);
    const long before_close = written;
    logger::shutdown();
    const long after_close = written;
    wait_for(after_close + 2000);
    stop = true;
    for (std::thread& th : pool) th.join();

    const size_t n = check_lines(lines_of(read_file(tmp_ / "open-close.log")), kThreads);
    // Each thread may have one line between the call and the count; the file
    // also starts with the (at most 500) lines kept from before it opened.
    EXPECT_GE((long)n, before_close - after_open - kThreads + 500);
    EXPECT_LE((long)n, after_close - before_open + kThreads + 500);
    EXPECT_EQ(check_lines(logger::tail(500), kThreads), 500u);
}

TEST(LoggerAtExit, ThreadStillLoggingWhileTheProcessExits) {
    // Static objects are destroyed while other threads may still run; the
    // logger must stay usable until the very end. A fault here shows only
    // when the thread hits the moment of destruction, so try a few times.
    for (int run = 0; run < 20 && !HasFailure(); ++run) store_test::in_child([] {
        std::thread([] {
            for (long i = 0;; ++i) logger::info("late line " + std::to_string(i));
        }).detach();
        while (logger::tail(1).empty()) std::this_thread::yield();
        exit(0);
    });
}

}  // namespace
