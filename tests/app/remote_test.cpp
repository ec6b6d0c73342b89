// The running copy driven from outside, against a private sound server and
// the private session bus that comes with it (scripts/with-server): each
// output device's own curve measured at that device's monitor, the D-Bus
// service's properties, signals and methods, the command-line switches, and
// bad input that must leave the copy and its settings as they were.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "../audio/server_support.h"
#include "dsp/eq.h"
#include "store/settings.h"

namespace {

using namespace tsly_test;

// Starts a headless copy of the program against a freshly reset sound server and drives it from
// two sides, through its D-Bus service and through its command line. The results are checked in
// the properties it reports, in the sound recorded at the devices' monitors and in the settings
// file. Bus is the D-Bus client; Remote is the fixture that owns the copy, its folder and the
// reference level. Order matters: the reference level is measured before the copy starts, settings
// are saved before a start and loaded after end_copy. Changes take effect in another process, so
// most of them are awaited by polling.
const char* const kName = "org.tessaly.Tessaly";
const char* const kPath = "/org/tessaly/Tessaly";
const char* const kIface = "org.tessaly.Tessaly1";

// Two tones far apart, so a curve that lifts the low end and one that lifts the high end leave
// different pairs of levels at a monitor.
const double kLow = bin_freq(17);    // about 100 Hz
const double kHigh = bin_freq(700);  // about 4.1 kHz

// Takes the bare id, such as "preset_bass"; the settings file writes the same preset as
// "b:preset_bass".
eq::Curve preset(const char* id) { return eq::preset_curve(eq::find_preset(id)); }

// The copy's D-Bus face, through GDBus as any client would see it.
class Bus {
public:
    // GDBus delivers the signals through the main context that is current here, so on_changed runs
    // when changed() iterates it. The object's own address is the callback's user data, so it has
    // to stay in place until the destructor has unsubscribed.
    Bus() {
        conn_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (conn_)
            sub_ = g_dbus_connection_signal_subscribe(conn_, kName, "org.freedesktop.DBus.Properties",
                                                      "PropertiesChanged", kPath, kIface, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      on_changed, this, nullptr);
    }
    ~Bus() {
        if (conn_) {
            // The session connection is shared within the process and may outlive this object, so
            // the callback is withdrawn before the reference is dropped.
            g_dbus_connection_signal_unsubscribe(conn_, sub_);
            g_object_unref(conn_);
        }
    }
    bool ok() const { return conn_ != nullptr; }

    // Asks the bus daemon, not the copy, so it works before a copy runs. A failed call, or one
    // that takes over 2 s, counts as not owned.
    bool name_owned() {
        GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kName),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        // The format letter b writes a gboolean, which has the size of an int; a C++ bool would be
        // too small for it.
        gboolean owned = FALSE;
        if (r) {
            g_variant_get(r, "(b)", &owned);
            g_variant_unref(r);
        }
        return owned;
    }
    // The property's value in GVariant text form ("" on failure).
    std::string get(const char* prop) {
        GVariant* r = call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kIface, prop), "(v)");
        if (!r) return std::string();
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        // Printed without type annotations but in GVariant syntax: a string comes with single
        // quotes, as 'speaker', a boolean as true. The expected texts in the tests carry those
        // inner quotes for this reason.
        gchar* text = g_variant_print(v, FALSE);
        std::string s = text;
        g_free(text);
        g_variant_unref(v);
        g_variant_unref(r);
        return s;
    }
    // The array holds the bands in order and the preamp behind them, kBands + 1 doubles. A failed
    // call or another length leaves a default Curve.
    eq::Curve curve() {
        eq::Curve c;
        GVariant* r = call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kIface, "Curve"), "(v)");
        if (!r) return c;
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        gsize n = 0;
        const double* d = static_cast<const double*>(g_variant_get_fixed_array(v, &n, sizeof(double)));
        if (n == eq::kBands + 1) {
            for (int i = 0; i < eq::kBands; ++i) c.band[i] = float(d[i]);
            c.preamp = float(d[eq::kBands]);
        }
        g_variant_unref(v);
        g_variant_unref(r);
        return c;
    }
    // "" when it worked, else the D-Bus error's name.
    std::string set(const char* prop, GVariant* value) {
        // The tuple takes over the caller's floating value, and the call takes over the tuple, so
        // neither is released here.
        return outcome(call("org.freedesktop.DBus.Properties", "Set", g_variant_new("(ssv)", kIface, prop, value),
                            nullptr));
    }
    std::string import(const std::string& path, std::string* name = nullptr, double* rms = nullptr) {
        GVariant* r = call(kIface, "Import", g_variant_new("(s)", path.c_str()), "(sd)");
        // name and rms are filled only when both are asked for and the call succeeded. n points
        // into the reply, so it is copied before outcome releases it.
        if (r && name && rms) {
            const char* n = nullptr;
            g_variant_get(r, "(&sd)", &n, rms);
            *name = n;
        }
        return outcome(r);
    }
    std::string show() { return outcome(call(kIface, "Show", nullptr, nullptr)); }

    // Property names announced by PropertiesChanged since the last call;
    // runs the signals that arrived meanwhile.
    std::set<std::string> changed() {
        // Runs what is pending without waiting for more. The swap then hands out the collected
        // names and leaves changed_ empty for the next call.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::set<std::string> c;
        c.swap(changed_);
        return c;
    }
    std::string last_error;

