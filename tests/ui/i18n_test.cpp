// The compiled-in text tables, lookup and the choice of language.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ui/i18n.h"
#include "i18n_data.h"

namespace {

struct Text {
    const char* key;
    const char* en;
    const char* de;
};
struct Lang {
    const char* code;
    const char* name;
    bool rtl;
};

// The keys with their English and German texts, and the languages in the
// order of the settings list.
const Text kTexts[] = {
    {"about",
     "About",
     "Über"},
    {"about_disclaimer",
     "This software is provided \"as is\", without warranty of any kind, express or implied. Use at your own risk. The author shall not be liable for any damages arising from the use of this software.",
     "Diese Software wird ohne jegliche Gewährleistung bereitgestellt, weder ausdrücklich noch stillschweigend. Die Nutzung erfolgt auf eigene Gefahr. Der Autor übernimmt keine Haftung für Schäden, die aus der Nutzung dieser Software entstehen."},
    {"about_disclaimer_title",
     "Disclaimer",
     "Haftungsausschluss"},
    {"about_report_bug",
     "Report a bug:",
     "Fehler melden:"},
    {"about_tagline",
     "Equalizer for the whole system, with a live spectrum of what you hear.",
     "Equalizer für das ganze System, mit Live-Spektrum des laufenden Tons."},
    {"about_version",
     "Version %s (Build %s)",
     "Version %s (Build %s)"},
    {"appearance",
     "Appearance",
     "Darstellung"},
    {"autostart",
     "Start at login",
     "Beim Anmelden starten"},
    {"cancel",
     "Cancel",
     "Abbrechen"},
    {"channel",
     "Channel",
     "Kanal"},
    {"channel_left",
     "Left",
     "Links"},
    {"channel_right",
     "Right",
     "Rechts"},
    {"channel_stereo",
     "Stereo",
     "Stereo"},
    {"close",
     "Close",
     "Schließen"},
    {"compact",
     "Compact view",
     "Kompaktansicht"},
    {"compact_hint",
     "Double-click for the full view",
     "Doppelklick für die volle Ansicht"},
    {"crash_discard",
     "Discard",
     "Verwerfen"},
    {"crash_send",
     "Send report",
     "Bericht senden"},
    {"crash_text",
     "A report was saved. Sending it helps fix the problem — your mail program opens with the report, nothing is sent automatically.",
     "Ein Bericht wurde gespeichert. Ihn zu senden hilft, den Fehler zu beheben — das Mailprogramm öffnet sich mit dem Bericht, nichts geht von selbst hinaus."},
    {"crash_title",
     "The program crashed last time",
     "Das Programm ist beim letzten Mal abgestürzt"},
    {"delete",
     "Delete",
     "Löschen"},
    {"device",
     "Output device",
     "Ausgabegerät"},
    {"device_follow",
     "System default",
     "Standardgerät des Systems"},
    {"eq_on_start",
     "Equalizer active at start",
     "Equalizer beim Start aktiv"},
    {"err_no_device",
     "Output device not available",
     "Ausgabegerät nicht verfügbar"},
    {"generic_name",
     "Audio equalizer",
     "Audio-Equalizer"},
    {"hint_reset",
     "Double-click a slider to reset it",
     "Doppelklick auf einen Regler setzt ihn zurück"},
    {"import_unusable",
     "This file cannot be used as a preset",
     "Diese Datei lässt sich nicht als Voreinstellung verwenden"},
    {"language",
     "Language",
     "Sprache"},
    {"language_auto",
     "Automatic",
     "Automatisch"},
    {"mac_capture_reason",
     "The equalizer processes the sound of your apps before it reaches the speakers and shows its spectrum. Nothing is recorded or stored.",
     "Der Equalizer bearbeitet den Ton der Programme, bevor er die Lautsprecher erreicht, und zeigt sein Spektrum an. Nichts wird aufgenommen oder gespeichert."},
    {"menu_about",
     "About %s",
     "Über %s"},
    {"menu_hide",
     "Hide %s",
     "%s ausblenden"},
    {"menu_quit",
     "Quit %s",
     "%s beenden"},
    {"on_top",
     "Keep compact view on top",
     "Kompaktansicht immer im Vordergrund"},
    {"power_off",
     "Off",
     "Aus"},
    {"power_on",
     "On",
     "An"},
    {"preamp",
     "Preamp",
     "Vorverst."},
    {"preset",
     "Preset",
     "Voreinstellung"},
    {"preset_bass",
     "Bass boost",
     "Bass-Boost"},
    {"preset_classical",
     "Classical",
     "Klassik"},
    {"preset_custom",
     "Custom",
     "Eigene"},
    {"preset_default_name",
     "My setting %d",
     "Meine Einstellung %d"},
    {"preset_electronic",
     "Electronic",
     "Elektronisch"},
    {"preset_flat",
     "Flat",
     "Linear"},
    {"preset_full",
     "You can keep up to 100 presets — delete one to save a new one",
     "Höchstens 100 Voreinstellungen — zum Speichern einer neuen erst eine löschen"},
    {"preset_jazz",
     "Jazz",
     "Jazz"},
    {"preset_loudness",
     "Loudness",
     "Loudness"},
    {"preset_modified",
     "modified",
     "geändert"},
    {"preset_name",
     "Name",
     "Name"},
    {"preset_overwrite",
     "Replaces the preset with the same name",
     "Ersetzt die gleichnamige Voreinstellung"},
    {"preset_pop",
     "Pop",
     "Pop"},
    {"preset_rock",
     "Rock",
     "Rock"},
    {"preset_standard",
     "Standard",
     "Standard"},
    {"preset_treble",
     "Treble boost",
     "Höhen-Boost"},
    {"preset_vocal",
     "Vocals",
     "Stimme"},
    {"presets_builtin",
     "Built-in",
     "Mitgeliefert"},
    {"presets_user",
     "My presets",
     "Eigene Voreinstellungen"},
    {"remove_filter",
     "Remove from Windows",
     "Aus Windows entfernen"},
    {"remove_filter_hint",
     "Before uninstalling: takes the equalizer out of the Windows audio service and turns off starting at login.",
     "Vor dem Deinstallieren: nimmt den Equalizer aus dem Windows-Audiodienst und schaltet den Autostart aus."},
    {"reset",
     "Reset",
     "Zurücksetzen"},
    {"save",
     "Save",
     "Speichern"},
    {"save_preset",
     "Save preset",
     "Voreinstellung speichern"},
    {"settings",
     "Settings",
     "Einstellungen"},
    {"spectrum",
     "Spectrum",
     "Spektrum"},
    {"status_active",
     "Active — all sound passes through the equalizer",
     "Aktiv — der gesamte Ton läuft durch den Equalizer"},
    {"status_bypass",
     "Off — sound goes straight to the device",
     "Aus — der Ton geht direkt ans Gerät"},
    {"status_connecting",
     "Connecting to the sound server …",
     "Verbinde mit dem Tonserver …"},
    {"status_no_server",
     "No sound server reachable",
     "Kein Tonserver erreichbar"},
    {"status_other_instance",
     "Already running in another installation — close it there to use this one",
     "Läuft bereits in einer anderen Installation — dort beenden, um diese zu nutzen"},
    {"status_permission_needed",
     "No access to system audio — click here to allow it in System Settings",
     "Kein Zugriff auf den Systemton — hier klicken und in den Systemeinstellungen erlauben"},
    {"status_select_output",
     "To use it, choose “Tessaly” as the output in your sound settings",
     "Zum Nutzen in den Toneinstellungen „Tessaly“ als Ausgabe wählen"},
    {"status_setup_needed",
     "Not set up for this device yet — click here to set it up",
     "Für dieses Gerät noch nicht eingerichtet — hier klicken zum Einrichten"},
    {"theme_dark",
     "Dark",
     "Dunkel"},
    {"theme_light",
     "Light",
     "Hell"},
    {"third_party",
     "Third-party components:",
     "Fremde Komponenten:"},
    {"third_party_licenses",
     "libsodium (ISC license), SDL2 (zlib license), cairo (LGPL-2.1 or MPL-1.1), Pango and GLib (LGPL-2.1 or later), libpulse (LGPL-2.1 or later)",
     "libsodium (ISC-Lizenz), SDL2 (zlib-Lizenz), cairo (LGPL-2.1 oder MPL-1.1), Pango und GLib (LGPL-2.1 oder neuer), libpulse (LGPL-2.1 oder neuer)"},
};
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
        out.emplace_back(p, p[1] ? 2 : 1);
        if (p[1]) ++p;
    }
    return out;
}

