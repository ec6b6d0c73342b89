// A stand-in for the window's platform services, so the interface can be
// driven without SDL: a clock the test moves by hand, a pretend window, and
// a record of what the interface asked the window to do.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace fake {

struct Resize {
    int w, h, min_w, min_h;
};
struct ModeSwitch {
    bool compact, on_top;
};

struct Platform {
    uint64_t now = 1'000'000;  // ms; well past zero, like a running clock
    bool window = false;       // without one, the getters leave their arguments alone
    int x = -1, y = -1, w = 0, h = 0;
    int quits = 0;
    std::vector<Resize> resizes;
    std::vector<ModeSwitch> modes;
    std::vector<std::string> uris;
};

// Put back to the defaults by every fixture.
extern Platform g;

inline void advance(uint64_t ms) { g.now += ms; }

}  // namespace fake
