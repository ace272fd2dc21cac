#pragma once

// The header check run on impulse-response bytes before the framework's WAV or AIFF reader sees
// them. Those readers trust the header: a channel count or sample size they do not expect makes
// them loop forever or divide by zero, a channel mask with undefined bits becomes an invalid
// channel type, and a frame count beyond the file makes a few bytes cost seconds of reading; so do
// an AIFF's marker or comment counts beyond their chunk, and metadata chunks (cue points, labels,
// comments) of a few hundred kilobytes. The WAV reader hands the text of an "axml" or "iXML"
// chunk to the framework's XML parser.

#include <cstddef>

namespace brightloom::formats
{
/** True when the bytes are a RIFF "WAVE" or a "FORM" "AIFF"/"AIFC" file whose chunks all lie
    inside the bytes (a missing pad byte after the last one aside), with exactly one format chunk
    ("fmt " before "data", or "COMM") and one sample data chunk ("data" or "SSND"), and whose
    format is one an IR may have:
    - 1 to 8 channels, 8000 to 768000 frames a second, at least one frame;
    - WAV: integer PCM of 8, 16, 24 or 32 bits or 32-bit float, plain or extensible (a channel mask
      of defined speaker bits only, a PCM or float sub-format);
    - AIFF: 8, 16, 24 or 32 bits; a compression type (AIFC, or any longer common chunk) of none
      ("NONE", "twos"), byte-swapped ("sowt") or 32-bit float;
    - every frame the header declares present in the sample data chunk;
    - WAV "axml" and "iXML" chunks empty or XML that isSafeXml accepts; every cue point of an
      AIFF "MARK" chunk and every comment of a "COMT" chunk inside its chunk; the chunks the
      readers turn into metadata (WAV "bext", "smpl", "inst", "cue ", "axml", "iXML", "LIST",
      "acid", "Trkn"; AIFF "MARK", "COMT", "INST", "basc", "cate") at most 64 KiB together.
    Reads only the given bytes; any thread. */
bool isPlausibleIrFile (const void* data, std::size_t size) noexcept;
} // namespace brightloom::formats