private:
    // A reply of another type than asked for counts as an error, and so does no answer within 5 s.
    // The result is then null and last_error says why; otherwise the caller owns the reply.
    GVariant* call(const char* iface, const char* method, GVariant* args, const char* type) {
        GError* e = nullptr;
        GVariant* r = g_dbus_connection_call_sync(conn_, kName, kPath, iface, method, args,
                                                  type ? G_VARIANT_TYPE(type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                  nullptr, &e);
        last_error.clear();
        if (e) {
            gchar* remote = g_dbus_error_get_remote_error(e);
            // An error sent by the other side gives its D-Bus name, which the tests compare; a
            // local one has no such name and gives its message.
            last_error = remote ? remote : e->message;
            g_free(remote);
            g_error_free(e);
        }
        return r;
    }
    // Consumes the reply, so anything wanted from it has to be read first.
    std::string outcome(GVariant* r) {
        if (!r) return last_error.empty() ? "failed" : last_error;
        g_variant_unref(r);
        return std::string();
    }
    static void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                           gpointer self) {
        GVariant* dict = nullptr;
        const char* iface = nullptr;
        g_variant_get(params, "(&s@a{sv}@as)", &iface, &dict, nullptr);
        GVariantIter it;
        const char* key = nullptr;
        GVariant* value = nullptr;
        g_variant_iter_init(&it, dict);
        while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
            static_cast<Bus*>(self)->changed_.insert(key);
            // g_variant_iter_next hands out a new reference for each value, while key points into
            // the dictionary. Only the name is kept; tests read the value back with get.
            g_variant_unref(value);
        }
        g_variant_unref(dict);
    }

    GDBusConnection* conn_ = nullptr;
    guint sub_ = 0;
    std::set<std::string> changed_;
};

bool near(const eq::Curve& a, const eq::Curve& b) {
    for (int i = 0; i < eq::kBands; ++i)
        if (std::fabs(a.band[i] - b.band[i]) > 0.01f) return false;
    return std::fabs(a.preamp - b.preamp) <= 0.01f;
}

class Remote : public ::testing::Test {
protected:
    void SetUp() override {
        reset_server();
        setenv("XDG_CONFIG_HOME", (root_ + "/cfg").c_str(), 1);  // where settings::load looks
        ASSERT_TRUE(bus_.ok()) << "no session bus: run under scripts/with-server";
    }
    void TearDown() override {
        // end_copy clears copy_, so a pid is left here when an assertion cut the test short. The
        // copy is killed before the server it plays through is reset.
        if (copy_.pid > 0) finish(copy_, SIGKILL, 2000);
        reset_server();
    }

