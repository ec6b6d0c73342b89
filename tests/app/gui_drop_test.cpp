// Correction files dropped on the real window, the way a file manager drops
// them (the XDND protocol with a text/uri-list), and heard at the device's
// monitor; and the command-line import refused while the window runs.
#include <cmath>
#include <cstdio>
#include <string>

#include "dsp/eq.h"
#include "../test_util.h"
#include "gui_fixture.h"
#include "store/preset_import.h"

// Last: Xlib defines macros (Status, None) that clash with our names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace tsly_test;

std::string file_uri(const std::string& path) {
    std::string u = "file://";
    for (unsigned char c : path) {
        if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
            u += char(c);
        } else {
            char b[4];
            snprintf(b, sizeof b, "%%%02X", c);
            u += b;
        }
    }
    return u;
}

// A drag source of our own: enters the target window, moves to (x, y) in
// it, drops, serves the selection and waits for the target to finish.
// Returns false with a reason when the target does not play its part.
bool xdnd_drop(unsigned long target, int x, int y, const std::string& path, std::string* why) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        *why = "no display";
        return false;
    }
    auto atom = [&](const char* n) { return XInternAtom(d, n, False); };
    const Atom aware = atom("XdndAware"), enter = atom("XdndEnter"), position = atom("XdndPosition"),
               status = atom("XdndStatus"), drop = atom("XdndDrop"), finished = atom("XdndFinished"),
               leave = atom("XdndLeave"), selection = atom("XdndSelection"), copy = atom("XdndActionCopy"),
               uri_list = atom("text/uri-list");
    const Window src = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, selection, src, CurrentTime);

    bool ok = false;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* prop = nullptr;
    if (XGetWindowProperty(d, target, aware, 0, 1, False, AnyPropertyType, &type, &format, &n, &after, &prop) !=
            Success || n == 0) {
        *why = "the window is not XdndAware";
    } else {
        const long version = std::min(5L, (long)*(unsigned long*)prop);
        auto send = [&](Atom msg, long l1, long l2, long l3, long l4) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.display = d;
            e.xclient.window = target;
            e.xclient.message_type = msg;
            e.xclient.format = 32;
            e.xclient.data.l[0] = (long)src;
            e.xclient.data.l[1] = l1;
            e.xclient.data.l[2] = l2;
            e.xclient.data.l[3] = l3;
            e.xclient.data.l[4] = l4;
            XSendEvent(d, target, False, NoEventMask, &e);
            XFlush(d);
        };
        // Waits for a client message of `msg` (answering selection
        // requests on the way); false after `ms`.
        auto wait_for = [&](Atom msg, long* l1, int ms) {
            for (int t = 0; t < ms; t += 5) {
                while (XPending(d)) {
                    XEvent e;
                    XNextEvent(d, &e);
                    if (e.type == ClientMessage && e.xclient.message_type == msg) {
                        if (l1) *l1 = e.xclient.data.l[1];
                        return true;
                    }
                    if (e.type == SelectionRequest) {
                        const XSelectionRequestEvent& r = e.xselectionrequest;
                        XEvent reply{};
                        reply.xselection.type = SelectionNotify;
                        reply.xselection.display = d;
                        reply.xselection.requestor = r.requestor;
                        reply.xselection.selection = r.selection;
                        reply.xselection.target = r.target;
                        reply.xselection.time = r.time;
                        reply.xselection.property = 0;
                        if (r.target == uri_list) {
                            const std::string data = file_uri(path) + "\r\n";
                            XChangeProperty(d, r.requestor, r.property, uri_list, 8, PropModeReplace,
                                            (const unsigned char*)data.data(), (int)data.size());
                            reply.xselection.property = r.property;
                        }
                        XSendEvent(d, r.requestor, False, NoEventMask, &reply);
                        XFlush(d);
                    }
                }
                usleep(5000);
            }
            return false;
        };
        Window child = 0;
        int rx = 0, ry = 0;
        XTranslateCoordinates(d, target, DefaultRootWindow(d), x, y, &rx, &ry, &child);
        send(enter, version << 24, (long)uri_list, 0, 0);
        send(position, 0, (rx << 16) | ry, CurrentTime, (long)copy);
        long accepted = 0;
        if (!wait_for(status, &accepted, 3000)) {
            *why = "no XdndStatus";
        } else if (!(accepted & 1)) {
            send(leave, 0, 0, 0, 0);
            *why = "the window refused the drop";
        } else {
            send(drop, 0, CurrentTime, 0, 0);
            ok = wait_for(finished, nullptr, 5000);
            if (!ok) *why = "no XdndFinished";
        }
    }
    if (prop) XFree(prop);
    XDestroyWindow(d, src);
    XCloseDisplay(d);
    return ok;
}

