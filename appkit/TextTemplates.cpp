/*
 * Chooses the display language from the locale environment and turns English source texts into
 * that language. The path is preferredLanguages, systemLanguage, currentLanguage, then translate,
 * which searches pairs built by position from parallel arrays. A template has to be translated
 * first and filled by fillPlaceholders afterwards, because the lookup needs the source text with
 * its braces still in it. The text tables are constant, and the one value kept from run time is
 * the language code cached in currentLanguage.
 */
#include "appkit/TextTemplates.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

namespace brightloom::appkit
{
namespace
{
// The English source texts. Row 5 is the long privacy text of the code-host form.
const char* const sources[] = {
    "{product} {version} ({format}). Click for updates",
    "Check for updates",
    "Automatically, once a day",
    "Asks GitHub for the latest release. Nothing is sent to us.",
    "The request goes to api.github.com, which sees your IP address and this product's name and version. Nothing "
    "reaches us, and the versions are compared here on your machine.",
    "Asks {site} for the latest release.",
    "The request goes to {site}, the maker's site, which sees your IP address and this product's name and version. "
    "Nothing else is sent, and the versions are compared here on your machine.",
    "Like the app?",
    "Close",
    "Copy build stamp",
    "copied",
    "Checking for updates",
    "Could not check (offline?)",
    "Up to date",
    "Update available: v{version}, download",
    "Latest release: v{version}, download",
    "Download",
};
// Taken from the source array, so it sets the length of every translation array. An extra
// translation does not compile, but a missing one does: the last element is then a null pointer. A
// new source text therefore needs a new row at the same place in each language.
constexpr std::size_t rows = std::size (sources);

/** A language's translations, row for row in the order of the source texts. */
using Rows = const char* const[rows];

// The position alone ties a row to its source: two swapped rows would still compile and show the
// wrong text. The names inside the braces stay in English, because fillPlaceholders compares them
// byte for byte with the names its caller passes.
Rows de = {
    "{product} {version} ({format}). Klicken für Updates",
    "Nach Updates suchen",
    "Automatisch, einmal am Tag",
    "Fragt GitHub nach der neuesten Version. An uns wird nichts gesendet.",
    "Die Anfrage geht an api.github.com; dort sind Ihre IP-Adresse sowie Name und Version dieses Produkts zu sehen. "
    "Bei uns kommt nichts an, und die Versionen werden hier auf Ihrem Rechner verglichen.",
    "Fragt {site} nach der neuesten Version.",
    "Die Anfrage geht an {site}, die Website des Herstellers; dort sind Ihre IP-Adresse sowie Name und Version dieses "
    "Produkts zu sehen. Sonst wird nichts gesendet, und die Versionen werden hier auf Ihrem Rechner verglichen.",
    "Gefällt Ihnen die App?",
    "Schließen",
    "Build-Stempel kopieren",
    "kopiert",
    "Suche nach Updates",
    "Prüfung nicht möglich (offline?)",
    "Aktuell",
    "Update verfügbar: v{version}, herunterladen",
    "Neueste Version: v{version}, herunterladen",
    "Herunterladen",
};

// translate decodes these literals with fromUTF8, so the source has to be saved and compiled as
// UTF-8 for the text outside ASCII to come out right.
Rows uk = {
    "{product} {version} ({format}). Натисніть, щоб перевірити оновлення",
    "Перевірити оновлення",
    "Автоматично, раз на день",
    "Запитує в GitHub останній випуск. Нам нічого не надсилається.",
    "Запит іде до api.github.com, який бачить вашу IP-адресу, назву та версію цього продукту. До нас нічого не "
    "потрапляє, а версії порівнюються тут, на вашому комп'ютері.",
    "Запитує в {site} останній випуск.",
    "Запит іде до {site}, сайту виробника, який бачить вашу IP-адресу, назву та версію цього продукту. Більше нічого "
    "не надсилається, а версії порівнюються тут, на вашому комп'ютері.",
    "Подобається застосунок?",
    "Закрити",
    "Копіювати позначку збірки",
    "скопійовано",
    "Перевірка оновлень",
    "Не вдалося перевірити (немає мережі?)",
    "Остання версія",
    "Є оновлення: v{version}, завантажити",
    "Останній випуск: v{version}, завантажити",
    "Завантажити",
};

Rows ru = {
    "{product} {version} ({format}). Нажмите, чтобы проверить обновления",
    "Проверить обновления",
    "Автоматически, раз в день",
    "Запрашивает у GitHub последний выпуск. Нам ничего не отправляется.",
    "Запрос уходит на api.github.com, который видит ваш IP-адрес, название и версию этого продукта. К нам ничего не "
    "попадает, а версии сравниваются здесь, на вашем компьютере.",
    "Запрашивает у {site} последний выпуск.",
    "Запрос уходит на {site}, сайт производителя, который видит ваш IP-адрес, название и версию этого продукта. "
    "Больше ничего не отправляется, а версии сравниваются здесь, на вашем компьютере.",
    "Нравится приложение?",
    "Закрыть",
    "Копировать метку сборки",
    "скопировано",
    "Проверка обновлений",
    "Не удалось проверить (нет сети?)",
    "Последняя версия",
    "Есть обновление: v{version}, скачать",
    "Последний выпуск: v{version}, скачать",
    "Скачать",
};

Rows cs = {
    "{product} {version} ({format}). Kliknutím zkontrolujete aktualizace",
    "Zkontrolovat aktualizace",
    "Automaticky, jednou denně",
    "Zeptá se GitHubu na nejnovější vydání. Nám se nic neposílá.",
    "Požadavek jde na api.github.com, který vidí vaši IP adresu a název a verzi tohoto produktu. K nám nic nedorazí "
    "a verze se porovnávají zde, ve vašem počítači.",
    "Zeptá se {site} na nejnovější vydání.",
    "Požadavek jde na {site}, web výrobce, který vidí vaši IP adresu a název a verzi tohoto produktu. Nic jiného se "
    "neposílá a verze se porovnávají zde, ve vašem počítači.",
    "Líbí se vám aplikace?",
    "Zavřít",
    "Kopírovat razítko sestavení",
    "zkopírováno",
    "Hledání aktualizací",
    "Nelze zkontrolovat (offline?)",
    "Aktuální",
    "Je dostupná aktualizace: v{version}, stáhnout",
    "Nejnovější vydání: v{version}, stáhnout",
    "Stáhnout",
};

Rows es = {
    "{product} {version} ({format}). Haz clic para buscar actualizaciones",
    "Buscar actualizaciones",
    "Automáticamente, una vez al día",
    "Pregunta a GitHub por la última versión. No se nos envía nada.",
    "La solicitud va a api.github.com, que ve tu dirección IP y el nombre y la versión de este producto. Nada nos "
    "llega a nosotros, y las versiones se comparan aquí, en tu equipo.",
    "Pregunta a {site} por la última versión.",
    "La solicitud va a {site}, el sitio del fabricante, que ve tu dirección IP y el nombre y la versión de este "
    "producto. No se envía nada más, y las versiones se comparan aquí, en tu equipo.",
    "¿Te gusta la app?",
    "Cerrar",
    "Copiar sello de compilación",
    "copiado",
    "Buscando actualizaciones",
    "No se pudo comprobar (¿sin conexión?)",
    "Actualizado",
    "Actualización disponible: v{version}, descargar",
    "Última versión: v{version}, descargar",
    "Descargar",
};

Rows fr = {
    "{product} {version} ({format}). Cliquez pour les mises à jour",
    "Rechercher des mises à jour",
    "Automatiquement, une fois par jour",
    "Demande à GitHub la dernière version. Rien ne nous est envoyé.",
    "La requête part vers api.github.com, qui voit votre adresse IP ainsi que le nom et la version de ce produit. "
    "Rien ne nous parvient, et les versions sont comparées ici, sur votre machine.",
    "Demande à {site} la dernière version.",
    "La requête part vers {site}, le site du fabricant, qui voit votre adresse IP ainsi que le nom et la version de "
    "ce produit. Rien d'autre n'est envoyé, et les versions sont comparées ici, sur votre machine.",
    "Vous aimez l'app ?",
    "Fermer",
    "Copier le tampon de build",
    "copié",
    "Recherche de mises à jour",
    "Vérification impossible (hors ligne ?)",
    "À jour",
    "Mise à jour disponible : v{version}, télécharger",
    "Dernière version : v{version}, télécharger",
    "Télécharger",
};

Rows it = {
    "{product} {version} ({format}). Clicca per gli aggiornamenti",
    "Cercare aggiornamenti",
    "Automaticamente, una volta al giorno",
    "Chiede a GitHub l'ultima versione. Non ci viene inviato nulla.",
    "La richiesta va a api.github.com, che vede il tuo indirizzo IP e il nome e la versione di questo prodotto. A noi "
    "non arriva nulla, e le versioni vengono confrontate qui, sul tuo computer.",
    "Chiede a {site} l'ultima versione.",
    "La richiesta va a {site}, il sito del produttore, che vede il tuo indirizzo IP e il nome e la versione di questo "
    "prodotto. Non viene inviato nient'altro, e le versioni vengono confrontate qui, sul tuo computer.",
    "Ti piace l'app?",
    "Chiudi",
    "Copia il timbro della build",
    "copiato",
    "Ricerca aggiornamenti",
    "Impossibile verificare (offline?)",
    "Aggiornato",
    "Aggiornamento disponibile: v{version}, scaricare",
    "Ultima versione: v{version}, scaricare",
    "Scarica",
};

Rows pl = {
    "{product} {version} ({format}). Kliknij, aby sprawdzić aktualizacje",
    "Sprawdź aktualizacje",
    "Automatycznie, raz dziennie",
    "Pyta GitHub o najnowsze wydanie. Nic nie jest wysyłane do nas.",
    "Zapytanie trafia do api.github.com, który widzi Twój adres IP oraz nazwę i wersję tego produktu. Nic nie trafia "
    "do nas, a wersje są porównywane tutaj, na Twoim komputerze.",
    "Pyta {site} o najnowsze wydanie.",
    "Zapytanie trafia do {site}, witryny producenta, która widzi Twój adres IP oraz nazwę i wersję tego produktu. Nic "
    "więcej nie jest wysyłane, a wersje są porównywane tutaj, na Twoim komputerze.",
    "Podoba Ci się aplikacja?",
    "Zamknij",
    "Kopiuj znacznik kompilacji",
    "skopiowano",
    "Sprawdzanie aktualizacji",
    "Nie udało się sprawdzić (offline?)",
    "Aktualna wersja",
    "Dostępna aktualizacja: v{version}, pobierz",
    "Najnowsze wydanie: v{version}, pobierz",
    "Pobierz",
};

Rows pt = {
    "{product} {version} ({format}). Clique para ver atualizações",
    "Procurar atualizações",
    "Automaticamente, uma vez por dia",
    "Pergunta ao GitHub pela versão mais recente. Nada é enviado para nós.",
    "O pedido vai para api.github.com, que vê o seu endereço IP e o nome e a versão deste produto. Nada chega até "
    "nós, e as versões são comparadas aqui, no seu computador.",
    "Pergunta a {site} pela versão mais recente.",
    "O pedido vai para {site}, o site do fabricante, que vê o seu endereço IP e o nome e a versão deste produto. Nada "
    "mais é enviado, e as versões são comparadas aqui, no seu computador.",
    "Gostou do app?",
    "Fechar",
    "Copiar carimbo da compilação",
    "copiado",
    "Procurando atualizações",
    "Não foi possível verificar (offline?)",
    "Atualizado",
    "Atualização disponível: v{version}, baixar",
    "Versão mais recente: v{version}, baixar",
    "Baixar",
};

Rows ro = {
    "{product} {version} ({format}). Clic pentru actualizări",
    "Caută actualizări",
    "Automat, o dată pe zi",
    "Întreabă GitHub care este cea mai nouă versiune. Nouă nu ni se trimite nimic.",
    "Cererea merge la api.github.com, care vede adresa ta IP și numele și versiunea acestui produs. La noi nu ajunge "
    "nimic, iar versiunile sunt comparate aici, pe calculatorul tău.",
    "Întreabă {site} care este cea mai nouă versiune.",
    "Cererea merge la {site}, site-ul producătorului, care vede adresa ta IP și numele și versiunea acestui produs. Nu "
    "se trimite nimic altceva, iar versiunile sunt comparate aici, pe calculatorul tău.",
    "Îți place aplicația?",
    "Închide",
    "Copiază ștampila versiunii",
    "copiat",
    "Se caută actualizări",
    "Verificarea nu a reușit (offline?)",
    "La zi",
    "Actualizare disponibilă: v{version}, descarcă",
    "Cea mai nouă versiune: v{version}, descarcă",
    "Descarcă",
};

// Placeholders are found by name and not by place, so a translation can move them to suit its
// grammar. Here {site} stands in the middle of the short request text, where the English has it
// after the verb.
Rows tr = {
    "{product} {version} ({format}). Güncellemeler için tıklayın",
    "Güncellemeleri denetle",
    "Otomatik olarak, günde bir kez",
    "En son sürümü GitHub'a sorar. Bize hiçbir şey gönderilmez.",
    "İstek api.github.com adresine gider; bu adres IP adresinizi ve bu ürünün adını ve sürümünü görür. Bize hiçbir "
    "şey ulaşmaz ve sürümler burada, bilgisayarınızda karşılaştırılır.",
    "En son sürümü {site} sitesine sorar.",
    "İstek üreticinin sitesi olan {site} adresine gider; bu site IP adresinizi ve bu ürünün adını ve sürümünü görür. "
    "Başka hiçbir şey gönderilmez ve sürümler burada, bilgisayarınızda karşılaştırılır.",
    "Uygulamayı beğendiniz mi?",
    "Kapat",
    "Derleme damgasını kopyala",
    "kopyalandı",
    "Güncellemeler denetleniyor",
    "Denetlenemedi (çevrimdışı mı?)",
    "Güncel",
    "Güncelleme var: v{version}, indir",
    "En son sürüm: v{version}, indir",
    "İndir",
};

/** The pairs of one language, built once from its rows. */
struct Table
{
    // Language entries point straight into this array, so a Table has to outlive every use of its
    // entry; the ones below have static storage for that reason.
    Translation pairs[rows];

