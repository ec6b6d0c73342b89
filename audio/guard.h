// guard — a child process that gives the sound setup back if we die.
//
// While the engine is active the virtual sink is everybody's default output.
// If the program is killed or crashes, the guard notices its pipe closing
// without a goodbye and calls audio::rescue() with the last armed device, so
// the desktop is never left silent. A normal quit says goodbye first and the
// guard ends without touching the server.
//
// Pipe protocol, one line each, terminated by a line feed:
//     "A <sink>"   armed: after a crash make <sink> the default again
//     "D"          disarmed: nothing to do after a crash
//     "Q"          normal quit: do nothing when the pipe closes
// Repeated equal messages are written once.
#pragma once
#include <string>

namespace guard {

// Forks the guard. Call early, before any other thread exists. Without a
// pipe or a fork the program simply runs unguarded.
void start();

void armed(const std::string& sink);  // the virtual sink is in place
void disarmed();                      // the takeover was undone

// Says goodbye and closes the pipe; a second call does nothing.
void stop();

}  // namespace guard