class Drop : public GuiTest {
protected:
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = root_ + "/" + name;
        EXPECT_TRUE(test_util::write_file(path, text)) << path;
        return path;
    }
};

TEST_F(Drop, ADroppedFileBecomesTheSelectedPresetAndTheSoundFollows) {
    const unsigned long w = open();
    ASSERT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 8000));
    const double f = bin_freq(171);  // about 1 kHz
    Tone tone({f}, 0.05);
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));
    const double flat = reference(f);

    // A cut of 8 dB around 1 kHz with its own preamp: played as it is.
    const std::string path = write("Studio Cans ParametricEQ.txt",
                                   "Preamp: -2 dB\nFilter 1: ON PK Fc 1000 Hz Gain -8 dB Q 1.41\n");
    const eq::Curve want = settings::read_correction(path).fit.curve;
    ASSERT_FLOAT_EQ(want.band[5], -8);
    std::string why;
    ASSERT_TRUE(xdnd_drop(w, (int)cx(full_.spectrum), (int)cy(full_.spectrum), path, &why)) << why;
    EXPECT_TRUE(eventually([&] { return p_->log_has("Imported preset \"Studio Cans\""); }, 3000)) << p_->log();
    // The sound follows once the glide to the new curve has ended.
    const double cut = eq::response_db(want, eq::kRate, (float)f);
    double through = 0;
    eventually([&] {
        through = settled(f) - flat;
        return std::fabs(through - cut) < 0.5;
    }, 5000);
    EXPECT_NEAR(through, cut, 0.5);
    const Settings s = saved([](const Settings& s) { return s.preset == "u:Studio Cans"; });
    EXPECT_EQ(s.preset, "u:Studio Cans");
    ASSERT_EQ(s.user_presets.size(), 1u);
    EXPECT_TRUE(eq::same(s.user_presets[0].curve, want));
    EXPECT_TRUE(eq::same(s.curve, want));

    // While the window runs the command line hands the file to it; without
    // a session bus it refuses and says where to drop.
    int rc = -1;
    std::string out = sh("XDG_CONFIG_HOME='" + root_ + "/cfg' " TESSALY_BIN " --import '" + path + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out.rfind("Voreinstellung \"Studio Cans\" ueberschrieben und gewaehlt: ", 0), 0u) << out;
    EXPECT_TRUE(eventually([&] { return p_->log_has("Remote: imported preset \"Studio Cans\""); }, 3000));
    out = sh("DBUS_SESSION_BUS_ADDRESS='unix:path=" + root_ + "/no-bus' XDG_CONFIG_HOME='" + root_ + "/cfg' " TESSALY_BIN
             " --import '" + path + "' 2>&1", &rc);
    EXPECT_NE(rc, 0);
    EXPECT_NE(out.find("laeuft bereits"), std::string::npos) << out;

    // Something that is no correction file: a note at the bottom of the
    // spectrum, nothing else changes, and the note goes away by itself.
    tone.stop();
    // (the bars' width: the meters' peak holds may still be falling)
    const gfx::Rect strip = {full_.bars.x, full_.spectrum.y + full_.spectrum.h - 80, full_.bars.w, 80};
    bool still = false;
    const Shot before = at_rest(w, full_.bars, 6000, &still);  // the bars fall back
    ASSERT_TRUE(still) << "the bars keep moving after the tone";
    ASSERT_TRUE(xdnd_drop(w, 400, 200, write("holiday.txt", "not an equaliser\n"), &why)) << why;
    EXPECT_TRUE(eventually([&] { return p_->log_has("Dropped file not imported"); }, 3000)) << p_->log();
    const Shot noted = shot_when(w, [&](const Shot& s) { return changed(before, s, strip) > 200; }, 3000);
    EXPECT_GT(changed(before, noted, strip), 200) << "no note";
    // The note lasts a few seconds, then the strip is as before.
    const Shot gone = shot_when(w, [&](const Shot& s) { return changed(before, s, strip) < 20; }, 6500);
    EXPECT_LT(changed(before, gone, strip), 20) << "the note stayed";
    EXPECT_EQ(saved([](const Settings&) { return true; }).user_presets.size(), 1u);
    quit();
    EXPECT_EQ(settings::load().preset, "u:Studio Cans");
}

}  // namespace
