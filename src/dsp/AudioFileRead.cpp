/*
 * Loads a file into memory under a size limit, and separately builds an audio reader over bytes
 * whose header has passed a check.
 */
#include "dsp/AudioFileRead.h"

#include "formats/IrHeader.h"

namespace zephyramp
{
bool readWholeFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes)
{
    if (! file.existsAsFile() || file.getSize() > maxBytes)
        return false;
    juce::MemoryBlock data;
    // The size is compared again after loading, so a file that was cut short or changed length
    // meanwhile is refused.
    if (! file.loadFileAsData (data) || static_cast<juce::int64> (data.getSize()) != file.getSize())
        return false;
    // Swapping last leaves the caller's block untouched on failure.
    bytes.swapWith (data);
    return true;
}

std::unique_ptr<juce::AudioFormatReader> openCheckedAudio (const void* data, std::size_t size)
{
    // The framework's readers trust the header; it is checked against the bytes first.
    if (! brightloom::formats::isPlausibleIrFile (data, size))
        return {};
    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    return std::unique_ptr<juce::AudioFormatReader> (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (data, size, false)));
}
} // namespace zephyramp
