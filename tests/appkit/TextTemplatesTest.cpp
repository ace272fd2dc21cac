/*
 * Checks the translation table and the three steps built around it: choosing a language from the
 * environment or a preferred list, looking up a source text, and filling its placeholders. The
 * table is tested by structure for each language and by wording for a few rows. Lookup is exact
 * and gives the source text back when nothing matches, so callers must translate the template
 * first and fill it afterwards.
 */
#include "appkit/TextTemplates.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace appkit = brightloom::appkit;

namespace
{
/** The placeholder names of a text, in order ("{name}" with a name of letters only). */
std::multiset<std::string> placeholders (const std::string& text)
{
    // A multiset ignores order but keeps counts, so a translation may move a placeholder but
    // neither drop nor repeat one.
    std::multiset<std::string> names;
    // The search resumes one past the opening brace and not after the closing one, so "{{a}"
    // yields both "{a" and "a".
    for (std::size_t open = text.find ('{'); open != std::string::npos; open = text.find ('{', open + 1))
    {
        const auto close = text.find ('}', open);
        if (close != std::string::npos)
            names.insert (text.substr (open + 1, close - open - 1));
    }
    return names;
}
} // namespace

TEST (TextTemplates, EveryLanguageTranslatesEveryRowKeepingItsPlaceholders)
{
    // The position counts as well as the content: English has to come first, because the loop
    // below skips index 0.
    const char* const order[] = { "en", "de", "uk", "ru", "cs", "es", "fr", "it", "pl", "pt", "ro", "tr" };
    // An assertion and not an expectation, since order[l] would be read out of bounds if the table
    // had more languages.
    ASSERT_EQ (appkit::languageCount(), std::size (order));
    ASSERT_EQ (appkit::sourceTextCount(), 17u);
    EXPECT_EQ (appkit::languages()[0].count, 0u); // English passes texts through

    for (std::size_t l = 0; l < appkit::languageCount(); ++l)
    {
        const auto& language = appkit::languages()[l];
        EXPECT_STREQ (language.code, order[l]);
        if (l == 0)
            continue;
        // Stops here on a mismatch, because the row index is also used on sourceTexts().
        ASSERT_EQ (language.count, appkit::sourceTextCount()) << language.code;
        // A repeated translation makes this set smaller than the row count: 17 rows with one
        // repeat would leave 16.
        std::set<std::string> distinct;
        for (std::size_t i = 0; i < language.count; ++i)
        {
            const auto& pair = language.pairs[i];
            // Rows stand in the same order as the source texts, so index i means the same text in
            // each language.
            EXPECT_STREQ (pair.source, appkit::sourceTexts()[i]) << language.code << " row " << i + 1;
            EXPECT_EQ (placeholders (pair.text), placeholders (pair.source)) << language.code << " row " << i + 1;
            // 100000 is an upper bound on the bytes examined; the check ends earlier at the
            // terminating null.
            EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (pair.text, 100000)) << language.code << " row " << i + 1;
            EXPECT_STRNE (pair.text, "") << language.code << " row " << i + 1;
            distinct.insert (pair.text);
        }
        EXPECT_EQ (distinct.size(), language.count) << language.code << ": two rows share a translation";
    }
}