    explicit Table (Rows& texts) noexcept
    {
        // Joins row i of both arrays. Only the pointers are stored, which is enough because string
        // literals last as long as the process.
        for (std::size_t i = 0; i < rows; ++i)
            pairs[i] = { sources[i], texts[i] };
    }
};

// Declared ahead of the language list, which takes the addresses of their pairs. A new language
// needs its rows, a Table here and an entry in that list.
const Table deTable (de), ukTable (uk), ruTable (ru), csTable (cs), esTable (es), frTable (fr), itTable (it),
    plTable (pl), ptTable (pt), roTable (ro), trTable (tr);

// English has no pairs: translate then finds nothing to loop over and gives back the source text.
// It still needs an entry, so that findLanguage recognises "en". Codes have to be two lower-case
// ASCII letters, since findLanguage turns away other lengths and systemLanguage lower-cases what
// it looks up.
const Language table[] = {
    { "en", nullptr, 0 },
    { "de", deTable.pairs, rows },
    { "uk", ukTable.pairs, rows },
    { "ru", ruTable.pairs, rows },
    { "cs", csTable.pairs, rows },
    { "es", esTable.pairs, rows },
    { "fr", frTable.pairs, rows },
    { "it", itTable.pairs, rows },
    { "pl", plTable.pairs, rows },
    { "pt", ptTable.pairs, rows },
    { "ro", roTable.pairs, rows },
    { "tr", trTable.pairs, rows },
};

/** A locale value without its ".codeset" and "@modifier"; "C" and "POSIX" read as "en". */
juce::String languageOfLocale (juce::String value)
{
    // Each cut leaves the value whole when its mark is absent. "de_DE.UTF-8@euro" loses everything
    // from the dot and "de_DE@euro" everything from the at sign; both give "de_DE". The region
    // stays on and is removed later by systemLanguage.
    value = value.upToFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("@", false, false);
    // Tested after the cuts, so that "C.UTF-8" counts as "C" too and reads as "en".
    if (value == "C" || value == "POSIX")
        return "en";
    return value;
}
} // namespace

// These four accessors hand out the static arrays themselves. The caller owns nothing, and the
// pointers stay valid until the process ends.
const Language* languages() noexcept { return table; }
std::size_t languageCount() noexcept { return std::size (table); }
const char* const* sourceTexts() noexcept { return sources; }
std::size_t sourceTextCount() noexcept { return rows; }

const Language* findLanguage (const juce::String& code) noexcept
{
    // The codes in the table are two bytes long, so a longer text such as "pt_BR" is refused
    // before any comparison; systemLanguage cuts it to "pt" first.
    if (code.getNumBytesAsUTF8() != 2)
        return nullptr;
    // The comparison is case-sensitive: "de" is found and "DE" is not.
    for (const auto& language : table)
        if (code == language.code)
            return &language;
    return nullptr;
}

// Taking the environment as a function lets the order of the variables be exercised with chosen
// values, without changing the real environment of the process.
juce::StringArray preferredLanguagesFrom (const std::function<const char* (const char*)>& environment)
{
    juce::StringArray list;
    auto read = [&] (const char* name) {
        // An empty function counts as an environment with nothing set, which leads to an empty
        // list and, in systemLanguage, to "en".
        const char* value = environment ? environment (name) : nullptr;
        // The text is copied at once, because the pointer std::getenv returns may stop being valid
        // when the environment changes. Unset and empty both become an empty string, so the tests
        // below need not tell them apart.
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    };
    // LANGUAGE wins outright: when it holds text, the other three variables are not read.
    if (const auto language = read ("LANGUAGE"); language.isNotEmpty())
    {
        // The order of the entries is kept, so "de_AT.UTF-8:en" gives "de_AT" and then "en".
        for (const auto& entry : juce::StringArray::fromTokens (language, ":", ""))
            list.add (languageOfLocale (entry));
        return list;
    }
    // The order is the precedence of POSIX: LC_ALL overrides LC_MESSAGES, and LANG is the fallback
    // for both.
    for (const char* name : { "LC_ALL", "LC_MESSAGES", "LANG" })
        if (const auto value = read (name); value.isNotEmpty())
        {
            // One value is enough here. With LC_ALL empty, LC_MESSAGES "fr_FR.UTF-8" and LANG
            // "de_DE.UTF-8", the list is just "fr_FR".
            list.add (languageOfLocale (value));
            break;
        }
    return list;
}

juce::StringArray preferredLanguages()
{
    return preferredLanguagesFrom ([] (const char* name) -> const char* { return std::getenv (name); });
}

// Only the first entry counts. A list of "nl" and "de" gives "en", because "nl" is not in the
// table and the second entry is not tried.
juce::String systemLanguage (const juce::StringArray& preferred)
{
    if (preferred.isEmpty())
        return "en";
    // Cutting at both marks handles either way of writing a region: "pt-BR" and "pt_BR" both
    // become "pt". Lower-casing then makes "DE" match the table.
    const auto code = preferred[0].upToFirstOccurrenceOf ("-", false, false).upToFirstOccurrenceOf ("_", false, false).toLowerCase();
    // The result is therefore always a code the table holds, also for a text such as "zh_CN",
    // which falls back to "en".
    return findLanguage (code) != nullptr ? code : juce::String ("en");
}

juce::String systemLanguage() { return systemLanguage (preferredLanguages()); }

juce::String currentLanguage()
{
    // A later change to the environment has no effect in the running process, so texts translated
    // at different times stay in one language.
    static const juce::String code = systemLanguage(); // the first caller works it out; others wait
    return code;
}

// The search runs through the rows in order and compares contents, not pointers, so the same text
// held at another address is found as well. A changed English text has to be changed in the source
// array and at its callers together; otherwise the lookup misses and the English text is shown.
juce::String translate (const char* text, const juce::String& languageCode)
{
    // strcmp and the final conversion both need a real string, so null is replaced before either
    // can see it.
    if (text == nullptr)
        text = "";
    // An unknown code and a text without a row take the same way out, to the source text at the
    // end. The same happens to a template filled too early: "Update available: v1.2.0, download"
    // equals no source text.
    if (const auto* language = findLanguage (languageCode))
        for (std::size_t i = 0; i < language->count; ++i)
            if (std::strcmp (language->pairs[i].source, text) == 0)
                return juce::String::fromUTF8 (language->pairs[i].text);
    return juce::String::fromUTF8 (text);
}

juce::String translate (const char* text) { return translate (text, currentLanguage()); }

// Goes over the template once from left to right and writes to a separate result. Inserted values
// are not scanned, so a value that itself contains "{version}" appears as it is.
juce::String fillPlaceholders (const juce::String& templateText,
                               std::initializer_list<std::pair<const char*, juce::String>> values)
{
    // Working on bytes is sound for any UTF-8 text, because the bytes of the two braces do not
    // occur inside a multi-byte character.
    const std::string source = templateText.toStdString();
    std::string result;
    result.reserve (source.size());
    std::size_t i = 0;
    while (i < source.size())
    {
        if (source[i] != '{')
        {
            result += source[i++];
            continue;
        }
        const auto close = source.find ('}', i + 1);
        // With no closing brace left, this brace is plain text, and the following characters are
        // copied one by one as well.
        if (close == std::string::npos)
        {
            result += source[i++];
            continue;
        }
        // The name is a view into source, which stays unchanged for the whole loop, so nothing is
        // copied to compare it.
        const auto name = std::string_view (source).substr (i + 1, close - i - 1);
        const juce::String* value = nullptr;
        // There is no early exit after a match, and this is what lets a later pair replace an
        // earlier one of the same name. A pair with a null name is passed over.
        for (const auto& pair : values)
            if (pair.first != nullptr && name == std::string_view (pair.first))
                value = &pair.second;
        if (value != nullptr)
        {
            result += value->toStdString();
            // Scanning goes on after the closing brace, so the placeholder leaves no trace in the
            // result, even when its value is empty.
            i = close + 1;
        }
        else
        {
            // Moving on by one byte lets a placeholder inside the unmatched part still be found.
            // In "{a{site}" the first name read is "a{site", which matches nothing; after "{a" is
            // copied, the next brace gives "site", which can match.
            result += source[i++]; // only the brace; the rest is copied as it comes
        }
    }
    return juce::String::fromUTF8 (result.data(), static_cast<int> (result.size()));
}
} // namespace brightloom::appkit