    std::vector<std::pair<std::string, std::string>> env() const {
        // With en the preset names are English, as in "Bass boost", while the sentences around
        // them are German in the expected outputs.
        return {{"XDG_CONFIG_HOME", root_ + "/cfg"}, {"VLRA_LANG", "en"}};
    }
    // A headless copy, ready once it owns its name and plays through the
    // virtual sink.
    void start_copy(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {TESSALY_BIN, "--headless"});
        copy_ = spawn(args, false, false, env());
        // The bus name comes first, since get needs it; then the virtual sink has to be the
        // default, and last the copy itself has to report that it is processing.
        ASSERT_TRUE(eventually([&] { return bus_.name_owned(); }, 8000));
        ASSERT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 8000));
        ASSERT_TRUE(eventually([&] { return bus_.get("Processing") == "true"; }, 8000));
    }
    // Ends the copy; its record is then in the settings file.
    void end_copy() {
        kill(copy_.pid, SIGTERM);
        int st = 0;
        ASSERT_TRUE(exited(copy_.pid, 8000, &st));
        // Cleared once the process has ended, so that TearDown does not signal a pid the system
        // may have given to another. After a timeout copy_ keeps the pid and TearDown kills the
        // copy.
        copy_ = Proc{};
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    // A switch against the copy: exit code, standard output and error.
    int cli(std::vector<std::string> args, std::string* out, std::vector<std::pair<std::string, std::string>> more = {}) {
        std::string cmd = std::string("'") + TESSALY_BIN + "'";
        // Single quotes keep the shell from touching spaces and special characters; an argument
        // must therefore hold no single quote itself.
        for (const std::string& a : args) cmd += " '" + a + "'";
        std::string prefix;
        for (const auto& e : env()) prefix += e.first + "='" + e.second + "' ";
        // Placed behind the standard pairs because env lets the last assignment of a name win, so
        // a test can override one of them.
        for (const auto& e : more) prefix += e.first + "='" + e.second + "' ";
        int rc = -1;
        *out = sh("env " + prefix + cmd + " 2>&1", &rc);
        return rc;
    }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = root_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // The level of the two test tones at `monitor` relative to the same
    // tones straight to a device, once two readings in a row agree (a glide
    // or a device change takes a moment to be heard).
    void levels_at(const std::string& monitor, double* low, double* high) {
        // Comparisons with NAN are false, so the first reading cannot count as settled and at
        // least two are needed.
        double last_low = NAN, last_high = NAN;
        for (int i = 0; i < 14; ++i) {
            const std::vector<float> rec = record(monitor, 0.4, 0.05);
            if (has_dropout(rec)) continue;
            *low = level_db(rec, kLow) - direct_;
            *high = level_db(rec, kHigh) - direct_;
            // Readings of 2.0, 5.1, 5.9 and 6.0 for one tone settle at the fourth, if the other
            // tone agrees too. After 14 tries the last usable pair stands, settled or not.
            if (std::fabs(*low - last_low) < 0.3 && std::fabs(*high - last_high) < 0.3) return;
            last_low = *low;
            last_high = *high;
        }
    }
    // The tones sound through `curve` at `monitor`.
    void expect_heard(const std::string& monitor, const eq::Curve& curve, const char* what) {
        SCOPED_TRACE(what);
        // Far below any expected level: if no recording was usable, both checks below fail.
        double low = -300, high = -300;
        levels_at(monitor, &low, &high);
        // Levels are relative to direct_, so they compare with the curve's computed gain: where
        // the curve gives +6 dB, readings from 5.4 to 6.6 pass.
        EXPECT_NEAR(low, eq::response_db(curve, eq::kRate, float(kLow)), 0.6) << monitor;
        EXPECT_NEAR(high, eq::response_db(curve, eq::kRate, float(kHigh)), 0.6) << monitor;
    }
    void measure_direct() {
        // Played at 0.1, like the tone of the test that measures, with one amplitude for both
        // frequencies, so the level of kLow serves as the reference for both. Changing the
        // amplitude in one place alone would shift the measured gains.
        Tone t({kLow, kHigh}, 0.1, "speaker");
        direct_ = settled_level_db("speaker.monitor", kLow);
    }

    test_util::TempDir tmp_;
    const std::string root_ = tmp_.path();
    Bus bus_;
    Proc copy_;
    double direct_ = 0;
};

