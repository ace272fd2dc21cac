#pragma once

// The check run on a settings file before juce::PropertiesFile reads it. The framework's reader
// hands the file to its XML parser (which hangs or reads past the text on some inputs), reads
// the first 8192 bytes alone to look at the root, dereferences a null pointer when a value
// element starts with text or its XML has an element after text that it must break a line in,
// and parses every value again as XML when it saves. A file this check
// refuses is set aside and the settings start from their defaults.

#include <juce_core/juce_core.h>

#include <string_view>

namespace brightloom::appkit
{
/** True when the bytes are a settings file the framework reads safely: XML that passes
    formats::isSafeXml, whose root start tag ends within the first 8188 bytes, whose root is
    "PROPERTIES", whose "VALUE" elements do not start with text, whose value XML has no element
    with children or more than one attribute right after text, and whose values that begin with
    "<" are themselves such XML. Any thread. */
bool isReadablePropertiesText (std::string_view bytes);

/** When the file exists and is not such a file (or is larger than 256 MiB): copies it to the
    backup file (or, when that exists, to a new sibling of it), removes it, and returns true. The
    caller then opens its PropertiesFile on a missing file, which starts empty. */
bool setAsideUnreadableSettings (const juce::File& file, const juce::File& backup);
} // namespace brightloom::appkit
