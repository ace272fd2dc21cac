// A channel whose device this computer lacks, over the real processor and the factory rigs: what
// plays, what the saved state names and what the missing-file notice says.

#include "appkit/ProductFolders.h"
#include "panel/MissingFileBanner.h"
#include "processor/AmpProcessor.h"
#include "product/MarigoldBass.h"

#include "testkit/JuceTest.h"
#include "testkit/LogLines.h"
#include "testkit/ProcessorProbe.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
using namespace zephyramp;

constexpr double rate = 48000.0;
constexpr int block = 256;

/** Copies the factory folder's set list and the rig packages it is given into the product's
    factory folder of the current home. */
void installFactory (const juce::StringArray& rigs)
{
    const juce::File source (MB_FACTORY_DATA);
    const auto target = factoryFolders ("MarigoldBass").getFirst();
    target.getChildFile ("sets").createDirectory();
    ASSERT_TRUE (source.getChildFile ("sets/MarigoldBass.txt").copyFileTo (target.getChildFile ("sets/MarigoldBass.txt")));
    for (const auto& rig : rigs)
        ASSERT_TRUE (source.getChildFile (rig).copyFileTo (target.getChildFile (rig))) << rig;
}

juce::String notice (const juce::String& name)
{
    return juce::String (juce::CharPointer_UTF8 ("This project uses \xe2\x80\x9c")) + name
           + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d, which is not on this computer. Ask whoever sent the project "
                                                   "for it, or choose another channel."));
}

/** Writes the factory's DRIVE package into `folder` with `from` replaced by `to` in its rig.json. */
void writeEditedDrive (const juce::File& folder, const juce::String& from, const juce::String& to)
{
    const juce::File source (juce::File (MB_FACTORY_DATA).getChildFile ("Revolt Drive.zephyrrig.zip"));
    juce::ZipFile zip (source);
    juce::ZipFile::Builder builder;
    std::vector<std::unique_ptr<juce::MemoryBlock>> blocks;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
        ASSERT_NE (in, nullptr);
        auto bytes = std::make_unique<juce::MemoryBlock>();
        in->readIntoMemoryBlock (*bytes);
        if (entry->filename == "rig.json")
        {
            const auto text = bytes->toString();
            ASSERT_TRUE (text.contains (from));
            const auto edited = text.replace (from, to);
            bytes->replaceAll (edited.toRawUTF8(), edited.getNumBytesAsUTF8());
        }
        builder.addEntry (new juce::MemoryInputStream (*bytes, false), 0, entry->filename, entry->fileTime);
        blocks.push_back (std::move (bytes));
    }
    juce::FileOutputStream out (folder.getChildFile ("Revolt Drive.zephyrrig.zip"));
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (builder.writeToStream (out, nullptr));
}

ui::MissingFileBanner* bannerOf (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* banner = dynamic_cast<ui::MissingFileBanner*> (child))
            return banner;
    return nullptr;
}

/** The processor as a host runs it: blocks of a 55 Hz tone, the 30 Hz timer on audio time and
    the message loop for the background hand-backs. */
struct Rig
{
    /** A fresh home whose factory folder holds the given rig packages, and what `extra` writes
        into it. */
    explicit Rig (const juce::StringArray& rigs, const std::function<void (const juce::File&)>& extra = {})
    {
        installFactory (rigs);
        if (extra != nullptr)
            extra (factoryFolders ("MarigoldBass").getFirst());
        processor = std::make_unique<AmpProcessor> (underwater::product);
        processor->stopTimer();
        // No delay or reverb tail blurs what the amp plays.
        for (const char* id : { "delay_on", "reverb_on" })
            if (auto* p = processor->parameters.getParameter (id))
                p->setValueNotifyingHost (0.0f);
        processor->setRateAndBufferSizeDetails (rate, block);
        processor->prepareToPlay (rate, block);
        editor.reset (processor->createEditor());
    }

    ~Rig()
    {
        editor.reset();
        processor.reset();
    }

