/*
 * Works out what a save of the capture now playing would write: a file name and a block of bytes,
 * or a sentence saying why there is nothing to save. The plan picks one file from the view, reads
 * it from the device's pack, unpacks it if it is packed, and puts its clock hours in the name. The
 * bytes go into the plan only at the very end, so a plan that carries a problem has empty data.
 */
#include "panel/CaptureExport.h"

#include "appkit/FileWrite.h"
#include "appkit/SettingsStore.h"
#include "panel/ConsoleText.h"
#include "stage/Namz.h"
#include "stage/PackFiles.h"

#include <cmath>

namespace zephyramp::face
{
namespace
{
constexpr size_t unpackLimit = 67108864;

juce::String quoted (const juce::String& name)
{
    return juce::String::fromUTF8 ("\xe2\x80\x9c") + name + juce::String::fromUTF8 ("\xe2\x80\x9d");
}
} // namespace

double captureHours (const CaptureView& view, const juce::String& fileName)
{
    if (! view.loaded || view.sweep <= 0 || view.sweptControl.isEmpty())
        return 0.0;
    const auto swept = view.sweptControl.toStdString();
    for (const auto& file : view.files)
    {
        if (file.name != fileName || std::abs (file.inputDb) > 0.0005)
            continue;
        const auto found = file.settings.find (swept);
        if (found == file.settings.end())
            continue;
        const auto value = juce::String::fromUTF8 (found->second.c_str());
        // Digits and dots only: "2.5" passes, while "-1" or "max" is skipped and the search goes
        // on to the next entry of that name.
        if (value.isEmpty() || ! value.containsOnly ("0123456789."))
            continue;
        return clockHours (value.getDoubleValue(), view.sweep);
    }
    return 0.0;
}

CaptureExport planCaptureExport (const CaptureView& view, const juce::String& productId)
{
    CaptureExport plan;
    // With three devices the indices 0 to 2 pass; with an empty device list the index is not
    // checked at all.
    if (view.deviceCount > 0 && (view.selected < 0 || view.selected >= view.deviceCount))
    {
        // Another entry of the list would be another device's file.
        plan.problem = "The selected device is not in the device list any more, so there is no capture of it to save.";
        return plan;
    }
    if (view.device == nullptr || ! view.loaded)
    {
        plan.problem = "No capture is playing, so there is nothing to save.";
        return plan;
    }
    const int i = view.blend <= 0.5 ? view.first : view.second;
    if (i < 0 || i >= static_cast<int> (view.files.size()))
    {
        plan.problem = "No capture is playing, so there is nothing to save.";
        return plan;
    }

    const auto name = view.files[static_cast<size_t> (i)].name;
    auto bytes = device::readPackFile (*view.device, name);
    if (bytes.isEmpty())
    {
        plan.problem = "The capture " + quoted (name) + " could not be read from " + quoted (view.device->displayName()) + ".";
        return plan;
    }
    if (namz::isNamz (bytes.getData(), bytes.getSize()))
    {
        const auto text = namz::unpack (bytes.getData(), bytes.getSize(), unpackLimit);
        bytes.replaceAll (text.data(), text.size());
        // The local bytes are already replaced here, but the plan has not received them, so a
        // failed unpack still leaves its data empty.
        if (text.empty())
        {
            plan.problem = "The packed capture " + quoted (name) + " could not be turned into a .nam file.";
            return plan;
        }
    }

    auto captureName = juce::File::createLegalFileName (name);
    // Only the last extension goes: "amp.v2.nam" becomes "amp.v2".
    if (captureName.containsChar ('.'))
        captureName = captureName.upToLastOccurrenceOf (".", false, false);
    // The hours are looked up by the name as listed, not by the cleaned captureName, because
    // captureHours compares it with the view's own entries.
    plan.fileName = captureFileName (productId, captureName, captureHours (view, name));
    plan.data = std::move (bytes);
    return plan;
}

juce::File captureFolder (const juce::String& productId)
{
    const auto stored = brightloom::appkit::SettingsStore::forProduct (productId.toRawUTF8()).get ("capture_folder", "").toString();
    // juce::File expects an absolute path, so that test comes before a File is made from the
    // setting.
    if (stored.isNotEmpty() && juce::File::isAbsolutePath (stored) && juce::File (stored).isDirectory())
        return juce::File (stored);
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

bool writeCapture (const juce::File& file, const juce::MemoryBlock& data)
{
    return brightloom::appkit::replaceFileContents (file, data);
}
} // namespace zephyramp::face
