// The pass's decision: from a picture of the server, what this process holds
// and what the callers wish, the actions that bring the server where the
// wishes say. No server, no threads, no clock: the control thread carries
// the plan out (control.cpp).
#include "audio/detail.h"

namespace audio::detail {
namespace {

// PipeWire's pulse service names no default until its session manager has
// chosen one; meanwhile it reports this placeholder.
constexpr const char* kNoDefaultYet = "@DEFAULT_SINK@";

using Kind = Action::Kind;

bool present(const Snapshot& snap, const std::string& name) {
    return !name.empty() && find_sink(snap, name) != nullptr;
}

bool ours_or_sibling(const std::string& name) { return name == kSinkName || name == kSibling; }

struct Builder {
    Plan& plan;
    void add(Kind kind, const std::string& sink = std::string()) {
        plan.actions.push_back(Action{kind, sink, {}, kNone, false, 0});
    }
    void add_on(Kind kind, const std::string& sink, bool on) {
        add(kind, sink);
        plan.actions.back().on = on;
    }
    void add_index(Kind kind, uint32_t index) {
        add(kind);
        plan.actions.back().index = index;
    }
    void add_ms(Kind kind, const std::string& sink, long ms) {
        add(kind, sink);
        plan.actions.back().ms = ms;
    }
    void add_move(std::vector<uint32_t> inputs, const std::string& to) {
        if (inputs.empty()) return;
        add(Kind::move, to);
        plan.actions.back().inputs = std::move(inputs);
    }
};

// Follows the real device the system last had as default; when that is
// gone, the restore hint, else the first real sink.
std::string choose_follow(const Snapshot& snap, std::string follow, const std::string& hint) {
    if (!reserved(snap.default_sink) && present(snap, snap.default_sink)) follow = snap.default_sink;
    if (!reserved(follow) && present(snap, follow)) return follow;
    if (!reserved(hint) && present(snap, hint)) return hint;
    for (const Snapshot::Sink& k : snap.sinks)
        if (!reserved(k.name)) return k.name;
    return std::string();
}

// Gives the default and the streams on our sink back to target. While the
// streams move, the sound path still runs, so each goes on sounding through
// it until it plays on the device itself. Where the default cannot be set,
// the streams stay where the user put them.
void give_back(Builder& b, const Snapshot& snap, const Held& held, const std::string& target,
               bool restore_default) {
    const Snapshot::Sink* virt = find_sink(snap, kSinkName);
    const Snapshot::Sink* tgt = target.empty() ? nullptr : find_sink(snap, target);
    if (!virt || !tgt) return;
    if (restore_default && snap.default_sink == kSinkName)
        b.add_ms(Kind::set_default, target, held.restricted ? 1000 : 5000);
    if (held.restricted) return;
    std::vector<uint32_t> back;
    for (const Snapshot::Input& in : snap.inputs)
        if (in.sink == virt->index && in.client != held.client) back.push_back(in.index);
    b.add_move(std::move(back), target);
}

// Closes the sound path (the playback stream, and the recording when it is
// the routed one) and removes our sink: the graph's node, or the module
// behind the listed sink.
void remove_sink(Builder& b, const Snapshot& snap, const Held& held, bool close_play, bool close_routed) {
    if (close_play) b.add(Kind::close_play);
    if (close_routed && held.record_open && held.record_routed) b.add(Kind::close_record);
    if (held.node) {
        b.add(Kind::remove_node);
        b.add(Kind::disarm_guard);
        return;
    }
    b.add(Kind::close_graph);  // a node not (or no longer) in the graph: its streams all the same
    const Snapshot::Sink* virt = find_sink(snap, kSinkName);
    if (!virt || virt->owner_module == kNone)
        b.add(Kind::forget_sink);
    else
        b.add_index(Kind::unload, virt->owner_module);
    b.add(Kind::disarm_guard);
}

// Makes our sink the default and moves onto it the streams that play to
// the target or to the default: never our own, never a sibling's.
void take_over(Builder& b, const Snapshot& snap, const Held& held, const std::string& target) {
    if (!ours_or_sibling(snap.default_sink)) b.add(Kind::take_default);
    const Snapshot::Sink* virt = find_sink(snap, kSinkName);
    const Snapshot::Sink* tgt = find_sink(snap, target);
    const Snapshot::Sink* def = snap.default_sink == kSibling ? nullptr : find_sink(snap, snap.default_sink);
    std::vector<uint32_t> onto;
    for (const Snapshot::Input& in : snap.inputs) {
        if (in.client == held.client || in.own_process || (virt && in.sink == virt->index)) continue;
        if ((tgt && in.sink == tgt->index) || (def && in.sink == def->index)) onto.push_back(in.index);
    }
    b.add_move(std::move(onto), kSinkName);
}

// Removes our sink and gives the default and the streams to target.
void teardown(Builder& b, const Snapshot& snap, const Held& held, const std::string& target, bool restore_default) {
    give_back(b, snap, held, target, restore_default);
    remove_sink(b, snap, held, true, true);
}

}  // namespace

Plan decide(const Snapshot& snap, const Held& held, const Wishes& wishes) {
    Plan plan;
    Builder b{plan};
    plan.follow = held.follow;

    // The end: what this process loaded or adopted goes back, with the
    // default and the streams on it.
    if (wishes.quit) {
        plan.target = held.follow;
        teardown(b, snap, held, held.follow, wishes.takeover);
        return plan;
    }

    // Another copy streams on this server and we own no sink: stay passive.
    // Its sink, its default and its streams are not ours to touch; we only
    // keep the device list current, which costs the other copy nothing.
    if (snap.other_instance_seen && held.module == kNone && !held.node) {
        b.add(Kind::close_play);
        b.add(Kind::close_record);
        b.add(Kind::close_graph);
        plan.follow = choose_follow(snap, held.follow, wishes.restore_hint);
        plan.publish = Publish::passive;
        return plan;
    }

    // A server that has only just started: a sink loaded or a stream opened
    // before its session manager has chosen a default races that manager's
    // own start. Nothing is done until it has (its change event, or a look
    // every 250 ms).
    if (snap.default_sink == kNoDefaultYet) {
        b.add_ms(Kind::wait, std::string(), 250);
        return plan;
    }

    plan.follow = choose_follow(snap, held.follow, wishes.restore_hint);
    plan.target = plan.follow;
    if (!wishes.output.empty()) {
        if (reserved(wishes.output) || !present(snap, wishes.output))
            plan.output_missing = true;
        else
            plan.target = wishes.output;
    }
    const std::string& target = plan.target;

    if (wishes.mute == 0 || wishes.mute == 1) {
        if (!target.empty()) b.add_on(Kind::mute, target, wishes.mute == 1);
        plan.look = true;
    }
    plan.publish = Publish::plain;

    if (target.empty()) {  // no real sink on the server
        if (wishes.active && find_sink(snap, kSinkName)) {
            b.add(Kind::close_play);  // the sink stays for the device to come
        } else {
            remove_sink(b, snap, held, true, false);
            b.add(Kind::close_record);
        }
        return plan;
    }

    if (!wishes.active) {  // bypass: only the spectrum of the real device, if anyone looks
        // The device's own recording first, while our playback still keeps
        // the device at a short latency: a device left for a moment with no
        // client that asks for one may (PulseAudio) render its next two
        // seconds in one go, and its monitor then brings nothing for as
        // long. Then our playback goes, before the streams come back, so
        // that the device never plays both; the gap between is the
        // server's time to set the default and move the streams.
        const std::string src = target + ".monitor";
        if (!wishes.spectrum)
            b.add(Kind::close_record);
        else if (held.record_source != src)
            b.add_on(Kind::open_record, src, false);
        b.add(Kind::close_play);
        give_back(b, snap, held, target, wishes.takeover);
        remove_sink(b, snap, held, false, false);  // the recording left is the device's
        plan.look = true;
        return plan;
    }

    // In the graph the playback stream comes first, so that the sink node
    // has its way out before any stream is put onto it.
    if (held.graph && held.graph_play != target) b.add(Kind::open_graph_play, target);
    const Snapshot::Sink* virt = find_sink(snap, kSinkName);
    if (!held.graph && virt && held.module == kNone && virt->owner_module != kNone)
        b.add_index(Kind::adopt_sink, virt->owner_module);
    b.add(Kind::make_sink);
    b.add(Kind::arm_guard, target);
    if (held.graph) {
        // The spectrum's recording of bypass: the node's own cycle feeds the tap now.
        if (held.record_open) b.add(Kind::close_record);
    } else {
        if (held.play_sink != target) b.add(Kind::open_play, target);
        if (!(held.record_source == kMonitor && held.record_routed))
            b.add_on(Kind::open_record, kMonitor, true);
    }
    if (wishes.takeover && !held.restricted) take_over(b, snap, held, target);
    plan.look = true;
    plan.publish = Publish::judged;
    return plan;
}

Verdict judge_default(Taken taken, int refusals) {
    Verdict v;
    v.refusals = refusals;
    if (taken == Taken::yes) {
        v.refusals = 0;
        v.moves = true;
    } else if (taken == Taken::no) {
        // A server that has just started may still be restoring the default
        // it remembers, and that can land over ours: one refusal says
        // nothing yet, and the next pass tries again. Only a second one in
        // a row on the same connection means it cannot be set.
        if (++v.refusals < 2)
            v.again = true;
        else
            v.restricted = true;
    }
    return v;  // unknown: the checks said nothing about the server
}

Prompt judge_prompt(bool takeover, const std::string& default_sink, bool asked, bool restricted) {
    Prompt p;
    p.select_output = takeover && !ours_or_sibling(default_sink);
    if (p.select_output && asked && !restricted) {
        // Asked for in this pass and not (or no longer) ours: a refusal
        // waiting for its second try, or a default that moved away again
        // right after the checks saw ours (a session manager restoring the
        // one it remembers). Either counts as one refusal and the next pass
        // tries again; the user is not asked to pick the sink meanwhile.
        p.select_output = false;
        p.again = true;
    }
    return p;
}

}  // namespace audio::detail