TEST (TextTemplates, TranslationsOfTheRowsGivenForEveryLanguage)
{
    struct Row { const char* code; const char* check; const char* upToDate; const char* available; };
    const Row rows[] = {
        { "de", "Nach Updates suchen", "Aktuell", "Update verfügbar: v{version}, herunterladen" },
        { "uk", "Перевірити оновлення", "Остання версія", "Є оновлення: v{version}, завантажити" },
        { "ru", "Проверить обновления", "Последняя версия", "Есть обновление: v{version}, скачать" },
        { "cs", "Zkontrolovat aktualizace", "Aktuální", "Je dostupná aktualizace: v{version}, stáhnout" },
        { "es", "Buscar actualizaciones", "Actualizado", "Actualización disponible: v{version}, descargar" },
        { "fr", "Rechercher des mises à jour", "À jour", "Mise à jour disponible : v{version}, télécharger" },
        { "it", "Cercare aggiornamenti", "Aggiornato", "Aggiornamento disponibile: v{version}, scaricare" },
        { "pl", "Sprawdź aktualizacje", "Aktualna wersja", "Dostępna aktualizacja: v{version}, pobierz" },
        { "pt", "Procurar atualizações", "Atualizado", "Atualização disponível: v{version}, baixar" },
        { "ro", "Caută actualizări", "La zi", "Actualizare disponibilă: v{version}, descarcă" },
        { "tr", "Güncellemeleri denetle", "Güncel", "Güncelleme var: v{version}, indir" },
    };
    for (const auto& r : rows)
    {
        // The expected texts are UTF-8 bytes and need fromUTF8, as juce::String's plain char
        // constructor is meant for ASCII.
        EXPECT_EQ (appkit::translate ("Check for updates", r.code), juce::String::fromUTF8 (r.check)) << r.code;
        EXPECT_EQ (appkit::translate ("Up to date", r.code), juce::String::fromUTF8 (r.upToDate)) << r.code;
        EXPECT_EQ (appkit::translate ("Update available: v{version}, download", r.code), juce::String::fromUTF8 (r.available))
            << r.code;
    }
}

TEST (TextTemplates, OnlyExactSourceTextsAreTranslated)
{
    // The literal is split because a hex escape takes in each hex digit that follows, and the "e"
    // of "en" would become part of \x9f.
    EXPECT_EQ (appkit::translate ("Close", "de"), "Schlie\xc3\x9f" "en");
    EXPECT_EQ (appkit::translate ("close", "de"), "close");   // case matters
    EXPECT_EQ (appkit::translate ("Close ", "de"), "Close ");  // no trimming
    EXPECT_EQ (appkit::translate ("Not in the table", "de"), "Not in the table");
    EXPECT_EQ (appkit::translate (nullptr, "de"), "");
    EXPECT_EQ (appkit::translate ("Close", "xx"), "Close");    // unknown language
    for (std::size_t i = 0; i < appkit::sourceTextCount(); ++i) // English gives every text back
        EXPECT_EQ (appkit::translate (appkit::sourceTexts()[i], "en"), juce::String::fromUTF8 (appkit::sourceTexts()[i]));
    EXPECT_EQ (appkit::translate ("Check for updates", "en"), "Check for updates");

    EXPECT_NE (appkit::findLanguage ("de"), nullptr);
    // Codes are matched exactly, without trimming or case folding; systemLanguage has to normalise
    // a code before it gets here.
    EXPECT_EQ (appkit::findLanguage ("de "), nullptr);
    EXPECT_EQ (appkit::findLanguage ("DE"), nullptr);
    EXPECT_EQ (appkit::findLanguage (""), nullptr);

    // The language in use is worked out once and is one of the table's.
    const auto current = appkit::currentLanguage();
    EXPECT_NE (appkit::findLanguage (current), nullptr);
    EXPECT_EQ (appkit::currentLanguage(), current);
}