bool valid_utf8(const char* s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        int n = *p < 0x80 ? 0 : (*p >> 5) == 6 ? 1 : (*p >> 4) == 14 ? 2 : (*p >> 3) == 30 ? 3 : -1;
        if (n < 0) return false;
        ++p;
        for (int i = 0; i < n; ++i, ++p)
            if ((*p & 0xC0) != 0x80) return false;
    }
    return true;
}

const i18n_data::Lang* table(const char* code) {
    for (const auto& l : i18n_data::LANGS)
        if (std::strcmp(l.code, code) == 0) return &l;
    return nullptr;
}

// Only VLRA_LANG speaks for the desktop in these tests.
class Language : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"VLRA_LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            unsetenv(v);
    }
    void TearDown() override { unsetenv("VLRA_LANG"); }
    static void system_language(const char* tag) { setenv("VLRA_LANG", tag, 1); }
};

TEST(I18nData, KeysAreSortedForTheBinarySearch) {
    ASSERT_EQ(i18n_data::kKeyCount, 77);
    const int n = sizeof kTexts / sizeof kTexts[0];
    ASSERT_EQ(n, 77);
    for (int i = 0; i < n; ++i) EXPECT_STREQ(i18n_data::KEYS[i], kTexts[i].key) << i;
    for (int i = 1; i < n; ++i)
        EXPECT_LT(std::strcmp(i18n_data::KEYS[i - 1], i18n_data::KEYS[i]), 0) << i;
    EXPECT_STREQ(i18n_data::KEYS[38], "preset");  // the first probe
}