    /** Plays `seconds` and returns the output's RMS over them in dBFS. */
    double play (double seconds)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        double energy = 0.0;
        const int blocks = static_cast<int> (std::ceil (seconds * rate / block));
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < block; ++i, ++phase)
            {
                const auto x = 0.25f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * phase / rate));
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            processor->processBlock (buffer, midi);
            for (int i = 0; i < block; ++i)
                energy += static_cast<double> (buffer.getSample (0, i)) * buffer.getSample (0, i);
            if ((sinceTick += block) >= 1600)
            {
                sinceTick -= 1600;
                processor->timerCallback();
                mbtest::drainMessages (1);
            }
        }
        const auto rms = std::sqrt (energy / (blocks * block));
        return rms > 0.0 ? 20.0 * std::log10 (rms) : -400.0;
    }

    /** Plays until every kept device has all its captures and the cabinet is in place (up to 80 s
        of audio: a sanitizer build takes half a minute to build the factory captures). */
    bool settle()
    {
        for (int i = 0; i < 1600; ++i)
        {
            play (0.05);
            mbtest::drainMessages (5);
            if (probe (*processor).captured.built() && processor->cabinetSettled() && ! processor->backgroundWorkPending())
                return true;
        }
        return false;
    }

    void choose (int channel)
    {
        auto* p = processor->parameters.getParameter ("underwater_channel");
        p->setValueNotifyingHost (p->convertTo0to1 (static_cast<float> (channel)));
    }

    /** The live state's device name, as the saved blob holds it. */
    juce::String savedDevice()
    {
        juce::MemoryBlock blob;
        processor->getStateInformation (blob);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
        const auto* live = xml != nullptr ? xml->getChildByName ("Live") : nullptr;
        const auto* state = live != nullptr ? live->getChildByName ("state") : nullptr;
        return state != nullptr ? state->getStringAttribute ("preamp_device_dev") : "<no state>";
    }

    /** Restores the current state (its channel too) with its device name replaced. */
    void restoreNaming (const juce::String& device)
    {
        juce::MemoryBlock blob;
        processor->getStateInformation (blob);
        auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), static_cast<int> (blob.getSize()));
        ASSERT_NE (xml, nullptr);
        xml->getChildByName ("Live")->getChildByName ("state")->setAttribute ("preamp_device_dev", device);
        juce::AudioProcessor::copyXmlToBinary (*xml, blob);
        processor->setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    }

    juce::String shownNotice()
    {
        auto* banner = bannerOf (*editor);
        if (banner == nullptr)
            return "<no banner>";
        banner->refresh();
        return banner->isVisible() ? banner->getText() : juce::String();
    }

    mbtest::ScopedHome home;
    std::unique_ptr<AmpProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    long phase = 0;
    int sinceTick = 0;
};