TEST (TextTemplates, SystemLanguageFromThePreferredList)
{
    struct Case { juce::StringArray preferred; const char* expected; };
    // Just the first entry decides: { "xx-DE", "de" } gives "en" although "de" is in the table.
    // The part after "-" or "_" is cut and case is ignored, so "EN-us" becomes "en".
    const Case cases[] = {
        { { "de-AT" }, "de" }, { { "pt_BR" }, "pt" }, { { "zh-Hans" }, "en" }, { { "EN-us" }, "en" },
        { { "" }, "en" },      { {}, "en" },          { { "uk", "de" }, "uk" }, { { "xx-DE", "de" }, "en" },
        { { "TR" }, "tr" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (appkit::systemLanguage (c.preferred), c.expected) << c.preferred.joinIntoString (",");
}

TEST (TextTemplates, PreferredLanguagesFromTheLinuxEnvironment)
{
    struct Case { std::map<std::string, std::string> env; juce::StringArray expected; };
    // LANGUAGE wins and is split at colons, but an empty one is passed over, so the second case
    // falls to LC_ALL and not to LANG. Encoding and modifier are cut, turning "ro_RO.UTF-8@euro"
    // into "ro_RO". The C and POSIX locales mean English, and with nothing set the list is empty.
    const Case cases[] = {
        { { { "LANGUAGE", "fr:de" }, { "LANG", "it_IT.UTF-8" } }, { "fr", "de" } },
        { { { "LANGUAGE", "" }, { "LC_ALL", "cs_CZ.UTF-8" }, { "LANG", "it_IT" } }, { "cs_CZ" } },
        { { { "LC_MESSAGES", "ro_RO.UTF-8@euro" }, { "LANG", "it_IT" } }, { "ro_RO" } },
        { { { "LANG", "sr_RS@latin" } }, { "sr_RS" } },
        { { { "LANG", "C.UTF-8" } }, { "en" } },
        { { { "LC_ALL", "POSIX" } }, { "en" } },
        { {}, {} },
    };
    for (const auto& c : cases)
    {
        const auto list = appkit::preferredLanguagesFrom ([&] (const char* name) -> const char* {
            const auto found = c.env.find (name);
            // Null stands for an unset variable, as with getenv. The pointer refers to the string
            // inside c.env, which outlives the call.
            return found != c.env.end() ? found->second.c_str() : nullptr;
        });
        EXPECT_EQ (list, c.expected) << list.joinIntoString (",");
    }
    // Both steps together: "pt_BR.UTF-8" is cut to "pt_BR" and then to "pt".
    EXPECT_EQ (appkit::systemLanguage (appkit::preferredLanguagesFrom ([] (const char* name) -> const char* {
                   return std::string (name) == "LANG" ? "pt_BR.UTF-8" : nullptr;
               })),
               "pt");
}

TEST (TextTemplates, FillingPlaceholders)
{
    // An initializer_list refers to an array it does not own. The arrays live as long as cases
    // because each Case is brace-initialised in place; a Case copied out of this scope would
    // dangle.
    struct Case { const char* templ; std::initializer_list<std::pair<const char*, juce::String>> pairs; const char* expected; };
    // In "{{version}}" the inner pair of braces is the placeholder and the outer pair stays,
    // giving "{2}". An inserted value is not scanned again, so "{product}" put in for version
    // remains as it is. Of two pairs with one name the later wins, and unknown or unclosed names
    // stay in the text.
    const Case cases[] = {
        { "v{version}", { { "version", "1.2.3" } }, "v1.2.3" },
        { "v{version}", {}, "v{version}" },
        { "{{version}}", { { "version", "2" } }, "{2}" },
        { "open {version", { { "version", "2" } }, "open {version" },
        { "{}", { { "version", "2" } }, "{}" },
        { "{}", { { "", "empty" } }, "empty" },
        { "{site}", { { "site", "a" }, { "site", "b" } }, "b" },
        { "{version} {product}", { { "version", "{product}" }, { "product", "Bass" } }, "{product} Bass" },
        { "", { { "version", "2" } }, "" },
        { "{unknown} and {version}", { { "version", "3" } }, "{unknown} and 3" },
        { "}{version}{", { { "version", "4" } }, "}4{" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (appkit::fillPlaceholders (c.templ, c.pairs), c.expected) << c.templ;

    // Translate first, fill second: the filled translation keeps the language's word order.
    EXPECT_EQ (appkit::fillPlaceholders (appkit::translate ("Latest release: v{version}, download", "tr"), { { "version", "1.0.1" } }),
               juce::String::fromUTF8 ("En son sürüm: v1.0.1, indir"));
    EXPECT_EQ (appkit::fillPlaceholders (juce::String::fromUTF8 ("Größe {n}"), { { "n", juce::String::fromUTF8 ("ü") } }),
               juce::String::fromUTF8 ("Größe ü"));
}
