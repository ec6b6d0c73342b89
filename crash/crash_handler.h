// crash_handler — the program's side of crash reporting.
//
// The rest of the program hands its descriptions (graphics, audio, system)
// to this module; a crash report written later carries the latest of each.
// Every function is callable from any thread.
#pragma once
#include <string>
#include <vector>

namespace crash_handler {

// The audio description (server line, then outputs, then inputs). Only when
// the lines differ from the previous call: each is logged as "Audio: " +
// line (info) and the text is kept for the report. The engine calls this
// after every control pass, so the log shows the hardware once per change.
void record_audio(const std::vector<std::string>& lines);

}  // namespace crash_handler
