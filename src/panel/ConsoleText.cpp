/*
 * Turns measurements and names into the short texts the console shows or writes into file names.
 * Each function decides its own edge cases, such as non-finite levels, empty tap lists and hours
 * past twelve, so callers pass raw values. The exported capture's name builds on clockSuffix,
 * whose hours clockHours can supply.
 */
#include "panel/ConsoleText.h"

#include <cmath>
#include <numeric>

namespace zephyramp::face
{
juce::String levelText (float db)
{
    if (! std::isfinite (db))
        return "0.0 dB";
    // Decide on the value shown, so that nothing rounds to a signed zero.
    const double tenths = std::round (static_cast<double> (db) * 10.0);
    if (std::abs (db) < 0.05f || tenths == 0.0)
        return "0.0 dB";
    return juce::String (tenths > 0.0 ? "+" : "") + juce::String (tenths / 10.0, 1) + " dB";
}

juce::String loadText (float percent)
{
    return juce::String (juce::roundToInt (std::isfinite (percent) ? percent : 0.0f)) + "%";
}

juce::Colour readingFallback (const Ink& ink)
{
    return ink.words.withAlpha (std::max (ink.leastAlpha, 0.85f));
}

juce::Colour loadColour (float percent, const Ink& ink, juce::Colour readingColour)
{
    const bool noReading = readingColour.getAlpha() == 0;
    // NaN fails both comparisons and gets the colour of a low load, in line with the 0% that
    // loadText shows for it.
    if (percent > 80.0f)
        return ink.state;
    if (percent > 50.0f)
        return noReading ? ink.values : readingColour.interpolatedWith (ink.state, 0.5f);
    return noReading ? readingFallback (ink) : readingColour;
}

juce::String memoryText (double megabytes)
{
    // The switch is at 1000 but the divisor is 1024, so 1010 MB reads "1.0 GB".
    if (megabytes < 1000.0)
        return juce::String (juce::roundToInt (megabytes)) + " MB";
    return juce::String (megabytes / 1024.0, 1) + " GB";
}

double residentMegabytes()
{
    const juce::File status ("/proc/self/status");
    juce::StringArray lines;
    status.readLines (lines);
    for (const auto& line : lines)
        if (line.startsWith ("VmRSS:"))
        {
            // A line such as "VmRSS:   123456 kB" leaves "123456", which gives about 120.6 MB.
            const auto kilobytes = line.fromFirstOccurrenceOf (":", false, false).trim().upToFirstOccurrenceOf (" ", false, false);
            return kilobytes.getDoubleValue() / 1024.0;
        }
    return 0.0;
}

int tapTempo (const std::vector<double>& intervalsMs)
{
    if (intervalsMs.empty())
        return 0;
    const double mean = std::accumulate (intervalsMs.begin(), intervalsMs.end(), 0.0) / static_cast<double> (intervalsMs.size());
    // A mean of zero or less has no tempo and takes the upper limit; the negated test catches NaN
    // too. Intervals of 500 and 520 ms average 510 and give 118.
    if (! (mean > 0.0))
        return 240;
    return std::clamp (static_cast<int> (std::round (60000.0 / mean)), 40, 240);
}

juce::String clockSuffix (double hours)
{
    if (! (hours > 0.0))
        return {};
    const auto m = static_cast<long long> (std::nearbyint (hours * 60.0)); // halves to even
    const auto h = m / 60;
    // Wraps to 1..12 with 0 shown as 12: 0.4 hours is 24 minutes and gives "-12h24", while 7 hours
    // gives "-7h".
    const auto hour = ((h + 11) % 12) + 1;
    const auto minutes = m - 60 * h;
    auto suffix = "-" + juce::String (hour) + "h";
    if (minutes > 0)
        suffix << juce::String (minutes).paddedLeft ('0', 2);
    return suffix;
}

double clockHours (double value, int sweep)
{
    // With a sweep of 300, value 150 yields 0 here and is returned as 12, value 0 gives 7 and
    // value 300 gives 5.
    const double t = std::fmod ((value - sweep * 0.5) / 30.0 + 12.0, 12.0);
    return t > 0.0 ? t : t + 12.0;
}

juce::String captureFileName (const juce::String& productId, const juce::String& captureName, double hours)
{
    return productId + "-NamA2-" + captureName + clockSuffix (hours) + ".nam";
}

juce::String spacedUpper (const juce::String& text)
{
    juce::String out;
    juce::juce_wchar previous = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        // Only a lower-case letter before the capital opens a gap, so runs of capitals and
        // capitals after digits stay joined: Amp2Bass gives AMP2BASS.
        if (out.isNotEmpty() && juce::CharacterFunctions::isUpperCase (c) && juce::CharacterFunctions::isLowerCase (previous))
            out << ' ';
        out << juce::String::charToString (c);
        previous = c;
    }
    return out.toUpperCase();
}

bool isCabinetCandidate (const juce::File& file)
{
    if (file.existsAsFile() && file.hasFileExtension ("wav;aif;aiff") && ! file.getFileName().startsWithChar ('.'))
        return true;
    // A folder is accepted without looking inside it.
    if (file.isDirectory())
        return true;
    return file.existsAsFile() && file.hasFileExtension ("zip");
}
} // namespace zephyramp::face
