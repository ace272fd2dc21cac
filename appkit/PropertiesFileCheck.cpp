#include "appkit/PropertiesFileCheck.h"

#include "formats/XmlScan.h"

namespace brightloom::appkit
{
namespace
{
constexpr juce::int64 maximumFileBytes = juce::int64 (256) << 20;

// The framework reads this much of the file to check the root's name; the root's start tag must
// end inside it, with room for the parser's look-ahead.
constexpr std::size_t firstReadBytes = 8192;
constexpr std::size_t lookAheadBytes = 4;

formats::XmlScanLimits limits()
{
    formats::XmlScanLimits l;
    l.maxBytes = static_cast<std::size_t> (maximumFileBytes);
    return l;
}

bool isAsciiSpace (juce::juce_wchar c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/** A value the framework parses as XML (on every save, and when the value is asked for as XML)
    must be safe XML; one whose first character after ASCII spaces may be white space of another
    kind to the framework, and which holds a "<", is refused outright. */
bool valueIsSafe (const juce::String& value)
{
    if (! value.containsChar ('<'))
        return true;
    auto p = value.getCharPointer();
    while (isAsciiSpace (*p))
        ++p;
    if (*p == '<')
    {
        const std::string utf8 = value.toStdString();
        return formats::isSafeXml (utf8, limits());
    }
    return *p < 0x80;
}
/** A value element's XML is written on one line, with a null pointer for the line break; the
    framework writes an element that follows text as indented, and breaks its line (reads the null
    pointer) among its children or between long attributes. So an element after text has no
    children and at most one attribute. */
bool writesOnOneLine (const juce::XmlElement& element)
{
    bool afterText = false;
    for (auto* child : element.getChildIterator())
    {
        if (child->isTextElement())
        {
            afterText = true;
            continue;
        }
        if (afterText && (child->getNumChildElements() > 0 || child->getNumAttributes() > 1))
            return false;
        if (! writesOnOneLine (*child))
            return false;
        afterText = false;
    }
    return true;
}
} // namespace

bool isReadablePropertiesText (std::string_view bytes)
{
    const auto rootEnd = formats::safeXmlRootStartEnd (bytes, limits());
    if (rootEnd == 0 || rootEnd + lookAheadBytes > firstReadBytes)
        return false;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size())));
    if (xml == nullptr || ! xml->hasTagName ("PROPERTIES"))
        return false;
    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
    {
        if (const auto* first = value->getFirstChildElement(); first != nullptr && (first->isTextElement() || ! writesOnOneLine (*first)))
            return false;
        if (! valueIsSafe (value->getStringAttribute ("val")))
            return false;
    }
    return true;
}

bool setAsideUnreadableSettings (const juce::File& file, const juce::File& backup)
{
    if (! file.existsAsFile())
        return false;
    const auto size = file.getSize();
    if (size == 0)
        return false; // the framework reads an empty file as no settings
    if (size <= maximumFileBytes)
    {
        juce::MemoryBlock bytes;
        if (file.loadFileAsData (bytes)
            && isReadablePropertiesText (std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize())))
            return false;
    }
    auto target = backup;
    if (target.exists())
        target = target.getNonexistentSibling (false);
    // A rename in the same folder needs no room on the disk: a full disk cannot lose the file.
    file.moveFileTo (target);
    return true;
}
} // namespace brightloom::appkit
