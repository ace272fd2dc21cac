#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <utility>

namespace brightloom::appkit
{
/** One constant pair of UTF-8 texts: an English source text and its translation. */
struct Translation
{
    const char* source;
    const char* text;
};

/** One language: its two-letter lower-case code and its translations (English holds none). */
struct Language
{
    const char* code;
    const Translation* pairs;
    std::size_t count;
};

/** Every language of the table, in table order ("en" first). */
const Language* languages() noexcept;
std::size_t languageCount() noexcept;

/** The English source texts, in table order; every other language translates each of them. */
const char* const* sourceTexts() noexcept;
std::size_t sourceTextCount() noexcept;

/** The language whose code equals the text exactly (two characters only), or nullptr. */
const Language* findLanguage (const juce::String& code) noexcept;

/** The operating system's preferred languages, most preferred first. On Linux: the entries of
    LANGUAGE (a colon list) when it is set and not empty, else the one of LC_ALL, LC_MESSAGES or
    LANG (the first that is set and not empty), each without its ".codeset" and "@modifier";
    "C" and "POSIX" read as "en". */
juce::StringArray preferredLanguages();

/** The same list from an environment that the function reads (a null result means unset). */
juce::StringArray preferredLanguagesFrom (const std::function<const char* (const char*)>& environment);

/** The code of the first preferred language: what stands before the first "-", then before the
    first "_", lower-cased, when the table knows it; otherwise "en". */
juce::String systemLanguage (const juce::StringArray& preferred);
juce::String systemLanguage();

/** The language in use: systemLanguage(), worked out once per process at the first call
    (thread-safely) and kept until the process ends. */
juce::String currentLanguage();

/** The translation of a constant source text into the language in use (or into the given one):
    the first source text equal byte for byte gives its translation; anything else comes back
    unchanged. A null text counts as empty. Any thread. */
juce::String translate (const char* text);
juce::String translate (const char* text, const juce::String& languageCode);

/** The template with every "{name}" whose name matches a pair replaced by that pair's value (the
    last pair of a name wins; values are not expanded again); unmatched braces stay as written. */
juce::String fillPlaceholders (const juce::String& templateText,
                               std::initializer_list<std::pair<const char*, juce::String>> values);
} // namespace brightloom::appkit
