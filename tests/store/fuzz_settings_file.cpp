// Arbitrary bytes as a settings file: opened by the seal and parsed, and
// loaded through settings::load from a private configuration folder.
// Also seals the bytes as a text and checks that the envelope opens to exactly
// them and that a damaged or truncated copy is refused.
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "../test_util.h"
#include "fuzz_check.h"
#include "store/seal.h"
#include "store/settings.h"

namespace {

using fuzz_check::require;

std::string g_dir;
std::string g_file;

void remove_dir() {
    nftw(g_dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    require(f != nullptr);
    require(fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    fclose(f);
}

using test_util::exists;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/tsly-fuzz-XXXXXX";
    require(mkdtemp(tmpl) != nullptr);
    g_dir = tmpl;
    setenv("XDG_CONFIG_HOME", g_dir.c_str(), 1);
    g_file = settings::file_path();
    atexit(remove_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes((const char*)data, size);

    // The bytes as an envelope.
    std::string text = "left over";
    const int rc = seal::decrypt(bytes, &text);
    require((rc == 1) == bytes.empty());
    require(rc == 0 || rc == 1 || rc == 2);
    if (rc != 0) require(text.empty());
    Settings direct;
    if (rc == 0) {
        direct = settings::deserialize(text);
        fuzz_check::record_ok(direct);
    }

    // The same bytes as the settings file.
    write_file(g_file, bytes);
    const Settings loaded = settings::load();
    fuzz_check::record_ok(loaded);
    require(settings::serialize(loaded) == settings::serialize(direct));
    require(exists(g_file) == (rc != 2));
    require(exists(g_file + ".manipuliert") == (rc == 2));
    remove((g_file + ".manipuliert").c_str());

    // The bytes as the text inside a genuine envelope.
    const std::string env = seal::encrypt(bytes);
    require(env.size() == bytes.size() + 45 && env.compare(0, 4, "VLRA") == 0);
    require(seal::decrypt(env, &text) == 0 && text == bytes);
    fuzz_check::record_ok(settings::deserialize(text));
    if (size > 0) {
        std::string bent = env;
        bent[(size_t)data[0] * 131 % env.size()] ^= (char)(1u << (data[size - 1] & 7));
        require(seal::decrypt(bent, &text) == 2 && text.empty());
        const size_t cut = (size_t)data[size / 2] % env.size();
        require(seal::decrypt(env.substr(0, cut), &text) == (cut == 0 ? 1 : 2));
    }
    return 0;
}
