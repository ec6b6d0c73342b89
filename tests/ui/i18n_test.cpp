// The compiled-in text tables, lookup and the choice of language.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ui/i18n.h"
#include "i18n_data.h"

namespace {

// Compares three layers with each other: the .po files, read again here by po_entries(); the
// generated tables in i18n_data; and the i18n functions that choose a language and look up texts.
// The I18nData tests hold the tables against the files and against the hand-written list kLangs.
// The Language tests go through set_language(), then check what effective_language(), rtl() and
// T() return. The chosen language belongs to the whole process and outlasts a test, so those tests
// set their own, and the one about the state before any choice runs in a new process.
struct Lang {
    const char* code;
    const char* name;
    bool rtl;
};

// The languages in the order of the settings list.
const Lang kLangs[] = {
    {"ar", "العربية", true},
    {"bg", "Български", false},
    {"bn", "বাংলা", false},
    {"ca", "Català", false},
    {"cs", "Čeština", false},
    {"da", "Dansk", false},
    {"de", "Deutsch", false},
    {"el", "Ελληνικά", false},
    {"en", "English", false},
    {"es", "Español", false},
    {"fa", "فارسی", true},
    {"fi", "Suomi", false},
    {"fr", "Français", false},
    {"he", "עברית", true},
    {"hi", "हिन्दी", false},
    {"hr", "Hrvatski", false},
    {"hu", "Magyar", false},
    {"id", "Bahasa Indonesia", false},
    {"it", "Italiano", false},
    {"ja", "日本語", false},
    {"ko", "한국어", false},
    {"lt", "Lietuvių", false},
    {"lv", "Latviešu", false},
    {"ms", "Bahasa Melayu", false},
    {"nb", "Norsk bokmål", false},
    {"ne", "नेपाली", false},
    {"nl", "Nederlands", false},
    {"pl", "Polski", false},
    {"pt", "Português", false},
    {"ro", "Română", false},
    {"ru", "Русский", false},
    {"sk", "Slovenčina", false},
    {"sl", "Slovenščina", false},
    {"sr", "Српски", false},
    {"sv", "Svenska", false},
    {"sw", "Kiswahili", false},
    {"th", "ไทย", false},
    {"tl", "Filipino", false},
    {"tr", "Türkçe", false},
    {"uk", "Українська", false},
    {"ur", "اردو", true},
    {"vi", "Tiếng Việt", false},
    {"zh_TW", "正體中文", false},
    {"zh", "中文", false},
};

// Every "%" sequence in order, as the table generator compares them.
std::vector<std::string> placeholders(const char* s) {
    std::vector<std::string> out;
    for (const char* p = s; *p; ++p) {
        if (*p != '%') continue;
        // Takes the sign and the character after it, or the sign alone at the end of the text:
        // "100 %" gives "%", and "%s of %d" gives "%s", "%d".
        out.emplace_back(p, p[1] ? 2 : 1);
        // Skips the second character, so that "%%" counts as one sequence and its second sign does
        // not start another.
        if (p[1]) ++p;
    }
    return out;
}

bool valid_utf8(const char* s) { return g_utf8_validate(s, -1, nullptr); }

// Returns null for a code that is not in the tables. The tests use the result without a check, so
// the codes they pass must be listed ones.
const i18n_data::Lang* table(const char* code) {
    for (const auto& l : i18n_data::LANGS)
        if (std::strcmp(l.code, code) == 0) return &l;
    return nullptr;
}

// Only VLRA_LANG speaks for the desktop in these tests.
class Language : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears the usual locale variables as well, so that the machine running the tests cannot
        // influence which language is found.
        for (const char* v : {"VLRA_LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            unsetenv(v);
    }
    void TearDown() override { unsetenv("VLRA_LANG"); }
    static void system_language(const char* tag) { setenv("VLRA_LANG", tag, 1); }
};

// The translation files, read here as the source of truth the tables are
// compiled from: key and text of every entry, in file order.
std::vector<std::pair<std::string, std::string>> po_entries(const std::string& code) {
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream in(std::string(TSLY_PO_DIR) + "/" + code + ".po");
    // Only records the failure; the function goes on and returns an empty list, which the callers'
    // count checks then reject.
    EXPECT_TRUE(in) << code << ".po";
    auto quoted = [](const std::string& line, const char* head, std::string* text) {
        // rfind with position 0 tests for a prefix. The space at the end of "msgid " keeps lines
        // such as msgid_plural from matching.
        if (line.rfind(head, 0) != 0) return false;
        std::string q = line.substr(std::strlen(head));
        if (q.size() < 2 || q.front() != '"' || q.back() != '"') return false;
        text->clear();
        // Walks between the quotes, undoing the escapes: \n and \t become the control characters,
        // and any other escaped character stands for itself, as in \" and \\.
        for (size_t i = 1; i + 1 < q.size(); ++i) {
            if (q[i] == '\\' && i + 2 < q.size()) {
                char e = q[++i];
                *text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            } else {
                *text += q[i];
            }
        }
        return true;
    };
    std::string line, key, text;
    while (std::getline(in, line)) {
        if (quoted(line, "msgid ", &key)) continue;
        // The header has an empty msgid, so its msgstr is skipped here. The text is taken from the
        // msgstr line alone, which means an entry has to fit on one line to compare equal.
        if (!key.empty() && quoted(line, "msgstr ", &text)) {
            out.emplace_back(key, text);
            // Forgets the key once it is used, so that one msgid yields at most one entry.
            key.clear();
        }
    }
    return out;
}

TEST(I18nData, KeysAreThoseOfTheEnglishFileSortedForTheBinarySearch) {
    const auto en = po_entries("en");
    // Has to stop the test on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(i18n_data::kKeyCount, int(en.size()));
    for (int i = 0; i < i18n_data::kKeyCount; ++i) EXPECT_EQ(i18n_data::KEYS[i], en[i].first) << i;
    // Strictly less: this rules out duplicates as well as a wrong order. strcmp compares bytes, so
    // the order does not depend on the locale.
    for (int i = 1; i < i18n_data::kKeyCount; ++i)
        EXPECT_LT(std::strcmp(i18n_data::KEYS[i - 1], i18n_data::KEYS[i]), 0) << i;
}

TEST(I18nData, LanguagesInTableOrder) {
    // The number is fixed by hand. Adding a language means changing it and kLangs together, and
    // these checks also keep the loop to 44 inside all three lists.
    ASSERT_EQ(i18n_data::kLangCount, 44);
    ASSERT_EQ(sizeof kLangs / sizeof kLangs[0], 44u);
    const std::vector<i18n::Language>& list = i18n::languages();
    ASSERT_EQ(list.size(), 44u);
    // The same address both times: the list is one shared object, not a new one for each call.
    EXPECT_EQ(&list, &i18n::languages());
    for (int i = 0; i < 44; ++i) {
        SCOPED_TRACE(kLangs[i].code);
        EXPECT_STREQ(i18n_data::LANGS[i].code, kLangs[i].code);
        EXPECT_STREQ(i18n_data::LANGS[i].name, kLangs[i].name);
        EXPECT_EQ(i18n_data::LANGS[i].rtl, kLangs[i].rtl);
        EXPECT_EQ(list[i].code, kLangs[i].code);
        EXPECT_EQ(list[i].name, kLangs[i].name);
        EXPECT_EQ(list[i].rtl, kLangs[i].rtl);
    }
    // Compares addresses, not texts: each entry has to point at the value table of its own
    // language.
    EXPECT_EQ(table("en")->values, i18n_data::VALUES_en);
    EXPECT_EQ(table("de")->values, i18n_data::VALUES_de);
    EXPECT_EQ(table("zh_TW")->values, i18n_data::VALUES_zh_TW);
    EXPECT_EQ(table("ar")->values, i18n_data::VALUES_ar);
}

// Every text of every language is the one its translation file gives for
// the key, the last key as well as the first.
TEST(I18nData, EveryTableHoldsTheTextsOfItsFile) {
    for (const auto& l : i18n_data::LANGS) {
        SCOPED_TRACE(l.code);
        const auto po = po_entries(l.code);
        std::vector<std::string> by_key(i18n_data::kKeyCount);
        int found = 0;
        // Matches by key, not by position, since a file may list its entries in another order than
        // the sorted tables.
        for (const auto& e : po)
            for (int i = 0; i < i18n_data::kKeyCount; ++i)
                if (e.first == i18n_data::KEYS[i]) {
                    by_key[i] = e.second;
                    ++found;
                }
        // Too low if a key is missing from the file, since entries with unknown keys are not
        // counted.
        EXPECT_EQ(found, i18n_data::kKeyCount);
        for (int i = 0; i < i18n_data::kKeyCount; ++i)
            EXPECT_EQ(l.values[i], by_key[i]) << i18n_data::KEYS[i];
    }
}

// Translated, not copied: a sentence (five words or more) in English words
// is a text nobody translated, and a language whose texts are mostly
// English was not translated at all. Single words may be loanwords ("Jazz",
// "Stereo").
TEST(I18nData, EveryLanguageIsTranslated) {
    const char* const* en = table("en")->values;
    auto words = [](const char* s) {
        int n = 0;
        // Counts only spaces followed by something other than a space or the end, so double and
        // trailing spaces add no words: "a b  c " has two such spaces and gives 3.
        for (const char* p = s; *p; ++p) n += *p == ' ' && p[1] && p[1] != ' ';
        return n + 1;
    };
    for (const auto& l : i18n_data::LANGS) {
        if (std::strcmp(l.code, "en") == 0) continue;
        SCOPED_TRACE(l.code);
        int same = 0;
        for (int i = 0; i < i18n_data::kKeyCount; ++i) {
            // Only texts identical to the English ones are looked at. Up to four words may match,
            // but they still count towards the limit of a third below.
            if (std::strcmp(l.values[i], en[i]) != 0) continue;
            ++same;
            EXPECT_LT(words(en[i]), 5) << i18n_data::KEYS[i] << " is still English: " << en[i];
        }
        EXPECT_LE(same, i18n_data::kKeyCount / 3) << "texts left in English";
    }
}

TEST(I18nData, EveryLanguageIsCompleteWithTheEnglishPlaceholders) {
    const char* const* en = table("en")->values;
    for (const auto& l : i18n_data::LANGS) {
        SCOPED_TRACE(l.code);
        ASSERT_NE(l.values, nullptr);
        for (int i = 0; i < i18n_data::kKeyCount; ++i) {
            const char* s = l.values[i];
            ASSERT_NE(s, nullptr) << i18n_data::KEYS[i];
            // strspn gives the length of the leading blanks. It equals the whole length for a text
            // of blanks only and also for an empty one, where both are 0.
            EXPECT_NE(std::strspn(s, " \t\n"), std::strlen(s)) << i18n_data::KEYS[i] << " empty";
            EXPECT_TRUE(valid_utf8(s)) << i18n_data::KEYS[i];
            // Order matters as well as kind: a translation that swaps "%s" and "%d" fails.
            EXPECT_EQ(placeholders(s), placeholders(en[i])) << i18n_data::KEYS[i] << ": " << s;
        }
    }
}

TEST_F(Language, EveryKeyIsFoundInEveryLanguage) {
    for (const auto& l : i18n_data::LANGS) {
        i18n::set_language(l.code);
        // Stops at the first language that cannot be selected, as the lookups after it would all
        // fail too.
        ASSERT_EQ(i18n::effective_language(), l.code);
        EXPECT_EQ(i18n::language(), l.code);
        EXPECT_EQ(i18n::rtl(), l.rtl) << l.code;
        for (int i = 0; i < i18n_data::kKeyCount; ++i)
            EXPECT_EQ(i18n::T(i18n_data::KEYS[i]), l.values[i]) << l.code << " " << i18n_data::KEYS[i];
    }
}

TEST_F(Language, UnknownKeysShowAsThemselves) {
    i18n::set_language("de");
    // Near misses of real keys, differing by case, a trailing space, a missing part or an extra
    // letter, along with strings meant to fall before and after the keys. The comparison is of
    // pointers: T() hands back the very string it was given, so the result lives only as long as
    // the caller's key.
    for (const char* k : {"", "Preset", "preset ", "a", "zzz", "about_", "presets", "thirdparty"})
        EXPECT_EQ(i18n::T(k), k) << '"' << k << '"';
    EXPECT_STREQ(i18n::T(nullptr), "");
    std::string copy = "cancel";  // found by contents, not by address
    EXPECT_STREQ(i18n::T(copy.c_str()), "Abbrechen");
}

TEST_F(Language, SwitchingChangesEveryLaterLookup) {
    i18n::set_language("en");
    EXPECT_STREQ(i18n::T("preset_full"),
                 "You can keep up to 100 presets \u2014 delete one to save a new one");
    i18n::set_language("de");
    EXPECT_STREQ(i18n::T("preset_full"),
                 "H\u00f6chstens 100 Voreinstellungen \u2014 zum Speichern einer neuen erst "
                 "eine l\u00f6schen");
    i18n::set_language("ar");
    EXPECT_TRUE(i18n::rtl());
    // 8 is the position of "cancel" among the sorted keys. A new key that sorts before it moves
    // it, and the other tests that use this index have to follow.
    EXPECT_STREQ(i18n::T("cancel"), table("ar")->values[8]);
}

// The expected codes follow one pattern: the tag is tried with "-" read as "_", then its language
// part alone, and English is the last resort. So "zh-TW" gives zh_TW, "zh_HK" gives zh, and
// "nn_NO" gives en. Case counts: "DE" is unknown, and "zh_tw" only matches as zh. Of a list such
// as "fr:de" the first entry is used. An explicit setting never falls back to the desktop: "xx" on
// de_DE is English, while an empty setting behaves like "auto".
TEST_F(Language, SettingsAndLocalesResolve) {
    struct Case {
        const char* setting;
        const char* system;  // VLRA_LANG, or null for none at all
        const char* code;    // chosen
    } cases[] = {
        {"auto", "de_AT", "de"},       {"auto", "de_DE.UTF-8", "de"}, {"auto", "de", "de"},
        {"auto", "zh_TW", "zh_TW"},    {"auto", "zh-TW", "zh_TW"},    {"auto", "zh_HK", "zh"},
        {"auto", "zh_CN", "zh"},       {"auto", "zh_SG", "zh"},       {"auto", "pt_BR", "pt"},
        {"auto", "nb_NO", "nb"},       {"auto", "nn_NO", "en"},       {"auto", "no", "en"},
        {"auto", "fil", "en"},         {"auto", "DE", "en"},          {"auto", "de-AT", "de"},
        {"auto", "sr_RS@latin", "sr"}, {"auto", "fr:de", "fr"},       {"auto", "C", "en"},
        {"auto", nullptr, "en"},       {"auto", "ar_EG", "ar"},       {"", "fr_FR", "fr"},
        {"de", "fr_FR", "de"},         {"zh_TW", "de", "zh_TW"},      {"zh-TW", "de", "zh_TW"},
        {"pt_BR", "de", "pt"},         {"xx", "de_DE", "en"},         {"DE", "de", "en"},
        {"english", "de", "en"},       {"_de", "de", "en"},           {"zh_tw", "de", "zh"},
        {"auto", "zh-Hant-TW", "zh"},  {"auto", "sr_Latn_RS", "sr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.setting << "\" on "
                                          << (c.system ? c.system : "(none)"));
        // Both branches are needed because the variable keeps its value from the previous case. It
        // is set before set_language(), so the choice is made with it in place.
        if (c.system) system_language(c.system);
        else unsetenv("VLRA_LANG");
        i18n::set_language(c.setting);
        EXPECT_EQ(i18n::effective_language(), c.code);
        // language() reports the setting as it was given, even an unknown one, and not the
        // language it led to; only the empty setting is turned into "auto".
        EXPECT_EQ(i18n::language(), *c.setting ? c.setting : "auto");
        EXPECT_EQ(i18n::rtl(), table(c.code)->rtl);
        EXPECT_EQ(i18n::T("cancel"), table(c.code)->values[8]);
    }
}

TEST_F(Language, BeforeAnyChoiceTheDesktopLanguageIsTaken) {
    // In a freshly started child: no language is chosen there yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program afresh, whereas a plain fork would inherit the
    // language chosen by earlier tests. Failed expectations in the child would not reach the
    // parent, so the results are gathered in `ok` and passed on as the exit status. The variable
    // is set after a first query and must still take effect: until set_language() is called, an
    // earlier answer must not be kept.
    EXPECT_EXIT(
        {
            bool ok = i18n::effective_language() == "en" && !i18n::rtl() &&
                      i18n::language() == "auto";
            system_language("fa_IR");
            ok = ok && std::strcmp(i18n::T("cancel"), table("fa")->values[8]) == 0;
            ok = ok && i18n::effective_language() == "fa" && i18n::rtl();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