// Speaker and headphones each keep their own curve: switched by the user,
// back to following the default, the playing device unplugged (the fallback
// takes over) and plugged in again.
TEST_F(Remote, EachOutputDeviceBringsBackItsOwnCurve) {
    measure_direct();
    start_copy();
    Tone tone({kLow, kHigh}, 0.1);
    ASSERT_TRUE(eventually([&] { return sink_of(tone.pid()) == "tessaly"; }, 3000));

    std::string out;
    ASSERT_EQ(cli({"--preset", "bass"}, &out), 0) << out;
    EXPECT_EQ(out, "Voreinstellung \"Bass boost\" gewaehlt.\n");
    ASSERT_EQ(cli({"--output", "headphones"}, &out), 0) << out;
    EXPECT_EQ(out, "Ausgabe: Headphones (headphones)\n");
    ASSERT_TRUE(eventually([&] { return bus_.get("Target") == "'headphones'"; }, 5000));
    // Never seen before: the headphones keep the current curve.
    EXPECT_EQ(bus_.get("Preset"), "'preset_bass'");
    // Set while the headphones are the target, so it goes into their record; the speaker's stays
    // at bass, as the list of devices shows below.
    ASSERT_EQ(cli({"--preset", "treble"}, &out), 0) << out;
    ASSERT_TRUE(eventually([&] { return near(bus_.curve(), preset("preset_treble")); }, 3000));
    expect_heard("headphones.monitor", preset("preset_treble"), "headphones, its curve set");
    // Beside each device, the preset it will use.
    EXPECT_EQ(bus_.get("Devices"),
              "[('speaker', 'Speaker', 'preset_bass'), ('headphones', 'Headphones', 'preset_treble')]");

    ASSERT_EQ(cli({"--output", "follow"}, &out), 0) << out;
    EXPECT_EQ(out, "Ausgabe folgt dem Standardgeraet.\n");
    ASSERT_TRUE(eventually([&] { return near(bus_.curve(), preset("preset_bass")); }, 5000));
    EXPECT_EQ(bus_.get("Preset"), "'preset_bass'");
    expect_heard("speaker.monitor", preset("preset_bass"), "back on the speaker");

    ASSERT_EQ(cli({"--output", "headphones"}, &out), 0) << out;
    ASSERT_TRUE(eventually([&] { return near(bus_.curve(), preset("preset_treble")); }, 5000));

    // Unplugged while it plays: the speaker takes over with its own curve.
    if (is_pipewire()) {
        sh("pw-cli destroy $(pactl list short sinks | awk '$2==\"headphones\"{print $1}')");
    } else {
        // PulseAudio removes a sink with the module that made it, so the module is found by its
        // arguments. The list is fetched once, before the loop, and unloading does not disturb it.
        for (const ModuleRow& m : modules())
            if (m.args.find("sink_name=headphones") != std::string::npos) unload_module(m.index);
    }
    ASSERT_TRUE(eventually([] { return !has_sink("headphones"); }, 3000));
    ASSERT_TRUE(eventually([&] { return bus_.get("Target") == "'speaker'"; }, 5000));
    ASSERT_TRUE(eventually([&] { return near(bus_.curve(), preset("preset_bass")); }, 3000));
    expect_heard("speaker.monitor", preset("preset_bass"), "headphones unplugged");

    // Plugged in again: it was the chosen output, and its curve comes back.
    load_null_sink("headphones", "Headphones");
    // No --output is given here: the choice has to outlive the time without the device.
    ASSERT_TRUE(eventually([&] { return bus_.get("Target") == "'headphones'"; }, 5000));
    ASSERT_TRUE(eventually([&] { return near(bus_.curve(), preset("preset_treble")); }, 3000));
    expect_heard("headphones.monitor", preset("preset_treble"), "headphones back");
    tone.stop();

    end_copy();
    const Settings s = settings::load();
    EXPECT_TRUE(s.per_device);  // a new settings file has it on
    ASSERT_NE(settings::find_device(s, "speaker"), nullptr);
    ASSERT_NE(settings::find_device(s, "headphones"), nullptr);
    EXPECT_EQ(settings::find_device(s, "speaker")->preset, "b:preset_bass");
    EXPECT_EQ(settings::find_device(s, "headphones")->preset, "b:preset_treble");
    EXPECT_EQ(s.device_curves.front().name, "headphones");  // the most recently used
}

// A start with "--preset" gives that curve to the device the sound goes to;
// without it the device's own comes back.
TEST_F(Remote, APresetChosenAtStartGoesToTheFirstDevice) {
    Settings s;
    s.preset = "b:preset_flat";
    s.curve = preset("preset_flat");
    // Bass here and flat in the general settings: whichever shows up tells which record the copy
    // used.
    s.device_curves = {{"speaker", preset("preset_bass"), "b:preset_bass"}};
    ASSERT_TRUE(settings::save(s));
    start_copy({"--preset", "treble"});
    EXPECT_EQ(bus_.get("Preset"), "'preset_treble'");
    EXPECT_TRUE(near(bus_.curve(), preset("preset_treble")));
    end_copy();
    EXPECT_EQ(settings::find_device(settings::load(), "speaker")->preset, "b:preset_treble");

    // Saving s again undoes the first run: the speaker's record goes from treble back to bass.
    s.device_curves = {{"speaker", preset("preset_bass"), "b:preset_bass"}};
    ASSERT_TRUE(settings::save(s));
    start_copy();
    EXPECT_TRUE(eventually([&] { return near(bus_.curve(), preset("preset_bass")); }, 3000));
    EXPECT_EQ(bus_.get("Preset"), "'preset_bass'");
    end_copy();
}

