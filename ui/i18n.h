// i18n — the interface texts in 44 languages, compiled in.
//
// Every visible text is looked up by key with T(), in the language chosen by
// set_language(). The setting is "auto" (the desktop's language) or a code
// from languages(); anything that matches no language gives English. A key
// without an entry shows as itself, so a missing text is visible but
// harmless. Texts keep the placeholders ("%s", "%d") of their English text
// in number and order. Right-to-left languages are shaped by pango; the
// views keep their layout and mirror only what belongs to a text's reading
// direction (the crash note's mark before its title, the undo row's action
// after its sentence, the about column's addresses after their label).
//
// GUI thread, except languages(), which is safe from any thread.
#pragma once
#include <string>
#include <vector>

namespace i18n {

struct Language {
    std::string code;  // "de", "zh_TW"
    std::string name;  // the language's own name: "Deutsch"
    bool rtl;          // written right to left
};

// The text of `key` in the current language; static storage, never freed.
// Unknown keys return `key` itself, null returns "". Chooses "auto" first if
// no language was set yet.
const char* T(const char* key);

// "auto" (also "") follows paths::system_language(); otherwise a code.
// Locale names resolve case-sensitively, "-" read as "_": first the whole
// name (zh_TW, zh-TW), then the part before "_" (de_AT -> de, pt_BR -> pt,
// zh_HK -> zh). No match gives English.
void set_language(const std::string& setting);

const std::string& language();            // the setting as last set ("auto", "xx" …)
const std::string& effective_language();  // the code in use; "en" until chosen
bool rtl();                               // of the language in use; false until chosen

// All languages in the order of the settings list.
const std::vector<Language>& languages();

}  // namespace i18n
