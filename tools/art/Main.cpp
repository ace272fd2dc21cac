// mb_art: draws the art set of the product face and writes it into a folder.
//   mb_art <folder> [--preview <png>] [--threads <n>] [--only <file>[,<file>...]]
// --preview also writes <png minus .png>-visitor.png, the vehicle atlas over water, and -marks.png. --only remakes
// just the named files (the others are left as they are), for working on one picture.
#include "Art.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace
{
using namespace zephyramp::art;

// Lossy colour quality of each picture: high where the panel has fine lines and lettering, lower
// for the soft sea.
constexpr float dashboardQuality = 90, knobQuality = 92, capQuality = 92, seaQuality = 78, atlasQuality = 86;

// Gives the pixel size as text for the report, such as "1672 x 941".
juce::String sizeOf (const juce::Image& image) { return juce::String (image.getWidth()) + " x " + juce::String (image.getHeight()); }

// Writes files into one folder and remembers whether anything failed. A failed write clears ok and
// nothing sets it again, so the remaining pictures are still attempted and main can judge the
// whole run at its end.
struct Writer
{
    juce::File folder;
    bool ok = true;

    // Call this only after the file is written, since the byte count is read back from the disk.
    void report (const juce::File& file, const juce::String& what)
    {
        std::printf ("%-18s %12s %9lld bytes\n", file.getFileName().toRawUTF8(), what.toRawUTF8(), static_cast<long long> (file.getSize()));
    }

    void picture (const char* name, const juce::Image& image, float quality)
    {
        const auto file = folder.getChildFile (name);
        if (! writeWebp (image, file, quality))
        {
            std::fprintf (stderr, "could not write %s\n", name);
            ok = false;
            return;
        }
        report (file, sizeOf (image));
    }

    void text (const char* name, const std::string& content)
    {
        const auto file = folder.getChildFile (name);
        if (! file.replaceWithData (content.data(), content.size()))
        {
            std::fprintf (stderr, "could not write %s\n", name);
            ok = false;
            return;
        }
        report (file, "text");
    }

    // Takes a full path rather than a name, because previews may lie outside the art folder.
    void png (const juce::File& file, const juce::Image& image)
    {
        juce::PNGImageFormat format;
        // A JUCE file stream opens an existing file at its end, so an old preview must go first or
        // the new picture would be appended to it.
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (! out.openedOk() || ! format.writeImageToStream (image, out))
        {
            std::fprintf (stderr, "could not write %s\n", file.getFullPathName().toRawUTF8());
            ok = false;
            return;
        }
        std::printf ("preview: %s\n", file.getFullPathName().toRawUTF8());
    }
};
} // namespace

int main (int argc, char** argv)
{
    // Keeps JUCE initialised until main returns, so it must stay ahead of all drawing.
    juce::ScopedJuceInitialiser_GUI framework;
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: mb_art <folder> [--preview <png>] [--threads <n>] [--only <file>[,<file>...]]\n");
        return 2;
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // getChildFile resolves a relative argument against the working directory and takes an
    // absolute one as it is.
    Writer out { cwd.getChildFile (argv[1]) };
    juce::File preview;
    // A count given with --threads is held to 1..64; text that is not a number reads as 0 and so
    // becomes 1.
    int threads = 8;
    juce::StringArray only;
    // Options come in pairs of flag and value, hence the step of two. A repeated --only adds to
    // the list.
    for (int i = 2; i + 1 < argc; i += 2)
    {
        const juce::String flag (argv[i]);
        if (flag == "--preview")
            preview = cwd.getChildFile (argv[i + 1]);
        else if (flag == "--threads")
            threads = juce::jlimit (1, 64, std::atoi (argv[i + 1]));
        else if (flag == "--only")
            only.addTokens (argv[i + 1], ",", "");
        else
        {
            std::fprintf (stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (! out.folder.createDirectory())
    {
        std::fprintf (stderr, "cannot make %s\n", out.folder.getFullPathName().toRawUTF8());
        return 1;
    }
    // An empty list means everything is wanted. Names must match the file names below in full,
    // extension included.
    auto wanted = [&] (const char* name) { return only.isEmpty() || only.contains (name); };

    if (wanted ("dashboard.webp"))
        out.picture ("dashboard.webp", drawDashboard (1.0f), dashboardQuality);
    if (wanted ("knob-drive.webp"))
        out.picture ("knob-drive.webp", drawKnob (sizes::driveKnob, true), knobQuality);
    if (wanted ("knob-tone.webp"))
        out.picture ("knob-tone.webp", drawKnob (sizes::toneKnob, false), knobQuality);
    if (wanted ("fader-cap.webp"))
        out.picture ("fader-cap.webp", drawFaderCap (sizes::capWidth, sizes::capHeight), capQuality);
    if (wanted ("sea.webp"))
        out.picture ("sea.webp", drawSea (sizes::dashboardWidth, sizes::dashboardHeight), seaQuality);
    // Naming either file remakes both, so the description cannot drift from the picture it belongs
    // to.
    if (wanted ("atlas.webp") || wanted ("sprites.txt"))
    {
        // The atlas and its description come from one drawing and are written together.
        const auto atlas = drawAtlas (threads);
        out.picture ("atlas.webp", atlas.image, atlasQuality);
        out.text ("sprites.txt", atlas.description);
    }
    if (wanted ("midi.txt"))
        out.text ("midi.txt", midiText());
    if (wanted ("mark.svg"))
        out.text ("mark.svg", productMarkSvg());
    if (wanted ("maker-logo.svg"))
        out.text ("maker-logo.svg", makerLogoSvg());

    // Previews are composed from the folder, not from the images drawn above, so they come last
    // and are skipped after a failed write. With --only, the folder's other files are those of an
    // earlier run.
    if (out.ok && preview != juce::File())
    {
        preview.getParentDirectory().createDirectory();
        out.png (preview, composePreview (out.folder));
        // For out/face.png this gives out/face-visitor.png, beside the main preview.
        out.png (preview.getSiblingFile (preview.getFileNameWithoutExtension() + "-visitor.png"), composeAtlasPreview (out.folder));
        out.png (preview.getSiblingFile (preview.getFileNameWithoutExtension() + "-marks.png"), composeMarksPreview (out.folder));
    }
    // Returns 1 when a file or folder could not be written; wrong usage has already returned 2.
    return out.ok ? 0 : 1;
}