TEST_F(Remote, EveryPropertyAndMethod) {
    start_copy();
    // Drops what was announced during the start, so the names found later come from the changes
    // below.
    bus_.changed();
    EXPECT_EQ(bus_.get("Active"), "true");
    EXPECT_EQ(bus_.get("Preset"), "'preset_standard'");
    EXPECT_EQ(bus_.get("Output"), "''");
    EXPECT_EQ(bus_.get("Target"), "'speaker'");
    EXPECT_EQ(bus_.get("Road"), is_pipewire() ? "'pipewire-pulse'" : "'pulse'");
    EXPECT_TRUE(near(bus_.curve(), eq::standard_curve()));
    EXPECT_NE(bus_.get("Presets").find("('preset_rock', 'Rock')"), std::string::npos);
    EXPECT_EQ(bus_.get("Devices"),
              "[('speaker', 'Speaker', 'preset_standard'), ('headphones', 'Headphones', 'preset_standard')]");

    // Each writable property, and what it announces.
    EXPECT_EQ(bus_.set("Active", g_variant_new_boolean(FALSE)), "");
    EXPECT_EQ(bus_.get("Active"), "false");
    EXPECT_TRUE(eventually([] { return !has_sink("tessaly"); }, 5000)) << "bypass removes the virtual sink";
    EXPECT_TRUE(eventually([&] { return bus_.get("Processing") == "false"; }, 3000));
    EXPECT_EQ(bus_.set("Active", g_variant_new_boolean(TRUE)), "");
    EXPECT_TRUE(eventually([&] { return bus_.get("Processing") == "true"; }, 8000));
    std::set<std::string> seen = bus_.changed();
    EXPECT_TRUE(seen.count("Active") && seen.count("Processing"));

    // Three spellings lead to built-in presets: a short name, the id, and the id with the settings
    // file's prefix. The last one set stays.
    for (const char* name : {"rock", "preset_jazz", "b:preset_flat"}) {
        EXPECT_EQ(bus_.set("Preset", g_variant_new_string(name)), "") << name;
    }
    EXPECT_EQ(bus_.get("Preset"), "'preset_flat'");
    EXPECT_TRUE(eventually([&] { return near(bus_.curve(), preset("preset_flat")); }, 3000));
    // The comma fetches the names first and tests them second. Each pass sees what came since the
    // one before, so both names have to arrive in the same pass.
    EXPECT_TRUE(eventually([&] { return seen = bus_.changed(), seen.count("Preset") && seen.count("Curve"); }, 3000));

    EXPECT_EQ(bus_.set("Output", g_variant_new_string("headphones")), "");
    EXPECT_EQ(bus_.get("Output"), "'headphones'");
    EXPECT_TRUE(eventually([&] { return bus_.get("Target") == "'headphones'"; }, 5000));
    EXPECT_EQ(bus_.set("Output", g_variant_new_string("")), "");
    EXPECT_TRUE(eventually([&] { return bus_.get("Target") == "'speaker'"; }, 5000));
    EXPECT_TRUE(eventually([&] { return seen = bus_.changed(), seen.count("Output") && seen.count("Target"); }, 3000));

    // Import: a correction file becomes the selected user preset.
    const std::string good = write("Studio Phones ParametricEQ.txt",
                                   "Preamp: -4.0 dB\nFilter 1: ON PK Fc 1000 Hz Gain 6.0 dB Q 1.00\n");
    std::string name;
    // Starts at an impossible value, so the check for 0 or more shows that the call filled it.
    double rms = -1;
    EXPECT_EQ(bus_.import(good, &name, &rms), "");
    EXPECT_EQ(name, "Studio Phones");
    EXPECT_GE(rms, 0);
    EXPECT_LT(rms, 3);
    EXPECT_EQ(bus_.get("Preset"), "'Studio Phones'");
    EXPECT_NE(bus_.get("Presets").find("('Studio Phones', 'Studio Phones')"), std::string::npos);
    EXPECT_EQ(bus_.set("Preset", g_variant_new_string("rock")), "");
    EXPECT_EQ(bus_.set("Preset", g_variant_new_string("Studio Phones")), "") << "a user preset by its name";
    EXPECT_EQ(bus_.get("Preset"), "'Studio Phones'");

    // Show needs a window; this copy has none.
    EXPECT_EQ(bus_.show(), "org.tessaly.Tessaly1.Error.NoWindow");
    EXPECT_EQ(bus_.set("Curve", g_variant_new_fixed_array(G_VARIANT_TYPE_DOUBLE, nullptr, 0, sizeof(double))),
              "org.freedesktop.DBus.Error.InvalidArgs");  // read-only
    end_copy();
}