TEST (MissingDevice, ChannelsToAndFromAMissingDevicePlayNameAndNoticeIt)
{
    struct Step
    {
        const char* what;
        int channel;             // the channel chosen; -1: a restore naming `restored`; -2: nothing
        const char* restored;
        bool plays;              // at once (from the first 60 ms on) and on
        const char* savedDevice; // the saved state's device name
        const char* missing;     // the device the notice names; null for no notice
    };
    const Step steps[] {
        { "to DRIVE, whose rig is not installed", 2, nullptr, false, "revolt-bass-drive-2655", "revolt-bass-drive-2655" },
        { "away to CLEAN", 0, nullptr, true, "Revolt Clean", nullptr },
        { "back to DRIVE", 2, nullptr, false, "revolt-bass-drive-2655", "revolt-bass-drive-2655" },
        { "away to DIRT", 1, nullptr, true, "Revolt Dirt", nullptr },
        { "a restore naming an absent device", -1, "Revolt Drive", false, "Revolt Drive", "Revolt Drive" },
        { "away to CLEAN within the restore's device window", 0, nullptr, true, "Revolt Clean", nullptr },
        { "on to DIRT", 1, nullptr, true, "Revolt Dirt", nullptr },
        { "the absent device restored again", -1, "Revolt Drive", false, "Revolt Drive", "Revolt Drive" },
        { "the restore left alone", -2, nullptr, false, "Revolt Drive", "Revolt Drive" },
        { "away to CLEAN after the window", 0, nullptr, true, "Revolt Clean", nullptr },
    };

    Rig rig ({ "Revolt Clean.zephyrrig.zip", "Revolt Dirt.zephyrrig.zip" });
    ASSERT_TRUE (rig.settle());
    // The default channel plays its device.
    EXPECT_GT (rig.play (0.3), -30.0);
    EXPECT_EQ (rig.savedDevice(), "Revolt Dirt");
    EXPECT_EQ (rig.shownNotice(), "");

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        if (s.channel >= 0)
            rig.choose (s.channel);
        else if (s.channel == -1)
            rig.restoreNaming (s.restored);
        else
            rig.play (6.0); // past the restore's device window
        const auto first = rig.play (0.06);
        rig.play (0.5); // the cabinet's tail
        const auto later = rig.play (0.5);
        if (s.plays)
        {
            EXPECT_GT (first, -30.0) << "dBFS in the first 60 ms";
            EXPECT_GT (later, -30.0) << "dBFS";
        }
        else
            EXPECT_LT (later, -100.0) << "dBFS: a capture plays";
        EXPECT_EQ (rig.savedDevice(), juce::String (s.savedDevice));
        EXPECT_EQ (rig.shownNotice(), s.missing != nullptr ? notice (s.missing) : juce::String());
    }
}

TEST (MissingDevice, ARefusedRigIsLoggedOnceAndNamedWithItsReasonWhereTheProjectNeedsIt)
{
    mbtest::LogLines log;
    const juce::String reason = "rig.json: the blend map \"Blend\" has a grid of 5000 points (at most 4096)";
    Rig rig ({ "Revolt Clean.zephyrrig.zip", "Revolt Dirt.zephyrrig.zip" },
             [] (const juce::File& factory) { writeEditedDrive (factory, "\"points\": 61", "\"points\": 5000"); });
    const auto refusals = [&log] {
        juce::StringArray lines;
        for (const auto& line : log.copy())
            if (line.contains ("Revolt Drive"))
                lines.add (line);
        return lines;
    };
    const auto drive = factoryFolders ("MarigoldBass").getFirst().getChildFile ("Revolt Drive.zephyrrig.zip");
    ASSERT_EQ (refusals().size(), 1) << log.copy().joinIntoString ("\n");
    EXPECT_EQ (refusals()[0], juce::String (juce::CharPointer_UTF8 ("Device \xe2\x80\x9cRevolt Drive\xe2\x80\x9d ("))
                                  + drive.getFullPathName() + ") is left out of the devices: " + reason);
    ASSERT_TRUE (rig.settle());
    for (const auto& device : probe (*rig.processor).captured.devices())
        EXPECT_NE (device.displayName(), "Revolt Drive");
    EXPECT_EQ (rig.shownNotice(), "") << "the project does not use it";

    const auto refusedNotice = juce::String (juce::CharPointer_UTF8 (
                                   "This project uses \xe2\x80\x9cRevolt Drive\xe2\x80\x9d, whose file \xe2\x80\x9cRevolt "
                                   "Drive.zephyrrig.zip\xe2\x80\x9d on this computer cannot be played: "))
                               + reason + ". Ask whoever made it for a mended file, or choose another channel.";
    // Its channel, and a project naming it.
    rig.choose (2);
    rig.play (0.6); // the cabinet's tail
    EXPECT_LT (rig.play (0.5), -100.0) << "dBFS: a capture plays";
    EXPECT_EQ (rig.shownNotice(), refusedNotice);
    rig.choose (1);
    rig.play (0.3);
    EXPECT_EQ (rig.shownNotice(), "");
    rig.restoreNaming ("Revolt Drive");
    rig.play (0.3);
    EXPECT_EQ (rig.shownNotice(), refusedNotice);

    // Said once for the scan: ticks, blocks, restores and notices add nothing.
    rig.play (1.0);
    EXPECT_EQ (refusals().size(), 1);
}
} // namespace
