#pragma once

// Audio files from outside the program, read one way: whole and up to a size limit, then through
// the header check (formats/IrHeader.h) before the framework's WAV or AIFF reader sees a byte.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstddef>
#include <memory>

namespace zephyramp
{
/** Reads the whole of a file of at most maxBytes into bytes. False for a missing file, a larger
    one or a short read. Any thread but audio. */
bool readWholeFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes);

/** A WAV or AIFF reader over the bytes, made only when their header passes
    brightloom::formats::isPlausibleIrFile. The bytes are not copied: keep them alive while the
    reader is used. Any thread but audio. */
std::unique_ptr<juce::AudioFormatReader> openCheckedAudio (const void* data, std::size_t size);
} // namespace zephyramp
