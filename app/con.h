// con — console output for the command line. Unbuffered writes to standard
// output (eprint: standard error), repeated after partial writes; no lock.
#pragma once
#include <string>

namespace con {

void print(const std::string& text);
void eprint(const std::string& text);
// printf-style; prints nothing when the result is empty or formatting fails.
void printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace con