TEST(I18nData, LanguagesInTableOrder) {
    ASSERT_EQ(i18n_data::kLangCount, 44);
    ASSERT_EQ(sizeof kLangs / sizeof kLangs[0], 44u);
    const std::vector<i18n::Language>& list = i18n::languages();
    ASSERT_EQ(list.size(), 44u);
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
    EXPECT_EQ(table("en")->values, i18n_data::VALUES_en);
    EXPECT_EQ(table("de")->values, i18n_data::VALUES_de);
    EXPECT_EQ(table("zh_TW")->values, i18n_data::VALUES_zh_TW);
    EXPECT_EQ(table("ar")->values, i18n_data::VALUES_ar);
}

TEST(I18nData, EnglishAndGermanTexts) {
    for (int i = 0; i < 76; ++i) {
        EXPECT_STREQ(table("en")->values[i], kTexts[i].en) << kTexts[i].key;
        EXPECT_STREQ(table("de")->values[i], kTexts[i].de) << kTexts[i].key;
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
            EXPECT_NE(std::strspn(s, " \t\n"), std::strlen(s)) << i18n_data::KEYS[i] << " empty";
            EXPECT_TRUE(valid_utf8(s)) << i18n_data::KEYS[i];
            EXPECT_EQ(placeholders(s), placeholders(en[i])) << i18n_data::KEYS[i] << ": " << s;
        }
    }
}

TEST_F(Language, EveryKeyIsFoundInEveryLanguage) {
    for (const auto& l : i18n_data::LANGS) {
        i18n::set_language(l.code);
        EXPECT_EQ(i18n::language(), l.code);
        EXPECT_EQ(i18n::rtl(), l.rtl) << l.code;
        for (int i = 0; i < i18n_data::kKeyCount; ++i)
            EXPECT_EQ(i18n::T(i18n_data::KEYS[i]), l.values[i]) << l.code << " " << i18n_data::KEYS[i];
    }
}

TEST_F(Language, UnknownKeysShowAsThemselves) {
    i18n::set_language("de");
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
    EXPECT_STREQ(i18n::T("cancel"), table("ar")->values[8]);
}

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
        if (c.system) system_language(c.system);
        else unsetenv("VLRA_LANG");
        i18n::set_language(c.setting);
        EXPECT_EQ(i18n::language(), *c.setting ? c.setting : "auto");
        EXPECT_EQ(i18n::rtl(), table(c.code)->rtl);
        EXPECT_EQ(i18n::T("cancel"), table(c.code)->values[8]);
    }
}

TEST_F(Language, BeforeAnyChoiceTheDesktopLanguageIsTaken) {
    // In a freshly started child: no language is chosen there yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = !i18n::rtl() && i18n::language() == "auto";
            system_language("fa_IR");
            ok = ok && std::strcmp(i18n::T("cancel"), table("fa")->values[8]) == 0;
            ok = ok && i18n::rtl();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
