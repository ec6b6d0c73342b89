// audio/native.h — engine-internal: the sound path inside PipeWire's graph
// (pw_road.cpp), the road taken where the server is PipeWire and its native
// socket can be reached.
//
// There the virtual sink is this program's own node: a capture stream of
// class Audio/Sink named kSinkName, whose realtime process callback
// equalises each cycle's block and queues it straight into a playback
// stream to the real device (the wiring of a loopback: playback connected
// first, both streams in one node group and link group, so one driver runs
// them in the same cycle and the session manager never links one to the
// other). Nothing is recorded or played back over the PulseAudio protocol,
// no second driver exists, and no quantum is asked for. The control
// connection (control.cpp, sink.cpp) stays on the PulseAudio protocol for
// everything else: the default, moving streams, mute, devices, and the
// spectrum in bypass.
//
// Locks: every call below is made by the control thread with the PulseAudio
// main loop's lock held; inside, the PipeWire thread loop's lock is taken
// (never the other way round). The graph's data thread shares nothing
// with the rest but what is handed over by a blocking invoke on its loop,
// the curve slot, the tap and the counters.
#pragma once
#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace audio::detail::native {

// The environment variable that forces one road: "pulse" or "pipewire".
constexpr const char* kRoadVariable = "TESSALY_AUDIO_ROAD";

// Which road this pass takes: PipeWire's graph when the server is PipeWire
// (`pipewire`), reached locally (`local`) and its native socket answers, or
// when forced; else the PulseAudio protocol. Connects (or reconnects after
// a lost server) as needed; logs the road whenever it changes.
bool choose(bool pipewire, bool local);

// Whether the graph's road is possible at all here: not forced off, and a
// PipeWire socket exists where the native connection would look. Cheap, no
// connection; false means the PulseAudio road for sure.
bool may_take_graph();

// The sink node exists and is in the graph.
bool sink_open();
// Creates the sink node if it is not there; waits (bounded) until the
// PulseAudio service lists it. False when it cannot be created.
bool open_sink();
// The playback stream to the sink named `target`, replaced when the target
// changes. False when it does not start within 3 s.
bool open_play(const std::string& target);
const std::string& play_target();
// The playback stream is up (connecting, paused or streaming).
bool playing();
// Both streams go: the node leaves the graph (bypass, teardown).
void close();
// At the engine's end: the streams, the connection and the threads.
void shutdown();

// The cycles the graph moved on from without the sink node, seen from the
// graph's clock at two blocks in a row: the start time of the cycle the
// previous block was taken in, its length in frames (at `rate`) and that of
// the block before it (0: none), the start time read when the next block is
// taken (0: none before), and whether the previous block already counted.
// The next cycle in order starts one block later; where the quantum just
// changed, the clock follows the blocks a cycle later (the first block of a
// smaller quantum still fills a cycle of the old length), so the longer of
// the two blocks stands for the cycle. A block taken only once the graph
// had started a later cycle reads that cycle's time: a start further on by
// a few blocks counts the cycles in between, and the block after it then
// reads the same time again (counted already). The same time again after
// blocks in order: the block before came a cycle late. A longer pause (the
// graph stood still, or its driver changed) counts nothing.
uint64_t cycles_missed(int64_t prev_ns, uint32_t prev_frames, uint32_t before_frames, uint32_t rate, int64_t now_ns,
                       bool prev_counted);

}  // namespace audio::detail::native
