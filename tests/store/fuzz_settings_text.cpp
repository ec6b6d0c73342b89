// The settings parser on arbitrary text: no input may crash, hang or leak,
// every result keeps the record's invariants, and writing the result and
// reading it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "store/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Settings s = settings::deserialize(std::string((const char*)data, size));
    fuzz_check::record_ok(s);
    fuzz_check::stable(s);
    return 0;
}
