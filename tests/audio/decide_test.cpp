// The pass's decision without a server: one row per situation the server
// suites reach in minutes (first start, a server not ready yet, adoption,
// passive beside another copy, restricted, a device gone, the followed
// device changed, power off, the end, a restart), each with the whole plan
// expected; then rules every plan keeps, whatever the row says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/detail.h"

namespace {

using namespace audio::detail;
using Kind = Action::Kind;

// ---- a small server -----------------------------------------------------------

constexpr uint32_t kSpeaker = 1, kPhones = 2, kSiblingIdx = 4, kOurs = 7;
// The module number turns up in the plans as "adopt_sink 9" and "unload 9". The client number
// marks a stream as our own when a snapshot's input carries it.
constexpr uint32_t kOurModule = 9, kOurClient = 3;
// Stream numbers are what a move lists: "move 10 > tessaly" is the music, "move 11 > tessaly" the
// call. They differ from the sink numbers, so the one cannot pass for the other in an expected
// text.
constexpr uint32_t kMusic = 10, kChat = 11, kOwnPlayback = 12;

Snapshot::Sink sink(uint32_t index, const char* name, uint32_t module = kNone) {
    Snapshot::Sink k;
    k.index = index;
    k.name = name;
    k.owner_module = module;
    return k;
}

// A stream can be ours in two ways, by the client number we hold or by the `own_process` flag.
// They are separate parameters so that a row can set one without the other.
Snapshot::Input input(uint32_t index, uint32_t on, uint32_t client, bool own_process = false) {
    Snapshot::Input in;
    in.index = index;
    in.sink = on;
    in.client = client;
    in.own_process = own_process;
    return in;
}

// A speaker and headphones; music plays on the speaker, a call on the
// headphones.
Snapshot plain_server(const char* default_sink = "speaker") {
    // The owner modules 20 and 21 and the clients 5 and 6 are none of ours, so nothing here may be
    // taken for our own sink or stream. The two streams sit on different devices, which shows in a
    // plan which device's streams were picked.
    Snapshot s;
    s.default_sink = default_sink;
    s.sinks = {sink(kSpeaker, "speaker", 20), sink(kPhones, "headphones", 21)};
    s.inputs = {input(kMusic, kSpeaker, 5), input(kChat, kPhones, 6)};
    return s;
}

// The same with our sink listed (an earlier run's, or ours), the default on
// it and the music moved there; our own playback stream plays to the speaker.
Snapshot taken_server() {
    Snapshot s = plain_server("tessaly");
    s.sinks.push_back(sink(kOurs, "tessaly", kOurModule));
    // Our playback carries client 3 and leaves `own_process` false, so the client number alone
    // must keep it out of a move. It plays on the speaker, the very device whose streams are
    // otherwise gathered up.
    s.inputs = {input(kMusic, kOurs, 5), input(kChat, kPhones, 6), input(kOwnPlayback, kSpeaker, kOurClient)};
    return s;
}

// What we know before anything is opened: our client number and the device followed last. No
// module is held, so a "tessaly" in the snapshot is a sink to adopt, not one already in hand.
Held nothing_held() {
    Held h;
    h.client = kOurClient;
    h.follow = "speaker";
    return h;
}

// A running takeover on the PulseAudio road.
Held running() {
    // These fields match what the switched-on plan would open for the speaker. That is why the
    // steady row expects no open_play or open_record; change one of them and the plan has to open
    // that stream again.
    Held h = nothing_held();
    h.module = kOurModule;
    h.play_sink = "speaker";
    h.record_source = "tessaly.monitor";
    h.record_open = true;
    h.record_routed = true;
    return h;
}

// A running takeover in PipeWire's graph.
Held running_graph() {
    // No module and no recording are held here, only the node and its way out. So giving back ends
    // in "remove_node" where the other road has "close_graph" and "unload 9", and the end has no
    // "close_record".
    Held h = nothing_held();
    h.graph = true;
    h.node = true;
    h.graph_play = "speaker";
    return h;
}

Wishes on() {
    Wishes w;
    w.active = true;
    // The hint names the same device as the one followed, so it makes no difference until a row
    // changes it. The rows with "usb" as the followed device do that to show the fallback order:
    // followed, saved, first real one.
    w.restore_hint = "speaker";
    return w;
}

Wishes off() {
    Wishes w = on();
    w.active = false;
    return w;
}

// Turns an action into one line, so that whole plans compare as lists of strings and a failure can
// be read. `on` is spelled out for mute and open_record only; for another kind a difference in it
// would not show.
std::string text(const Action& a) {
    // Indexed by the number of the kind, so the order has to be that of `Action::Kind`. A kind
    // added or moved there needs the same change here, or the texts name the wrong action or the
    // index runs past the end.
    static const char* const names[] = {
        "close_play", "close_record", "close_graph", "mute",       "open_record", "open_play",
        "open_graph_play", "adopt_sink", "make_sink", "arm_guard", "take_default", "set_default",
        "move", "unload", "remove_node", "forget_sink", "disarm_guard", "wait"};
    std::string t = names[static_cast<int>(a.kind)];
    if (a.kind == Kind::move) {
        // The first number follows a space, the later ones a comma: streams 10 and 13 give "move
        // 10,13 > tessaly". The order in the action is kept, so it counts in the comparison.
        for (size_t i = 0; i < a.inputs.size(); ++i) t += (i ? "," : " ") + std::to_string(a.inputs[i]);
        return t + " > " + a.sink;
    }
    if (!a.sink.empty()) t += " " + a.sink;
    if (a.kind == Kind::mute) t += a.on ? " on" : " off";
    // Set for the recording of our own sink's monitor, "open_record tessaly.monitor routed", and
    // not for a device's, "open_record speaker.monitor".
    if (a.kind == Kind::open_record && a.on) t += " routed";
    // `kNone` means the action carries no number, so "unload 9" shows one and "make_sink" does
    // not.
    if (a.index != kNone) t += " " + std::to_string(a.index);
    // Zero counts as no time given. Otherwise the time comes last, as in "set_default speaker
    // 5000ms" or "wait 250ms".
    if (a.ms) t += " " + std::to_string(a.ms) + "ms";
    return t;
}

std::vector<std::string> texts(const Plan& p) {
    std::vector<std::string> v;
    // The order is kept, so a row checks the sequence of the steps as well as their presence.
    for (const Action& a : p.actions) v.push_back(text(a));
    return v;
}

// ---- the situations -----------------------------------------------------------

struct Row {
    const char* situation;
    Snapshot snap;
    Held held;
    Wishes wishes;
    std::vector<std::string> actions;
    Publish publish;
    // Where the sound is to go, empty if there is no device or the plan is passive or waiting. It
    // differs from `follow` once an output is chosen: with "headphones" wished for and the speaker
    // followed, the row expects "headphones" here and "speaker" there.
    const char* target;
    const char* follow;
    // Defaults to false so that a row need only name it where the wished output cannot be used,
    // either because it is not listed or because it is our own sink.
    bool output_missing = false;
};

// `x` changed by `f`: a row that differs from a common picture in one thing.
template <class T, class F>
T but(T x, F f) {
    // `x` came in by value, so the change stays in this copy and the common picture is fresh for
    // the next row.
    f(x);
    return x;
}

std::vector<Row> rows() {
    // Shared by the plain first start and the two rows whose wished output cannot be used, since
    // those must fall back to exactly this plan. The streams come last because they need a sink to
    // go to.
    const std::vector<std::string> start = {"make_sink", "arm_guard speaker", "open_play speaker",
                                            "open_record tessaly.monitor routed", "take_default",
                                            "move 10 > tessaly"};
    // The sink goes only after the default and the music have left it. Restricted, the same
    // switch-off expects 1000ms in place of 5000ms and no move.
    const std::vector<std::string> power_off = {"open_record speaker.monitor", "close_play",
                                                "set_default speaker 5000ms", "move 10 > speaker",
                                                "close_graph", "unload 9", "disarm_guard"};
    // Read a plan against its snapshot. Streams on the target device and on the default device are
    // the ones to move: speaker for both gives 10, headphones as output with the speaker as
    // default gives 10 and 11. An adopted sink already has the default and the music on it, so
    // that row expects neither "take_default" nor a move. "make_sink" and "arm_guard" also stand
    // in the steady plans, where the sink is there already.
    std::vector<Row> r = {
        {"first start, or a restarted server", plain_server(), nothing_held(), on(), start, Publish::judged,
         "speaker", "speaker"},
        {"first start with nothing followed yet: the system's default", plain_server("headphones"),
         but(nothing_held(), [](Held& h) { h.follow.clear(); }), on(),
         {"make_sink", "arm_guard headphones", "open_play headphones", "open_record tessaly.monitor routed",
          "take_default", "move 11 > tessaly"},
         Publish::judged, "headphones", "headphones"},
        {"a server not ready yet: nothing until its session manager chose a default",
         plain_server("@DEFAULT_SINK@"), nothing_held(), on(), {"wait 250ms"}, Publish::nothing, "", "speaker"},
        {"first start in the graph: the way out before the node", plain_server(),
         but(nothing_held(), [](Held& h) { h.graph = true; }), on(),
         {"open_graph_play speaker", "make_sink", "arm_guard speaker", "take_default", "move 10 > tessaly"},
         Publish::judged, "speaker", "speaker"},
        {"a sink an earlier run left, or a server kept across a lost connection, is adopted", taken_server(), nothing_held(), on(),
         {"adopt_sink 9", "make_sink", "arm_guard speaker", "open_play speaker",
          "open_record tessaly.monitor routed"},
         Publish::judged, "speaker", "speaker"},
        {"in the graph an earlier run's null sink is replaced, not adopted", taken_server(),
         but(nothing_held(), [](Held& h) { h.graph = true; }), on(),
         {"open_graph_play speaker", "make_sink", "arm_guard speaker"}, Publish::judged, "speaker", "speaker"},
        {"passive beside another copy: only our own streams close",
         but(taken_server(), [](Snapshot& s) { s.other_instance_seen = true; }),
         nothing_held(), on(), {"close_play", "close_record", "close_graph"}, Publish::passive, "", "speaker"},
        {"passive even when switched off",
         but(taken_server(), [](Snapshot& s) { s.other_instance_seen = true; }),
         nothing_held(), off(), {"close_play", "close_record", "close_graph"}, Publish::passive, "", "speaker"},
        {"another copy seen, but the sink is ours: we go on",
         but(taken_server(), [](Snapshot& s) { s.other_instance_seen = true; }),
         running(), on(), {"make_sink", "arm_guard speaker"}, Publish::judged, "speaker", "speaker"},
        {"restricted: the sink is made, the default and the streams stay", plain_server(),
         but(nothing_held(), [](Held& h) { h.restricted = true; }), on(),
         {"make_sink", "arm_guard speaker", "open_play speaker", "open_record tessaly.monitor routed"},
         Publish::judged, "speaker", "speaker"},
        {"no takeover: the same", plain_server(), nothing_held(),
         but(on(), [](Wishes& w) { w.takeover = false; }),
         {"make_sink", "arm_guard speaker", "open_play speaker", "open_record tessaly.monitor routed"},
         Publish::judged, "speaker", "speaker"},
        {"a sibling's default is left, its streams too",
         but(plain_server("marrowfx"), [](Snapshot& s) {
                  // The default lies on the sibling here, yet no "take_default" is expected, and
                  // the target is the speaker from `follow` instead of the default.
                  s.sinks.push_back(sink(kSiblingIdx, "marrowfx", 30));
                  // Stream 13 plays on the sibling's sink and has to be missing from the move,
                  // which lists 10 only.
                  s.inputs.push_back(input(13, kSiblingIdx, 8));
              }),
         nothing_held(), on(),
         {"make_sink", "arm_guard speaker", "open_play speaker", "open_record tessaly.monitor routed",
          "move 10 > tessaly"},
         Publish::judged, "speaker", "speaker"},
        {"an earlier release's sink as default is taken over like a device's",
         but(plain_server("velora"), [](Snapshot& s) {
                  // The counterpart of the sibling's row: same shape, another name, and now
                  // "take_default" is expected. The target is still the speaker, since this sink
                  // is no device to play to.
                  s.sinks.push_back(sink(5, "velora", 31));
                  // On the default sink, so it moves together with the music: "move 10,13 >
                  // tessaly".
                  s.inputs.push_back(input(13, 5, 8));
              }),
         nothing_held(), on(),
         {"make_sink", "arm_guard speaker", "open_play speaker", "open_record tessaly.monitor routed",
          "take_default", "move 10,13 > tessaly"},
         Publish::judged, "speaker", "speaker"},
        {"the chosen output plays, its streams and the default's move", plain_server(), nothing_held(),
         but(on(), [](Wishes& w) { w.output = "headphones"; }),
         {"make_sink", "arm_guard headphones", "open_play headphones", "open_record tessaly.monitor routed",
          "take_default", "move 10,11 > tessaly"},
         Publish::judged, "headphones", "speaker"},
        {"the chosen output is gone: the followed device instead", plain_server(), nothing_held(),
         but(on(), [](Wishes& w) { w.output = "usb"; }), start,
         Publish::judged, "speaker", "speaker", true},
        {"our own sink is never an output", plain_server(), nothing_held(),
         but(on(), [](Wishes& w) { w.output = "tessaly"; }), start,
         Publish::judged, "speaker", "speaker", true},
        {"the followed device is gone: the saved one", taken_server(),
         but(running(), [](Held& h) { h.follow = "usb"; }),
         but(on(), [](Wishes& w) { w.restore_hint = "headphones"; }),
         {"make_sink", "arm_guard headphones", "open_play headphones", "move 11 > tessaly"}, Publish::judged,
         "headphones", "headphones"},
        {"the followed and the saved device are gone: the first real one", taken_server(),
         but(running(), [](Held& h) { h.follow = "usb"; }),
         but(on(), [](Wishes& w) { w.restore_hint = "hdmi"; }),
         {"make_sink", "arm_guard speaker"}, Publish::judged, "speaker", "speaker"},
        {"the system's default changed: follow it, take it back",
         but(taken_server(), [](Snapshot& s) { s.default_sink = "headphones"; }),
         running(), on(), {"make_sink", "arm_guard headphones", "open_play headphones", "take_default",
                           "move 11 > tessaly"},
         Publish::judged, "headphones", "headphones"},
        {"steady: nothing to do", taken_server(), running(), on(), {"make_sink", "arm_guard speaker"},
         Publish::judged, "speaker", "speaker"},
        {"steady in the graph", taken_server(), running_graph(), on(), {"make_sink", "arm_guard speaker"},
         Publish::judged, "speaker", "speaker"},
        {"a new stream on the device is moved, our own never",
         but(taken_server(), [](Snapshot& s) {
                  // Client 9 is a stranger's, and the stream sits on the target device, so it is
                  // moved although the takeover is long done.
                  s.inputs.push_back(input(14, kSpeaker, 9));
                  // The client number 40 is not the one we hold, so only the `own_process` flag
                  // tells that this stream is ours.
                  s.inputs.push_back(input(15, kSpeaker, 40, true));
              }),
         running(), on(), {"make_sink", "arm_guard speaker", "move 14 > tessaly"}, Publish::judged, "speaker",
         "speaker"},
        {"power off: the device's spectrum, then default and streams back, then the sink goes", taken_server(),
         running(), off(), power_off, Publish::plain, "speaker", "speaker"},
        {"power off with nobody looking: no spectrum", taken_server(), running(),
         but(off(), [](Wishes& w) { w.spectrum = false; }),
         {"close_record", "close_play", "set_default speaker 5000ms", "move 10 > speaker", "close_graph",
          "unload 9", "disarm_guard"},
         Publish::plain, "speaker", "speaker"},
        {"power off, restricted: the default back briefly, the streams stay", taken_server(),
         but(running(), [](Held& h) { h.restricted = true; }), off(),
         {"open_record speaker.monitor", "close_play", "set_default speaker 1000ms", "close_graph", "unload 9",
          "disarm_guard"},
         Publish::plain, "speaker", "speaker"},
        {"power off without takeover: the default is not ours to set", taken_server(), running(),
         but(off(), [](Wishes& w) { w.takeover = false; }),
         {"open_record speaker.monitor", "close_play", "move 10 > speaker", "close_graph", "unload 9",
          "disarm_guard"},
         Publish::plain, "speaker", "speaker"},
        {"power off in the graph: the node goes", taken_server(), running_graph(), off(),
         {"open_record speaker.monitor", "close_play", "set_default speaker 5000ms", "move 10 > speaker",
          "remove_node", "disarm_guard"},
         Publish::plain, "speaker", "speaker"},
        {"off from the start: only the spectrum", plain_server(), nothing_held(), off(),
         {"open_record speaker.monitor", "close_play", "close_graph", "forget_sink", "disarm_guard"},
         Publish::plain, "speaker", "speaker"},
        {"mute, then the pass as ever", taken_server(), running(),
         but(on(), [](Wishes& w) { w.mute = 1; }),
         {"mute speaker on", "make_sink", "arm_guard speaker"}, Publish::judged, "speaker", "speaker"},
        {"unmute", taken_server(), running(),
         but(on(), [](Wishes& w) { w.mute = 0; }),
         {"mute speaker off", "make_sink", "arm_guard speaker"}, Publish::judged, "speaker", "speaker"},
        {"every real device gone, on: the sink waits for one",
         but(taken_server(), [](Snapshot& s) {
                  // Our sink is the only one left. The plan closes the playback and nothing else:
                  // the sink, its guard and the music on it stay until a device comes back, and
                  // with no device both target and follow are empty.
                  s.sinks = {sink(kOurs, "tessaly", kOurModule)};
                  s.inputs = {input(kMusic, kOurs, 5)};
              }),
         running(), on(), {"close_play"}, Publish::plain, "", ""},
        {"no device and no sink: everything closes",
         but(plain_server(""), [](Snapshot& s) {
                  // The held state still names module 9, but the server no longer lists the sink.
                  // So the plan has "forget_sink" where a listed sink would get "unload 9".
                  s.sinks.clear();
                  s.inputs.clear();
              }),
         running(), on(), {"close_play", "close_graph", "forget_sink", "disarm_guard", "close_record"},
         Publish::plain, "", ""},
        {"the end: default and streams back, then the sink", taken_server(), running(),
         but(on(), [](Wishes& w) { w.quit = true; }),
         {"set_default speaker 5000ms", "move 10 > speaker", "close_play", "close_record", "close_graph",
          "unload 9", "disarm_guard"},
         Publish::nothing, "speaker", "speaker"},
        {"the end in the graph", taken_server(), running_graph(),
         but(on(), [](Wishes& w) { w.quit = true; }),
         {"set_default speaker 5000ms", "move 10 > speaker", "close_play", "remove_node", "disarm_guard"},
         Publish::nothing, "speaker", "speaker"},
    };
    // Both the exact comparison and the rules test walk this list, so a new row is checked by
    // both.
    return r;
}

TEST(AudioDecide, EachSituationGivesItsPlan) {
    for (const Row& r : rows()) {
        // Names the row in a failure, since the expectations below are the same lines for all
        // rows.
        SCOPED_TRACE(r.situation);
        const Plan p = decide(r.snap, r.held, r.wishes);
        EXPECT_EQ(texts(p), r.actions);
        EXPECT_EQ(p.publish, r.publish);
        EXPECT_EQ(p.target, r.target);
        EXPECT_EQ(p.follow, r.follow);
        EXPECT_EQ(p.output_missing, r.output_missing);
    }
}

// Rules no plan may break, checked on every row and on variations of them.
TEST(AudioDecide, NoPlanBreaksTheTakeoversRules) {
    for (const Row& base : rows()) {
        // The two bits of `v` give four variations: 0 the row as it stands, 1 restricted, 2
        // without takeover, 3 both. The row's expected actions do not hold for the changed ones,
        // so only the rules are checked here.
        for (int v = 0; v < 4; ++v) {
            // A fresh copy per variation, or the restriction set for 1 would still be there in 2.
            Row r = base;
            if (v & 1) r.held.restricted = true;
            if (v & 2) r.wishes.takeover = false;
            SCOPED_TRACE(std::string(r.situation) + " variation " + std::to_string(v));
            const Plan p = decide(r.snap, r.held, r.wishes);
            // Starts anew with each plan and is set as the actions are walked in order, so a
            // make_sink after the move does not count.
            bool made = false;
            for (const Action& a : p.actions) {
                // The target tells taking from giving back: "move 10 > speaker" at power off is a
                // move too, but not one these rules forbid.
                const bool onto_ours = a.kind == Kind::move && a.sink == "tessaly";
                // Where the default cannot be set or must not be taken, no
                // stream is put onto our sink and the default is not asked for.
                if (r.held.restricted || !r.wishes.takeover) {
                    EXPECT_FALSE(onto_ours) << text(a);
                    // Only taking is ruled out. "set_default speaker 1000ms" is a different kind
                    // and stays allowed when restricted, as giving the default back needs it.
                    EXPECT_NE(a.kind, Kind::take_default);
                }
                // Streams go onto our sink only once it is there, and never
                // our own.
                if (a.kind == Kind::make_sink) made = true;
                if (onto_ours) {
                    EXPECT_TRUE(made);
                }
                // Holds for moves in either direction. Our own playback appears in the pictures
                // built on `taken_server`, stream 15 in the row that adds it.
                for (uint32_t in : a.inputs) {
                    EXPECT_NE(in, kOwnPlayback);
                    EXPECT_NE(in, 15u);
                }
                // Beside another copy nothing on the server changes.
                if (p.publish == Publish::passive) {
                    EXPECT_TRUE(a.kind == Kind::close_play || a.kind == Kind::close_record ||
                                a.kind == Kind::close_graph)
                        << text(a);
                }
            }
            // A sink removed is a guard disarmed, right after.
            for (size_t i = 0; i < p.actions.size(); ++i) {
                const Kind k = p.actions[i].kind;
                // The three ways to be rid of the sink: unloading a module, removing the graph's
                // node, or dropping what we held of one the server no longer has.
                if (k == Kind::unload || k == Kind::remove_node || k == Kind::forget_sink) {
                    // An assertion that ends the test, because the next line reads the following
                    // action and there has to be one.
                    ASSERT_LT(i + 1, p.actions.size());
                    EXPECT_EQ(p.actions[i + 1].kind, Kind::disarm_guard);
                }
            }
            // Switched off or at the end with our sink on the server, a
            // default on it goes back to the device we follow.
            const bool giving_back = !r.wishes.active || r.wishes.quit;
            // Used only to ask whether the snapshot lists our sink; a null result skips the rule.
            const Snapshot::Sink* virt = find_sink(r.snap, "tessaly");
            // The other conditions keep the rule to plans that can give back: a device must be
            // there to receive the default, and a passive plan changes nothing. `restricted` is no
            // exception, so variation 1 must still set the default.
            if (giving_back && virt && r.wishes.takeover && r.snap.default_sink == "tessaly" && !p.target.empty() &&
                p.publish != Publish::passive) {
                bool back = false;
                // One matching action anywhere in the plan is enough; its place is left to the
                // exact comparison. With target "speaker", "set_default speaker 5000ms" satisfies
                // it.
                for (const Action& a : p.actions)
                    back |= a.kind == Kind::set_default && a.sink == p.target;
                EXPECT_TRUE(back);
            }
        }
    }
}

TEST(AudioDecide, ARefusedDefaultCountsTwiceBeforeTheUserPicks) {
    struct Case {
        Taken taken;
        // The count before this attempt; the one in `expect` is the count after it.
        int refusals;
        // The values read refusals, restricted, again, moves. Only a default that was taken allows
        // the moves.
        Verdict expect;
    } cases[] = {
        {Taken::yes, 0, {0, false, false, true}},
        {Taken::yes, 1, {0, false, false, true}},     // a late success clears the count
        {Taken::no, 0, {1, false, true, false}},      // the first refusal: once more
        {Taken::no, 1, {2, true, false, false}},      // the second in a row: restricted
        {Taken::unknown, 1, {1, false, false, false}},  // a dead connection says nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.taken)) + "/" + std::to_string(c.refusals));
        // Two refusals in a row trace as 0 to 1 with `again` set, then 1 to 2 with `restricted`
        // set. An unknown result keeps the 1 it was given, so a lost connection neither restricts
        // nor clears.
        const Verdict v = judge_default(c.taken, c.refusals);
        EXPECT_EQ(v.refusals, c.expect.refusals);
        EXPECT_EQ(v.restricted, c.expect.restricted);
        EXPECT_EQ(v.again, c.expect.again);
        EXPECT_EQ(v.moves, c.expect.moves);
    }
}

// The prompt depends on where the default lies now, on whether it was asked for in this pass and
// on the restriction.
TEST(AudioDecide, TheUserIsAskedToPickTheSinkOnlyWhenTheServerWillNotTakeIt) {
    struct Case {
        bool takeover;
        const char* default_sink;
        // `restricted` outweighs `asked`: with both set the user picks, and no further try is
        // expected.
        bool asked, restricted;
        // At most one of the two is expected. Neither is when our sink or the sibling's already
        // has the default, or when no takeover is wished, even with the default on the speaker.
        bool select, again;
    } cases[] = {
        {true, "tessaly", true, false, false, false},
        {true, "marrowfx", false, false, false, false},
        {true, "speaker", true, false, false, true},   // asked this pass: try again first
        {true, "speaker", false, true, true, false},   // restricted: the user picks
        {true, "speaker", true, true, true, false},    // refused twice in this pass
        {true, "speaker", false, false, true, false},  // not asked (failed before): the user picks
        {false, "speaker", false, false, false, false},
    };
    for (const Case& c : cases) {
        // Three rows share the name "speaker" with the takeover on and differ in the flags, so the
        // trace spells these out.
        SCOPED_TRACE(std::string(c.default_sink) + (c.asked ? " asked" : "") + (c.restricted ? " restricted" : ""));
        const Prompt p = judge_prompt(c.takeover, c.default_sink, c.asked, c.restricted);
        EXPECT_EQ(p.select_output, c.select);
        EXPECT_EQ(p.again, c.again);
    }
}

}  // namespace