// Refused input is an error, and the copy and its settings stay as they were.
TEST_F(Remote, BadInputIsRefusedAndChangesNothing) {
    start_copy();
    std::string out;
    // Rock differs from the standard preset of a new start, so a fall back to defaults would show
    // at the end.
    ASSERT_EQ(cli({"--preset", "rock"}, &out), 0) << out;
    ASSERT_TRUE(eventually([&] { return near(bus_.curve(), preset("preset_rock")); }, 3000));
    const std::string devices = bus_.get("Devices");

    const std::string huge(10000, 'x');
    const std::string unusable = write("bad.txt", "hello\nworld\n");
    // The error names separate a well-formed name that does not exist, an argument malformed in
    // itself (too long, a control character, a relative path) and a file that cannot be used. A
    // relative path would be looked up in the copy's working directory, not the caller's.
    struct Case {
        const char* what;
        std::function<std::string()> act;
        const char* error;
    } cases[] = {
        {"unknown preset", [&] { return bus_.set("Preset", g_variant_new_string("nosuch")); },
         "org.tessaly.Tessaly1.Error.UnknownPreset"},
        {"empty preset", [&] { return bus_.set("Preset", g_variant_new_string("")); },
         "org.tessaly.Tessaly1.Error.UnknownPreset"},
        {"10 000-byte preset", [&] { return bus_.set("Preset", g_variant_new_string(huge.c_str())); },
         "org.tessaly.Tessaly1.Error.InvalidArgument"},
        {"control characters", [&] { return bus_.set("Preset", g_variant_new_string("rock\n")); },
         "org.tessaly.Tessaly1.Error.InvalidArgument"},
        {"unknown output", [&] { return bus_.set("Output", g_variant_new_string("nosuch")); },
         "org.tessaly.Tessaly1.Error.UnknownOutput"},
        {"10 000-byte output", [&] { return bus_.set("Output", g_variant_new_string(huge.c_str())); },
         "org.tessaly.Tessaly1.Error.InvalidArgument"},
        {"unusable file", [&] { return bus_.import(unusable); }, "org.tessaly.Tessaly1.Error.FileUnusable"},
        {"missing file", [&] { return bus_.import(root_ + "/none.txt"); }, "org.tessaly.Tessaly1.Error.FileUnusable"},
        {"relative path", [&] { return bus_.import("bad.txt"); }, "org.tessaly.Tessaly1.Error.InvalidArgument"},
        {"10 000-byte path", [&] { return bus_.import("/" + huge); }, "org.tessaly.Tessaly1.Error.InvalidArgument"},
        {"wrong type", [&] { return bus_.set("Active", g_variant_new_string("yes")); },
         "org.freedesktop.DBus.Error.InvalidArgs"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.act(), c.error) << c.what;

    // The switches say so and end with 1.
    struct Switch {
        std::vector<std::string> args;
        const char* says;
    } switches[] = {
        {{"--preset", "nosuch"}, "Keine Voreinstellung namens \"nosuch\".\n"},
        {{"--preset", huge}, "Der Name der Voreinstellung ist zu lang (10000 Bytes, hoechstens 256).\n"},
        {{"--preset", "\xff\xfe"}, "Der Name der Voreinstellung ist kein gueltiges UTF-8.\n"},
        {{"--output", "nosuch"}, "Kein Ausgabegeraet namens \"nosuch\" (Tessaly --devices listet sie auf).\n"},
        {{"--import", unusable}, ""},  // the local import's own message
    };
    for (const Switch& s : switches) {
        EXPECT_EQ(cli(s.args, &out), 1) << s.args[0];
        if (*s.says) {
            EXPECT_EQ(out, s.says) << s.args[0];
        }
    }
    // Relies on out from the last switch, so the import has to stay last in the list. rfind with
    // position 0 looks at the start alone and so tests for a prefix.
    EXPECT_EQ(out.rfind("\"" + unusable + "\": ", 0), 0u) << "names the file: " << out;

    // Unharmed, and nothing changed.
    EXPECT_TRUE(bus_.name_owned());
    EXPECT_EQ(bus_.get("Preset"), "'preset_rock'");
    EXPECT_TRUE(near(bus_.curve(), preset("preset_rock")));
    EXPECT_EQ(bus_.get("Output"), "''");
    EXPECT_EQ(bus_.get("Active"), "true");
    EXPECT_EQ(bus_.get("Devices"), devices);
    EXPECT_EQ(default_sink(), "tessaly");
    end_copy();
    const Settings s = settings::load();
    EXPECT_EQ(s.preset, "b:preset_rock");
    EXPECT_TRUE(near(s.curve, preset("preset_rock")));
    EXPECT_EQ(s.output, "");
    EXPECT_TRUE(s.user_presets.empty());
    EXPECT_TRUE(s.active);
}

TEST_F(Remote, SwitchesDriveARunningCopy) {
    std::string out;
    // No copy is running yet: --status reports that with 3, apart from the 1 of a refused switch.
    EXPECT_EQ(cli({"--status"}, &out), 3);
    EXPECT_EQ(out, "Tessaly laeuft nicht.\n");

    start_copy();
    EXPECT_EQ(cli({"--status"}, &out), 0);
    EXPECT_EQ(out, std::string("Equalizer:       an\n"
                               "Voreinstellung:  Standard\n"
                               "Ausgabe:         Speaker (speaker), folgt dem Standardgeraet\n"
                               "Weg:             ") +
                       (is_pipewire() ? "pipewire-pulse" : "pulse") +
                       "\n"
                       "Verarbeitung:    ja\n");

    EXPECT_EQ(cli({"--toggle"}, &out), 0);
    EXPECT_EQ(out, "Equalizer ausgeschaltet.\n");
    EXPECT_TRUE(eventually([] { return !has_sink("tessaly"); }, 5000)) << "the sound bypasses the equaliser";
    // Asking for the state it already has is no error: the exit code stays 0 and the text says so.
    EXPECT_EQ(cli({"--off"}, &out), 0);
    EXPECT_EQ(out, "Equalizer war schon ausgeschaltet.\n");
    EXPECT_EQ(cli({"--on"}, &out), 0);
    EXPECT_EQ(out, "Equalizer eingeschaltet.\n");
    EXPECT_TRUE(eventually([] { return default_sink() == "tessaly"; }, 8000));
    EXPECT_EQ(cli({"--toggle"}, &out), 0);
    EXPECT_EQ(out, "Equalizer ausgeschaltet.\n");
    EXPECT_EQ(cli({"--toggle", "--status"}, &out), 0);
    // The status already shows the toggled state. The inner find gives the first newline, the
    // outer one the second, so the first two lines are compared: for "a\nb\nc" the positions are 1
    // and 3, and 4 characters are kept.
    EXPECT_EQ(out.substr(0, out.find('\n', out.find('\n') + 1) + 1), "Equalizer eingeschaltet.\nEqualizer:       an\n");

    // An import is handed over and prints what a local one prints.
    const std::string file = write("Cans GraphicEQ.txt", "GraphicEQ: 20 3; 1000 0; 20000 -2\n");
    EXPECT_EQ(cli({"--import", file}, &out), 0) << out;
    EXPECT_EQ(out.rfind("Voreinstellung \"Cans\" gespeichert und gewaehlt: 31 ", 0), 0u) << out;
    EXPECT_EQ(bus_.get("Preset"), "'Cans'");
    EXPECT_EQ(cli({"--import", file}, &out), 0) << out;
    EXPECT_EQ(out.rfind("Voreinstellung \"Cans\" ueberschrieben und gewaehlt: ", 0), 0u) << out;

    // A copy that cannot be reached: no session bus.
    EXPECT_EQ(cli({"--on"}, &out, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root_ + "/no-bus"}}), 1);
    EXPECT_EQ(out, "Tessaly laeuft, aber ohne Sitzungsbus (D-Bus) laesst es sich nicht fernsteuern — "
                   "nichts geaendert.\n");
    end_copy();
    // The prefix u: marks a user preset, b: a built-in one.
    EXPECT_EQ(settings::load().preset, "u:Cans");
}

}  // namespace
