// guard — a child process that gives the sound setup back if we die.
//
// While the engine is active the virtual sink is everybody's default output.
// If the program is killed or crashes, the guard notices its pipe closing
// without a goodbye and calls audio::rescue() with the last armed device, so
// the desktop is never left silent. A normal quit says goodbye first and the
// guard ends without touching the server.
//
// When the sink is our own node in PipeWire's graph, the guard does not wait
// for the pipe: the kernel closes a dead program's files only after tearing
// down its memory, and until then the dead node holds the player's sound.
// The program holds a robust mutex shared with the guard from start() on;
// its release at the death of the thread that called start() makes the
// guard end the program's PipeWire connection at once.
//
// Pipe protocol, one line each, terminated by a line feed:
//     "A <sink>"   armed: after a crash make <sink> the default again
//     "N <sink>"   the same, the virtual sink being our own node in the
//                  graph (it dies with us; see audio::rescue's own_node)
//     "D"          disarmed: nothing to do after a crash
//     "Q"          normal quit: do nothing when the pipe closes
// Repeated equal messages are written once.
#pragma once
#include <string>

namespace guard {

// Forks the guard. Call early, before any other thread exists, from the
// thread that lives as long as the program (the main thread). Without a
// pipe or a fork the program simply runs unguarded.
void start();

// The virtual sink is in place; own_node: it is our node in the graph.
void armed(const std::string& sink, bool own_node);
void disarmed();                      // the takeover was undone

// Says goodbye and closes the pipe; a second call does nothing.
void stop();

}  // namespace guard
