#pragma once

// Whole-file reads of files from outside with a size limit. The framework's loadFileAsData and
// loadFileAsString read a file of any size; these refuse one over the limit before reading any of
// it, and one that grows past the limit while it is read.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace brightloom::appkit
{
/** The whole of `file` in `bytes` when it is a readable file of at most `maxBytes` bytes; false
    (and `bytes` empty) when it is missing, not a regular file, larger, or cannot be read to its
    end. Any thread; blocks on the disk. */
bool readWholeFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes);
bool readWholeFile (const juce::File& file, juce::int64 maxBytes, std::vector<std::uint8_t>& bytes);
} // namespace brightloom::appkit
