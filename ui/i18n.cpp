// i18n — lookup in the generated tables and the choice of language.
#include "ui/i18n.h"

#include <cstring>

#include "gfx/gfx.h"
#include "i18n_data.h"
#include "store/paths.h"

namespace i18n {
namespace {

// The language asked for and the table it resolved to, set together.
struct Choice {
    std::string setting = "auto";          // a code or "auto"
    const i18n_data::Lang* lang = nullptr;  // null until the first choice
    std::string code = "en";               // lang's code
};
Choice g_choice;

// A locale name ("de_AT", "zh-TW") to one of the languages, or null.
const i18n_data::Lang* resolve(const std::string& name) {
    if (name.empty()) return nullptr;
    std::string s = name;
    for (char& c : s)
        if (c == '-') c = '_';
    for (const auto& l : i18n_data::LANGS)
        if (s == l.code) return &l;
    size_t cut = s.find('_');
    if (cut == std::string::npos) return nullptr;
    s.resize(cut);
    for (const auto& l : i18n_data::LANGS)
        if (s == l.code) return &l;
    return nullptr;
}

const i18n_data::Lang* english() {
    for (const auto& l : i18n_data::LANGS)
        if (std::strcmp(l.code, "en") == 0) return &l;
    return &i18n_data::LANGS[0];  // not reached: the generator insists on en
}

}  // namespace

const char* T(const char* key) {
    if (!key) return "";
    if (!g_choice.lang) set_language("auto");
    int lo = 0, hi = i18n_data::kKeyCount - 1;
    while (lo <= hi) {
        int probe = (lo + hi) / 2;
        int c = std::strcmp(key, i18n_data::KEYS[probe]);
        if (c == 0) return g_choice.lang->values[probe];
        if (c < 0) hi = probe - 1;
        else lo = probe + 1;
    }
    return key;
}

void set_language(const std::string& setting) {
    g_choice.setting = setting.empty() ? "auto" : setting;
    const i18n_data::Lang* l = g_choice.setting == "auto" ? resolve(paths::system_language())
                                                          : resolve(g_choice.setting);
    g_choice.lang = l ? l : english();
    g_choice.code = g_choice.lang->code;
    // Text layout follows the language, so that Han characters take the
    // forms of the language shown ("zh" is the simplified-Chinese table).
    std::string tag = g_choice.code == "zh" ? "zh-CN" : g_choice.code;
    for (char& c : tag)
        if (c == '_') c = '-';
    gfx::set_language(tag);
    gfx::set_direction(g_choice.lang->rtl);
}

const std::string& language() { return g_choice.setting; }
bool rtl() { return g_choice.lang && g_choice.lang->rtl; }

const std::vector<Language>& languages() {
    static const std::vector<Language> list = [] {
        std::vector<Language> v;
        v.reserve(i18n_data::kLangCount);
        for (const auto& l : i18n_data::LANGS) v.push_back({l.code, l.name, l.rtl});
        return v;
    }();
    return list;
}

}  // namespace i18n
