#include "settings.h"

#include "seal.h"

namespace settings {

void seal_selftest(bool* round_trip, bool* tamper_detected) {
    const std::string sample = std::string("Tessaly settings \x01\x02 ") + "\xC3\x84\xC3\x96\xC3\x9C";
    std::string env = seal::encrypt(sample);
    std::string out;
    const int rc = seal::decrypt(env, &out);
    if (round_trip) *round_trip = rc == 0 && out == sample;
    env.back() ^= 0x01;
    if (tamper_detected) *tamper_detected = seal::decrypt(env, nullptr) == 2;
}

}  // namespace settings
